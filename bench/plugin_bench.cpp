// Our VST2 plug-in next to another VST2 instrument, each loaded through its
// binary entry point (VSTPluginMain) by the same minimal host, one held note,
// the same host blocks. Every figure comes from a fresh child process (a
// plug-in's first instance pays for its library and toolkit), and the two
// plug-ins run in alternating pairs on one CPU (the parent pins itself to
// it; children inherit the pin). Prints, per figure, both plug-ins' medians
// and the ratio ours/peer per pair with its min-max:
//   - process CPU per second of audio at 512-frame blocks;
//   - 1-frame and 64-frame blocks over each plug-in's own 512-frame figure;
//   - instantiation to the first processed block: wall and CPU time, with
//     the environment's display and (ours) without one;
//   - RSS of one instance before any editor opens, display vs none;
//   - RSS per further instance, each having played P seconds of its held note
//     (memory a plug-in touches only once it plays counts too).
// With a display, the editor figures follow (the held note playing on an
// audio thread paced in real time, so meters move; the host's UI thread
// calls effEditIdle at 50 Hz while an editor is open), each as % of one core
// (CPU time over wall time): the whole process with the editor open and idle
// over the same loop without an editor (also without the audio thread's
// CPU on either side, which swings with the machine's load), and the X
// server's share likewise (ours at 100 % and 200 % zoom); with no editor, the CPU of the plug-in's
// own threads (neither the host's UI nor its audio thread); a knob dragged
// through XTEST at 100 Hz motion (process and X server); opening the editor
// (process CPU but the audio thread's, from effEditOpen through 1 s of
// idling); and, with --standalone, the standalone program idling with a
// small patch and its window open.
//
//   quorvane_plugin_bench --ours PATH --peer PATH [--ours-state FILE]
//                         [--pairs N] [--seconds S] [--instances K] [--played P]
//                         [--cpu C] [--editor-seconds E] [--ours-knob X,Y]
//                         [--peer-knob X,Y] [--standalone PATH] [--only-editor 1]
//
// --ours-state is a state chunk our plug-in takes before the note and before
// its further instances are counted (bench.sh makes it of the one-voice
// reference patch); instantiation is timed on the default state.

#include <dlfcn.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "plugin/vst2/vst2_abi.h"

// Last: Xlib's macros (None, Bool, Status) clash with names in the headers
// above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace {

constexpr float kSampleRate = 44100.0f;
constexpr int kMaxBlock = 512;

double Seconds(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Resident set of this process in KiB (VmRSS).
long ResidentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return 0;
}

// --- The host ------------------------------------------------------------------

VstTimeInfo gTime{};
int gBlockSize = kMaxBlock;

VstIntPtr HostCallback(AEffect*, int opcode, int, VstIntPtr, void* ptr, float) {
  switch (opcode) {
    case audioMasterVersion:
      return 2400;
    case audioMasterGetTime:
      return reinterpret_cast<VstIntPtr>(&gTime);
    case audioMasterGetSampleRate:
      return static_cast<VstIntPtr>(kSampleRate);
    case audioMasterGetBlockSize:
      return gBlockSize;
    case audioMasterGetCurrentProcessLevel:
      return 2;
    case audioMasterGetVendorString:
      std::strcpy(static_cast<char*>(ptr), "Kestrune Bench");
      return 1;
    case audioMasterGetProductString:
      std::strcpy(static_cast<char*>(ptr), "Quorvane Plug-in Bench");
      return 1;
    default:
      return 0;
  }
}

struct Plugin {
  AEffect* effect = nullptr;
  VstIntPtr Dispatch(int opcode, int index = 0, VstIntPtr value = 0, void* ptr = nullptr,
                     float opt = 0.0f) {
    return effect->dispatcher(effect, opcode, index, value, ptr, opt);
  }
};

using Entry = AEffect* (*)(audioMasterCallback);

Entry LoadEntry(const std::string& path) {
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    std::fprintf(stderr, "cannot load %s: %s\n", path.c_str(), dlerror());
    std::exit(2);
  }
  void* entry = dlsym(library, "VSTPluginMain");
  if (entry == nullptr) entry = dlsym(library, "main");
  if (entry == nullptr) {
    std::fprintf(stderr, "%s has no VSTPluginMain\n", path.c_str());
    std::exit(2);
  }
  return reinterpret_cast<Entry>(entry);
}

// Output buffers for every channel a plug-in may have.
struct Buffers {
  std::vector<std::array<float, kMaxBlock>> channels =
      std::vector<std::array<float, kMaxBlock>>(16);
  std::vector<float*> pointers;
  Buffers() {
    for (auto& channel : channels) pointers.push_back(channel.data());
  }
};

void SendNoteOn(Plugin& plugin) {
  VstMidiEvent note{};
  note.type = kVstMidiType;
  note.byteSize = sizeof(VstMidiEvent);
  note.deltaFrames = 0;
  note.midiData[0] = static_cast<char>(0x90);
  note.midiData[1] = 60;
  note.midiData[2] = 100;
  std::array<VstIntPtr, 4> block{};
  auto* events = reinterpret_cast<VstEvents*>(block.data());
  events->numEvents = 1;
  events->events[0] = reinterpret_cast<VstEvent*>(&note);
  plugin.Dispatch(effProcessEvents, 0, 0, events);
}

