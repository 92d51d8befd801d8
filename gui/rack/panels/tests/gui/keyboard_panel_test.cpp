// The on-screen keyboard panel on the staged product's definitions: its keys
// play notes and its octave lamps select the octave when clicked through the
// panel, the key strip stays centred on the outermost script component (also
// a zoomed one), and the panel's messages when parts are missing.
#include "gui/rack/panels/keyboard_panel.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "document/undo_redo_manager.h"
#include "engine/tests/support/graph_harness.h"
#include "gui/controls/font_factory.h"
#include "gui/controls/gui_definition_loader.h"
#include "gui/controls/image_factory.h"
#include "gui/controls/led.h"
#include "gui/controls/momentary_button.h"
#include "gui/controls/sketch_control.h"
#include "gui/rack/module_service_provider.h"
#include "gui/testing/gui_test_support.h"
#include "modules/sources/onscreen_keyboard.h"
#include "modules/tests/support/module_harness.h"

namespace QuorvaneGUI {
namespace {

using module_test::Event;
using QuorvaneModules::OnScreenSmallKeyboard;
using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

const std::filesystem::path kProduct = QUORVANE_STAGED_PRODUCT;

void UseStagedProduct() {
  GUIDefinitionLoader::SetDefinitionPath((kProduct / "Modules").string());
  ImageFactory::SetImagePath((kProduct / "Bitmaps").string());
  FontFactory::SetFontPath((kProduct / "Fonts").string());
}

juce::MouseEvent MouseAt(juce::Component& c, juce::Point<float> at) {
  const juce::Time now = juce::Time::getCurrentTime();
  return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), at,
                          juce::ModifierKeys::leftButtonModifier,
                          juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, &c, &c,
                          now, at, now, 1, false);
}

// A provider that offers an undo manager, as the racks do.
class UndoProvider : public ModuleServiceProvider {
 public:
  Quorvane::UndoRedoManager* GetUndoRedoManager() override { return &undo; }
  Quorvane::UndoRedoManager undo;
};

class KeyboardPanelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UseStagedProduct();
    CaptureStderr();
    panel = std::make_unique<OnScreenSmallKeyboardGUI>(&provider, &keyboard);
    messages = GetCapturedStderr();
    panel->AdjustControlBounds();
    panel->setVisible(true);
  }

  // The component a press at a panel point reaches, as the framework finds it.
  juce::Component* HitAt(juce::Component& c) {
    const juce::Point<int> centre = panel->getLocalPoint(&c, c.getLocalBounds().getCentre());
    return panel->getComponentAt(centre);
  }
  // Presses (and releases) whatever the mouse reaches at the centre of c.
  juce::Component* Press(juce::Component& c) {
    juce::Component* hit = HitAt(c);
    if (hit == nullptr) return nullptr;
    hit->mouseDown(MouseAt(*hit, hit->getLocalBounds().getCentre().toFloat()));
    return hit;
  }
  void Release(juce::Component& hit) {
    hit.mouseUp(MouseAt(hit, hit.getLocalBounds().getCentre().toFloat()));
  }
  juce::Component& Control(const std::string& name) {
    auto* c = dynamic_cast<juce::Component*>(panel->Get(name));
    if (c == nullptr) throw std::runtime_error("no control " + name);
    return *c;
  }
  std::vector<Event> Block() {
    harness.RunBlock();
    return module_test::EventsOf(keyboard.GetImp().outMidi);
  }
  float Lamp(int n) { return *keyboard.GetLedOutputValue("outOctaveLed" + std::to_string(n)); }

  module_test::ModuleHarness harness;
  OnScreenSmallKeyboard& keyboard = harness.Add<OnScreenSmallKeyboard>();
  UndoProvider provider;
  std::unique_ptr<OnScreenSmallKeyboardGUI> panel;
  std::string messages;
};

