// Our AAX test host: loads a plug-in module through its entry points (as a
// host does), records the effects it describes, and runs instances of them:
// controller, automation delegate, MIDI and transport nodes, render calls,
// chunks and the GUI's view container.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "wrappers/aax/platform/aax_entry_points.h"
#include "wrappers/aax/platform/aax_interfaces.h"

namespace aaxhost {

using Bytes = std::vector<std::uint8_t>;

// An instrument component as described (texts copied).
struct Component {
  AAX_SInstrumentSetupInfo setup;
  std::string inputMidiNodeName;
  AAX_CInstrumentRenderProc render = nullptr;
};

struct Effect {
  std::string id;
  std::vector<std::string> names;
  std::vector<std::uint32_t> categories;
  std::vector<Component> components;
  AAX_CreateEffectParametersProc createParameters = nullptr;
  AAX_CreateEffectGUIProc createGUI = nullptr;
  std::vector<std::string> procedureKinds;
};

class Descriptor : public AAX_IEffectDescriptor {
 public:
  AAX_Result AddName(const char* name) override;
  AAX_Result AddCategory(std::uint32_t category) override;
  AAX_Result AddProcPtr(void* procedure, AAX_CProcPtrID kind) override;
  AAX_Result AddInstrumentComponent(const AAX_SInstrumentSetupInfo& setup,
                                    AAX_CInstrumentRenderProc render) override;
  Effect effect;
};

class Collection : public AAX_ICollection {
 public:
  AAX_IEffectDescriptor* NewDescriptor() override;
  AAX_Result AddEffect(const char* effectID, AAX_IEffectDescriptor* descriptor) override;
  AAX_Result SetManufacturerName(const char* name) override;
  AAX_Result AddPackageName(const char* name) override;
  AAX_Result SetPackageVersion(std::uint32_t version) override;

  bool refuseDescriptors = false;  // NewDescriptor answers null
  std::vector<std::unique_ptr<Descriptor>> descriptors;
  std::vector<Effect> effects;
  std::string manufacturer;
  std::vector<std::string> packageNames;
  std::uint32_t packageVersion = 0;
};

// The plug-in module, loaded with dlopen and never unloaded (engine threads
// may outlive the host's use of it).
class Module {
 public:
  explicit Module(const std::string& path);
  bool Loaded() const { return registerPlugin != nullptr; }
  const std::string& Error() const { return error_; }

  ACFRegisterPluginProc registerPlugin = nullptr;
  ACFRegisterComponentProc registerComponent = nullptr;
  ACFGetClassFactoryProc getClassFactory = nullptr;
  ACFCanUnloadNowProc canUnloadNow = nullptr;
  ACFGetSDKVersionProc getSDKVersion = nullptr;
  ACFStartupProc startup = nullptr;
  ACFShutdownProc shutdown = nullptr;

 private:
  std::string error_;
};

// A MIDI node: the packets of the next render call, and a transport.
class Node : public AAX_IMIDINode, public AAX_ITransport {
 public:
  AAX_CMidiStream* GetNodeBuffer() override;
  AAX_ITransport* GetTransport() override { return hasTransport ? this : nullptr; }
  AAX_Result IsTransportPlaying(bool* playing) const override;
  AAX_Result GetCurrentTempo(double* tempo) const override;

  std::vector<AAX_CMidiPacket> packets;
  bool hasTransport = true;
  bool playing = false;
  double tempo = 120.0;

 private:
  AAX_CMidiStream stream_{};
};

class ViewContainer : public AAX_IViewContainer {
 public:
  std::int32_t GetType() const override { return type; }
  void* GetPtr() const override { return native; }
  AAX_Result SetViewSize(const AAX_Point& size) override;

  std::int32_t type = AAX_eViewContainer_Type_HWND;
  void* native = nullptr;
  std::vector<AAX_Point> sizes;  // every SetViewSize
};

// One parameter edit the plug-in reported to the host.
struct Edit {
  char kind;  // 't' touch, 'r' release, 's' posted value
  std::string id;
  double value;
};

// One instance of a described effect, initialised on a component.
class Instance : public AAX_IController, public AAX_IAutomationDelegate {
 public:
  Instance(const Effect& effect, const Component& component, double sampleRate);
  ~Instance() override;
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;

  AAX_IEffectParameters* parameters() const { return parameters_; }
  AAX_Result initializeResult() const { return initializeResult_; }
  AAX_IParameter* Parameter(const std::string& id) const;

  // Controller.
  AAX_Result GetSampleRate(double* rate) const override;
  AAX_Result GetInputStemFormat(std::uint32_t* format) const override;
  AAX_Result GetOutputStemFormat(std::uint32_t* format) const override;
  // Automation delegate: records the edit; a posted value is handed back at
  // once as an update when echo is set.
  AAX_Result TouchParameter(AAX_CParamID id) override;
  AAX_Result ReleaseParameter(AAX_CParamID id) override;
  AAX_Result PostSetValueRequest(AAX_CParamID id, double normalizedValue) override;

  // One render call of frames frames through the component's render
  // procedure; the node's packets go with it and are then cleared. Outputs
  // are filled with kUnwritten beforehand.
  static constexpr float kUnwritten = 99.0f;
  void Render(std::int32_t frames);
  std::int32_t OutputChannels() const;
  std::int32_t InputChannels() const;

  // GetChunkSize, then GetChunk into a record of that size; the data, or
  // the failing result.
  AAX_Result SaveChunk(Bytes* data, AAX_CTypeID chunkID);
  // A record: header with fSize (data.size() unless given) and the data.
  static Bytes Record(const Bytes& data, std::int64_t fSize = -1);
  AAX_Result SetChunkRecord(const Bytes& record, AAX_CTypeID chunkID);

  // GUI: made with the effect's GUI procedure and initialised; false when the
  // effect has none.
  bool MakeGUI();
  AAX_IEffectGUI* gui() const { return gui_; }
  void DestroyGUI();

  Node input;      // MIDI input node
  Node transport;  // transport node
  bool withInputNode = true;
  bool withTransportNode = true;
  std::vector<std::vector<float>> inputs;   // filled by the test, resized by Render
  std::vector<std::vector<float>> outputs;  // resized by Render
  std::vector<Edit> edits;
  bool echo = true;
  double sampleRate = 48000.0;
  ViewContainer container;

 private:
  Effect effect_;
  Component component_;
  AAX_IEffectParameters* parameters_ = nullptr;
  AAX_Result initializeResult_ = AAX_SUCCESS;
  AAX_IEffectGUI* gui_ = nullptr;
};

// Loads the module, starts it and describes its effects into collection.
AAX_Result Describe(const Module& module, Collection& collection);

}  // namespace aaxhost
