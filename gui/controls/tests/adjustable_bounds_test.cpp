/*
 * Tests that a component's bounds are adjusted once from its frame, that the frame can be brought
 * back, and that adjusting an object which is no component throws. Two small helper classes stand
 * for the two kinds of object.
 */
#include "gui/controls/adjustable_bounds.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <stdexcept>

namespace QuorvaneGUI {
namespace {

// A control whose image is larger than its frame: it grows by 6 on the left
// and top and by 10 in size.
class GrowingControl : public juce::Component, public AdjustableBounds {
 protected:
  // Works from the current bounds, so a repeated run would show: a second one would move (14, 24,
  // 50, 60) to (8, 18, 60, 70).
  void AdjustBoundsImp() override {
    setBounds(getX() - 6, getY() - 6, getWidth() + 10, getHeight() + 10);
  }
};

class NotAComponent : public AdjustableBounds {
 protected:
  void AdjustBoundsImp() override {}
};

TEST(AdjustableBounds, AdjustsOnceAndRemembersTheFrame) {
  GrowingControl control;
  control.setBounds(20, 30, 40, 50);
  control.AdjustBounds();
  // 20 - 6 = 14, 30 - 6 = 24, 40 + 10 = 50 and 50 + 10 = 60. The offsets below are the way back
  // from here to the frame's corner.
  EXPECT_EQ(control.getBounds(), juce::Rectangle<int>(14, 24, 50, 60));
  EXPECT_EQ(control.GetOffsetX(), 6);
  EXPECT_EQ(control.GetOffsetY(), 6);
  EXPECT_EQ(control.GetFrameWidth(), 40);
  EXPECT_EQ(control.GetFrameHeight(), 50);

  control.AdjustBounds();  // never accumulates
  EXPECT_EQ(control.getBounds(), juce::Rectangle<int>(14, 24, 50, 60));
  EXPECT_EQ(control.GetOffsetX(), 6);
  EXPECT_EQ(control.GetFrameWidth(), 40);

  control.RestoreBounds();
  EXPECT_FALSE(control.IsAdjusted());
  EXPECT_EQ(control.getBounds(), juce::Rectangle<int>(20, 30, 40, 50));
}

TEST(AdjustableBounds, ObjectThatIsNoComponentThrows) {
  NotAComponent object;
  try {
    object.AdjustBounds();
    // Reached only if AdjustBounds returns normally; without it a missing exception would pass
    // unnoticed.
    FAIL() << "no error";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "AdjustableBounds object must be a juce::Component");
  }
}

}  // namespace
}  // namespace QuorvaneGUI
