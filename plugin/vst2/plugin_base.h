// Base of a VST2 plug-in: owns the AEffect record that the host holds, turns
// the host's dispatcher, process and parameter calls into virtual operations,
// and wraps the requests the plug-in sends to its host.
//
// Everything a host passes is outside input. The trampolines check it before
// a virtual operation sees it: a null record or buffer pointer, an index out
// of range, a non-finite or out-of-range parameter value, sample rate or
// block size, a chunk size of 0 or less, an unterminated canDo text. No
// exception leaves a trampoline; a failed call answers 0.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "plugin/vst2/editor_base.h"
#include "plugin/vst2/vst2_abi.h"

namespace Vst2 {

// Copies at most maxLength characters of text to destination, then a
// terminating zero: at most maxLength + 1 bytes are written. A null text
// gives an empty text; a null destination is left alone.
void CopyText(char* destination, const char* text, std::size_t maxLength);

// Sample rates and block sizes a host may set; others are ignored.
inline constexpr float kMinSampleRate = 8000.0f;
inline constexpr float kMaxSampleRate = 768000.0f;
inline constexpr std::int32_t kMaxBlockSize = 1 << 20;

// How long effClose waits for host calls running on other threads to leave.
// A call still running then keeps the plug-in: the last such call to leave
// deletes it, on its own thread.
inline constexpr std::chrono::milliseconds kCloseWaitLimit{5000};

// For tests: the close's wait limit in place of kCloseWaitLimit (which
// brings it back). Set it only while no close runs.
void SetCloseWaitLimitForTesting(std::chrono::milliseconds limit);

// The host transport as audioMasterGetTime reports it, checked: a position or
// tempo that the host does not mark valid, or that is not finite, is left
// out; a sample rate that is not finite or out of range is the plug-in's own.
struct HostTime {
  bool playing = false;
  bool hasPosition = false;
  double ppqPosition = 0.0;  // quarter notes; 0 without a position
  bool hasTempo = false;
  double tempo = 120.0;  // quarter notes per minute; 120 without a tempo
  double sampleRate = 44100.0;
  double samplePosition = 0.0;
};

// One MIDI message of a host event block.
struct MidiMessage {
  std::int32_t deltaFrames;  // from the start of the next buffer, 0 .. the caller's limit
  std::uint8_t bytes[3];
};

// The type field of a host's event record as the 32-bit integer it is: a
// host may put any value there, and one outside the header's enumeration must
// not be read as that enumeration.
inline std::int32_t EventType(const VstEvent& event) {
  std::int32_t type = 0;
  std::memcpy(&type, reinterpret_cast<const unsigned char*>(&event) + offsetof(VstEvent, type),
              sizeof type);
  return type;
}

// Calls visit(const MidiMessage&) for every MIDI record of the block, in the
// host's order. A null block, a count of 0 or less, null records and records
// of other types (known or not) give nothing; delta frames are limited to
// 0 .. maxDeltaFrames.
template <class Visit>
void ForEachMidiEvent(const VstEvents* events, std::int32_t maxDeltaFrames, Visit&& visit) {
  if (events == nullptr || events->numEvents <= 0) return;
  if (maxDeltaFrames < 0) maxDeltaFrames = 0;
  for (std::int32_t i = 0; i < events->numEvents; ++i) {
    const VstEvent* event = events->events[i];
    if (event == nullptr || EventType(*event) != kVstMidiType) continue;
    const auto* midi = reinterpret_cast<const VstMidiEvent*>(event);
    MidiMessage message{};
    message.deltaFrames = midi->deltaFrames < 0                ? 0
                          : midi->deltaFrames > maxDeltaFrames ? maxDeltaFrames
                                                               : midi->deltaFrames;
    for (int b = 0; b < 3; ++b) message.bytes[b] = midi->midiData[b];
    visit(static_cast<const MidiMessage&>(message));
  }
}

class PluginBase {
 public:
  // A plug-in with numPrograms programs and numParams parameters (each at
  // least 0), one stereo output and no input until set otherwise.
  PluginBase(audioMasterCallback host, std::int32_t numPrograms, std::int32_t numParams);
  virtual ~PluginBase();
  PluginBase(const PluginBase&) = delete;
  PluginBase& operator=(const PluginBase&) = delete;

