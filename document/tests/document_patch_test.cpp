/*
 * Pins down the text of a saved patch and what loading does with good, older and damaged input.
 * Tests obtain patch text from a document, from the support helpers or by hand, build a document
 * from it and then compare load messages, rack contents, wires and user values. The expected text
 * of the default patch is assembled here without the writer, so an error shared by writer and
 * reader cannot hide behind a successful round trip. Where loading prints diagnostics, standard
 * error is captured, either to check it or to keep it out of the test output.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "document/document.h"
#include "support/document_test_support.h"

namespace Quorvane {
namespace {

using test::DefaultRack0;
using test::MakeDocument;
using test::ModuleRow;
using test::Patch;
using test::Rack;
using Message = Document::Message;

// ---------------------------------------------------------------------------
// The text of a saved patch, written out independently of the Llon writer.

std::string Number(double value) {
  char buffer[64];
  // Fifteen significant digits keep nine-digit identifiers free of an exponent, which %g uses only
  // from 1e15 upwards. A float is widened first, so 0.1f would print as 0.100000001490116.
  std::snprintf(buffer, sizeof buffer, "%.15g", value);
  return buffer;
}

// Builds the nine entries of a module row in saved order. The opening brace carries no indent
// because the caller has already written it; indent serves the closing brace, and the entries sit
// two spaces deeper. Numbers are read from the live module, so a comparison checks the layout and
// not whether the defaults themselves are right.
std::string ExpectedRow(const std::string& indent, Module& module, uint32_t id,
                        const std::string& displayName) {
  const Module::UserValues values = module.GetUserValues();
  const std::string in = indent + "  ";
  std::string text = "{\n";
  text += in + "\"Module\",\n";
  text += in + "\"" + module.GetTypeName() + "\",\n";
  text += in + Number(values.version) + ",\n";
  text += in + Number(id) + ",\n";
  text += in + "\"" + displayName + "\",\n";
  // An empty table stays on one line as {}, while a filled one is spread over several lines. The
  // strings further down follow the same rule.
  if (values.cvInputValues.empty()) {
    text += in + "{},\n";
  } else {
    text += in + "{\n";
    for (const auto& [port, numbers] : values.cvInputValues) {
      text += in + "  " + port + " = {";
      // The comma follows the last number too, so a port with two numbers reads {1,2,}.
      for (float number : numbers) {
        text += Number(number) + ",";
      }
      text += "},\n";
    }
    text += in + "},\n";
  }
  // Audio levels stay on one line even when there are some, unlike the tables before and after
  // them.
  std::string levels = "{";
  for (const auto& [port, level] : values.audioInputLevels) {
    levels += port + "=" + Number(level) + ",";
  }
  text += in + levels + "},\n";
  if (values.strings.empty()) {
    text += in + "{},\n";
  } else {
    text += in + "{\n";
    for (const auto& [name, string] : values.strings) {
      // The string goes in without escaping, so this helper suits only modules whose strings hold
      // no quotes, backslashes or line breaks.
      text += in + "  " + name + " = \"" + string + "\",\n";
    }
    text += in + "},\n";
  }
  text += in + "\"\",\n";
  return text + indent + "}";
}

TEST(DocumentPatchTest, DefaultPatchTextIsByteExact) {
  auto document = MakeDocument();
  ModuleFactory& factory = ModuleFactory::GetInstance();

  // Keys are expected in alphabetical order at both levels: connections, effects, racks, version,
  // and inside a rack contents before size.
  std::string expected = "{\n  connections = {},\n  effects = {\n";
  expected +=
      "    " + ExpectedRow("    ", *document->GetOutputDelayModule(), 90000000, "Delay") + ",\n";
  expected +=
      "    " + ExpectedRow("    ", *document->GetOutputReverbModule(), 90000001, "Reverb") + ",\n";
  expected += "  },\n  racks = {\n    {\n      contents = {\n";
  for (size_t i = 0; i < 4; ++i) {
    Module* module = test::ModuleIn(*document, 0, i);
    // Identifiers of rack modules are read from the document, whereas the two effects above have
    // the fixed numbers 90000000 and 90000001.
    expected += "        " +
                ExpectedRow("        ", *module, *document->FindIdForModule(module),
                            factory.GetNiceNameForTypeName(module->GetTypeName())) +
                ",\n";
  }
  expected += "      },\n      size = 0,\n    },\n";
  // The three remaining racks are empty and have size 1; only the first has size 0.
  for (int i = 0; i < 3; ++i) {
    expected += "    {\n      contents = {},\n      size = 1,\n    },\n";
  }
  // The version is a string that itself holds a table, hence the quotes and line breaks escaped
  // once for the patch text and once more for C++.
  expected +=
      "  },\n  version = \"{\\n  1,\\n  \\\"Quorvane RK-3\\\",\\n  \\\"1.0.0\\\",\\n}\",\n}";

  EXPECT_EQ(document->Serialize(), expected);
  // Each byte of the number is one part of the version: 0x01, 0x02 and 0x03 give 1.2.3.
  EXPECT_EQ(Document::VersionText({"X", 0x010203}), "1.2.3");
}

// Compares patches regardless of the order of their connection rows (a hand-written
// text need not list them in the order the document saves them).
std::string Normalized(const std::string& patchText) {
  // Sorting touches the connection rows alone. Racks and the modules in them still have to match
  // in order, because their order is part of the patch.
  zyq::Llon root = zyq::Llon::Deserialize(patchText);
  auto& rows = root["connections"].array;
  std::sort(rows.begin(), rows.end(),
            [](const zyq::Llon& a, const zyq::Llon& b) { return a.ToString() < b.ToString(); });
  return root.ToString();
}

TEST(DocumentPatchTest, SaveThenLoadGivesAnEqualPatch) {
  auto original = MakeDocument();
  Module* midiToCV = test::ModuleIn(*original, 0, 0);
  Module* output = test::ModuleIn(*original, 0, 1);
  Module* macros = test::ModuleIn(*original, 0, 2);
  // Rack 1 receives the CompactVCO before the ADSR, which is why the loaded one is looked up at
  // position 0 of rack 1 further down.
  Module* vco = original->CreateModule("CompactVCO", 1, -1, nullptr, nullptr);
  Module* adsr = original->CreateModule("ADSR", 1, -1, nullptr, nullptr);
  Module* vca = original->CreateModule("VCA", 2, -1, nullptr, nullptr);
  ASSERT_TRUE(vco && adsr && vca);
  SynthState& graph = original->GetSynthState();
  graph.Connect(vco, "outAudio", vca, "inSignal", 0);
  graph.Connect(adsr, "outEnvelope", vca, "inAmplitude1", 0);
  graph.Connect(vca, "outSignal", output, "inAudioLeft", 0);
  graph.Connect(midiToCV, "outGate", adsr, "inGate", 0);
  // Index 4 is the highest modulation index a load accepts, so the round trip covers the upper
  // end; the failure cases show 5 being refused.
  graph.Connect(macros, "outValueBi1", vco, "inFrequency", 4);
  // One input value, one modulation amount and one audio level are changed, so that the three
  // kinds of stored number all take part in the round trip.
  Quorvane::StoreSharedValue(adsr->GetCVInputValue("inAttack"), 1.25f);
  Quorvane::StoreSharedValue(vco->GetCVInputModulationAmount("inFrequency", 3), -2.5f);
  Quorvane::StoreSharedValue(vca->GetAudioInputLevel("inSignal"), 3.0f);
  // The effects' amounts with the output's FX values, which are one setting.
  *original->GetOutputDelayModule()->GetCVInputValue("inWet") = 7.5f;
  *original->GetOutputReverbModule()->GetCVInputValue("inMix") = 2.0f;
  *output->GetCVInputValue("inEffectAmount1") = 7.5f;
  *output->GetCVInputValue("inEffectAmount2") = 2.0f;

  const std::string text = original->Serialize();
  auto loaded = MakeDocument(text);
  EXPECT_TRUE(loaded->GetLoadMessages().empty());
  for (size_t rack = 0; rack < 4; ++rack) {
    EXPECT_EQ(test::RackTypes(*loaded, rack), test::RackTypes(*original, rack)) << rack;
    const auto before = original->GetRackLayout().GetRackModules(rack);
    const auto after = loaded->GetRackLayout().GetRackModules(rack);
    // The shorter length bounds the loop: if the racks differ in size, the check above has
    // reported it and indexing must not run past the end.
    for (size_t i = 0; i < std::min(before.size(), after.size()); ++i) {
      // Identifiers survive the round trip position by position, which the saved connections
      // depend on, since they name modules by identifier.
      EXPECT_EQ(loaded->FindIdForModule(after[i]->GetModule()),
                original->FindIdForModule(before[i]->GetModule()));
      EXPECT_EQ(after[i]->GetModule()->GetUserValues(), before[i]->GetModule()->GetUserValues());
    }
  }
  EXPECT_EQ(loaded->GetOutputDelayModule()->GetUserValues(),
            original->GetOutputDelayModule()->GetUserValues());
  EXPECT_EQ(*loaded->GetOutputReverbModule()->GetCVInputValue("inMix"), 2.0f);
  Module* loadedVco = test::ModuleIn(*loaded, 1, 0);
  Module* loadedMacros = test::ModuleIn(*loaded, 0, 2);
  EXPECT_TRUE(
      test::HasConnection(*loaded, loadedMacros, "outValueBi1", loadedVco, "inFrequency", 4));
  // Nine wires are the fixed ones the document makes by itself and five are those connected above.
  // A fixed wire that had also been saved and loaded could show up here as a surplus.
  EXPECT_EQ(loaded->GetSynthState().GetAllConnections().size(), 9u + 5u);
  EXPECT_EQ(Normalized(loaded->Serialize()), Normalized(text));
  // Every loaded panel was repainted and the cable view rebuilt from the loaded wires.
  EXPECT_EQ(test::ViewOf(*loaded).CountCalls(HeadlessDocumentView::CallKind::kRepaintPanel), 7u);
  // A single rebuild is expected for the whole load, not one for each wire.
  EXPECT_EQ(test::ViewOf(*loaded).CountCalls(HeadlessDocumentView::CallKind::kReloadWiresFromPatch),
            1u);
}

TEST(DocumentPatchTest, SnapshotsHoldTheSameTreeAsTheText) {
  auto original = MakeDocument();
  original->CreateModule("ADSR", 1, -1, nullptr, nullptr);
  const zyq::LlonSnapshot snapshot = original->GetPatchSnapshot();
  ASSERT_NE(snapshot, nullptr);
  EXPECT_EQ(snapshot->ToString(), original->Serialize());

  auto restored = Document::CreateFromSnapshot(44100.0, snapshot, nullptr, test::kProduct);
  EXPECT_TRUE(restored->GetLoadMessages().empty());
  EXPECT_EQ(Normalized(restored->Serialize()), Normalized(original->Serialize()));

  // A missing snapshot still yields a document object, which reports the failure through its load
  // errors.
  auto none = Document::CreateFromSnapshot(44100.0, nullptr, nullptr, test::kProduct);
  EXPECT_TRUE(none->HasLoadErrors());
}

TEST(DocumentPatchTest, VersionMayBeATableInsteadOfItsText) {
  const std::string text = Patch({DefaultRack0()});
  auto document = MakeDocument(text);
  EXPECT_TRUE(document->GetLoadMessages().empty());
  EXPECT_EQ(test::RackTypes(*document, 0).size(), 4u);
  // This is the form the writer produces: the version arrives as a string, and the table inside it
  // has to be parsed in a second step.
  const std::string asText = R"({version="{1,\"Quorvane RK-3\",\"1.0.0\"}",racks={)" +
                             DefaultRack0() + "},connections={}}";
  EXPECT_TRUE(MakeDocument(asText)->GetLoadMessages().empty());
}

TEST(DocumentPatchTest, LegacyTypeNamesLoadAsTheirNewTypes) {
  auto document =
      MakeDocument(Patch({DefaultRack0(), Rack(1, {ModuleRow("PrototypeVCO", "200000001"),
                                                   ModuleRow("PrototypeADSR", "200000002"),
                                                   ModuleRow("StereoVCA", "200000003")})}));
  EXPECT_TRUE(document->GetLoadMessages().empty());
  // DualVCA shows that a rename need not resemble the old name, so the loaded types are compared
  // as a whole list.
  EXPECT_EQ(test::RackTypes(*document, 1),
            (std::vector<std::string>{"CompactVCO", "ADSR", "DualVCA"}));

  // Legacy names match exactly, letter case included.
  auto caseDiffers = MakeDocument(
      Patch({DefaultRack0(),
             Rack(1, {ModuleRow("prototypeVCO", "200000001", "{}", "{}", "1", "\"VCO\"")})}));
  // With a different first letter the name is not translated, and the row is reported as a type
  // that does not exist.
  ASSERT_EQ(caseDiffers->GetLoadMessages().size(), 1u);
  EXPECT_EQ(caseDiffers->GetLoadMessages()[0].code, 5);
}

TEST(DocumentPatchTest, EarlierFixedRackIsBroughtUpToDate) {
  // Rack 0 is stored with two modules only; the load has to add the clock and the macros. They
  // land between the stored ones, so the order differs from a new document, where StereoAudioOut
  // comes second.
  auto document = MakeDocument(Patch({Rack(
      0, {ModuleRow("MasterMidiToCV", "100000001"), ModuleRow("StereoAudioOut", "100000002")})}));
  EXPECT_TRUE(document->GetLoadMessages().empty());
  EXPECT_EQ(test::RackTypes(*document, 0),
            (std::vector<std::string>{"MasterMidiToCV", "MasterClock", "Macros4Small",
                                      "StereoAudioOut"}));
  // Index 0 belongs to the macros and index 9 to the clock, so both links show that the added
  // modules were in place before automation was set up.
  EXPECT_TRUE(document->GetAutomationHandler().HasLink(0));
  EXPECT_TRUE(document->GetAutomationHandler().HasLink(9));
}

TEST(DocumentPatchTest, EffectsComeBackOrKeepTheirDefaults) {
  auto fresh = MakeDocument();
  // Defaults are read from a new document instead of being written down, so the test stays valid
  // when a default changes.
  const Module::UserValues delayDefaults = fresh->GetOutputDelayModule()->GetUserValues();
  const Module::UserValues reverbDefaults = fresh->GetOutputReverbModule()->GetUserValues();

  // No "effects" table.
  auto noEffects = MakeDocument(Patch({DefaultRack0()}));
  EXPECT_EQ(noEffects->GetOutputDelayModule()->GetUserValues(), delayDefaults);

  // A reverb row under the delay's number is ignored with a diagnostic.
  const std::string wrongRow =
      R"(effects={{"Module","OutputEffectReverb",1,90000000,"Reverb",{inMix={9,1,1,1,1}},{},{},""}})";
  ::testing::internal::CaptureStderr();
  auto wrong = MakeDocument(Patch({DefaultRack0()}, "{}", wrongRow));
  EXPECT_NE(::testing::internal::GetCapturedStderr().find(
                "Document::CreateInputOutputPaths: expected effect 0 to be a delay, got "
                "OutputEffectReverb\n"),
            std::string::npos);
  // The mismatch shows up on standard error only and adds no load message. The row's inMix of 9
  // must not reach the real reverb either, which the last check covers.
  EXPECT_TRUE(wrong->GetLoadMessages().empty());
  EXPECT_EQ(wrong->GetOutputDelayModule()->GetUserValues(), delayDefaults);
  EXPECT_EQ(wrong->GetOutputReverbModule()->GetUserValues(), reverbDefaults);

  // Rows that are no module rows, or whose values do not convert, leave the
  // defaults and a load warning instead of failing the document.
  for (const std::string& effects :
       {std::string(R"(effects={5})"), std::string(R"(effects={{1,2}})"),
        std::string(R"(effects={{"Module","OutputEffectDelay",1,90000000,"Delay",7,{},{},""}})"),
        std::string(
            R"(effects={{"Module","OutputEffectDelay",1e300,90000000,"Delay",{},{},{},""}})")}) {
    auto malformed = MakeDocument(Patch({DefaultRack0()}, "{}", effects));
    // The four texts are a number instead of a row, a row that is too short, a number where the
    // input values belong, and a version too large for an integer. Each ends in the same single
    // message.
    EXPECT_EQ(malformed->GetLoadMessages(), (std::vector<Message>{{4, "Error(s) in preset data."}}))
        << effects;
    EXPECT_EQ(malformed->GetOutputDelayModule()->GetUserValues(), delayDefaults) << effects;
    // Code 4 counts as a warning, so the document remains usable with the default effect.
    EXPECT_FALSE(malformed->HasLoadErrors());
  }
}

// One damaged or unusual patch text and the complete list of messages it must give. The lists are
// compared for equality, so order counts, and an empty list means that the text loads without any
// message.
struct FailureCase {
  const char* name;
  std::string text;
  std::vector<Message> messages;
};

// Cases run from the text as a whole through the version, the overall structure, racks and module
// rows to connections. A code alone does not identify a problem: 7 covers both modules and wires,
// and 0 covers unreadable text as well as a wrong version format. That is why the whole message is
// compared.
std::vector<FailureCase> FailureCases() {
  const std::string r0 = DefaultRack0();
  const std::string v = R"(version={1,"Quorvane RK-3","1.0.0"})";
  const Message unexpected{2, "Unexpected error"};
  const Message data{4, "Error(s) in preset data."};
  const Message modules{7, "Some modules may not have been loaded properly."};
  const Message wires{7, "At least one wire could not be connected."};
  const auto vco = [](const std::string& id) { return ModuleRow("CompactVCO", id); };
  // Wraps one connection row in a patch whose rack 1 holds two CompactVCOs, 200000001 and
  // 200000002, so that in these cases the row itself is the only thing that can go wrong.
  const auto connection = [&](const std::string& row) {
    return Patch({r0, Rack(1, {vco("200000001"), vco("200000002")})}, "{" + row + "}");
  };
  // The cases with a bad version lack racks and connections too, yet give just the version
  // message, so that check comes first and ends the load. The value 3e9 would fit an unsigned
  // 32-bit number but exceeds the signed limit of 2147483647. Missing types are listed by display
  // name and once each: Zebra and Zebra2 share a name, leaving "Zebra, Yak". A port that does not
  // exist gives no message, unlike an unknown module or an empty port name.
  return {
      {"not Llon", "{", {{0, "Corrupted preset data"}}},
      {"not a table", "nil", {{0, "Missing preset root"}}},
      {"no version", "{}", {{0, "Wrong version format"}}},
      {"version of two entries", R"({version={1,"a"}})", {{0, "Wrong version format"}}},
      {"version text unreadable", R"({version="{1,2,3"})", {{0, "Wrong version format"}}},
      {"version entry 0 not a number", R"({version={"1","a","b"}})", {{0, "Wrong version format"}}},
      {"negative version", R"({version={-1,"a","b"}})", {{0, "Version[0] is not an integer"}}},
      {"fractional version", R"({version={1.5,"a","b"}})", {{0, "Version[0] is not an integer"}}},
      {"version beyond 32 bits",
       R"({version={3e9,"a","b"}})",
       {{0, "Version[0] is not an integer"}}},
      {"more recent version",
       R"({version={2,"Quorvane RK-3","2.0.0"}})",
       {{1, "Preset was created with a more recent version: Quorvane RK-3 v2.0.0."}}},
      {"unknown version", R"({version={2,5,6}})", {{1, "Internal preset version not recognized."}}},
      {"no racks", "{" + v + ",connections={}}", {unexpected}},
      {"connections not a table", "{" + v + ",racks={},connections=5}", {unexpected}},
      {"rack entry not a table", "{" + v + ",racks={5},connections={}}", {unexpected}},
      {"contents not a table",
       "{" + v + ",racks={{size=0,contents=5}},connections={}}",
       {unexpected}},
      {"strings entry not a table",
       Patch({r0, Rack(1, {R"({"Module","ADSR",1,200000001,"ADSR",{},{},5,""})"})}),
       {unexpected}},
      {"values do not convert",
       Patch({r0, Rack(1, {ModuleRow("ADSR", "200000001", "{inAttack=3}")})}),
       {unexpected}},
      {"bad rack size", Patch({r0, Rack(7, {})}), {data}},
      {"rack size beyond 32 bits", Patch({r0, "{size=1e300,contents={}}"}), {data}},
      {"rack size missing", Patch({r0, "{contents={}}"}), {data}},
      {"rack kind differs",
       Patch({Rack(1, {ModuleRow("ADSR", "200000001")})}),
       {{10, "Module may not appear in the same order they were saved in."}}},
      {"row of three entries", Patch({r0, Rack(1, {R"({"Module","ADSR",1})"})}), {data}},
      {"row that is no table", Patch({r0, Rack(1, {"7"})}), {data}},
      {"entry 0 not Module",
       Patch({r0, Rack(1, {R"({"Modul","ADSR",1,200000001,"A",{},{},{},""})"})}),
       {data}},
      {"row version beyond 32 bits",
       Patch({r0, Rack(1, {ModuleRow("ADSR", "200000001", "{}", "{}", "1e300")})}),
       {data}},
      {"identifier out of range", Patch({r0, Rack(1, {vco("5")})}), {modules}},
      {"identifier far out of range", Patch({r0, Rack(1, {vco("1e300")})}), {modules}},
      {"identifier used twice",
       Patch({r0, Rack(1, {vco("200000001"), vco("200000001")})}),
       {modules}},
      {"missing type",
       Patch({r0, Rack(1, {ModuleRow("Zebra", "200000001", "{}", "{}", "1", "\"Zebra Synth\"")})}),
       {{5,
         "This patch contains a module that does not exist in this version of the program: Zebra "
         "Synth. "
         "You might want to check if an upgrade is available."}}},
      {"missing types",
       Patch({r0, Rack(1, {ModuleRow("Zebra", "200000001", "{}", "{}", "1", "\"Zebra\""),
                           ModuleRow("Yak", "200000002", "{}", "{}", "1", "\"Yak\""),
                           ModuleRow("Zebra2", "200000003", "{}", "{}", "1", "\"Zebra\"")})}),
       {{5,
         "This patch contains modules that don't exist in this version of the program: Zebra, Yak. "
         "You might want to check if an upgrade is available."}}},
      {"creation fails",
       Patch({r0, Rack(1, {ModuleRow("InternalStereoAudioOut", "200000001")})}),
       {{6, "Error creating InternalStereoAudioOut"}}},
      {"values partly refused",
       Patch({r0, Rack(1, {ModuleRow("ADSR", "200000001", "{inNothing={1}}")})}),
       {modules}},
      {"modulation index 5", connection(R"({200000001,"outAudio",200000002,"inFM",5})"), {wires}},
      {"modulation index -1", connection(R"({200000001,"outAudio",200000002,"inFM",-1})"), {wires}},
      {"modulation index 4 is wired",
       connection(R"({100000004,"outTempo",200000002,"inFrequency",4})"),
       {}},
      {"unknown module", connection(R"({200000009,"outAudio",200000002,"inFM",0})"), {wires}},
      {"empty port name", connection(R"({200000001,"",200000002,"inFM",0})"), {wires}},
      {"connection row no table", connection("5"), {wires}},
      {"port that does not exist",
       connection(R"({200000001,"outNothing",200000002,"inFM",0})"),
       {}},
      {"order of messages",
       Patch({Rack(1, {ModuleRow("ADSR", "5"),
                       ModuleRow("Zebra", "200000002", "{}", "{}", "1", "\"Z\"")}),
              Rack(9, {})},
             R"({{1,"a",2,"b",0}})"),
       {{10, "Module may not appear in the same order they were saved in."},
        data,
        {5,
         "This patch contains a module that does not exist in this version of the program: Z. You "
         "might want "
         "to check if an upgrade is available."},
        modules,
        wires}},
  };
}

TEST(DocumentPatchTest, EveryFailureYieldsItsMessages) {
  for (const FailureCase& failure : FailureCases()) {
    ::testing::internal::CaptureStderr();
    // The capture is closed before the expectations run, so that a failure prints normally and the
    // next pass can start its own; gtest permits one capture of standard error at a time.
    auto document = MakeDocument(failure.text);
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(document->GetLoadMessages(), failure.messages) << failure.name << "\n"
                                                             << failure.text;
    // The fixed paths exist whatever the patch held.
    EXPECT_NE(document->GetOutputReverbModule(), nullptr) << failure.name;
  }
}

// A refused text of one word of 16 MB: the diagnostic quotes the word's
// start, and the load fails as any unreadable text does.
TEST(DocumentPatchTest, AHugeWordIsQuotedShortWhenTheTextIsRefused) {
  // 16 << 20 is 16777216, so the word alone is far larger than any diagnostic should be.
  const std::string word = "z" + std::string(16 << 20, 'q');
  ::testing::internal::CaptureStderr();
  auto document = MakeDocument("{ version = " + word + " }");
  const std::string diagnostics = ::testing::internal::GetCapturedStderr();
  EXPECT_LT(diagnostics.size(), 1000u);  // the line, and the lines of a load without modules
  // The quoted part is 40 characters long: the z and 39 of the q, followed by dots.
  EXPECT_NE(diagnostics.find("unexpected word z" + std::string(39, 'q') + "... at character"),
            std::string::npos)
      << diagnostics.substr(0, 1000);
  EXPECT_EQ(document->GetLoadMessages(), (std::vector<Message>{{0, "Corrupted preset data"}}));
}

TEST(DocumentPatchTest, ErrorsAndWarningsAreToldApart) {
  // The first rack has kind 1 where kind 0 is expected. That gives code 10, a mere note that
  // counts neither as an error nor as a warning.
  auto note = MakeDocument(Patch({Rack(1, {})}));
  ASSERT_EQ(note->GetLoadMessages().size(), 1u);
  EXPECT_EQ(note->GetLoadMessages()[0].code, 10);
  EXPECT_FALSE(note->HasLoadErrors());
  EXPECT_FALSE(note->HasLoadWarnings());

  // A row that is no table costs only that row: code 4 is a warning, and the rest of the patch
  // still loads.
  auto warning = MakeDocument(Patch({DefaultRack0(), Rack(1, {"7"})}));
  EXPECT_FALSE(warning->HasLoadErrors());
  EXPECT_TRUE(warning->HasLoadWarnings());

  // A newer version is an error even though the racks in the text are well formed, and it stops
  // the load before any of them is built.
  auto newer = MakeDocument(R"({version={2,"Quorvane RK-3","2.0.0"},racks={)" + DefaultRack0() +
                            "},connections={}}");
  EXPECT_TRUE(newer->HasLoadErrors());
  EXPECT_TRUE(test::RackTypes(*newer, 0).empty());  // nothing loaded
}

// Such rows lack the strings table that otherwise stands between the audio levels and the closing
// text. The loader has to tell the two forms apart by their number of entries.
TEST(DocumentPatchTest, RowsOfEightEntriesLoadWithoutStrings) {
  auto document = MakeDocument(
      Patch({DefaultRack0(),
             Rack(1, {R"({"Module","ADSR",1,200000001,"ADSR",{inAttack={1.5,1,1,1,1}},{},""})"})}));
  EXPECT_TRUE(document->GetLoadMessages().empty());
  ASSERT_EQ(test::RackTypes(*document, 1), (std::vector<std::string>{"ADSR"}));
  // The first of the five numbers is the input's own value; the modulation amounts follow it.
  EXPECT_EQ(*test::ModuleIn(*document, 1, 0)->GetCVInputValue("inAttack"), 1.5f);
}

TEST(DocumentPatchTest, IdentifiersUsedTwiceAndConnections) {
  // The later row owns the identifier for the connections.
  auto document = MakeDocument(Patch(
      {DefaultRack0(), Rack(1, {ModuleRow("CompactVCO", "200000001"),
                                ModuleRow("ADSR", "200000001"), ModuleRow("VCA", "200000003")})},
      R"({{200000001,"outEnvelope",200000003,"inAmplitude1",0}})"));
  // Both rows are built although they share an identifier. Two rules then apply side by side: the
  // connection in the text goes to the later row, while in the document's own bookkeeping the
  // earlier row keeps 200000001 and the later one receives another number.
  ASSERT_EQ(test::RackTypes(*document, 1), (std::vector<std::string>{"CompactVCO", "ADSR", "VCA"}));
  Module* adsr = test::ModuleIn(*document, 1, 1);
  Module* vca = test::ModuleIn(*document, 1, 2);
  EXPECT_TRUE(test::HasConnection(*document, adsr, "outEnvelope", vca, "inAmplitude1", 0));
  EXPECT_EQ(document->FindIdForModule(test::ModuleIn(*document, 1, 0)), 200000001u);
  EXPECT_NE(document->FindIdForModule(adsr), 200000001u);  // the identifier was taken already
}

TEST(DocumentPatchTest, IdentifierBookkeeping) {
  auto document = MakeDocument();
  Module* a = test::ModuleIn(*document, 0, 0);
  Module* b = test::ModuleIn(*document, 0, 1);
  const uint32_t idA = *document->FindIdForModule(a);
  const uint32_t idB = *document->FindIdForModule(b);

  ::testing::internal::CaptureStderr();
  // A refused replacement must change neither module. Giving both the same identifier would make
  // saved connections ambiguous.
  document->ReplaceIdForModule(a, idB);
  EXPECT_EQ(
      ::testing::internal::GetCapturedStderr(),
      "Document::ReplaceIdForModule error: new id " + std::to_string(idB) + " already in use.\n");
  EXPECT_EQ(document->FindIdForModule(a), idA);
  EXPECT_EQ(document->FindIdForModule(b), idB);

  document->ReplaceIdForModule(a, 123456789);
  EXPECT_EQ(document->FindIdForModule(a), 123456789u);

  // A module the document did not make gets an identifier on the fly, once.
  Module* stranger = ModuleFactory::GetInstance().CreateModule("ADSR", document->GetSynthState());
  // The graph holds its own reference, so the pointer remains usable after this release.
  stranger->Release();
  ::testing::internal::CaptureStderr();
  const uint32_t first = document->GetIdForModule(stranger);
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("generating one on the fly"),
            std::string::npos);
  // The second call must return the stored number; a fresh one on every call would break the
  // connections saved under the first.
  EXPECT_EQ(document->GetIdForModule(stranger), first);
  EXPECT_GE(first, Document::kModuleIdStart);
  EXPECT_LE(first, Document::kModuleIdEnd);
}

TEST(DocumentPatchTest, FixedModulesWiresAreNeverSaved) {
  auto document = MakeDocument();
  // The graph holds the nine fixed wires, the text none of them.
  EXPECT_EQ(document->GetSynthState().GetAllConnections().size(), 9u);
  zyq::Llon root = zyq::Llon::Deserialize(document->Serialize());
  // Saving them would be redundant, since every load makes them anew.
  EXPECT_EQ(root["connections"].GetTableSize(), 0u);
  EXPECT_EQ(root["racks"].GetTableSize(), 4u);
  EXPECT_EQ(root["effects"].GetTableSize(), 2u);
}

}  // namespace
}  // namespace Quorvane

namespace Quorvane {
namespace {

// Counts the panels asked for, per type.
class CountingView : public HeadlessDocumentView {
 public:
  std::unique_ptr<RackPanel> CreatePanel(const std::string& typeName, RackLayout* layout,
                                         Module& module) override {
    // Counted before the base class builds the panel, so a panel made for a module that then finds
    // no room is included.
    ++panelsAsked[typeName];
    return HeadlessDocumentView::CreatePanel(typeName, layout, module);
  }
  std::map<std::string, int> panelsAsked;
};

TEST(DocumentPatchTest, RowsBeyondTheRacksRoomBuildNoModules) {
  // The factory must know the type names before the document loads, because the constructor is
  // called directly here.
  RegisterAllModuleTypes();
  std::vector<std::string> rows;
  for (int i = 0; i < 60; ++i) {
    // Consecutive numbers keep the identifiers distinct, so that lack of room is the only reason a
    // row can fail.
    rows.push_back(ModuleRow("CompactVCO", std::to_string(300000000 + i)));
  }
  auto view = std::make_unique<CountingView>();
  // The document takes over the view, so this plain pointer keeps the counter reachable. It is
  // valid only while the document lives.
  CountingView* counting = view.get();
  ::testing::internal::CaptureStderr();
  Document document(44100.0, Patch({DefaultRack0(), Rack(1, rows)}), nullptr, test::kProduct,
                    std::move(view));
  ::testing::internal::GetCapturedStderr();
  // The 18 rows without a place give one message between them, not one each.
  EXPECT_EQ(document.GetLoadMessages(),
            (std::vector<Message>{{7, "Some modules may not have been loaded properly."}}));
  // All 60 rows are stored in rack 1, which holds 14. The others move on to racks 2 and 3, and 3 *
  // 14 = 42 find a place.
  EXPECT_EQ(test::CountLiveModules(document, "CompactVCO"), 42u);
  // One module found no room; the rows after it were not built at all.
  EXPECT_EQ(counting->panelsAsked["CompactVCO"], 43);
}

}  // namespace
}  // namespace Quorvane
