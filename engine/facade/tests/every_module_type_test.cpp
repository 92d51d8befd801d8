// A patch that holds every module type of the registry, cabled through most
// of their ports, survives saving and loading through the engine's patch text
// requests: the second save gives the same text, module identifiers stay, and
// with the random generators seeded alike the patch renders the same audio.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "document/document.h"
#include "document/llon.h"
#include "engine/facade/synth.h"
#include "engine/facade/tests/support/host_render.h"
#include "engine/facade/tests/support/seeded_patch.h"
#include "engine/module_factory.h"
#include "engine/synth_state.h"

namespace {

using Quorvane::Synth;
using QuorvaneTest::StereoAudio;

constexpr float kSampleRate = 48000.0f;
// The last event of kPhrase falls on frame 70000, which leaves 2000 frames after the final
// note-off. A longer phrase needs a larger value here, or its end goes unheard.
constexpr uint64_t kRenderFrames = 72000;  // 1.5 s

// One module as it is written into the patch text. The three table fields are pasted in verbatim
// by PatchText, so each must be a complete table in braces, with "{}" where nothing is set.
struct ModuleRow {
  const char* type;
  int version;
  // Cable rows name their modules by this number and the test compares it after a save, so it must
  // be unique in the patch.
  uint32_t id;
  const char* cvValues;     // the row's table of CV input values
  const char* audioLevels;  // the row's table of audio input levels
  // The row's table of text settings; only PatchInfo fills it.
  const char* strings;
};

// Rack 0 holds the four fixed modules that the document finds by type; racks
// 1 to 3 the others that a user can place. The remaining types (MIDI input,
// on-screen keyboard, output effects, internal output) the document creates
// itself; the two effects take their settings from the "effects" rows.
const std::vector<std::vector<ModuleRow>> kRacks = {
    {
        {"MasterMidiToCV", 1, 100000101, "{}", "{}", "{}"},
        {"StereoAudioOut", 1, 100000102, "{inGain={4},inEffectAmount1={3},inEffectAmount2={4}}",
         "{inAudioRight=6}", "{}"},
        {"Macros4Small", 1, 100000103, "{inValue1={3},inValue2={-2}}", "{}", "{}"},
        {"MasterClock", 1, 100000104, "{inTempo={1.5},inPlay={10}}", "{}", "{}"},
    },
    {
        {"CompactVCO", 1, 210000001, "{inFrequency={-1},inSubFM={3,2}}", "{}", "{}"},
        {"ClassicVCO", 2, 210000002, "{inFMAmount={2},inPulseWidth={4,3},inFrequency={0,2.5}}",
         "{inFM=4}", "{}"},
        {"LFO", 1, 210000003, "{inFrequency={2.5},inRandom={6}}", "{}", "{}"},
        {"NoiseSource", 1, 210000004, "{inDensity={7}}", "{}", "{}"},
        {"ADSR", 1, 210000005,
         "{inAttack={-5},inDecay={-1},inSustain={6},inRelease={-2},inLinExp={1}}", "{}", "{}"},
        {"Pulse", 1, 210000006, "{inPulseLength={9},inCutoff={2,4}}", "{}", "{}"},
        {"Voltage4", 1, 210000007, "{inValue1={1.5},inValue3={-4}}", "{}", "{}"},
        {"Clock", 1, 210000008, "{inPlay={10},inDiv={6}}", "{}", "{}"},
        {"GateSequencer8", 1, 210000009,
         "{inStep1={10},inStep3={10},inStep4={10},inStep6={10},inSequenceLength={7}}", "{}", "{}"},
    },
    {
        {"GateCVSequencer8", 1, 320000001,
         "{inStepCV1={2},inStepCV2={7},inStepCV3={4.5},inStepCV4={9},inStepGate1={10},inStepGate2={"
         "10},"
         "inStepGate4={10},inCVRangeWidth={3}}",
         "{}", "{}"},
        {"Quantizer", 2, 320000002,
         "{inActive1={10},inActive4={10},inActive8={10},inActive11={10}}", "{inSignal=5}", "{}"},
        {"Portamento", 1, 320000003, "{inRate={-3},inConstProp={0}}", "{}", "{}"},
        {"SlewLimiter", 1, 320000004, "{inRate={-5},inUpDown={2}}", "{}", "{}"},
        {"SampleAndHold", 1, 320000005, "{}", "{inSignal=7,inHold=5}", "{}"},
        {"VCA", 1, 320000006, "{inBias={2}}", "{inAmplitude1=4}", "{}"},
        {"DualVCA", 1, 320000007, "{inBias={3},inMode={1}}", "{inSignal2=3}", "{}"},
        {"SVF", 1, 320000008, "{inCutoff={1,1.5},inQ={3,0.5},inFMAmount={2}}", "{}", "{}"},
        {"SarvelFilter", 1, 320000009, "{inResonator={4}}", "{}", "{}"},
        {"MultiLogic", 2, 320000010, "{inANot={10}}", "{}", "{}"},
        {"MultiInverter", 1, 320000011, "{}", "{}", "{}"},
    },
    {
        {"Mixer5", 1, 430000001, "{inVolume2={3},inVolume4={6}}", "{inSignal2=2.5}", "{}"},
        {"PolarizingMixer5", 1, 430000002, "{inVolume3={-4},inOutputLevel={4}}", "{}", "{}"},
        {"MiniMixer", 1, 430000003, "{inVolume1={6},inVolume3={3}}", "{}", "{}"},
        {"DualMixer", 1, 430000004, "{inVolume1_1={4},inVolume2_1={2}}", "{}", "{}"},
        {"AudioDelay", 1, 430000005, "{inDelayTime={-3},inFeedbackAmount={3}}", "{}", "{}"},
        {"DualAudioDelay", 1, 430000006, "{inDelayTime={-2.5}}", "{}", "{}"},
        {"Level", 1, 430000007, "{inMode={10}}", "{}", "{}"},
        {"Bias", 1, 430000008, "{}", "{}", "{}"},
        {"Scale", 1, 430000009, "{}", "{}", "{}"},
        {"PatchInfo", 1, 430000010, "{}", "{}",
         R"({Description="Every module type\nwith \"quotes\", commas, {braces}",SoundDesigner="Kestrune Audio"})"},
    },
};

