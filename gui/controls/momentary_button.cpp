/*
 * Writes a module float in one of two ways, chosen by whether values is empty. A momentary button
 * works through buttonStateChanged, which stores the pressed value, and Tick, which stores the 0
 * after a countdown; a switch works through clicked, which steps the value inside one undo
 * command. pressedTicks serves only the look, releaseTicks only the delayed return to 0. Tick has
 * to keep running while the button is held, because it also notices a lost release and passes it
 * to EndLostPress.
 */
#include "gui/controls/momentary_button.h"

#include <algorithm>
#include <cstdio>

#include "document/undo_redo_manager.h"
#include "engine/module.h"
#include "gui/controls/image_factory.h"
#include "script/toolkit/bitmaps.h"
#include "script/toolkit/draw_scaled_image.h"

namespace QuorvaneGUI {

namespace {

juce::Image LoadImage(const std::string& name) {
  juce::Image image;
  ImageFactory::GetImage(image, ImageFactory::GetImagePath(), name);
  return image;
}

}  // namespace

MomentaryButton::MomentaryButton() : juce::Button(juce::String()) {
  setSize(20, 20);
  setTriggeredOnMouseDown(true);
}

void MomentaryButton::SetImage(const std::string& name, int offsetX, int offsetY, int width,
                               int height) {
  const std::string upName = name + "-up";
  const std::string downName = name + "-down";
  upImage = LoadImage(upName);
  downImage = LoadImage(downName);
  // Bitmaps are used only as a pair.
  const bool upLoaded = upImage.isValid();
  const bool downLoaded = downImage.isValid();
  // Both flags were taken before either image is cleared, so a missing up bitmap does not get the
  // down bitmap reported as missing too.
  if (!upLoaded) {
    std::fprintf(stderr, "MomentaryButton::SetImage: failed to load %s", upName.c_str());
    downImage = juce::Image();
  }
  if (!downLoaded) {
    std::fprintf(stderr, "MomentaryButton::SetImage: failed to load %s", downName.c_str());
    upImage = juce::Image();
  }
  if (upImage.isValid() && downImage.isValid() && upImage.getBounds() != downImage.getBounds()) {
    std::fprintf(stderr, "MomentaryButton::SetImage: %s and %s don't have the same size.\n",
                 upName.c_str(), downName.c_str());
    upImage = juce::Image();
    downImage = juce::Image();
  }
  if (width < 1) width = getWidth();
  if (height < 1) height = getHeight();
  imageOffsetX = offsetX;
  imageOffsetY = offsetY;
  setSize(width, height);
}

void MomentaryButton::LinkToValue(float* linkedValue) {
  value = linkedValue;
  values.clear();
}

// An empty list makes the button momentary, just like the other overload.
void MomentaryButton::LinkToValue(float* linkedValue, const std::vector<float>& positions) {
  value = linkedValue;
  values = positions;
}

void MomentaryButton::Tick() {
  // The count starts at 4 on a press and ends with a repaint on the fourth tick, so even a very
  // short click shows the pressed look that long.
  if (pressedTicks >= 2) {
    --pressedTicks;
  } else if (pressedTicks == 1) {
    pressedTicks = 0;
    repaint();
  }
  if (releaseTicks >= 2) {
    --releaseTicks;
  } else if (releaseTicks == 1) {
    releaseTicks = 0;
    if (value != nullptr && Quorvane::LoadSharedValue(value) != 0.0f)
      Quorvane::StoreSharedValue(value, 0.0f);
    NotifyChanged();
  }
  // Last: the release may reach listeners that change the panel.
  if (getState() == juce::Button::buttonDown && isMouseButtonDown() &&
      !juce::ModifierKeys::getCurrentModifiersRealtime().isAnyMouseButtonDown())
    EndLostPress();
}

void MomentaryButton::EndLostPress() {
  for (const juce::MouseInputSource& source : juce::Desktop::getInstance().getMouseSources()) {
    if (!source.isDragging() || source.getComponentUnderMouse() != this) continue;
    juce::ComponentPeer* peer = getPeer();
    if (peer == nullptr) break;
    // The release the window never got, where the pointer is now: the toolkit
    // ends the drag (its next press starts a new one) and the button takes
    // its usual release path.
    peer->handleMouseEvent(source.getType(), peer->globalToLocal(source.getRawScreenPosition()),
                           juce::ModifierKeys::currentModifiers.withoutMouseButtons(),
                           source.getCurrentPressure(), source.getCurrentOrientation(),
                           juce::Time::currentTimeMillis(), {}, source.getIndex());
    return;
  }
  // Reached when no dragging pointer belongs to this button or the button has no window; then only
  // the button's own state is reset.
  LetGo();
}

// The face shows the press and not the value, so a change made elsewhere in the group needs no
// repaint.
void MomentaryButton::GroupValueChanged(UpdateGroupMember*) {}

void MomentaryButton::LetGo() {
  if (getState() == juce::Button::buttonDown) setState(juce::Button::buttonNormal);
  // The counters are cleared after setState because that call runs buttonStateChanged, which
  // starts the release countdown again while a momentary value is not 0.
  pressedTicks = 0;
  releaseTicks = 0;
  if (value == nullptr || !values.empty() || Quorvane::LoadSharedValue(value) == 0.0f) return;
  Quorvane::StoreSharedValue(value, 0.0f);
  NotifyChanged();
}

void MomentaryButton::clicked() {
  if (value == nullptr || values.empty()) return;
  // Declared before the undo command and so destroyed after it: the step is finalized while the
  // edit access is still held.
  const Quorvane::UndoRedoManager::EditAccess access(undoRedoManager);
  // One press of a switch is one undo step, finalized when the scope ends.
  Quorvane::UndoRedoManager::ScopedFullPatchCommand edit(undoRedoManager, kUndoLabel);
  const float now = Quorvane::LoadSharedValue(value);
  // The match is exact. With positions 0, 5 and 10, a value of 5 goes to 10, 10 wraps round to 0,
  // and 7, which is not in the list, also goes to 0.
  const auto match = std::find(values.begin(), values.end(), now);
  const float next =
      match == values.end() || match + 1 == values.end() ? values.front() : *(match + 1);
  Quorvane::StoreSharedValue(value, next);
  NotifyBegin();
  NotifyChanged();
  NotifyEnd();
}

void MomentaryButton::buttonStateChanged() {
  const bool down = getState() == juce::Button::buttonDown;
  if (down) pressedTicks = kPressedLookTicks;
  if (value == nullptr || !values.empty()) return;
  // A release that finds the value still at 10 takes the other branch, which leaves the audio
  // thread time to read the 10 even after a short click.
  if (Quorvane::LoadSharedValue(value) == 0.0f || down) {
    Quorvane::StoreSharedValue(value, down ? kPressedValue : 0.0f);
    NotifyChanged();
  } else {
    // Released: the value returns to 0 on the second tick from now.
    releaseTicks = kReleaseTicks;
  }
}

bool MomentaryButton::hitTest(int x, int y) {
  return offsetX <= x && x < offsetX + frameWidth && offsetY <= y && y < offsetY + frameHeight;
}

void MomentaryButton::paintButton(juce::Graphics& g, bool, bool down) {
  const bool pressed = pressedTicks > 0 || down;
  if (HasImages()) {
    DrawScaledImage(g, pressed ? downImage : upImage, 0.0f, 0.0f, false);
    return;
  }
  const float b = static_cast<float>(getWidth() - 2);
  if (!pressed) {
    g.setColour(colour.darker(0.5f));  // the shadow
    g.fillEllipse(1.5f, 1.5f, b - 1.0f, b - 1.0f);
    g.setColour(colour.brighter(1.0f));  // the highlight rim
    g.fillEllipse(1.0f, 0.0f, b, b);
    g.setColour(colour);
    g.fillEllipse(2.0f, 1.0f, b - 2.0f, b - 2.0f);
    return;
  }
  // Pressed: the face moves down by half a point and the shadow disappears.
  g.setColour(colour.brighter(1.0f));
  g.fillEllipse(1.0f, 0.5f, b, b);
  g.setColour(colour);
  g.fillEllipse(2.0f, 1.5f, b - 2.0f, b - 2.0f);
}

void MomentaryButton::AdjustBoundsImp() {
  if (!HasImages()) return;
  const float scaling = zyq::toolkit::ImageScaling(upImage);
  // The frame keeps its place on the panel while the button grows around it: at (100, 50) with
  // image offset (5, 5) and a 60 x 60 bitmap scaled by 0.5, the bounds become (95, 45, 30, 30).
  // Each call subtracts the offset again, so a second call would move the button further.
  setBounds(getX() - imageOffsetX, getY() - imageOffsetY,
            static_cast<int>(static_cast<float>(upImage.getWidth()) * scaling),
            static_cast<int>(static_cast<float>(upImage.getHeight()) * scaling));
}

}  // namespace QuorvaneGUI
