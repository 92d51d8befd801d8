/*
 * Walks the running graph's evaluation order and seeds the modules that have both a document
 * identifier and a random generator, so the count can be lower than the number of modules.
 */
#include "engine/facade/tests/support/seeded_patch.h"

#include <optional>

#include "document/document.h"
#include "engine/synth_state.h"
#include "modules/tests/support/random_generators.h"

namespace QuorvaneTest {

int SeedRandomModules(Quorvane::Synth& synth, uint32_t salt) {
  Quorvane::Document& document = *synth.GetRunningDocument();
  int seeded = 0;
  for (Quorvane::Module* module : document.GetSynthState().GetEvaluationOrder()) {
    const std::optional<uint32_t> id = document.FindIdForModule(module);
    if (id && module_test::SeedRandomGenerator(*module, *id + salt)) ++seeded;
  }
  return seeded;
}

}  // namespace QuorvaneTest
