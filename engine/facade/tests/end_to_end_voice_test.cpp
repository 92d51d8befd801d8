// One voice from host MIDI to host audio: a patch loaded as text plays note
// 69 as a 440 Hz tone whose level follows the envelope's attack, sustain and
// release.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/facade/synth.h"
#include "engine/facade/tests/support/host_render.h"
#include "engine/facade/tests/support/voice_patch.h"

namespace {

using Quorvane::Synth;
using QuorvaneTest::StereoAudio;

constexpr double kSampleRate = 48000.0;
constexpr uint64_t kBlock = 24;  // internal block at 48 kHz

using QuorvaneTest::kVoicePatch;

// Host level per envelope volt: 5 V oscillator peak, VCA gain 0.1 per volt,
// the internal output's scale 0.04.
constexpr double kHostPeakPerVolt = 5.0 * 0.1 * 0.04;
// RMS of a sawtooth of peak 1.
const double kSawRms = 1.0 / std::sqrt(3.0);
constexpr double kSustainVolts = 5.0;
constexpr double kPeakVolts = 10.0;
constexpr double kAttackSeconds = 0.1;
constexpr double kReleaseSeconds = 0.2;

// 11 periods of 440 Hz: RMS over whole periods.
constexpr uint64_t kWindow = 1200;
constexpr uint64_t kHop = 240;

constexpr uint64_t kNoteOnFrame = 4800;
constexpr uint64_t kNoteOffFrame = kNoteOnFrame + 2 * 48000;
constexpr uint64_t kTotalFrames = kNoteOffFrame + 28800;

double Rms(const std::vector<float>& x, uint64_t begin, uint64_t length) {
  double sum = 0.0;
  for (uint64_t i = begin; i < begin + length; ++i) sum += static_cast<double>(x[i]) * x[i];
  return std::sqrt(sum / static_cast<double>(length));
}

// Frequency from the rising zero crossings in [begin, end), each placed
// between its two samples by linear interpolation.
double RisingCrossingFrequency(const std::vector<float>& x, uint64_t begin, uint64_t end) {
  double first = -1.0;
  double last = -1.0;
  int crossings = 0;
  for (uint64_t i = begin + 1; i < end; ++i) {
    const double a = x[i - 1];
    const double b = x[i];
    if (a < 0.0 && b >= 0.0) {
      const double at = static_cast<double>(i - 1) + a / (a - b);
      if (first < 0.0) first = at;
      last = at;
      ++crossings;
    }
  }
  if (crossings < 2) return 0.0;
  return (crossings - 1) * kSampleRate / (last - first);
}

struct Voice {
  StereoAudio audio;
  uint64_t onset = 0;  // first audible frame
};

// The patch loaded through the engine's patch text request, then the note
// played; rendered once for all tests. Empty when the patch did not load.
Voice RenderVoice() {
  Voice voice;
  Synth synth;
  if (!synth.Init(static_cast<float>(kSampleRate))) return voice;
  EXPECT_EQ(synth.GetBlockSize(), kBlock);
  std::string text = kVoicePatch;
  std::string error = "untouched";
  EXPECT_EQ(synth.SpecialRequest(Synth::kRequestLoadPatchText, &text, &error), 1);
  EXPECT_EQ(error, "untouched") << "the patch loads without messages";
  if (error != "untouched") return voice;
  voice.audio = QuorvaneTest::RenderWithMidi(
      synth, kTotalFrames, {{kNoteOnFrame, 0x90, 69, 100}, {kNoteOffFrame, 0x80, 69, 0}});
  const std::vector<float>& left = voice.audio.left;
  const auto loud =
      std::find_if(left.begin(), left.end(), [](float s) { return std::fabs(s) > 1e-6f; });
  voice.onset = static_cast<uint64_t>(loud - left.begin());
  return voice;
}

class VoiceTest : public testing::Test {
 protected:
  void SetUp() override {
    static const Voice rendered = RenderVoice();
    ASSERT_EQ(rendered.audio.left.size(), kTotalFrames);
    audio_ = &rendered.audio;
    onset_ = rendered.onset;
  }

