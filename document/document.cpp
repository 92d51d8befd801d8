#include "document/document.h"

#include <sys/random.h>

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <random>
#include <set>
#include <stdexcept>
#include <unordered_map>

#include "document/undo_redo_manager.h"
#include "engine/block_size.h"
#include "engine/module_factory.h"
#include "plugin/services/parameter_controller_interface.h"

namespace Quorvane {
namespace {

constexpr const char* kSpecialCategory = "_SPECIAL_";

// One value from the system's cryptographic random source.
uint32_t SecureRandom32() {
  uint32_t value = 0;
  if (getrandom(&value, sizeof value, 0) == static_cast<ssize_t>(sizeof value)) {
    return value;
  }
  return std::random_device{}();
}

// Patch numbers are outside input: NaN, infinities and values beyond the
// target type give nothing instead of an undefined conversion.
std::optional<int32_t> TruncateToInt32(double value) {
  if (!std::isfinite(value)) {
    return std::nullopt;
  }
  const double truncated = std::trunc(value);
  if (truncated < -2147483648.0 || truncated > 2147483647.0) {
    return std::nullopt;
  }
  return static_cast<int32_t>(truncated);
}

std::optional<int64_t> TruncateToInt64(double value) {
  if (!std::isfinite(value)) {
    return std::nullopt;
  }
  const double truncated = std::trunc(value);
  if (truncated < -9223372036854775808.0 || truncated >= 9223372036854775808.0) {
    return std::nullopt;
  }
  return static_cast<int64_t>(truncated);
}

// Type names of earlier versions and the types they load as.
const std::string& ReplaceLegacyTypeName(const std::string& typeName) {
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

template <class Map>
auto ToOrderedMap(const Map& map) {
  return std::map<typename Map::key_type, typename Map::mapped_type>(map.begin(), map.end());
}

zyq::Llon EmptyTable() {
  return zyq::Llon(zyq::Llon::Array{});
}

bool IsTable(const zyq::Llon& value) {
  return value.type == zyq::Llon::kTable;
}

}  // namespace

// ---------------------------------------------------------------------------
// Construction and life cycle

Document::Document(double sampleRate, const std::string& patchText, UndoRedoManager* undoManager,
                   const ProductVersion& productVersion, std::unique_ptr<DocumentView> view)
    : Document(Origin::kPatchText, sampleRate, patchText, undoManager, productVersion,
               std::move(view)) {}

Document::Document(Origin origin, double sampleRate, const std::string& patchText,
                   UndoRedoManager* undoManager, const ProductVersion& productVersion,
                   std::unique_ptr<DocumentView> view)
    : synthState_(static_cast<float>(sampleRate), BlockSizeForSampleRate(sampleRate)),
      view_(view ? std::move(view) : std::make_unique<HeadlessDocumentView>()),
      rackLayout_(kRackCount, kRackWidth),
      productVersion_(productVersion),
      idGenerator_(SecureRandom32()) {
  automationHandler_.SetDelegate(&automationDelegate_);
  rackLayout_.SetAutomationHandler(&automationHandler_);

  if (patchText.empty()) {
    for (const char* typeName :
         {"MasterMidiToCV", "StereoAudioOut", "Macros4Small", "MasterClock"}) {
      CreateModule(typeName, RackLayout::kChooseRack, RackLayout::kAppend, nullptr, nullptr);
    }
  } else {
    Deserialize(patchText);
  }
  LinkAutomation();
  CreateInputOutputPaths();

  // A patch loaded from text replaces whatever the history was about: an
  // undo after it must not bring back the previous patch. Undo and redo
  // themselves build documents from snapshots and keep the history.
  if (origin == Origin::kPatchText && undoManager != nullptr && !HasLoadErrors()) {
    undoManager->ClearUndoStack();
  }
}

Document::~Document() = default;

std::unique_ptr<Document> Document::CreateFromSnapshot(double sampleRate,
                                                       const zyq::LlonSnapshot& snapshot,
                                                       UndoRedoManager* undoManager,
                                                       const ProductVersion& productVersion,
                                                       std::unique_ptr<DocumentView> view) {
  const std::string text = snapshot ? snapshot->ToString(false, false) : std::string("nil");
  return std::unique_ptr<Document>(new Document(Origin::kSnapshot, sampleRate, text, undoManager,
                                                productVersion, std::move(view)));
}

bool Document::HasLoadErrors() const {
  return std::any_of(loadMessages_.begin(), loadMessages_.end(),
                     [](const Message& message) { return IsLoadError(message.code); });
}

bool Document::HasLoadWarnings() const {
  return std::any_of(loadMessages_.begin(), loadMessages_.end(),
                     [](const Message& message) { return IsLoadWarning(message.code); });
}

void Document::AddLoadMessage(int32_t code, std::string text) {
  loadMessages_.push_back({code, std::move(text)});
}

void Document::AddLoadMessageOnce(int32_t code, const std::string& text) {
  const Message message{code, text};
  if (std::find(loadMessages_.begin(), loadMessages_.end(), message) == loadMessages_.end()) {
    loadMessages_.push_back(message);
  }
}

void Document::SetSampleRate(double sampleRate) {
  synthState_.SetSampleRate(static_cast<float>(sampleRate), BlockSizeForSampleRate(sampleRate));
}

void Document::SetGlobalMidiSettings(GlobalMidiSettings settings) {
  synthState_.SetGlobalMidiSettings(settings);
}

void Document::SetParameterController(ZyqParameterControllerInterface* controller) {
  automationDelegate_.controller = controller;
}

bool Document::IsModulePanelVisible() const {
  return view_->IsModuleBrowserVisible();
}

void Document::ShowModulePanel() {
  view_->ShowModuleBrowser();
}

void Document::HideModulePanel() {
  view_->HideModuleBrowser();
}

void Document::ScrollModuleIntoView(Module* module) {
  if (RackPanel* panel = rackLayout_.FindPanel(module)) {
    view_->ScrollPanelIntoView(*panel);
  }
}

RackPanel* Document::GetSpecialModuleGUI(const std::string& key) const {
  Module* module = nullptr;
  if (key == "Effect/Reverb") {
    module = outputReverb_.Get();
  } else if (key == "Effect/Delay") {
    module = outputDelay_.Get();
  } else if (key == "Keyboard/Small") {
    module = keyboard_.Get();
  }
  if (module == nullptr) {
    return nullptr;
  }
  const auto found = specialPanels_.find(module);
  return found == specialPanels_.end() ? nullptr : found->second.get();
}

// ---------------------------------------------------------------------------
// Automation

void Document::AutomationDelegate::BeginParameterChange(uint64_t index) {
  if (controller != nullptr) {
    controller->BeginParameterChange(index);
  }
}

void Document::AutomationDelegate::EndParameterChange(uint64_t index) {
  if (controller != nullptr) {
    controller->EndParameterChange(index);
  }
}

void Document::AutomationDelegate::SetParameter(uint64_t index, float normalizedValue) {
  if (controller != nullptr) {
    controller->SetParameter(index, normalizedValue);
  }
}

void Document::LinkAutomation() {
  struct LinkedInput {
    uint64_t index;
    const char* input;
  };
  struct LinkedModule {
    const char* typeName;
    const char* missingMessage;
    std::vector<LinkedInput> inputs;
  };
  const LinkedModule linkedModules[] = {
      {"Macros4Small",
       "Failed to find macros module for automation.\n",
       {{0, "inValue1"}, {1, "inValue2"}, {2, "inValue3"}, {3, "inValue4"}}},
      {"StereoAudioOut",
       "Failed to find StereoAudioOut for automation.\n",
       {{4, "inGain"}, {5, "inEffectAmount1"}, {6, "inEffectAmount2"}}},
      {"MasterClock",
       "Failed to find MasterClock for automation.\n",
       {{9, "inTempo"}, {10, "inPlay"}, {11, "inSwing"}, {12, "inDiv"}}},
  };
  for (const LinkedModule& linked : linkedModules) {
    RackPanel* panel = FindModuleByType(linked.typeName);
    Module* module = panel != nullptr ? panel->GetModule() : nullptr;
    if (module == nullptr) {
      std::fputs(linked.missingMessage, stderr);
      continue;
    }
    for (const LinkedInput& input : linked.inputs) {
      automationHandler_.AddLink(input.index, module->GetCVInputValue(input.input),
                                 module->GetCVInputDesc(input.input));
    }
  }
}

// ---------------------------------------------------------------------------
// Module creation

ModuleFactory& Document::GetModuleFactory() {
  return ModuleFactory::GetInstance();
}

void Document::DiscardModule(Module* module) {
  // The graph keeps its record of the module; its identifier stays recorded.
  synthState_.RemoveModule(module);
}

Module* Document::CreateModule(const std::string& typeName, int64_t rack, int64_t position,
                               const Module::UserValues* storedValues, int32_t* result) {
  if (result != nullptr) {
    *result = kLoadGood;
  }
  Module* module = GetModuleFactory().CreateModule(typeName, synthState_);
  if (module == nullptr) {
    throw std::runtime_error("Could not create module of type " + typeName);
  }
  // The graph holds the module from here on.
  module->Release();
  GenerateIdForModule(module);
  if (storedValues != nullptr) {
    const int32_t loadResult = module->LoadUserValues(*storedValues);
    if (result != nullptr) {
      *result = loadResult;
    }
  }

  std::unique_ptr<RackPanel> panel;
  try {
    panel = view_->CreatePanel(typeName, &rackLayout_, *module);
  } catch (...) {
    DiscardModule(module);
    throw;
  }
  if (panel == nullptr) {
    DiscardModule(module);
    throw std::runtime_error("Could not create module GUI for type " + typeName);
  }
  if (!rackLayout_.AddToRack(panel, rack, position)) {
    // No rack has room: no module keeps running without a panel.
    panel.reset();
    DiscardModule(module);
    if (result != nullptr) {
      *result = kNoSpaceLeft;
    }
    return nullptr;
  }
  return module;
}

Module* Document::CreateSpecialModule(const std::string& typeName, const zyq::Llon& storedRow) {
  const std::vector<std::string> specialTypes =
      GetModuleFactory().GetTypeNamesForCategory(kSpecialCategory);
  if (std::find(specialTypes.begin(), specialTypes.end(), typeName) == specialTypes.end()) {
    throw std::runtime_error("Module type " + typeName + " is not a special module.");
  }
  Module* module = GetModuleFactory().CreateModule(typeName, synthState_);
  if (module == nullptr) {
    throw std::runtime_error("Could not create module of type " + typeName);
  }
  module->Release();

  if (IsTable(storedRow)) {
    // A row that does not convert leaves the module at its defaults.
    try {
      zyq::Llon row = storedRow;
      const std::optional<int32_t> version = TruncateToInt32(row[2].number);
      if (!version) {
        throw std::runtime_error("bad version");
      }
      Module::UserValues values;
      values.version = static_cast<uint32_t>(*version);
      values.cvInputValues = ToOrderedMap(row[5].ToFloatVectorMap());
      values.audioInputLevels = ToOrderedMap(row[6].ToFloatMap());
      module->LoadUserValues(values);
    } catch (const std::exception&) {
      AddLoadMessageOnce(kLoadMessageMalformedEntries, "Error(s) in preset data.");
    }
  }

  if (view_->HasPanel(typeName)) {
    std::unique_ptr<RackPanel> panel = view_->CreatePanel(typeName, nullptr, *module);
    if (panel != nullptr) {
      specialPanels_[module] = std::move(panel);
    }
  }
  module->GetTags().insert(kIgnoredByConnectionHandlerTag);
  GenerateIdForModule(module);
  return module;
}

RackPanel* Document::FindModuleByType(const std::string& typeName) const {
  std::optional<size_t> firstSmall;
  for (size_t i = 0; i < rackLayout_.GetRackCount(); ++i) {
    if (rackLayout_.IsSmallRack(i)) {
      firstSmall = i;
      break;
    }
  }
  if (firstSmall != 0) {
    return nullptr;
  }
  for (RackPanel* panel : rackLayout_.GetRackModules(0)) {
    if (panel->GetModule() != nullptr && panel->GetModule()->GetTypeName() == typeName) {
      return panel;
    }
  }
  return nullptr;
}

// ---------------------------------------------------------------------------
// The fixed input and output paths

void Document::CreateInputOutputPaths() {
  const zyq::Llon none;
  midiInput_ = ModuleRef(CreateSpecialModule("QuorvaneMidiInput", none));
  internalOutput_ = ModuleRef(CreateSpecialModule("InternalStereoAudioOut", none));
  keyboard_ = ModuleRef(CreateSpecialModule("OnScreenSmallKeyboard", none));

  if (RackPanel* panel = FindModuleByType("MasterMidiToCV")) {
    if (Module* midiToCV = panel->GetModule()) {
      synthState_.Connect(keyboard_.Get(), "outMidi", midiInput_.Get(), "inMidi2", 0);
      synthState_.Connect(midiInput_.Get(), "outMidi", midiToCV, "inMidi", 0);
    } else {
      std::fputs("CreateInputOutputPaths: Impossible error getting MIDI-to-CV module.\n", stderr);
    }
  } else {
    std::fputs(
        "CreateInputOutputPaths: Failed to find MasterMidiToCV module. MIDI input will not work.\n",
        stderr);
  }

  // Stored settings of the two effects; rows that are not module rows are
  // skipped with a load message instead of failing the document.
  zyq::Llon delayRow;
  zyq::Llon reverbRow;
  if (IsTable(storedEffects_)) {
    for (size_t i = 0; i < storedEffects_.GetTableSize(); ++i) {
      zyq::Llon& row = storedEffects_[i];
      const size_t size = IsTable(row) ? row.GetTableSize() : 0;
      if (size != 8 && size != 9) {
        AddLoadMessageOnce(kLoadMessageMalformedEntries, "Error(s) in preset data.");
        continue;
      }
      const std::optional<int32_t> id = TruncateToInt32(row[3].number);
      if (id == static_cast<int32_t>(kDelayEffectId)) {
        if (row[1].type == zyq::Llon::kString && row[1].text == "OutputEffectDelay") {
          delayRow = row;
        } else {
          std::fprintf(
              stderr, "Document::CreateInputOutputPaths: expected effect 0 to be a delay, got %s\n",
              row[1].text.c_str());
        }
      } else if (id == static_cast<int32_t>(kReverbEffectId)) {
        if (row[1].type == zyq::Llon::kString && row[1].text == "OutputEffectReverb") {
          reverbRow = row;
        } else {
          std::fprintf(
              stderr,
              "Document::CreateInputOutputPaths: expected effect 1 to be a reverb, got %s\n",
              row[1].text.c_str());
        }
      }
    }
  }
  outputDelay_ = ModuleRef(CreateSpecialModule("OutputEffectDelay", delayRow));
  outputReverb_ = ModuleRef(CreateSpecialModule("OutputEffectReverb", reverbRow));

  RackPanel* outputPanel = FindModuleByType("StereoAudioOut");
  Module* output = outputPanel != nullptr ? outputPanel->GetModule() : nullptr;
  if (output == nullptr) {
    std::fputs(
        "CreateInputOutputPaths: failed to find StereoAudioOut module. There will be no audio "
        "output.\n",
        stderr);
    return;
  }
  RackPanel* clockPanel = FindModuleByType("MasterClock");
  Module* clock = clockPanel != nullptr ? clockPanel->GetModule() : nullptr;
  if (clock == nullptr) {
    std::fputs(
        "CreateInputOutputPaths: failed to find MasterClock module. Delay will not be "
        "synchronized.\n",
        stderr);
  }

  Module* delay = outputDelay_.Get();
  Module* reverb = outputReverb_.Get();
  Module* internalOutput = internalOutput_.Get();
  synthState_.Connect(output, "outAudioLeft", delay, "inAudioLeft", 0);
  synthState_.Connect(output, "outAudioRight", delay, "inAudioRight", 0);
  synthState_.Connect(delay, "outAudioLeft", reverb, "inAudioLeft", 0);
  synthState_.Connect(delay, "outAudioRight", reverb, "inAudioRight", 0);
  synthState_.Connect(reverb, "outAudioLeft", internalOutput, "inAudioLeft", 0);
  synthState_.Connect(reverb, "outAudioRight", internalOutput, "inAudioRight", 0);

  if (RackPanel* delayPanel = GetSpecialModuleGUI("Effect/Delay")) {
    view_->LinkOutputEffectKnob(*outputPanel, 0, *delayPanel, "inWet");
  }
  if (RackPanel* reverbPanel = GetSpecialModuleGUI("Effect/Reverb")) {
    view_->LinkOutputEffectKnob(*outputPanel, 1, *reverbPanel, "inMix");
  }

  if (clock != nullptr) {
    synthState_.Connect(clock, "outTempo", delay, "inDelay", 1);
    if (float* amount = delay->GetCVInputModulationAmount("inDelay", 0)) {
      // Inverted unity: a faster tempo shortens the delay.
      StoreSharedValue(amount, -5.0f);
    } else {
      std::fputs(
          "CreateInputOutputPaths: could not get pointer to inDelay modulation 1 attenuator. Tempo "
          "synchronization will be broken.\n",
          stderr);
    }
  }
}

// ---------------------------------------------------------------------------
// Identifiers

uint32_t Document::GenerateIdForModule(Module* module) {
  if (const auto found = moduleIds_.find(module); found != moduleIds_.end()) {
    std::fprintf(
        stderr,
        "Document::GenerateIdForModule error: called twice for the same module at address %p\n",
        static_cast<void*>(module));
    return found->second;
  }
  std::uniform_int_distribution<uint32_t> draw(kModuleIdStart, kModuleIdEnd);
  uint32_t id = draw(idGenerator_);
  while (idsInUse_.count(id) != 0) {
    id = draw(idGenerator_);
  }
  moduleIds_[module] = id;
  idsInUse_.insert(id);
  return id;
}

void Document::ReplaceIdForModule(Module* module, uint32_t id) {
  const auto found = moduleIds_.find(module);
  if (found == moduleIds_.end()) {
    std::fprintf(stderr,
                 "Document::ReplaceIdForModule error: called with a module that had no id, for "
                 "module at address "
                 "%p.\n",
                 static_cast<void*>(module));
    GenerateIdForModule(module);
    return;
  }
  if (found->second == id) {
    return;
  }
  if (idsInUse_.count(id) != 0) {
    std::fprintf(stderr, "Document::ReplaceIdForModule error: new id %" PRIu32 " already in use.\n",
                 id);
    return;
  }
  idsInUse_.erase(found->second);
  idsInUse_.insert(id);
  found->second = id;
}

uint32_t Document::GetIdForModule(Module* module) {
  if (const auto found = moduleIds_.find(module); found != moduleIds_.end()) {
    return found->second;
  }
  std::fprintf(stderr,
               "Document::GetIdForModule error: no id for module at address %p; generating one on "
               "the fly.\n",
               static_cast<void*>(module));
  return GenerateIdForModule(module);
}

std::optional<uint32_t> Document::FindIdForModule(const Module* module) const {
  const auto found = moduleIds_.find(module);
  if (found == moduleIds_.end()) {
    return std::nullopt;
  }
  return found->second;
}

// ---------------------------------------------------------------------------
// Saving

std::string Document::VersionText(const ProductVersion& productVersion) {
  const uint32_t version = productVersion.version;
  return std::to_string((version >> 16) & 0xFF) + "." + std::to_string((version >> 8) & 0xFF) +
         "." + std::to_string(version & 0xFF);
}

namespace {

zyq::Llon MakePatchRoot(const ProductVersion& productVersion) {
  zyq::Llon root = EmptyTable();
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

zyq::LlonSnapshot Document::GetPatchSnapshot() {
  zyq::Llon root = MakePatchRoot(productVersion_);
  SerializeToTable(root);
  return zyq::MakeSnapshot(std::move(root));
}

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
  row.Insert(zyq::Llon(""));
  return row;
}

void Document::SerializeToTable(zyq::Llon& root) {
  zyq::Llon& racks = root.Insert("racks", EmptyTable());
  zyq::Llon& connections = root.Insert("connections", EmptyTable());
  zyq::Llon& effects = root.Insert("effects", EmptyTable());
  ModuleFactory& factory = GetModuleFactory();

  for (size_t i = 0; i < rackLayout_.GetRackCount(); ++i) {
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
      rackOrder.emplace(panel->GetModule(), rackOrder.size());
    }
  }
  auto placeOf = [&rackOrder](const Module* module) {
    const auto found = rackOrder.find(module);
    return found == rackOrder.end() ? rackOrder.size() : found->second;
  };
  std::vector<SynthState::Connection> ordered = synthState_.GetAllConnections();
  std::stable_sort(ordered.begin(), ordered.end(),
                   [&placeOf](const SynthState::Connection& a, const SynthState::Connection& b) {
                     return placeOf(a.consumer) < placeOf(b.consumer);
                   });
  for (const SynthState::Connection& connection : ordered) {
    if (connection.producer->GetTags().count(kIgnoredByConnectionHandlerTag) != 0 ||
        connection.consumer->GetTags().count(kIgnoredByConnectionHandlerTag) != 0) {
      continue;
    }
    const std::optional<uint32_t> producerId = FindIdForModule(connection.producer);
    if (!producerId) {
      std::fprintf(stderr,
                   "Serialize: producer module %p has connections but does not appear in rack\n",
                   static_cast<void*>(connection.producer));
      continue;
    }
    const std::optional<uint32_t> consumerId = FindIdForModule(connection.consumer);
    if (!consumerId) {
      std::fprintf(stderr,
                   "Serialize: consumer module %p has connections but does not appear in rack\n",
                   static_cast<void*>(connection.consumer));
      continue;
    }
    zyq::Llon row(zyq::Llon::Array{zyq::Llon(*producerId), zyq::Llon(connection.outputName),
                                   zyq::Llon(*consumerId), zyq::Llon(connection.inputName),
                                   zyq::Llon(connection.modulationIndex)});
    row.oneLine = true;
    connections.Insert(std::move(row));
  }