TEST_F(KeyboardPanelTest, BuildsFromBothDefinitionsWithoutMessages) {
  EXPECT_EQ(messages, "");
  // One unit high, as wide as its bitmap, which leaves room for the keys.
  EXPECT_EQ(panel->getHeight(), 138);
  EXPECT_EQ(panel->getWidth(), panel->GetBackground().getWidth() / 2);
  juce::Component* strip = panel->GetKeyStrip();
  ASSERT_NE(strip, nullptr);
  EXPECT_EQ(strip->getParentComponent(), panel.get());
  EXPECT_TRUE(strip->isVisible());
  // Without a script component around it the strip sits in the middle.
  EXPECT_EQ(strip->getBounds().getCentre(), panel->getLocalBounds().getCentre());
  EXPECT_TRUE(panel->getLocalBounds().contains(strip->getBounds()));
  for (int key = 1; key <= 24; ++key) {
    EXPECT_EQ(Control("inNoteSwitch" + std::to_string(key)).getParentComponent(), strip) << key;
  }
  // No help page, and only the top pixel row is the grab strip.
  EXPECT_TRUE(panel->GetOnlineHelpURL().empty());
  const juce::PopupMenu menu = panel->BuildModuleMenu();
  juce::PopupMenu::MenuItemIterator items(menu);
  ASSERT_TRUE(items.next());
  EXPECT_EQ(items.getItem().text, "Show Online Help");
  EXPECT_FALSE(items.getItem().isEnabled);
  EXPECT_EQ(panel->GetMargin(), 0);
}

TEST_F(KeyboardPanelTest, ClickingAnOctaveLampSelectsItsOctaveWithoutAnUndoStep) {
  struct Case {
    int lamp;
    int octave;
  };
  // From the last lamp back to the first, so that every click changes it.
  for (const Case c :
       {Case{7, 3}, Case{6, 2}, Case{5, 1}, Case{4, 0}, Case{3, -1}, Case{2, -2}, Case{1, -3}}) {
    SCOPED_TRACE(c.lamp);
    juce::Component& lamp = Control("outOctaveLed" + std::to_string(c.lamp));
    EXPECT_EQ(dynamic_cast<Led&>(lamp).GetUndoRedoManager(), nullptr);
    ASSERT_EQ(Press(lamp), &lamp);  // no key covers the lamp
    Release(lamp);
    EXPECT_EQ(keyboard.GetImp().GetOctave(), c.octave);
    Block();
    // The chosen lamp is full on; the others fade out.
    for (int n = 1; n <= 7; ++n) EXPECT_EQ(Lamp(n) == 10.0f, n == c.lamp) << n;
  }
  EXPECT_FALSE(provider.undo.HasUndoItems());
}

TEST_F(KeyboardPanelTest, PressingAKeyPlaysItsNoteAtTheSelectedOctave) {
  juce::Component& first = Control("inNoteSwitch1");
  juce::Component& last = Control("inNoteSwitch24");
  Block();

  juce::Component* hit = Press(first);
  ASSERT_EQ(hit, &first);
  EXPECT_EQ(Block(), (std::vector<Event>{{0x90, 48, 64}}));
  Release(*hit);
  provider.TimerTick();
  provider.TimerTick();  // a released key lets go on the second tick
  EXPECT_EQ(Block(), (std::vector<Event>{{0x90, 48, 0}}));

  // Octave +3, chosen on the panel, moves the keys up three octaves.
  Release(*Press(Control("outOctaveLed7")));
  ASSERT_EQ(hit = Press(last), &last);
  EXPECT_EQ(Block(), (std::vector<Event>{{0x90, 71 + 36, 64}}));
  Release(*hit);
  provider.TimerTick();
  provider.TimerTick();
  EXPECT_EQ(Block(), (std::vector<Event>{{0x90, 71 + 36, 0}}));
}

TEST_F(KeyboardPanelTest, EveryKeyIsReachableAtItsCentre) {
  for (int key = 1; key <= 24; ++key) {
    juce::Component& button = Control("inNoteSwitch" + std::to_string(key));
    EXPECT_EQ(HitAt(button), &button) << key;
  }
}

