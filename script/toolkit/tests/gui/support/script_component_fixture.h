// Script components on a real (headless) display for the tests of the text
// fields and editors: a component in a window of its own, script evaluation
// under the state's lock, and keys pressed the way the window delivers them.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <string>

#include "script/toolkit/lua_component.h"

namespace toolkit_test {

// A component owning its state, running chunk, shown in a window.
std::unique_ptr<zyq::LuaComponent> ShowScript(const std::string& chunk, int width = 300,
                                              int height = 200);

// Runs chunk in the component's state (lock held) and returns its first
// result through tostring ("nil" for nil), or "error: <message>".
std::string Eval(zyq::LuaComponent& component, const std::string& chunk);

// Presses a key in the window of component; it reaches the component that
// has the keyboard focus there.
void PressKey(juce::Component& component, const juce::KeyPress& key);
// Types the text's characters one by one.
void Type(juce::Component& component, const std::string& text);

}  // namespace toolkit_test
