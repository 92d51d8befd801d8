/*
 * Exercises KnobBase without a window: the mapping between position and value, the step sizes,
 * dragging and the listeners. A position runs from 0 to 1 over the range, and TestKnob records the
 * redraws and callbacks that a change causes. Drags are played as DragStart, DragMove and DragEnd
 * with plain coordinates, where a third argument of 1 selects fine mode. Many cases rest on the
 * defaults of 0.01 per normal step, 0.0005 per fine step and 300 points of travel for the whole
 * range.
 */
#include "gui/controls/knob_base.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace QuorvaneGUI {
namespace {

// A knob that counts redraws and records what it hears about itself.
class TestKnob : public KnobBase {
 public:
  void Redraw() override { ++redraws; }
  // TestKnob is never added as a listener, yet it is called: the knob reports to itself as well as
  // to the registered listeners.
  void KnobValueChanged(KnobBase* knob, double value) override {
    EXPECT_EQ(knob, this);
    values.push_back(value);
  }
  // One letter per callback keeps both the order and the number of drag notifications, so "SE"
  // means one start followed by one end.
  void KnobDragStarted(KnobBase*) override { events += "S"; }
  void KnobDragEnded(KnobBase*) override { events += "E"; }

  int redraws = 0;
  std::vector<double> values;
  std::string events;
};

class CountingListener : public KnobListener {
 public:
  void KnobValueChanged(KnobBase*, double) override { ++changes; }
  int changes = 0;
};

TEST(KnobBase, FreshKnobRangeAndSilentSetValue) {
  TestKnob knob;
  EXPECT_DOUBLE_EQ(knob.GetValue(), 0.0);
  knob.SetRange(0.0, 10.0);
  EXPECT_DOUBLE_EQ(knob.GetPosition(), 0.0);
  EXPECT_DOUBLE_EQ(knob.GetValue(), 0.0);
  knob.SetValue(5.0, false);
  EXPECT_DOUBLE_EQ(knob.GetPosition(), 0.5);
  EXPECT_TRUE(knob.values.empty());
  // SetRange and SetValue together cost one redraw. Passing false holds back the callback, not the
  // drawing.
  EXPECT_EQ(knob.redraws, 1);
  knob.SetValue(7.5, true);
  ASSERT_EQ(knob.values.size(), 1u);
  EXPECT_DOUBLE_EQ(knob.values[0], 7.5);
}

TEST(KnobBase, ReversedRangeIsInverted) {
  TestKnob knob;
  knob.SetRange(10.0, 0.0);
  EXPECT_TRUE(knob.IsInverted());
  EXPECT_DOUBLE_EQ(knob.GetMinimum(), 0.0);
  EXPECT_DOUBLE_EQ(knob.GetMaximum(), 10.0);
  // The position is still 0, which in an inverted range stands for the upper end. The value is 10
  // - 10 * position, so 2.5 below lies at 0.75. GetMinimum and GetMaximum stay in numeric order
  // regardless.
  EXPECT_DOUBLE_EQ(knob.GetValue(), 10.0);
  knob.SetNormalizedValue(1.0, false);
  EXPECT_DOUBLE_EQ(knob.GetValue(), 0.0);
  knob.SetValue(2.5, false);
  EXPECT_DOUBLE_EQ(knob.GetPosition(), 0.75);
}

TEST(KnobBase, AudioTaper) {
  struct Case {
    double a, b, position, value;
  };
  // The taper squares the travel: position 0.5 of 0..10 gives 10 * 0.25 = 2.5. In -5..5 it starts
  // at the centre and runs both ways, so 0.75 is half of the upper side and gives 5 * 0.25 = 1.25,
  // mirrored at 0.25. The reversed range also gives 2.5 in the middle, not 7.5, because the curve
  // starts at the end whose value is 0.
  const Case cases[] = {
      {0.0, 10.0, 0.5, 2.5},   {0.0, 10.0, 1.0, 10.0},   {-5.0, 5.0, 0.5, 0.0},
      {-5.0, 5.0, 0.75, 1.25}, {-5.0, 5.0, 0.25, -1.25}, {10.0, 0.0, 0.5, 2.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.a << ".." << c.b << " @" << c.position);
    TestKnob knob;
    knob.SetRange(c.a, c.b);
    knob.SetAudioTaper(true);
    knob.SetNormalizedValue(c.position, false);
    EXPECT_DOUBLE_EQ(knob.GetValue(), c.value);
    // The way back from value to position is checked on a second knob, so the position left by the
    // first cannot hide an error.
    TestKnob other;
    other.SetRange(c.a, c.b);
    other.SetAudioTaper(true);
    other.SetValue(c.value, false);
    EXPECT_NEAR(other.GetPosition(), c.position, 1e-12);
  }
}

TEST(KnobBase, AudioTaperValueBelowRangeGivesPositionZero) {
  TestKnob knob;
  knob.SetRange(0.0, 10.0);
  knob.SetAudioTaper(true);
  knob.SetValue(5.0, false);
  // Undoing the taper takes a square root, and a value below the minimum would put a negative
  // number under it. The position has to end at 0 instead of at not-a-number.
  knob.SetValue(-1.0, false);
  EXPECT_DOUBLE_EQ(knob.GetPosition(), 0.0);
}

TEST(KnobBase, SwitchingTaperKeepsValueSilently) {
  TestKnob knob;
  knob.SetRange(0.0, 10.0);
  knob.SetValue(2.5, false);
  const int redraws = knob.redraws;
  knob.SetAudioTaper(true);
  // The value 2.5 was at position 0.25 on the linear scale and is at 0.5 on the tapered one, since
  // 10 * 0.5 * 0.5 = 2.5. The position moves so that the value can stay.
  EXPECT_DOUBLE_EQ(knob.GetPosition(), 0.5);
  EXPECT_DOUBLE_EQ(knob.GetValue(), 2.5);
  EXPECT_EQ(knob.redraws, redraws);
  EXPECT_TRUE(knob.values.empty());
}

TEST(KnobBase, UnchangedValueOrPositionDoesNothing) {
  TestKnob knob;
  knob.SetRange(0.0, 10.0);
  knob.SetValue(4.0, true);
  ASSERT_EQ(knob.redraws, 1);
  // Both calls ask for a notification, but a value or position equal to the present one causes
  // neither a callback nor a redraw.
  knob.SetValue(4.0, true);
  knob.SetNormalizedValue(knob.GetPosition(), true);
  EXPECT_EQ(knob.redraws, 1);
  EXPECT_EQ(knob.values.size(), 1u);
}

TEST(KnobBase, EqualRangeEndsNeverDivideByZero) {
  TestKnob knob;
  knob.SetRange(3.0, 3.0);
  knob.SetNormalizedValue(0.6, false);
  EXPECT_DOUBLE_EQ(knob.GetValue(), 3.0);
  knob.SetValue(7.0, false);  // no position gives 7: position 0, the minimum
  EXPECT_DOUBLE_EQ(knob.GetPosition(), 0.0);
  EXPECT_DOUBLE_EQ(knob.GetValue(), 3.0);
  // With equal ends the position can still move while the value stays 3.
  knob.SetNormalizedValue(0.4, false);
  knob.SetValue(3.0, true);  // already the only value: nothing changes
  EXPECT_DOUBLE_EQ(knob.GetPosition(), 0.4);
  EXPECT_TRUE(knob.values.empty());

  TestKnob zero;
  zero.SetRange(0.0, 0.0);
  zero.SetAudioTaper(true);
  EXPECT_DOUBLE_EQ(zero.GetPosition(), 0.0);
  EXPECT_DOUBLE_EQ(zero.GetValue(), 0.0);
  // A value step becomes a position step by division by the width of the range, which is 0 here.
  zero.SetValueIncrement(0.1, 0.0);  // invalid steps, replaced by the defaults
  EXPECT_DOUBLE_EQ(zero.GetIncrement(), 0.01);
  EXPECT_DOUBLE_EQ(zero.GetFineIncrement(), 0.0005);
}

TEST(KnobBase, NotANumberValueLeavesAFinitePosition) {
  TestKnob knob;
  knob.SetRange(0.0, 10.0);
  knob.SetValue(5.0, false);
  // Comparisons with not-a-number are false, so a plain check against the two ends would let it
  // through into the position.
  knob.SetValue(std::nan(""), false);
  EXPECT_DOUBLE_EQ(knob.GetPosition(), 0.0);
}

TEST(KnobBase, DragStepsAndLength) {
  TestKnob knob;
  // 300 points for the whole range at 0.01 per step make 3 points per step, so the moves to -1 and
  // -2 only gather travel and the one to -3 takes the first step.
  knob.SetKnobDragLength(300);
  knob.DragStart(0, 0);
  knob.DragMove(0, -1, 0);
  knob.DragMove(0, -2, 0);
  EXPECT_DOUBLE_EQ(knob.GetPosition(), 0.0);
  knob.DragMove(0, -3, 0);
  EXPECT_NEAR(knob.GetPosition(), 0.01, 1e-12);
  // One move can hold many steps: the 297 points since the last one are 99 steps of 0.01, from
  // 0.01 to 1.
  knob.DragMove(0, -300, 0);
  EXPECT_DOUBLE_EQ(knob.GetPosition(), 1.0);
  knob.DragEnd();
  EXPECT_EQ(knob.events, "SE");

  TestKnob sweep;
  sweep.DragStart(0, 0);
  // The same distance point by point must arrive at the same end. The tolerance allows for the
  // rounding of a hundred additions.
  for (int y = -1; y >= -300; --y) sweep.DragMove(0, y, 0);
  EXPECT_NEAR(sweep.GetPosition(), 1.0, 1e-9);

  TestKnob fine;
  fine.DragStart(0, 0);
  // Fine mode needs the same 3 points per step but moves only 0.0005; the 6 points from -3 to -9
  // add two steps and give 0.0015.
  fine.DragMove(0, -2, 1);
  EXPECT_DOUBLE_EQ(fine.GetPosition(), 0.0);
  fine.DragMove(0, -3, 1);
  EXPECT_NEAR(fine.GetPosition(), 0.0005, 1e-12);
  fine.DragMove(0, -9, 1);
  EXPECT_NEAR(fine.GetPosition(), 0.0015, 1e-12);
}

TEST(KnobBase, StepsBeyondAnEndAreLost) {
  TestKnob knob;
  knob.DragStart(0, 0);
  knob.DragMove(0, 30, 0);  // ten steps down at position 0
  EXPECT_DOUBLE_EQ(knob.GetPosition(), 0.0);
  // Three points back up raise the knob at once although the pointer is still 27 points below its
  // start. Travel past an end is dropped and need not be undone first.
  knob.DragMove(0, 27, 0);
  EXPECT_NEAR(knob.GetPosition(), 0.01, 1e-12);
}

TEST(KnobBase, DominantAxisDecides) {
  struct Case {
    double dx, dy, delta;
  };
  // Steps of 1 point, so a movement of n points moves the position by n steps.
  const Case cases[] = {{4, 1, 0.04}, {1, 4, -0.04}, {3, -3, 0.03}, {-5, 2, -0.05}, {0, 0, 0.0}};
  // Right and up raise the position, left and down lower it, and the longer axis alone counts:
  // (-5, 2) gives -0.05, not a mix of both. In the tie (3, -3) both axes agree on +0.03, so the
  // case holds whichever is taken.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.dx << "," << c.dy);
    TestKnob knob;
    knob.SetKnobDragLength(100);
    knob.SetNormalizedValue(0.5, false);
    knob.DragStart(10, 10);
    knob.DragMove(10 + c.dx, 10 + c.dy, 0);
    EXPECT_NEAR(knob.GetPosition() - 0.5, c.delta, 1e-12);
  }
}

