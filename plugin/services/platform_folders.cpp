/*
 * Works out the folders for user data, the product and common files, and the path of the binary
 * containing this code. The folder functions read the environment on every call and only build
 * strings, without checking that a folder exists. ModuleFilePath instead searches the loaded
 * modules, with FindModule as the callback, for the one that covers its own address.
 */
#include "plugin/services/platform_folders.h"

#include <limits.h>
#include <link.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#ifndef QUORVANE_INSTALL_ROOT
#define QUORVANE_INSTALL_ROOT "/opt"
#endif

namespace zyq::platform {

namespace {

std::optional<std::string> NonEmptyEnvironment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || value[0] == '\0') return std::nullopt;
  return std::string(value);
}

struct ModuleSearch {
  std::uintptr_t address = 0;
  bool found = false;
  std::string name;
};

int FindModule(dl_phdr_info* info, std::size_t, void* data) {
  auto* search = static_cast<ModuleSearch*>(data);
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& header = info->dlpi_phdr[i];
    // Only PT_LOAD segments are mapped into memory, and p_vaddr counts from the module's load
    // base.
    if (header.p_type != PT_LOAD) continue;
    const std::uintptr_t start = info->dlpi_addr + header.p_vaddr;
    if (search->address >= start && search->address < start + header.p_memsz) {
      search->found = true;
      search->name = info->dlpi_name != nullptr ? info->dlpi_name : "";
      // A non-zero result ends dl_iterate_phdr; 0 moves on to the next module.
      return 1;
    }
  }
  return 0;
}

}  // namespace

std::optional<std::string> UserDataFolder() {
  if (auto config = NonEmptyEnvironment("XDG_CONFIG_HOME")) return config;
  if (auto home = NonEmptyEnvironment("HOME")) return *home + "/.config";
  return std::nullopt;
}

const char* BuiltInInstallRoot() {
  return QUORVANE_INSTALL_ROOT;
}

std::string ProgramFilesFolder() {
  return NonEmptyEnvironment("PROGRAMFILES").value_or(QUORVANE_INSTALL_ROOT);
}

std::string ProductFolder() {
  return ProgramFilesFolder() + "/" + kProductSubfolder;
}

std::string CommonFilesFolder() {
  return NonEmptyEnvironment("COMMONPROGRAMFILES")
      .value_or(std::string(QUORVANE_INSTALL_ROOT) + "/Common Files");
}

std::optional<std::string> ModuleFilePath() {
  ModuleSearch search;
  // An address inside this code identifies its own module, so a shared library finds itself and
  // not the program that loaded it.
  search.address = reinterpret_cast<std::uintptr_t>(&ModuleFilePath);
  dl_iterate_phdr(FindModule, &search);
  if (!search.found) return std::nullopt;
  if (!search.name.empty()) {
    char resolved[PATH_MAX];
    if (realpath(search.name.c_str(), resolved) != nullptr) return std::string(resolved);
    // If the path cannot be resolved, the loader's name is returned as it is.
    return search.name;
  }
  // The main program reports no name of its own.
  char buffer[PATH_MAX];
  // readlink writes no terminating null, so the string is built from the returned length.
  const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (length <= 0) return std::nullopt;
  return std::string(buffer, static_cast<std::size_t>(length));
}

}  // namespace zyq::platform
