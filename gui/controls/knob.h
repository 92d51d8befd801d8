#pragma once
// The rotary knob of module panels. It is bound to one float of a module (a
// CV input's user value, an audio input's level), maps it through the knob
// value model, paints a bitmap, a drawn disc or nothing under a pointer line,
// turns with a vertical or horizontal drag, shows its value in a bubble while
// dragged, resets to its default on a double click and records each edit as
// one undo step "Move Knob".
//
// The knob writes the module float directly on the message thread (a plain
// relaxed store); the audio thread reads it once per block. No lock.

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <memory>
#include <string>

#include "gui/controls/adjustable_bounds.h"
#include "gui/controls/knob_base.h"
#include "gui/controls/undo_redo_manager_user.h"
#include "gui/controls/update_group.h"
#include "gui/controls/value_bubble.h"

namespace QuorvaneGUI {

// The look of a knob. Angles in degrees clockwise from straight up; radii of
// the pointer as fractions of half the diameter.
struct KnobStyle {
  int32_t diameter = 34;
  uint32_t fillColour = 0;  // ARGB; 0 = no disc
  uint32_t pointerColour = 0xff000000u;
  float rimWidth = 0.0f;  // 0 = no disc
  float pointerThickness = 2.0f;
  float pointerInnerRadius = 0.0f;
  float pointerOuterRadius = 0.62f;
  float startAngle = -150.0f;
  float endAngle = 150.0f;
  bool roundedPointerEnds = true;
  std::string imageName = "knob-blue";  // empty = no bitmap
};

class Knob : public juce::Component,
             public KnobBase,
             public UpdateGroupMember,
             public AdjustableBounds,
             public UndoRedoManagerUser {
 public:
  static constexpr const char* kUndoLabel = "Move Knob";

  // Size diameter x diameter; loads the style's bitmap from the default
  // image folder when it names one.
  explicit Knob(const KnobStyle& style = KnobStyle());
  ~Knob() override;

  // Binds the knob to a module float (may be null) and shows its value,
  // clamped to the range, without writing it back.
  void LinkToValue(float* value, double minimum, double maximum);
  // The model's range; re-applies the linked value without writing it.
  void SetRange(double minimum, double maximum);
  void SetRange(double minimum, double maximum, double defaultValue);
  void SetRotationRange(float startAngle, float endAngle);
  void SetAudioTaper();
  // Replaces the bubble by one showing a line per non-null formatter.
  void SetupBubble(const ValueFormatter* first, const ValueFormatter* second,
                   const ValueFormatter* third);
  // The pointer angle in degrees for the current position.
  float GetRotationAngle() const;

  const KnobStyle& GetStyle() const { return style; }
  const juce::Image& GetImage() const { return image; }
  float* GetLinkedValue() const { return value; }
  ValueBubble* GetBubble() const { return bubble.get(); }

  // What a right click on a knob offers (the rack editor installs it): true
  // when the handler took the click, which then neither turns the knob nor
  // records an edit.
  using ContextMenuHandler = bool (*)(Knob& knob);
  static void SetContextMenuHandler(ContextMenuHandler handler);

  void KnobValueChanged(KnobBase* knob, double newValue) override;
  void KnobDragStarted(KnobBase* knob) override;
  void KnobDragEnded(KnobBase* knob) override;
  void Redraw() override { repaint(); }
  void GroupValueChanged(UpdateGroupMember* source) override;

  void mouseDown(const juce::MouseEvent& e) override;
  void mouseDrag(const juce::MouseEvent& e) override;
  void mouseUp(const juce::MouseEvent& e) override;
  void paint(juce::Graphics& g) override;

 protected:
  // Grows the component downwards when the bitmap is taller than the frame.
  void AdjustBoundsImp() override;

  // Where the face sits in the frame: its centre, top-left corner and size.
  struct FaceGeometry {
    float centreX, centreY, left, top, diameter;
  };
  FaceGeometry GetFaceGeometry() const;
  // Draws the face bitmap unless the style draws a face of its own.
  void DrawFaceImage(juce::Graphics& g, const FaceGeometry& face) const;
  // The pointer line at angleRadians (0 points straight up, angles grow clockwise).
  juce::Path GetPointerPath(const FaceGeometry& face, float angleRadians) const;
  // Strokes a pointer line in the style's colour, thickness and end shape.
  void StrokePointer(juce::Graphics& g, const juce::Path& pointer) const;

  KnobStyle style;
  juce::Image image;
  float* value = nullptr;  // the module float, not owned
  std::unique_ptr<ValueBubble> bubble;
  double dragStartValue = 0.0;
  bool pressOpenedEdit = false;  // the last press began an undo step
  bool menuPress = false;        // the last press went to the context menu handler
};

// Keeps the values of two knobs equal through an update group of their own.
// Owned by the panel that links them. The knobs may live on two panels that
// end in either order: a knob that ends first has left the group already, so
// the linker then leaves it alone and stops copying.
class KnobLinker {
 public:
  // Prints a message and links nothing when a knob is missing.
  KnobLinker(Knob* first, Knob* second);
  ~KnobLinker();
  KnobLinker(const KnobLinker&) = delete;
  KnobLinker& operator=(const KnobLinker&) = delete;

  UpdateGroup* GetGroup() const { return group; }

 private:
  void Copy(UpdateGroupMember* changed);

  // Null once the knob has ended.
  juce::Component::SafePointer<Knob> first;
  juce::Component::SafePointer<Knob> second;
  UpdateGroup* group = nullptr;  // deletes itself when its last member leaves
  bool copying = false;          // a copy is under way
};

}  // namespace QuorvaneGUI
