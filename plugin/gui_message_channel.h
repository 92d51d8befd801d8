// The message channel between the GUI script and the synth controller script.
//
// Messages are byte strings whose meaning only the scripts know. Each
// direction is a ring of 1024 slots with one writer endpoint and one reader
// endpoint. A sender never blocks for longer than a copy; a receiver collects
// everything pending when it asks and hands each message to its listener,
// outside the ring's lock, so a listener may send a reply at once.
//
// No message is ever lost silently: when the reader has not yet read the
// next slot, the message waits in the ring's overflow list and is delivered
// after the ring's messages, in the order sent. While no reader endpoint
// exists, nothing could ever read the ring (a new reader starts at the
// current write position), so the writer then simply reuses slots.
//
// Nothing here is meant for the real-time audio thread: sending allocates.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <vector>

#include "plugin/services/os_helpers.h"

// Receives the messages that an endpoint collects.
class ZyqGUIMessageListener {
 public:
  virtual void MessageReceived(const void* bytes, std::uint64_t length) = 0;

 protected:
  // The owner deletes the concrete object.
  ~ZyqGUIMessageListener() = default;
};

class ZyqSimpleGUICommunication;

// Told, on the sender's thread after its write, that a message is in a ring.
class GUIMessageWaker {
 public:
  virtual void MessageArrived() = 0;

 protected:
  ~GUIMessageWaker() = default;
};

// One direction of the channel.
struct GUIMessageRing {
  static constexpr std::int32_t kSlotCount = 1024;

  GUIMessageRing();
  ~GUIMessageRing();
  GUIMessageRing(const GUIMessageRing&) = delete;
  GUIMessageRing& operator=(const GUIMessageRing&) = delete;

  // The slot that the next message takes; changed only under the lock, read
  // without it.
  std::atomic<std::int32_t> writeIndex{0};
  // Guards everything below.
  OSLockHandle lock;
  std::array<std::vector<std::uint8_t>, kSlotCount> slots;
  // Messages sent while the ring was full, oldest first.
  std::deque<std::vector<std::uint8_t>> overflow;
  // Mirrors overflow.size() for lock-free HasIncomingMessages.
  std::atomic<std::uint64_t> overflowCount{0};
  // The endpoint that reads this ring, null while there is none.
  const ZyqSimpleGUICommunication* reader = nullptr;
  // Told of every message sent into this ring, null for none.
  std::atomic<GUIMessageWaker*> waker{nullptr};
};

// One per plug-in instance; the shell owns it.
struct GUIMessageChannel {
  GUIMessageRing toGui;
  GUIMessageRing toSynth;
};

// One side's view of the channel.
class ZyqGUICommunicationInterface {
 public:
  virtual ~ZyqGUICommunicationInterface() = default;

  virtual void Send(const void* bytes, std::uint64_t length) = 0;
  virtual void CheckForIncomingMessages() {}
  virtual bool HasIncomingMessages() { return false; }
  // Who is told when a message for this endpoint is sent (null: nobody); it
  // must stay until this is set to null again.
  virtual void SetArrivalWaker(GUIMessageWaker*) {}

  // Set directly by the owner; null at construction.
  ZyqGUIMessageListener* listener = nullptr;
};

// The endpoint of one side: sends into one ring and reads the other.
class ZyqSimpleGUICommunication : public ZyqGUICommunicationInterface {
 public:
  ~ZyqSimpleGUICommunication() override;
  ZyqSimpleGUICommunication(const ZyqSimpleGUICommunication&) = delete;
  ZyqSimpleGUICommunication& operator=(const ZyqSimpleGUICommunication&) = delete;

  // Null bytes or length 0: nothing.
  void Send(const void* bytes, std::uint64_t length) override;
  // Hands every pending message to the listener, oldest first; without a
  // listener the pending messages are dropped.
  void CheckForIncomingMessages() override;
  bool HasIncomingMessages() override;
  void SetArrivalWaker(GUIMessageWaker* waker) override;

 protected:
  // Starts reading at the incoming ring's current write position, so
  // messages sent before the endpoint existed never reach it.
  ZyqSimpleGUICommunication(GUIMessageRing& outgoing, GUIMessageRing& incoming);

 private:
  GUIMessageRing& outgoing_;
  GUIMessageRing& incoming_;
  // The next slot of the incoming ring to read; written under its lock.
  std::int32_t readIndex;
};

// The editor's endpoint: sends to the synth side, reads what the synth sends.
class ZyqSimpleGUICommunicationForGUI : public ZyqSimpleGUICommunication {
 public:
  explicit ZyqSimpleGUICommunicationForGUI(GUIMessageChannel& channel)
      : ZyqSimpleGUICommunication(channel.toSynth, channel.toGui) {}
};

// The synth controller's endpoint: sends to the GUI, reads what the GUI sends.
class ZyqSimpleGUICommunicationForSynth : public ZyqSimpleGUICommunication {
 public:
  explicit ZyqSimpleGUICommunicationForSynth(GUIMessageChannel& channel)
      : ZyqSimpleGUICommunication(channel.toGui, channel.toSynth) {}
};
