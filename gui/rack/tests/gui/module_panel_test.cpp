// The module panel base: its top strip, loading a definition and bitmap,
// the module menu and removing a module from it, and moving it by its strip.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "document/document.h"
#include "engine/facade/tests/support/voice_patch.h"
#include "engine/module.h"
#include "engine/synth_state.h"
#include "gui/controls/gui_definition_loader.h"
#include "gui/controls/image_factory.h"
#include "gui/rack/tests/gui/support/rack_support.h"
#include "gui/testing/gui_test_support.h"

namespace QuorvaneGUI {
namespace {

using namespace racktest;
using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

// Flattens a menu into (text, enabled) pairs in menu order, so that a test can compare the whole
// menu with a single expectation. Separators have no text of their own and come out as "-".
std::vector<std::pair<std::string, bool>> Items(const juce::PopupMenu& menu) {
  std::vector<std::pair<std::string, bool>> items;
  juce::PopupMenu::MenuItemIterator it(menu);
  while (it.next()) {
    const auto& item = it.getItem();
    items.emplace_back(item.isSeparator ? std::string("-") : item.text.toStdString(),
                       item.isEnabled);
  }
  return items;
}

// Each test starts from its own engine with the voice patch loaded and an empty undo list, so
// whatever the undo list shows later was recorded by the test itself.
class ModulePanelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    synth = MakeEngine(QuorvaneTest::kVoicePatch);
    // Must come after the patch is loaded, or a step left by the setup could satisfy or break the
    // undo checks.
    synth->ClearUndoStack();
    racks = &RackSystemOf(*synth);
    racks->setVisible(true);
  }
  std::unique_ptr<Quorvane::Synth> synth;
  // Not owned. Tests that undo or load a patch fetch the racks again with RackSystemOf instead of
  // going on with this pointer.
  RackSystem* racks = nullptr;
};

// Needs no engine: a bare provider and a null module are enough for the base class, which also
// shows that the accessors cope with having neither racks nor module behind them.
TEST(ModulePanelBaseTest, TheStripIsSixteenPixelsBelow321AndTwentyFiveFrom) {
  ModuleServiceProvider provider;
  ModuleGUI panel(&provider, nullptr, 100, false);
  EXPECT_EQ(panel.getHeight(), 345);
  EXPECT_EQ(panel.GetMargin(), 25);
  // 320 and 321 are the two sides of the threshold. The panel was built with the flag false and
  // still gets the 16 pixel strip at 320, so the strip follows the current height and not the
  // constructor's flag.
  panel.setSize(100, 320);
  EXPECT_EQ(panel.GetMargin(), 16);
  panel.setSize(100, 321);
  EXPECT_EQ(panel.GetMargin(), 25);
  ModuleGUI small(&provider, nullptr, 60, true);
  EXPECT_EQ(small.getHeight(), 138);
  // Without racks or a module these return null and a fixed name instead of following a null
  // pointer.
  EXPECT_EQ(small.GetRackSystem(), nullptr);
  EXPECT_EQ(small.GetRack(), nullptr);
  EXPECT_EQ(small.GetModuleNiceName(), "Unknown");
}

