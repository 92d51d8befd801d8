/*
 * Connects Lua scripts with the plug-in's parameters on two sides. On the synth side, Init
 * registers the controller class once per Lua state and hands an instance to
 * callbacks.initMultiParameterController, which can describe parameters through SetParameterInfo.
 * On the GUI side, InstallGUIBinding stores the controller and endpoint in the registry, builds
 * the table controller, whose functions look those pointers up at each call, and then runs
 * callbacks.initParameters. LuaGUIListener carries parameter changes and messages back into the
 * GUI script under its lock. Scripts count parameters from 1 and native code from 0, so indices
 * are converted at this border.
 */
#include "plugin/script/zyq_multi_parameter_controller.h"

#include <lauxlib.h>

#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "plugin/script/zyq_value_formatters.h"
#include "script/lua_bind.h"
#include "script/lua_state.h"

namespace lua = zyq::lua;

namespace {

// Registry flag that marks a Lua state as set up. It is stored in the state itself, so a new state
// starts without it and is initialised afresh.
constexpr const char* kInitializedKey = "__zyq_multi_parameter_controller_initialized";
constexpr uint64_t kNoParameter = std::numeric_limits<uint64_t>::max();
// Script numbers at or above this are no index of any parameter.
constexpr double kIndexLimit = 18446744073709551616.0;

// The class's 1-based index: 1 is the first parameter; 0, negative numbers
// and numbers that are not numbers address none.
uint64_t ClassIndex(double i) {
  // The range is tested before the cast, because converting NaN, a negative number or one of 2^64
  // and above to uint64_t is undefined. The negated comparison also catches NaN, which i < 1.0
  // would let through. Fractions are cut off: 1.0 gives 0 and 2.9 gives 1.
  if (!(i >= 1.0) || i >= kIndexLimit) return kNoParameter;
  return static_cast<uint64_t>(i) - 1;
}

// The controller table's index: as the class's, but 0 (and below) is the
// first parameter.
uint64_t TableIndex(double i) {
  if (i >= kIndexLimit) return kNoParameter;
  // NaN lands here too and gives the first parameter, unlike in ClassIndex: 0, -3 and NaN all
  // become 0, while 2.0 becomes 1.
  if (!(i >= 1.0)) return 0;
  return static_cast<uint64_t>(i) - 1;
}

void* RegistryPointer(lua_State* L, const char* key) {
  lua_getfield(L, LUA_REGISTRYINDEX, key);
  // Gives null when the entry is nil, so callers can test the result to see whether anything is
  // registered.
  void* pointer = lua_touserdata(L, -1);
  lua_pop(L, 1);
  return pointer;
}

ZyqParameterControllerInterface* RegistryController(lua_State* L) {
  return static_cast<ZyqParameterControllerInterface*>(
      RegistryPointer(L, kParameterControllerRegistryKey));
}

ZyqGUICommunicationInterface* RegistryEndpoint(lua_State* L) {
  return static_cast<ZyqGUICommunicationInterface*>(
      RegistryPointer(L, kGUICommunicationRegistryKey));
}

void SetRegistryPointer(lua_State* L, const char* key, void* pointer) {
  if (pointer == nullptr)
    lua_pushnil(L);
  else
    lua_pushlightuserdata(L, pointer);
  lua_setfield(L, LUA_REGISTRYINDEX, key);
}

// ---------------------------------------------------------------------------
// SetParameterInfo (i, info)

// info[key] as a number, or fallback when absent; an error otherwise.
double NumberField(lua_State* L, int table, const char* key, double fallback) {
  lua_getfield(L, table, key);
  double value = fallback;
  if (!lua_isnil(L, -1)) {
    // lua_isnumber also accepts strings that read as numbers, so "0.5" passes as 0.5. luaL_error
    // does not return, so the value left on the stack needs no pop here.
    if (!lua_isnumber(L, -1)) luaL_error(L, "SetParameterInfo: '%s' must be a number", key);
    value = lua_tonumber(L, -1);
  }
  lua_pop(L, 1);
  return value;
}

// An absent field and an empty string both come back as an empty string; a caller that must tell
// them apart has to look at the field itself. A number is accepted and turned into its text.
std::string StringField(lua_State* L, int table, const char* key) {
  lua_getfield(L, table, key);
  std::string value;
  if (!lua_isnil(L, -1)) {
    if (!lua_isstring(L, -1)) luaL_error(L, "SetParameterInfo: '%s' must be a string", key);
    size_t length = 0;
    const char* text = lua_tolstring(L, -1, &length);
    value.assign(text, length);
  }
  lua_pop(L, 1);
  return value;
}

// Reads entries 1 to the table's length, in order. An absent field gives an empty list, and an
// entry that is neither string nor number raises an error that names its position.
std::vector<std::string> StringListField(lua_State* L, int table, const char* key) {
  lua_getfield(L, table, key);
  std::vector<std::string> values;
  if (!lua_isnil(L, -1)) {
    if (!lua_istable(L, -1)) luaL_error(L, "SetParameterInfo: '%s' must be a table", key);
    const int count = static_cast<int>(lua_objlen(L, -1));
    for (int n = 1; n <= count; ++n) {
      lua_rawgeti(L, -1, n);
      if (!lua_isstring(L, -1))
        luaL_error(L, "SetParameterInfo: '%s' must hold strings (entry %d)", key, n);
      size_t length = 0;
      const char* text = lua_tolstring(L, -1, &length);
      // The text is copied before the pop, since Lua may collect the string once it has left the
      // stack.
      values.emplace_back(text, length);
      lua_pop(L, 1);
    }
  }
  lua_pop(L, 1);
  return values;
}

// Script method: self is argument 1, the 1-based index argument 2 and the info table argument 3.
// All fields are read and checked before the storage is touched, so a field of the wrong type
// raises its error without leaving a half-described parameter.
int SetParameterInfo(lua_State* L) {
  auto* self = lua::CheckObject<ZyqMultiParameterController>(L, 1);
  const uint64_t index = ClassIndex(luaL_checknumber(L, 2));
  luaL_checktype(L, 3, LUA_TTABLE);
  constexpr int kInfo = 3;

  // A table under "index" makes the parameter stepped, and its length sets the default range; the
  // entries themselves are not read here.
  lua_getfield(L, kInfo, "index");
  const bool stepped = lua_istable(L, -1);
  const double steps = stepped ? static_cast<double>(lua_objlen(L, -1)) : 0.0;
  lua_pop(L, 1);

  // Each default builds on the values before it, so the order min, max, mid matters. With four
  // entries in "index" and no limits given, min is 1, max is 1 + 4 = 5 and mid is 3. Without
  // "index", a min of 2 alone gives max 3 and mid 2.5.
  const double min = NumberField(L, kInfo, "min", stepped ? 1.0 : 0.0);
  const double max = NumberField(L, kInfo, "max", stepped ? min + steps : min + 1.0);
  const double mid = NumberField(L, kInfo, "mid", min + (max - min) * 0.5);
  const std::string name = StringField(L, kInfo, "name");
  lua_getfield(L, kInfo, "canAutomate");
  const bool canAutomate = lua_toboolean(L, -1) != 0;
  lua_pop(L, 1);
  const std::string formatter = StringField(L, kInfo, "formatter");
  // Looked up a second time because StringField returns an empty string for an absent formatter as
  // well. The storage gets null when there is none, and the text, even if empty, when there is
  // one.
  lua_getfield(L, kInfo, "formatter");
  const bool hasFormatter = !lua_isnil(L, -1);
  lua_pop(L, 1);
  const double factor = NumberField(L, kInfo, "formatterFactor", 1.0);
  std::vector<std::string> valueNames = StringListField(L, kInfo, "formatterIndex");

  self->GetStorage().SetParameterInfo(index, name, static_cast<float>(min), static_cast<float>(max),
                                      static_cast<float>(mid), stepped, canAutomate,
                                      hasFormatter ? formatter.c_str() : nullptr,
                                      static_cast<float>(factor), std::move(valueNames));
  return 0;
}

void BindControllerClass(lua_State* L) {
  using Controller = ZyqMultiParameterController;
  // The lambdas that take an index pass it through ClassIndex, so a script's 1 reaches the
  // controller as 0, and 0 or a negative number as kNoParameter.
  lua::Bind(L)
      .beginClass<Controller>("ZyqMultiParameterController")
      .addFunction("BeginParameterChange",
                   [](Controller* self, double i) { self->BeginParameterChange(ClassIndex(i)); })
      .addFunction("EndParameterChange",
                   [](Controller* self, double i) { self->EndParameterChange(ClassIndex(i)); })
      .addFunction("SetParameter",
                   [](Controller* self, double i, double value) {
                     self->SetParameter(ClassIndex(i), static_cast<float>(value));
                   })
      .addFunction(
          "GetParameter",
          [](Controller* self, double i) -> double { return self->GetParameter(ClassIndex(i)); })
      .addFunction("SyncParameters", [](Controller* self) { self->SyncParameters(); })
      .addFunction("MaxNameLength",
                   [](Controller* self) -> double {
                     return static_cast<double>(self->GetStorage().MaxNameLength());
                   })
      .addFunction("MaxValueLength",
                   [](Controller* self) -> double {
                     return static_cast<double>(self->GetStorage().MaxValueLength());
                   })
      .addFunction("SetParameterInfo", &SetParameterInfo)
      .addFunction("NotifyParameterInfoChanged",
                   [](Controller* self) { self->GetStorage().UpdateDisplay(); })
      .endClass();
}

// Steps 2 to 4 of Init, run as a protected call: every failure, a script
// error or a native exception, ends as its message.
int InitBody(lua_State* L) {
  // The controller arrives as an upvalue because Init starts this function through lua_pcall
  // without arguments.
  auto* controller =
      static_cast<ZyqMultiParameterController*>(lua_touserdata(L, lua_upvalueindex(1)));
  return lua::detail::Protect(L, [&]() -> int {
    // Formatters and class are registered before the callback runs, since pushing the controller
    // needs its class and the script may use both at once.
    zyq::InitValueFormattersLua(L);
    BindControllerClass(L);
    lua_getglobal(L, "callbacks");
    if (lua_istable(L, -1))
      lua_getfield(L, -1, "initMultiParameterController");
    else
      lua_pushnil(L);
    lua::Push(L, *controller);  // the script's own copy
    lua_call(L, 1, 0);
    return 0;
  });
}

// ---------------------------------------------------------------------------
// The GUI side's table controller

template <class Body>
int Guarded(lua_State* L, Body&& body) {
  // Common wrapper for the functions of the GUI's controller table: their bodies, including the
  // argument checks that can raise errors, run inside Protect as InitBody's does.
  return lua::detail::Protect(L, std::forward<Body>(body));
}

int SetParameterFromGui(lua_State* L) {
  return Guarded(L, [L]() -> int {
    // A wrong number of arguments is ignored without an error, whereas a value of the wrong type
    // raises one through luaL_checknumber.
    if (lua_gettop(L) != 2) return 0;
    const uint64_t index = TableIndex(luaL_checknumber(L, 1));
    const auto value = static_cast<float>(luaL_checknumber(L, 2));
    if (ZyqParameterControllerInterface* controller = RegistryController(L))
      controller->SetParameter(index, value);
    return 0;
  });
}

int GetParameterFromGui(lua_State* L) {
  return Guarded(L, [L]() -> int {
    // The script gets a number back in every case that raises no error: 0 stands for a wrong
    // argument count or for no registered controller.
    double value = 0.0;
    if (lua_gettop(L) == 1) {
      const uint64_t index = TableIndex(luaL_checknumber(L, 1));
      if (ZyqParameterControllerInterface* controller = RegistryController(L))
        value = controller->GetParameter(index);
    }
    lua_pushnumber(L, value);
    return 1;
  });
}

int BeginParameterChangeFromGui(lua_State* L) {
  return Guarded(L, [L]() -> int {
    if (lua_gettop(L) != 1) return 0;
    const uint64_t index = TableIndex(luaL_checknumber(L, 1));
    if (ZyqParameterControllerInterface* controller = RegistryController(L))
      controller->BeginParameterChange(index);
    return 0;
  });
}

int EndParameterChangeFromGui(lua_State* L) {
  return Guarded(L, [L]() -> int {
    if (lua_gettop(L) != 1) return 0;
    const uint64_t index = TableIndex(luaL_checknumber(L, 1));
    if (ZyqParameterControllerInterface* controller = RegistryController(L))
      controller->EndParameterChange(index);
    return 0;
  });
}

int SyncParametersFromGui(lua_State* L) {
  return Guarded(L, [L]() -> int {
    if (ZyqParameterControllerInterface* controller = RegistryController(L))
      controller->SyncParameters();
    return 0;
  });
}

int SendFromGui(lua_State* L) {
  return Guarded(L, [L]() -> int {
    // lua_isstring is true for numbers as well, so a number is sent as its text.
    if (lua_gettop(L) != 1 || !lua_isstring(L, 1)) return 0;
    size_t length = 0;
    const char* bytes = lua_tolstring(L, 1, &length);
    if (length == 0) return 0;
    if (ZyqGUICommunicationInterface* endpoint = RegistryEndpoint(L)) endpoint->Send(bytes, length);
    return 0;
  });
}

int CheckForIncomingMessagesFromGui(lua_State* L) {
  return Guarded(L, [L]() -> int {
    if (ZyqGUICommunicationInterface* endpoint = RegistryEndpoint(L))
      endpoint->CheckForIncomingMessages();
    return 0;
  });
}

}  // namespace

