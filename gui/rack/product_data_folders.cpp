#include "gui/rack/product_data_folders.h"

#include <mutex>

namespace Quorvane {
namespace {

std::mutex& FoldersMutex() {
  static std::mutex mutex;
  return mutex;
}

ProductDataFolders& Folders() {
  static ProductDataFolders folders;
  return folders;
}

}  // namespace

// The font factory, the image factory and the panel definition loader take
// their folders from these setters as they join.
void SetFontFolder(const std::string& folder) {
  std::lock_guard<std::mutex> hold(FoldersMutex());
  Folders().fonts = folder;
}

void SetBitmapFolder(const std::string& folder) {
  std::lock_guard<std::mutex> hold(FoldersMutex());
  Folders().bitmaps = folder;
}

void SetModuleDefinitionFolder(const std::string& folder) {
  std::lock_guard<std::mutex> hold(FoldersMutex());
  Folders().modules = folder;
}

ProductDataFolders GetProductDataFolders() {
  std::lock_guard<std::mutex> hold(FoldersMutex());
  return Folders();
}

}  // namespace Quorvane
