// The fake engine library (see fake_engine_protocol.h), built on our VST2
// base. One sine voice follows the last held note, so that a render after a
// note-on is audible.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <X11/Xlib.h>
#include <dlfcn.h>

#include "plugin/vst2/plugin_base.h"
#include "wrappers/testing/fake_engine/fake_engine_protocol.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr std::int32_t kBusRequest = 0x69999;
constexpr std::int32_t kLongNameRequest = 0x6010;
// The selectors arrive as the float argument of the bus request and are compared exactly in
// busRequest, so a caller has to send these very values.
constexpr float kInputsSelector = 0.898778f;
constexpr float kOutputsSelector = 0.898008f;

struct BusEntry {
  std::int32_t channels;
  std::string name;
};

// Bus lists, read from the environment when an engine is made.
struct BusConfiguration {
  bool answers = true;
  std::vector<BusEntry> inputs;
  std::vector<BusEntry> outputs{{2, "Output"}};
};

// An unset variable matches no value, so each option tested this way keeps its default until the
// variable holds the exact text.
bool VariableIs(const char* name, const char* value) {
  const char* text = std::getenv(name);
  return text != nullptr && std::strcmp(text, value) == 0;
}

// Searches the symbols the whole process exports, which is how a hook defined in the test program
// is found from inside this library. The result is null when no such symbol exists, so callers
// test it before the call.
template <class Hook>
Hook FindHook(const char* name) {
  return reinterpret_cast<Hook>(dlsym(RTLD_DEFAULT, name));
}

// Splits the variable at ';' and each entry at its first two colons. "in:2:Side;out:1:Mono" gives
// one input {2, "Side"} and one output {1, "Mono"}; further colons stay in the name. An entry with
// fewer than two colons is skipped, and a direction other than "in" counts as an output.
BusConfiguration ReadBuses() {
  BusConfiguration config;
  BusConfiguration* c = &config;
  {
    const char* text = std::getenv(FakeEngine::kBusesVariable);
    if (text == nullptr) return config;
    if (std::strcmp(text, "none") == 0) {
      c->answers = false;
      return config;
    }
    // A list replaces the default stereo output instead of adding to it, so a list of "in" entries
    // alone leaves the engine without outputs.
    c->outputs.clear();
    std::string all = text;
    std::size_t start = 0;
    while (start < all.size()) {
      std::size_t end = all.find(';', start);
      if (end == std::string::npos) end = all.size();
      const std::string entry = all.substr(start, end - start);
      const std::size_t first = entry.find(':');
      const std::size_t second = entry.find(':', first + 1);
      if (first != std::string::npos && second != std::string::npos) {
        BusEntry bus{std::atoi(entry.substr(first + 1, second - first - 1).c_str()),
                     entry.substr(second + 1)};
        (entry.substr(0, first) == "in" ? c->inputs : c->outputs).push_back(bus);
      }
      start = end + 1;
    }
  }
  return config;
}

class FakeEditor : public Vst2::EditorBase {
 public:
  explicit FakeEditor(Vst2::PluginBase* effect) : EditorBase(effect) {}

  bool getRect(ERect** rect) override {
    *rect = &rect_;
    return true;
  }
  // Covers an editor that is deleted while still open. After a close() this does nothing, because
  // closeWindow resets display_.
  ~FakeEditor() override { closeWindow(); }

  bool open(void* parent) override {
    EditorBase::open(parent);
    ++report_->editorOpens;
    report_->editorParent = reinterpret_cast<std::int64_t>(parent);
    // With the X11 variable set, a child window of the editor's size in the
    // host's window (the parent is an X11 window id), as a real editor has.
    const char* x11 = std::getenv(FakeEngine::kX11Variable);
    // The test of display_ keeps a second open without a close from replacing the first connection
    // and losing its window.
    if (x11 != nullptr && parent != nullptr && display_ == nullptr) {
      // The editor uses a connection of its own. Window ids are valid across the X server, so the
      // host's id can serve as the parent here.
      display_ = XOpenDisplay(nullptr);
      if (display_ != nullptr) {
        window_ = XCreateSimpleWindow(display_, reinterpret_cast<Window>(parent), 0, 0,
                                      FakeEngine::kEditorWidth, FakeEngine::kEditorHeight, 0, 0,
                                      0x336699);
        XMapWindow(display_, window_);
        // Waits until the server has handled the requests, so the child window already exists for
        // the host's own connection when open returns.
        XSync(display_, False);
      }
    }
    return true;
  }
  void close() override {
    EditorBase::close();
    ++report_->editorCloses;
    closeWindow();
  }
  void idle() override {
    ++report_->editorIdles;
    if (display_ != nullptr) XSync(display_, False);
  }
  // Each key is recorded, also one the editor does not use; the return value alone tells the host
  // whether the key was taken.
  bool onKeyDown(Vst2::VstKeyCode& key) override {
    report_->lastKey = key.character;
    report_->lastVirtualKey = key.virt;
    report_->lastModifier = key.modifier;
    return key.character == FakeEngine::kUsedKey;
  }

