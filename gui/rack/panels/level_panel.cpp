/*
 * Keeps a level meter's picture up to date from frame to frame. A tick takes the module's reading
 * and requests a new range; Draw then fades the old picture, turns millivolts into rows and blends
 * in the new bar. The picture itself is the memory of past readings. Its rows have one colour from
 * left to right, so the fade works out a single column and copies it across. Placing the meter
 * must come first, because it creates the picture and the scale.
 */
#include "gui/rack/panels/level_panel.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "engine/module.h"
#include "engine/module_factory.h"
#include "gui/controls/sketch_control.h"
#include "gui/rack/panels/panel_registration.h"
#include "modules/processors/level_meter.h"

namespace QuorvaneGUI {

void ApplyVerticalBlur(juce::Image& image) {
  if (!image.isValid() || image.getFormat() != juce::Image::ARGB) {
    static std::atomic<bool> reported{false};
    if (!reported.exchange(true))
      std::fputs("ApplyVerticalBlur: unsupported pixel format.\n", stderr);
    return;
  }
  static constexpr int kWeights[7] = {11, 14, 16, 18, 16, 14, 11};
  const int width = image.getWidth();
  const int height = image.getHeight();
  if (width < 2) return;  // no column to write the new profile into
  juce::Image::BitmapData data(image, juce::Image::BitmapData::readWrite);
  // Column 0 keeps the old profile while the results go into columns 1 and up, so later rows still
  // read unfaded neighbours. The last loop then brings column 0 up to date.
  for (int r = 0; r < height; ++r) {
    std::uint8_t pixel[4];
    for (int b = 0; b < 4; ++b) {
      int s = 0;
      for (int k = -3; k <= 3; ++k) {
        const int row = r + k;
        if (row < 0 || row >= height) continue;
        s += kWeights[k + 3] * data.getPixelPointer(0, row)[b];
      }
      // The weights add up to 100, so an even column of 200 gives 20000 * 95 / 10000 = 190.
      // Dropping the fraction takes an even 1 to 0, which lets the trail die out.
      pixel[b] = s * 95 >= 2560000 ? 255 : static_cast<std::uint8_t>(s * 95 / 10000);
    }
    for (int x = 1; x < width; ++x) std::memcpy(data.getPixelPointer(x, r), pixel, 4);
  }
  for (int r = 0; r < height; ++r)
    std::memcpy(data.getPixelPointer(0, r), data.getPixelPointer(1, r), 4);
}

void LevelGUI::LevelComponent::paint(juce::Graphics& g) {
  if (!image.isValid()) return;
  g.drawImage(image, getLocalBounds().toFloat());
}

LevelGUI::LevelGUI(ModuleServiceProvider* provider, Quorvane::Module* module)
    : ModuleGUI(provider, module, 50, false) {
  if (auto* level = dynamic_cast<QuorvaneModules::Level*>(module)) levelModule = &level->GetImp();
  LoadGUIDefinition("level", false);
  SetOnlineHelpPage("level");
  RegisterOwnControlTimer();
  if (levelModule != nullptr) {
    const float* mode = module->GetCVInputValue("inMode");
    unipolar = mode != nullptr && Quorvane::LoadSharedValue(mode) > 2.0f;
  }
}

LevelGUI::~LevelGUI() {
  // The meter is a member, destroyed before the base whose list holds its address.
  std::erase(controls, &meter);
}

void LevelGUI::HandlePlaceholder(SketchControlPlaceholder* placeholder, int x, int y, int width,
                                 int height) {
  if (placeholder->link != "level") return;
  meter.setBounds(x, y, width, height);
  if (width > 0 && height > 0) {
    meter.image =
        juce::Image(juce::Image::ARGB, 2 * width, 2 * height, true, juce::SoftwareImageType());
  }
  // A height of 100 gives 198 * 0.00004 = 0.00792 rows per millivolt, so 25 V span 198 rows.
  scale = (2.0 * height - 2.0) * kScalePerPixel;
  Add(&meter, true, false);
}

void LevelGUI::Tick() {
  if (levelModule == nullptr || !meter.image.isValid()) return;
  const QuorvaneModules::LevelReading reading = levelModule->Read();
  // Requested after the read, so that the request cannot discard the range about to be drawn.
  levelModule->RequestReset();
  Draw(reading);
  meter.repaint();
}

void LevelGUI::Draw(const QuorvaneModules::LevelReading& reading) {
  juce::Image& image = meter.image;
  if (!image.isValid()) return;
  if (reading.unipolar != unipolar) {
    image.clear(image.getBounds(), juce::Colour(0x00000000));
    unipolar = reading.unipolar;
  }
  // Fading before the bar is drawn leaves the new bar at full strength over the older ones.
  ApplyVerticalBlur(image);

  const int h = image.getHeight();
  const float baseline = unipolar ? static_cast<float>(h - 1) : 0.5f * static_cast<float>(h);
  // The unipolar limit lies below the picture: with h = 200, a range around -1 V is held at 202,
  // its bar starts at 201 and no row is filled.
  const double limit = unipolar ? h + 2.0 : h - 1.0;
  const auto place = [&](std::int32_t millivolts) {
    const double y = baseline - millivolts * scale;
    return static_cast<float>(y < 1.0 ? 1.0 : (y > limit ? limit : y));
  };
  const float yMax = place(reading.maximum);
  const float yMin = place(reading.minimum);
  // The extra row on each side keeps a steady input visible: equal extremes still give a bar two
  // rows high.
  FillBar(yMax - 1.0f, yMin + 1.0f);
}

void LevelGUI::FillBar(float top, float bottom) {
  juce::Image& image = meter.image;
  const juce::PixelARGB colour = juce::Colour(kBarColour).getPixelARGB();
  std::uint8_t src[4];
  std::memcpy(src, &colour, 4);
  juce::Image::BitmapData data(image, juce::Image::BitmapData::readWrite);
  const int first = std::max(0, static_cast<int>(std::floor(top)));
  const int last = std::min(image.getHeight() - 1, static_cast<int>(std::ceil(bottom)) - 1);
  for (int r = first; r <= last; ++r) {
    // The share of the row inside the bar; edges fall between rows.
    const float cover =
        std::min(static_cast<float>(r + 1), bottom) - std::max(static_cast<float>(r), top);
    if (cover <= 0.0f) continue;
    for (int x = 0; x < image.getWidth(); ++x) {
      std::uint8_t* p = data.getPixelPointer(x, r);
      for (int b = 0; b < 4; ++b) {
        // A bar top of 59.4 covers 0.6 of row 59, which moves six tenths of the way to the bar
        // colour.
        const float mixed = static_cast<float>(p[b]) + (static_cast<float>(src[b]) - p[b]) * cover;
        p[b] = static_cast<std::uint8_t>(std::lround(mixed));
      }
    }
  }
}

void RegisterLevelPanels() {
  Quorvane::ModuleFactory::RegisterModuleGUI<LevelGUI>("Level");
}

}  // namespace QuorvaneGUI
