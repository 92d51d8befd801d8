// The set-up dialog against fake devices: layout, what each box and list
// shows, the refresh rules, the one-pair choice, MIDI inputs, the Edit and
// Close buttons; and the host component's window behaviour with a fake
// engine. Screenshots go to build/screenshots.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <memory>
#include <string>
#include <thread>

#include "gui/testing/gui_test_support.h"
#include "standalone/device_worker.h"
#include "standalone/main_content_component.h"
#include "standalone/setup_menu.h"
#include "standalone/tests/support/fakes.h"

namespace {

// The bound in milliseconds of a wait for something that does happen: a loaded
// machine may take long, only a fault takes this.
constexpr int kPatience = 30000;

using quorvane::guitest::PumpMessages;
using zyq::AudioMidiSetup;
using zyq::SetupMenu;
using zyq::testing::FakeDeviceManager;
using zyq::testing::FakeDeviceProfile;
using zyq::testing::FakeMidiInputs;

std::string ReadText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

FakeDeviceManager::Types Types() {
  FakeDeviceProfile five{
      "Five Channel Interface", 5, {44100.0, 48000.0, 96000.0}, {64, 256}, 256, true};
  FakeDeviceProfile stereo{"Built-in Output", 2, {44100.0}, {512}, 512, false};
  return {{"Fake ALSA", {five, stereo}}, {"Fake JACK", {FakeDeviceProfile{"system", 2}}}};
}

std::vector<std::string> Items(juce::ComboBox& box) {
  std::vector<std::string> items;
  for (int i = 0; i < box.getNumItems(); ++i) items.push_back(box.getItemText(i).toStdString());
  return items;
}

std::vector<int> Selected(zyq::MultiSelectionList& list) {
  std::vector<int> rows;
  for (int i = 0; i < list.getNumSelectedRows(); ++i) rows.push_back(list.getSelectedRow(i));
  return rows;
}

// A click on a list row, as the mouse gives it.
void ClickRow(zyq::MultiSelectionList& list, int row) {
  const auto inList = list.getRowPosition(row, true).getCentre();
  juce::Component* rowComponent = list.getComponentAt(inList);
  ASSERT_NE(rowComponent, nullptr);
  ASSERT_NE(rowComponent, &list);
  const auto centre = rowComponent->getLocalPoint(&list, inList).toFloat();
  juce::MouseInputSource source = juce::Desktop::getInstance().getMainMouseSource();
  const auto time = juce::Time::getCurrentTime();
  const juce::ModifierKeys down(juce::ModifierKeys::leftButtonModifier);
  rowComponent->mouseDown(juce::MouseEvent(source, centre, down, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                                           rowComponent, rowComponent, time, centre, time, 1,
                                           false));
  rowComponent->mouseUp(juce::MouseEvent(source, centre, juce::ModifierKeys(), 0.0f, 0.0f, 0.0f,
                                         0.0f, 0.0f, rowComponent, rowComponent, time, centre, time,
                                         1, false));
  PumpMessages(30);
}

class SetupDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = quorvane::guitest::TestFolder(
        std::string("setup_") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    midi_ = std::make_shared<FakeMidiInputs::State>();
    midi_->present = {"USB Keys", "A MIDI input whose name is far too long for the list row"};
  }

  void Build(bool open = true) {
    manager_ = std::make_unique<FakeDeviceManager>(Types());
    settings_ = std::make_unique<AudioMidiSetup>(*manager_, nullptr,
                                                 std::make_unique<FakeMidiInputs>(midi_),
                                                 folder_ / "Settings" / "Standalone Settings.json");
    if (open) {
      manager_->initialise(0, 2, nullptr, true);
      PumpMessages(50);
    }
    menu_ = std::make_unique<SetupMenu>(*settings_);
  }

  // On the display, so that the lists make their row components.
  void Show() { ASSERT_TRUE(quorvane::guitest::ShowOnDesktop(*menu_)); }

  void TearDown() override {
    menu_.reset();
    settings_.reset();
    manager_.reset();
  }

  std::filesystem::path folder_;
  std::shared_ptr<FakeMidiInputs::State> midi_;
  std::unique_ptr<FakeDeviceManager> manager_;
  std::unique_ptr<AudioMidiSetup> settings_;
  std::unique_ptr<SetupMenu> menu_;
};

