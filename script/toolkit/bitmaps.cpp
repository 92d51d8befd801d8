/*
 * Does the pixel work behind the toolkit's bitmaps: building images from raw bytes, reading and
 * writing PNG, cropping, reducing, blurring, and keeping images by name. Images made here are
 * software images, and those with alpha hold premultiplied colours, which the resampling undoes
 * and restores. PNG data passes from LoadPngData through DecodePng, with ReadHeader and ReadRows,
 * to Finished, which settles the final format. ReduceOnto uses the framework's resampling for
 * scales of exactly 0.5 and 0.25 and ResampleImage for others. BitmapCache guards its tables with
 * one mutex and deletes the images it was given when it is destroyed.
 */
#include "script/toolkit/bitmaps.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <vector>

#include <png.h>
#include <sys/mman.h>
#include <unistd.h>

namespace zyq::toolkit {

int BytesPerPixel(BitmapFormat format) {
  switch (format) {
    case BitmapFormat::kSingle:
      return 1;
    case BitmapFormat::kRgb:
      return 3;
    case BitmapFormat::kRgba:
      return 4;
  }
  // Reached only by a value outside the enumerators, which is treated like kRgba.
  return 4;
}

BitmapFormat FormatOf(const juce::Image& image) {
  switch (image.getFormat()) {
    case juce::Image::SingleChannel:
      return BitmapFormat::kSingle;
    case juce::Image::RGB:
      return BitmapFormat::kRgb;
    // Takes ARGB and also the unknown format that an invalid image reports.
    default:
      return BitmapFormat::kRgba;
  }
}

namespace {

juce::Image::PixelFormat JuceFormat(BitmapFormat format) {
  switch (format) {
    case BitmapFormat::kSingle:
      return juce::Image::SingleChannel;
    case BitmapFormat::kRgb:
      return juce::Image::RGB;
    case BitmapFormat::kRgba:
      return juce::Image::ARGB;
  }
  return juce::Image::ARGB;
}

}  // namespace

juce::Image CreateBitmapImage(int width, int height, BitmapFormat format) {
  // The true clears the pixels, so a new bitmap starts fully transparent, or black without alpha.
  // The software type keeps the pixels in ordinary memory instead of a native image.
  return juce::Image(JuceFormat(format), width, height, true, juce::SoftwareImageType());
}

std::optional<std::string> DataSizeError(size_t length, int width, int height,
                                         BitmapFormat format) {
  // Widening before the multiplication keeps large sizes from overflowing int: 65536 * 65536 * 4
  // is 17179869184. A 2 by 3 kRgb bitmap expects 18 bytes.
  const long long expected = static_cast<long long>(width) * height * BytesPerPixel(format);
  if (static_cast<long long>(length) == expected) return std::nullopt;
  return "Data size is " + std::to_string(length) + ", expected " + std::to_string(expected) +
         " (width * height * " + std::to_string(BytesPerPixel(format)) + " byte per pixel)";
}

// Expects an image of the given format and data of exactly width * height * bytes, with rows
// packed without padding. The length is not checked here; DataSizeError is the function that does
// so.
void FillFromBytes(juce::Image& image, std::string_view data, BitmapFormat format) {
  const int bytes = BytesPerPixel(format);
  juce::Image::BitmapData pixels(image, juce::Image::BitmapData::writeOnly);
  const auto* source = reinterpret_cast<const juce::uint8*>(data.data());
  for (int y = 0; y < image.getHeight(); ++y) {
    for (int x = 0; x < image.getWidth(); ++x) {
      // For an image 10 wide in kRgb, pixel (3, 2) starts at byte (2 * 10 + 3) * 3 = 69.
      const juce::uint8* p = source + (static_cast<size_t>(y) * image.getWidth() + x) * bytes;
      juce::uint8* target = pixels.getPixelPointer(x, y);
      switch (format) {
        case BitmapFormat::kSingle:
          target[0] = p[0];
          break;
        case BitmapFormat::kRgb:
          // The bytes arrive as red, green, blue, and setARGB places them in the order this
          // platform uses in memory.
          reinterpret_cast<juce::PixelRGB*>(target)->setARGB(255, p[0], p[1], p[2]);
          break;
        case BitmapFormat::kRgba:
          // Stored as given: the bytes are taken to be premultiplied already.
          reinterpret_cast<juce::PixelARGB*>(target)->setARGB(p[3], p[0], p[1], p[2]);
          break;
      }
    }
  }
}

// Finds the smallest box around the pixels whose alpha is not 0 and widens it outwards to
// multiples of align. The pixels are read as PixelARGB, so the image has to be ARGB. An empty or
// fully transparent image gives no box.
std::optional<CropBox> VisibleBox(const juce::Image& image, int align) {
  if (image.getWidth() < 1 || image.getHeight() < 1) return std::nullopt;
  if (align < 1) align = 1;
  const juce::Image::BitmapData pixels(image, juce::Image::BitmapData::readOnly);
  // The limits start inside out, so the first visible pixel sets all four. right still being -1
  // after the loops means that none was found.
  int left = image.getWidth(), right = -1, top = image.getHeight(), bottom = -1;
  for (int y = 0; y < image.getHeight(); ++y) {
    for (int x = 0; x < image.getWidth(); ++x) {
      if (reinterpret_cast<const juce::PixelARGB*>(pixels.getPixelPointer(x, y))->getAlpha() == 0) {
        continue;
      }
      left = std::min(left, x);
      right = std::max(right, x);
      top = std::min(top, y);
      bottom = std::max(bottom, y);
    }
  }
  if (right < 0) return std::nullopt;
  CropBox box;
  box.left = left - left % align;
  box.top = top - top % align;
  // right is the last visible column, so the edge goes to the next multiple beyond it. With align
  // 4, left 5 and right 9, the box starts at 4 and ends at 9 - 1 + 4 = 12, a width of 8. In an
  // image 10 wide that reaches past the edge.
  box.width = (right - right % align + align) - box.left;
  box.height = (bottom - bottom % align + align) - box.top;
  return box;
}

juce::Image CropImage(const juce::Image& image, const CropBox& box) {
  juce::Image cropped = CreateBitmapImage(box.width, box.height, BitmapFormat::kRgba);
  juce::Graphics g(cropped);
  // The negative offset moves the corner of the box to the origin, and the rest is clipped. Where
  // the box reaches past the source, the cleared, transparent pixels stay.
  g.drawImageAt(image, -box.left, -box.top);
  return cropped;
}

float ImageScaling(const juce::Image& image) {
  // An invalid image has no property set to read, so this check has to come before getProperties
  // is used.
  if (!image.isValid()) return 1.0f;
  const juce::var* value = image.getProperties()->getVarPointer("scaling");
  const float scaling = value != nullptr ? static_cast<float>(static_cast<double>(*value)) : 0.0f;
  // A missing property reads as 0 above, so it and a stored 0 both count as no scaling.
  return scaling == 0.0f ? 1.0f : scaling;
}

void SetImageScaling(juce::Image& image, float scaling) {
  // The property lives with the pixel data, which copies of a juce::Image share, so other handles
  // to the same picture see the new value too.
  if (image.isValid()) image.getProperties()->set("scaling", scaling);
}

juce::Point<float> LogicalSize(const juce::Image& image) {
  const float scaling = ImageScaling(image);
  // An image 200 pixels wide with a scaling of 0.5 has a logical width of 100.
  return {static_cast<float>(image.getWidth()) * scaling,
          static_cast<float>(image.getHeight()) * scaling};
}

LoadedImage LoadPngFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {{}, "Could not open PNG file: " + path};
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  LoadedImage loaded = LoadPngData(bytes);
  // Replaces the general message from LoadPngData with one that names the file.
  if (!loaded.error.empty()) loaded.error = "PNG file " + path + " is not valid.";
  return loaded;
}

