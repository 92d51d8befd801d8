// The editor's controls as a user meets them in a host's window: mouse and
// keys through the X server (XTEST), under Xvfb. Text typed into Patch Info
// after a knob was clicked, the editor's keys (undo), the zoom from the
// header resizing the editor and the host's window, the output effect
// panels on screen with their links to the output panel's FX knobs, and the
// on-screen keyboard's keys inside their panel at every zoom.
#include <X11/keysym.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "document/document.h"
#include "engine/facade/synth.h"
#include "engine/module.h"
#include "gui/controls/sketch_knob.h"
#include "gui/rack/module_gui.h"
#include "gui/rack/panels/keyboard_panel.h"
#include "gui/rack/panels/patch_info_panel.h"
#include "gui/rack/rack_document_view.h"
#include "gui/rack/rack_system.h"
#include "plugin/gui_root/zyq_gui_imp.h"
#include "plugin/rk3/tests/gui/support/host_idle.h"
#include "plugin/rk3/tests/gui/support/in_process_plugin.h"
#include "plugin/rk3/tests/support/rk3_host_support.h"
#include "plugin/vst2/shell/generic_vst_plugin.h"
#include "plugin/vst2/shell/generic_vst_plugin_editor.h"
#include "script/lua_state.h"

namespace {

namespace fs = std::filesystem;
using QuorvaneGUI::ModuleGUI;
using Vst2::TestHost;

class Rk3EditorControlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/rk3_editor_controls_test.XXXXXX";
    data_ = ::mkdtemp(name);
    setenv("XDG_DATA_HOME", data_.c_str(), 1);
    BeforeThePluginOpens();
    Rk3::UseStagedProduct();
    ASSERT_NO_FATAL_FAILURE(Rk3::OpenInProcessPlugin(host_, plugin_));
    ASSERT_TRUE(window_.ok()) << "no X display (the test runs under Xvfb)";
    ASSERT_EQ(host_.Dispatch(effEditOpen, 0, 0, window_.handle()), 1);
    ASSERT_TRUE(WaitFor([&] { return Eval("return require('app').timerTicks") != "0"; }));
    ASSERT_TRUE(WaitFor([&] { return Racks() != nullptr && Racks()->isShowing(); }));
    // The window manager gives the new window the focus at a first click,
    // here on the title bar's empty middle.
    window_.Click(260, 20);
    Idle(300);
  }
  // What a test's user data folder holds before the plug-in opens.
  virtual void BeforeThePluginOpens() {}
  void TearDown() override {
    host_.Dispatch(effEditClose);
    host_.Close();
    std::error_code ignored;
    fs::remove_all(data_, ignored);
  }

  std::string Eval(const std::string& chunk) { return Rk3::EvalInPlugin(*plugin_, chunk); }
  bool WaitFor(const std::function<bool()>& done) {
    return Rk3::IdleUntil(host_, Rk3::kPatience, done);
  }
  void Idle(int milliseconds) { Rk3::IdleFor(host_, milliseconds); }

  Quorvane::Synth* Synth() const { return dynamic_cast<Quorvane::Synth*>(plugin_->Engine()); }
  Quorvane::Document* Document() const { return Synth()->GetRunningDocument(); }
  QuorvaneGUI::RackSystem* Racks() const {
    Quorvane::Document* document = Document();
    if (document == nullptr) return nullptr;
    auto* view = dynamic_cast<QuorvaneGUI::RackDocumentView*>(&document->GetView());
    return view != nullptr ? view->GetRackSystem() : nullptr;
  }
  std::string PatchText() {
    std::string text;
    Synth()->SpecialRequest(Quorvane::Synth::kRequestGetPatchText, nullptr, &text);
    return text;
  }
  ModuleGUI* FindPanel(const std::string& type) const {
    QuorvaneGUI::RackSystem* racks = Racks();
    for (std::size_t r = 0; racks != nullptr && r < racks->GetRackCount(); ++r) {
      for (ModuleGUI* panel : racks->GetRackModules(r)) {
        if (panel->GetModule() != nullptr && panel->GetModule()->GetTypeName() == type)
          return panel;
      }
    }
    return nullptr;
  }
  ModuleGUI* EffectPanel(const std::string& key) const {
    Quorvane::Document* document = Document();
    return document != nullptr ? dynamic_cast<ModuleGUI*>(document->GetSpecialModuleGUI(key))
                               : nullptr;
  }
  static QuorvaneGUI::SketchControlKnob* KnobOf(ModuleGUI* panel, const std::string& link) {
    for (juce::Component* control :
         panel != nullptr ? panel->GetControls() : std::vector<juce::Component*>{}) {
      auto* knob = dynamic_cast<QuorvaneGUI::SketchControlKnob*>(control);
      if (knob != nullptr && knob->link == link && knob->mod == 0) return knob;
    }
    return nullptr;
  }
  // Where a component's centre is in the host window, when the user sees it.
  static std::optional<juce::Point<int>> CentreInWindow(juce::Component& c) {
    if (!c.isShowing()) return std::nullopt;
    const juce::Point<int> centre = c.getLocalBounds().getCentre();
    for (juce::Component* p = c.getParentComponent(); p != nullptr; p = p->getParentComponent()) {
      if (!p->getLocalBounds().contains(p->getLocalPoint(&c, centre))) return std::nullopt;
    }
    return c.getTopLevelComponent()->getLocalPoint(&c, centre);
  }
  // A knob turned by dragging the mouse up by pixels.
  bool TurnKnob(juce::Component* knob, int pixels) {
    if (knob == nullptr) return false;
    const std::optional<juce::Point<int>> at = CentreInWindow(*knob);
    if (!at) return false;
    window_.MovePointer(at->x, at->y);
    Idle(40);
    window_.SetButton(1, true);
    Idle(40);
    for (int i = 1; i <= 8; ++i) {
      window_.MovePointer(at->x, at->y - pixels * i / 8);
      Idle(30);
    }
    window_.SetButton(1, false);
    Idle(60);
    return true;
  }
  void ClickComponent(juce::Component& c) {
    const std::optional<juce::Point<int>> at = CentreInWindow(c);
    ASSERT_TRUE(at.has_value());
    window_.Click(at->x, at->y);
    Idle(60);
  }
  // A key typed as a keyboard sends it, with modifiers held around it.
  void Type(unsigned long keysym, std::initializer_list<unsigned long> held = {}) {
    for (unsigned long key : held) window_.HoldKey(key, true);
    window_.HoldKey(keysym, true);
    window_.HoldKey(keysym, false);
    for (unsigned long key : held) window_.HoldKey(key, false);
    Idle(60);
  }
  void ClickButton(const std::string& id) {
    const int x =
        std::stoi(Eval("local b = require('app').buttons." + id + " return b.x + b.w / 2"));
    const int y =
        std::stoi(Eval("local b = require('app').buttons." + id + " return b.y + b.h / 2"));
    window_.Click(x, y);
    Idle(60);
  }

  fs::path data_;
  TestHost host_;
  GenericVSTPlugin* plugin_ = nullptr;
  Rk3::HostWindow window_{1800, 1140};
};

