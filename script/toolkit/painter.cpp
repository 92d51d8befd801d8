/*
 * Plays a display list, a Lua table of opcodes each followed by a fixed number of values, onto a
 * JUCE graphics context. Run::Execute reads an opcode, learns from ValueCount how many values
 * follow, pushes them on the Lua stack and lets Perform pick them up by position. Plain numbers
 * are converted leniently, while a wrong font, image or justification raises a Lua error.
 * SavedStates counts the graphics states in use, and the run tracks its own clip and origin so
 * that a clip can be widened again. Two installable readers recognise image and painter objects
 * defined elsewhere.
 */
#include "script/toolkit/painter.h"

#include <lauxlib.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <vector>

#include "script/toolkit/draw_scaled_image.h"
#include "script/toolkit/fonts.h"
#include "script/toolkit/painter_object.h"
#include "script/toolkit/script_objects.h"

namespace zyq::toolkit {
namespace {

// While no reader is installed, AnyImage accepts bitmap objects only.
std::atomic<PlatformImageReader> platformImageReader{nullptr};
// While this is null, kPainterObject raises an error for whatever it is given.
std::atomic<PainterObjectReader> painterObjectReader{nullptr};

// The operations of a display list, by their codes in the stream.
enum class Operation : int {
  kSetClipRectangle = 0,
  kNothing = 10,
  kReduceClipToImage = 20,
  kExcludeClipRectangle = 30,
  kLine = 100,
  kDottedHorizontalLine = 110,
  kDottedVerticalLine = 120,
  kPixel = 150,
  kRectangleOutline = 200,
  kRoundedOutline = 210,
  kArc = 220,
  kFillRectangle = 250,
  kFillRectangleGradient = 251,
  kFillRoundedRectangle = 260,
  kFillRoundedRectangleGradient = 261,
  kColourField = 262,
  kCheckerboard = 263,
  kPie = 270,
  kDrawImage = 300,
  kFillImageAlpha = 310,
  kTextBox = 410,
  kPainterObject = 500,
  // The packed forms carry the colour as one number instead of four: kLine takes 9 values,
  // kLinePacked 6.
  kLinePacked = 1100,
  kFillRectanglePacked = 1250,
  kFillRoundedRectanglePacked = 1260,
  kScaledImage = 1300,
  kScaledImageInBox = 1305,
  kSingleLineText = 1400,
  kLineInBox = 1405,
  kShrunkLineInBox = 1410,
  kWrappedTextInBox = 1415,
  kPushClip = 2000,
  kRestoreClip = 2001,
  kIntersectClip = 2010,
  kMoveOrigin = 2020,
};

// Number of values that follow each opcode; -1 for codes outside the table.
int ValueCount(int opcode) {
  // The count decides where the next opcode is read, so a wrong one makes a value run as an
  // operation. A new operation needs its code above, its count here and a case in Perform.
  switch (static_cast<Operation>(opcode)) {
    case Operation::kSetClipRectangle:
      return 4;
    case Operation::kNothing:
      return 0;
    case Operation::kReduceClipToImage:
      return 3;
    case Operation::kExcludeClipRectangle:
      return 5;
    case Operation::kLine:
    case Operation::kDottedHorizontalLine:
    case Operation::kDottedVerticalLine:
      return 9;
    case Operation::kPixel:
      return 6;
    case Operation::kRectangleOutline:
      return 9;
    case Operation::kRoundedOutline:
      return 10;
    case Operation::kArc:
      return 11;
    case Operation::kFillRectangle:
      return 8;
    case Operation::kFillRectangleGradient:
      // Four for the frame, eight for two colours and four for the gradient's end points. The
      // rounded form has one more, the corner, between the colours and the points.
      return 16;
    case Operation::kFillRoundedRectangle:
      return 9;
    case Operation::kFillRoundedRectangleGradient:
      return 17;
    case Operation::kColourField:
      return 8;
    case Operation::kCheckerboard:
      return 15;
    case Operation::kPie:
      return 10;
    case Operation::kDrawImage:
      return 10;
    case Operation::kFillImageAlpha:
      return 13;
    case Operation::kTextBox:
      return 17;
    case Operation::kPainterObject:
      return 3;
    case Operation::kLinePacked:
      return 6;
    case Operation::kFillRectanglePacked:
      return 5;
    case Operation::kFillRoundedRectanglePacked:
      return 6;
    case Operation::kScaledImage:
      return 4;
    case Operation::kScaledImageInBox:
      return 6;
    case Operation::kSingleLineText:
      return 6;
    case Operation::kLineInBox:
    case Operation::kShrunkLineInBox:
    case Operation::kWrappedTextInBox:
      return 8;
    case Operation::kPushClip:
    case Operation::kRestoreClip:
      return 0;
    case Operation::kIntersectClip:
      return 4;
    case Operation::kMoveOrigin:
      return 2;
    default:
      return -1;
  }
}

// A double truncated toward zero into T's range (non-finite values give 0).
template <class T>
T Truncate(double value) {
  // Casting a double that does not fit the integer type is undefined behaviour, so everything is
  // clamped first. For int, -2.7 gives -2 and 3e9 gives 2147483647.
  if (!std::isfinite(value)) return 0;
  value = std::trunc(value);
  if (value <= static_cast<double>(std::numeric_limits<T>::min()))
    return std::numeric_limits<T>::min();
  // The comparison includes equality because the largest int64_t becomes 2^63 as a double, one
  // more than the type can hold.
  if (value >= static_cast<double>(std::numeric_limits<T>::max()))
    return std::numeric_limits<T>::max();
  return static_cast<T>(value);
}

// A single line longer than this many characters is cut to the part its
// justification shows (the start, the end or the middle) before it is laid
// out: a box never shows as many, and a line far wider than any image puts
// glyphs at coordinates the renderer cannot fill.
constexpr int kLongestDrawnLine = 1000;

bool IsContinuationByte(char c) {
  // UTF-8 bytes of the form 10xxxxxx continue a character and never begin one.
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// The part of the UTF-8 text that shows under the justification, at most
// kLongestDrawnLine characters.
juce::String VisiblePart(const char* text, size_t length, juce::Justification justification) {
  // A UTF-8 character takes at most 4 bytes. Cutting by bytes first avoids decoding a huge string
  // only to throw most of it away.
  constexpr size_t kMostBytes = 4 * static_cast<size_t>(kLongestDrawnLine);
  size_t begin = 0, end = length;
  if (length > kMostBytes) {
    // With 10000 bytes, right-justified text keeps bytes 6000 to 10000, centred text 3000 to 7000
    // and other text 0 to 4000. The loops below then move the cut ends off the middle of a
    // character.
    if (justification.testFlags(juce::Justification::right)) {
      begin = length - kMostBytes;
    } else if (justification.testFlags(juce::Justification::horizontallyCentred)) {
      begin = (length - kMostBytes) / 2;
      end = begin + kMostBytes;
    } else {
      end = kMostBytes;
    }
    while (begin < end && IsContinuationByte(text[begin])) ++begin;
    while (end > begin && end < length && IsContinuationByte(text[end])) --end;
  }
  const juce::String part = juce::String::fromUTF8(text + begin, static_cast<int>(end - begin));
  const int characters = part.length();
  // The byte cut can still leave too many characters: 4000 bytes of ASCII are 4000 characters, of
  // which centred text keeps 1500 to 2500.
  if (characters <= kLongestDrawnLine) return part;
  if (justification.testFlags(juce::Justification::right))
    return part.substring(characters - kLongestDrawnLine);
  if (justification.testFlags(juce::Justification::horizontallyCentred)) {
    const int start = (characters - kLongestDrawnLine) / 2;
    return part.substring(start, start + kLongestDrawnLine);
  }
  return part.substring(0, kLongestDrawnLine);
}

// Keeps count of the graphics states this run saved and restores the rest
// when the run ends, by any path: the caller gets its state stack back as deep
// as it was.
class SavedStates {
 public:
  explicit SavedStates(juce::Graphics& g) : g_(g) {}
  ~SavedStates() {
    while (depth_ > 0) Restore();
  }
  SavedStates(const SavedStates&) = delete;
  SavedStates& operator=(const SavedStates&) = delete;
  void Save() {
    g_.saveState();
    ++depth_;
  }
  void Restore() {
    if (depth_ == 0) return;  // never below the caller's own states
    g_.restoreState();
    --depth_;
  }

 private:
  juce::Graphics& g_;
  int depth_ = 0;
};

// One run: the values of the current operation are at stack positions
// base + 1 to base + k.
class Run {
 public:
  Run(lua_State* L, juce::Graphics& g, int engine) : L_(L), g_(g), engine_(engine), states_(g) {}

  void Execute() {
    // This first state is the one kSetClipRectangle and ResetClip return to. JUCE can only narrow
    // a clip, so getting a wider one back means restoring a state.
    states_.Save();
    // An operation has up to 17 values on the stack at once, besides what its checks push. Lua
    // does not grow the stack by itself for C code.
    luaL_checkstack(L_, 30, "display list");
    // The list is expected at the top of the stack. Its index is kept as an absolute one because
    // values are pushed above it.
    const int list = lua_gettop(L_);
    // The length comes from the field n, not from the table's border, so nil values may stand
    // inside the list.
    lua_getfield(L_, list, "n");
    const int n = Truncate<int>(lua_tonumber(L_, -1));
    lua_pop(L_, 1);
    int i = 1;
    while (i <= n) {
      Entry(list, i);
      const int opcode = Truncate<int>(lua_tonumber(L_, -1));
      lua_pop(L_, 1);
      const int k = ValueCount(opcode);
      // Without a count the place of the next opcode is unknown, so the run ends here. What has
      // been drawn so far stays.
      if (k < 0) {
        std::fprintf(stderr, "UNKNOWN GC OPERATION: %d\n", opcode);
        break;
      }
      // Set before the values are pushed, so that value j of the operation is at base_ + j.
      base_ = lua_gettop(L_);
      for (int j = 1; j <= k; ++j) Entry(list, i + j);
      Perform(opcode, i);
      // Drops the values together with anything the operation left above them.
      lua_settop(L_, base_);
      // A kFillRectanglePacked at position 1 has its 5 values at 2 to 6, so the next opcode is
      // read at 7.
      i += 1 + k;
    }
    // The state saved at the start (and any left by 20 and 30) is restored
    // by states_.
  }

 private:
  void Entry(int list, int position) {
    lua_pushinteger(L_, position);
    lua_gettable(L_, list);
  }

  int At(int j) const { return base_ + j; }
  // Anything that is not a number or a numeric string, nil included, reads as 0 and raises no
  // error.
  double Num(int j) { return lua_tonumber(L_, At(j)); }
  float F(int j) { return static_cast<float>(Num(j)); }
  int Int(int j) { return Truncate<int>(Num(j)); }
  // Goes through float first, so large values lose precision before they are truncated: 16777217
  // becomes 16777216.
  int TruncF(int j) { return Truncate<int>(static_cast<double>(F(j))); }
  float OptF(int j, float fallback) {
    // Only nil or a missing value takes the fallback; another non-number raises a Lua error,
    // unlike Num.
    return static_cast<float>(luaL_optnumber(L_, At(j), static_cast<lua_Number>(fallback)));
  }
  juce::String Str(int j) {
    size_t length = 0;
    // Other types give an empty string. lua_tolstring turns a number into a string in place, but
    // only in the copy on the stack, so the list keeps its number.
    const char* text = lua_type(L_, At(j)) == LUA_TSTRING || lua_type(L_, At(j)) == LUA_TNUMBER
                           ? lua_tolstring(L_, At(j), &length)
                           : nullptr;
    return text == nullptr ? juce::String()
                           : juce::String::fromUTF8(text, static_cast<int>(length));
  }
  // A single line of text to draw, cut to what can show (VisiblePart).
  juce::String Line(int j, juce::Justification justification) {
    size_t length = 0;
    const char* text = lua_type(L_, At(j)) == LUA_TSTRING || lua_type(L_, At(j)) == LUA_TNUMBER
                           ? lua_tolstring(L_, At(j), &length)
                           : nullptr;
    return text == nullptr ? juce::String() : VisiblePart(text, length, justification);
  }
  juce::Colour Rgba(int j) {
    // Four values from j on: red, green, blue, alpha. The mask wraps instead of clamping, so 256
    // becomes 0 and -1 becomes 255.
    return juce::Colour(
        static_cast<juce::uint8>(Int(j) & 0xFF), static_cast<juce::uint8>(Int(j + 1) & 0xFF),
        static_cast<juce::uint8>(Int(j + 2) & 0xFF), static_cast<juce::uint8>(Int(j + 3) & 0xFF));
  }
  juce::Colour Packed(int j) {
    // Passing through int64_t keeps the low 32 bits of values that do not fit an int, negative
    // ones included.
    const auto rgba = static_cast<uint32_t>(static_cast<uint64_t>(Truncate<int64_t>(Num(j))));
    // The script's order is red, green, blue, alpha from the top byte down, and JUCE wants alpha
    // first. The rotation turns 0x112233FF into 0xFF112233.
    return juce::Colour((rgba >> 8) | (rgba << 24));
  }
  juce::Justification JustificationName(int j) {
    // The position of a name is the JUCE flag it stands for: left 1, right 2, center 4. The
    // "unknown" entries fill 0 and 3. Nil counts as "left", and a name outside the table raises an
    // error.
    static const char* const kNames[] = {"unknown", "left", "right", "unknown", "center", nullptr};
    return juce::Justification(luaL_checkoption(L_, At(j), "left", kNames));
  }
  const FontRecord& Font(int j) { return CheckFont(L_, At(j)); }
  const juce::Image* Bitmap(int j, const char* operation, int position) {
    juce::Image* image = *CheckBitmapSlot(L_, At(j));
    if (image == nullptr || !image->isValid()) {
      // Does not return. The position is the opcode's index in the list, which lets a script
      // author find the entry.
      luaL_error(L_, "%s: invalid image provided at operation %d.", operation, position);
    }
    return image;
  }
  // A bitmap object or a "PlatformImage" object.
  const juce::Image& AnyImage(int j) {
    const int index = At(j);
    static constexpr const char* kExpected = "LuaComponent.bitmap or juce::image";
    // lua_getmetatable pushes only when there is a metatable, so the pop below is reached with
    // exactly one value to remove.
    if (lua_type(L_, index) != LUA_TUSERDATA || !lua_getmetatable(L_, index)) {
      luaL_typerror(L_, index, kExpected);
    }
    lua_pop(L_, 1);
    if (HasMetatable(L_, index, kBitmapMetatable)) {
      const juce::Image* image = *static_cast<juce::Image**>(lua_touserdata(L_, index));
      if (image == nullptr) luaL_typerror(L_, index, kExpected);
      return *image;
    }
    const PlatformImageReader reader = platformImageReader.load();
    const juce::Image* image = reader != nullptr ? reader(L_, index) : nullptr;
    if (image == nullptr) luaL_typerror(L_, index, kExpected);
    return *image;
  }

  void Perform(int opcode, int position);
  void DottedLine(bool vertical);
  void RoundedOutline();
  void ColourField();
  void Checkerboard();
  void TextBox();
  void LineInBox(bool shrink);
  void ResetClip();

  lua_State* L_;
  juce::Graphics& g_;
  int engine_;
  SavedStates states_;
  int base_ = 0;
  // The sum of all kMoveOrigin steps, needed to bring a rectangle into the coordinates of clip_.
  int ox_ = 0, oy_ = 0;
  // The tracked clip, in the coordinates the run started with. Intersections can only shrink it,
  // so these bounds are the widest clip kIntersectClip can give.
  juce::Rectangle<int> clip_{0, 0, 20000, 20000};
  std::vector<juce::Rectangle<int>> clipStack_;
};

void Run::Perform(int opcode, int position) {
  const auto op = static_cast<Operation>(opcode);
  switch (op) {
    case Operation::kSetClipRectangle:
      // Taking off the newest state and saving again replaces the previous rectangle; without it
      // each new one would only narrow the last.
      states_.Restore();
      states_.Save();
      g_.reduceClipRegion(Int(1), Int(2), Int(3), Int(4));
      break;
    case Operation::kNothing:
      break;
    case Operation::kReduceClipToImage: {
      const juce::Image* image = Bitmap(1, "ReduceClippingArea", position);
      const int x = Int(2), y = Int(3);
      states_.Save();
      states_.Save();
      // The image's alpha channel becomes the clip. A later kSetClipRectangle restores one state,
      // which takes this mask off while the clip in force before it stays underneath.
      g_.reduceClipRegion(
          *image, juce::AffineTransform::translation(static_cast<float>(x), static_cast<float>(y)));
      break;
    }
    case Operation::kExcludeClipRectangle: {
      juce::Path path;
      // With the even-odd rule, the area covered by both the full clip bounds and the inner shape
      // counts as outside, which cuts the hole.
      path.setUsingNonZeroWinding(false);
      path.addRectangle(g_.getClipBounds());
      const float corner = F(5);
      if (corner > 0.0f) {
        path.addRoundedRectangle(static_cast<float>(Int(1)), static_cast<float>(Int(2)),
                                 static_cast<float>(Int(3)), static_cast<float>(Int(4)), corner);
      } else {
        path.addRectangle(Int(1), Int(2), Int(3), Int(4));
      }
      states_.Save();
      states_.Save();
      g_.reduceClipRegion(path);
      break;
    }
    case Operation::kLine:
    case Operation::kLinePacked: {
      // The colour starts at 5 in both forms. The line width comes after it, at 9 behind four
      // components or at 6 behind a packed colour.
      g_.setColour(op == Operation::kLine ? Rgba(5) : Packed(5));
      g_.drawLine(F(1), F(2), F(3), F(4), op == Operation::kLine ? F(9) : F(6));
      break;
    }
    case Operation::kDottedHorizontalLine:
    case Operation::kDottedVerticalLine:
      DottedLine(op == Operation::kDottedVerticalLine);
      break;
    case Operation::kPixel:
      g_.setColour(Rgba(3));
      g_.fillRect(Int(1), Int(2), 1, 1);
      break;
    case Operation::kRectangleOutline:
      g_.setColour(Rgba(5));
      g_.drawRect(F(1), F(2), F(3), F(4), F(9));
      break;
    case Operation::kRoundedOutline:
      RoundedOutline();
      break;
    case Operation::kArc: {
      const float t = F(11);
      juce::Path path;
      // The box is inset by half the stroke so that the stroke's outer edge meets the given box.
      // With width 20 and t = 4 the path is 16 wide, starting at x + 2. JUCE takes the angles in
      // radians, clockwise from the top.
      path.addArc(F(1) + t / 2, F(2) + t / 2, F(3) - t, F(4) - t, F(9), F(10), true);
      g_.setColour(Rgba(5));
      g_.strokePath(path, juce::PathStrokeType(t));
      break;
    }
    case Operation::kFillRectangle:
      g_.setColour(Rgba(5));
      g_.fillRect(juce::Rectangle<float>(F(1), F(2), F(3), F(4)));
      break;
    case Operation::kFillRectangleGradient:
    case Operation::kFillRoundedRectangleGradient: {
      const float x = F(1), y = F(2), w = F(3), h = F(4);
      // The index of the first gradient point, one later in the rounded form because its corner is
      // at 13.
      const int p = op == Operation::kFillRectangleGradient ? 13 : 14;
      const juce::Colour c1 = Rgba(5), c2 = Rgba(9);
      const float corner = op == Operation::kFillRoundedRectangleGradient ? F(13) : 0.0f;
      // Points left nil default to (x, y) and (x, y + h), which runs the gradient from c1 at the
      // top to c2 at the bottom.
      const float x1 = OptF(p, x), y1 = OptF(p + 1, y), x2 = OptF(p + 2, x),
                  y2 = OptF(p + 3, y + h);
      g_.setGradientFill(juce::ColourGradient(c1, x1, y1, c2, x2, y2, false));
      if (op == Operation::kFillRectangleGradient) {
        g_.fillRect(juce::Rectangle<float>(x, y, w, h));
      } else {
        g_.fillRoundedRectangle(x, y, w, h, corner);
      }
      break;
    }
    case Operation::kFillRoundedRectangle: {
      g_.setColour(Rgba(5));
      const float corner = F(9);
      if (corner <= 0.0f) {
        g_.fillRect(juce::Rectangle<float>(F(1), F(2), F(3), F(4)));
      } else {
        g_.fillRoundedRectangle(F(1), F(2), F(3), F(4), corner);
      }
      break;
    }
    case Operation::kColourField:
      ColourField();
      break;
    case Operation::kCheckerboard:
      Checkerboard();
      break;
    case Operation::kPie: {
      juce::Path path;
      // An inner circle size of 0 gives a full wedge rather than a ring segment.
      path.addPieSegment(F(1), F(2), F(3), F(4), F(9), F(10), 0.0f);
      g_.setColour(Rgba(5));
      g_.fillPath(path);
      break;
    }
    case Operation::kDrawImage:
    case Operation::kFillImageAlpha: {
      const juce::Image* image =
          Bitmap(1, op == Operation::kDrawImage ? "DrawImage" : "FillImageAlpha", position);
      if (op == Operation::kDrawImage) {
        // The opacity here is 0 to 255, so 255 draws the image fully opaque.
        g_.setOpacity(static_cast<float>(Int(10)) / 255.0f);
      } else {
        g_.setColour(Rgba(10));
      }
      // Values 2 to 5 are the target rectangle and 6 to 9 the source. For kFillImageAlpha the last
      // argument paints the current colour through the image's alpha instead of the image itself.
      g_.drawImage(*image, Int(2), Int(3), Int(4), Int(5), Int(6), Int(7), Int(8), Int(9),
                   op == Operation::kFillImageAlpha);
      break;
    }
    case Operation::kTextBox:
      TextBox();
      break;
    case Operation::kPainterObject: {
      const PainterObjectReader reader = painterObjectReader.load();
      // A missing reader and an object the reader does not recognise both end in the error below.
      zyq::ui::PainterObject* object = reader != nullptr ? reader(L_, At(1)) : nullptr;
      if (object == nullptr) luaL_error(L_, "operation %d: expected a painter object", position);
      object->Paint(Int(2), Int(3), g_);
      break;
    }
    case Operation::kFillRectanglePacked:
      g_.setColour(Packed(5));
      g_.fillRect(juce::Rectangle<float>(F(1), F(2), F(3), F(4)));
      break;
    case Operation::kFillRoundedRectanglePacked:
      g_.setColour(Packed(5));
      g_.fillRoundedRectangle(F(1), F(2), F(3), F(4), F(6));
      break;
    case Operation::kScaledImage: {
      const float x = F(1), y = F(2);
      const juce::Image& image = AnyImage(3);
      // This opacity goes to JUCE as it is, where 1 is opaque, unlike the 0 to 255 of kDrawImage.
      g_.setOpacity(F(4));
      QuorvaneGUI::DrawScaledImage(g_, image, x, y, false);
      break;
    }
    case Operation::kScaledImageInBox: {
      const float x = F(1), y = F(2), w = F(3), h = F(4);
      const juce::Image& image = AnyImage(5);
      g_.setOpacity(F(6));
      const juce::NamedValueSet& properties = *image.getProperties();
      float scaling = static_cast<float>(static_cast<double>(properties["scaling"]));
      // An image without the property reads as 0, which stands for unscaled and would otherwise
      // divide by zero below.
      if (scaling == 0.0f) scaling = 1.0f;
      const float logicalWidth = static_cast<float>(image.getWidth()) * scaling;
      const float logicalHeight = static_cast<float>(image.getHeight()) * scaling;
      const float sx = w / logicalWidth, sy = h / logicalHeight;
      // Fits the image in the box with its proportions kept, centred on the axis with room left. A
      // 200 x 100 image with scaling 0.5 counts as 100 x 50; in a 50 x 50 box s is 0.5 and offsetY
      // is 12.5.
      float s = sx, offsetX = 0.0f, offsetY = 0.0f;
      if (sx < sy) {
        offsetY = (h - logicalHeight * s) / 2.0f;
      } else if (sx > sy) {
        s = sy;
        offsetX = (w - logicalWidth * s) / 2.0f;
      }
      states_.Save();
      // The transform added later applies to the drawing first, so the image is scaled about its
      // own corner and then moved. Swapping the two would scale the offset as well.
      g_.addTransform(juce::AffineTransform::translation(x + offsetX, y + offsetY));
      g_.addTransform(juce::AffineTransform::scale(s));
      QuorvaneGUI::DrawScaledImage(g_, image, 0.0f, 0.0f, false);
      states_.Restore();
      break;
    }
    case Operation::kSingleLineText: {
      const juce::Colour colour = Packed(4);
      const FontRecord& font = Font(5);
      const juce::Justification justification = JustificationName(6);
      // Read after the justification, which decides the part of an overlong line that is kept.
      const juce::String text = Line(3, justification);
      g_.setColour(colour);
      g_.setFont(font.font);
      g_.drawSingleLineText(text, TruncF(1), TruncF(2), justification);
      break;
    }
    case Operation::kLineInBox:
    case Operation::kShrunkLineInBox:
      LineInBox(op == Operation::kShrunkLineInBox);
      break;
    case Operation::kWrappedTextInBox: {
      const float x = F(1), y = F(2), w = F(3), h = F(4);
      const juce::String text = Str(5);
      const juce::Colour colour = Packed(6);
      const FontRecord& font = Font(7);
      const juce::Justification justification = JustificationName(8);
      g_.setColour(colour);
      states_.Save();
      // The layout below wraps at w but knows no height, so this clip is what hides the lines that
      // run past the bottom.
      g_.reduceClipRegion(Truncate<int>(x), Truncate<int>(y), Truncate<int>(w), Truncate<int>(h));
      juce::GlyphArrangement glyphs;
      // The first baseline is rounded to a whole pixel: y = 10 with an ascent of 11.2 gives 20.7,
      // so 21.
      glyphs.addJustifiedText(font.font, text, x, std::ceil(y - 0.5f + font.font.getAscent()), w,
                              justification);
      glyphs.draw(g_);
      states_.Restore();
      break;
    }
    case Operation::kPushClip:
      // Keeps only the tracked rectangle; no graphics state is saved here.
      clipStack_.push_back(clip_);
      break;
    case Operation::kRestoreClip:
      // A restore without an earlier push leaves the clip as it is.
      if (!clipStack_.empty()) {
        clip_ = clipStack_.back();
        ResetClip();
      }
      break;
    case Operation::kIntersectClip: {
      // Moved by the origin because clip_ is held in starting coordinates. With an origin of 10, a
      // rectangle from 0 to 50 means 10 to 60, and a clip ending at 40 leaves 10 to 40.
      const juce::Rectangle<int> wanted(TruncF(1) + ox_, TruncF(2) + oy_, TruncF(3), TruncF(4));
      const int left = std::max(wanted.getX(), clip_.getX());
      const int top = std::max(wanted.getY(), clip_.getY());
      const int right = std::min(wanted.getRight(), clip_.getRight());
      const int bottom = std::min(wanted.getBottom(), clip_.getBottom());
      // Rectangles that do not meet give an empty clip rather than one of negative size.
      clip_ = (right < left || bottom < top)
                  ? juce::Rectangle<int>()
                  : juce::Rectangle<int>(left, top, right - left, bottom - top);
      ResetClip();
      break;
    }
    case Operation::kMoveOrigin: {
      const int dx = TruncF(1), dy = TruncF(2);
      // The step is relative to the present origin. The sums beside it let ResetClip apply the
      // whole move again after a restore.
      g_.setOrigin(dx, dy);
      ox_ += dx;
      oy_ += dy;
      break;
    }
    default:
      break;
  }
}

// Back to the state saved at the start of the run, with the tracked clip and
// origin applied again.
void Run::ResetClip() {
  states_.Restore();
  states_.Save();
  // The clip goes in before the origin moves, since clip_ does not include the moved origin.
  g_.reduceClipRegion(clip_);
  g_.setOrigin(ox_, oy_);
}

void Run::DottedLine(bool vertical) {
  const int x = Int(1), y = Int(2), length = Int(3);
  const int dash = Int(8);
  // A negative gap counts as 0: the length still runs out.
  const int gap = std::max(Int(9), 0);
  g_.setColour(Rgba(4));
  // The pattern below needs a dash of at least one pixel; this also keeps the period above zero
  // for the remainder.
  if (length <= 0 || dash <= 0) return;
  // Pixels past the clip are never seen: start at the last whole pattern
  // before it and stop at its far edge.
  const juce::Rectangle<int> clip = g_.getClipBounds();
  // The arithmetic is in 64 bits because start plus length, or dash plus gap, may exceed an int.
  const int64_t origin = vertical ? y : x;
  const int64_t clipStart = vertical ? clip.getY() : clip.getX();
  const int64_t clipEnd = vertical ? clip.getBottom() : clip.getRight();
  const int64_t period = static_cast<int64_t>(dash) + gap;
  int64_t position = std::max<int64_t>(0, clipStart - origin);
  // Going back to a multiple of the period keeps the dashes where they would be without the clip.
  // With dash 3, gap 2 and a clip starting 12 pixels in, drawing starts at 10.
  position -= position % period;
  const int64_t end = std::min<int64_t>(length, std::max<int64_t>(0, clipEnd - origin));
  while (position < end) {
    for (int d = 0; d < dash && position < end; ++d, ++position) {
      const int at = static_cast<int>(origin + position);
      if (vertical) {
        g_.fillRect(x, at, 1, 1);
      } else {
        g_.fillRect(at, y, 1, 1);
      }
    }
    position += gap;
  }
}

void Run::RoundedOutline() {
  const float x = F(1), y = F(2), w = F(3), h = F(4);
  const float t = F(9), corner = F(10);
  g_.setColour(Rgba(5));
  if (corner <= 0.0f) {
    g_.drawRect(x, y, w, h, t);
    return;
  }
  if (engine_ == 1) {
    // JUCE centres the stroke on the path, so the path is inset by half the thickness to stay
    // within the box.
    g_.drawRoundedRectangle(x + t / 2, y + t / 2, w - t, h - t, corner, t);
    return;
  }
  juce::Path ring;
  // Even-odd winding turns the outer rectangle and the inner shape into a ring. Filling the whole
  // rounded rectangle through that clip leaves only the outline.
  ring.setUsingNonZeroWinding(false);
  ring.addRectangle(x, y, w, h);
  // The hole's radius is the outer one less half the thickness: corner 6 with thickness 4 gives 4.
  // At zero the hole gets square corners.
  const float inner = std::max(corner - t / 2, 0.0f);
  if (inner > 0.0f) {
    ring.addRoundedRectangle(x + t, y + t, w - 2 * t, h - 2 * t, inner);
  } else {
    ring.addRectangle(x + t, y + t, w - 2 * t, h - 2 * t);
  }
  states_.Save();
  g_.reduceClipRegion(ring);
  g_.fillRoundedRectangle(x, y, w, h, corner);
  states_.Restore();
}

void Run::ColourField() {
  const int x = TruncF(1), y = TruncF(2), w = TruncF(3), h = TruncF(4);
  // Only the hue of the given colour matters. Saturation then grows from left to right and
  // brightness falls from top to bottom.
  const float hue = juce::Colour(static_cast<juce::uint8>(Int(5)), static_cast<juce::uint8>(Int(6)),
                                 static_cast<juce::uint8>(Int(7)))
                        .getHue();
  Int(8);  // read, not used
  if (w <= 0 || h <= 0) return;
  // A software image keeps its pixels in ordinary memory, where the loops below write them.
  juce::Image field(juce::Image::RGB, w, h, false, juce::SoftwareImageType());
  {
    // The inner scope ends the pixel access before the image is drawn.
    juce::Image::BitmapData pixels(field, juce::Image::BitmapData::writeOnly);
    for (int py = 0; py < h; ++py) {
      for (int px = 0; px < w; ++px) {
        // Dividing by w rather than w - 1 means full saturation is not reached: with w = 4 the
        // columns get 0, 0.25, 0.5 and 0.75.
        pixels.setPixelColour(px, py,
                              juce::Colour::fromHSV(hue, static_cast<float>(px) / w,
                                                    1.0f - static_cast<float>(py) / h, 1.0f));
      }
    }
  }
  g_.drawImageAt(field, x, y, false);
}

void Run::Checkerboard() {
  const int x = TruncF(1), y = TruncF(2), w = TruncF(3), h = TruncF(4);
  const juce::Colour c1 = Rgba(5), c2 = Rgba(9);
  const int checkWidth = TruncF(13), checkHeight = TruncF(14);
  const float corner = F(15);
  const juce::Rectangle<int> area(x, y, w, h);
  if (corner == 0.0f) {
    g_.fillCheckerBoard(area.toFloat(), static_cast<float>(checkWidth),
                        static_cast<float>(checkHeight), c1, c2);
    return;
  }
  // Both sizes are divisors further down.
  if (checkWidth <= 0 || checkHeight <= 0) return;
  states_.Save();
  // With equal colours the pattern cannot be seen, so a single fill replaces the cells.
  if (c1 == c2) {
    g_.setColour(c1);
    g_.fillRoundedRectangle(area.toFloat(), corner);
  } else {
    // Only cells that touch the clip are drawn, so the work depends on what shows and not on the
    // size of the area.
    const juce::Rectangle<int> visible = area.getIntersection(g_.getClipBounds());
    if (!visible.isEmpty()) {
      juce::Path rounded;
      rounded.addRoundedRectangle(static_cast<float>(x), static_cast<float>(y),
                                  static_cast<float>(w), static_cast<float>(h), corner, corner);
      g_.reduceClipRegion(rounded);
      // Cells are counted from the area's own corner. With x = 0, cells 8 wide and a visible part
      // from 20 to 41, the columns run from 2 to 5; the -1 is there because the right edge is
      // exclusive.
      const int firstColumn = (visible.getX() - x) / checkWidth;
      const int lastColumn = (visible.getRight() - 1 - x) / checkWidth;
      const int firstRow = (visible.getY() - y) / checkHeight;
      const int lastRow = (visible.getBottom() - 1 - y) / checkHeight;
      for (int j = firstRow; j <= lastRow; ++j) {
        for (int i = firstColumn; i <= lastColumn; ++i) {
          // Since i and j count from the area's corner, the colours do not swap when the clip
          // moves.
          g_.setColour((i + j) % 2 == 0 ? c1 : c2);
          g_.fillRect(x + i * checkWidth, y + j * checkHeight, checkWidth, checkHeight);
        }
      }
    }
  }
  states_.Restore();
}

void Run::TextBox() {
  const int x = Int(1);
  const float y = F(2), width = F(3);
  const juce::Colour colour = Rgba(4);
  const juce::String text = Str(8);
  const int justificationNumber = Int(9);
  // Checked before the number is used as an index into kFlags; luaL_argerror does not return.
  if (justificationNumber < 1 || justificationNumber > 3) {
    luaL_argerror(L_, At(9), "expected justification integer 1, 2 or 3");
  }
  // JUCE flags for numbers 1 to 3: 9 is left and top, 12 is centred and top, 10 is right and top.
  // Entry 0 is never picked.
  static constexpr int kFlags[] = {0, 9, 12, 10};
  const juce::Justification justification(kFlags[justificationNumber]);
  const FontRecord& font = Font(10);
  const float height = OptF(11, 0.0f);
  OptF(12, 0.0f);                  // read, not used
  OptF(13, 1.0f);                  // read, not used
  luaL_optstring(L_, At(14), "");  // read, not used
  const bool fitted = lua_toboolean(L_, At(16)) != 0;
  const float horizontalScale = OptF(17, 1.0f);
  // Comes after all the reads, so a wrong argument raises its error even when there is nothing to
  // draw.
  if (text.isEmpty()) return;
  g_.setColour(colour);
  juce::GlyphArrangement glyphs;
  if (!fitted) {
    // This form wraps at the width and takes a baseline, hence the added ascent. The height is not
    // used.
    glyphs.addJustifiedText(font.font, text, static_cast<float>(x), y + font.font.getAscent(),
                            width, justification);
    glyphs.draw(g_);
  } else if (horizontalScale != 1.0f) {
    // Laid out at x = 0 so that the horizontal scale stretches the glyphs without moving the box;
    // the shift to x follows. The layout is one line, and the minimum scale of 1 keeps JUCE from
    // squeezing the text.
    glyphs.addFittedText(font.font, text, 0.0f, y, width, height, justification, 1, 1.0f);
    glyphs.draw(g_, juce::AffineTransform::scale(horizontalScale, 1.0f)
                        .translated(static_cast<float>(x) - 0.4f, 0.0f));
  } else {
    glyphs.addFittedText(font.font, text, static_cast<float>(x), y, width, height, justification, 1,
                         1.0f);
    glyphs.draw(g_);
  }
}

void Run::LineInBox(bool shrink) {
  const float x = F(1), y = F(2), w = F(3), h = F(4);
  const juce::Colour colour = Packed(6);
  const FontRecord& font = Font(7);
  const juce::Justification justification = JustificationName(8);
  const juce::String text = Line(5, justification);
  g_.setColour(colour);
  if (!shrink) {
    g_.setFont(font.font);
  } else {
    juce::GlyphArrangement glyphs;
    // Measured on a line a million units wide so that it does not wrap. The 33 combines JUCE's
    // left and vertically centred flags.
    glyphs.addJustifiedText(font.font, text, 0.0f, font.font.getAscent(), 1000000.0f,
                            juce::Justification(33));
    const float measured = glyphs.getBoundingBox(0, -1, false).getWidth();
    // A copy is shrunk because the record belongs to the script's font object, which other
    // operations may use as well.
    juce::Font copy = font.font;
    // The height shrinks in proportion: text measuring 200 in a box of 100 takes a font of 20 down
    // to 10. Text that fits keeps its size.
    if (measured > w) copy.setHeight(copy.getHeight() * w / measured);
    g_.setFont(copy);
  }
  states_.Save();
  g_.reduceClipRegion(Truncate<int>(x), Truncate<int>(y), Truncate<int>(w), Truncate<int>(h));
  int anchor;
  // drawSingleLineText takes x as the centre, the right end or the left end of the line, depending
  // on the justification. For x = 10 and w = 25 the centre is floor(23.0) = 23 and the right end
  // 35.
  if (justification.getFlags() == juce::Justification::horizontallyCentred) {
    anchor = Truncate<int>(std::floor(x + 0.5f + w / 2));
  } else if (justification.getFlags() == juce::Justification::right) {
    anchor = Truncate<int>(std::floor(x + w));
  } else {
    anchor = Truncate<int>(std::ceil(x));
  }
  // The baseline is the middle of the box plus the font's offset, rounded to a whole pixel: y = 0,
  // h = 20 and an offset of 4.3 give ceil(13.8) = 14.
  const int baseline = Truncate<int>(std::ceil(y - 0.5f + h / 2 + font.verticalOffset));
  g_.drawSingleLineText(text, anchor, baseline, justification);
  states_.Restore();
}

}  // namespace

// The list table must be at the top of L's stack, and it is still there when the run ends
// normally. Both the state and the context are used only during the call.
void RunDisplayList(lua_State* L, juce::Graphics& g, int renderingEngine) {
  Run run(L, g, renderingEngine);
  run.Execute();
}

void SetPlatformImageReader(PlatformImageReader reader) {
  // The stores are atomic, so a reader can be installed while another thread draws; each operation
  // loads the pointer once and tests that copy.
  platformImageReader.store(reader);
}
void SetPainterObjectReader(PainterObjectReader reader) {
  painterObjectReader.store(reader);
}

}  // namespace zyq::toolkit