  if (outputDelay_) {
    effects.Insert(MakeModuleRow(*outputDelay_.Get(), kDelayEffectId, "Delay"));
  }
  if (outputReverb_) {
    effects.Insert(MakeModuleRow(*outputReverb_.Get(), kReverbEffectId, "Reverb"));
  }
}

// ---------------------------------------------------------------------------
// Loading

void Document::Deserialize(const std::string& patchText) {
  zyq::Llon root;
  try {
    root = zyq::Llon::Deserialize(patchText, false);
  } catch (const std::exception& error) {
    AddLoadMessage(kLoadMessageUnreadable, "Corrupted preset data");
    std::fprintf(stderr, "Document::Deserialize: runtime error: %s\n", error.what());
    return;
  }
  if (!IsTable(root)) {
    AddLoadMessage(kLoadMessageUnreadable, "Missing preset root");
    return;
  }
  const zyq::Llon version = zyq::Llon::ReadNested(root["version"], true);
  if (!IsTable(version) || version.GetTableSize() != 3 ||
      version.array[0].type != zyq::Llon::kNumber) {
    AddLoadMessage(kLoadMessageUnreadable, "Wrong version format");
    return;
  }
  const double layoutVersion = version.array[0].number;
  const std::optional<int32_t> truncated = TruncateToInt32(layoutVersion);
  if (!truncated || *truncated < 0 || static_cast<double>(*truncated) != layoutVersion) {
    AddLoadMessage(kLoadMessageUnreadable, "Version[0] is not an integer");
    return;
  }
  try {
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
  } catch (const std::exception& error) {
    AddLoadMessage(kLoadMessageUnexpectedFailure, "Unexpected error");
    std::fprintf(stderr, "Document::Deserialize: runtime error %s\n", error.what());
  }
}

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

