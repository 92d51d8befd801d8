// The factory patch library as it is installed: every patch file found in the
// staged product folder loads without a load message, describes itself in a
// Patch Info module, and renders two seconds of finite, audible stereo
// (sequences by themselves, the others on a held note); the library together
// uses every module type. Each patch is also played as a musician tries a
// preset (C3, C4 and C5 held a second each): no clipping, no DC, balanced
// sides, silence until a key where a key plays it, pitch that follows the keys
// with a modest vibrato, a level near the library's median, notes above
// 40 Hz, no DC on a held note, and each tutorial (and the other patches'
// texts) doing what the text says. The patches' noise sources and random
// voltages start from seeds of their own at every load, so each measurement
// gives the same verdict on every run.

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "document/document.h"
#include "document/llon.h"
#include "engine/facade/synth.h"
#include "engine/facade/tests/support/host_render.h"
#include "engine/facade/tests/support/seeded_patch.h"
#include "engine/module_factory.h"
#include "engine/synth_state.h"

namespace {

namespace fs = std::filesystem;
using Quorvane::Synth;
using QuorvaneTest::StereoAudio;

constexpr float kSampleRate = 48000.0f;
constexpr uint64_t kTwoSeconds = 96000;
constexpr const char* kExtension = ".rk3patch";

fs::path FactoryFolder() {
  return fs::path(QUORVANE_STAGE_PRODUCT_FOLDER) / "Patches" / "Factory";
}

std::vector<fs::path> FactoryPatches() {
  std::vector<fs::path> found;
  std::error_code error;
  for (fs::recursive_directory_iterator it(FactoryFolder(), error), end; !error && it != end;
       it.increment(error)) {
    if (it->is_regular_file() && it->path().extension() == kExtension) found.push_back(it->path());
  }
  std::sort(found.begin(), found.end());
  return found;
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Loads a patch file into a new engine; the load must give no message. Its
// random generators then restart from the patch's module identifiers: what it
// renders is the same at every load.
void LoadCleanly(Synth& synth, const fs::path& path) {
  ASSERT_TRUE(synth.Init(kSampleRate));
  std::string text = ReadFile(path);
  ASSERT_FALSE(text.empty()) << path;
  std::string message;
  ASSERT_EQ(synth.SpecialRequest(Synth::kRequestLoadPatchText, &text, &message), 1)
      << path << ": " << message;
  EXPECT_EQ(message, "") << path;
  for (const auto& note : synth.GetRunningDocument()->GetLoadMessages()) {
    ADD_FAILURE() << path << ": load message " << note.text;
  }
  // Every cable of the file is connected: the saved patch holds them all.
  std::string saved;
  ASSERT_EQ(synth.SpecialRequest(Synth::kRequestGetPatchText, nullptr, &saved), 1);
  EXPECT_EQ(zyq::Llon::Deserialize(saved)["connections"].GetTableSize(),
            zyq::Llon::Deserialize(text)["connections"].GetTableSize())
      << path << ": a cable did not connect";
  // The file is the engine's own text: opened and saved again, the same bytes.
  EXPECT_TRUE(saved == ReadFile(path)) << path << " is not as the engine saves it";
  QuorvaneTest::SeedRandomModules(synth);
}

double RmsOf(const std::vector<float>& x, uint64_t from, uint64_t to) {
  double sum = 0.0;
  for (uint64_t i = from; i < to; ++i) sum += double{x[i]} * x[i];
  return to > from ? std::sqrt(sum / static_cast<double>(to - from)) : 0.0;
}

void ExpectFiniteAndAudible(const StereoAudio& audio, const std::string& what) {
  for (const std::vector<float>* side : {&audio.left, &audio.right}) {
    ASSERT_EQ(side->size(), kTwoSeconds) << what;
    EXPECT_TRUE(std::all_of(side->begin(), side->end(), [](float s) { return std::isfinite(s); }))
        << what;
    EXPECT_GT(RmsOf(*side, 0, side->size()), 1e-3)
        << what << (side == &audio.left ? " (left)" : " (right)");
  }
}

// The type names of the running patch's modules (the fixed input and
// output path included).
std::set<std::string> RunningTypes(Synth& synth) {
  std::set<std::string> types;
  for (Quorvane::Module* module :
       synth.GetRunningDocument()->GetSynthState().GetEvaluationOrder()) {
    types.insert(module->GetTypeName());
  }
  return types;
}

class FactoryPatchTest : public testing::TestWithParam<fs::path> {};

TEST(FactoryLibraryTest, HoldsAtLeastSixteenPatchesInCategoryFolders) {
  const std::vector<fs::path> patches = FactoryPatches();
  EXPECT_GE(patches.size(), 16u) << FactoryFolder();
  std::set<fs::path> categories;
  for (const fs::path& patch : patches) {
    EXPECT_NE(patch.parent_path(), FactoryFolder()) << patch << " sits in no category";
    categories.insert(patch.parent_path());
  }
  EXPECT_GE(categories.size(), 5u);
}

TEST(FactoryLibraryTest, TogetherUsesEveryModuleType) {
  std::set<std::string> used;
  for (const fs::path& path : FactoryPatches()) {
    Synth synth;
    ASSERT_NO_FATAL_FAILURE(LoadCleanly(synth, path));
    const std::set<std::string> types = RunningTypes(synth);
    used.insert(types.begin(), types.end());
  }
  Quorvane::ModuleFactory& registry = Quorvane::ModuleFactory::GetInstance();
  std::set<std::string> registered;
  std::vector<std::string> collections = registry.GetCollections();
  collections.push_back("_INTERNAL_");
  for (const std::string& collection : collections) {
    for (const std::string& type : registry.GetTypeNamesForCollection(collection)) {
      registered.insert(type);
    }
  }
  EXPECT_EQ(registered.size(), 39u);
  std::vector<std::string> missing;
  std::set_difference(registered.begin(), registered.end(), used.begin(), used.end(),
                      std::back_inserter(missing));
  EXPECT_TRUE(missing.empty()) << "unused: " << testing::PrintToString(missing);
}

TEST_P(FactoryPatchTest, LoadsWithoutMessagesAndDescribesItself) {
  Synth synth;
  ASSERT_NO_FATAL_FAILURE(LoadCleanly(synth, GetParam()));
  zyq::Llon root = zyq::Llon::Deserialize(ReadFile(GetParam()));
  std::string description;
  zyq::Llon& racks = root["racks"];
  for (size_t i = 0; i < racks.GetTableSize(); ++i) {
    zyq::Llon& contents = racks[i]["contents"];
    for (size_t j = 0; j < contents.GetTableSize(); ++j) {
      if (contents[j][1].text != "PatchInfo") continue;
      const auto strings = contents[j][7].ToStringMap();
      if (auto found = strings.find("Description"); found != strings.end()) {
        description = found->second;
      }
    }
  }
  EXPECT_GE(description.size(), 20u) << "a Patch Info description";
  // The keyboard plays one note at a time (the newest key): no text asks
  // for chords.
  std::string lower = description;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  EXPECT_EQ(lower.find("chord"), std::string::npos) << description;
}

TEST_P(FactoryPatchTest, RendersTwoSecondsOfFiniteAudibleStereo) {
  const fs::path& path = GetParam();
  Synth synth;
  ASSERT_NO_FATAL_FAILURE(LoadCleanly(synth, path));
  if (path.parent_path().filename() == "Sequences") {
    // A clock drives it: it plays with no note at all.
    ExpectFiniteAndAudible(QuorvaneTest::RenderWithMidi(synth, kTwoSeconds, {}, 512),
                           path.string() + " by itself");
    return;
  }
  // Middle C held for 1.5 s, then released.
  const std::vector<QuorvaneTest::TimedMidi> note = {{100, 0x90, 60, 100}, {72000, 0x80, 60, 0}};
  ExpectFiniteAndAudible(QuorvaneTest::RenderWithMidi(synth, kTwoSeconds, note, 512),
                         path.string() + " on a note");
}

// Index of the first sample whose bits differ, or -1.
int64_t FirstDifference(const std::vector<float>& a, const std::vector<float>& b) {
  for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
    if (std::memcmp(&a[i], &b[i], sizeof(float)) != 0) return static_cast<int64_t>(i);
  }
  return a.size() == b.size() ? -1 : static_cast<int64_t>(std::min(a.size(), b.size()));
}

// What the measurements below hear does not change from run to run: loaded
// as they load it, a patch renders the same samples every time (nothing that
// differs between runs, a seed from the system, a clock or an address,
// reaches its sound).
TEST_P(FactoryPatchTest, RendersTheSameSamplesAtEveryLoad) {
  const std::vector<QuorvaneTest::TimedMidi> note = {{100, 0x90, 60, 100}, {72000, 0x80, 60, 0}};
  StereoAudio takes[2];
  for (StereoAudio& take : takes) {
    Synth synth;
    ASSERT_NO_FATAL_FAILURE(LoadCleanly(synth, GetParam()));
    take = QuorvaneTest::RenderWithMidi(synth, kTwoSeconds, note, 512);
  }
  ASSERT_GT(RmsOf(takes[0].left, 0, kTwoSeconds), 1e-3) << "the comparison needs sound";
  EXPECT_EQ(FirstDifference(takes[0].left, takes[1].left), -1) << "left";
  EXPECT_EQ(FirstDifference(takes[0].right, takes[1].right), -1) << "right";
}

// ---------------------------------------------------------------------------
// A preset tried as a musician tries one.

constexpr uint64_t kHalfSecond = 24000;
constexpr uint64_t kTakeLength = 13 * kHalfSecond;
constexpr double kMinusOneDecibel = 0.8912509;

struct PhraseNote {
  uint8_t key;
  uint8_t velocity;
  uint64_t on, off;
};
// Half a second untouched, then C3, C4 and C5 held one second each with half
// a second between them, softly, middling and as hard as a key goes, then two
// seconds of tail.
constexpr PhraseNote kPhrase[] = {{48, 64, 1 * kHalfSecond, 3 * kHalfSecond},
                                  {60, 100, 4 * kHalfSecond, 6 * kHalfSecond},
                                  {72, 127, 7 * kHalfSecond, 9 * kHalfSecond}};

std::vector<QuorvaneTest::TimedMidi> PhraseEvents(uint8_t modWheel) {
  std::vector<QuorvaneTest::TimedMidi> events = {{0, 0xB0, 1, modWheel}};
  for (const PhraseNote& note : kPhrase) {
    events.push_back({note.on, 0x90, note.key, note.velocity});
    events.push_back({note.off, 0x80, note.key, 0});
  }
  return events;
}

double PeakOf(const std::vector<float>& x, uint64_t from, uint64_t to) {
  double peak = 0.0;
  for (uint64_t i = from; i < to; ++i) peak = std::max(peak, std::fabs(double{x[i]}));
  return peak;
}

double MeanOf(const std::vector<float>& x) {
  double sum = 0.0;
  for (float s : x) sum += s;
  return sum / static_cast<double>(x.size());
}

double Decibels(double ratio) {
  return 20.0 * std::log10(std::max(ratio, 1e-12));
}

// Pitch tracking works on the mono sum low-passed (two one-poles at 2 kHz)
// and decimated to 12 kHz: enough for fundamentals up to C6, at a quarter of
// the work.
constexpr int kDecimation = 4;
constexpr double kTrackRate = kSampleRate / kDecimation;
constexpr size_t kFrame = 600;   // 50 ms
constexpr size_t kMinLag = 8;    // 1500 Hz
constexpr size_t kMaxLag = 300;  // 40 Hz

std::vector<double> Decimated(const StereoAudio& audio, uint64_t from, uint64_t to) {
  const double a = std::exp(-2.0 * M_PI * 2000.0 / kSampleRate);
  double y1 = 0.0, y2 = 0.0;
  std::vector<double> out;
  for (uint64_t i = from; i < to; ++i) {
    const double x = 0.5 * (double{audio.left[i]} + audio.right[i]);
    y1 = a * y1 + (1.0 - a) * x;
    y2 = a * y2 + (1.0 - a) * y1;
    if ((i - from) % kDecimation == 0) out.push_back(y2);
  }
  return out;
}

// The fundamental of one frame in hertz by its cumulative mean normalised
// difference function (YIN), or 0 when the frame has no clear period.
double FramePitch(const std::vector<double>& x, size_t start) {
  std::vector<double> d(kMaxLag + 2, 0.0), normalised(kMaxLag + 2, 1.0);
  double energy = 0.0;
  for (size_t j = 0; j < kFrame; ++j) energy += x[start + j] * x[start + j];
  if (energy < 1e-10) return 0.0;
  double running = 0.0;
  for (size_t lag = 1; lag <= kMaxLag + 1; ++lag) {
    for (size_t j = 0; j < kFrame; ++j) {
      const double diff = x[start + j] - x[start + j + lag];
      d[lag] += diff * diff;
    }
    running += d[lag];
    normalised[lag] = running > 0.0 ? d[lag] * static_cast<double>(lag) / running : 1.0;
  }
  size_t best = 0;
  for (size_t lag = kMinLag; lag <= kMaxLag && best == 0; ++lag) {
    if (normalised[lag] < 0.2) best = lag;
  }
  if (best == 0) {
    best = kMinLag;
    for (size_t lag = kMinLag; lag <= kMaxLag; ++lag) {
      if (normalised[lag] < normalised[best]) best = lag;
    }
    if (normalised[best] > 0.5) return 0.0;
  }
  while (best < kMaxLag && normalised[best + 1] < normalised[best]) ++best;
  // A parabola through the dip and its neighbours places it between samples.
  const double a = normalised[best - 1], b = normalised[best], c = normalised[best + 1];
  const double curve = a - 2.0 * b + c;
  const double shift = curve > 0.0 ? 0.5 * (a - c) / curve : 0.0;
  return kTrackRate / (static_cast<double>(best) + std::clamp(shift, -0.5, 0.5));
}

struct NotePitch {
  double hertz = 0.0;   // the median of the frames' pitches, 0 when none had one
  double wobble = 0.0;  // how far the pitch strays from it, in semitones
};

// The pitch of a held note: frames of 50 ms from 150 ms after the key on to
// its release. The wobble is the 90th percentile of the frames' distance from
// the median, so a sine vibrato shows nearly its full depth and one stray
// frame does not count.
NotePitch MeasurePitch(const StereoAudio& audio, const PhraseNote& note) {
  const std::vector<double> x = Decimated(audio, note.on + 7200, note.off);
  std::vector<double> pitches;
  for (size_t start = 0; start + kFrame + kMaxLag + 2 <= x.size(); start += kFrame / 2) {
    if (const double hertz = FramePitch(x, start); hertz > 0.0) pitches.push_back(hertz);
  }
  if (pitches.size() < 5) return {};
  std::sort(pitches.begin(), pitches.end());
  NotePitch result{pitches[pitches.size() / 2], 0.0};
  std::vector<double> distance;
  for (double hertz : pitches)
    distance.push_back(std::fabs(12.0 * std::log2(hertz / result.hertz)));
  std::sort(distance.begin(), distance.end());
  result.wobble = distance[distance.size() * 9 / 10];
  return result;
}

// A brightness figure per 50 ms frame of one side: the RMS of the first
// difference over the RMS (about 2 pi f / rate for a sine of f hertz).
std::vector<double> Brightness(const std::vector<float>& x, uint64_t from, uint64_t to) {
  std::vector<double> frames;
  for (uint64_t start = from; start + 2400 <= to; start += 2400) {
    double level = 0.0, slope = 0.0;
    for (uint64_t i = start + 1; i < start + 2400; ++i) {
      level += double{x[i]} * x[i];
      slope += (double{x[i]} - x[i - 1]) * (double{x[i]} - x[i - 1]);
    }
    if (level > 1e-10) frames.push_back(std::sqrt(slope / level));
  }
  return frames;
}

// How often the level of the mono sum rises through half its loudest 10 ms
// frame within a stretch: the notes a rhythm plays.
int Onsets(const StereoAudio& audio, uint64_t from, uint64_t to) {
  std::vector<double> frames;
  for (uint64_t start = from; start + 480 <= to; start += 480) {
    frames.push_back(
        std::max(RmsOf(audio.left, start, start + 480), RmsOf(audio.right, start, start + 480)));
  }
  const double loudest = frames.empty() ? 0.0 : *std::max_element(frames.begin(), frames.end());
  int onsets = 0;
  bool high = false;
  for (double level : frames) {
    if (!high && level > 0.5 * loudest) ++onsets;
    if (level > 0.5 * loudest) high = true;
    if (level < 0.25 * loudest) high = false;
  }
  return onsets;
}

struct Take {
  StereoAudio audio;
  NotePitch pitch[3];
};

// Plays the phrase; the pitch of its notes is measured when asked for.
Take Play(Synth& synth, bool measurePitch, uint8_t modWheel = 0) {
  Take take{QuorvaneTest::RenderWithMidi(synth, kTakeLength, PhraseEvents(modWheel), 512), {}};
  for (size_t i = 0; measurePitch && i < 3; ++i)
    take.pitch[i] = MeasurePitch(take.audio, kPhrase[i]);
  return take;
}

std::string Category(const fs::path& path) {
  return path.parent_path().filename().string();
}

bool PlaysByItself(Synth& synth) {
  return RunningTypes(synth).count("Clock") != 0;
}

bool OneOf(const std::string& text, std::initializer_list<const char*> names) {
  return std::any_of(names.begin(), names.end(), [&](const char* n) { return text == n; });
}

// One pitch over another, 0 when either had none.
double Ratio(double upper, double lower) {
  return upper > 0.0 && lower > 0.0 ? upper / lower : 0.0;
}

// The pitch rules of an instrument: C4 an octave above C3 within 3 %, C3 at
// 50 Hz or above, and no note wobbling by more than half a semitone.
void ExpectFollowsTheKeys(const Take& take) {
  EXPECT_GE(take.pitch[0].hertz, 50.0) << "C3 plays below 50 Hz";
  EXPECT_NEAR(Ratio(take.pitch[1].hertz, take.pitch[0].hertz), 2.0, 0.06)
      << "C4 at " << take.pitch[1].hertz << " Hz, C3 at " << take.pitch[0].hertz << " Hz";
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_GT(take.pitch[i].hertz, 0.0) << "no pitch on key " << int{kPhrase[i].key};
    EXPECT_LE(take.pitch[i].wobble, 0.5) << "key " << int{kPhrase[i].key} << " wobbles";
  }
}

