// Patch files on disk: byte-exact round trips, saves that fail for real
// (a read-only folder, also for root; a folder in the way; a parent that is
// a file; a name too long; anything but a file at the name) with a reason
// and the old entry untouched, the size limit on reading, reads that never
// open a FIFO or a device nor hang on a file that turns into a FIFO, the
// folder listing (with links resolved), the removal of temporaries a killed
// save left (and of nothing else), fingerprints (size and SHA-256; the size
// and Adler-32 of earlier versions still match), the write that replaces
// only the file as seen (checked once its temporary is complete, a file of
// another size never opened, another program's save renamed over it, made
// anew there or written in place up to the replace left in place, also where
// the file system refuses to exchange entries, to refuse to replace or to
// make hard links, and a file that cannot be put back kept and named), and
// the file lock, which never writes through a link or into a file it found,
// yet holds a found file open for writing where it may.

#include "document/patch_files.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "document/tests/support/blocked_fifo_writer.h"
#include "document/tests/support/file_turning_into_a_fifo.h"
#include "document/tests/support/fingerprints.h"

namespace {

namespace fs = std::filesystem;
using namespace Quorvane;
using Quorvane::test::OldFingerprint;

class PatchFilesTest : public testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/patch_files_test.XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    folder = name;
  }
  void TearDown() override {
    std::error_code ignored;
    fs::permissions(folder / "locked", fs::perms::owner_all, ignored);
    fs::remove_all(folder, ignored);
  }
  static std::string Contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
  }
  static void Put(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
  }
  // Another program's save, the usual way: a complete file renamed over path.
  static void SaveTheUsualWay(const fs::path& path, const std::string& text) {
    const fs::path theirs = path.parent_path() / "their save";
    Put(theirs, text);
    fs::rename(theirs, path);
  }
  // The folder's entries other than the ones named.
  size_t EntriesIn(const fs::path& where) {
    size_t count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(where)) ++count;
    return count;
  }
  fs::path folder;
};

TEST_F(PatchFilesTest, WriteThenReadGivesTheSameBytes) {
  std::string text = "{version={1,\"Quorvane RK-3\",\"1.0.0\"},racks={}}\n";
  text += std::string("\0\xff\r\n\"\\ \xc3\xa9", 10);  // any bytes, a NUL among them
  const fs::path path = folder / "Round Bass.rk3patch";
  EXPECT_EQ(PatchFiles::WriteSafely(path, text), "");
  EXPECT_EQ(Contents(path), text);
  const PatchFiles::ReadResult read = PatchFiles::Read(path);
  ASSERT_TRUE(read.ok) << read.error;
  EXPECT_EQ(read.text, text);
  // Overwriting replaces the whole file and leaves no temporary file.
  EXPECT_EQ(PatchFiles::WriteSafely(path, "short"), "");
  EXPECT_EQ(Contents(path), "short");
  EXPECT_EQ(EntriesIn(folder), 1u);
}

TEST_F(PatchFilesTest, FailedSavesSayWhyAndKeepTheOldFile) {
  Put(folder / "blocker", "a plain file");
  fs::create_directory(folder / "Patch.rk3patch");
  struct Case {
    const char* what;
    fs::path path;
  };
  const Case cases[] = {
      {"a folder in the way", folder / "Patch.rk3patch"},
      {"a parent that is a file", folder / "blocker" / "Patch.rk3patch"},
      {"a missing folder", folder / "missing" / "Patch.rk3patch"},
      {"a name too long", folder / (std::string(300, 'x') + ".rk3patch")},
  };
  for (const Case& c : cases) {
    const std::string error = PatchFiles::WriteSafely(c.path, "new text");
    EXPECT_FALSE(error.empty()) << c.what;
  }
  EXPECT_TRUE(fs::is_directory(folder / "Patch.rk3patch"));
  EXPECT_EQ(Contents(folder / "blocker"), "a plain file");
  EXPECT_EQ(EntriesIn(folder), 2u) << "no temporary file is left behind";
}

// What is at a save's target decides what happens to it: nothing or a file
// (whatever its size or mode, or a link to one) is replaced by the patch;
// a folder, a FIFO, a device, a socket, a link to one of those or a link
// that leads nowhere is left exactly as it was, with the reason.
TEST_F(PatchFilesTest, ASaveReplacesOnlyAFileAndLeavesAnythingElseAsItWas) {
  Put(folder / "elsewhere", "the linked file");
  fs::create_directory(folder / "a folder");
  ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0644), 0);
  const int socketFd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(socketFd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socketPath = (folder / "socket").string();
  ASSERT_LT(socketPath.size(), sizeof address.sun_path);
  std::copy(socketPath.begin(), socketPath.end(), address.sun_path);
  ASSERT_EQ(::bind(socketFd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  using Kind = PatchFiles::EntryKind;
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> make;
    Kind kind;
    const char* reason;
  };
  const Case cases[] = {
      {"nothing", [](const fs::path&) {}, Kind::kNothing, ""},
      {"a file", [](const fs::path& p) { Put(p, "old"); }, Kind::kFile, ""},
      {"a file nobody may read",
       [](const fs::path& p) {
         Put(p, "old");
         fs::permissions(p, fs::perms::none);
       },
       Kind::kFile, ""},
      {"a link to a file", [&](const fs::path& p) { fs::create_symlink(folder / "elsewhere", p); },
       Kind::kFile, ""},
      {"a folder", [](const fs::path& p) { fs::create_directory(p); }, Kind::kFolder,
       "A folder of that name is in the way."},
      {"a link to a folder",
       [&](const fs::path& p) { fs::create_directory_symlink(folder / "a folder", p); },
       Kind::kFolder, "A folder of that name is in the way."},
      {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); }, Kind::kOther,
       "A FIFO is in the way; only a patch file is replaced."},
      {"a link to a FIFO", [&](const fs::path& p) { fs::create_symlink(folder / "fifo", p); },
       Kind::kOther, "A link to a FIFO is in the way; only a patch file is replaced."},
      {"a link to a device", [](const fs::path& p) { fs::create_symlink("/dev/null", p); },
       Kind::kOther, "A link to a device is in the way; only a patch file is replaced."},
      {"a link to a socket", [&](const fs::path& p) { fs::create_symlink(folder / "socket", p); },
       Kind::kOther, "A link to a socket is in the way; only a patch file is replaced."},
      {"a link that leads nowhere",
       [&](const fs::path& p) { fs::create_symlink(folder / "missing", p); }, Kind::kOther,
       "A link that leads nowhere is in the way."},
  };
  int index = 0;
  for (const Case& c : cases) {
    const fs::path path = folder / ("Target " + std::to_string(index++) + ".rk3patch");
    c.make(path);
    const PatchFiles::EntryAt found = PatchFiles::LookAt(path.string());
    EXPECT_EQ(found.kind, c.kind) << c.what;
    EXPECT_EQ(found.reason, c.reason) << c.what;
    const auto before = fs::symlink_status(path).type();
    const std::string error = PatchFiles::WriteSafely(path.string(), "new patch");
    if (c.kind == Kind::kNothing || c.kind == Kind::kFile) {
      EXPECT_EQ(error, "") << c.what;
      EXPECT_EQ(Contents(path), "new patch") << c.what;
    } else {
      EXPECT_EQ(error, c.reason) << c.what;
      EXPECT_EQ(fs::symlink_status(path).type(), before) << c.what << " was replaced";
    }
  }
  EXPECT_EQ(Contents(folder / "elsewhere"), "the linked file");
  ::close(socketFd);
}

