/*
 * Polls from a timer for the currently modal component and passes each new one to the next answer
 * in turn; FindButton helps an answer to find what to press.
 */
#include "script/toolkit/tests/gui/support/modal_answerer.h"

namespace quorvane::guitest {

ModalAnswerer::ModalAnswerer(std::vector<std::function<void(juce::Component&)>> answers)
    : answers_(std::move(answers)) {
  startTimer(20);
}

ModalAnswerer::~ModalAnswerer() {
  stopTimer();
}

void ModalAnswerer::timerCallback() {
  if (next_ >= static_cast<int>(answers_.size())) return;
  juce::Component* modal = juce::Component::getCurrentlyModalComponent();
  // Comparing with last_ keeps a window that stays modal over several ticks from using up a second
  // answer.
  if (modal == nullptr || modal == last_.getComponent() || !modal->isShowing()) return;
  last_ = modal;
  // next_ advances before the call, so a modal loop run inside an answer already gets the
  // following one.
  answers_[static_cast<size_t>(next_++)](*modal);
}

juce::TextButton* FindButton(juce::Component& root, const juce::String& text) {
  if (auto* button = dynamic_cast<juce::TextButton*>(&root)) {
    if (button->getButtonText() == text) return button;
  }
  for (juce::Component* child : root.getChildren()) {
    if (juce::TextButton* found = FindButton(*child, text)) return found;
  }
  return nullptr;
}

}  // namespace quorvane::guitest