  // Points into the plug-in that owns this editor. It has to be set before the host can reach the
  // editor, since open, close, idle and onKeyDown write through it unchecked.
  FakeEngine::Report* report_ = nullptr;
  // ERect runs top, left, bottom, right, which is why the height stands before the width.
  ERect rect_{0, 0, FakeEngine::kEditorHeight, FakeEngine::kEditorWidth};

 private:
  // A null display_ means that no window is open, which makes repeated calls harmless. The window
  // goes first because destroying it needs the connection.
  void closeWindow() {
    if (display_ == nullptr) return;
    XDestroyWindow(display_, window_);
    XCloseDisplay(display_);
    display_ = nullptr;
    window_ = 0;
  }

  Display* display_ = nullptr;
  Window window_ = 0;
};

class FakeEnginePlugin : public Vst2::PluginBase {
 public:
  explicit FakeEnginePlugin(audioMasterCallback host)
      : PluginBase(host, 1, FakeEngine::kNumParams) {
    setNumInputs(0);
    setNumOutputs(2);
    setUniqueID(FakeEngine::kUniqueId);
    canProcessReplacing(true);
    synth_ = !VariableIs(FakeEngine::kKindVariable, "effect");
    isSynth(synth_);
    programsAreChunks(true);
    if (!VariableIs(FakeEngine::kEditorVariable, "none")) {
      auto editor = std::make_unique<FakeEditor>(this);
      editor->report_ = &report_;
      setEditor(std::move(editor));
    }
    takesMidi_ = !VariableIs(FakeEngine::kMidiVariable, "none");
    if (const char* shortName = std::getenv(FakeEngine::kShortNameVariable)) {
      shortName_ = shortName;
      answersShortName_ = true;
    }
    const char* product = std::getenv(FakeEngine::kProductVariable);
    product_ = product != nullptr ? product : FakeEngine::kProductString;
    // values_ has no initializer, so this loop has to run before a parameter can be read.
    for (float& v : values_) v = FakeEngine::kDefaultValue;
    // The host's name, asked while the engine is built (before the wrapper
    // can tie this engine to itself).
    std::memset(hostName_.bytes, 0x7F, sizeof hostName_.bytes);
    // Bytes the host does not write keep the 0x7F fill, so a test can see how far the answer
    // reached into the buffer.
    hostName_.answer =
        static_cast<std::int32_t>(callHost(audioMasterGetProductString, 0, 0, hostName_.bytes));
    chunk_ = "FAKE-STATE-0";
  }
  // Drops the editor while report_ still exists. Left to the base class, the editor would outlive
  // the report it points to, because members of this class are destroyed before the base.
  ~FakeEnginePlugin() override { setEditor(nullptr); }

  void open() override { ++report_.opens; }
  void close() override {
    ++report_.closes;
    // The hook receives a pointer to the member itself, so a test that needs the report later has
    // to copy it during the call.
    if (auto hook = FindHook<FakeEngine::ClosedHook>(FakeEngine::kClosedHook)) hook(&report_);
  }
  bool getVendorString(char* text) override {
    Vst2::CopyText(text, FakeEngine::kVendorString, Vst2::kMaxVendorStringLength);
    return true;
  }
  bool getProductString(char* text) override {
    Vst2::CopyText(text, product_.c_str(), Vst2::kMaxProductStringLength);
    return true;
  }
  void resume() override { ++report_.mainsOn; }
  void suspend() override { ++report_.mainsOff; }
  void setSampleRate(float rate) override {
    // The base keeps the rate that processReplacing reads back through getSampleRate.
    PluginBase::setSampleRate(rate);
    report_.sampleRate = rate;
  }

