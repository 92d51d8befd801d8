// The parts of quorvaneSynth that need the rack editor: placing the running
// document's racks into a script's container, preview images of module
// types, adding a module at the mouse and scrolling a new panel into view.
#include <gtest/gtest.h>
#include <lua.h>

#include <memory>
#include <string>

#include "document/document.h"
#include "engine/module_factory.h"
#include "gui/rack/drawn_module_gui.h"
#include "gui/rack/module_gui.h"
#include "gui/rack/panels/module_panel_support.h"
#include "gui/rack/rack_system.h"
#include "gui/rack/script/platform_gui_component.h"
#include "gui/rack/tests/gui/support/rack_support.h"
#include "gui/rack/tests/gui/support/scripted_racks.h"
#include "script/lua_bind.h"
#include "script/lua_state.h"

namespace QuorvaneGUI {
namespace {

using Quorvane::CustomViewport;
using racktest::ScriptedRacks;

// The panel class the preview tests register for ADSR: a drawn panel.
class PreviewTestPanel : public DrawnModuleGUI {
 public:
  // The width of 120 matters to the preview test, which expects an image 240 pixels wide and
  // samples its pixel at x 120, the middle of the doubled panel.
  PreviewTestPanel(ModuleServiceProvider* provider, Quorvane::Module* module)
      : DrawnModuleGUI(provider, module, 120, false) {}
};

// GoogleTest builds a new fixture for each test, so the synth, Lua state and undo list in racks_
// start fresh every time. The ADSR panel registration goes into the process-wide module factory
// instead and is shared by the whole suite.
class ScriptSynthRacks : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Held to the end of the function, so that one lock covers both changes to the factory.
    Quorvane::ModuleFactory::ScopedLock lock;
    Quorvane::ModuleFactory::GetInstance().SetPanelSupport(&ModulePanelSupport::Instance());
    Quorvane::ModuleFactory::GetInstance().RegisterModuleGUIImp(
        [](ModuleServiceProvider* services, Quorvane::Module* module) -> ModuleGUI* {
          return new PreviewTestPanel(services, module);
        },
        "ADSR");
  }

  // Looked up on every call because loading a patch replaces the rack system. A reference taken
  // before a load must not be used for the new document; call this again.
  RackSystem& Racks() { return racktest::RackSystemOf(racks_.synth); }
  // The script only borrows the component. The global still names it after the C++ object is gone,
  // so no script may touch it after that.
  void PushGlobal(const char* name, juce::Component* component) {
    zyq::ScopedLuaLock hold(racks_.lock);
    zyq::lua::Push(racks_.L, component);
    lua_setglobal(racks_.L, name);
  }
  // The arguments are pasted as Lua source, so strings need their own quotes, as in "'ADSR', -1,
  // true". The three results come back joined by bars: a success with an empty message reads
  // "true|kLoadGood|".
  std::string Create(const std::string& args) {
    return racks_.Eval(
        "local doc = quorvaneSynth.QuorvaneDocument.getRunningDocument()\n"
        "local ok, code, message = doc:CreateNewModule(" +
        args + ")\n return tostring(ok) .. '|' .. code .. '|' .. message");
  }
  // Serves both as a snapshot, to show that an operation changed the document or left it alone,
  // and as a patch to load again.
  std::string PatchText() { return racks_.synth.GetRunningDocument()->Serialize(); }
  std::string AddAdsrLabel() {
    return "Add " + Quorvane::ModuleFactory::GetInstance().GetNiceNameForTypeName("ADSR");
  }
  // The viewport of a script viewport object.
  CustomViewport* ViewportOf(const char* global) {
    // The lock covers the whole push, read and pop, which leaves the Lua stack as it was. The
    // returned pointer is used after the lock is released, and callers check it for null first.
    zyq::ScopedLuaLock hold(racks_.lock);
    lua_getglobal(racks_.L, global);
    CustomViewport* viewport = zyq::lua::TestObject<CustomViewport>(racks_.L, -1);
    lua_pop(racks_.L, 1);
    return viewport;
  }

  ScriptedRacks racks_;
};

TEST_F(ScriptSynthRacks, AViewportContainerShowsTheRacksWithoutOwningThem) {
  ASSERT_EQ(racks_.Run("v = platformGUI.Viewport()\n v:SetBounds(0, 0, 400, 300)\n"
                       "quorvaneSynth.setRackContainerComponent(v)"),
            "");
  CustomViewport* viewport = ViewportOf("v");
  ASSERT_NE(viewport, nullptr);
  EXPECT_EQ(viewport->getViewedComponent(), &Racks());
  EXPECT_EQ(viewport->GetOwnedContents(), nullptr);

  // A patch loaded later goes into the same container.
  ASSERT_TRUE(racktest::LoadPatch(racks_.synth, PatchText()));
  RackSystem& loaded = Racks();
  EXPECT_EQ(viewport->getViewedComponent(), &loaded);

  // Deleting the container must only detach the racks. The checks that follow still read the same
  // rack system, which shows that it outlived its viewport.
  delete viewport;
  EXPECT_EQ(loaded.getParentComponent(), nullptr);
  EXPECT_EQ(loaded.GetRackCount(), 4u);
  // With the container gone, a further load shows nothing and breaks nothing.
  ASSERT_TRUE(racktest::LoadPatch(racks_.synth, PatchText()));
  EXPECT_EQ(Racks().getParentComponent(), nullptr);
}

