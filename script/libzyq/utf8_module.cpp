// The utf8 script module. Scripts hand over UTF-8 text, which is also what
// the Linux file system and process interfaces take, so names pass through
// unchanged (up to their first zero byte).
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "plugin/services/platform_folders.h"
#include "script/libzyq/libzyq_parts.h"
#include "script/libzyq/process.h"
#include "script/libzyq/text_rules.h"

namespace zyq {

namespace {

// nil, "<name>: <message>", error number.
int PushFailure(lua_State* L, const char* name, int error) {
  lua_pushnil(L);
  if (name != nullptr) {
    lua_pushfstring(L, "%s: %s", name, std::strerror(error));
  } else {
    lua_pushstring(L, std::strerror(error));
  }
  lua_pushinteger(L, error);
  return 3;
}

// The error number is ignored on success, so callers may pass errno without checking it first.
int PushResult(lua_State* L, bool ok, const char* name, int error) {
  if (ok) {
    lua_pushboolean(L, 1);
    return 1;
  }
  return PushFailure(L, name, error);
}

// A new io file object (closed until the caller stores a FILE*). Its
// environment is the one of the calling C function, whose "__close" field
// closes it: the io library's convention.
FILE** NewFileHandle(lua_State* L) {
  // The new userdata holds arbitrary memory, so the pointer is cleared before the metatable is
  // attached; a collection can then see a closed file but never a wild pointer. Creating the
  // handle before the file is opened also means that a Lua memory error here has no open FILE to
  // leak.
  FILE** handle = static_cast<FILE**>(lua_newuserdata(L, sizeof(FILE*)));
  *handle = nullptr;
  luaL_getmetatable(L, LUA_FILEHANDLE);
  if (!lua_istable(L, -1)) luaL_error(L, "the io library is not open");
  lua_setmetatable(L, -2);
  return handle;
}

// fopen modes: r, w or a, optionally "+", optionally "b" or "t".
bool ValidOpenMode(const char* mode) {
  // strchr also finds the terminating zero, so the empty mode needs its own test first. The "+"
  // must come before the letter: "r+b" passes, "rb+" does not.
  if (*mode == '\0' || std::strchr("rwa", *mode++) == nullptr) return false;
  if (*mode == '+') ++mode;
  if (*mode == 'b' || *mode == 't') ++mode;
  return *mode == '\0';
}

// Reached through the "__close" field of the handle's environment. The pointer is cleared even
// when fclose fails, because the stream is gone either way and a second fclose on it would be
// undefined.
int CloseFile(lua_State* L) {
  FILE** handle = static_cast<FILE**>(luaL_checkudata(L, 1, LUA_FILEHANDLE));
  const bool ok = std::fclose(*handle) == 0;
  const int error = errno;
  *handle = nullptr;
  return PushResult(L, ok, nullptr, error);
}

// The child process behind each pipe opened by utf8.popen.
std::mutex pipeMutex;
// One map serves the whole process, whichever Lua state opened the pipe, so hold pipeMutex for
// each access.
std::unordered_map<FILE*, pid_t>& PipeProcesses() {
  static std::unordered_map<FILE*, pid_t> processes;
  return processes;
}

// The entry leaves the map before fclose: afterwards the same FILE address may be handed out
// again, and erasing then could drop another pipe's child.
int ClosePipe(lua_State* L) {
  FILE** handle = static_cast<FILE**>(luaL_checkudata(L, 1, LUA_FILEHANDLE));
  FILE* file = *handle;
  *handle = nullptr;
  pid_t pid = -1;
  {
    std::lock_guard<std::mutex> lock(pipeMutex);
    auto found = PipeProcesses().find(file);
    if (found != PipeProcesses().end()) {
      pid = found->second;
      PipeProcesses().erase(found);
    }
  }
  // Close our end before waiting. A child that reads until end of input would otherwise never
  // finish, and waitpid would block for good.
  bool ok = std::fclose(file) == 0;
  int error = errno;
  // A stream without an entry leaves pid at -1, which waitpid would take to mean any child of the
  // process.
  if (pid > 0) {
    int status = 0;
    pid_t result;
    // A signal can interrupt the wait, which says nothing about the child, so the call is
    // repeated.
    do {
      result = waitpid(pid, &status, 0);
    } while (result == -1 && errno == EINTR);
    if (result != pid) ok = false, error = errno;
  }
  return PushResult(L, ok, nullptr, error);
}

int Open(lua_State* L) {
  const char* name = luaL_checkstring(L, 1);
  const char* mode = luaL_optstring(L, 2, "r");
  // The handle is already on the stack when a failure returns. Only the top three values go back
  // to the script, and the unused handle is left to the collector as a closed file.
  FILE** handle = NewFileHandle(L);
  if (!ValidOpenMode(mode)) return PushFailure(L, name, EINVAL);
  *handle = std::fopen(name, mode);
  if (*handle == nullptr) return PushFailure(L, name, errno);
  return 1;
}

// Runs the command without a shell (see process.h), its standard output
// (mode "r") or standard input (mode "w") on a pipe.
int Popen(lua_State* L) {
  const char* command = luaL_checkstring(L, 1);
  const char* mode = luaL_optstring(L, 2, "r");
  FILE** handle = NewFileHandle(L);
  // An empty mode is covered as well: its first character is the zero byte, which matches neither
  // letter. "r+" is refused, as a pipe runs one way.
  const bool reading = mode[0] == 'r';
  if ((mode[0] != 'r' && mode[0] != 'w') ||
      !(mode[1] == '\0' || ((mode[1] == 'b' || mode[1] == 't') && mode[2] == '\0'))) {
    return PushFailure(L, command, EINVAL);
  }
  int ends[2];
  // Close-on-exec keeps both ends out of other programs started meanwhile. A stray copy of the
  // write end would stop the reader from ever seeing end of file.
  if (pipe2(ends, O_CLOEXEC) != 0) return PushFailure(L, command, errno);
  // pipe2 puts the read end in ends[0] and the write end in ends[1]; mode "r" keeps the read end
  // here and gives the child the write end as its output.
  const int ours = reading ? ends[0] : ends[1];
  const int theirs = reading ? ends[1] : ends[0];
  int error = 0;
  const std::optional<pid_t> pid =
      StartProcess(SplitCommandLine(command), reading ? kInheritStream : theirs,
                   reading ? theirs : kInheritStream, kInheritStream, error);
  // Needed on success and failure alike. While this process held the child's write end, reading
  // the pipe would never reach end of file.
  close(theirs);
  if (!pid) {
    close(ours);
    return PushFailure(L, command, error);
  }
  FILE* file = fdopen(ours, reading ? "r" : "w");
  // The child already runs but will have no map entry, so ClosePipe can never wait for it; it goes
  // to ReapWhenDone instead. errno is saved first because close may change it.
  if (file == nullptr) {
    error = errno;
    close(ours);
    ReapWhenDone(*pid);
    return PushFailure(L, command, error);
  }
  {
    // The pid is recorded before the handle receives the stream, so a handle that counts as open
    // has its child in the map.
    std::lock_guard<std::mutex> lock(pipeMutex);
    PipeProcesses()[file] = *pid;
  }
  *handle = file;
  return 1;
}

// Also the comparison function behind utf8.sort.
int Less(lua_State* L) {
  const char* a = luaL_checkstring(L, 1);
  const char* b = luaL_checkstring(L, 2);
  lua_pushboolean(L, LogicalLess(a, b));
  return 1;
}

int Upper(lua_State* L) {
  const std::string upper = UpperUtf8(luaL_checkstring(L, 1));
  lua_pushlstring(L, upper.data(), upper.size());
  return 1;
}

int Lower(lua_State* L) {
  const std::string lower = LowerUtf8(luaL_checkstring(L, 1));
  lua_pushlstring(L, lower.data(), lower.size());
  return 1;
}

// The type in the entry usually saves a stat call. Links and unknown types need one, and since
// stat follows links, a link to a folder counts as a folder and a broken link as a file. The
// folder must end in "/", as the name is simply appended.
bool IsFolderEntry(const std::string& folder, const dirent* entry) {
  if (entry->d_type == DT_DIR) return true;
  if (entry->d_type != DT_LNK && entry->d_type != DT_UNKNOWN) return false;
  struct stat info;
  return stat((folder + entry->d_name).c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The table index must be absolute, because the pushed text shifts relative ones. The "root" field
// is a string key and does not count towards the length.
void AppendText(lua_State* L, int table, const char* text) {
  lua_pushstring(L, text);
  lua_rawseti(L, table, static_cast<int>(lua_objlen(L, table)) + 1);
}

// Returns the files table, then the folders table, each with the folder in "root". If the folder
// can't be opened, both lists stay empty and the error number follows as a third result.
int Dir(lua_State* L) {
  std::string folder = luaL_optstring(L, 1, "./");
  // Must come before the next line, since back() on an empty string is undefined.
  if (folder.empty()) folder = "./";
  if (folder.back() != '/') folder.push_back('/');
  lua_newtable(L);
  const int files = lua_gettop(L);
  lua_pushstring(L, folder.c_str());
  lua_setfield(L, files, "root");
  lua_newtable(L);
  const int folders = lua_gettop(L);
  lua_pushstring(L, folder.c_str());
  lua_setfield(L, folders, "root");

  DIR* listing = opendir(folder.c_str());
  if (listing == nullptr) {
    lua_pushinteger(L, errno);
    return 3;
  }
  // Closes the listing also when a script error unwinds through here.
  struct Closer {
    DIR* listing;
    ~Closer() { closedir(listing); }
  } closer{listing};
  while (const dirent* entry = readdir(listing)) {
    if (IsFolderEntry(folder, entry)) {
      // Both names are directories, so testing them in this branch is enough.
      if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
      AppendText(L, folders, entry->d_name);
    } else {
      AppendText(L, files, entry->d_name);
    }
  }
  return 2;
}

// A missing value gives the script no result at all, while an empty text gives "".
int PushOptionalText(lua_State* L, const std::optional<std::string>& text) {
  if (!text) return 0;
  lua_pushlstring(L, text->data(), text->size());
  return 1;
}

// The names handled here match in any letter case and are answered without looking at the
// environment.
int GetEnv(lua_State* L) {
  const char* name = luaL_checkstring(L, 1);
  std::string upper = name;
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  if (upper == "MODULEPATH" || upper == "MODULENAME" || upper == "MODULEBASENAME") {
    const std::optional<std::string> path = platform::ModuleFilePath();
    if (!path) return 0;
    // For "/opt/app/tool.v2.so" the folder is "/opt/app", the file name "tool.v2.so" and the base
    // name "tool.v2", as only the text after the last dot is cut.
    const std::size_t separator = path->find_last_of("/\\");
    const std::string folder = separator == std::string::npos ? "" : path->substr(0, separator);
    const std::string file = separator == std::string::npos ? *path : path->substr(separator + 1);
    if (upper == "MODULEPATH") return PushOptionalText(L, folder);
    if (upper == "MODULENAME") return PushOptionalText(L, file);
    const std::size_t dot = file.find_last_of('.');
    return PushOptionalText(L, dot == std::string::npos ? std::string() : file.substr(0, dot));
  }
  // One program-files and one common-files folder: the 32-bit names give
  // the same folders.
  if (upper == "APPDATA") return PushOptionalText(L, platform::UserDataFolder());
  if (upper == "PROGRAMFILES" || upper == "PROGRAMFILES(X86)") {
    return PushOptionalText(L, platform::ProgramFilesFolder());
  }
  if (upper == "COMMONPROGRAMFILES" || upper == "COMMONPROGRAMFILES(X86)") {
    return PushOptionalText(L, platform::CommonFilesFolder());
  }
  // Looks up the name as the script spelled it, so here letter case matters: "home" does not find
  // HOME.
  const char* value = std::getenv(name);
  if (value == nullptr) return 0;
  lua_pushstring(L, value);
  return 1;
}

// Runs the command line without a shell and waits for it. A hidden process
// gets no terminal output; its standard input is always /dev/null.
int Execute(lua_State* L) {
  if (lua_isnoneornil(L, 1)) return 0;
  const char* command = luaL_checkstring(L, 1);
  const bool hidden = lua_toboolean(L, 2) != 0;
  const int output = hidden ? kNullStream : kInheritStream;
  int error = 0;
  const std::optional<pid_t> pid =
      StartProcess(SplitCommandLine(command), kNullStream, output, output, error);
  // A start failure returns nil and the error number, so a script can tell it from a child that
  // ran and returned a code.
  if (!pid) {
    std::fprintf(stderr, "posix_spawn failed.\n%s\n", command);
    std::fflush(stderr);
    lua_pushnil(L);
    lua_pushinteger(L, error);
    return 2;
  }
  const std::optional<int> code = WaitForExit(*pid);
  if (!code) {
    lua_pushnil(L);
    return 1;
  }
  lua_pushinteger(L, *code);
  return 1;
}

// The C function deletes a file or an empty directory; a directory with entries fails and returns
// the error triple.
int Remove(lua_State* L) {
  const char* path = luaL_checkstring(L, 1);
  const bool ok = std::remove(path) == 0;
  return PushResult(L, ok, path, errno);
}

// An existing target file is replaced. Moving to another file system fails, as rename does not
// copy, and the message carries the old name.
int Rename(lua_State* L) {
  const char* from = luaL_checkstring(L, 1);
  const char* to = luaL_checkstring(L, 2);
  const bool ok = std::rename(from, to) == 0;
  return PushResult(L, ok, from, errno);
}

// The size is the whole size as a number (exact up to 2^53 bytes).
int Stat(lua_State* L) {
  const char* path = luaL_checkstring(L, 1);
  struct statx info;
  // With no flags set, statx follows symbolic links, so a link reports its target. Failure returns
  // nothing, without an error message.
  if (statx(AT_FDCWD, path, 0, STATX_BASIC_STATS | STATX_BTIME, &info) != 0) return 0;
  lua_createtable(L, 0, 5);
  const mode_t type = info.stx_mode & S_IFMT;
  // Pipes, sockets and block devices come out as "unknown".
  const char* typeName = type == S_IFREG   ? "regular"
                         : type == S_IFCHR ? "character special"
                         : type == S_IFDIR ? "directory"
                                           : "unknown";
  lua_pushstring(L, typeName);
  lua_setfield(L, -2, "type");
  lua_pushnumber(L, static_cast<lua_Number>(info.stx_size));
  lua_setfield(L, -2, "size");
  lua_pushnumber(L, static_cast<lua_Number>(info.stx_atime.tv_sec));
  lua_setfield(L, -2, "accesTime");
  lua_pushnumber(L, static_cast<lua_Number>(info.stx_mtime.tv_sec));
  lua_setfield(L, -2, "modificationTime");
  // Not every file system records a birth time; the status-change time
  // stands in for it there.
  const auto created = (info.stx_mask & STATX_BTIME) ? info.stx_btime : info.stx_ctime;
  lua_pushnumber(L, static_cast<lua_Number>(created.tv_sec));
  lua_setfield(L, -2, "creationTime");
  return 1;
}

// Raises a Lua error instead of returning a status. The working directory belongs to the whole
// process, so relative paths change for its other threads too.
int ChDir(lua_State* L) {
  const char* folder = luaL_checkstring(L, 1);
  if (chdir(folder) != 0) return luaL_error(L, "Can't change directory to %s.", folder);
  return 0;
}

int Pwd(lua_State* L) {
  // With a null buffer the C library allocates one of the needed size, which must be freed here.
  // Copying and freeing come before the push, because a Lua memory error there would skip the
  // free.
  char* folder = getcwd(nullptr, 0);
  if (folder == nullptr) return 0;
  const std::string text = folder;
  std::free(folder);
  return PushOptionalText(L, text);
}

// The regular-file test is needed because folders usually carry the execute bit too.
bool IsProgramFile(const char* file) {
  struct stat info;
  return stat(file, &info) == 0 && S_ISREG(info.st_mode) && access(file, X_OK) == 0;
}

// True means that the process started, not that it succeeded. The caller does not wait, so
// ReapWhenDone takes over the child.
bool StartDetached(const std::vector<std::string>& argv) {
  int error = 0;
  const std::optional<pid_t> pid = StartProcess(argv, kNullStream, kNullStream, kNullStream, error);
  if (!pid) return false;
  ReapWhenDone(*pid);
  return true;
}

// A program runs with the parameters; anything else (a document, a folder,
// an address) opens with the desktop's handler, xdg-open.
int Launch(lua_State* L) {
  const char* file = luaL_checkstring(L, 1);
  const char* parameters = luaL_optstring(L, 2, "");
  std::vector<std::string> argv;
  // The name is tested as a path, with no search through PATH: "ls" counts as a program only if
  // the current folder holds such a file. In the other branch the parameters are not used.
  if (IsProgramFile(file)) {
    argv.push_back(file);
    for (std::string& argument : SplitCommandLine(parameters)) argv.push_back(std::move(argument));
  } else {
    argv = {"xdg-open", file};
  }
  lua_pushboolean(L, StartDetached(argv));
  return 1;
}

// Opens the desktop's file manager on the folder (a file's own folder).
int Reveal(lua_State* L) {
  std::string path = luaL_checkstring(L, 1);
  struct stat info;
  if (stat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode)) {
    const std::size_t separator = path.find_last_of('/');
    // "/a/b.txt" gives "/a", "/b.txt" gives "/" and "b.txt" gives ".". A path that stat can't find
    // is passed on unchanged.
    path = separator == std::string::npos ? "." : separator == 0 ? "/" : path.substr(0, separator);
  }
  lua_pushboolean(L, StartDetached({"xdg-open", path}));
  return 1;
}

int MkDir(lua_State* L) {
  const char* folder = luaL_checkstring(L, 1);
  // The process umask reduces the mode. Parent folders are not created, and an existing folder
  // gives false.
  lua_pushboolean(L, mkdir(folder, 0777) == 0);
  return 1;
}

int GetUserDataPath(lua_State* L) {
  return PushOptionalText(L, platform::UserDataFolder());
}

const luaL_Reg kUtf8Functions[] = {{"open", Open},
                                   {"less", Less},
                                   {"upper", Upper},
                                   {"lower", Lower},
                                   {"dir", Dir},
                                   {"getenv", GetEnv},
                                   {"popen", Popen},
                                   {"execute", Execute},
                                   {"remove", Remove},
                                   {"rename", Rename},
                                   {"stat", Stat},
                                   {"chdir", ChDir},
                                   {"pwd", Pwd},
                                   {"launch", Launch},
                                   {"reveal", Reveal},
                                   {"mkdir", MkDir},
                                   {"getuserdatapath", GetUserDataPath},
                                   {nullptr, nullptr}};

// Gives utf8[name] an environment whose "__close" closes its handles.
void SetCloseRoutine(lua_State* L, int module, const char* name, lua_CFunction close) {
  // A file handle takes over the environment of the function that creates it, so popen's handles
  // end in ClosePipe and open's in CloseFile. This has to happen before a script opens its first
  // file. The module index must be absolute, as values are pushed above it.
  lua_getfield(L, module, name);
  lua_createtable(L, 0, 1);
  lua_pushcfunction(L, close);
  lua_setfield(L, -2, "__close");
  lua_setfenv(L, -2);
  lua_pop(L, 1);
}

}  // namespace

void RunSetupChunk(lua_State* L, const char* chunk) {
  const int top = lua_gettop(L);
  // Errors are not raised: a chunk that fails to compile or run leaves only its message, which
  // settop removes along with anything else.
  if (luaL_loadstring(L, chunk) == 0) lua_pcall(L, 0, 0, 0);
  lua_settop(L, top);
}

// The order matters: luaL_register creates the global table and leaves it on the stack, the close
// routines are set on its functions, and the chunks then reach it by the name utf8.
void RegisterUtf8Module(lua_State* L) {
  luaL_register(L, "utf8", kUtf8Functions);
  const int module = lua_gettop(L);
  SetCloseRoutine(L, module, "popen", ClosePipe);
  SetCloseRoutine(L, module, "open", CloseFile);
  lua_pop(L, 1);
  RunSetupChunk(L,
                "utf8.loadfile = function(fn)\n"
                "  local f, e = utf8.open(fn, 'r')\n"
                "  if not f then return f, e end\n"
                "  return loadstring(f:read('*a'))\n"
                "end\n");
  // utf8.less is looked up at each call, so a script that replaces it changes the sort as well.
  RunSetupChunk(L, "utf8.sort = function(t) return table.sort(t, utf8.less) end");
  // This only defines the function; the standard ones stay until a script calls it. After that,
  // method calls such as s:upper() change too, because strings find their methods in the string
  // table.
  RunSetupChunk(L,
                "utf8.replaceBuiltIns = function() io.open = utf8.open;io.popen = utf8.popen;"
                "os.getenv = utf8.getenv;os.execute = utf8.execute;os.remove = utf8.remove;"
                "os.rename = utf8.rename;loadfile = utf8.loadfile;string.upper = utf8.upper;"
                "string.lower = utf8.lower;end");
}

}  // namespace zyq
