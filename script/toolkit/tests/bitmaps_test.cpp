// Bitmaps, native side: raw pixel data, cropping, scaling, PNG files, the
// reductions of a picture drawn at a higher resolution, blurring and the cache.
#include "script/toolkit/bitmaps.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "gui/testing/gui_test_support.h"

namespace {

using namespace zyq::toolkit;
using quorvane::guitest::Argb;

TEST(Bitmaps, DataSizeErrorText) {
  // 2 * 2 pixels of 4 bytes need 16, 2 * 1 of 3 bytes need 6, and 2 * 3 of 1 byte need exactly the
  // 6 given, which is no error.
  EXPECT_EQ(DataSizeError(15, 2, 2, BitmapFormat::kRgba),
            "Data size is 15, expected 16 (width * height * 4 byte per pixel)");
  EXPECT_EQ(DataSizeError(5, 2, 1, BitmapFormat::kRgb),
            "Data size is 5, expected 6 (width * height * 3 byte per pixel)");
  EXPECT_FALSE(DataSizeError(6, 2, 3, BitmapFormat::kSingle).has_value());
}

TEST(Bitmaps, RawPixelsInEachFormat) {
  juce::Image rgb = CreateBitmapImage(3, 1, BitmapFormat::kRgb);
  EXPECT_EQ(rgb.getFormat(), juce::Image::RGB);
  // The length is passed because the data holds zero bytes, at which a plain C string would end.
  FillFromBytes(rgb, std::string("\xFF\x00\x00\xFF\x00\x00\xFF\x00\x00", 9), BitmapFormat::kRgb);
  for (int x = 0; x < 3; ++x) EXPECT_EQ(Argb(rgb, x, 0), 0xFFFF0000u);

  // Rows from the top, left to right; RGBA bytes stored as given.
  juce::Image rgba = CreateBitmapImage(2, 2, BitmapFormat::kRgba);
  const std::string data(
      "\x10\x20\x30\xFF"
      "\x00\x00\x00\x00"
      "\x00\x00\x00\x00"
      "\x40\x00\x00\x80",
      16);
  FillFromBytes(rgba, data, BitmapFormat::kRgba);
  // The stored values are read directly, because getPixelAt undoes the premultiplication: the
  // stored red 0x40 at alpha 0x80 would come back as about 0x7F.
  const juce::Image::BitmapData pixels(rgba, juce::Image::BitmapData::readOnly);
  const auto* first = reinterpret_cast<const juce::PixelARGB*>(pixels.getPixelPointer(0, 0));
  EXPECT_EQ(first->getNativeARGB(), 0xFF102030u);
  const auto* last = reinterpret_cast<const juce::PixelARGB*>(pixels.getPixelPointer(1, 1));
  EXPECT_EQ(last->getNativeARGB(), 0x80400000u);
  EXPECT_EQ(Argb(rgba, 1, 0), 0u);

  juce::Image single = CreateBitmapImage(2, 1, BitmapFormat::kSingle);
  FillFromBytes(single, std::string("\x00\x7F", 2), BitmapFormat::kSingle);
  EXPECT_EQ(single.getPixelAt(1, 0).getAlpha(), 0x7F);
  EXPECT_EQ(single.getPixelAt(0, 0).getAlpha(), 0);
}

juce::Image WithPixels(int width, int height, std::initializer_list<juce::Point<int>> visible) {
  // The callers rely on the new picture being clear, so that only the listed points are visible.
  juce::Image image = CreateBitmapImage(width, height, BitmapFormat::kRgba);
  for (auto p : visible) image.setPixelAt(p.x, p.y, juce::Colours::white);
  return image;
}

TEST(Bitmaps, VisibleBoxCases) {
  EXPECT_FALSE(VisibleBox(WithPixels(10, 10, {}), 1).has_value());

  // With steps of 4 the point (4, 6) lies in the cell from 4 to 8 both ways: left stays 4, top
  // goes from 6 down to 4, and the ends 5 and 7 go up to 8.
  auto one = VisibleBox(WithPixels(10, 10, {{4, 6}}), 4);
  ASSERT_TRUE(one.has_value());
  EXPECT_EQ(one->left, 4);
  EXPECT_EQ(one->top, 4);
  EXPECT_EQ(one->width, 4);
  EXPECT_EQ(one->height, 4);

  // No single point touches all four sides: the first sets the left edge, the second the right and
  // the top, the third the bottom.
  auto edges = VisibleBox(WithPixels(7, 5, {{0, 2}, {6, 0}, {3, 4}}), 1);
  ASSERT_TRUE(edges.has_value());
  EXPECT_EQ(edges->left, 0);
  EXPECT_EQ(edges->top, 0);
  EXPECT_EQ(edges->width, 7);
  EXPECT_EQ(edges->height, 5);

  // Aligned boxes may reach past the right and bottom edges.
  auto past = VisibleBox(WithPixels(10, 10, {{9, 9}, {5, 5}}), 4);
  ASSERT_TRUE(past.has_value());
  // The smallest coordinate 5 goes down to 4 and the end after the last pixel, 10, goes up to 12.
  // The box is therefore 8 wide and ends two pixels outside the picture.
  EXPECT_EQ(past->left, 4);
  EXPECT_EQ(past->width, 8);
  EXPECT_EQ(past->height, 8);
}

TEST(Bitmaps, CropImageKeepsThePixelsOfTheBox) {
  juce::Image image = WithPixels(10, 10, {{4, 6}});
  image.setPixelAt(5, 7, juce::Colours::red);
  // The box starts at (4, 4), so the white pixel (4, 6) moves to (0, 2) and the red one (5, 7) to
  // (1, 3).
  const juce::Image cropped = CropImage(image, {4, 4, 4, 4});
  EXPECT_EQ(cropped.getWidth(), 4);
  EXPECT_EQ(cropped.getFormat(), juce::Image::ARGB);
  EXPECT_EQ(Argb(cropped, 0, 2), 0xFFFFFFFFu);
  EXPECT_EQ(Argb(cropped, 1, 3), 0xFFFF0000u);
  EXPECT_EQ(Argb(cropped, 0, 0), 0u);
}

TEST(Bitmaps, MappingThePagesKeepsThePixels) {
  // A new cleared picture stays clear, a painted one keeps its paint.
  for (const bool painted : {false, true}) {
    SCOPED_TRACE(painted);
    // 700 * 300 pixels of 4 bytes are 840000 bytes, which is more than 200 pages of 4096 bytes, so
    // a page that lost its content has many places to show.
    juce::Image image(juce::Image::ARGB, 700, 300, true);
    if (painted) {
      juce::Graphics g(image);
      g.setColour(juce::Colours::orange);
      g.fillRect(0, 0, 700, 150);
    }
    MapPixelPages(juce::Image::BitmapData(image, juce::Image::BitmapData::writeOnly));
    // (699, 149) is the last painted pixel and (0, 150) the first one after it, so the two checks
    // sit on both sides of the border.
    EXPECT_EQ(Argb(image, 699, 149), painted ? 0xFFFFA500u : 0u);
    EXPECT_EQ(Argb(image, 0, 150), 0u);
    EXPECT_EQ(Argb(image, 350, 299), 0u);
  }
}

TEST(Bitmaps, ScalingPropertyGivesTheLogicalSize) {
  juce::Image image = CreateBitmapImage(200, 100, BitmapFormat::kRgba);
  EXPECT_FLOAT_EQ(ImageScaling(image), 1.0f);
  SetImageScaling(image, 0.5f);
  // Shared by every handle of the same pixels.
  const juce::Image other = image;
  // 200 * 0.5 = 100 and 100 * 0.5 = 50, read through a second handle that never had the property
  // set on it.
  EXPECT_FLOAT_EQ(LogicalSize(other).x, 100.0f);
  EXPECT_FLOAT_EQ(LogicalSize(other).y, 50.0f);
  // A scaling of 0 counts as none, so the logical size is the pixel size again and not 0.
  SetImageScaling(image, 0.0f);
  EXPECT_FLOAT_EQ(LogicalSize(image).x, 200.0f);
}

TEST(Bitmaps, PngRoundTripAndOverwrite) {
  const auto dir = quorvane::guitest::TestFolder("bitmaps_png");
  const std::string path = (dir / "picture.png").string();

  juce::Image big = CreateBitmapImage(64, 64, BitmapFormat::kRgba);
  for (int y = 0; y < 64; ++y) {
    // The largest value is 63 * 4 = 252, which still fits a byte. No two pixels share a colour, so
    // shifted or swapped rows cannot go unnoticed.
    for (int x = 0; x < 64; ++x) big.setPixelAt(x, y, juce::Colour::fromRGB(x * 4, y * 4, 7));
  }
  ASSERT_TRUE(SavePngFile(big, path));
  LoadedImage loaded = LoadPngFile(path);
  ASSERT_TRUE(loaded.error.empty());
  ASSERT_EQ(loaded.image.getWidth(), 64);
  // The steps 9 and 7 both end on 63, so the corners are among the 80 pixels compared.
  for (int y = 0; y < 64; y += 9) {
    for (int x = 0; x < 64; x += 7) ASSERT_EQ(Argb(loaded.image, x, y), Argb(big, x, y));
  }
  const auto bigSize = std::filesystem::file_size(path);

  // Saving over the file replaces it: the smaller picture reads back whole.
  juce::Image small = CreateBitmapImage(3, 2, BitmapFormat::kRgba);
  // The last pixel of the last row, so the check below needs the whole of the small picture.
  small.setPixelAt(2, 1, juce::Colours::blue);
  ASSERT_TRUE(SavePngFile(small, path));
  // A file that kept the tail of the big picture would not have become smaller.
  EXPECT_LT(std::filesystem::file_size(path), bigSize);
  loaded = LoadPngFile(path);
  ASSERT_TRUE(loaded.error.empty());
  EXPECT_EQ(loaded.image.getWidth(), 3);
  EXPECT_EQ(loaded.image.getHeight(), 2);
  EXPECT_EQ(Argb(loaded.image, 2, 1), 0xFF0000FFu);

  // A folder that does not exist is not created, and a null image is refused; both are reported by
  // the result alone.
  EXPECT_FALSE(SavePngFile(small, (dir / "no-such-folder" / "x.png").string()));
  EXPECT_FALSE(SavePngFile(juce::Image(), (dir / "null.png").string()));
}

TEST(Bitmaps, PngLoadErrors) {
  const auto dir = quorvane::guitest::TestFolder("bitmaps_png_errors");
  const std::string missing = (dir / "missing.png").string();
  EXPECT_EQ(LoadPngFile(missing).error, "Could not open PNG file: " + missing);
  const std::string junk = (dir / "junk.png").string();
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // file is loaded.
  std::ofstream(junk) << "no picture";
  EXPECT_EQ(LoadPngFile(junk).error, "PNG file " + junk + " is not valid.");
  // These four bytes are only the first half of the eight-byte PNG signature.
  EXPECT_EQ(LoadPngData("\x89PNG").error, "Provided PNG data is not valid.");
}

TEST(Bitmaps, ScratchSizeRoundsUp) {
  EXPECT_EQ(ScratchSize(10, 7, 0.5f), juce::Point<int>(20, 14));
  // 10 / 0.3 = 33.3 becomes 34 and 7 / 0.3 = 23.3 becomes 24. Rounding down would leave the
  // drawing short of the bitmap's last pixels.
  EXPECT_EQ(ScratchSize(10, 7, 0.3f), juce::Point<int>(34, 24));
  EXPECT_EQ(ScratchSize(10, 7, 1.0f), juce::Point<int>(10, 7));
}

// Every channel of the two colours within tolerance.
bool Near(uint32_t a, uint32_t b, int tolerance) {
  // Compared byte by byte, since a difference of the whole numbers would weigh the upper channels
  // far more than the lower ones.
  for (int shift = 0; shift < 32; shift += 8) {
    const int x = static_cast<int>((a >> shift) & 0xFF);
    const int y = static_cast<int>((b >> shift) & 0xFF);
    if (std::abs(x - y) > tolerance) return false;
  }
  return true;
}

// A picture drawn at 1/scale: left half opaque red, right half opaque blue.
juce::Image HalvesPicture(int width, int height) {
  juce::Image scratch = CreateBitmapImage(width, height, BitmapFormat::kRgba);
  juce::Graphics g(scratch);
  g.setColour(juce::Colours::red);
  g.fillRect(0, 0, width / 2, height);
  g.setColour(juce::Colours::blue);
  // The right half takes the odd column: at scale 0.3 the 20 pixels become 67, of which 33 are red
  // and 34 blue.
  g.fillRect(width / 2, 0, width - width / 2, height);
  return scratch;
}

TEST(Bitmaps, ReductionsWithEveryFilterKeepThePicture) {
  for (float scale : {0.5f, 0.25f, 0.3f, 0.7f}) {
    for (const ResampleFilter& filter : ResampleFilters()) {
      juce::Image bitmap = CreateBitmapImage(20, 10, BitmapFormat::kRgba);
      const juce::Point<int> size = ScratchSize(20, 10, scale);
      // The colours meet near column 10 of the 20. Columns 2 and 17, checked below, lie well away
      // from that border, so a small tolerance is enough.
      ReduceOnto(bitmap, HalvesPicture(size.x, size.y), scale, filter, 1.0f);
      const std::string what = std::string(filter.name) + " at " + std::to_string(scale);
      // The filters ring a little near the edge, and full intensity comes back
      // through the 4096-step table as 254.
      EXPECT_TRUE(Near(Argb(bitmap, 2, 5), 0xFFFF0000u, 2))
          << what << std::hex << Argb(bitmap, 2, 5);
      EXPECT_TRUE(Near(Argb(bitmap, 17, 5), 0xFF0000FFu, 2))
          << what << std::hex << Argb(bitmap, 17, 5);
      // Column 10 is at the border, where the colour may be mixed. Both halves are opaque, so the
      // alpha must still be full, also in the top row.
      EXPECT_EQ(bitmap.getPixelAt(10, 0).getAlpha(), 255) << what;
      if (filter.name == "lanczos4" && (scale == 0.3f || scale == 0.25f)) {
        // Enlarged ten times at low quality, so that single pixels stay visible as blocks in the
        // saved picture.
        quorvane::guitest::SaveScreenshot(
            bitmap.rescaled(200, 100, juce::Graphics::lowResamplingQuality),
            "bitmap_reduced_lanczos4_" + std::to_string(static_cast<int>(scale * 100)));
      }
      // Leaves the filter loop only; the scales 0.3 and 0.7 still run through every filter.
      if (scale == 0.5f || scale == 0.25f) break;  // the filter is not used there
    }
  }
}

TEST(Bitmaps, ResamplingUndoesAndRedoesThePremultiplication) {
  // Half-transparent red everywhere: the colour survives the reduction.
  juce::Image scratch = CreateBitmapImage(30, 30, BitmapFormat::kRgba);
  scratch.clear(scratch.getBounds(), juce::Colour(0x80FF0000));
  // 30 to 9 is no whole-number reduction. The pixel read below, (4, 4), is the middle of the
  // result, away from the borders.
  const juce::Image reduced = ResampleImage(scratch, 9, 9, *FindResampleFilter("lanczos4"), 1.0f);
  const juce::Image::BitmapData pixels(reduced, juce::Image::BitmapData::readOnly);
  const auto* p = reinterpret_cast<const juce::PixelARGB*>(pixels.getPixelPointer(4, 4));
  EXPECT_EQ(p->getAlpha(), 0x80);
  // Stored premultiplied as 127; undone: 127 * 255 / 128 = 253; through the
  // tables and premultiplied again: (253 * 128 + 127) / 256 = 126.
  EXPECT_EQ(p->getRed(), 126);
  EXPECT_EQ(p->getGreen(), 0);
}

TEST(Bitmaps, GammaShapesTheAverage) {
  // Black and white columns reduced by 2 average to 50 % light: a byte of 128
  // at gamma 1 and of 255 * 0.5^(1/2.2) = 186 at gamma 2.2.
  juce::Image scratch = CreateBitmapImage(40, 4, BitmapFormat::kRgb);
  // Target column 10 covers the source columns 20 (black) and 21 (white). All rows are alike, so
  // the reduction from 4 rows to 2 does not change the values.
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 40; ++x)
      scratch.setPixelAt(x, y, x % 2 ? juce::Colours::white : juce::Colours::black);
  }
  const ResampleFilter& box = *FindResampleFilter("box");
  const juce::Image linear = ResampleImage(scratch, 20, 2, box, 1.0f);
  const juce::Image gamma = ResampleImage(scratch, 20, 2, box, 2.2f);
  EXPECT_NEAR(linear.getPixelAt(10, 1).getRed(), 128, 1);
  EXPECT_NEAR(gamma.getPixelAt(10, 1).getRed(), 186, 1);
  EXPECT_EQ(gamma.getFormat(), juce::Image::RGB);
  // A gamma of 0 or below gives limited values, no undefined conversions.
  const juce::Image zero = ResampleImage(scratch, 20, 2, box, 0.0f);
  // Only the size is checked here; the test fixes no pixel values for a gamma of 0.
  EXPECT_EQ(zero.getWidth(), 20);
}

