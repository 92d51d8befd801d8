/*
 * Fills the Lua global table platformGUI with native functions that scripts call by name.
 * Registration runs in two independent passes, one over a constant name-to-function table and one
 * over a short list written out in code. Both fetch or create the same global table, set fields on
 * it and leave the Lua stack as deep as they found it. The two passes share no names, so they can
 * run in either order, and running one again just sets the same fields to the same functions.
 */
#include "script/toolkit/platform_gui.h"

#include "script/toolkit/context_menus.h"
#include "script/toolkit/modal_windows.h"
#include "script/toolkit/platform_gui_media.h"
#include "script/toolkit/platform_gui_windows.h"
#include "script/toolkit/text_fields.h"

namespace zyq::toolkit {
namespace {

// The strings are the names scripts look up, so changing one breaks the scripts that use it, while
// the C++ function behind it can be renamed freely. Names must stay unique: entries are registered
// from top to bottom, so a repeated name would silently keep only its last function.
constexpr PlatformGuiEntry kTable[] = {
    {"redraw", &Redraw},
    {"loadPNGFile", &LoadPngFileFunction},
    {"loadPNGString", &LoadPngStringFunction},
    {"savePNGFile", &SavePngFileFunction},
    {"getCachedBitmap", &GetCachedBitmap},
    {"addCachedBitmap", &AddCachedBitmap},
    {"cropBitmap", &CropBitmapFunction},
    {"createBitmap", &CreateBitmapFunction},
    {"renderGCOnBitmap", &RenderGcOnBitmap},
    {"renderGCOnBluredBitmap", &RenderGcOnBluredBitmap},
    {"getComponentRef", &GetComponentRef},
    {"getMainComponentRef", &GetMainComponentRef},
    {"setJuceSizerEnabled", &SetJuceSizerEnabled},
    {"createModalWindow", &CreateModalWindow},
    {"closeModalWindow", &CloseModalWindow},
    {"createRawLuaComponent", &CreateRawLuaComponent},
    {"setTextFieldFont", &SetTextFieldFont},
    {"setTextFieldOrigin", &SetTextFieldOrigin},
    {"moveTextFieldCaret", &MoveTextFieldCaret},
    {"setTextFieldCaretPosition", &SetTextFieldCaretPosition},
    {"showTextField", &ShowTextField},
    {"getTextFieldOwner", &GetTextFieldOwner},
    {"stopTextField", &StopTextField},
    {"cancelTextField", &CancelTextField},
    {"setTextFieldColors", &SetTextFieldColors},
    {"selectAllTextField", &SelectAllTextField},
    {"saveTextFieldEditState", &SaveTextFieldEditState},
    {"restoreTextFieldEditState", &RestoreTextFieldEditState},
    {"setTextFieldReadOnly", &SetTextFieldReadOnly},
    {"getTextFieldText", &GetTextFieldText},
    {"moveTextField", &MoveTextField},
    {"setTextFieldHighlightColor", &SetTextFieldHighlightColor},
    {"setTextFieldCaretVisible", &SetTextFieldCaretVisible},
    {"setMultiLineTextFieldFont", &SetMultiLineTextFieldFont},
    {"setMultiLineTextFieldOrigin", &SetMultiLineTextFieldOrigin},
    {"moveMultiLineTextFieldCaret", &MoveMultiLineTextFieldCaret},
    {"setMultiLineTextFieldCaretPosition", &SetMultiLineTextFieldCaretPosition},
    {"showMultiLineTextField", &ShowMultiLineTextField},
    {"getMultiLineTextFieldOwner", &GetMultiLineTextFieldOwner},
    {"stopMultiLineTextField", &StopMultiLineTextField},
    {"cancelMultiLineTextField", &CancelMultiLineTextField},
    {"setMultiLineTextFieldColors", &SetMultiLineTextFieldColors},
    {"setMultiLineTextFieldTextColor", &SetMultiLineTextFieldTextColor},
    {"selectAllMultiLineTextField", &SelectAllMultiLineTextField},
    {"saveMultiLineTextFieldEditState", &SaveMultiLineTextFieldEditState},
    {"restoreMultiLineTextFieldEditState", &RestoreMultiLineTextFieldEditState},
    {"setMultiLineTextFieldReadOnly", &SetMultiLineTextFieldReadOnly},
    {"getMultiLineTextFieldText", &GetMultiLineTextFieldText},
    {"moveMultiLineTextField", &MoveMultiLineTextField},
    {"setMultiLineTextFieldScrollPosition", &SetMultiLineTextFieldScrollPosition},
    {"setTimerInterval", &SetTimerInterval},
    {"isDebugBuild", &IsDebugBuild},
    {"setWindowSize", &SetWindowSize},
    {"getWindowSize", &GetWindowSize},
    {"getCanonicalWindowSize", &GetCanonicalWindowSize},
    {"showModalDialog", &ShowModalDialog},
    {"closeModalDialog", &CloseModalDialog},
    {"startDraggingWindow", &StartDraggingWindow},
    {"measureText", &MeasureTextFunction},
    {"createFont", &CreateFontFunction},
    {"createFontInPoints", &CreateFontInPoints},
    {"copyFontWithPoints", &CopyFontWithPointsFunction},
    {"copyFontWithUnderline", &CopyFontWithUnderlineFunction},
    {"getFontSizeInPoints", &GetFontSizeInPoints},
    {"enableUnboundedMouseDrag", &EnableUnboundedMouseDrag},
    {"offsetMouseWarp", &OffsetMouseWarp},
    {"isUnboundedMouseDragEnabled", &IsUnboundedMouseDragEnabled},
    {"forceOnTop", &ForceOnTop},
    {"setMouseCursor", &SetMouseCursor},
    {"dragFile", &DragFile},
    {"hasHighDPIScreen", &HasHighDPIScreen},
    {"enableHighDPIMode", &EnableHighDPIMode},
    {"setScaling", &SetScaling},
    {"getScaling", &GetScaling},
    {"getCurrentMaximumScaling", &GetCurrentMaximumScaling},
    {"getMouseEventScreenPosition", &GetMouseEventScreenPosition},
    {"showYesNoBox", &ShowYesNoBox},
    {"showOkCancelBox", &ShowOkCancelBox},
    {"showMessageBox", &ShowMessageBox},
    {"showSaveDialog", &ShowSaveDialog},
};

// Leaves exactly one new value on the stack, the platformGUI table, which the caller must pop.
void PushPlatformGui(lua_State* L) {
  lua_getglobal(L, "platformGUI");
  // An existing table is reused, so fields set earlier by the other pass or by a script survive.
  if (lua_istable(L, -1)) return;
  // Drops the nil, or whatever non-table value held the name, so that the net growth is still one
  // slot.
  lua_pop(L, 1);
  lua_newtable(L);
  // lua_setglobal pops the value it stores, so a second reference is pushed first and the original
  // stays for the caller.
  lua_pushvalue(L, -1);
  lua_setglobal(L, "platformGUI");
}

// Expects the target table on top of the stack and leaves it there, so calls can be chained.
void AddFunction(lua_State* L, const char* name, lua_CFunction function) {
  lua_pushcfunction(L, function);
  // The function now sits at -1 and the table at -2; lua_setfield pops the function, bringing the
  // table back to the top.
  lua_setfield(L, -2, name);
}

}  // namespace

// The view covers static storage, so it stays valid for the whole run. It does not include the
// names that RegisterPlatformGuiAdditions sets.
std::span<const PlatformGuiEntry> PlatformGuiTable() {
  return kTable;
}

void RegisterPlatformGuiTable(lua_State* L) {
  PushPlatformGui(L);
  for (const PlatformGuiEntry& entry : kTable) AddFunction(L, entry.name, entry.function);
  // Balances the one push made by PushPlatformGui; the global still keeps the table alive.
  lua_pop(L, 1);
}

// These names are set directly and not through kTable, so code that walks PlatformGuiTable does
// not see them.
void RegisterPlatformGuiAdditions(lua_State* L) {
  PushPlatformGui(L);
  AddFunction(L, "showContextMenu", &ShowContextMenu);
  AddFunction(L, "showAudioAndMidiSetup", &ShowAudioAndMidiSetup);
  AddFunction(L, "getScreenRoom", &GetScreenRoom);
  AddFunction(L, "showOpenDialog", &ShowOpenDialog);
  AddFunction(L, "getTextWidth", &GetTextWidth);
  AddFunction(L, "getMultiTextWidth", &GetMultiTextWidth);
  lua_pop(L, 1);
}

}  // namespace zyq::toolkit
