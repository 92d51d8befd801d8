// A patch whose memory cannot be had is refused like any other failed load:
// the engine answers false with a message and the running patch plays on.
// Each case runs in a child process under an address-space limit, so the
// rest of the suite is unaffected. Sanitizer builds reserve address space of
// their own and skip these cases.

#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "engine/facade/synth.h"

namespace {

using Quorvane::Synth;

constexpr float kRate = 192000.0f;  // 32 MB of delay memory per DualAudioDelay

bool UnderSanitizer() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return true;
#else
  return false;
#endif
}

// A patch with an oscillator on the output, then count DualAudioDelays.
std::string PatchText(int delays) {
  std::string text = R"({connections={{200000001,"outAudio",100000002,"inAudioLeft",0},)"
                     R"({200000001,"outAudio",100000002,"inAudioRight",0},},effects={},racks={)"
                     R"({contents={{"Module","MasterMidiToCV",1,100000001,"",{},{},{},""},)"
                     R"({"Module","StereoAudioOut",1,100000002,"",{},{},{},""},)"
                     R"({"Module","Macros4Small",1,100000003,"",{},{},{},""},)"
                     R"({"Module","MasterClock",1,100000004,"",{},{},{},""},},size=0},)"
                     R"({contents={{"Module","CompactVCO",1,200000001,"",{},{},{},""},)";
  for (int i = 0; i < delays; ++i) {
    text +=
        R"({"Module","DualAudioDelay",1,)" + std::to_string(300000000 + i) + R"(,"",{},{},{},""},)";
  }
  text += R"(},size=1},{contents={},size=1},{contents={},size=1}},)";
  text += R"(version="{1,\"Quorvane RK-3\",\"1.0.0\",}"})";
  return text;
}

uint64_t AddressSpaceInUse() {
  std::ifstream statm("/proc/self/statm");
  uint64_t pages = 0;
  statm >> pages;
  return pages * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
}

// The running patch sounds and stays finite.
bool RunningPatchPlays(Synth& synth) {
  std::vector<float> left(512), right(512);
  double energy = 0.0;
  for (int slice = 0; slice < 20; ++slice) {
    float* outputs[2] = {left.data(), right.data()};
    synth.Process(nullptr, nullptr, nullptr, outputs, left.size(), 0, 2, nullptr);
    for (size_t i = 0; i < left.size(); ++i) {
      if (!std::isfinite(left[i]) || !std::isfinite(right[i])) return false;
      energy += left[i] * left[i];
    }
  }
  return energy > 1e-3;
}

// Child process: loads a patch, limits the address space to what is in use
// plus headroom, then loads patchText. Exit code 0 when the load was refused
// as it should be; otherwise stderr says what went wrong.
int RefusedLoadUnderLimit(uint64_t headroom, const std::string& patchText, bool smallLoadFits) {
  Synth synth;
  if (!synth.Init(kRate)) return 1;
  const std::string running = PatchText(0);
  if (!synth.LoadState(&running, nullptr) || !RunningPatchPlays(synth)) return 2;
  Quorvane::Document* document = synth.GetRunningDocument();

  const rlim_t limit = AddressSpaceInUse() + headroom;
  const rlimit limits{limit, limit};
  if (setrlimit(RLIMIT_AS, &limits) != 0) return 3;

  std::string error;
  if (synth.LoadState(&patchText, &error)) {
    std::fprintf(stderr, "the load succeeded\n");
    return 4;
  }
  if (error != "Not enough memory to load the preset.") {
    std::fprintf(stderr, "error text: %s\n", error.c_str());
    return 5;
  }
  if (synth.GetRunningDocument() != document || !RunningPatchPlays(synth)) {
    std::fprintf(stderr, "the running patch was not kept\n");
    return 6;
  }
  // Memory taken by the refused load is free again.
  if (smallLoadFits && !synth.LoadState(&running, nullptr)) {
    std::fprintf(stderr, "a patch that fits did not load\n");
    return 7;
  }
  synth.Close();
  return 0;
}

TEST(SynthMemoryLimitTest, PatchOfDelaysThatDoesNotFitIsRefused) {
  if (UnderSanitizer()) GTEST_SKIP() << "address space limits do not mix with sanitizers";
  // 40 DualAudioDelays want about 1.3 GB at this rate; 300 MB of headroom
  // leaves room for a patch without them.
  const std::string patch = PatchText(40);
  EXPECT_EXIT(std::exit(RefusedLoadUnderLimit(300u << 20, patch, true)), testing::ExitedWithCode(0),
              "");
}

TEST(SynthMemoryLimitTest, PatchWhoseOutputDelayDoesNotFitIsRefused) {
  if (UnderSanitizer()) GTEST_SKIP() << "address space limits do not mix with sanitizers";
  // A small patch, but too little headroom for its output delay (16 MB).
  const std::string patch = PatchText(0);
  EXPECT_EXIT(std::exit(RefusedLoadUnderLimit(8u << 20, patch, false)), testing::ExitedWithCode(0),
              "");
}

}  // namespace
