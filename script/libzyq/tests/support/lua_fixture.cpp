/*
 * Builds the Lua state and the temporary folder that the libzyq tests share. The constructor opens
 * the standard libraries before OpenLibZyq, then defines the Lua function eq through Run, so each
 * test chunk can use it. Run leaves the stack at the height it found.
 */
#include "script/libzyq/tests/support/lua_fixture.h"

#include <stdlib.h>

#include <filesystem>

#include "script/libzyq/libzyq.h"

namespace zyq::testing {

LuaTest::LuaTest() : L(luaL_newstate()) {
  luaL_openlibs(L);
  OpenLibZyq(L);
  // Level 2 makes the error point at the line that called eq.
  EXPECT_EQ(Run("function eq(actual, expected, what)\n"
                "  if actual ~= expected then\n"
                "    error((what or 'value') .. ': expected ' .. tostring(expected) ..\n"
                "          ', got ' .. tostring(actual), 2)\n"
                "  end\n"
                "end\n"),
            "");
}

LuaTest::~LuaTest() {
  lua_close(L);
}

std::string LuaTest::Run(const std::string& chunk) {
  const int top = lua_gettop(L);
  std::string error;
  // A compile error and a runtime error both leave the message on top, so one branch reads either.
  if (luaL_loadbuffer(L, chunk.data(), chunk.size(), "=test") != 0 || lua_pcall(L, 0, 0, 0) != 0) {
    const char* message = lua_tostring(L, -1);
    error = message != nullptr ? message : "(error without a message)";
  }
  lua_settop(L, top);
  return error;
}

TemporaryFolder::TemporaryFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "libzyq-test-XXXXXX").string();
  // mkdtemp replaces the X's in place, so pattern holds the real path only after this call.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TemporaryFolder::~TemporaryFolder() {
  // The error_code overload reports failure without throwing, which a destructor must not do.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace zyq::testing
