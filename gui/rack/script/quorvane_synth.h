#pragma once
// The table quorvaneSynth through which the GUI script drives the engine's
// patch: the undo manager, the panels of the fixed modules, the global MIDI
// settings, the module factory's lists (moduleFactory) and the running
// document (QuorvaneDocument, with Serialize and CreateNewModule).

#include <string>

#include "document/undo_redo_manager.h"
#include "engine/facade/synth.h"

struct lua_State;

namespace Quorvane {

class Document;

// Registers the table for synth (reusing an existing quorvaneSynth table).
// The undo manager's class must be registered first. The engine must
// outlive every script use of the table. The caller holds the state's lock.
void RegisterQuorvaneSynthTable(lua_State* L, Synth& synth);

// Adds a module of typeName to document as one undo step of undoManager
// (null: none) labelled "Add " and the type's display name. rack -1 (or
// anything below) lets the racks choose; the new panel is then scrolled into
// view. Answers ok and fills code and message. No undo step is recorded when
// no module was added, and a module that found no place never stays in the
// graph. atMouse: the panel follows the mouse from the holding rack until
// it is dropped (then the step is recorded by the document's rack system)
// or the move is cancelled (the module goes again); without racks on screen
// nothing is added. Throws std::invalid_argument for a null document.
bool CreateNewModuleInDocument(Document* document, UndoRedoManager* undoManager,
                               const std::string& typeName, int rack, bool atMouse,
                               std::string& code, std::string& message);

}  // namespace Quorvane