TEST_F(Rk3EditorControlsTest, TextTypedIntoPatchInfoAfterAKnobWasClickedIsTakenAndSaved) {
  ASSERT_EQ(
      Eval("local ok = "
           "quorvaneSynth.QuorvaneDocument.getRunningDocument():CreateNewModule('PatchInfo', 1) "
           "return tostring(ok)"),
      "true");
  ASSERT_TRUE(WaitFor([&] { return FindPanel("PatchInfo") != nullptr; }));
  auto* info = dynamic_cast<QuorvaneGUI::PatchInfoGUI*>(FindPanel("PatchInfo"));
  ASSERT_NE(info, nullptr);

  // Something else first: a knob, then the header, then the field.
  ASSERT_TRUE(TurnKnob(KnobOf(FindPanel("StereoAudioOut"), "inGain"), 0));
  ClickButton("zoom");
  Type(XK_Escape);
  Idle(200);
  ClickComponent(info->GetDescriptionEditor());
  Type(XK_a);
  Type(XK_b);
  Type(XK_c);
  EXPECT_TRUE(WaitFor([&] { return info->GetDescriptionEditor().getText() == "abc"; }))
      << "the field shows \"" << info->GetDescriptionEditor().getText() << "\"";
  Rk3::SaveScreenshot(window_.Capture(), "rk3_patch_info_typed");
  EXPECT_NE(PatchText().find("abc"), std::string::npos) << "the text is saved with the patch";

  // And the sound designer's field after the description.
  ClickComponent(info->GetSoundDesignerEditor());
  Type(XK_x);
  EXPECT_TRUE(WaitFor([&] { return info->GetSoundDesignerEditor().getText() == "x"; }));
}

