#pragma once

// The file-system work on package folders: opening a listed path beneath
// the package (symbolic links followed only while they stay inside),
// reading a listed file once with a size limit, and copying a package
// folder (links copied as links).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "pollwick/core/bytes/byte_reader.hpp"
#include "pollwick/core/open_beneath.hpp"

namespace pollwick::package_files {

// automatic (openat2 with RESOLVE_BENEATH where the kernel has it, else the
// walk) or walkAlways (the walk only, for tests of it).
using Resolution = BeneathResolution;

// An open file descriptor, closed at the end of its life.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  Descriptor(Descriptor&& other) noexcept : fd_(other.release()) {}
  Descriptor& operator=(Descriptor&& other) noexcept;
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor();

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

// Opens the package folder `folder` (symbolic links in its own path are
// followed: it is where the user or the registry points). 0 or errno.
int openFolder(const std::filesystem::path& folder, Descriptor& opened);

// Opens the relative path `relative` beneath the folder `base` for reading,
// without waiting (O_NONBLOCK: a FIFO opens at once and is refused by the
// reader): core's openBeneath with links followed inside. Symbolic links
// are followed while every step stays beneath `base`; a path or link that
// leads out (an absolute link target, ".." above `base`) gives EXDEV, more
// than 40 links ELOOP. 0 or errno.
int openBeneath(int base, std::string_view relative, Descriptor& opened,
                Resolution resolution = Resolution::automatic);

// The names in the open folder `folder` ("." and ".." left out), in the
// order the file system lists them. 0 or errno (`names` then empty).
int listNames(int folder, std::vector<std::string>& names);

// What reading an opened file gave.
enum class ReadOutcome {
  read,        // the whole file, at most the limit
  notRegular,  // a folder, FIFO, device or socket: not read
  tooLarge,    // more than the limit (checked before reading and while reading)
  failed,      // read(2) failed
};

// Reads the regular file `fd` to its end in pieces, handing each to `piece`,
// at most `maxBytes` in all.
ReadOutcome readAll(int fd, std::uint64_t maxBytes, const std::function<void(ByteSpan)>& piece);

// Copies the folder `from` to the new folder `to` (which must not exist):
// folders, regular files (with their permission bits) and symbolic links (as
// links, never followed); FIFOs, devices and sockets are left out. Throws
// FileSystemFailure (operation "copy"); what was copied so far stays for the
// caller to remove.
void copyFolder(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace pollwick::package_files
