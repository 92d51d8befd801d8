// The generic VST2 shell in-process, linked with a test product (long names,
// bus lists the tests choose, a small support script) and an engine that
// records every slice it is given. The test host drives it through the ABI;
// a few checks read the shell object itself.
#include "plugin/vst2/shell/generic_vst_plugin.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "plugin/services/standalone_flag.h"
#include "plugin/vst2/shell/tests/support/shell_test_product.h"
#include "plugin/vst2/testhost/test_host.h"
#include "script/lua_state.h"

namespace {

using ShellTest::RecordingEngine;
using Vst2::TestHost;

// The product scripts of the test product: one controller that describes
// the parameters, keeps whatever state it is given and counts the calls the
// shell makes into it.
const char* const kSupportScript = R"lua(
package.preload['app_info'] = function()
  return { defaultViewWidth = 640, defaultViewHeight = 480 }
end
package.preload['synth_controller'] = function()
  test = { idle = 0, enableNKS = 0, nks = 0, restored = {}, saveText = '' }
  callbacks = callbacks or {}
  function callbacks.initMultiParameterController(c)
    c:SetParameterInfo(1, { name = string.rep('0123456789', 10) })
    c:SetParameterInfo(2, { name = 'Wave', index = { 1, 2, 3, 4 }, min = 0, max = 3,
      formatterIndex = { 'Sine', 'Triangle wave', 'Saw', 'Square' } })
    c:SetParameterInfo(3, { name = 'Pan', index = { 1, 2, 3, 4, 5 }, min = -2, max = 2,
      formatterIndex = { 'Far L', 'Left', 'Centre', 'Right', 'Far R' } })
    c:SetParameterInfo(4, { name = 'Mode', index = { 1, 2, 3, 4, 5, 6, 7, 8 }, min = 0, max = 7,
      formatterIndex = { 'Low', 'Mid', 'High' } })
    c:SetParameterInfo(5, { name = 'Level', formatter = 'percent' })
  end
  function callbacks.idle() test.idle = test.idle + 1 end
  function callbacks.enableNKS() test.enableNKS = test.enableNKS + 1 end
  function callbacks.nksMainThreadCallback() test.nks = test.nks + 1 end
  function callbacks.saveState() return test.saveText end
  function callbacks.restoreState(bytes) test.restored[#test.restored + 1] = bytes end
  return true
end

local colours = { 'Red', 'Orange', 'Light Orange', 'Warm Yellow', 'Yellow', 'Lime', 'Green',
  'Mint', 'Turquois', 'Cyan', 'Blue', 'Plum', 'Violet', 'Purple', 'Magenta', 'Fuchsia',
  'Default', 'Inactive' }
-- A note table for host.setNKSNoteInfo: colour n % 18, kind n % 2, name
-- "Note n"; note 0 has a name of 200 characters, note 1 a number.
function noteTable()
  local t = {}
  for n = 0, 127 do
    t[n + 1] = { colours[n % 18 + 1], (n % 2 == 0) and 'Default' or 'Control', 'Note ' .. n }
  end
  t[1][3] = string.rep('abcdefghij', 20)
  t[2][3] = 42
  return t
end
-- The error message of a call, or 'ok'.
function errorOf(f, ...)
  local ok, message = pcall(f, ...)
  return ok and 'ok' or tostring(message)
end
)lua";

// Fixture for the tests that need a live plug-in. The support script is written before each test,
// but the plug-in itself is made only when the test calls Make, so that a test can first set the
// host's answers, the bus lists or the UI scale that construction reads. Those product lists, the
// scale and the standalone flag are global to the process, so TearDown puts them back for the next
// test.
class ShellTestBase : public ::testing::Test {
 protected:
  void SetUp() override { ShellTest::WriteSupportScript(kSupportScript); }

  void TearDown() override {
    // A test may never make a plug-in, or may have closed its last one. A live one is closed
    // before its script file and bus lists are taken away.
    if (host_.effect() != nullptr) host_.Close();
    ShellTest::RemoveSupportScript();
    gProductInputs.clear();
    gProductOutputs = makeIoDescriptors("Output", 1, 0);
    SetGlobalUIScale(1.0f);
    IsRunningInOwnStandalone.store(false);
  }

  // Makes the plug-in under host_.
  void Make() {
    std::string error;
    // ASSERT_TRUE returns from Make only; the calling test records the failure and goes on.
    ASSERT_TRUE(host_.UseEntry(&GenericVSTPluginMain, &error)) << error;
  }

  GenericVSTPlugin& Plugin() {
    // The cast holds because Make's entry point creates a GenericVSTPlugin. The reference is good
    // only between Make and Close, so tests that loop over cases ask for it again each time.
    return *static_cast<GenericVSTPlugin*>(Vst2::PluginBase::FromAeffect(host_.effect()));
  }
  RecordingEngine& Engine() { return *ShellTest::LastEngine(); }

  // The first result of a chunk run in the plug-in's Lua state.
  ZyqLuaValue Eval(const std::string& chunk) {
    ZyqSynthController* controller = Plugin().Controller();
    // The chunk runs under the controller's Lua lock, since the same state is also used by the
    // controller's own idle work. The scripts' globals, such as test and callbacks, are therefore
    // within reach of every chunk.
    const zyq::LuaChunkResult r =
        zyq::LuaRunChunkLocked(controller->GetLuaState(), controller->GetLuaLock(), chunk.c_str());
    // A failing chunk marks the test as failed but does not stop it. With no result, the caller
    // gets a default value below instead of reading past the end of the list.
    EXPECT_FALSE(r.error) << chunk;
    return r.values.empty() ? ZyqLuaValue{} : r.values[0];
  }
  std::string Text(const std::string& chunk) { return Eval(chunk).text; }
  double Number(const std::string& chunk) { return Eval(chunk).number; }

  // Renders a first buffer so that the controller's fade-in is behind us,
  // then forgets the slices.
  void StartAudio(float sampleRate) {
    host_.SetSampleRate(sampleRate);
    host_.Resume();
    // These 64 frames count as rendered: the host's output record and its sample position both
    // start from 64 in the tests that follow, which is why some of them skip the first 64 frames
    // or add 64 to a position.
    host_.Render({64});
    Engine().ClearSlices();
  }

