// The built engine library, loaded by the VST2 test host and driven through
// the ABI only: identity, audio, MIDI, chunks, parameters, automation and
// the host extensions.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "engine/block_size.h"
#include "generated/build_version.h"
#include "plugin/rk3/tests/support/rk3_host_support.h"

namespace {

using Vst2::TestHost;

class Rk3Test : public ::testing::Test {
 protected:
  void SetUp() override {
    Rk3::UseStagedProduct();
    std::string error;
    ASSERT_TRUE(host_.Load(QUORVANE_RK3_VST_PATH, &error)) << error;
  }

  TestHost host_;
};

TEST_F(Rk3Test, Identity) {
  AEffect* e = host_.effect();
  EXPECT_EQ(e->uniqueID, 0x554A494B);
  EXPECT_EQ(e->numInputs, 0);
  EXPECT_EQ(e->numOutputs, 2);
  EXPECT_EQ(e->numParams, 40);
  EXPECT_EQ(e->numPrograms, 1);
  const auto flags = static_cast<std::int32_t>(e->flags);
  EXPECT_NE(flags & effFlagsIsSynth, 0);
  EXPECT_NE(flags & effFlagsCanReplacing, 0);
  EXPECT_NE(flags & effFlagsProgramChunks, 0);
  EXPECT_NE(flags & effFlagsHasEditor, 0);
  EXPECT_EQ(host_.Dispatch(effGetVstVersion), 2400);
  // The vendor version is the product's version, packed as 0x00MMmmpp.
  unsigned major = 0, minor = 0, patch = 0;
  ASSERT_EQ(std::sscanf(Quorvane::kProductVersionText, "%u.%u.%u", &major, &minor, &patch), 3);
  EXPECT_EQ(host_.Dispatch(effGetVendorVersion), (major << 16) | (minor << 8) | patch);
  EXPECT_EQ(host_.Dispatch(effGetPlugCategory), kPlugCategSynth);
  EXPECT_EQ(host_.Dispatch(Vst2::effGetNumMidiInputChannels), 1);

  const TestHost::Text effectName = host_.GetText(effGetEffectName);
  EXPECT_EQ(effectName.answer, 1);
  EXPECT_EQ(effectName.text, "Quorvane RK-3");
  EXPECT_EQ(effectName.bytesWritten, 14u);
  EXPECT_EQ(host_.GetText(effGetProductString).text, "Quorvane RK-3");
  const TestHost::Text vendor = host_.GetText(effGetVendorString);
  EXPECT_EQ(vendor.answer, 1);
  EXPECT_EQ(vendor.text, "Kestrune Audio");
  EXPECT_EQ(host_.GetText(effGetProgramName).text, "Default");

  for (int i = 0; i < 2; ++i) {
    const TestHost::Pin pin = host_.GetPin(true, i);
    EXPECT_EQ(pin.answer, 1);
    EXPECT_EQ(pin.label, "Output");
    EXPECT_EQ(pin.flags, Vst2::kVstPinIsActive | Vst2::kVstPinIsStereo);
  }
  EXPECT_EQ(host_.GetPin(true, 2).answer, 0);
  EXPECT_EQ(host_.GetPin(false, 0).answer, 0);

  // Parameter names: the script's names; index 40 is out of range.
  EXPECT_EQ(host_.GetText(effGetParamName, 0).text, "Macro 1");
  EXPECT_EQ(host_.GetText(effGetParamName, 4).text, "Output Gain");
  EXPECT_EQ(host_.GetText(effGetParamName, 39).text, "Parameter 40");
  const TestHost::Text past = host_.GetText(effGetParamName, 40);
  EXPECT_EQ(past.text, "");
  EXPECT_EQ(past.bytesWritten, 1u);
  EXPECT_EQ(host_.Dispatch(effCanBeAutomated, 39), 1);
  EXPECT_EQ(host_.Dispatch(effCanBeAutomated, 40), 0);
  char properties[128] = {};
  EXPECT_EQ(host_.Dispatch(Vst2::effGetParameterProperties, 0, 0, properties), 0);
}

TEST_F(Rk3Test, PlaysANote) {
  host_.SetSampleRate(48000.0f);
  host_.SetBlockSize(512);
  host_.Resume();
  ASSERT_TRUE(Rk3::LoadPatch(host_, Rk3::kVoicePatch));
  host_.QueueMidi(host_.RenderedFrames() + 100, 0x90, 69, 110);
  host_.Render(std::vector<std::int32_t>(40, 512));
  const Rk3::Level level = Rk3::Measure(host_.Output()[0], host_.Output()[0].size() - 40 * 512);
  EXPECT_TRUE(level.finite);
  EXPECT_GT(level.peak, 0.01f);
}

}  // namespace

