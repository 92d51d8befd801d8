/*
 * Exercises the editing side of a synth graph: adding, wiring, unwiring and removing modules,
 * sharing MIDI settings, changing rates and releasing references. On a stopped graph an edit takes
 * effect within the call, so most tests check ports straight afterwards. Once MarkRunning has been
 * called, the bookkeeping (records, connections) still changes at once, while evaluation order and
 * settings delivery wait in a queue until TryProcessOperations. Refused edits are reported on
 * stderr, which the tests capture and compare, and the graph's own list of connections is checked
 * next to the state of the ports.
 */
#include "engine/synth_state.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "engine/tests/support/test_graph.h"

namespace {

using graph_test::SinkModule;
using graph_test::TestGraph;
using graph_test::TestModule;
using Quorvane::AudioInputDesc;
using Quorvane::SourceKind;
using Quorvane::SynthState;
using testing::HasSubstr;

std::vector<Quorvane::Module*> EvaluationOrder(const SynthState& state) {
  return state.GetEvaluationOrder();
}

// A new module goes to the front of the evaluation order, so adding first and then second yields
// {second, first}. After MarkRunning the third module has a record immediately but joins the order
// when the queue is applied.
TEST(SynthStateAdd, StoppedGraphLinksAtOnceRunningGraphAfterTheQueue) {
  TestGraph graph;
  auto* first = graph.Add<TestModule>();
  auto* second = graph.Add<TestModule>();
  EXPECT_EQ(EvaluationOrder(*graph.state), (std::vector<Quorvane::Module*>{second, first}));

  graph.state->MarkRunning();
  auto* third = graph.Add<TestModule>();
  EXPECT_EQ(EvaluationOrder(*graph.state), (std::vector<Quorvane::Module*>{second, first}));
  EXPECT_NE(graph.state->FindRecord(third), nullptr);  // bookkeeping is immediate
  graph.state->TryProcessOperations();
  EXPECT_EQ(EvaluationOrder(*graph.state), (std::vector<Quorvane::Module*>{third, second, first}));
  EXPECT_EQ(graph.state->GetQueuedOperationCount(), 0u);
}

// What counts is the kind of output a module declares, not whether a cable is attached: the plain
// TestModule has no cables here either, yet it is not listed, because it declares CV, audio and
// MIDI outputs.
TEST(SynthStateAdd, ModulesWithoutCableOutputsAreSinks) {
  TestGraph graph;
  graph.Add<TestModule>();
  auto* sink = graph.Add<SinkModule>();  // only an LED output
  EXPECT_EQ(graph.state->GetSinks(), (std::vector<Quorvane::Module*>{sink}));
}

// Second bases that the graph binds when it adds a module.
class HostFacingModule : public TestModule,
                         public Quorvane::MidiInputModule,
                         public Quorvane::ExternalSyncModule,
                         public Quorvane::GlobalMidiSettingsConsumer {
 public:
  explicit HostFacingModule(Quorvane::SynthState& state) : TestModule(state) {}
  // Hands out the address of the module's own port, so the graph can point that port's
  // sourceStream at its host MIDI stream.
  nd4::InputMidi* GetHostMidiInput() override { return &imp_.inMidi; }
  void SetTransportBlock(const Quorvane::TransportBlock* block) override { transport = block; }
  void SetGlobalMidiSettings(const Quorvane::GlobalMidiSettings* received) override {
    // Keeps both the pointer and a value read through it: the pointer shows whose settings object
    // was passed, and bendSeen shows what it held at the moment of the call.
    settings = received;
    ++settingsCalls;
    bendSeen = received->pitchBendRange;
  }
  const Quorvane::TransportBlock* transport = nullptr;
  const Quorvane::GlobalMidiSettings* settings = nullptr;
  int settingsCalls = 0;
  float bendSeen = 0.0f;
};

// The graph is never marked running, so both bindings have to be made inside Add. The addresses
// lead into the SynthState itself and are valid only as long as it lives.
TEST(SynthStateAdd, BindsHostMidiAndTransport) {
  TestGraph graph;
  auto* module = graph.Add<HostFacingModule>();
  EXPECT_EQ(module->Dsp().inMidi.sourceStream, &graph.state->hostMidi);
  EXPECT_EQ(module->transport, &graph.state->transport);
  EXPECT_EQ(graph.state->transport.tempo, 120.0);
}

TEST(SynthStateMidiSettings, ReachOnlyConsumersWhenTheQueueIsApplied) {
  TestGraph graph;
  auto* a = graph.Add<HostFacingModule>();
  auto* b = graph.Add<HostFacingModule>();
  // Not a GlobalMidiSettingsConsumer: it is here so that delivery has to pass over a module
  // without that base.
  graph.Add<TestModule>();
  const Quorvane::GlobalMidiSettings defaults;
  EXPECT_EQ(graph.state->GetGlobalMidiSettings().pitchBendRange, 1.0f / 6.0f);
  EXPECT_EQ(defaults.mod1, 1);
  EXPECT_EQ(defaults.mod2, 128);

  graph.state->MarkRunning();
  Quorvane::GlobalMidiSettings mpe;
  mpe.pitchBendRange = 4.0f;
  mpe.mpe = 1;
  graph.state->SetGlobalMidiSettings(mpe);
  // Still zero, which shows that neither adding the module nor queueing new settings calls the
  // consumer.
  EXPECT_EQ(a->settingsCalls, 0);
  graph.state->TryProcessOperations();
  for (auto* consumer : {a, b}) {
    EXPECT_EQ(consumer->settingsCalls, 1);
    // The pointer must lead to the graph's own copy. The local mpe ends with this scope, so a
    // consumer that kept its address would be left with a dangling pointer.
    EXPECT_EQ(consumer->settings, &graph.state->GetGlobalMidiSettings());
    EXPECT_EQ(consumer->bendSeen, 4.0f);
  }
}

struct WireCase {
  const char* output;
  const char* input;
  SourceKind kind;
  // Chooses which descriptor to inspect, since audio inputs and CV inputs are described by
  // different types.
  bool audioInput;
};

TEST(SynthStateConnect, WireKindFollowsTheOutputAndInputKinds) {
  const std::vector<WireCase> cases = {
      {"outCV", "inPlain", SourceKind::kCV, false},
      {"outAudio", "inPlain", SourceKind::kAudio, false},
      {"outCV", "inAudio", SourceKind::kCV, true},
      {"outAudio", "inAudio", SourceKind::kAudio, true},
  };
  for (const WireCase& c : cases) {
    SCOPED_TRACE(std::string(c.output) + " -> " + c.input);
    // A fresh graph for each case keeps the connection count at 1 and leaves no source from the
    // previous case.
    TestGraph graph;
    auto* producer = graph.Add<TestModule>();
    auto* consumer = graph.Add<TestModule>();
    graph.state->Connect(producer, c.output, consumer, c.input, 0);
    if (c.audioInput) {
      const AudioInputDesc& d = consumer->Audio(c.input);
      EXPECT_EQ(d.producer, producer);
      EXPECT_EQ(d.sourceKind, c.kind);
      EXPECT_EQ(d.connectionState, AudioInputDesc::kConnected);
      if (c.kind == SourceKind::kAudio) {
        // Audio into an audio input is wired directly: the port reads the producer's buffer, and
        // the producer counts one more reader.
        EXPECT_EQ(d.port->sourceBuffer, &producer->Dsp().outAudio);
        EXPECT_EQ(producer->Dsp().outAudio.readerCount, 1);
      } else {
        // CV into an audio input leaves the port itself unconnected. The descriptor remembers the
        // source output instead.
        EXPECT_EQ(d.sourceOutput, &producer->Dsp().outCV);
        EXPECT_TRUE(d.port->IsUnconnected());
      }
    } else {
      const Quorvane::VarInputDesc& d = consumer->Var(c.input);
      EXPECT_EQ(d.producer, producer);
      EXPECT_EQ(d.sourceKind, c.kind);
      // A CV input reads a single float through an address. For a CV source that is the output's
      // value, and for an audio source it is the first sample of the producer's buffer.
      const float* expected = c.kind == SourceKind::kCV ? producer->Dsp().outCV.valueAddress
                                                        : &producer->Dsp().outAudio.samples[0];
      EXPECT_EQ(d.sourceValueAddress, expected);
    }
    EXPECT_EQ(graph.state->GetAllConnections().size(), 1u);
  }
}

TEST(SynthStateConnect, MidiCablesAndRefusedPairs) {
  TestGraph graph;
  auto* producer = graph.Add<TestModule>();
  auto* consumer = graph.Add<TestModule>();
  graph.state->Connect(producer, "outMidi", consumer, "inMidi", 0);
  EXPECT_EQ(consumer->Dsp().inMidi.sourceStream, &producer->Dsp().outMidi);

  testing::internal::CaptureStderr();
  graph.state->Connect(producer, "outLed", consumer, "inPlain", 0);  // LEDs take no cables
  graph.state->Connect(producer, "outMidi", consumer, "inPlain", 0);
  graph.state->Connect(producer, "outCV", consumer, "inHidden", 0);  // not declared
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "SynthState::Connect: can't connect outLed to inPlain\n"
            "SynthState::Connect: can't connect outMidi to inPlain\n"
            "SynthState::Connect: can't connect outCV to inHidden\n");
  // The one remaining record is the MIDI cable, so the three refused pairs left nothing behind in
  // the bookkeeping.
  EXPECT_EQ(graph.state->GetAllConnections().size(), 1u);
  EXPECT_EQ(consumer->Var("inPlain").producer, nullptr);

