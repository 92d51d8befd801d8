/*
 * Produces an envelope as one level per block from two gate inputs, a trigger and a reset.
 * ProcessBlock first reduces the inputs to events that may change the stage, then picks the
 * stage's target and time, moves the level one step and finally tests whether the stage ends. A
 * stage entered by that last test therefore takes effect in the next block, and an end-of-stage
 * output is high only in the block that ends its stage. Stage, level and latched velocity carry
 * over between blocks in ADSRImp, the previous gate readings in their ports.
 */
#include "modules/sources/adsr.h"

#include <algorithm>
#include <cmath>

#include "engine/module_factory.h"
#include "modules/dsp/rising_edge.h"
#include "modules/dsp/voltages.h"

namespace QuorvaneModules {
namespace {

constexpr float kMinStageSeconds = 0.001f;
constexpr float kMaxVelocityFactor = 1000.0f;
// 1 / (1 - e^-1): an exponential attack aimed this far beyond its target
// reaches the target after exactly one stage time.
constexpr float kAttackOvershoot = 1.5819767713546753f;
// ln 100: other stages leave 1 % of the distance after one stage time.
constexpr float kLnHundred = 4.6051702f;

enum class Gate { kLow, kRising, kHigh, kFalling };

Gate Classify(float previous, float current) {
  const bool was = IsGateHigh(previous);
  const bool is = IsGateHigh(current);
  if (was) return is ? Gate::kHigh : Gate::kFalling;
  return is ? Gate::kRising : Gate::kLow;
}

// The two gate inputs (jack and panel button) act as one gate.
Gate Combine(Gate a, Gate b) {
  const auto either = [&](Gate g) { return a == g || b == g; };
  // One input rising in the block in which the other falls counts as held, so handing the gate
  // from jack to button neither restarts nor releases the envelope.
  if (either(Gate::kHigh) || (a == Gate::kRising && b == Gate::kFalling) ||
      (a == Gate::kFalling && b == Gate::kRising)) {
    return Gate::kHigh;
  }
  if (either(Gate::kRising)) return Gate::kRising;
  if (either(Gate::kFalling)) return Gate::kFalling;
  return Gate::kLow;
}

// Reads a gate and keeps its value for the next block.
Gate ReadGate(nd4::InputVar& input) {
  const float current = input.Read();
  // lastValue still holds the previous block's reading here; committing first would hide every
  // edge.
  const Gate gate = Classify(input.lastValue, current);
  input.Commit(current);
  return gate;
}

float Limit(float x, float lo, float hi) {
  // A NaN fails the first comparison and gives lo.
  return x >= lo ? (x <= hi ? x : hi) : lo;
}

// The new level moves toward the target but does not pass it.
float NotPast(float next, float target, bool upward) {
  return upward ? std::min(next, target) : std::max(next, target);
}

}  // namespace

void ADSRImp::ProcessBlock(std::uint64_t n) {
  const bool first = firstBlock;
  firstBlock = false;

  const Gate jack = ReadGate(inGate);
  const Gate button = ReadGate(inManualGate);
  const bool trigger = RisingEdge(inTrig);
  const bool reset = RisingEdge(inReset);

  const float attackSeconds = attackSeconds_(inAttack.Read());
  const float decaySeconds = decaySeconds_(inDecay.Read());
  const float releaseSeconds = releaseSeconds_(inRelease.Read());
  const float sustain = Limit(inSustain.Read(), 0.0f, 10.0f);
  const float velocity = std::min(velocity_(inDynamics.Read()), kMaxVelocityFactor);
  // -5 to 5 V becomes -1 (linear) to 1 (exponential).
  const float shape = Limit(inLinExp.Read() * 0.2f, -1.0f, 1.0f);

  const Gate gate = Combine(jack, button);
  float endOfAttack = 0.0f;
  float endOfDecay = 0.0f;
  float endOfRelease = 0.0f;

  const auto startAttack = [&] {
    stage = Stage::kAttack;
    velocityFactor = velocity;
  };
  const auto startRelease = [&] {
    stage = Stage::kRelease;
    releaseStart = level;
  };

  // Restart after construction or reset, and the reset input.
  if (first) {
    oneShot = false;
    level = 0.0f;
    // A gate that is already high has no edge to wait for, so the attack starts here; a rising one
    // is left to the events below.
    if (gate == Gate::kHigh) {
      startAttack();
    } else {
      stage = Stage::kIdle;
    }
  } else {
    // kRising is left out on purpose: the gate branch below needs the flag to see that a one-shot
    // is running.
    if (gate == Gate::kHigh || gate == Gate::kFalling) oneShot = false;
    if (reset) {
      level = 0.0f;
      if (gate == Gate::kHigh || oneShot) {
        startAttack();
      } else {
        stage = Stage::kIdle;
      }
    }
  }

  // Gate and trigger events.
  if (trigger) {
    // The level is kept, so a retrigger moves on from where the envelope stands.
    startAttack();
    oneShot = gate == Gate::kLow;
  } else if (gate == Gate::kRising) {
    if (oneShot) {
      oneShot = false;  // a gate opening during a one-shot does not restart it
    } else {
      startAttack();
    }
  } else if (gate == Gate::kFalling) {
    startRelease();
  } else if (gate == Gate::kLow) {
    // Catches an open stage without a gate, such as a trigger in the block in which the gate
    // falls: it starts an attack with oneShot false, and the next block releases it.
    const bool open = stage == Stage::kAttack || stage == Stage::kDecay || stage == Stage::kSustain;
    if (open && !oneShot) startRelease();
  }

  float seconds = releaseSeconds;
  float target = 0.0f;
  switch (stage) {
    case Stage::kIdle:
      oneShot = false;
      break;
    case Stage::kAttack:
      seconds = attackSeconds;
      target = 10.0f * velocityFactor;
      break;
    case Stage::kDecay:
    case Stage::kSustain:
      seconds = decaySeconds;
      target = sustain * velocityFactor;
      break;
    case Stage::kRelease:
      break;
  }
  // Written as a negation so that NaN is raised to the minimum too.
  if (!(seconds >= kMinStageSeconds)) seconds = kMinStageSeconds;

  // Equality counts as upward in the attack; otherwise a linear share would pull the level below
  // the target, NotPast would put it back, and the attack would not end.
  const bool upward = target > level || (stage == Stage::kAttack && target == level);
  // Stage time in blocks: 0.1 s at 48000 Hz with n = 64 gives 75.
  const float stageBlocks = seconds * sampleRate / static_cast<float>(n);

  // Exponential and linear candidates, blended by the shape.
  float coefficient;
  float aim;
  if (stage == Stage::kAttack && upward) {
    // After stageBlocks steps e^-1 of the distance to the aim is left, so from 0 the level reaches
    // (1 - e^-1) x 1.582 x target = target.
    coefficient = coefficient_(-1.0f / stageBlocks);
    aim = kAttackOvershoot * target;
  } else {
    coefficient = coefficient_(-kLnHundred / stageBlocks);
    aim = target;
  }
  // Near 0 the candidate becomes exactly 0 instead of shrinking on into ever smaller numbers.
  const float exponential = (std::fabs(level) < 1e-7f && aim == 0.0f)
                                ? 0.0f
                                : coefficient * level + (1.0f - coefficient) * aim;
  // The slope is 10 V per stage time whatever the distance: a linear decay from 10 V to 5 V takes
  // half the decay time.
  const float linear = upward ? level + 10.0f / stageBlocks : level - 10.0f / stageBlocks;
  const float exponentialWeight = 0.5f + 0.5f * shape;
  const float next = exponential * exponentialWeight + linear * (0.5f - 0.5f * shape);

  switch (stage) {
    case Stage::kAttack:
      // A retrigger at lower velocity can start above the target: level 10 and target 5 usually
      // leave next above 5, so the attack ends at once and the decay continues from there.
      if (next >= target) {
        level = upward ? target : next;
        endOfAttack = 10.0f;
        stage = Stage::kDecay;
        peak = level;
      } else {
        level = NotPast(next, target, upward);
      }
      break;
    case Stage::kDecay: {
      const float span = peak - sustain * velocityFactor;
      // The exponential only approaches its target, so the stage ends within 1 % of the span: peak
      // 10 and sustain 5 end it at 5.05 V. A purely linear decay runs right to the target.
      if (next > target + 0.01f * exponentialWeight * span) {
        level = next;
      } else {
        endOfDecay = 10.0f;
        if (oneShot) {
          // Must be set before startRelease, which stores the level as releaseStart.
          level = std::max(next, 0.0f);
          startRelease();
        } else {
          stage = Stage::kSustain;
          level = std::max(next, target);
        }
      }
      break;
    }
    case Stage::kRelease: {
      // The velocity factor scales the end threshold although the start level
      // already contains it; patches are tuned to this.
      const float span = velocityFactor * releaseStart;
      if (next > 0.01f * exponentialWeight * span) {
        level = next;
      } else {
        endOfRelease = 10.0f;
        // The small remainder is not cut off; the idle stage lets it fade to 0 with the release
        // time.
        level = std::max(next, 0.0f);
        stage = Stage::kIdle;
      }
      break;
    }
    case Stage::kIdle:
    case Stage::kSustain:
      // In the sustain stage, a changed sustain input is followed at the decay rate.
      level = NotPast(next, target, upward);
      break;
  }

  outEnvelope.value = level;
  // Goes negative once velocity lifts the level above 10 V: a level of 20 gives -10.
  outEnvelopeInv.value = 10.0f - level;
  outEndOfAttack.value = endOfAttack;
  outEndOfDecay.value = endOfDecay;
  outEndOfRelease.value = endOfRelease;

  outEnvelopeLed.Update(level);
  outEnvelopeInvLed.Update(10.0f - level);
  outEndOfAttackLed.Update(endOfAttack);
  outEndOfDecayLed.Update(endOfDecay);
  outEndOfReleaseLed.Update(endOfRelease);
}

void ADSR::DeclareControls() {
  DeclareCVInput("Gate", imp_.inGate);
  DeclareCVInputButton("Gate", imp_.inManualGate);
  DeclareCVInput("Trig", imp_.inTrig);
  DeclareCVInput("Reset", imp_.inReset);
  DeclareCVInput("Vel", imp_.inDynamics);
  // Times are 2^knob seconds: attack about 4 ms to 8 s, decay and release about 16 ms to 32 s.
  DeclareCVInputKnob("Attack", imp_.inAttack, -8.0f, 3.0f);
  DeclareCVInputKnob("Decay", imp_.inDecay, -6.0f, 5.0f);
  DeclareCVInputKnob("Sustain", imp_.inSustain, 0.0f, 10.0f);
  DeclareCVInputKnob("Release", imp_.inRelease, -6.0f, 5.0f);
  DeclareCVInputKnob("Lin/Exp", imp_.inLinExp, -5.0f, 5.0f);
  DeclareCVOutput("Env", imp_.outEnvelope);
  DeclareLedOutput("Env", imp_.outEnvelopeLed);
  DeclareCVOutput("InvEnv", imp_.outEnvelopeInv);
  DeclareLedOutput("InvEnv", imp_.outEnvelopeInvLed);
  DeclareCVOutput("EOA", imp_.outEndOfAttack);
  DeclareLedOutput("EOA", imp_.outEndOfAttackLed);
  DeclareCVOutput("EOD", imp_.outEndOfDecay);
  DeclareLedOutput("EOD", imp_.outEndOfDecayLed);
  DeclareCVOutput("EOR", imp_.outEndOfRelease);
  DeclareLedOutput("EOR", imp_.outEndOfReleaseLed);
}

void RegisterADSRType() {
  Quorvane::ModuleFactory::RegisterModuleType<ADSR>("ADSR", "ADSR", "ADSR", "Quorvane",
                                                    {"CV Generators"}, 1);
}

}  // namespace QuorvaneModules
