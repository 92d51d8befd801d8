#pragma once
// Reporting a panel's gestures on host-automatable module values to the
// host: the panels whose knobs are bound to values that the patch document
// has linked to automation parameters turn each gesture begin, change and end
// into begin-edit, set and end-edit calls on the document's automation
// handler. GUI message thread only.

namespace QuorvaneGUI {

class ModuleGUI;

enum class AutomationEvent { kBegin, kChanged, kEnd };

// Reports one event of a control bound to value. Nothing happens when the
// panel is in no rack system, the rack system has no automation handler, the
// handler no delegate, value is null or not linked to a parameter. A change
// sends the value's current normalized host value.
void ReportAutomation(const ModuleGUI& panel, const float* value, AutomationEvent event);

}  // namespace QuorvaneGUI