  graph.state->Disconnect(producer, "outMidi", consumer, "inMidi", 0);
  // An unplugged MIDI input goes back to the shared empty stream rather than to null, so a DSP can
  // go on reading its stream without a check.
  EXPECT_EQ(consumer->Dsp().inMidi.sourceStream, &nd4::EmptyMidiStream());
}

TEST(SynthStateConnect, ReconnectingAnInputReplacesItsProducer) {
  TestGraph graph;
  auto* a = graph.Add<TestModule>();
  auto* b = graph.Add<TestModule>();
  auto* consumer = graph.Add<TestModule>();
  graph.state->Connect(a, "outAudio", consumer, "inAudio", 0);
  // The same consumer, input and index as the cable from a, so this replaces that cable instead of
  // adding a second one.
  graph.state->Connect(b, "outAudio", consumer, "inAudio", 0);
  EXPECT_EQ(graph.state->GetIncomingConnections(consumer, "inAudio", 0),
            (SynthState::Connection{b, "outAudio", consumer, "inAudio", 0}));
  EXPECT_EQ(graph.state->GetAllConnections().size(), 1u);
  EXPECT_EQ(consumer->Dsp().inAudio.sourceBuffer, &b->Dsp().outAudio);
  // The replaced producer has to lose its reader, going from 1 back to 0. Otherwise its output
  // would go on counting an input that no longer reads it.
  EXPECT_EQ(a->Dsp().outAudio.readerCount, 0);
  EXPECT_EQ(b->Dsp().outAudio.readerCount, 1);
}

