#include "gui/juce/repaint_pacing.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace quorvane {

void PaceRepaintFlushes() {
  // The toolkit hands its displays out read-only; they are its own mutable
  // list (Desktop keeps them by pointer), and the refresh rate is read only
  // to pace the windows' repaint timers.
  auto& displays = const_cast<juce::Displays&>(juce::Desktop::getInstance().getDisplays());
  for (juce::Displays::Display& display : displays.displays)
    display.verticalFrequencyHz = kRepaintFlushesPerSecond;
}

}  // namespace quorvane