TEST_P(FactoryPatchTest, PlaysAPhraseCleanlyAndInTune) {
  const fs::path& path = GetParam();
  Synth synth;
  ASSERT_NO_FATAL_FAILURE(LoadCleanly(synth, path));
  const bool byItself = PlaysByItself(synth);
  const std::string category = Category(path);
  const bool pitched = OneOf(category, {"Basses", "Leads", "Pads"});
  const Take take = Play(synth, pitched || category == "Tutorials");
  const StereoAudio& a = take.audio;
  const double peak = std::max(PeakOf(a.left, 0, kTakeLength), PeakOf(a.right, 0, kTakeLength));
  const double balance =
      Decibels(RmsOf(a.left, 0, kTakeLength) / std::max(RmsOf(a.right, 0, kTakeLength), 1e-12));
  std::printf(
      "%-34s peak %6.1f dBFS  DC %+.4f %+.4f  L-R %+6.1f dB  C3 %6.1f Hz  "
      "C4/C3 %.3f  C5/C4 %.3f  wobble %.2f %.2f %.2f st\n",
      (Category(path) + "/" + path.stem().string()).c_str(), Decibels(peak), MeanOf(a.left),
      MeanOf(a.right), balance, take.pitch[0].hertz,
      Ratio(take.pitch[1].hertz, take.pitch[0].hertz),
      Ratio(take.pitch[2].hertz, take.pitch[1].hertz), take.pitch[0].wobble, take.pitch[1].wobble,
      take.pitch[2].wobble);

  EXPECT_TRUE(std::all_of(a.left.begin(), a.left.end(), [](float s) { return std::isfinite(s); }));
  EXPECT_TRUE(
      std::all_of(a.right.begin(), a.right.end(), [](float s) { return std::isfinite(s); }));
  EXPECT_LE(peak, kMinusOneDecibel) << "above -1 dBFS";
  EXPECT_NEAR(MeanOf(a.left), 0.0, 0.01) << "DC on the left";
  EXPECT_NEAR(MeanOf(a.right), 0.0, 0.01) << "DC on the right";
  EXPECT_LE(std::fabs(balance), 6.0) << "the sides differ by more than 6 dB";

  if (byItself) {
    EXPECT_GE(Onsets(a, 0, kTakeLength), 6) << "it plays no rhythm by itself";
  } else if (OneOf(category, {"Basses", "Leads", "Pads", "Effects", "Tutorials"})) {
    EXPECT_LT(std::max(PeakOf(a.left, 0, kPhrase[0].on), PeakOf(a.right, 0, kPhrase[0].on)), 1e-3)
        << "it sounds before a key is played";
    for (const PhraseNote& note : kPhrase) {
      EXPECT_GT(std::min(RmsOf(a.left, note.on, note.off), RmsOf(a.right, note.on, note.off)), 0.01)
          << "key " << int{note.key} << " is not heard on both sides";
    }
  }
  if (pitched) ExpectFollowsTheKeys(take);
}

