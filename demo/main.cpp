// Headless demo host: loads the installed VST2 plug-in library, gives it a
// small patch (keyboard -> envelope, oscillator -> VCA -> output) as its
// state chunk, plays a short melody through its VST2 entry as a host would,
// and prints what it rendered per note. With a file name it also writes the
// audio as a 16-bit stereo WAV file.
//   quorvane_demo <plug-in library> [out.wav]
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <chrono>
#include <thread>

#include "plugin/vst2/testhost/test_host.h"

namespace {

constexpr float kSampleRate = 48000.0f;
constexpr std::int32_t kBlockFrames = 512;

// Keyboard gate into the ADSR; VCO through a VCA whose amplitude is the envelope.
const char* const kDemoPatch =
    R"({version={1,"Quorvane RK-3","1.0.0"},racks={{size=0,contents={{"Module","MasterMidiToCV",1,100000001,"Keyboard",{},{},{},""},)"
    R"({"Module","StereoAudioOut",1,100000002,"Output",{},{},{},""}}},)"
    R"({size=1,contents={{"Module","CompactVCO",1,200000001,"VCO",{},{},{},""},)"
    R"({"Module","ADSR",1,200000002,"ADSR",{},{},{},""},)"
    R"({"Module","VCA",1,200000003,"VCA",{},{},{},""}}}},)"
    R"(connections={{100000001,"outPitch",200000001,"inModularPitch",0},)"
    R"({200000001,"outAudio",200000003,"inSignal",0},)"
    R"({200000002,"outEnvelope",200000003,"inAmplitude1",0},)"
    R"({200000003,"outSignal",100000002,"inAudioLeft",0},)"
    R"({100000001,"outGate",200000002,"inGate",0}}})";

struct Note {
  uint8_t key;
  double seconds;
};

void WriteWav(const std::string& path, const std::vector<float>& left,
              const std::vector<float>& right) {
  std::ofstream out(path, std::ios::binary);
  auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  const uint32_t frames = static_cast<uint32_t>(left.size());
  out.write("RIFF", 4);
  u32(36 + frames * 4);
  out.write("WAVEfmt ", 8);
  u32(16);
  u16(1);
  u16(2);
  u32(static_cast<uint32_t>(kSampleRate));
  u32(static_cast<uint32_t>(kSampleRate) * 4);
  u16(4);
  u16(16);
  out.write("data", 4);
  u32(frames * 4);
  for (uint32_t i = 0; i < frames; ++i) {
    for (float s : {left[i], right[i]}) {
      const float clamped = std::fmax(-1.0f, std::fmin(1.0f, s));
      u16(static_cast<uint16_t>(static_cast<int16_t>(std::lrint(clamped * 32767.0f))));
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <plug-in library> [out.wav]\n", argv[0]);
    return 2;
  }
  Vst2::TestHost host;
  host.productString = std::string("Quorvane Demo Host");
  host.playing = false;
  std::string error;
  if (!host.Load(argv[1], &error)) {
    std::fprintf(stderr, "demo: %s: %s\n", argv[1], error.c_str());
    return 1;
  }
  const Vst2::TestHost::Text name = host.GetText(effGetEffectName);
  const Vst2::TestHost::Text vendor = host.GetText(effGetVendorString);
  host.SetSampleRate(kSampleRate);
  host.SetBlockSize(kBlockFrames);
  host.Resume();

  // The patch goes in as the plug-in's state chunk; its script loads it at
  // its next safe context, after which the chunk holds the engine's own text.
  const std::string patch = kDemoPatch;
  const std::string state = "QRK3STATE 1 " + std::to_string(patch.size()) + "\n" + patch;
  const std::vector<std::uint8_t> chunk(state.begin(), state.end());
  if (host.SetChunk(chunk) != static_cast<VstIntPtr>(chunk.size())) {
    std::fprintf(stderr, "demo: the plug-in refused the patch\n");
    return 1;
  }
  bool loaded = false;
  for (int attempt = 0; attempt < 500 && !loaded; ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const std::vector<std::uint8_t> now = host.GetChunk();
    const std::string text(now.begin(), now.end());
    loaded = now != chunk && text.find("CompactVCO") != std::string::npos;
  }
  if (!loaded) {
    std::fprintf(stderr, "demo: the plug-in did not load the patch\n");
    return 1;
  }
  std::printf("%s by %s, VST2 plug-in %s: %.0f Hz, %d-frame host blocks\n", name.text.c_str(),
              vendor.text.c_str(), argv[1], static_cast<double>(kSampleRate), kBlockFrames);

  const Note melody[] = {{60, 0.4}, {64, 0.4}, {67, 0.4}, {72, 0.8}};
  std::printf("%-6s %-10s %-10s %-10s %s\n", "note", "peak", "rms", "zero-x/s", "est. Hz");
  for (const Note& note : melody) {
    const std::int64_t frames = static_cast<std::int64_t>(note.seconds * kSampleRate);
    const std::int64_t gateFrames = frames * 3 / 4;
    const std::int64_t start = host.RenderedFrames();
    host.QueueMidi(start, 0x90, note.key, 100);
    host.QueueMidi(start + gateFrames, 0x80, note.key, 0);
    std::vector<std::int32_t> blocks;
    for (std::int64_t done = 0; done < frames; done += kBlockFrames)
      blocks.push_back(
          static_cast<std::int32_t>(std::min<std::int64_t>(kBlockFrames, frames - done)));
    host.Render(blocks);
    // Measure the held part of the note.
    const std::vector<float>& left = host.Output()[0];
    double peak = 0.0, sum = 0.0;
    uint64_t crossings = 0;
    const size_t from = static_cast<size_t>(start);
    const size_t end = from + static_cast<size_t>(gateFrames);
    for (size_t i = from; i < end; ++i) {
      peak = std::fmax(peak, std::fabs(left[i]));
      sum += double(left[i]) * left[i];
      if (i > from && (left[i - 1] < 0.0f) != (left[i] < 0.0f)) ++crossings;
    }
    const double seconds = double(gateFrames) / kSampleRate;
    const double crossingRate = double(crossings) / seconds;
    std::printf("%-6u %-10.4f %-10.4f %-10.1f %.1f\n", note.key, peak,
                std::sqrt(sum / double(gateFrames)), crossingRate, crossingRate / 2.0);
  }

  if (argc > 2) {
    WriteWav(argv[2], host.Output()[0], host.Output()[1]);
    std::printf("wrote %zu frames to %s\n", host.Output()[0].size(), argv[2]);
  }
  host.Suspend();
  host.Close();
  return 0;
}
