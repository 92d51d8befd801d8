// The host extensions of GenericVSTPlugin: canDo, the vendor-specific
// requests between the engine and its wrappers, the NKS answers and
// requests with their main-thread timer, and the script table host.
#include <lauxlib.h>

#include <chrono>
#include <cstdio>
#include <cstring>

#include "plugin/gui_root/zyq_gui_imp.h"
#include "plugin/vst2/shell/generic_vst_plugin.h"
#include "plugin/vst2/shell/generic_vst_plugin_editor.h"
#include "script/lua_state.h"

namespace {

const char* const kCanDoYes[] = {
    "receiveVstEvent",           "receiveVstEvents",   "receiveVstMidiEvent",
    "receiveVstMidiEvents",      "receiveVstTimeInfo", "useCocoa",
    "zyqIsRunningOnVST3Wrapper", "NKSCallbacks",       "zyqIOConfig",
};

// NKS queries the host makes (index bytes 'N' 'I' / 'N' 'i' / 'n' 'i').
constexpr std::int32_t kNksQueryFlagByte = 0x4E49001C;
constexpr std::int32_t kNksQueryFlagWord = 0x4E490020;
constexpr std::int32_t kNksQueryOneAndZero = 0x4E69001C;
constexpr std::int32_t kNksQueryEightAndOne = 0x4E690020;
constexpr std::int32_t kNksQueryNothing = 0x6E690020;

// The host maker whose refused window resizes still count as accepted.
const char* const kResizeQuirkHostMaker = "Bitwig";

// A colour's position in this list is the byte sent to the host, so "Red" goes out as 0, "Green"
// as 6 and "Inactive" as 17. Reordering or inserting entries changes what existing scripts send.
const char* const kNoteColours[] = {
    "Red",    "Orange", "Light Orange", "Warm Yellow", "Yellow",  "Lime",
    "Green",  "Mint",   "Turquois",     "Cyan",        "Blue",    "Plum",
    "Violet", "Purple", "Magenta",      "Fuchsia",     "Default", "Inactive",
};
const char* const kNoteKinds[] = {"Default", "Control"};

// --- Script table host ------------------------------------------------------

GenericVSTPlugin* PluginOf(lua_State* L) {
  // The plug-in is looked up in the registry on each call, so nothing is bound when the table is
  // registered. A missing or non-userdata entry reads as null and raises a script error;
  // luaL_error does not return, so callers get a non-null pointer.
  lua_getfield(L, LUA_REGISTRYINDEX, "HostInstance");
  auto* plugin = static_cast<GenericVSTPlugin*>(lua_touserdata(L, -1));
  lua_pop(L, 1);
  if (plugin == nullptr) luaL_error(L, "the plug-in behind the table host is gone");
  return plugin;
}

// The option index of the string at the top of the stack; raises the
// script's option errors.
template <std::size_t N>
std::uint8_t CheckOption(lua_State* L, const char* const (&options)[N]) {
  // Numbers are refused here because lua_tostring would otherwise convert them silently.
  if (lua_type(L, -1) != LUA_TSTRING) {
    luaL_error(L, "%s expected, got %s", lua_typename(L, LUA_TSTRING), luaL_typename(L, -1));
  }
  const char* text = lua_tostring(L, -1);
  for (std::size_t i = 0; i < N; ++i) {
    if (std::strcmp(text, options[i]) == 0) return static_cast<std::uint8_t>(i);
  }
  luaL_error(L, "invalid option '%s'", text);
  return 0;
}

int HostUpdateDisplay(lua_State* L) {
  PluginOf(L)->updateDisplay();
  return 0;
}

// Expects 128 entries of the form {colour, kind, name} and sends three records for each. With
// {"Green", "Control", "Kick"} as entry 61, note 60 sends {60, 6}, then {60, 1}, then 60 followed
// by the zero-padded name. Entries are checked as they are reached, so an error at a later one
// leaves the earlier notes already sent. Without NKS the call returns before it looks at its
// argument.
int HostSetNksNoteInfo(lua_State* L) {
  GenericVSTPlugin* plugin = PluginOf(L);
  if (!plugin->IsNksEnabled()) return 0;
  if (!lua_istable(L, 1)) luaL_argerror(L, 1, "expected table as first argument of setNKSNoteInfo");
  if (lua_objlen(L, 1) != 128) {
    luaL_argerror(L, 1, "note color list must have 128 entries in setNKSNoteInfo");
  }
  for (int note = 0; note < 128; ++note) {
    lua_rawgeti(L, 1, note + 1);
    if (!lua_istable(L, -1))
      luaL_error(L, "note entry %d of setNKSNoteInfo is not a table", note + 1);
    const int entry = lua_gettop(L);

    lua_rawgeti(L, entry, 1);
    const std::uint8_t colour[2] = {static_cast<std::uint8_t>(note), CheckOption(L, kNoteColours)};
    lua_pop(L, 1);
    plugin->SendNksRecord(GenericVSTPlugin::kNksNoteColour, colour, sizeof colour);

    lua_rawgeti(L, entry, 2);
    const std::uint8_t kind[2] = {static_cast<std::uint8_t>(note), CheckOption(L, kNoteKinds)};
    lua_pop(L, 1);
    plugin->SendNksRecord(GenericVSTPlugin::kNksNoteKind, kind, sizeof kind);

    lua_rawgeti(L, entry, 3);
    if (lua_type(L, -1) != LUA_TSTRING && lua_type(L, -1) != LUA_TNUMBER) {
      luaL_error(L, "%s expected, got %s", lua_typename(L, LUA_TSTRING), luaL_typename(L, -1));
    }
    std::size_t length = 0;
    // A number is converted in place, but only in the copy on the stack; the script's table keeps
    // its number.
    const char* name = lua_tolstring(L, -1, &length);
    std::uint8_t record[1 + GenericVSTPlugin::kNksMaxNoteName + 1] = {};
    record[0] = static_cast<std::uint8_t>(note);
    // The name ends at its first zero byte or at kNksMaxNoteName, whichever comes first. The
    // record has one byte more than that and starts as zeros, so a terminator remains even after
    // the longest name.
    const std::size_t kept = std::min(strnlen(name, length), GenericVSTPlugin::kNksMaxNoteName);
    std::memcpy(record + 1, name, kept);
    // Drops both the name and the note's entry, so the stack does not grow over the 128 rounds.
    lua_pop(L, 2);
    plugin->SendNksRecord(GenericVSTPlugin::kNksNoteName, record, sizeof record);
  }
  return 0;
}

int HostSetNksNotePressed(lua_State* L) {
  GenericVSTPlugin* plugin = PluginOf(L);
  const lua_Integer note = luaL_checkinteger(L, 1);
  const bool pressed = lua_toboolean(L, 2) != 0;
  // The range check comes after this return: with NKS off an out-of-range note is ignored, while a
  // first argument that is no number has already raised an error.
  if (!plugin->IsNksEnabled()) return 0;
  // A record carries the note in one byte: other numbers are no note.
  luaL_argcheck(L, note >= 0 && note <= 127, 1, "note out of range (0 to 127)");
  const std::uint8_t record[2] = {static_cast<std::uint8_t>(note),
                                  pressed ? std::uint8_t{1} : std::uint8_t{0}};
  plugin->SendNksRecord(GenericVSTPlugin::kNksNotePressed, record, sizeof record);
  return 0;
}

int HostSupportsNks(lua_State* L) {
  lua_pushboolean(L, PluginOf(L)->IsNksEnabled() ? 1 : 0);
  return 1;
}

int HostRequestNksMainThreadCallback(lua_State* L) {
  PluginOf(L)->RequestNksMainThreadCallback();
  return 0;
}

// Window sizes are whole pixels within this bound.
constexpr lua_Integer kMaxWindowPixels = 65535;

int HostResizeWindow(lua_State* L) {
  GenericVSTPlugin* plugin = PluginOf(L);
  const lua_Integer width = luaL_checkinteger(L, 1);
  const lua_Integer height = luaL_checkinteger(L, 2);
  // Checked while still lua_Integer, before the casts to 32 bits below could change an oversized
  // value.
  luaL_argcheck(L, width >= 0 && width <= kMaxWindowPixels, 1, "window width out of range");
  luaL_argcheck(L, height >= 0 && height <= kMaxWindowPixels, 2, "window height out of range");
  lua_pushboolean(
      L, plugin->resizeWindow(static_cast<std::int32_t>(width), static_cast<std::int32_t>(height))
             ? 1
             : 0);
  return 1;
}

const luaL_Reg kHostFunctions[] = {
    {"updateProgramName", HostUpdateDisplay},
    {"updateParameters", HostUpdateDisplay},
    {"setNKSNoteInfo", HostSetNksNoteInfo},
    {"setNKSNotePressed", HostSetNksNotePressed},
    {"supportsNKS", HostSupportsNks},
    {"requestNKSMainThreadCallback", HostRequestNksMainThreadCallback},
    {"resizeWindow", HostResizeWindow},
    {nullptr, nullptr},
};

}  // namespace

