// The synth controller with a recording engine: slices, fades, the atomic
// slots, the safe context, parameter sync, suspend and resume, state chunks
// and special requests.

#include "plugin/script/synth_controller.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cmath>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "plugin/midi_map.h"
#include "plugin/multi_parameter_controller.h"
#include "plugin/parameter_storage.h"
#include "plugin/tests/support/fake_dsp.h"
#include "plugin/tests/support/fake_vst_host.h"
#include "script/lua_state.h"

namespace {

// The counters are Lua globals so that later chunks run by the tests can read them. safeSawContext
// is taken inside the callback, because the answer of isInSafeContext can have changed again by
// the time a test asks.
const char* const kCountingScript = R"(
  safeCount = 0
  initialized = false
  function callbacks.initialize() initialized = true end
  function callbacks.safe() safeCount = safeCount + 1; safeSawContext = synth.isInSafeContext() end
)";

// Polls on the calling thread, so the condition runs many times and must bear repetition. The
// steady clock keeps the deadline free of wall-clock changes.
bool WaitFor(const std::function<bool()>& condition, double seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // One last look after the deadline: a condition that came true during the final sleep still
  // counts, and a wait of zero seconds still tests once.
  return condition();
}

TEST(SynthController, InitialSlotsAndInitialize) {
  ControllerRig rig(kCountingScript);
  EXPECT_EQ(RunNumber(rig.controller, "return initialized and 1 or 0"), 1);
  // The state's lock is the controller's from the start, before any GUI.
  EXPECT_EQ(zyq::GetGlobalLuaLock(rig.controller.GetLuaState()), rig.controller.GetLuaLock());
  EXPECT_NE(rig.controller.GetLuaLock(), nullptr);
  // Slots 0 to 127 hold controller values and 128 the program. They start at -1 so that "nothing
  // received yet" differs from a received 0.
  for (int i = 0; i <= 128; ++i) EXPECT_EQ(rig.controller.GetSlot(i), -1.0f) << i;
  for (int i = 129; i <= 150; ++i)
    EXPECT_EQ(rig.controller.GetSlot(i), i == kSlotTempo ? 120.0f : 0.0f) << i;
  EXPECT_EQ(RunNumber(rig.controller, "return synth.getDSPAtomicSlot(137)"), 120);
  // 151 is one past the last slot. An index out of range and a missing argument both answer 0
  // instead of raising a Lua error.
  EXPECT_EQ(RunNumber(rig.controller, "return synth.getDSPAtomicSlot(151)"), 0);
  EXPECT_EQ(RunNumber(rig.controller, "return synth.getDSPAtomicSlot()"), 0);
  // Before the first Resume the engine counts as suspended.
  EXPECT_EQ(RunString(rig.controller, "return tostring(synth.isInSafeContext())"), "true");
}

// One row: all of midi goes into a single 64-frame slice, then one slot is read.
struct SlotCase {
  const char* what;
  std::vector<MidiEvent> midi;
  int slot;
  float expected;
};

// MidiEvent puts the frame first; here it comes last so that events at the start of a slice can
// leave it out.
MidiEvent Event(uint8_t status, uint8_t data1, uint8_t data2, uint32_t frame = 0) {
  return MidiEvent{frame, status, data1, data2, 0, 0.0f};
}

