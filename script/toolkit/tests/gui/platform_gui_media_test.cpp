// The platformGUI font and bitmap functions as scripts call them: argument
// errors, bitmap life cycle (editable set, cache, collection), PNG files,
// rendering into bitmaps at several scales, and the script classes of the
// painter (PlatformImage, waveforms).
#include <gtest/gtest.h>
#include <lauxlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "gui/testing/gui_test_support.h"
#include "script/lua_bind.h"
#include "script/lua_state.h"
#include "script/tests/support/lua_eval.h"
#include "script/toolkit/bitmaps.h"
#include "script/toolkit/lua_component.h"
#include "script/toolkit/painter_object.h"
#include "script/toolkit/script_objects.h"

namespace {

using quorvane::guitest::Argb;
using zyq::LuaComponent;

// Gives each test its own component and calls the script functions in that component's Lua state.
// L_ is borrowed from component_, so a test that replaces the component must fetch L_ again.
class ScriptApi : public testing::Test {
 protected:
  ScriptApi()
      : component_(std::make_unique<LuaComponent>(nullptr, nullptr, nullptr, 100, 100, 1.0f,
                                                  nullptr, false, nullptr)),
        L_(component_->luaState) {
    // Stops the component's timer so that its callback does not run between the steps of a test.
    component_->stopTimer();
  }

  // Runs chunk; returns its first result as text, or "error: <message>".
  std::string Eval(const std::string& chunk) { return zyq::testing::EvalToText(L_, chunk); }

  // Returns the image behind a script global. The userdata holds a pointer to the image, hence the
  // double indirection. The name must hold a bitmap, because luaL_checkudata raises outside a
  // protected call here. The pointer is good only while the script keeps the bitmap, so tests
  // store it in a global rather than a local.
  juce::Image* GlobalBitmap(const char* name) {
    lua_getglobal(L_, name);
    juce::Image* image =
        *static_cast<juce::Image**>(luaL_checkudata(L_, -1, zyq::toolkit::kBitmapMetatable));
    lua_pop(L_, 1);
    return image;
  }