void GenericVSTPlugin::RegisterHostTable(lua_State* L) {
  // luaL_register leaves the table on the stack, and the pop restores the caller's stack height.
  luaL_register(L, "host", kHostFunctions);
  lua_pop(L, 1);
}

// --- canDo and vendor-specific requests -------------------------------------

VstIntPtr GenericVSTPlugin::canDo(const char* text) {
  if (text == nullptr) return 0;
  for (const char* yes : kCanDoYes) {
    if (std::strcmp(text, yes) == 0) return 1;
  }
  if (std::strcmp(text, "hasCockosViewAsConfig") == 0) return kViewAsConfigAnswer;
  return 0;
}

// Reads or describes one of the product's bus lists, chosen by opt. answered tells a 0 that is the
// final reply (unknown command, bus out of range) from a request this method does not handle (null
// ptr, other opt), which vendorSpecific passes on to its switch. Names are handed out as pointers
// into the bus list, so they hold only while that list stays unchanged.
VstIntPtr GenericVSTPlugin::AnswerIoConfig(VstIntPtr value, void* ptr, float opt, bool& answered) {
  answered = false;
  if (ptr == nullptr) return 0;
  const std::vector<IoDescriptor>* buses = nullptr;
  if (opt == kIoConfigInputs) buses = &gProductInputs;
  if (opt == kIoConfigOutputs) buses = &gProductOutputs;
  if (buses == nullptr) return 0;
  answered = true;
  // The low byte is the command and bits 16 to 31 are the bus. A value of 0x00010003 is command 3
  // for bus 1, which writes the second bus's channel count.
  const auto command = static_cast<std::uint32_t>(value & 0xFF);
  const auto bus = static_cast<std::size_t>((static_cast<std::uint64_t>(value) >> 16) & 0xFFFF);
  switch (command) {
    case 1: {
      const std::int64_t count = static_cast<std::int64_t>(buses->size());
      std::memcpy(ptr, &count, sizeof count);
      return 1;
    }
    case 2: {
      if (bus >= buses->size()) return 0;
      const char* name = (*buses)[bus].name.c_str();
      std::memcpy(ptr, &name, sizeof name);
      return 1;
    }
    case 3: {
      if (bus >= buses->size()) return 0;
      const std::int32_t channels = (*buses)[bus].channels;
      std::memcpy(ptr, &channels, sizeof channels);
      return 1;
    }
    case 4: {
      if (bus >= buses->size()) return 0;
      const std::int32_t channels = (*buses)[bus].channels;
      const char* name = (*buses)[bus].name.c_str();
      auto* record = static_cast<unsigned char*>(ptr);
      std::memcpy(record, &channels, sizeof channels);
      // The name pointer sits at offset 8, behind the 4-byte channel count; bytes 4 to 7 are left
      // as the caller had them.
      std::memcpy(record + 8, &name, sizeof name);
      return 1;
    }
    default:
      return 0;
  }
}

