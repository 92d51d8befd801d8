#include "document/patch_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <crypto++/sha.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <utility>

#include "plugin/services/regular_file.h"

namespace Quorvane::PatchFiles {
namespace {

namespace fs = std::filesystem;

std::string Reason(int error) {
  return std::strerror(error);
}

std::string Lowered(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Writes all of text to fd; 0 or the errno of the failure.
int WriteAll(int fd, const std::string& text) {
  const char* data = text.data();
  size_t left = text.size();
  while (left > 0) {
    const ssize_t written = ::write(fd, data, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data += written;
    left -= static_cast<size_t>(written);
  }
  return 0;
}

// A lock file found at the path: opened for reading and writing, so that
// the lock holds where flock is carried by byte-range locks (NFS takes an
// exclusive one only on a file open for writing), and read-only where
// writing is refused. flags keep it from following a link or waiting; it is
// never truncated.
int OpenFoundLockFile(const std::string& path, int flags) {
  const int fd = ::open(path.c_str(), O_RDWR | flags);
  if (fd >= 0) return fd;
  if (errno != EACCES && errno != EPERM && errno != EROFS && errno != ETXTBSY) return -1;
  return ::open(path.c_str(), O_RDONLY | flags);
}

// The mark of WriteSafely's temporary files: ".<file name>" + this + six
// letters or digits (mkstemp's), a shape of the program's own, so that the
// clean-up never takes a user's file named like one.
constexpr const char* kTemporaryMark = ".tmp-";
constexpr size_t kUniqueLength = 6;

std::string TemporaryPrefix(const std::filesystem::path& target) {
  return "." + target.filename().string() + kTemporaryMark;
}

// Fingerprints: the size, a space and the digest in hex digits, SHA-256 (64
// digits) or, in those of earlier versions, Adler-32 (8 digits).
constexpr size_t kSha256Digits = 2 * CryptoPP::SHA256::DIGESTSIZE;
constexpr size_t kAdler32Digits = 8;

std::string HexDigits(const unsigned char* bytes, size_t count) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * count);
  for (size_t i = 0; i < count; ++i) {
    hex += kDigits[bytes[i] >> 4];
    hex += kDigits[bytes[i] & 15];
  }
  return hex;
}

struct FingerprintParts {
  std::uintmax_t size = 0;
  bool adler32 = false;  // the shape of earlier versions
  std::string digest;    // lowercase hex digits
};

std::optional<FingerprintParts> PartsOf(const std::string& text) {
  const size_t space = text.find(' ');
  if (space == 0 || space == std::string::npos) return std::nullopt;
  FingerprintParts parts;
  const char* const end = text.data() + space;
  const auto [stop, problem] = std::from_chars(text.data(), end, parts.size);
  if (problem != std::errc() || stop != end) return std::nullopt;
  parts.digest = text.substr(space + 1);
  if (parts.digest.size() != kSha256Digits && parts.digest.size() != kAdler32Digits)
    return std::nullopt;
  for (char& c : parts.digest) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  parts.adler32 = parts.digest.size() == kAdler32Digits;
  return parts;
}

// A digest of bytes fed in pieces, of one fingerprint's kind.
class Digest {
 public:
  explicit Digest(bool adler32) : adler32_(adler32), adler_(::adler32(0, nullptr, 0)) {}
  void Add(const char* data, size_t length) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(data);
    if (!adler32_) {
      sha_.Update(bytes, length);
      return;
    }
    // (zlib takes at most an unsigned int's worth at a time.)
    constexpr size_t kPiece = 1u << 30;
    for (size_t from = 0; from < length; from += kPiece)
      adler_ = ::adler32(adler_, bytes + from, static_cast<uInt>(std::min(kPiece, length - from)));
  }
  std::string Text() {
    if (adler32_) {
      char hex[kAdler32Digits + 1];
      std::snprintf(hex, sizeof hex, "%08lx", adler_ & 0xffffffffUL);
      return hex;
    }
    std::array<unsigned char, CryptoPP::SHA256::DIGESTSIZE> digest{};
    sha_.Final(digest.data());
    return HexDigits(digest.data(), digest.size());
  }

