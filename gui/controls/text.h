#pragma once
// A one-line text field of module panels with a fixed style (font from the
// font cache, colours, size, justification); the panel code or the text
// display controls set its text. GUI message thread only.

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <string>

#include "gui/controls/knob_base.h"
#include "gui/controls/undo_redo_manager_user.h"
#include "gui/controls/update_group.h"

namespace QuorvaneGUI {

// The default font file of panel controls.
inline constexpr const char* kDefaultControlFont = "RobotoDroidBold.ttf";

struct TextStyle {
  uint32_t textColour = 0xff000000u;  // ARGB
  uint32_t backgroundColour = 0;      // ARGB; transparent
  const char* fontName = kDefaultControlFont;
  float fontHeight = 10.5f;
  int32_t fontStyle = 0;  // juce::Font style flags
  int32_t width = 0;
  int32_t height = 12;
  int32_t justification = 36;  // juce::Justification flags; 36 centred
};

class Text : public juce::Label,
             public UpdateGroupMember,
             public KnobListener,
             public UndoRedoManagerUser {
 public:
  // An empty label of width x height in the style; the text is never
  // squeezed and has no border.
  explicit Text(const TextStyle& style);

  // Font, colours and justification from the style; repaints.
  void ApplyStyle();
  // Shows the text without telling the label's listeners.
  void SetText(const std::string& text);
  void SetJustification(int justification);

  const TextStyle& GetStyle() const { return style; }

  void GroupValueChanged(UpdateGroupMember* source) override;
  // Takes the keyboard focus away; the label is never edited.
  void mouseDown(const juce::MouseEvent& e) override;

 protected:
  TextStyle style;
};

}  // namespace QuorvaneGUI
