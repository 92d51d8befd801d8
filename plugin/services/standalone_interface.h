// What the standalone program shares with the engine inside it: the host
// product string by which the engine knows it runs standalone, the product
// setting for the program's status bar, and the program's set-up dialog as
// scripts reach it. Header only; the plug-in builds leave the pointer null.
#pragma once

#include <atomic>

namespace zyq {

// The standalone host's own product string (shorter than the 64-byte buffer
// of the product-string request). The host callback of the standalone program
// answers it; the plug-in shell compares the host's answer with it.
inline constexpr char kStandaloneHostProductString[] = "Quorvane RK-3 Standalone Host";
static_assert(sizeof(kStandaloneHostProductString) < 64);

// Whether the standalone window shows a status bar (Setup button and CPU
// load) below the editor. This product shows none.
inline constexpr bool showStandaloneStatusBar = false;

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
