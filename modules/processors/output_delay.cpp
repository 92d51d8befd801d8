#include "modules/processors/output_delay.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/module_factory.h"
#include "modules/dsp/block_ramp.h"
#include "modules/dsp/finite_guard.h"
#include "modules/dsp/inaudible.h"
#include "modules/dsp/plus_zero.h"
#include "modules/dsp/simd.h"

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

StandardDelayImp::InputGains GainsFor(float pan, bool sineLaw) {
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
  const std::uint64_t capacity = QuorvaneModules::RingLengthFor(samples, 2, kLongestLine);

  // Lines no block has written to since they were last zeroed stay as they
  // are: a load (a new rate, then a reset) takes and fills nothing again.
  if (left_.Data() == nullptr || capacity != left_.Capacity() || written_) {
    left_.Reset(capacity, kShortestLine);
    right_.Reset(capacity, kShortestLine);
    mask_ = left_.Mask();
    writeIndex_ &= mask_;
    written_ = false;
  }
  ClearLines();
}

void StandardDelayImp::GrowLinesFor(std::uint64_t delaySamples) {
  const std::uint64_t length = mask_ + 1;
  // The delay, a whole block and a sample of rounding of the glide.
  const std::uint64_t wanted = delaySamples + 2 + static_cast<std::uint64_t>(kMaxBlockSize);
  if (wanted <= length) return;
  const std::uint64_t grown = QuorvaneModules::RingLengthFor(wanted, length, left_.Capacity());
  if (grown <= length) return;
  const std::uint64_t next = (writeIndex_ + 1) & mask_;
  left_.Grow(grown, next);
  right_.Grow(grown, next);
  mask_ = grown - 1;
  writeIndex_ = (next + mask_) & mask_;
}

