#pragma once
// ZyqSynthController: the engine driven by the synth controller script.
//
// Threads and what each may touch:
//
//   host UI thread ---- Init, Resume, Suspend, SaveState, RestoreState, Close
//        |              (script calls under luaLock_)
//        |
//   host audio thread - Process: never locks, never waits. One CAS 0 -> 1 on
//        |              stateWord_; if that fails the slice is silent and its
//        |              MIDI waits; a release store hands the word back. Writes
//        |              the atomic slots (release stores), drains the
//        |              injected-MIDI queue, syncs parameters into the engine.
//        |
//   idle thread ------- every 8 ms: GUI messages, then the idle work under
//                       luaLock_: callbacks.idle; when stateWord_ is 2 (the
//                       audio thread left it there after a fade-out, or the
//                       0.5 s fallback took it) callbacks.safe or
//                       callbacks.handleDSPRequest, parameter sync, reset,
//                       then the word is freed (fade in follows).
//
//   stateWord_: 0 free | 1 an audio slice (or Suspend/Close) holds the engine
//               | 2 the script side holds the engine.
//   The engine (dsp_) is entered only by the holder of the word, or under
//   luaLock_ while the controller is inactive and no slice can own it.
//   Document replacement (kRequestLoadPatchText) always runs with the word
//   held by the script side (RunWithEngineHeld); giving the running document
//   its rack view (kRequestRebuildView) leaves modules and graph alone and
//   runs under luaLock_ only, while the audio thread plays on.
//   When a GUI message loop runs, idle work that may replace the document
//   (a pending safe context) first holds the message thread through the
//   gate, then try-takes luaLock_ (never the other way round); when either
//   cannot be had, the work waits for a later tick. Work that the tick itself
//   asks for without the hold waits likewise. Without a running loop the work
//   runs unheld under luaLock_ (nothing paints); a message thread that starts
//   to run (EnterMessageLoop) first waits for luaLock_, so it never shows
//   panels such work is still building, and later work sees the loop.
//   Atomic slots, requestWord_, suspendCount_, the queue counters and
//   lastProcessTime_ are atomics; dspValues_/dirty_ are written whole per
//   element (std::atomic with relaxed order) by scripts and the audio thread;
//   SetDspValue then raises dspValuesWritten_, and a parameter sync skips
//   its scan when neither that flag nor the parameter controller's change
//   count moved.
//   The injected-MIDI queue: producers (scripts, serialised by luaLock_)
//   write beyond queueWrite_ then publish; the audio thread is the only
//   consumer. The queue is never lapped: a batch that does not fit is
//   refused and counted.

#include <lua.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <semaphore>
#include <string>
#include <vector>

#include "engine/special_requests.h"
#include "engine/zyq_dsp_interface.h"
#include "plugin/dsp_atomic_slots.h"
#include "plugin/gui_message_channel.h"
#include "plugin/message_thread_gate.h"
#include "plugin/midi_map.h"
#include "plugin/output_meter.h"
#include "plugin/script/synth.h"
#include "plugin/services/midi_event_list.h"
#include "plugin/services/os_helpers.h"
#include "plugin/services/parameter_controller_interface.h"
#include "plugin/services/transport_info.h"

class ZyqSynthController final : public SynthTableHost {
 public:
  static constexpr uint32_t kQueueSize = 65536;
  static constexpr uint32_t kSkipMarker = 0xff000000u;
  static constexpr uint32_t kRequestSafeContext = 0x2000000u;
  static constexpr uint32_t kMaxSliceFrames = 512;
  // Slices shorter than this share one load figure (kSlotLoad), see Process.
  static constexpr uint32_t kLoadSpanFrames = 16;

  ZyqSynthController(const char* supportScriptPath, const char* prologue);
  // Closes when Close was not called.
  ~ZyqSynthController();
  ZyqSynthController(const ZyqSynthController&) = delete;
  ZyqSynthController& operator=(const ZyqSynthController&) = delete;

  lua_State* GetLuaState();
  OSLockHandle GetLuaLock() const override { return luaLock_; }

