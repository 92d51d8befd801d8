/*
 * Checks the global table look that SetLookDefaults puts into a Lua state: its colours, sizes and
 * fonts can be read by scripts but not assigned. Expectations go through Run, which turns results
 * and errors alike into text, so a value and an error message are compared the same way.
 * Registration may be repeated on one state, and the later tests change the tables in between to
 * see what is kept and what is rebuilt.
 */
#include "gui/controls/script_look.h"

#include <gtest/gtest.h>

#include <lauxlib.h>
#include <lua.h>

#include <string>

#include "script/lua_state.h"
#include "script/tests/support/lua_eval.h"

namespace QuorvaneGUI {
namespace {

class ScriptLookTest : public testing::Test {
 protected:
  ScriptLookTest() : L(zyq::CreateLuaState(nullptr)) { zyq::OpenLuaLibraries(L); }
  ~ScriptLookTest() override { zyq::DestroyLuaState(L); }

  // Runs chunk and returns its first result as text (tostring), or the error
  // message prefixed with "error: ".
  std::string Run(const std::string& chunk) { return zyq::testing::EvalToText(L, chunk); }

  // Owned by the fixture. GoogleTest builds a new fixture for each test, so globals set by one
  // test's scripts do not reach the next test.
  lua_State* L;
};

TEST_F(ScriptLookTest, ScriptsReadEveryValue) {
  SetLookDefaults(L);
  struct Case {
    const char* expression;
    const char* value;
  };
  // Colours arrive as unsigned 32-bit numbers: 0x1F4B6AFF reads as 525036287, and 0xFFFFFFFF as
  // 4294967295, not as -1. An unknown name reads as nil instead of raising an error.
  const Case cases[] = {
      {"look.colors.darkScrollbarThumb", "1650483455"},
      {"look.colors.darkSelection", "525036287"},
      {"look.colors.darkTextEditorText", "3722305023"},
      {"look.colors.darkTreeViewBackground", "1061109247"},
      {"look.colors.darkTreeViewText", "3755991039"},
      {"look.colors.darkTreeViewSelectedText", "4294967295"},
      {"look.colors.rackScrollbarThumb", "525036287"},
      {"look.colors.rackScrollbarBackground", "757935615"},
      {"look.colors.darkSelection == 0x1F4B6AFF", "true"},
      {"look.sizes.textEditorFontPoints", "12"},
      {"look.sizes.treeViewItemFontPoints", "12"},
      {"look.sizes.treeViewSectionFontPoints", "12"},
      {"look.sizes.scrollbarWidth", "10"},
      {"type(look.sizes.scrollbarWidth)", "number"},
      {"look.fonts.textEditor", "Roboto-Droid-Regular.ttf"},
      {"look.fonts.treeViewItem", "Roboto-Droid-Regular.ttf"},
      {"look.fonts.treeViewSection", "Roboto-Droid-Medium.ttf"},
      {"look.colors.noSuchColour", "nil"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Run(std::string("return ") + c.expression), c.value) << c.expression;
  }
}

TEST_F(ScriptLookTest, AssigningAValueRaisesTheReadOnlyError) {
  SetLookDefaults(L);
  EXPECT_EQ(Run("look.colors.darkSelection = 5"), "error: property 'darkSelection' is read-only");
  EXPECT_EQ(Run("look.sizes.scrollbarWidth = 12"), "error: property 'scrollbarWidth' is read-only");
  EXPECT_EQ(Run("look.fonts.textEditor = 'x.ttf'"), "error: property 'textEditor' is read-only");
  // The refused assignment must not have changed the value.
  EXPECT_EQ(Run("return look.colors.darkSelection"), "525036287");
  // pcall from a script catches it like any script error.
  EXPECT_EQ(Run("local ok, e = pcall(function() look.sizes.scrollbarWidth = 1 end) return e"),
            "property 'scrollbarWidth' is read-only");
}

TEST_F(ScriptLookTest, ASecondRegistrationReusesItsOwnTables) {
  SetLookDefaults(L);
  // The globals keep the old tables alive, so the == below compares identity and cannot match a
  // new table at a reused address.
  ASSERT_EQ(Run("keptLook, keptColors = look, look.colors; look.extra = 1; return true"), "true");
  SetLookDefaults(L);
  EXPECT_EQ(Run("return look == keptLook and look.colors == keptColors and look.extra == 1"),
            "true");
  EXPECT_EQ(Run("return look.colors.darkSelection"), "525036287");
  EXPECT_EQ(Run("look.colors.darkSelection = 1"), "error: property 'darkSelection' is read-only");
  // Registration has to leave the Lua stack as it found it.
  EXPECT_EQ(lua_gettop(L), 0);
}

// Whatever a script left under these names before the registration is
// replaced by the registration's own tables, never a failure.
TEST_F(ScriptLookTest, ValuesTheScriptMadeItselfAreReplaced) {
  // The chunks cover missing and wrongly typed sub-tables, metatables that raise errors or invent
  // values, a locked metatable, and a look that is no table at all. An error raised by a script's
  // metamethod must not escape from the registration, since the direct call below has no pcall
  // around it.
  const char* chunks[] = {
      "look = {}",
      "look = { colors = { darkSelection = 1 }, sizes = 4 }",
      "look = { colors = setmetatable({}, { __newindex = function() error('no') end }) }",
      "look = { fonts = setmetatable({}, { __index = function() return 'mine' end }), "
      "sizes = setmetatable({}, { __metatable = 'locked' }) }",
      "look = setmetatable({}, { __index = function() error('strict') end, "
      "__newindex = function() error('strict') end })",
      "look = 'a text'",
      "look = 42",
  };
  for (const char* chunk : chunks) {
    ASSERT_EQ(Run(std::string(chunk) + " return true"), "true") << chunk;
    SetLookDefaults(L);
    EXPECT_EQ(Run("return look.colors.darkSelection"), "525036287") << chunk;
    EXPECT_EQ(Run("return look.sizes.scrollbarWidth"), "10") << chunk;
    EXPECT_EQ(Run("return look.fonts.textEditor"), "Roboto-Droid-Regular.ttf") << chunk;
    EXPECT_EQ(Run("look.colors.darkSelection = 1"), "error: property 'darkSelection' is read-only")
        << chunk;
    EXPECT_EQ(lua_gettop(L), 0) << chunk;
  }
}

TEST_F(ScriptLookTest, ASubTableTheScriptChangedAfterwardsIsReplacedAtTheNextRegistration) {
  SetLookDefaults(L);
  // Taking the metatable away removes the read-only guard, so the plain assignment succeeds.
  ASSERT_EQ(Run("setmetatable(look.colors, nil) look.colors.darkSelection = 3 return true"),
            "true");
  EXPECT_EQ(Run("return look.colors.darkSelection"), "3");
  SetLookDefaults(L);
  EXPECT_EQ(Run("return look.colors.darkSelection"), "525036287");
  EXPECT_EQ(Run("look.colors.darkSelection = 1"), "error: property 'darkSelection' is read-only");
}

}  // namespace
}  // namespace QuorvaneGUI
