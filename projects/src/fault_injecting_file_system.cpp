#include "pollwick/projects/fault_injecting_file_system.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace pollwick {

namespace {
// The number of the call the running thread is making, for finish().
thread_local std::size_t currentCall = 0;
}  // namespace

void FaultInjectingFileSystem::failAt(std::size_t call, int error) {
  const std::lock_guard lock(mutex_);
  failures_.push_back(Plan{log_.size() + call, error});
}

void FaultInjectingFileSystem::failWhere(std::string text, int error) {
  const std::lock_guard lock(mutex_);
  failWhere_.emplace_back(std::move(text), error);
}

void FaultInjectingFileSystem::crashAt(std::size_t call, bool tearWrite) {
  const std::lock_guard lock(mutex_);
  crashCall_ = log_.size() + call;
  tearWrite_ = tearWrite;
}

void FaultInjectingFileSystem::onCall(std::string text, std::function<void()> action) {
  const std::lock_guard lock(mutex_);
  hooks_.emplace_back(std::move(text), std::move(action));
}

void FaultInjectingFileSystem::clearFaults() {
  const std::lock_guard lock(mutex_);
  failures_.clear();
  failWhere_.clear();
  crashCall_.reset();
  tearWrite_ = false;
  crashed_ = false;
}

FaultInjectingFileSystem::Verdict FaultInjectingFileSystem::begin(std::string line, int& error) {
  std::function<void()> action;
  {
    const std::lock_guard lock(mutex_);
    const auto hook = std::find_if(hooks_.begin(), hooks_.end(), [&](const auto& planned) {
      return line.find(planned.first) != std::string::npos;
    });
    if (hook != hooks_.end()) {
      action = std::move(hook->second);
      hooks_.erase(hook);
    }
  }
  // Outside the mutex: the action may make calls of its own.
  if (action) action();
  const std::lock_guard lock(mutex_);
  log_.push_back(std::move(line));
  const std::size_t call = log_.size();
  currentCall = call;
  error = EIO;
  if (crashed_) return Verdict::crash;
  if (crashCall_ && call >= *crashCall_) {
    crashed_ = true;
    return Verdict::crash;
  }
  for (const Plan& plan : failures_) {
    if (plan.call == call) {
      error = plan.error;
      return Verdict::fail;
    }
  }
  for (const auto& [text, code] : failWhere_) {
    if (log_.back().find(text) != std::string::npos) {
      error = code;
      return Verdict::fail;
    }
  }
  return Verdict::pass;
}

int FaultInjectingFileSystem::finish(int result) {
  if (result != 0) {
    const std::lock_guard lock(mutex_);
    log_.at(currentCall - 1) += fmt::format(" → failed ({})", result);
  }
  return result;
}

void FaultInjectingFileSystem::nameHandle(Handle handle, std::string name) {
  const std::lock_guard lock(mutex_);
  handleNames_[handle.value] = std::move(name);
}

void FaultInjectingFileSystem::forgetHandle(Handle handle) {
  const std::lock_guard lock(mutex_);
  handleNames_.erase(handle.value);
}

std::string FaultInjectingFileSystem::nameOf(Handle handle) const {
  const std::lock_guard lock(mutex_);
  const auto found = handleNames_.find(handle.value);
  return found == handleNames_.end() ? fmt::format("#{}", handle.value) : found->second;
}

int FaultInjectingFileSystem::openFolder(const std::filesystem::path& path, Handle& folder) {
  int error = 0;
  if (begin(fmt::format("openFolder {}", path.string()), error) != Verdict::pass) return finish(error);
  const int result = inner_->openFolder(path, folder);
  if (result == 0) nameHandle(folder, path.filename().string());
  return finish(result);
}

int FaultInjectingFileSystem::openBeneath(Handle base, std::string_view relative, OpenAs as, Handle& opened) {
  int error = 0;
  const char* what = as == OpenAs::folder ? "openFolderBeneath" : "openFileBeneath";
  if (begin(fmt::format("{} {}/{}", what, nameOf(base), relative), error) != Verdict::pass) return finish(error);
  const int result = inner_->openBeneath(base, relative, as, opened);
  if (result == 0) nameHandle(opened, std::string(relative));
  return finish(result);
}

int FaultInjectingFileSystem::statusBeneath(Handle base, std::string_view relative, Status& status) {
  int error = 0;
  if (begin(fmt::format("status {}/{}", nameOf(base), relative), error) != Verdict::pass) return finish(error);
  return finish(inner_->statusBeneath(base, relative, status));
}

int FaultInjectingFileSystem::statusOf(Handle handle, Status& status) {
  int error = 0;
  if (begin(fmt::format("statusOf {}", nameOf(handle)), error) != Verdict::pass) return finish(error);
  return finish(inner_->statusOf(handle, status));
}

int FaultInjectingFileSystem::list(Handle folder, std::vector<Entry>& entries) {
  int error = 0;
  if (begin(fmt::format("list {}", nameOf(folder)), error) != Verdict::pass) return finish(error);
  return finish(inner_->list(folder, entries));
}

