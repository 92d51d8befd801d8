// A double click on a panel knob, given by the X server as a user's two
// clicks: a knob whose port declares a default goes back to it as one "Move
// Knob" step; one whose port declares none (the filter's Cutoff) stays where
// it is and records nothing. And over every panel: each knob bound to a port
// with a declared default has that default.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "document/document.h"
#include "engine/module.h"
#include "gui/controls/knob.h"
#include "gui/controls/sketch_knob.h"
#include "gui/rack/panels/tests/gui/support/panel_table.h"
#include "gui/rack/tests/gui/support/mouse_driver.h"
#include "gui/rack/tests/gui/support/rack_support.h"
#include "gui/testing/gui_test_support.h"

// Last: Xlib's macros (None, Bool, True, ...) would clash with the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace QuorvaneGUI {
namespace {

using namespace paneltest;
using namespace racktest;
using quorvane::guitest::PumpMessages;

// Counts the double clicks that reach a component, so that a knob that does
// nothing is known to have been double-clicked all the same.
struct DoubleClicks : juce::MouseListener {
  void mouseDoubleClick(const juce::MouseEvent&) override { ++count; }
  int count = 0;
};

// The pointer of the test's X display, driven through XTest.
class XPointer {
 public:
  XPointer() : display(XOpenDisplay(nullptr)) {}
  ~XPointer() {
    if (display != nullptr) XCloseDisplay(display);
  }
  XPointer(const XPointer&) = delete;
  XPointer& operator=(const XPointer&) = delete;

  bool Usable() {
    int event = 0, error = 0, major = 0, minor = 0;
    return display != nullptr && XTestQueryExtension(display, &event, &error, &major, &minor);
  }
  void MoveTo(juce::Point<int> screen) {
    XTestFakeMotionEvent(display, -1, screen.x, screen.y, CurrentTime);
    XSync(display, False);
  }
  void Click() {
    for (const bool down : {true, false}) {
      XTestFakeButtonEvent(display, 1, down ? True : False, CurrentTime);
      XSync(display, False);
    }
  }

 private:
  Display* display;
};

class KnobResetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UseStagedProduct();
    synth = MakeEngine();
    racks = &RackSystemOf(*synth);
    viewport.setBounds(0, 0, 1200, 720);
    viewport.setViewedComponent(racks, false);
    window = std::make_unique<mousetest::TestWindow>(viewport, 1200, 720);
  }
  void TearDown() override {
    viewport.setViewedComponent(nullptr, false);
    window.reset();
  }
  // The first panel of the type in the racks, added when there is none.
  ModuleGUI* Panel(const std::string& type) {
    if (ModuleGUI* panel = PanelOf(*racks, type)) return panel;
    synth->GetRunningDocument()->CreateModule(type, -1, -1, nullptr, nullptr);
    return PanelOf(*racks, type);
  }
  // Two clicks of the X pointer on the knob's centre, the knob scrolled into view.
  void DoubleClick(Knob& knob) {
    const juce::Point<int> inRacks = racks->getLocalPoint(&knob, juce::Point<int>());
    viewport.setViewPosition(std::max(0, inRacks.x - 200), std::max(0, inRacks.y - 200));
    PumpMessages(30);
    const juce::Point<int> centre = knob.getScreenBounds().getCentre();
    // From elsewhere and after the double-click time, so that the first click
    // starts a new gesture.
    pointer.MoveTo(centre + juce::Point<int>(40, 40));
    PumpMessages(juce::MouseEvent::getDoubleClickTimeout() + 100);
    pointer.MoveTo(centre);
    pointer.Click();
    pointer.Click();
    PumpMessages(100);
  }

  std::unique_ptr<Quorvane::Synth> synth;
  RackSystem* racks = nullptr;
  juce::Viewport viewport;
  std::unique_ptr<mousetest::TestWindow> window;
  XPointer pointer;
};

TEST_F(KnobResetTest, ADoubleClickResetsAKnobToItsPortsDefaultAsOneStep) {
  ASSERT_TRUE(pointer.Usable());
  struct Case {
    std::string type;
    std::string port;
    bool declaresDefault;
    float expected;  // after the double click, from 2.5
  };
  const std::vector<Case> cases = {
      {"SVF", "inCutoff", false, 2.5f},          // no declared default: stays
      {"SVF", "inSelfModulation", false, 2.5f},  // "Growl", likewise
      {"SVF", "inQ", true, -0.5f},
      {"SVF", "inLPHPMix", true, 5.0f},
      {"CompactVCO", "inFrequencyFine", true, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type + " " + c.port);
    ModuleGUI* panel = Panel(c.type);
    ASSERT_NE(panel, nullptr);
    auto* knob = dynamic_cast<Knob*>(panel->Get(c.port));
    ASSERT_NE(knob, nullptr);
    ASSERT_NE(knob->GetLinkedValue(), nullptr);
    Quorvane::VarInputDesc* port = panel->GetModule()->GetCVInputDesc(c.port);
    ASSERT_NE(port, nullptr);
    EXPECT_EQ(port->hasDefault, c.declaresDefault);
    EXPECT_EQ(knob->HasDefault(), c.declaresDefault);

    knob->SetValue(2.5, true);
    ASSERT_FLOAT_EQ(*knob->GetLinkedValue(), 2.5f);
    synth->ClearUndoStack();
    DoubleClicks heard;
    knob->addMouseListener(&heard, false);
    DoubleClick(*knob);
    knob->removeMouseListener(&heard);
    EXPECT_EQ(heard.count, 1);
    EXPECT_FLOAT_EQ(*knob->GetLinkedValue(), c.expected);
    EXPECT_EQ(synth->GetUndoItemList(), c.declaresDefault ? std::vector<std::string>{"Move Knob"}
                                                          : std::vector<std::string>{});
  }
}

// Every knob of every panel bound to a CV input's value whose port declares a
// default inside the knob's range restores that default; the sequencer's step
// knobs, whose panel sets the previous step as their default, excepted.
TEST_F(KnobResetTest, EveryKnobOnAPortWithADeclaredDefaultHasIt) {
  int checked = 0;
  for (const PanelRow& row : PanelTable()) {
    if (row.type == "GateCVSequencer8") continue;
    ScopedModule module(row.type, racks->GetSynthState());
    if (module.Get() == nullptr) continue;
    std::unique_ptr<ModuleGUI> panel = CreatePanel(row.type, racks, module.Get());
    ASSERT_NE(panel, nullptr) << row.type;
    for (juce::Component* child : panel->getChildren()) {
      auto* knob = dynamic_cast<SketchControlKnob*>(child);
      if (knob == nullptr || knob->mod != 0) continue;
      Quorvane::VarInputDesc* port = module.Get()->GetCVInputDesc(knob->link);
      if (port == nullptr || !port->hasDefault) continue;
      if (port->defaultValue < knob->GetMinimum() || port->defaultValue > knob->GetMaximum())
        continue;
      SCOPED_TRACE(row.type + " " + knob->link);
      EXPECT_TRUE(knob->HasDefault());
      EXPECT_DOUBLE_EQ(knob->GetDefaultValue(), port->defaultValue);
      ++checked;
    }
  }
  EXPECT_GT(checked, 40);
}

}  // namespace
}  // namespace QuorvaneGUI
