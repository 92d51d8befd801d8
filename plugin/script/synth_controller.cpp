#include "plugin/script/synth_controller.h"

#include <lauxlib.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <limits>

#include "plugin/multi_parameter_controller.h"
#include "plugin/script/zyq_gui_communication_interface.h"
#include "plugin/script/zyq_multi_parameter_controller.h"
#include "script/lua_bootstrap.h"
#include "script/lua_state.h"

namespace {

// The performance clock as of its last tick (a few milliseconds behind at
// most), at a fraction of its cost: enough to say when a slice last started.
double CoarsePerformanceClock() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

}  // namespace

namespace {

constexpr int kSuspendAttempts = 1000;
constexpr int kSuspendSleepMs = 5;
constexpr int kIdleSleepMs = 8;
constexpr double kFallbackSeconds = 0.5;

// Leaves the stack as found.
class StackGuard {
 public:
  explicit StackGuard(lua_State* L) : L_(L), top_(L != nullptr ? lua_gettop(L) : 0) {}
  ~StackGuard() {
    if (L_ != nullptr) lua_settop(L_, top_);
  }
  StackGuard(const StackGuard&) = delete;
  StackGuard& operator=(const StackGuard&) = delete;

 private:
  lua_State* L_;
  int top_;
};

}  // namespace

ZyqSynthController::ZyqSynthController(const char* supportScriptPath, const char* prologue)
    // Not filled: an entry is written before it is read, and a queue that
    // scripts never use then takes no memory (blocks this large come as
    // untouched pages).
    : queuedMessages_(new uint32_t[kQueueSize]),
      queuedTimes_(new double[kQueueSize]),
      queuedValues_(new float[kQueueSize]),
      supportScriptPath_(supportScriptPath != nullptr ? supportScriptPath : ""),
      prologue_(prologue != nullptr ? prologue : "") {
  InitSlots();
  lastProcessTime_.store(PerformanceClock());
  luaLock_ = OSCreateLock();
  suspendCount_.fetch_add(1);
}

ZyqSynthController::~ZyqSynthController() {
  if (!closed_) Close();
}

void ZyqSynthController::InitSlots() {
  for (int i = 0; i < kDSPAtomicSlotCount; ++i) slots_[static_cast<size_t>(i)].store(0.0f);
  for (int i = kSlotControllerValues; i <= kSlotProgram; ++i)
    slots_[static_cast<size_t>(i)].store(-1.0f);
  slots_[kSlotTempo].store(120.0f);
}

lua_State* ZyqSynthController::GetLuaState() {
  if (luaState_ == nullptr && !closed_) {
    // The state carries our lock from the start, so native code that calls a
    // script before any GUI component exists (the undo listener) locks it.
    // The table synth finds its host as the owner.
    luaState_ = zyq::CreateLuaState(static_cast<SynthTableHost*>(this), luaLock_);
    zyq::InitLuaEnvironment(luaState_, supportScriptPath_.c_str(),
                            prologue_.empty() ? nullptr : prologue_.c_str());
    zyq::LuaDoString(luaState_, "require 'synth_controller'", 0);
  }
  return luaState_;
}

