/*
 * Connects the host's view calls to the engine's VST2 editor opcodes, fetching the engine from the
 * plug-in on each call and doing without it when it is null. attached opens the editor and removed
 * closes it, with editorOpen_ recording whether idle and close calls may go out. The idle timer
 * needs both an attachment and a frame that offers a run loop, so setFrame and attached may come
 * in either order. A resize goes the other way, from RequestResize through the frame to onSize.
 */
#include "wrappers/vst3/plugin_view.h"

#include <cstring>

#include "plugin/vst2/vst2_abi.h"
#include "wrappers/vst3/generic_vst3_plugin.h"

namespace Steinberg::Vst {

View::View(GenericVst3Plugin* plugin) : plugin_(plugin) {
  plugin_->addRef();
}

View::~View() {
  // The order matters: the timer must leave the run loop while timer_ still exists, and the
  // plug-in must hear of the view's end before the release, which may delete it.
  stopIdleTimer();
  plugin_->viewDestroyed(this);
  plugin_->release();
}

tresult PLUGIN_API View::queryInterface(const TUID iid, void** obj) {
  if (obj == nullptr) return kInvalidArgument;
  if (FUnknownPrivate::iidEqual(iid, IPlugView::iid)) {
    addRef();
    *obj = static_cast<IPlugView*>(this);
    return kResultOk;
  }
  *obj = nullptr;
  return kNoInterface;
}

uint32 PLUGIN_API View::addRef() {
  return ++references_;
}

uint32 PLUGIN_API View::release() {
  const uint32 left = --references_;
  if (left == 0) delete this;
  return left;
}

tresult PLUGIN_API View::isPlatformTypeSupported(FIDString type) {
  return type != nullptr && std::strcmp(type, kPlatformTypeX11EmbedWindowID) == 0 ? kResultTrue
                                                                                  : kResultFalse;
}

tresult PLUGIN_API View::attached(void* parent, FIDString type) {
  if (isPlatformTypeSupported(type) != kResultTrue) return kResultFalse;
  attached_ = true;
  AEffect* effect = plugin_->effect();
  if (effect != nullptr) {
    effect->dispatcher(effect, effEditOpen, 0, 0, parent, 0.0f);
    editorOpen_ = true;
  }
  startIdleTimer();
  return kResultTrue;
}

tresult PLUGIN_API View::removed() {
  stopIdleTimer();
  attached_ = false;
  AEffect* effect = plugin_->effect();
  // EngineGone may have cleared editorOpen_ already, in which case no close is sent.
  if (effect != nullptr && editorOpen_) {
    effect->dispatcher(effect, effEditClose, 0, 0, nullptr, 0.0f);
  }
  editorOpen_ = false;
  return kResultTrue;
}

void View::EngineGone() {
  editorOpen_ = false;
}

tresult PLUGIN_API View::onWheel(float) {
  return kResultFalse;
}

tresult PLUGIN_API View::onKeyDown(char16 key, int16 keyCode, int16 modifiers) {
  AEffect* effect = plugin_->effect();
  if (effect == nullptr) return kResultFalse;
  // The character travels as the index, the key code as the value and the modifiers as the float
  // option; a non-zero answer means the engine used the key.
  const VstIntPtr used = effect->dispatcher(effect, Vst2::effEditKeyDown, key, keyCode, nullptr,
                                            static_cast<float>(modifiers));
  return used != 0 ? kResultTrue : kResultFalse;
}

tresult PLUGIN_API View::onKeyUp(char16, int16, int16) {
  return kResultFalse;
}

tresult PLUGIN_API View::getSize(ViewRect* size) {
  AEffect* effect = plugin_->effect();
  if (size == nullptr || effect == nullptr) return kResultFalse;
  ERect* rect = nullptr;
  effect->dispatcher(effect, effEditGetRect, 0, 0, &rect, 0.0f);
  if (rect == nullptr) return kResultFalse;
  size->left = rect->left;
  size->top = rect->top;
  size->right = rect->right;
  size->bottom = rect->bottom;
  return kResultTrue;
}

tresult PLUGIN_API View::onSize(ViewRect*) {
  if (!resizeRequested_) return kResultFalse;
  resizeAnswered_ = true;
  return kResultTrue;
}

tresult PLUGIN_API View::onFocus(TBool) {
  return kResultTrue;
}

tresult PLUGIN_API View::setFrame(IPlugFrame* frame) {
  if (frame != frame_) {
    // The timer is registered with the old frame's run loop, so it is taken off before the switch.
    // startIdleTimer then asks the new frame for its loop and does nothing when the frame is null.
    stopIdleTimer();
    frame_ = frame;
    if (attached_) startIdleTimer();
  }
  return kResultTrue;
}

tresult PLUGIN_API View::canResize() {
  return kResultFalse;
}

tresult PLUGIN_API View::checkSizeConstraint(ViewRect*) {
  return kResultFalse;
}

bool View::RequestResize(int32 width, int32 height) {
  if (frame_ == nullptr) return false;
  ViewRect rect(0, 0, width, height);
  resizeRequested_ = true;
  resizeAnswered_ = false;
  // Only an onSize made before resizeView returns counts as an answer; the result code is not
  // consulted. A later onSize finds resizeRequested_ false and is refused, and this call has
  // already returned false.
  frame_->resizeView(this, &rect);
  const bool answered = resizeAnswered_;
  resizeRequested_ = false;
  resizeAnswered_ = false;
  return answered;
}

void View::startIdleTimer() {
  if (runLoop_ != nullptr || frame_ == nullptr) return;
  Linux::IRunLoop* runLoop = nullptr;
  if (frame_->queryInterface(Linux::IRunLoop::iid, reinterpret_cast<void**>(&runLoop)) !=
          kResultOk ||
      runLoop == nullptr) {
    return;
  }
  if (runLoop->registerTimer(&timer_, kIdleIntervalMs) != kResultOk) {
    runLoop->release();
    return;
  }
  runLoop_ = runLoop;
}

void View::stopIdleTimer() {
  if (runLoop_ == nullptr) return;
  Linux::IRunLoop* runLoop = runLoop_;
  // Cleared before the calls out to the host, so a stop reached again from within them returns at
  // once.
  runLoop_ = nullptr;
  runLoop->unregisterTimer(&timer_);
  runLoop->release();
}

void View::onIdle() {
  AEffect* effect = plugin_->effect();
  if (effect != nullptr && editorOpen_) {
    effect->dispatcher(effect, effEditIdle, 0, 0, nullptr, 0.0f);
  }
}

tresult PLUGIN_API View::IdleTimer::queryInterface(const TUID iid, void** obj) {
  if (obj == nullptr) return kInvalidArgument;
  if (FUnknownPrivate::iidEqual(iid, Linux::ITimerHandler::iid) ||
      FUnknownPrivate::iidEqual(iid, FUnknown::iid)) {
    addRef();
    *obj = static_cast<Linux::ITimerHandler*>(this);
    return kResultOk;
  }
  *obj = nullptr;
  return kNoInterface;
}

void PLUGIN_API View::IdleTimer::onTimer() {
  view_->onIdle();
}

}  // namespace Steinberg::Vst
