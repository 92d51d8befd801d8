// Typefaces made from font bytes against the framework's own in-memory
// FreeType typeface: the same name, metrics, glyph outlines, kerning and
// rendered text, so the text on screen does not change.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "script/toolkit/fonts.h"

namespace {

using zyq::toolkit::TypefaceFromFontData;

std::vector<char> ReadBytes(const std::string& path) {
  // A file that cannot be opened gives an empty vector and no error, so the callers check the size
  // themselves.
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Text drawn in black on white, as ARGB values row by row.
std::vector<juce::uint32> Rendered(const juce::Font& font, const juce::String& text) {
  // The software image type keeps the pixels in plain memory, whatever image type the platform
  // prefers.
  juce::Image image(juce::Image::ARGB, 260, 40, true, juce::SoftwareImageType());
  {
    juce::Graphics g(image);
    g.fillAll(juce::Colours::white);
    g.setColour(juce::Colours::black);
    g.setFont(font);
    g.drawText(text, 3, 2, 254, 36, juce::Justification::centredLeft, false);
  }
  std::vector<juce::uint32> pixels;
  for (int y = 0; y < image.getHeight(); ++y) {
    for (int x = 0; x < image.getWidth(); ++x) pixels.push_back(image.getPixelAt(x, y).getARGB());
  }
  return pixels;
}

TEST(FontDataTypeface, MatchesTheFrameworksInMemoryTypeface) {
  const char* files[] = {
      "/usr/share/fonts/truetype/roboto/unhinted/RobotoTTF/Roboto-Regular.ttf",
      "/usr/share/fonts/truetype/roboto/unhinted/RobotoTTF/Roboto-BoldItalic.ttf",
      "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
  };
  // Kerned pairs (AV, To, Wa, Yo), curves, accents and a character the fonts
  // lack.
  const juce::String text =
      juce::String::fromUTF8("AVATAR To Wa Yo, g@Q & \xC3\xA9\xC3\xB8 \xE2\x98\x83");
  for (const char* file : files) {
    SCOPED_TRACE(file);
    const std::vector<char> bytes = ReadBytes(file);
    // Without this a missing system font would reach both loaders as empty data.
    ASSERT_FALSE(bytes.empty());
    const juce::Typeface::Ptr ours = TypefaceFromFontData(bytes);
    const juce::Typeface::Ptr framework =
        juce::Typeface::createSystemTypefaceFor(bytes.data(), bytes.size());
    ASSERT_NE(ours, nullptr);
    ASSERT_NE(framework, nullptr);
    EXPECT_EQ(ours->getName(), framework->getName());
    EXPECT_EQ(ours->getStyle(), framework->getStyle());
    // Exact equality of the floating-point values is intended here: both typefaces are made from
    // the same bytes and must give the same numbers, not just close ones.
    EXPECT_EQ(ours->getAscent(), framework->getAscent());
    EXPECT_EQ(ours->getDescent(), framework->getDescent());
    EXPECT_EQ(ours->getHeightToPointsFactor(), framework->getHeightToPointsFactor());
    EXPECT_EQ(ours->getStringWidth(text), framework->getStringWidth(text));

    juce::Array<int> ourGlyphs, frameworkGlyphs;
    juce::Array<float> ourOffsets, frameworkOffsets;
    ours->getGlyphPositions(text, ourGlyphs, ourOffsets);
    framework->getGlyphPositions(text, frameworkGlyphs, frameworkOffsets);
    // Has to stop the test on a difference, because the loop below asks both typefaces for the
    // outlines of our glyph numbers.
    ASSERT_EQ(ourGlyphs, frameworkGlyphs);
    EXPECT_EQ(ourOffsets, frameworkOffsets);
    for (int glyph : ourGlyphs) {
      juce::Path ourPath, frameworkPath;
      // The returned flag is compared as well as the path, so a glyph without an outline must be
      // reported alike by both.
      EXPECT_EQ(ours->getOutlineForGlyph(glyph, ourPath),
                framework->getOutlineForGlyph(glyph, frameworkPath));
      EXPECT_EQ(ourPath.toString(), frameworkPath.toString()) << "glyph " << glyph;
    }
    // Kerning, outlines and metrics come together here: one pixel that differs in the drawn text
    // fails the test.
    EXPECT_EQ(Rendered(juce::Font(ours).withHeight(23.0f), text),
              Rendered(juce::Font(framework).withHeight(23.0f), text));
  }
}

TEST(FontDataTypeface, BytesThatHoldNoFontGiveNone) {
  EXPECT_EQ(TypefaceFromFontData({}), nullptr);
  const std::string junk = "this is not a font at all, only some text";
  EXPECT_EQ(TypefaceFromFontData(std::vector<char>(junk.begin(), junk.end())), nullptr);
  // A real font cut short.
  std::vector<char> cut = ReadBytes("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
  // If the file were missing, the resize below would extend an empty vector to 64 zero bytes, and
  // the test would pass without ever seeing a real font.
  ASSERT_GT(cut.size(), 64u);
  // 64 bytes hold the 12-byte header and three of the 16-byte table entries (60 bytes) with a
  // piece of a fourth. The start looks like a font, but the tables it points to are gone.
  cut.resize(64);
  EXPECT_EQ(TypefaceFromFontData(cut), nullptr);
}

}  // namespace
