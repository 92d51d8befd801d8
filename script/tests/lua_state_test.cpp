/*
 * Pins down what the Lua state helpers return, what they leave on the stack and how errors and
 * native exceptions end. The fixture opens the libraries in a state whose owner is the address of
 * a plain int, and tests note the stack top first and compare it after the calls.
 * LuaRunChunkLocked hands back copied values with a kind number and leaves the stack alone, while
 * LuaDoString, CallLuaFunction and LuaPCall put their results on it. The lock tests create their
 * own OS locks and destroy them after use.
 */
#include "script/lua_state.h"

#include <gtest/gtest.h>
#include <lauxlib.h>

#include <stdexcept>
#include <string>

namespace {

class LuaStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    L = zyq::CreateLuaState(&owner);
    zyq::OpenLuaLibraries(L);
  }
  void TearDown() override { zyq::DestroyLuaState(L); }
  // A failed ASSERT ends Run but not the test that called it, which carries on with the failure
  // recorded.
  void Run(const char* chunk) { ASSERT_TRUE(zyq::LuaDoString(L, chunk, 0)) << chunk; }

  // Only the address matters, as a distinct pointer to compare with what is read back.
  int owner = 0;
  lua_State* L = nullptr;
};

TEST_F(LuaStateTest, OwnerEntryAndStatePointerSurviveScripts) {
  EXPECT_EQ(zyq::GetLuaStateOwner(L), &owner);
  // Clears a global called owner and forces a full collection, to show that the owner entry
  // depends on neither.
  Run("owner = nil; local t = {}; for i = 1, 1000 do t[i] = {} end; collectgarbage()");
  EXPECT_EQ(zyq::GetLuaStateOwner(L), &owner);
  EXPECT_EQ(lua_gettop(L), 0);
  lua_getfield(L, LUA_GLOBALSINDEX, "luaStatePointer");
  EXPECT_EQ(lua_touserdata(L, -1), L);
  lua_pop(L, 1);

  // A state made directly by luaL_newstate has no owner entry: the answer is null and the lookup
  // leaves its stack empty.
  lua_State* plain = luaL_newstate();
  EXPECT_EQ(zyq::GetLuaStateOwner(plain), nullptr);
  EXPECT_EQ(lua_gettop(plain), 0);
  lua_close(plain);
}

TEST_F(LuaStateTest, LockIsRegisteredAtCreationAndNeverReplaced) {
  EXPECT_EQ(zyq::GetGlobalLuaLock(L), nullptr);  // created without a lock

  OSLockHandle first = OSCreateLock();
  OSLockHandle second = OSCreateLock();
  lua_State* withLock = zyq::CreateLuaState(&owner, first);
  EXPECT_EQ(zyq::GetGlobalLuaLock(withLock), first);
  // A component made on this state later keeps the creator's lock.
  EXPECT_FALSE(zyq::RegisterGlobalLuaLock(withLock, second));
  EXPECT_EQ(zyq::GetGlobalLuaLock(withLock), first);
  zyq::DestroyLuaState(withLock);

  // Registration succeeds here because L was created without a lock, whereas the state above
  // refused a second one.
  EXPECT_TRUE(zyq::RegisterGlobalLuaLock(L, second));
  EXPECT_EQ(zyq::GetGlobalLuaLock(L), second);
  // A value that is no userdata counts as no lock.
  lua_pushnumber(L, 5);
  // Overwrites the registry entry directly with a number. L then no longer names the lock that is
  // destroyed below, before TearDown destroys L.
  lua_setfield(L, LUA_REGISTRYINDEX, "GlobalLuaLock");
  EXPECT_EQ(zyq::GetGlobalLuaLock(L), nullptr);
  OSDestroyLock(first);
  OSDestroyLock(second);
}

