// The patch info panel: typing reaches the module at once and is saved with
// the patch; leaving an editor records one undo step per changed text; the
// module shows loaded texts on the panel without starting an edit; the
// link between module and panel never leaves a dead panel behind; and every
// factory patch's description wraps between words in the narrow column.
#include "gui/rack/panels/patch_info_panel.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "document/document.h"
#include "engine/facade/synth.h"
#include "engine/tests/support/graph_harness.h"
#include "gui/controls/font_factory.h"
#include "gui/controls/gui_definition_loader.h"
#include "gui/controls/image_factory.h"
#include "gui/rack/module_service_provider.h"
#include "gui/rack/panels/panel_registration.h"
#include "gui/rack/rack_document_view.h"
#include "gui/rack/rack_system.h"
#include "gui/testing/gui_test_support.h"
#include "modules/processors/patch_info.h"

namespace QuorvaneGUI {
namespace {

using QuorvaneModules::PatchInfo;
using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;
using Strings = std::vector<std::string>;

const std::filesystem::path kProduct = QUORVANE_STAGED_PRODUCT;

void UseStagedProduct() {
  GUIDefinitionLoader::SetDefinitionPath((kProduct / "Modules").string());
  ImageFactory::SetImagePath((kProduct / "Bitmaps").string());
  FontFactory::SetFontPath((kProduct / "Fonts").string());
}

// A patch with the fixed modules and one Patch Info module.
const std::string kInfoPatch =
    R"({version={1,"Quorvane RK-3","1.0.0"},racks={)"
    R"({size=0,contents={{"Module","MasterMidiToCV",1,110000001,"Mono Keyboard",{},{},{},""},)"
    R"({"Module","StereoAudioOut",1,110000002,"Output",{},{},{},""},)"
    R"({"Module","Macros4Small",1,110000003,"Macros 4",{},{},{},""},)"
    R"({"Module","MasterClock",1,110000004,"Master Clock",{},{},{},""}}},)"
    R"({size=1,contents={{"Module","PatchInfo",1,120000001,"Patch Info",{},{},)"
    R"({Description="Warm pad",SoundDesigner="Ana"},""}}},)"
    R"({size=1,contents={}},{size=1,contents={}}},connections={}})";

// Types into the editor that has the focus, key by key.
void Type(juce::TextEditor& editor, const juce::String& text) {
  for (juce::juce_wchar c : text)
    EXPECT_TRUE(editor.keyPressed(juce::KeyPress(static_cast<int>(c), 0, c)));
  quorvane::guitest::PumpMessages(20);  // the editor reports changes by message
}
void Backspace(juce::TextEditor& editor, int times) {
  for (int i = 0; i < times; ++i)
    EXPECT_TRUE(editor.keyPressed(juce::KeyPress(juce::KeyPress::backspaceKey)));
  quorvane::guitest::PumpMessages(20);
}

// An engine with the rack editor, the panels registered and the patch
// running, its racks in a window so that the editors can take the focus.
class PatchInfoPanelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterModulePanels();
    UseStagedProduct();
    InstallRackEditor(synth);
    ASSERT_TRUE(synth.Init(44100.0f));
    // As an editor opening does: documents get their racks from now on.
    synth.SpecialRequest(Quorvane::Synth::kRequestRebuildView, nullptr, nullptr);
    ASSERT_TRUE(Load(kInfoPatch));
    window.setBounds(0, 0, 400, 400);
    window.addAndMakeVisible(elsewhere);
    elsewhere.setWantsKeyboardFocus(true);
    elsewhere.setBounds(300, 300, 20, 20);
    // Active, its focus events handled before any editor takes the focus.
    ASSERT_TRUE(quorvane::guitest::ShowOnDesktop(window, 0));
    Show();
  }
  void TearDown() override {
    if (RackSystem* racks = Racks()) window.removeChildComponent(racks);
  }