float Process(Plugin& plugin, Buffers& buffers, int frames) {
  static std::array<float, kMaxBlock> silence{};
  std::array<float*, 16> inputs;
  inputs.fill(silence.data());
  plugin.effect->processReplacing(plugin.effect, inputs.data(), buffers.pointers.data(), frames);
  return buffers.channels[0][0];
}

// Sends the held note and processes blocks until the plug-in sounds; a
// plug-in still silent after 5 s ends the child with an error. A plug-in that takes its state off
// the audio thread may still be swapping the patch in when its chunk already tells the new one, and
// a note that comes meanwhile goes to the old patch: the note is sent again every 50 ms while the
// output stays silent.
void HoldNote(Plugin& plugin, Buffers& buffers, int block) {
  const double end = Seconds(CLOCK_MONOTONIC) + 5.0;
  double sent = 0.0;
  for (;;) {
    const double now = Seconds(CLOCK_MONOTONIC);
    if (now - sent >= 0.05) {
      SendNoteOn(plugin);
      sent = now;
    }
    Process(plugin, buffers, block);
    for (int c = 0; c < 2; ++c) {
      for (int i = 0; i < block; ++i) {
        if (buffers.channels[c][i] != 0.0f) return;
      }
    }
    if (now > end) {
      std::fprintf(stderr, "the plug-in stayed silent for 5 s after its note\n");
      std::exit(2);
    }
    usleep(500);
  }
}

std::string Chunk(Plugin& plugin) {
  void* data = nullptr;
  const VstIntPtr size = plugin.Dispatch(effGetChunk, 0, 0, &data);
  return size > 0 && data != nullptr ? std::string(static_cast<const char*>(data), size)
                                     : std::string();
}

// Whether a chunk still shows a state handed over but not yet running: the
// state itself, or (ours) a chunk whose text after its header line starts
// with the blank bench.sh puts there, which a saved patch never has.
bool StatePending(const std::string& chunk, const std::string& state) {
  if (chunk == state) return true;
  const std::size_t body = chunk.find('\n');
  return body != std::string::npos && body + 1 < chunk.size() && chunk[body + 1] == ' ';
}

// Creates, opens and starts an instance. A state (when given) is handed over
// as its chunk; a plug-in may take it later (off the audio thread). Blocks
// are processed until the chunk differs from the first one and no longer
// shows the state pending (StatePending); a plug-in that does not take it
// within 5 s ends the child with an error.
Plugin Start(Entry entry, const std::string& state, int blockSize) {
  gBlockSize = blockSize;
  Plugin plugin{entry(&HostCallback)};
  if (plugin.effect == nullptr) {
    std::fprintf(stderr, "the entry point made no plug-in\n");
    std::exit(2);
  }
  plugin.Dispatch(effOpen);
  plugin.Dispatch(effSetSampleRate, 0, 0, nullptr, kSampleRate);
  plugin.Dispatch(effSetBlockSize, 0, blockSize);
  plugin.Dispatch(effMainsChanged, 0, 1);
  if (state.empty()) return plugin;
  const std::string before = Chunk(plugin);
  plugin.Dispatch(effSetChunk, 0, static_cast<VstIntPtr>(state.size()),
                  const_cast<char*>(state.data()));
  Buffers buffers;
  const double end = Seconds(CLOCK_MONOTONIC) + 5.0;
  for (std::string now = Chunk(plugin); now == before || StatePending(now, state);
       now = Chunk(plugin)) {
    if (Seconds(CLOCK_MONOTONIC) > end) {
      std::fprintf(stderr, "the plug-in did not run the state it was given within 5 s\n");
      std::exit(2);
    }
    Process(plugin, buffers, blockSize);
    usleep(2000);
  }
  return plugin;
}

std::string ReadFile(const std::string& path) {
  if (path.empty()) return {};
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    std::fprintf(stderr, "cannot read %s\n", path.c_str());
    std::exit(2);
  }
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// --- Child measurements (each prints one line of numbers) --------------------------

// A child's numbers go to descriptor 3 when the parent opened it (what a
// plug-in prints goes to the standard streams), else to standard output.
FILE* gResults = stdout;

// A fresh instance in its default state, as a host makes it: wall ms, CPU ms,
// RSS KiB before the library was loaded and after the first block.
int ChildInstantiate(const std::string& path) {
  const long before = ResidentKiB();
  const double wall = Seconds(CLOCK_MONOTONIC);
  const double cpu = Seconds(CLOCK_PROCESS_CPUTIME_ID);
  Plugin plugin = Start(LoadEntry(path), std::string(), kMaxBlock);
  Buffers buffers;
  SendNoteOn(plugin);
  Process(plugin, buffers, kMaxBlock);
  const double wallMs = (Seconds(CLOCK_MONOTONIC) - wall) * 1e3;
  const double cpuMs = (Seconds(CLOCK_PROCESS_CPUTIME_ID) - cpu) * 1e3;
  std::fprintf(gResults, "%.3f %.3f %ld %ld\n", wallMs, cpuMs, before, ResidentKiB());
  std::fflush(gResults);
  std::_Exit(0);  // the figure is taken; closing is not measured
}

