// The VST2 base in-process: the record, the dispatcher's checks of host
// input, the host requests and the entry helper.
#include "plugin/vst2/plugin_base.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// What the fake host answers and what it was asked.
struct FakeHost {
  // Serves both the product and the vendor request. Its length decides how much the callback
  // writes into the caller's buffer.
  std::string productString;
  bool answerStrings = true;
  // The callback hands out the address of this record, so a test can edit it between two queries
  // and it must outlive them.
  VstTimeInfo time{};
  bool answerTime = true;
  // Requests in order of arrival, which lets tests check both their number and which came first.
  std::vector<std::int32_t> opcodes;
};
// The callback is a plain function with no user data, so the current test's host is reached
// through this pointer. While it is null, every request is answered 0.
FakeHost* gHost = nullptr;

VstIntPtr FakeCallback(AEffect*, int opcode, int, VstIntPtr, void* ptr, float) {
  if (gHost == nullptr) return 0;
  gHost->opcodes.push_back(opcode);
  switch (opcode) {
    case audioMasterVersion:
      return 2400;
    case audioMasterGetProductString:
    case audioMasterGetVendorString:
      // A refused string request leaves the caller's buffer untouched.
      if (!gHost->answerStrings) return 0;
      // A careless host: writes its whole text, however long, unterminated.
      std::memcpy(ptr, gHost->productString.data(), gHost->productString.size());
      return 1;
    case audioMasterGetTime:
      return gHost->answerTime ? reinterpret_cast<VstIntPtr>(&gHost->time) : 0;
    default:
      return 0;
  }
}

// Records what the base passes on after its own checks and misbehaves on demand. By default it has
// 2 programs and 4 parameters, which set the limits used in the range tests.
struct Probe : Vst2::PluginBase {
  explicit Probe(audioMasterCallback host = &FakeCallback) : PluginBase(host, 2, 4) {}

  void processReplacing(float**, float** outputs, std::int32_t frames) override {
    // Throws before writing a sample, so any silence found afterwards comes from the base.
    if (throwInProcess) throw std::runtime_error("process");
    for (std::int32_t i = 0; i < frames; ++i) {
      // Even frames are not finite and odd ones are, so one call shows both what is replaced and
      // what is kept.
      outputs[0][i] = i % 2 == 0 ? NAN : 0.5f;
      outputs[1][i] = i % 2 == 0 ? INFINITY : -0.5f;
    }
  }
  bool getParameterProperties(std::int32_t index, void*) override {
    lastIndex = index;
    return true;
  }
  bool getProgramNameIndexed(std::int32_t, std::int32_t index, char* text) override {
    lastIndex = index;
    Vst2::CopyText(text, "Program", Vst2::kMaxProgramNameLength);
    return true;
  }
  VstIntPtr canDo(const char* text) override {
    lastCanDo = text;
    if (std::strcmp(text, "explode") == 0) throw std::runtime_error("canDo");
    return std::strcmp(text, "receiveVstMidiEvent") == 0 ? 1 : 0;
  }
  std::int32_t getChunk(void** data, bool) override {
    // Notes whether the base cleared the pointer before this call, then supplies no data.
    chunkPointerWasNull = *data == nullptr;
    return 0;
  }
  void close() override { ++*closes; }

  bool throwInProcess = false;
  // No test sends -100 as an index, so finding it unchanged proves that the override was not
  // reached.
  std::int32_t lastIndex = -100;
  std::string lastCanDo;
  bool chunkPointerWasNull = false;
  // Points to the probe's own counter unless a test redirects it to one that outlives the probe,
  // as is needed when effClose deletes it.
  int* closes = &ownCloses;
  int ownCloses = 0;
};

class PluginBaseTest : public ::testing::Test {
 protected:
  void SetUp() override { gHost = &host_; }
  // Cleared before the fixture is destroyed, so the callback cannot reach a dead host_.
  void TearDown() override { gHost = nullptr; }

  // Goes through the record's function pointer, as a host does, so the base's checks run before
  // any override.
  VstIntPtr Dispatch(AEffect* e, std::int32_t opcode, std::int32_t index = 0, VstIntPtr value = 0,
                     void* ptr = nullptr, float opt = 0.0f) {
    return e->dispatcher(e, opcode, index, value, ptr, opt);
  }

  FakeHost host_;
};

