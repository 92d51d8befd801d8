#include "plugin/gui_root/zyq_gui_imp.h"

#include "gui/juce/host_paced_timer.h"
#include "gui/juce/repaint_pacing.h"
#include "gui/juce/window_manager_atoms.h"
#include "gui/juce/x_event_queue_pump.h"
#include "plugin/gui_root/x_error_filter.h"
#include "script/toolkit/component_refs.h"
#include "script/toolkit/modal_windows.h"

// After the toolkit's headers: Xlib's macros (None, Bool, Status) clash with
// names in them.
#include <X11/Xlib.h>
#include <X11/Xresource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <utility>

#include "script/lua_state.h"

namespace juce {
// The toolkit's one step of its Linux event loop (defined in its messaging
// unit): runs the pending events and messages, false when there were none.
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
}  // namespace juce

namespace {

std::atomic<std::int32_t> gLiveGuis{0};
// The toolkit's global scale; 0 until set. Applied when the toolkit runs.
std::atomic<float> gToolkitScale{0.0f};

// On the toolkit's thread only: the desktop's scale changes what its windows
// and panels measure. Elsewhere the scale waits for the next GUI root.
void ApplyToolkitScale() {
  const float scale = gToolkitScale.load();
  if (!(scale > 0.0f)) return;
  const quorvane::ToolkitUse toolkit;
  if (!toolkit) return;
  juce::MessageManager* messages = juce::MessageManager::getInstanceWithoutCreating();
  if (messages == nullptr || !messages->isThisTheMessageThread()) return;
  juce::Desktop::getInstance().setGlobalScaleFactor(scale);
}

// Longest time one idle call runs the toolkit's messages.
constexpr auto kIdleBudget = std::chrono::milliseconds(20);
// Most messages one idle call runs (a timer that keeps posting cannot hold it).
constexpr int kIdleMessageLimit = 500;

// Toolkit references of roots destroyed inside one of the toolkit's own
// callbacks: the toolkit cannot shut down under its own dispatch, so the last
// ones are let go at the end of the next outermost Idle. Never freed at exit
// (the toolkit must not shut down among the static destructors).
struct Parked {
  std::mutex mutex;
  std::vector<std::unique_ptr<quorvane::ToolkitHold>> holds;
};
Parked& ParkedToolkits() {
  static auto* parked = new Parked();
  return *parked;
}
void ParkToolkit(std::unique_ptr<quorvane::ToolkitHold> hold) {
  const std::lock_guard<std::mutex> lock(ParkedToolkits().mutex);
  ParkedToolkits().holds.push_back(std::move(hold));
}
// The parked holds, handed out to be let go outside the lock (the last one
// shuts the toolkit down).
std::vector<std::unique_ptr<quorvane::ToolkitHold>> TakeParkedToolkits() {
  const std::lock_guard<std::mutex> lock(ParkedToolkits().mutex);
  return std::exchange(ParkedToolkits().holds, {});
}
// On the toolkit's thread (atomics: the last plug-in's end may look from
// another thread once that one is done).
std::atomic<int> gInsideToolkitCallback{0};
std::atomic<int> gIdleDepth{0};

// Polls from the toolkit's timer until no call of the root's script state is
// left on the message thread's stack, then runs its work once.
class ScriptReturnWaiter final : public juce::Timer {
 public:
  ScriptReturnWaiter(ZyqGUIImp* gui, std::function<void()> work)
      : gui_(gui), work_(std::move(work)) {
    startTimer(10);
  }

  void timerCallback() override {
    if (ZyqGUIImp::ScriptCallRunning(gui_)) return;
    stopTimer();
    std::function<void()> work = std::move(work_);
    delete this;  // the toolkit allows a timer to go in its own callback
    ++gInsideToolkitCallback;
    work();
    --gInsideToolkitCallback;
  }

