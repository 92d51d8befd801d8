// The NGTextEditor script class on a real (headless) display: the end of an
// edit reported to callbacks.heavyControlCallback, focus, borders, colours,
// parents that must be live components, and editors that go with their
// parent or their state.
#include "script/toolkit/ng_text_editor.h"

#include <gtest/gtest.h>

#include <string>

#include "gui/testing/gui_test_support.h"
#include "script/toolkit/lua_component.h"
#include "script/toolkit/tests/gui/support/script_component.h"

namespace {

using juce::KeyPress;
using quorvane::guitest::Eval;
using quorvane::guitest::PressKey;
using quorvane::guitest::PumpMessages;
using quorvane::guitest::ShowScriptComponent;
using quorvane::guitest::Type;

// The handler logs one line per call: whether the first argument equals ed:UniqueId(), then event,
// reason and text, joined by spaces. take() joins the lines with '|' and empties the log, so an
// edit reported twice shows up as two entries and a later check sees nothing of an earlier one.
const char* kScript = R"(
  log = {}
  callbacks = {
    heavyControlCallback = function(editor, event, reason, text)
      log[#log + 1] = table.concat({tostring(editor == ed:UniqueId()), event, reason, text}, ' ')
    end,
  }
  function take() local t = table.concat(log, '|') log = {} return t end
)";

// Builds a Lua expression that yields the address as a pointer, to be spliced into a script. It
// keeps nothing alive: the text can outlast the object, which the test of a component that is gone
// depends on.
std::string Ref(const void* address) {
  return "stringToPtr('" +
         juce::String::toHexString(reinterpret_cast<juce::pointer_sized_int>(address))
             .toStdString() +
         "')";
}

// Finds the C++ editor behind a script global by printing its UniqueId as text and reading it back
// as a pointer. The cast is unchecked, so the name must hold an NGTextEditor that still exists;
// UniqueId raises once the editor is deleted. The caller does not own the result.
zyq::NGTextEditor* Editor(zyq::LuaComponent& c, const std::string& name = "ed") {
  const std::string address = Eval(c, "return ptrToString(" + name + ":UniqueId())");
  void* pointer = nullptr;
  std::sscanf(address.c_str(), "%p", &pointer);
  return static_cast<zyq::NGTextEditor*>(pointer);
}

// An editor placed in the component with a 14-unit font.
std::unique_ptr<zyq::LuaComponent> ShowEditor() {
  auto c = ShowScriptComponent(kScript);
  // self and ed are globals on purpose: the tests reach the editor by name in later chunks, and
  // kScript's handler compares against ed.
  Eval(*c, R"(
    self = platformGUI.getComponentRef()
    ed = NGTextEditor()
    ed:SetParent(self)
    ed:SetFont(platformGUI.createFont(1, 0, 14))
    ed:SetFrame(10, 10, 150, 30)
    ed:SetText('hello')
    ed:SetVisible(true))");
  PumpMessages(20);  // the toolkit's own text-value update runs first
  return c;
}

TEST(NGTextEditor, ReturnReportsEnterOnceAndFocusGoesToTheParent) {
  auto c = ShowEditor();
  zyq::NGTextEditor* editor = Editor(*c);
  ASSERT_EQ(editor->getParentComponent(), c.get());
  Eval(*c, "ed:GrabKeyboardFocus()");
  EXPECT_TRUE(editor->hasKeyboardFocus(false));
  EXPECT_TRUE(editor->isEditing());
  EXPECT_EQ(editor->getHighlightedRegion(), juce::Range<int>(0, 5));  // all selected on focus
  // The whole of "hello" is selected, so typing replaces it and the report carries "hi" alone.
  Type(*c, "hi");
  PressKey(*c, KeyPress(KeyPress::returnKey, {}, '\r'));
  PumpMessages(30);
  // Return also takes the focus away from the editor. The exact comparison proves that this adds
  // no second entry with the reason FocusLost.
  EXPECT_EQ(Eval(*c, "return take()"), "true _OnStoppedEditing Enter hi");
  EXPECT_TRUE(c->hasKeyboardFocus(false));
  EXPECT_FALSE(editor->isEditing());
  // Return without a running edit still reports.
  editor->textEditorReturnKeyPressed(*editor);
  // take() emptied the log above, so this entry can come only from the direct call.
  EXPECT_EQ(Eval(*c, "return take()"), "true _OnStoppedEditing Enter hi");
}

// Runs once for each setting, with a fresh component and editor, so the second pass starts from
// the default again.
TEST(NGTextEditor, LosingTheFocusReportsAndClearsTheSelectionUnlessAsked) {
  for (bool clear : {true, false}) {
    auto c = ShowEditor();
    zyq::NGTextEditor* editor = Editor(*c);
    juce::Component other;
    // A plain component does not take the keyboard focus itself unless it asks for it, and the
    // editor has to lose the focus to another component here.
    other.setWantsKeyboardFocus(true);
    other.setBounds(200, 150, 50, 40);
    c->addAndMakeVisible(other);
    if (!clear) Eval(*c, "ed:SetClearSelectionOnFocusLost(false)");
    Eval(*c, "ed:GrabKeyboardFocus()");
    EXPECT_EQ(editor->getHighlightedRegion(), juce::Range<int>(0, 5));
    other.grabKeyboardFocus();
    PumpMessages(30);
    // Nothing was typed: an edit that changed no text is reported all the same.
    EXPECT_EQ(Eval(*c, "return take()"), "true _OnStoppedEditing FocusLost hello");
    // The range is compared with its position, so a cleared selection must be empty at 0, not
    // merely empty somewhere such as after the last letter.
    EXPECT_EQ(editor->getHighlightedRegion(),
              clear ? juce::Range<int>(0, 0) : juce::Range<int>(0, 5));
    c->removeChildComponent(&other);
  }
}

TEST(NGTextEditor, EscapeReportsTheCurrentTextAndTabIsSwallowed) {
  auto c = ShowEditor();
  zyq::NGTextEditor* editor = Editor(*c);
  // With the selection on focus switched off, "!" is added to "hello" instead of replacing it.
  Eval(*c, "ed:SetSelectAllOnFocus(false) ed:GrabKeyboardFocus()");
  Type(*c, "!");
  PressKey(*c, KeyPress(KeyPress::tabKey, {}, '\t'));
  PressKey(*c, KeyPress(KeyPress::tabKey, juce::ModifierKeys::shiftModifier, '\t'));
  // Neither Tab nor Shift+Tab may move the focus on, and neither may leave a tab character in the
  // text.
  EXPECT_TRUE(editor->hasKeyboardFocus(false));
  EXPECT_EQ(editor->getText().indexOfChar('\t'), -1);
  PressKey(*c, KeyPress(KeyPress::escapeKey));
  PumpMessages(30);
  // The text is read back rather than spelled out, because the test does not fix where the caret
  // stood when "!" was typed.
  const std::string text = editor->getText().toStdString();
  EXPECT_NE(text, "hello");  // typed into, not restored
  EXPECT_EQ(Eval(*c, "return take()"), "true _OnStoppedEditing Escape " + text);
}

// BorderSize takes top, left, bottom, right. Top and bottom share the height the font leaves over:
// 30 - 14 = 16 gives 8 and 8. An odd rest puts the extra unit below: 31 - 14 = 17 gives 8 and 9.
TEST(NGTextEditor, BorderCentresOneLine) {
  auto c = ShowEditor();
  zyq::NGTextEditor* editor = Editor(*c);
  EXPECT_EQ(editor->getBorder(), juce::BorderSize<int>(8, 0, 8, 0));
  Eval(*c, "ed:SetFrame(10, 10, 150, 31)");
  EXPECT_EQ(editor->getBorder(), juce::BorderSize<int>(8, 0, 9, 0));
  Eval(*c, "ed:SetMargins(4, 6)");
  // The margins set left and right and leave the vertical centring alone.
  EXPECT_EQ(editor->getBorder(), juce::BorderSize<int>(8, 4, 9, 6));
  Eval(*c, "ed:SetFont(platformGUI.createFont(1, 0, 20))");
  // The larger font recentres the line: 31 - 20 = 11 gives 5 above and 6 below.
  EXPECT_EQ(editor->getBorder(), juce::BorderSize<int>(5, 4, 6, 6));
  EXPECT_EQ(editor->getBounds(), juce::Rectangle<int>(10, 10, 150, 31));
}

// Scripts give colours as RGBA while getARGB puts alpha first, so 0x11223344 must come back as
// 0x44112233.
TEST(NGTextEditor, ColoursAndIdentity) {
  auto c = ShowEditor();
  zyq::NGTextEditor* editor = Editor(*c);
  EXPECT_EQ(editor->findColour(juce::TextEditor::highlightColourId).getARGB(), 0xFF0000FFu);
  EXPECT_EQ(editor->findColour(juce::TextEditor::backgroundColourId).getARGB(), 0u);
  Eval(*c, "ed:SetTextColor(0x00FF00FF)");
  EXPECT_EQ(editor->findColour(juce::TextEditor::textColourId).getARGB(), 0xFF00FF00u);
  // One call sets both text colours, so selected text keeps the colour of the rest.
  EXPECT_EQ(editor->findColour(juce::TextEditor::highlightedTextColourId).getARGB(), 0xFF00FF00u);
  Eval(*c, "ed:SetBackgroundColor(-1)");  // wraps to 0xFFFFFFFF
  EXPECT_EQ(editor->findColour(juce::TextEditor::backgroundColourId).getARGB(), 0xFFFFFFFFu);
  Eval(*c, "ed:SetHighlightColor(0x11223344)");
  EXPECT_EQ(editor->findColour(juce::TextEditor::highlightColourId).getARGB(), 0x44112233u);
  // Two calls must give equal values, or the comparison in kScript's handler would fail.
  EXPECT_EQ(Eval(*c, "return ed:UniqueId() == ed:UniqueId()"), "true");
  EXPECT_EQ(Eval(*c, "return type(ed:UniqueId())"), "userdata");
  // pcall returns false and then the message, so select(2, ...) picks the message out.
  EXPECT_NE(Eval(*c, "return select(2, pcall(ed.SetFont, ed, 3))")
                .find("LuaComponent.font expected, got number"),
            std::string::npos);
  EXPECT_NE(Eval(*c, "return select(2, pcall(ed.SetFrame, ed, 'x', 1, 2, 3))")
                .find("number expected, got string"),
            std::string::npos);
  EXPECT_NE(Eval(*c, "return select(2, pcall(ed.SetText, 5))").find("expect userdata"),
            std::string::npos);
}

TEST(NGTextEditor, SetParentTakesOnlyLiveComponentsAndEditors) {
  auto c = ShowEditor();
  zyq::NGTextEditor* editor = Editor(*c);
  const char* deleted =
      "Trying to use component reference for a deleted object (cleanup bug in Lua)";
  // A forged address, and a full userdata (the editor object itself).
  EXPECT_EQ(Eval(*c, "return select(2, pcall(ed.SetParent, ed, stringToPtr('0x1234')))"), deleted);
  EXPECT_EQ(Eval(*c, "return select(2, pcall(ed.SetParent, ed, ed))"), deleted);
  // The refused calls must leave the editor where it was.
  EXPECT_EQ(editor->getParentComponent(), c.get());
  // Another editor's UniqueId is a parent; the editor cannot go into itself.
  Eval(*c, "inner = NGTextEditor() inner:SetParent(ed:UniqueId())");
  EXPECT_EQ(Editor(*c, "inner")->getParentComponent(), editor);
  // inner already sits in ed, so this would close a loop of parents.
  EXPECT_NE(Eval(*c, "return select(2, pcall(ed.SetParent, ed, inner:UniqueId()))")
                .find("cannot be placed inside itself"),
            std::string::npos);
  // nil takes it out; nil again does nothing.
  Eval(*c, "ed:SetParent(nil) ed:SetParent(nil)");
  EXPECT_EQ(editor->getParentComponent(), nullptr);
  // A component that is gone.
  auto gone = std::make_unique<zyq::LuaComponent>(nullptr, nullptr, nullptr, 10, 10, 1.0f,
                                                  c->luaState, true, c->luaLock);
  // The address is turned into text before the reset, since gone.get() is null afterwards.
  const std::string goneRef = Ref(gone.get());
  gone.reset();
  EXPECT_EQ(Eval(*c, "return select(2, pcall(ed.SetParent, ed, " + goneRef + "))"), deleted);
}

TEST(NGTextEditor, EditorsGoWithTheirParentAndTheirObjectsRaise) {
  auto c = ShowScriptComponent(kScript);
  auto raw = std::make_unique<zyq::LuaComponent>(nullptr, nullptr, nullptr, 10, 10, 1.0f,
                                                 c->luaState, true, c->luaLock);
  // Builds the chain raw, ed, inner, and leaves loose without a parent.
  Eval(*c, "ed = NGTextEditor() ed:SetParent(" + Ref(raw.get()) +
               ") inner = NGTextEditor() inner:SetParent(ed:UniqueId()) "
               "loose = NGTextEditor()");
  // The pointers are taken while UniqueId still works. After raw.reset() two of them dangle, so
  // they are passed to IsLiveEditor and not dereferenced.
  const zyq::NGTextEditor* editor = Editor(*c);
  const zyq::NGTextEditor* inner = Editor(*c, "inner");
  const zyq::NGTextEditor* loose = Editor(*c, "loose");
  raw.reset();
  EXPECT_FALSE(zyq::NGTextEditor::IsLiveEditor(editor));
  EXPECT_FALSE(zyq::NGTextEditor::IsLiveEditor(inner));
  EXPECT_TRUE(zyq::NGTextEditor::IsLiveEditor(loose));
  EXPECT_EQ(Eval(*c, "return select(2, pcall(ed.SetText, ed, 'x'))"),
            "NGTextEditor object has been deleted");
  EXPECT_EQ(Eval(*c, "return select(2, pcall(inner.UniqueId, inner))"),
            "NGTextEditor object has been deleted");
  EXPECT_EQ(Eval(*c, "loose:SetText('still here') return 1"), "1");
  // The state closes with its component: its editors go first.
  c.reset();
  // loose had no parent, so closing the state is what removed it.
  EXPECT_FALSE(zyq::NGTextEditor::IsLiveEditor(loose));
}

TEST(NGTextEditor, Screenshot) {
  // The painting callback is appended after kScript because it adds a field to the callbacks table
  // created there.
  auto c = ShowScriptComponent(std::string(kScript) + R"(
    callbacks.onPaint = function() return {n = 9, 250, 0, 0, 300, 200, 30, 34, 48, 255} end
  )",
                               300, 120);
  Eval(*c, R"(
    self = platformGUI.getComponentRef()
    ed = NGTextEditor()
    ed:SetParent(self)
    ed:SetFont(platformGUI.createFont(1, 1, 18))
    ed:SetFrame(20, 20, 260, 32)
    ed:SetMargins(8, 8)
    ed:SetBackgroundColor(0xF4F1E8FF)
    ed:SetTextColor(0x202020FF)
    ed:SetHighlightColor(0x6FA8DCFF)
    ed:SetText('Quorvane patch name')
    ed:SetVisible(true)
    platformGUI.showMultiLineTextField(20, 64, 260, 40, 'o', 'multi-line field', {}, 1)
    platformGUI.setMultiLineTextFieldTextColor(0xE0E0E0FF))");
  PumpMessages(50);
  const juce::Image shot = c->createComponentSnapshot(c->getLocalBounds());
  quorvane::guitest::SaveScreenshot(shot, "ng_text_editor");
  // Two units inside the editor's corner at (20, 20), left of the text, which starts after the
  // margin of 8.
  EXPECT_EQ(quorvane::guitest::Argb(shot, 22, 22), 0xFFF4F1E8u);  // the editor's background
  // Outside the editor the backdrop shows: 30, 34, 48 are 1E, 22 and 30 in hexadecimal.
  EXPECT_EQ(quorvane::guitest::Argb(shot, 5, 5), 0xFF1E2230u);
  // Counts dark pixels over the editor's frame. The text colour has a brightness of 32 / 255,
  // about 0.13, and the background about 0.96, so 0.3 separates them; the loose minimum allows for
  // differences in how fonts are drawn.
  int dark = 0;
  for (int y = 20; y < 52; ++y) {
    for (int x = 20; x < 280; ++x) dark += shot.getPixelAt(x, y).getBrightness() < 0.3f;
  }
  EXPECT_GT(dark, 100);  // the text
}

}  // namespace
