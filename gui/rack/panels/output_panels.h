#pragma once
// The panels of the fixed output section: the stereo output panel, whose
// volume and effect-amount knobs are host-automatable (their edits reach the
// host, host changes move them) and whose effect-amount knobs are linked to
// the output effects' panels, and the panels of the output delay and reverb.
// GUI message thread only.

#include <memory>
#include <string>

#include "gui/controls/update_group.h"
#include "gui/rack/effect_knob_link.h"
#include "gui/rack/module_gui.h"
#include "gui/rack/panels/automation_reporting.h"

namespace QuorvaneGUI {

class Knob;
class KnobLinker;

class StereoAudioOutGUI : public ModuleGUI, public UpdateGroupMember, public EffectKnobLinkTarget {
 public:
  StereoAudioOutGUI(ModuleServiceProvider* provider, Quorvane::Module* module);
  ~StereoAudioOutGUI() override;

  // Effect 0 links "inEffectAmount1", effect 1 "inEffectAmount2", with the
  // knob knobName of effectPanel; a link made before for that effect goes.
  // Bad arguments print a message and change nothing.
  void LinkToKnob(int effect, ModuleGUI* effectPanel, const std::string& knobName) override;

  // Moves the knobs to module values changed elsewhere (host automation).
  void Tick() override;
  void GroupValueChanged(UpdateGroupMember* source) override;
  void GroupBegin(UpdateGroupMember* source) override;
  void GroupEnd(UpdateGroupMember* source) override;

  Knob* GetGainKnob() const { return gainKnob; }
  Knob* GetEffectAmountKnob(int effect) const;
  KnobLinker* GetEffectLink(int effect) const;

 private:
  void Report(UpdateGroupMember* source, AutomationEvent event);
  // Takes the panel out of a link's group and deletes the link.
  void DropLink(std::unique_ptr<KnobLinker>& link);

  std::unique_ptr<KnobLinker> effectLink1;
  std::unique_ptr<KnobLinker> effectLink2;
  Knob* gainKnob = nullptr;
  Knob* effectAmountKnob1 = nullptr;
  Knob* effectAmountKnob2 = nullptr;
  // Set while the tick moves knobs to the module values: those moves came
  // from the host and are not reported back to it.
  bool refreshing = false;
};

// The output delay: every step of an edit of its delay-time knob empties the
// delay lines (the audio thread does it at its next block).
class OutputEffectDelayGUI : public ModuleGUI {
 public:
  OutputEffectDelayGUI(ModuleServiceProvider* provider, Quorvane::Module* module);
  // Only the top pixel row is a handle.
  int GetMargin() override { return 0; }
};

class OutputEffectReverbGUI : public ModuleGUI {
 public:
  OutputEffectReverbGUI(ModuleServiceProvider* provider, Quorvane::Module* module);
  int GetMargin() override { return 0; }
};

}  // namespace QuorvaneGUI
