/*
 * Carries byte messages between two endpoints, each of which writes one GUIMessageRing and reads
 * the other. Send puts its copy in the slot at writeIndex or in the overflow list, then tells the
 * ring's waker. CheckForIncomingMessages takes slots and overflow in one locked step and delivers
 * them after unlocking. The reading position lives in the endpoint, and the sender reaches it
 * through the ring's reader pointer under that ring's lock.
 */
#include "plugin/gui_message_channel.h"

#include <cstring>
#include <utility>

namespace {

class RingLock {
 public:
  explicit RingLock(GUIMessageRing& ring) : lock_(ring.lock) { OSEnterLock(lock_); }
  ~RingLock() { OSLeaveLock(lock_); }
  RingLock(const RingLock&) = delete;
  RingLock& operator=(const RingLock&) = delete;

 private:
  OSLockHandle lock_;
};

std::int32_t NextSlot(std::int32_t index) {
  return (index + 1) % GUIMessageRing::kSlotCount;
}

std::vector<std::uint8_t> CopyBytes(const void* bytes, std::uint64_t length) {
  const auto* first = static_cast<const std::uint8_t*>(bytes);
  return std::vector<std::uint8_t>(first, first + length);
}

}  // namespace

GUIMessageRing::GUIMessageRing() : lock(OSCreateLock()) {}

GUIMessageRing::~GUIMessageRing() {
  OSDestroyLock(lock);
}

ZyqSimpleGUICommunication::ZyqSimpleGUICommunication(GUIMessageRing& outgoing,
                                                     GUIMessageRing& incoming)
    : outgoing_(outgoing), incoming_(incoming) {
  RingLock lock(incoming_);
  readIndex = incoming_.writeIndex.load();
  // What a former reader left unread belongs to no one now.
  incoming_.overflow.clear();
  incoming_.overflowCount.store(0);
  incoming_.reader = this;
}

ZyqSimpleGUICommunication::~ZyqSimpleGUICommunication() {
  RingLock lock(incoming_);
  // A newer endpoint may have taken over the ring by now; its registration and waiting messages
  // must then stay untouched.
  if (incoming_.reader == this) {
    incoming_.reader = nullptr;
    incoming_.overflow.clear();
    incoming_.overflowCount.store(0);
  }
}

void ZyqSimpleGUICommunication::Send(const void* bytes, std::uint64_t length) {
  if (bytes == nullptr || length == 0) return;
  // Copied before the lock is taken, so the allocation does not hold up the other side.
  std::vector<std::uint8_t> message = CopyBytes(bytes, length);

  {
    RingLock lock(outgoing_);
    const std::int32_t i = outgoing_.writeIndex.load();
    const std::int32_t next = NextSlot(i);
    const ZyqSimpleGUICommunication* reader = outgoing_.reader;
    // The ring is full when the slot after this one is the reader's next one;
    // once messages wait in the overflow list, later ones queue behind them.
    const bool full =
        reader != nullptr && (next == reader->readIndex || !outgoing_.overflow.empty());
    // One slot stays free, because equal indices mean an empty ring: with readIndex 0 and
    // writeIndex 1023, next is 0 and the message goes to overflow, so the slots hold at most 1023
    // unread messages.
    if (full) {
      outgoing_.overflow.push_back(std::move(message));
      outgoing_.overflowCount.store(outgoing_.overflow.size());
    } else {
      outgoing_.slots[i] = std::move(message);
      outgoing_.writeIndex.store(next);
    }
  }
  // A reader that waits for messages hears of this one (after the lock).
  if (GUIMessageWaker* waker = outgoing_.waker.load()) waker->MessageArrived();
}

void ZyqSimpleGUICommunication::SetArrivalWaker(GUIMessageWaker* waker) {
  incoming_.waker.store(waker);
}

void ZyqSimpleGUICommunication::CheckForIncomingMessages() {
  std::vector<std::vector<std::uint8_t>> pending;
  std::deque<std::vector<std::uint8_t>> overflow;
  {
    RingLock lock(incoming_);
    const std::int32_t w = incoming_.writeIndex.load();
    if (listener == nullptr) {
      for (; readIndex != w; readIndex = NextSlot(readIndex)) incoming_.slots[readIndex] = {};
      incoming_.overflow.clear();
      incoming_.overflowCount.store(0);
      return;
    }
    if (w == readIndex && incoming_.overflow.empty()) return;
    // The writer may have wrapped past the end: w 2 and readIndex 1020 give -1018, corrected to 6
    // messages.
    std::int32_t n = w - readIndex;
    if (n < 0) n += GUIMessageRing::kSlotCount;
    pending.reserve(static_cast<std::size_t>(n));
    for (; readIndex != w; readIndex = NextSlot(readIndex)) {
      pending.push_back(std::exchange(incoming_.slots[readIndex], {}));
    }
    // Emptied in the same locked step as the slots, so a later Send can use slots again without
    // overtaking older messages.
    overflow.swap(incoming_.overflow);
    incoming_.overflowCount.store(0);
  }
  // Outside the lock: a listener may send a reply at once.
  for (const auto& message : pending) listener->MessageReceived(message.data(), message.size());
  for (const auto& message : overflow) listener->MessageReceived(message.data(), message.size());
}

// Reads readIndex without the lock, so it belongs on the thread that calls
// CheckForIncomingMessages.
bool ZyqSimpleGUICommunication::HasIncomingMessages() {
  return incoming_.writeIndex.load() != readIndex || incoming_.overflowCount.load() != 0;
}
