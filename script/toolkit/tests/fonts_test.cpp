// Fonts: records, typefaces by number, name and file, sizes in points,
// reference-text fitting and text measurement.
#include "script/toolkit/fonts.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "gui/testing/gui_test_support.h"

namespace {

using namespace zyq::toolkit;

constexpr const char* kRoboto =
    "/usr/share/fonts/truetype/roboto/unhinted/RobotoTTF/Roboto-Regular.ttf";

float ExpectedOffset(const juce::Font& font) {
  // The distance from the middle of the line down to the baseline. With an ascent of 16 and a
  // descent of 4 the middle is at 10 and the baseline at 16, and (16 - 4) * 0.5 = 6.
  return (font.getAscent() - font.getDescent()) * 0.5f;
}

TEST(Fonts, DefaultFontHasItsOffsetLikeAnyOther) {
  const FontRecord record = DefaultFont();
  // This is the framework's placeholder name for the default typeface; the name of the real one
  // comes from getTypefacePtr(), as in the next test.
  EXPECT_EQ(record.font.getTypefaceName(), juce::Font::getDefaultSansSerifFontName());
  EXPECT_EQ(record.font.getStyleFlags(), juce::Font::plain);
  EXPECT_FLOAT_EQ(record.font.getHeight(), juce::Font().getHeight());
  EXPECT_FLOAT_EQ(record.verticalOffset, ExpectedOffset(record.font));
  EXPECT_GT(record.verticalOffset, 0.0f);
}

TEST(Fonts, DefaultTypefacesByNumberAndStyleFlags) {
  // The numbers 2 and 3 choose the default serif and monospaced typefaces. The names expected here
  // hold on a system where the DejaVu fonts are those defaults.
  const FontRecord serif = CreateFont(2, 0, 20.0f, std::nullopt);
  EXPECT_EQ(serif.font.getTypefacePtr()->getName(), "DejaVu Serif");
  EXPECT_FLOAT_EQ(serif.font.getHeight(), 20.0f);
  EXPECT_FLOAT_EQ(serif.verticalOffset, ExpectedOffset(serif.font));
  EXPECT_EQ(CreateFont(3, 0, 15.0f, std::nullopt).font.getTypefacePtr()->getName(),
            "DejaVu Sans Mono");

  // The flags add up: 1 for bold, 2 for italic and 4 for underlined make 7. No typeface called "X"
  // is needed, because the font keeps the name it was asked for.
  const FontRecord named = CreateFont(std::string("X"), 7, 15.0f, std::nullopt);
  EXPECT_TRUE(named.font.isBold());
  EXPECT_TRUE(named.font.isItalic());
  EXPECT_TRUE(named.font.isUnderlined());
  EXPECT_EQ(named.font.getTypefaceName(), "X");

  EXPECT_TRUE(IsValidFontStyle(0));
  EXPECT_TRUE(IsValidFontStyle(7));
  // Three flags give the values 0 to 7, so 8 is the first one too large.
  EXPECT_FALSE(IsValidFontStyle(8));
  EXPECT_FALSE(IsValidFontStyle(-1));
}

// With a reference text the font is sized so that the text's outline has the
// requested height.
TEST(Fonts, ReferenceTextSetsTheOutlineHeight) {
  for (const FontFace& face : {FontFace(1), FontFace(std::string(kRoboto))}) {
    // An "H" fills only a part of its font's height, so the font itself comes out taller than 20
    // here.
    const FontRecord record = CreateFont(face, 0, 20.0f, std::string("H"));
    EXPECT_FLOAT_EQ(record.verticalOffset, ExpectedOffset(record.font));
    // A width of 1000 keeps the text on one line.
    const juce::Rectangle<float> outline =
        MeasureTextExactly("H", 1000.0f, juce::Justification::topLeft, record.font);
    EXPECT_NEAR(outline.getHeight(), 20.0f, 0.3f);
  }
}

TEST(Fonts, FontFilesLoadAsTheirOwnTypeface) {
  // 3 would be bold and italic if the style counted.
  const FontRecord record = CreateFont(std::string(kRoboto), 3, 18.0f, std::nullopt);
  EXPECT_EQ(record.font.getTypefacePtr()->getName(), "Roboto");
  EXPECT_FLOAT_EQ(record.font.getHeight(), 18.0f);
  // Style flags are ignored for a font file.
  EXPECT_FALSE(record.font.isBold());
}

juce::Path GlyphOutlines(const juce::Font& font, const juce::String& text) {
  juce::GlyphArrangement glyphs;
  // Both fonts are laid out from the same origin, so the path texts can be compared directly.
  glyphs.addLineOfText(font, text, 0.0f, 0.0f);
  juce::Path outline;
  glyphs.createPath(outline);
  return outline;
}

// Every font of one file shares the file's typeface, whatever its height or
// style flags, and draws the outlines a typeface of its own would; a file
// changed on disk gets a new typeface.
TEST(Fonts, FontsOfOneFileShareItsTypeface) {
  const auto dir = quorvane::guitest::TestFolder("fonts_shared_typeface");
  const std::filesystem::path path = dir / "face.ttf";
  // A copy in the test's folder, because the file is overwritten further down. The option covers a
  // copy left by an earlier run.
  std::filesystem::copy_file(kRoboto, path, std::filesystem::copy_options::overwrite_existing);

  const FontRecord small = CreateFont(path.string(), 0, 12.0f, std::nullopt);
  const FontRecord large = CreateFont(path.string(), 3, 30.0f, std::nullopt);
  const FontRecord points = FontInPoints(path.string(), 9.0f);
  // Pointers are compared and not names, since two separate typefaces of one file would have the
  // same name.
  EXPECT_EQ(small.font.getTypefacePtr().get(), large.font.getTypefacePtr().get());
  EXPECT_EQ(small.font.getTypefacePtr().get(), points.font.getTypefacePtr().get());
  EXPECT_EQ(TypefaceOfFile(path.string()).get(), small.font.getTypefacePtr().get());
  EXPECT_FLOAT_EQ(large.font.getHeight(), 30.0f);

  // Made straight from the bytes, which goes around the typeface kept for the file.
  const juce::Font own =
      juce::Font(TypefaceFromFontData(ReadFontBytes(path.string()))).withHeight(30.0f);
  // If both were the same object, the comparison of outlines below would hold without proving
  // anything.
  ASSERT_NE(own.getTypefacePtr().get(), large.font.getTypefacePtr().get());
  const juce::String text = "AVAWAY Quorvane 0123";
  EXPECT_EQ(GlyphOutlines(large.font, text).toString(), GlyphOutlines(own, text).toString());

  // Another font written over the file: its own typeface, not the cached one.
  std::filesystem::copy_file("/usr/share/fonts/truetype/roboto/unhinted/RobotoTTF/Roboto-Bold.ttf",
                             path, std::filesystem::copy_options::overwrite_existing);
  const juce::Typeface::Ptr changed = TypefaceOfFile(path.string());
  ASSERT_NE(changed, nullptr);
  // The record small still holds the old typeface, so its address cannot have been used again for
  // the new one.
  EXPECT_NE(changed.get(), small.font.getTypefacePtr().get());
  EXPECT_EQ(changed->getStyle(), "Bold");
  EXPECT_EQ(TypefaceOfFile((dir / "missing.ttf").string()), nullptr);
}

TEST(Fonts, ABadFontFileWritesItsLineAndFallsBackToSansSerif) {
  const auto dir = quorvane::guitest::TestFolder("fonts_bad_file");
  const std::string path = (dir / "not-a-font.ttf").string();
  // The temporary stream closes at the end of the statement, so the text is in the file before
  // CreateFont reads it.
  std::ofstream(path) << "this is not a font";
  testing::internal::CaptureStderr();
  const FontRecord record = CreateFont(path, 0, 22.0f, std::nullopt);
  // Fetching the text also ends the capture. The comparison is with the whole output, so a second
  // message would fail the test.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "LuaComponent createFontFromFile: could not load font data from " + path + "\n");
  EXPECT_EQ(record.font.getTypefacePtr()->getName(), "DejaVu Sans");
  // The fallback changes the typeface only; the requested height stays.
  EXPECT_FLOAT_EQ(record.font.getHeight(), 22.0f);

  // An empty file is no font either.
  const std::string empty = (dir / "empty.ttf").string();
  std::ofstream(empty).close();
  testing::internal::CaptureStderr();
  const FontRecord fallback = FontInPoints(empty, 12.0f);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "LuaComponent createFontFromFile: could not load font data from " + empty + "\n");
  // The points are worked out for the fallback typeface, so the size holds although the file gave
  // no font.
  EXPECT_NEAR(SizeInPoints(fallback), 12.0f, 1e-4f);
}

