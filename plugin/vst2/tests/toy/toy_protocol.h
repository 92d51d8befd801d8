// What the toy test instrument declares and reports, shared by the toy and
// the tests that drive it through the VST2 interface.
#pragma once

#include <cstdint>

namespace Toy {

inline constexpr char kName[] =
    "Quorvane Toy Instrument For The VST2 Test Host - A Name Beyond Sixty-Four Characters";
inline constexpr char kVendor[] = "Kestrune Audio";
inline constexpr std::int32_t kUniqueId = 0x51544F59;  // 'Q' 'T' 'O' 'Y'
inline constexpr std::int32_t kVendorVersion = 0x10000;

inline constexpr int kNumParams = 3;
inline constexpr int kGain = 0;
inline constexpr int kTune = 1;
inline constexpr int kSpare = 2;
inline constexpr const char* kParamNames[kNumParams] = {
    "Gain", "Tune",
    "Spare - a parameter name that runs well beyond the sixty-four characters a host gets"};
// MIDI control change that moves the gain and reports it to the host.
inline constexpr std::uint8_t kGainController = 7;

inline constexpr const char* kCanDo[] = {"receiveVstEvents", "receiveVstMidiEvent",
                                         "receiveVstTimeInfo"};

// Vendor-specific requests (effVendorSpecific index; the record is written at ptr).
inline constexpr std::int32_t kReportRequest = 0x546F7952;     // 'T' 'o' 'y' 'R'
inline constexpr std::int32_t kTransportRequest = 0x546F7954;  // 'T' 'o' 'y' 'T', value = call
inline constexpr int kTransportHistory = 64;

struct Report {
  std::int32_t processCalls;
  std::int32_t resumes;
  std::int32_t suspends;
  float sampleRate;
  std::int32_t blockSize;
  std::int32_t lastKey;
  std::int32_t lastVirtualKey;
  std::int32_t lastModifier;
  std::int32_t editorOpens;
};

// What one process call saw of its host.
struct Transport {
  std::int32_t frames;
  std::int32_t processLevel;
  std::int32_t answered;  // the host answered audioMasterGetTime
  std::int32_t playing;
  double ppqPosition;
  double tempo;
  double sampleRate;
};

inline constexpr std::uint32_t kChunkMagic = 0x31594F54;  // "TOY1"
struct Chunk {
  std::uint32_t magic;
  float values[kNumParams];
};

}  // namespace Toy
