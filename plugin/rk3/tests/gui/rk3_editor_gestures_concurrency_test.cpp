// The editor's gestures while a host hands the plug-in states from another
// thread. A suspended instance loads a state at once on the thread that
// hands it (a project or preset load, an undo of the host's), under the
// script lock, while its editor runs on the UI thread. A knob press and
// release, a module moved, a cable pulled: each reads the running patch (the
// undo step's snapshots) and changes it, and none may meet a patch or a
// history that the load is replacing or has freed. A gesture's undo step that
// spans a load records nothing: an undo never brings back the patch the host
// replaced.
//
// Pointer and keys come through the X server (XTEST) as a user's do, under a
// window manager (it gives the editor the keyboard focus). Labelled
// "concurrency": the tsan stage runs it under ThreadSanitizer, which reports
// any access the loads are not ordered with. QUORVANE_GESTURES_TEST_SECONDS
// makes the first case a soak when run by hand (e.g. 300 in a Release build
// with MALLOC_PERTURB_=165): it prints the states handed, the gestures, and
// the longest idle call and gesture of the host's UI thread.
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "document/document.h"
#include "engine/facade/synth.h"
#include "engine/module.h"
#include "gui/controls/sketch_control.h"
#include "gui/rack/module_gui.h"
#include "gui/rack/rack_document_view.h"
#include "gui/rack/rack_system.h"
#include "plugin/rk3/tests/gui/support/host_idle.h"
#include "plugin/rk3/tests/gui/support/in_process_plugin.h"
#include "plugin/rk3/tests/gui/support/voice_checks.h"
#include "plugin/rk3/tests/support/rk3_host_support.h"
#include "plugin/vst2/shell/generic_vst_plugin.h"

