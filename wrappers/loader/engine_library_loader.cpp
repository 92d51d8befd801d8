#include "wrappers/loader/engine_library_loader.h"

#include "plugin/services/platform_folders.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <utility>
#include <vector>

namespace {

using EntryPoint = AEffect* (*)(audioMasterCallback);

constexpr char kMakerFolder[] = "Kestrune Audio";

std::string NonEmptyEnvironment(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && value[0] != '\0' ? std::string(value) : std::string(fallback);
}

// The engine library and its own dependencies (its Lua above all) come
// before the host's symbols: a host that carries a Lua of its own (Ardour's
// Lua 5.3 in its executable) would otherwise receive the engine's Lua calls.
// The sanitizer runtimes refuse RTLD_DEEPBIND; their builds never run in
// such a host.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int kOpenFlags = RTLD_NOW | RTLD_LOCAL;
#else
constexpr int kOpenFlags = RTLD_NOW | RTLD_LOCAL | RTLD_DEEPBIND;
#endif

void* Open(const std::string& path) {
  return dlopen(path.c_str(), kOpenFlags);
}

bool WriteAll(int fd, const char* data, ssize_t size) {
  while (size > 0) {
    ssize_t written = write(fd, data, static_cast<std::size_t>(size));
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += written;
    size -= written;
  }
  return true;
}

}  // namespace

namespace EngineLibraryPaths {

std::string ProgramFilesFolder() {
  return zyq::platform::ProgramFilesFolder();
}

std::string TemporaryFolder() {
  return NonEmptyEnvironment("TMPDIR", "/tmp");
}

std::string MakePrivateFolder(const std::string& parent, const std::string& baseName) {
  std::string pattern = parent + "/" + baseName + ".XXXXXX";
  std::vector<char> path(pattern.begin(), pattern.end());
  path.push_back('\0');
  if (mkdtemp(path.data()) == nullptr) return std::string();
  return std::string(path.data());
}

bool CopyFile(const std::string& source, const std::string& target) {
  int in = open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  struct stat info {};
  if (fstat(in, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(in);
    return false;
  }
  int out = open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (out < 0) {
    close(in);
    return false;
  }
  bool ok = true;
  char buffer[1 << 16];
  for (;;) {
    ssize_t got = read(in, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      ok = got == 0;
      break;
    }
    if (!WriteAll(out, buffer, got)) {
      ok = false;
      break;
    }
  }
  close(in);
  if (close(out) != 0) ok = false;
  if (!ok) unlink(target.c_str());
  return ok;
}

}  // namespace EngineLibraryPaths

EngineLibraryLoader::EngineLibraryLoader(std::string productFolder, std::string fileName)
    : productFolder_(std::move(productFolder)), fileName_(std::move(fileName)) {}

std::string EngineLibraryLoader::InstallationFolder() const {
  return EngineLibraryPaths::ProgramFilesFolder() + "/" + kMakerFolder + "/" + productFolder_ +
         "/bin64";
}

std::string EngineLibraryLoader::InstalledFile() const {
  return InstallationFolder() + "/" + fileName_;
}

void* EngineLibraryLoader::Load() {
  if (module_ != nullptr) return module_;
  const std::string installed = InstalledFile();
  void* module = nullptr;

  // A private copy, loaded and removed at once; the loaded mapping stays.
  std::string folder = EngineLibraryPaths::MakePrivateFolder(EngineLibraryPaths::TemporaryFolder(),
                                                             fileName_ + " 64");
  if (!folder.empty()) {
    const std::string copy = folder + "/" + fileName_;
    if (EngineLibraryPaths::CopyFile(installed, copy)) {
      module = Open(copy);
      unlink(copy.c_str());
    }
    rmdir(folder.c_str());
  }
  // Without a usable copy (no temporary folder, a failed copy, or a folder
  // whose files may not be mapped executable), the installed file itself.
  if (module == nullptr) module = Open(installed);
  module_ = module;
  return module_;
}

AEffect* EngineLibraryLoader::CreateEffect(audioMasterCallback hostCallback) {
  void* module = Load();
  if (module == nullptr) return nullptr;
  auto entry = reinterpret_cast<EntryPoint>(dlsym(module, "VSTPluginMain"));
  if (entry == nullptr) return nullptr;
  return entry(hostCallback);
}
