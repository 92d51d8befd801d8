// Test main of GUI test programs: JUCE's message manager and desktop live for
// the whole run, on the thread that runs the tests (the message thread).
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

namespace quorvane::guitest {
void CreateWindowManagerAtoms();
}

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  quorvane::guitest::CreateWindowManagerAtoms();
  juce::ScopedJuceInitialiser_GUI juce;
  return RUN_ALL_TESTS();
}
