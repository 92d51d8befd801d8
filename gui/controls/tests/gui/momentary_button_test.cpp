// The momentary button (timing by ticks, the pressed look), the switch with
// its undo steps, letting go of a press that never ends, bitmaps and hit
// tests; the text field.
#include "gui/controls/momentary_button.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gui/controls/font_factory.h"
#include "gui/controls/tests/gui/support/control_test_support.h"
#include "gui/controls/text.h"
#include "gui/testing/gui_test_support.h"

namespace QuorvaneGUI {
namespace {

using quorvane::guitest::Argb;
using testing::MouseAt;
using testing::Render;

class MomentaryButtonTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::UseTestFolders(); }
};

// The mouse operations of the framework's button, public on the Component.
void Press(juce::Component& button) {
  button.mouseDown(MouseAt(button, 10, 10));
}
void Release(juce::Component& button) {
  button.mouseUp(MouseAt(button, 10, 10));
}

// Counts the change notifications a button sends to a group.
struct Listener : UpdateGroupMember {
  void GroupValueChanged(UpdateGroupMember*) override { ++changes; }
  void GroupBegin(UpdateGroupMember*) override { ++begins; }
  void GroupEnd(UpdateGroupMember*) override { ++ends; }
  int changes = 0, begins = 0, ends = 0;
};

struct Linked {
  Linked() {
    button.setVisible(true);
    group = new UpdateGroup();
    group->Add(&button);
    group->Add(&listener);
  }
  float moduleValue = 0.0f;
  MomentaryButton button;
  Listener listener;
  UpdateGroup* group;
};

TEST_F(MomentaryButtonTest, AShortPressHoldsTenUntilTheSecondTickAfterRelease) {
  Linked l;
  l.button.LinkToValue(&l.moduleValue);
  Press(l.button);
  EXPECT_EQ(l.moduleValue, 10.0f);
  EXPECT_EQ(l.button.GetPressedTicks(), 4);
  EXPECT_EQ(l.listener.changes, 1);
  l.button.setState(juce::Button::buttonNormal);  // released within the tick
  EXPECT_EQ(l.moduleValue, 10.0f);
  l.button.Tick();
  EXPECT_EQ(l.moduleValue, 10.0f);
  l.button.Tick();
  EXPECT_EQ(l.moduleValue, 0.0f);
  EXPECT_EQ(l.listener.changes, 2);
  l.button.Tick();
  EXPECT_EQ(l.listener.changes, 2);
  // The pressed look lasts 4 ticks from the press.
  EXPECT_EQ(l.button.GetPressedTicks(), 1);
  l.button.Tick();
  EXPECT_EQ(l.button.GetPressedTicks(), 0);
  // No undo step for a momentary button, no begin or end.
  EXPECT_EQ(l.listener.begins, 0);
}

TEST_F(MomentaryButtonTest, ReleasedWhileTheValueIsZeroSetsZeroAtOnce) {
  Linked l;
  l.button.LinkToValue(&l.moduleValue);
  l.button.setState(juce::Button::buttonDown);
  l.moduleValue = 0.0f;  // the module cleared it meanwhile
  l.button.setState(juce::Button::buttonNormal);
  EXPECT_EQ(l.moduleValue, 0.0f);
  EXPECT_EQ(l.listener.changes, 2);
  l.moduleValue = 3.0f;  // no delayed release pending
  l.button.Tick();
  l.button.Tick();
  EXPECT_EQ(l.moduleValue, 3.0f);
}