TEST(SynthController, MidiReachesTheSlots) {
  // Held notes are packed 24 to a slot from slot 144, as many bits as a float holds exactly. Note
  // 60 is 2 * 24 + 12, so slot 146, bit 12, value 4096; notes 0 and 23 together give 1 + 8388608;
  // note 127 is 5 * 24 + 7, so slot 149, value 128. Channels share the slots, as the 0x91 and 0xB2
  // rows show. Bend must reach exactly 1 and -1, although the 14-bit value has 8191 steps above
  // the centre 8192 and 8192 below it.
  const std::vector<SlotCase> cases = {
      {"note 60 sets bit 12 of slot 146", {Event(0x90, 60, 100)}, 146, 4096.0f},
      {"note 0 and 23 in slot 144", {Event(0x90, 0, 1), Event(0x91, 23, 1)}, 144, 8388609.0f},
      {"note 127 in slot 149", {Event(0x90, 127, 1)}, 149, 128.0f},
      {"velocity 0 clears", {Event(0x90, 60, 100), Event(0x90, 60, 0, 1)}, 146, 0.0f},
      {"note-off clears", {Event(0x90, 60, 100), Event(0x80, 60, 0, 1)}, 146, 0.0f},
      {"CC 123 clears",
       {Event(0x90, 60, 100), Event(0x90, 100, 1), Event(0xB0, 123, 0, 1)},
       148,
       0.0f},
      {"CC 120 clears", {Event(0x90, 60, 100), Event(0xB3, 120, 0, 1)}, 146, 0.0f},
      {"CC 7 value", {Event(0xB2, 7, 99)}, 7, 99.0f},
      {"program", {Event(0xC0, 5, 0)}, 128, 5.0f},
      {"pressure", {Event(0xD0, 77, 0)}, 141, 77.0f},
      {"bend centre", {Event(0xE0, 0x00, 0x40)}, 140, 0.0f},
      {"bend top", {Event(0xE0, 0x7F, 0x7F)}, 140, 1.0f},
      {"bend bottom", {Event(0xE0, 0x00, 0x00)}, 140, -1.0f},
      {"note-on seen", {Event(0x90, 60, 100)}, 150, 1.0f},
      {"activity", {Event(0xE0, 0, 0)}, 133, 1.0f},
      {"event beyond the slice is ignored", {Event(0x90, 60, 100, 64)}, 146, 0.0f},
  };
  for (const SlotCase& c : cases) {
    // A new rig for each row, since notes still held from one row would leave bits in the next
    // row's slot.
    ControllerRig rig(kCountingScript);
    // Valid frames here are 0 to 63, which makes an event at frame 64 the first one outside the
    // slice.
    rig.Slice(64, c.midi);
    EXPECT_EQ(rig.controller.GetSlot(c.slot), c.expected) << c.what;
  }
}

TEST(SynthController, FadeInFirstSliceThenSafeContextFadesOutAndIn) {
  ControllerRig rig(kCountingScript);
  const uint32_t n = 64;
  std::vector<float> first = rig.Slice(n);
  // The ramp is k / n: silent at k = 0, 0.25 at k = 32, and 63/64 of the level at the last sample.
  // Full level is reached with the next slice.
  for (uint32_t k = 0; k < n; ++k) EXPECT_FLOAT_EQ(first[k], 0.5f * k / n);
  std::vector<float> plain = rig.Slice(n);
  for (float s : plain) EXPECT_FLOAT_EQ(s, 0.5f);

  // Slot 134 is the safe-context request. Setting it only asks; the next slice does the fade-out.
  RunNumber(rig.controller, "synth.setDSPAtomicSlot(134, 1)");
  std::vector<float> out = rig.Slice(n);
  // The mirror of the fade-in: the first sample is still at full level and the last is at 1/64 of
  // it.
  for (uint32_t k = 0; k < n; ++k) EXPECT_FLOAT_EQ(out[k], 0.5f * (n - k) / n);
  // Wait for the idle thread; meanwhile slices are silent and keep their MIDI.
  std::vector<float> silent = rig.Slice(n, {Event(0x90, 61, 90, 10)});
  for (float s : silent) EXPECT_EQ(s, 0.0f);
  // Read after the silent slice, so this is the engine position at which the next processed slice
  // will begin.
  const uint64_t processedBefore = rig.dsp.Position();
  ASSERT_TRUE(WaitFor([&] { return RunNumber(rig.controller, "return safeCount") == 1; }, 2.0));
  EXPECT_EQ(RunString(rig.controller, "return tostring(safeSawContext)"), "true");
  // A callback that has run is not enough. The state word must be back to 0 before the next slice,
  // or that slice could be silent too instead of fading in.
  ASSERT_TRUE(WaitFor([&] { return rig.controller.StateWord() == 0; }, 2.0));
  std::vector<float> in = rig.Slice(n);
  for (uint32_t k = 0; k < n; ++k) EXPECT_FLOAT_EQ(in[k], 0.5f * k / n);
  // The silent slice's note arrives at the start of the next processed one.
  bool found = false;
  for (const auto& r : rig.dsp.Events())
    if (r.event.data1 == 61) {
      found = true;
      // The note was sent at frame 10 of the silent slice. Landing exactly on processedBefore
      // shows that the offset was dropped and the note was neither lost nor delayed further.
      EXPECT_EQ(r.position, processedBefore);
    }
  EXPECT_TRUE(found);
  EXPECT_EQ(rig.controller.GetSlot(kSlotSafeRequest), 0.0f);
  // Gives the idle thread time to run the callback a second time, which it would do if the request
  // were still standing.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(RunNumber(rig.controller, "return safeCount"), 1);
}