 private:
  ZyqGUIImp* gui_;
  std::function<void()> work_;
};

int ScaledSize(float canonical, float scale) {
  const float size = canonical * scale + 0.5f;
  if (!std::isfinite(size) || size < 1.0f) return 1;
  return static_cast<int>(std::min(size, 16384.0f));
}

}  // namespace

// --- Wrapper --------------------------------------------------------------

ZyqGUIImp::ScalableWrapperComponent::ScalableWrapperComponent() {
  addMouseListener(this, true);
}

ZyqGUIImp::ScalableWrapperComponent::~ScalableWrapperComponent() {
  removeMouseListener(this);
}

void ZyqGUIImp::ScalableWrapperComponent::mouseDown(const juce::MouseEvent& e) {
  // The component that a click on it gives the keys: the clicked one or its
  // nearest parent that takes them, as the toolkit chooses.
  juce::Component* clicked = e.eventComponent;
  if (clicked == nullptr || !isParentOf(clicked)) return;
  for (juce::Component* c = clicked; c != nullptr && c != this; c = c->getParentComponent()) {
    if (c->getWantsKeyboardFocus() && c->getMouseClickGrabsKeyboardFocus()) {
      keyTarget_ = c;
      return;
    }
  }
  keyTarget_ = nullptr;
}

bool ZyqGUIImp::ScalableWrapperComponent::keyPressed(const Key& key) {
  juce::Component* target = keyTarget_.getComponent();
  if (target == nullptr || !target->isShowing() || !isParentOf(target)) {
    target = nullptr;
    for (juce::Component* child : getChildren()) {
      if (dynamic_cast<zyq::LuaComponent*>(child) != nullptr) target = child;
    }
  }
  for (juce::Component* c = target; c != nullptr && c != this; c = c->getParentComponent()) {
    const juce::Component::SafePointer<juce::Component> alive(c);
    if (c->keyPressed(key)) return true;
    if (alive == nullptr) return true;
  }
  return false;
}

void ZyqGUIImp::ScalableWrapperComponent::paint(juce::Graphics& g) {
  g.fillAll(juce::Colours::black);
}

void ZyqGUIImp::ScalableWrapperComponent::childBoundsChanged(juce::Component* child) {
  auto* script = dynamic_cast<zyq::LuaComponent*>(child);
  if (script == nullptr) return;
  setSize(ScaledSize(script->canonicalWidth, script->scale),
          ScaledSize(script->canonicalHeight, script->scale));
}

// --- Life cycle ---------------------------------------------------------------

std::unique_ptr<quorvane::ToolkitHold> ZyqGUIImp::StartToolkit() {
  // Without the window-manager atoms the toolkit's requests about its windows
  // fail with errors that end a host without an error handler of its own. The
  // toolkit looks them up once, when it opens its display connection: at its
  // first start and again after its last user shut it down. So they are made
  // at every start, and their connection stays until the toolkit's own is
  // open (the desktop's displays open it): the X server may reset when its
  // last client leaves and forget them.
  const quorvane::WindowManagerAtoms atoms;
  return std::make_unique<quorvane::ToolkitHold>();
}

ZyqGUIImp::ZyqGUIImp(lua_State* L, OSLockHandle lock, std::uint32_t flags)
    : toolkit_(StartToolkit()), luaState_(L), luaLock_(lock), flags_(flags) {
  gLiveGuis.fetch_add(1);
  ApplyToolkitScale();
}

