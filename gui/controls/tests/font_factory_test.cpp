#include "gui/controls/font_factory.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <string>

#include "gui/testing/gui_test_support.h"

// The product's font folder as staged by the build.
#ifndef QUORVANE_STAGED_FONTS
#error QUORVANE_STAGED_FONTS must name the staged Fonts folder
#endif

// The factory is process-wide: each test sets the folder it needs first and
// asks for keys of its own, so the tests also pass in one process.
namespace QuorvaneGUI {
namespace {

namespace fs = std::filesystem;

TEST(FontFactoryTest, OneFontPerFileHeightAndStyle) {
  FontFactory::SetFontPath(QUORVANE_STAGED_FONTS);
  const std::size_t before = FontFactory::CachedFontCount();
  juce::Font* nine = FontFactory::GetFont("RobotoDroidBold.ttf", 9.0f, 0);
  juce::Font* ten = FontFactory::GetFont("RobotoDroidBold.ttf", 10.0f, 0);
  juce::Font* nineBoldFlag = FontFactory::GetFont("RobotoDroidBold.ttf", 9.0f, 1);
  juce::Font* otherFile = FontFactory::GetFont("Roboto-Droid-Regular.ttf", 9.0f, 0);
  ASSERT_NE(nine, nullptr);
  EXPECT_NE(nine, ten);
  EXPECT_NE(nine, nineBoldFlag);
  EXPECT_NE(nine, otherFile);
  EXPECT_EQ(FontFactory::GetFont("RobotoDroidBold.ttf", 9.0f, 0), nine);
  EXPECT_EQ(FontFactory::GetFont("RobotoDroidBold.ttf", 10.0f, 0), ten);
  EXPECT_EQ(FontFactory::CachedFontCount(), before + 4);

  // The height is the point height of the file's typeface.
  EXPECT_NEAR(nine->getHeightInPoints(), 9.0f, 1e-4f);
  EXPECT_NEAR(ten->getHeightInPoints(), 10.0f, 1e-4f);
  EXPECT_EQ(nine->getTypefaceName(), "Roboto");
  EXPECT_EQ(nine->getTypefaceStyle(), "Bold");
}

TEST(FontFactoryTest, EveryProductFontLoadsAndIgnoresTheStyleFlags) {
  // (JUCE's isBold() reads the style name, so the bold file answers true.)
  FontFactory::SetFontPath(QUORVANE_STAGED_FONTS);
  struct Case {
    const char* file;
    const char* style;
  };
  for (const Case c :
       {Case{"RobotoDroidBold.ttf", "Bold"}, Case{"Roboto-Droid-Medium.ttf", "Medium"},
        Case{"Roboto-Droid-Regular.ttf", "Regular"}}) {
    testing::internal::CaptureStdout();
    juce::Font* font = FontFactory::GetFont(
        c.file, 12.0f, juce::Font::bold | juce::Font::italic | juce::Font::underlined);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << c.file;
    EXPECT_EQ(font->getTypefaceName(), "Roboto") << c.file;
    // The file's own style, no emphasis added.
    EXPECT_EQ(font->getTypefaceStyle(), c.style) << c.file;
    EXPECT_FALSE(font->isItalic()) << c.file;
    EXPECT_FALSE(font->isUnderlined()) << c.file;
  }
}

TEST(FontFactoryTest, AMissingOrBrokenFileFallsBackToTheDefaultSansSerifWithTheStyle) {
  const fs::path folder = quorvane::guitest::TestFolder("font_factory_fallback");
  std::ofstream(folder / "NotAFont.ttf") << "these bytes hold no font";
  std::ofstream(folder / "Empty.ttf");
  FontFactory::SetFontPath(folder.string());
  for (const char* file : {"Missing.ttf", "NotAFont.ttf", "Empty.ttf"}) {
    testing::internal::CaptureStdout();
    juce::Font* font = FontFactory::GetFont(file, 11.0f, juce::Font::bold);
    EXPECT_EQ(
        testing::internal::GetCapturedStdout(),
        "FontFactory::GetFont: could not load font data from " + (folder / file).string() + "\n");
    EXPECT_EQ(font->getTypefaceName(), juce::Font::getDefaultSansSerifFontName()) << file;
    EXPECT_TRUE(font->isBold()) << file;
    EXPECT_FLOAT_EQ(font->getHeight(), 11.0f) << file;
    // The fallback is cached for that key: no second attempt, no second message.
    testing::internal::CaptureStdout();
    EXPECT_EQ(FontFactory::GetFont(file, 11.0f, juce::Font::bold), font);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  }
}

TEST(FontFactoryTest, ARequestBeforeTheFolderIsSetWarnsAndFallsBack) {
  FontFactory::SetFontPath("");  // as before start-up sets it
  testing::internal::CaptureStdout();
  juce::Font* font = FontFactory::GetFont("RobotoDroidBold.ttf", 7.0f, 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "GetFont: Trying to get typeface RobotoDroidBold.ttf before calling SetFontPath\n"
            "FontFactory::GetFont: could not load font data from RobotoDroidBold.ttf\n");
  EXPECT_EQ(font->getTypefaceName(), juce::Font::getDefaultSansSerifFontName());
  // Setting the folder later does not replace the cached fallback.
  FontFactory::SetFontPath(QUORVANE_STAGED_FONTS);
  EXPECT_EQ(FontFactory::GetFontPath(), QUORVANE_STAGED_FONTS);
  EXPECT_EQ(FontFactory::GetFont("RobotoDroidBold.ttf", 7.0f, 0), font);
  EXPECT_NE(FontFactory::GetFont("RobotoDroidBold.ttf", 7.5f, 0)->getTypefaceName(),
            juce::Font::getDefaultSansSerifFontName());
}

TEST(FontFactoryTest, ANaNHeightKeepsTheCacheOrdered) {
  FontFactory::SetFontPath(QUORVANE_STAGED_FONTS);
  const std::size_t before = FontFactory::CachedFontCount();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  juce::Font* a = FontFactory::GetFont("Roboto-Droid-Regular.ttf", nan, 0);
  juce::Font* b = FontFactory::GetFont("Roboto-Droid-Regular.ttf", 13.0f, 0);
  juce::Font* c = FontFactory::GetFont("Roboto-Droid-Regular.ttf", 8.5f, 0);
  EXPECT_EQ(FontFactory::GetFont("Roboto-Droid-Regular.ttf", nan, 0), a);
  EXPECT_EQ(FontFactory::GetFont("Roboto-Droid-Regular.ttf", 13.0f, 0), b);
  EXPECT_EQ(FontFactory::GetFont("Roboto-Droid-Regular.ttf", 8.5f, 0), c);
  EXPECT_EQ(FontFactory::CachedFontCount(), before + 3);
}

}  // namespace
}  // namespace QuorvaneGUI
