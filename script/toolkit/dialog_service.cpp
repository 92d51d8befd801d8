#include "script/toolkit/dialog_service.h"

#include "gui/juce/host_paced_timer.h"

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

DialogService* SetDialogService(DialogService* service) {
  DialogService* previous = ReplacedService();
  ReplacedService() = service;
  return previous;
}

bool JuceDialogService::ShowMessageBox(MessageBoxButtons buttons, const juce::String& title,
                                       const juce::String& message, juce::Component* owner) {
  juce::MessageBoxOptions options = juce::MessageBoxOptions()
                                        .withIconType(juce::MessageBoxIconType::NoIcon)
                                        .withTitle(title)
                                        .withMessage(message)
                                        .withAssociatedComponent(owner);
  switch (buttons) {
    case MessageBoxButtons::kYesNo:
      options = options.withButton("Yes").withButton("No");
      break;
    case MessageBoxButtons::kOkCancel:
      options = options.withButton("OK").withButton("Cancel");
      break;
    case MessageBoxButtons::kOk:
      options = options.withButton("OK");
      break;
  }
  // With two buttons the first one answers 1 and the second 0.
  const quorvane::HostPacedTimer::ScopedToolkitPacing pacing;  // a modal loop
  const int answer = juce::AlertWindow::show(options);
  return buttons != MessageBoxButtons::kOk && answer == 1;
}

std::optional<juce::File> JuceDialogService::ShowSaveDialog(const juce::String& title,
                                                            const juce::File& initialPath,
                                                            const juce::String& patterns,
                                                            juce::Component* owner) {
  // JUCE's own dialog box: the same on every desktop, and no helper program.
  juce::FileChooser chooser(title, initialPath, patterns, false, false, owner);
  const quorvane::HostPacedTimer::ScopedToolkitPacing pacing;  // a modal loop
  if (!chooser.browseForFileToSave(false)) return std::nullopt;
  const juce::File result = chooser.getResult();
  if (result == juce::File()) return std::nullopt;
  return result;
}

std::optional<juce::File> DialogService::ShowOpenDialog(const juce::String&, const juce::File&,
                                                        const juce::String&, juce::Component*) {
  return std::nullopt;
}

std::optional<juce::File> JuceDialogService::ShowOpenDialog(const juce::String& title,
                                                            const juce::File& initialPath,
                                                            const juce::String& patterns,
                                                            juce::Component* owner) {
  juce::FileChooser chooser(title, initialPath, patterns, false, false, owner);
  const quorvane::HostPacedTimer::ScopedToolkitPacing pacing;  // a modal loop
  if (!chooser.browseForFileToOpen()) return std::nullopt;
  const juce::File result = chooser.getResult();
  if (result == juce::File()) return std::nullopt;
  return result;
}

}  // namespace zyq::toolkit