void SetRegistryParameterController(lua_State* L, ZyqParameterControllerInterface* controller) {
  SetRegistryPointer(L, kParameterControllerRegistryKey, controller);
}

void SetRegistryGUICommunication(lua_State* L, ZyqGUICommunicationInterface* endpoint) {
  SetRegistryPointer(L, kGUICommunicationRegistryKey, endpoint);
}

// Works once per state. After a failure the message goes to stderr and the flag stays unset, so a
// later call tries again; the caller gets no result that tells it so.
void ZyqMultiParameterControllerLua::Init(lua_State* L, ZyqMultiParameterController* controller) {
  if (L == nullptr || controller == nullptr) return;
  lua_getfield(L, LUA_REGISTRYINDEX, kInitializedKey);
  const bool initialized = lua_toboolean(L, -1) != 0;
  lua_pop(L, 1);
  if (initialized) return;

  const int top = lua_gettop(L);
  lua_pushlightuserdata(L, controller);
  lua_pushcclosure(L, &InitBody, 1);
  if (lua_pcall(L, 0, 0, 0) != 0) {
    // The error object may be a table or nil, for which lua_tostring gives null; printing a null
    // string with %s would be undefined.
    const char* message = lua_tostring(L, -1);
    std::fprintf(stderr,
                 "Caught exception calling Lua from ZyqMultiParameterControllerLua::Init(): %s\n",
                 message != nullptr ? message : "(error object is not a string)");
    lua_settop(L, top);
    return;
  }
  lua_settop(L, top);
  // Set last, after the protected call has succeeded.
  lua_pushboolean(L, 1);
  lua_setfield(L, LUA_REGISTRYINDEX, kInitializedKey);
}

