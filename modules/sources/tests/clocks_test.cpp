/*
 * Runs ClockImp block by block without a graph and checks tempo, transport, division, swing and
 * reset behaviour. A rig owns a clock and, if asked, a host transport that the clock reads; tests
 * change transport fields or input voltages between blocks and look at the outputs after each one.
 * Pulse rates come from counting rising edges of the clock output over a span of blocks, so they
 * are exact to one edge per span and the tolerances are chosen to match. Some tests also read the
 * pulse generator's phase to prove that it restarts, holds or stays in range.
 */
#include "modules/sources/clocks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace QuorvaneModules {
namespace {

constexpr float kRate = 44100.0f;
constexpr std::uint64_t kBlock = 22;
// The integer block size converts to float here, so the fraction is kept: about 2004.545 blocks
// per second.
constexpr double kBlocksPerSecond = kRate / kBlock;

// A clock DSP driven block by block, optionally following a host transport.
struct ClockRig {
  explicit ClockRig(bool withTransport) {
    // The clock keeps the address, which is why later changes to the rig's transport reach it.
    // Copying a rig would leave the copy's clock pointing at the original's transport.
    if (withTransport) clock.SetTransportBlock(&transport);
  }

  void Block() { clock.Process(kBlock); }

  // Runs the given number of blocks; returns the blocks in which "outClock"
  // rose from 0 to 10.
  std::vector<int> RisingEdges(int blocks) {
    std::vector<int> edges;
    for (int b = 0; b < blocks; ++b) {
      // The output is seen once per block, so an edge is a change from the end of one block to the
      // end of the next. Indices count from the start of this call, and a clock that is already
      // high at that point adds no edge.
      const float before = clock.outClock.value;
      Block();
      if (before == 0.0f && clock.outClock.value == 10.0f) edges.push_back(b);
    }
    return edges;
  }

  double PulsesPerSecond(double seconds) {
    const auto edges = RisingEdges(static_cast<int>(seconds * kBlocksPerSecond));
    // One edge more or less at the ends of a 10 s run shifts the result by 0.1, hence the
    // tolerances of about that size in the callers.
    return static_cast<double>(edges.size()) / seconds;
  }