// Asks the kernel to map the pages of a large pixel buffer in one go, instead of one page fault at
// a time while the rows are written. It is only a speed-up: the result of madvise is ignored, and
// pages that were not mapped are mapped on first write.
void MapPixelPages(const juce::Image::BitmapData& pixels) {
#ifdef MADV_POPULATE_WRITE
  constexpr std::size_t kWorthIt = 64 * 1024;
  const std::size_t bytes =
      static_cast<std::size_t>(pixels.lineStride) * static_cast<std::size_t>(pixels.height);
  const long page = sysconf(_SC_PAGESIZE);
  if (bytes < kWorthIt || page <= 0) return;
  const auto pageSize = static_cast<std::uintptr_t>(page);
  const auto start = reinterpret_cast<std::uintptr_t>(pixels.data);
  // madvise needs a page-aligned start, so the start is rounded up and the end down, which leaves
  // out partial pages shared with other memory. With 4096-byte pages, start 5000 and 100000 bytes,
  // the range runs from 8192 to 102400.
  const std::uintptr_t first = (start + pageSize - 1) / pageSize * pageSize;
  const std::uintptr_t end = (start + bytes) / pageSize * pageSize;
  if (end > first) madvise(reinterpret_cast<void*>(first), end - first, MADV_POPULATE_WRITE);
#else
  (void)pixels;
#endif
}

