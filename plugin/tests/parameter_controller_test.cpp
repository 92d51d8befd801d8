// Parameter storage and controllers against a fake host callback: the
// mappings both ways, what reaches the host from which side, the vendor rule
// for name lengths, listener calls driven by values and versions, display
// texts, and host input that is out of range.

#include "plugin/multi_parameter_controller.h"

#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "plugin/parameter_storage.h"
#include "plugin/tests/support/fake_vst_host.h"

namespace {

// Controllers and storage are exercised directly, with a fake host that records the calls it gets.
// The storage holds a normalised value, a description and a version for each parameter; a
// controller maps between normalised and plain values and remembers what it last saw, which is how
// it notices changes made elsewhere. Most tests describe a parameter, build controllers, clear the
// host record, act, and then compare the storage, the recorded calls and the listener's changes.
// The storage must be sized before a controller is built on it.
constexpr uint64_t kCount = 8;

struct Change {
  uint64_t index;
  float value;
};

// Keeps the reports in the order of arrival, so tests can check how often a change was reported as
// well as its value.
class RecordingListener : public ZyqParameterListener {
 public:
  void ParameterChanged(uint64_t index, float plainValue) override {
    changes.push_back({index, plainValue});
  }
  std::vector<Change> changes;
};

class ParameterTest : public testing::Test {
 protected:
  ParameterTest() { storage.SetParameterCount(kCount); }

  // The name depends on the index alone and the factor is fixed, so two calls for one index differ
  // just in the arguments given. Parameters are automatable by default here, unlike a fresh
  // record.
  void Describe(uint64_t index, float min, float max, float mid, bool stepped = false,
                bool canAutomate = true, const char* formatter = nullptr,
                std::vector<std::string> names = {}) {
    storage.SetParameterInfo(index, "P" + std::to_string(index), min, max, mid, stepped,
                             canAutomate, formatter, 1.0f, std::move(names));
  }