  // The record handed to the host; valid until effClose deletes the plug-in.
  AEffect* getAeffect() { return &record_.effect; }
  // The plug-in behind a record made by this base, else null.
  static PluginBase* FromAeffect(AEffect* effect);

  // --- Operations the host reaches. Defaults answer 0, false or nothing.
  // Indices handed to parameter operations are within 0 .. numParams - 1,
  // program indices within 0 .. numPrograms - 1; text pointers are not null
  // and hold an empty text on entry.

  // effOpen.
  virtual void open() {}
  // effClose, right before the plug-in is released.
  virtual void close() {}
  // After close: deletes the plug-in (deleteOnceOwnCallsReturn). A plug-in
  // that must outlive calls of its own further down the stack may postpone
  // its deletion; the host never reaches it again (forgetHost keeps it from
  // reaching the host).
  virtual void release();
  // effMainsChanged 0 and 1. resume asks the host for MIDI (audioMasterWantMidi)
  // when canDo("receiveVstMidiEvent") answers 1.
  virtual void suspend() {}
  virtual void resume();
  // effSetSampleRate and effSetBlockSize (values already range-checked).
  virtual void setSampleRate(float sampleRate) { sampleRate_ = sampleRate; }
  virtual void setBlockSize(std::int32_t blockSize) { blockSize_ = blockSize; }

  // The replacing process call; frames is at least 1. inputs and outputs are
  // the host's arrays (either may be null). Non-finite samples left in the
  // outputs are replaced with 0 afterwards.
  virtual void processReplacing(float** inputs, float** outputs, std::int32_t frames) = 0;
  // Host automation and queries; value is finite and within 0 .. 1.
  virtual void setParameter(std::int32_t index, float value) {
    (void)index;
    (void)value;
  }
  virtual float getParameter(std::int32_t index) {
    (void)index;
    return 0.0f;
  }

  virtual void setProgram(std::int32_t program) { currentProgram_ = program; }
  virtual std::int32_t getProgram() { return currentProgram_; }
  virtual void setProgramName(char* name) { (void)name; }
  virtual void getProgramName(char* name) { (void)name; }
  virtual bool getProgramNameIndexed(std::int32_t category, std::int32_t index, char* text) {
    (void)category;
    (void)index;
    (void)text;
    return false;
  }
  virtual void getParameterLabel(std::int32_t index, char* label) {
    (void)index;
    (void)label;
  }
  virtual void getParameterDisplay(std::int32_t index, char* text) {
    (void)index;
    (void)text;
  }
  virtual void getParameterName(std::int32_t index, char* text) {
    (void)index;
    (void)text;
  }
  virtual bool canParameterBeAutomated(std::int32_t index) {
    (void)index;
    return false;
  }
  virtual bool string2parameter(std::int32_t index, char* text) {
    (void)index;
    (void)text;
    return false;
  }
  // effGetParameterProperties; properties points at the host's record.
  virtual bool getParameterProperties(std::int32_t index, void* properties) {
    (void)index;
    (void)properties;
    return false;
  }

  // effGetChunk: *data is null on entry; set it to bytes that stay valid
  // until the next chunk request or the plug-in's destruction and answer
  // their count. effSetChunk: data is not null and byteSize at least 1.
  virtual std::int32_t getChunk(void** data, bool isPreset) {
    (void)data;
    (void)isPreset;
    return 0;
  }
  virtual std::int32_t setChunk(void* data, std::int32_t byteSize, bool isPreset) {
    (void)data;
    (void)byteSize;
    (void)isPreset;
    return 0;
  }

  // effProcessEvents; events may be null (see ForEachMidiEvent).
  virtual std::int32_t processEvents(VstEvents* events) {
    (void)events;
    return 0;
  }

  // effGetInputProperties and effGetOutputProperties; index is at least 0 and
  // properties points at the host's record.
  virtual bool getInputProperties(std::int32_t index, VstPinProperties* properties) {
    (void)index;
    (void)properties;
    return false;
  }
  virtual bool getOutputProperties(std::int32_t index, VstPinProperties* properties) {
    (void)index;
    (void)properties;
    return false;
  }

