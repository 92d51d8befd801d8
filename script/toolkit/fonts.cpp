/*
 * Turns a typeface number, a typeface name or a font file into a juce::Font wrapped in a
 * FontRecord, and measures text. A font file goes through TypefaceOfFile, which looks in a locked
 * process-wide map and otherwise passes the file's bytes to a MemoryTypeface, where FreeType reads
 * glyphs when they are first needed. LoadFontFile adds the fallback, so its callers get a font
 * even when the file fails. Records are built by MakeFontRecord after the height is final, because
 * the vertical offset depends on it.
 */
#include "script/toolkit/fonts.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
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

// The error_code overload keeps a bad path from throwing; a failed lookup counts as no file, and
// FontOfFace then takes the text as a typeface name.
bool IsExistingFile(const std::string& path) {
  std::error_code error;
  return !path.empty() && std::filesystem::is_regular_file(path, error);
}

// The height of the outline of text laid out in font.
float OutlineHeight(const juce::Font& font, const juce::String& text) {
  juce::GlyphArrangement glyphs;
  // The huge width keeps a reference text without line breaks on one line, so a wrapped paragraph
  // is not measured.
  glyphs.addJustifiedText(font, text, 0.0f, font.getAscent(), 1000000.0f,
                          juce::Justification::topLeft);
  juce::Path outline;
  glyphs.createPath(outline);
  return outline.getBounds().getHeight();
}

// An existing file wins over an installed typeface of the same name. If it holds no font,
// LoadFontFile's sans-serif fallback comes back at the requested height.
juce::Font FontOfFace(const FontFace& face, int style, float height) {
  if (const auto* index = std::get_if<int>(&face)) {
    return juce::Font(DefaultTypefaceName(*index), height, style);
  }
  const std::string& name = std::get<std::string>(face);
  if (IsExistingFile(name)) return LoadFontFile(name).withHeight(height);
  return juce::Font(juce::String::fromUTF8(name.c_str()), height, style);
}

// A typeface of font bytes held in memory, its glyph outlines and kerning read
// by FreeType when first drawn, the same way the framework's own FreeType
// typeface reads them. Unlike that one it never reaches the framework's list
// of installed fonts, whose first use opens every font file of the system.
// Each typeface has a FreeType library of its own, so typefaces on different
// threads share no FreeType state.
class MemoryTypeface final : public juce::CustomTypeface {
 public:
  // Null when FreeType cannot open the bytes as a font or the font has no
  // family name.
  static juce::Typeface::Ptr Make(std::vector<char> bytes) {
    // The Ptr owns the object from here on, so the early returns below also free the face and the
    // library.
    juce::Typeface::Ptr typeface(new MemoryTypeface(std::move(bytes)));
    auto* made = static_cast<MemoryTypeface*>(typeface.get());
    // A zero span between ascender and descender is refused because outlines, advances and kerning
    // are divided by it.
    if (made->face_ == nullptr || made->face_->family_name == nullptr ||
        made->face_->ascender - made->face_->descender == 0) {
      return nullptr;
    }
    // The ascent is passed as a share of the height: ascender 800 and descender -200 give 800 /
    // 1000 = 0.8.
    made->setCharacteristics(made->face_->family_name,
                             made->face_->style_name != nullptr ? made->face_->style_name : "",
                             static_cast<float>(made->face_->ascender) /
                                 static_cast<float>(made->face_->ascender - made->face_->descender),
                             L' ');
    if (made->getName().isEmpty()) return nullptr;
    return typeface;
  }

  ~MemoryTypeface() override {
    // FT_Done_FreeType also destroys the library's remaining faces, so the face has to go first.
    // bytes_ is destroyed after this body and so outlasts both.
    if (face_ != nullptr) FT_Done_Face(face_);
    if (library_ != nullptr) FT_Done_FreeType(library_);
  }

  MemoryTypeface(const MemoryTypeface&) = delete;
  MemoryTypeface& operator=(const MemoryTypeface&) = delete;

