// The VST3 plug-in's state, editor view and host callback with a fake engine
// library: every state form and broken streams, the engine's automation
// through the component handler, the resize handshake, and the view's
// editor, keys and idle timer on the host's run loop.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "wrappers/vst3/plugin_view.h"
#include "wrappers/vst3/state_stream.h"
#include "wrappers/vst3/tests/support/plugin_fixture.h"

namespace vst3test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Grows the buffer when the field would end past it, filling any gap with zeros, then stores the
// high byte first: 157, the size field of a bank around five bytes, becomes 00 00 00 9D.
void PutBigEndian(Bytes& bytes, std::size_t offset, std::uint32_t value) {
  if (bytes.size() < offset + 4) bytes.resize(offset + 4);
  bytes[offset] = static_cast<std::uint8_t>(value >> 24);
  bytes[offset + 1] = static_cast<std::uint8_t>(value >> 16);
  bytes[offset + 2] = static_cast<std::uint8_t>(value >> 8);
  bytes[offset + 3] = static_cast<std::uint8_t>(value);
}

// Copies the characters without their terminating zero and grows the buffer only if they would not
// fit, so the later fields of a header built at full size stay as they were.
void PutText(Bytes& bytes, std::size_t offset, const char* text) {
  const std::size_t length = std::strlen(text);
  if (bytes.size() < offset + length) bytes.resize(offset + length);
  std::memcpy(bytes.data() + offset, text, length);
}

// A VST2 bank around chunk.
Bytes Bank(const std::string& chunk, const char* fxMagic = "FBCh", std::uint32_t fxVersion = 1,
           std::int64_t declaredSize = -1) {
  // The chunk starts at offset 160, right after its size at 156. Header bytes that no call below
  // sets stay zero.
  Bytes bytes(160, 0);
  PutText(bytes, 0, "CcnK");
  // The size counts what follows the first eight bytes: 160 - 8 = 152 bytes of header plus the
  // chunk.
  PutBigEndian(bytes, 4, static_cast<std::uint32_t>(152 + chunk.size()));
  PutText(bytes, 8, fxMagic);
  PutBigEndian(bytes, 12, 1);
  PutText(bytes, 16, "UJIK");
  PutBigEndian(bytes, 20, fxVersion);
  PutBigEndian(bytes, 24, 1);
  // A negative declaredSize writes the chunk's real length; any other value is written as given,
  // so a bank can claim more or less than it holds.
  PutBigEndian(bytes, 156,
               static_cast<std::uint32_t>(declaredSize < 0 ? chunk.size() : declaredSize));
  bytes.insert(bytes.end(), chunk.begin(), chunk.end());
  return bytes;
}

// A 'VstW' header of headerSize bytes (at least the version) around bank.
Bytes Wrapped(const Bytes& bank, std::uint32_t headerSize = 12, std::uint32_t version = 1) {
  Bytes bytes;
  PutText(bytes, 0, "VstW");
  PutBigEndian(bytes, 4, headerSize);
  PutBigEndian(bytes, 8, version);
  // headerSize counts from offset 8, so the bank begins at 8 + headerSize: at 20 for the default
  // 12, at 48 for 40. A value below 4 would cut into the version just written.
  bytes.resize(8 + headerSize, 0);
  bytes.insert(bytes.end(), bank.begin(), bank.end());
  return bytes;
}

Bytes Raw(const std::string& text) {
  return Bytes(text.begin(), text.end());
}

class StateTest : public PluginTest {
 protected:
  // Hands the bytes to the plug-in as a fresh stream. The call goes through IComponent because the
  // SDK's IEditController declares a setState of the same signature.
  tresult SetState(Bytes bytes) {
    vst3testhost::MemoryStream stream(std::move(bytes));
    return static_cast<IComponent*>(plugin_)->setState(&stream);
  }
  // Reads back at most the first 64 bytes the engine was given. A longer chunk would be compared
  // by its beginning only, so the chunks in these tests stay shorter.
  std::string EngineChunk() {
    const FakeEngine::Report report = Report(plugin_);
    return std::string(reinterpret_cast<const char*>(report.chunk),
                       static_cast<std::size_t>(std::min(report.chunkSize, 64)));
  }
  // What setState printed on the standard output.
  std::string Printed(const Bytes& bytes, tresult& result) {
    // The capture spans the setState call alone. It has to be ended before the next one starts,
    // which is why the result travels through the reference and the text is returned.
    testing::internal::CaptureStdout();
    result = SetState(bytes);
    return testing::internal::GetCapturedStdout();
  }
};

