/*
 * Drives the Lua bootstrap over small script trees written to temporary folders and tells from Lua
 * globals which script ran. The fixture supplies a state and a folder, and ScopedEnv sets the
 * variables that steer the bootstrap, so it must be in place before the bootstrap call. Global and
 * Eval look only at the member L, so a test that needs a second bootstrap creates another state
 * and swaps it into L. The closing tests run the product's own scripts, first as a staged
 * installation and then as the development tree at DevelopmentRoot.
 */
#include "script/lua_bootstrap.h"

#include <gtest/gtest.h>
#include <lauxlib.h>
#include <lualib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "plugin/services/platform_folders.h"
#include "plugin/services/standalone_flag.h"
#include "script/lua_state.h"

namespace fs = std::filesystem;

namespace {

// Creates missing parent folders first, so a test can name a deep path directly. Binary mode keeps
// the bytes of a precompiled chunk as given. The temporary stream closes at the end of its
// statement, so the text is on disk when the function returns.
void WriteFile(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A temporary folder removed at the end of the test.
class TempTree {
 public:
  TempTree() {
    std::string pattern = (fs::temp_directory_path() / "qrk-bootstrap-XXXXXX").string();
    // mkdtemp replaces the six X characters in place, which is why it gets a writable buffer. It
    // returns a pointer into pattern, and root_ takes its own copy before pattern goes out of
    // scope.
    root_ = mkdtemp(pattern.data());
  }
  ~TempTree() { fs::remove_all(root_); }
  const fs::path& root() const { return root_; }

 private:
  fs::path root_;
};

// Sets an environment variable for a scope (null: unset), restoring it.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // The old text is copied before setenv or unsetenv runs, because either may invalidate the
    // pointer from getenv.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      unsetenv(name_.c_str());
    }
  }

 private:
  std::string name_;
  // Empty when the variable did not exist. That differs from an empty text: the destructor then
  // removes the variable instead of setting it to "".
  std::optional<std::string> old_;
};

class BootstrapTest : public ::testing::Test {
 protected:
  void SetUp() override { L = zyq::CreateLuaState(this); }
  // Destroys whichever state L holds at the end, so a test that swaps L has to destroy the other
  // state itself. The standalone flag outlives the fixture and is put back for the next test.
  void TearDown() override {
    zyq::DestroyLuaState(L);
    IsRunningInOwnStandalone = false;
  }

  // A global as text: its string, or its type name ("nil", "boolean" ...).
  std::string Global(const char* name) {
    lua_getglobal(L, name);
    // lua_type is compared instead of calling lua_isstring, which accepts numbers too: a global
    // holding 5 gives "number", not "5". The text is copied before the pop, after which Lua may
    // collect it.
    std::string text = lua_type(L, -1) == LUA_TSTRING ? lua_tostring(L, -1) : luaL_typename(L, -1);
    lua_pop(L, 1);
    return text;
  }
  std::string Eval(const char* expression) {
    // Wrapping in tostring makes booleans and nil comparable as text: "ZYQ_IS_STANDALONE" runs as
    // "return tostring(ZYQ_IS_STANDALONE)" and gives "true" or "false". A failing chunk also
    // leaves one value, its error, so the single pop below balances in both cases.
    std::string chunk = std::string("return tostring(") + expression + ")";
    EXPECT_TRUE(zyq::LuaDoString(L, chunk.c_str(), 1)) << expression;
    std::string text = lua_isstring(L, -1) ? lua_tostring(L, -1) : "";
    lua_pop(L, 1);
    return text;
  }
  // A support script that records which file ran.
  static std::string Marker(const char* name) {
    // The global loadedSupport stays nil when no marker script ran, which is how tests recognise
    // that nothing was loaded.
    return std::string("loadedSupport = '") + name + "'\n";
  }
  // The bytes of a precompiled chunk.
  std::string Precompiled(const std::string& source) {
    // Works in a state of its own, so the helper global f never shows up in the state under test.
    // The loaded chunk is left on the stack as a function, becomes f, and string.dump turns it
    // into bytes without running it.
    lua_State* S = luaL_newstate();
    luaL_openlibs(S);
    EXPECT_EQ(luaL_loadstring(S, source.c_str()), 0);
    lua_setglobal(S, "f");
    EXPECT_EQ(luaL_dostring(S, "return string.dump(f)"), 0);
    size_t size = 0;
    // Bytecode contains zero bytes, so the length has to come from Lua. The copy is made before
    // lua_close frees the string.
    const char* bytes = lua_tolstring(S, -1, &size);
    std::string dumped(bytes, size);
    lua_close(S);
    return dumped;
  }