 protected:
  // juce::CustomTypeface asks for a character it has not stored yet. A character the font lacks
  // gets glyph index 0, the missing-glyph shape, and is stored under its own code like the others.
  bool loadGlyphIfPossible(juce::juce_wchar character) override {
    if (face_ == nullptr) return false;
    const FT_UInt glyph = FT_Get_Char_Index(face_, static_cast<FT_ULong>(character));
    if (FT_Load_Glyph(face_, glyph,
                      FT_LOAD_NO_SCALE | FT_LOAD_NO_BITMAP | FT_LOAD_IGNORE_TRANSFORM |
                          FT_LOAD_NO_HINTING) != 0 ||
        face_->glyph->format != FT_GLYPH_FORMAT_OUTLINE) {
      return false;
    }
    const float scale = 1.0f / static_cast<float>(face_->ascender - face_->descender);
    juce::Path shape;
    if (!OutlineToPath(face_->glyph->outline, scale, shape)) return false;
    addGlyph(character, shape, static_cast<float>(face_->glyph->metrics.horiAdvance) * scale);
    if ((face_->face_flags & FT_FACE_FLAG_KERNING) != 0) AddKerning(character, glyph);
    return true;
  }

 private:
  // bytes_ is filled before the face is opened, because FreeType reads from that buffer without
  // copying it, and must not change afterwards. On failure face_ stays null, which Make tests.
  explicit MemoryTypeface(std::vector<char> bytes) : bytes_(std::move(bytes)) {
    if (bytes_.empty() || FT_Init_FreeType(&library_) != 0) {
      library_ = nullptr;
      return;
    }
    if (FT_New_Memory_Face(library_, reinterpret_cast<const FT_Byte*>(bytes_.data()),
                           static_cast<FT_Long>(bytes_.size()), 0, &face_) != 0) {
      face_ = nullptr;
      return;
    }
    if (FT_Select_Charmap(face_, FT_ENCODING_UNICODE) != 0 && face_->num_charmaps > 0)
      FT_Set_Charmap(face_, face_->charmaps[0]);
  }

  // The outline as a path in units of the font's height, y upwards turned
  // downwards; false on a cubic segment that is not well formed.
  static bool OutlineToPath(const FT_Outline& outline, float scaleX, juce::Path& shape) {
    const float scaleY = -scaleX;
    const auto x = [&](int p) { return scaleX * static_cast<float>(outline.points[p].x); };
    const auto y = [&](int p) { return scaleY * static_cast<float>(outline.points[p].y); };
    const auto tag = [&](int p) { return FT_CURVE_TAG(outline.tags[p]); };
    for (int c = 0; c < outline.n_contours; ++c) {
      // contours holds the index of each contour's last point, so the next contour begins one past
      // it.
      const int start = c == 0 ? 0 : outline.contours[c - 1] + 1;
      const int end = outline.contours[c];
      for (int p = start; p <= end; ++p) {
        const float px = x(p), py = y(p);
        if (p == start) {
          // A contour may start on a control point. The path then begins at the last point if that
          // lies on the curve, otherwise midway between the two: x 0 and 100 give 50.
          if (tag(p) == FT_CURVE_TAG_CONIC) {
            float x2 = x(end), y2 = y(end);
            if (tag(end) != FT_CURVE_TAG_ON) {
              x2 = (px + x2) * 0.5f;
              y2 = (py + y2) * 0.5f;
            }
            shape.startNewSubPath(x2, y2);
          } else {
            shape.startNewSubPath(px, py);
          }
        }
        if (tag(p) == FT_CURVE_TAG_ON) {
          if (p != start) shape.lineTo(px, py);
        } else if (tag(p) == FT_CURVE_TAG_CONIC) {
          const int next = p == end ? start : p + 1;
          float x2 = x(next), y2 = y(next);
          // Two control points in a row imply a curve point midway between them, and the second
          // one is left for the next round. A next point on the curve is used up here, hence the
          // extra step.
          if (tag(next) == FT_CURVE_TAG_CONIC) {
            x2 = (px + x2) * 0.5f;
            y2 = (py + y2) * 0.5f;
          } else {
            ++p;
          }
          shape.quadraticTo(px, py, x2, y2);
        } else if (tag(p) == FT_CURVE_TAG_CUBIC) {
          const int next1 = p + 1;
          // A cubic segment takes two control points and an end point; when the second control
          // point is the contour's last, the curve ends on the contour's first point.
          const int next2 = p == end - 1 ? start : p + 2;
          if (p >= end || tag(next1) != FT_CURVE_TAG_CUBIC || tag(next2) != FT_CURVE_TAG_ON)
            return false;
          shape.cubicTo(px, py, x(next1), y(next1), x(next2), y(next2));
          p += 2;
        }
      }
      shape.closeSubPath();
    }
    return true;
  }

