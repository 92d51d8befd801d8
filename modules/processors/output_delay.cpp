#include "modules/processors/output_delay.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/module_factory.h"
#include "modules/dsp/finite_guard.h"

namespace nd4 {

namespace {

constexpr float kDenormalGuard = 1e-22f;

using Ramp = InputVar::Ramp;

float ClampLevel(float v) {
  return std::max(std::min(v, 20.0f), 0.0f);
}
float PanOf(float v) {
  return std::max(std::min(0.2f * v, 1.0f), -1.0f);
}

// How much of each input reaches each line.
struct InputGains {
  float leftToLeft;
  float rightToLeft;
  float leftToRight;
  float rightToRight;
};

InputGains GainsFor(float pan, bool sineLaw) {
  if (sineLaw) {
    return {std::sin(pan * 0.7853982f + 2.3561945f), 0.0f, 0.0f,
            std::sin(pan * 0.7853982f + 0.7853982f)};
  }
  if (pan >= 0.0f) return {1.0f - pan, 0.0f, pan, 1.0f};
  return {1.0f, -pan, 0.0f, 1.0f + pan};
}

}  // namespace

StandardDelayImp::StandardDelayImp(float sampleRate) : Module(sampleRate) {
  SizeLines();
}

void StandardDelayImp::SizeLines() {
  // Samples for the maximum, within 2 .. kLongestLine (also for NaN or
  // infinite products), then the next power of two.
  const double wanted = static_cast<double>(maxDelay_) * static_cast<double>(sampleRate) + 0.5;
  std::uint64_t samples = 2;
  if (wanted >= static_cast<double>(kLongestLine)) {
    samples = kLongestLine;
  } else if (wanted > 2.0) {
    samples = static_cast<std::uint64_t>(wanted);
  }
  std::uint64_t length = samples - 1;
  for (int shift = 1; shift < 64; shift <<= 1) length |= length >> shift;
  length += 1;

  if (length != left_.size()) {
    left_.assign(length, 0.0f);
    right_.assign(length, 0.0f);
    left_.shrink_to_fit();
    right_.shrink_to_fit();
    mask_ = length - 1;
  }
  ClearLines();
}

void StandardDelayImp::ClearLines() {
  std::fill(left_.begin(), left_.end(), 0.0f);
  std::fill(right_.begin(), right_.end(), 0.0f);
  // The loop filter holds the echo too: without this, a cleared line takes
  // in what the filter still carries.
  leftState_ = 0.0f;
  rightState_ = 0.0f;
}

void StandardDelayImp::OnSampleRateChanged() {
  SizeLines();
}

void StandardDelayImp::OnReset() {
  ClearLines();
}

std::int64_t StandardDelayImp::SpecialRequest(const char* key, double value, void* /*data*/) {
  if (key == nullptr) return 0;
  if (std::strcmp(key, "MelodicSequencer.SetMaxDelay") == 0) {
    const float seconds = static_cast<float>(value);
    if (seconds > 0.0f && seconds != maxDelay_) {
      maxDelay_ = seconds;
      SizeLines();
    }
    return 1;
  }
  if (std::strcmp(key, "MelodicSequencer.SetPanLegacyMode") == 0) {
    sineLaw_ = value != 0.0;
    return 1;
  }
  return 0;
}

void StandardDelayImp::ProcessBlock(std::uint64_t n) {
  n = std::min<std::uint64_t>(n, static_cast<std::uint64_t>(kMaxBlockSize));
  if (clearRequested_.exchange(false, std::memory_order_relaxed)) ClearLines();

  const float* inL = inAudioLeft.Samples();
  const float* inR = inAudioRight.Samples();
  const std::uint64_t strideL = inAudioLeft.carriesBlockConstant ? 0 : 1;
  const std::uint64_t strideR = inAudioRight.carriesBlockConstant ? 0 : 1;
  outAudioLeft.MarkWritten(static_cast<std::int64_t>(n));
  outAudioRight.MarkWritten(static_cast<std::int64_t>(n));

  const float feedback = inFeedback.Read();
  inFeedback.Commit(feedback);
  const float fb = 0.1f * feedback;

  if (firstBlock) {
    firstBlock = false;
    leftState_ = 0.0f;
    rightState_ = 0.0f;
  }

  const float cutoff = inCutoff.Read();
  inCutoff.Commit(cutoff);
  // The loop filter's pole changes only with the cutoff (or the rate).
  if (!(cutoff == poleCutoff_ && sampleRate == poleRate_)) {
    poleCutoff_ = cutoff;
    poleRate_ = sampleRate;
    const float octaves = std::exp2(cutoff);
    if (0.45f * sampleRate >= 261.62558f * octaves) {
      const float argument = -1643.842f * octaves / sampleRate;
      e_ = static_cast<float>(std::exp(static_cast<double>(argument)));
    } else {
      e_ = 0.0f;
    }
    oneMinusE_ = 1.0f - e_;
  }

  const Ramp delay = inDelay.ReadRamp();
  Ramp dry = inDry.ReadRamp();
  dry = {ClampLevel(dry.start), ClampLevel(dry.end)};
  Ramp wet = inWet.ReadRamp();
  wet = {ClampLevel(wet.start), ClampLevel(wet.end)};
  const Ramp panValues = inPan.ReadRamp();
  const InputGains g0 = GainsFor(PanOf(panValues.start), sineLaw_);
  const InputGains g1 = GainsFor(PanOf(panValues.end), sineLaw_);
  if (n == 0) return;

  // A non-finite input sample counts as silence: it never enters the lines.
  float finiteLeft[kMaxBlockSize];
  float finiteRight[kMaxBlockSize];
  inL = QuorvaneModules::FiniteOrZeroed(inL, strideL == 0 ? 1 : n, finiteLeft);
  inR = QuorvaneModules::FiniteOrZeroed(inR, strideR == 0 ? 1 : n, finiteRight);

  const float perSample = 1.0f / static_cast<float>(n);
  const auto stepOf = [perSample](float start, float end) { return (end - start) * perSample; };
  float d = delay.start;
  const float dStep = stepOf(delay.start, delay.end);
  float dryGain = dry.start;
  const float dryStep = stepOf(dry.start, dry.end);
  float wetGain = wet.start;
  const float wetStep = stepOf(wet.start, wet.end);
  InputGains g = g0;
  const InputGains gStep{
      stepOf(g0.leftToLeft, g1.leftToLeft), stepOf(g0.rightToLeft, g1.rightToLeft),
      stepOf(g0.leftToRight, g1.leftToRight), stepOf(g0.rightToRight, g1.rightToRight)};

  const std::uint64_t length = mask_ + 1;
  // The delay stays within the line: 1 to length - 1 samples.
  const float longestDelay = static_cast<float>(length - 1);
  float* const leftLine = left_.data();
  float* const rightLine = right_.data();
  std::uint64_t w = writeIndex_;
  float leftState = leftState_;
  float rightState = rightState_;
  // Locals: the stores into the lines cannot change them.
  const std::uint64_t mask = mask_;
  const float rate = sampleRate;
  const float pole = e_;
  const float oneMinusPole = oneMinusE_;
  float* const outLeft = outAudioLeft.samples;
  float* const outRight = outAudioRight.samples;
  // 2^d changes only when the delay glides.
  float powerOf = 0.0f;
  float power = 1.0f;
  bool havePower = false;

  for (std::uint64_t i = 0; i < n; ++i) {
    if (!havePower || !(d == powerOf)) {
      power = std::exp2(d);
      powerOf = d;
      havePower = true;
    }
    float samples = power * rate + 0.5f;
    if (!(samples >= 1.0f)) samples = 1.0f;  // also NaN
    if (samples > longestDelay) samples = longestDelay;
    const auto delaySamples = static_cast<std::uint64_t>(samples);

    w = (w + 1) & mask;
    const std::uint64_t r = (length + w - delaySamples) & mask;
    const float yL = leftLine[r];
    const float yR = rightLine[r];
    const float xL = inL[i * strideL];
    const float xR = inR[i * strideR];

    leftState = pole * leftState + kDenormalGuard +
                oneMinusPole * (fb * yL + g.leftToLeft * xL + g.rightToLeft * xR);
    rightState = pole * rightState + kDenormalGuard +
                 oneMinusPole * (fb * yR + g.leftToRight * xL + g.rightToRight * xR);
    leftLine[w] = leftState;
    rightLine[w] = rightState;

    outLeft[i] = 0.1f * wetGain * yL + 0.1f * dryGain * xL;
    outRight[i] = 0.1f * wetGain * yR + 0.1f * dryGain * xR;

    d += dStep;
    dryGain += dryStep;
    wetGain += wetStep;
    g.leftToLeft += gStep.leftToLeft;
    g.rightToLeft += gStep.rightToLeft;
    g.leftToRight += gStep.leftToRight;
    g.rightToRight += gStep.rightToRight;
  }

  // Overflow can still make the loop non-finite (a huge feedback, say); it
  // must not circulate. The block wrote n samples after the old write index:
  // anything non-finite among them becomes 0, and so does a non-finite state.
  QuorvaneModules::ZeroNonFiniteInRing(leftLine, mask, writeIndex_ + 1, n);
  QuorvaneModules::ZeroNonFiniteInRing(rightLine, mask, writeIndex_ + 1, n);
  if (!QuorvaneModules::AllFinite({leftState, rightState})) {
    leftState = 0.0f;
    rightState = 0.0f;
  }

  writeIndex_ = w;
  leftState_ = leftState;
  rightState_ = rightState;
}

}  // namespace nd4

