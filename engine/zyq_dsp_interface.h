#pragma once
// The abstract engine interface between the plug-in host interface and an
// engine. An engine that overrides nothing reports no parameters and no
// output floats, accepts every sample rate, answers every special request
// with 0 and renders silence.

#include <algorithm>
#include <cstdint>

#include "plugin/services/midi_event_list.h"
#include "plugin/services/transport_info.h"

class ZyqDSPInterface {
 public:
  virtual ~ZyqDSPInterface() = default;

  virtual bool Init(float /*sampleRate*/) { return true; }
  virtual void Close() {}
  virtual int GetParameterCount() { return 0; }
  // The first parameters of the engine's, those the host sees.
  virtual int GetHostParameterCount() { return GetParameterCount(); }
  virtual float GetParameter(uint64_t /*index*/) { return 0.0f; }
  virtual void SetParameter(uint64_t /*index*/, float /*value*/) {}
  // Values the engine reports back after each processed slice.
  virtual int GetOutputFloatCount() { return 0; }
  virtual float GetOutputFloat(uint64_t /*index*/) { return 0.0f; }
  virtual void SetSampleRate(float /*sampleRate*/) {}

  // Renders one host slice. midi: the slice's events (may be null);
  // reserved: always null; transport: null when the host gives none.
  // The default writes silence into outputs 0 and 1 when both exist.
  virtual bool Process(MidiEventList* /*midi*/, void* /*reserved*/, float* const* /*inputs*/,
                       float* const* outputs, uint64_t frames, uint64_t /*inputCount*/,
                       uint64_t outputCount, const TransportInfo* /*transport*/) {
    if (outputs == nullptr || frames == 0 || outputCount < 2 || outputs[0] == nullptr ||
        outputs[1] == nullptr)
      return false;
    std::fill_n(outputs[0], frames, 0.0f);
    std::fill_n(outputs[1], frames, 0.0f);
    return false;
  }

  // Keyed requests from scripts and the host interface: 1 handled, 0 not.
  virtual int64_t DoSpecialRequest(int32_t /*code*/, void* /*data*/, void* /*result*/) { return 0; }

  // Off the audio thread, now and then: work the block process leaves for
  // later (bringing in the memory of grown delay lines).
  virtual void DoIdleWork() {}
};
