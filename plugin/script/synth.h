#pragma once
// The script table synth: the synth controller script's view of its
// controller and the engine. SynthTableHost is what the table needs of the
// controller; the controller implements it and registers the table into the
// state it owns.

#include <lua.h>

#include <chrono>
#include <cstdint>

#include "engine/zyq_dsp_interface.h"
#include "plugin/midi_map.h"
#include "plugin/services/os_helpers.h"
#include "plugin/services/parameter_controller_interface.h"

// Seconds of the monotonic performance counter: the table's timestamp, and
// the clock that injected MIDI is timed against.
inline double PerformanceClock() {
  using Clock = std::chrono::steady_clock;
  return std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
}

class SynthTableHost {
 public:
  // A message for the injected-MIDI queue.
  struct QueuedMidi {
    uint32_t message;
    double time;
    float value;
  };

  virtual OSLockHandle GetLuaLock() const = 0;
  virtual int64_t DoSpecialRequest(int32_t request, void* data, void* result) = 0;
  virtual void RunIdleWork() = 0;
  virtual void SyncParameters() = 0;

  // The atomic slots (engine/special_requests.h).
  virtual float GetSlot(int index) const = 0;
  virtual void SetSlot(int index, float value) = 0;
  // Queues a batch of messages; false (nothing queued, drops counted) when
  // the batch does not fit in the free part of the queue.
  virtual bool QueueMidi(const QueuedMidi* entries, uint32_t count) = 0;
  virtual bool SkipInjectedMidi() = 0;

  virtual ZyqDSPInterface* Dsp() const = 0;
  virtual ZyqParameterControllerInterface* ParameterController() const = 0;
  virtual uint64_t ParameterCount() const = 0;
  virtual uint64_t HostParameterCount() const = 0;
  virtual float DspValue(uint64_t index) const = 0;
  virtual void SetDspValue(uint64_t index, float value, bool dirty) = 0;
  virtual bool IsActive() const = 0;
  virtual int32_t SuspendCount() const = 0;
  virtual float SampleRate() const = 0;
  virtual void Reset() = 0;
  virtual MidiMap& EnsureMidiMap() = 0;
  virtual uint64_t OutputFloatCount() const = 0;
  virtual float ReadOutputFloat(uint64_t index) = 0;
  virtual bool OutputFloatsChanged() const = 0;
  virtual void SetSoftClipping(bool flag) = 0;
  virtual void SetLegacyMeter() = 0;
  virtual void SetAutoIdle(bool flag) = 0;

 protected:
  ~SynthTableHost() = default;
};

// Registers the global table synth in host's state L; the table finds host
// as the state's owner (zyq::CreateLuaState), so the state must have been
// made with the host as owner. The caller holds the lock or no other thread
// uses the state yet.
void RegisterSynthTable(lua_State* L, SynthTableHost& host);
