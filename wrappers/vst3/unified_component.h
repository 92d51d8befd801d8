// Base of a single-component VST3 plug-in: one object is the processor and
// the edit controller at once. Joins the SDK's EditController with the
// component, processor, MIDI-mapping and unit interfaces, and keeps the bus
// lists, the process setup and the units.
#pragma once

#include <vector>

#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstcomponent.h"
#include "pluginterfaces/vst/ivstmidicontrollers.h"
#include "pluginterfaces/vst/ivstunits.h"
#include "public.sdk/source/vst/vstbus.h"
#include "public.sdk/source/vst/vsteditcontroller.h"

namespace Steinberg::Vst {

// IComponent's getState and setState have the signatures of
// IEditController's: this adapter gives the component's pair names of their
// own, so that the edit controller's pair stays the SDK's (not implemented).
class ComponentStateAdapter : public IComponent {
 public:
  tresult PLUGIN_API setState(IBStream* state) final { return setComponentStream(state); }
  tresult PLUGIN_API getState(IBStream* state) final { return getComponentStream(state); }

 protected:
  virtual tresult setComponentStream(IBStream* state) = 0;
  virtual tresult getComponentStream(IBStream* state) = 0;
};

class UnifiedComponent : public EditController,
                         public ComponentStateAdapter,
                         public IAudioProcessor,
                         public IMidiMapping,
                         public IUnitInfo {
 public:
  UnifiedComponent();
  ~UnifiedComponent() override;

  // IPluginBase.
  tresult PLUGIN_API initialize(FUnknown* context) override;
  // Removes parameters, buses and units, then the controller's terminate.
  tresult PLUGIN_API terminate() override;

  // IComponent.
  tresult PLUGIN_API getControllerClassId(TUID classId) override;
  tresult PLUGIN_API setIoMode(IoMode mode) override;
  int32 PLUGIN_API getBusCount(MediaType type, BusDirection direction) override;
  tresult PLUGIN_API getBusInfo(MediaType type, BusDirection direction, int32 index,
                                BusInfo& info) override;
  tresult PLUGIN_API getRoutingInfo(RoutingInfo& inInfo, RoutingInfo& outInfo) override;
  tresult PLUGIN_API activateBus(MediaType type, BusDirection direction, int32 index,
                                 TBool state) override;
  tresult PLUGIN_API setActive(TBool state) override;

  // IAudioProcessor.
  tresult PLUGIN_API setBusArrangements(SpeakerArrangement* inputs, int32 numIns,
                                        SpeakerArrangement* outputs, int32 numOuts) override;
  tresult PLUGIN_API getBusArrangement(BusDirection direction, int32 index,
                                       SpeakerArrangement& arrangement) override;
  tresult PLUGIN_API canProcessSampleSize(int32 symbolicSampleSize) override;
  uint32 PLUGIN_API getLatencySamples() override;
  tresult PLUGIN_API setupProcessing(ProcessSetup& setup) override;
  tresult PLUGIN_API setProcessing(TBool state) override;
  tresult PLUGIN_API process(ProcessData& data) override;
  uint32 PLUGIN_API getTailSamples() override;

  // IEditController: the controller keeps no state of its own.
  tresult PLUGIN_API setComponentState(IBStream* state) override;
  // The SDK's version throws for an index outside the list.
  tresult PLUGIN_API getParameterInfo(int32 paramIndex, ParameterInfo& info) override;

  // IUnitInfo: one root unit.
  int32 PLUGIN_API getUnitCount() override;
  tresult PLUGIN_API getUnitInfo(int32 unitIndex, UnitInfo& info) override;
  int32 PLUGIN_API getProgramListCount() override;
  tresult PLUGIN_API getProgramListInfo(int32 listIndex, ProgramListInfo& info) override;
  tresult PLUGIN_API getProgramName(ProgramListID listId, int32 programIndex,
                                    String128 name) override;
  tresult PLUGIN_API getProgramInfo(ProgramListID listId, int32 programIndex, CString attributeId,
                                    String128 attributeValue) override;
  tresult PLUGIN_API hasProgramPitchNames(ProgramListID listId, int32 programIndex) override;
  tresult PLUGIN_API getProgramPitchName(ProgramListID listId, int32 programIndex, int16 midiPitch,
                                         String128 name) override;
  UnitID PLUGIN_API getSelectedUnit() override;
  tresult PLUGIN_API selectUnit(UnitID unitId) override;
  tresult PLUGIN_API getUnitByBus(MediaType type, BusDirection dir, int32 busIndex, int32 channel,
                                  UnitID& unitId) override;
  tresult PLUGIN_API setUnitProgramData(int32 listOrUnitId, int32 programIndex,
                                        IBStream* data) override;

  // FUnknown: the component's interfaces here, IConnectionPoint refused
  // (component and controller are one object), the rest the controller's.
  tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override;
  uint32 PLUGIN_API addRef() override { return EditController::addRef(); }
  uint32 PLUGIN_API release() override { return EditController::release(); }

 protected:
  // Bus set-up, during initialize. The name is cut to 127 UTF-16 units.
  void addAudioInput(const char* name, SpeakerArrangement arrangement);
  void addAudioOutput(const char* name, SpeakerArrangement arrangement);
  void addEventInput(const char* name, int32 channels);
  void addUnit(Unit* unit);
  BusList* busList(MediaType type, BusDirection direction);
  void removeBusesAndUnits();

  ProcessSetup processSetup_;
  BusList audioInputs_;
  BusList audioOutputs_;
  BusList eventInputs_;
  BusList eventOutputs_;
  std::vector<Unit*> units_;
  int32 selectedUnit_ = kRootUnitId;
};

}  // namespace Steinberg::Vst
