/*
 * Tests the DSP side: ports that register themselves with their owner, the per-class registry that
 * gives them ids, the reset and sample rate sequence, and the ports used on their own. The
 * registry is shared by all instances of a class and filled while the first one is constructed, so
 * results depend on how many instances came before; tests therefore use a separate template tag or
 * a local struct. Ids come from the class, while the port found by an id belongs to the instance
 * that is asked. The last tests repeat this for a composite that publishes the ports of the DSPs
 * it holds.
 */
#include "engine/nd4_module.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using nd4::PortKind;

// Holds the state as it was when a hook ran. Looking at the DSP afterwards would show only the
// final state and not the order of the steps.
struct HookCall {
  std::string hook;
  bool firstBlock;
  float markerA;
  float markerB;
};

// One DSP class per Tag, so each test starts with a fresh class IO registry.
template <int Tag>
class ProbeImp : public nd4::Module<ProbeImp<Tag>> {
 public:
  explicit ProbeImp(float rate) : nd4::Module<ProbeImp<Tag>>(rate) {}

  // Adds up the sample counts, so a test can tell from the total whether and with what length it
  // was called.
  void ProcessBlock(std::uint64_t n) { processed += n; }
  void OnSampleRateChanged() override { Record("rate"); }
  void OnReset() override { Record("reset"); }

  // Declared out of name order on purpose.
  nd4::InputVar inB{this, "inB", 1.0f};
  nd4::InputVar inA{this, "inA", 2.0f};
  nd4::OutputVar outValue{this, "outValue", 0.5f};
  nd4::OutputLed outLed{this, "outLed"};
  nd4::InputBuffer inSignal{this, "inSignal"};
  nd4::OutputBuffer outSignal{this, "outSignal", 0.0f};
  nd4::InputMidi inMidi{this, "inMidi"};
  nd4::OutputMidi outMidi{this, "outMidi"};
  nd4::InputVar unowned{nullptr, "unowned", 0.0f};

  std::uint64_t processed = 0;
  std::vector<HookCall> hooks;

 private:
  void Record(const char* hook) {
    // firstBlock needs this-> because the base class depends on Tag, and the compiler does not
    // search such a base for a plain name.
    hooks.push_back({hook, this->firstBlock, inA.changeMarker, inB.changeMarker});
  }
};

TEST(Nd4Registry, FirstInstanceRegistersSecondCompletesThirdChangesNothing) {
  using Probe = ProbeImp<1>;
  // All three instances stay alive together, so their ports have different addresses and the
  // comparisons below can tell them apart.
  auto first = std::make_unique<Probe>(44100.0f);
  EXPECT_FALSE(first->IsIORegistryComplete());
  // A reference to the live registry, not a copy, so the size check after the third instance sees
  // any late addition.
  const auto& byName = Probe::Registry().ByName();
  ASSERT_EQ(byName.size(), 8u);  // "unowned" is in no registry
  EXPECT_THROW(first->GetIOId("unowned"), std::out_of_range);

  const std::vector<std::pair<std::string, PortKind>> expected = {
      {"inA", PortKind::CVInput},           {"inB", PortKind::CVInput},
      {"inMidi", PortKind::MidiInput},      {"inSignal", PortKind::AudioInput},
      {"outLed", PortKind::CVOutput},       {"outMidi", PortKind::MidiOutput},
      {"outSignal", PortKind::AudioOutput}, {"outValue", PortKind::CVOutput}};
  auto it = byName.begin();
  // Walks the table and the registry side by side. The size was asserted above, so the iterator
  // cannot run past the end.
  for (const auto& [name, kind] : expected) {
    ASSERT_EQ(it->first, name);
    EXPECT_EQ(it->second.kind, kind) << name;
    EXPECT_EQ(first->GetIOName(it->second.id), name);
    ++it;
  }
  EXPECT_EQ(first->GetIOId("inA"), first->GetPortId(first->inA));
  EXPECT_EQ(first->GetIOId("outLed"), first->GetPortId(first->outLed));

  // The first port of a second instance brings a name that is already registered, and that marks
  // the registry complete. Until then the class cannot know that the first instance has declared
  // its last port.
  auto second = std::make_unique<Probe>(44100.0f);
  EXPECT_TRUE(second->IsIORegistryComplete());
  auto third = std::make_unique<Probe>(48000.0f);
  EXPECT_TRUE(third->IsIORegistryComplete());
  EXPECT_EQ(byName.size(), 8u);

  // Ids taken from the first instance find each instance's own ports.
  const std::int64_t inA = first->GetIOId("inA");
  const std::int64_t outValue = first->GetIOId("outValue");
  const std::int64_t outLed = first->GetIOId("outLed");
  const std::int64_t inSignal = first->GetIOId("inSignal");
  const std::int64_t outSignal = first->GetIOId("outSignal");
  const std::int64_t inMidi = first->GetIOId("inMidi");
  const std::int64_t outMidi = first->GetIOId("outMidi");
  for (Probe* probe : {first.get(), second.get(), third.get()}) {
    EXPECT_EQ(&probe->GetCVInputById(inA), &probe->inA);
    EXPECT_EQ(&probe->GetCVOutputById(outValue), &probe->outValue);
    // An LED is also an OutputVar, so it is found among the CV outputs and has no kind of its own.
    EXPECT_EQ(&probe->GetCVOutputById(outLed), &probe->outLed);
    EXPECT_EQ(&probe->GetAudioInputById(inSignal), &probe->inSignal);
    EXPECT_EQ(&probe->GetAudioOutputById(outSignal), &probe->outSignal);
    EXPECT_EQ(&probe->GetMidiInputById(inMidi), &probe->inMidi);
    EXPECT_EQ(&probe->GetMidiOutputById(outMidi), &probe->outMidi);
  }
}