// The load figure (slot 138): a slice of 16 frames or more is timed alone;
// shorter slices are timed together from the start of the first until they
// hold 16 frames, and only then is the figure written, covering every slice
// of the span (here one the engine holds for 30 ms).
TEST(SynthController, ShortSlicesShareOneLoadFigure) {
  ControllerRig rig(kCountingScript);
  rig.Slice(64);
  EXPECT_GT(rig.controller.GetSlot(kSlotLoad), 0.0f) << "a 64-frame slice is timed alone";

  // A mark that no measured load can equal, so an unchanged slot proves that no figure was
  // written.
  rig.controller.SetSlot(kSlotLoad, -5.0f);
  // Fifteen one-frame slices leave the span one frame short of 16. The held slice sits in the
  // middle, where timing only the first or the last slice would miss it.
  for (int i = 0; i < 15; ++i) {
    if (i != 7) {
      rig.Slice(1);
      continue;
    }
    rig.dsp.holdProcess.store(true);
    // Slice blocks this thread while the engine is held, so another thread has to let it go. The
    // span opened with the first slice, so the whole sleep falls inside it even if it begins
    // before the held slice does.
    std::thread release([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      rig.dsp.holdProcess.store(false);
    });
    rig.Slice(1);
    release.join();
  }
  EXPECT_EQ(rig.controller.GetSlot(kSlotLoad), -5.0f) << "15 frames: the span is still open";
  rig.Slice(1);
  const float span = rig.controller.GetSlot(kSlotLoad);
  // The figure is time spent divided by the duration of the audio. At 44100 Hz, 16 frames last
  // about 0.36 ms, so 30 ms gives at least about 83.
  EXPECT_GE(span, 0.030f * rig.controller.SampleRate() / 16.0f) << "the held slice counts";

  // The next short slice opens a new span; a long one is timed alone at once.
  rig.Slice(3);
  EXPECT_EQ(rig.controller.GetSlot(kSlotLoad), span);
  rig.controller.SetSlot(kSlotLoad, -5.0f);
  // Three frames are still pending from the short slice before, yet this one writes its figure
  // without waiting for that span to fill.
  rig.Slice(16);
  EXPECT_GT(rig.controller.GetSlot(kSlotLoad), 0.0f);
}

TEST(SynthController, SafeContextWithoutSlicesAfterHalfASecond) {
  ControllerRig rig(kCountingScript);
  const auto start = std::chrono::steady_clock::now();
  RunNumber(rig.controller, "synth.setDSPAtomicSlot(134, 1)");
  ASSERT_TRUE(WaitFor([&] { return RunNumber(rig.controller, "return safeCount") == 1; }, 3.0));
  // The start was taken before the request, so the measured time can only be too long. The bound
  // stays below half a second to leave some tolerance.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(400));
  // Longer than the half-second wait, so a request that had not been cleared would be served again
  // and show in the count.
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  EXPECT_EQ(RunNumber(rig.controller, "return safeCount"), 1);
  EXPECT_EQ(rig.controller.StateWord(), 0);
}

