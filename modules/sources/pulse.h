#pragma once
// Triggered impulse generator for clicks and pings: each trigger starts a
// rectangular pulse of set length and height, sent out raw and through a
// two-pole state-variable filter (Q 0.7071) whose low-pass, band-pass and
// high-pass outputs are amplified by a filter gain and softly limited toward
// plus or minus 40 V.

#include <cstdint>

#include "engine/module_wrapper.h"
#include "engine/nd4_module.h"

namespace QuorvaneModules {

class PulseImp : public nd4::Module<PulseImp> {
 public:
  // The trigger LED holds longer than the usual LEDs.
  static constexpr float kTrigLedDecay = 0.9989985f;

  explicit PulseImp(float sampleRate);

  void ProcessBlock(std::uint64_t n);
  // Asks the next block to clear the filter and cut a running pulse.
  void ProcessSecondBlock(std::uint64_t /*n*/) { restartRequest = true; }

  // Soft limit at plus or minus 20: beyond, y becomes +-40 - 400 / y.
  static float Limit(float y);

  nd4::InputVar inPulseLength{this, "inPulseLength", 7.6865005f};  // 2^V microseconds
  nd4::InputVar inAmplitude{this, "inAmplitude", 10.0f};
  nd4::InputVar inDynamics{this, "inDynamics", 0.0f};
  nd4::InputVar inCutoff{this, "inCutoff", 1.9344244f};  // 1000 Hz
  nd4::InputVar inFilterGain{this, "inFilterGain", 0.0f};
  nd4::InputVar inX100{this, "inX100", 0.0f};
  nd4::InputVar inTrig{this, "inTrig", 0.0f};
  nd4::InputVar inManualTrig{this, "inManualTrig", 0.0f};
  nd4::OutputLed outTrigLed{this, "outTrigLed"};
  nd4::OutputLed outClipLed{this, "outClipLed"};
  nd4::OutputLed outX100Led{this, "outX100Led"};
  nd4::OutputBuffer outHP{this, "outHP", 0.0f};
  nd4::OutputBuffer outBP{this, "outBP", 0.0f};
  nd4::OutputBuffer outLP{this, "outLP", 0.0f};
  nd4::OutputBuffer outPulse{this, "outPulse", 0.0f};

  std::uint64_t remaining = 0;  // samples left in the current pulse
  float pulseHeight = 0.0f;     // latched at each trigger
  float g = 0.0f;
  float r = 1.4142135f;
  float gPlusR = 0.0f;
  float h = 0.0f;
  float s1 = 0.0f;
  float s2 = 0.0f;
  bool restartRequest = false;

 private:
  void SetCutoff(float cutoff);
};

class Pulse : public Quorvane::ModuleWrapper<PulseImp> {
 public:
  explicit Pulse(Quorvane::SynthState& synthState) : ModuleWrapper(synthState) {}
  void DeclareControls() override;
};

void RegisterPulseType();

}  // namespace QuorvaneModules
