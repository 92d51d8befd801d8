/*
 * Connects a VST2 host with a plug-in object in both directions. The function pointers in the
 * AEffect record lead to static trampolines, which find the object, check or limit what the host
 * passed, keep exceptions from reaching it and call the object's methods; requests to the host go
 * back through callHost. Calls other than effClose run inside a CallScope, which counts them in
 * callWord_ and links them into a list for the thread. effClose relies on both: it sets closing_,
 * waits a limited time for other calls, runs close() and then deletes the object, or leaves that
 * to a call still running.
 */
#include "plugin/vst2/plugin_base.h"

#include <chrono>
#include <climits>
#include <cmath>
#include <cstring>
#include <thread>

namespace Vst2 {

namespace {

// Longest canDo text looked at; a longer or unterminated text is cut here.
constexpr std::size_t kMaxCanDoLength = 255;
// Host strings are read into a buffer this large, whatever the host writes
// within the public bound of 64 characters.
constexpr std::size_t kHostStringBufferSize = 256;
// The close's wait limit: kCloseWaitLimit outside tests.
std::atomic<std::chrono::milliseconds::rep> gCloseWaitLimit{kCloseWaitLimit.count()};

// The host calls into plug-ins running on this thread, innermost first: one
// frame on the stack of each trampoline call. Initial-exec: reaching it from
// a loaded plug-in library never allocates (the audio thread comes here).
struct CallFrame {
  PluginBase* plugin;
  // The call this one is nested in on the same thread, whichever plug-in it belongs to; null for
  // the outermost.
  const CallFrame* below;
};
[[gnu::tls_model("initial-exec")]] thread_local const CallFrame* tInnermostCall = nullptr;

// Walks the whole chain, since calls of several plug-ins can be nested on one thread. With A
// called, then B from within it, then A again, the answer for A is 2.
std::int32_t CallsOnThisThread(const PluginBase* plugin) {
  std::int32_t calls = 0;
  for (const CallFrame* frame = tInnermostCall; frame != nullptr; frame = frame->below) {
    if (frame->plugin == plugin) ++calls;
  }
  return calls;
}

// NaN and the infinities are refused, and the two limits themselves are accepted.
bool IsValidSampleRate(double rate) {
  return std::isfinite(rate) && rate >= kMinSampleRate && rate <= kMaxSampleRate;
}

// Counts in the record are never negative, so the index checks and the loop over output channels
// can use them as they are.
std::int32_t ClampCount(std::int32_t count) {
  return count < 0 ? 0 : count;
}

}  // namespace

// Marks one host call from entry to return. The count in callWord_ is visible to every thread,
// while the frame list tells which of those calls belong to the current one; closing needs both,
// so they must change together.
class PluginBase::CallScope {
 public:
  explicit CallScope(PluginBase* plugin) : frame_{plugin, tInnermostCall} {
    // The count goes up before the caller reads closing_, and closeAndDelete sets closing_ before
    // it reads the count. With sequentially consistent order, either the close sees this call or
    // this call sees the close.
    plugin->callWord_.fetch_add(1, std::memory_order_seq_cst);
    tInnermostCall = &frame_;
  }
  ~CallScope() {
    // The frame is unlinked first so that the count below no longer includes this call; 0 then
    // means that it was the thread's outermost call into the plug-in.
    tInnermostCall = frame_.below;
    PluginBase* plugin = frame_.plugin;
    const bool deleteHere =
        plugin->deletingThread_.load(std::memory_order_seq_cst) == std::this_thread::get_id() &&
        CallsOnThisThread(plugin) == 0;
    // Past this step the plug-in may be gone, unless this call is the one to
    // delete it.
    const std::uint32_t before = plugin->callWord_.fetch_sub(1, std::memory_order_seq_cst);
    // True only if the flag was set and this was the last call counted. With two calls left, the
    // first to leave sees a count of 2 and goes on; the second sees 1 and destroys.
    if (before == (kLastCallDestroys | 1u)) {
      // The close gave the deletion to the last call in flight: this one.
      plugin->destroy();
      return;
    }
    if (!deleteHere) return;
    // This thread has no calls left in the plug-in, so whatever is still counted belongs to other
    // threads and gets one more limited wait.
    plugin->waitForCalls(0);
    plugin->destroyOnceCallsLeave();
  }
  CallScope(const CallScope&) = delete;
  CallScope& operator=(const CallScope&) = delete;

