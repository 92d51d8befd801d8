// PNG decoding against a plain reference reader (stb_image): every kind of
// PNG the format allows decodes to the same image format and the same
// premultiplied pixels, and damaged data gives an error.
#include <gtest/gtest.h>
#include <png.h>
#include <stb_image.h>

#include <csetjmp>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "script/toolkit/bitmaps.h"

namespace {

using namespace zyq::toolkit;

// One image for Encode to write. transparentEntry means a list of alphas for palette images but a
// single transparent colour for gray and RGB ones. It stays false for the types that carry an
// alpha channel, because PNG forbids tRNS there.
struct Kind {
  const char* name;
  int colour;  // PNG_COLOR_TYPE_*
  int depth;
  bool transparentEntry;  // a tRNS chunk
  bool interlaced;
  bool gammaChunk;  // a gAMA chunk far from the usual display gamma
};

// libpng's write callback. It hands over the file in pieces, so the bytes are appended to the
// string that Encode registered as the io pointer.
void AppendBytes(png_structp png, png_bytep data, size_t length) {
  auto* out = static_cast<std::string*>(png_get_io_ptr(png));
  out->append(reinterpret_cast<const char*>(data), length);
}

// A palette pixel is one index into the colour table, so it counts as a single sample like gray.
// The default covers RGBA.
int SamplesPerPixel(int colour) {
  switch (colour) {
    case PNG_COLOR_TYPE_GRAY:
    case PNG_COLOR_TYPE_PALETTE:
      return 1;
    case PNG_COLOR_TYPE_GRAY_ALPHA:
      return 2;
    case PNG_COLOR_TYPE_RGB:
      return 3;
    default:
      return 4;
  }
}

// Rows of packed samples with values that vary in every channel; samples of
// 16 bits get different low bytes so that dropping them shows.
std::vector<std::vector<png_byte>> MakeRows(const Kind& kind, int width, int height) {
  const int samples = SamplesPerPixel(kind.colour);
  // The largest sample, 1 for depth 1 and 65535 for depth 16. For palette images it is also the
  // last index of the table Encode builds with 1 << depth entries, so no pixel points outside it.
  const int maxValue = (1 << kind.depth) - 1;
  std::vector<std::vector<png_byte>> rows(height);
  for (int y = 0; y < height; ++y) {
    std::vector<int> values;
    for (int x = 0; x < width; ++x) {
      // With 16 bits the values of a 23 x 9 RGBA image do not wrap. The last sample (x 22, y 8, s
      // 3) is 814 + 88 + 159 + 176 = 1237, stored as high byte 4 and low byte 213.
      for (int s = 0; s < samples; ++s)
        values.push_back((x * 37 + y * 11 + s * 53 + x * y) % (maxValue + 1));
    }
    std::vector<png_byte>& row = rows[y];
    if (kind.depth == 16) {
      // PNG stores 16-bit samples with the high byte first.
      for (int v : values) {
        row.push_back(static_cast<png_byte>(v >> 8));
        row.push_back(static_cast<png_byte>(v & 0xFF));
      }
    } else if (kind.depth == 8) {
      for (int v : values) row.push_back(static_cast<png_byte>(v));
    } else {
      // Packs samples from the high bits down, as PNG wants. The depths 1, 2 and 4 divide 8, so
      // bits lands on 8 exactly. Row 0 at depth 2 starts 0, 1, 2, 3, which gives the byte 0x1B.
      int bits = 0, acc = 0;
      for (int v : values) {
        acc = (acc << kind.depth) | v;
        bits += kind.depth;
        if (bits == 8) {
          row.push_back(static_cast<png_byte>(acc));
          bits = acc = 0;
        }
      }
      // Moves the samples of a partly filled last byte to its high end. At depth 1 a width of 23
      // leaves 7 bits, which shift left by 1.
      if (bits > 0) row.push_back(static_cast<png_byte>(acc << (8 - bits)));
    }
  }
  return rows;
}

// Writes the image into memory with libpng and returns the file's bytes, or an empty string when
// libpng reports an error. Callers must check for the empty result.
std::string Encode(const Kind& kind, int width, int height) {
  std::string out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  auto rows = MakeRows(kind, width, height);
  std::vector<png_bytep> pointers;
  // These point into rows, which must therefore stay alive and unresized until png_write_image has
  // run.
  for (auto& row : rows) pointers.push_back(row.data());
  std::vector<png_color> palette;
  std::vector<png_byte> alphas;
  // Fills as many entries as the depth can index, at most 256. Green falls by one per entry, so no
  // two colours are equal even where the casts wrap red and blue.
  for (int i = 0; i < (1 << kind.depth) && i < 256; ++i) {
    palette.push_back({static_cast<png_byte>(i * 7), static_cast<png_byte>(255 - i),
                       static_cast<png_byte>(i * 3 + 1)});
    // Cycles through clear, half and opaque, so a transparent palette exercises different
    // premultiplication results.
    alphas.push_back(static_cast<png_byte>(i % 3 == 0 ? 0 : (i % 3 == 1 ? 128 : 255)));
  }
  // libpng reports errors by jumping back here. The strings and vectors are built above this line,
  // so the jump does not skip their destructors.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return {};
  }
  png_set_write_fn(png, &out, &AppendBytes, nullptr);
  png_set_IHDR(png, info, width, height, kind.depth, kind.colour,
               kind.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (kind.colour == PNG_COLOR_TYPE_PALETTE) {
    png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
    if (kind.transparentEntry)
      png_set_tRNS(png, info, alphas.data(), static_cast<int>(alphas.size()), nullptr);
  } else if (kind.transparentEntry) {
    // The colour of the first pixel is the transparent one (the first
    // samples of a row of less than 8 bits are 0).
    const auto sample = [&](int s) -> png_uint_16 {
      if (kind.depth < 8) return 0;
      if (kind.depth == 8) return rows[0][s];
      // Joins the two bytes that MakeRows split. For RGB the first pixel is 0, 53, 106 at both 8
      // and 16 bits.
      return static_cast<png_uint_16>(rows[0][2 * s] << 8 | rows[0][2 * s + 1]);
    };
    png_color_16 colour{};
    // For gray images samples 1 and 2 belong to neighbouring pixels, which does no harm as libpng
    // writes just the gray field for that type.
    colour.gray = sample(0);
    colour.red = sample(0);
    colour.green = sample(1);
    colour.blue = sample(2);
    png_set_tRNS(png, info, nullptr, 0, &colour);
  }
  // stb_image ignores this chunk, so a match means the toolkit leaves the sample values
  // uncorrected too.
  if (kind.gammaChunk) png_set_gAMA(png, info, 1.0);
  // Writes the chunks that precede the pixels, so palette, transparency and gamma have to be set
  // by now.
  png_write_info(png, info);
  // Takes whole rows even for interlaced files, since libpng splits them into the Adam7 passes
  // itself.
  png_write_image(png, pointers.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

struct Reference {
  juce::Image::PixelFormat format;
  std::vector<std::uint32_t> argb;  // premultiplied, as the toolkit stores them
};

// The reference: stb's RGBA, transparent when the file carries alpha or any
// pixel is not opaque, premultiplied by the framework's own rule.
Reference Decode(const std::string& bytes, int* width, int* height) {
  int channels = 0;
  // The 4 requests RGBA output whatever the file holds, while channels receives the file's own
  // count.
  std::unique_ptr<stbi_uc, void (*)(void*)> rgba(
      stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()),
                            static_cast<int>(bytes.size()), width, height, &channels, 4),
      &stbi_image_free);
  Reference reference{juce::Image::RGB, {}};
  if (rgba == nullptr) return reference;
  const size_t count = static_cast<size_t>(*width) * static_cast<size_t>(*height);
  bool alpha = channels == 2 || channels == 4;
  // Looks for a pixel that is not opaque when the channel count shows no alpha, and stops at the
  // first one.
  for (size_t i = 0; i < count && !alpha; ++i) alpha = rgba.get()[i * 4 + 3] != 255;
  reference.format = alpha ? juce::Image::ARGB : juce::Image::RGB;
  for (size_t i = 0; i < count; ++i) {
    const stbi_uc* p = rgba.get() + i * 4;
    juce::PixelARGB pixel;
    pixel.setARGB(alpha ? p[3] : 255, p[0], p[1], p[2]);
    // Alpha 255 leaves the colours alone and alpha 0 clears them, so colours hidden under fully
    // transparent pixels cannot cause a difference.
    pixel.premultiply();
    reference.argb.push_back(pixel.getNativeARGB());
  }
  return reference;
}

TEST(PngDecoding, EveryKindMatchesTheReferenceReader) {
  const Kind kinds[] = {
      {"gray 1", PNG_COLOR_TYPE_GRAY, 1, false, false, false},
      {"gray 2", PNG_COLOR_TYPE_GRAY, 2, false, false, false},
      {"gray 4 transparent", PNG_COLOR_TYPE_GRAY, 4, true, false, false},
      {"gray 8", PNG_COLOR_TYPE_GRAY, 8, false, false, false},
      {"gray 8 transparent", PNG_COLOR_TYPE_GRAY, 8, true, false, false},
      {"gray 16", PNG_COLOR_TYPE_GRAY, 16, false, false, false},
      {"gray alpha 8", PNG_COLOR_TYPE_GRAY_ALPHA, 8, false, false, false},
      {"gray alpha 16", PNG_COLOR_TYPE_GRAY_ALPHA, 16, false, false, false},
      {"rgb 8", PNG_COLOR_TYPE_RGB, 8, false, false, false},
      {"rgb 8 transparent", PNG_COLOR_TYPE_RGB, 8, true, false, false},
      {"rgb 16", PNG_COLOR_TYPE_RGB, 16, false, false, false},
      {"rgb 16 transparent", PNG_COLOR_TYPE_RGB, 16, true, false, false},
      {"rgba 8", PNG_COLOR_TYPE_RGBA, 8, false, false, false},
      {"rgba 8 interlaced", PNG_COLOR_TYPE_RGBA, 8, false, true, false},
      {"rgba 8 gamma 1", PNG_COLOR_TYPE_RGBA, 8, false, false, true},
      {"rgba 16", PNG_COLOR_TYPE_RGBA, 16, false, false, false},
      {"palette 1", PNG_COLOR_TYPE_PALETTE, 1, false, false, false},
      {"palette 4 transparent", PNG_COLOR_TYPE_PALETTE, 4, true, false, false},
      {"palette 8", PNG_COLOR_TYPE_PALETTE, 8, false, false, false},
      {"palette 8 transparent interlaced", PNG_COLOR_TYPE_PALETTE, 8, true, true, false},
  };
  for (const Kind& kind : kinds) {
    SCOPED_TRACE(kind.name);
    // 23 is no multiple of 8, so depths below 8 end each row in a partly filled byte.
    const int width = 23, height = 9;
    const std::string bytes = Encode(kind, width, height);
    ASSERT_FALSE(bytes.empty());
    int refWidth = 0, refHeight = 0;
    const Reference reference = Decode(bytes, &refWidth, &refHeight);
    ASSERT_EQ(refWidth, width);
    ASSERT_EQ(refHeight, height);

    const LoadedImage loaded = LoadPngData(bytes);
    ASSERT_TRUE(loaded.error.empty()) << loaded.error;
    ASSERT_EQ(loaded.image.getWidth(), width);
    ASSERT_EQ(loaded.image.getHeight(), height);
    EXPECT_EQ(loaded.image.getFormat(), reference.format);
    const juce::Image::BitmapData pixels(loaded.image, juce::Image::BitmapData::readOnly);
    // Counted rather than asserted per pixel, so a bad kind gives one failure with the size of the
    // damage.
    int differing = 0;
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const juce::uint8* p = pixels.getPixelPointer(x, y);
        // The pixel layout follows the loaded format. PixelRGB has no alpha and reports 255, which
        // matches the opaque values in the reference.
        const std::uint32_t argb =
            loaded.image.getFormat() == juce::Image::RGB
                ? reinterpret_cast<const juce::PixelRGB*>(p)->getNativeARGB()
                : reinterpret_cast<const juce::PixelARGB*>(p)->getNativeARGB();
        if (argb != reference.argb[static_cast<size_t>(y) * width + x]) ++differing;
      }
    }
    EXPECT_EQ(differing, 0);
  }
}

TEST(PngDecoding, DamagedDataIsAnError) {
  const Kind kind{"rgba 8", PNG_COLOR_TYPE_RGBA, 8, false, false, false};
  const std::string bytes = Encode(kind, 40, 30);
  // The undamaged file must load, or the errors below would prove nothing.
  ASSERT_TRUE(LoadPngData(bytes).error.empty());
  const std::string invalid = "Provided PNG data is not valid.";
  // Cut inside the header, inside the pixel data, and just before the end.
  for (size_t keep : {size_t{20}, bytes.size() / 2, bytes.size() - 13}) {
    // 20 bytes are the signature (8), the chunk length and type (8) and the width (4), so the
    // height is missing. Dropping 13 removes the 12-byte IEND chunk and one checksum byte of the
    // pixel data.
    SCOPED_TRACE(keep);
    EXPECT_EQ(LoadPngData(bytes.substr(0, keep)).error, invalid);
  }
  // A header that claims no pixels.
  std::string empty = bytes;
  // Bytes 16 to 23 hold the width and height in the IHDR chunk.
  for (int i = 16; i < 24; ++i) empty[i] = '\0';
  EXPECT_EQ(LoadPngData(empty).error, invalid);
}

}  // namespace
