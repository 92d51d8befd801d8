// The standalone program's set-up dialog as the engine's scripts reach it.
// Header only; the plug-in builds leave the pointer null.
#pragma once

#include <atomic>

namespace zyq {

namespace StandaloneInterface {

// The standalone program's host component, as the GUI script reaches it.
class Standalone {
 public:
  // Runs the modal audio and MIDI set-up dialog; returns when it is dismissed.
  virtual void showAudioAndMidiSetup() = 0;

 protected:
  ~Standalone() = default;
};

// Set by the standalone program's host component while it lives; null in the
// plug-in builds.
inline std::atomic<Standalone*> standalone{nullptr};

}  // namespace StandaloneInterface
}  // namespace zyq