// Names are ordered by byte value, so upper case comes before lower case: Z is 90 and b is 98,
// which puts inZ ahead of inb although inb was declared first.
TEST(Nd4Registry, ListsHoldThisInstancesPortsInByteOrderOfNames) {
  struct OrderImp : nd4::Module<OrderImp> {
    explicit OrderImp(float rate) : Module(rate) {}
    void ProcessBlock(std::uint64_t) {}
    nd4::InputVar inb{this, "inb", 0.0f};
    nd4::InputVar inZ{this, "inZ", 0.0f};
    nd4::InputVar inA{this, "inA", 0.0f};
    nd4::OutputVar outX{this, "outX", 0.0f};
    nd4::OutputLed outLed{this, "outLed"};
    nd4::InputBuffer inAudio{this, "inAudio"};
    nd4::OutputBuffer outAudio{this, "outAudio", 0.0f};
  };
  OrderImp first(44100.0f);
  // The lists are taken from the second instance, whose ports did not fill the registry. They must
  // still point to its own members.
  OrderImp second(44100.0f);
  const auto inputs = second.GetCVInputs();
  ASSERT_EQ(inputs.size(), 3u);
  EXPECT_EQ(inputs[0], std::make_pair(std::string("inA"), &second.inA));
  EXPECT_EQ(inputs[1], std::make_pair(std::string("inZ"), &second.inZ));
  EXPECT_EQ(inputs[2], std::make_pair(std::string("inb"), &second.inb));
  const auto outputs = second.GetCVOutputs();
  ASSERT_EQ(outputs.size(), 2u);
  // Without the cast make_pair would deduce a pointer to OutputLed, which makes a different pair
  // type from the entries of the list.
  EXPECT_EQ(outputs[0],
            std::make_pair(std::string("outLed"), static_cast<nd4::OutputVar*>(&second.outLed)));
  EXPECT_EQ(outputs[1], std::make_pair(std::string("outX"), &second.outX));
  EXPECT_EQ(second.GetAudioInputs(),
            (nd4::PortList<nd4::InputBuffer>{{"inAudio", &second.inAudio}}));
  EXPECT_EQ(second.GetAudioOutputs(),
            (nd4::PortList<nd4::OutputBuffer>{{"outAudio", &second.outAudio}}));
}

