// The editor view attached to a bare X11 window (run under Xvfb): the
// engine's editor opens inside that window, idles on the ticks of the host's
// run loop, and is gone from the window once the view is removed.
#include <gtest/gtest.h>

#include "tests/support/x11_host_window.h"
#include "wrappers/vst3/tests/support/plugin_fixture.h"

namespace vst3test {
namespace {

TEST(ViewX11Test, EditorOpensInABareWindowAndIdlesOnTheHostsRunLoop) {
  const x11test::HostWindow window(640, 480);
  ASSERT_TRUE(window.ok()) << "no X display (the test runs under Xvfb)";

  StagedProduct product;
  product.Install(QUORVANE_VST3_FAKE_ENGINE);
  setenv(FakeEngine::kX11Variable, "1", 1);
  vst3testhost::HostApplication host(u"X11 Host");
  GenericVst3Plugin* plugin = NewPlugin();
  ASSERT_EQ(plugin->initialize(&host), kResultOk);
  IPlugView* view = plugin->createView(ViewType::kEditor);
  ASSERT_NE(view, nullptr);
  vst3testhost::PlugFrame frame;
  ASSERT_EQ(view->setFrame(&frame), kResultTrue);
  ASSERT_EQ(view->isPlatformTypeSupported(kPlatformTypeX11EmbedWindowID), kResultTrue);
  ViewRect size;
  ASSERT_EQ(view->getSize(&size), kResultTrue);
  ASSERT_EQ(view->attached(window.handle(), kPlatformTypeX11EmbedWindowID), kResultTrue);

  // The editor's window sits in ours, at the size the view reported.
  const auto editor = window.SoleChild();
  ASSERT_TRUE(editor.has_value());
  EXPECT_EQ(editor->width, size.getWidth());
  EXPECT_EQ(editor->height, size.getHeight());
  EXPECT_TRUE(editor->viewable);
  EXPECT_EQ(Report(plugin).editorParent, reinterpret_cast<std::int64_t>(window.handle()));

  // Idle ticks arrive through the run loop only.
  ASSERT_EQ(frame.timers.size(), 1u);
  EXPECT_EQ(Report(plugin).editorIdles, 0);
  for (int i = 0; i < 10; ++i) frame.FireTimers();
  EXPECT_EQ(Report(plugin).editorIdles, 10);

  ASSERT_EQ(view->removed(), kResultTrue);
  EXPECT_TRUE(frame.timers.empty());
  window.Sync();
  EXPECT_TRUE(window.Children().empty());
  frame.FireTimers();
  EXPECT_EQ(Report(plugin).editorIdles, 10);

  view->release();
  plugin->terminate();
  plugin->release();
  unsetenv(FakeEngine::kX11Variable);
}

}  // namespace
}  // namespace vst3test
