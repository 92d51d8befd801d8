/*
 * Keeps a module's table of ports and carries user values between that table and snapshots. Each
 * declaration asks the DSP object for the port's id and name, then files a description under the
 * id and the id under the name, so lookups by name take two steps. The DSP must therefore be
 * attached before the first declaration, and FinalizePorts runs after the last one to make the
 * DSP's CV inputs read from the descriptions. Changes to inputs or their producers rebuild the
 * flat lists of descriptions and producers derived from the maps. Saving and loading go by DSP
 * port name, with virtual hooks for a module type's own strings and data.
 */
#include "engine/module.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>

#include "engine/nd4_module.h"

namespace Quorvane {

// Both addresses start out pointing into the slot itself, which is why slots cannot be copied: a
// copy would still point at the fields of the original.
ModulationSlot::ModulationSlot() : amountAddress(&amount), sourceValueAddress(&ownValue) {}

// The knob starts at the value handed in, and the input reads its own knob until a producer's
// output address replaces sourceValueAddress.
VarInputDesc::VarInputDesc(nd4::InputVar& inputPort, float portValue)
    : port(&inputPort), userValue(portValue), sourceValueAddress(&userValue) {}

void VarInputDesc::SetKind(VarInputDesc& description, int32_t kind) {
  description.kind = kind;
}

AudioInputDesc::AudioInputDesc(nd4::InputBuffer& inputPort, float firstDefaultSample)
    : port(&inputPort), unconnectedValue(firstDefaultSample), levelAddress(&level) {}

// Only stores the DSP address. The wrapper constructs its DSP object after this base, so nothing
// here may call into it yet.
Module::Module(SynthState& synthState, nd4::ModuleBase* dsp) : _synthState(synthState), _dsp(dsp) {}

// The DSP is held by plain pointer and is not deleted here; the wrapper that holds the object ends
// its life.
Module::~Module() = default;

void Module::OnCreated() {}

// Called by LoadUserValues only for a snapshot older than the module's state version. An override
// converts the contents and must also raise the version to the current one, otherwise the strings
// and data are skipped. For example, with state version 1 a version 0 snapshot comes back as 1 and
// loads in full; with state version 3 a version 1 snapshot stays at 1 here.
Module::UserValues Module::UpgradeUserValues(const UserValues& snapshot) {
  UserValues upgraded = snapshot;
  // A type still at its first state version has nothing to convert: an older
  // snapshot has the current layout, so its strings and data load as well.
  if (_stateVersion <= 1 && upgraded.version < _stateVersion) upgraded.version = _stateVersion;
  return upgraded;
}

void Module::SaveStrings(StringMap&) {}

void Module::SaveData(DataBlock&) {}

// Pairs with the empty SaveStrings: a type that saves no strings gets an empty map back and
// succeeds. Strings that do arrive have nowhere to go, so the load reports failure and
// LoadUserValues can turn it into kLoadStringsError.
bool Module::LoadStrings(const StringMap& strings) {
  if (strings.empty()) return true;
  std::fprintf(stderr,
               "Module::LoadStrings: trying to load data from default implementation. This "
               "function should have an override for module type %s\n",
               _typeName.c_str());
  return false;
}

// The same contract as LoadStrings, for the binary block: empty data counts as success, and a type
// that overrides SaveData has to override this too.
bool Module::LoadData(const DataBlock& data) {
  if (data.empty()) return true;
  std::fprintf(stderr,
               "Module::LoadData: trying to load data from default implementation. This "
               "function should have an override for module type %s\n",
               _typeName.c_str());
  return false;
}

template <class Desc, class Port, class... Extra>
Desc& Module::DeclarePort(std::map<int64_t, Desc>& descriptions,
                          std::unordered_map<std::string, int64_t>& names, const char* message,
                          const std::string& displayName, Port& port, Extra... extra) {
  const int64_t id = _dsp->GetPortId(port);
  // One description per DSP port: a second one would compete for the same port, so the first is
  // handed back before anything is added.
  if (auto found = descriptions.find(id); found != descriptions.end()) {
    std::fprintf(stderr, message, displayName.c_str());
    return found->second;
  }
  // Throws for a port that the DSP class never registered; nothing is added then.
  const std::string& name = _dsp->GetIOName(id);
  // Builds the description in place in its map node, since input descriptions cannot be copied and
  // other code keeps addresses of their fields.
  auto [entry, inserted] = descriptions.try_emplace(id, port, extra...);
  // The lookup key is the name registered in the DSP, not the display name. Changing a display
  // name therefore leaves lookups and saved snapshots intact.
  names.emplace(name, id);
  entry->second.displayName = displayName;
  RefreshInputOrder();
  return entry->second;
}

// Walking the maps gives ascending port ids whatever the order of declaration: ports declared with
// ids 4 and then 1 are visited as 1, 4. This may allocate, unlike RefreshPullOrder, so it belongs
// to the declaration phase.
void Module::RefreshInputOrder() {
  _varInputOrder.clear();
  for (auto& [id, description] : _varInputs) _varInputOrder.push_back(&description);
  _audioInputOrder.clear();
  for (auto& [id, description] : _audioInputs) _audioInputOrder.push_back(&description);
  _midiInputOrder.clear();
  for (auto& [id, description] : _midiInputs) _midiInputOrder.push_back(&description);
  // Room for the worst case, in which every input and slot has a producer. With 2 audio inputs, 3
  // CV inputs and 1 MIDI input that is 2 + 3 * 5 + 1 = 18 entries. Reserving here is what lets
  // RefreshPullOrder refill the lists later without allocating, so it has to come before that
  // call.
  _pullOrder.reserve(_audioInputs.size() +
                     _varInputs.size() * (1 + VarInputDesc::kModulationSlots) + _midiInputs.size());
  _busyVarInputs.reserve(_varInputOrder.size());
  _restingVarInputs.reserve(_varInputOrder.size());
  _busyAudioInputs.reserve(_audioInputOrder.size());
  _restingAudioInputs.reserve(_audioInputOrder.size());
  RefreshPullOrder();
}

// Collects the producers in the fixed order audio, CV, MIDI. A module that feeds several inputs is
// listed once for each of them; duplicates are not filtered out, and the reserved capacity allows
// for them.
void Module::RefreshPullOrder() {
  _pullOrder.clear();
  for (AudioInputDesc* description : _audioInputOrder) {
    if (description->producer != nullptr) _pullOrder.push_back(description->producer);
  }
  for (VarInputDesc* description : _varInputOrder) {
    if (description->producer != nullptr) _pullOrder.push_back(description->producer);
    // modulationCount is a writable field, so it is capped at the array size before it serves as a
    // loop bound. A count of 2 leaves producers in the last two slots out of the list.
    const uint64_t slots =
        std::min<uint64_t>(description->modulationCount, VarInputDesc::kModulationSlots);
    for (uint64_t i = 0; i < slots; ++i) {
      if (Module* producer = description->modulation[i].producer) _pullOrder.push_back(producer);
    }
  }
  for (MidiInputDesc* description : _midiInputOrder) {
    if (description->producer != nullptr) _pullOrder.push_back(description->producer);
  }
  // A cable edit wakes every input: the next block prepares them all and
  // puts those that come to rest aside again.
  _busyVarInputs.assign(_varInputOrder.begin(), _varInputOrder.end());
  _restingVarInputs.clear();
  _busyAudioInputs.assign(_audioInputOrder.begin(), _audioInputOrder.end());
  _restingAudioInputs.clear();
}

VarInputDesc& Module::DeclareCVInputRaw(const std::string& displayName, nd4::InputVar& port) {
  // The port's current value becomes the initial knob position. This has to be read before
  // FinalizePorts, which redirects the same address to the description's block value.
  VarInputDesc& description = DeclarePort(
      _varInputs, _varInputNameMap,
      "DeclareCVInputRaw: trying to attach two inputs to the same InputVar (called with "
      "displayName %s)\n",
      displayName, port, *port.valueAddress);
  description.modulationCount = VarInputDesc::kModulationSlots;
  return description;
}

VarInputDesc& Module::DeclareCVInput(const std::string& displayName, nd4::InputVar& port) {
  return DeclareCVInputRaw(displayName, port);
}

VarInputDesc& Module::DeclareCVInputKnob(const std::string& displayName, nd4::InputVar& port,
                                         float minimum, float maximum) {
  VarInputDesc& description = DeclareCVInputRaw(displayName, port);
  // Knob moves are spread over 200 blocks instead of jumping: going from 0 to 10 advances 0.05 per
  // block. Buttons and switches leave this off, so they change at once.
  description.glide = true;
  description.kind = VarInputDesc::kKnob;
  description.minimum = minimum;
  description.maximum = maximum;
  description.hasDefault = false;
  return description;
}

VarInputDesc& Module::DeclareCVInputKnobWithDefault(const std::string& displayName,
                                                    nd4::InputVar& port, float minimum,
                                                    float maximum, float defaultValue) {
  VarInputDesc& description = DeclareCVInputKnob(displayName, port, minimum, maximum);
  // Must follow DeclareCVInputKnob, which clears hasDefault. The default is only recorded here;
  // userValue keeps what the port held when it was declared.
  description.hasDefault = true;
  description.defaultValue = defaultValue;
  return description;
}

VarInputDesc& Module::DeclareCVInputSquareKnob(const std::string& displayName, nd4::InputVar& port,
                                               float minimum, float maximum, float defaultValue) {
  VarInputDesc& description = DeclareCVInputRaw(displayName, port);
  description.glide = true;
  description.minimum = minimum;
  description.maximum = maximum;
  description.hasDefault = true;
  description.defaultValue = defaultValue;
  description.kind = VarInputDesc::kSquareKnob;
  return description;
}

VarInputDesc& Module::DeclareCVInputButton(const std::string& displayName, nd4::InputVar& port) {
  VarInputDesc& description = DeclareCVInputRaw(displayName, port);
  description.kind = VarInputDesc::kButton;
  description.hasDefault = false;
  return description;
}

// Keeps its own copy of the allowed values, so the caller's list may be temporary, as it is in
// DeclareCVInputOnOffSwitch.
VarInputDesc& Module::DeclareCVInputSwitch(const std::string& displayName, nd4::InputVar& port,
                                           const std::vector<float>& allowedValues) {
  VarInputDesc& description = DeclareCVInputRaw(displayName, port);
  description.kind = VarInputDesc::kSwitch;
  description.allowedValues = allowedValues;
  description.hasDefault = false;
  return description;
}

VarInputDesc& Module::DeclareCVInputOnOffSwitch(const std::string& displayName,
                                                nd4::InputVar& port) {
  return DeclareCVInputSwitch(displayName, port, {0.0f, 10.0f});
}

// Takes the first sample of the port's default buffer as the unconnected value, so defaultBuffer
// must be set by the time the input is declared.
AudioInputDesc& Module::DeclareAudioInput(const std::string& displayName, nd4::InputBuffer& port) {
  return DeclarePort(_audioInputs, _audioInputNameMap,
                     "DeclareAudioInput: trying to attach two inputs to the same InputBuffer "
                     "(called with displayName %s)\n",
                     displayName, port, port.defaultBuffer->samples[0]);
}

MidiInputDesc& Module::DeclareMidiInput(const std::string& displayName, nd4::InputMidi& port) {
  return DeclarePort(_midiInputs, _midiInputNameMap,
                     "DeclareMidiInput: trying to attach two inputs to the same InputBuffer "
                     "(called with displayName %s)\n",
                     displayName, port);
}

CVOutputDesc& Module::DeclareCVOutput(const std::string& displayName, nd4::OutputVar& port) {
  return DeclarePort(_cvOutputs, _cvOutputNameMap,
                     "DeclareCVOutput: trying to attach two outputs to the same OutputVar "
                     "(called with displayName %s)\n",
                     displayName, port);
}

LedOutputDesc& Module::DeclareLedOutput(const std::string& displayName, nd4::OutputLed& port) {
  return DeclarePort(_ledOutputs, _ledOutputNameMap,
                     "DeclareLedOutput: trying to attach two outputs to the same OutputLed "
                     "(called with displayName %s)\n",
                     displayName, port);
}

AudioOutputDesc& Module::DeclareAudioOutput(const std::string& displayName,
                                            nd4::OutputBuffer& port) {
  return DeclarePort(_audioOutputs, _audioOutputNameMap,
                     "DeclareAudioOutput: trying to attach two inputs to the same InputBuffer "
                     "(called with displayName %s)\n",
                     displayName, port);
}

MidiOutputDesc& Module::DeclareMidiOutput(const std::string& displayName, nd4::OutputMidi& port) {
  return DeclarePort(_midiOutputs, _midiOutputNameMap,
                     "DeclareMidiOutput: trying to attach two inputs to the same OutputMidi "
                     "(called with displayName %s)\n",
                     displayName, port);
}

void Module::FinalizePorts() {
  for (auto& [id, description] : _varInputs) {
    // From here on the DSP reads the block value kept in the description, no longer the storage
    // the port came with.
    description.port->valueAddress = &description.value;
    // Only an input without a producer goes back to its own knob; one that is already patched
    // keeps the address of its producer's output. The slots below follow the same rule.
    if (description.producer == nullptr) description.sourceValueAddress = &description.userValue;
    for (ModulationSlot& slot : description.modulation) {
      slot.amountAddress = &slot.amount;
      if (slot.producer == nullptr) slot.sourceValueAddress = &slot.ownValue;
    }
    // The slot addresses may just have changed, so what an earlier block found out about resting
    // slots no longer holds and has to be established again.
    description.slotsResting = false;
  }
  for (auto& [id, description] : _audioInputs) description.levelAddress = &description.level;
  if (_dsp != nullptr) _dsp->outputCablesCounted = true;
  RefreshPullOrder();
}

namespace {

// Resolves name to id to description, and gives null if either step finds nothing. Neither lookup
// inserts, so asking for an unknown name leaves the maps as they were.
template <class Desc>
Desc* FindByName(std::map<int64_t, Desc>& descriptions,
                 const std::unordered_map<std::string, int64_t>& names, const std::string& name) {
  const auto id = names.find(name);
  if (id == names.end()) return nullptr;
  const auto description = descriptions.find(id->second);
  return description == descriptions.end() ? nullptr : &description->second;
}

template <class Desc>
Desc* FindById(std::map<int64_t, Desc>& descriptions, int64_t id) {
  const auto description = descriptions.find(id);
  return description == descriptions.end() ? nullptr : &description->second;
}

}  // namespace

// Returns the address of the knob position, not of the glided and modulated block value. It stays
// valid as long as the module, because map nodes do not move. Write through it with
// StoreSharedValue, or a running engine may not notice the change.
float* Module::GetCVInputValue(const std::string& name) {
  VarInputDesc* description = FindByName(_varInputs, _varInputNameMap, name);
  return description ? &description->userValue : nullptr;
}

float* Module::GetCVInputModulationAmount(const std::string& name, int64_t slot) {
  VarInputDesc* description = FindByName(_varInputs, _varInputNameMap, name);
  // Slots count from 0 here, so 0 to 3 are valid and 4 gives null. The range is checked while the
  // number is still signed, before the cast could turn -1 into a huge index.
  if (description == nullptr || slot < 0 || slot >= VarInputDesc::kModulationSlots) return nullptr;
  return &description->modulation[static_cast<size_t>(slot)].amount;
}

VarInputDesc* Module::GetCVInputDesc(const std::string& name) {
  return FindByName(_varInputs, _varInputNameMap, name);
}

float* Module::GetCVOutputValue(const std::string& name) {
  CVOutputDesc* description = FindByName(_cvOutputs, _cvOutputNameMap, name);
  return description ? description->port->valueAddress : nullptr;
}

float* Module::GetLedOutputValue(const std::string& name) {
  LedOutputDesc* description = FindByName(_ledOutputs, _ledOutputNameMap, name);
  return description ? description->port->valueAddress : nullptr;
}

float* Module::GetAudioInputLevel(const std::string& name) {
  AudioInputDesc* description = FindByName(_audioInputs, _audioInputNameMap, name);
  return description ? &description->level : nullptr;
}

bool Module::HasCVInput(const std::string& name) const {
  return _varInputNameMap.contains(name);
}
bool Module::HasAudioInput(const std::string& name) const {
  return _audioInputNameMap.contains(name);
}
bool Module::HasMidiInput(const std::string& name) const {
  return _midiInputNameMap.contains(name);
}
bool Module::HasCVOutput(const std::string& name) const {
  return _cvOutputNameMap.contains(name);
}
bool Module::HasLedOutput(const std::string& name) const {
  return _ledOutputNameMap.contains(name);
}
bool Module::HasAudioOutput(const std::string& name) const {
  return _audioOutputNameMap.contains(name);
}
bool Module::HasMidiOutput(const std::string& name) const {
  return _midiOutputNameMap.contains(name);
}

bool Module::HasAnyOutput() const {
  return !_cvOutputs.empty() || !_audioOutputs.empty() || !_midiOutputs.empty();
}

VarInputDesc* Module::FindVarInput(int64_t id) {
  return FindById(_varInputs, id);
}
AudioInputDesc* Module::FindAudioInput(int64_t id) {
  return FindById(_audioInputs, id);
}
MidiInputDesc* Module::FindMidiInput(int64_t id) {
  return FindById(_midiInputs, id);
}
CVOutputDesc* Module::FindCVOutput(int64_t id) {
  return FindById(_cvOutputs, id);
}
AudioOutputDesc* Module::FindAudioOutput(int64_t id) {
  return FindById(_audioOutputs, id);
}
MidiOutputDesc* Module::FindMidiOutput(int64_t id) {
  return FindById(_midiOutputs, id);
}

// Each CV input yields five numbers, the knob and then its four slot amounts: a knob at 2.5 with
// untouched amounts saves as 2.5, 1, 1, 1, 1. LoadUserValues relies on this order.
Module::UserValues Module::GetUserValues() {
  UserValues snapshot;
  snapshot.version = _stateVersion;
  for (auto& [id, description] : _varInputs) {
    std::vector<float>& values = snapshot.cvInputValues[_dsp->GetIOName(id)];
    // Another thread may be writing these fields, hence the atomic reads. Each field is read
    // separately, so a snapshot taken during edits can mix values from before and after them.
    values.push_back(LoadSharedValue(&description.userValue));
    for (const ModulationSlot& slot : description.modulation)
      values.push_back(LoadSharedValue(&slot.amount));
  }
  for (auto& [id, description] : _audioInputs)
    snapshot.audioInputLevels[_dsp->GetIOName(id)] = LoadSharedValue(&description.level);
  SaveStrings(snapshot.strings);
  SaveData(snapshot.data);
  return snapshot;
}

// Applies whatever it can and reports afterwards; nothing is rolled back. Inputs the snapshot does
// not mention keep their values, and knobs and levels are loaded even when the snapshot comes from
// a newer version.
Module::LoadResult Module::LoadUserValues(const UserValues& snapshot) {
  constexpr size_t kValuesPerInput = 1 + VarInputDesc::kModulationSlots;
  const UserValues upgraded =
      snapshot.version < _stateVersion ? UpgradeUserValues(snapshot) : UserValues{};
  // A reference, so a snapshot that needs no upgrade is used without being copied. Everything
  // below must read values and not snapshot, or it would miss the conversion.
  const UserValues& values = snapshot.version < _stateVersion ? upgraded : snapshot;

  // Non-finite numbers never reach the DSP: the field keeps its old value.
  auto store = [this](float* field, float value, const std::string& name) {
    // A refused number is printed but does not affect the result of the load.
    if (!StoreSharedValue(field, value)) {
      std::fprintf(stderr,
                   "Module::LoadUserValues: ignoring non-finite value for %s in module %s\n",
                   name.c_str(), _typeName.c_str());
    }
  };

  bool tooManyValues = false;
  bool unmatchedName = false;
  for (const auto& [name, entry] : values.cvInputValues) {
    if (entry.size() > kValuesPerInput) tooManyValues = true;
    VarInputDesc* description = FindByName(_varInputs, _varInputNameMap, name);
    if (description == nullptr) {
      std::fprintf(stderr, "Module::LoadUserValues: unknown CV input %s in module %s\n",
                   name.c_str(), _typeName.c_str());
      unmatchedName = true;
      continue;
    }
    // Entries may be shorter or longer than five values. One with 3 values sets the knob and the
    // first two slots and leaves the rest alone; one with 7 sets all five fields, drops the last
    // two and is reported as having too many.
    const size_t count = std::min(entry.size(), kValuesPerInput);
    for (size_t i = 0; i < count; ++i) {
      // Index 0 is the knob, so slot amounts are shifted by one: entry[1] goes to modulation[0]
      // and entry[4] to modulation[3].
      float* field = i == 0 ? &description->userValue : &description->modulation[i - 1].amount;
      store(field, entry[i], name);
    }
  }
  for (const auto& [name, level] : values.audioInputLevels) {
    AudioInputDesc* description = FindByName(_audioInputs, _audioInputNameMap, name);
    if (description == nullptr) {
      std::fprintf(stderr, "Module::LoadUserValues: unknown audio input %s in module %s\n",
                   name.c_str(), _typeName.c_str());
      unmatchedName = true;
      continue;
    }
    store(&description->level, level, name);
  }

  bool stringsFailed = false;
  bool dataFailed = false;
  // Compares the version after any upgrade. Strings and data have a layout private to the module
  // type, so they are handed over only when the versions match exactly. Both loaders run even if
  // the first one fails.
  if (values.version == _stateVersion) {
    stringsFailed = !LoadStrings(values.strings);
    dataFailed = !LoadData(values.data);
  } else {
    std::fprintf(stderr,
                 "Module::LoadUserValues: not loading data because of mismatched version "
                 "number\n");
  }

  // Only one problem can be returned, so the order of these tests is the order of priority. A
  // snapshot with both an unknown name and too many values gives kLoadUnknownValues.
  if (values.version > _stateVersion) return kLoadNewerVersion;
  if (unmatchedName) return kLoadUnknownValues;
  if (stringsFailed) return kLoadStringsError;
  if (dataFailed) return kLoadDataError;
  if (tooManyValues) return kLoadTooManyModulationValues;
  return kLoadGood;
}

// LED outputs have no PortKind, so their names cannot be listed through this method.
const std::unordered_map<std::string, int64_t>& Module::GetPortNames(PortKind kind) const {
  switch (kind) {
    case PortKind::kVarInput:
      return _varInputNameMap;
    case PortKind::kAudioInput:
      return _audioInputNameMap;
    case PortKind::kMidiInput:
      return _midiInputNameMap;
    case PortKind::kCVOutput:
      return _cvOutputNameMap;
    case PortKind::kAudioOutput:
      return _audioOutputNameMap;
    case PortKind::kMidiOutput:
      // Leaves the switch to share the final return, which also gives a value outside the enum a
      // valid reference.
      break;
  }
  return _midiOutputNameMap;
}

}  // namespace Quorvane
