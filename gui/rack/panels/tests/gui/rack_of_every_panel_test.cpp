// A rack holding a panel of every module type of the shipped panel list,
// built from the staged panel files through the registered panel creators:
// no loader or control message, every panel finds room, every port of every
// module has its control (every cable port a jack linked to it that the
// rack's cable handler knows), every control's hit area lies on its panel and
// no two hit areas overlap, and no two labels the panel maker drew touch.
// Saves pictures of the racks for a look: build/screenshots/every_module_type.png
// and one picture per rack at twice the size. Every shipped patch (the factory
// library and the bench patches) loaded into the rack editor has each of its
// cables drawn between two jacks.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "document/document.h"
#include "document/llon.h"
#include "engine/module_factory.h"
#include "engine/nd4_module.h"
#include "gui/controls/sketch_control.h"
#include "gui/controls/sketch_jack.h"
#include "gui/rack/panels/tests/gui/support/display_panels_support.h"
#include "gui/rack/rack_system.h"
#include "gui/rack/tests/gui/support/rack_support.h"
#include "gui/testing/gui_test_support.h"

namespace QuorvaneGUI {
namespace {

using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

zyq::Llon ReadLlon(const char* file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return zyq::Llon::Deserialize(text.str());
}

bool HasLoaderMessage(const std::string& text) {
  for (const char* word : {"could not find", "could not create", "can't tell whether",
                           "unimplemented", "parse error", "Could not find", "error in GUI",
                           "Failed to find", "couldn't find", "failed to", "doesn't fit"}) {
    if (text.find(word) != std::string::npos) return true;
  }
  return false;
}

// Every module type of the shipped panel list, in its order.
std::vector<std::string> TypesOfThePanelList() {
  zyq::Llon list = ReadLlon(QUORVANE_PANEL_SOURCE);
  std::vector<std::string> types;
  for (std::size_t i = 0; i < list.GetTableSize(); ++i) {
    const std::string type = list[i]["module"].text;
    if (std::find(types.begin(), types.end(), type) == types.end()) types.push_back(type);
  }
  return types;
}

// The controls of a panel that are components, its sub-panels' included.
void CollectControls(juce::Component& parent, std::vector<juce::Component*>& out) {
  for (juce::Component* child : parent.getChildren()) {
    if (dynamic_cast<SketchControl*>(child) != nullptr)
      out.push_back(child);
    else
      CollectControls(*child, out);
  }
}

// The smallest rectangle, in the panel's coordinates, holding every point
// where the control takes the mouse (its own hit test; a bitmap larger than
// the control's frame takes no clicks outside the frame).
juce::Rectangle<int> HitArea(juce::Component& panel, juce::Component& control) {
  int left = control.getWidth(), top = control.getHeight(), right = -1, bottom = -1;
  for (int y = 0; y < control.getHeight(); ++y) {
    for (int x = 0; x < control.getWidth(); ++x) {
      if (!control.hitTest(x, y)) continue;
      left = std::min(left, x);
      top = std::min(top, y);
      right = std::max(right, x);
      bottom = std::max(bottom, y);
    }
  }
  if (right < 0) return {};
  return panel.getLocalArea(&control,
                            juce::Rectangle<int>(left, top, right - left + 1, bottom - top + 1));
}

// A declared port is set on the panel (knobs, buttons, switches, lamps) or
// reached by a cable; the module's inner values outside its port table are
// neither.
enum class PortKind { kOnPanel, kCable, kUndeclared };

PortKind KindOf(Quorvane::Module& module, const std::string& port) {
  if (Quorvane::VarInputDesc* d = module.GetCVInputDesc(port)) {
    const bool onPanel =
        d->kind == Quorvane::VarInputDesc::kButton || d->kind == Quorvane::VarInputDesc::kSwitch ||
        d->kind == Quorvane::VarInputDesc::kKnob || d->kind == Quorvane::VarInputDesc::kSquareKnob;
    return onPanel ? PortKind::kOnPanel : PortKind::kCable;
  }
  if (module.HasLedOutput(port)) return PortKind::kOnPanel;
  if (module.HasAudioInput(port) || module.HasMidiInput(port) || module.HasCVOutput(port) ||
      module.HasAudioOutput(port) || module.HasMidiOutput(port))
    return PortKind::kCable;
  return PortKind::kUndeclared;
}

std::string NameOf(juce::Component* c) {
  return dynamic_cast<SketchControl*>(c)->fullName;
}

class EveryModuleTypeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { displaytest::UseStagedProduct(); }
  displaytest::Graph graph;
};

TEST_F(EveryModuleTypeTest, EveryTypeWithAPanelCreatorIsInThePanelList) {
  const std::vector<std::string> listed = TypesOfThePanelList();
  auto& factory = Quorvane::ModuleFactory::GetInstance();
  std::vector<std::string> categories = factory.GetCategories();
  for (const char* hidden : {"_SPECIAL_", "_INTERNAL_"}) categories.push_back(hidden);
  std::set<std::string> withCreator;
  for (const std::string& category : categories) {
    for (const std::string& type : factory.GetTypeNamesForCategory(category))
      if (factory.HasModuleGUI(type)) withCreator.insert(type);
  }
  for (const std::string& type : withCreator)
    EXPECT_NE(std::find(listed.begin(), listed.end(), type), listed.end()) << type;
  for (const std::string& type : listed) EXPECT_TRUE(factory.HasModuleGUI(type)) << type;
}

TEST_F(EveryModuleTypeTest, ARackOfEveryModuleTypeShowsEveryPortWithoutMessages) {
  const std::vector<std::string> types = TypesOfThePanelList();
  ASSERT_FALSE(types.empty());

  RackSystem racks(*graph.state, 6, 1500, nullptr);
  racks.setVisible(true);
  std::vector<ModuleGUI*> panels;
  for (const std::string& type : types) {
    SCOPED_TRACE(type);
    Quorvane::Module& module = graph.Add(type);
    CaptureStderr();
    ModuleGUI* panel =
        Quorvane::ModuleFactory::GetInstance().CreateModuleGUI(type, &racks, &module);
    const bool added = panel != nullptr && racks.AddToRack(panel, Quorvane::RackLayout::kChooseRack,
                                                           Quorvane::RackLayout::kAppend);
    const std::string messages = GetCapturedStderr();
    EXPECT_FALSE(HasLoaderMessage(messages)) << messages;
    if (panel == nullptr) {
      ADD_FAILURE() << "no panel";
      continue;
    }
    if (!added) {
      ADD_FAILURE() << "no room";
      delete panel;
      continue;
    }
    panels.push_back(panel);
  }
  EXPECT_EQ(panels.size(), types.size());

  for (ModuleGUI* panel : panels) {
    Quorvane::Module& module = *panel->GetModule();
    SCOPED_TRACE(module.GetTypeName());
    std::vector<juce::Component*> controls;
    CollectControls(*panel, controls);

    // Each hit area on the panel, taking the mouse there (no other control
    // over it), and no two hit areas over each other.
    std::vector<juce::Rectangle<int>> areas;
    for (juce::Component* c : controls) {
      const juce::Rectangle<int> area = HitArea(*panel, *c);
      areas.push_back(area);
      if (area.isEmpty()) continue;  // takes no clicks (a display)
      EXPECT_TRUE(panel->getLocalBounds().contains(area)) << NameOf(c) << " at " << area.toString();
      const juce::Point<int> points[] = {
          area.getCentre(), area.getTopLeft(), area.getTopRight().translated(-1, 0),
          area.getBottomLeft().translated(0, -1), area.getBottomRight().translated(-1, -1)};
      for (const juce::Point<int> point : points) {
        juce::Component* under = panel->getComponentAt(point);
        EXPECT_TRUE(under == c || c->isParentOf(under))
            << NameOf(c) << " does not take the mouse at " << point.toString();
      }
    }
    for (std::size_t i = 0; i < areas.size(); ++i) {
      for (std::size_t j = i + 1; j < areas.size(); ++j) {
        EXPECT_FALSE(areas[i].intersects(areas[j]))
            << NameOf(controls[i]) << " at " << areas[i].toString() << " and "
            << NameOf(controls[j]) << " at " << areas[j].toString();
      }
    }

    // Every port has its control; cable ports a jack linked to the port that
    // the rack's cable handler serves.
    std::set<std::string> linked, wired;
    for (juce::Component* c : controls) {
      auto* control = dynamic_cast<SketchControl*>(c);
      linked.insert(control->link);
      if (auto* jack = dynamic_cast<SketchJack*>(c)) {
        EXPECT_EQ(jack->GetHandler(), &racks.GetRackConnectionHandler()) << control->fullName;
        if (jack->IsInput() && jack->GetInputLink().module == &module)
          wired.insert(jack->GetInputLink().port);
        if (jack->IsOutput() && jack->GetOutputLink().module == &module)
          wired.insert(jack->GetOutputLink().port);
      }
    }
    for (const auto& [name, entry] : module.GetDSP()->IORegistry().ByName()) {
      const std::string port(name);
      switch (KindOf(module, port)) {
        case PortKind::kOnPanel:
          EXPECT_EQ(linked.count(port), 1u) << port;
          break;
        case PortKind::kCable:
          EXPECT_EQ(wired.count(port), 1u) << port;
          break;
        case PortKind::kUndeclared:
          break;
      }
    }
  }

  // Pictures: the whole rack system, and each rack at twice the size.
  quorvane::guitest::PumpMessages(50);
  quorvane::guitest::SaveScreenshot(racks.createComponentSnapshot(racks.getLocalBounds()),
                                    "every_module_type");
  for (std::size_t i = 0; i < racks.GetRackCount(); ++i) {
    if (racks.GetRackModules(i).empty()) continue;
    const juce::Rectangle<int> area = racks.GetRack(static_cast<int64_t>(i))->getBounds();
    const juce::Image shot = racks.createComponentSnapshot(area, true, 2.0f);
    quorvane::guitest::SaveScreenshot(shot, "every_module_type_rack" + std::to_string(i));
  }
}

// The labels the panel maker drew into each background: on the panel, a
// point or more apart, and clear of every control's frame of the definition
// (the display cells of a placeholder excepted: their names are inside).
TEST_F(EveryModuleTypeTest, LabelsStayOnTheirPanelAndApart) {
  zyq::Llon drawn = ReadLlon(QUORVANE_PANEL_LABELS);
  ASSERT_EQ(drawn.GetTableSize(), ReadLlon(QUORVANE_PANEL_SOURCE).GetTableSize());
  std::size_t labelCount = 0;
  for (std::size_t p = 0; p < drawn.GetTableSize(); ++p) {
    zyq::Llon& panel = drawn[p];
    const std::string name = panel["name"].text;
    SCOPED_TRACE(name);
    const juce::Rectangle<float> bounds(0.0f, 0.0f, static_cast<float>(panel["width"].number),
                                        static_cast<float>(panel["height"].number));
    std::vector<juce::Rectangle<float>> labels;
    std::vector<std::string> texts;
    zyq::Llon& list = panel["labels"];
    for (std::size_t i = 0; i < list.GetTableSize(); ++i) {
      zyq::Llon& l = list[i];
      labels.push_back({static_cast<float>(l["x"].number), static_cast<float>(l["y"].number),
                        static_cast<float>(l["w"].number), static_cast<float>(l["h"].number)});
      texts.push_back(l["text"].text);
      EXPECT_TRUE(bounds.contains(labels.back()))
          << texts.back() << " at " << labels.back().toString();
    }
    labelCount += labels.size();
    for (std::size_t i = 0; i < labels.size(); ++i) {
      for (std::size_t j = i + 1; j < labels.size(); ++j) {
        EXPECT_FALSE(labels[i].expanded(0.5f).intersects(labels[j].expanded(0.5f)))
            << texts[i] << " at " << labels[i].toString() << " and " << texts[j] << " at "
            << labels[j].toString();
      }
    }

    zyq::Llon definition =
        ReadLlon((displaytest::kProduct / "Modules" / (name + ".zyq-gui")).string().c_str());
    ASSERT_GT(definition.GetTableSize(), 0u);
    for (std::size_t c = 0; c < definition.GetTableSize(); ++c) {
      zyq::Llon& e = definition[c];
      if (e["type"].text == "placeholder") continue;
      const juce::Rectangle<float> frame(
          static_cast<float>(e["x"].number), static_cast<float>(e["y"].number),
          static_cast<float>(e["w"].number), static_cast<float>(e["h"].number));
      for (std::size_t i = 0; i < labels.size(); ++i) {
        EXPECT_FALSE(labels[i].intersects(frame))
            << texts[i] << " at " << labels[i].toString() << " over " << e["type"].text << ":"
            << e["link"].text << " at " << frame.toString();
      }
    }
  }
  EXPECT_GT(labelCount, 0u);
}

// The patches the product ships: the staged factory library and the bench
// patches.
std::vector<std::filesystem::path> ShippedPatches() {
  std::vector<std::filesystem::path> found;
  for (const auto& [folder, extension] :
       {std::pair{displaytest::kProduct / "Patches" / "Factory", ".rk3patch"},
        std::pair{std::filesystem::path(QUORVANE_BENCH_PATCHES), ".llon"}}) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
      if (entry.is_regular_file() && entry.path().extension() == extension)
        found.push_back(entry.path());
    }
  }
  std::sort(found.begin(), found.end());
  return found;
}

