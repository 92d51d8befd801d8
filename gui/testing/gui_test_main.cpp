// Test main of GUI test programs: JUCE's message manager and desktop live for
// the whole run, on the thread that runs the tests (the message thread).
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include "gui/juce/window_manager_atoms.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // The tests' headless X server runs no window manager.
  const quorvane::WindowManagerAtoms atoms;
  juce::ScopedJuceInitialiser_GUI juce;
  return RUN_ALL_TESTS();
}