// A folder without write permission. Root passes permission checks, so the
// save runs in a child process that gives up root first.
TEST_F(PatchFilesTest, SaveIntoAReadOnlyFolderFailsAndKeepsTheOldFile) {
  const fs::path locked = folder / "locked";
  fs::create_directory(locked);
  Put(locked / "Keep.rk3patch", "old text");
  fs::permissions(folder, fs::perms::all);  // reachable for the child
  fs::permissions(locked / "Keep.rk3patch", fs::perms::all);
  fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                              fs::perms::group_exec | fs::perms::others_read |
                              fs::perms::others_exec);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(3);
    const std::string error =
        PatchFiles::WriteSafely((locked / "Keep.rk3patch").string(), "new text");
    ::_exit(error.empty() ? 1 : (error.find("denied") != std::string::npos ? 0 : 2));
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the save succeeded; 2: another reason; 3: no setuid";
  EXPECT_EQ(Contents(locked / "Keep.rk3patch"), "old text");
  EXPECT_EQ(EntriesIn(locked), 1u);
}

TEST_F(PatchFilesTest, ReadingRefusesFoldersMissingFilesAndHugeFiles) {
  EXPECT_FALSE(PatchFiles::Read(folder).ok);
  const PatchFiles::ReadResult missing = PatchFiles::Read(folder / "none.rk3patch");
  EXPECT_FALSE(missing.ok);
  EXPECT_NE(missing.error.find("No such file"), std::string::npos) << missing.error;

  // A sparse file just over the limit is refused before it is read.
  const fs::path huge = folder / "huge.rk3patch";
  Put(huge, "");
  fs::resize_file(huge, PatchFiles::kLargestPatchFile + 1);
  const PatchFiles::ReadResult refused = PatchFiles::Read(huge);
  EXPECT_FALSE(refused.ok);
  EXPECT_NE(refused.error.find("64 MiB"), std::string::npos);
  fs::resize_file(huge, PatchFiles::kLargestPatchFile);
  EXPECT_TRUE(PatchFiles::Read(huge).ok) << "exactly the limit is allowed";
}

TEST_F(PatchFilesTest, ListsFoldersFirstThenPatchesByName) {
  fs::create_directories(folder / "Basses");
  fs::create_directories(folder / ".hidden");
  Put(folder / "b.rk3patch", "");
  Put(folder / "A.rk3patch", "");
  Put(folder / "notes.txt", "");
  Put(folder / ".b.rk3patch.Xy12Zq", "");
  const auto entries = PatchFiles::List(folder, ".rk3patch");
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].name, "Basses");
  EXPECT_TRUE(entries[0].isFolder);
  EXPECT_EQ(entries[1].name, "A.rk3patch");
  EXPECT_EQ(entries[2].name, "b.rk3patch");
  EXPECT_EQ(entries[2].path, (folder / "b.rk3patch").string());
  EXPECT_TRUE(PatchFiles::List(folder / "missing", ".rk3patch").empty());
}

TEST_F(PatchFilesTest, MakeFoldersMakesParentsAndReportsAFileInTheWay) {
  EXPECT_EQ(PatchFiles::MakeFolders(folder / "a" / "b" / "c"), "");
  EXPECT_TRUE(fs::is_directory(folder / "a" / "b" / "c"));
  EXPECT_EQ(PatchFiles::MakeFolders(folder / "a"), "") << "an existing folder is fine";
  Put(folder / "file", "");
  EXPECT_NE(PatchFiles::MakeFolders(folder / "file" / "sub"), "");
}

TEST_F(PatchFilesTest, AListedLinkToAFolderGivesTheFoldersRealPath) {
  fs::create_directories(folder / "real");
  fs::create_symlink(".", folder / "loop");
  fs::create_symlink("real", folder / "alias");
  const auto entries = PatchFiles::List(folder, ".rk3patch");
  ASSERT_EQ(entries.size(), 3u);
  const std::string real = fs::canonical(folder).string();
  EXPECT_EQ(entries[0].name, "alias");
  EXPECT_EQ(entries[0].realPath, real + "/real");
  EXPECT_EQ(entries[1].name, "loop");
  EXPECT_EQ(entries[1].realPath, real);
  EXPECT_EQ(entries[2].realPath, real + "/real");
  EXPECT_EQ(PatchFiles::RealPath((folder / "loop" / "loop").string()), real);
  EXPECT_EQ(PatchFiles::RealPath((folder / "missing").string()), "");
}

