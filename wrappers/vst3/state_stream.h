// The plug-in state as hosts store it: the engine's bank chunk, and the forms
// a restore accepts (a raw chunk, a VST2 bank, a bank behind a 'VstW'
// wrapper header). A stream is outside input: every size in it is checked
// against the bytes at hand before anything is read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace quorvane::vst3 {

struct StateChunk {
  // False when the stream cannot be restored; message then says why (a text
  // for the standard output, or null for a refusal without one).
  bool ok = false;
  const char* message = nullptr;
  // The chunk for the engine: a part of the stream.
  std::size_t offset = 0;
  std::size_t size = 0;
};

// Finds the engine chunk in a whole state stream.
StateChunk FindStateChunk(std::span<const std::uint8_t> stream);

// The messages of the forms that are refused.
inline constexpr char kWrongFxMagic[] = "Wrong fxMagic.\n";
inline constexpr char kWrongFxVersion[] = "Wrong fxVersion.\n";
inline constexpr char kVst3PresetRefused[] = "Loading vst2 preset in vst3 not supported.\n";
inline constexpr char kProgramBankRefused[] = "Loading a bank of programs is not supported.\n";
inline constexpr char kTruncatedWrapper[] = "Truncated or oversized VstW header.\n";
inline constexpr char kTruncatedBank[] = "Truncated bank header.\n";
inline constexpr char kWrongChunkSize[] = "Wrong chunk size.\n";

// Byte offsets of the VST2 bank layout.
inline constexpr std::size_t kBankFxMagicOffset = 8;
inline constexpr std::size_t kBankFxVersionOffset = 20;
inline constexpr std::size_t kBankChunkSizeOffset = 156;
inline constexpr std::size_t kBankChunkOffset = 160;

}  // namespace quorvane::vst3
