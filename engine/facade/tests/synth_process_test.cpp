// Block processing of the engine: fixed internal blocks with one block of
// latency whatever the host slices, the one-block MIDI delay, the transport
// rules and silence when nothing answers for the output.

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "document/document.h"
#include "engine/block_size.h"
#include "engine/facade/synth.h"
#include "engine/facade/tests/support/host_audio_through.h"
#include "engine/facade/tests/support/host_render.h"
#include "engine/facade/tests/support/voice_patch.h"
#include "engine/synth_state.h"
#include "plugin/services/midi_event_list.h"
#include "plugin/services/transport_info.h"

namespace {

using Quorvane::Synth;

// A distinct, non-zero value for every input sample and channel.
std::vector<float> TestSignal(size_t frames, int channel) {
  std::vector<float> signal(frames);
  for (size_t i = 0; i < frames; ++i)
    signal[i] = std::sin(0.37f * static_cast<float>(i) + static_cast<float>(channel)) + 2.0f;
  return signal;
}

// Renders stereo input through the engine in host slices of sliceFrames.
std::vector<std::vector<float>> RenderInSlices(Synth& synth,
                                               const std::vector<std::vector<float>>& input,
                                               size_t sliceFrames) {
  const size_t frames = input[0].size();
  std::vector<std::vector<float>> output(2, std::vector<float>(frames, -1.0f));
  for (size_t start = 0; start < frames; start += sliceFrames) {
    const size_t n = std::min(sliceFrames, frames - start);
    const float* in[2] = {input[0].data() + start, input[1].data() + start};
    float* out[2] = {output[0].data() + start, output[1].data() + start};
    synth.Process(nullptr, nullptr, const_cast<float* const*>(in), out, n, 2, 2, nullptr);
  }
  return output;
}

Quorvane::SynthState& Graph(Synth& synth) {
  return synth.GetRunningDocument()->GetSynthState();
}

// Renders frames of silence with no inputs and the given MIDI and transport.
void RenderSilence(Synth& synth, uint64_t frames, MidiEventList* midi = nullptr,
                   const TransportInfo* transport = nullptr) {
  std::vector<float> left(frames), right(frames);
  float* out[2] = {left.data(), right.data()};
  synth.Process(midi, nullptr, nullptr, out, frames, 0, 2, transport);
}

struct RateCase {
  float sampleRate;
  uint64_t blockSize;
};

class SynthLatencyTest : public testing::TestWithParam<RateCase> {};

TEST_P(SynthLatencyTest, AnImpulseComesOutOneBlockLater) {
  const RateCase rate = GetParam();
  Synth synth;
  ASSERT_TRUE(synth.Init(rate.sampleRate));
  QuorvaneTest::AddHostAudioThrough(synth);
  EXPECT_EQ(Graph(synth).blockSize, rate.blockSize);

  std::vector<std::vector<float>> input(2, std::vector<float>(600, 0.0f));
  input[0][0] = 1.0f;
  input[1][0] = -1.0f;
  const auto output = RenderInSlices(synth, input, 600);
  for (size_t i = 0; i < 600; ++i) {
    const float expected = i == rate.blockSize ? 1.0f : 0.0f;
    ASSERT_EQ(output[0][i], expected) << "sample " << i;
    ASSERT_EQ(output[1][i], -expected) << "sample " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Rates, SynthLatencyTest,
                         testing::Values(RateCase{44100.0f, 22}, RateCase{48000.0f, 24},
                                         RateCase{96000.0f, 48}, RateCase{176400.0f, 88},
                                         RateCase{8000.0f, 4}));

TEST(SynthBlockSizeTest, UnsupportedRatesAreKeptWithinOneToMaxBlock) {
  EXPECT_EQ(Quorvane::BlockSizeForSampleRate(1000.0), 1u);
  EXPECT_EQ(Quorvane::BlockSizeForSampleRate(0.0), 1u);
  EXPECT_EQ(Quorvane::BlockSizeForSampleRate(std::numeric_limits<double>::quiet_NaN()), 1u);
  EXPECT_EQ(Quorvane::BlockSizeForSampleRate(512000.0), Quorvane::kMaxBlockSize);
  EXPECT_EQ(Quorvane::BlockSizeForSampleRate(1.0e9), Quorvane::kMaxBlockSize);

  // The engine refuses a rate that would give no block at all and renders
  // on at the rate it had.
  Synth synth;
  testing::internal::CaptureStderr();
  ASSERT_TRUE(synth.Init(500.0f));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("unsupported sample rate"),
            std::string::npos);
  EXPECT_EQ(synth.GetBlockSize(), 22u);
  QuorvaneTest::AddHostAudioThrough(synth);
  std::vector<std::vector<float>> input = {TestSignal(40, 0), TestSignal(40, 1)};
  const auto output = RenderInSlices(synth, input, 40);
  for (size_t i = 0; i < 22; ++i) ASSERT_EQ(output[0][i], 0.0f);
  for (size_t i = 22; i < 40; ++i) ASSERT_EQ(output[0][i], input[0][i - 22]);
}

TEST(SynthProcessTest, OutputDoesNotDependOnHostSliceSizes) {
  const size_t frames = 3000;
  const std::vector<std::vector<float>> input = {TestSignal(frames, 0), TestSignal(frames, 1)};
  for (size_t slice : {size_t{1}, size_t{7}, size_t{22}, size_t{512}}) {
    Synth synth;
    ASSERT_TRUE(synth.Init(44100.0f));
    QuorvaneTest::AddHostAudioThrough(synth);
    const auto output = RenderInSlices(synth, input, slice);
    for (int channel = 0; channel < 2; ++channel) {
      for (size_t i = 0; i < frames; ++i) {
        const float expected = i < 22 ? 0.0f : input[channel][i - 22];
        ASSERT_EQ(output[channel][i], expected)
            << "slice " << slice << " channel " << channel << " sample " << i;
      }
    }
  }
}

TEST(SynthProcessTest, InputsSharingMemoryWithOutputsAreReadBeforeTheyAreOverwritten) {
  Synth synth;
  ASSERT_TRUE(synth.Init(44100.0f));
  QuorvaneTest::AddHostAudioThrough(synth);
  const size_t frames = 200;
  const std::vector<float> signal = TestSignal(frames, 0);
  std::vector<float> buffer = signal;
  float* channels[1] = {buffer.data()};
  synth.Process(nullptr, nullptr, channels, channels, frames, 1, 1, nullptr);
  for (size_t i = 0; i < frames; ++i)
    ASSERT_EQ(buffer[i], i < 22 ? 0.0f : signal[i - 22]) << "sample " << i;
}

TEST(SynthProcessTest, ExtraChannelsAndLongCallsStayWithinTheEngineBuffers) {
  Synth synth;
  ASSERT_TRUE(synth.Init(44100.0f));
  QuorvaneTest::AddHostAudioThrough(synth);
  const size_t frames = 5000;  // more than one input copy of 2048 frames
  std::vector<std::vector<float>> input = {TestSignal(frames, 0), TestSignal(frames, 1),
                                           TestSignal(frames, 2)};
  std::vector<std::vector<float>> output(3, std::vector<float>(frames, 9.0f));
  const float* in[3] = {input[0].data(), input[1].data(), input[2].data()};
  float* out[3] = {output[0].data(), output[1].data(), output[2].data()};
  synth.Process(nullptr, nullptr, const_cast<float* const*>(in), out, frames, 3, 3, nullptr);
  for (int channel = 0; channel < 2; ++channel)
    for (size_t i = 0; i < frames; ++i)
      ASSERT_EQ(output[channel][i], i < 22 ? 0.0f : input[channel][i - 22]) << channel << ":" << i;
  for (size_t i = 0; i < frames; ++i) ASSERT_EQ(output[2][i], 0.0f) << "sample " << i;
}

// Calls that fall within a computed block only copy out: a host slicing frame
// by frame, with empty calls in between, a missing second output and a third
// output, gets the samples of whole-block calls and silence on the third.
TEST(SynthProcessTest, FrameByFrameCallsCopyOutTheSamplesOfWholeBlocks) {
  const uint64_t frames = 4410;
  const std::vector<QuorvaneTest::TimedMidi> notes = {{0, 0x90, 69, 100}, {2200, 0x80, 69, 0}};
  std::string patch = QuorvaneTest::kVoicePatch;
  Synth reference;
  ASSERT_TRUE(reference.Init(44100.0f));
  ASSERT_TRUE(reference.LoadState(&patch, nullptr));
  const QuorvaneTest::StereoAudio whole = QuorvaneTest::RenderWithMidi(reference, frames, notes);

  Synth synth;
  ASSERT_TRUE(synth.Init(44100.0f));
  ASSERT_TRUE(synth.LoadState(&patch, nullptr));
  std::vector<float> left(frames, 9.0f), third(frames, 9.0f);
  MidiEventList midi;
  for (uint64_t frame = 0; frame < frames; ++frame) {
    midi.Clear();
    for (const QuorvaneTest::TimedMidi& note : notes) {
      if (note.frame == frame) midi.Insert(0, note.status, note.data1, note.data2, 0, 0.0f);
    }
    float* out[3] = {left.data() + frame, nullptr, third.data() + frame};
    synth.Process(&midi, nullptr, nullptr, out, 1, 0, 3, nullptr);
    synth.Process(nullptr, nullptr, nullptr, out, 0, 0, 3, nullptr);
  }
  float loudest = 0.0f;
  for (uint64_t i = 0; i < frames; ++i) {
    ASSERT_EQ(std::bit_cast<uint32_t>(left[i]), std::bit_cast<uint32_t>(whole.left[i]))
        << "sample " << i;
    ASSERT_EQ(third[i], 0.0f) << "sample " << i;
    loudest = std::max(loudest, std::fabs(left[i]));
  }
  EXPECT_GT(loudest, 0.01f);
}

TEST(SynthProcessTest, WithoutDocumentTheHostGetsSilence) {
  Synth synth;
  std::vector<float> left(100, 5.0f), right(100, 5.0f);
  float* out[2] = {left.data(), right.data()};
  EXPECT_TRUE(synth.Process(nullptr, nullptr, nullptr, out, 100, 0, 2, nullptr));
  EXPECT_EQ(left, std::vector<float>(100, 0.0f));
  EXPECT_EQ(right, std::vector<float>(100, 0.0f));
}

TEST(SynthProcessTest, WithoutAnAnsweringSinkTheGraphIsNotEvaluated) {
  Synth synth;
  ASSERT_TRUE(synth.Init(44100.0f));
  RenderSilence(synth, 100);
  const uint64_t runId = Graph(synth).GetRunId();
  EXPECT_GT(runId, 1u);

  // No output for the internal output module to take: nothing answers.
  std::vector<float> buffer(100, 5.0f);
  float* out[1] = {buffer.data()};
  synth.Process(nullptr, nullptr, nullptr, out, 100, 0, 0, nullptr);
  EXPECT_EQ(Graph(synth).GetRunId(), runId);

  // Without the internal output module no sink answers at all.
  Quorvane::Document* document = synth.GetRunningDocument();
  document->GetSynthState().RemoveModule(document->GetInternalOutputModule());
  std::vector<float> left(100, 5.0f), right(100, 5.0f);
  float* stereo[2] = {left.data(), right.data()};
  synth.Process(nullptr, nullptr, nullptr, stereo, 100, 0, 2, nullptr);
  EXPECT_EQ(Graph(synth).GetRunId(), runId);
  EXPECT_EQ(left, std::vector<float>(100, 0.0f));
  EXPECT_EQ(right, std::vector<float>(100, 0.0f));
}

float GateOf(Synth& synth) {
  Quorvane::RackPanel* panel = synth.GetRunningDocument()->FindModuleByType("MasterMidiToCV");
  return *panel->GetModule()->GetCVOutputValue("outGate");
}

TEST(SynthMidiTest, AHostNoteReachesTheMonoKeyboardOneBlockLate) {
  Synth synth;
  ASSERT_TRUE(synth.Init(44100.0f));  // blocks of 22
  RenderSilence(synth, 22);           // one block; the next is computed at the next call's frame 0

  // A note at frame 10 is due 22 frames later: in the block computed at
  // frame 22 of this call, not in the one at frame 0.
  MidiEventList midi;
  midi.Insert(10, 0x90, 60, 100, 0, 0.0f);
  RenderSilence(synth, 22, &midi);
  EXPECT_EQ(GateOf(synth), 0.0f);
  RenderSilence(synth, 1);
  EXPECT_EQ(GateOf(synth), 10.0f);
}

// A caller keeps events beyond a call in its list and hands them again with
// the next call (the plug-in shell's slices of a long host buffer): each is
// handed to the graph once, in the call it falls in.
TEST(SynthMidiTest, AnEventBeyondTheCallIsQueuedOnlyWithTheCallItFallsIn) {
  Synth synth;
  ASSERT_TRUE(synth.Init(44100.0f));  // blocks of 22
  RenderSilence(synth, 22);
  MidiEventList midi;
  midi.Insert(30, 0xB0, 1, 64, 0, 0.0f);
  int64_t handed = 0;
  for (int call = 0; call < 6; ++call) {
    RenderSilence(synth, 22, &midi);  // one block per call
    midi.RemoveConsumed(22, std::numeric_limits<uint32_t>::max());
    handed += synth.GetRunningDocument()->GetSynthState().hostMidi.count;
  }
  EXPECT_EQ(midi.Count(), 0u);
  EXPECT_EQ(handed, 1);
}

// Host events wait one block counted from the start of the block being read
// out: handed in the call that computes a block, a note is due in the next
// block; handed while a block is read out frame by frame, in the one after.
struct FrameByFrameNoteCase {
  uint64_t callFrame;  // the 1-frame call that hands the note (blocks of 22)
  uint64_t dueFrame;   // the call that computes the block the note is due in
};

class SynthFrameByFrameMidiTest : public testing::TestWithParam<FrameByFrameNoteCase> {};

TEST_P(SynthFrameByFrameMidiTest, ANoteIsDueInTheBlockAfterTheNextUnlessItsCallComputesOne) {
  const FrameByFrameNoteCase note = GetParam();
  Synth synth;
  ASSERT_TRUE(synth.Init(44100.0f));
  RenderSilence(synth, 22);
  for (uint64_t frame = 22; frame <= note.dueFrame; ++frame) {
    MidiEventList midi;
    if (frame == note.callFrame) midi.Insert(0, 0x90, 60, 100, 0, 0.0f);
    RenderSilence(synth, 1, &midi);
    ASSERT_EQ(GateOf(synth), frame == note.dueFrame ? 10.0f : 0.0f) << "frame " << frame;
  }
}

INSTANTIATE_TEST_SUITE_P(CallFrames, SynthFrameByFrameMidiTest,
                         testing::Values(FrameByFrameNoteCase{22, 44}, FrameByFrameNoteCase{23, 66},
                                         FrameByFrameNoteCase{43, 66},
                                         FrameByFrameNoteCase{44, 66}),
                         [](const testing::TestParamInfo<FrameByFrameNoteCase>& info) {
                           return "Call" + std::to_string(info.param.callFrame) + "DueAt" +
                                  std::to_string(info.param.dueFrame);
                         });

TEST(SynthMidiTest, AtMostOneHundredEventsReachABlockAndTheRestAreDropped) {
  Synth synth;
  ASSERT_TRUE(synth.Init(44100.0f));
  RenderSilence(synth, 22);  // block at frame 0 computed

  MidiEventList midi;
  for (int i = 0; i < 150; ++i) midi.Insert(0, 0xB0, 1, static_cast<uint8_t>(i % 128), 0, 0.0f);
  RenderSilence(synth, 22, &midi);  // block at frame 0: the events are not due yet
  EXPECT_EQ(Graph(synth).hostMidi.count, 0);
  RenderSilence(synth, 22);  // the events' block
  ASSERT_EQ(Graph(synth).hostMidi.count, 100);
  EXPECT_EQ(Graph(synth).hostMidi.events[99].Data2(), 99);
  RenderSilence(synth, 22);
  EXPECT_EQ(Graph(synth).hostMidi.count, 0);
}

// One block of 22 frames per call after the first; the transport block as
// the graph sees it afterwards.
Quorvane::TransportBlock Block(Synth& synth, const TransportInfo* transport) {
  RenderSilence(synth, 22, nullptr, transport);
  return Graph(synth).transport;
}

struct JumpCase {
  std::optional<double> previousPosition;  // none: nothing seen since Init
  bool jump;
};

class SynthTransportJumpTest : public testing::TestWithParam<JumpCase> {};

TEST_P(SynthTransportJumpTest, PlaybackStartingAtPositionEight) {
  const JumpCase jumpCase = GetParam();
  Synth synth;
  ASSERT_TRUE(synth.Init(44100.0f));
  if (jumpCase.previousPosition) {
    const TransportInfo stopped{false, *jumpCase.previousPosition, 120.0};
    Block(synth, &stopped);
  }
  const TransportInfo playing{true, 8.0, 90.0};
  const Quorvane::TransportBlock start = Block(synth, &playing);
  EXPECT_EQ(start.jump, jumpCase.jump);
  EXPECT_TRUE(start.started);
  EXPECT_TRUE(start.playing);
  EXPECT_FALSE(start.stopped);
  EXPECT_EQ(start.tempo, 90.0);

  const TransportInfo stillPlaying{true, 8.5, 90.0};
  const Quorvane::TransportBlock next = Block(synth, &stillPlaying);
  EXPECT_FALSE(next.jump);
  EXPECT_FALSE(next.started);
  EXPECT_TRUE(next.playing);
}

INSTANTIATE_TEST_SUITE_P(RememberedPositions, SynthTransportJumpTest,
                         testing::Values(JumpCase{8.0, true}, JumpCase{16.0, true},
                                         JumpCase{std::nullopt, true}, JumpCase{4.0, false}));

TEST(SynthTransportTest, StoppingRaisesStoppedForOneBlock) {
  Synth synth;
  ASSERT_TRUE(synth.Init(44100.0f));
  const TransportInfo playing{true, 2.0, 120.0};
  Block(synth, &playing);
  const TransportInfo stopped{false, 3.0, 120.0};
  const Quorvane::TransportBlock stop = Block(synth, &stopped);
  EXPECT_TRUE(stop.stopped);
  EXPECT_FALSE(stop.playing);
  EXPECT_FALSE(stop.started);
  EXPECT_FALSE(Block(synth, &stopped).stopped);
}

TEST(SynthTransportTest, NoTransportOrANewRateForgetsThePosition) {
  for (bool byRateChange : {false, true}) {
    Synth synth;
    ASSERT_TRUE(synth.Init(44100.0f));
    const TransportInfo stopped{false, 4.0, 120.0};
    Block(synth, &stopped);  // remembered position 4: starting at 8 would not jump
    if (byRateChange)
      synth.SetSampleRate(44100.0f);
    else
      Block(synth, nullptr);
    const TransportInfo playing{true, 8.0, 120.0};
    EXPECT_TRUE(Block(synth, &playing).jump) << (byRateChange ? "rate change" : "no transport");
  }
}

}  // namespace
