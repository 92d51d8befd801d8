/*
 * Exercises the module factory from registration to creation: refused duplicates, hidden names,
 * messages for unknown types, exceptions during creation and stored preview images. Tests fill a
 * registry owned by the fixture, holding the factory lock while they register, then create modules
 * in the fixture's stopped graph. Probe modules record what the factory did to them, and a fake
 * panel support counts the calls a preview makes. A created module carries a reference for the
 * caller, who gives it back with Release.
 */
#include "engine/module_factory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engine/module_wrapper.h"
#include "engine/nd4_module.h"
#include "engine/synth_state.h"

// Stand-ins for the panel library's types.
namespace QuorvaneGUI {
class ModuleServiceProvider {};
// The creator number tells which registered creator built the panel, and adjustCount how often its
// bounds were adjusted.
class ModuleGUI {
 public:
  ModuleGUI(int creatorNumber, Quorvane::Module* shown) : creator(creatorNumber), module(shown) {}
  int creator;
  Quorvane::Module* module;
  int adjustCount = 0;
};
class ModulePreviewImage {
 public:
  int width;
  int height;
  float scaling;
};
}  // namespace QuorvaneGUI

namespace {

using Quorvane::Module;
using Quorvane::ModuleFactory;
using Quorvane::SynthState;
using Strings = std::vector<std::string>;

class ProbeImp : public nd4::Module<ProbeImp> {
 public:
  explicit ProbeImp(float rate) : Module(rate) {}
  void ProcessBlock(std::uint64_t) {}
  nd4::InputVar inValue{this, "inValue", 2.0f};
  nd4::OutputVar outValue{this, "outValue", 0.0f};
};

// Shared by the tests of this process and not reset, so a test must compare it with a value saved
// beforehand.
int destroyedProbes = 0;

class Probe : public Quorvane::ModuleWrapper<ProbeImp> {
 public:
  explicit Probe(SynthState& state) : ModuleWrapper(state) {}
  ~Probe() override { ++destroyedProbes; }
  void DeclareControls() override {
    DeclareCVInput("Value", imp_.inValue);
    DeclareCVOutput("Out", imp_.outValue);
  }
  void OnCreated() override {
    ++createdCalls;
    // Copied inside the hook, because only here can it show that the factory sets the type name
    // before it calls OnCreated.
    typeNameWhenCreated = GetTypeName();
  }
  int createdCalls = 0;
  std::string typeNameWhenCreated;
};

// Fails after construction, when its ports are declared. It derives from Probe so that its
// destruction is counted.
class BadDeclaration : public Probe {
 public:
  explicit BadDeclaration(SynthState& state) : Probe(state) {}
  void DeclareControls() override { throw std::runtime_error("no such port"); }
};

// Each test gets a registry of its own and a stopped graph.
class ModuleFactoryTest : public ::testing::Test {
 protected:
  ModuleFactoryTest() : state(new SynthState(44100.0f, 22)) {}
  ~ModuleFactoryTest() override { state->Release(); }

  void RegisterProbe(const std::string& typeId, const std::string& collection,
                     const Strings& categories, std::int32_t version = 1) {
    ModuleFactory::ScopedLock lock;
    ModuleFactory::RegisterModuleType<Probe>(registry, typeId, typeId + " nice", typeId + " mini",
                                             collection, categories, version);
  }