  // The report holds only values that were set: an untouched parameter reads 0.25 through
  // getParameter but 0 in lastParameterValue.
  void setParameter(std::int32_t index, float value) override {
    values_[index] = value;
    report_.lastParameterValue[index] = value;
  }
  float getParameter(std::int32_t index) override { return values_[index]; }
  void getParameterName(std::int32_t index, char* text) override {
    // longName refuses parameter 1, so a wrapper that falls back to the VST2 name ends up here.
    if (index == 1) {
      Vst2::CopyText(text, FakeEngine::kShortNameOne, Vst2::kMaxParameterNameLength);
    } else {
      std::snprintf(text, Vst2::kMaxParameterNameLength, "Param %d", static_cast<int>(index));
    }
  }
  void getParameterDisplay(std::int32_t index, char* text) override {
    // Parameter 2 has no display text.
    if (index == 2) return;
    // Eight bytes include the terminator: 0.25 becomes "0.250", and a longer text is cut to seven
    // characters.
    std::snprintf(text, 8, "%.3f", static_cast<double>(values_[index]));
  }

  VstIntPtr canDo(const char* text) override {
    if (std::strcmp(text, "receiveVstMidiEvent") == 0) return takesMidi_ ? 1 : 0;
    // With the buses set to "none" only this answer changes; busRequest would still serve the
    // default list to a caller that asks regardless.
    if (std::strcmp(text, "zyqIOConfig") == 0) return buses_.answers ? 1 : 0;
    if (std::strcmp(text, "zyqIsRunningOnVST3Wrapper") == 0) {
      ++report_.wrapperAsked;
      return 1;
    }
    return 0;
  }

  VstIntPtr vendorSpecific(std::int32_t index, VstIntPtr value, void* ptr, float opt) override {
    // This applies to every request, also to those that do not use the record, such as clearing
    // events or resizing. A caller has to pass some non-null pointer to have them carried out.
    if (ptr == nullptr) return 0;
    switch (index) {
      case kShortNameRequest:
        if (!answersShortName_) return 0;
        // All 16 bytes are written, since strncpy fills the rest with zeros after a shorter name.
        std::strncpy(static_cast<char*>(ptr), shortName_.c_str(), 16);
        return 1;
      case FakeEngine::kChunkSizeRequest:
        // Replaces the state itself, so the next getChunk hands out exactly this many bytes. That
        // lets a test try a state of a chosen size.
        chunk_.assign(static_cast<std::size_t>(value), 'c');
        return 1;
      case FakeEngine::kHostCallRequest: {
        auto* call = static_cast<FakeEngine::HostCall*>(ptr);
        // The record serves both ways: the host may write into its buffer during the call, and the
        // answer is stored afterwards.
        call->answer = callHost(call->opcode, call->index, static_cast<VstIntPtr>(call->value),
                                call->withBuffer != 0 ? call->buffer : nullptr);
        return 1;
      }
      case kBusRequest:
        return busRequest(value, ptr, opt);
      case kLongNameRequest:
        return longName(static_cast<std::int32_t>(value), static_cast<char*>(ptr), opt);
      case FakeEngine::kReportRequest:
        std::memcpy(ptr, &report_, sizeof report_);
        return 1;
      case FakeEngine::kHostNameRequest:
        std::memcpy(ptr, &hostName_, sizeof hostName_);
        return 1;
      case FakeEngine::kEventRequest:
        // An index past the end gives 0, so a test can read events from 0 upwards until the
        // request fails.
        if (value < 0 || value >= static_cast<VstIntPtr>(events_.size())) return 0;
        std::memcpy(ptr, &events_[static_cast<std::size_t>(value)],
                    sizeof(FakeEngine::RecordedEvent));
        return 1;
      case FakeEngine::kClearRequest:
        // Only the recorded list is emptied. The counters in report_ run on, so block numbers of
        // later events do not start again at 1.
        events_.clear();
        return 1;
      case FakeEngine::kResizeRequest:
        // A width of 500 and a height of 400 arrive as 500 << 16 | 400 = 32768400. The host's
        // answer goes into the report, because the return value only says that the request was
        // handled.
        report_.resizeAnswer = sizeWindow(static_cast<std::int32_t>(value >> 16),
                                          static_cast<std::int32_t>(value & 0xFFFF))
                                   ? 1
                                   : 0;
        return 1;
      case FakeEngine::kAutomateRequest: {
        const auto parameter = static_cast<std::int32_t>(value);
        // The change is framed as one edit gesture, in the order a host expects: begin, value,
        // end. The value 0.75 differs from the starting 0.25, so it shows.
        beginEdit(parameter);
        setParameterAutomated(parameter, 0.75f);
        endEdit(parameter);
        return 1;
      }
      default:
        return 0;
    }
  }