void ZyqSynthController::Init(ZyqDSPInterface* dsp,
                              ZyqParameterControllerInterface* parameterController,
                              ZyqGUICommunicationInterface* endpoint) {
  lua_State* L = GetLuaState();
  dsp_ = dsp;
  parameterController_ = parameterController;
  messageEndpoint_ = endpoint;
  if (messageEndpoint_ != nullptr) messageEndpoint_->SetArrivalWaker(&messageWaker_);
  if (dsp_ == nullptr) return;
  // The patch and its history are replaced under the script lock (every load
  // holds it): the editor's gestures and the GUI scripts take it too before
  // they read or change them.
  RequestSetParameterController(*dsp_, parameterController_);
  dsp_->DoSpecialRequest(kRequestSetEditLock, luaLock_, nullptr);
  hostParameterCount_ = static_cast<uint64_t>(std::max(0, dsp_->GetHostParameterCount()));
  parameterCount_ = static_cast<uint64_t>(std::max(0, dsp_->GetParameterCount()));
  hostParameterCount_ = std::min(hostParameterCount_, parameterCount_);
  dspValues_.reset(new (std::nothrow) std::atomic<float>[parameterCount_]);
  dirty_.reset(new (std::nothrow) std::atomic<uint8_t>[parameterCount_]);
  if (!dspValues_ || !dirty_) parameterCount_ = hostParameterCount_ = 0;
  const uint64_t outputCount = static_cast<uint64_t>(std::max(0, dsp_->GetOutputFloatCount()));
  outputFloatCount_ = outputCount;
  outputFloats_.reset(new std::atomic<float>[outputCount]);
  outputFloatChanged_.reset(new std::atomic<uint8_t>[outputCount]);
  for (uint64_t i = 0; i < outputCount; ++i) {
    outputFloats_[i].store(0.0f);
    outputFloatChanged_[i].store(0);
  }
  dsp_->Init(sampleRate_.load());

  lua_pushlightuserdata(L, dsp_);
  lua_setfield(L, LUA_REGISTRYINDEX, "ZyqDSPInterfaceInstance");
  lua_pushlightuserdata(L, parameterController_);
  lua_setfield(L, LUA_REGISTRYINDEX, "ZyqParameterControllerInterfaceInstance");
  lua_pushlightuserdata(L, messageEndpoint_);
  lua_setfield(L, LUA_REGISTRYINDEX, "ZyqGUICommunicationInterfaceInstance");
  if (messageEndpoint_ != nullptr) InstallSynthMessageBinding(*messageEndpoint_, L, luaLock_);
  RegisterSynthTable(L, *this);
  auto* multi = dynamic_cast<ZyqMultiParameterController*>(parameterController_);
  if (multi != nullptr && !withoutProductScripts_) ZyqMultiParameterControllerLua::Init(L, multi);

  {
    ParameterAutomationGuard guard(parameterController_);
    for (uint64_t i = 0; i < parameterCount_; ++i) {
      const float v = dsp_->GetParameter(i);
      if (i < hostParameterCount_ && parameterController_ != nullptr)
        parameterController_->SetParameter(i, v);
      dspValues_[i].store(v);
      dirty_[i].store(0);
    }
  }
  zyq::CallLuaFunction(L, "initialize", "callbacks", 0);
  initialised_ = true;
  idleThread_ = OSStartThread(&ZyqSynthController::IdleThreadMain, this);
}

uint32_t ZyqSynthController::IdleThreadMain(void* argument) {
  static_cast<ZyqSynthController*>(argument)->IdleLoop();
  return 0;
}

void ZyqSynthController::IdleLoop() {
  int tick = 4;
  while (stopIdleThread_.load() == 0) {
    tick = (tick + 1) % 4;
    bool due = messageEndpoint_ != nullptr && messageEndpoint_->HasIncomingMessages();
    if (!due) due = tick == 0 || slots_[kSlotProgram].load() >= 0.0f;
    if (due) {
      if (messageEndpoint_ != nullptr) {
        zyq::ScopedLuaLock lock(luaLock_);
        messageEndpoint_->CheckForIncomingMessages();
      }
      if (autoIdle_.load()) RunIdleWork();
    }
    if (dsp_ != nullptr) dsp_->DoIdleWork();
    if (IdleThreadBusy()) {
      OSSleep(kIdleSleepMs);
      continue;
    }
    idleWake_.try_acquire_for(std::chrono::milliseconds(kQuietWaitMs));
    while (idleWake_.try_acquire()) {
    }
    tick = 3;  // the next pass runs the idle work
  }
}

bool ZyqSynthController::IdleThreadBusy() const {
  return DocumentWorkPending() || slots_[kSlotProgram].load() >= 0.0f ||
         (messageEndpoint_ != nullptr && messageEndpoint_->HasIncomingMessages());
}

void ZyqSynthController::WakeIdleThread() {
  idleWake_.release();
}

bool ZyqSynthController::DocumentWorkPending() const {
  return slots_[kSlotSafeRequest].load() == 1.0f || stateWord_.load() == 2;
}

void ZyqSynthController::RunIdleWork() {
  if (gate_ == nullptr || !gate_->NeedsHold()) {
    zyq::ScopedLuaLock lock(luaLock_);
    // Asked again under the lock: a message thread that entered its loop
    // meanwhile (EnterMessageLoop) is running now and may paint.
    if (gate_ == nullptr || !gate_->NeedsHold()) {
      RunIdleWorkLocked(true);
      return;
    }
  }
  if (!DocumentWorkPending()) {
    // Nothing may replace the document without the hold: what this tick
    // asks for runs on a later one.
    zyq::ScopedLuaLock lock(luaLock_);
    RunIdleWorkLocked(false);
    return;
  }
  // The message thread first, then the script lock without waiting: a
  // message thread parked while it holds the script lock (a nested loop
  // inside a script call) is let go again, and the work waits for a later
  // tick. A message thread that does not come in time likewise.
  gate_->RunHeld([this] {
    if (!OSTryEnterLock(luaLock_)) return;
    try {
      RunIdleWorkLocked(true);
    } catch (...) {
      OSLeaveLock(luaLock_);
      throw;
    }
    OSLeaveLock(luaLock_);
  });
}