TEST(Bitmaps, SingleChannelResampling) {
  juce::Image scratch = CreateBitmapImage(8, 8, BitmapFormat::kSingle);
  // 8 pixels reduced to 2 give each target pixel 4 source columns. The white part is exactly 4
  // wide, so column 0 becomes fully white, column 1 stays empty and nothing is mixed.
  scratch.clear({0, 0, 4, 8}, juce::Colours::white);
  const juce::Image reduced = ResampleImage(scratch, 2, 2, *FindResampleFilter("box"), 1.0f);
  EXPECT_EQ(reduced.getFormat(), juce::Image::SingleChannel);
  EXPECT_EQ(reduced.getPixelAt(0, 0).getAlpha(), 255);
  EXPECT_EQ(reduced.getPixelAt(1, 1).getAlpha(), 0);
}

TEST(Bitmaps, TooLargeForTheResampler) {
  const juce::Image scratch = CreateBitmapImage(16385, 1, BitmapFormat::kSingle);
  juce::Image bitmap = CreateBitmapImage(5, 1, BitmapFormat::kSingle);
  // Filled beforehand, so that pixels wiped by the failed reduction would show as alpha 0.
  bitmap.clear(bitmap.getBounds(), juce::Colours::white);
  testing::internal::CaptureStdout();
  // The scale has to be one that uses the filter; at 0.5 or 0.25 the filter plays no part.
  ReduceOnto(bitmap, scratch, 0.3f, *FindResampleFilter("tent"), 1.0f);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Image is too large!\n");
  // A cleared image drawn over the bitmap leaves it as it was.
  EXPECT_EQ(bitmap.getPixelAt(2, 0).getAlpha(), 255);
}

