// The jack: its connection point, where its presses go, how the Sketch jack
// links itself to its module's ports, and that no failure of the cable
// handling leaves a mouse event.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "document/undo_redo_manager.h"
#include "engine/module.h"
#include "engine/tests/support/graph_harness.h"
#include "gui/controls/gui_definition_loader.h"
#include "gui/controls/sketch_jack.h"
#include "modules/sources/pulse.h"

namespace QuorvaneGUI {
namespace {

using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

// Snapshots that are never empty, so that a pending step can be observed.
class CountingUndoManager : public Quorvane::UndoRedoManager {
 public:
  // The counter rises before it is used, so the snapshots hold 1, 2, 3 and so on. Two snapshots
  // never match, and a step left open would show up as a real change when it is finalized.
  zyq::LlonSnapshot TakeSnapshot() override { return zyq::MakeSnapshot(zyq::Llon(++snapshots)); }
  int snapshots = 0;
};

// A cable handler that logs what jacks ask of it. Pulls open the step
// "Connect Wire" and then fail, as the real handler does, for a jack linked
// in no direction.
class FakeHandler : public ConnectionHandler {
 public:
  // The order matters to the tests: the pull is logged and the step opened before the link is
  // checked. A failing pull therefore still appears in the log and leaves an open step that the
  // caller has to cancel.
  void StartPullingWire(IOControl* jack, const juce::MouseEvent&) override {
    log.push_back("pull");
    if (manager != nullptr) manager->BeginFullPatchCommand("Connect Wire");
    if (!jack->IsInput() && !jack->IsOutput())
      throw std::runtime_error(
          "ConnectionHandler::StartPullingWire - trying to pull from a jack not linked to the "
          "module.\n");
  }
  // The port and index are read back from the jack, so the jack must have stored its link before
  // it registers. For example, port inTrig with index 0 logs "input inTrig 0".
  void RegisterInput(IOControl* jack) override {
    log.push_back("input " + jack->GetInputLink().port + " " +
                  std::to_string(jack->GetInputLink().modulationIndex));
  }
  void RegisterOutput(IOControl* jack) override {
    log.push_back("output " + jack->GetOutputLink().port);
  }
  void JackDestroyed(IOControl*) override { log.push_back("destroyed"); }
  void ShowJackMenu(IOControl*, int, int) override { log.push_back("menu"); }
  void DeleteCables(IOControl*) override { log.push_back("delete cables"); }
  Quorvane::UndoRedoManager* GetUndoRedoManager() override { return manager; }

  std::vector<std::string> log;
  // Not owned. While it is null, a pull opens no step, which suits the tests that only look at the
  // log.
  Quorvane::UndoRedoManager* manager = nullptr;
};

// Builds a single click at (4, 4), inside a 16-point jack, with the component as both target and
// originator. Tests pass it straight to mouseDown, so no window or message loop takes part.
juce::MouseEvent PressOn(juce::Component& c, juce::ModifierKeys mods) {
  const juce::Point<float> at(4.0f, 4.0f);
  return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), at, mods,
                          juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, &c, &c,
                          juce::Time::getCurrentTime(), at, juce::Time::getCurrentTime(), 1, false);
}

TEST(JackTest, ConnectionPointIsTheCentreOfItsCircle) {
  SketchJack jack(16);
  EXPECT_EQ(jack.getWidth(), 16);
  EXPECT_EQ(jack.getHeight(), 16);
  EXPECT_EQ(jack.GetConnectionPoint(), juce::Point<float>(8.0f, 8.0f));
  // The centre of the enlarged component would be (20, 20); the point must stay at half the
  // diameter given to the constructor, 16 / 2 = 8.
  jack.setSize(40, 40);  // the circle, not the component
  EXPECT_EQ(jack.GetConnectionPoint(), juce::Point<float>(8.0f, 8.0f));
}