namespace {

using QuorvaneGUI::ModuleGUI;
using Vst2::TestHost;

// The test voice with its envelope's decay set: the value tells the states
// apart in the saved patch ("inDecay = {<decay>").
std::string VoiceWithDecay(const std::string& decay) {
  std::string patch = Rk3::kVoicePatch;
  const std::string stored = "inDecay={0}";
  patch.replace(patch.find(stored), stored.size(), "inDecay={" + decay + "}");
  return patch;
}

const std::vector<std::string> kDecays = {"0.125", "0.25", "0.375"};

class Rk3EditorGesturesConcurrencyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Rk3::UseStagedProduct();
    ASSERT_NO_FATAL_FAILURE(Rk3::OpenInProcessPlugin(host_, plugin_));
    host_.SetSampleRate(44100.0f);
    host_.Resume();
    ASSERT_GT(host_.SetChunk(Rk3::ChunkOf(VoiceWithDecay(kDecays[0]))), 0);
    ASSERT_TRUE(window_.ok()) << "no X display (the test runs under Xvfb)";
    // The window manager maps the host's window in its own time; one that
    // was still starting when the window asked for it never does: ask again.
    ASSERT_TRUE(Rk3::IdleUntil(host_, Rk3::kPatience, [&] {
      int width = 0;
      int height = 0;
      bool viewable = false;
      if (window_.SizeOf(reinterpret_cast<unsigned long>(window_.handle()), width, height,
                         viewable) &&
          viewable)
        return true;
      if (++mapTries_ % 50 == 0) window_.Map();
      return false;
    }));
    ASSERT_EQ(host_.Dispatch(effEditOpen, 0, 0, window_.handle()), 1);
    ASSERT_TRUE(Rk3::IdleUntil(host_, Rk3::kPatience,
                               [&] { return Rk3::ShowsVoicePanels(window_.Capture()); }));
    // The window manager gives the window the keyboard focus at a first
    // click, here on the title bar's empty middle.
    window_.Click(260, 20);
    Rk3::IdleFor(host_, 300);
    // Where the user finds what the gestures take, read before any load runs
    // (every state below has the same panels in the same places).
    ASSERT_TRUE(FindPlaces());
  }
  void TearDown() override {
    host_.Dispatch(effEditClose);
    host_.Close();
  }

  Quorvane::Synth* Synth() const { return dynamic_cast<Quorvane::Synth*>(plugin_->Engine()); }
  ModuleGUI* FindPanel(const std::string& type) const {
    Quorvane::Document* document = Synth()->GetRunningDocument();
    auto* view = document != nullptr
                     ? dynamic_cast<QuorvaneGUI::RackDocumentView*>(&document->GetView())
                     : nullptr;
    QuorvaneGUI::RackSystem* racks = view != nullptr ? view->GetRackSystem() : nullptr;
    for (std::size_t r = 0; racks != nullptr && r < racks->GetRackCount(); ++r) {
      for (ModuleGUI* panel : racks->GetRackModules(r)) {
        if (panel->GetModule() != nullptr && panel->GetModule()->GetTypeName() == type)
          return panel;
      }
    }
    return nullptr;
  }
  static juce::Component* ControlOf(ModuleGUI* panel, const std::string& link) {
    for (juce::Component* control :
         panel != nullptr ? panel->GetControls() : std::vector<juce::Component*>{}) {
      auto* sketch = dynamic_cast<QuorvaneGUI::SketchControl*>(control);
      if (sketch != nullptr && sketch->link == link && sketch->mod == 0) return control;
    }
    return nullptr;
  }
  static std::optional<juce::Point<int>> InWindow(juce::Component* c, juce::Point<int> local) {
    if (c == nullptr || !c->isShowing()) return std::nullopt;
    return c->getTopLevelComponent()->getLocalPoint(c, local);
  }
  bool FindPlaces() {
    juce::Component* gain = ControlOf(FindPanel("StereoAudioOut"), "inGain");
    ModuleGUI* envelope = FindPanel("ADSR");
    juce::Component* from = ControlOf(FindPanel("CompactVCO"), "outAudio");
    juce::Component* to = ControlOf(FindPanel("VCA"), "inAmplitude2");
    knob_ = gain != nullptr ? InWindow(gain, gain->getLocalBounds().getCentre()) : std::nullopt;
    title_ = envelope != nullptr
                 ? InWindow(envelope, {envelope->getWidth() / 2, envelope->GetMargin() / 2})
                 : std::nullopt;
    if (envelope != nullptr) moveBy_ = envelope->getWidth() + 60;
    output_ = from != nullptr ? InWindow(from, from->getLocalBounds().getCentre()) : std::nullopt;
    input_ = to != nullptr ? InWindow(to, to->getLocalBounds().getCentre()) : std::nullopt;
    return knob_ && title_ && output_ && input_;
  }

  // The host's UI loop: an idle call every 5 ms; the longest call is kept.
  void Idle(int milliseconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    do {
      const auto start = std::chrono::steady_clock::now();
      host_.Dispatch(effEditIdle);
      longestIdle_ = std::max(longestIdle_, std::chrono::steady_clock::now() - start);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } while (std::chrono::steady_clock::now() < end);
  }
  // A press at from, a drag in steps to to, a release: the host idles
  // between the events as its UI loop does.
  void Drag(juce::Point<int> from, juce::Point<int> to) {
    const auto start = std::chrono::steady_clock::now();
    window_.MovePointer(from.x, from.y);
    Idle(20);
    window_.SetButton(1, true);
    Idle(20);
    for (int i = 1; i <= 6; ++i) {
      window_.MovePointer(from.x + (to.x - from.x) * i / 6, from.y + (to.y - from.y) * i / 6);
      Idle(15);
    }
    window_.SetButton(1, false);
    Idle(30);
    longestGesture_ = std::max(longestGesture_, std::chrono::steady_clock::now() - start);
  }
  void TurnKnob(int pixels) { Drag(*knob_, {knob_->x, knob_->y - pixels}); }
  void MoveEnvelope() { Drag(*title_, {title_->x + moveBy_, title_->y}); }
  void PullCable() { Drag(*output_, *input_); }
  void TypeUndo() {
    window_.HoldKey(XK_Control_L, true);
    window_.HoldKey(XK_z, true);
    window_.HoldKey(XK_z, false);
    window_.HoldKey(XK_Control_L, false);
  }

  std::string SavedPatch() {
    const std::vector<std::uint8_t> chunk = host_.GetChunk();
    return std::string(chunk.begin(), chunk.end());
  }
  static bool HasDecay(const std::string& patch, const std::string& decay) {
    return patch.find("inDecay = {" + decay) != std::string::npos;
  }
  std::string Eval(const std::string& chunk) { return Rk3::EvalInPlugin(*plugin_, chunk); }
  std::string UndoSteps() {
    return Eval("local m = quorvaneSynth.undoRedoManager return tostring(#m:GetUndoItemList())");
  }

  TestHost host_;
  GenericVSTPlugin* plugin_ = nullptr;
  Rk3::HostWindow window_{Rk3::kEditorWidth, Rk3::kEditorHeight};
  std::optional<juce::Point<int>> knob_;
  std::optional<juce::Point<int>> title_;
  std::optional<juce::Point<int>> output_;
  std::optional<juce::Point<int>> input_;
  int moveBy_ = 0;
  int mapTries_ = 0;
  std::chrono::steady_clock::duration longestIdle_{};
  std::chrono::steady_clock::duration longestGesture_{};
};

double Milliseconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