  // Every kerning pair with the glyph on the left.
  void AddKerning(juce::juce_wchar character, FT_UInt glyph) {
    const float height = static_cast<float>(face_->ascender - face_->descender);
    FT_UInt right = 0;
    // Walks the characters of the selected map, so the first use of a left-hand character costs
    // one kerning lookup per mapped character. Glyph index 0 marks the end of the walk.
    FT_ULong rightCharacter = FT_Get_First_Char(face_, &right);
    while (right != 0) {
      FT_Vector kerning;
      if (FT_Get_Kerning(face_, glyph, right, FT_KERNING_UNSCALED, &kerning) == 0 &&
          kerning.x != 0) {
        // Kerning is stored per unit of height: -50 in a font of height 1000 becomes -0.05.
        addKerningPair(character, static_cast<juce::juce_wchar>(rightCharacter),
                       static_cast<float>(kerning.x) / height);
      }
      rightCharacter = FT_Get_Next_Char(face_, rightCharacter, &right);
    }
  }

  std::vector<char> bytes_;  // FreeType reads the face from them while it lives
  FT_Library library_ = nullptr;
  FT_Face face_ = nullptr;
};

}  // namespace

FontRecord MakeFontRecord(juce::Font font) {
  FontRecord record{std::move(font), 0.0f};
  // Ascent 12 and descent 4 give 4. The offset does not follow later changes of the font's height,
  // which need a new record.
  record.verticalOffset = (record.font.getAscent() - record.font.getDescent()) * 0.5f;
  return record;
}

FontRecord DefaultFont() {
  return MakeFontRecord(juce::Font());
}

juce::Typeface::Ptr TypefaceFromFontData(const std::vector<char>& bytes) {
  return MemoryTypeface::Make(bytes);
}

juce::Typeface::Ptr TypefaceFromFontData(std::vector<char>&& bytes) {
  return MemoryTypeface::Make(std::move(bytes));
}

// Opening at the end lets tellg give the size. An empty file and a short read both give an empty
// vector, from which Make returns null.
std::vector<char> ReadFontBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return {};
  const std::streamoff size = in.tellg();
  if (size <= 0) return {};
  std::vector<char> bytes(static_cast<size_t>(size));
  in.seekg(0);
  if (!in.read(bytes.data(), size)) return {};
  return bytes;
}

