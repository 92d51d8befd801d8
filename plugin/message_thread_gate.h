#pragma once
// The seam through which the synth controller keeps the GUI's message thread
// out of the toolkit while its idle work may replace the document: loads,
// undo and redo build and destroy panels, which the message thread would
// otherwise paint or tick at the same moment. The controller knows nothing of
// the toolkit; the plug-in shell installs the real gate.

#include <functional>

class MessageThreadGate {
 public:
  virtual ~MessageThreadGate() = default;
  // True when the calling thread must hold the message thread before it
  // touches GUI objects: a message loop runs, and the caller is neither the
  // message thread nor already holding it.
  virtual bool NeedsHold() const = 0;
  // Runs work while the message thread waits outside every message. False,
  // without running work, when the message thread did not come within a
  // bounded wait.
  virtual bool RunHeld(const std::function<void()>& work) = 0;
  // Called on the message thread before it shows the editor or runs its
  // messages: from then on a message loop counts as running. True when none
  // counted as running before.
  virtual bool EnterLoop() = 0;
  // Any thread, before it waits for the thread that calls RunHeld to end
  // (the controller's close stopping its idle thread, perhaps on the message
  // thread itself): a RunHeld waiting for the message thread gives up at
  // once, and later ones return false without waiting.
  virtual void CancelWaits() {}
};