 private:
  bool adler32_;
  uLong adler_;
  CryptoPP::SHA256 sha_;
};

// What WriteIfAsSeen finds at the target just before it replaces it.
enum class Found { kNothing, kAsSeen, kChanged };

// Which file an entry is, as stat gives it.
struct FileId {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileId&) const = default;
};

FileId IdOf(const struct stat& info) {
  return {info.st_dev, info.st_ino};
}

// The entry at path itself (a link is not followed), when there is one.
std::optional<FileId> EntryIdAt(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
  return IdOf(info);
}

// Which file an entry is and what it was like: a rename keeps all of it. A
// file made anew in its place is another inode (while the one checked is
// held open, its number cannot be given to a new file), and a write in place
// changes the size or the modification time, where the clock shows it.
struct FileState {
  FileId id;
  mode_t type = 0;
  off_t size = 0;
  time_t modifiedSeconds = 0;
  long modifiedNanoseconds = 0;
  bool operator==(const FileState&) const = default;
};

FileState StateOf(const struct stat& info) {
  return {IdOf(info), static_cast<mode_t>(info.st_mode & S_IFMT), info.st_size, info.st_mtim.tv_sec,
          info.st_mtim.tv_nsec};
}

// The entry at path itself (a link is not followed), when there is one.
std::optional<FileState> EntryStateAt(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
  return StateOf(info);
}

// The file at path, through a link, when there is one.
std::optional<FileState> FileStateAt(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return StateOf(info);
}

// What the check found, and for a file as seen which one it read: the entry
// at the path (a link itself, when one is there) and the file read through
// it, as they were when read. The file read stays open until it is replaced,
// so that no file made meanwhile can have its inode number.
struct Checked {
  Found found = Found::kChanged;
  FileState entry = {};
  FileState file = {};
  zyq::platform::OpenedFile held = {};
};

// Looks at the entry at path: nothing, or a regular file (or a link to one)
// with the bytes of seen. A file of another size than seen's is never
// opened, one of the same size read once, in pieces.
Checked LookForSeen(const std::string& path, const std::string& seen) {
  // The entry is looked at before the file is opened: one put in its place
  // from here on is another entry when the check ends.
  struct stat entry {};
  const bool entryThere = ::lstat(path.c_str(), &entry) == 0;
  struct stat target {};
  if (::stat(path.c_str(), &target) != 0) {
    // Nothing, unless a link that leads nowhere is there.
    const bool missing = errno == ENOENT || errno == ENOTDIR;
    const bool nothing = missing && ::lstat(path.c_str(), &entry) != 0;
    return {nothing ? Found::kNothing : Found::kChanged, {}, {}};
  }
  if (!entryThere || !S_ISREG(target.st_mode) || seen.empty()) return {};
  const std::optional<FingerprintParts> expected = PartsOf(seen);
  if (!expected || static_cast<std::uintmax_t>(target.st_size) != expected->size ||
      expected->size > kLargestPatchFile)
    return {};
  zyq::platform::OpenedFile file = zyq::platform::OpenRegularFile(path);
  if (file.refusal != zyq::platform::OpenedFile::Refusal::kNone || file.size != expected->size)
    return {};
  struct stat opened {};
  if (::fstat(file.fd, &opened) != 0) return {};
  Digest digest(expected->adler32);
  std::vector<char> piece(64 * 1024);
  std::uintmax_t total = 0;
  while (true) {
    const ssize_t got = ::read(file.fd, piece.data(), piece.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return {};
    if (got == 0) break;
    total += static_cast<std::uintmax_t>(got);
    if (total > expected->size) return {};  // it grew meanwhile
    digest.Add(piece.data(), static_cast<size_t>(got));
  }
  if (total != expected->size || digest.Text() != expected->digest) return {};
  // Written while it was read, or put at the path between the look and the
  // open: not the bytes compared.
  struct stat read {};
  if (::fstat(file.fd, &read) != 0 || StateOf(read) != StateOf(opened)) return {};
  if (!S_ISLNK(entry.st_mode) && IdOf(entry) != IdOf(read)) return {};
  // (The entry, where it is the file itself, as it was read.)
  const FileState entryState = S_ISLNK(entry.st_mode) ? StateOf(entry) : StateOf(read);
  return {Found::kAsSeen, entryState, StateOf(read), std::move(file)};
}

// Whether the file checked is still the one at path (or at the name an
// exchange moved it to) as it was read: the same entry there (another
// program's save renamed over it, or over the link, makes another) and,
// through it, the same file (one renamed over a link's target, or made anew
// there), of the same size and modification time (one written in place).
bool StillTheOneChecked(const std::string& path, const Checked& checked) {
  return EntryStateAt(path) == checked.entry && FileStateAt(path) == checked.file;
}

std::function<void(const std::string&)>& BeforeTheSeenCheck() {
  static std::function<void(const std::string&)> call;
  return call;
}

std::function<void(const std::string&)>& BeforeTheReplace() {
  static std::function<void(const std::string&)> call;
  return call;
}

std::function<int(const std::string&, const std::string&, unsigned)>& RenameStandIn() {
  static std::function<int(const std::string&, const std::string&, unsigned)> call;
  return call;
}

std::function<int(const std::string&, const std::string&)>& LinkStandIn() {
  static std::function<int(const std::string&, const std::string&)> call;
  return call;
}

// renameat2 with flags; 0, or -1 with errno set.
int RenameWithFlags(const std::string& from, const std::string& to, unsigned flags) {
  if (RenameStandIn()) return RenameStandIn()(from, to, flags);
  return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), flags);
}