TEST(CopyTextTest, CopiesAtMostTheBoundThenTerminates) {
  struct Case {
    const char* text;
    std::size_t bound;
    const char* expected;
  };
  // The bound does not count the terminator: "abcdefghij" with 4 gives "abcd" and uses 5 bytes,
  // and a bound of 0 still writes an empty text. A null source counts as empty.
  const Case cases[] = {
      {"Output", 64, "Output"}, {"abcdefghij", 4, "abcd"}, {"", 8, ""}, {nullptr, 8, ""},
      {"abc", 0, ""},           {"abcd", 4, "abcd"}};
  for (const Case& c : cases) {
    char buffer[16];
    std::memset(buffer, 'Z', sizeof buffer);
    Vst2::CopyText(buffer, c.text, c.bound);
    EXPECT_STREQ(buffer, c.expected);
    // The byte after the terminator must keep its fill. Padding "Output" up to its bound of 64
    // would even run past the 16-byte buffer.
    EXPECT_EQ(buffer[std::strlen(c.expected) + 1], 'Z') << "wrote past the terminator";
  }
  Vst2::CopyText(nullptr, "x", 4);  // a null buffer is left alone
}

TEST_F(PluginBaseTest, RecordCarriesTheMagicAndReachesItsPlugin) {
  Probe probe;
  AEffect* e = probe.getAeffect();
  EXPECT_EQ(e->magic, kEffectMagic);
  EXPECT_EQ(e->numPrograms, 2);
  EXPECT_EQ(e->numParams, 4);
  EXPECT_EQ(Vst2::PluginBase::FromAeffect(e), &probe);
  EXPECT_EQ(e->resvd1, 0);  // the host's word
  // A copied magic and object pointer are not enough: the record has to be the plug-in's own to
  // lead back to it.
  AEffect foreign{};
  foreign.magic = kEffectMagic;
  foreign.object = &probe;
  EXPECT_EQ(Vst2::PluginBase::FromAeffect(&foreign), nullptr);
  EXPECT_EQ(Vst2::PluginBase::FromAeffect(nullptr), nullptr);
  EXPECT_EQ(e->dispatcher(nullptr, effGetVstVersion, 0, 0, nullptr, 0.0f), 0);
  EXPECT_EQ(Dispatch(e, effGetVstVersion), 2400);
  EXPECT_EQ(Dispatch(e, 12345), 0);
  EXPECT_EQ(Dispatch(e, -1), 0);

  // The editor flag follows setEditor in both directions, so the host sees an editor only while
  // one is set.
  probe.setEditor(std::make_unique<Vst2::EditorBase>(&probe));
  EXPECT_NE(e->flags & effFlagsHasEditor, 0);
  probe.setEditor(nullptr);
  EXPECT_EQ(e->flags & effFlagsHasEditor, 0);
  EXPECT_EQ(Dispatch(e, effEditOpen), 0);  // no editor
}

TEST_F(PluginBaseTest, IndexedRequestsAreRangeChecked) {
  Probe probe;
  AEffect* e = probe.getAeffect();
  char properties[256] = {};
  EXPECT_EQ(Dispatch(e, Vst2::effGetParameterProperties, 3, 0, properties), 1);
  EXPECT_EQ(probe.lastIndex, 3);
  // Put back so that the three refused calls below can be seen not to reach the override. They are
  // one past the last index, a negative index, and a valid index without a buffer.
  probe.lastIndex = -100;
  EXPECT_EQ(Dispatch(e, Vst2::effGetParameterProperties, 4, 0, properties), 0);
  EXPECT_EQ(Dispatch(e, Vst2::effGetParameterProperties, -1, 0, properties), 0);
  EXPECT_EQ(Dispatch(e, Vst2::effGetParameterProperties, 0, 0, nullptr), 0);
  EXPECT_EQ(probe.lastIndex, -100);

  char name[64];
  std::memset(name, 'Z', sizeof name);
  EXPECT_EQ(Dispatch(e, effGetProgramNameIndexed, 2, 0, name), 0);
  // Even a refused request ends the caller's buffer as an empty text, replacing the fill.
  EXPECT_EQ(name[0], '\0');
  EXPECT_EQ(Dispatch(e, effGetProgramNameIndexed, 1, 0, name), 1);
  EXPECT_STREQ(name, "Program");

  Dispatch(e, effSetProgram, 0, 1);
  EXPECT_EQ(Dispatch(e, effGetProgram), 1);
  // Programs run from 0 to 1, so 2 and -1 are ignored and program 1 stays selected.
  Dispatch(e, effSetProgram, 0, 2);
  Dispatch(e, effSetProgram, 0, -1);
  EXPECT_EQ(Dispatch(e, effGetProgram), 1);

  // A stale value that must not be followed. The base clears it before asking the plug-in, and
  // with no data supplied the host gets null back.
  void* chunk = reinterpret_cast<void*>(0x1234);
  EXPECT_EQ(Dispatch(e, effGetChunk, 0, 0, &chunk), 0);
  EXPECT_TRUE(probe.chunkPointerWasNull);
  EXPECT_EQ(chunk, nullptr);
  char bytes[4] = {};
  // The length does not fit in 32 bits and far exceeds the four bytes passed, so it must be
  // refused.
  EXPECT_EQ(Dispatch(e, effSetChunk, 0, VstIntPtr{1} << 40, bytes), 0);
}

