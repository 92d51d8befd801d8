// Loads the engine library that the wrapper plug-ins drive through its VST2
// entry, once per process, and creates engine instances from it.
//
// The installed library "<program files>/Kestrune Audio/<product>/bin64/<file>"
// is copied into a new private folder (mkdtemp, mode 0700) under the
// temporary folder and loaded from there, so that the wrapper's engine stays
// separate from a VST2 plug-in loaded directly from the installed file; the
// copy and its folder are removed right after loading (the mapping stays).
// When no copy can be made or loaded, the installed file is loaded directly.
// The library is never unloaded: engine threads may still run at process exit.
#pragma once

#include <string>

#include "plugin/vst2/vst2_abi.h"

class EngineLibraryLoader {
 public:
  // "Quorvane RK-3" and "Quorvane RK-3 Shared.bin" for this product.
  EngineLibraryLoader(std::string productFolder, std::string fileName);
  // Leaves the library loaded.
  ~EngineLibraryLoader() = default;
  EngineLibraryLoader(const EngineLibraryLoader&) = delete;
  EngineLibraryLoader& operator=(const EngineLibraryLoader&) = delete;

  // The loaded library's handle; loads it first when it is not loaded yet.
  // Null when loading failed (the next call tries again).
  void* Load();
  // A new engine instance from the library's VSTPluginMain with the
  // wrapper's host callback; null when the library cannot be loaded, lacks
  // the entry, or the entry makes no instance.
  AEffect* CreateEffect(audioMasterCallback hostCallback);

  // "<program files>/Kestrune Audio/<product>/bin64" and the file in it.
  std::string InstallationFolder() const;
  std::string InstalledFile() const;

 private:
  std::string productFolder_;
  std::string fileName_;
  void* module_ = nullptr;
};

namespace EngineLibraryPaths {

// The program-files folder: $PROGRAMFILES when set and not empty, else the
// install root chosen at build time.
std::string ProgramFilesFolder();
// $TMPDIR when set and not empty, else "/tmp".
std::string TemporaryFolder();
// Creates a new folder under parent named baseName plus "." and six random
// characters, with mode 0700, never an existing one (mkdtemp); its path, or
// an empty text when it cannot be made.
std::string MakePrivateFolder(const std::string& parent, const std::string& baseName);
// Copies the regular file source to a new file target (never an existing
// file or link); false, and no target left, on failure.
bool CopyFile(const std::string& source, const std::string& target);

}  // namespace EngineLibraryPaths
