// Feeds arbitrary bytes to the document as patch text. A patch that cannot be
// read must never crash, leak or fail the constructor, and whatever loaded
// must save to a text that loads again without errors.

#include <cstddef>
#include <cstdint>
#include <string>

#include "document/document.h"
#include "modules/module_types.h"

namespace {

const Quorvane::ProductVersion kProduct{"Quorvane RK-3", 0x10000};
// Loading does not depend on the rate; a low one keeps the effects' delay
// lines small, so that more inputs run per second.
constexpr double kSampleRate = 8000.0;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  Quorvane::RegisterAllModuleTypes();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  Quorvane::Document document(kSampleRate, text, nullptr, kProduct);
  const std::string saved = document.Serialize();
  Quorvane::Document reloaded(kSampleRate, saved, nullptr, kProduct);
  if (reloaded.HasLoadErrors()) {
    __builtin_trap();
  }
  return 0;
}