  // Declared before the clock, so it is destroyed after the clock that refers to it.
  Quorvane::TransportBlock transport;
  ClockImp clock{kRate};
};

TEST(ClockTest, MasterClockFollowsHostTempoStartAndJump) {
  ClockRig rig(true);
  rig.transport.playing = true;
  rig.transport.tempo = 90.0;

  rig.Block();
  EXPECT_EQ(rig.clock.outReset.value, 10.0f) << "start of playback";
  EXPECT_EQ(rig.clock.outPlayGate.value, 10.0f);
  EXPECT_NEAR(rig.clock.outTempo.value, 0.5849625f, 1e-6f);
  EXPECT_NEAR(rig.clock.outTempoWithoutMod.value, 0.5849625f, 1e-6f);
  EXPECT_EQ(rig.clock.outExternalSyncLed.value, 10.0f);
  EXPECT_EQ(rig.clock.outInternalSyncLed.value, 0.0f);

  rig.Block();
  EXPECT_EQ(rig.clock.outReset.value, 0.0f);
  // 90 BPM at 1/16: 6 pulses per second.
  EXPECT_NEAR(rig.PulsesPerSecond(10.0), 6.0, 0.1);

  rig.transport.jump = true;
  rig.Block();
  EXPECT_EQ(rig.clock.outReset.value, 10.0f) << "position jump";
  // One phase cycle holds a pair of pulses. 90 BPM with 4 pulses per beat is 6 pulses or 3 cycles
  // per second, so a block advances the phase by 22 x 3 / 44100 = 0.0015. Finding just that value
  // shows that the phase started from 0 in this block.
  EXPECT_NEAR(rig.clock.PulseGenerator().phase, kBlock * 90.0 * 4 / 120.0 / kRate, 1e-12)
      << "the jump restarts the pulse train";
  // The host's jump flag stands for one block; with it cleared, the reset output must fall again.
  rig.transport.jump = false;
  rig.Block();
  EXPECT_EQ(rig.clock.outReset.value, 0.0f);

  rig.transport.tempo = 120.0;
  rig.Block();
  EXPECT_NEAR(rig.clock.outTempo.value, 1.0f, 1e-6f);

  rig.transport.playing = false;
  rig.Block();
  EXPECT_EQ(rig.clock.outPlayGate.value, 0.0f);
  EXPECT_EQ(rig.clock.outClock.value, 0.0f);
  EXPECT_EQ(rig.clock.outStopTrig.value, 10.0f);
  // Taken after the block that stopped the clock, so the next block has to leave it untouched.
  const double phase = rig.clock.PulseGenerator().phase;
  rig.Block();
  EXPECT_EQ(rig.clock.PulseGenerator().phase, phase) << "stopped: the generator holds";
  EXPECT_EQ(rig.clock.outStopTrig.value, 0.0f);
}

TEST(ClockTest, ExtSwitchOffOrPatchedExtPlayIgnoresHostPlayState) {
  ClockRig rig(true);
  rig.transport.playing = true;
  rig.transport.tempo = 90.0;
  rig.clock.inExternalSync.value = 0.0f;
  rig.Block();
  EXPECT_EQ(rig.clock.outPlayGate.value, 0.0f);
  EXPECT_EQ(rig.clock.outInternalSyncLed.value, 10.0f);
  EXPECT_EQ(rig.clock.outExternalSyncLed.value, 0.0f);
  EXPECT_NEAR(rig.clock.outTempo.value, 1.0f, 1e-6f) << "knob tempo";
  rig.clock.inPlay.value = 10.0f;
  rig.Block();
  EXPECT_EQ(rig.clock.outPlayGate.value, 10.0f);

  // "Ext" on with something (even 0 V) patched into "ExtPlay": host tempo, own play state.
  ClockRig patched(true);
  patched.transport.playing = true;
  patched.transport.tempo = 90.0;
  // Writing 0 V already counts as patched, so the unpatched state is something other than 0 V. The
  // host's play state is then ignored while its tempo still applies.
  patched.clock.inMasterPlay.value = 0.0f;
  patched.Block();
  EXPECT_EQ(patched.clock.outPlayGate.value, 0.0f);
  EXPECT_NEAR(patched.clock.outTempo.value, 0.5849625f, 1e-6f);
  patched.clock.inMasterPlay.value = 10.0f;
  patched.Block();
  EXPECT_EQ(patched.clock.outPlayGate.value, 10.0f);
  EXPECT_EQ(patched.clock.outMasterPlayLed.value, 10.0f);
}

TEST(ClockTest, ClockWithoutTransportNeverFollowsTheHost) {
  ClockRig rig(false);
  rig.Block();
  EXPECT_EQ(rig.clock.outPlayGate.value, 0.0f);
  EXPECT_EQ(rig.clock.outExternalSyncLed.value, 0.0f);
}

TEST(ClockTest, TempoVoltageLawAndMasterTempo) {
  // Covers both ends of the tempo knob, 5 and 500 BPM, and values between them.
  for (const float v : {-3.5849624f, -1.0f, 0.0f, 0.5f, 1.0f, 3.0588937f}) {
    ClockRig rig(false);
    rig.clock.inPlay.value = 10.0f;
    rig.clock.inDiv.value = 0.0f;  // one pulse per beat
    rig.clock.inTempo.value = v;
    rig.Block();
    EXPECT_NEAR(rig.clock.outTempo.value, v, 1e-5f) << v;
    EXPECT_EQ(rig.clock.outTempoWithoutMod.value, v);
    // The law is 60 x 2^V BPM: -1 V gives 30, 0 V gives 60 and 1 V gives 120.
    EXPECT_NEAR(rig.clock.PulseGenerator().tempo, 60.0 * std::exp2(v), 1e-3) << v;
  }

  ClockRig user(false);
  // The knob alone would give 480 BPM, or 8 pulses per second, so the 1 pulse per second expected
  // below can come only from the patched 0 V.
  user.clock.inTempo.value = 3.0f;
  user.clock.inMasterTempo.value = 0.0f;  // 60 BPM patched into "ExtBPM"
  user.clock.inMasterPlay.value = 10.0f;
  user.clock.inDiv.value = 0.0f;
  user.Block();
  EXPECT_EQ(user.clock.outTempo.value, 0.0f);
  EXPECT_EQ(user.clock.outMasterSyncLed.value, 10.0f);
  EXPECT_EQ(user.clock.outInternalSyncLed.value, 0.0f);
  EXPECT_NEAR(user.PulsesPerSecond(10.0), 1.0, 0.1);
}

TEST(ClockTest, DivisionIndexRoundsToNearestAndClamps) {
  struct Case {
    float value;
    int index;
  };
  // 2.5 becoming 3 shows that halves round up and not to the even neighbour. Values outside 0 to 6
  // go to the nearer end, and NaN, which has no valid integer conversion, becomes 0.
  const Case cases[] = {
      {0.0f, 0}, {2.49f, 2}, {2.5f, 3},  {3.5f, 4},  {6.0f, 6},
      {6.4f, 6}, {9.0f, 6},  {-1.0f, 0}, {-0.4f, 0}, {std::numeric_limits<float>::quiet_NaN(), 0}};
  for (const Case& c : cases) EXPECT_EQ(ClockImp::DivisionIndex(c.value), c.index) << c.value;
}

TEST(ClockTest, EachDivisionSetsThePulseRate) {
  for (int index = 0; index < ClockImp::kDivisionCount; ++index) {
    ClockRig rig(false);
    rig.clock.inPlay.value = 10.0f;
    rig.clock.inDiv.value = static_cast<float>(index);
    // 120 BPM: two beats per second.
    const double expected = 2.0 * ClockImp::kPulsesPerBeat[index];
    // Index 4, with 4 pulses per beat, must give 2 x 4 = 8 pulses per second. The tolerance allows
    // one edge too many or too few in 10 s.
    EXPECT_NEAR(rig.PulsesPerSecond(10.0), expected, 0.11) << index;
  }
}

// Rising-edge intervals (in blocks) alternate long and short with swing.
double SwingRatio(float swingKnob) {
  ClockRig rig(false);
  rig.clock.inPlay.value = 10.0f;
  rig.clock.inDiv.value = 0.0f;  // 2 pulses per second at 120 BPM
  rig.clock.inSwing.value = swingKnob;
  // 4 s at 2 pulses per second give about 8 edges, more than the four that the intervals below
  // need.
  const auto edges = rig.RisingEdges(static_cast<int>(4 * kBlocksPerSecond));
  EXPECT_GE(edges.size(), 6u);
  const double first = edges[1] - edges[0];
  const double second = edges[2] - edges[1];
  // The third interval must repeat the first to within one block, which shows that long and short
  // slots alternate and do not drift.
  EXPECT_NEAR(edges[3] - edges[2], first, 1.0);
  return first / second;
}

TEST(ClockTest, SwingMakesLongShortPairsAndClamps) {
  // The first edge is the start of playback; slot 1 starts there.
  EXPECT_NEAR(SwingRatio(0.0f), 1.0, 0.01);
  // A pair of pulses lasts 1 s here. Full swing splits it into 0.75 s and 0.25 s, a ratio of 3;
  // the opposite setting swaps the two.
  EXPECT_NEAR(SwingRatio(5.0f), 3.0, 0.02);
  EXPECT_NEAR(SwingRatio(-5.0f), 1.0 / 3.0, 0.01);
  // Swing beyond 5 V is clamped, so both runs give the same edges and the ratios match exactly.
  EXPECT_EQ(SwingRatio(9.0f), SwingRatio(5.0f));
}

TEST(ClockTest, ResetAndStartStopPulses) {
  ClockRig rig(false);
  rig.clock.inPlay.value = 10.0f;
  rig.Block();
  EXPECT_EQ(rig.clock.outReset.value, 10.0f);
  EXPECT_EQ(rig.clock.outStartTrig.value, 10.0f);
  EXPECT_EQ(rig.clock.outResetLed.value, 10.0f);
  EXPECT_EQ(rig.clock.outClock.value, 10.0f) << "a start begins with a high slot";
  // Lets the one-block start pulses pass before the reset input is tested.
  for (int b = 0; b < 50; ++b) rig.Block();
  EXPECT_EQ(rig.clock.outReset.value, 0.0f);
  EXPECT_EQ(rig.clock.outStartTrig.value, 0.0f);

  // "inMasterReset" restarts while it is not low and silences the clock on its rising edge.
  rig.clock.inMasterReset.value = 5.0f;
  rig.Block();
  EXPECT_EQ(rig.clock.outReset.value, 10.0f);
  EXPECT_EQ(rig.clock.outClock.value, 0.0f);
  rig.Block();
  EXPECT_EQ(rig.clock.outReset.value, 10.0f) << "high";
  EXPECT_EQ(rig.clock.outClock.value, 10.0f);
  rig.clock.inMasterReset.value = 0.0f;
  // The falling edge still counts as not low, so the reset output stays up for one more block.
  rig.Block();
  EXPECT_EQ(rig.clock.outReset.value, 10.0f) << "falling";
  rig.Block();
  EXPECT_EQ(rig.clock.outReset.value, 0.0f) << "low";

  rig.clock.inPlay.value = 0.0f;
  rig.Block();
  EXPECT_EQ(rig.clock.outStopTrig.value, 10.0f);
  // Stopping sends its own trigger but no reset.
  EXPECT_EQ(rig.clock.outReset.value, 0.0f);
  EXPECT_EQ(rig.clock.outPlayGate.value, 0.0f);

  // A reset of the DSP makes a playing clock start again.
  rig.clock.inPlay.value = 10.0f;
  for (int b = 0; b < 10; ++b) rig.Block();
  // The play input stays at 10 V, so the new start comes from the cleared state and not from an
  // edge at the input.
  rig.clock.Reset();
  rig.Block();
  EXPECT_EQ(rig.clock.outReset.value, 10.0f);
  EXPECT_EQ(rig.clock.outStartTrig.value, 10.0f);
}

TEST(ClockTest, StoppedLedsFadeByTheDecayPerBlock) {
  ClockRig rig(false);
  rig.clock.inPlay.value = 10.0f;
  rig.Block();
  EXPECT_EQ(rig.clock.outPlayLed.value, 10.0f);
  EXPECT_EQ(rig.clock.outResetLed.value, 10.0f);
  rig.clock.inPlay.value = 0.0f;
  // Each stopped block multiplies the LED by 0.996, from 10 to 9.96 and then 9.92016. The clock
  // output does not fade but is 0 from the first stopped block.
  for (const float expected : {10.0f * 0.996f, 10.0f * 0.996f * 0.996f}) {
    rig.Block();
    EXPECT_FLOAT_EQ(rig.clock.outPlayLed.value, expected);
    EXPECT_FLOAT_EQ(rig.clock.outResetLed.value, expected);
    EXPECT_EQ(rig.clock.outClock.value, 0.0f);
  }
}

TEST(ClockTest, HugeOrBrokenTempoNeitherHangsNorBreaksTheOutputs) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // 100 V asks for 60 x 2^100 BPM, far more than one cycle per block, and 2^1000 no longer fits in
  // a float. Stepping through the pulses one at a time would never finish.
  for (const float tempo : {100.0f, 1000.0f, nan}) {
    ClockRig rig(false);
    rig.clock.inPlay.value = 10.0f;
    rig.clock.inTempo.value = tempo;
    for (int b = 0; b < 8; ++b) {
      rig.Block();
      const double phase = rig.clock.PulseGenerator().phase;
      // Comparisons with NaN are false, so this also fails if a broken tempo gets into the phase.
      EXPECT_TRUE(phase >= 0.0 && phase < 1.0) << tempo;
      EXPECT_TRUE(rig.clock.outClock.value == 0.0f || rig.clock.outClock.value == 10.0f);
      EXPECT_EQ(rig.clock.outPlayGate.value, 10.0f);
    }
  }
  ClockRig rig(false);
  rig.clock.inPlay.value = 10.0f;
  rig.clock.inTempo.value = 100.0f;
  rig.Block();
  EXPECT_NEAR(rig.clock.outTempo.value, 100.0f, 1e-3f);
  // One state change per block: the pulse train toggles every other block.
  const auto edges = rig.RisingEdges(40);
  ASSERT_GE(edges.size(), 2u);
  // High for one block and low for the next is the fastest train that one state per block can
  // show.
  EXPECT_EQ(edges[1] - edges[0], 2);

  // The host can hand over an absurd tempo as well.
  ClockRig host(true);
  host.transport.playing = true;
  // Finite as a double but far beyond the range of a float.
  host.transport.tempo = 1e300;
  for (int b = 0; b < 8; ++b) host.Block();
  EXPECT_TRUE(host.clock.PulseGenerator().phase >= 0.0 && host.clock.PulseGenerator().phase < 1.0);
}

TEST(ClockTest, PulseRateFollowsANewSampleRate) {
  ClockRig rig(false);
  rig.clock.inPlay.value = 10.0f;
  // At half the rate a 22-sample block lasts twice as long, so 10 s need about 10022 blocks. A
  // clock still using 44100 Hz would give about 4 pulses per second instead of 8.
  rig.clock.SetSampleRate(22050.0f);
  // 120 BPM at 1/16: 8 pulses per second, now from half as many blocks.
  const auto edges = rig.RisingEdges(static_cast<int>(10 * kBlocksPerSecond / 2));
  EXPECT_NEAR(static_cast<double>(edges.size()) / 10.0, 8.0, 0.11);
}

}  // namespace
}  // namespace QuorvaneModules
