#pragma once
// The process-wide store of the product's fonts, read from the font files of
// the data folder "Fonts". A font is made once per (file name, height, style)
// and handed out as a pointer to the cached object; a file that cannot be
// read gives the default sans-serif typeface (with the style flags) instead,
// cached the same way.
//
// The fonts are deleted when the GUI framework shuts down (fonts must not
// outlive it): pointers are valid until then and must not be kept beyond the
// GUI's life. Later requests make new fonts.

#include <juce_graphics/juce_graphics.h>

#include <cstddef>
#include <string>

namespace QuorvaneGUI {

class FontFactory {
 public:
  FontFactory() = delete;

  // Style flags, those of juce::Font: 1 bold, 2 italic, 4 underlined, added.
  static void SetFontPath(const std::string& folder);
  static std::string GetFontPath();

  // The font of that file at that height (in points) and style, never null.
  // A file that loads ignores the style flags.
  static juce::Font* GetFont(const std::string& fileName, float height, int style);

  // Number of fonts held (diagnostics and tests).
  static std::size_t CachedFontCount();
};

}  // namespace QuorvaneGUI