void ZyqSynthController::CatchUpViewsIfFree() {
  // On the message thread, which never waits for the script lock here: a
  // busy lock leaves the work to a later call, and so does a script call of
  // this thread still running (a nested message loop).
  if (dsp_ == nullptr || luaLock_ == nullptr || OSLockHeldByThisThread(luaLock_) ||
      !OSTryEnterLock(luaLock_))
    return;
  try {
    if (!closed_) dsp_->DoSpecialRequest(kRequestCatchUpViews, nullptr, nullptr);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ZyqSynthController::CatchUpViewsIfFree: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "ZyqSynthController::CatchUpViewsIfFree: unknown exception\n");
  }
  OSLeaveLock(luaLock_);
}

void ZyqSynthController::EnterMessageLoop() {
  // A loop that did not count as running may meet unheld document work in
  // progress: waiting for the script lock lets that work end before this
  // thread shows or paints anything. The loop counts as running first, so
  // work that takes the lock after this wait holds the message thread.
  if (gate_ == nullptr || !gate_->EnterLoop()) return;
  zyq::ScopedLuaLock wait(luaLock_);
}

void ZyqSynthController::RunIdleWorkLocked(bool documentWork) {
  lua_State* L = luaState_;
  if (L == nullptr || closed_) return;
  StackGuard stack(L);
  zyq::CallLuaFunction(L, "idle", "callbacks", 0);
  if (!documentWork) return;
  if (slots_[kSlotSafeRequest].load() == 1.0f &&
      PerformanceClock() - lastProcessTime_.load() > kFallbackSeconds) {
    int32_t expected = 0;
    if (stateWord_.compare_exchange_strong(expected, 2)) requestWord_.exchange(kRequestSafeContext);
  }
  if (stateWord_.load() != 2) return;
  const uint32_t r = requestWord_.load();
  suspendCount_.fetch_add(1);
  scriptHoldsEngine_.store(true);
  if ((r & 0x7f000000u) == kRequestSafeContext) {
    slots_[kSlotSafeRequest].exchange(0.0f);
    if (zyq::PushLuaFunction(L, "safe", "callbacks")) zyq::LuaPCall(L, 0, 1);
  } else if (zyq::PushLuaFunction(L, "handleDSPRequest", "callbacks")) {
    lua_pushnumber(L, static_cast<lua_Number>(r & 0x7f000000u));
    lua_pushnumber(L, static_cast<lua_Number>(r & 0xffffffu));
    zyq::LuaPCall(L, 2, 1);
  }
  scriptHoldsEngine_.store(false);
  suspendCount_.fetch_sub(1);
  SyncParameters();
  if (resetPending_.exchange(false) && dsp_ != nullptr) dsp_->SetSampleRate(sampleRate_.load());
  fadeInPending_.store(true);
  requestWord_.exchange(0);
  stateWord_.exchange(0);
}

void ZyqSynthController::SyncParameters() {
  if (parameterController_ == nullptr || dsp_ == nullptr) return;
  // Nothing can have moved unless the parameter side counted a change since
  // the last sync or a value was written here (SetDspValue). The count is
  // read before the values, so a change counted later is seen next time.
  const uint64_t changes = parameterController_->ChangeCount();
  const bool written = dspValuesWritten_.load(std::memory_order_relaxed) &&
                       dspValuesWritten_.exchange(false, std::memory_order_acq_rel);
  if (!written && changes != ZyqParameterControllerInterface::kChangesNotCounted &&
      changes == syncedChangeCount_.load(std::memory_order_relaxed))
    return;
  syncedChangeCount_.store(changes, std::memory_order_relaxed);
  for (uint64_t j = 0; j < hostParameterCount_; ++j) {
    const float v = parameterController_->GetParameter(j);
    if (v != dspValues_[j].load(std::memory_order_relaxed)) {
      dspValues_[j].store(v, std::memory_order_relaxed);
      dsp_->SetParameter(j, v);
    }
  }
  for (uint64_t i = hostParameterCount_; i < parameterCount_; ++i) {
    if (dirty_[i].load(std::memory_order_relaxed) != 0) {
      dirty_[i].store(0, std::memory_order_relaxed);
      dsp_->SetParameter(i, dspValues_[i].load(std::memory_order_relaxed));
    }
  }
}

float ZyqSynthController::GetSlot(int index) const {
  if (index == kSlotOutputLevel || index == kSlotOutputLevel + 1)
    return outputStage_.ReadLevel(index - kSlotOutputLevel, slots_);
  return slots_[static_cast<size_t>(index)].load();
}

