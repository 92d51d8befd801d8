// No editor call waits on another instance's load. An instance whose editor
// is open loads a state on its idle thread while holding the host's UI
// thread: it stands in the message-thread gate's RunHeld, looking at the
// toolkit (a ToolkitUse) while it waits for the UI thread to grant the
// message manager's lock. Meanwhile the UI thread opens and closes another
// instance's editor, closes that instance, or ends it at an idle call after
// it was closed from a project thread: each makes or drops holds on the
// toolkit, and none of them may wait for the standing thread (which waits
// for the UI thread: each would wait for the other until the gate's
// watchdog gave up, and the load would be pushed back).
//
// The plug-in is linked in (as the standalone program links it), so the
// test's gate is the one the instances share the toolkit with. Its
// watchdog allows far longer than any editor call takes: a wait of the
// standing thread that its watchdog ended is a UI thread that waited for it.
//
// Labelled "concurrency": the tsan stage runs it under ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "plugin/gui_root/juce_message_thread_gate.h"
#include "plugin/rk3/tests/gui/support/host_idle.h"
#include "plugin/rk3/tests/gui/support/in_process_plugin.h"
#include "plugin/rk3/tests/gui/support/voice_checks.h"
#include "plugin/rk3/tests/support/rk3_host_support.h"

namespace {

using Vst2::TestHost;

// Far longer than an editor call takes, even under a sanitizer.
constexpr auto kGateWait = std::chrono::seconds(30);

// A thread that stands in the gate's RunHeld when asked to, as a loading
// instance's idle thread does, and tells how each wait ended.
class StandingLoader {
 public:
  explicit StandingLoader(JuceMessageThreadGate& gate)
      : thread_([this, &gate] {
          std::unique_lock<std::mutex> lock(mutex_);
          for (;;) {
            changed_.wait(lock, [this] { return asked_ || stop_; });
            if (stop_) return;
            asked_ = false;
            entering_ = true;
            changed_.notify_all();
            lock.unlock();
            bool ran = false;
            const bool held = gate.RunHeld([&] { ran = true; });
            lock.lock();
            entering_ = false;
            if (held && ran)
              ++granted_;
            else
              ++refused_;
            ++finished_;
            changed_.notify_all();
          }
        }) {}
  ~StandingLoader() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
      changed_.notify_all();
    }
    thread_.join();
  }
  StandingLoader(const StandingLoader&) = delete;
  StandingLoader& operator=(const StandingLoader&) = delete;

  // Sends the thread into RunHeld and returns once it is on its way in; a
  // short while later it waits there for this (the UI) thread.
  void Stand() {
    std::unique_lock<std::mutex> lock(mutex_);
    asked_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return entering_; });
  }
  int Finished() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return finished_;
  }
  int Granted() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return granted_;
  }
  int Refused() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return refused_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool asked_ = false;
  bool entering_ = false;
  bool stop_ = false;
  int finished_ = 0;
  int granted_ = 0;
  int refused_ = 0;
  std::thread thread_;
};

// One instance in a window of the host.
struct Instance {
  TestHost host;
  GenericVSTPlugin* plugin = nullptr;
  std::unique_ptr<Rk3::HostWindow> window;

  void Start(const std::string& patch) {
    ASSERT_NO_FATAL_FAILURE(Rk3::OpenInProcessPlugin(host, plugin));
    host.SetSampleRate(44100.0f);
    host.Resume();
    ASSERT_GT(host.SetChunk(Rk3::ChunkOf(patch)), 0);
    window = std::make_unique<Rk3::HostWindow>(Rk3::kEditorWidth, Rk3::kEditorHeight);
    ASSERT_TRUE(window->ok()) << "no X display (the test runs under Xvfb)";
  }
};

class Rk3EditorCallsConcurrencyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Rk3::UseStagedProduct();
    ASSERT_NO_FATAL_FAILURE(keeper_.Start(Rk3::kVoicePatch));
    ASSERT_EQ(keeper_.host.Dispatch(effEditOpen, 0, 0, keeper_.window->handle()), 1);
    Rk3::IdleFor(keeper_.host, 300);
    // The gate's heartbeat runs on this thread, the toolkit's message thread.
    gate_ = std::make_unique<JuceMessageThreadGate>(
        std::chrono::duration_cast<std::chrono::milliseconds>(kGateWait));
    gate_->EnterLoop();
    loader_ = std::make_unique<StandingLoader>(*gate_);
  }
  void TearDown() override {
    loader_.reset();
    if (gate_) gate_->StopHeartbeat();
    gate_.reset();
    keeper_.host.Dispatch(effEditClose);
  }

  // Runs an editor call of this (the UI) thread while the loader stands in
  // RunHeld, then idles the keeper's editor until the loader's wait is
  // granted there.
  void WhileTheLoaderStands(const char* what, const std::function<void()>& call) {
    SCOPED_TRACE(what);
    const int finishedBefore = loader_->Finished();
    const int grantedBefore = loader_->Granted();
    loader_->Stand();
    // The loader asks for the message manager's lock at once; nothing
    // dispatches it on this thread until the call below has returned.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    call();
    EXPECT_TRUE(Rk3::IdleUntil(keeper_.host, Rk3::kPatience,
                               [&] { return loader_->Finished() > finishedBefore; }));
    // Granted at the idle calls after the call, not ended by the watchdog
    // while the call waited for the loader.
    EXPECT_EQ(loader_->Granted(), grantedBefore + 1)
        << "the UI thread waited for the thread that waited for it";
  }

  Instance keeper_;
  std::unique_ptr<JuceMessageThreadGate> gate_;
  std::unique_ptr<StandingLoader> loader_;
};