TEST(SynthStateDisconnect, MessagesLeaveTheGraphUnchanged) {
  TestGraph graph;
  auto* a = graph.Add<TestModule>();
  auto* b = graph.Add<TestModule>();
  auto* consumer = graph.Add<TestModule>();
  // Index 0 is the input's main source and higher indices are modulation slots counted from 1, so
  // index 2 lands in modulation[1].
  graph.state->Connect(a, "outCV", consumer, "inPlain", 2);

  testing::internal::CaptureStderr();
  // Each call differs from the real cable in one respect: the producer, the output, the index, and
  // last an output kind that takes no cables. The first message names outCV twice because only the
  // producer differs, and the message prints output names.
  graph.state->Disconnect(b, "outCV", consumer, "inPlain", 2);
  graph.state->Disconnect(a, "outAudio", consumer, "inPlain", 2);
  graph.state->Disconnect(a, "outCV", consumer, "inPlain", 1);
  graph.state->Disconnect(a, "outLed", consumer, "inPlain", 2);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "SynthState::Disconnect: connection from outCV to inPlain not found (consumer "
            "connected to outCV).\n"
            "SynthState::Disconnect: connection from outAudio to inPlain not found (consumer "
            "connected to outCV).\n"
            "SynthState::Disconnect: connection from outCV to inPlain not found (consumer not "
            "connected).\n"
            "SynthState::Disconnect: can't disconnect outLed from inPlain\n");
  EXPECT_EQ(consumer->Var("inPlain").modulation[1].producer, a);

  graph.state->Disconnect(a, "outCV", consumer, "inPlain", 2);
  const auto& slot = consumer->Var("inPlain").modulation[1];
  EXPECT_EQ(slot.producer, nullptr);
  // A freed slot points back at its own value, not at null, so the address stays readable after
  // the cable is gone.
  EXPECT_EQ(slot.sourceValueAddress, &slot.ownValue);
  EXPECT_TRUE(graph.state->GetAllConnections().empty());
}