// A repeated name is taken as the start of a second instance, even inside one object. Registration
// stops there, so inLate gets no id, and "inX" keeps the id of the first port that used it.
TEST(Nd4Registry, RepeatedNameCompletesAtOnceAndLeavesLaterPortsOut) {
  struct RepeatImp : nd4::Module<RepeatImp> {
    explicit RepeatImp(float rate) : Module(rate) {}
    void ProcessBlock(std::uint64_t) {}
    nd4::InputVar inX{this, "inX", 0.0f};
    nd4::InputVar inX2{this, "inX", 0.0f};
    nd4::InputVar inLate{this, "inLate", 0.0f};
  };
  RepeatImp dsp(44100.0f);
  EXPECT_TRUE(dsp.IsIORegistryComplete());
  EXPECT_EQ(dsp.GetIOId("inX"), dsp.GetPortId(dsp.inX));
  EXPECT_THROW(dsp.GetIOId("inLate"), std::out_of_range);
}

// The message gives kinds as numbers: 0 audio input, 2 CV input, 3 CV output, 4 MIDI input, 5 MIDI
// output. Reordering PortKind would change the text and break these cases.
TEST(Nd4Registry, TypedLookupOfWrongKindNamesBothKindsAndTheId) {
  using Probe = ProbeImp<2>;
  Probe dsp(44100.0f);
  struct Case {
    std::int64_t id;
    int expected;
    int found;
    std::function<void()> lookup;
  };
  const std::int64_t outValue = dsp.GetIOId("outValue");
  const std::int64_t inA = dsp.GetIOId("inA");
  const std::int64_t outMidi = dsp.GetIOId("outMidi");
  const std::vector<Case> cases = {
      {outValue, 2, 3, [&] { dsp.GetCVInputById(outValue); }},
      {inA, 3, 2, [&] { dsp.GetCVOutputById(inA); }},
      {outMidi, 0, 5, [&] { dsp.GetAudioInputById(outMidi); }},
      {inA, 4, 2, [&] { dsp.GetMidiInputById(inA); }},
  };
  for (const Case& c : cases) {
    // Written out instead of EXPECT_THROW because the message is checked as well. An unknown id
    // throws out_of_range, which is not a runtime_error, so it would not be mistaken for the
    // expected error.
    try {
      c.lookup();
      ADD_FAILURE() << "no error for id " << c.id;
    } catch (const std::runtime_error& error) {
      EXPECT_EQ(std::string(error.what()), "asked for io type " + std::to_string(c.expected) +
                                               " but found io type " + std::to_string(c.found) +
                                               " for io with id " + std::to_string(c.id));
    }
  }
}

TEST(Nd4Registry, UnknownIdsAndNamesAreOutOfRange) {
  ProbeImp<3> dsp(44100.0f);
  // Must be a number that no port has as its id: 1048576, against eight registered ports.
  const std::int64_t unknown = 1 << 20;
  EXPECT_THROW(dsp.GetIOName(unknown), std::out_of_range);
  EXPECT_THROW(dsp.GetIOId("inNothing"), std::out_of_range);
  EXPECT_THROW(dsp.GetCVInputById(unknown), std::out_of_range);
  EXPECT_THROW(dsp.GetAudioOutputById(unknown), std::out_of_range);
  EXPECT_THROW(dsp.GetMidiOutputById(unknown), std::out_of_range);
}

TEST(Nd4Module, ConstructionStateOfTheBaseAndThePorts) {
  ProbeImp<4> dsp(48000.0f);
  EXPECT_EQ(dsp.sampleRate, 48000.0f);
  EXPECT_TRUE(dsp.firstBlock);
  EXPECT_EQ(dsp.inB.value, 1.0f);
  EXPECT_EQ(dsp.inB.lastValue, 1.0f);
  // The marker starts at 1 although value and lastValue agree, so a new input counts as changed
  // until its first Commit.
  EXPECT_EQ(dsp.inB.changeMarker, 1.0f);
  EXPECT_EQ(dsp.inB.valueAddress, &dsp.inB.value);
  EXPECT_EQ(dsp.outValue.valueAddress, &dsp.outValue.value);
  EXPECT_EQ(dsp.outLed.value, 0.0f);
  // The float nearest to 0.996, written with enough digits for an exact comparison.
  EXPECT_EQ(dsp.outLed.decay, 0.9959999918937683f);
  EXPECT_TRUE(dsp.inSignal.IsUnconnected());
  // An unconnected input points to shared silence, and a MIDI input to a shared empty stream, so
  // reading needs no null check.
  EXPECT_EQ(dsp.inSignal.defaultBuffer, &nd4::SilentBuffer());
  EXPECT_FALSE(dsp.inSignal.carriesBlockConstant);
  EXPECT_FALSE(dsp.inSignal.acceptsBlockConstant);
  EXPECT_EQ(dsp.inMidi.sourceStream, &nd4::EmptyMidiStream());
  // An output offers its own events until the pointer is redirected to another stream.
  EXPECT_EQ(dsp.outMidi.streamPointer, &dsp.outMidi);
  EXPECT_EQ(dsp.outMidi.count, 0);
  for (const nd4::MidiRecord& record : dsp.outMidi.events) {
    EXPECT_EQ(record.message, 0u);
    EXPECT_EQ(record.time, 0);
  }
  EXPECT_EQ(dsp.SpecialRequest("io.setOutputBuffers", 0.0, nullptr), 0);
}