  // effGetPlugCategory: an instrument by default when isSynth is set.
  virtual std::int32_t getPlugCategory();
  // effGetEffectName, effGetVendorString, effGetProductString: copy with
  // CopyText and the kMax...Length bounds.
  virtual bool getEffectName(char* name) {
    (void)name;
    return false;
  }
  virtual bool getVendorString(char* text) {
    (void)text;
    return false;
  }
  virtual bool getProductString(char* text) {
    (void)text;
    return false;
  }
  virtual std::int32_t getVendorVersion() { return 0; }
  virtual VstIntPtr vendorSpecific(std::int32_t index, VstIntPtr value, void* ptr, float opt) {
    (void)index;
    (void)value;
    (void)ptr;
    (void)opt;
    return 0;
  }
  // effCanDo with a terminated copy of the host's text: 1 yes, -1 no, 0 don't know.
  virtual VstIntPtr canDo(const char* text) {
    (void)text;
    return 0;
  }
  virtual std::int32_t getTailSize() { return 0; }
  virtual std::int32_t getVstVersion() { return kVstVersion; }
  virtual std::int32_t getNumMidiInputChannels() { return 0; }
  virtual std::int32_t startProcess() { return 0; }
  virtual std::int32_t stopProcess() { return 0; }

  // --- Set-up, usually in the constructor.
  void setNumInputs(std::int32_t count);
  void setNumOutputs(std::int32_t count);
  void setNumParams(std::int32_t count);
  void setUniqueID(std::int32_t id) { record_.effect.uniqueID = id; }
  void setVersion(std::int32_t version) { record_.effect.version = version; }
  void setInitialDelay(std::int32_t frames) { record_.effect.initialDelay = frames; }
  void canProcessReplacing(bool yes) { setFlag(effFlagsCanReplacing, yes); }
  void isSynth(bool yes) { setFlag(effFlagsIsSynth, yes); }
  void programsAreChunks(bool yes) { setFlag(effFlagsProgramChunks, yes); }
  // Installs the editor (the plug-in owns it; the previous one is deleted
  // first) and sets the has-editor flag; null removes it. A plug-in whose
  // editor refers to its derived parts removes it in its own destructor.
  void setEditor(std::unique_ptr<EditorBase> editor);
  EditorBase* getEditor() { return editor_.get(); }

  float getSampleRate() const { return sampleRate_; }
  std::int32_t getBlockSize() const { return blockSize_; }
  std::int32_t numParams() const { return record_.effect.numParams; }
  std::int32_t numPrograms() const { return record_.effect.numPrograms; }
  std::int32_t numInputs() const { return record_.effect.numInputs; }
  std::int32_t numOutputs() const { return record_.effect.numOutputs; }
  // Between effMainsChanged 1 and 0.
  bool isResumed() const { return resumed_.load(std::memory_order_relaxed); }

  // --- Requests to the host; every one answers 0 without a host callback.
  VstIntPtr callHost(std::int32_t opcode, std::int32_t index = 0, VstIntPtr value = 0,
                     void* ptr = nullptr, float opt = 0.0f);
  // audioMasterGetVendorString and audioMasterGetProductString: the host's
  // text, at most 64 characters; nothing when the host does not answer.
  std::optional<std::string> getHostVendorString();
  std::optional<std::string> getHostProductString();
  VstIntPtr canHostDo(const char* text);
  // audioMasterGetTime with the given filter, checked (see HostTime); nothing
  // when the host does not answer.
  std::optional<HostTime> getHostTime(std::int32_t filter);
  std::int32_t getCurrentProcessLevel();
  void wantEvents();
  bool sizeWindow(std::int32_t width, std::int32_t height);
  bool updateDisplay();
  void beginEdit(std::int32_t index);
  void endEdit(std::int32_t index);
  // From now on every request to the host answers 0 without reaching it
  // (a closed plug-in whose deletion waits).
  void forgetHost();
  // Deletes the plug-in now, or, when host calls into it are still running
  // further down this thread's stack (the host closed it from inside one of
  // them), forgets the host and deletes it when the outermost of those calls
  // returns. Calls still running on other threads then (past the close's
  // wait) keep it: the last of them to leave deletes it. For release and
  // postponed releases; the plug-in is closed.
  void deleteOnceOwnCallsReturn();
  // The deletion itself, once no host call into the plug-in is left on any
  // thread: deletes it here. A plug-in whose parts must end on another
  // thread may hand itself there instead; the host never reaches it again.
  // Runs on the closing thread, or, when a call of another thread outlived
  // the close's wait, on the thread of the last call to leave.
  virtual void destroy();
  // audioMasterAutomate: tells the host that a parameter changed.
  void automate(std::int32_t index, float value);
  // setParameter, then audioMasterAutomate.
  void setParameterAutomated(std::int32_t index, float value);
  VstIntPtr hostVendorSpecific(std::int32_t index, VstIntPtr value, void* ptr, float opt);

