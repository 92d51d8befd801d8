#pragma once
// Scripts reach the value formatter registry through the class
// ZyqValueFormatter (references to registry entries, never freed by
// scripts) and the table zyqValueFormatters:
//
//   local hz = zyqValueFormatters.get("hertz")     -- unknown: the default entry
//   hz:ValueToString(440, min, max, mid)           -- "440Hz"
//   hz:StringToValue(text, a, b, c, d)             -- the entry's parse
//   hz:SupportsStringToValue()
//   zyqValueFormatters.exists("hertz")

#include <lua.h>

namespace zyq {

// Binds both once per state (the global "__zyq_value_formatters_initialized"
// marks it). The caller holds the state's lock.
void InitValueFormattersLua(lua_State* L);

}  // namespace zyq
