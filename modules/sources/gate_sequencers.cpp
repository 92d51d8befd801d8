/*
 * Steps through a row of gates, or of gates and voltages, on clock edges. Both ProcessBlock
 * methods read their inputs, apply a reset, then an advance, then the swap or record edge, and
 * finally write outputs and LEDs from the resulting state. This order makes a clock that arrives
 * together with a reset play step 0, and makes a swap or recording act on the step just reached.
 * Step -1 stands for no step playing, so step_ is checked before it is used as an index. Gates and
 * step voltages are sampled at the advance and held until the next one.
 */
#include "modules/sources/gate_sequencers.h"

#include <cmath>

#include "engine/module_factory.h"
#include "modules/dsp/read_once.h"
#include "modules/dsp/rising_edge.h"
#include "modules/dsp/voltages.h"

namespace QuorvaneModules {

namespace {

// 1/12 V, the counterpart of the factor 12 in the quantizer.
constexpr float kSemitone = 0.083333336f;

// Clock and reset as both sequencers read them.
struct ClockInputs {
  // True only in the block in which one of the two inputs rises.
  bool advance;
  // The level of either input, which shapes the short gate and the step clocks.
  bool high;
};

ClockInputs ReadClock(nd4::InputVar& clock, nd4::InputVar& manualClock) {
  // Both edges are taken before they are combined; calling RisingEdge inside the || would skip the
  // button whenever the jack rises. The lastValue reads below rely on these calls having stored
  // the current readings.
  const bool clockRose = RisingEdge(clock);
  const bool manualRose = RisingEdge(manualClock);
  return {clockRose || manualRose,
          IsGateHigh(clock.lastValue) || IsGateHigh(manualClock.lastValue)};
}

// The next step after an advance from step (-1: none) in a sequence of
// stepCount steps; -1 at the end when not looping.
std::int32_t NextStep(std::int32_t step, int stepCount, bool looping) {
  // From -1 this gives 0, the first step after a reset. A step beyond a shortened length also
  // wraps: step 6 with 3 steps goes to 0 when looping.
  ++step;
  if (step >= stepCount) return looping ? 0 : -1;
  return step;
}

template <class Outputs>
void WriteStepClocks(Outputs& outputs, std::int32_t step, bool clockHigh) {
  // With step -1 no k matches and all outputs go low.
  for (int k = 0; k < kSequencerSteps; ++k) {
    outputs[static_cast<std::size_t>(k)].value = GateVolts(clockHigh && k == step);
  }
}

}  // namespace

int SequenceStepCount(float lengthValue) {
  // Each 1.25 V adds a step: 0 V gives 1, 5 V gives 5.
  const double m = static_cast<double>(lengthValue) * 0.8;
  if (!(m >= 0.0)) return 1;  // also a value that is not a number
  // Tested before the cast, so a huge or infinite length never reaches the conversion to int.
  if (m > 7.0) return kSequencerSteps;
  return static_cast<int>(std::floor(m)) + 1;
}

void GateSequencer8Imp::ProcessBlock(std::uint64_t /*n*/) {
  // The manual reset is not examined in a block in which the jack rises.
  const bool reset = RisingEdge(inReset) || RisingEdge(inManualReset);
  const ClockInputs clock = ReadClock(inClock, inManualClock);
  const bool swapEdge = RisingEdge(inSwapStep);
  const bool looping = IsGateHigh(ReadOnce(inLooping));
  const int stepCount = SequenceStepCount(ReadOnce(inSequenceLength));

  // Runs before the advance: a clock in the same block takes the step from -1 to 0 instead of
  // being lost.
  if (firstBlock || reset) {
    firstBlock = false;
    gate_ = false;
    step_ = -1;
    swapped_.fill(false);
  }

  if (clock.advance) {
    step_ = NextStep(step_, stepCount, looping);
    if (step_ < 0) {
      gate_ = false;
    } else {
      const auto k = static_cast<std::size_t>(step_);
      // The != acts as an exclusive or: a swapped step plays the opposite of its switch. The
      // switch is sampled here only, so moving it during the step changes the LED at once but the
      // gate on the next pass.
      gate_ = IsGateHigh(inStep[k].Read()) != swapped_[k];
    }
  }

  // Works on the step after the advance, so an edge that comes with the clock flips the new step,
  // not the one just left.
  if (swapEdge && step_ >= 0) {
    const auto k = static_cast<std::size_t>(step_);
    swapped_[k] = !swapped_[k];
    // Flips the playing gate only in the block that reached the step; later,
    // the step plays flipped the next time round.
    if (clock.advance) gate_ = !gate_;
  }

  WriteStepClocks(outStepClock, step_, clock.high);
  outLongGate.value = GateVolts(gate_);
  // Follows the clock level within the step: two adjoining steps that are on give two pulses here,
  // but one unbroken long gate.
  outShortGate.value = GateVolts(gate_ && clock.high);

  for (std::size_t k = 0; k < kSequencerSteps; ++k) {
    const bool programmed = IsGateHigh(ReadOnce(inStep[k]));
    outStepRunLed[k].Update(GateVolts(static_cast<std::int32_t>(k) == step_));
    // Shows the pattern as it will play, swaps included.
    outStepProgramLed[k].Update(GateVolts(programmed != swapped_[k]));
  }
  outLongGateLed.Update(outLongGate.value);
  outShortGateLed.Update(outShortGate.value);
  outLoopingLed.Update(GateVolts(looping));
}

void GateCVSequencer8Imp::ProcessBlock(std::uint64_t /*n*/) {
  // Both resets are read into variables, so neither edge check is skipped when the other input
  // rises in the same block.
  const bool resetJack = RisingEdge(inReset);
  const bool resetButton = RisingEdge(inManualReset);
  const ClockInputs clock = ReadClock(inClock, inManualClock);
  const bool recordEdge = RisingEdge(inRecTrig);
  const float recordValue = ReadOnce(inRecCV);
  const bool looping = IsGateHigh(ReadOnce(inLooping));
  const float rangeStart = ReadOnce(inCVRangeStart);
  const float pitch = ReadOnce(inPitch);
  const float rangeWidth = ReadOnce(inCVRangeWidth);
  const bool quantize = IsGateHigh(ReadOnce(inQuantize));
  const int stepCount = SequenceStepCount(ReadOnce(inSequenceLength));
  // Read once for all steps, so that the gate and the step LEDs below use the same readings.
  std::array<bool, kSequencerSteps> stepGate{};
  for (std::size_t k = 0; k < kSequencerSteps; ++k)
    stepGate[k] = IsGateHigh(ReadOnce(inStepGate[k]));

  const bool first = firstBlock;
  firstBlock = false;
  // Until the first advance the CV output is thus half the range width plus pitch and range start.
  if (first) heldCV_ = 5.0f;
  // Recordings are forgotten with their flags; the held CV stays on a reset.
  if (first || resetJack || resetButton) {
    gate_ = false;
    step_ = -1;
    // Clearing the flags is enough: recordedValue_ is read only where its flag is set.
    recorded_.fill(false);
  }

  if (clock.advance) {
    step_ = NextStep(step_, stepCount, looping);
    if (step_ < 0) {
      gate_ = false;
      // At the end of the sequence the output falls to pitch plus range start.
      heldCV_ = 0.0f;
    } else {
      const auto k = static_cast<std::size_t>(step_);
      gate_ = stepGate[k];
      // The knob is sampled once per step, while range, pitch and quantizing below are applied
      // anew in each block.
      heldCV_ = recorded_[k] ? recordedValue_[k] : ReadOnce(inStepCV[k]);
    }
  }

  // Without a playing step there is nowhere to record, and the edge is dropped.
  if (recordEdge && step_ >= 0) {
    const auto k = static_cast<std::size_t>(step_);
    recorded_[k] = true;
    recordedValue_[k] = recordValue;
    // The recorded voltage sounds at once, also in the middle of a step.
    heldCV_ = recordValue;
  }

  WriteStepClocks(outStepClock, step_, clock.high);

  const bool playingRecorded = step_ >= 0 && recorded_[static_cast<std::size_t>(step_)];
  // A recorded voltage goes out as it came in, without range, pitch or quantizing.
  if (playingRecorded) {
    outCV.value = heldCV_;
  } else {
    // Held 5 V, width 2, pitch 1 and start 0.3 give 5 x 0.2 + 1.3 = 2.3 V. Quantized: 2.3 x 12 =
    // 27.6, rounded to 28 semitones, or 2.333 V.
    float v = heldCV_ * (rangeWidth * 0.1f) + (pitch + rangeStart);
    if (quantize) v = std::floor(v * 12.0f + 0.5f) * kSemitone;
    outCV.value = v;
  }
  outLongGate.value = GateVolts(gate_);
  outShortGate.value = GateVolts(gate_ && clock.high);

  for (std::size_t k = 0; k < kSequencerSteps; ++k) {
    outStepRunLed[k].Update(GateVolts(static_cast<std::int32_t>(k) == step_));
    outStepRecordedLed[k].Update(GateVolts(recorded_[k]));
    outStepGateLed[k].Update(GateVolts(stepGate[k]));
  }
  outQuantizeLed.Update(GateVolts(quantize));
  outLongGateLed.Update(outLongGate.value);
  outShortGateLed.Update(outShortGate.value);
  outLoopingLed.Update(GateVolts(looping));
}

}  // namespace QuorvaneModules