void StandardDelayImp::ClearLines() {
  // Lines no block has written to since they were last zeroed stay as they
  // are: a load (a new rate, then a reset) fills them once, not three times.
  if (written_) {
    std::fill_n(left_.Data(), LineLength(), 0.0f);
    std::fill_n(right_.Data(), LineLength(), 0.0f);
    written_ = false;
  }
  // The loop filter holds the echo too: without this, a cleared line takes
  // in what the filter still carries.
  leftState_ = 0.0f;
  rightState_ = 0.0f;
  inaudibleLines_.Cleared();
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
  const StandardDelayImp::InputGains g0 = GainsFor(PanOf(panValues.start), sineLaw_);
  const StandardDelayImp::InputGains g1 = GainsFor(PanOf(panValues.end), sineLaw_);
  if (n == 0) return;

  // A non-finite input sample counts as silence: it never enters the lines.
  float finiteLeft[kMaxBlockSize];
  float finiteRight[kMaxBlockSize];
  inL = QuorvaneModules::FiniteOrZeroed(inL, strideL == 0 ? 1 : n, finiteLeft);
  inR = QuorvaneModules::FiniteOrZeroed(inR, strideR == 0 ? 1 : n, finiteRight);

  const float perSample = 1.0f / static_cast<float>(n);
  const auto stepOf = [perSample](float start, float end) { return (end - start) * perSample; };
  float dryGain = dry.start;
  const float dryStep = stepOf(dry.start, dry.end);

  // Dry, with nothing audible coming in or held in the lines, and a loop
  // that loses gain: nothing of the block would be heard, now or when the
  // wet level rises later. Only the dry signal is worked out, as below.
  const bool inputInaudible =
      QuorvaneModules::AllInaudible(inL, strideL == 0 ? 1 : n, inR, strideR == 0 ? 1 : n);
  if (inputInaudible && inaudibleLines_.Quiet() && wet.start == 0.0f && wet.end == 0.0f &&
      std::fabs(fb) < 1.0f) {
    // The wet term, 0 x a line sample, is +0 for the lines' usual tiny
    // positive remains: added, it makes a dry -0 +0 as the whole sum does.
    float dryGains[kMaxBlockSize];
    QuorvaneModules::FillAccumulatedRamp(dryGains, dryGain, dryStep, n);
    const auto dryOnly = [&dryGains, n](const float* x, std::uint64_t stride, float* out) {
      if (stride == 0) {
        for (std::uint64_t i = 0; i < n; ++i)
          out[i] = QuorvaneModules::PlusZero(0.1f * dryGains[i] * x[0]);
      } else {
        for (std::uint64_t i = 0; i < n; ++i)
          out[i] = QuorvaneModules::PlusZero(0.1f * dryGains[i] * x[i]);
      }
    };
    dryOnly(inL, strideL, outAudioLeft.samples);
    dryOnly(inR, strideR, outAudioRight.samples);
    return;
  }
  written_ = true;

  float d = delay.start;
  const float dStep = stepOf(delay.start, delay.end);
  float wetGain = wet.start;
  const float wetStep = stepOf(wet.start, wet.end);
  StandardDelayImp::InputGains g = g0;
  const StandardDelayImp::InputGains gStep{
      stepOf(g0.leftToLeft, g1.leftToLeft), stepOf(g0.rightToLeft, g1.rightToLeft),
      stepOf(g0.leftToRight, g1.leftToRight), stepOf(g0.rightToRight, g1.rightToRight)};

  // The delay stays within the longest line: 1 to capacity - 1 samples.
  const float longestDelay = static_cast<float>(left_.Capacity() - 1);
  const float rate = sampleRate;
  const auto delayInSamples = [&](float power) {
    float samples = power * rate + 0.5f;
    if (!(samples >= 1.0f)) samples = 1.0f;  // also NaN
    if (samples > longestDelay) samples = longestDelay;
    return static_cast<std::uint64_t>(samples);
  };
  // The lines grow, before anything is read, to hold the longer end of the
  // glide (the exponent moves linearly, so an end is the longest).
  GrowLinesFor(delayInSamples(powerOfTwo_(std::max(delay.start, delay.end))));

  const std::uint64_t length = mask_ + 1;
  float* const leftLine = left_.Data();
  float* const rightLine = right_.Data();
  std::uint64_t w = writeIndex_;
  float leftState = leftState_;
  float rightState = rightState_;
  // Locals: the stores into the lines cannot change them.
  const std::uint64_t mask = mask_;
  const float pole = e_;
  const float oneMinusPole = oneMinusE_;
  float* const outLeft = outAudioLeft.samples;
  float* const outRight = outAudioRight.samples;

  // A steady delay of at least a block and steady input gains (the usual
  // case): no sample of the block reads a slot the block writes, so the
  // reads, the outputs and the loop input go four samples at a time and only
  // the loop filter runs sample after sample. The same operations per
  // sample, so the same bits.
  if (dStep == 0.0f && gStep.leftToLeft == 0.0f && gStep.rightToLeft == 0.0f &&
      gStep.leftToRight == 0.0f && gStep.rightToRight == 0.0f) {
    const std::uint64_t delaySamples = delayInSamples(powerOfTwo_(d));
    if (delaySamples >= n) {
      float dryGains[kMaxBlockSize];
      float wetGains[kMaxBlockSize];
      QuorvaneModules::FillAccumulatedRamp(dryGains, dryGain, dryStep, n);
      QuorvaneModules::FillAccumulatedRamp(wetGains, wetGain, wetStep, n);
      std::uint64_t done = 0;
      while (done < n) {
        // A run in which neither the write nor the read position wraps.
        const std::uint64_t write = (w + 1) & mask;
        const std::uint64_t read = (length + write - delaySamples) & mask;
        const std::uint64_t run = std::min({n - done, length - write, length - read});
        SteadyRun({inL + done * strideL, strideL, inR + done * strideR, strideR, dryGains + done,
                   wetGains + done, fb, g, kDenormalGuard, pole, oneMinusPole},
                  leftLine + read, rightLine + read, leftLine + write, rightLine + write, leftState,
                  rightState, outLeft + done, outRight + done, run);
        w = (w + run) & mask;
        done += run;
      }
      FinishBlock(w, leftState, rightState, n, inputInaudible);
      return;
    }
  }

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
    const std::uint64_t delaySamples = delayInSamples(power);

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

  FinishBlock(w, leftState, rightState, n, inputInaudible);
}

