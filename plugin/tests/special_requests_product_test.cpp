// The product scripts' module special_requests, as staged: the same names for
// the same numbers as engine/special_requests.h, and no others.

#include <gtest/gtest.h>

#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>

#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include "engine/special_requests.h"

namespace {

// QUORVANE_STAGE_ROOT is a string literal supplied from outside this source, so the test reads the
// staged scripts under that root.
const std::string kScripts = std::string(QUORVANE_STAGE_ROOT) + "/Kestrune Audio/Quorvane RK-3/lua";

struct Name {
  const char* name;
  int64_t value;
};

// Both tests work from this table, one in each direction. A constant added to the script module
// needs a row here as well, or the second test rejects its name.
constexpr Name kNames[] = {
    {"kRequestInstallScript", kRequestInstallScript},
    {"kRequestSetParameterController", kRequestSetParameterController},
    {"kRequestToggleModuleBrowser", kRequestToggleModuleBrowser},
    {"kRequestGetPatchText", kRequestGetPatchText},
    {"kRequestLoadPatchText", kRequestLoadPatchText},
    {"kRequestSetCableOpacity", kRequestSetCableOpacity},
    {"kRequestRebuildView", kRequestRebuildView},
    {"kDSPAtomicSlotCount", kDSPAtomicSlotCount},
    {"kSlotControllerValues", kSlotControllerValues},
    {"kSlotProgram", kSlotProgram},
    {"kSlotOutputLevel", kSlotOutputLevel},
    {"kSlotClipIndicator", kSlotClipIndicator},
    {"kSlotMidiActivity", kSlotMidiActivity},
    {"kSlotSafeRequest", kSlotSafeRequest},
    {"kSlotPlaying", kSlotPlaying},
    {"kSlotTempo", kSlotTempo},
    {"kSlotLoad", kSlotLoad},
    {"kSlotControllerEvent", kSlotControllerEvent},
    {"kSlotPitchBend", kSlotPitchBend},
    {"kSlotChannelPressure", kSlotChannelPressure},
    {"kSlotSlowOutputLevel", kSlotSlowOutputLevel},
    {"kSlotHeldNotes", kSlotHeldNotes},
    {"kHeldNoteSlotCount", kHeldNoteSlotCount},
    {"kSlotNoteOnSeen", kSlotNoteOnSeen},
};

// Lets unique_ptr close the state, so a failed ASSERT that leaves a test early still frees it.
struct StateCloser {
  void operator()(lua_State* L) const { lua_close(L); }
};
using State = std::unique_ptr<lua_State, StateCloser>;

// A plain state that finds the staged modules; the module's table is left on
// the stack.
State RequireModule() {
  State L(luaL_newstate());
  luaL_openlibs(L.get());
  // Replaces the default package.path instead of extending it, so require does not pick up a Lua
  // file of the same name from an installed location.
  const std::string path =
      kScripts + "/?.lua;" + kScripts + "/shared/?.lua;" + kScripts + "/synth/?.lua";
  lua_getglobal(L.get(), "package");
  lua_pushstring(L.get(), path.c_str());
  lua_setfield(L.get(), -2, "path");
  lua_pop(L.get(), 1);
  lua_getglobal(L.get(), "require");
  lua_pushstring(L.get(), "special_requests");
  // One argument, and exactly one result kept whatever require returns, so on success the module
  // is on top at index -1. On failure the message sits there and is copied into the test failure
  // before the return closes the state.
  if (lua_pcall(L.get(), 1, 1, 0) != 0) {
    ADD_FAILURE() << "require 'special_requests': " << lua_tostring(L.get(), -1);
    return nullptr;
  }
  return L;
}

TEST(SpecialRequestsModule, NamesEachNumberOfTheNativeHeader) {
  State L = RequireModule();
  ASSERT_NE(L, nullptr);
  ASSERT_TRUE(lua_istable(L.get(), -1));
  for (const Name& n : kNames) {
    lua_getfield(L.get(), -1, n.name);
    // Checked before the conversion because lua_tonumber gives 0 for a missing field, which would
    // pass for a constant whose value is 0.
    ASSERT_EQ(lua_type(L.get(), -1), LUA_TNUMBER) << n.name;
    EXPECT_EQ(static_cast<int64_t>(lua_tonumber(L.get(), -1)), n.value) << n.name;
    // Brings the module table back to -1 for the next lookup.
    lua_pop(L.get(), 1);
  }
}

TEST(SpecialRequestsModule, HoldsNoNameTheNativeHeaderLacks) {
  State L = RequireModule();
  ASSERT_NE(L, nullptr);
  ASSERT_TRUE(lua_istable(L.get(), -1));
  std::set<std::string> known;
  for (const Name& n : kNames) known.insert(n.name);
  // A nil key starts the traversal, with the table just below it at -2.
  lua_pushnil(L.get());
  while (lua_next(L.get(), -2) != 0) {
    // Drops the value but leaves the key, which lua_next needs to find the following entry.
    lua_pop(L.get(), 1);
    // Must come before lua_tostring, which turns a number key into a string in place and would
    // confuse the next lua_next.
    ASSERT_EQ(lua_type(L.get(), -1), LUA_TSTRING);
    EXPECT_EQ(known.count(lua_tostring(L.get(), -1)), 1u) << lua_tostring(L.get(), -1);
  }
}

}  // namespace