ZyqGUIImp* ZyqGUIImp::Create(const char* supportScriptPath, const char* prologue, lua_State* L,
                             OSLockHandle lock, std::int32_t width, std::int32_t height,
                             float scale, std::uint32_t flags, void* parentWindow) {
  quorvane::InstallXErrorFilter();
  std::unique_ptr<ZyqGUIImp> gui(new ZyqGUIImp(L, lock, flags));
  {
    gui->wrapper_ = std::make_unique<ScalableWrapperComponent>();
    gui->component_ = std::make_unique<zyq::LuaComponent>(
        supportScriptPath, prologue, "require 'app'", width, height, scale, L, false, lock);
    zyq::LuaComponent& component = *gui->component_;
    component.repaintOwner = gui.get();
    component.setOpaque(true);
    component.setVisible(true);
    gui->wrapper_->addAndMakeVisible(component);
    gui->wrapper_->setOpaque(true);
    gui->wrapper_->setVisible(false);
    gui->AttachTo(parentWindow);
  }
  return gui.release();
}

void ZyqGUIImp::AttachTo(void* parentWindow) {
  parentWindow_ = parentWindow;
  // Every new window has the script's size: the toolkit shrinks a window to
  // nothing when its host window went first (its geometry reads as 0 x 0).
  if (component_ != nullptr)
    wrapper_->setSize(ScaledSize(component_->canonicalWidth, component_->scale),
                      ScaledSize(component_->canonicalHeight, component_->scale));
  if (juce::JUCEApplicationBase::isStandaloneApp()) {
    // The toolkit's own program runs its message loop: the window flushes
    // its repaints at the views' own rate.
    quorvane::PaceRepaintFlushes();
  } else {
    // A host's idle calls run the toolkit's messages: they pace the panels'
    // ticks, the scripts' timers and the flush of the window's repaints.
    quorvane::HostPacedTimer::BeginHostPacing();
    quorvane::PaceRepaintFlushes(quorvane::kHostPacedSafetyFlushesPerSecond);
  }
  if (parentWindow != nullptr) {
    const int style =
        (flags_ & kTakesKeyPresses) != 0 ? 0 : juce::ComponentPeer::windowIgnoresKeyPresses;
    // The toolkit makes its X11 window a child of the host's window.
    wrapper_->addToDesktop(style, parentWindow);
    wrapper_->setTopLeftPosition(0, 0);
  } else {
    if (!wrapper_->isOnDesktop()) {
      wrapper_->addToDesktop(juce::ComponentPeer::windowHasTitleBar |
                             juce::ComponentPeer::windowHasCloseButton);
      const juce::Rectangle<int> screen =
          juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr
              ? juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->totalArea
              : juce::Rectangle<int>(0, 0, 1024, 768);
      wrapper_->setTopLeftPosition(std::max(20, (screen.getWidth() - wrapper_->getWidth()) / 2),
                                   std::max(20, (screen.getHeight() - wrapper_->getHeight()) / 2));
    }
  }
  quorvane::RememberEditorWindow(this, reinterpret_cast<unsigned long>(wrapper_->getWindowHandle()),
                                 reinterpret_cast<unsigned long>(parentWindow));
  wrapper_->setVisible(true);
}

ZyqGUIImp::~ZyqGUIImp() {
  const quorvane::ScopedEditorTeardown teardown;
  if (component_) {
    if (wrapper_) wrapper_->removeChildComponent(component_.get());
    zyq::ScopedLuaLock hold(luaLock_);
    component_.reset();
    CloseWindowsOfState();
  }
  wrapper_.reset();
  adopted_.clear();
  quorvane::ForgetEditor(this);
  if (gLiveGuis.fetch_sub(1) == 1) juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
  if (gInsideToolkitCallback.load() > 0 && toolkit_ != nullptr) {
    ParkToolkit(std::move(toolkit_));
  } else {
    toolkit_.reset();
  }
}

void ZyqGUIImp::CloseWindowsOfState() {
  // The plug-in's Lua state closes after the editor: the script's other
  // components (modal windows, raw components) stay as empty components that
  // never call into it, and its modal windows close without calling back.
  std::vector<juce::Component::SafePointer<juce::Component>> windows;
  for (zyq::LuaComponent* other : zyq::LiveLuaComponents()) {
    if (other->luaState != luaState_) continue;
    other->stopTimer();
    other->luaState = nullptr;
    other->luaLock = nullptr;
    if (auto* window = dynamic_cast<zyq::LuaDialogWindow*>(other->getTopLevelComponent()))
      windows.emplace_back(window);
  }
  for (auto& window : windows) {
    if (window == nullptr) continue;
    window->exitModalState(0);
    window.deleteAndZero();
  }
}