TEST(SynthController, ParameterSyncCallsTheEngineOnlyOnChange) {
  ControllerRig rig(kCountingScript);
  rig.controller.Resume(44100.0f);
  // Lets the first hand-over of parameters happen before the base count is taken; the checks below
  // count calls from there.
  rig.Slice(32);
  const int base = rig.dsp.SetParameterCalls();
  rig.Slice(32);
  EXPECT_EQ(rig.dsp.SetParameterCalls(), base);
  // Written straight into the storage, past the controller, so the next slice has to notice the
  // change by itself.
  rig.parameters.values[1].store(0.75f);  // host automation
  rig.Slice(32);
  EXPECT_EQ(rig.dsp.SetParameterCalls(), base + 1);
  EXPECT_EQ(rig.dsp.GetParameter(1), 0.75f);
  rig.Slice(32);
  EXPECT_EQ(rig.dsp.SetParameterCalls(), base + 1);
  // A script parameter: stored while active, handed over at the next slice.
  RunNumber(rig.controller, "synth.setParameter(4, 0.5)");
  // Scripts count parameters from 1, so their 4 is the engine's 3. The old value must still be
  // there, because the engine is only handed new ones at a slice.
  EXPECT_EQ(rig.dsp.GetParameter(3), 0.4f);
  rig.Slice(32);
  EXPECT_EQ(rig.dsp.GetParameter(3), 0.5f);
  EXPECT_EQ(rig.dsp.SetParameterCalls(), base + 2);
}

// The plug-in's synth-side controller, counting the reads the synth
// controller makes of it.
class CountingParameterController final : public ZyqMultiParameterController {
 public:
  using ZyqMultiParameterController::ZyqMultiParameterController;
  float GetParameter(uint64_t index) override {
    ++reads;
    // Forwards to the real controller, so counting does not alter the values the synth controller
    // sees.
    return ZyqMultiParameterController::GetParameter(index);
  }
  int reads = 0;
};

// Takes text such as "1 2.5", a parameter number counted from 1 and a plain value, so a state
// restore changes parameters through the script's own setParameter.
const char* const kRestoringScript = R"(
  function callbacks.restoreState(text)
    local index, value = text:match('(%d+) (%S+)')
    synth.setParameter(tonumber(index), tonumber(value))
  end
)";

