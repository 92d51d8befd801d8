#include "standalone/audio_midi_setup.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <system_error>

namespace zyq {

namespace {

using json = nlohmann::json;

constexpr const char* kSettingsVersion = "0.0.1";
constexpr const char* kSettingsFileName = "Standalone Settings.json";
constexpr const char* kVendorFolder = "Kestrune Audio";
// A settings file is a few hundred bytes; anything far larger is not one, and
// is not read into memory.
constexpr std::uintmax_t kMaxSettingsFileSize = 1 << 20;

// A JSON number as a 32-bit integer: integers are limited to the range,
// floating-point values are truncated and limited; non-finite values give 0.
int ToInt32(const json& value) {
  constexpr auto lo = std::numeric_limits<int>::min();
  constexpr auto hi = std::numeric_limits<int>::max();
  if (value.is_number_unsigned()) {
    const auto v = value.get<std::uint64_t>();
    return v > static_cast<std::uint64_t>(hi) ? hi : static_cast<int>(v);
  }
  if (value.is_number_integer()) {
    const auto v = value.get<std::int64_t>();
    return static_cast<int>(std::clamp<std::int64_t>(v, lo, hi));
  }
  const double v = value.get<double>();
  if (!std::isfinite(v)) return 0;
  if (v <= lo) return lo;
  if (v >= hi) return hi;
  return static_cast<int>(v);
}

std::string ToStd(const juce::String& s) {
  return s.toStdString();
}

std::vector<std::string> ToStd(const juce::StringArray& names) {
  std::vector<std::string> out;
  out.reserve(static_cast<size_t>(names.size()));
  for (const auto& name : names) out.push_back(name.toStdString());
  return out;
}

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
    manager_.setMidiInputDeviceEnabled(id, enabled);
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

 private:
  static juce::String IdentifierOf(const std::string& name) {
    const juce::String wanted = juce::String::fromUTF8(name.c_str());
    for (const auto& device : juce::MidiInput::getAvailableDevices())
      if (device.name == wanted) return device.identifier;
    return {};
  }

  juce::AudioDeviceManager& manager_;
};

// Writes text as the file at path: into a new file beside it, which is then
// renamed over it, so that nothing at the path is ever opened for writing (a
// FIFO would block the program for good) and a reader never meets half a
// file. Only a missing or regular file is replaced (through a symbolic link
// to one, the file it names); anything else there is left alone and the
// reason is returned. A file that cannot be written is skipped silently.
std::optional<std::string> ReplaceFile(const std::filesystem::path& path, const std::string& text) {
  std::error_code error;
  std::filesystem::path target = path;
  if (std::filesystem::is_symlink(std::filesystem::symlink_status(path, error))) {
    target = std::filesystem::weakly_canonical(path, error);
    if (error) return std::nullopt;
  }
  struct stat existing {};
  const bool exists = ::stat(target.c_str(), &existing) == 0;
  if (exists && !S_ISREG(existing.st_mode)) {
    return "Standalone settings not saved: " + path.string() + " is not a regular file.";
  }
  std::string name = target.string() + ".XXXXXX";
  const int fd = ::mkstemp(name.data());
  if (fd < 0) return std::nullopt;
  ::fchmod(fd, exists ? (existing.st_mode & 07777) : 0644);
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  const bool complete = written == text.size() && ::fsync(fd) == 0;
  if (::close(fd) != 0 || !complete || ::rename(name.c_str(), target.c_str()) != 0) {
    ::unlink(name.c_str());
  }
  return std::nullopt;
}

}  // namespace

std::unique_ptr<MidiInputPorts> DeviceManagerMidiInputs(juce::AudioDeviceManager& manager) {
  return std::make_unique<ManagerMidiInputs>(manager);
}

