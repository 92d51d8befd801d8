#include "plugin/gui_root/x_error_filter.h"

// This unit alone sees the toolkit's X11 window system (and with it Xlib's
// macros): its display connection is the one whose errors are the editor's.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include <map>
#include <mutex>
#include <set>
#include <utility>

namespace quorvane {

namespace {

std::mutex gMutex;
XErrorHandler gPrevious = nullptr;
bool gInstalled = false;
// Editor and host windows, each with the editor it belongs to. Window ids are
// kept after the window is gone: a late error may still name it.
std::map<unsigned long, const void*> gWindowEditors;
// Each editor's current window and host window.
std::map<const void*, std::pair<unsigned long, unsigned long>> gCurrentWindows;
// Editors whose window an error showed gone, until shown in a new window.
std::set<const void*> gOrphanedEditors;
int gTeardowns = 0;

::Display* ToolkitDisplay() {
  juce::XWindowSystem* system = juce::XWindowSystem::getInstanceWithoutCreating();
  return system != nullptr ? system->getDisplay() : nullptr;
}

int FilterXError(::Display* display, XErrorEvent* event) {
  XErrorHandler previous = nullptr;
  {
    std::lock_guard<std::mutex> hold(gMutex);
    if (display != nullptr && display == ToolkitDisplay()) {
      const auto named = gWindowEditors.find(event->resourceid);
      if (named != gWindowEditors.end()) {
        const auto current = gCurrentWindows.find(named->second);
        if (current != gCurrentWindows.end() && (current->second.first == event->resourceid ||
                                                 current->second.second == event->resourceid))
          gOrphanedEditors.insert(named->second);
        return 0;
      }
      if (gTeardowns > 0 || !gOrphanedEditors.empty()) return 0;
    }
    previous = gPrevious;
  }
  return previous != nullptr ? previous(display, event) : 0;
}

}  // namespace

void InstallXErrorFilter() {
  std::lock_guard<std::mutex> hold(gMutex);
  if (gInstalled) return;
  gPrevious = XSetErrorHandler(&FilterXError);
  gInstalled = true;
}

void RememberEditorWindow(const void* editor, unsigned long window, unsigned long parentWindow) {
  std::lock_guard<std::mutex> hold(gMutex);
  if (window != 0) gWindowEditors[window] = editor;
  if (parentWindow != 0) gWindowEditors[parentWindow] = editor;
  gCurrentWindows[editor] = {window, parentWindow};
  gOrphanedEditors.erase(editor);
}

void ForgetEditor(const void* editor) {
  std::lock_guard<std::mutex> hold(gMutex);
  gOrphanedEditors.erase(editor);
  gCurrentWindows.erase(editor);
  std::erase_if(gWindowEditors, [editor](const auto& entry) { return entry.second == editor; });
}

ScopedEditorTeardown::ScopedEditorTeardown() {
  std::lock_guard<std::mutex> hold(gMutex);
  ++gTeardowns;
}

ScopedEditorTeardown::~ScopedEditorTeardown() {
  bool last = false;
  {
    std::lock_guard<std::mutex> hold(gMutex);
    last = gTeardowns == 1;
  }
  if (last) {
    if (::Display* display = ToolkitDisplay()) {
      juce::XWindowSystemUtilities::ScopedXLock xLock;
      XSync(display, False);
    }
  }
  std::lock_guard<std::mutex> hold(gMutex);
  --gTeardowns;
}

}  // namespace quorvane