TEST(Fonts, SizesInPoints) {
  const FontRecord inPoints = FontInPoints(kRoboto, 12.0f);
  EXPECT_NEAR(SizeInPoints(inPoints), 12.0f, 1e-4f);
  EXPECT_FLOAT_EQ(inPoints.verticalOffset, ExpectedOffset(inPoints.font));
  // The height is larger than the size in points (points cover the em square).
  EXPECT_GT(inPoints.font.getHeight(), 12.0f);

  // The copy takes the new size and keeps the bold style. Its vertical offset has to be worked out
  // again, because it depends on the height.
  const FontRecord copy = CopyWithPoints(CreateFont(1, 1, 30.0f, std::nullopt), 9.0f);
  EXPECT_NEAR(SizeInPoints(copy), 9.0f, 1e-4f);
  EXPECT_TRUE(copy.font.isBold());
  EXPECT_FLOAT_EQ(copy.verticalOffset, ExpectedOffset(copy.font));

  const FontRecord plain = CreateFont(1, 0, 16.0f, std::nullopt);
  const FontRecord underlined = CopyWithUnderline(plain);
  EXPECT_TRUE(underlined.font.isUnderlined());
  // The underline is set on a copy; the record passed in stays as it was.
  EXPECT_FALSE(plain.font.isUnderlined());
  EXPECT_FLOAT_EQ(underlined.font.getHeight(), 16.0f);
}

