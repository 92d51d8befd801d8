#pragma once
// The process-wide store of panel bitmaps. Bitmaps are stored at twice the
// resolution at which they are shown: the bitmap "name" is read from the file
// "name@2x.png" and carries the image property "scaling" 0.5. Every result,
// a failed one included, is kept by its key for the rest of the run, so each
// file is read at most once and a missing one is reported once.
//
// The cache is emptied when the GUI framework shuts down (images must not
// outlive it); later requests load again.

#include <juce_graphics/juce_graphics.h>

#include <cstddef>
#include <string>
#include <vector>

namespace QuorvaneGUI {

class ImageFactory {
 public:
  ImageFactory() = delete;

  // The default folder of bitmaps; set again at every instance's birth, on
  // any thread, while the toolkit's thread may read it (under a lock).
  static void SetImagePath(const std::string& folder);
  static std::string GetImagePath();

  // Fills image with the bitmap of that name; frame -1 means no frame number
  // (else the key is "name-frame"). The file is looked for in the extra
  // folders in order (empty entries skipped), then in defaultFolder. The
  // cache is keyed by the key alone: the folders of later requests for a key
  // play no part. A missing or unreadable file gives a null image.
  static void GetImage(juce::Image& image, const std::string& defaultFolder,
                       const std::string& name, int frame = -1,
                       const std::vector<std::string>& extraFolders = {});

  // The key of a bitmap: name, or name + "-" + frame when frame is not -1.
  static std::string KeyOf(const std::string& name, int frame);

  // Number of keys held (diagnostics and tests).
  static std::size_t CachedImageCount();
};

}  // namespace QuorvaneGUI
