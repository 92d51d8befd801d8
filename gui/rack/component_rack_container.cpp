/*
 * Shows a document's rack system inside an editor component and reads or sets the scroll position
 * when that component is a viewport. The cast is repeated on each call, so a deleted component
 * takes the same path as one that is no viewport: a default position, and setters that do nothing.
 */
#include "gui/rack/component_rack_container.h"

#include "document/document.h"
#include "gui/rack/rack_document_view.h"
#include "gui/rack/rack_system.h"

namespace QuorvaneGUI {

ComponentRackContainer::ComponentRackContainer(juce::Component& container)
    : container(&container) {}

bool ComponentRackContainer::IsViewport() const {
  return dynamic_cast<juce::Viewport*>(container.getComponent()) != nullptr;
}

Quorvane::RackContainer::ViewPosition ComponentRackContainer::GetViewPosition() const {
  if (auto* viewport = dynamic_cast<juce::Viewport*>(container.getComponent())) {
    const juce::Point<int> position = viewport->getViewPosition();
    return {position.x, position.y};
  }
  return {};
}

void ComponentRackContainer::SetViewPosition(ViewPosition position) {
  if (auto* viewport = dynamic_cast<juce::Viewport*>(container.getComponent()))
    viewport->setViewPosition(position.x, position.y);
}

void ComponentRackContainer::ShowRackView(Quorvane::Document& document) {
  auto* view = dynamic_cast<RackDocumentView*>(&document.GetView());
  RackSystem* rackSystem = view != nullptr ? view->GetRackSystem() : nullptr;
  if (rackSystem == nullptr || container == nullptr) return;
  if (auto* viewport = dynamic_cast<juce::Viewport*>(container.getComponent())) {
    // The false keeps ownership away from the viewport, which would otherwise delete the rack
    // system when its content changes.
    viewport->setViewedComponent(rackSystem, false);
  } else {
    // Takes out only what this container showed last; other children stay.
    if (shown != nullptr && shown != rackSystem) container->removeChildComponent(shown);
    container->addAndMakeVisible(rackSystem);
  }
  shown = rackSystem;
}

}  // namespace QuorvaneGUI