  bool Load(const std::string& patch) {
    if (RackSystem* racks = Racks()) window.removeChildComponent(racks);
    std::string text = patch;
    std::string error;
    const bool loaded =
        synth.SpecialRequest(Quorvane::Synth::kRequestLoadPatchText, &text, &error) == 1;
    synth.ClearUndoStack();
    return loaded;
  }
  std::string Save() {
    std::string text;
    EXPECT_EQ(synth.SpecialRequest(Quorvane::Synth::kRequestGetPatchText, nullptr, &text), 1);
    return text;
  }
  RackSystem* Racks() {
    auto* view = dynamic_cast<RackDocumentView*>(&synth.GetRunningDocument()->GetView());
    return view != nullptr ? view->GetRackSystem() : nullptr;
  }
  // The running patch's racks in the window, and its Patch Info panel.
  PatchInfoGUI* Show() {
    RackSystem* racks = Racks();
    if (racks->getParentComponent() != &window) window.addAndMakeVisible(racks, 0);
    for (size_t i = 0; i < racks->GetRackCount(); ++i) {
      for (ModuleGUI* p : racks->GetRackModules(i)) {
        if (auto* info = dynamic_cast<PatchInfoGUI*>(p)) return panel = info;
      }
    }
    return panel = nullptr;
  }
  // Undo and redo replace the running patch: the panel is a new one.
  void UndoStep() {
    if (RackSystem* racks = Racks()) window.removeChildComponent(racks);
    synth.Undo();
    Show();
  }
  void RedoStep() {
    if (RackSystem* racks = Racks()) window.removeChildComponent(racks);
    synth.Redo();
    Show();
  }
  void Focus(juce::Component& c) {
    c.grabKeyboardFocus();
    ASSERT_TRUE(c.hasKeyboardFocus(false));
    quorvane::guitest::PumpMessages(20);
  }
  PatchInfo& Module() { return *panel->GetPatchInfo(); }

  Quorvane::Synth synth;
  juce::Component window;
  juce::Component elsewhere;
  PatchInfoGUI* panel = nullptr;
};

TEST_F(PatchInfoPanelTest, ShowsTheLoadedTextsAndIsTheModulesPanel) {
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(panel->GetDescriptionEditor().getText(), "Warm pad");
  EXPECT_EQ(panel->GetSoundDesignerEditor().getText(), "Ana");
  ASSERT_NE(panel->GetPatchInfo(), nullptr);
  EXPECT_EQ(Module().GetAttachedPanel(), panel);
  EXPECT_EQ(panel->GetOnlineHelpURL(), std::string(ModuleGUI::kManualBaseAddress) + "patch-info/");
  EXPECT_TRUE(panel->GetDescriptionEditor().isMultiLine());
  EXPECT_FALSE(panel->GetSoundDesignerEditor().isMultiLine());
  EXPECT_TRUE(panel->GetDescriptionEditor().isShowing());
  EXPECT_TRUE(panel->GetSoundDesignerEditor().isShowing());
}

// A sound designer's name wider than its field shows whole, from its first
// letter, in a smaller type; a short one keeps the panel's type.
TEST_F(PatchInfoPanelTest, TheSoundDesignersWholeNameShows) {
  juce::TextEditor& designer = panel->GetSoundDesignerEditor();
  for (const char* name : {"Kestrune Audio", "Zo\xc3\xab \xc3\x85ngstr\xc3\xb6m", "Ana"}) {
    ASSERT_TRUE(Module().LoadStrings({{PatchInfo::kSoundDesignerKey, name}}));
    quorvane::guitest::PumpMessages(20);
    const juce::String text = juce::String::fromUTF8(name);
    ASSERT_EQ(designer.getText(), text);
    const juce::Font font = designer.getFont();
    EXPECT_LE(font.getStringWidthFloat(text), static_cast<float>(designer.getWidth())) << name;
    EXPECT_EQ(designer.getTextIndexAt(1, designer.getHeight() / 2), 0) << name;
    const auto last = designer.getCaretRectangleForCharIndex(designer.getTotalNumChars());
    EXPECT_LE(last.getX(), designer.getWidth()) << name << ": its end shows too";
  }
  const juce::Font panelType = *QuorvaneGUI::FontFactory::GetFont(
      PatchInfoGUI::kFontFile, PatchInfoGUI::kFontHeight, juce::Font::plain);
  EXPECT_EQ(designer.getFont().getHeight(), panelType.getHeight()) << "Ana fits as it is";
}