// A cable the patch holds but the rack cannot draw (a port without a jack on
// its panel) is one the musician can neither see nor remove.
TEST_F(EveryModuleTypeTest, EveryCableOfEveryShippedPatchIsDrawn) {
  const std::vector<std::filesystem::path> patches = ShippedPatches();
  EXPECT_GE(patches.size(), 19u);
  size_t cables = 0;
  for (const std::filesystem::path& path : patches) {
    SCOPED_TRACE(path.filename().string());
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    std::unique_ptr<Quorvane::Synth> synth = racktest::MakeEngine();
    CaptureStderr();
    const bool loaded = racktest::LoadPatch(*synth, text.str());
    const std::string messages = GetCapturedStderr();
    ASSERT_TRUE(loaded);
    EXPECT_EQ(messages.find("failed to find"), std::string::npos) << messages;

    RackSystem& racks = racktest::RackSystemOf(*synth);
    const RackConnectionHandler& handler = racks.GetRackConnectionHandler();
    size_t patched = 0;
    for (const auto& c : racks.GetSynthState().GetAllConnections()) {
      const auto shown = [](Quorvane::Module* m) {
        return m->GetTags().count(Quorvane::Document::kIgnoredByConnectionHandlerTag) == 0;
      };
      if (!shown(c.producer) || !shown(c.consumer)) continue;
      ++patched;
      const std::string cable = c.producer->GetTypeName() + "." + c.outputName + " -> " +
                                c.consumer->GetTypeName() + "." + c.inputName + " slot " +
                                std::to_string(c.modulationIndex);
      auto* output = handler.FindOutput(c.producer, c.outputName);
      auto* input =
          handler.FindInput(c.consumer, c.inputName, static_cast<int32_t>(c.modulationIndex));
      EXPECT_NE(output, nullptr) << cable << ": no jack for the output";
      EXPECT_NE(input, nullptr) << cable << ": no jack for the input";
      const auto drawn = handler.GetCables().find(input);
      EXPECT_TRUE(input != nullptr && drawn != handler.GetCables().end() && drawn->second == output)
          << cable << " is not drawn";
    }
    EXPECT_EQ(handler.GetCables().size(), patched);
    cables += patched;
  }
  EXPECT_GT(cables, 200u);
}

}  // namespace
}  // namespace QuorvaneGUI