void ZyqSynthController::SetSlot(int index, float value) {
  slots_[static_cast<size_t>(index)].exchange(value);
  if (index == kSlotSafeRequest && value == 1.0f) WakeIdleThread();
  if (index == kSlotOutputLevel || index == kSlotOutputLevel + 1)
    outputStage_.LevelSlotWritten(index - kSlotOutputLevel);
}

void ZyqSynthController::SetDspValue(uint64_t index, float value, bool dirty) {
  dspValues_[index].store(value, std::memory_order_relaxed);
  dirty_[index].store(dirty ? 1 : 0, std::memory_order_relaxed);
  dspValuesWritten_.store(true, std::memory_order_release);
}

bool ZyqSynthController::QueueMidi(const QueuedMidi* entries, uint32_t count) {
  const uint32_t write = queueWrite_.load(std::memory_order_relaxed);
  const uint32_t used = write - queueRead_.load(std::memory_order_acquire);
  if (count > kQueueSize - used) {
    droppedInjected_.fetch_add(count);
    return false;
  }
  for (uint32_t k = 0; k < count; ++k) {
    const uint32_t at = (write + k) % kQueueSize;
    queuedMessages_[at] = entries[k].message;
    queuedTimes_[at] = entries[k].time;
    queuedValues_[at] = entries[k].value;
  }
  queueWrite_.fetch_add(count, std::memory_order_acq_rel);
  return true;
}

bool ZyqSynthController::SkipInjectedMidi() {
  const uint32_t write = queueWrite_.load(std::memory_order_relaxed);
  const uint32_t used = write - queueRead_.load(std::memory_order_acquire);
  if (kQueueSize - used < 2) {
    droppedInjected_.fetch_add(1);
    return false;
  }
  queuedMessages_[write % kQueueSize] = kSkipMarker;
  queuedTimes_[write % kQueueSize] = 0.0;
  queuedValues_[write % kQueueSize] = 0.0f;
  queuedMessages_[(write + 1) % kQueueSize] = 0x7BB0u;
  queuedTimes_[(write + 1) % kQueueSize] = 0.0;
  queuedValues_[(write + 1) % kQueueSize] = 0.0f;
  queueSkipCount_.fetch_add(1);
  queueWrite_.fetch_add(2, std::memory_order_acq_rel);
  return true;
}

bool ZyqSynthController::QueueHasEntries() const {
  return queueWrite_.load(std::memory_order_acquire) !=
             queueRead_.load(std::memory_order_relaxed) ||
         queueSkipCount_.load(std::memory_order_relaxed) > 0;
}

void ZyqSynthController::DrainQueue(double now) {
  int32_t s = queueSkipCount_.load();
  if (s > 0) injectedMidi_.Clear();
  int32_t markers = 0;
  const uint32_t write = queueWrite_.load(std::memory_order_acquire);
  uint32_t read = queueRead_.load(std::memory_order_relaxed);
  const float rate = sampleRate_.load(std::memory_order_relaxed);
  for (; read != write; ++read) {
    const uint32_t at = read % kQueueSize;
    const uint32_t m = queuedMessages_[at];
    if (m == kSkipMarker) {
      --s;
      ++markers;
      continue;
    }
    if (s >= 1) continue;
    const double delay = queuedTimes_[at] - now;
    double frame = delay > 0.0 ? delay * rate : 0.0;
    frame = std::min(frame, 4.0e9);
    injectedMidi_.Insert(static_cast<uint32_t>(frame), static_cast<uint8_t>(m & 0xff),
                         static_cast<uint8_t>((m >> 8) & 0xff),
                         static_cast<uint8_t>((m >> 16) & 0xff), 0, queuedValues_[at]);
  }
  queueRead_.store(read, std::memory_order_release);
  if (markers > 0) queueSkipCount_.fetch_sub(markers);
}

void ZyqSynthController::SetHeldNote(int note, bool on) {
  const int slot = kSlotHeldNotes + note / 24;
  const uint32_t bit = 1u << (note % 24);
  std::atomic<float>& cell = slots_[static_cast<size_t>(slot)];
  float old = cell.load();
  for (;;) {
    uint32_t bits = static_cast<uint32_t>(old);
    bits = on ? (bits | bit) : (bits & ~bit);
    if (cell.compare_exchange_weak(old, static_cast<float>(bits))) break;
  }
}

