/*
 * Joins the engine, its editor, the audio device and the MIDI inputs in one window. MainWindow
 * places the content component and then calls loadPlugin, which creates the engine, takes over the
 * editor's size and starts opening the device. A 200 ms timer does what has to wait: it attaches
 * the player to a late device, reports device trouble and refits the editor after a resize. Audio
 * blocks and MIDI messages go straight to host_. Once loadPlugin has run, the code here asks
 * deviceBusy() before it uses the device manager, because a hanging call may still be inside it.
 */
#include "standalone/main_content_component.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "script/lua_state.h"

namespace zyq {

namespace {
const juce::Colour kStatusText(0xFFC8C8C8);
constexpr int kCpuWarningPercent = 81;

// A window that its new size leaves partly off its screen (the editor
// zoomed down from a size larger than the screen) moves back onto it, its
// frame included.
void KeepOnScreen(juce::Component& window) {
  juce::ComponentPeer* peer = window.getPeer();
  if (peer == nullptr) return;
  juce::BorderSize<int> frame;
  // Without a reported frame the borders stay zero and the bare window area is checked.
  if (const auto present = peer->getFrameSizeIfPresent()) frame = *present;
  const juce::Rectangle<int> outer = frame.addedTo(window.getScreenBounds());
  const juce::Displays::Display* display =
      juce::Desktop::getInstance().getDisplays().getDisplayForRect(outer);
  if (display == nullptr || display->userArea.contains(outer)) return;
  const juce::Rectangle<int> area = display->userArea;
  // std::clamp needs its upper bound to be no less than the lower one, hence the inner max. A
  // window 2200 wide on an area from 0 to 1920 would give an upper bound of -280; max makes it 0,
  // so the window's left edge stays visible.
  const int x = std::clamp(outer.getX(), area.getX(),
                           std::max(area.getX(), area.getRight() - outer.getWidth()));
  const int y = std::clamp(outer.getY(), area.getY(),
                           std::max(area.getY(), area.getBottom() - outer.getHeight()));
  // The position set is that of the area inside the frame, so the frame's left and top are added
  // back.
  window.setTopLeftPosition(x + frame.getLeft(), y + frame.getTop());
}
}  // namespace

MainContentComponent::MainContentComponent(HostOptions options)
    : ownedDeviceManager_(std::make_unique<HostDeviceManager>(std::move(options.deviceTypes))),
      deviceManager_(*ownedDeviceManager_),
      entry_(options.entry),
      onEngineLoaded_(std::move(options.onEngineLoaded)),
      audioMidiSetup_(deviceManager_, this, std::move(options.midiPorts),
                      std::move(options.settingsFile)),
      statusBarShown_(options.statusBarShown),
      statusBarHeight_(options.statusBarShown ? 25 : 0) {
  setupButton_.setName("Setup");
  setupButton_.setButtonText("Setup");
  // Registered before loadPlugin creates the engine, so that the pointer is already set while the
  // engine and its editor start.
  StandaloneInterface::Standalone = this;
  toolkit::SetExtraWindowHeight(statusBarHeight_);
  // Clicks on the bare component pass through it, while its children still receive theirs.
  setInterceptsMouseClicks(false, true);
  if (statusBarShown_) {
    setupButton_.setColour(juce::TextButton::buttonColourId, juce::Colour(0xFF323232));
    setupButton_.setColour(juce::TextButton::textColourOnId, kStatusText);
    setupButton_.setColour(juce::TextButton::textColourOffId, kStatusText);
    setupButton_.setLookAndFeel(&buttonStyle_);
    setupButton_.addListener(this);
    addAndMakeVisible(setupButton_);
    cpuLabel_.setColour(juce::Label::textColourId, kStatusText);
    cpuLabel_.setJustificationType(juce::Justification::centredRight);
    cpuLabel_.setFont(juce::Font("Helvetica", 12.0f, juce::Font::plain));
    cpuLabel_.setText("0 %", juce::dontSendNotification);
    addAndMakeVisible(cpuLabel_);
  }
  setSize(200, 200);
}

// Takes things down in order of use. The timer and the dialogs go first because they refer to this
// component and its settings. The settings are saved while the MIDI inputs are still as the user
// left them. Audio is shut down before effClose, since blocks are rendered through host_.effect().
MainContentComponent::~MainContentComponent() {
  stopTimer();
  if (juce::AlertWindow* notice = audioNotice_.getComponent()) delete notice;
  if (juce::DialogWindow* dialog = setupDialog_.getComponent()) delete dialog;
  audioMidiSetup_.saveSettings();
  for (const auto& name : audioMidiSetup_.getMidiInputNames())
    audioMidiSetup_.setMidiInputEnabled(name, false);
  shutdownAudio();
  // The Lua state belongs to the editor, which closes next, so the pointer is dropped beforehand.
  guiState_ = nullptr;
  if (AEffect* effect = host_.effect()) {
    effect->dispatcher(effect, vstop::effEditClose, 0, 0, nullptr, 0.0f);
    effect->dispatcher(effect, vstop::effClose, 0, 0, nullptr, 0.0f);
    host_.SetEffect(nullptr);
  }
  setupButton_.setLookAndFeel(nullptr);
  // Another component may have registered itself since; its registration is left alone.
  if (StandaloneInterface::Standalone == this) StandaloneInterface::Standalone = nullptr;
  // A device call that hangs (a JACK server that hangs) still uses the
  // device manager: it stays behind with it, so that the program can end.
  if (audioMidiSetup_.deviceBusy()) {
    std::fprintf(stderr, "The audio device did not answer; leaving it behind.\n");
    static_cast<void>(ownedDeviceManager_.release());
  }
}

// A missing engine does not end the method: the device is still opened and the timer started, so
// that the window can show the error and Setup stays usable.
bool MainContentComponent::loadPlugin() {
  AEffect* effect = createInProcessEffect(this, entry_);
  host_.SetEffect(effect);
  if (effect == nullptr) {
    engineError_ =
        "The synthesizer engine could not be started. Check that the product's scripts and "
        "data are installed.";
    std::fprintf(stderr,
                 "MainContentComponent::loadPlugin: the engine could not be started "
                 "(VSTPluginMain gave no plug-in); check that the product's scripts and data "
                 "are installed.\n");
  } else {
    ERect* rect = nullptr;
    effect->dispatcher(effect, vstop::effEditGetRect, 0, 0, &rect, 0.0f);
    // No rectangle, or an empty one, keeps the constructor's size of 200 x 200. An editor of 800 x
    // 600 with a status bar of 25 gives a content size of 800 x 625.
    if (rect != nullptr && rect->right > rect->left && rect->bottom > rect->top) {
      editorSize_ = {rect->right - rect->left, rect->bottom - rect->top + statusBarHeight_};
      setSize(editorSize_.getWidth(), editorSize_.getHeight());
    }
    // The editor needs a native window as parent, so this component must already sit in one when
    // loadPlugin is called; otherwise the engine runs without an editor.
    if (auto* top = getTopLevelComponent(); top != nullptr && top->getWindowHandle() != nullptr)
      effect->dispatcher(effect, vstop::effEditOpen, 0, 0, top->getWindowHandle(), 0.0f);
  }
  if (effect != nullptr && onEngineLoaded_) onEngineLoaded_(effect);
  // The device manager picks the default device; the saved one follows at
  // its first change message. A device that cannot be opened is told by
  // the timer (checkAudioDevice), and so is one that does not answer: the
  // window goes on meanwhile, and the engine plays once it answers.
  audioOpen_ = true;
  // Asks for no inputs and two outputs. The error string is captured as a shared pointer, so a
  // call that ends late still writes to a live string. If the call does not end in time,
  // timerCallback attaches the player later.
  if (audioMidiSetup_.runOnDevice([&manager = deviceManager_, error = initialiseError_] {
        *error = manager.initialise(0, 2, nullptr, true);
      }))
    attachPlayer();
  repaint();
  startTimer(200);
  return effect != nullptr;
}

// Must run once, with no device call pending; playerAttached_ keeps the timer from repeating it.
// With a running device, adding the callback gives the player the sample rate and block size, and
// setSource then passes them to prepareToPlay.
void MainContentComponent::attachPlayer() {
  deviceManager_.addAudioCallback(&player_);
  player_.setSource(this);
  playerAttached_ = true;
}

// Does nothing unless loadPlugin opened the audio, nor on a second call. While a device call hangs
// the manager is not touched, and the destructor leaves it behind.
void MainContentComponent::shutdownAudio() {
  if (!audioOpen_) return;
  audioOpen_ = false;
  if (audioMidiSetup_.deviceBusy()) return;
  // Taking the source away makes the player call releaseResources, which suspends the engine while
  // it still exists.
  player_.setSource(nullptr);
  // Closing a device may wait on its driver just as opening does, so it goes through the same
  // bounded call.
  audioMidiSetup_.runOnDevice([&manager = deviceManager_, player = &player_] {
    manager.removeAudioCallback(player);
    manager.closeAudioDevice();
  });
}

void MainContentComponent::handleIncomingMidiMessage(juce::MidiInput*,
                                                     const juce::MidiMessage& message) {
  host_.HandleMidi(message.getRawData(), message.getRawDataSize());
}

void MainContentComponent::prepareToPlay(int samplesPerBlockExpected, double sampleRate) {
  host_.Prepare(samplesPerBlockExpected, sampleRate);
}

void MainContentComponent::getNextAudioBlock(const juce::AudioSourceChannelInfo& info) {
  host_.ProcessBlock(info.buffer->getArrayOfWritePointers(), info.buffer->getNumChannels(),
                     info.startSample, info.numSamples);
}

void MainContentComponent::releaseResources() {
  host_.Release();
}

void MainContentComponent::paint(juce::Graphics& g) {
  g.fillAll(juce::Colour(0xFF0A0A0A));
  if (engineError_.isNotEmpty()) {
    g.setColour(kStatusText);
    g.setFont(juce::Font(14.0f));
    g.drawFittedText(engineError_, getLocalBounds().reduced(10), juce::Justification::centred, 4);
  }
}

void MainContentComponent::resized() {
  // A size equal to editorSize_ was set by this component and needs no fit. Any other size came
  // from outside and restarts the count, so the fit waits for the last of a series. An empty
  // editorSize_ means that no editor size is known yet.
  if (!editorSize_.isEmpty() && getLocalBounds().getBottomRight() != editorSize_.getBottomRight())
    userResizeTicks_ = 0;
  if (!statusBarShown_) return;
  // In a content height of 625 with a bar of 25, the button starts at 604 and is 17 high, which
  // leaves 4 pixels above and below it.
  setupButton_.setBounds(10, getHeight() - statusBarHeight_ + 4, 60, statusBarHeight_ - 8);
  cpuLabel_.setBounds(getWidth() - 70, getHeight() - statusBarHeight_ + 5, 60,
                      statusBarHeight_ - 8);
}

// Goes through buttonClicked to get its check for a hanging device, and returns once the dialog is
// closed.
void MainContentComponent::showAudioAndMidiSetup() {
  buttonClicked(&setupButton_);
}

VstIntPtr MainContentComponent::audioMasterCallback(AEffect*, std::int32_t opcode,
                                                    std::int32_t index, VstIntPtr value, void* ptr,
                                                    float) {
  switch (opcode) {
    case vstop::audioMasterSizeWindow:
      // index is the editor's width and value its height without the status bar. editorSize_ is
      // set before setSize, because resized() would otherwise take the change for one by the user.
      editorSize_ = {index, static_cast<int>(value) + statusBarHeight_};
      setSize(editorSize_.getWidth(), editorSize_.getHeight());
      if (auto* top = getTopLevelComponent()) {
        if (top != this) KeepOnScreen(*top);
        top->repaint();
      }
      return 1;
    case vstop::audioMasterCanDo:
      return ptr != nullptr && std::strcmp(static_cast<const char*>(ptr), "sizeWindow") == 0 ? 1
                                                                                             : 0;
    default:
      // Zero lets StandaloneAudioMaster give its own answer, such as the version.
      return 0;
  }
}

void MainContentComponent::buttonClicked(juce::Button* button) {
  if (button != &setupButton_) return;
  // The dialog would find no device to show while a device call hangs.
  if (audioMidiSetup_.deviceBusy()) {
    // Forgetting that the hang was told makes checkAudioDevice show the notice again, even if the
    // user had closed it.
    audioHangs_ = false;
    checkAudioDevice();
    return;
  }
  auto* menu = new SetupMenu(audioMidiSetup_);
  menu->setSize(SetupMenu::kWidth, SetupMenu::kHeight);
  juce::DialogWindow::LaunchOptions options;
  options.content.setOwned(menu);
  options.dialogTitle = "Setup";
  options.dialogBackgroundColour = juce::Colour(0xFF3D3D3D);
  options.componentToCentreAround = this;
  options.escapeKeyTriggersCloseButton = true;
  options.useNativeTitleBar = true;
  options.resizable = false;
  juce::DialogWindow* dialog = options.create();
  // The window sizes itself around the panel for a title bar of its own drawing
  // and only then switches to the native one, which stretches the panel by
  // that frame (2 x 28 pixels): give the panel its size back before showing it.
  dialog->setContentComponentSize(SetupMenu::kWidth, SetupMenu::kHeight);
  dialog->centreAroundComponent(this, dialog->getWidth(), dialog->getHeight());
  // The last argument deletes the dialog when it is dismissed, and with it the menu it owns;
  // setupDialog_ then becomes null by itself. runModalLoop below keeps this method from returning
  // until that happens.
  dialog->enterModalState(true, nullptr, true);
  setupDialog_ = dialog;
  dialog->runModalLoop();
  // A device still not open is told again.
  audioDeviceError_.clear();
}

// Runs on every timer tick from the third on, yet reports each trouble once: audioHangs_ marks a
// hang as told, and a non-empty audioDeviceError_ marks a device that did not open. The busy test
// comes first because the device manager may be read only when no call is running in it.
void MainContentComponent::checkAudioDevice() {
  if (audioMidiSetup_.deviceBusy()) {
    if (audioHangs_) return;
    audioHangs_ = true;
    if (juce::AlertWindow* notice = audioNotice_.getComponent()) notice->exitModalState(0);
    audioDeviceError_ =
        "The audio device does not answer, so there is no sound. A JACK server that hangs "
        "makes every program that uses it wait.\n\nRestart the JACK server (or free the sound "
        "card). The program plays as soon as the device answers; it can be used and quit "
        "meanwhile.";
    std::fprintf(stderr, "%s\n", audioDeviceError_.replace("\n\n", " ").toRawUTF8());
    showAudioNotice(audioDeviceError_, false);
    return;
  }
  if (audioHangs_) {
    // It answered: what it reached is told anew.
    audioHangs_ = false;
    audioDeviceError_.clear();
    if (juce::AlertWindow* notice = audioNotice_.getComponent()) notice->exitModalState(0);
  }
  if (deviceManager_.getCurrentAudioDevice() != nullptr) {
    audioDeviceError_.clear();
    if (juce::AlertWindow* notice = audioNotice_.getComponent()) notice->exitModalState(0);
    return;
  }
  // While the set-up dialog is open the user may be between two devices, so nothing is reported
  // until it closes.
  if (audioDeviceError_.isNotEmpty() || setupDialog_ != nullptr) return;
  const juce::String type = deviceManager_.getCurrentAudioDeviceType();
  audioDeviceError_ = "The audio device" +
                      (type.isNotEmpty() ? " (" + type + ")" : juce::String()) +
                      " could not be opened, so there is no sound.";
  // The worker writes this string; reading it is in order here because the busy test above has
  // shown that its call ended.
  if (initialiseError_->isNotEmpty()) audioDeviceError_ += "\n\n" + *initialiseError_;
  audioDeviceError_ +=
      "\n\nStart the JACK server or free the sound card, or choose another device under Setup.";
  std::fprintf(stderr, "%s\n", audioDeviceError_.replace("\n\n", " ").toRawUTF8());
  showAudioNotice(audioDeviceError_, true);
}

// Returns at once; the notice deletes itself when dismissed, which empties audioNotice_. Setup is
// offered only for a device that failed to open, since the dialog cannot be shown during a hang.
// checkAudioDevice closes a notice with result 0, which opens nothing.
void MainContentComponent::showAudioNotice(const juce::String& text, bool offerSetup) {
  auto* notice =
      new juce::AlertWindow(kAudioNoticeTitle, text, juce::MessageBoxIconType::WarningIcon, this);
  if (offerSetup) notice->addButton("Setup", 1, juce::KeyPress(juce::KeyPress::returnKey));
  notice->addButton("Close", 0, juce::KeyPress(juce::KeyPress::escapeKey));
  audioNotice_ = notice;
  // The notice's callback and the message it posts may both run after this component is gone, so
  // each checks the pointer.
  juce::Component::SafePointer<MainContentComponent> self(this);
  notice->enterModalState(true, juce::ModalCallbackFunction::create([self](int result) {
                            if (result == 1 && self != nullptr)
                              juce::MessageManager::callAsync([self] {
                                if (self != nullptr) self->showAudioAndMidiSetup();
                              });
                          }),
                          true);
}

void MainContentComponent::timerCallback() {
  if (firstTick_) {
    firstTick_ = false;
    repaint();
  }
  // The saved device is applied at the device manager's first change
  // message; the check waits a moment for it.
  if (++ticks_ >= 3) checkAudioDevice();
  // Attaching the player and reading the CPU load both use the device manager, so both wait until
  // no device call is running.
  const bool deviceAnswers = !audioMidiSetup_.deviceBusy();
  if (audioOpen_ && !playerAttached_ && deviceAnswers) attachPlayer();
  if (statusBarShown_ && deviceAnswers) showCpuLoad(deviceManager_.getCpuUsage());
  // resized() sets the count to 0, the first tick makes it 1 and the second makes it 2 and fits,
  // so the fit comes about 200 to 400 ms after the last change. At -1 the first test fails and
  // nothing is counted.
  if (userResizeTicks_ >= 0 && ++userResizeTicks_ >= 2) fitEditorToWindow();
}

// Asks the editor's Lua code for the size that suits the window and takes it over. With a status
// bar of 25, a content of 1000 x 700 asks for fitZoom(1000, 675). Without an engine or a Lua state
// the window keeps the user's size.
void MainContentComponent::fitEditorToWindow() {
  userResizeTicks_ = -1;
  if (guiState_ == nullptr || host_.effect() == nullptr) return;
  // pcall keeps a missing app module from raising an error; the chunk then returns no values and
  // the check below gives up.
  const juce::String chunk =
      "local ok, app = pcall(require, 'app') if ok and type(app) == 'table' "
      "and app.fitZoom then return app.fitZoom(" +
      juce::String(getWidth()) + ", " + juce::String(getHeight() - statusBarHeight_) + ") end";
  const LuaChunkResult fitted =
      LuaRunChunkLocked(guiState_, GetGlobalLuaLock(guiState_), chunk.toRawUTF8());
  if (fitted.error || fitted.values.size() < 2 || fitted.values[0].kind != LUA_TNUMBER ||
      fitted.values[1].kind != LUA_TNUMBER)
    return;
  const double width = fitted.values[0].number;
  const double height = fitted.values[1].number;
  // Written as a negated range so that NaN is refused too; the limits also keep the casts to int
  // in range.
  if (!(width >= 1.0 && width <= 65535.0 && height >= 1.0 && height <= 65535.0)) return;
  // Set before setSize, so that resized() does not start another fit.
  editorSize_ = {static_cast<int>(width), static_cast<int>(height) + statusBarHeight_};
  setSize(editorSize_.getWidth(), editorSize_.getHeight());
}

// The percentage is cut off, not rounded: a load of 0.807 shows 80 % and stays grey, 0.815 shows
// 81 % and turns red. cpuWarning_ limits colour changes to the ticks on which the limit is
// crossed.
void MainContentComponent::showCpuLoad(double load) {
  const int percent = static_cast<int>(load * 100.0);
  if (percent >= kCpuWarningPercent && !cpuWarning_) {
    cpuWarning_ = true;
    cpuLabel_.setColour(juce::Label::textColourId, juce::Colour(0xFFFF0000));
  } else if (percent < kCpuWarningPercent && cpuWarning_) {
    cpuWarning_ = false;
    cpuLabel_.setColour(juce::Label::textColourId, kStatusText);
  }
  cpuLabel_.setText(juce::String(percent) + " %", juce::dontSendNotification);
}

MainWindow::MainWindow(const juce::String& name, HostOptions options)
    : juce::DocumentWindow(name, juce::Colour(0xFF000000),
                           juce::DocumentWindow::minimiseButton | juce::DocumentWindow::closeButton,
                           true) {
  setUsingNativeTitleBar(true);
  // The user may resize the window; the editor then rescales to fit it.
  // (Before the editor opens: the change makes a new native window.)
  setResizable(true, false);
  setResizeLimits(320, 200, 8192, 8192);
  content_ = std::make_unique<MainContentComponent>(std::move(options));
  // The second argument ties the window's size to the content's, so each setSize on the content
  // resizes the window too. This must come before loadPlugin, which opens the editor in the
  // window's native handle.
  setContentNonOwned(content_.get(), true);
  content_->loadPlugin();
  centreWithSize(getWidth(), getHeight());
  setVisible(true);
  content_->repaint();
  if (!content_->audioMidiSetup().settingsLoaded()) {
    // Right after the window is shown; the dialog runs modally from the
    // message loop, not inside the application's start-up.
    juce::Component::SafePointer<MainContentComponent> content(content_.get());
    juce::MessageManager::callAsync([content] {
      if (content != nullptr) content->buttonClicked(&content->setupButton());
    });
  }
}

MainWindow::~MainWindow() {
  // The window does not own its content, so it has to let go of it before the component is
  // destroyed.
  clearContentComponent();
  content_.reset();
}

void MainWindow::closeButtonPressed() {
  // Asks the application to quit; the window itself is not destroyed here.
  if (auto* app = juce::JUCEApplicationBase::getInstance()) app->systemRequestedQuit();
}

}  // namespace zyq
