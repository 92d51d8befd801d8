#pragma once
// Drives an engine as a host does: output slices of a fixed length, with MIDI
// events handed to the slice that holds their frame.

#include <cstdint>
#include <vector>

#include "engine/facade/synth.h"

namespace QuorvaneTest {

struct TimedMidi {
  uint64_t frame;  // from the start of the rendering
  uint8_t status;
  uint8_t data1;
  uint8_t data2;
};

struct StereoAudio {
  std::vector<float> left;
  std::vector<float> right;
};

// Renders frames of stereo output, without host inputs or transport. events
// must be in frame order.
StereoAudio RenderWithMidi(Quorvane::Synth& synth, uint64_t frames,
                           const std::vector<TimedMidi>& events, uint64_t sliceFrames = 512);

}  // namespace QuorvaneTest
