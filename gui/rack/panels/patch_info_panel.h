#pragma once
// The panel of the "PatchInfo" module: two text editors over the panel's
// picture, a multi-line description and a one-line sound designer. Every
// keystroke goes straight into the module (so the patch holds the text as
// typed); when an editor loses the keyboard focus the whole edit becomes one
// undo step, "Patch Description" or "Patch Sound Designer", or none when the
// text ends as it began. The module shows its loaded texts on the panel
// through the PatchInfoPanel link, which either side clears when it goes.
// GUI message thread only.

#include <juce_gui_basics/juce_gui_basics.h>

#include <string>

#include "gui/controls/scrollbar_look.h"
#include "gui/rack/module_gui.h"
#include "modules/processors/patch_info.h"

namespace QuorvaneGUI {

class PatchInfoGUI : public ModuleGUI,
                     public juce::TextEditor::Listener,
                     public QuorvaneModules::PatchInfoPanel {
 public:
  static constexpr const char* kDefinition = "patch-info";
  static constexpr const char* kDescriptionUndoLabel = "Patch Description";
  static constexpr const char* kSoundDesignerUndoLabel = "Patch Sound Designer";
  static constexpr const char* kFontFile = "Roboto-Droid-Regular.ttf";
  static constexpr float kFontHeight = 12.0f;
  // The sound designer's name shows whole: a name wider than its field is
  // set smaller, down to this height.
  static constexpr float kSmallestDesignerFontHeight = 6.0f;
  static constexpr std::uint32_t kTextColour = 0xffdddddd;
  static constexpr std::uint32_t kHighlightColour = 0xff1f4b6a;
  static constexpr std::uint32_t kScrollbarThumbColour = 0xff626060;
  static constexpr int kScrollbarThickness = 10;

  PatchInfoGUI(ModuleServiceProvider* provider, Quorvane::Module* module);
  // Detaches from the module first, so it never calls a dead panel.
  ~PatchInfoGUI() override;

  // Both editors show the module's texts, without a change notification.
  void UpdateTextEditors();

  juce::TextEditor& GetDescriptionEditor() { return descriptionEditor; }
  juce::TextEditor& GetSoundDesignerEditor() { return soundDesignerEditor; }
  // The module shown, or null (another type, none, or it ended first).
  QuorvaneModules::PatchInfo* GetPatchInfo() const { return patchInfo; }

  // Places the editors at the placeholders "description" and "soundDesigner".
  void HandlePlaceholder(SketchControlPlaceholder* placeholder, int x, int y, int width,
                         int height) override;
  void textEditorTextChanged(juce::TextEditor& editor) override;
  void textEditorFocusLost(juce::TextEditor& editor) override;

  // The module's side of the link.
  void ShowTexts(const std::string& description, const std::string& soundDesigner) override;
  void DetachedFromModule() override;

 private:
  void ApplyAppearance(juce::TextEditor& editor);
  void FitSoundDesigner();
  // Records the finished edit of one text as one undo step when it changed.
  void RecordEdit(std::string& saved, const std::string& (QuorvaneModules::PatchInfo::*get)() const,
                  void (QuorvaneModules::PatchInfo::*set)(std::string), const char* label);

  QuorvaneModules::PatchInfo* patchInfo = nullptr;  // not owned
  juce::TextEditor descriptionEditor;
  juce::TextEditor soundDesignerEditor;
  ScrollbarLook scrollbarLook;
  std::string savedDescription;
  std::string savedSoundDesigner;
  bool editing = false;
};

}  // namespace QuorvaneGUI