void ZyqSynthController::UpdateMidiSlots(const MidiEventList& list, uint32_t frames) {
  for (uint64_t i = 0; i < list.Count(); ++i) {
    const MidiEvent& e = list.At(i);
    if (e.frame >= frames) break;
    const uint8_t kind = e.status & 0xf0;
    if (e.status >= 0xB0 && e.status <= 0xEF) {
      slots_[kSlotMidiActivity].exchange(1.0f);
      if (kind == 0xB0) {
        if (e.data1 < 128)
          slots_[kSlotControllerValues + e.data1].exchange(static_cast<float>(e.data2));
        if (e.data1 == 123 || e.data1 == 120)
          for (int s = kSlotHeldNotes; s < kSlotHeldNotes + kHeldNoteSlotCount; ++s)
            slots_[static_cast<size_t>(s)].exchange(0.0f);
      } else if (kind == 0xC0) {
        slots_[kSlotProgram].exchange(static_cast<float>(e.data1));
        WakeIdleThread();
      } else if (kind == 0xE0) {
        const int n = e.data2 * 128 + e.data1;
        const float bend = n >= 8192 ? static_cast<float>(n - 8192) / 8191.0f
                                     : static_cast<float>(n - 8192) / 8192.0f;
        slots_[kSlotPitchBend].exchange(bend);
      } else if (kind == 0xD0) {
        slots_[kSlotChannelPressure].exchange(static_cast<float>(e.data1));
      }
    } else if (kind == 0x90 && e.data2 > 0) {
      slots_[kSlotMidiActivity].exchange(1.0f);
      slots_[kSlotNoteOnSeen].exchange(1.0f);
      SetHeldNote(e.data1 & 0x7f, true);
    } else if (kind == 0x80 || kind == 0x90) {
      SetHeldNote(e.data1 & 0x7f, false);
    }
  }
}

void ZyqSynthController::ApplyMidiLinks(const MidiEventList& list, uint32_t frames) {
  for (uint64_t i = 0; i < list.Count(); ++i) {
    const MidiEvent& e = list.At(i);
    if (e.frame >= frames) break;
    const int32_t id = MidiLink::ControlIdOf(e.status, e.data1);
    if (id < 0) continue;
    const uint32_t channel = e.status & 0x0f;
    uint32_t value = static_cast<uint32_t>(id) + static_cast<uint32_t>(e.data2) * 256 +
                     channel * 65536 + 0x100000;
    const uint32_t previous = lastControllerEvent_;
    if ((previous & 0x100000) != 0 && ((previous >> 16) & 0xf) == channel) {
      const uint32_t previousId = previous & 0xff;
      if ((previousId < 32 && static_cast<uint32_t>(id) == previousId + 32) ||
          (previousId == static_cast<uint32_t>(id) && (previous & 0x200000) != 0))
        value += 0x200000;
    }
    lastControllerEvent_ = value;
    slots_[kSlotControllerEvent].exchange(static_cast<float>(value));
    const MidiMap* map = midiMap_.load();
    if (map == nullptr) continue;
    map->Apply(
        e.status, e.data1, e.data2, parameterCount_,
        [this](uint64_t index) { return dspValues_[index].load(std::memory_order_relaxed); },
        [this](uint64_t index, float v) {
          if (index < hostParameterCount_ && parameterController_ != nullptr)
            parameterController_->SetParameter(index, v);
          else
            SetDspValue(index, v, true);
        });
  }
}

