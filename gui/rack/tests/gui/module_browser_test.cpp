// The module browser: shown over the rack view and hidden again, sections
// and items sorted, previews centred and scaled, a click on an item adding a
// module as one undo step, and adds that fail leaving neither module nor
// step behind. Ends with a screenshot of the browser over the racks, every
// module name in it shown whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "document/document.h"
#include "engine/module_factory.h"
#include "gui/controls/font_factory.h"
#include "gui/controls/gui_definition_loader.h"
#include "gui/controls/image_factory.h"
#include "gui/rack/drawn_module_gui.h"
#include "gui/rack/module_gui.h"
#include "gui/rack/new_module_panel.h"
#include "gui/rack/panels/module_panel_support.h"
#include "gui/rack/panels/panel_registration.h"
#include "gui/rack/rack_document_view.h"
#include "gui/rack/tests/gui/support/mouse_driver.h"
#include "gui/rack/tests/gui/support/rack_support.h"
#include "gui/testing/gui_test_support.h"

namespace QuorvaneGUI {
namespace {

using namespace racktest;
using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

// A preview for every type: a grey image 400 x 276, or width x 276 for the
// types given.
NewModulePanel::PreviewSource GreyPreviews(std::map<std::string, int> widths = {}) {
  return [widths](NewModulePanel::Delegate&, const std::string& typeName) {
    const auto found = widths.find(typeName);
    const int width = found != widths.end() ? found->second : 400;
    if (width <= 0) return juce::Image();
    juce::Image image(juce::Image::ARGB, width, 276, true);
    image.clear(image.getBounds(), juce::Colour(0xFF808080));
    return image;
  };
}

// A drawn panel the preview test registers for ADSR.
class PreviewTestPanel : public DrawnModuleGUI {
 public:
  static constexpr int kWidth = 120;
  PreviewTestPanel(ModuleServiceProvider* provider, Quorvane::Module* module)
      : DrawnModuleGUI(provider, module, kWidth, false) {}
};

// A delegate over a registry of its own, which records what it is asked to add.
class FakeDelegate : public NewModulePanel::Delegate {
 public:
  Quorvane::ModuleFactory& GetModuleFactory() override { return factory; }
  Quorvane::Module* CreateModule(const std::string& typeName, int64_t rack, int64_t position,
                                 const Quorvane::Module::UserValues* stored,
                                 int32_t* result) override {
    created.push_back(typeName + ":" + std::to_string(rack) + ":" + std::to_string(position) +
                      (stored == nullptr && result == nullptr ? "" : ":extra"));
    if (typeName == "Broken") throw std::runtime_error("no such panel");
    return nullptr;
  }
  void Register(const std::string& typeId, const std::string& miniName,
                const std::vector<std::string>& categories) {
    factory.RegisterModuleTypeImp([](Quorvane::SynthState&) { return nullptr; }, typeId, typeId,
                                  miniName, "Collection", categories, 1);
  }
  Quorvane::ModuleFactory factory;
  std::vector<std::string> created;
};

std::vector<std::string> SectionNames(LibraryPanel& library) {
  std::vector<std::string> names;
  for (const auto& section : library.sections) names.push_back(section.name);
  return names;
}

std::vector<std::string> Labels(const LibraryPanel::Section& section) {
  std::vector<std::string> labels;
  for (LibraryItem* item : section.items)
    labels.push_back(static_cast<NewModulePanel::ModuleItem*>(item)->GetLabelText().toStdString());
  return labels;
}

// The characters a label puts on screen, as its look draws them: its text
// fitted into the area inside its border, on as many lines as fit. A name cut
// short ends in dots instead of its last letters. Spaces are left out.
std::string DrawnText(const juce::Label& shown) {
  // The look's queries take a label they could change; these only read it.
  auto& label = const_cast<juce::Label&>(shown);
  juce::LookAndFeel& look = label.getLookAndFeel();
  const juce::Font font = look.getLabelFont(label);
  const auto area = look.getLabelBorderSize(label).subtractedFrom(label.getLocalBounds());
  juce::GlyphArrangement glyphs;
  glyphs.addFittedText(font, label.getText(), static_cast<float>(area.getX()),
                       static_cast<float>(area.getY()), static_cast<float>(area.getWidth()),
                       static_cast<float>(area.getHeight()), label.getJustificationType(),
                       std::max(1, static_cast<int>(area.getHeight() / font.getHeight())),
                       label.getMinimumHorizontalScale());
  juce::String drawn;
  for (int i = 0; i < glyphs.getNumGlyphs(); ++i)
    if (!glyphs.getGlyph(i).isWhitespace()) drawn += glyphs.getGlyph(i).getCharacter();
  return drawn.toStdString();
}

TEST(ModuleBrowser, ShowsNothingWithoutADelegate) {
  NewModulePanel browser;
  juce::Component target;
  CaptureStderr();
  browser.DisplayOver(&target);
  EXPECT_EQ(GetCapturedStderr(),
            "NewModulePanel::DisplayOver called without an attached Delegate.\n");
  EXPECT_FALSE(browser.isVisible());
  EXPECT_EQ(browser.GetWatched(), nullptr);
}

TEST(ModuleBrowser, CoversItsTargetAndFollowsIt) {
  FakeDelegate delegate;
  NewModulePanel browser;
  browser.SetDelegate(&delegate);
  browser.SetPreviewSource(GreyPreviews());
  juce::Component parent;
  auto target = std::make_unique<juce::Component>();
  parent.addAndMakeVisible(*target);
  target->setBounds(10, 20, 600, 400);

  browser.DisplayOver(target.get());
  EXPECT_EQ(browser.getParentComponent(), &parent);
  EXPECT_EQ(browser.getBounds(), juce::Rectangle<int>(10, 20, 600, 400));
  EXPECT_TRUE(browser.isVisible());
  EXPECT_FALSE(target->isVisible());
  // Only the category view's button is on screen.
  EXPECT_EQ(browser.GetByCategoryButton().getParentComponent(), &browser);
  EXPECT_EQ(browser.GetByCollectionButton().getParentComponent(), nullptr);
  EXPECT_EQ(browser.GetViewport().getViewedComponent(), &browser.GetCategoryLibrary());
  EXPECT_EQ(browser.GetViewport().getBounds(), juce::Rectangle<int>(0, 26, 600, 374));
  EXPECT_EQ(browser.GetCloseButton().getBounds(), juce::Rectangle<int>(579, 5, 16, 16));

  // The target resized while covered: the browser follows.
  target->setBounds(0, 0, 700, 500);
  EXPECT_EQ(browser.getBounds(), juce::Rectangle<int>(0, 0, 700, 500));
  // A second call with the same target shows it again without new bounds.
  browser.setBounds(1, 1, 50, 50);
  browser.setVisible(false);
  EXPECT_TRUE(target->isVisible());
  browser.DisplayOver(target.get());
  EXPECT_TRUE(browser.isVisible());
  EXPECT_EQ(browser.getBounds(), juce::Rectangle<int>(1, 1, 50, 50));

  // The close button hides it and brings the target back.
  browser.GetCloseButton().triggerClick();
  quorvane::guitest::PumpMessages(20);
  EXPECT_FALSE(browser.isVisible());
  EXPECT_TRUE(target->isVisible());

  // A target that goes away while covered: shown no more, forgotten.
  browser.DisplayOver(target.get());
  target.reset();
  EXPECT_FALSE(browser.isVisible());
  EXPECT_EQ(browser.GetWatched(), nullptr);

  // A target without parent takes the browser out of its parent.
  juce::Component alone;
  alone.setBounds(5, 6, 70, 80);
  browser.DisplayOver(&alone);
  EXPECT_EQ(browser.getParentComponent(), nullptr);
  EXPECT_EQ(browser.getBounds(), juce::Rectangle<int>(5, 6, 70, 80));
  browser.setVisible(false);
}

// Shown over a target in a parent, the browser lays its libraries out at the
// target's width: sections that fit print nothing. And a hidden browser stays
// hidden when its target moves to another parent.
TEST(ModuleBrowser, ItFillsItsLibrariesAtTheTargetsWidth) {
  FakeDelegate delegate;
  for (const char* type : {"T1", "T2", "T3"}) delegate.Register(type, type, {"a"});
  NewModulePanel browser;
  browser.SetDelegate(&delegate);
  browser.SetPreviewSource(GreyPreviews());
  juce::Component parent;
  juce::Component target;
  parent.addAndMakeVisible(target);
  target.setBounds(0, 0, 1000, 700);
  CaptureStderr();
  browser.DisplayOver(&target);
  EXPECT_EQ(GetCapturedStderr(), "");
  for (LibraryPanel* library : {static_cast<LibraryPanel*>(&browser.GetCategoryLibrary()),
                                static_cast<LibraryPanel*>(&browser.GetCollectionLibrary())}) {
    EXPECT_EQ(library->getWidth(), 1000);
    ASSERT_EQ(library->sections.size(), 1u);
    const auto& items = library->sections.front().items;
    ASSERT_EQ(items.size(), 3u);
    for (LibraryItem* item : items) EXPECT_EQ(item->getY(), items.front()->getY());
    EXPECT_LE(items.back()->getRight(), 1000 - LibraryPanel::kMargin);
  }

  browser.setVisible(false);
  juce::Component other;
  other.addChildComponent(target);
  EXPECT_EQ(browser.getParentComponent(), &other);
  EXPECT_FALSE(browser.isVisible());
}

TEST(ModuleBrowser, SectionsAndItemsAreSortedAndFilledOnce) {
  FakeDelegate delegate;
  delegate.Register("T1", "Zeta", {"a"});
  delegate.Register("T2", "Alpha", {"a", "B"});
  delegate.Register("T3", "beta", {"a"});
  delegate.Register("T4", "", {"B"});
  delegate.Register("Hidden", "Hidden", {"_hidden"});
  NewModulePanel browser;
  browser.SetDelegate(&delegate);
  // T4 has no short name, T3 no preview: both are red blocks.
  browser.SetPreviewSource(GreyPreviews({{"T3", 0}}));
  juce::Component target;
  target.setSize(1000, 700);
  CaptureStderr();
  browser.DisplayOver(&target);
  const std::string printed = GetCapturedStderr();
  EXPECT_NE(printed.find("Failed to find name or image for module with type \"T3\".\n"),
            std::string::npos);
  EXPECT_NE(printed.find("Failed to find name or image for module with type \"T4\".\n"),
            std::string::npos);

  LibraryPanel& library = browser.GetCategoryLibrary();
  EXPECT_EQ(SectionNames(library), (std::vector<std::string>{"B", "a"}));
  // Code point order: capitals first; missing items (empty labels) first.
  EXPECT_EQ(Labels(library.sections[1]), (std::vector<std::string>{"", "Alpha", "Zeta"}));
  EXPECT_EQ(Labels(library.sections[0]), (std::vector<std::string>{"", "Alpha"}));
  auto* missing = static_cast<NewModulePanel::ModuleItem*>(library.sections[1].items[0]);
  EXPECT_FALSE(missing->IsEnabled());
  EXPECT_EQ(missing->getWidth(), 40);
  EXPECT_EQ(missing->getHeight(), 200);
  const juce::Image drawn = missing->createComponentSnapshot(missing->getLocalBounds());
  EXPECT_EQ(quorvane::guitest::Argb(drawn, 20, 100), 0xFFFF0000u);
  // The collection library is filled too, though never shown.
  EXPECT_EQ(SectionNames(browser.GetCollectionLibrary()), (std::vector<std::string>{"Collection"}));

  // Filled once: a new type appears only for another delegate.
  delegate.Register("T5", "Gamma", {"a"});
  browser.setVisible(false);
  browser.DisplayOver(&target);
  EXPECT_EQ(library.sections[1].items.size(), 3u);

  // A disabled item adds nothing; an enabled one asks for rack -1 at -1.
  missing->Activate();
  static_cast<NewModulePanel::ModuleItem*>(library.sections[1].items[1])->Activate();
  EXPECT_EQ(delegate.created, (std::vector<std::string>{"T2:-1:-1"}));
  browser.setVisible(false);
}

TEST(ModuleBrowser, ANarrowPreviewIsCentredInTwoHundredPixelsThenScaled) {
  FakeDelegate delegate;
  delegate.Register("Narrow", "Narrow", {"a"});
  NewModulePanel browser;
  browser.SetDelegate(&delegate);
  browser.SetPreviewSource(GreyPreviews({{"Narrow", 120}}));
  juce::Component target;
  target.setSize(800, 600);
  browser.DisplayOver(&target);
  auto* item =
      static_cast<NewModulePanel::ModuleItem*>(browser.GetCategoryLibrary().sections[0].items[0]);
  ASSERT_TRUE(item->IsEnabled());
  const juce::Image shown = item->GetImageComponent().getImage();
  EXPECT_EQ(shown.getWidth(), 200);
  EXPECT_EQ(shown.getHeight(), 276);
  EXPECT_EQ(quorvane::guitest::Argb(shown, 39, 100) >> 24, 0u);
  EXPECT_EQ(quorvane::guitest::Argb(shown, 40, 100), 0xFF808080u);
  EXPECT_EQ(quorvane::guitest::Argb(shown, 159, 100), 0xFF808080u);
  EXPECT_EQ(quorvane::guitest::Argb(shown, 160, 100) >> 24, 0u);
  // The width follows from a preview 195 - text height high; the label below
  // it has room for two lines of the name, and the preview gives up the
  // second line's height.
  const float fontHeight = FontFactory::GetFont("RobotoDroidBold.ttf", 10.5f, 0)->getHeight();
  const int imageHeight = 195 - static_cast<int>(fontHeight);
  const int labelHeight = static_cast<int>(std::ceil(2 * fontHeight));
  EXPECT_EQ(item->GetImageComponent().getBounds(),
            juce::Rectangle<int>(0, 0, static_cast<int>(imageHeight * 200.0f / 276.0f),
                                 200 - labelHeight - 3));
  EXPECT_EQ(item->GetLabel().getBounds(),
            juce::Rectangle<int>(0, 200 - labelHeight, item->getWidth(), labelHeight));
  EXPECT_EQ(item->getWidth(), item->GetImageComponent().getWidth());
  EXPECT_EQ(item->GetDescription(), "Description not supported yet.");
  browser.setVisible(false);
}

// The browser of a running document, over its racks in a viewport on screen.
class DocumentBrowserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The product's fonts, before the engine's panels ask for any.
    FontFactory::SetFontPath(std::string(QUORVANE_STAGE_PRODUCT_FOLDER) + "/Fonts");
    synth = MakeEngine();
    synth->ClearUndoStack();
    racks = &RackSystemOf(*synth);
    viewport.setBounds(0, 0, 1200, 720);
    viewport.setViewedComponent(racks, false);
    window = std::make_unique<mousetest::TestWindow>(viewport, 1200, 720);
    view = dynamic_cast<RackDocumentView*>(&synth->GetRunningDocument()->GetView());
    ASSERT_NE(view, nullptr);
    browser = view->GetModuleBrowser();
    ASSERT_NE(browser, nullptr);
    browser->SetPreviewSource(GreyPreviews());
  }
  void TearDown() override {
    synth->GetRunningDocument()->HideModulePanel();
    viewport.setViewedComponent(nullptr, false);
    window.reset();
  }
  size_t PanelCount() {
    size_t count = 0;
    for (size_t i = 0; i < racks->GetRackCount(); ++i) count += racks->GetRackModules(i).size();
    return count;
  }
  // The saved patch: every module the document holds.
  std::string PatchText() { return synth->GetRunningDocument()->Serialize(); }
  // The product's panels and their previews, as the registry draws them.
  void UseProductPanels() {
    const std::string product = QUORVANE_STAGE_PRODUCT_FOLDER;
    ImageFactory::SetImagePath(product + "/Bitmaps");
    GUIDefinitionLoader::SetDefinitionPath(product + "/Modules");
    RegisterModulePanels();
    browser->SetPreviewSource(&NewModulePanel::RegistryPreview);
  }
  // The enabled item of a type in the category view.
  NewModulePanel::ModuleItem* ItemOf(const std::string& typeName) {
    for (auto& section : browser->GetCategoryLibrary().sections)
      for (LibraryItem* item : section.items) {
        auto* module = static_cast<NewModulePanel::ModuleItem*>(item);
        if (module->GetTypeName() == typeName) return module;
      }
    return nullptr;
  }
  void ClickOn(NewModulePanel::ModuleItem& item) {
    browser->GetViewport().setViewPosition(0, item.getY() - 20);
    quorvane::guitest::PumpMessages(20);
    mousetest::Forget(item);
    mousetest::Click(item, {item.getWidth() / 2, 60});
    quorvane::guitest::PumpMessages(20);
  }