// The RMS of both sides together over a stretch.
double StereoRmsOf(const StereoAudio& audio, uint64_t from, uint64_t to) {
  const double left = RmsOf(audio.left, from, to);
  const double right = RmsOf(audio.right, from, to);
  return std::sqrt(0.5 * (left * left + right * right));
}

// Where a take's energy lies about 40 Hz: fourth-order Butterworth low- and
// high-passes there (whose powers add up to the input's) split each side, per
// 50 ms.
constexpr double kLowestNoteHz = 40.0;
constexpr uint64_t kSplitFrame = 2400;  // 50 ms

// A fourth-order Butterworth low- or high-pass at 40 Hz: two biquad sections
// in a row (each one's b2 is its b0).
class Butterworth40Hz {
 public:
  explicit Butterworth40Hz(bool highPass) {
    const double w = 2.0 * M_PI * kLowestNoteHz / kSampleRate;
    const double q[2] = {0.5411961, 1.3065630};
    for (int k = 0; k < 2; ++k) {
      const double alpha = std::sin(w) / (2.0 * q[k]);
      const double edge = (highPass ? 1.0 + std::cos(w) : 1.0 - std::cos(w)) / (1.0 + alpha);
      b0_[k] = 0.5 * edge;
      b1_[k] = highPass ? -edge : edge;
      a1_[k] = -2.0 * std::cos(w) / (1.0 + alpha);
      a2_[k] = (1.0 - alpha) / (1.0 + alpha);
    }
  }
  double Filter(double x) {
    const double y = b0_[0] * x + z1_[0];
    z1_[0] = b1_[0] * x - a1_[0] * y + z2_[0];
    z2_[0] = b0_[0] * x - a2_[0] * y;
    const double out = b0_[1] * y + z1_[1];
    z1_[1] = b1_[1] * y - a1_[1] * out + z2_[1];
    z2_[1] = b0_[1] * y - a2_[1] * out;
    return out;
  }

