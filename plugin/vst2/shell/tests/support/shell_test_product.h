// A product definition for the shell's in-process tests: names longer than
// every bound a host gives, bus lists a test may change before it makes a
// plug-in, a support script that each test writes, and an engine that
// records what the shell hands it.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "engine/zyq_dsp_interface.h"

namespace ShellTest {

// The names this product defines (longer than the host's bounds).
extern const char* const kLongProductName;
extern const char* const kLongVendorName;
extern const char* const kLongShortProductName;

// The support script of plug-ins made from now on. The bootstrap loads it
// from the path in the environment variable QUORVANE_SHELL_TEST_SUPPORT.
void WriteSupportScript(const std::string& text);
void RemoveSupportScript();

// One process call the engine received.
struct Slice {
  std::uint64_t frames = 0;
  std::uint64_t inputCount = 0;
  std::uint64_t outputCount = 0;
  std::vector<const float*> inputs;   // the channel pointers it was given
  std::vector<const float*> outputs;  // the channel pointers it was given
  bool hasTransport = false;
  TransportInfo transport;
  std::vector<MidiEvent> events;  // the slice's events (frame below frames)
};

// Records every call; writes 0.25 into each output channel it is given.
class RecordingEngine : public ZyqDSPInterface {
 public:
  static constexpr int kParameters = 6;

  bool Init(float sampleRate) override;
  int GetParameterCount() override { return kParameters; }
  void SetParameter(std::uint64_t index, float value) override;
  void SetSampleRate(float sampleRate) override;
  bool Process(MidiEventList* midi, void* reserved, float* const* inputs, float* const* outputs,
               std::uint64_t frames, std::uint64_t inputCount, std::uint64_t outputCount,
               const TransportInfo* transport) override;
  std::int64_t DoSpecialRequest(std::int32_t code, void* data, void* result) override;

  std::vector<Slice> Slices();
  void ClearSlices();
  std::vector<std::int32_t> Requests();
  std::vector<float> SampleRates();
  // The (index, value) pairs of SetParameter, in order.
  std::vector<std::pair<std::uint64_t, float>> Parameters();

 private:
  std::mutex mutex_;
  std::vector<Slice> slices_;
  std::vector<std::int32_t> requests_;
  std::vector<float> sampleRates_;
  std::vector<std::pair<std::uint64_t, float>> parameters_;
};

// The engine of the plug-in made last (null once it is destroyed).
RecordingEngine* LastEngine();

}  // namespace ShellTest