TEST_F(PluginBaseTest, CanDoSeesATerminatedCopyAndExceptionsAnswerZero) {
  Probe probe;
  AEffect* e = probe.getAeffect();
  // With no terminator in the 600 characters, the base has to bound its own read. The override
  // sees a copy of 255 characters.
  std::vector<char> unterminated(600, 'q');
  EXPECT_EQ(Dispatch(e, effCanDo, 0, 0, unterminated.data()), 0);
  EXPECT_EQ(probe.lastCanDo, std::string(255, 'q'));
  char explode[] = "explode";
  // The exception stops at the dispatcher and becomes an answer of 0 instead of crossing into the
  // host.
  EXPECT_EQ(Dispatch(e, effCanDo, 0, 0, explode), 0);
  // resume asks for MIDI because canDo says yes.
  Dispatch(e, effMainsChanged, 0, 1);
  EXPECT_TRUE(probe.isResumed());
  EXPECT_EQ(std::count(host_.opcodes.begin(), host_.opcodes.end(), audioMasterWantMidi), 1);
  Dispatch(e, effMainsChanged, 0, 0);
  EXPECT_FALSE(probe.isResumed());
}

TEST_F(PluginBaseTest, OutputsReachTheHostFinite) {
  Probe probe;
  AEffect* e = probe.getAeffect();
  std::vector<float> left(9, 1.0f), right(9, 1.0f);
  float* outputs[] = {left.data(), right.data()};
  e->processReplacing(e, nullptr, outputs, 9);
  for (int i = 0; i < 9; ++i) {
    // Samples that are not finite become 0, while finite ones pass unchanged.
    EXPECT_EQ(left[i], i % 2 == 0 ? 0.0f : 0.5f);
    EXPECT_EQ(right[i], i % 2 == 0 ? 0.0f : -0.5f);
  }
  // A process call that throws leaves silence.
  probe.throwInProcess = true;
  // Refilled with 1.0 so that the zeros below cannot be left over from the first call.
  std::fill(left.begin(), left.end(), 1.0f);
  e->processReplacing(e, nullptr, outputs, 9);
  for (float v : left) EXPECT_EQ(v, 0.0f);
  e->processReplacing(e, nullptr, nullptr, 9);
}

