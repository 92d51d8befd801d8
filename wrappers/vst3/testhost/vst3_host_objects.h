// The host-side objects a VST3 host hands a plug-in, small versions for
// tests: the host application, a byte stream, event lists and parameter
// changes for processing calls, a component handler that records edits,
// and a plug frame with a Linux run loop whose timers the test fires.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pluginterfaces/base/ibstream.h"
#include "pluginterfaces/gui/iplugview.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "pluginterfaces/vst/ivstevents.h"
#include "pluginterfaces/vst/ivsthostapplication.h"
#include "pluginterfaces/vst/ivstparameterchanges.h"

namespace vst3testhost {

using namespace Steinberg;
using namespace Steinberg::Vst;

// Objects that live on the test's stack: reference counts are kept but
// never free anything.
#define QUORVANE_TEST_REFCOUNT           \
  uint32 PLUGIN_API addRef() override {  \
    return ++refs_;                      \
  }                                      \
  uint32 PLUGIN_API release() override { \
    return --refs_;                      \
  }                                      \
  std::atomic<uint32> refs_ {            \
    1                                    \
  }

class HostApplication : public IHostApplication {
 public:
  explicit HostApplication(std::u16string name) : name_(std::move(name)) {}
  tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override;
  QUORVANE_TEST_REFCOUNT;
  tresult PLUGIN_API getName(String128 name) override;
  tresult PLUGIN_API createInstance(TUID, TUID, void** obj) override;

 private:
  std::u16string name_;
};

// A context that offers no host application.
class EmptyContext : public FUnknown {
 public:
  tresult PLUGIN_API queryInterface(const TUID, void** obj) override {
    *obj = nullptr;
    return kNoInterface;
  }
  QUORVANE_TEST_REFCOUNT;
};

class MemoryStream : public IBStream {
 public:
  MemoryStream() = default;
  explicit MemoryStream(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
  tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override;
  QUORVANE_TEST_REFCOUNT;
  tresult PLUGIN_API read(void* buffer, int32 numBytes, int32* numBytesRead) override;
  tresult PLUGIN_API write(void* buffer, int32 numBytes, int32* numBytesWritten) override;
  tresult PLUGIN_API seek(int64 pos, int32 mode, int64* result) override;
  tresult PLUGIN_API tell(int64* pos) override;

  const std::vector<std::uint8_t>& bytes() const { return bytes_; }
  // A stream that answers seeks with kResultFalse, or delivers at most
  // shortRead bytes per read, or whose reads end (0 bytes) after endAfter
  // bytes although its length is larger.
  bool failSeek = false;
  int32 shortRead = 0;
  std::int64_t endAfter = -1;

 private:
  std::vector<std::uint8_t> bytes_;
  std::size_t position_ = 0;
};

class EventList : public IEventList {
 public:
  tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override;
  QUORVANE_TEST_REFCOUNT;
  int32 PLUGIN_API getEventCount() override { return static_cast<int32>(events.size()); }
  tresult PLUGIN_API getEvent(int32 index, Event& e) override;
  tresult PLUGIN_API addEvent(Event& e) override;

  void NoteOn(int32 offset, int16 channel, int16 pitch, float velocity, int32 length = 0);
  void NoteOff(int32 offset, int16 channel, int16 pitch);

  std::vector<Event> events;
  // Indices whose getEvent fails.
  std::vector<int32> unreadable;
};

class ParamValueQueue : public IParamValueQueue {
 public:
  explicit ParamValueQueue(ParamID id) : id_(id) {}
  tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override;
  QUORVANE_TEST_REFCOUNT;
  ParamID PLUGIN_API getParameterId() override { return id_; }
  int32 PLUGIN_API getPointCount() override { return static_cast<int32>(points.size()); }
  tresult PLUGIN_API getPoint(int32 index, int32& sampleOffset, ParamValue& value) override;
  tresult PLUGIN_API addPoint(int32 sampleOffset, ParamValue value, int32& index) override;

  std::vector<std::pair<int32, ParamValue>> points;
  bool unreadable = false;

 private:
  ParamID id_;
};

class ParameterChanges : public IParameterChanges {
 public:
  tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override;
  QUORVANE_TEST_REFCOUNT;
  int32 PLUGIN_API getParameterCount() override { return static_cast<int32>(queues.size()); }
  IParamValueQueue* PLUGIN_API getParameterData(int32 index) override;
  IParamValueQueue* PLUGIN_API addParameterData(const ParamID& id, int32& index) override;

  // A queue with one point.
  ParamValueQueue& Add(ParamID id, int32 offset, ParamValue value);
  void Clear() { queues.clear(); }

  std::vector<std::unique_ptr<ParamValueQueue>> queues;
};

class ComponentHandler : public IComponentHandler {
 public:
  struct Edit {
    char kind;  // 'b' begin, 'p' perform, 'e' end
    ParamID id;
    ParamValue value;
  };
  tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override;
  QUORVANE_TEST_REFCOUNT;
  tresult PLUGIN_API beginEdit(ParamID id) override;
  tresult PLUGIN_API performEdit(ParamID id, ParamValue value) override;
  tresult PLUGIN_API endEdit(ParamID id) override;
  tresult PLUGIN_API restartComponent(int32) override { return kResultOk; }

  std::vector<Edit> edits;
};

// A plug frame that offers a Linux run loop. Timers fire only when the test
// calls FireTimers, on the test's thread, as a host's UI loop would.
class PlugFrame : public IPlugFrame, public Linux::IRunLoop {
 public:
  tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override;
  QUORVANE_TEST_REFCOUNT;
  tresult PLUGIN_API resizeView(IPlugView* view, ViewRect* newSize) override;
  tresult PLUGIN_API registerEventHandler(Linux::IEventHandler*, Linux::FileDescriptor) override {
    return kNotImplemented;
  }
  tresult PLUGIN_API unregisterEventHandler(Linux::IEventHandler*) override {
    return kNotImplemented;
  }
  tresult PLUGIN_API registerTimer(Linux::ITimerHandler* handler,
                                   Linux::TimerInterval milliseconds) override;
  tresult PLUGIN_API unregisterTimer(Linux::ITimerHandler* handler) override;

  void FireTimers();

  struct Timer {
    Linux::ITimerHandler* handler;
    Linux::TimerInterval interval;
  };
  std::vector<Timer> timers;
  int32 registrations = 0;
  int32 unregistrations = 0;
  // Whether resizeView answers the view with onSize, as a host that accepts
  // the size does.
  bool acceptResize = true;
  std::vector<ViewRect> resizes;
  std::vector<tresult> onSizeResults;
};

// A frame without a run loop.
class PlainFrame : public IPlugFrame {
 public:
  tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override;
  QUORVANE_TEST_REFCOUNT;
  tresult PLUGIN_API resizeView(IPlugView*, ViewRect*) override { return kResultFalse; }
};

}  // namespace vst3testhost
