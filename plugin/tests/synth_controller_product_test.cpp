// The synth controller with the real engine and the product's own synth
// script from the staged product folder: state chunks of a real patch, data
// folders, the host parameters' descriptions, GUI messages and a rendered
// note.

#include <gtest/gtest.h>
#include <lauxlib.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "document/patch_files.h"
#include "document/tests/support/fingerprints.h"
#include "engine/facade/synth.h"
#include "engine/facade/tests/support/voice_patch.h"
#include "modules/processors/delay_ring.h"
#include "plugin/gui_message_channel.h"
#include "plugin/multi_parameter_controller.h"
#include "plugin/parameter_storage.h"
#include "plugin/script/synth_controller.h"
#include "plugin/tests/support/fake_dsp.h"
#include "plugin/tests/support/fake_vst_host.h"
#include "script/lua_state.h"

namespace {

using Quorvane::test::OldFingerprint;

const std::string kProductFolder =
    std::string(QUORVANE_STAGE_ROOT) + "/Kestrune Audio/Quorvane RK-3";

using QuorvaneTest::kVoicePatch;

class Messages final : public ZyqGUIMessageListener {
 public:
  void MessageReceived(const void* bytes, std::uint64_t length) override {
    std::lock_guard<std::mutex> lock(mutex);
    received.emplace_back(static_cast<const char*>(bytes), length);
  }
  std::mutex mutex;
  std::vector<std::string> received;
};

// One plug-in instance as the shell builds it, with the product script.
struct Instance {
  Instance() {
    setenv("PROGRAMFILES", QUORVANE_STAGE_ROOT, 1);
    storage.SetParameterCount(40);
    controller.Init(&synth, &parameters, &synthEndpoint);
    controller.Resume(48000.0f);
  }
  ~Instance() { controller.Close(); }

  // Slices of 512 frames; returns the left output.
  std::vector<float> Render(uint32_t frames, std::vector<MidiEvent> midi = {}) {
    std::vector<float> left(frames), right(frames);
    for (uint32_t done = 0; done < frames;) {
      const uint32_t n = std::min<uint32_t>(512, frames - done);
      MidiEventList list;
      for (const MidiEvent& e : midi)
        if (e.frame >= done && e.frame < done + n)
          list.Add({e.frame - done, e.status, e.data1, e.data2, 0, 0});
      float* outputs[2] = {left.data() + done, right.data() + done};
      controller.Process(&list, nullptr, nullptr, outputs, n, true, 0, 2, nullptr);
      done += n;
    }
    return left;
  }

