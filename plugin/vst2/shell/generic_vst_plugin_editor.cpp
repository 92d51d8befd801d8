/*
 * Keeps one GUI root for the plug-in's life and shows it in whatever window the host passes. The
 * constructor only works out the size for the host; the first open creates the root, then the
 * listener, message endpoint and parameter controller, and binds them to the root's Lua state
 * under the synth controller's Lua lock. Later opens show the same root again, and close hides it.
 * Idle calls and key events do nothing until gui_ exists. The destructor hides the root, clears
 * the registry entries, destroys the root and then lets go of the GUI side's objects.
 */
#include "plugin/vst2/shell/generic_vst_plugin_editor.h"

#include <cmath>
#include <optional>
#include <string>

#include "plugin/gui_root/zyq_gui_imp.h"
#include "plugin/vst2/shell/generic_vst_plugin.h"
#include "script/lua_state.h"

// Last: Xlib's macros (None, Bool, Status) clash with names in the headers
// above.
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace {

// Rounds a scaled side to the nearest whole pixel by adding a half and cutting the fraction: 401
// at 1.5 is 601.5, so 602. The result stays within 1 to 32767, what a positive short can hold; NaN
// and infinity give 1, since converting them to short would be undefined.
short RectSide(std::int32_t size, float scale) {
  const float side = static_cast<float>(size) * scale + 0.5f;
  if (!std::isfinite(side) || side < 1.0f) return 1;
  return static_cast<short>(side > 32767.0f ? 32767.0f : side);
}

// The character of a held key among full stop, minus, plus, comma and
// space (checked in this order), or 0 when none of them is down.
std::int32_t HeldCharacterKey() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return 0;
  char keys[32] = {};
  XQueryKeymap(display, keys);
  const auto held = [&](KeySym symbol) {
    const KeyCode code = XKeysymToKeycode(display, symbol);
    // The key map is a bit array indexed by keycode: code 65 is bit 1 of byte 8. Code 0 means that
    // the keyboard has no key for the symbol.
    return code != 0 && (keys[code / 8] & (1 << (code % 8))) != 0;
  };
  struct Candidate {
    KeySym symbol;
    KeySym keypad;
    char character;
  };
  const Candidate candidates[] = {{XK_period, XK_KP_Decimal, '.'},
                                  {XK_minus, XK_KP_Subtract, '-'},
                                  {XK_plus, XK_KP_Add, '+'},
                                  {XK_comma, XK_KP_Separator, ','},
                                  {XK_space, XK_KP_Space, ' '}};
  std::int32_t character = 0;
  for (const Candidate& candidate : candidates) {
    if (held(candidate.symbol) || held(candidate.keypad)) {
      character = candidate.character;
      break;
    }
  }
  XCloseDisplay(display);
  return character;
}

}  // namespace

GenericVSTPluginEditor::GenericVSTPluginEditor(GenericVSTPlugin* plugin, std::int32_t width,
                                               std::int32_t height, float scale)
    : EditorBase(plugin), plugin_(plugin), width_(width), height_(height), scale_(scale) {
  const float global = GetGlobalUIScale();
  rect_.top = 0;
  rect_.left = 0;
  rect_.bottom = RectSide(height, scale * global);
  rect_.right = RectSide(width, scale * global);
}

GenericVSTPluginEditor::~GenericVSTPluginEditor() {
  if (isOpen()) {
    ZyqGUIImp::Hide(gui_);
    systemWindow_ = nullptr;
  }
  if (gui_ != nullptr) {
    ZyqSynthController* controller = plugin_->Controller();
    // The table controller must not reach the GUI side's parts once they go.
    {
      zyq::ScopedLuaLock hold(controller->GetLuaLock());
      lua_State* L = controller->GetLuaState();
      SetRegistryParameterController(L, nullptr);
      SetRegistryGUICommunication(L, nullptr);
    }
    ZyqGUIImp::Destroy(gui_);
    gui_ = nullptr;
  }
  // The raw listener pointers are cleared before listener_ lets go of its object, so neither part
  // keeps a dangling one if another owner holds it longer.
  if (guiEndpoint_) guiEndpoint_->listener = nullptr;
  if (guiParameters_) guiParameters_->listener = nullptr;
  guiParameters_.reset();
  guiEndpoint_.reset();
  listener_.reset();
}