  // Hands out chunk_'s own storage, not a copy. The pointer holds until the next setChunk or chunk
  // size request changes the string, or the engine is destroyed.
  std::int32_t getChunk(void** data, bool) override {
    *data = chunk_.data();
    return static_cast<std::int32_t>(chunk_.size());
  }
  std::int32_t setChunk(void* data, std::int32_t byteSize, bool) override {
    chunk_.assign(static_cast<const char*>(data), static_cast<std::size_t>(byteSize));
    report_.chunkSize = byteSize;
    // Cleared first so that a short state leaves nothing of an earlier one: after a 10-byte chunk,
    // bytes 10 to 63 are zero. chunk_ keeps the full state, whatever its length.
    std::memset(report_.chunk, 0, sizeof report_.chunk);
    std::memcpy(report_.chunk, data,
                static_cast<std::size_t>(byteSize) < sizeof report_.chunk
                    ? static_cast<std::size_t>(byteSize)
                    : sizeof report_.chunk);
    return byteSize;
  }

  std::int32_t processEvents(VstEvents* events) override {
    // Counted before the null test, so a call without a list is seen too. The first call is block
    // 1.
    ++report_.eventBlocks;
    if (events == nullptr) return 1;
    for (std::int32_t i = 0; i < events->numEvents; ++i) {
      const VstEvent* event = events->events[i];
      if (event == nullptr || Vst2::EventType(*event) != kVstMidiType) continue;
      const auto* midi = reinterpret_cast<const VstMidiEvent*>(event);
      ++report_.events;
      // The limit bounds the list alone; report_.events goes on counting and can exceed the number
      // of recorded events.
      if (events_.size() < FakeEngine::kMaxRecordedEvents) {
        FakeEngine::RecordedEvent recorded{};
        recorded.block = report_.eventBlocks;
        recorded.deltaFrames = midi->deltaFrames;
        recorded.flags = midi->flags;
        for (int b = 0; b < 3; ++b) recorded.bytes[b] = midi->midiData[b];
        events_.push_back(recorded);
      }
      // Masking drops the channel, so the voice follows notes on all channels alike.
      const std::uint8_t kind = midi->midiData[0] & 0xF0;
      // A note-on with velocity 0 is a note-off in MIDI. Bytes 90 3C 64 start note 60 and 90 3C 00
      // end it. Only the release of the current note silences the voice: after 60 and then 64,
      // releasing 60 changes nothing, and releasing 64 does not bring 60 back.
      if (kind == 0x90 && midi->midiData[2] > 0) {
        note_ = midi->midiData[1];
      } else if ((kind == 0x80 || kind == 0x90) && midi->midiData[1] == note_) {
        note_ = -1;
      }
    }
    return 1;
  }

  void processReplacing(float** inputs, float** outputs, std::int32_t frames) override {
    ++report_.processCalls;
    report_.inputsNull = inputs == nullptr ? 1 : 0;
    report_.lastFrames = frames;
    report_.processLevel = static_cast<std::int32_t>(callHost(audioMasterGetCurrentProcessLevel));
    const VstIntPtr answer = callHost(audioMasterGetTime, 0, 0x602);
    report_.timeAnswered = answer != 0 ? 1 : 0;
    // Without an answer the transport fields keep the values of an earlier call, so timeAnswered
    // has to be read first.
    if (answer != 0) {
      const auto* time = reinterpret_cast<const VstTimeInfo*>(answer);
      report_.timeFlags = time->flags;
      report_.ppqPos = time->ppqPos;
      report_.tempo = time->tempo;
      report_.timeSampleRate = time->sampleRate;
      report_.samplePos = time->samplePos;
    }
    const double rate = getSampleRate();
    for (std::int32_t i = 0; i < frames; ++i) {
      float sample = 0.0f;
      if (note_ >= 0) {
        // Equal temperament around note 69 at 440 Hz: note 81 gives 880 Hz and note 60 about 261.6
        // Hz.
        const double hz = 440.0 * std::pow(2.0, (note_ - 69) / 12.0);
        sample = static_cast<float>(0.25 * std::sin(phase_));
        // At 440 Hz and a rate of 48000 the phase moves about 0.0576 per frame. One subtraction is
        // enough for the wrap as long as the frequency stays below the sample rate. Without a held
        // note the phase rests where it was.
        phase_ += 2.0 * kPi * hz / rate;
        if (phase_ > 2.0 * kPi) phase_ -= 2.0 * kPi;
      }
      // outputs is tested here and not earlier, so the voice advances even when there is nowhere
      // to write.
      for (int c = 0; c < 2 && outputs != nullptr; ++c) {
        if (outputs[c] == nullptr) continue;
        float through = 0.0f;
        if (!synth_ && inputs != nullptr && inputs[c] != nullptr) {
          // The unequal gains make swapped channels visible in the output.
          through = c == 0 ? inputs[c][i] : 0.5f * inputs[c][i];
        }
        outputs[c][i] = sample + through;
      }
    }
  }