  TestHost host_;
};

using ShellAudioTest = ShellTestBase;

// --- Audio slices, MIDI and transport ---------------------------------------

TEST_F(ShellAudioTest, ALongBufferIsSlicedWithItsMidiAndTransport) {
  Make();
  StartAudio(48000.0f);
  // The first buffer's 64 frames are already behind, so MIDI times are given from here.
  const std::int64_t start = host_.RenderedFrames();
  // Set after StartAudio, so the position is that of the long buffer's first frame: 96000 / 48000
  // is 2 seconds, at 2 quarter notes a second.
  host_.samplePosition = 96000.0;  // 4 quarter notes at 120 per minute
  host_.QueueMidi(start + 0, 0x90, 60, 100);
  host_.QueueMidi(start + 700, 0x90, 64, 90);
  host_.QueueMidi(start + 1299, 0x80, 60, 0);
  // 1300 frames make slices of 512, 512 and 276. The three events are placed so that each slice
  // gets one: the very first frame, one inside the second slice, and the very last frame of the
  // buffer.
  host_.Render({1300});

  const std::vector<ShellTest::Slice> slices = Engine().Slices();
  ASSERT_EQ(slices.size(), 3u);
  const std::uint64_t frames[] = {512, 512, 276};
  // Quarter notes in one full slice: 512 / 48000 seconds at 2 a second, about 0.0213. Each slice
  // must report the position of its own first frame, not that of the whole buffer.
  const double step = 512.0 / 48000.0 * 120.0 / 60.0;
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(slices[i].frames, frames[i]);
    EXPECT_EQ(slices[i].inputCount, 0u);
    ASSERT_EQ(slices[i].outputCount, 2u);
    // The channel pointers move on by the slices before.
    for (int c = 0; c < 2; ++c) {
      // Slice i writes straight into the host's buffer, 512 * i frames in; a pointer that stayed
      // put would overwrite the first slice.
      EXPECT_EQ(slices[i].outputs[c], slices[0].outputs[c] + 512 * i);
    }
    ASSERT_TRUE(slices[i].hasTransport);
    EXPECT_TRUE(slices[i].transport.playing);
    EXPECT_EQ(slices[i].transport.tempo, 120.0);
    EXPECT_NEAR(slices[i].transport.position, 4.0 + step * static_cast<double>(i), 1e-12);
    ASSERT_EQ(slices[i].events.size(), 1u);
  }
  EXPECT_EQ(slices[0].events[0].frame, 0u);
  EXPECT_EQ(slices[0].events[0].data1, 60);
  // Event times become relative to their slice: 700 - 512 is 188.
  EXPECT_EQ(slices[1].events[0].frame, 188u);
  EXPECT_EQ(slices[1].events[0].status, 0x90);
  EXPECT_EQ(slices[1].events[0].data1, 64);
  EXPECT_EQ(slices[1].events[0].data2, 90);
  // 1299 - 1024 is 275, the last frame of a slice of 276; an event there must not slip into the
  // next buffer.
  EXPECT_EQ(slices[2].events[0].frame, 275u);
  EXPECT_EQ(slices[2].events[0].status, 0x80);
  // Every frame of the host's buffer was written by the engine.
  for (int c = 0; c < 2; ++c) {
    const std::vector<float>& out = host_.Output()[static_cast<std::size_t>(c)];
    for (std::size_t k = static_cast<std::size_t>(start); k < out.size(); ++k) {
      // The recording engine fills its outputs with 0.25, so any other value marks a frame that no
      // slice covered. The check begins at start because the fade-in changes the frames before it.
      ASSERT_EQ(out[k], 0.25f) << "channel " << c << " frame " << k;
    }
  }

  // Consumed events are gone: the next buffer carries none.
  Engine().ClearSlices();
  // An event left in the queue would turn up here a second time.
  host_.Render({512});
  ASSERT_EQ(Engine().Slices().size(), 1u);
  EXPECT_TRUE(Engine().Slices()[0].events.empty());
}

TEST_F(ShellAudioTest, AnEmptyBufferKeepsItsMidiForTheNext) {
  Make();
  StartAudio(48000.0f);
  // The event lies 10 frames ahead, beyond the end of either of the first two short buffers.
  host_.SendMidi({{10, 0x90, 62, 80}});
  float left[4] = {};
  float right[4] = {};
  float* outputs[] = {left, right};
  // No frames means no slice, so the engine is not called, and the queued event must neither be
  // dropped nor move closer.
  Plugin().processReplacing(nullptr, outputs, 0);
  EXPECT_TRUE(Engine().Slices().empty());
  Plugin().processReplacing(nullptr, outputs, 4);
  Plugin().processReplacing(nullptr, outputs, 4);
  // The buffers cover frames 0 to 3, 4 to 7 and 8 to 11. The event at 10 therefore falls in the
  // third, at 10 - 8 = 2, which shows that each buffer takes its own length off the times still
  // waiting.
  Plugin().processReplacing(nullptr, outputs, 4);
  const std::vector<ShellTest::Slice> slices = Engine().Slices();
  ASSERT_EQ(slices.size(), 3u);
  EXPECT_TRUE(slices[0].events.empty());
  EXPECT_TRUE(slices[1].events.empty());
  ASSERT_EQ(slices[2].events.size(), 1u);
  EXPECT_EQ(slices[2].events[0].frame, 2u);
  EXPECT_EQ(slices[2].events[0].data1, 62);
}

// Offline and user-thread processing run the controller's idle work after
// each slice; a host without time information gets the controller's own
// transport, which stands still.
TEST_F(ShellAudioTest, ProcessLevelsAndHostsWithoutTime) {
  // The realtime column says whether the idle work must stay out of the audio call: it runs at
  // levels 1 and 4, and not at 0, 2 and 3. The two levels that run it are also the two cases in
  // which the host gives no time information.
  const struct {
    std::int32_t level;
    bool answerTime;
    bool realtime;
  } cases[] = {
      {0, true, true}, {1, false, false}, {2, true, true}, {3, true, true}, {4, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.level);
    host_.processLevel = c.level;
    host_.answerTime = c.answerTime;
    host_.tempo = 90.0;
    host_.samplePosition = 0.0;
    Make();
    StartAudio(44100.0f);
    // The count may now change only through the audio calls. The pause lets idle work that is
    // already under way finish before the starting count is read.
    Plugin().Controller()->SetAutoIdle(false);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    const double idleBefore = Number("return test.idle");
    host_.Render({1300});
    // 1300 frames are three slices, and the idle callback runs once after each, so the count goes
    // up by 3 rather than by 1 for the buffer.
    EXPECT_EQ(Number("return test.idle") - idleBefore, c.realtime ? 0.0 : 3.0);

    const std::vector<ShellTest::Slice> slices = Engine().Slices();
    ASSERT_EQ(slices.size(), 3u);
    for (std::size_t i = 0; i < slices.size(); ++i) {
      ASSERT_TRUE(slices[i].hasTransport);
      if (c.answerTime) {
        EXPECT_TRUE(slices[i].transport.playing);
        EXPECT_EQ(slices[i].transport.tempo, 90.0);
        // The host's position started at 0 and StartAudio moved it on by 64 frames. At 90 per
        // minute there are 1.5 quarter notes a second, so slice 1 begins at (64 + 512) / 44100 *
        // 1.5, about 0.0196.
        EXPECT_NEAR(slices[i].transport.position,
                    (64.0 + 512.0 * static_cast<double>(i)) / 44100.0 * 1.5, 1e-12);
      } else {
        EXPECT_FALSE(slices[i].transport.playing);
        EXPECT_EQ(slices[i].transport.position, 0.0);
      }
    }
    // Closed here so that the next case's Make builds a new plug-in under the changed host
    // answers.
    host_.Close();
  }
}

// Host automation goes into the storage only: the host is not told back, and
// the engine gets the plain value at the next slice's parameter sync.
TEST_F(ShellAudioTest, HostAutomationReachesTheEngineAtTheNextSlice) {
  Make();
  StartAudio(48000.0f);
  // The engine already holds parameter values from the start-up and the first buffer, so only the
  // entries after this count belong to the test.
  const std::size_t before = Engine().Parameters().size();
  host_.ClearRequests();
  // Host indexes start at 0 while the script numbers its parameters from 1: index 4 is the
  // script's parameter 5, and index 1 its parameter 2.
  host_.SetParameter(4, 0.75f);        // "Level", 0..1
  host_.SetParameter(1, 2.0f / 3.0f);  // "Wave", steps 0..3
  EXPECT_EQ(host_.GetParameter(4), 0.75f);
  EXPECT_TRUE(host_.RequestsOf(audioMasterAutomate).empty());
  // Setting a value must not call the engine directly; the count stays the same until a buffer is
  // rendered.
  EXPECT_EQ(Engine().Parameters().size(), before);
  host_.Render({64});
  const std::vector<std::pair<std::uint64_t, float>> sent = Engine().Parameters();
  // Both values arrive with the one slice, in index order and not in the order they were set: 1
  // comes before 4. Two thirds lies in the third of Wave's four equal parts, so the engine gets
  // the plain step 2.0 and not the host's 0.667.
  ASSERT_EQ(sent.size(), before + 2);
  EXPECT_EQ(sent[before], (std::pair<std::uint64_t, float>{1, 2.0f}));
  EXPECT_EQ(sent[before + 1], (std::pair<std::uint64_t, float>{4, 0.75f}));
  EXPECT_TRUE(host_.RequestsOf(audioMasterAutomate).empty());
}

