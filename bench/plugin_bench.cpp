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
//
//   quorvane_plugin_bench --ours PATH --peer PATH [--ours-state FILE]
//                         [--pairs N] [--seconds S] [--instances K] [--played P]
//                         [--cpu C]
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
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "plugin/vst2/vst2_abi.h"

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
};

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
    else {
      std::fprintf(stderr, "unknown option %s\n", key.c_str());
      return 2;
    }
  }
  if (o.ours.empty() || o.peer.empty()) {
    std::fprintf(stderr,
                 "usage: quorvane_plugin_bench --ours PATH --peer PATH [--ours-state FILE] "
                 "[--pairs N] [--seconds S] [--instances K] [--played P] [--cpu C]\n");
    return 2;
  }
  return Parent(o);
}