TEST(KnobBase, SwitchingModeDiscardsAccumulatedTravel) {
  TestKnob knob;
  knob.DragStart(0, 0);
  knob.DragMove(0, -2, 0);  // 2 of 3 points in normal mode
  // If the 2 points from normal mode were kept, there would be 4 here, enough for a fine step of
  // 0.0005.
  knob.DragMove(0, -4, 1);  // fine mode starts from 0: 2 points
  EXPECT_DOUBLE_EQ(knob.GetPosition(), 0.0);
  knob.DragMove(0, -5, 0);  // back to normal, 1 point
  EXPECT_DOUBLE_EQ(knob.GetPosition(), 0.0);
  // The 1 point gathered by the move before and 2 more complete a step of 3; the earlier travel in
  // either mode does not count.
  knob.DragMove(0, -7, 0);
  EXPECT_NEAR(knob.GetPosition(), 0.01, 1e-12);
}

// The start is reported by the first DragMove, not by DragStart, and the end only if a start was
// reported, so listeners get the two in pairs.
TEST(KnobBase, PressWithoutMovementSendsNoDragNotifications) {
  TestKnob knob;
  knob.DragStart(5, 5);
  knob.DragEnd();
  EXPECT_EQ(knob.events, "");
  knob.DragStart(5, 5);
  knob.DragMove(5, 5, 0);  // the first move starts the drag even without travel
  knob.DragEnd();
  EXPECT_EQ(knob.events, "SE");
}

