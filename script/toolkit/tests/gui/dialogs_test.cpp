// Message boxes and the save dialog of scripts: the real JUCE dialogs, answered
// by a timer that presses their buttons; notices, which hold no caller and
// wait on the screen in their window's queue; and a replaced dialog service.
#include "script/toolkit/dialog_service.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gui/testing/gui_test_support.h"
#include "script/toolkit/lua_component.h"
#include "script/toolkit/notices.h"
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
  });
  EXPECT_EQ(Eval(*c, "return platformGUI.showYesNoBox('Save?', 'The patch changed.')"), "true");
  EXPECT_EQ(Eval(*c, "return platformGUI.showYesNoBox('Save?', 'Again.')"), "false");
  EXPECT_EQ(Eval(*c, "return platformGUI.showOkCancelBox('Go on?', 'x')"), "true");
  EXPECT_EQ(Eval(*c, "return platformGUI.showOkCancelBox('Go on?', 'x')"), "false");
  EXPECT_EQ(answerer.answered(), 4);
  EXPECT_NE(Eval(*c, "return platformGUI.showYesNoBox('only a title')").find("bad argument #2"),
            std::string::npos);
}

// The notice boxes on the desktop, front one first: their titles.
std::vector<std::string> ShownNotices() {
  std::vector<std::string> titles;
  juce::Desktop& desktop = juce::Desktop::getInstance();
  for (int i = desktop.getNumComponents(); --i >= 0;) {
    auto* box = dynamic_cast<juce::AlertWindow*>(desktop.getComponent(i));
    if (box != nullptr && box->isVisible()) titles.push_back(box->getName().toStdString());
  }
  return titles;
}

juce::AlertWindow* ShownNotice() {
  juce::Desktop& desktop = juce::Desktop::getInstance();
  for (int i = desktop.getNumComponents(); --i >= 0;) {
    auto* box = dynamic_cast<juce::AlertWindow*>(desktop.getComponent(i));
    if (box != nullptr && box->isVisible()) return box;
  }
  return nullptr;
}

// A box with one OK button only informs: showMessageBox returns at once (no
// modal state, nothing to answer) and the box stays on the screen until its
// OK is clicked. Notices raised meanwhile wait and come one after another,
// none lost; hiding the window they belong to takes the rest away.
TEST(Dialogs, NoticesReturnAtOnceAndShowOneAfterAnotherUntilAnswered) {
  auto c = MakeScriptComponent("");
  ASSERT_TRUE(quorvane::guitest::ShowOnDesktop(*c, 0));
  EXPECT_EQ(Eval(*c, "return select('#', platformGUI.showMessageBox('Done', 'All saved.'))"), "0");
  EXPECT_EQ(Eval(*c,
                 "platformGUI.showMessageBox('Second', 'b') "
                 "platformGUI.showMessageBox('Third', 'c') return 'returned'"),
            "returned");
  EXPECT_EQ(juce::ModalComponentManager::getInstance()->getNumModalComponents(), 0);
  EXPECT_EQ(zyq::toolkit::NoticesOf(c.get()), 3);
  const std::vector<std::string> first = {"Done"};
  EXPECT_EQ(ShownNotices(), first);

  // The window keeps working: a question is asked and answered meanwhile.
  ModalAnswerer answerer({Press("Yes", "Ask", 2)});
  EXPECT_EQ(Eval(*c, "return platformGUI.showYesNoBox('Ask', 'x')"), "true");
  EXPECT_EQ(answerer.answered(), 1);

  for (const char* next : {"Second", "Third"}) {
    juce::AlertWindow* box = ShownNotice();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->getNumButtons(), 1);
    juce::TextButton* ok = FindButton(*box, "OK");
    ASSERT_NE(ok, nullptr);
    ok->triggerClick();
    quorvane::guitest::PumpMessages(50);
    EXPECT_EQ(ShownNotices(), std::vector<std::string>{next});
  }
  EXPECT_EQ(zyq::toolkit::NoticesOf(c.get()), 1);

  // Hidden, the window takes its notices with it; shown again, it has none.
  Eval(*c, "platformGUI.showMessageBox('Fourth', 'd')");
  EXPECT_EQ(zyq::toolkit::NoticesOf(c.get()), 2);
  c->setVisible(false);
  quorvane::guitest::PumpMessages(50);
  EXPECT_TRUE(ShownNotices().empty());
  EXPECT_EQ(zyq::toolkit::NoticesOf(c.get()), 0);
  c->setVisible(true);
  quorvane::guitest::PumpMessages(50);
  EXPECT_TRUE(ShownNotices().empty());

  // Deleted, too: no box is left to call back into it.
  Eval(*c, "platformGUI.showMessageBox('Fifth', 'e')");
  EXPECT_EQ(ShownNotices(), std::vector<std::string>{"Fifth"});
  c.reset();
  quorvane::guitest::PumpMessages(50);
  EXPECT_TRUE(ShownNotices().empty());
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
