// The knob control: pointer painting and angle, the paint modes, the drag and
// double-click gestures with their undo steps, the bubble, bounds
// adjustment, and knob linking.
#include "gui/controls/knob.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "gui/controls/tests/gui/support/control_test_support.h"
#include "gui/controls/value_formatter.h"
#include "gui/testing/gui_test_support.h"

namespace QuorvaneGUI {
namespace {

using quorvane::guitest::Argb;
using testing::FloatUndoManager;
using testing::MouseAt;
using testing::Render;

constexpr uint32_t kRed = 0xffff0000u;

class KnobTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::UseTestFolders(); }
};

// A knob placed in its 34 x 34 frame and adjusted, as a panel leaves it.
void Place(Knob& knob) {
  knob.setBounds(0, 0, 34, 34);
  knob.AdjustBounds();
}

// The pixel on the pointer line at distance r from the centre (17, 17) at
// the given angle (degrees clockwise from straight up).
uint32_t PixelAtAngle(const juce::Image& image, float degrees, float r) {
  const float a = degrees * 0.017453292f;
  return Argb(image, static_cast<int>(std::floor(17.0f + r * std::sin(a))),
              static_cast<int>(std::floor(17.0f - r * std::cos(a))));
}

TEST_F(KnobTest, PointerAngleFollowsThePositionOnThePaintedBitmap) {
  KnobStyle style;  // the default: "knob-blue" bitmap, black pointer
  style.pointerColour = kRed;
  style.pointerThickness = 3.0f;
  Knob knob(style);
  Place(knob);
  ASSERT_TRUE(knob.GetImage().isValid());
  knob.SetRange(0.0, 10.0);
  struct Case {
    double value;
    float angle;
  };
  for (const Case c : {Case{0.0, -150.0f}, Case{5.0, 0.0f}, Case{10.0, 150.0f}}) {
    knob.SetValue(c.value, false);
    EXPECT_FLOAT_EQ(knob.GetRotationAngle(), c.angle) << c.value;
    const juce::Image image = Render(knob);
    // On the pointer: red over the bitmap; the mirrored point shows the bitmap.
    EXPECT_EQ(PixelAtAngle(image, c.angle, 7.0f), kRed) << c.value;
    EXPECT_EQ(PixelAtAngle(image, c.angle + 180.0f, 7.0f), 0xff3060c0u) << c.value;
    // The pointer ends at 0.62 of the radius (10.5 points): the bitmap beyond.
    EXPECT_EQ(PixelAtAngle(image, c.angle, 13.5f), 0xff3060c0u) << c.value;
    if (c.value == 10.0) quorvane::guitest::SaveScreenshot(image, "knob_bitmap_at_max");
  }
  knob.SetRotationRange(-105.0f, 105.0f);
  EXPECT_FLOAT_EQ(knob.GetRotationAngle(), 105.0f);
}

TEST_F(KnobTest, BitmapDiscOrPointerOnly) {
  // Probe points: below the centre (the pointer points up), and on the rim.
  struct Case {
    const char* what;
    std::string image;
    uint32_t fill;
    float rim;
    uint32_t body;  // pixel at (17, 26)
    uint32_t edge;  // pixel at (17, 32), inside the rim line of width 2
  };
  const uint32_t fill = 0xff40a0e0u;
  const uint32_t darker = juce::Colour(fill).darker(1.0f).getARGB();
  EXPECT_EQ(darker, 0xff205070u);
  const std::vector<Case> cases = {
      {"fill without rim, no bitmap: pointer only", "", fill, 0.0f, 0, 0},
      {"fill and rim: disc with darker rim", "", fill, 2.0f, fill, darker},
      {"bitmap and rim: the disc, no bitmap", "knob-blue", fill, 2.0f, fill, darker},
      {"bitmap with fill but no rim: pointer only", "knob-blue", fill, 0.0f, 0, 0},
      {"bitmap alone", "knob-blue", 0, 0.0f, 0xff3060c0u, 0xff3060c0u},
  };
  for (const Case& c : cases) {
    KnobStyle style;
    style.imageName = c.image;
    style.fillColour = c.fill;
    style.rimWidth = c.rim;
    style.pointerColour = kRed;
    Knob knob(style);
    Place(knob);
    knob.SetValue(0.5, false);  // straight up
    const juce::Image image = Render(knob);
    EXPECT_EQ(Argb(image, 17, 26), c.body) << c.what;
    EXPECT_EQ(Argb(image, 17, 32), c.edge) << c.what;
    EXPECT_EQ(Argb(image, 17, 10), kRed) << c.what;
  }
}

