// Shared set-up of the rack editor tests: an engine whose documents show
// their racks, the test voice patch, mouse events in rack coordinates and
// lookups of panels and jacks by module type and port.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <string>

#include "document/document.h"
#include "engine/facade/synth.h"
#include "gui/rack/module_gui.h"
#include "gui/rack/rack_connection_handler.h"
#include "gui/rack/rack_document_view.h"
#include "gui/rack/rack_system.h"

namespace QuorvaneGUI::racktest {

// An engine at 44.1 kHz whose documents have rack views, running the patch
// (the default patch for an empty text).
std::unique_ptr<Quorvane::Synth> MakeEngine(const std::string& patch = "");
// Replaces the running patch; false when it did not load.
bool LoadPatch(Quorvane::Synth& synth, const std::string& patch);

RackSystem& RackSystemOf(Quorvane::Synth& synth);
// The first panel of the type in the racks, or null.
ModuleGUI* PanelOf(RackSystem& racks, const std::string& typeName);
// The jack of a port on the first panel of the type, or null.
ConnectionHandler::IOControl* JackOf(RackSystem& racks, const std::string& typeName,
                                     const std::string& port, int modulationIndex = 0);
juce::Component& ComponentOf(ConnectionHandler::IOControl* jack);

// A mouse event on component at a point given in rack-system coordinates.
juce::MouseEvent EventAt(juce::Component& component, RackSystem& racks, juce::Point<float> inRack,
                         juce::ModifierKeys mods = juce::ModifierKeys::leftButtonModifier);
// The centre of a jack in rack-system coordinates.
juce::Point<float> CentreOf(RackSystem& racks, ConnectionHandler::IOControl* jack);

}  // namespace QuorvaneGUI::racktest
