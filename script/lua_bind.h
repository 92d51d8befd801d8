// Binding layer: native functions, tables and classes for Lua 5.1 scripts.
//
// Usage (all registration runs with the state's lock held, like any access):
//
//   namespace lua = zyq::lua;
//   lua::Bind(L)                                   // the global table
//       .beginModule("quorvaneSynth")              // reuses an existing table
//           .addFunction("getSpecialModuleGUI", &GetSpecialModuleGUI)
//           .addVariable("undoRedoManager", getter, setter)   // getter R(), setter void(V)
//           .beginModule("moduleFactory")          // nested; reused as well
//               .addFunction("getCategories", &GetCategories)  // vector -> {1..n}
//           .endModule()
//           .beginClass<Document>("QuorvaneDocument")          // no constructor
//               .addStaticFunction("getRunningDocument", &RunningDocument)
//               .addFunction("Serialize", &Document::Serialize)  // method, obj:Serialize()
//           .endClass()
//       .endModule()
//       .beginExtendClass<Viewport, Component>("Viewport")     // extends a registered class
//           .addFactory([] { return new Viewport; })  // Viewport() -> non-owning reference
//           .addConstructor<int>()                     // or: Viewport(3) owned by the GC
//           .addProperty("Width", &Viewport::GetWidth, &Viewport::SetWidth)
//           .addReadOnlyProperty("Height", &Viewport::GetHeight)
//       .endClass();
//
// Functions and methods: any function pointer, member function pointer or
// lambda with a fixed signature. Arguments are read from the Lua stack in
// order (a method's object is argument 1, called as obj:Method()):
//   bool (truth of any value, never fails); integers (a number, truncated,
//   then converted modulo 2^N: -1 gives 0xFFFFFFFF for uint32_t); float and
//   double; std::string (any bytes, embedded zeros kept; numbers give their
//   text); const char*; std::string_view (valid during the call); void* (light
//   userdata, nil gives null); lua::LuaRef (any value, also nil or none);
//   lua_State* (the state itself, takes no stack slot); std::optional<T> (nil
//   or none gives nullopt); lua::Default<T, V> (nil or none gives V, converts
//   to T); std::vector<T> (a table, elements 1..#t); T*, T&, const T&, T (an
//   object of a registered class; T by value copies); std::shared_ptr<T> (a
//   shared object only, else "is not shared object").
// Results: void (none); std::tuple<...> (several results); std::vector<T> (a
//   new table 1..n); T* (a non-owning reference, nil for null; see handles);
//   T& (non-owning reference); T by value (a copy owned by the GC); void*
//   (light userdata, nil for null);
//   std::unique_ptr<T> (owned by the GC); std::shared_ptr<T> (shared; the
//   script holds one count); const char* (nil for null); everything above.
// Raw functions: a plain lua_CFunction (int (*)(lua_State*)) is registered as
//   is, for variadic functions; read objects with lua::CheckObject<T>(L, i).
//
// Objects pushed as T* arrive as their most specific registered class: a
// class registered with beginExtendClass<D, B> (B polymorphic) adds a run-time
// test to B, so a D pushed as B* answers D's methods. Wrong arguments raise
// "expect userdata, got %s" (not a userdata), "expect X object, got Y object"
// (wrong class) or "... is not shared object".
//
// Handles: a class that derives from lua::HandleTarget is pushed as a handle.
// When the object dies (or calls ClearScriptHandles()), every script
// reference to it raises "X object has been deleted" instead of crashing.
//
// Errors: a bound function that throws std::exception raises a Lua error
// carrying what(). Lua errors are C++ exceptions in this build and pass
// through bound functions with destructors run; nothing here catches them.
//
// lua::LuaRef holds a registry reference to a value (copies make their own;
// destroy every copy with the lock held and before the state closes).
// LuaRef::Call<R>(args...) calls it in a
// protected call with a traceback message handler and throws
// lua::LuaException with the message (and traceback) on failure; every
// conversion of its results is protected as well.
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

