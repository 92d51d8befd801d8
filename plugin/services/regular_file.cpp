#include "plugin/services/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace zyq::platform {

namespace {

// Looks before a file put in the place of another between the look and the
// open; a path that keeps changing is given up after this many.
constexpr int kLooks = 8;

}  // namespace

OpenedFile::OpenedFile(OpenedFile&& other) noexcept
    : refusal(other.refusal),
      error(other.error),
      fd(std::exchange(other.fd, -1)),
      size(other.size) {}

OpenedFile::~OpenedFile() {
  if (fd >= 0) ::close(fd);
}

OpenedFile OpenRegularFile(const std::string& path) {
  OpenedFile opened;
  for (int look = 0; look < kLooks; ++look) {
    struct stat seen {};
    if (::stat(path.c_str(), &seen) != 0) {
      opened.error = errno;
      return opened;
    }
    if (S_ISDIR(seen.st_mode)) {
      opened.refusal = OpenedFile::Refusal::kFolder;
      return opened;
    }
    if (!S_ISREG(seen.st_mode)) {
      opened.refusal = OpenedFile::Refusal::kNotRegular;
      return opened;
    }
    // Without waiting: a FIFO put here since the look is not waited on.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
      opened.error = errno;
      return opened;
    }
    struct stat got {};
    if (::fstat(fd, &got) != 0) {
      opened.error = errno;
      ::close(fd);
      return opened;
    }
    if (!S_ISREG(got.st_mode)) {
      ::close(fd);
      opened.refusal = OpenedFile::Refusal::kNotRegular;
      return opened;
    }
    if (got.st_dev == seen.st_dev && got.st_ino == seen.st_ino) {
      opened.refusal = OpenedFile::Refusal::kNone;
      opened.fd = fd;
      opened.size = static_cast<std::uintmax_t>(got.st_size);
      return opened;
    }
    // Another regular file than the one looked at: look again.
    ::close(fd);
  }
  opened.refusal = OpenedFile::Refusal::kKeptChanging;
  return opened;
}

}  // namespace zyq::platform
