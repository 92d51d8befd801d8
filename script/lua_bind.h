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
//
// The layer is three headers, included here in order: class records
// (lua_bind_class_records.h), conversions (lua_bind_conversions.h) and the
// builder (lua_bind_builder.h).
#pragma once

#include "script/lua_bind_builder.h"
#include "script/lua_bind_class_records.h"
#include "script/lua_bind_conversions.h"
