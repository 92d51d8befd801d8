#pragma once
// Filtered random noise: a generator clocked at 40 kHz emits uniform values
// in [-5, 5), thinned by "Density" into sparse random impulses, through a
// resonant high-pass and low-pass filter and an output level. An audio output
// and a control-voltage output (one value per block, its own filters at the
// block rate) of the same character.

#include <cstdint>
#include <limits>
#include <random>

#include "engine/module_wrapper.h"
#include "engine/nd4_module.h"
#include "modules/dsp/last_result.h"

namespace QuorvaneModules {

class NoiseSourceImp : public nd4::Module<NoiseSourceImp> {
 public:
  // Two-pole state-variable filter whose band state saturates: softly toward
  // plus or minus 10 in the audio filters, hard at plus or minus 5 in the CV
  // filters.
  struct Filter {
    static Filter Audio();
    static Filter ControlVoltage();

    // g = tan(pi x min(fc, 0.49 rate) / rate), R = 1 / Q.
    void SetCoefficients(float cutoff, float q, float rate);
    // One step; returns the high-pass output (the low-pass is lp).
    float Step(float x);
    float HighPass(float x) { return Step(x); }
    float LowPass(float x) {
      Step(x);
      return lp;
    }

    // Above upper the band becomes aUp / (bUp - band) + cUp; below lower,
    // aLo / (bLo - band) + cLo.
    float aUp, bUp, cUp;
    float aLo, bLo, cLo;
    float upper, lower;
    float g = 0.0f;
    float r = 0.0f;
    float gPlusR = 0.0f;
    float h = 0.0f;
    float s1 = 0.0f;
    float s2 = 0.0f;
    float band = 0.0f;  // band value of the last step, after saturation
    // The arguments the coefficients were last worked out for (not a
    // number: none yet): unchanged controls need no tangent per block.
    float coefficientsCutoff = std::numeric_limits<float>::quiet_NaN();
    float coefficientsQ = std::numeric_limits<float>::quiet_NaN();
    float coefficientsRate = std::numeric_limits<float>::quiet_NaN();
    float lp = 0.0f;  // low-pass output of the last step
  };

  // The generator is seeded from the secure random source.
  explicit NoiseSourceImp(float sampleRate);

  void ProcessBlock(std::uint64_t n);
  // A filter whose state is no longer finite restarts from rest.
  void KeepFiltersFinite();

  // Restarts the generator from a fixed seed (tests).
  void SeedRandomGenerator(std::uint32_t seed) { random.seed(seed); }
  // One draw: u = r x 2^-32; 10 u / p - 5 when u < p (uniform in [-5, 5)), else 0.
  static float ImpulseValue(std::uint32_t r, float probability);

  nd4::InputVar inHighpassFreq{this, "inHighpassFreq", -5.0f};
  nd4::InputVar inHighpassQ{this, "inHighpassQ", 0.0f};
  nd4::InputVar inLowpassFreq{this, "inLowpassFreq", 6.5f};
  nd4::InputVar inLowpassQ{this, "inLowpassQ", -0.5f};
  nd4::InputVar inDensity{this, "inDensity", 10.0f};
  nd4::InputVar inOutputLevel{this, "inOutputLevel", 0.0f};
  nd4::OutputBuffer outNoise{this, "outNoise", 0.0f};
  nd4::OutputVar outNoiseCV{this, "outNoiseCV", 0.0f};

  Filter audioHighPass = Filter::Audio();
  Filter audioLowPass = Filter::Audio();
  Filter cvHighPass = Filter::ControlVoltage();
  Filter cvLowPass = Filter::ControlVoltage();
  float noiseValue = 0.0f;      // the generator's current value
  float clock = 0.0f;           // clock accumulator: a new value each time it passes 1
  float clockIncrement = 0.0f;  // per sample: 40000 Hz / sample rate, at most 0.95
  std::mt19937 random;

 private:
  // The controls' exponentials and logarithm, kept while the knobs stay put.
  CachedExp2 highpassOctaves_;
  CachedExp2 highpassQ_;
  CachedExp2 lowpassOctaves_;
  CachedExp2 lowpassQ_;
  CachedExp2 gainEnd_;
  CachedExp2 gainStart_;
  CachedExp audioProbability_;
  CachedExp cvProbability_;
  CachedLog logBlockRate_;
};

class NoiseSource : public Quorvane::ModuleWrapper<NoiseSourceImp> {
 public:
  explicit NoiseSource(Quorvane::SynthState& synthState) : ModuleWrapper(synthState) {}
  void DeclareControls() override;
};

void RegisterNoiseSourceType();

}  // namespace QuorvaneModules