  void Init(ZyqDSPInterface* dsp, ZyqParameterControllerInterface* parameterController,
            ZyqGUICommunicationInterface* endpoint);
  // Set before Init when the product's scripts are not installed: Init then
  // leaves out the table controller's script side, which could only fail.
  void SetWithoutProductScripts(bool without) { withoutProductScripts_ = without; }
  bool WithoutProductScripts() const { return withoutProductScripts_; }
  bool Resume(float sampleRate);
  void Suspend();
  int32_t Process(MidiEventList* midi, void* data, float* const* inputs, float* const* outputs,
                  uint32_t frames, bool realtime, uint32_t inputCount, uint32_t outputCount,
                  const TransportInfo* transport);
  // The host's size request (null buffer) calls callbacks.saveState and keeps
  // its bytes; the copy request that follows copies those bytes.
  uint64_t SaveState(void* buffer, uint64_t size);
  void RestoreState(const void* bytes, uint64_t size);
  // The first half of Close, for a closing plug-in whose GUI ends later on
  // the toolkit's thread: suspends the engine for good, tells the script
  // (callbacks.instanceWillClose) and stops the idle thread. The Lua state,
  // its lock and the engine's documents stay until Close, which the GUI
  // still reaches until it is gone.
  void Shutdown();
  // Shutdown, then destroys the Lua state and its lock and closes the
  // engine.
  void Close();
  int64_t DoSpecialRequest(int32_t request, void* data, void* result) override;

  // The idle work: callbacks.idle, then a pending safe context or DSP
  // request. Any thread; takes luaLock_ (after holding the message thread
  // when a gate is set, a message loop runs and document work is pending).
  void RunIdleWork() override;
  // The GUI's message-thread gate; null: no GUI. Set before Init; it must
  // outlive Close.
  void SetMessageThreadGate(MessageThreadGate* gate) { gate_ = gate; }
  void SyncParameters() override;

  // Runs work with the engine held by the script side (stateWord_ 2),
  // taking the word when the caller does not hold it yet; the next slice
  // fades in. The caller holds luaLock_. False when the word could not be
  // taken (a slice did not finish in time, or the controller is closed).
  // It never waits for the message thread (which takes luaLock_ at editor
  // calls): work that replaces the document off the toolkit's thread builds
  // no panels there, and the heartbeat catches the views up.
  bool RunWithEngineHeld(const std::function<void()>& work);
  // On the message thread, before it shows the editor or runs the toolkit's
  // messages: document work that began while no message loop ran (and so
  // without the hold) ends first; from then on such work holds the message
  // thread.
  void EnterMessageLoop();
  // On the message thread: what of the document's views waited for that
  // thread (kRequestCatchUpViews) is done now, when the script lock is free.
  void CatchUpViewsIfFree();

  // --- used by the script table synth (SynthTableHost) ---
  // The output level slots are read through the output stage.
  float GetSlot(int index) const override;
  void SetSlot(int index, float value) override;
  bool QueueMidi(const QueuedMidi* entries, uint32_t count) override;
  bool SkipInjectedMidi() override;
  uint64_t DroppedInjectedMidi() const { return droppedInjected_.load(); }

  ZyqDSPInterface* Dsp() const override { return dsp_; }
  ZyqParameterControllerInterface* ParameterController() const override {
    return parameterController_;
  }
  uint64_t ParameterCount() const override { return parameterCount_; }
  uint64_t HostParameterCount() const override { return hostParameterCount_; }
  float DspValue(uint64_t index) const override {
    return dspValues_[index].load(std::memory_order_relaxed);
  }
  void SetDspValue(uint64_t index, float value, bool dirty) override;
  void ClearDirty(uint64_t index) { dirty_[index].store(0, std::memory_order_relaxed); }
  bool IsActive() const override { return active_.load(); }
  int32_t SuspendCount() const override { return suspendCount_.load(); }
  float SampleRate() const override { return sampleRate_.load(); }
  // Resets the engine: at the end of the next safe context while suspended
  // or inside one, otherwise at once.
  void Reset() override;
  MidiMap& EnsureMidiMap() override;
  uint64_t OutputFloatCount() const override { return outputFloatCount_; }
  float ReadOutputFloat(uint64_t index) override;
  bool OutputFloatsChanged() const override;
  void SetSoftClipping(bool flag) override { softClipping_.store(flag); }
  void SetLegacyMeter() override { legacyMeter_.store(true); }
  void SetAutoIdle(bool flag) override { autoIdle_.store(flag); }
  int32_t StateWord() const { return stateWord_.load(); }
  // With no work waiting the idle thread waits up to kQuietWaitMs between
  // passes, woken early by a message from the GUI, a safe-context request
  // or a program change, so that an instance costs no CPU while nothing
  // happens; while work waits it ticks every 8 ms.
  static constexpr int kQuietWaitMs = 500;