TEST(Nd4Module, ProcessEntriesRouteToTheDspClass) {
  struct SecondImp : nd4::Module<SecondImp> {
    explicit SecondImp(float rate) : Module(rate) {}
    void ProcessBlock(std::uint64_t n) { first += n; }
    void ProcessSecondBlock(std::uint64_t n) { second += n; }
    std::uint64_t first = 0;
    std::uint64_t second = 0;
  };
  SecondImp withSecond(44100.0f);
  // Calls go through the base class, so the test covers the dispatch to the DSP class and not just
  // its own methods.
  nd4::ModuleBase& base = withSecond;
  base.Process(22);
  base.ProcessSecond(5);
  EXPECT_EQ(withSecond.first, 22u);
  EXPECT_EQ(withSecond.second, 5u);

  ProbeImp<5> withoutSecond(44100.0f);
  nd4::ModuleBase& other = withoutSecond;
  // A class without ProcessSecondBlock ignores the second entry; the call does not fall back to
  // ProcessBlock, so the total stays 0.
  other.ProcessSecond(7);
  EXPECT_EQ(withoutSecond.processed, 0u);
  other.Process(22);
  EXPECT_EQ(withoutSecond.processed, 22u);
}

TEST(Nd4Module, SetSampleRateWithTheStoredRateDoesNothing) {
  ProbeImp<6> dsp(44100.0f);
  // The flag is true after construction, and Commit clears the markers below. Both have to be
  // cleared first, or an unwanted reset would leave no trace.
  dsp.firstBlock = false;
  dsp.inA.Commit(3.0f);
  dsp.inB.Commit(4.0f);
  dsp.SetSampleRate(44100.0f);
  EXPECT_TRUE(dsp.hooks.empty());
  EXPECT_FALSE(dsp.firstBlock);
  EXPECT_EQ(dsp.inA.changeMarker, 0.0f);
  EXPECT_EQ(dsp.inB.changeMarker, 0.0f);
}

// The rate hook runs after the new rate is stored but before the reset, so it still sees
// firstBlock false and markers of 0. The reset then sets the flag and the markers, and only after
// that does its own hook run.
TEST(Nd4Module, SetSampleRateWithNewRateRunsRateHookThenResetHook) {
  ProbeImp<7> dsp(44100.0f);
  dsp.firstBlock = false;
  dsp.inA.Commit(3.0f);
  dsp.inB.Commit(4.0f);
  dsp.SetSampleRate(48000.0f);
  EXPECT_EQ(dsp.sampleRate, 48000.0f);
  ASSERT_EQ(dsp.hooks.size(), 2u);
  EXPECT_EQ(dsp.hooks[0].hook, "rate");
  EXPECT_FALSE(dsp.hooks[0].firstBlock);
  EXPECT_EQ(dsp.hooks[0].markerA, 0.0f);
  EXPECT_EQ(dsp.hooks[1].hook, "reset");
  EXPECT_TRUE(dsp.hooks[1].firstBlock);
  EXPECT_EQ(dsp.hooks[1].markerA, 1.0f);
  EXPECT_EQ(dsp.hooks[1].markerB, 1.0f);
  EXPECT_EQ(dsp.inA.lastValue, 3.0f);  // the last value survives
}

