#pragma once
// A recording engine and parameter controller for the synth controller's
// tests, and a fixture that drives a controller with a test script.

#include <lua.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "engine/zyq_dsp_interface.h"
#include "plugin/script/synth_controller.h"
#include "plugin/services/parameter_controller_interface.h"

// Renders a constant 0.5 on every output; records what it is given.
class FakeDsp : public ZyqDSPInterface {
 public:
  struct ReceivedEvent {
    uint64_t position;  // frames since the first processed slice
    MidiEvent event;
  };

  int parameters = 4;
  int hostParameters = 2;
  int outputFloatCount = 2;
  std::atomic<float> outputFloatValue{0.0f};
  // While set, Process waits until it is cleared.
  std::atomic<bool> holdProcess{false};
  std::atomic<bool> inProcess{false};

  int GetParameterCount() override { return parameters; }
  int GetHostParameterCount() override { return hostParameters; }
  float GetParameter(uint64_t index) override;
  void SetParameter(uint64_t index, float value) override;
  int GetOutputFloatCount() override { return outputFloatCount; }
  float GetOutputFloat(uint64_t /*index*/) override { return outputFloatValue.load(); }
  void SetSampleRate(float sampleRate) override;
  void Close() override { Log("Close"); }
  bool Process(MidiEventList* midi, void* reserved, float* const* inputs, float* const* outputs,
               uint64_t frames, uint64_t inputCount, uint64_t outputCount,
               const TransportInfo* transport) override;
  int64_t DoSpecialRequest(int32_t code, void* data, void* result) override;

  void Log(const std::string& entry);
  std::vector<std::string> LogCopy();
  void ClearLog();
  std::vector<ReceivedEvent> Events();
  uint64_t Position();
  int SetParameterCalls();

  float values[8]{0.1f, 0.2f, 0.3f, 0.4f, 0, 0, 0, 0};
  std::vector<int32_t> requests;
  // Request 2400: the text last loaded, and loads that ran during a slice.
  std::string loadedState;
  int overlaps = 0;
  // Called by each load (request 2400), on the loading thread.
  std::function<void()> onLoad;
  std::string LoadedState() {
    std::lock_guard<std::mutex> lock(mutex_);
    return loadedState;
  }
  int Overlaps() {
    std::lock_guard<std::mutex> lock(mutex_);
    return overlaps;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> log_;
  std::vector<ReceivedEvent> events_;
  uint64_t position_ = 0;
  int setParameterCalls_ = 0;
};

// Plain values kept as they are.
class FakeParameterController : public ZyqParameterControllerInterface {
 public:
  void SetParameter(uint64_t index, float plainValue) override {
    if (index < 8) values[index].store(plainValue);
  }
  float GetParameter(uint64_t index) override { return index < 8 ? values[index].load() : 0.0f; }
  std::atomic<float> values[8]{};
};

// Runs chunk under the controller's lock; returns the first result as a
// number (nil and errors give -9999).
double RunNumber(ZyqSynthController& controller, const std::string& chunk);
// The same for a string result ("<error>" on failure).
std::string RunString(ZyqSynthController& controller, const std::string& chunk);

// A controller over a FakeDsp, with script set up before Init: the test
// script defines callbacks and may call testlog(text) into the engine's log.
struct ControllerRig {
  // A gate given is installed before Init starts the idle thread.
  // A parameter controller given replaces the fake one.
  explicit ControllerRig(const std::string& script, int outputFloats = 2,
                         MessageThreadGate* gate = nullptr,
                         ZyqParameterControllerInterface* parameterController = nullptr);
  ~ControllerRig();

  // One slice of frames into two outputs; returns the left output.
  std::vector<float> Slice(uint32_t frames, std::vector<MidiEvent> midi = {}, bool realtime = true);

  FakeDsp dsp;
  FakeParameterController parameters;
  ZyqSynthController controller{"/nonexistent/support.lua", nullptr};
};
