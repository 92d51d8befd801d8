#pragma once
// A test module type that passes the host's audio inputs straight to the
// host's outputs: an audio-input module that is also the graph's only sink.

#include "engine/facade/synth.h"
#include "engine/module.h"

namespace QuorvaneTest {

// Adds the module to the running document of synth and takes the document's
// internal output module out of the graph. The edits reach the graph at the
// next Process. Returns the module (the graph holds it).
Quorvane::Module* AddHostAudioThrough(Quorvane::Synth& synth);

}  // namespace QuorvaneTest