TEST_F(Rk3EditorControlsTest, ControlZUndoesAKnobMoveAndShiftControlZRedoesIt) {
  QuorvaneGUI::SketchControlKnob* gain = KnobOf(FindPanel("StereoAudioOut"), "inGain");
  ASSERT_NE(gain, nullptr);
  const double before = gain->GetValue();
  ASSERT_TRUE(TurnKnob(gain, 60));
  ASSERT_TRUE(WaitFor([&] { return KnobOf(FindPanel("StereoAudioOut"), "inGain") != nullptr; }));
  const double turned = KnobOf(FindPanel("StereoAudioOut"), "inGain")->GetValue();
  ASSERT_NE(turned, before);

  Type(XK_z, {XK_Control_L});
  EXPECT_TRUE(WaitFor([&] {
    auto* knob = KnobOf(FindPanel("StereoAudioOut"), "inGain");
    return knob != nullptr && std::fabs(knob->GetValue() - before) < 1e-6;
  })) << "Ctrl+Z did not undo the knob move";
  Type(XK_z, {XK_Control_L, XK_Shift_L});
  EXPECT_TRUE(WaitFor([&] {
    auto* knob = KnobOf(FindPanel("StereoAudioOut"), "inGain");
    return knob != nullptr && std::fabs(knob->GetValue() - turned) < 1e-6;
  })) << "Ctrl+Shift+Z did not redo it";
  Type(XK_z, {XK_Control_L});
  Type(XK_y, {XK_Control_L});
  EXPECT_TRUE(WaitFor([&] {
    auto* knob = KnobOf(FindPanel("StereoAudioOut"), "inGain");
    return knob != nullptr && std::fabs(knob->GetValue() - turned) < 1e-6;
  })) << "Ctrl+Y did not redo it";
}

TEST_F(Rk3EditorControlsTest, ZoomAt150PercentResizesTheEditorAndTheHostWindow) {
  host_.ClearRequests();
  ClickButton("zoom");
  // The menu of the choices, then 150 % picked with the mouse.
  juce::Component* menu = nullptr;
  ASSERT_TRUE(WaitFor([&] {
    for (int i = 0; i < juce::Desktop::getInstance().getNumComponents(); ++i) {
      juce::Component* c = juce::Desktop::getInstance().getComponent(i);
      if (c->isShowing() && c->getWidth() < 400 && c->getHeight() > 60) menu = c;
    }
    return menu != nullptr;
  }));
  Rk3::SaveScreenshot(window_.CaptureScreen(), "rk3_zoom_menu");
  // A person reads the menu before choosing: the toolkit's menus ignore a
  // release in their first 250 ms (the one of the click that opened them).
  Idle(300);
  // The fourth of five equal rows is 150 %.
  const juce::Rectangle<int> area = menu->getScreenBounds();
  const auto [originX, originY] = window_.ScreenOrigin();
  window_.Click(area.getCentreX() - originX, area.getY() + area.getHeight() * 7 / 10 - originY);
  ASSERT_TRUE(WaitFor([&] { return Eval("return require('app').zoom * 100") == "150"; }));

  ERect* rect = nullptr;
  host_.Dispatch(effEditGetRect, 0, 0, &rect);
  ASSERT_NE(rect, nullptr);
  EXPECT_EQ(rect->right - rect->left, 1800);
  EXPECT_EQ(rect->bottom - rect->top, 1140);
  const auto sized = host_.RequestsOf(audioMasterSizeWindow);
  ASSERT_FALSE(sized.empty());
  EXPECT_EQ(sized.back().index, 1800);
  EXPECT_EQ(sized.back().value, 1140);
  // The editor's own window in the host's.
  EXPECT_TRUE(WaitFor([&] {
    for (unsigned long child : window_.Children()) {
      int w = 0, h = 0;
      bool viewable = false;
      if (window_.SizeOf(child, w, h, viewable) && viewable && w == 1800 && h == 1140) return true;
    }
    return false;
  }));
  // Painted to the corner: the rule below the title bar spans the width.
  EXPECT_TRUE(WaitFor([&] {
    const Rk3::Screenshot shot = window_.Capture();
    return shot.width == 1800 && shot.Count(0, 58, 1800, 3, 0x4F8CB8) >= 1800 * 2;
  }));
  Rk3::SaveScreenshot(window_.Capture(), "rk3_zoom_150");
  // Remembered for the next editor.
  EXPECT_EQ(Eval("return require('editor_zoom').load() * 100"), "150");
}