TEST_F(SetupDialog, LaysOutItsRowsAndShowsTheCurrentState) {
  Build();
  SetupMenu& m = *menu_;
  EXPECT_EQ(m.getWidth(), 280);
  EXPECT_EQ(m.getHeight(), 490);
  const int labelRows[] = {10, 58, 106, 234, 282, 330};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(m.label(i).getY(), labelRows[i]) << i;
  EXPECT_EQ(m.deviceTypeBox().getBounds(), juce::Rectangle<int>(20, 28, 240, 20));
  EXPECT_EQ(m.outputDeviceBox().getBounds(), juce::Rectangle<int>(20, 76, 240, 20));
  EXPECT_EQ(m.outputChannelList().getBounds(), juce::Rectangle<int>(20, 124, 240, 100));
  EXPECT_EQ(m.sampleRateBox().getBounds(), juce::Rectangle<int>(20, 252, 240, 20));
  EXPECT_EQ(m.bufferSizeBox().getBounds(), juce::Rectangle<int>(20, 300, 240, 20));
  EXPECT_EQ(m.midiInputList().getBounds(), juce::Rectangle<int>(20, 348, 240, 100));
  EXPECT_EQ(m.editButton().getBounds(), juce::Rectangle<int>(230, 10, 30, 15));
  EXPECT_EQ(m.closeButton().getBounds(), juce::Rectangle<int>(230, 460, 40, 20));

  EXPECT_EQ(Items(m.deviceTypeBox()), (std::vector<std::string>{"Fake ALSA", "Fake JACK"}));
  EXPECT_EQ(m.deviceTypeBox().getText(), "Fake ALSA");
  EXPECT_EQ(Items(m.outputDeviceBox()),
            (std::vector<std::string>{"Five Channel Interface", "Built-in Output"}));
  EXPECT_EQ(m.outputDeviceBox().getSelectedId(), 1);
  EXPECT_EQ(Items(m.sampleRateBox()), (std::vector<std::string>{"44100", "48000", "96000"}));
  EXPECT_EQ(m.sampleRateBox().getText(), "44100");
  EXPECT_EQ(Items(m.bufferSizeBox()), (std::vector<std::string>{"64", "256"}));
  EXPECT_EQ(m.bufferSizeBox().getText(), "256");
  EXPECT_EQ(m.outputChannelList().items, (std::vector<std::string>{"1/2", "3/4"}));
  EXPECT_EQ(Selected(m.outputChannelList()), (std::vector<int>{0}));
  EXPECT_EQ(Selected(m.midiInputList()), (std::vector<int>{0, 1}));
  EXPECT_TRUE(m.editButton().isVisible());  // the five-channel device has a control panel
  m.editButton().triggerClick();
  PumpMessages(20);
  EXPECT_EQ(zyq::testing::FakeDevice::controlPanelsShown, 1);

  const juce::Image shot = m.createComponentSnapshot(m.getLocalBounds());
  quorvane::guitest::SaveScreenshot(shot, "standalone_setup_dialog");
  EXPECT_EQ(quorvane::guitest::Argb(shot, 5, 480), 0xFFF5F5F5u);
  // A checked row draws its black box; the combo boxes their outline.
  EXPECT_GT(quorvane::guitest::CountPixels(shot, {25, 128, 20, 20}, 0xFF000000u), 0);
  EXPECT_EQ(quorvane::guitest::Argb(shot, 20, 28 + 10), 0xFFBDBDBDu);
}

TEST_F(SetupDialog, WithoutADeviceTheBoxesAndTheChannelListAreEmpty) {
  Build(false);
  SetupMenu& m = *menu_;
  EXPECT_EQ(m.outputChannelList().getNumRows(), 0);
  EXPECT_EQ(m.sampleRateBox().getNumItems(), 0);
  EXPECT_EQ(m.bufferSizeBox().getNumItems(), 0);
  EXPECT_FALSE(m.editButton().isVisible());
  EXPECT_EQ(m.midiInputList().getNumRows(), 2);
}

