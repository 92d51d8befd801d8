// A small instrument on the VST2 base, for the tests of the base, the test
// host and the engine-library loader: one sine voice that follows the last
// held note, three parameters, a state chunk of its parameter values, a small
// editor, and vendor-specific requests that report what it saw.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "plugin/vst2/plugin_base.h"
#include "plugin/vst2/tests/toy/toy_protocol.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// Remembers what the host did to the editor; ToyPlugin::vendorSpecific reads both public fields
// back through its editor_ pointer.
class ToyEditor : public Vst2::EditorBase {
 public:
  explicit ToyEditor(Vst2::PluginBase* effect) : EditorBase(effect) {}

  bool getRect(ERect** rect) override {
    *rect = &rect_;
    return true;
  }
  bool open(void* parent) override {
    EditorBase::open(parent);
    ++opens_;
    return true;
  }
  bool onKeyDown(Vst2::VstKeyCode& key) override {
    // The key is stored before it is judged, so even one answered with false, having neither
    // character nor virtual key, shows up in the next report.
    lastKey_ = key;
    return key.character != 0 || key.virt != 0;
  }

  Vst2::VstKeyCode lastKey_{};
  std::int32_t opens_ = 0;

 private:
  // Top, left, bottom, right: 240 high and 320 wide. getRect hands out a pointer to this member,
  // so it must live as long as the editor.
  ERect rect_{0, 0, 240, 320};
};

class ToyPlugin : public Vst2::PluginBase {
 public:
  explicit ToyPlugin(audioMasterCallback host) : PluginBase(host, 1, Toy::kNumParams) {
    setNumInputs(0);
    setNumOutputs(2);
    setUniqueID(Toy::kUniqueId);
    canProcessReplacing(true);
    isSynth(true);
    programsAreChunks(true);
    auto editor = std::make_unique<ToyEditor>(this);
    // The raw pointer has to be taken before the move, which leaves the local unique_ptr empty.
    editor_ = editor.get();
    setEditor(std::move(editor));
    values_[Toy::kGain] = 0.5f;
    values_[Toy::kTune] = 0.5f;
    values_[Toy::kSpare] = 0.0f;
    std::strcpy(programName_, "Default");
  }
  // Runs before this class's members and its base are destroyed, so the editor is let go while the
  // plug-in it was given is still whole.
  ~ToyPlugin() override { setEditor(nullptr); }

  void suspend() override { ++suspends_; }
  void resume() override {
    PluginBase::resume();
    ++resumes_;
  }

  void setParameter(std::int32_t index, float value) override { values_[index] = value; }
  float getParameter(std::int32_t index) override { return values_[index]; }
  void getParameterName(std::int32_t index, char* text) override {
    Vst2::CopyText(text, Toy::kParamNames[index], Vst2::kMaxParameterNameLength);
  }
  // A value from 0 to 1 takes exactly seven characters, 0.5 giving "0.50000"; snprintf cuts
  // anything longer and still terminates it.
  void getParameterDisplay(std::int32_t index, char* text) override {
    // An 8-byte buffer: at most 7 characters and the terminator.
    std::snprintf(text, Vst2::kMaxParameterTextLength + 1, "%.5f",
                  static_cast<double>(values_[index]));
  }
  void getParameterLabel(std::int32_t index, char* label) override {
    // "semitones" has nine characters, two over the limit passed here, so this label also
    // exercises the cutting of long texts.
    Vst2::CopyText(label, index == Toy::kTune ? "semitones" : "", Vst2::kMaxParameterTextLength);
  }
  bool canParameterBeAutomated(std::int32_t) override { return true; }
  void setProgramName(char* name) override {
    Vst2::CopyText(programName_, name, Vst2::kMaxProgramNameLength);
  }
  void getProgramName(char* name) override {
    Vst2::CopyText(name, programName_, Vst2::kMaxProgramNameLength);
  }

  bool getEffectName(char* name) override {
    Vst2::CopyText(name, Toy::kName, Vst2::kMaxEffectNameLength);
    return true;
  }
  bool getVendorString(char* text) override {
    Vst2::CopyText(text, Toy::kVendor, Vst2::kMaxVendorStringLength);
    return true;
  }
  bool getProductString(char* text) override {
    Vst2::CopyText(text, Toy::kName, Vst2::kMaxProductStringLength);
    return true;
  }
  std::int32_t getVendorVersion() override { return Toy::kVendorVersion; }
  std::int32_t getNumMidiInputChannels() override { return 1; }