TEST(ModulePanelBaseTest, ADefinitionWithBitmapSizesThePanelAndWiresItsJacks) {
  // A panel definition and its bitmaps made here: 676 pixels high at
  // scaling 0.5 is a small panel of 338; 690 (345) and 276 (138) are not.
  const auto folder = quorvane::guitest::TestFolder("module_panel_definitions");
  // Both jack links are ports of the ADSR, the module the panels below are built on. The
  // placeholder is in the list to show that the base class logs it and makes no control for it.
  const std::string definition =
      R"({ { type = "jack-blue", link = "outEnvelope", x = 10, y = 40, w = 16, h = 16 },)"
      R"(  { type = "jack-grey", link = "inGate", x = 40, y = 40, w = 16, h = 16 },)"
      R"(  { type = "placeholder", link = "screen", x = 0, y = 0, w = 4, h = 4 } })";
  struct Case {
    const char* name;
    int bitmapHeight;
    bool small;
  };
  const Case cases[] = {
      {"panel338", 676, true}, {"panel345", 690, false}, {"panel138", 276, false}};
  for (const Case& c : cases) {
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // definition before anything loads it.
    std::ofstream(folder / (std::string(c.name) + ".zyq-gui")) << definition;
    // The bitmap is stored at twice the panel's size: 240 pixels across become a panel width of
    // 120, and 676 down become 338.
    juce::Image bitmap(juce::Image::ARGB, 240, c.bitmapHeight, true);
    bitmap.clear(bitmap.getBounds(), juce::Colour(0xFF446688));
    juce::FileOutputStream out(juce::File((folder / (std::string(c.name) + "@2x.png")).string()));
    ASSERT_TRUE(juce::PNGImageFormat().writeImageToStream(bitmap, out));
  }
  // Definitions are asked for by bare name further down, so the folder has to be set before the
  // first LoadGUIDefinition.
  GUIDefinitionLoader::SetDefinitionPath(folder.string());

  auto synth = MakeEngine(QuorvaneTest::kVoicePatch);
  RackSystem& racks = RackSystemOf(*synth);
  Quorvane::Module* adsr = PanelOf(racks, "ADSR")->GetModule();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Built 100 wide and not small on purpose: the width of 120, and the small flag in the 338
    // case, can then come only from the load.
    auto panel = std::make_unique<ModuleGUI>(&racks, adsr, 100, false);
    // The match on stderr is exact, so it also proves that the two jacks load without a message of
    // their own.
    CaptureStderr();
    EXPECT_TRUE(panel->LoadGUIDefinition(c.name, false));
    EXPECT_EQ(GetCapturedStderr(),
              "ModuleGUI::HandlePlaceholder: unhandled placeholder 'screen'.\n");
    EXPECT_EQ(panel->getWidth(), 120);
    EXPECT_EQ(panel->getHeight(), c.bitmapHeight / 2);
    EXPECT_EQ(panel->GetHeight(), c.bitmapHeight / 2);  // the rack face follows
    // Being small is not a matter of staying under a limit: 138 is lower than 338 and yet does not
    // count as small.
    EXPECT_EQ(panel->IsSmallPanel(), c.small);
    EXPECT_TRUE(panel->GetBackground().isValid());
    // Three entries give two controls, in the order of the definition, so index 0 is the
    // outEnvelope jack.
    ASSERT_EQ(panel->GetControls().size(), 2u);
    auto* jack = dynamic_cast<ConnectionHandler::IOControl*>(panel->GetControls()[0]);
    ASSERT_NE(jack, nullptr);
    // The jack has to report to the racks' own handler, or cables drawn from it would not reach
    // the rack system.
    EXPECT_EQ(jack->GetHandler(), racks.GetConnectionHandler());
    EXPECT_TRUE(jack->IsOutput());
    // Jack positions are in panel units: 10, 40 stays as written although the bitmap behind it has
    // twice the resolution.
    EXPECT_EQ(panel->GetControls()[0]->getBounds(), juce::Rectangle<int>(10, 40, 16, 16));
  }

  // A definition that does not exist leaves a grey panel flagged small.
  auto missing = std::make_unique<ModuleGUI>(&racks, adsr, 100, false);
  CaptureStderr();
  EXPECT_FALSE(missing->LoadGUIDefinition("nothing-here", false));
  EXPECT_NE(GetCapturedStderr().find(
                "ModuleGUI::LoadGUIDefinition: error in GUI definition for nothing-here\n"),
            std::string::npos);
  // A snapshot renders the panel without a window. The sampled point at y = 100 lies well below
  // the strip, so it shows the body's fill.
  const juce::Image picture = missing->createComponentSnapshot(missing->getLocalBounds());
  EXPECT_EQ(quorvane::guitest::Argb(picture, 50, 100), ModuleGUI::kNoBitmapColour);
}

