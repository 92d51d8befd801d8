/*
 * Plays the host's side of the plug-in interface for the tests. Module resolves the entry points,
 * Describe starts the module and hands it a Collection, and the plug-in fills Descriptors whose
 * contents AddEffect copies into the collection's effects. An Instance is then built from one
 * Effect and one Component and passes itself to the plug-in as both controller and automation
 * delegate. The chunk calls work on the parameters object made during that construction, so they
 * need its creation to have succeeded. What the plug-in reports back collects in public fields for
 * a test to read.
 */
#include "wrappers/aax/testhost/aax_test_host.h"

#include <dlfcn.h>

#include <cstring>

namespace aaxhost {

// --- Description ------------------------------------------------------------

AAX_Result Descriptor::AddName(const char* name) {
  if (name == nullptr) return AAX_ERROR_NULL_OBJECT;
  effect.names.emplace_back(name);
  return AAX_SUCCESS;
}

AAX_Result Descriptor::AddCategory(std::uint32_t category) {
  effect.categories.push_back(category);
  return AAX_SUCCESS;
}

AAX_Result Descriptor::AddProcPtr(void* procedure, AAX_CProcPtrID kind) {
  if (procedure == nullptr || kind == nullptr) return AAX_ERROR_NULL_OBJECT;
  // Every kind is recorded, also one that matches neither name below; such a kind is still
  // accepted but sets no creation procedure.
  effect.procedureKinds.emplace_back(kind);
  if (std::strcmp(kind, kAAX_ProcPtrID_Create_EffectParameters) == 0) {
    effect.createParameters = reinterpret_cast<AAX_CreateEffectParametersProc>(procedure);
  } else if (std::strcmp(kind, kAAX_ProcPtrID_Create_EffectGUI) == 0) {
    effect.createGUI = reinterpret_cast<AAX_CreateEffectGUIProc>(procedure);
  }
  return AAX_SUCCESS;
}

AAX_Result Descriptor::AddInstrumentComponent(const AAX_SInstrumentSetupInfo& setup,
                                              AAX_CInstrumentRenderProc render) {
  if (render == nullptr) return AAX_ERROR_NULL_OBJECT;
  Component component;
  component.setup = setup;
  // The text has to be copied before the next statement clears the pointer; a null name becomes an
  // empty string.
  component.inputMidiNodeName = setup.mInputMIDINodeName != nullptr ? setup.mInputMIDINodeName : "";
  component.setup.mInputMIDINodeName = nullptr;  // the plug-in's text is gone after the call
  component.render = render;
  effect.components.push_back(component);
  return AAX_SUCCESS;
}

AAX_IEffectDescriptor* Collection::NewDescriptor() {
  if (refuseDescriptors) return nullptr;
  // Each descriptor has its own heap allocation, so pointers already given to the plug-in stay
  // valid when the vector grows.
  descriptors.push_back(std::make_unique<Descriptor>());
  return descriptors.back().get();
}

// Finds the descriptor by address among those NewDescriptor made; null or a foreign pointer
// matches none and gives AAX_ERROR_NULL_OBJECT.
AAX_Result Collection::AddEffect(const char* effectID, AAX_IEffectDescriptor* descriptor) {
  for (const auto& own : descriptors) {
    if (own.get() != descriptor) continue;
    // A copy, so later calls on the descriptor do not change the registered effect, and the id is
    // set on the copy alone.
    Effect effect = own->effect;
    effect.id = effectID != nullptr ? effectID : "";
    effects.push_back(effect);
    return AAX_SUCCESS;
  }
  return AAX_ERROR_NULL_OBJECT;
}

AAX_Result Collection::SetManufacturerName(const char* name) {
  manufacturer = name != nullptr ? name : "";
  return AAX_SUCCESS;
}

AAX_Result Collection::AddPackageName(const char* name) {
  packageNames.emplace_back(name != nullptr ? name : "");
  return AAX_SUCCESS;
}

AAX_Result Collection::SetPackageVersion(std::uint32_t version) {
  packageVersion = version;
  return AAX_SUCCESS;
}

// --- Module -------------------------------------------------------------------

Module::Module(const std::string& path) {
  // RTLD_NOW makes unresolved functions fail here with a message instead of at their first call;
  // RTLD_LOCAL keeps the module's symbols from resolving references in libraries loaded later.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    // Read once into a variable, because dlerror clears its message when called.
    const char* error = dlerror();
    error_ = error != nullptr ? error : "dlopen failed";
    return;
  }
  auto find = [&](const char* name) {
    void* symbol = dlsym(handle, name);
    // Appends instead of stopping, so the error text names every missing entry point at once.
    if (symbol == nullptr) error_ += std::string("missing ") + name + "; ";
    return symbol;
  };
  registerComponent = reinterpret_cast<ACFRegisterComponentProc>(find("ACFRegisterComponent"));
  getClassFactory = reinterpret_cast<ACFGetClassFactoryProc>(find("ACFGetClassFactory"));
  canUnloadNow = reinterpret_cast<ACFCanUnloadNowProc>(find("ACFCanUnloadNow"));
  getSDKVersion = reinterpret_cast<ACFGetSDKVersionProc>(find("ACFGetSDKVersion"));
  startup = reinterpret_cast<ACFStartupProc>(find("ACFStartup"));
  shutdown = reinterpret_cast<ACFShutdownProc>(find("ACFShutdown"));
  auto reg = reinterpret_cast<ACFRegisterPluginProc>(find("ACFRegisterPlugin"));
  // Loaded() tests this pointer alone, so it is set last and only when all seven symbols were
  // found. The other pointers may be set even though Loaded() is false.
  if (error_.empty()) registerPlugin = reg;
}

