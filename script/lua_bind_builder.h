// Binding layer, the builder: native functions become Lua functions, and
// ModuleBuilder and ClassBuilder register tables and classes (lua::Bind). Use
// it through script/lua_bind.h.
#pragma once

#include "script/lua_bind_conversions.h"

namespace zyq::lua {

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

}  // namespace zyq::lua