// Two rows in the same nine-field layout that PatchText writes for rack modules, with the CV table
// as field 5 counted from 0. ReadSaved finds them by position, so the delay must stay first and
// the reverb second. Its expected values, inWet 3 and inMix 4, are repeated at the end of the save
// test and have to change together with this text.
const char* const kEffects =
    R"({"Module","OutputEffectDelay",1,90000000,"Delay",{inWet={3},inFeedback={4},inDelay={-2}},{},{},""},)"
    R"({"Module","OutputEffectReverb",1,90000001,"Reverb",{inMix={4},inDecay={5}},{},{},""})";

// A connection by module type instead of identifier; IdOfType translates both ends when the text
// is built and again when the expected cables are listed. Only types from kRacks work here, since
// the modules the document creates itself have no row to look up.
struct Cable {
  const char* producer;  // module types: each occurs once in the patch
  const char* output;
  const char* consumer;
  const char* input;
  int slot;  // 0: the input itself; 1 to 4: its modulation slots
};

// The order of the rows carries no meaning for the checks, which compare cables as a multiset. One
// output may feed several inputs: outPitch of MasterMidiToCV goes to four modules.
const std::vector<Cable> kCables = {
    // Keyboard and clocks.
    {"MasterMidiToCV", "outPitch", "CompactVCO", "inModularPitch", 0},
    {"MasterMidiToCV", "outPitch", "Portamento", "inSignal", 0},
    {"MasterMidiToCV", "outGate", "Portamento", "inActive", 0},
    {"Portamento", "outSignal", "ClassicVCO", "inModularPitch", 0},
    {"MasterMidiToCV", "outGate", "ADSR", "inGate", 0},
    {"MasterMidiToCV", "outTrig", "Pulse", "inTrig", 0},
    {"MasterMidiToCV", "outPitch", "SarvelFilter", "inModularPitch", 0},
    {"MasterMidiToCV", "outPitch", "GateCVSequencer8", "inPitch", 0},
    {"MasterClock", "outTempo", "Clock", "inMasterTempo", 0},
    {"MasterClock", "outPlayGate", "Clock", "inMasterPlay", 0},
    {"Clock", "outClock", "GateSequencer8", "inClock", 0},
    {"Clock", "outClock", "GateCVSequencer8", "inClock", 0},
    {"Clock", "outReset", "GateSequencer8", "inReset", 0},
    {"GateCVSequencer8", "outCV", "Quantizer", "inSignal", 0},
    {"Quantizer", "outQuantized", "SlewLimiter", "inSignal", 0},
    {"GateSequencer8", "outShortGate", "SampleAndHold", "inHold", 0},
    {"GateSequencer8", "outLongGate", "MultiInverter", "inGate", 0},
    // Control sources.
    {"Voltage4", "outValueBi1", "ClassicVCO", "inFrequency", 1},
    {"Macros4Small", "outValueUni1", "CompactVCO", "inWaveshape", 0},
    {"Macros4Small", "outValueBi2", "CompactVCO", "inSubFM", 2},
    {"LFO", "outSine", "ClassicVCO", "inPulseWidth", 1},
    {"LFO", "outTriangle", "MultiInverter", "inLFO", 0},
    {"LFO", "outTriangle", "Bias", "inSignal", 0},
    {"LFO", "outRectangle", "MultiLogic", "inA", 0},
    {"LFO", "outStartOfCycle", "SlewLimiter", "inReset", 0},
    {"ADSR", "outEnvelope", "VCA", "inAmplitude1", 0},
    {"ADSR", "outEnvelope", "DualVCA", "inAmplitude1", 0},
    {"ADSR", "outEnvelope", "MultiInverter", "inEnv", 0},
    {"MultiInverter", "outEnv", "DualVCA", "inAmplitude2", 0},
    {"NoiseSource", "outNoiseCV", "Pulse", "inDynamics", 0},
    // The sample and hold's own input is left open: it samples random voltages.
    {"SampleAndHold", "outSignal", "SVF", "inCutoff", 1},
    {"Bias", "outPlus1", "Pulse", "inCutoff", 1},
    {"Level", "outLevel", "SVF", "inQ", 1},
    // Audio.
    {"NoiseSource", "outNoise", "Mixer5", "inSignal2", 0},
    {"CompactVCO", "outAudio", "Mixer5", "inSignal1", 0},
    {"CompactVCO", "outAudio", "ClassicVCO", "inFM", 0},
    {"ClassicVCO", "outSaw", "DualVCA", "inSignal1", 0},
    {"ClassicVCO", "outSine", "DualVCA", "inSignal2", 0},
    {"ClassicVCO", "outRect", "SarvelFilter", "inAudio", 0},
    {"ClassicVCO", "outTri", "Mixer5", "inSignal4", 0},
    {"ClassicVCO", "outSub", "MultiLogic", "inB", 0},
    {"Pulse", "outPulse", "Mixer5", "inSignal3", 0},
    {"Pulse", "outLP", "PolarizingMixer5", "inSignal4", 0},
    {"Mixer5", "outMix", "VCA", "inSignal", 0},
    {"VCA", "outSignal", "SVF", "inAudio", 0},
    {"SlewLimiter", "outLin", "SVF", "inFM", 0},
    {"SlewLimiter", "outExp", "PolarizingMixer5", "inSignal5", 0},
    {"SVF", "outLowpass", "PolarizingMixer5", "inSignal1", 0},
    {"SVF", "outBandpass", "Level", "inSignal", 0},
    {"SarvelFilter", "outAudio", "PolarizingMixer5", "inSignal2", 0},
    {"MultiLogic", "outXor", "PolarizingMixer5", "inSignal3", 0},
    {"DualVCA", "outSignal2", "MultiInverter", "inAudio", 0},
    {"DualVCA", "outSignal1", "DualMixer", "inSignal1_1", 0},
    {"DualVCA", "outSignal2", "DualMixer", "inSignal1_2", 0},
    {"MultiInverter", "outAudio", "DualMixer", "inSignal2_1", 0},
    {"PolarizingMixer5", "outMix", "AudioDelay", "inSignal1", 0},
    // A feedback loop through the graph: evaluated with one block of delay.
    {"AudioDelay", "outDelayedSignal1", "Scale", "inSignal", 0},
    {"Scale", "outDiv2", "AudioDelay", "inFeedbackSignal1", 0},
    {"DualMixer", "outMix_1", "DualAudioDelay", "inSignal1", 0},
    {"DualMixer", "outMix_2", "DualAudioDelay", "inSignal2", 0},
    {"PolarizingMixer5", "outMix", "MiniMixer", "inSignal1", 0},
    {"AudioDelay", "outDelayedSignal1", "MiniMixer", "inSignal2", 0},
    {"DualAudioDelay", "outDelayedSignal1", "MiniMixer", "inSignal3", 0},
    {"DualAudioDelay", "outDelayedSignal2", "MiniMixer", "inSignal4", 0},
    {"MiniMixer", "outMix", "StereoAudioOut", "inAudioLeft", 0},
    {"DualMixer", "outMix_1", "StereoAudioOut", "inAudioRight", 0},
};