// Saving adds no wrapper or bank header, so what is written is itself a raw chunk that setState
// accepts. A null stream is refused.
TEST_F(StateTest, GetStateWritesTheEnginesChunkAndNothingElse) {
  vst3testhost::MemoryStream stream;
  ASSERT_EQ(static_cast<IComponent*>(plugin_)->getState(&stream), kResultTrue);
  EXPECT_EQ(std::string(stream.bytes().begin(), stream.bytes().end()), "FAKE-STATE-0");
  EXPECT_EQ(static_cast<IComponent*>(plugin_)->getState(nullptr), kResultFalse);
}

TEST_F(StateTest, EveryFormReachesTheEngineWithTheSameChunk) {
  const std::string chunk = "patch: a chunk of the engine";
  const Bytes forms[] = {Raw(chunk), Bank(chunk), Bank(chunk, "FBCh", 2), Wrapped(Bank(chunk)),
                         Wrapped(Bank(chunk), 40)};
  int n = 0;
  for (const Bytes& form : forms) {
    // Puts another chunk in the engine before each form. Without it, a form that was accepted but
    // never passed on would still find the previous form's identical chunk and pass.
    ASSERT_EQ(SetState(Raw("reset")), kResultTrue);
    ASSERT_EQ(SetState(form), kResultTrue) << "form " << n;
    EXPECT_EQ(EngineChunk(), chunk) << "form " << n;
    // The full length is checked on its own, as EngineChunk cuts its text at 64 bytes.
    EXPECT_EQ(Report(plugin_).chunkSize, static_cast<std::int32_t>(chunk.size()));
    ++n;
  }
  // A stream shorter than any header is a raw chunk.
  ASSERT_EQ(SetState(Raw("ab")), kResultTrue);
  EXPECT_EQ(EngineChunk(), "ab");
}

TEST_F(StateTest, RefusedFormsSayWhyAndLeaveTheEngineAlone) {
  // Known state that each refused form must leave in place; it is loaded once, so a case that
  // overwrote it would also fail the cases after it.
  ASSERT_EQ(SetState(Raw("kept")), kResultTrue);
  const std::string chunk = "chunk";
  Bytes shortWrapper;
  PutText(shortWrapper, 0, "VstW");
  // These eight bytes declare a header of four more, but the stream ends right here, before the
  // version.
  PutBigEndian(shortWrapper, 4, 4);
  Bytes hugeHeader = Wrapped(Bank(chunk));
  PutBigEndian(hugeHeader, 4, 0x7FFFFFFF);
  const Bytes bank = Bank(chunk);
  struct Case {
    const char* name;
    Bytes bytes;
    const char* message;
  };
  // Each case breaks one thing in an otherwise plausible stream. The size near 2^32 guards against
  // wrapping sums: 160 + 0xFFFFFFF0 is 0x90, or 144, in 32 bits, which would seem to fit the 165
  // bytes of the stream. The truncated banks keep 100 and 40 of their 160 header bytes.
  const Case cases[] = {
      {"fxVersion 3", Bank(chunk, "FBCh", 3), "Wrong fxVersion.\n"},
      {"fxMagic", Bank(chunk, "Junk"), "Wrong fxMagic.\n"},
      {"bank of programs", Bank(chunk, "FxBk"), quorvane::vst3::kProgramBankRefused},
      {"VST3 preset", Raw("VST3 and a preset of a VST3 host"),
       "Loading vst2 preset in vst3 not supported.\n"},
      {"bank shorter than its header", Bytes(bank.begin(), bank.begin() + 100),
       quorvane::vst3::kTruncatedBank},
      {"chunk larger than the stream", Bank(chunk, "FBCh", 1, 1000),
       quorvane::vst3::kWrongChunkSize},
      {"chunk size near 2^32", Bank(chunk, "FBCh", 1, 0xFFFFFFF0), quorvane::vst3::kWrongChunkSize},
      {"empty chunk", Bank("", "FBCh", 1, 0), quorvane::vst3::kWrongChunkSize},
      {"VstW header beyond the stream", hugeHeader, quorvane::vst3::kTruncatedWrapper},
      {"VstW shorter than its header", shortWrapper, quorvane::vst3::kTruncatedWrapper},
      {"VstW version 2", Wrapped(Bank(chunk), 12, 2), ""},
      {"VstW around a truncated bank", Wrapped(Bytes(bank.begin(), bank.begin() + 40)),
       quorvane::vst3::kTruncatedBank},
  };
  for (const Case& c : cases) {
    tresult result = kResultOk;
    const std::string printed = Printed(c.bytes, result);
    EXPECT_EQ(result, kResultFalse) << c.name;
    // The whole output is compared, so the empty message of VstW version 2 means that this refusal
    // must print nothing at all.
    EXPECT_EQ(printed, c.message) << c.name;
    EXPECT_EQ(EngineChunk(), "kept") << c.name;
  }
}

