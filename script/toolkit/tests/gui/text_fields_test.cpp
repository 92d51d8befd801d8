// The script text fields on a real (headless) display: what keys, focus,
// scrolling and the platformGUI functions report to the script's callbacks,
// where the fields sit, and how they end.
#include "script/toolkit/text_fields.h"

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

// Records every callback as one line of text; take() returns and clears them.
const char* kRecorder = R"(
  log = {}
  function record(name, ...)
    local parts = {name}
    for i = 1, select('#', ...) do parts[#parts + 1] = tostring((select(i, ...))) end
    log[#log + 1] = table.concat(parts, ' ')
  end
  function take() local t = table.concat(log, '|') log = {} return t end
  function fieldCallbacks(tag)
    return {
      endEdit = function(...) record('end' .. tag, ...) end,
      textChanged = function(...) record('changed' .. tag, ...) end,
      textSizeChanged = function(...) record('size' .. tag, ...) end,
      tabPressed = function(...) record('tab' .. tag, ...) end,
      visibleAreaChanged = function(...) record('area' .. tag, ...) end,
    }
  end
  callbacks = {
    onKeyPressed = function(text, name) record('key', name) return true end,
  }
)";

// Null when no field is open. Showing another field replaces the editor, so tests fetch the
// pointer again after each showTextField.
zyq::TabAwareTextEditor* Field(zyq::LuaComponent& c) {
  return c.textFields.editor.get();
}

// The multi-line field has its own slot beside the single one; it too is null when none is open.
zyq::MultiLineTextEditor* MultiField(zyq::LuaComponent& c) {
  return c.textFields.multiLineEditor.get();
}

// The log without the visible-area reports of the field's layout.
std::string TakeWithoutAreas(zyq::LuaComponent& c) {
  // The whole log is cleared, so the area lines skipped here are lost to a later take() as well.
  return Eval(c, R"(
    local kept = {}
    for _, line in ipairs(log) do
      if not line:find('^area') then kept[#kept + 1] = line end
    end
    log = {}
    return table.concat(kept, '|'))");
}

TEST(TextField, ShowsAtItsRectangleWithItsTextAndFocus) {
  auto c = ShowScriptComponent(kRecorder);
  // The last argument is a sum of flags; 2 selects the whole text on opening.
  Eval(*c, "platformGUI.showTextField(10, 20, 120, 18, 'owner', 'hello', fieldCallbacks('A'), 2)");
  zyq::TabAwareTextEditor* field = Field(*c);
  ASSERT_NE(field, nullptr);
  // The editor sits one unit to the left of the x asked for: 10 becomes 9.
  EXPECT_EQ(field->getBounds(), juce::Rectangle<int>(9, 20, 120, 18));
  EXPECT_EQ(field->getText(), "hello");
  EXPECT_TRUE(field->isVisible());
  EXPECT_TRUE(field->hasKeyboardFocus(false));
  EXPECT_EQ(field->getHighlightedRegion(), juce::Range<int>(0, 5));  // flag 2
  EXPECT_FALSE(field->isMultiLine());
  // A colour of 0 is fully transparent: the editor's own text stays invisible until the script
  // sets a text colour.
  EXPECT_EQ(field->findColour(juce::TextEditor::textColourId).getARGB(), 0u);
  EXPECT_EQ(field->findColour(juce::TextEditor::highlightColourId).getARGB(), 0x80C8C8C8u);
  EXPECT_EQ(Eval(*c, "return platformGUI.getTextFieldOwner()"), "owner");
  EXPECT_EQ(Eval(*c, "return platformGUI.getTextFieldText()"), "hello");

  // Flag 1: multi-line, five units wider; flag 4: read-only.
  Eval(*c, "platformGUI.showTextField(10, 20, 120, 40, 'o2', 'x', fieldCallbacks('B'), 5)");
  // The first editor was replaced, so the old pointer must not be used any more.
  field = Field(*c);
  // Flags 5 are 1 + 4, and flag 1 widens the field from 120 to 125.
  EXPECT_EQ(field->getBounds(), juce::Rectangle<int>(9, 20, 125, 40));
  EXPECT_TRUE(field->isMultiLine());
  EXPECT_TRUE(field->isReadOnly());
  // A single child shows that the replaced editor was taken out of the component.
  EXPECT_EQ(c->getNumChildComponents(), 1);
}

TEST(TextField, SixArgumentsShowNothingAndKeepTheOpenField) {
  auto c = ShowScriptComponent(kRecorder);
  Eval(*c, "platformGUI.showTextField(0, 0, 100, 18, 'first', 'one', fieldCallbacks('A'), 0)");
  // Compared after the next call: an unchanged serial shows that no new field was opened.
  const uint64_t serial = c->textFields.serial;
  Eval(*c, "take()");
  // The callbacks and the flags are missing here. The call must neither raise an error nor end the
  // field that is open.
  Eval(*c, "platformGUI.showTextField(0, 0, 100, 18, 'second', 'two')");
  EXPECT_EQ(c->textFields.serial, serial);
  EXPECT_EQ(Eval(*c, "return platformGUI.getTextFieldText()"), "one");
  EXPECT_EQ(Eval(*c, "return platformGUI.getTextFieldOwner()"), "first");
  EXPECT_EQ(TakeWithoutAreas(*c), "");
}

TEST(TextField, ShowingANewFieldEndsTheOldOneWithItsText) {
  auto c = ShowScriptComponent(kRecorder);
  Eval(*c, "platformGUI.showTextField(0, 0, 100, 18, 'a', 'old', fieldCallbacks('A'), 0)");
  Eval(*c, "platformGUI.showTextField(0, 30, 100, 18, 'b', 'new', fieldCallbacks('B'), 0)");
  // endEdit gets the text, then whether Return ended the edit, then whether Escape cancelled it.
  // Being replaced is neither, hence two times false.
  EXPECT_EQ(TakeWithoutAreas(*c), "endA old false false");
  EXPECT_EQ(Eval(*c, "return platformGUI.getTextFieldText()"), "new");
  EXPECT_EQ(Eval(*c, "return platformGUI.getTextFieldOwner()"), "b");
  EXPECT_EQ(c->getNumChildComponents(), 1);

  // An endEdit that shows the next field itself: no second endEdit of the
  // field being ended, and the new field stays.
  Eval(*c, R"(
    local cb = fieldCallbacks('B')
    cb.endEdit = function(...)
      record('endB', ...)
      platformGUI.showTextField(0, 60, 100, 18, 'c', 'next', fieldCallbacks('C'), 0)
    end
    platformGUI.showTextField(0, 30, 100, 18, 'b', 'mid', cb, 0)
    take()
    platformGUI.stopTextField())");
  // Showing 'mid' ended the field 'new', whose report the take() in the chunk removed. What is
  // left comes from stopTextField alone, so a second endB would show up here.
  EXPECT_EQ(TakeWithoutAreas(*c), "endB mid false false");
  EXPECT_EQ(Eval(*c, "return platformGUI.getTextFieldText()"), "next");
  EXPECT_EQ(Eval(*c, "return platformGUI.getTextFieldOwner()"), "c");
  EXPECT_EQ(c->getNumChildComponents(), 1);
}

TEST(TextField, ReturnWithFlag8EndsTheEditThenReachesTheComponent) {
  auto c = ShowScriptComponent(kRecorder);
  Eval(*c, "platformGUI.showTextField(0, 0, 100, 18, 'o', '', fieldCallbacks('A'), 8)");
  // The keys are sent to the component's window and reach the field because it has the keyboard
  // focus.
  Type(*c, "ab");
  PumpMessages(20);
  Eval(*c, "take()");
  PressKey(*c, KeyPress(KeyPress::returnKey, {}, '\r'));
  EXPECT_EQ(TakeWithoutAreas(*c), "");  // the toolkit reports Return through a message
  PumpMessages(20);
  // The order matters: endEdit runs first, and only then is the key given to the component's
  // onKeyPressed.
  EXPECT_EQ(TakeWithoutAreas(*c), "endA ab true false|key return");
  EXPECT_EQ(Field(*c), nullptr);
  EXPECT_EQ(c->getNumChildComponents(), 0);
  EXPECT_EQ(Eval(*c, "return platformGUI.getTextFieldOwner()"), "nil");
  // The focus goes back to the component, so further keys reach the script.
  EXPECT_TRUE(c->hasKeyboardFocus(false));
}

TEST(TextField, EscapeCancelsAndIsDeliveredOnlyWithFlag8) {
  // The component is new for each flag value, so nothing carries over from the first round.
  for (int flags : {0, 8}) {
    auto c = ShowScriptComponent(kRecorder);
    Eval(*c, "platformGUI.showTextField(0, 0, 100, 18, 'o', 'keep', fieldCallbacks('A'), " +
                 std::to_string(flags) + ")");
    Eval(*c, "take()");
    PressKey(*c, KeyPress(KeyPress::escapeKey));
    PumpMessages(20);
    // A cancelled edit passes nil for the text, so the script cannot take the old text "keep" for
    // a result.
    EXPECT_EQ(TakeWithoutAreas(*c),
              flags == 8 ? "endA nil false true|key escape" : "endA nil false true");
    EXPECT_EQ(Field(*c), nullptr);
  }
}

TEST(TextField, CancelCallsNothingAndStopCallsEndEdit) {
  auto c = ShowScriptComponent(kRecorder);
  Eval(*c, "platformGUI.showTextField(0, 0, 100, 18, 'o', 'text', fieldCallbacks('A'), 8)");
  // take() and the cancel run in one chunk, so the log afterwards holds only what the cancel
  // caused.
  Eval(*c, "take() platformGUI.cancelTextField()");
  EXPECT_EQ(TakeWithoutAreas(*c), "");
  EXPECT_EQ(Eval(*c, "return platformGUI.getTextFieldOwner()"), "nil");
  EXPECT_EQ(Field(*c), nullptr);
  EXPECT_TRUE(c->hasKeyboardFocus(false));
  // Without a field the other functions do nothing and return nothing.
  EXPECT_EQ(Eval(*c, "return select('#', platformGUI.getTextFieldText())"), "0");
  // select('#') counts the values returned: 0 tells returning nothing apart from returning nil.
  EXPECT_EQ(Eval(*c, "return select('#', platformGUI.saveTextFieldEditState())"), "0");
  EXPECT_EQ(Eval(*c, "platformGUI.stopTextField() return take()"), "");

  Eval(*c, "platformGUI.showTextField(0, 0, 100, 18, 'o', 'text', fieldCallbacks('A'), 8)");
  Eval(*c, "take() platformGUI.stopTextField()");
  // Flag 8 is set here too, but no key ended the edit, so there is none to hand on.
  EXPECT_EQ(TakeWithoutAreas(*c), "endA text false false");  // no key delivered
  EXPECT_EQ(Field(*c), nullptr);
}

TEST(TextField, TypingReportsTheTextAtOnceAndAgainLaterAndSizesOnlyOnChange) {
  auto c = ShowScriptComponent(kRecorder);
  Eval(*c, "platformGUI.showTextField(0, 0, 200, 18, 'o', '', fieldCallbacks('A'), 0)");
  // Reports still pending from opening the field arrive now and are thrown away with the next
  // take().
  PumpMessages(20);
  Eval(*c, "take()");
  Type(*c, "x");
  // Read before messages are pumped, so it holds only what was reported during the key press
  // itself.
  const std::string atOnce = TakeWithoutAreas(*c);
  EXPECT_EQ(atOnce.rfind("changedA x", 0), 0u) << atOnce;
  PumpMessages(20);
  EXPECT_EQ(TakeWithoutAreas(*c), "changedA x");  // the toolkit's own notification

  // The size is reported when the width changes, never twice for one size.
  const zyq::TabAwareTextEditor* field = Field(*c);
  // Cuts off the leading "changedA x"; the rest must be one size report and no more.
  const std::string sizes = atOnce.substr(std::string("changedA x").size());
  EXPECT_EQ(sizes, "|sizeA " + std::to_string(field->getTextWidth()) + " " +
                       std::to_string(c->textFields.lastTextHeight));
  // The size last reported is stored, and later changes are compared with it; this is why the
  // second notification above brought no size line.
  EXPECT_EQ(c->textFields.lastTextWidth, field->getTextWidth());
  const int height = c->textFields.lastTextHeight;
  const float fontHeight = field->getFont().getHeight();
  EXPECT_NEAR(height, std::ceil(fontHeight), 1.0);  // one line, rounded up
}

TEST(TextField, TabCallsTabPressedAndInsertsNothing) {
  auto c = ShowScriptComponent(kRecorder);
  Eval(*c, "platformGUI.showTextField(0, 0, 100, 18, 'o', 'ab', fieldCallbacks('A'), 0)");
  Eval(*c, "take()");
  PressKey(*c, KeyPress(KeyPress::tabKey, {}, '\t'));
  // The value passed to tabPressed tells whether Shift was held.
  PressKey(*c, KeyPress(KeyPress::tabKey, juce::ModifierKeys::shiftModifier, '\t'));
  PumpMessages(20);
  EXPECT_EQ(TakeWithoutAreas(*c), "tabA false|tabA true");
  EXPECT_EQ(Field(*c)->getText(), "ab");
  // Tab does not move the focus to another component either.
  EXPECT_TRUE(Field(*c)->hasKeyboardFocus(false));
}

TEST(TextField, AnOpenFieldTakesTheFocusBack) {
  auto c = ShowScriptComponent(kRecorder);
  // A second component that accepts the focus, so that the field has something to lose it to.
  juce::Component other;
  other.setWantsKeyboardFocus(true);
  other.setBounds(200, 150, 50, 40);
  c->addAndMakeVisible(other);
  Eval(*c, "platformGUI.showTextField(0, 0, 100, 18, 'o', 'ab', fieldCallbacks('A'), 0)");
  // The toolkit's focus-lost message, delivered by the message loop ...
  other.grabKeyboardFocus();
  // The loss takes effect at once; the field takes the focus back only when the message loop
  // delivers the notification.
  EXPECT_TRUE(other.hasKeyboardFocus(false));
  PumpMessages(30);
  EXPECT_TRUE(Field(*c)->hasKeyboardFocus(false));
  // ... and its handling on its own.
  other.grabKeyboardFocus();
  // Called directly and without pumping, so the focus must be back by the time the handler
  // returns.
  c->textFields.listener->textEditorFocusLost(*Field(*c));
  EXPECT_TRUE(Field(*c)->hasKeyboardFocus(false));
  // Without an owner (no field open) the editor does not take it back.
  Eval(*c, "local owner = platformGUI.getTextFieldOwner() platformGUI.cancelTextField()");
  // The component's field is gone after the cancel, so a separate listener and a stray editor
  // stand in for a focus loss that arrives with no field open.
  zyq::LuaTextFieldListener listener(*c);
  juce::TextEditor stray;
  c->addAndMakeVisible(stray);
  other.grabKeyboardFocus();
  listener.textEditorFocusLost(stray);
  EXPECT_TRUE(other.hasKeyboardFocus(false));
  // Both components live on the stack and are taken out of their parent before they are destroyed.
  c->removeChildComponent(&stray);
  c->removeChildComponent(&other);
}

TEST(TextField, ArgumentErrors) {
  auto c = ShowScriptComponent(kRecorder);
  Eval(*c, "platformGUI.showTextField(0, 0, 100, 18, 'o', 'ab', fieldCallbacks('A'), 0)");
  // pcall returns false and the message, and select(2, ...) picks the message. Called through
  // pcall, the function has no name Lua could find, hence the '?'.
  EXPECT_EQ(Eval(*c, "return select(2, pcall(platformGUI.setTextFieldCaretVisible, 1))"),
            "bad argument #1 to '?' (boolean expected, got number)");
  // Only a part of the message is looked for, so its beginning may vary.
  EXPECT_NE(Eval(*c, "return select(2, pcall(platformGUI.setTextFieldFont, 3))")
                .find("LuaComponent.font expected, got number"),
            std::string::npos);
  EXPECT_NE(Eval(*c, "return select(2, pcall(platformGUI.moveTextField, 'a', 2))")
                .find("number expected, got string"),
            std::string::npos);
  // The field is still open and usable after the failed calls.
  Eval(*c, "platformGUI.setTextFieldCaretVisible(false)");
  EXPECT_FALSE(Field(*c)->isCaretVisible());
}

TEST(TextField, EditStateCaretAndSelection) {
  auto c = ShowScriptComponent(kRecorder);
  Eval(*c, "platformGUI.showTextField(0, 0, 200, 18, 'o', 'abcdefgh', fieldCallbacks('A'), 0)");
  // The arguments are the start and end of the selection and the caret. A selection puts the caret
  // at its end, so the 0 asked for is read back as 5.
  Eval(*c, "platformGUI.restoreTextFieldEditState(2, 5, 0)");
  EXPECT_EQ(Eval(*c, "return table.concat({platformGUI.saveTextFieldEditState()}, ' ')"), "2 5 5");
  Eval(*c, "platformGUI.restoreTextFieldEditState(1, 4, 4)");  // caret already at the end
  EXPECT_EQ(Eval(*c, "return table.concat({platformGUI.saveTextFieldEditState()}, ' ')"), "1 4 4");
  // Without a selection only the caret is set, and the start and end saved both equal it.
  Eval(*c, "platformGUI.restoreTextFieldEditState(nil, nil, 3)");
  EXPECT_EQ(Eval(*c, "return table.concat({platformGUI.saveTextFieldEditState()}, ' ')"), "3 3 3");
  // Positions beyond the text are limited to its ends: 99 becomes 8, the length of the text, and
  // -4 becomes 0.
  Eval(*c, "platformGUI.setTextFieldCaretPosition(99)");
  EXPECT_EQ(Field(*c)->getCaretPosition(), 8);
  Eval(*c, "platformGUI.setTextFieldCaretPosition(-4)");
  EXPECT_EQ(Field(*c)->getCaretPosition(), 0);
  Eval(*c, "platformGUI.selectAllTextField()");
  EXPECT_EQ(Field(*c)->getHighlightedRegion(), juce::Range<int>(0, 8));
  // The caret goes to the character nearest a point of the text.
  const int x = Field(*c)->getCaretRectangleForCharIndex(3).getX();
  // One unit to the right of where the caret stands before character 3, so 3 is the nearest
  // position.
  Eval(*c, "platformGUI.moveTextFieldCaret(" + std::to_string(x + 1) + ", 5)");
  EXPECT_EQ(Field(*c)->getCaretPosition(), 3);
  EXPECT_TRUE(Field(*c)->getHighlightedRegion().isEmpty());
  // Script colours carry alpha in the lowest byte and JUCE carries it in the highest: 0x11223344
  // becomes 0x44112233.
  Eval(*c, "platformGUI.setTextFieldHighlightColor(0x11223344)");
  EXPECT_EQ(Field(*c)->findColour(juce::TextEditor::highlightColourId).getARGB(), 0x44112233u);
  // The first of the two colours is the highlight, and it replaces the one set just before.
  Eval(*c, "platformGUI.setTextFieldColors(0xFF0000FF, 0)");
  EXPECT_EQ(Field(*c)->findColour(juce::TextEditor::highlightColourId).getARGB(), 0xFFFF0000u);
  Eval(*c, "platformGUI.moveTextField(50, 60)");
  // Moving shifts x by one as showing does, so 50 becomes 49.
  EXPECT_EQ(Field(*c)->getPosition(), juce::Point<int>(49, 60));
  Eval(*c, "platformGUI.setTextFieldReadOnly(true)");
  EXPECT_TRUE(Field(*c)->isReadOnly());
  // Read-only stops typed keys, although the field still has the focus.
  Type(*c, "z");
  EXPECT_EQ(Field(*c)->getText(), "abcdefgh");
}

TEST(TextField, ScrollingReportsTheVisibleArea) {
  auto c = ShowScriptComponent(kRecorder);
  Eval(*c, R"(
    local lines = {}
    for i = 1, 30 do lines[i] = 'line ' .. i end
    platformGUI.showTextField(0, 0, 150, 60, 'o', table.concat(lines, '\n'),
                              fieldCallbacks('A'), 1))");
  PumpMessages(20);
  // Drops the reports of the first layout, so the log below holds only the scroll.
  Eval(*c, "take()");
  const zyq::TabAwareTextEditor* field = Field(*c);
  Eval(*c, "platformGUI.setTextFieldOrigin(0, 40)");
  // The same rectangle the toolkit's viewport ends with; the editor's
  // border makes it smaller than the field.
  const juce::Rectangle<int> scrolled = field->textViewport()->getViewArea();
  EXPECT_EQ(field->visibleTextArea(), scrolled);
  // Flag 1 makes the field 150 + 5 = 155 wide. The border takes 4 from the width and 2 from the
  // height, leaving 151 by 58.
  EXPECT_EQ(scrolled, juce::Rectangle<int>(0, 40, 151, 58));
  // One scroll gives exactly one report, made before setTextFieldOrigin returns.
  EXPECT_EQ(Eval(*c, "return take()"), "areaA 0 40 151 58");

  // The caret moved to the end scrolls the text: reported with the new area.
  Eval(*c, "platformGUI.setTextFieldCaretPosition(1000)");
  const std::string log = Eval(*c, "return take()");
  const juce::Rectangle<int> area = field->visibleTextArea();
  EXPECT_GT(area.getY(), 40);
  EXPECT_EQ(area, field->textViewport()->getViewArea());
  // The y value depends on the font, so it is taken from the field; the size of the area does not
  // change with scrolling.
  EXPECT_EQ(log, "areaA 0 " + std::to_string(area.getY()) + " 151 58");

  // A single-line field ignores setTextFieldOrigin; an error is printed.
  Eval(*c, R"(
    local cb = fieldCallbacks('B')
    cb.visibleAreaChanged = function() error('bad area', 0) end
    platformGUI.showTextField(0, 0, 150, 18, 'o', 'short', cb, 0))");
  testing::internal::CaptureStdout();
  // Resizing lays the text out again and so calls visibleAreaChanged, whose error must end in a
  // printed line and not leave setSize.
  Field(*c)->setSize(100, 18);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error calling visibleAreaChanged: bad area");
  Eval(*c, "take() platformGUI.setTextFieldOrigin(0, 40)");
  // The origin call asked for y=40, yet the area still starts at 0.
  EXPECT_EQ(Field(*c)->visibleTextArea().getY(), 0);
}

TEST(TextField, FontChangesReportTheTextSize) {
  auto c = ShowScriptComponent(kRecorder);
  Eval(*c, "platformGUI.showTextField(0, 0, 200, 60, 'o', 'ab', fieldCallbacks('A'), 1)");
  Eval(*c, "take() platformGUI.setTextFieldFont(platformGUI.createFont(1, 0, 30))");
  const zyq::TabAwareTextEditor* field = Field(*c);
  EXPECT_FLOAT_EQ(field->getFont().getHeight(), 30.0f);
  // A new font counts as a change of text: first the unchanged text is reported, then the new
  // size, whose height for one line is the font height 30.
  EXPECT_EQ(TakeWithoutAreas(*c),
            "changedA ab|sizeA " + std::to_string(field->getTextWidth()) + " 30");
}

TEST(TextField, ReferencesNameTheComponent) {
  auto c = ShowScriptComponent(kRecorder);
  Eval(*c, "ref = platformGUI.getComponentRef()");
  // The reference is the tenth argument, after the flags and one more number.
  Eval(*c, "platformGUI.showTextField(0, 0, 100, 18, 'o', 'r', fieldCallbacks('A'), 0, 0, ref)");
  ASSERT_NE(Field(*c), nullptr);
  EXPECT_EQ(Eval(*c, "return platformGUI.getTextFieldText(ref)"), "r");
  const std::string deleted =
      "Trying to use component reference for a deleted object (cleanup bug in Lua)";
  // A second component on the same state and lock. It exists only to give an address that no
  // longer belongs to a component once it is destroyed.
  auto gone = std::make_unique<zyq::LuaComponent>(nullptr, nullptr, nullptr, 10, 10, 1.0f,
                                                  c->luaState, true, c->luaLock);
  // The address has to be turned into text while the component still exists; the chunks below
  // build a pointer from it through stringToPtr.
  const std::string goneRef =
      "stringToPtr('" +
      juce::String::toHexString(reinterpret_cast<juce::pointer_sized_int>(gone.get()))
          .toStdString() +
      "')";
  gone.reset();
  // Covers the address of a destroyed component, a made-up address and a font in place of a
  // reference. They all give the same message, and showTextField checks its reference as the
  // others do.
  for (const std::string& call :
       {"platformGUI.getTextFieldText(" + goneRef + ")",
        std::string("platformGUI.stopTextField(stringToPtr('0x1234'))"),
        std::string("platformGUI.cancelTextField(platformGUI.createFont())"),
        "platformGUI.showTextField(0, 0, 1, 1, 'x', 'y', {}, 0, 0, " + goneRef + ")"}) {
    EXPECT_EQ(Eval(*c, "return select(2, pcall(function() " + call + " end))"), deleted) << call;
  }
  EXPECT_EQ(Eval(*c, "return platformGUI.getTextFieldOwner()"), "o");  // the field stays
}

TEST(TextField, CallbacksMayRemoveTheFieldWhileItsEditorReports) {
  // Each callback removes the field from inside the editor's own key or
  // layout handling; the editor must outlive that handling.
  auto c = ShowScriptComponent(kRecorder);
  // textChanged and textSizeChanged fire on the typed letter and tabPressed on Tab. That is why
  // both keys are sent in each round, even if the field is already gone when Tab arrives.
  const char* cases[] = {
      "cb.textChanged = function() platformGUI.cancelTextField() end",
      "cb.tabPressed = function() platformGUI.stopTextField() end",
      "cb.textSizeChanged = function() platformGUI.showTextField(0, 0, 50, 18, 'n', '', {}, 0) end",
  };
  for (const char* body : cases) {
    Eval(*c, std::string("cb = fieldCallbacks('A') ") + body +
                 " platformGUI.showTextField(0, 0, 100, 18, 'o', '', cb, 0)");
    PumpMessages(10);
    Type(*c, "a");
    PressKey(*c, KeyPress(KeyPress::tabKey, {}, '\t'));
    PumpMessages(20);
    // One child may remain, since the textSizeChanged case opens a new field in place of the old
    // one.
    EXPECT_LE(c->getNumChildComponents(), 1) << body;
    Eval(*c, "platformGUI.cancelTextField()");
    EXPECT_EQ(c->getNumChildComponents(), 0) << body;
  }
  // Here the field is cancelled while showTextField is still laying it out, so no field may be
  // left when the call returns.
  Eval(*c, R"(
    cb = fieldCallbacks('A')
    cb.visibleAreaChanged = function() platformGUI.cancelTextField() end
    platformGUI.showTextField(0, 0, 100, 18, 'o', 'x', cb, 0))");
  EXPECT_EQ(Field(*c), nullptr);
  // The same for the multi-line field, with another field open beforehand, so the cancel strikes
  // in the middle of a replacement.
  Eval(*c, R"(
    cb = fieldCallbacks('M')
    cb.visibleAreaChanged = function() platformGUI.cancelMultiLineTextField() end
    platformGUI.showMultiLineTextField(0, 0, 100, 40, 'o', '', {}, 1)
    platformGUI.showMultiLineTextField(0, 0, 100, 40, 'o', 'x', cb, 1))");
  EXPECT_EQ(MultiField(*c), nullptr);
  PumpMessages(20);
  EXPECT_EQ(c->getNumChildComponents(), 0);
}

TEST(TextField, DestroyingTheComponentEndsTheEdit) {
  // The log would vanish with the state, so the callback writes to standard output. The flush
  // makes the text available before the capture ends.
  auto c = ShowScriptComponent(
      "callbacks = {} function onEnd(...) io.write('end ', table.concat({tostring(select(1, ...)), "
      "tostring(select(2, ...)), tostring(select(3, ...))}, ' ')) io.flush() end");
  Eval(*c, "platformGUI.showTextField(0, 0, 100, 18, 'o', 'last', {endEdit = onEnd}, 8)");
  testing::internal::CaptureStdout();
  // endEdit must be called while the state is still open. It gets the text as for a plain stop,
  // and flag 8 adds no key.
  c.reset();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "end last false false");
}

// ---- the multi-line field ----

TEST(MultiLineField, BoundsByFlag) {
  auto c = ShowScriptComponent(kRecorder);
  Eval(*c,
       "platformGUI.showMultiLineTextField(10, 20, 200, 100, 'o', 'a', fieldCallbacks('M'), 0, 0)");
  ASSERT_NE(MultiField(*c), nullptr);
  // Without flag 1 the field moves 3 units down, from 20 to 23, and keeps its width. With flag 1,
  // y stays 20 and the width grows by 5 to 205.
  EXPECT_EQ(MultiField(*c)->getBounds(), juce::Rectangle<int>(9, 23, 200, 100));
  EXPECT_FALSE(MultiField(*c)->isMultiLine());
  Eval(*c,
       "platformGUI.showMultiLineTextField(10, 20, 200, 100, 'o', 'a', fieldCallbacks('M'), 1, 0)");
  EXPECT_EQ(MultiField(*c)->getBounds(), juce::Rectangle<int>(9, 20, 205, 100));
  EXPECT_TRUE(MultiField(*c)->isMultiLine());
  EXPECT_TRUE(MultiField(*c)->hasKeyboardFocus(false));
  EXPECT_EQ(c->getNumChildComponents(), 1);
  // Showing the second field ended the first one, even though both have the same owner.
  EXPECT_EQ(TakeWithoutAreas(*c), "endM a false false");
  Eval(*c, "platformGUI.moveMultiLineTextField(30, 40)");
  EXPECT_EQ(MultiField(*c)->getPosition(), juce::Point<int>(29, 40));
}

TEST(MultiLineField, ReturnAndEscapeByMode) {
  auto c = ShowScriptComponent(kRecorder);
  // Multi-line: Return is a line break, reported with the new size.
  Eval(*c, "platformGUI.showMultiLineTextField(0, 0, 200, 100, 'o', 'ab', fieldCallbacks('M'), 1)");
  PumpMessages(20);
  // Puts the caret after "ab", so that Return adds the line break at the end.
  Eval(*c, "take() platformGUI.setMultiLineTextFieldCaretPosition(2)");
  const int oneLine = c->textFields.lastMultiLineHeight;
  PressKey(*c, KeyPress(KeyPress::returnKey, {}, '\r'));
  // Read without pumping: the stored height is already updated when the key press returns.
  const int twoLines = c->textFields.lastMultiLineHeight;
  EXPECT_GT(twoLines, oneLine);
  EXPECT_EQ(TakeWithoutAreas(*c), "changedM ab\n|sizeM " +
                                      std::to_string(MultiField(*c)->getTextWidth()) + " " +
                                      std::to_string(twoLines));
  PumpMessages(20);
  EXPECT_EQ(TakeWithoutAreas(*c), "changedM ab\n");  // again from the toolkit; same size
  PressKey(*c, KeyPress(KeyPress::escapeKey));
  PumpMessages(20);
  // Escape cancels in multi-line mode as well, with nil for the text. Without flag 8 no key line
  // follows.
  EXPECT_EQ(TakeWithoutAreas(*c), "endM nil false true");
  EXPECT_EQ(MultiField(*c), nullptr);

  // Single-line mode: Return ends the edit, and flag 8 hands it on.
  Eval(*c, "platformGUI.showMultiLineTextField(0, 0, 200, 20, 'o', 'cd', fieldCallbacks('M'), 8)");
  Eval(*c, "take()");
  PressKey(*c, KeyPress(KeyPress::returnKey, {}, '\r'));
  PumpMessages(20);
  EXPECT_EQ(TakeWithoutAreas(*c), "endM cd true false|key return");
  EXPECT_EQ(MultiField(*c), nullptr);
  EXPECT_EQ(Eval(*c, "return platformGUI.getMultiLineTextFieldOwner()"), "nil");

  // Flag 8 is left out here, so the Escape below must end the edit without reaching onKeyPressed.
  Eval(*c, "platformGUI.showMultiLineTextField(0, 0, 200, 20, 'o', 'ef', fieldCallbacks('M'), 0)");
  Eval(*c, "take()");
  PressKey(*c, KeyPress(KeyPress::escapeKey));
  PumpMessages(20);
  EXPECT_EQ(TakeWithoutAreas(*c), "endM nil false true");
}

TEST(MultiLineField, FontFunctionTakesTheFifthArgument) {
  auto c = ShowScriptComponent(kRecorder);
  Eval(*c, "platformGUI.showMultiLineTextField(0, 0, 200, 100, 'o', 'ab', fieldCallbacks('M'), 1)");
  // The first four arguments are ignored; only the fifth is taken as the font.
  Eval(*c,
       "take() platformGUI.setMultiLineTextFieldFont(nil, nil, nil, nil, "
       "platformGUI.createFont(1, 0, 40))");
  EXPECT_FLOAT_EQ(MultiField(*c)->getFont().getHeight(), 40.0f);
  EXPECT_EQ(TakeWithoutAreas(*c),
            "changedM ab|sizeM " + std::to_string(MultiField(*c)->getTextWidth()) + " 40");
  EXPECT_NE(
      Eval(*c, "return select(2, pcall(platformGUI.setMultiLineTextFieldFont, 1, 2, 3, 4, 5))")
          .find("LuaComponent.font expected, got number"),
      std::string::npos);
  // A released font record: reported, nothing changes.
  testing::internal::CaptureStdout();
  // Calling __gc by hand releases the font while the script still holds the object, which leaves a
  // record without a font behind it.
  Eval(*c, R"(
    local f = platformGUI.createFont(1, 0, 12)
    getmetatable(f).__gc(f)
    platformGUI.setMultiLineTextFieldFont(nil, nil, nil, nil, f))");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Doesn't exist.\n");
  EXPECT_FLOAT_EQ(MultiField(*c)->getFont().getHeight(), 40.0f);
}

