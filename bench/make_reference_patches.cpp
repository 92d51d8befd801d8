// Writes the reference patches of the benchmark and the real-time tests:
//   quorvane_make_reference_patches <folder>
// Each patch is built through the patch document as the rack editor would
// (modules created into the racks, knobs set, cables connected), saved as
// patch text by the engine (kRequestGetPatchText) and checked by loading the
// text into a fresh engine: it must load without messages and give back every
// module and cable.

#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/render/reference_render.h"
#include "document/document.h"
#include "engine/facade/synth.h"
#include "engine/module.h"
#include "engine/synth_state.h"

namespace {

using Quorvane::Module;

// Counts of what a patch holds, compared after reloading its text.
struct PatchCounts {
  size_t rackModules = 0;
  size_t connections = 0;
};

// Works on any document, so the same counting serves the patch being built and the one reloaded
// from its text. The connection total takes in whatever a new document already holds, not just
// cables laid by PatchBuilder.
PatchCounts CountsOf(Quorvane::Document& document) {
  PatchCounts counts;
  for (size_t rack = 0; rack < document.GetRackLayout().GetRackCount(); ++rack)
    counts.rackModules += document.GetRackLayout().GetRackModules(rack).size();
  counts.connections = document.GetSynthState().GetAllConnections().size();
  return counts;
}

// Owns one engine and edits its running document. Cables go through the synth state, while knob
// values are written straight into the fields the modules hand out. Every failed step throws
// std::runtime_error, which main reports and turns into exit code 1, so a patch with a missing
// part never gets as far as Save. Module pointers it returns belong to the document and are used
// only while the builder lives.
class PatchBuilder {
 public:
  PatchBuilder() {
    if (!synth_.Init(QuorvaneBench::kSampleRate))
      throw std::runtime_error("the engine did not initialise");
    document_ = synth_.GetRunningDocument();
    // The baseline is read rather than taken as zero because Connect compares totals: connections
    // already in a new document must not pass for cables added here.
    expectedConnections_ = document_->GetSynthState().GetAllConnections().size();
  }

  // A module in the first rack with room; null when no rack has room.
  Module* TryAdd(const char* typeName) {
    int32_t result = 0;
    Module* module = document_->CreateModule(typeName, -1, -1, nullptr, &result);
    // Only a lack of room comes back as null. Any other failure, such as a type name the engine
    // does not know, throws, so a caller that treats null as "racks full" cannot hide it.
    if (module == nullptr && result != Quorvane::kNoSpaceLeft)
      throw std::runtime_error(std::string("cannot create ") + typeName);
    return module;
  }

  // For modules the patch cannot do without: full racks are an error here, whereas TryAdd leaves
  // that case to the caller.
  Module* Add(const char* typeName) {
    Module* module = TryAdd(typeName);
    if (module == nullptr) throw std::runtime_error(std::string("no room left for ") + typeName);
    return module;
  }

  // One of the modules every patch holds in its small rack.
  Module* Fixed(const char* typeName) {
    // Looks the module up and never creates one. A missing panel and a panel without a module are
    // both errors.
    Quorvane::RackPanel* panel = document_->FindModuleByType(typeName);
    if (panel == nullptr || panel->GetModule() == nullptr)
      throw std::runtime_error(std::string("the patch has no ") + typeName);
    return panel->GetModule();
  }

  // Static because it needs nothing but the module: the value goes into the module's own field,
  // and Require turns an unknown input name into an exception instead of a write through null.
  static void Knob(Module* module, const char* input, float value) {
    Quorvane::StoreSharedValue(Require(module->GetCVInputValue(input), module, input), value);
  }

  // slot: 1 to 4, as cables number the modulation slots.
  static void Amount(Module* module, const char* input, int64_t slot, float value) {
    // Amounts are indexed from 0 while cables count slots from 1, so slot 1 reads index 0 and slot
    // 4 index 3. Connect passes its slot on unchanged, so giving both calls the same number makes
    // them mean the same slot. Slot 0, the default in Connect, must not be passed here: it would
    // ask for index -1.
    Quorvane::StoreSharedValue(
        Require(module->GetCVInputModulationAmount(input, slot - 1), module, input), value);
  }

  static void Level(Module* module, const char* input, float value) {
    Quorvane::StoreSharedValue(Require(module->GetAudioInputLevel(input), module, input), value);
  }

