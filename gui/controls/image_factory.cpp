#include "gui/controls/image_factory.h"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <system_error>
#include <unordered_map>

#include "plugin/services/os_helpers.h"
#include "script/toolkit/bitmaps.h"

namespace QuorvaneGUI {
namespace {

std::string& ImageFolder() {
  static std::string folder;
  return folder;
}
std::mutex& ImageFolderMutex() {
  static std::mutex mutex;
  return mutex;
}

// The cache and its lock, made on the first request and freed at exit.
bool storeAlive = false;  // constant-initialised: valid during static destruction
struct ImageStore {
  ImageStore() { storeAlive = true; }
  ~ImageStore() {
    storeAlive = false;
    cache.clear();
    OSDestroyLock(lock);
  }
  OSLockHandle lock = OSCreateLock();
  std::unordered_map<std::string, juce::Image> cache;
};

ImageStore& Store() {
  static ImageStore store;
  return store;
}

class ScopedImageLock {
 public:
  ScopedImageLock() : lock_(Store().lock) { OSEnterLock(lock_); }
  ~ScopedImageLock() { OSLeaveLock(lock_); }
  ScopedImageLock(const ScopedImageLock&) = delete;
  ScopedImageLock& operator=(const ScopedImageLock&) = delete;

 private:
  OSLockHandle lock_;
};

// Empties the cache when the framework shuts down: JUCE deletes these objects
// then, before its own singletons go. Made again by the next request after a
// shutdown. Used under the image lock.
class ImageCacheShutdown : private juce::DeletedAtShutdown {
 public:
  static void Ensure() {
    if (instance == nullptr) instance = new ImageCacheShutdown();
  }

 private:
  ImageCacheShutdown() = default;
  ~ImageCacheShutdown() override {
    instance = nullptr;
    if (!storeAlive) return;  // the framework outlived the process's statics
    ScopedImageLock lock;
    Store().cache.clear();
  }
  static inline ImageCacheShutdown* instance = nullptr;
};

std::filesystem::path InFolder(const std::string& folder, const std::string& file) {
  if (folder.empty()) return file;
  return std::filesystem::path(folder) / file;
}

bool IsFile(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(path, error);
}

}  // namespace

void ImageFactory::SetImagePath(const std::string& folder) {
  const std::lock_guard<std::mutex> hold(ImageFolderMutex());
  ImageFolder() = folder;
}

std::string ImageFactory::GetImagePath() {
  const std::lock_guard<std::mutex> hold(ImageFolderMutex());
  return ImageFolder();
}

std::string ImageFactory::KeyOf(const std::string& name, int frame) {
  if (frame == -1) return name;
  return name + "-" + std::to_string(frame);
}

void ImageFactory::GetImage(juce::Image& image, const std::string& defaultFolder,
                            const std::string& name, int frame,
                            const std::vector<std::string>& extraFolders) {
  const std::string key = KeyOf(name, frame);
  ScopedImageLock lock;
  ImageStore& store = Store();
  if (auto found = store.cache.find(key); found != store.cache.end()) {
    image = found->second;
    return;
  }

  const std::string fileName = key + "@2x.png";
  std::filesystem::path path = InFolder(defaultFolder, fileName);
  for (const std::string& folder : extraFolders) {
    if (folder.empty()) continue;
    if (std::filesystem::path candidate = InFolder(folder, fileName); IsFile(candidate)) {
      path = std::move(candidate);
      break;
    }
  }

  // Decoded by the toolkit's own PNG reader (never the framework's, which is
  // not safe on damaged files).
  juce::Image loaded = zyq::toolkit::LoadPngFile(path.string()).image;
  if (loaded.isValid()) {
    zyq::toolkit::SetImageScaling(loaded, 0.5f);
  } else {
    std::printf("ImageFactory::GetImage: file not found for %s (%s)\n", name.c_str(),
                path.string().c_str());
    std::fflush(stdout);
  }
  ImageCacheShutdown::Ensure();
  store.cache.emplace(key, loaded);
  image = std::move(loaded);
}

std::size_t ImageFactory::CachedImageCount() {
  ScopedImageLock lock;
  return Store().cache.size();
}

}  // namespace QuorvaneGUI
