/*
 * Builds an engine with rack views and finds its way from the running document to racks, panels
 * and jacks. The lookups PanelOf and JackOf return null when nothing matches, while RackSystemOf
 * and ComponentOf throw, so a test can pass a JackOf result straight to ComponentOf. CentreOf and
 * EventAt share rack coordinates, so the result of one can be given to the other.
 */
#include "gui/rack/tests/gui/support/rack_support.h"

#include <gtest/gtest.h>

#include "engine/module.h"

namespace QuorvaneGUI::racktest {

std::unique_ptr<Quorvane::Synth> MakeEngine(const std::string& patch) {
  auto synth = std::make_unique<Quorvane::Synth>();
  InstallRackEditor(*synth);
  EXPECT_TRUE(synth->Init(44100.0f));
  // As an editor opening does: documents get their racks from now on.
  synth->SpecialRequest(Quorvane::Synth::kRequestRebuildView, nullptr, nullptr);
  if (!patch.empty()) {
    // A failed load marks the test as failed but does not stop it: the engine is still returned.
    EXPECT_TRUE(LoadPatch(*synth, patch));
  }
  return synth;
}

bool LoadPatch(Quorvane::Synth& synth, const std::string& patch) {
  // The request takes a pointer to mutable text, hence the copy. Its error text is dropped; only
  // the result 1 counts as loaded.
  std::string text = patch;
  std::string error;
  return synth.SpecialRequest(Quorvane::Synth::kRequestLoadPatchText, &text, &error) == 1;
}

RackSystem& RackSystemOf(Quorvane::Synth& synth) {
  // Looks up the running document at each call.
  auto* view = dynamic_cast<RackDocumentView*>(&synth.GetRunningDocument()->GetView());
  if (view == nullptr || view->GetRackSystem() == nullptr)
    throw std::runtime_error("the running document has no rack view");
  return *view->GetRackSystem();
}

ModuleGUI* PanelOf(RackSystem& racks, const std::string& typeName) {
  for (size_t i = 0; i < racks.GetRackCount(); ++i) {
    for (ModuleGUI* panel : racks.GetRackModules(i)) {
      // Racks are searched by index, so with the same type in racks 0 and 1 the panel in rack 0
      // wins. Panels without a module are skipped.
      if (panel->GetModule() != nullptr && panel->GetModule()->GetTypeName() == typeName)
        return panel;
    }
  }
  return nullptr;
}

ConnectionHandler::IOControl* JackOf(RackSystem& racks, const std::string& typeName,
                                     const std::string& port, int modulationIndex) {
  ModuleGUI* panel = PanelOf(racks, typeName);
  if (panel == nullptr) return nullptr;
  RackConnectionHandler& handler = racks.GetRackConnectionHandler();
  // Outputs are tried first: a name used by both an output and an input gives the output.
  // modulationIndex matters only for inputs.
  if (auto* output = handler.FindOutput(panel->GetModule(), port)) return output;
  return handler.FindInput(panel->GetModule(), port, modulationIndex);
}

juce::Component& ComponentOf(ConnectionHandler::IOControl* jack) {
  // The cast of a null jack is null too, so both cases end in the throw.
  auto* component = dynamic_cast<juce::Component*>(jack);
  if (component == nullptr) throw std::runtime_error("no jack");
  return *component;
}

juce::MouseEvent EventAt(juce::Component& component, RackSystem& racks, juce::Point<float> inRack,
                         juce::ModifierKeys mods) {
  // The same local point serves as position and mouse-down position, so the event reads as a
  // single click with no drag distance.
  const juce::Point<float> local = component.getLocalPoint(&racks, inRack);
  return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), local, mods,
                          juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f,
                          &component, &component, juce::Time::getCurrentTime(), local,
                          juce::Time::getCurrentTime(), 1, false);
}

juce::Point<float> CentreOf(RackSystem& racks, ConnectionHandler::IOControl* jack) {
  return racks.GetRackConnectionHandler().ConnectionPointInRack(jack);
}

}  // namespace QuorvaneGUI::racktest