TEST_F(StateTest, BrokenStreamsAreRefused) {
  ASSERT_EQ(SetState(Raw("kept")), kResultTrue);
  EXPECT_EQ(SetState(Bytes{}), kResultFalse);
  EXPECT_EQ(static_cast<IComponent*>(plugin_)->setState(nullptr), kResultFalse);
  vst3testhost::MemoryStream seekless(Raw("new state"));
  // The stream holds a good raw chunk, so the failing seek is the only reason to refuse it.
  seekless.failSeek = true;
  EXPECT_EQ(static_cast<IComponent*>(plugin_)->setState(&seekless), kResultFalse);
  // A stream that ends before its length: refused, after short reads too.
  for (const int32 perRead : {0, 3}) {
    vst3testhost::MemoryStream endsEarly(Raw("new state"));
    endsEarly.shortRead = perRead;
    // The text is nine bytes long and the stream ends after five. Passing on those five would
    // replace the engine's state with half a chunk, which the last expectation rules out.
    endsEarly.endAfter = 5;
    EXPECT_EQ(static_cast<IComponent*>(plugin_)->setState(&endsEarly), kResultFalse) << perRead;
  }
  EXPECT_EQ(EngineChunk(), "kept");
}

// A stream may answer a read with fewer bytes than asked (chunked host
// streams do): the state is read on until whole.
TEST_F(StateTest, ShortReadsStillRestoreTheWholeState) {
  // The stream is 20 + 160 + 24 = 204 bytes, so it takes at least 204, 68 or 26 reads. With 8
  // bytes a read the last one brings only 4, and a read that is merely short must not be taken for
  // the end.
  for (const int32 perRead : {1, 3, 8}) {
    ASSERT_EQ(SetState(Raw("kept")), kResultTrue);
    vst3testhost::MemoryStream chunked(Wrapped(Bank("the state read in pieces")));
    chunked.shortRead = perRead;
    EXPECT_EQ(static_cast<IComponent*>(plugin_)->setState(&chunked), kResultTrue) << perRead;
    EXPECT_EQ(EngineChunk(), "the state read in pieces") << perRead;
  }
}

TEST_F(StateTest, GetStateThenSetStateRestores) {
  ASSERT_EQ(SetState(Raw("the engine's own state")), kResultTrue);
  vst3testhost::MemoryStream saved;
  ASSERT_EQ(static_cast<IComponent*>(plugin_)->getState(&saved), kResultTrue);
  // Moves the engine away from the saved state, so the comparison below holds only if loading the
  // saved bytes really brought it back.
  ASSERT_EQ(SetState(Raw("something else")), kResultTrue);
  ASSERT_EQ(SetState(saved.bytes()), kResultTrue);
  vst3testhost::MemoryStream again;
  ASSERT_EQ(static_cast<IComponent*>(plugin_)->getState(&again), kResultTrue);
  EXPECT_EQ(again.bytes(), saved.bytes());
  EXPECT_EQ(EngineChunk(), "the engine's own state");
}