TEST(MultiLineField, OriginOnlyInMultiLineModeScrollPositionInBoth) {
  auto c = ShowScriptComponent(kRecorder);
  // Thirty short lines with line breaks; one long line without.
  Eval(*c, R"(
    local l = {} for i = 1, 30 do l[i] = 'line ' .. i end
    platformGUI.showMultiLineTextField(0, 0, 150, 60, 'o', table.concat(l, '\n'),
                                       fieldCallbacks('M'), 1))");
  const zyq::MultiLineTextEditor* field = MultiField(*c);
  PumpMessages(10);
  // In multi-line mode the origin scrolls the text and is reported, just as the scroll position
  // below is.
  Eval(*c, "take() platformGUI.setMultiLineTextFieldOrigin(0, 40)");
  EXPECT_EQ(field->visibleTextArea().getY(), 40);
  EXPECT_EQ(Eval(*c, "return take()"), "areaM 0 40 151 58");
  Eval(*c, "platformGUI.setMultiLineTextFieldScrollPosition(0, 10)");
  EXPECT_EQ(Eval(*c, "return take()"), "areaM 0 10 151 58");

  Eval(*c, R"(
    platformGUI.showMultiLineTextField(0, 0, 150, 20, 'o', string.rep('abcdefghij', 10),
                                       fieldCallbacks('M'), 0))");
  // The old editor was replaced, so the pointer from above must not be used any longer.
  field = MultiField(*c);
  // Brings the text back to its start, so that the checks below begin from a known x of 0.
  Eval(*c, "platformGUI.setMultiLineTextFieldScrollPosition(0, 0)");
  PumpMessages(10);
  // Without flag 1 the origin call is ignored: nothing moves and nothing is reported. The same 50
  // given as a scroll position takes effect.
  Eval(*c, "take() platformGUI.setMultiLineTextFieldOrigin(50, 0)");
  EXPECT_EQ(field->visibleTextArea().getX(), 0);
  EXPECT_EQ(Eval(*c, "return take()"), "");
  Eval(*c, "platformGUI.setMultiLineTextFieldScrollPosition(50, 0)");
  const juce::Rectangle<int> sideways = field->visibleTextArea();
  EXPECT_EQ(sideways, field->textViewport()->getViewArea());
  EXPECT_EQ(sideways.getTopLeft(), juce::Point<int>(50, 0));
  // This field is not widened by 5, so the area is 150 - 4 = 146 wide.
  EXPECT_EQ(sideways.getWidth(), 146);
  EXPECT_EQ(Eval(*c, "return take()"), "areaM 50 0 146 " + std::to_string(sideways.getHeight()));
}