namespace {

// Reads from a byte range; running past its end is an error.
struct PngSource {
  const png_byte* data;
  size_t size;
  // Never exceeds size, because ReadFromSource advances it only after checking the length; the
  // subtraction there therefore cannot wrap.
  size_t offset;
};

void ReadFromSource(png_structp png, png_bytep out, size_t length) {
  auto* source = static_cast<PngSource*>(png_get_io_ptr(png));
  // Compares with what is left instead of adding length to offset, which could overflow. png_error
  // does not return, so the copy below runs only when enough bytes remain.
  if (length > source->size - source->offset) png_error(png, "truncated");
  std::memcpy(out, source->data + source->offset, length);
  source->offset += length;
}

// Errors end the decoding (back to its setjmp) without a word on stderr: the
// caller reports them.
[[noreturn]] void QuietError(png_structp png, png_const_charp) {
  png_longjmp(png, 1);
}

// Stands in for libpng's default handler, which prints warnings to stderr.
void IgnoreWarning(png_structp, png_const_charp) {}

// What the header says and how the rows will come: 8-bit samples in the
// framework's byte order, 4 a pixel with alpha (not premultiplied), else 3.
// transparentKind: an alpha channel or a palette with transparent entries.
struct PngLayout {
  int width = 0;
  int height = 0;
  bool withAlpha = false;
  bool transparentKind = false;
};

// libpng reports errors by a long jump back to the setjmp of the function
// that called it, so these two hold nothing that needs a destructor.
bool ReadHeader(png_structp png, png_infop info, PngSource* source, PngLayout* out) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_read_fn(png, source, &ReadFromSource);
  // Damaged checksums are read through, as a lenient reader does.
  png_set_crc_action(png, PNG_CRC_QUIET_USE, PNG_CRC_QUIET_USE);
#ifdef PNG_IGNORE_ADLER32
  png_set_option(png, PNG_IGNORE_ADLER32, PNG_OPTION_ON);
#endif
  png_read_info(png, info);
  png_uint_32 width = 0, height = 0;
  int depth = 0, colour = 0, interlace = 0;
  png_get_IHDR(png, info, &width, &height, &depth, &colour, &interlace, nullptr, nullptr);
  // Checked before the values are narrowed to int, and before an image of that size is requested.
  if (width < 1 || height < 1 || width > (1u << 24) || height > (1u << 24)) return false;
  const bool transparentEntries = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
  const bool withAlpha = (colour & PNG_COLOR_MASK_ALPHA) != 0 || transparentEntries;
  // Every kind of pixel to 8-bit samples; 16-bit samples keep their high
  // byte. No gamma or colour-space chunk changes a value.
  if (colour == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  // This call only widens the samples of 1, 2 or 4 bits; a transparent grey is turned into alpha
  // by the separate tRNS step below.
  if (colour == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (transparentEntries) png_set_tRNS_to_alpha(png);
  if (depth == 16) png_set_strip_16(png);
  // Grey is spread over three channels, so 3 and 4 bytes a pixel are the only layouts left for
  // DecodePng.
  if ((colour & PNG_COLOR_MASK_COLOR) == 0) png_set_gray_to_rgb(png);
  if constexpr (std::endian::native == std::endian::little) {
    png_set_bgr(png);  // B, G, R(, A) in memory
  } else if (withAlpha) {
    png_set_swap_alpha(png);  // A, R, G, B in memory
  }
  // Has to come before the info update; with it png_read_image runs all passes of an interlaced
  // picture.
  png_set_interlace_handling(png);
  // Applies the conversions chosen above to info, so the row size read next describes the
  // converted rows and not those in the file.
  png_read_update_info(png, info);
  // The rows are written straight into the image, so a row longer than expected would overrun its
  // line. A picture 10 wide with alpha must give exactly 40 bytes.
  if (png_get_rowbytes(png, info) != static_cast<size_t>(width) * (withAlpha ? 4 : 3)) return false;
  out->width = static_cast<int>(width);
  out->height = static_cast<int>(height);
  out->withAlpha = withAlpha;
  // A single transparent colour in a grey or RGB picture does not count here. Finished then looks
  // at the pixels to see whether that colour occurs.
  out->transparentKind = (colour & PNG_COLOR_MASK_ALPHA) != 0 ||
                         (colour == PNG_COLOR_TYPE_PALETTE && transparentEntries);
  return true;
}

bool ReadRows(png_structp png, png_bytepp rows) {
  // Set anew because the jump target from ReadHeader belongs to a function that has already
  // returned.
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_image(png, rows);
  // Reads on to the end of the stream, so data cut off after the last pixel row is an error too.
  png_read_end(png, nullptr);
  return true;
}

// The rows decoded straight into a new image (every pixel written, so it is
// not cleared first); null on an error.
juce::Image DecodePng(png_structp png, png_infop info, PngSource* source, bool* transparentKind) {
  PngLayout layout;
  if (!ReadHeader(png, info, source, &layout)) return {};
  juce::Image image(layout.withAlpha ? juce::Image::ARGB : juce::Image::RGB, layout.width,
                    layout.height, false, juce::SoftwareImageType());
  {
    juce::Image::BitmapData pixels(image, juce::Image::BitmapData::writeOnly);
    // libpng writes packed pixels of 3 or 4 bytes, so an image with any other spacing between
    // pixels could not take the rows directly.
    if (pixels.pixelStride != (layout.withAlpha ? 4 : 3)) return {};
    MapPixelPages(pixels);
    // The vector lives here and not in ReadRows, so a jump out of libpng never skips its
    // destructor.
    std::vector<png_bytep> rows(static_cast<size_t>(layout.height));
    for (int y = 0; y < layout.height; ++y) rows[static_cast<size_t>(y)] = pixels.getLinePointer(y);
    if (!ReadRows(png, rows.data())) return {};
  }
  *transparentKind = layout.transparentKind;
  return image;
}

// The picture as the toolkit keeps it: ARGB premultiplied when it has any
// transparency, else RGB (also when a transparent colour of a grey or RGB
// picture appears in no pixel).
juce::Image Finished(juce::Image decoded, bool transparentKind) {
  if (decoded.getFormat() != juce::Image::ARGB) return decoded;
  const int width = decoded.getWidth(), height = decoded.getHeight();
  juce::Image::BitmapData pixels(decoded, juce::Image::BitmapData::readWrite);
  bool transparent = transparentKind;
  // Stops at the first pixel that is not fully opaque. With transparentKind set the scan is
  // skipped, so a picture with an alpha channel stays ARGB even when all its pixels are opaque.
  for (int y = 0; y < height && !transparent; ++y) {
    const auto* line = reinterpret_cast<const juce::PixelARGB*>(pixels.getLinePointer(y));
    for (int x = 0; x < width && !transparent; ++x) transparent = line[x].getAlpha() != 255;
  }
  if (transparent) {
    for (int y = 0; y < height; ++y) {
      auto* line = reinterpret_cast<juce::PixelARGB*>(pixels.getLinePointer(y));
      // libpng delivers plain colours and the framework draws with premultiplied ones: red 200 at
      // alpha 128 becomes about 100.
      for (int x = 0; x < width; ++x) line[x].premultiply();
    }
    return decoded;
  }
  // Not cleared, because the loop below writes every pixel.
  juce::Image opaque(juce::Image::RGB, width, height, false, juce::SoftwareImageType());
  juce::Image::BitmapData target(opaque, juce::Image::BitmapData::writeOnly);
  for (int y = 0; y < height; ++y) {
    const auto* from = reinterpret_cast<const juce::PixelARGB*>(pixels.getLinePointer(y));
    auto* to = reinterpret_cast<juce::PixelRGB*>(target.getLinePointer(y));
    for (int x = 0; x < width; ++x) to[x].set(from[x]);
  }
  return opaque;
}

}  // namespace

// PNG data is decoded with libpng's own calls, not the framework's reader:
// with the system libpng, the framework's error handler jumps into a dead
// stack frame on the first broken byte, and bad data must give an error, not
// a crash. Pixels come out as a plain reader gives them: no gamma applied,
// checksums not enforced. Rows are decoded straight into the image.
LoadedImage LoadPngData(std::string_view data) {
  static constexpr std::string_view kSignature("\x89PNG\r\n\x1a\n", 8);
  const LoadedImage invalid{{}, "Provided PNG data is not valid."};
  // The length is tested first, so shorter data never reaches the comparison. Data without the
  // signature is turned away before any libpng structure exists.
  if (data.size() < kSignature.size() || data.substr(0, kSignature.size()) != kSignature ||
      data.size() > static_cast<size_t>(std::numeric_limits<int>::max())) {
    return invalid;
  }
  png_structp png =
      png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, &QuietError, &IgnoreWarning);
  if (png == nullptr) return invalid;
  png_infop info = png_create_info_struct(png);
  // Starts at offset 0 although the signature was just compared, since libpng reads and checks
  // those eight bytes itself. The struct must outlive DecodePng, which hands libpng a pointer to
  // it.
  PngSource source{reinterpret_cast<const png_byte*>(data.data()), data.size(), 0};
  bool transparentKind = false;
  juce::Image decoded;
  if (info != nullptr) decoded = DecodePng(png, info, &source, &transparentKind);
  // Runs on success and on failure alike, before the result is examined. info can be null here
  // when its creation failed.
  png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr);
  if (!decoded.isValid()) return invalid;
  return {Finished(std::move(decoded), transparentKind), {}};
}

