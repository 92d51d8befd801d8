/*
 * Tests the Lua binding layer by registering toy classes and functions in a fresh state and
 * running short script chunks against them. The fixture opens and closes the state around each
 * test; Ok and Fails both run a chunk through Run and judge the returned message. Many checks are
 * asserts inside the script, while native variables and destruction counters show what happened on
 * the C++ side. liveAnimals is shared by the whole process, so tests depend on earlier states
 * having released their objects on close.
 */
#include "script/lua_bind.h"

#include <gtest/gtest.h>
#include <lualib.h>

#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace lua = zyq::lua;

namespace {

// ---- toy classes ----

int liveAnimals = 0;

// Base of the toy hierarchy. Both constructors raise liveAnimals and the destructor lowers it, so
// the counter equals the number of existing objects, derived ones included.
class Animal {
 public:
  explicit Animal(std::string name) : name_(std::move(name)) { ++liveAnimals; }
  // Copies must be counted as well, since functions returning or taking objects by value create
  // them. Declaring this constructor also suppresses the implicit move, so a move is a counted
  // copy.
  Animal(const Animal& other) : legs(other.legs), name_(other.name_) { ++liveAnimals; }
  // Virtual so that a derived object deleted through an Animal pointer is destroyed completely.
  virtual ~Animal() { --liveAnimals; }
  virtual std::string Sound() const { return "..."; }
  const std::string& Name() const { return name_; }
  void Rename(const std::string& name) { name_ = name; }
  static int Kingdoms() { return 6; }
  int legs = 4;

 private:
  std::string name_;
};

class Dog : public Animal {
 public:
  Dog() : Animal("dog") {}
  std::string Sound() const override { return "woof"; }
  // Returns the running total, not the amount just added: Fetch(2) then Fetch(3) gives 2 and 5.
  int Fetch(int times) { return fetched += times; }
  int fetched = 0;
};

// Third level of the chain, with its own Sound but Dog's constructor, so its name is still "dog".
class Puppy : public Dog {
 public:
  std::string Sound() const override { return "yip"; }
};

// Not registered: pushed as Animal it stays an Animal.
class Cat : public Animal {
 public:
  Cat() : Animal("cat") {}
};

// A native window that scripts may outlive.
class Window : public lua::HandleTarget {
 public:
  int Width() const { return width; }
  // Invalidates the references scripts hold while the object itself lives on; destroying the
  // window has the same effect on them.
  void Close() { ClearScriptHandles(); }
  int width = 300;
};

// Tree node whose children are shared pointers, so native lists and scripts can own the same item
// together.
struct Item {
  std::string text;
  std::vector<std::shared_ptr<Item>> sub;
};

// Counts its destructions, for Lua errors that pass through a native frame.
struct Guard {
  explicit Guard(int* counter) : counter_(counter) {}
  // Writes through a pointer to the test's counter, which must therefore outlive the guard.
  ~Guard() { ++*counter_; }
  int* counter_;
};

// Gives each test its own state with the standard libraries, which the chunks need for assert,
// pcall, io and coroutine.
class LuaBindTest : public ::testing::Test {
 protected:
  void SetUp() override {
    L = luaL_newstate();
    luaL_openlibs(L);
  }
  void TearDown() override {
    // The fixture member outlives TearDown, so it has to give up its reference while the state is
    // still open.
    kept = lua::LuaRef();
    lua_close(L);
  }

