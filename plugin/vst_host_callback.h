#pragma once
// The VST2 host as the plug-in's parts call it back. The plug-in object
// implements this over the host callback it was given, so that parts such as
// the parameter storage can call the host without the VST2 headers.

#include <cstdint>

// Host requests (VST2 host opcodes) that the parameter side sends.
enum VstHostOpcode : int32_t {
  kVstHostAutomate = 0,
  kVstHostGetVendorString = 32,
  kVstHostUpdateDisplay = 42,
  kVstHostBeginEdit = 43,
  kVstHostEndEdit = 44,
};

// Longest vendor string a host writes (without the terminator).
inline constexpr int32_t kVstMaxVendorStringLength = 64;

class VstHostCallbackInterface {
 public:
  // False when the host gave no callback; CallHost then answers 0.
  virtual bool HasHostCallback() const = 0;
  // One call of the host callback with the plug-in's own effect record.
  virtual intptr_t CallHost(int32_t opcode, int32_t index, intptr_t value, void* ptr,
                            float opt) = 0;

 protected:
  ~VstHostCallbackInterface() = default;
};