TEST_F(Rk3EditorGesturesConcurrencyTest, GesturesWhileStatesLoadOnAProjectThreadMeetNoFreedPatch) {
  host_.Suspend();
  Rk3::IdleFor(host_, 200);
  std::atomic<bool> stop{false};
  std::atomic<int> handed{0};
  std::atomic<int> refused{0};
  std::thread project([&] {
    std::vector<std::vector<std::uint8_t>> chunks;
    for (const std::string& decay : kDecays) chunks.push_back(Rk3::ChunkOf(VoiceWithDecay(decay)));
    for (std::size_t i = 1; !stop.load(); ++i) {
      if (host_.SetChunk(chunks[i % chunks.size()]) > 0)
        ++handed;
      else
        ++refused;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  // By default a few rounds; a soak when asked for.
  const char* soak = getenv("QUORVANE_GESTURES_TEST_SECONDS");
  const auto end = std::chrono::steady_clock::now() +
                   std::chrono::seconds(soak != nullptr ? std::max(1, atoi(soak)) : 0);
  longestIdle_ = {};
  longestGesture_ = {};
  int gestures = 0;
  for (int round = 0; round < 8 || std::chrono::steady_clock::now() < end; ++round) {
    TurnKnob(round % 2 == 0 ? 40 : -40);
    MoveEnvelope();
    PullCable();
    gestures += 3;
  }
  // The last round waits for a load to have come after the gestures began.
  const int handedDuring = handed.load();
  stop = true;
  project.join();
  EXPECT_GT(handedDuring, 0) << "no state was handed while the gestures ran";
  EXPECT_EQ(refused.load(), 0);
  std::printf(
      "%d states handed during %d gestures (knob turns, module moves, cable pulls); longest idle "
      "call %.1f ms, longest gesture %.1f ms (of which about 160 ms are the host's idles)\n",
      handed.load(), gestures, Milliseconds(longestIdle_), Milliseconds(longestGesture_));

  // The last state handed is what the plug-in holds, and every undo step
  // left leads back to it at most: none brings back a patch a load replaced.
  const std::string last = kDecays[static_cast<std::size_t>(handed.load()) % kDecays.size()];
  EXPECT_TRUE(HasDecay(SavedPatch(), last)) << SavedPatch();
  host_.Resume();
  ASSERT_TRUE(Rk3::IdleUntil(host_, Rk3::kPatience,
                             [&] { return Rk3::ShowsVoicePanels(window_.Capture()); }));
  const int steps = std::stoi(UndoSteps());
  for (int i = 0; i < steps; ++i) {
    TypeUndo();
    Rk3::IdleFor(host_, 150);
  }
  EXPECT_TRUE(Rk3::IdleUntil(host_, Rk3::kPatience, [&] { return UndoSteps() == "0"; }));
  EXPECT_TRUE(HasDecay(SavedPatch(), last)) << "an undo brought back a replaced patch";
  Rk3::SaveScreenshot(window_.Capture(), "rk3_editor_gestures_after_loads");
  Rk3::ExpectVoicePlaysA440(host_, "the instance");
}

// A step of the editor begun before a state arrives and finished after it
// (a knob's press and release: the heartbeat gives the new patch its panels
// at the next idle calls, so a real knob under the pointer is replaced and
// its release never comes; a script's control may still finish it). The step
// spans two patches, and its undo (taken from the first) would bring the
// first back over the state the host gave. It records nothing; the host's
// state stays through the user's undo key. A turn after the load is a step
// of its own again.
TEST_F(Rk3EditorGesturesConcurrencyTest, AStepSpanningALoadLeavesNothingThatBringsTheOldPatchBack) {
  host_.Suspend();
  Rk3::IdleFor(host_, 200);
  Quorvane::UndoRedoManager* history = Synth();
  history->BeginFullPatchCommand("Move Knob");
  std::thread project([&] { host_.SetChunk(Rk3::ChunkOf(VoiceWithDecay(kDecays[2]))); });
  project.join();
  history->FinalizeFullPatchCommand("", "");
  EXPECT_TRUE(HasDecay(SavedPatch(), kDecays[2]));
  EXPECT_EQ(UndoSteps(), "0") << "the step across the load was recorded";

  host_.Resume();
  ASSERT_TRUE(Rk3::IdleUntil(host_, Rk3::kPatience,
                             [&] { return Rk3::ShowsVoicePanels(window_.Capture()); }));
  TypeUndo();
  Rk3::IdleFor(host_, 500);
  EXPECT_TRUE(HasDecay(SavedPatch(), kDecays[2])) << "the undo brought back the replaced patch";

  TurnKnob(60);
  EXPECT_TRUE(Rk3::IdleUntil(host_, Rk3::kPatience, [&] { return UndoSteps() == "1"; }));
  TypeUndo();
  EXPECT_TRUE(Rk3::IdleUntil(host_, Rk3::kPatience, [&] { return UndoSteps() == "0"; }));
  EXPECT_TRUE(HasDecay(SavedPatch(), kDecays[2]));
}

}  // namespace