void ZyqGUIImp::Destroy(ZyqGUIImp* gui) {
  if (gui == nullptr || gui->component_ == nullptr) return;
  if (gui->component_->modalWindow != nullptr) {
    zyq::LuaComponent::DeferUntilModalClosed(gui->component_.get(), &DestroyDeferred, gui);
    return;
  }
  delete gui;
}

void ZyqGUIImp::DestroyDeferred(void* gui) {
  auto* root = static_cast<ZyqGUIImp*>(gui);
  if (root->component_ != nullptr) {
    root->component_->deferredCallback = nullptr;
    root->component_->deferredArgument = nullptr;
  }
  Destroy(root);
}

// --- Window -------------------------------------------------------------------------

void ZyqGUIImp::Show(ZyqGUIImp* gui, void* parentWindow) {
  if (gui == nullptr || gui->wrapper_ == nullptr) return;
  if (parentWindow != nullptr || !gui->wrapper_->isOnDesktop()) {
    gui->AttachTo(parentWindow);
  } else {
    gui->wrapper_->setVisible(true);
  }
}

void ZyqGUIImp::Hide(ZyqGUIImp* gui) {
  if (gui == nullptr || gui->wrapper_ == nullptr) return;
  const quorvane::ScopedEditorTeardown teardown;
  if (auto* modal = juce::ModalComponentManager::getInstanceWithoutCreating())
    modal->cancelAllModalComponents();
  gui->wrapper_->setVisible(false);
  // Out of the host's window: the host may destroy that window now.
  if (gui->parentWindow_ != nullptr && gui->wrapper_->isOnDesktop())
    gui->wrapper_->removeFromDesktop();
  gui->parentWindow_ = nullptr;
}

void ZyqGUIImp::ResetPosition(ZyqGUIImp* gui) {
  if (gui == nullptr || gui->wrapper_ == nullptr || gui->component_ == nullptr) return;
  if (gui->parentWindow_ != nullptr) gui->wrapper_->setTopLeftPosition(0, 0);
}

lua_State* ZyqGUIImp::GetLuaState(ZyqGUIImp* gui) {
  return gui != nullptr && gui->component_ != nullptr ? gui->component_->luaState : nullptr;
}

void ZyqGUIImp::Lock(ZyqGUIImp* gui) {
  if (gui != nullptr && gui->component_ != nullptr) OSEnterLock(gui->component_->luaLock);
}

void ZyqGUIImp::Unlock(ZyqGUIImp* gui) {
  if (gui != nullptr && gui->component_ != nullptr) OSLeaveLock(gui->component_->luaLock);
}

std::int32_t ZyqGUIImp::KeyPressed(ZyqGUIImp* gui, const zyq::LuaComponent::HostKey* key) {
  if (gui == nullptr || gui->component_ == nullptr) return 0;
  return zyq::LuaComponent::ForwardHostKey(gui->component_.get(), key) ? 1 : 0;
}

bool ZyqGUIImp::ScriptCallRunning(ZyqGUIImp* gui) {
  if (gui == nullptr || gui->component_ == nullptr) return false;
  return gui->component_->modalWindow != nullptr || OSLockHeldByThisThread(gui->luaLock_);
}

void ZyqGUIImp::RunWhenScriptsReturn(ZyqGUIImp* gui, std::function<void()> work) {
  if (gui == nullptr) return;
  if (gui->component_ != nullptr && gui->component_->modalWindow != nullptr)
    gui->component_->modalWindow->exitModalState(0);
  new ScriptReturnWaiter(gui, std::move(work));
}