TEST(JackTest, RightClickOpensTheMenuAndAnyLeftPressPullsACable) {
  test_support::GraphHarness graph;
  auto& pulse = graph.Add<QuorvaneModules::Pulse>();
  // Declared outside the block because the jack reports its own destruction to the handler. The
  // handler must outlive the jack, and the log is read only after the block so that it ends with
  // "destroyed".
  FakeHandler handler;
  {
    SketchJack jack(16);
    jack.Init(&handler);
    // The module has to be set before linking, since LinkToOutput throws without one. The handler
    // is already set as well, so the link is registered and becomes the first log entry.
    jack.SetModule(&pulse);
    jack.LinkToOutput("outLP");
    const std::vector<juce::ModifierKeys> lefts = {
        juce::ModifierKeys::leftButtonModifier,
        juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::shiftModifier,
        juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::ctrlModifier,
        juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::altModifier};
    for (const juce::ModifierKeys& mods : lefts) jack.mouseDown(PressOn(jack, mods));
    jack.mouseDown(PressOn(jack, juce::ModifierKeys::rightButtonModifier));
    jack.mouseDown(
        PressOn(jack, juce::ModifierKeys::rightButtonModifier | juce::ModifierKeys::shiftModifier));
    // JUCE menus return 0 when dismissed, and that must add nothing to the log. Result 1 accounts
    // for the single "delete cables" entry.
    jack.HandleJackMenu(0);
    jack.HandleJackMenu(1);
  }
  EXPECT_EQ(handler.log, (std::vector<std::string>{"output outLP", "pull", "pull", "pull", "pull",
                                                   "menu", "menu", "delete cables", "destroyed"}));
}