// A short phrase: legato notes, pitch bend, mod wheel.
const std::vector<QuorvaneTest::TimedMidi> kPhrase = {
    {1000, 0x90, 60, 100}, {15000, 0x90, 64, 90}, {20000, 0x80, 60, 0},   {26000, 0xE0, 0x00, 0x50},
    {30000, 0xB0, 1, 100}, {38000, 0x80, 64, 0},  {43000, 0x90, 67, 127}, {52000, 0xE0, 0x00, 0x40},
    {60000, 0x80, 67, 0},  {64000, 0x90, 55, 40}, {70000, 0x80, 55, 0},
};

// Searches the racks in order and returns the first match, for example 210000005 for "ADSR". A
// second row of the same type would never be found, which is why a type may occur only once in
// kRacks.
uint32_t IdOfType(const std::string& type) {
  for (const auto& rack : kRacks) {
    for (const ModuleRow& row : rack) {
      if (type == row.type) return row.id;
    }
  }
  // ASSERT macros need a function returning void, so this records a failure without stopping. The
  // caller goes on with identifier 0, which no row uses, and the test is still reported as failed.
  ADD_FAILURE() << "no module of type " << type;
  return 0;
}

// Builds the patch by plain concatenation: version, racks, connections, effects. Each rack, module
// and cable row ends in a comma, the last one included, so the text relies on the parser accepting
// a trailing comma in a table.
std::string PatchText() {
  std::string text = R"({version={1,"Quorvane RK-3","1.0.0"},racks={)";
  for (size_t rack = 0; rack < kRacks.size(); ++rack) {
    // Rack 0, which holds the fixed modules, is written with size 0 and the other racks with size
    // 1.
    text += "{size=" + std::string(rack == 0 ? "0" : "1") + ",contents={";
    for (const ModuleRow& row : kRacks[rack]) {
      // Fields from 0: the tag, type, version, identifier, a name (here the type again), CV
      // values, audio levels, strings and a closing empty string. ReadSaved picks fields 1, 3 and
      // 7 by these positions.
      text += R"({"Module",")" + std::string(row.type) + "\"," + std::to_string(row.version) + "," +
              std::to_string(row.id) + ",\"" + row.type + "\"," + row.cvValues + "," +
              row.audioLevels + "," + row.strings + ",\"\"},";
    }
    text += "}},";
  }
  text += "},connections={";
  for (const Cable& cable : kCables) {
    // The first cable becomes {100000101,"outPitch",210000001,"inModularPitch",0}: producer,
    // output, consumer, input, slot.
    text += "{" + std::to_string(IdOfType(cable.producer)) + ",\"" + cable.output + "\"," +
            std::to_string(IdOfType(cable.consumer)) + ",\"" + cable.input + "\"," +
            std::to_string(cable.slot) + "},";
  }
  text += "},effects={" + std::string(kEffects) + "}}";
  return text;
}

