#pragma once
// A check run in a forked child process, for calls that could block for ever
// (an alarm ends the child) or that must not touch the test's own process.

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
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

// A child process stopped in the middle of its work, to be killed there as a
// crash would: the child runs `work`, handing it `stop`, which tells the
// parent and waits until the child is killed (an alarm ends it after
// `seconds`). The constructor returns once the child has stopped, or ended
// without stopping (then stopped() is false).
class StoppedChild {
 public:
  explicit StoppedChild(const std::function<void(const std::function<void()>& stop)>& work, unsigned seconds = 30) {
    int ready[2];
    if (::pipe(ready) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::alarm(seconds);
      ::close(ready[0]);
      try {
        work([&] {
          (void)::write(ready[1], "s", 1);
          for (;;) ::pause();
        });
      } catch (...) {
      }
      std::_Exit(1);
    }
    ::close(ready[1]);
    char byte = 0;
    stopped_ = pid_ > 0 && ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
  }
  StoppedChild(const StoppedChild&) = delete;
  StoppedChild& operator=(const StoppedChild&) = delete;
  ~StoppedChild() { (void)kill(); }

  bool stopped() const { return stopped_; }
  // Kills the child with SIGKILL and waits for it; true when that ended it.
  bool kill() {
    if (pid_ <= 0) return false;
    (void)::kill(pid_, SIGKILL);
    int status = 0;
    const bool killed = ::waitpid(pid_, &status, 0) == pid_ && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    pid_ = -1;
    return killed;
  }

 private:
  pid_t pid_ = -1;
  bool stopped_ = false;
};

}  // namespace pollwick::testing
