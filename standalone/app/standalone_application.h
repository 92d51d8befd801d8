// The standalone program's application object and its run: one main window
// hosting the engine. The program gives its engine entry point; a test
// program may also give MIDI inputs of its own.
#pragma once

#include <functional>
#include <memory>

#include "standalone/audio_midi_setup.h"
#include "standalone/in_process_host.h"

namespace zyq {

struct ApplicationOptions {
  PluginEntry entry = nullptr;
  bool statusBarShown = false;
  // Null: the device manager's MIDI inputs.
  std::function<std::unique_ptr<MidiInputPorts>()> midiPorts;
  // Called once the engine is created (test tooling).
  std::function<void(AEffect*)> onEngineLoaded;
};

// Runs the application until it quits (close button, system quit request,
// SIGINT or SIGTERM); returns the process exit code.
int RunStandaloneApplication(int argc, char** argv, ApplicationOptions options);

}  // namespace zyq
