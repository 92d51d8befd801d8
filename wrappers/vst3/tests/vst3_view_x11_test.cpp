// The editor view attached to a bare X11 window (run under Xvfb): the
// engine's editor opens inside that window, idles on the ticks of the host's
// run loop, and is gone from the window once the view is removed.
#include <gtest/gtest.h>

#include "wrappers/vst3/tests/support/plugin_fixture.h"

// Last: Xlib's macros (None, Bool, Status) clash with names in the headers
// above.
#include <X11/Xlib.h>

namespace vst3test {
namespace {

// The children of window.
std::vector<Window> Children(Display* display, Window window) {
  Window root = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  std::vector<Window> result;
  if (XQueryTree(display, window, &root, &parent, &children, &count) != 0) {
    result.assign(children, children + count);
    if (children != nullptr) XFree(children);
  }
  return result;
}

TEST(ViewX11Test, EditorOpensInABareWindowAndIdlesOnTheHostsRunLoop) {
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr) << "no X display (the test runs under Xvfb)";
  const Window window =
      XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 640, 480, 0, 0, 0);
  XMapWindow(display, window);
  XSync(display, False);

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
  ASSERT_EQ(view->attached(reinterpret_cast<void*>(window), kPlatformTypeX11EmbedWindowID),
            kResultTrue);

  // The editor's window sits in ours, at the size the view reported.
  const std::vector<Window> children = Children(display, window);
  ASSERT_EQ(children.size(), 1u);
  XWindowAttributes attributes{};
  ASSERT_NE(XGetWindowAttributes(display, children[0], &attributes), 0);
  EXPECT_EQ(attributes.width, size.getWidth());
  EXPECT_EQ(attributes.height, size.getHeight());
  EXPECT_EQ(attributes.map_state, IsViewable);
  EXPECT_EQ(Report(plugin).editorParent, static_cast<std::int64_t>(window));

  // Idle ticks arrive through the run loop only.
  ASSERT_EQ(frame.timers.size(), 1u);
  EXPECT_EQ(Report(plugin).editorIdles, 0);
  for (int i = 0; i < 10; ++i) frame.FireTimers();
  EXPECT_EQ(Report(plugin).editorIdles, 10);

  ASSERT_EQ(view->removed(), kResultTrue);
  EXPECT_TRUE(frame.timers.empty());
  XSync(display, False);
  EXPECT_TRUE(Children(display, window).empty());
  frame.FireTimers();
  EXPECT_EQ(Report(plugin).editorIdles, 10);

  view->release();
  plugin->terminate();
  plugin->release();
  unsetenv(FakeEngine::kX11Variable);
  XDestroyWindow(display, window);
  XCloseDisplay(display);
}

}  // namespace
}  // namespace vst3test
