// A fake engine library for the VST3 plug-in's tests: a VST2 instrument that
// answers the requests the product's engine answers (40 parameters, the bus
// configuration, long parameter names, chunks, an editor) and records what
// the wrapper sent it, read back through vendor-specific requests.
#pragma once

#include <cstdint>

namespace FakeEngine {

inline constexpr int kNumParams = 40;
// Parameter 0 has a long name far beyond 127 characters; parameter 1 has no
// long name (its VST2 name is used); the others are "Long Name <i>".
inline constexpr char kShortNameOne[] = "Short One";
inline constexpr float kDefaultValue = 0.25f;  // every parameter's value at start

// Environment variable read at construction: the bus configuration, a list
// of entries "<in|out>:<channels>:<name>" separated by ';'. Unset: no input
// and one stereo "Output". "none" makes the engine not answer zyqIOConfig.
inline constexpr char kBusesVariable[] = "QUORVANE_FAKE_ENGINE_BUSES";
// Set: the editor opens an X11 child window in the host's window.
inline constexpr char kX11Variable[] = "QUORVANE_FAKE_ENGINE_X11";
// Set to "effect": the engine is not a synth.
inline constexpr char kKindVariable[] = "QUORVANE_FAKE_ENGINE_KIND";

// Vendor-specific requests (effVendorSpecific index, record at ptr).
inline constexpr std::int32_t kReportRequest = 0x46414B52;    // 'FAKR': Report
inline constexpr std::int32_t kEventRequest = 0x46414B45;     // 'FAKE': value = event index
inline constexpr std::int32_t kResizeRequest = 0x46414B53;    // 'FAKS': value = w << 16 | h
inline constexpr std::int32_t kAutomateRequest = 0x46414B41;  // 'FAKA': value = parameter
inline constexpr std::int32_t kClearRequest = 0x46414B43;     // 'FAKC': forget events
inline constexpr std::int32_t kHostNameRequest = 0x46414B48;  // 'FAKH': HostName

inline constexpr int kMaxRecordedEvents = 30000;
inline constexpr std::int32_t kEditorWidth = 400;
inline constexpr std::int32_t kEditorHeight = 300;
// The only key the editor uses.
inline constexpr std::int32_t kUsedKey = 'a';

struct Report {
  std::int32_t opens;
  std::int32_t mainsOn;
  std::int32_t mainsOff;
  float sampleRate;
  std::int32_t processCalls;
  std::int32_t lastFrames;
  std::int32_t eventBlocks;   // effProcessEvents calls
  std::int32_t events;        // MIDI records received in all
  std::int32_t wrapperAsked;  // canDo "zyqIsRunningOnVST3Wrapper"
  std::int32_t editorOpens;
  std::int32_t editorCloses;
  std::int32_t editorIdles;
  std::int64_t editorParent;
  std::int32_t lastKey;
  std::int32_t lastVirtualKey;
  std::int32_t lastModifier;
  std::int32_t resizeAnswer;  // of the last kResizeRequest
  std::int32_t chunkSize;     // of the last effSetChunk
  std::uint8_t chunk[64];     // its first bytes
  // The transport of the last process call as audioMasterGetTime gave it.
  std::int32_t timeAnswered;
  std::int32_t timeFlags;
  double ppqPos;
  double tempo;
  double timeSampleRate;
  double samplePos;
  float lastParameterValue[kNumParams];
};

struct RecordedEvent {
  std::int32_t block;  // effProcessEvents call it came with
  std::int32_t deltaFrames;
  std::int32_t flags;
  std::uint8_t bytes[3];
};

// What the host answered to audioMasterGetProductString at construction:
// the bytes of a 256-byte buffer filled with 0x7F beforehand.
struct HostName {
  std::int32_t answer;
  char bytes[256];
};

}  // namespace FakeEngine