// link; 0, or -1 with errno set.
int Link(const std::string& from, const std::string& to) {
  if (LinkStandIn()) return LinkStandIn()(from, to);
  return ::link(from.c_str(), to.c_str());
}

// Whether a rename's flag is refused by the file system (NFS and FUSE answer
// EINVAL) rather than the rename failing.
bool FlagRefused(int error) {
  return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP;
}

// Whether the file system makes no hard links.
bool LinksRefused(int error) {
  return error == EPERM || error == ENOSYS || error == EOPNOTSUPP || error == EXDEV ||
         error == EMLINK;
}

// Removes the entry at name only while it is the file given (a temporary
// name may hold another program's file taken out by an exchange).
void RemoveIfItIs(const std::string& name, const FileId& file) {
  if (EntryIdAt(name) == file) ::unlink(name.c_str());
}

constexpr const char* kChangedReason = "The file changed since it was opened or saved here.";

// How a replace ended: done, failed (error), or not done because the entry
// at the path is not the one checked (changed). Done too where another
// program's file taken out could not go back: it stays under the name kept
// (a temporary one) and putBackError says why.
struct Replaced {
  int error = 0;
  bool changed = false;
  std::string kept = {};
  int putBackError = 0;
};

// Moves the complete temporary file to path where nothing was found: never
// over a file that appeared meanwhile. Where the rename cannot refuse to
// replace, a hard link can; where neither can, nothing is replaced.
Replaced ReplaceNothing(const std::string& temporary, const std::string& path) {
  if (RenameWithFlags(temporary, path, RENAME_NOREPLACE) == 0) return {};
  if (errno == EEXIST) return {0, true};
  if (!FlagRefused(errno)) return {errno};
  if (Link(temporary, path) != 0) {
    if (errno == EEXIST || LinksRefused(errno)) return {0, true};
    return {errno};
  }
  ::unlink(temporary.c_str());
  return {};
}

// Puts the complete temporary file (ours) in the place of the file checked.
// The two entries are exchanged in one step, and the one taken out must be
// the one checked; another program's file that came in between goes back
// and stays. Where the file system cannot exchange, a plain rename follows
// the check made just before.
Replaced ReplaceTheOneChecked(const std::string& temporary, const std::string& path,
                              const Checked& checked, const FileId& ours) {
  if (RenameWithFlags(temporary, path, RENAME_EXCHANGE) != 0) {
    if (!FlagRefused(errno)) return {errno};
    return {::rename(temporary.c_str(), path.c_str()) == 0 ? 0 : errno};
  }
  // What was at path is at the temporary name now.
  if (StillTheOneChecked(temporary, checked)) {
    ::unlink(temporary.c_str());
    return {};
  }
  // Back, unless ours was replaced in turn (the other's file then stays
  // under the temporary name: only a file of ours is removed there).
  if (EntryIdAt(path) != ours) return {0, true};
  if (RenameWithFlags(temporary, path, RENAME_EXCHANGE) == 0) return {0, true};
  // Ours stays at path, the other's file under the temporary name.
  const int error = errno;
  return {0, false, temporary, error};
}