namespace {

// A font file as it was when its typeface was made.
struct FontFileKey {
  std::string path;
  std::uintmax_t size = 0;
  std::filesystem::file_time_type changed;
  // Compares path, then size, then time, so a file rewritten with another size or time gets a new
  // entry; the old one stays until shutdown.
  auto operator<=>(const FontFileKey&) const = default;
};

// Nothing is evicted to make room: once the map is full, TypefaceOfFile returns new typefaces
// unshared.
constexpr std::size_t kMaxSharedTypefaces = 32;

// The shared typefaces and the lock that guards them; freed at exit.
bool typefaceStoreAlive = false;  // constant-initialised: valid during static destruction
// The flag is true just while the store exists, so a late shutdown can tell whether its lock and
// map may still be touched.
struct TypefaceStore {
  TypefaceStore() { typefaceStoreAlive = true; }
  ~TypefaceStore() { typefaceStoreAlive = false; }
  TypefaceStore(const TypefaceStore&) = delete;
  TypefaceStore& operator=(const TypefaceStore&) = delete;
  std::mutex lock;
  std::map<FontFileKey, juce::Typeface::Ptr> typefaces;
};

TypefaceStore& Typefaces() {
  static TypefaceStore store;
  return store;
}

// Drops the shared typefaces when the framework shuts down (fonts must not
// outlive it); made again by the next typeface shared after a shutdown.
class TypefaceStoreShutdown : private juce::DeletedAtShutdown {
 public:
  // Called under the store's lock.
  static void Ensure() {
    if (instance == nullptr) instance = new TypefaceStoreShutdown();
  }

 private:
  TypefaceStoreShutdown() = default;
  ~TypefaceStoreShutdown() override {
    instance = nullptr;
    if (!typefaceStoreAlive) return;  // the framework outlived the process's statics
    TypefaceStore& store = Typefaces();
    std::lock_guard<std::mutex> hold(store.lock);
    store.typefaces.clear();
  }
  static inline TypefaceStoreShutdown* instance = nullptr;
};

}  // namespace

juce::Typeface::Ptr TypefaceOfFile(const std::string& path) {
  std::error_code error;
  FontFileKey key{path, std::filesystem::file_size(path, error), {}};
  if (!error) key.changed = std::filesystem::last_write_time(path, error);
  if (error) return nullptr;
  TypefaceStore& store = Typefaces();
  {
    std::lock_guard<std::mutex> hold(store.lock);
    if (const auto found = store.typefaces.find(key); found != store.typefaces.end())
      return found->second;
  }
  // The file is read and parsed with the lock released, so a slow file does not hold up other
  // lookups. Two threads may therefore make the same typeface, which try_emplace settles.
  juce::Typeface::Ptr typeface = TypefaceFromFontData(ReadFontBytes(path));
  if (typeface == nullptr) return nullptr;
  std::lock_guard<std::mutex> hold(store.lock);
  if (store.typefaces.size() >= kMaxSharedTypefaces) return typeface;
  TypefaceStoreShutdown::Ensure();
  // A typeface another thread made meanwhile wins.
  return store.typefaces.try_emplace(std::move(key), std::move(typeface)).first->second;
}

juce::Font LoadFontFile(const std::string& path) {
  if (juce::Typeface::Ptr typeface = TypefaceOfFile(path); typeface != nullptr) {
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
    // The outline grows in proportion to the font height, so one trial at 15 is enough: a
    // reference text measured at 10 with height 20 gives 20 * 15 / 10 = 30.
    const juce::Font provisional = FontOfFace(face, style, 15.0f);
    float measured = OutlineHeight(provisional, juce::String::fromUTF8(referenceText->c_str()));
    // A text without an outline, such as a single space, would divide by zero; it counts as 7
    // high.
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
  // Rounds to the nearest whole line: a bottom edge of 29 with lines of 15 gives floor(1.93 + 0.5)
  // = 2 lines, so 30.
  const float lines = std::floor((box.getY() + box.getHeight()) / line + 0.5f);
  return {static_cast<int>(std::ceil(box.getX() + box.getWidth())),
          static_cast<int>(std::ceil(lines * line))};
}

juce::Rectangle<float> MeasureTextExactly(const juce::String& text, float width,
                                          juce::Justification justification,
                                          const juce::Font& font) {
  // Outlines cover only the ink, so a text of spaces gives an empty rectangle.
  juce::Path outline;
  LayOut(text, width, justification, font).createPath(outline);
  return outline.getBounds();
}

float TextWidth(const juce::Font& font, const juce::String& text) {
  return font.getStringWidthFloat(text);
}

}  // namespace zyq::toolkit
