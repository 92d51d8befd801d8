/*
 * Builds documents for tests, looks into them, and composes the patch text they load. The text
 * helpers nest: module rows go into a rack, racks go into a patch, and the result can be handed to
 * the function that makes a document. The lookups go two ways, by rack position through the layout
 * and by graph through the synth state, so a test can compare what is shown with what is
 * evaluated.
 */
#pragma once
// Helpers shared by the document tests.

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "document/document.h"
#include "engine/module_factory.h"
#include "engine/synth_state.h"
#include "modules/module_types.h"

namespace Quorvane::test {

inline const ProductVersion kProduct{"Quorvane RK-3", 0x10000};

inline std::unique_ptr<Document> MakeDocument(const std::string& text = "",
                                              UndoRedoManager* undo = nullptr) {
  // This runs for each document made, so registration has to bear being repeated.
  RegisterAllModuleTypes();
  return std::make_unique<Document>(44100.0, text, undo, kProduct);
}

// The cast is to a reference, so a document with another kind of view throws std::bad_cast here
// instead of yielding null.
inline HeadlessDocumentView& ViewOf(Document& document) {
  return dynamic_cast<HeadlessDocumentView&>(document.GetView());
}

inline std::vector<std::string> RackTypes(const Document& document, size_t rack) {
  std::vector<std::string> types;
  for (const RackPanel* panel : document.GetRackLayout().GetRackModules(rack)) {
    types.push_back(panel->GetModule()->GetTypeName());
  }
  return types;
}

// at() throws for a position past the end, so a wrong position fails the test where it is used.
inline Module* ModuleIn(const Document& document, size_t rack, size_t position) {
  return document.GetRackLayout().GetRackModules(rack).at(position)->GetModule();
}

inline bool HasConnection(Document& document, Module* producer, const std::string& output,
                          Module* consumer, const std::string& input, int64_t modulationIndex) {
  // The whole value is compared, so the modulation index has to match along with both ends.
  const SynthState::Connection wanted{producer, output, consumer, input, modulationIndex};
  const auto all = document.GetSynthState().GetAllConnections();
  return std::find(all.begin(), all.end(), wanted) != all.end();
}

// Whether the module is in the graph and was not removed from it.
inline bool IsLiveInGraph(Document& document, const Module* module) {
  const SynthState::ModuleRecord* record = document.GetSynthState().FindRecord(module);
  return record != nullptr && !record->removed;
}

inline size_t CountLiveModules(Document& document, const std::string& typeName) {
  size_t count = 0;
  for (const Module* module : document.GetSynthState().GetEvaluationOrder()) {
    if (module->GetTypeName() == typeName) ++count;
  }
  return count;
}

// Patch text fragments for loading tests.
inline std::string ModuleRow(const std::string& type, const std::string& id,
                             const std::string& cv = "{}", const std::string& levels = "{}",
                             const std::string& version = "1",
                             const std::string& name = "\"Name\"") {
  // Only the type gets quotes here; a name must bring its own. ModuleRow("MasterClock", "7") gives
  // {"Module","MasterClock",1,7,"Name",{},{},{},""}.
  return "{\"Module\"," + ("\"" + type + "\"") + "," + version + "," + id + "," + name + "," + cv +
         "," + levels + ",{},\"\"}";
}

inline std::string Rack(int size, const std::vector<std::string>& rows) {
  std::string text = "{size=" + std::to_string(size) + ",contents={";
  for (const std::string& row : rows) {
    // The last row gets a comma too: rows a and b in rack 0 give {size=0,contents={a,b,}}.
    text += row + ",";
  }
  return text + "}}";
}

inline const std::string kVersionEntry = "version={1,\"Quorvane RK-3\",\"1.0.0\"}";

inline std::string Patch(const std::vector<std::string>& racks,
                         const std::string& connections = "{}", const std::string& extra = "") {
  std::string text = "{" + kVersionEntry + ",racks={";
  for (const std::string& rack : racks) {
    text += rack + ",";
  }
  text += "},connections=" + connections;
  // Skipped when empty, or the text would end in a stray comma after the connections.
  if (!extra.empty()) {
    text += "," + extra;
  }
  return text + "}";
}

// The fixed rack 0 of every current patch, with the given identifiers.
inline std::string DefaultRack0(const std::vector<std::string>& ids = {"100000001", "100000002",
                                                                       "100000003", "100000004"}) {
  // The ids are read by plain indexing, so a caller's list needs at least four.
  return Rack(0, {ModuleRow("MasterMidiToCV", ids[0]), ModuleRow("StereoAudioOut", ids[1]),
                  ModuleRow("Macros4Small", ids[2]), ModuleRow("MasterClock", ids[3])});
}

}  // namespace Quorvane::test
