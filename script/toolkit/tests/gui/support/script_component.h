// Helpers for tests of the script toolkit's platformGUI functions: a script
// component on its own state, script evaluation with the result as text, and
// synthetic mouse events, components shown in a window and keys pressed there.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <string>

#include "script/toolkit/lua_component.h"

namespace quorvane::guitest {

// A component that owns its state and runs chunk (width and height as the
// constructor takes them).
std::unique_ptr<zyq::LuaComponent> MakeScriptComponent(const std::string& chunk, int width = 120,
                                                       int height = 80);

// Runs chunk in the component's state (with its lock held, as a component
// callback would) and returns its first result through tostring, "nil", or
// "error: <message>".
std::string Eval(zyq::LuaComponent& component, const std::string& chunk);

// Runs the message loop (in short settled steps, see PumpMessages) until
// Eval(component, chunk) gives "true", for at most 5 s; returns whether it did.
bool PumpUntil(zyq::LuaComponent& component, const std::string& chunk);

// A mouse event from the main mouse source at (x, y) of component.
juce::MouseEvent MouseAt(juce::Component& component, float x, float y, juce::ModifierKeys mods,
                         int clicks = 1, bool dragged = false);

// A component made as MakeScriptComponent does, shown in a window of its own
// with the keyboard focus (see ShowOnDesktop).
std::unique_ptr<zyq::LuaComponent> ShowScriptComponent(const std::string& chunk, int width = 300,
                                                       int height = 200);

// Presses a key in the window of component; it reaches the component that has
// the keyboard focus there, as a user's key press would.
void PressKey(juce::Component& component, const juce::KeyPress& key);
// Types the text's characters one by one.
void Type(juce::Component& component, const std::string& text);

}  // namespace quorvane::guitest