// Every kind of writer moves a parameter between two slices; the next slice
// hands the new value to the engine. Quiet slices read no parameter at all.
TEST(SynthController, EveryParameterWriterReachesTheEngineAndQuietSlicesReadNothing) {
  FakeVstHost host;
  MultiParameterStorageVST storage{&host};
  storage.SetParameterCount(2);
  // Host parameter 0: plain 0..10; host parameter 1: skewed 0..1 (mid 0.25).
  storage.SetParameterInfo(0, "linear", 0.0f, 10.0f, 5.0f, false, true, nullptr, 1.0f, {});
  storage.SetParameterInfo(1, "skewed", 0.0f, 1.0f, 0.25f, false, true, nullptr, 1.0f, {});
  // Both controllers work on the same storage, but only reads through this one are counted. The
  // GUI-side one serves purely as another writer.
  CountingParameterController synthSide{storage, false};
  ZyqMultiParameterController guiSide{storage, true};
  // With two host parameters, engine indices 0 and 1 belong to the host and the engine's own
  // follow from 2. A script's 3 is therefore index 2.
  ControllerRig rig(kRestoringScript, 2, nullptr, &synthSide);
  rig.controller.Resume(44100.0f);
  rig.controller.EnsureMidiMap();
  {
    std::array<float, 128> values{};
    // The table maps a controller value to a plain parameter value, v / 8: 24 gives 3.0 and 4
    // gives 0.5, the results the two MIDI rows expect.
    for (int v = 0; v < 128; ++v) values[static_cast<size_t>(v)] = static_cast<float>(v) / 8.0f;
    rig.controller.EnsureMidiMap().Add(20, MidiLink::kDefaultChannel, 1, values);
    rig.controller.EnsureMidiMap().Add(21, MidiLink::kDefaultChannel, 4, values);
  }
  const auto restore = [&](const std::string& text) {
    rig.controller.RestoreState(text.data(), text.size());
  };

  // The index is the engine's, counted from 0, while the scripts and restore texts count from 1. A
  // row changes its parameter either through move or through midi, which goes into the slice that
  // is checked.
  struct WriterCase {
    const char* writer;
    std::function<void()> move;
    std::vector<MidiEvent> midi;
    uint64_t index;
    float expected;
  };
  // The rows share one rig and run in order, so some lean on what came before. The new description
  // changes only the range: the GUI row left 7.5 of 10, a normalised 0.75, which becomes 15 of 20.
  // Reordering the rows changes that result.
  const std::vector<WriterCase> cases = {
      {"host automation", [&] { storage.SetValue(0, 0.25f); }, {}, 0, 2.5f},
      {"GUI-side controller", [&] { guiSide.SetParameter(0, 7.5f); }, {}, 0, 7.5f},
      {"a new description",
       [&] {
         storage.SetParameterInfo(0, "linear", 0.0f, 20.0f, 10.0f, false, true, nullptr, 1.0f, {});
       },
       {},
       0,
       15.0f},
      {"script, host parameter",
       [&] { RunNumber(rig.controller, "synth.setParameter(1, 5)"); },
       {},
       0,
       5.0f},
      {"script, engine parameter",
       [&] { RunNumber(rig.controller, "synth.setParameter(3, 0.625)"); },
       {},
       2,
       0.625f},
      {"script, a plain value with the stored normalised value",
       [&] {
         RunNumber(rig.controller, "synth.setParameter(2, 0)");
         // Hands the 0 to the engine first. Without this slice the two writes would merge into
         // one, and the tiny step from 0 to 1e-9 would not be tested.
         rig.Slice(32);
         RunNumber(rig.controller, "synth.setParameter(2, 1e-9)");
       },
       {},
       1,
       1e-9f},
      {"state restore, host parameter", [&] { restore("1 2.5"); }, {}, 0, 2.5f},
      {"state restore, engine parameter", [&] { restore("4 0.75"); }, {}, 3, 0.75f},
      {"MIDI link, host parameter", nullptr, {Event(0xB0, 20, 24)}, 0, 3.0f},
      {"MIDI link, engine parameter", nullptr, {Event(0xB5, 21, 4)}, 3, 0.5f},
  };
  for (const WriterCase& c : cases) {
    SCOPED_TRACE(c.writer);
    // Delivers whatever the previous row or the setup left pending, so the slices counted below
    // start quiet.
    rig.Slice(32);
    synthSide.reads = 0;
    const int calls = rig.dsp.SetParameterCalls();
    rig.Slice(32);
    rig.Slice(1);
    EXPECT_EQ(synthSide.reads, 0);
    EXPECT_EQ(rig.dsp.SetParameterCalls(), calls);
    // The MIDI rows have no function here, and calling an empty std::function throws.
    if (c.move) c.move();
    rig.Slice(32, c.midi);
    EXPECT_EQ(rig.dsp.GetParameter(c.index), c.expected);
  }
}

// Scripts read the meter's levels through the level slots, and a value they
// write there until the next slice.
TEST(SynthController, ScriptsReadTheOutputLevelsAndTheirOwnWritesUntilTheNextSlice) {
  ControllerRig rig(kCountingScript);
  rig.controller.Resume(44100.0f);
  // 51200 frames, a little over a second at 44100 Hz, so that the meter has settled before it is
  // read.
  for (int i = 0; i < 100; ++i) rig.Slice(512);
  // The engine's constant 0.5: mean square 0.25, 20 dB above -20 dBFS less 6.
  const double settled = 10.0 * std::log10(0.25) + 20.0;
  const auto slot = [&](int index) {
    return RunNumber(rig.controller,
                     "return synth.getDSPAtomicSlot(" + std::to_string(index) + ")");
  };
  EXPECT_NEAR(slot(129), settled, 0.01);
  EXPECT_NEAR(slot(130), settled, 0.01);
  RunNumber(rig.controller, "synth.setDSPAtomicSlot(129, 5)");
  // The write is visible at once and touches only its own slot; the neighbour still shows the
  // meter.
  EXPECT_EQ(slot(129), 5.0);
  EXPECT_NEAR(slot(130), settled, 0.01);
  // A single frame is enough to put the meter's level back over the script's value.
  rig.Slice(1);
  EXPECT_NEAR(slot(129), settled, 0.01);
}

