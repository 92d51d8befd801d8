// What the editor tests see and hear of the test voice (Rk3::kVoicePatch)
// through the engine library's VST2 entry: its panels in the product
// script's editor, and its note.
#pragma once

#include <string>

#include "plugin/vst2/testhost/test_host.h"
#include "tests/support/x11_host_window.h"

namespace Rk3 {

// The product script's editor: 1200 x 760.
constexpr int kEditorWidth = 1200;
constexpr int kEditorHeight = 760;

// The editor shows its 40-pixel title bar (with the 2-pixel rule at its
// foot) and, below it, the voice's panels (oscillator, envelope, amplifier)
// in the left 300 columns of the first full-size rack (rows 190 to 510),
// which a patch without them leaves rack background.
bool ShowsVoicePanels(const x11test::Screenshot& shot);

// Plays note 69 through the plug-in (the host's audio thread stopped) and
// expects the voice at 440 Hz, finite and above -26 dBFS; who names the
// plug-in in the failures.
void ExpectVoicePlaysA440(Vst2::TestHost& host, const std::string& who);

}  // namespace Rk3