// --- Process-wide -----------------------------------------------------------------

float ZyqGUIImp::GetScreenScaleFactor() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return 1.0f;
  double dpi = 96.0;
  if (const char* resources = XResourceManagerString(display)) {
    XrmInitialize();
    if (XrmDatabase database = XrmGetStringDatabase(resources)) {
      char* type = nullptr;
      XrmValue value{};
      if (XrmGetResource(database, "Xft.dpi", "Xft.Dpi", &type, &value) == True &&
          value.addr != nullptr) {
        const double parsed = std::strtod(value.addr, nullptr);
        if (std::isfinite(parsed) && parsed >= 24.0 && parsed <= 960.0) dpi = parsed;
      }
      XrmDestroyDatabase(database);
    }
  }
  XCloseDisplay(display);
  // The same figure both ways: their average is the figure itself.
  return static_cast<float>(dpi / 96.0);
}

void ZyqGUIImp::SetGlobalScaleFactor(float scale) {
  if (!std::isfinite(scale) || scale <= 0.0f) return;
  gToolkitScale.store(scale);
  ApplyToolkitScale();
}

void ZyqGUIImp::SetExtraWindowHeight(std::int32_t pixels) {
  zyq::toolkit::SetExtraWindowHeight(pixels);
}

std::int32_t ZyqGUIImp::GetExtraWindowHeight() {
  return zyq::toolkit::GetExtraWindowHeight();
}

void ZyqGUIImp::TakeMessageThread() {
  juce::MessageManager* messages = juce::MessageManager::getInstanceWithoutCreating();
  if (messages != nullptr && !messages->isThisTheMessageThread())
    messages->setCurrentThreadAsMessageThread();
}

void ZyqGUIImp::Idle() {
  juce::MessageManager* messages = juce::MessageManager::getInstanceWithoutCreating();
  if (messages == nullptr || !messages->isThisTheMessageThread()) return;
  const auto end = std::chrono::steady_clock::now() + kIdleBudget;
  ++gIdleDepth;
  // X events that Xlib read into its queue (a round trip, the check for
  // finished paints) no longer wake the toolkit's reader: those read since
  // the last call are handled first, so that a window's expose joins the
  // paint that follows instead of asking for another, and those read while
  // the messages ran at the end, so that a released button is not held
  // until the next event.
  quorvane::XEventQueuePump::HandleQueuedEvents();
  for (int i = 0; i < kIdleMessageLimit && std::chrono::steady_clock::now() < end; ++i) {
    if (!juce::dispatchNextMessageOnSystemQueue(true)) break;
  }
  // The ticks and timers that are due, then the repaints they asked for
  // (not in a nested call: they are running already).
  if (gIdleDepth == 1) quorvane::HostPacedTimer::HostIdle();
  quorvane::XEventQueuePump::HandleQueuedEvents();
  --gIdleDepth;
  // Outside every dispatch of the toolkit: the toolkit may shut down here.
  if (gIdleDepth == 0 && gInsideToolkitCallback.load() == 0) ReleaseParkedToolkits();
}

void ZyqGUIImp::ReleaseParkedToolkits() {
  // Never under the toolkit's own dispatch.
  if (gIdleDepth.load() > 0 || gInsideToolkitCallback.load() > 0) return;
  std::vector<std::unique_ptr<quorvane::ToolkitHold>> parked = TakeParkedToolkits();
  if (parked.empty()) return;
  const quorvane::ScopedEditorTeardown teardown;
  parked.clear();
}

bool ZyqGUIImp::OnToolkitThread() {
  const quorvane::ToolkitUse toolkit;
  if (!toolkit) return true;
  const juce::MessageManager* messages = juce::MessageManager::getInstanceWithoutCreating();
  return messages != nullptr && messages->isThisTheMessageThread();
}

std::int32_t ZyqGUIImp::LiveCount() {
  return gLiveGuis.load();
}
