/*
 * Asks the user questions and for files through a replaceable service. CurrentDialogService
 * returns the service set with SetDialogService or, when none is set, a built-in one using JUCE
 * windows. The JUCE dialogs block in a modal loop until they are answered, each under a
 * ScopedToolkitPacing object that lives as long as the loop. Message-box questions may come from
 * any thread, while the file dialogs run on the thread that calls them.
 */
#include "script/toolkit/dialog_service.h"

#include <functional>
#include <memory>

#include "gui/juce/host_paced_timer.h"
#include "gui/juce/transient_windows.h"
#include "script/toolkit/notices.h"

namespace zyq::toolkit {
namespace {

DialogService*& ReplacedService() {
  static DialogService* service = nullptr;
  return service;
}

}  // namespace

DialogService& CurrentDialogService() {
  static JuceDialogService juceService;
  DialogService* replaced = ReplacedService();
  return replaced != nullptr ? *replaced : juceService;
}

// Returns the previous pointer so that a caller can put it back later; null restores the JUCE
// service. The service is not owned and must outlive its use here.
DialogService* SetDialogService(DialogService* service) {
  DialogService* previous = ReplacedService();
  ReplacedService() = service;
  return previous;
}

bool JuceDialogService::ShowMessageBox(MessageBoxButtons buttons, const juce::String& title,
                                       const juce::String& message, juce::Component* owner) {
  if (buttons == MessageBoxButtons::kOk) {
    // A notice has no answer to give, so this branch returns false.
    ShowNotice(title, message, owner);
    return false;
  }
  const auto ask = [&] {
    // The top-level window the question belongs to: it stays in front of it.
    juce::Component* anchor = owner != nullptr ? owner->getTopLevelComponent() : nullptr;
    // A top-level component without a window of its own cannot anchor another window, so the box
    // then opens without one.
    if (anchor != nullptr && !anchor->isOnDesktop()) anchor = nullptr;
    const bool yesNo = buttons == MessageBoxButtons::kYesNo;
    // The first button answers 1 and the second 0.
    const std::unique_ptr<juce::AlertWindow> box(
        juce::LookAndFeel::getDefaultLookAndFeel().createAlertWindow(
            title, message, yesNo ? "Yes" : "OK", yesNo ? "No" : "Cancel", {},
            juce::MessageBoxIconType::NoIcon, 2, anchor));
    if (anchor != nullptr) quorvane::KeepInFrontOfTopLevelOf(*box, *anchor);
    const quorvane::HostPacedTimer::ScopedToolkitPacing pacing;  // a modal loop
    // Any result other than 1, including a box dismissed without a button, counts as no.
    return box->runModalLoop() == 1;
  };
  juce::MessageManager* messages = juce::MessageManager::getInstance();
  if (messages->isThisTheMessageThread()) return ask();
  // The toolkit's windows are the message thread's: asked from elsewhere,
  // the question runs there while this thread waits.
  std::function<bool()> question = ask;
  // Stays false if the call never gets to run. These locals can be passed by address because the
  // call below blocks until the message thread is done.
  bool answer = false;
  struct Call {
    std::function<bool()>* question;
    bool* answer;
  } call{&question, &answer};
  // Takes a plain function pointer, so the lambda captures nothing and gets everything through
  // context. The caller must not hold a lock the message thread needs, or the two wait for each
  // other.
  messages->callFunctionOnMessageThread(
      [](void* context) -> void* {
        auto* c = static_cast<Call*>(context);
        *c->answer = (*c->question)();
        return nullptr;
      },
      &call);
  return answer;
}

std::optional<juce::File> JuceDialogService::ShowSaveDialog(const juce::String& title,
                                                            const juce::File& initialPath,
                                                            const juce::String& patterns,
                                                            juce::Component* owner) {
  // JUCE's own dialog box: the same on every desktop, and no helper program.
  juce::FileChooser chooser(title, initialPath, patterns, false, false, owner);
  const quorvane::HostPacedTimer::ScopedToolkitPacing pacing;  // a modal loop
  // The false turns off JUCE's overwrite warning, so an existing file is returned without a
  // question.
  if (!chooser.browseForFileToSave(false)) return std::nullopt;
  const juce::File result = chooser.getResult();
  // An empty File would look like a real choice to the caller, so it is treated as a cancel.
  if (result == juce::File()) return std::nullopt;
  return result;
}

// The default for services that do not override it: it behaves like a cancelled dialog.
std::optional<juce::File> DialogService::ShowOpenDialog(const juce::String&, const juce::File&,
                                                        const juce::String&, juce::Component*) {
  return std::nullopt;
}

std::optional<juce::File> JuceDialogService::ShowOpenDialog(const juce::String& title,
                                                            const juce::File& initialPath,
                                                            const juce::String& patterns,
                                                            juce::Component* owner) {
  juce::FileChooser chooser(title, initialPath, patterns, false, false, owner);
  // Declared before the loop starts and released on every return path.
  const quorvane::HostPacedTimer::ScopedToolkitPacing pacing;  // a modal loop
  if (!chooser.browseForFileToOpen()) return std::nullopt;
  const juce::File result = chooser.getResult();
  if (result == juce::File()) return std::nullopt;
  return result;
}

}  // namespace zyq::toolkit
