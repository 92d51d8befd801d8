/*
 * Generates a swung clock pulse train together with play, reset and tempo outputs, one value per
 * block. ClockImp::ProcessBlock settles the sync source first, then whether the clock runs, then
 * the tempo, and only then advances the ClockPulseGenerator, which keeps phase and state between
 * blocks. The transport pointer is read only where the external flag is set, and that flag
 * includes the null check. Start and stop are found by comparing with the previous block's running
 * flag, so that flag is updated last. MasterClock and Clock differ in the controls they declare
 * and in whether they pass a transport on.
 */
#include "modules/sources/clocks.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <vector>

#include "engine/module_factory.h"
#include "modules/dsp/voltages.h"
#include "plugin/services/standalone_flag.h"

namespace QuorvaneModules {

namespace {

// "inMasterTempo" and "inMasterPlay" at or below this read as nothing patched.
constexpr float kUnpatchedLimit = -50.0f;

// Clamps to lo..hi; a value that is not a number counts as 0.
double ClampOrZero(double value, double lo, double hi) {
  // std::clamp would hand a NaN through, and DivisionIndex would then cast it to int.
  if (std::isnan(value)) value = 0.0;
  return std::clamp(value, lo, hi);
}

}  // namespace

// One phase cycle holds two pulses, hence 1/120 instead of 1/60. At 120 BPM, 4 pulses per beat and
// 48000 Hz, 48 samples add 0.004: 4 cycles, or 8 pulses, per second.
bool ClockPulseGenerator::Advance(std::uint64_t n) {
  double d = static_cast<double>(n) * (1.0 / 120.0) * tempo * pulsesPerBeat / sampleRate + phase;
  // A huge or broken tempo must not leave the phase at infinity or NaN.
  if (!std::isfinite(d)) d = 0.0;

  // Swing 0 puts the second slot at 0.5. Swing 0.5 puts it at 0.75, and the states then change at
  // 0.375, 0.75, 0.875 and 1.
  const double secondSlot = 0.5 + 0.5 * swing;
  switch (state) {
    case 0:
      if (d >= 0.5 * secondSlot) state = 1;
      break;
    case 1:
      if (d >= secondSlot) state = 2;
      break;
    case 2:
      if (d >= secondSlot + 0.25 - 0.25 * swing) state = 3;
      break;
    default:
      if (d >= 1.0) state = 0;
      break;
  }
  // Wrap with floor: the same as subtracting 1 repeatedly, in constant time.
  if (d >= 1.0) d -= std::floor(d);
  // The switch above compares the unwrapped phase; wrapping before it would keep state 3 from ever
  // seeing 1.0.
  phase = d;
  return state == 0 || state == 2;
}

ClockImp::ClockImp(float sampleRate) : Module(sampleRate) {
  pulses_.sampleRate = sampleRate;
}

void ClockImp::OnSampleRateChanged() {
  // The generator keeps its own copy of the rate, which would go stale without this.
  pulses_.sampleRate = sampleRate;
}

int ClockImp::DivisionIndex(float value) {
  const double clamped = ClampOrZero(value, 0.0, kDivisionCount - 1);
  // Clamping before the cast keeps the index inside kPulsesPerBeat for any input: 2.5 gives 3, 99
  // gives 6, NaN gives 0.
  return static_cast<int>(std::round(clamped));
}

void ClockImp::ProcessBlock(std::uint64_t n) {
  if (firstBlock) {
    firstBlock = false;
    pulses_.Restart();
    // A clock whose play input is already high thus counts as started in its first block.
    previousRunning_ = false;
    outClock.value = 0.0f;
  }

  const bool external = !IsStandalone.load(std::memory_order_relaxed) &&
                        IsGateHigh(inExternalSync.Read()) && transport_ != nullptr;
  const bool play = IsGateHigh(inPlay.Read());
  const float masterPlayValue = inMasterPlay.Read();
  const bool masterPlay = IsGateHigh(masterPlayValue);
  // The host's play state counts only with nothing patched; a cable at 0 V is above the limit and
  // keeps the host from starting the clock.
  const bool hostPlay = masterPlayValue <= kUnpatchedLimit && external && transport_->playing;
  outManualPlayLed.Update(GateVolts(play));
  outMasterPlayLed.Update(GateVolts(masterPlay));
  const bool running = play || masterPlay || hostPlay;

  // "inMasterReset" against 2 V: low, rising, high or falling.
  const float resetValue = inMasterReset.Read();
  const bool resetWasHigh = IsGateHigh(inMasterReset.lastValue);
  inMasterReset.Commit(resetValue);
  const bool resetHigh = IsGateHigh(resetValue);
  const bool resetRising = resetHigh && !resetWasHigh;
  const bool resetLow = !resetHigh && !resetWasHigh;
  // Restarts the phase even while the clock is stopped or follows the host.
  if (resetRising) pulses_.Restart();

  const float tempoMod = inTempoMod.Read();
  double bpm = 0.0;
  bool masterTempoConnected = false;
  if (external) {
    const double hostTempo = transport_->tempo;
    nd4::StoreSharedOutput(outTempoWithoutMod.value,
                           hostTempoOctaves_(static_cast<float>(hostTempo) * (1.0f / 60.0f)));
    // The modulation is in octaves: 1 V doubles the host tempo.
    bpm = tempoMod == 0.0f ? hostTempo : hostTempo * std::exp2(static_cast<double>(tempoMod));
  } else {
    const float masterTempo = inMasterTempo.Read();
    // The default of -100000 lies far below the limit, so an unpatched input leaves the tempo to
    // the knob.
    masterTempoConnected = masterTempo > kUnpatchedLimit;
    const float v = masterTempoConnected ? masterTempo : inTempo.Read();
    // 1 V gives 120 BPM; with 1 V of modulation, 240.
    bpm = 60.0f * tempoOctaves_(v + tempoMod);
    nd4::StoreSharedOutput(outTempoWithoutMod.value, v);  // the panel shows it
  }

  const bool started = running && !previousRunning_;
  const bool stopped = previousRunning_ && !running;
  bool restart = started;
  // Without host sync, restart holds from the reset's rise through the block in which it falls,
  // pinning the phase to the start of the cycle. With host sync only a transport jump counts here.
  if (!started) restart = external ? transport_->jump : !resetLow;
  const int division = DivisionIndex(inDiv.Read());

  outStartTrig.value = GateVolts(started);
  outStopTrig.value = GateVolts(stopped);
  outStartTrigLed.Update(outStartTrig.value);
  outStopTrigLed.Update(outStopTrig.value);

  outInternalSyncLed.Update(GateVolts(!external && !masterTempoConnected));
  outMasterSyncLed.Update(GateVolts(masterTempoConnected));
  outExternalSyncLed.Update(GateVolts(external));

  if (running) {
    const double swing = ClampOrZero(static_cast<double>(inSwing.Read()) * 0.1, -0.5, 0.5);
    // Has to precede Advance, so that the starting block already counts from phase 0 in the high
    // state.
    if (restart) pulses_.Restart();
    pulses_.tempo = bpm;
    pulses_.swing = swing;
    pulses_.pulsesPerBeat = kPulsesPerBeat[division];
    const bool high = pulses_.Advance(n);
    // Held low in the block of a reset edge, so a clock that was already high falls and rises
    // again, giving followers a new edge.
    outClock.value = GateVolts(high && !resetRising);
    outClockLed.Update(outClock.value);
    outReset.value = GateVolts(restart);
    outResetLed.Update(outReset.value);
    outPlayGate.value = kHighVolts;
    outPlayLed.Update(kHighVolts);
  } else {
    // The phase stands still while stopped; the next start resets it anyway.
    outReset.value = 0.0f;
    outClock.value = 0.0f;
    outPlayGate.value = 0.0f;
    // No target: the LEDs only fade.
    outResetLed.Update(0.0f);
    outClockLed.Update(0.0f);
    outPlayLed.Update(0.0f);
  }

  // Unlike outTempoWithoutMod this includes the modulation, and it is kept up to date while
  // stopped: 120 BPM gives log2(120 / 60) = 1 V.
  nd4::StoreSharedOutput(outTempo.value, tempoOutput_(static_cast<float>(bpm) * (1.0f / 60.0f)));
  previousRunning_ = running;
}

}  // namespace QuorvaneModules