// Only files of the temporaries' own shape go: a user's files named like
// them (".Autosave.rk3patch.backup") and those of an older shape stay.
TEST_F(PatchFilesTest, OnlyTheTemporariesOfAWriteToThatFileAreRemoved) {
  const fs::path target = folder / "Autosave.rk3patch";
  Put(target, "kept");
  const std::vector<std::string> left = {".Autosave.rk3patch.tmp-Ab12Cd",
                                         ".Autosave.rk3patch.tmp-zzzzzz"};
  const std::vector<std::string> others = {
      ".Autosave.rk3patch.backup",     ".Autosave.rk3patch.mine01",
      ".Autosave.rk3patch.Ab12Cd",     ".Autosave.rk3patch.lock",
      ".Autosave.rk3patch.tmp-Ab12C",  ".Autosave.rk3patch.tmp-Ab12Cde",
      ".Autosave.rk3patch.tmp-Ab-2Cd", ".Autosave.rk3patch.name.tmp-Ab12Cd",
      ".Other.rk3patch.tmp-Ab12Cd",    "Autosave.rk3patch.tmp-Ab12Cd",
      ".Autosave.rk3patch.name"};
  for (const auto& name : left) Put(folder / name, "half");
  for (const auto& name : others) Put(folder / name, "other");
  fs::create_directories(folder / ".Autosave.rk3patch.tmp-Folder");
  // A link of the temporaries' shape is no temporary either.
  fs::create_symlink("Autosave.rk3patch", folder / ".Autosave.rk3patch.tmp-Link12");
  EXPECT_EQ(PatchFiles::RemoveLeftTemporaries(target.string()), 2);
  for (const auto& name : left) EXPECT_FALSE(fs::exists(folder / name)) << name;
  for (const auto& name : others) EXPECT_EQ(Contents(folder / name), "other") << name;
  EXPECT_TRUE(fs::is_directory(folder / ".Autosave.rk3patch.tmp-Folder"));
  EXPECT_TRUE(fs::is_symlink(folder / ".Autosave.rk3patch.tmp-Link12"));
  EXPECT_EQ(Contents(target), "kept");
  EXPECT_EQ(PatchFiles::RemoveLeftTemporaries((folder / "missing" / "x").string()), 0);
}

// The temporary a save makes (its name seen as it is made) has the shape
// the clean-up removes: a save a kill cut short leaves nothing a start keeps.
TEST_F(PatchFilesTest, TheTemporaryOfASaveHasTheShapeTheCleanUpRemoves) {
  const fs::path target = folder / "Autosave.rk3patch";
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, folder.c_str(), IN_CREATE), 0);
  ASSERT_EQ(PatchFiles::WriteSafely(target.string(), "text"), "");
  std::vector<std::string> made;
  alignas(inotify_event) char events[4096];
  const ssize_t length = ::read(watch, events, sizeof events);
  for (ssize_t at = 0; at < length;) {
    const auto* event = reinterpret_cast<const inotify_event*>(events + at);
    if (event->len > 0) made.emplace_back(event->name);
    at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
  }
  ::close(watch);
  ASSERT_EQ(made.size(), 1u) << testing::PrintToString(made);
  EXPECT_EQ(made[0].rfind(".Autosave.rk3patch.tmp-", 0), 0u) << made[0];
  Put(folder / made[0], "half");
  EXPECT_EQ(PatchFiles::RemoveLeftTemporaries(target.string()), 1);
  EXPECT_FALSE(fs::exists(folder / made[0]));
  EXPECT_EQ(Contents(target), "text");
}

// Another program's edit that the Adler-32 of earlier fingerprints cannot
// see: "12" made "21" in one value, "21" made "12" in another.
const std::string kPatch = "{inGain={12,1},inFM={21,1},}\n";
const std::string kSwapped = "{inGain={21,1},inFM={12,1},}\n";

// A fingerprint is the size and the SHA-256 digest. Those of earlier
// versions, size and Adler-32, are still matched, the digest of their kind
// computed only for them; neither matches bytes of another size.
TEST_F(PatchFilesTest, AFingerprintIsTheSizeAndTheSha256OfTheBytes) {
  EXPECT_EQ(PatchFiles::Fingerprint(""),
            "0 e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(PatchFiles::Fingerprint("abc"),
            "3 ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(OldFingerprint("abc"), "3 024d0127");
  ASSERT_EQ(OldFingerprint(kSwapped), OldFingerprint(kPatch));
  EXPECT_NE(PatchFiles::Fingerprint(kSwapped), PatchFiles::Fingerprint(kPatch));

  EXPECT_TRUE(PatchFiles::HasFingerprint(kPatch, PatchFiles::Fingerprint(kPatch)));
  EXPECT_FALSE(PatchFiles::HasFingerprint(kSwapped, PatchFiles::Fingerprint(kPatch)));
  EXPECT_TRUE(PatchFiles::HasFingerprint(kPatch, OldFingerprint(kPatch)));
  EXPECT_TRUE(PatchFiles::HasFingerprint("abc", "3 024D0127")) << "hex digits of either case";
  EXPECT_FALSE(PatchFiles::HasFingerprint("abcd", "3 024d0127"));
  EXPECT_FALSE(PatchFiles::HasFingerprint("abd", "3 024d0127"));
  std::string otherSize = PatchFiles::Fingerprint("abc");
  otherSize[0] = '4';
  EXPECT_FALSE(PatchFiles::HasFingerprint("abc", otherSize));

  for (const std::string& shape : {PatchFiles::Fingerprint(kPatch), OldFingerprint(kPatch)})
    EXPECT_TRUE(PatchFiles::IsFingerprint(shape)) << shape;
  const std::string sha = PatchFiles::Fingerprint("abc").substr(2);
  const std::string notFingerprints[] = {"",
                                         "3",
                                         "3 ",
                                         "3 " + sha.substr(1),
                                         "3 " + sha + "0",
                                         "3 024d012",
                                         "3 024d01270",
                                         "3  024d0127",
                                         " 3 024d0127",
                                         "3 024d0127 ",
                                         "-3 024d0127",
                                         "+3 024d0127",
                                         "3 024d012g",
                                         "3\t024d0127",
                                         "99999999999999999999999 024d0127"};
  for (const std::string& text : notFingerprints) {
    EXPECT_FALSE(PatchFiles::IsFingerprint(text)) << text;
    EXPECT_FALSE(PatchFiles::HasFingerprint("abc", text)) << text;
  }
}

// Sets the call WriteIfAsSeen makes once its temporary file is complete, and
// removes it at the end.
struct BeforeTheSeenCheck {
  explicit BeforeTheSeenCheck(std::function<void(const std::string&)> call) {
    PatchFiles::SetBeforeTheSeenCheckForTesting(std::move(call));
  }
  ~BeforeTheSeenCheck() { PatchFiles::SetBeforeTheSeenCheckForTesting({}); }
};

// A write that replaces only what was seen: the file with the bytes of the
// fingerprint (of either shape), or nothing; seen empty, only nothing.
// Anything else (other bytes, even of the same size and Adler-32; another
// size; a folder; a FIFO; a link that leads nowhere) stays as it was, the
// write says it changed, and no temporary file is left.
TEST_F(PatchFilesTest, ASeenWriteReplacesOnlyTheFileAsSeenOrNothing) {
  Put(folder / "elsewhere", kPatch);
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> make;
    std::string seen;
    bool written;
  };
  const auto file = [](const std::string& text) {
    return [text](const fs::path& p) { Put(p, text); };
  };
  const auto nothing = [](const fs::path&) {};
  const std::string seen = PatchFiles::Fingerprint(kPatch);
  const Case cases[] = {
      {"the file as seen", file(kPatch), seen, true},
      {"the file as seen, an old fingerprint", file(kPatch), OldFingerprint(kPatch), true},
      {"a link to the file as seen",
       [&](const fs::path& p) { fs::create_symlink(folder / "elsewhere", p); }, seen, true},
      {"nothing", nothing, seen, true},
      {"nothing, none expected", nothing, "", true},
      {"digits swapped", file(kSwapped), seen, false},
      {"another size", file(kPatch + " "), seen, false},
      {"another size, an old fingerprint", file(kPatch + " "), OldFingerprint(kPatch), false},
      {"a file where none was", file(kPatch), "", false},
      {"no fingerprint", file(kPatch), "seen", false},
      {"a folder", [](const fs::path& p) { fs::create_directory(p); }, seen, false},
      {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); }, seen, false},
      {"a link that leads nowhere",
       [&](const fs::path& p) { fs::create_symlink(folder / "missing", p); }, seen, false},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path path = folder / ("Target " + std::to_string(index++) + ".rk3patch");
    c.make(path);
    const std::string before = fs::is_regular_file(path) ? Contents(path) : "";
    const auto type = fs::symlink_status(path).type();
    const size_t entries = EntriesIn(folder);
    const PatchFiles::SeenWrite result = PatchFiles::WriteIfAsSeen(path.string(), "new", c.seen);
    EXPECT_EQ(result.changed, !c.written);
    if (c.written) {
      EXPECT_EQ(result.error, "");
      EXPECT_EQ(Contents(path), "new");
    } else {
      EXPECT_EQ(result.error, "The file changed since it was opened or saved here.");
      EXPECT_EQ(fs::symlink_status(path).type(), type);
      if (type == fs::file_type::regular) {
        EXPECT_EQ(Contents(path), before);
      }
    }
    EXPECT_EQ(EntriesIn(folder), entries + (type == fs::file_type::not_found && c.written ? 1 : 0))
        << "a temporary file was left";
  }
  EXPECT_EQ(Contents(folder / "elsewhere"), kPatch);
}

