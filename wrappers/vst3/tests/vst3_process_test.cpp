// Processing calls of the VST3 plug-in with a fake engine library: notes,
// MIDI controllers, aftertouch, pitch bend and program changes as VST2 MIDI
// records in sample order, engine parameters, the pool's limits, calls
// without samples, the transport and the audio buffers.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "wrappers/vst3/tests/support/plugin_fixture.h"

namespace vst3test {
namespace {

class ProcessTest : public PluginTest {
 protected:
  void SetUp() override {
    PluginTest::SetUp();
    ProcessSetup setup{kRealtime, kSample32, 1024, 48000.0};
    ASSERT_EQ(plugin_->setupProcessing(setup), kResultTrue);
    ASSERT_EQ(plugin_->setActive(true), kResultTrue);
    channels_[0] = left_.data();
    channels_[1] = right_.data();
    output_.numChannels = 2;
    output_.channelBuffers32 = channels_;
  }

  // One call of frames samples with the test's events, changes and context.
  void Process(int32 frames, ProcessContext* context = nullptr, int32 mode = kRealtime) {
    ProcessData data{};
    data.processMode = mode;
    data.symbolicSampleSize = kSample32;
    data.numSamples = frames;
    data.numOutputs = 1;
    data.outputs = &output_;
    data.inputEvents = &events_;
    data.inputParameterChanges = &changes_;
    data.processContext = context;
    ASSERT_EQ(plugin_->process(data), kResultTrue);
    events_.events.clear();
    changes_.Clear();
  }

  ParamID Midi(int channel, int controller) const {
    return static_cast<ParamID>(40 + channel * 130 + controller);
  }

