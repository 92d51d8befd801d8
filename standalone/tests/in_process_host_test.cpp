// The in-process host with a fake effect: the host callback's answers, the
// creation of the engine, the audio block, the MIDI filter and the ring.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "plugin/vst2/shell/product_definition.h"
#include "standalone/in_process_host.h"
#include "standalone/tests/support/fakes.h"

namespace {

using zyq::InProcessEngineHost;
using zyq::MidiRing;
using zyq::StandaloneAudioMaster;
using zyq::testing::CurrentFakeEffect;
using zyq::testing::FakeEffect;

// Stands in for the host component: notes each opcode it is asked and returns one fixed answer. An
// answer of 0 counts as "not answered", so the callback then goes on to its own.
struct RecordingListener : zyq::vst::AudioMasterListener {
  std::vector<std::int32_t> opcodes;
  VstIntPtr answer = 0;
  VstIntPtr audioMasterCallback(AEffect*, std::int32_t opcode, std::int32_t, VstIntPtr, void*,
                                float) override {
    opcodes.push_back(opcode);
    return answer;
  }
};

TEST(HostCallback, AnswersVersionAndProductStringAndNothingElse) {
  EXPECT_EQ(StandaloneAudioMaster(nullptr, 1, 0, 0, nullptr, 0.0f), 1);
  char buffer[64];
  // The fill has no zero byte, so the string comparison below holds only if the callback wrote
  // both the text and its terminator.
  std::memset(buffer, 'x', sizeof(buffer));
  EXPECT_EQ(StandaloneAudioMaster(nullptr, 33, 0, 0, buffer, 0.0f), 1);
  EXPECT_STREQ(buffer, kStandaloneHostProductString);
  EXPECT_EQ(StandaloneAudioMaster(nullptr, 33, 0, 0, nullptr, 0.0f), 0);
  // Time, process level, vendor string, automation, edits, canDo, size.
  for (int opcode : {7, 23, 32, 0, 43, 44, 37, 15, 2, 6})
    EXPECT_EQ(StandaloneAudioMaster(nullptr, opcode, 0, 0, buffer, 0.0f), 0) << opcode;
}

TEST(HostCallback, AskesTheAttachedListenerFirst) {
  AEffect effect{};
  RecordingListener listener;
  // The callback finds its listener through resvd1, which holds the address as a plain integer;
  // the listener therefore has to live as long as calls are made with this effect.
  effect.resvd1 = reinterpret_cast<VstIntPtr>(&listener);
  // Not answered by the listener: the callback's own answer.
  EXPECT_EQ(StandaloneAudioMaster(&effect, 1, 0, 0, nullptr, 0.0f), 1);
  listener.answer = 7;
  EXPECT_EQ(StandaloneAudioMaster(&effect, 1, 0, 0, nullptr, 0.0f), 7);
  // Without a listener opcode 15 gives 0, as the test above shows, so this 7 can only come from
  // the listener.
  EXPECT_EQ(StandaloneAudioMaster(&effect, 15, 0, 0, nullptr, 0.0f), 7);
  // Opcode 1 appears twice: the listener was asked the first time too, when its 0 made the
  // callback answer 1 itself.
  EXPECT_EQ(listener.opcodes, (std::vector<std::int32_t>{1, 1, 15}));
  // An effect whose resvd1 is still 0 (being built) is answered directly.
  AEffect building{};
  EXPECT_EQ(StandaloneAudioMaster(&building, 1, 0, 0, nullptr, 0.0f), 1);
}

TEST(HostCallback, CreatingTheEngineAttachesTheListenerAndOpensIt) {
  zyq::testing::ResetFakeEffect();
  RecordingListener listener;
  AEffect* effect = zyq::createInProcessEffect(&listener, &zyq::testing::FakeEntry);
  FakeEffect& fake = CurrentFakeEffect();
  ASSERT_EQ(effect, &fake.effect);
  // The same answers the callback gives to opcodes 1 and 33 without a listener.
  EXPECT_EQ(fake.versionAnswer, 1);
  EXPECT_EQ(fake.productString, kStandaloneHostProductString);
  EXPECT_EQ(effect->resvd1, reinterpret_cast<VstIntPtr>(&listener));
  // Creation only opens the engine. The sample rate and the switching on (opcodes 10 and 12) wait
  // for Prepare.
  EXPECT_EQ(fake.Opcodes(), (std::vector<std::int32_t>{0}));  // effOpen

  zyq::testing::ResetFakeEffect();
  // Set after the reset, on the current fake that FakeEntry uses. Both ways to get no engine, an
  // entry that returns null and no entry at all, must end in a null result.
  CurrentFakeEffect().returnNull = true;
  EXPECT_EQ(zyq::createInProcessEffect(&listener, &zyq::testing::FakeEntry), nullptr);
  EXPECT_EQ(zyq::createInProcessEffect(&listener, nullptr), nullptr);
}

// Each test gets its own fake and host, joined directly without createInProcessEffect. The fake is
// declared before the host, so it is destroyed after it and the host's effect pointer stays valid
// throughout.
class HostPath : public ::testing::Test {
 protected:
  void SetUp() override { host_.SetEffect(&fake_.effect); }