// What the user is told where another program's file could not go back.
std::string KeptReason(const std::string& path, const Replaced& replaced) {
  return "This patch was saved as \"" + path +
         "\", but another program saved that file at the same moment and its file could not "
         "be put back (" +
         Reason(replaced.putBackError) + "). The other program's file was kept, hidden, as \"" +
         replaced.kept + "\".";
}

// WriteSafely, and WriteIfAsSeen when seen is given.
SeenWrite Write(const std::string& path, const std::string& text, const std::string* seen) {
  if (path.empty()) return {"No file name was given."};
  const EntryAt found = LookAt(path);
  if (found.kind == EntryKind::kFolder || found.kind == EntryKind::kOther) {
    // (What was seen there was a file, or nothing.)
    if (seen) return {kChangedReason, true};
    return {found.reason};
  }
  const fs::path target(path);
  const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
  std::string temporary = (folder / (TemporaryPrefix(target) + "XXXXXX")).string();
  const int fd = ::mkstemp(temporary.data());
  if (fd < 0) {
    return {"The folder cannot be written to: " + Reason(errno) + "."};
  }
  struct stat made {};
  int error = ::fstat(fd, &made) == 0 ? 0 : errno;
  const FileId ours = IdOf(made);
  if (error == 0) error = WriteAll(fd, text);
  if (error == 0 && ::fsync(fd) != 0) error = errno;
  // A patch file is readable by others like any document.
  if (error == 0 && ::fchmod(fd, 0644) != 0) error = errno;
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error != 0) {
    ::unlink(temporary.c_str());
    return {"The patch could not be written: " + Reason(error) + "."};
  }
  // The temporary file is complete: what is at path now is what it replaces.
  Replaced replaced;
  if (!seen) {
    if (::rename(temporary.c_str(), path.c_str()) != 0) replaced.error = errno;
  } else {
    if (BeforeTheSeenCheck()) BeforeTheSeenCheck()(path);
    const Checked there = LookForSeen(path, *seen);
    if (BeforeTheReplace()) BeforeTheReplace()(path);
    if (there.found == Found::kNothing) {
      replaced = ReplaceNothing(temporary, path);
    } else if (there.found == Found::kAsSeen && StillTheOneChecked(path, there)) {
      replaced = ReplaceTheOneChecked(temporary, path, there, ours);
    } else {
      replaced.changed = true;
    }
  }
  if (replaced.changed) {
    RemoveIfItIs(temporary, ours);
    return {kChangedReason, true};
  }
  if (replaced.error != 0) {
    RemoveIfItIs(temporary, ours);
    return {"The patch could not be written: " + Reason(replaced.error) + "."};
  }
  // The rename itself reaches the disk with the folder.
  const int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
  if (folderFd >= 0) {
    ::fsync(folderFd);
    ::close(folderFd);
  }
  if (!replaced.kept.empty()) return {{}, false, KeptReason(path, replaced)};
  return {};
}

}  // namespace