// The result pointer travels as void*, so it must point to a std::string. The check does not stop
// the test, because the function has to return a value.
std::string SavePatch(Synth& synth) {
  std::string text;
  EXPECT_EQ(synth.SpecialRequest(Synth::kRequestGetPatchText, nullptr, &text), 1);
  return text;
}

// Loads text into a new engine; the text must load without any message.
void LoadPatch(Synth& synth, std::string text) {
  // The ASSERT macros below leave only this function, not the test that called it. Callers
  // therefore wrap the call in ASSERT_NO_FATAL_FAILURE, or they would go on with an engine that
  // has no patch loaded.
  ASSERT_TRUE(synth.Init(kSampleRate));
  // The engine appends its first load message, warnings included, to this string. Any message thus
  // changes the marker, even when the request itself answers 1.
  std::string error = "untouched";
  // The request takes a pointer to non-const data, which is why text is a parameter by value and
  // not a const reference.
  ASSERT_EQ(synth.SpecialRequest(Synth::kRequestLoadPatchText, &text, &error), 1);
  EXPECT_EQ(error, "untouched") << "the patch loads without messages";
}

// Needs a loaded patch, as the running document is dereferenced unchecked. The pointers refer to
// modules of that document, so use them before another load replaces it.
std::vector<Quorvane::Module*> RunningModules(Synth& synth) {
  return synth.GetRunningDocument()->GetSynthState().GetEvaluationOrder();
}

