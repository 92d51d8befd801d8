// The settings file: every failure with its exact message and result, the
// number conversions, outside input that must never abort, overflow or
// allocate without bound, the written form, and remembered MIDI inputs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>

#include "document/tests/support/blocked_fifo_writer.h"
#include "document/tests/support/file_turning_into_a_fifo.h"
#include "gui/testing/gui_test_support.h"
#include "standalone/audio_midi_setup.h"
#include "standalone/tests/support/fakes.h"

namespace {

using zyq::AudioMidiSetup;
using zyq::MidiInputSetting;
using zyq::ParsedSettings;
using zyq::ParseStandaloneSettings;
using zyq::testing::FakeDeviceManager;
using zyq::testing::FakeDeviceProfile;
using zyq::testing::FakeMidiInputs;

// Checks how standalone settings are parsed, applied to a device and saved. Text built by Good
// goes straight to the parser, whose result carries an error, a loaded flag and the values. The
// fixture instead places a file in a folder of the test's own and runs the settings object over a
// fake device manager and a fake list of MIDI inputs. There the order matters: the file is written
// before Make, the manager is initialised after it, and messages are pumped before the applied
// values are read. Later cases put FIFOs, folders, links and a device node at the file's path.
const std::string kPrefix = "Error in standalone settings : ";

// Both arguments are pasted in as raw JSON, so Good(kAudio, "null") yields "midi": null rather
// than a string. The version is the accepted one, which lets a test break a single section and get
// past the checks before it.
std::string Good(const std::string& audio, const std::string& midi = "{}") {
  return R"({"version": "0.0.1", "audio": )" + audio + R"(, "midi": )" + midi + "}";
}

// Names a device that TwoTypes does not offer, so it serves tests about reading the file; tests
// that apply settings write their own audio section.
const std::string kAudio =
    R"({"audio_device": "JACK", "audio_output": "system", "sampling_rate": 48000.0,
        "buffer_size": 256, "output_channel_index": 1})";

// One rejected text; the text field is the whole file content, not just a section.
struct FailureRow {
  const char* name;
  std::string text;
  std::string message;  // without the prefix
};

TEST(SettingsFile, EachFailureGivesItsMessageAndTheDefaults) {
  // The rows show which check wins. An absent, null, {} or [] section counts as missing, while a
  // filled value of the wrong type counts as wrong: "audio": [] gives "No audio settings." but [1,
  // 2] gives "Wrong audio settings.". The empty string version is the exception, reported as
  // wrong. Inside audio, an absent or null member gives "Wrong audio settings.", and a present one
  // of the wrong type gives "Wrong audio setting value.".
  const std::vector<FailureRow> rows = {
      {"syntax", R"({"version": "0.0.1",)", "Parsing error."},
      {"empty text", "", "Parsing error."},
      {"no version", R"({"audio": {}, "midi": {}})", "No version."},
      {"null version", R"({"version": null})", "No version."},
      {"empty object version", R"({"version": {}})", "No version."},
      {"empty array version", R"({"version": []})", "No version."},
      {"wrong version", R"({"version": "0.0.2", "audio": {}, "midi": {}})",
       "Wrong settings version."},
      {"numeric version", R"({"version": 1, "audio": {}})", "Wrong settings version."},
      {"empty string version", R"({"version": ""})", "Wrong settings version."},
      {"no audio", R"({"version": "0.0.1", "midi": {}})", "No audio settings."},
      {"null audio", R"({"version": "0.0.1", "audio": null})", "No audio settings."},
      {"empty audio", R"({"version": "0.0.1", "audio": {}})", "No audio settings."},
      {"empty array audio", R"({"version": "0.0.1", "audio": []})", "No audio settings."},
      {"number audio", R"({"version": "0.0.1", "audio": 5})", "Wrong audio settings."},
      {"string audio", R"({"version": "0.0.1", "audio": "JACK"})", "Wrong audio settings."},
      {"array audio", R"({"version": "0.0.1", "audio": [1, 2]})", "Wrong audio settings."},
      {"missing device", Good(R"({"audio_output": "x", "sampling_rate": 1, "buffer_size": 1})"),
       "Wrong audio settings."},
      {"null output", Good(R"({"audio_device": "x", "audio_output": null, "sampling_rate": 1,
                "buffer_size": 1})"),
       "Wrong audio settings."},
      {"missing rate", Good(R"({"audio_device": "x", "audio_output": "y", "buffer_size": 1})"),
       "Wrong audio settings."},
      {"missing size", Good(R"({"audio_device": "x", "audio_output": "y", "sampling_rate": 1})"),
       "Wrong audio settings."},
      {"device not a string",
       Good(R"({"audio_device": 1, "audio_output": "y", "sampling_rate": 1, "buffer_size": 1})"),
       "Wrong audio setting value."},
      {"output not a string", Good(R"({"audio_device": "x", "audio_output": [], "sampling_rate": 1,
                "buffer_size": 1})"),
       "Wrong audio setting value."},
      {"rate as a string",
       Good(R"({"audio_device": "x", "audio_output": "y", "sampling_rate": "48000",
                "buffer_size": 1})"),
       "Wrong audio setting value."},
      {"size as a boolean", Good(R"({"audio_device": "x", "audio_output": "y", "sampling_rate": 1,
                "buffer_size": true})"),
       "Wrong audio setting value."},
      {"no midi", R"({"version": "0.0.1", "audio": )" + kAudio + "}", "No midi settings."},
      {"null midi", Good(kAudio, "null"), "No midi settings."},
      {"root array", R"([{"version": "0.0.1"}])", "No version."},
      {"root number", "42", "No version."},
      {"root string", R"("0.0.1")", "No version."},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const ParsedSettings parsed = ParseStandaloneSettings(row.text);
    EXPECT_EQ(parsed.error, kPrefix + row.message);
    // This holds even for the rows without midi, whose audio section is complete: a failure at
    // that point discards the audio values already seen instead of returning half a result.
    EXPECT_FALSE(parsed.loaded);
    EXPECT_EQ(parsed.settings.audioDevice, "");
    EXPECT_EQ(parsed.settings.audioOutput, "");
    EXPECT_EQ(parsed.settings.samplingRate, 0.0);
    EXPECT_EQ(parsed.settings.bufferSize, 0);
    EXPECT_EQ(parsed.settings.outputChannelIndex, 0);
    EXPECT_TRUE(parsed.settings.midiInputSettings.empty());
  }
  // The root null has no version either.
  EXPECT_EQ(ParseStandaloneSettings("null").error, kPrefix + "No version.");
}

