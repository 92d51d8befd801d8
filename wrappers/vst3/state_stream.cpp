/*
 * Locates the engine's chunk in a saved state by its first four bytes and answers with an offset
 * and size into the caller's bytes, so nothing is copied. FindStateChunk steps over a 'VstW'
 * header if there is one, and ReadBank checks the bank fields before it accepts a chunk. The size
 * checks come before the reads and subtractions that rely on them, so their order matters.
 */
#include "wrappers/vst3/state_stream.h"

namespace quorvane::vst3 {

namespace {

// Five elements are four characters and the NUL, so a literal of another length does not compile.
constexpr std::uint32_t FourCc(const char (&text)[5]) {
  return (static_cast<std::uint32_t>(static_cast<unsigned char>(text[0])) << 24) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(text[1])) << 16) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(text[2])) << 8) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(text[3]));
}

// Does no bounds check: the caller must know that four bytes exist at offset.
std::uint32_t ReadBigEndian(std::span<const std::uint8_t> bytes, std::size_t offset) {
  return (static_cast<std::uint32_t>(bytes[offset]) << 24) |
         (static_cast<std::uint32_t>(bytes[offset + 1]) << 16) |
         (static_cast<std::uint32_t>(bytes[offset + 2]) << 8) |
         static_cast<std::uint32_t>(bytes[offset + 3]);
}

StateChunk Refused(const char* message) {
  StateChunk result;
  result.message = message;
  return result;
}

// A VST2 bank that starts at offset start of the stream.
StateChunk ReadBank(std::span<const std::uint8_t> stream, std::size_t start) {
  // start must not exceed the stream's size, or this unsigned subtraction wraps; both callers
  // ensure that.
  const std::size_t available = stream.size() - start;
  if (available < kBankChunkOffset) return Refused(kTruncatedBank);
  const std::uint32_t fxMagic = ReadBigEndian(stream, start + kBankFxMagicOffset);
  if (fxMagic == FourCc("FxBk")) return Refused(kProgramBankRefused);
  if (fxMagic != FourCc("FBCh")) return Refused(kWrongFxMagic);
  const std::uint32_t fxVersion = ReadBigEndian(stream, start + kBankFxVersionOffset);
  if (fxVersion != 1 && fxVersion != 2) return Refused(kWrongFxVersion);
  const std::uint32_t chunkSize = ReadBigEndian(stream, start + kBankChunkSizeOffset);
  // With 200 bytes available, sizes 1 to 40 pass. Bytes behind the chunk are tolerated and left
  // out of the result.
  if (chunkSize == 0 || chunkSize > available - kBankChunkOffset) return Refused(kWrongChunkSize);
  StateChunk result;
  result.ok = true;
  result.offset = start + kBankChunkOffset;
  result.size = chunkSize;
  return result;
}

}  // namespace

StateChunk FindStateChunk(std::span<const std::uint8_t> stream) {
  if (stream.empty()) return Refused(nullptr);
  if (stream.size() >= 4) {
    const std::uint32_t magic = ReadBigEndian(stream, 0);
    if (magic == FourCc("VstW")) {
      // 'VstW', header size, version 1; the bank follows the header.
      if (stream.size() < 12) return Refused(kTruncatedWrapper);
      const std::uint64_t headerSize = ReadBigEndian(stream, 4);
      if (ReadBigEndian(stream, 8) != 1) return Refused(nullptr);
      // The size counts from byte 8, so a header size of 8 puts the bank at 16. The sum is 64 bits
      // wide and cannot wrap.
      const std::uint64_t bankStart = 8 + headerSize;
      if (headerSize < 4 || bankStart > stream.size()) return Refused(kTruncatedWrapper);
      return ReadBank(stream, static_cast<std::size_t>(bankStart));
    }
    if (magic == FourCc("CcnK")) return ReadBank(stream, 0);
    if (magic == FourCc("VST3")) return Refused(kVst3PresetRefused);
  }
  // Anything else is the engine's own chunk, handed over whole.
  StateChunk result;
  result.ok = true;
  result.offset = 0;
  result.size = stream.size();
  return result;
}

}  // namespace quorvane::vst3