 private:
  // The public record: FST's AEffect and the reserved tail it leaves out.
  struct Record {
    AEffect effect;
    unsigned char reserved[kAEffectSize - sizeof(AEffect)];
  };

  // Counts a host call through a trampoline and marks it on the calling
  // thread's stack; the outermost call of a thread that postponed the
  // deletion deletes the plug-in on its way out.
  class CallScope;

  static VstIntPtr DispatchTrampoline(AEffect* effect, int opcode, int index, VstIntPtr value,
                                      void* ptr, float opt);
  static void ProcessTrampoline(AEffect* effect, float** inputs, float** outputs, int frames);
  static void SetParameterTrampoline(AEffect* effect, int index, float value);
  static float GetParameterTrampoline(AEffect* effect, int index);

  VstIntPtr dispatch(std::int32_t opcode, std::int32_t index, VstIntPtr value, void* ptr,
                     float opt);
  VstIntPtr dispatchEditor(std::int32_t opcode, std::int32_t index, VstIntPtr value, void* ptr,
                           float opt);
  void closeAndDelete();
  // Waits, at most the close's limit, until no more than ownCalls calls are
  // in flight.
  void waitForCalls(std::int32_t ownCalls);
  // Calls in flight through the trampolines, on every thread.
  std::uint32_t callsInFlight() const;
  // destroy now when no call is in flight on any thread; else forgets the
  // host and leaves destroy to the last call in flight as it leaves. The
  // caller has no call into the plug-in on its stack.
  void destroyOnceCallsLeave();
  void setFlag(std::int32_t flag, bool on);
  std::optional<std::string> askHostString(std::int32_t opcode);

  Record record_{};
  std::atomic<audioMasterCallback> host_;
  std::unique_ptr<EditorBase> editor_;
  float sampleRate_ = 44100.0f;
  std::int32_t blockSize_ = 1024;
  std::int32_t currentProgram_ = 0;
  std::atomic<bool> resumed_{false};
  // Calls in flight through the trampolines, and the close that waits for
  // them, so that effClose from one thread never deletes the plug-in under a
  // process call running on another.
  // A close from inside a call on the same thread does not wait for the
  // calls of that thread (they cannot leave before it returns).
  // The count (kCallCountMask) and kLastCallDestroys share one word: the
  // thread that gives the deletion away and the last call leaving decide
  // in one step each which of them destroys, and neither touches the
  // plug-in afterwards unless it is that one.
  static constexpr std::uint32_t kLastCallDestroys = 1u << 31;
  static constexpr std::uint32_t kCallCountMask = kLastCallDestroys - 1;
  std::atomic<std::uint32_t> callWord_{0};
  std::atomic<bool> closing_{false};
  // The thread whose outermost call deletes the plug-in; none until a
  // deletion is postponed.
  std::atomic<std::thread::id> deletingThread_{};
};

// The body of VSTPluginMain: asks the host its VST version (audioMasterVersion);
// 0 or no host callback gives no plug-in. Otherwise make(host) builds the
// plug-in (a std::unique_ptr to a PluginBase) and its record is returned; an
// exception while building gives no plug-in.
template <class Make>
AEffect* StartPlugin(audioMasterCallback host, Make&& make) {
  if (host == nullptr) return nullptr;
  if (host(nullptr, audioMasterVersion, 0, 0, nullptr, 0.0f) == 0) return nullptr;
  try {
    auto plugin = make(host);
    if (!plugin) return nullptr;
    return plugin.release()->getAeffect();
  } catch (...) {
    return nullptr;
  }
}

}  // namespace Vst2

// Exported symbols of a plug-in library: VSTPluginMain, and the same entry
// under the name main that older Linux hosts look for.
#define QUORVANE_VST2_EXPORT extern "C" __attribute__((visibility("default")))
#define QUORVANE_VST2_MAIN_ALIAS(entry)                                                     \
  QUORVANE_VST2_EXPORT AEffect* QuorvaneVst2MainAlias(audioMasterCallback) __asm__("main"); \
  QUORVANE_VST2_EXPORT AEffect* QuorvaneVst2MainAlias(audioMasterCallback host) {           \
    return entry(host);                                                                     \
  }
