// The test host drives the toy instrument library through the VST2 ABI only.
#include "plugin/vst2/testhost/test_host.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>

#include "plugin/vst2/tests/toy/toy_protocol.h"

namespace {

using Vst2::TestHost;

// Drives a plug-in library as a host would, through dispatcher opcodes, parameter calls and
// rendered blocks, and checks its answers, its samples and the requests it sends back. GoogleTest
// builds a new fixture for each test, so every test starts with its own host_ and a newly made
// load. The usual path is to set values, resume, queue or send MIDI, render, and then read the
// output or the request log. What the host cannot see from outside comes back through
// vendor-specific requests, which fill a record owned by the test.
class ToyHostTest : public ::testing::Test {
 protected:
  // A fatal failure here makes GoogleTest skip the test body, so no test runs on a host whose load
  // failed.
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(host_.Load(QUORVANE_VST2_TOY_PATH, &error)) << error;
  }

  // The record starts zeroed, so a refused request yields zeros beside the failed check. EXPECT is
  // needed because ASSERT cannot be used in a function that returns a value.
  Toy::Report Report() {
    Toy::Report report{};
    EXPECT_EQ(host_.Dispatch(effVendorSpecific, Toy::kReportRequest, 0, &report), 1);
    return report;
  }

  // The value slot carries the number of the process call, counted from 0: after two renders, 0
  // gives the first block and 1 the second.
  Toy::Transport TransportOfCall(int call) {
    Toy::Transport t{};
    EXPECT_EQ(host_.Dispatch(effVendorSpecific, Toy::kTransportRequest, call, &t), 1);
    return t;
  }

  TestHost host_;
};

TEST_F(ToyHostTest, IdentityThroughTheAbi) {
  AEffect* e = host_.effect();
  EXPECT_EQ(e->uniqueID, Toy::kUniqueId);
  EXPECT_EQ(e->numInputs, 0);
  EXPECT_EQ(e->numOutputs, 2);
  EXPECT_EQ(e->numParams, Toy::kNumParams);
  EXPECT_EQ(e->numPrograms, 1);
  const auto flags = static_cast<std::int32_t>(e->flags);  // the ABI's flags word is 32 bits
  EXPECT_NE(flags & effFlagsIsSynth, 0);
  EXPECT_NE(flags & effFlagsCanReplacing, 0);
  EXPECT_NE(flags & effFlagsProgramChunks, 0);
  EXPECT_NE(flags & effFlagsHasEditor, 0);
  EXPECT_EQ(host_.Dispatch(effGetVstVersion), 2400);
  EXPECT_EQ(host_.Dispatch(effGetVendorVersion), Toy::kVendorVersion);
  EXPECT_EQ(host_.Dispatch(effGetPlugCategory), kPlugCategSynth);
  EXPECT_EQ(host_.Dispatch(Vst2::effGetNumMidiInputChannels), 1);
  EXPECT_EQ(host_.Dispatch(effIdentify), Vst2::kEffectIdentity);

  // Names are cut to 32 (effect) and 64 (vendor, product) characters.
  const std::string name = Toy::kName;
  // Both cuts below mean something only if the full name is longer than the larger limit of 64.
  ASSERT_GT(name.size(), 64u);
  auto effectName = host_.GetText(effGetEffectName);
  EXPECT_EQ(effectName.answer, 1);
  EXPECT_EQ(effectName.text, name.substr(0, 32));
  // The count includes the terminator: 32 characters plus one.
  EXPECT_EQ(effectName.bytesWritten, 33u);
  auto product = host_.GetText(effGetProductString);
  EXPECT_EQ(product.text, name.substr(0, 64));
  EXPECT_EQ(product.bytesWritten, 65u);
  EXPECT_EQ(host_.GetText(effGetVendorString).text, Toy::kVendor);
}