// Seeding comes before the first rendered frame, since the generators move on as audio is
// computed. Rendering also leaves notes, delays and filters in a new state, so comparable renders
// each need a newly loaded engine.
StereoAudio Render(Synth& synth, uint32_t salt) {
  EXPECT_EQ(QuorvaneTest::SeedRandomModules(synth, salt), 3);
  return QuorvaneTest::RenderWithMidi(synth, kRenderFrames, kPhrase, 300);
}

// Index of the first sample where a and b differ, or -1.
int64_t FirstDifference(const std::vector<float>& a, const std::vector<float>& b) {
  // Compares bit patterns with no tolerance: 0.0 and -0.0 count as different, while two NaNs with
  // the same bits count as equal. The save test checks for finite samples separately for that
  // reason.
  for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
    if (std::memcmp(&a[i], &b[i], sizeof(float)) != 0) return static_cast<int64_t>(i);
  }
  // A length mismatch is a difference at the end of the shorter buffer: 3 and 5 samples with the
  // first three equal give 3. Two empty buffers give -1.
  return a.size() == b.size() ? -1 : static_cast<int64_t>(std::min(a.size(), b.size()));
}

// Level over the whole buffer. An empty buffer gives 0/0, a NaN, which fails the caller's
// greater-than check as silence does.
double Rms(const std::vector<float>& x) {
  double sum = 0.0;
  for (float s : x) sum += static_cast<double>(s) * s;
  return std::sqrt(sum / static_cast<double>(x.size()));
}

using CableKey = std::tuple<uint32_t, std::string, uint32_t, std::string, int>;

// What the checks read back from a saved patch text.
struct SavedPatch {
  // Ignores the order in which cables are saved but still counts duplicates, so a cable written
  // twice is noticed.
  std::multiset<CableKey> cables;
  // Here order matters: racks and the rows inside them must come back in the order they were
  // loaded.
  std::vector<std::vector<std::pair<std::string, uint32_t>>> racks;  // (type, identifier) rows
  std::map<std::string, std::string> patchInfoStrings;
  // One setting from each effect row stands for the effects' CV values.
  double delayWet = 0.0;
  double reverbMix = 0.0;
};

// Parses the text directly, without an engine, so the checks see what was written and not what a
// second load made of it.
SavedPatch ReadSaved(const std::string& text) {
  SavedPatch saved;
  zyq::Llon root = zyq::Llon::Deserialize(text);
  zyq::Llon& connections = root["connections"];
  for (size_t i = 0; i < connections.GetTableSize(); ++i) {
    zyq::Llon& row = connections[i];
    saved.cables.emplace(static_cast<uint32_t>(row[0].number), row[1].text,
                         static_cast<uint32_t>(row[2].number), row[3].text,
                         static_cast<int>(row[4].number));
  }
  zyq::Llon& racks = root["racks"];
  for (size_t i = 0; i < racks.GetTableSize(); ++i) {
    // Added for each saved rack, even one without contents, so that indexes here match those of
    // kRacks.
    auto& rows = saved.racks.emplace_back();
    zyq::Llon& contents = racks[i]["contents"];
    for (size_t j = 0; j < contents.GetTableSize(); ++j) {
      zyq::Llon& row = contents[j];
      rows.emplace_back(row[1].text, static_cast<uint32_t>(row[3].number));
      if (row[1].text == "PatchInfo") {
        for (const auto& [name, text] : row[7].ToStringMap()) saved.patchInfoStrings[name] = text;
      }
    }
  }
  zyq::Llon& effects = root["effects"];
  // Field 5 is the CV table and [0] the first number of the input's entry, so inWet={3} reads as
  // 3.
  saved.delayWet = effects[0][5]["inWet"][0].number;
  saved.reverbMix = effects[1][5]["inMix"][0].number;
  return saved;
}

