// The script table crypto over Crypto++. Every secret (keys, random numbers,
// primes, signature nonces) comes from the library's auto-seeded pool over
// the operating system's random source; signing with a seed uses the
// deterministic nonce of RFC 6979, so a repeated signature is reproducible
// but two messages never share a nonce.
#include <crypto++/aes.h>
#include <crypto++/dsa.h>
#include <crypto++/filters.h>
#include <crypto++/gfpcrypt.h>
#include <crypto++/integer.h>
#include <crypto++/nbtheory.h>
#include <crypto++/osrng.h>
#include <crypto++/serpent.h>
#include <crypto++/sha.h>

#include <cmath>
#include <cstdint>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "script/libzyq/big_hex.h"
#include "script/libzyq/dsa_step.h"
#include "script/libzyq/libzyq_parts.h"

namespace zyq {

namespace {

using CryptoPP::Integer;

// Caps the size for both Random and GeneratePrime, and is also their default when no number is
// passed.
constexpr std::uint32_t kMaxRandomBits = 2048;
constexpr std::uint32_t kMinPrimeBits = 6;

// A text argument: a string or a number in its text form; nullopt for
// anything else. Empty texts are returned as they are.
std::optional<std::string> TextArgument(lua_State* L, int index) {
  // lua_isstring is true for numbers too, and lua_tolstring then turns the stack slot itself into
  // a string. A later lua_type on the same index would no longer report a number.
  if (!lua_isstring(L, index)) return std::nullopt;
  std::size_t length = 0;
  const char* text = lua_tolstring(L, index, &length);
  // The explicit length keeps zero bytes inside the text, which binary keys, cipher blocks and
  // signatures can contain.
  return std::string(text, length);
}

// Folds an empty text into nullopt, so callers need one test for both a wrong type and an empty
// value.
std::optional<std::string> NonEmptyText(lua_State* L, int index) {
  std::optional<std::string> text = TextArgument(L, index);
  if (text && text->empty()) return std::nullopt;
  return text;
}

// A number taken as a 32-bit integer (truncated toward zero, wrapped
// modulo 2^32); 0 for a value that is not finite.
std::uint32_t ToUint32(lua_Number value) {
  if (!std::isfinite(value)) return 0;
  const double wrapped = std::fmod(std::trunc(value), 4294967296.0);
  // The step through int64 matters for negative numbers, since converting a negative double
  // straight to an unsigned type is undefined. -1 becomes 4294967295, and 4294967297 becomes 1.
  return static_cast<std::uint32_t>(static_cast<std::int64_t>(wrapped));
}

// A number as a 64-bit integer (truncated), clamped to the int64 range.
std::int64_t ToInt64(lua_Number value) {
  if (!std::isfinite(value)) return 0;
  // Converting a double outside the int64 range is undefined, so the limits sit slightly inside
  // 2^63 (about 9.22e18) and catch such values before the cast.
  if (value >= 9.2e18) return INT64_MAX;
  if (value <= -9.2e18) return INT64_MIN;
  return static_cast<std::int64_t>(value);
}

int PushText(lua_State* L, const std::string& text) {
  lua_pushlstring(L, text.data(), text.size());
  return 1;
}

// The failure form of the functions that return a value: nil first, then the code, so a script can
// test the first result alone.
int PushNilAndCode(lua_State* L, int code) {
  lua_pushnil(L);
  lua_pushinteger(L, code);
  return 2;
}

int PushFalseAndCode(lua_State* L, int code) {
  lua_pushboolean(L, 0);
  lua_pushinteger(L, code);
  return 2;
}

// Library failures that the functions do not map to result codes end the
// calling script call with an error carrying the library's message.
template <int (*Body)(lua_State*)>
int Guarded(lua_State* L) {
  // The text is copied out so that luaL_error, which does not return, is called only after the
  // catch block has ended and the exception object is released.
  std::string message;
  try {
    return Body(L);
  } catch (const std::exception& error) {
    message = error.what();
  }
  return luaL_error(L, "%s", message.c_str());
}

std::string DigestText(const CryptoPP::byte* data, std::size_t length) {
  CryptoPP::byte digest[CryptoPP::SHA1::DIGESTSIZE];
  CryptoPP::SHA1().CalculateDigest(digest, data, length);
  return BytesToHex(digest, sizeof digest);
}

// Like the other hash and number functions that check their arguments, this answers a wrong count
// or an unusable value with no results, whereas the cipher and DSA functions return a code.
int Sha(lua_State* L) {
  if (lua_gettop(L) != 1) return 0;
  const std::optional<std::string> data = NonEmptyText(L, 1);
  if (!data) return 0;
  return PushText(L,
                  DigestText(reinterpret_cast<const CryptoPP::byte*>(data->data()), data->size()));
}

int HexSha(lua_State* L) {
  if (lua_gettop(L) != 1) return 0;
  const std::optional<std::string> hex = NonEmptyText(L, 1);
  if (!hex) return 0;
  // Two digits make one byte, and the division rounds down. With an odd count the leading digit is
  // lost: "ABC" gives length 1, and only the byte BC is hashed.
  const std::vector<CryptoPP::byte> bytes = HexToBytes(*hex, hex->size() / 2);
  return PushText(L, DigestText(bytes.data(), bytes.size()));
}

int ExpMod(lua_State* L) {
  if (lua_gettop(L) != 3) return 0;
  const auto base = NonEmptyText(L, 1);
  const auto exponent = NonEmptyText(L, 2);
  const auto modulus = NonEmptyText(L, 3);
  if (!base || !exponent || !modulus) return 0;
  const Integer b = ReadHex(*base);
  const Integer m = ReadHex(*modulus);
  // The base must already be reduced: base 5 with modulus 5 returns nothing, while base 4 is
  // accepted.
  if (!(b < m)) return 0;
  return PushText(L, WriteHex(CryptoPP::ModularExponentiation(b, ReadHex(*exponent), m)));
}

enum class Operation { kPlus, kMinus, kTimes, kDividedBy, kModulo, kInverseMod };

// One body serves all six script functions. The operation is a template argument because Lua needs
// a plain function pointer for each name, with no room for an extra parameter.
template <Operation operation>
int Arithmetic(lua_State* L) {
  if (lua_gettop(L) != 2) return 0;
  const auto left = NonEmptyText(L, 1);
  const auto right = NonEmptyText(L, 2);
  if (!left || !right) return 0;
  const Integer a = ReadHex(*left);
  const Integer b = ReadHex(*right);
  Integer result;
  switch (operation) {
    case Operation::kPlus:
      result = a + b;
      break;
    case Operation::kMinus:
      // WriteHex drops the sign, so 3 minus 5 and 5 minus 3 both return "2".
      result = a - b;
      break;
    case Operation::kTimes:
      result = a * b;
      break;
    case Operation::kDividedBy:
      // A zero divisor makes the library throw here and in the modulo case, which Guarded turns
      // into a script error.
      result = a / b;
      break;
    case Operation::kModulo:
      result = a % b;
      break;
    case Operation::kInverseMod:
      // The library returns 0 when no inverse exists, so "0" is the sign of failure: 3 modulo 7
      // gives 5, but 2 modulo 4 gives 0.
      result = a.InverseMod(b);
      break;
  }
  return PushText(L, WriteHex(result));
}

int IntToHex(lua_State* L) {
  // Testing lua_type rather than lua_isnumber refuses numeric strings. Negative numbers wrap, so
  // -1 is written as FFFFFFFF.
  if (lua_gettop(L) != 1 || lua_type(L, 1) != LUA_TNUMBER) return 0;
  return PushText(L, WriteHex(Integer(static_cast<CryptoPP::word>(ToUint32(lua_tonumber(L, 1))))));
}

int Random(lua_State* L) {
  std::uint32_t bits = kMaxRandomBits;
  if (lua_gettop(L) == 1 && lua_type(L, 1) == LUA_TNUMBER) {
    // A negative count wraps to a large one before the cap applies, so -1 asks for 2048 bits.
    bits = std::min(ToUint32(lua_tonumber(L, 1)), kMaxRandomBits);
  }
  CryptoPP::AutoSeededRandomPool pool;
  // The bit count is an upper bound: the value lies below 2^bits, and the text is shorter when the
  // top bits happen to be zero.
  return PushText(L, WriteHex(Integer(pool, bits)));
}

int GeneratePrime(lua_State* L) {
  std::uint32_t bits = kMaxRandomBits;
  if (lua_type(L, 1) == LUA_TNUMBER) {
    const lua_Number value = lua_tonumber(L, 1);
    // Negative sizes are caught before ToUint32 could wrap them, so they select the minimum here,
    // unlike in Random.
    bits = value < 0 ? kMinPrimeBits : ToUint32(value);
  }
  bits = std::min(std::max(bits, kMinPrimeBits), kMaxRandomBits);
  const int delta = lua_type(L, 2) == LUA_TNUMBER && lua_tonumber(L, 2) < 0 ? -1 : 1;
  CryptoPP::AutoSeededRandomPool pool;
  CryptoPP::PrimeAndGenerator primeAndGenerator;
  // With the second size one bit below the first, the library searches for a prime p for which (p
  // - delta) / 2 is prime too. At 6 bits, 47 fits delta 1 (23 is prime) and 37 fits delta -1 (19
  // is prime).
  primeAndGenerator.Generate(delta, pool, bits, bits - 1);
  PushText(L, WriteHex(primeAndGenerator.Prime()));
  PushText(L, WriteHex(primeAndGenerator.Generator()));
  return 2;
}

// Serpent's own key schedule pads keys shorter than 32 bytes, so it takes
// any key of 1 to 32 bytes; AES takes 16, 24 or 32.
void SetCipherKey(CryptoPP::Serpent::Encryption& cipher, const CryptoPP::byte* key,
                  std::size_t length) {
  // UncheckedSetKey skips the library's own length check, so the range must be enforced here.
  // Being non-template functions, these two overloads win over the template below for the Serpent
  // types.
  if (length < 1 || length > 32) throw CryptoPP::InvalidKeyLength("Serpent", length);
  cipher.UncheckedSetKey(key, static_cast<unsigned int>(length), CryptoPP::g_nullNameValuePairs);
}
void SetCipherKey(CryptoPP::Serpent::Decryption& cipher, const CryptoPP::byte* key,
                  std::size_t length) {
  if (length < 1 || length > 32) throw CryptoPP::InvalidKeyLength("Serpent", length);
  cipher.UncheckedSetKey(key, static_cast<unsigned int>(length), CryptoPP::g_nullNameValuePairs);
}
template <class Cipher>
void SetCipherKey(Cipher& cipher, const CryptoPP::byte* key, std::size_t length) {
  // SetKey checks the length itself and throws for one the cipher does not take, such as 20 bytes
  // for AES; the script sees that as an error, not a code.
  cipher.SetKey(key, length);
}

// ECB over whole 16-byte blocks: no chaining, no padding.
template <class Cipher>
int BlockCipher(lua_State* L) {
  const int count = lua_gettop(L);
  // The codes tell the cases apart: -1 too few arguments, -2 too many, -3 an unusable one, and 1
  // for data that is not whole blocks.
  if (count < 3) return PushNilAndCode(L, -1);
  if (count > 4) return PushNilAndCode(L, -2);
  const std::optional<std::string> key = TextArgument(L, 1);
  const std::int64_t keyLength = lua_isnumber(L, 2) ? ToInt64(lua_tonumber(L, 2)) : 0;
  const std::optional<std::string> data = TextArgument(L, 3);
  const bool strip = lua_toboolean(L, 4) != 0;
  if (!key || key->empty() || keyLength <= 0 || !data || data->empty()) {
    return PushNilAndCode(L, -3);
  }
  if (data->size() % 16 != 0) return PushNilAndCode(L, 1);
  // A key length no cipher takes is refused before any key bytes are made.
  if (keyLength > 32) throw CryptoPP::InvalidKeyLength(Cipher().AlgorithmName(), keyLength);
  // The key is read as a number and the second argument sets its width in bytes: key "1" with
  // length 16 becomes fifteen zero bytes followed by 01.
  const std::vector<CryptoPP::byte> keyBytes =
      HexToBytes(*key, static_cast<std::size_t>(keyLength));
  Cipher cipher;
  SetCipherKey(cipher, keyBytes.data(), keyBytes.size());
  std::string result = *data;
  auto* bytes = reinterpret_cast<CryptoPP::byte*>(result.data());
  for (std::size_t offset = 0; offset < result.size(); offset += 16) {
    // Each block is overwritten in place, and the Cipher type alone decides whether this encrypts
    // or decrypts.
    cipher.ProcessBlock(bytes + offset);
  }
  // Callers fill up the last block themselves, and stripping removes every zero byte at the end,
  // including any that belonged to the data. A result of nothing but zeros becomes empty.
  if (strip) {
    while (!result.empty() && result.back() == '\0') result.pop_back();
  }
  return PushText(L, result);
}

std::string Encode(const CryptoPP::ASN1Object& key) {
  // The sink writes straight into der through a reference, so der is declared first and outlives
  // it.
  std::string der;
  CryptoPP::StringSink sink(der);
  key.DEREncode(sink);
  return der;
}

int GenerateDsaKeys(lua_State* L) {
  constexpr int kKeyFailure = 3;
  std::string privateDer;
  std::string publicDer;
  // The lambda hands its results out through these captured variables. A failed validation is not
  // an exception, so valid carries it to the check after the step.
  bool valid = true;
  const std::optional<int> failure = DsaStepFailure(
      [&] {
        CryptoPP::AutoSeededRandomPool pool;
        CryptoPP::DSA::PrivateKey privateKey;
        privateKey.GenerateRandomWithKeySize(pool, 1024);
        CryptoPP::DSA::PublicKey publicKey;
        privateKey.MakePublicKey(publicKey);
        // The last check passes no precomputation, so the public element is tested against the
        // group without relying on a stored table.
        valid = privateKey.Validate(pool, 3) && publicKey.Validate(pool, 3) &&
                publicKey.GetGroupParameters().ValidateElement(3, publicKey.GetPublicElement(),
                                                               nullptr);
        if (!valid) return;
        privateDer = Encode(privateKey);
        publicDer = Encode(publicKey);
      },
      kKeyFailure);
  if (failure) return PushNilAndCode(L, *failure);
  // Reports a key pair that failed validation with the same code that was given to the step, so
  // scripts see one number for both.
  if (!valid || privateDer.empty() || publicDer.empty()) return PushNilAndCode(L, kKeyFailure);
  PushText(L, privateDer);
  PushText(L, publicDer);
  return 2;
}

// Decodes a DER key and checks its group's basic shape (sizes, odd primes,
// the exponent's range), so that a decodable but meaningless key cannot
// drive signing or verification into a loop.
template <class Key>
bool DecodeKey(Key& key, const std::string& der) {
  try {
    CryptoPP::StringSource source(der, true);
    // The source has already taken in the whole text, so BERDecode reads from memory. Malformed
    // DER throws and becomes false below; exceptions from outside the library pass on to Guarded.
    key.BERDecode(source);
    return key.Validate(CryptoPP::NullRNG(), 1);
  } catch (const CryptoPP::Exception&) {
    return false;
  }
}

int DsaSignMessage(lua_State* L) {
  const int count = lua_gettop(L);
  if (count < 2) return PushNilAndCode(L, -1);
  if (count > 3) return PushNilAndCode(L, -2);
  const std::optional<std::string> message = TextArgument(L, 1);
  const std::optional<std::string> privateDer = TextArgument(L, 2);
  // Only the type is checked, so an empty message can be signed; an empty key text passes here but
  // fails to decode and gives code 7.
  if (!message || !privateDer) return PushNilAndCode(L, -3);
  // A missing or non-numeric seed counts as 0 and selects the random nonce. So does 0.5, which
  // truncates to 0; every other seed value gives the same signature for the same key and message.
  const std::int64_t seed = lua_isnumber(L, 3) ? ToInt64(lua_tonumber(L, 3)) : 0;

  CryptoPP::DSA::PrivateKey key;
  if (!DecodeKey(key, *privateDer)) return PushNilAndCode(L, 7);
  constexpr int kSigningFailure = 6;
  std::string signature;
  const std::optional<int> failure = DsaStepFailure(
      [&] {
        CryptoPP::AutoSeededRandomPool pool;
        const auto* bytes = reinterpret_cast<const CryptoPP::byte*>(message->data());
        if (seed != 0) {
          // The seed asks for a reproducible signature: the nonce is derived
          // from the key and the message (RFC 6979), not from the seed.
          CryptoPP::DSA_RFC6979<CryptoPP::SHA1>::Signer signer;
          const auto& group = key.GetGroupParameters();
          // The deterministic signer has its own key type, so the group and the private exponent
          // are copied across instead of passing key directly.
          signer.AccessKey().Initialize(group.GetModulus(), group.GetSubgroupOrder(),
                                        group.GetSubgroupGenerator(), key.GetPrivateExponent());
          // The buffer must have its full size before signing because the library writes through a
          // raw pointer; the second resize trims it to the length returned.
          signature.resize(signer.MaxSignatureLength());
          signature.resize(signer.SignMessage(pool, bytes, message->size(),
                                              reinterpret_cast<CryptoPP::byte*>(signature.data())));
        } else {
          CryptoPP::DSA::Signer signer(key);
          signature.resize(signer.MaxSignatureLength());
          signature.resize(signer.SignMessage(pool, bytes, message->size(),
                                              reinterpret_cast<CryptoPP::byte*>(signature.data())));
        }
      },
      kSigningFailure);
  if (failure) return PushNilAndCode(L, *failure);
  return PushText(L, signature);
}

int DsaCheckSignature(lua_State* L) {
  const int count = lua_gettop(L);
  if (count < 3) return PushFalseAndCode(L, -1);
  if (count > 3) return PushFalseAndCode(L, -2);
  const std::optional<std::string> message = TextArgument(L, 1);
  const std::optional<std::string> signature = TextArgument(L, 2);
  const std::optional<std::string> publicDer = TextArgument(L, 3);
  if (!message || !signature || !publicDer) return PushFalseAndCode(L, -3);

  CryptoPP::DSA::PublicKey key;
  if (!DecodeKey(key, *publicDer)) return PushFalseAndCode(L, 7);
  try {
    // The message followed by the signature, the signature read from the
    // end: its length is fixed by the key.
    const std::string signed_ = *message + *signature;
    CryptoPP::DSA::Verifier verifier(key);
    const std::size_t signatureLength = verifier.SignatureLength();
    // This test must precede the subtraction, which is unsigned and would wrap. With 40-byte
    // signatures, 45 joined bytes leave a 5-byte message.
    if (signed_.size() < signatureLength) return PushFalseAndCode(L, 5);
    const std::size_t messageLength = signed_.size() - signatureLength;
    const auto* bytes = reinterpret_cast<const CryptoPP::byte*>(signed_.data());
    if (!verifier.VerifyMessage(bytes, messageLength, bytes + messageLength, signatureLength)) {
      return PushFalseAndCode(L, 5);
    }
  } catch (const std::exception&) {
    // An exception during verification gives the same code as a signature that does not match, so
    // scripts handle both as a rejection.
    return PushFalseAndCode(L, 5);
  }
  lua_pushboolean(L, 1);
  return 1;
}

// Each entry goes through Guarded, because a C++ exception must not travel through Lua's own call
// frames. The null pair marks the end for luaL_register, so new entries belong above it.
const luaL_Reg kCryptoFunctions[] = {
    {"sha", Guarded<Sha>},
    {"hexSHA", Guarded<HexSha>},
    {"expMod", Guarded<ExpMod>},
    {"serpentEncrypt", Guarded<BlockCipher<CryptoPP::Serpent::Encryption>>},
    {"serpentDecrypt", Guarded<BlockCipher<CryptoPP::Serpent::Decryption>>},
    {"aesEncrypt", Guarded<BlockCipher<CryptoPP::AES::Encryption>>},
    {"aesDecrypt", Guarded<BlockCipher<CryptoPP::AES::Decryption>>},
    {"intToHex", Guarded<IntToHex>},
    {"random", Guarded<Random>},
    {"generatePrime", Guarded<GeneratePrime>},
    {"plus", Guarded<Arithmetic<Operation::kPlus>>},
    {"minus", Guarded<Arithmetic<Operation::kMinus>>},
    {"times", Guarded<Arithmetic<Operation::kTimes>>},
    {"dividedBy", Guarded<Arithmetic<Operation::kDividedBy>>},
    {"modulo", Guarded<Arithmetic<Operation::kModulo>>},
    {"inverseMod", Guarded<Arithmetic<Operation::kInverseMod>>},
    {"generateDSAKeys", Guarded<GenerateDsaKeys>},
    {"dsaSignMessage", Guarded<DsaSignMessage>},
    {"dsaCheckSignature", Guarded<DsaCheckSignature>},
    {nullptr, nullptr}};

}  // namespace

void RegisterCryptoTable(lua_State* L) {
  luaL_register(L, "crypto", kCryptoFunctions);
  // luaL_register leaves the table on the stack; popping it returns the stack to the height the
  // caller had.
  lua_pop(L, 1);
}

}  // namespace zyq
