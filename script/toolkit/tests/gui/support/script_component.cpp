/*
 * Makes script components for tests, runs Lua chunks in them and feeds them synthetic input. A
 * test shows a component, sends keys through its window peer, pumps messages and then asks the
 * script through Eval what it recorded. Without a peer, key presses are dropped silently.
 */
#include "script/toolkit/tests/gui/support/script_component.h"

#include <lauxlib.h>

#include "gui/testing/gui_test_support.h"
#include "script/lua_state.h"
#include "script/tests/support/lua_eval.h"

namespace quorvane::guitest {

std::unique_ptr<zyq::LuaComponent> MakeScriptComponent(const std::string& chunk, int width,
                                                       int height) {
  return std::make_unique<zyq::LuaComponent>(nullptr, nullptr, chunk.c_str(), width, height, 1.0f,
                                             nullptr, false, nullptr);
}

std::string Eval(zyq::LuaComponent& component, const std::string& chunk) {
  // Held for the evaluation only, so PumpUntil pumps its messages without the lock.
  zyq::ScopedLuaLock hold(component.luaLock);
  return zyq::testing::EvalToText(component.luaState, chunk);
}

bool PumpUntil(zyq::LuaComponent& component, const std::string& chunk) {
  const juce::uint32 end = juce::Time::getMillisecondCounter() + 5000;
  // The chunk runs at least once and again after each pump, so it must bear repetition. An error
  // is returned as text and counts as not yet true.
  while (Eval(component, chunk) != "true") {
    if (juce::Time::getMillisecondCounter() >= end) return false;
    PumpMessages(10);
  }
  return true;
}

juce::MouseEvent MouseAt(juce::Component& component, float x, float y, juce::ModifierKeys mods,
                         int clicks, bool dragged) {
  // The mouse-down time and position equal the event's own, so the drag distance is zero even if
  // dragged is true.
  const juce::Time now = juce::Time::getCurrentTime();
  return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), {x, y}, mods,
                          juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f,
                          &component, &component, now, {x, y}, now, clicks, dragged);
}

std::unique_ptr<zyq::LuaComponent> ShowScriptComponent(const std::string& chunk, int width,
                                                       int height) {
  auto component = MakeScriptComponent(chunk, width, height);
  ShowOnDesktop(*component);
  return component;
}

void PressKey(juce::Component& component, const juce::KeyPress& key) {
  if (juce::ComponentPeer* peer = component.getPeer()) peer->handleKeyPress(key);
}

void Type(juce::Component& component, const std::string& text) {
  for (char c : text) {
    const auto character = static_cast<juce::juce_wchar>(static_cast<unsigned char>(c));
    // A lower-case letter gets the key code of its capital: 'a' is 97 - 97 + 65 = 65, while the
    // character stays 97.
    const int code = c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c;
    PressKey(component, juce::KeyPress(code, {}, character));
  }
}

}  // namespace quorvane::guitest
