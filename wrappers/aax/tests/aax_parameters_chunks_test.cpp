// The AAX plug-in's effect parameters against the fake engine: EffectInit
// (bypass first, then the engine's parameters with their names, defaults,
// tapers and texts; the engine switched on at the host's rate), automation
// in both directions with host values range-checked, the one chunk with its
// size rules and header, bad chunks refused with the patch kept, an
// instance without an engine, and the engine closed with the instance.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "wrappers/aax/tests/support/aax_fixture.h"

namespace aaxtest {
namespace {

// The ID is a four-character code, so the trailing space is part of it. The chunk tests use it
// where the plug-in must accept a request, and "XXXX" where the ID must not match.
constexpr AAX_CTypeID kVst = AAX_FourCC("VST ");

using ParametersTest = FakeEngineTest;
using ChunksTest = FakeEngineTest;

// A failed GetValueString marks the test as failed but does not stop it. The buffer starts zeroed,
// so the function then returns an empty string if nothing was written.
std::string ValueText(AAX_IParameter* parameter) {
  char text[64] = {};
  EXPECT_TRUE(parameter->GetValueString(text, sizeof text));
  return text;
}

// The rate of 96000 differs from the 48000 of an instance made with the default arguments, so a
// fixed rate in the plug-in would fail here.
TEST_F(ParametersTest, EffectInitBuildsBypassAndEngineParameters) {
  auto instance = NewInstance(0, 96000.0);
  AEffect* engine = LastEngine();
  ASSERT_NE(engine, nullptr);
  const FakeEngine::Report report = Report(engine);
  EXPECT_EQ(report.opens, 1);
  // One switch-on and no switch-off: the engine is left running after EffectInit, so the host may
  // render at once.
  EXPECT_EQ(report.mainsOn, 1);
  EXPECT_EQ(report.mainsOff, 0);
  EXPECT_FLOAT_EQ(report.sampleRate, 96000.0f);

  AAX_IEffectParameters* p = instance->parameters();
  ASSERT_EQ(p->GetNumberOfParameters(), 1 + FakeEngine::kNumParams);
  AAX_IParameter* bypass = p->GetParameterAtIndex(0);
  ASSERT_NE(bypass, nullptr);
  EXPECT_STREQ(bypass->Identifier(), "MasterBypassID");
  EXPECT_STREQ(bypass->Name(), "Master Bypass");
  EXPECT_EQ(bypass->GetNumberOfSteps(), 2);
  EXPECT_EQ(bypass->GetType(), AAX_eParameterType_Discrete);
  EXPECT_TRUE(bypass->Automatable());
  EXPECT_EQ(bypass->GetNormalizedDefaultValue(), 0.0);
  EXPECT_EQ(ValueText(bypass), "bypass");
  // This sets the parameter object directly rather than through the effect parameters, because
  // just the text is of interest: 0 reads "bypass" and 1 reads "on".
  bypass->UpdateNormalizedValue(1.0);
  EXPECT_EQ(ValueText(bypass), "on");

  // The bypass takes index 0, so engine parameter i sits at index 1 + i, while its ID is plain i
  // in decimal. Engine parameter 3, for example, is index 4 with the ID "3". Mixing up the two
  // would shift automation by one parameter.
  for (int i = 0; i < FakeEngine::kNumParams; ++i) {
    AAX_IParameter* parameter = p->GetParameterAtIndex(1 + i);
    ASSERT_NE(parameter, nullptr);
    EXPECT_EQ(std::string(parameter->Identifier()), std::to_string(i));
    EXPECT_EQ(p->GetParameterWithID(std::to_string(i).c_str()), parameter);
    EXPECT_TRUE(parameter->Automatable());
    // AAX values are doubles and the engine's are floats, so the comparison is made in float
    // precision.
    EXPECT_FLOAT_EQ(static_cast<float>(parameter->GetNormalizedDefaultValue()),
                    FakeEngine::kDefaultValue);
    EXPECT_FLOAT_EQ(static_cast<float>(parameter->GetNormalizedValue()), FakeEngine::kDefaultValue);
  }
  // Long names, the VST2 name where there is none, at most 2047 characters.
  const std::string longName = p->GetParameterAtIndex(1)->Name();
  // rfind with position 0 looks for the prefix at the start and nowhere else, and gives 0 when it
  // is there.
  EXPECT_EQ(longName.rfind("A long name: ", 0), 0u);
  EXPECT_GE(longName.size(), 300u);
  EXPECT_STREQ(p->GetParameterAtIndex(2)->Name(), FakeEngine::kShortNameOne);
  EXPECT_STREQ(p->GetParameterAtIndex(4)->Name(), "Long Name 3");
  // Two decimals, no space after the number.
  EXPECT_EQ(ValueText(p->GetParameterAtIndex(4)), "0.25");
  // Three bytes hold two characters and the terminator, so "0.25" is cut to "0." and the call
  // still succeeds.
  char small[3] = {};
  ASSERT_TRUE(p->GetParameterAtIndex(4)->GetValueString(small, sizeof small));
  EXPECT_STREQ(small, "0.");
  // Valid indices run from 0 to kNumParams, so this is the first one past the end. It gives null,
  // as unknown and null IDs do.
  EXPECT_EQ(p->GetParameterAtIndex(1 + FakeEngine::kNumParams), nullptr);
  EXPECT_EQ(p->GetParameterWithID("40"), nullptr);
  EXPECT_EQ(p->GetParameterWithID(nullptr), nullptr);
}

TEST_F(ParametersTest, HostValuesReachTheEngineRangeChecked) {
  auto instance = NewInstance();
  AEffect* engine = LastEngine();
  AAX_IEffectParameters* p = instance->parameters();
  // The value is read back by two routes: what the engine was last sent and what it now returns.
  // 0.625 is exact in binary and so lies halfway between two decimals; the expected text is
  // "0.62", not "0.63".
  ASSERT_EQ(p->UpdateParameterNormalizedValue("7", 0.625), AAX_SUCCESS);
  EXPECT_FLOAT_EQ(Report(engine).lastParameterValue[7], 0.625f);
  EXPECT_FLOAT_EQ(engine->getParameter(engine, 7), 0.625f);
  EXPECT_EQ(ValueText(instance->Parameter("7")), "0.62");

  // Outside input: limited to 0..1, NaN as 0.
  const struct {
    double value;
    float engine;
  } cases[] = {{2.0, 1.0f},
               {-3.0, 0.0f},
               {std::numeric_limits<double>::quiet_NaN(), 0.0f},
               {std::numeric_limits<double>::infinity(), 1.0f}};
  for (const auto& c : cases) {
    // A value out of range is limited and the call succeeds; just a bad ID is an error. The engine
    // and the AAX parameter must both end up with the limited value, or the host would show
    // something other than what the engine plays.
    ASSERT_EQ(p->UpdateParameterNormalizedValue("7", c.value), AAX_SUCCESS);
    EXPECT_EQ(Report(engine).lastParameterValue[7], c.engine) << c.value;
    EXPECT_EQ(instance->Parameter("7")->GetNormalizedValue(), c.engine) << c.value;
  }
  EXPECT_EQ(p->UpdateParameterNormalizedValue("40", 0.5), AAX_ERROR_INVALID_PARAMETER_ID);
  EXPECT_EQ(p->UpdateParameterNormalizedValue("-1", 0.5), AAX_ERROR_INVALID_PARAMETER_ID);
  EXPECT_EQ(p->UpdateParameterNormalizedValue(nullptr, 0.5), AAX_ERROR_INVALID_PARAMETER_ID);

  // A host edit of the bypass reaches no engine parameter.
  ASSERT_EQ(p->UpdateParameterNormalizedValue("MasterBypassID", 1.0), AAX_SUCCESS);
  // Parameter 7 is skipped because the cases above wrote to it. A 0 for the others means that
  // nothing was sent: had EffectInit pushed the defaults into the engine, they would read as the
  // default value.
  for (int i = 0; i < FakeEngine::kNumParams; ++i) {
    if (i != 7) {
      EXPECT_EQ(Report(engine).lastParameterValue[i], 0.0f) << i;
    }
  }
}

TEST_F(ParametersTest, EngineEditsReachTheHostAndComeBack) {
  auto instance = NewInstance();
  AEffect* engine = LastEngine();
  // The engine's editor moves parameter 3 to 0.75: begin, automate, end.
  EngineRequest(engine, FakeEngine::kAutomateRequest, 3);
  // The edits are what the host saw, in order: 't' for the begin, 's' for the new value and 'r'
  // for the end. A host needs the value between the other two to record it as one gesture.
  ASSERT_EQ(instance->edits.size(), 3u);
  EXPECT_EQ(instance->edits[0].kind, 't');
  EXPECT_EQ(instance->edits[0].id, "3");
  EXPECT_EQ(instance->edits[1].kind, 's');
  EXPECT_EQ(instance->edits[1].id, "3");
  EXPECT_FLOAT_EQ(static_cast<float>(instance->edits[1].value), 0.75f);
  EXPECT_EQ(instance->edits[2].kind, 'r');
  // The host's echo updates the AAX parameter (and hands the value back).
  EXPECT_FLOAT_EQ(static_cast<float>(instance->Parameter("3")->GetNormalizedValue()), 0.75f);
  EXPECT_FLOAT_EQ(Report(engine).lastParameterValue[3], 0.75f);

  // Without the echo the parameter waits for the host.
  instance->echo = false;
  instance->edits.clear();
  // The value goes into the engine first, because the callback below names just the index. The
  // edit that reaches the host must carry this 0.5.
  engine->setParameter(engine, 5, 0.5f);
  EXPECT_EQ(CallHost(engine, audioMasterAutomate, 5, 0).answer, 0);
  ASSERT_EQ(instance->edits.size(), 1u);
  EXPECT_EQ(instance->edits[0].id, "5");
  EXPECT_FLOAT_EQ(static_cast<float>(instance->edits[0].value), 0.5f);
  EXPECT_FLOAT_EQ(static_cast<float>(instance->Parameter("5")->GetNormalizedValue()),
                  FakeEngine::kDefaultValue);

  // Indices outside the parameter list reach nothing.
  instance->edits.clear();
  // One index below the range, the first one past it, and one so large that using it unchecked
  // would reach far outside any list. Begin and end need the same check as automate.
  for (int index : {-1, FakeEngine::kNumParams, 1 << 30}) {
    EXPECT_EQ(CallHost(engine, audioMasterAutomate, index).answer, 0);
    EXPECT_EQ(CallHost(engine, audioMasterBeginEdit, index).answer, 0);
    EXPECT_EQ(CallHost(engine, audioMasterEndEdit, index).answer, 0);
  }
  EXPECT_TRUE(instance->edits.empty());
}

TEST_F(ChunksTest, ChunkIdsAndSizes) {
  auto instance = NewInstance();
  AEffect* engine = LastEngine();
  AAX_IEffectParameters* p = instance->parameters();
  std::int32_t count = 0;
  ASSERT_EQ(p->GetNumberOfChunks(&count), AAX_SUCCESS);
  EXPECT_EQ(count, 1);
  AAX_CTypeID id = 0;
  ASSERT_EQ(p->GetChunkIDFromIndex(0, &id), AAX_SUCCESS);
  EXPECT_EQ(id, kVst);
  EXPECT_EQ(p->GetChunkIDFromIndex(1, &id), AAX_ERROR_INVALID_CHUNK_INDEX);
  EXPECT_EQ(p->GetChunkIDFromIndex(-1, &id), AAX_ERROR_INVALID_CHUNK_INDEX);

  std::uint32_t size = 0;
  EXPECT_EQ(p->GetChunkSize(AAX_FourCC("XXXX"), &size), AAX_ERROR_INVALID_CHUNK_ID);
  Bytes record(kAAX_ChunkHeaderSize + 16, 0);
  auto* chunk = reinterpret_cast<AAX_SPlugInChunk*>(record.data());
  EXPECT_EQ(p->GetChunk(AAX_FourCC("XXXX"), chunk, 72), AAX_ERROR_INVALID_CHUNK_ID);

  // A 1000-byte engine chunk reports 2 x 1000 + 131072; the chunk may grow to
  // exactly that before GetChunk, not one byte more.
  EngineRequest(engine, FakeEngine::kChunkSizeRequest, 1000);
  ASSERT_EQ(p->GetChunkSize(kVst, &size), AAX_SUCCESS);
  EXPECT_EQ(size, 2u * 1000u + 131072u);
  // The reported size covers the data alone, so the record needs the header on top. Assigning may
  // move the buffer, which is why the chunk pointer is taken again afterwards.
  record.assign(kAAX_ChunkHeaderSize + size, 0);
  chunk = reinterpret_cast<AAX_SPlugInChunk*>(record.data());
  const auto bytes = static_cast<std::uint32_t>(record.size());
  // With 133072 reported, an engine chunk of 133073 bytes is refused and one of 133072 passes. The
  // refusal must not use up the reported size, since the second call relies on it.
  EngineRequest(engine, FakeEngine::kChunkSizeRequest, size + 1);
  EXPECT_EQ(p->GetChunk(kVst, chunk, bytes), AAX_ERROR_INCORRECT_CHUNK_SIZE);
  EngineRequest(engine, FakeEngine::kChunkSizeRequest, size);
  ASSERT_EQ(p->GetChunk(kVst, chunk, bytes), AAX_SUCCESS);
  // fSize is the length of the engine's data, not the reported limit; the two agree here because
  // the engine fills the limit exactly.
  EXPECT_EQ(chunk->fSize, static_cast<std::int32_t>(size));
  // A record too small for the data the host was told about is refused.
  EXPECT_EQ(p->GetChunk(kVst, chunk, bytes - 1), AAX_ERROR_INCORRECT_CHUNK_SIZE);
  // Ten bytes cannot hold even the header, so the size has to be checked before any field is
  // written.
  EXPECT_EQ(p->GetChunk(kVst, chunk, 10), AAX_ERROR_INCORRECT_CHUNK_SIZE);
  EXPECT_EQ(p->GetChunk(kVst, nullptr, bytes), AAX_ERROR_NULL_OBJECT);
}

TEST_F(ChunksTest, GetChunkWithoutGetChunkSize) {
  auto instance = NewInstance();
  AEffect* engine = LastEngine();
  // If the host never asked for the size, the limit is the fixed 131072 alone. The record has room
  // for 131073 bytes of data, so the second refusal comes from that limit and not from a short
  // buffer.
  Bytes record(kAAX_ChunkHeaderSize + 131073, 0);
  auto* chunk = reinterpret_cast<AAX_SPlugInChunk*>(record.data());
  const auto bytes = static_cast<std::uint32_t>(record.size());
  EngineRequest(engine, FakeEngine::kChunkSizeRequest, 131072);
  EXPECT_EQ(instance->parameters()->GetChunk(kVst, chunk, bytes), AAX_SUCCESS);
  EngineRequest(engine, FakeEngine::kChunkSizeRequest, 131073);
  EXPECT_EQ(instance->parameters()->GetChunk(kVst, chunk, bytes), AAX_ERROR_INCORRECT_CHUNK_SIZE);
}

TEST_F(ChunksTest, RecordHeaderAndRoundTrip) {
  auto instance = NewInstance();
  AEffect* engine = LastEngine();
  Bytes record;
  ASSERT_EQ(instance->SaveChunk(&record, kVst), AAX_SUCCESS);
  const std::string state = "FAKE-STATE-0";
  // The record is the header plus the 12 bytes of state; the spare room in the reported size is
  // not saved with it.
  ASSERT_EQ(record.size(), kAAX_ChunkHeaderSize + state.size());
  const auto* chunk = reinterpret_cast<const AAX_SPlugInChunk*>(record.data());
  EXPECT_EQ(chunk->fSize, static_cast<std::int32_t>(state.size()));
  EXPECT_EQ(chunk->fVersion, 1);
  EXPECT_EQ(chunk->fManufacturerID, AAX_FourCC("ZYQ "));
  EXPECT_EQ(chunk->fProductID, static_cast<AAX_CTypeID>(FakeEngine::kUniqueId));
  EXPECT_EQ(chunk->fPlugInID, AAX_FourCC("ZYQN"));
  EXPECT_EQ(chunk->fChunkID, kVst);
  // Nine bytes are compared: the eight characters and the terminator.
  EXPECT_EQ(std::memcmp(chunk->fName, "VST data", 9), 0);
  EXPECT_EQ(std::string(chunk->fData, state.size()), state);
  // Native byte order: fSize in the first four bytes as the machine lays it out.
  std::int32_t size = 0;
  std::memcpy(&size, record.data(), 4);
  EXPECT_EQ(size, static_cast<std::int32_t>(state.size()));

  // The saved record restores into another instance; the engine gets the data.
  auto other = NewInstance();
  AEffect* otherEngine = LastEngine();
  // LastEngine now means the second instance's engine. Without this check the restore could be
  // observed on the engine that saved the data.
  ASSERT_NE(otherEngine, engine);
  ASSERT_EQ(other->SetChunkRecord(record, kVst), AAX_SUCCESS);
  FakeEngine::Report report = Report(otherEngine);
  EXPECT_EQ(report.chunkSize, static_cast<std::int32_t>(state.size()));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(report.chunk), state.size()), state);
  Bytes again;
  ASSERT_EQ(other->SaveChunk(&again, kVst), AAX_SUCCESS);
  // The header is compared too, so nothing in a record may depend on the instance that wrote it.
  EXPECT_EQ(again, record);

