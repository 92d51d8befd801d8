// The display-list painter: each operation's pixels, the clip and origin
// stacks, colours, text with fonts, images with scaling, and errors.
#include "script/toolkit/painter.h"

#include <gtest/gtest.h>
#include <lauxlib.h>
#include <lualib.h>

#include <memory>
#include <string>

#include "gui/testing/gui_test_support.h"
#include "script/toolkit/bitmaps.h"
#include "script/toolkit/fonts.h"
#include "script/toolkit/painter_object.h"
#include "script/toolkit/script_objects.h"

namespace {

using namespace zyq::toolkit;
using quorvane::guitest::Argb;
using quorvane::guitest::CountPixels;

constexpr uint32_t kRed = 0xFFFF0000u;
constexpr uint32_t kGreen = 0xFF00FF00u;
constexpr uint32_t kBlue = 0xFF0000FFu;

class Painter : public testing::Test {
 protected:
  Painter() : L_(luaL_newstate()) {
    luaL_openlibs(L_);
    RegisterScriptObjectTypes(L_);
  }
  ~Painter() override { lua_close(L_); }

  // Runs the chunk (which returns a display list) and paints the list into a
  // fresh image. Returns the error text, empty on success.
  std::string Paint(const std::string& chunk, juce::Image& image) {
    const int top = lua_gettop(L_);
    if (luaL_loadstring(L_, chunk.c_str()) != 0 || lua_pcall(L_, 0, 1, 0) != 0) {
      ADD_FAILURE() << lua_tostring(L_, -1);
      lua_settop(L_, top);
      return "chunk failed";
    }
    std::string error;
    {
      juce::Graphics g(image);
      // The list runs in a protected call, as every caller of the painter does.
      lua_pushlightuserdata(L_, &g);
      lua_pushcclosure(
          L_,
          [](lua_State* L) {
            RunDisplayList(L, *static_cast<juce::Graphics*>(lua_touserdata(L, lua_upvalueindex(1))),
                           0);
            return 0;
          },
          1);
      lua_insert(L_, -2);
      if (lua_pcall(L_, 1, 0, 0) != 0) error = lua_tostring(L_, -1);
      // The graphics state stack is back where it was: one restore too many
      // would assert in JUCE; one too few leaves the clip of the run here.
      g.setColour(juce::Colour(0xFF010203));
      g.fillRect(image.getWidth() - 1, image.getHeight() - 1, 1, 1);
    }
    lua_settop(L_, top);
    return error;
  }

  juce::Image PaintNew(const std::string& chunk, int width = 60, int height = 40) {
    juce::Image image = quorvane::guitest::ClearImage(width, height);
    EXPECT_EQ(Paint(chunk, image), "") << chunk;
    return image;
  }

  void SetGlobalFont(const char* name, FontRecord record) {
    PushFont(L_, std::move(record));
    lua_setglobal(L_, name);
  }
  void SetGlobalBitmap(const char* name, juce::Image image) {
    PushBitmap(L_, new juce::Image(image));
    lua_setglobal(L_, name);
  }

