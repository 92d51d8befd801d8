// The zlib, uuid and zyq script tables, driven from Lua.
#include <gtest/gtest.h>

#include "script/libzyq/tests/support/lua_fixture.h"

namespace {

using ZlibTable = zyq::testing::LuaTest;
using UuidTable = zyq::testing::LuaTest;
using ZyqTable = zyq::testing::LuaTest;

// The stream is told by its first bytes: 0x78 0xDA read as one number is 30938 = 31 * 998, and a
// zlib header must be a multiple of 31. The same decompress call takes both formats without being
// told which one it gets.
TEST_F(ZlibTable, WritesTheZlibAndGzipHeaders) {
  EXPECT_EQ(Run(R"(
    local z = zlib.compress('some text to compress')
    eq(z:byte(1), 0x78, 'zlib first byte') eq(z:byte(2), 0xDA, 'level 9 flags')
    local g = zlib.compress('some text to compress', true)
    eq(g:byte(1), 0x1F, 'gzip magic 1') eq(g:byte(2), 0x8B, 'gzip magic 2')
    eq(zlib.decompress(z), 'some text to compress', 'zlib round trip')
    eq(zlib.decompress(g), 'some text to compress', 'gzip round trip')
    eq(zlib.decompress(zlib.compress(12345)), '12345', 'a number as its text')
  )"),
            "");
}

// Empty text maps to empty text both ways, with no header-only stream in between. A missing
// argument or a table raises an error, while a number is accepted as text.
TEST_F(ZlibTable, EmptyInAndOut) {
  EXPECT_EQ(Run(R"(
    eq(zlib.compress(''), '', 'compress')
    eq(zlib.compress('', true), '', 'compress gzip')
    eq(zlib.decompress(''), '', 'decompress')
    assert(not pcall(zlib.compress), 'data required')
    assert(not pcall(zlib.decompress, {}), 'text required')
  )"),
            "");
}

// Each part is 7 digits and a newline, so 176128 parts of 8 bytes make 1409024 bytes, above the
// 1310720 of twenty windows. The half window makes the text end inside a window rather than on its
// edge.
TEST_F(ZlibTable, RoundTripsMoreThanTwentyWindows) {
  EXPECT_EQ(Run(R"(
    -- Text of 21.5 windows of 65536 bytes that compresses well but not
    -- trivially.
    local parts = {}
    for i = 1, 21.5 * 65536 / 8 do parts[i] = string.format('%07d\n', (i * 7919) % 9999991) end
    local text = table.concat(parts)
    assert(#text > 20 * 65536, 'long enough')
    for _, gzip in ipairs{false, true} do
      local packed = zlib.compress(text, gzip)
      assert(#packed < #text, 'compressed')
      eq(zlib.decompress(packed), text, 'round trip')
    end
    -- Bytes after the end of the first stream are ignored.
    eq(zlib.decompress(zlib.compress('first') .. 'trailing'), 'first', 'trailing bytes')
  )"),
            "");
}

// Cutting 10 bytes removes the 4-byte checksum and the end of the data, so inflate runs out of
// input (-5, Z_BUF_ERROR). Plain text fails on its header instead (-3, Z_DATA_ERROR). The last
// argument of find turns patterns off, as "-" is special in them.
TEST_F(ZlibTable, DamagedInputRaisesTheInflateError) {
  EXPECT_EQ(Run(R"(
    local packed = zlib.compress(string.rep('abcdefgh', 1000))
    local ok, message = pcall(zlib.decompress, packed:sub(1, #packed - 10))
    eq(ok, false, 'truncated stream')
    assert(message:find('zlib inflate error -5', 1, true), message)
    ok, message = pcall(zlib.decompress, 'this is not compressed')
    eq(ok, false, 'not a stream')
    assert(message:find('zlib inflate error -3', 1, true), message)
  )"),
            "");
}

// The fixed 4 is the version digit and [89ab] holds the variant bits; 32 hex digits and 4 hyphens
// give the length 36. A second result, such as the count gsub returns, would fail the select
// check.
TEST_F(UuidTable, GeneratesDistinctVersionFourIdentifiers) {
  EXPECT_EQ(Run(R"(
    local pattern = '^%x%x%x%x%x%x%x%x%-%x%x%x%x%-4%x%x%x%-[89ab]%x%x%x%-' ..
                    '%x%x%x%x%x%x%x%x%x%x%x%x$'
    local seen = {}
    for _ = 1, 50 do
      local id = uuid.generate()
      eq(#id, 36, 'length')
      assert(id:match(pattern), id .. ' is a version-4 UUID')
      eq(id, id:lower(), 'lower case')
      assert(not seen[id], 'two calls differ') seen[id] = true
    end
    local hex = uuid.generateHex()
    eq(#hex, 32, 'hex length') assert(hex:match('^%x+$'), hex)
    eq(select('#', uuid.generateHex()), 1, 'one result')
  )"),
            "");
}

// The sizes are hints, so none, zero or negative ones still give a table. 2^40 does not fit a
// 32-bit int and must raise an error. next also catches non-array keys, which # would miss.
TEST_F(ZyqTable, CreateTableMakesAnEmptyTable) {
  EXPECT_EQ(Run(R"(
    for _, args in ipairs{ {100, 0}, {}, {4, 2}, {-5, -1} } do
      local t = zyq.createTable(unpack(args))
      eq(type(t), 'table', 'a table') eq(#t, 0, 'empty') eq(next(t), nil, 'no keys')
    end
    assert(not pcall(zyq.createTable, 'x'), 'a non-number is an argument error')
    local ok, message = pcall(zyq.createTable, 2^40)
    eq(ok, false, 'a huge hint') assert(message:find('size out of range', 1, true), message)
  )"),
            "");
}

}  // namespace
