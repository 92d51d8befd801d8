// A plain Lua state with the standard libraries and the libzyq tables, for
// tests that drive the script functions from Lua.
#pragma once

#include <gtest/gtest.h>
#include <lua.hpp>

#include <string>

namespace zyq::testing {

class LuaTest : public ::testing::Test {
 protected:
  LuaTest();
  ~LuaTest() override;

  // Runs the chunk in a protected call: "" when it ran, else its error
  // message. The chunk has eq(actual, expected, what) to compare values.
  std::string Run(const std::string& chunk);

  lua_State* L;
};

// A fresh empty folder under the system's temporary folder, removed with
// everything in it when the object ends.
class TemporaryFolder {
 public:
  TemporaryFolder();
  ~TemporaryFolder();
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace zyq::testing