  // Declared before the storage that keeps its address, so the host is built first and destroyed
  // last.
  FakeVstHost host;
  MultiParameterStorageVST storage{&host};
};

TEST_F(ParameterTest, AFreshParameterIsLinearZeroToOneAndNotAutomatable) {
  host.Clear();
  ZyqMultiParameterController gui(storage, true);
  storage.SetValue(3, 0.37f);
  EXPECT_EQ(gui.GetParameter(3), 0.37f);
  gui.BeginParameterChange(3);
  gui.SetParameter(3, 0.5f);
  gui.EndParameterChange(3);
  EXPECT_EQ(storage.GetValue(3), 0.5f);
  // The parameter is not automatable, so begin and end are held back; the value change itself is
  // still sent to the host.
  EXPECT_TRUE(host.CallsOf(kVstHostBeginEdit).empty());
  EXPECT_TRUE(host.CallsOf(kVstHostEndEdit).empty());
  ASSERT_EQ(host.CallsOf(kVstHostAutomate).size(), 1u);
  EXPECT_EQ(host.CallsOf(kVstHostAutomate)[0].index, 3);
  EXPECT_EQ(host.CallsOf(kVstHostAutomate)[0].opt, 0.5f);
}

TEST_F(ParameterTest, SkewedMappingPutsMidAtTheCentre) {
  // The centre of this range is 10010, so a mid of 1000 calls for a skewed curve through three
  // fixed points: 0 gives 20, 0.5 gives 1000 and 1 gives 20000.
  Describe(0, 20.0f, 20000.0f, 1000.0f);
  ZyqMultiParameterController synth(storage, false);
  synth.SetParameter(0, 1000.0f);
  EXPECT_NEAR(storage.GetValue(0), 0.5f, 1e-6f);
  const std::pair<float, float> cases[] = {{0.0f, 20.0f}, {1.0f, 20000.0f}, {0.5f, 1000.0f}};
  for (const auto& [normalized, plain] : cases) {
    storage.SetValue(0, normalized);
    EXPECT_NEAR(synth.GetParameter(0), plain, plain * 1e-5f) << normalized;
  }
  // Both ways meet again.
  for (const float plain : {20.0f, 55.0f, 440.0f, 5000.0f, 19999.0f}) {
    synth.SetParameter(0, plain);
    storage.SetValue(0, storage.GetValue(0));
    // A new controller has no memory of the plain value just set, so it must work it out from the
    // normalised value in the storage. The tolerance grows with the value because float rounding
    // does.
    ZyqMultiParameterController reader(storage, false);
    EXPECT_NEAR(reader.GetParameter(0), plain, plain * 1e-4f);
  }
}

TEST_F(ParameterTest, MidWithinATenThousandthOfTheCentreIsLinear) {
  // A ten-thousandth of the range 10 is 0.001. A mid of 5.0009 is 0.0009 off the centre and counts
  // as linear; 5.0011 is 0.0011 off and is skewed.
  Describe(0, 0.0f, 10.0f, 5.0009f);
  Describe(1, 0.0f, 10.0f, 5.0011f);
  ZyqMultiParameterController synth(storage, false);
  storage.SetValue(0, 0.25f);
  storage.SetValue(1, 0.25f);
  EXPECT_EQ(synth.GetParameter(0), 2.5f);
  EXPECT_NE(synth.GetParameter(1), 2.5f);
  EXPECT_EQ(storage.CopyParameterInfo(0).skewed, 0.0f);
  EXPECT_EQ(storage.CopyParameterInfo(1).skewed, 1.0f);
}

TEST_F(ParameterTest, SteppedMappingGivesEachValueAnEqualShare) {
  // The four values 0 to 3 each get a quarter of the normalised range: 0.24 is still 0 and 0.25 is
  // already 1. At 1.0 the result has to stay at 3, not run on to a fifth step.
  Describe(2, 0.0f, 3.0f, 1.5f, true);
  ZyqMultiParameterController synth(storage, false);
  const std::pair<float, float> cases[] = {{0.0f, 0.0f},  {0.24f, 0.0f}, {0.25f, 1.0f},
                                           {0.49f, 1.0f}, {0.5f, 2.0f},  {0.74f, 2.0f},
                                           {0.75f, 3.0f}, {1.0f, 3.0f}};
  for (const auto& [normalized, plain] : cases) {
    storage.SetValue(2, normalized);
    EXPECT_EQ(synth.GetParameter(2), plain) << normalized;
  }
  // The way back divides by the range, 2 / 3, and does not use the start of the share, 0.5. Since
  // 0.667 lies within 0.5..0.75, it still reads back as 2.
  synth.SetParameter(2, 2.0f);
  EXPECT_EQ(storage.GetValue(2), 2.0f / 3.0f);
  EXPECT_EQ(storage.GetValue(2), 0.6666667f);
}

TEST_F(ParameterTest, OnlyAGuiSideControllerWithoutGuardTellsTheHost) {
  Describe(1, 0.0f, 1.0f, 0.5f, false, true);
  ZyqMultiParameterController synth(storage, false);
  ZyqMultiParameterController gui(storage, true);
  host.Clear();

  // A synth-side controller changes the storage but keeps silent towards the host, even for an
  // automatable parameter.
  synth.BeginParameterChange(1);
  synth.SetParameter(1, 0.25f);
  synth.EndParameterChange(1);
  EXPECT_EQ(storage.GetValue(1), 0.25f);
  EXPECT_TRUE(host.calls.empty());

  gui.BeginParameterChange(1);
  gui.SetParameter(1, 0.75f);
  gui.EndParameterChange(1);
  ASSERT_EQ(host.calls.size(), 3u);
  EXPECT_EQ(host.calls[0].opcode, kVstHostBeginEdit);
  EXPECT_EQ(host.calls[1].opcode, kVstHostAutomate);
  EXPECT_EQ(host.calls[1].index, 1);
  EXPECT_EQ(host.calls[1].opt, 0.75f);
  EXPECT_EQ(host.calls[2].opcode, kVstHostEndEdit);

  // The same normalised value again: nothing stored, nothing sent.
  host.Clear();
  gui.SetParameter(1, 0.75f);
  EXPECT_TRUE(host.calls.empty());

  {
    // The guard is a counter, so guards on one controller can be nested, and a guard on null does
    // nothing. While the count is above zero, edits reach the storage but not the host.
    ParameterAutomationGuard guard(&gui);
    ParameterAutomationGuard nested(&gui);
    ParameterAutomationGuard none(nullptr);
    gui.BeginParameterChange(1);
    gui.SetParameter(1, 0.5f);
    gui.EndParameterChange(1);
  }
  EXPECT_EQ(storage.GetValue(1), 0.5f);
  EXPECT_TRUE(host.calls.empty());
  // Both guards have left their scope, so the count is back at 0 and the next change is sent
  // again.
  EXPECT_EQ(gui.automationGuard.load(), 0);

  gui.SetParameter(1, 0.125f);
  EXPECT_EQ(host.CallsOf(kVstHostAutomate).size(), 1u);
}

// A host write the controller has not seen yet (the engine's controller
// reads no values between patch loads): setting the value it last saw again
// must reach the storage and the host, or the host keeps a value the patch
// does not have.
TEST_F(ParameterTest, AValueSetAfterAnUnseenHostWriteReachesTheStorage) {
  for (const bool guiSide : {false, true}) {
    Describe(6, 0.0f, 1.0f, 0.5f, false, true);
    storage.SetValue(6, 0.0f);
    ZyqMultiParameterController engine(storage, guiSide);
    // The controller was built when the value was 0 and has not read since. Comparing the new 0
    // with its own memory would find no change and leave 0.9 in the storage; the comparison has to
    // be with the stored value.
    storage.SetValue(6, 0.9f);  // the host
    host.Clear();
    engine.SetParameter(6, 0.0f);
    EXPECT_EQ(storage.GetValue(6), 0.0f) << guiSide;
    // Both kinds of controller must write the storage, but only the GUI side tells the host.
    EXPECT_EQ(host.CallsOf(kVstHostAutomate).size(), guiSide ? 1u : 0u) << guiSide;
    // Nothing changed since: nothing more is stored or sent.
    host.Clear();
    engine.SetParameter(6, 0.0f);
    EXPECT_TRUE(host.calls.empty()) << guiSide;
  }
}

TEST_F(ParameterTest, OutOfRangeIndicesAreIgnored) {
  ZyqMultiParameterController gui(storage, true);
  host.Clear();
  // The first index past the end, the one after it, 2^40, whose low 32 bits are zero and would
  // turn into index 0 if cut to 32 bits, and the largest value of the type.
  for (const uint64_t index : {kCount, kCount + 1, uint64_t{1} << 40, ~uint64_t{0}}) {
    gui.SetParameter(index, 0.5f);
    gui.BeginParameterChange(index);
    gui.EndParameterChange(index);
    EXPECT_EQ(gui.GetParameter(index), 0.0f);
    storage.SetValue(index, 0.5f);
    storage.SetValueAndAutomate(index, 0.5f);
    storage.BeginEdit(index);
    storage.EndEdit(index);
    EXPECT_EQ(storage.GetValue(index), 0.0f);
    storage.SetParameterInfo(index, "x", 0, 1, 0.5f, false, true, nullptr, 1.0f, {});
  }
  EXPECT_TRUE(host.calls.empty());
  EXPECT_EQ(storage.GetParameterCount(), kCount);
}

TEST_F(ParameterTest, HostValuesAreKeptWithinZeroToOne) {
  Describe(0, 0.0f, 3.0f, 1.5f, true);
  ZyqMultiParameterController synth(storage, false);
  // Comparisons with not-a-number are false, so a plain clamp can let it through; here it has to
  // become 0. The infinities go to the nearer end of the range.
  const std::pair<float, float> cases[] = {{std::numeric_limits<float>::quiet_NaN(), 0.0f},
                                           {-1.0f, 0.0f},
                                           {7.0f, 1.0f},
                                           {std::numeric_limits<float>::infinity(), 1.0f},
                                           {-std::numeric_limits<float>::infinity(), 0.0f}};
  for (const auto& [given, kept] : cases) {
    storage.SetValue(0, given);
    EXPECT_EQ(storage.GetValue(0), kept) << given;
    EXPECT_TRUE(std::isfinite(synth.GetParameter(0)));
  }
}

TEST_F(ParameterTest, TheHostOnlyEverSeesFiniteValuesWithinZeroToOne) {
  Describe(0, 20.0f, 20000.0f, 1000.0f);
  // Degenerate descriptions: no range, and mid outside the range.
  Describe(1, 5.0f, 5.0f, 7.0f);
  Describe(2, 0.0f, 1.0f, 2.0f);
  ZyqMultiParameterController gui(storage, true);
  host.Clear();
  for (const uint64_t index : {0, 1, 2}) {
    for (const float plain : {-1e30f, 0.0f, 1e30f, std::numeric_limits<float>::infinity(),
                              std::numeric_limits<float>::quiet_NaN(), 3.0f}) {
      gui.SetParameter(index, plain);
      EXPECT_TRUE(std::isfinite(gui.GetParameter(index))) << index << " " << plain;
    }
  }
  for (const HostCall& call : host.CallsOf(kVstHostAutomate)) {
    EXPECT_GE(call.opt, 0.0f);
    EXPECT_LE(call.opt, 1.0f);
  }
  // Without this check the loop above would also pass if no call had been recorded at all.
  EXPECT_FALSE(host.CallsOf(kVstHostAutomate).empty());
}

TEST_F(ParameterTest, AnUnchangedDescriptionKeepsItsFormatterAndVersion) {
  Describe(0, 0.0f, 1.0f, 0.5f, false, true, "percent");
  const uint64_t version = storage.GetVersion(0);
  EXPECT_EQ(version, 1u);
  // Name, range and flags are the same, so the new formatter and names are ignored and the version
  // stays. The text below is still a percentage.
  Describe(0, 0.0f, 1.0f, 0.5f, false, true, "hertz", {"a", "b"});
  EXPECT_EQ(storage.GetVersion(0), version);
  storage.SetValue(0, 0.5f);
  char text[16];
  storage.FormatParameterDisplay(0, text, sizeof text);
  EXPECT_STREQ(text, "50.0%");
  EXPECT_TRUE(storage.CopyParameterInfo(0).formatterIndex.empty());

  // Any change of name, range or flags takes the whole description.
  Describe(0, 0.0f, 1.0f, 0.5f, false, false, "hertz");
  // Turning off canAutomate is enough for the whole description to be taken, including the
  // formatter that was ignored before.
  EXPECT_EQ(storage.GetVersion(0), version + 1);
  storage.FormatParameterDisplay(0, text, sizeof text);
  EXPECT_STREQ(text, "0.500Hz");
}

TEST_F(ParameterTest, SyncParametersCallsTheListenerOncePerChange) {
  Describe(0, 20.0f, 20000.0f, 1000.0f);
  ZyqMultiParameterController gui(storage, true);
  RecordingListener listener;

  // No listener: nothing happens, and the change is still pending after.
  storage.SetValue(0, 0.5f);
  // Without a listener the change must not be marked as seen, or the sync after attaching one
  // would have nothing to report.
  gui.SyncParameters();
  gui.listener = &listener;
  gui.SyncParameters();
  ASSERT_EQ(listener.changes.size(), 1u);
  EXPECT_EQ(listener.changes[0].index, 0u);
  EXPECT_NEAR(listener.changes[0].value, 1000.0f, 0.05f);
  gui.SyncParameters();
  EXPECT_EQ(listener.changes.size(), 1u);

  // A description change without a value change is reported too.
  Describe(0, 0.0f, 10.0f, 5.0f);
  gui.SyncParameters();
  // The stored 0.5 has not changed, but in the new range 0..10 it means 5, so the listener has to
  // hear the new plain value.
  ASSERT_EQ(listener.changes.size(), 2u);
  EXPECT_EQ(listener.changes[1].value, 5.0f);

  // GetParameter reports what it picks up before it answers.
  storage.SetValue(0, 0.25f);
  // The value 0.25 of 0..10 is 2.5. The first read reports the change and remembers it, so the
  // second read gives the same answer without another report.
  EXPECT_EQ(gui.GetParameter(0), 2.5f);
  ASSERT_EQ(listener.changes.size(), 3u);
  EXPECT_EQ(listener.changes[2].value, 2.5f);
  EXPECT_EQ(gui.GetParameter(0), 2.5f);
  EXPECT_EQ(listener.changes.size(), 3u);

  // Its own change is no news to a controller; another controller hears it.
  ZyqMultiParameterController synth(storage, false);
  RecordingListener synthListener;
  synth.listener = &synthListener;
  // The controller that sets a value records it as seen in the same step, so its own sync stays
  // quiet while synth, built before the change, reports it.
  gui.SetParameter(0, 7.5f);
  gui.SyncParameters();
  EXPECT_EQ(listener.changes.size(), 3u);
  synth.SyncParameters();
  ASSERT_EQ(synthListener.changes.size(), 1u);
  EXPECT_EQ(synthListener.changes[0].value, 7.5f);
}

TEST_F(ParameterTest, ACopySharesStorageAndListenerButHasItsOwnArraysAndGuard) {
  RecordingListener listener;
  ZyqMultiParameterController gui(storage, true);
  gui.listener = &listener;
  // The guard is raised before copying, so the copy starts with a count of 1. It has its own
  // counter and this guard lowers only the one in gui, hence the manual decrease below.
  ParameterAutomationGuard guard(&gui);
  ZyqMultiParameterController copy(gui);
  EXPECT_EQ(&copy.GetStorage(), &storage);
  EXPECT_EQ(copy.listener, &listener);
  EXPECT_TRUE(copy.IsGuiSide());
  EXPECT_EQ(copy.automationGuard.load(), 1);
  copy.automationGuard.fetch_sub(1);
  EXPECT_EQ(gui.automationGuard.load(), 1);

  host.Clear();
  copy.SetParameter(4, 0.5f);
  // The copy is no longer guarded and tells the host, although gui still is.
  EXPECT_EQ(host.CallsOf(kVstHostAutomate).size(), 1u);
  // The source has not seen the change yet and reports it.
  EXPECT_EQ(gui.GetParameter(4), 0.5f);
  ASSERT_EQ(listener.changes.size(), 1u);
  EXPECT_EQ(listener.changes[0].index, 4u);
}

TEST_F(ParameterTest, TheEngineGetsAGuiSideControllerOverTheSameStorage) {
  ZyqMultiParameterController synth(storage, false);
  std::unique_ptr<ZyqParameterControllerInterface> made = synth.MakeGuiSideController();
  // The result comes back as the interface type. The cast gives null for another class, and the
  // assertion then stops the test before the pointer is used.
  auto* engineSide = dynamic_cast<ZyqMultiParameterController*>(made.get());
  ASSERT_NE(engineSide, nullptr);
  EXPECT_TRUE(engineSide->IsGuiSide());
  EXPECT_EQ(&engineSide->GetStorage(), &storage);
  EXPECT_EQ(engineSide->listener, nullptr);
  EXPECT_EQ(engineSide->GetParameterCount(), kCount);
}

// The count is fixed when the controller is built, here 0, so even index 0 is out of range:
// setting it is ignored and reading it gives 0.
TEST_F(ParameterTest, AControllerMadeBeforeTheCountHasNoParameters) {
  MultiParameterStorageVST empty(&host);
  ZyqMultiParameterController controller(empty, true);
  EXPECT_EQ(controller.GetParameterCount(), 0u);
  controller.SetParameter(0, 1.0f);
  EXPECT_EQ(controller.GetParameter(0), 0.0f);
}

TEST_F(ParameterTest, DisplayTexts) {
  // Four names for four steps match one to one: 0.6 falls in the third quarter, which is step 2
  // and the name "Saw".
  Describe(0, 0.0f, 3.0f, 1.5f, true, false, nullptr, {"Sine", "Tri", "Saw", "Square"});
  // Two names share four steps. 0.45 is the second step and still in the first half, "Low"; 0.55
  // is the third step and in the second half, "High".
  Describe(1, 1.0f, 4.0f, 2.5f, true, false, nullptr, {"Low", "High"});
  Describe(2, 0.0f, 1.0f, 0.5f, false, false, "percent");
  storage.SetParameterInfo(3, "Cutoff", 0.0f, 1.0f, 0.5f, false, false, "hertz in kilohertz", 2.0f,
                           {});
  const auto display = [this](uint64_t index, float value) {
    storage.SetValue(index, value);
    // Eight bytes hold seven characters and the terminator, which is the limit the texts below
    // must keep to.
    char text[8];
    storage.FormatParameterDisplay(index, text, sizeof text);
    return std::string(text);
  };
  EXPECT_EQ(display(0, 0.0f), "Sine");
  EXPECT_EQ(display(0, 0.6f), "Saw");
  EXPECT_EQ(display(0, 1.0f), "Square");
  // Fewer names than steps: names share the range.
  EXPECT_EQ(display(1, 0.0f), "Low");
  EXPECT_EQ(display(1, 0.45f), "Low");
  EXPECT_EQ(display(1, 0.55f), "High");
  EXPECT_EQ(display(2, 0.5f), "50.0%");
  // The factor applies, and the text keeps to 7 characters.
  EXPECT_EQ(display(3, 0.5f), "1000kHz");
  EXPECT_EQ(display(3, 1.0f), "2000kHz");
  EXPECT_EQ(display(2, 1.0f), "100.0%");
  // Names on a continuous 0..1 parameter: equal shares of the range (the
  // value itself stays where the host put it).
  Describe(4, 0.0f, 1.0f, 0.5f, false, false, nullptr, {"1/4", "1/8", "1/16"});
  EXPECT_EQ(display(4, 0.0f), "1/4");
  // Each of the three names covers a third, so 0.34 is just past the first boundary at 0.333. At
  // 1.0 the last name must be kept, as there is no fourth.
  EXPECT_EQ(display(4, 0.34f), "1/8");
  EXPECT_EQ(display(4, 1.0f), "1/16");
  EXPECT_EQ(storage.GetValue(4), 1.0f);
  storage.SetValue(4, 0.4f);
  EXPECT_EQ(storage.GetValue(4), 0.4f);

  // The buffer starts with other text, so "N/A" shows that an index out of range still writes a
  // result.
  char text[8] = "x";
  storage.FormatParameterDisplay(kCount, text, sizeof text);
  EXPECT_STREQ(text, "N/A");
}

// ---------------------------------------------------------------------------
// The host's vendor string

struct VendorCase {
  // An empty optional stands for a host that gives no answer to the vendor question, which is
  // different from having no callback to ask.
  std::optional<std::string> vendor;
  bool hasCallback;
  int64_t maxNameLength;
};

TEST(ParameterStorageVendorTest, OnlyTheVendorMagixGetsShortNames) {
  // The match is exact: a longer name, lower case and a shortened name all get 64. So does "MAGIX"
  // itself when there is no callback through which to ask for it.
  const VendorCase cases[] = {
      {"MAGIX", true, 8},  {"MAGIX Software", true, 64}, {"magix", true, 64},  {"MAGI", true, 64},
      {"Other", true, 64}, {std::nullopt, true, 64},     {"MAGIX", false, 64},
  };
  for (const VendorCase& c : cases) {
    FakeVstHost host(c.vendor, c.hasCallback);
    MultiParameterStorageVST storage(&host);
    EXPECT_EQ(storage.MaxNameLength(), c.maxNameLength) << c.vendor.value_or("(no answer)");
    EXPECT_EQ(storage.MaxValueLength(), 8);
  }
  // With no host pointer at all, the storage must still be usable and falls back to the long
  // names.
  MultiParameterStorageVST noEffect(nullptr);
  EXPECT_EQ(noEffect.MaxNameLength(), 64);
}

TEST(ParameterStorageVendorTest, AVendorStringWithoutTerminatorIsCutOff) {
  FakeVstHost host;
  // The overrun is four times the maximum vendor string length, so reading has to stop at a bound
  // of its own. The result matches no known vendor and gives 64.
  host.vendorOverrun = 4 * kVstMaxVendorStringLength;
  MultiParameterStorageVST storage(&host);
  EXPECT_EQ(storage.MaxNameLength(), 64);
}

TEST(ParameterStorageVendorTest, UpdateDisplayAsksTheHostToReload) {
  FakeVstHost host;
  MultiParameterStorageVST storage(&host);
  // Clearing drops any calls made while the storage was being built, so exactly one call can be
  // expected.
  host.Clear();
  storage.UpdateDisplay();
  ASSERT_EQ(host.calls.size(), 1u);
  EXPECT_EQ(host.calls[0].opcode, kVstHostUpdateDisplay);
}

}  // namespace