bool SavePngFile(const juce::Image& image, const std::string& path) {
  if (!image.isValid()) return false;
  // The picture is encoded in memory first, so a failed encoding leaves an existing file at path
  // untouched.
  juce::MemoryOutputStream encoded;
  juce::PNGImageFormat png;
  if (!png.writeImageToStream(image, encoded)) return false;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  out.write(static_cast<const char*>(encoded.getData()),
            static_cast<std::streamsize>(encoded.getDataSize()));
  // Closing flushes the buffered bytes, so a write that fails only then still shows up in the fail
  // test below.
  out.close();
  return !out.fail();
}

// Gives the size of the larger image that is later reduced by scale. Rounding up keeps it from
// being too small: 100 at a scale of 0.3 gives 333.33 and so 334. scale must not be 0.
juce::Point<int> ScratchSize(int width, int height, float scale) {
  return {static_cast<int>(std::ceil(static_cast<float>(width) / scale)),
          static_cast<int>(std::ceil(static_cast<float>(height) / scale))};
}

namespace {

// Draws source scaled to fill target, with the toolkit's best resampling.
void DrawResampled(juce::Image& target, const juce::Image& source) {
  juce::Graphics g(target);
  g.setImageResamplingQuality(juce::Graphics::highResamplingQuality);
  // The last argument, false, draws the source's own colours instead of using its alpha as a mask
  // for the current brush.
  g.drawImage(source, 0, 0, target.getWidth(), target.getHeight(), 0, 0, source.getWidth(),
              source.getHeight(), false);
}

// Gamma conversion tables: bytes to linear light, and linear light (in 4096
// steps) back to bytes.
struct GammaTables {
  std::array<float, 256> toLinear;
  std::array<juce::uint8, 4096> toGamma;
};

// With gamma 2, byte 128 becomes 0.25196 in linear light. ToByte turns that into step 1032, and
// toGamma[1032] gives 128 again.
GammaTables MakeGammaTables(float gamma) {
  GammaTables tables;
  for (int i = 0; i < 256; ++i) {
    tables.toLinear[static_cast<size_t>(i)] =
        static_cast<float>(std::pow(static_cast<double>(i) / 255.0, static_cast<double>(gamma)));
  }
  for (int j = 0; j < 4096; ++j) {
    double v =
        std::pow(static_cast<double>(j) / 4096.0, 1.0 / static_cast<double>(gamma)) * 255.0 + 0.5;
    // A gamma of 0 or less gives values outside the range (or none): limit them.
    if (!(v >= 0.0)) v = 0.0;
    tables.toGamma[static_cast<size_t>(j)] = static_cast<juce::uint8>(std::min(v, 255.0));
  }
  return tables;
}

// Scales, rounds to the nearest step and limits the result to 0..top. The value 1.0 with 4096
// steps would give 4096, one past the table, and is held at 4095.
int ToByte(float value, float steps, int top) {
  const float v = value * steps + 0.5f;
  // Written as a negated comparison so that a value that is not a number also ends up as 0.
  if (!(v >= 0.0f)) return 0;
  return std::min(static_cast<int>(v), top);
}

}  // namespace

