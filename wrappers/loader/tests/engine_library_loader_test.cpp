// The engine-library loader with the toy instrument standing in for the
// engine library, in a private program-files and temporary folder per test.
#include "wrappers/loader/engine_library_loader.h"

#include <dirent.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr char kProduct[] = "Quorvane RK-3";
constexpr char kFile[] = "Quorvane RK-3 Shared.bin";

// What the host callback reports as its VST version. Tests set it to 0 to make the toy's entry
// refuse; SetUp restores it, so one test's choice doesn't reach the next.
VstIntPtr g_versionAnswer = 2400;

VstIntPtr HostCallback(AEffect*, int opcode, int, VstIntPtr, void*, float) {
  return opcode == audioMasterVersion ? g_versionAnswer : 0;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A folder that cannot be opened gives an empty list too, just like an empty folder.
std::vector<std::string> FolderEntries(const std::string& path) {
  std::vector<std::string> names;
  if (DIR* dir = opendir(path.c_str())) {
    while (dirent* entry = readdir(dir)) {
      std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
  }
  return names;
}

// Uses lstat, so a link counts as existing even when its target is gone.
bool Exists(const std::string& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0;
}

// How many loaded objects of this process have file in their path.
int LoadedObjectsNamed(const std::string& file) {
  struct Search {
    std::string file;
    int count = 0;
  } search{file};
  dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* data) {
        auto* s = static_cast<Search*>(data);
        if (info->dlpi_name != nullptr && std::strstr(info->dlpi_name, s->file.c_str())) {
          ++s->count;
        }
        // Zero tells dl_iterate_phdr to go on to the next object; another value would end the
        // count early.
        return 0;
      },
      &search);
  return search.count;
}

// The file that the code at address was loaded from.
std::string LoadedFrom(const void* address) {
  // dladdr reports the path under which the object was loaded, so the answer still names the
  // private copy after that file has been deleted.
  Dl_info info{};
  if (dladdr(address, &info) == 0 || info.dli_fname == nullptr) return std::string();
  return info.dli_fname;
}

std::string Parent(const std::string& path) {
  return path.substr(0, path.rfind('/'));
}

// Gives each test a new root with its own program-files and temporary folders, and points the two
// environment variables at them. The loader reads the variables when it needs a path, so a test
// can change them even after SetUp.
class EngineLibraryLoaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_versionAnswer = 2400;
    char pattern[] = "/tmp/quorvane-loader-test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    // mkdtemp has replaced the X characters in pattern in place, so it now holds the real folder
    // name.
    root_ = pattern;
    programFiles_ = root_ + "/Program Files";
    temporary_ = root_ + "/tmp";
    ASSERT_EQ(mkdir(programFiles_.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(temporary_.c_str(), 0700), 0);
    setenv("PROGRAMFILES", programFiles_.c_str(), 1);
    setenv("TMPDIR", temporary_.c_str(), 1);
  }

  void TearDown() override {
    unsetenv("PROGRAMFILES");
    unsetenv("TMPDIR");
    std::string command = "rm -rf '" + root_ + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
  }

  // Installs library as the engine library.
  std::string Install(const std::string& library) {
    std::string folder = programFiles_ + "/Kestrune Audio";
    mkdir(folder.c_str(), 0755);
    folder += "/Quorvane RK-3";
    mkdir(folder.c_str(), 0755);
    folder += "/bin64";
    mkdir(folder.c_str(), 0755);
    std::string file = folder + "/" + kFile;
    // CopyFile refuses an existing target, so an earlier installation has to be removed first. The
    // mkdir results above go unchecked because the folders may already exist.
    unlink(file.c_str());
    EXPECT_TRUE(EngineLibraryPaths::CopyFile(library, file));
    return file;
  }

  std::string root_;
  std::string programFiles_;
  std::string temporary_;
};

TEST_F(EngineLibraryLoaderTest, PathsFollowTheProgramFilesFolder) {
  EngineLibraryLoader loader(kProduct, kFile);
  EXPECT_EQ(loader.InstalledFile(),
            programFiles_ + "/Kestrune Audio/Quorvane RK-3/bin64/Quorvane RK-3 Shared.bin");
  // An empty variable must count as unset; both cases fall back to the install root from the
  // build.
  setenv("PROGRAMFILES", "", 1);
  EXPECT_EQ(EngineLibraryPaths::ProgramFilesFolder(), QUORVANE_INSTALL_ROOT);
  unsetenv("PROGRAMFILES");
  EXPECT_EQ(EngineLibraryPaths::ProgramFilesFolder(), QUORVANE_INSTALL_ROOT);
  unsetenv("TMPDIR");
  EXPECT_EQ(EngineLibraryPaths::TemporaryFolder(), "/tmp");
}