// The check is made once the new bytes wait complete in the temporary file,
// immediately before it replaces the file: another program's write landing
// after the temporary was written (the call made then) is seen, also one
// that makes a file where there was none; a file removed then counts as gone.
TEST_F(PatchFilesTest, AChangeLandingAfterTheTemporaryIsCompleteIsSeen) {
  const fs::path path = folder / "My Lead.rk3patch";
  struct Case {
    const char* what;
    std::string before;  // empty: no file
    std::string seen;
    std::function<void(const fs::path&)> meanwhile;
    std::string after;  // the file's bytes after the write
  };
  const auto theirs = [](const std::string& text) {
    return [text](const fs::path& p) { Put(p, text); };
  };
  const std::string seen = PatchFiles::Fingerprint(kPatch);
  const Case cases[] = {
      {"digits swapped", kPatch, seen, theirs(kSwapped), kSwapped},
      {"another size", kPatch, seen, theirs("theirs"), "theirs"},
      {"a file made where there was none", "", seen, theirs("theirs"), "theirs"},
      {"a file made where none was expected", "", "", theirs("theirs"), "theirs"},
      {"removed", kPatch, seen, [](const fs::path& p) { fs::remove(p); }, "new"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(path);
    if (!c.before.empty()) Put(path, c.before);
    std::vector<std::string> temporaries;
    BeforeTheSeenCheck meanwhile([&](const std::string& target) {
      EXPECT_EQ(target, path.string());
      // The temporary is there, complete.
      for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(".My Lead.rk3patch.tmp-", 0) == 0) temporaries.push_back(Contents(entry));
      }
      c.meanwhile(target);
    });
    const PatchFiles::SeenWrite result = PatchFiles::WriteIfAsSeen(path.string(), "new", c.seen);
    EXPECT_EQ(temporaries, std::vector<std::string>{"new"});
    EXPECT_EQ(result.changed, c.after != "new");
    EXPECT_EQ(Contents(path), c.after);
    EXPECT_EQ(EntriesIn(folder), 1u) << "a temporary file was left";
  }
  // A plain write makes no such check.
  BeforeTheSeenCheck never([](const std::string&) { ADD_FAILURE() << "checked"; });
  EXPECT_EQ(PatchFiles::WriteSafely(path.string(), "plain"), "");
  EXPECT_EQ(Contents(path), "plain");
}

// Sets the call WriteIfAsSeen makes between its check and the replace, and
// removes it at the end.
struct BeforeTheReplace {
  explicit BeforeTheReplace(std::function<void(const std::string&)> call) {
    PatchFiles::SetBeforeTheReplaceForTesting(std::move(call));
  }
  ~BeforeTheReplace() { PatchFiles::SetBeforeTheReplaceForTesting({}); }
};

using RenameCall = std::function<int(const std::string&, const std::string&, unsigned)>;
using LinkCall = std::function<int(const std::string&, const std::string&)>;

// Sets the stand-ins for renameat2 with flags and for link that WriteIfAsSeen
// uses, and brings the system's back at the end.
struct FileSystemCalls {
  explicit FileSystemCalls(RenameCall rename, LinkCall link = {}) {
    PatchFiles::SetRenameWithFlagsForTesting(std::move(rename));
    PatchFiles::SetLinkForTesting(std::move(link));
  }
  ~FileSystemCalls() {
    PatchFiles::SetRenameWithFlagsForTesting({});
    PatchFiles::SetLinkForTesting({});
  }
};

int SystemRename(const std::string& from, const std::string& to, unsigned flags) {
  return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), flags);
}

// renameat2 on a file system that refuses the flags given (none: it refuses
// nothing) with error, as NFS and FUSE refuse them with EINVAL.
RenameCall Refusing(unsigned refused, int error) {
  return [refused, error](const std::string& from, const std::string& to, unsigned flags) {
    if ((flags & refused) != 0) {
      errno = error;
      return -1;
    }
    return SystemRename(from, to, flags);
  };
}