  // Only fSize is read of the header: other fields may hold anything.
  Bytes odd = aaxhost::Instance::Record(Bytes{'x', 'y', 'z'});
  // The fill starts after the four bytes of fSize and stops where the data begins, so the size of
  // 3 and "xyz" survive. The chunk ID in the header is overwritten as well; the one passed to the
  // call counts.
  std::memset(odd.data() + 4, 0xEE, kAAX_ChunkHeaderSize - 4);
  ASSERT_EQ(other->SetChunkRecord(odd, kVst), AAX_SUCCESS);
  EXPECT_EQ(Report(otherEngine).chunkSize, 3);
}

TEST_F(ChunksTest, BadChunksAreRefusedAndThePatchKept) {
  auto instance = NewInstance();
  AEffect* engine = LastEngine();
  const Bytes data = {'P', 'A', 'T', 'C', 'H'};
  // A known patch goes in first, so that a refused chunk which still reached the engine would show
  // as a changed size or changed bytes.
  ASSERT_EQ(instance->SetChunkRecord(aaxhost::Instance::Record(data), kVst), AAX_SUCCESS);
  ASSERT_EQ(Report(engine).chunkSize, 5);

  const Bytes full = aaxhost::Instance::Record(data);
  // The second argument of Record replaces the true fSize of 5. 6 claims one byte too many, the
  // largest int32 would overflow if the header size were added to it in 32 bits, and 0xFFFFFFFF
  // reads as -1.
  const struct {
    const char* what;
    Bytes record;
    AAX_Result result;
  } cases[] = {
      {"data cut short", Bytes(full.begin(), full.end() - 2), AAX_ERROR_INCORRECT_CHUNK_SIZE},
      {"fSize beyond the data", aaxhost::Instance::Record(data, 6), AAX_ERROR_INCORRECT_CHUNK_SIZE},
      {"huge fSize", aaxhost::Instance::Record(data, std::numeric_limits<std::int32_t>::max()),
       AAX_ERROR_INCORRECT_CHUNK_SIZE},
      {"negative fSize", aaxhost::Instance::Record(data, 0xFFFFFFFFll),
       AAX_ERROR_INCORRECT_CHUNK_SIZE},
      {"header cut short", Bytes(full.begin(), full.begin() + 20), AAX_ERROR_INCORRECT_CHUNK_SIZE},
      {"empty record", Bytes{}, AAX_ERROR_INCORRECT_CHUNK_SIZE},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(instance->SetChunkRecord(c.record, kVst), c.result) << c.what;
    const FakeEngine::Report report = Report(engine);
    EXPECT_EQ(report.chunkSize, 5) << c.what;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(report.chunk), 5), "PATCH") << c.what;
  }
  EXPECT_EQ(instance->parameters()->SetChunk(kVst, nullptr, 100), AAX_ERROR_NULL_OBJECT);

  // Another chunk ID is ignored; fSize 0 hands the engine an empty chunk,
  // which it ignores; garbage data reaches the engine, whose own check keeps
  // its patch (the real engine's test shows that).
  EXPECT_EQ(instance->SetChunkRecord(aaxhost::Instance::Record({'Q'}), AAX_FourCC("XXXX")),
            AAX_SUCCESS);
  // Setting an unknown chunk ID succeeds without effect, whereas GetChunk and GetChunkSize answer
  // one with an error.
  EXPECT_EQ(Report(engine).chunkSize, 5);
  EXPECT_EQ(instance->SetChunkRecord(aaxhost::Instance::Record({}), kVst), AAX_SUCCESS);
  EXPECT_EQ(Report(engine).chunkSize, 5);
}

