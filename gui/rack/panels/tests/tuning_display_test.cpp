// The oscillator panels' tuning displays: the pitch of the three tuning knobs
// together in hertz, as a note and as a ratio to 261.62558 Hz.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "gui/controls/value_formatter.h"
#include "gui/rack/panels/oscillator_panels.h"

namespace QuorvaneGUI {
namespace {

struct Knobs {
  float frequency = 0.0f;
  float fine = 0.0f;
  float hertz = 0.0f;
};

struct Displays {
  explicit Displays(Knobs& k) {
    hertzDisplay.SetValues(&k.frequency, &k.fine, &k.hertz);
    noteDisplay.SetValues(&k.frequency, &k.fine, &k.hertz);
    ratioDisplay.SetValues(&k.frequency, &k.fine, &k.hertz);
  }
  UnifiedTuningHertzDisplay hertzDisplay;
  UnifiedTuningNoteDisplay noteDisplay;
  UnifiedTuningRatioDisplay ratioDisplay;
};

TEST(TuningDisplayTest, TheThreeKnobsAddUpToOnePitch) {
  struct Case {
    Knobs knobs;
    double volts;  // the pitch the three give together
    const char* hertz;
    const char* ratio;
  };
  const Case cases[] = {
      {{0.0f, 0.0f, 0.0f}, 0.0, "261.63\u2009Hz", "1.00:1"},
      {{1.0f, 0.0f, 0.0f}, 1.0, "523.25\u2009Hz", "2.00:1"},
      {{0.0f, 5.0f, 0.0f}, 1.0 / 12.0, "277.18\u2009Hz", "1.06:1"},  // a semitone
      {{0.0f, 0.0f, 261.62558f}, 1.0, "523.25\u2009Hz", "2.00:1"},   // an octave in hertz
      {{1.0f, 5.0f, 100.0f},
       std::log2((std::exp2(13.0 / 12.0) * 261.62558 + 100.0) / 261.62558),
       "654.37\u2009Hz",
       "2.50:1"},
  };
  for (const Case& c : cases) {
    Knobs knobs = c.knobs;
    Displays d(knobs);
    SCOPED_TRACE(c.hertz);
    // The knob value is never what they show.
    EXPECT_EQ(d.hertzDisplay.Format(-7.0), c.hertz);
    EXPECT_EQ(d.hertzDisplay.Format(-7.0), sharedHertzFormatter.Format(c.volts));
    EXPECT_EQ(d.noteDisplay.Format(-7.0), sharedNoteFormatter.Format(c.volts));
    EXPECT_EQ(d.ratioDisplay.Format(-7.0), c.ratio);
  }
  Knobs octave{1.0f, 0.0f, 0.0f};
  EXPECT_EQ(Displays(octave).noteDisplay.Format(0.0), sharedNoteFormatter.Format(1.0));
  EXPECT_NE(sharedNoteFormatter.Format(1.0), sharedNoteFormatter.Format(0.0));
}

TEST(TuningDisplayTest, NoPositiveFrequencyShowsAFixedText) {
  // The hertz offset pulls the frequency to 0 Hz or below: no logarithm.
  for (const float hertz : {-261.62558f, -300.0f, -1e30f}) {
    Knobs knobs{0.0f, 0.0f, hertz};
    Displays d(knobs);
    SCOPED_TRACE(hertz);
    EXPECT_EQ(d.hertzDisplay.Format(0.0), UnifiedTuningDisplay::kNoPitchText);
    EXPECT_EQ(d.noteDisplay.Format(0.0), UnifiedTuningDisplay::kNoPitchText);
  }
  EXPECT_EQ(std::string(UnifiedTuningDisplay::kNoPitchText), "---");
  // The ratio needs no logarithm and shows the signed ratio.
  Knobs below{0.0f, 0.0f, -392.43837f};
  EXPECT_EQ(Displays(below).ratioDisplay.Format(0.0), "-0.50:1");
}

TEST(TuningDisplayTest, WithoutModuleValuesTheKnobValueOrNotApplicable) {
  UnifiedTuningHertzDisplay hertzDisplay;
  UnifiedTuningNoteDisplay noteDisplay;
  UnifiedTuningRatioDisplay ratioDisplay;
  float frequency = 1.0f;
  float fine = 0.0f;
  // One missing value is enough.
  hertzDisplay.SetValues(&frequency, &fine, nullptr);
  noteDisplay.SetValues(&frequency, nullptr, &fine);
  ratioDisplay.SetValues(nullptr, &fine, &frequency);
  EXPECT_EQ(hertzDisplay.Format(2.0), sharedHertzFormatter.Format(2.0));
  EXPECT_EQ(noteDisplay.Format(-0.5), sharedNoteFormatter.Format(-0.5));
  EXPECT_EQ(ratioDisplay.Format(2.0), "N/A");
  UnifiedTuningRatioDisplay none;
  EXPECT_EQ(none.Format(0.0), "N/A");
}

TEST(TuningDisplayTest, WidthsAreThoseOfTheFormattersTheyUse) {
  EXPECT_EQ(UnifiedTuningHertzDisplay().DisplayWidth(), sharedHertzFormatter.DisplayWidth());
  EXPECT_EQ(UnifiedTuningNoteDisplay().DisplayWidth(), sharedNoteFormatter.DisplayWidth());
  EXPECT_EQ(UnifiedTuningRatioDisplay().DisplayWidth(),
            sharedPlainFormatter2.DisplayWidth() + 2.0f);
  EXPECT_FALSE(UnifiedTuningRatioDisplay().CanParse());
}

}  // namespace
}  // namespace QuorvaneGUI