TEST_F(ToyHostTest, OutputPinsAreOneActiveStereoPair) {
  for (int i = 0; i < 2; ++i) {
    TestHost::Pin pin = host_.GetPin(true, i);
    EXPECT_EQ(pin.answer, 1);
    EXPECT_EQ(pin.label, "Output");
    EXPECT_EQ(pin.flags, Vst2::kVstPinIsActive | Vst2::kVstPinIsStereo);
  }
  // Index 2 is just past the stereo pair and -1 just before it. Input pin 0 is refused too, since
  // the effect reports no inputs.
  EXPECT_EQ(host_.GetPin(true, 2).answer, 0);
  EXPECT_EQ(host_.GetPin(true, -1).answer, 0);
  EXPECT_EQ(host_.GetPin(false, 0).answer, 0);
  // A valid pin index with no record to fill must answer 0.
  EXPECT_EQ(host_.Dispatch(effGetOutputProperties, 0, 0, nullptr), 0);
}

TEST_F(ToyHostTest, ParameterNamesDisplaysAndRanges) {
  EXPECT_EQ(host_.GetText(effGetParamName, 0).text, "Gain");
  const std::string longName = Toy::kParamNames[Toy::kSpare];
  auto spare = host_.GetText(effGetParamName, Toy::kSpare);
  EXPECT_EQ(spare.text, longName.substr(0, 64));
  EXPECT_EQ(spare.bytesWritten, 65u);
  // Outside the range: an empty text, nothing else written.
  for (int index : {Toy::kNumParams, -1, 1 << 30}) {
    // The single byte written is the terminator, so the host's buffer holds a valid empty text
    // even for a refused index.
    auto text = host_.GetText(effGetParamName, index);
    EXPECT_EQ(text.text, "");
    EXPECT_EQ(text.bytesWritten, 1u);
    EXPECT_EQ(host_.GetText(effGetParamDisplay, index).text, "");
  }
  // Display texts fit an 8-byte buffer.
  host_.SetParameter(Toy::kGain, 0.25f);
  auto display = host_.GetText(effGetParamDisplay, Toy::kGain);
  // Seven characters and the terminator fill the 8 bytes exactly.
  EXPECT_EQ(display.text, "0.25000");
  EXPECT_LE(display.bytesWritten, 8u);
  EXPECT_EQ(host_.Dispatch(effCanBeAutomated, 0), 1);
  EXPECT_EQ(host_.Dispatch(effCanBeAutomated, Toy::kNumParams), 0);
}

// Non-finite values are dropped and the old value stays; finite ones are clamped to 0..1, so -3
// becomes 0 and 7.5 becomes 1.
TEST_F(ToyHostTest, ParameterValuesFromTheHostAreChecked) {
  host_.SetParameter(Toy::kGain, 0.75f);
  EXPECT_FLOAT_EQ(host_.GetParameter(Toy::kGain), 0.75f);
  struct Case {
    float value;
    float expected;
  };
  const Case cases[] = {{NAN, 0.75f},  {INFINITY, 0.75f}, {-INFINITY, 0.75f},
                        {-3.0f, 0.0f}, {7.5f, 1.0f},      {0.5f, 0.5f}};
  for (const Case& c : cases) {
    // Starting each case from 0.75 keeps the cases independent and tells a dropped value from one
    // clamped to 0 or 1.
    host_.SetParameter(Toy::kGain, 0.75f);
    host_.SetParameter(Toy::kGain, c.value);
    EXPECT_FLOAT_EQ(host_.GetParameter(Toy::kGain), c.expected) << c.value;
  }
  host_.SetParameter(-1, 0.5f);
  host_.SetParameter(Toy::kNumParams, 0.5f);
  // Writes outside the range go nowhere, and reads there answer 0 rather than the 0.5 just sent.
  EXPECT_EQ(host_.GetParameter(-1), 0.0f);
  EXPECT_EQ(host_.GetParameter(Toy::kNumParams), 0.0f);
}