TEST_F(SetupDialog, RefreshesOnEveryChangeAndShowsWhatTheDeviceReached) {
  Build();
  SetupMenu& m = *menu_;
  // A user's choice in a box goes through the settings; the refresh shows it.
  m.sampleRateBox().setSelectedId(2, juce::sendNotificationSync);
  PumpMessages(50);
  EXPECT_EQ(settings_->getSampleRate(), 48000.0);
  EXPECT_EQ(m.sampleRateBox().getText(), "48000");
  m.outputDeviceBox().setSelectedId(2, juce::sendNotificationSync);
  PumpMessages(50);
  EXPECT_EQ(settings_->getOutputDeviceName(), "Built-in Output");
  EXPECT_EQ(Items(m.sampleRateBox()), (std::vector<std::string>{"44100"}));
  EXPECT_EQ(m.sampleRateBox().getText(), "44100");
  EXPECT_EQ(m.outputChannelList().items, (std::vector<std::string>{"1/2"}));
  EXPECT_FALSE(m.editButton().isVisible());
  // A rate the device lacks leaves the box without a selection after the refresh.
  m.sampleRateBox().addItem("22050", 9);
  m.sampleRateBox().setSelectedId(9, juce::sendNotificationSync);
  PumpMessages(50);
  EXPECT_EQ(m.sampleRateBox().getSelectedId(), 1);  // the device stayed at 44100
  // A text that is no number does nothing.
  m.bufferSizeBox().addItem("many", 9);
  m.bufferSizeBox().setSelectedId(9, juce::sendNotificationSync);
  PumpMessages(50);
  EXPECT_EQ(settings_->getBufferSize(), 512);
}

TEST_F(SetupDialog, TheChannelListIsAChoiceOfExactlyOnePair) {
  Build();
  SetupMenu& m = *menu_;
  Show();
  auto& list = m.outputChannelList();
  // Clicking the only selected pair: deselected, then selected again at once.
  ClickRow(list, 0);
  EXPECT_EQ(Selected(list), (std::vector<int>{0}));
  EXPECT_TRUE(settings_->isOutputChannelPairActive(0));
  // Clicking the other pair moves the choice and switches the device.
  ClickRow(list, 1);
  EXPECT_EQ(Selected(list), (std::vector<int>{1}));
  EXPECT_TRUE(settings_->isOutputChannelPairActive(1));
  EXPECT_FALSE(settings_->isOutputChannelPairActive(0));
  EXPECT_EQ(settings_->getOutputChannelPairIndex(), 1);
}

TEST_F(SetupDialog, ClickingAMidiInputTogglesItAndAPluggedInInputShowsUp) {
  Build();
  SetupMenu& m = *menu_;
  Show();
  ClickRow(m.midiInputList(), 0);
  EXPECT_FALSE(settings_->isMidiInputEnabled("USB Keys"));
  EXPECT_EQ(Selected(m.midiInputList()), (std::vector<int>{1}));
  ClickRow(m.midiInputList(), 0);
  EXPECT_TRUE(settings_->isMidiInputEnabled("USB Keys"));
  midi_->present.push_back("Pads");
  settings_->timerCallback();
  PumpMessages(50);
  EXPECT_EQ(m.midiInputList().items.back(), "Pads");
  EXPECT_EQ(Selected(m.midiInputList()), (std::vector<int>{0, 1, 2}));
}

// Where the MIDI input list is empty it says why, in words: no input can
// exist without the ALSA sequencer, or none is connected.
TEST_F(SetupDialog, AnEmptyMidiInputListSaysWhy) {
  const std::string noSequencer = zyq::AlsaSequencerUnavailable("/nonexistent/snd/seq");
  EXPECT_NE(noSequencer.find("ALSA sequencer is not available"), std::string::npos) << noSequencer;
  EXPECT_NE(noSequencer.find("/nonexistent/snd/seq"), std::string::npos) << noSequencer;
  EXPECT_EQ(zyq::AlsaSequencerUnavailable("/dev/null"), "");
  struct Case {
    std::vector<std::string> present;
    std::string unavailable;
    std::string says;  // a part of the note; empty: no note
  };
  const Case cases[] = {
      {{}, noSequencer, "ALSA sequencer is not available"},
      {{}, "", "No MIDI input is connected"},
      {{"USB Keys"}, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.says);
    midi_->present = c.present;
    midi_->unavailable = c.unavailable;
    Build();
    Show();
    const juce::Label& note = menu_->midiInputNote();
    EXPECT_EQ(menu_->midiInputList().getNumRows(), static_cast<int>(c.present.size()));
    EXPECT_EQ(note.isVisible(), !c.says.empty());
    if (!c.says.empty()) {
      EXPECT_NE(note.getText().toStdString().find(c.says), std::string::npos)
          << note.getText().toStdString();
      // Inside the list's frame, where the rows would be.
      EXPECT_TRUE(menu_->midiInputList().getBounds().contains(note.getBounds()));
    }
    if (c.unavailable == noSequencer)
      quorvane::guitest::SaveScreenshot(menu_->createComponentSnapshot(menu_->getLocalBounds()),
                                        "setup_dialog_no_alsa_sequencer");
    TearDown();
  }
  // A plugged-in input replaces the note.
  midi_->present = {};
  midi_->unavailable = "";
  Build();
  midi_->present = {"Pads"};
  settings_->timerCallback();
  PumpMessages(50);
  EXPECT_FALSE(menu_->midiInputNote().isVisible());
  EXPECT_EQ(menu_->midiInputList().items, (std::vector<std::string>{"Pads"}));
}

