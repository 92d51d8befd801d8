// The VST3 plug-in with the real engine library (the build's staged product
// folder): buses, parameters, MIDI mapping and units as the product shows
// them, initialize again after terminate, every kind of event in processing,
// and the state forms restoring the same patch.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "plugin/rk3/tests/support/rk3_host_support.h"
#include "wrappers/vst3/state_stream.h"
#include "wrappers/vst3/tests/support/plugin_fixture.h"

namespace vst3test {
namespace {

using Bytes = std::vector<std::uint8_t>;

class Rk3Vst3Test : public ::testing::Test {
 protected:
  void SetUp() override {
    Rk3::UseStagedProduct();
    plugin_ = NewPlugin();
    ASSERT_EQ(plugin_->initialize(&host_), kResultOk);
    ProcessSetup setup{kRealtime, kSample32, 512, 48000.0};
    ASSERT_EQ(plugin_->setupProcessing(setup), kResultTrue);
    ASSERT_EQ(plugin_->setActive(true), kResultTrue);
    channels_[0] = left_.data();
    channels_[1] = right_.data();
    output_.numChannels = 2;
    output_.channelBuffers32 = channels_;
  }
  void TearDown() override {
    plugin_->setActive(false);
    plugin_->terminate();
    plugin_->release();
  }

  // One 512-frame call (or frames); returns the call's peak, -1 when a
  // sample is not finite.
  float Process(int32 frames = 512) {
    ProcessData data{};
    data.processMode = processMode_;
    data.symbolicSampleSize = kSample32;
    data.numSamples = frames;
    data.numOutputs = 1;
    data.outputs = &output_;
    data.inputEvents = &events_;
    data.inputParameterChanges = &changes_;
    data.processContext = &context_;
    EXPECT_EQ(plugin_->process(data), kResultTrue);
    events_.events.clear();
    changes_.Clear();
    context_.projectTimeSamples += frames;
    float peak = 0.0f;
    for (int32 i = 0; i < frames; ++i) {
      for (float s : {left_[static_cast<std::size_t>(i)], right_[static_cast<std::size_t>(i)]}) {
        if (!std::isfinite(s)) return -1.0f;
        peak = std::max(peak, std::fabs(s));
      }
    }
    return peak;
  }

  Bytes GetState() {
    vst3testhost::MemoryStream stream;
    EXPECT_EQ(static_cast<IComponent*>(plugin_)->getState(&stream), kResultTrue);
    return stream.bytes();
  }
  tresult SetState(const Bytes& bytes) {
    vst3testhost::MemoryStream stream(bytes);
    return static_cast<IComponent*>(plugin_)->setState(&stream);
  }
  // Hands the plug-in a state and renders until its chunk has changed from
  // before and holds marker (the patch loads in the script's next safe
  // context); false after a minute.
  bool LoadAndWait(const Bytes& state, const Bytes& before, const std::string& marker) {
    if (SetState(state) != kResultTrue) return false;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < end) {
      Process();
      const Bytes now = GetState();
      const std::string text(now.begin(), now.end());
      // The pending patch keeps the leading blank of the states given here.
      const std::size_t body = text.find('\n') + 1;
      if (now != before && now != state && text.find(marker) != std::string::npos &&
          body < text.size() && text[body] != ' ')
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }
  // Hands the plug-in a state and renders until its chunk is expected.
  bool RestoreAndWait(const Bytes& state, const Bytes& expected) {
    if (SetState(state) != kResultTrue) return false;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < end) {
      Process();
      if (GetState() == expected) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }
  bool LoadVoice() {
    // A leading blank, which the engine's own text never has, tells the
    // pending patch from the loaded one.
    return LoadAndWait(Rk3::ChunkOf(std::string(" ") + Rk3::kVoicePatch), GetState(), "CompactVCO");
  }