TEST(SynthStateConnections, IncomingConnectionErrors) {
  TestGraph graph;
  auto* module = graph.Add<TestModule>();
  // Built against this graph but never added, which shows that construction alone does not make a
  // module known to it. Declared after the graph, it is also destroyed before it.
  TestModule stray(*graph.state);
  // Catching by hand lets the exact message be compared, which EXPECT_THROW would not do.
  try {
    graph.state->GetIncomingConnections(&stray, "inPlain", 0);
    ADD_FAILURE() << "no error for a module outside the graph";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(),
                 "SynthState::GetIncomingConnections called for module missing from the synth");
  }
  try {
    graph.state->GetIncomingConnections(module, "inPlain", 3);
    ADD_FAILURE() << "no error for an unconnected input";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(),
                 "SynthState::GetIncomingConnections called for unconnected consumer inPlain (3).");
  }
}

TEST(SynthStateConnect, ModulationIndexOutsideTheSlotsChangesNoPort) {
  // One index past the slots, one negative, and one too wide for 32 bits. The low 32 bits of 1 <<
  // 40 are all zero, so an index narrowed to 32 bits would pass for 0, the main source.
  for (int64_t index : {int64_t{5}, int64_t{-1}, int64_t{1} << 40}) {
    SCOPED_TRACE(index);
    TestGraph graph;
    auto* producer = graph.Add<TestModule>();
    auto* consumer = graph.Add<TestModule>();
    testing::internal::CaptureStderr();
    graph.state->Connect(producer, "outCV", consumer, "inKnob", index);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "SynthState::ProcessOpConnectCVToCV: modulation index out of bounds (" +
                  std::to_string(index) + ")\n");
    // Recorded, but no port rewired.
    EXPECT_EQ(graph.state->GetAllConnections().size(), 1u);
    const auto& d = consumer->Var("inKnob");
    EXPECT_EQ(d.producer, nullptr);
    for (const auto& slot : d.modulation) EXPECT_EQ(slot.producer, nullptr);

    testing::internal::CaptureStderr();
    // The disconnect reports the bad index as well, yet it still erases the record, so a cable
    // that never reached a port can be taken out of the bookkeeping.
    graph.state->Disconnect(producer, "outCV", consumer, "inKnob", index);
    EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("out of bounds"));
    EXPECT_TRUE(graph.state->GetAllConnections().empty());
  }
}

TEST(SynthStateRemove, DisconnectsEveryCableAndRefusesTheModuleAfterwards) {
  TestGraph graph;
  auto* upstream = graph.Add<TestModule>();
  auto* removed = graph.Add<TestModule>();
  auto* downstream = graph.Add<TestModule>();
  graph.state->Connect(upstream, "outAudio", removed, "inAudio", 0);
  graph.state->Connect(upstream, "outMidi", removed, "inMidi", 0);
  graph.state->Connect(removed, "outCV", downstream, "inKnob", 3);
  // This cable is both incoming and outgoing for the removed module, so removal meets it from both
  // sides and must still end with it gone.
  graph.state->Connect(removed, "outCV", removed, "inPlain", 0);  // onto itself
  graph.state->Connect(upstream, "outCV", downstream, "inPlain", 0);

  // The test's own reference, on top of the two the graph holds, makes 3. It keeps the module
  // alive past the graph's release, so the counts below can still be read.
  removed->Retain();
  EXPECT_EQ(removed->GetReferenceCount(), 3);
  graph.state->RemoveModule(removed);
  EXPECT_EQ(removed->GetReferenceCount(), 2);
  // Four of the five cables touch the removed module and go with it. The one between its
  // neighbours must survive.
  EXPECT_EQ(graph.state->GetAllConnections(),
            (std::vector<SynthState::Connection>{{upstream, "outCV", downstream, "inPlain", 0}}));
  EXPECT_EQ(upstream->Dsp().outAudio.readerCount, 0);
  EXPECT_EQ(removed->Dsp().inMidi.sourceStream, &nd4::EmptyMidiStream());
  EXPECT_EQ(downstream->Var("inKnob").modulation[2].producer, nullptr);
  EXPECT_EQ(EvaluationOrder(*graph.state), (std::vector<Quorvane::Module*>{downstream, upstream}));
  ASSERT_NE(graph.state->FindRecord(removed), nullptr);  // stays in the module map
  EXPECT_TRUE(graph.state->FindRecord(removed)->removed);

  const std::string pointer = testing::PrintToString(static_cast<void*>(removed));
  testing::internal::CaptureStderr();
  graph.state->RemoveModule(removed);
  graph.state->Connect(upstream, "outCV", removed, "inPlain", 0);
  graph.state->Disconnect(removed, "outCV", downstream, "inKnob", 3);
  const std::string printed = testing::internal::GetCapturedStderr();
  EXPECT_THAT(printed, HasSubstr("SynthState::RemoveModule called with unknown module: "));
  EXPECT_THAT(printed, HasSubstr("SynthState error: could not find module with pointer "));
  EXPECT_EQ(removed->GetReferenceCount(), 2);
  EXPECT_EQ(graph.state->GetAllConnections().size(), 1u);

  graph.state->Release();
  // Keeps the fixture's destructor from releasing the graph a second time.
  graph.state = nullptr;
  EXPECT_EQ(removed->GetReferenceCount(), 1);
  removed->Release();
}