TEST_F(PluginBaseTest, HostStringsAreCutAndHostTimeIsChecked) {
  // The callback writes all 200 characters, so the getter has to take them in before it cuts the
  // result to 64.
  host_.productString = std::string(200, 'h');
  Probe probe;
  auto product = probe.getHostProductString();
  ASSERT_TRUE(product.has_value());
  EXPECT_EQ(*product, std::string(64, 'h'));
  host_.answerStrings = false;
  // An unanswered request gives an empty optional, which stays distinct from an empty text.
  EXPECT_FALSE(probe.getHostVendorString().has_value());

  host_.time.flags = kVstTransportPlaying | kVstPpqPosValid | kVstTempoValid;
  host_.time.ppqPos = 3.5;
  host_.time.tempo = 90.0;
  host_.time.sampleRate = 48000.0;
  auto time = probe.getHostTime(0x602);
  ASSERT_TRUE(time.has_value());
  EXPECT_TRUE(time->playing);
  EXPECT_TRUE(time->hasPosition);
  EXPECT_EQ(time->ppqPosition, 3.5);
  EXPECT_EQ(time->tempo, 90.0);
  EXPECT_EQ(time->sampleRate, 48000.0);

  // The flags still mark position and tempo as valid, so only the values themselves can cause the
  // rejection. The fallbacks are position 0, tempo 120 and the plug-in's own sample rate.
  host_.time.ppqPos = NAN;
  host_.time.tempo = -4.0;
  host_.time.sampleRate = INFINITY;
  time = probe.getHostTime(0x602);
  ASSERT_TRUE(time.has_value());
  EXPECT_FALSE(time->hasPosition);
  EXPECT_EQ(time->ppqPosition, 0.0);
  EXPECT_FALSE(time->hasTempo);
  EXPECT_EQ(time->tempo, 120.0);
  EXPECT_EQ(time->sampleRate, probe.getSampleRate());

  host_.answerTime = false;
  EXPECT_FALSE(probe.getHostTime(0x602).has_value());

  // With no callback, requests answer 0 and the time is absent.
  Probe deaf(nullptr);
  EXPECT_EQ(deaf.callHost(audioMasterVersion), 0);
  EXPECT_FALSE(deaf.getHostTime(0).has_value());
}

TEST_F(PluginBaseTest, MidiEventsAreReadSafely) {
  VstMidiEvent note{};
  note.type = kVstMidiType;
  note.deltaFrames = -20;
  note.midiData[0] = 0x90;
  note.midiData[1] = 60;
  note.midiData[2] = 100;
  VstMidiEvent late = note;
  late.deltaFrames = 5000;
  VstEvent other{};
  other.type = kVstSysExType;
  // Word-sized storage gives the block its alignment, with two words for the leading fields and
  // four for the event pointers.
  VstIntPtr storage[2 + 4] = {};
  auto* block = reinterpret_cast<VstEvents*>(storage);
  block->numEvents = 4;
  block->events[0] = reinterpret_cast<VstEvent*>(&note);
  block->events[1] = nullptr;
  block->events[2] = &other;
  block->events[3] = reinterpret_cast<VstEvent*>(&late);
  std::vector<Vst2::MidiMessage> seen;
  // The last valid frame is 511, so an offset of -20 becomes 0 and 5000 becomes 511. The null
  // entry and the system-exclusive event are skipped, which leaves two of the four.
  Vst2::ForEachMidiEvent(block, 511, [&](const Vst2::MidiMessage& m) { seen.push_back(m); });
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].deltaFrames, 0);
  EXPECT_EQ(seen[0].bytes[1], 60);
  EXPECT_EQ(seen[1].deltaFrames, 511);
  // A negative count and a null block both visit nothing; seen is emptied first so that one check
  // covers the two calls.
  block->numEvents = -3;
  seen.clear();
  Vst2::ForEachMidiEvent(block, 511, [&](const Vst2::MidiMessage& m) { seen.push_back(m); });
  Vst2::ForEachMidiEvent(nullptr, 511, [&](const Vst2::MidiMessage& m) { seen.push_back(m); });
  EXPECT_TRUE(seen.empty());
}

TEST_F(PluginBaseTest, StartPluginAndClose) {
  int closes = 0;
  AEffect* e = Vst2::StartPlugin(&FakeCallback, [&](audioMasterCallback h) {
    auto probe = std::make_unique<Probe>(h);
    // The count lives in the test because the probe is gone once effClose has been handled.
    probe->closes = &closes;
    return probe;
  });
  ASSERT_NE(e, nullptr);
  // The host's version is asked before any other request.
  EXPECT_EQ(host_.opcodes.front(), audioMasterVersion);
  EXPECT_EQ(Dispatch(e, effClose), 1);
  EXPECT_EQ(closes, 1);

  EXPECT_EQ(
      Vst2::StartPlugin(nullptr, [](audioMasterCallback h) { return std::make_unique<Probe>(h); }),
      nullptr);
  // A factory that throws gives a null effect, and the exception does not reach the caller. The
  // return after the throw only gives the lambda its return type.
  AEffect* failed = Vst2::StartPlugin(&FakeCallback, [](audioMasterCallback) {
    throw std::runtime_error("no engine");
    return std::unique_ptr<Probe>();
  });
  EXPECT_EQ(failed, nullptr);
}

}  // namespace
