// The interfaces of our AAX layer that cross between host and plug-in. The
// host implements the description collection and descriptors, the
// controller, the automation delegate, the MIDI nodes, the transport and the
// view container; the plug-in implements the effect parameters, its
// parameters and the GUI. Objects are used only through these virtual
// operations, so a host that loads the plug-in module needs nothing else.
#pragma once

#include <cstdint>

#include "wrappers/aax/platform/aax_chunk.h"
#include "wrappers/aax/platform/aax_types.h"

class AAX_IEffectParameters;
class AAX_IEffectGUI;
struct AAX_SInstrumentRenderInfo;

// What an instrument component needs of the host. Texts are the plug-in's
// and valid only during the description call.
struct AAX_SInstrumentSetupInfo {
  bool mNeedsGlobalMIDI = false;
  bool mNeedsInputMIDI = false;
  const char* mInputMIDINodeName = "InputMIDI";
  std::uint32_t mInputMIDIChannelMask = 0xFFFF;
  bool mNeedsTransport = false;
  std::uint32_t mInputStemFormat = AAX_eStemFormat_Mono;
  std::uint32_t mOutputStemFormat = AAX_eStemFormat_Mono;
  bool mUseHostGeneratedGUI = false;
  bool mCanBypass = true;
  AAX_CTypeID mManufacturerID = 0;
  AAX_CTypeID mProductID = 0;
  AAX_CTypeID mPluginID = 0;
};

// The creation procedures a description registers.
using AAX_CreateEffectParametersProc = AAX_IEffectParameters* (*)();
using AAX_CreateEffectGUIProc = AAX_IEffectGUI* (*)();
// The render procedure of an instrument component: one call renders each
// instance of the list once.
using AAX_CInstrumentRenderProc = void (*)(AAX_SInstrumentRenderInfo* const instances[],
                                           std::int32_t count);

// --- Description (host side) ------------------------------------------------

// One effect being described. Texts are copied during the call.
class AAX_IEffectDescriptor {
 public:
  virtual ~AAX_IEffectDescriptor() = default;
  virtual AAX_Result AddName(const char* name) = 0;
  virtual AAX_Result AddCategory(std::uint32_t category) = 0;
  virtual AAX_Result AddProcPtr(void* procedure, AAX_CProcPtrID kind) = 0;
  // An instrument component: its setup and its render procedure.
  virtual AAX_Result AddInstrumentComponent(const AAX_SInstrumentSetupInfo& setup,
                                            AAX_CInstrumentRenderProc render) = 0;
};

// The plug-in module's list of effects. Descriptors belong to the collection.
class AAX_ICollection {
 public:
  virtual ~AAX_ICollection() = default;
  // A new, empty descriptor; null when none can be made.
  virtual AAX_IEffectDescriptor* NewDescriptor() = 0;
  virtual AAX_Result AddEffect(const char* effectID, AAX_IEffectDescriptor* descriptor) = 0;
  virtual AAX_Result SetManufacturerName(const char* name) = 0;
  virtual AAX_Result AddPackageName(const char* name) = 0;
  virtual AAX_Result SetPackageVersion(std::uint32_t version) = 0;
};

// --- Instance (host side) ---------------------------------------------------

class AAX_IController {
 public:
  virtual ~AAX_IController() = default;
  virtual AAX_Result GetSampleRate(double* rate) const = 0;
  virtual AAX_Result GetInputStemFormat(std::uint32_t* format) const = 0;
  virtual AAX_Result GetOutputStemFormat(std::uint32_t* format) const = 0;
};

// The host's side of parameter edits: a value the plug-in sets is posted to
// the host, which hands it back as an update (UpdateParameterNormalizedValue).
class AAX_IAutomationDelegate {
 public:
  virtual ~AAX_IAutomationDelegate() = default;
  virtual AAX_Result TouchParameter(AAX_CParamID id) = 0;
  virtual AAX_Result ReleaseParameter(AAX_CParamID id) = 0;
  virtual AAX_Result PostSetValueRequest(AAX_CParamID id, double normalizedValue) = 0;
};

// --- Rendering (host side) --------------------------------------------------

struct AAX_CMidiPacket {
  std::uint32_t mTimestamp;  // frame within the render call
  std::uint32_t mLength;
  unsigned char mData[4];
  bool mIsImmediate;
};

struct AAX_CMidiStream {
  std::uint32_t mBufferSize;  // packets
  AAX_CMidiPacket* mBuffer;
};

class AAX_ITransport {
 public:
  virtual ~AAX_ITransport() = default;
  virtual AAX_Result IsTransportPlaying(bool* playing) const = 0;
  virtual AAX_Result GetCurrentTempo(double* tempo) const = 0;
};