  // Delay Amount (5) and Reverb Amount (6) with no editor open, as in an
  // offline render (which also loads a patch before the call's frames, so
  // that every instance starts at the same point): a held note through the
  // test voice, in calls of 512 frames at 48 kHz.
  static constexpr ParamID kDelayAmount = 5;
  static constexpr ParamID kReverbAmount = 6;
  static constexpr int kCalls = 120;  // 1.28 s: the delay's echo (0.5 s) is in
  using Stereo = std::array<std::vector<float>, 2>;
  // Renders the note in a fresh instance with parameter at value, moved to
  // later with call changeCall (-1: never).
  Stereo RenderHeldNote(ParamID parameter, double value, int changeCall = -1, double later = 0.0) {
    TearDown();
    context_.projectTimeSamples = 0;
    SetUp();
    processMode_ = kOffline;
    Stereo rendered;
    if (!LoadVoice()) {
      ADD_FAILURE() << "the test voice did not load";
      return rendered;
    }
    changes_.Add(parameter, 0, value);
    events_.NoteOn(100, 0, 57, 0.9f);
    for (int call = 0; call < kCalls; ++call) {
      if (call == changeCall) changes_.Add(parameter, 0, later);
      Process();
      rendered[0].insert(rendered[0].end(), left_.begin(), left_.begin() + 512);
      rendered[1].insert(rendered[1].end(), right_.begin(), right_.begin() + 512);
    }
    return rendered;
  }