// A device that came after the program started (a JACK server started
// late): opening the dialog looks for devices anew and opens the chosen
// type's device; opening the list of types looks again.
TEST_F(SetupDialog, OpeningItFindsDevicesThatCameLate) {
  FakeDeviceProfile first{"system", 2};
  first.arrived = std::make_shared<bool>(false);
  FakeDeviceProfile second{"second server", 2};
  second.arrived = std::make_shared<bool>(false);
  manager_ =
      std::make_unique<FakeDeviceManager>(FakeDeviceManager::Types{{"Fake JACK", {first, second}}});
  settings_ =
      std::make_unique<AudioMidiSetup>(*manager_, nullptr, std::make_unique<FakeMidiInputs>(midi_),
                                       folder_ / "Settings" / "Standalone Settings.json");
  manager_->initialise(0, 2, nullptr, true);
  manager_->setCurrentAudioDeviceType("Fake JACK", true);  // chosen, as the saved settings do
  PumpMessages(50);
  ASSERT_EQ(manager_->getCurrentAudioDevice(), nullptr);
  ASSERT_EQ(settings_->getOutputDeviceNames(), std::vector<std::string>{});

  *first.arrived = true;
  menu_ = std::make_unique<SetupMenu>(*settings_);
  Show();
  PumpMessages(50);
  SetupMenu& m = *menu_;
  ASSERT_NE(manager_->getCurrentAudioDevice(), nullptr);
  EXPECT_EQ(manager_->getCurrentAudioDevice()->getName(), "system");
  EXPECT_EQ(Items(m.outputDeviceBox()), (std::vector<std::string>{"system"}));
  EXPECT_EQ(m.outputDeviceBox().getText(), "system");
  EXPECT_EQ(m.outputChannelList().items, (std::vector<std::string>{"1/2"}));

  *second.arrived = true;
  m.deviceTypeBox().showPopup();
  PumpMessages(50);
  m.deviceTypeBox().hidePopup();
  PumpMessages(50);
  EXPECT_EQ(Items(m.outputDeviceBox()), (std::vector<std::string>{"system", "second server"}));
  // The open device stays.
  EXPECT_EQ(m.outputDeviceBox().getText(), "system");
}

TEST_F(SetupDialog, RunsModallyAndCloseEndsIt) {
  Build();
  menu_.reset();
  auto* menu = new SetupMenu(*settings_);
  juce::DialogWindow::LaunchOptions options;
  options.content.setOwned(menu);
  options.dialogTitle = "Setup";
  options.dialogBackgroundColour = juce::Colour(0xFF3D3D3D);
  options.useNativeTitleBar = true;
  options.resizable = false;
  juce::Component::SafePointer<SetupMenu> alive(menu);
  juce::Timer::callAfterDelay(200, [alive] {
    if (alive != nullptr) alive->closeButton().triggerClick();
  });
  EXPECT_EQ(options.runModal(), 0);
  EXPECT_EQ(alive, nullptr);  // the dialog owned and deleted it
}

// --- The device worker.

// A call that ends within the wait answers true and runs on the worker; one
// that hangs answers false, keeps the worker busy (further calls are not
// run) and does not keep the worker's owner from ending.
TEST(DeviceWorker, ABoundedWaitThenBusyUntilTheCallEnds) {
  auto gate = std::make_shared<std::promise<void>>();
  std::shared_future<void> opened = gate->get_future().share();
  auto ran = std::make_shared<std::atomic<int>>(0);
  auto finished = std::make_shared<std::atomic<int>>(0);
  {
    zyq::DeviceWorker worker([finished] { ++*finished; });
    const std::thread::id test = std::this_thread::get_id();
    std::thread::id where;
    EXPECT_TRUE(worker.Run([&] { where = std::this_thread::get_id(); }, std::chrono::seconds(30)));
    EXPECT_NE(where, test);
    EXPECT_FALSE(worker.Busy());

    EXPECT_FALSE(worker.Run(
        [opened, ran] {
          opened.wait();
          ++*ran;
        },
        std::chrono::milliseconds(50)));
    EXPECT_TRUE(worker.Busy());
    EXPECT_FALSE(worker.Run([ran] { *ran += 100; }, std::chrono::seconds(1)));
  }                                // ends while the call hangs
  EXPECT_EQ(finished->load(), 1);  // the first call's; none after the owner ended
  gate->set_value();
  for (int waited = 0; ran->load() == 0 && waited < kPatience; waited += 10)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(ran->load(), 1);
}

