#include "gui/rack/module_service_provider.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "engine/module.h"
#include "engine/synth_state.h"
#include "gui/rack/module_gui.h"

namespace QuorvaneGUI {
namespace {

// Writes its name into a shared log when ticked.
class LoggingTimer : public ControlTimer {
 public:
  LoggingTimer(std::string name, std::string& log) : name(std::move(name)), log(log) {}
  void Tick() override { log += name; }
  std::string name;
  std::string& log;
};

// A control that follows module values.
class TickingControl : public juce::Component, public LoggingTimer {
 public:
  using LoggingTimer::LoggingTimer;
};

// A panel that follows values itself.
class TickingPanel : public ModuleGUI {
 public:
  TickingPanel(ModuleServiceProvider* provider, Quorvane::Module* module, std::string& log)
      : ModuleGUI(provider, module, 60, false), log(log) {}
  void Tick() override { log += "P"; }
  std::string& log;
};

class RecordingProvider : public ModuleServiceProvider {
 public:
  void PanelRegistered(ModuleGUI* panel) override {
    events += "+";
    registeredModuleSeen = GetPanel(panel->GetModule()) == panel;
  }
  void PanelUnregistered(ModuleGUI* panel) override {
    events += "-";
    entryGoneWhenTold = GetPanel(panel->GetModule()) != panel;
  }
  std::string events;
  bool registeredModuleSeen = false;
  bool entryGoneWhenTold = false;
};

class ModuleServiceProviderTest : public testing::Test {
 protected:
  ModuleServiceProviderTest()
      : state(new Quorvane::SynthState(44100.0f, 22)),
        moduleA(new Quorvane::Module(*state)),
        moduleB(new Quorvane::Module(*state)) {}
  ~ModuleServiceProviderTest() override {
    moduleA->Release();
    moduleB->Release();
    state->Release();
  }
  Quorvane::SynthState* state;
  Quorvane::Module* moduleA;
  Quorvane::Module* moduleB;
};

TEST_F(ModuleServiceProviderTest, TicksClientsInRegistrationOrderAndDuplicatesTwice) {
  ModuleServiceProvider provider;
  std::string log;
  LoggingTimer a("a", log), b("b", log), c("c", log);
  provider.AddControlTimer(&b);
  provider.AddControlTimer(&a);
  provider.AddControlTimer(&c);
  provider.AddControlTimer(&b);
  provider.TimerTick();
  EXPECT_EQ(log, "bacb");
  provider.timerCallback();  // the framework timer's entry does the same
  EXPECT_EQ(log, "bacbbacb");
}

TEST_F(ModuleServiceProviderTest, APanelsControlsStopTickingWhenThePanelGoes) {
  ModuleServiceProvider provider;
  std::string log;
  LoggingTimer before("0", log);
  provider.AddControlTimer(&before);
  auto first = std::make_unique<TickingPanel>(&provider, moduleA, log);
  auto second = std::make_unique<TickingPanel>(&provider, moduleB, log);
  first->Add(new TickingControl("1", log), true, true);
  first->Add(new juce::Component(), true, true);  // not a timer
  second->Add(new TickingControl("2", log), true, true);
  first->Add(new TickingControl("3", log), false, true);
  first->RegisterOwnControlTimer();
  provider.TimerTick();
  EXPECT_EQ(log, "0123P");

  log.clear();
  first.reset();
  provider.TimerTick();
  EXPECT_EQ(log, "02");
  second.reset();
  log.clear();
  provider.TimerTick();
  EXPECT_EQ(log, "0");
}

TEST_F(ModuleServiceProviderTest, PanelsAreFoundByModuleAndTheFirstPanelKeepsTheEntry) {
  RecordingProvider provider;
  auto first = std::make_unique<ModuleGUI>(&provider, moduleA, 60, true);
  EXPECT_TRUE(provider.registeredModuleSeen);
  auto second = std::make_unique<ModuleGUI>(&provider, moduleA, 60, true);
  auto other = std::make_unique<ModuleGUI>(&provider, moduleB, 60, false);
  auto moduleless = std::make_unique<ModuleGUI>(&provider, nullptr, 60, false);
  EXPECT_EQ(provider.events, "++++");
  EXPECT_EQ(provider.GetPanel(moduleA), first.get());
  EXPECT_EQ(provider.GetPanel(moduleB), other.get());
  EXPECT_EQ(provider.GetPanel(nullptr), nullptr);

  second.reset();  // never had the entry: the first keeps it
  EXPECT_EQ(provider.GetPanel(moduleA), first.get());
  first.reset();
  EXPECT_TRUE(provider.entryGoneWhenTold);
  EXPECT_EQ(provider.GetPanel(moduleA), nullptr);
  moduleless.reset();
  EXPECT_EQ(provider.events, "++++---");
}

TEST_F(ModuleServiceProviderTest, APanelHoldsAReferenceOnItsModuleAndHasItsSize) {
  ModuleServiceProvider provider;
  EXPECT_EQ(moduleA->GetReferenceCount(), 1);
  {
    ModuleGUI oneUnit(&provider, moduleA, 90, true);
    ModuleGUI full(&provider, moduleA, 120, false);
    EXPECT_EQ(moduleA->GetReferenceCount(), 3);
    EXPECT_EQ(oneUnit.getBounds(), juce::Rectangle<int>(0, 0, 90, 138));
    EXPECT_EQ(full.getBounds(), juce::Rectangle<int>(0, 0, 120, 345));
  }
  EXPECT_EQ(moduleA->GetReferenceCount(), 1);
  EXPECT_THROW(ModuleGUI(nullptr, moduleA, 10, true), std::invalid_argument);
  EXPECT_EQ(moduleA->GetReferenceCount(), 1);
}

TEST_F(ModuleServiceProviderTest, AddedControlsAreChildrenVisibleWhenAskedAndOwnedWhenAsked) {
  ModuleServiceProvider provider;
  juce::Component kept;
  {
    ModuleGUI panel(&provider, moduleA, 60, true);
    auto* owned = new juce::Component();
    panel.Add(owned, true, true);
    panel.Add(&kept, false, false);
    EXPECT_EQ(owned->getParentComponent(), &panel);
    EXPECT_TRUE(owned->isVisible());
    EXPECT_EQ(kept.getParentComponent(), &panel);
    EXPECT_FALSE(kept.isVisible());
    EXPECT_EQ(panel.GetControls(), (std::vector<juce::Component*>{owned, &kept}));
  }
  EXPECT_EQ(kept.getParentComponent(), nullptr);  // not deleted, only removed
}

TEST_F(ModuleServiceProviderTest, APlainProviderOffersNoHandlerMoverOrUndoManager) {
  ModuleServiceProvider provider;
  EXPECT_FALSE(provider.HasConnectionHandler());
  EXPECT_EQ(provider.GetConnectionHandler(), nullptr);
  EXPECT_FALSE(provider.HasModuleMover());
  EXPECT_EQ(provider.GetModuleMover(), nullptr);
  EXPECT_EQ(provider.GetUndoRedoManager(), nullptr);
  ModuleGUI panel(&provider, moduleA, 60, true);
  EXPECT_EQ(panel.GetUndoRedoManager(), nullptr);
  EXPECT_TRUE(provider.isTimerRunning());
  EXPECT_EQ(provider.getTimerInterval(), 33);
}

}  // namespace
}  // namespace QuorvaneGUI
