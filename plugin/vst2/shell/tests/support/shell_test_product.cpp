/*
 * Supplies a plugin product for the shell's tests: long name strings, a support script on disk and
 * an engine that records what it is asked to do. createSynth publishes each new engine through an
 * atomic pointer, which LastEngine hands to a test so it can read the recordings back. Calls into
 * the engine append to lists under one mutex, and the getters return copies taken under that
 * mutex. WriteSupportScript creates its temporary folder on first use and RemoveSupportScript
 * deletes it.
 */
#include "plugin/vst2/shell/tests/support/shell_test_product.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "plugin/vst2/shell/product_definition.h"

namespace ShellTest {

// 70, 70 and 27 characters.
const char* const kLongProductName =
    "Shell Test Product With A Name Far Longer Than Any Host Buffer Holds!!";
const char* const kLongVendorName =
    "Shell Test Vendor With A Name Far Longer Than Any Host Buffer Holds!!!";
const char* const kLongShortProductName = "Shell Test Short Name Field";

namespace {

// Does not own the engine; destroySynth deletes it, so a pointer obtained from LastEngine must not
// be used after that.
std::atomic<RecordingEngine*> gLastEngine{nullptr};
std::string gScriptFolder;

}  // namespace

void WriteSupportScript(const std::string& text) {
  if (gScriptFolder.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern =
        std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") + "/shell_test_XXXXXX";
    // mkdtemp replaces the X characters in place, hence the mutable string. On failure the folder
    // name stays empty, so the next call tries again.
    if (mkdtemp(pattern.data()) == nullptr) return;
    gScriptFolder = pattern;
  }
  const std::string path = gScriptFolder + "/support.lua";
  // The temporary stream is closed at the end of this statement, so the text is flushed before the
  // variable is set. A later call overwrites the same file.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  setenv("QUORVANE_SHELL_TEST_SUPPORT", path.c_str(), 1);
}

void RemoveSupportScript() {
  if (gScriptFolder.empty()) return;
  // The script goes first because rmdir removes only empty directories.
  std::remove((gScriptFolder + "/support.lua").c_str());
  rmdir(gScriptFolder.c_str());
  gScriptFolder.clear();
}

bool RecordingEngine::Init(float sampleRate) {
  std::lock_guard<std::mutex> lock(mutex_);
  sampleRates_.push_back(sampleRate);
  return true;
}

void RecordingEngine::SetParameter(std::uint64_t index, float value) {
  std::lock_guard<std::mutex> lock(mutex_);
  parameters_.emplace_back(index, value);
}

void RecordingEngine::SetSampleRate(float sampleRate) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Shares the list with Init, so SampleRates shows both kinds of call in the order they arrived.
  sampleRates_.push_back(sampleRate);
}

bool RecordingEngine::Process(MidiEventList* midi, void* /*reserved*/, float* const* inputs,
                              float* const* outputs, std::uint64_t frames, std::uint64_t inputCount,
                              std::uint64_t outputCount, const TransportInfo* transport) {
  Slice slice;
  slice.frames = frames;
  slice.inputCount = inputCount;
  slice.outputCount = outputCount;
  // Records the channel addresses, not the samples behind them.
  for (std::uint64_t c = 0; c < inputCount; ++c) slice.inputs.push_back(inputs[c]);
  for (std::uint64_t c = 0; c < outputCount; ++c) {
    slice.outputs.push_back(outputs[c]);
    for (std::uint64_t k = 0; k < frames; ++k) outputs[c][k] = 0.25f;
  }
  if (transport != nullptr) {
    slice.hasTransport = true;
    slice.transport = *transport;
  }
  if (midi != nullptr) {
    for (std::uint64_t i = 0; i < midi->Count(); ++i) {
      // Keeps only events inside this slice: with 64 frames, an event at frame 63 is recorded and
      // one at 64 is dropped.
      if (midi->At(i).frame < frames) slice.events.push_back(midi->At(i));
    }
  }
  // The slice is built before locking, so the mutex is held only for the append.
  std::lock_guard<std::mutex> lock(mutex_);
  slices_.push_back(std::move(slice));
  return true;
}

std::int64_t RecordingEngine::DoSpecialRequest(std::int32_t code, void* /*data*/,
                                               void* /*result*/) {
  std::lock_guard<std::mutex> lock(mutex_);
  requests_.push_back(code);
  return 0;
}

std::vector<Slice> RecordingEngine::Slices() {
  std::lock_guard<std::mutex> lock(mutex_);
  return slices_;
}

void RecordingEngine::ClearSlices() {
  std::lock_guard<std::mutex> lock(mutex_);
  slices_.clear();
}

std::vector<std::int32_t> RecordingEngine::Requests() {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

std::vector<float> RecordingEngine::SampleRates() {
  std::lock_guard<std::mutex> lock(mutex_);
  return sampleRates_;
}

std::vector<std::pair<std::uint64_t, float>> RecordingEngine::Parameters() {
  std::lock_guard<std::mutex> lock(mutex_);
  return parameters_;
}

RecordingEngine* LastEngine() {
  return gLastEngine.load();
}

}  // namespace ShellTest

// --- The product definition the shell is linked with here.

const char* const kProductName = ShellTest::kLongProductName;
const char* const kVendorName = ShellTest::kLongVendorName;
const char* const kShortProductName = ShellTest::kLongShortProductName;
const std::int32_t kUniqueId = 0x53685473;
const std::int32_t kVendorVersion = 0x20301;
// Refers to the environment variable that WriteSupportScript sets.
const char* const kSupportScriptPath = "$(QUORVANE_SHELL_TEST_SUPPORT)";
const char* const kScriptPrologue = "PRODUCT_DIRECTORY=[[shell_test]] STANDARD_VERSION=true ";
const bool kIsEffect = false;

std::vector<IoDescriptor> gProductInputs;
std::vector<IoDescriptor> gProductOutputs = makeIoDescriptors("Output", 1, 0);
bool kShowStandaloneStatusBar = false;

ZyqDSPInterface* createSynth() {
  auto* engine = new ShellTest::RecordingEngine();
  ShellTest::gLastEngine.store(engine);
  return engine;
}

void destroySynth(ZyqDSPInterface* synth) {
  auto* engine = static_cast<ShellTest::RecordingEngine*>(synth);
  ShellTest::RecordingEngine* expected = engine;
  // Clears the pointer only if it still names this engine: after creating A then B, destroying A
  // leaves B published. A failed exchange overwrites expected, so the separate copy keeps engine
  // intact for the delete.
  ShellTest::gLastEngine.compare_exchange_strong(expected, nullptr);
  delete engine;
}