TEST_F(KeyboardPanelTest, TheStripIsCentredOnTheOutermostScriptComponent) {
  // A window with a script component that is not at its left edge, a
  // second script component inside it, and the panel inside that.
  juce::Component window, outer, inner;
  window.setBounds(0, 0, 900, 300);
  outer.setBounds(70, 20, 700, 250);
  inner.setBounds(30, 10, 400, 200);
  outer.getProperties().set(OnScreenSmallKeyboardGUI::kScriptComponentProperty, true);
  inner.getProperties().set(OnScreenSmallKeyboardGUI::kScriptComponentProperty, true);
  window.addAndMakeVisible(outer);
  outer.addAndMakeVisible(inner);
  panel->setTopLeftPosition(10, 40);
  juce::Component* strip = panel->GetKeyStrip();
  const int y = strip->getY();

  inner.addAndMakeVisible(*panel);
  EXPECT_NEAR(strip->getScreenBounds().getCentreX(), outer.getScreenBounds().getCentreX(), 1);
  EXPECT_EQ(strip->getY(), y);
  EXPECT_GT(strip->getRight(), panel->getWidth());  // partly outside the panel

  // A resize centres it again.
  panel->setSize(300, panel->getHeight());
  EXPECT_NEAR(strip->getScreenBounds().getCentreX(), outer.getScreenBounds().getCentreX(), 1);

  // Out of the script components it goes back to the middle of the panel.
  inner.removeChildComponent(panel.get());
  EXPECT_EQ(strip->getBounds().getCentre(), panel->getLocalBounds().getCentre());
}

// The editor's script component zooms by a scale transform; the panel stands
// centred in it (as the editor places it), so every key lies inside the
// panel at every zoom, also after the zoom changed under a placed panel and
// after the panel moved.
TEST_F(KeyboardPanelTest, AtEveryZoomTheStripStaysInsideAPanelCentredInTheScriptComponent) {
  juce::Component* strip = panel->GetKeyStrip();
  const auto stripInPanel = [&] {
    return panel->getLocalBounds().contains(strip->getBounds()) &&
           std::abs(strip->getBounds().getCentreX() - panel->getLocalBounds().getCentreX()) <= 1;
  };
  for (const float zoom : {1.25f, 1.5f, 0.75f, 2.0f, 1.0f}) {
    SCOPED_TRACE(zoom);
    juce::Component window, editor;
    window.setBounds(0, 0, 2400, 1600);
    editor.setBounds(0, 0, 1200, 760);
    editor.getProperties().set(OnScreenSmallKeyboardGUI::kScriptComponentProperty, true);
    editor.setTransform(juce::AffineTransform::scale(zoom));
    window.addAndMakeVisible(editor);
    const int centred = (1200 - panel->getWidth()) / 2;
    const int bottom = 760 - panel->getHeight();

    // Placed, then moved in.
    panel->setTopLeftPosition(centred, bottom);
    editor.addAndMakeVisible(*panel);
    EXPECT_TRUE(stripInPanel()) << strip->getBounds().toString();

    // The zoom changes while the panel is placed (the header's zoom).
    editor.setTransform(juce::AffineTransform::scale(zoom * 1.25f));
    EXPECT_TRUE(stripInPanel()) << strip->getBounds().toString();
    editor.setTransform(juce::AffineTransform::scale(zoom));
    editor.removeChildComponent(panel.get());

    // Moved in off centre (its strip then reaches out of it), then placed
    // in the middle: the strip follows the move.
    panel->setTopLeftPosition(40, bottom);
    editor.addAndMakeVisible(*panel);
    EXPECT_FALSE(stripInPanel());
    panel->setTopLeftPosition(centred, bottom);
    EXPECT_TRUE(stripInPanel()) << strip->getBounds().toString();
    editor.removeChildComponent(panel.get());
  }
}

// A key held (or released but still waiting for its release tick) when its
// strip stops showing never gets its release nor its ticks: the panel lets go
// of it, and the module ends its note at its next block. Keys not held send
// nothing.
TEST_F(KeyboardPanelTest, AHeldKeyIsLetGoWhenTheStripStopsShowingOrThePanelGoes) {
  struct Case {
    const char* what;
    bool releasedFirst;
    std::function<void(juce::Component& window)> goAway;
  };
  const Case cases[] = {
      {"window hidden", false, [](juce::Component& window) { window.setVisible(false); }},
      {"window hidden after a quick click", true,
       [](juce::Component& window) { window.setVisible(false); }},
      {"panel removed from the window", false,
       [&](juce::Component& window) { window.removeChildComponent(panel.get()); }},
      {"panel hidden", false, [&](juce::Component&) { panel->setVisible(false); }},
      {"panel deleted", false, [&](juce::Component&) { panel.reset(); }},
  };
  Block();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NE(panel, nullptr);
    juce::Component window;
    window.setSize(panel->getWidth() + 20, panel->getHeight() + 20);
    panel->setTopLeftPosition(10, 10);
    panel->setVisible(true);
    window.addAndMakeVisible(*panel);
    ASSERT_TRUE(quorvane::guitest::ShowOnDesktop(window, 0));
    juce::Component* key = Press(Control("inNoteSwitch5"));
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(Block(), (std::vector<Event>{{0x90, 52, 64}}));
    if (c.releasedFirst) Release(*key);
    EXPECT_EQ(Block(), std::vector<Event>{});

    c.goAway(window);
    EXPECT_EQ(Block(), (std::vector<Event>{{0x90, 52, 0}}));
    EXPECT_EQ(Block(), std::vector<Event>{});
    if (panel != nullptr) window.removeChildComponent(panel.get());
  }
}

