#include "document/patch_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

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
  if (path.empty()) return "No file name was given.";
  const EntryAt found = LookAt(path);
  if (found.kind == EntryKind::kFolder || found.kind == EntryKind::kOther) return found.reason;
  const fs::path target(path);
  const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
  std::string temporary = (folder / (TemporaryPrefix(target) + "XXXXXX")).string();
  const int fd = ::mkstemp(temporary.data());
  if (fd < 0) {
    return "The folder cannot be written to: " + Reason(errno) + ".";
  }
  int error = WriteAll(fd, text);
  if (error == 0 && ::fsync(fd) != 0) error = errno;
  // A patch file is readable by others like any document.
  if (error == 0 && ::fchmod(fd, 0644) != 0) error = errno;
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && ::rename(temporary.c_str(), path.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlink(temporary.c_str());
    return "The patch could not be written: " + Reason(error) + ".";
  }
  // The rename itself reaches the disk with the folder.
  const int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
  if (folderFd >= 0) {
    ::fsync(folderFd);
    ::close(folderFd);
  }
  return {};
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