  std::unique_ptr<Quorvane::Synth> synth;
  RackSystem* racks = nullptr;
  juce::Viewport viewport;
  std::unique_ptr<mousetest::TestWindow> window;
  RackDocumentView* view = nullptr;
  NewModulePanel* browser = nullptr;
};

TEST_F(DocumentBrowserTest, TheDocumentShowsAndHidesItOverTheRacks) {
  Quorvane::Document* document = synth->GetRunningDocument();
  EXPECT_FALSE(document->IsModulePanelVisible());
  // Request 2200 toggles it.
  EXPECT_EQ(synth->SpecialRequest(Quorvane::Synth::kRequestToggleModuleBrowser, nullptr, nullptr),
            1);
  EXPECT_TRUE(document->IsModulePanelVisible());
  // The racks (1500 wide) stand in a narrower viewport: the browser covers
  // the viewport, so that all of it is on screen, its close button too.
  EXPECT_EQ(browser->getParentComponent(), viewport.getParentComponent());
  EXPECT_EQ(browser->getBounds(), viewport.getBounds());
  EXPECT_EQ(browser->GetCloseButton().getRight(), viewport.getWidth() - 5);
  EXPECT_FALSE(viewport.isVisible());
  EXPECT_FALSE(browser->GetCategoryLibrary().sections.empty());
  EXPECT_EQ(synth->SpecialRequest(Quorvane::Synth::kRequestToggleModuleBrowser, nullptr, nullptr),
            1);
  EXPECT_FALSE(document->IsModulePanelVisible());
  EXPECT_TRUE(viewport.isVisible());
  EXPECT_TRUE(racks->isVisible());
}

