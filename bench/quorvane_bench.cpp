// Renders the reference patches offline through the engine facade on one
// core and prints for each: nanoseconds of thread CPU time per output frame,
// the real-time factor on one core, wall-clock nanoseconds per frame (equal to
// the CPU time on an idle machine), the peak memory of the process that loaded
// and rendered the patch, and a hash of the rendered audio (equal hashes:
// identical output). Ends with the real-time targets, met or missed.
//
//   quorvane_bench [--seconds S] [--repeats R] [--only NAME[/SLICE]] [--no-pin]
//                  [--write-audio FOLDER] [--case NAME/SLICE]... [--terse]
//
// --case runs the named cases instead of the usual list (repeat it for more):
// NAME is a reference patch (a-default, b-one-voice, c-large, d-cv-grid) or
// vN, N voices (1 to 16) on the default patch. --terse prints one line per
// case: "case NAME/SLICE ns-per-frame best-ns-per-frame peak-MiB hash", for
// scripts (scripts/bench-compare.sh).
//
// Each case runs in a process of its own (so that the peak memory is the
// case's), with a fresh engine: one second to warm up, then R runs of S
// seconds of audio; the figures are the median run, the fastest in brackets.
// --write-audio keeps each case's whole rendering as raw interleaved stereo
// 32-bit floats (FOLDER/<patch>-<slice>.f32), to compare builds bit for bit.

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/render/reference_render.h"
#include "engine/facade/synth.h"

namespace {

using QuorvaneBench::ReferencePatch;

struct BenchCase {
  ReferencePatch patch;
  uint64_t sliceFrames;
  size_t voices = 0;  // not 0: that many voices on the default patch

  std::string Name() const {
    if (voices == 0) return QuorvaneBench::InfoFor(patch).name;
    char name[24];
    std::snprintf(name, sizeof(name), "v%zu", voices);
    return name;
  }
};

struct Options {
  double seconds = 10.0;
  int repeats = 5;
  std::string only;
  std::string audioFolder;
  bool pin = true;
  bool terse = false;
  std::vector<std::string> cases;
};

struct CaseResult {
  // Thread CPU time: the cost on one core, whatever else the machine runs.
  double medianNsPerFrame = 0.0;
  double bestNsPerFrame = 0.0;
  double medianWallNsPerFrame = 0.0;
  double peakMiB = -1.0;
  size_t modules = 0;
  uint64_t hash = 0;
};

// Peak resident memory of the process, in KiB (-1 when unknown).
long PeakResidentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

double ThreadCpuNs() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e9 + static_cast<double>(now.tv_nsec);
}

// FNV-1a over the bytes of the rendered samples.
class OutputHash {
 public:
  void Add(const float* samples, uint64_t count) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(samples);
    for (uint64_t i = 0; i < count * sizeof(float); ++i) {
      value_ ^= bytes[i];
      value_ *= 1099511628211ull;
    }
  }
  uint64_t Value() const { return value_; }

 private:
  uint64_t value_ = 1469598103934665603ull;
};

CaseResult RunCase(const BenchCase& benchCase, const Options& options) {
  CaseResult result;
  const auto frames = static_cast<uint64_t>(options.seconds * QuorvaneBench::kSampleRate);
  const auto warmUpFrames = static_cast<uint64_t>(QuorvaneBench::kSampleRate);
  // The host's output buffers, allocated before anything is timed.
  std::vector<float> left(std::max(frames, warmUpFrames)), right(left.size());
  std::ofstream audio;
  if (!options.audioFolder.empty()) {
    const std::string path = options.audioFolder + "/" + benchCase.Name() + "-" +
                             std::to_string(benchCase.sliceFrames) + ".f32";
    audio.open(path, std::ios::binary);
    if (!audio) throw std::runtime_error("cannot write " + path);
  }
  OutputHash hash;
  // Hashes (and keeps, as interleaved stereo) the first count frames rendered.
  const auto keep = [&](uint64_t count) {
    hash.Add(left.data(), count);
    hash.Add(right.data(), count);
    if (audio.is_open()) {
      std::vector<float> interleaved(count * 2);
      for (uint64_t i = 0; i < count; ++i) {
        interleaved[2 * i] = left[i];
        interleaved[2 * i + 1] = right[i];
      }
      audio.write(reinterpret_cast<const char*>(interleaved.data()),
                  static_cast<std::streamsize>(interleaved.size() * sizeof(float)));
    }
  };

  std::vector<double> nsPerFrame;
  std::vector<double> wallNsPerFrame;
  Quorvane::Synth synth;
  if (benchCase.voices != 0)
    QuorvaneBench::InstallVoicesPatch(synth, benchCase.voices);
  else
    QuorvaneBench::InstallReferencePatch(synth, benchCase.patch);
  result.modules = QuorvaneBench::CountGraphModules(synth);
  QuorvaneBench::Renderer renderer(synth);
  renderer.Render(warmUpFrames, benchCase.sliceFrames, left.data(), right.data());
  keep(warmUpFrames);
  for (int run = 0; run < options.repeats; ++run) {
    const auto start = std::chrono::steady_clock::now();
    const double cpuStart = ThreadCpuNs();
    renderer.Render(frames, benchCase.sliceFrames, left.data(), right.data());
    const double cpuStop = ThreadCpuNs();
    const auto stop = std::chrono::steady_clock::now();
    nsPerFrame.push_back((cpuStop - cpuStart) / static_cast<double>(frames));
    wallNsPerFrame.push_back(std::chrono::duration<double, std::nano>(stop - start).count() /
                             static_cast<double>(frames));
    keep(frames);
  }
  const long peak = PeakResidentKiB();
  result.peakMiB = peak < 0 ? -1.0 : static_cast<double>(peak) / 1024.0;
  synth.Close();

  std::sort(nsPerFrame.begin(), nsPerFrame.end());
  result.medianNsPerFrame = nsPerFrame[nsPerFrame.size() / 2];
  result.bestNsPerFrame = nsPerFrame.front();
  std::sort(wallNsPerFrame.begin(), wallNsPerFrame.end());
  result.medianWallNsPerFrame = wallNsPerFrame[wallNsPerFrame.size() / 2];
  result.hash = hash.Value();
  return result;
}

