// A VST3 plug-in instance whose engine library is not installed yet: its
// initialize fails and nothing reaches the missing engine; the library is
// loaded once it is there. A program of its own, so that no earlier test has
// loaded the library in this process.
#include <gtest/gtest.h>

#include <algorithm>

#include "wrappers/vst3/tests/support/plugin_fixture.h"

namespace vst3test {
namespace {

// Without an engine library nothing reaches a missing engine; a later
// initialize finds the library once it is there.
TEST(ComponentNoEngineTest, FailedInitializeLeavesASilentInstanceThatRetries) {
  StagedProduct product;
  vst3testhost::HostApplication host(u"Test Host");
  GenericVst3Plugin* plugin = NewPlugin();
  EXPECT_EQ(plugin->initialize(&host), kInternalError);
  EXPECT_EQ(plugin->effect(), nullptr);
  EXPECT_EQ(plugin->getParameterCount(), 0);
  EXPECT_EQ(plugin->getBusCount(kAudio, kOutput), 0);
  EXPECT_EQ(plugin->getParamNormalized(0), 0.0);

  EXPECT_EQ(plugin->setActive(true), kResultFalse);
  EXPECT_EQ(plugin->setActive(false), kResultFalse);

  // process: the host's buffers come back silent.
  float left[64], right[64];
  std::fill(std::begin(left), std::end(left), 1.0f);
  std::fill(std::begin(right), std::end(right), 1.0f);
  float* channels[2] = {left, right};
  AudioBusBuffers output{};
  output.numChannels = 2;
  output.channelBuffers32 = channels;
  vst3testhost::EventList events;
  events.NoteOn(0, 0, 60, 1.0f);
  vst3testhost::ParameterChanges changes;
  changes.Add(0, 0, 1.0);
  ProcessData data{};
  data.numSamples = 64;
  data.numOutputs = 1;
  data.outputs = &output;
  data.inputEvents = &events;
  data.inputParameterChanges = &changes;
  EXPECT_EQ(plugin->process(data), kResultTrue);
  for (int i = 0; i < 64; ++i) {
    ASSERT_EQ(left[i], 0.0f);
    ASSERT_EQ(right[i], 0.0f);
  }

  vst3testhost::MemoryStream stream(std::vector<std::uint8_t>{1, 2, 3, 4, 5});
  EXPECT_EQ(static_cast<IComponent*>(plugin)->setState(&stream), kResultFalse);
  vst3testhost::MemoryStream out;
  EXPECT_EQ(static_cast<IComponent*>(plugin)->getState(&out), kResultFalse);

  IPlugView* view = plugin->createView(ViewType::kEditor);
  ASSERT_NE(view, nullptr);
  vst3testhost::PlugFrame frame;
  EXPECT_EQ(view->setFrame(&frame), kResultTrue);
  ViewRect rect;
  EXPECT_EQ(view->getSize(&rect), kResultFalse);
  EXPECT_EQ(view->attached(reinterpret_cast<void*>(0x1234), kPlatformTypeX11EmbedWindowID),
            kResultTrue);
  frame.FireTimers();
  EXPECT_EQ(view->onKeyDown('a', 0, 0), kResultFalse);
  EXPECT_EQ(view->removed(), kResultTrue);
  view->release();

  EXPECT_EQ(plugin->terminate(), kResultOk);

  // The library arrives: the same instance initializes now.
  product.Install(QUORVANE_VST3_FAKE_ENGINE);
  ASSERT_EQ(plugin->initialize(&host), kResultOk);
  EXPECT_NE(plugin->effect(), nullptr);
  EXPECT_EQ(plugin->getParameterCount(), 2121);
  plugin->terminate();
  plugin->release();
}

}  // namespace
}  // namespace vst3test