  // Must stay declared before L_: members are initialised in this order, and L_ is read from the
  // component.
  std::unique_ptr<LuaComponent> component_;
  lua_State* L_;
};

// Error texts are matched in part, because Eval puts "error: " before them.
bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST_F(ScriptApi, CreateFontArgumentsAndMethods) {
  EXPECT_TRUE(Contains(Eval("return platformGUI.createFont(4)"),
                       "expected integer between 1 and 3, or string"));
  // The flags 1, 2 and 4 add up to 7 at most, so 8 is the first value outside.
  EXPECT_TRUE(Contains(Eval("return platformGUI.createFont(1, 8)"),
                       "expected a combination of style flags 0, 1, 2 and 4"));
  // 14.2 gives 15, where rounding to the nearest would give 14. The style may also be given as a
  // name.
  EXPECT_EQ(Eval("local f = platformGUI.createFont(1, 'bold', 14.2) return f:LineHeight()"), "15");
  // The height is kept as a 32-bit float.
  EXPECT_EQ(Eval("local f = platformGUI.createFont(1, 0, 14.2) return f:ExactHeight()"),
            "14.199999809265");
  EXPECT_EQ(Eval("return platformGUI.createFont():LineHeight()"), "14");
  const std::string missing = "/no/such/font.ttf";
  EXPECT_TRUE(Contains(Eval("return platformGUI.createFontInPoints('" + missing + "', 12)"),
                       "Font fil " + missing + " does not exist.\n"));
  // x + 0.5 - (x + 0.5) % 1 rounds to the nearest whole number: 11.98 becomes 12.48 - 0.48 = 12.
  // The conversion to points and back need not be exact.
  EXPECT_EQ(Eval("return platformGUI.getFontSizeInPoints(platformGUI.copyFontWithPoints("
                 "platformGUI.createFont(2), 12)) + 0.5 - (platformGUI.getFontSizeInPoints("
                 "platformGUI.copyFontWithPoints(platformGUI.createFont(2), 12)) + 0.5) % 1"),
            "12");
}

TEST_F(ScriptApi, MeasureAndWidths) {
  EXPECT_TRUE(Contains(Eval("return platformGUI.measureText('a', 10, 4, platformGUI.createFont())"),
                       "expected justification integer 1, 2 or 3"));
  EXPECT_TRUE(Contains(Eval("return platformGUI.measureText('a', 10, 1, {})"), "bad font"));
  // The second result is the height. 'a b' fits easily into a width of 1000, so it is one line of
  // the 15-unit font.
  EXPECT_EQ(Eval("local f = platformGUI.createFont(1, 0, 15) "
                 "local r, b = platformGUI.measureText('a b', 1000, 1, f) return b"),
            "15");
  // The extra argument true raises the number of results to four.
  EXPECT_EQ(Eval("local f = platformGUI.createFont(1, 0, 15) "
                 "return select('#', platformGUI.measureText('a b', 1000, 1, f, true))"),
            "4");
  // A text that is a number counts as having no width and is no error, whereas a table inside the
  // list of getMultiTextWidth raises, as checked below.
  EXPECT_EQ(Eval("return platformGUI.getTextWidth({text = 5, font = platformGUI.createFont()})"),
            "0");
  EXPECT_EQ(Eval("return #platformGUI.getMultiTextWidth({font = platformGUI.createFont()})"), "0");
  // The and passes on #t only if the first width equals that of getTextWidth; otherwise the result
  // is false and the comparison with "2" fails.
  EXPECT_EQ(Eval("local f = platformGUI.createFont() local t = platformGUI.getMultiTextWidth("
                 "{font = f, text = {'ab', 'c'}}) "
                 "return t[1] == platformGUI.getTextWidth({text = 'ab', font = f}) and #t"),
            "2");
  EXPECT_TRUE(Contains(Eval("return platformGUI.getTextWidth(5)"), "attempt to index"));
  EXPECT_TRUE(
      Contains(Eval("return platformGUI.getMultiTextWidth({font = platformGUI.createFont(), "
                    "text = {{}}})"),
               "string expected"));
}

// Covers size and format checks, then cropping. With align 4 the box grows outwards to multiples
// of 4: a pixel at x 4, y 6 lies in the cell from 4 to 8 both ways, hence 4, 4, 4, 4. In the data
// table that pixel has index 6 * 10 + 4 + 1 = 65, as Lua counts from 1.
TEST_F(ScriptApi, CreateAndCropBitmaps) {
  // 2 * 2 pixels of 4 bytes need 16 bytes, so one byte too few is refused.
  EXPECT_TRUE(Contains(Eval("return platformGUI.createBitmap(2, 2, 'rgba', string.rep('x', 15))"),
                       "Data size is 15, expected 16 (width * height * 4 byte per pixel)"));
  EXPECT_TRUE(Contains(Eval("return platformGUI.createBitmap(2, 2, 'argb')"), "invalid option"));
  EXPECT_TRUE(Contains(Eval("return platformGUI.createBitmap(0, 2, 'rgb')"), "bad argument #1"));
  // The doubled backslashes leave Lua its own escapes, so each pixel is the three bytes 255, 0, 0.
  // b is a global because the checks below use it again.
  EXPECT_EQ(Eval("b = platformGUI.createBitmap(3, 1, 'rgb', string.rep('\\255\\0\\0', 3)) "
                 "return b:Width()"),
            "3");
  // The rgb format has no alpha, yet the pixel reads back as opaque.
  EXPECT_EQ(Argb(*GlobalBitmap("b"), 2, 0), 0xFFFF0000u);
  EXPECT_TRUE(component_->editableBitmaps.count(GlobalBitmap("b")) != 0);
  EXPECT_TRUE(Contains(Eval("return platformGUI.cropBitmap(b)"),
                       "cropBitmap: bitmap must be in RGBA format."));
  // A bitmap made without data has no visible pixel. Cropping it returns no values at all, not
  // nil, which is why the results are counted.
  EXPECT_EQ(Eval("return select('#', platformGUI.cropBitmap(platformGUI.createBitmap(4, 4, "
                 "'rgba')))"),
            "0");
  // One visible pixel at (4, 6), align 4: a new bitmap and 4, 4, 4, 4.
  EXPECT_EQ(Eval("local data = {} for i = 1, 100 do data[i] = '\\0\\0\\0\\0' end "
                 "data[6 * 10 + 4 + 1] = '\\255\\255\\255\\255' "
                 "c = platformGUI.createBitmap(10, 10, 'rgba', table.concat(data)) "
                 "local n, l, t, w, h = platformGUI.cropBitmap(c, 4) "
                 "return (n ~= c) and table.concat({l, t, w, h, n:Width()}, ',')"),
            "4,4,4,4,4");
  // Visible pixels on all edges, align 1: the same object.
  EXPECT_EQ(
      Eval("local d = platformGUI.createBitmap(2, 2, 'rgba', string.rep('\\1\\1\\1\\255', 4)) "
           "local n, l, t, w, h = platformGUI.cropBitmap(d) "
           "return n == d and table.concat({l, t, w, h}, ',')"),
      "0,0,2,2");
}

TEST_F(ScriptApi, CollectedBitmapsLeaveNoStalePointer) {
  Eval("tmp = platformGUI.createBitmap(8, 8, 'rgba')");
  // After the collection this address is used only as a key to look up, not dereferenced.
  juce::Image* image = GlobalBitmap("tmp");
  EXPECT_EQ(component_->editableBitmaps.count(image), 1u);
  Eval("tmp = nil collectgarbage() collectgarbage()");
  // The set is keyed by address, so an entry left behind would make a later image at the same
  // address count as editable.
  EXPECT_EQ(component_->editableBitmaps.count(image), 0u);
}

// The cache outlasts a component and its Lua state, so the names must not clash with those of
// other tests in the same process; 'api never' must stay unused.
TEST_F(ScriptApi, CacheKeepsBitmapsAcrossGuis) {
  EXPECT_EQ(Eval("return select('#', platformGUI.getCachedBitmap('api never'))"), "0");
  // A nil bitmap can be cached along with its info. The third result tells this hit from a miss,
  // which returns nothing.
  EXPECT_EQ(Eval("platformGUI.addCachedBitmap('api nil', nil, 'info') "
                 "local b, i, ok = platformGUI.getCachedBitmap('api nil') "
                 "return tostring(b) .. ' ' .. i .. ' ' .. tostring(ok)"),
            "nil info true");
  // Leaving the bitmap out is an error, unlike passing nil.
  EXPECT_TRUE(Contains(Eval("platformGUI.addCachedBitmap('api none')"), "LuaComponent.bitmap"));

  // A created bitmap and a loaded one, cached; the objects collected.
  const auto dir = quorvane::guitest::TestFolder("script_api_cache");
  const std::string png = (dir / "p.png").string();
  juce::Image picture = zyq::toolkit::CreateBitmapImage(4, 4, zyq::toolkit::BitmapFormat::kRgba);
  picture.clear(picture.getBounds(), juce::Colours::blue);
  ASSERT_TRUE(zyq::toolkit::SavePngFile(picture, png));
  // Both script objects are collected before the component goes, so what is read back later rests
  // on the cache alone.
  EXPECT_EQ(Eval("local e = platformGUI.createBitmap(4, 4, 'rgba') "
                 "platformGUI.addCachedBitmap('api editable', e) "
                 "platformGUI.addCachedBitmap('api loaded', platformGUI.loadPNGFile('" +
                 png +
                 "')) "
                 "e = nil collectgarbage() collectgarbage() return 1"),
            "1");

  // This GUI closes; another one opens (its own state, as a new editor has):
  // the cached images are still usable, the created one is editable again,
  // the loaded one is not.
  component_.reset();
  component_ = std::make_unique<LuaComponent>(nullptr, nullptr, nullptr, 10, 10, 1.0f, nullptr,
                                              false, nullptr);
  // The old L_ belonged to the component just destroyed.
  L_ = component_->luaState;
  EXPECT_EQ(Eval("local e = platformGUI.getCachedBitmap('api editable') "
                 "platformGUI.renderGCOnBitmap({n = 9, 250, 0, 0, 4, 4, 0, 255, 0, 255}, e) "
                 "return e:Width()"),
            "4");
  // The drawing list is empty, so the error can come only from the check of the target bitmap.
  EXPECT_TRUE(Contains(Eval("local l = platformGUI.getCachedBitmap('api loaded') "
                            "platformGUI.renderGCOnBitmap({n = 0}, l)"),
                       "Expected editable bitmap object created with createBitmap."));
  EXPECT_EQ(Eval("return platformGUI.getCachedBitmap('api loaded'):Height()"), "4");
}

TEST_F(ScriptApi, PngFilesFromScripts) {
  const auto dir = quorvane::guitest::TestFolder("script_api_png");
  const std::string path = (dir / "out.png").string();
  // Must come before the saves below, since the file must not exist yet.
  EXPECT_TRUE(Contains(Eval("return platformGUI.loadPNGFile('" + path + "')"),
                       "Could not open PNG file: " + path));
  EXPECT_TRUE(Contains(Eval("return platformGUI.loadPNGString('nope')"),
                       "Provided PNG data is not valid."));
  // The larger picture is written first and the smaller one over it. Reading back a height of 3
  // shows that the second save replaced the first.
  EXPECT_EQ(Eval("local big = platformGUI.createBitmap(50, 50, 'rgba') "
                 "local small = platformGUI.createBitmap(2, 3, 'rgba') "
                 "return platformGUI.savePNGFile(big, '" +
                 path +
                 "') and "
                 "platformGUI.savePNGFile(small, '" +
                 path +
                 "') and "
                 "platformGUI.loadPNGFile('" +
                 path + "'):Height()"),
            "3");
  // Reads the file saved above as raw bytes, so this step depends on the one before. Its width is
  // that of the small picture.
  EXPECT_EQ(Eval("local f = io.open('" + path +
                 "', 'rb') local s = f:read('*a') f:close() "
                 "return platformGUI.loadPNGString(s):Width()"),
            "2");
  // A folder that does not exist makes saving return false rather than raise.
  EXPECT_EQ(Eval("return platformGUI.savePNGFile(platformGUI.createBitmap(1, 1, 'rgb'), '" +
                 (dir / "missing" / "x.png").string() + "')"),
            "false");
}

// The halves are drawn enlarged by 1 / s and reduced again, so every scale should give the same
// picture. At 0.25 each half is 40 x 40 and shrinks to 10 x 10; at 0.4 it is 25 x 25, a reduction
// by 2.5, which is not a whole number.
TEST_F(ScriptApi, RenderIntoBitmapsAtScalesWithEveryFilter) {
  // A picture of two halves drawn at 1 / scale, reduced into a 20 x 10 bitmap.
  const std::string list =
      "function halves(s) return {n = 18, 250, 0, 0, 10 / s, 10 / s, 255, 0, 0, 255, "
      "250, 10 / s, 0, 10 / s, 10 / s, 0, 0, 255, 255} end ";
  // Defines halves as a global, so the chunks below can call it.
  Eval(list);
  for (const char* filter :
       {"box", "tent", "bell", "b-spline", "mitchell", "lanczos3", "blackman", "lanczos4",
        "lanczos6", "lanczos12", "kaiser", "gaussian", "catmullrom", "quadratic_interp",
        "quadratic_approx", "quadratic_mix"}) {
    for (const char* scale : {"1", "0.5", "0.25", "0.4"}) {
      const std::string name = std::string("r");
      EXPECT_EQ(Eval(std::string("r = platformGUI.createBitmap(20, 10, 'rgba') "
                                 "platformGUI.renderGCOnBitmap(halves(") +
                     scale + "), r, " + scale + ", '" + filter + "', 1) return 1"),
                "1")
          << filter << " " << scale;
      const juce::Image& image = *GlobalBitmap("r");
      // Sampled well away from the seam at x = 10, where a wide filter mixes red and blue. The
      // limit of 250 leaves room for small rounding errors.
      EXPECT_GT(image.getPixelAt(2, 5).getRed(), 250) << filter << " " << scale;
      EXPECT_GT(image.getPixelAt(17, 5).getBlue(), 250) << filter << " " << scale;
      // Right at the seam the colours may mix, but the picture must stay opaque.
      EXPECT_EQ(image.getPixelAt(10, 2).getAlpha(), 255) << filter << " " << scale;
      // One filter is enough for pictures to look at; they are enlarged tenfold, with low quality
      // so that single pixels stay visible.
      if (std::string(filter) == "lanczos4") {
        quorvane::guitest::SaveScreenshot(
            image.rescaled(200, 100, juce::Graphics::lowResamplingQuality),
            std::string("render_gc_lanczos4_") + scale);
      }
    }
  }
  // An unknown filter name is an error that names it (the bitmap unchanged).
  EXPECT_TRUE(Contains(Eval("r = platformGUI.createBitmap(20, 10, 'rgba') "
                            "platformGUI.renderGCOnBitmap(halves(0.4), r, 0.4, 'lanczos5')"),
                       "renderGCOnBitmap: unknown filter 'lanczos5'"));
  // r was created in the chunk that failed, before the error. It is still transparent, so nothing
  // was drawn first.
  EXPECT_EQ(GlobalBitmap("r")->getPixelAt(2, 5).getAlpha(), 0);
  // The list is built with scale 1, as halves(0) would divide by zero; the zero under test is the
  // third argument alone.
  EXPECT_TRUE(Contains(Eval("platformGUI.renderGCOnBitmap(halves(1), r, 0)"), "bad argument #3"));
  // Blur.
  EXPECT_EQ(
      Eval("r = platformGUI.createBitmap(20, 10, 'rgba') "
           "platformGUI.renderGCOnBluredBitmap({n = 9, 250, 8, 3, 4, 4, 255, 255, 255, 255}, r) "
           "return 1"),
      "1");
  // The white square covers x 8 to 12 and y 3 to 7. Blurring must spread some of it to x = 7, just
  // outside, and take some alpha from the middle at (10, 5).
  EXPECT_GT(GlobalBitmap("r")->getPixelAt(7, 5).getAlpha(), 0);
  EXPECT_LT(GlobalBitmap("r")->getPixelAt(10, 5).getAlpha(), 255);
}

TEST_F(ScriptApi, PlatformImagesAndScaling) {
  // The image has 200 x 100 pixels but a scaling of 0.5, so scripts and the painter should see it
  // as 100 x 50.
  Eval("big = platformGUI.createBitmap(200, 100, 'rgba') big:SetScaling(0.5)");
  juce::Image* image = GlobalBitmap("big");
  image->clear(image->getBounds(), juce::Colours::red);
  zyq::lua::Push(L_, image);  // the same pixels seen as a PlatformImage
  lua_setglobal(L_, "platform");
  EXPECT_EQ(Eval("return platform.Width"), "100");
  EXPECT_EQ(Eval("return platform.Height"), "50");
  EXPECT_EQ(Eval("t = platformGUI.createBitmap(150, 80, 'rgba') "
                 "platformGUI.renderGCOnBitmap({n = 5, 1300, 0, 0, platform, 1}, t) return 1"),
            "1");
  const juce::Image& target = *GlobalBitmap("t");
  // The target is larger than the picture, so an unscaled drawing would fill more than 100 * 50
  // red pixels. Comparing the exact colour also rules out blended edges.
  EXPECT_EQ(quorvane::guitest::CountPixels(target, target.getBounds(), 0xFFFF0000u), 100 * 50);
}

TEST_F(ScriptApi, Waveforms) {
  EXPECT_EQ(Eval("w = pluginGUI.createWaveform(100, 40, 8) return w.NeedsUpdate"), "true");
  EXPECT_TRUE(Contains(Eval("return w:GetValues()"), "SharedBuffer"));
  // Counts outside the range are refused at both ends. With two values per bar, 1073741824 bars
  // would need 2^31 values, one more than a signed 32-bit integer holds.
  EXPECT_TRUE(Contains(Eval("return pluginGUI.createWaveform(100, 40, -1)"), "bad"));
  EXPECT_TRUE(Contains(Eval("return pluginGUI.createWaveform(100, 40, 1073741824)"), "bad"));
  // Drawn by the painter as a painter object; flat bars at the middle line.
  auto* waveform = zyq::lua::CheckObject<zyq::ui::Waveform>(L_, (lua_getglobal(L_, "w"), -1));
  lua_pop(L_, 1);
  // Eight bars, each 3 wide, take 24 of the 100 units. The rest is split into nine equal gaps, one
  // before each bar and one after the last: 76 / 9, about 8.44.
  EXPECT_FLOAT_EQ(waveform->Spacing(), (100.0f - 24.0f) / 9.0f);
  EXPECT_EQ(Eval("t = platformGUI.createBitmap(100, 40, 'rgba') "
                 "platformGUI.renderGCOnBitmap({n = 4, 500, w, 0, 0}, t) return 1"),
            "1");
  // With no values set, no pixel has the full bar colour.
  EXPECT_EQ(quorvane::guitest::CountPixels(*GlobalBitmap("t"), {0, 0, 100, 40}, 0xFFDBDDDEu), 0);
  float* values = waveform->Values().values.get();
  // Each bar has a pair of values, so eight bars use 16 floats; the even ones get the low end and
  // the odd ones the high end. w must stay a global, since values points into the waveform it
  // holds.
  for (int i = 0; i < 16; i += 2) values[i] = -2.0f, values[i + 1] = 2.0f;  // beyond -1..1
  EXPECT_EQ(Eval("t = platformGUI.createBitmap(100, 40, 'rgba') "
                 "platformGUI.renderGCOnBitmap({n = 4, 500, w, 0, 0}, t) return 1"),
            "1");
  const juce::Image& bars = *GlobalBitmap("t");
  // The fourth bar starts after four gaps and three bars, at about 42.78. Adding 1 and cutting off
  // the fraction gives 43, a pixel wholly inside the bar.
  const int middle = static_cast<int>(waveform->Spacing() * 4 + 3 * 3 + 1);
  // Rows 4 and 35 lie near the top and bottom of the 40 rows, so a middle bar reaches almost the
  // full height.
  EXPECT_EQ(Argb(bars, middle, 4), 0xFFDBDDDEu);
  EXPECT_EQ(Argb(bars, middle, 35), 0xFFDBDDDEu);
  // The outermost bar spans 0.2 of the height around the middle line.
  const int outer = static_cast<int>(waveform->Spacing() + 1);
  // The first bar starts at about 8.44, so column 9 is inside it. 0.2 of 40 is 8 rows, from 16 to
  // 24 around the middle: row 20 is covered and row 10 stays empty.
  EXPECT_EQ(Argb(bars, outer, 20), 0xFFDBDDDEu);
  EXPECT_EQ(Argb(bars, outer, 10), 0u);
  quorvane::guitest::SaveScreenshot(bars, "waveform_script");
}

// Drawing must cope with bar counts below eight, down to none. The checks ask only that the chunk
// runs to its end and returns 1.
TEST_F(ScriptApi, WaveformsWithFewerThanEightBars) {
  EXPECT_EQ(Eval("w3 = pluginGUI.createWaveform(30, 20, 3) "
                 "t = platformGUI.createBitmap(30, 20, 'rgba') "
                 "platformGUI.renderGCOnBitmap({n = 4, 500, w3, 0, 0}, t) return 1"),
            "1");
  EXPECT_EQ(Eval("w0 = pluginGUI.createWaveform(30, 20, 0) "
                 "platformGUI.renderGCOnBitmap({n = 4, 500, w0, 0, 0}, t) return 1"),
            "1");
}

}  // namespace
