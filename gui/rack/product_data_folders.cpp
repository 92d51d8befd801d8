/*
 * Keeps one process-wide panel definition folder, empty until set, with a mutex around each read
 * and write.
 */
#include "gui/rack/product_data_folders.h"

#include <mutex>

namespace Quorvane {
namespace {

std::mutex& FolderMutex() {
  static std::mutex mutex;
  return mutex;
}

std::string& Folder() {
  static std::string folder;
  return folder;
}

}  // namespace

void SetPanelDefinitionFolder(const std::string& folder) {
  std::lock_guard<std::mutex> hold(FolderMutex());
  Folder() = folder;
}

std::string GetPanelDefinitionFolder() {
  std::lock_guard<std::mutex> hold(FolderMutex());
  // The copy is made before the lock is released.
  return Folder();
}

}  // namespace Quorvane
