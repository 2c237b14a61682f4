#include "pollwick/app_report_state/file_digests.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "pollwick/core/bytes/file_hashing.hpp"

namespace pollwick {

namespace {

FileDigests::Status statusOf(const struct stat& st) {
  return {st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

long long nanoseconds(const timespec& t) { return static_cast<long long>(t.tv_sec) * 1'000'000'000LL + t.tv_nsec; }

long long nowNanoseconds() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return nanoseconds(now);
}

class OpenFile {
 public:
  explicit OpenFile(const std::filesystem::path& file) {
    do {
      fd_ = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    } while (fd_ < 0 && errno == EINTR);
  }
  ~OpenFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  int fd() const { return fd_; }
  // The status of a regular file, or false.
  bool regularStatus(struct stat& st) const { return fd_ >= 0 && ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode); }

 private:
  int fd_ = -1;
};

}  // namespace

bool FileDigests::Status::operator==(const Status& other) const {
  return device == other.device && inode == other.inode && size == other.size &&
         nanoseconds(modified) == nanoseconds(other.modified) && nanoseconds(changed) == nanoseconds(other.changed);
}

std::string FileDigests::digest(const std::filesystem::path& file) { return digest(file, false); }

std::string FileDigests::digestAfterWrite(const std::filesystem::path& file) { return digest(file, true); }

std::string FileDigests::digest(const std::filesystem::path& file, bool settle) {
  const OpenFile open(file);
  struct stat st {};
  // Whatever can't be opened or isn't a regular file: the hashing's own
  // open decides, and says why.
  if (!open.regularStatus(st)) {
    ++filesRead_;
    return FileHashing::sha256(file);
  }
  Status before = statusOf(st);
  {
    const std::lock_guard lock(mutex_);
    const auto found = known_.find(file.string());
    if (found != known_.end() && found->second.status == before) return found->second.digest;
  }
  if (settle) {
    const long long wait = nanoseconds(before.changed) + settleNanoseconds - nowNanoseconds();
    if (wait > 0 && wait <= settleNanoseconds) {
      std::this_thread::sleep_for(std::chrono::nanoseconds(wait));
      if (!open.regularStatus(st)) {
        ++filesRead_;
        return FileHashing::sha256(file);
      }
      before = statusOf(st);
    }
  }
  const bool settled = nowNanoseconds() - nanoseconds(before.changed) >= settleNanoseconds;
  ++filesRead_;
  std::string digest = FileHashing::sha256(open.fd(), file);
  if (settled && open.regularStatus(st) && statusOf(st) == before) {
    const std::lock_guard lock(mutex_);
    known_[file.string()] = {before, digest};
  }
  return digest;
}

}  // namespace pollwick
