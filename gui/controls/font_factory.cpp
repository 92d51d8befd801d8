#include "gui/controls/font_factory.h"

#include <compare>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <tuple>
#include <vector>

#include "plugin/services/os_helpers.h"
#include "script/toolkit/fonts.h"

namespace QuorvaneGUI {
namespace {

struct FontKey {
  std::string fileName;
  float height = 0.0f;
  int style = 0;
};

// By file name (byte-wise), then height, then style. Heights are compared in
// the total order of floats, so that a NaN height cannot break the map.
struct FontKeyLess {
  bool operator()(const FontKey& a, const FontKey& b) const {
    if (a.fileName != b.fileName) return a.fileName < b.fileName;
    if (const auto order = std::strong_order(a.height, b.height); order != 0) return order < 0;
    return a.style < b.style;
  }
};

// The folder, the cache and the lock that guards both; made on first use and
// freed at exit.
bool storeAlive = false;  // constant-initialised: valid during static destruction
struct FontStore {
  FontStore() { storeAlive = true; }
  ~FontStore() {
    storeAlive = false;
    cache.clear();
    OSDestroyLock(lock);
  }
  OSLockHandle lock = OSCreateLock();
  std::string folder;
  std::map<FontKey, std::unique_ptr<juce::Font>, FontKeyLess> cache;
};

FontStore& Store() {
  static FontStore store;
  return store;
}

class ScopedFontLock {
 public:
  ScopedFontLock() : lock_(Store().lock) { OSEnterLock(lock_); }
  ~ScopedFontLock() { OSLeaveLock(lock_); }
  ScopedFontLock(const ScopedFontLock&) = delete;
  ScopedFontLock& operator=(const ScopedFontLock&) = delete;

 private:
  OSLockHandle lock_;
};

// Deletes the fonts when the framework shuts down: JUCE deletes these objects
// then, before its own singletons (typeface caches, FreeType) go. Made again
// by the next font made after a shutdown. Used under the font lock.
class FontCacheShutdown : private juce::DeletedAtShutdown {
 public:
  static void Ensure() {
    if (instance == nullptr) instance = new FontCacheShutdown();
  }

 private:
  FontCacheShutdown() = default;
  ~FontCacheShutdown() override {
    instance = nullptr;
    if (!storeAlive) return;  // the framework outlived the process's statics
    ScopedFontLock lock;
    Store().cache.clear();
  }
  static inline FontCacheShutdown* instance = nullptr;
};

std::unique_ptr<juce::Font> LoadFont(const std::string& folder, const std::string& fileName,
                                     float height, int style) {
  const std::filesystem::path path =
      folder.empty() ? std::filesystem::path(fileName) : std::filesystem::path(folder) / fileName;
  if (juce::Typeface::Ptr typeface = zyq::toolkit::TypefaceOfFile(path.string());
      typeface != nullptr) {
    return std::make_unique<juce::Font>(juce::Font(typeface).withPointHeight(height));
  }
  std::printf("FontFactory::GetFont: could not load font data from %s\n", path.string().c_str());
  std::fflush(stdout);
  return std::make_unique<juce::Font>(juce::Font::getDefaultSansSerifFontName(), height, style);
}

}  // namespace

void FontFactory::SetFontPath(const std::string& folder) {
  ScopedFontLock lock;
  Store().folder = folder;
}

std::string FontFactory::GetFontPath() {
  ScopedFontLock lock;
  return Store().folder;
}

juce::Font* FontFactory::GetFont(const std::string& fileName, float height, int style) {
  ScopedFontLock lock;
  FontStore& store = Store();
  FontKey key{fileName, height, style};
  if (auto found = store.cache.find(key); found != store.cache.end()) return found->second.get();

  if (store.folder.empty()) {
    std::printf("GetFont: Trying to get typeface %s before calling SetFontPath\n",
                fileName.c_str());
    std::fflush(stdout);
  }
  std::unique_ptr<juce::Font> font = LoadFont(store.folder, fileName, height, style);
  FontCacheShutdown::Ensure();
  return store.cache.emplace(std::move(key), std::move(font)).first->second.get();
}

std::size_t FontFactory::CachedFontCount() {
  ScopedFontLock lock;
  return Store().cache.size();
}

}  // namespace QuorvaneGUI