TEST(SynthStateReferences, EveryPathReleasesEachReferenceOnce) {
  // The counter is shared by all tests in the process, and modules destroyed by earlier tests have
  // already raised it.
  graph_test::destroyedModules = 0;
  auto* state = new SynthState(44100.0f, 22);
  state->MarkRunning();
  auto* kept = static_cast<TestModule*>(Quorvane::CreateModuleOf<TestModule>(*state));
  auto* removedWhileRunning =
      static_cast<TestModule*>(Quorvane::CreateModuleOf<TestModule>(*state));
  auto* removedBeforeApplied =
      static_cast<TestModule*>(Quorvane::CreateModuleOf<TestModule>(*state));
  for (auto* module : {kept, removedWhileRunning, removedBeforeApplied}) {
    state->AddModule(module);
    // One reference from the creator and two from the graph, both taken inside AddModule although
    // the queue has not been applied yet.
    EXPECT_EQ(module->GetReferenceCount(), 3);
    module->Release();  // the creator's reference
  }
  state->TryProcessOperations();
  state->RemoveModule(removedWhileRunning);
  // The queued removal still needs the module, so the count stays at 2. Applying it drops one
  // reference, and the last goes when the graph is destroyed.
  EXPECT_EQ(removedWhileRunning->GetReferenceCount(), 2);  // until the queue is applied
  state->TryProcessOperations();
  EXPECT_EQ(removedWhileRunning->GetReferenceCount(), 1);
  state->RemoveModule(removedBeforeApplied);  // queued: applied by the destructor
  EXPECT_EQ(removedBeforeApplied->GetReferenceCount(), 2);

  state->Release();
  // Covers all three routes: never removed, removed with the queue applied, and removed with the
  // operation still queued. A leaked reference on any of them would leave the count below 3.
  EXPECT_EQ(graph_test::destroyedModules, 3);
}

TEST(SynthStateRates, SetSampleRateResetsEveryModuleAndReratesChangedOnes) {
  TestGraph graph;
  auto* module = graph.Add<TestModule>();
  auto& dsp = module->Dsp();
  graph.state->SetSampleRate(48000.0f, 24);
  EXPECT_EQ(graph.state->sampleRate, 48000.0f);
  EXPECT_EQ(graph.state->blockSize, 24u);
  // 48000 samples per second in blocks of 24 gives 2000 blocks per second, and the period is the
  // inverse, 0.0005 s.
  EXPECT_EQ(graph.state->blockRate, 2000.0f);
  EXPECT_EQ(graph.state->blockPeriod, 24.0f / 48000.0f);
  EXPECT_EQ(dsp.sampleRate, 48000.0f);
  EXPECT_EQ(dsp.rateHookCount, 1);
  EXPECT_EQ(dsp.resetHookCount, 2);

  graph.state->SetSampleRate(48000.0f, 24);
  // With the rate unchanged the rate hook stays at 1, but the module is still reset once, taking
  // that count from 2 to 3.
  EXPECT_EQ(dsp.rateHookCount, 1);
  EXPECT_EQ(dsp.resetHookCount, 3);
  graph.state->ResetAllModules();
  EXPECT_EQ(dsp.resetHookCount, 4);
}

}  // namespace
