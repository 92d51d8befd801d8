/*
 * Converts between hexadecimal text, Crypto++ integers and raw bytes, using big-endian byte order
 * throughout.
 */
#include "script/libzyq/big_hex.h"

namespace zyq {

CryptoPP::Integer ReadHex(const std::string& text) {
  // The library's text reader takes a trailing "h" as the hexadecimal mark.
  return CryptoPP::Integer((text + "h").c_str());
}

std::string BytesToHex(const CryptoPP::byte* data, std::size_t length) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(length * 2);
  for (std::size_t i = 0; i < length; ++i) {
    text.push_back(kDigits[data[i] >> 4]);
    text.push_back(kDigits[data[i] & 0x0F]);
  }
  return text;
}

std::string WriteHex(const CryptoPP::Integer& value) {
  const CryptoPP::Integer magnitude = value.AbsoluteValue();
  if (magnitude.IsZero()) return "0";
  std::vector<CryptoPP::byte> bytes(magnitude.MinEncodedSize());
  magnitude.Encode(bytes.data(), bytes.size());
  std::string text = BytesToHex(bytes.data(), bytes.size());
  // Whole bytes give two digits each, so at most one leading zero can appear: 10 is encoded as 0A
  // and written as A.
  if (text.front() == '0') text.erase(0, 1);
  return text;
}

std::vector<CryptoPP::byte> HexToBytes(const std::string& hex, std::size_t length) {
  std::vector<CryptoPP::byte> bytes(length);
  // Encode keeps the value modulo 256^length: "1234" gives 34 for length 1 and 00 12 34 for length
  // 3.
  if (length > 0) ReadHex(hex).Encode(bytes.data(), length);
  return bytes;
}

}  // namespace zyq