TEST(Fonts, MeasureTextGivesTheRightEdgeAndWholeLines) {
  const juce::Font font = CreateFont(1, 0, 15.0f, std::nullopt).font;
  const juce::Justification left = *MeasureJustification(1);

  juce::GlyphArrangement glyphs;
  // With the baseline at the ascent, the top of the first line lies at 0.
  glyphs.addJustifiedText(font, "a b", 0.0f, font.getAscent(), 1000.0f, left);
  // -1 takes all glyphs from the first on, and false leaves white space out of the box.
  const juce::Rectangle<float> box = glyphs.getBoundingBox(0, -1, false);
  const TextExtent one = MeasureText("a b", 1000.0f, left, font, 0.0f);
  EXPECT_EQ(one.right, static_cast<int>(std::ceil(box.getRight())));
  // One line of a font 15 high.
  EXPECT_EQ(one.bottom, 15);

  // Wrapped at a narrow width: two lines.
  const TextExtent two =
      MeasureText("abc abc", font.getStringWidthFloat("abc") + 2.0f, left, font, 0.0f);
  // The width has room for one "abc" and two units more, so the second word wraps: 2 * 15 = 30.
  EXPECT_EQ(two.bottom, 30);
  // Lines of a given height.
  EXPECT_EQ(MeasureText("a b", 1000.0f, left, font, 40.0f).bottom, 0);
  EXPECT_EQ(MeasureText("a b", 1000.0f, left, font, 10.0f).bottom, 20);

  // Right justification within 1000 puts the right edge at about 1000.
  EXPECT_NEAR(MeasureText("a b", 1000.0f, *MeasureJustification(3), font, 0.0f).right, 1000, 1);
  // 1 and 3 are left and right; numbers outside the known range give no value instead of a
  // default.
  EXPECT_FALSE(MeasureJustification(4).has_value());
  EXPECT_FALSE(MeasureJustification(0).has_value());

  const juce::Rectangle<float> exact = MeasureTextExactly("H", 1000.0f, left, font);
  EXPECT_GT(exact.getY(), 0.0f);  // the cap height lies below the first line's top
  // "H" has nothing below the baseline, so its outline ends at the ascent; the 0.5 allows for
  // small differences in the outline.
  EXPECT_LT(exact.getBottom(), font.getAscent() + 0.5f);
}

TEST(Fonts, TextWidthCountsKerning) {
  FontRecord record = CreateFont(1, 0, 20.0f, std::nullopt);
  const float plain = TextWidth(record.font, "abcd");
  EXPECT_GT(plain, 0.0f);
  EXPECT_FLOAT_EQ(plain, record.font.getStringWidthFloat("abcd"));
  record.font.setExtraKerningFactor(0.1f);
  // The factor is a share of the font height added to each character: 0.1 * 20 = 2, which makes
  // four characters 8 wider.
  EXPECT_NEAR(TextWidth(record.font, "abcd"), plain + 4 * 0.1f * 20.0f, 0.01f);
}

}  // namespace
