/*
 * Test doubles whose callers play the driver, the user and the plugin host by hand. A device type
 * lists profiles at scan time and builds devices from them; an opened and started device passes
 * audio only when RunBlock calls its callback. MIDI port state lives in a shared struct, so a test
 * can change it behind the object. The effect half keeps one current FakeEffect, which FakeEntry
 * hands out and whose C callbacks log into it until a reset replaces it.
 */
#include "standalone/tests/support/fakes.h"

#include <algorithm>
#include <cstring>
#include <mutex>

namespace zyq::testing {

int FakeDevice::controlPanelsShown = 0;

namespace {

// One gate for the whole process: each device with hangsInOpen waits on it, whichever type created
// it.
struct HungOpens {
  std::mutex mutex;
  std::condition_variable answered;
  bool answer = false;
};

HungOpens& Hung() {
  static HungOpens hung;
  return hung;
}

}  // namespace

void FakeDevice::LetHungOpensAnswer() {
  {
    // The flag changes under the mutex, so an open between testing it and going to sleep cannot
    // miss the wakeup.
    std::lock_guard<std::mutex> lock(Hung().mutex);
    Hung().answer = true;
  }
  Hung().answered.notify_all();
}

void FakeDevice::HoldHungOpens() {
  std::lock_guard<std::mutex> lock(Hung().mutex);
  Hung().answer = false;
}

FakeDevice::FakeDevice(const FakeDeviceProfile& profile, const juce::String& typeName)
    : juce::AudioIODevice(juce::String::fromUTF8(profile.name.c_str()), typeName),
      profile_(profile) {}

FakeDevice::~FakeDevice() {
  // Destroying a device that still plays therefore tells its callback that it stopped.
  close();
}

juce::StringArray FakeDevice::getOutputChannelNames() {
  juce::StringArray names;
  for (int i = 0; i < profile_.outputChannels; ++i) names.add("Out " + juce::String(i + 1));
  return names;
}

juce::Array<double> FakeDevice::getAvailableSampleRates() {
  juce::Array<double> rates;
  for (double r : profile_.rates) rates.add(r);
  return rates;
}

juce::Array<int> FakeDevice::getAvailableBufferSizes() {
  juce::Array<int> sizes;
  for (int s : profile_.bufferSizes) sizes.add(s);
  return sizes;
}

juce::String FakeDevice::open(const juce::BigInteger&, const juce::BigInteger& outputs,
                              double sampleRate, int bufferSize) {
  // Closing comes first, so an open that then hangs or fails leaves the device closed and its
  // former callback stopped.
  close();
  if (profile_.hangsInOpen) {
    std::unique_lock<std::mutex> lock(Hung().mutex);
    // Returns at once if the answer was already given; the mutex is free while waiting, so
    // LetHungOpensAnswer can take it.
    Hung().answered.wait(lock, [] { return Hung().answer; });
  }
  if (profile_.failsToOpen) return "Device or resource busy";
  active_ = outputs;
  // Drops requested channels the device lacks. With 2 outputs and bits 0 to 3 requested, this
  // clears 4 bits from bit 2, leaving 0 and 1. An empty request has highest bit -1, so the length
  // is 0.
  active_.setRange(profile_.outputChannels, std::max(0, active_.getHighestBit() + 1), false);
  sampleRate_ = sampleRate;
  bufferSize_ = bufferSize;
  open_ = true;
  return {};
}

void FakeDevice::close() {
  stop();
  open_ = false;
}

void FakeDevice::start(juce::AudioIODeviceCallback* callback) {
  if (callback == nullptr) return;
  // The callback prepares before it is stored, so isPlaying stays false until it is ready for
  // blocks.
  callback->audioDeviceAboutToStart(this);
  callback_ = callback;
}

void FakeDevice::stop() {
  if (callback_ == nullptr) return;
  // Cleared before the notification, so a stop made from inside audioDeviceStopped returns early
  // instead of notifying twice.
  auto* callback = callback_;
  callback_ = nullptr;
  callback->audioDeviceStopped();
}

bool FakeDevice::showControlPanel() {
  ++controlPanelsShown;
  return false;
}

std::vector<std::vector<float>> FakeDevice::RunBlock(int frames) {
  // Buffers are packed by active channel: with only bit 1 set there is one vector, at index 0.
  // Samples the callback leaves unwritten keep -9, as do all of them when nothing is started.
  const int channels = active_.countNumberOfSetBits();
  std::vector<std::vector<float>> data(static_cast<size_t>(channels),
                                       std::vector<float>(static_cast<size_t>(frames), -9.0f));
  std::vector<float*> pointers;
  for (auto& channel : data) pointers.push_back(channel.data());
  if (callback_ != nullptr)
    callback_->audioDeviceIOCallbackWithContext(nullptr, 0, pointers.data(), channels, frames, {});
  return data;
}

void FakeDeviceType::scanForDevices() {
  // The arrived flag is read only here, so changing it has no effect on names or createDevice
  // until the next scan.
  listed_.clear();
  for (const auto& d : devices_)
    if (d.arrived == nullptr || *d.arrived) listed_.push_back(d);
}

juce::StringArray FakeDeviceType::getDeviceNames(bool wantInputNames) const {
  juce::StringArray names;
  if (wantInputNames) return names;
  for (const auto& d : listed_) names.add(juce::String::fromUTF8(d.name.c_str()));
  return names;
}

int FakeDeviceType::getIndexOfDevice(juce::AudioIODevice* device, bool asInput) const {
  if (device == nullptr || asInput) return -1;
  return getDeviceNames(false).indexOf(device->getName());
}

// Only devices from the last scan can be created; other names give nullptr. The caller owns the
// result.
juce::AudioIODevice* FakeDeviceType::createDevice(const juce::String& outputName,
                                                  const juce::String&) {
  for (const auto& d : listed_)
    if (juce::String::fromUTF8(d.name.c_str()) == outputName)
      return new FakeDevice(d, getTypeName());
  return nullptr;
}

void AddFakeDeviceTypes(const FakeDeviceManager::Types& types,
                        juce::OwnedArray<juce::AudioIODeviceType>& out) {
  for (const auto& [name, devices] : types)
    out.add(new FakeDeviceType(juce::String::fromUTF8(name.c_str()), devices));
}

void FakeDeviceManager::createAudioDeviceTypes(juce::OwnedArray<juce::AudioIODeviceType>& types) {
  AddFakeDeviceTypes(types_, types);
}

void FakeMidiInputs::SetEnabled(const std::string& name, bool enabled,
                                juce::MidiInputCallback* callback) {
  const auto& present = state_->present;
  // A port that is not present is ignored, so its earlier enabled flag and callback stay as they
  // were.
  if (std::find(present.begin(), present.end(), name) == present.end()) return;
  state_->enabled[name] = enabled;
  if (enabled)
    state_->callbacks[name] = callback;
  else
    state_->callbacks.erase(name);
}

// An unplugged port reads as disabled even if its stored flag is true; once present again, it
// reads as enabled without another SetEnabled.
bool FakeMidiInputs::IsEnabled(const std::string& name) {
  const auto& present = state_->present;
  if (std::find(present.begin(), present.end(), name) == present.end()) return false;
  const auto it = state_->enabled.find(name);
  return it != state_->enabled.end() && it->second;
}

namespace {

VstIntPtr FakeDispatcher(AEffect* e, int opcode, int, VstIntPtr value, void* ptr, float opt) {
  auto* fake = static_cast<FakeEffect*>(e->object);
  // Logged before the switch, so opcodes that fall to the default are recorded too.
  fake->calls.push_back({opcode, value, opt});
  switch (opcode) {
    case 1:  // effClose
      fake->closed = true;
      return 1;
    case 13:  // effEditGetRect
      *static_cast<ERect**>(ptr) = &fake->editorRect;
      return 1;
    case 25: {  // effProcessEvents
      auto* events = static_cast<VstEvents*>(ptr);
      std::vector<std::array<std::uint8_t, 4>> block;
      for (int i = 0; i < events->numEvents; ++i) {
        const auto* midi = reinterpret_cast<const VstMidiEvent*>(events->events[i]);
        std::array<std::uint8_t, 4> bytes{};
        // The bytes are copied, so the record does not depend on the host's event memory after the
        // call.
        std::memcpy(bytes.data(), midi->midiData, 4);
        block.push_back(bytes);
      }
      fake->eventBlocks.push_back(std::move(block));
      return 1;
    }
    default:
      return 0;
  }
}

void FakeProcess(AEffect* e, float**, float** outputs, int frames) {
  auto* fake = static_cast<FakeEffect*>(e->object);
  fake->processedFrames.push_back(frames);
  // Counts pointers up to the first null, at most 16: left, right, null gives 2. With fewer than
  // 16 channels, the host's array must end in a null.
  int count = 0;
  while (count < 16 && outputs[count] != nullptr) ++count;
  fake->outputPointerCounts.push_back(count);
  for (int c = 0; c < count; ++c) std::fill_n(outputs[c], frames, fake->outputValue);
}

std::unique_ptr<FakeEffect>& Current() {
  static std::unique_ptr<FakeEffect> fake = std::make_unique<FakeEffect>();
  return fake;
}

}  // namespace

FakeEffect::FakeEffect() {
  effect.magic = 0x56737450;
  effect.dispatcher = &FakeDispatcher;
  effect.processReplacing = &FakeProcess;
  effect.numOutputs = 2;
  // The C callbacks find their FakeEffect through this pointer, so the object must stay at its
  // address; the unique_ptr in Current keeps it there.
  effect.object = this;
}

std::vector<std::int32_t> FakeEffect::Opcodes() const {
  std::vector<std::int32_t> out;
  for (const auto& c : calls) out.push_back(c.opcode);
  return out;
}

FakeEffect& CurrentFakeEffect() {
  return *Current();
}
void ResetFakeEffect() {
  // Destroys the previous effect, so references and AEffect pointers obtained earlier must not be
  // used afterwards.
  Current() = std::make_unique<FakeEffect>();
}

AEffect* FakeEntry(audioMasterCallback host) {
  FakeEffect& fake = CurrentFakeEffect();
  fake.host = host;
  // Asked before any effect exists for the host, hence the null. An answer of 0 makes the entry
  // fail, but it stays recorded, as does the host callback.
  fake.versionAnswer = host(nullptr, 1, 0, 0, nullptr, 0.0f);
  if (fake.versionAnswer == 0 || fake.returnNull) return nullptr;
  char product[64] = {};
  if (host(&fake.effect, 33, 0, 0, product, 0.0f) != 0) fake.productString = product;
  return &fake.effect;
}

}  // namespace zyq::testing