int32_t ZyqSynthController::Process(MidiEventList* midi, void* /*data*/, float* const* inputs,
                                    float* const* outputs, uint32_t frames, bool realtime,
                                    uint32_t inputCount, uint32_t outputCount,
                                    const TransportInfo* transport) {
  // The load figure times a slice of kLoadSpanFrames frames or more alone;
  // shorter slices (a host slicing finely) are timed together, from the
  // start of the first until the span holds kLoadSpanFrames frames, so that
  // the clock is read twice per span and not twice per slice.
  const bool timedAlone = frames >= kLoadSpanFrames;
  if (timedAlone) loadSpanFrames_ = 0;
  const bool startsTiming = timedAlone || loadSpanFrames_ == 0;
  const double start = startsTiming ? PerformanceClock() : CoarsePerformanceClock();
  if (startsTiming && !timedAlone) loadSpanStart_ = start;
  // Plain release stores (no locked exchange) for what this call publishes:
  // readers take each value on its own, and the word's holder changes only
  // through the compare-and-swap below.
  lastProcessTime_.store(start, std::memory_order_release);
  // Injected MIDI is timed against the precise clock.
  auto drainQueue = [&] {
    if (QueueHasEntries()) DrainQueue(startsTiming ? start : PerformanceClock());
  };
  // Offline and user-thread processing may wait: a patch load asked for
  // runs before the slice, so the slice's notes reach the new patch (an
  // export right after a load starts with its first note).
  if (!realtime && slots_[kSlotSafeRequest].load() == 1.0f) {
    int32_t idle = 0;
    if (stateWord_.compare_exchange_strong(idle, 2)) {
      requestWord_.exchange(kRequestSafeContext);
      RunIdleWork();
    }
  }
  int32_t result = 1;
  int32_t expected = 0;
  if (!stateWord_.compare_exchange_strong(expected, 1)) {
    for (uint32_t c = 0; c < outputCount; ++c)
      if (outputs != nullptr && outputs[c] != nullptr) std::fill_n(outputs[c], frames, 0.0f);
    if (midi != nullptr)
      for (uint64_t i = 0; i < midi->Count() && midi->At(i).frame < frames; ++i) {
        MidiEvent e = midi->At(i);
        e.frame = 0;
        injectedMidi_.Add(e);
      }
    drainQueue();
  } else {
    drainQueue();
    MidiEventList* sliceMidi = midi;
    if (injectedMidi_.Count() > 0) {
      if (midi != nullptr)
        for (uint64_t i = 0; i < midi->Count() && midi->At(i).frame < frames; ++i)
          injectedMidi_.Add(midi->At(i));
      sliceMidi = &injectedMidi_;
    }
    if (sliceMidi != nullptr && sliceMidi->Count() > 0) ApplyMidiLinks(*sliceMidi, frames);
    SyncParameters();
    const TransportInfo* used = transport != nullptr ? transport : &defaultTransport_;
    result = dsp_ != nullptr
                 ? static_cast<int32_t>(dsp_->Process(sliceMidi, nullptr, inputs, outputs, frames,
                                                      inputCount, outputCount, used))
                 : 0;
    for (uint64_t i = 0; i < outputFloatCount_; ++i) {
      const float v = dsp_->GetOutputFloat(i);
      if (v != outputFloats_[i].load(std::memory_order_relaxed)) {
        outputFloats_[i].store(v, std::memory_order_release);
        outputFloatChanged_[i].store(1, std::memory_order_release);
      }
    }
    const bool haveAudio = outputCount > 0 && frames > 0 && outputs != nullptr;
    int32_t next = 0;
    if (slots_[kSlotSafeRequest].load() == 1.0f) {
      requestWord_.exchange(kRequestSafeContext);
      next = 2;
      if (haveAudio)
        for (uint32_t c = 0; c < outputCount; ++c)
          if (outputs[c] != nullptr)
            for (uint32_t k = 0; k < frames; ++k)
              outputs[c][k] *= static_cast<float>(frames - k) / static_cast<float>(frames);
    }
    if (fadeInPending_.load()) {
      if (haveAudio)
        for (uint32_t c = 0; c < outputCount; ++c)
          if (outputs[c] != nullptr)
            for (uint32_t k = 0; k < frames; ++k)
              outputs[c][k] *= static_cast<float>(k) / static_cast<float>(frames);
      fadeInPending_.store(false);
    }
    if (sliceMidi != nullptr && sliceMidi->Count() > 0) UpdateMidiSlots(*sliceMidi, frames);
    slots_[kSlotPlaying].store(used->playing ? 1.0f : 0.0f, std::memory_order_release);
    slots_[kSlotTempo].store(static_cast<float>(used->tempo), std::memory_order_release);
    if (injectedMidi_.Count() > 0)
      injectedMidi_.RemoveConsumed(frames, std::numeric_limits<uint32_t>::max());
    // The meter runs while the slice still holds the word, so Resume may set
    // it up for a new rate with the word held.
    if (outputs != nullptr && outputCount >= 2 && outputs[0] != nullptr && outputs[1] != nullptr) {
      outputStage_.softClipping = softClipping_.load(std::memory_order_relaxed);
      outputStage_.legacyMeter = legacyMeter_.load(std::memory_order_relaxed);
      outputStage_.Process(outputs[0], outputs[1], frames, slots_);
    }
    stateWord_.store(next, std::memory_order_release);
    if (next == 2) WakeIdleThread();
    if (!realtime) RunIdleWork();
  }
  if (frames > 0) {
    double timedFrom = start;
    uint32_t timedFrames = frames;
    if (!timedAlone) {
      loadSpanFrames_ += frames;
      timedFrom = loadSpanStart_;
      timedFrames = loadSpanFrames_;
    }
    if (timedFrames >= kLoadSpanFrames) {
      loadSpanFrames_ = 0;
      slots_[kSlotLoad].store(static_cast<float>((PerformanceClock() - timedFrom) *
                                                 sampleRate_.load(std::memory_order_relaxed) /
                                                 static_cast<double>(timedFrames)),
                              std::memory_order_release);
    }
  }
  return result;
}