TEST_F(ScriptSynthRacks, AnyOtherContainerHoldsTheRacksAsItsLastChild) {
  juce::Component box, first;
  // With one child already in the box, index 1 shows that the racks were added after it; in an
  // empty box, first and last would be the same place.
  box.addAndMakeVisible(first);
  PushGlobal("box", &box);
  ASSERT_EQ(racks_.Run("quorvaneSynth.setRackContainerComponent(box)"), "");
  ASSERT_EQ(box.getNumChildComponents(), 2);
  EXPECT_EQ(box.getChildComponent(1), &Racks());
  EXPECT_TRUE(Racks().isVisible());
  // The next document replaces the old racks in the box.
  ASSERT_TRUE(racktest::LoadPatch(racks_.synth, PatchText()));
  // Still two children: the old document's racks were taken out, not left beneath the new ones.
  ASSERT_EQ(box.getNumChildComponents(), 2);
  EXPECT_EQ(box.getChildComponent(1), &Racks());

  // Run returns the error text, or an empty string on success, so a refused argument is checked by
  // searching that text.
  EXPECT_NE(
      racks_.Run("quorvaneSynth.setRackContainerComponent(nil)").find("expect userdata, got nil"),
      std::string::npos);
  EXPECT_NE(
      racks_.Run("quorvaneSynth.setRackContainerComponent({})").find("expect userdata, got table"),
      std::string::npos);
  // The box is a local and dies before racks_, which belongs to the fixture. Clearing the
  // container here keeps the synth from holding a pointer to a destroyed component.
  racks_.synth.SetRackContainer(nullptr);
}

TEST_F(ScriptSynthRacks, PreviewImagesAreTheTypesPanelsAtTwiceTheirSize) {
  ASSERT_EQ(racks_.Run("image = quorvaneSynth.moduleFactory.getImageForTypeName('ADSR')\n"
                       "again = quorvaneSynth.moduleFactory.getImageForTypeName('ADSR')"),
            "");
  juce::Image image, again;
  {
    zyq::ScopedLuaLock hold(racks_.lock);
    lua_getglobal(racks_.L, "image");
    lua_getglobal(racks_.L, "again");
    auto* first = zyq::lua::TestObject<juce::Image>(racks_.L, -2);
    auto* second = zyq::lua::TestObject<juce::Image>(racks_.L, -1);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    // Copying a juce::Image shares its pixels, so the copies can be compared for identity after
    // the lock is released.
    image = *first;
    again = *second;
    lua_pop(racks_.L, 2);
  }
  // Twice the panel's 120 by 345. The scaling property of 0.5 leads back to the panel's size: 240
  // * 0.5 = 120.
  EXPECT_EQ(image.getWidth(), 240);
  EXPECT_EQ(image.getHeight(), 690);
  EXPECT_DOUBLE_EQ(static_cast<double>(image.getProperties()->getWithDefault("scaling", 0)), 0.5);
  // Drawn once and kept.
  EXPECT_EQ(image.getPixelData(), again.getPixelData());
  // The panel's grey face, not an empty image.
  EXPECT_EQ(image.getPixelAt(120, 400).getARGB(), 0xFF707070u);
}

TEST_F(ScriptSynthRacks, TypesWithoutPreviewGiveNil) {
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(racks_.Eval("return quorvaneSynth.moduleFactory.getImageForTypeName('Nope')"), "nil");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "GetImageForTypeName: module type Nope does not exist.\n");
  // A registered type whose panel class does not exist yet.
  ASSERT_FALSE(Quorvane::ModuleFactory::GetInstance().HasModuleGUI("VCA"));
  EXPECT_EQ(racks_.Eval("return quorvaneSynth.moduleFactory.getImageForTypeName('VCA')"), "nil");
}

