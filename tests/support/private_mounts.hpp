#pragma once
// File systems a test mounts where no one else sees them: a forked child
// takes a mount namespace of its own (as root, or as root of a new user
// namespace where the kernel lets users make one), so that its tmpfs and
// bind mounts end with it, whatever happens to the test.

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include <fmt/format.h>

#include "child_process.hpp"

namespace pollwick::testing {

namespace private_mounts_detail {

inline bool writeText(const char* file, const std::string& text) {
  const int fd = ::open(file, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return written;
}

// Makes this (single-threaded) process's mount namespace its own; gives
// why it couldn't, or "".
inline std::string enterPrivateMounts() {
  const uid_t uid = ::geteuid();
  const gid_t gid = ::getegid();
  if (::unshare(CLONE_NEWNS) != 0) {
    if (errno != EPERM) return fmt::format("unshare(CLONE_NEWNS): {}", std::strerror(errno));
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
      return fmt::format("unshare(CLONE_NEWUSER | CLONE_NEWNS): {}", std::strerror(errno));
    }
    if (!writeText("/proc/self/setgroups", "deny") || !writeText("/proc/self/uid_map", fmt::format("0 {} 1", uid)) ||
        !writeText("/proc/self/gid_map", fmt::format("0 {} 1", gid))) {
      return "couldn't map the user into a user namespace";
    }
  }
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return fmt::format("mount --make-rprivate /: {}", std::strerror(errno));
  }
  return "";
}

}  // namespace private_mounts_detail

// Mounts a small tmpfs at the folder `at` (which must exist); only inside
// failureInPrivateMounts.
inline bool mountTmpfs(const std::filesystem::path& at, bool readOnly = false) {
  return ::mount("pollwick-test", at.c_str(), "tmpfs", readOnly ? MS_RDONLY : 0, "size=16m") == 0;
}
// Makes the mount at `at` read-only; only inside failureInPrivateMounts.
inline bool remountReadOnly(const std::filesystem::path& at) {
  return ::mount(nullptr, at.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
}
// Mounts the folder `from` at the folder `at` as well; only inside
// failureInPrivateMounts.
inline bool bindMount(const std::filesystem::path& from, const std::filesystem::path& at) {
  return ::mount(from.c_str(), at.c_str(), nullptr, MS_BIND, nullptr) == 0;
}

// Why this process can't have mounts of its own (tried in a child), or "".
inline std::string privateMountsUnavailable() {
  std::string why;
  int report[2];
  if (::pipe(report) != 0) return "pipe failed";
  const std::string failure = failureInChild([&] {
    ::close(report[0]);
    const std::string cause = private_mounts_detail::enterPrivateMounts();
    std::filesystem::path probe = std::filesystem::temp_directory_path() / fmt::format("pollwick-mount-{}", ::getpid());
    std::string said = cause;
    if (said.empty()) {
      std::error_code ignored;
      std::filesystem::create_directory(probe, ignored);
      if (!mountTmpfs(probe)) said = fmt::format("mount -t tmpfs: {}", std::strerror(errno));
      ::umount(probe.c_str());
      std::filesystem::remove(probe, ignored);
    }
    (void)::write(report[1], said.data(), said.size());
    return said.empty();
  });
  ::close(report[1]);
  char chunk[256];
  for (ssize_t got = 0; (got = ::read(report[0], chunk, sizeof chunk)) > 0;) {
    why.append(chunk, static_cast<std::size_t>(got));
  }
  ::close(report[0]);
  if (failure.empty()) return "";
  return "needs a mount namespace of its own (root, or unprivileged user namespaces): " +
         (why.empty() ? failure : why);
}

// Runs `check` in a forked child with a mount namespace of its own, as
// failureInChild does (an alarm ends it after `seconds`). The child's
// GoogleTest failures print where they happen; let `check` end with
// `return !::testing::Test::HasFailure();`.
inline std::string failureInPrivateMounts(const std::function<bool()>& check, unsigned seconds = 60) {
  return failureInChild(
      [&] {
        const std::string cause = private_mounts_detail::enterPrivateMounts();
        if (!cause.empty()) {
          std::fprintf(stderr, "%s\n", cause.c_str());
          return false;
        }
        const bool passed = check();
        // The child ends without flushing: what it printed (its failures) goes now.
        std::fflush(nullptr);
        return passed;
      },
      seconds);
}

}  // namespace pollwick::testing
