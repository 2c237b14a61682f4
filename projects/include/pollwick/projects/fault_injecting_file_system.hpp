#pragma once

// A file system for tests that passes every call on to another one (the
// Linux one by default, over real temporary folders) and counts them, so a
// test can make the n-th call fail, or stop there as a crash would:
//
//   FaultInjectingFileSystem fs;
//   fs.failAt(3, ENOSPC);   // the third call fails with ENOSPC, the rest run
//   fs.crashAt(7);          // the seventh call and every later one fail with
//                           // EIO and change nothing: the folder stays as
//                           // the crash left it, clean-up included
//
// A first run without faults gives `calls()` and `log()`, the calls a whole
// operation makes; a crash matrix then stops at each of them in turn.

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pollwick/projects/project_file_system.hpp"

namespace pollwick {

class FaultInjectingFileSystem final : public ProjectFileSystem {
 public:
  // Passes calls on to `inner`, which must outlive this object.
  explicit FaultInjectingFileSystem(ProjectFileSystem& inner = systemFileSystem()) : inner_(&inner) {}

  // The `call`-th call from now (counting from 1, after the calls made so
  // far) fails with `error` without reaching the inner file system; later
  // calls run.
  void failAt(std::size_t call, int error = EIO);
  // Every call whose log line contains `text` fails with `error` (a call
  // that names "manifest.json", say), without reaching the inner file system.
  void failWhere(std::string text, int error = EIO);
  // The `call`-th call from now and every later one fail with EIO and change
  // nothing, as if the process had stopped before it. With `tearWrite`, a
  // write stopped that way first writes the first half of its bytes, as a
  // crash in the middle of a write might leave them. Handles are still
  // released by close.
  void crashAt(std::size_t call, bool tearWrite = false);
  // Runs `action` once, on the thread making it, just before the first call
  // from now whose log line contains `text` is counted and made: to plan a
  // fault relative to that call (failAt(2) in the action fails the call
  // after it), or to let another session act at that point of an operation.
  // The action may use this file system; it must not wait for the thread
  // that runs it.
  void onCall(std::string text, std::function<void()> action);
  // Clears every planned fault and the crash; the count and the log go on.
  void clearFaults();
  // Sync calls are still counted, logged and open to faults, but no longer
  // reach the inner file system: a crash matrix runs hundreds of saves, and
  // on a disk each flush costs milliseconds. What the matrix needs of a
  // flush is its place among the calls, not its effect.
  void skipSyncs(bool skip = true) { skipSyncs_ = skip; }

  // True once a crash has happened.
  bool crashed() const {
    const std::lock_guard lock(mutex_);
    return crashed_;
  }
  // The calls made so far, faulty ones included. Calls may come from several
  // threads at once; read the log once they are done.
  std::size_t calls() const {
    const std::lock_guard lock(mutex_);
    return log_.size();
  }
  // One line per call: its name and the names it was given, for example
  // "rename .tmp-…→manifest.json" or "write 12 bytes"; failed calls end with
  // " → failed" and the errno value.
  const std::vector<std::string>& log() const { return log_; }

  int openFolder(const std::filesystem::path& path, Handle& folder) override;
  int openBeneath(Handle base, std::string_view relative, OpenAs as, Handle& opened) override;
  int statusBeneath(Handle base, std::string_view relative, Status& status) override;
  int statusOf(Handle handle, Status& status) override;
  int list(Handle folder, std::vector<Entry>& entries) override;
  int read(Handle file, std::span<std::uint8_t> buffer, std::size_t& count) override;
  int createFile(Handle folder, std::string_view name, std::uint32_t mode, bool exactMode, Handle& file) override;
  int write(Handle file, ByteSpan bytes) override;
  int sync(Handle handle) override;
  int close(Handle handle) override;
  int makeFolder(Handle folder, std::string_view name, std::uint32_t mode) override;
  int rename(Handle fromFolder, std::string_view fromName, Handle toFolder, std::string_view toName,
             bool replace) override;
  int exchange(Handle fromFolder, std::string_view fromName, Handle toFolder, std::string_view toName) override;
  int removeFile(Handle folder, std::string_view name) override;
  int removeFolder(Handle folder, std::string_view name) override;
  int lockFolder(Handle folder) override;
  int unlockFolder(Handle folder) override;
  int tryLockFolder(Handle folder) override;

 private:
  struct Plan {
    std::size_t call = 0;  // the absolute call number
    int error = 0;
  };
  enum class Verdict { pass, fail, crash };

  // Logs one call and decides its fate; `error` is the errno to give when it
  // does not pass.
  Verdict begin(std::string line, int& error);
  // Notes a failed result in the log line of this thread's current call;
  // gives `result`.
  int finish(int result);
  // The name a handle was opened under, for log lines.
  std::string nameOf(Handle handle) const;
  void nameHandle(Handle handle, std::string name);
  void forgetHandle(Handle handle);

  ProjectFileSystem* inner_;
  mutable std::mutex mutex_;  // guards everything below
  std::vector<std::string> log_;
  std::map<int, std::string> handleNames_;
  std::vector<Plan> failures_;
  std::vector<std::pair<std::string, int>> failWhere_;
  std::vector<std::pair<std::string, std::function<void()>>> hooks_;
  std::optional<std::size_t> crashCall_;
  bool tearWrite_ = false;
  bool crashed_ = false;
  bool skipSyncs_ = false;
};

}  // namespace pollwick