TEST(StateStreamTest, SizesAreCheckedBeforeReading) {
  using quorvane::vst3::FindStateChunk;
  // Every prefix of a wrapped bank is either refused or the raw chunk of
  // fewer than four bytes; none reads past its end (ASan watches).
  const Bytes full = Wrapped(Bank("0123456789"));
  // From four bytes on the magic is complete and the stream counts as a wrapper, so every cut must
  // be refused. The longest prefix, 189 of 190 bytes, has a whole header but only nine of the ten
  // declared chunk bytes.
  for (std::size_t n = 1; n < full.size(); ++n) {
    std::vector<std::uint8_t> prefix(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(n));
    const auto chunk = FindStateChunk(prefix);
    EXPECT_EQ(chunk.ok, n < 4) << n;
  }
  const auto whole = FindStateChunk(full);
  ASSERT_TRUE(whole.ok);
  // 12 bytes of header after the first 8 make 20, and the bank's 160 bytes come before the chunk.
  EXPECT_EQ(whole.offset, 20u + 160u);
  EXPECT_EQ(whole.size, 10u);
}

TEST(StateStreamTest, RandomStreamsNeverPointOutsideThemselves) {
  using quorvane::vst3::FindStateChunk;
  // The seed is fixed, so every run builds the same streams and the round printed by a failure is
  // enough to find the stream again.
  std::uint32_t seed = 12345;
  auto next = [&] {
    seed = seed * 1664525u + 1013904223u;
    // The low bits of such a generator repeat after few steps, and the small remainders taken
    // below would show it; the shift drops them.
    return seed >> 8;
  };
  const char* magics[] = {"VstW", "CcnK", "VST3", "FBCh"};
  for (int round = 0; round < 20000; ++round) {
    Bytes bytes(next() % 400);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(next());
    // Plausible headers, with sizes near the stream's length.
    if (bytes.size() >= 4 && next() % 4 != 0) PutText(bytes, 0, magics[next() % 4]);
    // The size tests here and below keep the Put helpers from growing the buffer, so streams of
    // every length up to 399 stay as short as they were drawn.
    if (bytes.size() >= 12 && next() % 2 == 0) {
      PutBigEndian(bytes, 4, next() % 300);
      PutBigEndian(bytes, 8, 1);
    }
    // A leading 'V' stands for VstW and VST3 alike and moves the bank to an offset between 8 and
    // 47; other streams get it at the start.
    const std::size_t bank = bytes.size() >= 8 && bytes[0] == 'V' ? 8 + (next() % 40) : 0;
    if (bytes.size() >= bank + 160 && next() % 2 == 0) {
      PutText(bytes, bank, "CcnK");
      PutText(bytes, bank + 8, "FBCh");
      PutBigEndian(bytes, bank + 20, 1 + next() % 2);
      // Chunk sizes run from 0 to 399 in streams of at most 399 bytes, so empty, fitting and
      // oversized chunks all turn up.
      PutBigEndian(bytes, bank + 156, static_cast<std::uint32_t>(next() % 400));
    }
    const auto chunk = FindStateChunk(bytes);
    if (chunk.ok) {
      ASSERT_GT(chunk.size, 0u) << round;
      ASSERT_LE(chunk.offset + chunk.size, bytes.size()) << round;
    }
  }
}

// --- Host callback ------------------------------------------------------

TEST_F(PluginTest, EngineEditsReachTheComponentHandler) {
  vst3testhost::ComponentHandler handler;
  ASSERT_EQ(plugin_->setComponentHandler(&handler), kResultTrue);
  EngineRequest(plugin_, FakeEngine::kAutomateRequest, 4);
  // One automation call of the engine must arrive as a complete gesture in this order: begin,
  // perform with the value, end, all for the same parameter.
  ASSERT_EQ(handler.edits.size(), 3u);
  EXPECT_EQ(handler.edits[0].kind, 'b');
  EXPECT_EQ(handler.edits[0].id, 4u);
  EXPECT_EQ(handler.edits[1].kind, 'p');
  EXPECT_EQ(handler.edits[1].id, 4u);
  EXPECT_DOUBLE_EQ(handler.edits[1].value, 0.75);
  EXPECT_EQ(handler.edits[2].kind, 'e');
  EXPECT_EQ(handler.edits[2].id, 4u);
  // The handler is a local and ends with this test, while the plug-in lives on into the fixture's
  // TearDown, so it is taken back first.
  plugin_->setComponentHandler(nullptr);
}

