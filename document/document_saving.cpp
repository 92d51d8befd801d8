// Saving a document: the patch text and the undo snapshot of racks, cables
// and the two output effects.

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "document/document.h"
#include "document/patch_values.h"
#include "engine/module_factory.h"

namespace Quorvane {

using patch_values::EmptyTable;

// Reads the packed number as three bytes from high to low and ignores the top eight bits: 0x10203
// gives "1.2.3".
std::string Document::VersionText(const ProductVersion& productVersion) {
  const uint32_t version = productVersion.version;
  return std::to_string((version >> 16) & 0xFF) + "." + std::to_string((version >> 8) & 0xFF) +
         "." + std::to_string(version & 0xFF);
}

namespace {

zyq::Llon MakePatchRoot(const ProductVersion& productVersion) {
  zyq::Llon root = EmptyTable();
  // The leading 1 is the layout number that Deserialize insists on before it reads any rack. The
  // array is stored as text below, which ReadNested parses again on loading.
  const zyq::Llon version(zyq::Llon::Array{zyq::Llon(1), zyq::Llon(productVersion.name),
                                           zyq::Llon(Document::VersionText(productVersion))});
  root.Insert("version", zyq::Llon(version.ToString(false, false)));
  return root;
}

}  // namespace

std::string Document::Serialize() {
  zyq::Llon root = MakePatchRoot(productVersion_);
  SerializeToTable(root);
  return root.ToString(false, false);
}

// Fills the same tree as Serialize but hands it over as a snapshot instead of writing it out as
// text.
zyq::LlonSnapshot Document::GetPatchSnapshot() {
  zyq::Llon root = MakePatchRoot(productVersion_);
  SerializeToTable(root);
  return zyq::MakeSnapshot(std::move(root));
}

// The order of the elements is the format: LoadModuleRow reads them by position, so a new one
// cannot go in between. SerializeToTable uses the same row for rack modules and for the two
// effects.
zyq::Llon Document::MakeModuleRow(Module& module, uint32_t id, const std::string& displayName) {
  const Module::UserValues values = module.GetUserValues();

  zyq::Llon cvValues = EmptyTable();
  for (const auto& [port, numbers] : values.cvInputValues) {
    zyq::Llon& entry = cvValues.Insert(port, zyq::Llon(numbers));
    entry.oneLine = true;
  }
  zyq::Llon audioLevels = EmptyTable();
  for (const auto& [port, level] : values.audioInputLevels) {
    audioLevels.Insert(port, zyq::Llon(level));
  }
  audioLevels.oneLine = true;
  zyq::Llon strings = EmptyTable();
  for (const auto& [name, text] : values.strings) {
    strings.Insert(name, zyq::Llon(text));
  }

  zyq::Llon row = EmptyTable();
  row.Insert(zyq::Llon("Module"));
  row.Insert(zyq::Llon(module.GetTypeName()));
  row.Insert(zyq::Llon(values.version));
  row.Insert(zyq::Llon(id));
  row.Insert(zyq::Llon(displayName));
  row.Insert(std::move(cvValues));
  row.Insert(std::move(audioLevels));
  row.Insert(std::move(strings));
  // This ninth element makes LoadModuleRow pass true as the last argument of UserValuesOfRow;
  // without it the row would have the other accepted size, 8.
  row.Insert(zyq::Llon(""));
  return row;
}

// Racks and connections are inserted even when they stay empty, because LoadPatchFromTable throws
// without them.
void Document::SerializeToTable(zyq::Llon& root) {
  zyq::Llon& racks = root.Insert("racks", EmptyTable());
  zyq::Llon& connections = root.Insert("connections", EmptyTable());
  zyq::Llon& effects = root.Insert("effects", EmptyTable());
  ModuleFactory& factory = GetModuleFactory();

  for (size_t i = 0; i < rackLayout_.GetRackCount(); ++i) {
    // An empty rack also gets its entry, since loading matches racks by index. The reference
    // points into the array and may dangle after the next Insert on racks, so the rack is finished
    // within its pass.
    zyq::Llon& rack = racks.Insert(EmptyTable());
    rack["size"] = zyq::Llon(rackLayout_.IsSmallRack(i) ? 0 : 1);
    zyq::Llon& contents = rack.Insert("contents", EmptyTable());
    for (RackPanel* panel : rackLayout_.GetRackModules(i)) {
      Module* module = panel->GetModule();
      if (module == nullptr) {
        continue;
      }
      const uint32_t id = GetIdForModule(module);
      contents.Insert(
          MakeModuleRow(*module, id, factory.GetNiceNameForTypeName(module->GetTypeName())));
    }
  }

  // The graph lists its modules in an order that follows their addresses;
  // rows go by the consumer's place in the racks instead (each consumer's
  // inputs keeping the graph's order), so a patch saves to the same text
  // in every document that loads it.
  std::unordered_map<const Module*, size_t> rackOrder;
  for (size_t i = 0; i < rackLayout_.GetRackCount(); ++i) {
    for (RackPanel* panel : rackLayout_.GetRackModules(i)) {
      // The size before insertion is the next free number, so places run 0, 1, 2 on across all
      // racks.
      rackOrder.emplace(panel->GetModule(), rackOrder.size());
    }
  }
  auto placeOf = [&rackOrder](const Module* module) {
    const auto found = rackOrder.find(module);
    // A consumer outside the racks gets a number past the last place, so its cables sort to the
    // end.
    return found == rackOrder.end() ? rackOrder.size() : found->second;
  };
  std::vector<SynthState::Connection> ordered = synthState_.GetAllConnections();
  // Consumers at places 2, 0, 2 come out as 0, 2, 2, and the stable sort keeps the two cables of
  // place 2 in their former order.
  std::stable_sort(ordered.begin(), ordered.end(),
                   [&placeOf](const SynthState::Connection& a, const SynthState::Connection& b) {
                     return placeOf(a.consumer) < placeOf(b.consumer);
                   });
  for (const SynthState::Connection& connection : ordered) {
    // Tested before the ids are looked up, so a tagged module outside the racks causes no
    // diagnostic.
    if (connection.producer->GetTags().count(kIgnoredByConnectionHandlerTag) != 0 ||
        connection.consumer->GetTags().count(kIgnoredByConnectionHandlerTag) != 0) {
      continue;
    }
    // A module with cables but no identifier is not in the racks: its cable has no row.
    auto idOf = [this](Module* module, const char* role) {
      const std::optional<uint32_t> id = FindIdForModule(module);
      if (!id) {
        std::fprintf(stderr,
                     "Serialize: %s module %p has connections but does not appear in rack\n", role,
                     static_cast<void*>(module));
      }
      return id;
    };
    const std::optional<uint32_t> producerId = idOf(connection.producer, "producer");
    if (!producerId) {
      continue;
    }
    const std::optional<uint32_t> consumerId = idOf(connection.consumer, "consumer");
    if (!consumerId) {
      continue;
    }
    // LoadConnection reads these five elements by position.
    zyq::Llon row(zyq::Llon::Array{zyq::Llon(*producerId), zyq::Llon(connection.outputName),
                                   zyq::Llon(*consumerId), zyq::Llon(connection.inputName),
                                   zyq::Llon(connection.modulationIndex)});
    row.oneLine = true;
    connections.Insert(std::move(row));
  }

  // An effect that is not there gets no row. Effects sit outside the racks and are saved under
  // constant ids.
  if (outputDelay_) {
    effects.Insert(MakeModuleRow(*outputDelay_.Get(), kDelayEffectId, "Delay"));
  }
  if (outputReverb_) {
    effects.Insert(MakeModuleRow(*outputReverb_.Get(), kReverbEffectId, "Reverb"));
  }
}

}  // namespace Quorvane