// The zoom menu's entries as "<label><+ offered, - greyed out>".
constexpr const char* kZoomMenu =
    "local t = {} for _, item in ipairs(require('app').zoomMenuItems()) do "
    "t[#t + 1] = item[1] .. (item.disabled and '-' or '+') end return table.concat(t, ' ')";

// The Zoom menu offers the zooms whose editor fits the screen that the
// host's window is on (this one is 1920 x 1200: up to 150 %), a zoom greyed
// out does nothing, and a remembered zoom that does not fit opens at the
// largest that does while it stays remembered for a larger screen.
TEST_F(Rk3EditorControlsTest, TheZoomMenuOffersOnlyTheZoomsThatFitTheScreen) {
  EXPECT_EQ(Eval(kZoomMenu), "75%+ 100%+ 125%+ 150%+ 200%-");
  ClickButton("zoom");
  Idle(500);
  Rk3::SaveScreenshot(window_.CaptureScreen(), "rk3_zoom_menu_fitting");
  Type(XK_Escape);
  Idle(200);
  // Other screens, as the screen's room for the editor gives them.
  struct Case {
    int width, height;
    const char* menu;
    const char* opensAt;  // a remembered 200 %
  };
  const Case cases[] = {
      {1280, 800, "75%+ 100%+ 125%- 150%- 200%-", "100"},
      {1680, 1050, "75%+ 100%+ 125%+ 150%- 200%-", "125"},
      {1024, 700, "75%+ 100%- 125%- 150%- 200%-", "75"},
      {640, 480, "75%- 100%- 125%- 150%- 200%-", "75"},  // none fits: the smallest
  };
  Eval("realScreenRoom = platformGUI.getScreenRoom");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.menu);
    Eval("platformGUI.getScreenRoom = function() return " + std::to_string(c.width) + ", " +
         std::to_string(c.height) + " end");
    EXPECT_EQ(Eval(kZoomMenu), c.menu);
    EXPECT_EQ(Eval("local app = require('app') app.zoom, app.pendingZoom = 2, nil "
                   "app.fitZoomToScreen() local z = app.pendingZoom app.pendingZoom = nil "
                   "app.zoom = 1 return z * 100"),
              c.opensAt);
  }
  // On the 1280 x 800 screen: a greyed-out entry (150 %) chosen anyway does
  // nothing, an offered one (75 %) zooms.
  Eval("platformGUI.getScreenRoom = function() return 1280, 800 end");
  EXPECT_EQ(Eval("local app = require('app') app.chooseZoomEntry(4) "
                 "return tostring(app.pendingZoom)"),
            "nil");
  EXPECT_EQ(Eval("local app = require('app') app.chooseZoomEntry(1) "
                 "local z = app.pendingZoom app.pendingZoom = nil return z * 100"),
            "75");
  Eval("platformGUI.getScreenRoom = realScreenRoom");

  // Remembered 200 %: the next plug-in's editor opens at 150 %, the
  // largest that fits here, and 200 % stays remembered.
  ASSERT_EQ(Eval("return tostring(require('editor_zoom').save(2))"), "true");
  host_.Dispatch(effEditClose);
  host_.Close();
  ASSERT_NO_FATAL_FAILURE(Rk3::OpenInProcessPlugin(host_, plugin_));
  ASSERT_EQ(host_.Dispatch(effEditOpen, 0, 0, window_.handle()), 1);
  EXPECT_TRUE(WaitFor([&] { return Eval("return require('app').zoom * 100") == "150"; }))
      << Eval("return require('app').zoom * 100");
  EXPECT_TRUE(WaitFor([&] {
    ERect* rect = nullptr;
    host_.Dispatch(effEditGetRect, 0, 0, &rect);
    return rect != nullptr && rect->right - rect->left == 1800 && rect->bottom - rect->top == 1140;
  }));
  EXPECT_EQ(Eval("return require('editor_zoom').load() * 100"), "200");
  Rk3::SaveScreenshot(window_.Capture(), "rk3_zoom_opens_at_largest_fitting");
}

