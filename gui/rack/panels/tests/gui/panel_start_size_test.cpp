// The size each panel class starts with and the definition it asks for,
// seen where no definition or bitmap can be found: the panel keeps its start
// width and unit height, reports the missing definition and is still built.
// A program of its own: bitmaps, once loaded, stay cached for the run.
#include <gtest/gtest.h>

#include <string>
#include <typeindex>

#include "document/panel_sizes.h"
#include "gui/rack/panels/tests/gui/support/panel_table.h"
#include "gui/rack/tests/gui/support/rack_support.h"

namespace QuorvaneGUI {
namespace {

using namespace paneltest;
using namespace racktest;
using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

TEST(PanelStartSizeTest, WithoutDefinitionEveryPanelKeepsItsStartSize) {
  UseEmptyDataFolders("panel_start_size");
  auto synth = MakeEngine();
  RackSystem& racks = RackSystemOf(*synth);
  for (const PanelRow& row : PanelTable()) {
    SCOPED_TRACE(row.type);
    ScopedModule module(row.type, racks.GetSynthState());
    CaptureStderr();
    std::unique_ptr<ModuleGUI> panel = CreatePanel(row.type, &racks, module.Get());
    const std::string messages = GetCapturedStderr();
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(std::type_index(typeid(*panel)), row.panelClass);
    EXPECT_EQ(panel->getWidth(), row.width);
    EXPECT_EQ(panel->getHeight(), row.oneUnit ? ModuleGUI::kOneUnitHeight : ModuleGUI::kFullHeight);
    EXPECT_NE(messages.find("ModuleGUI::LoadGUIDefinition: error in GUI definition for " +
                            row.definition + "\n"),
              std::string::npos)
        << messages;
    EXPECT_TRUE(panel->GetControls().empty());
    // The document places panels by the same start size until they are built.
    const auto documentSize = Quorvane::GetStartPanelSize(row.type);
    ASSERT_TRUE(documentSize.has_value());
    EXPECT_EQ(documentSize->width, row.width);
    EXPECT_EQ(documentSize->height, panel->getHeight());
    EXPECT_FALSE(panel->GetBackground().isValid());
    panel->Tick();
  }
}

}  // namespace
}  // namespace QuorvaneGUI
