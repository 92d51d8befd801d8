#pragma once
// The engine's rack container over an editor component: a viewport shows the
// running document's rack system as its viewed component (not owned), any
// other component holds it as a visible child. Documents without a rack view
// (headless) show nothing, and neither does a container that was deleted
// meanwhile. GUI message thread only.

#include <juce_gui_basics/juce_gui_basics.h>

#include "engine/facade/rack_container.h"

namespace QuorvaneGUI {

class ComponentRackContainer : public Quorvane::RackContainer {
 public:
  explicit ComponentRackContainer(juce::Component& container);

  bool IsViewport() const override;
  ViewPosition GetViewPosition() const override;
  void SetViewPosition(ViewPosition position) override;
  void ShowRackView(Quorvane::Document& document) override;

 private:
  juce::Component::SafePointer<juce::Component> container;
  juce::Component::SafePointer<juce::Component> shown;
};

}  // namespace QuorvaneGUI
