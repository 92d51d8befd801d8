/*
 * Logs each request before looking at it, then answers the vendor-string one alone; all others get
 * 0.
 */
#include "plugin/tests/support/fake_vst_host.h"

#include <cstring>

intptr_t FakeVstHost::CallHost(int32_t opcode, int32_t index, intptr_t /*value*/, void* ptr,
                               float opt) {
  // Returns before the push, so calls stays empty without a callback.
  if (!hasCallback_) return 0;
  calls.push_back({opcode, index, opt});
  if (opcode == kVstHostGetVendorString && ptr != nullptr) {
    if (vendorOverrun > 0) {
      std::memset(ptr, 'M', vendorOverrun);
      return 1;
    }
    if (!vendor_) return 0;
    // The + 1 copies the terminator too: "abc" writes 4 bytes.
    std::memcpy(ptr, vendor_->c_str(), vendor_->size() + 1);
    return 1;
  }
  return 0;
}

std::vector<HostCall> FakeVstHost::CallsOf(int32_t opcode) const {
  std::vector<HostCall> matching;
  for (const HostCall& call : calls) {
    if (call.opcode == opcode) matching.push_back(call);
  }
  return matching;
}
