/*
 * Builds the panels of the output section and connects their knobs to the host, to the effect
 * panels and to the delay module. Knob edits arrive through update groups: the stereo panel is
 * itself a member of its knobs' groups, and its Group methods pass the edit to Report, which hands
 * it to the automation. The other way, Tick compares the knobs with the module values and moves
 * those that differ, with a flag set so that Report stays silent. The delay panel uses group
 * callbacks instead, and the reverb panel just loads its definition.
 */
#include "gui/rack/panels/output_panels.h"

#include <cstdio>

#include "engine/module.h"
#include "engine/module_factory.h"
#include "gui/controls/knob.h"
#include "gui/controls/sketch_control.h"
#include "gui/controls/value_formatter.h"
#include "gui/rack/panels/panel_registration.h"
#include "modules/processors/output_delay.h"

namespace QuorvaneGUI {

namespace {

// A null module gives an empty string, so the messages below can be printed without one.
const char* TypeNameOf(const Quorvane::Module* module) {
  return module != nullptr ? module->GetTypeName().c_str() : "";
}

// The knob under name, or null (with the loader's message) when the
// definition has none or the control is no knob.
Knob* FindKnob(GUIDefinitionLoader& loader, const std::string& name) {
  return dynamic_cast<Knob*>(loader.Get(name));
}

}  // namespace

StereoAudioOutGUI::StereoAudioOutGUI(ModuleServiceProvider* provider, Quorvane::Module* module)
    : ModuleGUI(provider, module, 70, true) {
  LoadGUIDefinition("stereo-output", false);
  SetOnlineHelpPage("output");
  SetupBubble("inGain", &sharedDecibelsLin5VFormatter, nullptr, nullptr);

  auto* group = new UpdateGroup();  // owned by its members
  // As a member the panel hears of the gain knob's edits through its own Group methods.
  group->Add(this);
  gainKnob = FindKnob(*this, "inGain");
  if (gainKnob != nullptr) {
    group->Add(gainKnob);
  } else {
    std::fprintf(stderr, "StereoAudioOutGUI: Failed to find knob inGain in %s\n",
                 TypeNameOf(module));
  }
  // The two effect knobs join no group here. LinkToKnob later puts the panel into the group of
  // their link, and that is how their edits reach Report.
  effectAmountKnob1 = FindKnob(*this, "inEffectAmount1");
  if (effectAmountKnob1 == nullptr)
    std::fprintf(stderr, "StereoAudioOutGUI: Failed to find knob inEffectAmount1 in %s\n",
                 TypeNameOf(module));
  effectAmountKnob2 = FindKnob(*this, "inEffectAmount2");
  if (effectAmountKnob2 == nullptr)
    std::fprintf(stderr, "StereoAudioOutGUI: Failed to find knob inEffectAmount2 in %s\n",
                 TypeNameOf(module));
  RegisterOwnControlTimer();
}

StereoAudioOutGUI::~StereoAudioOutGUI() {
  DropLink(effectLink1);
  DropLink(effectLink2);
}

Knob* StereoAudioOutGUI::GetEffectAmountKnob(int effect) const {
  // An effect other than 0 or 1 gives null, which LinkToKnob turns down.
  return effect == 0 ? effectAmountKnob1 : effect == 1 ? effectAmountKnob2 : nullptr;
}

KnobLinker* StereoAudioOutGUI::GetEffectLink(int effect) const {
  return effect == 0 ? effectLink1.get() : effect == 1 ? effectLink2.get() : nullptr;
}

// The panel leaves the group before the reset, because afterwards the link can no longer be asked
// for its group. An empty slot is left alone, so the destructor can call this for effects that
// were never linked.
void StereoAudioOutGUI::DropLink(std::unique_ptr<KnobLinker>& link) {
  if (link == nullptr) return;
  // The group outlives this while a knob of the link lives; the link's own
  // knobs leave it when the link goes.
  if (UpdateGroup* group = link->GetGroup(); group != nullptr && Groups().count(group) != 0)
    group->Remove(this);
  link.reset();
}

void StereoAudioOutGUI::LinkToKnob(int effect, ModuleGUI* effectPanel,
                                   const std::string& knobName) {
  Knob* effectKnob = effectPanel != nullptr ? FindKnob(*effectPanel, knobName) : nullptr;
  Knob* ownKnob = GetEffectAmountKnob(effect);
  if (effectKnob == nullptr || ownKnob == nullptr) {
    std::fputs("StereoAudioOutGUI::LinkToKnob: something wrong with arguments\n", stderr);
    return;
  }
  // The effect is 0 or 1 here, since GetEffectAmountKnob gave null for other numbers.
  std::unique_ptr<KnobLinker>& slot = effect == 0 ? effectLink1 : effectLink2;
  // The old link goes before the new one is built, so the panel's knob is not held by two links at
  // once and the panel does not stay in the old group.
  DropLink(slot);
  slot = std::make_unique<KnobLinker>(effectKnob, ownKnob);
  // The effect panel's knob is in this group too; its events match none of the knobs in Report and
  // end there.
  if (UpdateGroup* group = slot->GetGroup()) group->Add(this);
}

void StereoAudioOutGUI::Tick() {
  struct Refreshed {
    Knob* knob;
    bool notify;
  };
  // The effect amounts notify, so that their links move the effect panels'
  // knobs too; the flag keeps the host's own change from going back to it.
  const Refreshed knobs[] = {
      {gainKnob, false}, {effectAmountKnob1, true}, {effectAmountKnob2, true}};
  refreshing = true;
  for (const Refreshed& r : knobs) {
    // Knobs the definition lacks, or that have no linked value, are passed over.
    if (r.knob == nullptr || r.knob->GetLinkedValue() == nullptr) continue;
    const float moduleValue = Quorvane::LoadSharedValue(r.knob->GetLinkedValue());
    // Compared as floats because the module value is one: a knob holding 0.1 in higher precision
    // would differ from the float 0.1 and be set again at each tick.
    if (moduleValue != static_cast<float>(r.knob->GetValue()))
      r.knob->SetValue(moduleValue, r.notify);
  }
  refreshing = false;
}

void StereoAudioOutGUI::Report(UpdateGroupMember* source, AutomationEvent event) {
  if (refreshing) return;
  Knob* const reported[] = {gainKnob, effectAmountKnob1, effectAmountKnob2};
  for (Knob* knob : reported) {
    // The knob is cast to its group base before the comparison, so that both sides are pointers to
    // the same base type.
    if (knob != nullptr && static_cast<UpdateGroupMember*>(knob) == source) {
      ReportAutomation(*this, knob->GetLinkedValue(), event);
      return;
    }
  }
}

void StereoAudioOutGUI::GroupValueChanged(UpdateGroupMember* source) {
  Report(source, AutomationEvent::kChanged);
}

void StereoAudioOutGUI::GroupBegin(UpdateGroupMember* source) {
  Report(source, AutomationEvent::kBegin);
}

void StereoAudioOutGUI::GroupEnd(UpdateGroupMember* source) {
  Report(source, AutomationEvent::kEnd);
}

OutputEffectDelayGUI::OutputEffectDelayGUI(ModuleServiceProvider* provider,
                                           Quorvane::Module* module)
    : ModuleGUI(provider, module, 60, false) {
  LoadGUIDefinition("output-effect-delay", false);
  SetOnlineHelpPage("effects");
  Knob* delayKnob = FindKnob(*this, "inDelay");
  if (delayKnob == nullptr) {
    std::fputs("OutputEffectDelayGUI: couldn't find inDelay knob\n", stderr);
    return;
  }
  auto* group = new UpdateGroup();  // owned by the knob
  group->Add(delayKnob);
  // A module of another type gives null. The group and its callbacks are still made, and the
  // callback then does nothing.
  auto* delay = dynamic_cast<QuorvaneModules::OutputEffectDelayModule*>(module);
  if (delay == nullptr) std::fputs("OutputEffectDelayGUI: failed to get module\n", stderr);
  // The panel holds the module as long as the knob (and with it the group)
  // lives. The audio thread empties the lines at its next block.
  const UpdateGroup::Callback clear = [delay](UpdateGroupMember*) {
    if (delay != nullptr) delay->ClearDelayLines();
  };
  // One function serves all three callbacks, as the lines are to be emptied whichever step of the
  // edit is reported.
  group->SetCallbacks(clear, clear, clear);
}

OutputEffectReverbGUI::OutputEffectReverbGUI(ModuleServiceProvider* provider,
                                             Quorvane::Module* module)
    : ModuleGUI(provider, module, 60, false) {
  LoadGUIDefinition("output-effect-reverb", false);
  SetOnlineHelpPage("effects");
}

void RegisterOutputPanels() {
  Quorvane::ModuleFactory::RegisterModuleGUI<StereoAudioOutGUI>("StereoAudioOut");
  Quorvane::ModuleFactory::RegisterModuleGUI<OutputEffectDelayGUI>("OutputEffectDelay");
  Quorvane::ModuleFactory::RegisterModuleGUI<OutputEffectReverbGUI>("OutputEffectReverb");
}

}  // namespace QuorvaneGUI