 private:
  // The low byte of value is the command and bits 16 to 31 the entry: 0x20004 asks for entry 2
  // with command 4. Command 1 writes the count as 64 bits; command 4 writes the channel count at
  // byte 0 and a name pointer at byte 8.
  VstIntPtr busRequest(VstIntPtr value, void* ptr, float opt) {
    const std::vector<BusEntry>* list = opt == kInputsSelector    ? &buses_.inputs
                                        : opt == kOutputsSelector ? &buses_.outputs
                                                                  : nullptr;
    if (list == nullptr) return 0;
    auto* record = static_cast<unsigned char*>(ptr);
    const int command = static_cast<int>(value & 0xFF);
    const auto entry = static_cast<std::size_t>((value >> 16) & 0xFFFF);
    if (command == 1) {
      const std::int64_t count = static_cast<std::int64_t>(list->size());
      std::memcpy(record, &count, sizeof count);
      return 1;
    }
    if (command == 4 && entry < list->size()) {
      const BusEntry& bus = (*list)[entry];
      const char* name = bus.name.c_str();
      std::memcpy(record, &bus.channels, sizeof bus.channels);
      // Copies the pointer, not the text. The name lives in buses_, which does not change after
      // construction, so the reader may use it as long as the engine exists.
      std::memcpy(record + 8, &name, sizeof name);
      return 1;
    }
    return 0;
  }

  // size is the caller's buffer size including the terminator, hence the limit of size - 1 below.
  // For index 0 the 13-character start grows in tens until it reaches 303 characters.
  VstIntPtr longName(std::int32_t index, char* text, float size) {
    if (index < 0 || index >= FakeEngine::kNumParams || size <= 0.0f || index == 1) return 0;
    std::string name;
    if (index == 0) {
      name = "A long name: ";
      while (name.size() < 300) name += "abcdefghij";
    } else {
      name = "Long Name " + std::to_string(index);
    }
    Vst2::CopyText(text, name.c_str(), static_cast<std::size_t>(size) - 1);
    return 1;
  }

  static constexpr std::int32_t kShortNameRequest = 0x6000;

  BusConfiguration buses_ = ReadBuses();
  bool synth_ = true;
  bool takesMidi_ = true;
  bool answersShortName_ = false;
  std::string shortName_;
  std::string product_;
  FakeEngine::Report report_{};
  FakeEngine::HostName hostName_{};
  float values_[FakeEngine::kNumParams];
  std::string chunk_;
  std::vector<FakeEngine::RecordedEvent> events_;
  // The sounding note, or -1 for silence.
  int note_ = -1;
  double phase_ = 0.0;
};

// The mere presence of the refusal variable counts, whatever its value. The created hook runs
// after StartPlugin has returned, so the constructor's host call is already over by then.
AEffect* FakeMain(audioMasterCallback host) {
  if (std::getenv(FakeEngine::kRefuseVariable) != nullptr) return nullptr;
  AEffect* effect = Vst2::StartPlugin(host, [](audioMasterCallback h) {
    return std::unique_ptr<Vst2::PluginBase>(new FakeEnginePlugin(h));
  });
  if (effect != nullptr) {
    if (auto hook = FindHook<FakeEngine::CreatedHook>(FakeEngine::kCreatedHook)) hook(effect);
  }
  return effect;
}

}  // namespace

QUORVANE_VST2_EXPORT AEffect* VSTPluginMain(audioMasterCallback host) {
  return FakeMain(host);
}