// The white keys of the on-screen keyboard as a screenshot shows them inside
// its panel's area: the widths of the runs of key white along the row that
// has the most of it.
std::vector<int> WhiteKeyWidths(const Rk3::Screenshot& shot, const juce::Rectangle<int>& panel) {
  const auto white = [&](int x, int y) {
    const std::uint32_t p = shot.At(x, y);
    return ((p >> 16) & 0xFF) >= 0xE0 && ((p >> 8) & 0xFF) >= 0xE0 && (p & 0xFF) >= 0xE0;
  };
  const juce::Rectangle<int> area = panel.getIntersection({0, 0, shot.width, shot.height});
  int bestRow = -1, most = 0;
  for (int y = area.getY(); y < area.getBottom(); ++y) {
    int count = 0;
    for (int x = area.getX(); x < area.getRight(); ++x) count += white(x, y) ? 1 : 0;
    if (count > most) most = count, bestRow = y;
  }
  std::vector<int> widths;
  for (int x = area.getX(); bestRow >= 0 && x < area.getRight(); ++x) {
    if (!white(x, bestRow)) continue;
    if (x == area.getX() || !white(x - 1, bestRow)) widths.push_back(0);
    ++widths.back();
  }
  return widths;
}

// Opened as a host opens it at a remembered zoom (its window at the zoomed
// size), then zoomed from the header and with the patch browser shown and
// hidden: every key of the on-screen keyboard lies inside the Keyboard panel,
// and the screen shows its 14 white keys whole.
class Rk3EditorRememberedZoomTest : public Rk3EditorControlsTest {
 protected:
  void BeforeThePluginOpens() override {
    const fs::path folder = data_ / "Kestrune Audio" / "Quorvane RK-3";
    fs::create_directories(folder);
    std::ofstream(folder / "Editor Zoom.txt") << "1.25\n";
  }
};