VstIntPtr GenericVSTPlugin::vendorSpecific(std::int32_t index, VstIntPtr value, void* ptr,
                                           float opt) {
  if (index == kIoConfigRequest) {
    bool answered = false;
    const VstIntPtr answer = AnswerIoConfig(value, ptr, opt, answered);
    if (answered) return answer;
  }
  auto* bytes = static_cast<unsigned char*>(ptr);
  switch (index) {
    case kShortProductNameRequest: {
      if (ptr == nullptr) return 0;
      // The whole field is copied, zero-filled behind a shorter name, so ptr must have room for
      // kShortProductNameSize bytes whatever the name's length.
      char field[kShortProductNameSize] = {};
      std::memcpy(field, kShortProductName, strnlen(kShortProductName, kShortProductNameSize));
      std::memcpy(ptr, field, sizeof field);
      return 1;
    }
    case kLongParameterNameRequest:
      return 0;
    case kNksQueryFlagByte:
      if (ptr == nullptr) return 0;
      bytes[0] = 1;
      return 1;
    case kNksQueryFlagWord: {
      if (ptr == nullptr) return 0;
      const std::int64_t one = 1;
      std::memcpy(bytes, &one, sizeof one);
      return 1;
    }
    case kNksQueryOneAndZero: {
      if (ptr == nullptr) return 0;
      const std::int64_t one = 1;
      std::memcpy(bytes, &one, sizeof one);
      // This byte follows the 8-byte integer, so the caller's buffer needs nine bytes.
      bytes[8] = 0;
      return 1;
    }
    case kNksQueryEightAndOne: {
      if (ptr == nullptr) return 0;
      const std::int64_t eight = 8;
      std::memcpy(bytes, &eight, sizeof eight);
      bytes[8] = 1;
      return 1;
    }
    case kNksQueryNothing:
      return 1;
    default:
      return 0;
  }
}

