// The AAX plug-in's effect parameters: one engine instance per plug-in
// instance, made through the process-wide loader and driven through its VST2
// interface. The engine's parameters are mirrored as AAX parameters after a
// master bypass; the engine's bank chunk is the one AAX chunk; each render
// call turns the host's MIDI packets, transport and buffers into the
// engine's VST2 calls.
//
// Threads: construction, EffectInit, the chunks and the GUI run on the
// host's main thread; RenderAudio on its render thread, which alone touches
// the event pool, the mono scratch and the time info; parameter updates on
// whichever thread the host delivers them. No lock is taken.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "plugin/vst2/vst2_abi.h"
#include "wrappers/aax/platform/aax_effect_parameters.h"
#include "wrappers/aax/platform/aax_parameter.h"
#include "wrappers/common/midi_event_pool.h"

class VSTAAXWrapper;
class VSTAAXWrapperGUI;

// An AAX parameter that mirrors one engine parameter.
class ZYQ_AAX_CParameter : public AAX_CParameter<float> {
 public:
  ZYQ_AAX_CParameter(VSTAAXWrapper* wrapper, std::int32_t engineIndex, std::string identifier,
                     std::string name, float defaultValue);
  // Takes the host's value (limited to 0..1), then hands it to the engine.
  void UpdateNormalizedValue(double value) override;

 private:
  VSTAAXWrapper* wrapper_;
  std::int32_t engineIndex_;
};

class VSTAAXWrapper : public AAX_CInstrumentParameters {
 public:
  static constexpr char kBypassId[] = "MasterBypassID";
  static constexpr char kBypassName[] = "Master Bypass";
  static constexpr AAX_CTypeID kChunkId = AAX_FourCC("VST ");
  static constexpr AAX_CTypeID kManufacturerId = AAX_FourCC("ZYQ ");
  static constexpr AAX_CTypeID kStereoPluginId = AAX_FourCC("ZYQN");
  static constexpr AAX_CTypeID kMonoPluginId = AAX_FourCC("ZYQT");
  static constexpr char kChunkName[] = "VST data";
  static constexpr std::int32_t kChunkVersion = 1;
  // GetChunkSize reports twice the measured engine chunk plus this much.
  static constexpr std::int64_t kChunkHeadroom = 131072;
  static constexpr std::int32_t kMonoScratchFrames = 4096;
  static constexpr std::int32_t kLongParameterNameRequest = 0x6010;
  static constexpr std::size_t kNameBufferSize = 2048;
  // The host product string the engine sees under this plug-in.
  static constexpr char kHostProductString[] = "ZYQ AAX2 Host";

  static AAX_IEffectParameters* Create();

  VSTAAXWrapper();
  ~VSTAAXWrapper() override;

  AAX_Result GetChunkIDFromIndex(std::int32_t index, AAX_CTypeID* chunkID) const override;
  AAX_Result GetChunkSize(AAX_CTypeID chunkID, std::uint32_t* size) override;
  AAX_Result GetChunk(AAX_CTypeID chunkID, AAX_SPlugInChunk* chunk,
                      std::uint32_t recordBytes) override;
  AAX_Result SetChunk(AAX_CTypeID chunkID, const AAX_SPlugInChunk* chunk,
                      std::uint32_t recordBytes) override;
  AAX_Result EffectInit() override;
  void RenderAudio(AAX_SInstrumentRenderInfo* info, const void* const* synchronizedValues,
                   std::int32_t count) override;

  // The VST2 host callback handed to the engine.
  static VstIntPtr AaxWrapperAudioMaster(AEffect* effect, int opcode, int index, VstIntPtr value,
                                         void* ptr, float opt);

  AEffect* effect() const { return effect_; }
  // The GUI whose view is open; set and cleared by the GUI.
  void SetGUI(VSTAAXWrapperGUI* gui) { gui_ = gui; }
  VSTAAXWrapperGUI* GUI() const { return gui_; }
  VstIntPtr Dispatch(std::int32_t opcode, std::int32_t index = 0, VstIntPtr value = 0,
                     void* ptr = nullptr, float opt = 0.0f) const;

 private:
  VstIntPtr hostCallback(int opcode, int index, VstIntPtr value, void* ptr);
  void readMidi(AAX_IMIDINode* node);
  void readTransport(AAX_IMIDINode* node);
  void advanceTransport(std::int32_t numSamples);
  void renderMono(float* input, float* output, std::int32_t numSamples);
  // The engine's bank chunk: its size (0 without one) and bytes.
  std::int64_t engineChunk(void** data) const;

  AEffect* effect_ = nullptr;
  bool isSynth_ = false;
  bool active_ = false;
  quorvane::wrappers::MidiEventPool pool_;
  AAX_CParameter<bool>* bypass_ = nullptr;
  std::vector<ZYQ_AAX_CParameter*> parameters_;
  std::vector<std::string> identifiers_;
  std::vector<std::string> names_;
  VstTimeInfo timeInfo_{};
  double sampleRate_ = 44100.0;
  std::int64_t lastChunkSize_ = 0;
  float monoScratch_[kMonoScratchFrames] = {};
  VSTAAXWrapperGUI* gui_ = nullptr;
};
