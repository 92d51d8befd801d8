// How long the host's UI thread spends in editor calls while another
// instance keeps loading states: a keeper instance plays on an audio thread
// paced in real time, its editor open and idled every 10 ms on the UI
// thread, and a project thread hands it a state every 10 ms (alternating two
// texts, so each one loads). Each round a new instance is made, its editor
// opens, both editors idle for 300 ms, its editor closes and the instance
// closes, all on the UI thread. Every round's effEditOpen, effEditClose and
// effClose, and every keeper effEditIdle, are timed; each process prints
// its longest of each and how many took over 300 ms, and the run the same
// over every process (each process a fresh library load, as a host starts).
//
//   quorvane_editor_calls_bench --plugin PATH --patch FILE [--processes N] [--rounds R]
//
// Needs a display (scripts/bench.sh --editor-calls gives it a headless X
// server when there is none) and the product folder (PROGRAMFILES, or the
// install root the library was built for).

#include <X11/Xlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "plugin/vst2/testhost/test_host.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kSlowMs = 300.0;

struct Options {
  std::string plugin;
  std::string patch;
  int processes = 3;
  int rounds = 12;
};

// The longest time of one kind of call and how many took over kSlowMs.
struct Figure {
  double longestMs = 0.0;
  int slow = 0;
  int count = 0;
  void Add(double ms) {
    longestMs = std::max(longestMs, ms);
    if (ms > kSlowMs) ++slow;
    ++count;
  }
  void Merge(const Figure& other) {
    longestMs = std::max(longestMs, other.longestMs);
    slow += other.slow;
    count += other.count;
  }
};

constexpr const char* kKinds[] = {"effEditOpen", "effEditClose", "effClose", "keeper effEditIdle"};
constexpr int kKindCount = 4;

// A top-level window on the display for an editor to open in.
class Window {
 public:
  explicit Window(Display* display) : display_(display) {
    window_ = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1200, 760, 0, 0, 0);
    XMapWindow(display, window_);
    XSync(display, False);
  }
  ~Window() {
    XDestroyWindow(display_, window_);
    XSync(display_, False);
  }
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;
  void* handle() const { return reinterpret_cast<void*>(window_); }

 private:
  Display* display_;
  ::Window window_;
};

double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

template <typename Call>
double Timed(Call call) {
  const Clock::time_point start = Clock::now();
  call();
  return MsSince(start);
}

std::vector<std::uint8_t> StateOf(const std::string& patch) {
  const std::string text = "QRK3STATE 1 " + std::to_string(patch.size()) + "\n" + patch;
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

bool Start(Vst2::TestHost& host, const Options& options, const std::vector<std::uint8_t>& state) {
  std::string error;
  if (!host.Load(options.plugin, &error)) {
    std::fprintf(stderr, "editor_calls_bench: %s\n", error.c_str());
    return false;
  }
  host.SetSampleRate(44100.0f);
  host.SetBlockSize(512);
  host.Resume();
  host.SetChunk(state);
  return true;
}

// One process's run: the figures, written to out as one line of numbers.
int RunProcess(const Options& options, const std::string& patch, int out) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "editor_calls_bench: no display\n");
    return 1;
  }
  const std::vector<std::uint8_t> states[2] = {StateOf(patch), StateOf(" " + patch)};
  Figure figures[kKindCount];
  {
    Vst2::TestHost keeper;
    if (!Start(keeper, options, states[0])) return 1;
    Window keeperWindow(display);
    keeper.Dispatch(effEditOpen, 0, 0, keeperWindow.handle());

    std::atomic<bool> stop{false};
    std::thread audio([&] {
      Clock::time_point next = Clock::now();
      while (!stop.load()) {
        keeper.Render({512});
        next += std::chrono::microseconds(512 * 1000000 / 44100);
        std::this_thread::sleep_until(next);
      }
    });
    std::thread project([&] {
      for (int i = 0; !stop.load(); ++i) {
        keeper.SetChunk(states[i % 2]);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    });
    const auto idleKeeper = [&](Vst2::TestHost* other, int milliseconds) {
      const Clock::time_point end = Clock::now() + std::chrono::milliseconds(milliseconds);
      while (Clock::now() < end) {
        figures[3].Add(Timed([&] { keeper.Dispatch(effEditIdle); }));
        if (other != nullptr) other->Dispatch(effEditIdle);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    };
    idleKeeper(nullptr, 1000);
    for (int round = 0; round < options.rounds; ++round) {
      Vst2::TestHost other;
      if (!Start(other, options, states[0])) return 1;
      {
        Window window(display);
        figures[0].Add(Timed([&] { other.Dispatch(effEditOpen, 0, 0, window.handle()); }));
        idleKeeper(&other, 300);
        figures[1].Add(Timed([&] { other.Dispatch(effEditClose); }));
      }
      figures[2].Add(Timed([&] { other.Close(); }));
      idleKeeper(nullptr, 100);
    }
    stop.store(true);
    project.join();
    audio.join();
    keeper.Dispatch(effEditClose);
  }
  XCloseDisplay(display);
  std::ostringstream line;
  for (const Figure& figure : figures)
    line << figure.longestMs << ' ' << figure.slow << ' ' << figure.count << ' ';
  line << '\n';
  const std::string text = line.str();
  return write(out, text.data(), text.size()) == static_cast<ssize_t>(text.size()) ? 0 : 1;
}

void Print(const char* who, const Figure (&figures)[kKindCount]) {
  std::printf("%s\n", who);
  for (int k = 0; k < kKindCount; ++k)
    std::printf("  %-20s longest %8.1f ms   over %.0f ms: %d of %d\n", kKinds[k],
                figures[k].longestMs, kSlowMs, figures[k].slow, figures[k].count);
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    const char* value = argv[i + 1];
    if (name == "--plugin")
      options.plugin = value;
    else if (name == "--patch")
      options.patch = value;
    else if (name == "--processes")
      options.processes = std::max(1, std::atoi(value));
    else if (name == "--rounds")
      options.rounds = std::max(1, std::atoi(value));
    else {
      std::fprintf(stderr, "editor_calls_bench: unknown option %s\n", name.c_str());
      return 2;
    }
  }
  if (options.plugin.empty() || options.patch.empty()) {
    std::fprintf(stderr,
                 "usage: quorvane_editor_calls_bench --plugin PATH --patch FILE "
                 "[--processes N] [--rounds R]\n");
    return 2;
  }
  std::ifstream file(options.patch, std::ios::binary);
  const std::string patch((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (patch.empty()) {
    std::fprintf(stderr, "editor_calls_bench: cannot read %s\n", options.patch.c_str());
    return 2;
  }
  std::printf("%s, %d processes of %d rounds\n", options.plugin.c_str(), options.processes,
              options.rounds);
  Figure total[kKindCount];
  for (int p = 0; p < options.processes; ++p) {
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) return 1;
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
      close(pipeEnds[0]);
      _exit(RunProcess(options, patch, pipeEnds[1]));
    }
    close(pipeEnds[1]);
    std::string text;
    char buffer[512];
    for (ssize_t n; (n = read(pipeEnds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
    close(pipeEnds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      std::fprintf(stderr, "editor_calls_bench: process %d failed (status %d)\n", p + 1, status);
      return 1;
    }
    std::istringstream in(text);
    Figure figures[kKindCount];
    for (Figure& figure : figures) in >> figure.longestMs >> figure.slow >> figure.count;
    Print(("process " + std::to_string(p + 1)).c_str(), figures);
    for (int k = 0; k < kKindCount; ++k) total[k].Merge(figures[k]);
  }
  Print("all processes", total);
  return 0;
}