TEST_F(ToyHostTest, ResumeAsksForMidiAndSampleRatesAreChecked) {
  host_.SetSampleRate(48000.0f);
  host_.SetBlockSize(256);
  // The valid rate and block size were set first, so the report shows whether a bad value replaced
  // them. 1.0e9 is finite and positive, yet must be refused as well.
  host_.Dispatch(effSetSampleRate, 0, 0, nullptr, NAN);
  host_.Dispatch(effSetSampleRate, 0, 0, nullptr, -44100.0f);
  host_.Dispatch(effSetSampleRate, 0, 0, nullptr, 1.0e9f);
  // The block size travels in the value slot; zero and negative sizes must leave 256 in place.
  host_.Dispatch(effSetBlockSize, 0, 0);
  host_.Dispatch(effSetBlockSize, 0, -5);
  host_.Resume();
  Toy::Report report = Report();
  EXPECT_EQ(report.sampleRate, 48000.0f);
  EXPECT_EQ(report.blockSize, 256);
  EXPECT_EQ(report.resumes, 1);
  auto want = host_.RequestsOf(audioMasterWantMidi);
  // One resume makes exactly one request. The fatal check also guards the access to want[0].
  ASSERT_EQ(want.size(), 1u);
  EXPECT_EQ(want[0].value, 1);
  host_.Suspend();
  EXPECT_EQ(Report().suspends, 1);
}

// Records whose type field holds no VST2 event type (a buggy host, stale
// memory) are ignored; the type is read as a plain integer, never as the
// header's enumeration.
TEST_F(ToyHostTest, EventsOfUnknownTypesAreIgnored) {
  host_.SetSampleRate(48000.0f);
  host_.Resume();
  // Each record is a complete note-on apart from its type, so any sound would mean the type had
  // been ignored. The system-exclusive type is a real one, but its record must not be read as
  // MIDI.
  for (std::int32_t type : {8, 9, -1, static_cast<int>(kVstSysExType)}) {
    // The answer is 1 even when the only record in the block is skipped.
    EXPECT_EQ(host_.SendMidi({{0, 0x90, 69, 100, type}}), 1) << type;
    host_.Render({256});
  }
  for (float sample : host_.Output()[0]) ASSERT_EQ(sample, 0.0f);
  // Only the middle record, which leaves its type at the default, counts. The last would be a
  // note-off at the same frame, but its type of -1 discards it, so the note keeps sounding.
  host_.SendMidi({{0, 0x90, 69, 100, 9}, {0, 0x90, 69, 100}, {0, 0x80, 69, 0, -1}});
  host_.Render({256});
  float peak = 0.0f;
  // The four renders above filled frames 0 to 1023, so the valid note belongs to frames 1024 to
  // 1279.
  for (std::size_t i = 1024; i < 1280; ++i) peak = std::max(peak, std::fabs(host_.Output()[0][i]));
  EXPECT_GT(peak, 0.1f);
}

TEST_F(ToyHostTest, MidiIsRetimedToTheBufferAndTransportAdvances) {
  host_.SetSampleRate(48000.0f);
  host_.Resume();
  // Frame 700 is on the host's running timeline. The second block covers 512 to 1023, so the event
  // has to reach the plug-in at offset 188 within it.
  host_.QueueMidi(700, 0x90, 69, 100);
  host_.Render({512, 512, 276});
  ASSERT_EQ(host_.RenderedFrames(), 1300);
  const auto& out = host_.Output();
  ASSERT_EQ(out.size(), 2u);
  ASSERT_EQ(out[0].size(), 1300u);
  // Any sound before frame 700 would mean that the offset was lost or taken from the wrong block.
  for (int i = 0; i < 700; ++i) ASSERT_EQ(out[0][i], 0.0f) << i;
  bool sound = false;
  for (std::size_t c = 0; c < 2; ++c) {
    for (int i = 700; i < 1300; ++i) {
      ASSERT_TRUE(std::isfinite(out[c][i]));
      sound = sound || std::fabs(out[c][i]) > 0.01f;
    }
  }
  EXPECT_TRUE(sound);
  // The note must start inside its block: a start put off to the next one, at frame 1024, would
  // leave this sample at zero.
  EXPECT_NE(out[0][701], 0.0f);

  // Each call asked for the time with tempo, position and playing state, and
  // saw the position move by 512 samples at 120 quarter notes per minute.
  auto asks = host_.RequestsOf(audioMasterGetTime);
  ASSERT_EQ(asks.size(), 3u);
  for (const auto& ask : asks) EXPECT_EQ(ask.value, 0x602);
  const int frames[] = {512, 512, 276};
  for (int call = 0; call < 3; ++call) {
    Toy::Transport t = TransportOfCall(call);
    EXPECT_EQ(t.frames, frames[call]);
    EXPECT_EQ(t.answered, 1);
    EXPECT_EQ(t.playing, 1);
    EXPECT_DOUBLE_EQ(t.tempo, 120.0);
    EXPECT_DOUBLE_EQ(t.sampleRate, 48000.0);
    // 120 quarter notes per minute are 2 per second, so the three calls start at 0, about 0.02133
    // and about 0.04267 quarter notes.
    EXPECT_DOUBLE_EQ(t.ppqPosition, call * 512.0 / 48000.0 * 2.0);
    EXPECT_EQ(t.processLevel, 2);
  }
}

