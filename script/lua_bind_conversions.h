// Binding layer, conversions: Stack<T> reads and pushes each supported value
// type, and LuaRef holds a reference to any script value and calls it. Use it
// through script/lua_bind.h.
#pragma once

#include "script/lua_bind_class_records.h"

namespace zyq::lua {

// ---- stack conversion ----

// Stack<T>: push(L, value) and get(L, index) for one value type. The primary
// template is an object of a registered class, by value.
template <class T, class Enable = void>
struct Stack {
  static constexpr bool kIsObject = true;
  static void push(lua_State* L, const T& value) {
    auto owned = std::make_shared<T>(value);
    void* object = owned.get();
    detail::PushObject(L, detail::TypeKey<T>(), typeid(T).name(), object, detail::Ownership::kOwned,
                       std::move(owned));
  }
  static void push(lua_State* L, T&& value) {
    auto owned = std::make_shared<T>(std::move(value));
    void* object = owned.get();
    detail::PushObject(L, detail::TypeKey<T>(), typeid(T).name(), object, detail::Ownership::kOwned,
                       std::move(owned));
  }
  static T get(lua_State* L, int index) {
    return *static_cast<T*>(detail::CheckObject(L, index, detail::TypeKey<T>(), typeid(T).name()));
  }
};

template <class T>
struct Stack<T*, std::enable_if_t<std::is_class_v<T>>> {
  static constexpr bool kIsObject = false;
  using U = std::remove_cv_t<T>;
  static void push(lua_State* L, T* object) {
    if (object == nullptr) {
      lua_pushnil(L);
      return;
    }
    detail::PushObject(L, detail::TypeKey<U>(), typeid(U).name(),
                       static_cast<void*>(const_cast<U*>(object)), detail::Ownership::kBorrowed,
                       nullptr);
  }
  static T* get(lua_State* L, int index) {
    return static_cast<U*>(detail::CheckObject(L, index, detail::TypeKey<U>(), typeid(U).name()));
  }
};

template <class T>
struct Stack<std::shared_ptr<T>> {
  static constexpr bool kIsObject = false;
  using U = std::remove_cv_t<T>;
  static void push(lua_State* L, std::shared_ptr<T> object) {
    if (!object) {
      lua_pushnil(L);
      return;
    }
    void* raw = static_cast<void*>(const_cast<U*>(object.get()));
    detail::PushObject(L, detail::TypeKey<U>(), typeid(U).name(), raw, detail::Ownership::kShared,
                       std::const_pointer_cast<U>(std::move(object)));
  }
  static std::shared_ptr<T> get(lua_State* L, int index) {
    void* object = nullptr;
    std::shared_ptr<void> keeper =
        detail::CheckShared(L, index, detail::TypeKey<U>(), typeid(U).name(), &object);
    return std::shared_ptr<T>(std::move(keeper), static_cast<U*>(object));
  }
};

template <class T, class D>
struct Stack<std::unique_ptr<T, D>> {
  static constexpr bool kIsObject = false;
  static void push(lua_State* L, std::unique_ptr<T, D> object) {
    if (!object) {
      lua_pushnil(L);
      return;
    }
    std::shared_ptr<T> owned(std::move(object));
    void* raw = owned.get();
    detail::PushObject(L, detail::TypeKey<T>(), typeid(T).name(), raw, detail::Ownership::kOwned,
                       std::move(owned));
  }
};

template <>
struct Stack<bool> {
  static constexpr bool kIsObject = false;
  static void push(lua_State* L, bool value) { lua_pushboolean(L, value ? 1 : 0); }
  static bool get(lua_State* L, int index) { return lua_toboolean(L, index) != 0; }
};

template <class T>
struct Stack<T, std::enable_if_t<detail::kIsNumber<T>>> {
  static constexpr bool kIsObject = false;
  static void push(lua_State* L, T value) { lua_pushnumber(L, static_cast<lua_Number>(value)); }
  static T get(lua_State* L, int index) {
    lua_Number n = luaL_checknumber(L, index);
    if constexpr (std::is_floating_point_v<T>) {
      return static_cast<T>(n);
    } else {
      return detail::ToInteger<T>(n);
    }
  }
};

template <class T>
struct Stack<T, std::enable_if_t<std::is_enum_v<T>>> {
  static constexpr bool kIsObject = false;
  using I = std::underlying_type_t<T>;
  static void push(lua_State* L, T value) { Stack<I>::push(L, static_cast<I>(value)); }
  static T get(lua_State* L, int index) { return static_cast<T>(Stack<I>::get(L, index)); }
};

template <>
struct Stack<std::string> {
  static constexpr bool kIsObject = false;
  static void push(lua_State* L, const std::string& value) {
    lua_pushlstring(L, value.data(), value.size());
  }
  static std::string get(lua_State* L, int index) {
    size_t size = 0;
    const char* text = luaL_checklstring(L, index, &size);
    return std::string(text, size);
  }
};

template <>
struct Stack<std::string_view> {
  static constexpr bool kIsObject = false;
  static void push(lua_State* L, std::string_view value) {
    lua_pushlstring(L, value.data(), value.size());
  }
  static std::string_view get(lua_State* L, int index) {
    size_t size = 0;
    const char* text = luaL_checklstring(L, index, &size);
    return std::string_view(text, size);
  }
};

template <>
struct Stack<const char*> {
  static constexpr bool kIsObject = false;
  static void push(lua_State* L, const char* value) {
    if (value == nullptr) {
      lua_pushnil(L);
    } else {
      lua_pushstring(L, value);
    }
  }
  static const char* get(lua_State* L, int index) { return luaL_checkstring(L, index); }
};
template <>
struct Stack<char*> : Stack<const char*> {};

template <>
struct Stack<void*> {
  static constexpr bool kIsObject = false;
  static void push(lua_State* L, void* value) {
    if (value == nullptr) {
      lua_pushnil(L);
    } else {
      lua_pushlightuserdata(L, value);
    }
  }
  static void* get(lua_State* L, int index) {
    int type = lua_type(L, index);
    if (type == LUA_TLIGHTUSERDATA) return lua_touserdata(L, index);
    if (type == LUA_TNIL || type == LUA_TNONE) return nullptr;
    detail::TypeError(L, index, "light userdata");
  }
};

template <>
struct Stack<std::nullptr_t> {
  static constexpr bool kIsObject = false;
  static void push(lua_State* L, std::nullptr_t) { lua_pushnil(L); }
};

template <>
struct Stack<lua_CFunction> {
  static constexpr bool kIsObject = false;
  static void push(lua_State* L, lua_CFunction f) { lua_pushcfunction(L, f); }
};

template <class T>
struct Stack<std::optional<T>> {
  static constexpr bool kIsObject = false;
  static void push(lua_State* L, const std::optional<T>& value) {
    if (value) {
      Stack<T>::push(L, *value);
    } else {
      lua_pushnil(L);
    }
  }
  static std::optional<T> get(lua_State* L, int index) {
    if (lua_isnoneornil(L, index)) return std::nullopt;
    return Stack<T>::get(L, index);
  }
};

template <class T, auto V>
struct Stack<Default<T, V>> {
  static constexpr bool kIsObject = false;
  static Default<T, V> get(lua_State* L, int index) {
    if (lua_isnoneornil(L, index)) return Default<T, V>{static_cast<T>(V)};
    return Default<T, V>{Stack<T>::get(L, index)};
  }
};

template <class T>
struct Stack<std::vector<T>> {
  static constexpr bool kIsObject = false;
  static void push(lua_State* L, const std::vector<T>& values) {
    lua_createtable(L, static_cast<int>(values.size()), 0);
    int i = 0;
    for (const T& value : values) {
      Stack<T>::push(L, value);
      lua_rawseti(L, -2, ++i);
    }
  }
  static std::vector<T> get(lua_State* L, int index) {
    index = detail::AbsIndex(L, index);
    luaL_checktype(L, index, LUA_TTABLE);
    std::vector<T> values;
    int count = static_cast<int>(lua_objlen(L, index));
    values.reserve(static_cast<size_t>(count));
    for (int i = 1; i <= count; ++i) {
      lua_rawgeti(L, index, i);
      values.push_back(Stack<T>::get(L, lua_gettop(L)));
      lua_pop(L, 1);
    }
    return values;
  }
};

// Pushes any supported value (an object of a registered class by value is
// copied; push its address for a non-owning reference).
template <class V>
void Push(lua_State* L, V&& value) {
  Stack<std::decay_t<V>>::push(L, std::forward<V>(value));
}

// Reads the value at index as T; raises a Lua error when it does not convert
// (use only inside bound functions, or LuaRef::As outside them).
template <class T>
T Get(lua_State* L, int index) {
  return Stack<T>::get(L, index);
}

// The object at index as a T* (errors as for arguments) or null (no error).
template <class T>
T* CheckObject(lua_State* L, int index) {
  return Stack<T*>::get(L, index);
}
template <class T>
T* TestObject(lua_State* L, int index) {
  return static_cast<T*>(detail::TestObject(L, index, detail::TypeKey<T>()));
}

// ---- references to Lua values ----

// The state's main thread when known (a reference made on a coroutine must
// not keep the coroutine's state).
lua_State* MainThread(lua_State* L);

class LuaRef {
 public:
  LuaRef() = default;
  // Refers to the value at index (nil, none and any other value).
  LuaRef(lua_State* L, int index);
  LuaRef(const LuaRef& other);
  LuaRef(LuaRef&& other) noexcept;
  LuaRef& operator=(const LuaRef& other);
  LuaRef& operator=(LuaRef&& other) noexcept;
  ~LuaRef();

