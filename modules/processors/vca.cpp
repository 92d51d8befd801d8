/*
 * Multiplies one or more signals by a common gain, 2^dynamics x scale x (CV A + bias + CV B), and
 * limits gain and output. ProcessVca does this for both VCA classes: it reads the controls, drives
 * the mode LEDs, silences the outputs when nothing can sound, and otherwise computes the block in
 * one of four ways. The smoothers and a cached power of two persist in the DSP's state between
 * blocks. The two shortcuts for steady controls must match the general loop bit for bit, so a
 * change to the arithmetic of one has to be made in all three.
 */
#include "modules/processors/vca.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>

#include "engine/module_factory.h"
#include "modules/dsp/block_ramp.h"
#include "modules/dsp/plus_zero.h"
#include "modules/dsp/read_once.h"
#include "modules/dsp/voltages.h"

namespace QuorvaneModules {
namespace {

constexpr float kSmoothingSeconds = 0.001f;
// The gain is limited before the signal is applied and the product is limited again. A gain of 50
// on a 10 V signal would be 500 V and leaves as 100 V.
constexpr float kMaxGain = 50.0f;
constexpr float kMaxOutput = 100.0f;

enum Mode : int { kUnipolar = 0, kBipolar = 1, kRing = 2 };

// Mode index of a switch value: limited to 0..2 (not a number gives 0), rounded.
int ModeIndex(float value) {
  // The limit has to come before the conversion, since converting a float that does not fit an int
  // is undefined. Adding 0.5 and cutting off the fraction rounds: 0.49 gives 0, 0.5 gives 1 and
  // 1.5 gives 2.
  const float limited = value >= 0.0f ? (value <= 2.0f ? value : 2.0f) : 0.0f;
  return static_cast<int>(limited + 0.5f);
}

float Limit(float x, float lo, float hi) {
  return std::min(std::max(x, lo), hi);
}

// One input sample; an input carrying a per-block constant has one value.
struct InputSamples {
  explicit InputSamples(const nd4::InputBuffer& input)
      : samples(input.Samples()), stride(input.carriesBlockConstant ? 0 : 1) {}
  // With a stride of 0 every index reads the first sample, so loops can treat constants and
  // buffers alike without reading past the single value of a constant.
  float operator[](std::uint64_t i) const { return samples[i * stride]; }
  const float* samples;
  std::uint64_t stride;
};

// The block process of both VCA classes. With smootherTailKeepsActive (the
// multi-channel VCA) the gain only counts as zero once both smoothers have
// died away.
template <class Dsp, std::size_t N>
void ProcessVca(Dsp& dsp, const std::array<nd4::InputBuffer*, N>& signals,
                const std::array<nd4::OutputBuffer*, N>& outputs, bool smootherTailKeepsActive,
                std::uint64_t n) {
  VcaState& vca = dsp.vca;
  const std::int64_t blockSize = static_cast<std::int64_t>(n);

  const float bias = dsp.inBias.Read();
  // The start of the ramp has to be taken before Commit, while the input still knows the value of
  // the block before. The mode below follows the same order to detect a change.
  const float biasStart = RampStart(dsp.inBias);
  dsp.inBias.Commit(bias);

  const float modeValue = dsp.inMode.Read();
  const bool modeChanged = ChangedSinceLastBlock(dsp.inMode);
  dsp.inMode.Commit(modeValue);
  const int mode = ModeIndex(modeValue);

  const float rate = dsp.sampleRate;
  if (dsp.firstBlock) {
    dsp.firstBlock = false;
    for (AmplitudeSmoother* smoother : {&vca.smootherA, &vca.smootherB}) {
      // Configure leaves the state alone, so it is cleared here. The smoother's own time constant
      // is passed back in, so that only the rate changes and a smoother set to 0 seconds by ring
      // mode stays that way.
      if (smoother->sampleRate != rate || smoother->state != 0.0f) {
        smoother->state = 0.0f;
        smoother->Configure(smoother->timeConstant, rate);
      }
    }
  }

  // Updated ahead of the return for silence, so that the LEDs show the mode and go on fading when
  // no signal is connected.
  dsp.outModeUnipolarLed.Update(GateVolts(mode == kUnipolar));
  dsp.outModeBipolarLed.Update(GateVolts(mode == kBipolar));
  dsp.outModeRingLed.Update(GateVolts(mode == kRing));

  // Unipolar reaches a gain of 1 at 10 V and stops at 0 for negative sums; the other two modes
  // reach 1 at 5 V and invert the signal for negative sums.
  const float lowerGain = mode == kUnipolar ? 0.0f : -kMaxGain;
  const float scale = mode == kUnipolar ? 0.1f : 0.2f;

  if (modeChanged) {
    // In ring mode a time constant of 0 makes each smoother pass its input straight through, so
    // control signals at audio rate keep their edges. Changing between unipolar and bipolar leaves
    // the coefficients alone, and the states are kept in every case.
    const float seconds = mode == kRing ? 0.0f : kSmoothingSeconds;
    for (AmplitudeSmoother* smoother : {&vca.smootherA, &vca.smootherB}) {
      if (smoother->timeConstant != seconds) smoother->Configure(seconds, rate);
    }
  }

  // The start of the bias ramp counts too: when bias goes from 5 V to 0, this block still has to
  // play the way down, and only the next one can be silent.
  bool gainIsZero = dsp.inAmplitude1.IsSilent(blockSize) && dsp.inAmplitude2.IsSilent(blockSize) &&
                    biasStart == 0.0f && bias == 0.0f;
  if (smootherTailKeepsActive) {
    gainIsZero = gainIsZero && vca.smootherA.state == 0.0f && vca.smootherB.state == 0.0f;
  }
  const bool signalsSilent = std::all_of(signals.begin(), signals.end(), [&](const auto* input) {
    return input->IsSilent(blockSize);
  });
  if (gainIsZero || signalsSilent) {
    // The smoothers are not fed in a silent block and keep their states. The whole buffer is
    // silenced, not just the n samples of this block.
    for (nd4::OutputBuffer* out : outputs) out->Silence(nd4::kMaxBlockSize);
    return;
  }

  const float dynamics = dsp.inDynamics.Read();
  const float dynamicsStart = RampStart(dsp.inDynamics);
  dsp.inDynamics.Commit(dynamics);

  const InputSamples amplitudeA(dsp.inAmplitude1);
  const InputSamples amplitudeB(dsp.inAmplitude2);

  // Outputs that only CV inputs read take one value per block, unsmoothed.
  if (std::all_of(outputs.begin(), outputs.end(),
                  [](const auto* out) { return out->IsReadAsConstant(); })) {
    // Takes the target values of bias and dynamics rather than their ramps, and leaves the
    // smoothers unfed.
    const float gain = Limit(std::exp2(dynamics) * scale * (bias + amplitudeA[0] + amplitudeB[0]),
                             lowerGain, kMaxGain);
    for (std::size_t c = 0; c < N; ++c) {
      outputs[c]->WriteConstant(
          Limit(gain * InputSamples(*signals[c])[0], -kMaxOutput, kMaxOutput));
    }
    return;
  }

  // InputSamples has no default constructor, so the array cannot be filled in a loop; the index
  // pack builds all N elements at once.
  std::array<InputSamples, N> in = [&]<std::size_t... K>(std::index_sequence<K...>) {
    return std::array<InputSamples, N>{InputSamples(*signals[K])...};
  }
  (std::make_index_sequence<N>{});
  std::array<std::uint64_t, N> outStride{};
  // With a stride of 0 each write of the general loop lands on index 0, so an output read as a
  // constant ends up with the value of the last sample.
  for (std::size_t c = 0; c < N; ++c) outStride[c] = outputs[c]->IsReadAsConstant() ? 0 : 1;

  const float blockLength = static_cast<float>(n);
  const BlockRamp biasRamp(biasStart, bias, blockLength);
  const BlockRamp dynamicsRamp(dynamicsStart, dynamics, blockLength);

  // Steady block: amplitudes that hold one value for the whole block, steady
  // bias and dynamics, and smoothers that have settled on those amplitudes
  // (one more sample leaves their states as they are). Then every sample
  // gets the same gain as the first: worked out once, bit for bit the value
  // of the loop below.
  const auto constantOver = [blockSize](const nd4::InputBuffer& input, const InputSamples& x) {
    return x.stride == 0 || input.IsSilent(blockSize);
  };
  if (constantOver(dsp.inAmplitude1, amplitudeA) && constantOver(dsp.inAmplitude2, amplitudeB) &&
      biasRamp.IsSteady() && dynamicsRamp.IsSteady()) {
    // Tried on copies: if a state would still move, the real smoothers are untouched and the code
    // below starts from the same point.
    AmplitudeSmoother nextA = vca.smootherA;
    AmplitudeSmoother nextB = vca.smootherB;
    const float a = nextA.Feed(amplitudeA[0]);
    const float b = nextB.Feed(amplitudeB[0]);
    // Comparing bits instead of values tells +0 from -0, which a float comparison treats as equal.
    if (std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(vca.smootherA.state) &&
        std::bit_cast<std::uint32_t>(b) == std::bit_cast<std::uint32_t>(vca.smootherB.state)) {
      const float delta = dynamicsRamp.At(0.0f);
      // powerOf and power belong together and must be set together. While dynamics stays the same,
      // the power is reused across blocks and exp2 is not called again.
      if (std::bit_cast<std::uint32_t>(delta) != std::bit_cast<std::uint32_t>(vca.powerOf)) {
        vca.powerOf = delta;
        vca.power = std::exp2(delta);
      }
      const float gain =
          Limit(vca.power * scale * (a + biasRamp.At(0.0f) + b), lowerGain, kMaxGain);
      for (std::size_t c = 0; c < N; ++c) {
        const InputSamples x(*signals[c]);
        float* const out = outputs[c]->samples;
        if (outStride[c] == 0) {
          out[0] = Limit(gain * x[n - 1], -kMaxOutput, kMaxOutput);  // the loop's last write
        } else if (x.stride == 0) {
          std::fill(out, out + n, Limit(gain * x[0], -kMaxOutput, kMaxOutput));
        } else {
          const float* const samples = x.samples;
          for (std::uint64_t i = 0; i < n; ++i)
            out[i] = Limit(gain * samples[i], -kMaxOutput, kMaxOutput);
        }
        outputs[c]->MarkWritten(outStride[c] == 0 ? 1 : blockSize);
      }
      return;
    }
  }
  // Steady bias and dynamics, every output read as a buffer (the usual voice):
  // the smoothers run sample by sample into the sums a + bias + b, then the
  // gains and outputs go over the block in loops the compiler vectorises. The
  // same operations per sample as the loop below, so the same bits.
  if (biasRamp.IsSteady() && dynamicsRamp.IsSteady() &&
      std::all_of(outStride.begin(), outStride.end(), [](std::uint64_t s) { return s == 1; })) {
    const float delta = dynamicsRamp.At(0.0f);
    if (std::bit_cast<std::uint32_t>(delta) != std::bit_cast<std::uint32_t>(vca.powerOf)) {
      vca.powerOf = delta;
      vca.power = std::exp2(delta);
    }
    const float powerScale = vca.power * scale;
    const float beta = biasRamp.At(0.0f);
    // Left uninitialised, as the first n entries are written before they are read. n must not
    // exceed kMaxBlockSize.
    std::array<float, nd4::kMaxBlockSize> sums;
    AmplitudeSmoother smootherA = vca.smootherA;
    // A silent CV B on a smoother at rest gives b = +0 every sample.
    if (dsp.inAmplitude2.IsSilent(blockSize) && vca.smootherB.state == 0.0f) {
      const float heldA = amplitudeA[0];
      // Zero is left to Feed, which has its own rule for ending a tail at exactly 0. A non-zero
      // input takes the plain step however small the state is.
      if (amplitudeA.stride == 0 && heldA != 0.0f) {
        // A held non-zero CV A: every Feed takes the smoothing step with the
        // same x * (1 - coefficient), worked out once.
        const float coefficient = smootherA.coefficient;
        const float input = heldA * smootherA.oneMinusCoefficient;
        float state = smootherA.state;
        for (std::uint64_t i = 0; i < n; ++i) {
          state = state * coefficient + input;
          // PlusZero takes the place of adding b = +0. That addition would turn a sum of -0 into
          // +0, so dropping it altogether could change the sign of a zero.
          sums[i] = PlusZero(state + beta);
        }
        smootherA.state = state;
      } else {
        for (std::uint64_t i = 0; i < n; ++i) {
          sums[i] = PlusZero(smootherA.Feed(amplitudeA[i]) + beta);
        }
      }
      // The test above also accepts -0. Feeding silence would have left +0, so that is stored, but
      // not when the block has no samples and nothing would have been fed.
      if (n > 0) vca.smootherB.state = 0.0f;
    } else {
      AmplitudeSmoother smootherB = vca.smootherB;
      for (std::uint64_t i = 0; i < n; ++i) {
        const float a = smootherA.Feed(amplitudeA[i]);
        const float b = smootherB.Feed(amplitudeB[i]);
        // The order of the additions must match the general loop, because regrouping floats can
        // change the rounding.
        sums[i] = a + beta + b;
      }
      vca.smootherB = smootherB;
    }
    vca.smootherA = smootherA;
    for (std::uint64_t i = 0; i < n; ++i) {
      // From here on the array holds the limited gains, shared by all channels, instead of the
      // sums.
      sums[i] = Limit(powerScale * sums[i], lowerGain, kMaxGain);
    }
    for (std::size_t c = 0; c < N; ++c) {
      const InputSamples x(*signals[c]);
      float* const out = outputs[c]->samples;
      if (x.stride == 0) {
        const float value = x[0];
        for (std::uint64_t i = 0; i < n; ++i)
          out[i] = Limit(sums[i] * value, -kMaxOutput, kMaxOutput);
      } else {
        const float* const samples = x.samples;
        for (std::uint64_t i = 0; i < n; ++i)
          out[i] = Limit(sums[i] * samples[i], -kMaxOutput, kMaxOutput);
      }
      outputs[c]->MarkWritten(blockSize);
    }
    return;
  }
  // 2^delta only changes while the dynamics input moves.
  float powerOf = 0.0f;
  // Local to this loop and apart from the cached pair in the state. havePower forces exp2 on the
  // first sample, whatever the initial values are.
  float power = 1.0f;
  bool havePower = false;
  for (std::uint64_t i = 0; i < n; ++i) {
    // The general loop, for blocks in which bias or dynamics moves, or in which the smoothers are
    // unsettled and an output is read as a constant. The smoothers advance once per sample, not
    // once per channel, so all channels share one gain.
    const float a = vca.smootherA.Feed(amplitudeA[i]);
    const float b = vca.smootherB.Feed(amplitudeB[i]);
    const float t = static_cast<float>(i);
    const float beta = biasRamp.At(t);
    const float delta = dynamicsRamp.At(t);
    if (!havePower || !(delta == powerOf)) {
      power = std::exp2(delta);
      powerOf = delta;
      havePower = true;
    }
    const float gain = Limit(power * scale * (a + beta + b), lowerGain, kMaxGain);
    for (std::size_t c = 0; c < N; ++c) {
      outputs[c]->samples[i * outStride[c]] = Limit(gain * in[c][i], -kMaxOutput, kMaxOutput);
    }
  }
  for (std::size_t c = 0; c < N; ++c) {
    outputs[c]->MarkWritten(outStride[c] == 0 ? 1 : blockSize);
  }
}

}  // namespace

void AmplitudeSmoother::Configure(float seconds, float rate) {
  sampleRate = rate;
  timeConstant = seconds;
  // At or below a microsecond the smoother becomes a plain pass-through, which also avoids
  // dividing by 0 for ring mode.
  if (seconds <= 0.000001f) {
    coefficient = 0.0f;
    oneMinusCoefficient = 1.0f;
    return;
  }
  // This is e^(-1 / (seconds x rate)): 1 ms at 44100 Hz gives about 0.9776, so each sample covers
  // about 2.2 % of the remaining distance.
  coefficient = static_cast<float>(
      std::exp(static_cast<double>(-1.0f / seconds) / static_cast<double>(rate)));
  oneMinusCoefficient = 1.0f - coefficient;
}

VCAImp::VCAImp(float sampleRate) : Module(sampleRate), vca(sampleRate) {
  // Inputs marked like this may carry a single value per block, so ProcessVca has to read them
  // through InputSamples or check the stride first.
  inSignal.acceptsBlockConstant = true;
  inAmplitude1.acceptsBlockConstant = true;
  inAmplitude2.acceptsBlockConstant = true;
  outSignal.mayDeliverBlockConstant = true;
}

void VCAImp::ProcessBlock(std::uint64_t n) {
  // Passing false lets the output fall silent as soon as the CVs and bias are 0, even if a
  // smoother still holds a level. The multi-channel version passes true and plays that tail.
  ProcessVca<VCAImp, 1>(*this, {&inSignal}, {&outSignal}, false, n);
}

template <std::uint64_t Channels>
MultiChannelVCAImp<Channels>::MultiChannelVCAImp(float sampleRate)
    : nd4::Module<MultiChannelVCAImp<Channels>>(sampleRate), vca(sampleRate) {
  for (nd4::InputBuffer& input : inSignal) input.acceptsBlockConstant = true;
  inAmplitude1.acceptsBlockConstant = true;
  inAmplitude2.acceptsBlockConstant = true;
  for (nd4::OutputBuffer& out : outSignal) out.mayDeliverBlockConstant = true;
}

template <std::uint64_t Channels>
void MultiChannelVCAImp<Channels>::ProcessBlock(std::uint64_t n) {
  std::array<nd4::InputBuffer*, Channels> signals{};
  std::array<nd4::OutputBuffer*, Channels> outputs{};
  for (std::size_t c = 0; c < Channels; ++c) {
    signals[c] = &inSignal[c];
    outputs[c] = &outSignal[c];
  }
  ProcessVca(*this, signals, outputs, true, n);
}

// The member templates are defined in this source file, so another channel count needs its own
// instantiation here before other files can link against it.
template class MultiChannelVCAImp<2>;

namespace {

// The controls that both VCA fronts declare after their signal inputs.
template <class Front, class Imp>
void DeclareGainControls(Front& front, Imp& imp) {
  front.DeclareAudioInput("CV A", imp.inAmplitude1);
  front.DeclareAudioInput("CV B", imp.inAmplitude2);
  Quorvane::CVInputDesc::SetKind(front.DeclareCVInput("Vel", imp.inDynamics),
                                 Quorvane::VarInputDesc::kUnipolarModulation);
  // The 5 V is only the declared default; the input itself starts at 0 until something sets it.
  front.DeclareCVInputKnobWithDefault("Bias", imp.inBias, 0.0f, 10.0f, 5.0f);
  // The allowed values equal the Mode constants, which ModeIndex relies on when it turns the
  // switch value into a mode.
  front.DeclareCVInputSwitch("Mode", imp.inMode, {0.0f, 1.0f, 2.0f});
}

template <class Front, class Imp>
void DeclareModeLeds(Front& front, Imp& imp) {
  front.DeclareLedOutput("+", imp.outModeUnipolarLed);
  front.DeclareLedOutput("+/-", imp.outModeBipolarLed);
  front.DeclareLedOutput("Ring", imp.outModeRingLed);
}

}  // namespace

void VCA::DeclareControls() {
  DeclareAudioInput("In", imp_.inSignal);
  DeclareGainControls(*this, imp_);
  DeclareAudioOutput("Out", imp_.outSignal);
  DeclareModeLeds(*this, imp_);
}

void DualVCA::DeclareControls() {
  DeclareAudioInput("In 1", imp_.inSignal[0]);
  DeclareAudioInput("In 2", imp_.inSignal[1]);
  DeclareGainControls(*this, imp_);
  DeclareAudioOutput("Out 1", imp_.outSignal[0]);
  DeclareAudioOutput("Out 2", imp_.outSignal[1]);
  DeclareModeLeds(*this, imp_);
}

void RegisterVCAType() {
  Quorvane::ModuleFactory::RegisterModuleType<VCA>("VCA", "VCA", "VCA", "Quorvane", {"VCAs"}, 1);
}

void RegisterDualVCAType() {
  // The first string is the type name under which the factory creates the module; it has no space,
  // unlike the names after it.
  Quorvane::ModuleFactory::RegisterModuleType<DualVCA>("DualVCA", "Dual VCA", "Dual VCA",
                                                       "Quorvane", {"VCAs"}, 1);
}

}  // namespace QuorvaneModules
