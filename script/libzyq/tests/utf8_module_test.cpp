// The utf8 script module, driven from Lua.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "script/libzyq/tests/support/lua_fixture.h"

namespace {

using zyq::testing::TemporaryFolder;

// The base constructor has already made the state, so L and eq are ready when this one sets the
// global "tmp" to the folder's path.
class Utf8Module : public zyq::testing::LuaTest {
 protected:
  Utf8Module() {
    lua_pushstring(L, folder.Path().c_str());
    lua_setglobal(L, "tmp");
  }

  void WriteScript(const std::string& path, const std::string& text) {
    // The unnamed stream is closed at the end of this statement, so the file is complete before it
    // becomes executable and a test starts it.
    std::ofstream(path) << text;
    chmod(path.c_str(), 0755);
  }

  TemporaryFolder folder;
};

// The prefix length is the name plus two characters for ': '. Error number 2 is ENOENT, and 'rw'
// is rejected as a mode even though the file is missing as well.
TEST_F(Utf8Module, OpenOfAMissingFileReturnsTheFailureTriple) {
  EXPECT_EQ(Run(R"(
    local name = tmp .. '/missing.txt'
    eq(select('#', utf8.open(name)), 3, 'result count')
    local handle, message, code = utf8.open(name)
    eq(handle, nil, 'handle')
    eq(message:sub(1, #name + 2), name .. ': ', 'message prefix')
    assert(#message > #name + 2, 'message has the reason')
    eq(code, 2, 'error number')
    local _, _, invalid = utf8.open(tmp .. '/x', 'rw')
    eq(invalid, 22, 'an invalid mode is EINVAL')
  )"),
            "");
}

// The decimal escapes are the UTF-8 bytes of the names. Sizes count bytes: the first name has 6
// letters of two bytes plus '.txt', 16 in all, so with the 11 bytes of 'content of ' the file has
// 27. io.open and utf8.open are used in turn on the same file, and each pass removes what it made.
TEST_F(Utf8Module, NonAsciiNamesRoundTripThroughOpenDirStatRenameAndRemove) {
  EXPECT_EQ(Run(R"(
    local names = { '\208\159\209\128\208\184\208\178\208\181\209\130.txt',  -- Cyrillic
                    '\233\159\179\230\165\189.txt' }                          -- CJK
    for _, name in ipairs(names) do
      local path = tmp .. '/' .. name
      local f = assert(io.open(path, 'wb'))
      assert(f:write('content of ' .. name))
      assert(f:close())
      local r = assert(utf8.open(path, 'rb'))
      eq(r:read('*a'), 'content of ' .. name, 'read back')
      r:close()
      local files, folders = utf8.dir(tmp)
      local listed = false
      for _, file in ipairs(files) do listed = listed or file == name end
      assert(listed, name .. ' is listed')
      local info = assert(utf8.stat(path))
      eq(info.type, 'regular', 'type') eq(info.size, #('content of ' .. name), 'size')
      local renamed = tmp .. '/\208\189\208\190\208\178\208\190\208\181-' .. name
      eq(utf8.rename(path, renamed), true, 'rename')
      eq(utf8.stat(path), nil, 'old name gone')
      assert(utf8.stat(renamed), 'new name there')
      eq(os.remove(renamed), true, 'remove')
      eq(select('#', utf8.stat(renamed)), 0, 'stat of a removed file returns nothing')
    end
  )"),
            "");
}

// The number 2 is written as text, so the line reads 'one2'. For the collection part, g must be
// set to nil, or the local would keep the handle reachable; the content read back afterwards shows
// that buffered text reached the file. 'collected' has 9 bytes, which is the offset that
// seek('end') returns.
TEST_F(Utf8Module, HandlesAreIoFileObjectsThatCloseByCallAndByCollection) {
  EXPECT_EQ(Run(R"(
    local path = tmp .. '/f.txt'
    local f = assert(utf8.open(path, 'w'))
    eq(io.type(f), 'file', 'io.type')
    f:write('one', 2, '\n')
    eq(f:close(), true, 'close')
    eq(io.type(f), 'closed file', 'closed')
    assert(not pcall(f.close, f), 'closing twice raises')
    local lines = {}
    for line in assert(io.open(path)):lines() do lines[#lines + 1] = line end
    eq(lines[1], 'one2', 'lines')
    -- An unclosed handle is flushed and closed by the collector.
    local g = assert(utf8.open(path, 'w'))
    g:write('collected')
    g = nil
    collectgarbage() collectgarbage()
    eq(assert(io.open(path)):read('*a'), 'collected', 'flushed by collection')
    local h = assert(io.open(path, 'r+'))
    eq(h:seek('end'), 9, 'seek')
    assert(io.close(h))
  )"),
            "");
}

// Both failures come back as nil and a message instead of a raised error. The first chunk is
// compiled by loadfile and run by the extra call, giving 42. The find call uses plain matching, so
// the dot in 'none.lua: ' is no pattern character.
TEST_F(Utf8Module, LoadfileCompilesAFileOrReturnsTheFailure) {
  std::ofstream(folder.Path() + "/chunk.lua") << "return 20 + 22\n";
  std::ofstream(folder.Path() + "/broken.lua") << "return +\n";
  EXPECT_EQ(Run(R"(
    eq(assert(loadfile(tmp .. '/chunk.lua'))(), 42, 'chunk result')
    local none, message = loadfile(tmp .. '/none.lua')
    eq(none, nil, 'missing file') assert(message:find('none.lua: ', 1, true), message)
    local broken, why = loadfile(tmp .. '/broken.lua')
    eq(broken, nil, 'broken file') assert(type(why) == 'string', 'compile message')
  )"),
            "");
}

// The result is two tables, each with its names as a list and the folder in "root", which ends in
// a separator. A missing folder still gives both tables, empty but with their root, and adds the
// error number as a third result, so callers can loop over the lists without a nil check.
TEST_F(Utf8Module, DirSeparatesFilesAndFoldersAndReportsAMissingFolder) {
  std::filesystem::create_directory(folder.Path() + "/sub");
  std::ofstream(folder.Path() + "/a.txt") << "a";
  EXPECT_EQ(Run(R"(
    local files, folders = utf8.dir(tmp)
    eq(files.root, tmp .. '/', 'root gets a separator')
    eq(folders.root, tmp .. '/', 'folders root')
    eq(#files, 1, 'one file') eq(files[1], 'a.txt', 'file name')
    eq(#folders, 1, 'one folder, without . and ..') eq(folders[1], 'sub', 'folder name')
    local here = utf8.dir()
    eq(here.root, './', 'default root')
    eq(utf8.dir('').root, './', 'empty folder')
    local f, d, code = utf8.dir(tmp .. '/nothing')
    eq(#f + #d, 0, 'no entries') eq(f.root, tmp .. '/nothing/', 'root kept') eq(code, 2, 'errno')
  )"),
            "");
}

// select('#', ...) tells no value from nil, which would count as 1. Case matters for ordinary
// names, unlike the macro names in the next test.
TEST_F(Utf8Module, GetenvReturnsNoValueForAnUnsetName) {
  unsetenv("LIBZYQ_TEST_UNSET");
  setenv("LIBZYQ_TEST_SET", "\xD0\x96 value", 1);
  EXPECT_EQ(Run(R"(
    eq(select('#', utf8.getenv('LIBZYQ_TEST_UNSET')), 0, 'unset gives no value')
    eq(select('#', os.getenv('LIBZYQ_TEST_UNSET')), 0, 'through os.getenv')
    eq(utf8.getenv('LIBZYQ_TEST_SET'), '\208\150 value', 'set value')
    eq(select('#', utf8.getenv('libzyq_test_set')), 0, 'plain names keep their case')
  )"),
            "");
}

TEST_F(Utf8Module, MacroNamesResolveToTheirFolders) {
  // The variables are staged so that the expected folders do not depend on the machine; the one
  // left unset brings out the built-in default.
  setenv("PROGRAMFILES", "/staged/programs", 1);
  unsetenv("COMMONPROGRAMFILES");
  setenv("XDG_CONFIG_HOME", "/home/someone/config", 1);
  char exe[4096] = {};
  // readlink adds no terminating zero. The buffer starts zeroed and the call may fill all but its
  // last byte, so exe is a valid C string.
  ASSERT_GT(readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
  lua_pushstring(L, exe);
  lua_setglobal(L, "exe");
  // The base name is what precedes the last dot, and a program name without a dot gives an empty
  // one. In expand, %b() matches balanced parentheses, so '$(PROGRAMFILES(X86))' is taken whole
  // and sub(3, -2) leaves 'PROGRAMFILES(X86)'. When os.getenv returns nothing, gsub keeps the
  // matched text, which is why an unknown macro stays as written.
  EXPECT_EQ(Run(R"(
    eq(utf8.getenv('programfiles'), '/staged/programs', 'program files, any case')
    eq(utf8.getenv('PROGRAMFILES(X86)'), '/staged/programs', '32-bit program files')
    eq(utf8.getenv('COMMONPROGRAMFILES'), '/opt/Common Files', 'common files default')
    eq(utf8.getenv('APPDATA'), '/home/someone/config', 'application data')
    eq(utf8.getuserdatapath(), '/home/someone/config', 'user data path')
    local path, name = utf8.getenv('MODULEPATH'), utf8.getenv('ModuleName')
    eq(path .. '/' .. name, exe, 'module file')
    assert(path:sub(-1) ~= '/', 'no trailing separator')
    eq(utf8.getenv('MODULEBASENAME'), name:match('^(.*)%.[^.]*$') or '', 'base name')
    -- The support-script loader's expansion.
    local expand = function(p)
      return (p:gsub('$%b()', function(s) return os.getenv(s:sub(3, -2)) end))
    end
    eq(expand('$(PROGRAMFILES)/Kestrune Audio/support.lua'),
       '/staged/programs/Kestrune Audio/support.lua', 'expanded')
    eq(expand('$(PROGRAMFILES(X86))/x'), '/staged/programs/x', 'balanced parentheses')
    eq(expand('$(LIBZYQ_NO_SUCH_NAME)/x'), '$(LIBZYQ_NO_SUCH_NAME)/x', 'unknown kept')
  )"),
            "");
  // The same Lua state must now see other values, so the folders have to be looked up at each call
  // and not kept from the first. With XDG_CONFIG_HOME unset, APPDATA falls back to .config under
  // HOME.
  setenv("COMMONPROGRAMFILES", "/staged/common", 1);
  unsetenv("XDG_CONFIG_HOME");
  setenv("HOME", "/home/other", 1);
  EXPECT_EQ(Run(R"(
    eq(utf8.getenv('CommonProgramFiles'), '/staged/common', 'common files override')
    eq(utf8.getenv('APPDATA'), '/home/other/.config', 'home fallback')
  )"),
            "");
  unsetenv("PROGRAMFILES");
  EXPECT_EQ(Run("eq(utf8.getenv('PROGRAMFILES'), '/opt', 'install root')"), "");
}

// The two bytes after 'abc' are a small Cyrillic letter, which upper leaves alone in the C locale.
// Plain byte order would put file10 before file2; the logical order compares 2 with 10. File and
// file are less than each other in neither direction, as a sort comparison needs for equal items.
TEST_F(Utf8Module, CaseMappingAndLogicalOrder) {
  EXPECT_EQ(Run(R"(
    eq(utf8.upper('abc\208\182'), 'ABC\208\182', 'upper, C locale')
    eq(('ABC'):lower(), 'abc', 'lower')
    eq(utf8.less('file2', 'file10'), true, 'file2 < file10')
    eq(utf8.less('file10', 'file2'), false, 'file10 > file2')
    eq(utf8.less('File', 'file'), false, 'File, file')
    eq(utf8.less('file', 'File'), false, 'file, File')
    local t = { 'file10', 'file2', 'File1' }
    utf8.sort(t)
    eq(table.concat(t, ' '), 'File1 file2 file10', 'sorted')
    assert(not pcall(utf8.less, 'a'), 'two texts required')
  )"),
            "");
}

// The command is split into arguments and the first names the program, so 'sh -c "exit 3"' runs sh
// with two arguments and its exit code 3 comes back as the result. Without a command there is no
// result at all.
TEST_F(Utf8Module, ExecuteRunsAProgramWithoutAShell) {
  const std::string marker = folder.Path() + "/marker";
  lua_pushstring(L, marker.c_str());
  lua_setglobal(L, "marker");
  EXPECT_EQ(Run(R"(
    eq(select('#', utf8.execute()), 0, 'no command')
    eq(utf8.execute('sh -c "exit 3"'), 3, 'exit code')
    eq(os.execute('true'), 0, 'through os.execute')
  )"),
            "");
  ::testing::internal::CaptureStderr();
  // A failed start gives nil and the error number, here 2 for a program that does not exist. The
  // marker file would appear if anything had interpreted the semicolon.
  EXPECT_EQ(Run(R"(
    -- A shell would run both commands; here "true;" names a program.
    local code, why = utf8.execute('true; touch ' .. marker)
    eq(code, nil, 'no such program') eq(why, 2, 'error number')
    eq(utf8.stat(marker), nil, 'no shell ran')
  )"),
            "");
  // The failed command is also reported on standard error.
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("true; touch"), std::string::npos);

  ::testing::internal::CaptureStdout();
  // The second argument true hides the program's output: both calls return 0, but only the first
  // text reaches the captured output.
  EXPECT_EQ(Run("eq(utf8.execute('echo shown'), 0, 'shown') "
                "eq(utf8.execute('echo hidden', true), 0, 'hidden')"),
            "");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "shown\n");
}

// echo receives the literal $HOME and, as one argument, 'a  b' with both spaces. The file is read
// right after w:close(), so close has to wait until tee has finished writing. The message prefix
// has 26 characters: 24 for the whole command line and 2 for ': '. The last handle is dropped
// unclosed to show that collecting a pipe raises no error.
TEST_F(Utf8Module, PopenReadsAndWritesAProgramsPipeWithoutAShell) {
  EXPECT_EQ(Run(R"(
    local p = assert(utf8.popen('echo $HOME "a  b"'))
    eq(io.type(p), 'file', 'io file')
    eq(p:read('*a'), '$HOME a  b\n', 'arguments reach the program unexpanded')
    eq(p:close(), true, 'close')
    local path = tmp .. '/written'
    local w = assert(io.popen('tee ' .. path, 'w'))
    w:write('through the pipe')
    eq(w:close(), true, 'close writer')
    eq(assert(io.open(path)):read('*a'), 'through the pipe', 'written by the program')
    local none, message, code = utf8.popen('libzyq-no-such-program x')
    eq(none, nil, 'missing program')
    eq(message:sub(1, 26), 'libzyq-no-such-program x: ', 'message') eq(code, 2, 'errno')
    local collected = assert(utf8.popen('echo collected'))
    collected = nil
    collectgarbage() collectgarbage()
  )"),
            "");
}

// remove and rename return nil, a message and the error number; for rename the message starts with
// the old name. mkdir differs: it returns plain true or false, and an existing folder counts as
// false.
TEST_F(Utf8Module, RemoveRenameAndMkdirReportFailures) {
  EXPECT_EQ(Run(R"(
    local missing = tmp .. '/missing'
    local ok, message, code = utf8.remove(missing)
    eq(ok, nil, 'remove') eq(message:sub(1, #missing + 2), missing .. ': ', 'text') eq(code, 2, 'code')
    local r, m, c = utf8.rename(missing, tmp .. '/other')
    eq(r, nil, 'rename') eq(m:sub(1, #missing + 2), missing .. ': ', 'old name') eq(c, 2, 'code')
    eq(utf8.mkdir(tmp .. '/new'), true, 'mkdir')
    eq(utf8.mkdir(tmp .. '/new'), false, 'mkdir of an existing folder')
  )"),
            "");
}

TEST_F(Utf8Module, StatReportsTypesTimesAndTheFullSize) {
  // A sparse file past 4 GiB: the low 32 bits alone would say 5 bytes.
  const std::string big = folder.Path() + "/big";
  const int descriptor = open(big.c_str(), O_CREAT | O_WRONLY, 0644);
  ASSERT_GE(descriptor, 0);
  // The 1 is widened to off_t before the shift, since shifting a 32-bit int by 32 is undefined.
  // ftruncate extends the file without writing data, so the test needs hardly any disk space.
  ASSERT_EQ(ftruncate(descriptor, (off_t{1} << 32) + 5), 0);
  close(descriptor);
  // The key 'accesTime' is spelled as the scripts must read it. The times may differ from now by
  // up to 600 seconds, enough to show that they are in seconds since the same epoch as os.time().
  // A missing path gives no result, not nil.
  EXPECT_EQ(Run(R"(
    local info = assert(utf8.stat(tmp .. '/big'))
    eq(info.size, 2^32 + 5, 'size')
    eq(info.type, 'regular', 'type')
    local now = os.time()
    for _, key in ipairs{'accesTime', 'modificationTime', 'creationTime'} do
      assert(math.abs(info[key] - now) < 600, key .. ' is ' .. tostring(info[key]))
    end
    eq(utf8.stat(tmp .. '/').type, 'directory', 'folder with a trailing separator')
    eq(utf8.stat('/dev/null').type, 'character special', 'device')
    eq(select('#', utf8.stat(tmp .. '/none')), 0, 'missing path')
  )"),
            "");
}

TEST_F(Utf8Module, ChdirAndPwd) {
  // The working directory belongs to the whole process, so it is saved here and put back at the
  // end; otherwise later tests would run inside a folder that the fixture removes.
  const std::filesystem::path before = std::filesystem::current_path();
  // Unlike open or remove, chdir raises an error on failure, so the first call is wrapped in
  // pcall.
  EXPECT_EQ(Run(R"(
    local ok, message = pcall(utf8.chdir, tmp .. '/none')
    eq(ok, false, 'missing folder raises')
    assert(message:find("Can't change directory to " .. tmp .. '/none.', 1, true), message)
    utf8.chdir(tmp)
    eq(utf8.pwd(), tmp, 'pwd after chdir')
  )"),
            "");
  std::filesystem::current_path(before);
}

// launch may return before the program has finished, so the result arrives through files. Each
// script writes to a .tmp name and then renames it, so a waiting reader sees either no .out file
// or a complete one.
TEST_F(Utf8Module, LaunchRunsProgramsAndHandsOtherFilesToTheDesktop) {
  const std::string& tmp = folder.Path();
  // "$0" is the script's own path, so the output lands beside it. The bar between the two
  // arguments shows where one ends: 'one|two words' means that the quoted part arrived whole.
  WriteScript(tmp + "/program",
              "#!/bin/sh\nprintf '%s|%s' \"$1\" \"$2\" > \"$0.tmp\"\n"
              "mv \"$0.tmp\" \"$0.out\"\n");
  // A stand-in for the desktop's opener, found first on PATH.
  WriteScript(tmp + "/xdg-open",
              "#!/bin/sh\nprintf '%s' \"$1\" > \"$0.tmp\"\n"
              "mv \"$0.tmp\" \"$0.out\"\n");
  // Written without execute permission, unlike the two scripts; launch has to pass such a file to
  // xdg-open.
  std::ofstream(tmp + "/document.txt") << "text";
  const std::string path = std::string(getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin");
  // The folder goes before the old PATH, which must stay because the scripts still need mv.
  setenv("PATH", (tmp + ":" + path).c_str(), 1);
  // waitFor tries 500 times with 10 ms between, about 5 seconds, before it fails. It removes the
  // file it has read, so the second wait for xdg-open.out cannot pick up the result of the first.
  // reveal hands over the folder that holds the document, not the document itself.
  EXPECT_EQ(Run(R"(
    local function waitFor(file)
      for _ = 1, 500 do
        local f = io.open(file)
        if f then local text = f:read('*a') f:close() os.remove(file) return text end
        msleep(10)
      end
      error('nothing written to ' .. file)
    end
    eq(utf8.launch(tmp .. '/program', 'one "two words"'), true, 'launch a program')
    eq(waitFor(tmp .. '/program.out'), 'one|two words', 'program arguments')
    eq(utf8.launch(tmp .. '/document.txt'), true, 'launch a document')
    eq(waitFor(tmp .. '/xdg-open.out'), tmp .. '/document.txt', 'document opened')
    eq(utf8.reveal(tmp .. '/document.txt'), true, 'reveal a file')
    eq(waitFor(tmp .. '/xdg-open.out'), tmp, 'its folder shown')
  )"),
            "");
  setenv("PATH", path.c_str(), 1);
}

}  // namespace
