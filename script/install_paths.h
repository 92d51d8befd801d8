// Where the product is installed. The install root stands for the Program
// Files folder: QUORVANE_INSTALL_ROOT built in (default /opt), overridden at
// run time by the environment variable PROGRAMFILES when it is set and not
// empty.
#pragma once

#include <string>

namespace zyq {

// The product folder below the install root.
inline constexpr const char* kProductSubfolder = "Kestrune Audio/Quorvane RK-3";

// The install root built in.
const char* BuiltInInstallRoot();
// $PROGRAMFILES, else the install root built in.
std::string ProgramFilesFolder();
// $COMMONPROGRAMFILES, else "<install root>/Common Files".
std::string CommonFilesFolder();
// ProgramFilesFolder() + "/Kestrune Audio/Quorvane RK-3".
std::string ProductFolder();

}  // namespace zyq
