/*
 * Connects Lua scripts to their window: repainting, component references, timers, scaling, screen
 * room, mouse cursor and drags, and dialogs. Most functions find the component behind the Lua
 * state, check their arguments, then change its fields or ask JUCE, while dialogs go through the
 * current DialogService. Two process-wide atomics are shared: the extra window height, which both
 * screen size queries subtract, and the last cursor shown. An unbounded drag sets a flag on the
 * component that also blocks cursor changes.
 */
#include "script/toolkit/platform_gui_windows.h"

#include <lauxlib.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "script/lua_state.h"
#include "script/toolkit/component_refs.h"
#include "script/toolkit/dialog_service.h"
#include "script/toolkit/gui_host_interfaces.h"
#include "script/toolkit/lua_component.h"
#include "script/toolkit/script_errors.h"

namespace zyq::toolkit {
namespace {

std::atomic<int32_t> extraWindowHeight{0};
// Holds a StandardCursorType as an int; SetMouseCursor writes it and LastShownCursor casts it
// back.
std::atomic<int> lastShownCursor{juce::MouseCursor::NormalCursor};

// A coordinate as a 32-bit integer: NaN gives 0, values beyond the range the
// nearest end.
int ClampToInt(double value) {
  if (std::isnan(value)) return 0;
  // A double holds both ends of the int range exactly, so the cast after clamping cannot overflow:
  // 3e9 becomes 2147483647.
  constexpr double kLow = std::numeric_limits<int>::min();
  constexpr double kHigh = std::numeric_limits<int>::max();
  return static_cast<int>(std::clamp(value, kLow, kHigh));
}

juce::String CheckString(lua_State* L, int index) {
  size_t length = 0;
  const char* text = luaL_checklstring(L, index, &length);
  return juce::String::fromUTF8(text, static_cast<int>(length));
}

// Clips the area to the component first, so JUCE and the repaint owner receive the same rectangle.
// The owner is optional and is told even when the clipped area is empty.
void RepaintAndNotify(LuaComponent& component, juce::Rectangle<int> area) {
  area = area.getIntersection(component.getLocalBounds());
  component.repaint(area);
  if (component.repaintOwner != nullptr) {
    component.repaintOwner->RectRepainted(area.getX(), area.getY(), area.getWidth(),
                                          area.getHeight());
  }
}

// A path as a file: relative paths start at the working folder.
juce::File FileOfPath(const juce::String& path) {
  // An empty path gives the default File, which DragFile recognises as no file, instead of the
  // working folder itself.
  if (path.isEmpty()) return {};
  if (juce::File::isAbsolutePath(path)) return juce::File(path);
  return juce::File::getCurrentWorkingDirectory().getChildFile(path);
}

// Shared by the three message box functions: title at argument 1, message at argument 2. The
// result is the dialog service's answer, which ShowMessageBox drops.
bool ShowBox(lua_State* L, MessageBoxButtons buttons) {
  const juce::String title = CheckString(L, 1);
  const juce::String message = CheckString(L, 2);
  LuaComponent* owner = GetLuaComponent(L, false);
  return CurrentDialogService().ShowMessageBox(buttons, title, message, owner);
}

}  // namespace

void SetExtraWindowHeight(int32_t pixels) {
  extraWindowHeight = pixels;
}
int32_t GetExtraWindowHeight() {
  return extraWindowHeight;
}

juce::MouseCursor::StandardCursorType LastShownCursor() {
  return static_cast<juce::MouseCursor::StandardCursorType>(lastShownCursor.load());
}

// ---- components ----

int Redraw(lua_State* L) {
  const int count = lua_gettop(L);
  LuaComponent& component = *ReferencedOrCurrentComponent(L, 5);
  if (count == 4 || count == 5) {
    const double x = luaL_checknumber(L, 1);
    const double y = luaL_checknumber(L, 2);
    const double width = luaL_checknumber(L, 3);
    const double height = luaL_checknumber(L, 4);
    // The edges are widened to whole pixels so that partly covered ones are repainted: x 10.6 with
    // width 5.2 gives left 10 and right 16. Truncation moves a negative left edge towards 0, which
    // loses nothing because RepaintAndNotify clips at 0 anyway.
    const int left = ClampToInt(std::trunc(x));
    const int top = ClampToInt(std::trunc(y));
    const int right = ClampToInt(std::ceil(x + width));
    const int bottom = ClampToInt(std::ceil(y + height));
    // Taking the larger edge turns a negative width or height into an empty rectangle at left,
    // top.
    RepaintAndNotify(component, juce::Rectangle<int>::leftTopRightBottom(
                                    left, top, std::max(left, right), std::max(top, bottom)));
  } else {
    RepaintAndNotify(component, component.getLocalBounds());
  }
  return 0;
}

int GetComponentRef(lua_State* L) {
  PushComponentReference(L, GetLuaComponent(L, false));
  return 1;
}

int GetMainComponentRef(lua_State* L) {
  PushComponentReference(L, GetMainLuaComponent(L));
  return 1;
}

int SetJuceSizerEnabled(lua_State* L) {
  LuaComponent* main = GetMainLuaComponent(L);
  if (main == nullptr)
    toolkit::RaiseScriptError(L, "No main component is associated to this Lua state.");
  // Disabling only detaches the corner and keeps the object, so enabling it again reuses it with
  // fresh limits and position.
  if (!lua_toboolean(L, 1)) {
    if (main->resizer != nullptr) main->removeChildComponent(main->resizer.get());
    return 0;
  }
  // Reads an optional size limit, clamped from 0 to the largest int before narrowing. Left out,
  // the limits are at least 200 by 100 with practically no maximum.
  const auto limit = [L](int index, lua_Integer fallback) {
    return static_cast<int>(std::clamp<lua_Integer>(luaL_optinteger(L, index, fallback), 0,
                                                    std::numeric_limits<int>::max()));
  };
  const int minWidth = limit(2, 200);
  const int minHeight = limit(3, 100);
  const int maxWidth = limit(4, std::numeric_limits<int>::max());
  const int maxHeight = limit(5, std::numeric_limits<int>::max());
  main->constrainer.setSizeLimits(minWidth, minHeight, maxWidth, maxHeight);
  if (main->resizer == nullptr) {
    main->resizer = std::make_unique<juce::ResizableCornerComponent>(main, &main->constrainer);
  }
  // Places the 20 by 20 handle in the bottom right corner: in a 400 by 300 component it starts at
  // 380, 280.
  main->resizer->setBounds(main->getWidth() - 20, main->getHeight() - 20, 20, 20);
  main->resizer->setAlwaysOnTop(true);
  main->addAndMakeVisible(main->resizer.get());
  main->sizeCheckPending = true;
  return 0;
}

// Makes a visible component on the same Lua state and returns a reference to it. All four numbers
// are checked before the allocation, so a bad argument raises its error before a component exists.
int CreateRawLuaComponent(lua_State* L) {
  const int x = ClampToInt(luaL_checknumber(L, 1));
  const int y = ClampToInt(luaL_checknumber(L, 2));
  const int width = ClampToInt(luaL_checknumber(L, 3));
  const int height = ClampToInt(luaL_checknumber(L, 4));
  LuaComponent* current = GetLuaComponent(L, false);
  auto* component =
      new LuaComponent(nullptr, nullptr, nullptr, 0, 0, 1.0f, L, true, GetGlobalLuaLock(L));
  // Negative sizes become 0, while negative positions are kept.
  component->setBounds(x, y, std::max(width, 0), std::max(height, 0));
  component->setVisible(true);
  // The new component takes over the script path and prologue of the current one, if there is one;
  // otherwise both stay as constructed.
  if (current != nullptr) {
    component->supportScriptPath = current->supportScriptPath;
    component->prologueChunk = current->prologueChunk;
  }
  PushComponentReference(L, component);
  return 1;
}

// Only resolves the component reference; the window order does not change.
int ForceOnTop(lua_State* L) {
  ReferencedOrCurrentComponent(L, 1);
  return 0;
}

// ---- window size and scaling ----

int SetTimerInterval(lua_State* L) {
  LuaComponent& component = *GetLuaComponent(L, true);
  // Anything but an actual number, including numeric text, counts as 0 seconds. The maximum below
  // also turns negative values and NaN into 0, and 0.05 seconds becomes a period of 50
  // milliseconds.
  const double seconds = lua_type(L, 1) == LUA_TNUMBER ? lua_tonumber(L, 1) : 0.0;
  component.timerPeriod = std::max(0.0, seconds) * 1000.0;
  // The clock and the lag are reset before FollowTimerPeriod, so time gathered under the old
  // period does not count towards the new one.
  component.lastTimerTime = juce::Time::getMillisecondCounterHiRes();
  component.timerLag = 0.0;
  component.FollowTimerPeriod();
  return 0;
}

int IsDebugBuild(lua_State* L) {
  lua_pushboolean(L, 0);
  return 1;
}

// Gives the component's own size, without the transform that SetScaling applies.
int GetWindowSize(lua_State* L) {
  LuaComponent& component = *ReferencedOrCurrentComponent(L, 1);
  lua_pushinteger(L, component.getWidth());
  lua_pushinteger(L, component.getHeight());
  return 2;
}

int GetCanonicalWindowSize(lua_State* L) {
  LuaComponent& component = *GetLuaComponent(L, true);
  lua_pushinteger(L, static_cast<lua_Integer>(component.canonicalWidth));
  lua_pushinteger(L, static_cast<lua_Integer>(component.canonicalHeight));
  return 2;
}

int HasHighDPIScreen(lua_State* L) {
  GetLuaComponent(L, true);
  // Tests the desktop's global scale factor, not that of the display the component is on.
  lua_pushboolean(L, juce::Desktop::getInstance().getGlobalScaleFactor() >= 2.0f);
  return 1;
}

int EnableHighDPIMode(lua_State* L) {
  GetLuaComponent(L, true);
  return 0;
}

int SetScaling(lua_State* L) {
  LuaComponent& component = *GetLuaComponent(L, true);
  const double factor = luaL_checknumber(L, 1);
  // A scale of 0, below 0 or not finite would give the component a transform
  // that cannot be inverted (every mouse position becomes non-finite).
  if (!(factor > 0.0) || !std::isfinite(factor)) luaL_argerror(L, 1, "expected a scale above 0");
  component.scale = static_cast<float>(factor);
  // The transform leaves getWidth and getHeight alone but does change the screen bounds, which is
  // why GetCurrentMaximumScaling has to take the current scale into account.
  component.setTransform(juce::AffineTransform::scale(component.scale));
  return 0;
}

int GetScaling(lua_State* L) {
  lua_pushnumber(L, GetLuaComponent(L, true)->scale);
  return 1;
}

// Picks the display whose user area contains the point, or else the one whose centre is nearest.
// The result points into the given array, so it lasts only as long as that array is unchanged; an
// empty array gives null.
const juce::Displays::Display* DisplayForScaling(
    const juce::Array<juce::Displays::Display>& displays, juce::Point<int> centre) {
  // Runs backwards, so where user areas overlap the last display in the list wins.
  for (int i = displays.size(); --i >= 0;) {
    if (displays.getReference(i).userArea.contains(centre)) return &displays.getReference(i);
  }
  const juce::Displays::Display* nearest = nullptr;
  int64_t best = 0;
  for (const juce::Displays::Display& display : displays) {
    const juce::Rectangle<int> area = display.userArea;
    const double dx = static_cast<double>(area.getX() + area.getWidth() / 2) - centre.x;
    const double dy = static_cast<double>(area.getY() + area.getHeight() / 2) - centre.y;
    const auto distance = static_cast<int64_t>(std::sqrt(dx * dx + dy * dy));
    // Distances are cut to whole pixels, and a tie goes to the later display, the same preference
    // as in the search above.
    if (nearest == nullptr || distance <= best) {
      nearest = &display;
      best = distance;
    }
  }
  return nearest;
}

// Returns the scale at which the component, its top edge staying in place, would reach the bottom
// of its display less the extra window height.
int GetCurrentMaximumScaling(lua_State* L) {
  LuaComponent& component = *GetLuaComponent(L, true);
  // The component's area on the screen, its scale applied.
  const juce::Rectangle<int> bounds = component.getScreenBounds();
  const juce::Displays::Display* display =
      DisplayForScaling(juce::Desktop::getInstance().getDisplays().displays, bounds.getCentre());
  // No display, or a component of no height, has no larger scale to offer.
  if (display == nullptr || bounds.getHeight() <= 0) {
    lua_pushnumber(L, component.scale);
    return 1;
  }
  const float bottom = static_cast<float>(display->totalArea.getBottom());
  const float usable =
      bottom - static_cast<float>(GetExtraWindowHeight()) - static_cast<float>(bounds.getY());
  // The bounds already include the current scale, so multiplying by it cancels that out. With
  // display bottom 1080, extra height 40 and top 100, 940 pixels are usable; a height of 705 at
  // scale 1.5 gives 2.0, and so does 470 at scale 1.
  lua_pushnumber(L, usable * component.scale / static_cast<float>(bounds.getHeight()));
  return 1;
}

// Returns the width and height left for content on the component's display, or on the primary
// display while the component has no window peer. Without a display there are no results.
int GetScreenRoom(lua_State* L) {
  LuaComponent& component = *GetLuaComponent(L, true);
  const juce::Displays& displays = juce::Desktop::getInstance().getDisplays();
  juce::ComponentPeer* peer = component.getPeer();
  const juce::Displays::Display* display =
      peer != nullptr
          ? DisplayForScaling(displays.displays, component.getScreenBounds().getCentre())
          : displays.getPrimaryDisplay();
  if (display == nullptr) return 0;
  int width = display->userArea.getWidth();
  int height = display->userArea.getHeight() - static_cast<int>(GetExtraWindowHeight());
  // The frame a window manager draws around the top-level window (none
  // around a plug-in's editor inside the host's window).
  if (juce::Component* top = component.getTopLevelComponent();
      top != nullptr && top->getPeer() != nullptr) {
    // The frame size is optional, and nothing is subtracted when it is not known. A user area of
    // 1920 by 1040 with extra height 40, side borders of 8, a top of 30 and a bottom of 8 leaves
    // 1904 by 962.
    if (const auto frame = top->getPeer()->getFrameSizeIfPresent()) {
      width -= frame->getLeftAndRight();
      height -= frame->getTopAndBottom();
    }
  }
  lua_pushinteger(L, std::max(width, 0));
  lua_pushinteger(L, std::max(height, 0));
  return 2;
}

// ---- mouse ----

int EnableUnboundedMouseDrag(lua_State* L) {
  LuaComponent& component = *GetLuaComponent(L, true);
  // Works only while a mouse event is being handled, since the input source comes from that event;
  // otherwise the call does nothing.
  if (component.currentMouseEvent == nullptr) return 0;
  juce::MouseInputSource source = component.currentMouseEvent->source;
  source.enableUnboundedMouseMovement(true, false);
  // Each drag starts with a zero offset, which OffsetMouseWarp then adds to.
  component.warpOffset = {0, 0};
  component.unboundedDragEnabled = true;
  return 0;
}

int OffsetMouseWarp(lua_State* L) {
  LuaComponent& component = *GetLuaComponent(L, true);
  const lua_Integer dx = luaL_checkinteger(L, 1);
  const lua_Integer dy = luaL_checkinteger(L, 2);
  juce::Point<int>& offset = component.warpOffset;
  // A negative coordinate in the stored offset blocks the change. The additions below never
  // produce one, because they clamp at 0.
  if (offset.x < 0 || offset.y < 0) return 0;
  // Adds in 64 bits and then clamps to the int range from 0 up: 5 plus -8 gives 0, and the largest
  // int plus 1 stays the largest int.
  const auto add = [](int value, lua_Integer delta) {
    return static_cast<int>(std::clamp<int64_t>(static_cast<int64_t>(value) + delta, 0,
                                                std::numeric_limits<int>::max()));
  };
  offset = {add(offset.x, dx), add(offset.y, dy)};
  return 0;
}

int IsUnboundedMouseDragEnabled(lua_State* L) {
  lua_pushboolean(L, GetLuaComponent(L, true)->unboundedDragEnabled);
  return 1;
}

int SetMouseCursor(lua_State* L) {
  LuaComponent& component = *GetLuaComponent(L, true);
  // During an unbounded drag the request is ignored without an error, and even the cursor name
  // goes unchecked.
  if (component.unboundedDragEnabled) return 0;
  using C = juce::MouseCursor;
  // This list and kCursors run in parallel: the index luaL_checkoption finds here selects the
  // cursor there, so "caret" at index 3 gives IBeamCursor. New names need an entry at the same
  // place in both, before the closing nullptr. An unknown name raises an argument error.
  static const char* const kNames[] = {
      "normal", "wait",      "hidden",          "caret",  "copy", "crosshair",
      "updown", "leftright", "updownleftright", "finger", "hand", nullptr};
  static const C::StandardCursorType kCursors[] = {C::NormalCursor,
                                                   C::WaitCursor,
                                                   C::NoCursor,
                                                   C::IBeamCursor,
                                                   C::CopyingCursor,
                                                   C::CrosshairCursor,
                                                   C::UpDownResizeCursor,
                                                   C::LeftRightResizeCursor,
                                                   C::UpDownLeftRightResizeCursor,
                                                   C::PointingHandCursor,
                                                   C::DraggingHandCursor};
  const C::StandardCursorType cursor = kCursors[luaL_checkoption(L, 1, nullptr, kNames)];
  juce::Desktop::getInstance().getMainMouseSource().showMouseCursor(juce::MouseCursor(cursor));
  lastShownCursor = cursor;
  return 0;
}

int DragFile(lua_State* L) {
  // Drop targets get the file's full path (a relative one would name no file
  // for them); an empty path names no file to drag.
  const juce::File file = FileOfPath(CheckString(L, 1));
  if (file == juce::File()) return 0;
  LuaComponent* component = GetLuaComponent(L, false);
  // A drag starts from a window on the screen.
  if (component == nullptr || component->getPeer() == nullptr) return 0;
  // The false argument tells JUCE that the drop target may not move the file, only copy it.
  juce::DragAndDropContainer::performExternalDragDropOfFiles(
      juce::StringArray(file.getFullPathName()), false, component);
  return 0;
}

int GetMouseEventScreenPosition(lua_State* L) {
  LuaComponent& component = *GetLuaComponent(L, true);
  lua_pushinteger(L, component.lastMouseScreenPosition.x);
  lua_pushinteger(L, component.lastMouseScreenPosition.y);
  return 2;
}

// ---- message boxes and dialogs ----

int ShowYesNoBox(lua_State* L) {
  lua_pushboolean(L, ShowBox(L, MessageBoxButtons::kYesNo));
  return 1;
}

int ShowOkCancelBox(lua_State* L) {
  lua_pushboolean(L, ShowBox(L, MessageBoxButtons::kOkCancel));
  return 1;
}

int ShowMessageBox(lua_State* L) {
  ShowBox(L, MessageBoxButtons::kOk);
  return 0;
}

namespace {

// Both file dialogs take a title, an initial path and patterns, and return one value: the chosen
// path as UTF-8 text, or nil when no file was chosen. A relative initial path is resolved against
// the working folder.
int ShowFileDialog(lua_State* L, bool forSaving) {
  const juce::String title = CheckString(L, 1);
  const juce::String initialPath = CheckString(L, 2);
  const juce::String patterns = CheckString(L, 3);
  LuaComponent* owner = GetLuaComponent(L, false);
  DialogService& service = CurrentDialogService();
  const std::optional<juce::File> chosen =
      forSaving ? service.ShowSaveDialog(title, FileOfPath(initialPath), patterns, owner)
                : service.ShowOpenDialog(title, FileOfPath(initialPath), patterns, owner);
  if (!chosen.has_value()) {
    lua_pushnil(L);
  } else {
    // The temporary string lives until the end of this statement, and lua_pushstring makes its own
    // copy, so the pointer need not last longer.
    lua_pushstring(L, chosen->getFullPathName().toRawUTF8());
  }
  return 1;
}

}  // namespace

int ShowSaveDialog(lua_State* L) {
  return ShowFileDialog(L, true);
}

int ShowOpenDialog(lua_State* L) {
  return ShowFileDialog(L, false);
}

// Does nothing when there is no standalone interface to show the setup.
int ShowAudioAndMidiSetup(lua_State*) {
  if (StandaloneInterface* standalone = StandaloneInterface::Standalone) {
    standalone->ShowAudioAndMidiSetup();
  }
  return 0;
}

}  // namespace zyq::toolkit
