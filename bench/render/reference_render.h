#pragma once
// Reference patches rendered offline through the engine facade the way a host
// drives it: 48 kHz, two outputs, no inputs, a transport that plays at a
// constant tempo, a fixed MIDI melody and fixed seeds for every module that
// draws random numbers. Used by the benchmark and the real-time tests.
//
// Rendering is bit-exact for any slice size: the melody's events fall on
// internal block boundaries, and the transport is the same for every slice.

#include <cstdint>
#include <string>
#include <vector>

#include "engine/facade/synth.h"
#include "plugin/services/midi_event_list.h"
#include "plugin/services/transport_info.h"

namespace QuorvaneBench {

inline constexpr float kSampleRate = 48000.0f;
// The largest slice a host passes (and the renderer's own output buffers).
inline constexpr uint64_t kMaxSlice = 512;
inline constexpr uint32_t kDefaultSeed = 20240601;

enum class ReferencePatch {
  kDefault,   // the patch a new document starts with
  kOneVoice,  // MIDI-played voice: two oscillators, filter, envelope, delay
  kLarge,     // four voices, sequencer, noise filter, utilities
  kCVGrid,    // the default patch plus a grid of VCAs and mixers fed by CV only
};

struct ReferencePatchInfo {
  ReferencePatch patch;
  const char* name;      // short name for reports
  const char* fileName;  // patch file in the reference patch folder
};

const std::vector<ReferencePatchInfo>& ReferencePatches();
const ReferencePatchInfo& InfoFor(ReferencePatch patch);

// The folder of the reference patch files (set at build time).
std::string ReferencePatchFolder();
// The whole file; std::runtime_error when it cannot be read.
std::string ReadTextFile(const std::string& path);

// VCAs and mixers of the CV grid (half of each).
inline constexpr size_t kCVGridModuleCount = 200;

// Initialises synth at kSampleRate when it runs no document yet, loads the
// patch (std::runtime_error, naming the first load message, when it does not
// load cleanly), builds the CV grid for kCVGrid, applies the queued graph
// edits and seeds the random generators.
void InstallReferencePatch(Quorvane::Synth& synth, ReferencePatch patch,
                           uint32_t seed = kDefaultSeed);

// Seeds the generator of every LFO, noise source and sample and hold of the
// running graph, in evaluation-list order, from seed. Call between blocks.
void SeedRandomGenerators(Quorvane::Synth& synth, uint32_t seed);

// Adds moduleCount modules (VCAs and five-channel mixers, alternately) to the
// running graph, fed by an LFO and a voltage source and chained into the
// patch's output module. They have no panels: racks hold far fewer modules.
void AddCVGrid(Quorvane::Synth& synth, size_t moduleCount);

// Voices for the voice-scaling cases: each the one-voice patch's voice (two
// oscillators, mixer, LFO-swept filter, envelope, VCA, delay with feedback),
// played by the Mono Keyboard at its own tuning, summed by a chain of mixers
// into the patch's output module. Built on the default patch, without panels.
inline constexpr size_t kMaxVoices = 16;
void AddVoices(Quorvane::Synth& synth, size_t voices);
// Like InstallReferencePatch for the default patch plus AddVoices.
void InstallVoicesPatch(Quorvane::Synth& synth, size_t voices, uint32_t seed = kDefaultSeed);

// Modules in the running graph's evaluation list.
size_t CountGraphModules(Quorvane::Synth& synth);

// A melody for the Mono Keyboard: a note every quarter second, held for three
// quarters of its step, cycling through a short phrase. Event frames are
// multiples of the internal block size.
class Melody {
 public:
  explicit Melody(uint64_t blockSize);
  // Replaces the events of list by those in [start, start + frames), with
  // frames relative to start. Does not allocate.
  void EventsFor(uint64_t start, uint64_t frames, MidiEventList& list) const;

 private:
  uint64_t stepFrames_;
  uint64_t gateFrames_;
};

// Renders a synth's output in host slices. Holds all its buffers from
// construction: rendering allocates nothing of its own.
class Renderer {
 public:
  explicit Renderer(Quorvane::Synth& synth);

  // One Process call of frames (at most kMaxSlice) into left and right (each
  // of frames samples), or into the renderer's own buffers when null.
  void RenderSlice(uint64_t frames, float* left = nullptr, float* right = nullptr);
  // frames in slices of sliceFrames, into left and right when not null.
  void Render(uint64_t frames, uint64_t sliceFrames, float* left = nullptr, float* right = nullptr);

  uint64_t Position() const { return position_; }

 private:
  Quorvane::Synth& synth_;
  Melody melody_;
  MidiEventList midi_;
  TransportInfo transport_{true, 0.0, 120.0};
  uint64_t position_ = 0;
  std::vector<float> scratchLeft_;
  std::vector<float> scratchRight_;
};

// Both channels of a rendering, frame by frame.
struct StereoRender {
  std::vector<float> left;
  std::vector<float> right;
};

// The first frame at which the two renderings differ in any bit (a
// different length counts from the end of the shorter), or -1.
int64_t FirstDifferingFrame(const StereoRender& a, const StereoRender& b);

// A fresh engine with the patch installed, rendered for frames in slices.
StereoRender RenderReferencePatch(ReferencePatch patch, uint64_t frames, uint64_t sliceFrames,
                                  uint32_t seed = kDefaultSeed);

}  // namespace QuorvaneBench