  std::vector<float> left_ = std::vector<float>(1024, 0.0f);
  std::vector<float> right_ = std::vector<float>(1024, 0.0f);
  float* channels_[2] = {};
  AudioBusBuffers output_{};
  vst3testhost::EventList events_;
  vst3testhost::ParameterChanges changes_;
};

TEST_F(ProcessTest, ActivationSendsTheSampleRateAndResumes) {
  const FakeEngine::Report report = Report(plugin_);
  EXPECT_EQ(report.sampleRate, 48000.0f);
  EXPECT_EQ(report.mainsOn, 1);
}

// The engine asks for the process level in every process call: an offline
// render is offline (4), so that the engine does its idle work, a patch
// load among it, within the call; realtime and prefetch renders are
// realtime (2).
TEST_F(ProcessTest, TheProcessLevelFollowsTheProcessingMode) {
  const auto level = [&] {
    return GenericVst3Plugin::Vst3WrapperAudioMaster(
        plugin_->effect(), audioMasterGetCurrentProcessLevel, 0, 0, nullptr, 0.0f);
  };
  EXPECT_EQ(level(), 2);
  for (const auto& [mode, expected] : {std::pair{kOffline, 4}, std::pair{kRealtime, 2},
                                       std::pair{kPrefetch, 2}, std::pair{kOffline, 4}}) {
    Process(64, nullptr, mode);
    EXPECT_EQ(Report(plugin_).processLevel, expected) << mode;
    EXPECT_EQ(level(), expected) << mode;
  }
  // Before its first call, an activated plug-in answers its setup's mode.
  ASSERT_EQ(plugin_->setActive(false), kResultTrue);
  ProcessSetup offline{kOffline, kSample32, 1024, 48000.0};
  ASSERT_EQ(plugin_->setupProcessing(offline), kResultTrue);
  Process(64, nullptr, kRealtime);
  ASSERT_EQ(plugin_->setActive(true), kResultTrue);
  EXPECT_EQ(level(), 4);
}

TEST_F(ProcessTest, NotesBecomeMidiRecords) {
  events_.NoteOn(0, 0, 60, 1.0f, 480);
  events_.NoteOn(1, 3, 61, 0.5f);
  events_.NoteOn(2, 20, 62, 0.0f);  // channel above 15 is 15; velocity 0 stays a note-on
  events_.NoteOff(3, 2, 60);
  events_.NoteOn(4, 0, 200, 1.0f);  // no such pitch: skipped
  events_.NoteOn(5, 0, 63, 7.0f);   // velocity above 1 is 127
  events_.events.back().flags = Event::kIsLive;
  Event poly{};
  poly.type = Event::kPolyPressureEvent;
  events_.events.push_back(poly);  // other event types are skipped
  Process(64);
  const auto events = Events(plugin_);
  ASSERT_EQ(events.size(), 5u);
  const std::uint8_t expected[5][3] = {
      {0x90, 60, 127}, {0x93, 61, 64}, {0x9F, 62, 0}, {0x82, 60, 0}, {0x90, 63, 127}};
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(events[i].bytes[0], expected[i][0]) << i;
    EXPECT_EQ(events[i].bytes[1], expected[i][1]) << i;
    EXPECT_EQ(events[i].bytes[2], expected[i][2]) << i;
  }
  EXPECT_EQ(events[0].deltaFrames, 0);
  EXPECT_EQ(events[3].deltaFrames, 3);
  EXPECT_EQ(events[4].deltaFrames, 5);
  EXPECT_EQ(events[4].flags, 1);  // live: realtime
  EXPECT_EQ(events[0].flags, 0);
}

TEST_F(ProcessTest, ControllersAftertouchPitchBendAndProgramChanges) {
  struct Case {
    ParamID id;
    double value;
    std::uint8_t bytes[3];
  };
  const Case cases[] = {
      {Midi(0, 7), 1.0, {0xB0, 7, 127}},
      {Midi(2, 1), 0.5, {0xB2, 1, 64}},
      {Midi(15, 127), 0.0, {0xBF, 127, 0}},
      {Midi(1, 128), 0.5, {0xD1, 64, 0}},
      {Midi(0, 129), 0.5, {0xE0, 0x00, 0x40}},
      {Midi(4, 129), 1.0, {0xE4, 0x7F, 0x7F}},
      {Midi(0, 129), 0.0, {0xE0, 0x00, 0x00}},
      {2120, 0.5, {0xC0, 64, 0}},
      {2120, 1.0, {0xC0, 127, 0}},  // the 129th step is sent as the last program
      {Midi(0, 7), std::nan(""), {0xB0, 7, 0}},
      {Midi(0, 7), -3.0, {0xB0, 7, 0}},
  };
  for (const Case& c : cases) {
    EngineRequest(plugin_, FakeEngine::kClearRequest, 0);
    changes_.Add(c.id, 3, c.value);
    Process(32);
    const auto events = Events(plugin_);
    ASSERT_EQ(events.size(), 1u) << "id " << c.id;
    EXPECT_EQ(events[0].deltaFrames, 3);
    EXPECT_EQ(events[0].bytes[0], c.bytes[0]) << "id " << c.id << " value " << c.value;
    EXPECT_EQ(events[0].bytes[1], c.bytes[1]) << "id " << c.id << " value " << c.value;
    if ((c.bytes[0] & 0xF0) != 0xC0) {
      EXPECT_EQ(events[0].bytes[2], c.bytes[2]) << "id " << c.id << " value " << c.value;
    }
  }
}

TEST_F(ProcessTest, OnlyTheLastPointOfAQueueCounts) {
  auto& queue = changes_.Add(Midi(0, 1), 2, 0.1);
  queue.points.emplace_back(9, 1.0);
  changes_.Add(5, 0, 0.1).points.emplace_back(7, 0.8);
  // A queue whose point cannot be read: nothing for an engine parameter, a
  // record of value 0 at offset 0 for a MIDI parameter.
  changes_.Add(6, 0, 0.9).unreadable = true;
  changes_.Add(Midi(0, 2), 5, 0.9).unreadable = true;
  changes_.Add(Midi(16, 5), 0, 1.0);  // beyond the last channel: ignored
  changes_.Add(0x7FFFFFFFu, 0, 1.0);
  changes_.Add(0xFFFFFFFFu, 0, 1.0);
  Process(32);
  const auto events = Events(plugin_);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].deltaFrames, 0);
  EXPECT_EQ(events[0].bytes[0], 0xB0);
  EXPECT_EQ(events[0].bytes[1], 2);
  EXPECT_EQ(events[0].bytes[2], 0);
  EXPECT_EQ(events[1].deltaFrames, 9);
  EXPECT_EQ(events[1].bytes[1], 1);
  EXPECT_EQ(events[1].bytes[2], 127);
  EXPECT_FLOAT_EQ(static_cast<float>(plugin_->getParamNormalized(5)), 0.8f);
  EXPECT_FLOAT_EQ(static_cast<float>(plugin_->getParamNormalized(6)), FakeEngine::kDefaultValue);
}