// --- NKS ------------------------------------------------------------------------

void GenericVSTPlugin::open() {
  // A second open neither starts another timer nor calls the script again. After a host's refusal
  // the flag stays false, so the next open asks anew.
  if (nksEnabled_) return;
  if (canHostDo("NIMKPIVendorSpecificCallbacks") == 0) return;
  // Set before the script's enableNKS runs, so that supportsNKS already answers true inside it and
  // its callback requests are counted.
  nksEnabled_ = true;
  StartNksTimer();
  zyq::ScopedLuaLock lock(controller_->GetLuaLock());
  zyq::CallLuaFunction(controller_->GetLuaState(), "enableNKS", "callbacks", 0);
}

void GenericVSTPlugin::SendNksRecord(std::int32_t index, const void* record, std::size_t size) {
  // The size travels in value and the record in ptr. Callers pass arrays on their own stack, so
  // the pointer is good only until this call returns.
  hostVendorSpecific(index, static_cast<VstIntPtr>(size), const_cast<void*>(record), 0.0f);
}

void GenericVSTPlugin::RequestNksMainThreadCallback() {
  if (nksEnabled_) nksPending_.fetch_add(1);
}

void GenericVSTPlugin::StartNksTimer() {
  // Stored before the thread starts, so the first tick already finds the controller.
  nksController_.store(controller_.get());
  nksTimer_ = std::thread([this] { NksTimerLoop(); });
}