// --- The host component with a fake engine.

class HostWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    zyq::testing::ResetFakeEffect();
    folder_ = quorvane::guitest::TestFolder(
        std::string("host_") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
  }

  zyq::HostOptions Options(bool statusBar) {
    zyq::HostOptions options;
    options.entry = &zyq::testing::FakeEntry;
    options.midiPorts = std::make_unique<FakeMidiInputs>(std::make_shared<FakeMidiInputs::State>());
    options.settingsFile = folder_ / "Settings" / "Standalone Settings.json";
    options.statusBarShown = statusBar;
    options.deviceTypes = [](juce::OwnedArray<juce::AudioIODeviceType>& types) {
      zyq::testing::AddFakeDeviceTypes(Types(), types);
    };
    return options;
  }

  // A host component whose only device type has the one device.
  std::unique_ptr<zyq::MainContentComponent> WithOneDevice(const std::string& type,
                                                           const FakeDeviceProfile& device) {
    zyq::HostOptions options = Options(false);
    options.deviceTypes = [type, device](juce::OwnedArray<juce::AudioIODeviceType>& types) {
      zyq::testing::AddFakeDeviceTypes({{type, {device}}}, types);
    };
    auto content = std::make_unique<zyq::MainContentComponent>(std::move(options));
    content->setSize(400, 300);
    return content;
  }

  std::filesystem::path folder_;
};

TEST_F(HostWindow, EditorSizeRequestsAndTheCanDoAnswer) {
  for (const bool statusBar : {true, false}) {
    SCOPED_TRACE(statusBar);
    zyq::testing::ResetFakeEffect();
    zyq::MainContentComponent content(Options(statusBar));
    EXPECT_EQ(zyq::StandaloneInterface::Standalone, &content);
    EXPECT_EQ(zyq::toolkit::GetExtraWindowHeight(), statusBar ? 25 : 0);
    ASSERT_TRUE(content.loadPlugin());
    const int bar = statusBar ? 25 : 0;
    EXPECT_EQ(content.getWidth(), 400);  // the fake editor's rectangle
    EXPECT_EQ(content.getHeight(), 300 + bar);
    AEffect* effect = content.effect();
    EXPECT_EQ(zyq::StandaloneAudioMaster(effect, 15, 800, 500, nullptr, 0.0f), 1);
    EXPECT_EQ(content.getWidth(), 800);
    EXPECT_EQ(content.getHeight(), 500 + bar);
    char sizeWindow[] = "sizeWindow";
    char longer[] = "sizeWindowX";
    EXPECT_EQ(zyq::StandaloneAudioMaster(effect, 37, 0, 0, sizeWindow, 0.0f), 1);
    EXPECT_EQ(zyq::StandaloneAudioMaster(effect, 37, 0, 0, longer, 0.0f), 0);
    EXPECT_EQ(zyq::StandaloneAudioMaster(effect, 37, 0, 0, nullptr, 0.0f), 0);
    EXPECT_EQ(content.setupButton().isVisible(), statusBar);
  }
  EXPECT_EQ(zyq::StandaloneInterface::Standalone, nullptr);
}

TEST_F(HostWindow, TheCpuLabelTurnsRedOnlyAtEightyOnePercent) {
  zyq::MainContentComponent content(Options(true));
  const auto colour = [&] { return content.cpuLabel().findColour(juce::Label::textColourId); };
  content.showCpuLoad(0.80);
  EXPECT_EQ(colour(), juce::Colour(0xFFC8C8C8));
  EXPECT_EQ(content.cpuLabel().getText(), "80 %");
  content.showCpuLoad(0.81);
  EXPECT_TRUE(content.cpuWarning());
  EXPECT_EQ(colour(), juce::Colour(0xFFFF0000));
  content.showCpuLoad(0.805);
  EXPECT_FALSE(content.cpuWarning());
  EXPECT_EQ(colour(), juce::Colour(0xFFC8C8C8));
}