// Runs a case in a child process, so that its peak memory is its own.
CaseResult RunCaseApart(const BenchCase& benchCase, const Options& options) {
  struct Report {
    CaseResult result;
    char error[256];
  };
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) throw std::runtime_error("pipe failed");
  std::fflush(stdout);
  const pid_t child = fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    close(pipeEnds[0]);
    Report report{};
    try {
      report.result = RunCase(benchCase, options);
    } catch (const std::exception& error) {
      std::snprintf(report.error, sizeof(report.error), "%s", error.what());
      if (report.error[0] == '\0') report.error[0] = '?';
    }
    const ssize_t written = write(pipeEnds[1], &report, sizeof(report));
    _exit(written == static_cast<ssize_t>(sizeof(report)) ? 0 : 1);
  }
  close(pipeEnds[1]);
  Report report{};
  size_t received = 0;
  while (received < sizeof(report)) {
    const ssize_t count =
        read(pipeEnds[0], reinterpret_cast<char*>(&report) + received, sizeof(report) - received);
    if (count <= 0) break;
    received += static_cast<size_t>(count);
  }
  close(pipeEnds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (received != sizeof(report)) throw std::runtime_error("the benchmark process failed");
  if (report.error[0] != '\0') throw std::runtime_error(report.error);
  return report.result;
}

// The real-time factor a patch should reach on one core (0: none set).
double RealTimeTarget(ReferencePatch patch) {
  switch (patch) {
    case ReferencePatch::kDefault:
      return 300.0;
    case ReferencePatch::kOneVoice:
      return 200.0;
    case ReferencePatch::kLarge:
      return 40.0;
    default:
      return 0.0;
  }
}

bool ParseOptions(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == "--seconds" && hasValue) {
      options.seconds = std::strtod(argv[++i], nullptr);
    } else if (arg == "--repeats" && hasValue) {
      options.repeats = std::atoi(argv[++i]);
    } else if (arg == "--only" && hasValue) {
      options.only = argv[++i];
    } else if (arg == "--write-audio" && hasValue) {
      options.audioFolder = argv[++i];
    } else if (arg == "--no-pin") {
      options.pin = false;
    } else if (arg == "--terse") {
      options.terse = true;
    } else if (arg == "--case" && hasValue) {
      options.cases.emplace_back(argv[++i]);
    } else {
      std::fprintf(stderr,
                   "usage: %s [--seconds S] [--repeats R] [--only NAME[/SLICE]] [--no-pin] "
                   "[--write-audio FOLDER] [--case NAME/SLICE]... [--terse]\n",
                   argv[0]);
      return false;
    }
  }
  if (!(options.seconds > 0.0) || options.repeats < 1) {
    std::fprintf(stderr, "--seconds and --repeats must be positive\n");
    return false;
  }
  return true;
}

// A case named NAME/SLICE; false when the name is unknown.
bool ParseCase(const std::string& text, BenchCase& benchCase) {
  const size_t slash = text.find('/');
  if (slash == std::string::npos) return false;
  const std::string name = text.substr(0, slash);
  const long slice = std::strtol(text.c_str() + slash + 1, nullptr, 10);
  if (slice < 1 || slice > static_cast<long>(QuorvaneBench::kMaxSlice)) return false;
  benchCase.sliceFrames = static_cast<uint64_t>(slice);
  if (name.size() > 1 && name[0] == 'v') {
    const long voices = std::strtol(name.c_str() + 1, nullptr, 10);
    if (voices < 1 || voices > static_cast<long>(QuorvaneBench::kMaxVoices)) return false;
    benchCase.patch = ReferencePatch::kDefault;
    benchCase.voices = static_cast<size_t>(voices);
    return true;
  }
  for (const QuorvaneBench::ReferencePatchInfo& info : QuorvaneBench::ReferencePatches()) {
    if (name == info.name) {
      benchCase.patch = info.patch;
      return true;
    }
  }
  return false;
}

