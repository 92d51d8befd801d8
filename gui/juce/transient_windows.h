#pragma once
// Keeps a box of ours (a notice, a question) in front of the window it
// belongs to. An editor's window is a child of a host's window, and a host
// stacks, raises and opens its own windows as it likes: a box that the
// window manager knows nothing about goes behind them. Marked transient for
// the host's top-level window (WM_TRANSIENT_FOR), the box stays above that
// window whatever the host does with it, as window managers keep a dialog
// above its parent.

namespace juce {
class Component;
}

namespace quorvane {

// Marks box's window transient for the top-level window that holds
// anchor's window: the one the window manager manages (it carries WM_STATE),
// or, without a window manager, the outermost one below the root. Both must
// be on the desktop; before box is shown, so that the window manager stacks
// it from its first map. Message thread; nothing without the toolkit's X
// display.
void KeepInFrontOfTopLevelOf(juce::Component& box, const juce::Component& anchor);

// Whether anchor's window is on the screen: it and every window that holds
// it are mapped. A host may open an editor in a window it maps only later; a
// box shown before then would go behind that window as it comes. Message
// thread; true without the toolkit's X display.
bool WindowOnScreen(const juce::Component& anchor);

}  // namespace quorvane