TEST(SettingsFile, AGoodFileLoadsEveryValue) {
  const ParsedSettings parsed =
      ParseStandaloneSettings(Good(kAudio, R"({"Keys": true, "Pads": false})"));
  EXPECT_EQ(parsed.error, "");
  EXPECT_TRUE(parsed.loaded);
  EXPECT_EQ(parsed.settings.audioDevice, "JACK");
  EXPECT_EQ(parsed.settings.audioOutput, "system");
  EXPECT_EQ(parsed.settings.samplingRate, 48000.0);
  EXPECT_EQ(parsed.settings.bufferSize, 256);
  EXPECT_EQ(parsed.settings.outputChannelIndex, 1);
  // The comparison covers order as well as content, so the entries must come out as Keys, then
  // Pads.
  const std::vector<MidiInputSetting> midi = {{"Keys", true}, {"Pads", false}};
  EXPECT_EQ(parsed.settings.midiInputSettings, midi);
}

TEST(SettingsFile, NumbersAreConvertedAsTheFileTableSays) {
  struct Row {
    const char* name;
    std::string audio;
    double rate;
    int size;
    int index;
  };
  // Ends with a comma and a space, so each row below only appends its number members and the
  // closing brace.
  const std::string dev = R"("audio_device": "A", "audio_output": "B", )";
  // Values outside the int range are clamped: 1e300 and 18446744073709551615 both become
  // 2147483647, and -9223372036854775808 becomes -2147483648. For the channel index, -1 reads as 0
  // but -2 is kept, and a string such as "3" silently gives 0, whereas a string for the rate is an
  // error.
  const std::vector<Row> rows = {
      {"integer rate", "{" + dev + R"("sampling_rate": 48000, "buffer_size": 64})", 48000.0, 64, 0},
      {"float size", "{" + dev + R"("sampling_rate": 1, "buffer_size": 256.0})", 1.0, 256, 0},
      {"index -1 reads as 0",
       "{" + dev + R"("sampling_rate": 1, "buffer_size": 1, "output_channel_index": -1})", 1.0, 1,
       0},
      {"index -2 stays",
       "{" + dev + R"("sampling_rate": 1, "buffer_size": 1, "output_channel_index": -2})", 1.0, 1,
       -2},
      {"index not a number",
       "{" + dev + R"("sampling_rate": 1, "buffer_size": 1, "output_channel_index": "3"})", 1.0, 1,
       0},
      {"huge size and index",
       "{" + dev +
           R"("sampling_rate": 1, "buffer_size": 1e300, "output_channel_index": 18446744073709551615})",
       1.0, 2147483647, 2147483647},
      {"huge negative size",
       "{" + dev + R"("sampling_rate": 1, "buffer_size": -9223372036854775808})", 1.0,
       -2147483647 - 1, 0},
      {"overflowing rate", "{" + dev + R"("sampling_rate": 1e999, "buffer_size": 2.9e9})", 0.0,
       2147483647, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const ParsedSettings parsed = ParseStandaloneSettings(Good(row.audio));
    // Only the 1e999 row may end here. If the parser accepts that number instead, the checks below
    // expect a rate of 0.0 and 2.9e9 clamped to 2147483647, so either behaviour passes.
    if (parsed.error == kPrefix + "Parsing error.") {
      // A number the parser refuses is a syntax error; nothing else to see.
      EXPECT_STREQ(row.name, "overflowing rate");
      continue;
    }
    EXPECT_EQ(parsed.error, "");
    EXPECT_TRUE(parsed.loaded);
    EXPECT_EQ(parsed.settings.samplingRate, row.rate);
    EXPECT_EQ(parsed.settings.bufferSize, row.size);
    EXPECT_EQ(parsed.settings.outputChannelIndex, row.index);
  }
}

TEST(SettingsFile, BadMidiMembersKeepWhatWasReadBefore) {
  // Members go in key order: "A" is read, "B" stops the reading.
  ParsedSettings parsed =
      ParseStandaloneSettings(Good(kAudio, R"({"C": true, "B": 1, "A": false})"));
  EXPECT_EQ(parsed.error, kPrefix + "Wrong midi settings.");
  // Here loaded is true next to an error. The audio section was complete when the bad member was
  // met, so its values stay usable, unlike the missing midi section, which gives the defaults.
  EXPECT_TRUE(parsed.loaded);
  EXPECT_EQ(parsed.settings.audioDevice, "JACK");
  EXPECT_EQ(parsed.settings.midiInputSettings, (std::vector<MidiInputSetting>{{"A", false}}));

  // An empty member name with a non-boolean value, and "midi" values that are
  // no object, give the same message and keep the audio values.
  for (const std::string midi : {R"({"": 2})", "5", R"("Keys")", "[true]", "[]", "true"}) {
    SCOPED_TRACE(midi);
    parsed = ParseStandaloneSettings(Good(kAudio, midi));
    EXPECT_EQ(parsed.error, kPrefix + "Wrong midi settings.");
    EXPECT_TRUE(parsed.loaded);
    EXPECT_EQ(parsed.settings.bufferSize, 256);
    EXPECT_TRUE(parsed.settings.midiInputSettings.empty());
  }

  // An empty object is accepted where [] above is refused; it is also what saving writes when no
  // input is remembered, so such a file must load again.
  parsed = ParseStandaloneSettings(Good(kAudio, "{}"));
  EXPECT_EQ(parsed.error, "");
  EXPECT_TRUE(parsed.loaded);
}

TEST(SettingsFile, DeepNestingIsRefusedOrParsedWithoutCrashing) {
  // The brackets balance, so this is valid JSON with an array as its root and gives the same
  // message as the short root array. Code that recurses once per level would need 100000 nested
  // stack frames here.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  const ParsedSettings parsed = ParseStandaloneSettings(deep);
  EXPECT_EQ(parsed.error, kPrefix + "No version.");
  EXPECT_FALSE(parsed.loaded);
}

// --- The settings object over a fake device manager.

class SettingsObject : public ::testing::Test {
 protected:
  // The folder carries the running test's name, which keeps the tests' files apart. Only the path
  // of the settings file is built here; WriteFile creates its parent folder, so a test that skips
  // it starts without a file.
  void SetUp() override {
    folder_ = quorvane::guitest::TestFolder(
        std::string("settings_") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    file_ = folder_ / "Settings" / "Standalone Settings.json";
    midi_ = std::make_shared<FakeMidiInputs::State>();
  }

  // Replaces any earlier content. The temporary stream is closed at the end of the statement, so
  // the text is completely written before a following Make reads it.
  void WriteFile(const std::string& text) {
    std::filesystem::create_directories(file_.parent_path());
    std::ofstream(file_, std::ios::binary) << text;
  }

  // A file that cannot be opened gives an empty string, which the parser rejects, so a check on
  // loaded fails when saving wrote nothing.
  std::string ReadFile() const {
    std::ifstream in(file_, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // The file is read during construction, which is why tests capture stderr around this call. The
  // result keeps working with the manager, so the manager is declared first in each test and
  // destroyed last.
  std::unique_ptr<AudioMidiSetup> Make(FakeDeviceManager& manager) {
    return std::make_unique<AudioMidiSetup>(manager, nullptr,
                                            std::make_unique<FakeMidiInputs>(midi_), file_);
  }

  // "Stereo" comes first and is what a start without applied settings opens. Only "Five" has 96000
  // Hz and a size of 64, so finding those proves that saved values were applied. Its odd channel
  // count leaves a fifth output outside the pairs 1/2 and 3/4.
  static FakeDeviceManager::Types TwoTypes() {
    FakeDeviceProfile five{"Five", 5, {44100.0, 48000.0, 96000.0}, {64, 256}, 256, true};
    FakeDeviceProfile stereo{"Stereo", 2, {44100.0}, {512}, 512, false};
    return {{"Type A", {stereo, five}}, {"Type B", {FakeDeviceProfile{"Solo", 2}}}};
  }

  std::filesystem::path folder_;
  std::filesystem::path file_;
  // Shared with the FakeMidiInputs that Make hands over, so changing present afterwards acts like
  // plugging an input in or out.
  std::shared_ptr<FakeMidiInputs::State> midi_;
};

TEST_F(SettingsObject, WithoutAFileNothingIsPrintedAndEveryInputIsEnabled) {
  midi_->present = {"Keys", "Pads"};
  FakeDeviceManager manager(TwoTypes());
  ::testing::internal::CaptureStderr();
  auto setup = Make(manager);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_FALSE(setup->settingsLoaded());
  EXPECT_TRUE(setup->isMidiInputEnabled("Keys"));
  EXPECT_TRUE(setup->isMidiInputEnabled("Pads"));
}

TEST_F(SettingsObject, ARejectedFileIsReportedOnceAndNotLoaded) {
  WriteFile(R"({"version": "0.0.2"})");
  FakeDeviceManager manager(TwoTypes());
  ::testing::internal::CaptureStderr();
  auto setup = Make(manager);
  // The whole captured text is compared, so a second report of the same error would fail here too.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Error in standalone settings : Wrong settings version.\n");
  EXPECT_FALSE(setup->settingsLoaded());
}

TEST_F(SettingsObject, AHugeFileIsNotRead) {
  // 2 << 20 is 2097152 spaces after a valid document. Trailing blanks are legal JSON, so only the
  // size limit can reject this file.
  WriteFile(Good(kAudio) + std::string(2 << 20, ' '));
  FakeDeviceManager manager(TwoTypes());
  ::testing::internal::CaptureStderr();
  auto setup = Make(manager);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Error in standalone settings : File too large.\n");
  EXPECT_FALSE(setup->settingsLoaded());
}

TEST_F(SettingsObject, MidiEmptyLoadsAndEnablesEveryPresentInput) {
  midi_->present = {"Keys"};
  WriteFile(Good(kAudio, "{}"));
  FakeDeviceManager manager(TwoTypes());
  auto setup = Make(manager);
  EXPECT_TRUE(setup->settingsLoaded());
  EXPECT_TRUE(setup->isMidiInputEnabled("Keys"));
}

TEST_F(SettingsObject, SavedSettingsAreAppliedAtTheFirstChangeAndWrittenBack) {
  WriteFile(Good(R"({"audio_device": "Type A", "audio_output": "Five", "sampling_rate": 96000,
                     "buffer_size": 64.0, "output_channel_index": 1})"));
  FakeDeviceManager manager(TwoTypes());
  auto setup = Make(manager);
  // Opens a default device with no inputs and two outputs. The manager's change message arrives
  // only while messages are pumped, and that first message makes the settings object switch to the
  // saved device, so the getters are read after the pump.
  manager.initialise(0, 2, nullptr, true);
  quorvane::guitest::PumpMessages(100);
  EXPECT_EQ(setup->getCurrentDeviceTypeName(), "Type A");
  EXPECT_EQ(setup->getOutputDeviceName(), "Five");
  EXPECT_EQ(setup->getSampleRate(), 96000.0);
  EXPECT_EQ(setup->getBufferSize(), 64);
  // Five channels make two whole pairs; the saved index 1 means channels 3 and 4, so pair 0 must
  // be off.
  EXPECT_EQ(setup->getOutputChannelPairNames(), (std::vector<std::string>{"1/2", "3/4"}));
  EXPECT_EQ(setup->getOutputChannelPairIndex(), 1);
  EXPECT_FALSE(setup->isOutputChannelPairActive(0));
  EXPECT_TRUE(setup->isOutputChannelPairActive(1));

  setup->saveSettings();
  // Compared byte for byte: keys in alphabetical order, four spaces per level and a final newline.
  // The size read as 64.0 is written as the integer 64, and the rate read as 96000 is written as
  // 96000.0.
  EXPECT_EQ(ReadFile(),
            "{\n"
            "    \"audio\": {\n"
            "        \"audio_device\": \"Type A\",\n"
            "        \"audio_output\": \"Five\",\n"
            "        \"buffer_size\": 64,\n"
            "        \"output_channel_index\": 1,\n"
            "        \"sampling_rate\": 96000.0\n"
            "    },\n"
            "    \"midi\": {},\n"
            "    \"version\": \"0.0.1\"\n"
            "}\n");
}

TEST_F(SettingsObject, SavedIndexMinusOneAndAMissingIndexGiveTheFirstPair) {
  for (const char* index : {R"(, "output_channel_index": -1)", ""}) {
    SCOPED_TRACE(index);
    // The index text brings its own leading comma, so the empty variant still closes into valid
    // JSON. A rate and size of 0 match nothing the device offers, yet the device must still be
    // opened.
    WriteFile(Good(std::string(R"({"audio_device": "Type A", "audio_output": "Five",
                                  "sampling_rate": 0, "buffer_size": 0)") +
                   index + "}"));
    FakeDeviceManager manager(TwoTypes());
    auto setup = Make(manager);
    manager.initialise(0, 2, nullptr, true);
    quorvane::guitest::PumpMessages(100);
    EXPECT_EQ(setup->getOutputDeviceName(), "Five");
    EXPECT_TRUE(setup->isOutputChannelPairActive(0));
    EXPECT_FALSE(setup->isOutputChannelPairActive(1));
  }
}

TEST_F(SettingsObject, AHugeOrForeignPairIndexSelectsNoChannelThatDoesNotExist) {
  // Turning pair 2147483647 into a channel number by doubling it would overflow an int, so the
  // index has to be checked against the device's pairs first.
  WriteFile(Good(R"({"audio_device": "Type A", "audio_output": "Five", "sampling_rate": 0,
                     "buffer_size": 1e300, "output_channel_index": 2147483647})"));
  FakeDeviceManager manager(TwoTypes());
  auto setup = Make(manager);
  manager.initialise(0, 2, nullptr, true);
  quorvane::guitest::PumpMessages(100);
  EXPECT_EQ(setup->getOutputDeviceName(), "Five");
  auto* device = manager.getCurrentAudioDevice();
  ASSERT_NE(device, nullptr);
  // Channel bits count from 0, so 4 is the fifth and last output. An empty selection has a highest
  // bit of -1 and passes as well.
  EXPECT_LE(device->getActiveOutputChannels().getHighestBit(), 4);
  EXPECT_EQ(setup->getBufferSize(), 256);  // the device's default for a size it lacks
  setup->setOutputChannelPair(-3);
  setup->setOutputChannelPair(2);  // "5/6" would need a sixth channel
  EXPECT_LE(device->getActiveOutputChannels().getHighestBit(), 4);
  // Twice 1 << 30 is 2147483648, one more than an int holds, so the range check must come before
  // any multiplication.
  EXPECT_FALSE(setup->isOutputChannelPairActive(1 << 30));
  EXPECT_FALSE(setup->isOutputChannelPairActive(-1));
}

TEST_F(SettingsObject, ASavedTypeWithAnEmptyOutputAppliesNothing) {
  WriteFile(Good(R"({"audio_device": "Type B", "audio_output": "", "sampling_rate": 48000,
                     "buffer_size": 128})"));
  FakeDeviceManager manager(TwoTypes());
  auto setup = Make(manager);
  int changes = 0;
  struct Counter : juce::ChangeListener {
    int* n;
    explicit Counter(int* count) : n(count) {}
    void changeListenerCallback(juce::ChangeBroadcaster*) override { ++*n; }
  } counter(&changes);
  setup->addChangeListener(&counter);
  manager.initialise(0, 2, nullptr, true);
  quorvane::guitest::PumpMessages(100);
  // The file names "Type B", but without an output the saved type is not applied either, and the
  // default device stays open.
  EXPECT_EQ(setup->getCurrentDeviceTypeName(), "Type A");
  EXPECT_EQ(setup->getOutputDeviceName(), "Stereo");
  EXPECT_EQ(changes, 0);  // the first notification is not passed on
  setup->setOutputDevice("Five");
  quorvane::guitest::PumpMessages(50);
  // Only a lower bound is checked, since one switch of device may lead to more than one
  // notification.
  EXPECT_GE(changes, 1);
  // The counter is declared after the settings object and so destroyed before it; left registered,
  // it would be a dangling listener.
  setup->removeChangeListener(&counter);
}

TEST_F(SettingsObject, WithoutADeviceTheListsAreEmptyAndTheSettersDoNothing) {
  FakeDeviceManager manager({});
  auto setup = Make(manager);
  EXPECT_TRUE(setup->getOutputDeviceNames().empty());
  EXPECT_EQ(setup->getOutputDeviceName(), "");
  EXPECT_TRUE(setup->getOutputChannelPairNames().empty());
  EXPECT_EQ(setup->getOutputChannelPairIndex(), 0);
  EXPECT_EQ(setup->getSampleRate(), 0.0);
  EXPECT_EQ(setup->getBufferSize(), 0);
  setup->setOutputChannelPair(0);
  setup->setSampleRate(48000.0);
  setup->setBufferSize(64);
  setup->setOutputDevice("Five");
  setup->saveSettings();
  const ParsedSettings parsed = ParseStandaloneSettings(ReadFile());
  // Without a device, saving still writes every required audio member, with empty names and zeros.
  // An empty audio object would be refused as "No audio settings." on the next start.
  EXPECT_TRUE(parsed.loaded);
  EXPECT_EQ(parsed.settings.audioDevice, "");
  EXPECT_EQ(parsed.settings.samplingRate, 0.0);
}

TEST_F(SettingsObject, AnAbsentRememberedInputKeepsItsFlagAcrossSaveAndLoad) {
  midi_->present = {"Keys"};
  WriteFile(Good(kAudio, R"({"Gone": false, "Keys": false})"));
  {
    // The inner scope destroys the settings object and manager, so the second load below can only
    // know what the file holds.
    FakeDeviceManager manager(TwoTypes());
    auto setup = Make(manager);
    EXPECT_FALSE(setup->isMidiInputEnabled("Keys"));
    setup->saveSettings();
  }
  EXPECT_NE(ReadFile().find("\"Gone\": false"), std::string::npos) << ReadFile();
  const ParsedSettings parsed = ParseStandaloneSettings(ReadFile());
  EXPECT_EQ(parsed.settings.midiInputSettings,
            (std::vector<MidiInputSetting>{{"Gone", false}, {"Keys", false}}));

  // Loaded again, "Gone" is plugged in while the program runs: it stays off;
  // a new, unremembered input is enabled.
  FakeDeviceManager manager(TwoTypes());
  auto setup = Make(manager);
  // The inputs change after construction, and calling timerCallback directly runs the poll at once
  // instead of waiting for the timer.
  midi_->present = {"Keys", "Gone", "New"};
  std::vector<std::string> added;
  setup->timerCallback();
  EXPECT_FALSE(setup->isMidiInputEnabled("Gone"));
  EXPECT_TRUE(setup->isMidiInputEnabled("New"));
  EXPECT_FALSE(setup->isMidiInputEnabled("Keys"));
  // Remembered flags change through the dialog's setter only for remembered names.
  setup->setMidiInputEnabledAndRemember("Gone", true);
  // "Gone" is unplugged again before saving, so its flag has to come from the remembered entries.
  // "New" was enabled while present but was never remembered, and it does not appear in the saved
  // list.
  midi_->present = {"Keys"};
  setup->timerCallback();
  setup->saveSettings();
  const ParsedSettings again = ParseStandaloneSettings(ReadFile());
  EXPECT_EQ(again.settings.midiInputSettings,
            (std::vector<MidiInputSetting>{{"Gone", true}, {"Keys", false}}));
}

TEST_F(SettingsObject, TheMidiPollReportsChangesInOrderAndLength) {
  midi_->present = {"A", "B"};
  FakeDeviceManager manager(TwoTypes());
  auto setup = Make(manager);
  std::vector<std::string> added;
  // The list seen at construction is the baseline, so a first poll without changes reports
  // nothing.
  EXPECT_FALSE(setup->checkMidiInputsChanged(added));
  midi_->present = {"B", "A"};
  // The same names in another order count as a change although none was added; the removal below
  // is reported as well. Only "C", which the poll before it did not see, ends up in added.
  EXPECT_TRUE(setup->checkMidiInputsChanged(added));
  EXPECT_TRUE(added.empty());
  midi_->present = {"B"};
  EXPECT_TRUE(setup->checkMidiInputsChanged(added));
  midi_->present = {"B", "C"};
  EXPECT_TRUE(setup->checkMidiInputsChanged(added));
  EXPECT_EQ(added, (std::vector<std::string>{"C"}));
}

TEST_F(SettingsObject, AnUnwritableFileIsNotWrittenAndNothingIsReported) {
  // A plain file where the settings folder should be: nothing can be made in it.
  std::filesystem::create_directories(folder_);
  std::ofstream(file_.parent_path(), std::ios::binary) << "not a folder";
  FakeDeviceManager manager(TwoTypes());
  auto setup = Make(manager);
  ::testing::internal::CaptureStderr();
  setup->saveSettings();
  // Failing to create the file is silent, in contrast to the refusal message for a path that holds
  // a FIFO or a folder.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(std::filesystem::is_regular_file(file_.parent_path()));
}

// Saving never opens what is at the path: a FIFO or a folder there is left
// alone with a message (a FIFO once kept the program from quitting); a
// regular file is replaced through a new file renamed over it, a link to one
// keeps naming the rewritten file.
TEST_F(SettingsObject, OnlyAMissingOrRegularFileIsReplaced) {
  const std::string refused =
      "Standalone settings not saved: " + file_.string() + " is not a regular file.\n";
  std::filesystem::create_directories(file_.parent_path());
  FakeDeviceManager manager(TwoTypes());
  auto setup = Make(manager);

  ASSERT_EQ(mkfifo(file_.c_str(), 0600), 0);
  ::testing::internal::CaptureStderr();
  // Opening a FIFO for writing blocks until a reader appears, so saving runs on its own thread
  // where a hang can be noticed. The future's destructor waits for that thread, so a blocked save
  // must be released below or the test would never end.
  auto saving = std::async(std::launch::async, [&] { setup->saveSettings(); });
  const bool returned = saving.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  if (!returned) {
    // Let the blocked writer through so that the test can end.
    const int reader = open(file_.c_str(), O_RDONLY | O_NONBLOCK);
    saving.wait();
    if (reader >= 0) close(reader);
  }
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), returned ? refused : "");
  EXPECT_TRUE(returned) << "saving blocked on the FIFO";
  EXPECT_TRUE(std::filesystem::is_fifo(file_));

  std::filesystem::remove(file_);
  std::filesystem::create_directories(file_);
  ::testing::internal::CaptureStderr();
  setup->saveSettings();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), refused);
  EXPECT_TRUE(std::filesystem::is_directory(file_));

  std::filesystem::remove(file_);
  const auto real = folder_ / "real.json";
  std::ofstream(real, std::ios::binary) << "old";
  std::filesystem::create_symlink(real, file_);
  ::testing::internal::CaptureStderr();
  setup->saveSettings();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  // Renaming the new file over the link itself would turn this path into a regular file; the
  // rename must hit the link's target instead.
  EXPECT_TRUE(std::filesystem::is_symlink(file_));
  EXPECT_TRUE(ParseStandaloneSettings(ReadFile()).loaded) << ReadFile();

  std::filesystem::remove(file_);
  WriteFile("old");
  // Mode 0640 differs from both the common 0644 and a private 0600, so finding it after the save
  // shows that the old file's permissions were carried over to its replacement.
  std::filesystem::permissions(file_, std::filesystem::perms::owner_read |
                                          std::filesystem::perms::owner_write |
                                          std::filesystem::perms::group_read);
  setup->saveSettings();
  EXPECT_TRUE(ParseStandaloneSettings(ReadFile()).loaded) << ReadFile();
  EXPECT_EQ(std::filesystem::status(file_).permissions(), std::filesystem::perms::owner_read |
                                                              std::filesystem::perms::owner_write |
                                                              std::filesystem::perms::group_read);
  // Nothing but the file is left in its folder.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(file_.parent_path()),
                          std::filesystem::directory_iterator()),
            1);
}

