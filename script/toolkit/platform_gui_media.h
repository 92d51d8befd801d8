// The platformGUI functions for fonts and bitmaps: createFont,
// createFontInPoints, copyFontWithPoints, copyFontWithUnderline,
// getFontSizeInPoints, measureText, getTextWidth, getMultiTextWidth,
// loadPNGFile, loadPNGString, savePNGFile, createBitmap, cropBitmap,
// renderGCOnBitmap, renderGCOnBluredBitmap, addCachedBitmap, getCachedBitmap.
#pragma once

#include <lua.h>

namespace zyq::toolkit {

// Adds the functions to the global table platformGUI (made when missing) and
// makes collected bitmaps leave the main component's editable set.
void RegisterBitmapAndFontFunctions(lua_State* L);

}  // namespace zyq::toolkit
