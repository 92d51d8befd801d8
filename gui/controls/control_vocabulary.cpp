// The control factory: a panel definition's type name to a control.
#include <functional>
#include <string>
#include <unordered_map>

#include "gui/controls/gui_definition_loader.h"
#include "gui/controls/sketch_buttons.h"
#include "gui/controls/sketch_control.h"
#include "gui/controls/sketch_displays.h"
#include "gui/controls/sketch_jack.h"
#include "gui/controls/sketch_knob.h"
#include "gui/controls/undo_redo_manager_user.h"

namespace QuorvaneGUI {

namespace {

using Maker = std::function<SketchControl*()>;
using Vocabulary = std::unordered_map<std::string, Maker>;

constexpr int kJackDiameter = 16;
constexpr int kSmallLedDiameter = 20;
constexpr int kLedDiameter = 10;
constexpr int kMeterWidth = 6;
constexpr int kMeterHeight = 16;
constexpr uint32_t kEffectKnobHalo = 0xFF494949u;

SketchControl* MakeJack() {
  return new SketchJack(kJackDiameter);
}

// Returns a maker, not an LED: the colour number is copied into the lambda, which runs later, once
// for each control requested.
Maker SmallLed(int colour) {
  return [colour] { return new SketchLed(colour, "sketch", kSmallLedDiameter, true); };
}

// The lambda keeps only the pointer, not the text, and it lives as long as the static table. Pass
// string literals; a pointer into a temporary string would dangle by the time a panel is built.
Maker Led(const char* imageName) {
  return [imageName] { return new SketchLed(imageName, kLedDiameter); };
}

// The one offset serves as both the second and the third argument of SetImage:
// Button("sketch-push-button-green-modern", 12, 16, 16) leads to SetImage(images, 12, 12, 16, 16).
// As in Led, the image name is held by pointer and must outlive the table.
Maker Button(const char* images, int offset, int width, int height) {
  return [=] {
    auto* button = new SketchMomentaryButton();
    button->SetImage(images, offset, offset, width, height);
    return button;
  };
}

// The mode is passed through unchanged; the table below pairs 0 with the "positive" names, 1 with
// "negative" and 2 with "bipolar", so a new colour needs all three entries in that pairing.
Maker Meter(uint32_t colour, int mode) {
  return [=] { return new SketchMiniLevel(kMeterWidth, kMeterHeight, colour, mode); };
}

// Recognised only on small panels; returned without the undo manager.
const Vocabulary& SmallPanelVocabulary() {
  // Several names here, such as "led-red", "push-button-green" and the text displays, are also in
  // the shared table. For the LEDs and buttons the two entries differ: "led-red" has diameter 20
  // here and 10 there. Moving or removing such an entry therefore changes what small panels show
  // without any lookup failing.
  static const Vocabulary vocabulary = {
      {"3x-knob", [] { return new Sketch3xKnob(true); }},
      {"2x-knob", [] { return new Sketch2xKnob(true); }},
      {"1x-knob", [] { return new Sketch1xKnob(false); }},
      {"jack", MakeJack},
      {"led-red", SmallLed(0)},
      {"led-green", SmallLed(1)},
      {"led-yellow", SmallLed(2)},
      {"led-orange", SmallLed(3)},
      {"led-blue", SmallLed(4)},
      {"push-button-red", Button("sketch-push-button-red", 0, 32, 36)},
      {"push-button-blue", Button("sketch-push-button-blue", 0, 32, 36)},
      {"push-button-green", Button("sketch-push-button-green", 0, 32, 36)},
      {"push-button-orange", Button("sketch-push-button-orange", 0, 32, 36)},
      {"text-display-center", [] { return new SketchTextDisplay(); }},
      {"text-display-right", [] { return new SketchTextDisplayRight(); }},
      {"text-display-left", [] { return new SketchTextDisplayLeft(); }},
  };
  return vocabulary;
}

// Recognised on every panel.
const Vocabulary& SharedVocabulary() {
  // List each name once: the map keeps a single entry per key and drops a repeated one without an
  // error.
  static const Vocabulary vocabulary = {
      {"led-2d", Led("sketch-led-2d-on")},
      {"led-red", Led("sketch-led-red-modern-on")},
      {"led-orange", Led("sketch-led-orange-modern-on")},
      {"led-green", Led("sketch-led-green-modern-on")},
      {"push-button-invisible", [] { return new SketchInvisibleMomentaryButton(); }},
      {"placeholder", [] { return new SketchControlPlaceholder(); }},
      {"jack-orange", MakeJack},
      {"jack-blue", MakeJack},
      {"jack-grey", MakeJack},
      {"push-button-green", Button("sketch-push-button-green-modern", 12, 16, 16)},
      {"push-button-orange", Button("sketch-push-button-orange-modern", 12, 16, 16)},
      {"play-button-green-big", Button("sketch-play-button-big", 9, 42, 42)},
      {"play-button-green-small", Button("sketch-play-button-small", 8, 34, 34)},
      {"3x-knob-modern", [] { return new Sketch3xKnobModern(); }},
      {"2x-knob-modern", [] { return new Sketch2xKnobModern(); }},
      {"3x-knob-vintage", [] { return new Sketch3xKnobVintage(); }},
      {"2x-knob-vintage", [] { return new Sketch2xKnobVintage(); }},
      {"1x-knob-light-grey", [] { return new Sketch1xKnobLightGrey(); }},
      {"1x-knob-dark-grey", [] { return new Sketch1xKnobDarkGrey(); }},
      {"2x-effect-knob", [] { return new Sketch2xEffectKnob(kEffectKnobHalo); }},
      {"white-key", Button("quorvane-rk3-keyboard-white", 4, 22, 22)},
      {"black-key", Button("quorvane-rk3-keyboard-black", 4, 22, 22)},
      {"text-display-center", [] { return new SketchTextDisplay(); }},
      {"text-display-right", [] { return new SketchTextDisplayRight(); }},
      {"text-display-left", [] { return new SketchTextDisplayLeft(); }},
      {"mini-level-green-positive", Meter(0xFF9BE14Cu, 0)},
      {"mini-level-green-negative", Meter(0xFF9BE14Cu, 1)},
      {"mini-level-green-bipolar", Meter(0xFF9BE14Cu, 2)},
      {"mini-level-orange-positive", Meter(0xFFEFA658u, 0)},
      {"mini-level-orange-negative", Meter(0xFFEFA658u, 1)},
      {"mini-level-orange-bipolar", Meter(0xFFEFA658u, 2)},
      {"mini-level-red-positive", Meter(0xFFE43636u, 0)},
      {"mini-level-red-negative", Meter(0xFFE43636u, 1)},
      {"mini-level-red-bipolar", Meter(0xFFE43636u, 2)},
  };
  return vocabulary;
}

}  // namespace

SketchControl* GUIDefinitionLoader::CreateControl(const std::string& type,
                                                  Quorvane::UndoRedoManager* manager,
                                                  bool isSmallPanel) {
  // The small table must be asked first, or its variants of the names found in both tables could
  // never be reached. A small panel that asks for "white-key" misses here and goes on to the
  // shared table.
  if (isSmallPanel) {
    const Vocabulary& small = SmallPanelVocabulary();
    if (const auto found = small.find(type); found != small.end()) return found->second();
  }
  const Vocabulary& shared = SharedVocabulary();
  const auto found = shared.find(type);
  // An unknown name is reported to the caller as null; no message is printed here.
  if (found == shared.end()) return nullptr;
  SketchControl* control = found->second();
  // The undo interface is looked up at run time, so the tables need not say which controls record
  // undo steps. A control without it gives a null cast and is returned as made. The manager is
  // passed on even when it is null.
  if (auto* user = dynamic_cast<UndoRedoManagerUser*>(control)) user->SetUndoRedoManager(manager);
  return control;
}

}  // namespace QuorvaneGUI