namespace QuorvaneModules {

OutputEffectDelayModule::OutputEffectDelayModule(Quorvane::SynthState& synthState)
    : ModuleWrapper(synthState) {
  imp_.inCutoff.value = 4.9344244f;  // 8000 Hz
  imp_.inPan.value = 0.0f;
  imp_.inDry.value = 10.0f;
  imp_.inWet.value = 0.0f;
}

void OutputEffectDelayModule::DeclareControls() {
  DeclareCVInputKnob("inDelay", imp_.inDelay, -4.321928f, 2.0f);
  DeclareCVInputKnob("inFeedback", imp_.inFeedback, 0.0f, 10.0f);
  DeclareCVInputKnob("inWet", imp_.inWet, 0.0f, 10.0f);
  DeclareAudioOutput("Out L", imp_.outAudioLeft);
  DeclareAudioOutput("Out R", imp_.outAudioRight);
  DeclareAudioInput("In L", imp_.inAudioLeft);
  DeclareAudioInput("In R", imp_.inAudioRight);
}

void RegisterOutputEffectDelayType() {
  Quorvane::ModuleFactory::RegisterModuleType<OutputEffectDelayModule>(
      "OutputEffectDelay", "", "", "_INTERNAL_", {"_SPECIAL_"}, 1);
}

}  // namespace QuorvaneModules