TEST_F(LuaStateTest, CallLuaFunctionKeepsTheStackWhenNothingIsCalled) {
  lua_pushinteger(L, 7);  // something of the caller's
  const int top = lua_gettop(L);
  // The setups fail at successive steps: no table, a value that is not a table, a table without
  // the entry, and an entry that is a number or a table instead of a function.
  for (const char* setup : {"callbacks = nil", "callbacks = 3", "callbacks = {}",
                            "callbacks = { idle = 42 }", "callbacks = { idle = {} }"}) {
    Run(setup);
    // One result is asked for, yet a false return adds nothing to the stack, not even a nil in its
    // place.
    EXPECT_FALSE(zyq::CallLuaFunction(L, "idle", "callbacks", 1)) << setup;
    EXPECT_EQ(lua_gettop(L), top) << setup;
    EXPECT_FALSE(zyq::PushLuaFunction(L, "idle", "callbacks")) << setup;
    EXPECT_EQ(lua_gettop(L), top) << setup;
  }
  // A globals metatable that raises on unknown names stays inside.
  Run("setmetatable(_G, { __index = function(_, k) error('strict: ' .. k) end })");
  // callbacks2 is undefined, so the lookup of the table itself raises through __index, before
  // there is a function to call.
  EXPECT_FALSE(zyq::CallLuaFunction(L, "idle", "callbacks2", 0));
  EXPECT_EQ(lua_gettop(L), top);
  // Without this reset the next script would raise as well, since it reads count before that
  // global exists.
  Run("setmetatable(_G, nil)");

  Run("callbacks = { idle = function() count = (count or 0) + 1; return 'a', 'b' end }");
  EXPECT_TRUE(zyq::CallLuaFunction(L, "idle", "callbacks", 1));
  // The function returns 'a' and 'b', but only the one requested value stays, and it is the first.
  EXPECT_EQ(lua_gettop(L), top + 1);
  EXPECT_STREQ(lua_tostring(L, -1), "a");
  lua_pop(L, 1);

  Run("function broken() error('no') end");
  // Two results were requested, but after an error neither they nor the message remain.
  EXPECT_FALSE(zyq::CallLuaFunction(L, "broken", nullptr, 2));
  EXPECT_EQ(lua_gettop(L), top);
  EXPECT_TRUE(zyq::CallLuaFunction(L, "broken2", nullptr, 0) == false);
  EXPECT_EQ(lua_gettop(L), top);
}

TEST_F(LuaStateTest, PushAndCallWithAnArgument) {
  Run("function twice(x) return x * 2 end; function fail(x) error('bad ' .. x) end");
  const int top = lua_gettop(L);
  // PushLuaFunction leaves the function on top, so arguments are pushed after it. LuaPCall then
  // removes function and argument and leaves the single result, 21 * 2 = 42.
  ASSERT_TRUE(zyq::PushLuaFunction(L, "twice", nullptr));
  lua_pushnumber(L, 21);
  ASSERT_TRUE(zyq::LuaPCall(L, 1, 1));
  EXPECT_EQ(lua_tonumber(L, -1), 42);
  lua_pop(L, 1);

  ASSERT_TRUE(zyq::PushLuaFunction(L, "fail", nullptr));
  lua_pushnumber(L, 1);
  // A failed LuaPCall clears the function, its argument and the error message, unlike LuaDoString,
  // which keeps the message when values were asked for.
  EXPECT_FALSE(zyq::LuaPCall(L, 1, 1));
  EXPECT_EQ(lua_gettop(L), top);
}

// A native function that throws an exception of its own (not through the
// binding layer): the protected call fails, nothing escapes.
int ThrowingFunction(lua_State*) {
  throw std::runtime_error("native failure");
}

TEST_F(LuaStateTest, NativeExceptionsEndTheProtectedCall) {
  lua_register(L, "throwing", ThrowingFunction);
  Run("callbacks = { initialize = function() throwing() end }");
  const int top = lua_gettop(L);
  EXPECT_FALSE(zyq::CallLuaFunction(L, "initialize", "callbacks", 0));
  EXPECT_EQ(lua_gettop(L), top);
  EXPECT_FALSE(zyq::LuaDoString(L, "throwing()", 1));
  // The script side sees a fixed text and not the exception's own "native failure".
  EXPECT_STREQ(lua_tostring(L, -1), "native exception in a script call");
  lua_pop(L, 1);
  testing::internal::CaptureStdout();
  zyq::LuaChunkResult result = zyq::LuaRunChunkLocked(L, nullptr, "throwing()");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error: native exception in a script call\n");
  EXPECT_TRUE(result.error);
  EXPECT_EQ(lua_gettop(L), top);
}