// Starts an instance and plays its held note for the given seconds (one
// block at least).
Plugin StartAndPlay(Entry entry, const std::string& patch, Buffers& buffers, double seconds) {
  Plugin plugin = Start(entry, patch, kMaxBlock);
  HoldNote(plugin, buffers, kMaxBlock);
  const long blocks = std::max(1L, static_cast<long>(seconds * kSampleRate) / kMaxBlock);
  for (long i = 0; i < blocks; ++i) Process(plugin, buffers, kMaxBlock);
  return plugin;
}

// KiB per instance added after the first, each started and played.
int ChildInstances(const std::string& path, const std::string& patch, int count, double played) {
  Entry entry = LoadEntry(path);
  Buffers buffers;
  std::vector<Plugin> plugins{StartAndPlay(entry, patch, buffers, played)};
  const long first = ResidentKiB();
  for (int i = 0; i < count; ++i) plugins.push_back(StartAndPlay(entry, patch, buffers, played));
  std::fprintf(gResults, "%.1f\n", static_cast<double>(ResidentKiB() - first) / count);
  std::fflush(gResults);
  std::_Exit(0);
}

// Process CPU seconds per second of audio at one block size, after a second
// of warm-up, and the peak output level (the parent refuses a silent one).
int ChildProcess(const std::string& path, const std::string& patch, int block, double seconds) {
  Plugin plugin = Start(LoadEntry(path), patch, block);
  Buffers buffers;
  HoldNote(plugin, buffers, block);
  const long warm = static_cast<long>(kSampleRate) / block;
  for (long i = 0; i < warm; ++i) Process(plugin, buffers, block);
  const long calls = static_cast<long>(seconds * kSampleRate) / block;
  float peak = 0.0f;
  const double cpu = Seconds(CLOCK_PROCESS_CPUTIME_ID);
  for (long i = 0; i < calls; ++i)
    peak = std::max(peak, std::fabs(Process(plugin, buffers, block)));
  const double used = Seconds(CLOCK_PROCESS_CPUTIME_ID) - cpu;
  std::fprintf(gResults, "%.6f %.4f\n", used / (static_cast<double>(calls * block) / kSampleRate),
               peak);
  std::fflush(gResults);
  std::_Exit(0);
}

// --- Editor figures (children) -----------------------------------------------------

// CPU seconds a thread or a process (clock) has used.
double CpuSeconds(clockid_t clock) {
  return Seconds(clock);
}

// CPU seconds (user + system) of another process, from /proc; -1 when gone.
double ProcessCpuSeconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return -1.0;
  const std::size_t end = text.rfind(')');
  if (end == std::string::npos) return -1.0;
  std::istringstream fields(text.substr(end + 2));
  std::string field;
  unsigned long long user = 0, system = 0;
  // Fields after the name: state is field 3; utime and stime are 14 and 15.
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) user = std::strtoull(field.c_str(), nullptr, 10);
    if (i == 15) system = std::strtoull(field.c_str(), nullptr, 10);
  }
  return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The X server of DISPLAY: the process holding the listening socket of its
// display number; 0 when it cannot be found (then no server figures).
pid_t XServerPid() {
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || display[0] != ':') return 0;
  const std::string socketPath = "/tmp/.X11-unix/X" + std::to_string(std::atoi(display + 1));
  std::vector<std::string> inodes;
  std::ifstream unixSockets("/proc/net/unix");
  std::string line;
  while (std::getline(unixSockets, line)) {
    std::istringstream fields(line);
    std::string field, inode, path;
    for (int i = 0; i < 7 && fields >> field; ++i) inode = field;
    fields >> path;
    if (path == socketPath || path == "@" + socketPath) inodes.push_back("socket:[" + inode + "]");
  }
  if (inodes.empty()) return 0;
  for (const auto& process : std::filesystem::directory_iterator("/proc")) {
    const std::string name = process.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code error;
    for (const auto& fd : std::filesystem::directory_iterator(process.path() / "fd", error)) {
      std::error_code linkError;
      const std::string target = std::filesystem::read_symlink(fd.path(), linkError);
      if (std::find(inodes.begin(), inodes.end(), target) != inodes.end())
        return static_cast<pid_t>(std::atoi(name.c_str()));
    }
  }
  return 0;
}

// Processes 512-frame blocks on a thread of its own, paced as a sound card
// paces them (one block per 512 frames of wall time), until destroyed.
class RealTimeAudio {
 public:
  explicit RealTimeAudio(Plugin& plugin) : plugin_(plugin), thread_([this] { Run(); }) {}
  ~RealTimeAudio() {
    stop_.store(true);
    thread_.join();
  }
  double CpuSeconds() const { return cpu_.load(); }

 private:
  void Run() {
    Buffers buffers;
    timespec next{};
    clock_gettime(CLOCK_MONOTONIC, &next);
    const long period = static_cast<long>(1e9 * kMaxBlock / kSampleRate);
    while (!stop_.load()) {
      Process(plugin_, buffers, kMaxBlock);
      cpu_.store(Seconds(CLOCK_THREAD_CPUTIME_ID));
      next.tv_nsec += period;
      while (next.tv_nsec >= 1000000000L) {
        next.tv_nsec -= 1000000000L;
        ++next.tv_sec;
      }
      clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
    }
  }

  Plugin& plugin_;
  std::atomic<bool> stop_{false};
  std::atomic<double> cpu_{0.0};
  std::thread thread_;
};