ParsedSettings ParseStandaloneSettings(std::string_view text) {
  ParsedSettings result;
  const auto fail = [&result](const char* what) {
    result.settings = StandaloneSettings{};
    result.loaded = false;
    result.error = std::string("Error in standalone settings : ") + what;
    return result;
  };

  json root = json::parse(text.begin(), text.end(), nullptr, false);
  if (root.is_discarded()) return fail("Parsing error.");
  // A root that is not an object has no members: no version.
  if (!root.is_object()) return fail("No version.");

  const auto member = [](const json& object, const char* key) -> const json* {
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
  };

  const json* version = member(root, "version");
  if (version == nullptr || version->empty()) return fail("No version.");
  if (!version->is_string() || version->get_ref<const std::string&>() != kSettingsVersion)
    return fail("Wrong settings version.");

  const json* audio = member(root, "audio");
  if (audio == nullptr || audio->empty()) return fail("No audio settings.");
  // A value that is not an object holds none of the audio keys.
  if (!audio->is_object()) return fail("Wrong audio settings.");

  const json* device = member(*audio, "audio_device");
  const json* output = member(*audio, "audio_output");
  const json* rate = member(*audio, "sampling_rate");
  const json* size = member(*audio, "buffer_size");
  for (const json* value : {device, output, rate, size})
    if (value == nullptr || value->is_null()) return fail("Wrong audio settings.");
  if (!device->is_string() || !output->is_string() || !rate->is_number() || !size->is_number())
    return fail("Wrong audio setting value.");

  StandaloneSettings& s = result.settings;
  s.audioDevice = device->get<std::string>();
  s.audioOutput = output->get<std::string>();
  s.samplingRate = rate->get<double>();
  if (!std::isfinite(s.samplingRate)) s.samplingRate = 0.0;
  s.bufferSize = ToInt32(*size);
  const json* index = member(*audio, "output_channel_index");
  s.outputChannelIndex = index != nullptr && index->is_number() ? ToInt32(*index) : 0;
  if (s.outputChannelIndex == -1) s.outputChannelIndex = 0;

  const json* midi = member(root, "midi");
  if (midi == nullptr || midi->is_null()) return fail("No midi settings.");

  result.loaded = true;
  if (!midi->is_object()) {
    result.error = "Error in standalone settings : Wrong midi settings.";
    return result;
  }
  for (const auto& [name, value] : midi->items()) {
    if (!value.is_boolean()) {
      result.error = "Error in standalone settings : Wrong midi settings.";
      break;
    }
    s.midiInputSettings.push_back({name, value.get<bool>()});
  }
  return result;
}

std::string applicationNameFromExecutable() {
  std::error_code error;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return {};
  return exe.stem().string();
}

std::filesystem::path settingsDirectory() {
  std::filesystem::path config;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && *xdg != '\0') {
    config = xdg;
  } else if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    config = std::filesystem::path(home) / ".config";
  } else {
    config = ".config";
  }
  return std::filesystem::absolute(config) / kVendorFolder / applicationNameFromExecutable();
}

std::filesystem::path StandaloneSettingsFile() {
  return settingsDirectory() / "Settings" / kSettingsFileName;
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
  knownMidiInputs_ = getMidiInputNames();
  StandaloneSettings saved = loadSettings();
  savedAudioDevice_ = saved.audioDevice;
  savedAudioOutput_ = saved.audioOutput;
  savedOutputChannelIndex_ = saved.outputChannelIndex;
  savedSamplingRate_ = saved.samplingRate;
  savedBufferSize_ = saved.bufferSize;
  midiInputSettings_ = std::move(saved.midiInputSettings);
  for (const auto& setting : midiInputSettings_) setMidiInputEnabled(setting.name, setting.enabled);
  for (const auto& name : knownMidiInputs_)
    if (findRemembered(name) == nullptr) setMidiInputEnabledAndRemember(name, true);
  startTimer(1000);
}

AudioMidiSetup::~AudioMidiSetup() {
  stopTimer();
  deviceManager_.removeChangeListener(this);
}

StandaloneSettings AudioMidiSetup::loadSettings() {
  settingsLoaded_ = false;
  std::error_code error;
  if (!std::filesystem::is_regular_file(settingsFile_, error)) return {};
  const auto size = std::filesystem::file_size(settingsFile_, error);
  if (error) return {};
  if (size > kMaxSettingsFileSize) {
    std::fprintf(stderr, "Error in standalone settings : File too large.\n");
    return {};
  }
  std::ifstream in(settingsFile_, std::ios::binary);
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return {};
  loadedText_ = text.str();
  ParsedSettings parsed = ParseStandaloneSettings(loadedText_);
  if (!parsed.error.empty()) std::fprintf(stderr, "%s\n", parsed.error.c_str());
  settingsLoaded_ = parsed.loaded;
  return std::move(parsed.settings);
}