// A knob 0..10 bound to a module float at 3, with an undo manager.
struct BoundKnob {
  explicit BoundKnob(KnobStyle style = {}) : knob(style), manager(&moduleValue) {
    parent.setSize(200, 200);
    knob.setTopLeftPosition(80, 80);
    parent.addAndMakeVisible(knob);
    knob.AdjustBounds();
    knob.LinkToValue(&moduleValue, 0.0, 10.0);
    knob.SetUndoRedoManager(&manager);
  }
  // A drag from (17, 17) through the given vertical offsets (negative: up).
  void Drag(std::vector<float> offsets, juce::ModifierKeys mods = {}) {
    knob.mouseDown(MouseAt(knob, 17, 17));
    for (float dy : offsets) knob.mouseDrag(MouseAt(knob, 17, 17 + dy, mods));
    knob.mouseUp(MouseAt(knob, 17, 17 + (offsets.empty() ? 0.0f : offsets.back())));
  }
  void DoubleClick() {
    knob.mouseDown(MouseAt(knob, 17, 17, {}, 1));
    knob.mouseUp(MouseAt(knob, 17, 17, {}, 1));
    knob.mouseDown(MouseAt(knob, 17, 17, {}, 2));
    knob.mouseUp(MouseAt(knob, 17, 17, {}, 2));
  }

  float moduleValue = 3.0f;
  juce::Component parent;
  Knob knob;
  FloatUndoManager manager;
};

TEST_F(KnobTest, ADragIsOneMoveKnobStepOnlyWhenTheValueChanged) {
  BoundKnob b;
  EXPECT_NEAR(b.knob.GetValue(), 3.0, 1e-9);
  b.Drag({-30.0f, -60.0f, -30.0f, 0.0f});  // up to 5 and back to 3
  EXPECT_NEAR(b.moduleValue, 3.0f, 1e-5f);
  EXPECT_FALSE(b.manager.HasUndoItems());

  b.Drag({-30.0f, -60.0f});  // 60 points of 300 move 2 of 10
  EXPECT_NEAR(b.moduleValue, 5.0f, 1e-5f);
  EXPECT_EQ(b.manager.GetUndoItemList(), std::vector<std::string>{"Move Knob"});
  b.manager.Undo();
  EXPECT_NEAR(b.moduleValue, 3.0f, 1e-5f);
  b.knob.LinkToValue(&b.moduleValue, 0.0, 10.0);  // as a rebuilt panel shows it

  // A press without an undo manager records nothing and still turns.
  b.knob.SetUndoRedoManager(nullptr);
  b.Drag({-60.0f});
  EXPECT_NEAR(b.moduleValue, 5.0f, 1e-5f);
  EXPECT_FALSE(b.manager.HasUndoItems());
  EXPECT_TRUE(b.manager.HasRedoItems());  // nothing was pushed
}

TEST_F(KnobTest, FineDragWithShiftControlOrAltIsTwentyTimesSlower) {
  for (const juce::ModifierKeys mods : {juce::ModifierKeys(juce::ModifierKeys::shiftModifier),
                                        juce::ModifierKeys(juce::ModifierKeys::ctrlModifier),
                                        juce::ModifierKeys(juce::ModifierKeys::altModifier)}) {
    BoundKnob b;
    b.Drag({-60.0f}, mods);
    EXPECT_NEAR(b.moduleValue, 3.1f, 1e-5f) << mods.getRawFlags();
  }
}

TEST_F(KnobTest, DoubleClickResetsToTheDefaultAsOneStep) {
  BoundKnob b;
  b.DoubleClick();  // no default: nothing
  EXPECT_FALSE(b.manager.HasUndoItems());
  EXPECT_NEAR(b.moduleValue, 3.0f, 1e-6f);

  b.knob.SetDefaultValue(3.0);
  b.DoubleClick();  // already at the default
  EXPECT_FALSE(b.manager.HasUndoItems());

  b.knob.SetDefaultValue(7.0);
  b.DoubleClick();
  EXPECT_NEAR(b.moduleValue, 7.0f, 1e-5f);
  EXPECT_EQ(b.manager.GetUndoItemList(), std::vector<std::string>{"Move Knob"});
  b.manager.Undo();
  EXPECT_NEAR(b.moduleValue, 3.0f, 1e-5f);
}