 private:
  double b0_[2], b1_[2], a1_[2], a2_[2];
  double z1_[2] = {}, z2_[2] = {};
};

struct EnergyAbout40Hz {
  double above = 0.0;      // the share of the take's energy above 40 Hz
  double mostBelow = 0.0;  // the largest share below 40 Hz in 50 ms within 20 dB of the loudest
};

EnergyAbout40Hz SplitAt40Hz(const StereoAudio& audio) {
  const size_t frames = audio.left.size() / kSplitFrame;
  std::vector<double> below(frames, 0.0), above(frames, 0.0);
  for (const std::vector<float>* side : {&audio.left, &audio.right}) {
    Butterworth40Hz lowPass(false), highPass(true);
    const float* x = side->data();
    for (size_t k = 0; k < frames; ++k) {
      double low = 0.0, high = 0.0;
      for (const float* end = x + kSplitFrame; x != end; ++x) {
        const double l = lowPass.Filter(*x), h = highPass.Filter(*x);
        low += l * l;
        high += h * h;
      }
      below[k] += low;
      above[k] += high;
    }
  }
  double loudest = 0.0, sumBelow = 0.0, sumAbove = 0.0;
  for (size_t k = 0; k < frames; ++k) {
    loudest = std::max(loudest, below[k] + above[k]);
    sumBelow += below[k];
    sumAbove += above[k];
  }
  EnergyAbout40Hz split;
  split.above = sumAbove > 0.0 ? sumAbove / (sumAbove + sumBelow) : 0.0;
  for (size_t k = 0; k < frames; ++k) {
    const double energy = below[k] + above[k];
    if (energy > 0.0 && energy >= 0.01 * loudest)
      split.mostBelow = std::max(split.mostBelow, below[k] / energy);
  }
  return split;
}

