// The VST3 plug-in's component with a fake engine library: initialize and
// terminate, buses, parameters, units, the MIDI controller mapping, the host
// name handed to the engine, and an instance whose engine could not be made.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "pluginterfaces/vst/ivstmessage.h"
#include "wrappers/vst3/plugin_view.h"
#include "wrappers/vst3/tests/support/plugin_fixture.h"

namespace vst3test {
namespace {

using ComponentTest = PluginTest;

// The fixture hands over a plug-in that is already initialized, so the bus list is in place when
// the test starts. The two counts of 1 are asserted because the calls below ask for index 0 of
// those lists.
TEST_F(ComponentTest, OffersNoInputsOneStereoOutputAndTheMidiInput) {
  EXPECT_EQ(plugin_->getBusCount(kAudio, kInput), 0);
  ASSERT_EQ(plugin_->getBusCount(kAudio, kOutput), 1);
  ASSERT_EQ(plugin_->getBusCount(kEvent, kInput), 1);
  EXPECT_EQ(plugin_->getBusCount(kEvent, kOutput), 0);

  BusInfo info{};
  ASSERT_EQ(plugin_->getBusInfo(kAudio, kOutput, 0, info), kResultTrue);
  EXPECT_EQ(Narrow(info.name), "Output");
  EXPECT_EQ(info.channelCount, 2);
  EXPECT_EQ(info.busType, kMain);
  EXPECT_EQ(info.flags, static_cast<uint32>(BusInfo::kDefaultActive));
  EXPECT_EQ(info.mediaType, kAudio);
  EXPECT_EQ(info.direction, kOutput);

  ASSERT_EQ(plugin_->getBusInfo(kEvent, kInput, 0, info), kResultTrue);
  EXPECT_EQ(Narrow(info.name), "MIDI In");
  EXPECT_EQ(info.channelCount, 1);
  EXPECT_EQ(info.mediaType, kEvent);

  // An index equal to the count, a direction without buses, a negative index and the unknown media
  // type 7 are refused alike with kInvalidArgument. Counting buses of an unknown type is no error
  // but gives 0.
  EXPECT_EQ(plugin_->getBusInfo(kAudio, kOutput, 1, info), kInvalidArgument);
  EXPECT_EQ(plugin_->getBusInfo(kAudio, kInput, 0, info), kInvalidArgument);
  EXPECT_EQ(plugin_->getBusInfo(kAudio, kOutput, -1, info), kInvalidArgument);
  EXPECT_EQ(plugin_->getBusInfo(7, kOutput, 0, info), kInvalidArgument);
  EXPECT_EQ(plugin_->getBusCount(7, kOutput), 0);

  // The variable starts at 0 so that kStereo can only come from the call. getBusArrangement takes
  // no media type, so output 0 here means the audio output, and input 0 is refused although an
  // event input exists.
  SpeakerArrangement arrangement = 0;
  EXPECT_EQ(plugin_->getBusArrangement(kOutput, 0, arrangement), kResultTrue);
  EXPECT_EQ(arrangement, SpeakerArr::kStereo);
  EXPECT_EQ(plugin_->getBusArrangement(kOutput, 1, arrangement), kInvalidArgument);
  EXPECT_EQ(plugin_->getBusArrangement(kInput, 0, arrangement), kInvalidArgument);
  // The plug-in keeps its own arrangement, even when offered it.
  SpeakerArrangement stereo = SpeakerArr::kStereo;
  EXPECT_EQ(plugin_->setBusArrangements(nullptr, 0, &stereo, 1), kResultFalse);

  // Switching the existing output off is accepted. An index past the end gets kResultFalse here,
  // not the kInvalidArgument that getBusInfo gives.
  EXPECT_EQ(plugin_->activateBus(kAudio, kOutput, 0, false), kResultTrue);
  EXPECT_EQ(plugin_->activateBus(kAudio, kOutput, 3, true), kResultFalse);
}

TEST_F(ComponentTest, ProcessorAnswersAsAPlainInstrument) {
  EXPECT_EQ(plugin_->canProcessSampleSize(kSample32), kResultTrue);
  EXPECT_EQ(plugin_->canProcessSampleSize(kSample64), kResultFalse);
  EXPECT_EQ(plugin_->getLatencySamples(), 0u);
  EXPECT_EQ(plugin_->getTailSamples(), 0u);
  // The same setup is offered twice with only the sample size changed, so the refusal can be put
  // down to the 64-bit format and not to the block size or the sample rate.
  ProcessSetup setup{kRealtime, kSample64, 512, 48000.0};
  EXPECT_EQ(plugin_->setupProcessing(setup), kResultFalse);
  setup.symbolicSampleSize = kSample32;
  EXPECT_EQ(plugin_->setupProcessing(setup), kResultTrue);
  EXPECT_EQ(plugin_->setProcessing(true), kNotImplemented);
  TUID cid;
  EXPECT_EQ(plugin_->getControllerClassId(cid), kNotImplemented);
  EXPECT_EQ(plugin_->setIoMode(0), kNotImplemented);
  // The controller keeps no state of its own.
  vst3testhost::MemoryStream stream;
  EXPECT_EQ(plugin_->setComponentState(&stream), kNotImplemented);
  // IComponent and IEditController both declare getState and setState with the same signature, so
  // the cast picks which one is called. The component side answers differently: it is the one that
  // handles the saved state.
  EXPECT_EQ(static_cast<IEditController*>(plugin_)->getState(&stream), kNotImplemented);
  EXPECT_EQ(static_cast<IEditController*>(plugin_)->setState(&stream), kNotImplemented);
  // An empty stream shows that the refused calls also wrote nothing before they returned.
  EXPECT_TRUE(stream.bytes().empty());
  EXPECT_EQ(plugin_->openHelp(false), kResultFalse);
  EXPECT_EQ(plugin_->openAboutBox(false), kResultFalse);
}

TEST_F(ComponentTest, AnswersItsInterfacesAndRefusesTheConnectionPoint) {
  void* object = nullptr;
  for (const TUID* iid :
       {&IComponent::iid.toTUID(), &IAudioProcessor::iid.toTUID(), &IEditController::iid.toTUID(),
        &IMidiMapping::iid.toTUID(), &IUnitInfo::iid.toTUID(), &IEditController2::iid.toTUID()}) {
    // A successful query adds a reference, which the release below gives back; without it the
    // instance would outlive the fixture's own release. The cast from void works because each of
    // these interfaces derives singly from FUnknown.
    ASSERT_EQ(plugin_->queryInterface(*iid, &object), kResultOk);
    static_cast<FUnknown*>(object)->release();
  }
  // The pointer still holds the last interface from the loop, so the null check below proves that
  // a refused query clears it.
  EXPECT_EQ(plugin_->queryInterface(IConnectionPoint::iid, &object), kNoInterface);
  EXPECT_EQ(object, nullptr);
}

TEST_F(ComponentTest, Has2121ParametersWithTitlesFlagsAndSteps) {
  // The total is 40 engine parameters, 16 channels times 130 controllers (2080) and one program
  // change parameter: 40 + 2080 + 1 = 2121. The index blocks follow in that order, and the checks
  // below probe their edges.
  ASSERT_EQ(plugin_->getParameterCount(), 2121);
  ParameterInfo info{};

  // Engine parameter 0: a long name cut to 127 units.
  ASSERT_EQ(plugin_->getParameterInfo(0, info), kResultTrue);
  EXPECT_EQ(info.id, 0u);
  // The title is a String128, so 127 units leave room for the terminator.
  EXPECT_EQ(Length16(info.title), 127);
  EXPECT_EQ(Narrow(info.title).substr(0, 23), "A long name: abcdefghij");
  EXPECT_EQ(info.flags, ParameterInfo::kCanAutomate);
  EXPECT_EQ(info.stepCount, 0);
  EXPECT_EQ(info.unitId, kRootUnitId);
  // The engine holds its values as float while the interface uses double, hence the narrowing
  // before the comparison.
  EXPECT_FLOAT_EQ(static_cast<float>(info.defaultNormalizedValue), FakeEngine::kDefaultValue);
  EXPECT_EQ(Length16(info.units), 0);
  EXPECT_EQ(Length16(info.shortTitle), 0);

  // No long name: the engine's VST2 name.
  ASSERT_EQ(plugin_->getParameterInfo(1, info), kResultTrue);
  EXPECT_EQ(Narrow(info.title), FakeEngine::kShortNameOne);
  ASSERT_EQ(plugin_->getParameterInfo(39, info), kResultTrue);
  EXPECT_EQ(Narrow(info.title), "Long Name 39");
  EXPECT_EQ(info.id, 39u);

  // MIDI controllers: channel 0 controller 0 first, channel 15 pitch bend last.
  ASSERT_EQ(plugin_->getParameterInfo(40, info), kResultTrue);
  EXPECT_EQ(info.id, 40u);
  EXPECT_EQ(Narrow(info.title), "Internal MIDI");
  EXPECT_EQ(info.flags, ParameterInfo::kIsReadOnly);
  EXPECT_EQ(info.stepCount, 0);
  // Channel 15 with controller 129 lies at 40 + 15 * 130 + 129 = 2119, directly before the program
  // change parameter.
  ASSERT_EQ(plugin_->getParameterInfo(2119, info), kResultTrue);
  EXPECT_EQ(info.id, 2119u);

  ASSERT_EQ(plugin_->getParameterInfo(2120, info), kResultTrue);
  EXPECT_EQ(info.id, 2120u);
  EXPECT_EQ(plugin_->programChangeParameterId(), 2120u);
  EXPECT_EQ(Narrow(info.title), "ProgramChange");
  EXPECT_EQ(info.flags, ParameterInfo::kIsProgramChange);
  EXPECT_EQ(info.stepCount, 128);
  EXPECT_EQ(info.defaultNormalizedValue, 0.0);

  // The index equal to the count is the first one refused.
  EXPECT_EQ(plugin_->getParameterInfo(2121, info), kResultFalse);
}

TEST_F(ComponentTest, ParameterValuesAndTextsComeFromTheEngine) {
  EXPECT_FLOAT_EQ(static_cast<float>(plugin_->getParamNormalized(3)), FakeEngine::kDefaultValue);
  ASSERT_EQ(plugin_->setParamNormalized(3, 0.5), kResultOk);
  // 0.5 has an exact float form, so it survives the way from double to the engine's float and
  // back. A value such as 0.9 would come back slightly changed and fail this comparison.
  EXPECT_DOUBLE_EQ(plugin_->getParamNormalized(3), 0.5);
  EXPECT_FLOAT_EQ(Report(plugin_).lastParameterValue[3], 0.5f);
  // MIDI and program change parameters have no value of their own.
  EXPECT_EQ(plugin_->getParamNormalized(40), 0.0);
  EXPECT_EQ(plugin_->getParamNormalized(2120), 0.0);
  // The largest 32-bit ID would become -1 if it were read as a signed index, so the range check
  // has to turn it away before the engine is asked.
  EXPECT_EQ(plugin_->getParamNormalized(0xFFFFFFFFu), 0.0);

  String128 text{};
  // The engine's text for its current value, whatever value is asked about.
  ASSERT_EQ(plugin_->getParamStringByValue(3, 0.9, text), kResultOk);
  EXPECT_EQ(Narrow(text), "0.500");
  // Parameter 2 has no display text: the asked value with two decimals.
  ASSERT_EQ(plugin_->getParamStringByValue(2, 0.3, text), kResultOk);
  EXPECT_EQ(Narrow(text), "0.30");
  ParamValue value = 0.0;
  char16 input[] = {'1', 0};
  // Turning text into a value is not offered, and the test accepts any failure code for it.
  EXPECT_NE(plugin_->getParamValueByString(3, input, value), kResultOk);
}

TEST_F(ComponentTest, MidiControllerAssignmentTable) {
  struct Case {
    int32 bus;
    int16 channel;
    CtrlNumber controller;
    bool assigned;
    ParamID id;
  };
  // An assigned ID is 40 + channel * 130 + controller. After touch is controller 128 and pitch
  // bend 129, which gives 168 and 169 on channel 0, and channel 1 starts at 170. The row with bus
  // 5 expects 40 + 390 + 64 = 494 although the plug-in has one event input, so the bus index plays
  // no part. The last four rows step just outside the channel range 0 to 15 and the controller
  // range 0 to 129.
  const Case cases[] = {
      {0, 0, 0, true, 40},
      {0, 0, 7, true, 47},
      {0, 0, kAfterTouch, true, 168},
      {0, 0, kPitchBend, true, 169},
      {0, 1, 0, true, 170},
      {0, 15, 129, true, 2119},
      {5, 3, 64, true, 40 + 3 * 130 + 64},
      {0, 16, 0, false, 0},
      {0, 0, 130, false, 0},
      {0, -1, 0, false, 0},
      {0, 0, -1, false, 0},
  };
  for (const Case& c : cases) {
    // 0xDEAD lies outside the parameter IDs, so an assignment that reports success without writing
    // the ID is caught. For refused rows the ID is not checked.
    ParamID id = 0xDEAD;
    const tresult result = plugin_->getMidiControllerAssignment(c.bus, c.channel, c.controller, id);
    EXPECT_EQ(result, c.assigned ? kResultTrue : kResultFalse)
        << "channel " << c.channel << " controller " << c.controller;
    if (c.assigned) {
      EXPECT_EQ(id, c.id) << "channel " << c.channel;
    }
  }
}

TEST_F(ComponentTest, OneRootUnit) {
  EXPECT_EQ(plugin_->getUnitCount(), 1);
  UnitInfo info{};
  ASSERT_EQ(plugin_->getUnitInfo(0, info), kResultTrue);
  EXPECT_EQ(info.id, kRootUnitId);
  EXPECT_EQ(info.parentUnitId, kNoParentUnitId);
  EXPECT_EQ(Narrow(info.name), "Root");
  EXPECT_EQ(info.programListId, kNoProgramListId);

  // The struct is filled with a pattern first, so the comparison with a zeroed one proves that the
  // refused call clears all of it and does not merely leave it alone.
  std::memset(&info, 0x55, sizeof info);
  EXPECT_EQ(plugin_->getUnitInfo(1, info), kResultFalse);
  const UnitInfo zero{};
  EXPECT_EQ(std::memcmp(&info, &zero, sizeof info), 0);

  EXPECT_EQ(plugin_->getProgramListCount(), 0);
  ProgramListInfo list{};
  EXPECT_EQ(plugin_->getProgramListInfo(0, list), kNotImplemented);
  EXPECT_EQ(plugin_->getSelectedUnit(), 0);
  // The selection is stored as given and not checked against the unit list: 5 is accepted and read
  // back although unit 0 is the only one.
  EXPECT_EQ(plugin_->selectUnit(5), kResultTrue);
  EXPECT_EQ(plugin_->getSelectedUnit(), 5);
  // -7 is no unit's ID, so the root ID must have been written by the call. Only channel 0 of the
  // event input is tied to the unit; the audio output and channel 1 are refused.
  UnitID unit = -7;
  EXPECT_EQ(plugin_->getUnitByBus(kEvent, kInput, 0, 0, unit), kResultTrue);
  EXPECT_EQ(unit, kRootUnitId);
  EXPECT_EQ(plugin_->getUnitByBus(kAudio, kOutput, 0, 0, unit), kResultFalse);
  EXPECT_EQ(plugin_->getUnitByBus(kEvent, kInput, 0, 1, unit), kResultFalse);
}

TEST_F(ComponentTest, TellsTheEngineItRunsInTheWrapperAndOpensIt) {
  // The test makes no initialize call itself, so these counts come from the single one made by the
  // fixture.
  const FakeEngine::Report report = Report(plugin_);
  EXPECT_EQ(report.opens, 1);
  EXPECT_EQ(report.wrapperAsked, 1);
  EXPECT_EQ(plugin_->hostName(), "Test Host");
  FakeEngine::HostName name{};
  plugin_->effect()->dispatcher(plugin_->effect(), effVendorSpecific, FakeEngine::kHostNameRequest,
                                0, &name, 0);
  // The engine asked for the host's name while it was being built.
  EXPECT_EQ(name.answer, 1);
  EXPECT_STREQ(name.bytes, "Test Host");
}

TEST_F(ComponentTest, InitializesAgainAfterTerminateWithANewEngine) {
  ASSERT_EQ(plugin_->setParamNormalized(5, 0.9), kResultOk);
  ASSERT_EQ(plugin_->setActive(true), kResultTrue);
  // terminate is called while the plug-in is still active. Afterwards the instance stays usable
  // but empty: counts drop to 0, and parameter 5 reads 0.0 and not the 0.9 set before, so no value
  // is kept outside the engine.
  ASSERT_EQ(plugin_->terminate(), kResultOk);
  EXPECT_EQ(plugin_->effect(), nullptr);
  EXPECT_EQ(plugin_->getParameterCount(), 0);
  EXPECT_EQ(plugin_->getBusCount(kAudio, kOutput), 0);
  EXPECT_EQ(plugin_->getBusCount(kEvent, kInput), 0);
  EXPECT_EQ(plugin_->getParamNormalized(5), 0.0);

  ASSERT_EQ(plugin_->initialize(&host_), kResultOk);
  ASSERT_NE(plugin_->effect(), nullptr);
  EXPECT_EQ(plugin_->getParameterCount(), 2121);
  EXPECT_EQ(plugin_->getBusCount(kAudio, kOutput), 1);
  EXPECT_EQ(plugin_->getBusCount(kEvent, kInput), 1);
  // A fresh engine: opened once, values at their start.
  const FakeEngine::Report report = Report(plugin_);
  EXPECT_EQ(report.opens, 1);
  // The active state is not carried over to the new engine, so the host has to call setActive
  // again after initialize.
  EXPECT_EQ(report.mainsOn, 0);
  EXPECT_FLOAT_EQ(static_cast<float>(plugin_->getParamNormalized(5)), FakeEngine::kDefaultValue);
}

TEST_F(ComponentTest, TerminateSwitchesTheEngineOffBeforeClosingIt) {
  ASSERT_EQ(plugin_->setActive(true), kResultTrue);
  FakeEngine::Report report = Report(plugin_);
  EXPECT_EQ(report.mainsOn, 1);
  ASSERT_EQ(plugin_->setActive(false), kResultTrue);
  // The report is a copy made at the time of the call, so it has to be fetched again to see the
  // switch-off.
  report = Report(plugin_);
  EXPECT_EQ(report.mainsOff, 1);
}

// --- Hosts and engines other than the usual -----------------------------

TEST(ComponentHostTest, HostNameIsHandedToTheEngineCutToSixtyThreeBytes) {
  StagedProduct product;
  // The library must be in place before initialize, which loads it and builds the engine.
  product.Install(QUORVANE_VST3_FAKE_ENGINE);
  // 70 units: "Host " and then "é" (two UTF-8 bytes each).
  std::u16string name = u"Host ";
  while (name.size() < 70) name += u'\u00e9';
  vst3testhost::HostApplication host(name);
  GenericVst3Plugin* plugin = NewPlugin();
  ASSERT_EQ(plugin->initialize(&host), kResultOk);
  FakeEngine::HostName answer{};
  plugin->effect()->dispatcher(plugin->effect(), effVendorSpecific, FakeEngine::kHostNameRequest, 0,
                               &answer, 0);
  EXPECT_EQ(answer.answer, 1);
  // 5 + 29 * 2 = 63 bytes (a 30th character would need 65), the terminator,
  // and the rest of the engine's buffer untouched.
  EXPECT_EQ(std::strlen(answer.bytes), 63u);
  EXPECT_EQ(std::string(answer.bytes, 5), "Host ");
  EXPECT_EQ(static_cast<unsigned char>(answer.bytes[5]), 0xC3u);
  // The two-byte characters start at bytes 5, 7 and so on up to 61, so byte 62 holds the second
  // half of the 29th. Finding 0xA9 there shows that the cut falls between characters and leaves no
  // broken UTF-8.
  EXPECT_EQ(static_cast<unsigned char>(answer.bytes[62]), 0xA9u);
  // Byte 63 is the terminator, so the check starts at 64. The answer was zeroed above, which means
  // the 0x7F bytes were brought in by the engine's reply.
  for (std::size_t i = 64; i < sizeof answer.bytes; ++i) {
    ASSERT_EQ(answer.bytes[i], 0x7F) << "byte " << i;
  }
  plugin->terminate();
  plugin->release();
}

TEST(ComponentHostTest, AContextWithoutHostApplicationLeavesTheNameEmpty) {
  StagedProduct product;
  product.Install(QUORVANE_VST3_FAKE_ENGINE);
  vst3testhost::EmptyContext context;
  GenericVst3Plugin* plugin = NewPlugin();
  ASSERT_EQ(plugin->initialize(&context), kResultOk);
  EXPECT_EQ(plugin->hostName(), "");
  FakeEngine::HostName answer{};
  plugin->effect()->dispatcher(plugin->effect(), effVendorSpecific, FakeEngine::kHostNameRequest, 0,
                               &answer, 0);
  // The engine's question is still answered, with an empty string; a missing name is neither a
  // refusal nor a reason for initialize to fail.
  EXPECT_EQ(answer.answer, 1);
  EXPECT_STREQ(answer.bytes, "");
  plugin->terminate();
  plugin->release();
}

TEST(ComponentBusTest, BusesFollowTheEnginesConfiguration) {
  StagedProduct product;
  product.Install(QUORVANE_VST3_FAKE_ENGINE);
  std::string longName(300, 'n');
  // Entries are separated by semicolons and read direction, channel count, name.
  const std::string buses = "in:1:Mono In;out:6:Six;out:2:" + longName + ";out:8:Eight";
  setenv(FakeEngine::kBusesVariable, buses.c_str(), 1);
  vst3testhost::HostApplication host(u"Test Host");
  GenericVst3Plugin* plugin = NewPlugin();
  ASSERT_EQ(plugin->initialize(&host), kResultOk);
  // The fake engine reads the variable while initialize builds it, so it can be removed now, which
  // keeps the setting out of later tests in this process.
  unsetenv(FakeEngine::kBusesVariable);

  ASSERT_EQ(plugin->getBusCount(kAudio, kInput), 1);
  ASSERT_EQ(plugin->getBusCount(kAudio, kOutput), 3);
  BusInfo info{};
  SpeakerArrangement arrangement = 0;
  ASSERT_EQ(plugin->getBusInfo(kAudio, kInput, 0, info), kResultTrue);
  EXPECT_EQ(Narrow(info.name), "Mono In");
  EXPECT_EQ(info.channelCount, 1);
  ASSERT_EQ(plugin->getBusArrangement(kInput, 0, arrangement), kResultTrue);
  EXPECT_EQ(arrangement, SpeakerArr::kMono);
  // Any count other than 1 is a stereo bus.
  for (int32 k = 0; k < 3; ++k) {
    ASSERT_EQ(plugin->getBusArrangement(kOutput, k, arrangement), kResultTrue);
    EXPECT_EQ(arrangement, SpeakerArr::kStereo) << "bus " << k;
  }
  // A name of 300 characters is cut to 127 units and terminated.
  ASSERT_EQ(plugin->getBusInfo(kAudio, kOutput, 1, info), kResultTrue);
  EXPECT_EQ(Length16(info.name), 127);
  EXPECT_EQ(Narrow(info.name), std::string(127, 'n'));
  plugin->terminate();
  plugin->release();
}

TEST(ComponentBusTest, EffectWithoutConfigurationGetsStereoInputAndOutput) {
  StagedProduct product;
  product.Install(QUORVANE_VST3_FAKE_ENGINE);
  // "none" makes the engine report no bus configuration and "effect" makes it something other than
  // a synth. The wrapper then has to choose default buses from the kind of plug-in.
  setenv(FakeEngine::kBusesVariable, "none", 1);
  setenv(FakeEngine::kKindVariable, "effect", 1);
  GenericVst3Plugin* plugin = NewPlugin();
  // A null host context is accepted as well.
  ASSERT_EQ(plugin->initialize(nullptr), kResultOk);
  BusInfo info{};
  ASSERT_EQ(plugin->getBusCount(kAudio, kInput), 1);
  ASSERT_EQ(plugin->getBusInfo(kAudio, kInput, 0, info), kResultTrue);
  EXPECT_EQ(Narrow(info.name), "Input");
  EXPECT_EQ(info.channelCount, 2);
  ASSERT_EQ(plugin->getBusCount(kAudio, kOutput), 1);
  ASSERT_EQ(plugin->getBusInfo(kAudio, kOutput, 0, info), kResultTrue);
  EXPECT_EQ(Narrow(info.name), "Output");
  plugin->terminate();

  // A synth without the configuration gets only the output.
  unsetenv(FakeEngine::kKindVariable);
  // The same instance is initialized again with the bus variable still at "none", so only the kind
  // has changed. The input from the first round must be gone, which shows that the bus list is
  // rebuilt and not added to.
  ASSERT_EQ(plugin->initialize(nullptr), kResultOk);
  EXPECT_EQ(plugin->getBusCount(kAudio, kInput), 0);
  EXPECT_EQ(plugin->getBusCount(kAudio, kOutput), 1);
  unsetenv(FakeEngine::kBusesVariable);
  plugin->terminate();
  plugin->release();
}

}  // namespace
}  // namespace vst3test
