/*
 * Shows a script component in a desktop window of its own and drives it with Lua chunks and key
 * presses. Eval turns results and errors alike into text, so tests compare strings.
 */
#include "script/toolkit/tests/gui/support/script_component_fixture.h"

#include <lauxlib.h>

#include "gui/testing/gui_test_support.h"
#include "script/lua_state.h"

namespace toolkit_test {

std::unique_ptr<zyq::LuaComponent> ShowScript(const std::string& chunk, int width, int height) {
  auto component = std::make_unique<zyq::LuaComponent>(nullptr, nullptr, chunk.c_str(), width,
                                                       height, 1.0f, nullptr, false, nullptr);
  component->addToDesktop(juce::ComponentPeer::windowIsTemporary);
  component->setVisible(true);
  // The argument true also asks for the keyboard focus, which PressKey relies on.
  component->toFront(true);
  quorvane::guitest::PumpMessages(30);
  return component;
}

std::string Eval(zyq::LuaComponent& component, const std::string& chunk) {
  zyq::ScopedLuaLock hold(component.luaLock);
  lua_State* L = component.luaState;
  const int top = lua_gettop(L);
  std::string result;
  // The chunk is called only if it compiled; either failure leaves its message on top of the
  // stack.
  if (luaL_loadstring(L, chunk.c_str()) != 0 || lua_pcall(L, 0, 1, 0) != 0) {
    result = std::string("error: ") + lua_tostring(L, -1);
  } else {
    lua_getglobal(L, "tostring");
    lua_pushvalue(L, -2);
    lua_call(L, 1, 1);
    result = lua_tostring(L, -1);
  }
  // The stack is cut back only after the text was copied into result, because lua_tostring returns
  // memory that belongs to the Lua value.
  lua_settop(L, top);
  return result;
}

void PressKey(juce::Component& component, const juce::KeyPress& key) {
  if (juce::ComponentPeer* peer = component.getPeer()) peer->handleKeyPress(key);
}

void Type(juce::Component& component, const std::string& text) {
  for (char c : text) {
    const auto character = static_cast<juce::juce_wchar>(static_cast<unsigned char>(c));
    const int code = c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c;
    PressKey(component, juce::KeyPress(code, {}, character));
  }
}

}  // namespace toolkit_test