TEST_F(LuaStateTest, RunChunkLockedReturnsKindsAndValues) {
  lua_pushstring(L, "caller's");
  const int top = lua_gettop(L);
  zyq::LuaChunkResult result = zyq::LuaRunChunkLocked(L, nullptr, "return 640, nil, '2', true, {}");
  EXPECT_FALSE(result.error);
  ASSERT_EQ(result.values.size(), 5u);
  // The numbers equal Lua's type constants for number, nil, string and boolean. The table comes
  // back as -1, as does the light userdata in the ReadLuaValue test.
  const int kinds[] = {3, 0, 4, 1, -1};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(result.values[i].kind, kinds[i]) << i;
  EXPECT_EQ(result.values[0].number, 640.0);
  EXPECT_EQ(result.values[2].text, "2");
  EXPECT_EQ(result.values[2].number, 0.0);  // a string stays a string
  EXPECT_TRUE(result.values[3].flag);
  EXPECT_FALSE(result.values[1].flag);
  EXPECT_EQ(lua_gettop(L), top);

  result = zyq::LuaRunChunkLocked(L, nullptr, "x = 1");
  EXPECT_FALSE(result.error);
  // A chunk without a return gives an empty list, not a single nil.
  EXPECT_TRUE(result.values.empty());

  result = zyq::LuaRunChunkLocked(L, nullptr, "return #arg, 'a\\0b'");
  ASSERT_EQ(result.values.size(), 2u);
  EXPECT_EQ(result.values[0].number, 0.0);
  // The explicit length 3 is needed because a string built from the bare literal would stop at the
  // zero byte.
  EXPECT_EQ(result.values[1].text, std::string("a\0b", 3));
  EXPECT_EQ(lua_gettop(L), top);
}

TEST_F(LuaStateTest, RunChunkLockedReportsRunTimeErrorsOnLineTwo) {
  const int top = lua_gettop(L);
  testing::internal::CaptureStdout();
  zyq::LuaChunkResult result = zyq::LuaRunChunkLocked(L, nullptr, "error('boom')");
  std::string output = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(result.error);
  EXPECT_TRUE(result.values.empty());
  EXPECT_EQ(output.rfind("Error: ", 0), 0u) << output;
  EXPECT_NE(output.find("]:2: boom\n"), std::string::npos) << output;
  EXPECT_EQ(lua_gettop(L), top);

  // A chunk that does not compile: the error flag and no output.
  testing::internal::CaptureStdout();
  result = zyq::LuaRunChunkLocked(L, nullptr, "return )");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_TRUE(result.error);
  EXPECT_EQ(lua_gettop(L), top);

  // The shell's own question, answered by a script without the callback.
  Run("package.preload.app_info = function() return { defaultViewWidth = 900, "
      "defaultViewHeight = 600 } end");
  result = zyq::LuaRunChunkLocked(
      L, nullptr,
      "local appInfo = require 'app_info'; if callbacks and callbacks.getInitialWindowSize "
      "then return callbacks.getInitialWindowSize() else return appInfo.defaultViewWidth, "
      "appInfo.defaultViewHeight end");
  ASSERT_EQ(result.values.size(), 2u);
  EXPECT_EQ(result.values[0].number, 900.0);
  EXPECT_EQ(result.values[1].number, 600.0);
}

// Reports whether another thread can take the lock right now.
int LockFreeElsewhere(lua_State* L) {
  auto lock = static_cast<OSLockHandle>(lua_touserdata(L, lua_upvalueindex(1)));
  struct Probe {
    OSLockHandle lock;
    bool taken = false;
  } probe{lock};
  // The attempt is made from another thread because a lock that its holder may enter again would
  // tell nothing from this one. probe lives in this stack frame, so the thread has to be finished
  // with it before the function reads taken and returns.
  OSThreadHandle thread = OSStartThread(
      [](void* argument) -> std::uint32_t {
        auto* p = static_cast<Probe*>(argument);
        p->taken = OSTryEnterLock(p->lock);
        // Given back at once, so the probe itself does not leave the lock held.
        if (p->taken) OSLeaveLock(p->lock);
        return 0;
      },
      &probe);
  OSStopThread(thread);
  lua_pushboolean(L, probe.taken);
  return 1;
}

TEST_F(LuaStateTest, RunChunkLockedHoldsTheLockDuringTheChunkOnly) {
  OSLockHandle lock = OSCreateLock();
  lua_pushlightuserdata(L, lock);
  lua_pushcclosure(L, LockFreeElsewhere, 1);
  lua_setglobal(L, "lockFreeElsewhere");
  zyq::LuaChunkResult result = zyq::LuaRunChunkLocked(L, lock, "return lockFreeElsewhere()");
  ASSERT_EQ(result.values.size(), 1u);
  // False is the expected answer: the chunk runs inside the lock, so the other thread cannot take
  // it.
  EXPECT_FALSE(result.values[0].flag);
  // Released after an error too.
  testing::internal::CaptureStdout();
  zyq::LuaRunChunkLocked(L, lock, "error('x')");
  testing::internal::GetCapturedStdout();
  // Passes no lock this time, so the probe shows whether the failing run above released the one it
  // held.
  result = zyq::LuaRunChunkLocked(L, nullptr, "return lockFreeElsewhere()");
  ASSERT_EQ(result.values.size(), 1u);
  EXPECT_TRUE(result.values[0].flag);
  OSDestroyLock(lock);
}

