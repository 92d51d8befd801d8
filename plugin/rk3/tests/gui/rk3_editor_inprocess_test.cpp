// The editor of a plug-in linked into the test program (as the standalone
// program links it), opened by the VST2 test host in a host X11 window under
// Xvfb: the GUI script's timer ticks reach the controller (messages from the
// synth side, host automation), the title bar's button toggles the running
// document's module browser, the key records a host passes on, and names
// from outside that are not UTF-8 reach the toolkit as valid text.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "document/document.h"
#include "engine/facade/synth.h"
#include "engine/module_factory.h"
#include "gui/rack/rack_document_view.h"
#include "gui/rack/rack_system.h"
#include "gui/rack/script/platform_gui_component.h"
#include "gui/rack/script/quorvane_tree_view.h"
#include "plugin/gui_root/juce_message_thread_gate.h"
#include "plugin/gui_root/zyq_gui_imp.h"
#include "plugin/rk3/tests/gui/in_process_support/toolkit_x_queue.h"
#include "plugin/rk3/tests/gui/support/host_idle.h"
#include "plugin/rk3/tests/gui/support/in_process_plugin.h"
#include "plugin/rk3/tests/support/rk3_host_support.h"
#include "plugin/vst2/shell/generic_vst_plugin.h"
#include "plugin/vst2/shell/generic_vst_plugin_editor.h"
#include "script/lua_state.h"

// Key symbols only (no Xlib declarations).
#include <X11/keysym.h>

namespace {

using Vst2::TestHost;

class Rk3EditorInProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Rk3::UseStagedProduct();
    ASSERT_NO_FATAL_FAILURE(Rk3::OpenInProcessPlugin(host_, plugin_));
    ASSERT_TRUE(window_.ok()) << "no X display (the test runs under Xvfb)";
    ASSERT_EQ(host_.Dispatch(effEditOpen, 0, 0, window_.handle()), 1);
  }

  // The first result of a chunk run in the plug-in's Lua state, as text.
  std::string Eval(const std::string& chunk) { return Rk3::EvalInPlugin(*plugin_, chunk); }

  // The script's viewport that shows the running document's racks (null
  // while there is no rack system).
  Quorvane::CustomViewport* RacksViewport() {
    auto* synth = dynamic_cast<Quorvane::Synth*>(plugin_->Engine());
    if (synth == nullptr || synth->GetRunningDocument() == nullptr) return nullptr;
    auto* view =
        dynamic_cast<QuorvaneGUI::RackDocumentView*>(&synth->GetRunningDocument()->GetView());
    if (view == nullptr || view->GetRackSystem() == nullptr) return nullptr;
    return view->GetRackSystem()->findParentComponentOfClass<Quorvane::CustomViewport>();
  }

  bool ModuleBrowserVisible() {
    auto* synth = dynamic_cast<Quorvane::Synth*>(plugin_->Engine());
    return synth != nullptr && synth->GetRunningDocument() != nullptr &&
           synth->GetRunningDocument()->IsModulePanelVisible();
  }

  TestHost host_;
  GenericVSTPlugin* plugin_ = nullptr;
  Rk3::HostWindow window_{1200, 760};
};

TEST_F(Rk3EditorInProcessTest, TimerTicksFetchTheSynthsMessagesAndHostAutomation) {
  EXPECT_EQ(Eval("return require('app').controllerReady"), "true");
  ASSERT_TRUE(Rk3::IdleUntil(host_, Rk3::kPatience, [&] {
    return std::stoll(Eval("return require('app').timerTicks")) >= 3;
  }));

  // The GUI asks the synth side; its answer arrives on a later tick.
  Eval("controller.send('ping\\nhello')");
  EXPECT_TRUE(Rk3::IdleUntil(host_, Rk3::kPatience, [&] {
    return Eval("local m = require('app').lastMessage; return m and m.kind .. ':' .. m.payload") ==
           "pong:hello";
  }));

  // Host automation of parameter 5 (1-based) reaches callbacks.parameterChanged.
  Eval("require('app').parameters[5] = nil");
  host_.SetParameter(4, 0.25f);
  EXPECT_TRUE(Rk3::IdleUntil(host_, Rk3::kPatience, [&] {
    return Eval(
               "return require('app').parameters[5] and "
               "string.format('%.2f', require('app').parameters[5])") == "0.25";
  }));
}