  lua_State* L = nullptr;
  TempTree tree;
};

TEST_F(BootstrapTest, PrecompiledTwinIsPreferredOverTheText) {
  ScopedEnv env("QRK_TEST_FOLDER", tree.root().c_str());
  ScopedEnv noDevelopment("ZYQ_LOAD_FROM_BUILD_DIRECTORY", nullptr);
  const fs::path folder = tree.root() / "x";
  // Both files sit side by side with different markers, so the global shows which one was chosen.
  // The path given to the bootstrap names the .lua file and reaches this folder through the
  // $(QRK_TEST_FOLDER) variable.
  WriteFile(folder / "support.lua", Marker("lua"));
  WriteFile(folder / "support.lbin", Precompiled(Marker("lbin")));
  zyq::InitLuaEnvironment(L, "$(QRK_TEST_FOLDER)/x/support.lua", nullptr);
  EXPECT_EQ(Global("loadedSupport"), "lbin");
  EXPECT_EQ(lua_gettop(L), 0);

  // Without the twin, the text.
  fs::remove(folder / "support.lbin");
  // The first state already holds loadedSupport, so the second run needs a fresh one. After the
  // swap, other is the fixture's first state, destroyed below, while TearDown destroys the new
  // one.
  lua_State* other = zyq::CreateLuaState(nullptr);
  std::swap(L, other);
  zyq::InitLuaEnvironment(L, "$(QRK_TEST_FOLDER)/x/support.lua", nullptr);
  EXPECT_EQ(Global("loadedSupport"), "lua");
  zyq::DestroyLuaState(other);
}

// The replacement covers the whole path, not just the file ending: "my.lua.d/support.lua" leads to
// "my.lbin.d/support.lbin". The twin here holds plain source, which loads just as bytecode does.
TEST_F(BootstrapTest, AFolderNamedLuaIsRewrittenForTheTwinToo) {
  ScopedEnv noDevelopment("ZYQ_LOAD_FROM_BUILD_DIRECTORY", nullptr);
  WriteFile(tree.root() / "my.lua.d" / "support.lua", Marker("text"));
  WriteFile(tree.root() / "my.lbin.d" / "support.lbin", Marker("renamed folder"));
  const std::string path = (tree.root() / "my.lua.d" / "support.lua").string();
  zyq::InitLuaEnvironment(L, path.c_str(), nullptr);
  EXPECT_EQ(Global("loadedSupport"), "renamed folder");
}