TEST_F(ModulePanelTest, TheModuleMenuOffersHelpOnlyWithAnAddressAndRemoveOnlyOutsideRackZero) {
  ModuleGUI* adsr = PanelOf(*racks, "ADSR");
  ModuleGUI* output = PanelOf(*racks, "StereoAudioOut");
  using Items_ = std::vector<std::pair<std::string, bool>>;
  // The extra parentheses around the expected list keep the preprocessor from taking its commas as
  // macro argument separators. The ADSR stands in rack 1, the audio output in rack 0, hence the
  // different Remove entries.
  EXPECT_EQ(Items(adsr->BuildModuleMenu()),
            (Items_{{"Show Online Help", false}, {"-", true}, {"Remove", true}}));
  EXPECT_EQ(Items(output->BuildModuleMenu()),
            (Items_{{"Show Online Help", false}, {"-", true}, {"Remove", false}}));
  // The page name is appended to the manual's base address with a closing slash, and having an
  // address is what enables the help entry.
  adsr->SetOnlineHelpPage("adsr");
  EXPECT_EQ(adsr->GetOnlineHelpURL(), std::string(ModuleGUI::kManualBaseAddress) + "adsr/");
  EXPECT_EQ(Items(adsr->BuildModuleMenu()).front(),
            std::make_pair(std::string("Show Online Help"), true));
  // An empty page must clear the address altogether; the bare base address would leave the help
  // entry enabled.
  adsr->SetOnlineHelpPage("");
  EXPECT_TRUE(adsr->GetOnlineHelpURL().empty());

  CaptureStderr();
  // 7 is no known option and is logged. 0 is what a JUCE menu reports when it is closed without a
  // choice, so it has to pass silently.
  adsr->HandleMenuOption(7);
  adsr->HandleMenuOption(0);
  EXPECT_EQ(GetCapturedStderr(), "ModuleGUI::HandleMenuOption: unexpected menu option 7\n");
  EXPECT_FALSE(synth->HasUndoItems());
}

TEST_F(ModulePanelTest, RemoveTakesModulePanelAndCablesAwayAsOneStep) {
  ModuleGUI* adsr = PanelOf(*racks, "ADSR");
  // Module address and name are fetched before the removal, because the panel must not be used
  // afterwards. The address serves purely for comparison.
  Quorvane::Module* module = adsr->GetModule();
  const std::string name = adsr->GetModuleNiceName();
  adsr->HandleMenuOption(ModuleGUI::kMenuRemove);
  EXPECT_EQ(PanelOf(*racks, "ADSR"), nullptr);
  // The ADSR had two of the patch's five cables, at inGate and outEnvelope, which leaves three.
  EXPECT_EQ(racks->GetRackConnectionHandler().GetCables().size(), 3u);
  // The view's cables and the graph's connections are separate records, so both are checked.
  for (const auto& c : racks->GetSynthState().GetAllConnections()) {
    EXPECT_NE(c.producer, module);
    EXPECT_NE(c.consumer, module);
  }
  EXPECT_EQ(PanelOf(*racks, "VCA")->getX(), 104);  // the gap closed
  // A single entry for module, panel and cables means that one undo brings all of them back.
  EXPECT_EQ(synth->GetUndoItemList(), std::vector<std::string>{"Remove " + name});
  EXPECT_FALSE(racks->IsUserOperationActive());

  synth->Undo();
  // The undo can put new panels and racks in place, so both are looked up again before the check.
  RackSystem& restored = RackSystemOf(*synth);
  EXPECT_NE(PanelOf(restored, "ADSR"), nullptr);
  EXPECT_EQ(restored.GetRackConnectionHandler().GetCables().size(), 5u);
}

TEST_F(ModulePanelTest, AMenuWhosePanelWentMeanwhileDoesNothing) {
  // No modal component takes the callback over here, so the test owns it and can call it by hand
  // at the moment it wants.
  std::unique_ptr<juce::ModalComponentManager::Callback> callback(
      ModuleGUI::MakeMenuCallback(PanelOf(*racks, "ADSR")));
  ASSERT_TRUE(LoadPatch(*synth, QuorvaneTest::kVoicePatch));  // deletes every panel
  synth->ClearUndoStack();
  // Plays a Remove choice that arrives after the panel is gone. The callback must neither touch
  // the old panel nor remove the ADSR that the new load put in the same place.
  callback->modalStateFinished(ModuleGUI::kMenuRemove);
  EXPECT_NE(PanelOf(RackSystemOf(*synth), "ADSR"), nullptr);
  EXPECT_FALSE(synth->HasUndoItems());
}