TEST_F(KnobTest, LinkingShowsAnOutOfRangeValueClampedWithoutWritingIt) {
  float moduleValue = 14.0f;
  Knob knob;
  knob.LinkToValue(&moduleValue, 0.0, 10.0);
  EXPECT_EQ(knob.GetPosition(), 1.0);
  EXPECT_EQ(moduleValue, 14.0f);
  knob.SetRange(-20.0, 20.0);  // re-applies the value, still without writing
  EXPECT_DOUBLE_EQ(knob.GetValue(), 14.0);
  EXPECT_EQ(moduleValue, 14.0f);
  knob.SetValue(2.0, true);  // an edit writes
  EXPECT_EQ(moduleValue, 2.0f);
  // A value the module cannot take is refused: the float keeps its value.
  knob.SetRange(0.0, std::numeric_limits<double>::infinity());
  knob.SetNormalizedValue(1.0, true);
  EXPECT_EQ(moduleValue, 2.0f);
}

TEST_F(KnobTest, TheBubbleAppearsAtTheFirstMovementOfADragOnly) {
  BoundKnob b;
  b.knob.SetupBubble(&sharedPlainFormatter2, &sharedVoltsFormatter, nullptr);
  ValueBubble* bubble = b.knob.GetBubble();
  ASSERT_NE(bubble, nullptr);
  b.knob.mouseDown(MouseAt(b.knob, 17, 17));
  EXPECT_EQ(bubble->getParentComponent(), nullptr);
  b.knob.mouseDrag(MouseAt(b.knob, 17, 14));  // the first movement
  EXPECT_EQ(bubble->getParentComponent(), &b.parent);
  EXPECT_TRUE(bubble->isVisible());
  b.knob.mouseDrag(MouseAt(b.knob, 17, -43));
  EXPECT_NEAR(b.knob.GetValue(), 5.0, 1e-9);
  EXPECT_EQ(bubble->GetText(), "5.00\n" + sharedVoltsFormatter.Format(b.knob.GetValue()));
  juce::Image shot = Render(b.parent);
  quorvane::guitest::SaveScreenshot(shot, "knob_dragged_with_bubble");
  // The bubble's body (inside its 15-point margin) lies beside the knob.
  EXPECT_FALSE(bubble->getBounds().reduced(15).intersects(b.knob.getBounds()));
  b.knob.mouseUp(MouseAt(b.knob, 17, -43));
  EXPECT_FALSE(bubble->isVisible());

  // A knob without bubble drags as well.
  BoundKnob plain;
  plain.Drag({-60.0f});
  EXPECT_EQ(plain.parent.getNumChildComponents(), 1);
}

TEST_F(KnobTest, ATallBitmapGrowsTheComponentDownwards) {
  KnobStyle style;
  style.imageName = "tall-knob";  // 34 x 40 points
  Knob knob(style);
  knob.setBounds(10, 20, 34, 34);
  knob.AdjustBounds();
  EXPECT_EQ(knob.getBounds(), juce::Rectangle<int>(10, 20, 34, 40));
  EXPECT_EQ(knob.GetOffsetX(), 0);
  EXPECT_EQ(knob.GetOffsetY(), 0);

  // A frame smaller than the diameter is reported; the layout goes on.
  Knob squeezed;
  squeezed.setBounds(0, 0, 30, 40);
  ::testing::internal::CaptureStderr();
  squeezed.AdjustBounds();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Knob::AdjustBoundsImp: knob diameter doesn't fit the component's frame "
            "horizontally.\n");
  // Without bitmap nothing is adjusted or reported.
  KnobStyle bare;
  bare.imageName = "";
  Knob plain(bare);
  plain.setBounds(0, 0, 20, 20);
  ::testing::internal::CaptureStderr();
  plain.AdjustBounds();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(plain.getBounds(), juce::Rectangle<int>(0, 0, 20, 20));
}

// Knob linking.

struct LinkedKnobs {
  LinkedKnobs() {
    first.LinkToValue(&firstValue, 0.0, 10.0);
    second.LinkToValue(&secondValue, 0.0, 5.0);
  }
  float firstValue = 8.0f;
  float secondValue = 1.0f;
  Knob first;
  Knob second;
};