TEST_F(LuaStateTest, DoStringKeepsExactlyKeepCountValues) {
  lua_pushstring(L, "caller's");
  const int top = lua_gettop(L);
  EXPECT_TRUE(zyq::LuaDoString(L, "return 5", 2));
  ASSERT_EQ(lua_gettop(L), top + 2);
  // One value was returned and two were asked for, so 5 sits below a nil that fills the gap.
  EXPECT_EQ(lua_tonumber(L, -2), 5);
  EXPECT_TRUE(lua_isnil(L, -1));
  lua_settop(L, top);

  EXPECT_TRUE(zyq::LuaDoString(L, "return 1, 2, 3", 1));
  ASSERT_EQ(lua_gettop(L), top + 1);
  EXPECT_EQ(lua_tonumber(L, -1), 1);
  lua_settop(L, top);

  EXPECT_FALSE(zyq::LuaDoString(L, "error('failed here', 0)", 2));
  ASSERT_EQ(lua_gettop(L), top + 2);
  // Level 0 in error leaves out the position, so the text is exact. The message takes the first
  // kept slot and a nil fills the second.
  EXPECT_STREQ(lua_tostring(L, -2), "failed here");
  EXPECT_TRUE(lua_isnil(L, -1));
  lua_settop(L, top);

  EXPECT_FALSE(zyq::LuaDoString(L, "this is not lua", 0));
  EXPECT_EQ(lua_gettop(L), top);
  EXPECT_TRUE(zyq::LuaDoString(L, "return 1", 0));
  EXPECT_EQ(lua_gettop(L), top);
}

TEST_F(LuaStateTest, ReadLuaValueDoesNotConvert) {
  lua_pushstring(L, "12");
  lua_pushnumber(L, 12);
  lua_pushlightuserdata(L, &owner);
  lua_pushboolean(L, 0);
  // From -4 up to -1 the stack holds the string "12", the number 12, a light userdata and false.
  // Lua would convert between the first two on request, so the zero number and the empty text
  // prove that no conversion was made.
  EXPECT_EQ(zyq::ReadLuaValue(L, -4).kind, 4);
  EXPECT_EQ(zyq::ReadLuaValue(L, -4).number, 0.0);
  EXPECT_EQ(zyq::ReadLuaValue(L, -3).kind, 3);
  EXPECT_EQ(zyq::ReadLuaValue(L, -3).text, "");
  EXPECT_EQ(zyq::ReadLuaValue(L, -2).kind, -1);
  EXPECT_EQ(zyq::ReadLuaValue(L, -1).kind, 1);
  EXPECT_FALSE(zyq::ReadLuaValue(L, -1).flag);
  // lua_tolstring changes a number on the stack into a string in place, so the types are checked
  // again after the reads.
  EXPECT_EQ(lua_type(L, -4), LUA_TSTRING);
  EXPECT_EQ(lua_type(L, -3), LUA_TNUMBER);
  lua_settop(L, 0);
}

TEST_F(LuaStateTest, LibrariesAndTableCreate) {
  // The arguments of table.create only reserve room, so the length stays 0 even for (4, 2). A nil
  // first argument is accepted as if it were left out.
  zyq::LuaChunkResult result = zyq::LuaRunChunkLocked(
      L, nullptr,
      "return type(string), type(table), type(io), type(os), type(math), type(debug), "
      "type(package), #table.create(4, 2), #table.create(), type(table.create(nil, 3))");
  ASSERT_EQ(result.values.size(), 10u);
  for (int i = 0; i < 7; ++i) EXPECT_EQ(result.values[i].text, "table") << i;
  EXPECT_EQ(result.values[7].number, 0.0);
  EXPECT_EQ(result.values[8].number, 0.0);
  EXPECT_EQ(result.values[9].text, "table");

  // Bad and absurd sizes are argument errors, a negative one counts as 0.
  EXPECT_FALSE(zyq::LuaDoString(L, "table.create('x')", 1));
  EXPECT_NE(std::string(lua_tostring(L, -1)).find("bad argument #1"), std::string::npos);
  lua_pop(L, 1);
  EXPECT_FALSE(zyq::LuaDoString(L, "table.create(1e12)", 0));
  EXPECT_TRUE(zyq::LuaDoString(L, "assert(#table.create(-5, -1) == 0)", 0));
}

}  // namespace
