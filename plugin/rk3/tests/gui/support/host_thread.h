// A thread of the host (its audio thread, a project thread) that repeats
// its work until it is stopped.
#pragma once

#include <atomic>
#include <thread>

namespace Rk3 {

class HostThread {
 public:
  template <typename Work>
  explicit HostThread(Work work)
      : thread_([this, work] {
          while (!stop_.load()) work();
        }) {}
  ~HostThread() { Stop(); }
  HostThread(const HostThread&) = delete;
  HostThread& operator=(const HostThread&) = delete;
  void Stop() {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace Rk3
