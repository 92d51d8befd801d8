// libzyq inside the runtime's own state: OpenLuaLibraries opens it as its
// "libzyq" library.
#include <stdlib.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "script/libzyq/libzyq.h"
#include "script/lua_bootstrap.h"
#include "script/lua_state.h"

namespace {

// Only OpenLuaLibraries is called here, so whatever the tests find of libzyq came in through it.
// The eq helper of LuaTest does not exist in this state; chunks use plain assert.
class LibzyqInRuntime : public ::testing::Test {
 protected:
  LibzyqInRuntime() : L(zyq::CreateLuaState(this)) { zyq::OpenLuaLibraries(L); }
  ~LibzyqInRuntime() override { zyq::DestroyLuaState(L); }

  // Runs the chunk: "" when it ran, else its error message.
  std::string Run(const char* chunk) {
    // Restoring the height drops the error message or whatever else the chunk left. Tests can
    // therefore check for an empty stack after a Run.
    const int top = lua_gettop(L);
    std::string error;
    // On failure the message is on top of the stack. It is copied before lua_settop pops it, as
    // the collector may then free Lua's own string.
    if (!zyq::LuaDoString(L, chunk, 1)) error = lua_tostring(L, -1) ? lua_tostring(L, -1) : "?";
    lua_settop(L, top);
    return error;
  }

  lua_State* L;
};

// The size arguments of createTable and table.create must not add entries: next() returns nil only
// for an empty table.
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
  // Run puts back the height it found, so a value counted here would have been left by the
  // constructor's set-up.
  EXPECT_EQ(lua_gettop(L), 0);
}

// The global "before" holds the utf8 table from the first set-up. The second must keep that table
// while io.open and io.popen still match its fields, and a zlib round trip shows that the module
// works and is not merely present.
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

// The bootstrap runs the set-up twice and then loads the support script
// through the replaced built-ins: the program-files macro resolves through
// utf8.getenv and a folder named in Cyrillic and CJK opens through
// utf8.open.
TEST(LibzyqInBootstrap, SupportScriptLoadsThroughTheMacroAndANonAsciiFolder) {
  // The process id in the name keeps test processes that run at the same time out of each other's
  // folders.
  const std::filesystem::path root =
      std::filesystem::temp_directory_path() / ("libzyq-boot-" + std::to_string(getpid()));
  const std::filesystem::path folder = root / "\xD0\x9F\xD1\x80\xD0\xBE\xE9\x9F\xB3";
  std::filesystem::create_directories(folder);
  // The temporary stream closes at the end of the statement, so the script is complete on disk
  // before the bootstrap reads it. Its one line records what os.getenv returned, which proves both
  // that the script ran and which value it saw.
  std::ofstream(folder / "support.lua") << "supportLoaded = os.getenv('PROGRAMFILES')\n";
  const char* previous = getenv("PROGRAMFILES");
  // Copied because setenv below may invalidate the pointer that getenv returned.
  const std::string saved = previous ? previous : "";
  setenv("PROGRAMFILES", root.c_str(), 1);
  unsetenv("ZYQ_LOAD_FROM_BUILD_DIRECTORY");

  lua_State* L = zyq::CreateLuaState(nullptr);
  // With PROGRAMFILES set to root, the macro path expands to the file written above.
  zyq::InitLuaEnvironment(L, "$(PROGRAMFILES)/\xD0\x9F\xD1\x80\xD0\xBE\xE9\x9F\xB3/support.lua",
                          nullptr);
  lua_getglobal(L, "supportLoaded");
  // If the script was not loaded, the global is nil and "" is compared with the root, so the test
  // fails with a readable difference.
  EXPECT_EQ(lua_tostring(L, -1) ? std::string(lua_tostring(L, -1)) : "", root.string());
  lua_settop(L, 0);
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(zyq::LuaDoString(L, "assert(print == debugPrint) print('to', 'stderr')", 0));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "to\tstderr\t\n");
  zyq::DestroyLuaState(L);

  // The null check keeps apart a variable that was unset and one that was set but empty.
  if (previous) {
    setenv("PROGRAMFILES", saved.c_str(), 1);
  } else {
    unsetenv("PROGRAMFILES");
  }
  std::filesystem::remove_all(root);
}

}  // namespace
