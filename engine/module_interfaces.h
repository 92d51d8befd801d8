#pragma once
// Second bases through which a graph reaches the modules that need host
// services. The graph finds them with a dynamic type test on the module.

#include <cstdint>

#include "engine/synth_records.h"

namespace nd4 {
class InputMidi;
}

namespace Quorvane {

// A module that listens to the host's MIDI stream.
class MidiInputModule {
 public:
  virtual ~MidiInputModule() = default;
  // The input that the graph points at its host MIDI stream when the module is added.
  virtual nd4::InputMidi* GetHostMidiInput() = 0;
};

// A module that follows the host transport.
class ExternalSyncModule {
 public:
  virtual ~ExternalSyncModule() = default;
  // Called when the module is added to a graph, with that graph's transport block.
  virtual void SetTransportBlock(const TransportBlock* transport) = 0;
};

// A module that uses the global MIDI settings.
class GlobalMidiSettingsConsumer {
 public:
  virtual ~GlobalMidiSettingsConsumer() = default;
  // Called on the audio side whenever the settings change; the record stays valid
  // for the life of the graph.
  virtual void SetGlobalMidiSettings(const GlobalMidiSettings* settings) = 0;
};

// A module that receives the host's audio inputs before each block.
class AudioInputModule {
 public:
  virtual ~AudioInputModule() = default;
  virtual void SetHostInputs(const float* const* buffers, uint64_t count) = 0;
};

}  // namespace Quorvane