  // Waits until the script has no patch waiting and the engine is free.
  bool WaitForLoad(bool render) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < end) {
      if (RunString(controller,
                    "return tostring(require('synth_controller').pendingPatch == nil)") == "true" &&
          controller.StateWord() == 0)
        return true;
      if (render) Render(512);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  std::string PatchText() {
    return RunString(controller, "return (synth.specialRequestReturningString(2300))");
  }

  FakeVstHost host;
  MultiParameterStorageVST storage{&host};
  // Sized before the controller over it is made, as the plug-in shell does.
  bool sized = (storage.SetParameterCount(40), true);
  ZyqMultiParameterController parameters{storage, false};
  GUIMessageChannel channel;
  ZyqSimpleGUICommunicationForSynth synthEndpoint{channel};
  Quorvane::Synth synth;
  ZyqSynthController controller{(kProductFolder + "/support.lua").c_str(), nullptr};
};

TEST(SynthControllerProduct, StateChunkRoundTripsThePatch) {
  std::string chunk;
  std::string saved;
  {
    Instance a;
    RunString(a.controller, std::string("require('synth_controller').requestPatchLoad([==[") +
                                kVoicePatch + "]==])");
    ASSERT_TRUE(a.WaitForLoad(true));
    EXPECT_EQ(
        RunString(a.controller, "return tostring(require('synth_controller').lastLoadAnswer)"),
        "1");
    saved = a.PatchText();
    ASSERT_NE(saved.find("CompactVCO"), std::string::npos);
    ASSERT_NE(saved.find("inAmplitude1"), std::string::npos);
    const uint64_t n = a.controller.SaveState(nullptr, 0);
    ASSERT_GT(n, 0u);
    chunk.assign(n, '\0');
    ASSERT_EQ(a.controller.SaveState(chunk.data(), n), n);
    const std::string midi = "midiSettings 2 1 128 0 0\n";
    const std::string name = "patchName Untitled\n";
    EXPECT_EQ(
        chunk.rfind("QRK3STATE 3 " + std::to_string(saved.size()) + " " +
                        std::to_string(name.size()) + " " + std::to_string(midi.size()) + "\n",
                    0),
        0u);
    const std::string body = chunk.substr(chunk.find('\n') + 1);
    EXPECT_EQ(body.substr(0, saved.size()), saved);
    EXPECT_EQ(body.substr(saved.size()), name + midi);
  }
  Instance b;
  EXPECT_NE(b.PatchText(), saved);
  b.controller.RestoreState(chunk.data(), chunk.size());
  // No slices: the safe context comes from the idle thread's fallback.
  ASSERT_TRUE(b.WaitForLoad(false));
  EXPECT_EQ(b.PatchText(), saved);

  // A chunk that is not ours, or cut short, leaves the patch alone.
  const std::string before = b.PatchText();
  for (const std::string& bad : {std::string("garbage"), chunk.substr(0, chunk.size() - 3)}) {
    b.controller.RestoreState(bad.data(), bad.size());
    ASSERT_TRUE(b.WaitForLoad(false));
    EXPECT_EQ(b.PatchText(), before);
  }
}

TEST(SynthControllerProduct, RendersANoteThroughTheController) {
  Instance a;
  RunString(a.controller, std::string("require('synth_controller').requestPatchLoad([==[") +
                              kVoicePatch + "]==])");
  ASSERT_TRUE(a.WaitForLoad(true));
  const std::vector<float> left = a.Render(2 * 48000, {{100, 0x90, 69, 100, 0, 0.0f}});
  double energy = 0.0;
  for (float s : left) {
    ASSERT_TRUE(std::isfinite(s));
    energy += static_cast<double>(s) * s;
  }
  EXPECT_GT(energy / static_cast<double>(left.size()), 1e-6);
  EXPECT_EQ(a.controller.GetSlot(kSlotHeldNotes + 2), static_cast<float>(1 << (69 - 48)));
}

TEST(SynthControllerProduct, DataPathsParametersAndMessages) {
  Instance a;
  for (const char* kind : {"Fonts", "Bitmaps", "Modules"})
    EXPECT_EQ(RunString(a.controller, std::string("return callbacks.getDataPath('") + kind + "')"),
              kProductFolder + "/" + kind);
  EXPECT_EQ(RunString(a.controller, "return tostring(callbacks.getDataPath('Other'))"), "nil");
  EXPECT_EQ(a.storage.CopyParameterInfo(0).name, "Macro 1");
  EXPECT_EQ(a.storage.CopyParameterInfo(4).name, "Output Gain");
  EXPECT_EQ(a.storage.CopyParameterInfo(39).name, "Parameter 40");
  // The linked parameters show their value in the unit of what they move,
  // the way the document maps the host's 0..1 onto the knob.
  struct Shown {
    std::uint64_t index;
    const char* name;
    float normalized;
    const char* display;
  };
  const Shown shown[] = {
      {0, "Macro 1", 0.5f, "50.0%"},
      {4, "Output Gain", 0.5f, "0.0dB"},
      {4, "Output Gain", 1.0f, "12.0dB"},
      {4, "Output Gain", 0.0f, "-inf dB"},
      {5, "Delay Amount", 0.25f, "25.0%"},
      {6, "Reverb Amount", 1.0f, "100.0%"},
      {9, "Tempo", 0.0f, "5.00BPM"},
      {9, "Tempo", 0.5f, "50.0BPM"},
      {9, "Tempo", 1.0f, "500BPM"},
      {10, "Play", 0.0f, "Off"},
      {10, "Play", 1.0f, "On"},
      {11, "Swing", 0.75f, "50.0%"},
      {12, "Clock Division", 0.0f, "1/4"},
      {12, "Clock Division", 0.14f, "1/4"},
      {12, "Clock Division", 0.15f, "1/4T"},
      {12, "Clock Division", 0.5f, "1/8T"},
      {12, "Clock Division", 0.99f, "1/32"},
      {12, "Clock Division", 1.0f, "1/32"},
      {13, "Parameter 14", 0.5f, nullptr},
  };
  for (const Shown& s : shown) {
    SCOPED_TRACE(s.name);
    EXPECT_EQ(a.storage.CopyParameterInfo(s.index).name, s.name);
    EXPECT_EQ(a.storage.CopyParameterInfo(s.index).canAutomate, s.display != nullptr);
    if (s.display == nullptr) continue;
    a.storage.SetValue(s.index, s.normalized);
    char text[64] = {};
    a.storage.FormatParameterDisplay(s.index, text, sizeof text);
    EXPECT_EQ(std::string(text), s.display) << s.normalized;
  }
  EXPECT_EQ(a.storage.GetParameterCount(), 40u);

  Messages messages;
  ZyqSimpleGUICommunicationForGUI gui(a.channel);
  gui.listener = &messages;
  const std::string ping = "ping\nhello";
  gui.Send(ping.data(), ping.size());
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    gui.CheckForIncomingMessages();
    {
      std::lock_guard<std::mutex> lock(messages.mutex);
      if (!messages.received.empty() || std::chrono::steady_clock::now() > end) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::lock_guard<std::mutex> lock(messages.mutex);
  EXPECT_EQ(messages.received, (std::vector<std::string>{"pong\nhello"}));
}

// A patch of count "AudioDelay" modules.
std::string DelayPatch(int count) {
  std::string text = R"({connections={},effects={},racks={)"
                     R"({contents={{"Module","MasterMidiToCV",1,100000001,"",{},{},{},""},)"
                     R"({"Module","StereoAudioOut",1,100000002,"",{},{},{},""},)"
                     R"({"Module","Macros4Small",1,100000003,"",{},{},{},""},)"
                     R"({"Module","MasterClock",1,100000004,"",{},{},{},""},},size=0},)"
                     R"({contents={)";
  for (int i = 0; i < count; ++i) {
    text += R"({"Module","AudioDelay",1,)" + std::to_string(300000000 + i) + R"(,"",{},{},{},""},)";
  }
  text += R"(},size=1},{contents={},size=1},{contents={},size=1}},)";
  text += R"(version="{1,\"Quorvane RK-3\",\"1.0.0\",}"})";
  return text;
}

// A host that restores its project's chunk before it first resumes the
// plug-in: the patch is built at the engine's first rate, and the resume at
// the host's rate adapts it instead of building it again, so each delay line
// is reserved once at 48 kHz (the same capacity) and reserved again only for
// a rate that needs longer lines. A chunk restored later still loads.
TEST(SynthControllerProduct, ChunkRestoredBeforeTheFirstResumeIsNotBuiltTwice) {
  constexpr int kDelays = 3;
  std::string chunk;
  {
    Instance a;
    RunString(a.controller, std::string("require('synth_controller').requestPatchLoad([==[") +
                                DelayPatch(kDelays) + "]==])");
    ASSERT_TRUE(a.WaitForLoad(true));
    chunk.assign(a.controller.SaveState(nullptr, 0), '\0');
    ASSERT_EQ(a.controller.SaveState(chunk.data(), chunk.size()), chunk.size());
  }
  struct Case {
    float rate;
    std::uint64_t ring;  // one delay line's capacity at this rate
    int atResume;        // delay lines taken by the resume and what follows it
  };
  constexpr std::uint64_t kRing44 = std::uint64_t{1} << 20;
  for (const Case& c : {Case{48000.0f, kRing44, 0}, Case{96000.0f, kRing44 * 2, kDelays}}) {
    FakeVstHost host;
    MultiParameterStorageVST storage{&host};
    storage.SetParameterCount(40);
    ZyqMultiParameterController parameters{storage, false};
    GUIMessageChannel channel;
    ZyqSimpleGUICommunicationForSynth endpoint{channel};
    Quorvane::Synth synth;
    ZyqSynthController controller{(kProductFolder + "/support.lua").c_str(), nullptr};
    const auto settled = [&controller] {
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (std::chrono::steady_clock::now() < end) {
        if (RunString(controller,
                      "return tostring(require('synth_controller').pendingPatch == nil)") ==
                "true" &&
            controller.StateWord() == 0)
          return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      return false;
    };
    const auto loads = [&controller] {
      return RunString(controller, "return tostring(require('synth_controller').loadCount)");
    };
    controller.Init(&synth, &parameters, &endpoint);
    // Delay lines taken at the given capacity since the last call.
    std::uint64_t seen = QuorvaneModules::DelayRing::Reservations(kRing44);
    const auto taken = [&seen](std::uint64_t capacity) {
      const std::uint64_t now = QuorvaneModules::DelayRing::Reservations(capacity);
      const std::uint64_t count = now - seen;
      seen = now;
      return static_cast<int>(count);
    };
    controller.RestoreState(chunk.data(), chunk.size());
    ASSERT_TRUE(settled());
    EXPECT_EQ(taken(kRing44), kDelays) << c.rate;
    EXPECT_EQ(loads(), "1");
    const std::string patch =
        RunString(controller, "return (synth.specialRequestReturningString(2300))");
    ASSERT_NE(patch.find("AudioDelay"), std::string::npos);

    seen = QuorvaneModules::DelayRing::Reservations(c.ring);
    controller.Resume(c.rate);
    ASSERT_TRUE(settled());
    // Idle work a moment longer: a load requested late would show.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(settled());
    EXPECT_EQ(taken(c.ring), c.atResume) << c.rate;
    EXPECT_EQ(loads(), "1") << c.rate;
    EXPECT_EQ(RunString(controller, "return (synth.specialRequestReturningString(2300))"), patch);
    EXPECT_EQ(synth.GetSampleRate(), c.rate);

    // The same chunk handed over while running builds the patch again.
    controller.RestoreState(chunk.data(), chunk.size());
    ASSERT_TRUE(settled());
    EXPECT_EQ(taken(c.ring), kDelays) << c.rate;
    EXPECT_EQ(loads(), "2") << c.rate;
    controller.Close();
  }
}

std::string SynthScript(Instance& instance, const std::string& expression) {
  return RunString(instance.controller,
                   "local s = require('synth_controller') return tostring((" + expression + "))");
}

// Moves a controller in one slice, then renders the next one; returns the
// engine's value of host parameter 1 after that.
float MoveController(Instance& instance, uint8_t control, uint8_t value) {
  instance.Render(512, {{10, 0xB0, control, value, 0, 0.0f}});
  instance.Render(512);
  return instance.synth.GetParameter(0);
}

// MIDI learn binds the next controller moved; the link then moves its host
// parameter in the slice in which the controller arrives, and the settings
// and links go with the state chunk into another instance.
TEST(SynthControllerProduct, MidiSettingsAndLearnedLinksTravelWithTheState) {
  std::string chunk;
  {
    Instance a;
    EXPECT_EQ(SynthScript(a,
                          "#s.setMidiSettings({ pitchBend = 12, mod1 = 11, mod2 = 74, "
                          "highResCC = true })"),
              "0");
    EXPECT_EQ(SynthScript(a, "s.startMidiLearn(1)"), "true");
    a.Render(512, {{10, 0xB0, 20, 64, 0, 0.0f}});
    SynthScript(a, "callbacks.idle()");
    ASSERT_EQ(SynthScript(a, "s.linkOf(1) and s.linkOf(1).control"), "20");
    EXPECT_EQ(SynthScript(a, "s.learning"), "nil");
    EXPECT_FLOAT_EQ(MoveController(a, 20, 127), 1.0f);
    EXPECT_FLOAT_EQ(MoveController(a, 20, 0), 0.0f);
    // Another controller does not move it.
    EXPECT_FLOAT_EQ(MoveController(a, 21, 127), 0.0f);

    chunk.assign(a.controller.SaveState(nullptr, 0), '\0');
    ASSERT_EQ(a.controller.SaveState(chunk.data(), chunk.size()), chunk.size());
    EXPECT_EQ(chunk.substr(chunk.size() - 42), "midiSettings 12 11 74 0 1\nmidiLink 20 0 1\n");
  }
  Instance b;
  b.controller.RestoreState(chunk.data(), chunk.size());
  ASSERT_TRUE(b.WaitForLoad(true));
  EXPECT_EQ(SynthScript(b, "s.midiSettings.pitchBend"), "12");
  EXPECT_EQ(SynthScript(b, "s.midiSettings.highResCC"), "true");
  EXPECT_FLOAT_EQ(MoveController(b, 20, 127), 1.0f);

  // Forgotten, the controller moves nothing.
  EXPECT_EQ(SynthScript(b, "s.forgetMidiLink(1)"), "true");
  EXPECT_FLOAT_EQ(MoveController(b, 20, 0), 1.0f);
}

// The MIDI lines of a state are outside input: values out of range are
// limited, links that cannot be made dropped, each with a notice; a version
// 1 state (no MIDI lines) leaves the settings and links alone.
TEST(SynthControllerProduct, MidiLinesOfAStateAreCheckedAndOldStatesStillLoad) {
  struct Case {
    const char* midi;
    const char* settings;  // pitch-bend, mod1, mod2 after the restore
    const char* links;     // control:parameter of each link
    bool notice;
  };
  const Case cases[] = {
      {"midiSettings 7 2 3 0 0\nmidiLink 5 0 2\n", "7 2 3", "5:2", false},
      {"midiSettings 99 -4 300 0 0\n", "48 0 128", "", true},
      {"midiSettings nan 1 128 0 0\n", "2 1 128", "", true},
      {"midiSettings 1e308 1 128 0 0\n", "48 1 128", "", true},
      {"midiLink 200 0 1\nmidiLink 7 0 41\nmidiLink 7 99 1\nmidiLink 7 0 3\n", "2 1 128", "7:3",
       true},
      {"rubbish\n\xff\xfe\n", "2 1 128", "", true},
  };
  Instance a;
  RunString(a.controller, std::string("require('synth_controller').requestPatchLoad([==[") +
                              kVoicePatch + "]==])");
  ASSERT_TRUE(a.WaitForLoad(true));
  const std::string patch = a.PatchText();

  const std::string describe =
      "(function() local m = s.midiSettings local l = {} "
      "for _, k in ipairs(s.midiLinks) do l[#l + 1] = k.control .. ':' .. k.parameter end "
      "return m.pitchBend .. ' ' .. m.mod1 .. ' ' .. m.mod2 .. '|' .. table.concat(l, ',') "
      "end)()";
  for (const Case& c : cases) {
    SynthScript(a,
                "(function() s.setMidiSettings(s.defaultMidiSettings) s.midiLinks = {} "
                "s.applyMidiLinks() s.notices = {} end)()");
    const std::string midi = c.midi;
    const std::string chunk = "QRK3STATE 2 " + std::to_string(patch.size()) + " " +
                              std::to_string(midi.size()) + "\n" + patch + midi;
    a.controller.RestoreState(chunk.data(), chunk.size());
    ASSERT_TRUE(a.WaitForLoad(true)) << c.midi;
    EXPECT_EQ(SynthScript(a, describe), std::string(c.settings) + "|" + c.links) << c.midi;
    EXPECT_EQ(SynthScript(a, "#s.notices > 0"), c.notice ? "true" : "false") << c.midi;
    EXPECT_EQ(a.PatchText(), patch) << c.midi;
  }

  // An old state: the patch loads, the settings and links stay.
  SynthScript(a, "s.setMidiSettings({ pitchBend = 5 }) and s.setMidiLink(4, 9, nil)");
  const std::string old = "QRK3STATE 1 " + std::to_string(patch.size()) + "\n" + patch;
  a.controller.RestoreState(old.data(), old.size());
  ASSERT_TRUE(a.WaitForLoad(true));
  EXPECT_EQ(SynthScript(a, describe), "5 1 128|9:4");
  EXPECT_EQ(a.PatchText(), patch);
}

// A state of each version as its writer makes it.
std::string StateV2(const std::string& patch, const std::string& midi) {
  return "QRK3STATE 2 " + std::to_string(patch.size()) + " " + std::to_string(midi.size()) + "\n" +
         patch + midi;
}
std::string StateV3(const std::string& patch, const std::string& name, const std::string& midi) {
  return "QRK3STATE 3 " + std::to_string(patch.size()) + " " + std::to_string(name.size()) + " " +
         std::to_string(midi.size()) + "\n" + patch + name + midi;
}

// Restores a state and waits for its load; false when it does not finish.
bool Restore(Instance& instance, const std::string& state) {
  instance.controller.RestoreState(state.data(), state.size());
  return instance.WaitForLoad(true);
}

// The shown patch as "<name>|<file or nil>|<unsaved>".
const char* const kShown =
    "s.patchName .. '|' .. tostring(s.patchPath) .. '|' .. tostring(s.isModified())";

// Patch files as the plug-in's native table gives them: the texts of
// fakeFiles by path (two patch files and a file that is no patch file), and
// their fingerprints as the native table computes them.
const char* const kFakePatchFiles =
    "fakeFiles = { ['/u/Round Bass.rk3patch'] = 'text of Round Bass', "
    "['/u/My Lead.rk3patch'] = 'text of My Lead', ['/etc/passwd'] = 'text of passwd' } "
    "patchFiles = { read = function(path) "
    "if fakeFiles[path] then return fakeFiles[path] end return nil, 'No such file' end, "
    "makeFolders = function() return true end, "
    "write = function() return nil, 'read-only test' end, list = function() return {} end, "
    "fingerprint = nativeFingerprint, hasFingerprint = nativeHasFingerprint }";

int NativeFingerprint(lua_State* L) {
  size_t length = 0;
  const char* bytes = luaL_checklstring(L, 1, &length);
  const std::string fingerprint = Quorvane::PatchFiles::Fingerprint(std::string(bytes, length));
  lua_pushlstring(L, fingerprint.data(), fingerprint.size());
  return 1;
}

int NativeHasFingerprint(lua_State* L) {
  size_t length = 0;
  const char* bytes = luaL_checklstring(L, 1, &length);
  lua_pushboolean(
      L, Quorvane::PatchFiles::HasFingerprint(std::string(bytes, length), luaL_checkstring(L, 2)));
  return 1;
}

void UseFakePatchFiles(ZyqSynthController& controller) {
  {
    zyq::ScopedLuaLock lock(controller.GetLuaLock());
    lua_State* L = controller.GetLuaState();
    lua_pushcfunction(L, NativeFingerprint);
    lua_setglobal(L, "nativeFingerprint");
    lua_pushcfunction(L, NativeHasFingerprint);
    lua_setglobal(L, "nativeHasFingerprint");
  }
  RunString(controller, kFakePatchFiles);
}

// The state keeps the name the editor shows, its file and its unsaved mark;
// a restored state shows them, its file only when it is a patch file that
// can be read (Save asks for a name otherwise). A file that does not hold
// the state's patch, or the file of a state with unsaved changes, is shown
// unsaved and unconfirmed (Save asks before writing it). Names and paths are
// bounded before they are shown.
TEST(SynthControllerProduct, TheStateKeepsTheShownNameFileAndUnsavedMark) {
  Instance a;
  UseFakePatchFiles(a.controller);
  ASSERT_TRUE(Restore(a, StateV2(kVoicePatch, "")));
  // The patch as the engine writes it, and Round Bass's file holding it.
  const std::string patch = a.PatchText();
  RunString(a.controller, "fakeFiles['/u/Round Bass.rk3patch'] = [==[" + patch + "]==]");
  const std::string longName(300, 'x');
  std::string accents;
  for (int i = 0; i < 200; ++i) accents += "\xC3\xA9";  // é, two bytes
  struct Case {
    std::string nameLines;
    std::string shown;
    bool unconfirmed = false;
  };
  const Case cases[] = {
      {"patchName Round Bass\n", "Round Bass|nil|false"},
      {"patchName Round Bass\npatchFile /u/Round Bass.rk3patch\n",
       "Round Bass|/u/Round Bass.rk3patch|false"},
      {"patchName Round Bass\npatchFile /u/Round Bass.rk3patch\npatchUnsaved 1\n",
       "Round Bass|/u/Round Bass.rk3patch|true", true},
      {"patchName Foreign Pad\npatchFile /u/My Lead.rk3patch\n",
       "Foreign Pad|/u/My Lead.rk3patch|true", true},
      // A file nobody changed since the state's instance read it: saved, by
      // a fingerprint of either shape (size and SHA-256, or the size and
      // Adler-32 of earlier versions); changed since, it asks.
      {"patchName Foreign Pad\npatchFile /u/My Lead.rk3patch\npatchFileSeen " +
           Quorvane::PatchFiles::Fingerprint("text of My Lead") + "\n",
       "Foreign Pad|/u/My Lead.rk3patch|false"},
      {"patchName Foreign Pad\npatchFile /u/My Lead.rk3patch\npatchFileSeen " +
           OldFingerprint("text of My Lead") + "\n",
       "Foreign Pad|/u/My Lead.rk3patch|false"},
      {"patchName Foreign Pad\npatchFile /u/My Lead.rk3patch\npatchFileSeen " +
           Quorvane::PatchFiles::Fingerprint("text of My Pad") + "\n",
       "Foreign Pad|/u/My Lead.rk3patch|true", true},
      {"patchName Foreign Pad\npatchFile /u/My Lead.rk3patch\npatchFileSeen " +
           OldFingerprint("text of My Pad") + "\n",
       "Foreign Pad|/u/My Lead.rk3patch|true", true},
      {"patchName Gone\npatchFile /u/Gone.rk3patch\n", "Gone|nil|false"},
      {"patchName Gone\npatchFile /u/Gone.rk3patch\npatchUnsaved 1\n", "Gone|nil|true"},
      {"patchName P\npatchFile /etc/passwd\n", "P|nil|false"},
      {"patchName P\npatchFile u/Round Bass.rk3patch\n", "P|nil|false"},
      {"patchName " + longName + "\n", std::string(255, 'x') + "|nil|false"},
      {"patchName " + accents + "\n", accents.substr(0, 254) + "|nil|false"},
      {"patchName a\tb\x01"
       "c\n",
       "a b c|nil|false"},
      {"patchName  \nsomething else\n", "Untitled|nil|false"},
      {"", "Untitled|nil|false"},
  };
  for (const Case& c : cases) {
    // Each from an instance that shows another file.
    SynthScript(a, "(function() s.patchName, s.patchPath = 'Mine', '/u/Mine.rk3patch' end)()");
    ASSERT_TRUE(Restore(a, StateV3(patch, c.nameLines, ""))) << c.nameLines;
    EXPECT_EQ(SynthScript(a, kShown), c.shown) << c.nameLines;
    EXPECT_EQ(SynthScript(a, "s.fileOfShownPatch()"),
              c.shown.substr(c.shown.find('|') + 1, c.shown.rfind('|') - c.shown.find('|') - 1))
        << c.nameLines;
    EXPECT_EQ(SynthScript(a, "s.shownPatch().unconfirmed"), c.unconfirmed ? "true" : "false")
        << c.nameLines;
    EXPECT_EQ(a.PatchText(), patch) << c.nameLines;
  }

  // Saved and restored in another instance: the same name, file and mark.
  SynthScript(a,
              "(function() s.patchName, s.patchPath, s.baselineText = "
              "'Round Bass', '/u/Round Bass.rk3patch', s.currentPatch() "
              "s.patchFileFingerprint = require('patch_library').fingerprint("
              "fakeFiles['/u/Round Bass.rk3patch']) end)()");
  std::string saved(a.controller.SaveState(nullptr, 0), '\0');
  ASSERT_EQ(a.controller.SaveState(saved.data(), saved.size()), saved.size());
  const std::string seen = SynthScript(a, "s.patchFileFingerprint");
  EXPECT_NE(saved.find("patchName Round Bass\npatchFile /u/Round Bass.rk3patch\npatchFileSeen " +
                       seen + "\nmidiSettings"),
            std::string::npos);
  Instance b;
  UseFakePatchFiles(b.controller);
  RunString(b.controller, "fakeFiles['/u/Round Bass.rk3patch'] = [==[" + patch + "]==]");
  ASSERT_TRUE(Restore(b, saved));
  EXPECT_EQ(SynthScript(b, kShown), "Round Bass|/u/Round Bass.rk3patch|false");
  std::string again(b.controller.SaveState(nullptr, 0), '\0');
  ASSERT_EQ(b.controller.SaveState(again.data(), again.size()), again.size());
  EXPECT_EQ(again, saved);

  // A version 2 state as the plug-in wrote it until now loads unchanged: its
  // patch and MIDI lines, shown as "Untitled" without a file.
  const std::string midi = "midiSettings 7 2 3 0 0\nmidiLink 5 0 2\n";
  ASSERT_TRUE(Restore(b, StateV2(patch, midi)));
  EXPECT_EQ(b.PatchText(), patch);
  EXPECT_EQ(SynthScript(b, kShown), "Untitled|nil|false");
  std::string fromV2(b.controller.SaveState(nullptr, 0), '\0');
  ASSERT_EQ(b.controller.SaveState(fromV2.data(), fromV2.size()), fromV2.size());
  EXPECT_EQ(fromV2, StateV3(patch, "patchName Untitled\n", midi));
}

// A state's name with bytes that are not UTF-8 is shown, and saved back in
// the next state, with each ill-formed sequence replaced by U+FFFD, still
// within the name's 255 bytes and never cut inside a character.
TEST(SynthControllerProduct, AStatesNameThatIsNotUtf8ComesBackAsValidText) {
  Instance a;
  ASSERT_TRUE(Restore(a, StateV2(kVoicePatch, "")));
  const std::string patch = a.PatchText();
  const std::string r = "\xEF\xBF\xBD";  // U+FFFD
  std::string latin1, replaced;
  for (int i = 0; i < 100; ++i) latin1 += "\xE9";  // é in Latin-1
  for (int i = 0; i < 85; ++i) replaced += r;      // 255 bytes
  struct Case {
    std::string name;
    std::string shown;
  };
  // Names at the 255-byte bound: a character or replacement that would end
  // past it is left out whole.
  const auto x = [](int n) { return std::string(n, 'x'); };
  const Case cases[] = {
      {"Caf\xE9 Pad", "Caf" + r + " Pad"},
      {"\xFF\xFE Lead \xC3\xA9\xC3", r + r + " Lead \xC3\xA9" + r},
      {latin1, replaced},
      {x(253) + "\xC3\xA9", x(253) + "\xC3\xA9"},
      {x(254) + "\xC3\xA9yy", x(254)},
      {x(252) + "\xF0\x9F\x8E\xB9", x(252)},
      {x(251) + "\xF0\x9F\x8E\xB9y", x(251) + "\xF0\x9F\x8E\xB9"},
      {x(252) + "\xFF" + x(9), x(252) + r},
      {x(253) + "\xFF" + x(9), x(253)},
      {x(250) + "\xE2\x82" + x(9), x(250) + r + "xx"},
      {x(252) + "\xF0\x9F\x8E" + x(9), x(252) + r},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(Restore(a, StateV3(patch, "patchName " + c.name + "\n", ""))) << c.name;
    EXPECT_EQ(SynthScript(a, "s.patchName"), c.shown) << c.name;
    std::string saved(a.controller.SaveState(nullptr, 0), '\0');
    ASSERT_EQ(a.controller.SaveState(saved.data(), saved.size()), saved.size());
    EXPECT_NE(saved.find(patch + "patchName " + c.shown + "\n"), std::string::npos) << c.name;
  }
}

// A text from outside that is cut to a bound costs what its first bytes
// cost, however long it is: a state's name of 10 MB that is not UTF-8 (each
// byte would become a 3-byte U+FFFD), and a notice quoting as much. The Lua
// memory each takes is counted with the collector stopped; the state passes
// through a few whole copies (its name part and line), no more.
TEST(SynthControllerProduct, AHugeNameFromOutsideIsCutBeforeItIsMadeValid) {
  Instance a;
  ASSERT_TRUE(Restore(a, StateV2(kVoicePatch, "")));
  const std::string patch = a.PatchText();
  const std::string r = "\xEF\xBF\xBD";  // U+FFFD
  std::string replaced;
  for (int i = 0; i < 85; ++i) replaced += r;  // 255 bytes
  const std::string huge(10 << 20, '\xFF');
  const std::string state = StateV3(patch, "patchName " + huge + "\n", "");
  RunString(a.controller, "huge = string.rep('\\255', " + std::to_string(huge.size()) + ")");
  const std::string countFrom =
      "collectgarbage('collect') collectgarbage('stop') countFrom = collectgarbage('count')";
  const std::string counted =
      "local kb = collectgarbage('count') - countFrom collectgarbage('restart') return kb";

  RunString(a.controller, countFrom);
  a.controller.RestoreState(state.data(), state.size());
  const double restoreBytes = RunNumber(a.controller, counted) * 1024;
  ASSERT_TRUE(a.WaitForLoad(true));
  EXPECT_EQ(SynthScript(a, "s.patchName"), replaced);
  EXPECT_LT(restoreBytes, 6.0 * state.size());

  RunString(a.controller, countFrom);
  RunString(a.controller, "require('synth_controller').notice('Huge', huge)");
  const double noticeBytes = RunNumber(a.controller, counted) * 1024;
  std::string shown;  // a notice's 2000 bytes at most, then an ellipsis
  for (int i = 0; i < 666; ++i) shown += r;
  EXPECT_EQ(SynthScript(a, "s.notices[#s.notices].text"), shown + "\xE2\x80\xA6");
  EXPECT_LT(noticeBytes, 1e6);
  RunString(a.controller, "huge = nil");
}

// A host state costs what its parts need, whatever their layout: a name
// part of a million short lines is read to its bound (8 KB of whole lines;
// a file named past it is not taken), a MIDI part of one huge line of words,
// of a million short lines or of empty lines is read line by line, each line
// to its bound, the rest of its first 2 MB only counted. The Lua memory of
// the restore and its load is counted with the collector stopped: a few
// copies of the state at most, as for a patch part of that size.
TEST(SynthControllerProduct, AHugeStateOfAnyLayoutCostsNoMoreThanItsParts) {
  Instance a;
  UseFakePatchFiles(a.controller);
  ASSERT_TRUE(Restore(a, StateV2(kVoicePatch, "")));
  const std::string patch = a.PatchText();
  constexpr std::size_t kSize = 16u << 20;
  const auto repeated = [](const std::string& line, std::size_t size) {
    std::string text;
    text.reserve(size + line.size());
    while (text.size() < size) text += line;
    return text;
  };
  const std::string settings = "midiSettings 7 2 3 0 0\n";
  const std::string shortLines = repeated("x\n", kSize);
  const std::string oneLineOfWords = repeated("w ", kSize) + "\n";
  struct Case {
    const char* what;
    std::string name;
    std::string midi;
    std::string shown;  // name|file|pitch-bend
    std::string notice;
  };
  const Case cases[] = {
      {"a name part of short lines",
       "patchName Big\n" + repeated("patchName x\n", kSize) + "patchFile /u/Round Bass.rk3patch\n",
       settings, "x|nil|7", ""},
      {"a MIDI part of one line of words", "patchName Words\n", settings + oneLineOfWords,
       "Words|nil|7", "the line \"" + repeated("w ", 60).substr(0, 60) + "\" was not understood."},
      {"a MIDI part of short lines", "patchName Lines\n", settings + shortLines, "Lines|nil|7",
       "the line \"x\" was not understood; the line \"x\" was not understood; the line \"x\" was "
       "not understood; the line \"x\" was not understood; the line \"x\" was not understood; and "
       "994 more; at least 1047566 more lines were not read."},
      {"a MIDI part of empty lines", "patchName Empty\n", settings + repeated("\n", kSize),
       "Empty|nil|7", "at least 2096130 more lines were not read."},
  };
  const std::string countFrom =
      "collectgarbage('collect') collectgarbage('stop') countFrom = collectgarbage('count')";
  const std::string counted =
      "local kb = collectgarbage('count') - countFrom collectgarbage('restart') return kb";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SynthScript(a, "(function() s.setMidiSettings(s.defaultMidiSettings) s.notices = {} end)()");
    const std::string state = StateV3(patch, c.name, c.midi);
    RunString(a.controller, countFrom);
    ASSERT_TRUE(Restore(a, state));
    const double bytes = RunNumber(a.controller, counted) * 1024;
    EXPECT_EQ(SynthScript(a,
                          "s.patchName .. '|' .. tostring(s.patchPath) .. '|' .. "
                          "s.midiSettings.pitchBend"),
              c.shown);
    EXPECT_EQ(SynthScript(a, "#s.notices == 0 and '' or s.notices[#s.notices].text"),
              c.notice.empty() ? ""
                               : "Some MIDI settings of the saved state could not be used as "
                                 "they were: " +
                                     c.notice);
    EXPECT_LT(bytes, 2.5 * state.size());
    EXPECT_EQ(a.PatchText(), patch);
  }
}

// A MIDI part costs what its bounds allow, whatever its layout: every line
// the scan passes counts toward the line bound, empty or not, and no byte
// past the byte bound is looked at. The Lua work of decodeMidi is counted
// with a count hook (stopped once it passes the bound) for parts of 40 MB:
// empty lines, CR LF lines, one long line, lines ended by CR only, short
// lines and lines of many words; the notice says what was not read (lines past the bound, empty or
// not, "at least" when the part goes on past the bytes looked at). Short
// parts show the line bound counting empty lines, and that a good part with
// blank lines between its lines loads whole and without a notice.
TEST(SynthControllerProduct, AMidiPartOfAnyLayoutIsReadWithinItsBounds) {
  Instance a;
  const std::string big = "40 * 1024 * 1024";
  const std::string half = "20 * 1024 * 1024";
  const std::string notRead =
      "Some MIDI settings of the saved state could not be used as they were: ";
  const std::string fiveX =
      "the line \"x\" was not understood; the line \"x\" was not understood; the line \"x\" "
      "was not understood; the line \"x\" was not understood; the line \"x\" was not "
      "understood; ";
  const std::string fiveCr =
      "the line \"\r\" was not understood; the line \"\r\" was not understood; the line "
      "\"\r\" was not understood; the line \"\r\" was not understood; the line \"\r\" was "
      "not understood; ";
  std::string wordsQuoted;  // a line is quoted to its 60th byte
  for (int i = 0; i < 30; ++i) wordsQuoted += "w ";
  std::string fiveWords;
  for (int i = 0; i < 5; ++i) fiveWords += "the line \"" + wordsQuoted + "\" was not understood; ";
  const std::string longLines = "string.rep(string.rep('w', 2100) .. '\\n', 998) .. ";
  std::string fiveLong;
  for (int i = 0; i < 5; ++i)
    fiveLong += "the line \"" + std::string(60, 'w') + "\" was not understood; ";
  const std::string defaults = "midiSettings 2 1 128 0 0\n";
  struct Case {
    const char* what;
    std::string midi;    // a Lua expression
    std::string notice;  // "" for none
    std::string kept;    // encodeMidi() afterwards
  };
  const Case cases[] = {
      {"40 MB of empty lines", "string.rep('\\n', " + big + ")",
       notRead + "at least 2096152 more lines were not read.", defaults},
      {"40 MB of CR LF settings lines",
       "string.rep('midiSettings 9 1 128 0 0\\r\\n', math.floor(" + big + " / 26))",
       notRead + "at least 79660 more lines were not read.", "midiSettings 9 1 128 0 0\n"},
      {"40 MB of empty CR LF lines", "string.rep('\\r\\n', " + half + ")",
       notRead + fiveCr + "and 995 more; at least 1047576 more lines were not read.", defaults},
      {"40 MB on one line", "string.rep('w ', " + half + ")",
       notRead + "the line \"" + wordsQuoted + "\" was not understood.", defaults},
      {"40 MB of lines ended by CR only", "string.rep('midiLink 20 0 1\\r', " + big + " / 16)",
       notRead + "the line \"midiLink 20 0 1\rmidiLink 20 0 1\rmidiLink 20 0 1\rmidiLink 20 \" was "
                 "not understood.",
       defaults},
      {"40 MB of 2-byte lines", "string.rep('x\\n', " + half + ")",
       notRead + fiveX + "and 995 more; at least 1047576 more lines were not read.", defaults},
      {"40 MB of lines of 100 words",
       "string.rep(string.rep('w ', 100) .. '\\n', " + big + " / 201)",
       notRead + fiveWords + "and 995 more; at least 9434 more lines were not read.", defaults},
      {"settings, 998 empty lines, two links",
       "'midiSettings 7 2 3 0 1\\n' .. string.rep('\\n', 998) .. "
       "'midiLink 20 0 1\\nmidiLink 21 0 2\\n'",
       notRead + "1 more lines were not read.", "midiSettings 7 2 3 0 1\nmidiLink 20 0 1\n"},
      // 998 lines of 2100 bytes and one of 338 or 353, then a link: the byte
      // bound falls in the link (which must not be read as "midiLink 20 0 1")
      // or just before it.
      {"a link the byte bound cuts", longLines + "string.rep('v', 338) .. '\\nmidiLink 20 0 15\\n'",
       notRead + fiveLong + "and 994 more; at least 1 more lines were not read.", defaults},
      {"a link just past the byte bound",
       longLines + "string.rep('v', 353) .. '\\nmidiLink 20 0 15\\n'",
       notRead + fiveLong + "and 994 more; at least 1 more lines were not read.", defaults},
      {"a good part with blank lines",
       "'\\nmidiSettings 7 2 3 0 1\\n\\nmidiLink 20 0 1\\n\\n\\nmidiLink 21 3 2\\n\\n'", "",
       "midiSettings 7 2 3 0 1\nmidiLink 20 0 1\nmidiLink 21 3 2\n"},
  };
  // Thousands of Lua instructions a decode may take: 1000 lines of 100
  // words each take about 490 (the most a line cut to 200 bytes can cost);
  // a scan of each of 40 million empty lines would take hundreds of times
  // more.
  const int kBound = 1000;
  // Decodes text with a count hook that stops it past the bound; gives
  // "read|<last notice>|<encodeMidi()>".
  const std::string decode =
      "local thousands = 0 "
      "debug.sethook(function() "
      "  thousands = thousands + 1 "
      "  if thousands > " +
      std::to_string(kBound) +
      " then error('over the bound', 0) end "
      "end, '', 1000) "
      "local ok, err = pcall(s.decodeMidi, text, 'saved state') "
      "debug.sethook() "
      "if not ok then return err end "
      "return 'read|' .. (#s.notices == 0 and '' or s.notices[#s.notices].text) .. '|' .. "
      "  s.encodeMidi() ";
  const std::string reset =
      "s.setMidiSettings(s.defaultMidiSettings) s.midiLinks = {} s.applyMidiLinks() "
      "s.notices = {} ";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string result =
        SynthScript(a, "(function() " + reset + "local text = " + c.midi + " " + decode + "end)()");
    EXPECT_EQ(result, "read|" + c.notice + "|" + c.kept);
  }
}

