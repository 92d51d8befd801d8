#pragma once
// Small records that a running graph shares with its modules by address.

#include <cstdint>

namespace Quorvane {

// Written by the engine before each evaluated block; read by clock modules.
struct TransportBlock {
  bool playing = false;
  bool jump = false;     // playback has just started at a new position
  bool started = false;  // playing changed to true in this block
  bool stopped = false;  // playing changed to false in this block
  double tempo = 120.0;  // beats per minute
};

// MIDI settings chosen by the scripts; consumers receive the record by address.
struct GlobalMidiSettings {
  float pitchBendRange = 1.0f / 6.0f;  // full deflection in volts (octaves)
  uint8_t highResolutionCC = 0;
  uint8_t mpe = 0;
  uint8_t mod1 = 1;    // 0..127 a controller number, 128 channel pressure
  uint8_t mod2 = 128;  // same coding
};

}  // namespace Quorvane