namespace detail {

// ---- function binding ----

template <class... T>
struct TypeList {};

template <class F>
struct FunctionTraits : FunctionTraits<decltype(&F::operator())> {};
template <class R, class... A>
struct FunctionTraits<R (*)(A...)> {
  using Result = R;
  using Args = TypeList<A...>;
};
template <class R, class... A>
struct FunctionTraits<R (*)(A...) noexcept> : FunctionTraits<R (*)(A...)> {};
template <class R, class C, class... A>
struct FunctionTraits<R (C::*)(A...) const> : FunctionTraits<R (*)(A...)> {};
template <class R, class C, class... A>
struct FunctionTraits<R (C::*)(A...) const noexcept> : FunctionTraits<R (*)(A...)> {};
template <class R, class C, class... A>
struct FunctionTraits<R (C::*)(A...)> : FunctionTraits<R (*)(A...)> {};
template <class R, class C, class... A>
struct FunctionTraits<R (C::*)(A...) noexcept> : FunctionTraits<R (*)(A...)> {};

template <class R, class C, class... A>
auto MemberCaller(R (C::*pm)(A...)) {
  return [pm](C* self, A... a) -> R { return (self->*pm)(std::forward<A>(a)...); };
}
template <class R, class C, class... A>
auto MemberCaller(R (C::*pm)(A...) const) {
  return [pm](const C* self, A... a) -> R { return (self->*pm)(std::forward<A>(a)...); };
}
template <class R, class C, class... A>
auto MemberCaller(R (C::*pm)(A...) noexcept) {
  return [pm](C* self, A... a) -> R { return (self->*pm)(std::forward<A>(a)...); };
}
template <class R, class C, class... A>
auto MemberCaller(R (C::*pm)(A...) const noexcept) {
  return [pm](const C* self, A... a) -> R { return (self->*pm)(std::forward<A>(a)...); };
}

// Member function pointers become callables taking the object first.
template <class F>
auto MakeCallable(F f) {
  if constexpr (std::is_member_function_pointer_v<F>) {
    return MemberCaller(f);
  } else {
    return f;
  }
}

template <class T>
using Bare = std::remove_cv_t<std::remove_reference_t<T>>;

// How one parameter is read: Holder lives for the call, Unwrap hands it on.
template <class A, class Enable = void>
struct Arg {
  static constexpr int kSlots = 1;
  using Holder = Bare<A>;
  static Holder Read(lua_State* L, int index) { return Stack<Holder>::get(L, index); }
  static decltype(auto) Unwrap(Holder& h) {
    if constexpr (std::is_lvalue_reference_v<A>) {
      return static_cast<A>(h);
    } else {
      return std::move(h);
    }
  }
};
template <class A>
struct Arg<A, std::enable_if_t<std::is_class_v<Bare<A>> && Stack<Bare<A>>::kIsObject>> {
  static constexpr int kSlots = 1;
  using Holder = Bare<A>*;
  static Holder Read(lua_State* L, int index) { return Stack<Bare<A>*>::get(L, index); }
  static A Unwrap(Holder& h) { return static_cast<A>(*h); }
};
template <>
struct Arg<lua_State*> {
  static constexpr int kSlots = 0;
  using Holder = lua_State*;
  static Holder Read(lua_State* L, int) { return L; }
  static lua_State* Unwrap(Holder& h) { return h; }
};

template <class R>
int PushResult(lua_State* L, R&& result) {
  using B = Bare<R>;
  if constexpr (std::is_lvalue_reference_v<R> && Stack<B>::kIsObject) {
    Stack<B*>::push(L, &result);
    return 1;
  } else {
    Stack<B>::push(L, std::forward<R>(result));
    return 1;
  }
}
template <class... T>
int PushTuple(lua_State* L, std::tuple<T...>&& results) {
  return std::apply(
      [L](auto&&... r) { return (0 + ... + PushResult<decltype(r)>(L, std::move(r))); },
      std::move(results));
}

template <class R, class... A, class F, size_t... I>
int CallWithArgs(lua_State* L, F& f, int first, TypeList<A...>, std::index_sequence<I...>) {
  int next = first;
  std::array<int, sizeof...(A)> indices{((next += Arg<A>::kSlots), next - Arg<A>::kSlots)...};
  (void)next;
  (void)indices;
  std::tuple<typename Arg<A>::Holder...> holders{Arg<A>::Read(L, indices[I])...};
  if constexpr (std::is_void_v<R>) {
    std::invoke(f, Arg<A>::Unwrap(std::get<I>(holders))...);
    return 0;
  } else if constexpr (IsTuple<R>::value) {
    return PushTuple(L, std::invoke(f, Arg<A>::Unwrap(std::get<I>(holders))...));
  } else {
    return PushResult<R>(L, std::invoke(f, Arg<A>::Unwrap(std::get<I>(holders))...));
  }
}

template <class F, class... A>
int CallFunction(lua_State* L, F& f, int first, TypeList<A...> args) {
  using R = typename FunctionTraits<F>::Result;
  return CallWithArgs<R>(L, f, first, args, std::index_sequence_for<A...>{});
}

// A callable kept in a full userdata upvalue; the metatable destroys it.
struct CallableHeader {
  void (*destroy)(void*);
};
template <class Fn>
struct CallableBox {
  CallableHeader header;
  Fn fn;
};
void SetCallableMetatable(lua_State* L);  // for the userdata at the top

template <class Fn, int First>
int InvokeCallable(lua_State* L) {
  auto* box = static_cast<CallableBox<Fn>*>(lua_touserdata(L, lua_upvalueindex(1)));
  return Protect(L, [&]() -> int {
    if constexpr (std::is_same_v<Fn, lua_CFunction>) {
      return box->fn(L);
    } else {
      return CallFunction(L, box->fn, First, typename FunctionTraits<Fn>::Args{});
    }
  });
}

// Pushes f as a Lua function whose arguments start at stack index First.
template <int First = 1, class F>
void PushFunction(lua_State* L, F f) {
  auto fn = MakeCallable(std::move(f));
  using Fn = decltype(fn);
  static_assert(alignof(CallableBox<Fn>) <= alignof(void*) || alignof(CallableBox<Fn>) <= 8,
                "callable over-aligned for a Lua userdata");
  void* memory = lua_newuserdata(L, sizeof(CallableBox<Fn>));
  auto* box = new (memory) CallableBox<Fn>{
      {[](void* p) { static_cast<CallableBox<Fn>*>(p)->~CallableBox<Fn>(); }}, std::move(fn)};
  (void)box;
  SetCallableMetatable(L);
  lua_pushcclosure(L, &InvokeCallable<Fn, First>, 1);
}

template <class T>
std::shared_ptr<HandleTarget::Token> TokenOf(void* p) {
  return static_cast<T*>(p)->ScriptHandleToken();
}

}  // namespace detail

