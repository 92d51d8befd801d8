#pragma once
// Level: measures the signal at its input and publishes the lowest and highest
// value seen since its panel last looked, in thousandths of a volt, plus the
// display mode chosen by its "Mode" switch (bipolar below 2 V, unipolar at 2 V
// and above).
//
// The panel reads the published range on the GUI thread and then asks for a
// new range; the DSP takes the request at the start of its next block. The
// shared fields are relaxed atomics, so neither side ever waits.

#include <atomic>
#include <cstdint>

#include "engine/module_wrapper.h"
#include "engine/nd4_module.h"

namespace QuorvaneModules {

// What the panel shows on one refresh.
struct LevelReading {
  std::int32_t minimum = 0;  // millivolts
  std::int32_t maximum = 0;  // millivolts
  bool unipolar = false;

  bool operator==(const LevelReading&) const = default;
};

class LevelImp : public nd4::Module<LevelImp> {
 public:
  // Measured values are limited to plus or minus 1000 V.
  static constexpr std::int32_t kLimitMillivolts = 1000000;

  explicit LevelImp(float sampleRate);

  void ProcessBlock(std::uint64_t n);
  void ProcessSecondBlock(std::uint64_t n) { ProcessBlock(n); }

  // GUI thread: the range measured since the last reset request, and the mode.
  LevelReading Read() const;
  // GUI thread: the next block starts a new range. Until a value has been
  // measured, Read still returns the previous range.
  void RequestReset() { resetRequest_.store(true, std::memory_order_relaxed); }

  // A sample rounded to the nearest millivolt, halves upwards, limited to
  // plus or minus 1000 V. volts must be a number: the block process skips
  // samples that are not.
  static std::int32_t ToMillivolts(float volts);

  nd4::InputBuffer inSignal{this, "inSignal"};
  nd4::InputVar inMode{this, "inMode", 0.0f};
  nd4::OutputVar outLevel{this, "outLevel", 0.0f};
  nd4::OutputLed outBipolarLed{this, "outBipolarLed"};
  nd4::OutputLed outUnipolarLed{this, "outUnipolarLed"};

 private:
  std::atomic<std::int32_t> minimum_{0};
  std::atomic<std::int32_t> maximum_{0};
  bool hasValue_ = false;  // audio thread only
  std::atomic<bool> resetRequest_{false};
  std::atomic<bool> unipolar_{false};
};

class Level : public Quorvane::ModuleWrapper<LevelImp> {
 public:
  explicit Level(Quorvane::SynthState& synthState) : ModuleWrapper(synthState) {}
  void DeclareControls() override;
};

void RegisterLevelType();

}  // namespace QuorvaneModules
