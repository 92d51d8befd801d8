// Test main of GUI test programs: JUCE's message manager and desktop live for
// the whole run, on the thread that runs the tests (the message thread), held
// as the plug-in holds them (so documents get their rack views).
#include <gtest/gtest.h>

#include "gui/juce/toolkit_hold.h"
#include "gui/juce/window_manager_atoms.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // The tests' headless X server runs no window manager.
  const quorvane::WindowManagerAtoms atoms;
  const quorvane::ToolkitHold toolkit;
  return RUN_ALL_TESTS();
}