// A VST2 plug-in may call its host from its entry point, before there is an AEffect to pass. These
// requests must therefore be answered with a null effect, and a canDo without text gets 0.
TEST(HostCallbackTest, AnswersWithoutAPlugin) {
  using P = GenericVst3Plugin;
  EXPECT_EQ(P::Vst3WrapperAudioMaster(nullptr, audioMasterVersion, 0, 0, nullptr, 0), 1);
  char sizeWindow[] = "sizeWindow";
  char other[] = "sendVstEvents";
  EXPECT_EQ(P::Vst3WrapperAudioMaster(nullptr, audioMasterCanDo, 0, 0, sizeWindow, 0), 1);
  EXPECT_EQ(P::Vst3WrapperAudioMaster(nullptr, audioMasterCanDo, 0, 0, other, 0), 0);
  EXPECT_EQ(P::Vst3WrapperAudioMaster(nullptr, audioMasterCanDo, 0, 0, nullptr, 0), 0);
}

TEST_F(PluginTest, HostCallbackRequestsOfTheEngine) {
  AEffect* e = plugin_->effect();
  auto call = [&](int opcode, int index, VstIntPtr value, void* ptr) {
    return GenericVst3Plugin::Vst3WrapperAudioMaster(e, opcode, index, value, ptr, 0.0f);
  };
  char name[64];
  // Without zeros in the buffer, the string comparison below ends properly only if the callback
  // writes the terminator itself.
  std::memset(name, 0x7F, sizeof name);
  EXPECT_EQ(call(audioMasterGetProductString, 0, 0, name), 1);
  EXPECT_STREQ(name, "Test Host");
  EXPECT_EQ(call(audioMasterGetProductString, 0, 0, nullptr), 0);
  EXPECT_NE(call(audioMasterGetTime, 0, 0x602, nullptr), 0);
  EXPECT_EQ(call(audioMasterGetVendorString, 0, 0, name), 0);
  // No view yet: a resize request is not answered.
  EXPECT_EQ(call(audioMasterSizeWindow, 500, 400, nullptr), 0);
}

// --- View -----------------------------------------------------------------

class ViewTest : public PluginTest {
 protected:
  void SetUp() override {
    PluginTest::SetUp();
    view_ = plugin_->createView(ViewType::kEditor);
    ASSERT_NE(view_, nullptr);
  }
  // The view is released before the plug-in is torn down. A test that releases it itself sets
  // view_ to null, which prevents a second release here.
  void TearDown() override {
    if (view_ != nullptr) view_->release();
    PluginTest::TearDown();
  }
  // Packs both sizes into one argument, the width in the upper 16 bits: 500 by 400 becomes 500 *
  // 65536 + 400 = 32768400. The height must stay below 65536 or it would spill into the width.
  // Returns what the engine got as its answer.
  std::int32_t Resize(std::int32_t width, std::int32_t height) {
    EngineRequest(plugin_, FakeEngine::kResizeRequest, (width << 16) | height);
    return Report(plugin_).resizeAnswer;
  }

  IPlugView* view_ = nullptr;
  // As a member it is destroyed only after TearDown has released the view, which may still hold it
  // from setFrame.
  vst3testhost::PlugFrame frame_;
};

