// Answers modal windows in tests: a timer that waits for a modal component to
// appear and hands it to the test's answer function (never a person).
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

namespace quorvane::guitest {

class ModalAnswerer : private juce::Timer {
 public:
  // Each answer is called once, in order, for the next modal component that
  // appears (one that differs from the one the previous answer was given).
  explicit ModalAnswerer(std::vector<std::function<void(juce::Component&)>> answers);
  ~ModalAnswerer() override;
  // Number of answers given so far.
  int answered() const { return next_; }

 private:
  void timerCallback() override;

  std::vector<std::function<void(juce::Component&)>> answers_;
  int next_ = 0;
  juce::Component::SafePointer<juce::Component> last_;
};

// The first component below root (root included) of type T, or null.
template <typename T>
T* FindComponent(juce::Component& root) {
  if (auto* found = dynamic_cast<T*>(&root)) return found;
  for (juce::Component* child : root.getChildren()) {
    if (T* found = FindComponent<T>(*child)) return found;
  }
  return nullptr;
}

// The first text button below root with the given text, or null.
juce::TextButton* FindButton(juce::Component& root, const juce::String& text);

}  // namespace quorvane::guitest