TEST(KnobBase, KnobIncrementValidation) {
  struct Case {
    double normal, fine, increment, fineIncrement;
    const char* message;
  };
  // A normal step must lie above 0 and below 1, or 0.01 takes its place. A fine step of 0 silently
  // becomes a twentieth of the normal one, so 0.1 gives 0.005; one that is too large is replaced
  // the same way, with a message. The fine value 1.5 is reported as invalid rather than as larger
  // than normal. In the case with 1.0 only the normal step is replaced and the valid 0.001 is
  // kept.
  const Case cases[] = {
      {0.0, 0.0, 0.01, 0.0005, "KnobBase::SetKnobIncrement called with invalid value: 0.000000\n"},
      {0.1, 0.2, 0.1, 0.005,
       "KnobBase::SetKnobIncrement called with fine-tune larger than normal: 0.200000 vs "
       "0.100000\n"},
      {0.1, 0.0, 0.1, 0.005, ""},
      {0.1, 1.5, 0.1, 0.005,
       "KnobBase::SetKnobIncrement called with invalid fine-tune value: 1.500000\n"},
      {1.0, 0.001, 0.01, 0.001, "KnobBase::SetKnobIncrement called with invalid value: 1.000000\n"},
      {0.02, 0.001, 0.02, 0.001, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.normal << "," << c.fine);
    TestKnob knob;
    testing::internal::CaptureStderr();
    knob.SetKnobIncrement(c.normal, c.fine);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
    EXPECT_DOUBLE_EQ(knob.GetIncrement(), c.increment);
    EXPECT_DOUBLE_EQ(knob.GetFineIncrement(), c.fineIncrement);
  }
}

