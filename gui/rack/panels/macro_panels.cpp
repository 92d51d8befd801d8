/*
 * Connects four knobs to module values, in one panel with host reporting and in another without.
 * In the reporting panel, knob gestures arrive through an update group, and Report finds the knob
 * behind the source and passes on its linked value. The other direction is polled: Tick compares
 * the knobs with the module values and moves those that differ.
 */
#include "gui/rack/panels/macro_panels.h"

#include <cstdio>

#include "engine/module.h"
#include "engine/module_factory.h"
#include "gui/controls/knob.h"
#include "gui/controls/sketch_control.h"
#include "gui/rack/panels/panel_registration.h"

namespace QuorvaneGUI {

// The constexpr constructor makes this ready before any dynamic initialisation runs.
const MacroBiVoltsFormatter sharedMacroBiVoltsFormatter;

std::string MacroBiVoltsFormatter::Format(double value) const {
  return FormatNumber(value - 5.0, 4, 3) + "V";
}

namespace {

// Control names count from 1: index 0 is "inValue1".
std::string ValueName(std::size_t index) {
  return "inValue" + std::to_string(index + 1);
}

}  // namespace

Macros4SmallGUI::Macros4SmallGUI(ModuleServiceProvider* provider, Quorvane::Module* module)
    : ModuleGUI(provider, module, 0, true) {
  LoadGUIDefinition("macros-4-1u", false);
  SetOnlineHelpPage("macros");
  // The group belongs to its members: it goes when the last one leaves.
  auto* reporting = new UpdateGroup();
  // The panel joins before the knobs, so the group has a member even if no knob is found.
  reporting->Add(this);
  for (std::size_t i = 0; i < kValueCount; ++i) {
    const std::string name = ValueName(i);
    SetupBubble(name, &sharedMacroBiVoltsFormatter, &sharedVoltsFormatter, nullptr);
    auto* knob = dynamic_cast<Knob*>(Get(name));
    if (knob != nullptr) {
      reporting->Add(knob);
      // A slot whose knob is missing stays null, and Tick and Report skip it.
      valueKnobs[i] = knob;
    } else {
      std::fprintf(stderr, "Macros4SmallGUI: Failed to find knob %s in %s\n", name.c_str(),
                   module != nullptr ? module->GetTypeName().c_str() : "");
    }
  }
  RegisterOwnControlTimer();
}

Macros4SmallGUI::~Macros4SmallGUI() = default;

void Macros4SmallGUI::Tick() {
  for (Knob* knob : valueKnobs) {
    if (knob == nullptr || knob->GetLinkedValue() == nullptr) continue;
    const float value = Quorvane::LoadSharedValue(knob->GetLinkedValue());
    // Compared in single precision, as the module stores it: a knob at the double 0.1 would
    // otherwise differ from 0.1f and be set again on each tick.
    if (static_cast<float>(knob->GetValue()) != value) knob->SetValue(value, false);
  }
}

void Macros4SmallGUI::GroupValueChanged(UpdateGroupMember* source) {
  Report(source, AutomationEvent::kChanged);
}

void Macros4SmallGUI::GroupBegin(UpdateGroupMember* source) {
  Report(source, AutomationEvent::kBegin);
}

void Macros4SmallGUI::GroupEnd(UpdateGroupMember* source) {
  Report(source, AutomationEvent::kEnd);
}

void Macros4SmallGUI::Report(UpdateGroupMember* source, AutomationEvent event) {
  for (Knob* knob : valueKnobs) {
    // The cast yields the address of the knob's group member part, the same kind of pointer as
    // source. A source that is none of the knobs reports nothing.
    if (knob == nullptr || static_cast<UpdateGroupMember*>(knob) != source) continue;
    ReportAutomation(*this, knob->GetLinkedValue(), event);
    return;
  }
}

Voltage4GUI::Voltage4GUI(ModuleServiceProvider* provider, Quorvane::Module* module)
    : ModuleGUI(provider, module, 60, false) {
  LoadGUIDefinition("voltage-4", false);
  SetOnlineHelpPage("voltage-source");
  for (std::size_t i = 0; i < Macros4SmallGUI::kValueCount; ++i)
    SetupBubble(ValueName(i), &sharedMacroBiVoltsFormatter, &sharedVoltsFormatter, nullptr);
}

Voltage4GUI::~Voltage4GUI() = default;

void RegisterMacroPanels() {
  Quorvane::ModuleFactory::RegisterModuleGUI<Macros4SmallGUI>("Macros4Small");
  Quorvane::ModuleFactory::RegisterModuleGUI<Voltage4GUI>("Voltage4");
}

}  // namespace QuorvaneGUI