// A host's editor window: a bare top-level window the size the plug-in asks
// for, its events drained by the host loop.
class HostWindow {
 public:
  explicit HostWindow(Plugin& plugin) {
    display_ = XOpenDisplay(nullptr);
    if (display_ == nullptr) {
      std::fprintf(stderr, "cannot open the display\n");
      std::exit(2);
    }
    ERect* rect = nullptr;
    plugin.Dispatch(effEditGetRect, 0, 0, &rect);
    int width = 800, height = 600;
    if (rect != nullptr && rect->right > rect->left && rect->bottom > rect->top) {
      width = rect->right - rect->left;
      height = rect->bottom - rect->top;
    }
    window_ =
        XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0,
                            static_cast<unsigned>(width), static_cast<unsigned>(height), 0, 0, 0);
    XSelectInput(display_, window_, StructureNotifyMask);
    XMapWindow(display_, window_);
    for (XEvent event; XWindowEvent(display_, window_, StructureNotifyMask, &event), true;) {
      if (event.type == MapNotify) break;
    }
  }
  ~HostWindow() {
    XDestroyWindow(display_, window_);
    XCloseDisplay(display_);
  }
  void* Handle() const { return reinterpret_cast<void*>(window_); }
  void DrainEvents() {
    while (XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
    }
  }
  // Moves the pointer to (x, y) of the window through XTEST.
  void MovePointer(int x, int y) {
    int rootX = 0, rootY = 0;
    Window child = 0;
    XTranslateCoordinates(display_, window_, DefaultRootWindow(display_), x, y, &rootX, &rootY,
                          &child);
    XTestFakeMotionEvent(display_, -1, rootX, rootY, 0);
    XFlush(display_);
  }
  void SetButton(bool down) {
    XTestFakeButtonEvent(display_, 1, down ? True : False, 0);
    XFlush(display_);
  }

 private:
  Display* display_ = nullptr;
  Window window_ = 0;
};

// What one editor child measures.
enum class EditorRun { kNone, kIdle, kDrag, kOpen };

// The editor's size as the plug-in reports it (0 x 0 when it gives none).
std::pair<int, int> EditorSize(Plugin& plugin) {
  ERect* rect = nullptr;
  plugin.Dispatch(effEditGetRect, 0, 0, &rect);
  if (rect == nullptr) return {0, 0};
  return {rect->right - rect->left, rect->bottom - rect->top};
}

// Ends the child when the editor no longer has the size it opened at: an
// editor that fits itself to a screen too small for its zoom would measure
// another zoom than the one named.
void RequireSameEditorSize(Plugin& plugin, std::pair<int, int> opened, double zoom) {
  const std::pair<int, int> now = EditorSize(plugin);
  if (now == opened) return;
  std::fprintf(stderr,
               "the editor opened at zoom %g as %d x %d and is now %d x %d: the screen is too "
               "small for that zoom (run under scripts/with-xvfb.sh --screen 2560x1600x24)\n",
               zoom, opened.first, opened.second, now.first, now.second);
  std::_Exit(4);
}

// Where our plug-in finds its data folder (the zoom the editor opens at): a
// fresh folder of this child holding the zoom, when one is given.
std::string gDataFolder;

void UseZoom(double zoom) {
  if (zoom <= 0.0) return;
  char folder[] = "/tmp/quorvane-bench-data.XXXXXX";
  if (mkdtemp(folder) == nullptr) std::exit(2);
  gDataFolder = folder;
  const std::filesystem::path data = std::filesystem::path(folder) / "Kestrune Audio/Quorvane RK-3";
  std::filesystem::create_directories(data);
  std::ofstream(data / "Editor Zoom.txt") << zoom << "\n";
  setenv("XDG_DATA_HOME", folder, 1);
}

// The figure is printed: the data folder goes, closing is not measured.
int EndEditorChild() {
  std::fflush(gResults);
  std::error_code error;
  if (!gDataFolder.empty()) std::filesystem::remove_all(gDataFolder, error);
  std::_Exit(0);
}

// The host's UI loop for the given seconds: every 10 ms the window's events
// are drained, every 20 ms the open editor gets its idle call; step(i) runs
// at each 10 ms tick i.
template <typename Step>
void HostLoop(Plugin& plugin, HostWindow* window, double seconds, Step step) {
  timespec next{};
  clock_gettime(CLOCK_MONOTONIC, &next);
  const long ticks = static_cast<long>(seconds * 100.0);
  for (long i = 0; i < ticks; ++i) {
    step(i);
    if (window != nullptr) {
      if (i % 2 == 0) plugin.Dispatch(effEditIdle);
      window->DrainEvents();
    }
    next.tv_nsec += 10000000L;
    if (next.tv_nsec >= 1000000000L) {
      next.tv_nsec -= 1000000000L;
      ++next.tv_sec;
    }
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
  }
}