bool ZyqSynthController::TakeEngineForSuspend(int attempts) {
  for (int attempt = 0; attempts < 0 || attempt < attempts; ++attempt) {
    int32_t expected = 0;
    if (stateWord_.compare_exchange_strong(expected, 1)) return true;
    if (expected == 2 && stateWord_.compare_exchange_strong(expected, 1)) return true;
    OSSleep(kSuspendSleepMs);
  }
  return false;
}

void ZyqSynthController::Suspend() {
  zyq::ScopedLuaLock lock(luaLock_);
  if (!active_.load()) return;
  const bool taken = TakeEngineForSuspend(kSuspendAttempts);
  if (!taken)
    std::fprintf(stderr,
                 "ZyqSynthController::Suspend: an audio slice still holds the engine after 5 s; "
                 "the state word is left to it\n");
  active_.store(false);
  suspendCount_.fetch_add(1);
  if (taken) stateWord_.exchange(0);
}

bool ZyqSynthController::Resume(float sampleRate) {
  if (active_.load()) return true;
  std::string saved;
  bool haveSaved = false;
  if (sampleRate != sampleRate_.load()) {
    const uint64_t n = SaveState(nullptr, 0);
    if (n > 0) {
      saved.resize(n);
      haveSaved = SaveState(saved.data(), n) == n;
    }
  }
  sampleRate_.store(sampleRate);
  RunIdleWork();
  {
    zyq::ScopedLuaLock lock(luaLock_);
    // Slices may arrive while suspended: the engine is changed with the word
    // held.
    RunWithEngineHeld([&] {
      outputStage_.Init(sampleRate);
      if (dsp_ == nullptr) return;
      for (uint64_t i = 0; i < parameterCount_; ++i) {
        float v = dspValues_[i].load();
        if (i < hostParameterCount_ && parameterController_ != nullptr) {
          v = parameterController_->GetParameter(i);
          dspValues_[i].store(v);
        }
        dsp_->SetParameter(i, v);
      }
      dsp_->SetSampleRate(sampleRate);
    });
    if (haveSaved) RestoreState(saved.data(), saved.size());
    suspendCount_.fetch_sub(1);
  }
  active_.store(true);
  return true;
}

uint64_t ZyqSynthController::SaveState(void* buffer, uint64_t size) {
  zyq::ScopedLuaLock lock(luaLock_);
  const bool sizeRequest = buffer == nullptr || size == 0;
  std::string bytes;
  if (!sizeRequest && hasKeptState_) {
    bytes = std::move(keptState_);
  } else {
    lua_State* L = luaState_;
    if (L == nullptr) return 0;
    StackGuard stack(L);
    if (zyq::PushLuaFunction(L, "saveState", "callbacks") && zyq::LuaPCall(L, 0, 1) &&
        (lua_type(L, -1) == LUA_TSTRING || lua_type(L, -1) == LUA_TNUMBER)) {
      size_t length = 0;
      const char* text = lua_tolstring(L, -1, &length);
      bytes.assign(text, length);
    }
  }
  keptState_.clear();
  hasKeptState_ = false;
  if (bytes.empty()) return 0;
  if (sizeRequest) {
    keptState_ = bytes;
    hasKeptState_ = true;
    return bytes.size();
  }
  if (size < bytes.size()) return 0;
  std::memcpy(buffer, bytes.data(), bytes.size());
  return bytes.size();
}

void ZyqSynthController::RestoreState(const void* bytes, uint64_t size) {
  if (bytes == nullptr || size == 0) return;
  zyq::ScopedLuaLock lock(luaLock_);
  lua_State* L = luaState_;
  if (L == nullptr) return;
  StackGuard stack(L);
  if (!zyq::PushLuaFunction(L, "restoreState", "callbacks")) return;
  lua_pushlstring(L, static_cast<const char*>(bytes), size);
  zyq::LuaPCall(L, 1, 0);
}

void ZyqSynthController::Shutdown() {
  if (closed_ || shutDown_) return;
  shutDown_ = true;
  bool taken = false;
  {
    zyq::ScopedLuaLock lock(luaLock_);
    // Slices may run before the first Resume as well: take the word in any
    // case and keep it, so no slice enters the engine after Close.
    taken = TakeEngineForSuspend(kSuspendAttempts);
    if (!taken)
      std::fprintf(stderr,
                   "ZyqSynthController::Close: an audio slice still holds the engine after 5 s; "
                   "waiting for it before the engine is closed\n");
    if (active_.exchange(false)) suspendCount_.fetch_add(1);
    if (luaState_ != nullptr) zyq::CallLuaFunction(luaState_, "instanceWillClose", "callbacks", 0);
  }
  stopIdleThread_.store(1);
  // The idle thread may wait for the message thread (holding it for a
  // load), and this may be the message thread: it gives up at once.
  if (gate_ != nullptr) gate_->CancelWaits();
  WakeIdleThread();
  OSStopThread(idleThread_);
  if (messageEndpoint_ != nullptr) messageEndpoint_->SetArrivalWaker(nullptr);
  idleThread_ = nullptr;
  if (!taken) TakeEngineForSuspend(-1);
}

