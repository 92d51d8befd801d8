#include "gui/rack/panels/keyboard_panel.h"

#include <cstdio>
#include <string>

#include "engine/module_factory.h"
#include "gui/controls/led.h"
#include "gui/controls/momentary_button.h"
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

// Watches whether the key strip shows: through its panel, the panel's
// parents and their window. A held key's release never arrives once it
// does not.
class OnScreenSmallKeyboardGUI::StripWatcher : public juce::ComponentMovementWatcher {
 public:
  StripWatcher(juce::Component& strip, OnScreenSmallKeyboardGUI& panel)
      : juce::ComponentMovementWatcher(&strip), strip_(strip), panel_(panel) {}

  using juce::ComponentMovementWatcher::componentMovedOrResized;
  using juce::ComponentMovementWatcher::componentVisibilityChanged;
  void componentMovedOrResized(bool, bool) override {}
  void componentPeerChanged() override { ReleaseUnlessShowing(); }
  void componentVisibilityChanged() override { ReleaseUnlessShowing(); }

 private:
  void ReleaseUnlessShowing() {
    if (!strip_.isShowing()) panel_.ReleaseHeldKeys();
  }

  juce::Component& strip_;
  OnScreenSmallKeyboardGUI& panel_;
};

OnScreenSmallKeyboardGUI::OnScreenSmallKeyboardGUI(ModuleServiceProvider* provider,
                                                   Quorvane::Module* module)
    : ModuleGUI(provider, module, kPanelWidth, true) {
  LoadGUIDefinition(kOctavesDefinition, false);
  LoadGUIDefinition(kNotesDefinition, true);
  if (juce::Component* strip = GetKeyStrip()) {
    addAndMakeVisible(strip);
    CentreKeyStrip();
    strip->addComponentListener(this);
    stripWatcher_ = std::make_unique<StripWatcher>(*strip, *this);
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
  // The module outlives this (the panel base holds it): its keys go up.
  ReleaseHeldKeys();
  stripWatcher_.reset();
  // The strip dies with the panel base, after this listener.
  if (juce::Component* strip = GetKeyStrip()) strip->removeComponentListener(this);
}

void OnScreenSmallKeyboardGUI::ReleaseHeldKeys() {
  juce::Component* strip = GetKeyStrip();
  if (strip == nullptr) return;
  for (juce::Component* child : strip->getChildren()) {
    if (auto* key = dynamic_cast<MomentaryButton*>(child)) key->LetGo();
  }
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
