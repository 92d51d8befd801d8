/*
 * Splits command lines into arguments, starts programs through posix_spawnp with chosen standard
 * streams, and collects their exit status. The list from SplitCommandLine has the form
 * StartProcess expects, program first. A process id from StartProcess should go to either
 * WaitForExit or ReapWhenDone, not both, since an ended process can be collected only once.
 */
#include "script/libzyq/process.h"

#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

extern char** environ;

namespace zyq {

std::vector<std::string> SplitCommandLine(std::string_view commandLine) {
  std::vector<std::string> arguments;
  std::size_t i = 0;
  const std::size_t n = commandLine.size();
  while (true) {
    while (i < n && (commandLine[i] == ' ' || commandLine[i] == '\t')) ++i;
    if (i >= n) break;
    std::string argument;
    bool quoted = false;
    while (i < n) {
      const char c = commandLine[i];
      if (!quoted && (c == ' ' || c == '\t')) break;
      if (c == '\\') {
        // The whole run is counted first, as its meaning depends on what follows. Three
        // backslashes and a quote give one backslash and a literal quote; with two, the quote is
        // left for the next pass, which toggles quoting.
        std::size_t backslashes = 0;
        while (i < n && commandLine[i] == '\\') ++backslashes, ++i;
        if (i < n && commandLine[i] == '"') {
          argument.append(backslashes / 2, '\\');
          if (backslashes % 2 == 1) {
            argument.push_back('"');
            ++i;
          }
        } else {
          argument.append(backslashes, '\\');
        }
        continue;
      }
      if (c == '"') {
        // Inside quotes, a doubled quote is one literal quote.
        if (quoted && i + 1 < n && commandLine[i + 1] == '"') {
          argument.push_back('"');
          i += 2;
          continue;
        }
        quoted = !quoted;
        ++i;
        continue;
      }
      argument.push_back(c);
      ++i;
    }
    // Reached even when the text is empty, so a bare pair of quotes yields an empty argument. An
    // unclosed quote runs to the end of the line.
    arguments.push_back(std::move(argument));
  }
  return arguments;
}

namespace {

// Connects one standard stream of the child as asked.
int ConnectStream(posix_spawn_file_actions_t& actions, int stream, int target) {
  if (stream == kNullStream) {
    return posix_spawn_file_actions_addopen(&actions, target, "/dev/null",
                                            target == 0 ? O_RDONLY : O_WRONLY, 0);
  }
  // For kInheritStream no action is added, and the child keeps the caller's stream.
  if (stream >= 0) return posix_spawn_file_actions_adddup2(&actions, stream, target);
  return 0;
}

}  // namespace

std::optional<pid_t> StartProcess(const std::vector<std::string>& argv, int in, int out, int err,
                                  int& error) {
  if (argv.empty() || argv.front().empty()) {
    error = ENOENT;
    return std::nullopt;
  }
  std::vector<char*> pointers;
  pointers.reserve(argv.size() + 1);
  // The pointers borrow the strings in argv, which must stay unchanged until the spawn call
  // returns.
  for (const std::string& argument : argv) pointers.push_back(const_cast<char*>(argument.c_str()));
  pointers.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  if ((error = posix_spawn_file_actions_init(&actions)) != 0) return std::nullopt;
  error = ConnectStream(actions, in, 0);
  if (error == 0) error = ConnectStream(actions, out, 1);
  if (error == 0) error = ConnectStream(actions, err, 2);
  // Actions run in the order they were added, so closing comes last: earlier, it would close the
  // descriptors that the dup2 actions still need.
  if (error == 0) error = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t pid = -1;
  if (error == 0)
    error = posix_spawnp(&pid, pointers[0], &actions, nullptr, pointers.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) return std::nullopt;
  return pid;
}

std::optional<int> WaitForExit(pid_t pid) {
  int status = 0;
  pid_t result;
  do {
    result = waitpid(pid, &status, 0);
  } while (result == -1 && errno == EINTR);
  if (result != pid || !WIFEXITED(status)) return std::nullopt;
  return WEXITSTATUS(status);
}

void ReapWhenDone(pid_t pid) {
  std::thread([pid] { WaitForExit(pid); }).detach();
}

}  // namespace zyq
