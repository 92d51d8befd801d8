#include "standalone/app/standalone_application.h"

#include <csignal>

#include <juce_gui_basics/juce_gui_basics.h>

#include "generated/build_version.h"
#include "gui/juce/repaint_pacing.h"
#include "gui/juce/toolkit_hold.h"
#include "gui/juce/x_event_queue_pump.h"
#include "plugin/vst2/shell/product_definition.h"
#include "standalone/main_content_component.h"

namespace zyq {

namespace {

ApplicationOptions& Options() {
  static ApplicationOptions options;
  return options;
}

volatile std::sig_atomic_t quitSignalled = 0;

void OnQuitSignal(int) {
  quitSignalled = 1;
}

class AudioAppExampleApplication : public juce::JUCEApplication, private juce::Timer {
 public:
  // The product's name: the main window's title. (The settings folder is
  // named after the executable, applicationNameFromExecutable.)
  const juce::String getApplicationName() override { return juce::String::fromUTF8(kProductName); }
  const juce::String getApplicationVersion() override {
    return juce::String::fromUTF8(Quorvane::kProductVersionText);
  }
  bool moreThanOneInstanceAllowed() override { return true; }

  void initialise(const juce::String&) override {
    // The program's own toolkit, held as every user of it does: before the
    // engine and its threads exist.
    toolkit_ = std::make_unique<quorvane::ToolkitHold>();
    // A terminal's Ctrl+C (or a service manager's stop) quits the way the
    // close button does, so the settings are saved.
    struct sigaction action {};
    action.sa_handler = &OnQuitSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    startTimer(quorvane::XEventQueuePump::kIntervalMilliseconds);
    // The main window flushes its repaints at the views' own rate.
    quorvane::PaceRepaintFlushes();

    HostOptions host;
    host.entry = Options().entry;
    host.statusBarShown = Options().statusBarShown;
    if (Options().midiPorts) host.midiPorts = Options().midiPorts();
    host.onEngineLoaded = Options().onEngineLoaded;
    mainWindow_ = std::make_unique<MainWindow>(getApplicationName(), std::move(host));
  }

  void shutdown() override {
    stopTimer();
    if (mainWindow_ != nullptr) mainWindow_->removeFromDesktop();
    mainWindow_.reset();
    toolkit_.reset();
  }

  void anotherInstanceStarted(const juce::String&) override {}
  void systemRequestedQuit() override { quit(); }

 private:
  // One tick for both of the program's watches (one wake-up, not two): a
  // quit signal, and X events left in Xlib's queue, which are handled
  // without waiting for another.
  void timerCallback() override {
    if (quitSignalled != 0) {
      stopTimer();
      systemRequestedQuit();
      return;
    }
    quorvane::XEventQueuePump::HandleQueuedEvents();
  }

  std::unique_ptr<quorvane::ToolkitHold> toolkit_;
  std::unique_ptr<MainWindow> mainWindow_;
};

juce::JUCEApplicationBase* createApplication() {
  return new AudioAppExampleApplication();
}

}  // namespace

int RunStandaloneApplication(int argc, char** argv, ApplicationOptions options) {
  Options() = std::move(options);
  juce::JUCEApplicationBase::createInstance = &createApplication;
  return juce::JUCEApplicationBase::main(argc, const_cast<const char**>(argv));
}

}  // namespace zyq
