// Patch files on disk: reading with a size limit, writing that never leaves
// a half-written file behind, the folders that hold them and their listing.
// File names are used as given (no shell, no expansion). Failures come back
// as a sentence a user can read.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace Quorvane::PatchFiles {

// Patches larger than this are refused before they are read.
inline constexpr std::uintmax_t kLargestPatchFile = 64u * 1024u * 1024u;

struct ReadResult {
  bool ok = false;
  std::string text;   // the file's bytes when ok
  std::string error;  // why not, when not ok
};

// The whole file at path, when it is a regular file of at most
// kLargestPatchFile bytes. Nothing else is opened: a FIFO or a device at
// the path is refused, never opened nor waited on.
ReadResult Read(const std::string& path);

// What is at a path, as a save looks at it before replacing it.
enum class EntryKind {
  kNothing,  // no entry: a save makes the file
  kFile,     // a regular file, or a link to one: a save may replace it
  kFolder,   // a folder, or a link to one: never replaced
  kOther,    // anything else (a FIFO, a device, a socket, a link that leads
             // nowhere or to one of those, or what cannot be looked at)
};
struct EntryAt {
  EntryKind kind = EntryKind::kNothing;
  std::string reason;  // for kFolder and kOther: why a save leaves it alone
};
// Looks at path without opening it.
EntryAt LookAt(const std::string& path);

// Writes text to path: into a new temporary file in the same folder, flushed
// to the disk, then renamed over path. Only nothing or a regular file (or a
// link to one, which the file then replaces) is replaced: a folder or
// anything else at path is left alone and the reason returned. On failure
// the temporary file is removed, the entry at path is left as it was, and
// the reason is returned; an empty string means success.
std::string WriteSafely(const std::string& path, const std::string& text);

// The fingerprint of a file's bytes (or of a patch text):
// "<bytes> <64 hex digits>", its size in bytes and its SHA-256 digest
// (Crypto++).
std::string Fingerprint(const std::string& bytes);

// Whether text has the shape of a fingerprint: the one Fingerprint gives, or
// the one of earlier versions, "<bytes> <8 hex digits>" (the size and the
// Adler-32 checksum), which host states and autosave records may still hold.
bool IsFingerprint(const std::string& text);

// Whether bytes have the fingerprint, of either shape: the sizes are compared
// first, then the digest of the fingerprint's own kind (Adler-32 only for a
// fingerprint of that older shape). False for a text that is no fingerprint.
bool HasFingerprint(const std::string& bytes, const std::string& fingerprint);

// The outcome of WriteIfAsSeen: written (error empty, changed false), failed
// (error says why; the entry at the path is left as it was), or not written
// because the file is not the one seen there (changed: whatever is there is
// left as it was, its bytes never replaced). Written may come with a notice
// the user must read: another program's save that came at the last moment
// could not be put back at the path, and was kept under the hidden name the
// notice gives.
struct SeenWrite {
  std::string error;
  bool changed = false;
  std::string notice = {};
};

// WriteSafely for a file that may be replaced only while it still holds the
// bytes last seen there, or is gone: seen is their fingerprint (of either
// shape, see HasFingerprint), or empty when no file is expected at all. The
// check is made once the temporary file is complete, immediately before it
// is renamed over path: an entry that is no regular file (or link to one), or
// a file of another size than seen's, is refused without being opened; one
// of the same size is read and its digest compared. The file read must still
// be the one at path afterwards, as it was read (the same entry, and through
// a link the same file, of the same size and modification time): another
// program's save renamed over it, or made anew there, or a write in place
// meanwhile counts as changed. The file read is held open until it is
// replaced, so a file made anew cannot take its inode number. The replace
// itself exchanges the two entries in one step where the file system can,
// and puts back an entry taken out that is not the one checked as it was
// (where that fails, the write stands and the notice tells).
// When nothing was there, nothing that appears meanwhile is replaced: where
// the rename cannot refuse to replace, a hard link makes the file, and where
// neither can, the write counts as changed. Anything else at path (a folder,
// a FIFO) counts as changed too.
SeenWrite WriteIfAsSeen(const std::string& path, const std::string& text, const std::string& seen);

// For tests: a function WriteIfAsSeen calls with the path once its temporary
// file is complete, just before it looks at the file there (another
// program's write landing then). Set it only while no write runs; an empty
// one removes it.
void SetBeforeTheSeenCheckForTesting(std::function<void(const std::string& path)> call);

// For tests: a function WriteIfAsSeen calls with the path once the check has
// read the file there (or found nothing), just before it makes sure that file
// is still the one there and replaces it. Set it only while no write runs; an
// empty one removes it.
void SetBeforeTheReplaceForTesting(std::function<void(const std::string& path)> call);

// For tests: stand-ins for the system's renameat2 with flags (RENAME_NOREPLACE,
// RENAME_EXCHANGE) and link, as WriteIfAsSeen calls them to replace a file, to
// play a file system that refuses them or a program acting at that moment.
// Each gives 0, or -1 with errno set, like the call it stands for. Set them
// only while no write runs; an empty one brings the system's call back.
void SetRenameWithFlagsForTesting(
    std::function<int(const std::string& from, const std::string& to, unsigned flags)> call);
void SetLinkForTesting(std::function<int(const std::string& from, const std::string& to)> call);

// Makes the folder and its missing parents; an empty string on success (also
// when it exists), else the reason.
std::string MakeFolders(const std::string& path);

struct Entry {
  std::string name;  // file or folder name
  std::string path;  // full path
  bool isFolder = false;
  std::string realPath;  // a folder's path with every link resolved (empty when it cannot be)
};

// The folders and the files with the extension (".rk3patch", say) directly
// in folder, folders first, each group sorted by name without regard to
// case. Hidden entries (a leading dot) are left out. Empty when the folder
// cannot be read.
std::vector<Entry> List(const std::string& folder, const std::string& extension);

// The path with every link resolved, or empty when it cannot be.
std::string RealPath(const std::string& path);

// Removes the temporary files WriteSafely leaves beside path when the program
// is killed in the middle of a write (regular files named
// ".<file name>.tmp-XXXXXX", six letters or digits); gives how many went.
// Nothing of another shape is touched. Only for a file no other process
// writes meanwhile.
int RemoveLeftTemporaries(const std::string& path);

// An exclusive advisory lock (flock) on a file, made when missing, held as
// long as the object lives. A process that ends, however it ends, holds
// nothing, so a crashed program's lock never counts. A link at the path is
// never followed and anything but a regular file is refused (kFailed)
// without being opened; a file found there is opened for writing too where
// it may be (a lock carried by byte-range locks, as on NFS, holds only on
// such a file), yet never written: only one made here gets the holder's
// process id.
class FileLock {
 public:
  enum class Outcome { kTaken, kHeldElsewhere, kFailed };
  explicit FileLock(const std::string& path);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  Outcome outcome() const { return outcome_; }
  bool held() const { return outcome_ == Outcome::kTaken; }
  const std::string& error() const { return error_; }  // why not, when kFailed
  void Release();

 private:
  int fd_ = -1;
  Outcome outcome_ = Outcome::kFailed;
  std::string error_;
};

}  // namespace Quorvane::PatchFiles