AAX_Result Describe(const Module& module, Collection& collection) {
  if (!module.Loaded()) return AAX_ERROR_NULL_OBJECT;
  // Startup comes before registration, and its failure is returned without asking the plug-in for
  // effects.
  const AAX_Result started = module.startup(nullptr);
  if (started != AAX_SUCCESS) return started;
  return module.registerPlugin(&collection);
}

// --- Nodes and view container -----------------------------------------------

AAX_CMidiStream* Node::GetNodeBuffer() {
  // The stream is rebuilt from packets at each call and points into that vector, so changing
  // packets afterwards can leave the returned buffer dangling until the next call.
  stream_.mBufferSize = static_cast<std::uint32_t>(packets.size());
  stream_.mBuffer = packets.empty() ? nullptr : packets.data();
  return &stream_;
}

AAX_Result Node::IsTransportPlaying(bool* value) const {
  if (value == nullptr) return AAX_ERROR_NULL_OBJECT;
  *value = playing;
  return AAX_SUCCESS;
}

AAX_Result Node::GetCurrentTempo(double* value) const {
  if (value == nullptr) return AAX_ERROR_NULL_OBJECT;
  *value = tempo;
  return AAX_SUCCESS;
}

AAX_Result ViewContainer::SetViewSize(const AAX_Point& size) {
  sizes.push_back(size);
  return AAX_SUCCESS;
}

// --- Instance -----------------------------------------------------------------

Instance::Instance(const Effect& effect, const Component& component, double rate)
    : sampleRate(rate), effect_(effect), component_(component) {
  if (effect_.createParameters == nullptr) {
    initializeResult_ = AAX_ERROR_NULL_OBJECT;
    return;
  }
  parameters_ = effect_.createParameters();
  // The plug-in may call back into this object during Initialize. That works because the sample
  // rate, the component, edits and echo are initialised before the constructor body runs.
  initializeResult_ =
      parameters_ != nullptr ? parameters_->Initialize(this, this) : AAX_ERROR_NULL_OBJECT;
}

Instance::~Instance() {
  // The GUI was given the parameters object in MakeGUI, so it has to go before that object is
  // deleted.
  DestroyGUI();
  delete parameters_;
}

AAX_IParameter* Instance::Parameter(const std::string& id) const {
  return parameters_ != nullptr ? parameters_->GetParameterWithID(id.c_str()) : nullptr;
}

AAX_Result Instance::GetSampleRate(double* rate) const {
  if (rate == nullptr) return AAX_ERROR_NULL_OBJECT;
  *rate = sampleRate;
  return AAX_SUCCESS;
}

AAX_Result Instance::GetInputStemFormat(std::uint32_t* format) const {
  if (format == nullptr) return AAX_ERROR_NULL_OBJECT;
  *format = component_.setup.mInputStemFormat;
  return AAX_SUCCESS;
}

AAX_Result Instance::GetOutputStemFormat(std::uint32_t* format) const {
  if (format == nullptr) return AAX_ERROR_NULL_OBJECT;
  *format = component_.setup.mOutputStemFormat;
  return AAX_SUCCESS;
}

AAX_Result Instance::TouchParameter(AAX_CParamID id) {
  // Edit holds the id as a std::string, so the record does not depend on how long the plug-in's
  // text lives.
  edits.push_back({'t', id, 0.0});
  return AAX_SUCCESS;
}

AAX_Result Instance::ReleaseParameter(AAX_CParamID id) {
  edits.push_back({'r', id, 0.0});
  return AAX_SUCCESS;
}

AAX_Result Instance::PostSetValueRequest(AAX_CParamID id, double normalizedValue) {
  edits.push_back({'s', id, normalizedValue});
  // With echo set, the update runs inside the plug-in's own call, before it returns, and the
  // result of the update becomes the result of the post. Without echo the value is only recorded.
  if (echo && parameters_ != nullptr) {
    return parameters_->UpdateParameterNormalizedValue(id, normalizedValue);
  }
  return AAX_SUCCESS;
}

std::int32_t Instance::OutputChannels() const {
  // For stereo, (2 << 16) | 2 masked to its low 12 bits gives 2 channels.
  return static_cast<std::int32_t>(AAX_StemChannelCount(component_.setup.mOutputStemFormat));
}

std::int32_t Instance::InputChannels() const {
  return static_cast<std::int32_t>(AAX_StemChannelCount(component_.setup.mInputStemFormat));
}

