// Headless demo host: loads the installed VST2 plug-in library, gives it a
// small patch (keyboard -> envelope, oscillator -> VCA -> output) as its
// state chunk before it starts audio, as a host opening a project does, plays
// a short melody through its VST2 entry once the patch runs, and prints the
// pitch and level of each note. It ends with an error (status 1) when the
// patch never runs or a note is not heard at its pitch. With a file name it
// also writes the audio as a 16-bit stereo WAV file.
//   quorvane_demo <plug-in library> [out.wav]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "demo/note_measure.h"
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

// How long the demo waits for the plug-in to run the patch it was handed.
constexpr auto kLoadWait = std::chrono::seconds(5);

// The patch text of a state chunk (a header line "QRK3STATE <version>
// <patch bytes> [<MIDI bytes>]", then the patch), or empty when the chunk
// holds none.
std::string PatchOfChunk(const std::vector<std::uint8_t>& chunk) {
  const std::string text(chunk.begin(), chunk.end());
  const std::size_t lineEnd = text.find('\n');
  if (lineEnd == std::string::npos) return {};
  char magic[16] = {};
  unsigned version = 0;
  unsigned long long size = 0;
  if (std::sscanf(text.substr(0, lineEnd).c_str(), "%15s %u %llu", magic, &version, &size) != 3 ||
      std::string(magic) != "QRK3STATE" || size > text.size() - lineEnd - 1)
    return {};
  return text.substr(lineEnd + 1, size);
}

// Whether the plug-in runs the patch. While a handed-over patch waits, the
// plug-in's chunk gives it back as it was sent (under its own header); once
// it runs, the chunk holds the engine's own text of it, which writes out
// every module's settings and so differs from the short text sent.
bool PatchRuns(Vst2::TestHost& host, const std::string& sent) {
  const std::string running = PatchOfChunk(host.GetChunk());
  if (running.empty() || running == sent) return false;
  for (const char* module : {"CompactVCO", "ADSR", "VCA"})
    if (running.find(module) == std::string::npos) return false;
  return true;
}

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

  // The patch goes in as the plug-in's state chunk before audio starts, as a
  // host opening a project hands over its saved state.
  const std::string patch = kDemoPatch;
  const std::string state = "QRK3STATE 1 " + std::to_string(patch.size()) + "\n" + patch;
  const std::vector<std::uint8_t> chunk(state.begin(), state.end());
  if (host.SetChunk(chunk) != static_cast<VstIntPtr>(chunk.size())) {
    std::fprintf(stderr, "demo: the plug-in refused the patch\n");
    return 1;
  }
  host.Resume();
  // The melody starts once the patch runs: its notes would go to the empty
  // default patch before that.
  const auto deadline = std::chrono::steady_clock::now() + kLoadWait;
  bool runs = PatchRuns(host, patch);
  while (!runs && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    runs = PatchRuns(host, patch);
  }
  if (!runs) {
    std::fprintf(stderr,
                 "demo: the plug-in did not run the patch within %lld s of receiving it (is its "
                 "product folder installed?); no melody was played\n",
                 static_cast<long long>(kLoadWait.count()));
    host.Suspend();
    host.Close();
    return 1;
  }
  std::printf("%s by %s, VST2 plug-in %s: %.0f Hz, %d-frame host blocks\n", name.text.c_str(),
              vendor.text.c_str(), argv[1], static_cast<double>(kSampleRate), kBlockFrames);

  const Note melody[] = {{60, 0.4}, {64, 0.4}, {67, 0.4}, {72, 0.8}};
  std::printf("%-6s %-12s %-12s %-10s %s\n", "note", "expected Hz", "measured Hz", "peak dBFS",
              "rms");
  std::vector<std::string> problems;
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
    const Demo::NoteSound sound =
        Demo::MeasureNote(host.Output()[0].data() + start, static_cast<std::size_t>(gateFrames),
                          static_cast<double>(kSampleRate));
    std::printf("%-6u %-12.1f %-12.1f %-10.1f %.4f\n", note.key, Demo::EqualTemperedHz(note.key),
                sound.hz, sound.PeakDb(), sound.rms);
    const std::string problem = Demo::NoteProblem(sound, note.key);
    if (!problem.empty()) problems.push_back(problem);
  }

  if (argc > 2) {
    WriteWav(argv[2], host.Output()[0], host.Output()[1]);
    std::printf("wrote %zu frames to %s\n", host.Output()[0].size(), argv[2]);
  }
  host.Suspend();
  host.Close();
  for (const std::string& problem : problems) std::fprintf(stderr, "demo: %s\n", problem.c_str());
  if (!problems.empty()) return 1;
  std::printf("all %zu notes sounded at their pitches\n", std::size(melody));
  return 0;
}