TEST_F(Rk3EditorInProcessTest, TheTitleBarButtonTogglesTheRunningDocumentsModuleBrowser) {
  ASSERT_TRUE(Rk3::IdleUntil(host_, Rk3::kPatience, [&] {
    return std::stoll(Eval("return require('app').timerTicks")) >= 1;
  }));
  EXPECT_FALSE(ModuleBrowserVisible());
  window_.Click(1068 + 60, 8 + 12);
  EXPECT_TRUE(Rk3::IdleUntil(host_, Rk3::kPatience, [&] { return ModuleBrowserVisible(); }));
  EXPECT_EQ(Eval("return require('app').browserToggles"), "1");
  window_.Click(1068 + 60, 8 + 12);
  EXPECT_TRUE(Rk3::IdleUntil(host_, Rk3::kPatience, [&] { return !ModuleBrowserVisible(); }));

  // A click on an empty place of a rack opens it as well.
  EXPECT_EQ(Eval("callbacks.quorvaneShowModulesPanel(2) return require('app').lastRackClicked"),
            "2");
  EXPECT_TRUE(ModuleBrowserVisible());
  EXPECT_EQ(Eval("return require('app').browserToggles"), "3");
}

// A click that the toolkit's X connection has already read into Xlib's queue
// (a round trip reads whatever arrived, and the empty socket then wakes
// nobody) is handled at the host's next idle call, not whenever some later
// event happens to arrive: an idle editor may get none.
TEST_F(Rk3EditorInProcessTest, AClickAlreadyInXlibsQueueIsHandledAtTheNextIdleCall) {
  ASSERT_TRUE(Rk3::IdleUntil(host_, Rk3::kPatience, [&] {
    return std::stoll(Eval("return require('app').timerTicks")) >= 1;
  }));
  EXPECT_FALSE(ModuleBrowserVisible());
  window_.Click(1068 + 60, 8 + 12);
  ASSERT_TRUE(Rk3::ReadArrivedXEventsIntoXlibsQueue());
  host_.Dispatch(effEditIdle);
  EXPECT_TRUE(ModuleBrowserVisible());
  EXPECT_EQ(Eval("return require('app').browserToggles"), "1");
}

// The GUI script's viewport below the title bar holds the running document's
// racks (not owned), and so does it for a patch loaded later.
TEST_F(Rk3EditorInProcessTest, TheScriptsViewportHoldsTheRunningDocumentsRacks) {
  auto* synth = dynamic_cast<Quorvane::Synth*>(plugin_->Engine());
  ASSERT_NE(synth, nullptr);
  Quorvane::CustomViewport* viewport = RacksViewport();
  ASSERT_NE(viewport, nullptr);
  auto* root = static_cast<GenericVSTPluginEditor*>(plugin_->getEditor())->gui();
  EXPECT_EQ(viewport->getParentComponent(), root->component());
  // From the first paint on, the racks leave the output effects' column
  // (60 px) at their right and the on-screen keyboard (138 px) below them.
  const juce::Rectangle<int> settled(0, 40, 1140, 582);
  EXPECT_EQ(viewport->getBounds(), settled);
  ASSERT_TRUE(Rk3::IdleUntil(host_, Rk3::kPatience, [&] {
    return std::stoll(Eval("return require('app').timerTicks")) >= 2;
  }));
  EXPECT_EQ(viewport->getBounds(), settled);
  EXPECT_TRUE(viewport->isVisible());
  EXPECT_EQ(viewport->GetOwnedContents(), nullptr);
  EXPECT_EQ(Eval("return require('app').rackViewport ~= nil"), "true");

  std::string patch;
  ASSERT_EQ(synth->SpecialRequest(Quorvane::Synth::kRequestGetPatchText, nullptr, &patch), 1);
  std::string message;
  ASSERT_EQ(synth->SpecialRequest(Quorvane::Synth::kRequestLoadPatchText, &patch, &message), 1);
  EXPECT_EQ(RacksViewport(), viewport);
}