TEST(MultiLineField, NothingShownNothingReturned) {
  auto c = ShowScriptComponent(kRecorder);
  // As with the other field, the getters return no value at all, not nil.
  EXPECT_EQ(Eval(*c, "return select('#', platformGUI.getMultiLineTextFieldText())"), "0");
  EXPECT_EQ(Eval(*c, "return select('#', platformGUI.saveMultiLineTextFieldEditState())"), "0");
  // Arguments are not examined without a field.
  EXPECT_EQ(Eval(*c, "platformGUI.setMultiLineTextFieldTextColor('x') return 1"), "1");
  EXPECT_EQ(Eval(*c, "platformGUI.cancelMultiLineTextField() return take()"), "");
  EXPECT_TRUE(c->hasKeyboardFocus(false));
}

TEST(MultiLineField, EditStateAndColours) {
  auto c = ShowScriptComponent(kRecorder);
  Eval(
      *c,
      "platformGUI.showMultiLineTextField(0, 0, 200, 60, 'o', 'abcdefgh', fieldCallbacks('M'), 1)");
  Eval(*c, "platformGUI.restoreMultiLineTextFieldEditState(2, 5, 0)");
  EXPECT_EQ(Eval(*c, "return table.concat({platformGUI.saveMultiLineTextFieldEditState()}, ' ')"),
            "2 5 5");
  Eval(*c, "platformGUI.selectAllMultiLineTextField()");
  EXPECT_EQ(MultiField(*c)->getHighlightedRegion(), juce::Range<int>(0, 8));
  // This setter goes by Lua truth, so the number 1 means true and nil means false;
  // setTextFieldCaretVisible rejects a number.
  Eval(*c, "platformGUI.setMultiLineTextFieldReadOnly(1)");
  EXPECT_TRUE(MultiField(*c)->isReadOnly());
  Eval(*c, "platformGUI.setMultiLineTextFieldReadOnly(nil)");
  EXPECT_FALSE(MultiField(*c)->isReadOnly());
  EXPECT_EQ(MultiField(*c)->findColour(juce::TextEditor::textColourId).getARGB(), 0u);
  // The alpha byte moves to the front: 0x00FF00FF becomes 0xFF00FF00, opaque green.
  Eval(*c, "platformGUI.setMultiLineTextFieldTextColor(0x00FF00FF)");
  EXPECT_EQ(MultiField(*c)->findColour(juce::TextEditor::textColourId).getARGB(), 0xFF00FF00u);
  Eval(*c, "platformGUI.setMultiLineTextFieldColors(-1, 0)");  // wraps to 0xFFFFFFFF
  EXPECT_EQ(MultiField(*c)->findColour(juce::TextEditor::highlightColourId).getARGB(), 0xFFFFFFFFu);
  EXPECT_EQ(Eval(*c, "return platformGUI.getMultiLineTextFieldText()"), "abcdefgh");
  Eval(*c, "platformGUI.stopMultiLineTextField()");
  EXPECT_EQ(TakeWithoutAreas(*c), "endM abcdefgh false false");
}