  // The global of that name (raw look-up).
  static LuaRef Global(lua_State* L, const char* name);

  lua_State* state() const { return L_; }
  // Pushes the value (nil for an empty reference).
  void Push(lua_State* L) const;
  void Push() const { Push(L_); }
  int Type() const;
  bool IsNil() const { return Type() == LUA_TNIL; }
  bool IsFunction() const { return Type() == LUA_TFUNCTION; }
  bool IsTable() const { return Type() == LUA_TTABLE; }
  // The field of a table (raw); nil for anything but a table.
  LuaRef Get(const char* key) const;
  LuaRef Get(int key) const;
  // Converts the value like an argument of type T; throws LuaException.
  template <class T>
  T As() const;
  // Calls the value in a protected call with the traceback handler; R is
  // void, one type or a std::tuple of results. Throws LuaException.
  template <class R = void, class... A>
  R Call(A&&... args) const;

 private:
  lua_State* L_ = nullptr;
  int ref_ = LUA_REFNIL;
};

template <>
struct Stack<LuaRef> {
  static constexpr bool kIsObject = false;
  static void push(lua_State* L, const LuaRef& ref) { ref.Push(L); }
  static LuaRef get(lua_State* L, int index) { return LuaRef(L, index); }
};

// Message handler of protected calls: a string or number message gets
// debug.traceback appended when debug.traceback is a function.
int TracebackHandler(lua_State* L);

// lua_pcall whose error value is always a string (a C++ exception that
// escaped a native function becomes a fixed text).
int ProtectedCall(lua_State* L, int argumentCount, int resultCount, int handlerIndex);
// The text of the error value at index.
std::string ErrorText(lua_State* L, int index);

// ---- LuaRef templates ----

namespace detail {

// Runs Stack<T>::get on the value at index inside a protected call.
template <class T>
T ProtectedGet(lua_State* L, int index) {
  std::optional<T> result;
  index = AbsIndex(L, index);
  lua_pushlightuserdata(L, &result);
  lua_pushcclosure(
      L,
      [](lua_State* S) -> int {
        auto* out = static_cast<std::optional<T>*>(lua_touserdata(S, lua_upvalueindex(1)));
        return Protect(S, [&]() -> int {
          out->emplace(Stack<T>::get(S, 1));
          return 0;
        });
      },
      1);
  lua_pushvalue(L, index);
  if (ProtectedCall(L, 1, 0, 0) != 0) {
    std::string message = ErrorText(L, -1);
    lua_pop(L, 1);
    throw LuaException(message);
  }
  return std::move(*result);
}

template <class... T, size_t... I>
std::tuple<T...> ProtectedGetTuple(lua_State* L, int first, std::index_sequence<I...>) {
  return std::tuple<T...>{ProtectedGet<T>(L, first + static_cast<int>(I))...};
}

template <class R>
struct ResultCount {
  static constexpr int value = 1;
};
template <>
struct ResultCount<void> {
  static constexpr int value = 0;
};
template <class... T>
struct ResultCount<std::tuple<T...>> {
  static constexpr int value = sizeof...(T);
};

template <class R>
struct ReadResults {
  static R Read(lua_State* L, int first) { return ProtectedGet<R>(L, first); }
};
template <class... T>
struct ReadResults<std::tuple<T...>> {
  static std::tuple<T...> Read(lua_State* L, int first) {
    return ProtectedGetTuple<T...>(L, first, std::index_sequence_for<T...>{});
  }
};

class StackRestorer {
 public:
  explicit StackRestorer(lua_State* L) : L_(L), top_(lua_gettop(L)) {}
  ~StackRestorer() { lua_settop(L_, top_); }
  int top() const { return top_; }

 private:
  lua_State* L_;
  int top_;
};

}  // namespace detail

template <class T>
T LuaRef::As() const {
  if (L_ == nullptr) throw LuaException("empty Lua reference");
  detail::StackRestorer restore(L_);
  Push(L_);
  return detail::ProtectedGet<T>(L_, -1);
}

template <class R, class... A>
R LuaRef::Call(A&&... args) const {
  if (L_ == nullptr) throw LuaException("attempt to call an empty Lua reference");
  detail::StackRestorer restore(L_);
  lua_pushcfunction(L_, &TracebackHandler);
  int handler = lua_gettop(L_);
  Push(L_);
  (lua::Push(L_, std::forward<A>(args)), ...);
  constexpr int kResults = detail::ResultCount<R>::value;
  if (ProtectedCall(L_, static_cast<int>(sizeof...(A)), kResults, handler) != 0) {
    throw LuaException(ErrorText(L_, -1));
  }
  if constexpr (!std::is_void_v<R>) {
    return detail::ReadResults<R>::Read(L_, handler + 1);
  }
}

}  // namespace zyq::lua
