/*
 * Turns ports into table entries shared by every instance of a DSP class, and turns those entries
 * back into ports of one object. Registration reduces a port's address to its byte offset from the
 * owner and stores it with name and kind; lookups, port lists and resets add that offset to their
 * own object's address. The table therefore holds no pointers to instances, and one table serves
 * them all. A port has to be registered before anything here can find it or mark it as changed.
 */
#include "engine/nd4_module.h"

#include <stdexcept>
#include <thread>

namespace nd4 {

namespace {

// Spin lock over an atomic_flag; registrations are rare and short.
class SpinGuard {
 public:
  // The flag's previous value ends the loop: false means this thread has just taken the lock. It
  // is not re-entrant, so a second guard on the same flag in one thread would spin forever.
  explicit SpinGuard(std::atomic_flag& flag) : flag_(flag) {
    while (flag_.test_and_set(std::memory_order_acquire)) std::this_thread::yield();
  }
  // The release pairs with the acquire in the constructor, so the next holder sees the maps as
  // this one left them.
  ~SpinGuard() { flag_.clear(std::memory_order_release); }
  SpinGuard(const SpinGuard&) = delete;
  SpinGuard& operator=(const SpinGuard&) = delete;

 private:
  std::atomic_flag& flag_;
};

int KindNumber(PortKind kind) {
  return static_cast<int>(kind);
}

}  // namespace

void ClassIORegistry::Register(std::string_view name, std::int64_t id, PortKind kind) {
  // Once complete, registration costs one atomic load.
  if (IsComplete()) return;
  SpinGuard guard(registering_);
  // Another thread may have completed the registry while this one waited. Relaxed order is enough
  // here because the lock already orders the earlier write.
  if (complete_.load(std::memory_order_relaxed)) return;
  // Port names must be unique within a class: a repeat inside the first instance would also
  // complete the registry, and the ports after it would be ignored.
  if (byName_.find(name) != byName_.end()) {
    // A name seen before: a later instance of the class. Nothing changes any more.
    complete_.store(true, std::memory_order_release);
    return;
  }
  byName_.emplace(std::string(name), Entry{id, kind});
  byId_.emplace(id, std::string(name));
  // The insertion result keeps an id from entering the CV list twice when one port is registered
  // under two names.
  if (kinds_.emplace(id, kind).second && kind == PortKind::CVInput) cvInputIds_.push_back(id);
}

// The map's transparent comparison lets a string_view be looked up without building a string. The
// returned pointer stays valid because entries are never erased and map nodes do not move.
const ClassIORegistry::Entry* ClassIORegistry::FindByName(std::string_view name) const {
  const auto it = byName_.find(name);
  return it == byName_.end() ? nullptr : &it->second;
}

const std::string* ClassIORegistry::FindName(std::int64_t id) const {
  const auto it = byId_.find(id);
  return it == byId_.end() ? nullptr : &it->second;
}

const PortKind* ClassIORegistry::FindKind(std::int64_t id) const {
  const auto it = kinds_.find(id);
  return it == kinds_.end() ? nullptr : &it->second;
}

ModuleBase::ModuleBase(float rate) : sampleRate(rate) {}

ModuleBase::~ModuleBase() = default;

// The new rate is stored before the hooks run, so both can read it from sampleRate. The reset hook
// comes last and finds the first-block flag and the change markers already set.
void ModuleBase::SetSampleRate(float rate) {
  if (rate == sampleRate) return;
  sampleRate = rate;
  OnSampleRateChanged();
  firstBlock = true;
  MarkCVInputsChanged();
  OnReset();
}

void ModuleBase::Reset() {
  firstBlock = true;
  MarkCVInputsChanged();
  OnReset();
}

std::int64_t ModuleBase::SpecialRequest(const char*, double, void*) {
  return 0;
}

void ModuleBase::OnSampleRateChanged() {}

void ModuleBase::OnReset() {}

void ModuleBase::MarkCVInputsChanged() {
  char* const base = reinterpret_cast<char*>(this);
  // The cast is sound because ids in this list were taken from InputVar addresses at registration.
  for (const std::int64_t id : IORegistry().CVInputIds()) {
    reinterpret_cast<InputVar*>(base + id)->changeMarker = 1.0f;
  }
}

// IORegistry() is virtual and pure in ModuleBase, so the owner's nd4::Module part must already be
// constructed; members of the DSP class meet this, as bases are built first.
void ModuleBase::RegisterPort(ModuleBase* owner, const void* port, std::string_view name,
                              PortKind kind) {
  if (owner == nullptr) return;
  owner->IORegistry().Register(name, owner->OffsetOf(port), kind);
}

void ModuleBase::RegisterCVInput(ModuleBase* owner, InputVar& port, std::string_view name) {
  RegisterPort(owner, &port, name, PortKind::CVInput);
}

// A derived port such as an OutputLed arrives converted to its OutputVar part, so the stored
// offset leads straight to that part.
void ModuleBase::RegisterCVOutput(ModuleBase* owner, OutputVar& port, std::string_view name) {
  RegisterPort(owner, &port, name, PortKind::CVOutput);
}

void ModuleBase::RegisterAudioInput(ModuleBase* owner, InputBuffer& port, std::string_view name) {
  RegisterPort(owner, &port, name, PortKind::AudioInput);
}

void ModuleBase::RegisterAudioOutput(ModuleBase* owner, OutputBuffer& port, std::string_view name) {
  RegisterPort(owner, &port, name, PortKind::AudioOutput);
}

void ModuleBase::RegisterMidiInput(ModuleBase* owner, InputMidi& port, std::string_view name) {
  RegisterPort(owner, &port, name, PortKind::MidiInput);
}

void ModuleBase::RegisterMidiOutput(ModuleBase* owner, OutputMidi& port, std::string_view name) {
  RegisterPort(owner, &port, name, PortKind::MidiOutput);
}

// The sub-DSP must lie inside this object, since ids are measured from here: with sub at offset
// 200, its port 40 gets id 240. MIDI ports are not published.
void ModuleBase::PublishPortsOf(ModuleBase& sub, std::string_view suffix) {
  // Spares later instances from building the lists and suffixed names, which Register would
  // discard anyway.
  if (IsIORegistryComplete()) return;
  const auto suffixed = [suffix](const std::string& name) {
    std::string published = name;
    published += suffix;
    return published;
  };
  for (auto& [name, port] : sub.GetCVInputs()) RegisterCVInput(this, *port, suffixed(name));
  for (auto& [name, port] : sub.GetCVOutputs()) RegisterCVOutput(this, *port, suffixed(name));
  for (auto& [name, port] : sub.GetAudioInputs()) RegisterAudioInput(this, *port, suffixed(name));
  for (auto& [name, port] : sub.GetAudioOutputs()) {
    RegisterAudioOutput(this, *port, suffixed(name));
  }
}

bool ModuleBase::IsIORegistryComplete() const {
  return IORegistry().IsComplete();
}

// The returned reference points into the class's registry, not into this object, so it may outlive
// the instance.
const std::string& ModuleBase::GetIOName(std::int64_t id) const {
  const std::string* name = IORegistry().FindName(id);
  if (name == nullptr) throw std::out_of_range("no io with id " + std::to_string(id));
  return *name;
}

std::int64_t ModuleBase::GetIOId(std::string_view name) const {
  const ClassIORegistry::Entry* entry = IORegistry().FindByName(name);
  if (entry == nullptr) throw std::out_of_range("no io named " + std::string(name));
  return entry->id;
}

// Returns an untyped address, so the kind check is what makes the callers' static_casts valid.
// Asking for a CV input with an audio input's id reports type 2 expected and type 0 found.
void* ModuleBase::PortAt(std::int64_t id, PortKind expected) {
  const PortKind* kind = IORegistry().FindKind(id);
  if (kind == nullptr) throw std::out_of_range("no io with id " + std::to_string(id));
  if (*kind != expected) {
    throw std::runtime_error("asked for io type " + std::to_string(KindNumber(expected)) +
                             " but found io type " + std::to_string(KindNumber(*kind)) +
                             " for io with id " + std::to_string(id));
  }
  return reinterpret_cast<char*>(this) + id;
}

InputVar& ModuleBase::GetCVInputById(std::int64_t id) {
  return *static_cast<InputVar*>(PortAt(id, PortKind::CVInput));
}

OutputVar& ModuleBase::GetCVOutputById(std::int64_t id) {
  return *static_cast<OutputVar*>(PortAt(id, PortKind::CVOutput));
}

InputBuffer& ModuleBase::GetAudioInputById(std::int64_t id) {
  return *static_cast<InputBuffer*>(PortAt(id, PortKind::AudioInput));
}

OutputBuffer& ModuleBase::GetAudioOutputById(std::int64_t id) {
  return *static_cast<OutputBuffer*>(PortAt(id, PortKind::AudioOutput));
}

InputMidi& ModuleBase::GetMidiInputById(std::int64_t id) {
  return *static_cast<InputMidi*>(PortAt(id, PortKind::MidiInput));
}

OutputMidi& ModuleBase::GetMidiOutputById(std::int64_t id) {
  return *static_cast<OutputMidi*>(PortAt(id, PortKind::MidiOutput));
}

// The caller must pair Port with the matching kind, as the cast below is unchecked. A class
// without ports of that kind gives an empty list.
template <class Port>
PortList<Port> ModuleBase::ListOf(PortKind kind) {
  PortList<Port> ports;
  char* const base = reinterpret_cast<char*>(this);
  for (const auto& [name, entry] : IORegistry().ByName()) {
    if (entry.kind == kind) ports.emplace_back(name, reinterpret_cast<Port*>(base + entry.id));
  }
  return ports;
}

PortList<InputVar> ModuleBase::GetCVInputs() {
  return ListOf<InputVar>(PortKind::CVInput);
}

PortList<OutputVar> ModuleBase::GetCVOutputs() {
  return ListOf<OutputVar>(PortKind::CVOutput);
}

PortList<InputBuffer> ModuleBase::GetAudioInputs() {
  return ListOf<InputBuffer>(PortKind::AudioInput);
}

PortList<OutputBuffer> ModuleBase::GetAudioOutputs() {
  return ListOf<OutputBuffer>(PortKind::AudioOutput);
}

}  // namespace nd4
