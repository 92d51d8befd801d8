// Big integers as hexadecimal text, the form the crypto script table uses.
#pragma once

#include <crypto++/integer.h>

#include <cstddef>
#include <string>
#include <vector>

namespace zyq {

// Reads hexadecimal digits (0-9, a-f, A-F), most significant first.
CryptoPP::Integer ReadHex(const std::string& text);

// Upper-case hexadecimal digits of the magnitude, most significant first,
// every digit, no leading zeros, "0" for zero. No sign is written.
std::string WriteHex(const CryptoPP::Integer& value);

// The number read from hex, encoded unsigned and big-endian into exactly
// length bytes (leading zero bytes added, or only the lowest bytes kept).
std::vector<CryptoPP::byte> HexToBytes(const std::string& hex, std::size_t length);

// Upper-case hexadecimal digits of the bytes, first byte first.
std::string BytesToHex(const CryptoPP::byte* data, std::size_t length);

}  // namespace zyq