template <class T>
class ClassBuilder;

// A table being filled: the global table (Bind) or a module inside it.
class ModuleBuilder {
 public:
  explicit ModuleBuilder(lua_State* L) : L_(L), index_(LUA_GLOBALSINDEX), depth_(0) {}

  lua_State* state() const { return L_; }

  // A sub-table of this one: an existing table of that name is reused and
  // filled further; anything else under the name is replaced.
  ModuleBuilder beginModule(const char* name) {
    detail::BeginModule(L_, index_, name);
    return ModuleBuilder(L_, lua_gettop(L_), depth_ + 1);
  }
  // Back to the enclosing table.
  ModuleBuilder endModule() {
    if (depth_ == 0) throw std::logic_error("endModule without beginModule");
    lua_pop(L_, 1);
    if (depth_ == 1) return ModuleBuilder(L_);
    return ModuleBuilder(L_, index_ - 1, depth_ - 1);
  }

  // A function (replaces any value of that name).
  template <class F>
  ModuleBuilder& addFunction(const char* name, F f) {
    detail::PushFunction(L_, std::move(f));
    detail::SetField(L_, index_, name);
    return *this;
  }
  // A variable read through getter (R()) and written through setter (void(V)).
  template <class G, class S>
  ModuleBuilder& addVariable(const char* name, G getter, S setter) {
    RequireModule();
    detail::PushFunction(L_, std::move(getter));
    detail::SetModuleAccessor(L_, index_, name, false);
    detail::PushFunction(L_, std::move(setter));
    detail::SetModuleAccessor(L_, index_, name, true);
    return *this;
  }
  // A variable that scripts read and write directly (*pointer).
  template <class V>
  ModuleBuilder& addVariable(const char* name, V* pointer) {
    return addVariable(
        name, [pointer]() -> V { return *pointer; },
        [pointer](const V& value) { *pointer = value; });
  }
  // A variable that scripts can only read; assigning raises an error.
  template <class G>
  ModuleBuilder& addReadOnlyVariable(const char* name, G getter) {
    RequireModule();
    detail::PushFunction(L_, std::move(getter));
    detail::SetModuleAccessor(L_, index_, name, false);
    return *this;
  }

  // A class table of that name (reused when it exists for T).
  template <class T>
  ClassBuilder<T> beginClass(const char* name);
  // A class that extends the registered class Base (single inheritance).
  template <class T, class Base>
  ClassBuilder<T> beginExtendClass(const char* name);

 private:
  ModuleBuilder(lua_State* L, int index, int depth) : L_(L), index_(index), depth_(depth) {}
  void RequireModule() const {
    if (depth_ == 0) throw std::logic_error("variables need a module, not the global table");
  }
  lua_State* L_;
  int index_;
  int depth_;
};

// The global table of a state, where registration starts.
inline ModuleBuilder Bind(lua_State* L) {
  return ModuleBuilder(L);
}

template <class T>
class ClassBuilder {
 public:
  ClassBuilder(ModuleBuilder parent, detail::ClassRecord* record)
      : parent_(parent), record_(record) {}