TEST_F(HostWindow, AudioRunsThroughTheEngineAndQuittingSavesThenStopsThenCloses) {
  auto content = std::make_unique<zyq::MainContentComponent>(Options(false));
  ASSERT_TRUE(content->loadPlugin());
  PumpMessages(50);
  auto* device =
      dynamic_cast<zyq::testing::FakeDevice*>(content->deviceManager().getCurrentAudioDevice());
  ASSERT_NE(device, nullptr);
  zyq::testing::FakeEffect& fake = zyq::testing::CurrentFakeEffect();
  const std::uint8_t note[] = {0x90, 64, 100};
  content->handleIncomingMidiMessage(nullptr, juce::MidiMessage(note, 3));
  const auto out = device->RunBlock(256);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0][100], 0.5f);
  EXPECT_EQ(out[1][255], 0.5f);
  ASSERT_FALSE(fake.eventBlocks.empty());
  EXPECT_EQ(fake.eventBlocks.back(),
            (std::vector<std::array<std::uint8_t, 4>>{{0x90, 64, 100, 0}}));
  const auto file = folder_ / "Settings" / "Standalone Settings.json";
  EXPECT_FALSE(std::filesystem::exists(file));
  fake.calls.clear();
  content.reset();
  EXPECT_TRUE(std::filesystem::exists(file));
  // Suspended (audio stopped) before the editor and the engine are closed.
  const auto ops = fake.Opcodes();
  ASSERT_GE(ops.size(), 3u);
  EXPECT_EQ(ops[ops.size() - 3], 12);
  EXPECT_EQ(fake.calls[ops.size() - 3].value, 0);
  EXPECT_EQ(ops[ops.size() - 2], 15);
  EXPECT_EQ(ops.back(), 1);
  EXPECT_TRUE(fake.closed);
}

TEST_F(HostWindow, AnEntryPointWithoutAnEngineGivesAClearMessageAndNoCrash) {
  zyq::testing::CurrentFakeEffect().returnNull = true;
  zyq::MainContentComponent content(Options(false));
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(content.loadPlugin());
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("the engine could not be started"), std::string::npos) << err;
  EXPECT_EQ(content.effect(), nullptr);
  EXPECT_TRUE(content.engineError().isNotEmpty());
  PumpMessages(50);
  // The device still runs (silent), MIDI is taken and dropped, the window paints its message.
  auto* device =
      dynamic_cast<zyq::testing::FakeDevice*>(content.deviceManager().getCurrentAudioDevice());
  ASSERT_NE(device, nullptr);
  const std::uint8_t note[] = {0x90, 64, 100};
  content.handleIncomingMidiMessage(nullptr, juce::MidiMessage(note, 3));
  const auto out = device->RunBlock(64);
  EXPECT_EQ(out[0][10], 0.0f);
  content.setSize(400, 200);
  const juce::Image shot = content.createComponentSnapshot(content.getLocalBounds());
  quorvane::guitest::SaveScreenshot(shot, "standalone_no_engine");
  EXPECT_GT(quorvane::guitest::CountPixels(shot, shot.getBounds(), 0xFFC8C8C8u), 20);
}

TEST_F(HostWindow, WithoutAGoodSettingsFileTheWindowOpensTheSetupDialogByItself) {
  struct Seen {
    juce::String title;
    bool modal = false;
    // The panel's size, its Close button, and the window's size as the
    // component and as the X window.
    juce::Rectangle<int> panel, close, window, peer;
  };
  // Answers the first dialog that runs modally (from inside its own loop).
  struct Answerer : juce::Timer {
    explicit Answerer(Seen& seen) : seen(seen) { startTimer(20); }
    ~Answerer() override { stopTimer(); }
    void timerCallback() override {
      auto* dialog =
          dynamic_cast<juce::DialogWindow*>(juce::Component::getCurrentlyModalComponent());
      if (dialog == nullptr) return;
      stopTimer();
      seen.modal = true;
      seen.title = dialog->getName();
      seen.window = dialog->getLocalBounds();
      if (auto* peer = dialog->getPeer()) seen.peer = peer->getBounds().withZeroOrigin();
      if (auto* menu = dynamic_cast<SetupMenu*>(dialog->getContentComponent())) {
        seen.panel = menu->getLocalBounds();
        seen.close = menu->closeButton().getBounds();
        quorvane::guitest::SaveScreenshot(menu->createComponentSnapshot(menu->getLocalBounds()),
                                          "standalone_setup_at_start");
      }
      dialog->exitModalState(0);
    }
    Seen& seen;
  };
  const auto run = [&](Seen& seen) {
    zyq::testing::ResetFakeEffect();
    Answerer answerer(seen);
    zyq::MainWindow window("quorvane_rk3_standalone", Options(false));
    EXPECT_TRUE(window.isVisible());
    // Messages run in the order they were posted: once this one has run, so
    // has whatever the window posted while it was made (and a dialog that
    // opened has been answered and closed).
    bool posted = false;
    juce::MessageManager::callAsync([&posted] { posted = true; });
    for (int waited = 0; !posted && waited < kPatience; waited += 20) PumpMessages(20);
    EXPECT_TRUE(posted);
  };
  Seen first;
  run(first);
  EXPECT_TRUE(first.modal);
  EXPECT_EQ(first.title, "Setup");
  // The shown dialog keeps the panel's size (its native title bar adds no
  // frame around the content) and Close stays in the corner.
  EXPECT_EQ(first.panel, juce::Rectangle<int>(0, 0, 280, 490));
  EXPECT_EQ(first.close, juce::Rectangle<int>(230, 460, 40, 20));
  EXPECT_EQ(first.window, first.panel);
  EXPECT_EQ(first.peer, first.panel);

  // The window's destruction wrote a good file: no dialog the next time.
  Seen second;
  run(second);
  EXPECT_FALSE(second.modal);
}

