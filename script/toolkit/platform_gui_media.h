// The platformGUI functions for fonts and bitmaps. The table platformGUI
// (script/toolkit/platform_gui.h) registers them in its order.
#pragma once

#include <lua.h>

namespace zyq::toolkit {

// Fonts and text measurement.
int MeasureTextFunction(lua_State* L);
int CreateFontFunction(lua_State* L);
int CreateFontInPoints(lua_State* L);
int CopyFontWithPointsFunction(lua_State* L);
int CopyFontWithUnderlineFunction(lua_State* L);
int GetFontSizeInPoints(lua_State* L);
int GetTextWidth(lua_State* L);
int GetMultiTextWidth(lua_State* L);

// Bitmaps.
int LoadPngFileFunction(lua_State* L);
int LoadPngStringFunction(lua_State* L);
int SavePngFileFunction(lua_State* L);
int GetCachedBitmap(lua_State* L);
int AddCachedBitmap(lua_State* L);
int CropBitmapFunction(lua_State* L);
int CreateBitmapFunction(lua_State* L);
int RenderGcOnBitmap(lua_State* L);
int RenderGcOnBluredBitmap(lua_State* L);

// Makes collected bitmaps leave the main component's editable set.
void InstallBitmapReleaseHook();

}  // namespace zyq::toolkit
