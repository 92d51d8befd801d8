/*
 * Finds the host parameter linked to a control's value and passes the gesture on to the automation
 * delegate, giving up quietly at the first missing step between panel and delegate.
 */
#include "gui/rack/panels/automation_reporting.h"

#include <cstdint>

#include "document/automation_handler.h"
#include "engine/module.h"
#include "gui/rack/module_gui.h"
#include "gui/rack/rack_system.h"

namespace QuorvaneGUI {

void ReportAutomation(const ModuleGUI& panel, const float* value, AutomationEvent event) {
  const RackSystem* rackSystem = panel.GetRackSystem();
  if (rackSystem == nullptr || value == nullptr) return;
  const Quorvane::AutomationHandler* handler = rackSystem->GetAutomationHandler();
  if (handler == nullptr) return;
  Quorvane::AutomationHandler::Delegate* delegate = handler->GetDelegate();
  const int64_t index = handler->GetIndexForValue(value);
  const auto& links = handler->GetLinks();
  // The sign is tested before the cast, since -1 would turn into a huge unsigned number; the size
  // test keeps links[parameter] in range.
  if (delegate == nullptr || index < 0 || static_cast<uint64_t>(index) >= links.size()) return;
  const auto parameter = static_cast<uint64_t>(index);
  switch (event) {
    case AutomationEvent::kBegin:
      delegate->BeginParameterChange(parameter);
      break;
    case AutomationEvent::kEnd:
      delegate->EndParameterChange(parameter);
      break;
    case AutomationEvent::kChanged:
      // The value is read at this moment, not carried by the event.
      delegate->SetParameter(parameter,
                             Quorvane::AutomationHandler::ValueToNormalized(
                                 Quorvane::LoadSharedValue(value), links[parameter].description));
      break;
  }
}

}  // namespace QuorvaneGUI