TEST_F(ProcessTest, RecordsReachTheEngineInSampleOrder) {
  events_.NoteOn(20, 0, 60, 1.0f);
  events_.NoteOn(5, 0, 61, 1.0f);
  events_.NoteOff(20, 0, 61);
  changes_.Add(Midi(0, 7), 10, 1.0);
  changes_.Add(Midi(0, 8), 5, 1.0);
  changes_.Add(2120, 20, 0.0);
  Process(64);
  const auto events = Events(plugin_);
  ASSERT_EQ(events.size(), 6u);
  // Equal offsets keep their order: notes in list order, then records made
  // from parameter changes.
  const std::int32_t offsets[] = {5, 5, 10, 20, 20, 20};
  const std::uint8_t status[] = {0x90, 0xB0, 0xB0, 0x90, 0x80, 0xC0};
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(events[i].deltaFrames, offsets[i]) << i;
    EXPECT_EQ(events[i].bytes[0], status[i]) << i;
    EXPECT_EQ(events[i].block, 1);
  }
  EXPECT_EQ(events[0].bytes[1], 61);
  EXPECT_EQ(events[1].bytes[1], 8);
}

TEST_F(ProcessTest, ManyNotesAndParameterChangesStayWithinThePool) {
  // 10001 notes: only the first 10000 are read. 12000 MIDI parameter changes
  // (the same controllers again and again): at most 10000 records.
  for (int i = 0; i < 10001; ++i) {
    events_.NoteOn(1023 - (i % 1024), static_cast<int16>(i % 16), static_cast<int16>(i % 128),
                   0.5f);
  }
  for (int i = 0; i < 12000; ++i) {
    changes_.Add(Midi(i % 16, i % 130), i % 1024, 0.25);
  }
  Process(1024);
  const FakeEngine::Report report = Report(plugin_);
  EXPECT_EQ(report.eventBlocks, 1);
  EXPECT_EQ(report.events, 20000);
  const auto events = Events(plugin_);
  ASSERT_EQ(events.size(), 20000u);
  for (std::size_t i = 1; i < events.size(); ++i) {
    ASSERT_LE(events[i - 1].deltaFrames, events[i].deltaFrames) << i;
  }
  // The next call starts empty again.
  EngineRequest(plugin_, FakeEngine::kClearRequest, 0);
  events_.NoteOn(0, 0, 1, 1.0f);
  Process(16);
  EXPECT_EQ(Events(plugin_).size(), 1u);
}

TEST_F(ProcessTest, ACallWithoutSamplesDeliversItsEvents) {
  events_.NoteOn(0, 0, 64, 1.0f);
  changes_.Add(Midi(0, 64), 0, 1.0);
  changes_.Add(7, 0, 0.6);
  Process(0);
  const FakeEngine::Report report = Report(plugin_);
  EXPECT_EQ(report.processCalls, 0);
  EXPECT_EQ(report.events, 2);
  EXPECT_FLOAT_EQ(report.lastParameterValue[7], 0.6f);
}

