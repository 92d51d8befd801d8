// The standalone program's device settings: which audio device type, output
// device, output channel pair, sample rate and buffer size it uses and which
// MIDI inputs are enabled. It applies the saved settings at the device
// manager's first change notification, watches MIDI inputs being plugged in
// and out, offers the set-up dialog its lists and setters, and keeps the
// settings file (settings_file.h).
#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "standalone/device_worker.h"
#include "standalone/settings_file.h"

namespace zyq {

// The MIDI inputs as the settings see them, by name. The program uses the
// device manager's inputs; tests give a set of their own.
class MidiInputPorts {
 public:
  virtual ~MidiInputPorts() = default;
  // Names of the inputs present now, in the system's order.
  virtual std::vector<std::string> Names() = 0;
  // Enables or disables the named input and registers or removes the callback
  // for it. An input that is not present is left alone.
  virtual void SetEnabled(const std::string& name, bool enabled,
                          juce::MidiInputCallback* callback) = 0;
  virtual bool IsEnabled(const std::string& name) = 0;
  // Why no input can exist here (no MIDI system to ask), in words; empty
  // when inputs can come and go.
  virtual std::string Unavailable() { return {}; }
};

// The MIDI inputs come through the ALSA sequencer: the reason in words when
// its device (normally /dev/snd/seq) cannot be opened, else empty.
std::string AlsaSequencerUnavailable(const std::filesystem::path& device = "/dev/snd/seq");

// The device manager's MIDI inputs.
std::unique_ptr<MidiInputPorts> DeviceManagerMidiInputs(juce::AudioDeviceManager& manager);

class AudioMidiSetup : public juce::ChangeBroadcaster,
                       public juce::ChangeListener,
                       public juce::Timer {
 public:
  // Reads the settings file, enables the MIDI inputs and starts the 1000 ms
  // MIDI poll. Without ports the device manager's inputs are used.
  AudioMidiSetup(juce::AudioDeviceManager& deviceManager, juce::MidiInputCallback* midiCallback,
                 std::unique_ptr<MidiInputPorts> ports = nullptr,
                 std::filesystem::path settingsFile = StandaloneSettingsFile());
  ~AudioMidiSetup() override;

  StandaloneSettings loadSettings();
  void saveSettings();
  bool settingsLoaded() const { return settingsLoaded_; }
  const std::filesystem::path& settingsFile() const { return settingsFile_; }

  std::vector<std::string> getMidiInputNames();
  void setMidiInputEnabled(const std::string& name, bool enabled);
  void setMidiInputEnabledAndRemember(const std::string& name, bool enabled);
  bool isMidiInputEnabled(const std::string& name);
  // What the set-up dialog says in place of an empty list of MIDI inputs:
  // why none can exist, or that none is connected; empty while there are
  // inputs.
  std::string midiInputsNote();

  std::vector<std::string> getDeviceTypeNames();
  // Asks every device type for its devices anew (a JACK server started
  // after the program has ports now); without an open device, opens the
  // chosen type's saved or default output when it is there now.
  void rescanDevices();
  std::string getCurrentDeviceTypeName();
  void setDeviceType(const std::string& name);
  std::vector<std::string> getOutputDeviceNames();
  std::string getOutputDeviceName();
  void setOutputDevice(const std::string& name);

  std::vector<std::string> getOutputChannelPairNames();
  bool isOutputChannelPairActive(int pair);
  int getOutputChannelPairIndex();
  void setOutputChannelPair(int pair);

  std::vector<double> getAvailableSampleRates();
  double getSampleRate();
  void setSampleRate(double rate);
  std::vector<int> getAvailableBufferSizes();
  int getBufferSize();
  void setBufferSize(int size);

  // Present names not seen at the last look go to newNames; true when the
  // list of present inputs changed (length or any position).
  bool checkMidiInputsChanged(std::vector<std::string>& newNames);

  juce::AudioDeviceManager& deviceManager() { return deviceManager_; }

  // The device manager's calls that may wait on a driver run on a worker
  // thread; the message thread waits for each at most this long.
  static constexpr std::chrono::milliseconds kDeviceWait{1500};
  // Runs call (which uses the device manager) on the device worker: true
  // when it ended within kDeviceWait. While a call is still running the
  // device is busy: the getters answer as without a device, the setters do
  // nothing, and this answers false at once.
  bool runOnDevice(std::function<void()> call);
  bool deviceBusy() const { return worker_.Busy(); }

  void changeListenerCallback(juce::ChangeBroadcaster* source) override;
  void timerCallback() override;

 private:
  void applySetup(const juce::AudioDeviceManager::AudioDeviceSetup& setup);
  // The saved device, rate, buffer size and channel pair.
  void applySavedDevice();
  const MidiInputSetting* findRemembered(const std::string& name) const;

  juce::AudioDeviceManager& deviceManager_;
  juce::MidiInputCallback* midiCallback_;
  std::unique_ptr<MidiInputPorts> ports_;
  std::filesystem::path settingsFile_;
  std::vector<std::string> knownMidiInputs_;
  bool savedSettingsApplied_ = false;
  bool settingsLoaded_ = false;
  std::string savedAudioDevice_;
  std::string savedAudioOutput_;
  int savedOutputChannelIndex_ = 0;
  double savedSamplingRate_ = 0.0;
  int savedBufferSize_ = 0;
  std::vector<MidiInputSetting> midiInputSettings_;
  StandaloneSettings loadedSettings_;  // the settings file as it was read
  // Last member: ended (or left behind) before the rest goes. A call that
  // ends has the device manager tell its listeners (this object among them)
  // again: its own messages may have come while the call was still ending.
  DeviceWorker worker_{[this] { deviceManager_.sendChangeMessage(); }};
};

}  // namespace zyq
