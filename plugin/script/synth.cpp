// The script table synth. Every function finds the controller through the
// state's owner; none takes the Lua lock (scripts run under it already).

#include "plugin/script/synth.h"

#include <lauxlib.h>
#include <lua.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/special_requests.h"
#include "plugin/multi_parameter_controller.h"
#include "plugin/script/midi_map_controller.h"
#include "script/lua_state.h"

namespace {

// luaL_error does not return, so the dereference is never reached with a null owner.
SynthTableHost& Controller(lua_State* L) {
  auto* controller = static_cast<SynthTableHost*>(zyq::GetLuaStateOwner(L));
  if (controller == nullptr) luaL_error(L, "synth: this Lua state has no synth controller");
  return *controller;
}

// 1-based script index to 0-based; 0 addresses the first parameter too.
uint64_t ParameterIndex(lua_Integer i) {
  // Negative indices land on 0 as well, so callers need to check only the upper bound.
  return i >= 1 ? static_cast<uint64_t>(i - 1) : 0;
}

// Integer remainder that keeps the sign of a negative argument.
uint32_t Byte(lua_State* L, int index) {
  // The fraction is dropped first. 300 gives 44; -1 stays -1 and wraps to 0xFFFFFFFF, so in the
  // callers' sums it takes one away from the bytes above.
  const auto v = static_cast<long long>(luaL_checknumber(L, index));
  return static_cast<uint32_t>(v % 256);
}

// Copies values that the DSP changed by itself back to the stored values and, for host parameters,
// to the parameter controller.
int RefreshParameters(lua_State* L) {
  SynthTableHost& c = Controller(L);
  const auto count = static_cast<lua_Integer>(c.ParameterCount());
  lua_Integer first = luaL_optinteger(L, 1, 1);
  lua_Integer last = luaL_optinteger(L, 2, count);
  // Runs before the DSP is read, and also when there is no DSP.
  c.SyncParameters();
  if (c.Dsp() == nullptr) return 0;
  // The range is clamped, not refused: with 10 parameters, (0, 999) visits 1 to 10, and a first
  // above last visits none.
  first = std::max<lua_Integer>(first, 1);
  last = std::min(last, count);
  for (lua_Integer i = first; i <= last; ++i) {
    const auto p = static_cast<uint64_t>(i - 1);
    const float v = c.Dsp()->GetParameter(p);
    // Skipping equal values keeps the parameter controller from being called for parameters that
    // did not move.
    if (v == c.DspValue(p)) continue;
    c.SetDspValue(p, v, false);
    if (p < c.HostParameterCount() && c.ParameterController() != nullptr)
      c.ParameterController()->SetParameter(p, v);
  }
  return 0;
}

int Timestamp(lua_State* L) {
  lua_pushnumber(L, PerformanceClock());
  return 1;
}

int Reset(lua_State* L) {
  Controller(L).Reset();
  return 0;
}

int GetParameter(lua_State* L) {
  SynthTableHost& c = Controller(L);
  // Takes the last argument, so synth.getParameter(5) and synth:getParameter(5) both work. With no
  // argument the error names argument 1.
  const uint64_t p = ParameterIndex(luaL_checkinteger(L, std::max(1, lua_gettop(L))));
  if (p >= c.ParameterCount()) {
    lua_pushnil(L);
  } else if (p < c.HostParameterCount() && c.ParameterController() != nullptr) {
    lua_pushnumber(L, c.ParameterController()->GetParameter(p));
  } else {
    lua_pushnumber(L, c.DspValue(p));
  }
  return 1;
}

// Stores the value first, in the parameter controller for host parameters and in the DSP value for
// the rest, and then decides whether the DSP gets it at once. An inactive plug-in writes through
// directly; an active one does so only for an immediate change while suspended. An active, plain
// change of a host parameter therefore reaches only the parameter controller here.
void SetParameterCommon(lua_State* L) {
  SynthTableHost& c = Controller(L);
  const uint64_t p = ParameterIndex(luaL_checkinteger(L, 1));
  const auto v = static_cast<float>(luaL_checknumber(L, 2));
  const bool immediate = lua_toboolean(L, 3) != 0;
  // An index past the end is ignored without an error, where GetParameter answers nil.
  if (p >= c.ParameterCount()) return;
  const bool active = c.IsActive();
  if (p < c.HostParameterCount()) {
    if (c.ParameterController() != nullptr) c.ParameterController()->SetParameter(p, v);
  } else {
    c.SetDspValue(p, v, active);
  }
  if (c.Dsp() == nullptr) return;
  if (!active) {
    // The other parameters had their DSP value stored above, with active false, so only host
    // parameters still need it.
    if (p < c.HostParameterCount()) c.SetDspValue(p, v, false);
    c.Dsp()->SetParameter(p, v);
  } else if (immediate && c.SuspendCount() > 0) {
    c.SetDspValue(p, v, false);
    c.Dsp()->SetParameter(p, v);
  }
}

int SetParameter(lua_State* L) {
  SetParameterCommon(L);
  return 0;
}

int SetParameterWithoutAutomation(lua_State* L) {
  // Needs a name: an unnamed temporary would end before SetParameterCommon runs.
  ParameterAutomationGuard guard(Controller(L).ParameterController());
  SetParameterCommon(L);
  return 0;
}

int BeginParameterChange(lua_State* L) {
  SynthTableHost& c = Controller(L);
  const uint64_t p = ParameterIndex(luaL_checkinteger(L, 1));
  // Indices beyond the host parameters are ignored, as the parameter controller deals only with
  // those.
  if (p < c.HostParameterCount() && c.ParameterController() != nullptr)
    c.ParameterController()->BeginParameterChange(p);
  return 0;
}

int EndParameterChange(lua_State* L) {
  SynthTableHost& c = Controller(L);
  const uint64_t p = ParameterIndex(luaL_checkinteger(L, 1));
  if (p < c.HostParameterCount() && c.ParameterController() != nullptr)
    c.ParameterController()->EndParameterChange(p);
  return 0;
}

int GetDSPAtomicSlot(lua_State* L) {
  SynthTableHost& c = Controller(L);
  float v = 0.0f;
  // Wrong arguments read as 0 rather than raising an error.
  if (lua_gettop(L) == 1 && lua_isnumber(L, 1)) {
    const lua_Number n = lua_tonumber(L, 1);
    // Checked before the cast, so NaN and negative numbers never become an index. 0.5 reads slot
    // 0.
    if (n >= 0 && n <= kDSPAtomicSlotCount - 1) {
      // Keeps the slot read from moving ahead of this thread's earlier memory accesses.
      std::atomic_thread_fence(std::memory_order_seq_cst);
      v = c.GetSlot(static_cast<int>(n));
    }
  }
  lua_pushnumber(L, v);
  return 1;
}

int SetDSPAtomicSlot(lua_State* L) {
  SynthTableHost& c = Controller(L);
  // Unlike most setters here, a bad call is dropped silently, extra arguments included.
  if (lua_gettop(L) != 2 || !lua_isnumber(L, 1) || !lua_isnumber(L, 2)) return 0;
  const lua_Number n = lua_tonumber(L, 1);
  if (n >= 0 && n <= kDSPAtomicSlotCount - 1)
    c.SetSlot(static_cast<int>(n), static_cast<float>(lua_tonumber(L, 2)));
  return 0;
}

// Both inject functions answer whether the batch was queued: a batch that
// does not fit in the free part of the queue is refused whole.
int InjectMIDI(lua_State* L) {
  SynthTableHost& c = Controller(L);
  // Arguments come in fours: three bytes and a time. The division drops an incomplete last group,
  // so 9 arguments make 2 messages.
  const int groups = lua_gettop(L) / 4;
  std::vector<SynthTableHost::QueuedMidi> batch;
  batch.reserve(static_cast<size_t>(groups));
  for (int g = 0; g < groups; ++g) {
    const int base = g * 4;
    // The first byte is the lowest: 0x90, 60, 100 becomes 0x643C90.
    const uint32_t message =
        Byte(L, base + 1) + Byte(L, base + 2) * 256 + Byte(L, base + 3) * 65536;
    batch.push_back({message, luaL_checknumber(L, base + 4), 0.0f});
  }
  // The batch is complete before it is queued, so a bad argument in a later group raises its error
  // with nothing queued.
  lua_pushboolean(L, c.QueueMidi(batch.data(), static_cast<uint32_t>(batch.size())));
  return 1;
}

int InjectMIDISpecial(lua_State* L) {
  SynthTableHost& c = Controller(L);
  const int groups = lua_gettop(L) / 4;
  std::vector<SynthTableHost::QueuedMidi> batch;
  batch.reserve(static_cast<size_t>(groups));
  for (int g = 0; g < groups; ++g) {
    const int base = g * 4;
    // A group here is two bytes, a value and a time. 0xF0 fills the low byte, so 1 and 2 give
    // 0x0201F0.
    const uint32_t message = 0xF0u + Byte(L, base + 1) * 256 + Byte(L, base + 2) * 65536;
    const auto value = static_cast<float>(luaL_checknumber(L, base + 3));
    // The time is rounded to single precision, while InjectMIDI keeps the full double: 16777217
    // becomes 16777216.
    const auto time = static_cast<double>(static_cast<float>(luaL_checknumber(L, base + 4)));
    batch.push_back({message, time, value});
  }
  lua_pushboolean(L, c.QueueMidi(batch.data(), static_cast<uint32_t>(batch.size())));
  return 1;
}

int SkipInjectedMIDI(lua_State* L) {
  lua_pushboolean(L, Controller(L).SkipInjectedMidi());
  return 1;
}

int GetSamplingRate(lua_State* L) {
  lua_pushnumber(L, Controller(L).SampleRate());
  return 1;
}

int IsInSafeContext(lua_State* L) {
  lua_pushboolean(L, Controller(L).SuspendCount() > 0);
  return 1;
}

int EnableMIDILinks(lua_State* L) {
  MidiMap& map = Controller(L).EnsureMidiMap();
  lua_getglobal(L, "synth");
  // A script may have replaced the global, in which case there is nowhere to put the map, though
  // it has been created.
  if (!lua_istable(L, -1)) return 0;
  // Each call boxes the same map in a new userdata, which replaces the one in the field.
  PushMidiMapUserdata(L, &map);
  lua_setfield(L, -2, "midiMapController");
  return 0;
}

int GetSynthOutputFloat(lua_State* L) {
  SynthTableHost& c = Controller(L);
  const lua_Integer n = luaL_checkinteger(L, 1);
  const auto count = static_cast<lua_Integer>(c.OutputFloatCount());
  // Out of range is an error here, not nil as in GetParameter.
  if (n < 1 || n > count)
    return luaL_error(L, "Bad synth state index: %d, should be between 1 and %d",
                      static_cast<int>(n), static_cast<int>(count));
  lua_pushnumber(L, c.ReadOutputFloat(static_cast<uint64_t>(n - 1)));
  return 1;
}

int OutputFloatsChanged(lua_State* L) {
  lua_pushboolean(L, Controller(L).OutputFloatsChanged());
  return 1;
}

int GetAllOutputFloats(lua_State* L) {
  SynthTableHost& c = Controller(L);
  lua_createtable(L, static_cast<int>(c.OutputFloatCount()), 0);
  for (uint64_t i = 0; i < c.OutputFloatCount(); ++i) {
    lua_pushnumber(L, c.ReadOutputFloat(i));
    // Pops the value, so the table is back on top for the next round; output 0 goes to key 1.
    lua_rawseti(L, -2, static_cast<int>(i + 1));
  }
  return 1;
}

int DebugPrint(lua_State* L) {
  std::string line;
  // Counted before tostring is pushed, so the loop covers just the arguments.
  const int n = lua_gettop(L);
  // Looks up the global at call time, so a tostring redefined by the script is used.
  lua_getglobal(L, "tostring");
  for (int i = 1; i <= n; ++i) {
    lua_pushvalue(L, -1);
    lua_pushvalue(L, i);
    lua_call(L, 1, 1);
    size_t length = 0;
    const char* text = lua_tolstring(L, -1, &length);
    // Texts are joined without a separator: ("a", 1) prints "a1". A result that is neither string
    // nor number adds nothing.
    if (text != nullptr) line.append(text, length);
    lua_pop(L, 1);
  }
  line += "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  return 0;
}

int SetSoftClipping(lua_State* L) {
  Controller(L).SetSoftClipping(lua_toboolean(L, 1) != 0);
  return 0;
}

// The reference record handed to the engine for a table argument.
struct LuaTableReference {
  // A null state means that no reference was taken.
  lua_State* state;
  int reference;
};

// Converts a data argument to a pointer; table references are released by
// the caller through tableRef.
void* DataPointer(lua_State* L, int index, LuaTableReference& tableRef, bool allowTable) {
  switch (lua_type(L, index)) {
    case LUA_TNONE:
    case LUA_TNIL:
      return nullptr;
    case LUA_TLIGHTUSERDATA:
      return lua_touserdata(L, index);
    case LUA_TSTRING:
    case LUA_TNUMBER:
      // For a number this turns the stack slot itself into a string. The pointer belongs to Lua
      // and holds while the value stays on the stack.
      return const_cast<char*>(lua_tostring(L, index));
    case LUA_TTABLE:
      if (allowTable) {
        // luaL_ref pops what it stores, so a copy is pushed and the argument keeps its place. The
        // returned pointer is to the caller's record, which must live through the request.
        lua_pushvalue(L, index);
        tableRef = {L, luaL_ref(L, LUA_REGISTRYINDEX)};
        return &tableRef;
      }
      [[fallthrough]];
    default:
      luaL_typerror(L, index, "light userdata, string, number, table or nil");
      return nullptr;
  }
}

// The requests that take and fill native strings: only
// specialRequestReturningString may send them.
bool TakesNativeStrings(int32_t request) {
  return request == kRequestGetPatchText || request == kRequestLoadPatchText;
}

int SpecialRequest(lua_State* L) {
  SynthTableHost& c = Controller(L);
  const auto request = static_cast<int32_t>(luaL_checkinteger(L, 1));
  LuaTableReference tableRef{nullptr, LUA_NOREF};
  void* data = DataPointer(L, 2, tableRef, true);
  int64_t number = 0;
  void* result = nullptr;
  // Only a real number counts; the string "5" leaves result null.
  if (lua_type(L, 3) == LUA_TNUMBER) {
    number = static_cast<int64_t>(lua_tonumber(L, 3));
    result = &number;
  }
  int64_t answer = 0;
  // A request held back here answers 0.
  if (!TakesNativeStrings(request)) answer = c.DoSpecialRequest(request, data, result);
  // Released after the request, as the registry entry keeps the table alive while the engine uses
  // it.
  if (tableRef.state != nullptr) luaL_unref(L, LUA_REGISTRYINDEX, tableRef.reference);
  // Only the low 32 bits reach the script: 0x100000001 arrives as 1.
  lua_pushinteger(L, static_cast<lua_Integer>(static_cast<int32_t>(answer)));
  return 1;
}

int SpecialRequestReturningString(lua_State* L) {
  SynthTableHost& c = Controller(L);
  const auto request = static_cast<int32_t>(luaL_checkinteger(L, 1));
  std::string text;
  std::string* data = nullptr;
  if (lua_type(L, 2) == LUA_TSTRING || lua_type(L, 2) == LUA_TNUMBER) {
    size_t length = 0;
    const char* bytes = lua_tolstring(L, 2, &length);
    // Copied with its length, so zero bytes survive and the engine works on its own string, not on
    // Lua's.
    text.assign(bytes, length);
    data = &text;
  }
  std::string result;
  const int64_t answer = c.DoSpecialRequest(request, data, &result);
  // The text is pushed first, so scripts receive text, then answer.
  lua_pushlstring(L, result.data(), result.size());
  lua_pushinteger(L, static_cast<lua_Integer>(static_cast<int32_t>(answer)));
  return 2;
}

int SpecialRequestWithPtrAndString(lua_State* L) {
  SynthTableHost& c = Controller(L);
  const auto request = static_cast<int32_t>(luaL_checkinteger(L, 1));
  // Stays empty because tables are refused for both pointers, so there is nothing to release.
  LuaTableReference unused{nullptr, LUA_NOREF};
  void* a = DataPointer(L, 2, unused, false);
  void* b = DataPointer(L, 3, unused, false);
  int64_t answer = 0;
  if (!TakesNativeStrings(request)) answer = c.DoSpecialRequest(request, a, b);
  lua_pushinteger(L, static_cast<lua_Integer>(static_cast<int32_t>(answer)));
  return 1;
}

int GetLuaState(lua_State* L) {
  SynthTableHost& c = Controller(L);
  // This is the calling thread's state: from a coroutine it is the coroutine, not the main state.
  lua_pushlightuserdata(L, L);
  lua_pushlightuserdata(L, c.GetLuaLock());
  return 2;
}

int DoSynthMonitor(lua_State* L) {
  Controller(L).RunIdleWork();
  return 0;
}

int EnableAutomaticSynthMonitor(lua_State* L) {
  Controller(L).SetAutoIdle(true);
  return 0;
}

int DisableAutomaticSynthMonitor(lua_State* L) {
  Controller(L).SetAutoIdle(false);
  return 0;
}

int SetUseLegacyMeter(lua_State* L) {
  // Takes no argument, and the table offers no function to switch back.
  Controller(L).SetLegacyMeter();
  return 0;
}

// The names are what scripts call; the null entry ends the loop in RegisterSynthTable.
const luaL_Reg kSynthFunctions[] = {
    {"refreshParameters", RefreshParameters},
    {"timestamp", Timestamp},
    {"reset", Reset},
    {"getParameter", GetParameter},
    {"setParameter", SetParameter},
    {"setParameterWithoutAutomation", SetParameterWithoutAutomation},
    {"beginParameterChange", BeginParameterChange},
    {"endParameterChange", EndParameterChange},
    {"getDSPAtomicSlot", GetDSPAtomicSlot},
    {"setDSPAtomicSlot", SetDSPAtomicSlot},
    {"injectMIDI", InjectMIDI},
    {"injectMIDISpecial", InjectMIDISpecial},
    {"skipInjectedMIDI", SkipInjectedMIDI},
    {"getSamplingRate", GetSamplingRate},
    {"isInSafeContext", IsInSafeContext},
    {"enableMIDILinks", EnableMIDILinks},
    {"getSynthOutputFloat", GetSynthOutputFloat},
    {"outputFloatsChanged", OutputFloatsChanged},
    {"getAllOutputFloats", GetAllOutputFloats},
    {"debugPrint", DebugPrint},
    {"setSoftClipping", SetSoftClipping},
    {"specialRequest", SpecialRequest},
    {"specialRequestReturningString", SpecialRequestReturningString},
    {"specialRequestWithPtrAndString", SpecialRequestWithPtrAndString},
    {"getLuaState", GetLuaState},
    {"doSynthMonitor", DoSynthMonitor},
    {"enableAutomaticSynthMonitor", EnableAutomaticSynthMonitor},
    {"disableAutomaticSynthMonitor", DisableAutomaticSynthMonitor},
    {"setUseLegacyMeter", SetUseLegacyMeter},
    {nullptr, nullptr},
};

}  // namespace

// Builds a fresh table, so registering again drops whatever was added to the old one, such as
// midiMapController. The host serves only for the count; the functions look up the state's owner
// at each call.
void RegisterSynthTable(lua_State* L, SynthTableHost& host) {
  lua_newtable(L);
  for (const luaL_Reg* entry = kSynthFunctions; entry->name != nullptr; ++entry) {
    lua_pushcfunction(L, entry->func);
    lua_setfield(L, -2, entry->name);
  }
  // A snapshot: the field does not follow a later change of the count.
  lua_pushinteger(L, static_cast<lua_Integer>(host.ParameterCount()));
  lua_setfield(L, -2, "parameterCount");
  lua_setglobal(L, "synth");
}
