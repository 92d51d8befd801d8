#pragma once
// Eight-step sequencers advanced by a clock: "GateSequencer8" (on/off steps
// with a long gate, a short gate, per-step clocks and a swap input that flips
// the playing step's programming) and "GateCVSequencer8" (gate and CV per
// step, a scaled and optionally quantised CV, and recording of a voltage
// into the current step). Both compute one value per block.

#include <array>
#include <cstdint>

#include "engine/module_wrapper.h"
#include "engine/nd4_module.h"

namespace QuorvaneModules {

inline constexpr int kSequencerSteps = 8;

// Number of steps (1 to 8) for a "Length" value of 0 to 10.
int SequenceStepCount(float lengthValue);

class GateSequencer8Imp : public nd4::Module<GateSequencer8Imp> {
 public:
  explicit GateSequencer8Imp(float sampleRate) : Module(sampleRate) {}

  void ProcessBlock(std::uint64_t n);
  void ProcessSecondBlock(std::uint64_t n) { ProcessBlock(n); }

  // The playing step counted from 0, or -1 for none.
  std::int32_t CurrentStep() const { return step_; }

  nd4::InputVar inClock{this, "inClock", 0.0f};
  nd4::InputVar inManualClock{this, "inManualClock", 0.0f};
  nd4::InputVar inReset{this, "inReset", 0.0f};
  nd4::InputVar inManualReset{this, "inManualReset", 0.0f};
  nd4::InputVar inSwapStep{this, "inSwapStep", 0.0f};
  nd4::InputVar inSequenceLength{this, "inSequenceLength", 10.0f};
  nd4::InputVar inLooping{this, "inLooping", 10.0f};  // not shown: always looping
  nd4::InputVarArray<kSequencerSteps> inStep{this, "inStep", 0.0f};
  nd4::OutputVar outLongGate{this, "outLongGate", 0.0f};
  nd4::OutputVar outShortGate{this, "outShortGate", 0.0f};
  nd4::OutputVar outEndOfSequence{this, "outEndOfSequence", 0.0f};  // never driven
  nd4::OutputVarArray<kSequencerSteps> outStepClock{this, "outStepClock", 0.0f};
  nd4::OutputLed outLongGateLed{this, "outLongGateLed"};
  nd4::OutputLed outShortGateLed{this, "outShortGateLed"};
  nd4::OutputLed outLoopingLed{this, "outLoopingLed"};
  nd4::OutputLed outEndOfSequenceLed{this, "outEndOfSequenceLed"};
  nd4::OutputLedArray<kSequencerSteps> outStepProgramLed{this, "outStepProgramLed"};
  nd4::OutputLedArray<kSequencerSteps> outStepRunLed{this, "outStepRunLed"};

 private:
  std::int32_t step_ = -1;
  bool gate_ = false;
  std::array<bool, kSequencerSteps> swapped_{};
};

class GateCVSequencer8Imp : public nd4::Module<GateCVSequencer8Imp> {
 public:
  explicit GateCVSequencer8Imp(float sampleRate) : Module(sampleRate) {}

  void ProcessBlock(std::uint64_t n);
  void ProcessSecondBlock(std::uint64_t n) { ProcessBlock(n); }

  std::int32_t CurrentStep() const { return step_; }

  nd4::InputVar inClock{this, "inClock", 0.0f};
  nd4::InputVar inManualClock{this, "inManualClock", 0.0f};
  nd4::InputVar inReset{this, "inReset", 0.0f};
  nd4::InputVar inManualReset{this, "inManualReset", 0.0f};
  nd4::InputVar inRecTrig{this, "inRecTrig", 0.0f};
  nd4::InputVar inRecCV{this, "inRecCV", 0.0f};
  nd4::InputVar inSequenceLength{this, "inSequenceLength", 10.0f};
  nd4::InputVar inLooping{this, "inLooping", 10.0f};  // not shown: always looping
  nd4::InputVar inCVRangeStart{this, "inCVRangeStart", -5.0f};
  nd4::InputVar inCVRangeWidth{this, "inCVRangeWidth", 10.0f};
  nd4::InputVar inPitch{this, "inPitch", 0.0f};
  nd4::InputVar inQuantize{this, "inQuantize", 0.0f};
  nd4::InputVarArray<kSequencerSteps> inStepCV{this, "inStepCV", 5.0f};
  nd4::InputVarArray<kSequencerSteps> inStepGate{this, "inStepGate", 0.0f};
  nd4::OutputVar outCV{this, "outCV", 0.0f};
  nd4::OutputVar outLongGate{this, "outLongGate", 0.0f};
  nd4::OutputVar outShortGate{this, "outShortGate", 0.0f};
  nd4::OutputVar outEndOfSequence{this, "outEndOfSequence", 0.0f};                // never driven
  nd4::OutputVarArray<kSequencerSteps> outStepClock{this, "outStepClock", 0.0f};  // not shown
  nd4::OutputLed outLongGateLed{this, "outLongGateLed"};
  nd4::OutputLed outShortGateLed{this, "outShortGateLed"};
  nd4::OutputLed outQuantizeLed{this, "outQuantizeLed"};
  nd4::OutputLed outLoopingLed{this, "outLoopingLed"};
  nd4::OutputLed outEndOfSequenceLed{this, "outEndOfSequenceLed"};
  nd4::OutputLedArray<kSequencerSteps> outStepProgramLed{this, "outStepProgramLed"};  // unused
  nd4::OutputLedArray<kSequencerSteps> outStepRecordedLed{this, "outStepRecordedLed"};
  nd4::OutputLedArray<kSequencerSteps> outStepGateLed{this, "outStepGateLed"};
  nd4::OutputLedArray<kSequencerSteps> outStepRunLed{this, "outStepRunLed"};

 private:
  std::int32_t step_ = -1;
  bool gate_ = false;
  float heldCV_ = 5.0f;
  std::array<bool, kSequencerSteps> recorded_{};
  std::array<float, kSequencerSteps> recordedValue_{};
};

class GateSequencer8 : public Quorvane::ModuleWrapper<GateSequencer8Imp> {
 public:
  explicit GateSequencer8(Quorvane::SynthState& synthState) : ModuleWrapper(synthState) {}
  void DeclareControls() override;
};

class GateCVSequencer8 : public Quorvane::ModuleWrapper<GateCVSequencer8Imp> {
 public:
  explicit GateCVSequencer8(Quorvane::SynthState& synthState) : ModuleWrapper(synthState) {}
  void DeclareControls() override;
};

// Registration of the types, each under the registry lock.
void RegisterGateSequencer8Type();
void RegisterGateCVSequencer8Type();

}  // namespace QuorvaneModules