 private:
  static uint32_t IdleThreadMain(void* argument);
  void IdleLoop();
  // Whether the idle thread must keep its 8 ms tick: messages, a
  // safe-context request or a program change wait.
  bool IdleThreadBusy() const;
  // Ends a quiet wait of the idle thread; never blocks nor allocates (the
  // audio thread calls it too).
  void WakeIdleThread();
  // The idle work with luaLock_ held by the caller; a pending safe context
  // or DSP request runs only when documentWork is set.
  void RunIdleWorkLocked(bool documentWork);
  bool DocumentWorkPending() const;
  // Whether the injected-MIDI queue holds entries or skip markers to drain.
  bool QueueHasEntries() const;
  void DrainQueue(double now);
  void UpdateMidiSlots(const MidiEventList& list, uint32_t frames);
  void ApplyMidiLinks(const MidiEventList& list, uint32_t frames);
  void SetHeldNote(int note, bool on);
  // Takes stateWord_ to 1 for Suspend and Close: up to 1000 tries 5 ms
  // apart. The caller holds luaLock_, so a word at 2 is never inside
  // callbacks.safe and may be taken over.
  bool TakeEngineForSuspend(int attempts);
  void InitSlots();

  lua_State* luaState_ = nullptr;
  ZyqDSPInterface* dsp_ = nullptr;
  std::atomic<bool> active_{false};
  ZyqParameterControllerInterface* parameterController_ = nullptr;
  uint64_t parameterCount_ = 0;
  uint64_t hostParameterCount_ = 0;
  std::unique_ptr<std::atomic<float>[]> dspValues_;
  std::unique_ptr<std::atomic<uint8_t>[]> dirty_;
  // What SyncParameters last looked at: the parameter controller's change
  // count (kChangesNotCounted: no sync yet), and whether SetDspValue wrote
  // since. Without either moving a sync does nothing.
  std::atomic<uint64_t> syncedChangeCount_{ZyqParameterControllerInterface::kChangesNotCounted};
  std::atomic<bool> dspValuesWritten_{true};
  ZyqGUICommunicationInterface* messageEndpoint_ = nullptr;
  std::atomic<int32_t> stateWord_{0};
  std::atomic<uint32_t> requestWord_{0};
  std::atomic<int32_t> stopIdleThread_{0};
  std::counting_semaphore<> idleWake_{0};
  // Wakes the idle thread when the GUI sends the synth script a message.
  struct MessageWaker final : GUIMessageWaker {
    explicit MessageWaker(ZyqSynthController& c) : controller(c) {}
    void MessageArrived() override { controller.WakeIdleThread(); }
    ZyqSynthController& controller;
  } messageWaker_{*this};
  DSPAtomicSlots slots_{};
  std::unique_ptr<uint32_t[]> queuedMessages_;
  std::unique_ptr<double[]> queuedTimes_;
  std::unique_ptr<float[]> queuedValues_;
  std::atomic<int32_t> queueSkipCount_{0};
  std::atomic<uint32_t> queueWrite_{0};
  std::atomic<uint32_t> queueRead_{0};
  std::atomic<uint64_t> droppedInjected_{0};
  OSThreadHandle idleThread_ = nullptr;
  OSLockHandle luaLock_ = nullptr;
  std::atomic<float> sampleRate_{44100.0f};
  // Touched only by the holder of the word, but for its level reads (any
  // thread, through GetSlot and SetSlot).
  OutputStage outputStage_;
  std::atomic<bool> softClipping_{false};
  std::atomic<bool> legacyMeter_{false};
  std::atomic<double> lastProcessTime_{0.0};
  // The span of short slices timed together for the load figure (audio
  // thread only): its start and the frames it holds so far (0: none open).
  double loadSpanStart_ = 0.0;
  uint32_t loadSpanFrames_ = 0;
  std::atomic<int32_t> suspendCount_{0};
  std::atomic<bool> resetPending_{false};
  std::atomic<bool> fadeInPending_{true};
  MidiEventList injectedMidi_{MidiEventList::kInlineCapacity};
  std::atomic<MidiMap*> midiMap_{nullptr};
  uint64_t outputFloatCount_ = 0;
  std::unique_ptr<std::atomic<float>[]> outputFloats_;
  std::unique_ptr<std::atomic<uint8_t>[]> outputFloatChanged_;
  TransportInfo defaultTransport_{};
  std::string supportScriptPath_;
  std::string prologue_;
  std::atomic<bool> autoIdle_{true};
  // Bytes of the last size request, kept for the copy request.
  std::string keptState_;
  bool hasKeptState_ = false;
  // Set while the script side holds the word (inside the safe work).
  std::atomic<bool> scriptHoldsEngine_{false};
  MessageThreadGate* gate_ = nullptr;
  bool closed_ = false;
  bool shutDown_ = false;
  bool initialised_ = false;
  bool withoutProductScripts_ = false;
  // The previous kSlotControllerEvent value, for 14-bit controller pairs.
  uint32_t lastControllerEvent_ = 0;
};