TEST_F(DocumentBrowserTest, RacksOutsideAViewportAreCoveredThemselves) {
  viewport.setViewedComponent(nullptr, false);
  juce::Component holder;
  holder.addAndMakeVisible(racks);
  racks->setTopLeftPosition(0, 0);
  synth->GetRunningDocument()->ShowModulePanel();
  EXPECT_EQ(browser->getParentComponent(), &holder);
  EXPECT_EQ(browser->getBounds(), racks->getBounds());
  EXPECT_FALSE(racks->isVisible());
  synth->GetRunningDocument()->HideModulePanel();
  EXPECT_TRUE(racks->isVisible());
  holder.removeChildComponent(racks);
}

// The registry's previews: a type's panel drawn by the panel library's
// support; a type without panel class has none and shows as missing.
TEST_F(DocumentBrowserTest, PreviewsAreTheRegistrysImages) {
  Quorvane::ModuleFactory& factory = Quorvane::ModuleFactory::GetInstance();
  {
    Quorvane::ModuleFactory::ScopedLock lock;
    factory.SetPanelSupport(&ModulePanelSupport::Instance());
    factory.RegisterModuleGUIImp(
        [](ModuleServiceProvider* services, Quorvane::Module* module) -> ModuleGUI* {
          return new PreviewTestPanel(services, module);
        },
        "ADSR");
    factory.RegisterModuleTypeImp(
        [](Quorvane::SynthState&) -> Quorvane::Module* { return nullptr; }, "BrowserTestNoPanel",
        "No Panel", "NoPanel", "_Test", {"Browser Test"}, 1);
  }
  browser->SetPreviewSource(&NewModulePanel::RegistryPreview);

  const juce::Image adsr = NewModulePanel::RegistryPreview(*browser->GetDelegate(), "ADSR");
  ASSERT_TRUE(adsr.isValid());
  const Quorvane::PreviewImagePtr kept = factory.GetImageForTypeName("ADSR");
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(adsr.getPixelData(), kept->GetImage().getPixelData());
  EXPECT_EQ(adsr.getWidth(), 2 * PreviewTestPanel::kWidth);
  CaptureStderr();
  EXPECT_FALSE(
      NewModulePanel::RegistryPreview(*browser->GetDelegate(), "BrowserTestNoPanel").isValid());
  EXPECT_EQ(GetCapturedStderr(), "");

  CaptureStderr();
  synth->GetRunningDocument()->ShowModulePanel();
  EXPECT_NE(GetCapturedStderr().find(
                "Failed to find name or image for module with type \"BrowserTestNoPanel\".\n"),
            std::string::npos);
  NewModulePanel::ModuleItem* item = ItemOf("ADSR");
  ASSERT_NE(item, nullptr);
  ASSERT_TRUE(item->IsEnabled());
  const juce::Image shown = item->GetImageComponent().getImage();
  EXPECT_EQ(shown.getWidth(), adsr.getWidth());
  EXPECT_EQ(shown.getHeight(), adsr.getHeight());
  EXPECT_EQ(quorvane::guitest::Argb(shown, 40, 40), quorvane::guitest::Argb(adsr, 40, 40));
  NewModulePanel::ModuleItem* missing = ItemOf("BrowserTestNoPanel");
  ASSERT_NE(missing, nullptr);
  EXPECT_FALSE(missing->IsEnabled());
}