// Reduces scratch row by row with one resampler per channel, working on linear light and on
// colours without premultiplication. Input rows go in through PutLine and finished rows come out
// through GetLine, so only the resamplers hold intermediate data. On a refused size or a failed
// PutLine the caller gets a cleared image of the requested size.
juce::Image ResampleImage(const juce::Image& scratch, int width, int height,
                          const ResampleFilter& filter, float gamma) {
  const BitmapFormat format = FormatOf(scratch);
  juce::Image result = CreateBitmapImage(width, height, format);
  if (std::max(scratch.getWidth(), scratch.getHeight()) > 16384) {
    std::printf("Image is too large!\n");
    std::fflush(stdout);
    return result;
  }
  const int channels = format == BitmapFormat::kRgba ? 4 : format == BitmapFormat::kRgb ? 3 : 1;
  const GammaTables tables = MakeGammaTables(gamma);

  std::vector<Resampler> resamplers;
  resamplers.reserve(static_cast<size_t>(channels));
  // The sizes and the filter are the same for all channels, so the remaining resamplers take over
  // the weights of this first one.
  resamplers.emplace_back(scratch.getWidth(), scratch.getHeight(), width, height, filter);
  for (int c = 1; c < channels; ++c) {
    resamplers.emplace_back(scratch.getWidth(), scratch.getHeight(), width, height,
                            resamplers.front().SharedWeights());
  }

  // Channel order: red, green, blue, then alpha.
  std::vector<std::vector<float>> rows(static_cast<size_t>(channels),
                                       std::vector<float>(static_cast<size_t>(scratch.getWidth())));
  const juce::Image::BitmapData source(scratch, juce::Image::BitmapData::readOnly);
  juce::Image::BitmapData target(result, juce::Image::BitmapData::writeOnly);
  // Counts the rows already stored; it runs independently of y, since input and output heights
  // differ.
  int outputRow = 0;
  for (int y = 0; y < scratch.getHeight(); ++y) {
    for (int x = 0; x < scratch.getWidth(); ++x) {
      const juce::uint8* p = source.getPixelPointer(x, y);
      const size_t i = static_cast<size_t>(x);
      if (format == BitmapFormat::kRgba) {
        const juce::PixelARGB pixel = *reinterpret_cast<const juce::PixelARGB*>(p);
        const int a = pixel.getAlpha();
        // A stored 64 at alpha 128 is restored to 64 * 255 / 128 = 127. Alpha 0 is handled apart
        // to avoid a division by zero, and min limits a colour that is larger than its alpha.
        std::array<int, 3> colour = {pixel.getRed(), pixel.getGreen(), pixel.getBlue()};
        for (int& c : colour) {
          // Undo the premultiplication.
          if (a == 0)
            c = 0;
          else if (a < 255)
            c = std::min(255, c * 255 / a);
        }
        for (size_t c = 0; c < 3; ++c) rows[c][i] = tables.toLinear[static_cast<size_t>(colour[c])];
        // Alpha is coverage and not light, so it is scaled evenly and skips the gamma table, here
        // and on the way back.
        rows[3][i] = static_cast<float>(a) / 255.0f;
      } else if (format == BitmapFormat::kRgb) {
        const juce::PixelRGB pixel = *reinterpret_cast<const juce::PixelRGB*>(p);
        rows[0][i] = tables.toLinear[pixel.getRed()];
        rows[1][i] = tables.toLinear[pixel.getGreen()];
        rows[2][i] = tables.toLinear[pixel.getBlue()];
      } else {
        rows[0][i] = tables.toLinear[p[0]];
      }
    }
    for (int c = 0; c < channels; ++c) {
      // On failure the partly filled result is dropped and a cleared image goes back instead.
      if (!resamplers[static_cast<size_t>(c)].PutLine(rows[static_cast<size_t>(c)].data())) {
        std::printf("Out of memory!\n");
        std::fflush(stdout);
        return CreateBitmapImage(width, height, format);
      }
    }
    // Store every destination row that all channels have finished.
    for (;;) {
      // One input row may complete no output row or several, hence the loop around this. The
      // channels get the same rows and weights and so finish in step; asking stops at the first
      // channel that has nothing ready.
      std::array<const float*, 4> finished{};
      bool ready = true;
      for (int c = 0; c < channels && ready; ++c) {
        finished[static_cast<size_t>(c)] = resamplers[static_cast<size_t>(c)].GetLine();
        ready = finished[static_cast<size_t>(c)] != nullptr;
      }
      if (!ready) break;
      for (int x = 0; x < width; ++x) {
        juce::uint8* q = target.getPixelPointer(x, outputRow);
        auto colour = [&](int c) {
          return tables.toGamma[static_cast<size_t>(
              ToByte(finished[static_cast<size_t>(c)][x], 4096.0f, 4095))];
        };
        if (format == BitmapFormat::kRgba) {
          const int a = ToByte(finished[3][x], 255.0f, 255);
          std::array<int, 3> rgb = {colour(0), colour(1), colour(2)};
          // The reverse of the step at the input: colour 200 at alpha 128 is stored as (200 * 128
          // + 127) / 256 = 100.
          for (int& c : rgb) {
            // Premultiply again.
            if (a == 0)
              c = 0;
            else if (a != 255)
              c = (c * a + 127) / 256;
          }
          reinterpret_cast<juce::PixelARGB*>(q)->setARGB(
              static_cast<juce::uint8>(a), static_cast<juce::uint8>(rgb[0]),
              static_cast<juce::uint8>(rgb[1]), static_cast<juce::uint8>(rgb[2]));
        } else if (format == BitmapFormat::kRgb) {
          reinterpret_cast<juce::PixelRGB*>(q)->setARGB(255, colour(0), colour(1), colour(2));
        } else {
          q[0] = colour(0);
        }
      }
      ++outputRow;
    }
  }
  return result;
}