TEST(MultiLineField, TypedTextShowsOnlyWithATextColour) {
  auto c = ShowScriptComponent(R"(
    callbacks = {onPaint = function() return {n = 9, 250, 0, 0, 300, 200, 20, 20, 40, 255} end}
  )");
  Eval(*c, "platformGUI.showMultiLineTextField(10, 10, 280, 80, 'o', 'WWWW', {}, 1)");
  Eval(*c,
       "platformGUI.setMultiLineTextFieldFont(nil, nil, nil, nil, "
       "platformGUI.createFont(1, 1, 28))");
  // Counts the bright pixels in the part of the component that holds the text; each comparison
  // adds 0 or 1.
  auto countBright = [&](const juce::Image& shot) {
    int bright = 0;
    for (int y = 10; y < 60; ++y) {
      for (int x = 10; x < 200; ++x)
        bright += shot.getPixelAt(x, y).getBrightness() > 0.9f;  // not the caret
    }
    return bright;
  };
  const juce::Rectangle<int> area = c->getLocalBounds();
  PumpMessages(30);
  // The field holds "WWWW", but its text colour is still transparent, so no bright pixel may
  // appear.
  EXPECT_EQ(countBright(c->createComponentSnapshot(area)), 0);
  // The grey 0xF0 has a brightness of 240 / 255, about 0.94, which is just above the limit of 0.9
  // used for counting.
  Eval(*c, "platformGUI.setMultiLineTextFieldTextColor(0xF0F0F0FF)");
  Type(*c, " ok");
  PumpMessages(30);
  const juce::Image shot = c->createComponentSnapshot(area);
  quorvane::guitest::SaveScreenshot(shot, "multi_line_text_field");
  // A loose lower limit, because the exact number of pixels depends on how the font is drawn.
  EXPECT_GT(countBright(shot), 100);
}

}  // namespace
