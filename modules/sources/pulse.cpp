/*
 * Generates a rectangular pulse on a trigger and feeds it through a two-pole state-variable
 * filter, giving lowpass, bandpass and highpass outputs beside the raw pulse. A trigger latches
 * height, length and cutoff, so moving those controls mid-pulse changes nothing until the next
 * one. Filter gain is instead ramped through each block. The countdown and the two filter states
 * carry over between blocks, so the filter rings on after the pulse ends.
 */
#include "modules/sources/pulse.h"

#include <algorithm>
#include <cmath>

#include "engine/module_factory.h"
#include "modules/dsp/read_once.h"
#include "modules/dsp/rising_edge.h"
#include "modules/dsp/voltages.h"

namespace QuorvaneModules {
namespace {

constexpr float kMiddleC = 261.62558f;
constexpr float kPi = 3.1415927f;
constexpr float kMaxFilterGain = 9.965784f;  // log2 1000
constexpr float kMaxPulse = 40.0f;
constexpr float kClipThreshold = 20.0f;
constexpr float kMaxPulseSamples = 1e18f;

float Clamp(float x, float lo, float hi) {
  return std::max(std::min(x, hi), lo);
}

}  // namespace

PulseImp::PulseImp(float sampleRate) : Module(sampleRate) {
  outTrigLed.decay = kTrigLedDecay;
}

// Soft limiter: values within ±20 pass unchanged, and beyond that the curve bends towards ±40
// without reaching it for finite input. Value and slope both match at the threshold, so there is
// no kink; an input of 40 gives 40 - 400 / 40 = 30.
float PulseImp::Limit(float y) {
  if (y > kClipThreshold) return 2.0f * kClipThreshold - kClipThreshold * kClipThreshold / y;
  if (y < -kClipThreshold) return -2.0f * kClipThreshold - kClipThreshold * kClipThreshold / y;
  return y;
}

void PulseImp::SetCutoff(float cutoff) {
  // The cap at 0.49 of the sample rate keeps the tangent's argument below pi/2, where it would
  // blow up and then change sign.
  g = std::tan(std::min(0.49f * sampleRate, cutoff) * kPi / sampleRate);
  r = 1.4142135f;
  gPlusR = g + r;
  h = 1.0f / (gPlusR * g + 1.0f);
}

void PulseImp::ProcessBlock(std::uint64_t n) {
  // Both edges are taken before the || so that short-circuiting cannot skip the button's call.
  const bool jackEdge = RisingEdge(inTrig);
  const bool buttonEdge = RisingEdge(inManualTrig);
  const bool trigger = jackEdge || buttonEdge;

  const float gainEndValue = inFilterGain.Read();
  const float gainStart = Clamp(RampStart(inFilterGain), 0.0f, kMaxFilterGain);
  const float gainEnd = Clamp(gainEndValue, 0.0f, kMaxFilterGain);
  inFilterGain.Commit(gainEndValue);

  const float cutoff = Clamp(kMiddleC * std::exp2(inCutoff.Read()), 20.0f, 20000.0f);

  const bool x100 = IsGateHigh(inX100.Read());
  const float lengthScale = x100 ? 0.1f : 0.001f;
  outX100Led.Update(GateVolts(x100));

  // Runs ahead of the trigger code, so a trigger in the same block still starts its pulse.
  if (firstBlock || restartRequest) {
    firstBlock = false;
    restartRequest = false;
    remaining = 0;
    s1 = 0.0f;
    s2 = 0.0f;
    SetCutoff(cutoff);
  }

  if (trigger) {
    outTrigLed.Update(10.0f);
    pulseHeight = std::max(inAmplitude.Read(), 0.0f) * std::exp2(inDynamics.Read());
    SetCutoff(cutoff);
    const float milliseconds = Clamp(std::exp2(inPulseLength.Read()) * 0.001f, 0.0001f, 3600000.0f);
    // With the length input at 6.643856, milliseconds is 0.1; at 48 kHz that is 4.8 samples,
    // rounded to 5, or 480 with x100 on. Anything up to one sample still gives a one-sample pulse.
    const float samples = lengthScale * sampleRate * milliseconds;
    // The cap only keeps an absurd sample rate from overflowing the count.
    remaining =
        samples > 1.0f ? static_cast<std::uint64_t>(std::min(samples, kMaxPulseSamples) + 0.5f) : 1;
  } else {
    outTrigLed.Update(0.0f);
  }

  const float gainStep = (gainEnd - gainStart) / static_cast<float>(n);
  float largest = 0.0f;
  // A gain that does not move is the same 2^gainStart at every sample.
  const bool steadyGain = gainStep == 0.0f;
  const float steadyGainFactor = std::exp2(gainStart);
  for (std::uint64_t i = 0; i < n; ++i) {
    const float gain =
        steadyGain ? steadyGainFactor : std::exp2(gainStart + static_cast<float>(i) * gainStep);
    float x = 0.0f;
    if (remaining > 0) {
      x = pulseHeight;
      --remaining;
    }
    // Solves the filter's feedback loop for the current sample without a delay, so it needs both
    // states as the previous sample left them.
    const float hp = (x - gPlusR * s1 - s2) * h;
    const float band = s1 + g * hp;
    s1 = g * hp + band;
    // The tiny offset keeps the decaying states out of the slow denormal range.
    const float lp = s2 + 1e-22f + g * band;
    s2 = lp + g * band;

    outPulse.samples[i] = Clamp(x, 0.0f, kMaxPulse);
    outLP.samples[i] = Limit(lp * gain);
    outHP.samples[i] = Limit(hp * gain);
    outBP.samples[i] = Limit(band * gain);
    largest = std::max({largest, outLP.samples[i], outHP.samples[i], outBP.samples[i]});
  }
  for (nd4::OutputBuffer* output : {&outHP, &outBP, &outLP, &outPulse}) {
    output->MarkWritten(static_cast<std::int64_t>(n));
  }

  // Starts just above 2 once a peak passes 20, and reaches the full 10 at a peak of 28.
  outClipLed.Update(largest > kClipThreshold ? std::min(largest + 2.0f - kClipThreshold, 10.0f)
                                             : 0.0f);
}

void Pulse::DeclareControls() {
  // The range is in octaves: 0.1 to 100 ms, or up to 10 s with x100.
  DeclareCVInputKnob("Length", imp_.inPulseLength, 6.643856f, 16.60964f);
  DeclareCVInputOnOffSwitch("x100", imp_.inX100);
  DeclareCVInputKnob("Cutoff", imp_.inCutoff, -5.7094316f, 6.2563524f);
  DeclareCVInputKnobWithDefault("Amp", imp_.inAmplitude, 0.0f, 10.0f, 5.0f);
  DeclareCVInputButton("Trig", imp_.inManualTrig);
  DeclareCVInputKnob("FltGain", imp_.inFilterGain, 0.0f, 9.965784f);
  Quorvane::CVInputDesc::SetKind(DeclareCVInput("Vel", imp_.inDynamics),
                                 Quorvane::VarInputDesc::kUnipolarModulation);
  DeclareCVInput("Trig", imp_.inTrig);
  DeclareAudioOutput("Pulse", imp_.outPulse);
  DeclareAudioOutput("LP", imp_.outLP);
  DeclareAudioOutput("BP", imp_.outBP);
  DeclareAudioOutput("HP", imp_.outHP);
  DeclareLedOutput("Trig", imp_.outTrigLed);
  DeclareLedOutput("Clip", imp_.outClipLed);
  DeclareLedOutput("x100", imp_.outX100Led);
}

void RegisterPulseType() {
  Quorvane::ModuleFactory::RegisterModuleType<Pulse>("Pulse", "Pulse", "Pulse", "Quorvane",
                                                     {"Audio Generators"}, 1);
}

}  // namespace QuorvaneModules
