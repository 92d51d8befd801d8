/*
 * Shows and edits a patch's description and sound designer in two text editors. HandlePlaceholder
 * puts the editors where the definition has its placeholders, and ShowTexts fills them from the
 * module without a change message. Typing goes through textEditorTextChanged into the module, and
 * the first change also saves the old text. Losing the focus ends the edit, and RecordEdit turns
 * saved and current text into one undo step. The pointer to the module is shared by all this and
 * becomes null when the module goes first.
 */
#include "gui/rack/panels/patch_info_panel.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "document/undo_redo_manager.h"
#include "engine/module_factory.h"
#include "gui/controls/font_factory.h"
#include "gui/controls/sketch_control.h"
#include "gui/rack/panels/panel_registration.h"

namespace QuorvaneGUI {

namespace {

constexpr int kPanelWidth = 60;

// Gives the scroll bars under an editor (those of its viewport) the look
// and thumb colour; null look puts the default back.
void StyleScrollBars(juce::Component& root, juce::LookAndFeel* look, juce::Colour thumb) {
  // Looks at direct children only, and passes over those that are no viewport.
  for (juce::Component* child : root.getChildren()) {
    if (auto* viewport = dynamic_cast<juce::Viewport*>(child)) {
      viewport->setLookAndFeel(look);
      viewport->setColour(juce::ScrollBar::thumbColourId, thumb);
      viewport->setScrollBarThickness(PatchInfoGUI::kScrollbarThickness);
      // The bars get look and colour themselves, so they do not depend on what they inherit from
      // the viewport.
      for (juce::ScrollBar* bar :
           {&viewport->getVerticalScrollBar(), &viewport->getHorizontalScrollBar()}) {
        bar->setLookAndFeel(look);
        bar->setColour(juce::ScrollBar::thumbColourId, thumb);
      }
    }
  }
}

}  // namespace

PatchInfoGUI::PatchInfoGUI(ModuleServiceProvider* provider, Quorvane::Module* module)
    : ModuleGUI(provider, module, kPanelWidth, false) {
  LoadGUIDefinition(kDefinition, false);
  SetOnlineHelpPage("patch-info");
  ApplyAppearance(descriptionEditor);
  ApplyAppearance(soundDesignerEditor);

  // With a module of another type the pointer stays null: the panel still opens, but its editors
  // start empty and typed text is not stored.
  patchInfo = dynamic_cast<QuorvaneModules::PatchInfo*>(module);
  if (patchInfo != nullptr) {
    patchInfo->AttachPanel(this);
  } else {
    std::fputs("PatchInfoGUI::PatchInfoGUI: can't cast module to PatchInfo type.\n", stderr);
  }
  UpdateTextEditors();
}

PatchInfoGUI::~PatchInfoGUI() {
  // The pointer is already null when the module ended first, so a dead module is not called.
  if (patchInfo != nullptr) patchInfo->DetachPanel(this);
  patchInfo = nullptr;
  // The editors are members: they go before the panel base looks through
  // its controls.
  std::erase_if(controls, [this](juce::Component* control) {
    return control == &descriptionEditor || control == &soundDesignerEditor;
  });
  // The look is a member that goes before the editors.
  descriptionEditor.setLookAndFeel(nullptr);
  // The viewport and its bars were given the look directly, so clearing it on the editor alone
  // would leave them pointing at it.
  StyleScrollBars(descriptionEditor, nullptr, juce::Colour(kScrollbarThumbColour));
}

void PatchInfoGUI::ApplyAppearance(juce::TextEditor& editor) {
  editor.setFont(*FontFactory::GetFont(kFontFile, kFontHeight, juce::Font::plain));
  editor.setColour(juce::TextEditor::textColourId, juce::Colour(kTextColour));
  editor.setColour(juce::TextEditor::highlightedTextColourId, juce::Colour(kTextColour));
  editor.setColour(juce::TextEditor::highlightColourId, juce::Colour(kHighlightColour));
  for (int id : {static_cast<int>(juce::TextEditor::backgroundColourId),
                 static_cast<int>(juce::TextEditor::outlineColourId),
                 static_cast<int>(juce::TextEditor::focusedOutlineColourId),
                 static_cast<int>(juce::TextEditor::shadowColourId)}) {
    // Transparent, so that the panel's picture shows behind the text.
    editor.setColour(id, juce::Colours::transparentBlack);
  }
  editor.setBorder(juce::BorderSize<int>(0));
  // The drawn text is kept as an image, which spares laying it out again when only the panel
  // around it is repainted.
  editor.setBufferedToImage(true);
  editor.addListener(this);
}

void PatchInfoGUI::HandlePlaceholder(SketchControlPlaceholder* placeholder, int x, int y, int width,
                                     int height) {
  const std::string& name = placeholder->link;
  if (name == "description") {
    // One pixel is left free on each side: a placeholder 50 wide at x = 4 gives an editor 48 wide
    // at x = 5.
    descriptionEditor.setBounds(x + 1, y + 1, width - 2, height - 2);
    descriptionEditor.setMultiLine(true, true);
    descriptionEditor.setReturnKeyStartsNewLine(true);
    descriptionEditor.setSelectAllWhenFocused(false);
    descriptionEditor.setLookAndFeel(&scrollbarLook);
    descriptionEditor.setColour(juce::ScrollBar::thumbColourId,
                                juce::Colour(kScrollbarThumbColour));
    StyleScrollBars(descriptionEditor, &scrollbarLook, juce::Colour(kScrollbarThumbColour));
    descriptionEditor.setScrollbarsShown(true);
    Add(&descriptionEditor, true, false);
  } else if (name == "soundDesigner") {
    soundDesignerEditor.setBounds(x, y, width, height);
    // Entering this field selects the whole name, so typing replaces it; the description keeps its
    // text unselected.
    soundDesignerEditor.setSelectAllWhenFocused(true);
    soundDesignerEditor.setMultiLine(false);
    Add(&soundDesignerEditor, true, false);
    // Needs the field's width, so it comes after setBounds.
    FitSoundDesigner();
  } else {
    std::fprintf(stderr, "PatchInfo::HandlePlaceholder: unknown placeholder %s\n", name.c_str());
  }
}

void PatchInfoGUI::UpdateTextEditors() {
  if (patchInfo == nullptr) return;
  ShowTexts(patchInfo->GetDescription(), patchInfo->GetSoundDesigner());
}

void PatchInfoGUI::ShowTexts(const std::string& description, const std::string& soundDesigner) {
  // The false holds back the change message. With it, a text loaded from the module would count as
  // the user's edit and start an undo step.
  descriptionEditor.setText(juce::String::fromUTF8(description.c_str()), false);
  soundDesignerEditor.setText(juce::String::fromUTF8(soundDesigner.c_str()), false);
  // Called by hand, since no change message arrives to do it.
  FitSoundDesigner();
}

void PatchInfoGUI::FitSoundDesigner() {
  // Starts from the full height on each call, so a name that gets shorter grows back.
  juce::Font font = *FontFactory::GetFont(kFontFile, kFontHeight, juce::Font::plain);
  // Room for the text beside the caret.
  const float room = static_cast<float>(soundDesignerEditor.getWidth() - 3);
  const float wide = font.getStringWidthFloat(soundDesignerEditor.getText());
  // With room for 50 and a width of 75 the height becomes 12 * 50 / 75 = 8. A width of 200 would
  // give 3 and is held at 6. A field not yet placed has no positive room and keeps the full
  // height.
  if (room > 0.0f && wide > room)
    font.setHeight(std::max(kSmallestDesignerFontHeight, kFontHeight * room / wide));
  // This runs at each keystroke in the field, so the caret is moved below only without the focus;
  // otherwise it would jump to the start while typing.
  soundDesignerEditor.applyFontToAllText(font, true);
  // Shown from its start, where a name too long even then is read from.
  if (!soundDesignerEditor.hasKeyboardFocus(true)) soundDesignerEditor.setCaretPosition(0);
}

void PatchInfoGUI::DetachedFromModule() {
  patchInfo = nullptr;
}

void PatchInfoGUI::textEditorTextChanged(juce::TextEditor& editor) {
  if (patchInfo == nullptr) return;
  const Quorvane::UndoRedoManager::EditAccess access(GetUndoRedoManager());
  std::string text = editor.getText().toStdString();
  if (&editor == &descriptionEditor) {
    // Only the first change of an edit saves the text, and it does so before the module is
    // overwritten. Typing "c" and "d" after "ab" keeps "ab" as saved while the module goes to
    // "abc" and "abcd". The flag is shared by both editors and falls when either loses the focus.
    if (!editing) {
      editing = true;
      savedDescription = patchInfo->GetDescription();
    }
    patchInfo->SetDescription(std::move(text));
  } else if (&editor == &soundDesignerEditor) {
    if (!editing) {
      editing = true;
      savedSoundDesigner = patchInfo->GetSoundDesigner();
    }
    patchInfo->SetSoundDesigner(std::move(text));
    FitSoundDesigner();
  }
}

void PatchInfoGUI::textEditorFocusLost(juce::TextEditor& editor) {
  // Collapses the selection to its start, so no highlight stays behind in an editor without the
  // focus.
  const int start = editor.getHighlightedRegion().getStart();
  editor.setHighlightedRegion({start, start});
  if (editing) {
    editing = false;
    const Quorvane::UndoRedoManager::EditAccess access(GetUndoRedoManager());
    // Without a module or an undo manager no step is recorded; RecordEdit uses both unchecked.
    if (patchInfo != nullptr && GetUndoRedoManager() != nullptr) {
      using QuorvaneModules::PatchInfo;
      if (&editor == &descriptionEditor) {
        RecordEdit(savedDescription, &PatchInfo::GetDescription, &PatchInfo::SetDescription,
                   kDescriptionUndoLabel);
      } else if (&editor == &soundDesignerEditor) {
        RecordEdit(savedSoundDesigner, &PatchInfo::GetSoundDesigner, &PatchInfo::SetSoundDesigner,
                   kSoundDesignerUndoLabel);
      }
    }
  }
  savedDescription.clear();
  savedSoundDesigner.clear();
}

void PatchInfoGUI::RecordEdit(std::string& saved,
                              const std::string& (QuorvaneModules::PatchInfo::*get)() const,
                              void (QuorvaneModules::PatchInfo::*set)(std::string),
                              const char* label) {
  // A copy, because get returns a reference and setting the saved text below could change what it
  // refers to.
  const std::string current = (patchInfo->*get)();
  if (current == saved) return;
  // The step's before-state is the text from before the edit, its
  // after-state the text now.
  Quorvane::UndoRedoManager* undo = GetUndoRedoManager();
  (patchInfo->*set)(saved);
  // For an edit from "Pad" to "Pad 2" the module holds "Pad" when the step opens here and "Pad 2"
  // when it is closed, so the edit is undone as a whole and not letter by letter.
  undo->BeginFullPatchCommand(label);
  (patchInfo->*set)(current);
  undo->FinalizeFullPatchCommand("", "");
}

void RegisterPatchInfoPanels() {
  Quorvane::ModuleFactory::RegisterModuleGUI<PatchInfoGUI>("PatchInfo");
}

}  // namespace QuorvaneGUI