  std::map<int64_t, Module*> loaded;
  std::vector<std::string> missingTypes;
  std::set<std::string> typesWithoutRoom;
  bool orderFlag = false;
  bool dataFlag = false;
  bool missingTypeFlag = false;
  bool modulesFlag = false;
  bool wiresFlag = false;

  for (size_t rackIndex = 0; rackIndex < racks.GetTableSize(); ++rackIndex) {
    const int i = static_cast<int>(rackIndex);
    zyq::Llon& entry = racks[rackIndex];
    const zyq::Llon& sizeValue = entry["size"];
    int32_t size = -1;
    if (sizeValue.type == zyq::Llon::kNumber) {
      size = TruncateToInt32(sizeValue.number).value_or(-1);
    }
    if (size != 0 && size != 1) {
      std::fprintf(stderr, "Document::LoadPatchFromTable: bad Size for rack %d: %d\n", i, size);
      dataFlag = true;
      size = 1;
    }
    const bool small = size == 0;
    size_t target = rackIndex;
    if (rackIndex >= rackLayout_.GetRackCount() || rackLayout_.IsSmallRack(rackIndex) != small) {
      orderFlag = true;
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
      const int j = static_cast<int>(rowIndex);
      zyq::Llon& row = contents[rowIndex];
      const size_t rowSize = IsTable(row) ? row.GetTableSize() : 0;
      if (rowSize != 8 && rowSize != 9) {
        std::fprintf(stderr, "Document::LoadPatchFromTable: malformed module row at %d, %d.\n", i,
                     j);
        dataFlag = true;
        continue;
      }
      if (row[0].type != zyq::Llon::kString || row[0].text != "Module") {
        std::fprintf(stderr,
                     "Document::LoadPatchFromTable: Expected item[0] to be \"Module\" at %d, %d.\n",
                     i, j);
        dataFlag = true;
        continue;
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
        modulesFlag = true;
        continue;
      }
      if (loaded.count(*id) != 0) {
        std::fprintf(stderr,
                     "Document::LoadPatchFromTable: Two modules have the same id (%d) at %d, %d\n",
                     lowId, i, j);
        modulesFlag = true;
      }
      if (!GetModuleFactory().HasModuleType(typeName)) {
        if (std::find(missingTypes.begin(), missingTypes.end(), displayName) ==
            missingTypes.end()) {
          missingTypes.push_back(displayName);
        }
        std::fprintf(stderr, "Document::LoadPatchFromTable: Unknown module type %s at %d, %d\n",
                     typeName.c_str(), i, j);
        missingTypeFlag = true;
        continue;
      }

      const std::optional<int32_t> version = TruncateToInt32(row[2].number);
      if (!version) {
        std::fprintf(stderr, "Document::LoadPatchFromTable: bad version of module row at %d, %d.\n",
                     i, j);
        dataFlag = true;
        continue;
      }
      Module::UserValues values;
      values.version = static_cast<uint32_t>(*version);
      values.cvInputValues = ToOrderedMap(row[5].ToFloatVectorMap());
      values.audioInputLevels = ToOrderedMap(row[6].ToFloatMap());
      if (rowSize == 9) {
        values.strings = ToOrderedMap(row[7].ToStringMap());
      }

      int32_t result = kLoadGood;
      Module* module = nullptr;
      if (typesWithoutRoom.count(typeName) != 0) {
        // Racks only fill up while loading: a type whose panel found no
        // room once finds none again. Not building such modules keeps a
        // patch of countless rows from piling up modules without panels.
        std::fprintf(
            stderr,
            "Document::LoadPatchFromTable: Module::LoadUserValues returned an error %d at %d, %d\n",
            static_cast<int>(kNoSpaceLeft), i, j);
        modulesFlag = true;
        continue;
      }
      try {
        module = CreateModule(typeName, static_cast<int64_t>(target), RackLayout::kAppend, &values,
                              &result);
      } catch (const std::exception&) {
        AddLoadMessage(kLoadMessageCreationFailed, "Error creating " + typeName);
        continue;
      }
      if (module != nullptr) {
        ReplaceIdForModule(module, static_cast<uint32_t>(*id));
        loaded[*id] = module;
      } else if (result == kNoSpaceLeft) {
        typesWithoutRoom.insert(typeName);
      }
      if (result != kLoadGood) {
        std::fprintf(
            stderr,
            "Document::LoadPatchFromTable: Module::LoadUserValues returned an error %d at %d, %d\n",
            result, i, j);
        modulesFlag = true;
      }
    }
  }