  // Success is judged by the total: with 10 connections before the call there must be exactly 11
  // after it. A cable that was refused, or that pushed out an existing one, leaves the total short
  // and throws.
  void Connect(Module* producer, const char* output, Module* consumer, const char* input,
               int64_t slot = 0) {
    document_->GetSynthState().Connect(producer, output, consumer, input, slot);
    ++expectedConnections_;
    if (document_->GetSynthState().GetAllConnections().size() != expectedConnections_)
      throw std::runtime_error(std::string("cable refused: ") + output + " -> " + input);
  }

  // The counts come from the live document, not from the text, so CheckReload can compare what was
  // built with what the text gives back.
  std::string Save(PatchCounts& counts) {
    counts = CountsOf(*document_);
    std::string text;
    if (synth_.SpecialRequest(Quorvane::Synth::kRequestGetPatchText, nullptr, &text) != 1)
      throw std::runtime_error("the engine gave no patch text");
    return text;
  }

 private:
  // Passes a valid field through unchanged; a null one becomes an error naming both the input and
  // the module type, which points to the misspelt or missing jack.
  static float* Require(float* field, Module* module, const char* name) {
    if (field == nullptr)
      throw std::runtime_error(std::string("no input ") + name + " on " + module->GetTypeName());
    return field;
  }