TEST_F(KnobTest, LinkedKnobsAgreeOnTheValueAndAClampedValueIsCopiedBack) {
  LinkedKnobs k;
  {
    KnobLinker linker(&k.first, &k.second);
    // Construction copies the first to the second (clamped); the first stays.
    EXPECT_EQ(k.secondValue, 5.0f);
    EXPECT_EQ(k.firstValue, 8.0f);

    // The second already shows its maximum: the clamped value goes back.
    k.first.SetValue(9.0, true);
    EXPECT_EQ(k.firstValue, 5.0f);
    EXPECT_EQ(k.secondValue, 5.0f);
    EXPECT_DOUBLE_EQ(k.first.GetValue(), 5.0);

    k.second.SetValue(2.0, true);
    EXPECT_FLOAT_EQ(k.firstValue, 2.0f);
    EXPECT_FLOAT_EQ(k.secondValue, 2.0f);
    k.first.SetValue(4.0, true);
    EXPECT_FLOAT_EQ(k.secondValue, 4.0f);

    // A drag of the first shows only its own bubble.
    juce::Component parent;
    parent.setSize(300, 200);
    k.first.setBounds(20, 20, 34, 34);
    k.second.setBounds(120, 20, 34, 34);
    parent.addAndMakeVisible(k.first);
    parent.addAndMakeVisible(k.second);
    k.first.SetupBubble(&sharedPlainFormatter2, nullptr, nullptr);
    k.second.SetupBubble(&sharedPlainFormatter2, nullptr, nullptr);
    k.first.mouseDown(MouseAt(k.first, 17, 17));
    k.first.mouseDrag(MouseAt(k.first, 17, 14));
    EXPECT_TRUE(k.first.GetBubble()->isVisible());
    EXPECT_EQ(k.second.GetBubble()->getParentComponent(), nullptr);
    k.first.mouseUp(MouseAt(k.first, 17, 14));
    EXPECT_FLOAT_EQ(k.secondValue, k.firstValue);
    EXPECT_EQ(k.first.Groups().size(), 1u);
  }
  // The linker's group is gone with it; the knobs move on their own.
  EXPECT_TRUE(k.first.Groups().empty());
  EXPECT_TRUE(k.second.Groups().empty());
  k.first.SetValue(1.0, true);
  EXPECT_NE(k.secondValue, 1.0f);
}

// Two panels that end in either order: a linked knob may end before the
// linker (which must then leave it alone) and the other knob may go on.
TEST_F(KnobTest, AKnobThatEndsBeforeItsLinkerLeavesTheLinkerHarmless) {
  for (const bool firstEnds : {true, false}) {
    SCOPED_TRACE(firstEnds ? "first ends" : "second ends");
    float firstValue = 3.0f;
    float secondValue = 1.0f;
    auto first = std::make_unique<Knob>();
    auto second = std::make_unique<Knob>();
    first->LinkToValue(&firstValue, 0.0, 10.0);
    second->LinkToValue(&secondValue, 0.0, 10.0);
    Knob* survivor = firstEnds ? second.get() : first.get();
    float& survivorValue = firstEnds ? secondValue : firstValue;
    {
      KnobLinker linker(first.get(), second.get());
      UpdateGroup* group = linker.GetGroup();
      (firstEnds ? first : second).reset();
      EXPECT_EQ(survivor->Groups().count(group), 1u);
      // The survivor moves alone; nothing is copied to the knob that ended.
      survivor->SetValue(7.0, true);
      EXPECT_FLOAT_EQ(survivorValue, 7.0f);
    }
    EXPECT_TRUE(survivor->Groups().empty());
  }
}

TEST_F(KnobTest, ALinkerWithAMissingKnobLinksNothingAndMakesNoGroup) {
  LinkedKnobs k;
  for (auto [first, second] :
       {std::pair<Knob*, Knob*>{&k.first, nullptr}, std::pair<Knob*, Knob*>{nullptr, &k.second}}) {
    ::testing::internal::CaptureStderr();
    {
      KnobLinker linker(first, second);
      EXPECT_EQ(linker.GetGroup(), nullptr);
      EXPECT_TRUE(k.first.Groups().empty());
      EXPECT_TRUE(k.second.Groups().empty());
    }
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "KnobLinker::KnobLinker: missing argument\n");
    EXPECT_EQ(k.firstValue, 8.0f);
    EXPECT_EQ(k.secondValue, 1.0f);
  }
}

}  // namespace
}  // namespace QuorvaneGUI
