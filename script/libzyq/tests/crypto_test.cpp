// The crypto script table, driven from Lua, and the seeded generator helper.
#include <crypto++/dsa.h>
#include <crypto++/filters.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "script/libzyq/dsa_step.h"
#include "script/libzyq/tests/support/lua_fixture.h"
#include "script/libzyq/zyq_random.h"

namespace {

// Gives each test a Lua state with three extra global helpers: fromhex and tohex convert between
// bytes and hex digits, and nothing is true only when it receives no values at all. That last one
// matters because a function returning nil and one returning nothing look alike in an ordinary
// comparison. The tests run their Lua text through Run and expect an empty string back.
class CryptoTable : public zyq::testing::LuaTest {
 protected:
  CryptoTable() {
    // The helpers are globals, not locals, so that later chunks in the same state can see them.
    // The parentheses around each gsub call drop its second result, the count, which would
    // otherwise be passed on as an extra argument.
    EXPECT_EQ(Run(R"(
      function fromhex(h) return (h:gsub('%x%x', function(b) return string.char(tonumber(b, 16)) end)) end
      function tohex(s) return (s:gsub('.', function(c) return string.format('%02X', c:byte()) end)) end
      function nothing(...) return select('#', ...) == 0 end
    )"),
              "");
  }
};

// Digests come back as upper-case hex. The single digit '1' forms no whole byte, so hexSHA hashes
// zero bytes and gives the well-known SHA-1 of the empty message, whereas sha refuses an empty
// text by returning nothing. Wrong counts or types of arguments are also answered with no values,
// not with an error.
TEST_F(CryptoTable, ShaDigests) {
  EXPECT_EQ(Run(R"(
    eq(crypto.sha('abc'), 'A9993E364706816ABA3E25717850C26C9CD0D89D', 'sha of abc')
    eq(crypto.hexSHA('616263'), crypto.sha('abc'), 'hexSHA of 616263')
    eq(crypto.hexSHA('1'), 'DA39A3EE5E6B4B0D3255BFEF95601890AFD80709', 'no bytes')
    eq(crypto.sha(123), crypto.sha('123'), 'a number as its text')
    assert(nothing(crypto.sha('')), 'empty text')
    assert(nothing(crypto.sha('a', 'b')), 'two arguments')
    assert(nothing(crypto.sha({})), 'not a text')
    assert(nothing(crypto.hexSHA()), 'hexSHA without argument')
  )"),
            "");
}

// All operands and results are hex texts: '10' divided by '3' is 16 / 3, giving 5 with remainder
// 1. The inverse of 3 modulo 7 is 5, because 15 is 2 * 7 + 1. For expMod, 2 to the power 0xA is
// 1024, and modulo 0x3E8, which is 1000, that leaves 24, written '18'.
TEST_F(CryptoTable, Arithmetic) {
  // Two kinds of failure are kept apart: unsuitable arguments return nothing, while a zero divisor
  // raises a Lua error. In the last check pcall is not the final argument, so only its first
  // result, the status, reaches eq.
  EXPECT_EQ(Run(R"(
    eq(crypto.plus('FF', '1'), '100', 'plus')
    eq(crypto.plus('ff', '1'), '100', 'lower-case digits')
    eq(crypto.minus('100', '1'), 'FF', 'minus')
    eq(crypto.times('0', '5'), '0', 'times zero')
    eq(crypto.dividedBy('10', '3'), '5', 'dividedBy')
    eq(crypto.modulo('10', '3'), '1', 'modulo')
    eq(crypto.inverseMod('3', '7'), '5', 'inverseMod')
    eq(crypto.expMod('2', 'A', '3E8'), '18', 'expMod')
    assert(nothing(crypto.expMod('3E8', '2', '3E8')), 'base not below the modulus')
    assert(nothing(crypto.plus('1')), 'one argument')
    assert(nothing(crypto.plus('1', '')), 'empty text')
    assert(nothing(crypto.times('1', '2', '3')), 'three arguments')
    local ok, message = pcall(crypto.dividedBy, '5', '0')
    eq(ok, false, 'division by zero raises') assert(type(message) == 'string', 'with a message')
    eq(pcall(crypto.modulo, '5', '0'), false, 'modulo by zero raises')
  )"),
            "");
}

// Guards against results being cut at a fixed length. The square has 599 digits F, one E, 599
// zeros and a final 1, which makes 1200, and the sum grows from 600 to 601 digits because the
// carry runs through each F.
TEST_F(CryptoTable, WritesEveryDigitOfLargeNumbers) {
  EXPECT_EQ(Run(R"(
    -- (16^600 - 1)^2 = 16^1200 - 2 * 16^600 + 1: 1200 digits.
    local f = string.rep('F', 600)
    eq(crypto.times(f, f), string.rep('F', 599) .. 'E' .. string.rep('0', 599) .. '1', 'square')
    eq(crypto.plus(f, '1'), '1' .. string.rep('0', 600), 'carry into digit 601')
  )"),
            "");
}

// Numbers are reduced to their low 32 bits: -1 becomes FFFFFFFF and 2^32 + 1 becomes 1. A missing
// conversion, as for 'x', gives no value instead of zero.
TEST_F(CryptoTable, IntToHexTakesA32BitInteger) {
  EXPECT_EQ(Run(R"(
    eq(crypto.intToHex(255), 'FF', '255') eq(crypto.intToHex(0), '0', '0')
    eq(crypto.intToHex(-1), 'FFFFFFFF', '-1') eq(crypto.intToHex(2^32 + 1), '1', '2^32 + 1')
    assert(nothing(crypto.intToHex('x')), 'not a number')
    assert(nothing(crypto.intToHex(1, 2)), 'two arguments')
  )"),
            "");
}

// Known answers from the standard show that the key text reaches the cipher with the right bytes
// in the right order. The short key text spells only 15 bytes, so the given length of 16 decides
// that one zero byte goes in front. The two-block case pins down that each 16-byte block is
// encrypted independently, which data already encrypted this way relies on.
TEST_F(CryptoTable, AesMatchesTheFips197VectorsThroughTheHexKeyPath) {
  EXPECT_EQ(Run(R"(
    local plain = fromhex('00112233445566778899AABBCCDDEEFF')
    local key128 = '000102030405060708090A0B0C0D0E0F'
    eq(tohex(crypto.aesEncrypt(key128, 16, plain)), '69C4E0D86A7B0430D8CDB78070B4C55A', 'AES-128')
    -- Leading zero bytes of the key are restored from the key length.
    eq(tohex(crypto.aesEncrypt('0102030405060708090a0b0c0d0e0f', 16, plain)),
       '69C4E0D86A7B0430D8CDB78070B4C55A', 'short key text')
    local key256 = '000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F'
    eq(tohex(crypto.aesEncrypt(key256, 32, plain)), '8EA2B7CA516745BFEAFC49904B496089', 'AES-256')
    eq(crypto.aesDecrypt(key256, 32, fromhex('8EA2B7CA516745BFEAFC49904B496089')), plain, 'decrypt')
    -- ECB: equal blocks encrypt equally, each on its own.
    local two = crypto.aesEncrypt(key128, 16, plain .. plain)
    eq(#two, 32, 'two blocks') eq(two:sub(1, 16), two:sub(17), 'no chaining')
    eq(crypto.aesDecrypt(key128, 16, two), plain .. plain, 'round trip')
  )"),
            "");
}

// Argument faults come back as nil plus a code: -1 for too few arguments, -2 for too many, -3 for
// an empty, missing or non-positive value, and 1 for data that is not a multiple of 16 bytes. A
// key length the cipher itself does not accept raises an error instead, as with 20 bytes for AES.
TEST_F(CryptoTable, BlockCipherResultCodesAndStripping) {
  // The padded text is 13 characters and 3 zero bytes, exactly one block. A true fourth argument
  // removes trailing zero bytes after decryption, and it cannot tell padding from data: a block of
  // 16 zeros comes back as an empty text.
  EXPECT_EQ(Run(R"(
    local key = '2B7E151628AED2A6ABF7158809CF4F3C'
    local function code(...) local r, c = crypto.aesEncrypt(...) eq(r, nil, 'no result') return c end
    eq(code(key, 16), -1, 'too few')
    eq(code(key, 16, string.rep('x', 16), false, 1), -2, 'too many')
    eq(code('', 16, string.rep('x', 16)), -3, 'empty key')
    eq(code(key, 0, string.rep('x', 16)), -3, 'key length 0')
    eq(code(key, -16, string.rep('x', 16)), -3, 'negative key length')
    eq(code(key, 16, ''), -3, 'empty data')
    eq(code(nil, 16, string.rep('x', 16)), -3, 'missing key')
    eq(code(key, 16, string.rep('x', 20)), 1, 'not whole blocks')
    eq(select(2, crypto.serpentDecrypt(key, 16, 'short')), 1, 'serpent too')
    eq(pcall(crypto.aesEncrypt, key, 20, string.rep('x', 32)), false, 'AES refuses 20 bytes')
    eq(pcall(crypto.aesEncrypt, key, 1e9, string.rep('x', 32)), false, 'huge key length')
    local padded = 'a padded text' .. string.rep('\0', 3)
    local sealed = crypto.aesEncrypt(key, 16, padded)
    eq(crypto.aesDecrypt(key, 16, sealed, true), 'a padded text', 'strip')
    eq(crypto.aesDecrypt(key, 16, sealed, false), padded, 'no strip')
    eq(crypto.aesDecrypt(key, 16, crypto.aesEncrypt(key, 16, string.rep('\0', 16)), true), '',
       'all zero')
  )"),
            "");
}

// The keys repeat the same byte and differ only in length, so equal outputs would show that the
// length had been ignored. The data is three whole blocks, and 33 bytes, one past the longest key,
// must raise an error.
TEST_F(CryptoTable, SerpentTakesKeysOfOneTo32Bytes) {
  EXPECT_EQ(Run(R"(
    local data = string.rep('0123456789abcdef', 3)
    local seen = {}
    for _, length in ipairs{1, 5, 16, 24, 32} do
      local key = string.rep('A5', length)
      local sealed = crypto.serpentEncrypt(key, length, data)
      eq(#sealed, #data, 'length kept') assert(sealed ~= data, 'changed')
      assert(not seen[sealed], 'each key length gives its own result') seen[sealed] = true
      eq(crypto.serpentDecrypt(key, length, sealed), data, 'round trip ' .. length)
    end
    eq(pcall(crypto.serpentEncrypt, 'A5', 33, data), false, '33 bytes refused')
  )"),
            "");
}

// The argument of random is a number of bits. 2048 bits are at most 512 hex digits, and leading
// zeros are not written, so the checks allow down to 491 digits; falling short of that would take
// 22 leading zero digits, a chance of about 2^-88. A negative count is read as a huge unsigned one
// and capped.
TEST_F(CryptoTable, RandomNumbersAndPrimes) {
  // Generated primes have the form p = 2q + delta with q prime as well: for delta 1, 23 belongs to
  // 11, and for delta -1, 13 belongs to 7. Sixteen bits keep p small enough for trial division.
  // Since q is prime, g^q = 1 together with g not being 1 proves that g has order exactly q.
  EXPECT_EQ(Run(R"(
    for _ = 1, 20 do assert(#crypto.random(8) <= 2, 'at most two digits') end
    assert(#crypto.random('x') <= 512 and #crypto.random('x') > 490, '2048 bits for a non-number')
    assert(#crypto.random() > 490, '2048 bits by default')
    assert(#crypto.random(-1) > 490, 'unsigned, capped at 2048 bits')
    eq(crypto.random(0), '0', 'no bits')
    assert(crypto.random() ~= crypto.random(), 'two draws differ')
    local function isPrime(n)
      if n < 2 then return false end
      for d = 2, math.floor(math.sqrt(n)) do if n % d == 0 then return false end end
      return true
    end
    for _, delta in ipairs{1, -1} do
      for _ = 1, 5 do
        local ph, gh = crypto.generatePrime(16, delta)
        local p = tonumber(ph, 16)
        assert(p >= 2^15 and p < 2^16, ph .. ' has 16 bits')
        assert(isPrime(p), ph .. ' is prime')
        local q = (p - delta) / 2
        assert(isPrime(q), 'q of ' .. ph .. ' is prime')
        if delta == 1 then
          -- g generates the subgroup of order q of the integers mod p.
          eq(crypto.expMod(gh, string.format('%X', q), ph), '1', 'g^q mod p')
          assert(gh ~= '1', 'g is not 1')
        end
      end
    end
    local small = tonumber((crypto.generatePrime(-4)), 16)
    assert(small >= 32 and small < 64, 'a negative size means 6 bits')
  )"),
            "");
}

// With a seed, the same message and key must give the same 40 bytes, yet two messages must not
// share a nonce. The first 20 bytes, r, depend only on the nonce and the key's parameters, so a
// different r shows a different nonce; two signatures sharing one would let the private key be
// computed.
TEST_F(CryptoTable, DsaSignaturesWithASeedAreDeterministicButNeverShareANonce) {
  // Code 5 means that the signature does not verify, whether the message was altered or the
  // signature is too short. Code 7 means that the key could not be used, which includes a public
  // key passed where a private one belongs.
  EXPECT_EQ(Run(R"(
    local private, public = crypto.generateDSAKeys()
    assert(type(private) == 'string' and #private > 0, 'private key DER')
    assert(type(public) == 'string' and #public > 0, 'public key DER')
    local a = crypto.dsaSignMessage('message one', private, 1234)
    eq(#a, 40, 'r and s of 20 bytes')
    eq(crypto.dsaSignMessage('message one', private, 1234), a, 'same signature twice')
    eq(crypto.dsaCheckSignature('message one', a, public), true, 'verifies')
    local b = crypto.dsaSignMessage('message two', private, 1234)
    assert(a:sub(1, 20) ~= b:sub(1, 20), 'two messages have different r')
    eq(crypto.dsaCheckSignature('message two', b, public), true, 'second verifies')
    local ok, code = crypto.dsaCheckSignature('message onE', a, public)
    eq(ok, false, 'altered message') eq(code, 5, 'code 5')
    local u1 = crypto.dsaSignMessage('message one', private)
    local u2 = crypto.dsaSignMessage('message one', private)
    assert(u1 ~= u2, 'unseeded signatures use fresh nonces')
    eq(crypto.dsaCheckSignature('message one', u1, public), true, 'unseeded verifies')
    local r, c = crypto.dsaCheckSignature('message one', a, 'not DER')
    eq(r, false, 'bad public key') eq(c, 7, 'code 7')
    r, c = crypto.dsaCheckSignature('message one', 'short', public)
    eq(r, false, 'short signature') eq(c, 5, 'code 5')
    local none, why = crypto.dsaSignMessage('m', 'not DER', 1)
    eq(none, nil, 'bad private key') eq(why, 7, 'code 7')
    none, why = crypto.dsaSignMessage('m', public, 1)
    eq(none, nil, 'a public key as private key') eq(why, 7, 'code 7')
  )"),
            "");
}

// Signing reports failure with nil and checking with false, but both use the same codes for bad
// arguments. A nil in the middle still counts as an argument, so it gives -3 and not -1.
TEST_F(CryptoTable, DsaArgumentCodes) {
  EXPECT_EQ(Run(R"(
    local function codes(...) return select(1, ...), select(2, ...) end
    local r, c = crypto.dsaSignMessage('m')        eq(r, nil, 'sign 1') eq(c, -1, 'too few')
    r, c = crypto.dsaSignMessage('m', 'k', 1, 2)   eq(r, nil, 'sign 4') eq(c, -2, 'too many')
    r, c = crypto.dsaSignMessage({}, 'k')          eq(r, nil, 'sign table') eq(c, -3, 'not text')
    r, c = crypto.dsaSignMessage('m', nil, 1)      eq(r, nil, 'sign nil key') eq(c, -3, 'nil key')
    r, c = crypto.dsaCheckSignature('m', 's')      eq(r, false, 'check 2') eq(c, -1, 'too few')
    r, c = crypto.dsaCheckSignature('m', 's', 'k', 'x') eq(r, false, 'check 4') eq(c, -2, 'too many')
    r, c = crypto.dsaCheckSignature('m', {}, 'k')  eq(r, false, 'check table') eq(c, -3, 'not text')
  )"),
            "");
}

// The deterministic nonce is the one of RFC 6979: its DSA-1024 / SHA-1
// example signs "sample" with a known k, r and s.
TEST_F(CryptoTable, SeededSignatureUsesTheRfc6979Nonce) {
  using CryptoPP::Integer;
  CryptoPP::DSA::PrivateKey key;
  // The arguments are the prime p, the subgroup order q, the generator g and the private value x,
  // in that order; the trailing h marks each text as hexadecimal.
  key.Initialize(
      Integer("86F5CA03DCFEB225063FF830A0C769B9DD9D6153AD91D7CE27F787C43278B447E6533B86B1"
              "8BED6E8A48B784A14C252C5BE0DBF60B86D6385BD2F12FB763ED8873ABFD3F5BA2E0A8C0A5"
              "9082EAC056935E529DAF7C610467899C77ADEDFC846C881870B7B19B2B58F9BE0521A17002"
              "E3BDD6B86685EE90B3D9A1B02B782B1779h"),
      Integer("996F967F6C8E388D9E28D01E205FBA957A5698B1h"),
      Integer("07B0F92546150B62514BB771E2A0C0CE387F03BDA6C56B505209FF25FD3C133D89BBCD97E9"
              "04E09114D9A7DEFDEADFC9078EA544D2E401AEECC40BB9FBBF78FD87995A10A1C27CB7789B"
              "594BA7EFB5C4326A9FE59A070E136DB77175464ADCA417BE5DCE2F40D10A46A3A3943F26AB"
              "7FD9C0398FF8C76EE0A56826A8A88F1DBDh"),
      Integer("411602CB19A6CCC34494D79D98EF1E7ED5AF25F7h"));
  std::string der;
  CryptoPP::StringSink sink(der);
  key.DEREncode(sink);
  // DER is binary and may contain zero bytes, so the length is passed explicitly.
  lua_pushlstring(L, der.data(), der.size());
  lua_setglobal(L, "private");
  // The published example knows no seed, so matching it with seed 99 shows that the seed is not
  // mixed into this nonce.
  EXPECT_EQ(Run(R"(
    local signature = assert(crypto.dsaSignMessage('sample', private, 99))
    eq(tohex(signature:sub(1, 20)), '2E1A0C2562B2912CAAF89186FB0F42001585DA55', 'r')
    eq(tohex(signature:sub(21)), '29EFB6B0AFF2D7A68EB70CA313022253B9A88DF5', 's')
  )"),
            "");
}

// Key generation (code 3), signing (code 6) and memory (code 4) fail only
// inside the library; the step runner maps what it throws.
TEST(DsaStep, MapsLibraryFailuresToResultCodes) {
  // The flag proves that the step was really run; an empty result alone would not.
  bool ran = false;
  EXPECT_EQ(zyq::DsaStepFailure([&] { ran = true; }, 3), std::nullopt);
  EXPECT_TRUE(ran);
  // bad_alloc is itself a std::exception, so this fails if the general handler ever comes first.
  // The next check shows that the step's own code does not matter here.
  EXPECT_EQ(zyq::DsaStepFailure([] { throw std::bad_alloc(); }, 3), 4);
  EXPECT_EQ(zyq::DsaStepFailure([] { throw std::bad_alloc(); }, 6), 4);
  EXPECT_EQ(
      zyq::DsaStepFailure(
          [] { throw CryptoPP::Exception(CryptoPP::Exception::OTHER_ERROR, "generation"); }, 3),
      3);
  EXPECT_EQ(zyq::DsaStepFailure([] { throw CryptoPP::InvalidArgument("signing"); }, 6), 6);
}

// Each case fixes the bytes drawn from a seed and the state left afterwards, so both the output
// and the number of steps are checked. In all three rows the last byte equals the low byte of the
// final state, as 0x1A does in 0x4111961A. Seed 0 stays at zero.
TEST(ZyqRandom, FollowsItsCongruence) {
  struct Case {
    std::uint32_t seed;
    std::vector<CryptoPP::byte> bytes;
    std::uint32_t state;
  };
  const Case cases[] = {
      {1, {0xC1, 0xB4, 0x92, 0xFF, 0x1A}, 0x4111961Au},
      {0xFFFFFFFFu, {0x04, 0xD5, 0x4D}, 0xAC31CA4Du},
      {0, {0, 0, 0}, 0},
  };
  for (const Case& c : cases) {
    zyq::ZyqRandom random(c.seed);
    std::vector<CryptoPP::byte> bytes(c.bytes.size());
    random.GenerateBlock(bytes.data(), bytes.size());
    EXPECT_EQ(bytes, c.bytes) << c.seed;
    EXPECT_EQ(random.State(), c.state) << c.seed;
  }
}

}  // namespace
