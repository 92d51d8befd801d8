#include "script/toolkit/fonts.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace zyq::toolkit {
namespace {

juce::String DefaultTypefaceName(int index) {
  switch (index) {
    case 2:
      return juce::Font::getDefaultSerifFontName();
    case 3:
      return juce::Font::getDefaultMonospacedFontName();
    default:
      return juce::Font::getDefaultSansSerifFontName();
  }
}

bool IsExistingFile(const std::string& path) {
  std::error_code error;
  return !path.empty() && std::filesystem::is_regular_file(path, error);
}

// The height of the outline of text laid out in font.
float OutlineHeight(const juce::Font& font, const juce::String& text) {
  juce::GlyphArrangement glyphs;
  glyphs.addJustifiedText(font, text, 0.0f, font.getAscent(), 1000000.0f,
                          juce::Justification::topLeft);
  juce::Path outline;
  glyphs.createPath(outline);
  return outline.getBounds().getHeight();
}

juce::Font FontOfFace(const FontFace& face, int style, float height) {
  if (const auto* index = std::get_if<int>(&face)) {
    return juce::Font(DefaultTypefaceName(*index), height, style);
  }
  const std::string& name = std::get<std::string>(face);
  if (IsExistingFile(name)) return LoadFontFile(name).withHeight(height);
  return juce::Font(juce::String::fromUTF8(name.c_str()), height, style);
}

// True when FreeType can open the bytes as a font. JUCE's in-memory typeface
// does not check this itself and crashes on bytes that hold no font.
bool HoldsAFont(const std::vector<char>& bytes) {
  FT_Library library = nullptr;
  if (FT_Init_FreeType(&library) != 0) return false;
  FT_Face face = nullptr;
  const bool opened = FT_New_Memory_Face(library, reinterpret_cast<const FT_Byte*>(bytes.data()),
                                         static_cast<FT_Long>(bytes.size()), 0, &face) == 0;
  if (opened) FT_Done_Face(face);
  FT_Done_FreeType(library);
  return opened;
}

}  // namespace

FontRecord MakeFontRecord(juce::Font font) {
  FontRecord record{std::move(font), 0.0f};
  record.verticalOffset = (record.font.getAscent() - record.font.getDescent()) * 0.5f;
  return record;
}

FontRecord DefaultFont() {
  return MakeFontRecord(juce::Font());
}

juce::Typeface::Ptr TypefaceFromFontData(const std::vector<char>& bytes) {
  if (bytes.empty() || !HoldsAFont(bytes)) return nullptr;
  juce::Typeface::Ptr typeface =
      juce::Typeface::createSystemTypefaceFor(bytes.data(), bytes.size());
  // A typeface whose bytes FreeType could not read has no name.
  if (typeface == nullptr || typeface->getName().isEmpty()) return nullptr;
  return typeface;
}

juce::Font LoadFontFile(const std::string& path) {
  std::vector<char> bytes;
  {
    std::ifstream in(path, std::ios::binary);
    if (in) bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  if (juce::Typeface::Ptr typeface = TypefaceFromFontData(bytes); typeface != nullptr) {
    return juce::Font(typeface);
  }
  std::fprintf(stderr, "LuaComponent createFontFromFile: could not load font data from %s\n",
               path.c_str());
  return juce::Font(juce::Font::getDefaultSansSerifFontName(), 15.0f, juce::Font::plain);
}

FontRecord CreateFont(const FontFace& face, int style, float height,
                      const std::optional<std::string>& referenceText) {
  float finalHeight = height;
  if (referenceText.has_value()) {
    const juce::Font provisional = FontOfFace(face, style, 15.0f);
    float measured = OutlineHeight(provisional, juce::String::fromUTF8(referenceText->c_str()));
    if (measured == 0.0f) measured = 7.0f;
    finalHeight = height * 15.0f / measured;
  }
  return MakeFontRecord(FontOfFace(face, style, finalHeight));
}

FontRecord FontInPoints(const std::string& path, float points) {
  return MakeFontRecord(LoadFontFile(path).withHeight(10.0f).withPointHeight(points));
}

FontRecord CopyWithPoints(const FontRecord& record, float points) {
  return MakeFontRecord(record.font.withPointHeight(points));
}

FontRecord CopyWithUnderline(const FontRecord& record) {
  juce::Font copy = record.font;
  copy.setUnderline(true);
  return MakeFontRecord(copy);
}

float SizeInPoints(const FontRecord& record) {
  return record.font.getHeightInPoints();
}

std::optional<juce::Justification> MeasureJustification(int number) {
  switch (number) {
    case 1:
      return juce::Justification(juce::Justification::left | juce::Justification::top);
    case 2:
      return juce::Justification(juce::Justification::horizontallyCentred |
                                 juce::Justification::top);
    case 3:
      return juce::Justification(juce::Justification::right | juce::Justification::top);
    default:
      return std::nullopt;
  }
}

namespace {

juce::GlyphArrangement LayOut(const juce::String& text, float width,
                              juce::Justification justification, const juce::Font& font) {
  juce::GlyphArrangement glyphs;
  glyphs.addJustifiedText(font, text, 0.0f, font.getAscent(), width, justification);
  return glyphs;
}

}  // namespace

TextExtent MeasureText(const juce::String& text, float width, juce::Justification justification,
                       const juce::Font& font, float lineHeight) {
  const juce::GlyphArrangement glyphs = LayOut(text, width, justification, font);
  const juce::Rectangle<float> box = glyphs.getBoundingBox(0, -1, false);
  const float line = lineHeight > 0.0f ? lineHeight : font.getHeight();
  const float lines = std::floor((box.getY() + box.getHeight()) / line + 0.5f);
  return {static_cast<int>(std::ceil(box.getX() + box.getWidth())),
          static_cast<int>(std::ceil(lines * line))};
}

juce::Rectangle<float> MeasureTextExactly(const juce::String& text, float width,
                                          juce::Justification justification,
                                          const juce::Font& font) {
  juce::Path outline;
  LayOut(text, width, justification, font).createPath(outline);
  return outline.getBounds();
}

float TextWidth(const juce::Font& font, const juce::String& text) {
  return font.getStringWidthFloat(text);
}

}  // namespace zyq::toolkit