int FaultInjectingFileSystem::read(Handle file, std::span<std::uint8_t> buffer, std::size_t& count) {
  int error = 0;
  if (begin(fmt::format("read {}", nameOf(file)), error) != Verdict::pass) return finish(error);
  return finish(inner_->read(file, buffer, count));
}

int FaultInjectingFileSystem::createFile(Handle folder, std::string_view name, std::uint32_t mode, bool exactMode,
                                         Handle& file) {
  int error = 0;
  if (begin(fmt::format("createFile {}/{}", nameOf(folder), name), error) != Verdict::pass) return finish(error);
  const int result = inner_->createFile(folder, name, mode, exactMode, file);
  if (result == 0) nameHandle(file, std::string(name));
  return finish(result);
}

int FaultInjectingFileSystem::write(Handle file, ByteSpan bytes) {
  int error = 0;
  const Verdict verdict = begin(fmt::format("write {} {} bytes", nameOf(file), bytes.size()), error);
  bool tear = false;
  if (verdict == Verdict::crash) {
    const std::lock_guard lock(mutex_);
    tear = tearWrite_ && crashCall_ && currentCall == *crashCall_;
  }
  if (tear) {
    (void)inner_->write(file, bytes.first(bytes.size() / 2));
  }
  if (verdict != Verdict::pass) return finish(error);
  return finish(inner_->write(file, bytes));
}

int FaultInjectingFileSystem::sync(Handle handle) {
  int error = 0;
  if (begin(fmt::format("sync {}", nameOf(handle)), error) != Verdict::pass) return finish(error);
  return finish(skipSyncs_ ? 0 : inner_->sync(handle));
}

int FaultInjectingFileSystem::close(Handle handle) {
  int error = 0;
  const Verdict verdict = begin(fmt::format("close {}", nameOf(handle)), error);
  forgetHandle(handle);
  // A handle is always released, as the interface promises; closing changes
  // nothing on disk, even after a crash.
  const int result = inner_->close(handle);
  return finish(verdict == Verdict::pass ? result : error);
}

int FaultInjectingFileSystem::makeFolder(Handle folder, std::string_view name, std::uint32_t mode) {
  int error = 0;
  if (begin(fmt::format("makeFolder {}/{}", nameOf(folder), name), error) != Verdict::pass) return finish(error);
  return finish(inner_->makeFolder(folder, name, mode));
}

int FaultInjectingFileSystem::rename(Handle fromFolder, std::string_view fromName, Handle toFolder,
                                     std::string_view toName, bool replace) {
  int error = 0;
  const std::string line = fmt::format("rename {}/{}→{}/{}{}", nameOf(fromFolder), fromName, nameOf(toFolder),
                                       toName, replace ? "" : " (no replace)");
  if (begin(line, error) != Verdict::pass) return finish(error);
  return finish(inner_->rename(fromFolder, fromName, toFolder, toName, replace));
}

int FaultInjectingFileSystem::exchange(Handle fromFolder, std::string_view fromName, Handle toFolder,
                                       std::string_view toName) {
  int error = 0;
  const std::string line =
      fmt::format("exchange {}/{}⇄{}/{}", nameOf(fromFolder), fromName, nameOf(toFolder), toName);
  if (begin(line, error) != Verdict::pass) return finish(error);
  return finish(inner_->exchange(fromFolder, fromName, toFolder, toName));
}

int FaultInjectingFileSystem::removeFile(Handle folder, std::string_view name) {
  int error = 0;
  if (begin(fmt::format("removeFile {}/{}", nameOf(folder), name), error) != Verdict::pass) return finish(error);
  return finish(inner_->removeFile(folder, name));
}

int FaultInjectingFileSystem::removeFolder(Handle folder, std::string_view name) {
  int error = 0;
  if (begin(fmt::format("removeFolder {}/{}", nameOf(folder), name), error) != Verdict::pass) return finish(error);
  return finish(inner_->removeFolder(folder, name));
}

int FaultInjectingFileSystem::lockFolder(Handle folder) {
  int error = 0;
  if (begin(fmt::format("lockFolder {}", nameOf(folder)), error) != Verdict::pass) return finish(error);
  return finish(inner_->lockFolder(folder));
}

int FaultInjectingFileSystem::tryLockFolder(Handle folder) {
  int error = 0;
  if (begin(fmt::format("tryLockFolder {}", nameOf(folder)), error) != Verdict::pass) return finish(error);
  return finish(inner_->tryLockFolder(folder));
}

int FaultInjectingFileSystem::unlockFolder(Handle folder) {
  int error = 0;
  const Verdict verdict = begin(fmt::format("unlockFolder {}", nameOf(folder)), error);
  // Like a close, giving a lock back changes nothing on disk: it always
  // happens, even after a crash (a stopped process loses its locks).
  const int result = inner_->unlockFolder(folder);
  return finish(verdict == Verdict::pass ? result : error);
}

}  // namespace pollwick