TEST_F(PatchInfoPanelTest, TypingThenLeavingIsOneUndoStepThatUndoAndRedoFollow) {
  juce::TextEditor& description = panel->GetDescriptionEditor();
  Focus(description);
  // The description keeps the caret where it is; nothing is selected.
  EXPECT_TRUE(description.getHighlightedRegion().isEmpty());
  description.moveCaretToEnd();
  Type(description, "!!!");
  // The module has the text as typed, before any undo step exists.
  EXPECT_EQ(Module().GetDescription(), "Warm pad!!!");
  EXPECT_FALSE(synth.HasUndoItems());

  Focus(elsewhere);
  EXPECT_EQ(synth.GetUndoItemList(), Strings{"Patch Description"});

  UndoStep();
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(Module().GetDescription(), "Warm pad");
  EXPECT_EQ(panel->GetDescriptionEditor().getText(), "Warm pad");
  RedoStep();
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(Module().GetDescription(), "Warm pad!!!");
  EXPECT_EQ(panel->GetDescriptionEditor().getText(), "Warm pad!!!");
}

TEST_F(PatchInfoPanelTest, AnEditThatEndsWithTheStartingTextRecordsNothing) {
  juce::TextEditor& description = panel->GetDescriptionEditor();
  Focus(description);
  description.moveCaretToEnd();
  Type(description, "xy");
  Backspace(description, 2);
  EXPECT_EQ(Module().GetDescription(), "Warm pad");
  Focus(elsewhere);
  EXPECT_FALSE(synth.HasUndoItems());
}

TEST_F(PatchInfoPanelTest, MovingToTheOtherEditorClosesTheFirstEdit) {
  juce::TextEditor& description = panel->GetDescriptionEditor();
  juce::TextEditor& designer = panel->GetSoundDesignerEditor();
  Focus(description);
  description.moveCaretToEnd();
  Type(description, " 2");
  Focus(designer);
  EXPECT_EQ(synth.GetUndoItemList(), Strings{"Patch Description"});
  // The sound designer's whole text is selected on focus: typing replaces it.
  EXPECT_EQ(designer.getHighlightedRegion(), juce::Range<int>(0, 3));
  Type(designer, "Bo");
  EXPECT_EQ(Module().GetSoundDesigner(), "Bo");
  Focus(elsewhere);
  EXPECT_EQ(synth.GetUndoItemList(), (Strings{"Patch Description", "Patch Sound Designer"}));

  UndoStep();
  EXPECT_EQ(Module().GetSoundDesigner(), "Ana");
  EXPECT_EQ(Module().GetDescription(), "Warm pad 2");
  EXPECT_EQ(panel->GetSoundDesignerEditor().getText(), "Ana");
}

TEST_F(PatchInfoPanelTest, TypedTextIsSavedWithThePatchAndComesBackOnLoad) {
  juce::TextEditor& designer = panel->GetSoundDesignerEditor();
  Focus(designer);
  Type(designer, juce::String::fromUTF8("Zo\xc3\xab"));  // typed, still in the editor
  const std::string saved = Save();
  ASSERT_TRUE(Load(kInfoPatch));
  Show();
  EXPECT_EQ(panel->GetSoundDesignerEditor().getText(), "Ana");
  ASSERT_TRUE(Load(saved));
  Show();
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(Module().GetSoundDesigner(), "Zo\xc3\xab");
  EXPECT_EQ(panel->GetSoundDesignerEditor().getText(), juce::String::fromUTF8("Zo\xc3\xab"));
  EXPECT_EQ(Module().GetDescription(), "Warm pad");
}