// A state that cannot be loaded changes nothing: not the patch, not its
// name, not the MIDI settings and links. A state without a patch is refused
// (the plug-in never writes one).
TEST(SynthControllerProduct, ARefusedStateChangesNeitherPatchNorMidiNorName) {
  Instance a;
  ASSERT_TRUE(Restore(a, StateV3(kVoicePatch, "patchName Kept\n", "midiSettings 5 1 128 0 0\n")));
  const std::string patch = a.PatchText();
  const std::string midi = "midiSettings 12 11 74 0 1\nmidiLink 20 0 1\n";
  const std::string describe =
      "s.midiSettings.pitchBend .. ' ' .. #s.midiLinks .. ' ' .. s.patchName";
  ASSERT_EQ(SynthScript(a, describe), "5 0 Kept");
  const std::string garbage(patch.size(), '#');
  const std::string cases[] = {
      StateV2(garbage, midi), StateV3(garbage, "patchName Other\n", midi), "QRK3STATE 1 0\n",
      StateV2("", midi),      StateV3("", "patchName Other\n", midi),      StateV2(" \n ", midi),
  };
  for (const std::string& state : cases) {
    ASSERT_TRUE(Restore(a, state)) << state.substr(0, 40);
    EXPECT_EQ(a.PatchText(), patch) << state.substr(0, 40);
    EXPECT_EQ(SynthScript(a, describe), "5 0 Kept") << state.substr(0, 40);
  }
}

// A loaded patch is not a change and its values come back as written: the
// host parameters it hands out do not come back rounded (the square output
// volume: 10 would read back 9.99999904632568).
TEST(SynthControllerProduct, ALoadedPatchReadsBackAsWrittenAndUnchanged) {
  Instance a;
  for (const char* gain : {"10", "7.5", "0", "5", "20"}) {
    std::string patch = kVoicePatch;
    patch.replace(patch.find("inGain={5}"), 10, std::string("inGain={") + gain + "}");
    ASSERT_TRUE(Restore(a, StateV2(patch, ""))) << gain;
    a.Render(512 * 4);
    EXPECT_NE(a.PatchText().find(std::string("inGain = {") + gain + ","), std::string::npos)
        << gain << ": " << a.PatchText();
    EXPECT_EQ(SynthScript(a, kShown), "Untitled|nil|false") << gain;
  }
}

}  // namespace
