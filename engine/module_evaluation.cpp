// Per-block evaluation of a module: pull the sources, prepare the inputs
// (glided knobs, modulation sums, audio levels and fades), run the DSP.
// Audio thread only: nothing here allocates or takes a lock.

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

#include "engine/module.h"
#include "engine/nd4_module.h"
#include "engine/synth_state.h"

namespace Quorvane {

namespace {

constexpr float kGainPerUnit = 0.2f;  // a level or amount of 5 is unity

}  // namespace

void VarInputDesc::Prepare(VarInputDesc& description, SynthState&) {
  const float sourceValue = LoadSharedValue(description.sourceValueAddress);
  GlideState& glide = description.glideState;
  float value;
  if (description.glide) {
    value = glide.Advance(sourceValue);
  } else {
    glide.current = glide.target = sourceValue;
    glide.first = false;
    value = sourceValue;
  }

  const uint64_t slots = std::min<uint64_t>(description.modulationCount, kModulationSlots);
  // Most inputs have nothing patched into their slots, and their amounts
  // rest. Each such slot adds amount x 0.2 x +0, a zero with the amount's
  // sign, and its glide would not move. Zeros change nothing but a sum of
  // -0, which a +0 turns into +0, so while no amount moves the slots come
  // down to that one step. (A not-a-number value takes the full path, which
  // quiets it exactly as the additions would.)
  if (description.slotsResting && value == value) {
    bool amountsKept = true;
    for (uint64_t i = 0; i < slots; ++i) {
      const ModulationSlot& slot = description.modulation[i];
      amountsKept = amountsKept && LoadSharedValue(slot.amountAddress) == slot.amountGlide.target;
    }
    if (amountsKept) {
      if (description.restingPositiveZero && value == 0.0f) value = value + 0.0f;
      description.value = value;
      return;
    }
  }

  bool resting = true;
  bool positiveZero = false;
  for (uint64_t i = 0; i < slots; ++i) {
    ModulationSlot& slot = description.modulation[i];
    const float amount = slot.amountGlide.Advance(LoadSharedValue(slot.amountAddress));
    value = value + amount * kGainPerUnit * LoadSharedValue(slot.sourceValueAddress);
    resting = resting && slot.sourceValueAddress == &slot.ownValue &&
              std::bit_cast<uint32_t>(slot.ownValue) == 0 && slot.amountGlide.target == amount &&
              std::isfinite(amount);
    positiveZero = positiveZero || !std::signbit(amount);
  }
  description.slotsResting = resting;
  description.restingPositiveZero = positiveZero;
  description.value = value;
}

bool VarInputDesc::IsAtRest(const VarInputDesc& description) {
  const GlideState& glide = description.glideState;
  return description.sourceValueAddress == &description.userValue && !glide.first &&
         glide.current == glide.target && description.slotsResting &&
         std::isfinite(description.value);
}

bool VarInputDesc::UserValuesKept(const VarInputDesc& description, bool amounts) {
  if (LoadSharedValue(&description.userValue) != description.glideState.target) return false;
  if (!amounts) return true;
  const uint64_t slots = std::min<uint64_t>(description.modulationCount, kModulationSlots);
  for (uint64_t i = 0; i < slots; ++i) {
    const ModulationSlot& slot = description.modulation[i];
    if (LoadSharedValue(slot.amountAddress) != slot.amountGlide.target) return false;
  }
  return true;
}

bool AudioInputDesc::IsAtRest(const AudioInputDesc& description) {
  const nd4::InputBuffer& input = *description.port;
  const GlideState& glide = description.gainGlide;
  return description.producer == nullptr && description.connectionState == kUnconnected &&
         input.IsUnconnected() && !input.carriesBlockConstant && !glide.first &&
         glide.current == glide.target;
}

bool AudioInputDesc::UserValuesKept(const AudioInputDesc& description, bool) {
  return LoadSharedValue(description.levelAddress) * kGainPerUnit == description.gainGlide.target;
}

void AudioInputDesc::SetCabledOutput(nd4::OutputBuffer*& cabled, nd4::OutputBuffer* output) {
  if (cabled != nullptr) --cabled->cableCount;
  cabled = output;
  if (cabled != nullptr) ++cabled->cableCount;
}

void AudioInputDesc::PointInputAt(nd4::InputBuffer& input, nd4::OutputBuffer* buffer) {
  if (input.sourceBuffer != input.defaultBuffer) --input.sourceBuffer->readerCount;
  input.sourceBuffer = buffer;
  if (buffer != input.defaultBuffer) ++buffer->readerCount;
  input.data = nullptr;
  input.carriesBlockConstant = false;
}

void AudioInputDesc::Prepare(AudioInputDesc& description, SynthState& graph) {
  nd4::InputBuffer& input = *description.port;
  const uint64_t n = std::min<uint64_t>(graph.blockSize, nd4::kMaxBlockSize);
  const float gain =
      description.gainGlide.Advance(LoadSharedValue(description.levelAddress) * kGainPerUnit);

  if (description.producer == nullptr) {
    PointInputAt(input, input.defaultBuffer);
    return;
  }

  if (description.sourceKind == SourceKind::kAudio) {
    const float* source = input.data != nullptr ? input.data : input.sourceBuffer->samples;
    const bool hasRealSource = input.sourceBuffer != input.defaultBuffer;
    int32_t state = description.connectionState;
    if (state == kFadingIn) {
      if (hasRealSource)
        description.previousSource = input.sourceBuffer;
      else
        state = description.connectionState = kConnected;
    }
    if (state != kFadingIn && state != kFadingOut) {
      if (gain == 1.0f) return;  // read the producer's buffer in place
      if (hasRealSource) description.previousSource = input.sourceBuffer;
    }

    nd4::OutputBuffer* out = graph.TakeScratchBuffer();
    if (out == nullptr) {
      // No scratch buffer left in this block: the input is silent for
      // the block and returns to its source afterwards.
      if (description.previousSource == nullptr && hasRealSource && state != kFadingOut)
        description.previousSource = input.sourceBuffer;
      PointInputAt(input, input.defaultBuffer);
      return;
    }
    const float rampStep = gain * (1.0f / static_cast<float>(n));
    if (state == kFadingIn) {
      for (uint64_t i = 0; i < n; ++i)
        out->samples[i] = source[i] * (static_cast<float>(i) * rampStep);
    } else if (state == kFadingOut) {
      for (uint64_t i = 0; i < n; ++i)
        out->samples[i] = source[i] * (gain - static_cast<float>(i) * rampStep);
    } else {
      for (uint64_t i = 0; i < n; ++i) out->samples[i] = source[i] * gain;
    }
    out->length = static_cast<int64_t>(n);
    out->zeroCount = 0;
    PointInputAt(input, out);
    return;
  }

  // A CV output feeds the audio input.
  float value =
      description.sourceOutput != nullptr ? *description.sourceOutput->valueAddress * gain : 0.0f;
  if (input.acceptsBlockConstant) {
    description.perBlockConstant = value;
    PointInputAt(input, input.defaultBuffer);
    input.data = &description.perBlockConstant;
    input.carriesBlockConstant = true;
    if (description.connectionState == kFadingIn) description.connectionState = kConnected;
    return;
  }

  if (description.connectionState == kFadingOut)
    value = 0.0f;
  else if (description.connectionState == kFadingIn)
    description.connectionState = kConnected;
  nd4::OutputBuffer* out = graph.TakeScratchBuffer();
  if (out == nullptr) {
    PointInputAt(input, input.defaultBuffer);
    return;
  }
  if (value == 0.0f) {
    out->Silence(nd4::kMaxBlockSize);
  } else {
    std::fill(out->samples, out->samples + n, value);
    out->length = static_cast<int64_t>(n);
    out->zeroCount = 0;
  }
  PointInputAt(input, out);
}

void AudioInputDesc::PostProcess(AudioInputDesc& description) {
  nd4::InputBuffer& input = *description.port;
  switch (description.connectionState) {
    case kFadingIn:
    case kConnected:
      if (description.previousSource != nullptr) {
        PointInputAt(input, description.previousSource);
        description.previousSource = nullptr;
      }
      description.connectionState = kConnected;
      break;
    case kFadingOut:
      PointInputAt(input, input.defaultBuffer);
      SetCabledOutput(description.cabledOutput, nullptr);
      description.producer = nullptr;
      description.outputPortId = 0;
      description.sourceKind = SourceKind::kNone;
      description.sourceOutput = nullptr;
      description.previousSource = nullptr;
      description.connectionState = kUnconnected;
      break;
    default:
      break;
  }
}

namespace {

// Whether an input can be at rest after its preparation: an audio input
// without a producer, a CV input reading its own knob (IsAtRest asks these
// first; the test here saves the call for the connected inputs).
inline bool MayRest(const AudioInputDesc& description) {
  return description.producer == nullptr;
}
inline bool MayRest(const VarInputDesc& description) {
  return description.sourceValueAddress == &description.userValue;
}

// A connected audio cable read in place at unity gain, its level kept: its
// preparation would change nothing.
inline bool SteadyInPlace(const AudioInputDesc& description) {
  const GlideState& glide = description.gainGlide;
  return description.connectionState == AudioInputDesc::kConnected &&
         description.sourceKind == SourceKind::kAudio && description.producer != nullptr &&
         !glide.first && glide.current == 1.0f && glide.target == 1.0f &&
         LoadSharedValue(description.levelAddress) * kGainPerUnit == glide.target;
}
inline bool SteadyInPlace(const VarInputDesc&) {
  return false;
}

// Prepares the busy inputs, moving those that come to rest aside (and the
// cables read in place, whose preparation would change nothing); then, in a
// block after some user value was stored, wakes and prepares the resting
// inputs whose user values moved. An input at rest would compute the value
// it already holds, and only a stored user value can change that (every
// writer goes through StoreSharedValue, which counts the stores; cable edits
// wake all the module's inputs): skipping it changes no bit.
// Returns whether any input was prepared.
template <class Desc>
bool PrepareList(std::vector<Desc*>& busy, std::vector<Desc*>& resting,
                 bool userValuesMayHaveChanged, SynthState& graph) {
  bool prepared = false;
  for (size_t i = 0; i < busy.size();) {
    Desc* description = busy[i];
    const bool steady = SteadyInPlace(*description);
    if (!steady) {
      prepared = true;
      Desc::Prepare(*description, graph);
    }
    if (steady || (MayRest(*description) && Desc::IsAtRest(*description))) {
      resting.push_back(description);  // capacity for every input: no allocation
      busy[i] = busy.back();
      busy.pop_back();
    } else {
      ++i;
    }
  }
  if (!userValuesMayHaveChanged) return prepared;
  for (size_t i = 0; i < resting.size();) {
    Desc* description = resting[i];
    if (Desc::UserValuesKept(*description, true)) {
      ++i;
      continue;
    }
    prepared = true;
    Desc::Prepare(*description, graph);
    if (Desc::IsAtRest(*description) || SteadyInPlace(*description)) {
      ++i;
    } else {
      busy.push_back(description);
      resting[i] = resting.back();
      resting.pop_back();
    }
  }
  return prepared;
}

}  // namespace

void Module::EvaluatePulled(SynthState& graph) {
  graph._scratchIndex = 0;
  // The inputs of the block: those that need it every block, and those at
  // rest only when one of their user values changed.
  const bool changed = graph._userValuesMayHaveChanged;
  const bool audioPrepared = PrepareList(_busyAudioInputs, _restingAudioInputs, changed, graph);
  PrepareList(_busyVarInputs, _restingVarInputs, changed, graph);
  if (_dsp != nullptr) _dsp->Process(graph.blockSize);
  // Only a prepared audio input can need post-processing: the others are
  // cables read in place, their previous source cleared when they were last
  // post-processed (and by graph edits), or inputs at rest, unconnected.
  if (!audioPrepared) return;
  bool producersChanged = false;
  for (AudioInputDesc* description : _busyAudioInputs) {
    const int32_t state = description->connectionState;
    // Unconnected, or connected and reading its source: nothing to do.
    if (state == AudioInputDesc::kUnconnected ||
        (state == AudioInputDesc::kConnected && description->previousSource == nullptr))
      continue;
    // A completed fade-out lets go of the producer.
    producersChanged = producersChanged || state == AudioInputDesc::kFadingOut;
    AudioInputDesc::PostProcess(*description);
  }
  if (producersChanged) {
    RefreshPullOrder();
    graph._evaluationOrderStale = true;
  }
}

void Module::Process(Module* module) {
  SynthState& graph = module->_synthState;
  if (module->_runId == graph._runId) return;
  // Marked before pulling: a module reached again through a feedback loop is
  // not evaluated twice, and its consumer reads the previous block's values.
  module->_runId = graph._runId;

  for (Module* producer : module->_pullOrder) {
    if (producer->_runId != graph._runId)  // most producers have run already
      Process(producer);
  }
  module->EvaluatePulled(graph);
}

bool Module::AppendEvaluationOrder(Module* module, uint64_t visit, std::vector<Module*>& order) {
  // The same walk as Process, marking visits instead of run ids.
  if (module->_orderVisit == visit) return true;
  module->_orderVisit = visit;
  for (Module* producer : module->_pullOrder) {
    if (producer->_orderVisit != visit && !AppendEvaluationOrder(producer, visit, order))
      return false;
  }
  if (order.size() == order.capacity()) return false;
  order.push_back(module);
  return true;
}

void Module::ProcessInOrder(const std::vector<Module*>& order, SynthState& graph) {
  for (Module* module : order) {
    module->_runId = graph._runId;
    module->EvaluatePulled(graph);
  }
}

}  // namespace Quorvane