TEST_F(ModulePanelTest, OnlyTheStripReactsToPresses) {
  ModuleGUI* adsr = PanelOf(*racks, "ADSR");
  ModuleMover& mover = *racks->GetModuleMover();
  // EventAt takes points in the rack system's coordinates, so the panel's position in its rack and
  // the rack's own position are added: (104, 2) + (0, 140) = (104, 142).
  const juce::Point<float> origin =
      adsr->getPosition().toFloat() + racks->GetRack(1)->getPosition().toFloat();
  // The strip includes its last row: with a margin of 25, a press at 26 is outside and one at 25
  // still starts a move.
  adsr->mouseDown(EventAt(*adsr, *racks, origin + juce::Point<float>(10.0f, 26.0f)));
  EXPECT_FALSE(mover.IsMoving());
  adsr->mouseDown(EventAt(*adsr, *racks, origin + juce::Point<float>(10.0f, 25.0f)));
  EXPECT_TRUE(mover.IsMoving());
  // Ends the move without a drop, which must leave the order and the undo list alone.
  mover.CancelNotDropped();
  EXPECT_FALSE(mover.IsMoving());
  EXPECT_FALSE(synth->HasUndoItems());

  // A right click on the strip opens the module menu (a new desktop window).
  adsr->SetOnlineHelpPage("adsr");
  juce::Desktop& desktop = juce::Desktop::getInstance();
  // Counted before the click, so that the menu's window can afterwards be found at this index.
  const int windows = desktop.getNumComponents();
  adsr->mouseDown(EventAt(*adsr, *racks, origin + juce::Point<float>(10.0f, 5.0f),
                          juce::ModifierKeys::rightButtonModifier));
  EXPECT_FALSE(mover.IsMoving());
  ASSERT_EQ(desktop.getNumComponents(), windows + 1);
  juce::Component* menu = desktop.getComponent(windows);
  const juce::Image shot = menu->createComponentSnapshot(menu->getLocalBounds());
  quorvane::guitest::SaveScreenshot(shot, "module_menu_open");
  // Two rows of 17 pixels and a separator, on the dark body.
  EXPECT_GE(menu->getHeight(), 2 * 17);
  // The body colour belongs to the racks' own menu look; finding it in quantity shows that the
  // menu was drawn with that look and not the framework's default.
  EXPECT_GT(quorvane::guitest::CountPixels(shot, shot.getBounds(), QuorvaneMenuLook::kBodyColour),
            100);
  EXPECT_TRUE(juce::PopupMenu::dismissAllActiveMenus());
  // Lets the messages queued by the dismissal run while the panel that opened the menu still
  // exists.
  quorvane::guitest::PumpMessages(50);
}

TEST_F(ModulePanelTest, MovingByTheStripRecordsAStepOnlyWhenThePanelMoved) {
  ModuleGUI* adsr = PanelOf(*racks, "ADSR");
  ModuleMover& mover = *racks->GetModuleMover();
  const std::string label = "Move " + adsr->GetModuleNiceName();
  // The origin is worked out anew for each press, from the panel's current parent, because the
  // drops in between move the panel along its rack and then into another one.
  auto press = [&] {
    const juce::Point<float> origin =
        adsr->getPosition().toFloat() + adsr->getParentComponent()->getPosition().toFloat();
    adsr->mouseDown(EventAt(*adsr, *racks, origin + juce::Point<float>(10.0f, 5.0f)));
    ASSERT_TRUE(mover.IsMoving());
  };
  // On its own target and the one after it: in place, nothing recorded.
  press();
  // Drop takes a rack and a position counted with the panel still in place. The order is VCO 0,
  // ADSR 1, VCA 2, so 1 means before itself and 2 means before the VCA: both leave the ADSR where
  // it is.
  mover.Drop(1, 1);
  press();
  mover.Drop(1, 2);
  EXPECT_EQ(PanelOf(*racks, "ADSR")->getX(), 104);
  EXPECT_FALSE(synth->HasUndoItems());
  // Behind its right-hand neighbour: one step.
  press();
  mover.Drop(1, 3);
  // The VCA closes up to 104, is 80 wide and is followed by a gap of 2, which puts the ADSR at
  // 186. Target 3 turns into index 2, since taking the panel out shifts those behind it down by
  // one.
  EXPECT_EQ(adsr->getX(), 104 + 80 + 2);
  EXPECT_EQ(racks->GetRack(1)->IndexOf(adsr), 2);
  EXPECT_EQ(synth->GetUndoItemList(), std::vector<std::string>{label});
  // Into another rack.
  press();
  // A change of rack counts as a move even to position 0, and it adds a second step under the same
  // label.
  mover.Drop(3, 0);
  EXPECT_EQ(adsr->getParentComponent(), racks->GetRack(3));
  EXPECT_EQ(synth->GetUndoItemList(), (std::vector<std::string>{label, label}));
  // The end of the framework's drag after a drop changes nothing.
  mover.CancelNotDropped();
  EXPECT_EQ(synth->GetUndoItemList().size(), 2u);
}

}  // namespace
}  // namespace QuorvaneGUI
