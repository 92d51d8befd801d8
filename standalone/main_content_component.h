// The standalone program's window content: hosts the engine in-process
// through its VST2 interface, embeds its editor, plays its stereo output on
// an audio device and feeds it the messages of the enabled MIDI inputs.
#pragma once

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <filesystem>
#include <functional>
#include <memory>

#include "script/toolkit/gui_host_interfaces.h"
#include "standalone/audio_midi_setup.h"
#include "standalone/in_process_host.h"
#include "standalone/setup_menu.h"

namespace zyq {

// What the host component is built from. The program passes its own entry
// point and keeps the rest; tests give fakes.
struct HostOptions {
  PluginEntry entry = nullptr;
  // Null: the device manager's MIDI inputs.
  std::unique_ptr<MidiInputPorts> midiPorts;
  std::filesystem::path settingsFile = StandaloneSettingsFile();
  // The product setting kShowStandaloneStatusBar (the program passes it on).
  bool statusBarShown = false;
  // Called once the engine is created (test tooling).
  std::function<void(AEffect*)> onEngineLoaded;
  // Null: the framework's audio device types (ALSA and JACK).
  std::function<void(juce::OwnedArray<juce::AudioIODeviceType>&)> deviceTypes;
};

// The device manager of the host component: the framework's device types, or
// the ones the options give.
class HostDeviceManager : public juce::AudioDeviceManager {
 public:
  explicit HostDeviceManager(
      std::function<void(juce::OwnedArray<juce::AudioIODeviceType>&)> deviceTypes)
      : deviceTypes_(std::move(deviceTypes)) {}
  void createAudioDeviceTypes(juce::OwnedArray<juce::AudioIODeviceType>& types) override {
    if (deviceTypes_)
      deviceTypes_(types);
    else
      juce::AudioDeviceManager::createAudioDeviceTypes(types);
  }

 private:
  std::function<void(juce::OwnedArray<juce::AudioIODeviceType>&)> deviceTypes_;
};

class MainContentComponent : public juce::MidiInputCallback,
                             public juce::Component,
                             public juce::AudioSource,
                             public juce::Button::Listener,
                             public juce::Timer,
                             public vst::AudioMasterListener,
                             public StandaloneInterface {
 public:
  explicit MainContentComponent(HostOptions options);
  ~MainContentComponent() override;

  void handleIncomingMidiMessage(juce::MidiInput* source,
                                 const juce::MidiMessage& message) override;
  void prepareToPlay(int samplesPerBlockExpected, double sampleRate) override;
  void getNextAudioBlock(const juce::AudioSourceChannelInfo& info) override;
  void releaseResources() override;
  void paint(juce::Graphics& g) override;
  void resized() override;
  void showAudioAndMidiSetup();
  // The engine GUI's view of this component: the set-up dialog; a new GUI
  // state needs nothing here.
  void ShowAudioAndMidiSetup() override { showAudioAndMidiSetup(); }
  void GuiStateCreated(lua_State* L) override { guiState_ = L; }
  VstIntPtr audioMasterCallback(AEffect* effect, std::int32_t opcode, std::int32_t index,
                                VstIntPtr value, void* ptr, float opt) override;
  void buttonClicked(juce::Button* button) override;
  void timerCallback() override;

  // Creates the engine, embeds its editor and opens the audio device. False
  // (with a message on the standard error stream and in the window) when the
  // entry point gave no engine; the window and the set-up dialog still work.
  bool loadPlugin();

  AEffect* effect() const { return host_.effect(); }
  AudioMidiSetup& audioMidiSetup() { return audioMidiSetup_; }
  juce::AudioDeviceManager& deviceManager() { return deviceManager_; }
  // Set while the audio device does not answer (a device call still runs
  // after the bounded wait: a JACK server that hangs): what the notice says.
  bool audioDeviceHangs() const { return audioHangs_; }
  juce::TextButton& setupButton() { return setupButton_; }
  juce::Label& cpuLabel() { return cpuLabel_; }
  bool cpuWarning() const { return cpuWarning_; }
  // The CPU label's colour and text for a load of 0 to 1 (the timer's work).
  void showCpuLoad(double load);
  // Set when loadPlugin found no engine: what the window says.
  const juce::String& engineError() const { return engineError_; }
  // Set while no audio device is open after start or a set-up: what the
  // window's notice says (it offers Setup); empty while a device runs.
  const juce::String& audioDeviceError() const { return audioDeviceError_; }
  juce::AlertWindow* audioDeviceNotice() const { return audioNotice_.getComponent(); }
  // Title of the notice window.
  static constexpr const char* kAudioNoticeTitle = "Audio Device";

 private:
  void shutdownAudio();
  // A size the user gave the window: the editor takes the largest zoom that
  // fits it and the window takes the editor's size at that zoom.
  void fitEditorToWindow();
  // Shows or closes the notice of a device that could not be opened.
  void checkAudioDevice();
  // Plays the engine on the device manager's devices (once the device
  // calls answer).
  void attachPlayer();
  void showAudioNotice(const juce::String& text, bool offerSetup);

  // Owned here, but leaked at the end while a device call hangs in it.
  std::unique_ptr<HostDeviceManager> ownedDeviceManager_;
  HostDeviceManager& deviceManager_;
  juce::AudioSourcePlayer player_;
  PluginEntry entry_;
  std::function<void(AEffect*)> onEngineLoaded_;
  InProcessEngineHost host_;
  ButtonStyle buttonStyle_;
  juce::TextButton setupButton_;
  juce::Label cpuLabel_;
  bool cpuWarning_ = false;
  AudioMidiSetup audioMidiSetup_;
  bool firstTick_ = true;
  bool statusBarShown_;
  int statusBarHeight_;
  bool audioOpen_ = false;
  bool playerAttached_ = false;
  bool audioHangs_ = false;
  // Written by the device worker's first call, read once it answered.
  std::shared_ptr<juce::String> initialiseError_ = std::make_shared<juce::String>();
  juce::String engineError_;
  juce::String audioDeviceError_;
  int ticks_ = 0;
  // The editor's Lua state (its zoom is asked for there), the size the
  // content last took for the editor, and the timer ticks since the user
  // last resized the window (-1: none pending; the fit waits until the
  // resizing rests).
  lua_State* guiState_ = nullptr;
  juce::Rectangle<int> editorSize_;
  int userResizeTicks_ = -1;
  juce::Component::SafePointer<juce::AlertWindow> audioNotice_;
  // The open set-up dialog: closed before the settings it shows go away (a
  // quit while it is open leaves its deletion to a message that never comes).
  juce::Component::SafePointer<juce::DialogWindow> setupDialog_;
};

// The main window: the host component as its content.
class MainWindow : public juce::DocumentWindow {
 public:
  MainWindow(const juce::String& name, HostOptions options);
  ~MainWindow() override;
  void closeButtonPressed() override;
  MainContentComponent& content() { return *content_; }

 private:
  std::unique_ptr<MainContentComponent> content_;
};

}  // namespace zyq
