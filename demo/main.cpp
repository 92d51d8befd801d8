// Headless demo: loads a small patch (keyboard -> envelope, oscillator -> VCA
// -> output), plays a short melody through the engine as a host would, and
// prints what it rendered per note. With a file name it also writes the audio
// as a 16-bit stereo WAV file.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "engine/facade/synth.h"
#include "plugin/services/midi_event_list.h"
#include "plugin/services/transport_info.h"

namespace {

constexpr float kSampleRate = 48000.0f;
constexpr uint64_t kSliceFrames = 512;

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
  Quorvane::Synth synth;
  if (!synth.Init(kSampleRate)) {
    std::fprintf(stderr, "demo: the engine did not initialise\n");
    return 1;
  }
  std::string patch = kDemoPatch;
  std::string error;
  if (!synth.LoadState(&patch, &error)) {
    std::fprintf(stderr, "demo: the patch did not load: %s\n", error.c_str());
    return 1;
  }
  std::printf("Quorvane RK-3 engine demo: %.0f Hz, internal block %llu samples\n", kSampleRate,
              static_cast<unsigned long long>(synth.GetBlockSize()));

  const Note melody[] = {{60, 0.4}, {64, 0.4}, {67, 0.4}, {72, 0.8}};
  std::vector<float> left, right;
  std::vector<float> sliceLeft(kSliceFrames), sliceRight(kSliceFrames);
  float* outputs[2] = {sliceLeft.data(), sliceRight.data()};
  TransportInfo transport;
  MidiEventList midi;

  std::printf("%-6s %-10s %-10s %-10s %s\n", "note", "peak", "rms", "zero-x/s", "est. Hz");
  for (const Note& note : melody) {
    const uint64_t frames = static_cast<uint64_t>(note.seconds * kSampleRate);
    const uint64_t gateFrames = frames * 3 / 4;
    const size_t start = left.size();
    for (uint64_t done = 0; done < frames; done += kSliceFrames) {
      const uint64_t n = std::min<uint64_t>(kSliceFrames, frames - done);
      midi.Clear();
      if (done == 0) midi.Insert(0, 0x90, note.key, 100, 0, 0.0f);
      if (gateFrames >= done && gateFrames < done + n)
        midi.Insert(static_cast<uint32_t>(gateFrames - done), 0x80, note.key, 0, 0, 0.0f);
      synth.Process(&midi, nullptr, nullptr, outputs, n, 0, 2, &transport);
      left.insert(left.end(), sliceLeft.begin(), sliceLeft.begin() + static_cast<long>(n));
      right.insert(right.end(), sliceRight.begin(), sliceRight.begin() + static_cast<long>(n));
    }
    // Measure the held part of the note.
    double peak = 0.0, sum = 0.0;
    uint64_t crossings = 0;
    const size_t end = start + gateFrames;
    for (size_t i = start; i < end; ++i) {
      peak = std::fmax(peak, std::fabs(left[i]));
      sum += double(left[i]) * left[i];
      if (i > start && (left[i - 1] < 0.0f) != (left[i] < 0.0f)) ++crossings;
    }
    const double seconds = double(gateFrames) / kSampleRate;
    const double crossingRate = double(crossings) / seconds;
    std::printf("%-6u %-10.4f %-10.4f %-10.1f %.1f\n", note.key, peak,
                std::sqrt(sum / double(gateFrames)), crossingRate, crossingRate / 2.0);
  }

  if (argc > 1) {
    WriteWav(argv[1], left, right);
    std::printf("wrote %zu frames to %s\n", left.size(), argv[1]);
  }
  synth.Close();
  return 0;
}
