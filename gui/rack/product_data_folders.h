#pragma once
// The folder of the ".zyq-gui" panel definitions ("Modules"), as the
// product's script names it at special request 10. Process-wide; the panel
// definition loader reads it from here. (The fonts and bitmaps folders go
// to the font and image factories.)

#include <string>

namespace Quorvane {

void SetPanelDefinitionFolder(const std::string& folder);
std::string GetPanelDefinitionFolder();

}  // namespace Quorvane