ReadResult Read(const std::string& path) {
  ReadResult result;
  // Only a regular file is opened: a device or a FIFO at the path is refused
  // by its status, never opened, waited on or acted on.
  const zyq::platform::OpenedFile file = zyq::platform::OpenRegularFile(path);
  using Refusal = zyq::platform::OpenedFile::Refusal;
  switch (file.refusal) {
    case Refusal::kNone:
      break;
    case Refusal::kCannotOpen:
      result.error = "The file cannot be opened: " + Reason(file.error) + ".";
      return result;
    case Refusal::kFolder:
      result.error = "This is a folder, not a patch file.";
      return result;
    case Refusal::kNotRegular:
      result.error = "This is not a regular file.";
      return result;
    case Refusal::kKeptChanging:
      result.error = "The file changed while it was read.";
      return result;
  }
  if (file.size > kLargestPatchFile) {
    result.error = "The file is larger than 64 MiB; no patch is that large.";
    return result;
  }
  // Room for one byte more than the size seen, to notice a file that grew
  // since; never more than the limit.
  result.text.resize(static_cast<size_t>(file.size) + 1);
  size_t filled = 0;
  while (filled < result.text.size()) {
    const ssize_t got = ::read(file.fd, result.text.data() + filled, result.text.size() - filled);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      result.text.clear();
      result.error = "The file cannot be read.";
      return result;
    }
    if (got == 0) break;
    filled += static_cast<size_t>(got);
  }
  result.text.resize(filled);
  if (result.text.size() > static_cast<size_t>(file.size)) {
    result.text.clear();
    result.error = "The file changed while it was read.";
    return result;
  }
  result.text.shrink_to_fit();
  result.ok = true;
  return result;
}

EntryAt LookAt(const std::string& path) {
  struct stat entry {};
  if (::lstat(path.c_str(), &entry) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return {};
    return {EntryKind::kOther, "What is there cannot be looked at: " + Reason(errno) + "."};
  }
  struct stat target = entry;
  if (S_ISLNK(entry.st_mode) && ::stat(path.c_str(), &target) != 0) {
    if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP)
      return {EntryKind::kOther, "A link that leads nowhere is in the way."};
    return {EntryKind::kOther, "Where the link leads cannot be looked at: " + Reason(errno) + "."};
  }
  if (S_ISREG(target.st_mode)) return {EntryKind::kFile, {}};
  if (S_ISDIR(target.st_mode)) return {EntryKind::kFolder, "A folder of that name is in the way."};
  const std::string what = S_ISFIFO(target.st_mode)                             ? "a FIFO"
                           : S_ISCHR(target.st_mode) || S_ISBLK(target.st_mode) ? "a device"
                           : S_ISSOCK(target.st_mode)                           ? "a socket"
                                                                                : "a special file";
  std::string reason = S_ISLNK(entry.st_mode) ? "A link to " + what : what;
  reason[0] = 'A';
  return {EntryKind::kOther, reason + " is in the way; only a patch file is replaced."};
}

std::string WriteSafely(const std::string& path, const std::string& text) {
  return Write(path, text, nullptr).error;
}

SeenWrite WriteIfAsSeen(const std::string& path, const std::string& text, const std::string& seen) {
  return Write(path, text, &seen);
}

void SetBeforeTheSeenCheckForTesting(std::function<void(const std::string& path)> call) {
  BeforeTheSeenCheck() = std::move(call);
}

void SetBeforeTheReplaceForTesting(std::function<void(const std::string& path)> call) {
  BeforeTheReplace() = std::move(call);
}

void SetRenameWithFlagsForTesting(
    std::function<int(const std::string& from, const std::string& to, unsigned flags)> call) {
  RenameStandIn() = std::move(call);
}

void SetLinkForTesting(std::function<int(const std::string& from, const std::string& to)> call) {
  LinkStandIn() = std::move(call);
}

std::string Fingerprint(const std::string& bytes) {
  Digest digest(false);
  digest.Add(bytes.data(), bytes.size());
  return std::to_string(bytes.size()) + " " + digest.Text();
}

bool IsFingerprint(const std::string& text) {
  return PartsOf(text).has_value();
}

bool HasFingerprint(const std::string& bytes, const std::string& fingerprint) {
  const std::optional<FingerprintParts> parts = PartsOf(fingerprint);
  if (!parts || parts->size != bytes.size()) return false;
  Digest digest(parts->adler32);
  digest.Add(bytes.data(), bytes.size());
  return digest.Text() == parts->digest;
}