TEST(JackTest, FailedPressesPrintTheirTextCancelTheOpenStepAndStayIdle) {
  test_support::GraphHarness graph;
  auto& pulse = graph.Add<QuorvaneModules::Pulse>();
  CountingUndoManager manager;
  FakeHandler handler;
  // With a manager present, the failing pull opens "Connect Wire", which gives the last case a
  // step to cancel.
  handler.manager = &manager;

  struct Case {
    const char* name;
    bool init, module;
    std::string message;
    std::vector<std::string> log;
  };
  // Only the last case reaches the handler. A missing module is reported before the handler is
  // asked, so its log stays empty, while a missing handler is silent whether or not there is a
  // module.
  const std::vector<Case> cases = {
      // A jack outside the racks takes no gestures and says nothing.
      {"no handler, no module", false, false, "", {}},
      {"no module",
       true,
       false,
       "ConnectionHandler::IOControl::StartPullingWire called before Init.\n",
       {}},
      {"no handler", false, true, "", {}},
      {"linked to nothing",
       true,
       true,
       "ConnectionHandler::StartPullingWire - trying to pull from a jack not linked to the "
       "module.\n",
       {"pull"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Drops the "destroyed" entry that the previous case's jack left behind.
    handler.log.clear();
    auto jack = std::make_unique<SketchJack>(16);
    if (c.init) jack->Init(&handler);
    if (c.module) jack->SetModule(&pulse);
    CaptureStderr();
    // The fake handler throws in the last case, so mouseDown itself has to catch the exception and
    // print its text.
    EXPECT_NO_THROW(jack->mouseDown(PressOn(*jack, juce::ModifierKeys::leftButtonModifier)));
    EXPECT_EQ(GetCapturedStderr(), c.message);
    EXPECT_EQ(handler.log, c.log);
    // No step is pending: finalizing now records nothing.
    CaptureStderr();
    // If the press had left its step open, this call would take a differing snapshot and record an
    // undo item. Anything it prints is captured and discarded, as only the undo list matters here.
    manager.FinalizeFullPatchCommand("", "");
    GetCapturedStderr();
    EXPECT_FALSE(manager.HasUndoItems());
    jack.reset();
  }
}

TEST(JackTest, SketchJackLinksByTheBeginningOfItsLink) {
  test_support::GraphHarness graph;
  auto& pulse = graph.Add<QuorvaneModules::Pulse>();
  FakeHandler handler;
  struct Case {
    std::string link;
    // Shows up in the log for inputs only; outputs register without an index.
    int mod;
    std::string log;  // empty: not linked
    std::string message;
  };
  const std::vector<Case> cases = {
      {"inTrig", 0, "input inTrig 0", ""},
      {"inDynamics", 2, "input inDynamics 2", ""},
      {"outLP", 0, "output outLP", ""},
      // The name is not checked against the module here.
      {"output", 0, "output output", ""},
      {"Trig", 0, "",
       "SketchJack::SetupControl: can't tell whether 'jack-blue:Trig' is an input or output "
       "jack.\n"},
      {"", 0, "",
       "SketchJack::SetupControl: can't tell whether 'jack-blue' is an input or output jack.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link);
    handler.log.clear();
    SketchJack jack(16);
    jack.Init(&handler);
    jack.SetModule(&pulse);
    jack.link = c.link;
    jack.mod = c.mod;
    // The name serves the expected message: link "Trig" gives 'jack-blue:Trig', and an empty link
    // leaves out the colon.
    jack.fullName = c.link.empty() ? "jack-blue" : "jack-blue:" + c.link;
    CaptureStderr();
    jack.SetupControl(&pulse);
    EXPECT_EQ(GetCapturedStderr(), c.message);
    if (c.log.empty()) {
      EXPECT_TRUE(handler.log.empty());
      EXPECT_FALSE(jack.IsInput() || jack.IsOutput());
    } else {
      // Stops the test here if nothing was registered, because the next line reads the first
      // entry.
      ASSERT_EQ(handler.log.size(), 1u);
      EXPECT_EQ(handler.log[0], c.log);
      // Both directions are checked so that a jack linked both ways would fail: "output" must give
      // false here and true below.
      EXPECT_EQ(jack.IsInput(), c.link.starts_with("in"));
      EXPECT_EQ(jack.IsOutput(), c.link.starts_with("out"));
    }
  }
  SketchJack jack(16);
  CaptureStderr();
  jack.SetupControl(nullptr);
  EXPECT_EQ(GetCapturedStderr(), "SketchJack::SetupControl: called with NULL userData\n");
}

// A panel that binds each control as it places it, but never gives jacks a
// cable handler or a module (as a panel outside the racks has no handler).
class CarelessPanel : public GUIDefinitionLoader {
 public:
  explicit CarelessPanel(Quorvane::Module* module) : GUIDefinitionLoader(nullptr), module(module) {}
  void AddControl(SketchControl* control, int, int, int, int) override {
    placed.push_back(control);
    // This argument is the jack's only source of a module, since the panel never calls SetModule.
    control->SetupControl(module);
  }
  Quorvane::Module* module;
  // Kept in the order of the definition's entries, so an index here matches a position in the
  // loaded text.
  std::vector<SketchControl*> placed;
};

TEST(JackTest, AJackWithoutCableHandlerLinksToItsPortAndTheDefinitionLoads) {
  test_support::GraphHarness graph;
  auto& pulse = graph.Add<QuorvaneModules::Pulse>();
  CarelessPanel panel(&pulse);
  CaptureStderr();
  EXPECT_TRUE(panel.LoadString(
      "{ { type = \"placeholder\" }, { type = \"jack-grey\", link = \"inTrig\", mod = 2 },"
      " { type = \"jack-blue\", link = \"outLP\" }, { type = \"led-red\", link = "
      "\"outClipLed\" } }",
      "careless", false));
  // This is the entire output for four entries, so neither jack complains about its missing
  // handler.
  EXPECT_EQ(GetCapturedStderr(), "SketchControl: called unimplemented SetupControl\n");
  ASSERT_EQ(panel.placed.size(), 4u);  // the entries after the jacks were built too

  // Entry 0 is the placeholder, so the two jacks sit at 1 and 2. The cast gives null for any other
  // type, which the assertions below catch before the pointers are used.
  auto* input = dynamic_cast<SketchJack*>(panel.placed[1]);
  auto* output = dynamic_cast<SketchJack*>(panel.placed[2]);
  ASSERT_NE(input, nullptr);
  ASSERT_NE(output, nullptr);
  EXPECT_TRUE(input->IsInput());
  EXPECT_FALSE(input->IsOutput());
  EXPECT_EQ(input->GetInputLink().module, &pulse);
  EXPECT_EQ(input->GetInputLink().port, "inTrig");
  EXPECT_EQ(input->GetInputLink().modulationIndex, 2);
  EXPECT_TRUE(output->IsOutput());
  EXPECT_EQ(output->GetOutputLink().module, &pulse);
  EXPECT_EQ(output->GetOutputLink().port, "outLP");
  EXPECT_EQ(output->GetHandler(), nullptr);

  // No cable gestures: presses and the jack menu do nothing and say nothing.
  CaptureStderr();
  for (SketchJack* jack : {input, output}) {
    jack->mouseDown(PressOn(*jack, juce::ModifierKeys::leftButtonModifier));
    jack->mouseDown(PressOn(*jack, juce::ModifierKeys::rightButtonModifier));
    // With a handler this choice would delete cables; here it must cope with a null one.
    jack->HandleJackMenu(1);
  }
  EXPECT_EQ(GetCapturedStderr(), "");
}

TEST(JackTest, AJackWithoutModuleCannotBeLinked) {
  FakeHandler handler;
  SketchJack jack(16);
  // The handler is set so that the missing module is the only reason for the failures below.
  jack.Init(&handler);
  EXPECT_THROW(jack.LinkToInput("inTrig", 0), std::runtime_error);
  EXPECT_THROW(jack.LinkToOutput("outLP"), std::runtime_error);
  EXPECT_FALSE(jack.IsInput() || jack.IsOutput());
  // Checked while the jack is alive, as its destruction would log an entry. A refused link must
  // neither register nor leave a direction set.
  EXPECT_TRUE(handler.log.empty());
}

}  // namespace
}  // namespace QuorvaneGUI