// Runs a function on the first dialog that runs modally (from inside its own
// loop), then ends the dialog.
struct ModalAnswerer : juce::Timer {
  explicit ModalAnswerer(std::function<void(juce::DialogWindow&)> answer)
      : answer(std::move(answer)) {
    startTimer(20);
  }
  ~ModalAnswerer() override { stopTimer(); }
  void timerCallback() override {
    auto* dialog = dynamic_cast<juce::DialogWindow*>(juce::Component::getCurrentlyModalComponent());
    if (dialog == nullptr) return;
    stopTimer();
    title = dialog->getName();
    answer(*dialog);
    dialog->exitModalState(0);
  }
  std::function<void(juce::DialogWindow&)> answer;
  juce::String title;
};

// The buffer size chosen in the set-up dialog, opened the way the header's
// Setup button opens it, is the one the device runs and the engine is fed
// with, and the one saved at quit.
TEST_F(HostWindow, SetupFromTheEditorChangesTheBufferSizeUsedAndSaved) {
  auto content = std::make_unique<zyq::MainContentComponent>(Options(false));
  ASSERT_TRUE(content->loadPlugin());
  PumpMessages(50);
  ASSERT_EQ(content->audioMidiSetup().getBufferSize(), 256);
  ModalAnswerer answerer([](juce::DialogWindow& dialog) {
    auto* menu = dynamic_cast<SetupMenu*>(dialog.getContentComponent());
    ASSERT_NE(menu, nullptr);
    juce::ComboBox& box = menu->bufferSizeBox();
    for (int i = 0; i < box.getNumItems(); ++i)
      if (box.getItemText(i) == "64") box.setSelectedItemIndex(i, juce::sendNotificationSync);
  });
  ASSERT_NE(zyq::StandaloneInterface::Standalone, nullptr);
  zyq::StandaloneInterface::Standalone->ShowAudioAndMidiSetup();
  EXPECT_EQ(answerer.title, "Setup");
  PumpMessages(50);
  auto* device =
      dynamic_cast<zyq::testing::FakeDevice*>(content->deviceManager().getCurrentAudioDevice());
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(device->getCurrentBufferSizeSamples(), 64);
  device->RunBlock(64);
  zyq::testing::FakeEffect& fake = zyq::testing::CurrentFakeEffect();
  ASSERT_FALSE(fake.processedFrames.empty());
  EXPECT_EQ(fake.processedFrames.back(), 64);
  content.reset();
  const std::string saved = ReadText(folder_ / "Settings" / "Standalone Settings.json");
  EXPECT_NE(saved.find("\"buffer_size\": 64,"), std::string::npos) << saved;
}