TEST_F(ScriptSynthRacks, AtMouseTheNewPanelWaitsForTheDropAndIsOneUndoStep) {
  const std::string before = PatchText();
  EXPECT_EQ(Create("'ADSR', -1, true"), "true|kLoadGood|");
  RackSystem& racks = Racks();
  ModuleMover& mover = *racks.GetModuleMover();
  EXPECT_TRUE(mover.IsMoving());
  ASSERT_EQ(racks.GetLayout().GetHoldingRackModules().size(), 1u);
  auto* panel = dynamic_cast<ModuleGUI*>(racks.GetLayout().GetHoldingRackModules().front());
  ASSERT_NE(panel, nullptr);
  EXPECT_TRUE(racks_.synth.GetUndoItemList().empty());

  mover.Drop(2, 0);
  EXPECT_FALSE(mover.IsMoving());
  EXPECT_TRUE(racks.GetLayout().GetHoldingRackModules().empty());
  ASSERT_FALSE(racks.GetRackModules(2).empty());
  // The same panel object moves from the holding list into the rack; the drop does not build
  // another.
  EXPECT_EQ(racks.GetRackModules(2).front(), panel);
  EXPECT_EQ(racks_.synth.GetUndoItemList(), std::vector<std::string>{AddAdsrLabel()});
  EXPECT_NE(PatchText(), before);
}

TEST_F(ScriptSynthRacks, AtMouseACancelledMoveLeavesNoModuleAndNoStep) {
  const std::string before = PatchText();
  EXPECT_EQ(Create("'ADSR', -1, true"), "true|kLoadGood|");
  RackSystem& racks = Racks();
  ASSERT_TRUE(racks.GetModuleMover()->IsMoving());
  racks.GetModuleMover()->CancelNotDropped();
  EXPECT_TRUE(racks.GetLayout().GetHoldingRackModules().empty());
  EXPECT_TRUE(racks_.synth.GetUndoItemList().empty());
  EXPECT_FALSE(racks.IsUserOperationActive());
  EXPECT_EQ(PatchText(), before);
}

// A second module at the mouse while the first still waits: the first goes,
// and the drop of the second is the only step.
TEST_F(ScriptSynthRacks, AtMouseASecondAddEndsTheFirstMove) {
  const std::string before = PatchText();
  EXPECT_EQ(Create("'ADSR', -1, true"), "true|kLoadGood|");
  EXPECT_EQ(Create("'ADSR', -1, true"), "true|kLoadGood|");
  RackSystem& racks = Racks();
  // One panel, not two: the second add has already removed the first one.
  ASSERT_EQ(racks.GetLayout().GetHoldingRackModules().size(), 1u);
  ASSERT_TRUE(racks.GetModuleMover()->IsMoving());
  racks.GetModuleMover()->Drop(3, 0);
  EXPECT_EQ(racks.GetRackModules(3).size(), 1u);
  EXPECT_EQ(racks_.synth.GetUndoItemList(), std::vector<std::string>{AddAdsrLabel()});
  // A single undo must restore the starting text, which also proves that the abandoned first
  // module left nothing in the document.
  racks_.synth.Undo();
  EXPECT_EQ(PatchText(), before);
}

TEST_F(ScriptSynthRacks, AtMouseAnUnknownTypeAddsNothing) {
  const std::string before = PatchText();
  EXPECT_EQ(Create("'Nope', -1, true"), "false|kUnknownError|Could not create module of type Nope");
  EXPECT_FALSE(Racks().GetModuleMover()->IsMoving());
  EXPECT_FALSE(Racks().IsUserOperationActive());
  EXPECT_TRUE(racks_.synth.GetUndoItemList().empty());
  EXPECT_EQ(PatchText(), before);
}

// A new panel outside the visible area is centred in it; one already wholly
// visible leaves the view where it is.
TEST_F(ScriptSynthRacks, ANewPanelIsScrolledIntoView) {
  ASSERT_EQ(racks_.Run("v = platformGUI.Viewport()\n v:SetBounds(0, 0, 400, 300)\n"
                       "quorvaneSynth.setRackContainerComponent(v)"),
            "");
  CustomViewport* viewport = ViewportOf("v");
  ASSERT_NE(viewport, nullptr);
  ASSERT_EQ(viewport->getViewPosition(), juce::Point<int>(0, 0));
  EXPECT_EQ(Create("'ADSR', 3"), "true|kLoadGood|");
  RackSystem& racks = Racks();
  ASSERT_EQ(racks.GetRackModules(3).size(), 1u);
  ModuleGUI* panel = racks.GetRackModules(3).front();
  // Converted to the rack system's coordinates, the ones the viewport's view area uses, so the two
  // can be compared.
  const juce::Rectangle<int> area = racks.getLocalArea(panel, panel->getLocalBounds());
  const juce::Rectangle<int> visible = viewport->getViewArea();
  EXPECT_EQ(visible.getY(), area.getCentreY() - visible.getHeight() / 2);
  EXPECT_EQ(visible.getX(), 0);  // the centre's x lies left of half the view: held at 0

  // The panel is 345 high and could never be wholly visible in a view 300 high, so the viewport is
  // enlarged before testing the case that must not scroll.
  viewport->setSize(1520, 1200);
  viewport->setViewPosition(0, 0);
  EXPECT_EQ(Create("'ADSR', 1"), "true|kLoadGood|");
  EXPECT_EQ(viewport->getViewPosition(), juce::Point<int>(0, 0));
}

}  // namespace
}  // namespace QuorvaneGUI