// Prints, over `seconds` after 2 s of settling: the process's CPU, its audio
// thread's, its threads' other than the host's UI and audio threads (all as
// % of one core), and the X server's (-1 when not found). kDrag holds button
// 1 on (x, y) and moves the pointer up and down 40 pixels at 100 Hz. kOpen
// prints the CPU ms of opening the editor instead (process CPU but the audio
// thread's, effEditOpen through 1 s of idling).
int ChildEditor(const std::string& path, const std::string& patch, EditorRun what, double zoom,
                double seconds, int x, int y) {
  UseZoom(zoom);
  Plugin plugin = Start(LoadEntry(path), patch, kMaxBlock);
  {
    Buffers buffers;
    HoldNote(plugin, buffers, kMaxBlock);
  }
  const pid_t server = XServerPid();
  RealTimeAudio audio(plugin);
  std::unique_ptr<HostWindow> window;
  if (what != EditorRun::kNone) window = std::make_unique<HostWindow>(plugin);
  HostLoop(plugin, nullptr, 0.5, [](long) {});
  if (what == EditorRun::kOpen) {
    const double cpu = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - audio.CpuSeconds();
    plugin.Dispatch(effEditOpen, 0, 0, window->Handle());
    const std::pair<int, int> opened = EditorSize(plugin);
    HostLoop(plugin, window.get(), 1.0, [](long) {});
    const double used = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - audio.CpuSeconds() - cpu;
    RequireSameEditorSize(plugin, opened, zoom);
    std::fprintf(gResults, "%.3f\n", used * 1e3);
    return EndEditorChild();
  }
  if (window != nullptr) plugin.Dispatch(effEditOpen, 0, 0, window->Handle());
  const std::pair<int, int> opened = EditorSize(plugin);
  HostLoop(plugin, window.get(), 2.0, [](long) {});
  const double scale = zoom > 0.0 ? zoom : 1.0;
  const int knobX = static_cast<int>(x * scale), knobY = static_cast<int>(y * scale);
  if (what == EditorRun::kDrag) {
    window->MovePointer(knobX, knobY);
    HostLoop(plugin, window.get(), 0.2, [](long) {});
    window->SetButton(true);
  }
  const double wall = Seconds(CLOCK_MONOTONIC);
  const double cpu = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
  const double audioCpu = audio.CpuSeconds();
  const double mainCpu = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
  const double serverCpu = server != 0 ? ProcessCpuSeconds(server) : -1.0;
  HostLoop(plugin, window.get(), seconds, [&](long tick) {
    if (what != EditorRun::kDrag) return;
    // A triangle of 40 pixels up and back each second.
    const long phase = tick % 100;
    const int offset = static_cast<int>(phase < 50 ? phase * 0.8 : (100 - phase) * 0.8);
    window->MovePointer(knobX, knobY - offset);
  });
  const double elapsed = Seconds(CLOCK_MONOTONIC) - wall;
  const double process = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - cpu;
  const double audioUsed = audio.CpuSeconds() - audioCpu;
  const double mainUsed = CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - mainCpu;
  const double serverUsed = server != 0 ? ProcessCpuSeconds(server) - serverCpu : -elapsed / 100;
  if (what == EditorRun::kDrag) window->SetButton(false);
  if (window != nullptr) RequireSameEditorSize(plugin, opened, zoom);
  const double percent = 100.0 / elapsed;
  std::fprintf(gResults, "%.4f %.4f %.4f %.4f\n", process * percent, audioUsed * percent,
               (process - audioUsed - mainUsed) * percent, serverUsed * percent);
  return EndEditorChild();
}