  lua_State* L_;
};

TEST_F(Painter, EmptyListsDrawNothing) {
  for (const char* chunk : {"return {}", "return {n = 0}", "return {n = 0, 250, 0, 0, 10, 10}",
                            "return {n = 3, 10, 10, 10}"}) {
    const juce::Image image = PaintNew(chunk);
    EXPECT_EQ(CountPixels(image, {0, 0, 59, 40}, 0), 59 * 40) << chunk;
  }
}

// The red square, with n counting all entries and with n = 1 (the values are
// read past n).
TEST_F(Painter, RedSquareWithFullAndShortCounts) {
  for (int n : {9, 1}) {
    const juce::Image image =
        PaintNew("return {n = " + std::to_string(n) + ", 250, 0, 0, 10, 10, 255, 0, 0, 255}");
    EXPECT_EQ(CountPixels(image, {0, 0, 10, 10}, kRed), 100) << n;
    EXPECT_EQ(Argb(image, 10, 5), 0u);
    EXPECT_EQ(Argb(image, 5, 10), 0u);
    if (n == 9) quorvane::guitest::SaveScreenshot(image, "painter_red_square");
  }
}

TEST_F(Painter, PackedColours) {
  struct Case {
    double packed;
    uint32_t argb;
  };
  for (const Case& c :
       {Case{4278190335.0, kRed}, Case{16711935.0, kGreen}, Case{255.0, 0xFF000000u}, Case{0.0, 0u},
        Case{65535.0, kBlue}, Case{4278190335.9, kRed}}) {
    const juce::Image image =
        PaintNew("return {n = 6, 1250, 0, 0, 4, 4, " + std::to_string(c.packed) + "}");
    EXPECT_EQ(Argb(image, 2, 2), c.argb) << c.packed;
  }
}

TEST_F(Painter, DottedLines) {
  // Length 10, dash 2, gap 3: pixels 0, 1, 5, 6.
  const juce::Image h = PaintNew("return {n = 10, 110, 3, 4, 10, 0, 0, 255, 255, 2, 3}");
  for (int x = 0; x < 20; ++x) {
    const bool on = x == 3 || x == 4 || x == 8 || x == 9;
    EXPECT_EQ(Argb(h, x, 4), on ? kBlue : 0u) << x;
  }
  const juce::Image v = PaintNew("return {n = 10, 120, 3, 4, 10, 0, 0, 255, 255, 2, 3}");
  EXPECT_EQ(CountPixels(v, {3, 0, 1, 40}, kBlue), 4);
  EXPECT_EQ(Argb(v, 3, 9), kBlue);
  EXPECT_EQ(Argb(v, 3, 6), 0u);
  // Stops in the middle of a dash; nothing for length or dash <= 0.
  const juce::Image cut = PaintNew("return {n = 10, 110, 0, 0, 7, 0, 0, 255, 255, 3, 3}");
  EXPECT_EQ(CountPixels(cut, {0, 0, 20, 1}, kBlue), 4);
  for (const char* none : {"return {n = 10, 110, 0, 0, 0, 0, 0, 255, 255, 2, 3}",
                           "return {n = 10, 110, 0, 0, 9, 0, 0, 255, 255, 0, 3}"}) {
    EXPECT_EQ(CountPixels(PaintNew(none), {0, 0, 20, 1}, kBlue), 0) << none;
  }
}

// A negative gap cannot make the line run forever: it counts as no gap.
TEST_F(Painter, NegativeDashGapEnds) {
  const juce::Image image = PaintNew("return {n = 10, 110, 0, 0, 12, 0, 0, 255, 255, 2, -5}");
  EXPECT_EQ(CountPixels(image, {0, 0, 59, 1}, kBlue), 12);
  // A very long line ends at the clip.
  const juce::Image huge =
      PaintNew("return {n = 10, 110, -100000000, 2, 2000000000, 0, 0, 255, 255, 1, 1}");
  EXPECT_EQ(CountPixels(huge, {0, 2, 60, 1}, kBlue), 30);
}

TEST_F(Painter, ClipStack) {
  // 2000, 2010 (0, 0, 50, 50) and a fill of (0, 0, 100, 100): only the
  // corner; 2001 restores the pushed clip; a second 2001 the same again.
  const std::string setup =
      "local l = {2000, 2010, 0, 0, 30, 20, 250, 0, 0, 60, 40, 255, 0, 0, 255}\n";
  const juce::Image clipped = PaintNew(setup + "l.n = #l return l");
  EXPECT_EQ(CountPixels(clipped, {0, 0, 60, 40}, kRed), 30 * 20);
  const juce::Image restored =
      PaintNew(setup +
               "for _, v in ipairs{2001, 250, 0, 0, 60, 40, 0, 255, 0, 255} do l[#l + 1] = v end\n"
               "l.n = #l return l");
  EXPECT_EQ(Argb(restored, 40, 30), kGreen);
  EXPECT_EQ(Argb(restored, 5, 5), kGreen);
  const juce::Image twice = PaintNew(
      "return {n = 25, 2000, 2010, 0, 0, 30, 20, 2001, 2010, 0, 0, 10, 10, 2001, "
      "250, 0, 0, 60, 40, 0, 0, 255, 255}");
  EXPECT_EQ(CountPixels(twice, {0, 0, 60, 40}, kBlue), 60 * 40 - 1);
  quorvane::guitest::SaveScreenshot(restored, "painter_clip_stack");
}

TEST_F(Painter, OriginMovesAndClipsInTheirCoordinates) {
  // 2020 (10, 20), then 2010 (0, 0, 5, 5) clips to (10, 20, 5, 5); drawing at
  // (0, 0) lands at (10, 20).
  const juce::Image image = PaintNew(
      "return {n = 16, 2020, 10, 20, 2010, 0, 0, 5, 5, 250, 0, 0, 50, 50, 255, 0, 0, 255}");
  EXPECT_EQ(CountPixels(image, {0, 0, 60, 40}, kRed), 25);
  EXPECT_EQ(Argb(image, 10, 20), kRed);
  EXPECT_EQ(Argb(image, 14, 24), kRed);
  EXPECT_EQ(Argb(image, 15, 24), 0u);
  // A clip that misses the tracked clip entirely clips everything.
  const juce::Image none =
      PaintNew("return {n = 14, 2010, 100, 100, 5, 5, 250, 0, 0, 50, 30, 255, 0, 0, 255}");
  EXPECT_EQ(CountPixels(none, {0, 0, 60, 40}, kRed), 0);
}

TEST_F(Painter, Gradients) {
  // 251 with no end points: vertical, c1 at the top edge to c2 at the bottom.
  const juce::Image image =
      PaintNew("return {n = 17, 251, 0, 0, 20, 40, 255, 0, 0, 255, 0, 0, 255, 255}");
  const juce::Colour top = image.getPixelAt(10, 0), bottom = image.getPixelAt(10, 39);
  EXPECT_GT(top.getRed(), 245);
  EXPECT_LT(top.getBlue(), 10);
  EXPECT_GT(bottom.getBlue(), 245);
  EXPECT_EQ(Argb(image, 0, 20), Argb(image, 19, 20));  // no change across
  // Horizontal with end points.
  const juce::Image across =
      PaintNew("return {n = 17, 251, 0, 0, 40, 10, 0, 0, 0, 255, 255, 255, 255, 255, 0, 0, 40, 0}");
  EXPECT_LT(across.getPixelAt(1, 5).getRed(), across.getPixelAt(38, 5).getRed());
  EXPECT_EQ(Argb(across, 20, 0), Argb(across, 20, 9));
  quorvane::guitest::SaveScreenshot(image, "painter_gradient");
}

TEST_F(Painter, OutlinesAndFallbacks) {
  // 210 with corner 0 draws as 200; 260 with corner -1 fills as 250.
  const char* rect = "return {n = 10, 200, 5, 5, 30, 20, 0, 0, 255, 255, 2}";
  const char* rounded0 = "return {n = 11, 210, 5, 5, 30, 20, 0, 0, 255, 255, 2, 0}";
  const juce::Image a = PaintNew(rect), b = PaintNew(rounded0);
  for (int y = 0; y < 40; ++y) {
    for (int x = 0; x < 59; ++x) ASSERT_EQ(Argb(a, x, y), Argb(b, x, y)) << x << "," << y;
  }
  const juce::Image fill = PaintNew("return {n = 9, 250, 5, 5, 30, 20, 0, 0, 255, 255}");
  const juce::Image fillRounded =
      PaintNew("return {n = 10, 260, 5, 5, 30, 20, 0, 0, 255, 255, -1}");
  for (int y = 0; y < 40; ++y) {
    for (int x = 0; x < 59; ++x) ASSERT_EQ(Argb(fill, x, y), Argb(fillRounded, x, y));
  }
  // A rounded outline (the path-clip branch): edges drawn, corners and the
  // inside empty.
  const juce::Image ring = PaintNew("return {n = 11, 210, 5, 5, 40, 30, 0, 0, 255, 255, 3, 8}");
  EXPECT_EQ(Argb(ring, 25, 6), kBlue);
  EXPECT_EQ(Argb(ring, 25, 20), 0u);
  EXPECT_EQ(Argb(ring, 5, 5), 0u);
  quorvane::guitest::SaveScreenshot(ring, "painter_rounded_outline");
}

TEST_F(Painter, PixelsPiesAndCheckerboards) {
  const juce::Image pixel = PaintNew("return {n = 7, 150, 7, 3, 0, 255, 0, 255}");
  EXPECT_EQ(CountPixels(pixel, {0, 0, 59, 40}, kGreen), 1);
  EXPECT_EQ(Argb(pixel, 7, 3), kGreen);

  const juce::Image checks =
      PaintNew("return {n = 16, 263, 0, 0, 20, 20, 255, 0, 0, 255, 0, 0, 255, 255, 10, 10, 0}");
  EXPECT_EQ(Argb(checks, 5, 5), kRed);
  EXPECT_EQ(Argb(checks, 15, 5), kBlue);
  EXPECT_EQ(Argb(checks, 15, 15), kRed);
  const juce::Image roundChecks =
      PaintNew("return {n = 16, 263, 0, 0, 20, 20, 255, 0, 0, 255, 0, 0, 255, 255, 10, 10, 6}");
  EXPECT_EQ(Argb(roundChecks, 0, 0), 0u);  // the rounded corner
  EXPECT_EQ(Argb(roundChecks, 15, 5), kBlue);
  EXPECT_EQ(Argb(roundChecks, 5, 15), kBlue);
  const juce::Image noChecks =
      PaintNew("return {n = 16, 263, 0, 0, 20, 20, 255, 0, 0, 255, 0, 0, 255, 255, 0, 10, 6}");
  EXPECT_EQ(CountPixels(noChecks, {0, 0, 20, 20}, 0), 400);

  const juce::Image field = PaintNew("return {n = 9, 262, 0, 0, 20, 20, 255, 0, 0, 0}");
  EXPECT_EQ(Argb(field, 0, 0), 0xFFFFFFFFu);  // saturation 0, brightness 1
  EXPECT_GT(field.getPixelAt(19, 0).getRed(), 240);
  EXPECT_LT(field.getPixelAt(19, 0).getGreen(), 30);
  EXPECT_LT(field.getPixelAt(10, 19).getRed(), 20);  // nearly black at the bottom
}

TEST_F(Painter, UnknownOperationStopsTheRun) {
  juce::Image image = quorvane::guitest::ClearImage(60, 40);
  testing::internal::CaptureStderr();
  EXPECT_EQ(Paint("return {n = 19, 250, 0, 0, 10, 10, 255, 0, 0, 255, 999, "
                  "250, 20, 0, 10, 10, 255, 0, 0, 255}",
                  image),
            "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "UNKNOWN GC OPERATION: 999\n");
  EXPECT_EQ(CountPixels(image, {0, 0, 59, 40}, kRed), 100);
}

TEST_F(Painter, ClipExclusionsKeepTheStateStackDepth) {
  // 30 excludes a rectangle; 20 clips to a bitmap's alpha. Both save twice;
  // the run still returns the caller's state (checked by Paint's last pixel).
  const juce::Image image =
      PaintNew("return {n = 15, 30, 10, 10, 20, 20, 0, 250, 0, 0, 60, 40, 255, 0, 0, 255}");
  EXPECT_EQ(Argb(image, 5, 5), kRed);
  EXPECT_EQ(Argb(image, 15, 15), 0u);
  EXPECT_EQ(Argb(image, 59, 39), 0xFF010203u);

  juce::Image mask = CreateBitmapImage(10, 10, BitmapFormat::kRgba);
  mask.clear({0, 0, 5, 10}, juce::Colours::white);
  SetGlobalBitmap("mask", mask);
  const juce::Image masked =
      PaintNew("return {n = 13, 20, mask, 10, 10, 250, 0, 0, 60, 40, 255, 0, 0, 255}");
  EXPECT_EQ(CountPixels(masked, {0, 0, 59, 40}, kRed), 50);
  EXPECT_EQ(Argb(masked, 12, 12), kRed);
  EXPECT_EQ(Argb(masked, 16, 12), 0u);
  EXPECT_EQ(Argb(masked, 59, 39), 0xFF010203u);
}

TEST_F(Painter, ErrorsEndTheRunWithTheStateStackRestored) {
  PushBitmap(L_, nullptr);
  lua_setglobal(L_, "released");
  juce::Image image = quorvane::guitest::ClearImage(60, 40);
  EXPECT_EQ(Paint("return {n = 20, 30, 0, 0, 30, 40, 0, 20, released, 0, 0, "
                  "250, 0, 0, 60, 40, 255, 0, 0, 255}",
                  image),
            "ReduceClippingArea: invalid image provided at operation 7.");
  EXPECT_EQ(CountPixels(image, {0, 0, 60, 40}, kRed), 0);
  EXPECT_NE(Paint("return {n = 11, 300, released, 0, 0, 5, 5, 0, 0, 5, 5, 255}", image)
                .find("DrawImage: invalid image provided at operation 1."),
            std::string::npos);
  EXPECT_NE(Paint("return {n = 14, 310, 5, 0, 0, 5, 5, 0, 0, 5, 5, 1, 2, 3, 4}", image)
                .find("LuaComponent.bitmap expected"),
            std::string::npos);
  EXPECT_NE(Paint("return 5", image).find("attempt to index"), std::string::npos);
  EXPECT_NE(Paint("return {n = 5, 1300, 0, 0, {}, 1}", image)
                .find("LuaComponent.bitmap or juce::image expected"),
            std::string::npos);
}

TEST_F(Painter, TextOperationsWithFonts) {
  SetGlobalFont("f", CreateFont(1, 0, 20.0f, std::nullopt));
  const std::string white = std::to_string(0xFFFFFFFFu);
  const juce::Image line =
      PaintNew("return {n = 7, 1400, 2, 20, 'Hg', " + white + ", f, nil}", 60, 30);
  EXPECT_GT(CountPixels(line, {0, 0, 30, 30}, 0xFFFFFFFFu), 10);
  EXPECT_EQ(CountPixels(line, {0, 22, 30, 8}, 0xFFFFFFFFu) > 0, true);  // the g descends
  EXPECT_EQ(CountPixels(line, {32, 0, 28, 30}, 0xFFFFFFFFu), 0);
  quorvane::guitest::SaveScreenshot(line, "painter_text_line");

  juce::Image image = quorvane::guitest::ClearImage(60, 30);
  EXPECT_NE(Paint("return {n = 7, 1400, 2, 20, 'Hg', " + white + ", f, 'middle'}", image)
                .find("invalid option 'middle'"),
            std::string::npos);
  EXPECT_NE(Paint("return {n = 7, 1400, 2, 20, 'Hg', " + white + ", 5, nil}", image)
                .find("LuaComponent.font expected"),
            std::string::npos);

  // 1405 centred in a box: the ink sits around the box's centre.
  const juce::Image centred =
      PaintNew("return {n = 9, 1405, 0, 0, 60, 30, 'I', " + white + ", f, 'center'}", 60, 30);
  const auto ink = [](const juce::Image& im) {
    int left = im.getWidth(), right = -1, top = im.getHeight(), bottom = -1;
    for (int y = 0; y < im.getHeight() - 1; ++y) {
      for (int x = 0; x < im.getWidth(); ++x) {
        if (im.getPixelAt(x, y).getAlpha() > 128) {
          left = std::min(left, x), right = std::max(right, x);
          top = std::min(top, y), bottom = std::max(bottom, y);
        }
      }
    }
    return juce::Rectangle<int>::leftTopRightBottom(left, top, right + 1, bottom + 1);
  };
  const auto box = ink(centred);
  EXPECT_NEAR(box.getCentreX(), 30, 2);
  EXPECT_NEAR(box.getCentreY(), 15, 3);

  // 1410 shrinks a text twice as wide as the box to half its height.
  lua_pushnumber(L_, 0);
  lua_setglobal(L_, "unused");
  const juce::Font font = CreateFont(1, 0, 20.0f, std::nullopt).font;
  juce::GlyphArrangement glyphs;
  glyphs.addJustifiedText(font, "WWWW", 0.0f, font.getAscent(), 1000000.0f,
                          juce::Justification(33));
  const float width = glyphs.getBoundingBox(0, -1, false).getWidth();
  const std::string half = std::to_string(width / 2.0f);
  const juce::Image shrunk = PaintNew(
      "return {n = 9, 1410, 0, 0, " + half + ", 40, 'WWWW', " + white + ", f, 'left'}", 80, 40);
  const juce::Image plain =
      PaintNew("return {n = 9, 1405, 0, 0, 200, 40, 'WWWW', " + white + ", f, 'left'}", 200, 40);
  EXPECT_NEAR(ink(shrunk).getHeight(), ink(plain).getHeight() / 2.0, 2.0);
  // Narrower than the box: drawn at the font's own size.
  const juce::Image roomy =
      PaintNew("return {n = 9, 1410, 0, 0, 200, 40, 'WWWW', " + white + ", f, 'left'}", 200, 40);
  EXPECT_EQ(ink(roomy), ink(plain));

  // 1415 wraps in its box.
  const juce::Image wrapped =
      PaintNew("return {n = 9, 1415, 0, 0, 40, 60, 'WW WW', " + white + ", f, 'left'}", 60, 60);
  EXPECT_GT(ink(wrapped).getHeight(), 30);
  quorvane::guitest::SaveScreenshot(wrapped, "painter_text_wrapped");
}

// A line far longer than any box (a megabyte) is drawn as the thousand
// characters of it that can show (its start, its end or its middle, as it
// is justified): the same pixels as those characters alone, in a box, shrunk
// into a box and at a point.
TEST_F(Painter, AMegabyteLineDrawsWhatShowsOfIt) {
  SetGlobalFont("f", CreateFont(1, 0, 15.0f, std::nullopt));
  const std::string white = std::to_string(0xFFFFFFFFu);
  // Start and end differ from the middle, so a wrong part shows.
  const std::string line = "START" + std::string(1000000, 'N') + "END";
  lua_pushlstring(L_, line.data(), line.size());
  lua_setglobal(L_, "long");
  const auto same = [](const juce::Image& a, const juce::Image& b) {
    int differ = 0;
    for (int y = 0; y < a.getHeight() - 1; ++y)
      for (int x = 0; x < a.getWidth(); ++x) differ += a.getPixelAt(x, y) != b.getPixelAt(x, y);
    return differ;
  };
  const struct {
    const char* justification;
    std::string shows;
  } kCases[] = {{"left", "START" + std::string(995, 'N')},
                {"right", std::string(997, 'N') + "END"},
                {"center", std::string(1000, 'N')}};
  for (const auto& c : kCases) {
    lua_pushlstring(L_, c.shows.data(), c.shows.size());
    lua_setglobal(L_, "shows");
    const std::string tail = ", " + white + ", f, '" + c.justification + "'}";
    for (const char* op : {"1405", "1410"}) {
      const std::string box = std::string("return {n = 9, ") + op + ", 0, 0, 300, 40, ";
      const juce::Image big = PaintNew(box + "long" + tail, 300, 40);
      const juce::Image part = PaintNew(box + "shows" + tail, 300, 40);
      if (std::string(op) == "1405") {
        EXPECT_LT(CountPixels(big, {0, 0, 300, 39}, 0), 300 * 39 - 500) << c.justification;
      }
      EXPECT_EQ(same(big, part), 0) << c.justification << " " << op;
    }
  }
  const juce::Image point =
      PaintNew("return {n = 7, 1400, 2, 20, long, " + white + ", f, nil}", 300, 30);
  const juce::Image start = PaintNew(
      "return {n = 7, 1400, 2, 20, 'START' .. string.rep('N', 995), " + white + ", f, nil}", 300,
      30);
  EXPECT_LT(CountPixels(point, {0, 0, 300, 29}, 0), 300 * 29);
  EXPECT_EQ(same(point, start), 0);
}

TEST_F(Painter, TextBoxOperation) {
  SetGlobalFont("f", CreateFont(1, 0, 16.0f, std::nullopt));
  juce::Image image = quorvane::guitest::ClearImage(60, 30);
  // A 9th value of 4 raises the justification error.
  EXPECT_NE(Paint("return {n = 18, 410, 0, 0, 60, 255, 255, 255, 255, 'x', 4, f}", image)
                .find("expected justification integer 1, 2 or 3"),
            std::string::npos);
  // An empty text with valid values draws nothing and raises nothing.
  const juce::Image empty =
      PaintNew("return {n = 18, 410, 0, 0, 60, 255, 255, 255, 255, '', 2, f}", 60, 30);
  EXPECT_EQ(CountPixels(empty, {0, 0, 60, 29}, 0), 60 * 29);
  const juce::Image text =
      PaintNew("return {n = 18, 410, 0, 0, 60, 255, 255, 255, 255, 'Ab', 3, f}", 60, 30);
  EXPECT_EQ(CountPixels(text, {0, 0, 30, 29}, 0xFFFFFFFFu), 0);  // right-aligned
  EXPECT_GT(CountPixels(text, {30, 0, 30, 29}, 0xFFFFFFFFu), 5);
  const juce::Image fitted = PaintNew(
      "return {n = 18, 410, 0, 0, 60, 255, 255, 255, 255, 'Ab', 1, f, 20, nil, nil, nil, nil, "
      "true, "
      "2}",
      60, 30);
  EXPECT_GT(CountPixels(fitted, {0, 0, 60, 29}, 0xFFFFFFFFu), 5);
}

TEST_F(Painter, ImagesWithScaling) {
  juce::Image picture = CreateBitmapImage(200, 100, BitmapFormat::kRgba);
  picture.clear(picture.getBounds(), juce::Colours::red);
  SetImageScaling(picture, 0.5f);
  SetGlobalBitmap("pic", picture);
  // 1300 draws it at its logical size 100 x 50.
  const juce::Image drawn = PaintNew("return {n = 5, 1300, 0, 0, pic, 1}", 120, 60);
  EXPECT_EQ(CountPixels(drawn, {0, 0, 120, 59}, kRed), 100 * 50);
  // 1305 fits it into a box, keeping proportions and centring.
  const juce::Image fitted = PaintNew("return {n = 7, 1305, 0, 0, 40, 40, pic, 1}", 60, 60);
  EXPECT_EQ(CountPixels(fitted, {0, 0, 60, 59}, kRed), 40 * 20);
  EXPECT_EQ(Argb(fitted, 20, 10), kRed);
  EXPECT_EQ(Argb(fitted, 20, 9), 0u);
  // 300 draws a part with opacity; 310 fills the alpha with a colour.
  const juce::Image part =
      PaintNew("return {n = 11, 300, pic, 0, 0, 10, 10, 0, 0, 20, 20, 128}", 60, 40);
  EXPECT_NEAR(part.getPixelAt(5, 5).getAlpha(), 128, 1);
  const juce::Image alpha =
      PaintNew("return {n = 14, 310, pic, 0, 0, 10, 10, 0, 0, 20, 20, 0, 255, 0, 255}", 60, 40);
  EXPECT_EQ(CountPixels(alpha, {0, 0, 60, 39}, kGreen), 100);
  quorvane::guitest::SaveScreenshot(fitted, "painter_image_fitted");
}

TEST_F(Painter, PainterObjectsAreDrawn) {
  static zyq::ui::Waveform* waveform = nullptr;
  zyq::ui::Waveform wave(100, 40, 8);
  waveform = &wave;
  SetPainterObjectReader([](lua_State* L, int index) -> zyq::ui::PainterObject* {
    return lua_type(L, index) == LUA_TBOOLEAN ? waveform : nullptr;
  });
  float* values = wave.Values().values.get();
  for (int i = 0; i < 16; i += 2) values[i] = -1.0f, values[i + 1] = 1.0f;
  const juce::Image image = PaintNew("return {n = 4, 500, true, 0, 0}", 100, 41);
  // The middle bars span the whole height, in light grey.
  EXPECT_EQ(Argb(image, static_cast<int>(wave.Spacing() * 4 + 3 * 3 + 1), 20), 0xFFDBDDDEu);
  juce::Image error = quorvane::guitest::ClearImage(10, 10);
  EXPECT_NE(Paint("return {n = 4, 500, 5, 0, 0}", error).find("expected a painter object"),
            std::string::npos);
  SetPainterObjectReader(nullptr);
  quorvane::guitest::SaveScreenshot(image, "painter_waveform");
}

}  // namespace
