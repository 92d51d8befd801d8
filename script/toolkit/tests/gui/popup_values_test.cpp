// Popup values and popup value editors on a real (headless) display: where
// the bubble windows open at scales 1 and 2, what they draw, what the editor
// reports to the script, and how Close ends them.
#include "script/toolkit/popup_values.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gui/testing/gui_test_support.h"
#include "script/toolkit/lua_component.h"
#include "script/toolkit/tests/gui/support/script_component.h"

namespace {

using juce::KeyPress;
using quorvane::guitest::Argb;
using quorvane::guitest::Eval;
using quorvane::guitest::PressKey;
using quorvane::guitest::PumpMessages;
using quorvane::guitest::ShowScriptComponent;
using quorvane::guitest::Type;
using ::testing::EndsWith;
using zyq::ui::ScaledPopupValue;
using zyq::ui::ScaledPopupValueEditor;

// take() joins the recorded events with commas and empties the log, so each check sees only what
// was reported since the last take(). The global font is used by the chunks of the tests below and
// stays referenced for as long as the state lives.
const char* kScript = R"(
  log = {}
  function record(event) log[#log + 1] = event end
  function take() local t = table.concat(log, ',') log = {} return t end
  font = platformGUI.createFont(1, 0, 12)
)";

// The popup windows of a kind on the desktop now.
template <class T>
std::vector<T*> Windows() {
  std::vector<T*> found;
  auto& desktop = juce::Desktop::getInstance();
  for (int i = 0; i < desktop.getNumComponents(); ++i) {
    // The script component's own window is on the desktop as well; the cast leaves it out. The
    // pointers returned are not owned and are valid only until the window closes.
    if (auto* window = dynamic_cast<T*>(desktop.getComponent(i))) found.push_back(window);
  }
  return found;
}

// Builds the component directly because ShowScriptComponent fixes the scale at 1. The kScript
// globals are new with each component, so a pv or ed left by an earlier one is not visible here.
std::unique_ptr<zyq::LuaComponent> ShowAtScale(float scale) {
  auto c = std::make_unique<zyq::LuaComponent>(nullptr, nullptr, kScript, 200, 120, scale, nullptr,
                                               false, nullptr);
  // Away from the desktop's origin, a popup placed in the component's coordinates instead of the
  // screen's would miss the expected bounds.
  c->setTopLeftPosition(120, 90);
  quorvane::guitest::ShowOnDesktop(*c);
  return c;
}

TEST(PopupValue, OpensWithItsArrowTipOnThePointAtScales1And2) {
  struct Case {
    float scale;
    const char* chunk;
    juce::Rectangle<int> bounds;  // relative to the component's screen position
  };
  // The arrow tip is at mid-height on the left edge. With a height of 25 and y=20, the top is 20 -
  // 12.5 = 7.5, which comes out as 7; at scale 2 it is 40 - 25 = 15. The default width 65 doubles
  // to 130, and x=10.9 gives 10, so the fraction is dropped, not rounded.
  const Case cases[] = {
      {1.0f, "pv = pluginGUI.createPopupValue{x=10, y=20, font=font}", {10, 7, 65, 25}},
      {1.0f, "pv = pluginGUI.createPopupValue{x=10.9, y=20, font=font}", {10, 7, 65, 25}},
      {1.0f, "pv = pluginGUI.createPopupValue{x=10, y=20, font=font, width=100}", {10, 7, 100, 25}},
      {2.0f, "pv = pluginGUI.createPopupValue{x=10, y=20, font=font}", {20, 15, 130, 50}},
      {2.0f, "pv = pluginGUI.createPopupValueEditor{x=10, y=20, font=font}", {20, 15, 130, 50}},
      // "height" is kept but sizes nothing.
      {1.0f,
       "pv = pluginGUI.createPopupValueEditor{x=10, y=20, font=font, height=40}",
       {10, 7, 65, 25}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.chunk);
    auto c = ShowAtScale(k.scale);
    // An error in the chunk would come back as "error: ...", so "nil" also proves that the call
    // went through.
    EXPECT_EQ(Eval(*c, k.chunk), "nil");
    PumpMessages(30);
    // The cases mix both kinds of popup. Collecting the two together checks that exactly one
    // window opened, whichever kind it is.
    std::vector<juce::Component*> windows;
    for (auto* w : Windows<ScaledPopupValue>()) windows.push_back(w);
    for (auto* w : Windows<ScaledPopupValueEditor>()) windows.push_back(w);
    ASSERT_EQ(windows.size(), 1u);
    juce::Component* popup = windows.front();
    EXPECT_EQ(popup->getScreenBounds() - c->getScreenPosition(), k.bounds);
    EXPECT_TRUE(popup->isAlwaysOnTop());
    EXPECT_TRUE(popup->isVisible());
    EXPECT_FALSE(popup->isOpaque());
    // The flags come from the native peer, which a component has only while it is on the desktop.
    EXPECT_TRUE(popup->getPeer()->getStyleFlags() & juce::ComponentPeer::windowIsTemporary);
    // The content is drawn unscaled inside, scaled by the component's scale.
    juce::Component* content = popup->getChildComponent(0);
    // The content keeps its logical height of 25 at both scales, and also with height=40; the
    // transform turns it into the 50 pixels of the window at scale 2.
    EXPECT_EQ(content->getHeight(), 25);
    EXPECT_FLOAT_EQ(content->getTransform().mat00, k.scale);
    // No messages are pumped between Close and the checks, so the window must be gone by the time
    // Close returns. The next case depends on that, since it expects a single window.
    EXPECT_EQ(Eval(*c, "pv:Close()"), "nil");
    EXPECT_TRUE(Windows<ScaledPopupValue>().empty());
    EXPECT_TRUE(Windows<ScaledPopupValueEditor>().empty());
  }
}

TEST(PopupValue, DrawsItsBubbleAndText) {
  auto c = ShowAtScale(1.0f);
  // Script colours are 0xRRGGBBAA while Argb gives 0xAARRGGBB, so the background 0x204060FF is
  // read back as 0xFF204060.
  Eval(*c, R"(
    pv = pluginGUI.createPopupValue{x=10, y=20, font=font, width=80, backgroundColor=0x204060FF,
                                    borderColor=0xFF0000FF, textColor=0x00FF00FF, borderWidth=2}
    pv:SetText(440))");
  PumpMessages(30);
  ASSERT_EQ(Windows<ScaledPopupValue>().size(), 1u);
  // The reference stays usable across the later SetText calls because they change the same window;
  // it ends with the Close at the bottom.
  ScaledPopupValue& popup = *Windows<ScaledPopupValue>().front();
  EXPECT_EQ(popup.content.text(), "440");  // a number is text
  const juce::Image shot = popup.createComponentSnapshot(popup.getLocalBounds());
  quorvane::guitest::SaveScreenshot(shot, "popup_value");
  EXPECT_EQ(Argb(shot, 20, 5), 0xFF204060u);                // body
  // Row 1 lies within the border of width 2. The mask leaves the blue byte out of the comparison.
  EXPECT_EQ(Argb(shot, 40, 1) & 0xFFFFFF00u, 0xFFFF0000u);  // red border along the top
  // Shifting by 24 leaves only the alpha byte, so 0 means that nothing was drawn there.
  EXPECT_EQ(Argb(shot, 79, 24) >> 24, 0u);                  // outside the rounded corner
  EXPECT_EQ(Argb(shot, 3, 3) >> 24, 0u);                    // beside the arrow
  EXPECT_GT(quorvane::guitest::CountPixels(shot, shot.getBounds(), 0xFF00FF00u), 5);  // the text

  // A text too long for the bubble ends in an ellipsis: no text beyond the body.
  Eval(*c, "pv:SetText('a very long text that cannot fit in eighty pixels')");
  PumpMessages(30);
  const juce::Image longShot = popup.createComponentSnapshot(popup.getLocalBounds());
  // The bubble is 80 wide, so this covers its last three columns, 77 to 79, over the full height
  // of 25.
  EXPECT_EQ(quorvane::guitest::CountPixels(longShot, {77, 0, 3, 25}, 0xFF00FF00u), 0);
  Eval(*c, "pv:SetText('')");
  PumpMessages(30);
  const juce::Image empty = popup.createComponentSnapshot(popup.getLocalBounds());
  EXPECT_EQ(quorvane::guitest::CountPixels(empty, empty.getBounds(), 0xFF00FF00u), 0);
  Eval(*c, "pv:Close()");
}

TEST(PopupValue, ArgumentErrorsLeaveNoWindow) {
  auto c = ShowAtScale(1.0f);
  // The two functions report a missing x differently: createPopupValue has a message of its own
  // for x and y, while the editor reports it as a type error with "got nil".
  const std::pair<const char*, const char*> cases[] = {
      {"pluginGUI.createPopupValue{y=1, font=font}", "error: x, y are required."},
      {"pluginGUI.createPopupValue{x=1, y=1}", "error: font is required."},
      {"pluginGUI.createPopupValue{x=1, y=1, font=font, width='wide'}",
       "error: bad argument #1 to 'createPopupValue' (number expected for 'width', got string)"},
      {"pluginGUI.createPopupValue{x='left', y=1, font=font}",
       "error: bad argument #1 to 'createPopupValue' (number expected for 'x', got string)"},
      {"pluginGUI.createPopupValue{x=1, y=1, font={}}",
       "error: bad argument #1 to 'createPopupValue' (font expected for 'font', got table)"},
      {"pluginGUI.createPopupValueEditor{y=1, font=font}",
       "error: bad argument #1 to 'createPopupValueEditor' (number expected for 'x', got nil)"},
      {"pluginGUI.createPopupValueEditor{x=1, y=1}", "error: font is required."},
      {"pluginGUI.createPopupValueEditor{x=1, y=1, font=font, cursorColor=true}",
       "error: bad argument #1 to 'createPopupValueEditor' (number expected for 'cursorColor', "
       "got boolean)"},
      {"pluginGUI.createPopupValueEditor(5)",
       "error: bad argument #1 to 'createPopupValueEditor' (table expected, got number)"},
  };
  for (const auto& [chunk, expected] : cases) {
    EXPECT_EQ(Eval(*c, chunk), expected) << chunk;
  }
  // One check after the loop is enough: no case closes anything, so a window left by any of them
  // would still be on the desktop.
  EXPECT_TRUE(Windows<ScaledPopupValue>().empty());
  EXPECT_TRUE(Windows<ScaledPopupValueEditor>().empty());
}

TEST(PopupValue, CloseTwiceOrUseAfterCloseIsAnErrorAndCollectingLeavesTheWindow) {
  auto c = ShowAtScale(1.0f);
  Eval(*c, "pv = pluginGUI.createPopupValue{x=1, y=1, font=font}");
  Eval(*c, "pv:Close()");
  // Only the end of the message is compared, so a chunk position in front of it makes no
  // difference.
  EXPECT_THAT(Eval(*c, "pv:Close()"), EndsWith("createPopupValue object has been deleted"));
  EXPECT_THAT(Eval(*c, "pv:SetText('x')"), EndsWith("createPopupValue object has been deleted"));
  Eval(*c, "ed = pluginGUI.createPopupValueEditor{x=1, y=1, font=font, callback=record}");
  Eval(*c, "ed:Close()");
  EXPECT_THAT(Eval(*c, "return ed:GetText()"),
              EndsWith("createPopupValueEditor object has been deleted"));
  EXPECT_THAT(Eval(*c, "ed:Close()"), EndsWith("createPopupValueEditor object has been deleted"));

  // Collecting the object (and the font it was made with) leaves the window,
  // which still draws with its own copy of the font.
  Eval(*c, R"(
    local f = platformGUI.createFont(1, 0, 30)
    local p = pluginGUI.createPopupValue{x=1, y=1, font=f, width=120}
    p:SetText('kept')
    p, f = nil, nil
    collectgarbage() collectgarbage())");
  ASSERT_EQ(Windows<ScaledPopupValue>().size(), 1u);
  // No script object can close this window now, so the test takes ownership; otherwise it would
  // stay on the desktop and upset the window counts of later tests.
  std::unique_ptr<ScaledPopupValue> left(Windows<ScaledPopupValue>().front());
  const juce::Image shot = left->createComponentSnapshot(left->getLocalBounds());
  EXPECT_GT(quorvane::guitest::CountPixels(shot, shot.getBounds(), 0xFFFFFFFFu), 20);
}

// Each test starts with an open editor held in the script global ed, whose events go to record. A
// test may close it itself; TearDown closes it only if a window is still there.
class Editor : public ::testing::Test {
 protected:
  void SetUp() override {
    c_ = ShowScriptComponent(kScript);
    // The callback looks up the global record each time it is called, instead of holding the
    // function itself. Tests can therefore replace record after the editor was opened.
    Eval(*c_,
         "ed = pluginGUI.createPopupValueEditor{x=30, y=40, font=font, callback=function(e) "
         "record(e) end}");
    PumpMessages(50);
    ASSERT_EQ(Windows<ScaledPopupValueEditor>().size(), 1u);
    // Points into the popup window, which the script's Close destroys; it must not be used after
    // that.
    editor_ = &Windows<ScaledPopupValueEditor>().front()->content;
  }
  void TearDown() override {
    // A second Close would raise the "has been deleted" error, so the window is looked for first.
    if (!Windows<ScaledPopupValueEditor>().empty()) Eval(*c_, "ed:Close()");
  }

