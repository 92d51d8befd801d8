// The dialogs that scripts open: message boxes and the file dialogs. They go
// through one replaceable service. The default one shows a box with one OK
// button as a notice (notices.h: the call returns at once, the box stays
// until answered); a question (two buttons, a file dialog) runs its modal
// loop (GUI events keep being handled while the caller waits for the
// answer), in front of its owner's top-level window.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>

namespace zyq::toolkit {

enum class MessageBoxButtons { kYesNo, kOkCancel, kOk };

class DialogService {
 public:
  virtual ~DialogService() = default;
  // True for Yes or OK; blocks until answered, except with the one button OK
  // (a notice, which tells nothing back: false). owner may be null.
  virtual bool ShowMessageBox(MessageBoxButtons buttons, const juce::String& title,
                              const juce::String& message, juce::Component* owner) = 0;
  // Blocks until answered; the chosen file, or nothing when cancelled. The
  // dialog does not warn about overwriting an existing file.
  virtual std::optional<juce::File> ShowSaveDialog(const juce::String& title,
                                                   const juce::File& initialPath,
                                                   const juce::String& patterns,
                                                   juce::Component* owner) = 0;
  // Blocks until answered; the chosen existing file, or nothing when
  // cancelled. Services without one answer nothing.
  virtual std::optional<juce::File> ShowOpenDialog(const juce::String& title,
                                                   const juce::File& initialPath,
                                                   const juce::String& patterns,
                                                   juce::Component* owner);
};

// The service in use (the JUCE one unless replaced).
DialogService& CurrentDialogService();
// Replaces the service; null restores the JUCE one. Returns the one replaced
// (null when that was the JUCE one).
DialogService* SetDialogService(DialogService* service);

// The JUCE service: AlertWindow boxes without icon (buttons "Yes"/"No",
// "OK"/"Cancel"; "OK" alone for a notice) and a FileChooser with JUCE's own
// dialog box inside the owner.
class JuceDialogService : public DialogService {
 public:
  bool ShowMessageBox(MessageBoxButtons buttons, const juce::String& title,
                      const juce::String& message, juce::Component* owner) override;
  std::optional<juce::File> ShowSaveDialog(const juce::String& title, const juce::File& initialPath,
                                           const juce::String& patterns,
                                           juce::Component* owner) override;
  std::optional<juce::File> ShowOpenDialog(const juce::String& title, const juce::File& initialPath,
                                           const juce::String& patterns,
                                           juce::Component* owner) override;
};

}  // namespace zyq::toolkit
