// MIDI learn and the MIDI settings in the editor of a plug-in linked into the
// test program, opened by the VST2 test host in a host X11 window under Xvfb
// and driven by mouse events through the X server: a right click on a macro
// knob offers "MIDI Learn", the next controller moved binds it and the knob
// follows that controller; "Forget MIDI Link" ends it. The header's MIDI
// button opens the settings menu, whose MPE entry switches MPE on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "document/automation_handler.h"
#include "document/document.h"
#include "engine/facade/synth.h"
#include "gui/controls/knob.h"
#include "plugin/gui_root/zyq_gui_imp.h"
#include "plugin/rk3/tests/gui/support/host_idle.h"
#include "plugin/rk3/tests/gui/support/in_process_plugin.h"
#include "plugin/rk3/tests/support/rk3_host_support.h"
#include "plugin/vst2/shell/generic_vst_plugin.h"
#include "plugin/vst2/shell/generic_vst_plugin_editor.h"
#include "script/lua_state.h"

namespace {

using Vst2::TestHost;

class Rk3MidiControlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Rk3::UseStagedProduct();
    ASSERT_NO_FATAL_FAILURE(Rk3::OpenInProcessPlugin(host_, plugin_));
    ASSERT_TRUE(window_.ok()) << "no X display (the test runs under Xvfb)";
    host_.SetSampleRate(48000.0f);
    host_.SetBlockSize(512);
    host_.Resume();
    ASSERT_EQ(host_.Dispatch(effEditOpen, 0, 0, window_.handle()), 1);
    ASSERT_TRUE(Rk3::IdleUntil(host_, Rk3::kPatience,
                               [&] { return Eval("return require('app').timerTicks") != "0"; }));
  }

  std::string Eval(const std::string& chunk) {
    return Rk3::EvalInPlugin(*plugin_, "local S = package.loaded.synth_controller " + chunk);
  }
  juce::Component* Root() {
    return static_cast<GenericVSTPluginEditor*>(plugin_->getEditor())->gui()->component();
  }
  // Idles (and renders a block) until done.
  bool WaitFor(const std::function<bool()>& done) {
    return Rk3::IdleUntil(host_, Rk3::kPatience, [&] {
      host_.Render({512});
      return done();
    });
  }
  // The showing knob that host parameter index (0-based) moves.
  QuorvaneGUI::Knob* KnobOf(int64_t index) {
    auto* synth = dynamic_cast<Quorvane::Synth*>(plugin_->Engine());
    if (synth == nullptr || synth->GetRunningDocument() == nullptr) return nullptr;
    const Quorvane::AutomationHandler& handler =
        synth->GetRunningDocument()->GetAutomationHandler();
    std::vector<juce::Component*> open{Root()};
    while (!open.empty()) {
      juce::Component* c = open.back();
      open.pop_back();
      auto* knob = dynamic_cast<QuorvaneGUI::Knob*>(c);
      if (knob != nullptr && knob->isShowing() && knob->GetLinkedValue() != nullptr &&
          handler.GetIndexForValue(knob->GetLinkedValue()) == index)
        return knob;
      for (juce::Component* child : c->getChildren()) open.push_back(child);
    }
    return nullptr;
  }
  // A point of the screen in the host window's coordinates.
  juce::Point<int> InWindow(juce::Point<int> screen) {
    return screen - Root()->getScreenPosition();
  }
  // The popup menu that shows: a desktop window that is not the editor's.
  juce::Component* Menu() {
    juce::Desktop& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i) {
      juce::Component* c = desktop.getComponent(i);
      if (c != Root()->getTopLevelComponent() && c->isShowing() && c->getNumChildComponents() > 0)
        return c;
    }
    return nullptr;
  }
  // Item components of the menu, top to bottom.
  std::vector<juce::Component*> MenuItems() {
    std::vector<juce::Component*> items;
    if (juce::Component* menu = Menu())
      for (juce::Component* child : menu->getChildren())
        if (child->isVisible() && child->getHeight() > 0) items.push_back(child);
    std::sort(items.begin(), items.end(),
              [](juce::Component* a, juce::Component* b) { return a->getY() < b->getY(); });
    return items;
  }
  void ClickMenuItem(std::size_t n) {
    const std::vector<juce::Component*> items = MenuItems();
    ASSERT_GT(items.size(), n);
    const juce::Point<int> at = InWindow(items[n]->getScreenBounds().getCentre());
    window_.Click(at.x, at.y);
  }
  void RightClick(QuorvaneGUI::Knob& knob) {
    const juce::Point<int> at = InWindow(knob.getScreenBounds().getCentre());
    window_.Click(at.x, at.y, 3);
  }
  void SendController(int control, int value) {
    host_.QueueMidi(host_.RenderedFrames() + 10, 0xB0, static_cast<std::uint8_t>(control),
                    static_cast<std::uint8_t>(value));
    host_.Render({512, 512});
  }

  TestHost host_;
  GenericVSTPlugin* plugin_ = nullptr;
  Rk3::HostWindow window_{1200, 760};
};