  ModuleFactory registry;
  SynthState* state;
};

// Returns just what the action printed, so messages are compared whole, including whether they end
// in a newline.
std::string CapturedStderr(const std::function<void()>& action) {
  testing::internal::CaptureStderr();
  action();
  return testing::internal::GetCapturedStderr();
}

// Tries the lock from a second thread, because a lock that its owner may enter again would look
// free to the thread holding it. The helper thread leaves the lock itself if it got it, and the
// join comes before the result is read.
bool LockIsFreeForOtherThreads() {
  bool taken = false;
  std::thread([&] {
    taken = OSTryEnterLock(ModuleFactory::GetLock());
    if (taken) OSLeaveLock(ModuleFactory::GetLock());
  }).join();
  return taken;
}

TEST_F(ModuleFactoryTest, DuplicateTypeIsRefusedAndTheFirstRegistrationStays) {
  RegisterProbe("Twice", "Quorvane", {"Filters"}, 1);
  int secondCreatorCalls = 0;
  const std::string message = CapturedStderr([&] {
    ModuleFactory::ScopedLock lock;
    // Names, collection, version and creator differ from the first registration, and Mixers is
    // new, so each part of the second that got through would show in a check below.
    registry.RegisterModuleTypeImp(
        [&](SynthState&) -> Module* {
          ++secondCreatorCalls;
          return nullptr;
        },
        "Twice", "Other", "Other", "Elsewhere", {"Mixers", "Filters"}, 7);
  });
  EXPECT_EQ(message,
            "RegisterModuleTypeImp: trying to register module type with name Twice, but it "
            "already exists.");
  // Both registrations name Filters, so a second entry for Twice would show up here.
  EXPECT_EQ(registry.GetTypeNamesForCategory("Filters"), Strings{"Twice"});
  EXPECT_TRUE(registry.GetTypeNamesForCategory("Mixers").empty());
  EXPECT_EQ(registry.GetTypeNamesForCollection("Quorvane"), Strings{"Twice"});
  EXPECT_TRUE(registry.GetTypeNamesForCollection("Elsewhere").empty());
  EXPECT_EQ(registry.GetNiceNameForTypeName("Twice"), "Twice nice");

  Module* module = registry.CreateModule("Twice", *state);
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(secondCreatorCalls, 0);
  EXPECT_EQ(module->GetStateVersion(), 1u);
  // Gives back the caller's reference; the graph holds its own.
  module->Release();
}

TEST_F(ModuleFactoryTest, DuplicatePanelCreatorIsRefusedAndTheFirstStays) {
  ModuleFactory::ScopedLock lock;
  // Makes creators that stamp their number on the panel, so that the panel created below tells
  // which registration was kept.
  auto creatorNumbered = [](int number) {
    return [number](QuorvaneGUI::ModuleServiceProvider*, Module* module) {
      return new QuorvaneGUI::ModuleGUI(number, module);
    };
  };
  // A panel creator needs no registered type.
  registry.RegisterModuleGUIImp(creatorNumbered(1), "PanelOnly");
  const std::string message =
      CapturedStderr([&] { registry.RegisterModuleGUIImp(creatorNumbered(2), "PanelOnly"); });
  EXPECT_EQ(message,
            "RegisterModuleGUIImp: trying to register module type with name PanelOnly, but it "
            "already exists.");
  EXPECT_TRUE(registry.HasModuleGUI("PanelOnly"));
  EXPECT_FALSE(registry.HasModuleType("PanelOnly"));
  // Null arguments will do, since this creator only stores the module pointer. The panel belongs
  // to the caller.
  std::unique_ptr<QuorvaneGUI::ModuleGUI> panel(
      registry.CreateModuleGUI("PanelOnly", nullptr, nullptr));
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(panel->creator, 1);
}

TEST_F(ModuleFactoryTest, HiddenNamesStayOutOfTheListsButTheirTypesCanBeCreated) {
  RegisterProbe("Visible", "Quorvane", {"CV Generators", "Mixers"});
  // _INTERNAL_ and _SPECIAL_ are left out of the lists of names but still answer when asked for
  // directly.
  RegisterProbe("Special", "_INTERNAL_", {"_SPECIAL_"});
  RegisterProbe("Fixed", "_INTERNAL_", {});
  RegisterProbe("Second", "Quorvane", {"Mixers"});

  // Sorted because the order of categories is left open here. Types within a category are compared
  // unsorted and must come in registration order.
  Strings categories = registry.GetCategories();
  std::sort(categories.begin(), categories.end());
  EXPECT_EQ(categories, (Strings{"CV Generators", "Mixers"}));
  EXPECT_EQ(registry.GetCollections(), Strings{"Quorvane"});

  EXPECT_EQ(registry.GetTypeNamesForCategory("Mixers"), (Strings{"Visible", "Second"}));
  EXPECT_EQ(registry.GetTypeNamesForCategory("_SPECIAL_"), Strings{"Special"});
  EXPECT_EQ(registry.GetTypeNamesForCollection("_INTERNAL_"), (Strings{"Special", "Fixed"}));
  // An unknown name answers an empty list and is not listed afterwards.
  EXPECT_TRUE(registry.GetTypeNamesForCategory("Nothing").empty());
  EXPECT_EQ(registry.GetCategories().size(), 2u);

  Module* fixed = registry.CreateModule("Fixed", *state);
  ASSERT_NE(fixed, nullptr);
  EXPECT_EQ(fixed->GetTypeName(), "Fixed");
  fixed->Release();
}

TEST_F(ModuleFactoryTest, RequestsForUnknownTypesPrintTheirMessages) {
  RegisterProbe("Known", "Quorvane", {"Filters"});
  {
    ModuleFactory::ScopedLock lock;
    // A known type with an empty nice name also gives an empty answer, but without a message,
    // which sets it apart from an unknown type.
    registry.RegisterModuleTypeImp([](SynthState&) -> Module* { return nullptr; }, "Nameless", "",
                                   "", "_INTERNAL_", {}, 1);
  }
  struct Case {
    const char* label;
    std::function<bool()> request;  // true when the answer is the empty one
    std::string message;
  };
  // Known has a type but no panel creator, so only its panel request fails. The image request
  // tries the module, then the panel, and then reports its own failure, so three messages appear
  // in that order, the third directly behind the second because that one ends without a newline.
  const std::vector<Case> cases = {
      {"CreateModule", [&] { return registry.CreateModule("Nope", *state) == nullptr; },
       "CreateModule: module type Nope does not exist.\n"},
      {"CreateModuleGUI",
       [&] { return registry.CreateModuleGUI("Known", nullptr, nullptr) == nullptr; },
       "CreateModuleGUI: module type Known does not exist."},
      {"nice name", [&] { return registry.GetNiceNameForTypeName("Nope").empty(); },
       "GetNiceNameForTypeName: module type Nope does not exist.\n"},
      {"mini name", [&] { return registry.GetMiniNameForTypeName("Nope").empty(); },
       "GetMiniNameForTypeName: module type Nope does not exist.\n"},
      {"empty nice name", [&] { return registry.GetNiceNameForTypeName("Nameless").empty(); }, ""},
      {"image of an unknown type", [&] { return registry.GetImageForTypeName("Nope") == nullptr; },
       "CreateModule: module type Nope does not exist.\n"
       "CreateModuleGUI: module type Nope does not exist."
       "GetImageForTypeName: module type Nope does not exist.\n"},
  };
  for (const Case& c : cases) {
    bool empty = false;
    EXPECT_EQ(CapturedStderr([&] { empty = c.request(); }), c.message) << c.label;
    EXPECT_TRUE(empty) << c.label;
  }
}

TEST_F(ModuleFactoryTest, CreateModuleNamesVersionsAndAddsTheModule) {
  RegisterProbe("Versioned", "Quorvane", {"Filters"}, 2);
  Module* module = registry.CreateModule("Versioned", *state);
  ASSERT_NE(module, nullptr);
  auto* probe = dynamic_cast<Probe*>(module);
  ASSERT_NE(probe, nullptr);

  EXPECT_EQ(module->GetTypeName(), "Versioned");
  EXPECT_EQ(module->GetStateVersion(), 2u);
  EXPECT_EQ(probe->createdCalls, 1);
  EXPECT_EQ(probe->typeNameWhenCreated, "Versioned");
  // In the graph (stopped, so at once): the caller's reference plus the graph's two.
  ASSERT_NE(state->FindRecord(module), nullptr);
  EXPECT_EQ(state->GetEvaluationOrder(), std::vector<Module*>{module});
  EXPECT_EQ(module->GetReferenceCount(), 3);
  // Ports were finalised by the creator: the DSP reads the evaluated block value.
  EXPECT_EQ(probe->GetImp().inValue.valueAddress, &probe->GetCVInputDesc("inValue")->value);
  module->Release();
}

TEST_F(ModuleFactoryTest, ExceptionsFromCreatorsLeaveTheLockFreeAndReleaseTheModule) {
  {
    ModuleFactory::ScopedLock lock;
    // Two points of failure: Throws fails before a module exists, BadPorts once its object is
    // built and has to be released.
    registry.RegisterModuleTypeImp(
        [](SynthState&) -> Module* { throw std::runtime_error("construction failed"); }, "Throws",
        "", "", "Quorvane", {}, 1);
    ModuleFactory::RegisterModuleType<BadDeclaration>(registry, "BadPorts", "", "", "Quorvane", {},
                                                      1);
  }
  EXPECT_THROW(registry.CreateModule("Throws", *state), std::runtime_error);
  // A lock left held by the exception would block other threads that need the factory.
  EXPECT_TRUE(LockIsFreeForOtherThreads());

  const int destroyedBefore = destroyedProbes;
  EXPECT_THROW(registry.CreateModule("BadPorts", *state), std::runtime_error);
  EXPECT_TRUE(LockIsFreeForOtherThreads());
  // Exactly one more: the half-finished module is destroyed, and the graph must not have taken it
  // in.
  EXPECT_EQ(destroyedProbes, destroyedBefore + 1);
  EXPECT_TRUE(state->GetEvaluationOrder().empty());
}

// Panel side as the panel library will provide it.
class FakePanelSupport : public Quorvane::ModulePanelSupport {
 public:
  void AdjustControlBounds(QuorvaneGUI::ModuleGUI& panel) override { ++panel.adjustCount; }
  QuorvaneGUI::ModuleServiceProvider* PreviewServices(SynthState& graph) override {
    previewGraph = &graph;
    return &services;
  }
  Quorvane::PreviewImagePtr DrawPreview(QuorvaneGUI::ModuleGUI& panel) override {
    ++drawCount;
    // Copied now because the panel is destroyed after drawing. A value of 1 shows that the bounds
    // were adjusted before the picture was made.
    adjustedBeforeDrawing = panel.adjustCount;
    return std::make_shared<QuorvaneGUI::ModulePreviewImage>(
        QuorvaneGUI::ModulePreviewImage{200, 100, 0.5f});
  }
  // The registry hands panels back to the support object, which deletes them.
  void DestroyPanel(QuorvaneGUI::ModuleGUI* panel) override {
    ++destroyedPanels;
    delete panel;
  }