  for (size_t k = 0; k < connections.GetTableSize(); ++k) {
    Module* producer = nullptr;
    Module* consumer = nullptr;
    std::string outputName;
    std::string inputName;
    std::optional<int64_t> modulationIndex;
    try {
      zyq::Llon& row = connections[k];
      auto findModule = [&loaded](const zyq::Llon& value) -> Module* {
        if (value.type != zyq::Llon::kNumber) {
          return nullptr;
        }
        const std::optional<int64_t> id = TruncateToInt64(value.number);
        const auto found = id ? loaded.find(*id) : loaded.end();
        return found == loaded.end() ? nullptr : found->second;
      };
      producer = findModule(row[0]);
      outputName = row[1].text;
      consumer = findModule(row[2]);
      inputName = row[3].text;
      // Only 0 (the input) and the modulation slots 1 to 4 are valid.
      modulationIndex = TruncateToInt64(row[4].number);
    } catch (const std::exception&) {
      producer = nullptr;
      consumer = nullptr;
    }
    if (producer != nullptr && consumer != nullptr && !outputName.empty() && !inputName.empty() &&
        modulationIndex && *modulationIndex >= 0 && *modulationIndex <= 4) {
      synthState_.Connect(producer, outputName, consumer, inputName, *modulationIndex);
    } else {
      std::fprintf(stderr, "Document::LoadPatchFromTable: connection %d has a bad definition.\n",
                   static_cast<int>(k));
      wiresFlag = true;
    }
  }