bool GenericVSTPluginEditor::getRect(ERect** rect) {
  *rect = &rect_;
  return true;
}

bool GenericVSTPluginEditor::open(void* parentWindow) {
  // At the first open the toolkit starts on this thread, which becomes its
  // message thread.
  plugin_->StartToolkitForEditor();
  GenericVSTPlugin::EndWaitingInstances();
  ZyqGUIImp::TakeMessageThread();
  // A load that began while no message loop ran builds its panels without
  // holding this thread: it ends before the editor shows them.
  plugin_->Controller()->EnterMessageLoop();
  systemWindow_ = parentWindow;
  // A root kept from an earlier open only needs the new parent window; going on would build a
  // second root and lose the pointer to the first.
  if (gui_ != nullptr) {
    ZyqGUIImp::Show(gui_, parentWindow);
    return true;
  }
  std::optional<std::string> product = plugin_->getHostProductString();
  // A host without a product string passes null here, which leaves plugInHostName out of the
  // prologue.
  const std::string prologue = GenericVSTPlugin::MakePrologue(product ? &*product : nullptr);

  ZyqSynthController* controller = plugin_->Controller();
  lua_State* L = controller->GetLuaState();
  OSLockHandle lock = controller->GetLuaLock();
  gui_ = ZyqGUIImp::Create(kSupportScriptPath, prologue.c_str(), L, lock, width_, height_, scale_,
                           ZyqGUIImp::kTakesKeyPresses, parentWindow);

  // Held until the function returns, because the steps below change the root's Lua state and hand
  // it objects that scripts can call.
  zyq::ScopedLuaLock hold(lock);
  lua_State* G = ZyqGUIImp::GetLuaState(gui_);
  lua_pushlightuserdata(G, plugin_);
  lua_setfield(G, LUA_REGISTRYINDEX, "HostInstance");
  plugin_->RegisterHostTable(G);

  listener_ = std::make_shared<LuaGUIListener>(G, lock);
  guiEndpoint_ = std::make_shared<ZyqSimpleGUICommunicationForGUI>(plugin_->Channel());
  guiEndpoint_->listener = listener_.get();
  guiParameters_ = std::make_shared<ZyqMultiParameterController>(plugin_->Storage(), true);
  guiParameters_->listener = listener_.get();
  // The scripts may reach them until the script component is gone.
  gui_->Adopt(listener_);
  gui_->Adopt(guiEndpoint_);
  gui_->Adopt(guiParameters_);
  if (!controller->WithoutProductScripts())
    ZyqMultiParameterControllerLua::Init(G, guiParameters_.get());
  ZyqMultiParameterControllerLua::InstallGUIBinding(G, lock, guiParameters_.get(),
                                                    guiEndpoint_.get());
  return true;
}

void GenericVSTPluginEditor::close() {
  GenericVSTPlugin::EndWaitingInstances();
  ZyqGUIImp::Hide(gui_);
  systemWindow_ = nullptr;
  if (gui_ != nullptr) plugin_->EditorClosed();
}

void GenericVSTPluginEditor::idle() {
  if (gui_ == nullptr) return;
  ZyqGUIImp::TakeMessageThread();
  GenericVSTPlugin::EndWaitingInstances();
  ZyqGUIImp::Idle();
}

bool GenericVSTPluginEditor::onKeyDown(Vst2::VstKeyCode& key) {
  if (gui_ == nullptr) return false;
  zyq::LuaComponent::HostKey hostKey{key.character, key.virt};
  // An event with neither a character nor a virtual key does not say which key it means, so the X
  // server is asked what is held down. If none of the five keys is down, the event is reported as
  // not handled.
  if (key.virt == 0 && key.character == 0) {
    hostKey.character = HeldCharacterKey();
    if (hostKey.character == 0) return false;
  }
  if (hostKey.character < 0) return false;
  return ZyqGUIImp::KeyPressed(gui_, &hostKey) != 0;
}