  vst3testhost::HostApplication host_{u"Quorvane VST3 Test Host"};
  GenericVst3Plugin* plugin_ = nullptr;
  std::vector<float> left_ = std::vector<float>(1024, 0.0f);
  std::vector<float> right_ = std::vector<float>(1024, 0.0f);
  float* channels_[2] = {};
  AudioBusBuffers output_{};
  vst3testhost::EventList events_;
  vst3testhost::ParameterChanges changes_;
  int32 processMode_ = kRealtime;
  ProcessContext context_ = [] {
    ProcessContext c{};
    c.sampleRate = 48000.0;
    c.tempo = 120.0;
    c.timeSigNumerator = 4;
    c.timeSigDenominator = 4;
    return c;
  }();
};

TEST_F(Rk3Vst3Test, BusesParametersMappingAndUnits) {
  EXPECT_EQ(plugin_->getBusCount(kAudio, kInput), 0);
  ASSERT_EQ(plugin_->getBusCount(kAudio, kOutput), 1);
  ASSERT_EQ(plugin_->getBusCount(kEvent, kInput), 1);
  BusInfo bus{};
  ASSERT_EQ(plugin_->getBusInfo(kAudio, kOutput, 0, bus), kResultTrue);
  EXPECT_EQ(Narrow(bus.name), "Output");
  EXPECT_EQ(bus.channelCount, 2);
  ASSERT_EQ(plugin_->getBusInfo(kEvent, kInput, 0, bus), kResultTrue);
  EXPECT_EQ(Narrow(bus.name), "MIDI In");
  EXPECT_EQ(bus.channelCount, 1);

  ASSERT_EQ(plugin_->engineParameterCount(), 40);
  ASSERT_EQ(plugin_->getParameterCount(), 2121);
  ParameterInfo info{};
  for (int32 i = 0; i < 40; ++i) {
    ASSERT_EQ(plugin_->getParameterInfo(i, info), kResultTrue);
    EXPECT_EQ(info.id, static_cast<ParamID>(i));
    EXPECT_GT(Length16(info.title), 0) << i;
    EXPECT_LE(Length16(info.title), 127) << i;
    EXPECT_EQ(info.flags, ParameterInfo::kCanAutomate);
    EXPECT_EQ(info.stepCount, 0);
    EXPECT_DOUBLE_EQ(info.defaultNormalizedValue,
                     plugin_->effect()->getParameter(plugin_->effect(), i));
  }
  ASSERT_EQ(plugin_->getParameterInfo(40, info), kResultTrue);
  EXPECT_EQ(Narrow(info.title), "Internal MIDI");
  EXPECT_EQ(info.flags, ParameterInfo::kIsReadOnly);
  ASSERT_EQ(plugin_->getParameterInfo(2120, info), kResultTrue);
  EXPECT_EQ(Narrow(info.title), "ProgramChange");
  EXPECT_EQ(info.stepCount, 128);
  EXPECT_EQ(info.flags, ParameterInfo::kIsProgramChange);

  ParamID id = 0;
  ASSERT_EQ(plugin_->getMidiControllerAssignment(0, 15, kPitchBend, id), kResultTrue);
  EXPECT_EQ(id, 2119u);
  ASSERT_EQ(plugin_->getMidiControllerAssignment(0, 0, 1, id), kResultTrue);
  EXPECT_EQ(id, 41u);
  EXPECT_EQ(plugin_->getMidiControllerAssignment(0, 16, 1, id), kResultFalse);

  UnitInfo unit{};
  ASSERT_EQ(plugin_->getUnitInfo(0, unit), kResultTrue);
  EXPECT_EQ(Narrow(unit.name), "Root");
  EXPECT_EQ(plugin_->getUnitInfo(1, unit), kResultFalse);

  // The engine's display text of a parameter.
  String128 text{};
  ASSERT_EQ(plugin_->getParamStringByValue(0, 0.5, text), kResultOk);
  EXPECT_GT(Length16(text), 0);
}

TEST_F(Rk3Vst3Test, InitializesAgainAfterTerminate) {
  ASSERT_EQ(plugin_->setActive(false), kResultTrue);
  ASSERT_EQ(plugin_->terminate(), kResultOk);
  EXPECT_EQ(plugin_->effect(), nullptr);
  ASSERT_EQ(plugin_->initialize(&host_), kResultOk);
  EXPECT_EQ(plugin_->getParameterCount(), 2121);
  EXPECT_EQ(plugin_->getBusCount(kAudio, kOutput), 1);
  ASSERT_EQ(plugin_->setActive(true), kResultTrue);
  EXPECT_GE(Process(), 0.0f);
}

TEST_F(Rk3Vst3Test, PlaysNotesControllersAndProgramChangesFinite) {
  ASSERT_TRUE(LoadVoice());
  context_.state = ProcessContext::kPlaying;
  events_.NoteOn(100, 0, 69, 0.9f);
  float peak = 0.0f;
  for (int block = 0; block < 94; ++block) {  // about one second
    const float p = Process();
    ASSERT_GE(p, 0.0f) << "block " << block;
    peak = std::max(peak, p);
  }
  EXPECT_GT(peak, 0.01f);

  // Controllers, aftertouch, pitch bend, a program change and engine
  // parameters, in a call without samples and in calls with them.
  changes_.Add(40 + 1, 0, 0.5);    // modulation
  changes_.Add(40 + 128, 3, 0.7);  // aftertouch
  changes_.Add(40 + 129, 5, 1.0);  // pitch bend
  changes_.Add(2120, 7, 0.1);      // program change
  changes_.Add(0, 0, 0.3);
  Process(0);
  for (int block = 0; block < 10; ++block) ASSERT_GE(Process(), 0.0f);

  // 10000 notes and 10000 records of parameter changes in one call.
  for (int i = 0; i < 10000; ++i) {
    if (i % 2 == 0) {
      events_.NoteOn(511 - i % 512, 0, static_cast<int16>(40 + i % 40), 0.5f);
    } else {
      events_.NoteOff(511 - i % 512, 0, static_cast<int16>(40 + i % 40));
    }
  }
  for (int i = 0; i < 12000; ++i) changes_.Add(40 + (i % 16) * 130 + i % 130, i % 512, 0.5);
  ASSERT_GE(Process(), 0.0f);
  for (int block = 0; block < 10; ++block) ASSERT_GE(Process(), 0.0f);
}

TEST_F(Rk3Vst3Test, EveryStateFormRestoresThePatch) {
  ASSERT_TRUE(LoadVoice());
  const Bytes saved = GetState();
  ASSERT_FALSE(saved.empty());
  const std::string chunk(saved.begin(), saved.end());

  // The chunk in a bank and behind a 'VstW' header.
  Bytes bank(160, 0);
  auto put = [&](std::size_t offset, const char* text) { std::memcpy(&bank[offset], text, 4); };
  auto put32 = [&](std::size_t offset, std::uint32_t v) {
    for (int b = 0; b < 4; ++b) bank[offset + b] = static_cast<std::uint8_t>(v >> (24 - 8 * b));
  };
  put(0, "CcnK");
  put(8, "FBCh");
  put32(20, 1);
  put32(156, static_cast<std::uint32_t>(saved.size()));
  bank.insert(bank.end(), saved.begin(), saved.end());
  Bytes wrapped = {'V', 's', 't', 'W', 0, 0, 0, 4, 0, 0, 0, 1};
  wrapped.insert(wrapped.end(), bank.begin(), bank.end());

  // Each form, after another patch was loaded in between, restores the same
  // chunk.
  std::string other = std::string(" ") + Rk3::kVoicePatch;
  const std::size_t gain = other.find("inGain={5}");
  ASSERT_NE(gain, std::string::npos);
  other.replace(gain, 10, "inGain={3}");
  for (const Bytes* form : std::initializer_list<const Bytes*>{&saved, &bank, &wrapped}) {
    ASSERT_TRUE(LoadAndWait(Rk3::ChunkOf(other), saved, "CompactVCO"));
    ASSERT_NE(GetState(), saved);
    EXPECT_TRUE(RestoreAndWait(*form, saved));
  }

  // Refused forms leave the patch alone.
  Bytes wrongVersion = bank;
  wrongVersion[23] = 3;
  testing::internal::CaptureStdout();
  EXPECT_EQ(SetState(wrongVersion), kResultFalse);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Wrong fxVersion.\n");
  Bytes truncated(bank.begin(), bank.end() - 10);
  testing::internal::CaptureStdout();
  EXPECT_EQ(SetState(truncated), kResultFalse);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), quorvane::vst3::kWrongChunkSize);
  for (int block = 0; block < 20; ++block) Process();
  EXPECT_EQ(GetState(), saved);
}