TEST_F(EngineLibraryLoaderTest, OneLoadForTwoInstances) {
  std::string installed = Install(QUORVANE_VST2_TOY_PATH);
  // Libraries loaded by earlier tests in the same process stay loaded, so the test compares with a
  // starting count: if 2 are there already, 3 are expected, although two instances are made.
  const int before = LoadedObjectsNamed(kFile);
  EngineLibraryLoader loader(kProduct, kFile);
  AEffect* first = loader.CreateEffect(&HostCallback);
  AEffect* second = loader.CreateEffect(&HostCallback);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(first, second);
  EXPECT_EQ(LoadedObjectsNamed(kFile), before + 1);
  // Equal dispatcher addresses show that both instances run the same loaded code.
  EXPECT_EQ(first->dispatcher, second->dispatcher);
  void* module = loader.Load();
  EXPECT_EQ(loader.Load(), module);
  first->dispatcher(first, effClose, 0, 0, nullptr, 0.0f);
  second->dispatcher(second, effClose, 0, 0, nullptr, 0.0f);
  (void)installed;
}

TEST_F(EngineLibraryLoaderTest, TheCopyIsGoneWhileTheLibraryStaysLoaded) {
  std::string installed = Install(QUORVANE_VST2_TOY_PATH);
  EngineLibraryLoader loader(kProduct, kFile);
  AEffect* effect = loader.CreateEffect(&HostCallback);
  ASSERT_NE(effect, nullptr);
  // The dispatcher's address lies in the engine's code, so it leads back to the loaded file.
  // Below, rfind with position 0 can match only at the start, which makes it a prefix test.
  std::string loadedFrom = LoadedFrom(reinterpret_cast<const void*>(effect->dispatcher));
  // Loaded from a private folder under the temporary folder, not the installation.
  EXPECT_EQ(loadedFrom.rfind(temporary_ + "/" + kFile + " 64.", 0), 0u) << loadedFrom;
  EXPECT_NE(loadedFrom, installed);
  EXPECT_FALSE(Exists(loadedFrom));
  EXPECT_FALSE(Exists(Parent(loadedFrom)));
  EXPECT_TRUE(FolderEntries(temporary_).empty());
  EXPECT_TRUE(Exists(installed));
  // The engine still answers through its mapped code.
  char vendor[65] = {};
  EXPECT_EQ(effect->dispatcher(effect, effGetVendorString, 0, 0, vendor, 0.0f), 1);
  EXPECT_STREQ(vendor, "Kestrune Audio");
  effect->dispatcher(effect, effClose, 0, 0, nullptr, 0.0f);
}

TEST_F(EngineLibraryLoaderTest, ARetrySucceedsAfterTheLibraryAppears) {
  EngineLibraryLoader loader(kProduct, kFile);
  // Nothing is installed yet. A failed load leaves the stored handle null, so the same loader can
  // try again once the file is there.
  EXPECT_EQ(loader.CreateEffect(&HostCallback), nullptr);
  EXPECT_EQ(loader.Load(), nullptr);
  EXPECT_TRUE(FolderEntries(temporary_).empty());  // failed attempts leave nothing behind
  Install(QUORVANE_VST2_TOY_PATH);
  AEffect* effect = loader.CreateEffect(&HostCallback);
  ASSERT_NE(effect, nullptr);
  effect->dispatcher(effect, effClose, 0, 0, nullptr, 0.0f);
}

TEST_F(EngineLibraryLoaderTest, AMissingExportGivesNullAndTheLibraryStaysLoaded) {
  Install(QUORVANE_LOADER_NO_ENTRY_PATH);
  EngineLibraryLoader loader(kProduct, kFile);
  EXPECT_EQ(loader.CreateEffect(&HostCallback), nullptr);
  void* module = loader.Load();
  ASSERT_NE(module, nullptr);
  // The marker symbol shows that the installed library really was loaded and that only its entry
  // is absent.
  EXPECT_NE(dlsym(module, "quorvane_loader_test_marker"), nullptr);
  EXPECT_EQ(loader.CreateEffect(&HostCallback), nullptr);
}

TEST_F(EngineLibraryLoaderTest, AnEntryThatRefusesGivesNull) {
  Install(QUORVANE_VST2_TOY_PATH);
  g_versionAnswer = 0;
  EngineLibraryLoader loader(kProduct, kFile);
  EXPECT_EQ(loader.CreateEffect(&HostCallback), nullptr);
  // The entry's refusal concerns the instance only; the library itself was loaded and its handle
  // is kept.
  EXPECT_NE(loader.Load(), nullptr);
}

