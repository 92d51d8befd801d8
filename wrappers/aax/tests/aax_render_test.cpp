// The AAX plug-in's render call and host callback against the fake engine:
// MIDI packets become VST2 records (in order, at most 10000), a note makes
// finite sound after silence, any block size works, the transport becomes
// the time info, bypass silences and drops MIDI, mono outputs hear the
// average of the engine's channels and mono effects feed their input to
// both engine inputs, and the callback answers as the engine expects.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "wrappers/aax/tests/support/aax_fixture.h"

namespace aaxtest {
namespace {

using RenderTest = FakeEngineTest;

AAX_CMidiPacket Packet(std::uint32_t timestamp, unsigned char status, unsigned char data1,
                       unsigned char data2, bool immediate = false) {
  AAX_CMidiPacket packet{};
  packet.mTimestamp = timestamp;
  packet.mLength = 3;
  packet.mData[0] = status;
  packet.mData[1] = data1;
  packet.mData[2] = data2;
  packet.mIsImmediate = immediate;
  return packet;
}

struct Level {
  bool finite = true;
  bool written = true;
  float peak = 0.0f;
};

Level Measure(const aaxhost::Instance& instance) {
  Level level;
  for (const auto& channel : instance.outputs) {
    for (float s : channel) {
      if (s == aaxhost::Instance::kUnwritten) level.written = false;
      if (!std::isfinite(s)) level.finite = false;
      level.peak = std::fmax(level.peak, std::fabs(s));
    }
  }
  return level;
}

TEST_F(RenderTest, PacketsBecomeMidiRecordsInOrder) {
  auto instance = NewInstance();
  AEffect* engine = LastEngine();
  instance->input.packets = {Packet(30, 0x91, 60, 100, true), Packet(5, 0x81, 60, 0),
                             Packet(7, 0xF8, 1, 2)};
  instance->Render(64);
  const auto events = Events(engine);
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].deltaFrames, 30);
  EXPECT_EQ(events[0].flags, 1);
  EXPECT_EQ(events[0].bytes[0], 0x91);
  EXPECT_EQ(events[0].bytes[1], 60);
  EXPECT_EQ(events[0].bytes[2], 100);
  EXPECT_EQ(events[1].deltaFrames, 5);
  EXPECT_EQ(events[1].flags, 0);
  EXPECT_EQ(events[2].bytes[0], 0xF8);  // whatever the message
  EXPECT_EQ(events[2].bytes[2], 2);
  EXPECT_EQ(Report(engine).eventBlocks, 1);

  // No packets: no event block.
  instance->Render(64);
  EXPECT_EQ(Report(engine).eventBlocks, 1);

  // 10001 packets: the first 10000 are handed over.
  ClearEvents(engine);
  for (int i = 0; i < 10001; ++i) {
    instance->input.packets.push_back(
        Packet(static_cast<std::uint32_t>(i % 64), 0x90, static_cast<unsigned char>(i % 128), 1));
  }
  instance->Render(64);
  const auto many = Events(engine);
  ASSERT_EQ(many.size(), 10000u);
  EXPECT_EQ(many.back().bytes[1], 9999 % 128);
  EXPECT_EQ(Report(engine).eventBlocks, 2);
}

TEST_F(RenderTest, NoteMakesFiniteSoundAfterSilence) {
  auto instance = NewInstance();
  AEffect* engine = LastEngine();
  instance->Render(512);
  Level before = Measure(*instance);
  EXPECT_TRUE(before.written);
  EXPECT_EQ(before.peak, 0.0f);
  EXPECT_TRUE(Report(engine).inputsNull) << "a synth gets no input array";

  instance->input.packets = {Packet(100, 0x90, 69, 100)};
  float peak = 0.0f;
  for (int block = 0; block < 94; ++block) {  // one second at 48 kHz
    instance->Render(512);
    const Level level = Measure(*instance);
    ASSERT_TRUE(level.finite && level.written) << block;
    peak = std::fmax(peak, level.peak);
  }
  EXPECT_GT(peak, 0.1f);
}

TEST_F(RenderTest, AnyBlockSize) {
  auto instance = NewInstance();
  AEffect* engine = LastEngine();
  instance->input.packets = {Packet(0, 0x90, 60, 100)};
  int calls = 0;
  for (std::int32_t frames : {0, 17, 1, 511, 4097, 9000, -5}) {
    instance->Render(frames);
    const Level level = Measure(*instance);
    EXPECT_TRUE(level.finite && level.written) << frames;
    if (frames > 0) {
      ++calls;
      EXPECT_GT(level.peak, 0.0f) << frames;
      EXPECT_EQ(Report(engine).lastFrames, frames);
    }
    EXPECT_EQ(Report(engine).processCalls, calls) << frames;
  }
  // A call without samples still delivers its MIDI.
  ClearEvents(engine);
  instance->input.packets = {Packet(0, 0x80, 60, 0)};
  instance->Render(0);
  EXPECT_EQ(Events(engine).size(), 1u);
}