TEST_F(Rk3EditorCallsConcurrencyTest, EditorCallsNeverWaitForAThreadThatWaitsForTheUiThread) {
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    Instance other;
    ASSERT_NO_FATAL_FAILURE(other.Start(Rk3::kVoicePatch));
    // Its first open starts nothing new: the keeper runs the toolkit.
    WhileTheLoaderStands("another instance's editor opens", [&] {
      ASSERT_EQ(other.host.Dispatch(effEditOpen, 0, 0, other.window->handle()), 1);
    });
    for (int i = 0; i < 30; ++i) {
      keeper_.host.Dispatch(effEditIdle);
      other.host.Dispatch(effEditIdle);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    WhileTheLoaderStands("another instance's editor closes",
                         [&] { other.host.Dispatch(effEditClose); });
    if (round == 0) {
      WhileTheLoaderStands("another instance closes on the UI thread", [&] { other.host.Close(); });
    } else {
      // Closed from a project thread, it waits for the UI thread, whose
      // next editor call (the keeper's idle) ends it.
      std::thread project([&] { other.host.Close(); });
      project.join();
      WhileTheLoaderStands("the keeper's idle ends an instance closed elsewhere",
                           [&] { keeper_.host.Dispatch(effEditIdle); });
    }
  }
  EXPECT_EQ(loader_->Refused(), 0);
  EXPECT_EQ(loader_->Granted(), 6);

  // The keeper's editor still shows its patch, and it plays.
  EXPECT_TRUE(Rk3::IdleUntil(keeper_.host, Rk3::kPatience,
                             [&] { return Rk3::ShowsVoicePanels(keeper_.window->Capture()); }));
  Rk3::SaveScreenshot(keeper_.window->Capture(), "rk3_editor_calls_keeper_editor");
  Rk3::ExpectVoicePlaysA440(keeper_.host, "keeper");
}

// A host that suspended the plug-in hands it a state from a project thread
// while the editor is open: the state loads at once on that thread, under
// the script lock. Meanwhile the UI thread closes the editor, which takes
// that lock to drop the panels: the load must not wait for the UI thread
// while it holds the lock (each would wait for the other until the gate's
// watchdog gave up).
TEST_F(Rk3EditorCallsConcurrencyTest,
       AStateLoadedAtOnceNeverWaitsForTheUiThreadUnderTheScriptLock) {
  keeper_.host.Suspend();
  Rk3::IdleFor(keeper_.host, 300);
  std::string patch = Rk3::kVoicePatch;
  const std::string decay = "inDecay={0}";
  patch.replace(patch.find(decay), decay.size(), "inDecay={0.002}");
  const std::uint64_t expiriesBefore = JuceMessageThreadGate::WatchdogExpiries();
  std::thread project([&] { keeper_.host.SetChunk(Rk3::ChunkOf(patch)); });
  // A load that waited for this thread would be waiting by now.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  keeper_.host.Dispatch(effEditClose);
  project.join();
  EXPECT_EQ(JuceMessageThreadGate::WatchdogExpiries(), expiriesBefore)
      << "the UI thread waited for the thread that waited for it";

  // The state was loaded, and the editor opened again shows it.
  const std::vector<std::uint8_t> chunk = keeper_.host.GetChunk();
  EXPECT_NE(std::string(chunk.begin(), chunk.end()).find("inDecay = {0.002"), std::string::npos);
  keeper_.host.Resume();
  ASSERT_EQ(keeper_.host.Dispatch(effEditOpen, 0, 0, keeper_.window->handle()), 1);
  EXPECT_TRUE(Rk3::IdleUntil(keeper_.host, Rk3::kPatience,
                             [&] { return Rk3::ShowsVoicePanels(keeper_.window->Capture()); }));
}

}  // namespace
