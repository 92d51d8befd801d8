// The demo's ear: the pitch and level it measures in a rendered note, and the
// notes it refuses (silent, too quiet, off pitch, broken samples).

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "demo/note_measure.h"

namespace {

constexpr double kRate = 48000.0;
constexpr double kPi = 3.14159265358979323846;

enum class Shape { kSine, kSaw };

// 0.3 s of a wave starting at an arbitrary phase, as a held note gives it.
std::vector<float> Wave(Shape shape, double hz, double amplitude) {
  std::vector<float> samples(static_cast<std::size_t>(0.3 * kRate));
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const double phase = std::fmod(0.37 + hz * static_cast<double>(i) / kRate, 1.0);
    const double value = shape == Shape::kSine ? std::sin(2.0 * kPi * phase) : 2.0 * phase - 1.0;
    samples[i] = static_cast<float>(amplitude * value);
  }
  return samples;
}

Demo::NoteSound Measure(const std::vector<float>& samples) {
  return Demo::MeasureNote(samples.data(), samples.size(), kRate);
}

TEST(DemoNotes, EqualTemperedPitches) {
  EXPECT_DOUBLE_EQ(Demo::EqualTemperedHz(69), 440.0);
  EXPECT_NEAR(Demo::EqualTemperedHz(60), 261.626, 0.001);
  EXPECT_NEAR(Demo::EqualTemperedHz(64), 329.628, 0.001);
  EXPECT_NEAR(Demo::EqualTemperedHz(72), 523.251, 0.001);
}

TEST(DemoNotes, MeasuresPitchAndLevelOfTheMelodysNotes) {
  struct Case {
    Shape shape;
    int key;
    double amplitude;
  };
  const Case cases[] = {{Shape::kSine, 60, 0.5},
                        {Shape::kSaw, 64, 0.25},
                        {Shape::kSine, 67, 0.05},
                        {Shape::kSaw, 72, 0.9}};
  for (const Case& c : cases) {
    SCOPED_TRACE("key " + std::to_string(c.key));
    const double hz = Demo::EqualTemperedHz(c.key);
    const Demo::NoteSound sound = Measure(Wave(c.shape, hz, c.amplitude));
    // Far finer than the 1 % the demo asks for, which counting crossings
    // over 0.3 s alone (±1.7 Hz) would not give.
    EXPECT_NEAR(sound.hz, hz, hz * 1e-4);
    EXPECT_NEAR(sound.peak, c.amplitude, c.amplitude * 0.01);
    const double rms = c.amplitude / (c.shape == Shape::kSine ? std::sqrt(2.0) : std::sqrt(3.0));
    EXPECT_NEAR(sound.rms, rms, rms * 0.01);
    EXPECT_TRUE(sound.finite);
    EXPECT_EQ(Demo::NoteProblem(sound, c.key), "");
  }
}

TEST(DemoNotes, RefusesWhatIsNotTheNotePlayed) {
  const double c4 = Demo::EqualTemperedHz(60);
  std::vector<float> broken = Wave(Shape::kSine, c4, 0.5);
  broken[1000] = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* what;
    std::vector<float> samples;
    const char* problem;
  };
  const Case cases[] = {
      {"silence", std::vector<float>(14400, 0.0f), "note 60 is silent or too quiet: peak -inf"},
      {"-33 dBFS", Wave(Shape::kSine, c4, 0.0224), "note 60 is silent or too quiet: peak -33.0"},
      {"2 % sharp", Wave(Shape::kSine, c4 * 1.02, 0.5), "note 60 is off pitch: 266.9 Hz"},
      {"an octave up", Wave(Shape::kSaw, c4 * 2.0, 0.5), "note 60 is off pitch: 523.3 Hz"},
      {"a NaN", broken, "note 60 holds samples that are not finite"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string problem = Demo::NoteProblem(Measure(c.samples), 60);
    EXPECT_EQ(problem.rfind(c.problem, 0), 0u) << problem;
  }
  // Just inside the limits: 0.9 % flat at -29 dBFS is the note.
  EXPECT_EQ(Demo::NoteProblem(Measure(Wave(Shape::kSine, c4 * 0.991, 0.0355)), 60), "");
}

}  // namespace