TEST_F(RenderTest, TransportBecomesTheTimeInfo) {
  auto instance = NewInstance();
  AEffect* engine = LastEngine();
  // Stopped: position 0, tempo only.
  instance->transport.tempo = 90.0;
  instance->Render(480);
  FakeEngine::Report report = Report(engine);
  EXPECT_EQ(report.timeAnswered, 1);
  EXPECT_EQ(report.timeFlags, 0x400);
  EXPECT_EQ(report.ppqPos, 0.0);
  EXPECT_EQ(report.tempo, 90.0);
  EXPECT_EQ(report.timeSampleRate, 48000.0);

  // Starting: 0 with 0x602, then the accumulated position.
  instance->transport.playing = true;
  instance->transport.tempo = 120.0;
  instance->Render(480);
  report = Report(engine);
  EXPECT_EQ(report.timeFlags, 0x602);
  EXPECT_EQ(report.ppqPos, 0.0);
  EXPECT_EQ(report.samplePos, 0.0);
  instance->Render(480);
  report = Report(engine);
  EXPECT_EQ(report.timeFlags, 0x602);
  EXPECT_DOUBLE_EQ(report.ppqPos, 480.0 * 120.0 / (60.0 * 48000.0));
  EXPECT_EQ(report.samplePos, 480.0);
  instance->Render(960);
  EXPECT_DOUBLE_EQ(Report(engine).ppqPos, 2 * 480.0 * 120.0 / (60.0 * 48000.0));

  // Stopped again, then a transport-less node and unusable tempi: the last
  // tempo stays.
  instance->transport.playing = false;
  instance->Render(480);
  EXPECT_EQ(Report(engine).timeFlags, 0x400);
  EXPECT_EQ(Report(engine).ppqPos, 0.0);
  instance->transport.hasTransport = false;
  instance->Render(480);
  EXPECT_EQ(Report(engine).timeFlags, 0x400);
  EXPECT_EQ(Report(engine).tempo, 120.0);
  instance->transport.hasTransport = true;
  instance->withTransportNode = false;
  instance->Render(480);
  EXPECT_EQ(Report(engine).timeFlags, 0x400);
  instance->withTransportNode = true;
  instance->transport.playing = true;
  for (double tempo : {0.0, -10.0, std::nan(""), HUGE_VAL}) {
    instance->transport.tempo = tempo;
    instance->Render(480);
    report = Report(engine);
    EXPECT_EQ(report.tempo, 120.0) << tempo;
    EXPECT_TRUE(std::isfinite(report.ppqPos)) << tempo;
  }
}

TEST_F(RenderTest, BypassSilencesAndDropsMidi) {
  auto instance = NewInstance();
  AEffect* engine = LastEngine();
  instance->input.packets = {Packet(0, 0x90, 69, 100)};
  instance->Render(256);
  ASSERT_GT(Measure(*instance).peak, 0.0f);
  const int calls = Report(engine).processCalls;

  ASSERT_EQ(instance->parameters()->UpdateParameterNormalizedValue("MasterBypassID", 1.0),
            AAX_SUCCESS);
  ClearEvents(engine);
  instance->input.packets = {Packet(0, 0x80, 69, 0)};
  instance->Render(256);
  const Level level = Measure(*instance);
  EXPECT_TRUE(level.written);
  EXPECT_EQ(level.peak, 0.0f);
  EXPECT_TRUE(Events(engine).empty());
  EXPECT_EQ(Report(engine).processCalls, calls);

  // Bypass off: the note-off was lost, the note still sounds.
  ASSERT_EQ(instance->parameters()->UpdateParameterNormalizedValue("MasterBypassID", 0.0),
            AAX_SUCCESS);
  instance->Render(256);
  EXPECT_GT(Measure(*instance).peak, 0.0f);
}