 private:
  CallFrame frame_;
};

// Writes at most maxLength + 1 bytes, so the destination must have room for the terminator too:
// "abcdef" with a limit of 3 becomes "abc". A null text gives an empty string, and text is never
// read past maxLength.
void CopyText(char* destination, const char* text, std::size_t maxLength) {
  if (destination == nullptr) return;
  std::size_t length = text == nullptr ? 0 : strnlen(text, maxLength);
  if (length > 0) std::memcpy(destination, text, length);
  destination[length] = '\0';
}

PluginBase::PluginBase(audioMasterCallback host, std::int32_t numPrograms, std::int32_t numParams)
    : host_(host) {
  AEffect& e = record_.effect;
  e.magic = kEffectMagic;
  e.dispatcher = &PluginBase::DispatchTrampoline;
  // Hosts of the 2.4 interface call processReplacing; the old accumulating
  // entry gets the same replacing call rather than a null pointer.
  e.process = &PluginBase::ProcessTrampoline;
  e.setParameter = &PluginBase::SetParameterTrampoline;
  e.getParameter = &PluginBase::GetParameterTrampoline;
  e.processReplacing = &PluginBase::ProcessTrampoline;
  // Only single-precision processing is offered.
  e.processDoubleReplacing = nullptr;
  e.numPrograms = ClampCount(numPrograms);
  e.numParams = ClampCount(numParams);
  e.numInputs = 0;
  e.numOutputs = 2;
  // Stored as a PluginBase pointer, which is exactly the type FromAeffect casts back to. A pointer
  // to a derived class stored here could have a different address.
  e.object = this;
  e.version = 1;
}

PluginBase::~PluginBase() = default;

// The magic number alone would accept any VST2 effect. The dispatcher's address shows that the
// record was filled in by this constructor, so that object really points to a PluginBase.
PluginBase* PluginBase::FromAeffect(AEffect* effect) {
  if (effect == nullptr || effect->magic != kEffectMagic ||
      effect->dispatcher != &PluginBase::DispatchTrampoline) {
    return nullptr;
  }
  return static_cast<PluginBase*>(effect->object);
}

// Asks the host for MIDI only if the plug-in's own canDo answers exactly 1.
void PluginBase::resume() {
  if (canDo("receiveVstMidiEvent") == 1) wantEvents();
}

std::int32_t PluginBase::getPlugCategory() {
  return (record_.effect.flags & effFlagsIsSynth) != 0 ? kPlugCategSynth : kPlugCategUnknown;
}

void PluginBase::setNumInputs(std::int32_t count) {
  record_.effect.numInputs = ClampCount(count);
}
void PluginBase::setNumOutputs(std::int32_t count) {
  record_.effect.numOutputs = ClampCount(count);
}
void PluginBase::setNumParams(std::int32_t count) {
  record_.effect.numParams = ClampCount(count);
}

void PluginBase::setFlag(std::int32_t flag, bool on) {
  if (on) {
    record_.effect.flags |= flag;
  } else {
    record_.effect.flags &= ~static_cast<t_fstPtrInt>(flag);
  }
}

void PluginBase::setEditor(std::unique_ptr<EditorBase> editor) {
  // The old editor is destroyed while editor_ is already null. A move assignment alone would run
  // its destructor with the new editor in place.
  editor_.reset();
  editor_ = std::move(editor);
  setFlag(effFlagsHasEditor, editor_ != nullptr);
}

// --- Trampolines -----------------------------------------------------------

VstIntPtr PluginBase::DispatchTrampoline(AEffect* effect, int opcode, int index, VstIntPtr value,
                                         void* ptr, float opt) {
  PluginBase* plugin = FromAeffect(effect);
  if (plugin == nullptr) return 0;
  // Handled before a CallScope exists: the object may be deleted in here, and a scope's destructor
  // would then touch freed memory. The scope would also count the close itself as a call in
  // flight.
  if (opcode == effClose) {
    plugin->closeAndDelete();
    return 1;
  }
  CallScope scope(plugin);
  if (plugin->closing_.load(std::memory_order_seq_cst)) return 0;
  try {
    return plugin->dispatch(opcode, index, value, ptr, opt);
  } catch (...) {
    return 0;
  }
}

void PluginBase::ProcessTrampoline(AEffect* effect, float** inputs, float** outputs, int frames) {
  PluginBase* plugin = FromAeffect(effect);
  // The memset below turns frames into a byte count, so it must be positive by then.
  if (plugin == nullptr || frames <= 0) return;
  CallScope scope(plugin);
  const std::int32_t channels = plugin->numOutputs();
  // A closing plug-in is treated like one that threw: its outputs are filled with silence, so the
  // host never plays what was left in the buffers.
  bool failed = plugin->closing_.load(std::memory_order_seq_cst);
  if (!failed) {
    try {
      plugin->processReplacing(inputs, outputs, frames);
    } catch (...) {
      failed = true;
    }
  }
  if (outputs == nullptr) return;
  // After a failure whole channels are cleared, since they may be half written. Otherwise only
  // non-finite samples are replaced: 0.5, NaN, -2.0 becomes 0.5, 0, -2.0, with no limit on
  // loudness.
  for (std::int32_t c = 0; c < channels; ++c) {
    float* out = outputs[c];
    if (out == nullptr) continue;
    if (failed) {
      std::memset(out, 0, sizeof(float) * static_cast<std::size_t>(frames));
      continue;
    }
    for (int i = 0; i < frames; ++i) {
      if (!std::isfinite(out[i])) out[i] = 0.0f;
    }
  }
}

void PluginBase::SetParameterTrampoline(AEffect* effect, int index, float value) {
  PluginBase* plugin = FromAeffect(effect);
  if (plugin == nullptr || index < 0 || index >= plugin->numParams()) return;
  // NaN would slip through the clamp below, as both of its comparisons are false. Infinity is
  // dropped as well, not clamped to 1.
  if (!std::isfinite(value)) return;
  CallScope scope(plugin);
  if (plugin->closing_.load(std::memory_order_seq_cst)) return;
  value = value < 0.0f ? 0.0f : value > 1.0f ? 1.0f : value;
  try {
    plugin->setParameter(index, value);
  } catch (...) {
  }
}

float PluginBase::GetParameterTrampoline(AEffect* effect, int index) {
  PluginBase* plugin = FromAeffect(effect);
  if (plugin == nullptr || index < 0 || index >= plugin->numParams()) return 0.0f;
  CallScope scope(plugin);
  if (plugin->closing_.load(std::memory_order_seq_cst)) return 0.0f;
  try {
    float value = plugin->getParameter(index);
    // Finite values are passed on without clamping, so 1.5 reaches the host as 1.5.
    return std::isfinite(value) ? value : 0.0f;
  } catch (...) {
    return 0.0f;
  }
}

void PluginBase::closeAndDelete() {
  // A second effClose racing the first finds closing set and leaves.
  if (closing_.exchange(true, std::memory_order_seq_cst)) return;
  // The host may close the plug-in from inside a call on this same thread. Such calls cannot
  // return while this one waits, so they are left out; otherwise the wait would always run to its
  // limit.
  waitForCalls(CallsOnThisThread(this));
  // An exception from close() is swallowed so that the release below still happens.
  try {
    close();
  } catch (...) {
  }
  // Must stay the last step, because the object may no longer exist when it returns.
  release();
}

// The limit is shared by all plug-in objects and read when a wait begins, so a wait already
// running keeps its old deadline.
void SetCloseWaitLimitForTesting(std::chrono::milliseconds limit) {
  gCloseWaitLimit.store(limit.count());
}

// Polls every millisecond until only ownCalls are left or the limit is reached. It doesn't report
// which of the two happened, so a caller that cares must read the count again.
void PluginBase::waitForCalls(std::int32_t ownCalls) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(gCloseWaitLimit.load());
  while (callsInFlight() > static_cast<std::uint32_t>(ownCalls) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

std::uint32_t PluginBase::callsInFlight() const {
  // The mask removes the kLastCallDestroys bit, which shares the word with the count.
  return callWord_.load(std::memory_order_seq_cst) & kCallCountMask;
}

void PluginBase::destroyOnceCallsLeave() {
  if (callsInFlight() != 0) {
    // A call of another thread outlived the close's wait (a script's dialog
    // open on the host's UI thread, say): ending the plug-in here would pull
    // its state from under that call. The host never reaches it again.
    forgetHost();
    // Setting the flag and reading the count are one atomic step, so exactly one side destroys. If
    // the count was 2, the last of those calls will see the flag; if it had just dropped to 0,
    // nobody is left to see it and this thread goes on to destroy().
    const std::uint32_t before = callWord_.fetch_or(kLastCallDestroys, std::memory_order_seq_cst);
    // Calls left: the last one to leave destroys it (CallScope), and this
    // thread no longer touches it.
    if ((before & kCallCountMask) != 0) return;
  }
  destroy();
}

void PluginBase::release() {
  deleteOnceOwnCallsReturn();
}

// While this thread still has calls in the plug-in, deleting it would leave them running on a dead
// object. The thread's id is stored instead, and the destructor of its outermost CallScope finds
// it and finishes the deletion.
void PluginBase::deleteOnceOwnCallsReturn() {
  if (CallsOnThisThread(this) == 0) {
    destroyOnceCallsLeave();
    return;
  }
  forgetHost();
  deletingThread_.store(std::this_thread::get_id(), std::memory_order_seq_cst);
}

void PluginBase::destroy() {
  // The object must have been created with new, and no member may be touched after this.
  delete this;
}

void PluginBase::forgetHost() {
  host_.store(nullptr);
}

// Turns the host's untyped arguments into calls on the object. Programs, sample rates and block
// sizes out of range are ignored, not clamped. effProcessEvents and effVendorSpecific pass their
// pointer on as it came, so those methods must cope with null themselves.
VstIntPtr PluginBase::dispatch(std::int32_t opcode, std::int32_t index, VstIntPtr value, void* ptr,
                               float opt) {
  auto* text = static_cast<char*>(ptr);
  const bool parameterInRange = index >= 0 && index < numParams();
  switch (opcode) {
    case effOpen:
      open();
      return 0;
    case effSetProgram:
      // The range is checked at full width before the cast. With 64-bit values, 4294967297 would
      // otherwise shrink to 1 and select a real program.
      if (value >= 0 && value < numPrograms()) setProgram(static_cast<std::int32_t>(value));
      return 0;
    case effGetProgram:
      return getProgram();
    case effSetProgramName:
      if (text != nullptr) setProgramName(text);
      return 0;
    case effGetProgramName:
      if (text == nullptr) return 0;
      text[0] = '\0';
      getProgramName(text);
      return 0;
    case effGetParamLabel:
    case effGetParamDisplay:
    case effGetParamName:
      if (text == nullptr) return 0;
      // Emptied before the range check, so the host reads an empty string even for a bad index or
      // a method that writes nothing.
      text[0] = '\0';
      if (!parameterInRange) return 0;
      if (opcode == effGetParamLabel) getParameterLabel(index, text);
      if (opcode == effGetParamDisplay) getParameterDisplay(index, text);
      if (opcode == effGetParamName) getParameterName(index, text);
      return 0;
    case effSetSampleRate:
      if (IsValidSampleRate(opt)) setSampleRate(opt);
      return 0;
    case effSetBlockSize:
      if (value >= 1 && value <= kMaxBlockSize) setBlockSize(static_cast<std::int32_t>(value));
      return 0;
    case effMainsChanged:
      if (value != 0) {
        resume();
        // Set only after resume() has returned; if it throws, the flag keeps its old value. The
        // relaxed order means that the flag publishes no other data to a thread reading it.
        resumed_.store(true, std::memory_order_relaxed);
      } else {
        suspend();
        resumed_.store(false, std::memory_order_relaxed);
      }
      return 0;
    case effIdentify:
      return kEffectIdentity;
    case effGetChunk:
      if (ptr == nullptr) return 0;
      *static_cast<void**>(ptr) = nullptr;
      // The host's pointer was nulled just before, so it holds no stray address if getChunk
      // supplies nothing.
      return getChunk(static_cast<void**>(ptr), index != 0);
    case effSetChunk:
      // The upper bound keeps the cast to 32 bits from changing the length.
      if (ptr == nullptr || value <= 0 || value > INT32_MAX) return 0;
      return setChunk(ptr, static_cast<std::int32_t>(value), index != 0);
    case effProcessEvents:
      return processEvents(static_cast<VstEvents*>(ptr));
    case effCanBeAutomated:
      return parameterInRange && canParameterBeAutomated(index) ? 1 : 0;
    case effString2Parameter:
      return parameterInRange && text != nullptr && string2parameter(index, text) ? 1 : 0;
    case effGetProgramNameIndexed:
      if (text == nullptr) return 0;
      text[0] = '\0';
      if (index < 0 || index >= numPrograms()) return 0;
      return getProgramNameIndexed(static_cast<std::int32_t>(value), index, text) ? 1 : 0;
    case effGetInputProperties:
    case effGetOutputProperties: {
      if (ptr == nullptr || index < 0) return 0;
      auto* pin = static_cast<VstPinProperties*>(ptr);
      bool answered = opcode == effGetInputProperties ? getInputProperties(index, pin)
                                                      : getOutputProperties(index, pin);
      return answered ? 1 : 0;
    }
    case effGetPlugCategory:
      return getPlugCategory();
    case effGetEffectName:
    case effGetVendorString:
    case effGetProductString: {
      if (text == nullptr) return 0;
      text[0] = '\0';
      bool answered = opcode == effGetEffectName     ? getEffectName(text)
                      : opcode == effGetVendorString ? getVendorString(text)
                                                     : getProductString(text);
      return answered ? 1 : 0;
    }
    case effGetVendorVersion:
      return getVendorVersion();
    case effVendorSpecific:
      return vendorSpecific(index, value, ptr, opt);
    case effCanDo: {
      if (text == nullptr) return 0;
      // CopyText writes at most 255 characters and a terminator, which fills these 256 bytes
      // exactly.
      char copy[kMaxCanDoLength + 1];
      CopyText(copy, text, kMaxCanDoLength);
      return canDo(copy);
    }
    case effGetVstVersion:
      return getVstVersion();
    case effGetParameterProperties:
      return parameterInRange && ptr != nullptr && getParameterProperties(index, ptr) ? 1 : 0;
    case effGetNumMidiInputChannels:
      return getNumMidiInputChannels();
    case effStartProcess:
      return startProcess();
    case effStopProcess:
      return stopProcess();
    case effEditGetRect:
    case effEditOpen:
    case effEditClose:
    case effEditIdle:
    case effEditKeyDown:
    case effEditKeyUp:
      return dispatchEditor(opcode, index, value, ptr, opt);
    default:
      return 0;
  }
}

VstIntPtr PluginBase::dispatchEditor(std::int32_t opcode, std::int32_t index, VstIntPtr value,
                                     void* ptr, float opt) {
  // Done before looking for an editor, so a host that asks a plug-in without one gets a null
  // rectangle and not an old pointer.
  if (opcode == effEditGetRect && ptr != nullptr) *static_cast<ERect**>(ptr) = nullptr;
  EditorBase* editor = editor_.get();
  if (editor == nullptr) return 0;
  switch (opcode) {
    case effEditGetRect:
      return ptr != nullptr && editor->getRect(static_cast<ERect**>(ptr)) ? 1 : 0;
    case effEditOpen:
      return editor->open(ptr) ? 1 : 0;
    case effEditClose:
      editor->close();
      return 0;
    case effEditIdle:
      editor->idle();
      return 0;
    case effEditKeyDown:
    case effEditKeyUp: {
      // Character, virtual key (one byte) and modifier bits (one byte, in a
      // float); anything outside those ranges counts as none.
      VstKeyCode key{};
      key.character = index;
      // A value of 300 becomes 0 here; a bare cast would turn it into 44, a different key.
      key.virt = value >= 0 && value <= 255 ? static_cast<std::uint8_t>(value) : 0;
      // The range must be checked before the cast, since converting a float that doesn't fit the
      // byte is undefined behaviour.
      key.modifier =
          std::isfinite(opt) && opt >= 0.0f && opt <= 255.0f ? static_cast<std::uint8_t>(opt) : 0;
      bool used = opcode == effEditKeyDown ? editor->onKeyDown(key) : editor->onKeyUp(key);
      return used ? 1 : 0;
    }
    default:
      return 0;
  }
}

// --- Host requests ---------------------------------------------------------

VstIntPtr PluginBase::callHost(std::int32_t opcode, std::int32_t index, VstIntPtr value, void* ptr,
                               float opt) {
  // Loaded once, so the null check and the call use the same pointer even if forgetHost runs on
  // another thread in between. Once the host is forgotten, requests quietly answer 0.
  const audioMasterCallback host = host_.load();
  if (host == nullptr) return 0;
  return host(&record_.effect, opcode, index, value, ptr, opt);
}

std::optional<std::string> PluginBase::askHostString(std::int32_t opcode) {
  // Zeroed, so a host that answers nonzero without writing gives an empty string, while an answer
  // of 0 gives no string at all.
  char buffer[kHostStringBufferSize] = {};
  if (callHost(opcode, 0, 0, buffer) == 0) return std::nullopt;
  // Keeps the buffer terminated even if the host filled it to the end.
  buffer[kHostStringBufferSize - 1] = '\0';
  return std::string(buffer, strnlen(buffer, kMaxProductStringLength));
}

std::optional<std::string> PluginBase::getHostVendorString() {
  return askHostString(audioMasterGetVendorString);
}

std::optional<std::string> PluginBase::getHostProductString() {
  return askHostString(audioMasterGetProductString);
}

VstIntPtr PluginBase::canHostDo(const char* text) {
  return callHost(audioMasterCanDo, 0, 0, const_cast<char*>(text));
}

// The host answers with the address of its own structure, whose fields are copied at once so that
// no pointer to it is kept. Position and tempo count only if the host flagged them and they are
// finite; a tempo must also be above 0. An unusable sample rate is replaced by the plug-in's own.
std::optional<HostTime> PluginBase::getHostTime(std::int32_t filter) {
  VstIntPtr answer = callHost(audioMasterGetTime, 0, filter);
  if (answer == 0) return std::nullopt;
  const auto* info = reinterpret_cast<const VstTimeInfo*>(answer);
  HostTime time;
  time.playing = (info->flags & kVstTransportPlaying) != 0;
  if ((info->flags & kVstPpqPosValid) != 0 && std::isfinite(info->ppqPos)) {
    time.hasPosition = true;
    time.ppqPosition = info->ppqPos;
  }
  if ((info->flags & kVstTempoValid) != 0 && std::isfinite(info->tempo) && info->tempo > 0.0) {
    time.hasTempo = true;
    time.tempo = info->tempo;
  }
  time.sampleRate = IsValidSampleRate(info->sampleRate) ? info->sampleRate : sampleRate_;
  time.samplePosition = std::isfinite(info->samplePos) ? info->samplePos : 0.0;
  return time;
}

std::int32_t PluginBase::getCurrentProcessLevel() {
  return static_cast<std::int32_t>(callHost(audioMasterGetCurrentProcessLevel));
}

void PluginBase::wantEvents() {
  callHost(audioMasterWantMidi, 0, 1);
}

bool PluginBase::sizeWindow(std::int32_t width, std::int32_t height) {
  return callHost(audioMasterSizeWindow, width, height) != 0;
}

bool PluginBase::updateDisplay() {
  return callHost(audioMasterUpdateDisplay) != 0;
}

// Opens a parameter gesture that endEdit closes, with the automate calls in between.
// setParameterAutomated sends neither, so code that wants a gesture must frame it itself.
void PluginBase::beginEdit(std::int32_t index) {
  callHost(audioMasterBeginEdit, index);
}

void PluginBase::endEdit(std::int32_t index) {
  callHost(audioMasterEndEdit, index);
}

// Only informs the host; the plug-in's own value stays as it is.
void PluginBase::automate(std::int32_t index, float value) {
  callHost(audioMasterAutomate, index, 0, nullptr, value);
}

// Doesn't pass through SetParameterTrampoline, so it repeats that method's checks: 1.3 is set and
// reported as 1.0, and NaN is dropped. The plug-in is set first, so a host that reads the
// parameter back during automate gets the new value.
void PluginBase::setParameterAutomated(std::int32_t index, float value) {
  if (index < 0 || index >= numParams() || !std::isfinite(value)) return;
  value = value < 0.0f ? 0.0f : value > 1.0f ? 1.0f : value;
  setParameter(index, value);
  automate(index, value);
}

VstIntPtr PluginBase::hostVendorSpecific(std::int32_t index, VstIntPtr value, void* ptr,
                                         float opt) {
  return callHost(audioMasterVendorSpecific, index, value, ptr, opt);
}

}  // namespace Vst2