// Another program's save, the usual way (a complete file renamed over the
// path, or over the file a link there leads to), landing after the check
// read the file and before the replace: the file read is no longer the one
// there, so the write says it changed, leaves what is there byte for byte
// and no temporary file. Also where the file system cannot exchange entries.
// With nobody saving, the write lands, a link replaced by the file.
TEST_F(PatchFilesTest, ASaveRenamedOverTheFileAfterItWasReadIsLeftInPlace) {
  const fs::path path = folder / "My Lead.rk3patch";
  const fs::path linked = folder / "elsewhere";
  struct FileSystem {
    const char* what;
    unsigned refused;
    int error;
  };
  const FileSystem fileSystems[] = {
      {"entries exchanged", 0, 0},
      {"no exchange (EINVAL)", RENAME_EXCHANGE, EINVAL},
      {"no exchange (ENOSYS)", RENAME_EXCHANGE, ENOSYS},
      {"no exchange (EOPNOTSUPP)", RENAME_EXCHANGE, EOPNOTSUPP},
  };
  struct Case {
    const char* what;
    bool link;  // path is a link to linked
    std::function<void()> meanwhile;
    bool saved;  // meanwhile saves
  };
  const auto nobody = [] {};
  const Case cases[] = {
      {"nobody saves", false, nobody, false},
      {"nobody saves, a link", true, nobody, false},
      {"their save over the file", false, [&] { SaveTheUsualWay(path, kSwapped); }, true},
      {"their save over the link", true, [&] { SaveTheUsualWay(path, kSwapped); }, true},
      {"their save over the linked file", true, [&] { SaveTheUsualWay(linked, kSwapped); }, true},
  };
  for (const FileSystem& f : fileSystems) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(f.what) + ", " + c.what);
      fs::remove(path);
      Put(linked, kPatch);
      if (c.link) {
        fs::create_symlink(linked, path);
      } else {
        Put(path, kPatch);
      }
      FileSystemCalls calls(Refusing(f.refused, f.error));
      // What is there once the other program is done.
      fs::file_type type = fs::file_type::none;
      std::string theirs, linkedTheirs;
      BeforeTheReplace meanwhile([&](const std::string&) {
        c.meanwhile();
        type = fs::symlink_status(path).type();
        theirs = Contents(path);
        linkedTheirs = Contents(linked);
      });
      const PatchFiles::SeenWrite result =
          PatchFiles::WriteIfAsSeen(path.string(), "new", PatchFiles::Fingerprint(kPatch));
      EXPECT_EQ(result.changed, c.saved);
      if (c.saved) {
        EXPECT_EQ(result.error, "The file changed since it was opened or saved here.");
        EXPECT_EQ(fs::symlink_status(path).type(), type);
        EXPECT_EQ(Contents(path), theirs);
        EXPECT_NE(theirs, "new");
      } else {
        EXPECT_EQ(result.error, "");
        EXPECT_EQ(fs::symlink_status(path).type(), fs::file_type::regular);
        EXPECT_EQ(Contents(path), "new");
      }
      EXPECT_EQ(Contents(linked), linkedTheirs);
      EXPECT_EQ(EntriesIn(folder), 2u) << "a temporary or the old file was left";
    }
  }
}

// The last moment: another program's save renamed over the file after the
// check made sure of it, just before the entries are exchanged. The entry
// taken out is not the one checked, so it goes back and stays, and the
// write says it changed and leaves nothing of its own. When a later save
// replaces the new file right after the exchange, that one stays, and the
// one taken out is kept (under the temporary name), never removed.
TEST_F(PatchFilesTest, ASaveLandingJustBeforeTheExchangeIsPutBack) {
  const fs::path path = folder / "My Lead.rk3patch";
  const fs::path linked = folder / "elsewhere";
  struct Case {
    const char* what;
    bool link;                      // path is a link to linked
    std::function<void()> after;    // right after the exchange
    std::string there;              // at path in the end
    std::vector<std::string> kept;  // every file's bytes in the end
  };
  const Case cases[] = {
      {"their save over the file", false, [] {}, kSwapped, {kPatch, kSwapped}},
      {"their save over the link", true, [] {}, kSwapped, {kPatch, kSwapped}},
      {"a later save right after",
       false,
       [&] { SaveTheUsualWay(path, "later"); },
       "later",
       {kPatch, kSwapped, "later"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& entry : fs::directory_iterator(folder)) fs::remove(entry);
    Put(linked, kPatch);
    if (c.link) {
      fs::create_symlink(linked, path);
    } else {
      Put(path, kPatch);
    }
    int exchanges = 0;
    FileSystemCalls calls([&](const std::string& from, const std::string& to, unsigned flags) {
      if (flags != RENAME_EXCHANGE || exchanges++ > 0) return SystemRename(from, to, flags);
      SaveTheUsualWay(path, kSwapped);
      const int result = SystemRename(from, to, flags);
      const int error = errno;
      c.after();
      errno = error;
      return result;
    });
    const PatchFiles::SeenWrite result =
        PatchFiles::WriteIfAsSeen(path.string(), "new", PatchFiles::Fingerprint(kPatch));
    EXPECT_TRUE(result.changed);
    EXPECT_EQ(result.error, "The file changed since it was opened or saved here.");
    EXPECT_EQ(fs::symlink_status(path).type(), fs::file_type::regular);
    EXPECT_EQ(Contents(path), c.there);
    std::vector<std::string> kept;
    for (const auto& entry : fs::directory_iterator(folder)) kept.push_back(Contents(entry));
    std::sort(kept.begin(), kept.end());
    std::vector<std::string> expected = c.kept;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(kept, expected);
  }
}

// The modification time of the file at path.
timespec ModifiedAt(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mtim;
}

// Puts text into the open file fd and sets its modification time.
void WriteAndDate(int fd, const std::string& text, timespec modified) {
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  const timespec times[2] = {{0, UTIME_OMIT}, modified};
  ASSERT_EQ(::futimens(fd, times), 0);
  ::close(fd);
}

// Another program's save that deletes the file and makes a new one with
// text, modified at the time given.
void MakeAnew(const fs::path& path, const std::string& text, timespec modified) {
  ASSERT_EQ(::unlink(path.c_str()), 0);
  WriteAndDate(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644), text, modified);
}

// Another program's save that writes text into the file itself, modified at
// the time given.
void WriteInPlace(const fs::path& path, const std::string& text, timespec modified) {
  WriteAndDate(::open(path.c_str(), O_WRONLY | O_TRUNC), text, modified);
}