// Unlike a rate change, a plain reset leaves out the rate hook and keeps the stored rate. One
// recorded hook per instance proves both that it ran and that nothing else did.
TEST(Nd4Module, ResetSetsFlagAndMarkersThenRunsOnlyTheResetHook) {
  ProbeImp<8> dsp(44100.0f);
  ProbeImp<8> second(44100.0f);  // the markers come from a complete registry too
  for (auto* probe : {&dsp, &second}) {
    probe->firstBlock = false;
    probe->inA.Commit(1.0f);
    probe->inB.Commit(1.0f);
    probe->Reset();
    ASSERT_EQ(probe->hooks.size(), 1u);
    EXPECT_EQ(probe->hooks[0].hook, "reset");
    EXPECT_TRUE(probe->hooks[0].firstBlock);
    EXPECT_EQ(probe->hooks[0].markerA, 1.0f);
    EXPECT_EQ(probe->hooks[0].markerB, 1.0f);
    EXPECT_EQ(probe->sampleRate, 44100.0f);
  }
}

// zeroCount says how many leading samples are known to be zero: the full 256 for a fill of 0, none
// for a fill of 5. The ports have a null owner here, which shows that they work without a module.
TEST(Nd4Ports, OutputBufferFillValue) {
  nd4::OutputBuffer silent(nullptr, "", 0.0f);
  EXPECT_EQ(silent.zeroCount, 256);
  EXPECT_EQ(silent.length, 256);
  EXPECT_FALSE(silent.mayDeliverBlockConstant);
  EXPECT_EQ(silent.readerCount, 0);
  for (float sample : silent.samples) ASSERT_EQ(sample, 0.0f);

  nd4::OutputBuffer filled(nullptr, "", 5.0f);
  EXPECT_EQ(filled.zeroCount, 0);
  EXPECT_EQ(filled.length, 256);
  for (float sample : filled.samples) ASSERT_EQ(sample, 5.0f);

  const nd4::OutputBuffer& shared = nd4::SilentBuffer();
  EXPECT_EQ(shared.zeroCount, 256);
  EXPECT_EQ(shared.length, 256);
  for (float sample : shared.samples) ASSERT_EQ(sample, 0.0f);
}

TEST(Nd4Ports, WritingAndSilencingAnOutputBuffer) {
  nd4::OutputBuffer buffer(nullptr, "", 1.0f);
  // Clears the first 22 samples and no more. Sample 22 keeps its 1.0, and asking about 23 samples
  // gives false because only 22 are known to be zero.
  buffer.Silence(22);
  EXPECT_EQ(buffer.zeroCount, 22);
  EXPECT_EQ(buffer.length, 22);
  EXPECT_TRUE(buffer.IsSilent(22));
  EXPECT_FALSE(buffer.IsSilent(23));
  for (int i = 0; i < 22; ++i) ASSERT_EQ(buffer.samples[i], 0.0f);
  EXPECT_EQ(buffer.samples[22], 1.0f);

  buffer.samples[3] = 0.25f;
  // Code that writes samples directly must call this, since the buffer cannot notice such writes.
  // It drops the whole claim of silence: IsSilent(1) is false although sample 0 is still 0.
  buffer.MarkWritten(22);
  EXPECT_FALSE(buffer.IsSilent(1));
  buffer.Silence(22);
  EXPECT_EQ(buffer.samples[3], 0.0f);

  // A constant block is stored as a single sample, so length becomes 1 and the older samples
  // behind it no longer count.
  buffer.WriteConstant(2.5f);
  EXPECT_EQ(buffer.length, 1);
  EXPECT_EQ(buffer.zeroCount, 0);
  EXPECT_EQ(buffer.samples[0], 2.5f);

  buffer.mayDeliverBlockConstant = true;
  EXPECT_TRUE(buffer.IsReadAsConstant());
  // A single counted reader is enough to end constant delivery, even with the permission flag
  // still set.
  buffer.readerCount = 1;
  EXPECT_FALSE(buffer.IsReadAsConstant());
}