// Holds the lock from the first registry write to the end of callbacks.initParameters. A null
// controller or endpoint clears its registry entry, and the table functions that need it then do
// nothing, or return 0 in the case of getParameter.
void ZyqMultiParameterControllerLua::InstallGUIBinding(lua_State* L, OSLockHandle lock,
                                                       ZyqParameterControllerInterface* controller,
                                                       ZyqGUICommunicationInterface* endpoint) {
  if (L == nullptr) return;
  zyq::ScopedLuaLock held(lock);
  SetRegistryParameterController(L, controller);
  SetRegistryGUICommunication(L, endpoint);
  lua::Bind(L)
      .beginModule("controller")
      .addFunction("setParameter", &SetParameterFromGui)
      .addFunction("getParameter", &GetParameterFromGui)
      .addFunction("beginParameterChange", &BeginParameterChangeFromGui)
      .addFunction("endParameterChange", &EndParameterChangeFromGui)
      .addFunction("syncParameters", &SyncParametersFromGui)
      .addFunction("send", &SendFromGui)
      .addFunction("checkForIncomingMessages", &CheckForIncomingMessagesFromGui)
      .endModule();
  // Runs last, because the script may already read or set parameters from this callback and needs
  // both the table and the registry pointers for it.
  zyq::CallLuaFunction(L, "initParameters", "callbacks", 0);
}

