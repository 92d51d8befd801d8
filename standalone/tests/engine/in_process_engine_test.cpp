// The real engine inside the host component: it recognises the standalone
// host by its product string, keeps the application's message thread (it
// starts none of its own), renders a block through the host's audio path and
// closes cleanly.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "gui/testing/gui_test_support.h"
#include "plugin/services/standalone_flag.h"
#include "plugin/vst2/shell/generic_vst_plugin.h"
#include "standalone/main_content_component.h"
#include "standalone/tests/support/fakes.h"

namespace {

// Fake MIDI inputs and a fake audio device stand in for hardware, so the test itself asks for each
// audio block. The thread checks run before loading, after it and after the component is gone.
TEST(InProcessEngine, RunsAsTheStandalonesOwnEngineOnTheApplicationsMessageThread) {
  setenv("PROGRAMFILES", QUORVANE_STAGE_ROOT, 1);
  const auto folder = quorvane::guitest::TestFolder("in_process_engine");
  auto* messageManager = juce::MessageManager::getInstance();
  // getInstance creates the manager if there is none yet, with the calling thread as its message
  // thread.
  ASSERT_TRUE(messageManager->isThisTheMessageThread());

  zyq::HostOptions options;
  options.entry = &GenericVSTPluginMain;
  options.midiPorts = std::make_unique<zyq::testing::FakeMidiInputs>(
      std::make_shared<zyq::testing::FakeMidiInputs::State>());
  options.settingsFile = folder / "Settings" / "Standalone Settings.json";
  options.deviceTypes = [](juce::OwnedArray<juce::AudioIODeviceType>& types) {
    zyq::testing::AddFakeDeviceTypes({{"Fake", {zyq::testing::FakeDeviceProfile{"Out", 2}}}},
                                     types);
  };
  {
    // The component lives only in this block, so the checks below it see the state after its
    // destruction.
    zyq::MainContentComponent content(std::move(options));
    ASSERT_TRUE(content.loadPlugin());
    EXPECT_TRUE(IsRunningInOwnStandalone.load());
    // The lookup that creates nothing gives null if the manager was deleted, instead of hiding
    // that behind a new one.
    EXPECT_EQ(juce::MessageManager::getInstanceWithoutCreating(), messageManager);
    EXPECT_TRUE(messageManager->isThisTheMessageThread());
    quorvane::guitest::PumpMessages(100);
    auto* device =
        dynamic_cast<zyq::testing::FakeDevice*>(content.deviceManager().getCurrentAudioDevice());
    ASSERT_NE(device, nullptr);
    // 20 blocks of 256 make 5120 samples per channel; the first channel's are checked one by one.
    for (int i = 0; i < 20; ++i) {
      const auto out = device->RunBlock(256);
      ASSERT_EQ(out.size(), 2u);
      for (float s : out[0]) ASSERT_TRUE(std::isfinite(s) && s != -9.0f);
    }
  }
  EXPECT_TRUE(messageManager->isThisTheMessageThread());
  EXPECT_TRUE(std::filesystem::exists(folder / "Settings" / "Standalone Settings.json"));
}

}  // namespace
