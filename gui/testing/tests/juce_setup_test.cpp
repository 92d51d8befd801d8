// The JUCE library of the toolkit: drawing into images, the fonts the toolkit
// relies on, and a real window on the (headless) X display.
#include <gtest/gtest.h>

#include <cstdlib>

#include <juce_gui_basics/juce_gui_basics.h>

#include "gui/testing/gui_test_support.h"

namespace {

using quorvane::guitest::Argb;

TEST(JuceSetup, DrawsIntoAnImage) {
  juce::Image image = quorvane::guitest::ClearImage(20, 10);
  {
    juce::Graphics g(image);
    g.setColour(juce::Colours::red);
    g.fillRect(0, 0, 10, 10);
  }
  EXPECT_EQ(Argb(image, 0, 0), 0xFFFF0000u);
  EXPECT_EQ(Argb(image, 9, 9), 0xFFFF0000u);
  EXPECT_EQ(Argb(image, 10, 0), 0u);
}

// The tests see only the fonts that the install script brings (ctest points
// JUCE_FONT_PATH at the build's test-fonts folder), so text measures the same on
// every machine, whatever other fonts it has.
TEST(JuceSetup, OnlyTheInstalledFontsAreSeen) {
  const char* fontPath = std::getenv("JUCE_FONT_PATH");
  ASSERT_NE(fontPath, nullptr) << "run the test programs through ctest, which sets JUCE_FONT_PATH";
  for (const juce::String& name : juce::Font::findAllTypefaceNames())
    EXPECT_TRUE(name.startsWith("DejaVu ") || name.startsWith("Roboto"))
        << name << " is not one of the test fonts in " << fontPath;
}

TEST(JuceSetup, DefaultTypefacesAreTheInstalledOnes) {
  const juce::Font sans(juce::Font::getDefaultSansSerifFontName(), 15.0f, juce::Font::plain);
  const juce::Font serif(juce::Font::getDefaultSerifFontName(), 15.0f, juce::Font::plain);
  const juce::Font mono(juce::Font::getDefaultMonospacedFontName(), 15.0f, juce::Font::plain);
  EXPECT_EQ(sans.getTypefacePtr()->getName(), "DejaVu Sans");
  EXPECT_EQ(serif.getTypefacePtr()->getName(), "DejaVu Serif");
  EXPECT_EQ(mono.getTypefacePtr()->getName(), "DejaVu Sans Mono");
  EXPECT_TRUE(juce::Font::findAllTypefaceNames().contains("Roboto"));
}

TEST(JuceSetup, ShowsAWindowOnTheDisplay) {
  struct Red : juce::Component {
    void paint(juce::Graphics& g) override { g.fillAll(juce::Colours::red); }
  } window;
  window.setSize(64, 48);
  ASSERT_TRUE(quorvane::guitest::ShowOnDesktop(window));
  const juce::Image shot = window.createComponentSnapshot(window.getLocalBounds());
  quorvane::guitest::SaveScreenshot(shot, "juce_setup_window");
  EXPECT_EQ(Argb(shot, 32, 24), 0xFFFF0000u);
}

}  // namespace
