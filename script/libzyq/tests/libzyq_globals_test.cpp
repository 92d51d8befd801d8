// The globals of OpenLibZyq, the aliases it files, and the built-ins it
// replaces, driven from Lua.
#include <gtest/gtest.h>

#include <string>

#include "script/libzyq/libzyq.h"
#include "script/libzyq/tests/support/lua_fixture.h"

namespace {

using zyq::testing::LuaTest;

using Globals = LuaTest;

// Lua compares tables by identity, so each eq shows that two names share one table rather than
// hold equal copies. The socket and mime tables are filed with a ".core" ending, and their plain
// names in package.loaded must stay nil.
TEST_F(Globals, FilesTheModulesUnderTheirLibzyqNames) {
  EXPECT_EQ(Run(R"(
    for _, name in ipairs{'utf8', 'crypto', 'zlib', 'uuid', 'socket', 'mime'} do
      assert(type(_G[name]) == 'table', name .. ' is a table')
      eq(libzyq[name], _G[name], 'libzyq.' .. name)
    end
    eq(package.loaded['libzyq.utf8'], utf8, 'libzyq.utf8')
    eq(package.loaded['libzyq.crypto'], crypto, 'libzyq.crypto')
    eq(package.loaded['libzyq.zlib'], zlib, 'libzyq.zlib')
    eq(package.loaded['libzyq.uuid'], uuid, 'libzyq.uuid')
    eq(package.loaded['libzyq.socket.core'], socket, 'libzyq.socket.core')
    eq(package.loaded['libzyq.mime.core'], mime, 'libzyq.mime.core')
    eq(package.loaded.socket, nil, 'plain socket')
    eq(package.loaded.mime, nil, 'plain mime')
    eq(require('libzyq.zlib'), zlib, 'require')
    eq(type(zyq.createTable), 'function', 'zyq.createTable')
  )"),
            "");
}

// Functions also compare by identity, so a wrapper around the utf8 version would fail here. The
// method call at the end goes through the string metatable, whose __index is the string table, so
// the replaced upper serves it too.
TEST_F(Globals, ReplacesTheBuiltInsWithTheUtf8Versions) {
  EXPECT_EQ(Run(R"(
    eq(io.open, utf8.open, 'io.open')
    eq(io.popen, utf8.popen, 'io.popen')
    eq(os.getenv, utf8.getenv, 'os.getenv')
    eq(os.execute, utf8.execute, 'os.execute')
    eq(os.remove, utf8.remove, 'os.remove')
    eq(os.rename, utf8.rename, 'os.rename')
    eq(loadfile, utf8.loadfile, 'loadfile')
    eq(string.upper, utf8.upper, 'string.upper')
    eq(string.lower, utf8.lower, 'string.lower')
    eq(('abc'):upper(), 'ABC', 'method call')
  )"),
            "");
}

// The clock counts in seconds: a 20 ms sleep must show at least 0.019, which leaves 1 ms for
// rounding. There is no upper limit, since a busy machine may wake the test late.
TEST_F(Globals, SetsTheHelperFunctions) {
  EXPECT_EQ(Run(R"(
    eq(c_traceback(), 'traceback not supported on Windows', 'c_traceback')
    eq(isDebugBuild(), false, 'isDebugBuild')
    eq(getBitness(), 64, 'getBitness')
    eq(getProcessorFamily(), 'Intel', 'getProcessorFamily')
    local t0 = timestamp()
    msleep(20)
    local elapsed = timestamp() - t0
    assert(elapsed >= 0.019, 'msleep slept ' .. elapsed)
    assert(not pcall(msleep), 'msleep needs its argument')
  )"),
            "");
}

// The trip starts from a pointer because the input text need not come back: 'not a pointer' reads
// as null, and it is null's own text that must survive. Null is still light userdata and not nil;
// a nil would end ipairs before the last entry.
TEST_F(Globals, PointerTextsRoundTrip) {
  EXPECT_EQ(Run(R"(
    for _, p in ipairs{luaStatePointer or stringToPtr('0x1234'), stringToPtr('0x0'),
                       stringToPtr('not a pointer')} do
      local s = ptrToString(p)
      eq(ptrToString(stringToPtr(s)), s, 'round trip of ' .. s)
    end
    eq(stringToPtr('not a pointer'), stringToPtr('0x0'), 'unreadable text is null')
    assert(not pcall(ptrToString, 'text'), 'ptrToString takes light userdata only')
  )"),
            "");
}

// The called function swaps its arguments, so 1, 2 must come back as 2, 1, which checks passing
// and order at once. Level 0 in error() adds no position, so the message is exactly 'boom'. A call
// without results gives one value, the true flag. A wrong token or a non-function raises an error
// instead of returning false, hence the outer pcall.
TEST_F(Globals, PCallLockedReturnsTheCallsOutcome) {
  EXPECT_EQ(Run(R"(
    local token = stringToPtr('0x10')
    local ok, a, b = pcallLocked(token, function(x, y) return y, x end, 1, 2)
    eq(ok, true, 'ok') eq(a, 2, 'first result') eq(b, 1, 'second result')
    local failed, message = pcallLocked(token, function() error('boom', 0) end)
    eq(failed, false, 'failure flag') eq(message, 'boom', 'message')
    eq(select('#', pcallLocked(token, function() end)), 1, 'no results')
    local rejected, why = pcall(pcallLocked, {}, function() end)
    eq(rejected, false, 'table token')
    assert(why:find('bad argument #1', 1, true), why)
    assert(not pcall(pcallLocked, token, 'not a function'), 'function required')
  )"),
            "");
}

TEST_F(Globals, DebugPrintWritesOneTabSeparatedLineToStandardError) {
  ::testing::internal::CaptureStderr();
  const std::string error = Run("debugPrint(1, nil, 'a')");
  const std::string written = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(error, "");
  // A tab follows each value, the last one included, and the nil in the middle does not end the
  // list.
  EXPECT_EQ(written, "1\tnil\ta\t\n");

  ::testing::internal::CaptureStderr();
  Run("debugPrint()");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "\n");

