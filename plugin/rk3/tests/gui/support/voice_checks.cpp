/*
 * Judges the voice patch by its results: the pixels of a captured editor window and the samples
 * the host has rendered.
 */
#include "plugin/rk3/tests/gui/support/voice_checks.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "plugin/rk3/tests/support/rk3_host_support.h"
#include "tests/support/keyboard_tone.h"

namespace Rk3 {

namespace {

constexpr std::uint32_t kRule = 0x4F8CB8;
constexpr std::uint32_t kRackBackground = 0x111111;
constexpr int kRackTop = 190;
constexpr int kRackRows = 320;
constexpr int kPanelsWidth = 300;

}  // namespace

bool ShowsVoicePanels(const x11test::Screenshot& shot) {
  // The two-row rule must be unbroken, and bare background must cover less than a tenth of the
  // rack area: under 9600 of 96000 pixels.
  return shot.width == kEditorWidth && shot.height == kEditorHeight &&
         shot.Count(0, 38, kEditorWidth, 2, kRule) == 2 * kEditorWidth &&
         shot.Count(0, kRackTop, kPanelsWidth, kRackRows, kRackBackground) <
             kPanelsWidth * kRackRows / 10;
}

void ExpectVoicePlaysA440(Vst2::TestHost& host, const std::string& who) {
  const std::int64_t noteOn = host.RenderedFrames();
  host.QueueMidi(noteOn, 0x90, 69, 100);
  host.Render(std::vector<std::int32_t>(60, 512));
  const std::vector<float>& left = host.Output()[0];
  // Measuring starts a quarter second after the note, at 44100 Hz; of the 30720 frames rendered
  // here, 19695 remain.
  const auto from = static_cast<std::size_t>(noteOn) + 11025;
  const Level level = Measure(left, from);
  EXPECT_TRUE(level.finite) << who;
  EXPECT_GT(level.peak, 0.05f) << who;
  // MIDI note 69 is 440 Hz; the 1% tolerance is far below a semitone's 6%.
  EXPECT_NEAR(keyboardtest::ToneFrequency(from, left.size(), 44100.0,
                                          [&](std::size_t i) { return left[i]; }),
              440.0, 4.4)
      << who;
}

}  // namespace Rk3