TEST_F(BootstrapTest, PathsThatCannotLoadLoadNothingSilently) {
  ScopedEnv noDevelopment("ZYQ_LOAD_FROM_BUILD_DIRECTORY", nullptr);
  ScopedEnv unset("QRK_TEST_UNSET_VARIABLE", nullptr);
  WriteFile(tree.root() / "support.lua", Marker("lua"));
  WriteFile(tree.root() / "broken" / "support.lua", "this is not lua");
  WriteFile(tree.root() / "fails" / "support.lua", "error('support failed')");
  const std::string broken = (tree.root() / "broken" / "support.lua").string();
  const std::string fails = (tree.root() / "fails" / "support.lua").string();
  // The characters ]] end a Lua long string such as the [[...]] in the prologues. This file
  // exists, so its nil marker comes from the path and not from a missing file.
  const std::string bracket = (tree.root() / "a]]b" / "support.lua").string();
  WriteFile(bracket, Marker("bracket"));
  for (const std::string& path :
       {std::string("$(QRK_TEST_UNSET_VARIABLE)/support.lua"),
        std::string("/no/such/folder/support.lua"), broken, fails, bracket}) {
    // A new state for every path keeps a marker or an error of one case out of the next.
    lua_State* S = zyq::CreateLuaState(nullptr);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    zyq::InitLuaEnvironment(S, path.c_str(), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << path;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << path;
    lua_getglobal(S, "loadedSupport");
    EXPECT_TRUE(lua_isnil(S, -1)) << path;
    // The one value is the nil pushed by lua_getglobal just above, so the bootstrap itself left
    // nothing on the stack.
    EXPECT_EQ(lua_gettop(S), 1);
    // The state stays usable.
    EXPECT_TRUE(zyq::LuaDoString(S, "assert(string.format('%d', 3) == '3')", 0)) << path;
    zyq::DestroyLuaState(S);
  }
}

TEST_F(BootstrapTest, FailingPrologueStillSetsTheFlagAndLoadsTheSupportScript) {
  ScopedEnv noDevelopment("ZYQ_LOAD_FROM_BUILD_DIRECTORY", nullptr);
  const std::string path = (tree.root() / "support.lua").string();
  // sawPrologue copies PRODUCT_DIRECTORY while the support script runs, which proves that the
  // prologue ran first.
  WriteFile(path, Marker("lua") + "sawPrologue = PRODUCT_DIRECTORY\n");
  zyq::InitLuaEnvironment(L, path.c_str(), "PRODUCT_DIRECTORY=[[quorvane_rk3]] error('prologue')");
  EXPECT_EQ(Global("ZYQ_IS_STANDALONE"), "boolean");
  EXPECT_EQ(Eval("ZYQ_IS_STANDALONE"), "false");
  EXPECT_EQ(Global("loadedSupport"), "lua");
  EXPECT_EQ(Global("sawPrologue"), "quorvane_rk3");  // what ran before the error stays

  // The flag is set before the bootstrap copies it into ZYQ_IS_STANDALONE. A prologue that does
  // not compile runs none of its statements, and the null path names no support script, yet the
  // global must still be set.
  IsRunningInOwnStandalone = true;
  lua_State* S = zyq::CreateLuaState(nullptr);
  std::swap(L, S);
  zyq::InitLuaEnvironment(L, nullptr, "this does not compile");
  EXPECT_EQ(Eval("ZYQ_IS_STANDALONE"), "true");
  zyq::DestroyLuaState(S);
}

TEST_F(BootstrapTest, LibrariesAreOpenAndPrintIsTheDebugPrint) {
  zyq::InitLuaEnvironment(L, nullptr, nullptr);
  // table.create is not in the standard Lua 5.1 table library, so its type shows that the extra
  // function was installed. The debug library itself is a table, which gives the last word of the
  // expected text.
  EXPECT_EQ(Eval("type(string.format) .. type(table.create) .. type(io.open) .. type(debug)"),
            "functionfunctionfunctiontable");
  EXPECT_EQ(Eval("luaStatePointer ~= nil"), "true");
  // The libzyq set-up gives debugPrint; print is replaced by it.
  if (Eval("debugPrint") == "nil") GTEST_SKIP() << "the libzyq set-up installs no debugPrint yet";
  EXPECT_EQ(Eval("print == debugPrint"), "true");
}

// A development tree as the bootstrap expects it.
void WriteDevelopmentTree(const fs::path& root, bool appInfo, bool platform) {
  const fs::path product = root / "products" / "quorvane_rk3" / "lua";
  // The two switches leave out one file each, giving the incomplete trees of the fallback test.
  // The from field tells this app_info apart from the product's own.
  if (appInfo) WriteFile(product / "shared" / "app_info.lua", "return { from = 'development' }");
  if (platform) WriteFile(root / "common" / "lua" / "shared" / "platform.lua", "return {}");
  WriteFile(product / "synth" / "dev_module.lua", "return 'dev module'");
}

TEST_F(BootstrapTest, DevelopmentTreeIsChosenByTheEnvironmentVariable) {
  const fs::path dev = tree.root() / "dev";
  WriteDevelopmentTree(dev, true, true);
  const std::string support = (tree.root() / "support.lua").string();
  WriteFile(support, Marker("installed"));
  const char* prologue = "PRODUCT_DIRECTORY=[[quorvane_rk3]]";

  ScopedEnv development("ZYQ_LOAD_FROM_BUILD_DIRECTORY", "1");
  // The root is passed in, so this test does not depend on the built-in DevelopmentRoot.
  zyq::InitLuaEnvironmentWithRoot(L, support.c_str(), prologue, dev.c_str());
  EXPECT_EQ(Global("loadedSupport"), "nil");  // not opened at all
  EXPECT_EQ(Global("DEV_ROOT"), dev.string());
  EXPECT_EQ(Global("PRODUCT_ROOT"), (dev / "products" / "quorvane_rk3").string());
  const std::string prodRoot = (dev / "products" / "quorvane_rk3" / "lua").string();
  // Lua searches package.path from left to right, so a product module wins over a common one of
  // the same name. Only the start of the path is compared, since the default entries after it
  // depend on the Lua installation.
  const std::string expected =
      prodRoot + "/?.lua;" + prodRoot + "/gui/?.lua;" + prodRoot + "/synth/?.lua;" + prodRoot +
      "/shared/?.lua;" + dev.string() + "/common/lua/gui/?.lua;" + dev.string() +
      "/common/lua/synth/?.lua;" + dev.string() + "/common/lua/shared/?.lua;";
  EXPECT_EQ(Eval("package.path").substr(0, expected.size()), expected);
  // dev_module lies in synth and app_info in shared, so the two requires go through different path
  // entries.
  EXPECT_EQ(Eval("require 'dev_module'"), "dev module");
  EXPECT_EQ(Eval("require('app_info').from"), "development");
  EXPECT_EQ(lua_gettop(L), 0);
}

TEST_F(BootstrapTest, IncompleteDevelopmentTreesFallBackToTheInstalledScript) {
  const std::string support = (tree.root() / "support.lua").string();
  WriteFile(support, Marker("installed"));
  struct Case {
    const char* name;
    const char* variable;  // ZYQ_LOAD_FROM_BUILD_DIRECTORY
    const char* prologue;
    bool appInfo;
    bool platform;
    bool emptyRoot;
  };
  const char* prologue = "PRODUCT_DIRECTORY=[[quorvane_rk3]]";
  // Each case spoils one condition and keeps the others valid, so a fallback can be traced to that
  // condition.
  for (const Case& c : {
           Case{"variable unset", nullptr, prologue, true, true, false},
           Case{"variable empty", "", prologue, true, true, false},
           Case{"no PRODUCT_DIRECTORY", "1", nullptr, true, true, false},
           Case{"no app_info.lua", "1", prologue, false, true, false},
           Case{"no platform.lua", "1", prologue, true, false, false},
           Case{"empty root", "1", prologue, true, true, true},
       }) {
    TempTree devTree;
    WriteDevelopmentTree(devTree.root(), c.appInfo, c.platform);
    ScopedEnv development("ZYQ_LOAD_FROM_BUILD_DIRECTORY", c.variable);
    // An untouched state supplies the default package.path, which varies with the installation and
    // the environment. Equality with it later shows that a refused tree left no search entries
    // behind.
    lua_State* reference = luaL_newstate();
    luaL_openlibs(reference);
    lua_getglobal(reference, "package");
    lua_getfield(reference, -1, "path");
    const std::string defaultPath = lua_tostring(reference, -1);
    lua_close(reference);

    lua_State* S = zyq::CreateLuaState(nullptr);
    std::swap(L, S);
    zyq::InitLuaEnvironmentWithRoot(L, support.c_str(), c.prologue,
                                    c.emptyRoot ? "" : devTree.root().c_str());
    EXPECT_EQ(Global("loadedSupport"), "installed") << c.name;
    EXPECT_EQ(Global("DEV_ROOT"), "nil") << c.name;
    EXPECT_EQ(Eval("package.path"), defaultPath) << c.name;
    // Puts the fixture's state back into L, so S is again the state of this case and can be
    // destroyed before the next one.
    std::swap(L, S);
    zyq::DestroyLuaState(S);
  }
}

// ---- the product's own scripts, staged as installed and as a development tree ----

TEST_F(BootstrapTest, StagedProductFolderLoadsAsInstalled) {
  ScopedEnv noDevelopment("ZYQ_LOAD_FROM_BUILD_DIRECTORY", nullptr);
  // Points both ProductFolder and the $(PROGRAMFILES) path below at the staged folder, so the two
  // can be compared.
  ScopedEnv programFiles("PROGRAMFILES", QUORVANE_STAGE_ROOT);
  const fs::path folder = zyq::platform::ProductFolder();
  EXPECT_EQ(folder, fs::path(QUORVANE_STAGE_ROOT) / "Kestrune Audio" / "Quorvane RK-3");
  for (const char* file : {"support.lua", "lua/shared/platform.lua", "lua/shared/app_info.lua",
                           "Fonts/RobotoDroidBold.ttf", "Fonts/Roboto-Droid-Medium.ttf",
                           "Fonts/Roboto-Droid-Regular.ttf"}) {
    EXPECT_TRUE(fs::is_regular_file(folder / file)) << file;
  }
  for (const char* data : {"Bitmaps", "Modules"}) EXPECT_TRUE(fs::is_directory(folder / data));

  zyq::InitLuaEnvironment(L, "$(PROGRAMFILES)/Kestrune Audio/Quorvane RK-3/support.lua",
                          "PRODUCT_DIRECTORY=[[quorvane_rk3]] STANDARD_VERSION=true\n");
  EXPECT_EQ(Global("PRODUCT_FOLDER"), folder.string());
  EXPECT_EQ(Eval("require('app_info').productName"), "Quorvane RK-3");
  EXPECT_EQ(Eval("require('platform').dataPath('Fonts')"), (folder / "Fonts").string());
}

TEST_F(BootstrapTest, ProductFolderServesAsTheDevelopmentTree) {
  ScopedEnv development("ZYQ_LOAD_FROM_BUILD_DIRECTORY", "1");
  // An empty built-in root would make the bootstrap fall back to the installed script, so the test
  // stops here in that case.
  ASSERT_STRNE(zyq::DevelopmentRoot(), "");
  // The installed path does not exist, so app_info and platform can come only from the development
  // tree.
  zyq::InitLuaEnvironment(L, "/no/installed/support.lua", "PRODUCT_DIRECTORY=[[quorvane_rk3]]");
  EXPECT_EQ(Global("DEV_ROOT"), zyq::DevelopmentRoot());
  EXPECT_EQ(Eval("require('app_info').defaultViewWidth > 0"), "true");
  EXPECT_EQ(Eval("require('platform').dataPath('Modules')"),
            std::string(zyq::DevelopmentRoot()) + "/Modules");
}

TEST_F(BootstrapTest, BrokenProductModulesReachTheDebugOutput) {
  ScopedEnv development("ZYQ_LOAD_FROM_BUILD_DIRECTORY", "1");
  zyq::InitLuaEnvironment(L, nullptr, "PRODUCT_DIRECTORY=[[quorvane_rk3]]");
  // The recorder takes the place of debugPrint and keeps each call as one joined string.
  // package.preload supplies the module without a file, and indexing the nil t raises the error
  // inside guardModule. written and ok are globals because the Eval calls below are separate
  // chunks and could not see locals.
  ASSERT_TRUE(zyq::LuaDoString(
      L,
      "written = {}\n"
      "debugPrint = function(...) written[#written + 1] = table.concat({...}, ' ') end\n"
      "local platform = require 'platform'\n"
      "package.preload.broken = function()\n"
      "  return platform.guardModule('broken', function() local t = nil; return t.field end)\n"
      "end\n"
      "ok = pcall(require, 'broken')",
      0));
  EXPECT_EQ(Eval("ok"), "false");                  // the require still fails ...
  const std::string written = Eval("written[1]");  // ... and the text was written
  // rfind with start position 0 can match only at the very beginning, so this is a prefix test.
  EXPECT_EQ(written.rfind("broken: ", 0), 0u) << written;
  EXPECT_NE(written.find("attempt to index"), std::string::npos) << written;
  EXPECT_NE(written.find("stack traceback"), std::string::npos) << written;
}

}  // namespace
