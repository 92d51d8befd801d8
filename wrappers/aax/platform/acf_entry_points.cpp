// The module's entry points (see aax_entry_points.h). Compiled into the
// plug-in module itself, so that its export list keeps them.
#include <atomic>

#include "wrappers/aax/platform/aax_entry_points.h"

#define AAX_EXPORT __attribute__((visibility("default")))

namespace {
// Shared by the whole module: Created and Destroyed move the count and ACFCanUnloadNow reads it.
// Relaxed order is enough because the count guards no other data.
std::atomic<std::int64_t> g_alive{0};
}

namespace AAX_Objects {
void Created() {
  g_alive.fetch_add(1, std::memory_order_relaxed);
}
void Destroyed() {
  g_alive.fetch_sub(1, std::memory_order_relaxed);
}
std::int64_t Alive() {
  return g_alive.load(std::memory_order_relaxed);
}
}  // namespace AAX_Objects

extern "C" {

AAX_EXPORT AAX_Result ACFRegisterPlugin(AAX_ICollection* collection) {
  if (collection == nullptr) return AAX_ERROR_NULL_OBJECT;
  // The result goes straight back to the host, so a failed description reaches it unchanged.
  return GetEffectDescriptions(collection);
}

AAX_EXPORT AAX_Result ACFRegisterComponent(AAX_ICollection*) {
  return AAX_SUCCESS;
}

AAX_EXPORT AAX_Result ACFGetClassFactory(AAX_CProcPtrID, void** factory) {
  // Cleared before the refusal, so a caller that ignores the result is not left with a stale
  // pointer.
  if (factory != nullptr) *factory = nullptr;
  return AAX_ERROR_UNIMPLEMENTED;
}

AAX_EXPORT AAX_Result ACFCanUnloadNow() {
  // The 1 is neither AAX_SUCCESS nor one of the negative error codes; it says that objects still
  // live.
  return AAX_Objects::Alive() == 0 ? AAX_SUCCESS : 1;
}

AAX_EXPORT AAX_Result ACFGetSDKVersion(std::uint64_t* version) {
  if (version == nullptr) return AAX_ERROR_NULL_OBJECT;
  *version = kAAX_LayerVersion;
  return AAX_SUCCESS;
}

AAX_EXPORT AAX_Result ACFStartup(void*) {
  return AAX_SUCCESS;
}

AAX_EXPORT AAX_Result ACFShutdown(void*) {
  return AAX_SUCCESS;
}

}  // extern "C"