TEST_F(ProcessTest, SixtyFourBitBuffersGetNoAudio) {
  events_.NoteOn(0, 0, 64, 1.0f);
  ProcessData data{};
  data.symbolicSampleSize = kSample64;
  data.numSamples = 64;
  data.numOutputs = 1;
  data.outputs = &output_;
  data.inputEvents = &events_;
  ASSERT_EQ(plugin_->process(data), kResultTrue);
  const FakeEngine::Report report = Report(plugin_);
  EXPECT_EQ(report.processCalls, 0);
  EXPECT_EQ(report.events, 1);
}

TEST_F(ProcessTest, TransportFlagsAndPosition) {
  ProcessContext context{};
  context.sampleRate = 48000.0;
  context.tempo = 90.0;
  context.timeSigNumerator = 3;
  context.timeSigDenominator = 4;
  context.projectTimeSamples = 96000;
  context.state = ProcessContext::kPlaying;

  // The first call in which the host plays: position 0, no position flag.
  Process(480, &context);
  FakeEngine::Report report = Report(plugin_);
  EXPECT_EQ(report.timeAnswered, 1);
  EXPECT_EQ(report.timeFlags, 0x402);
  EXPECT_EQ(report.ppqPos, 0.0);
  EXPECT_EQ(report.tempo, 90.0);
  EXPECT_EQ(report.samplePos, 96000.0);
  EXPECT_EQ(report.timeSampleRate, 48000.0);

  // Playing on: the position grows by the call's length in quarter notes.
  Process(480, &context);
  report = Report(plugin_);
  EXPECT_EQ(report.timeFlags, 0x602);
  EXPECT_NEAR(report.ppqPos, 480.0 * 90.0 / (60.0 * 48000.0), 1e-12);

  context.state |= ProcessContext::kCycleActive | ProcessContext::kRecording;
  Process(480, &context);
  EXPECT_EQ(Report(plugin_).timeFlags, 0x602 | 4 | 8);

  // Stopped: the position keeps advancing (three calls since the start).
  context.state = 0;
  Process(480, &context);
  report = Report(plugin_);
  EXPECT_EQ(report.timeFlags, 0x600);
  EXPECT_NEAR(report.ppqPos, 3 * 480.0 * 90.0 / (60.0 * 48000.0), 1e-12);

  // Without a context the record stays as it was.
  Process(480);
  const FakeEngine::Report without = Report(plugin_);
  EXPECT_EQ(without.timeFlags, report.timeFlags);
  EXPECT_EQ(without.ppqPos, report.ppqPos);
  EXPECT_EQ(without.tempo, 90.0);

  // Playing again restarts at 0.
  context.state = ProcessContext::kPlaying;
  Process(480, &context);
  report = Report(plugin_);
  EXPECT_EQ(report.timeFlags, 0x402);
  EXPECT_EQ(report.ppqPos, 0.0);

  // A tempo of 0 (no valid division) leaves the position where it was.
  context.tempo = 0.0;
  Process(480, &context);
  Process(480, &context);
  EXPECT_TRUE(std::isfinite(Report(plugin_).ppqPos));
}

TEST_F(ProcessTest, RendersIntoTheHostsBuffersAfterANoteOn) {
  events_.NoteOn(0, 0, 69, 1.0f);
  Process(512);
  float peak = 0.0f;
  for (int i = 0; i < 512; ++i) {
    ASSERT_TRUE(std::isfinite(left_[static_cast<std::size_t>(i)]));
    peak = std::max(peak, std::fabs(left_[static_cast<std::size_t>(i)]));
    ASSERT_EQ(left_[static_cast<std::size_t>(i)], right_[static_cast<std::size_t>(i)]);
  }
  EXPECT_GT(peak, 0.2f);
  EXPECT_EQ(Report(plugin_).lastFrames, 512);

  // A host buffer whose channel count differs from the bus is left out.
  std::fill(left_.begin(), left_.end(), 9.0f);
  output_.numChannels = 1;
  Process(64);
  EXPECT_EQ(left_[0], 9.0f);
  EXPECT_EQ(Report(plugin_).lastFrames, 64);
}

}  // namespace
}  // namespace vst3test
