#pragma once
// A file that another program keeps replacing with a FIFO and back while a
// test reads it (a file swapped between a look at it and its open), and a
// child process to run such reads in: a read that waits on the FIFO for a
// writer hangs the child, never the test program.

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

namespace Quorvane::test {

// While it lives, a thread replaces the file at path, each time by a rename,
// with a FIFO and then again with a regular file holding text.
class FileTurningIntoAFifo {
 public:
  FileTurningIntoAFifo(std::filesystem::path path, std::string text)
      : path_(std::move(path)), text_(std::move(text)) {
    std::ofstream(path_, std::ios::binary) << text_;
    thread_ = std::thread([this] { Swap(); });
  }
  ~FileTurningIntoAFifo() {
    stop_ = true;
    thread_.join();
  }
  FileTurningIntoAFifo(const FileTurningIntoAFifo&) = delete;
  FileTurningIntoAFifo& operator=(const FileTurningIntoAFifo&) = delete;

  // How many times the file has turned into a FIFO so far.
  int turns() const { return turns_; }

 private:
  void Swap() {
    const std::string fifo = path_.string() + ".next-fifo";
    const std::string file = path_.string() + ".next-file";
    while (!stop_) {
      ::mkfifo(fifo.c_str(), 0600);
      ::rename(fifo.c_str(), path_.c_str());
      ++turns_;
      std::ofstream(file, std::ios::binary) << text_;
      ::rename(file.c_str(), path_.c_str());
    }
  }

  std::filesystem::path path_;
  std::string text_;
  std::atomic<bool> stop_{false};
  std::atomic<int> turns_{0};
  std::thread thread_;
};

enum class ChildOutcome { kPassed, kFailed, kStillRunning };

// Runs body in a child process and waits for it at most deadline (a bound
// for a hang, far above the time the work takes): kPassed when body returned
// true, kFailed when it returned false or the child died, kStillRunning when
// the child was still running at the deadline (it is then killed).
inline ChildOutcome RunInChild(const std::function<bool()>& body, std::chrono::seconds deadline) {
  const pid_t child = ::fork();
  if (child < 0) return ChildOutcome::kFailed;
  if (child == 0) ::_exit(body() ? 0 : 1);
  const auto end = std::chrono::steady_clock::now() + deadline;
  int status = 0;
  while (::waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= end) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      return ChildOutcome::kStillRunning;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? ChildOutcome::kPassed
                                                       : ChildOutcome::kFailed;
}

}  // namespace Quorvane::test