  bool getOutputProperties(std::int32_t index, VstPinProperties* pin) override {
    if (index >= numOutputs()) return false;
    Vst2::CopyText(pin->label, "Output", 63);
    pin->flags = Vst2::kVstPinIsActive | Vst2::kVstPinIsStereo;
    return true;
  }

  VstIntPtr canDo(const char* text) override {
    for (const char* yes : Toy::kCanDo) {
      if (std::strcmp(text, yes) == 0) return 1;
    }
    return 0;
  }

  // No buffer size comes with the request: ptr must have room for a whole Report or Transport,
  // depending on index. The answer is 1 only when a record was written.
  VstIntPtr vendorSpecific(std::int32_t index, VstIntPtr value, void* ptr, float) override {
    if (ptr == nullptr) return 0;
    if (index == Toy::kReportRequest) {
      Toy::Report report{};
      report.processCalls = processCalls_;
      report.resumes = resumes_;
      report.suspends = suspends_;
      report.sampleRate = getSampleRate();
      report.blockSize = getBlockSize();
      report.lastKey = editor_->lastKey_.character;
      report.lastVirtualKey = editor_->lastKey_.virt;
      report.lastModifier = editor_->lastKey_.modifier;
      report.editorOpens = editor_->opens_;
      std::memcpy(ptr, &report, sizeof report);
      return 1;
    }
    if (index == Toy::kTransportRequest) {
      // Only calls still in the ring are answered. After 100 calls these are 36 to 99: 100 - 36 is
      // 64 and passes, while 35 has been overwritten by call 99, as both map to slot 35.
      if (value < 0 || value >= processCalls_ || processCalls_ - value > Toy::kTransportHistory) {
        return 0;
      }
      std::memcpy(ptr, &transport_[value % Toy::kTransportHistory], sizeof(Toy::Transport));
      return 1;
    }
    return 0;
  }

  // The host receives a pointer, not a copy, so the data sits in a member that outlives the call;
  // the next getChunk overwrites it.
  std::int32_t getChunk(void** data, bool) override {
    chunk_.magic = Toy::kChunkMagic;
    for (int i = 0; i < Toy::kNumParams; ++i) chunk_.values[i] = values_[i];
    *data = &chunk_;
    return sizeof chunk_;
  }
  // All or nothing: size, magic and every value are checked on a local copy before values_
  // changes, so a rejected chunk leaves the parameters as they were.
  std::int32_t setChunk(void* data, std::int32_t byteSize, bool) override {
    Toy::Chunk chunk;
    if (byteSize != static_cast<std::int32_t>(sizeof chunk)) return 0;
    std::memcpy(&chunk, data, sizeof chunk);
    if (chunk.magic != Toy::kChunkMagic) return 0;
    for (float v : chunk.values) {
      // NaN compares false with both bounds, so the range tests alone would let it through.
      if (!std::isfinite(v) || v < 0.0f || v > 1.0f) return 0;
    }
    for (int i = 0; i < Toy::kNumParams; ++i) values_[i] = chunk.values[i];
    return byteSize;
  }

  std::int32_t processEvents(VstEvents* events) override {
    Vst2::ForEachMidiEvent(events, Vst2::kMaxBlockSize, [this](const Vst2::MidiMessage& m) {
      // Notes wait here for processReplacing to reach their frame. Once 256 are queued further
      // messages are dropped, though a gain controller among them still takes effect below.
      if (pendingCount_ < kMaxPending) pending_[pendingCount_++] = m;
      // The mask strips the channel, so the controller works on all sixteen. The gain moves at
      // once, not at the message's deltaFrames; 127 gives 1.0.
      if ((m.bytes[0] & 0xF0) == 0xB0 && m.bytes[1] == Toy::kGainController) {
        setParameterAutomated(Toy::kGain, m.bytes[2] / 127.0f);
      }
    });
    return 1;
  }