  // Sends the key to the popup's own window, not the component's, so an editor must be open.
  // Pumping afterwards lets notifications that arrive through the message loop reach the script.
  void Key(int code, juce::juce_wchar character = 0) {
    PressKey(*Windows<ScaledPopupValueEditor>().front(), KeyPress(code, {}, character));
    PumpMessages(30);
  }

  std::unique_ptr<zyq::LuaComponent> c_;
  zyq::ui::PopupValueEditor* editor_ = nullptr;
};

TEST_F(Editor, TakesTheFocusAndSetTextSelectsAllSoThatTypingReplacesIt) {
  EXPECT_TRUE(editor_->textEditor().hasKeyboardFocus(false));
  // The first 8 units are left to the arrow, and 8 + 57 gives the default width 65.
  EXPECT_EQ(editor_->textEditor().getBounds(), juce::Rectangle<int>(8, 0, 57, 25));
  Eval(*c_, "ed:SetText('120')");
  PumpMessages(30);
  EXPECT_EQ(editor_->textEditor().getText(), "120");
  EXPECT_EQ(editor_->textEditor().getHighlightedRegion(), juce::Range<int>(0, 3));
  juce::Component& window = *Windows<ScaledPopupValueEditor>().front();
  quorvane::guitest::SaveScreenshot(window.createComponentSnapshot(window.getLocalBounds()),
                                    "popup_value_editor_selected");
  // With all of "120" selected, the 4 replaces it and the 5 is added, which leaves "45".
  Type(*Windows<ScaledPopupValueEditor>().front(), "45");
  PumpMessages(30);
  EXPECT_EQ(Eval(*c_, "return ed:GetText()"), "45");
  // Neither SetText nor typing is an event for the callback.
  EXPECT_EQ(Eval(*c_, "return take()"), "");
}

TEST_F(Editor, ReturnEscapeAndFocusLossReachTheCallback) {
  Key(KeyPress::returnKey, '\r');
  Key(KeyPress::escapeKey);
  EXPECT_EQ(Eval(*c_, "return take()"), "returnPressed,escapePressed");
  c_->grabKeyboardFocus();  // as a click elsewhere does
  PumpMessages(30);
  EXPECT_EQ(Eval(*c_, "return take()"), "lostFocus");
  EXPECT_TRUE(editor_->isShowing());  // the editor never closes itself
}

TEST_F(Editor, TheCallbackMayReadAndCloseTheEditor) {
  // The text has to be read before Close, since GetText on a closed editor is an error. The editor
  // is thus destroyed from inside its own notification.
  Eval(*c_, R"(
    ed:SetText('7')
    function record(event) log[#log + 1] = event .. '=' .. ed:GetText() ed:Close() end)");
  Key(KeyPress::returnKey, '\r');
  EXPECT_EQ(Eval(*c_, "return take()"), "returnPressed=7");
  EXPECT_TRUE(Windows<ScaledPopupValueEditor>().empty());
  PumpMessages(30);
  EXPECT_EQ(Eval(*c_, "return take()"), "");  // no loss of focus reported after Close
}

TEST_F(Editor, CloseWithTheFocusCallsNothing) {
  // Without the focus, Close could not cause a loss of focus and the test would prove nothing.
  ASSERT_TRUE(editor_->textEditor().hasKeyboardFocus(false));
  Eval(*c_, "ed:Close()");
  PumpMessages(50);
  EXPECT_EQ(Eval(*c_, "return take()"), "");
}

TEST_F(Editor, CallbackErrorsArePrintedAndOtherCallbacksIgnored) {
  // Level 0 keeps Lua from putting a position in front of the message, so the printed text can be
  // compared exactly.
  Eval(*c_, "function record(event) error('cannot take ' .. event, 0) end");
  testing::internal::CaptureStderr();
  Key(KeyPress::escapeKey);
  const std::string printed = testing::internal::GetCapturedStderr();
  // rfind with position 0 gives 0 only if the output starts with this text; anything may follow
  // it.
  EXPECT_EQ(printed.rfind("Error in popup value editor callback:\ncannot take escapePressed", 0),
            0u)
      << printed;
  Eval(*c_, "ed:Close()");
  // A callback that is no function: notifications do nothing.
  Eval(*c_, "ed = pluginGUI.createPopupValueEditor{x=1, y=1, font=font, callback='x'}");
  PumpMessages(30);
  ASSERT_EQ(Windows<ScaledPopupValueEditor>().size(), 1u);
  // There is no result to compare: the press only has to pass without harm. TearDown then closes
  // this second editor, as ed now names it.
  PressKey(*Windows<ScaledPopupValueEditor>().front(), KeyPress(KeyPress::returnKey, {}, '\r'));
  PumpMessages(30);
}

TEST(PopupValueEditorLife, AnEditorLeftOpenWhenItsStateClosesCallsNothing) {
  auto c = ShowScriptComponent(kScript);
  Eval(*c, "ed = pluginGUI.createPopupValueEditor{x=1, y=1, font=font, callback=record}");
  PumpMessages(30);
  ASSERT_EQ(Windows<ScaledPopupValueEditor>().size(), 1u);
  // The test owns the window from here on, so it outlives the component and the state its callback
  // belonged to.
  std::unique_ptr<ScaledPopupValueEditor> left(Windows<ScaledPopupValueEditor>().front());
  c.reset();  // closes the state and its lock
  PressKey(*left, KeyPress(KeyPress::returnKey, {}, '\r'));
  PumpMessages(30);
  // Destroying the editor must also work without its state.
  left.reset();
}

}  // namespace
