// The plug-in linked into the test program (as the standalone program links
// it), opened by the VST2 test host through its entry, and its Lua state:
// what the in-process editor tests share. Header only: the folder's other
// programs load the plug-in's library instead and do not link the product.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "plugin/vst2/shell/generic_vst_plugin.h"
#include "plugin/vst2/testhost/test_host.h"
#include "script/lua_state.h"

namespace Rk3 {

// Opens the plug-in through its entry; plugin is then its object.
inline void OpenInProcessPlugin(Vst2::TestHost& host, GenericVSTPlugin*& plugin) {
  std::string error;
  ASSERT_TRUE(host.UseEntry(&GenericVSTPluginMain, &error)) << error;
  plugin = static_cast<GenericVSTPlugin*>(Vst2::PluginBase::FromAeffect(host.effect()));
  ASSERT_NE(plugin, nullptr);
}

// The first result of a chunk run in the plug-in's Lua state, as text:
// "<none>" after an error or without a result, "nil" for other kinds.
inline std::string EvalInPlugin(GenericVSTPlugin& plugin, const std::string& chunk) {
  const zyq::LuaChunkResult result = zyq::LuaRunChunkLocked(
      plugin.Controller()->GetLuaState(), plugin.Controller()->GetLuaLock(), chunk.c_str());
  if (result.error || result.values.empty()) return "<none>";
  const ZyqLuaValue& v = result.values[0];
  if (v.kind == LUA_TSTRING) return v.text;
  if (v.kind == LUA_TNUMBER) return std::to_string(static_cast<long long>(v.number));
  if (v.kind == LUA_TBOOLEAN) return v.flag ? "true" : "false";
  return "nil";
}

}  // namespace Rk3