TEST(Nd4Ports, ReadingAnAudioInput) {
  nd4::InputBuffer input(nullptr, "");
  EXPECT_TRUE(input.IsSilent(256));
  EXPECT_EQ(input.Samples(), nd4::SilentBuffer().samples);

  nd4::OutputBuffer source(nullptr, "", 3.0f);
  input.sourceBuffer = &source;
  EXPECT_FALSE(input.IsUnconnected());
  EXPECT_FALSE(input.IsSilent(22));
  EXPECT_EQ(input.Samples()[21], 3.0f);

  float constant = 0.0f;
  // data now leads to one float instead of a full block. While carriesBlockConstant is set, only
  // Samples()[0] may be read, and silence is judged by that value alone, whatever sourceBuffer
  // holds.
  input.data = &constant;
  input.carriesBlockConstant = true;
  EXPECT_TRUE(input.IsSilent(22));
  constant = 1.5f;
  EXPECT_FALSE(input.IsSilent(22));
  EXPECT_EQ(input.Samples()[0], 1.5f);
}

// The rows follow one rule: clamp the target to 0 to 10, take the larger of that and 0.996 times
// the old value, and show 0 if the result is below 0.0001. For 2 with a target of 7 this compares
// 7 with 1.992 and gives 7.
TEST(Nd4Ports, LedRule) {
  nd4::OutputLed led(nullptr, "");
  struct Case {
    float start;
    float target;
    float expected;
  };
  const Case cases[] = {
      {10.0f, 0.0f, 0.996f * 10.0f},  // 9.96 after one block
      {0.0f, 12.0f, 10.0f},           // clamped to 10
      {0.0f, -3.0f, 0.0f},            // clamped to 0
      {5.0f, -3.0f, 0.996f * 5.0f},   // decays from a negative target
      {2.0f, 7.0f, 7.0f},             // rises at once
      {0.0001f, 0.0f, 0.0f},          // snaps to 0 below 0.0001
  };
  // One LED serves all the cases, so its value has to be set each time; otherwise the previous
  // result would decay into the next.
  for (const Case& c : cases) {
    led.value = c.start;
    led.Update(c.target);
    EXPECT_EQ(led.value, c.expected) << c.start << " -> " << c.target;
  }

  // From 10 the LED falls by 0.996 per block until 10 x 0.996^k < 0.0001
  // (k about 2873), then shows exactly 0.
  led.value = 10.0f;
  int blocks = 0;
  float previous = led.value;
  // The limit of 5000 ends the test with a failure instead of an endless loop if the LED does not
  // reach 0.
  while (led.value != 0.0f && blocks < 5000) {
    led.Update(0.0f);
    ++blocks;
    ASSERT_LE(led.value, previous);
    if (led.value != 0.0f) {
      // Between 0 and 0.0001 nothing may be shown, so a value that is not 0 has to be at least
      // 0.0001.
      ASSERT_GE(led.value, 0.0001f);
    }
    previous = led.value;
  }
  // Solves 10 x 0.996^k = 0.0001: ln(0.00001) / ln(0.996) is about 2872.5, rounded up to 2873. The
  // tolerance of 2 allows for float rounding that builds up over so many multiplications.
  const int expectedBlocks = static_cast<int>(std::ceil(std::log(1e-5) / std::log(0.996)));
  EXPECT_NEAR(blocks, expectedBlocks, 2);

  // A decay of 0 follows the target without hold; the rule writes through the
  // value address.
  float published = 8.0f;
  led.decay = 0.0f;
  // Redirects the output to a local variable, which also supplies the old value. With a decay of 0
  // the old 8 counts for nothing, and the target 3 is written there.
  led.valueAddress = &published;
  led.Update(3.0f);
  EXPECT_EQ(published, 3.0f);
}