// A settings file replaced by a FIFO between any look at it and its open:
// every read ends, with the file's settings or the defaults, and none waits
// for a writer. The reads run in a child process so that a hang cannot stop
// the test.
TEST_F(SettingsObject, AFileTurningIntoAFifoNeverHangsTheRead) {
  std::filesystem::create_directories(file_.parent_path());
  const auto outcome = Quorvane::test::RunInChild(
      [&] {
        Quorvane::test::FileTurningIntoAFifo changing(file_, Good(kAudio));
        // Reads while the file turns into a FIFO hundreds of times.
        for (int reads = 0; reads < 1000 || changing.turns() < 500; ++reads) {
          bool loaded = false;
          const zyq::StandaloneSettings read = zyq::ReadStandaloneSettings(file_, loaded);
          // Each read must be one of two whole outcomes: loaded with "JACK", or not loaded with an
          // empty device name. A flag that disagrees with the values fails the child.
          if (loaded ? read.audioDevice != "JACK" : read.audioDevice != "") return false;
        }
        return true;
      },
      std::chrono::seconds(60));
  EXPECT_EQ(outcome, Quorvane::test::ChildOutcome::kPassed)
      << (outcome == Quorvane::test::ChildOutcome::kStillRunning ? "a read hung on the FIFO"
                                                                 : "a read gave something else");
}