TEST_F(DocumentBrowserTest, ClickingAnItemAddsTheModuleAsOneUndoStep) {
  synth->GetRunningDocument()->ShowModulePanel();
  NewModulePanel::ModuleItem* adsr = ItemOf("ADSR");
  ASSERT_NE(adsr, nullptr);
  ASSERT_TRUE(adsr->IsEnabled());
  const size_t before = PanelCount();
  ClickOn(*adsr);
  EXPECT_EQ(PanelCount(), before + 1);
  EXPECT_NE(PanelOf(*racks, "ADSR"), nullptr);
  EXPECT_FALSE(synth->GetRunningDocument()->IsModulePanelVisible());
  EXPECT_TRUE(racks->isVisible());
  const std::string label =
      "Add " + Quorvane::ModuleFactory::GetInstance().GetNiceNameForTypeName("ADSR");
  EXPECT_EQ(synth->GetUndoItemList(), (std::vector<std::string>{label}));
}

TEST_F(DocumentBrowserTest, AnAddThatFindsNoRoomLeavesNoModuleAndNoStep) {
  Quorvane::Document* document = synth->GetRunningDocument();
  // Fill the racks.
  for (int i = 0; i < 200; ++i) {
    if (document->CreateModule("ADSR", -1, -1, nullptr, nullptr) == nullptr) break;
  }
  ASSERT_EQ(document->CreateModule("ADSR", -1, -1, nullptr, nullptr), nullptr);
  synth->ClearUndoStack();
  const size_t panels = PanelCount();
  const std::string patch = PatchText();
  document->ShowModulePanel();
  ClickOn(*ItemOf("ADSR"));
  EXPECT_EQ(PanelCount(), panels);
  EXPECT_EQ(PatchText(), patch);
  EXPECT_TRUE(synth->GetUndoItemList().empty());
  EXPECT_FALSE(document->IsModulePanelVisible());
}