TEST_F(Rk3EditorRememberedZoomTest, EveryKeyOfTheOnScreenKeyboardLiesInsideItsPanelAtEveryZoom) {
  ERect* rect = nullptr;
  host_.Dispatch(effEditGetRect, 0, 0, &rect);
  ASSERT_NE(rect, nullptr);
  EXPECT_EQ(rect->right - rect->left, 1500);

  struct Step {
    const char* what;
    double zoom;  // 0: keep the zoom
    bool toggleBrowser;
  };
  int shown = 0;
  for (const Step& step :
       {Step{"opened at 125 %", 0, false}, Step{"browser shown", 0, true},
        Step{"zoomed to 100 %", 1, false}, Step{"browser hidden", 0, true},
        Step{"zoomed to 150 %", 1.5, false}, Step{"zoomed to 75 %", 0.75, false}}) {
    SCOPED_TRACE(step.what);
    if (step.zoom > 0) {
      ASSERT_EQ(Eval("return tostring(require('app').setZoom(" + std::to_string(step.zoom) + "))"),
                "true");
    }
    ASSERT_TRUE(WaitFor([&] {
      return Eval("local app = require('app') return tostring(app.pendingZoom == nil)") == "true";
    }));
    const double zoom = std::stod(Eval("return require('app').zoom * 100")) / 100;
    if (step.toggleBrowser) {
      // The header's Patches button, where the zoomed editor shows it.
      const double x =
          std::stod(Eval("local b = require('app').buttons.patches return b.x + b.w / 2"));
      const double y =
          std::stod(Eval("local b = require('app').buttons.patches return b.y + b.h / 2"));
      window_.Click(static_cast<int>(x * zoom), static_cast<int>(y * zoom));
      ASSERT_TRUE(WaitFor([&] {
        return Eval("return tostring(require('patch_browser').visible)") ==
               (shown % 2 == 0 ? "true" : "false");
      }));
      ++shown;
    }
    auto* panel = dynamic_cast<QuorvaneGUI::OnScreenSmallKeyboardGUI*>(
        Document()->GetSpecialModuleGUI("Keyboard/Small"));
    ASSERT_NE(panel, nullptr);
    ASSERT_TRUE(WaitFor([&] { return panel->isShowing(); }));
    for (int key = 1; key <= 24; ++key) {
      auto* button =
          dynamic_cast<juce::Component*>(panel->Get("inNoteSwitch" + std::to_string(key)));
      ASSERT_NE(button, nullptr);
      EXPECT_TRUE(
          panel->getLocalBounds().contains(panel->getLocalArea(button, button->getLocalBounds())))
          << "key " << key << " at "
          << panel->getLocalArea(button, button->getLocalBounds()).toString() << " in a panel of "
          << panel->getLocalBounds().toString();
    }
    // The panel's area in the host's window (the editor's window stands at
    // its top left corner).
    const juce::Rectangle<int> area =
        panel->getTopLevelComponent()->getLocalArea(panel, panel->getLocalBounds());
    EXPECT_EQ(area.getCentreX(), static_cast<int>(600 * zoom)) << area.toString();
    std::vector<int> widths;
    const bool whole = WaitFor([&] {
      widths = WhiteKeyWidths(window_.Capture(), area);
      return widths.size() == 14 && *std::min_element(widths.begin(), widths.end()) * 10 >=
                                        *std::max_element(widths.begin(), widths.end()) * 8;
    });
    Rk3::SaveScreenshot(window_.Capture(), "rk3_keyboard_zoom_" +
                                               std::to_string(static_cast<int>(zoom * 100)) +
                                               (shown % 2 == 1 ? "_browser" : ""));
    std::string seen;
    for (int width : widths) seen += std::to_string(width) + " ";
    EXPECT_TRUE(whole) << widths.size() << " white keys of widths " << seen;
  }
}

TEST_F(Rk3EditorControlsTest, TheOutputEffectPanelsShowAndTheirKnobsMoveTheOutputPanelsKnobs) {
  struct Link {
    const char* key;
    const char* knob;
    const char* outputKnob;
  };
  for (const Link& link : {Link{"Effect/Delay", "inWet", "inEffectAmount1"},
                           Link{"Effect/Reverb", "inMix", "inEffectAmount2"}}) {
    SCOPED_TRACE(link.key);
    ASSERT_TRUE(WaitFor([&] {
      ModuleGUI* panel = EffectPanel(link.key);
      return panel != nullptr && CentreInWindow(*panel).has_value();
    })) << "the panel is not on screen";
    QuorvaneGUI::SketchControlKnob* knob = KnobOf(EffectPanel(link.key), link.knob);
    QuorvaneGUI::SketchControlKnob* output = KnobOf(FindPanel("StereoAudioOut"), link.outputKnob);
    ASSERT_NE(knob, nullptr);
    ASSERT_NE(output, nullptr);
    const double before = output->GetValue();
    ASSERT_TRUE(TurnKnob(knob, 50));
    EXPECT_TRUE(WaitFor([&] {
      auto* now = KnobOf(FindPanel("StereoAudioOut"), link.outputKnob);
      return now != nullptr && std::fabs(now->GetValue() - before) > 1e-3;
    })) << "the output panel's knob did not follow";
  }
  Rk3::SaveScreenshot(window_.Capture(), "rk3_output_effects");
}

}  // namespace
