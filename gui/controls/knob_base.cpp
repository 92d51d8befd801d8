/*
 * Holds a knob's setting as a position from 0 to 1 and works out the value from it on demand,
 * through the range, its direction and the taper. SetValue and drag steps both end in
 * SetNormalizedValue, which stores the position, redraws and then tells the listeners. A drag runs
 * DragStart, DragMove, DragEnd. Knobs and listeners point at each other, and whichever ends first
 * unlinks itself from the other side.
 */
#include "gui/controls/knob_base.h"

#include <cmath>
#include <cstdio>
#include <vector>

namespace QuorvaneGUI {

namespace {

// [0, 1]; a value that is not a number goes to 0, so the position stays finite.
double ClampUnit(double p) {
  if (!(p > 0.0)) return 0.0;
  return p < 1.0 ? p : 1.0;
}

}  // namespace

KnobListener::~KnobListener() {
  // Keeps RemoveListener from erasing from the set this loop is walking.
  dying = true;
  for (KnobBase* knob : knobs) knob->RemoveListener(this);
  knobs.clear();
}

void KnobListener::KnobValueChanged(KnobBase*, double) {}
void KnobListener::KnobDragStarted(KnobBase*) {}
void KnobListener::KnobDragEnded(KnobBase*) {}

KnobBase::KnobBase() {
  // The knob is its own first listener, so a subclass gets the notices by overriding the
  // callbacks.
  AddListener(this);
}

KnobBase::~KnobBase() {
  while (!listeners.empty()) RemoveListener(*listeners.begin());
}

void KnobBase::AddListener(KnobListener* listener) {
  listeners.insert(listener);
  listener->knobs.insert(this);
}

void KnobBase::RemoveListener(KnobListener* listener) {
  listeners.erase(listener);
  if (!listener->dying) listener->knobs.erase(this);
}

// Keeps the position, so the value moves with the range. Reversed ends are stored in order plus a
// flag: after SetRange(10, 0), position 0 gives 10.
void KnobBase::SetRange(double a, double b) {
  inverted = a > b;
  minimum = inverted ? b : a;
  maximum = inverted ? a : b;
}

void KnobBase::SetDefaultValue(double value) {
  defaultValue = value;
  hasDefault = true;
}

void KnobBase::ResetToDefault() {
  if (hasDefault) SetValue(defaultValue, true);
}

void KnobBase::SetAudioTaper(bool on) {
  const double value = GetValue();
  audioTaper = on;
  // The same value sits at another position on the new curve; listeners are not told.
  position = PositionForValue(value);
}

double KnobBase::GetValue() const {
  const double p = inverted ? 1.0 - position : position;
  double f = p;
  if (audioTaper) {
    // One-sided ranges square the position: on 0 to 10, 0.5 gives 2.5. Ranges symmetric about zero
    // curve away from the centre both ways: on -1 to 1, 0.75 gives 0.25.
    if (minimum != -maximum) {
      f = p * p;
    } else if (p >= 0.5) {
      f = 0.5 + 0.5 * (2.0 * p - 1.0) * (2.0 * p - 1.0);
    } else {
      f = 0.5 - 0.5 * (1.0 - 2.0 * p) * (1.0 - 2.0 * p);
    }
  }
  const double value = minimum + (maximum - minimum) * f;
  if (value < minimum) return minimum;
  return value > maximum ? maximum : value;
}

// Inverse of GetValue; both curves must change together. Values outside the range end at the
// nearest end.
double KnobBase::PositionForValue(double value) const {
  // A range whose ends are equal has only one value: position 0.
  if (maximum == minimum) return 0.0;
  double n = (value - minimum) / (maximum - minimum);
  if (audioTaper) {
    if (minimum != -maximum) {
      n = n < 0.0 ? 0.0 : std::sqrt(n);
    } else if (n >= 0.5) {
      n = 0.5 + 0.5 * std::sqrt(2.0 * n - 1.0);
    } else {
      n = 0.5 - 0.5 * std::sqrt(1.0 - 2.0 * n);
    }
  }
  n = ClampUnit(n);
  return inverted ? 1.0 - n : n;
}

void KnobBase::SetValue(double value, bool notify) {
  if (value == GetValue()) return;
  SetNormalizedValue(PositionForValue(value), notify);
}

void KnobBase::SetNormalizedValue(double p, bool notify) {
  if (p == position) return;
  position = p;
  Redraw();
  if (!notify) return;
  const double value = GetValue();
  for (KnobListener* listener : listeners) listener->KnobValueChanged(this, value);
}

void KnobBase::SetKnobIncrement(double normal, double fine) {
  if (!(normal > 0.0 && normal < 1.0)) {
    std::fprintf(stderr, "KnobBase::SetKnobIncrement called with invalid value: %f\n", normal);
    normal = 0.01;
  }
  if (fine == 0.0) {
    fine = 0.05 * normal;
  } else if (!(fine > 0.0 && fine < 1.0)) {
    std::fprintf(stderr, "KnobBase::SetKnobIncrement called with invalid fine-tune value: %f\n",
                 fine);
    fine = 0.05 * normal;
  } else if (fine > normal) {
    std::fprintf(stderr,
                 "KnobBase::SetKnobIncrement called with fine-tune larger than normal: %f vs %f\n",
                 fine, normal);
    fine = 0.05 * normal;
  }
  // Rescales so that a full sweep keeps its drag length: a step of 3 points at 0.01 becomes 6 at
  // 0.02, 300 points either way.
  stepLength = stepLength * normal / increment;
  increment = normal;
  fineIncrement = fine;
}

// Uses the current range, so set that first: 0.5 on 0 to 10 becomes 0.05.
void KnobBase::SetValueIncrement(double normal, double fine) {
  const double span = maximum - minimum;
  SetKnobIncrement(normal / span, fine / span);
}

void KnobBase::SetKnobDragLength(int points) {
  if (points < 1) {
    std::fprintf(stderr, "KnobBase::SetKnobDragLength: invalid length (%d points)\n", points);
    points = 300;
  }
  stepLength = points * increment;
}

void KnobBase::DragStart(int x, int y) {
  dragging = false;
  dragMode = 0;
  dragRemainder = 0.0;
  lastDragX = x;
  lastDragY = y;
}

void KnobBase::DragMove(double x, double y, uint8_t mode) {
  // The start notice waits for the first move, so a plain click sends neither start nor end.
  if (!dragging) {
    dragging = true;
    for (KnobListener* listener : listeners) listener->KnobDragStarted(this);
  }
  const double dx = x - lastDragX;
  const double dy = y - lastDragY;
  lastDragX = x;
  lastDragY = y;
  if (dx == 0.0 && dy == 0.0) return;
  // Right or up increases; the dominant axis decides, vertical wins ties.
  const double d = std::fabs(dy) < std::fabs(dx) ? dx : -dy;
  if (mode != dragMode) {
    dragRemainder = 0.0;
    dragMode = mode;
  }
  dragRemainder += d;
  const double a = std::fabs(dragRemainder);
  if (a < stepLength) return;
  const double s = dragRemainder > 0.0 ? 1.0 : -1.0;
  const double k = std::floor(a / stepLength);
  // Carries over the points short of a whole step: with a step of 3, a pull of 7 turns two
  // increments and leaves 1.
  dragRemainder = s * (a - k * stepLength);
  const double step = mode == 1 ? fineIncrement : increment;
  SetNormalizedValue(ClampUnit(position + s * k * step), true);
}

void KnobBase::DragEnd() {
  if (!dragging) return;
  for (KnobListener* listener : listeners) listener->KnobDragEnded(this);
}

}  // namespace QuorvaneGUI