class AAX_IMIDINode {
 public:
  virtual ~AAX_IMIDINode() = default;
  // The packets of the current render call; null for none.
  virtual AAX_CMidiStream* GetNodeBuffer() = 0;
  // The transport (a transport node's); null when the node has none.
  virtual AAX_ITransport* GetTransport() = 0;
};

// One instance's render call.
struct AAX_SInstrumentRenderInfo {
  float** mAudioInputs;   // one pointer per input channel
  float** mAudioOutputs;  // one pointer per output channel
  std::int32_t* mNumSamples;
  AAX_IMIDINode* mInputNode;                 // the MIDI input node, when described
  AAX_IMIDINode* mGlobalNode;                // the global MIDI node, when described
  AAX_IMIDINode* mTransportNode;             // the transport node, when described
  AAX_IEffectParameters* mEffectParameters;  // the instance rendered
};

// --- GUI (host side) --------------------------------------------------------

class AAX_IViewContainer {
 public:
  virtual ~AAX_IViewContainer() = default;
  virtual std::int32_t GetType() const = 0;  // AAX_EViewContainer_Type
  virtual void* GetPtr() const = 0;          // the native view
  virtual AAX_Result SetViewSize(const AAX_Point& size) = 0;
};

// --- Plug-in side -------------------------------------------------------------

class AAX_IParameter {
 public:
  virtual ~AAX_IParameter() = default;
  virtual AAX_CParamID Identifier() const = 0;
  virtual const char* Name() const = 0;
  virtual bool Automatable() const = 0;
  virtual std::int32_t GetNumberOfSteps() const = 0;
  virtual AAX_EParameterType GetType() const = 0;
  virtual double GetNormalizedValue() const = 0;
  virtual double GetNormalizedDefaultValue() const = 0;
  // The display text of the current value, cut to size - 1 characters.
  virtual bool GetValueString(char* text, std::int32_t size) const = 0;
  virtual void SetAutomationDelegate(AAX_IAutomationDelegate* delegate) = 0;
  // An edit: posted to the host (which answers with an update), or, without
  // a host's delegate, taken at once.
  virtual void SetNormalizedValue(double normalizedValue) = 0;
  virtual void Touch() = 0;
  virtual void Release() = 0;
  // The value the host delivers; outside input, limited to the range.
  virtual void UpdateNormalizedValue(double normalizedValue) = 0;
};

class AAX_IEffectParameters {
 public:
  virtual ~AAX_IEffectParameters() = default;
  // Keeps the host's controller and delegate and initialises the effect.
  virtual AAX_Result Initialize(AAX_IController* controller,
                                AAX_IAutomationDelegate* automation) = 0;
  virtual std::int32_t GetNumberOfParameters() const = 0;
  virtual AAX_IParameter* GetParameterAtIndex(std::int32_t index) const = 0;
  virtual AAX_IParameter* GetParameterWithID(AAX_CParamID id) const = 0;
  // The host delivers a parameter value (also the answer to a posted edit).
  virtual AAX_Result UpdateParameterNormalizedValue(AAX_CParamID id, double normalizedValue) = 0;

  virtual AAX_Result GetNumberOfChunks(std::int32_t* count) const = 0;
  virtual AAX_Result GetChunkIDFromIndex(std::int32_t index, AAX_CTypeID* chunkID) const = 0;
  // The data size the host makes room for in the chunk it passes to GetChunk.
  virtual AAX_Result GetChunkSize(AAX_CTypeID chunkID, std::uint32_t* size) = 0;
  // chunk points at recordBytes bytes: the header and room for data.
  virtual AAX_Result GetChunk(AAX_CTypeID chunkID, AAX_SPlugInChunk* chunk,
                              std::uint32_t recordBytes) = 0;
  // chunk points at recordBytes bytes: the header and fSize bytes of data.
  virtual AAX_Result SetChunk(AAX_CTypeID chunkID, const AAX_SPlugInChunk* chunk,
                              std::uint32_t recordBytes) = 0;
};

class AAX_IEffectGUI {
 public:
  virtual ~AAX_IEffectGUI() = default;
  // Ties the GUI to its instance's effect parameters.
  virtual AAX_Result Initialize(AAX_IEffectParameters* effectParameters) = 0;
  virtual AAX_Result GetViewSize(AAX_Point* size) const = 0;
  // A container opens the view in it; null closes the view.
  virtual AAX_Result SetViewContainer(AAX_IViewContainer* container) = 0;
};
