#include "gui/rack/module_service_provider.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "document/rack_layout.h"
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
}

// Providers made at different times (the panels outside the racks, then the
// racks) tick in one message of one framework timer, in the order they were
// made; the tick stops with the last provider.
TEST_F(ModuleServiceProviderTest, EveryProviderTicksInTheSameMessage) {
  std::string log;
  // The first provider's client posts a message at each tick: a provider
  // ticking in a message of its own would come after it.
  struct Posting : ControlTimer {
    explicit Posting(std::string& log) : log(log) {}
    void Tick() override {
      log += "a";
      juce::MessageManager::callAsync([&log = log] { log += "m"; });
    }
    std::string& log;
  } posting(log);
  LoggingTimer second("b", log);
  {
    ModuleServiceProvider first;
    first.AddControlTimer(&posting);
    EXPECT_TRUE(ModuleServiceProvider::TickRunning());
    EXPECT_EQ(ModuleServiceProvider::TickInterval(), 33);
    juce::MessageManager::getInstance()->runDispatchLoopUntil(15);
    auto later = std::make_unique<ModuleServiceProvider>();
    later->AddControlTimer(&second);
    log.clear();
    for (int i = 0; i < 200 && std::count(log.begin(), log.end(), 'm') < 4; ++i)
      juce::MessageManager::getInstance()->runDispatchLoopUntil(25);
    ASSERT_GE(std::count(log.begin(), log.end(), 'm'), 4) << log;
    const std::size_t start = log.find('a');
    const std::string ticks = log.substr(start, log.rfind('m') + 1 - start);
    for (std::size_t i = 0; i < ticks.size(); i += 3) EXPECT_EQ(ticks.substr(i, 3), "abm") << log;
    later.reset();
    EXPECT_TRUE(ModuleServiceProvider::TickRunning());
  }
  EXPECT_FALSE(ModuleServiceProvider::TickRunning());
  // The last tick's message still writes into the log.
  juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
}

// A provider that goes during a tick (its panels' view replaced) is not
// ticked after it, and the others still are.
TEST_F(ModuleServiceProviderTest, AProviderGoneDuringATickIsNotTicked) {
  std::string log;
  auto doomed = std::make_unique<ModuleServiceProvider>();
  struct Killer : ControlTimer {
    Killer(std::unique_ptr<ModuleServiceProvider>& victim, std::string& log)
        : victim(victim), log(log) {}
    void Tick() override {
      log += "k";
      victim.reset();
    }
    std::unique_ptr<ModuleServiceProvider>& victim;
    std::string& log;
  } killer(doomed, log);
  ModuleServiceProvider first;
  LoggingTimer victimClient("v", log), last("z", log);
  // Made before the one that kills it: ticked before it, then gone.
  doomed->AddControlTimer(&victimClient);
  first.AddControlTimer(&killer);
  ModuleServiceProvider third;
  third.AddControlTimer(&last);
  for (int i = 0; i < 100 && log.size() < 5; ++i)
    juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
  EXPECT_EQ(log.substr(0, 5), "vkzkz");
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

// A provider of panels for racks, which says whether a timer is still among
// its clients.
class LayoutProvider : public ModuleServiceProvider {
 public:
  Quorvane::RackLayout* GetRackLayout() override { return &layout; }
  bool Lists(const ControlTimer* timer) const {
    return std::find(controlTimers.begin(), controlTimers.end(), timer) != controlTimers.end();
  }
  Quorvane::RackLayout layout{4, 1000};
};

// A control that, as it ends, looks whether the other controls and the
// panel are still ticked: a tick arriving then would reach them.
class WatchingControl : public juce::Component, public ControlTimer {
 public:
  WatchingControl(LayoutProvider& provider, std::vector<const ControlTimer*> watched,
                  std::vector<bool>& listedAtEnd)
      : provider(provider), watched(std::move(watched)), listedAtEnd(listedAtEnd) {}
  ~WatchingControl() override {
    for (const ControlTimer* timer : watched) listedAtEnd.push_back(provider.Lists(timer));
  }
  void Tick() override {}
  LayoutProvider& provider;
  std::vector<const ControlTimer*> watched;
  std::vector<bool>& listedAtEnd;
};

// A panel whose controls are its own members, as the module panels' are:
// they end before the panel's base does.
class PanelWithMembers : public ModuleGUI {
 public:
  PanelWithMembers(LayoutProvider& provider, Quorvane::Module* module, std::string& log,
                   std::vector<bool>& listedAtEnd)
      : ModuleGUI(&provider, module, 60, false),
        watcher(provider, {&plain, this}, listedAtEnd),
        plain("m", log) {
    Add(&watcher, true, false);
    Add(&plain, true, false);
    RegisterOwnControlTimer();
  }
  void Tick() override {}
  WatchingControl watcher;  // ends last of the members
  TickingControl plain;
};

TEST_F(ModuleServiceProviderTest, APanelsControlsLeaveTheTickBeforeAnyOfThemEnds) {
  // Every way a rack panel ends: with its racks (a document going), and
  // taken out of its rack and deleted (a module removed).
  for (const bool withRacks : {true, false}) {
    SCOPED_TRACE(withRacks ? "with its racks" : "taken out of its rack");
    std::vector<bool> listedAtEnd;
    std::string log;
    {
      auto provider = std::make_unique<LayoutProvider>();
      std::unique_ptr<Quorvane::RackPanel> panel =
          std::make_unique<PanelWithMembers>(*provider, moduleA, log, listedAtEnd);
      Quorvane::RackPanel* placed = panel.get();
      ASSERT_TRUE(provider->layout.AddToRack(panel, 1, Quorvane::RackLayout::kAppend));
      provider->TimerTick();
      EXPECT_EQ(log, "m");
      if (!withRacks) {
        std::unique_ptr<Quorvane::RackPanel> taken =
            provider->layout.HideModuleFromRackSystem(placed);
        ASSERT_NE(taken, nullptr);
        taken->WillBeDestroyed();
        provider->TimerTick();
        EXPECT_EQ(log, "m") << "a panel on its way out is still ticked";
      }
    }
    EXPECT_EQ(listedAtEnd, (std::vector<bool>{false, false}))
        << "the panel or its control was still ticked while its members ended";
  }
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
  EXPECT_TRUE(ModuleServiceProvider::TickRunning());
}

}  // namespace
}  // namespace QuorvaneGUI