void ReduceOnto(juce::Image& bitmap, const juce::Image& scratch, float scale,
                const ResampleFilter& filter, float gamma) {
  // Both 0.5 and 0.25 are exact in binary, so comparing floats for equality works here. filter and
  // gamma have no effect on these two paths.
  if (scale == 0.5f) {
    DrawResampled(bitmap, scratch);
    return;
  }
  if (scale == 0.25f) {
    // Goes down in two halvings through an image twice the size of bitmap, so each drawing step
    // reduces by about 2.
    juce::Image half =
        CreateBitmapImage(bitmap.getWidth() * 2, bitmap.getHeight() * 2, FormatOf(bitmap));
    DrawResampled(half, scratch);
    DrawResampled(bitmap, half);
    return;
  }
  const juce::Image reduced =
      ResampleImage(scratch, bitmap.getWidth(), bitmap.getHeight(), filter, gamma);
  // Drawn over bitmap and not copied into it, so earlier contents stay visible where the reduced
  // image is transparent.
  juce::Graphics g(bitmap);
  g.drawImageAt(reduced, 0, 0);
}

void BlurOnto(juce::Image& bitmap, const juce::Image& scratch) {
  juce::ImageConvolutionKernel kernel(6);
  kernel.createGaussianBlur(3.0f);
  // Reads from scratch and writes to bitmap; the framework expects both to have the same size and
  // format.
  kernel.applyToImage(bitmap, scratch, bitmap.getBounds());
}

