#pragma once
// The look values of the native components, published to scripts so that the
// parts the GUI script draws itself match them: the global table `look` with
// the read-only sub-tables `colors` (0xRRGGBBAA numbers), `sizes` and
// `fonts` (font file names for the font factory).

struct lua_State;

namespace QuorvaneGUI {

// Installs `look` into the state (the caller holds the state's Lua lock).
// Tables left by an earlier call are reused; any other value the script put
// under these names (a plain table of its own, say) is replaced. Assigning
// to a key raises the script error "property '<key>' is read-only".
void SetLookDefaults(lua_State* L);

}  // namespace QuorvaneGUI