TEST(Bitmaps, BlurReplacesThePixels) {
  juce::Image bitmap = CreateBitmapImage(21, 21, BitmapFormat::kRgba);
  bitmap.clear({0, 0, 3, 3}, juce::Colours::green);  // replaced, not kept
  juce::Image scratch = CreateBitmapImage(21, 21, BitmapFormat::kRgba);
  // The square covers 8 to 12 both ways. Below, (10, 10) is its centre, (8, 10) lies on its left
  // edge and (6, 10) two pixels outside it.
  scratch.clear({8, 8, 5, 5}, juce::Colours::white);
  BlurOnto(bitmap, scratch);
  // This pixel was green and lies far from the square, so it must be empty after the blur.
  EXPECT_EQ(Argb(bitmap, 1, 1), 0u);
  const int centre = bitmap.getPixelAt(10, 10).getAlpha();
  const int edge = bitmap.getPixelAt(8, 10).getAlpha();
  const int outside = bitmap.getPixelAt(6, 10).getAlpha();
  EXPECT_GT(centre, edge);
  EXPECT_GT(edge, outside);
  EXPECT_GT(outside, 0);
  // Even the centre loses some alpha, so the blur reaches past the square's two pixels on either
  // side of it.
  EXPECT_LT(centre, 255);
  juce::Image shown = CreateBitmapImage(210, 210, BitmapFormat::kRgb);  // on black
  juce::Graphics(shown).drawImage(bitmap, shown.getBounds().toFloat());
  quorvane::guitest::SaveScreenshot(shown, "bitmap_blur");
}