TEST_F(EngineLibraryLoaderTest, APreCreatedFolderIsNeverUsed) {
  Install(QUORVANE_VST2_TOY_PATH);
  // Another user's folder under the name a predictable scheme would pick,
  // open to everyone and holding a planted library of that file name.
  const std::string planted = temporary_ + "/" + kFile + " 64";
  ASSERT_EQ(mkdir(planted.c_str(), 0777), 0);
  ASSERT_EQ(chmod(planted.c_str(), 0777), 0);
  const std::string plantedFile = planted + "/" + kFile;
  // The planted library has no VSTPluginMain, so loading it would make CreateEffect return null
  // below.
  ASSERT_TRUE(EngineLibraryPaths::CopyFile(QUORVANE_LOADER_NO_ENTRY_PATH, plantedFile));
  // Changing a folder's owner needs root; under another account the test goes on with the folder
  // still its own.
  if (geteuid() == 0) {
    ASSERT_EQ(chown(planted.c_str(), 65534, 65534), 0);
  }
  const std::string plantedBytes = ReadFile(plantedFile);

  EngineLibraryLoader loader(kProduct, kFile);
  AEffect* effect = loader.CreateEffect(&HostCallback);
  ASSERT_NE(effect, nullptr);  // the toy's entry, not the planted library
  std::string loadedFrom = LoadedFrom(reinterpret_cast<const void*>(effect->dispatcher));
  EXPECT_NE(Parent(loadedFrom), planted);
  EXPECT_EQ(ReadFile(plantedFile), plantedBytes);
  // The planted folder must hold its one file and nothing more, which shows that the loader wrote
  // no copy there.
  EXPECT_EQ(FolderEntries(planted), std::vector<std::string>{kFile});
  effect->dispatcher(effect, effClose, 0, 0, nullptr, 0.0f);
}

TEST_F(EngineLibraryLoaderTest, WithoutATemporaryFolderTheInstalledFileIsLoaded) {
  std::string installed = Install(QUORVANE_VST2_TOY_PATH);
  // mkdtemp does not create a missing parent, so no private folder is made and Load falls through
  // to the installed path.
  setenv("TMPDIR", (root_ + "/does not exist").c_str(), 1);
  EngineLibraryLoader loader(kProduct, kFile);
  AEffect* effect = loader.CreateEffect(&HostCallback);
  ASSERT_NE(effect, nullptr);
  EXPECT_EQ(LoadedFrom(reinterpret_cast<const void*>(effect->dispatcher)), installed);
  effect->dispatcher(effect, effClose, 0, 0, nullptr, 0.0f);
}

TEST_F(EngineLibraryLoaderTest, PrivateFoldersAreNewAndOwnerOnly) {
  std::string a = EngineLibraryPaths::MakePrivateFolder(temporary_, "name 64");
  std::string b = EngineLibraryPaths::MakePrivateFolder(temporary_, "name 64");
  ASSERT_FALSE(a.empty());
  ASSERT_FALSE(b.empty());
  EXPECT_NE(a, b);
  for (const std::string& folder : {a, b}) {
    EXPECT_EQ(folder.rfind(temporary_ + "/name 64.", 0), 0u);
    struct stat info {};
    ASSERT_EQ(lstat(folder.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    // The mask keeps the set-id and sticky bits along with the permissions, so the mode must be
    // exactly 0700.
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    EXPECT_EQ(info.st_uid, geteuid());
  }
  EXPECT_EQ(EngineLibraryPaths::MakePrivateFolder(root_ + "/missing", "name"), "");
}

TEST_F(EngineLibraryLoaderTest, CopiesNeverReplaceAnExistingFileOrLink) {
  const std::string source = root_ + "/source";
  const std::string existing = root_ + "/existing";
  const std::string link = root_ + "/link";
  // Each temporary stream closes at the end of its statement, so the bytes are in the file before
  // any copy starts.
  std::ofstream(source) << "library bytes";
  std::ofstream(existing) << "kept";
  ASSERT_EQ(symlink(existing.c_str(), link.c_str()), 0);
  EXPECT_FALSE(EngineLibraryPaths::CopyFile(source, existing));
  // The link leads to an existing file; following it would overwrite "kept", which the next check
  // reads back.
  EXPECT_FALSE(EngineLibraryPaths::CopyFile(source, link));
  EXPECT_EQ(ReadFile(existing), "kept");
  EXPECT_FALSE(EngineLibraryPaths::CopyFile(root_ + "/missing", root_ + "/target"));
  EXPECT_FALSE(Exists(root_ + "/target"));
  // A folder can be opened for reading, so it is CopyFile's file-type test that rejects it, before
  // the target is created.
  EXPECT_FALSE(EngineLibraryPaths::CopyFile(root_, root_ + "/target"));  // not a regular file
  EXPECT_FALSE(Exists(root_ + "/target"));
  // The same target name works now because the failed attempts left no file there.
  EXPECT_TRUE(EngineLibraryPaths::CopyFile(source, root_ + "/target"));
  EXPECT_EQ(ReadFile(root_ + "/target"), "library bytes");
}

}  // namespace