BitmapCache& BitmapCache::Instance() {
  // Built on the first call, which C++ makes safe between threads, and destroyed at program exit
  // together with the images it owns.
  static BitmapCache cache;
  return cache;
}

void BitmapCache::Add(const std::string& name, juce::Image* image, bool editable,
                      const std::optional<std::string>& information) {
  std::lock_guard<std::mutex> hold(lock_);
  // Reusing a name redirects it to the new image, but the old one stays in owned_ and alive, so
  // pointers handed out earlier remain valid. A null image is recorded as a known name without a
  // picture.
  entries_[name] = image;
  if (image != nullptr) {
    owned_.insert(image);
    // The mark belongs to the image, not to the name, so adding the same image under another name
    // changes it for both.
    editable_[image] = editable;
  }
  // Without new information, a text stored earlier under this name stays.
  if (information.has_value()) informations_[name] = *information;
}

// An unknown name gives no entry at all, while a name stored with a null image gives an entry
// whose image is null.
std::optional<BitmapCache::Entry> BitmapCache::Find(const std::string& name) {
  std::lock_guard<std::mutex> hold(lock_);
  const auto found = entries_.find(name);
  if (found == entries_.end()) return std::nullopt;
  Entry entry;
  entry.image = found->second;
  // The lookup by [] inserts a mark when there is none, so even finding can change the table and
  // needs the lock.
  if (entry.image != nullptr) entry.editable = editable_[entry.image];  // a missing mark: false
  const auto info = informations_.find(name);
  if (info != informations_.end()) entry.information = info->second;
  return entry;
}

bool BitmapCache::Owns(const juce::Image* image) {
  std::lock_guard<std::mutex> hold(lock_);
  // The cast only matches the key type of the table; the image itself is neither read nor changed.
  return owned_.count(const_cast<juce::Image*>(image)) != 0;
}

BitmapCache::~BitmapCache() {
  std::lock_guard<std::mutex> hold(lock_);
  // Deletes through owned_ and not entries_, because images whose name was reused are no longer
  // listed there.
  for (juce::Image* image : owned_) delete image;
  owned_.clear();
  entries_.clear();
  informations_.clear();
  editable_.clear();
}

}  // namespace zyq::toolkit