// Stepping from one preset to the next needs no fader: every patch plays the
// phrase within 12 dB of the library's median loudness, none above -1 dBFS.
// And every patch is heard: at least 80 % of the take's energy lies above
// 40 Hz, and no 50 ms it sounds in (within 20 dB of its loudest) has more than
// 30 % below, which a note whose fundamental lies below 40 Hz has: the split
// keeps more than half of that fundamental below, and it holds 61 % of a
// saw's energy, 81 % of a square's and all of a sine's.
TEST(FactoryLibraryTest, EveryPatchPlaysThePhraseNearTheLibrarysMedianLevelAndAbove40Hz) {
  struct Level {
    std::string name;
    double rms = 0.0;   // dBFS over the whole take
    double peak = 0.0;  // dBFS
    EnergyAbout40Hz split;
  };
  std::vector<Level> levels;
  for (const fs::path& path : FactoryPatches()) {
    Synth synth;
    ASSERT_NO_FATAL_FAILURE(LoadCleanly(synth, path));
    const Take take = Play(synth, false);
    const StereoAudio& a = take.audio;
    levels.push_back(
        {Category(path) + "/" + path.stem().string(), Decibels(StereoRmsOf(a, 0, kTakeLength)),
         Decibels(std::max(PeakOf(a.left, 0, kTakeLength), PeakOf(a.right, 0, kTakeLength))),
         SplitAt40Hz(a)});
  }
  ASSERT_GE(levels.size(), 16u);
  std::vector<double> sorted;
  for (const Level& level : levels) sorted.push_back(level.rms);
  std::sort(sorted.begin(), sorted.end());
  const size_t middle = sorted.size() / 2;
  const double median =
      sorted.size() % 2 != 0 ? sorted[middle] : 0.5 * (sorted[middle - 1] + sorted[middle]);
  std::printf("median RMS %6.1f dBFS\n", median);
  for (const Level& level : levels) {
    std::printf(
        "%-34s RMS %6.1f dBFS  peak %6.1f dBFS  above 40 Hz %5.1f %%  below in 50 ms %5.1f %%\n",
        level.name.c_str(), level.rms, level.peak, 100.0 * level.split.above,
        100.0 * level.split.mostBelow);
    EXPECT_NEAR(level.rms, median, 12.0) << level.name << " plays at " << level.rms
                                         << " dBFS RMS, the library's median is " << median;
    EXPECT_LE(level.peak, Decibels(kMinusOneDecibel)) << level.name << " peaks above -1 dBFS";
    EXPECT_GE(level.split.above, 0.8) << level.name << " has " << 100.0 * (1.0 - level.split.above)
                                      << " % of its energy below " << kLowestNoteHz << " Hz";
    EXPECT_LE(level.split.mostBelow, 0.3)
        << level.name << " plays a note below " << kLowestNoteHz
        << " Hz: " << 100.0 * level.split.mostBelow << " % of 50 ms lies below";
  }
}

