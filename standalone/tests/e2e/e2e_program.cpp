// The standalone program with one extra MIDI input, "Test MIDI Input", whose
// messages are read from the named pipe that QUORVANE_TEST_MIDI_FIFO names
// (three bytes per message), on a thread of its own as a MIDI driver would
// deliver them; and, when QUORVANE_TEST_STATE_FILE names a file, that state
// chunk handed to the engine once it is made (the program has no other way
// to load a patch until its editor exists), with the line
// "e2e: the state is loaded" on standard output once the engine runs it;
// and the line "e2e: the audio device plays" once an audio device has run
// for a moment with no device call pending, so a test can list the
// program's JACK ports without opening JACK clients of its own while the
// program scans for devices (closing a client while another one comes or
// goes can hang the client library).
// Everything else is the real program.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>
#include <vector>

#include "plugin/vst2/shell/generic_vst_plugin.h"
#include "plugin/vst2/shell/product_definition.h"
#include "script/toolkit/gui_host_interfaces.h"
#include "standalone/app/standalone_application.h"
#include "standalone/main_content_component.h"

QUORVANE_VST2_EXPORT AEffect* VSTPluginMain(audioMasterCallback host) {
  return GenericVSTPluginMain(host);
}

namespace {

constexpr const char* kInputName = "Test MIDI Input";

class PipeMidiInput : public zyq::MidiInputPorts {
 public:
  explicit PipeMidiInput(std::string path) : path_(std::move(path)) {
    thread_ = std::thread([this] { Run(); });
  }
  ~PipeMidiInput() override {
    stop_ = true;
    thread_.join();
  }

  std::vector<std::string> Names() override { return {kInputName}; }
  void SetEnabled(const std::string& name, bool enabled,
                  juce::MidiInputCallback* callback) override {
    if (name != kInputName) return;
    std::lock_guard<std::mutex> lock(mutex_);
    enabled_ = enabled;
    callback_ = enabled ? callback : nullptr;
  }
  bool IsEnabled(const std::string& name) override {
    std::lock_guard<std::mutex> lock(mutex_);
    return name == kInputName && enabled_;
  }

 private:
  void Run() {
    const int fd = ::open(path_.c_str(), O_RDWR | O_NONBLOCK);
    if (fd < 0) return;
    std::uint8_t message[3];
    size_t have = 0;
    while (!stop_) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const ssize_t n = ::read(fd, message + have, sizeof(message) - have);
      if (n <= 0) continue;
      have += static_cast<size_t>(n);
      if (have < sizeof(message)) continue;
      have = 0;
      std::lock_guard<std::mutex> lock(mutex_);
      if (callback_ != nullptr)
        callback_->handleIncomingMidiMessage(nullptr, juce::MidiMessage(message, 3));
    }
    ::close(fd);
  }

  std::string path_;
  std::mutex mutex_;
  bool enabled_ = false;
  juce::MidiInputCallback* callback_ = nullptr;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Watches, on the message thread, for the engine to run a handed state chunk:
// the engine loads it in a later safe context and until then reports the
// handed chunk as its state; once loaded it reports its own patch text, which
// differs (the test's patch text starts with a blank that the engine's own
// text never has). Then prints its line once and ends.
class LoadWatch : private juce::Timer {
 public:
  LoadWatch(AEffect* effect, const std::vector<char>& handed) : effect_(effect), handed_(handed) {
    startTimer(20);
  }

 private:
  void timerCallback() override {
    // The main window is gone: so is the engine.
    if (zyq::StandaloneInterface::Standalone == nullptr) {
      delete this;
      return;
    }
    void* data = nullptr;
    const VstIntPtr size = effect_->dispatcher(effect_, 23 /* effGetChunk */, 0, 0, &data, 0.0f);
    if (size <= 0 || data == nullptr) return;
    const char* bytes = static_cast<const char*>(data);
    if (std::equal(bytes, bytes + size, handed_.begin(), handed_.end())) return;
    std::printf("e2e: the state is loaded\n");
    std::fflush(stdout);
    delete this;
  }

  AEffect* effect_;
  const std::vector<char>& handed_;
};

// Watches, on the message thread, for the main window's audio device to play
// with no device call pending for kSteadyTicks checks in a row; then prints
// its line once and ends.
class DeviceWatch : private juce::Timer {
 public:
  DeviceWatch() { startTimer(20); }

 private:
  static constexpr int kSteadyTicks = 10;

  void timerCallback() override {
    auto* content = dynamic_cast<zyq::MainContentComponent*>(zyq::StandaloneInterface::Standalone);
    if (content == nullptr) {
      delete this;
      return;
    }
    juce::AudioIODevice* device = nullptr;
    if (!content->audioMidiSetup().deviceBusy())
      device = content->deviceManager().getCurrentAudioDevice();
    steadyTicks_ = device != nullptr && device->isPlaying() ? steadyTicks_ + 1 : 0;
    if (steadyTicks_ < kSteadyTicks) return;
    std::printf("e2e: the audio device plays\n");
    std::fflush(stdout);
    delete this;
  }

  int steadyTicks_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  zyq::ApplicationOptions options;
  options.entry = &VSTPluginMain;
  options.statusBarShown = kShowStandaloneStatusBar;
  if (const char* fifo = std::getenv("QUORVANE_TEST_MIDI_FIFO"))
    options.midiPorts = [path = std::string(fifo)] {
      return std::make_unique<PipeMidiInput>(path);
    };
  const char* state = std::getenv("QUORVANE_TEST_STATE_FILE");
  options.onEngineLoaded = [path = std::string(state != nullptr ? state : "")](AEffect* effect) {
    new DeviceWatch;  // ends itself
    if (path.empty()) return;
    std::ifstream in(path, std::ios::binary);
    static std::vector<char> chunk;
    chunk.assign(std::istreambuf_iterator<char>(in), {});
    effect->dispatcher(effect, 24 /* effSetChunk */, 0, static_cast<VstIntPtr>(chunk.size()),
                       chunk.data(), 0.0f);
    new LoadWatch(effect, chunk);  // ends itself
  };
  return zyq::RunStandaloneApplication(argc, argv, std::move(options));
}
