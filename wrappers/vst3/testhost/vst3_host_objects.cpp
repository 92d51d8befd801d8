/*
 * Plays the host's side of VST3 calls: it feeds a plug-in with streams, events and parameter
 * changes, and records what the plug-in asks for. The objects keep their data in plain vectors
 * that a test fills or inspects directly, and switches such as failSeek, shortRead and unreadable
 * make chosen calls fail or fall short. Interface queries go through Answer, except in PlugFrame,
 * which has two interfaces to offer. Nothing here locks, so calls that touch the same object must
 * not overlap.
 */
#include "wrappers/vst3/testhost/vst3_host_objects.h"

#include <algorithm>
#include <cstring>

namespace vst3testhost {

namespace {

// Serves classes with a single interface: that interface and FUnknown both yield self, with a
// reference added for the caller to release. A refusal sets obj to null.
template <class Interface>
tresult Answer(Interface* self, const TUID iid, void** obj) {
  if (FUnknownPrivate::iidEqual(iid, Interface::iid) ||
      FUnknownPrivate::iidEqual(iid, FUnknown::iid)) {
    self->addRef();
    *obj = self;
    return kResultOk;
  }
  *obj = nullptr;
  return kNoInterface;
}

}  // namespace

tresult PLUGIN_API HostApplication::queryInterface(const TUID iid, void** obj) {
  return Answer<IHostApplication>(this, iid, obj);
}

tresult PLUGIN_API HostApplication::getName(String128 name) {
  std::size_t i = 0;
  // Stops at 127 units so that the terminating NUL still fits into the 128 of a String128; a
  // longer name is cut.
  for (; i < name_.size() && i < 127; ++i) name[i] = static_cast<char16>(name_[i]);
  name[i] = 0;
  return kResultOk;
}

// Creates no objects, whatever class is asked for, so a plug-in under test has to manage without
// host-made ones.
tresult PLUGIN_API HostApplication::createInstance(TUID, TUID, void** obj) {
  *obj = nullptr;
  return kResultFalse;
}

tresult PLUGIN_API MemoryStream::queryInterface(const TUID iid, void** obj) {
  return Answer<IBStream>(this, iid, obj);
}

tresult PLUGIN_API MemoryStream::read(void* buffer, int32 numBytes, int32* numBytesRead) {
  if (numBytes < 0) return kInvalidArgument;
  // A position beyond the end is clamped here, which gives a count of 0 instead of a wrapped
  // difference. The two limits below then lower the count: with 100 bytes, position 90 and a
  // request for 32, 10 remain; shortRead 4 makes that 4, and endAfter 92 makes it 2.
  std::size_t count = std::min<std::size_t>(static_cast<std::size_t>(numBytes),
                                            bytes_.size() - std::min(position_, bytes_.size()));
  if (shortRead > 0 && count > static_cast<std::size_t>(shortRead)) {
    count = static_cast<std::size_t>(shortRead);
  }
  if (endAfter >= 0) {
    const auto end = static_cast<std::size_t>(endAfter);
    count = position_ >= end ? 0 : std::min(count, end - position_);
  }
  if (count > 0) std::memcpy(buffer, bytes_.data() + position_, count);
  position_ += count;
  if (numBytesRead != nullptr) *numBytesRead = static_cast<int32>(count);
  // The end of the stream is not an error: the caller learns of it only through a byte count of 0.
  return kResultOk;
}

tresult PLUGIN_API MemoryStream::write(void* buffer, int32 numBytes, int32* numBytesWritten) {
  if (numBytes < 0) return kInvalidArgument;
  // Writing overwrites from the current position and grows the stream only when it runs past the
  // end. After a seek beyond the end, resize fills the gap with zeros.
  if (bytes_.size() < position_ + static_cast<std::size_t>(numBytes)) {
    bytes_.resize(position_ + static_cast<std::size_t>(numBytes));
  }
  std::memcpy(bytes_.data() + position_, buffer, static_cast<std::size_t>(numBytes));
  position_ += static_cast<std::size_t>(numBytes);
  if (numBytesWritten != nullptr) *numBytesWritten = numBytes;
  return kResultOk;
}

tresult PLUGIN_API MemoryStream::seek(int64 pos, int32 mode, int64* result) {
  if (failSeek) return kResultFalse;
  // Any mode other than current or end counts from the start. A target past the end is accepted,
  // and a failed seek leaves the position as it was.
  int64 base = 0;
  if (mode == kIBSeekCur) base = static_cast<int64>(position_);
  if (mode == kIBSeekEnd) base = static_cast<int64>(bytes_.size());
  const int64 target = base + pos;
  if (target < 0) return kResultFalse;
  position_ = static_cast<std::size_t>(target);
  if (result != nullptr) *result = target;
  return kResultOk;
}

tresult PLUGIN_API MemoryStream::tell(int64* pos) {
  if (pos != nullptr) *pos = static_cast<int64>(position_);
  return kResultOk;
}

tresult PLUGIN_API EventList::queryInterface(const TUID iid, void** obj) {
  return Answer<IEventList>(this, iid, obj);
}

tresult PLUGIN_API EventList::getEvent(int32 index, Event& e) {
  if (index < 0 || index >= getEventCount()) return kInvalidArgument;
  // An unreadable index still counts in getEventCount, so a plug-in meets a failure in the middle
  // of its loop; e is left untouched.
  if (std::find(unreadable.begin(), unreadable.end(), index) != unreadable.end()) {
    return kResultFalse;
  }
  e = events[static_cast<std::size_t>(index)];
  return kResultOk;
}

tresult PLUGIN_API EventList::addEvent(Event& e) {
  events.push_back(e);
  return kResultOk;
}

// Values go into the list unchecked, so a test can send channels, pitches or offsets out of range.
// Fields not set here stay zero.
void EventList::NoteOn(int32 offset, int16 channel, int16 pitch, float velocity, int32 length) {
  Event e{};
  e.type = Event::kNoteOnEvent;
  e.sampleOffset = offset;
  e.noteOn.channel = channel;
  e.noteOn.pitch = pitch;
  e.noteOn.velocity = velocity;
  e.noteOn.length = length;
  // -1 is the VST3 value for a note without an id, which leaves channel and pitch to identify it.
  e.noteOn.noteId = -1;
  events.push_back(e);
}

void EventList::NoteOff(int32 offset, int16 channel, int16 pitch) {
  Event e{};
  e.type = Event::kNoteOffEvent;
  e.sampleOffset = offset;
  e.noteOff.channel = channel;
  e.noteOff.pitch = pitch;
  e.noteOff.noteId = -1;
  events.push_back(e);
}

tresult PLUGIN_API ParamValueQueue::queryInterface(const TUID iid, void** obj) {
  return Answer<IParamValueQueue>(this, iid, obj);
}

tresult PLUGIN_API ParamValueQueue::getPoint(int32 index, int32& sampleOffset, ParamValue& value) {
  // With unreadable set, getPointCount still reports the points but none can be fetched.
  if (unreadable || index < 0 || index >= getPointCount()) return kResultFalse;
  sampleOffset = points[static_cast<std::size_t>(index)].first;
  value = points[static_cast<std::size_t>(index)].second;
  return kResultOk;
}

// Points stay in the order of the calls and are not sorted by offset, so the new index is the last
// one.
tresult PLUGIN_API ParamValueQueue::addPoint(int32 sampleOffset, ParamValue value, int32& index) {
  points.emplace_back(sampleOffset, value);
  index = getPointCount() - 1;
  return kResultOk;
}

tresult PLUGIN_API ParameterChanges::queryInterface(const TUID iid, void** obj) {
  return Answer<IParameterChanges>(this, iid, obj);
}

IParamValueQueue* PLUGIN_API ParameterChanges::getParameterData(int32 index) {
  if (index < 0 || index >= getParameterCount()) return nullptr;
  return queues[static_cast<std::size_t>(index)].get();
}

IParamValueQueue* PLUGIN_API ParameterChanges::addParameterData(const ParamID& id, int32& index) {
  // Adds a queue even when one for this id exists. The returned pointer survives later additions,
  // since the vector moves only the unique_ptr and not the queue; clearing the list ends it.
  queues.push_back(std::make_unique<ParamValueQueue>(id));
  index = getParameterCount() - 1;
  return queues.back().get();
}

ParamValueQueue& ParameterChanges::Add(ParamID id, int32 offset, ParamValue value) {
  queues.push_back(std::make_unique<ParamValueQueue>(id));
  queues.back()->points.emplace_back(offset, value);
  return *queues.back();
}

tresult PLUGIN_API ComponentHandler::queryInterface(const TUID iid, void** obj) {
  return Answer<IComponentHandler>(this, iid, obj);
}

tresult PLUGIN_API ComponentHandler::beginEdit(ParamID id) {
  // Begin and end carry no value; 0.0 merely fills the field. All three kinds share one list, so a
  // test can check their order.
  edits.push_back({'b', id, 0.0});
  return kResultOk;
}

tresult PLUGIN_API ComponentHandler::performEdit(ParamID id, ParamValue value) {
  edits.push_back({'p', id, value});
  return kResultOk;
}

tresult PLUGIN_API ComponentHandler::endEdit(ParamID id) {
  edits.push_back({'e', id, 0.0});
  return kResultOk;
}

// The two bases are separate subobjects with their own addresses, so each answer needs the cast to
// the interface asked for. FUnknown goes through IPlugFrame, because a direct conversion would be
// ambiguous.
tresult PLUGIN_API PlugFrame::queryInterface(const TUID iid, void** obj) {
  if (FUnknownPrivate::iidEqual(iid, Linux::IRunLoop::iid)) {
    addRef();
    *obj = static_cast<Linux::IRunLoop*>(this);
    return kResultOk;
  }
  if (FUnknownPrivate::iidEqual(iid, IPlugFrame::iid) ||
      FUnknownPrivate::iidEqual(iid, FUnknown::iid)) {
    addRef();
    *obj = static_cast<IPlugFrame*>(this);
    return kResultOk;
  }
  *obj = nullptr;
  return kNoInterface;
}

tresult PLUGIN_API PlugFrame::resizeView(IPlugView* view, ViewRect* newSize) {
  resizes.push_back(*newSize);
  // onSize runs before resizeView returns, so the view is re-entered from within its own request.
  // Without acceptResize the request is only recorded, yet still answered with kResultOk.
  if (acceptResize) onSizeResults.push_back(view->onSize(newSize));
  return kResultOk;
}

tresult PLUGIN_API PlugFrame::registerTimer(Linux::ITimerHandler* handler,
                                            Linux::TimerInterval milliseconds) {
  if (handler == nullptr) return kInvalidArgument;
  // A handler may be registered more than once; each entry fires separately, and unregisterTimer
  // removes only the first match.
  timers.push_back({handler, milliseconds});
  ++registrations;
  return kResultOk;
}

tresult PLUGIN_API PlugFrame::unregisterTimer(Linux::ITimerHandler* handler) {
  auto found = std::find_if(timers.begin(), timers.end(),
                            [&](const Timer& t) { return t.handler == handler; });
  if (found == timers.end()) return kResultFalse;
  timers.erase(found);
  ++unregistrations;
  return kResultOk;
}

void PlugFrame::FireTimers() {
  // Iterates over a copy, because onTimer may register or unregister timers and so invalidate
  // iterators into the member. Timers added meanwhile wait for the next call. Intervals are
  // ignored: one call fires each entry once.
  const std::vector<Timer> now = timers;
  for (const Timer& timer : now) timer.handler->onTimer();
}

tresult PLUGIN_API PlainFrame::queryInterface(const TUID iid, void** obj) {
  return Answer<IPlugFrame>(this, iid, obj);
}

}  // namespace vst3testhost
