/*
 * Computes gate logic per sample, and inverts control values once per block and audio per sample.
 * MultiLogicImp::Run serves both of its block functions: it reads the three switches once, then
 * gives each output its own loop, so that each is computed only as far as it is read. Flags
 * gathered in those loops drive the LEDs after them. The wrappers tie ports and LEDs to names, and
 * MultiLogic also converts stored values from its older layout.
 */
#include "modules/processors/logic.h"

#include <algorithm>

#include "engine/module_factory.h"
#include "modules/dsp/read_once.h"
#include "modules/dsp/voltages.h"

namespace QuorvaneModules {
namespace {

// A switch's state for this block; its value becomes the last value.
bool SwitchOn(nd4::InputVar& input) {
  return IsGateHigh(ReadOnce(input));
}

// The samples of an audio input: one value for every sample when it carries a
// per-block constant.
struct GateSamples {
  // Keeps a pointer and a stride, not a copy of the samples, so it is built anew in each block.
  explicit GateSamples(const nd4::InputBuffer& input)
      : samples(input.Samples()), stride(input.carriesBlockConstant ? 0 : 1) {}
  bool High(std::uint64_t i) const { return IsGateHigh(samples[i * stride]); }
  const float* samples;
  std::uint64_t stride;
};

}  // namespace

MultiLogicImp::MultiLogicImp(float sampleRate) : Module(sampleRate) {
  inA.acceptsBlockConstant = true;
  inB.acceptsBlockConstant = true;
  for (nd4::OutputBuffer* out : {&outAnd, &outOr, &outXor}) out->mayDeliverBlockConstant = true;
  outALed.decay = kInputLedDecay;
  outBLed.decay = kInputLedDecay;
}

void MultiLogicImp::Run(std::uint64_t n, bool singleValue) {
  const auto length = static_cast<std::int64_t>(n);
  for (nd4::OutputBuffer* out : {&outAnd, &outOr, &outXor}) out->MarkWritten(length);

  const bool notA = SwitchOn(inANot);
  const bool notB = SwitchOn(inBNot);
  const bool notOut = SwitchOn(inOutNot);

  const GateSamples a(inA);
  const GateSamples b(inB);
  // Decided per output: with n = 64, outAnd can get 64 samples while outOr gets one. In
  // single-value mode each output gets one.
  auto count = [&](const nd4::OutputBuffer& out) -> std::uint64_t {
    return singleValue || out.IsReadAsConstant() ? 1 : n;
  };

  // These collect whether a sample was high anywhere in the loop, so a pulse one sample long still
  // lights its LED. anyA and anyB are gathered in the And loop and see as many samples as outAnd
  // gets.
  bool anyA = false;
  bool anyB = false;
  bool anyAnd = false;
  for (std::uint64_t i = 0, end = count(outAnd); i < end; ++i) {
    // Comparing with the switch inverts only when it is on: A at 5 V with Not A on is true !=
    // true, hence low.
    const bool ha = a.High(i) != notA;
    const bool hb = b.High(i) != notB;
    const bool result = (ha && hb) != notOut;
    anyA |= ha;
    anyB |= hb;
    anyAnd |= result;
    outAnd.samples[i] = GateVolts(result);
  }

  bool anyOr = false;
  for (std::uint64_t i = 0, end = count(outOr); i < end; ++i) {
    // With all three switches on this equals a plain And: A and B both high become low, their Or
    // is low, and the output inversion makes it high.
    const bool result = ((a.High(i) != notA) || (b.High(i) != notB)) != notOut;
    anyOr |= result;
    outOr.samples[i] = GateVolts(result);
  }

  bool anyXor = false;
  for (std::uint64_t i = 0, end = count(outXor); i < end; ++i) {
    // Inverting both inputs cancels out here, and inverting just one has the same effect as Not
    // Out.
    const bool result = ((a.High(i) != notA) != (b.High(i) != notB)) != notOut;
    anyXor |= result;
    outXor.samples[i] = GateVolts(result);
  }

  // The A and B LEDs show the gates after their Not switches, as the logic sees them.
  outALed.Update(GateVolts(anyA));
  outBLed.Update(GateVolts(anyB));
  outANotLed.Update(GateVolts(notA));
  outBNotLed.Update(GateVolts(notB));
  outOutNotLed.Update(GateVolts(notOut));
  outAndLed.Update(GateVolts(anyAnd));
  outOrLed.Update(GateVolts(anyOr));
  outXorLed.Update(GateVolts(anyXor));
}

MultiInverterImp::MultiInverterImp(float sampleRate) : Module(sampleRate) {}

void MultiInverterImp::ProcessBlock(std::uint64_t n) {
  const float gate = inGate.Read();
  inGate.Commit(gate);
  const bool high = IsGateHigh(gate);
  outGate.value = GateVolts(!high);
  outInGateLed.Update(GateVolts(high));
  outOutGateLed.Update(GateVolts(!high));

  const float envelope = inEnv.Read();
  outEnv.value = kHighVolts - envelope;
  outInEnvLed.Update(envelope);  // the LED limits its target to 0..10
  outOutEnvLed.Update(kHighVolts - envelope);

  const float lfo = inLFO.Read();
  outLFO.value = -lfo;
  // Centres the LFO on 5 V so that a swing of -5..5 V fills the LED's 0..10: an LFO at 2 V shows 7
  // here and 3 on the output LED.
  outInLFOLed.Update(5.0f + lfo);
  outOutLFOLed.Update(5.0f - lfo);
  // Doubling lets a 5 V peak reach full brightness, and the clamp leaves at most one of the two
  // above zero: 2 V gives positive 4 and negative 0, -3 V gives 0 and 6.
  const float positive = std::clamp(2.0f * lfo, 0.0f, kHighVolts);
  const float negative = std::clamp(-2.0f * lfo, 0.0f, kHighVolts);
  if (lfo < 0.0f) {
    outInLFOPosLed.Update(0.0f);
    outInLFONegLed.Update(negative);
  } else {
    outInLFOPosLed.Update(positive);
    outInLFONegLed.Update(0.0f);
  }
  // The output has the opposite sign, so the two amounts swap LEDs: an LFO at 2 V leaves as -2 V
  // and lights the output's negative LED with 4.
  if (lfo > 0.0f) {
    outOutLFOPosLed.Update(0.0f);
    outOutLFONegLed.Update(positive);
  } else {
    outOutLFOPosLed.Update(negative);
    outOutLFONegLed.Update(0.0f);
  }

  // The audio part comes last because of this early return: the control outputs and LEDs above are
  // set with or without an audio connection.
  if (inAudio.IsUnconnected()) {
    outAudio.Silence(nd4::kMaxBlockSize);
    return;
  }
  // The loop reads n separate samples. The constructor does not set acceptsBlockConstant for
  // inAudio; setting it would call for a stride here, as in GateSamples.
  const float* in = inAudio.Samples();
  for (std::uint64_t i = 0; i < n; ++i) outAudio.samples[i] = -in[i];
  outAudio.MarkWritten(static_cast<std::int64_t>(n));
}

// A port and its LED share one name, as with "A", "And" and "Not Out".
void MultiLogic::DeclareControls() {
  DeclareAudioInput("A", imp_.inA);
  DeclareAudioInput("B", imp_.inB);
  DeclareCVInputOnOffSwitch("Not A", imp_.inANot);
  DeclareCVInputOnOffSwitch("Not B", imp_.inBNot);
  DeclareCVInputOnOffSwitch("Not Out", imp_.inOutNot);
  DeclareAudioOutput("And", imp_.outAnd);
  DeclareAudioOutput("Or", imp_.outOr);
  DeclareAudioOutput("Xor", imp_.outXor);
  DeclareLedOutput("A", imp_.outALed);
  DeclareLedOutput("B", imp_.outBLed);
  DeclareLedOutput("Not A", imp_.outANotLed);
  DeclareLedOutput("Not B", imp_.outBNotLed);
  DeclareLedOutput("And", imp_.outAndLed);
  DeclareLedOutput("Or", imp_.outOrLed);
  DeclareLedOutput("Xor", imp_.outXorLed);
  DeclareLedOutput("Not Out", imp_.outOutNotLed);
}

// Works on a copy, and returns a snapshot already at version 2 or later unchanged. For version 1
// the CV entries of both inputs are dropped, and an input without a stored audio level gets 5.
Quorvane::Module::UserValues MultiLogic::UpgradeUserValues(const UserValues& snapshot) {
  UserValues upgraded = snapshot;
  if (upgraded.version < 2) {
    upgraded.version = 2;
    for (const char* input : {"inA", "inB"}) {
      upgraded.cvInputValues.erase(input);
      upgraded.audioInputLevels.emplace(input, 5.0f);  // keeps a stored level
    }
  }
  return upgraded;
}

void MultiInverter::DeclareControls() {
  DeclareCVInput("In Gate", imp_.inGate);
  DeclareCVInput("In Env", imp_.inEnv);
  DeclareCVInput("In LFO", imp_.inLFO);
  DeclareLedOutput("In Gate Led", imp_.outInGateLed);
  DeclareLedOutput("In Env Led", imp_.outInEnvLed);
  DeclareLedOutput("In LFO Led", imp_.outInLFOLed);
  DeclareLedOutput("In LFO Led+", imp_.outInLFOPosLed);
  DeclareLedOutput("In LFO Led-", imp_.outInLFONegLed);
  DeclareAudioInput("In Audio", imp_.inAudio);
  DeclareAudioOutput("Out Audio", imp_.outAudio);
  DeclareCVOutput("Out Gate", imp_.outGate);
  DeclareCVOutput("Out Env", imp_.outEnv);
  DeclareCVOutput("Out LFO", imp_.outLFO);
  DeclareLedOutput("Out Gate Led", imp_.outOutGateLed);
  DeclareLedOutput("Out Env Led", imp_.outOutEnvLed);
  DeclareLedOutput("Out LFO Led", imp_.outOutLFOLed);
  DeclareLedOutput("Out LFO Led+", imp_.outOutLFOPosLed);
  DeclareLedOutput("Out LFO Led-", imp_.outOutLFONegLed);
  // Level LEDs show the present level without hold.
  for (nd4::OutputLed* led :
       {&imp_.outInEnvLed, &imp_.outOutEnvLed, &imp_.outInLFOLed, &imp_.outOutLFOLed}) {
    // The gate LEDs and the plus and minus LEDs are left out and keep the decay they were built
    // with.
    led->decay = 0.0f;
  }
}

// The closing 2 matches the version UpgradeUserValues raises older snapshots to, so the two have
// to change together.
void RegisterMultiLogicType() {
  Quorvane::ModuleFactory::RegisterModuleType<MultiLogic>("MultiLogic", "Logic", "Logic",
                                                          "Quorvane", {"Signal Processors"}, 2);
}

void RegisterMultiInverterType() {
  Quorvane::ModuleFactory::RegisterModuleType<MultiInverter>(
      "MultiInverter", "Inverter", "Inverter", "Quorvane", {"Signal Processors"}, 1);
}

}  // namespace QuorvaneModules
