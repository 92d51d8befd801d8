/*
 * Folds each block's lowest and highest sample into a running range in whole millivolts. The range
 * lives in atomics that ProcessBlock alone writes, while Read copies them out for the panel.
 * RequestReset only raises a flag, which the next ProcessBlock consumes before it measures, so
 * hasValue_ stays with the audio thread.
 */
#include "modules/processors/level_meter.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/module_factory.h"
#include "modules/dsp/read_once.h"
#include "modules/dsp/voltages.h"

namespace QuorvaneModules {

LevelImp::LevelImp(float sampleRate) : Module(sampleRate) {
  inSignal.acceptsBlockConstant = true;
}

// The limit comes before the cast, so an infinite or huge voltage ends at 1000000 or -1000000
// instead of overflowing the integer. floor sends halves up on both sides of zero: 0.0625 V is
// 62.5 and gives 63, -0.0625 V gives -62.
std::int32_t LevelImp::ToMillivolts(float volts) {
  const float scaled = volts * 1000.0f;
  const double limited =
      std::clamp(static_cast<double>(scaled) + 0.5, static_cast<double>(-kLimitMillivolts),
                 static_cast<double>(kLimitMillivolts));
  return static_cast<std::int32_t>(std::floor(limited));
}

void LevelImp::ProcessBlock(std::uint64_t n) {
  const float mode = inMode.Read();
  const bool modeChanged = ChangedSinceLastBlock(inMode);
  inMode.Commit(mode);
  const bool unipolar = IsGateHigh(mode);

  outBipolarLed.Update(unipolar ? 0.0f : 10.0f);
  outUnipolarLed.Update(GateVolts(unipolar));
  if (modeChanged) unipolar_.store(unipolar, std::memory_order_relaxed);

  // Reads and clears the request in one step, so one raised just afterwards waits for the next
  // block.
  if (resetRequest_.exchange(false, std::memory_order_relaxed)) hasValue_ = false;

  const float* samples = inSignal.Samples();
  const std::uint64_t count = inSignal.IsUnconnected() || inSignal.carriesBlockConstant ? 1 : n;
  std::int32_t low = minimum_.load(std::memory_order_relaxed);
  std::int32_t high = maximum_.load(std::memory_order_relaxed);
  // ToMillivolts never decreases as volts grow, so the block's lowest and
  // highest readings are those of its lowest and highest sample: two
  // conversions per block instead of one per sample.
  float lowest = std::numeric_limits<float>::infinity();
  float highest = -std::numeric_limits<float>::infinity();
  // Stays false when all samples are NaN; without it the starting infinities would be published as
  // a minimum of 1000000 and a maximum of -1000000.
  bool measured = false;
  for (std::uint64_t i = 0; i < count; ++i) {
    const float x = samples[i];
    if (std::isnan(x)) continue;  // no value to show
    lowest = x < lowest ? x : lowest;
    highest = x > highest ? x : highest;
    measured = true;
  }
  if (measured) {
    const std::int32_t lowBlock = ToMillivolts(lowest);
    const std::int32_t highBlock = ToMillivolts(highest);
    // After a reset the block replaces the range instead of widening it: -5000..5000 followed by a
    // block of -1000..2000 becomes -1000..2000.
    if (!hasValue_) {
      low = lowBlock;
      high = highBlock;
      hasValue_ = true;
    } else {
      low = std::min(low, lowBlock);
      high = std::max(high, highBlock);
    }
    minimum_.store(low, std::memory_order_relaxed);
    maximum_.store(high, std::memory_order_relaxed);
  }
}

LevelReading LevelImp::Read() const {
  return {minimum_.load(std::memory_order_relaxed), maximum_.load(std::memory_order_relaxed),
          unipolar_.load(std::memory_order_relaxed)};
}

void Level::DeclareControls() {
  DeclareAudioInput("In", imp_.inSignal);
  DeclareCVOutput("Level", imp_.outLevel);
  DeclareCVInputOnOffSwitch("Mode", imp_.inMode);
  DeclareLedOutput("Bipolar", imp_.outBipolarLed);
  DeclareLedOutput("Unipolar", imp_.outUnipolarLed);
}

void RegisterLevelType() {
  Quorvane::ModuleFactory::RegisterModuleType<Level>("Level", "Level", "Level", "Quorvane",
                                                     {"Visualisers"}, 1);
}

}  // namespace QuorvaneModules
