// Opening a file that comes from outside (a patch, a settings file) for
// reading, when it is a regular file, and nothing else: a device (opening a
// serial port or a tape drive acts on it) or a FIFO (opening it releases a
// writer blocked there) is refused by its status before anything is opened.
// The open then waits for nothing and must give the very file looked at, so
// a file swapped for a FIFO or a device in between is refused too, never
// read nor waited on. Links are followed.
#pragma once

#include <cstdint>
#include <string>

namespace zyq::platform {

// The outcome of OpenRegularFile; the descriptor is closed with it.
struct OpenedFile {
  enum class Refusal {
    kNone,         // opened: fd and size are set
    kCannotOpen,   // the path cannot be looked at or opened: error holds errno
    kFolder,       // a folder is there
    kNotRegular,   // a FIFO, a device, a socket is there
    kKeptChanging  // replaced by another file at every look
  };

  OpenedFile() = default;
  OpenedFile(OpenedFile&& other) noexcept;
  OpenedFile& operator=(OpenedFile&&) = delete;
  OpenedFile(const OpenedFile&) = delete;
  OpenedFile& operator=(const OpenedFile&) = delete;
  ~OpenedFile();

  Refusal refusal = Refusal::kCannotOpen;
  int error = 0;
  int fd = -1;              // open for reading, without waiting
  std::uintmax_t size = 0;  // the size the opened file had
};

OpenedFile OpenRegularFile(const std::string& path);

}  // namespace zyq::platform