// A note held as long as a pad is held carries no DC: the mean of each side
// over a second of its sustain (the second after the first) stays within
// 0.005, for keys across the range. A patch that plays by itself holds no
// note: its short notes swing the mean of a second or two with the pattern,
// so its mean is taken over sixteen seconds of its own playing.
constexpr double kMostDC = 0.005;
constexpr uint64_t kOneSecond = 2 * kHalfSecond;
constexpr uint64_t kPatternSeconds = 16;

TEST_P(FactoryPatchTest, AHeldNoteCarriesNoDC) {
  const fs::path& path = GetParam();
  bool byItself = false;
  {
    Synth synth;
    ASSERT_NO_FATAL_FAILURE(LoadCleanly(synth, path));
    byItself = PlaysByItself(synth);
  }
  const auto expectNoDC = [&](const StereoAudio& audio, uint64_t from, const std::string& what) {
    const std::vector<float> left(audio.left.begin() + from, audio.left.end());
    const std::vector<float> right(audio.right.begin() + from, audio.right.end());
    EXPECT_NEAR(MeanOf(left), 0.0, kMostDC) << what << ": DC on the left";
    EXPECT_NEAR(MeanOf(right), 0.0, kMostDC) << what << ": DC on the right";
  };
  if (byItself) {
    Synth synth;
    ASSERT_NO_FATAL_FAILURE(LoadCleanly(synth, path));
    expectNoDC(QuorvaneTest::RenderWithMidi(synth, (kPatternSeconds + 1) * kOneSecond, {}, 512),
               kOneSecond, "by itself");
    return;
  }
  // C2 to C6, with the A4 a tuning note plays.
  for (const uint8_t key : {36, 48, 60, 69, 72, 84}) {
    Synth synth;
    ASSERT_NO_FATAL_FAILURE(LoadCleanly(synth, path));
    const std::vector<QuorvaneTest::TimedMidi> held = {{0, 0x90, key, 100}};
    expectNoDC(QuorvaneTest::RenderWithMidi(synth, 2 * kOneSecond, held, 512), kOneSecond,
               "key " + std::to_string(key));
  }
}