TEST_F(PatchInfoPanelTest, TextsLoadedIntoTheModuleShowWithoutStartingAnEdit) {
  PatchInfo& module = Module();
  ASSERT_TRUE(module.LoadStrings(
      {{PatchInfo::kDescriptionKey, "Bells"}, {PatchInfo::kSoundDesignerKey, "Cy"}}));
  quorvane::guitest::PumpMessages(20);
  EXPECT_EQ(panel->GetDescriptionEditor().getText(), "Bells");
  EXPECT_EQ(panel->GetSoundDesignerEditor().getText(), "Cy");
  // Had the refresh counted as typing, leaving the editor would record it.
  Focus(panel->GetDescriptionEditor());
  Focus(elsewhere);
  EXPECT_FALSE(synth.HasUndoItems());
  EXPECT_EQ(module.GetDescription(), "Bells");
}

// Module and panel without an engine: a graph with the module, panels on a
// plain provider (no undo manager).
class PatchInfoLinkTest : public ::testing::Test {
 protected:
  void SetUp() override { UseStagedProduct(); }
  test_support::GraphHarness harness;
  PatchInfo& module = harness.Add<PatchInfo>();
  ModuleServiceProvider provider;
};

TEST_F(PatchInfoLinkTest, APanelDeletedFirstIsNeverCalledByItsModule) {
  auto panel = std::make_unique<PatchInfoGUI>(&provider, &module);
  EXPECT_EQ(module.GetAttachedPanel(), panel.get());
  panel.reset();
  EXPECT_EQ(module.GetAttachedPanel(), nullptr);
  // Loads after the panel went reach no panel (a sanitizer build checks it).
  EXPECT_TRUE(module.LoadStrings({{PatchInfo::kDescriptionKey, "later"}}));
  EXPECT_EQ(module.GetDescription(), "later");
}

TEST_F(PatchInfoLinkTest, ASecondPanelTakesTheLinkAndTheFirstLetsGoOfTheModule) {
  auto first = std::make_unique<PatchInfoGUI>(&provider, &module);
  auto second = std::make_unique<PatchInfoGUI>(&provider, &module);
  EXPECT_EQ(module.GetAttachedPanel(), second.get());
  EXPECT_EQ(first->GetPatchInfo(), nullptr);
  module.LoadStrings({{PatchInfo::kDescriptionKey, "new"}});
  EXPECT_EQ(second->GetDescriptionEditor().getText(), "new");
  EXPECT_EQ(first->GetDescriptionEditor().getText(), "");
  // The first panel's end leaves the second attached.
  first.reset();
  EXPECT_EQ(module.GetAttachedPanel(), second.get());
}

TEST_F(PatchInfoLinkTest, WithoutUndoManagerEditsStillReachTheModule) {
  PatchInfoGUI panel(&provider, &module);
  panel.GetDescriptionEditor().setText("typed", true);
  quorvane::guitest::PumpMessages(20);
  EXPECT_EQ(module.GetDescription(), "typed");
  panel.textEditorFocusLost(panel.GetDescriptionEditor());  // nothing to record with
  EXPECT_EQ(module.GetDescription(), "typed");
}

TEST_F(PatchInfoLinkTest, AModuleOfAnotherTypeGivesAPanelThatChangesNothing) {
  CaptureStderr();
  PatchInfoGUI panel(&provider, nullptr);
  EXPECT_EQ(GetCapturedStderr(),
            "PatchInfoGUI::PatchInfoGUI: can't cast module to PatchInfo type.\n");
  panel.GetDescriptionEditor().setText("typed", true);
  quorvane::guitest::PumpMessages(20);
  panel.textEditorFocusLost(panel.GetDescriptionEditor());
  EXPECT_EQ(panel.GetPatchInfo(), nullptr);
  EXPECT_EQ(module.GetDescription(), "");
}

