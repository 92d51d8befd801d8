#pragma once
// The value model of rotary controls: a normalized position between 0 and 1
// mapped onto a value range, optionally through a square-law (audio) taper,
// with a default value, drag steps and a drag length. The model knows nothing
// about painting or about the module value it controls; a concrete knob
// supplies Redraw and hears its own changes through the listener operations.
// GUI message thread only.

#include <cstdint>
#include <unordered_set>

namespace QuorvaneGUI {

class KnobBase;

// Observer of knobs. Knob and listener refer to each other through two sets;
// whichever is destroyed first unregisters itself from the other.
class KnobListener {
 public:
  KnobListener() = default;
  KnobListener(const KnobListener&) = delete;
  KnobListener& operator=(const KnobListener&) = delete;
  virtual ~KnobListener();

  virtual void KnobValueChanged(KnobBase* knob, double value);
  virtual void KnobDragStarted(KnobBase* knob);
  virtual void KnobDragEnded(KnobBase* knob);

 private:
  friend class KnobBase;

  std::unordered_set<KnobBase*> knobs;
  bool dying = false;
};

class KnobBase : public KnobListener {
 public:
  // Registers the knob as its own first listener.
  KnobBase();
  ~KnobBase() override;

  // Called after every change of the position.
  virtual void Redraw() = 0;

  void AddListener(KnobListener* listener);
  void RemoveListener(KnobListener* listener);

  // a > b makes the knob inverted (position 0 is the larger end). The
  // position is kept, so the value changes; the caller re-applies its value.
  void SetRange(double a, double b);
  void SetDefaultValue(double value);
  // SetValue(default, notify) when a default was set.
  void ResetToDefault();
  // Keeps the value; moves the position to where the new curve gives it.
  // Neither redraws nor notifies.
  void SetAudioTaper(bool on);

  // Drag steps of the position (both in (0, 1), fine <= normal; fine 0 means
  // 5 % of normal). Invalid steps are reported and replaced. The drag length
  // in points is kept.
  void SetKnobIncrement(double normal, double fine);
  // Drag steps given as steps of the value; set the range first.
  void SetValueIncrement(double normal, double fine);
  // Pointer travel in points that sweeps the whole range in normal mode.
  void SetKnobDragLength(int points);

  double GetValue() const;
  void SetValue(double value, bool notify);
  // p in [0, 1]; the caller clamps.
  void SetNormalizedValue(double p, bool notify);

  // Mouse-drag protocol, pointer positions in the knob's own coordinates;
  // mode 0 normal, 1 fine.
  void DragStart(int x, int y);
  void DragMove(double x, double y, uint8_t mode);
  void DragEnd();

  double GetPosition() const { return position; }
  bool IsInverted() const { return inverted; }
  bool HasAudioTaper() const { return audioTaper; }
  double GetMinimum() const { return minimum; }
  double GetMaximum() const { return maximum; }
  double GetIncrement() const { return increment; }
  double GetFineIncrement() const { return fineIncrement; }
  double GetStepLength() const { return stepLength; }
  bool HasDefault() const { return hasDefault; }
  double GetDefaultValue() const { return defaultValue; }

 private:
  // The position that gives value under the current range and curve.
  double PositionForValue(double value) const;

  double position = 0.0;
  double stepLength = 3.0;
  double increment = 0.01;
  double fineIncrement = 0.0005;
  double minimum = 0.0;
  double maximum = 1.0;
  double defaultValue = 0.0;
  bool hasDefault = false;
  bool inverted = false;
  bool audioTaper = false;
  std::unordered_set<KnobListener*> listeners;
  bool dragging = false;
  double dragRemainder = 0.0;
  double lastDragX = 0.0;
  double lastDragY = 0.0;
  uint8_t dragMode = 0;
};

}  // namespace QuorvaneGUI
