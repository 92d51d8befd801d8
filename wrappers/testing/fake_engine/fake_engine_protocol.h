// A fake engine library for the wrapper plug-ins' tests: a VST2 instrument
// that answers the requests the product's engine answers (40 parameters, the
// bus configuration, long and short names, chunks, an editor) and records
// what the wrapper sent it, read back through vendor-specific requests.
#pragma once

#include <cstdint>

#include "plugin/vst2/vst2_abi.h"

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
// Set to "effect": the engine is not a synth; its outputs then carry its
// inputs (channel 0 as it is, channel 1 at half level) besides the voice.
inline constexpr char kKindVariable[] = "QUORVANE_FAKE_ENGINE_KIND";
// Set to "none": the engine has no editor.
inline constexpr char kEditorVariable[] = "QUORVANE_FAKE_ENGINE_EDITOR";
// Set to "none": the engine does not take MIDI (canDo "receiveVstMidiEvent").
inline constexpr char kMidiVariable[] = "QUORVANE_FAKE_ENGINE_MIDI";
// Set: the short name that vendor-specific request 0x6000 copies into its
// 16 bytes, as the product's engine does (no terminator when it fills
// them). Unset: the request is not answered.
inline constexpr char kShortNameVariable[] = "QUORVANE_FAKE_ENGINE_SHORT_NAME";
// Set: the product string (effGetProductString); unset: kProductString.
inline constexpr char kProductVariable[] = "QUORVANE_FAKE_ENGINE_PRODUCT";
inline constexpr char kProductString[] = "Fake Engine";
// Set: VSTPluginMain makes no engine.
inline constexpr char kRefuseVariable[] = "QUORVANE_FAKE_ENGINE_REFUSE";
inline constexpr char kVendorString[] = "Kestrune Audio";
inline constexpr std::int32_t kUniqueId = 0x554A494B;  // 'UJIK'

// Functions a test program may define (extern "C", exported): the engine
// calls them, when the program has them, with each new engine's record and
// with an engine's last report as it closes.
inline constexpr char kCreatedHook[] = "QuorvaneFakeEngineCreated";
inline constexpr char kClosedHook[] = "QuorvaneFakeEngineClosed";

// Vendor-specific requests (effVendorSpecific index, record at ptr).
inline constexpr std::int32_t kReportRequest = 0x46414B52;     // 'FAKR': Report
inline constexpr std::int32_t kEventRequest = 0x46414B45;      // 'FAKE': value = event index
inline constexpr std::int32_t kResizeRequest = 0x46414B53;     // 'FAKS': value = w << 16 | h
inline constexpr std::int32_t kAutomateRequest = 0x46414B41;   // 'FAKA': value = parameter
inline constexpr std::int32_t kClearRequest = 0x46414B43;      // 'FAKC': forget events
inline constexpr std::int32_t kHostNameRequest = 0x46414B48;   // 'FAKH': HostName
inline constexpr std::int32_t kChunkSizeRequest = 0x46414B5A;  // 'FAKZ': value = new chunk size
inline constexpr std::int32_t kHostCallRequest = 0x46414B51;   // 'FAKQ': HostCall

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
  std::int32_t inputsNull;  // the last process call had no input array
  std::int32_t closes;      // effClose (reported through the closed hook)
  // audioMasterGetCurrentProcessLevel's answer in the last process call.
  std::int32_t processLevel;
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

// A host request the engine makes on the test's behalf (kHostCallRequest):
// audioMaster opcode, index and value, ptr = buffer when withBuffer is set
// (else null); the host's answer and the buffer afterwards come back.
struct HostCall {
  std::int32_t opcode;
  std::int32_t index;
  std::int64_t value;
  std::int32_t withBuffer;
  char buffer[256];
  std::int64_t answer;
};

using CreatedHook = void (*)(AEffect*);
using ClosedHook = void (*)(const Report*);

}  // namespace FakeEngine