TEST_F(MomentaryButtonTest, ASwitchStepsThroughItsPositionsOneUndoStepAPress) {
  Linked l;
  testing::FloatUndoManager manager(&l.moduleValue);
  l.button.SetUndoRedoManager(&manager);
  struct Case {
    std::vector<float> positions;
    float start;
    std::vector<float> steps;
  };
  for (const Case& c : {Case{{0, 5, 10}, 0, {5, 10, 0, 5}}, Case{{0, 5, 10}, 7, {0, 5}},
                        Case{{0, 5, 5}, 0, {5, 5, 5}}}) {
    manager.ClearUndoStack();
    l.moduleValue = c.start;
    l.button.LinkToValue(&l.moduleValue, c.positions);
    const int begins = l.listener.begins;
    for (size_t i = 0; i < c.steps.size(); ++i) {
      Press(l.button);  // clicked at the press
      EXPECT_EQ(l.moduleValue, c.steps[i]) << c.start << " press " << i;
      Release(l.button);
      EXPECT_EQ(l.moduleValue, c.steps[i]);
    }
    EXPECT_EQ(manager.GetUndoItemList(), std::vector<std::string>(c.steps.size(), "Button Push"));
    EXPECT_EQ(l.listener.begins - begins, static_cast<int>(c.steps.size()));
  }
  // Undo walks the presses back.
  manager.Undo();
  EXPECT_EQ(l.moduleValue, 5.0f);
  manager.Undo();
  manager.Undo();
  EXPECT_EQ(l.moduleValue, 0.0f);
  EXPECT_EQ(l.listener.ends, l.listener.begins);

  // Without a manager a switch still steps.
  l.button.SetUndoRedoManager(nullptr);
  l.button.LinkToValue(&l.moduleValue, {0, 10});
  Press(l.button);
  EXPECT_EQ(l.moduleValue, 10.0f);
}

// Let go while held, or released but before its release tick: the value is 0
// at once and no later tick changes it; the button shows up. A switch keeps
// its position.
TEST_F(MomentaryButtonTest, LettingGoReturnsAMomentaryValueToZeroAtOnce) {
  for (const bool releasedFirst : {false, true}) {
    SCOPED_TRACE(releasedFirst);
    Linked l;
    l.button.LinkToValue(&l.moduleValue);
    Press(l.button);
    if (releasedFirst) l.button.setState(juce::Button::buttonNormal);
    ASSERT_EQ(l.moduleValue, 10.0f);
    l.button.LetGo();
    EXPECT_EQ(l.moduleValue, 0.0f);
    EXPECT_EQ(l.button.getState(), juce::Button::buttonNormal);
    EXPECT_EQ(l.button.GetPressedTicks(), 0);
    EXPECT_EQ(l.listener.changes, 2);
    for (int tick = 0; tick < 4; ++tick) l.button.Tick();
    EXPECT_EQ(l.moduleValue, 0.0f);
    EXPECT_EQ(l.listener.changes, 2);
    // Nothing held: nothing changes.
    l.button.LetGo();
    EXPECT_EQ(l.listener.changes, 2);
  }
  Linked sw;
  sw.button.LinkToValue(&sw.moduleValue, {0, 10});
  Press(sw.button);
  ASSERT_EQ(sw.moduleValue, 10.0f);
  sw.button.LetGo();
  EXPECT_EQ(sw.moduleValue, 10.0f);
  EXPECT_EQ(sw.button.getState(), juce::Button::buttonNormal);
}

TEST_F(MomentaryButtonTest, AnUnlinkedButtonChangesNothing) {
  MomentaryButton button;
  button.setVisible(true);
  Press(button);
  Release(button);
  button.Tick();
  button.Tick();
  EXPECT_EQ(button.getWidth(), 20);
}

TEST_F(MomentaryButtonTest, BitmapsComeInPairsOfOneSize) {
  struct Case {
    const char* name;
    std::string message;
    bool images;
  };
  for (const Case& c :
       {Case{"push", "", true},
        Case{"lonely", "MomentaryButton::SetImage: failed to load lonely-down", false},
        Case{"nothing",
             "MomentaryButton::SetImage: failed to load nothing-up"
             "MomentaryButton::SetImage: failed to load nothing-down",
             false},
        Case{"odd", "MomentaryButton::SetImage: odd-up and odd-down don't have the same size.\n",
             false}}) {
    MomentaryButton button;
    ::testing::internal::CaptureStderr();
    button.SetImage(c.name, 12, 12, 16, 0);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.message) << c.name;
    EXPECT_EQ(button.HasImages(), c.images) << c.name;
    EXPECT_EQ(button.getWidth(), 16);
    EXPECT_EQ(button.getHeight(), 20);  // below 1: the current height
  }
}