// --- The script prologue ------------------------------------------------------

using ShellPrologueTest = ShellTestBase;

TEST_F(ShellPrologueTest, QuotesAndBackslashesAreEscaped) {
  const std::string product = "a'b\"c\\d";
  // The name goes into a single-quoted Lua string, so both kinds of quote and the backslash each
  // get a backslash in front. The doubled backslashes below are C++ spelling: the prologue itself
  // holds a\'b\"c\\d.
  EXPECT_EQ(GenericVSTPlugin::MakePrologue(&product),
            "PRODUCT_DIRECTORY=[[shell_test]] STANDARD_VERSION=true \n"
            "plugInHostName='a\\'b\\\"c\\\\d'\n"
            "plugInFormat='VST2'\n");
  // Without a name the whole plugInHostName line is left out, rather than written with an empty
  // string, so scripts can tell the two apart by nil.
  EXPECT_EQ(GenericVSTPlugin::MakePrologue(nullptr),
            "PRODUCT_DIRECTORY=[[shell_test]] STANDARD_VERSION=true \n"
            "plugInFormat='VST2'\n");
}

// Whatever the host calls itself reaches the scripts as that text, and
// never as script code: the rest of the prologue still runs.
TEST_F(ShellPrologueTest, AnyHostNameReachesTheScriptsAsText) {
  // Each text would change or break the prologue if it were copied in as it is. A raw newline, for
  // instance, is not allowed inside a quoted Lua string. Control bytes before digits need care
  // because Lua reads up to three decimal digits after a backslash: byte 1 followed by "23" must
  // not be written as \123, which is the single character '{'.
  const struct {
    const char* what;
    std::string product;
  } cases[] = {
      {"plain", "Some Host 1.0"},
      {"quotes and backslashes", "It's \"quoted\" \\ C:\\Hosts\\"},
      {"newline", "Line one\nplugInFormat='hacked'"},
      {"carriage return", "Line one\rinjected = true"},
      {"control bytes", std::string("\x01\x1b[31m\x7f\t end\x1f")},
      {"control byte before digits", std::string("\x01") + "23\x02" + "999"},
      {"closing quote", "x'; injected = true; y='"},
      {"escaped closing quote", "x\\'; injected = true --"},
      {"long brackets", "]] injected = true --[["},
      {"utf-8", "H\xc3\xb4te \xe2\x99\xaa"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Set before Make, since the prologue is built and run during construction.
    host_.productString = c.product;
    Make();
    EXPECT_EQ(Plugin().HostProduct(), c.product);
    // The text is read back from the Lua global, so the whole round trip through escaping and
    // parsing is compared byte for byte, zero-free control characters and UTF-8 included.
    EXPECT_EQ(Text("return plugInHostName"), c.product);
    // Several of the texts contain an assignment to injected; nil proves that none of them ran as
    // code.
    EXPECT_EQ(Eval("return injected").kind, LUA_TNIL);
    // The format line comes after the host name, so its value shows that the script was still read
    // to its end.
    EXPECT_EQ(Text("return plugInFormat"), "VST2");
    EXPECT_EQ(Text("return PRODUCT_DIRECTORY"), "shell_test");
    EXPECT_TRUE(Eval("return STANDARD_VERSION").flag);
    host_.Close();
  }
}

TEST_F(ShellPrologueTest, AHostWithoutNamesLeavesTheHostNameUnset) {
  // With both strings reset the host answers neither request. The shell object falls back to
  // "Unknown" for its own use, but the scripts see nil and not that word.
  host_.productString.reset();
  host_.vendorString.reset();
  Make();
  EXPECT_EQ(Plugin().HostProduct(), "Unknown");
  EXPECT_EQ(Plugin().HostVendor(), "Unknown");
  EXPECT_EQ(Eval("return plugInHostName").kind, LUA_TNIL);
  EXPECT_EQ(Text("return plugInFormat"), "VST2");
  EXPECT_FALSE(IsRunningInOwnStandalone.load());
  EXPECT_FALSE(Eval("return ZYQ_IS_STANDALONE").flag);
}

TEST_F(ShellPrologueTest, TheOwnStandaloneHostIsRecognised) {
  // The comparison uses the product string from the product definition; the answer shows both in
  // the process-wide flag and in the scripts' ZYQ_IS_STANDALONE. TearDown clears the flag, which
  // would otherwise leak into later tests.
  host_.productString = kStandaloneHostProductString;
  Make();
  EXPECT_TRUE(IsRunningInOwnStandalone.load());
  EXPECT_TRUE(Eval("return ZYQ_IS_STANDALONE").flag);
}

// --- Construction -------------------------------------------------------------

using ShellConstructionTest = ShellTestBase;

TEST_F(ShellConstructionTest, PartsAreMadeInOrderAndTheEditorSizeComesFromTheScripts) {
  Make();
  // The host's product string first, then its vendor string (shell, then
  // the parameter storage).
  const std::vector<TestHost::Request> requests = host_.Requests();
  ASSERT_GE(requests.size(), 3u);
  EXPECT_EQ(requests[0].opcode, audioMasterVersion);
  std::vector<std::int32_t> strings;
  for (const TestHost::Request& r : requests) {
    // Only these two opcodes are kept, so other requests the host receives during construction do
    // not disturb the order that is checked.
    if (r.opcode == audioMasterGetProductString || r.opcode == audioMasterGetVendorString) {
      strings.push_back(r.opcode);
    }
  }
  EXPECT_EQ(strings,
            (std::vector<std::int32_t>{audioMasterGetVendorString, audioMasterGetProductString,
                                       audioMasterGetVendorString}));
  // The engine registers its script API (10) before the controller hands it
  // the parameter controller (11), and starts at 44100 Hz.
  const std::vector<std::int32_t> engineRequests = Engine().Requests();
  // Fatal, because the two indexed reads below need at least two entries.
  ASSERT_GE(engineRequests.size(), 2u);
  EXPECT_EQ(engineRequests[0], 10);
  EXPECT_EQ(engineRequests[1], 11);
  ASSERT_FALSE(Engine().SampleRates().empty());
  EXPECT_EQ(Engine().SampleRates()[0], 44100.0f);
  EXPECT_EQ(host_.effect()->uniqueID, 0x53685473);
  EXPECT_EQ(host_.Dispatch(effGetVendorVersion), 0x20301);
  EXPECT_EQ(host_.effect()->numParams, RecordingEngine::kParameters);

  EXPECT_EQ(Plugin().HostVendor(), "Kestrune Test Rig");
  EXPECT_EQ(Plugin().HostProduct(), "Quorvane VST2 Test Host");
  EXPECT_EQ(Eval("return type(host)").text, "table");
  // The script defines no getInitialWindowSize, so the size is the default view size of app_info,
  // 640 by 480; without getScaleFactor the scale is 1.
  EXPECT_EQ(Plugin().EditorWidth(), 640);
  EXPECT_EQ(Plugin().EditorHeight(), 480);
  EXPECT_EQ(Plugin().EditorScale(), 1.0f);
  EXPECT_EQ(host_.GetText(effGetProgramName).text, "Default");
}

TEST_F(ShellConstructionTest, EditorSizeAndScaleFromTheScriptsCallbacks) {
  // Only the first case gives usable values. Zero, a missing second result, text, NaN and a raised
  // error all lead to 200 by 200, not back to the 640 by 480 of app_info, which the test above
  // gets when there is no callback at all. A scale that is negative, zero or not a number becomes
  // 1.
  const struct {
    const char* script;
    std::int32_t width;
    std::int32_t height;
    float scale;
  } cases[] = {
      {"function callbacks.getInitialWindowSize() return 800, 600 end\n"
       "function callbacks.getScaleFactor() return 1.25 end",
       800, 600, 1.25f},
      {"function callbacks.getInitialWindowSize() return 0 end\n"
       "function callbacks.getScaleFactor() return -2 end",
       200, 200, 1.0f},
      {"function callbacks.getInitialWindowSize() return 'wide', 0/0 end\n"
       "function callbacks.getScaleFactor() return 'big' end",
       200, 200, 1.0f},
      {"function callbacks.getInitialWindowSize() error('no size') end\n"
       "function callbacks.getScaleFactor() return 0 end",
       200, 200, 1.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    // The original synth_controller loader is wrapped: it runs first because it creates the
    // callbacks table, and the case's functions are added to it afterwards. TearDown removes the
    // file, and SetUp writes the plain script again for the next test.
    ShellTest::WriteSupportScript(std::string(kSupportScript) +
                                  "local load = package.preload['synth_controller']\n"
                                  "package.preload['synth_controller'] = function()\n"
                                  "  load()\n" +
                                  c.script + "\nreturn true\nend\n");
    Make();
    EXPECT_EQ(Plugin().EditorWidth(), c.width);
    EXPECT_EQ(Plugin().EditorHeight(), c.height);
    EXPECT_EQ(Plugin().EditorScale(), c.scale);
    host_.Close();
  }
}

// --- Texts handed to the host ----------------------------------------------------

using ShellTextTest = ShellTestBase;

TEST_F(ShellTextTest, EveryTextKeepsToTheHostsBound) {
  Make();
  // A third lies in the second of Wave's four equal parts, so the long name is what the display
  // case below has to shorten.
  host_.SetParameter(1, 1.0f / 3.0f);  // "Triangle wave"
  const std::string product = ShellTest::kLongProductName;
  const std::string vendor = ShellTest::kLongVendorName;
  // bytesWritten counts the terminator, so it is one more than the text in every row. The limits
  // are 32 characters for the effect name, 64 for the product, vendor and parameter names, and 7
  // for a displayed value. The 100-character parameter name is cut to 64, and "Triangle wave" to
  // "Triangl". Where there is no text, as for index 5, which the script does not describe, or an
  // index past the count, a lone terminator is written, so the host never reads stale bytes.
  const struct {
    const char* what;
    std::int32_t opcode;
    std::int32_t index;
    std::string text;
    std::size_t bytesWritten;
  } cases[] = {
      {"effect name", effGetEffectName, 0, product.substr(0, 32), 33},
      {"product string", effGetProductString, 0, product.substr(0, 64), 65},
      {"vendor string", effGetVendorString, 0, vendor.substr(0, 64), 65},
      {"long parameter name", effGetParamName, 0,
       std::string("0123456789012345678901234567890123456789012345678901234567890123"), 65},
      {"parameter without a name", effGetParamName, 5, "", 1},
      {"parameter past the count", effGetParamName, RecordingEngine::kParameters, "", 1},
      {"label", effGetParamLabel, 1, "", 1},
      {"long value name", effGetParamDisplay, 1, "Triangl", 8},
      {"display past the count", effGetParamDisplay, RecordingEngine::kParameters, "", 1},
      {"program name", effGetProgramName, 0, "Default", 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const TestHost::Text text = host_.GetText(c.opcode, c.index);
    EXPECT_EQ(text.text, c.text);
    EXPECT_EQ(text.bytesWritten, c.bytesWritten);
  }
  // These three requests also answer 1, which tells the host that a text was given.
  EXPECT_EQ(host_.GetText(effGetEffectName).answer, 1);
  EXPECT_EQ(host_.GetText(effGetVendorString).answer, 1);
  EXPECT_EQ(host_.GetText(effGetProductString).answer, 1);
}

TEST_F(ShellTextTest, ProgramNamesAreReadAndWrittenWithin24Characters) {
  Make();
  // A host name of exactly 24 characters with no terminator is read no
  // further than its 24 characters.
  auto name = std::make_unique<char[]>(24);
  // The heap block holds just these 24 bytes, so a read that looked for a terminator would leave
  // it, where a memory checker can report it.
  std::memset(name.get(), 'P', 24);
  host_.Dispatch(effSetProgramName, 0, 0, name.get());
  const TestHost::Text text = host_.GetText(effGetProgramName);
  EXPECT_EQ(text.text, std::string(24, 'P'));
  // Reading the name back adds the terminator: 24 characters and one byte more.
  EXPECT_EQ(text.bytesWritten, 25u);
}

TEST_F(ShellTextTest, ShortProductNameFillsSixteenBytesWithoutTerminator) {
  Make();
  unsigned char field[32];
  // The field is twice the size the request may fill. The known byte shows in one go that exactly
  // 16 are written and that no terminator follows them.
  std::memset(field, 0xAA, sizeof field);
  EXPECT_EQ(host_.Dispatch(effVendorSpecific, 0x6000, 0, field), 1);
  // The length is given because the 16 bytes have no terminator to stop at.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(field), 16),
            std::string(ShellTest::kLongShortProductName).substr(0, 16));
  for (std::size_t i = 16; i < sizeof field; ++i) EXPECT_EQ(field[i], 0xAA) << i;
}

// --- Stepped parameters -------------------------------------------------------------

TEST_F(ShellTextTest, SteppedParametersShowTheirValueNames) {
  Make();
  // The range 0 to 1 is split into as many equal parts as there are steps, and 1.0 belongs to the
  // last. For Wave the borders are quarters, so 0.24 is still "Sine" and 0.25 already the next
  // name. Pan has five parts: 0.79 is in the fourth, step 3 from the lowest, so "Right". Mode has
  // eight steps but three names: 0.3 is step 2 and reads "Low", 0.375 is step 3 and reads "Mid",
  // 0.625 is step 5 and reads "High".
  const struct {
    std::int32_t index;
    float value;
    const char* text;
  } cases[] = {
      // 0..3, one name per step.
      {1, 0.0f, "Sine"},
      {1, 0.24f, "Sine"},
      {1, 0.25f, "Triangl"},
      {1, 0.5f, "Saw"},
      {1, 0.74f, "Saw"},
      {1, 0.75f, "Square"},
      {1, 1.0f, "Square"},
      // -2..2, one name per step, counted from the lowest value.
      {2, 0.0f, "Far L"},
      {2, 0.2f, "Left"},
      {2, 0.5f, "Centre"},
      {2, 0.79f, "Right"},
      {2, 1.0f, "Far R"},
      // 0..7 with three names: the names share the range.
      {3, 0.0f, "Low"},
      {3, 0.3f, "Low"},
      {3, 0.375f, "Mid"},
      {3, 0.6f, "Mid"},
      {3, 0.625f, "High"},
      {3, 1.0f, "High"},
      // Not stepped: the formatter's text.
      {4, 0.5f, "50.0%"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.index << " at " << c.value);
    host_.SetParameter(c.index, c.value);
    const TestHost::Text text = host_.GetText(effGetParamDisplay, c.index);
    EXPECT_EQ(text.text, c.text);
    // Names that fit into seven characters are written whole, with only the terminator after them.
    EXPECT_EQ(text.bytesWritten, std::strlen(c.text) + 1);
  }
}

// --- Pins -----------------------------------------------------------------------------

struct PinExpectation {
  const char* label;
  std::int32_t flags;
};

// Both pins of a pair are expected to carry the stereo flag, not just the first.
constexpr std::int32_t kStereo = Vst2::kVstPinIsActive | Vst2::kVstPinIsStereo;
constexpr std::int32_t kMono = Vst2::kVstPinIsActive;
// A byte that still has this value after a request is taken as not written.
constexpr unsigned char kPinFill = 0x5A;

TEST(MakeIoDescriptorsTest, BusesAreNamedByTheirChannels) {
  using Buses = std::vector<std::pair<std::string, std::int32_t>>;
  // Mono numbers go on from the last stereo channel: one pair takes channels 1 and 2, so the first
  // mono bus is 3, and after six pairs it is 13. Without a pair no bus has the bare name, and mono
  // numbering starts at 1. Zero of both gives an empty list.
  const struct {
    std::uint32_t pairs;
    std::uint32_t mono;
    Buses buses;
  } cases[] = {
      {1, 0, {{"Output", 2}}},
      {2, 2, {{"Output", 2}, {"Output 3/4", 2}, {"Output 5", 1}, {"Output 6", 1}}},
      {1, 2, {{"Output", 2}, {"Output 3", 1}, {"Output 4", 1}}},
      {0, 2, {{"Output 1", 1}, {"Output 2", 1}}},
      {0, 3, {{"Output 1", 1}, {"Output 2", 1}, {"Output 3", 1}}},
      {0, 0, {}},
      {6,
       1,
       {{"Output", 2},
        {"Output 3/4", 2},
        {"Output 5/6", 2},
        {"Output 7/8", 2},
        {"Output 9/10", 2},
        {"Output 11/12", 2},
        {"Output 13", 1}}},
  };
  for (const auto& c : cases) {
    Buses made;
    for (const IoDescriptor& bus : makeIoDescriptors("Output", c.pairs, c.mono)) {
      made.emplace_back(bus.name, bus.channels);
    }
    EXPECT_EQ(made, c.buses) << c.pairs << " pairs, " << c.mono << " mono";
  }
}

// A pin record filled with kPinFill before the plug-in writes into it.
struct PinRecord {
  VstIntPtr answer = 0;
  // Raw bytes rather than a VstPinProperties, so that every byte can be compared with the fill.
  // The alignment makes the cast in properties() valid.
  alignas(VstPinProperties) unsigned char bytes[Vst2::kPinPropertiesSize];
  const VstPinProperties& properties() const {
    return *reinterpret_cast<const VstPinProperties*>(bytes);
  }
};

PinRecord GetPin(TestHost& host, bool output, std::int32_t index) {
  PinRecord pin;
  std::memset(pin.bytes, kPinFill, sizeof pin.bytes);
  // The request and its pin number go through the dispatcher just as a host sends them; the number
  // is passed on unchecked so that tests can ask for pins that do not exist.
  pin.answer =
      host.Dispatch(output ? effGetOutputProperties : effGetInputProperties, index, 0, pin.bytes);
  return pin;
}

using ShellPinTest = ShellTestBase;

TEST_F(ShellPinTest, PinsFollowTheProductsBusLists) {
  const std::string longName(70, 'B');
  // A bus of two channels becomes two pins with the same label, and a mono bus one pin. The last
  // case has nine pairs, 18 channels, of which only the first 16 become pins, so "Output 17/18"
  // does not appear.
  const struct {
    const char* what;
    std::vector<IoDescriptor> inputs;
    std::vector<IoDescriptor> outputs;
    std::vector<PinExpectation> inputPins;
    std::vector<PinExpectation> outputPins;
  } cases[] = {
      {"instrument",
       {},
       makeIoDescriptors("Output", 1, 0),
       {},
       {{"Output", kStereo}, {"Output", kStereo}}},
      {"two pairs and two mono buses",
       {},
       makeIoDescriptors("Output", 2, 2),
       {},
       {{"Output", kStereo},
        {"Output", kStereo},
        {"Output 3/4", kStereo},
        {"Output 3/4", kStereo},
        {"Output 5", kMono},
        {"Output 6", kMono}}},
      {"mono buses only",
       {},
       makeIoDescriptors("Out", 0, 3),
       {},
       {{"Out 1", kMono}, {"Out 2", kMono}, {"Out 3", kMono}}},
      {"an effect's inputs",
       {{"Input", 2}, {"Sidechain", 1}},
       makeIoDescriptors("Output", 1, 0),
       {{"Input", kStereo}, {"Input", kStereo}, {"Sidechain", kMono}},
       {{"Output", kStereo}, {"Output", kStereo}}},
      {"no outputs", {{"Input", 1}}, {}, {{"Input", kMono}}, {}},
      {"more than 16 channels",
       {},
       makeIoDescriptors("Output", 9, 0),
       {},
       {{"Output", kStereo},
        {"Output", kStereo},
        {"Output 3/4", kStereo},
        {"Output 3/4", kStereo},
        {"Output 5/6", kStereo},
        {"Output 5/6", kStereo},
        {"Output 7/8", kStereo},
        {"Output 7/8", kStereo},
        {"Output 9/10", kStereo},
        {"Output 9/10", kStereo},
        {"Output 11/12", kStereo},
        {"Output 11/12", kStereo},
        {"Output 13/14", kStereo},
        {"Output 13/14", kStereo},
        {"Output 15/16", kStereo},
        {"Output 15/16", kStereo}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The lists are global and are read while the plug-in is made, so they have to be in place
    // before Make.
    gProductInputs = c.inputs;
    gProductOutputs = c.outputs;
    Make();
    EXPECT_EQ(host_.effect()->numInputs, static_cast<std::int32_t>(c.inputPins.size()));
    EXPECT_EQ(host_.effect()->numOutputs, static_cast<std::int32_t>(c.outputPins.size()));
    for (bool output : {false, true}) {
      const std::vector<PinExpectation>& pins = output ? c.outputPins : c.inputPins;
      for (std::size_t i = 0; i < pins.size(); ++i) {
        SCOPED_TRACE(::testing::Message() << (output ? "output " : "input ") << i);
        const PinRecord pin = GetPin(host_, output, static_cast<std::int32_t>(i));
        EXPECT_EQ(pin.answer, 1);
        EXPECT_STREQ(pin.properties().label, pins[i].label);
        EXPECT_EQ(pin.properties().flags, pins[i].flags);
        // Nothing but the label and the flags is written.
        for (std::size_t b = offsetof(VstPinProperties, flags) + 4; b < sizeof pin.bytes; ++b) {
          ASSERT_EQ(pin.bytes[b], kPinFill) << "byte " << b;
        }
      }
      // The first index past the list, the channel limit, a far larger one and a negative one must
      // all answer 0 and leave the record alone. For the layout with 16 pins the first two are the
      // same index.
      for (std::int32_t past : {static_cast<std::int32_t>(pins.size()), 16, 1000, -1}) {
        const PinRecord pin = GetPin(host_, output, past);
        EXPECT_EQ(pin.answer, 0) << past;
        EXPECT_EQ(pin.bytes[0], kPinFill) << past;
      }
      // A null record answers 0 even for pin 0, which exists in most of the layouts.
      EXPECT_EQ(
          host_.Dispatch(output ? effGetOutputProperties : effGetInputProperties, 0, 0, nullptr),
          0);
    }
    host_.Close();
  }

  // A bus name longer than a pin label is cut to 63 characters.
  gProductInputs.clear();
  // The name has 70 characters. The label keeps 63 of them and then a terminator, which the string
  // constructor below relies on.
  gProductOutputs = {{longName, 1}};
  Make();
  const PinRecord pin = GetPin(host_, true, 0);
  EXPECT_EQ(pin.answer, 1);
  EXPECT_EQ(std::string(pin.properties().label), longName.substr(0, 63));
  EXPECT_EQ(pin.properties().flags, kMono);
}

TEST_F(ShellPinTest, TheEngineGetsEveryChannelOfTheLayout) {
  gProductInputs = {{"Input", 2}, {"Sidechain", 1}};
  gProductOutputs = makeIoDescriptors("Output", 2, 2);
  Make();
  StartAudio(48000.0f);
  host_.Render({700});
  const std::vector<ShellTest::Slice> slices = Engine().Slices();
  // 700 frames make slices of 512 and 188.
  ASSERT_EQ(slices.size(), 2u);
  for (const ShellTest::Slice& slice : slices) {
    EXPECT_EQ(slice.inputCount, 3u);
    // Channels, not buses, are counted: 2 + 1 inputs, and 2 + 2 + 1 + 1 outputs.
    EXPECT_EQ(slice.outputCount, 6u);
  }
  for (std::size_t c = 0; c < 6; ++c) {
    EXPECT_EQ(slices[1].outputs[c], slices[0].outputs[c] + 512) << c;
    const std::vector<float>& out = host_.Output()[c];
    // Frame 64 is the first after StartAudio's buffer, whose fade-in keeps it from being a steady
    // 0.25.
    for (std::size_t k = 64; k < out.size(); ++k) ASSERT_EQ(out[k], 0.25f) << c << " " << k;
  }
  for (std::size_t c = 0; c < 3; ++c) EXPECT_EQ(slices[1].inputs[c], slices[0].inputs[c] + 512);

  // The counts handed on are those of the leading channels the host gives;
  // without an input array there are no inputs.
  Engine().ClearSlices();
  std::vector<std::vector<float>> buffers(6, std::vector<float>(32, 0.0f));
  // Only the fourth output is null. Counting stops there, so the engine is told of three outputs
  // although the fifth and sixth have buffers.
  float* outputs[6] = {buffers[0].data(), buffers[1].data(), buffers[2].data(),
                       nullptr,           buffers[4].data(), buffers[5].data()};
  // Called through the effect's function pointer and not through the test host, because the host
  // object would supply its own complete channel arrays.
  host_.effect()->processReplacing(host_.effect(), nullptr, outputs, 32);
  ASSERT_EQ(Engine().Slices().size(), 1u);
  EXPECT_EQ(Engine().Slices()[0].inputCount, 0u);
  EXPECT_EQ(Engine().Slices()[0].outputCount, 3u);
}

// The wrappers' bus query on a layout of several buses.
TEST_F(ShellPinTest, IoConfigurationQueryOnSeveralBuses) {
  gProductInputs = {{"Input", 2}, {"Sidechain", 1}};
  gProductOutputs = makeIoDescriptors("Output", 2, 2);
  Make();
  const float inputs = GenericVSTPlugin::kIoConfigInputs;
  const float outputs = GenericVSTPlugin::kIoConfigOutputs;
  const auto query = [this](VstIntPtr value, float list, unsigned char* record) {
    // The whole record is filled first, so the checks can tell which bytes an answer writes and
    // which it leaves alone.
    std::memset(record, 0xAA, 32);
    return host_.Dispatch(effVendorSpecific, GenericVSTPlugin::kIoConfigRequest, value, record,
                          list);
  };
  // Packs a query value: the command in the low byte and the bus index from bit 16 up. The table
  // below uses command 0 and adds the real one later with an OR, so bus(0, 1) | 3 asks for the
  // channels of the second bus.
  const auto bus = [](int command, int index) -> VstIntPtr { return command | (index << 16); };
  unsigned char record[32];

  // Command 1 gives the number of buses as a 64-bit integer. The float argument chooses between
  // the input and output lists.
  ASSERT_EQ(query(1, outputs, record), 1);
  std::int64_t count = 0;
  // Copied out, since the byte array need not be aligned for a 64-bit read.
  std::memcpy(&count, record, sizeof count);
  EXPECT_EQ(count, 4);
  ASSERT_EQ(query(1, inputs, record), 1);
  std::memcpy(&count, record, sizeof count);
  EXPECT_EQ(count, 2);

  const struct {
    VstIntPtr value;
    float list;
    const char* name;
    std::int32_t channels;
  } buses[] = {
      {bus(0, 0), outputs, "Output", 2},
      {bus(0, 1), outputs, "Output 3/4", 2},
      {bus(0, 2), outputs, "Output 5", 1},
      {bus(0, 3), outputs, "Output 6", 1},
      {bus(0, 0), inputs, "Input", 2},
      {bus(0, 1), inputs, "Sidechain", 1},
      {bus(0, 3) | 0xAB00, outputs, "Output 6", 1},  // bits 8 to 15 are not looked at
  };
  for (const auto& b : buses) {
    SCOPED_TRACE(b.name);
    const char* name = nullptr;
    ASSERT_EQ(query(b.value | 2, b.list, record), 1);
    // Command 2 puts the address of the name into the record, not its characters.
    std::memcpy(&name, record, sizeof name);
    EXPECT_STREQ(name, b.name);
    ASSERT_EQ(query(b.value | 3, b.list, record), 1);
    std::int32_t channels = 0;
    std::memcpy(&channels, record, sizeof channels);
    EXPECT_EQ(channels, b.channels);
    // Command 3 writes a 32-bit channel count and nothing after it.
    EXPECT_EQ(record[4], 0xAA);
    ASSERT_EQ(query(b.value | 4, b.list, record), 1);
    std::memcpy(&channels, record, sizeof channels);
    EXPECT_EQ(channels, b.channels);
    // Command 4 gives both: the channel count at offset 0 and the name's address at offset 8. The
    // four bytes between them are left as they were.
    for (int i = 4; i < 8; ++i) EXPECT_EQ(record[i], 0xAA);
    std::memcpy(&name, record + 8, sizeof name);
    EXPECT_STREQ(name, b.name);
  }
  // Buses past the list, unknown commands and negative values answer 0 and
  // write nothing.
  for (const auto& [value, list] :
       std::vector<std::pair<VstIntPtr, float>>{{bus(2, 4), outputs},
                                                {bus(3, 2), inputs},
                                                {bus(4, 0xFFFF), outputs},
                                                {bus(5, 0), outputs},
                                                {bus(0, 0), outputs},
                                                {-1, outputs},
                                                {bus(1, 0), 0.898f}}) {
    // The output list has four buses, so index 4 is the first one past it; the input list has two,
    // so index 2 is. Commands 0 and 5 are outside 1 to 4, and the last row has a good command with
    // a float that chooses neither list.
    SCOPED_TRACE(::testing::Message() << value << " " << list);
    EXPECT_EQ(query(value, list, record), 0);
    for (unsigned char b : record) ASSERT_EQ(b, 0xAA);
  }
  // With no record to write to, each of the four commands answers 0, although the same values with
  // a record are answered.
  for (int command = 1; command <= 4; ++command) {
    EXPECT_EQ(host_.Dispatch(effVendorSpecific, GenericVSTPlugin::kIoConfigRequest, command,
                             nullptr, outputs),
              0);
  }
}

// --- NKS and the script table host ----------------------------------------------------

using ShellNksTest = ShellTestBase;

TEST_F(ShellNksTest, WithoutNksTheNoteFunctionsDoNothing) {
  // The test host has been given no answer for the NKS capability, so opening the plug-in must
  // leave the scripts' enableNKS callback uncalled.
  Make();
  host_.Dispatch(effOpen);
  EXPECT_EQ(Number("return test.enableNKS"), 0.0);
  EXPECT_FALSE(Eval("return host.supportsNKS()").flag);
  host_.ClearRequests();
  // Even nil is accepted: without NKS the function returns before it looks at its argument. With
  // NKS the same call is a script error.
  EXPECT_EQ(Text("return errorOf(host.setNKSNoteInfo, nil)"), "ok");
  EXPECT_EQ(Text("return errorOf(host.setNKSNoteInfo, noteTable())"), "ok");
  EXPECT_EQ(Text("return errorOf(host.setNKSNotePressed, 60, true)"), "ok");
  EXPECT_EQ(Text("return errorOf(host.requestNKSMainThreadCallback)"), "ok");
  EXPECT_TRUE(host_.RequestsOf(Vst2::audioMasterVendorSpecific).empty());
  // The display updates reach the host all the same.
  EXPECT_EQ(Text("host.updateProgramName() host.updateParameters() return 'done'"), "done");
  // One request for each of the two update calls.
  EXPECT_EQ(host_.RequestsOf(Vst2::audioMasterUpdateDisplay).size(), 2u);
}

TEST_F(ShellNksTest, NoteInformationReachesTheHostWithinItsRecords) {
  // Set before the plug-in is opened, since it is at effOpen that the scripts are told of NKS.
  host_.canDoAnswers["NIMKPIVendorSpecificCallbacks"] = 1;
  Make();
  host_.Dispatch(effOpen);
  // Opened twice on purpose: the callback count below must still be 1.
  host_.Dispatch(effOpen);
  EXPECT_EQ(Number("return test.enableNKS"), 1.0);
  EXPECT_TRUE(Eval("return host.supportsNKS()").flag);

  host_.ClearRequests();
  ASSERT_EQ(Text("return errorOf(host.setNKSNoteInfo, noteTable())"), "ok");
  const std::vector<TestHost::Request> sent = host_.RequestsOf(Vst2::audioMasterVendorSpecific);
  // Three requests for each of 128 notes, grouped by note: colour, kind, name. Note n therefore
  // begins at 3 * n, and comes from table entry n + 1 because Lua lists start at 1.
  ASSERT_EQ(sent.size(), 384u);
  for (std::size_t n = 0; n < 128; ++n) {
    SCOPED_TRACE(n);
    const TestHost::Request& colour = sent[3 * n];
    const TestHost::Request& kind = sent[3 * n + 1];
    const TestHost::Request& name = sent[3 * n + 2];
    EXPECT_EQ(colour.index, GenericVSTPlugin::kNksNoteColour);
    // The script names colours by text; the record carries the note and the colour's position in
    // the list of 18, counted from 0. Note 20, for example, has 20 % 18 = 2, "Light Orange".
    EXPECT_EQ(colour.bytes, (std::vector<std::uint8_t>{static_cast<std::uint8_t>(n),
                                                       static_cast<std::uint8_t>(n % 18)}));
    EXPECT_EQ(kind.index, GenericVSTPlugin::kNksNoteKind);
    EXPECT_EQ(kind.bytes, (std::vector<std::uint8_t>{static_cast<std::uint8_t>(n),
                                                     static_cast<std::uint8_t>(n % 2)}));
    EXPECT_EQ(name.index, GenericVSTPlugin::kNksNoteName);
    // A name record has a fixed size of 130 bytes, however short the name: the note number, up to
    // 128 characters and a final zero.
    ASSERT_EQ(name.value, 130);
    ASSERT_EQ(name.bytes.size(), 130u);
    EXPECT_EQ(name.bytes[0], n);
    EXPECT_EQ(name.bytes[129], 0);
    const std::string text(reinterpret_cast<const char*>(name.bytes.data() + 1));
    // Note 0's name of 200 characters arrives as its first 128.
    std::string longName;
    for (int i = 0; i < 20; ++i) longName += "abcdefghij";
    // Note 1's name is the number 42 in the script's table; it is accepted and sent as the text
    // "42".
    const std::string expected = n == 0   ? longName.substr(0, 128)
                                 : n == 1 ? "42"
                                          : "Note " + std::to_string(n);
    EXPECT_EQ(text, expected);
    EXPECT_EQ(colour.opt, 0.0f);
  }
}

TEST_F(ShellNksTest, BadNoteInformationRaisesScriptErrors) {
  host_.canDoAnswers["NIMKPIVendorSpecificCallbacks"] = 1;
  Make();
  host_.Dispatch(effOpen);
  // sentBefore follows from three requests a note. Entry 5 is note 4, so notes 0 to 3 have sent
  // 12. A bad colour in entry 3 comes after two whole notes, 6. A bad kind in entry 1 comes after
  // that note's colour, 1, and a bad name in entry 2 after 3 + 2 = 5. A wrong table length, 127 or
  // 129, is found before anything is sent. A number is refused as a colour though it is accepted
  // as a name.
  const struct {
    const char* call;
    const char* error;
    std::size_t sentBefore;
  } cases[] = {
      {"nil", "expected table as first argument of setNKSNoteInfo", 0},
      {"'notes'", "expected table as first argument of setNKSNoteInfo", 0},
      {"(function() local t = noteTable() t[128] = nil return t end)()",
       "note color list must have 128 entries in setNKSNoteInfo", 0},
      {"(function() local t = noteTable() t[129] = t[1] return t end)()",
       "note color list must have 128 entries in setNKSNoteInfo", 0},
      {"(function() local t = noteTable() t[5] = 'red' return t end)()", "not a table", 12},
      {"(function() local t = noteTable() t[3][1] = 'Pink' return t end)()",
       "invalid option 'Pink'", 6},
      {"(function() local t = noteTable() t[3][1] = 7 return t end)()",
       "string expected, got number", 6},
      {"(function() local t = noteTable() t[1][2] = 'Other' return t end)()",
       "invalid option 'Other'", 1},
      {"(function() local t = noteTable() t[2][3] = {} return t end)()",
       "string expected, got table", 5},
      {"(function() local t = noteTable() t[2][3] = nil return t end)()",
       "string expected, got nil", 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.call);
    host_.ClearRequests();
    // errorOf catches the error inside the script and returns its message, so the chunk itself
    // succeeds and Eval does not report a failure.
    const std::string error =
        Text(std::string("return errorOf(host.setNKSNoteInfo, ") + c.call + ")");
    // Searched for and not compared whole, because Lua may put more text around the message.
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
    // Requests sent before the error stay sent.
    EXPECT_EQ(host_.RequestsOf(Vst2::audioMasterVendorSpecific).size(), c.sentBefore);
  }
}

TEST_F(ShellNksTest, PressedNotesAndMainThreadCallbacks) {
  host_.canDoAnswers["NIMKPIVendorSpecificCallbacks"] = 1;
  Make();
  host_.Dispatch(effOpen);
  host_.ClearRequests();
  EXPECT_EQ(Text("host.setNKSNotePressed(60, true) host.setNKSNotePressed(61, nil)\n"
                 "host.setNKSNotePressed(0, 0) host.setNKSNotePressed(127, false) return 'ok'"),
            "ok");
  const std::vector<TestHost::Request> sent = host_.RequestsOf(Vst2::audioMasterVendorSpecific);
  // The second byte follows Lua's idea of truth: only nil and false give 0, so the number 0 counts
  // as pressed. Notes 0 and 127 are the ends of the allowed range.
  const std::vector<std::vector<std::uint8_t>> records = {{60, 1}, {61, 0}, {0, 1}, {127, 0}};
  ASSERT_EQ(sent.size(), records.size());
  for (std::size_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(sent[i].index, GenericVSTPlugin::kNksNotePressed);
    EXPECT_EQ(sent[i].value, 2);
    EXPECT_EQ(sent[i].bytes, records[i]);
  }
  // Notes outside 0..127 are no notes: a script error, and nothing is sent.
  host_.ClearRequests();
  // One past the top, one below the bottom, a number too large for a byte, and text that is no
  // number. Only the fact of an error is checked, not its wording.
  for (const char* note : {"128", "-1", "300", "'C4'"}) {
    const std::string error =
        Text(std::string("return errorOf(host.setNKSNotePressed, ") + note + ", true)");
    EXPECT_NE(error, "ok") << note;
  }
  EXPECT_TRUE(host_.RequestsOf(Vst2::audioMasterVendorSpecific).empty());

  // Three requests between two ticks give one callback at the next tick and
  // none at the tick after.
  Eval(
      "host.requestNKSMainThreadCallback() host.requestNKSMainThreadCallback()\n"
      "host.requestNKSMainThreadCallback()");
  // The callback comes from a later tick and not from the request itself, so the test polls. The
  // long limit only matters on failure; each look takes the Lua lock briefly, and the sleep leaves
  // the tick time to take it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (Number("return test.nks") < 1.0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(Number("return test.nks"), 1.0);
  // Gives a second, unwanted callback the time to appear; without the wait the check below would
  // only repeat the one above.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  EXPECT_EQ(Number("return test.nks"), 1.0);
}

// --- Window resizing ---------------------------------------------------------------------

// An editor with a rectangle of its own, to see what resizing does to it.
class RectangleEditor : public Vst2::EditorBase {
 public:
  explicit RectangleEditor(Vst2::PluginBase* plugin) : EditorBase(plugin) {}
  bool getRect(ERect** rect) override {
    *rect = &rect_;
    return true;
  }
  // The fields of an ERect are top, left, bottom, right, so this is 200 wide and 300 high.
  ERect rect_{0, 0, 300, 200};
};

using ShellResizeTest = ShellTestBase;

TEST_F(ShellResizeTest, TheHostIsAskedForTheScaledSize) {
  // Sizes are multiplied by the scale and rounded to the nearest whole pixel, halves upwards: 401
  // * 1.5 = 601.5 is sent as 602, and 301 * 1.5 = 451.5 as 452. In the last row 60000 and 40000
  // are both held at 32767. A host answer of 0 makes the script call return false, except in the
  // row with the other vendor string, where it still counts as done.
  const struct {
    float scale;
    int width;
    int height;
    VstIntPtr hostAnswer;
    const char* vendor;
    VstIntPtr sentWidth;
    VstIntPtr sentHeight;
    bool result;
  } cases[] = {
      {1.5f, 400, 300, 1, "Kestrune Test Rig", 600, 450, true},
      {1.5f, 401, 301, 1, "Kestrune Test Rig", 602, 452, true},
      {1.0f, 400, 300, 0, "Kestrune Test Rig", 400, 300, false},
      {1.5f, 400, 300, 0, "Bitwig GmbH", 600, 450, true},
      // Larger than a window rectangle can hold: the largest one.
      {2.0f, 30000, 20000, 1, "Kestrune Test Rig", 32767, 32767, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << " at " << c.scale);
    host_.vendorString = c.vendor;
    host_.sizeWindowAnswer = c.hostAnswer;
    // Set before Make, because the shell's editor reads the global scale in its constructor.
    SetGlobalUIScale(c.scale);
    Make();
    host_.ClearRequests();
    // The warnings go to stderr, so the output of this one call is caught to be checked below.
    testing::internal::CaptureStderr();
    const bool result = Eval("return host.resizeWindow(" + std::to_string(c.width) + ", " +
                             std::to_string(c.height) + ")")
                            .flag;
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, c.result);
    const std::vector<TestHost::Request> sizes = host_.RequestsOf(audioMasterSizeWindow);
    // The host is asked exactly once, even though it has not said that it can resize; the width
    // travels as the index and the height as the value.
    ASSERT_EQ(sizes.size(), 1u);
    EXPECT_EQ(sizes[0].index, c.sentWidth);
    EXPECT_EQ(sizes[0].value, c.sentHeight);
    const std::vector<TestHost::Request> canDo = host_.RequestsOf(audioMasterCanDo);
    // The capability question is put once for each resize, and without a positive answer the
    // warning below is printed.
    ASSERT_EQ(canDo.size(), 1u);
    EXPECT_EQ(canDo[0].text, "sizeWindow");
    // The shell makes its editor with the plug-in, so the no-editor warning never shows.
    EXPECT_EQ(printed.find("ResizeWindow called with no editor -> should not happen.\n"),
              std::string::npos);
    EXPECT_NE(printed.find("Host does not support sizeWindow, trying anyway.\n"),
              std::string::npos);
    host_.Close();
  }
}

TEST_F(ShellResizeTest, TheEditorRectangleFollowsOnlyAnAcceptedResize) {
  // With the capability answered, no warning is printed, which the empty stderr text further down
  // depends on.
  host_.canDoAnswers["sizeWindow"] = 1;
  SetGlobalUIScale(1.5f);
  Make();
  auto editor = std::make_unique<RectangleEditor>(&Plugin());
  // Kept before the pointer is moved into the plug-in, which owns the editor from then on. It
  // replaces the one the shell made.
  RectangleEditor* rectangle = editor.get();
  Plugin().setEditor(std::move(editor));

  testing::internal::CaptureStderr();
  EXPECT_TRUE(Eval("return host.resizeWindow(400, 300)").flag);
  // 400 and 300 at 1.5: the rectangle holds the scaled size that was sent to the host, not the
  // script's numbers.
  EXPECT_EQ(rectangle->rect_.right, 600);
  EXPECT_EQ(rectangle->rect_.bottom, 450);

  // From here the host refuses. 800 at 1.5 would be 1200, so the unchanged 600 and 450 show that
  // the rectangle is written only after the host has agreed.
  host_.sizeWindowAnswer = 0;
  EXPECT_FALSE(Eval("return host.resizeWindow(800, 800)").flag);
  EXPECT_EQ(rectangle->rect_.right, 600);
  EXPECT_EQ(rectangle->rect_.bottom, 450);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

  // Sizes that are no window sizes are script errors; the host is not asked.
  host_.ClearRequests();
  // A negative width, a height out of range, a width that is text and a missing height.
  for (const char* arguments : {"-1, 300", "400, 70000", "'wide', 300", "400"}) {
    EXPECT_NE(Text(std::string("return errorOf(host.resizeWindow, ") + arguments + ")"), "ok")
        << arguments;
  }
  EXPECT_TRUE(host_.RequestsOf(audioMasterSizeWindow).empty());
}

// --- Chunks ----------------------------------------------------------------------------------

using ShellChunkTest = ShellTestBase;

TEST_F(ShellChunkTest, ChunksCarryTheScriptsBytesExactly) {
  Make();
  // An empty save answers 0 and hands the host no pointer.
  void* data = &data;
  // data starts out holding its own address, which is not null, so the null checked next must have
  // been written by the call.
  EXPECT_EQ(host_.Dispatch(effGetChunk, 0, 0, &data), 0);
  EXPECT_EQ(data, nullptr);

  // The doubled backslashes reach Lua as the escapes \0 and \255. The state therefore has a zero
  // in the middle and a byte above 127, which any handling as a C string would lose.
  Eval("test.saveText = 'bin\\0ary\\255'");
  const std::vector<std::uint8_t> bytes = {'b', 'i', 'n', 0, 'a', 'r', 'y', 255};
  EXPECT_EQ(host_.GetChunk(), bytes);
  // The flag asks for the other kind of chunk; both kinds carry the same script state.
  EXPECT_EQ(host_.GetChunk(true), bytes);

  const std::vector<std::uint8_t> state = {'s', 0, 't', 0xFF, 'e'};
  // A restored chunk answers with its length in bytes.
  EXPECT_EQ(host_.SetChunk(state), 5);
  EXPECT_EQ(host_.SetChunk(state, true), 5);
  // Called on the plug-in directly to pass a real pointer with length 0, and then a null pointer
  // with a length. Both answer 0 and must not reach the scripts, so the count below stays at the
  // two good chunks.
  EXPECT_EQ(Plugin().setChunk(const_cast<std::uint8_t*>(state.data()), 0, false), 0);
  EXPECT_EQ(Plugin().setChunk(nullptr, 5, false), 0);
  EXPECT_EQ(Number("return #test.restored"), 2.0);
  // The literal is split because C++ would take the e as one more hex digit of \xff. The length 5
  // is given since the text contains a zero.
  EXPECT_EQ(Text("return test.restored[1]"), std::string("s\0t\xff"
                                                         "e",
                                                         5));
  EXPECT_EQ(Text("return test.restored[2]"), std::string("s\0t\xff"
                                                         "e",
                                                         5));
}

}  // namespace
