/*
 * Lets Lua scripts fetch a value formatter by name and use it to turn numbers into text and text
 * into numbers. The bound methods are small adapters that forward to the callbacks of the registry
 * entry they are given. A global in the Lua state records that binding has happened, so a later
 * call for the same state returns early.
 */
#include "plugin/script/zyq_value_formatters.h"

#include <string>

#include "plugin/formatter_registry.h"
#include "script/lua_bind.h"

namespace zyq {
namespace {

constexpr const char* kInitializedGlobal = "__zyq_value_formatters_initialized";
// The text buffer of ValueToString.
constexpr uint64_t kTextSize = 1024;

std::string ValueToString(const FormatterEntry* entry, double value, double min, double max,
                          double mid) {
  char text[kTextSize] = {};
  // An entry without a format callback gives an empty string, because the buffer starts zeroed.
  if (entry->format) entry->format(value, min, max, mid, text, kTextSize);
  return text;
}

double StringToValue(const FormatterEntry* entry, std::string_view text, double a, double b,
                     double c, double d) {
  // Without a parse callback the text is ignored and a comes back unchanged.
  if (!entry->parse) return a;
  return entry->parse(text.data(), text.size(), a, b, c, d);
}

// The registry owns its entries; scripts get non-owning references.
FormatterEntry* GetEntry(std::string_view name) {
  // A string_view need not end in a null character, so it is copied before c_str().
  const std::string key(name);
  return const_cast<FormatterEntry*>(&Formatter::Get(key.c_str()));
}

bool EntryExists(std::string_view name) {
  return Formatter::Exists(std::string(name).c_str());
}

}  // namespace

void InitValueFormattersLua(lua_State* L) {
  lua_getglobal(L, kInitializedGlobal);
  const bool initialized = lua_isboolean(L, -1) && lua_toboolean(L, -1) != 0;
  lua_pop(L, 1);
  if (initialized) return;

  lua::Bind(L)
      .beginClass<FormatterEntry>("ZyqValueFormatter")
      .addFunction("ValueToString", &ValueToString)
      .addFunction("StringToValue", &StringToValue)
      .addFunction(
          "SupportsStringToValue",
          [](const FormatterEntry* entry) { return Formatter::SupportsStringToValue(*entry); })
      .endClass()
      .beginModule("zyqValueFormatters")
      .addFunction("get", &GetEntry)
      .addFunction("exists", &EntryExists)
      .endModule();

  // Set only after binding, so the early return above never precedes it.
  lua_pushboolean(L, 1);
  lua_setglobal(L, kInitializedGlobal);
}

}  // namespace zyq
