#include "modules/processors/slew.h"

#include <algorithm>
#include <cmath>

#include "engine/module_factory.h"
#include "modules/dsp/read_once.h"
#include "modules/dsp/rising_edge.h"
#include "modules/dsp/voltages.h"

namespace QuorvaneModules {

namespace {

constexpr float kDenormalGuard = 1e-22f;
// Times at or below this are instant.
constexpr double kShortestTime = 0.000001;

// Limits to -1..1; a value that is not a number counts as 0.
float LimitUnit(float v) {
  if (std::isnan(v)) return 0.0f;
  return std::min(std::max(v, -1.0f), 1.0f);
}

// Whether next lies strictly closer to target than value, without passing it.
bool StepsTowards(float value, float next, float target) {
  if (value < target) return next > value && next <= target;
  if (value > target) return next < value && next >= target;
  return false;
}

bool IsInstant(float seconds) {
  return static_cast<double>(seconds) < kShortestTime;
}

// How many values an output gets this block, and at what rate: one per block
// when only CV inputs read it, else one per sample.
struct OutputRun {
  std::uint64_t count;
  float rate;
};

OutputRun RunOf(const nd4::OutputBuffer& output, std::uint64_t n, float sampleRate) {
  if (output.IsReadAsConstant()) return {1, sampleRate / static_cast<float>(n)};
  return {n, sampleRate};
}

void Fill(nd4::OutputBuffer& output, std::uint64_t count, float value) {
  std::fill(output.samples, output.samples + count, value);
  output.MarkWritten(static_cast<std::int64_t>(count));
}

}  // namespace

SlewLimiterImp::SlewLimiterImp(float sampleRate) : Module(sampleRate) {
  outLin.mayDeliverBlockConstant = true;
  outExp.mayDeliverBlockConstant = true;
}

void SlewLimiterImp::ProcessBlock(std::uint64_t n) {
  n = std::min<std::uint64_t>(n, static_cast<std::uint64_t>(nd4::kMaxBlockSize));
  const float x = ReadOnce(inSignal);
  const float time = std::exp2(ReadOnce(inRate));
  const float skew = LimitUnit(ReadOnce(inUpDown) * 0.2f);
  const bool reset = RisingEdge(inReset);
  outResetLed.Update(GateVolts(reset));
  if (n == 0) return;

  const float riseTime = skew < 0.0f ? (skew + 1.0f) * time : time;
  const float fallTime = skew > 0.0f ? (1.0f - skew) * time : time;
  const OutputRun expRun = RunOf(outExp, n, sampleRate);
  const OutputRun linRun = RunOf(outLin, n, sampleRate);

  if (firstBlock || reset) {
    firstBlock = false;
    linear_ = x;
    onePole_ = x;
    Fill(outExp, expRun.count, x);
    Fill(outLin, linRun.count, x);
    return;
  }

  // One-pole: 99 % of a step in the rise or fall time, direction fixed per block.
  const float expTime = x < onePole_ ? fallTime : riseTime;
  if (IsInstant(expTime)) {
    onePole_ = x;
    Fill(outExp, expRun.count, x);
  } else {
    const float corner = 0.7329356f / expTime;  // ln 100 / 2 pi per second
    if (0.45f * expRun.rate >= corner) {
      const auto a = static_cast<float>(
          std::exp(-6.2831855 * static_cast<double>(corner) / static_cast<double>(expRun.rate)));
      const float input = (1.0f - a) * x + kDenormalGuard;
      float y = onePole_;
      for (std::uint64_t i = 0; i < expRun.count; ++i) {
        y = a * y + input;
        outExp.samples[i] = y;
      }
      onePole_ = y;
      outExp.MarkWritten(static_cast<std::int64_t>(expRun.count));
    } else {
      onePole_ = x + kDenormalGuard;
      Fill(outExp, expRun.count, onePole_);
    }
  }

  // Constant slope: 10 V in the rise or fall time, never past the input.
  const float linTime = x < linear_ ? fallTime : riseTime;
  if (IsInstant(linTime)) {
    linear_ = x;
    Fill(outLin, linRun.count, x);
  } else {
    const float step = 10.0f / (linTime * linRun.rate);
    float v = linear_;
    for (std::uint64_t i = 0; i < linRun.count; ++i) {
      if (x > v) {
        v += step;
        if (x < v) v = x;
      } else if (x < v) {
        v -= step;
        if (x > v) v = x;
      }
      outLin.samples[i] = v;
    }
    linear_ = v;
    outLin.MarkWritten(static_cast<std::int64_t>(linRun.count));
  }
}

void PortamentoImp::ProcessBlock(std::uint64_t n) {
  const float x = ReadOnce(inSignal);
  const float time = std::exp2(ReadOnce(inRate));
  const bool active = IsGateHigh(ReadOnce(inActive));
  const bool reset = RisingEdge(inReset);
  const float blend = ReadOnce(inConstProp);

  if (firstBlock) {
    firstBlock = false;
    y_ = x;
  } else if (!active || reset || IsInstant(time) || n == 0) {
    y_ = x;
  } else {
    const float cp = LimitUnit(blend * 0.2f) * 0.5f;
    const float blocks = sampleRate * time / static_cast<float>(n);  // blocks in the glide time
    const auto a = static_cast<float>(std::exp(-4.6051702 / static_cast<double>(blocks)));
    const float b = 1.0f - a;
    // Proportional: 99 % of a step in the glide time; lands on 0 V exactly.
    const float e = (x == 0.0f && std::fabs(y_) < 1e-7f) ? 0.0f : a * y_ + b * x;
    // Constant rate: one volt per glide time, not past the input.
    const float step = 1.0f / blocks;
    float l = y_;
    if (x > y_) {
      l = std::min(y_ + step, x);
    } else if (x < y_) {
      l = std::max(y_ - step, x);
    }
    const float glided = (0.5f + cp) * l + (0.5f - cp) * e;
    // Close to the target the single-precision step stops moving (or rounds
    // past it): land on the target then.
    y_ = StepsTowards(y_, glided, x) ? glided : x;
  }

  outSignal.value = y_;
  outActiveLed.Update(GateVolts(active));
  outResetLed.Update(GateVolts(reset));
}

}  // namespace QuorvaneModules