TEST_F(ToyHostTest, HostWithoutTimeOrWithOfflineLevel) {
  host_.Resume();
  host_.answerTime = false;
  host_.processLevel = 4;
  host_.Render({64});
  Toy::Transport t = TransportOfCall(0);
  // The process call still runs and is recorded when the host gives no time; only the answered
  // field tells the difference.
  EXPECT_EQ(t.answered, 0);
  EXPECT_EQ(t.processLevel, 4);
  // A host that marks nothing valid gives neither position nor tempo.
  host_.answerTime = true;
  host_.timeFlags = 0;
  host_.playing = false;
  host_.tempo = NAN;
  host_.Render({64});
  t = TransportOfCall(1);
  // The host did answer, so this is 1 although nothing in the answer was usable. Position then
  // falls back to 0 and tempo to 120, not to the NaN held by the host.
  EXPECT_EQ(t.answered, 1);
  EXPECT_EQ(t.playing, 0);
  EXPECT_EQ(t.ppqPosition, 0.0);
  EXPECT_EQ(t.tempo, 120.0);
}

TEST_F(ToyHostTest, ChunkRoundTripRestoresTheSound) {
  host_.SetParameter(Toy::kGain, 0.9f);
  host_.SetParameter(Toy::kTune, 0.625f);
  std::vector<std::uint8_t> chunk = host_.GetChunk();
  ASSERT_EQ(chunk.size(), sizeof(Toy::Chunk));
  EXPECT_EQ(host_.GetChunk(true), chunk);  // bank and program requests alike
  host_.Resume();
  host_.QueueMidi(10, 0x90, 60, 100);
  host_.Render({256, 256});
  const std::vector<float> first = host_.Output()[0];

  TestHost other;
  ASSERT_TRUE(other.Load(QUORVANE_VST2_TOY_PATH));
  // An accepted chunk is answered with its size; the refused ones in the next test get 0.
  EXPECT_EQ(other.SetChunk(chunk), static_cast<VstIntPtr>(chunk.size()));
  EXPECT_FLOAT_EQ(other.GetParameter(Toy::kGain), 0.9f);
  other.Resume();
  other.QueueMidi(10, 0x90, 60, 100);
  // Both runs total 512 frames but split them differently, 256 + 256 against 128 + 384. The exact
  // comparison below therefore also requires sound that does not depend on block boundaries.
  other.Render({128, 384});
  EXPECT_EQ(other.Output()[0], first);
}