// The output effect panels and the keyboard sit in the editor's main
// component; a loaded patch brings new ones, placed where the old ones were,
// and an editor opened again places them in its own main component.
TEST_F(Rk3EditorInProcessTest, EveryPatchsFixedPanelsArePlacedInTheEditor) {
  auto* synth = dynamic_cast<Quorvane::Synth*>(plugin_->Engine());
  ASSERT_NE(synth, nullptr);
  const auto main = [&] {
    return static_cast<GenericVSTPluginEditor*>(plugin_->getEditor())->gui()->component();
  };
  const bool keyboardShown = Eval("return require('app').keyboardShown") == "true";
  struct Placed {
    const juce::Component* panel = nullptr;
    juce::Rectangle<int> bounds;
    bool operator==(const Placed&) const = default;
  };
  // Where each panel is, when all are placed as the editor shows them.
  const auto placed = [&]() -> std::optional<std::vector<Placed>> {
    Quorvane::Document* document = synth->GetRunningDocument();
    if (document == nullptr) return std::nullopt;
    std::vector<Placed> all;
    for (const char* key : {"Effect/Delay", "Effect/Reverb", "Keyboard/Small"}) {
      auto* panel = dynamic_cast<juce::Component*>(document->GetSpecialModuleGUI(key));
      if (panel == nullptr) return std::nullopt;
      const bool shown = std::string(key) != "Keyboard/Small" || keyboardShown;
      if (panel->isVisible() != shown) return std::nullopt;
      if (shown && panel->getParentComponent() != main()) return std::nullopt;
      all.push_back({panel, panel->getBounds()});
    }
    return all;
  };
  const auto sameBounds = [](const std::vector<Placed>& a, const std::vector<Placed>& b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(),
                      [](const Placed& x, const Placed& y) { return x.bounds == y.bounds; });
  };
  ASSERT_TRUE(Rk3::IdleUntil(host_, Rk3::kPatience, [&] { return placed().has_value(); }));
  const std::vector<Placed> first = *placed();
  EXPECT_GT(first[1].bounds.getY(), first[0].bounds.getY()) << "the reverb below the delay";

  const uint64_t stamp = synth->GetRunningDocument()->GetSpecialPanelsStamp();
  std::string patch = Rk3::kVoicePatch;
  std::string message;
  ASSERT_EQ(synth->SpecialRequest(Quorvane::Synth::kRequestLoadPatchText, &patch, &message), 1);
  ASSERT_NE(synth->GetRunningDocument()->GetSpecialPanelsStamp(), stamp);
  std::optional<std::vector<Placed>> loaded;
  EXPECT_TRUE(Rk3::IdleUntil(host_, Rk3::kPatience, [&] {
    loaded = placed();
    return loaded.has_value() && sameBounds(*loaded, first);
  })) << "the new patch's panels are not in place";

  host_.Dispatch(effEditClose);
  ASSERT_EQ(host_.Dispatch(effEditOpen, 0, 0, window_.handle()), 1);
  EXPECT_TRUE(Rk3::IdleUntil(host_, Rk3::kPatience, [&] {
    const std::optional<std::vector<Placed>> again = placed();
    return again.has_value() && sameBounds(*again, first);
  })) << "the panels are not in the reopened editor";
}

TEST_F(Rk3EditorInProcessTest, OneEditorRootForEveryOpenAndTheHostTableInTheGuiState) {
  auto* editor = static_cast<GenericVSTPluginEditor*>(plugin_->getEditor());
  ZyqGUIImp* root = editor->gui();
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(ZyqGUIImp::LiveCount(), 1);
  EXPECT_EQ(Eval("return type(host.resizeWindow)"), "function");
  host_.Dispatch(effEditClose);
  EXPECT_FALSE(root->wrapper()->isVisible());
  Rk3::HostWindow other(1200, 760);
  ASSERT_EQ(host_.Dispatch(effEditOpen, 0, 0, other.handle()), 1);
  EXPECT_EQ(editor->gui(), root);
  EXPECT_EQ(ZyqGUIImp::LiveCount(), 1);
  EXPECT_EQ(root->parentWindow(), other.handle());
  EXPECT_TRUE(root->wrapper()->isVisible());
}

