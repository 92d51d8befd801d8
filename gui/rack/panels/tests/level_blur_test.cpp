// The level meter's fade: the seven-row weighted sum of column 0, 95 % kept,
// written across each row, and the one-time message for other formats.
#include <gtest/gtest.h>

#include <juce_graphics/juce_graphics.h>

#include <cstdint>
#include <vector>

#include "gui/rack/panels/level_panel.h"

namespace QuorvaneGUI {
namespace {

using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

// A picture whose column 0 holds the profile (the same value in all four
// bytes) and whose other columns hold filler.
juce::Image Profile(const std::vector<std::uint8_t>& column, int width, std::uint8_t filler) {
  juce::Image image(juce::Image::ARGB, width, static_cast<int>(column.size()), true,
                    juce::SoftwareImageType());
  juce::Image::BitmapData data(image, juce::Image::BitmapData::readWrite);
  for (int r = 0; r < image.getHeight(); ++r) {
    for (int x = 0; x < width; ++x) {
      const std::uint8_t v = x == 0 ? column[static_cast<size_t>(r)] : filler;
      for (int b = 0; b < 4; ++b) data.getPixelPointer(x, r)[b] = v;
    }
  }
  return image;
}

// Byte b of every pixel of row r, checked equal across the row.
std::vector<std::uint8_t> Rows(juce::Image& image) {
  juce::Image::BitmapData data(image, juce::Image::BitmapData::readOnly);
  std::vector<std::uint8_t> rows;
  for (int r = 0; r < image.getHeight(); ++r) {
    const std::uint8_t v = data.getPixelPointer(0, r)[0];
    for (int x = 0; x < image.getWidth(); ++x)
      for (int b = 0; b < 4; ++b) EXPECT_EQ(data.getPixelPointer(x, r)[b], v) << r << "," << x;
    rows.push_back(v);
  }
  return rows;
}

TEST(LevelBlurTest, OneBrightRowSpreadsOverSevenRowsAndTheFillerIsOverwritten) {
  std::vector<std::uint8_t> column(16, 0);
  column[8] = 255;
  juce::Image image = Profile(column, 5, 77);
  ApplyVerticalBlur(image);
  // 255 x weight x 95 / 10000, rounded down.
  const std::vector<std::uint8_t> expected = {0,  0,  0,  0,  0, 26, 33, 38,
                                              43, 38, 33, 26, 0, 0,  0,  0};
  EXPECT_EQ(Rows(image), expected);
}

TEST(LevelBlurTest, RowsOutsideThePictureCountAsZeroAndAFullFieldKeeps95Percent) {
  juce::Image image = Profile(std::vector<std::uint8_t>(12, 100), 3, 0);
  ApplyVerticalBlur(image);
  // Edge rows miss the weights outside: 59, 75 and 89 of 100.
  const std::vector<std::uint8_t> expected = {56, 71, 84, 95, 95, 95, 95, 95, 95, 84, 71, 56};
  EXPECT_EQ(Rows(image), expected);

  // A trail that is no longer fed fades to black.
  for (int frame = 0; frame < 400; ++frame) ApplyVerticalBlur(image);
  EXPECT_EQ(Rows(image), std::vector<std::uint8_t>(12, 0));
}

TEST(LevelBlurTest, OtherFormatsAreLeftAloneWithOneMessage) {
  juce::Image rgb(juce::Image::RGB, 4, 10, true, juce::SoftwareImageType());
  rgb.setPixelAt(0, 5, juce::Colours::white);
  CaptureStderr();
  ApplyVerticalBlur(rgb);
  ApplyVerticalBlur(rgb);
  EXPECT_EQ(GetCapturedStderr(), "ApplyVerticalBlur: unsupported pixel format.\n");
  EXPECT_EQ(rgb.getPixelAt(0, 5), juce::Colours::white);
  EXPECT_EQ(rgb.getPixelAt(1, 5), juce::Colour(0xff000000));
}

}  // namespace
}  // namespace QuorvaneGUI