  // Window RMS in envelope volts.
  double VoltsAt(uint64_t begin) const {
    return Rms(audio_->left, begin, kWindow) / (kHostPeakPerVolt * kSawRms);
  }

  const StereoAudio* audio_ = nullptr;
  uint64_t onset_ = 0;
};

TEST_F(VoiceTest, SilentUntilTheNoteThenStartsWithinTheEngineLatency) {
  // The note reaches the graph one block late and its sound leaves one block later.
  EXPECT_GE(onset_, kNoteOnFrame);
  EXPECT_LE(onset_, kNoteOnFrame + 3 * kBlock);
  EXPECT_EQ(audio_->left, audio_->right) << "a signal in the left input alone plays on both sides";
}

TEST_F(VoiceTest, Note69PlaysAt440Hertz) {
  const double hertz = RisingCrossingFrequency(audio_->left, kNoteOnFrame + 48000, kNoteOffFrame);
  EXPECT_NEAR(hertz, 440.0, 0.05);  // 0.2 cent
  // Early in the attack too: the pitch does not glide in.
  EXPECT_NEAR(RisingCrossingFrequency(audio_->left, onset_, onset_ + 4800), 440.0, 0.5);
}

TEST_F(VoiceTest, AttackRisesToTenVoltsAtTheAttackTime) {
  double previous = 0.0;
  double peak = 0.0;
  uint64_t peakStart = 0;
  for (uint64_t start = onset_; start < onset_ + 24000; start += kHop) {
    const double volts = VoltsAt(start);
    if (start + kWindow <= onset_ + static_cast<uint64_t>(0.08 * kSampleRate)) {
      EXPECT_GT(volts, previous) << "rising at " << start - onset_;
    }
    if (volts > peak) {
      peak = volts;
      peakStart = start;
    }
    previous = volts;
  }
  // A 25 ms window around the turn averages a little of both slopes.
  EXPECT_NEAR(peak, kPeakVolts, 0.5);
  const double peakCentre = static_cast<double>(peakStart + kWindow / 2 - onset_) / kSampleRate;
  EXPECT_NEAR(peakCentre, kAttackSeconds, 0.015);
}

TEST_F(VoiceTest, SustainHoldsTheSustainLevel) {
  // The 1 s decay is within 0.1 % of the sustain level by then.
  double lowest = 1e9;
  double highest = 0.0;
  for (uint64_t start = onset_ + 72000; start + kWindow <= kNoteOffFrame; start += kHop) {
    const double volts = VoltsAt(start);
    lowest = std::min(lowest, volts);
    highest = std::max(highest, volts);
  }
  // The band-limited sawtooth lacks a little of the ideal one's energy.
  EXPECT_NEAR(lowest, kSustainVolts, 0.1);
  EXPECT_NEAR(highest, kSustainVolts, 0.1);
  EXPECT_LT(highest - lowest, 0.01) << "held level";
}

TEST_F(VoiceTest, NoteOffReleasesToSilence) {
  const double sustain = VoltsAt(kNoteOffFrame - kWindow);
  const uint64_t releaseStart = kNoteOffFrame + (onset_ - kNoteOnFrame);
  auto relative = [&](double seconds) {
    const uint64_t centre = releaseStart + static_cast<uint64_t>(seconds * kSampleRate);
    return VoltsAt(centre - kWindow / 2) / sustain;
  };
  // 1 % remains after the release time: 10 % after half of it.
  EXPECT_NEAR(relative(kReleaseSeconds / 2), 0.1, 0.02);
  EXPECT_LT(relative(kReleaseSeconds), 0.02);
  EXPECT_LT(relative(2.5 * kReleaseSeconds), 1e-4);

  double previous = sustain;
  for (uint64_t start = releaseStart; start + kWindow <= kTotalFrames; start += kHop) {
    const double volts = VoltsAt(start);
    EXPECT_LT(volts, previous) << "falling at " << start - releaseStart;
    previous = volts;
  }
  const float tail =
      *std::max_element(audio_->left.end() - 2400, audio_->left.end(),
                        [](float a, float b) { return std::fabs(a) < std::fabs(b); });
  EXPECT_LT(std::fabs(tail), 1e-6f);
}

}  // namespace