// A modal window of the GUI script, as a dialog of the editor opens it.
constexpr const char* kOpenModalWindow =
    "modalResult = nil\n"
    "modalRef = platformGUI.createModalWindow('Dialog', function(r) modalResult = r end, 200, "
    "100)\n"
    "return modalRef ~= nil";

TEST_F(Rk3EditorInProcessTest, ClosingTheEditorEndsTheScriptsModalWindowsWithResultZero) {
  ASSERT_EQ(Eval(kOpenModalWindow), "true");
  EXPECT_NE(juce::ModalComponentManager::getInstance()->getNumModalComponents(), 0);
  host_.Dispatch(effEditClose);
  // The modal state ends at once; the script hears of it on the next idle.
  EXPECT_EQ(juce::ModalComponentManager::getInstance()->getNumModalComponents(), 0);
  EXPECT_TRUE(
      Rk3::IdleUntil(host_, Rk3::kPatience, [&] { return Eval("return modalResult") == "0"; }));
}

TEST_F(Rk3EditorInProcessTest, ClosingThePluginWithAModalWindowOpenIsClean) {
  ASSERT_EQ(Eval(kOpenModalWindow), "true");
  Rk3::IdleFor(host_, 100);
  EXPECT_EQ(host_.Close(), 1);
  // The toolkit went down with the plug-in, its last user; nothing of it
  // is left to run.
  EXPECT_EQ(ZyqGUIImp::LiveCount(), 0);
  EXPECT_EQ(juce::MessageManager::getInstanceWithoutCreating(), nullptr);
}

TEST_F(Rk3EditorInProcessTest, ClosingThePluginWithAModalWindowOpenLeavesOtherInstancesRunning) {
  TestHost other;
  ASSERT_TRUE(other.UseEntry(&GenericVSTPluginMain));
  Rk3::HostWindow otherWindow(1200, 760);
  ASSERT_EQ(other.Dispatch(effEditOpen, 0, 0, otherWindow.handle()), 1);
  ASSERT_EQ(Eval(kOpenModalWindow), "true");
  EXPECT_EQ(host_.Close(), 1);
  EXPECT_EQ(ZyqGUIImp::LiveCount(), 1);
  // The closed window's modal state and deletion run on the toolkit that
  // stays, without reaching the closed plug-in's Lua state.
  Rk3::IdleFor(other, 300);
  EXPECT_TRUE(Rk3::IdleUntil(other, Rk3::kPatience, [] {
    return juce::ModalComponentManager::getInstance()->getNumModalComponents() == 0;
  }));
  EXPECT_EQ(other.Close(), 1);
}

// A blocking dialog of the GUI script (showModalDialog): a state of its own
// in a small window; the call returns when the dialog ends.
constexpr const char* kWaitInBlockingDialog =
    "local result = platformGUI.showModalDialog([==[callbacks = {\n"
    "  initModalDialog = function() return 160, 90 end,\n"
    "  windowSizeChanged = function() end }]==])\n"
    "afterDialog = 'went on'\n"
    "return tostring(result) .. ' ' .. afterDialog";

