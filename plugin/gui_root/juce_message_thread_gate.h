#pragma once
// The toolkit's message-thread gate: the message manager's lock, taken with a
// bounded wait so that a message loop which stopped running (a host that no
// longer idles a closed editor) can never hang the caller. Whether a loop
// runs at all is told by a heartbeat timer on the message thread and by the
// editor opening.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "plugin/message_thread_gate.h"

class JuceMessageThreadGate : public MessageThreadGate {
 public:
  // Made on any thread; the heartbeat starts at the first EnterLoop on the
  // toolkit's message thread and ends there (StopHeartbeat, or the gate's
  // destruction, both on that thread). beatWork, when given, runs on the
  // message thread at every heartbeat.
  explicit JuceMessageThreadGate(std::chrono::milliseconds wait = std::chrono::milliseconds(500),
                                 std::function<void()> beatWork = {});
  ~JuceMessageThreadGate() override;
  JuceMessageThreadGate(const JuceMessageThreadGate&) = delete;
  JuceMessageThreadGate& operator=(const JuceMessageThreadGate&) = delete;

  bool NeedsHold() const override;
  bool RunHeld(const std::function<void()>& work) override;
  bool EnterLoop() override;
  void CancelWaits() override;

  // How many waits of RunHeld in the process the watchdog has ended: each
  // is a message thread that did not dispatch in time (busy, or waiting
  // itself for something the waiting thread holds).
  static std::uint64_t WatchdogExpiries();

  // True while the heartbeat arrived recently: the message thread dispatches.
  bool MessageLoopRuns() const;
  // On the message thread: ends the heartbeat (a GUI timer) before what its
  // work reaches goes; the loop no longer counts as running.
  void StopHeartbeat();

 private:
  class Heartbeat;
  void StartHeartbeat();
  std::chrono::milliseconds wait_;
  std::function<void()> beatWork_;
  std::atomic<std::int64_t> lastBeatNanos_{0};
  std::unique_ptr<Heartbeat> heartbeat_;
  // The wait of a RunHeld in progress (null when none), and whether waits
  // are cancelled for good.
  struct Wait;
  std::mutex waitMutex_;
  Wait* pendingWait_ = nullptr;
  bool waitsCancelled_ = false;
};