std::string MakeFolders(const std::string& path) {
  std::error_code error;
  fs::create_directories(path, error);
  if (error) return "The folder " + path + " cannot be made: " + error.message() + ".";
  if (!fs::is_directory(path, error)) return "The folder " + path + " cannot be made.";
  return {};
}

std::vector<Entry> List(const std::string& folder, const std::string& extension) {
  std::vector<Entry> entries;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name.empty() || name[0] == '.') continue;
    std::error_code kindError;
    if (it->is_directory(kindError)) {
      entries.push_back({name, it->path().string(), true, RealPath(it->path().string())});
    } else if (it->is_regular_file(kindError) && it->path().extension() == extension) {
      entries.push_back({name, it->path().string(), false});
    }
  }
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    if (a.isFolder != b.isFolder) return a.isFolder;
    const std::string la = Lowered(a.name), lb = Lowered(b.name);
    return la != lb ? la < lb : a.name < b.name;
  });
  return entries;
}

std::string RealPath(const std::string& path) {
  std::error_code error;
  const fs::path real = fs::canonical(path, error);
  return error ? std::string() : real.string();
}

int RemoveLeftTemporaries(const std::string& path) {
  const fs::path target(path);
  const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
  const std::string prefix = TemporaryPrefix(target);
  int removed = 0;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name.size() != prefix.size() + kUniqueLength || name.compare(0, prefix.size(), prefix) != 0)
      continue;
    const bool unique = std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()),
                                    name.end(), [](unsigned char c) { return std::isalnum(c); });
    // mkstemp makes a regular file; a link or anything else is not one of ours.
    std::error_code kindError;
    if (!unique || !it->is_regular_file(kindError) || it->is_symlink(kindError)) continue;
    if (::unlink(it->path().c_str()) == 0) ++removed;
  }
  return removed;
}

FileLock::FileLock(const std::string& path) {
  // Never through a link, never waiting on what is there (a FIFO), and only
  // a file made right here is written: one found at the path (an earlier
  // run's, or a hard link to a user's file) is locked as it is.
  constexpr int kNoFollow = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  bool made = false;
  bool plain = true;
  // A file found there but gone again before it is opened is made anew.
  for (int attempt = 0; attempt < 3 && fd_ < 0; ++attempt) {
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | kNoFollow, 0644);
    made = fd_ >= 0;
    if (fd_ < 0 && errno == EEXIST) {
      // Judged before it is opened: a device or a FIFO is not opened at all
      // (a link fails the open).
      struct stat found {};
      if (::lstat(path.c_str(), &found) == 0 && !S_ISREG(found.st_mode) &&
          !S_ISLNK(found.st_mode)) {
        plain = false;
        break;
      }
      fd_ = OpenFoundLockFile(path, kNoFollow);
    }
    if (fd_ < 0 && errno != ENOENT) break;
  }
  if (!plain) {
    error_ = "The lock file " + path + " is not a plain file.";
    return;
  }
  if (fd_ < 0) {
    const int error = errno;
    error_ = error == ELOOP ? "The lock file " + path + " is a link, which is never followed."
                            : "The lock file " + path + " cannot be opened: " + Reason(error) + ".";
    return;
  }
  struct stat info {};
  if (::fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd_);
    fd_ = -1;
    error_ = "The lock file " + path + " is not a plain file.";
    return;
  }
  int result = 0;
  do {
    result = ::flock(fd_, LOCK_EX | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    const int error = errno;
    ::close(fd_);
    fd_ = -1;
    if (error == EWOULDBLOCK) {
      outcome_ = Outcome::kHeldElsewhere;
    } else {
      error_ = "The lock file " + path + " cannot be locked: " + Reason(error) + ".";
    }
    return;
  }
  outcome_ = Outcome::kTaken;
  // The holder's process id, for a person who looks, in the file it made.
  if (made) WriteAll(fd_, std::to_string(::getpid()) + "\n");
}

FileLock::~FileLock() {
  Release();
}

void FileLock::Release() {
  if (fd_ < 0) return;
  ::close(fd_);  // closing the only descriptor drops the lock
  fd_ = -1;
  outcome_ = Outcome::kFailed;
}

}  // namespace Quorvane::PatchFiles