TEST_F(Rk3EditorInProcessTest,
       ClosingThePluginUnderABlockingDialogWaitsUntilTheDialogsCallReturns) {
  // A host whose own events run on the toolkit's loop (as the standalone
  // program's window does) closes the plug-in while the GUI script waits in
  // the dialog's loop.
  bool closed = false;
  juce::MessageManager::callAsync([&] { closed = host_.Close() == 1; });
  // The dialog ends at once; its call returns into a state that is still
  // alive, and the script goes on to its end.
  EXPECT_EQ(Eval(kWaitInBlockingDialog), "nil went on");
  EXPECT_TRUE(closed);
  EXPECT_EQ(ZyqGUIImp::LiveCount(), 1);  // the plug-in waits for the call to return
  // Then the plug-in goes from the toolkit's loop, and the toolkit with its
  // last editor root.
  for (int i = 0;
       i < Rk3::kPatience / 10 && juce::MessageManager::getInstanceWithoutCreating() != nullptr;
       ++i) {
    ZyqGUIImp::Idle();
    juce::Thread::sleep(10);
  }
  EXPECT_EQ(ZyqGUIImp::LiveCount(), 0);
  EXPECT_EQ(juce::MessageManager::getInstanceWithoutCreating(), nullptr);
}

TEST_F(Rk3EditorInProcessTest, AScriptResizesTheEditorThroughTheHost) {
  host_.canDoAnswers["sizeWindow"] = 1;
  auto* editor = static_cast<GenericVSTPluginEditor*>(plugin_->getEditor());
  ZyqGUIImp* root = editor->gui();
  root->wrapper()->setTopLeftPosition(30, 40);
  host_.ClearRequests();
  EXPECT_EQ(Eval("return host.resizeWindow(600, 400)"), "true");
  const auto requests = host_.RequestsOf(audioMasterSizeWindow);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].index, 600);
  EXPECT_EQ(requests[0].value, 400);
  ERect* rect = nullptr;
  ASSERT_EQ(host_.Dispatch(effEditGetRect, 0, 0, &rect), 1);
  EXPECT_EQ(rect->right, 600);
  EXPECT_EQ(rect->bottom, 400);
  // Accepted: the editor sits at the host window's origin again.
  EXPECT_EQ(root->wrapper()->getPosition(), juce::Point<int>(0, 0));
}

TEST_F(Rk3EditorInProcessTest, KeysWithoutCharacterOrVirtualKeyAreUnusedWhenNoMappedKeyIsHeld) {
  // No key is held on the test's X server.
  EXPECT_EQ(host_.Dispatch(Vst2::effEditKeyDown, 0, 0, nullptr, 0.0f), 0);
  // A negative character is never used.
  EXPECT_EQ(host_.Dispatch(Vst2::effEditKeyDown, -5, 0, nullptr, 0.0f), 0);
}

TEST_F(Rk3EditorInProcessTest, TheProductRegistersThePanelClassesWhenItMakesItsEngine) {
  // Nothing in this program registers panels but the product.
  auto& registry = Quorvane::ModuleFactory::GetInstance();
  for (const char* type : {"ADSR", "Macros4Small", "NoiseSource"}) {
    EXPECT_TRUE(registry.HasModuleGUI(type)) << type;
  }
  EXPECT_FALSE(registry.HasModuleGUI("QuorvaneMidiInput"));
}

TEST_F(Rk3EditorInProcessTest, AHeldKeyStandsForAKeyWithoutCharacterOrVirtualKey) {
  auto* editor = static_cast<GenericVSTPluginEditor*>(plugin_->getEditor());
  zyq::LuaComponent* component = editor->gui()->component();
  Eval(
      "keysSeen = {}\n"
      "function callbacks.onKeyPressed(character) keysSeen[#keysSeen + 1] = character return true "
      "end");
  component->grabKeyboardFocus();
  Rk3::IdleFor(host_, 100);
  ASSERT_TRUE(component->hasKeyboardFocus(false));

  struct Case {
    std::vector<unsigned long> held;
    const char* seen;
  };
  // Full stop, minus, plus, comma, space: the first held one in this order.
  const Case cases[] = {
      {{XK_minus}, "-"},
      {{XK_comma}, ","},
      {{XK_space}, " "},
      {{XK_KP_Subtract}, "-"},
      {{XK_minus, XK_period}, "."},
      {{XK_space, XK_comma}, ","},
  };
  for (const Case& c : cases) {
    for (unsigned long key : c.held) window_.HoldKey(key, true);
    Eval("keysSeen = {}");
    EXPECT_EQ(host_.Dispatch(Vst2::effEditKeyDown, 0, 0, nullptr, 0.0f), 1) << c.seen;
    EXPECT_EQ(Eval("return table.concat(keysSeen, '|')"), c.seen);
    for (unsigned long key : c.held) window_.HoldKey(key, false);
    // The server's own key events for the held keys pass before the next case.
    Rk3::IdleFor(host_, 50);
  }
  // Released: nothing stands in any more.
  Eval("keysSeen = {}");
  EXPECT_EQ(host_.Dispatch(Vst2::effEditKeyDown, 0, 0, nullptr, 0.0f), 0);
  EXPECT_EQ(Eval("return #keysSeen"), "0");
}

