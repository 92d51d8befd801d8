// Patch files for scripts: the table "patchFiles".
//   read(path)            -> text, or nil and the reason
//   write(path, text)     -> true, or nil and the reason (temporary file,
//                            flushed, renamed over path; the old file stays
//                            on failure, and a folder or anything else that
//                            is no regular file is never replaced)
//   write(path, text, seen) -> the same, but path is replaced only while it
//                            still holds the bytes of the fingerprint seen
//                            (false: only while nothing is there) or is gone;
//                            when not, nil, the reason and true (see
//                            PatchFiles::WriteIfAsSeen: the check is made
//                            just before the rename); written, with a notice
//                            the user must read: true and the notice (another
//                            program's save of that moment kept under a
//                            hidden name it gives)
//   fingerprint(text)     -> "<bytes> <64 hex digits>": the size and SHA-256
//   hasFingerprint(text, fingerprint) -> whether text has it (also one of
//                            the older shape, "<bytes> <8 hex digits>", the
//                            size and Adler-32); false for no fingerprint
//   entry(path)           -> nothing when no entry is at path, else "file" (a
//                            regular file or a link to one), or "folder" or
//                            "other" and why a save leaves it alone (see
//                            PatchFiles::LookAt; nothing is opened)
//   makeFolders(path)     -> true, or nil and the reason
//   list(folder, ext)     -> array of {name=, path=, isFolder=, realPath=}
//                            (realPath: a folder's path, links resolved)
//   realPath(path)        -> the path with links resolved, or nothing
//   removeLeftTemporaries(path) -> how many temporary files of write(path)
//                            (".<file name>.tmp-XXXXXX") left by a killed
//                            program were removed; nothing else is touched
//   lock(path)            -> a lock held until lock:release() or collected,
//                            or nil and "held" (another holds it) or the
//                            reason (also for a link or anything but a plain
//                            file at path, which is never followed nor
//                            written)
// Paths are used as given, never through a shell.
#pragma once

#include <lua.h>

namespace Quorvane {

// Registers the table as a global. The caller holds the state's lock.
void LuaBindPatchFiles(lua_State* L);

}  // namespace Quorvane