// The standalone program with a small patch (its autosave) and its window
// open, in fresh settings and data folders: its CPU and the X server's, as %
// of one core, over `seconds` after 6 s of starting and settling.
int ChildStandalone(const std::string& program, const std::string& patch, double seconds) {
  char folder[] = "/tmp/quorvane-bench-standalone.XXXXXX";
  if (mkdtemp(folder) == nullptr) std::exit(2);
  const std::filesystem::path data =
      std::filesystem::path(folder) / "data/Kestrune Audio/Quorvane RK-3";
  std::filesystem::create_directories(data);
  // The state chunk's text after its header line is the patch.
  const std::size_t body = patch.find('\n');
  std::ofstream(data / "Autosave.rk3patch")
      << (body == std::string::npos ? patch : patch.substr(body + 2));
  // Saved settings: the program does not open its Setup dialog.
  const std::filesystem::path settings = std::filesystem::path(folder) / "config/Kestrune Audio" /
                                         std::filesystem::path(program).filename() / "Settings";
  std::filesystem::create_directories(settings);
  std::ofstream(settings / "Standalone Settings.json")
      << R"({"version": "0.0.1", "audio": {"audio_device": "", "audio_output": "", )"
         R"("sampling_rate": 44100, "buffer_size": 512}, "midi": {}})"
      << "\n";
  setenv("XDG_DATA_HOME", (std::string(folder) + "/data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (std::string(folder) + "/config").c_str(), 1);
  const pid_t server = XServerPid();
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(2, 1);
    execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  usleep(6000000);
  const double wall = Seconds(CLOCK_MONOTONIC);
  const double cpu = ProcessCpuSeconds(pid);
  const double serverCpu = server != 0 ? ProcessCpuSeconds(server) : -1.0;
  usleep(static_cast<useconds_t>(seconds * 1e6));
  const double elapsed = Seconds(CLOCK_MONOTONIC) - wall;
  const double used = ProcessCpuSeconds(pid) - cpu;
  const double serverUsed = server != 0 ? ProcessCpuSeconds(server) - serverCpu : -elapsed / 100;
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  std::error_code error;
  std::filesystem::remove_all(folder, error);
  if (cpu < 0.0 || used < 0.0) {
    std::fprintf(stderr, "the standalone program ended early\n");
    return 3;
  }
  std::fprintf(gResults, "%.4f %.4f\n", used * 100.0 / elapsed, serverUsed * 100.0 / elapsed);
  std::fflush(gResults);
  return 0;
}

// --- Parent ------------------------------------------------------------------------

std::string gSelf;

// Runs this program with args in a child (without DISPLAY when headless) and
// returns the count numbers of its one line.
std::vector<double> RunChild(const std::vector<std::string>& args, bool headless,
                             std::size_t count) {
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) std::exit(3);
  const pid_t pid = fork();
  if (pid == 0) {
    if (pipeEnds[0] != 3) close(pipeEnds[0]);
    if (pipeEnds[1] != 3) {
      dup2(pipeEnds[1], 3);
      close(pipeEnds[1]);
    }
    dup2(2, 1);
    if (headless) unsetenv("DISPLAY");
    std::vector<char*> argv{gSelf.data()};
    std::vector<std::string> copy = args;
    for (auto& arg : copy) argv.push_back(arg.data());
    argv.push_back(nullptr);
    execv(gSelf.c_str(), argv.data());
    _exit(127);
  }
  close(pipeEnds[1]);
  std::string out;
  char buffer[256];
  ssize_t n;
  while ((n = read(pipeEnds[0], buffer, sizeof buffer)) > 0) out.append(buffer, buffer + n);
  close(pipeEnds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "child %s failed\n", args.empty() ? "" : args[1].c_str());
    std::exit(3);
  }
  std::vector<double> numbers;
  std::istringstream line(out);
  double value;
  while (line >> value) numbers.push_back(value);
  if (numbers.size() != count) {
    std::fprintf(stderr, "child %s gave \"%s\", not %zu numbers\n", args[1].c_str(), out.c_str(),
                 count);
    std::exit(3);
  }
  return numbers;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void PrintRow(const char* name, const char* unit, const std::vector<double>& ours,
              const std::vector<double>& peer) {
  std::vector<double> ratios;
  for (std::size_t i = 0; i < ours.size(); ++i) ratios.push_back(ours[i] / peer[i]);
  const auto [low, high] = std::minmax_element(ratios.begin(), ratios.end());
  std::printf("%-40s %12.3f %12.3f %-6s ratio %.2fx (%.2f-%.2f)\n", name, Median(ours),
              Median(peer), unit, Median(ratios), *low, *high);
}

void PrintOurs(const char* name, const char* unit, const std::vector<double>& ours) {
  const auto [low, high] = std::minmax_element(ours.begin(), ours.end());
  std::printf("%-40s %12.3f %12s %-6s (%.3f-%.3f)\n", name, Median(ours), "", unit, *low, *high);
}

struct Options {
  std::string ours, peer, oursState;
  int pairs = 5;
  double seconds = 2.0;
  int instances = 4;
  double played = 3.0;
  int cpu = -1;
  double editorSeconds = 4.0;
  std::string oursKnob = "0,0", peerKnob = "0,0", standalone;
  bool onlyEditor = false;
};

// Both sides' medians with their min-max, no ratio (figures near zero).
void PrintBoth(const char* name, const char* unit, const std::vector<double>& ours,
               const std::vector<double>& peer) {
  const auto [oursLow, oursHigh] = std::minmax_element(ours.begin(), ours.end());
  std::printf("%-40s %12.3f %12s %-6s (%.3f-%.3f)", name, Median(ours), "", unit, *oursLow,
              *oursHigh);
  if (!peer.empty()) {
    const auto [peerLow, peerHigh] = std::minmax_element(peer.begin(), peer.end());
    std::printf("  peer %.3f (%.3f-%.3f)", Median(peer), *peerLow, *peerHigh);
  }
  std::printf("\n");
}

// The editor figures of one side: each a list over the pairs; zoom 2 and
// the standalone program only for ours.
struct EditorFigures {
  std::vector<double> idleProcess, idleServer, idleProcess2, idleServer2;
  // The same differences without the audio thread's CPU: it plays the same
  // note either way, and its share swings with the machine's load.
  std::vector<double> idleNotAudio, idleNotAudio2;
  std::vector<double> ownThreads, drag, dragServer, drag2, dragServer2, open, open2;
  std::vector<double> standalone, standaloneServer;
};

void PrintEditorFigures(const EditorFigures& ours, const EditorFigures& peer) {
  std::printf("\neditor figures (%% of one core; ours at 100 %% zoom unless said)\n");
  // Rows without a peer figure, or near zero, print both sides' medians;
  // the others the ratio ours/peer per pair.
  struct Row {
    const char* name;
    const char* unit;
    const std::vector<double>& ours;
    const std::vector<double>& peer;
    bool ratio;
  };
  const std::vector<double> none;
  const Row rows[] = {
      {"editor idle - none, process", "%", ours.idleProcess, peer.idleProcess, false},
      {"editor idle - none, process, 200 %", "%", ours.idleProcess2, none, false},
      {"editor idle - none, process but audio", "%", ours.idleNotAudio, peer.idleNotAudio, false},
      {"editor idle - none, but audio, 200 %", "%", ours.idleNotAudio2, none, false},
      {"editor idle - none, X server", "%", ours.idleServer, peer.idleServer, false},
      {"editor idle - none, X server, 200 %", "%", ours.idleServer2, none, false},
      {"no editor: plug-in's own threads", "%", ours.ownThreads, peer.ownThreads, false},
      {"knob drag, process", "%", ours.drag, peer.drag, true},
      {"knob drag, process, 200 %", "%", ours.drag2, peer.drag, true},
      {"knob drag, X server", "%", ours.dragServer, peer.dragServer, true},
      {"knob drag, X server, 200 %", "%", ours.dragServer2, peer.dragServer, true},
      {"editor open (+1 s idle), CPU", "ms", ours.open, peer.open, true},
      {"editor open (+1 s idle), CPU, 200 %", "ms", ours.open2, peer.open, true},
  };
  for (const Row& row : rows) {
    if (row.ratio)
      PrintRow(row.name, row.unit, row.ours, row.peer);
    else
      PrintBoth(row.name, row.unit, row.ours, row.peer);
  }
  if (!ours.standalone.empty()) {
    PrintBoth("standalone idle, small patch", "%", ours.standalone, {});
    PrintBoth("standalone idle, X server", "%", ours.standaloneServer, {});
  }
}

int Parent(const Options& o) {
  if (o.cpu >= 0) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(o.cpu, &set);
    if (sched_setaffinity(0, sizeof set, &set) != 0) std::perror("sched_setaffinity");
  }
  const bool display = std::getenv("DISPLAY") != nullptr && *std::getenv("DISPLAY") != '\0';
  std::printf(
      "ours: %s\npeer: %s\npairs %d, %g s of audio per figure, %g s played per further "
      "instance, display %s\n\n",
      o.ours.c_str(), o.peer.c_str(), o.pairs, o.seconds, o.played,
      display ? std::getenv("DISPLAY") : "none");
  const std::string seconds = std::to_string(o.seconds);
  struct Side {
    std::string path, patch;
    std::vector<double> wall, cpu, rss, wallHeadless, cpuHeadless, rssHeadless, perInstance;
    std::vector<double> cpu512, ratio64, ratio1;
  };
  Side ours, peer;
  EditorFigures oursEditor, peerEditor;
  ours.path = o.ours;
  ours.patch = o.oursState;
  peer.path = o.peer;
  for (int pair = 0; pair < o.pairs; ++pair) {
    Side* order[2] = {&ours, &peer};
    if (pair % 2 == 1) std::swap(order[0], order[1]);
    for (Side* side : order) {
      const std::vector<std::string> base{"--child", "", side->path, side->patch};
      auto run = [&](const char* what, std::vector<std::string> extra, bool headless,
                     std::size_t count) {
        std::vector<std::string> args = base;
        args[1] = what;
        args.insert(args.end(), extra.begin(), extra.end());
        return RunChild(args, headless, count);
      };
      if (display) {
        const bool isOurs = side == &ours;
        EditorFigures& figures = isOurs ? oursEditor : peerEditor;
        const std::string knob = isOurs ? o.oursKnob : o.peerKnob;
        const std::string editorSeconds = std::to_string(o.editorSeconds);
        auto editor = [&](const char* what, const char* zoom, std::size_t count) {
          // Our plug-in opens at the given zoom; the peer has none.
          return run("editor", {what, isOurs ? zoom : "0", editorSeconds, knob}, false, count);
        };
        const auto none = editor("none", "1", 4);
        const auto idle = editor("idle", "1", 4);
        figures.idleProcess.push_back(idle[0] - none[0]);
        figures.idleNotAudio.push_back((idle[0] - idle[1]) - (none[0] - none[1]));
        figures.idleServer.push_back(idle[3] - none[3]);
        figures.ownThreads.push_back(none[2]);
        const auto drag = editor("drag", "1", 4);
        figures.drag.push_back(drag[0]);
        figures.dragServer.push_back(drag[3]);
        figures.open.push_back(editor("open", "1", 1)[0]);
        if (isOurs) {
          const auto idle2 = editor("idle", "2", 4);
          figures.idleProcess2.push_back(idle2[0] - none[0]);
          figures.idleNotAudio2.push_back((idle2[0] - idle2[1]) - (none[0] - none[1]));
          figures.idleServer2.push_back(idle2[3] - none[3]);
          const auto drag2 = editor("drag", "2", 4);
          figures.drag2.push_back(drag2[0]);
          figures.dragServer2.push_back(drag2[3]);
          figures.open2.push_back(editor("open", "2", 1)[0]);
          if (!o.standalone.empty()) {
            const auto standalone = run("standalone", {o.standalone, editorSeconds}, false, 2);
            figures.standalone.push_back(standalone[0]);
            figures.standaloneServer.push_back(standalone[1]);
          }
        }
      }
      if (o.onlyEditor) continue;
      const auto start = run("instantiate", {}, false, 4);
      side->wall.push_back(start[0]);
      side->cpu.push_back(start[1]);
      side->rss.push_back(start[3] - start[2]);
      const auto headless = run("instantiate", {}, true, 4);
      side->wallHeadless.push_back(headless[0]);
      side->cpuHeadless.push_back(headless[1]);
      side->rssHeadless.push_back(headless[3] - headless[2]);
      side->perInstance.push_back(
          run("instances", {std::to_string(o.instances), std::to_string(o.played)}, false, 1)[0]);
      const auto at512 = run("process", {"512", seconds}, false, 2);
      const auto at64 = run("process", {"64", seconds}, false, 2);
      const auto at1 = run("process", {"1", seconds}, false, 2);
      if (!(at512[1] > 0.0)) {
        std::fprintf(stderr, "%s played silence: its figures would time nothing\n",
                     side->path.c_str());
        std::exit(3);
      }
      side->cpu512.push_back(at512[0]);
      side->ratio64.push_back(at64[0] / at512[0]);
      side->ratio1.push_back(at1[0] / at512[0]);
    }
    std::fprintf(stderr, "pair %d of %d done\n", pair + 1, o.pairs);
  }
  std::printf("%-40s %12s %12s\n", "figure (median of pairs)", "ours", "peer");
  if (display) PrintEditorFigures(oursEditor, peerEditor);
  if (o.onlyEditor) return 0;
  std::printf("\n");
  std::vector<double> oursMs, peerMs;
  for (double v : ours.cpu512) oursMs.push_back(v * 1e3);
  for (double v : peer.cpu512) peerMs.push_back(v * 1e3);
  PrintRow("CPU per audio second, 512-frame blocks", "ms", oursMs, peerMs);
  PrintRow("64-frame blocks / 512-frame", "", ours.ratio64, peer.ratio64);
  PrintRow("1-frame blocks / 512-frame", "", ours.ratio1, peer.ratio1);
  PrintRow("instantiate to first block, wall", "ms", ours.wall, peer.wall);
  PrintRow("instantiate to first block, CPU", "ms", ours.cpu, peer.cpu);
  PrintRow("instantiate without display, wall", "ms", ours.wallHeadless, peer.wallHeadless);
  PrintRow("instantiate without display, CPU", "ms", ours.cpuHeadless, peer.cpuHeadless);
  PrintRow("RSS of one instance (with library)", "KiB", ours.rss, peer.rss);
  PrintRow("RSS of one instance, no display", "KiB", ours.rssHeadless, peer.rssHeadless);
  PrintRow("RSS per further instance", "KiB", ours.perInstance, peer.perInstance);
  std::vector<double> displayCost;
  for (std::size_t i = 0; i < ours.rss.size(); ++i)
    displayCost.push_back(ours.rss[i] - ours.rssHeadless[i]);
  PrintOurs("ours: RSS with display - without", "KiB", displayCost);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  gTime.sampleRate = kSampleRate;
  gTime.tempo = 120.0;
  gTime.flags = kVstTransportPlaying | kVstTempoValid | kVstPpqPosValid;
  gSelf = "/proc/self/exe";
  char resolved[4096];
  const ssize_t length = readlink("/proc/self/exe", resolved, sizeof resolved - 1);
  if (length > 0) gSelf.assign(resolved, static_cast<std::size_t>(length));

  if (argc >= 5 && std::strcmp(argv[1], "--child") == 0) {
    if (FILE* results = fdopen(3, "w")) gResults = results;
    const std::string what = argv[2], path = argv[3], patch = ReadFile(argv[4]);
    if (what == "instantiate") return ChildInstantiate(path);
    if (what == "instances" && argc >= 7)
      return ChildInstances(path, patch, std::atoi(argv[5]), std::atof(argv[6]));
    if (what == "process" && argc >= 7)
      return ChildProcess(path, patch, std::atoi(argv[5]), std::atof(argv[6]));
    if (what == "editor" && argc >= 9) {
      const std::string run = argv[5];
      const EditorRun kind = run == "idle"   ? EditorRun::kIdle
                             : run == "drag" ? EditorRun::kDrag
                             : run == "open" ? EditorRun::kOpen
                                             : EditorRun::kNone;
      const double zoom = std::atof(argv[6]);
      int x = 0, y = 0;
      std::sscanf(argv[8], "%d,%d", &x, &y);
      return ChildEditor(path, patch, kind, zoom, std::atof(argv[7]), x, y);
    }
    if (what == "standalone" && argc >= 7)
      return ChildStandalone(argv[5], patch, std::atof(argv[6]));
    return 2;
  }
  Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i], value = argv[i + 1];
    if (key == "--ours")
      o.ours = value;
    else if (key == "--peer")
      o.peer = value;
    else if (key == "--ours-state")
      o.oursState = value;
    else if (key == "--pairs")
      o.pairs = std::max(1, std::atoi(value.c_str()));
    else if (key == "--seconds")
      o.seconds = std::max(0.1, std::atof(value.c_str()));
    else if (key == "--instances")
      o.instances = std::max(1, std::atoi(value.c_str()));
    else if (key == "--played")
      o.played = std::max(0.0, std::atof(value.c_str()));
    else if (key == "--cpu")
      o.cpu = std::atoi(value.c_str());
    else if (key == "--editor-seconds")
      o.editorSeconds = std::max(0.5, std::atof(value.c_str()));
    else if (key == "--ours-knob")
      o.oursKnob = value;
    else if (key == "--peer-knob")
      o.peerKnob = value;
    else if (key == "--standalone")
      o.standalone = value;
    else if (key == "--only-editor")
      o.onlyEditor = value != "0";
    else {
      std::fprintf(stderr, "unknown option %s\n", key.c_str());
      return 2;
    }
  }
  if (o.ours.empty() || o.peer.empty()) {
    std::fprintf(stderr,
                 "usage: quorvane_plugin_bench --ours PATH --peer PATH [--ours-state FILE] "
                 "[--pairs N] [--seconds S] [--instances K] [--played P] [--cpu C] "
                 "[--editor-seconds E] [--ours-knob X,Y] [--peer-knob X,Y] [--standalone PATH] "
                 "[--only-editor 1]\n");
    return 2;
  }
  return Parent(o);
}