void StandardDelayImp::SteadyRun(const SteadyInput& in, const float* readLeft,
                                 const float* readRight, float* writeLeft, float* writeRight,
                                 float& leftState, float& rightState, float* outLeft,
                                 float* outRight, std::uint64_t n) {
  // Each line's loop input (1 - e)(fb y + gains x), then the loop filter.
  float loopLeft[kMaxBlockSize];
  float loopRight[kMaxBlockSize];
  std::uint64_t i = 0;
  using QuorvaneModules::Float4;
  const Float4 fb = Float4::Broadcast(in.fb);
  const Float4 leftToLeft = Float4::Broadcast(in.gains.leftToLeft);
  const Float4 rightToLeft = Float4::Broadcast(in.gains.rightToLeft);
  const Float4 leftToRight = Float4::Broadcast(in.gains.leftToRight);
  const Float4 rightToRight = Float4::Broadcast(in.gains.rightToRight);
  const Float4 oneMinusPole = Float4::Broadcast(in.oneMinusPole);
  const Float4 tenth = Float4::Broadcast(0.1f);
  const auto load = [](const float* x, std::uint64_t stride, std::uint64_t at) {
    return stride == 0 ? Float4::Broadcast(x[0]) : Float4::Load(x + at);
  };
  for (; i + 4 <= n; i += 4) {
    const Float4 yL = Float4::Load(readLeft + i);
    const Float4 yR = Float4::Load(readRight + i);
    const Float4 xL = load(in.left, in.strideLeft, i);
    const Float4 xR = load(in.right, in.strideRight, i);
    const Float4 intoLeft = fb * yL + leftToLeft * xL + rightToLeft * xR;
    const Float4 intoRight = fb * yR + leftToRight * xL + rightToRight * xR;
    (oneMinusPole * intoLeft).Store(loopLeft + i);
    (oneMinusPole * intoRight).Store(loopRight + i);
    const Float4 wet = tenth * Float4::Load(in.wetGains + i);
    const Float4 dry = tenth * Float4::Load(in.dryGains + i);
    (wet * yL + dry * xL).Store(outLeft + i);
    (wet * yR + dry * xR).Store(outRight + i);
  }
  for (; i < n; ++i) {
    const float yL = readLeft[i];
    const float yR = readRight[i];
    const float xL = in.left[i * in.strideLeft];
    const float xR = in.right[i * in.strideRight];
    const InputGains& g = in.gains;
    loopLeft[i] = in.oneMinusPole * (in.fb * yL + g.leftToLeft * xL + g.rightToLeft * xR);
    loopRight[i] = in.oneMinusPole * (in.fb * yR + g.leftToRight * xL + g.rightToRight * xR);
    outLeft[i] = 0.1f * in.wetGains[i] * yL + 0.1f * in.dryGains[i] * xL;
    outRight[i] = 0.1f * in.wetGains[i] * yR + 0.1f * in.dryGains[i] * xR;
  }
  // Locals, which the stores into the lines cannot change; two samples per
  // step.
  const float pole = in.pole;
  const float guard = in.guard;
  float left = leftState;
  float right = rightState;
  const auto filter = [&](std::uint64_t at) {
    left = pole * left + guard + loopLeft[at];
    right = pole * right + guard + loopRight[at];
    writeLeft[at] = left;
    writeRight[at] = right;
  };
  for (i = 0; i + 2 <= n; i += 2) {
    filter(i);
    filter(i + 1);
  }
  if (i < n) filter(i);
  leftState = left;
  rightState = right;
}

void StandardDelayImp::FinishBlock(std::uint64_t w, float leftState, float rightState,
                                   std::uint64_t n, bool inputInaudible) {
  // Overflow can still make the loop non-finite (a huge feedback, say); it
  // must not circulate. Once the loop filter's state is not finite it stays
  // so for the rest of the block, and every sample the block wrote is a state:
  // with both final states finite, so is everything the block wrote.
  // Otherwise the n samples after the old write index are searched and
  // anything non-finite among them becomes 0, and so do the states.
  if (!QuorvaneModules::AllFinite({leftState, rightState})) {
    QuorvaneModules::ZeroNonFiniteInRing(left_.Data(), mask_, writeIndex_ + 1, n);
    QuorvaneModules::ZeroNonFiniteInRing(right_.Data(), mask_, writeIndex_ + 1, n);
    leftState = 0.0f;
    rightState = 0.0f;
  }
  // What the block wrote is looked at only while nothing audible came in.
  const std::uint64_t firstWritten = writeIndex_ + 1;
  const bool blockInaudible =
      inputInaudible && QuorvaneModules::IsInaudible(leftState) &&
      QuorvaneModules::IsInaudible(rightState) &&
      QuorvaneModules::AllInaudibleInRing(left_.Data(), mask_, firstWritten, n) &&
      QuorvaneModules::AllInaudibleInRing(right_.Data(), mask_, firstWritten, n);
  inaudibleLines_.Ran(blockInaudible, n, LineLength());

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