  // A value whose tostring fails: its error message is written instead.
  ::testing::internal::CaptureStderr();
  // The failure stays inside debugPrint: the chunk itself succeeds, and the message is written
  // without a tab or a line end.
  EXPECT_EQ(Run("debugPrint(setmetatable({}, {__tostring = function() error('no text', 0) end}))"),
            "");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "no text");
}

// The fixture's constructor did the first set-up, so the call below is the second. The global
// "first" carries the old table across it for the identity check.
TEST_F(Globals, RunningTheSetUpTwiceGivesTheSameResult) {
  ASSERT_EQ(Run("first = { utf8 = utf8, loaded = package.loaded['libzyq.utf8'] }"), "");
  zyq::OpenLibZyq(L);
  // The set-up must leave the stack as it found it; here it was empty.
  EXPECT_EQ(lua_gettop(L), 0);
  // Opening, closing and removing a real file shows that the functions still work after the second
  // run, which identity alone would not.
  EXPECT_EQ(Run(R"(
    eq(utf8, first.utf8, 'utf8 table kept')
    eq(package.loaded['libzyq.utf8'], utf8, 'alias')
    eq(io.open, utf8.open, 'io.open')
    eq(libzyq.socket, socket, 'libzyq.socket')
    eq(package.loaded['libzyq.socket.core'], socket, 'socket alias')
    eq(package.loaded.socket, nil, 'plain socket')
    local name = os.tmpname()
    local f = assert(io.open(name, 'w'))
    assert(f:close())
    assert(os.remove(name))
  )"),
            "");
}

TEST_F(Globals, ReportsTheSocketAndMimeVersions) {
  lua_getglobal(L, "socket");
  lua_getfield(L, -1, "_VERSION");
  // lua_tostring gives null for a value that is neither string nor number, and a std::string must
  // not be built from null; "" then fails the prefix check below.
  const std::string socketVersion = lua_tostring(L, -1) ? lua_tostring(L, -1) : "";
  lua_getglobal(L, "mime");
  lua_getfield(L, -1, "_VERSION");
  const std::string mimeVersion = lua_tostring(L, -1) ? lua_tostring(L, -1) : "";
  lua_settop(L, 0);
  // rfind with position 0 can match only at the start, so this tests for a prefix and leaves the
  // version number open.
  EXPECT_EQ(socketVersion.rfind("LuaSocket ", 0), 0u) << socketVersion;
  EXPECT_EQ(mimeVersion.rfind("MIME ", 0), 0u) << mimeVersion;
  EXPECT_EQ(Run("assert(type(socket.gettime()) == 'number') "
                "eq(mime.b64('abc'), 'YWJj', 'mime.b64')"),
            "");
}

// Calls the opener directly from C++, without the fixture or OpenLibZyq. The return value 1 is the
// number of results it left on the stack, so the module table is at index -1.
TEST(MimeOpener, IsExportedUnderItsModuleName) {
  lua_State* L = luaL_newstate();
  luaL_openlibs(L);
  ASSERT_EQ(luaopen_libzyq_mime_core(L), 1);
  lua_getfield(L, -1, "b64");
  EXPECT_EQ(lua_type(L, -1), LUA_TFUNCTION);
  lua_close(L);
}

}  // namespace