TEST_F(PatchInfoLinkTest, PlaceholdersPlaceTheEditorsAndAnUnknownOneIsReported) {
  const auto folder = quorvane::guitest::TestFolder("patch_info_definition");
  std::ofstream(folder / "patch-info.zyq-gui")
      << R"({ { type = "placeholder", link = "description", x = 4, y = 30, w = 52, h = 170 },)"
         R"(  { type = "placeholder", link = "soundDesigner", x = 4, y = 300, w = 52, h = 14 },)"
         R"(  { type = "placeholder", link = "rating", x = 4, y = 320, w = 10, h = 10 } })";
  GUIDefinitionLoader::SetDefinitionPath(folder.string());
  CaptureStderr();
  PatchInfoGUI panel(&provider, &module);
  EXPECT_EQ(GetCapturedStderr(), "PatchInfo::HandlePlaceholder: unknown placeholder rating\n");
  EXPECT_EQ(panel.GetDescriptionEditor().getBounds(), juce::Rectangle<int>(5, 31, 50, 168));
  EXPECT_EQ(panel.GetSoundDesignerEditor().getBounds(), juce::Rectangle<int>(4, 300, 52, 14));
  EXPECT_EQ(panel.GetControls(), (std::vector<juce::Component*>{&panel.GetDescriptionEditor(),
                                                                &panel.GetSoundDesignerEditor()}));
  EXPECT_EQ(panel.GetDescriptionEditor().findColour(juce::TextEditor::textColourId).getARGB(),
            PatchInfoGUI::kTextColour);
  EXPECT_EQ(
      panel.GetSoundDesignerEditor().findColour(juce::TextEditor::backgroundColourId).getARGB(),
      0u);
}

// A word wider than the column would be broken in the middle: every word of
// every factory patch's description lies on one line of the editor.
TEST_F(PatchInfoPanelTest, FactoryDescriptionsWrapBetweenWords) {
  int descriptions = 0;
  for (const auto& entry :
       std::filesystem::recursive_directory_iterator(kProduct / "Patches" / "Factory")) {
    if (entry.path().extension() != ".rk3patch") continue;
    SCOPED_TRACE(entry.path().filename().string());
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string patch((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_TRUE(Load(patch));
    ASSERT_NE(Show(), nullptr);
    quorvane::guitest::PumpMessages(5);
    juce::TextEditor& editor = panel->GetDescriptionEditor();
    const juce::String text = editor.getText();
    EXPECT_GT(text.length(), 20);
    ++descriptions;
    for (int start = 0; start < text.length();) {
      if (juce::CharacterFunctions::isWhitespace(text[start])) {
        ++start;
        continue;
      }
      int end = start;
      while (end < text.length() && !juce::CharacterFunctions::isWhitespace(text[end])) ++end;
      EXPECT_EQ(editor.getTextBounds({start, end}).getNumRectangles(), 1)
          << "\"" << text.substring(start, end) << "\" is broken over two lines";
      start = end;
    }
  }
  EXPECT_GE(descriptions, 18);
}

TEST_F(PatchInfoPanelTest, Screenshot) {
  panel->GetDescriptionEditor().setText(
      "A slow pad with a bright attack. Mod wheel opens the filter; the second macro adds "
      "delay.\n\nPlay low chords.",
      false);
  panel->GetSoundDesignerEditor().setText("Ana Ortiz", false);
  // In a rack the racks paint the bitmap; the snapshot takes the panel alone.
  panel->SetPaintsOwnBackground(true);
  const juce::Image shot = panel->createComponentSnapshot(panel->getLocalBounds(), true, 2.0f);
  quorvane::guitest::SaveScreenshot(shot, "patch_info_panel");
  // The bitmap is drawn under the transparent editors.
  const uint32_t corner = quorvane::guitest::Argb(shot, 4, 4);
  EXPECT_EQ(corner >> 24, 0xFFu);
  EXPECT_NE(corner, ModuleGUI::kNoBitmapColour);
}

}  // namespace
}  // namespace QuorvaneGUI
