/*
 * Keeps the standalone program's audio output and MIDI inputs in line with the saved settings and
 * with what is plugged in. Construction loads the settings and enables MIDI inputs at once, but
 * the audio choice waits for the device manager's first change notification that arrives while no
 * device call runs. Setters copy the manager's current setup, change their part and hand it to a
 * worker thread, so a slow driver holds the caller only for a limited time. While such a call runs
 * the device counts as busy, and getters and setters must test that before they touch the manager.
 * A one-second timer follows MIDI inputs that come and go, and listeners hear of changes through
 * this object's own change message.
 */
#include "standalone/audio_midi_setup.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

namespace zyq {

namespace {

std::string ToStd(const juce::String& s) {
  return s.toStdString();
}

std::vector<std::string> ToStd(const juce::StringArray& names) {
  std::vector<std::string> out;
  out.reserve(static_cast<size_t>(names.size()));
  for (const auto& name : names) out.push_back(name.toStdString());
  return out;
}

// Settings know MIDI inputs by name while the device manager wants identifiers, so calls about one
// input look its identifier up anew. Nothing is cached, which lets an input be unplugged and come
// back between two calls.
class ManagerMidiInputs : public MidiInputPorts {
 public:
  explicit ManagerMidiInputs(juce::AudioDeviceManager& manager) : manager_(manager) {}

  std::vector<std::string> Names() override {
    std::vector<std::string> names;
    for (const auto& device : juce::MidiInput::getAvailableDevices())
      names.push_back(device.name.toStdString());
    return names;
  }

  void SetEnabled(const std::string& name, bool enabled,
                  juce::MidiInputCallback* callback) override {
    const juce::String id = IdentifierOf(name);
    if (id.isEmpty()) return;
    // Enabling goes before adding the callback because the device manager registers a callback
    // only for an input that is already enabled. In the other order the input would be open but
    // its messages would not reach the program.
    manager_.setMidiInputDeviceEnabled(id, enabled);
    // Without a callback the input is only switched on or off.
    if (callback == nullptr) return;
    if (enabled)
      manager_.addMidiInputDeviceCallback(id, callback);
    else
      manager_.removeMidiInputDeviceCallback(id, callback);
  }

  bool IsEnabled(const std::string& name) override {
    const juce::String id = IdentifierOf(name);
    return id.isNotEmpty() && manager_.isMidiInputDeviceEnabled(id);
  }

  std::string Unavailable() override { return AlsaSequencerUnavailable(); }

 private:
  static juce::String IdentifierOf(const std::string& name) {
    // Names are held as UTF-8, and a juce::String made directly from a char pointer expects plain
    // ASCII, so fromUTF8 is needed for a name with accents to match.
    const juce::String wanted = juce::String::fromUTF8(name.c_str());
    // The first device with this name answers. An empty result means the input is not present, and
    // the callers test for that.
    for (const auto& device : juce::MidiInput::getAvailableDevices())
      if (device.name == wanted) return device.identifier;
    return {};
  }