TEST(BitmapCache, EntriesInformationAndMarks) {
  // The cache is a single instance for the process, so the names carry the test's own prefix to
  // keep clear of other entries.
  BitmapCache& cache = BitmapCache::Instance();
  EXPECT_FALSE(cache.Find("bitmaps_test never cached").has_value());

  cache.Add("bitmaps_test nil", nullptr, true, std::string("info text"));
  auto nil = cache.Find("bitmaps_test nil");
  ASSERT_TRUE(nil.has_value());
  EXPECT_EQ(nil->image, nullptr);
  EXPECT_EQ(nil->information, "info text");
  // Added as editable, but an entry without an image does not keep the mark.
  EXPECT_FALSE(nil->editable);

  // The cache takes this image over with Add, so the test must not delete it.
  auto* image = new juce::Image(CreateBitmapImage(4, 4, BitmapFormat::kRgba));
  EXPECT_FALSE(cache.Owns(image));
  cache.Add("bitmaps_test image", image, true, std::nullopt);
  EXPECT_TRUE(cache.Owns(image));
  auto entry = cache.Find("bitmaps_test image");
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(entry->image, image);
  EXPECT_TRUE(entry->editable);
  EXPECT_FALSE(entry->information.has_value());

  // Replacing a name keeps the earlier image owned (it is not deleted).
  cache.Add("bitmaps_test image", nullptr, false, std::string("now empty"));
  // Script objects may still point at the earlier image. BitmapGc asks Owns before it deletes, so
  // an image dropped from that set would be deleted by the next collected object.
  EXPECT_TRUE(cache.Owns(image));
  EXPECT_EQ(cache.Find("bitmaps_test image")->image, nullptr);
}

}  // namespace
