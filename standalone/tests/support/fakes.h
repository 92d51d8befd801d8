// Fakes for the standalone tests: audio device types and devices that a test
// describes and drives by hand, MIDI inputs by name, and a VST2 effect that
// records what its host does with it.
#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

#include <array>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "plugin/vst2/vst2_abi.h"
#include "standalone/audio_midi_setup.h"

namespace zyq::testing {

struct FakeDeviceProfile {
  std::string name;
  int outputChannels = 2;
  std::vector<double> rates = {44100.0, 48000.0};
  std::vector<int> bufferSizes = {128, 256, 512};
  int defaultBufferSize = 256;
  bool hasControlPanel = false;
  bool failsToOpen = false;  // a busy card: open answers an error
  // A driver that hangs (a JACK server that hangs): open waits until the
  // test lets it answer (FakeDevice::LetHungOpensAnswer).
  bool hangsInOpen = false;
  // A device that comes late (a JACK server started after the program): when
  // set, its type lists it from the first scan after the test set it true.
  std::shared_ptr<bool> arrived = nullptr;
};

// One audio device. It runs no thread: RunBlock calls the device callback
// the way a driver would.
class FakeDevice : public juce::AudioIODevice {
 public:
  FakeDevice(const FakeDeviceProfile& profile, const juce::String& typeName);
  ~FakeDevice() override;

  juce::StringArray getOutputChannelNames() override;
  juce::StringArray getInputChannelNames() override { return {}; }
  juce::Array<double> getAvailableSampleRates() override;
  juce::Array<int> getAvailableBufferSizes() override;
  int getDefaultBufferSize() override { return profile_.defaultBufferSize; }
  juce::String open(const juce::BigInteger& inputs, const juce::BigInteger& outputs,
                    double sampleRate, int bufferSize) override;
  void close() override;
  bool isOpen() override { return open_; }
  void start(juce::AudioIODeviceCallback* callback) override;
  void stop() override;
  bool isPlaying() override { return callback_ != nullptr; }
  juce::String getLastError() override { return {}; }
  int getCurrentBufferSizeSamples() override { return bufferSize_; }
  double getCurrentSampleRate() override { return sampleRate_; }
  int getCurrentBitDepth() override { return 32; }
  juce::BigInteger getActiveOutputChannels() const override { return active_; }
  juce::BigInteger getActiveInputChannels() const override { return {}; }
  int getOutputLatencyInSamples() override { return 0; }
  int getInputLatencyInSamples() override { return 0; }
  bool hasControlPanel() const override { return profile_.hasControlPanel; }
  bool showControlPanel() override;

  // One device buffer of the given length through the callback; the output
  // channels' samples are returned (one vector per active channel).
  std::vector<std::vector<float>> RunBlock(int frames);

  static int controlPanelsShown;
  // Opens of devices that hang wait until this is called; HoldHungOpens
  // makes them wait again (each test starts so).
  static void LetHungOpensAnswer();
  static void HoldHungOpens();

 private:
  FakeDeviceProfile profile_;
  bool open_ = false;
  double sampleRate_ = 0.0;
  int bufferSize_ = 0;
  juce::BigInteger active_;
  juce::AudioIODeviceCallback* callback_ = nullptr;
};

class FakeDeviceType : public juce::AudioIODeviceType {
 public:
  FakeDeviceType(const juce::String& name, std::vector<FakeDeviceProfile> devices)
      : juce::AudioIODeviceType(name), devices_(std::move(devices)) {
    scanForDevices();
  }
  void scanForDevices() override;
  juce::StringArray getDeviceNames(bool wantInputNames) const override;
  int getDefaultDeviceIndex(bool) const override { return 0; }
  int getIndexOfDevice(juce::AudioIODevice* device, bool asInput) const override;
  bool hasSeparateInputsAndOutputs() const override { return true; }
  juce::AudioIODevice* createDevice(const juce::String& outputName,
                                    const juce::String& inputName) override;

 private:
  std::vector<FakeDeviceProfile> devices_;
  std::vector<FakeDeviceProfile> listed_;  // as the last scan found them
};

// A device manager with the given device types only.
class FakeDeviceManager : public juce::AudioDeviceManager {
 public:
  using Types = std::vector<std::pair<std::string, std::vector<FakeDeviceProfile>>>;
  explicit FakeDeviceManager(Types types) : types_(std::move(types)) {}
  void createAudioDeviceTypes(juce::OwnedArray<juce::AudioIODeviceType>& types) override;

 private:
  Types types_;
};

// The same types for a host component's options.
void AddFakeDeviceTypes(const FakeDeviceManager::Types& types,
                        juce::OwnedArray<juce::AudioIODeviceType>& out);

// MIDI inputs by name: a test plugs them in and out.
class FakeMidiInputs : public MidiInputPorts {
 public:
  struct State {
    std::vector<std::string> present;
    std::map<std::string, bool> enabled;
    std::map<std::string, juce::MidiInputCallback*> callbacks;
    std::string unavailable;  // why no input can exist, when set
  };
  explicit FakeMidiInputs(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::vector<std::string> Names() override { return state_->present; }
  void SetEnabled(const std::string& name, bool enabled,
                  juce::MidiInputCallback* callback) override;
  bool IsEnabled(const std::string& name) override;
  std::string Unavailable() override { return state_->unavailable; }

 private:
  std::shared_ptr<State> state_;
};

// A VST2 effect that records the host's calls: dispatcher opcodes with their
// values, the events of each effProcessEvents, and the output pointers and
// frame counts of processReplacing, into which it writes a constant.
struct FakeEffect {
  struct Call {
    std::int32_t opcode;
    VstIntPtr value;
    float opt;
  };
  AEffect effect{};
  std::vector<Call> calls;
  std::vector<std::vector<std::array<std::uint8_t, 4>>> eventBlocks;
  std::vector<int> processedFrames;
  std::vector<int> outputPointerCounts;  // leading non-null pointers
  float outputValue = 0.5f;
  ERect editorRect{0, 0, 300, 400};
  audioMasterCallback host = nullptr;
  bool returnNull = false;
  std::string productString;  // what the host answered while the effect was built
  VstIntPtr versionAnswer = 0;
  bool closed = false;

  FakeEffect();
  std::vector<std::int32_t> Opcodes() const;
};

// The fake effect the entry point below hands out (reset by each test).
FakeEffect& CurrentFakeEffect();
void ResetFakeEffect();
AEffect* FakeEntry(audioMasterCallback host);

}  // namespace zyq::testing
