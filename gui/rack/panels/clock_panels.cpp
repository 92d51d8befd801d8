/*
 * Builds the panels of the two clock modules and the texts of their displays. In the master clock,
 * values flow both ways: its controls share an update group with the panel, whose callbacks go
 * through Report to the host's automation, while Tick brings values changed elsewhere back to the
 * knobs. Both constructors load the definition first, because the controls are then looked up in
 * it by name.
 */
#include "gui/rack/panels/clock_panels.h"

#include <cmath>
#include <cstdio>

#include "engine/module.h"
#include "engine/module_factory.h"
#include "gui/controls/knob.h"
#include "gui/controls/momentary_button.h"
#include "gui/controls/sketch_buttons.h"
#include "gui/controls/sketch_control.h"
#include "gui/rack/panels/panel_registration.h"
#include "plugin/services/standalone_flag.h"

namespace QuorvaneGUI {

const ClockBPMFormatter sharedClockBPMFormatter;
const DivFormatter sharedDivFormatter;

std::string ClockBPMFormatter::Format(double value) const {
  // The value is in octaves around 60 BPM: 0 gives 60, 1 gives 120 and -1 gives 30.
  return FormatFixed(60.0 * std::exp2(value), 0);
}

std::string DivFormatter::Format(double value) const {
  static const char* const kTexts[] = {"1/4", "1/4T", "1/8", "1/8T", "1/16", "1/16T", "1/32"};
  const float division = static_cast<float>(value);
  for (int i = 0; i < 7; ++i) {
    // Only exact whole numbers match: 3 gives "1/8T", while 2.5 or 7 falls through to the question
    // mark.
    if (division == static_cast<float>(i)) return kTexts[i];
  }
  return "?";
}

namespace {

const char* TypeNameOf(const Quorvane::Module* module) {
  // An empty text rather than null, because the result is printed with %s.
  return module != nullptr ? module->GetTypeName().c_str() : "";
}

void SetupSwingAndDisplays(GUIDefinitionLoader& panel) {
  panel.SetupBubble("inSwing", &sharedPercent5VFormatter, nullptr, nullptr);
  panel.SetFormatter("outTempoWithoutMod", &sharedClockBPMFormatter);
  panel.SetFormatter("text-display-center:inDiv", &sharedDivFormatter);
}

}  // namespace

MasterClockGUI::MasterClockGUI(ModuleServiceProvider* provider, Quorvane::Module* module)
    : ModuleGUI(provider, module, 240, true) {
  SetOnlineHelpPage("master-clock");
  // The flag is read once, so a panel keeps the layout it was built with. Relaxed order is enough,
  // as no other data depends on the flag here.
  LoadGUIDefinition(
      IsStandalone.load(std::memory_order_relaxed) ? kStandaloneDefinition : kPlugInDefinition,
      false);
  SetupBubble("inSwing", &sharedPercent5VFormatter, nullptr, nullptr);
  auto* group = new UpdateGroup();  // owned by its members
  // The panel joins its own group so that the controls' begin, change and end callbacks reach it.
  group->Add(this);
  SetFormatter("outTempoWithoutMod", &sharedClockBPMFormatter);
  SetFormatter("text-display-center:inDiv", &sharedDivFormatter);

  const char* typeName = TypeNameOf(module);
  // A control that is missing or of another class leaves a null pointer; the panel still opens,
  // and Tick and Report skip it.
  tempoKnob = dynamic_cast<Knob*>(Get("inTempo"));
  if (tempoKnob != nullptr)
    group->Add(tempoKnob);
  else
    std::fprintf(stderr, "MasterClockGUI: Failed to find knob inTempo in %s\n", typeName);
  playButton = dynamic_cast<MomentaryButton*>(Get("inPlay"));
  if (playButton != nullptr)
    group->Add(playButton);
  else
    std::fprintf(stderr, "MasterClockGUI: Failed to find control inPlay in %s\n", typeName);
  swingKnob = dynamic_cast<Knob*>(Get("inSwing"));
  if (swingKnob != nullptr)
    group->Add(swingKnob);
  else
    std::fprintf(stderr, "MasterClockGUI: Failed to find control inSwing in %s\n", typeName);
  // Two controls are bound to inDiv; the prefix picks the button, not the text display.
  divButton = dynamic_cast<MomentaryButton*>(Get("push-button-orange:inDiv"));
  if (divButton != nullptr)
    group->Add(divButton);
  else
    std::fprintf(stderr, "MasterClockGUI: Failed to find control inDiv in %s\n", typeName);
  RegisterOwnControlTimer();
}

void MasterClockGUI::Tick() {
  for (Knob* knob : {tempoKnob, swingKnob}) {
    if (knob == nullptr || knob->GetLinkedValue() == nullptr) continue;
    const float moduleValue = Quorvane::LoadSharedValue(knob->GetLinkedValue());
    // Compared as floats: a knob's double 0.1 never equals 0.1f, so without the cast it would be
    // set again on every tick.
    if (moduleValue != static_cast<float>(knob->GetValue())) knob->SetValue(moduleValue, false);
  }
}

// Finds the control by address. A source that is none of the four, such as the panel itself, is
// ignored, and the null tests keep a null source from matching a missing control.
void MasterClockGUI::Report(UpdateGroupMember* source, AutomationEvent event) {
  if (tempoKnob != nullptr && source == static_cast<UpdateGroupMember*>(tempoKnob)) {
    ReportAutomation(*this, tempoKnob->GetLinkedValue(), event);
  } else if (playButton != nullptr && source == static_cast<UpdateGroupMember*>(playButton)) {
    ReportAutomation(*this, playButton->GetLinkedValue(), event);
  } else if (swingKnob != nullptr && source == static_cast<UpdateGroupMember*>(swingKnob)) {
    ReportAutomation(*this, swingKnob->GetLinkedValue(), event);
  } else if (divButton != nullptr && source == static_cast<UpdateGroupMember*>(divButton)) {
    ReportAutomation(*this, divButton->GetLinkedValue(), event);
  }
}

void MasterClockGUI::GroupValueChanged(UpdateGroupMember* source) {
  Report(source, AutomationEvent::kChanged);
}

void MasterClockGUI::GroupBegin(UpdateGroupMember* source) {
  Report(source, AutomationEvent::kBegin);
}

void MasterClockGUI::GroupEnd(UpdateGroupMember* source) {
  Report(source, AutomationEvent::kEnd);
}

// Unlike the master clock's, this constructor builds no update group and registers no timer.
ClockGUI::ClockGUI(ModuleServiceProvider* provider, Quorvane::Module* module)
    : ModuleGUI(provider, module, 160, false) {
  LoadGUIDefinition("clock", false);
  SetOnlineHelpPage("clock");
  SetupSwingAndDisplays(*this);
  if (auto* play = dynamic_cast<SketchInvisibleMomentaryButton*>(Get("inPlay")))
    play->paintFunction = PaintPlayButton;
}

void PaintPlayButton(SketchInvisibleMomentaryButton* button, juce::Graphics& g, bool, bool,
                     float value) {
  const int w = button->getWidth();
  const int h = button->getHeight();
  g.setColour(juce::Colour(0xffffffffu));
  // Values from 2 up show a square, lower ones the play arrow. The square's size takes up the
  // rounding, so its margins stay equal: a width of 20 gives margins of 6 and a square of 8.
  if (value >= 2.0f) {
    g.fillRect(w / 3, h / 3, w - 2 * (w / 3), h - 2 * (h / 3));
    return;
  }
  juce::Path arrow;
  arrow.addTriangle(static_cast<float>(w / 3 + 2), static_cast<float>(h / 3),
                    static_cast<float>(w - w / 3), static_cast<float>(h / 2),
                    static_cast<float>(w / 3 + 2), static_cast<float>(h - h / 3));
  g.fillPath(arrow);
}

// The names are the keys by which the factory finds a panel class, so they must match the modules'
// type names.
void RegisterClockPanels() {
  Quorvane::ModuleFactory::RegisterModuleGUI<MasterClockGUI>("MasterClock");
  Quorvane::ModuleFactory::RegisterModuleGUI<ClockGUI>("Clock");
}

}  // namespace QuorvaneGUI
