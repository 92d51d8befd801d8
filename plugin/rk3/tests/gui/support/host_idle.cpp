/*
 * Drives the editor's idle calls from the calling thread; the fixed wait is the conditional one
 * with a condition that never holds.
 */
#include "plugin/rk3/tests/gui/support/host_idle.h"

#include <chrono>
#include <thread>

namespace Rk3 {

void IdleFor(Vst2::TestHost& host, int milliseconds) {
  IdleUntil(host, milliseconds, [] { return false; });
}

bool IdleUntil(Vst2::TestHost& host, int milliseconds, const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  while (std::chrono::steady_clock::now() < end) {
    host.Dispatch(effEditIdle);
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // A condition met during the last sleep still counts.
  return done();
}

}  // namespace Rk3