  for (const auto& [id, module] : loaded) {
    if (RackPanel* panel = rackLayout_.FindPanel(module)) {
      view_->RepaintPanel(*panel);
    }
  }
  view_->ReloadWiresFromPatch();

  if (orderFlag) {
    AddLoadMessage(kLoadMessageModulesMoved,
                   "Module may not appear in the same order they were saved in.");
  }
  if (dataFlag) {
    AddLoadMessage(kLoadMessageMalformedEntries, "Error(s) in preset data.");
  }
  if (missingTypeFlag) {
    std::string text;
    if (missingTypes.size() == 1) {
      text = "This patch contains a module that does not exist in this version of the program: " +
             missingTypes.front();
    } else {
      text = "This patch contains modules that don't exist in this version of the program: ";
      for (size_t n = 0; n < missingTypes.size(); ++n) {
        text += (n == 0 ? "" : ", ") + missingTypes[n];
      }
    }
    AddLoadMessage(kLoadMessageMissingModuleTypes,
                   text + ". You might want to check if an upgrade is available.");
  }
  if (modulesFlag) {
    AddLoadMessage(kLoadMessageNotRestored, "Some modules may not have been loaded properly.");
  }
  if (wiresFlag) {
    AddLoadMessage(kLoadMessageNotRestored, "At least one wire could not be connected.");
  }

  UpgradeEarlierFixedRack();
}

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
