#pragma once
// Makes what a running patch renders the same on every run: its LFOs, noise
// sources and sample and holds seed their random generators from the secure
// source when they are made; this restarts each from a seed of its own.

#include <cstdint>

#include "engine/facade/synth.h"

namespace QuorvaneTest {

// Restarts the random generator of every module of the running patch that
// has one from its module identifier plus salt (a patch file gives the same
// identifiers at every load). Call it after the patch is loaded and before
// rendering. Returns how many it seeded.
int SeedRandomModules(Quorvane::Synth& synth, uint32_t salt = 0);

}  // namespace QuorvaneTest
