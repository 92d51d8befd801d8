#pragma once
// Patch Info: a module without ports that carries two texts with the patch, a
// description and the sound designer's name. They are saved and loaded with
// the module's user values under "Description" and "SoundDesigner" (UTF-8).
//
// The module knows the panel that currently shows it through PatchInfoPanel,
// so that loaded texts appear in the panel's editors at once. The link is
// cleared from whichever side ends first: the panel detaches itself before it
// is destroyed, and a module that ends first tells its panel. The texts and
// the link belong to the GUI thread; the audio thread never touches them.

#include <cstdint>
#include <string>
#include <utility>

#include "engine/module_wrapper.h"
#include "engine/nd4_module.h"

namespace QuorvaneModules {

// What a Patch Info module needs of the panel that shows it.
class PatchInfoPanel {
 public:
  // Replaces the editors' whole texts (UTF-8) without a change notification,
  // so that the refresh does not count as a user edit.
  virtual void ShowTexts(const std::string& description, const std::string& soundDesigner) = 0;
  // The module no longer refers to this panel (it is being destroyed, or
  // another panel took its place): the panel must drop its pointer to it.
  virtual void DetachedFromModule() = 0;

 protected:
  ~PatchInfoPanel() = default;
};

class PatchInfoImp : public nd4::Module<PatchInfoImp> {
 public:
  explicit PatchInfoImp(float sampleRate) : Module(sampleRate) {}
  void ProcessBlock(std::uint64_t) {}
};

class PatchInfo : public Quorvane::ModuleWrapper<PatchInfoImp> {
 public:
  static constexpr const char* kDescriptionKey = "Description";
  static constexpr const char* kSoundDesignerKey = "SoundDesigner";

  explicit PatchInfo(Quorvane::SynthState& synthState) : ModuleWrapper(synthState) {}
  // Tells an attached panel that the module is gone.
  ~PatchInfo() override;

  void DeclareControls() override {}
  // Adds both texts, even empty ones; keys already present are kept.
  void SaveStrings(StringMap& strings) override;
  // Takes the texts whose keys are present and shows them on an attached
  // panel. Always succeeds.
  bool LoadStrings(const StringMap& strings) override;

  // Edits made in the panel.
  void SetDescription(std::string text) { description_ = std::move(text); }
  void SetSoundDesigner(std::string text) { soundDesigner_ = std::move(text); }
  const std::string& GetDescription() const { return description_; }
  const std::string& GetSoundDesigner() const { return soundDesigner_; }

  // A panel that shows this module attaches itself when it is built; a panel
  // attached before is told that it is detached.
  void AttachPanel(PatchInfoPanel* panel);
  // Called by a panel before it is destroyed; a panel that is not the
  // attached one changes nothing.
  void DetachPanel(PatchInfoPanel* panel);
  PatchInfoPanel* GetAttachedPanel() const { return panel_; }

 private:
  std::string description_;
  std::string soundDesigner_;
  PatchInfoPanel* panel_ = nullptr;  // not owned
};

void RegisterPatchInfoType();

}  // namespace QuorvaneModules