  // ClassName(args...) makes a T owned by the garbage collector.
  template <class... A>
  ClassBuilder& addConstructor() {
    return addFactory([](A... a) { return std::make_unique<T>(std::forward<A>(a)...); });
  }
  // ClassName(args...) calls factory; its result type decides ownership
  // (T*: not owned, std::unique_ptr<T> or T: owned by the GC, shared_ptr:
  // shared).
  template <class F>
  ClassBuilder& addFactory(F factory) {
    lua_State* L = parent_.state();
    detail::PushFunction<2>(L, std::move(factory));
    detail::SetConstructor(L, record_);
    return *this;
  }
  // A method: the object is the first argument (obj:Name(...)).
  template <class F>
  ClassBuilder& addFunction(const char* name, F f) {
    lua_State* L = parent_.state();
    detail::PushClassTable(L, record_->membersRef);
    detail::PushFunction(L, std::move(f));
    lua_setfield(L, -2, name);
    lua_pop(L, 1);
    return *this;
  }
  // A function of the class table itself (ClassName.Name(...)).
  template <class F>
  ClassBuilder& addStaticFunction(const char* name, F f) {
    lua_State* L = parent_.state();
    detail::PushFunction(L, std::move(f));
    lua_setfield(L, -2, name);
    return *this;
  }
  // obj.name reads through getter (method or function of the object),
  // obj.name = v writes through setter.
  template <class G, class S>
  ClassBuilder& addProperty(const char* name, G getter, S setter) {
    addAccessor(record_->gettersRef, name, std::move(getter));
    addAccessor(record_->settersRef, name, std::move(setter));
    return *this;
  }
  template <class G>
  requires(!std::is_member_object_pointer_v<G>) ClassBuilder& addReadOnlyProperty(const char* name,
                                                                                  G getter) {
    addAccessor(record_->gettersRef, name, std::move(getter));
    return *this;
  }
  // A data member; read-only when it is const.
  template <class V, class C>
  requires(!std::is_function_v<V>) ClassBuilder& addProperty(const char* name, V C::*member) {
    addAccessor(record_->gettersRef, name, [member](const C* self) -> V { return self->*member; });
    if constexpr (!std::is_const_v<V>) {
      addAccessor(record_->settersRef, name,
                  [member](C* self, const V& value) { self->*member = value; });
    }
    return *this;
  }
  template <class V, class C>
  requires(!std::is_function_v<V>) ClassBuilder& addReadOnlyProperty(const char* name,
                                                                     V C::*member) {
    addAccessor(record_->gettersRef, name, [member](const C* self) -> V { return self->*member; });
    return *this;
  }

  ModuleBuilder endClass() {
    lua_pop(parent_.state(), 1);
    return parent_;
  }

 private:
  template <class F>
  void addAccessor(int tableRef, const char* name, F f) {
    lua_State* L = parent_.state();
    detail::PushClassTable(L, tableRef);
    detail::PushFunction(L, std::move(f));
    lua_setfield(L, -2, name);
    lua_pop(L, 1);
  }
  ModuleBuilder parent_;
  detail::ClassRecord* record_;
};

template <class T>
ClassBuilder<T> ModuleBuilder::beginClass(const char* name) {
  std::shared_ptr<HandleTarget::Token> (*tokenOf)(void*) = nullptr;
  if constexpr (std::is_base_of_v<HandleTarget, T>) tokenOf = &detail::TokenOf<T>;
  detail::ClassRecord* record = detail::BeginClass(L_, index_, name, detail::TypeKey<T>(), nullptr,
                                                   nullptr, nullptr, tokenOf);
  return ClassBuilder<T>(*this, record);
}

template <class T, class Base>
ClassBuilder<T> ModuleBuilder::beginExtendClass(const char* name) {
  static_assert(std::is_base_of_v<Base, T>, "T must derive from Base");
  std::shared_ptr<HandleTarget::Token> (*tokenOf)(void*) = nullptr;
  if constexpr (std::is_base_of_v<HandleTarget, T>) tokenOf = &detail::TokenOf<T>;
  void* (*upcast)(void*) = [](void* p) -> void* { return static_cast<Base*>(static_cast<T*>(p)); };
  void* (*downcast)(void*) = nullptr;
  if constexpr (std::is_polymorphic_v<Base>) {
    downcast = [](void* p) -> void* { return dynamic_cast<T*>(static_cast<Base*>(p)); };
  }
  detail::ClassRecord* record = detail::BeginClass(
      L_, index_, name, detail::TypeKey<T>(), detail::TypeKey<Base>(), upcast, downcast, tokenOf);
  return ClassBuilder<T>(*this, record);
}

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