TEST_F(ViewTest, OnlyTheEditorViewIsMade) {
  EXPECT_EQ(plugin_->createView("other"), nullptr);
  EXPECT_EQ(plugin_->createView(nullptr), nullptr);
  void* object = nullptr;
  ASSERT_EQ(view_->queryInterface(IPlugView::iid, &object), kResultOk);
  EXPECT_EQ(object, view_);
  // Gives back the reference that the successful queryInterface added; the one from createView
  // remains for TearDown.
  view_->release();
  EXPECT_EQ(view_->queryInterface(FUnknown::iid, &object), kNoInterface);
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(view_->isPlatformTypeSupported(kPlatformTypeX11EmbedWindowID), kResultTrue);
  EXPECT_EQ(view_->isPlatformTypeSupported(kPlatformTypeHWND), kResultFalse);
  EXPECT_EQ(view_->canResize(), kResultFalse);
  ViewRect rect;
  EXPECT_EQ(view_->checkSizeConstraint(&rect), kResultFalse);
  EXPECT_EQ(view_->onWheel(1.0f), kResultFalse);
  EXPECT_EQ(view_->onFocus(true), kResultTrue);
  EXPECT_EQ(view_->onKeyUp('a', 0, 0), kResultFalse);
}

TEST_F(ViewTest, SizeAndKeysComeFromTheEnginesEditor) {
  ViewRect rect;
  ASSERT_EQ(view_->getSize(&rect), kResultTrue);
  EXPECT_EQ(rect.left, 0);
  EXPECT_EQ(rect.top, 0);
  EXPECT_EQ(rect.right, FakeEngine::kEditorWidth);
  EXPECT_EQ(rect.bottom, FakeEngine::kEditorHeight);
  EXPECT_EQ(view_->getSize(nullptr), kResultFalse);

  // The character, key code and modifier must reach the engine unchanged. The engine takes 'a' and
  // declines 'b', so both of its answers are seen coming back through the view.
  EXPECT_EQ(view_->onKeyDown('a', 3, 2), kResultTrue);
  FakeEngine::Report report = Report(plugin_);
  EXPECT_EQ(report.lastKey, 'a');
  EXPECT_EQ(report.lastVirtualKey, 3);
  EXPECT_EQ(report.lastModifier, 2);
  EXPECT_EQ(view_->onKeyDown('b', 0, 0), kResultFalse);
}

TEST_F(ViewTest, AttachedOpensTheEditorAndIdlesThroughTheHostsRunLoop) {
  ASSERT_EQ(view_->setFrame(&frame_), kResultTrue);
  EXPECT_EQ(view_->attached(reinterpret_cast<void*>(0x5A5A), "HWND"), kResultFalse);
  ASSERT_EQ(view_->attached(reinterpret_cast<void*>(0x5A5A), kPlatformTypeX11EmbedWindowID),
            kResultTrue);
  FakeEngine::Report report = Report(plugin_);
  // A count of one also shows that the refused HWND attempt before did not open the editor.
  EXPECT_EQ(report.editorOpens, 1);
  EXPECT_EQ(report.editorParent, 0x5A5A);
  ASSERT_EQ(frame_.timers.size(), 1u);
  // The run loop counts in milliseconds, so the editor idles roughly 50 to 100 times a second.
  EXPECT_GE(frame_.timers[0].interval, 10u);
  EXPECT_LE(frame_.timers[0].interval, 20u);
  // Attaching alone must not idle the editor; each tick of the host's timer then gives exactly one
  // idle call.
  EXPECT_EQ(report.editorIdles, 0);
  for (int i = 0; i < 5; ++i) frame_.FireTimers();
  EXPECT_EQ(Report(plugin_).editorIdles, 5);

  ASSERT_EQ(view_->removed(), kResultTrue);
  EXPECT_TRUE(frame_.timers.empty());
  EXPECT_EQ(frame_.unregistrations, 1);
  report = Report(plugin_);
  EXPECT_EQ(report.editorCloses, 1);
  frame_.FireTimers();
  EXPECT_EQ(Report(plugin_).editorIdles, 5);
}

TEST_F(ViewTest, TimerIsUnregisteredWhenTheViewGoesWhileAttached) {
  ASSERT_EQ(view_->setFrame(&frame_), kResultTrue);
  ASSERT_EQ(view_->attached(nullptr, kPlatformTypeX11EmbedWindowID), kResultTrue);
  ASSERT_EQ(frame_.timers.size(), 1u);
  // Released without removed() first, so the view itself has to take its timer off the run loop; a
  // tick left behind would call into a destroyed object.
  view_->release();
  view_ = nullptr;
  EXPECT_TRUE(frame_.timers.empty());
  // The engine's resize request finds no view now.
  EXPECT_EQ(Resize(500, 400), 0);
}