void ZyqSynthController::Close() {
  if (closed_) return;
  Shutdown();
  {
    zyq::ScopedLuaLock lock(luaLock_);
    closed_ = true;
    if (messageEndpoint_ != nullptr && luaState_ != nullptr)
      RemoveSynthMessageBinding(*messageEndpoint_, luaState_);
    if (luaState_ != nullptr) zyq::DestroyLuaState(luaState_);
    luaState_ = nullptr;
  }
  if (dsp_ != nullptr) dsp_->DoSpecialRequest(kRequestSetEditLock, nullptr, nullptr);
  OSDestroyLock(luaLock_);
  luaLock_ = nullptr;
  if (dsp_ != nullptr && initialised_) dsp_->Close();
  delete midiMap_.exchange(nullptr);
}

int64_t ZyqSynthController::DoSpecialRequest(int32_t request, void* data, void* result) {
  if (dsp_ == nullptr) return 0;
  // The engine's edit lock is this controller's script lock, set by it alone:
  // a script's pointer taken for a lock would corrupt memory.
  if (request == kRequestSetEditLock) return 0;
  try {
    if (request == kRequestRebuildView || request == kRequestCatchUpViews ||
        request == kRequestDropViews) {
      // Gives the running document its rack view: panels change, the
      // modules and the sound do not, so the engine plays on; scripts, which
      // reach the document, wait.
      zyq::ScopedLuaLock lock(luaLock_);
      return closed_ ? 0 : dsp_->DoSpecialRequest(request, data, result);
    }
    if (request == kRequestLoadPatchText) {
      // Replaces the running document: only with the engine held.
      int64_t answer = 0;
      if (!RunWithEngineHeld([&] { answer = dsp_->DoSpecialRequest(request, data, result); })) {
        if (result != nullptr)
          *static_cast<std::string*>(result) = "The engine is busy; the patch was not loaded";
        return 0;
      }
      return answer;
    }
    return dsp_->DoSpecialRequest(request, data, result);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Exception in ZyqSynthController - DoSpecialRequest: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "Unknown exception in ZyqSynthController - DoSpecialRequest.\n");
  }
  return 0;
}

bool ZyqSynthController::RunWithEngineHeld(const std::function<void()>& work) {
  zyq::ScopedLuaLock lock(luaLock_);
  if (closed_) return false;
  // Never waits for the message thread: the script lock is held here, and
  // the message thread takes it at editor calls (open, close, a script's
  // timer). A replacement asked for outside a held idle tick (a script
  // calling the load itself, or a load whose editor opened meanwhile) builds
  // no panels off the toolkit's thread; the heartbeat gives the new document
  // its racks there.
  // Under the lock a word at 2 belongs to the script side: either this very
  // idle work holds it, or the audio thread left it for the idle work, which
  // cannot run meanwhile.
  if (stateWord_.load() == 2) {
    work();
    fadeInPending_.store(true);
    return true;
  }
  for (int attempt = 0; attempt < kSuspendAttempts; ++attempt) {
    int32_t expected = 0;
    if (stateWord_.compare_exchange_strong(expected, 2)) {
      work();
      fadeInPending_.store(true);
      stateWord_.exchange(0);
      return true;
    }
    if (expected == 2) {
      work();
      fadeInPending_.store(true);
      return true;
    }
    OSSleep(1);
  }
  return false;
}

void ZyqSynthController::Reset() {
  if (suspendCount_.load() > 0)
    resetPending_.store(true);
  else if (dsp_ != nullptr)
    RunWithEngineHeld([this] { dsp_->SetSampleRate(sampleRate_.load()); });
}

MidiMap& ZyqSynthController::EnsureMidiMap() {
  if (midiMap_.load() == nullptr) {
    auto* map = new MidiMap();
    map->SetEnabled(true);
    midiMap_.store(map);
  }
  return *midiMap_.load();
}

float ZyqSynthController::ReadOutputFloat(uint64_t index) {
  outputFloatChanged_[index].store(0);
  return outputFloats_[index].load();
}

bool ZyqSynthController::OutputFloatsChanged() const {
  for (uint64_t i = 0; i < outputFloatCount_; ++i)
    if (outputFloatChanged_[i].load() != 0) return true;
  return false;
}