  juce::AudioDeviceManager& manager_;
};

}  // namespace

// Opening the device node is itself the test, so a missing node and a refused permission give the
// same answer.
std::string AlsaSequencerUnavailable(const std::filesystem::path& device) {
  // O_NONBLOCK keeps the probe from waiting on the device, and O_CLOEXEC keeps the descriptor out
  // of child processes.
  const int fd = ::open(device.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0) {
    ::close(fd);
    return {};
  }
  return "No MIDI inputs: the ALSA sequencer is not available here (" + device.string() +
         " cannot be opened). Play with the on-screen keyboard (the header's Keys button).";
}

std::unique_ptr<MidiInputPorts> DeviceManagerMidiInputs(juce::AudioDeviceManager& manager) {
  return std::make_unique<ManagerMidiInputs>(manager);
}

AudioMidiSetup::AudioMidiSetup(juce::AudioDeviceManager& deviceManager,
                               juce::MidiInputCallback* midiCallback,
                               std::unique_ptr<MidiInputPorts> ports,
                               std::filesystem::path settingsFile)
    : deviceManager_(deviceManager),
      midiCallback_(midiCallback),
      ports_(ports != nullptr ? std::move(ports) : DeviceManagerMidiInputs(deviceManager)),
      settingsFile_(std::move(settingsFile)) {
  deviceManager_.addChangeListener(this);
  // Noted before any input is enabled, so that the timer's first look reports only inputs that
  // came or went since now.
  knownMidiInputs_ = getMidiInputNames();
  StandaloneSettings saved = loadSettings();
  // The audio values are only kept here. They reach the device manager through applySavedDevice,
  // once it has sent a notification.
  savedAudioDevice_ = saved.audioDevice;
  savedAudioOutput_ = saved.audioOutput;
  savedOutputChannelIndex_ = saved.outputChannelIndex;
  savedSamplingRate_ = saved.samplingRate;
  savedBufferSize_ = saved.bufferSize;
  midiInputSettings_ = std::move(saved.midiInputSettings);
  // Remembered inputs get their saved state first; one that is not plugged in is skipped by the
  // ports and handled by the timer when it appears.
  for (const auto& setting : midiInputSettings_) setMidiInputEnabled(setting.name, setting.enabled);
  // An input the settings do not mention starts enabled, while one that was saved as disabled
  // stays disabled.
  for (const auto& name : knownMidiInputs_)
    if (findRemembered(name) == nullptr) setMidiInputEnabledAndRemember(name, true);
  startTimer(1000);
}

AudioMidiSetup::~AudioMidiSetup() {
  stopTimer();
  // (Also while a device call hangs: the call does not touch the listeners,
  // and a change message of its own must not reach this object later.)
  deviceManager_.removeChangeListener(this);
}

// A call may go on running after the wait has ended, so it must own what it uses: capture values,
// not references to the caller's locals.
bool AudioMidiSetup::runOnDevice(std::function<void()> call) {
  return worker_.Run(std::move(call), kDeviceWait);
}

StandaloneSettings AudioMidiSetup::loadSettings() {
  StandaloneSettings settings = ReadStandaloneSettings(settingsFile_, settingsLoaded_);
  loadedSettings_ = settings;
  return settings;
}

// Present inputs are written with their live state and absent ones with their remembered state, so
// unplugging an input does not lose the user's choice for it.
void AudioMidiSetup::saveSettings() {
  StandaloneSettings settings;
  const std::vector<std::string> present = getMidiInputNames();
  for (const auto& name : present)
    settings.midiInputSettings.push_back({name, isMidiInputEnabled(name)});
  for (const auto& setting : midiInputSettings_)
    if (std::find(present.begin(), present.end(), setting.name) == present.end())
      settings.midiInputSettings.push_back(setting);
  // Without an open device (a JACK server that is not running, a busy
  // card) the device chosen before stays: an empty one must not replace it.
  const bool deviceOpen = !deviceBusy() && deviceManager_.getCurrentAudioDevice() != nullptr;
  settings.audioDevice = deviceOpen ? getCurrentDeviceTypeName() : savedAudioDevice_;
  settings.audioOutput = deviceOpen ? getOutputDeviceName() : savedAudioOutput_;
  settings.samplingRate = deviceOpen ? getSampleRate() : savedSamplingRate_;
  settings.bufferSize = deviceOpen ? getBufferSize() : savedBufferSize_;
  settings.outputChannelIndex = deviceOpen ? getOutputChannelPairIndex() : savedOutputChannelIndex_;
  // Nothing new to keep: the file stays as it is, byte for byte.
  if (!deviceOpen && settingsLoaded_ && SameSettings(settings, loadedSettings_)) return;
  WriteStandaloneSettings(settingsFile_, settings);
}

std::vector<std::string> AudioMidiSetup::getMidiInputNames() {
  return ports_->Names();
}

void AudioMidiSetup::setMidiInputEnabled(const std::string& name, bool enabled) {
  ports_->SetEnabled(name, enabled, midiCallback_);
}

void AudioMidiSetup::setMidiInputEnabledAndRemember(const std::string& name, bool enabled) {
  for (auto& setting : midiInputSettings_) {
    if (setting.name == name) {
      setting.enabled = enabled;
      break;
    }
  }
  setMidiInputEnabled(name, enabled);
}

bool AudioMidiSetup::isMidiInputEnabled(const std::string& name) {
  return ports_->IsEnabled(name);
}

std::string AudioMidiSetup::midiInputsNote() {
  if (!getMidiInputNames().empty()) return {};
  // The ports' own reason goes first: where no input can exist, advice to plug one in would
  // mislead.
  std::string reason = ports_->Unavailable();
  if (!reason.empty()) return reason;
  return "No MIDI input is connected. A MIDI device appears here once it is plugged in (or "
         "connected to the ALSA sequencer).";
}

std::vector<std::string> AudioMidiSetup::getDeviceTypeNames() {
  if (deviceBusy()) return {};
  std::vector<std::string> names;
  for (auto* type : deviceManager_.getAvailableDeviceTypes())
    names.push_back(type->getTypeName().toStdString());
  return names;
}

// Compares the chosen type's output names before and after the scan. With {A} before and {A, B}
// after, B came and an output may be opened; with {A} both times nothing is opened, so a device
// that failed or was closed is not retried on each rescan.
void AudioMidiSetup::rescanDevices() {
  // (No types before the manager made them: nothing came then.)
  const bool typesMade = !deviceBusy() && deviceManager_.getCurrentDeviceTypeObject() != nullptr;
  const std::vector<std::string> before = getOutputDeviceNames();
  const bool scanned = runOnDevice([this] {
    for (auto* type : deviceManager_.getAvailableDeviceTypes()) type->scanForDevices();
  });
  // A device opens by itself only where none is open and the chosen type
  // has devices it did not have before (a server that came).
  const std::vector<std::string> after = getOutputDeviceNames();
  const bool came = std::any_of(after.begin(), after.end(), [&](const std::string& name) {
    return std::find(before.begin(), before.end(), name) == before.end();
  });
  // A scan that outlasts the wait leaves the device busy, so nothing is opened on top of it.
  if (scanned && typesMade && came && deviceManager_.getCurrentAudioDevice() == nullptr) {
    auto* type = deviceManager_.getCurrentDeviceTypeObject();
    const juce::StringArray outputs = type->getDeviceNames(false);
    // The saved output is restored with its rate, buffer size and channels only if the chosen type
    // is the saved one and offers it now; otherwise the type's default output is opened.
    if (getCurrentDeviceTypeName() == savedAudioDevice_ &&
        outputs.contains(juce::String::fromUTF8(savedAudioOutput_.c_str()))) {
      applySavedDevice();
    } else if (!outputs.isEmpty()) {
      auto setup = deviceManager_.getAudioDeviceSetup();
      // The default index can be negative when the type names no default, so it is raised to 0,
      // which is valid because the list is not empty here.
      setup.outputDeviceName = outputs[std::max(0, type->getDefaultDeviceIndex(false))];
      setup.useDefaultOutputChannels = true;
      applySetup(setup);
    }
  }
  sendChangeMessage();
}

std::string AudioMidiSetup::getCurrentDeviceTypeName() {
  if (deviceBusy()) return {};
  return ToStd(deviceManager_.getCurrentAudioDeviceType());
}

void AudioMidiSetup::setDeviceType(const std::string& name) {
  const juce::String type = juce::String::fromUTF8(name.c_str());
  runOnDevice([this, type] {
    // Choosing the current type again must not close a device that is playing.
    if (deviceManager_.getCurrentAudioDeviceType() == type) return;
    // Closed first: the manager would otherwise wait 1.5 s after closing
    // (for other systems' drivers).
    deviceManager_.closeAudioDevice();
    deviceManager_.setCurrentAudioDeviceType(type, true);
  });
}

std::vector<std::string> AudioMidiSetup::getOutputDeviceNames() {
  if (deviceBusy()) return {};
  auto* type = deviceManager_.getCurrentDeviceTypeObject();
  if (type == nullptr) return {};
  return ToStd(type->getDeviceNames(false));
}

std::string AudioMidiSetup::getOutputDeviceName() {
  if (deviceBusy()) return {};
  if (deviceManager_.getCurrentDeviceTypeObject() == nullptr) return {};
  return ToStd(deviceManager_.getAudioDeviceSetup().outputDeviceName);
}

// A name the current type does not list changes nothing, so the right type has to be chosen before
// the device.
void AudioMidiSetup::setOutputDevice(const std::string& name) {
  if (deviceBusy()) return;
  auto* type = deviceManager_.getCurrentDeviceTypeObject();
  if (type == nullptr) return;
  const juce::String wanted = juce::String::fromUTF8(name.c_str());
  if (!type->getDeviceNames(false).contains(wanted)) return;
  auto setup = deviceManager_.getAudioDeviceSetup();
  setup.outputDeviceName = wanted;
  // The channel selection belonged to the previous device, so the new one starts with its default
  // channels.
  setup.useDefaultOutputChannels = true;
  applySetup(setup);
}

std::vector<std::string> AudioMidiSetup::getOutputChannelPairNames() {
  if (deviceBusy()) return {};
  auto* device = deviceManager_.getCurrentAudioDevice();
  if (device == nullptr) return {};
  // Integer division drops an unpaired last channel: 5 channels give 2 pairs, "1/2" and "3/4".
  const int pairs = device->getOutputChannelNames().size() / 2;
  std::vector<std::string> names;
  for (int k = 0; k < pairs; ++k)
    names.push_back(std::to_string(2 * k + 1) + "/" + std::to_string(2 * k + 2));
  return names;
}

bool AudioMidiSetup::isOutputChannelPairActive(int pair) {
  if (deviceBusy()) return {};
  auto* device = deviceManager_.getCurrentAudioDevice();
  if (device == nullptr || pair < 0 || pair >= device->getOutputChannelNames().size() / 2)
    return false;
  const auto active = device->getActiveOutputChannels();
  return active[2 * pair] && active[2 * pair + 1];
}

// Gives 0 without a device or while it is busy, and -1 when an open device has no active pair.
// Only the first channel of a pair is looked at: with channels 2 and 3 active, counted from 0, the
// result is 1.
int AudioMidiSetup::getOutputChannelPairIndex() {
  if (deviceBusy()) return {};
  auto* device = deviceManager_.getCurrentAudioDevice();
  if (device == nullptr) return 0;
  const int pairs = device->getOutputChannelNames().size() / 2;
  const auto active = device->getActiveOutputChannels();
  for (int k = 0; k < pairs; ++k)
    if (active[2 * k]) return k;
  return -1;
}

void AudioMidiSetup::setOutputChannelPair(int pair) {
  if (deviceBusy()) return;
  if (deviceManager_.getCurrentDeviceTypeObject() == nullptr) return;
  auto* device = deviceManager_.getCurrentAudioDevice();
  if (device == nullptr) return;
  const int channels = device->getOutputChannelNames().size();
  // Only a pair the device has: a saved index from another device (or a
  // huge one) must not select channels that do not exist.
  if (pair < 0 || pair >= channels / 2) return;
  auto setup = deviceManager_.getAudioDeviceSetup();
  // Clears the device's channels before setting two, so exactly one pair stays active. Pair 1 of a
  // 4-channel device leaves bits 2 and 3 set, the pair shown as "3/4".
  setup.outputChannels.setRange(0, channels, false);
  setup.outputChannels.setBit(2 * pair);
  setup.outputChannels.setBit(2 * pair + 1);
  // Left true, this would make the manager replace the chosen bits with its default channels.
  setup.useDefaultOutputChannels = false;
  applySetup(setup);
}

std::vector<double> AudioMidiSetup::getAvailableSampleRates() {
  if (deviceBusy()) return {};
  auto* device = deviceManager_.getCurrentAudioDevice();
  if (device == nullptr) return {};
  const auto rates = device->getAvailableSampleRates();
  return {rates.begin(), rates.end()};
}

double AudioMidiSetup::getSampleRate() {
  if (deviceBusy()) return {};
  if (deviceManager_.getCurrentDeviceTypeObject() == nullptr) return 0.0;
  return deviceManager_.getAudioDeviceSetup().sampleRate;
}

void AudioMidiSetup::setSampleRate(double rate) {
  if (deviceBusy()) return;
  if (deviceManager_.getCurrentDeviceTypeObject() == nullptr) return;
  // Starting from the current setup keeps the device, channels and buffer size while only the rate
  // changes.
  auto setup = deviceManager_.getAudioDeviceSetup();
  setup.sampleRate = rate;
  applySetup(setup);
}

std::vector<int> AudioMidiSetup::getAvailableBufferSizes() {
  if (deviceBusy()) return {};
  auto* device = deviceManager_.getCurrentAudioDevice();
  if (device == nullptr) return {};
  const auto sizes = device->getAvailableBufferSizes();
  return {sizes.begin(), sizes.end()};
}

int AudioMidiSetup::getBufferSize() {
  if (deviceBusy()) return {};
  if (deviceManager_.getCurrentDeviceTypeObject() == nullptr) return 0;
  return deviceManager_.getAudioDeviceSetup().bufferSize;
}

void AudioMidiSetup::setBufferSize(int size) {
  if (deviceBusy()) return;
  if (deviceManager_.getCurrentDeviceTypeObject() == nullptr) return;
  auto setup = deviceManager_.getAudioDeviceSetup();
  setup.bufferSize = size;
  applySetup(setup);
}

// Looking also updates the known list, so a change is reported once. Known {A, B} and present {A,
// C} adds C and gives true; present {B, A} adds nothing and still gives true. Names are appended,
// so the caller passes an empty list.
bool AudioMidiSetup::checkMidiInputsChanged(std::vector<std::string>& newNames) {
  std::vector<std::string> present = getMidiInputNames();
  for (const auto& name : present)
    if (std::find(knownMidiInputs_.begin(), knownMidiInputs_.end(), name) == knownMidiInputs_.end())
      newNames.push_back(name);
  const bool changed = present != knownMidiInputs_;
  if (changed) knownMidiInputs_ = std::move(present);
  return changed;
}

void AudioMidiSetup::changeListenerCallback(juce::ChangeBroadcaster*) {
  // Told while a device call still runs: its end tells again.
  if (deviceBusy()) return;
  // The early return above leaves this flag alone, so saved settings still waiting are applied at
  // the notification sent when the running call ends.
  if (!savedSettingsApplied_) {
    // Set before applying, because applying changes the device and brings further notifications,
    // which must not apply the saved values again over a later choice.
    savedSettingsApplied_ = true;
    // Nothing saved to apply: the manager's first notification is not passed on.
    if (savedAudioDevice_.empty() || savedAudioOutput_.empty()) return;
    applySavedDevice();
  }
  sendChangeMessage();
}

// The order matters. The output is looked up in the current type's list, and choosing it resets
// the channels to the defaults, so the pair comes last, when the opened device's channel count can
// be checked. A rate or size of 0 and a pair of -1 mean nothing was saved and are skipped. If one
// step outlasts the wait, the later ones find the device busy and do nothing.
void AudioMidiSetup::applySavedDevice() {
  if (savedAudioDevice_.empty() || savedAudioOutput_.empty()) return;
  setDeviceType(savedAudioDevice_);
  setOutputDevice(savedAudioOutput_);
  if (savedSamplingRate_ != 0.0) setSampleRate(savedSamplingRate_);
  if (savedBufferSize_ != 0) setBufferSize(savedBufferSize_);
  if (savedOutputChannelIndex_ != -1) setOutputChannelPair(savedOutputChannelIndex_);
}

// An input that comes back gets its remembered state again, and an unknown one is enabled. Removal
// or a new order leaves newNames empty, but listeners are still told so they can show the new
// list.
void AudioMidiSetup::timerCallback() {
  std::vector<std::string> newNames;
  if (!checkMidiInputsChanged(newNames)) return;
  for (const auto& name : newNames) {
    if (const MidiInputSetting* remembered = findRemembered(name))
      setMidiInputEnabled(name, remembered->enabled);
    else
      setMidiInputEnabledAndRemember(name, true);
  }
  sendChangeMessage();
}

void AudioMidiSetup::applySetup(const juce::AudioDeviceManager::AudioDeviceSetup& setup) {
  // The setup is captured by value because the worker may still be reading it after this method
  // has returned.
  runOnDevice([this, setup] { deviceManager_.setAudioDeviceSetup(setup, true); });
}

// The pointer refers into midiInputSettings_ and holds only until that list is changed; null means
// the name has no entry.
const MidiInputSetting* AudioMidiSetup::findRemembered(const std::string& name) const {
  for (const auto& setting : midiInputSettings_)
    if (setting.name == name) return &setting;
  return nullptr;
}

}  // namespace zyq
