// Notices: message boxes that only inform (one OK button, no answer to
// give). A notice never holds its caller: the call that raises it returns at
// once, and the box stays on the screen, in front of its window's top-level
// window, until the user answers OK. Each window has its own queue: while
// one of its notices is shown, later ones wait and show one after another,
// in the order raised. A window's notices go with it when it is hidden or
// deleted (an editor closed, an instance ended). Nothing is modal: the
// window and every other window keep working meanwhile.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace zyq::toolkit {

// Raises a notice over the window of owner (its top-level component; may be
// null, then over no window). Any thread: from another thread than the
// message thread it is raised there later, over no window.
void ShowNotice(const juce::String& title, const juce::String& message, juce::Component* owner);

// Notices of owner's window that are shown or wait (0 without any).
// Message thread.
int NoticesOf(const juce::Component* owner);

}  // namespace zyq::toolkit
