/*
 * Gives Lua scripts file access by wrapping PatchFiles in a global table of C functions. A call
 * takes its arguments from the Lua stack through CheckText, hands them to PatchFiles and pushes
 * the outcome, where failures of the file operation come back as nil and a reason rather than as a
 * raised error. Wrong arguments do raise a Lua error. Only locks live past a call: the userdata
 * given to the script owns the native FileLock until release or collection.
 */
#include "document/script/patch_files.h"

#include <lauxlib.h>

#include <string>

#include "document/patch_files.h"

namespace Quorvane {
namespace {

// Raises a Lua error when the argument is neither a string nor a number. The explicit length keeps
// zero bytes inside the text, so binary content passes whole.
std::string CheckText(lua_State* L, int index) {
  size_t length = 0;
  const char* text = luaL_checklstring(L, index, &length);
  return std::string(text, length);
}

// An empty error means success, so a failing operation must supply a non-empty reason or the
// script sees true.
int PushOutcome(lua_State* L, const std::string& error) {
  if (error.empty()) {
    lua_pushboolean(L, 1);
    return 1;
  }
  lua_pushnil(L);
  lua_pushlstring(L, error.data(), error.size());
  return 2;
}

int Read(lua_State* L) {
  const PatchFiles::ReadResult result = PatchFiles::Read(CheckText(L, 1));
  if (!result.ok) return PushOutcome(L, result.error);
  lua_pushlstring(L, result.text.data(), result.text.size());
  return 1;
}

int Write(lua_State* L) {
  const std::string path = CheckText(L, 1);
  const std::string text = CheckText(L, 2);
  // Without a third argument the write is unconditional. A third argument of true is no
  // fingerprint and makes CheckText raise an error, while false becomes the empty string.
  if (lua_isnoneornil(L, 3)) return PushOutcome(L, PatchFiles::WriteSafely(path, text));
  // false: no file expected at path; else the fingerprint of the one seen.
  const std::string seen =
      lua_isboolean(L, 3) && !lua_toboolean(L, 3) ? std::string() : CheckText(L, 3);
  const PatchFiles::SeenWrite result = PatchFiles::WriteIfAsSeen(path, text, seen);
  // Written, but with something to tell: the script gets true and the notice. A plain success
  // falls through to PushOutcome below with an empty error.
  if (!result.changed && result.error.empty() && !result.notice.empty()) {
    lua_pushboolean(L, 1);
    lua_pushlstring(L, result.notice.data(), result.notice.size());
    return 2;
  }
  if (!result.changed) return PushOutcome(L, result.error);
  // The third value, true, lets a script tell a file that changed since it was seen from an
  // ordinary write failure, which returns two values.
  lua_pushnil(L);
  lua_pushlstring(L, result.error.data(), result.error.size());
  lua_pushboolean(L, 1);
  return 3;
}

int Fingerprint(lua_State* L) {
  const std::string fingerprint = PatchFiles::Fingerprint(CheckText(L, 1));
  lua_pushlstring(L, fingerprint.data(), fingerprint.size());
  return 1;
}

int HasFingerprint(lua_State* L) {
  const std::string bytes = CheckText(L, 1);
  // (Anything but a text is no fingerprint.)
  const bool has =
      lua_type(L, 2) == LUA_TSTRING && PatchFiles::HasFingerprint(bytes, CheckText(L, 2));
  lua_pushboolean(L, has ? 1 : 0);
  return 1;
}

int EntryAt(lua_State* L) {
  const PatchFiles::EntryAt found = PatchFiles::LookAt(CheckText(L, 1));
  switch (found.kind) {
    case PatchFiles::EntryKind::kNothing:
      return 0;
    case PatchFiles::EntryKind::kFile:
      lua_pushliteral(L, "file");
      return 1;
    case PatchFiles::EntryKind::kFolder:
      lua_pushliteral(L, "folder");
      break;
    case PatchFiles::EntryKind::kOther:
      lua_pushliteral(L, "other");
      break;
  }
  // Reached for folders and other entries, which return their kind and the reason.
  lua_pushlstring(L, found.reason.data(), found.reason.size());
  return 2;
}

int MakeFolders(lua_State* L) {
  return PushOutcome(L, PatchFiles::MakeFolders(CheckText(L, 1)));
}

int List(lua_State* L) {
  const std::string folder = CheckText(L, 1);
  const std::string extension = lua_isnoneornil(L, 2) ? std::string() : CheckText(L, 2);
  const std::vector<PatchFiles::Entry> entries = PatchFiles::List(folder, extension);
  lua_createtable(L, static_cast<int>(entries.size()), 0);
  int index = 0;
  for (const PatchFiles::Entry& entry : entries) {
    lua_createtable(L, 0, 3);
    lua_pushlstring(L, entry.name.data(), entry.name.size());
    lua_setfield(L, -2, "name");
    lua_pushlstring(L, entry.path.data(), entry.path.size());
    lua_setfield(L, -2, "path");
    lua_pushboolean(L, entry.isFolder ? 1 : 0);
    lua_setfield(L, -2, "isFolder");
    // Left out when empty, so the script reads nil for the field.
    if (!entry.realPath.empty()) {
      lua_pushlstring(L, entry.realPath.data(), entry.realPath.size());
      lua_setfield(L, -2, "realPath");
    }
    // Pops the entry's table and stores it from index 1 on, as Lua arrays expect.
    lua_rawseti(L, -2, ++index);
  }
  return 1;
}

int RealPath(lua_State* L) {
  const std::string real = PatchFiles::RealPath(CheckText(L, 1));
  if (real.empty()) return 0;
  lua_pushlstring(L, real.data(), real.size());
  return 1;
}

int RemoveLeftTemporaries(lua_State* L) {
  lua_pushinteger(L, PatchFiles::RemoveLeftTemporaries(CheckText(L, 1)));
  return 1;
}

// A lock is a userdata holding the FileLock; collecting it or release()
// drops the lock.
constexpr const char* kLockMetatable = "Quorvane.PatchFiles.lock";

// Raises an error unless argument 1 is a userdata with the lock metatable, so release cannot be
// called on a foreign object.
PatchFiles::FileLock** LockSlot(lua_State* L) {
  return static_cast<PatchFiles::FileLock**>(luaL_checkudata(L, 1, kLockMetatable));
}

int ReleaseLock(lua_State* L) {
  PatchFiles::FileLock** slot = LockSlot(L);
  // Deleting null does nothing, and the slot is cleared afterwards, so release() followed by
  // collection frees the lock once.
  delete *slot;
  *slot = nullptr;
  return 0;
}

int Lock(lua_State* L) {
  const std::string path = CheckText(L, 1);
  auto** slot = static_cast<PatchFiles::FileLock**>(lua_newuserdata(L, sizeof(void*)));
  *slot = nullptr;
  // The metatable is pushed either way, but filled only when the first lock of a state creates it.
  if (luaL_newmetatable(L, kLockMetatable)) {
    lua_pushcfunction(L, &ReleaseLock);
    lua_setfield(L, -2, "__gc");
    lua_newtable(L);
    lua_pushcfunction(L, &ReleaseLock);
    lua_setfield(L, -2, "release");
    lua_setfield(L, -2, "__index");
  }
  // Pops the metatable and leaves the userdata on top, which is what a taken lock returns.
  lua_setmetatable(L, -2);
  *slot = new PatchFiles::FileLock(path);
  switch ((*slot)->outcome()) {
    case PatchFiles::FileLock::Outcome::kTaken:
      return 1;
    case PatchFiles::FileLock::Outcome::kHeldElsewhere:
      // The userdata stays below the returned values and never reaches the script; its collection
      // deletes the FileLock that took nothing.
      lua_pushnil(L);
      lua_pushliteral(L, "held");
      return 2;
    case PatchFiles::FileLock::Outcome::kFailed:
      break;
  }
  const std::string error = (*slot)->error();
  lua_pushnil(L);
  lua_pushlstring(L, error.data(), error.size());
  return 2;
}

}  // namespace

void LuaBindPatchFiles(lua_State* L) {
  static const luaL_Reg kFunctions[] = {{"read", &Read},
                                        {"write", &Write},
                                        {"fingerprint", &Fingerprint},
                                        {"hasFingerprint", &HasFingerprint},
                                        {"entry", &EntryAt},
                                        {"makeFolders", &MakeFolders},
                                        {"list", &List},
                                        {"realPath", &RealPath},
                                        {"removeLeftTemporaries", &RemoveLeftTemporaries},
                                        {"lock", &Lock},
                                        {nullptr, nullptr}};
  lua_newtable(L);
  // With a null library name the functions go into the table on top of the stack.
  luaL_register(L, nullptr, kFunctions);
  lua_setglobal(L, "patchFiles");
}

}  // namespace Quorvane
