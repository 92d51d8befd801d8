/*
 * Shows a linked float as the brightness of a lamp, with bitmaps if they loaded and a coloured
 * rounded shape otherwise. Tick compares the float with lastValue, and paint works from lastValue
 * alone, so a paint asked for by the group or the window does not read the float again. SetColour
 * picks the fallback colour and loads the bitmaps; it reads prefix and onImageOnly, so the
 * constructor that calls it sets both beforehand.
 */
#include "gui/controls/led.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "document/undo_redo_manager.h"
#include "engine/module.h"
#include "gui/controls/image_factory.h"
#include "script/toolkit/bitmaps.h"
#include "script/toolkit/draw_scaled_image.h"

namespace QuorvaneGUI {

namespace {

// The level of a displayed value: v * 0.1 limited to 0..1 (0 for a value
// that is no number).
float LevelOf(float value) {
  const float level = value * 0.1f;
  if (!(level > 0.0f)) return 0.0f;
  return std::min(level, 1.0f);
}

// The lamp's opacity as the screen shows it: one of 256 steps of the level.
int ShownStep(float value) {
  // The factor stays just below 256 so that full level truncates to 255 and fits a byte: a value
  // of 10 gives 255, and 5 gives 127.998, hence 127.
  return static_cast<int>(255.996f * LevelOf(value));
}

juce::Image LoadImage(const std::string& name) {
  juce::Image image;
  ImageFactory::GetImage(image, ImageFactory::GetImagePath(), name);
  return image;
}

struct LampColour {
  uint8_t red, green, blue;
  const char* offName;
  const char* onName;
};

LampColour LampColourOf(int index) {
  switch (index) {
    case 1:
      return {93, 255, 10, "led-green-off", "led-green-on"};
    case 2:
      return {250, 255, 113, "led-yellow-off", "led-yellow-on"};
    case 3:
      return {255, 130, 20, "led-orange-off", "led-orange-on"};
    case 4:
      return {20, 20, 255, "led-blue-off", "led-blue-on"};
    default:
      return {255, 64, 64, "led-red-off", "led-red-on"};
  }
}

}  // namespace

Led::Led(int colourIndex, const std::string& namePrefix, int diameter, bool onlyOnImage)
    : prefix(namePrefix), onImageOnly(onlyOnImage) {
  SetColour(colourIndex);
  setSize(diameter, diameter);
}

Led::Led(const std::string& imageName, int diameter) : onImage(LoadImage(imageName)) {
  onImageOnly = true;
  // The initializer list has already loaded the bitmap, so its width is known here: 41 pixels at a
  // scaling of 0.5 give 20.5 and a lamp of 21 x 21.
  if (diameter < 1)
    diameter = static_cast<int>(
        std::ceil(static_cast<float>(onImage.getWidth()) * zyq::toolkit::ImageScaling(onImage)));
  setSize(diameter, diameter);
}

// On a lamp built from one named bitmap this replaces that bitmap with the colour's own, since
// onImage is reloaded whatever the mode.
void Led::SetColour(int colourIndex) {
  const LampColour lamp = LampColourOf(colourIndex);
  colour = juce::Colour(lamp.red, lamp.green, lamp.blue);
  const std::string namePrefix = prefix.empty() ? std::string() : prefix + "-";
  offImage = onImageOnly ? juce::Image() : LoadImage(namePrefix + lamp.offName);
  onImage = LoadImage(namePrefix + lamp.onName);
  // DrawBitmap reuses a valid copy without looking at its source, so without this reset the lamp
  // would keep its old colour at 100 % zoom.
  offHalfCopy = {};
  onHalfCopy = {};
}

// Null unlinks the lamp: it counts as dark and Tick does nothing. The pointer is kept, so the
// float must outlive the link.
void Led::LinkToValue(float* linkedValue) {
  value = linkedValue;
  lastValue = value != nullptr ? Quorvane::LoadSharedValue(value) : 0.0f;
}

void Led::SetClickHandler(ClickHandler handler) {
  clickHandler = std::move(handler);
}

void Led::Tick() {
  if (value == nullptr) return;
  // A change the lamp cannot show (below one opacity step, or beyond full
  // or off) costs no repaint; lastValue stays the value last shown.
  const float now = Quorvane::LoadSharedValue(value);
  // Comparing with the value last shown, not last read, lets slow drift add up: going from 5.00
  // (step 127) to 5.02 (step 128) repaints however many ticks it takes.
  if (ShownStep(now) == ShownStep(lastValue)) return;
  repaint();
  lastValue = now;
}

void Led::GroupValueChanged(UpdateGroupMember*) {
  repaint();
}

void Led::mouseDown(const juce::MouseEvent& e) {
  // Focus is dropped first, so a component that held it reacts before the handler runs. The edit
  // access then lasts until the handler has returned.
  juce::Component::unfocusAllComponents();
  const Quorvane::UndoRedoManager::EditAccess access(undoRedoManager);
  if (clickHandler) clickHandler(e);
}

bool Led::hitTest(int x, int y) {
  return offsetX <= x && x < offsetX + frameWidth && offsetY <= y && y < offsetY + frameHeight;
}

void Led::paint(juce::Graphics& g) {
  if (onImage.isValid() && (offImage.isValid() || onImageOnly)) {
    // The on bitmap fades in over the off bitmap, linearly in the value.
    if (!onImageOnly) DrawBitmap(g, offImage, offHalfCopy);
    // A dark lamp shows its off bitmap alone.
    const float level = LevelOf(lastValue);
    if (level == 0.0f) return;
    g.setOpacity(level);
    DrawBitmap(g, onImage, onHalfCopy);
    return;
  }
  const float ox = static_cast<float>(offsetX);
  const float oy = static_cast<float>(offsetY);
  const float fw = static_cast<float>(frameWidth);
  const float fh = static_cast<float>(frameHeight);
  const float corner = 0.5f * fw;
  g.setColour(colour.darker(4.0f));
  g.fillRoundedRectangle(ox + 0.25f, oy + 0.25f, fw - 0.5f, fh - 0.5f, corner);
  g.setColour(colour.withAlpha(static_cast<juce::uint8>(ShownStep(lastValue))));
  g.fillRoundedRectangle(ox, oy, fw, fh, corner);
  g.setColour(juce::Colour(0xb0808080u));
  g.drawRoundedRectangle(ox + 0.5f, oy + 0.5f, fw - 1.0f, fh - 1.0f, corner, 1.0f);
}

void Led::DrawBitmap(juce::Graphics& g, const juce::Image& bitmap, juce::Image& halfCopy) {
  if (zyq::toolkit::ImageScaling(bitmap) == 0.5f && GetImageOffset(bitmap).isOrigin() &&
      g.getInternalContext().getPhysicalPixelScaleFactor() == 1.0f) {
    if (!halfCopy.isValid()) halfCopy = ScaledToHalf(bitmap);
    g.drawImageAt(halfCopy, 0, 0);
    return;
  }
  DrawScaledImage(g, bitmap, 0.0f, 0.0f, false);
}

void Led::AdjustBoundsImp() {
  if (!onImage.isValid()) return;
  const float scaling = zyq::toolkit::ImageScaling(onImage);
  const int w = static_cast<int>(std::ceil(static_cast<float>(onImage.getWidth()) * scaling));
  const int h = static_cast<int>(std::ceil(static_cast<float>(onImage.getHeight()) * scaling));
  // Half the growth goes to the left and top: a lamp 12 wide whose scaled bitmap is 20 wide moves
  // 4 to the left. An odd difference is truncated, so 21 also moves it by 4.
  setBounds(getX() - (w - getWidth()) / 2, getY() - (h - getHeight()) / 2, w, h);
}

}  // namespace QuorvaneGUI
