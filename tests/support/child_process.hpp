#pragma once
// A check run in a forked child process, for calls that could block for ever
// (an alarm ends the child) or that must not touch the test's own process.

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>

#include <fmt/format.h>

namespace pollwick::testing {

// Runs `check` in a child that an alarm ends after `seconds`. Gives "" when it
// returned true, else how it failed: "the check failed" (false or an
// exception), "stopped by signal N", or why the child could not be run.
inline std::string failureInChild(const std::function<bool()>& check, unsigned seconds = 10) {
  const pid_t child = ::fork();
  if (child < 0) return "fork failed";
  if (child == 0) {
    ::alarm(seconds);
    bool passed = false;
    try {
      passed = check();
    } catch (...) {
      passed = false;
    }
    std::_Exit(passed ? 0 : 1);
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child) return "waitpid failed";
  if (WIFSIGNALED(status)) return fmt::format("stopped by signal {}", WTERMSIG(status));
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? "" : "the check failed";
}

}  // namespace pollwick::testing