TEST_F(ToyHostTest, BadChunksLeaveTheStateAsItWas) {
  host_.SetParameter(Toy::kGain, 0.3f);
  std::vector<std::uint8_t> good = host_.GetChunk();
  std::vector<std::uint8_t> wrongMagic = good;
  // Flipping every bit changes the byte whatever it held.
  wrongMagic[0] ^= 0xFF;
  std::vector<std::uint8_t> truncated(good.begin(), good.end() - 1);
  EXPECT_EQ(host_.SetChunk(wrongMagic), 0);
  EXPECT_EQ(host_.SetChunk(truncated), 0);
  EXPECT_EQ(host_.SetChunk({}), 0);
  // Here a positive length comes without data, then a negative length with valid data, then a
  // chunk request with nowhere to put the pointer.
  EXPECT_EQ(host_.Dispatch(effSetChunk, 0, 8, nullptr), 0);
  EXPECT_EQ(host_.Dispatch(effSetChunk, 0, -8, good.data()), 0);
  EXPECT_EQ(host_.Dispatch(effGetChunk, 0, 0, nullptr), 0);
  // One check at the end covers all the refused calls, since any of them could have disturbed the
  // gain.
  EXPECT_FLOAT_EQ(host_.GetParameter(Toy::kGain), 0.3f);
}

TEST_F(ToyHostTest, ControlChangeReachesTheHostAsAutomation) {
  host_.Resume();
  // The top controller value, 127, maps to a parameter value of 1.0. The change must show both in
  // the request to the host and in the parameter itself.
  host_.QueueMidi(5, 0xB0, Toy::kGainController, 127);
  host_.Render({32});
  auto automate = host_.RequestsOf(audioMasterAutomate);
  ASSERT_EQ(automate.size(), 1u);
  EXPECT_EQ(automate[0].index, Toy::kGain);
  EXPECT_FLOAT_EQ(automate[0].opt, 1.0f);
  EXPECT_FLOAT_EQ(host_.GetParameter(Toy::kGain), 1.0f);
}

TEST_F(ToyHostTest, CanDoTableAndVendorSpecific) {
  for (const char* yes : Toy::kCanDo) EXPECT_EQ(host_.CanDo(yes), 1) << yes;
  // Unknown questions answer 0, whether in lower case, empty or 1000 characters long.
  EXPECT_EQ(host_.CanDo("receivevstevents"), 0);
  EXPECT_EQ(host_.CanDo(""), 0);
  EXPECT_EQ(host_.CanDo(std::string(1000, 'x')), 0);
  EXPECT_EQ(host_.Dispatch(effCanDo, 0, 0, nullptr), 0);
  // An unknown request number and a known one without a record are both refused.
  EXPECT_EQ(host_.Dispatch(effVendorSpecific, 0x12345, 0, nullptr), 0);
  EXPECT_EQ(host_.Dispatch(effVendorSpecific, Toy::kReportRequest, 0, nullptr), 0);
  EXPECT_EQ(Report().processCalls, 0);
}

TEST_F(ToyHostTest, EditorRectangleOpenAndKeys) {
  ERect* rect = nullptr;
  // The plug-in stores a pointer to its own rectangle in rect, so the test does not free it.
  EXPECT_EQ(host_.Dispatch(effEditGetRect, 0, 0, &rect), 1);
  ASSERT_NE(rect, nullptr);
  EXPECT_EQ(rect->right - rect->left, 320);
  EXPECT_EQ(rect->bottom - rect->top, 240);
  EXPECT_EQ(host_.Dispatch(effEditGetRect, 0, 0, nullptr), 0);
  EXPECT_EQ(host_.Dispatch(effEditOpen), 1);
  EXPECT_EQ(Report().editorOpens, 1);
  // The index carries the character, the value the virtual key and the float the modifier.
  EXPECT_EQ(host_.Dispatch(Vst2::effEditKeyDown, 'a', 13, nullptr, 8.0f), 1);
  Toy::Report report = Report();
  EXPECT_EQ(report.lastKey, 'a');
  EXPECT_EQ(report.lastVirtualKey, 13);
  EXPECT_EQ(report.lastModifier, 8);
  // Values outside a byte, or not a number, count as none.
  EXPECT_EQ(host_.Dispatch(Vst2::effEditKeyDown, 0, 300, nullptr, NAN), 0);
  report = Report();
  // The earlier 13 and 8 must be overwritten by 0. Cutting 300 to a byte would have given 44
  // instead.
  EXPECT_EQ(report.lastVirtualKey, 0);
  EXPECT_EQ(report.lastModifier, 0);
  host_.Dispatch(effEditClose);
}