namespace QuorvaneModules {

void SlewLimiter::DeclareControls() {
  DeclareCVInput("In", imp_.inSignal);
  DeclareAudioOutput("Lin", imp_.outLin);
  DeclareAudioOutput("Exp", imp_.outExp);
  DeclareCVInputKnob("Rate", imp_.inRate, -7.0f, 3.0f);
  DeclareCVInputKnobWithDefault("Skew", imp_.inUpDown, -5.0f, 5.0f, 0.0f);
  DeclareCVInput("Reset", imp_.inReset);
  DeclareLedOutput("Reset", imp_.outResetLed);
}

void Portamento::DeclareControls() {
  DeclareCVInput("In", imp_.inSignal);
  DeclareCVOutput("Out", imp_.outSignal);
  DeclareCVInputKnob("Rate", imp_.inRate, -7.643856f, 0.0f);
  DeclareCVInputKnobWithDefault("CstProp", imp_.inConstProp, -5.0f, 5.0f, 0.0f);
  DeclareCVInput("Active", imp_.inActive);
  DeclareLedOutput("Active", imp_.outActiveLed);
  DeclareCVInput("Reset", imp_.inReset);
  DeclareLedOutput("Reset", imp_.outResetLed);
}

void RegisterSlewLimiterType() {
  Quorvane::ModuleFactory::RegisterModuleType<SlewLimiter>(
      "SlewLimiter", "Slew Limiter", "Slew Limiter", "Quorvane", {"Signal Processors"}, 1);
}

void RegisterPortamentoType() {
  Quorvane::ModuleFactory::RegisterModuleType<Portamento>("Portamento", "Glide", "Glide",
                                                          "Quorvane", {"Signal Processors"}, 1);
}

}  // namespace QuorvaneModules
