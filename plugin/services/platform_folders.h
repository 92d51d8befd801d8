// Where the product and the user's data live, in their Linux form: the
// install root stands for the program-files folder (QUORVANE_INSTALL_ROOT
// built in, default /opt), overridden at run time by $PROGRAMFILES when it is
// set and not empty; the user's application data is $XDG_CONFIG_HOME, else
// $HOME/.config.
#pragma once

#include <optional>
#include <string>

namespace zyq::platform {

// The user's application-data folder: $XDG_CONFIG_HOME, else $HOME/.config.
std::optional<std::string> UserDataFolder();

// The product folder below the install root.
inline constexpr const char* kProductSubfolder = "Kestrune Audio/Quorvane RK-3";

// The install root built in.
const char* BuiltInInstallRoot();

// The program-files folder: $PROGRAMFILES when set, else the install root
// built in.
std::string ProgramFilesFolder();

// ProgramFilesFolder() + "/Kestrune Audio/Quorvane RK-3".
std::string ProductFolder();

// The common-files folder: $COMMONPROGRAMFILES when set, else
// "<install root>/Common Files".
std::string CommonFilesFolder();

// The full path of the binary (shared library or program) that holds this
// code; nullopt when it cannot be found.
std::optional<std::string> ModuleFilePath();

}  // namespace zyq::platform
