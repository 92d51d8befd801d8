/*
 * Routes the host's calls to an effect's parameters and its render code. Initialize stores the
 * controller and delegate, then lets EffectInit fill the parameter manager; later calls find a
 * parameter by its identifier and forward to it. Values travel two ways: edits from the plug-in go
 * out through the delegate, and values from the host are stored directly. Rendering enters through
 * a static procedure that finds the instance in each render record.
 */
#include "wrappers/aax/platform/aax_effect_parameters.h"

#include <cstring>

#include "wrappers/aax/platform/aax_entry_points.h"

// --- Parameter manager --------------------------------------------------------

void AAX_CParameterManager::SetAutomationDelegate(AAX_IAutomationDelegate* delegate) {
  automation_ = delegate;
  // Reaches the parameters added so far; AddParameter covers the later ones, so the two calls may
  // come in either order.
  for (const auto& parameter : parameters_) parameter->SetAutomationDelegate(delegate);
}

void AAX_CParameterManager::AddParameter(AAX_IParameter* parameter) {
  // A null is dropped and takes no index, so the parameters after it move up by one.
  if (parameter == nullptr) return;
  parameter->SetAutomationDelegate(automation_);
  parameters_.emplace_back(parameter);
}

AAX_IParameter* AAX_CParameterManager::GetParameter(std::int32_t index) const {
  // With 3 parameters, indexes 0 to 2 are valid; -1 and 3 give null.
  if (index < 0 || index >= NumParameters()) return nullptr;
  return parameters_[static_cast<std::size_t>(index)].get();
}

AAX_IParameter* AAX_CParameterManager::GetParameterByID(AAX_CParamID id) const {
  if (id == nullptr) return nullptr;
  // Compares the text, not the pointer, in the order of adding: if two parameters share an
  // identifier, the first one is found. The returned pointer stays owned by the manager.
  for (const auto& parameter : parameters_) {
    if (std::strcmp(parameter->Identifier(), id) == 0) return parameter.get();
  }
  return nullptr;
}

// --- Effect parameters --------------------------------------------------------

AAX_CEffectParameters::AAX_CEffectParameters() {
  AAX_Objects::Created();
}

AAX_CEffectParameters::~AAX_CEffectParameters() {
  AAX_Objects::Destroyed();
}

AAX_Result AAX_CEffectParameters::Initialize(AAX_IController* controller,
                                             AAX_IAutomationDelegate* automation) {
  controller_ = controller;
  // Both the controller and the delegate are in place before EffectInit, so an override can query
  // the host and the parameters it adds get the delegate at once. Its result becomes the result of
  // Initialize.
  mParameterManager.SetAutomationDelegate(automation);
  return EffectInit();
}

std::int32_t AAX_CEffectParameters::GetNumberOfParameters() const {
  return mParameterManager.NumParameters();
}

AAX_IParameter* AAX_CEffectParameters::GetParameterAtIndex(std::int32_t index) const {
  return mParameterManager.GetParameter(index);
}

AAX_IParameter* AAX_CEffectParameters::GetParameterWithID(AAX_CParamID id) const {
  return mParameterManager.GetParameterByID(id);
}

// Stores the value without posting it back, so an update from the host does not cause another edit
// request.
AAX_Result AAX_CEffectParameters::UpdateParameterNormalizedValue(AAX_CParamID id,
                                                                 double normalizedValue) {
  AAX_IParameter* parameter = mParameterManager.GetParameterByID(id);
  if (parameter == nullptr) return AAX_ERROR_INVALID_PARAMETER_ID;
  parameter->UpdateNormalizedValue(normalizedValue);
  return AAX_SUCCESS;
}

AAX_Result AAX_CEffectParameters::SetParameterNormalizedValue(AAX_CParamID id,
                                                              double normalizedValue) {
  AAX_IParameter* parameter = mParameterManager.GetParameterByID(id);
  if (parameter == nullptr) return AAX_ERROR_INVALID_PARAMETER_ID;
  // With a delegate set, this only posts a request: reading the parameter right afterwards can
  // still give the old value until the host's update arrives.
  parameter->SetNormalizedValue(normalizedValue);
  return AAX_SUCCESS;
}

// Touch and release bracket an edit gesture; neither changes the value.
AAX_Result AAX_CEffectParameters::TouchParameter(AAX_CParamID id) {
  AAX_IParameter* parameter = mParameterManager.GetParameterByID(id);
  if (parameter == nullptr) return AAX_ERROR_INVALID_PARAMETER_ID;
  parameter->Touch();
  return AAX_SUCCESS;
}

AAX_Result AAX_CEffectParameters::ReleaseParameter(AAX_CParamID id) {
  AAX_IParameter* parameter = mParameterManager.GetParameterByID(id);
  if (parameter == nullptr) return AAX_ERROR_INVALID_PARAMETER_ID;
  parameter->Release();
  return AAX_SUCCESS;
}

AAX_Result AAX_CEffectParameters::GetNumberOfChunks(std::int32_t* count) const {
  if (count == nullptr) return AAX_ERROR_NULL_OBJECT;
  *count = 1;
  return AAX_SUCCESS;
}

// The base holds no chunk data and refuses this call and the three below. A subclass that saves
// state overrides them as a set, since the host needs the identifier and the size before it can
// fetch the data.
AAX_Result AAX_CEffectParameters::GetChunkIDFromIndex(std::int32_t, AAX_CTypeID*) const {
  return AAX_ERROR_UNIMPLEMENTED;
}

AAX_Result AAX_CEffectParameters::GetChunkSize(AAX_CTypeID, std::uint32_t*) {
  return AAX_ERROR_UNIMPLEMENTED;
}

AAX_Result AAX_CEffectParameters::GetChunk(AAX_CTypeID, AAX_SPlugInChunk*, std::uint32_t) {
  return AAX_ERROR_UNIMPLEMENTED;
}

AAX_Result AAX_CEffectParameters::SetChunk(AAX_CTypeID, const AAX_SPlugInChunk*, std::uint32_t) {
  return AAX_ERROR_UNIMPLEMENTED;
}

// --- Instrument ---------------------------------------------------------------

AAX_Result AAX_CInstrumentParameters::StaticDescribe(AAX_IEffectDescriptor* descriptor,
                                                     const AAX_SInstrumentSetupInfo& setup) {
  if (descriptor == nullptr) return AAX_ERROR_NULL_OBJECT;
  return descriptor->AddInstrumentComponent(setup, &AAX_CInstrumentParameters::StaticRenderAudio);
}

// Static because the host takes a plain function pointer; the object to render comes from each
// record's mEffectParameters.
void AAX_CInstrumentParameters::StaticRenderAudio(AAX_SInstrumentRenderInfo* const instances[],
                                                  std::int32_t count) {
  if (instances == nullptr) return;
  for (std::int32_t i = 0; i < count; ++i) {
    AAX_SInstrumentRenderInfo* info = instances[i];
    if (info == nullptr) continue;
    // The cast gives null for a null pointer or for an object that is no instrument, and that
    // record is skipped while the rest still render.
    auto* instrument = dynamic_cast<AAX_CInstrumentParameters*>(info->mEffectParameters);
    if (instrument != nullptr) instrument->RenderAudio(info, nullptr, 0);
  }
}
