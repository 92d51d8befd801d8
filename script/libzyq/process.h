// Starting programs for the utf8 script module without a command shell:
// the first token of a command line names the program, the rest are its
// arguments, so text from a script is never read by a shell.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zyq {

// Splits a command line into arguments by the usual Windows rules: blanks
// separate arguments, double quotes group blanks into one argument, 2n
// backslashes before a quote give n backslashes and the quote groups, 2n+1
// give n backslashes and a literal quote; other backslashes are literal.
std::vector<std::string> SplitCommandLine(std::string_view commandLine);

// What a child's standard stream is connected to.
inline constexpr int kInheritStream = -1;  // the caller's own stream
inline constexpr int kNullStream = -2;     // /dev/null

// Starts argv[0] (looked up in PATH when it has no "/") with the arguments.
// Each stream is kInheritStream, kNullStream or a descriptor to hand over.
// No other descriptor is inherited. Returns the process id, or nullopt with
// the error number in error.
std::optional<pid_t> StartProcess(const std::vector<std::string>& argv, int in, int out, int err,
                                  int& error);

// Waits for the process to end: its exit code, or nullopt when it did not
// exit normally (killed by a signal) or cannot be waited for.
std::optional<int> WaitForExit(pid_t pid);

// Collects the process on a background thread once it ends, so a program
// started without waiting leaves no zombie behind.
void ReapWhenDone(pid_t pid);

}  // namespace zyq