// Only a regular settings file is opened: a writer waiting on a FIFO there
// is not let through, and a device behind a link (here a null device of the
// test's own, watched for opens) is never opened; both give the defaults.
TEST_F(SettingsObject, ReadingNeverOpensAFifoNorADevice) {
  std::filesystem::create_directories(file_.parent_path());
  // Starts as true so that the check below proves the call itself clears the flag.
  bool loaded = true;
  {
    Quorvane::test::BlockedFifoWriter writer(file_);
    ASSERT_TRUE(writer.made());
    EXPECT_EQ(zyq::ReadStandaloneSettings(file_, loaded).audioDevice, "");
    EXPECT_FALSE(loaded);
    // The writer stays blocked until someone opens the FIFO for reading, so its release would
    // betray an open; 150 ms gives that time to show.
    EXPECT_FALSE(writer.Released(std::chrono::milliseconds(150))) << "the read opened the FIFO";
  }
  std::filesystem::remove(file_);

  const auto device = folder_ / "null-device";
  // mknod fails if the path already exists, so a node left by an interrupted run is removed first.
  std::filesystem::remove(device);
  // Creating a device node needs a privilege that ordinary users lack. The FIFO half has already
  // been checked when the test is skipped here.
  if (mknod(device.c_str(), S_IFCHR | 0600, makedev(1, 3)) != 0) GTEST_SKIP() << "no mknod here";
  // The watch is non-blocking and set before the read, so an open would leave an event queued;
  // with none, the read of the watch below returns -1 at once instead of waiting.
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(inotify_add_watch(watch, device.c_str(), IN_OPEN), 0);
  std::filesystem::create_symlink(device, file_);
  loaded = true;
  zyq::ReadStandaloneSettings(file_, loaded);
  EXPECT_FALSE(loaded);
  inotify_event event{};
  EXPECT_LT(read(watch, &event, sizeof event), 0) << "the read opened the device";
  close(watch);
  std::filesystem::remove(file_);
  std::filesystem::remove(device);
}

TEST(SettingsLocation, FollowsXdgConfigHomeAndTheExecutableName) {
  const char* old = std::getenv("XDG_CONFIG_HOME");
  // Copied before setenv, because changing the variable may invalidate the pointer that getenv
  // returned.
  const std::string saved = old != nullptr ? old : "";
  setenv("XDG_CONFIG_HOME", "/tmp/quorvane-config", 1);
  // The expected name is that of this test's executable, so renaming the build target means
  // changing the paths here too.
  EXPECT_EQ(zyq::applicationNameFromExecutable(), "settings_file_test");
  EXPECT_EQ(zyq::StandaloneSettingsFile(),
            std::filesystem::path("/tmp/quorvane-config/Kestrune Audio/settings_file_test/"
                                  "Settings/Standalone Settings.json"));
  // With the variable unset, the folder falls back to .config under HOME. settingsDirectory ends
  // at the application's folder, while StandaloneSettingsFile adds the subfolder and file name.
  unsetenv("XDG_CONFIG_HOME");
  setenv("HOME", "/home/someone", 1);
  EXPECT_EQ(zyq::settingsDirectory(),
            std::filesystem::path("/home/someone/.config/Kestrune Audio/settings_file_test"));
  if (old != nullptr) setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
}

}  // namespace