// Keeps the patch in step with the registry: a newly registered type fails here until it has a row
// in kRacks or the document creates it.
TEST(EveryModuleTypeTest, ThePatchHoldsEveryRegisteredType) {
  Synth synth;
  ASSERT_NO_FATAL_FAILURE(LoadPatch(synth, PatchText()));

  Quorvane::ModuleFactory& registry = Quorvane::ModuleFactory::GetInstance();
  std::set<std::string> registered;
  std::vector<std::string> collections = registry.GetCollections();
  // The types that the document creates itself are requested by this name explicitly. Since the
  // names go into a set, a collection listed twice would do no harm.
  collections.push_back("_INTERNAL_");
  for (const std::string& collection : collections) {
    for (const std::string& type : registry.GetTypeNamesForCollection(collection))
      registered.insert(type);
  }
  // The racks hold 4 + 9 + 11 + 10 = 34 types, and the MIDI input, on-screen keyboard, two effects
  // and internal output make 39. The fixed count also catches a type that drops out of the
  // registry and the patch together.
  EXPECT_EQ(registered.size(), 39u);

  std::set<std::string> running;
  for (Quorvane::Module* module : RunningModules(synth)) running.insert(module->GetTypeName());
  EXPECT_EQ(running, registered);
}

// Three engines take part: the first loads the handwritten text, the second and third load what
// the first saved. Texts are compared between saves only, because the engine need not format a
// patch as PatchText does.
TEST(EveryModuleTypeTest, SaveLoadSaveKeepsTheTextIdentifiersCablesAndSound) {
  Synth first;
  ASSERT_NO_FATAL_FAILURE(LoadPatch(first, PatchText()));
  // Taken before rendering, so that the second save can show that playing notes, bend and mod
  // wheel leaves the patch text alone.
  const std::string saved = SavePatch(first);
  const StereoAudio before = Render(first, 0);
  EXPECT_EQ(SavePatch(first), saved) << "rendering changes nothing that is saved";

  // Every row and every cable of the patch is in the saved text, under the
  // identifiers it was loaded with.
  const SavedPatch read = ReadSaved(saved);
  // Stops the test on a mismatch, because the loop below indexes read.racks by the rack numbers of
  // kRacks.
  ASSERT_EQ(read.racks.size(), kRacks.size());
  for (size_t rack = 0; rack < kRacks.size(); ++rack) {
    std::vector<std::pair<std::string, uint32_t>> expected;
    for (const ModuleRow& row : kRacks[rack]) expected.emplace_back(row.type, row.id);
    EXPECT_EQ(read.racks[rack], expected) << "rack " << rack;
  }
  std::multiset<CableKey> cables;
  for (const Cable& cable : kCables) {
    cables.emplace(IdOfType(cable.producer), cable.output, IdOfType(cable.consumer), cable.input,
                   cable.slot);
  }
  EXPECT_EQ(read.cables, cables);
  // The description holds quotes, a line break, a comma and braces, the characters that would
  // break the text if saving or loading mishandled escapes.
  EXPECT_EQ(read.patchInfoStrings,
            (std::map<std::string, std::string>{
                {"Description", "Every module type\nwith \"quotes\", commas, {braces}"},
                {"SoundDesigner", "Kestrune Audio"}}));
  // Exact comparison is fine here: 3 and 4 have exact floating-point representations.
  EXPECT_EQ(read.delayWet, 3.0);
  EXPECT_EQ(read.reverbMix, 4.0);

  Synth second;
  ASSERT_NO_FATAL_FAILURE(LoadPatch(second, saved));
  EXPECT_EQ(SavePatch(second), saved);
  const StereoAudio after = Render(second, 0);

  // The comparison means something: the patch sounds on both sides.
  for (const std::vector<float>* side : {&before.left, &before.right}) {
    // A NaN could pass the bitwise comparison below if both renders produced the same one.
    for (float s : *side) ASSERT_TRUE(std::isfinite(s));
    EXPECT_GT(Rms(*side), 1e-3);
  }
  // Equal down to the last bit, which requires the same salt, phrase and evaluation in both
  // engines.
  EXPECT_EQ(FirstDifference(before.left, after.left), -1);
  EXPECT_EQ(FirstDifference(before.right, after.right), -1);

  // And the random sources reach the output: other seeds, other audio.
  Synth third;
  // Loads the same saved text as the second engine, so the salt is the only thing that differs
  // from the earlier renders.
  ASSERT_NO_FATAL_FAILURE(LoadPatch(third, saved));
  const StereoAudio reseeded = Render(third, 12345);
  EXPECT_NE(FirstDifference(before.left, reseeded.left), -1);
}

}  // namespace
