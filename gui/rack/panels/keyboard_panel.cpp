#include "gui/rack/panels/keyboard_panel.h"

#include <cstdio>
#include <string>

#include "engine/module_factory.h"
#include "gui/controls/led.h"
#include "gui/controls/sketch_control.h"
#include "gui/rack/panels/panel_registration.h"
#include "modules/sources/onscreen_keyboard.h"

namespace QuorvaneGUI {

namespace {

constexpr int kPanelWidth = 222;
constexpr int kOctaveLamps = 7;
// Lamp n stands for the octave n - 4.
constexpr int kOctaveOfFirstLamp = -3;

}  // namespace

OnScreenSmallKeyboardGUI::OnScreenSmallKeyboardGUI(ModuleServiceProvider* provider,
                                                   Quorvane::Module* module)
    : ModuleGUI(provider, module, kPanelWidth, true) {
  LoadGUIDefinition(kOctavesDefinition, false);
  LoadGUIDefinition(kNotesDefinition, true);
  if (juce::Component* strip = GetKeyStrip()) {
    addAndMakeVisible(strip);
    CentreKeyStrip();
    strip->addComponentListener(this);
  } else {
    std::fputs("OnScreenSmallKeyboardGUI: could not load on-screen-small-keyboard-notes\n", stderr);
  }

  auto* keyboard = dynamic_cast<QuorvaneModules::OnScreenSmallKeyboard*>(module);
  if (keyboard == nullptr) {
    std::fputs("OnScreenSmallKeyboardGUI: failed to cast module.\n", stderr);
    return;
  }
  for (int lamp = 1; lamp <= kOctaveLamps; ++lamp) {
    auto* led = dynamic_cast<Led*>(Get("outOctaveLed" + std::to_string(lamp)));
    PrepareOctaveClickHandler(keyboard->GetImp(), led, kOctaveOfFirstLamp + lamp - 1);
  }
}

OnScreenSmallKeyboardGUI::~OnScreenSmallKeyboardGUI() {
  // The strip dies with the panel base, after this listener.
  if (juce::Component* strip = GetKeyStrip()) strip->removeComponentListener(this);
}

void OnScreenSmallKeyboardGUI::PrepareOctaveClickHandler(
    QuorvaneModules::OnScreenSmallKeyboardImp& keyboard, Led* led, int octave) {
  if (led == nullptr) {
    std::fprintf(stderr,
                 "OnScreenSmallKeyboardGUI::PrepareOctaveClickHandler: could not find led for "
                 "octave %d\n",
                 octave);
    return;
  }
  // The keyboard outlives its panel's lamps (the panel holds the module).
  // SetOctave is an atomic store that the audio thread reads once per block.
  led->SetClickHandler(
      [&keyboard, octave](const juce::MouseEvent&) { keyboard.SetOctave(octave); });
  led->SetUndoRedoManager(nullptr);
}

juce::Component* OnScreenSmallKeyboardGUI::GetKeyStrip() const {
  return GetSubPanel(kNotesDefinition);
}

void OnScreenSmallKeyboardGUI::CentreKeyStrip() {
  juce::Component* strip = GetKeyStrip();
  if (strip == nullptr) return;
  juce::Component* scriptComponent = nullptr;
  for (juce::Component* c = strip->getParentComponent(); c != nullptr;
       c = c->getParentComponent()) {
    if (static_cast<bool>(c->getProperties()[kScriptComponentProperty])) scriptComponent = c;
  }
  if (scriptComponent == nullptr) {
    if (strip->getParentComponent() != nullptr)
      strip->centreWithSize(strip->getWidth(), strip->getHeight());
    return;
  }
  // The script component's centre in the strip's parent's coordinates. The
  // script component may be zoomed (a scale transform), so screen pixels
  // are not the strip's units: the conversion goes through the transforms.
  const juce::Point<int> centre = strip->getParentComponent()->getLocalPoint(
      scriptComponent, scriptComponent->getLocalBounds().getCentre());
  strip->setTopLeftPosition(centre.x - strip->getWidth() / 2, strip->getY());
}

void OnScreenSmallKeyboardGUI::resized() {
  ModuleGUI::resized();
  CentreKeyStrip();
}

void OnScreenSmallKeyboardGUI::moved() {
  ModuleGUI::moved();
  CentreKeyStrip();
}

void OnScreenSmallKeyboardGUI::componentParentHierarchyChanged(juce::Component&) {
  CentreKeyStrip();
}

void RegisterKeyboardPanels() {
  Quorvane::ModuleFactory::RegisterModuleGUI<OnScreenSmallKeyboardGUI>("OnScreenSmallKeyboard");
}

}  // namespace QuorvaneGUI
