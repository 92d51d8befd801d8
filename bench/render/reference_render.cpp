/*
 * Builds reproducible patches in a synth engine and renders them with a fixed melody, so that two
 * renderings can be compared bit for bit. Installing a patch loads its text file, may add
 * generated modules to the running graph, has the graph process its pending operations and then
 * seeds the random generators in evaluation order. Seeding comes last because a module that is not
 * yet in that order would get no seed. A renderer is then built on the prepared engine and carries
 * its frame position from call to call, so the melody runs on across slices. Failures while a
 * patch is being prepared are thrown as exceptions.
 */
#include "bench/render/reference_render.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "document/document.h"
#include "engine/block_size.h"
#include "engine/module.h"
#include "engine/module_factory.h"
#include "engine/nd4_module.h"
#include "engine/synth_state.h"
#include "modules/processors/sample_and_hold.h"
#include "modules/sources/lfo.h"
#include "modules/sources/noise.h"

#ifndef QUORVANE_REFERENCE_PATCH_DIR
#error "QUORVANE_REFERENCE_PATCH_DIR must name the folder of the reference patch files"
#endif

namespace QuorvaneBench {

namespace {

using Quorvane::Module;
using Quorvane::SynthState;

// Throws when no document is running, the same condition that makes InstallReferencePatch
// initialise the engine, so the helpers that use it need an installed patch. The reference belongs
// to the document and is fetched afresh on each call.
SynthState& RunningGraph(Quorvane::Synth& synth) {
  Quorvane::Document* document = synth.GetRunningDocument();
  if (document == nullptr) throw std::runtime_error("no running document");
  return document->GetSynthState();
}

// The input is looked up by its text name, so a misspelt or renamed input shows up only at run
// time, as an exception naming both input and module type.
void SetKnob(Module& module, const char* input, float value) {
  float* field = module.GetCVInputValue(input);
  if (field == nullptr)
    throw std::runtime_error(std::string("no CV input ") + input + " on " + module.GetTypeName());
  Quorvane::StoreSharedValue(field, value);
}

void SetLevel(Module& module, const char* input, float value) {
  float* field = module.GetAudioInputLevel(input);
  if (field == nullptr)
    throw std::runtime_error(std::string("no audio input ") + input + " on " +
                             module.GetTypeName());
  Quorvane::StoreSharedValue(field, value);
}

// Slots count from 1 here, as in the matching Connect call, while the amounts are indexed from 0:
// slot 1 reads index 0. Slot 0 would ask for index -1, so pass 1 or more.
void SetAmount(Module& module, const char* input, int64_t slot, float value) {
  float* field = module.GetCVInputModulationAmount(input, slot - 1);
  if (field == nullptr)
    throw std::runtime_error(std::string("no CV input ") + input + " on " + module.GetTypeName());
  Quorvane::StoreSharedValue(field, value);
}

}  // namespace

const std::vector<ReferencePatchInfo>& ReferencePatches() {
  static const std::vector<ReferencePatchInfo> patches = {
      {ReferencePatch::kDefault, "a-default", "a_default.llon"},
      {ReferencePatch::kOneVoice, "b-one-voice", "b_one_voice.llon"},
      {ReferencePatch::kLarge, "c-large", "c_large.llon"},
      // Built on the default patch: no rack holds this many modules.
      {ReferencePatch::kCVGrid, "d-cv-grid", "a_default.llon"},
  };
  return patches;
}

// A linear search over the static table, so the returned reference stays valid until the program
// ends. An enum value without a table row throws, so a new patch needs its row as well.
const ReferencePatchInfo& InfoFor(ReferencePatch patch) {
  for (const ReferencePatchInfo& info : ReferencePatches()) {
    if (info.patch == patch) return info;
  }
  throw std::invalid_argument("unknown reference patch");
}

// The environment variable wins over the folder compiled in under the same name; a variable that
// is set but empty counts as unset.
std::string ReferencePatchFolder() {
  if (const char* folder = std::getenv("QUORVANE_REFERENCE_PATCH_DIR");
      folder != nullptr && *folder != '\0')
    return folder;
  return QUORVANE_REFERENCE_PATCH_DIR;
}

// Binary mode keeps the bytes as they are on disk. An empty file gives an empty string; only a
// file that cannot be opened throws here.
std::string ReadTextFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw std::runtime_error("cannot read " + path);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// An engine that already runs is reused, not initialised again, which is why the sample rate is
// checked separately: it may have been started at another rate.
void InstallReferencePatch(Quorvane::Synth& synth, ReferencePatch patch, uint32_t seed) {
  if (synth.GetRunningDocument() == nullptr && !synth.Init(kSampleRate))
    throw std::runtime_error("the engine did not initialise");
  if (synth.GetSampleRate() != kSampleRate)
    throw std::runtime_error("the engine does not run at the reference rate");

  const ReferencePatchInfo& info = InfoFor(patch);
  const std::string path = ReferencePatchFolder() + "/" + info.fileName;
  const std::string text = ReadTextFile(path);
  std::string message;
  // A load that succeeds but leaves a message is refused too, since a partly understood patch
  // would make timings and hashes incomparable.
  if (!synth.LoadState(&text, &message) || !message.empty())
    throw std::runtime_error(
        path + " does not load cleanly: " + (message.empty() ? "load failed" : message));

  // Must follow the load, because the grid is wired to the output module that the loaded patch
  // provides.
  if (patch == ReferencePatch::kCVGrid) AddCVGrid(synth, kCVGridModuleCount);
  // Edits queued by the grid reach the graph now, so that its modules get seeds.
  RunningGraph(synth).TryProcessOperations();
  SeedRandomGenerators(synth, seed);
}

// Only modules with a random generator use up a seed: with seed 7 and the order LFO, VCA, noise
// source, the LFO gets 7 and the noise source 8. A generator added early in the order therefore
// shifts the seeds of those after it and changes the rendered output.
void SeedRandomGenerators(Quorvane::Synth& synth, uint32_t seed) {
  uint32_t next = seed;
  for (Quorvane::Module* module : RunningGraph(synth).GetEvaluationOrder()) {
    nd4::ModuleBase* dsp = module->GetDSP();
    if (auto* lfo = dynamic_cast<QuorvaneModules::LFOImp*>(dsp))
      lfo->SeedRandomGenerator(next++);
    else if (auto* noise = dynamic_cast<QuorvaneModules::NoiseSourceImp*>(dsp))
      noise->SeedRandomGenerator(next++);
    else if (auto* sampleAndHold = dynamic_cast<QuorvaneModules::SampleAndHoldImp*>(dsp))
      sampleAndHold->SeedRandomGenerator(next++);
  }
}

// moduleCount covers only the VCA and mixer pairs; the shared LFO and voltage source come on top.
// A count of 5 builds two pairs, and 0 or 1 builds none and leaves the output untouched.
void AddCVGrid(Quorvane::Synth& synth, size_t moduleCount) {
  Quorvane::Document* document = synth.GetRunningDocument();
  if (document == nullptr) throw std::runtime_error("no running document");
  SynthState& graph = document->GetSynthState();
  Quorvane::RackPanel* outputPanel = document->FindModuleByType("StereoAudioOut");
  Module* output = outputPanel != nullptr ? outputPanel->GetModule() : nullptr;
  if (output == nullptr) throw std::runtime_error("the patch has no output module");

  Quorvane::ModuleFactory& factory = Quorvane::ModuleFactory::GetInstance();
  auto create = [&](const char* typeName) {
    Module* module = factory.CreateModule(typeName, graph);
    if (module == nullptr) throw std::runtime_error(std::string("cannot create ") + typeName);
    module->Release();  // the graph keeps its own references
    return module;
  };
  const size_t connectionsBefore = graph.GetAllConnections().size();
  size_t connections = 0;
  // Counts the cables asked for, so that the check at the end can compare them with what the graph
  // holds.
  auto connect = [&](Module* producer, const char* outputName, Module* consumer,
                     const char* inputName) {
    graph.Connect(producer, outputName, consumer, inputName, 0);
    ++connections;
  };

  Module* lfo = create("LFO");
  SetKnob(*lfo, "inFrequency", 2.0f);
  Module* voltages = create("Voltage4");
  SetKnob(*voltages, "inValue1", 4.0f);

  Module* previousMixer = nullptr;
  for (size_t i = 0; i + 1 < moduleCount; i += 2) {
    Module* vca = create("VCA");
    connect(lfo, "outSine", vca, "inSignal");
    connect(voltages, "outValueUni1", vca, "inAmplitude1");
    Module* mixer = create("Mixer5");
    connect(vca, "outSignal", mixer, "inSignal1");
    connect(lfo, "outTriangle", mixer, "inSignal3");
    SetLevel(*mixer, "inSignal3", 2.5f);
    // Chaining each mixer into the next makes the last one depend on the whole grid, so two cables
    // to the output are enough to bring every pair into the sound.
    if (previousMixer != nullptr) {
      connect(previousMixer, "outMix", mixer, "inSignal2");
      SetKnob(*mixer, "inVolume2", 4.5f);
    }
    previousMixer = mixer;
  }
  if (previousMixer != nullptr) {
    connect(previousMixer, "outMix", output, "inAudioLeft");
    connect(previousMixer, "outMix", output, "inAudioRight");
  }
  // Catches a cable that was refused or that replaced another. Two pairs ask for 4 + 5 cables and
  // 2 to the output, so the total must grow by exactly 11.
  if (graph.GetAllConnections().size() != connectionsBefore + connections)
    throw std::runtime_error("the CV grid lost cables");
}

// Each voice adds nine modules, and all voices follow the same keyboard pitch and gate, so they
// sound together. The patch must already hold the keyboard and output modules; zero voices leaves
// the graph as it was.
void AddVoices(Quorvane::Synth& synth, size_t voices) {
  Quorvane::Document* document = synth.GetRunningDocument();
  if (document == nullptr) throw std::runtime_error("no running document");
  SynthState& graph = document->GetSynthState();
  const auto fixed = [&](const char* typeName) {
    Quorvane::RackPanel* panel = document->FindModuleByType(typeName);
    if (panel == nullptr || panel->GetModule() == nullptr)
      throw std::runtime_error(std::string("the patch has no ") + typeName);
    return panel->GetModule();
  };
  Module* keyboard = fixed("MasterMidiToCV");
  Module* output = fixed("StereoAudioOut");

  Quorvane::ModuleFactory& factory = Quorvane::ModuleFactory::GetInstance();
  auto create = [&](const char* typeName) {
    Module* module = factory.CreateModule(typeName, graph);
    if (module == nullptr) throw std::runtime_error(std::string("cannot create ") + typeName);
    module->Release();  // the graph keeps its own references
    return module;
  };
  const size_t connectionsBefore = graph.GetAllConnections().size();
  size_t connections = 0;
  auto connect = [&](Module* producer, const char* outputName, Module* consumer,
                     const char* inputName, int64_t slot = 0) {
    graph.Connect(producer, outputName, consumer, inputName, slot);
    ++connections;
  };

  Module* previousMixer = nullptr;
  for (size_t v = 0; v < voices; ++v) {
    // Spreads the voices over five tunings from -0.5 to 0.5 in steps of 0.25, so neighbours
    // differ; voice 5 starts again at -0.5. The same value shifts the LFO rate, between 0.375 and
    // 0.625.
    const float tuning = static_cast<float>(v % 5) * 0.25f - 0.5f;
    Module* compact = create("CompactVCO");
    Module* classic = create("ClassicVCO");
    Module* mixer = create("MiniMixer");
    Module* lfo = create("LFO");
    Module* filter = create("SVF");
    Module* envelope = create("ADSR");
    Module* vca = create("VCA");
    Module* delay = create("AudioDelay");

    connect(keyboard, "outPitch", compact, "inModularPitch");
    connect(keyboard, "outPitch", classic, "inModularPitch");
    SetKnob(*compact, "inFrequency", tuning);
    SetKnob(*compact, "inWaveshape", 2.5f);
    SetKnob(*classic, "inFrequency", tuning - 1.0f);
    SetKnob(*classic, "inPulseWidth", 3.5f);
    connect(compact, "outAudio", mixer, "inSignal1");
    connect(classic, "outSaw", mixer, "inSignal2");
    SetKnob(*mixer, "inVolume1", 4.0f);
    SetKnob(*mixer, "inVolume2", 3.5f);
    SetKnob(*lfo, "inFrequency", 0.5f + tuning * 0.25f);
    connect(mixer, "outMix", filter, "inAudio");
    // Slot 1 here and in SetAmount below must stay the same, or the amount would be set for a slot
    // without this cable.
    connect(lfo, "outSine", filter, "inCutoff", 1);
    SetAmount(*filter, "inCutoff", 1, 2.5f);
    SetKnob(*filter, "inCutoff", 1.5f);
    SetKnob(*filter, "inQ", 2.5f);
    connect(keyboard, "outGate", envelope, "inGate");
    SetKnob(*envelope, "inAttack", -5.0f);
    SetKnob(*envelope, "inDecay", -2.0f);
    SetKnob(*envelope, "inSustain", 6.0f);
    SetKnob(*envelope, "inRelease", -1.5f);
    connect(filter, "outLowpass", vca, "inSignal");
    connect(envelope, "outEnvelope", vca, "inAmplitude1");
    connect(vca, "outSignal", delay, "inSignal1");
    // The delay feeds its own input, so the graph has to accept a cable from a module to itself.
    connect(delay, "outDelayedSignal1", delay, "inFeedbackSignal1");
    SetKnob(*delay, "inDelayTime", -1.7f);
    SetKnob(*delay, "inFeedbackAmount", 3.0f);

    // The sum: the previous voices, this voice's delay and its dry signal.
    Module* sum = create("Mixer5");
    if (previousMixer != nullptr) connect(previousMixer, "outMix", sum, "inSignal1");
    connect(delay, "outDelayedSignal1", sum, "inSignal2");
    connect(vca, "outSignal", sum, "inSignal3");
    SetKnob(*sum, "inVolume2", 2.0f);
    SetKnob(*sum, "inVolume3", 2.0f);
    previousMixer = sum;
  }
  if (previousMixer != nullptr) {
    connect(previousMixer, "outMix", output, "inAudioLeft");
    connect(previousMixer, "outMix", output, "inAudioRight");
  }
  // The first voice asks for 13 cables, each later one for 14 and the output for 2: two voices
  // must add exactly 29.
  if (graph.GetAllConnections().size() != connectionsBefore + connections)
    throw std::runtime_error("the voices lost cables");
}

// Seeds a second time from the same start value, because the new voices bring LFOs that were not
// in the evaluation order when the default patch was seeded. The pending operations are processed
// first so that they are.
void InstallVoicesPatch(Quorvane::Synth& synth, size_t voices, uint32_t seed) {
  InstallReferencePatch(synth, ReferencePatch::kDefault, seed);
  AddVoices(synth, voices);
  RunningGraph(synth).TryProcessOperations();
  SeedRandomGenerators(synth, seed);
}

size_t CountGraphModules(Quorvane::Synth& synth) {
  return RunningGraph(synth).GetEvaluationOrder().size();
}

// The gate is three quarters of a step, so each note ends before the next begins. EventsFor relies
// on this, and it divides by the step length, so blockSize must not be 0.
Melody::Melody(uint64_t blockSize)
    : stepFrames_(500 * blockSize),  // a quarter second at 48 kHz
      gateFrames_(375 * blockSize) {}

// Lists the events in the half-open range from start to start + frames, at offsets relative to
// start. The result depends only on the position, so cutting the same stretch into other slices
// gives the same events at the same absolute frames.
void Melody::EventsFor(uint64_t start, uint64_t frames, MidiEventList& list) const {
  static constexpr std::array<uint8_t, 12> kPhrase = {48, 55, 60, 63, 67, 70,
                                                      72, 67, 63, 60, 58, 55};
  static constexpr std::array<uint8_t, 4> kVelocities = {100, 72, 118, 90};
  list.Clear();
  const uint64_t end = start + frames;
  // Starting at the step that contains start is enough, since an earlier step's note-off lies
  // before it. With steps of 12000 frames and gates of 9000, a slice starting at 9000 looks at
  // step 0, skips its note-on and puts its note-off at offset 0; a slice ending at 9000 leaves
  // that note-off to the next.
  for (uint64_t step = start / stepFrames_; step * stepFrames_ < end; ++step) {
    const uint8_t note = kPhrase[step % kPhrase.size()];
    const uint64_t on = step * stepFrames_;
    const uint64_t off = on + gateFrames_;
    if (on >= start)
      list.Insert(static_cast<uint32_t>(on - start), 0x90, note,
                  kVelocities[step % kVelocities.size()], 0, 0.0f);
    if (off >= start && off < end)
      list.Insert(static_cast<uint32_t>(off - start), 0x80, note, 64, 0, 0.0f);
  }
}

// Takes the sample rate once, for the melody's timing, so the engine must be initialised before a
// renderer is built.
Renderer::Renderer(Quorvane::Synth& synth)
    : synth_(synth),
      melody_(Quorvane::BlockSizeForSampleRate(static_cast<double>(synth.GetSampleRate()))),
      scratchLeft_(kMaxSlice),
      scratchRight_(kMaxSlice) {}

// Cuts a request above kMaxSlice without telling the caller, because the scratch buffers hold no
// more; longer stretches go through Render. A null channel is rendered into scratch and dropped.
void Renderer::RenderSlice(uint64_t frames, float* left, float* right) {
  frames = std::min(frames, kMaxSlice);
  melody_.EventsFor(position_, frames, midi_);
  float* outputs[2] = {left != nullptr ? left : scratchLeft_.data(),
                       right != nullptr ? right : scratchRight_.data()};
  synth_.Process(&midi_, nullptr, nullptr, outputs, frames, 0, 2, &transport_);
  position_ += frames;
}

// The last slice may be shorter: 1000 frames in slices of 512 become 512 and 488. Null outputs
// stay null for each slice instead of being offset.
void Renderer::Render(uint64_t frames, uint64_t sliceFrames, float* left, float* right) {
  // A slice of 0 would never advance the loop, and one above kMaxSlice would be cut in RenderSlice
  // while done moved on by the full count, leaving gaps in the output.
  sliceFrames = std::clamp<uint64_t>(sliceFrames, 1, kMaxSlice);
  for (uint64_t done = 0; done < frames;) {
    const uint64_t count = std::min(sliceFrames, frames - done);
    RenderSlice(count, left != nullptr ? left + done : nullptr,
                right != nullptr ? right + done : nullptr);
    done += count;
  }
}

// Uses a fresh engine for each call, so no state from an earlier rendering reaches the result.
StereoRender RenderReferencePatch(ReferencePatch patch, uint64_t frames, uint64_t sliceFrames,
                                  uint32_t seed) {
  Quorvane::Synth synth;
  InstallReferencePatch(synth, patch, seed);
  Renderer renderer(synth);
  StereoRender result{std::vector<float>(frames), std::vector<float>(frames)};
  renderer.Render(frames, sliceFrames, result.left.data(), result.right.data());
  synth.Close();
  return result;
}

// Compares bit patterns, not values: 0.0 and -0.0 differ, while identical NaNs match. Returns -1
// when everything is equal.
int64_t FirstDifferingFrame(const StereoRender& a, const StereoRender& b) {
  const size_t common = std::min({a.left.size(), a.right.size(), b.left.size(), b.right.size()});
  for (size_t i = 0; i < common; ++i) {
    if (std::memcmp(&a.left[i], &b.left[i], sizeof(float)) != 0 ||
        std::memcmp(&a.right[i], &b.right[i], sizeof(float)) != 0)
      return static_cast<int64_t>(i);
  }
  // When one rendering is merely longer, the first frame past the common part counts as the
  // difference: 100 against 80 frames with the same start gives 80.
  if (a.left.size() != b.left.size() || a.right.size() != b.right.size())
    return static_cast<int64_t>(common);
  return -1;
}

}  // namespace QuorvaneBench
