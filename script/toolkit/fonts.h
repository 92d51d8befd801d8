// Fonts for scripts: the font record behind a script font object, the ways to
// make one (default typefaces, typeface names, font files, sizes in points,
// fitted to a reference text) and text measurement.
#pragma once

#include <juce_graphics/juce_graphics.h>

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace zyq::toolkit {

// A font and the offset that centres a line of it vertically: half of
// (ascent - descent) at the font's height.
struct FontRecord {
  juce::Font font;
  float verticalOffset = 0.0f;
};

FontRecord MakeFontRecord(juce::Font font);

// Style flags: 0 plain, 1 bold, 2 italic, 4 underlined, added together.
inline bool IsValidFontStyle(int flags) {
  return flags >= 0 && flags <= 7;
}

// A typeface: 1, 2 or 3 for the default sans-serif, serif and monospaced
// typefaces, or a text that names a typeface or a font file.
using FontFace = std::variant<int, std::string>;

// The toolkit's default font (default sans-serif, plain, default height).
FontRecord DefaultFont();

// A font of the face at the height, or, with a reference text, at the height
// that makes the outline of the reference text `height` units high. A font
// file ignores the style flags.
FontRecord CreateFont(const FontFace& face, int style, float height,
                      const std::optional<std::string>& referenceText);

// A typeface made from the bytes of a font file, or null when they hold no
// font (checked first: the framework's in-memory typeface is not safe on
// other bytes).
juce::Typeface::Ptr TypefaceFromFontData(const std::vector<char>& bytes);
juce::Typeface::Ptr TypefaceFromFontData(std::vector<char>&& bytes);  // keeps the bytes

// The bytes of a font file; empty when it cannot be read.
std::vector<char> ReadFontBytes(const std::string& path);

// The typeface of a font file, made once per file (path, size and time of
// last change) for the process and shared by every font of it: a file's
// outlines do not depend on height or style. Null when the file cannot be
// read or holds no font. The shared typefaces go when the framework shuts
// down; at most a few dozen files are kept, later ones are made each time.
juce::Typeface::Ptr TypefaceOfFile(const std::string& path);

// A typeface loaded from a font file (not installed in the system). A file
// that cannot be read or holds no font writes
// "LuaComponent createFontFromFile: could not load font data from <path>" to
// stderr and gives the default sans-serif typeface.
juce::Font LoadFontFile(const std::string& path);

// Heights given in points, through the typeface's height-to-points factor.
FontRecord FontInPoints(const std::string& path, float points);  // the file must exist
FontRecord CopyWithPoints(const FontRecord& record, float points);
FontRecord CopyWithUnderline(const FontRecord& record);
float SizeInPoints(const FontRecord& record);

// Justification numbers of measureText: 1 left, 2 centred, 3 right (all top).
std::optional<juce::Justification> MeasureJustification(int number);

// Lays the text out from (0, 0) wrapped at width. Exact: the bounds of the
// glyph outlines. Otherwise the right edge of the glyphs without whitespace
// and their bottom edge rounded to whole lines of lineHeight (of the font
// height when lineHeight <= 0), both rounded up.
struct TextExtent {
  int right = 0;
  int bottom = 0;
};
TextExtent MeasureText(const juce::String& text, float width, juce::Justification justification,
                       const juce::Font& font, float lineHeight);
juce::Rectangle<float> MeasureTextExactly(const juce::String& text, float width,
                                          juce::Justification justification,
                                          const juce::Font& font);

// The advance width of one line of text.
float TextWidth(const juce::Font& font, const juce::String& text);

}  // namespace zyq::toolkit