void GenericVSTPlugin::StopNksTimer() {
  // Clearing the pointer first makes ticks that have not yet read it do nothing. A tick already
  // past that read still uses the controller, so the controller must live until the join below
  // returns. Such a tick also takes the Lua lock: a caller that holds it here could wait forever.
  nksController_.store(nullptr);
  if (!nksTimer_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(nksMutex_);
    // Set under the mutex so the change cannot fall between the loop's test of nksStop_ and its
    // sleep, where the wake-up would be lost.
    nksStop_ = true;
  }
  nksWake_.notify_all();
  nksTimer_.join();
}

void GenericVSTPlugin::NksTimerLoop() {
  std::unique_lock<std::mutex> lock(nksMutex_);
  while (!nksStop_) {
    if (nksWake_.wait_for(lock, std::chrono::milliseconds(kNksTimerMilliseconds),
                          [this] { return nksStop_; })) {
      break;
    }
    // The mutex is free during the tick, so StopNksTimer can set its flag while a script runs. The
    // next wait starts after the tick ends, so a slow script lengthens the period.
    lock.unlock();
    NksTick();
    lock.lock();
  }
}

void GenericVSTPlugin::NksTick() {
  const std::int32_t pending = nksPending_.load();
  ZyqSynthController* controller = nksController_.load();
  if (pending < 1 || controller == nullptr) return;
  // Subtracts the count that was read instead of storing zero, so requests arriving in between
  // stay for the next tick. Three requests before a tick give one script call, not three. The
  // subtraction precedes the call, so a request made by the script itself also counts for the next
  // tick.
  nksPending_.fetch_sub(pending);
  zyq::ScopedLuaLock lock(controller->GetLuaLock());
  lua_State* L = controller->GetLuaState();
  if (L != nullptr) zyq::CallLuaFunction(L, "nksMainThreadCallback", "callbacks", 0);
}

// --- Window resizing ------------------------------------------------------------

bool GenericVSTPlugin::resizeWindow(std::int32_t width, std::int32_t height) {
  const bool quirk = hostVendor_.find(kResizeQuirkHostMaker) != std::string::npos ||
                     hostProduct_.find(kResizeQuirkHostMaker) != std::string::npos;
  Vst2::EditorBase* editor = getEditor();
  ERect saved{};
  ERect* rect = nullptr;
  if (editor == nullptr) {
    std::fprintf(stderr, "ResizeWindow called with no editor -> should not happen.\n");
  } else if (editor->getRect(&rect) && rect != nullptr) {
    // rect points at the editor's own rectangle, which is changed below; this copy lets a refused
    // resize be undone.
    saved = *rect;
  }
  if (canHostDo("sizeWindow") == 0) {
    std::fprintf(stderr, "Host does not support sizeWindow, trying anyway.\n");
  }
  const float scale = GetGlobalUIScale();
  // An editor rectangle holds 16-bit coordinates: larger sizes are cut to
  // the largest it can hold rather than wrapping round.
  const auto scaled = [scale](std::int32_t pixels) {
    // Adding 0.5 before the cut rounds to the nearest pixel: 333 at scale 1.5 gives 500, and 30000
    // at that scale is held at 32767.
    const float size = static_cast<float>(pixels) * scale + 0.5f;
    return size >= 32767.0f ? std::int32_t{32767} : static_cast<std::int32_t>(size);
  };
  const std::int32_t newWidth = scaled(width);
  const std::int32_t newHeight = scaled(height);
  if (rect != nullptr) {
    // Written before sizeWindow, so a read of the rectangle during that call finds the new size.
    rect->right = static_cast<short>(newWidth);
    rect->bottom = static_cast<short>(newHeight);
  }
  const bool accepted = sizeWindow(newWidth, newHeight);
  const bool result = accepted || quirk;
  if (rect != nullptr && !result) *rect = saved;
  if (result) {
    // The cast gives null for a missing editor or one of another type, and the position reset is
    // then skipped.
    if (auto* own = dynamic_cast<GenericVSTPluginEditor*>(editor))
      ZyqGUIImp::ResetPosition(own->gui());
  }
  return result;
}
