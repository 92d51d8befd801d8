#pragma once
// Sarvel resonator filter ("SarvelFilter"): a modal resonator. The input
// excites 17 resonant two-pole sections tuned to the modes of a resonating
// object (sarvel_tables.h); the output sums their responses weighted by the
// object's mode amplitudes at the excitation position. Mode 0 is a resonant
// low-pass at the cutoff, modes 1 to 16 band-passes at the cutoff times their
// ratios. Every section soft-limits its band-pass integrator.

#include <array>
#include <cstdint>

#include "engine/module_wrapper.h"
#include "engine/nd4_module.h"
#include "modules/dsp/last_result.h"
#include "modules/dsp/soft_limiter.h"
#include "modules/processors/sarvel_tables.h"

namespace QuorvaneModules {

class SarvelFilterImp final : public nd4::Module<SarvelFilterImp> {
 public:
  static constexpr int kSections = sarvel::kModes;

  // One two-pole section.
  struct Section {
    float J = 0.0f;  // prewarped frequency coefficient
    float k = 0.0f;  // damping
    float jPlusK = 0.0f;
    float inverseDenominator = 1.0f;  // 1 / (J (J + k) + 1)
    float s1 = 0.0f;
    float s2 = 0.0f;
  };

  explicit SarvelFilterImp(float sampleRate);

  void ProcessBlock(std::uint64_t n);

  // Highest mode frequency for a sample rate.
  static float MaxModeFrequency(float rate);

  nd4::InputVar inCutoff{this, "inCutoff", 0.0f};
  nd4::InputVar inQ{this, "inQ", 5.0f};
  nd4::InputVar inPosition{this, "inPosition", 2.9f};      // not shown: fixed at 0.29
  nd4::InputVar inLowCutMode{this, "inLowCutMode", 0.0f};  // not shown, not used
  nd4::InputVar inResonator{this, "inResonator", 6.0f};
  nd4::InputVar inModularPitch{this, "inModularPitch", 0.0f};
  nd4::InputVar inInputGain{this, "inInputGain", 0.0f};  // not shown: unity
  nd4::InputVar inOutputGain{this, "inOutputGain", 0.0f};
  nd4::InputBuffer inAudio{this, "inAudio"};
  nd4::OutputBuffer outAudio{this, "outAudio", 0.0f};

  static constexpr float kLimiterThreshold = 5.0f;
  SoftLimiter limiter{kLimiterThreshold};
  std::array<Section, kSections> sections{};
  // The amplitudes of the last block; the next block ramps from them.
  sarvel::ModeSet previousAmplitudes{};

 private:
  // Runs all sections over the block: section 0 alone, the band-pass
  // sections four at a time in the lanes of a vector (independent
  // recursions, the same operations per lane); the output sums their
  // responses in section order.
  void RunSections(std::uint64_t n, const float* excitation, const sarvel::ModeSet& from,
                   const sarvel::ModeSet& amplitudes, float* out);

  // What the section coefficients and the amplitudes were last worked out
  // from; the same values give the same coefficients.
  std::array<float, 6> coefficientsKey_{};
  bool coefficientsKnown_ = false;
  sarvel::ModeSet amplitudes_{};
  // The controls' exponentials, kept while the controls stay put.
  CachedExp2 octaves_;
  CachedExp2 qFactor_;
  CachedExp2 inputGainStart_, inputGainEnd_;
  CachedExp2 outputGainStart_, outputGainEnd_;
};

class SarvelFilterModule : public Quorvane::ModuleWrapper<SarvelFilterImp> {
 public:
  explicit SarvelFilterModule(Quorvane::SynthState& synthState) : ModuleWrapper(synthState) {}
  void DeclareControls() override;
};

void RegisterSarvelFilterType();

}  // namespace QuorvaneModules