  Quorvane::Synth synth_;
  // Borrowed from synth_ and not freed here; it is null until the constructor has initialised the
  // engine.
  Quorvane::Document* document_ = nullptr;
  // The baseline from the constructor plus one for each Connect call.
  size_t expectedConnections_ = 0;
};

// One voice: two oscillators into a mixer, a filter swept by an LFO, a VCA
// opened by an envelope, and a delay that feeds back into itself.
struct Voice {
  // These handles let a caller add cables after AddVoice returns, as LargePatch does with the
  // LFO's reset and the VCA's bias. The oscillators, mixer and envelope stay local to AddVoice.
  Module* lfo = nullptr;
  Module* filter = nullptr;
  Module* vca = nullptr;
  Module* delay = nullptr;
};

// Adds eight modules and throws if one finds no room. Pitch and gate come as a module plus an
// output name, so a voice can be driven by the keyboard, a sequencer or a processor in between.
// The voice is not wired to any audio output: the caller has to connect its delay, its VCA or
// both.
Voice AddVoice(PatchBuilder& patch, Module* pitch, const char* pitchOutput, Module* gate,
               const char* gateOutput, float tuning) {
  Voice voice;
  Module* compact = patch.Add("CompactVCO");
  Module* classic = patch.Add("ClassicVCO");
  Module* mixer = patch.Add("MiniMixer");
  voice.lfo = patch.Add("LFO");
  voice.filter = patch.Add("SVF");
  Module* envelope = patch.Add("ADSR");
  voice.vca = patch.Add("VCA");
  voice.delay = patch.Add("AudioDelay");

  patch.Connect(pitch, pitchOutput, compact, "inModularPitch");
  patch.Connect(pitch, pitchOutput, classic, "inModularPitch");
  PatchBuilder::Knob(compact, "inFrequency", tuning);
  PatchBuilder::Knob(compact, "inWaveshape", 2.5f);
  // The second oscillator sits one knob unit below the first: a tuning of 1.0 sets them to 1.0 and
  // 0.0.
  PatchBuilder::Knob(classic, "inFrequency", tuning - 1.0f);
  PatchBuilder::Knob(classic, "inPulseWidth", 3.5f);

  patch.Connect(compact, "outAudio", mixer, "inSignal1");
  patch.Connect(classic, "outSaw", mixer, "inSignal2");
  PatchBuilder::Knob(mixer, "inVolume1", 4.0f);
  PatchBuilder::Knob(mixer, "inVolume2", 3.5f);

  // Ties the sweep rate to the tuning so that voices differ: tunings of 0, 1, -1 and 0.5 give 0.5,
  // 0.75, 0.25 and 0.625.
  PatchBuilder::Knob(voice.lfo, "inFrequency", 0.5f + tuning * 0.25f);
  patch.Connect(mixer, "outMix", voice.filter, "inAudio");
  // The filter's panel has no cutoff jack: the sweep goes in through FM.
  patch.Connect(voice.lfo, "outSine", voice.filter, "inFM");
  PatchBuilder::Knob(voice.filter, "inFMAmount", 5.0f);
  PatchBuilder::Knob(voice.filter, "inCutoff", 1.5f);
  PatchBuilder::Knob(voice.filter, "inQ", 2.5f);

  patch.Connect(gate, gateOutput, envelope, "inGate");
  PatchBuilder::Knob(envelope, "inAttack", -5.0f);
  PatchBuilder::Knob(envelope, "inDecay", -2.0f);
  PatchBuilder::Knob(envelope, "inSustain", 6.0f);
  PatchBuilder::Knob(envelope, "inRelease", -1.5f);

  patch.Connect(voice.filter, "outLowpass", voice.vca, "inSignal");
  patch.Connect(envelope, "outEnvelope", voice.vca, "inAmplitude1");

  patch.Connect(voice.vca, "outSignal", voice.delay, "inSignal1");
  patch.Connect(voice.delay, "outDelayedSignal1", voice.delay, "inFeedbackSignal1");
  PatchBuilder::Knob(voice.delay, "inDelayTime", -1.7f);
  PatchBuilder::Knob(voice.delay, "inFeedbackAmount", 3.0f);
  return voice;
}

// Nothing is added, so this text and its counts show what the engine puts in a new patch by
// itself.
std::string DefaultPatch(PatchCounts& counts) {
  PatchBuilder patch;
  return patch.Save(counts);
}

std::string OneVoicePatch(PatchCounts& counts) {
  PatchBuilder patch;
  Module* keyboard = patch.Fixed("MasterMidiToCV");
  Module* output = patch.Fixed("StereoAudioOut");
  const Voice voice = AddVoice(patch, keyboard, "outPitch", keyboard, "outGate", 0.0f);
  // Left carries the delayed signal and right the dry VCA signal, so both ends of the voice reach
  // an output.
  patch.Connect(voice.delay, "outDelayedSignal1", output, "inAudioLeft");
  patch.Connect(voice.vca, "outSignal", output, "inAudioRight");
  return patch.Save(counts);
}

// Modules the patch depends on are created first, through Add, which throws when there is no room.
// The optional utilities come last and take only what is left, so they can never crowd out a voice
// or a mixer.
std::string LargePatch(PatchCounts& counts, size_t& utilities) {
  PatchBuilder patch;
  Module* keyboard = patch.Fixed("MasterMidiToCV");
  Module* output = patch.Fixed("StereoAudioOut");
  Module* masterClock = patch.Fixed("MasterClock");

  // Pitch sources first: a sequencer through a quantizer, a clock to drive it.
  Module* clock = patch.Add("Clock");
  patch.Connect(masterClock, "outTempo", clock, "inMasterTempo");
  patch.Connect(masterClock, "outPlayGate", clock, "inMasterPlay");
  PatchBuilder::Knob(clock, "inDiv", 5.0f);

  Module* sequencer = patch.Add("GateCVSequencer8");
  patch.Connect(clock, "outClock", sequencer, "inClock");
  const float stepValues[8] = {0.5f, 3.0f, 7.5f, 2.0f, 9.0f, 4.0f, 6.5f, 1.0f};
  for (int step = 0; step < 8; ++step) {
    const std::string cv = "inStepCV" + std::to_string(step + 1);
    const std::string gate = "inStepGate" + std::to_string(step + 1);
    PatchBuilder::Knob(sequencer, cv.c_str(), stepValues[step]);
    // Closes the gate on every third step: indices 2 and 5, which are jacks 3 and 6, get 0 and the
    // other six get 10.
    PatchBuilder::Knob(sequencer, gate.c_str(), step % 3 == 2 ? 0.0f : 10.0f);
  }
  PatchBuilder::Knob(sequencer, "inCVRangeStart", -2.0f);
  PatchBuilder::Knob(sequencer, "inCVRangeWidth", 3.0f);

  Module* quantizer = patch.Add("Quantizer");
  patch.Connect(sequencer, "outCV", quantizer, "inSignal");

  Module* portamento = patch.Add("Portamento");
  patch.Connect(keyboard, "outPitch", portamento, "inSignal");
  Module* slew = patch.Add("SlewLimiter");
  patch.Connect(quantizer, "outQuantized", slew, "inSignal");

  // The first two voices follow the keyboard, the second with its pitch through the portamento.
  // The last two take pitch and gate from the sequencer's side, so the patch mixes played and
  // clocked voices.
  const Voice voice1 = AddVoice(patch, keyboard, "outPitch", keyboard, "outGate", 0.0f);
  const Voice voice2 = AddVoice(patch, portamento, "outSignal", keyboard, "outGate", 1.0f);
  const Voice voice3 = AddVoice(patch, quantizer, "outQuantized", sequencer, "outShortGate", -1.0f);
  const Voice voice4 = AddVoice(patch, slew, "outExp", sequencer, "outLongGate", 0.5f);
  const Voice voices[4] = {voice1, voice2, voice3, voice4};

  Module* noise = patch.Add("NoiseSource");
  Module* resonator = patch.Add("SarvelFilter");
  patch.Connect(noise, "outNoise", resonator, "inAudio");
  patch.Connect(quantizer, "outQuantized", resonator, "inModularPitch");
  PatchBuilder::Knob(noise, "inDensity", 6.0f);

  // The dual mixer mixes control voltages that set the depth of the last two
  // filter sweeps.
  Module* cvMixer = patch.Add("DualMixer");
  patch.Connect(voice1.lfo, "outTriangle", cvMixer, "inSignal1_1");
  patch.Connect(voice2.lfo, "outSine", cvMixer, "inSignal2_1");
  patch.Connect(sequencer, "outCV", cvMixer, "inSignal1_2");
  patch.Connect(noise, "outNoiseCV", cvMixer, "inSignal2_2");
  patch.Connect(cvMixer, "outMix_1", voice3.lfo, "inAmplitude");
  patch.Connect(cvMixer, "outMix_2", voice4.lfo, "inAmplitude");

  Module* finalMixer = patch.Add("MiniMixer");
  // Each voice takes two mixer inputs four apart: for i = 2 the delay goes to inSignal3 and the
  // VCA to inSignal7, with volumes 2.0 and 2.5.
  for (int i = 0; i < 4; ++i) {
    const std::string wet = "inSignal" + std::to_string(i + 1);
    const std::string dry = "inSignal" + std::to_string(i + 5);
    patch.Connect(voices[i].delay, "outDelayedSignal1", finalMixer, wet.c_str());
    patch.Connect(voices[i].vca, "outSignal", finalMixer, dry.c_str());
    PatchBuilder::Knob(finalMixer, ("inVolume" + std::to_string(i + 1)).c_str(), 2.0f);
    PatchBuilder::Knob(finalMixer, ("inVolume" + std::to_string(i + 5)).c_str(), 2.5f);
  }
  patch.Connect(finalMixer, "outMix", output, "inAudioLeft");
  Module* resonatorScale = patch.Add("Scale");
  patch.Connect(resonator, "outAudio", resonatorScale, "inSignal");
  patch.Connect(resonatorScale, "outDiv2", output, "inAudioRight");

  // Utilities, as many as the racks still hold (the three above count).
  utilities = 3;
  // A null result skips only that module's own block, and later types are still tried. This works
  // because each block below wires its new module to modules created with Add or Fixed, never to
  // another optional one; keep to that when adding blocks.
  const auto add = [&](const char* typeName) {
    Module* module = patch.TryAdd(typeName);
    if (module != nullptr) ++utilities;
    return module;
  };
  if (Module* meter = add("Level")) patch.Connect(finalMixer, "outMix", meter, "inSignal");
  if (Module* bias = add("Bias")) {
    patch.Connect(voice1.lfo, "outSine", bias, "inSignal");
    patch.Connect(bias, "outPlus2", voice1.vca, "inBias", 1);
    PatchBuilder::Amount(voice1.vca, "inBias", 1, 1.0f);
  }
  if (Module* logic = add("MultiLogic")) {
    patch.Connect(keyboard, "outGate", logic, "inA");
    patch.Connect(sequencer, "outShortGate", logic, "inB");
    patch.Connect(logic, "outOr", voice1.lfo, "inReset");
  }
  if (Module* inverter = add("MultiInverter")) {
    patch.Connect(voice2.lfo, "outTriangle", inverter, "inLFO");
    patch.Connect(noise, "outNoise", inverter, "inAudio");
    patch.Connect(inverter, "outLFO", voice2.vca, "inBias", 1);
    PatchBuilder::Amount(voice2.vca, "inBias", 1, 2.0f);
  }
  if (Module* sampleAndHold = add("SampleAndHold")) {
    patch.Connect(noise, "outNoise", sampleAndHold, "inSignal");
    patch.Connect(clock, "outClock", sampleAndHold, "inHold");
    patch.Connect(sampleAndHold, "outSignal", resonator, "inCutoff", 1);
    PatchBuilder::Amount(resonator, "inCutoff", 1, 1.0f);
  }
  if (Module* scale = add("Scale")) {
    patch.Connect(cvMixer, "outMix_1", scale, "inSignal");
    patch.Connect(scale, "outMult2", voice3.lfo, "inFrequency", 1);
    PatchBuilder::Amount(voice3.lfo, "inFrequency", 1, 0.5f);
  }
  if (Module* bias = add("Bias")) {
    patch.Connect(sequencer, "outCV", bias, "inSignal");
    patch.Connect(bias, "outMinus5", voice4.lfo, "inFrequency", 1);
    PatchBuilder::Amount(voice4.lfo, "inFrequency", 1, 0.5f);
  }
  if (Module* meter = add("Level"))
    patch.Connect(voice1.delay, "outDelayedSignal1", meter, "inSignal");
  if (Module* logic = add("MultiLogic")) {
    patch.Connect(clock, "outClock", logic, "inA");
    patch.Connect(keyboard, "outGate", logic, "inB");
    patch.Connect(logic, "outXor", voice4.vca, "inAmplitude2");
  }
  if (Module* slewed = add("SlewLimiter")) {
    patch.Connect(noise, "outNoiseCV", slewed, "inSignal");
    patch.Connect(slewed, "outLin", resonator, "inResonator", 1);
    PatchBuilder::Amount(resonator, "inResonator", 1, 0.5f);
  }
  if (Module* glide = add("Portamento")) {
    patch.Connect(voice3.lfo, "outSine", glide, "inSignal");
    patch.Connect(glide, "outSignal", voice3.vca, "inBias", 1);
  }
  if (Module* inverter = add("MultiInverter")) {
    patch.Connect(voice4.lfo, "outTriangle", inverter, "inLFO");
    patch.Connect(inverter, "outLFO", resonator, "inQ", 1);
  }
  if (Module* scale = add("Scale")) {
    patch.Connect(voice2.delay, "outDelayedSignal1", scale, "inSignal");
    // AddVoice has already wired this jack to the delay's own output. Connect insists that the
    // total rises, so both cables must stay in the graph.
    patch.Connect(scale, "outDiv5", voice1.delay, "inFeedbackSignal1");
  }
  add("PatchInfo");
  return patch.Save(counts);
}

// Uses a fresh engine so nothing left over from building can hide a gap in the text. Any message
// counts as failure, even when LoadState reports success. The comparison is by totals of modules
// and cables.
void CheckReload(const std::string& name, const std::string& text, const PatchCounts& expected) {
  Quorvane::Synth synth;
  if (!synth.Init(QuorvaneBench::kSampleRate))
    throw std::runtime_error("the engine did not initialise");
  std::string message;
  if (!synth.LoadState(&text, &message) || !message.empty())
    throw std::runtime_error(name + " does not reload cleanly: " + message);
  const PatchCounts reloaded = CountsOf(*synth.GetRunningDocument());
  if (reloaded.rackModules != expected.rackModules || reloaded.connections != expected.connections)
    throw std::runtime_error(name + " lost modules or cables on reload");
  synth.Close();
}

void Write(const std::string& folder, const std::string& fileName, const std::string& text,
           const PatchCounts& counts) {
  // Checked before the file is opened, so a text that fails to reload never overwrites an existing
  // patch.
  CheckReload(fileName, text, counts);
  const std::string path = folder + "/" + fileName;
  std::ofstream file(path, std::ios::binary);
  file << text << '\n';
  if (!file) throw std::runtime_error("cannot write " + path);
  std::printf("%s: %zu modules in racks, %zu cables in the graph\n", path.c_str(),
              counts.rackModules, counts.connections);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
    return 2;
  }
  try {
    const std::string folder = argv[1];
    PatchCounts counts;
    // The order in which these arguments are evaluated does not matter: Write takes the counts by
    // reference and reads them in its body, after the builder has filled them. Taking them by
    // value could copy them too early.
    Write(folder, "a_default.llon", DefaultPatch(counts), counts);
    Write(folder, "b_one_voice.llon", OneVoicePatch(counts), counts);
    size_t utilities = 0;
    const std::string large = LargePatch(counts, utilities);
    Write(folder, "c_large.llon", large, counts);
    std::printf("c_large.llon holds %zu utility modules\n", utilities);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "error: %s\n", error.what());
    return 1;
  }
  return 0;
}
