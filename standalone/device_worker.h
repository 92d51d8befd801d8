// A thread of its own for the audio device calls that may wait on a driver
// for good (scanning for devices, opening and closing one: every client of a
// JACK server that hangs hangs with it). The message thread hands it one call
// at a time and waits a bounded time for it, so the window keeps painting and
// the program can quit; a call that is still running after that leaves the
// worker busy, and the device manager must be left alone until it ends.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace zyq {

class DeviceWorker {
 public:
  // onFinished runs on the worker after each call that ended (the program
  // sends a change message from it).
  explicit DeviceWorker(std::function<void()> onFinished = {});
  // Ends the thread; a thread stuck in a call is left behind, and what the
  // call uses must be left alive (the owner leaks its device manager then).
  ~DeviceWorker();
  DeviceWorker(const DeviceWorker&) = delete;
  DeviceWorker& operator=(const DeviceWorker&) = delete;

  // Runs call on the worker and waits for it at most wait: true when it
  // ended. While a call is still running nothing is run and the answer is
  // false at once.
  bool Run(std::function<void()> call, std::chrono::milliseconds wait);
  bool Busy() const;

 private:
  struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
    std::function<void()> call;
    std::function<void()> onFinished;
    bool running = false;
    bool stop = false;
  };
  static void Loop(std::shared_ptr<Shared> shared);

  std::shared_ptr<Shared> shared_;
  std::thread thread_;
};

}  // namespace zyq
