// Helpers of the engine library's tests: the staged product folder, patches
// and chunks, waiting for a patch load through the ABI, audio measures.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "plugin/vst2/testhost/test_host.h"

#include "engine/facade/tests/support/voice_patch.h"

namespace Rk3 {

// Points PROGRAMFILES at the build's staged product folder.
void UseStagedProduct();

// A voice of several modules and cables: keyboard -> VCO -> VCA, ADSR.
using QuorvaneTest::kVoicePatch;

// The state chunk of a patch text, as the product script writes it.
std::vector<std::uint8_t> ChunkOf(const std::string& patch);

// A version 3 state: the patch, the lines of what the editor shows of it
// ("patchName ...\n" and so on), the MIDI lines.
std::vector<std::uint8_t> StateOf(const std::string& patch, const std::string& nameLines,
                                  const std::string& midi = "");

// A version 3 state with a blank before its patch: the same patch, but while
// it waits for its load the plug-in's chunk still shows the blank (the
// engine's own text never starts with one).
std::vector<std::uint8_t> WithLeadingBlank(const std::vector<std::uint8_t>& state);

// The first number of a module value in a chunk or patch text (key as the
// patch stores it, e.g. "inEffectAmount2"); NaN when it is not there.
float ValueInPatch(const std::vector<std::uint8_t>& chunk, const std::string& key);

// Hands the plug-in the chunk of patch and waits until the patch runs (the
// load runs in the script's next safe context), rendering 512-frame blocks
// meanwhile when render is set; false when it does not get there within
// a minute (a sanitizer build on a busy machine may take seconds).
bool LoadPatch(Vst2::TestHost& host, const std::string& patch, bool render = true);
// Renders (when render is set) and waits until the plug-in's chunk equals
// expected.
bool WaitForChunk(Vst2::TestHost& host, const std::vector<std::uint8_t>& expected, bool render);

struct Level {
  bool finite = true;
  float peak = 0.0f;
};
// Over samples from..end of one channel.
Level Measure(const std::vector<float>& channel, std::size_t from);

}  // namespace Rk3
