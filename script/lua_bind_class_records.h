// Binding layer, class records: the error type of script errors, handle
// targets, default arguments, and the records of the classes registered in a
// state with the object boxes that carry their objects (lua_bind.cpp). Use
// it through script/lua_bind.h.
#pragma once

#include <lauxlib.h>
#include <lua.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

namespace zyq::lua {

// A script error carried through native code (message and, from LuaRef
// calls, its traceback).
class LuaException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Base of native classes whose script references must not outlive them.
// Copies get a fresh identity. Destroy and clear with the Lua lock held or
// while no script can run.
class HandleTarget {
 public:
  struct Token {
    std::atomic<bool> alive{true};
  };
  HandleTarget() : token_(std::make_shared<Token>()) {}
  HandleTarget(const HandleTarget&) : HandleTarget() {}
  HandleTarget& operator=(const HandleTarget&) { return *this; }
  ~HandleTarget() { token_->alive = false; }
  // Every script reference made so far raises an error from now on; the
  // object may be handed to scripts again afterwards.
  void ClearScriptHandles() {
    token_->alive = false;
    token_ = std::make_shared<Token>();
  }
  const std::shared_ptr<Token>& ScriptHandleToken() const { return token_; }

 private:
  std::shared_ptr<Token> token_;
};

class LuaRef;

// An argument with a default for nil or none: lua::Default<int, -1>.
template <class T, auto V>
struct Default {
  T value;
  operator T() const { return value; }
};

namespace detail {

// ---- classes and objects (lua_bind.cpp) ----

struct ClassRecord {
  std::string name;
  const void* key = nullptr;
  ClassRecord* base = nullptr;
  void* (*upcast)(void*) = nullptr;  // this class's pointer -> base's
  struct Derived {
    ClassRecord* record;
    void* (*downcast)(void*);  // base pointer -> this class's, or null
  };
  std::vector<Derived> derived;
  std::shared_ptr<HandleTarget::Token> (*tokenOf)(void*) = nullptr;
  int metatableRef = LUA_NOREF;
  int membersRef = LUA_NOREF;
  int gettersRef = LUA_NOREF;
  int settersRef = LUA_NOREF;
  int classTableRef = LUA_NOREF;
};

enum class Ownership { kBorrowed, kOwned, kShared, kHandle };

struct ObjectBox {
  void* object;  // as a pointer of record's class
  ClassRecord* record;
  Ownership ownership;
  std::shared_ptr<void> keeper;                // kOwned, kShared
  std::shared_ptr<HandleTarget::Token> token;  // kHandle
};

template <class T>
struct TypeKeyHolder {
  static constexpr char key = 0;
};
template <class T>
const void* TypeKey() {
  return &TypeKeyHolder<std::remove_cv_t<T>>::key;
}

ClassRecord* FindClass(lua_State* L, const void* key);
// Pushes a new object userdata. Throws std::logic_error when the class of
// key is not registered in this state.
void PushObject(lua_State* L, const void* key, const char* typeName, void* object,
                Ownership ownership, std::shared_ptr<void> keeper);
// The object at index as a pointer of the class of key; raises the Lua
// errors described at the top. TestObject returns null instead.
void* CheckObject(lua_State* L, int index, const void* key, const char* typeName);
void* TestObject(lua_State* L, int index, const void* key);
// The keeper of a shared object (aliased to the pointer of the class of key).
std::shared_ptr<void> CheckShared(lua_State* L, int index, const void* key, const char* typeName,
                                  void** object);

// Builders (lua_bind.cpp).
ClassRecord* BeginClass(lua_State* L, int parentIndex, const char* name, const void* key,
                        const void* baseKey, void* (*upcast)(void*), void* (*downcast)(void*),
                        std::shared_ptr<HandleTarget::Token> (*tokenOf)(void*));
void BeginModule(lua_State* L, int parentIndex, const char* name);
// Sets table[name] = value at the top (popped).
void SetField(lua_State* L, int tableIndex, const char* name);
// Installs the function at the top (popped) as a variable accessor of the
// module at tableIndex; setter may be absent (read-only).
void SetModuleAccessor(lua_State* L, int tableIndex, const char* name, bool setter);
// Pushes the members, getters or setters table of a class.
void PushClassTable(lua_State* L, int ref);
void SetConstructor(lua_State* L, ClassRecord* record);  // function at top (popped)

// Converts std::exception into a Lua error; Lua errors pass untouched.
[[noreturn]] void RaiseMessage(lua_State* L, const std::string& message);
template <class Body>
int Protect(lua_State* L, Body&& body) {
  std::string message;
  try {
    return body();
  } catch (const std::exception& e) {
    message = e.what();
  }
  RaiseMessage(L, message);
}

int AbsIndex(lua_State* L, int index);
[[noreturn]] void TypeError(lua_State* L, int index, const char* expected);

template <class T>
inline constexpr bool kIsNumber = std::is_arithmetic_v<T> && !std::is_same_v<T, bool>;

template <class I>
I ToInteger(lua_Number n) {
  constexpr lua_Number kLimit = 9223372036854775807.0;
  std::int64_t v = 0;
  if (n != n) {
    v = 0;
  } else if (n >= kLimit) {
    v = std::numeric_limits<std::int64_t>::max();
  } else if (n <= -kLimit) {
    v = std::numeric_limits<std::int64_t>::min();
  } else {
    v = static_cast<std::int64_t>(n);
  }
  return static_cast<I>(v);
}

template <class T>
struct IsTuple : std::false_type {};
template <class... T>
struct IsTuple<std::tuple<T...>> : std::true_type {};

}  // namespace detail

}  // namespace zyq::lua
