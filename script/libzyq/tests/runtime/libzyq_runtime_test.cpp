// libzyq inside the runtime's own state: OpenLuaLibraries opens it as its
// "libzyq" library.
#include <gtest/gtest.h>

#include <string>

#include "script/libzyq/libzyq.h"
#include "script/lua_state.h"

namespace {

class LibzyqInRuntime : public ::testing::Test {
 protected:
  LibzyqInRuntime() : L(zyq::CreateLuaState(this)) { zyq::OpenLuaLibraries(L); }
  ~LibzyqInRuntime() override { zyq::DestroyLuaState(L); }

  // Runs the chunk: "" when it ran, else its error message.
  std::string Run(const char* chunk) {
    const int top = lua_gettop(L);
    std::string error;
    if (!zyq::LuaDoString(L, chunk, 1)) error = lua_tostring(L, -1) ? lua_tostring(L, -1) : "?";
    lua_settop(L, top);
    return error;
  }

  lua_State* L;
};

TEST_F(LibzyqInRuntime, TheLibrariesIncludeTheLibzyqSetUp) {
  EXPECT_EQ(Run(R"(
    assert(io.open == utf8.open, 'io.open replaced')
    assert(os.getenv == utf8.getenv, 'os.getenv replaced')
    assert(string.upper == utf8.upper, 'string.upper replaced')
    assert(loadfile == utf8.loadfile, 'loadfile replaced')
    assert(package.loaded['libzyq.crypto'] == crypto, 'crypto alias')
    assert(package.loaded['libzyq.socket.core'] == socket, 'socket alias')
    assert(package.loaded.socket == nil, 'no plain socket')
    assert(type(debugPrint) == 'function' and type(pcallLocked) == 'function', 'globals')
    assert(next(zyq.createTable(4, 2)) == nil and next(table.create(4, 2)) == nil, 'tables')
  )"),
            "");
  EXPECT_EQ(lua_gettop(L), 0);
}

TEST_F(LibzyqInRuntime, RunningTheSetUpAgainKeepsTheEnvironment) {
  ASSERT_EQ(Run("before = utf8"), "");
  zyq::OpenLibZyq(L);
  EXPECT_EQ(lua_gettop(L), 0);
  EXPECT_EQ(Run(R"(
    assert(utf8 == before, 'the utf8 table is kept')
    assert(io.open == utf8.open and io.popen == utf8.popen, 'built-ins point at the new functions')
    assert(libzyq.zlib == zlib and package.loaded['libzyq.zlib'] == zlib, 'aliases')
    assert(zlib.decompress(zlib.compress('again', true)) == 'again', 'zlib works')
    assert(luaStatePointer ~= nil, 'state pointer kept')
  )"),
            "");
}

}  // namespace
