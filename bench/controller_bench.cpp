// The plug-in's per-call cost: the one-voice reference patch played by the
// reference melody through the synth controller's Process, as a host calls
// it (real-time slices, two outputs, a playing transport), next to the same
// patch rendered by the engine alone. Prints, per slice size, thread CPU
// nanoseconds per output frame (median run, the fastest in brackets) and the
// controller's cost over its own 512-frame figure.
//
//   quorvane_controller_bench [--seconds S] [--repeats R] [--slices "512 64 1"]
//
// The controller runs without the product's scripts (a missing support
// script): a real-time Process never enters a script, and its idle thread
// then has nothing to do. The host parameters get descriptions that map the
// stored value to the patch's own values, so the engine renders the patch as
// the engine benchmark does. Run it pinned (taskset -c N): the process and
// the controller's idle thread then share that core.

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sstream>
#include <string>
#include <vector>

#include "bench/render/reference_render.h"
#include "engine/facade/synth.h"
#include "plugin/multi_parameter_controller.h"
#include "plugin/parameter_storage.h"
#include "plugin/script/synth_controller.h"

namespace {

using QuorvaneBench::kSampleRate;

struct Options {
  double seconds = 3.0;
  int repeats = 5;
  std::vector<uint32_t> slices{512, 64, 1};
};

double ThreadCpuNs() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e9 + static_cast<double>(now.tv_nsec);
}

struct Figures {
  double median = 0.0;
  double best = 0.0;
};

Figures Summarise(std::vector<double> nsPerFrame) {
  std::sort(nsPerFrame.begin(), nsPerFrame.end());
  return {nsPerFrame[nsPerFrame.size() / 2], nsPerFrame.front()};
}

// Times runs of frames rendered by render(start, count, left, right) in
// slices of sliceFrames, after a second of warm-up.
template <typename Render>
Figures Time(const Options& options, uint32_t sliceFrames, Render&& render) {
  const auto frames = static_cast<uint64_t>(options.seconds * kSampleRate);
  std::vector<float> left(QuorvaneBench::kMaxSlice), right(QuorvaneBench::kMaxSlice);
  uint64_t position = 0;
  // Whole slices up to at least count frames; returns the frames rendered.
  const auto renderFrames = [&](uint64_t count) {
    uint64_t done = 0;
    for (; done < count; done += sliceFrames) {
      render(position, sliceFrames, left.data(), right.data());
      position += sliceFrames;
    }
    return done;
  };
  // The warm-up second plays the melody's first notes: a run that stays
  // silent would time a patch that does not play.
  float peak = 0.0f;
  for (uint64_t done = 0; done < static_cast<uint64_t>(kSampleRate); done += sliceFrames) {
    render(position, sliceFrames, left.data(), right.data());
    position += sliceFrames;
    for (uint32_t i = 0; i < sliceFrames; ++i)
      peak = std::max({peak, std::fabs(left[i]), std::fabs(right[i])});
  }
  if (!(peak > 0.0f)) {
    std::fprintf(stderr,
                 "the one-voice patch stayed silent for its first second (%u-frame slices)\n",
                 sliceFrames);
    std::exit(1);
  }
  std::vector<double> nsPerFrame;
  for (int run = 0; run < options.repeats; ++run) {
    const double start = ThreadCpuNs();
    const uint64_t rendered = renderFrames(frames);
    nsPerFrame.push_back((ThreadCpuNs() - start) / static_cast<double>(rendered));
  }
  return Summarise(nsPerFrame);
}

Figures TimeEngine(const Options& options, uint32_t sliceFrames) {
  Quorvane::Synth synth;
  QuorvaneBench::InstallReferencePatch(synth, QuorvaneBench::ReferencePatch::kOneVoice);
  QuorvaneBench::Renderer renderer(synth);
  const Figures figures =
      Time(options, sliceFrames, [&](uint64_t, uint32_t frames, float* left, float* right) {
        renderer.RenderSlice(frames, left, right);
      });
  synth.Close();
  return figures;
}

Figures TimeController(const Options& options, uint32_t sliceFrames) {
  Quorvane::Synth synth;
  MultiParameterStorageVST storage(nullptr);
  storage.SetParameterCount(static_cast<uint64_t>(synth.GetHostParameterCount()));
  ZyqMultiParameterController parameters(storage, false);
  ZyqSynthController controller("/nonexistent/support.lua", nullptr);
  controller.Init(&synth, &parameters, nullptr);
  controller.Resume(kSampleRate);
  // No slice runs yet: the patch is installed into the engine directly.
  QuorvaneBench::InstallReferencePatch(synth, QuorvaneBench::ReferencePatch::kOneVoice);
  // Each host parameter's stored value 0 maps to the engine's own value.
  for (uint64_t i = 0; i < storage.GetParameterCount(); ++i) {
    const float value = synth.GetParameter(i);
    const std::string name = std::to_string(i);
    storage.SetParameterInfo(i, name, value, value + 1.0f, value + 0.5f, false, true, nullptr, 1.0f,
                             {});
    storage.SetValue(i, 0.0f);
  }

  const QuorvaneBench::Melody melody(
      Quorvane::BlockSizeForSampleRate(static_cast<double>(synth.GetSampleRate())));
  MidiEventList midi;
  const TransportInfo transport{true, 0.0, 120.0};
  const Figures figures = Time(
      options, sliceFrames, [&](uint64_t position, uint32_t frames, float* left, float* right) {
        melody.EventsFor(position, frames, midi);
        float* outputs[2] = {left, right};
        controller.Process(&midi, nullptr, nullptr, outputs, frames, true, 0, 2, &transport);
      });
  controller.Close();
  return figures;
}

bool ParseOptions(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const bool hasValue = i + 1 < argc;
    if (std::strcmp(argv[i], "--seconds") == 0 && hasValue) {
      options.seconds = std::atof(argv[++i]);
    } else if (std::strcmp(argv[i], "--repeats") == 0 && hasValue) {
      options.repeats = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--slices") == 0 && hasValue) {
      options.slices.clear();
      std::istringstream list(argv[++i]);
      long slice = 0;
      while (list >> slice) {
        if (slice < 1 || slice > static_cast<long>(QuorvaneBench::kMaxSlice)) return false;
        options.slices.push_back(static_cast<uint32_t>(slice));
      }
    } else {
      return false;
    }
  }
  return options.seconds > 0.0 && options.repeats > 0 && !options.slices.empty();
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, options)) {
    std::fprintf(stderr,
                 "usage: quorvane_controller_bench [--seconds S] [--repeats R] "
                 "[--slices \"512 64 1\"]\n");
    return 2;
  }
  std::printf("b-one-voice, %.0f Hz, %.1f s of audio per run, %d runs, median [best]\n",
              static_cast<double>(kSampleRate), options.seconds, options.repeats);
  std::printf("%5s %22s %22s %14s\n", "slice", "controller ns/frame", "engine ns/frame",
              "controller/512");
  double controller512 = 0.0;
  for (const uint32_t slice : options.slices) {
    const Figures controller = TimeController(options, slice);
    const Figures engine = TimeEngine(options, slice);
    if (slice == 512) controller512 = controller.median;
    std::printf("%5" PRIu32 " %11.1f [%8.1f] %11.1f [%8.1f]", slice, controller.median,
                controller.best, engine.median, engine.best);
    if (controller512 > 0.0)
      std::printf(" %+13.1f%%", (controller.median / controller512 - 1.0) * 100.0);
    std::printf("\n");
    std::fflush(stdout);
  }
  return 0;
}
