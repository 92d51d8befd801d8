// The plug-in side base of an effect's parameters object in our AAX layer:
// the parameter manager, the host's controller and automation delegate, one
// chunk by default, and the instrument variant with its render procedure.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "wrappers/aax/platform/aax_interfaces.h"

// Owns the parameters of one effect, in the order they were added.
class AAX_CParameterManager {
 public:
  void SetAutomationDelegate(AAX_IAutomationDelegate* delegate);
  // Takes the parameter; it gets the manager's automation delegate.
  void AddParameter(AAX_IParameter* parameter);
  std::int32_t NumParameters() const { return static_cast<std::int32_t>(parameters_.size()); }
  AAX_IParameter* GetParameter(std::int32_t index) const;
  AAX_IParameter* GetParameterByID(AAX_CParamID id) const;

 private:
  std::vector<std::unique_ptr<AAX_IParameter>> parameters_;
  AAX_IAutomationDelegate* automation_ = nullptr;
};

class AAX_CEffectParameters : public AAX_IEffectParameters {
 public:
  AAX_CEffectParameters();
  ~AAX_CEffectParameters() override;
  AAX_CEffectParameters(const AAX_CEffectParameters&) = delete;
  AAX_CEffectParameters& operator=(const AAX_CEffectParameters&) = delete;

  AAX_Result Initialize(AAX_IController* controller, AAX_IAutomationDelegate* automation) override;
  std::int32_t GetNumberOfParameters() const override;
  AAX_IParameter* GetParameterAtIndex(std::int32_t index) const override;
  AAX_IParameter* GetParameterWithID(AAX_CParamID id) const override;
  AAX_Result UpdateParameterNormalizedValue(AAX_CParamID id, double normalizedValue) override;

  // One chunk, whose identifier GetChunkIDFromIndex gives.
  AAX_Result GetNumberOfChunks(std::int32_t* count) const override;
  AAX_Result GetChunkIDFromIndex(std::int32_t index, AAX_CTypeID* chunkID) const override;
  AAX_Result GetChunkSize(AAX_CTypeID chunkID, std::uint32_t* size) override;
  AAX_Result GetChunk(AAX_CTypeID chunkID, AAX_SPlugInChunk* chunk,
                      std::uint32_t recordBytes) override;
  AAX_Result SetChunk(AAX_CTypeID chunkID, const AAX_SPlugInChunk* chunk,
                      std::uint32_t recordBytes) override;

  // Runs at the end of Initialize.
  virtual AAX_Result EffectInit() { return AAX_SUCCESS; }

  // Plug-in side edits of a parameter, through the host's delegate.
  AAX_Result SetParameterNormalizedValue(AAX_CParamID id, double normalizedValue);
  AAX_Result TouchParameter(AAX_CParamID id);
  AAX_Result ReleaseParameter(AAX_CParamID id);

  AAX_IController* Controller() const { return controller_; }

 protected:
  AAX_CParameterManager mParameterManager;

 private:
  AAX_IController* controller_ = nullptr;
};

class AAX_CInstrumentParameters : public AAX_CEffectParameters {
 public:
  // Describes an instrument component with the setup and this layer's render
  // procedure, which calls each instance's RenderAudio.
  static AAX_Result StaticDescribe(AAX_IEffectDescriptor* descriptor,
                                   const AAX_SInstrumentSetupInfo& setup);
  static void StaticRenderAudio(AAX_SInstrumentRenderInfo* const instances[], std::int32_t count);

  // The instrument render call; the synchronised parameter values of the
  // platform are not delivered by this layer (null and 0).
  virtual void RenderAudio(AAX_SInstrumentRenderInfo* info, const void* const* synchronizedValues,
                           std::int32_t count) = 0;
};
