// The engine library under a hostile host: random block sizes, sample-rate
// changes between resumes, many state round trips, parameter fuzz with
// values that are not numbers or out of range, and calls in unexpected
// orders. Nothing may crash, no sample may be non-finite, and the patch is
// never lost.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "plugin/rk3/tests/support/rk3_host_support.h"

namespace {

using Vst2::TestHost;

bool AllFinite(const TestHost& host) {
  for (const auto& channel : host.Output()) {
    for (float v : channel) {
      if (!std::isfinite(v)) return false;
    }
  }
  return true;
}

bool HasVoice(const std::vector<std::uint8_t>& chunk) {
  const std::string text(chunk.begin(), chunk.end());
  return text.rfind("QRK3STATE 3 ", 0) == 0 && text.find("CompactVCO") != std::string::npos;
}

TEST(Rk3Torture, HostileHostNeverLosesThePatch) {
  Rk3::UseStagedProduct();
  TestHost host;
  std::string error;
  ASSERT_TRUE(host.Load(QUORVANE_RK3_VST_PATH, &error)) << error;
  std::mt19937 random(1234);

  // Process and chunks before any resume.
  host.Render({333});
  host.SetSampleRate(48000.0f);
  host.Resume();
  ASSERT_TRUE(Rk3::LoadPatch(host, Rk3::kVoicePatch));
  const std::vector<std::uint8_t> patchChunk = host.GetChunk();
  ASSERT_TRUE(HasVoice(patchChunk));

  const float rates[] = {44100.0f, 48000.0f, 88200.0f, 96000.0f, 22050.0f, 192000.0f};
  const float badValues[] = {std::numeric_limits<float>::quiet_NaN(),
                             std::numeric_limits<float>::infinity(),
                             -std::numeric_limits<float>::infinity(),
                             -3.0f,
                             12.0f,
                             0.5f,
                             1e30f,
                             -0.0f};
  std::uniform_int_distribution<std::int32_t> blockSize(1, 8192);
  std::uniform_int_distribution<int> pick(0, 1 << 20);

  for (int round = 0; round < 200; ++round) {
    // Random blocks with a note now and then.
    if (round % 3 == 0) {
      host.QueueMidi(host.RenderedFrames() + pick(random) % 4000, 0x90,
                     static_cast<std::uint8_t>(36 + pick(random) % 48), 100);
      host.QueueMidi(host.RenderedFrames() + pick(random) % 8000, 0x80, 60, 0);
    }
    std::vector<std::int32_t> blocks;
    for (int b = 0; b < 3; ++b) blocks.push_back(blockSize(random));
    host.Render(blocks);

    // Parameter fuzz: indices and values out of range.
    const std::int32_t index = pick(random) % 60 - 10;
    host.SetParameter(index, badValues[pick(random) % std::size(badValues)]);
    const float read = host.GetParameter(index);
    ASSERT_TRUE(std::isfinite(read));
    ASSERT_GE(read, 0.0f);
    ASSERT_LE(read, 1.0f);

    // State round trip of the plug-in's own chunk.
    const std::vector<std::uint8_t> chunk = host.GetChunk();
    ASSERT_TRUE(HasVoice(chunk)) << "round " << round;
    ASSERT_EQ(host.SetChunk(chunk), static_cast<VstIntPtr>(chunk.size()));

    switch (round % 10) {
      case 1:  // sample-rate change between resumes
        host.Suspend();
        host.SetSampleRate(rates[pick(random) % std::size(rates)]);
        host.Resume();
        break;
      case 3:  // setChunk while suspended, process while suspended
        host.Suspend();
        host.SetChunk(chunk);
        host.Render({blockSize(random)});
        host.Resume();
        break;
      case 5:  // resume twice, suspend twice, odd sample rates and block sizes
        host.Resume();
        host.Suspend();
        host.Suspend();
        host.Dispatch(effSetSampleRate, 0, 0, nullptr, std::numeric_limits<float>::quiet_NaN());
        host.Dispatch(effSetSampleRate, 0, 0, nullptr, -48000.0f);
        host.Dispatch(effSetBlockSize, 0, -1);
        host.Dispatch(effSetBlockSize, 0, 1 << 30);
        host.Resume();
        break;
      case 7: {  // garbage chunks, empty event blocks, odd dispatcher calls
        const std::vector<std::uint8_t> garbage = {'Q', 'R', 'K', '3', 0, 1, 2};
        host.SetChunk(garbage);
        host.Dispatch(effProcessEvents, 0, 0, nullptr);
        host.Dispatch(effGetParamName, 1 << 30, 0, nullptr);
        host.Dispatch(effVendorSpecific, 0x69999, -1, nullptr, 0.898008f);
        host.Dispatch(12345, -7, -9, nullptr, 0.0f);
        host.Dispatch(effEditOpen, 0, 0, nullptr);
        host.Dispatch(effOpen);
        break;
      }
      default:
        break;
    }
    ASSERT_TRUE(AllFinite(host)) << "round " << round;
  }
  // The patch survives: after the last loads settle, the chunk still holds it.
  host.Resume();
  host.Render(std::vector<std::int32_t>(20, 512));
  EXPECT_TRUE(Rk3::WaitForChunk(host, host.GetChunk(), true));
  EXPECT_TRUE(HasVoice(host.GetChunk()));
  EXPECT_TRUE(AllFinite(host));
  EXPECT_EQ(host.Close(), 1);
}

}  // namespace