namespace QuorvaneModules {

void GateSequencer8::DeclareControls() {
  DeclareCVInput("Clock", imp_.inClock);
  DeclareCVInputButton("MClock", imp_.inManualClock);
  DeclareCVInput("Reset", imp_.inReset);
  DeclareCVInputButton("MReset", imp_.inManualReset);
  DeclareCVInput("Swap", imp_.inSwapStep);
  DeclareCVInputKnob("Length", imp_.inSequenceLength, 0.0f, 10.0f);
  DeclareCVOutput("Gate", imp_.outLongGate);
  DeclareCVOutput("Pulse", imp_.outShortGate);
  DeclareLedOutput("Gate", imp_.outLongGateLed);
  DeclareLedOutput("Pulse", imp_.outShortGateLed);
  // Each pass declares the same names; only the bound port tells the steps apart.
  for (std::size_t k = 0; k < kSequencerSteps; ++k) {
    DeclareCVInputOnOffSwitch("Step", imp_.inStep[k]);
    DeclareCVOutput("StepClk", imp_.outStepClock[k]);
    DeclareLedOutput("Step", imp_.outStepProgramLed[k]);
    DeclareLedOutput("Run", imp_.outStepRunLed[k]);
  }
}

void GateCVSequencer8::DeclareControls() {
  DeclareCVInput("Clock", imp_.inClock);
  DeclareCVInputButton("MClock", imp_.inManualClock);
  DeclareCVInput("Reset", imp_.inReset);
  DeclareCVInputButton("MReset", imp_.inManualReset);
  DeclareCVInput("Rec", imp_.inRecTrig);
  DeclareCVInput("RecCV", imp_.inRecCV);
  DeclareCVInputKnob("Length", imp_.inSequenceLength, 0.0f, 10.0f);
  DeclareCVInputKnobWithDefault("CV Start", imp_.inCVRangeStart, -5.0f, 5.0f, 0.0f);
  // At 10 the step knobs pass unscaled; at 0 every step that is not recorded gives just pitch plus
  // CV Start.
  DeclareCVInputKnob("CV Width", imp_.inCVRangeWidth, 0.0f, 10.0f);
  DeclareCVInput("Pitch", imp_.inPitch);
  DeclareCVInputOnOffSwitch("Quantize", imp_.inQuantize);
  DeclareCVOutput("CV", imp_.outCV);
  DeclareCVOutput("Gate", imp_.outLongGate);
  DeclareCVOutput("Pulse", imp_.outShortGate);
  DeclareLedOutput("Gate", imp_.outLongGateLed);
  DeclareLedOutput("Pulse", imp_.outShortGateLed);
  DeclareLedOutput("Quantize", imp_.outQuantizeLed);
  for (std::size_t k = 0; k < kSequencerSteps; ++k) {
    // The 0 to 10 V of this knob is what the factor 0.1 in ProcessBlock scales to 0 up to the
    // range width.
    DeclareCVInputKnob("CV", imp_.inStepCV[k], 0.0f, 10.0f);
    DeclareCVInputOnOffSwitch("Gate", imp_.inStepGate[k]);
    DeclareLedOutput("Rec", imp_.outStepRecordedLed[k]);
    DeclareLedOutput("Gate", imp_.outStepGateLed[k]);
    DeclareLedOutput("Run", imp_.outStepRunLed[k]);
  }
}

void RegisterGateSequencer8Type() {
  Quorvane::ModuleFactory::RegisterModuleType<GateSequencer8>(
      "GateSequencer8", "Gate Sequencer", "Gate Sequencer", "Quorvane", {"Clocks & Sequencers"}, 1);
}

void RegisterGateCVSequencer8Type() {
  Quorvane::ModuleFactory::RegisterModuleType<GateCVSequencer8>(
      "GateCVSequencer8", "Gate + CV Sequencer", "Gate + CV Sequencer", "Quorvane",
      {"Clocks & Sequencers"}, 1);
}

}  // namespace QuorvaneModules