// What the texts of the other patches promise, as a listener hears it.
fs::path FactoryPatch(const std::string& category, const std::string& name) {
  return FactoryFolder() / category / (name + kExtension);
}

// Ping Pong Bells: the echoes of one bell go from side to side, so the tail
// has stretches loud on the left and quiet on the right, and the other way.
TEST(FactoryLibraryTest, PingPongBellsEchoesGoFromSideToSide) {
  Synth synth;
  ASSERT_NO_FATAL_FAILURE(LoadCleanly(synth, FactoryPatch("Effects", "Ping Pong Bells")));
  const StereoAudio a = QuorvaneTest::RenderWithMidi(
      synth, 3 * kOneSecond, {{0, 0x90, 72, 100}, {4800, 0x80, 72, 0}}, 512);
  int leftOnly = 0, rightOnly = 0;
  for (uint64_t start = kHalfSecond / 2; start + 480 <= a.left.size(); start += 480) {
    const double left = RmsOf(a.left, start, start + 480);
    const double right = RmsOf(a.right, start, start + 480);
    if (std::max(left, right) < 1e-3) continue;
    if (left > 4.0 * right) ++leftOnly;
    if (right > 4.0 * left) ++rightOnly;
  }
  EXPECT_GE(leftOnly, 5) << "no echo on the left alone";
  EXPECT_GE(rightOnly, 5) << "no echo on the right alone";
}

// Resonator Pluck: a hard key (velocity 127) plays about twice as loud as a
// middle one (64).
TEST(FactoryLibraryTest, ResonatorPluckHardKeyIsTwiceAsLoudAsAMiddleOne) {
  double peaks[2] = {};
  const uint8_t velocities[2] = {64, 127};
  for (int i = 0; i < 2; ++i) {
    Synth synth;
    ASSERT_NO_FATAL_FAILURE(LoadCleanly(synth, FactoryPatch("Leads", "Resonator Pluck")));
    const StereoAudio a = QuorvaneTest::RenderWithMidi(
        synth, kOneSecond, {{0, 0x90, 60, velocities[i]}, {kHalfSecond, 0x80, 60, 0}}, 512);
    peaks[i] = std::max(PeakOf(a.left, 0, kOneSecond), PeakOf(a.right, 0, kOneSecond));
  }
  ASSERT_GT(peaks[0], 1e-3);
  EXPECT_NEAR(peaks[1] / peaks[0], 2.0, 0.3);
}