// Keeps the benchmark on the core it started on.
void PinToOneCore() {
  const int cpu = sched_getcpu();
  if (cpu < 0) return;
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  if (sched_setaffinity(0, sizeof(set), &set) == 0) std::printf("pinned to cpu %d\n", cpu);
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, options)) return 2;
  if (options.pin && !options.terse) PinToOneCore();

  std::vector<BenchCase> cases = {
      {ReferencePatch::kDefault, 512}, {ReferencePatch::kOneVoice, 512},
      {ReferencePatch::kLarge, 512},   {ReferencePatch::kCVGrid, 512},
      {ReferencePatch::kOneVoice, 64}, {ReferencePatch::kOneVoice, 1},
  };
  if (!options.cases.empty()) {
    cases.clear();
    for (const std::string& text : options.cases) {
      BenchCase benchCase{ReferencePatch::kDefault, 512};
      if (!ParseCase(text, benchCase)) {
        std::fprintf(stderr, "unknown case %s\n", text.c_str());
        return 2;
      }
      cases.push_back(benchCase);
    }
  }
  if (options.terse) {
    try {
      for (const BenchCase& benchCase : cases) {
        const CaseResult result = RunCaseApart(benchCase, options);
        std::printf("case %s/%" PRIu64 " %.2f %.2f %.1f %016" PRIx64 "\n", benchCase.Name().c_str(),
                    benchCase.sliceFrames, result.medianNsPerFrame, result.bestNsPerFrame,
                    result.peakMiB, result.hash);
        std::fflush(stdout);
      }
    } catch (const std::exception& error) {
      std::fprintf(stderr, "error: %s\n", error.what());
      return 1;
    }
    return 0;
  }
  std::printf("%.0f Hz, %.1f s of audio per run, %d runs, median [best]\n",
              static_cast<double>(QuorvaneBench::kSampleRate), options.seconds, options.repeats);
  std::printf("%-12s %5s %7s %20s %18s %8s %9s  %s\n", "patch", "slice", "modules", "CPU ns/frame",
              "x real time", "wall ns", "peak MiB", "output hash");

  const double nsPerRealFrame = 1e9 / static_cast<double>(QuorvaneBench::kSampleRate);
  double oneVoice512 = 0.0;
  double oneVoice64 = 0.0;
  std::string summary;
  try {
    for (const BenchCase& benchCase : cases) {
      const std::string name = benchCase.Name();
      const std::string sliced = name + "/" + std::to_string(benchCase.sliceFrames);
      if (!options.only.empty() && options.only != name && options.only != sliced) continue;
      const CaseResult result = RunCaseApart(benchCase, options);
      std::printf("%-12s %5" PRIu64 " %7zu %9.1f [%8.1f] %7.0f [%8.0f] %8.1f %9.1f  %016" PRIx64
                  "\n",
                  name.c_str(), benchCase.sliceFrames, result.modules, result.medianNsPerFrame,
                  result.bestNsPerFrame, nsPerRealFrame / result.medianNsPerFrame,
                  nsPerRealFrame / result.bestNsPerFrame, result.medianWallNsPerFrame,
                  result.peakMiB, result.hash);
      std::fflush(stdout);
      if (benchCase.sliceFrames == 512 && benchCase.voices == 0) {
        if (const double target = RealTimeTarget(benchCase.patch); target > 0.0) {
          const double factor = nsPerRealFrame / result.medianNsPerFrame;
          char line[160];
          std::snprintf(line, sizeof(line), "%s: %.0fx real time, target %.0fx: %s\n", name.c_str(),
                        factor, target, factor >= target ? "met" : "missed");
          summary += line;
        }
      }
      if (benchCase.patch == ReferencePatch::kOneVoice && benchCase.sliceFrames == 512)
        oneVoice512 = result.medianNsPerFrame;
      if (benchCase.patch == ReferencePatch::kOneVoice && benchCase.sliceFrames == 64)
        oneVoice64 = result.medianNsPerFrame;
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "error: %s\n", error.what());
    return 1;
  }
  std::printf("%s", summary.c_str());
  if (oneVoice512 > 0.0 && oneVoice64 > 0.0) {
    const double extra = (oneVoice64 / oneVoice512 - 1.0) * 100.0;
    std::printf(
        "b-one-voice: 64-frame slices cost %+.1f %% against 512-frame slices, target at most +10 "
        "%%: %s\n",
        extra, extra <= 10.0 ? "met" : "missed");
  }
  return 0;
}