// The state with MIDI settings and a link after the patch; a leading blank
// in the patch tells the pending state from the loaded one.
Bytes StateWithMidi(const std::string& midi) {
  const std::string patch = std::string(" ") + Rk3::kVoicePatch;
  const std::string text = "QRK3STATE 2 " + std::to_string(patch.size()) + " " +
                           std::to_string(midi.size()) + "\n" + patch + midi;
  return Bytes(text.begin(), text.end());
}

// The MIDI settings and links go with the VST3 state: saved, replaced by
// others, restored.
TEST_F(Rk3Vst3Test, MidiSettingsAndLinksGoWithTheState) {
  const std::string midi = "midiSettings 12 11 74 0 1\nmidiLink 20 0 1\n";
  ASSERT_TRUE(LoadAndWait(StateWithMidi(midi), GetState(), midi));
  const Bytes saved = GetState();
  const std::string text(saved.begin(), saved.end());
  EXPECT_EQ(text.substr(text.size() - midi.size()), midi);

  const std::string other = "midiSettings 2 1 128 0 0\n";
  ASSERT_TRUE(LoadAndWait(StateWithMidi(other), saved, "CompactVCO"));
  const Bytes replaced = GetState();
  const std::string replacedText(replaced.begin(), replaced.end());
  EXPECT_EQ(replacedText.substr(replacedText.size() - other.size()), other);
  EXPECT_TRUE(RestoreAndWait(saved, saved));
}

// The host moves Reverb Amount (parameter 6) through processing, then hands
// back the state with the old value: the patch and the host's value agree.
TEST_F(Rk3Vst3Test, AfterAHostMovedParameterALoadedStateAndTheHostAgree) {
  ASSERT_TRUE(LoadVoice());
  const Bytes original = GetState();
  ASSERT_EQ(Rk3::ValueInPatch(original, "inEffectAmount2"), 0.0f);
  changes_.Add(6, 0, 0.9);
  Process();
  Process();
  ASSERT_FLOAT_EQ(Rk3::ValueInPatch(GetState(), "inEffectAmount2"), 9.0f);
  ASSERT_FLOAT_EQ(static_cast<float>(plugin_->getParamNormalized(6)), 0.9f);

  ASSERT_TRUE(RestoreAndWait(Rk3::WithLeadingBlank(original), original));
  EXPECT_EQ(plugin_->getParamNormalized(6), 0.0);
  changes_.Add(0, 0, 0.3);
  Process();
  Process();
  EXPECT_EQ(plugin_->getParamNormalized(6), 0.0);
  EXPECT_EQ(Rk3::ValueInPatch(GetState(), "inEffectAmount2"), 0.0f);
}

