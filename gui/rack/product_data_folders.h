#pragma once
// The data folders the product's script names through callbacks.getDataPath
// at special request 10: fonts, bitmaps and panel definitions. Process-wide;
// the image and font factories and the panel definition loader read their
// folders from here.

#include <string>

namespace Quorvane {

struct ProductDataFolders {
  std::string fonts;    // "Fonts"
  std::string bitmaps;  // "Bitmaps"
  std::string modules;  // "Modules": the ".zyq-gui" panel definitions
};

void SetFontFolder(const std::string& folder);
void SetBitmapFolder(const std::string& folder);
void SetModuleDefinitionFolder(const std::string& folder);
ProductDataFolders GetProductDataFolders();

}  // namespace Quorvane