// Host chunks load on the controller's idle thread, which destroys the old
// document's panels and builds the new ones, while the message thread paints
// the racks and ticks the panels' timers (an audio thread runs meanwhile, so
// the loads follow one another quickly). The idle thread holds the message
// thread out for each load; without that the painting meets panels being
// destroyed (a crash, or a use after free under the address sanitizer).
TEST_F(Rk3EditorInProcessTest, LoadsOnTheIdleThreadNeverRunUnderThePaintingMessageThread) {
  // The script's viewport stays while the documents in it come and go.
  juce::Component* viewport = RacksViewport();
  ASSERT_NE(viewport, nullptr);
  Rk3::IdleFor(host_, 200);

  // The host's audio thread, ended when the test leaves in any way.
  struct AudioThread {
    explicit AudioThread(ZyqSynthController* controller)
        : thread([this, controller] {
            std::vector<float> left(512);
            std::vector<float> right(512);
            float* outputs[2] = {left.data(), right.data()};
            while (playing.load()) {
              controller->Process(nullptr, nullptr, nullptr, outputs, 512, true, 0, 2, nullptr);
              std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
          }) {}
    ~AudioThread() {
      playing.store(false);
      thread.join();
    }
    std::atomic<bool> playing{true};
    std::thread thread;
  } audio(plugin_->Controller());

  const std::string patches[2] = {Eval("return require('synth_controller').currentPatch()"),
                                  Rk3::kVoicePatch};
  constexpr int kLoads = 20;
  const long long before = std::stoll(Eval("return require('synth_controller').loadCount"));
  long long done = before;
  long long asked = before;
  juce::Image image(juce::Image::RGB, viewport->getWidth(), viewport->getHeight(), false);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(180);
  while (done < before + kLoads && std::chrono::steady_clock::now() < end) {
    if (asked == done) {
      ASSERT_GT(host_.SetChunk(Rk3::ChunkOf(patches[asked % 2])), 0);
      ++asked;
    }
    // What a repaint of the racks does, then the host's idle call (timer
    // ticks, other messages).
    for (int i = 0; i < 10; ++i) {
      juce::Graphics g(image);
      viewport->paintEntireComponent(g, true);
      host_.Dispatch(effEditIdle);
    }
    done = std::stoll(Eval("return require('synth_controller').loadCount"));
  }
  EXPECT_EQ(done, before + kLoads);
  EXPECT_EQ(Eval("return require('synth_controller').lastLoadAnswer"), "1");
  EXPECT_EQ(RacksViewport(), viewport);
}

// The editor opens while a host chunk loads on the idle thread after the
// message loop stopped (the editor was closed and nothing idled it for more
// than a second): that load runs without holding the message thread, since
// nothing paints, and the opening waits for it to end before it shows and
// paints the racks; a later load still comes through while the loop runs.
TEST_F(Rk3EditorInProcessTest, AnEditorOpeningDuringALoadBegunWithoutAMessageLoopWaitsForIt) {
  ZyqSynthController* controller = plugin_->Controller();
  const std::string first = Eval("return require('synth_controller').currentPatch()");
  // Resumed, as a host that has started audio: a chunk handed over while
  // the engine is suspended would load at once, not on the idle thread.
  host_.Resume();
  Rk3::IdleFor(host_, 200);
  host_.Dispatch(effEditClose);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));

  const long long before = std::stoll(Eval("return require('synth_controller').loadCount"));
  // The load is slow: its safe context spins for 0.3 s of processor time
  // first, while it holds the engine, so that the open lands within it (the
  // new document, built without the message thread, has no panels and is
  // quickly made).
  ASSERT_EQ(Eval("local safe = callbacks.safe\n"
                 "callbacks.safe = function(...)\n"
                 "  callbacks.safe = safe\n"
                 "  local until_ = os.clock() + 0.3\n"
                 "  while os.clock() < until_ do end\n"
                 "  return safe(...)\n"
                 "end\n"
                 "return 'slow'"),
            "slow");
  ASSERT_GT(host_.SetChunk(Rk3::ChunkOf(Rk3::kVoicePatch)), 0);
  // No audio runs: the idle thread takes the engine for the load itself.
  bool loading = false;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!loading && std::chrono::steady_clock::now() < end) {
    loading = controller->StateWord() == 2;
    if (!loading) std::this_thread::yield();
  }
  ASSERT_TRUE(loading);
  const std::uint64_t expiriesBefore = JuceMessageThreadGate::WatchdogExpiries();
  ASSERT_EQ(host_.Dispatch(effEditOpen, 0, 0, window_.handle()), 1);
  // The opening waited for the load's script lock, and the load never
  // waited for the opening thread meanwhile (each for the other until the
  // gate's watchdog gave up).
  EXPECT_EQ(JuceMessageThreadGate::WatchdogExpiries(), expiriesBefore);
  EXPECT_NE(controller->StateWord(), 2);
  EXPECT_EQ(std::stoll(Eval("return require('synth_controller').loadCount")), before + 1);

  juce::Component* viewport = RacksViewport();
  ASSERT_NE(viewport, nullptr);
  juce::Image image(juce::Image::RGB, viewport->getWidth(), viewport->getHeight(), false);
  for (int i = 0; i < 5; ++i) {
    juce::Graphics g(image);
    viewport->paintEntireComponent(g, true);
    host_.Dispatch(effEditIdle);
  }

  ASSERT_GT(host_.SetChunk(Rk3::ChunkOf(first)), 0);
  EXPECT_TRUE(Rk3::IdleUntil(host_, 10000, [&] {
    return std::stoll(Eval("return require('synth_controller').loadCount")) == before + 2;
  }));
  EXPECT_EQ(Eval("return require('synth_controller').lastLoadAnswer"), "1");
}