// A full stream refuses the new event, prints a message and keeps the 100 events it already has.
TEST(Nd4Ports, MidiOutputDropsThe101stEventWithItsMessage) {
  nd4::OutputMidi out(nullptr, "");
  for (int i = 0; i < nd4::kMaxMidi; ++i) {
    out.Append(0x90, static_cast<std::uint8_t>(i), 100, i % 22);
  }
  testing::internal::CaptureStderr();
  out.Append(0x80, 1, 2, 3);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Failed to append MIDI event, you might want to increase kMaxMidi\n");
  ASSERT_EQ(out.count, 100);
  for (int i = 0; i < nd4::kMaxMidi; ++i) {
    // Packs status, first and second data byte from the lowest byte up. For i = 99 this is 0x90,
    // 0x63 and 0x64, together 0x646390.
    EXPECT_EQ(out.events[i].message, 0x90u | static_cast<std::uint32_t>(i) << 8 | 100u << 16);
    EXPECT_EQ(out.events[i].time, i % 22);
  }
  EXPECT_EQ(out.events[99].Status(), 0x90);
  EXPECT_EQ(out.events[99].Data1(), 99);
  EXPECT_EQ(out.events[99].Data2(), 100);

  out.Clear();  // the port stays usable
  out.Append(0xB0, 7, 127, 0);
  EXPECT_EQ(out.count, 1);
  // Clear resets the count, so the new event takes index 0 and replaces the old one there.
  EXPECT_EQ(out.events[0].message, 0xB0u | 7u << 8 | 127u << 16);
}

// Reading takes two steps: from the input to its source, then to whatever the source's
// streamPointer names. A producer can thus pass on another stream without the input being
// reconnected.
TEST(Nd4Ports, MidiInputReadsThroughTheStreamPointer) {
  nd4::InputMidi input(nullptr, "");
  EXPECT_EQ(&input.Stream(), &nd4::EmptyMidiStream());
  EXPECT_EQ(nd4::EmptyMidiStream().count, 0);
  EXPECT_EQ(nd4::EmptyMidiStream().streamPointer, &nd4::EmptyMidiStream());

  nd4::OutputMidi producer(nullptr, "");
  nd4::OutputMidi forwarded(nullptr, "");
  forwarded.Append(0x90, 60, 100, 4);
  input.sourceStream = &producer;
  EXPECT_EQ(&input.Stream(), &producer);
  producer.streamPointer = &forwarded;
  EXPECT_EQ(&input.Stream(), &forwarded);
  EXPECT_EQ(input.Stream().count, 1);
}

// Elements are numbered from 1 in their names but from 0 in the array, so inLevel2 is inLevel[1].
// They are built in index order, which gives inLevel1 a lower id than inLevel2.
TEST(Nd4Ports, PortArraysNameAndBuildTheirElementsInOrder) {
  struct ArrayImp : nd4::Module<ArrayImp> {
    explicit ArrayImp(float rate) : Module(rate) {}
    void ProcessBlock(std::uint64_t) {}
    nd4::InputVarArray<3> inLevel{this, "inLevel", 5.0f};
    nd4::OutputBufferArray<2> outSignal{this, "outSignal", 0.0f};
    nd4::OutputLedArray<2> outLed{this, "outLed"};
    nd4::InputMidiArray<2> inMidi{this, "inMidi"};
  };
  ArrayImp dsp(44100.0f);
  for (std::size_t k = 0; k < 3; ++k) {
    const std::int64_t id = dsp.GetIOId("inLevel" + std::to_string(k + 1));
    EXPECT_EQ(&dsp.GetCVInputById(id), &dsp.inLevel[k]);
    EXPECT_EQ(dsp.inLevel[k].value, 5.0f);
    EXPECT_EQ(dsp.inLevel[k].valueAddress, &dsp.inLevel[k].value);
  }
  EXPECT_LT(dsp.GetIOId("inLevel1"), dsp.GetIOId("inLevel2"));
  EXPECT_EQ(&dsp.GetAudioOutputById(dsp.GetIOId("outSignal2")), &dsp.outSignal[1]);
  EXPECT_EQ(&dsp.GetCVOutputById(dsp.GetIOId("outLed1")), &dsp.outLed[0]);
  EXPECT_EQ(&dsp.GetMidiInputById(dsp.GetIOId("inMidi2")), &dsp.inMidi[1]);
  EXPECT_THROW(dsp.GetIOId("inLevel4"), std::out_of_range);
}

