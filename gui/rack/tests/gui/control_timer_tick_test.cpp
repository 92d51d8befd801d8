// The provider's own timer ticks its clients every 33 ms on the message
// thread, in registration order.
#include <gtest/gtest.h>

#include <string>

#include "gui/rack/module_service_provider.h"
#include "gui/testing/gui_test_support.h"

namespace QuorvaneGUI {
namespace {

// The bound in milliseconds of a wait for something that does happen: a loaded
// machine may take long, only a fault takes this.
constexpr int kPatience = 30000;

class LoggingTimer : public ControlTimer {
 public:
  LoggingTimer(char name, std::string& log) : name(name), log(log) {}
  void Tick() override { log += name; }
  char name;
  std::string& log;
};

TEST(ControlTimerTickTest, TheMessageLoopTicksClientsInRegistrationOrder) {
  std::string log;
  LoggingTimer a('a', log), b('b', log);
  {
    ModuleServiceProvider provider;
    provider.AddControlTimer(&b);
    provider.AddControlTimer(&a);
    // A few periods, however long the loaded machine takes for them.
    for (int waited = 0; log.size() < 6 && waited < kPatience; waited += 20)
      quorvane::guitest::PumpMessages(20);
  }
  ASSERT_GE(log.size(), 6u) << log;
  EXPECT_EQ(log.size() % 2, 0u) << log;
  for (size_t i = 0; i < log.size(); i += 2) EXPECT_EQ(log.substr(i, 2), "ba") << log;
  const size_t ticks = log.size();
  quorvane::guitest::PumpMessages(100);  // the provider is gone: no more ticks
  EXPECT_EQ(log.size(), ticks);
}

}  // namespace
}  // namespace QuorvaneGUI