TEST_F(MomentaryButtonTest, TheBitmapMayExceedTheFrameButOnlyTheFrameTakesClicks) {
  MomentaryButton button;
  button.SetImage("push", 12, 12, 16, 16);  // 40 x 44 points
  button.setBounds(100, 100, 16, 16);
  button.AdjustBounds();
  EXPECT_EQ(button.getBounds(), juce::Rectangle<int>(88, 88, 40, 44));
  for (auto [x, y, hit] :
       {std::tuple{11, 20, false}, std::tuple{12, 12, true}, std::tuple{27, 27, true},
        std::tuple{28, 20, false}, std::tuple{20, 28, false}, std::tuple{2, 2, false}})
    EXPECT_EQ(button.hitTest(x, y), hit) << x << "," << y;

  // The up bitmap normally, the down one while pressed and for 4 ticks.
  float moduleValue = 0.0f;
  button.LinkToValue(&moduleValue);
  button.setVisible(true);
  EXPECT_EQ(Argb(Render(button), 20, 20), 0xff00a000u);
  button.setState(juce::Button::buttonDown);
  button.setState(juce::Button::buttonNormal);
  for (int tick = 0; tick < 3; ++tick) {
    EXPECT_EQ(Argb(Render(button), 20, 20), 0xffa00000u) << tick;
    button.Tick();
  }
  button.Tick();
  EXPECT_EQ(Argb(Render(button), 20, 20), 0xff00a000u);
}

TEST_F(MomentaryButtonTest, WithoutBitmapsAShadedRoundButton) {
  MomentaryButton button;  // 20 x 20: shadow, rim and face of an 18-point disc
  button.setVisible(true);
  const juce::Colour colour(0xffa03010u);
  const uint32_t rim = colour.brighter(1.0f).getARGB();
  const uint32_t shadow = colour.darker(0.5f).getARGB();
  EXPECT_EQ(rim, 0xffcf9787u);
  EXPECT_EQ(shadow, 0xff6a200au);
  // Probes at a quarter point, at x = 10.1: y = 0.1 (the rim's top edge),
  // 9 (the face), 17.6 (the rim's bottom in the normal look), 18.1 (below
  // the rim: the shadow, or in the pressed look the rim moved down).
  const juce::Image up = testing::Render(button, 10);
  quorvane::guitest::SaveScreenshot(up, "button_up");
  EXPECT_EQ(Argb(up, 101, 1), rim);
  EXPECT_EQ(Argb(up, 101, 90), colour.getARGB());
  EXPECT_EQ(Argb(up, 101, 176), rim);
  EXPECT_EQ(Argb(up, 101, 181), shadow);
  button.setState(juce::Button::buttonDown);
  const juce::Image down = testing::Render(button, 10);
  EXPECT_EQ(Argb(down, 101, 1), 0u);  // the face moved down half a point
  EXPECT_EQ(Argb(down, 101, 90), colour.getARGB());
  EXPECT_EQ(Argb(down, 101, 181), rim);
}

TEST_F(MomentaryButtonTest, TextFieldsKeepTheirStyleAndAreNeverSqueezed) {
  TextStyle style;
  style.width = 30;
  style.textColour = 0xff102030u;
  style.backgroundColour = 0xfff0f0f0u;
  Text text(style);
  EXPECT_EQ(text.getWidth(), 30);
  EXPECT_EQ(text.getHeight(), 12);
  EXPECT_EQ(text.getMinimumHorizontalScale(), 1.0f);
  EXPECT_EQ(text.getBorderSize(), juce::BorderSize<int>(0));
  EXPECT_EQ(text.getFont(), *FontFactory::GetFont("RobotoDroidBold.ttf", 10.5f, 0));
  EXPECT_EQ(text.findColour(juce::Label::textColourId).getARGB(), 0xff102030u);
  EXPECT_EQ(text.getJustificationType().getFlags(), 36);

  struct Changes : juce::Label::Listener {
    void labelTextChanged(juce::Label*) override { ++count; }
    int count = 0;
  } changes;
  text.addListener(&changes);
  text.SetText("a rather long text");
  EXPECT_EQ(text.getText(), "a rather long text");
  EXPECT_EQ(changes.count, 0);
  text.removeListener(&changes);

  text.SetJustification(34);
  EXPECT_EQ(text.getJustificationType().getFlags(), 34);
  EXPECT_EQ(text.GetStyle().justification, 34);

  text.setBounds(0, 0, 30, 12);
  const juce::Image image = Render(text);
  quorvane::guitest::SaveScreenshot(image, "text_field");
  EXPECT_EQ(Argb(image, 0, 0), 0xfff0f0f0u);
  EXPECT_GT(quorvane::guitest::CountPixels(image, {0, 0, 30, 12}, 0xff102030u), 0);
}

}  // namespace
}  // namespace QuorvaneGUI
