/*
 * Builds small module graphs, runs them block by block and compares what each test DSP recorded
 * with values worked out by hand. Until MarkRunning is called, connections change at once; after
 * it, edits wait for TryProcessOperations. Evaluation works by pulling: a module first has the
 * producers of its inputs run, then processes its own block. Audio inputs read the producer's
 * buffer in place at unity level and a scratch buffer otherwise, and the reader counts must
 * follow. Many comparisons are exact, so expected values repeat the float arithmetic.
 */
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <vector>

#include "engine/tests/support/test_graph.h"

namespace {

using graph_test::SinkModule;
using graph_test::TestDsp;
using graph_test::TestGraph;
using graph_test::TestModule;
using Quorvane::AudioInputDesc;
using Quorvane::StoreSharedValue;

// A glide moves by 1/200 of the distance per block, in single precision, and rounding decides its
// length. From 0 to 10 the 200th step lands on the target; from 0 to 1 the sum after 200 steps is
// still just below 1, so one more block is needed.
TEST(Glide, KnobStepArrivesIn200BlocksAndUnitStepIn201) {
  TestGraph graph;
  auto* module = graph.Add<SinkModule>();
  float* knob = module->GetCVInputValue("inKnob");
  StoreSharedValue(knob, 0.0f);
  graph.RunBlock();  // first block: no glide
  EXPECT_EQ(module->Dsp().knobSeen, 0.0f);

  StoreSharedValue(knob, 10.0f);
  graph.RunBlock();
  EXPECT_EQ(module->Dsp().knobSeen, 10.0f * 0.005f);  // 0.05 in single precision
  graph.RunBlocks(99);
  EXPECT_NEAR(module->Dsp().knobSeen, 5.0f, 1e-4f);
  // Now 199 steps of 0.05 are done, about 9.95, so the next block alone must reach exactly 10.
  graph.RunBlocks(99);
  EXPECT_LT(module->Dsp().knobSeen, 10.0f);
  graph.RunBlock();
  EXPECT_EQ(module->Dsp().knobSeen, 10.0f);

  StoreSharedValue(knob, 0.0f);
  graph.RunBlocks(200);
  ASSERT_EQ(module->Dsp().knobSeen, 0.0f);
  StoreSharedValue(knob, 1.0f);
  graph.RunBlocks(200);
  EXPECT_LT(module->Dsp().knobSeen, 1.0f);
  graph.RunBlock();
  EXPECT_EQ(module->Dsp().knobSeen, 1.0f);
}

// Two ways past the glide. The button is changed only after the first block, so that its jump
// cannot be put down to the first-block rule that the knob uses.
TEST(Glide, ValuesStoredBeforeTheFirstBlockAndButtonsApplyAtOnce) {
  TestGraph graph;
  auto* module = graph.Add<SinkModule>();
  Quorvane::StoreSharedValue(module->GetCVInputValue("inKnob"), 8.0f);  // as a patch sets it
  graph.RunBlock();
  EXPECT_EQ(module->Dsp().knobSeen, 8.0f);
  StoreSharedValue(module->GetCVInputValue("inButton"), 10.0f);
  graph.RunBlock();
  EXPECT_EQ(module->Dsp().buttonSeen, 10.0f);
}

TEST(Modulation, AmountScalesTheSourceAndGlides) {
  TestGraph graph;
  auto* source = graph.Add<TestModule>();
  auto* consumer = graph.Add<SinkModule>();
  source->Dsp().cvStep = 1.0f;  // outCV = 0 + 1 V
  Quorvane::StoreSharedValue(consumer->GetCVInputValue("inButton"), 2.0f);
  // The last argument 1 patches the modulation slot whose amount has index 0; the 0 used in other
  // tests feeds the input itself. Were the unpatched amount of 7 counted as well, the result would
  // rise above 3.
  graph.state->Connect(source, "outCV", consumer, "inButton", 1);
  Quorvane::StoreSharedValue(consumer->GetCVInputModulationAmount("inButton", 0), 5.0f);
  Quorvane::StoreSharedValue(consumer->GetCVInputModulationAmount("inButton", 1),
                             7.0f);  // unpatched slot
  graph.RunBlock();
  EXPECT_EQ(consumer->Dsp().buttonSeen, 3.0f);  // 2 + 1 x 5 x 0.2

  StoreSharedValue(consumer->GetCVInputModulationAmount("inButton", 0), 10.0f);
  graph.RunBlock();
  // One step of the glide from 5 to 10 is 5 x 0.005 = 0.025, so the amount is 5.025 and the input
  // about 3.005.
  EXPECT_EQ(consumer->Dsp().buttonSeen, 2.0f + 5.025f * 0.2f * 1.0f);
  graph.RunBlocks(200);  // the 200th step falls just short in single precision
  EXPECT_EQ(consumer->Dsp().buttonSeen, 4.0f);
}

TEST(Pull, AProducerFeedingThreeConsumersRunsOncePerBlock) {
  TestGraph graph;
  auto* source = graph.Add<TestModule>();
  for (const char* input : {"inPlain", "inKnob", "inAudio"}) {
    auto* consumer = graph.Add<SinkModule>();
    graph.state->Connect(source, input[2] == 'A' ? "outAudio" : "outCV", consumer, input, 0);
  }
  // Three consumers pull the source in each block, so without the once-per-block rule the count
  // would be 9 and not 3.
  graph.RunBlocks(3);
  EXPECT_EQ(source->Dsp().processCount, 3);
  EXPECT_EQ(source->GetRunId(), graph.state->GetRunId());
  EXPECT_EQ(source->Dsp().blockSizeSeen, 22u);
}

// A runs first and pulls B, whose input leads back to A. As A is still waiting, B takes A's last
// output. Each module outputs its input plus 1: in block one B reads 0 and A reads 1, so A outputs
// 2, which B reads in block two before A reads 3.
TEST(Pull, FeedbackPairReadsThePreviousBlock) {
  TestGraph graph;
  auto* b = graph.Add<TestModule>();
  auto* a = graph.Add<TestModule>();  // head of the evaluation list: evaluated first
  graph.state->Connect(a, "outCV", b, "inPlain", 0);
  graph.state->Connect(b, "outCV", a, "inPlain", 0);
  graph.RunBlock();
  EXPECT_EQ(b->Dsp().plainSeen, 0.0f);  // A's output before this block
  EXPECT_EQ(a->Dsp().plainSeen, 1.0f);  // B's output of this block
  graph.RunBlock();
  EXPECT_EQ(b->Dsp().plainSeen, 2.0f);
  EXPECT_EQ(a->Dsp().plainSeen, 3.0f);
}

// Cables made while running: from the block that applies them, a producer
// runs before its consumer, so the consumer reads this block's value.
TEST(Pull, CableMadeWhileRunningDelaysNothingFromTheNextBlock) {
  TestGraph graph;
  auto* producer = graph.Add<TestModule>();
  auto* consumer = graph.Add<TestModule>();  // head of the evaluation list
  graph.RunBlocks(2);
  graph.state->MarkRunning();
  graph.state->Connect(producer, "outCV", consumer, "inPlain", 0);
  graph.state->TryProcessOperations();
  for (int block = 1; block <= 3; ++block) {
    // A new value per block tells this block's output from the last one: a consumer that ran first
    // would still read 10 in block 2.
    producer->Dsp().cvStep = static_cast<float>(10 * block);
    graph.RunBlock();
    EXPECT_EQ(consumer->Dsp().plainSeen, static_cast<float>(10 * block)) << block;
  }
  graph.state->Disconnect(producer, "outCV", consumer, "inPlain", 0);
  graph.state->TryProcessOperations();
  graph.RunBlock();
  EXPECT_EQ(consumer->Dsp().plainSeen, 0.0f);
  EXPECT_EQ(producer->Dsp().processCount, 6);
  EXPECT_EQ(consumer->Dsp().processCount, 6);
}

// A chain longer than the graph first makes room for, added while running:
// every module runs once per block, each after the one that feeds it.
TEST(Pull, LongChainAddedWhileRunningRunsInPullOrder) {
  constexpr int kLength = 1500;
  TestGraph graph;
  graph.RunBlock();
  graph.state->MarkRunning();
  std::vector<TestModule*> chain;
  for (int i = 0; i < kLength; ++i) {
    chain.push_back(graph.Add<TestModule>());
    if (i > 0) graph.state->Connect(chain[i - 1], "outCV", chain[i], "inPlain", 0);
  }
  graph.state->TryProcessOperations();
  graph.RunBlocks(2);
  // Module i has i producers ahead of it, each adding 1, so it must see i. If consumers ran before
  // their producers, no module would see more than 1 after two blocks.
  for (int i = 0; i < kLength; ++i) {
    ASSERT_EQ(chain[i]->Dsp().processCount, 2) << i;
    ASSERT_EQ(chain[i]->Dsp().plainSeen, static_cast<float>(i)) << i;
  }
}

// A source with a constant 2.0 and a sink, not yet connected. The graph must stay the first
// member, because the initialisers of source and sink call it.
struct AudioLink {
  TestGraph graph;
  TestModule* source = graph.Add<TestModule>();
  SinkModule* sink = graph.Add<SinkModule>();
  AudioLink() { source->Dsp().audioValue = 2.0f; }
  const std::vector<float>& Seen() { return sink->Dsp().audioSeen; }
};

// Level 5 is gain 1, so 2.5 is gain 0.5 and 10 is gain 2. At gain 1 the sink sees the address of
// the producer's own buffer; at 0.5 it sees a scratch buffer holding 2.0 x 0.5 = 1.0, up to the
// last of its 22 samples.
TEST(AudioInputs, UnityLevelReadsInPlaceOtherLevelsReadAScaledCopy) {
  AudioLink link;
  link.graph.state->Connect(link.source, "outAudio", link.sink, "inAudio", 0);
  link.graph.RunBlock();
  EXPECT_EQ(link.sink->Dsp().audioSource, &link.source->Dsp().outAudio);
  EXPECT_EQ(link.Seen()[0], 2.0f);

  EXPECT_EQ(link.source->Dsp().outAudio.readerCount, 1);

  AudioLink fresh;  // a level set before the first block applies without a glide
  Quorvane::StoreSharedValue(fresh.sink->GetAudioInputLevel("inAudio"), 2.5f);
  fresh.graph.state->Connect(fresh.source, "outAudio", fresh.sink, "inAudio", 0);
  fresh.graph.RunBlock();
  EXPECT_EQ(fresh.sink->Dsp().audioSource, &fresh.graph.state->GetScratchBuffers()[0]);
  EXPECT_EQ(fresh.Seen()[21], 1.0f);
  // Between blocks the input reads its real source again.
  EXPECT_EQ(fresh.sink->Dsp().inAudio.sourceBuffer, &fresh.source->Dsp().outAudio);
  EXPECT_EQ(fresh.source->Dsp().outAudio.readerCount, 1);
  EXPECT_EQ(fresh.graph.state->GetScratchBuffers()[0].readerCount, 0);
}

TEST(AudioInputs, ALevelTurnedOnACableReadInPlaceGlidesAndReturnsInPlace) {
  AudioLink link;
  link.graph.state->Connect(link.source, "outAudio", link.sink, "inAudio", 0);
  link.graph.RunBlocks(3);  // the cable reads in place and is set aside
  ASSERT_EQ(link.sink->Dsp().audioSource, &link.source->Dsp().outAudio);

  float* level = link.sink->GetAudioInputLevel("inAudio");
  Quorvane::StoreSharedValue(level, 10.0f);  // x2
  // The first sample lies between 2 and 4 because the gain glides towards 2 instead of jumping,
  // and a gain off unity needs a copy.
  link.graph.RunBlock();
  EXPECT_NE(link.sink->Dsp().audioSource, &link.source->Dsp().outAudio);
  EXPECT_GT(link.Seen()[0], 2.0f);
  EXPECT_LT(link.Seen()[0], 4.0f);
  link.graph.RunBlocks(300);
  EXPECT_EQ(link.Seen()[0], 4.0f);

  Quorvane::StoreSharedValue(level, 5.0f);
  link.graph.RunBlocks(300);
  EXPECT_EQ(link.Seen()[0], 2.0f);
  EXPECT_EQ(link.sink->Dsp().audioSource, &link.source->Dsp().outAudio);
  EXPECT_EQ(link.source->Dsp().outAudio.readerCount, 1);
}

TEST(AudioInputs, CablesMadeAndRemovedWhileRunningFade) {
  AudioLink link;
  const auto n = link.graph.state->blockSize;
  link.graph.RunBlock();
  link.graph.state->MarkRunning();
  link.graph.state->Connect(link.source, "outAudio", link.sink, "inAudio", 0);
  link.graph.RunBlock();  // not applied yet: still silent
  EXPECT_EQ(link.Seen()[5], 0.0f);

  link.graph.state->TryProcessOperations();
  link.graph.RunBlock();
  // The fade spans one block: with n = 22 the gain at sample i is i / 22, so the signal is 0 at
  // sample 0, 1.0 at sample 11 and about 1.91 at sample 21. Full level comes with the next block.
  const float step = 1.0f * (1.0f / static_cast<float>(n));
  for (uint64_t i = 0; i < n; ++i)
    ASSERT_EQ(link.Seen()[i], 2.0f * (static_cast<float>(i) * step)) << i;
  link.graph.RunBlock();
  EXPECT_EQ(link.Seen()[0], 2.0f);
  EXPECT_EQ(link.sink->Dsp().audioSource, &link.source->Dsp().outAudio);

  // The fade-out runs from 2.0 down to 2 / 22, about 0.09. The source must stay readable during
  // that block, so the release is checked after the following one.
  link.graph.state->Disconnect(link.source, "outAudio", link.sink, "inAudio", 0);
  link.graph.state->TryProcessOperations();
  link.graph.RunBlock();
  for (uint64_t i = 0; i < n; ++i)
    ASSERT_EQ(link.Seen()[i], 2.0f * (1.0f - static_cast<float>(i) * step)) << i;
  EXPECT_NEAR(link.Seen()[n - 1], 2.0f / static_cast<float>(n), 1e-6f);  // last sample g / n
  link.graph.RunBlock();
  EXPECT_EQ(link.Seen()[0], 0.0f);
  EXPECT_TRUE(link.sink->Dsp().inAudio.IsUnconnected());
  EXPECT_EQ(link.sink->Audio("inAudio").producer, nullptr);
  EXPECT_EQ(link.source->Dsp().outAudio.readerCount, 0);
}

TEST(AudioInputs, RemovingAModuleWhileRunningReleasesItsInputs) {
  AudioLink link;
  auto* removed = link.graph.Add<TestModule>();
  Quorvane::StoreSharedValue(removed->GetAudioInputLevel("inAudio"), 2.5f);
  link.graph.state->Connect(link.source, "outAudio", removed, "inAudio", 0);
  link.graph.state->Connect(link.source, "outCV", removed, "inConstant", 0);
  link.graph.RunBlock();
  EXPECT_EQ(link.source->Dsp().outAudio.readerCount, 1);

  // Nothing pulls the removed module again, so no block finishes its fade-outs.
  link.graph.state->MarkRunning();
  link.graph.state->RemoveModule(removed);
  link.graph.state->TryProcessOperations();
  // The run count stays at the 1 from before the removal, so the inputs must be released by
  // applying the removal and not by a last block of the module.
  link.graph.RunBlocks(2);
  EXPECT_EQ(removed->Dsp().processCount, 1);
  EXPECT_EQ(link.source->Dsp().outAudio.readerCount, 0);
  EXPECT_TRUE(removed->Dsp().inAudio.IsUnconnected());
  EXPECT_TRUE(removed->Dsp().inConstant.IsUnconnected());
  EXPECT_EQ(removed->Audio("inAudio").producer, nullptr);
}

TEST(AudioInputs, StoppedGraphDisconnectsAtOnce) {
  AudioLink link;
  link.graph.state->Connect(link.source, "outAudio", link.sink, "inAudio", 0);
  link.graph.RunBlock();
  link.graph.state->Disconnect(link.source, "outAudio", link.sink, "inAudio", 0);
  EXPECT_TRUE(link.sink->Dsp().inAudio.IsUnconnected());
  link.graph.RunBlock();
  EXPECT_EQ(link.Seen()[0], 0.0f);
}

// One CV output feeds two audio inputs in different ways: inConstant carries a single value for
// the block, here 3 x 2 = 6, while inAudio gets 22 equal samples written into scratch buffer 0.
TEST(AudioInputs, CVSourceAsPerBlockConstantOrAsABuffer) {
  TestGraph graph;
  auto* source = graph.Add<TestModule>();
  auto* sink = graph.Add<SinkModule>();
  source->Dsp().cvStep = 3.0f;
  Quorvane::StoreSharedValue(sink->GetAudioInputLevel("inConstant"), 10.0f);
  graph.state->Connect(source, "outCV", sink, "inConstant", 0);
  graph.state->Connect(source, "outCV", sink, "inAudio", 0);
  graph.RunBlock();
  EXPECT_TRUE(sink->Dsp().constantCarried);
  EXPECT_EQ(sink->Dsp().constantSeen[0], 6.0f);  // 3 V x gain 2
  EXPECT_EQ(sink->Dsp().audioSource, &graph.state->GetScratchBuffers()[0]);
  EXPECT_EQ(sink->Dsp().audioSeen[21], 3.0f);
  EXPECT_EQ(graph.state->GetScratchBuffers()[0].length, 22);

  source->Dsp().cvStep = 0.0f;  // 0 V: a silent buffer of 256 samples
  graph.RunBlocks(2);
  const auto& scratch = graph.state->GetScratchBuffers()[0];
  EXPECT_EQ(scratch.length, 256);
  EXPECT_EQ(scratch.zeroCount, 256);
  EXPECT_EQ(sink->Dsp().audioSeen[21], 0.0f);
  EXPECT_EQ(sink->Dsp().constantSeen[0], 0.0f);
}

// While only CV inputs read the output, one value per block is enough. An audio input needs all
// samples, so connecting one ends this without waiting for a block.
TEST(AudioInputs, OutputReadOnlyByCVInputsIsReadAsConstant) {
  TestGraph graph;
  auto* source = graph.Add<TestModule>();
  auto* sink = graph.Add<SinkModule>();
  source->Dsp().outAudio.mayDeliverBlockConstant = true;
  graph.state->Connect(source, "outAudio", sink, "inPlain", 0);
  source->Dsp().audioValue = 4.0f;
  graph.RunBlock();
  EXPECT_TRUE(source->Dsp().outAudio.IsReadAsConstant());
  EXPECT_EQ(sink->Dsp().plainSeen, 4.0f);  // first sample of the block
  graph.state->Connect(source, "outAudio", sink, "inAudio", 0);
  EXPECT_FALSE(source->Dsp().outAudio.IsReadAsConstant());
}

// Every buffer's reader count equals the number of audio inputs reading it.
void ExpectReaderCountsBalanced(TestGraph& graph, const std::vector<TestModule*>& modules) {
  // Expected counts come from the pointers the inputs really hold; an input on its default buffer
  // is no reader. A buffer missing from the map looks up as 0, so a count left behind is found
  // too.
  std::map<const nd4::OutputBuffer*, int64_t> readers;
  for (auto* module : modules) {
    for (const nd4::InputBuffer* input : {&module->Dsp().inAudio, &module->Dsp().inConstant}) {
      if (input->sourceBuffer != input->defaultBuffer) ++readers[input->sourceBuffer];
    }
  }
  for (auto* module : modules)
    ASSERT_EQ(module->Dsp().outAudio.readerCount, readers[&module->Dsp().outAudio]);
  for (const auto& scratch : graph.state->GetScratchBuffers())
    ASSERT_EQ(scratch.readerCount, readers[&scratch]);
}

TEST(AudioInputs, ReaderCountsStayBalancedThroughManyEdits) {
  TestGraph graph;
  std::vector<TestModule*> modules;
  for (int i = 0; i < 4; ++i) modules.push_back(graph.Add<TestModule>());
  graph.state->MarkRunning();
  // The fixed seed makes a failing step repeatable. Producer and consumer are drawn independently,
  // so self-connections, repeated cables and disconnects of absent cables can occur.
  std::mt19937 random(7);
  const char* outputs[] = {"outAudio", "outCV"};
  const char* inputs[] = {"inAudio", "inConstant"};
  for (int step = 0; step < 2000; ++step) {
    auto* producer = modules[random() % modules.size()];
    auto* consumer = modules[random() % modules.size()];
    const char* output = outputs[random() % 2];
    const char* input = inputs[random() % 2];
    testing::internal::CaptureStderr();  // refused disconnects print
    if (random() % 2)
      graph.state->Connect(producer, output, consumer, input, 0);
    else
      graph.state->Disconnect(producer, output, consumer, input, 0);
    testing::internal::GetCapturedStderr();
    Quorvane::StoreSharedValue(consumer->GetAudioInputLevel(input), (random() % 3) * 2.5f);
    // About one step in three leaves its edit waiting, so blocks also run with edits pending.
    if (random() % 3) graph.state->TryProcessOperations();
    graph.RunBlock();
    ExpectReaderCountsBalanced(graph, modules);
    // An ASSERT returns only from the helper, so the loop has to stop itself.
    if (HasFatalFailure()) FAIL() << "after step " << step;
  }
}

// 130 audio inputs, more than the scratch pool holds.
class WideDsp : public nd4::Module<WideDsp> {
 public:
  explicit WideDsp(float rate) : Module(rate) {}
  void ProcessBlock(uint64_t) {
    for (size_t i = 0; i < inputs.size(); ++i) firstSamples[i] = inputs[i].Samples()[0];
  }
  // The inputs are numbered from 1, which gives the names "in1" to "in130" used below.
  nd4::InputBufferArray<130> inputs{this, "in"};
  std::vector<float> firstSamples = std::vector<float>(130);
};

class Wide : public Quorvane::ModuleWrapper<WideDsp> {
 public:
  explicit Wide(Quorvane::SynthState& state) : ModuleWrapper(state) {}
  void DeclareControls() override {
    for (auto& input : imp_.inputs) DeclareAudioInput("In", input);
  }
  WideDsp& Dsp() { return imp_; }
};

// Each input at gain 0.5 needs a scratch buffer of its own, and 128 are to be had. The last two
// must read silence, not the unscaled 4.0, and their cables still count as readers.
TEST(AudioInputs, InputsBeyondTheScratchPoolAreSilentForTheBlock) {
  TestGraph graph;
  auto* source = graph.Add<TestModule>();
  auto* wide = graph.Add<Wide>();
  source->Dsp().audioValue = 4.0f;
  for (int i = 1; i <= 130; ++i) {
    const std::string name = "in" + std::to_string(i);
    Quorvane::StoreSharedValue(wide->GetAudioInputLevel(name), 2.5f);
    graph.state->Connect(source, "outAudio", wide, name, 0);
  }
  graph.RunBlock();
  int scaled = 0;
  int silent = 0;
  for (float sample : wide->Dsp().firstSamples) {
    scaled += sample == 2.0f;
    silent += sample == 0.0f;
  }
  EXPECT_EQ(scaled, 128);
  EXPECT_EQ(silent, 2);
  EXPECT_EQ(source->Dsp().outAudio.readerCount, 130);
  for (const auto& scratch : graph.state->GetScratchBuffers()) EXPECT_EQ(scratch.readerCount, 0);
}

}  // namespace