namespace QuorvaneModules {

namespace {

// "BPM": 5 to 500 BPM, 120 by default.
constexpr float kTempoKnobMinimum = -3.5849624f;
// In BPM the limits are 60 x 2^-3.585 = 5 and 60 x 2^3.059 = 500; the default is 60 x 2^1 = 120.
constexpr float kTempoKnobMaximum = 3.0588937f;
constexpr float kTempoKnobDefault = 1.0f;
// One step per entry of kPulsesPerBeat; a new division has to be added there, here and in
// kDivisionCount.
const std::vector<float> kDivisionSteps = {0.0f, 1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f};

// The tempo knob takes a new value at once, without glide.
void DeclareTempoKnob(Quorvane::Module& module, nd4::InputVar& port) {
  module
      .DeclareCVInputKnobWithDefault("BPM", port, kTempoKnobMinimum, kTempoKnobMaximum,
                                     kTempoKnobDefault)
      .glide = false;
}

}  // namespace

// inMasterTempo gets no control here. At its default it reads as unpatched, so the BPM knob sets
// the tempo whenever host sync is off.
void MasterClock::DeclareControls() {
  DeclareCVInputOnOffSwitch("Ext", imp_.inExternalSync);
  DeclareTempoKnob(*this, imp_.inTempo);
  DeclareCVOutput("BPM", imp_.outTempoWithoutMod);
  DeclareCVInput("ExtPlay", imp_.inMasterPlay);
  DeclareCVInputOnOffSwitch("Play", imp_.inPlay);
  DeclareLedOutput("In", imp_.outMasterPlayLed);
  DeclareLedOutput(">", imp_.outManualPlayLed);
  DeclareCVInputSwitch("Div", imp_.inDiv, kDivisionSteps);
  DeclareCVInputKnobWithDefault("inSwing", imp_.inSwing, -5.0f, 5.0f, 0.0f);
  DeclareCVOutput("Tempo", imp_.outTempo);
  DeclareCVOutput("Play", imp_.outPlayGate);
  DeclareCVOutput("Reset", imp_.outReset);
  DeclareCVOutput("Clock", imp_.outClock);
  DeclareLedOutput("Reset", imp_.outResetLed);
  DeclareLedOutput("Play", imp_.outPlayLed);
  DeclareLedOutput("Int", imp_.outInternalSyncLed);
  DeclareLedOutput("Ext", imp_.outExternalSyncLed);
  DeclareLedOutput("Clock", imp_.outClockLed);
}

// There is no sync switch, although inExternalSync defaults to 10 V: this class ignores the
// transport it is given, so the pointer stays null and host sync stays off.
void Clock::DeclareControls() {
  DeclareTempoKnob(*this, imp_.inTempo);
  DeclareLedOutput("Int", imp_.outInternalSyncLed);
  DeclareCVInput("ExtBPM", imp_.inMasterTempo);
  DeclareLedOutput("Ext", imp_.outMasterSyncLed);
  DeclareCVOutput("BPM", imp_.outTempoWithoutMod);
  DeclareCVInputKnobWithDefault("inSwing", imp_.inSwing, -5.0f, 5.0f, 0.0f);
  DeclareCVInput("ExtPlay", imp_.inMasterPlay);
  DeclareCVInputOnOffSwitch("Play", imp_.inPlay);
  DeclareCVOutput("Play", imp_.outPlayGate);
  DeclareLedOutput("In", imp_.outMasterPlayLed);
  DeclareLedOutput(">", imp_.outManualPlayLed);
  DeclareLedOutput("Play", imp_.outPlayLed);
  DeclareCVOutput("Reset", imp_.outReset);
  DeclareLedOutput("Reset", imp_.outResetLed);
  DeclareCVOutput("Tempo", imp_.outTempo);
  DeclareCVInputSwitch("Div", imp_.inDiv, kDivisionSteps);
  DeclareCVOutput("Clock", imp_.outClock);
  DeclareLedOutput("Clock", imp_.outClockLed);
}

void RegisterMasterClockType() {
  Quorvane::ModuleFactory::RegisterModuleType<MasterClock>("MasterClock", "Master Clock",
                                                           "Master Clock", "_INTERNAL_", {}, 1);
}

void RegisterClockType() {
  Quorvane::ModuleFactory::RegisterModuleType<Clock>("Clock", "Clock", "Clock", "Quorvane",
                                                     {"Clocks & Sequencers"}, 1);
}

}  // namespace QuorvaneModules
