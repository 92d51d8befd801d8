// The editor's X error filter: one process-wide Xlib error handler in front
// of the one that was there before (the host's, or Xlib's default, which ends
// the process).
//
// X reports errors late and to the whole process: a host that destroys its
// window (and with it the editor's child window) before it closes the editor
// makes every later request of the toolkit about that window, its GCs and
// images fail. Such errors of the toolkit's X connection are the editor's own
// business and never reach the host's handler:
// - errors naming an editor window or the host window it is shown in;
// - every error while an editor is torn down (hidden, destroyed, the toolkit
//   shut down), up to a sync at the end of the teardown that collects the
//   late ones;
// - every error while an editor's window is known gone (an error named it or
//   its host window) and it is not yet shown in a new host window.
// Errors of other connections (the host's own) and the toolkit's other errors
// go on to the previous handler as before. Message thread only, except the
// handler itself.
#pragma once

namespace quorvane {

// Puts the filter in front of the current handler; once per process.
void InstallXErrorFilter();

// The editor (any address that stands for it) is shown in its window, a child
// of the host's parentWindow (0 for a top-level window); forgets that the
// editor's earlier window was gone.
void RememberEditorWindow(const void* editor, unsigned long window, unsigned long parentWindow);

// The editor is gone: its windows no longer keep the filter swallowing.
void ForgetEditor(const void* editor);

// While one lives, every error of the toolkit's X connection is swallowed; the
// last one to go syncs with the X server (when the toolkit still runs) so that
// the errors of the teardown's requests arrive while they are swallowed.
class ScopedEditorTeardown {
 public:
  ScopedEditorTeardown();
  ~ScopedEditorTeardown();
  ScopedEditorTeardown(const ScopedEditorTeardown&) = delete;
  ScopedEditorTeardown& operator=(const ScopedEditorTeardown&) = delete;
};

}  // namespace quorvane
