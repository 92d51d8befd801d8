/*
 * Ties native classes, callables and modules to Lua 5.1 tables and metatables. BeginClass turns a
 * type key into a ClassRecord with member, getter and setter tables; PushObject wraps a pointer in
 * an ObjectBox carrying such a record, and the Check functions unwrap it by walking the record's
 * base chain to the wanted type. Records live in one BindingState per Lua state, found through the
 * registry, so a class must be registered before its objects are pushed or another class extends
 * it. LuaRef and ProtectedCall serve the other direction: native code holding and calling script
 * values.
 */
#include "script/lua_bind.h"

#include <cstdlib>
#include <unordered_map>

namespace zyq::lua {

namespace {

// Private registry keys: the addresses of these objects.
const char kBindingStateKey = 0;
const char kCallableMetatableKey = 0;
const char kMainThreadKey = 0;
// Marks an object metatable (value: the class record) and a module metatable.
const char kClassMarkKey = 0;
const char kModuleMarkKey = 0;
const char kModuleGettersKey = 0;
const char kModuleSettersKey = 0;

// Keys are told apart by address, not by their value, which is 0 in each. The reference parameter
// matters: a by-value char would yield the address of a temporary copy.
void* Key(const char& key) {
  return const_cast<char*>(&key);
}

struct BindingState {
  std::unordered_map<const void*, std::unique_ptr<detail::ClassRecord>> classes;
};

int BindingStateGc(lua_State* L) {
  auto** state = static_cast<BindingState**>(lua_touserdata(L, 1));
  delete *state;
  *state = nullptr;
  return 0;
}

BindingState& GetBindingState(lua_State* L) {
  lua_pushlightuserdata(L, Key(kBindingStateKey));
  lua_rawget(L, LUA_REGISTRYINDEX);
  if (lua_isuserdata(L, -1)) {
    auto** state = static_cast<BindingState**>(lua_touserdata(L, -1));
    lua_pop(L, 1);
    return **state;
  }
  lua_pop(L, 1);
  // The key goes on the stack ahead of the userdata so that it lies beneath it for the closing
  // lua_rawset.
  lua_pushlightuserdata(L, Key(kBindingStateKey));
  auto** slot = static_cast<BindingState**>(lua_newuserdata(L, sizeof(BindingState*)));
  *slot = nullptr;
  // The __gc metatable is attached while *slot is still null, so if the allocation below throws,
  // the collector deletes a null pointer, which does nothing.
  lua_createtable(L, 0, 1);
  lua_pushcfunction(L, &BindingStateGc);
  lua_setfield(L, -2, "__gc");
  lua_setmetatable(L, -2);
  *slot = new BindingState;
  lua_rawset(L, LUA_REGISTRYINDEX);
  return **slot;
}

void PushRef(lua_State* L, int ref) {
  lua_rawgeti(L, LUA_REGISTRYINDEX, ref);
}

// lua_tostring rewrites a number in place as a string, so only real strings go through it; a key
// such as 5 is reported as "number".
const char* KeyText(lua_State* L, int index) {
  const char* text = lua_type(L, index) == LUA_TSTRING ? lua_tostring(L, index) : nullptr;
  return text != nullptr ? text : luaL_typename(L, index);
}

// Object metatable: __index(object, key), upvalues members and getters.
int ObjectIndex(lua_State* L) {
  // Methods are tried before getters, so a method, even an inherited one, hides a property of the
  // same name. lua_gettable, unlike a raw read, follows the __index links that BeginClass sets
  // towards the base class.
  lua_settop(L, 2);
  lua_pushvalue(L, 2);
  lua_gettable(L, lua_upvalueindex(1));
  if (!lua_isnil(L, -1)) return 1;
  lua_pop(L, 1);
  lua_pushvalue(L, 2);
  lua_gettable(L, lua_upvalueindex(2));
  if (lua_isnil(L, -1)) return 1;
  lua_pushvalue(L, 1);
  lua_call(L, 1, 1);
  return 1;
}

// __newindex(object, key, value), upvalues setters, getters, class name.
int ObjectNewIndex(lua_State* L) {
  lua_settop(L, 3);
  lua_pushvalue(L, 2);
  lua_gettable(L, lua_upvalueindex(1));
  if (!lua_isnil(L, -1)) {
    lua_pushvalue(L, 1);
    lua_pushvalue(L, 3);
    lua_call(L, 2, 0);
    return 0;
  }
  // With no setter, a getter under the same key means the property exists but is read-only;
  // otherwise the name is unknown.
  lua_pop(L, 1);
  lua_pushvalue(L, 2);
  lua_gettable(L, lua_upvalueindex(2));
  const char* className = lua_tostring(L, lua_upvalueindex(3));
  if (!lua_isnil(L, -1)) {
    return luaL_error(L, "property '%s' of %s is read-only", KeyText(L, 2), className);
  }
  return luaL_error(L, "%s has no property '%s'", className, KeyText(L, 2));
}

// Lua frees the userdata block but knows nothing of the shared_ptr members inside it, so the
// destructor has to run by hand.
int ObjectGc(lua_State* L) {
  auto* box = static_cast<detail::ObjectBox*>(lua_touserdata(L, 1));
  box->~ObjectBox();
  return 0;
}

int ObjectToString(lua_State* L) {
  auto* box = static_cast<detail::ObjectBox*>(lua_touserdata(L, 1));
  lua_pushfstring(L, "%s: %p", box->record->name.c_str(), box->object);
  return 1;
}

// Stands in as __call of a class table until SetConstructor replaces it.
int NoConstructor(lua_State* L) {
  return luaL_error(L, "%s has no constructor", lua_tostring(L, lua_upvalueindex(1)));
}

// destroy casts the address it gets back to the full CallableBox, so the header must stay the
// first member there.
int CallableGc(lua_State* L) {
  auto* header = static_cast<detail::CallableHeader*>(lua_touserdata(L, 1));
  header->destroy(header);
  return 0;
}

// Module metatable: __index(table, key), upvalue getters.
int ModuleIndex(lua_State* L) {
  lua_settop(L, 2);
  lua_pushvalue(L, 2);
  // Lua calls this handler just for keys without a plain field. A raw read is enough because
  // module getters have no base to inherit from.
  lua_rawget(L, lua_upvalueindex(1));
  if (lua_isnil(L, -1)) return 1;
  lua_call(L, 0, 1);
  return 1;
}

// __newindex(table, key, value), upvalues getters and setters.
int ModuleNewIndex(lua_State* L) {
  lua_settop(L, 3);
  lua_pushvalue(L, 2);
  lua_rawget(L, lua_upvalueindex(2));
  if (!lua_isnil(L, -1)) {
    lua_pushvalue(L, 3);
    lua_call(L, 1, 0);
    return 0;
  }
  lua_pop(L, 1);
  lua_pushvalue(L, 2);
  lua_rawget(L, lua_upvalueindex(1));
  if (!lua_isnil(L, -1)) return luaL_error(L, "variable '%s' is read-only", KeyText(L, 2));
  lua_pop(L, 1);
  // The key has neither accessor, so it becomes a plain field. The write must be raw: an ordinary
  // one would call this handler again.
  lua_rawset(L, 1);
  return 0;
}

// Recognises a binding object by the class mark in its metatable, so userdata of other libraries
// gives null. The mark serves as a tag here; the record is taken from the box. The stack is level
// again before index is read a second time, which keeps negative indexes valid.
detail::ObjectBox* ToBox(lua_State* L, int index) {
  if (lua_type(L, index) != LUA_TUSERDATA) return nullptr;
  if (!lua_getmetatable(L, index)) return nullptr;
  lua_pushlightuserdata(L, Key(kClassMarkKey));
  lua_rawget(L, -2);
  bool ours = lua_islightuserdata(L, -1);
  lua_pop(L, 2);
  return ours ? static_cast<detail::ObjectBox*>(lua_touserdata(L, index)) : nullptr;
}

// Climbs from the box's class to the wanted one, converting the pointer at each step because a
// base subobject may sit at another address. If Leaf extends Middle and Middle extends Root,
// asking a Leaf box for Root applies Leaf's upcast, then Middle's, and stops on Root's key. An
// unrelated key runs out at the root and gives null.
void* Cast(const detail::ObjectBox* box, const void* key) {
  void* object = box->object;
  for (const detail::ClassRecord* record = box->record; record != nullptr; record = record->base) {
    if (record->key == key) return object;
    // A class without a base is registered with a null upcast, so the walk has to stop before
    // calling it.
    if (record->base == nullptr) break;
    object = record->upcast(object);
  }
  return nullptr;
}

bool Dead(const detail::ObjectBox* box) {
  // Ownership is tested first because PushObject leaves the token empty for the other kinds.
  return box->ownership == detail::Ownership::kHandle && !box->token->alive.load();
}

std::string ExpectedName(lua_State* L, const void* key, const char* typeName) {
  const detail::ClassRecord* record = detail::FindClass(L, key);
  return record != nullptr ? record->name : std::string(typeName);
}

// Establishes that the value is a userdata, is one of our boxes and is still alive. Whether its
// class fits is left to CheckObject.
detail::ObjectBox* CheckBox(lua_State* L, int index, const void* key, const char* typeName) {
  int type = lua_type(L, index);
  if (type != LUA_TUSERDATA) {
    luaL_error(L, "expect userdata, got %s",
               type == LUA_TLIGHTUSERDATA ? "light userdata" : lua_typename(L, type));
  }
  detail::ObjectBox* box = ToBox(L, index);
  if (box == nullptr) {
    luaL_error(L, "expect %s object, got userdata of another kind",
               ExpectedName(L, key, typeName).c_str());
  }
  if (Dead(box)) luaL_error(L, "%s object has been deleted", box->record->name.c_str());
  return box;
}

}  // namespace

namespace detail {

ClassRecord* FindClass(lua_State* L, const void* key) {
  BindingState& state = GetBindingState(L);
  auto found = state.classes.find(key);
  return found == state.classes.end() ? nullptr : found->second.get();
}

void PushObject(lua_State* L, const void* key, const char* typeName, void* object,
                Ownership ownership, std::shared_ptr<void> keeper) {
  ClassRecord* record = FindClass(L, key);
  if (record == nullptr) {
    throw std::logic_error(std::string("class not registered in this Lua state: ") + typeName);
  }
  // The most specific registered class of the object's run-time type.
  for (bool moved = true; moved;) {
    moved = false;
    // Each hit restarts the search in the derived record's own list, going one level down at a
    // time. A Viewport pushed as Component ends on Viewport's record, with the pointer converted
    // to match. Siblings are tried in registration order and the first match wins.
    for (const ClassRecord::Derived& derived : record->derived) {
      if (void* cast = derived.downcast(object)) {
        record = derived.record;
        object = cast;
        moved = true;
        break;
      }
    }
  }
  std::shared_ptr<HandleTarget::Token> token;
  // This waits until the record is final, because tokenOf casts the pointer to that record's own
  // type. Owned and shared objects keep their ownership and get no token.
  if (ownership == Ownership::kBorrowed && record->tokenOf != nullptr) {
    token = record->tokenOf(object);
    ownership = Ownership::kHandle;
  }
  void* memory = lua_newuserdata(L, sizeof(ObjectBox));
  // The box is constructed before it receives its metatable; in the opposite order ObjectGc could
  // run on raw memory.
  new (memory) ObjectBox{object, record, ownership, std::move(keeper), std::move(token)};
  PushRef(L, record->metatableRef);
  lua_setmetatable(L, -2);
}

void* CheckObject(lua_State* L, int index, const void* key, const char* typeName) {
  ObjectBox* box = CheckBox(L, index, key, typeName);
  void* object = Cast(box, key);
  if (object == nullptr) {
    luaL_error(L, "expect %s object, got %s object", ExpectedName(L, key, typeName).c_str(),
               box->record->name.c_str());
  }
  return object;
}

// Gives null where CheckObject would raise: for another kind of value, an unrelated class or a
// deleted object.
void* TestObject(lua_State* L, int index, const void* key) {
  ObjectBox* box = ToBox(L, index);
  if (box == nullptr || Dead(box)) return nullptr;
  return Cast(box, key);
}

std::shared_ptr<void> CheckShared(lua_State* L, int index, const void* key, const char* typeName,
                                  void** object) {
  *object = CheckObject(L, index, key, typeName);
  // CheckObject has already accepted this value, so ToBox finds a box here. The returned keeper
  // carries the ownership, while *object holds the pointer converted to the requested class.
  ObjectBox* box = ToBox(L, index);
  if (box->ownership != Ownership::kShared) {
    luaL_error(L, "%s object is not shared object", box->record->name.c_str());
  }
  return box->keeper;
}

ClassRecord* BeginClass(lua_State* L, int parentIndex, const char* name, const void* key,
                        const void* baseKey, void* (*upcast)(void*), void* (*downcast)(void*),
                        std::shared_ptr<HandleTarget::Token> (*tokenOf)(void*)) {
  // Made absolute first, since the pushes below would shift what a negative index refers to.
  parentIndex = AbsIndex(L, parentIndex);
  BindingState& state = GetBindingState(L);
  ClassRecord* base = nullptr;
  if (baseKey != nullptr) {
    base = FindClass(L, baseKey);
    if (base == nullptr) {
      throw std::logic_error(std::string("base class of ") + name + " is not registered");
    }
  }
  std::unique_ptr<ClassRecord>& slot = state.classes[key];
  // A known key skips the build: the record keeps its first name, base and callbacks, and its
  // class table is merely stored under the given name. If building throws, the slot stays empty,
  // which FindClass reports as not registered.
  if (!slot) {
    auto record = std::make_unique<ClassRecord>();
    record->name = name;
    record->key = key;
    record->base = base;
    record->upcast = upcast;
    record->tokenOf = tokenOf;
    // Members, getters and setters; a derived class looks further in its
    // base's tables.
    int* refs[] = {&record->membersRef, &record->gettersRef, &record->settersRef};
    int baseRefs[] = {base ? base->membersRef : LUA_NOREF, base ? base->gettersRef : LUA_NOREF,
                      base ? base->settersRef : LUA_NOREF};
    for (int i = 0; i < 3; ++i) {
      lua_newtable(L);
      // Linking instead of copying means that members added to the base later are visible in
      // derived classes too.
      if (base != nullptr) {
        lua_createtable(L, 0, 1);
        PushRef(L, baseRefs[i]);
        lua_setfield(L, -2, "__index");
        lua_setmetatable(L, -2);
      }
      *refs[i] = luaL_ref(L, LUA_REGISTRYINDEX);
    }
    lua_createtable(L, 0, 6);
    lua_pushlightuserdata(L, Key(kClassMarkKey));
    lua_pushlightuserdata(L, record.get());
    lua_rawset(L, -3);
    // Upvalue order is a contract with the handlers: ObjectIndex reads members as 1 and getters as
    // 2, ObjectNewIndex reads setters, getters and name as 1 to 3.
    PushRef(L, record->membersRef);
    PushRef(L, record->gettersRef);
    lua_pushcclosure(L, &ObjectIndex, 2);
    lua_setfield(L, -2, "__index");
    PushRef(L, record->settersRef);
    PushRef(L, record->gettersRef);
    lua_pushstring(L, name);
    lua_pushcclosure(L, &ObjectNewIndex, 3);
    lua_setfield(L, -2, "__newindex");
    lua_pushcfunction(L, &ObjectGc);
    lua_setfield(L, -2, "__gc");
    lua_pushcfunction(L, &ObjectToString);
    lua_setfield(L, -2, "__tostring");
    record->metatableRef = luaL_ref(L, LUA_REGISTRYINDEX);
    // The class table: static functions; calling it constructs.
    lua_newtable(L);
    // This metatable gets no __index, so static functions of a base are not found through the
    // derived class table.
    lua_createtable(L, 0, 1);
    lua_pushstring(L, name);
    lua_pushcclosure(L, &NoConstructor, 1);
    lua_setfield(L, -2, "__call");
    lua_setmetatable(L, -2);
    record->classTableRef = luaL_ref(L, LUA_REGISTRYINDEX);
    // The base keeps a raw pointer. It stays valid because moving the unique_ptr into the slot
    // does not move the record itself.
    if (base != nullptr && downcast != nullptr) base->derived.push_back({record.get(), downcast});
    slot = std::move(record);
  }
  PushRef(L, slot->classTableRef);
  // SetField consumes one copy; the other stays on the stack for ClassBuilder, whose endClass pops
  // it.
  lua_pushvalue(L, -1);
  SetField(L, parentIndex, name);
  return slot.get();
}

// Leaves the module table on top whether it was found or created. ModuleBuilder remembers that
// stack position and endModule pops it.
void BeginModule(lua_State* L, int parentIndex, const char* name) {
  parentIndex = AbsIndex(L, parentIndex);
  lua_pushstring(L, name);
  lua_rawget(L, parentIndex);
  if (lua_istable(L, -1)) return;
  lua_pop(L, 1);
  lua_newtable(L);
  lua_pushvalue(L, -1);
  SetField(L, parentIndex, name);
}

// Consumes the value on top of the stack.
void SetField(lua_State* L, int tableIndex, const char* name) {
  tableIndex = AbsIndex(L, tableIndex);
  // A function replaces a variable of the same name.
  if (lua_getmetatable(L, tableIndex)) {
    lua_pushlightuserdata(L, Key(kModuleMarkKey));
    lua_rawget(L, -2);
    if (lua_toboolean(L, -1)) {
      // An accessor left behind would take effect again as soon as a script set the plain field to
      // nil.
      for (const char* key : {&kModuleGettersKey, &kModuleSettersKey}) {
        lua_pushlightuserdata(L, Key(*key));
        lua_rawget(L, -3);
        lua_pushnil(L);
        lua_setfield(L, -2, name);
        lua_pop(L, 1);
      }
    }
    lua_pop(L, 2);
  }
  // lua_rawset wants the name beneath the value. Writing raw also keeps any __newindex out of
  // registration.
  lua_pushstring(L, name);
  lua_insert(L, -2);
  lua_rawset(L, tableIndex);
}

// Consumes the accessor function on top of the stack. The first variable of a module builds the
// metatable; later calls recognise it by its mark and add to the same two tables.
void SetModuleAccessor(lua_State* L, int tableIndex, const char* name, bool setter) {
  tableIndex = AbsIndex(L, tableIndex);
  if (lua_getmetatable(L, tableIndex)) {
    lua_pushlightuserdata(L, Key(kModuleMarkKey));
    lua_rawget(L, -2);
    bool ours = lua_toboolean(L, -1) != 0;
    lua_pop(L, 1);
    if (!ours) throw std::logic_error(std::string("module with a foreign metatable: ") + name);
  } else {
    lua_createtable(L, 0, 5);
    lua_pushlightuserdata(L, Key(kModuleMarkKey));
    lua_pushboolean(L, 1);
    lua_rawset(L, -3);
    lua_newtable(L);  // getters
    lua_newtable(L);  // setters
    lua_pushlightuserdata(L, Key(kModuleGettersKey));
    lua_pushvalue(L, -3);
    lua_rawset(L, -5);
    lua_pushlightuserdata(L, Key(kModuleSettersKey));
    lua_pushvalue(L, -2);
    lua_rawset(L, -5);
    // The handlers capture the very tables stored in the metatable, so accessors added later work
    // without new closures.
    lua_pushvalue(L, -2);
    lua_pushcclosure(L, &ModuleIndex, 1);
    lua_setfield(L, -4, "__index");
    lua_pushcclosure(L, &ModuleNewIndex, 2);
    lua_setfield(L, -2, "__newindex");
    lua_pushvalue(L, -1);
    lua_setmetatable(L, tableIndex);
  }
  // Stack: function, metatable.
  lua_pushlightuserdata(L, Key(setter ? kModuleSettersKey : kModuleGettersKey));
  lua_rawget(L, -2);
  lua_pushvalue(L, -3);
  lua_setfield(L, -2, name);
  lua_pop(L, 3);
  // A plain field of that name would hide the variable.
  lua_pushstring(L, name);
  lua_pushnil(L);
  lua_rawset(L, tableIndex);
}

void PushClassTable(lua_State* L, int ref) {
  PushRef(L, ref);
}

// Consumes the constructor on top of the stack. Lua passes the called class table as argument 1,
// which is why addFactory binds its callable with arguments starting at 2.
void SetConstructor(lua_State* L, ClassRecord* record) {
  PushRef(L, record->classTableRef);
  lua_getmetatable(L, -1);
  lua_pushvalue(L, -3);
  lua_setfield(L, -2, "__call");
  lua_pop(L, 3);
}

// Passing the length keeps embedded zeros, and the text is not treated as a format string as it
// would be by luaL_error.
void RaiseMessage(lua_State* L, const std::string& message) {
  lua_pushlstring(L, message.data(), message.size());
  lua_error(L);
  std::abort();  // lua_error does not return
}

// Positive indexes and pseudo-indexes such as the registry pass through unchanged. With 5 values
// on the stack, -1 becomes 5 and -2 becomes 4.
int AbsIndex(lua_State* L, int index) {
  return (index > 0 || index <= LUA_REGISTRYINDEX) ? index : lua_gettop(L) + index + 1;
}

void TypeError(lua_State* L, int index, const char* expected) {
  luaL_typerror(L, index, expected);
  std::abort();  // luaL_typerror does not return
}

// One metatable, built on first use, serves callables of different types, because each box carries
// its own destroy pointer.
void SetCallableMetatable(lua_State* L) {
  lua_pushlightuserdata(L, Key(kCallableMetatableKey));
  lua_rawget(L, LUA_REGISTRYINDEX);
  if (!lua_istable(L, -1)) {
    lua_pop(L, 1);
    lua_createtable(L, 0, 1);
    lua_pushcfunction(L, &CallableGc);
    lua_setfield(L, -2, "__gc");
    lua_pushlightuserdata(L, Key(kCallableMetatableKey));
    lua_pushvalue(L, -2);
    lua_rawset(L, LUA_REGISTRYINDEX);
  }
  lua_setmetatable(L, -2);
}

}  // namespace detail

lua_State* MainThread(lua_State* L) {
  lua_pushlightuserdata(L, Key(kMainThreadKey));
  lua_rawget(L, LUA_REGISTRYINDEX);
  if (lua_isthread(L, -1)) {
    lua_State* main = lua_tothread(L, -1);
    lua_pop(L, 1);
    return main;
  }
  lua_pop(L, 1);
  lua_pushlightuserdata(L, Key(kMainThreadKey));
  // lua_pushthread returns 1 only on the main thread, so a coroutine is not cached under this key.
  // Until a call from the main thread fills the cache, the caller's own state is returned.
  if (lua_pushthread(L) == 1) {
    lua_rawset(L, LUA_REGISTRYINDEX);
  } else {
    lua_pop(L, 2);
  }
  return L;
}

LuaRef::LuaRef(lua_State* L, int index) {
  if (L == nullptr) return;
  // Keeping the main thread matters because a coroutine may be collected while the reference lives
  // on; both share one registry.
  L_ = MainThread(L);
  // An index above the top is an argument that was not passed. It counts as nil, as lua_pushvalue
  // needs an existing slot.
  if (index > 0 && index > lua_gettop(L)) {
    ref_ = LUA_REFNIL;
    return;
  }
  lua_pushvalue(L, index);
  ref_ = luaL_ref(L, LUA_REGISTRYINDEX);
}

LuaRef::LuaRef(const LuaRef& other) : L_(other.L_) {
  if (L_ == nullptr) return;
  other.Push(L_);
  // The copy takes a registry slot of its own, so either object can be destroyed first.
  ref_ = luaL_ref(L_, LUA_REGISTRYINDEX);
}

LuaRef::LuaRef(LuaRef&& other) noexcept : L_(other.L_), ref_(other.ref_) {
  // With a null state, the moved-from object's destructor skips luaL_unref, so the slot is
  // released once.
  other.L_ = nullptr;
  other.ref_ = LUA_REFNIL;
}

LuaRef& LuaRef::operator=(const LuaRef& other) {
  // The temporary copy is complete before the old reference is released, so a failure while
  // copying leaves this object unchanged.
  if (this != &other) *this = LuaRef(other);
  return *this;
}

LuaRef& LuaRef::operator=(LuaRef&& other) noexcept {
  if (this != &other) {
    if (L_ != nullptr) luaL_unref(L_, LUA_REGISTRYINDEX, ref_);
    L_ = other.L_;
    ref_ = other.ref_;
    other.L_ = nullptr;
    other.ref_ = LUA_REFNIL;
  }
  return *this;
}

LuaRef::~LuaRef() {
  if (L_ != nullptr) luaL_unref(L_, LUA_REGISTRYINDEX, ref_);
}

// The raw read bypasses any metatable on the globals; a missing name gives a nil reference.
LuaRef LuaRef::Global(lua_State* L, const char* name) {
  lua_pushstring(L, name);
  lua_rawget(L, LUA_GLOBALSINDEX);
  LuaRef ref(L, -1);
  lua_pop(L, 1);
  return ref;
}

// L may be another thread of the same Lua state than the one stored, since the registry is shared.
void LuaRef::Push(lua_State* L) const {
  if (L_ == nullptr || ref_ == LUA_REFNIL || ref_ == LUA_NOREF) {
    lua_pushnil(L);
  } else {
    lua_rawgeti(L, LUA_REGISTRYINDEX, ref_);
  }
}

int LuaRef::Type() const {
  if (L_ == nullptr) return LUA_TNIL;
  Push(L_);
  int type = lua_type(L_, -1);
  lua_pop(L_, 1);
  return type;
}

// Anything but a table gives an empty reference, so lookups can be chained without a check between
// them. The raw read runs no __index handler.
LuaRef LuaRef::Get(const char* key) const {
  if (!IsTable()) return LuaRef();
  Push(L_);
  lua_pushstring(L_, key);
  lua_rawget(L_, -2);
  LuaRef field(L_, -1);
  lua_pop(L_, 2);
  return field;
}

LuaRef LuaRef::Get(int key) const {
  if (!IsTable()) return LuaRef();
  Push(L_);
  lua_rawgeti(L_, -1, key);
  LuaRef field(L_, -1);
  lua_pop(L_, 2);
  return field;
}

// Runs as the message handler at the point of the error, while the failing stack can still be
// walked. Error values that are not text pass through unchanged, and without debug.traceback the
// plain message is kept.
int TracebackHandler(lua_State* L) {
  lua_settop(L, 1);
  if (!lua_isstring(L, 1)) return 1;  // strings and numbers only
  lua_pushstring(L, "debug");
  lua_rawget(L, LUA_GLOBALSINDEX);
  if (!lua_istable(L, -1)) {
    lua_settop(L, 1);
    return 1;
  }
  lua_getfield(L, -1, "traceback");
  if (!lua_isfunction(L, -1)) {
    lua_settop(L, 1);
    return 1;
  }
  lua_pushvalue(L, 1);
  lua_call(L, 1, 1);
  return 1;
}

// Success leaves the requested results; failure leaves exactly one error value. The replacement
// below keeps to that by popping one value and pushing one.
int ProtectedCall(lua_State* L, int argumentCount, int resultCount, int handlerIndex) {
  int status = lua_pcall(L, argumentCount, resultCount, handlerIndex);
  if (status != 0 && status != LUA_ERRRUN && status != LUA_ERRMEM && status != LUA_ERRERR &&
      status != LUA_ERRSYNTAX) {
    // Lua caught a C++ exception of another kind than its own errors: its
    // error value is meaningless.
    lua_pop(L, 1);
    lua_pushstring(L, "native exception in a script call");
    status = LUA_ERRRUN;
  }
  return status;
}

// Copies by length, so embedded zeros survive. A table used as an error gives "(error object is a
// table value)".
std::string ErrorText(lua_State* L, int index) {
  if (lua_isstring(L, index)) {
    size_t size = 0;
    const char* text = lua_tolstring(L, index, &size);
    return std::string(text, size);
  }
  return std::string("(error object is a ") + luaL_typename(L, index) + " value)";
}

}  // namespace zyq::lua