TEST(SynthController, ResumeAtANewRateSavesSetsRateRestores) {
  ControllerRig rig(R"(
    function callbacks.saveState() testlog('saveState'); return 'S' end
    function callbacks.restoreState(s) testlog('restoreState ' .. s) end
  )");
  // Drops what building the rig logged, so the order below starts at Resume.
  rig.dsp.ClearLog();
  rig.controller.Resume(48000.0f);
  std::vector<std::string> order;
  for (const std::string& e : rig.dsp.LogCopy())
    if (e.rfind("SetParameter ", 0) != 0 && e != "Process") order.push_back(e);
  // The state has to be saved before the rate changes and given back after it. The S shows that
  // restoreState receives the very string saveState returned.
  EXPECT_EQ(order,
            (std::vector<std::string>{"saveState", "SetSampleRate 48000", "restoreState S"}));
  EXPECT_EQ(RunNumber(rig.controller, "return synth.getSamplingRate()"), 48000);
  // Same rate again: neither save nor restore.
  rig.controller.Suspend();
  rig.dsp.ClearLog();
  rig.controller.Resume(48000.0f);
  for (const std::string& e : rig.dsp.LogCopy())
    EXPECT_TRUE(e.find("State") == std::string::npos) << e;
}

TEST(SynthController, StateChunkIsTheScriptsStringSavedOncePerRequest) {
  ControllerRig rig(R"(
    saves = 0
    function callbacks.saveState()
      saves = saves + 1
      return string.rep('x', saves) .. '\0end'
    end
    function callbacks.restoreState(s) restored = s end
  )");
  // A null buffer asks for the size and makes the script run. The first run returns one x, a zero
  // byte and "end", 5 bytes in all.
  const uint64_t n = rig.controller.SaveState(nullptr, 0);
  ASSERT_EQ(n, 5u);
  std::string buffer(n, '?');
  EXPECT_EQ(rig.controller.SaveState(buffer.data(), n), n);
  // The length is given explicitly because a plain literal would end at the embedded zero byte.
  EXPECT_EQ(buffer, std::string("x\0end", 5));
  // The copy used the kept bytes: the script ran once.
  EXPECT_EQ(RunNumber(rig.controller, "return saves"), 1);
  std::string small(2, '?');
  // A new size request runs the script again: two x now, hence 6 bytes.
  EXPECT_EQ(rig.controller.SaveState(nullptr, 0), 6u);
  // A buffer that is too small gets 0 as its answer, not a count of bytes cut short.
  EXPECT_EQ(rig.controller.SaveState(small.data(), 2), 0u);

  rig.controller.RestoreState("ab\0c", 4);
  EXPECT_EQ(RunString(rig.controller, "return restored"), std::string("ab\0c", 4));
  // A length of 0 does not reach the script, so restored keeps the earlier text.
  rig.controller.RestoreState("zz", 0);
  EXPECT_EQ(RunString(rig.controller, "return restored"), std::string("ab\0c", 4));
}

TEST(SynthController, EmptyOrMissingStateAnswersZero) {
  // Four ways to have no state: an empty string, an error in the callback, a value that is not a
  // string, and no callback at all.
  for (const char* script : {"function callbacks.saveState() return '' end",
                             "function callbacks.saveState() error('boom') end",
                             "function callbacks.saveState() return {} end", ""}) {
    ControllerRig rig(script);
    EXPECT_EQ(rig.controller.SaveState(nullptr, 0), 0u) << script;
    char buffer[8];
    // Asking with a real buffer must fail the same way, with no size reported that a host might go
    // on to read.
    EXPECT_EQ(rig.controller.SaveState(buffer, sizeof buffer), 0u) << script;
  }
}