TEST(KeyboardPanelMessages, AModuleOfAnotherTypeLeavesTheLampsWithoutHandlers) {
  UseStagedProduct();
  module_test::ModuleHarness harness;
  OnScreenSmallKeyboard& keyboard = harness.Add<OnScreenSmallKeyboard>();
  ModuleServiceProvider provider;
  CaptureStderr();
  OnScreenSmallKeyboardGUI unbound(&provider, nullptr);
  // The controls report that they have no module to bind to, then the panel.
  const std::string messages = GetCapturedStderr();
  EXPECT_TRUE(messages.ends_with("OnScreenSmallKeyboardGUI: failed to cast module.\n")) << messages;
  EXPECT_NE(unbound.GetKeyStrip(), nullptr);

  CaptureStderr();
  OnScreenSmallKeyboardGUI::PrepareOctaveClickHandler(keyboard.GetImp(), nullptr, 2);
  EXPECT_EQ(GetCapturedStderr(),
            "OnScreenSmallKeyboardGUI::PrepareOctaveClickHandler: could not find led for octave "
            "2\n");
}

TEST(KeyboardPanelMessages, AMissingKeyStripIsReported) {
  // A folder with the octave definition only.
  const auto folder = quorvane::guitest::TestFolder("keyboard_without_keys");
  std::filesystem::copy_file(kProduct / "Modules" / "on-screen-small-keyboard-octaves.zyq-gui",
                             folder / "on-screen-small-keyboard-octaves.zyq-gui");
  UseStagedProduct();
  GUIDefinitionLoader::SetDefinitionPath(folder.string());
  module_test::ModuleHarness harness;
  OnScreenSmallKeyboard& keyboard = harness.Add<OnScreenSmallKeyboard>();
  ModuleServiceProvider provider;
  CaptureStderr();
  OnScreenSmallKeyboardGUI panel(&provider, &keyboard);
  const std::string messages = GetCapturedStderr();
  EXPECT_NE(
      messages.find("OnScreenSmallKeyboardGUI: could not load on-screen-small-keyboard-notes\n"),
      std::string::npos)
      << messages;
  EXPECT_EQ(panel.GetKeyStrip(), nullptr);
  // The lamps still work.
  auto* lamp = dynamic_cast<Led*>(panel.Get("outOctaveLed2"));
  ASSERT_NE(lamp, nullptr);
  lamp->mouseDown(MouseAt(*lamp, lamp->getLocalBounds().getCentre().toFloat()));
  EXPECT_EQ(keyboard.GetImp().GetOctave(), -2);
}

TEST_F(KeyboardPanelTest, Screenshot) {
  juce::Component backdrop;
  backdrop.setSize(panel->getWidth() + 20, 160);
  backdrop.addAndMakeVisible(*panel);
  panel->setTopLeftPosition(10, 11);
  Release(*Press(Control("outOctaveLed5")));
  Block();
  provider.TimerTick();
  Press(Control("inNoteSwitch5"));  // held down
  const juce::Image shot = backdrop.createComponentSnapshot(backdrop.getLocalBounds(), true, 2.0f);
  quorvane::guitest::SaveScreenshot(shot, "keyboard_panel");
  // The panel's bitmap is drawn (not the grey of a panel without one).
  EXPECT_NE(quorvane::guitest::Argb(shot, 2 * 10 + 4, 2 * 11 + 4), ModuleGUI::kNoBitmapColour);
}

}  // namespace
}  // namespace QuorvaneGUI