namespace {

TEST_F(Rk3Test, CanDoTable) {
  const struct {
    const char* text;
    VstIntPtr answer;
  } cases[] = {
      {"receiveVstEvent", 1},
      {"receiveVstEvents", 1},
      {"receiveVstMidiEvent", 1},
      {"receiveVstMidiEvents", 1},
      {"receiveVstTimeInfo", 1},
      {"useCocoa", 1},
      {"zyqIsRunningOnVST3Wrapper", 1},
      {"hasCockosViewAsConfig", 0xBEEF0000},
      {"NKSCallbacks", 1},
      {"nkscallbacks", 0},
      {"zyqIOConfig", 1},
      {"sendVstMidiEvent", 0},
      {"", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(host_.CanDo(c.text), c.answer) << c.text;
}

// The bytes a vendor-specific request wrote into a 32-byte record filled
// with 0xAA.
struct Written {
  VstIntPtr answer;
  std::vector<std::uint8_t> bytes;
};

Written VendorSpecific(TestHost& host, std::int32_t index, VstIntPtr value, float opt) {
  std::vector<std::uint8_t> record(32, 0xAA);
  Written w;
  w.answer = host.Dispatch(effVendorSpecific, index, value, record.data(), opt);
  w.bytes = record;
  return w;
}

std::vector<std::uint8_t> Bytes(std::initializer_list<int> head) {
  std::vector<std::uint8_t> bytes(32, 0xAA);
  std::size_t i = 0;
  for (int b : head) bytes[i++] = static_cast<std::uint8_t>(b);
  return bytes;
}

TEST_F(Rk3Test, VendorSpecificAnswers) {
  const float inputs = 0.898778f;
  const float outputs = 0.898008f;
  // IO configuration: bus counts, channels, names.
  EXPECT_EQ(VendorSpecific(host_, 0x69999, 1, inputs).bytes, Bytes({0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(VendorSpecific(host_, 0x69999, 1, outputs).bytes, Bytes({1, 0, 0, 0, 0, 0, 0, 0}));
  const Written channels = VendorSpecific(host_, 0x69999, 3, outputs);
  EXPECT_EQ(channels.answer, 1);
  EXPECT_EQ(channels.bytes, Bytes({2, 0, 0, 0}));
  const Written name = VendorSpecific(host_, 0x69999, 2, outputs);
  EXPECT_EQ(name.answer, 1);
  const char* text = nullptr;
  std::memcpy(&text, name.bytes.data(), sizeof text);
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "Output");
  const Written record = VendorSpecific(host_, 0x69999, 4, outputs);
  EXPECT_EQ(record.answer, 1);
  EXPECT_EQ(std::vector<std::uint8_t>(record.bytes.begin(), record.bytes.begin() + 8),
            std::vector<std::uint8_t>({2, 0, 0, 0, 0xAA, 0xAA, 0xAA, 0xAA}));
  std::memcpy(&text, record.bytes.data() + 8, sizeof text);
  EXPECT_STREQ(text, "Output");
  // Out-of-range buses, unknown commands and other floats write nothing.
  for (const auto& [value, opt] : std::vector<std::pair<VstIntPtr, float>>{{2 | (1 << 16), outputs},
                                                                           {3 | (1 << 16), outputs},
                                                                           {4 | (7 << 16), outputs},
                                                                           {2, inputs},
                                                                           {9, outputs},
                                                                           {1, 0.5f}}) {
    const Written w = VendorSpecific(host_, 0x69999, value, opt);
    EXPECT_EQ(w.answer, 0) << value << " " << opt;
    EXPECT_EQ(w.bytes, Bytes({})) << value << " " << opt;
  }
  EXPECT_EQ(host_.Dispatch(effVendorSpecific, 0x69999, 1, nullptr, outputs), 0);

  // Short product name: 16 bytes, zero-padded.
  const Written shortName = VendorSpecific(host_, 0x6000, 0, 0.0f);
  EXPECT_EQ(shortName.answer, 1);
  EXPECT_EQ(shortName.bytes,
            Bytes({'Q', 'u', 'o', 'r', 'v', 'a', 'n', 'e', ' ', 'R', 'K', '3', 0, 0, 0, 0}));
  EXPECT_EQ(host_.Dispatch(effVendorSpecific, 0x6000, 0, nullptr), 0);
  // No long parameter names.
  EXPECT_EQ(VendorSpecific(host_, 0x6010, 0, 0.0f).bytes, Bytes({}));
  EXPECT_EQ(VendorSpecific(host_, 0x6010, 0, 0.0f).answer, 0);

  // NKS queries.
  const Written flagByte = VendorSpecific(host_, 0x4E49001C, 0, 0.0f);
  EXPECT_EQ(flagByte.answer, 1);
  EXPECT_EQ(flagByte.bytes, Bytes({1}));
  const Written flagWord = VendorSpecific(host_, 0x4E490020, 0, 0.0f);
  EXPECT_EQ(flagWord.answer, 1);
  EXPECT_EQ(flagWord.bytes, Bytes({1, 0, 0, 0, 0, 0, 0, 0}));
  const Written oneZero = VendorSpecific(host_, 0x4E69001C, 0, 0.0f);
  EXPECT_EQ(oneZero.answer, 1);
  EXPECT_EQ(oneZero.bytes, Bytes({1, 0, 0, 0, 0, 0, 0, 0, 0}));
  const Written eightOne = VendorSpecific(host_, 0x4E690020, 0, 0.0f);
  EXPECT_EQ(eightOne.answer, 1);
  EXPECT_EQ(eightOne.bytes, Bytes({8, 0, 0, 0, 0, 0, 0, 0, 1}));
  const Written nothing = VendorSpecific(host_, 0x6E690020, 0, 0.0f);
  EXPECT_EQ(nothing.answer, 1);
  EXPECT_EQ(nothing.bytes, Bytes({}));
  for (std::int32_t index : {0x4E49001C, 0x4E490020, 0x4E69001C, 0x4E690020}) {
    EXPECT_EQ(host_.Dispatch(effVendorSpecific, index, 0, nullptr), 0);
  }
  EXPECT_EQ(host_.Dispatch(effVendorSpecific, 0x4E690020, 0, nullptr), 0);
  EXPECT_EQ(host_.Dispatch(effVendorSpecific, 0x6E690020, 0, nullptr), 1);
  EXPECT_EQ(VendorSpecific(host_, 0x12345, 0, 0.0f).bytes, Bytes({}));
}

// A note at frame 700 of a host buffer of 1300 frames (slices of 512, 512
// and 276) sounds from about frame 700 on: the shell re-times it into the
// second slice. The engine places events on its internal blocks of 24
// samples at 48 kHz and adds one block of latency.
TEST_F(Rk3Test, ANoteInTheMiddleOfALongBufferSoundsOnTime) {
  host_.playing = false;
  host_.SetSampleRate(48000.0f);
  host_.Resume();
  ASSERT_TRUE(Rk3::LoadPatch(host_, Rk3::kVoicePatch, false));
  host_.Render({512});
  const std::int64_t start = host_.RenderedFrames();
  host_.QueueMidi(start + 700, 0x90, 60, 100);
  host_.Render({1300, 1300});
  const std::vector<float> left(host_.Output()[0].begin() + start, host_.Output()[0].end());
  std::size_t onset = left.size();
  for (std::size_t i = 0; i < left.size(); ++i) {
    if (left[i] != 0.0f) {
      onset = i;
      break;
    }
  }
  EXPECT_GE(onset, 700u);
  EXPECT_LE(onset, 700u + 3 * 24);
  const Rk3::Level level = Rk3::Measure(left, 0);
  EXPECT_TRUE(level.finite);
  EXPECT_GT(level.peak, 0.01f);
  // The host's time is asked once per buffer, with tempo, position and the
  // playing bit.
  const auto times = host_.RequestsOf(audioMasterGetTime);
  ASSERT_FALSE(times.empty());
  EXPECT_EQ(times.back().value, 0x602);
}

// Host buffers of different sizes give the same samples, at two rates
// (internal blocks of 22 and 24 frames). A note on and off inside 512- and
// 64-frame buffers keep their frames; a host slicing frame by frame hears
// what a 512-frame host hears for notes at the start of a 512-frame buffer.
// (The engine places host MIDI against the next internal block it computes,
// so an event inside a buffer, after frames the engine had computed before
// the buffer, can sound one internal block later when it comes at the start
// of a 1-frame buffer.) Each size gets a fresh instance that loads the patch
// before its first buffer, so every engine starts at the same point.
TEST(Rk3Blocks, HostBufferSizesRenderTheSameSamples) {
  Rk3::UseStagedProduct();
  constexpr std::int64_t kFrames = 9000;
  const struct {
    std::int64_t noteOn, noteOff;
    std::vector<std::int32_t> blocks;  // the first is the reference
  } cases[] = {
      {1037, 5001, {512, 64}},
      {1024, 5120, {512, 64, 1}},
  };
  for (const auto& c : cases) {
    for (const float rate : {44100.0f, 48000.0f}) {
      std::vector<std::vector<float>> reference;
      for (const std::int32_t block : c.blocks) {
        TestHost host;
        std::string error;
        ASSERT_TRUE(host.Load(QUORVANE_RK3_VST_PATH, &error)) << error;
        host.SetSampleRate(rate);
        host.SetBlockSize(block);
        host.Resume();
        ASSERT_TRUE(Rk3::LoadPatch(host, Rk3::kVoicePatch, false));
        host.QueueMidi(c.noteOn, 0x90, 64, 100);
        host.QueueMidi(c.noteOff, 0x80, 64, 0);
        host.Render(std::vector<std::int32_t>(kFrames / block, block));
        host.Render(std::vector<std::int32_t>(kFrames % block, 1));
        ASSERT_EQ(host.RenderedFrames(), kFrames);
        const std::vector<std::vector<float>>& output = host.Output();
        ASSERT_EQ(output.size(), 2u);
        if (reference.empty()) {
          reference = output;
          // Silent until the note, then audible: the comparison sees a note.
          const std::vector<float> before(reference[0].begin(), reference[0].begin() + c.noteOn);
          EXPECT_EQ(Rk3::Measure(before, 0).peak, 0.0f) << rate;
          EXPECT_GT(Rk3::Measure(reference[0], 0).peak, 0.01f) << rate;
          continue;
        }
        for (std::size_t channel = 0; channel < 2; ++channel) {
          const auto mismatch = std::mismatch(output[channel].begin(), output[channel].end(),
                                              reference[channel].begin());
          EXPECT_EQ(mismatch.first, output[channel].end())
              << "note at " << c.noteOn << ", buffers of " << block << " at " << rate
              << " Hz, channel " << channel << ", first difference at frame "
              << (mismatch.first - output[channel].begin());
        }
      }
    }
  }
}

TEST_F(Rk3Test, ChunkRoundTripRendersTheSameAudio) {
  host_.SetSampleRate(48000.0f);
  host_.Resume();
  ASSERT_TRUE(Rk3::LoadPatch(host_, Rk3::kVoicePatch, false));
  const std::vector<std::uint8_t> chunk = host_.GetChunk();
  const std::string text(chunk.begin(), chunk.end());
  ASSERT_EQ(text.rfind("QRK3STATE 3 ", 0), 0u);
  for (const char* module : {"CompactVCO", "ADSR", "VCA", "Macros4Small", "MasterClock"}) {
    EXPECT_NE(text.find(module), std::string::npos) << module;
  }
  // Bank and program requests get the same chunk.
  EXPECT_EQ(host_.GetChunk(true), chunk);

  TestHost restored;
  std::string error;
  ASSERT_TRUE(restored.Load(QUORVANE_RK3_VST_PATH, &error)) << error;
  restored.SetSampleRate(48000.0f);
  restored.Resume();
  EXPECT_NE(restored.GetChunk(), chunk);
  ASSERT_EQ(restored.SetChunk(chunk), static_cast<VstIntPtr>(chunk.size()));
  // With no audio running, the idle thread gives the script its safe
  // context after half a second.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  ASSERT_EQ(restored.GetChunk(), chunk);

  // The same history from here: the same note gives the same audio.
  std::vector<float> outputs[2];
  int i = 0;
  for (TestHost* h : {&host_, &restored}) {
    h->QueueMidi(64, 0x90, 64, 90);
    h->QueueMidi(9000, 0x80, 64, 0);
    h->Render(std::vector<std::int32_t>(30, 512));
    outputs[i++] = h->Output()[0];
  }
  EXPECT_GT(Rk3::Measure(outputs[0], 0).peak, 0.01f);
  EXPECT_EQ(outputs[0], outputs[1]);
  EXPECT_EQ(restored.GetChunk(), chunk);
}

TEST_F(Rk3Test, AChunkHandedOverWhileSuspendedRunsAtOnce) {
  // As a host opening a project: the state comes before audio starts, and
  // the very first blocks play it.
  host_.SetSampleRate(48000.0f);
  host_.SetBlockSize(512);
  const std::vector<std::uint8_t> empty = host_.GetChunk();
  // A leading blank, which the engine's own text never has, tells the patch
  // as it was sent (a load still waiting) from the one that runs.
  const std::vector<std::uint8_t> voice = Rk3::ChunkOf(" " + std::string(Rk3::kVoicePatch));
  ASSERT_EQ(host_.SetChunk(voice), static_cast<VstIntPtr>(voice.size()));
  const std::vector<std::uint8_t> now = host_.GetChunk();
  const std::string text(now.begin(), now.end());
  ASSERT_NE(text.find('\n'), std::string::npos);
  EXPECT_NE(text[text.find('\n') + 1], ' ');
  EXPECT_NE(text.find("CompactVCO"), std::string::npos);
  host_.Resume();
  host_.QueueMidi(0, 0x90, 69, 100);
  host_.Render({512, 512, 512, 512});
  // From the second block on (the first fades in).
  EXPECT_GT(Rk3::Measure(host_.Output()[0], 512).peak, 0.05f);

  // Suspended again, as a host switching projects: the next state runs at
  // once as well, here the default patch, in which a note sounds nothing.
  host_.Suspend();
  const std::string emptyText(empty.begin(), empty.end());
  unsigned long long patchBytes = 0;
  ASSERT_EQ(std::sscanf(emptyText.c_str(), "QRK3STATE 3 %llu", &patchBytes), 1);
  const std::vector<std::uint8_t> sent =
      Rk3::ChunkOf(" " + emptyText.substr(emptyText.find('\n') + 1, patchBytes));
  ASSERT_EQ(host_.SetChunk(sent), static_cast<VstIntPtr>(sent.size()));
  EXPECT_EQ(host_.GetChunk(), empty);
  host_.Resume();
  const std::int64_t from = host_.RenderedFrames();
  host_.QueueMidi(from, 0x90, 72, 100);
  host_.Render({512, 512, 512, 512});
  EXPECT_LT(Rk3::Measure(host_.Output()[0], static_cast<std::size_t>(from) + 512).peak, 1e-4f);
}

TEST_F(Rk3Test, AChunkTheScriptCannotRestoreLeavesThePatch) {
  host_.SetSampleRate(48000.0f);
  host_.Resume();
  ASSERT_TRUE(Rk3::LoadPatch(host_, Rk3::kVoicePatch));
  const std::vector<std::uint8_t> chunk = host_.GetChunk();
  const std::string patchOnly(std::string(chunk.begin(), chunk.end())
                                  .substr(std::string(chunk.begin(), chunk.end()).find('\n') + 1));
  const std::vector<std::vector<std::uint8_t>> bad = {
      {'g', 'a', 'r', 'b', 'a', 'g', 'e'},
      std::vector<std::uint8_t>(chunk.begin(), chunk.end() - 5),                // cut short
      Rk3::ChunkOf("{version={1,\"Quorvane RK-3\",\"1.0.0\"},racks=nonsense"),  // no patch
      Rk3::ChunkOf("return os.exit(1)"),
      std::vector<std::uint8_t>(patchOnly.begin(), patchOnly.end()),  // no header
  };
  for (const auto& bytes : bad) {
    EXPECT_EQ(host_.SetChunk(bytes), static_cast<VstIntPtr>(bytes.size()));
    // The script reads the chunk at its next safe context and keeps the
    // running patch.
    EXPECT_TRUE(Rk3::WaitForChunk(host_, chunk, true));
  }
  // Null data and sizes of 0 or less are refused.
  EXPECT_EQ(host_.Dispatch(effSetChunk, 0, 0, const_cast<std::uint8_t*>(chunk.data())), 0);
  EXPECT_EQ(host_.Dispatch(effSetChunk, 0, -4, const_cast<std::uint8_t*>(chunk.data())), 0);
  EXPECT_EQ(host_.Dispatch(effSetChunk, 0, 100, nullptr), 0);
  EXPECT_EQ(host_.GetChunk(), chunk);
}

// Positive-going zero crossings of samples [from, to) of a channel.
int Crossings(const std::vector<float>& channel, std::size_t from, std::size_t to) {
  int count = 0;
  for (std::size_t i = from + 1; i < to; ++i)
    if (channel[i - 1] <= 0.0f && channel[i] > 0.0f) ++count;
  return count;
}

// The plug-in loaded into host, at 48 kHz in blocks of 512, resumed.
void LoadAndResume(TestHost& host) {
  std::string error;
  ASSERT_TRUE(host.Load(QUORVANE_RK3_VST_PATH, &error)) << error;
  host.SetSampleRate(48000.0f);
  host.SetBlockSize(512);
  host.Resume();
}

// The chunk of the voice patch with MIDI lines after it.
std::vector<std::uint8_t> ChunkWithMidi(const std::string& midi) {
  const std::string patch = Rk3::kVoicePatch;
  const std::string text = "QRK3STATE 2 " + std::to_string(patch.size()) + " " +
                           std::to_string(midi.size()) + "\n" + patch + midi;
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

// The MIDI settings and links of a chunk reach the engine and come back in
// the plug-in's own chunk; a pitch bend of +max then moves a held note by the
// chosen range, and the linked controller moves its host parameter.
TEST_F(Rk3Test, MidiSettingsAndLinksOfTheChunkPlayAndComeBack) {
  struct Case {
    int range;  // semitones
    double ratio;
  };
  for (const Case& c : {Case{12, 2.0}, Case{2, std::pow(2.0, 2.0 / 12.0)}, Case{7, 1.4983}}) {
    TestHost host;
    ASSERT_NO_FATAL_FAILURE(LoadAndResume(host));
    const std::string midi =
        "midiSettings " + std::to_string(c.range) + " 1 128 0 0\nmidiLink 20 0 1\n";
    const std::vector<std::uint8_t> chunk = ChunkWithMidi(midi);
    ASSERT_EQ(host.SetChunk(chunk), static_cast<VstIntPtr>(chunk.size()));
    // The patch runs (its text as the engine writes it) and the chunk ends
    // with the same MIDI lines.
    bool back = false;
    for (int i = 0; i < 2000 && !back; ++i) {
      host.Render({512});
      const std::vector<std::uint8_t> now = host.GetChunk();
      const std::string text(now.begin(), now.end());
      // (Loaded: the engine's own text in place of the given one.)
      back = text.find(Rk3::kVoicePatch) == std::string::npos &&
             text.find("CompactVCO") != std::string::npos && text.size() > midi.size() &&
             text.substr(text.size() - midi.size()) == midi;
      if (!back) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_TRUE(back) << c.range;

    constexpr std::int64_t kHalf = 48000;
    const std::int64_t start = host.RenderedFrames();
    host.QueueMidi(start, 0x90, 57, 100);
    host.QueueMidi(start + kHalf, 0xE0, 0x7F, 0x7F);
    host.Render(std::vector<std::int32_t>(2 * kHalf / 512 + 1, 512));
    const std::vector<float>& left = host.Output()[0];
    const auto at = [&](std::int64_t frame) { return static_cast<std::size_t>(frame); };
    const int before = Crossings(left, at(start + kHalf / 2), at(start + kHalf));
    const int after = Crossings(left, at(start + kHalf + kHalf / 2), at(start + 2 * kHalf));
    ASSERT_GT(before, 100) << c.range;  // 220 Hz over half a second
    EXPECT_NEAR(static_cast<double>(after) / before, c.ratio, 0.02) << c.range;

    // Controller 20 moves host parameter 1 (Macro 1) over its range.
    for (const auto& [value, expected] : {std::pair{127, 1.0f}, std::pair{0, 0.0f}}) {
      host.QueueMidi(host.RenderedFrames() + 10, 0xB0, 20, static_cast<std::uint8_t>(value));
      host.Render({512, 512});
      EXPECT_FLOAT_EQ(host.GetParameter(0), expected) << value;
    }
  }
}

// A chunk whose MIDI part is a million junk lines (2 MB): the patch still
// runs, the settings stay as they were, and the report on stderr is one
// short line (the first few problems and a count of the rest).
TEST_F(Rk3Test, AMillionJunkMidiLinesInAChunkMakeOneShortReport) {
  TestHost host;
  ASSERT_NO_FATAL_FAILURE(LoadAndResume(host));
  std::string junk;
  for (int i = 0; i < 1000000; ++i) junk += "x\n";
  const std::vector<std::uint8_t> chunk = ChunkWithMidi(junk);
  testing::internal::CaptureStderr();
  ASSERT_EQ(host.SetChunk(chunk), static_cast<VstIntPtr>(chunk.size()));
  // Loaded once the state read back holds the settings the plug-in kept in
  // place of the junk (a state still waiting reads back as it was given).
  const std::string settings = "midiSettings 2 1 128 0 0\n";
  bool back = false;
  std::string text;
  for (int i = 0; i < 2000 && !back; ++i) {
    host.Render({512});
    const std::vector<std::uint8_t> now = host.GetChunk();
    text.assign(now.begin(), now.end());
    back = text.find("CompactVCO") != std::string::npos && text.size() > settings.size() &&
           text.compare(text.size() - settings.size(), settings.size(), settings) == 0;
    if (!back) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  const std::string log = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(back) << text.substr(text.size() - std::min<std::size_t>(text.size(), 200));
  EXPECT_LT(log.size(), 4000u) << log.substr(0, 4000);
  EXPECT_NE(log.find("and 995 more; 999000 more lines were not read."), std::string::npos) << log;
}

TEST_F(Rk3Test, ParametersAndAutomationReachTheHost) {
  host_.SetSampleRate(48000.0f);
  host_.Resume();
  host_.ClearRequests();
  // The output gain is linked to host parameter 4: the engine tells the host
  // its new value as automation when it installs the patch.
  std::string patch = Rk3::kVoicePatch;
  const std::string gain = "inGain={5}";
  patch.replace(patch.find(gain), gain.size(), "inGain={2}");
  ASSERT_TRUE(Rk3::LoadPatch(host_, patch));
  const auto automated = host_.RequestsOf(audioMasterAutomate);
  ASSERT_FALSE(automated.empty());
  bool gainSeen = false;
  for (const auto& r : automated) {
    EXPECT_GE(r.index, 0);
    EXPECT_LT(r.index, 40);
    EXPECT_GE(r.opt, 0.0f);
    EXPECT_LE(r.opt, 1.0f);
    EXPECT_FLOAT_EQ(host_.GetParameter(r.index), r.opt) << r.index;
    if (r.index == 4) gainSeen = true;
  }
  EXPECT_TRUE(gainSeen);

  // Host values are kept within 0..1; indices out of range are ignored.
  host_.SetParameter(0, 0.25f);
  EXPECT_FLOAT_EQ(host_.GetParameter(0), 0.25f);
  host_.SetParameter(0, 7.0f);
  EXPECT_FLOAT_EQ(host_.GetParameter(0), 1.0f);
  host_.SetParameter(0, std::nanf(""));
  EXPECT_FLOAT_EQ(host_.GetParameter(0), 1.0f);
  host_.SetParameter(40, 0.5f);
  host_.SetParameter(-1, 0.5f);
  EXPECT_EQ(host_.GetParameter(40), 0.0f);
  EXPECT_EQ(host_.GetParameter(-1), 0.0f);
  // Display texts: at most 7 characters and a terminator.
  host_.SetParameter(0, 0.5f);
  const TestHost::Text display = host_.GetText(effGetParamDisplay, 0);
  EXPECT_FALSE(display.text.empty());
  EXPECT_LE(display.bytesWritten, 8u);
  EXPECT_EQ(host_.GetText(effGetParamDisplay, 40).text, "");
  EXPECT_EQ(host_.GetText(effGetParamLabel, 0).text, "");
}

// Delay Amount (5) and Reverb Amount (6) with no editor open, as at mix-down:
// how a held note sounds through the test voice, rendered by a fresh
// instance in calls of 512 frames at 48 kHz.
constexpr std::int32_t kDelayAmount = 5;
constexpr std::int32_t kReverbAmount = 6;
constexpr std::int32_t kCall = 512;
constexpr int kCalls = 120;  // 1.28 s: the delay's echo (0.5 s) is in

struct HeldNoteRender {
  std::string patch = Rk3::kVoicePatch;
  std::int32_t parameter = -1;  // -1: none set
  float value = 0.0f;
  int changeCall = -1;  // from this call on the parameter is at changedValue
  float changedValue = 0.0f;
};

std::vector<std::vector<float>> Render(const HeldNoteRender& r) {
  TestHost host;
  std::string error;
  EXPECT_TRUE(host.Load(QUORVANE_RK3_VST_PATH, &error)) << error;
  host.SetSampleRate(48000.0f);
  host.SetBlockSize(kCall);
  host.Resume();
  EXPECT_TRUE(Rk3::LoadPatch(host, r.patch, false));
  if (r.parameter >= 0) host.SetParameter(r.parameter, r.value);
  host.QueueMidi(1000, 0x90, 57, 110);
  for (int call = 0; call < kCalls; ++call) {
    if (call == r.changeCall) host.SetParameter(r.parameter, r.changedValue);
    host.Render({kCall});
  }
  return host.Output();
}

float LargestDifference(const std::vector<std::vector<float>>& a,
                        const std::vector<std::vector<float>>& b) {
  float largest = 0.0f;
  for (std::size_t c = 0; c < 2; ++c)
    for (std::size_t i = 0; i < a[c].size() && i < b[c].size(); ++i)
      largest = std::max(largest, std::fabs(a[c][i] - b[c][i]));
  return largest;
}

// The test voice with its output effects stored at the given amounts.
std::string VoiceWithEffects(float wet, float mix) {
  std::string patch = Rk3::kVoicePatch;
  patch.pop_back();  // the root table's end
  return patch + R"(,effects={{"Module","OutputEffectDelay",1,90000000,"Delay",{inWet={)" +
         std::to_string(wet) + R"(}},{},{},""},{"Module","OutputEffectReverb",1,90000001,)" +
         R"("Reverb",{inMix={)" + std::to_string(mix) + R"(}},{},{},""}}})";
}

TEST(Rk3EffectAmounts, DelayAndReverbAmountMoveTheEffectsWithNoEditor) {
  Rk3::UseStagedProduct();
  struct Case {
    std::int32_t parameter;
    float wet;  // what the effects sound like at 1: fully wet, as the editor's knobs set them
    float mix;
  };
  const auto atZero = Render({});
  ASSERT_GT(Rk3::Measure(atZero[0], 0).peak, 0.01f) << "the voice is silent";
  for (const Case& c : {Case{kDelayAmount, 10.0f, 0.0f}, Case{kReverbAmount, 0.0f, 10.0f}}) {
    SCOPED_TRACE(c.parameter);
    const auto atOne = Render({.parameter = c.parameter, .value = 1.0f});
    EXPECT_GT(LargestDifference(atZero, atOne), 0.05f) << "the parameter is not heard";
    // The same sound as the effect stored fully wet.
    const auto stored = Render({.patch = VoiceWithEffects(c.wet, c.mix)});
    EXPECT_EQ(LargestDifference(stored, atOne), 0.0f);
  }
}

// Automation moving an amount mid-render is heard from the engine's next
// block: what the last call computed ahead (less than a block) stays.
TEST(Rk3EffectAmounts, AutomationIsHeardFromTheNextBlock) {
  Rk3::UseStagedProduct();
  constexpr int kChangeCall = 100;
  constexpr std::size_t kChangeFrame = std::size_t{kChangeCall} * kCall;
  const std::size_t engineBlock = Quorvane::BlockSizeForSampleRate(48000.0);
  const auto steady = Render({.parameter = kDelayAmount, .value = 0.0f});
  for (const std::int32_t parameter : {kDelayAmount, kReverbAmount}) {
    SCOPED_TRACE(parameter);
    const auto moved = Render(
        {.parameter = parameter, .value = 0.0f, .changeCall = kChangeCall, .changedValue = 1.0f});
    std::size_t first = steady[0].size();
    for (std::size_t c = 0; c < 2; ++c) {
      const auto mismatch = std::mismatch(moved[c].begin(), moved[c].end(), steady[c].begin());
      first = std::min(first, static_cast<std::size_t>(mismatch.first - moved[c].begin()));
    }
    EXPECT_GE(first, kChangeFrame);
    EXPECT_LT(first, kChangeFrame + 2 * engineBlock);
  }
}

// The host moves Reverb Amount (parameter 6), then hands back a state with
// the old value: the patch runs with the state's value and the host reads
// that same value, also after another parameter moved.
TEST_F(Rk3Test, AfterAHostMovedParameterALoadedPatchAndTheHostAgree) {
  host_.SetSampleRate(44100.0f);
  host_.Resume();
  host_.Render({512, 512});
  const std::vector<std::uint8_t> original = host_.GetChunk();
  ASSERT_EQ(Rk3::ValueInPatch(original, "inEffectAmount2"), 0.0f);
  ASSERT_EQ(host_.GetParameter(6), 0.0f);

  host_.SetParameter(6, 0.9f);
  host_.Render({512, 512});
  ASSERT_FLOAT_EQ(Rk3::ValueInPatch(host_.GetChunk(), "inEffectAmount2"), 9.0f);

  const std::vector<std::uint8_t> again = Rk3::WithLeadingBlank(original);
  ASSERT_EQ(host_.SetChunk(again), static_cast<VstIntPtr>(again.size()));
  ASSERT_TRUE(Rk3::WaitForChunk(host_, original, true));
  EXPECT_EQ(host_.GetParameter(6), 0.0f);
  host_.SetParameter(0, 0.3f);
  host_.Render({512, 512});
  EXPECT_EQ(host_.GetParameter(6), 0.0f);
  EXPECT_EQ(Rk3::ValueInPatch(host_.GetChunk(), "inEffectAmount2"), 0.0f);

  // The other way round: a state whose value the host has never seen (the
  // reverb's stored amount, which its FX value takes).
  std::string patch = VoiceWithEffects(0.0f, 3.0f);
  patch.replace(patch.find("inGain={5}"), 10, "inGain={5},inEffectAmount2={3}");
  ASSERT_TRUE(Rk3::LoadPatch(host_, patch));
  host_.Render({512, 512});
  EXPECT_FLOAT_EQ(Rk3::ValueInPatch(host_.GetChunk(), "inEffectAmount2"), 3.0f);
  EXPECT_FLOAT_EQ(host_.GetParameter(6), 0.3f);
}

// Renders until the plug-in's chunk, as text, passes done; false after a
// minute.
bool RenderUntilChunk(TestHost& host, const std::function<bool(const std::string&)>& done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < end) {
    host.Render({512});
    const std::vector<std::uint8_t> now = host.GetChunk();
    if (done(std::string(now.begin(), now.end()))) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

// What the editor shows of the patch goes with the state: the name comes
// back in a new instance; a state restored into an instance that showed a
// user's file brings its own name and no file, so Save asks for a name and
// the user's file stays as it was.
TEST_F(Rk3Test, TheShownNameAndFileGoWithTheState) {
  char folder[] = "/tmp/rk3_vst2_state_names.XXXXXX";
  ASSERT_NE(::mkdtemp(folder), nullptr);
  const std::string file = std::string(folder) + "/My Bass.rk3patch";
  {
    std::FILE* out = std::fopen(file.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    std::fputs(Rk3::kVoicePatch, out);
    std::fclose(out);
  }
  host_.SetSampleRate(48000.0f);
  host_.Resume();
  const std::vector<std::uint8_t> named =
      Rk3::StateOf(Rk3::kVoicePatch, "patchName My Bass\npatchFile " + file + "\n",
                   "midiSettings 2 1 128 0 0\n");
  ASSERT_EQ(host_.SetChunk(named), static_cast<VstIntPtr>(named.size()));
  // (Loaded: the engine's own text, not the state still waiting, which reads
  // back as it was given.)
  ASSERT_TRUE(RenderUntilChunk(host_, [&](const std::string& text) {
    return text.find("inGain = {5,") != std::string::npos &&
           text.find("patchName My Bass\npatchFile " + file + "\n") != std::string::npos;
  }));
  const std::vector<std::uint8_t> saved = host_.GetChunk();
  // The state keeps the fingerprint of the file as read (written by hand:
  // other bytes than the engine's text of its patch). Nobody changed it, so
  // the reopened instance shows it saved and keeps the same state.
  EXPECT_NE(std::string(saved.begin(), saved.end())
                .find("patchFile " + file + "\npatchFileSeen " +
                      std::to_string(std::strlen(Rk3::kVoicePatch)) + " "),
            std::string::npos);

  // Reopened: another instance shows the same name and file.
  TestHost reopened;
  std::string error;
  ASSERT_TRUE(reopened.Load(QUORVANE_RK3_VST_PATH, &error)) << error;
  reopened.SetSampleRate(48000.0f);
  reopened.Resume();
  ASSERT_EQ(reopened.SetChunk(saved), static_cast<VstIntPtr>(saved.size()));
  EXPECT_TRUE(Rk3::WaitForChunk(reopened, saved, true));

  // A host's recall of another state (one written before names were kept).
  std::string other = Rk3::kVoicePatch;
  other.replace(other.find("inGain={5}"), 10, "inGain={3}");
  const std::string v2 = "QRK3STATE 2 " + std::to_string(other.size()) + " 0\n" + other;
  ASSERT_EQ(host_.SetChunk({v2.begin(), v2.end()}), static_cast<VstIntPtr>(v2.size()));
  // (Loaded: the engine's own text.)
  ASSERT_TRUE(RenderUntilChunk(host_, [](const std::string& text) {
    return text.find("inGain = {3,") != std::string::npos;
  }));
  const std::vector<std::uint8_t> recalled = host_.GetChunk();
  const std::string text(recalled.begin(), recalled.end());
  EXPECT_NE(text.find("patchName Untitled\nmidiSettings"), std::string::npos);
  EXPECT_EQ(text.find("patchFile"), std::string::npos);
  std::FILE* in = std::fopen(file.c_str(), "rb");
  ASSERT_NE(in, nullptr);
  std::string kept(65536, '\0');
  kept.resize(std::fread(kept.data(), 1, kept.size(), in));
  std::fclose(in);
  EXPECT_EQ(kept, Rk3::kVoicePatch);
  std::remove(file.c_str());
  ::rmdir(folder);
}

TEST_F(Rk3Test, ProgramNameIsCutTo24Characters) {
  char name[] = "A program name longer than twenty-four characters";
  host_.Dispatch(effSetProgramName, 0, 0, name);
  const TestHost::Text text = host_.GetText(effGetProgramName);
  EXPECT_EQ(text.text, std::string(name).substr(0, 24));
  EXPECT_EQ(text.bytesWritten, 25u);
}

TEST(Rk3Entry, NoPluginForAHostOfVersionZero) {
  Rk3::UseStagedProduct();
  TestHost host;
  host.versionAnswer = 0;
  std::string error;
  EXPECT_FALSE(host.Load(QUORVANE_RK3_VST_PATH, &error));
  EXPECT_EQ(host.effect(), nullptr);
}

}  // namespace