  // Runs chunk; returns "" on success, else the error message.
  std::string Run(const char* chunk) {
    int top = lua_gettop(L);
    std::string error;
    // A load failure and a run failure both leave the message on top, so one branch reads it. It
    // is read before the top is restored; results of the chunk are discarded.
    if (luaL_loadstring(L, chunk) != 0 || lua::ProtectedCall(L, 0, 0, 0) != 0) {
      error = lua::ErrorText(L, -1);
    }
    lua_settop(L, top);
    return error;
  }
  void Ok(const char* chunk) { EXPECT_EQ(Run(chunk), "") << chunk; }
  // The error of chunk, which must fail.
  std::string Fails(const char* chunk) {
    std::string error = Run(chunk);
    // Uses EXPECT rather than ASSERT because fatal assertions need a function returning void. The
    // message is returned so that callers can search it.
    EXPECT_NE(error, "") << chunk << " should fail";
    return error;
  }
  // Runs a full cycle including finalizers, so destruction counts can be compared right after it
  // returns.
  void Collect() { lua_gc(L, LUA_GCCOLLECT, 0); }

  // Registers the three-level hierarchy under zoo. Sound is bound on Animal alone and reaches the
  // overrides by virtual dispatch. Puppy gets no constructor, so the tests push one from native
  // code. It may be called again on the same state.
  void BindAnimals() {
    lua::Bind(L)
        .beginModule("zoo")
        .beginClass<Animal>("Animal")
        .addConstructor<std::string>()
        .addFunction("Sound", &Animal::Sound)
        .addFunction("Name", &Animal::Name)
        .addFunction("Rename", &Animal::Rename)
        .addStaticFunction("Kingdoms", &Animal::Kingdoms)
        .addProperty("legs", &Animal::legs)
        .addReadOnlyProperty("name", &Animal::Name)
        .endClass()
        .beginExtendClass<Dog, Animal>("Dog")
        .addConstructor<>()
        .addFunction("Fetch", &Dog::Fetch)
        .addReadOnlyProperty("fetched", &Dog::fetched)
        .endClass()
        .beginExtendClass<Puppy, Dog>("Puppy")
        .endClass()
        .endModule();
  }