// Passes a change on to callbacks.parameterChanged with the index and the plain value. If the
// script has no such function, the change is dropped.
void LuaGUIListener::ParameterChanged(uint64_t index, float plainValue) {
  zyq::ScopedLuaLock held(lock_);
  const int top = lua_gettop(state_);
  if (zyq::PushLuaFunction(state_, "parameterChanged", "callbacks")) {
    // Back to the script's counting: native index 0 is reported as 1, which TableIndex turns into
    // 0 again when the script passes it to getParameter. The conversion to lua_Number comes before
    // the addition, so the largest uint64_t does not wrap to 0.
    lua_pushnumber(state_, static_cast<lua_Number>(index) + 1.0);
    lua_pushnumber(state_, plainValue);
    zyq::LuaPCall(state_, 2, 0);
  }
  lua_settop(state_, top);
}

void LuaGUIListener::MessageReceived(const void* bytes, uint64_t length) {
  if (bytes == nullptr || length == 0) return;
  zyq::ScopedLuaLock held(lock_);
  const int top = lua_gettop(state_);
  if (zyq::PushLuaFunction(state_, "dispatchGUIMessage", "callbacks")) {
    // Pushed with its length, so the message may hold zero bytes, and copied by Lua, so the
    // caller's buffer need not outlive this call.
    lua_pushlstring(state_, static_cast<const char*>(bytes), static_cast<size_t>(length));
    zyq::LuaPCall(state_, 1, 0);
  }
  lua_settop(state_, top);
}
