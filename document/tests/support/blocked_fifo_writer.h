#pragma once
// A writer blocked opening a FIFO, as a program waits to write into a path a
// reader is given: its open returns only once something opens the FIFO for
// reading, so whether it returned tells whether a read opened the path.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace Quorvane::test {

class BlockedFifoWriter {
 public:
  // Makes a FIFO at path and returns once a thread waits in its open for
  // writing.
  explicit BlockedFifoWriter(std::filesystem::path path) : path_(std::move(path)) {
    made_ = ::mkfifo(path_.c_str(), 0600) == 0;
    if (!made_) return;
    thread_ = std::thread([this] {
      thread_id_ = ::gettid();
      const int fd = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC);
      opened_ = true;
      if (fd >= 0) ::close(fd);  // never written: nothing for SIGPIPE
    });
    WaitUntilBlocked();
  }
  ~BlockedFifoWriter() {
    if (!made_) return;
    // Lets the writer through if it still waits.
    const int reader = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    thread_.join();
    if (reader >= 0) ::close(reader);
  }
  BlockedFifoWriter(const BlockedFifoWriter&) = delete;
  BlockedFifoWriter& operator=(const BlockedFifoWriter&) = delete;

  bool made() const { return made_; }

  // Whether the writer's open returned within the time given.
  bool Released(std::chrono::milliseconds within) const {
    const auto end = std::chrono::steady_clock::now() + within;
    while (!opened_ && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return opened_;
  }

 private:
  // Until the thread sits in its open (the kernel shows the system call it
  // waits in), at most two seconds.
  void WaitUntilBlocked() {
    const std::string waitingInOpen = std::to_string(SYS_openat) + " ";
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < end) {
      if (const pid_t id = thread_id_; id != 0) {
        std::ifstream call("/proc/self/task/" + std::to_string(id) + "/syscall");
        std::string line;
        if (std::getline(call, line) && line.rfind(waitingInOpen, 0) == 0) return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  std::filesystem::path path_;
  bool made_ = false;
  std::atomic<pid_t> thread_id_{0};
  std::atomic<bool> opened_{false};
  std::thread thread_;
};

}  // namespace Quorvane::test
