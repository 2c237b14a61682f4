#pragma once

// The SHA-256 of files read whole before, remembered with what the file
// system says of each file, so that a report of a large saved capture does
// not read the file again while it is unchanged.
//
// A digest is remembered only when nothing can have changed the file
// unseen: the file's status (device, inode, size, modification and change
// times) is the same before and after the read, and its change time was
// already in the past when the read began (a write within the same tick of
// the file system's clock would leave the times as they were). Any later
// write moves the change time, which no program can set back, so a file
// whose status differs is read and hashed again. Thread-safe.

#include <atomic>
#include <cstddef>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <unordered_map>

namespace pollwick {

class FileDigests {
 public:
  // The SHA-256 of the file's bytes as 64 lower-case hexadecimal digits:
  // the remembered one while the file's status is unchanged, else read
  // (and remembered when it may be). Only a regular file is read; errors
  // are thrown as core's FileHashing::sha256 throws them.
  std::string digest(const std::filesystem::path& file);

  // The same, for a file just written: waits, at most `settle`, until the
  // file's change time has passed, so that the digest can be remembered.
  // Called after a save, off the main thread.
  std::string digestAfterWrite(const std::filesystem::path& file);

  // How many times a file was read to be hashed (or tried).
  std::size_t filesRead() const { return filesRead_.load(); }

  // How long the change time must lie in the past for a read to be trusted;
  // longer than any tick of the file systems' clocks on Linux.
  static constexpr long settleNanoseconds = 25'000'000;

  struct Status {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};
    bool operator==(const Status& other) const;
  };

 private:
  std::string digest(const std::filesystem::path& file, bool settle);

  struct Known {
    Status status;
    std::string digest;
  };
  std::atomic<std::size_t> filesRead_{0};
  std::mutex mutex_;
  std::unordered_map<std::string, Known> known_;
};

}  // namespace pollwick
