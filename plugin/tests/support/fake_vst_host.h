#pragma once
// A VST2 host callback for tests: records every call the plug-in makes and
// answers the vendor string it is given.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "plugin/vst_host_callback.h"

struct HostCall {
  int32_t opcode;
  int32_t index;
  float opt;
};

class FakeVstHost : public VstHostCallbackInterface {
 public:
  // vendor: the text the host writes for the vendor-string request, and
  // whether it answers it at all.
  explicit FakeVstHost(std::optional<std::string> vendor = std::nullopt, bool hasCallback = true)
      : vendor_(std::move(vendor)), hasCallback_(hasCallback) {}

  bool HasHostCallback() const override { return hasCallback_; }
  intptr_t CallHost(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt) override;

  // The calls of one opcode, in order.
  std::vector<HostCall> CallsOf(int32_t opcode) const;
  void Clear() { calls.clear(); }

  std::vector<HostCall> calls;
  // When set, the vendor request fills the whole buffer it is given with
  // this many copies of 'M' and no terminator (a careless host).
  uint64_t vendorOverrun = 0;

 private:
  std::optional<std::string> vendor_;
  bool hasCallback_;
};