TEST_F(ParametersTest, InstanceWithoutAnEngine) {
  // The variable must be set before NewInstance, which is where the engine would be created. The
  // unchanged count then shows that none was.
  SetEngineVariable(FakeEngine::kRefuseVariable, "1");
  const std::size_t created = CreatedEngines().size();
  auto instance = NewInstance();
  EXPECT_EQ(CreatedEngines().size(), created);
  AAX_IEffectParameters* p = instance->parameters();
  // The bypass does not depend on the engine, so it is still there for the host to find.
  ASSERT_EQ(p->GetNumberOfParameters(), 1);
  EXPECT_STREQ(p->GetParameterAtIndex(0)->Identifier(), "MasterBypassID");
  std::uint32_t size = 0;
  EXPECT_EQ(p->GetChunkSize(kVst, &size), AAX_ERROR_NULL_OBJECT);
  Bytes record(kAAX_ChunkHeaderSize + 16, 0);
  EXPECT_EQ(p->GetChunk(kVst, reinterpret_cast<AAX_SPlugInChunk*>(record.data()), 72),
            AAX_ERROR_NULL_OBJECT);
  EXPECT_EQ(instance->SetChunkRecord(aaxhost::Instance::Record({'x'}), kVst),
            AAX_ERROR_NULL_OBJECT);
  // Rendering must still write silence, or the host would play whatever its buffers held.
  instance->Render(64);
  for (const auto& channel : instance->outputs) {
    for (float s : channel) ASSERT_EQ(s, 0.0f);
  }
  ASSERT_TRUE(instance->MakeGUI());
  AAX_Point view;
  EXPECT_EQ(instance->gui()->GetViewSize(&view), AAX_ERROR_NULL_OBJECT);
}

TEST_F(ParametersTest, DestructionSwitchesTheEngineOffAndClosesIt) {
  auto instance = NewInstance();
  // The count is taken first because other engines may have been closed earlier. The results come
  // from the closed reports, as the engine itself is gone after the reset.
  const std::size_t closed = ClosedReports().size();
  instance.reset();
  ASSERT_EQ(ClosedReports().size(), closed + 1);
  const FakeEngine::Report& last = ClosedReports().back();
  // The counts must balance: one switch-on from EffectInit, one switch-off and one close. Closing
  // twice would show as 2.
  EXPECT_EQ(last.mainsOn, 1);
  EXPECT_EQ(last.mainsOff, 1);
  EXPECT_EQ(last.closes, 1);
}

}  // namespace
}  // namespace aaxtest
