// Message boxes and the save dialog of scripts: the real JUCE dialogs, answered
// by a timer that presses their buttons, and a replaced dialog service.
#include "script/toolkit/dialog_service.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "gui/testing/gui_test_support.h"
#include "script/toolkit/lua_component.h"
#include "script/toolkit/tests/gui/support/modal_answerer.h"
#include "script/toolkit/tests/gui/support/script_component.h"

namespace {

using quorvane::guitest::Eval;
using quorvane::guitest::FindButton;
using quorvane::guitest::FindComponent;
using quorvane::guitest::MakeScriptComponent;
using quorvane::guitest::ModalAnswerer;

// An answer that checks the alert's title and buttons and presses one.
std::function<void(juce::Component&)> Press(const juce::String& button, const juce::String& title,
                                            int buttonCount) {
  return [=](juce::Component& modal) {
    auto* alert = dynamic_cast<juce::AlertWindow*>(&modal);
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->getName(), title);
    EXPECT_EQ(alert->getNumButtons(), buttonCount);
    alert->triggerButtonClick(button);
  };
}

TEST(Dialogs, MessageBoxesAnsweredByTheirButtons) {
  auto c = MakeScriptComponent("");
  ASSERT_TRUE(quorvane::guitest::ShowOnDesktop(*c, 0));
  ModalAnswerer answerer({
      Press("Yes", "Save?", 2),
      Press("No", "Save?", 2),
      Press("OK", "Go on?", 2),
      Press("Cancel", "Go on?", 2),
      Press("OK", "Done", 1),
  });
  EXPECT_EQ(Eval(*c, "return platformGUI.showYesNoBox('Save?', 'The patch changed.')"), "true");
  EXPECT_EQ(Eval(*c, "return platformGUI.showYesNoBox('Save?', 'Again.')"), "false");
  EXPECT_EQ(Eval(*c, "return platformGUI.showOkCancelBox('Go on?', 'x')"), "true");
  EXPECT_EQ(Eval(*c, "return platformGUI.showOkCancelBox('Go on?', 'x')"), "false");
  EXPECT_EQ(Eval(*c, "return select('#', platformGUI.showMessageBox('Done', 'All saved.'))"), "0");
  EXPECT_EQ(answerer.answered(), 5);
  EXPECT_NE(Eval(*c, "return platformGUI.showYesNoBox('only a title')").find("bad argument #2"),
            std::string::npos);
}

// Sets the file name in the save dialog and presses one of its buttons.
std::function<void(juce::Component&)> Save(const juce::String& button, const juce::String& title,
                                           const juce::String& name) {
  return [=](juce::Component& modal) {
    auto* dialog = dynamic_cast<juce::FileChooserDialogBox*>(&modal);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->getName(), title);
    auto* browser = FindComponent<juce::FileBrowserComponent>(modal);
    ASSERT_NE(browser, nullptr);
    EXPECT_TRUE(browser->isSaveMode());
    browser->setFileName(name);
    juce::TextButton* press = FindButton(modal, button);
    ASSERT_NE(press, nullptr);
    press->triggerClick();
  };
}

TEST(Dialogs, TheSaveDialogAnsweredByItsButtons) {
  const std::filesystem::path folder = quorvane::guitest::TestFolder("save_dialog");
  const std::filesystem::path existing = folder / "existing.qvp";
  std::ofstream(existing) << "patch";
  auto c = MakeScriptComponent("");
  ASSERT_TRUE(quorvane::guitest::ShowOnDesktop(*c, 0));
  ModalAnswerer answerer({
      Save("Save", "Save patch", "new patch.qvp"),
      // An existing file is chosen without any question about overwriting.
      Save("Save", "Save patch", "existing.qvp"),
      Save("Cancel", "Save patch", "ignored.qvp"),
  });
  const std::string call =
      "return platformGUI.showSaveDialog('Save patch', '" + folder.string() + "', '*.qvp;*.txt')";
  EXPECT_EQ(Eval(*c, call), (folder / "new patch.qvp").string());
  EXPECT_EQ(Eval(*c, call), existing.string());
  EXPECT_EQ(Eval(*c, call), "nil");
  EXPECT_EQ(answerer.answered(), 3);
}

// A service that records what it was asked and answers at once.
struct RecordingService : zyq::toolkit::DialogService {
  std::string asked;
  juce::Component* owner = nullptr;
  bool ShowMessageBox(zyq::toolkit::MessageBoxButtons buttons, const juce::String& title,
                      const juce::String& message, juce::Component* owner_) override {
    asked += std::to_string(static_cast<int>(buttons)) + " " + title.toStdString() + " " +
             message.toStdString() + "|";
    owner = owner_;
    return true;
  }
  std::optional<juce::File> ShowSaveDialog(const juce::String& title, const juce::File& initial,
                                           const juce::String& patterns,
                                           juce::Component* owner_) override {
    asked += "save " + title.toStdString() + " " + initial.getFullPathName().toStdString() + " " +
             patterns.toStdString() + "|";
    owner = owner_;
    return std::nullopt;
  }
};

TEST(Dialogs, AReplacedServiceGetsTheCallsWithTheCurrentComponentAsOwner) {
  RecordingService service;
  EXPECT_EQ(zyq::toolkit::SetDialogService(&service), nullptr);
  auto c = MakeScriptComponent("");
  EXPECT_EQ(Eval(*c, "return platformGUI.showOkCancelBox('T\\195\\164', 'M')"), "true");
  EXPECT_EQ(service.owner, c.get());
  EXPECT_EQ(Eval(*c, "return platformGUI.showSaveDialog('S', '/tmp/x', '*.a')"), "nil");
  Eval(*c, "platformGUI.showYesNoBox('Y', 'N') platformGUI.showMessageBox('I', 'J')");
  EXPECT_EQ(service.asked, "1 T\xC3\xA4 M|save S /tmp/x *.a|0 Y N|2 I J|");
  EXPECT_EQ(zyq::toolkit::SetDialogService(nullptr), &service);
  EXPECT_NE(dynamic_cast<zyq::toolkit::JuceDialogService*>(&zyq::toolkit::CurrentDialogService()),
            nullptr);
}

}  // namespace
