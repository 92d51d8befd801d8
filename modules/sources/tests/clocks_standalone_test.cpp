// The standalone flag is process-wide and never cleared, so its tests live
// in a program of their own.
#include <gtest/gtest.h>

#include "modules/sources/clocks.h"
#include "plugin/services/standalone_flag.h"

namespace QuorvaneModules {
namespace {

TEST(ClockStandaloneTest, StandaloneMasterClockIgnoresTheHost) {
  IsStandalone.store(true);
  Quorvane::TransportBlock transport;
  transport.playing = true;
  transport.tempo = 90.0;
  ClockImp clock(44100.0f);
  clock.SetTransportBlock(&transport);

  clock.Process(22);
  EXPECT_EQ(clock.outPlayGate.value, 0.0f) << "host playback does not start it";
  EXPECT_EQ(clock.outExternalSyncLed.value, 0.0f);
  EXPECT_EQ(clock.outInternalSyncLed.value, 10.0f);

  clock.inPlay.value = 10.0f;
  clock.inTempo.value = 0.5f;
  clock.Process(22);
  EXPECT_EQ(clock.outPlayGate.value, 10.0f);
  EXPECT_NEAR(clock.outTempo.value, 0.5f, 1e-6f) << "knob tempo, not the host's";

  transport.jump = true;
  clock.Process(22);
  EXPECT_EQ(clock.outReset.value, 0.0f) << "host jumps are ignored";
}

}  // namespace
}  // namespace QuorvaneModules