// Another program's save that deletes the file and makes a new one, or that
// writes into the file itself, after the check read it (before the replace,
// or as the entries are exchanged): the file at the path is no longer the
// one read, as it was read, so the write says it changed and the other
// program's file stays at the path with its bytes; nothing is deleted. A
// file made anew may have the bytes, the size and even the modification
// time of the one read (on ext4 it would also get the inode number freed,
// were the file read not held open). A write in place is told by the size
// or by the modification time, set here so that the clock's granularity
// never decides.
TEST_F(PatchFilesTest, AFileMadeAnewOrWrittenInPlaceBeforeTheReplaceIsLeftInPlace) {
  const fs::path path = folder / "My Lead.rk3patch";
  const fs::path linked = folder / "elsewhere";
  const timespec longAgo{1'000'000'000, 123'456'789};
  struct Case {
    const char* what;
    bool link;  // path is a link to linked, whose file changes
    std::function<void(const fs::path&)> change;
  };
  const Case cases[] = {
      {"made anew, the same bytes and time", false,
       [](const fs::path& f) { MakeAnew(f, kPatch, ModifiedAt(f)); }},
      {"made anew, the same bytes", false,
       [](const fs::path& f) {
         MakeAnew(f, kPatch, {0, UTIME_NOW});
       }},
      {"made anew, other bytes of the same size", false,
       [&](const fs::path& f) { MakeAnew(f, kSwapped, longAgo); }},
      {"made anew behind a link, the same bytes and time", true,
       [](const fs::path& f) { MakeAnew(f, kPatch, ModifiedAt(f)); }},
      {"written in place, other bytes of the same size", false,
       [&](const fs::path& f) { WriteInPlace(f, kSwapped, longAgo); }},
      {"written in place, another size, the time kept", false,
       [](const fs::path& f) { WriteInPlace(f, "theirs", ModifiedAt(f)); }},
      {"written in place behind a link", true,
       [&](const fs::path& f) { WriteInPlace(f, kSwapped, longAgo); }},
  };
  for (const bool atTheExchange : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(
          std::string(atTheExchange ? "as the entries are exchanged, " : "before the replace, ") +
          c.what);
      for (const auto& entry : fs::directory_iterator(folder)) fs::remove(entry);
      const fs::path file = c.link ? linked : path;
      Put(file, kPatch);
      if (c.link) fs::create_symlink(linked, path);
      // The other program's file, once it is done.
      int changes = 0;
      ino_t theirInode = 0;
      std::string theirs;
      const auto change = [&] {
        ++changes;
        c.change(file);
        struct stat info {};
        EXPECT_EQ(::stat(file.c_str(), &info), 0);
        theirInode = info.st_ino;
        theirs = Contents(file);
      };
      BeforeTheReplace meanwhile([&](const std::string&) {
        if (!atTheExchange) change();
      });
      int exchanges = 0;
      FileSystemCalls calls([&](const std::string& from, const std::string& to, unsigned flags) {
        if (atTheExchange && flags == RENAME_EXCHANGE && exchanges++ == 0) change();
        return SystemRename(from, to, flags);
      });
      const PatchFiles::SeenWrite result =
          PatchFiles::WriteIfAsSeen(path.string(), "new", PatchFiles::Fingerprint(kPatch));
      EXPECT_EQ(changes, 1);
      EXPECT_TRUE(result.changed);
      EXPECT_EQ(result.error, "The file changed since it was opened or saved here.");
      EXPECT_EQ(fs::symlink_status(path).type(),
                c.link ? fs::file_type::symlink : fs::file_type::regular);
      EXPECT_EQ(Contents(path), theirs);
      EXPECT_EQ(Contents(file), theirs);
      struct stat there {};
      EXPECT_EQ(::stat(file.c_str(), &there), 0);
      EXPECT_EQ(there.st_ino, theirInode) << "the other program's file is not the one there";
      EXPECT_EQ(EntriesIn(folder), c.link ? 2u : 1u) << "a temporary file was left";
    }
  }
}

