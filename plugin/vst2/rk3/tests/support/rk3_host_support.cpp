/*
 * Gives the tests a staged product folder, a small playable patch and ways to load it and measure
 * the result. A patch is wrapped into a state chunk, handed to the host and then polled for,
 * because setting a chunk does not show that its patch is loaded yet. The waits give up after five
 * seconds and return false.
 */
#include "plugin/vst2/rk3/tests/rk3_host_support.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>

namespace Rk3 {

void UseStagedProduct() {
  setenv("PROGRAMFILES", QUORVANE_STAGE_ROOT, 1);
}

// Connections name modules by the number in their entries, so both must change together. Sound
// reaches only the output's left input, hence channel 0 in the tests. LoadPatch looks for the name
// CompactVCO, so it has to stay.
const char* const kVoicePatch =
    R"({version={1,"Quorvane RK-3","1.0.0"},racks={)"
    R"({size=0,contents={{"Module","MasterMidiToCV",1,110000001,"Mono Keyboard",{},{},{},""},)"
    R"({"Module","StereoAudioOut",1,110000002,"Output",{inGain={5}},{},{},""},)"
    R"({"Module","Macros4Small",1,110000003,"Macros 4",{},{},{},""},)"
    R"({"Module","MasterClock",1,110000004,"Master Clock",{},{},{},""}}},)"
    R"({size=1,contents={{"Module","CompactVCO",1,120000001,"Compact VCO",{inFrequency={0},inWaveshape={0}},{},{},""},)"
    R"({"Module","ADSR",1,120000002,"ADSR",{inAttack={-3.3219281},inDecay={0},inSustain={5},)"
    R"(inRelease={-2.3219281},inLinExp={5}},{},{},""},)"
    R"({"Module","VCA",1,120000003,"VCA",{inBias={0},inMode={0}},{},{},""}}},)"
    R"({size=1,contents={}},{size=1,contents={}}},)"
    R"(connections={{110000001,"outPitch",120000001,"inModularPitch",0},)"
    R"({110000001,"outGate",120000002,"inGate",0},)"
    R"({120000001,"outAudio",120000003,"inSignal",0},)"
    R"({120000002,"outEnvelope",120000003,"inAmplitude1",0},)"
    R"({120000003,"outSignal",110000002,"inAudioLeft",0}}})";

std::vector<std::uint8_t> ChunkOf(const std::string& patch) {
  // The header gives the patch's length in bytes without the header itself: " {}" becomes
  // "QRK3STATE 1 3", a line break and those three bytes.
  const std::string text = "QRK3STATE 1 " + std::to_string(patch.size()) + "\n" + patch;
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

bool WaitForChunk(Vst2::TestHost& host, const std::vector<std::uint8_t>& expected, bool render) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < end) {
    if (render) host.Render({512});
    if (host.GetChunk() == expected) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

bool LoadPatch(Vst2::TestHost& host, const std::string& patch, bool render) {
  // A leading blank, which the engine's own text never has, tells the
  // pending patch from the loaded one.
  const std::vector<std::uint8_t> chunk = ChunkOf(" " + patch);
  // setChunk answers with the size it was given, so this shows acceptance, not a finished load.
  if (host.SetChunk(chunk) != static_cast<VstIntPtr>(chunk.size())) return false;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < end) {
    if (render) host.Render({512});
    const std::vector<std::uint8_t> now = host.GetChunk();
    const std::string text(now.begin(), now.end());
    // The pending chunk holds the name too, so the name alone would pass too early; a difference
    // alone would pass on the state from before the load.
    if (text.find("CompactVCO") != std::string::npos && now != chunk) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

Level Measure(const std::vector<float>& channel, std::size_t from) {
  Level level;
  for (std::size_t i = from; i < channel.size(); ++i) {
    if (!std::isfinite(channel[i])) level.finite = false;
    // fmax skips a NaN and keeps the peak so far, so only the finite flag reports one.
    level.peak = std::fmax(level.peak, std::fabs(channel[i]));
  }
  return level;
}

}  // namespace Rk3