  void processReplacing(float**, float** outputs, std::int32_t frames) override {
    Toy::Transport& t = transport_[processCalls_ % Toy::kTransportHistory];
    // Clears what the call 64 earlier left in this slot, so answered stays 0 if the host gives no
    // time.
    t = Toy::Transport{};
    t.frames = frames;
    t.processLevel = getCurrentProcessLevel();
    if (auto time = getHostTime(kVstTempoValid | kVstPpqPosValid | kVstTransportPlaying)) {
      t.answered = 1;
      t.playing = time->playing ? 1 : 0;
      t.ppqPosition = time->ppqPosition;
      t.tempo = time->tempo;
      t.sampleRate = time->sampleRate;
    }
    // Counted before the check for missing outputs, so a call without buffers is still recorded
    // and can be requested.
    ++processCalls_;
    if (outputs == nullptr) return;
    const double rate = getSampleRate();
    for (std::int32_t i = 0; i < frames; ++i) {
      // Events come before the sample is computed, so a note starts or stops exactly on its own
      // frame.
      applyEventsAt(i);
      float sample = 0.0f;
      if (note_ >= 0) {
        // Note 69 at tune 0.5 is 440 Hz. Tune spans an octave either way: 0 gives 220 Hz, 1 gives
        // 880 Hz.
        double hz = 440.0 * std::pow(2.0, (note_ - 69) / 12.0 + (values_[Toy::kTune] - 0.5) * 2.0);
        sample = static_cast<float>(0.5 * values_[Toy::kGain] * std::sin(phase_));
        phase_ += 2.0 * kPi * hz / rate;
        // One subtraction is enough as long as hz stays below the sample rate.
        if (phase_ > 2.0 * kPi) phase_ -= 2.0 * kPi;
      }
      for (std::int32_t c = 0; c < numOutputs(); ++c) {
        if (outputs[c] != nullptr) outputs[c][i] = sample;
      }
    }
    // Events beyond this buffer belong to no later one.
    pendingCount_ = 0;
  }

 private:
  static constexpr int kMaxPending = 256;

  // Scans the whole queue for each frame, so events need not be sorted by time; those sharing a
  // frame apply in order of arrival.
  void applyEventsAt(std::int32_t frame) {
    for (int e = 0; e < pendingCount_; ++e) {
      const Vst2::MidiMessage& m = pending_[e];
      if (m.deltaFrames != frame) continue;
      std::uint8_t kind = m.bytes[0] & 0xF0;
      // A note-on with velocity 0 counts as a release and falls through to the next branch.
      if (kind == 0x90 && m.bytes[2] > 0) {
        note_ = m.bytes[1];
        phase_ = 0.0;
      } else if ((kind == 0x80 || kind == 0x90) && m.bytes[1] == note_) {
        // Only the sounding key's release silences the voice. With 60 then 64 held, releasing 60
        // changes nothing; releasing 64 gives silence, and 60 does not return.
        note_ = -1;
      }
    }
  }

  // Not owning: the editor itself was moved into setEditor.
  ToyEditor* editor_;
  float values_[Toy::kNumParams];
  char programName_[Vst2::kMaxProgramNameLength + 1];
  Toy::Chunk chunk_{};
  Vst2::MidiMessage pending_[kMaxPending];
  int pendingCount_ = 0;
  // The sounding key, or -1 for silence.
  int note_ = -1;
  double phase_ = 0.0;
  std::int32_t processCalls_ = 0;
  std::int32_t resumes_ = 0;
  std::int32_t suspends_ = 0;
  // Ring indexed by call number modulo kTransportHistory.
  Toy::Transport transport_[Toy::kTransportHistory]{};
};

AEffect* ToyMain(audioMasterCallback host) {
  // StartPlugin gets a factory instead of a finished object; the host callback reaches the
  // constructor as h.
  return Vst2::StartPlugin(host, [](audioMasterCallback h) {
    return std::unique_ptr<Vst2::PluginBase>(new ToyPlugin(h));
  });
}

}  // namespace

QUORVANE_VST2_EXPORT AEffect* VSTPluginMain(audioMasterCallback host) {
  return ToyMain(host);
}
QUORVANE_VST2_MAIN_ALIAS(ToyMain)