// A host state whose patch name is Latin-1 and user patch files and folders
// whose names are not UTF-8: the editor draws the header and the patch
// browser with U+FFFD in their place (a debug build's toolkit asserts on
// any other text it is given), the state saves the name back as drawn, and
// a click on such a patch still opens its file.
TEST_F(Rk3EditorInProcessTest, NamesThatAreNotUtf8AreDrawnWithReplacementCharacters) {
  namespace fs = std::filesystem;
  const std::string r = "\xEF\xBF\xBD";  // U+FFFD
  struct DataFolder {
    DataFolder() {
      if (const char* old = std::getenv("XDG_DATA_HOME")) previous = old;
      char name[] = "/tmp/rk3_editor_names.XXXXXX";
      path = ::mkdtemp(name);
      setenv("XDG_DATA_HOME", path.c_str(), 1);
    }
    ~DataFolder() {
      setenv("XDG_DATA_HOME", previous.c_str(), 1);
      std::error_code ignored;
      fs::remove_all(path, ignored);
    }
    std::string previous;
    fs::path path;
  } data;
  const fs::path user = data.path / "Kestrune Audio" / "Quorvane RK-3" / "Patches";
  fs::create_directories(user / "Dr\xFCms");
  const fs::path kick = user / "Dr\xFCms" / "Kick \xFF\xFE.rk3patch";
  std::ofstream(kick) << Rk3::kVoicePatch;
  std::ofstream(user / "Pad \xC3(.rk3patch") << Rk3::kVoicePatch;

  host_.Dispatch(effEditClose);
  ASSERT_GT(host_.SetChunk(Rk3::StateOf(Rk3::kVoicePatch, "patchName Caf\xE9 Bass\n")), 0);
  EXPECT_EQ(Eval("return require('synth_controller').patchName"), "Caf" + r + " Bass");

  // (Nothing between the capture's start and end stops the test.)
  testing::internal::CaptureStderr();
  const long long ticks = std::stoll(Eval("return require('app').timerTicks"));
  const VstIntPtr openAnswer = host_.Dispatch(effEditOpen, 0, 0, window_.handle());
  // Shown and ticking before the click.
  Rk3::IdleUntil(host_, Rk3::kPatience,
                 [&] { return std::stoll(Eval("return require('app').timerTicks")) >= ticks + 2; });
  const int x = std::stoi(Eval("local b = require('app').buttons.patches return b.x + b.w / 2"));
  const int y = std::stoi(Eval("local b = require('app').buttons.patches return b.y + b.h / 2"));
  window_.Click(x, y);
  // The browser's rows by the text they draw.
  const auto row = [&](const std::string& text) -> QuorvaneGUI::CustomTreeViewItem* {
    auto* root = static_cast<GenericVSTPluginEditor*>(plugin_->getEditor())->gui()->component();
    for (juce::Component* child : root->getChildren()) {
      auto* tree = dynamic_cast<QuorvaneGUI::TreeView*>(child);
      for (int i = 0; tree != nullptr && tree->isShowing() && i < tree->getNumRowsInTree(); ++i) {
        auto* item = dynamic_cast<QuorvaneGUI::CustomTreeViewItem*>(tree->getItemOnRow(i));
        if (item != nullptr && item->GetText().toStdString() == text) return item;
      }
    }
    return nullptr;
  };
  const std::string kickName = "Kick " + r + r;
  const bool listed = Rk3::IdleUntil(host_, Rk3::kPatience, [&] {
    return row("Dr" + r + "ms") != nullptr && row(kickName) != nullptr &&
           row("Pad " + r + "(") != nullptr;
  });
  // Painted: the browser's rows and the header's name.
  Rk3::IdleFor(host_, 500);
  const std::string titleNow =
      "local app = require('app') local name, modified = app.patchTitle() "
      "return app.headerTitle(name, modified, app.patchNameArea.w)";
  const std::string header = Eval(titleNow);
  const std::vector<std::uint8_t> chunk = host_.GetChunk();

  // A click on the patch (scrolled into view) opens its file, whose path
  // has the bytes on disk.
  std::string kickPath = "<no row>";
  if (QuorvaneGUI::CustomTreeViewItem* kickRow = row(kickName)) {
    kickPath = kickRow->GetRecord()->data;
    kickRow->getOwnerView()->scrollToKeepItemVisible(kickRow);
    Rk3::IdleFor(host_, 100);
    const juce::Rectangle<int> place = kickRow->getItemPosition(true);
    const juce::Point<int> at = kickRow->getOwnerView()->getPosition() +
                                juce::Point<int>(place.getX() + 40, place.getCentreY());
    window_.Click(at.x, at.y);
  }
  const bool opened = Rk3::IdleUntil(host_, Rk3::kPatience, [&] {
    return Eval("return require('synth_controller').patchPath") == kick.string();
  });
  Rk3::IdleFor(host_, 500);
  const std::string openedHeader = Eval(titleNow);
  host_.Dispatch(effEditClose);
  const std::string log = testing::internal::GetCapturedStderr();

  EXPECT_EQ(openAnswer, 1);
  EXPECT_TRUE(listed);
  EXPECT_EQ(header, "Caf" + r + " Bass");
  const std::string saved(chunk.begin(), chunk.end());
  EXPECT_NE(saved.find("patchName Caf" + r + " Bass\n"), std::string::npos);
  EXPECT_EQ(kickPath, kick.string());
  EXPECT_TRUE(opened);
  EXPECT_EQ(openedHeader, kickName);
  EXPECT_EQ(log.find("JUCE Assertion failure"), std::string::npos) << log;
}

}  // namespace