TEST(KnobBase, DragLengthSurvivesIncrementChanges) {
  TestKnob knob;
  knob.SetKnobIncrement(0.02, 0.0);
  // The step length follows the increment so that the whole range keeps its 300 points: 300 * 0.02
  // = 6.
  EXPECT_DOUBLE_EQ(knob.GetStepLength(), 6.0);
  knob.SetKnobDragLength(200);
  knob.SetKnobIncrement(0.05, 0.0);
  // Step length divided by increment is the travel for the whole range, so the chosen 200 points
  // must outlast the new increment.
  EXPECT_DOUBLE_EQ(knob.GetStepLength() / knob.GetIncrement(), 200.0);

  TestKnob value;
  value.SetRange(0.0, 10.0);
  value.SetValueIncrement(0.5, 0.1);
  // Value steps are scaled by the range: 0.5 / 10 = 0.05 and 0.1 / 10 = 0.01. The step length is
  // then 300 * 0.05 = 15 points.
  EXPECT_DOUBLE_EQ(value.GetIncrement(), 0.05);
  EXPECT_DOUBLE_EQ(value.GetFineIncrement(), 0.01);
  EXPECT_DOUBLE_EQ(value.GetStepLength(), 15.0);
}

TEST(KnobBase, InvalidDragLength) {
  TestKnob knob;
  knob.SetKnobIncrement(0.02, 0.0);
  testing::internal::CaptureStderr();
  knob.SetKnobDragLength(0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "KnobBase::SetKnobDragLength: invalid length (0 points)\n");
  // The rejected length leaves the earlier one in force, so a step is still 300 * 0.02 = 6 points.
  EXPECT_DOUBLE_EQ(knob.GetStepLength(), 6.0);
}

TEST(KnobBase, ResetToDefault) {
  TestKnob knob;
  knob.SetRange(0.0, 10.0);
  knob.SetValue(3.0, false);
  // Without a default value the reset leaves the knob where it is.
  knob.ResetToDefault();
  EXPECT_DOUBLE_EQ(knob.GetValue(), 3.0);
  knob.SetDefaultValue(6.0);
  knob.ResetToDefault();
  EXPECT_DOUBLE_EQ(knob.GetValue(), 6.0);
  // The single callback comes from the second reset: a reset that moves the knob notifies, while
  // the silent SetValue and the reset without a default do not.
  EXPECT_EQ(knob.values.size(), 1u);
}

TEST(KnobBase, ListenersOnBothSidesOfDestruction) {
  // Declared outside the knob's scope, so the knob is destroyed first and has to take itself out
  // of this listener; otherwise the listener's own destructor would reach for a knob that is gone.
  // shortLived below tests the opposite order.
  CountingListener outlived;
  {
    TestKnob knob;
    knob.AddListener(&outlived);
    {
      CountingListener shortLived;
      knob.AddListener(&shortLived);
      knob.SetNormalizedValue(0.3, true);
      EXPECT_EQ(shortLived.changes, 1);
    }
    knob.SetNormalizedValue(0.4, true);  // shortLived is gone: no dangling call
    EXPECT_EQ(outlived.changes, 2);
    EXPECT_EQ(knob.values.size(), 2u);
  }
  // The knob unregistered itself from outlived; its destructor runs clean.
}

}  // namespace
}  // namespace QuorvaneGUI