// A sub-DSP and a composite that holds two of them, publishing their ports
// with the suffixes "_1" and "_2" (the composite has no ports of its own).
class SubImp : public nd4::Module<SubImp> {
 public:
  explicit SubImp(float rate) : Module(rate) {}
  void ProcessBlock(std::uint64_t) {}
  void OnReset() override { ++resets; }
  nd4::InputVar inGain{this, "inGain", 5.0f};
  nd4::InputVar inPan{this, "inPan", 0.0f};
  nd4::OutputLed outLed{this, "outLed"};
  nd4::InputBuffer inSignal{this, "inSignal"};
  nd4::OutputBuffer outMix{this, "outMix", 0.0f};
  nd4::OutputMidi outMidi{this, "outMidi"};  // MIDI ports are not published
  int resets = 0;
};

template <int Tag>
class CompositeImp : public nd4::Module<CompositeImp<Tag>> {
 public:
  // The members are constructed before this body runs, so the ports of both sub-DSPs exist when
  // they are published. The suffixes keep the names apart; equal names would complete the registry
  // early and leave later ports out.
  explicit CompositeImp(float rate) : nd4::Module<CompositeImp<Tag>>(rate) {
    this->PublishPortsOf(sub1, "_1");
    this->PublishPortsOf(sub2, "_2");
  }
  void ProcessBlock(std::uint64_t n) {
    sub1.Process(n);
    sub2.Process(n);
  }
  // The sub-DSPs are reset from here. The composite test expects exactly one reset in each, so
  // calling Reset on them elsewhere as well would break it.
  void OnReset() override {
    sub1.Reset();
    sub2.Reset();
  }
  // Can use sampleRate because the base class is initialised before the members.
  SubImp sub1{this->sampleRate};
  SubImp sub2{this->sampleRate};
};

TEST(Nd4Composite, PublishesEachSubDspPortOnce) {
  using Composite = CompositeImp<1>;
  Composite first(44100.0f);
  const auto& registry = Composite::Registry().ByName();
  const std::vector<std::string> names = {"inGain_1",   "inGain_2",   "inPan_1",  "inPan_2",
                                          "inSignal_1", "inSignal_2", "outLed_1", "outLed_2",
                                          "outMix_1",   "outMix_2"};
  std::vector<std::string> published;
  for (const auto& entry : registry) published.push_back(entry.first);
  EXPECT_EQ(published, names);
  // Holding two SubImp objects does not complete the composite's registry. SubImp has a registry
  // of its own, and the suffixed names are each new to this one.
  EXPECT_FALSE(first.IsIORegistryComplete());

  Composite second(44100.0f);
  Composite third(44100.0f);
  EXPECT_TRUE(second.IsIORegistryComplete());
  EXPECT_EQ(registry.size(), names.size());

  for (Composite* composite : {&first, &second, &third}) {
    EXPECT_EQ(&composite->GetCVInputById(first.GetIOId("inGain_2")), &composite->sub2.inGain);
    EXPECT_EQ(&composite->GetCVOutputById(first.GetIOId("outLed_1")), &composite->sub1.outLed);
    EXPECT_EQ(&composite->GetAudioInputById(first.GetIOId("inSignal_1")),
              &composite->sub1.inSignal);
    EXPECT_EQ(&composite->GetAudioOutputById(first.GetIOId("outMix_2")), &composite->sub2.outMix);
  }
  // One port has two names: inPan in its own class and inPan_2 in the composite, which looks it up
  // by the id from its own registry.
  EXPECT_EQ(first.GetIOName(first.GetPortId(first.sub2.inPan)), "inPan_2");
}

TEST(Nd4Composite, ResetMarksEveryPublishedCVInputChanged) {
  CompositeImp<2> composite(44100.0f);
  // Clears the markers first, since they start at 1 and would hide a reset that does nothing.
  for (auto& [name, input] : composite.GetCVInputs()) input->Commit(1.0f);
  composite.Reset();
  const auto inputs = composite.GetCVInputs();
  // Two CV inputs from each of the two sub-DSPs.
  ASSERT_EQ(inputs.size(), 4u);
  for (const auto& [name, input] : inputs) EXPECT_EQ(input->changeMarker, 1.0f) << name;
  EXPECT_EQ(composite.sub1.resets, 1);
  EXPECT_EQ(composite.sub2.resets, 1);
}

}  // namespace
