// Loading a document from patch text: the version check, then the racks with
// their module rows, the cables, and the report of what could not be loaded.
// A problem never stops the load: each item that cannot be read is left out
// and reported.

#include <algorithm>
#include <cstdio>
#include <map>
#include <new>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "document/document.h"
#include "document/patch_values.h"
#include "engine/module_factory.h"

namespace Quorvane {

using patch_values::IsTable;
using patch_values::TruncateToInt32;
using patch_values::TruncateToInt64;
using patch_values::UserValuesOfRow;

namespace {

// Type names of earlier versions and the types they load as.
const std::string& ReplaceLegacyTypeName(const std::string& typeName) {
  // The lookup is a single step and its result is not looked up again, so an entry must point
  // straight at the type to load: PrototypeMonoKeyboard goes directly to MasterMidiToCV, not by
  // way of MasterMIDIToCV.
  static const std::unordered_map<std::string, std::string> kLegacyNames = {
      {"GateSequencer", "GateSequencer8"},
      {"PrototypeADSR", "ADSR"},
      {"PrototypeAudioOut", "StereoAudioOut"},
      {"PrototypeLFO", "LFO"},
      {"PrototypeMonoKeyboard", "MasterMidiToCV"},
      {"MasterMIDIToCV", "MasterMidiToCV"},
      {"PrototypeSVF", "SVF"},
      {"PrototypeVCO", "CompactVCO"},
      {"ResonatorFilter", "SarvelFilter"},
      {"MonoAudioDelay", "AudioDelay"},
      {"StereoAudioDelay", "DualAudioDelay"},
      {"StereoVCA", "DualVCA"},
      {"Offset", "Bias"},
  };
  const auto found = kLegacyNames.find(typeName);
  return found == kLegacyNames.end() ? typeName : found->second;
}

}  // namespace

// What loading found wrong, turned into load messages once the patch is in.
struct Document::LoadReport {
  bool modulesMoved = false;              // a rack's modules went to a rack of another place
  bool malformedEntries = false;          // a rack size or module row that does not read
  std::vector<std::string> missingTypes;  // display names of unknown types, each once
  bool modulesNotRestored = false;        // a module row with a bad id, or values not taken
  bool wiresNotConnected = false;         // a cable row that does not name two loaded modules
};

// The modules loaded so far, by the identifier of their rows, and the types
// whose panels found no room.
struct Document::LoadedModules {
  std::map<int64_t, Module*> byId;
  std::set<std::string> typesWithoutRoom;
};

// Works in three stages: parse the text, check the layout version, then let LoadPatchFromTable
// fill the document. Failures become load messages and a normal return, except running out of
// memory, which is thrown on to the caller. Nothing here takes back modules that were already
// added when a later failure ends the load.
void Document::Deserialize(const std::string& patchText) {
  zyq::Llon root;
  try {
    root = zyq::Llon::Deserialize(patchText, false);
  } catch (const std::bad_alloc&) {
    throw;  // a load without its memory is refused as a whole
  } catch (const std::exception& error) {
    AddLoadMessage(kLoadMessageUnreadable, "Corrupted preset data");
    std::fprintf(stderr, "Document::Deserialize: runtime error: %s\n", error.what());
    return;
  }
  // Indexing a value that is not a table throws, and the version lookup below sits outside both
  // try blocks, so this check has to come first.
  if (!IsTable(root)) {
    AddLoadMessage(kLoadMessageUnreadable, "Missing preset root");
    return;
  }
  // The version is saved as a table written out as text inside the root table. ReadNested parses
  // that text and also accepts a plain table; a value of another kind gives a default value for
  // the check below to judge.
  const zyq::Llon version = zyq::Llon::ReadNested(root["version"], true);
  if (!IsTable(version) || version.GetTableSize() != 3 ||
      version.array[0].type != zyq::Llon::kNumber) {
    AddLoadMessage(kLoadMessageUnreadable, "Wrong version format");
    return;
  }
  const double layoutVersion = version.array[0].number;
  const std::optional<int32_t> truncated = TruncateToInt32(layoutVersion);
  // Comparing the truncated number with the original refuses fractions: 1.5 becomes 1, which is
  // not equal to 1.5, so it does not pass for layout 1.
  if (!truncated || *truncated < 0 || static_cast<double>(*truncated) != layoutVersion) {
    AddLoadMessage(kLoadMessageUnreadable, "Version[0] is not an integer");
    return;
  }
  try {
    // Layout 1 is the single one that is read. For a version of 2, "Name" and "1.4.0" no rack is
    // touched and the message ends in "Name v1.4.0.".
    if (*truncated == 1) {
      LoadPatchFromTable(root);
    } else if (version.array[1].type == zyq::Llon::kString &&
               version.array[2].type == zyq::Llon::kString) {
      AddLoadMessage(kLoadMessageUnsupportedVersion,
                     "Preset was created with a more recent version: " + version.array[1].text +
                         " v" + version.array[2].text + ".");
    } else {
      AddLoadMessage(kLoadMessageUnsupportedVersion, "Internal preset version not recognized.");
    }
  } catch (const std::bad_alloc&) {
    // bad_alloc derives from std::exception, so it needs its own handler ahead of the general one,
    // or it would end up as a mere message.
    throw;
  } catch (const std::exception& error) {
    AddLoadMessage(kLoadMessageUnexpectedFailure, "Unexpected error");
    std::fprintf(stderr, "Document::Deserialize: runtime error %s\n", error.what());
  }
}

// Modules come before cables, because LoadConnection finds both ends through the ids that LoadRack
// has collected. Problems with single items gather in one report and become messages at the end,
// whereas a missing racks or connections table throws and reaches Deserialize as an unexpected
// failure.
void Document::LoadPatchFromTable(zyq::Llon& root) {
  zyq::Llon& racks = root["racks"];
  if (!IsTable(racks)) {
    throw std::runtime_error("Document::LoadPatchFromTable: table[\"racks\"] is not a table.");
  }
  zyq::Llon& connections = root["connections"];
  if (!IsTable(connections)) {
    throw std::runtime_error(
        "Document::LoadPatchFromTable: table[\"connections\"] is not a table.");
  }
  const zyq::Llon& effects = root["effects"];
  storedEffects_ = IsTable(effects) ? effects : zyq::Llon();

  LoadedModules loaded;
  LoadReport report;
  for (size_t rackIndex = 0; rackIndex < racks.GetTableSize(); ++rackIndex) {
    LoadRack(rackIndex, racks[rackIndex], loaded, report);
  }
  for (size_t k = 0; k < connections.GetTableSize(); ++k) {
    LoadConnection(k, connections[k], loaded, report);
  }

  for (const auto& [id, module] : loaded.byId) {
    if (RackPanel* panel = rackLayout_.FindPanel(module)) {
      view_->RepaintPanel(*panel);
    }
  }
  view_->ReloadWiresFromPatch();
  AddLoadMessages(report);
  // Comes after the racks are filled, because it judges rack 0 by the panels that the rows have
  // put there.
  UpgradeEarlierFixedRack();
}

void Document::LoadRack(size_t rackIndex, zyq::Llon& entry, LoadedModules& loaded,
                        LoadReport& report) {
  const int i = static_cast<int>(rackIndex);
  const zyq::Llon& sizeValue = entry["size"];
  int32_t size = -1;
  if (sizeValue.type == zyq::Llon::kNumber) {
    // A size that is missing or does not fit stays -1 and takes the same path as any other bad
    // number: it is reported and read as 1.
    size = TruncateToInt32(sizeValue.number).value_or(-1);
  }
  if (size != 0 && size != 1) {
    std::fprintf(stderr, "Document::LoadPatchFromTable: bad Size for rack %d: %d\n", i, size);
    report.malformedEntries = true;
    size = 1;
  }
  // A rack whose place holds a rack of the other size, or that has no place,
  // goes to the first rack of its size.
  const bool small = size == 0;
  size_t target = rackIndex;
  // The index is tested first, so IsSmallRack is not asked about a rack that does not exist. With
  // racks small, large, large, a saved small rack at index 1 goes to rack 0, and a saved large one
  // at index 3 goes to rack 1. If no rack has the size, target stays 0.
  if (rackIndex >= rackLayout_.GetRackCount() || rackLayout_.IsSmallRack(rackIndex) != small) {
    report.modulesMoved = true;
    target = 0;
    for (size_t candidate = 0; candidate < rackLayout_.GetRackCount(); ++candidate) {
      if (rackLayout_.IsSmallRack(candidate) == small) {
        target = candidate;
        break;
      }
    }
  }

  zyq::Llon& contents = entry["contents"];
  for (size_t rowIndex = 0; rowIndex < contents.GetTableSize(); ++rowIndex) {
    LoadModuleRow(contents[rowIndex], target, i, static_cast<int>(rowIndex), loaded, report);
  }
}

// Turns one row into a module. By position it holds the word Module, type name, version, id,
// display name, CV input values, audio levels, strings and an optional ninth element. The checks
// come before the creation, so a refused row leaves nothing in the racks. i and j are the saved
// rack and row and serve the diagnostics, while target is the rack asked for.
void Document::LoadModuleRow(zyq::Llon& row, size_t target, int i, int j, LoadedModules& loaded,
                             LoadReport& report) {
  // A row that is not a table counts as size 0 and fails the size check; calling GetTableSize on
  // it would throw and end the whole load.
  const size_t rowSize = IsTable(row) ? row.GetTableSize() : 0;
  if (rowSize != 8 && rowSize != 9) {
    std::fprintf(stderr, "Document::LoadPatchFromTable: malformed module row at %d, %d.\n", i, j);
    report.malformedEntries = true;
    return;
  }
  if (row[0].type != zyq::Llon::kString || row[0].text != "Module") {
    std::fprintf(stderr,
                 "Document::LoadPatchFromTable: Expected item[0] to be \"Module\" at %d, %d.\n", i,
                 j);
    report.malformedEntries = true;
    return;
  }
  const std::string typeName = ReplaceLegacyTypeName(row[1].text);
  const std::string& displayName = row[4].text;
  const std::optional<int64_t> id = TruncateToInt64(row[3].number);
  const int32_t lowId = id ? static_cast<int32_t>(static_cast<uint32_t>(*id)) : -1;
  if (!id || lowId < static_cast<int32_t>(kModuleIdStart) ||
      lowId > static_cast<int32_t>(kModuleIdEnd)) {
    std::fprintf(
        stderr,
        "Document::LoadPatchFromTable: Module id must be an integer between kModuleIdStart and "
        "kModuleIdEnd, got %f at %d, %d\n",
        row[3].number, i, j);
    report.modulesNotRestored = true;
    return;
  }
  // A repeated id is reported but the row still loads. If its module is created, it takes over the
  // map entry, so cables naming that id go to the later module.
  if (loaded.byId.count(*id) != 0) {
    std::fprintf(stderr,
                 "Document::LoadPatchFromTable: Two modules have the same id (%d) at %d, %d\n",
                 lowId, i, j);
    report.modulesNotRestored = true;
  }
  if (!GetModuleFactory().HasModuleType(typeName)) {
    std::vector<std::string>& missing = report.missingTypes;
    if (std::find(missing.begin(), missing.end(), displayName) == missing.end()) {
      missing.push_back(displayName);
    }
    std::fprintf(stderr, "Document::LoadPatchFromTable: Unknown module type %s at %d, %d\n",
                 typeName.c_str(), i, j);
    return;
  }

  const std::optional<int32_t> version = TruncateToInt32(row[2].number);
  if (!version) {
    std::fprintf(stderr, "Document::LoadPatchFromTable: bad version of module row at %d, %d.\n", i,
                 j);
    report.malformedEntries = true;
    return;
  }
  const Module::UserValues values =
      UserValuesOfRow(row, static_cast<uint32_t>(*version), rowSize == 9);
  // The row is not dropped here: the report is set and loading goes on with these values.
  if (!patch_values::AllValuesFit(values)) {
    std::fprintf(stderr,
                 "Document::LoadPatchFromTable: a value of the module row at %d, %d does not fit "
                 "a float and was not loaded.\n",
                 i, j);
    report.modulesNotRestored = true;
  }

  if (loaded.typesWithoutRoom.count(typeName) != 0) {
    // Racks only fill up while loading: a type whose panel found no room
    // once finds none again. Not building such modules keeps a patch of
    // countless rows from piling up modules without panels.
    std::fprintf(
        stderr,
        "Document::LoadPatchFromTable: Module::LoadUserValues returned an error %d at %d, %d\n",
        static_cast<int>(kNoSpaceLeft), i, j);
    report.modulesNotRestored = true;
    return;
  }
  int32_t result = kLoadGood;
  Module* module = nullptr;
  try {
    module =
        CreateModule(typeName, static_cast<int64_t>(target), RackLayout::kAppend, &values, &result);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception&) {
    AddLoadMessage(kLoadMessageCreationFailed, "Error creating " + typeName);
    return;
  }
  if (module != nullptr) {
    // Serialize writes the module's id, so taking over the one from the patch keeps it across a
    // save. A module returned with a result other than kLoadGood is also kept and can be wired;
    // the result just sets the report below.
    ReplaceIdForModule(module, static_cast<uint32_t>(*id));
    loaded.byId[*id] = module;
  } else if (result == kNoSpaceLeft) {
    loaded.typesWithoutRoom.insert(typeName);
  }
  if (result != kLoadGood) {
    std::fprintf(
        stderr,
        "Document::LoadPatchFromTable: Module::LoadUserValues returned an error %d at %d, %d\n",
        result, i, j);
    report.modulesNotRestored = true;
  }
}

// The row holds producer id, output name, consumer id, input name and modulation index. Indexing a
// row that is not a table throws, which is caught here so that it costs one cable and not the rest
// of the load.
void Document::LoadConnection(size_t k, zyq::Llon& row, const LoadedModules& loaded,
                              LoadReport& report) {
  Module* producer = nullptr;
  Module* consumer = nullptr;
  std::string outputName;
  std::string inputName;
  std::optional<int64_t> modulationIndex;
  try {
    auto findModule = [&loaded](const zyq::Llon& value) -> Module* {
      if (value.type != zyq::Llon::kNumber) {
        return nullptr;
      }
      const std::optional<int64_t> id = TruncateToInt64(value.number);
      const auto found = id ? loaded.byId.find(*id) : loaded.byId.end();
      return found == loaded.byId.end() ? nullptr : found->second;
    };
    producer = findModule(row[0]);
    outputName = row[1].text;
    // Indexing past the end of a short row grows its array and may move the elements, so what
    // row[0] and row[1] gave has already been turned into a pointer and a copy.
    consumer = findModule(row[2]);
    inputName = row[3].text;
    // Only 0 (the input) and the modulation slots 1 to 4 are valid.
    modulationIndex = TruncateToInt64(row[4].number);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception&) {
    producer = nullptr;
    consumer = nullptr;
  }
  // The limits apply after truncation: 4.9 counts as 4 and passes, 5 does not. The optional is
  // tested before it is read.
  if (producer != nullptr && consumer != nullptr && !outputName.empty() && !inputName.empty() &&
      modulationIndex && *modulationIndex >= 0 && *modulationIndex <= 4) {
    synthState_.Connect(producer, outputName, consumer, inputName, *modulationIndex);
  } else {
    std::fprintf(stderr, "Document::LoadPatchFromTable: connection %d has a bad definition.\n",
                 static_cast<int>(k));
    report.wiresNotConnected = true;
  }
}

void Document::AddLoadMessages(const LoadReport& report) {
  if (report.modulesMoved) {
    AddLoadMessage(kLoadMessageModulesMoved,
                   "Module may not appear in the same order they were saved in.");
  }
  if (report.malformedEntries) {
    AddLoadMessage(kLoadMessageMalformedEntries, "Error(s) in preset data.");
  }
  if (!report.missingTypes.empty()) {
    const std::vector<std::string>& missing = report.missingTypes;
    std::string text;
    if (missing.size() == 1) {
      text = "This patch contains a module that does not exist in this version of the program: " +
             missing.front();
    } else {
      text = "This patch contains modules that don't exist in this version of the program: ";
      for (size_t n = 0; n < missing.size(); ++n) {
        text += (n == 0 ? "" : ", ") + missing[n];
      }
    }
    AddLoadMessage(kLoadMessageMissingModuleTypes,
                   text + ". You might want to check if an upgrade is available.");
  }
  if (report.modulesNotRestored) {
    AddLoadMessage(kLoadMessageNotRestored, "Some modules may not have been loaded properly.");
  }
  if (report.wiresNotConnected) {
    AddLoadMessage(kLoadMessageNotRestored, "At least one wire could not be connected.");
  }
}

// Recognises the old rack by its ends, MasterMidiToCV first and StereoAudioOut last, with at most
// one panel between them. Two panels become MasterMidiToCV, MasterClock, Macros4Small,
// StereoAudioOut; with three, the middle one stays and just Macros4Small is added behind it. A
// rack filled this way has four panels, so the next load leaves it alone.
void Document::UpgradeEarlierFixedRack() {
  // Patches of earlier versions kept only the keyboard and the output in rack 0.
  if (!rackLayout_.IsSmallRack(0)) {
    return;
  }
  const std::vector<RackPanel*> panels = rackLayout_.GetRackModules(0);
  if (panels.size() != 2 && panels.size() != 3) {
    return;
  }
  const Module* first = panels.front()->GetModule();
  const Module* last = panels.back()->GetModule();
  if (first == nullptr || last == nullptr || first->GetTypeName() != "MasterMidiToCV" ||
      last->GetTypeName() != "StereoAudioOut") {
    return;
  }
  if (panels.size() == 2) {
    CreateModule("MasterClock", 0, 1, nullptr, nullptr);
  }
  CreateModule("Macros4Small", 0, 2, nullptr, nullptr);
}

}  // namespace Quorvane