TEST_F(RenderTest, MonoOutputIsTheAverage) {
  SetEngineVariable(FakeEngine::kKindVariable, "effect");
  described_ = Describe();
  ASSERT_EQ(described_.result, AAX_SUCCESS);
  auto stereo = NewInstance(0);
  AEffect* stereoEngine = LastEngine();
  auto mono = NewInstance(1);
  ASSERT_EQ(mono->OutputChannels(), 1);

  // The engine passes input channel 0 and half of channel 1 through: a mono
  // effect feeds its input to both, so the host hears (1 + 0.5) / 2 of it.
  for (std::int32_t frames : {300, 4096, 10000}) {
    mono->inputs.assign(1, std::vector<float>(static_cast<std::size_t>(frames)));
    for (std::int32_t i = 0; i < frames; ++i) {
      mono->inputs[0][static_cast<std::size_t>(i)] = std::sin(0.01f * static_cast<float>(i));
    }
    const std::vector<float> input = mono->inputs[0];
    mono->Render(frames);
    ASSERT_EQ(mono->outputs.size(), 1u);
    for (std::int32_t i = 0; i < frames; ++i) {
      ASSERT_FLOAT_EQ(mono->outputs[0][static_cast<std::size_t>(i)],
                      0.75f * input[static_cast<std::size_t>(i)])
          << frames << " " << i;
    }
  }

  // Stereo effects get both inputs.
  stereo->inputs.assign(2, std::vector<float>(64, 0.5f));
  stereo->Render(64);
  EXPECT_FLOAT_EQ(stereo->outputs[0][10], 0.5f);
  EXPECT_FLOAT_EQ(stereo->outputs[1][10], 0.25f);
  EXPECT_EQ(Report(stereoEngine).inputsNull, 0);

  // A note on the mono synth side: both engine channels carry the voice, so
  // the average is the voice itself.
  mono->inputs.assign(1, std::vector<float>(512, 0.0f));
  mono->input.packets = {Packet(0, 0x90, 69, 100)};
  mono->Render(512);
  const Level level = Measure(*mono);
  EXPECT_TRUE(level.finite && level.written);
  EXPECT_GT(level.peak, 0.2f);
}

TEST_F(RenderTest, HostCallbackAnswers) {
  auto instance = NewInstance();
  AEffect* engine = LastEngine();
  // The engine asked for the host's name while it was built, before it was
  // tied to its wrapper.
  FakeEngine::HostName name{};
  engine->dispatcher(engine, effVendorSpecific, FakeEngine::kHostNameRequest, 0, &name, 0);
  EXPECT_EQ(name.answer, 1);
  EXPECT_STREQ(name.bytes, "ZYQ AAX2 Host");

  EXPECT_EQ(CallHost(engine, audioMasterVersion).answer, 1);
  FakeEngine::HostCall call = CallHost(engine, audioMasterGetProductString);
  EXPECT_EQ(call.answer, 1);
  EXPECT_STREQ(call.buffer, "ZYQ AAX2 Host");
  EXPECT_EQ(CallHost(engine, audioMasterGetProductString, 0, 0, false).answer, 0);
  EXPECT_EQ(CallHost(engine, audioMasterCanDo, 0, 0, true, "sizeWindow").answer, 1);
  EXPECT_EQ(CallHost(engine, audioMasterCanDo, 0, 0, true, "sendVstEvents").answer, 0);
  EXPECT_EQ(CallHost(engine, audioMasterCanDo, 0, 0, false).answer, 0);
  EXPECT_NE(CallHost(engine, audioMasterGetTime, 0, 0x602, false).answer, 0);
  // No GUI open: a resize is answered and changes nothing.
  EXPECT_EQ(CallHost(engine, audioMasterSizeWindow, 640, 480, false).answer, 1);
  EXPECT_TRUE(instance->container.sizes.empty());
  for (int opcode : {static_cast<int>(audioMasterGetVendorString),
                     static_cast<int>(audioMasterGetCurrentProcessLevel), 99}) {
    EXPECT_EQ(CallHost(engine, opcode).answer, 0) << opcode;
  }
}

TEST_F(RenderTest, CallbackWithoutAWrapper) {
  // The description's temporary engine has no wrapper; neither has an
  // engine whose resvd1 was never set.
  auto instance = NewInstance();
  AEffect* engine = LastEngine();
  const VstIntPtr wrapper = engine->resvd1;
  engine->resvd1 = 0;
  EXPECT_EQ(CallHost(engine, audioMasterGetTime, 0, 0, false).answer, 0);
  EXPECT_EQ(CallHost(engine, audioMasterSizeWindow, 640, 480, false).answer, 0);
  EXPECT_EQ(CallHost(engine, audioMasterAutomate, 3).answer, 0);
  EXPECT_EQ(CallHost(engine, audioMasterVersion).answer, 1);
  EXPECT_EQ(CallHost(engine, audioMasterGetProductString).answer, 1);
  engine->resvd1 = wrapper;
  EXPECT_TRUE(instance->edits.empty());
}

}  // namespace
}  // namespace aaxtest
