/*
 * Builds state chunks as text, gives them to a test host and polls until the plug-in reports the
 * expected state. ChunkOf and StateOf write a header line with byte counts and then the payload;
 * WithLeadingBlank and ValueInPatch read such text back. A load may finish only some time after
 * SetChunk returns, so LoadPatch and WaitForChunk compare GetChunk every 2 ms for up to 60
 * seconds, rendering between polls when asked.
 */
#include "plugin/rk3/tests/support/rk3_host_support.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace Rk3 {

void UseStagedProduct() {
  setenv("PROGRAMFILES", QUORVANE_STAGE_ROOT, 1);
}

std::vector<std::uint8_t> ChunkOf(const std::string& patch) {
  const std::string text = "QRK3STATE 1 " + std::to_string(patch.size()) + "\n" + patch;
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

// The sizes are what separates the parts: patch "ab", names "n\n" and no MIDI give "QRK3STATE 3 2
// 2 0\nabn\n".
std::vector<std::uint8_t> StateOf(const std::string& patch, const std::string& nameLines,
                                  const std::string& midi) {
  const std::string text = "QRK3STATE 3 " + std::to_string(patch.size()) + " " +
                           std::to_string(nameLines.size()) + " " + std::to_string(midi.size()) +
                           "\n" + patch + nameLines + midi;
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

std::vector<std::uint8_t> WithLeadingBlank(const std::vector<std::uint8_t>& state) {
  const std::string text(state.begin(), state.end());
  const std::size_t line = text.find('\n');
  unsigned long patch = 0, name = 0, midi = 0;
  // Input without a complete version 3 header comes back unchanged.
  if (line == std::string::npos ||
      std::sscanf(text.c_str(), "QRK3STATE 3 %lu %lu %lu\n", &patch, &name, &midi) != 3)
    return state;
  // StateOf counts again, so the patch size in the header grows by one with the blank.
  return StateOf(" " + text.substr(line + 1, patch), text.substr(line + 1 + patch, name),
                 text.substr(line + 1 + patch + name));
}

float ValueInPatch(const std::vector<std::uint8_t>& chunk, const std::string& key) {
  // As a patch is given ("key={5}") or as the engine writes it ("key = {5,").
  const std::string text(chunk.begin(), chunk.end());
  for (const std::string& form : {key + "={", key + " = {"}) {
    const std::size_t at = text.find(form);
    // strtof stops at the first character outside the number, so "{5,1}" yields 5.
    if (at != std::string::npos) return std::strtof(text.c_str() + at + form.size(), nullptr);
  }
  return std::nanf("");
}

bool WaitForChunk(Vst2::TestHost& host, const std::vector<std::uint8_t>& expected, bool render) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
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
  if (host.SetChunk(chunk) != static_cast<VstIntPtr>(chunk.size())) return false;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < end) {
    if (render) host.Render({512});
    const std::vector<std::uint8_t> now = host.GetChunk();
    const std::string text(now.begin(), now.end());
    // The chunk's patch (after its header line) no longer has the blank.
    const std::size_t body = text.find('\n') + 1;
    // Without a newline, npos + 1 wraps to 0 and the test looks at the first character.
    if (text.find("CompactVCO") != std::string::npos && body < text.size() && text[body] != ' ')
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

Level Measure(const std::vector<float>& channel, std::size_t from) {
  Level level;
  for (std::size_t i = from; i < channel.size(); ++i) {
    // fmax passes over a NaN, so the peak alone would hide it; the flag records it.
    if (!std::isfinite(channel[i])) level.finite = false;
    level.peak = std::fmax(level.peak, std::fabs(channel[i]));
  }
  return level;
}

}  // namespace Rk3