  QuorvaneGUI::ModuleServiceProvider services;
  SynthState* previewGraph = nullptr;
  int drawCount = 0;
  int adjustedBeforeDrawing = 0;
  int destroyedPanels = 0;
};

TEST_F(ModuleFactoryTest, PreviewImageIsDrawnOnceFromAPanelOfAPreviewModule) {
  FakePanelSupport support;
  // The registry keeps a pointer to this local object. It belongs to the fixture and outlives the
  // test body, so the pointer is cleared at the end.
  registry.SetPanelSupport(&support);
  RegisterProbe("Pictured", "Quorvane", {"Filters"});
  QuorvaneGUI::ModuleServiceProvider* servicesSeen = nullptr;
  Module* moduleSeen = nullptr;
  {
    ModuleFactory::ScopedLock lock;
    registry.RegisterModuleGUIImp(
        [&](QuorvaneGUI::ModuleServiceProvider* services, Module* module) {
          servicesSeen = services;
          moduleSeen = module;
          return new QuorvaneGUI::ModuleGUI(1, module);
        },
        "Pictured");
  }

  const Quorvane::PreviewImagePtr image = registry.GetImageForTypeName("Pictured");
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->scaling, 0.5f);
  EXPECT_EQ(support.previewGraph, &ModuleFactory::GetPreviewSynthState());
  EXPECT_EQ(servicesSeen, &support.services);
  ASSERT_NE(moduleSeen, nullptr);
  // The module was built in the factory's shared preview graph, not in the fixture's own.
  EXPECT_EQ(&moduleSeen->GetSynthState(), &ModuleFactory::GetPreviewSynthState());
  EXPECT_EQ(support.adjustedBeforeDrawing, 1);
  EXPECT_EQ(support.destroyedPanels, 1);
  // The preview graph keeps the module; the registry gave its own reference back.
  EXPECT_EQ(moduleSeen->GetReferenceCount(), 2);

  // The same pointer with a draw count still at 1 means that the second request was answered from
  // the stored image.
  EXPECT_EQ(registry.GetImageForTypeName("Pictured"), image);
  EXPECT_EQ(support.drawCount, 1);
  registry.SetPanelSupport(nullptr);
}

}  // namespace
