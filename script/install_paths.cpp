/*
 * Builds install locations as text from environment variables, with a root fixed at compile time
 * as the fallback. Nothing is cached, so each call reads the environment again.
 */
#include "script/install_paths.h"

#include <cstdlib>

#ifndef QUORVANE_INSTALL_ROOT
#define QUORVANE_INSTALL_ROOT "/opt"
#endif

namespace zyq {

namespace {

std::string Environment(const char* name) {
  // getenv returns null for an unset name, and a std::string must not be built from null. Unset
  // and empty therefore look alike to the callers.
  const char* value = std::getenv(name);
  return value != nullptr ? std::string(value) : std::string();
}

}  // namespace

const char* BuiltInInstallRoot() {
  return QUORVANE_INSTALL_ROOT;
}

std::string ProgramFilesFolder() {
  std::string folder = Environment("PROGRAMFILES");
  return folder.empty() ? std::string(BuiltInInstallRoot()) : folder;
}

std::string CommonFilesFolder() {
  std::string folder = Environment("COMMONPROGRAMFILES");
  return folder.empty() ? std::string(BuiltInInstallRoot()) + "/Common Files" : folder;
}

std::string ProductFolder() {
  return ProgramFilesFolder() + "/" + kProductSubfolder;
}

}  // namespace zyq
