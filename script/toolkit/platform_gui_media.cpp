/*
 * Gives Lua scripts fonts, text measurement and bitmaps. Each function checks its stack arguments,
 * hands the work to the font and bitmap helpers, and returns the number of results it pushed. The
 * bitmap half turns on the main component's editableBitmaps, a set of image addresses: bitmaps
 * made by creating or cropping enter it, the render functions draw only on images found in it, and
 * the cache remembers the mark so that a later lookup can restore it. InstallBitmapReleaseHook has
 * to run for released images to leave that set.
 */
#include "script/toolkit/platform_gui_media.h"

#include <lauxlib.h>

#include <cmath>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>

#include "script/toolkit/bitmaps.h"
#include "script/toolkit/fonts.h"
#include "script/toolkit/lua_component.h"
#include "script/toolkit/script_errors.h"
#include "script/toolkit/script_objects.h"

namespace zyq::toolkit {
namespace {

// Turns a missing main component into a script error, so callers can use the returned reference
// without a null test of their own.
LuaComponent& RequireMain(lua_State* L) {
  LuaComponent* main = GetMainLuaComponent(L);
  if (main == nullptr)
    toolkit::RaiseScriptError(L, "No main component is associated to this Lua state.");
  return *main;
}

// Copies by length rather than up to the first zero byte, so binary data such as PNG bytes or raw
// pixels arrives whole. A number is accepted too, because luaL_checklstring converts it to text.
std::string CheckText(lua_State* L, int index) {
  size_t length = 0;
  const char* text = luaL_checklstring(L, index, &length);
  return std::string(text, length);
}

}  // namespace

// ---- fonts ----

int CreateFontFunction(lua_State* L) {
  // The first argument chooses the face, as a number from 1 to 3 or as a string; style, height and
  // a reference string follow. With no arguments at all the default font is pushed instead.
  if (lua_gettop(L) == 0) {
    PushFont(L, DefaultFont());
    return 1;
  }
  FontFace face;
  // The actual type is tested, not convertibility, so the string "2" goes on as text while the
  // number 2 selects a numbered face.
  if (lua_type(L, 1) == LUA_TNUMBER) {
    const lua_Number number = lua_tonumber(L, 1);
    // Comparing before the cast also rejects fractions and NaN: 1.5 equals none of the three
    // values and raises the argument error.
    if (number != 1 && number != 2 && number != 3) {
      luaL_argerror(L, 1, "expected integer between 1 and 3, or string");
    }
    face = static_cast<int>(number);
  } else if (lua_type(L, 1) == LUA_TSTRING) {
    face = CheckText(L, 1);
  } else {
    luaL_argerror(L, 1, "expected integer between 1 and 3, or string");
  }
  int style = 0;
  // A whole number has to pass IsValidFontStyle. Nil, a missing argument and a string are accepted
  // as well, and leave the style at 0; other types raise the error.
  if (lua_type(L, 2) == LUA_TNUMBER) {
    const lua_Number number = lua_tonumber(L, 2);
    if (number != std::floor(number) || !IsValidFontStyle(static_cast<int>(number))) {
      luaL_argerror(L, 2, "expected a combination of style flags 0, 1, 2 and 4");
    }
    style = static_cast<int>(number);
  } else if (!lua_isnoneornil(L, 2) && lua_type(L, 2) != LUA_TSTRING) {
    luaL_argerror(L, 2, "expected a combination of style flags 0, 1, 2 and 4");
  }
  const float height = static_cast<float>(luaL_optnumber(L, 3, 15.0));
  std::optional<std::string> reference;
  if (lua_type(L, 4) == LUA_TSTRING) reference = CheckText(L, 4);
  PushFont(L, CreateFont(face, style, height, reference));
  return 1;
}

int CreateFontInPoints(lua_State* L) {
  const std::string path = CheckText(L, 1);
  const float points = static_cast<float>(luaL_checknumber(L, 2));
  std::error_code error;
  // The error_code overload reports file system trouble through its argument instead of throwing,
  // so an unreadable path ends in the same script error as an absent file.
  if (!std::filesystem::is_regular_file(path, error)) {
    toolkit::RaiseScriptError(L, "Font fil %s does not exist.\n", path.c_str());
  }
  PushFont(L, FontInPoints(path, points));
  return 1;
}

int CopyFontWithPointsFunction(lua_State* L) {
  const FontRecord& font = CheckFont(L, 1);
  PushFont(L, CopyWithPoints(font, static_cast<float>(luaL_checknumber(L, 2))));
  return 1;
}

int CopyFontWithUnderlineFunction(lua_State* L) {
  PushFont(L, CopyWithUnderline(CheckFont(L, 1)));
  return 1;
}

int GetFontSizeInPoints(lua_State* L) {
  lua_pushnumber(L, SizeInPoints(CheckFont(L, 1)));
  return 1;
}

// Arguments are text, width, justification, font, an exact flag and a line height. The exact form
// returns four numbers (x, y, width, height) and ignores the line height; the other returns two
// integers, right and bottom.
int MeasureTextFunction(lua_State* L) {
  const std::string text = CheckText(L, 1);
  const float width = static_cast<float>(luaL_checknumber(L, 2));
  const std::optional<juce::Justification> justification =
      MeasureJustification(static_cast<int>(luaL_checkinteger(L, 3)));
  if (!justification.has_value()) luaL_argerror(L, 3, "expected justification integer 1, 2 or 3");
  // Both tests are needed: the metatable shows that the userdata is a font, and the slot inside it
  // can still hold null.
  if (!HasMetatable(L, 4, kFontMetatable) ||
      *static_cast<FontRecord**>(lua_touserdata(L, 4)) == nullptr) {
    luaL_argerror(L, 4, "bad font");
  }
  // The font is copied by value because lua_settop below drops the userdata from the stack; the
  // measurement then no longer depends on Lua keeping the record.
  const juce::Font font = (*static_cast<FontRecord**>(lua_touserdata(L, 4)))->font;
  const bool exact = lua_toboolean(L, 5) != 0;
  const float lineHeight = static_cast<float>(luaL_optnumber(L, 6, 0.0));
  const juce::String juceText = juce::String::fromUTF8(text.data(), static_cast<int>(text.size()));
  lua_settop(L, 0);
  if (exact) {
    const juce::Rectangle<float> box = MeasureTextExactly(juceText, width, *justification, font);
    lua_pushnumber(L, box.getX());
    lua_pushnumber(L, box.getY());
    lua_pushnumber(L, box.getWidth());
    lua_pushnumber(L, box.getHeight());
    return 4;
  }
  const TextExtent extent = MeasureText(juceText, width, *justification, font, lineHeight);
  lua_pushinteger(L, extent.right);
  lua_pushinteger(L, extent.bottom);
  return 2;
}

// Reads the fields text and font of the table at argument 1. If text is not a string or font is
// not a userdata the width is 0, with no error; a userdata still has to pass CheckFont.
int GetTextWidth(lua_State* L) {
  lua_getfield(L, 1, "text");
  lua_getfield(L, 1, "font");
  if (lua_type(L, -2) != LUA_TSTRING || lua_type(L, -1) != LUA_TUSERDATA) {
    lua_pushnumber(L, 0);
    return 1;
  }
  const FontRecord& font = CheckFont(L, lua_gettop(L));
  size_t length = 0;
  const char* text = lua_tolstring(L, -2, &length);
  lua_pushnumber(L, TextWidth(font.font, juce::String::fromUTF8(text, static_cast<int>(length))));
  return 1;
}

// Takes a table whose text field is a list of strings and returns a list of their widths under the
// same indices, so the width of text[3] is result[3].
int GetMultiTextWidth(lua_State* L) {
  lua_getfield(L, 1, "font");
  lua_getfield(L, 1, "text");
  const int fontIndex = lua_gettop(L) - 1, textIndex = lua_gettop(L);
  // Made before the type test, so a missing font or list returns this empty table instead of nil.
  lua_newtable(L);
  if (lua_type(L, fontIndex) != LUA_TUSERDATA || lua_type(L, textIndex) != LUA_TTABLE) return 1;
  const FontRecord& font = CheckFont(L, fontIndex);
  const int count = static_cast<int>(lua_objlen(L, textIndex));
  for (int i = 1; i <= count; ++i) {
    lua_rawgeti(L, textIndex, i);
    size_t length = 0;
    // An element that is neither a string nor a number raises an error. A number is converted only
    // in its stack copy, so the script's table stays unchanged.
    const char* text = luaL_checklstring(L, -1, &length);
    const float width =
        TextWidth(font.font, juce::String::fromUTF8(text, static_cast<int>(length)));
    // Popping the text only after measuring keeps its pointer valid, and leaves the result table
    // just below the pushed width, where index -2 expects it.
    lua_pop(L, 1);
    lua_pushnumber(L, width);
    lua_rawseti(L, -2, i);
  }
  return 1;
}

// ---- bitmaps ----

static juce::Image* PushNewBitmap(lua_State* L, juce::Image image) {
  auto* heap = new juce::Image(std::move(image));
  PushBitmap(L, heap);
  return heap;
}

// The loaded bitmap is not put into editableBitmaps, so CheckEditable refuses it as a drawing
// target. A decoding or file error arrives as text and is raised as a script error.
int LoadPngFileFunction(lua_State* L) {
  RequireMain(L);
  LoadedImage loaded = LoadPngFile(CheckText(L, 1));
  if (!loaded.error.empty()) toolkit::RaiseScriptError(L, "%s", loaded.error.c_str());
  PushNewBitmap(L, loaded.image);
  return 1;
}

int LoadPngStringFunction(lua_State* L) {
  RequireMain(L);
  LoadedImage loaded = LoadPngData(CheckText(L, 1));
  if (!loaded.error.empty()) toolkit::RaiseScriptError(L, "%s", loaded.error.c_str());
  PushNewBitmap(L, loaded.image);
  return 1;
}

// Returns true only when there is an image and the save succeeds. An empty bitmap slot gives
// false, not an error.
int SavePngFileFunction(lua_State* L) {
  juce::Image* image = *CheckBitmapSlot(L, 1);
  const std::string path = CheckText(L, 2);
  lua_pushboolean(L, image != nullptr && SavePngFile(*image, path));
  return 1;
}

int CreateBitmapFunction(lua_State* L) {
  LuaComponent& main = RequireMain(L);
  const lua_Integer width = luaL_checkinteger(L, 1);
  const lua_Integer height = luaL_checkinteger(L, 2);
  // The position in this list is cast straight to BitmapFormat, so its order has to match that
  // enumeration.
  static const char* const kFormats[] = {"single", "rgb", "rgba", nullptr};
  const auto format = static_cast<BitmapFormat>(luaL_checkoption(L, 3, nullptr, kFormats));
  // No picture of no pixels (JUCE cannot make one), nor one beyond what the
  // toolkit can draw.
  if (width < 1 || width > 32768) luaL_argerror(L, 1, "expected a width from 1 to 32768");
  if (height < 1 || height > 32768) luaL_argerror(L, 2, "expected a height from 1 to 32768");
  std::optional<std::string> data;
  if (!lua_isnoneornil(L, 4)) data = CheckText(L, 4);
  if (data.has_value()) {
    // The size is checked before any image is made, because FillFromBytes later reads the data
    // according to these dimensions and this format.
    if (auto error = DataSizeError(data->size(), static_cast<int>(width), static_cast<int>(height),
                                   format)) {
      toolkit::RaiseScriptError(L, "%s", error->c_str());
    }
  }
  juce::Image image;
  try {
    image = CreateBitmapImage(static_cast<int>(width), static_cast<int>(height), format);
  } catch (const std::exception& e) {
    toolkit::RaiseScriptError(L, "%s", e.what());
  }
  if (data.has_value()) FillFromBytes(image, *data, format);
  main.editableBitmaps.insert(PushNewBitmap(L, image));
  return 1;
}

// Returns the bitmap, left, top, width and height of the visible part. A 100 by 80 image visible
// only in a 40 by 30 box at 10, 5 gives a new bitmap and 10, 5, 40, 30. An empty slot, an invalid
// image or nothing visible gives no results.
int CropBitmapFunction(lua_State* L) {
  LuaComponent& main = RequireMain(L);
  const juce::Image* image = *CheckBitmapSlot(L, 1);
  const int align = static_cast<int>(luaL_optinteger(L, 2, 1));
  if (image == nullptr || !image->isValid()) return 0;
  if (image->getFormat() != juce::Image::ARGB)
    toolkit::RaiseScriptError(L, "cropBitmap: bitmap must be in RGBA format.");
  const std::optional<CropBox> box = VisibleBox(*image, align);
  if (!box.has_value()) return 0;
  // A box of full size needs no copy: the same bitmap object goes back with offset 0, 0, and its
  // editable state does not change.
  if (box->width == image->getWidth() && box->height == image->getHeight()) {
    lua_pushvalue(L, 1);
    lua_pushinteger(L, 0);
    lua_pushinteger(L, 0);
  } else {
    main.editableBitmaps.insert(PushNewBitmap(L, CropImage(*image, *box)));
    lua_pushinteger(L, box->left);
    lua_pushinteger(L, box->top);
  }
  lua_pushinteger(L, box->width);
  lua_pushinteger(L, box->height);
  return 5;
}

// Fetches the bitmap at argument 2 for both render functions and raises an argument error unless
// its address is in the main component's editable set.
static juce::Image& CheckEditable(lua_State* L, LuaComponent& main) {
  juce::Image* image = *CheckBitmapSlot(L, 2);
  if (image == nullptr || main.editableBitmaps.count(image) == 0) {
    luaL_argerror(L, 2, "Expected editable bitmap object created with createBitmap.");
  }
  return *image;
}

int RenderGcOnBitmap(lua_State* L) {
  LuaComponent& main = RequireMain(L);
  juce::Image& bitmap = CheckEditable(L, main);
  const double scale = luaL_optnumber(L, 3, 1.0);
  const std::string filterName = luaL_optstring(L, 4, "lanczos4");
  const float gamma = static_cast<float>(luaL_optnumber(L, 5, 1.0));
  if (!(scale > 0.0) || !std::isfinite(scale)) luaL_argerror(L, 3, "expected a scale above 0");
  // Leaves only the first argument on the stack for RenderGC. The scale, filter name and gamma
  // were copied to C++ values beforehand.
  lua_settop(L, 1);
  // At scale 1 the script draws directly on the bitmap; other scales go through a scratch image
  // that ReduceOnto brings back to the bitmap's size.
  if (scale == 1.0) {
    juce::Graphics g(bitmap);
    LuaComponent::RenderGC(&main, L, g);
    return 0;
  }
  const float scaleF = static_cast<float>(scale);
  const ResampleFilter* filter = FindResampleFilter(filterName);
  // Scales 0.5 and 0.25 bypass the filter check and the size limit, so an unknown filter name
  // raises an error only at other scales.
  const bool resampled = scaleF != 0.5f && scaleF != 0.25f;
  if (resampled && filter == nullptr) {
    toolkit::RaiseScriptError(L, "renderGCOnBitmap: unknown filter '%s'", filterName.c_str());
  }
  const juce::Point<int> size = ScratchSize(bitmap.getWidth(), bitmap.getHeight(), scaleF);
  if (resampled && std::max(size.x, size.y) > 16384) {
    std::printf("Image is too large!\n");
    std::fflush(stdout);
    return 0;
  }
  juce::Image scratch = CreateBitmapImage(size.x, size.y, FormatOf(bitmap));
  {
    // The inner block ends the Graphics object before the scratch image is read, so drawing has
    // finished by then.
    juce::Graphics g(scratch);
    LuaComponent::RenderGC(&main, L, g);
  }
  // The first filter stands in when the name was unknown, which can happen here only at scale 0.5
  // or 0.25.
  ReduceOnto(bitmap, scratch, scaleF, filter != nullptr ? *filter : ResampleFilters()[0], gamma);
  return 0;
}

int RenderGcOnBluredBitmap(lua_State* L) {
  LuaComponent& main = RequireMain(L);
  juce::Image& bitmap = CheckEditable(L, main);
  lua_settop(L, 1);
  juce::Image scratch = CreateBitmapImage(bitmap.getWidth(), bitmap.getHeight(), FormatOf(bitmap));
  {
    juce::Graphics g(scratch);
    LuaComponent::RenderGC(&main, L, g);
  }
  BlurOnto(bitmap, scratch);
  return 0;
}

int AddCachedBitmap(lua_State* L) {
  LuaComponent& main = RequireMain(L);
  const std::string name = CheckText(L, 1);
  juce::Image* image = nullptr;
  // An explicit nil stores an entry without an image. A missing argument has the type none, not
  // nil, and so goes to CheckBitmapSlot.
  if (lua_type(L, 2) != LUA_TNIL) image = *CheckBitmapSlot(L, 2);
  std::optional<std::string> information;
  if (lua_type(L, 3) == LUA_TSTRING) information = CheckText(L, 3);
  const bool editable = image != nullptr && main.editableBitmaps.count(image) != 0;
  BitmapCache::Instance().Add(name, image, editable, information);
  return 0;
}

int GetCachedBitmap(lua_State* L) {
  LuaComponent& main = RequireMain(L);
  const std::optional<BitmapCache::Entry> entry = BitmapCache::Instance().Find(CheckText(L, 1));
  // An unknown name gives no results, while a known one gives image, information and true. The
  // final true lets a script tell an entry stored with nil from an absent one.
  if (!entry.has_value()) return 0;
  if (entry->image == nullptr) {
    lua_pushnil(L);
  } else {
    // The editable mark lives in each main component's own set, so it is restored here for the
    // component of the state that asks.
    if (entry->editable) main.editableBitmaps.insert(entry->image);
    PushBitmap(L, entry->image);
  }
  if (entry->information.has_value()) {
    lua_pushlstring(L, entry->information->data(), entry->information->size());
  } else {
    lua_pushnil(L);
  }
  lua_pushboolean(L, 1);
  return 3;
}

void InstallBitmapReleaseHook() {
  SetBitmapReleaseHook([](lua_State* state, juce::Image* image) {
    // Erasing by address matters because the allocator may reuse it: a leftover entry would make a
    // later, unrelated image count as editable. A state without a main component has no set to
    // update.
    if (LuaComponent* main = GetMainLuaComponent(state)) main->editableBitmaps.erase(image);
  });
}

}  // namespace zyq::toolkit
