// Bitmaps for scripts, the native side: pixel formats, raw pixel data, cropping
// to the visible content, PNG files, the "scaling" of a picture, reducing a
// picture drawn at a higher resolution onto a bitmap (with the toolkit's
// resampling or a named separable filter under a gamma), blurring, and the
// process-wide bitmap cache.
#pragma once

#include <juce_graphics/juce_graphics.h>

#include <cstddef>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>

#include "script/toolkit/resample_filters.h"

namespace zyq::toolkit {

enum class BitmapFormat { kSingle, kRgb, kRgba };

int BytesPerPixel(BitmapFormat format);
BitmapFormat FormatOf(const juce::Image& image);

// A cleared image of the format (single channel, RGB or ARGB).
juce::Image CreateBitmapImage(int width, int height, BitmapFormat format);

// The error text for raw data of the wrong length, or nothing when it fits.
std::optional<std::string> DataSizeError(size_t length, int width, int height, BitmapFormat format);

// Copies raw pixels (rows from the top, no padding; RGBA not premultiplied)
// into an image of that format and size.
void FillFromBytes(juce::Image& image, std::string_view data, BitmapFormat format);

// The visible content of an ARGB image (alpha not 0), aligned outwards to
// multiples of align; nothing when no pixel is visible.
struct CropBox {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
};
std::optional<CropBox> VisibleBox(const juce::Image& image, int align);
// A new cleared ARGB image of the box's size holding the image's pixels of it.
juce::Image CropImage(const juce::Image& image, const CropBox& box);

// The image property "scaling" (1 when missing or 0) and the logical size
// that it gives: the pixel size times the scaling.
float ImageScaling(const juce::Image& image);
void SetImageScaling(juce::Image& image, float scaling);
juce::Point<float> LogicalSize(const juce::Image& image);

// Maps the pages of a new image's pixels (64 KB or more) in one call, before
// anything writes them. Written row by row, a large bitmap would otherwise
// take one page fault per page, which costs several times more. Where the
// system cannot, the pages come as written. The pixels stay as they are.
void MapPixelPages(const juce::Image::BitmapData& pixels);

// PNG. Load errors: "Could not open PNG file: <path>", "PNG file <path> is not
// valid.", "Provided PNG data is not valid.".
struct LoadedImage {
  juce::Image image;
  std::string error;  // empty on success
};
LoadedImage LoadPngFile(const std::string& path);
LoadedImage LoadPngData(std::string_view data);
// Encodes the image and writes it to path, replacing any file there. False
// when it could not be encoded or written (an existing file is then left as
// it was when encoding failed).
bool SavePngFile(const juce::Image& image, const std::string& path);

// The size of the scratch image a list is drawn into for a bitmap of the
// given size at the given scale: ceil(size / scale) in 32-bit floats.
juce::Point<int> ScratchSize(int width, int height, float scale);

// Draws the scratch picture reduced to the bitmap's size over the bitmap:
// exactly 0.5 and 0.25 with the toolkit's high-quality resampling (0.25 in two
// halvings), any other scale with the filter under the gamma.
void ReduceOnto(juce::Image& bitmap, const juce::Image& scratch, float scale,
                const ResampleFilter& filter, float gamma);

// The scratch picture resampled to width x height with the filter, colour
// channels through the gamma (to linear light and back) and not premultiplied
// while filtered. On failure writes "Image is too large!" or "Out of memory!"
// to stdout and returns a cleared image.
juce::Image ResampleImage(const juce::Image& scratch, int width, int height,
                          const ResampleFilter& filter, float gamma);

// Replaces the bitmap's pixels by the scratch picture blurred (Gaussian,
// radius 3, kernel size 6).
void BlurOnto(juce::Image& bitmap, const juce::Image& scratch);

// The process-wide store of named bitmaps that outlive a GUI. It owns the
// images put into it (until the process ends) and remembers whether each was
// editable when cached.
class BitmapCache {
 public:
  static BitmapCache& Instance();

  struct Entry {
    juce::Image* image = nullptr;
    std::optional<std::string> information;
    bool editable = false;  // the mark of the image (false for none)
  };
  // Stores name -> image (may be null), takes ownership of the image, marks it.
  void Add(const std::string& name, juce::Image* image, bool editable,
           const std::optional<std::string>& information);
  // The entry of the name, or nothing when the name was never cached.
  std::optional<Entry> Find(const std::string& name);
  bool Owns(const juce::Image* image);

  ~BitmapCache();

 private:
  BitmapCache() = default;
  std::mutex lock_;
  std::unordered_map<std::string, juce::Image*> entries_;
  std::unordered_map<std::string, std::string> informations_;
  std::unordered_map<const juce::Image*, bool> editable_;
  std::set<juce::Image*> owned_;
};

}  // namespace zyq::toolkit
