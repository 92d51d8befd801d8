#include "modules/processors/quantizer.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <string>

#include "engine/module_factory.h"
#include "modules/dsp/voltages.h"

namespace QuorvaneModules {

namespace {

constexpr float kSemitone = 0.083333336f;
constexpr float kFinePerVolt = 0.016666668f;  // 1/60: a semitone at either end of the knob
// Outputs sit this far below the note grid, so quantising again keeps the note.
constexpr float kGridOffset = 0.00001f;

}  // namespace

QuantizerImp::QuantizerImp(float sampleRate) : Module(sampleRate) {
  inSignal.acceptsBlockConstant = true;
  outQuantized.mayDeliverBlockConstant = true;
}

void QuantizerImp::ProcessBlock(std::uint64_t n) {
  Run(n, outQuantized.IsReadAsConstant());
}

void QuantizerImp::ProcessSecondBlock(std::uint64_t n) {
  Run(n, true);
}

void QuantizerImp::Run(std::uint64_t n, bool singleValue) {
  n = std::min<std::uint64_t>(n, static_cast<std::uint64_t>(nd4::kMaxBlockSize));
  const float fineValue = inFineTune.Read();
  inFineTune.Commit(fineValue);
  const float fine = fineValue * kFinePerVolt;

  // Every value computed reads the note switches and drives their LEDs once;
  // the switches hold one value per block, so they are read once here and
  // each LED takes one update per value.
  const std::uint64_t values = singleValue ? 1 : n;
  std::uint32_t enabled = 0;
  if (values > 0) {
    for (std::size_t k = 0; k < kNotes; ++k) {
      const float v = inActive[k].Read();
      inActive[k].Commit(v);
      const bool on = IsGateHigh(v);
      enabled |= static_cast<std::uint32_t>(on) << k;
      for (std::uint64_t i = 0; i < values; ++i) outActiveLed[k].Update(GateVolts(on));
    }
  }

  std::array<bool, kNotes> played{};
  const float* x = inSignal.Samples();
  if (singleValue) {
    outQuantized.WriteConstant(Quantise(x[0], fine, enabled, played));
  } else {
    const std::uint64_t stride = inSignal.carriesBlockConstant ? 0 : 1;
    for (std::uint64_t i = 0; i < n; ++i) {
      outQuantized.samples[i] = Quantise(x[i * stride], fine, enabled, played);
    }
    outQuantized.MarkWritten(static_cast<std::int64_t>(n));
  }
  for (std::size_t k = 0; k < kNotes; ++k) outPlayLed[k].Update(GateVolts(played[k]));
}

float QuantizerImp::Quantise(float x, float fine, std::uint32_t enabledNotes,
                             std::array<bool, kNotes>& played) {
  const std::uint32_t xBits = std::bit_cast<std::uint32_t>(x);
  const std::uint32_t fineBits = std::bit_cast<std::uint32_t>(fine);
  if (last_.known && last_.xBits == xBits && last_.fineBits == fineBits &&
      last_.enabled == enabledNotes) {
    if (last_.playedNote >= 0) played[static_cast<std::size_t>(last_.playedNote)] = true;
    return last_.result;
  }
  const auto remember = [&](float result, int playedNote) {
    last_ = {xBits, fineBits, enabledNotes, true, result, playedNote};
    if (playedNote >= 0) played[static_cast<std::size_t>(playedNote)] = true;
    return result;
  };

  // Note 12 is note 0 of the next octave.
  std::array<bool, kNotes + 1> enabled{};
  for (std::size_t k = 0; k < kNotes; ++k) enabled[k] = ((enabledNotes >> k) & 1u) != 0;
  enabled[kNotes] = enabled[0];

  const float f = std::fmod(x + kGridOffset, 1.0f);
  const float frac = f < 0.0f ? f + 1.0f : f;
  const float base = f < 0.0f ? (x - f) - 1.0f : x - f;

  // Candidates: each enabled note in the octave of x or the one below (and
  // note 0 of the octave above). A note replaces the candidate when either of
  // its distances beats the candidate's kept distance; it then takes the
  // nearer of its two octaves. Ties keep the lower note.
  int chosen = -1;
  float h = 0.0f;
  float chosenPitch = 0.0f;
  bool octaveBelow = false;
  for (std::size_t k = 0; k <= kNotes; ++k) {
    if (!enabled[k]) continue;
    const float p = static_cast<float>(k) * kSemitone;
    const float m = frac - p;
    const float d = m + 1.0f;
    if (chosen < 0 || std::fabs(m) < std::fabs(h) || std::fabs(d) < std::fabs(h)) {
      chosen = static_cast<int>(k);
      chosenPitch = p;
      octaveBelow = !(std::fabs(m) < std::fabs(d));
      h = octaveBelow ? d : m;
    }
  }
  if (chosen < 0) return remember(x, -1);

  const float result = (chosenPitch + fine) + base;
  return remember(octaveBelow ? result - 1.0f : result, chosen % static_cast<int>(kNotes));
}

}  // namespace QuorvaneModules

namespace QuorvaneModules {

void Quantizer::DeclareControls() {
  DeclareAudioInput("In", imp_.inSignal);
  DeclareAudioOutput("Out", imp_.outQuantized);
  DeclareCVInputKnobWithDefault("Fine", imp_.inFineTune, -5.0f, 5.0f, 0.0f);
  for (std::size_t k = 0; k < QuantizerImp::kNotes; ++k) {
    const std::string number = std::to_string(k + 1);
    DeclareCVInputOnOffSwitch("inActive" + number, imp_.inActive[k]);
    DeclareLedOutput("outActiveLed" + number, imp_.outActiveLed[k]);
    DeclareLedOutput("outPlayLed" + number, imp_.outPlayLed[k]);
  }
}

Quorvane::Module::UserValues Quantizer::UpgradeUserValues(const UserValues& snapshot) {
  UserValues upgraded = snapshot;
  if (upgraded.version < 2) {
    upgraded.version = 2;
    upgraded.cvInputValues.erase("inSignal");
    upgraded.audioInputLevels.emplace("inSignal", 5.0f);  // keeps a stored level
  }
  return upgraded;
}

void RegisterQuantizerType() {
  Quorvane::ModuleFactory::RegisterModuleType<Quantizer>("Quantizer", "Quantizer", "Quantizer",
                                                         "Quorvane", {"Signal Processors"}, 2);
}

}  // namespace QuorvaneModules