float LargestDifference(const std::array<std::vector<float>, 2>& a,
                        const std::array<std::vector<float>, 2>& b) {
  float largest = 0.0f;
  for (std::size_t c = 0; c < 2; ++c)
    for (std::size_t i = 0; i < a[c].size() && i < b[c].size(); ++i)
      largest = std::max(largest, std::fabs(a[c][i] - b[c][i]));
  return largest;
}

TEST_F(Rk3Vst3Test, DelayAndReverbAmountAreHeardWithNoEditor) {
  const Stereo atZero = RenderHeldNote(kDelayAmount, 0.0);
  ASSERT_EQ(atZero[0].size(), kCalls * 512u);
  ASSERT_GT(*std::max_element(atZero[0].begin(), atZero[0].end()), 0.01f) << "the voice is silent";
  for (const ParamID parameter : {kDelayAmount, kReverbAmount}) {
    SCOPED_TRACE(parameter);
    EXPECT_GT(LargestDifference(atZero, RenderHeldNote(parameter, 1.0)), 0.05f)
        << "the parameter is not heard";
  }
}

// Automation moving an amount mid-render is heard from the engine's next
// block: the call it comes with first plays what the last call computed
// ahead (less than a block) as it was.
TEST_F(Rk3Vst3Test, AmountAutomationIsHeardFromTheNextBlock) {
  constexpr int kChangeCall = 100;
  constexpr std::size_t kChangeFrame = kChangeCall * 512u;
  constexpr std::size_t kEngineBlock = 24;  // at 48 kHz
  const Stereo steady = RenderHeldNote(kDelayAmount, 0.0);
  ASSERT_EQ(steady[0].size(), kCalls * 512u);
  for (const ParamID parameter : {kDelayAmount, kReverbAmount}) {
    SCOPED_TRACE(parameter);
    const Stereo moved = RenderHeldNote(parameter, 0.0, kChangeCall, 1.0);
    ASSERT_EQ(moved[0].size(), kCalls * 512u);
    std::size_t first = moved[0].size();
    for (std::size_t c = 0; c < 2; ++c) {
      const auto mismatch = std::mismatch(moved[c].begin(), moved[c].end(), steady[c].begin());
      first = std::min(first, static_cast<std::size_t>(mismatch.first - moved[c].begin()));
    }
    EXPECT_GE(first, kChangeFrame);
    EXPECT_LT(first, kChangeFrame + 2 * kEngineBlock);
  }
}

// The name the editor shows goes with the state into another instance.
TEST_F(Rk3Vst3Test, ThePatchNameGoesWithTheState) {
  const Bytes named = Rk3::StateOf(std::string(" ") + Rk3::kVoicePatch, "patchName Round Bass\n");
  ASSERT_TRUE(LoadAndWait(named, GetState(), "patchName Round Bass\n"));
  const Bytes saved = GetState();
  ASSERT_TRUE(LoadVoice());
  const Bytes untitled = GetState();
  const std::string text(untitled.begin(), untitled.end());
  EXPECT_NE(text.find("patchName Untitled\n"), std::string::npos);
  EXPECT_TRUE(RestoreAndWait(Rk3::WithLeadingBlank(saved), saved));
}

// The view reports the engine's editor size (opening the editor needs an X
// display: vst3_rk3_view_x11_test).
TEST_F(Rk3Vst3Test, TheViewReportsTheEnginesEditorSize) {
  IPlugView* view = plugin_->createView(ViewType::kEditor);
  ASSERT_NE(view, nullptr);
  vst3testhost::PlugFrame frame;
  ASSERT_EQ(view->setFrame(&frame), kResultTrue);
  ViewRect rect;
  ASSERT_EQ(view->getSize(&rect), kResultTrue);
  EXPECT_EQ(rect.getWidth(), 1200);
  EXPECT_EQ(rect.getHeight(), 760);
  view->release();
  EXPECT_GE(Process(), 0.0f);
}

}  // namespace
}  // namespace vst3test