void AudioMidiSetup::saveSettings() {
  json midi = json::object();
  const std::vector<std::string> present = getMidiInputNames();
  for (const auto& name : present) midi[name] = isMidiInputEnabled(name);
  for (const auto& setting : midiInputSettings_)
    if (std::find(present.begin(), present.end(), setting.name) == present.end())
      midi[setting.name] = setting.enabled;

  // Without an open device (a JACK server that is not running, a busy
  // card) the device chosen before stays: an empty one must not replace it.
  const bool deviceOpen = deviceManager_.getCurrentAudioDevice() != nullptr;
  json audio = json::object();
  audio["audio_device"] = deviceOpen ? getCurrentDeviceTypeName() : savedAudioDevice_;
  audio["audio_output"] = deviceOpen ? getOutputDeviceName() : savedAudioOutput_;
  audio["sampling_rate"] = deviceOpen ? getSampleRate() : savedSamplingRate_;
  audio["buffer_size"] = deviceOpen ? getBufferSize() : savedBufferSize_;
  audio["output_channel_index"] =
      deviceOpen ? getOutputChannelPairIndex() : savedOutputChannelIndex_;

  json root = json::object();
  root["version"] = kSettingsVersion;
  root["audio"] = std::move(audio);
  root["midi"] = std::move(midi);

  // Nothing new to keep: the file stays as it is, byte for byte.
  if (!deviceOpen && settingsLoaded_ && json::accept(loadedText_) &&
      json::parse(loadedText_, nullptr, false) == root)
    return;

  std::error_code error;
  std::filesystem::create_directories(settingsFile_.parent_path(), error);
  const std::optional<std::string> refused =
      ReplaceFile(settingsFile_, root.dump(4, ' ', false, json::error_handler_t::replace) + '\n');
  if (refused) std::fprintf(stderr, "%s\n", refused->c_str());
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

std::vector<std::string> AudioMidiSetup::getDeviceTypeNames() {
  std::vector<std::string> names;
  for (auto* type : deviceManager_.getAvailableDeviceTypes())
    names.push_back(type->getTypeName().toStdString());
  return names;
}

std::string AudioMidiSetup::getCurrentDeviceTypeName() {
  return ToStd(deviceManager_.getCurrentAudioDeviceType());
}

void AudioMidiSetup::setDeviceType(const std::string& name) {
  deviceManager_.setCurrentAudioDeviceType(juce::String::fromUTF8(name.c_str()), true);
}

std::vector<std::string> AudioMidiSetup::getOutputDeviceNames() {
  auto* type = deviceManager_.getCurrentDeviceTypeObject();
  if (type == nullptr) return {};
  return ToStd(type->getDeviceNames(false));
}

std::string AudioMidiSetup::getOutputDeviceName() {
  if (deviceManager_.getCurrentDeviceTypeObject() == nullptr) return {};
  return ToStd(deviceManager_.getAudioDeviceSetup().outputDeviceName);
}

void AudioMidiSetup::setOutputDevice(const std::string& name) {
  auto* type = deviceManager_.getCurrentDeviceTypeObject();
  if (type == nullptr) return;
  const juce::String wanted = juce::String::fromUTF8(name.c_str());
  if (!type->getDeviceNames(false).contains(wanted)) return;
  auto setup = deviceManager_.getAudioDeviceSetup();
  setup.outputDeviceName = wanted;
  setup.useDefaultOutputChannels = true;
  applySetup(setup);
}

std::vector<std::string> AudioMidiSetup::getOutputChannelPairNames() {
  auto* device = deviceManager_.getCurrentAudioDevice();
  if (device == nullptr) return {};
  const int pairs = device->getOutputChannelNames().size() / 2;
  std::vector<std::string> names;
  for (int k = 0; k < pairs; ++k)
    names.push_back(std::to_string(2 * k + 1) + "/" + std::to_string(2 * k + 2));
  return names;
}

bool AudioMidiSetup::isOutputChannelPairActive(int pair) {
  auto* device = deviceManager_.getCurrentAudioDevice();
  if (device == nullptr || pair < 0 || pair >= device->getOutputChannelNames().size() / 2)
    return false;
  const auto active = device->getActiveOutputChannels();
  return active[2 * pair] && active[2 * pair + 1];
}

int AudioMidiSetup::getOutputChannelPairIndex() {
  auto* device = deviceManager_.getCurrentAudioDevice();
  if (device == nullptr) return 0;
  const int pairs = device->getOutputChannelNames().size() / 2;
  const auto active = device->getActiveOutputChannels();
  for (int k = 0; k < pairs; ++k)
    if (active[2 * k]) return k;
  return -1;
}

void AudioMidiSetup::setOutputChannelPair(int pair) {
  if (deviceManager_.getCurrentDeviceTypeObject() == nullptr) return;
  auto* device = deviceManager_.getCurrentAudioDevice();
  if (device == nullptr) return;
  const int channels = device->getOutputChannelNames().size();
  // Only a pair the device has: a saved index from another device (or a
  // huge one) must not select channels that do not exist.
  if (pair < 0 || pair >= channels / 2) return;
  auto setup = deviceManager_.getAudioDeviceSetup();
  setup.outputChannels.setRange(0, channels, false);
  setup.outputChannels.setBit(2 * pair);
  setup.outputChannels.setBit(2 * pair + 1);
  setup.useDefaultOutputChannels = false;
  applySetup(setup);
}

std::vector<double> AudioMidiSetup::getAvailableSampleRates() {
  auto* device = deviceManager_.getCurrentAudioDevice();
  if (device == nullptr) return {};
  const auto rates = device->getAvailableSampleRates();
  return {rates.begin(), rates.end()};
}

double AudioMidiSetup::getSampleRate() {
  if (deviceManager_.getCurrentDeviceTypeObject() == nullptr) return 0.0;
  return deviceManager_.getAudioDeviceSetup().sampleRate;
}

void AudioMidiSetup::setSampleRate(double rate) {
  if (deviceManager_.getCurrentDeviceTypeObject() == nullptr) return;
  auto setup = deviceManager_.getAudioDeviceSetup();
  setup.sampleRate = rate;
  applySetup(setup);
}

std::vector<int> AudioMidiSetup::getAvailableBufferSizes() {
  auto* device = deviceManager_.getCurrentAudioDevice();
  if (device == nullptr) return {};
  const auto sizes = device->getAvailableBufferSizes();
  return {sizes.begin(), sizes.end()};
}

int AudioMidiSetup::getBufferSize() {
  if (deviceManager_.getCurrentDeviceTypeObject() == nullptr) return 0;
  return deviceManager_.getAudioDeviceSetup().bufferSize;
}

void AudioMidiSetup::setBufferSize(int size) {
  if (deviceManager_.getCurrentDeviceTypeObject() == nullptr) return;
  auto setup = deviceManager_.getAudioDeviceSetup();
  setup.bufferSize = size;
  applySetup(setup);
}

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
  if (!savedSettingsApplied_) {
    savedSettingsApplied_ = true;
    if (savedAudioDevice_.empty() || savedAudioOutput_.empty()) return;
    setDeviceType(savedAudioDevice_);
    setOutputDevice(savedAudioOutput_);
    if (savedSamplingRate_ != 0.0) setSampleRate(savedSamplingRate_);
    if (savedBufferSize_ != 0) setBufferSize(savedBufferSize_);
    if (savedOutputChannelIndex_ != -1) setOutputChannelPair(savedOutputChannelIndex_);
  }
  sendChangeMessage();
}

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
  deviceManager_.setAudioDeviceSetup(setup, true);
}

const MidiInputSetting* AudioMidiSetup::findRemembered(const std::string& name) const {
  for (const auto& setting : midiInputSettings_)
    if (setting.name == name) return &setting;
  return nullptr;
}

}  // namespace zyq