// The sequences' texts name the notes their Quantizer lets through: those
// switches, and only those, are on in the running patch.
TEST(FactoryLibraryTest, SequencesQuantizeToTheNotesTheirTextsName) {
  struct Case {
    const char* name;
    std::set<int> notes;  // semitones above C
  };
  const Case cases[] = {{"Eight Step Run", {0, 3, 5, 7, 10}}, {"Random Walk", {0, 2, 4, 7, 9}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Synth synth;
    ASSERT_NO_FATAL_FAILURE(LoadCleanly(synth, FactoryPatch("Sequences", c.name)));
    int quantizers = 0;
    for (Quorvane::Module* module :
         synth.GetRunningDocument()->GetSynthState().GetEvaluationOrder()) {
      if (module->GetTypeName() != "Quantizer") continue;
      ++quantizers;
      std::set<int> on;
      for (int note = 0; note < 12; ++note) {
        const float* value = module->GetCVInputValue("inActive" + std::to_string(note + 1));
        ASSERT_NE(value, nullptr);
        if (*value > 5.0f) on.insert(note);
      }
      EXPECT_EQ(on, c.notes);
    }
    EXPECT_EQ(quantizers, 1);
  }
}

// What each tutorial's text teaches, as a listener hears it.
class TutorialTest : public testing::TestWithParam<fs::path> {};

TEST_P(TutorialTest, DoesWhatItsTextTeaches) {
  const fs::path& path = GetParam();
  const std::string name = path.stem().string();
  Synth synth;
  ASSERT_NO_FATAL_FAILURE(LoadCleanly(synth, path));
  const Take take = Play(synth, true);
  const StereoAudio& a = take.audio;
  if (name == "01 Oscillators") {
    ExpectFollowsTheKeys(take);
  } else if (name == "02 Envelopes and VCAs") {
    // The envelope closes when the key goes: the gaps end in silence.
    ExpectFollowsTheKeys(take);
    for (size_t i = 0; i + 1 < 3; ++i) {
      const uint64_t from = kPhrase[i + 1].on - 4800;
      EXPECT_LT(std::max(PeakOf(a.left, from, kPhrase[i + 1].on),
                         PeakOf(a.right, from, kPhrase[i + 1].on)),
                3e-3)
          << "still sounding after key " << int{kPhrase[i].key} << " was let go";
    }
  } else if (name == "03 Modulation") {
    // The LFO sweeps the filter while a key is held: the tone brightens and darkens.
    const std::vector<double> b = Brightness(a.left, kPhrase[1].on + 4800, kPhrase[1].off);
    ASSERT_FALSE(b.empty());
    EXPECT_GE(*std::max_element(b.begin(), b.end()) / *std::min_element(b.begin(), b.end()), 1.5);
  } else if (name == "04 Clocks and Sequencers") {
    EXPECT_TRUE(PlaysByItself(synth));
    EXPECT_GE(Onsets(a, 0, kPhrase[0].on + kHalfSecond), 2) << "no notes without a key";
  } else if (name == "05 Logic and Utilities") {
    // The logic gate replays the envelope while one key is held.
    for (const PhraseNote& note : kPhrase) {
      EXPECT_GE(Onsets(a, note.on, note.off), 2) << "key " << int{note.key};
    }
  } else if (name == "06 Filters") {
    ExpectFollowsTheKeys(take);
    // The mod wheel opens the filter on the left.
    Synth open;
    ASSERT_NO_FATAL_FAILURE(LoadCleanly(open, path));
    const Take opened = Play(open, false, 127);
    const std::vector<double> closedLeft = Brightness(a.left, kPhrase[1].on, kPhrase[1].off);
    const std::vector<double> openLeft =
        Brightness(opened.audio.left, kPhrase[1].on, kPhrase[1].off);
    ASSERT_FALSE(closedLeft.empty());
    ASSERT_FALSE(openLeft.empty());
    EXPECT_GE(openLeft.back() / closedLeft.back(), 1.5) << "the mod wheel does not open the SVF";
  } else {
    ADD_FAILURE() << "a tutorial this test does not know: say what it teaches";
  }
}

std::string TestName(const testing::TestParamInfo<fs::path>& info) {
  std::string name =
      info.param.parent_path().filename().string() + "_" + info.param.stem().string();
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(Installed, FactoryPatchTest, testing::ValuesIn(FactoryPatches()),
                         TestName);

std::vector<fs::path> Tutorials() {
  std::vector<fs::path> tutorials = FactoryPatches();
  std::erase_if(tutorials, [](const fs::path& path) { return Category(path) != "Tutorials"; });
  return tutorials;
}

INSTANTIATE_TEST_SUITE_P(Installed, TutorialTest, testing::ValuesIn(Tutorials()), TestName);

}  // namespace