TEST_F(ToyHostTest, EntryUnderTheNameMainAndVersionZero) {
  TestHost refused;
  // A host that answers version 0 is turned down: the load fails and no effect is left behind.
  refused.versionAnswer = 0;
  std::string error;
  EXPECT_FALSE(refused.Load(QUORVANE_VST2_TOY_PATH, &error));
  EXPECT_EQ(refused.effect(), nullptr);

  void* library = dlopen(QUORVANE_VST2_TOY_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr);
  EXPECT_NE(dlsym(library, "main"), nullptr);
  EXPECT_EQ(dlsym(library, "main"), dlsym(library, "main"));
  EXPECT_EQ(dlsym(library, "ToyMain"), nullptr);  // nothing else is exported
  // Without a host callback the entry point must return null instead of an effect.
  EXPECT_EQ(reinterpret_cast<AEffect* (*)(audioMasterCallback)>(dlsym(library, "main"))(nullptr),
            nullptr);
}

TEST_F(ToyHostTest, TortureRandomBlocksEventsAndCallOrders) {
  // The fixed seed repeats the same sequence on a given standard library, so a failure can be
  // reproduced.
  std::mt19937 random(12345);
  std::uniform_int_distribution<int> blockSize(1, 8192);
  // Actions 0 to 5 have their own cases; 6 to 9 fall to the default, so about four rounds in ten
  // render.
  std::uniform_int_distribution<int> action(0, 9);
  std::uniform_int_distribution<int> byte(0, 255);
  const float oddValues[] = {NAN, INFINITY, -INFINITY, -1.0f, 2.0f, 0.5f, 1e30f};
  const float rates[] = {44100.0f, 48000.0f, 96000.0f, 22050.0f, 0.0f, NAN};
  // Process before resume.
  host_.Render({1000});
  for (int round = 0; round < 300; ++round) {
    switch (action(random)) {
      case 0:
        host_.Suspend();
        // The last two rates are invalid, so some resumes follow a refused change.
        host_.SetSampleRate(rates[round % 6]);
        host_.Resume();
        break;
      case 1: {
        auto chunk = host_.GetChunk();
        // A chunk just taken from the plug-in must be accepted in whatever state the earlier
        // rounds left it.
        ASSERT_EQ(host_.SetChunk(chunk), static_cast<VstIntPtr>(chunk.size()));
        break;
      }
      case 2:
        // The index runs from -1 to 3, so writes below the range are mixed in.
        host_.SetParameter(byte(random) % 5 - 1, oddValues[round % 7]);
        break;
      case 3:
        // The offsets lie before and far beyond any block, and 200 exceeds the 7 bits of a MIDI
        // data byte.
        host_.SendMidi({{-50, 0x90, 60, 90}, {1 << 30, 0x80, 60, 0}, {3, 0xB0, 7, 200}});
        break;
      case 4: {
        std::vector<std::uint8_t> junk(static_cast<std::size_t>(byte(random)));
        for (auto& b : junk) b = static_cast<std::uint8_t>(byte(random));
        // The answer is not checked; the junk only has to leave later rounds and the final finite
        // check unharmed.
        host_.SetChunk(junk);
        break;
      }
      case 5:
        // With no resume after it, later renders run suspended until action 0 comes up.
        host_.Suspend();
        break;
      default:
        // The event may lie up to 255 frames ahead, past the end of a short block. The mask keeps
        // the note within 0 to 127.
        host_.QueueMidi(host_.RenderedFrames() + byte(random), 0x90, byte(random) & 0x7F, 100);
        host_.Render({blockSize(random)});
        break;
    }
  }
  for (const auto& channel : host_.Output()) {
    for (float sample : channel) ASSERT_TRUE(std::isfinite(sample));
  }
  // Zero and negative frame counts do nothing.
  AEffect* e = host_.effect();
  e->processReplacing(e, nullptr, nullptr, 0);
  e->processReplacing(e, nullptr, nullptr, -7);
  // A positive count without output buffers must return without writing.
  e->processReplacing(e, nullptr, nullptr, 16);
}

}  // namespace