TEST_F(Rk3MidiControlsTest, ARightClickedKnobLearnsTheNextControllerAndForgetsIt) {
  QuorvaneGUI::Knob* knob = nullptr;
  ASSERT_TRUE(WaitFor([&] { return (knob = KnobOf(0)) != nullptr; }));
  RightClick(*knob);
  ASSERT_TRUE(WaitFor([&] { return MenuItems().size() == 2; }));
  Rk3::IdleFor(host_, 300);
  Rk3::SaveScreenshot(window_.CaptureScreen(), "rk3_knob_midi_menu");
  EXPECT_EQ(Eval("return require('app').lastMenu[1][1]"), "MIDI Learn");
  EXPECT_EQ(Eval("return require('app').lastMenu[2][1]"), "Forget MIDI Link");
  ClickMenuItem(0);
  ASSERT_TRUE(WaitFor([&] { return Eval("return S.learning") == "1"; }));
  // The knob did not turn with the click.
  EXPECT_FLOAT_EQ(host_.GetParameter(0), 0.0f);

  SendController(20, 64);
  ASSERT_TRUE(WaitFor([&] { return Eval("return S.linkOf(1) and S.linkOf(1).control") == "20"; }));
  EXPECT_EQ(Eval("return S.learning"), "nil");
  SendController(20, 127);
  EXPECT_FLOAT_EQ(host_.GetParameter(0), 1.0f);
  // The knob on screen follows.
  ASSERT_TRUE(WaitFor([&] {
    return std::abs(knob->GetValue() - knob->GetMaximum()) <
           1e-3 * (knob->GetMaximum() - knob->GetMinimum());
  }));
  Rk3::IdleFor(host_, 300);
  Rk3::SaveScreenshot(window_.Capture(), "rk3_knob_learned");
  const std::vector<std::uint8_t> chunk = host_.GetChunk();
  EXPECT_NE(std::string(chunk.begin(), chunk.end()).find("\nmidiLink 20 0 1\n"), std::string::npos);

  // Forget: the controller moves nothing any more.
  RightClick(*knob);
  ASSERT_TRUE(WaitFor([&] { return MenuItems().size() == 2; }));
  EXPECT_EQ(Eval("return require('app').lastMenu[2][1]"), "Forget MIDI Link (CC 20)");
  // A menu takes no click in its first moments (as after the first one).
  Rk3::IdleFor(host_, 300);
  ClickMenuItem(1);
  ASSERT_TRUE(WaitFor([&] { return Eval("return S.linkOf(1) == nil") == "true"; }));
  SendController(20, 0);
  EXPECT_FLOAT_EQ(host_.GetParameter(0), 1.0f);
}

TEST_F(Rk3MidiControlsTest, TheHeadersMidiMenuSwitchesMpeOn) {
  EXPECT_EQ(Eval("return require('app').buttons.setup == nil"), "true");  // plug-in: no Setup
  const int x = std::stoi(Eval("local b = require('app').buttons.midi return b.x + b.w / 2"));
  const int y = std::stoi(Eval("local b = require('app').buttons.midi return b.y + b.h / 2"));
  window_.Click(x, y);
  // Header, three sub-menus, MPE, High-Resolution CC, a line, Forget All.
  ASSERT_TRUE(WaitFor([&] { return MenuItems().size() == 8; }));
  Rk3::IdleFor(host_, 300);
  Rk3::SaveScreenshot(window_.CaptureScreen(), "rk3_midi_settings_menu");
  EXPECT_EQ(Eval("return require('app').lastMenu[5][1]"), "MPE");
  ClickMenuItem(4);
  ASSERT_TRUE(WaitFor([&] { return Eval("return S.midiSettings.mpe") == "true"; }));
  auto* synth = dynamic_cast<Quorvane::Synth*>(plugin_->Engine());
  ASSERT_NE(synth, nullptr);
  EXPECT_EQ(synth->GetGlobalMidiSettings().mpe, 1);
  EXPECT_FLOAT_EQ(synth->GetGlobalMidiSettings().pitchBendRange, 4.0f);
}

}  // namespace