TEST(SynthController, SpecialRequestRefusesTheStringRequests) {
  ControllerRig rig("");
  EXPECT_EQ(RunNumber(rig.controller, "return synth.specialRequest(2300, nil, 0)"), 0);
  EXPECT_EQ(RunNumber(rig.controller, "return synth.specialRequest(2400, 'text')"), 0);
  EXPECT_EQ(
      RunNumber(rig.controller, "return synth.specialRequestWithPtrAndString(2300, 'a', 'b')"), 0);
  EXPECT_EQ(RunNumber(rig.controller, "return synth.specialRequest(77, {1, 2})"), 0);
  // The engine's edit lock is the controller's own (sent at Init): a
  // script's pointer never reaches the engine as one.
  EXPECT_EQ(RunNumber(rig.controller, "return synth.specialRequest(2700, 'not a lock')"), 0);
  // The list shows what got through to the engine. 2300 and 2400 are absent, and 2700 appears
  // once, from Init and not from the script, while 77 was passed on.
  EXPECT_EQ(rig.dsp.requests, (std::vector<int32_t>{11, 2700, 77}));
  EXPECT_EQ(RunString(rig.controller,
                      "local t, a = synth.specialRequestReturningString(2300); return t .. a"),
            "patch1");
}

TEST(SynthController, NonRealtimeSliceRunsTheIdleWork) {
  ControllerRig rig("idles = 0; function callbacks.idle() idles = idles + 1 end");
  // Keeps automatic idle work from adding to the count, so the exact + 1 below belongs to the
  // slice.
  rig.controller.SetAutoIdle(false);
  const double before = RunNumber(rig.controller, "return idles");
  // The last argument marks the slice as not realtime. Its idle work is done by the time Slice
  // returns, so no waiting is needed.
  rig.Slice(16, {}, false);
  EXPECT_EQ(RunNumber(rig.controller, "return idles"), before + 1);
}

TEST(SynthController, WithNothingWaitingTheIdleThreadWaitsQuietlyYetServesRequests) {
  // Slot 128 holds -1 until a program arrives. The callback puts -1 back after counting, so one
  // program change is counted once however many idle passes follow.
  ControllerRig rig(std::string(kCountingScript) +
                    "idles = 0; programs = 0\n"
                    "function callbacks.idle() idles = idles + 1\n"
                    "  if synth.getDSPAtomicSlot(128) >= 0 then programs = programs + 1;"
                    " synth.setDSPAtomicSlot(128, -1) end end");
  // Nothing waits: at most one pass per quiet wait,
  // however busy the machine (8 ms ticks would run the idle work ~19 times).
  const double before = RunNumber(rig.controller, "return idles");
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  // The two extra passes allow for one already under way at the start and one falling at the edge
  // of the interval.
  EXPECT_LE(RunNumber(rig.controller, "return idles") - before,
            600.0 / ZyqSynthController::kQuietWaitMs + 2);

  // A program change and a safe-context request still wake it.
  rig.Slice(16, {Event(0xC0, 5, 0, 0)});
  ASSERT_TRUE(WaitFor([&] { return RunNumber(rig.controller, "return programs") == 1; }, 2.0));
  RunNumber(rig.controller, "synth.setDSPAtomicSlot(134, 1)");
  // Lets the request go through the fade-out of a slice, so that it need not wait for the
  // half-second limit used when no slices run.
  rig.Slice(16);
  ASSERT_TRUE(WaitFor([&] { return RunNumber(rig.controller, "return safeCount") == 1; }, 2.0));
  ASSERT_TRUE(WaitFor([&] { return rig.controller.StateWord() == 0; }, 2.0));
}

TEST(SynthController, CloseWaitsForTheSliceInsideTheEngine) {
  ControllerRig rig("");
  rig.controller.Resume(44100.0f);
  rig.dsp.holdProcess.store(true);
  std::thread audio([&] { rig.Slice(32); });
  while (!rig.dsp.inProcess.load()) std::this_thread::yield();
  // Has to be started before Close, which blocks this thread until the held slice has left the
  // engine; nothing after Close could release it.
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    rig.dsp.holdProcess.store(false);
  });
  rig.controller.Close();
  audio.join();
  release.join();
  // Read only after both threads are joined, so the log is complete.
  const std::vector<std::string> log = rig.dsp.LogCopy();
  // Stops the test here if the log is too short, since size() - 2 would wrap around to a huge
  // index.
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[log.size() - 2], "Process");
  EXPECT_EQ(log.back(), "Close");
  // After Close slices never reach the engine.
  std::vector<float> after = rig.Slice(16);
  for (float s : after) EXPECT_EQ(s, 0.0f);
  EXPECT_EQ(rig.dsp.LogCopy().back(), "Close");
}

}  // namespace