TEST_F(ViewTest, AFrameWithoutRunLoopGetsNoTimer) {
  vst3testhost::PlainFrame plain;
  ASSERT_EQ(view_->setFrame(&plain), kResultTrue);
  ASSERT_EQ(view_->attached(nullptr, kPlatformTypeX11EmbedWindowID), kResultTrue);
  EXPECT_EQ(Report(plugin_).editorOpens, 1);
  // A frame given after attaching starts the timer.
  ASSERT_EQ(view_->setFrame(&frame_), kResultTrue);
  EXPECT_EQ(frame_.timers.size(), 1u);
  // Taking the frame away stops the timer although the view is still attached, because the run
  // loop is reached through the frame.
  ASSERT_EQ(view_->setFrame(nullptr), kResultTrue);
  EXPECT_TRUE(frame_.timers.empty());
  EXPECT_EQ(view_->removed(), kResultTrue);
}

TEST_F(ViewTest, ResizeHandshake) {
  ViewRect rect(0, 0, 10, 10);
  // onSize outside a resize request of the engine.
  EXPECT_EQ(view_->onSize(&rect), kResultFalse);
  // No frame yet.
  EXPECT_EQ(Resize(500, 400), 0);

  ASSERT_EQ(view_->setFrame(&frame_), kResultTrue);
  // The request runs from the engine through the host callback to the frame's resizeView, and the
  // frame calls the view's onSize before returning. Only inside that round trip is onSize
  // accepted, and the engine gets 1 once it has happened.
  EXPECT_EQ(Resize(500, 400), 1);
  ASSERT_EQ(frame_.resizes.size(), 1u);
  EXPECT_EQ(frame_.resizes[0].left, 0);
  EXPECT_EQ(frame_.resizes[0].top, 0);
  EXPECT_EQ(frame_.resizes[0].right, 500);
  EXPECT_EQ(frame_.resizes[0].bottom, 400);
  ASSERT_EQ(frame_.onSizeResults.size(), 1u);
  EXPECT_EQ(frame_.onSizeResults[0], kResultTrue);

  // A host that does not answer with onSize: the request fails.
  frame_.acceptResize = false;
  EXPECT_EQ(Resize(600, 450), 0);
  // The failed request must not leave the view waiting: an onSize that comes later is refused as
  // it was at the start.
  EXPECT_EQ(view_->onSize(&rect), kResultFalse);

  // A second view: only the latest one is resized.
  IPlugView* second = plugin_->createView(ViewType::kEditor);
  ASSERT_NE(second, nullptr);
  vst3testhost::PlugFrame secondFrame;
  ASSERT_EQ(second->setFrame(&secondFrame), kResultTrue);
  frame_.acceptResize = true;
  EXPECT_EQ(Resize(700, 500), 1);
  // The two entries are 500 by 400 and the unanswered 600 by 450; the 700 by 500 request went to
  // the second frame alone.
  EXPECT_EQ(frame_.resizes.size(), 2u);
  EXPECT_EQ(secondFrame.resizes.size(), 1u);
  second->release();
  // The latest view is gone: none is resized, the first is left alone.
  EXPECT_EQ(Resize(700, 500), 0);
  EXPECT_EQ(frame_.resizes.size(), 2u);
}

TEST_F(ViewTest, ViewOutlivesTerminate) {
  ASSERT_EQ(view_->setFrame(&frame_), kResultTrue);
  ASSERT_EQ(view_->attached(nullptr, kPlatformTypeX11EmbedWindowID), kResultTrue);
  plugin_->terminate();
  // Nothing is expected of this tick but that the view gets through it with the plug-in already
  // terminated.
  frame_.FireTimers();
  ViewRect rect;
  EXPECT_EQ(view_->getSize(&rect), kResultFalse);
  EXPECT_EQ(view_->onKeyDown('a', 0, 0), kResultFalse);
  EXPECT_EQ(view_->removed(), kResultTrue);
  // Leaves the plug-in initialized again for the fixture's TearDown, as the other tests do.
  ASSERT_EQ(plugin_->initialize(&host_), kResultOk);
}

}  // namespace
}  // namespace vst3test