// A device that cannot be opened: the window says so in words and offers
// Setup (which opens the set-up dialog); quitting leaves the good settings
// file that chose the device as it was, byte for byte.
TEST_F(HostWindow, ADeviceThatCannotBeOpenedIsToldAndItsSettingsStay) {
  const auto file = folder_ / "Settings" / "Standalone Settings.json";
  std::filesystem::create_directories(file.parent_path());
  const std::string good =
      R"({"version": "0.0.1", "audio": {"audio_device": "Fake Busy", "audio_output": "Busy Card",)"
      R"( "sampling_rate": 48000, "buffer_size": 256, "output_channel_index": 0}, "midi": {}})";
  std::ofstream(file, std::ios::binary) << good;
  FakeDeviceProfile busy{"Busy Card", 2};
  busy.failsToOpen = true;
  auto content = WithOneDevice("Fake Busy", busy);
  ::testing::internal::CaptureStderr();
  content->loadPlugin();
  for (int waited = 0; content->audioDeviceNotice() == nullptr && waited < kPatience; waited += 20)
    PumpMessages(20);
  const std::string printed = ::testing::internal::GetCapturedStderr();
  juce::AlertWindow* notice = content->audioDeviceNotice();
  ASSERT_NE(notice, nullptr);
  EXPECT_EQ(notice->getName(), "Audio Device");
  EXPECT_TRUE(notice->isCurrentlyModal());
  EXPECT_NE(content->audioDeviceError().indexOf("could not be opened"), -1)
      << content->audioDeviceError();
  EXPECT_NE(content->audioDeviceError().indexOf("Setup"), -1);
  EXPECT_NE(printed.find("could not be opened"), std::string::npos) << printed;
  quorvane::guitest::SaveScreenshot(notice->createComponentSnapshot(notice->getLocalBounds()),
                                    "standalone_audio_device_notice");
  juce::TextButton* setup = nullptr;
  for (juce::Component* child : notice->getChildren())
    if (auto* button = dynamic_cast<juce::TextButton*>(child);
        button != nullptr && button->getButtonText() == "Setup")
      setup = button;
  ASSERT_NE(setup, nullptr);
  ModalAnswerer answerer([](juce::DialogWindow&) {});
  setup->triggerClick();
  for (int waited = 0; answerer.title.isEmpty() && waited < kPatience; waited += 20)
    PumpMessages(20);
  EXPECT_EQ(answerer.title, "Setup");
  // Still no device after the dialog: told again.
  for (int waited = 0; content->audioDeviceNotice() == nullptr && waited < kPatience; waited += 20)
    PumpMessages(20);
  EXPECT_NE(content->audioDeviceNotice(), nullptr);
  content.reset();
  EXPECT_EQ(ReadText(file), good);
}

// A device whose driver does not answer (a JACK server that hangs): the
// window goes on, tells it in words and offers no dialog with nothing in it;
// once the driver answers the notice goes by itself and the engine plays.
TEST_F(HostWindow, ADeviceThatDoesNotAnswerLeavesTheWindowUsable) {
  zyq::testing::FakeDevice::HoldHungOpens();
  FakeDeviceProfile hung{"system", 2};
  hung.hangsInOpen = true;
  auto content = WithOneDevice("Fake JACK", hung);
  ::testing::internal::CaptureStderr();
  // Returns, the device call still waiting.
  EXPECT_TRUE(content->loadPlugin());
  EXPECT_TRUE(content->audioMidiSetup().deviceBusy());
  for (int waited = 0; content->audioDeviceNotice() == nullptr && waited < kPatience; waited += 20)
    PumpMessages(20);
  const std::string printed = ::testing::internal::GetCapturedStderr();
  juce::AlertWindow* notice = content->audioDeviceNotice();
  ASSERT_NE(notice, nullptr);
  EXPECT_TRUE(content->audioDeviceHangs());
  EXPECT_NE(content->audioDeviceError().indexOf("does not answer"), -1)
      << content->audioDeviceError();
  EXPECT_NE(printed.find("does not answer"), std::string::npos) << printed;
  quorvane::guitest::SaveScreenshot(notice->createComponentSnapshot(notice->getLocalBounds()),
                                    "standalone_audio_device_hangs");
  // The getters answer as without a device meanwhile.
  EXPECT_EQ(content->audioMidiSetup().getOutputDeviceNames(), std::vector<std::string>{});
  EXPECT_EQ(content->audioMidiSetup().getSampleRate(), 0.0);

  zyq::testing::FakeDevice::LetHungOpensAnswer();
  for (int waited = 0; (content->audioDeviceNotice() != nullptr ||
                        content->deviceManager().getCurrentAudioDevice() == nullptr) &&
                       waited < kPatience;
       waited += 20)
    PumpMessages(20);
  EXPECT_EQ(content->audioDeviceNotice(), nullptr);
  EXPECT_FALSE(content->audioDeviceHangs());
  auto* device =
      dynamic_cast<zyq::testing::FakeDevice*>(content->deviceManager().getCurrentAudioDevice());
  ASSERT_NE(device, nullptr);
  for (int waited = 0; !device->isPlaying() && waited < kPatience; waited += 20) PumpMessages(20);
  const auto out = device->RunBlock(128);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0][10], 0.5f);  // the fake engine's output
  EXPECT_EQ(content->audioMidiSetup().getOutputDeviceName(), "system");
  content.reset();
}

}  // namespace