  lua_State* L = nullptr;
  lua::LuaRef kept;
  // Only its address is used, as a recognisable light userdata value.
  int markerTarget = 0;
};

// ---- modules and variables ----

TEST_F(LuaBindTest, ModulesNestAndReuseExistingTables) {
  // The name f starts as a string, so the registration below also shows that a value of another
  // type is replaced, while keep and old must survive.
  Ok("app = { keep = 1, sub = { old = 2 }, f = 'text' }");
  lua::Bind(L)
      .beginModule("app")
      .addFunction("f", [](int x) { return x + 1; })
      .beginModule("sub")
      .addFunction("g", [] { return 7; })
      .endModule()
      .beginModule("fresh")
      .beginModule("deeper")
      .addFunction("h", [] { return "deep"; })
      .endModule()
      .endModule()
      .endModule()
      .addFunction("top", [] { return true; });
  // A finished registration chain must leave the stack as it found it.
  EXPECT_EQ(lua_gettop(L), 0);
  Ok("assert(app.keep == 1 and app.sub.old == 2)");
  Ok("assert(app.f(1) == 2 and app.sub.g() == 7)");
  Ok("assert(app.fresh.deeper.h() == 'deep' and top() == true)");

  // Registering again fills the same tables; a function is replaced.
  Ok("saved = app.sub");
  lua::Bind(L)
      .beginModule("app")
      .beginModule("sub")
      .addFunction("g", [] { return 8; })
      .endModule()
      .endModule();
  // Comparing with saved checks table identity, not just equal contents.
  Ok("assert(app.sub == saved and app.sub.g() == 8 and app.sub.old == 2)");
}

// The setter stores ten times the value it is given, so writing 4 and reading 40 proves that the
// assignment went through native code rather than into a plain table field.
TEST_F(LuaBindTest, ModuleVariablesReadAndWriteThroughNativeCode) {
  int volume = 3;
  double gain = 0.5;
  lua::Bind(L)
      .beginModule("settings")
      .addVariable(
          "volume", [&volume] { return volume; }, [&volume](int v) { volume = v * 10; })
      .addVariable("gain", &gain)
      .addReadOnlyVariable("version", [] { return std::string("1.0"); })
      .endModule();
  Ok("assert(settings.volume == 3)");
  Ok("settings.volume = 4");
  EXPECT_EQ(volume, 40);
  Ok("assert(settings.volume == 40)");
  Ok("settings.gain = 2.25");
  // Exact comparison is fine because 2.25 has an exact binary representation.
  EXPECT_EQ(gain, 2.25);
  Ok("assert(settings.version == '1.0')");
  EXPECT_NE(Fails("settings.version = '2'").find("read-only"), std::string::npos);
  // Names without a registered variable behave as in an ordinary table: the value is stored raw.
  Ok("settings.other = 5; assert(rawget(settings, 'other') == 5)");
  EXPECT_EQ(lua_gettop(L), 0);
}

// ---- free functions ----

TEST_F(LuaBindTest, FunctionsConvertTypedArguments) {
  lua::Bind(L)
      .beginModule("t")
      .addFunction("int",
                   [](int i, unsigned u, std::int64_t w) { return std::make_tuple(i, u, w); })
      .addFunction("num", [](float f, double d) { return static_cast<double>(f) + d; })
      .addFunction("truth", [](bool a, bool b, bool c) { return std::make_tuple(a, b, c); })
      .addFunction("len", [](const std::string& s) { return s.size(); })
      .addFunction("echo", [](std::string s) { return s; })
      .addFunction("cstr", [](const char* s) { return std::string(s) + "!"; })
      .addFunction("ptr", [](void* p) { return p; })
      .addFunction("state", [](lua_State* S, int x) { return S == nullptr ? -1 : x; })
      .addFunction("ref", [](lua::LuaRef r) { return r.Type(); })
      .endModule();
  // Integers truncate; unsigned values wrap modulo 2^32.
  Ok("local i, u, w = t.int(-3.7, -1, 2^40) assert(i == -3 and u == 4294967295 and w == 2^40)");
  // 2^32 + 5 modulo 2^32 leaves 5.
  Ok("local i, u = t.int(1, 2^32 + 5, 0) assert(u == 5)");
  Ok("assert(t.num(0.5, 0.25) == 0.75)");
  // Truth follows Lua rather than C: only nil and false are false, so 0 converts to true.
  Ok("local a, b, c = t.truth(nil, 0, 'x') assert(a == false and b == true and c == true)");
  // The doubled backslash lets Lua see the escape \0. The text is a, zero, b, zero, so the length
  // 4 shows that conversion does not stop at a zero byte.
  Ok("assert(t.len('a\\0b\\0') == 4 and t.echo('x\\0y') == 'x\\0y')");
  Ok("assert(t.len(12) == 2)");  // a number counts as its text
  Ok("assert(t.cstr('hi') == 'hi!')");
  // A lua_State parameter takes no script argument, so 5 arrives as x.
  Ok("assert(t.state(5) == 5)");
  // Type numbers: 5 is a table and 0 is nil. A missing argument gives a nil reference instead of
  // an error.
  Ok("assert(t.ref({}) == 5 and t.ref() == 0 and t.ref(nil) == 0)");
  lua_pushlightuserdata(L, &markerTarget);
  lua_setglobal(L, "marker");
  Ok("assert(t.ptr(marker) == marker and t.ptr(nil) == nil)");
  EXPECT_NE(Fails("t.int('x', 1, 1)").find("bad argument #1"), std::string::npos);
  EXPECT_NE(Fails("t.ptr({})").find("light userdata expected"), std::string::npos);
  EXPECT_NE(Fails("t.len()").find("bad argument #1"), std::string::npos);
}

TEST_F(LuaBindTest, OptionalArgumentsDefaultsAndSeveralResults) {
  lua::Bind(L)
      .beginModule("t")
      .addFunction("create",
                   [](const std::string& type, lua::Default<int, -1> rack,
                      lua::Default<bool, false> atMouse, std::optional<std::string> label) {
                     // The wrappers are cast to plain int and bool so that the tuple holds
                     // ordinary values to push.
                     return std::make_tuple(type, static_cast<int>(rack),
                                            static_cast<bool>(atMouse), label.value_or("<none>"));
                   })
      .endModule();
  Ok("local a, b, c, d = t.create('ADSR') assert(a == 'ADSR' and b == -1 and c == false and d == "
     "'<none>')");
  Ok("local a, b, c, d = t.create('X', 2, true, 'l') assert(b == 2 and c == true and d == 'l')");
  // An explicit nil selects the default just as a missing argument does.
  Ok("local a, b, c = t.create('X', nil, nil) assert(b == -1 and c == false)");
  Ok("assert(select('#', t.create('X')) == 4)");
}

TEST_F(LuaBindTest, VectorsNullPointersAndRawFunctions) {
  lua::Bind(L)
      .beginModule("t")
      .addFunction("names",
                   [] {
                     return std::vector<std::string>{"a", "b", "c"};
                   })
      .addFunction("none", [] { return std::vector<int>{}; })
      .addFunction("sum",
                   [](const std::vector<double>& v) {
                     double s = 0;
                     for (double x : v) s += x;
                     return s;
                   })
      .addFunction("nothing", []() -> Animal* { return nullptr; })
      .addFunction("noText", []() -> const char* { return nullptr; })
      .addFunction("count", static_cast<lua_CFunction>([](lua_State* S) -> int {
                     lua_pushinteger(S, lua_gettop(S));
                     return 1;
                   }))
      .endModule();
  Ok("local n = t.names() assert(#n == 3 and n[1] == 'a' and n[3] == 'c')");
  Ok("assert(next(t.none()) == nil)");
  Ok("assert(t.sum({1, 2, 3.5}) == 6.5 and t.sum({}) == 0)");
  EXPECT_NE(Fails("t.sum(3)").find("table expected"), std::string::npos);
  // A null pointer is pushed as one nil, not as an empty result list, which is what select('#')
  // distinguishes.
  Ok("assert(t.nothing() == nil and select('#', t.nothing()) == 1 and t.noText() == nil)");
  // The raw function sees the true argument count, trailing nil included, hence 4.
  Ok("assert(t.count() == 0 and t.count(1, nil, 3, nil) == 4)");
}

// ---- classes ----

TEST_F(LuaBindTest, ClassesWithMethodsPropertiesStaticsAndConstructors) {
  BindAnimals();
  EXPECT_EQ(lua_gettop(L), 0);
  Ok("a = zoo.Animal('cow')");
  // An absolute count works here only because closing earlier states collected the animals they
  // owned.
  EXPECT_EQ(liveAnimals, 1);
  Ok("assert(a:Name() == 'cow' and a:Sound() == '...' and a.name == 'cow')");
  Ok("a:Rename('ox'); assert(a.name == 'ox')");
  Ok("assert(a.legs == 4); a.legs = 3; assert(a.legs == 3)");
  Ok("assert(zoo.Animal.Kingdoms() == 6)");
  EXPECT_NE(Fails("a.name = 'x'").find("property 'name' of Animal is read-only"),
            std::string::npos);
  EXPECT_NE(Fails("a.wings = 2").find("Animal has no property 'wings'"), std::string::npos);
  // Reading an unknown property gives nil, although writing one raises an error.
  Ok("assert(a.wings == nil)");

  // Derived classes answer their base's methods and properties.
  Ok("d = zoo.Dog()");
  Ok("assert(d:Sound() == 'woof' and d:Name() == 'dog' and d.legs == 4)");
  Ok("assert(d:Fetch(2) == 2 and d:Fetch(3) == 5 and d.fetched == 5)");
  // Calling with a dot passes a as the object, so a Dog method receives a plain Animal and must
  // refuse it.
  EXPECT_NE(Fails("zoo.Dog().Fetch(a, 1)").find("expect Dog object, got Animal object"),
            std::string::npos);
  Ok("assert(tostring(d):find('^Dog: ') ~= nil)");

  // Objects made by calling the class belong to the collector.
  Collect();
  // The temporary Dog from the failed call is gone; the two left are held by the globals a and d.
  EXPECT_EQ(liveAnimals, 2);
  Ok("a = nil; d = nil");
  Collect();
  EXPECT_EQ(liveAnimals, 0);

  // Registering again keeps one class table.
  Ok("saved = zoo.Dog");
  // A second registration must reuse the existing class table, so references scripts saved earlier
  // stay valid.
  BindAnimals();
  Ok("assert(zoo.Dog == saved and zoo.Dog():Sound() == 'woof')");
  EXPECT_EQ(lua_gettop(L), 0);
}

TEST_F(LuaBindTest, ClassWithoutConstructorAndWrongObjects) {
  lua::Bind(L).beginClass<Window>("Window").addFunction("Width", &Window::Width).endClass();
  BindAnimals();
  EXPECT_NE(Fails("Window()").find("Window has no constructor"), std::string::npos);
  Window window;
  // Pushing a plain pointer gives scripts a reference without ownership; the window stays a local
  // of this test.
  lua::Push(L, &window);
  lua_setglobal(L, "w");
  Ok("assert(w:Width() == 300)");
  struct Case {
    const char* chunk;
    const char* error;
  };
  // Each chunk passes a different unsuitable value as the object, and the message must name what
  // was expected and what arrived.
  for (const Case& c : {
           Case{"w.Width(5)", "expect userdata, got number"},
           Case{"w.Width(nil)", "expect userdata, got nil"},
           Case{"w.Width()", "expect userdata, got no value"},
           Case{"w.Width('w')", "expect userdata, got string"},
           Case{"w.Width(io.stdout)", "expect Window object, got userdata of another kind"},
           Case{"w.Width(zoo.Dog())", "expect Window object, got Dog object"},
           Case{"w.Width(marker)", "expect userdata, got light userdata"},
       }) {
    // The light userdata holds the address of a real Window and is still refused, because a bare
    // address carries no class.
    lua_pushlightuserdata(L, &window);
    lua_setglobal(L, "marker");
    EXPECT_NE(Fails(c.chunk).find(c.error), std::string::npos) << c.chunk << ": " << Run(c.chunk);
  }
}

// ---- object references ----

TEST_F(LuaBindTest, ObjectsPushedAsTheirBaseArriveAsTheMostSpecificClass) {
  BindAnimals();
  Puppy puppy;
  Cat cat;
  // The cast hides the static type, so the class has to be found from the object at run time:
  // Puppy is registered and is chosen, while Cat is not and falls back to Animal.
  lua::Push(L, static_cast<Animal*>(&puppy));
  lua_setglobal(L, "p");
  lua::Push(L, static_cast<Animal*>(&cat));
  lua_setglobal(L, "c");
  Ok("assert(tostring(p):find('^Puppy: ') and p:Sound() == 'yip' and p:Fetch(1) == 1)");
  EXPECT_EQ(puppy.fetched, 1);
  Ok("assert(tostring(c):find('^Animal: ') and c:Name() == 'cat')");
  // Native code gets the object back at any class of its chain.
  lua_getglobal(L, "p");
  EXPECT_EQ(lua::CheckObject<Animal>(L, -1), static_cast<Animal*>(&puppy));
  EXPECT_EQ(lua::TestObject<Dog>(L, -1), static_cast<Dog*>(&puppy));
  lua_getglobal(L, "c");
  // TestObject answers a class mismatch with null instead of raising an error.
  EXPECT_EQ(lua::TestObject<Dog>(L, -1), nullptr);
  lua_settop(L, 0);
  // Non-owning references never delete the native object.
  const int before = liveAnimals;
  Ok("p = nil; c = nil");
  Collect();
  EXPECT_EQ(liveAnimals, before);
}

TEST_F(LuaBindTest, ReferencesAndCopiesReturnedByFunctions) {
  BindAnimals();
  Dog keeper;
  lua::Bind(L)
      .beginModule("t")
      .addFunction("ref", [&keeper]() -> Animal& { return keeper; })
      .addFunction("copy", [&keeper]() -> Dog { return keeper; })
      .addFunction("owned", [] { return std::make_unique<Animal>("unique"); })
      .addFunction("byValue", [](Dog d) { return d.fetched; })
      .endModule();
  Ok("t.ref():Fetch(4)");
  EXPECT_EQ(keeper.fetched, 4);
  const int before = liveAnimals;
  // The copy starts with fetched at 4, so one more gives 5.
  Ok("local c = t.copy(); c:Fetch(1); assert(c.fetched == 5)");
  EXPECT_EQ(keeper.fetched, 4);  // the copy changed, not the original
  // A returned unique_ptr hands its object to the collector.
  Ok("local o = t.owned(); assert(o:Name() == 'unique')");
  // ref is declared to return Animal&, but the object is recognised as a Dog, so it can be copied
  // into the Dog parameter.
  Ok("assert(t.byValue(t.ref()) == 4)");
  Collect();
  // The copy, the owned animal and the argument copy must all be destroyed by now.
  EXPECT_EQ(liveAnimals, before);
}

TEST_F(LuaBindTest, SharedObjectsLiveWhileAnyHolderDoes) {
  lua::Bind(L)
      .beginModule("gui")
      .beginClass<Item>("Item")
      .addFactory([] { return std::make_shared<Item>(); })
      .addProperty("text", &Item::text)
      .addProperty("sub", &Item::sub)
      .endClass()
      .endModule();
  auto root = std::make_shared<Item>();
  root->text = "root";
  lua::Push(L, root);
  lua_setglobal(L, "root");
  // One count belongs to the local root, the other to the script's reference.
  EXPECT_EQ(root.use_count(), 2);
  // Assigning a Lua array replaces the native vector; its elements share ownership with a and b.
  Ok("local a, b = gui.Item(), gui.Item(); a.text = 'a'; b.text = 'b'; root.sub = { a, b }");
  // Fatal, because the following lines index into the vector.
  ASSERT_EQ(root->sub.size(), 2u);
  EXPECT_EQ(root->sub[1]->text, "b");
  // Reading sub gives a new array of the same items.
  Ok("local s = root.sub; s[3] = gui.Item(); assert(#root.sub == 2 and root.sub[1].text == 'a')");
  Collect();
  EXPECT_EQ(root->sub[0].use_count(), 1);  // only the native list holds it now
  Dog dog;
  BindAnimals();
  lua::Push(L, &dog);
  lua_setglobal(L, "dog");
  EXPECT_NE(Fails("root.sub = { dog }").find("expect Item object, got Dog object"),
            std::string::npos);
  // Without a shared_ptr behind it the reference has no ownership to share, so it cannot go into a
  // list of shared items although its class matches.
  lua::Push(L, root.get());  // a plain pointer is no shared object
  lua_setglobal(L, "plain");
  EXPECT_NE(Fails("root.sub = { plain }").find("is not shared object"), std::string::npos);
  Ok("root = nil; plain = nil");
  Collect();
  EXPECT_EQ(root.use_count(), 1);
}

TEST_F(LuaBindTest, ClearedHandlesRaiseInsteadOfCrashing) {
  lua::Bind(L)
      .beginClass<Window>("Window")
      .addFunction("Width", &Window::Width)
      .addProperty("width", &Window::width)
      .endClass();
  auto window = std::make_unique<Window>();
  lua::Push(L, window.get());
  lua_setglobal(L, "w");
  // w2 refers to the same userdata, which lets the test check that clearing reaches every script
  // variable.
  Ok("w2 = w; assert(w:Width() == 300); w.width = 5; assert(w.width == 5)");
  window.reset();  // the native object dies; scripts still hold references
  // Method call, property read and property write are checked separately, since each has to detect
  // the dead object.
  EXPECT_NE(Fails("return w:Width()").find("Window object has been deleted"), std::string::npos);
  EXPECT_NE(Fails("return w2.width").find("Window object has been deleted"), std::string::npos);
  EXPECT_NE(Fails("w.width = 1").find("Window object has been deleted"), std::string::npos);
  // The userdata is an ordinary Lua value and outlives its target; only its use as a Window fails.
  Ok("assert(type(w) == 'userdata')");

  // Clearing by hand (a window closed by a script) ends old references only.
  Window open;
  lua::Push(L, &open);
  lua_setglobal(L, "old");
  open.Close();
  EXPECT_NE(Fails("old:Width()").find("has been deleted"), std::string::npos);
  // Pushing the same object after Close creates a working reference, while the old one stays dead.
  lua::Push(L, &open);
  lua_setglobal(L, "fresh");
  Ok("assert(fresh:Width() == 300)");
  lua_getglobal(L, "old");
  EXPECT_EQ(lua::TestObject<Window>(L, -1), nullptr);
  lua_pop(L, 1);
}

// ---- errors through native frames ----

TEST_F(LuaBindTest, ExceptionsBecomeLuaErrorsAndLuaErrorsPassThrough) {
  int destroyed = 0;
  lua::Bind(L)
      .beginModule("t")
      .addFunction("throws",
                   [&destroyed]() -> int {
                     // The guard's destruction proves that the frame was unwound before the
                     // exception reached the script as an error.
                     Guard guard(&destroyed);
                     throw std::runtime_error("native trouble");
                   })
      .addFunction("callBack",
                   [&destroyed](lua_State* S, lua::LuaRef f) {
                     Guard guard(&destroyed);
                     f.Push(S);
                     lua_call(S, 0, 0);  // unprotected: a Lua error unwinds this frame
                     return 1;
                   })
      .addFunction("check",
                   [&destroyed](lua_State* S) {
                     Guard guard(&destroyed);
                     // luaL_checkinteger raises a Lua error in the middle of this frame. Counting
                     // the guard requires a Lua whose errors unwind C++ frames; a plain longjmp
                     // would not run the destructor.
                     return luaL_checkinteger(S, 1);
                   })
      .endModule();
  EXPECT_EQ(Fails("t.throws()"), "native trouble");
  EXPECT_EQ(destroyed, 1);
  // The error value must arrive as the same kind of table with its field intact, not turned into
  // text.
  Ok("local ok, e = pcall(t.callBack, function() error({ code = 7 }) end) "
     "assert(not ok and type(e) == 'table' and e.code == 7)");
  EXPECT_EQ(destroyed, 2);
  EXPECT_NE(Fails("t.check('x')").find("bad argument #1"), std::string::npos);
  EXPECT_EQ(destroyed, 3);
  // A script error raised by a nested native call keeps its message.
  Ok("local ok, e = pcall(t.callBack, function() t.throws() end) assert(e == 'native trouble')");
  // Two guards more than before: one in callBack and one in the nested throws.
  EXPECT_EQ(destroyed, 5);
}

// ---- references to Lua values ----

TEST_F(LuaBindTest, LuaRefCallsAreProtectedWithATraceback) {
  Ok("function add(a, b) return a + b, 'sum' end "
     "function fail(x) error('failed with ' .. x) end "
     "function notNumber() return {} end");
  lua::LuaRef add = lua::LuaRef::Global(L, "add");
  EXPECT_TRUE(add.IsFunction());
  // add returns two values; asking for a single int keeps the first and drops the label.
  EXPECT_EQ(add.Call<int>(2, 3), 5);
  // A tuple takes several results in order, each converted to its own type.
  auto [sum, label] = add.Call<std::tuple<double, std::string>>(1.5, 2);
  EXPECT_EQ(sum, 3.5);
  EXPECT_EQ(label, "sum");

  lua::LuaRef fail = lua::LuaRef::Global(L, "fail");
  try {
    fail.Call(std::string("x"));
    // Fails the test when the call returns normally, which the catch block alone would not notice.
    ADD_FAILURE() << "no exception";
  } catch (const lua::LuaException& e) {
    std::string message = e.what();
    EXPECT_NE(message.find("failed with x"), std::string::npos);
    EXPECT_NE(message.find("stack traceback:"), std::string::npos) << message;
  }
  // A result of the wrong type is reported, not raised out of native code.
  EXPECT_THROW(lua::LuaRef::Global(L, "notNumber").Call<double>(), lua::LuaException);
  EXPECT_THROW(lua::LuaRef::Global(L, "missing").Call(), lua::LuaException);
  // An empty reference has no value to call and must report that through the same exception type.
  EXPECT_THROW(lua::LuaRef().Call(), lua::LuaException);
  // Without debug.traceback the message comes alone.
  Ok("debug.traceback = nil");
  try {
    fail.Call(1);
  } catch (const lua::LuaException& e) {
    EXPECT_EQ(std::string(e.what()).find("stack traceback"), std::string::npos);
  }
  // A non-string error value is passed unchanged.
  Ok("function failTable() error({}) end");
  try {
    lua::LuaRef::Global(L, "failTable").Call();
  } catch (const lua::LuaException& e) {
    // An error value that is not a string has no text of its own, so what() describes its type.
    EXPECT_STREQ(e.what(), "(error object is a table value)");
  }
  EXPECT_EQ(lua_gettop(L), 0);
}

TEST_F(LuaBindTest, LuaRefKeepsItsValueAliveAndCopiesIndependently) {
  Ok("t = { name = 'x', 10, 20 }");
  lua::LuaRef table = lua::LuaRef::Global(L, "t");
  // With the global gone, the native reference is the only thing keeping the table from being
  // collected.
  Ok("t = nil");
  Collect();
  ASSERT_TRUE(table.IsTable());
  EXPECT_EQ(table.Get("name").As<std::string>(), "x");
  // Integer keys follow Lua's counting from 1, so 2 selects 20.
  EXPECT_EQ(table.Get(2).As<int>(), 20);
  EXPECT_TRUE(table.Get("missing").IsNil());
  // Looking up a key in a string value gives nil instead of raising, so chained lookups need no
  // check in between.
  EXPECT_TRUE(table.Get("name").Get("deeper").IsNil());
  EXPECT_THROW(table.Get("name").As<double>(), lua::LuaException);
  lua::LuaRef copy = table;
  // Releasing the original must not affect the copy, which holds the table on its own.
  table = lua::LuaRef();
  Collect();
  EXPECT_EQ(copy.Get(1).As<int>(), 10);
  lua::LuaRef moved = std::move(copy);
  EXPECT_TRUE(moved.IsTable());
  // A moved-from reference is guaranteed to be nil here, so it can be tested after the move.
  EXPECT_TRUE(copy.IsNil());
  EXPECT_EQ(lua_gettop(L), 0);

  // A reference made inside a coroutine lives on the main state.
  lua::Bind(L).addFunction("keep", [this](lua::LuaRef f) { kept = f; });
  // The coroutine is a local of the chunk and becomes garbage afterwards, so a reference tied to
  // its thread would be lost in the collection that follows.
  Ok("local co = coroutine.create(function() keep(function() return 99 end) end) "
     "coroutine.resume(co)");
  Collect();
  EXPECT_EQ(kept.Call<int>(), 99);
  // Releases the function while the state is open.
  kept = lua::LuaRef();
}

}  // namespace