// Where another program's file taken out by the exchange cannot go back
// (the second exchange fails), the write stands and says so: this patch's
// bytes are at the path, the other program's file is kept whole under the
// hidden name the notice gives, and nothing is deleted.
TEST_F(PatchFilesTest, AnotherProgramsFileThatCannotGoBackIsKeptAndNamed) {
  const fs::path path = folder / "My Lead.rk3patch";
  struct Case {
    const char* what;
    std::function<void()> theirSave;  // just before the exchange
  };
  const Case cases[] = {
      {"their save renamed over the file", [&] { SaveTheUsualWay(path, kSwapped); }},
      {"their save written in place",
       [&] {
         WriteInPlace(path, kSwapped, {1'000'000'000, 0});
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& entry : fs::directory_iterator(folder)) fs::remove(entry);
    Put(path, kPatch);
    int exchanges = 0;
    FileSystemCalls calls([&](const std::string& from, const std::string& to, unsigned flags) {
      if (flags != RENAME_EXCHANGE) return SystemRename(from, to, flags);
      if (++exchanges == 1) {
        c.theirSave();
        return SystemRename(from, to, flags);
      }
      errno = EIO;
      return -1;
    });
    const PatchFiles::SeenWrite result =
        PatchFiles::WriteIfAsSeen(path.string(), "new", PatchFiles::Fingerprint(kPatch));
    EXPECT_EQ(exchanges, 2) << "no put-back was tried";
    EXPECT_FALSE(result.changed);
    EXPECT_EQ(result.error, "");
    EXPECT_EQ(Contents(path), "new");
    std::vector<fs::path> others;
    for (const auto& entry : fs::directory_iterator(folder)) {
      if (entry.path() != path) others.push_back(entry.path());
    }
    ASSERT_EQ(others.size(), 1u) << "their file was deleted, or more was left";
    const fs::path kept = others[0];
    EXPECT_EQ(Contents(kept), kSwapped);
    EXPECT_EQ(kept.filename().string().rfind(".My Lead.rk3patch.tmp-", 0), 0u) << kept;
    EXPECT_EQ(result.notice,
              "This patch was saved as \"" + path.string() +
                  "\", but another program saved that file at the same moment and its file "
                  "could not be put back (" +
                  std::strerror(EIO) + "). The other program's file was kept, hidden, as \"" +
                  kept.string() + "\".");
  }
}

// Where the file system refuses the rename that replaces nothing (NFS and
// FUSE answer EINVAL), a new file is made by a hard link, which fails when a
// file came since the check: that file stays and the write says it changed.
// Where hard links are refused too, nothing is made and the write says it
// changed (so the user is asked) rather than risk replacing a file.
TEST_F(PatchFilesTest, WhereARenameCannotRefuseToReplaceAHardLinkMakesTheNewFile) {
  const fs::path path = folder / "My Lead.rk3patch";
  const std::string seen = PatchFiles::Fingerprint(kPatch);
  struct Case {
    const char* what;
    std::string seen;
    int renameRefusal;
    int linkRefusal;  // 0: links are made
    bool theirs;      // their file comes between the check and the replace
    bool written;
  };
  const Case cases[] = {
      {"nothing comes", seen, EINVAL, 0, false, true},
      {"nothing comes, none expected", "", ENOSYS, 0, false, true},
      {"their file comes", seen, EINVAL, 0, true, false},
      {"their file comes, none expected", "", EINVAL, 0, true, false},
      {"no hard links (EPERM)", seen, EINVAL, EPERM, false, false},
      {"no hard links (EOPNOTSUPP), none expected", "", EINVAL, EOPNOTSUPP, false, false},
      {"no hard links (EXDEV), their file comes", seen, ENOSYS, EXDEV, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(path);
    int links = 0;
    FileSystemCalls calls(Refusing(RENAME_NOREPLACE, c.renameRefusal),
                          [&](const std::string& from, const std::string& to) {
                            ++links;
                            if (c.linkRefusal == 0) return ::link(from.c_str(), to.c_str());
                            errno = c.linkRefusal;
                            return -1;
                          });
    BeforeTheReplace meanwhile([&](const std::string&) {
      if (c.theirs) Put(path, "theirs");
    });
    const PatchFiles::SeenWrite result = PatchFiles::WriteIfAsSeen(path.string(), "new", c.seen);
    EXPECT_EQ(links, 1);
    EXPECT_EQ(result.changed, !c.written);
    if (c.written) {
      EXPECT_EQ(result.error, "");
      EXPECT_EQ(Contents(path), "new");
      EXPECT_EQ(fs::status(path).permissions(), static_cast<fs::perms>(0644));
    } else {
      EXPECT_EQ(result.error, "The file changed since it was opened or saved here.");
      if (c.theirs) {
        EXPECT_EQ(Contents(path), "theirs");
      } else {
        EXPECT_FALSE(fs::exists(fs::symlink_status(path))) << "a file was made";
      }
    }
    EXPECT_EQ(EntriesIn(folder), c.written || c.theirs ? 1u : 0u) << "a temporary file was left";
  }
}

// The events an inotify watch on a file got: opens and reads.
struct OpenWatch {
  explicit OpenWatch(const fs::path& path) {
    fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    EXPECT_GE(fd, 0);
    EXPECT_GE(::inotify_add_watch(fd, path.c_str(), IN_OPEN | IN_ACCESS), 0);
  }
  ~OpenWatch() { ::close(fd); }
  // How many events came since.
  int Events() const {
    int count = 0;
    alignas(inotify_event) char events[4096];
    ssize_t length = 0;
    while ((length = ::read(fd, events, sizeof events)) > 0) {
      for (ssize_t at = 0; at < length; ++count) {
        const auto* event = reinterpret_cast<const inotify_event*>(events + at);
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    return count;
  }
  int fd = -1;
};

// A file of another size than seen is refused by its size alone: never
// opened nor read, however large (64 MiB here). One of the same size is read
// to be compared.
TEST_F(PatchFilesTest, AFileOfAnotherSizeIsRefusedWithoutBeingOpened) {
  const fs::path path = folder / "My Lead.rk3patch";
  Put(path, "");
  fs::resize_file(path, PatchFiles::kLargestPatchFile);
  for (const std::string& seen : {PatchFiles::Fingerprint(kPatch), OldFingerprint(kPatch)}) {
    OpenWatch watch(path);
    const PatchFiles::SeenWrite result = PatchFiles::WriteIfAsSeen(path.string(), "new", seen);
    EXPECT_TRUE(result.changed) << seen;
    EXPECT_EQ(watch.Events(), 0) << seen << ": the file was opened or read";
    EXPECT_EQ(fs::file_size(path), PatchFiles::kLargestPatchFile);
  }
  Put(path, kSwapped);
  OpenWatch watch(path);
  EXPECT_TRUE(
      PatchFiles::WriteIfAsSeen(path.string(), "new", PatchFiles::Fingerprint(kPatch)).changed);
  EXPECT_GT(watch.Events(), 0) << "the watch sees a read";
  EXPECT_EQ(Contents(path), kSwapped);
}

TEST_F(PatchFilesTest, ALockIsHeldByOneHolderAtATimeAndFreedWithIt) {
  const std::string path = (folder / "Autosave.rk3patch.lock").string();
  {
    PatchFiles::FileLock first(path);
    EXPECT_EQ(first.outcome(), PatchFiles::FileLock::Outcome::kTaken);
    EXPECT_EQ(Contents(path), std::to_string(::getpid()) + "\n");
    PatchFiles::FileLock second(path);
    EXPECT_EQ(second.outcome(), PatchFiles::FileLock::Outcome::kHeldElsewhere);
    EXPECT_FALSE(second.held());
    // Another process sees it held too.
    const pid_t child = ::fork();
    if (child == 0) {
      PatchFiles::FileLock other(path);
      ::_exit(other.outcome() == PatchFiles::FileLock::Outcome::kHeldElsewhere ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    first.Release();
    EXPECT_FALSE(first.held());
    PatchFiles::FileLock third(path);
    EXPECT_TRUE(third.held());
  }
  PatchFiles::FileLock after(path);
  EXPECT_TRUE(after.held()) << "gone with its holder";
  PatchFiles::FileLock nowhere((folder / "missing" / "x.lock").string());
  EXPECT_EQ(nowhere.outcome(), PatchFiles::FileLock::Outcome::kFailed);
  EXPECT_NE(nowhere.error().find("cannot be opened"), std::string::npos) << nowhere.error();
}

// What stands at the lock's path is never written through: a link (to a
// user's file, or dangling) or anything but a regular file is refused, and a
// regular file that was there already (a hard link to a user's file, a lock
// of an earlier run) is locked as it is, never cut or written.
TEST_F(PatchFilesTest, TheLockNeverWritesThroughALinkNorIntoAFileItFound) {
  const fs::path lock = folder / "Autosave.rk3patch.lock";
  const fs::path user = folder / "My Lead.rk3patch";
  const std::string userText = "{version={1,\"Quorvane RK-3\",\"1.0.0\"},racks={}}\n";
  struct Case {
    const char* what;
    std::function<void()> make;
    PatchFiles::FileLock::Outcome outcome;
    const char* reason;  // in the error, when refused
  };
  const Case cases[] = {
      {"a link to a user's file", [&] { fs::create_symlink(user, lock); },
       PatchFiles::FileLock::Outcome::kFailed, "is a link"},
      {"a dangling link", [&] { fs::create_symlink(folder / "made-here", lock); },
       PatchFiles::FileLock::Outcome::kFailed, "is a link"},
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0); },
       PatchFiles::FileLock::Outcome::kFailed, "not a plain file"},
      {"a folder", [&] { fs::create_directory(lock); }, PatchFiles::FileLock::Outcome::kFailed,
       "not a plain file"},
      {"a hard link to a user's file", [&] { fs::create_hard_link(user, lock); },
       PatchFiles::FileLock::Outcome::kTaken, ""},
      {"an earlier run's lock", [&] { Put(lock, "12345\n"); },
       PatchFiles::FileLock::Outcome::kTaken, ""},
  };
  for (const Case& c : cases) {
    Put(user, userText);
    c.make();
    std::string lockBefore;
    if (fs::is_regular_file(fs::symlink_status(lock))) lockBefore = Contents(lock);
    {
      PatchFiles::FileLock taken(lock.string());
      EXPECT_EQ(taken.outcome(), c.outcome) << c.what << ": " << taken.error();
      EXPECT_NE(taken.error().find(c.reason), std::string::npos) << c.what << ": " << taken.error();
      EXPECT_EQ(Contents(user), userText) << c.what;
      if (!lockBefore.empty()) {
        EXPECT_EQ(Contents(lock), lockBefore) << c.what;
      }
    }
    EXPECT_FALSE(fs::exists(folder / "made-here")) << c.what;
    EXPECT_EQ(Contents(user), userText) << c.what;
    fs::remove_all(lock);
    fs::remove(folder / "made-here");
  }
}

// The access modes (O_RDONLY, O_RDWR) of the process's descriptors open on
// path, as the kernel shows them.
std::vector<int> AccessModesOn(const fs::path& path) {
  std::vector<int> modes;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    if (fs::read_symlink(entry.path(), error) != path) continue;
    std::ifstream info("/proc/self/fdinfo/" + entry.path().filename().string());
    for (std::string key, value; info >> key >> value;) {
      if (key == "flags:") modes.push_back(std::stoi(value, nullptr, 8) & O_ACCMODE);
    }
  }
  return modes;
}

// A lock file found at the path (every start after the first) is held open
// for reading and writing, as a lock carried by byte-range locks (NFS) needs,
// and still never written; read-only where writing is refused.
TEST_F(PatchFilesTest, AFoundLockFileIsHeldOpenForWritingWhereItMayBe) {
  const fs::path lock = folder / "Autosave.rk3patch.lock";
  Put(lock, "12345\n");
  {
    PatchFiles::FileLock taken(lock.string());
    ASSERT_TRUE(taken.held()) << taken.error();
    EXPECT_EQ(AccessModesOn(lock), std::vector<int>{O_RDWR});
  }
  EXPECT_EQ(Contents(lock), "12345\n");

  // The folder mounted read-only, in a mount namespace of a child's own.
  const pid_t child = ::fork();
  if (child == 0) {
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
        ::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
      ::_exit(3);
    }
    PatchFiles::FileLock taken(lock.string());
    if (!taken.held()) ::_exit(1);
    ::_exit(AccessModesOn(lock) == std::vector<int>{O_RDONLY} ? 0 : 2);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 3) GTEST_SKIP() << "no read-only mount can be made here";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: not taken; 2: not held read-only";
  EXPECT_EQ(Contents(lock), "12345\n");
}

// A file replaced by a FIFO between any look at it and its open: every read
// ends, with the file's bytes or a refusal, and none waits for a writer. The
// reads run in a child process so that a hang cannot stop the test.
TEST_F(PatchFilesTest, AFileTurningIntoAFifoNeverHangsARead) {
  const fs::path path = folder / "Pad.rk3patch";
  const std::string text = "{version={1,\"Quorvane RK-3\",\"1.0.0\"},racks={}}\n";
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  const PatchFiles::ReadResult fifo = PatchFiles::Read(path.string());
  EXPECT_FALSE(fifo.ok);
  EXPECT_EQ(fifo.error, "This is not a regular file.");
  fs::remove(path);
  const auto outcome = test::RunInChild(
      [&] {
        test::FileTurningIntoAFifo changing(path, text);
        // Reads while the file turns into a FIFO thousands of times.
        for (int reads = 0; reads < 1000 || changing.turns() < 500; ++reads) {
          const PatchFiles::ReadResult read = PatchFiles::Read(path.string());
          if (read.ok ? read.text != text : read.error != "This is not a regular file.") {
            return false;
          }
        }
        return true;
      },
      std::chrono::seconds(60));
  EXPECT_EQ(outcome, test::ChildOutcome::kPassed)
      << (outcome == test::ChildOutcome::kStillRunning ? "a read hung on the FIFO"
                                                       : "a read gave something else");
}

// Only a regular file is opened. A writer waiting on a FIFO at the path is
// not let through (its program would die writing into the pipe the read
// then closes), and a device behind a link is never opened (opening a
// serial port or a tape drive acts on it); both are refused like any other
// file that is not a regular one.
TEST_F(PatchFilesTest, ReadingNeverOpensAFifoNorADevice) {
  const fs::path path = folder / "Pad.rk3patch";
  {
    test::BlockedFifoWriter writer(path);
    ASSERT_TRUE(writer.made());
    EXPECT_EQ(PatchFiles::Read(path.string()).error, "This is not a regular file.");
    EXPECT_FALSE(writer.Released(std::chrono::milliseconds(150))) << "the read opened the FIFO";
  }
  fs::remove(path);

  // A null device of the test's own, watched for opens (the system's one is
  // opened by everyone); where no device can be made, the system's one.
  const fs::path device = folder / "null-device";
  const bool own = ::mknod(device.c_str(), S_IFCHR | 0600, ::makedev(1, 3)) == 0;
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  if (own) {
    ASSERT_GE(::inotify_add_watch(watch, device.c_str(), IN_OPEN), 0);
  }
  fs::create_symlink(own ? device : fs::path("/dev/null"), path);
  EXPECT_EQ(PatchFiles::Read(path.string()).error, "This is not a regular file.");
  inotify_event event{};
  EXPECT_LT(::read(watch, &event, sizeof event), 0) << "the read opened the device";
  ::close(watch);
}

}  // namespace