TEST_F(DocumentBrowserTest, AModuleThatCannotBeMadeIsPrintedNotThrown) {
  {
    Quorvane::ModuleFactory::ScopedLock lock;
    Quorvane::ModuleFactory::GetInstance().RegisterModuleTypeImp(
        [](Quorvane::SynthState&) -> Quorvane::Module* { throw std::runtime_error("broken"); },
        "BrowserTestBroken", "Broken", "Broken", "_Test", {"_Test"}, 1);
  }
  NewModulePanel::ModuleItem item("BrowserTestBroken", browser->GetDelegate(), GreyPreviews());
  ASSERT_TRUE(item.IsEnabled());
  const std::string patch = PatchText();
  const size_t panels = PanelCount();
  CaptureStderr();
  item.Activate();
  EXPECT_NE(GetCapturedStderr().find("could not add a module of type BrowserTestBroken"),
            std::string::npos);
  EXPECT_EQ(PatchText(), patch);
  EXPECT_EQ(PanelCount(), panels);
  EXPECT_TRUE(synth->GetUndoItemList().empty());
}

// With the product's modules every category fits in one row. The browser's
// second library, filled by collection but never shown, holds the one
// collection "Quorvane" with every module: that section is wider than the
// panel, and laying it out prints the several-rows message, as the library
// panel does for any section that needs more than one row.
TEST_F(DocumentBrowserTest, OnlyTheHiddenCollectionViewNeedsSeveralRows) {
  UseProductPanels();
  synth->GetRunningDocument()->ShowModulePanel();
  quorvane::guitest::PumpMessages(50);
  const std::string multiRow = "LibraryPanel::UpdateLayout multi-row panels not implemented!!\n";
  const auto messagesOfLayout = [&](LibraryPanel& library) {
    CaptureStderr();
    library.UpdateLayout();
    const std::string err = GetCapturedStderr();
    int count = 0;
    for (size_t at = err.find(multiRow); at != std::string::npos; at = err.find(multiRow, at + 1))
      ++count;
    return count;
  };
  // The span of a section's items laid side by side.
  const auto span = [](const LibraryPanel::Section& section) {
    int width = -LibraryPanel::kMargin;
    for (LibraryItem* item : section.items) width += item->getWidth() + LibraryPanel::kMargin;
    return width;
  };

  LibraryPanel& categories = browser->GetCategoryLibrary();
  const int width = categories.getWidth();
  EXPECT_EQ(width, 1200);
  ASSERT_GE(categories.sections.size(), 8u);
  for (const auto& section : categories.sections) {
    SCOPED_TRACE(section.name);
    ASSERT_FALSE(section.items.empty());
    EXPECT_LE(span(section), width - 2 * LibraryPanel::kMargin);
    for (LibraryItem* item : section.items) {
      EXPECT_EQ(item->getY(), section.items.front()->getY());
      EXPECT_LE(item->getRight(), width - LibraryPanel::kMargin);
    }
  }
  EXPECT_EQ(messagesOfLayout(categories), 0);

  LibraryPanel& collections = browser->GetCollectionLibrary();
  EXPECT_EQ(collections.getWidth(), width);
  ASSERT_EQ(SectionNames(collections), (std::vector<std::string>{"Quorvane"}));
  EXPECT_GT(span(collections.sections.front()), width - 2 * LibraryPanel::kMargin);
  // Twice: the layout first grows the panel to its minimum height, which lays
  // it out once more from inside, before its own pass.
  EXPECT_EQ(messagesOfLayout(collections), 2);
}

