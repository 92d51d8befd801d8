#pragma once
// Attack-decay-sustain-release envelope generator at control rate: one new
// envelope value per internal block, times in blocks of the block rate.

#include <cmath>
#include <cstdint>

#include "engine/module_wrapper.h"
#include "engine/nd4_module.h"
#include "modules/dsp/last_result.h"

namespace QuorvaneModules {

class ADSRImp : public nd4::Module<ADSRImp> {
 public:
  enum class Stage : std::int32_t {
    kIdle = 0,
    kAttack = 1,
    kDecay = 2,
    kSustain = 3,
    kRelease = 4
  };

  explicit ADSRImp(float sampleRate) : Module(sampleRate) {}

  void ProcessBlock(std::uint64_t n);

  nd4::InputVar inGate{this, "inGate", 0.0f};
  nd4::InputVar inManualGate{this, "inManualGate", 0.0f};
  nd4::InputVar inTrig{this, "inTrig", 0.0f};
  nd4::InputVar inReset{this, "inReset", 0.0f};
  nd4::InputVar inDynamics{this, "inDynamics", 0.0f};
  nd4::InputVar inAttack{this, "inAttack", -3.321928f};  // 0.1 s
  nd4::InputVar inDecay{this, "inDecay", 0.0f};          // 1 s
  nd4::InputVar inSustain{this, "inSustain", 0.0f};
  nd4::InputVar inRelease{this, "inRelease", -2.321928f};  // 0.2 s
  nd4::InputVar inLinExp{this, "inLinExp", 5.0f};          // exponential
  nd4::OutputVar outEnvelope{this, "outEnvelope", 0.0f};
  nd4::OutputVar outEnvelopeInv{this, "outEnvelopeInv", 0.0f};
  nd4::OutputVar outEndOfAttack{this, "outEndOfAttack", 0.0f};
  nd4::OutputLed outEndOfAttackLed{this, "outEndOfAttackLed"};
  nd4::OutputVar outEndOfDecay{this, "outEndOfDecay", 0.0f};
  nd4::OutputLed outEndOfDecayLed{this, "outEndOfDecayLed"};
  nd4::OutputVar outEndOfRelease{this, "outEndOfRelease", 0.0f};
  nd4::OutputLed outEndOfReleaseLed{this, "outEndOfReleaseLed"};
  nd4::OutputLed outEnvelopeLed{this, "outEnvelopeLed"};
  nd4::OutputLed outEnvelopeInvLed{this, "outEnvelopeInvLed"};

  Stage stage = Stage::kIdle;
  // Set when a trigger starts the envelope with both gates low: the decay is
  // then followed by the release instead of the sustain.
  bool oneShot = false;
  float level = 0.0f;           // volts
  float velocityFactor = 1.0f;  // latched at each attack start
  float peak = 0.0f;            // level at the end of the last attack
  float releaseStart = 0.0f;    // level at which the release began

 private:
  // e^x in double precision, rounded to single: the per-block coefficient.
  struct ExpFunction {
    float operator()(float x) const { return static_cast<float>(std::exp(static_cast<double>(x))); }
  };

  // The knobs mostly stay put: their exponentials are kept between blocks.
  CachedExp2 attackSeconds_;
  CachedExp2 decaySeconds_;
  CachedExp2 releaseSeconds_;
  CachedExp2 velocity_;
  LastResult<ExpFunction> coefficient_;
};

class ADSR : public Quorvane::ModuleWrapper<ADSRImp> {
 public:
  explicit ADSR(Quorvane::SynthState& synthState) : ModuleWrapper(synthState) {}
  void DeclareControls() override;
};

void RegisterADSRType();

}  // namespace QuorvaneModules
