// How the staged panel bitmaps are stored, which decides what decoding them
// costs when the editor opens: 8-bit samples, no interlacing, every row
// unfiltered, and an alpha channel only in bitmaps with a transparent pixel.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const fs::path kBitmaps = fs::path(QUORVANE_STAGED_PRODUCT) / "Bitmaps";

std::uint32_t BigEndian(const std::string& bytes, size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])) << 24 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 3]));
}

// A PNG's header fields and its rows as stored (each led by its filter byte).
struct StoredPng {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int depth = 0;
  int colourType = 0;
  int interlace = 0;
  std::vector<unsigned char> rows;
};

// The chunks walked by hand; false when the file is not a PNG as written by
// the panel maker or its data does not inflate to exactly the rows.
bool ReadStored(const fs::path& file, StoredPng* png) {
  std::ifstream in(file, std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (bytes.size() < 8 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) return false;
  std::string data;
  for (size_t at = 8; at + 12 <= bytes.size();) {
    const std::uint32_t length = BigEndian(bytes, at);
    const std::string type = bytes.substr(at + 4, 4);
    if (at + 12 + length > bytes.size()) return false;
    if (type == "IHDR" && length == 13) {
      png->width = BigEndian(bytes, at + 8);
      png->height = BigEndian(bytes, at + 12);
      png->depth = static_cast<unsigned char>(bytes[at + 16]);
      png->colourType = static_cast<unsigned char>(bytes[at + 17]);
      png->interlace = static_cast<unsigned char>(bytes[at + 20]);
    } else if (type == "IDAT") {
      data += bytes.substr(at + 8, length);
    }
    at += 12 + length;
  }
  const int channels = png->colourType == 6 ? 4 : 3;
  png->rows.resize(static_cast<size_t>(png->height) * (1 + png->width * channels));
  uLongf size = png->rows.size();
  return uncompress(png->rows.data(), &size, reinterpret_cast<const Bytef*>(data.data()),
                    data.size()) == Z_OK &&
         size == png->rows.size();
}

TEST(PanelBitmapEncoding, RowsAreUnfilteredAndOpaqueBitmapsHaveNoAlpha) {
  int checked = 0, withAlpha = 0;
  for (const auto& entry : fs::directory_iterator(kBitmaps)) {
    if (entry.path().extension() != ".png") continue;
    SCOPED_TRACE(entry.path().filename().string());
    StoredPng png;
    ASSERT_TRUE(ReadStored(entry.path(), &png));
    EXPECT_EQ(png.depth, 8);
    EXPECT_EQ(png.interlace, 0);
    ASSERT_TRUE(png.colourType == 2 || png.colourType == 6) << png.colourType;
    const size_t channels = png.colourType == 6 ? 4 : 3;
    const size_t stride = 1 + png.width * channels;
    bool transparent = false;
    for (size_t row = 0; row < png.height; ++row) {
      const unsigned char* line = png.rows.data() + row * stride;
      ASSERT_EQ(line[0], 0) << "row " << row << " is filtered";
      for (size_t x = 0; channels == 4 && x < png.width && !transparent; ++x)
        transparent = line[1 + x * 4 + 3] != 255;
    }
    if (channels == 4) {
      EXPECT_TRUE(transparent) << "an opaque bitmap stored with alpha";
      ++withAlpha;
    }
    ++checked;
  }
  // The panel backgrounds (opaque) and the control bitmaps (with transparent
  // edges) are all there.
  EXPECT_GT(checked, 60);
  EXPECT_GT(withAlpha, 20);
  EXPECT_GT(checked - withAlpha, 20);
}

}  // namespace
