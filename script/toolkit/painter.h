// The display-list painter: scripts describe a picture as one flat table of
// opcodes and values, and this runs it against a juce::Graphics in one pass.
#pragma once

#include <lua.h>

#include <juce_graphics/juce_graphics.h>

namespace zyq::ui {
class PainterObject;
}

namespace zyq::toolkit {

// Runs the display list at the top of the stack (it stays there) onto g. The
// caller holds the state's Lua lock. renderingEngine is what the component's
// window reports (0 the software renderer). Script errors are raised as Lua
// errors (C++ exceptions in this build); the graphics state stack is left as
// deep as the run found it on every path.
void RunDisplayList(lua_State* L, juce::Graphics& g, int renderingEngine = 0);

// Readers of the script classes made through the binding layer: a
// "PlatformImage" object and a painter object. Each returns the object or
// raises a Lua error. Until they are set, those values raise errors.
using PlatformImageReader = const juce::Image* (*)(lua_State* L, int index);
using PainterObjectReader = zyq::ui::PainterObject* (*)(lua_State* L, int index);
void SetPlatformImageReader(PlatformImageReader reader);
void SetPainterObjectReader(PainterObjectReader reader);

}  // namespace zyq::toolkit
