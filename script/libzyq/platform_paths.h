// The folders behind the path macros of the scripts, in their Linux form.
// (script/install_paths.h answers the same program-files questions for the
// runtime above this library.)
#pragma once

#include <optional>
#include <string>

namespace zyq::platform {

// The user's application-data folder: $XDG_CONFIG_HOME, else $HOME/.config.
std::optional<std::string> UserDataFolder();

// The program-files folder: $PROGRAMFILES when set, else the install root
// chosen at build time (default "/opt").
std::string ProgramFilesFolder();

// The common-files folder: $COMMONPROGRAMFILES when set, else
// "<install root>/Common Files".
std::string CommonFilesFolder();

// The full path of the binary (shared library or program) that holds this
// code; nullopt when it cannot be found.
std::optional<std::string> ModuleFilePath();

}  // namespace zyq::platform