  void Midi(std::initializer_list<std::uint8_t> bytes) {
    const std::vector<std::uint8_t> data(bytes);
    host_.HandleMidi(data.data(), static_cast<int>(data.size()));
  }

  // Renders one block and returns the whole buffers. The fill of -3 is neither silence nor the
  // fake's usual 0.5, so a sample that still has it was not touched. With 0 channels the pointer
  // array is empty and the host must not read from it.
  std::vector<std::vector<float>> Block(int channels, int frames, int start = 0) {
    std::vector<std::vector<float>> data(
        static_cast<size_t>(channels),
        std::vector<float>(static_cast<size_t>(start + frames), -3.0f));
    std::vector<float*> pointers;
    for (auto& c : data) pointers.push_back(c.data());
    host_.ProcessBlock(pointers.data(), channels, start, frames);
    return data;
  }

  FakeEffect fake_;
  InProcessEngineHost host_;
};

TEST_F(HostPath, PrepareAndReleaseDriveTheEngineAndTheMidiGate) {
  EXPECT_FALSE(host_.playing());
  host_.Prepare(256, 48000.0);
  // The rate goes first, then the switch-on; no third call passes on the block size of 256.
  ASSERT_EQ(fake_.calls.size(), 2u);
  EXPECT_EQ(fake_.calls[0].opcode, 10);
  EXPECT_EQ(fake_.calls[0].opt, 48000.0f);
  EXPECT_EQ(fake_.calls[1].opcode, 12);
  EXPECT_EQ(fake_.calls[1].value, 1);
  EXPECT_TRUE(host_.playing());
  host_.Release();
  EXPECT_FALSE(host_.playing());
  EXPECT_EQ(fake_.calls.back().opcode, 12);
  EXPECT_EQ(fake_.calls.back().value, 0);
}

TEST_F(HostPath, ABlockWithoutMidiStillSendsAnEmptyEventBlock) {
  host_.Prepare(64, 44100.0);
  const auto out = Block(2, 64);
  // One event block per rendered block, even an empty one, is what lets the tests below use the
  // block's number as the index into eventBlocks.
  ASSERT_EQ(fake_.eventBlocks.size(), 1u);
  EXPECT_TRUE(fake_.eventBlocks[0].empty());
  EXPECT_EQ(fake_.processedFrames, (std::vector<int>{64}));
  EXPECT_EQ(fake_.outputPointerCounts, (std::vector<int>{2}));
  EXPECT_EQ(out[0][0], 0.5f);
  EXPECT_EQ(out[1][63], 0.5f);
}

TEST_F(HostPath, TheBlockRegionIsClearedAndOnlyItIsTouched) {
  host_.Prepare(64, 44100.0);
  fake_.outputValue = 0.0f;
  // Start 16 plus 32 frames makes buffers of 48 samples: 0 to 15 must keep the fill, 16 to 47 must
  // lose it.
  const auto out = Block(2, 32, 16);
  EXPECT_EQ(out[0][15], -3.0f);  // before the region
  EXPECT_EQ(out[0][16], 0.0f);
  EXPECT_EQ(out[1][47], 0.0f);
}

TEST_F(HostPath, MidiFilterPassesShortMessagesAndDropsTheRest) {
  host_.Prepare(64, 44100.0);
  Midi({0x90, 60, 100});  // note-on
  Midi({0xC0, 5});        // program change
  Midi({0xF8});           // clock
  Midi({0xFE});           // active sensing
  // Three bytes long, so its length would let it pass; it has to be dropped for its status byte.
  Midi({0xF0, 0x7E, 0xF7});
  Midi({0x90, 1, 2, 3});  // too long
  host_.HandleMidi(nullptr, 0);
  Block(2, 64);
  ASSERT_EQ(fake_.eventBlocks.size(), 1u);
  // Shorter messages are filled up with zeros: {0xC0, 5} arrives as {0xC0, 5, 0, 0}. Order of
  // arrival is kept.
  const std::vector<std::array<std::uint8_t, 4>> expected = {
      {0x90, 60, 100, 0}, {0xC0, 5, 0, 0}, {0xF8, 0, 0, 0}};
  EXPECT_EQ(fake_.eventBlocks[0], expected);
  // Every record the engine sees is a realtime MIDI event of 32 bytes at frame 0.
  for (int i = 0; i < 3; ++i) {
    // The host's event list still holds the last block's records here, so they must be read before
    // the next block is rendered.
    const auto* e = reinterpret_cast<const VstMidiEvent*>(host_.events()->events[i]);
    EXPECT_EQ(e->type, 1);
    EXPECT_EQ(e->byteSize, 32);
    EXPECT_EQ(e->deltaFrames, 0);
    EXPECT_EQ(e->flags, 1);
  }
  // The next block has none of them again.
  Block(2, 64);
  EXPECT_TRUE(fake_.eventBlocks[1].empty());
}

TEST_F(HostPath, MidiWhileNoDevicePlaysIsDroppedNotQueued) {
  Midi({0x90, 60, 100});
  host_.Prepare(64, 44100.0);
  Block(2, 64);
  EXPECT_TRUE(fake_.eventBlocks[0].empty());
  host_.Release();
  // The gate closes again with Release: a message that comes between two runs is lost, not handed
  // to the first block of the next run.
  Midi({0x80, 60, 0});
  host_.Prepare(64, 44100.0);
  Block(2, 64);
  EXPECT_TRUE(fake_.eventBlocks[1].empty());
}

TEST_F(HostPath, AFullRingDropsAndCountsAndNeverReplaysOldMessages) {
  host_.Prepare(64, 44100.0);
  // The first data byte carries the message's position, modulo 128 to stay a valid MIDI data byte,
  // so the ends of the block show which messages survived.
  for (int i = 0; i < MidiRing::kCapacity; ++i) Midi({0x90, static_cast<std::uint8_t>(i % 128), 1});
  // All kCapacity places are usable; only the message after them is dropped.
  EXPECT_EQ(host_.droppedMidiMessages(), 0u);
  Midi({0x80, 60, 0});  // does not fit
  Midi({0x80, 61, 0});
  EXPECT_EQ(host_.droppedMidiMessages(), 2u);
  Block(2, 64);
  ASSERT_EQ(fake_.eventBlocks[0].size(), static_cast<size_t>(MidiRing::kCapacity));
  // The front is still message 0 and the back is the last one that fitted: a full ring refuses the
  // new message and does not overwrite the oldest.
  EXPECT_EQ(fake_.eventBlocks[0].front()[1], 0);
  EXPECT_EQ(fake_.eventBlocks[0].back()[1], (MidiRing::kCapacity - 1) % 128);
  // After the block the ring has room again; nothing old comes back.
  Midi({0x80, 62, 0});
  Block(2, 64);
  EXPECT_EQ(fake_.eventBlocks[1], (std::vector<std::array<std::uint8_t, 4>>{{0x80, 62, 0, 0}}));
}

TEST_F(HostPath, ADeviceWithFewerThanTwoChannelsNeverHandsOutAMissingChannel) {
  host_.Prepare(64, 44100.0);
  const auto mono = Block(1, 64);
  // The engine gets two output pointers even for a mono device; the second cannot be one of the
  // device's.
  EXPECT_EQ(fake_.outputPointerCounts.back(), 2);
  EXPECT_EQ(mono[0][63], 0.5f);
  // A block larger than the prepared size is rendered in pieces.
  Block(1, 1500);
  // The 64 is the first block; 1500 frames then split into 512 + 512 + 476, although Prepare was
  // given 64.
  EXPECT_EQ(fake_.processedFrames, (std::vector<int>{64, 512, 512, 476}));
  // No output channel at all.
  Block(0, 100);
  EXPECT_EQ(fake_.processedFrames.back(), 100);
  EXPECT_EQ(fake_.outputPointerCounts.back(), 2);
  // The events of a block go out once, before its first piece.
  EXPECT_EQ(fake_.eventBlocks.size(), 3u);
}

TEST(HostPathWithoutEngine, BlocksAreSilentAndNothingIsCalled) {
  InProcessEngineHost host;
  host.Prepare(64, 44100.0);
  // Filled with 1 so that the zeros below prove the host cleared the buffers itself, with no
  // effect ever set.
  std::vector<float> left(64, 1.0f), right(64, 1.0f);
  float* channels[] = {left.data(), right.data()};
  host.ProcessBlock(channels, 2, 0, 64);
  EXPECT_EQ(left[10], 0.0f);
  EXPECT_EQ(right[63], 0.0f);
  host.Release();
}

}  // namespace