void Instance::Render(std::int32_t frames) {
  // A negative frame count gives empty buffers, while the plug-in still receives the original
  // number through count: Render(-1) passes zero-length channels and -1.
  const std::size_t length = frames > 0 ? static_cast<std::size_t>(frames) : 0;
  inputs.resize(static_cast<std::size_t>(InputChannels()));
  outputs.resize(static_cast<std::size_t>(OutputChannels()));
  std::vector<float*> in;
  std::vector<float*> out;
  for (auto& channel : inputs) {
    // Keeps the samples a test has put in and pads with silence: 16 samples in a call of 64 frames
    // are followed by 48 zeros. The pointer is taken after the resize, which may move the data.
    channel.resize(length, 0.0f);
    in.push_back(channel.data());
  }
  for (auto& channel : outputs) {
    // Overwrites the previous call's output too, so a sample the plug-in skips reads 99 and not an
    // old value.
    channel.assign(length, kUnwritten);
    out.push_back(channel.data());
  }
  std::int32_t count = frames;
  AAX_SInstrumentRenderInfo info{};
  info.mAudioInputs = in.data();
  info.mAudioOutputs = out.data();
  info.mNumSamples = &count;
  info.mInputNode = withInputNode ? &input : nullptr;
  info.mGlobalNode = nullptr;
  info.mTransportNode = withTransportNode ? &transport : nullptr;
  info.mEffectParameters = parameters_;
  AAX_SInstrumentRenderInfo* list[1] = {&info};
  component_.render(list, 1);
  // Without this the next call would deliver the same events again. Only the input node is
  // emptied; the transport node's packets stay.
  input.packets.clear();
}

AAX_Result Instance::SaveChunk(Bytes* data, AAX_CTypeID chunkID) {
  data->clear();
  std::uint32_t size = 0;
  // GetChunkSize counts the data without the header, so the header size is added for the record
  // and for the size GetChunk is told.
  const AAX_Result sized = parameters_->GetChunkSize(chunkID, &size);
  if (sized != AAX_SUCCESS) return sized;
  Bytes record(kAAX_ChunkHeaderSize + size, 0);
  auto* chunk = reinterpret_cast<AAX_SPlugInChunk*>(record.data());
  const AAX_Result got =
      parameters_->GetChunk(chunkID, chunk, static_cast<std::uint32_t>(record.size()));
  if (got != AAX_SUCCESS) return got;
  // The plug-in may write less than it announced but not more. With 100 announced, an fSize of 60
  // yields the header and 60 bytes; 120 or -1 is an error and leaves data empty.
  if (chunk->fSize < 0 || static_cast<std::uint32_t>(chunk->fSize) > size) {
    return AAX_ERROR_INCORRECT_CHUNK_SIZE;
  }
  data->assign(record.begin(), record.begin() + kAAX_ChunkHeaderSize + chunk->fSize);
  return AAX_SUCCESS;
}

// The stated size may differ from the real one, which lets a test build inconsistent records: 10
// data bytes with fSize 50 give a header that says 50 and only 10 bytes after it. Any negative
// fSize means the real size.
Bytes Instance::Record(const Bytes& data, std::int64_t fSize) {
  Bytes record(kAAX_ChunkHeaderSize + data.size(), 0);
  const auto size =
      static_cast<std::int32_t>(fSize >= 0 ? fSize : static_cast<std::int64_t>(data.size()));
  std::memcpy(record.data(), &size, sizeof size);
  // The data pointer of an empty vector may be null, which memcpy must not be given even for zero
  // bytes.
  if (!data.empty()) std::memcpy(record.data() + kAAX_ChunkHeaderSize, data.data(), data.size());
  return record;
}

AAX_Result Instance::SetChunkRecord(const Bytes& record, AAX_CTypeID chunkID) {
  // A record shorter than a header still goes through a buffer of full
  // header size, so that the plug-in may look at the header it is told about.
  Bytes buffer = record;
  if (buffer.size() < kAAX_ChunkHeaderSize) buffer.resize(kAAX_ChunkHeaderSize, 0);
  // The plug-in is told the length of the record as given, not that of the padded buffer, so a
  // 3-byte record is announced as 3.
  return parameters_->SetChunk(chunkID, reinterpret_cast<const AAX_SPlugInChunk*>(buffer.data()),
                               static_cast<std::uint32_t>(record.size()));
}

bool Instance::MakeGUI() {
  // A second call keeps the existing GUI and answers true; without a GUI procedure the answer is
  // false.
  if (effect_.createGUI == nullptr || gui_ != nullptr) return gui_ != nullptr;
  gui_ = effect_.createGUI();
  if (gui_ == nullptr) return false;
  gui_->Initialize(parameters_);
  return true;
}

void Instance::DestroyGUI() {
  if (gui_ == nullptr) return;
  // The view container is taken away before the delete, so the GUI gets the chance to let go of
  // its window while it is still whole.
  gui_->SetViewContainer(nullptr);
  delete gui_;
  gui_ = nullptr;
}

}  // namespace aaxhost
