// What a host does around the plug-in's editor in its window: idle calls on
// the host's UI loop. The window itself is the editor tests' X11 fixture
// (tests/support/x11_host_window.h).
#pragma once

#include <functional>

#include "plugin/vst2/testhost/test_host.h"
#include "tests/support/x11_host_window.h"

namespace Rk3 {

using x11test::HostWindow;
using x11test::HostXErrors;
using x11test::SaveScreenshot;
using x11test::Screenshot;

// The bound of every wait for something that does happen (a painting, a
// message's answer): a loaded machine may take long, only a fault takes this.
constexpr int kPatience = 60000;

// Calls effEditIdle every 10 ms for the given time, as a host's UI loop does.
void IdleFor(Vst2::TestHost& host, int milliseconds);
// Idles until done() or the time runs out; the result of the last done().
bool IdleUntil(Vst2::TestHost& host, int milliseconds, const std::function<bool()>& done);

}  // namespace Rk3