TEST_F(DocumentBrowserTest, Screenshot) {
  UseProductPanels();
  synth->GetRunningDocument()->ShowModulePanel();
  quorvane::guitest::PumpMessages(50);
  juce::Component& shown = *viewport.getParentComponent();
  const juce::Image shot = shown.createComponentSnapshot(viewport.getBounds());
  const auto path = quorvane::guitest::SaveScreenshot(shot, "module_browser_over_racks");
  std::printf("screenshot: %s\n", path.string().c_str());
  // The close button in the top right corner of what the viewport shows.
  EXPECT_GT(quorvane::guitest::Argb(shot, 1200 - 5 - 8, 5 + 8) & 0xFFu, 0xC0u);
  ASSERT_NE(ItemOf("ADSR"), nullptr);
  EXPECT_TRUE(ItemOf("ADSR")->IsEnabled());
  // The title bar and the black library below it.
  EXPECT_EQ(quorvane::guitest::Argb(shot, 300, 10), 0xFF303030u);
  EXPECT_EQ(quorvane::guitest::Argb(shot, 5, 30), 0xFF000000u);
  // Every name is shown whole, the longest under the narrowest panels too.
  size_t named = 0;
  for (auto& section : browser->GetCategoryLibrary().sections)
    for (LibraryItem* item : section.items) {
      auto* module = static_cast<NewModulePanel::ModuleItem*>(item);
      if (!module->IsEnabled()) continue;
      ++named;
      const std::string name = module->GetLabelText().removeCharacters(" ").toStdString();
      EXPECT_EQ(DrawnText(module->GetLabel()), name)
          << module->GetTypeName() << " in a label " << module->GetLabel().getWidth() << " wide";
    }
  EXPECT_GT(named, 20u);
}

}  // namespace
}  // namespace QuorvaneGUI
