#include "gui/controls/knob.h"

#include <atomic>
#include <cmath>
#include <cstdio>

#include "document/undo_redo_manager.h"
#include "engine/module.h"
#include "gui/controls/image_factory.h"
#include "script/toolkit/bitmaps.h"
#include "script/toolkit/draw_scaled_image.h"

namespace QuorvaneGUI {

namespace {

// Whether an edit changed the value as the module holds it (a float): drag
// steps that come back to the start may leave the double a rounding apart.
bool SameModuleValue(double a, double b) {
  return static_cast<float>(a) == static_cast<float>(b);
}

// Set at every instance's birth, on any thread; read on the toolkit's.
std::atomic<Knob::ContextMenuHandler> contextMenuHandler{nullptr};

}  // namespace

Knob::Knob(const KnobStyle& knobStyle) : style(knobStyle) {
  setSize(style.diameter, style.diameter);
  if (!style.imageName.empty())
    ImageFactory::GetImage(image, ImageFactory::GetImagePath(), style.imageName);
}

Knob::~Knob() = default;

void Knob::SetContextMenuHandler(ContextMenuHandler handler) {
  contextMenuHandler.store(handler);
}

void Knob::LinkToValue(float* linkedValue, double minimum, double maximum) {
  value = linkedValue;
  KnobBase::SetRange(minimum, maximum);
  if (value != nullptr) SetValue(Quorvane::LoadSharedValue(value), false);
}

void Knob::SetRange(double minimum, double maximum) {
  KnobBase::SetRange(minimum, maximum);
  if (value != nullptr) SetValue(Quorvane::LoadSharedValue(value), false);
}

void Knob::SetRange(double minimum, double maximum, double defaultValue) {
  SetRange(minimum, maximum);
  SetDefaultValue(defaultValue);
}

void Knob::SetRotationRange(float startAngle, float endAngle) {
  style.startAngle = startAngle;
  style.endAngle = endAngle;
}

void Knob::SetAudioTaper() {
  KnobBase::SetAudioTaper(true);
}

void Knob::SetupBubble(const ValueFormatter* first, const ValueFormatter* second,
                       const ValueFormatter* third) {
  bubble.reset();
  bubble = std::make_unique<ValueBubble>(first, second, third);
}

float Knob::GetRotationAngle() const {
  return style.startAngle + static_cast<float>(GetPosition()) * (style.endAngle - style.startAngle);
}

void Knob::KnobValueChanged(KnobBase*, double newValue) {
  // The only place where the knob writes its module value.
  if (value != nullptr) Quorvane::StoreSharedValue(value, static_cast<float>(newValue));
  NotifyChanged();
  if (bubble != nullptr) bubble->SetValue(newValue);
}

void Knob::KnobDragStarted(KnobBase*) {
  NotifyBegin();
  if (bubble == nullptr) return;
  bubble->SetValue(GetValue());
  getTopLevelComponent()->addChildComponent(bubble.get());
  bubble->setPosition(this, 15, 10);
  bubble->setVisible(true);
}

void Knob::KnobDragEnded(KnobBase*) {
  NotifyEnd();
  if (bubble != nullptr) bubble->setVisible(false);
}

void Knob::GroupValueChanged(UpdateGroupMember*) {
  repaint();
}

void Knob::mouseDown(const juce::MouseEvent& e) {
  juce::Component::unfocusAllComponents();
  // The menu (it may run a loop of its own) goes without the edit lock: a
  // load on another thread must not wait for the user's choice.
  const ContextMenuHandler handler = contextMenuHandler.load();
  menuPress = e.mods.isPopupMenu() && handler != nullptr && handler(*this);
  if (menuPress) {
    pressOpenedEdit = false;
    return;
  }
  const Quorvane::UndoRedoManager::EditAccess access(undoRedoManager);
  if (e.getNumberOfClicks() % 2 == 1) {
    // A drag is not stopped by the edge of the screen.
    e.source.enableUnboundedMouseMovement(true);
    dragStartValue = GetValue();
    pressOpenedEdit = undoRedoManager != nullptr;
    if (pressOpenedEdit) undoRedoManager->BeginFullPatchCommand(kUndoLabel);
    DragStart(e.x, e.y);
    return;
  }
  // A double click resets to the default as an edit of its own, recorded only
  // when the value changed.
  pressOpenedEdit = false;
  const double before = GetValue();
  Quorvane::UndoRedoManager::ScopedFullPatchCommand edit(undoRedoManager, kUndoLabel);
  ResetToDefault();
  if (SameModuleValue(GetValue(), before)) {
    if (undoRedoManager != nullptr) undoRedoManager->CancelFullPatchCommand();
    edit.ClearManager();
  }
}

void Knob::mouseDrag(const juce::MouseEvent& e) {
  if (menuPress) return;
  const Quorvane::UndoRedoManager::EditAccess access(undoRedoManager);
  const bool fine = e.mods.isShiftDown() || e.mods.isCtrlDown() || e.mods.isAltDown();
  DragMove(e.position.x, e.position.y, fine ? 1 : 0);
}

void Knob::mouseUp(const juce::MouseEvent&) {
  if (menuPress) return;
  const Quorvane::UndoRedoManager::EditAccess access(undoRedoManager);
  DragEnd();
  if (!pressOpenedEdit) return;
  pressOpenedEdit = false;
  if (undoRedoManager == nullptr) return;
  if (!SameModuleValue(GetValue(), dragStartValue))
    undoRedoManager->FinalizeFullPatchCommand("", "");  // keeps the label "Move Knob"
  else
    undoRedoManager->CancelFullPatchCommand();
}

Knob::FaceGeometry Knob::GetFaceGeometry() const {
  const float fw = static_cast<float>(frameWidth);
  const float fh = static_cast<float>(frameHeight);
  const float d = static_cast<float>(style.diameter);
  const float ox = static_cast<float>(offsetX);
  const float oy = static_cast<float>(offsetY);
  return {fw * 0.5f + ox, fh * 0.5f + oy, (fw - d) * 0.5f + ox, (fh - d) * 0.5f + oy, d};
}

void Knob::DrawFaceImage(juce::Graphics& g, const FaceGeometry& face) const {
  if (image.isValid() && style.rimWidth == 0.0f && style.fillColour == 0)
    DrawScaledImage(g, image, face.left, face.top, false);
}

juce::Path Knob::GetPointerPath(const FaceGeometry& face, float angleRadians) const {
  const float radius = face.diameter * 0.5f;
  const float sine = std::sin(angleRadians);
  const float cosine = std::cos(angleRadians);
  juce::Path pointer;
  pointer.startNewSubPath(face.centreX + radius * style.pointerOuterRadius * sine,
                          face.centreY - radius * style.pointerOuterRadius * cosine);
  pointer.lineTo(face.centreX + radius * style.pointerInnerRadius * sine,
                 face.centreY - radius * style.pointerInnerRadius * cosine);
  return pointer;
}

void Knob::StrokePointer(juce::Graphics& g, const juce::Path& pointer) const {
  g.setColour(juce::Colour(style.pointerColour));
  g.strokePath(pointer,
               juce::PathStrokeType(style.pointerThickness, juce::PathStrokeType::mitered,
                                    style.roundedPointerEnds ? juce::PathStrokeType::rounded
                                                             : juce::PathStrokeType::butt));
}

void Knob::paint(juce::Graphics& g) {
  const FaceGeometry face = GetFaceGeometry();
  DrawFaceImage(g, face);
  if (style.rimWidth > 0.0f && style.fillColour != 0) {
    const float r = style.rimWidth;
    const juce::Rectangle<float> disc(face.left + r * 0.5f, face.top + r * 0.5f, face.diameter - r,
                                      face.diameter - r);
    const juce::Colour fill(style.fillColour);
    g.setColour(fill);
    g.fillEllipse(disc);
    g.setColour(fill.darker(1.0f));
    g.drawEllipse(disc, r);
  }
  const float angle = static_cast<float>(
      (GetPosition() * (style.endAngle - style.startAngle) + style.startAngle) * 0.017453292);
  StrokePointer(g, GetPointerPath(face, angle));
}

void Knob::AdjustBoundsImp() {
  if (!image.isValid()) return;
  if (style.diameter > getHeight())
    std::fputs(
        "Knob::AdjustBoundsImp: knob diameter doesn't fit the component's frame vertically.\n",
        stderr);
  if (style.diameter > getWidth())
    std::fputs(
        "Knob::AdjustBoundsImp: knob diameter doesn't fit the component's frame horizontally.\n",
        stderr);
  const float height = static_cast<float>(image.getHeight()) * zyq::toolkit::ImageScaling(image);
  if (height > static_cast<float>(getHeight())) {
    // Room for the part of the bitmap below the frame; the knob stays put.
    setSize(getWidth(),
            getHeight() + static_cast<int>(std::ceil(height - static_cast<float>(getHeight()))));
  }
}

KnobLinker::KnobLinker(Knob* firstKnob, Knob* secondKnob) : first(firstKnob), second(secondKnob) {
  // The knobs are checked first, so that a failed link leaves no empty group.
  if (first == nullptr || second == nullptr) {
    std::fputs("KnobLinker::KnobLinker: missing argument\n", stderr);
    return;
  }
  group = new UpdateGroup();
  group->Add(first);
  group->Add(second);
  second->SetValue(first->GetValue(), true);
  group->SetCallbacks([this](UpdateGroupMember* changed) { Copy(changed); }, nullptr, nullptr);
}

KnobLinker::~KnobLinker() {
  if (group == nullptr) return;
  UpdateGroup* linkGroup = group;
  group = nullptr;
  // A knob that ended left the group itself; while one knob lives, the group
  // does too. The last one out deletes it (unless others still belong to it).
  Knob* const knobs[] = {first.getComponent(), second.getComponent()};
  for (Knob* knob : knobs) {
    if (knob != nullptr) linkGroup->Remove(knob);
  }
}

void KnobLinker::Copy(UpdateGroupMember* changed) {
  if (copying) return;  // the receiver's own notification
  Knob* const one = first.getComponent();
  Knob* const other = second.getComponent();
  if (one == nullptr || other == nullptr) return;  // one knob ended: nothing to copy to
  copying = true;
  Knob* source = changed == static_cast<UpdateGroupMember*>(one) ? one : other;
  Knob* receiver = source == one ? other : one;
  // The value, not the position: knobs of other ranges or curves agree.
  receiver->SetValue(source->GetValue(), true);
  // A receiver that had to clamp hands the clamped value back.
  if (receiver->GetValue() != source->GetValue()) source->SetValue(receiver->GetValue(), true);
  copying = false;
}

}  // namespace QuorvaneGUI
