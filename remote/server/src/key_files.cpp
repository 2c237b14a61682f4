#include "pollwick/remote_server/key_files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fmt/format.h>
#include <system_error>
#include <utility>
#include <vector>

#include "pollwick/core/files.hpp"
#include "pollwick/core/xdg_folders.hpp"

namespace pollwick {

namespace {

// File names the store's services and accounts may take: no path
// separators, no hidden or temporary names, nothing a shell would mangle.
bool isKeyFileName(std::string_view name) {
  if (name.empty() || name.size() > 255 || name.front() == '.') return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-' || c == ':';
  });
}

KeychainOutcome keyFileRefusal(int code, std::string problem) {
  KeychainOutcome outcome;
  outcome.code = code;
  outcome.problem = std::move(problem);
  return outcome;
}

KeychainOutcome systemRefusal(std::string operation, const std::filesystem::path& path, int code) {
  return keyFileRefusal(code, FileSystemError{std::move(operation), path.string(), code}.message());
}

KeychainOutcome keyFileNotFound() { return keyFileRefusal(KeychainStatus::itemNotFound, {}); }

// The first fault of a key file or folder that exists: not of its kind, not
// the owner's, or open to other users. Nothing when it is sound.
std::optional<KeychainOutcome> keyFileFault(const struct stat& st, const std::filesystem::path& path, bool folder,
                                            uid_t owner) {
  const std::string quoted = fmt::format("“{}”", path.string());
  if (folder ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode)) {
    return keyFileRefusal(folder ? ENOTDIR : (S_ISDIR(st.st_mode) ? EISDIR : ENOTSUP),
                          fmt::format("{} isn't a {}; Pollwick left it unchanged.", quoted,
                                      folder ? "folder" : "regular file"));
  }
  if (st.st_uid != owner) {
    return keyFileRefusal(EPERM, fmt::format("{} belongs to another user; Pollwick left it unchanged.", quoted));
  }
  if ((st.st_mode & 077) != 0) {
    return keyFileRefusal(
        EACCES, fmt::format("{} is open to other users (mode {:04o}); Pollwick keeps key {} at mode {} and left it "
                            "unchanged.",
                            quoted, st.st_mode & 07777, folder ? "folders" : "files", folder ? "0700" : "0600"));
  }
  return std::nullopt;
}

// Makes `folder` and every missing folder above it, each new one with mode
// 0700 whatever the umask: the folders above the key folder hold it, and
// another user who could write there could move it away. Folders that exist
// are left as they are. Gives 0 or an errno value.
int makePrivateFolders(const std::filesystem::path& folder) {
  std::filesystem::path made;
  for (const std::filesystem::path& part : folder) {
    made /= part;
    if (::mkdir(made.c_str(), 0700) == 0) {
      ::chmod(made.c_str(), 0700);  // exactly, whatever the umask
    } else if (errno != EEXIST) {
      return errno;
    }
  }
  return 0;
}

void syncFolder(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);  // a failed flush leaves the removal in place all the same
  ::close(fd);
}

}  // namespace

std::filesystem::path keyFilesFolder() { return xdg::applicationDataFolder() / "RemoteLab" / "keys"; }

KeyFileItems::KeyFileItems(std::filesystem::path folder, uid_t owner) : folder_(std::move(folder)), owner_(owner) {}

bool KeyFileItems::checkFolders(const std::string& service, bool create, KeychainOutcome& outcome) const {
  if (create) {
    if (const int error = makePrivateFolders(folder_.parent_path()); error != 0) {
      outcome = systemRefusal("create the folder", folder_.parent_path(), error);
      return false;
    }
  }
  for (const std::filesystem::path& folder : {folder_, folder_ / service}) {
    if (create) {
      if (::mkdir(folder.c_str(), 0700) == 0) {
        ::chmod(folder.c_str(), 0700);  // exactly, whatever the umask
      } else if (errno != EEXIST) {
        outcome = systemRefusal("create the folder", folder, errno);
        return false;
      }
    }
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0) {
      outcome = errno == ENOENT ? keyFileNotFound() : systemRefusal("read", folder, errno);
      return false;
    }
    if (auto fault = keyFileFault(st, folder, true, owner_)) {
      outcome = std::move(*fault);
      return false;
    }
  }
  return true;
}

KeychainOutcome KeyFileItems::readFile(const std::filesystem::path& file) const {
  const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return keyFileNotFound();
    if (errno == ELOOP) {
      return keyFileRefusal(
          ELOOP, fmt::format("“{}” is a symbolic link; Pollwick left it unchanged.", file.string()));
    }
    return systemRefusal("read", file, errno);
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return systemRefusal("read", file, errno);
  if (auto fault = keyFileFault(st, file, false, owner_)) return std::move(*fault);
  if (static_cast<std::uint64_t>(st.st_size) > maxFileBytes) {
    return keyFileRefusal(EFBIG, fmt::format("“{}” is larger than a key file can be ({} bytes); Pollwick left it "
                                             "unchanged.",
                                             file.string(), maxFileBytes));
  }
  Bytes data(static_cast<std::size_t>(st.st_size));
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::read(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return systemRefusal("read", file, errno);
    if (n == 0) break;  // shortened while read: what is there
    done += static_cast<std::size_t>(n);
  }
  data.resize(done);
  KeychainOutcome outcome;
  outcome.data = std::move(data);
  return outcome;
}

KeychainOutcome KeyFileItems::read(const std::string& service, const std::string& account, bool) {
  if (!isKeyFileName(service) || !isKeyFileName(account)) return keyFileNotFound();
  KeychainOutcome outcome;
  if (!checkFolders(service, false, outcome)) return outcome;
  return readFile(folder_ / service / account);
}

KeychainOutcome KeyFileItems::write(const std::string& service, const std::string& account, ByteSpan data,
                                    bool replace) {
  if (!isKeyFileName(service) || !isKeyFileName(account)) {
    return keyFileRefusal(EINVAL, fmt::format("“{}” can't name a key file.", isKeyFileName(service) ? account : service));
  }
  KeychainOutcome outcome;
  if (!checkFolders(service, true, outcome)) return outcome;
  const std::filesystem::path file = folder_ / service / account;
  struct stat st {};
  if (::lstat(file.c_str(), &st) == 0) {
    if (!replace) return keyFileRefusal(KeychainStatus::duplicateItem, {});
    if (S_ISLNK(st.st_mode)) {
      return keyFileRefusal(
          ELOOP, fmt::format("“{}” is a symbolic link; Pollwick left it unchanged.", file.string()));
    }
    if (auto fault = keyFileFault(st, file, false, owner_)) return std::move(*fault);
  } else if (errno != ENOENT) {
    return systemRefusal("read", file, errno);
  } else if (replace) {
    return keyFileNotFound();
  }
  try {
    writeFileAtomically(file, data, privateFileMode);
  } catch (const FileSystemFailure& failure) {
    return keyFileRefusal(failure.error.code, failure.error.message());
  }
  return {};
}

KeychainOutcome KeyFileItems::update(const std::string& service, const std::string& account, ByteSpan data, bool) {
  return write(service, account, data, true);
}

KeychainOutcome KeyFileItems::add(const std::string& service, const std::string& account, ByteSpan data, bool) {
  return write(service, account, data, false);
}

KeychainOutcome KeyFileItems::list(const std::string& service, bool) {
  if (!isKeyFileName(service)) return keyFileNotFound();
  KeychainOutcome outcome;
  if (!checkFolders(service, false, outcome)) return outcome;
  const std::filesystem::path folder = folder_ / service;
  std::vector<std::string> names;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return systemRefusal("read", folder, errno);
  errno = 0;
  while (const dirent* entry = ::readdir(dir)) {
    // Hidden names are "." and "..", and temporary files of a write.
    if (entry->d_name[0] != '.') names.emplace_back(entry->d_name);
  }
  const int readError = errno;
  ::closedir(dir);
  if (readError != 0) return systemRefusal("read", folder, readError);
  std::sort(names.begin(), names.end());

  std::vector<KeychainItem> items;
  for (std::string& name : names) {
    KeychainOutcome file = readFile(folder / name);
    if (file.code == KeychainStatus::itemNotFound) continue;  // removed meanwhile
    if (file.code != KeychainStatus::success) return file;
    items.push_back({std::move(name), std::move(file.data)});
  }
  outcome.items = std::move(items);
  return outcome;
}

KeychainOutcome KeyFileItems::remove(const std::string& service, const std::string& account, bool) {
  if (!isKeyFileName(service) || !isKeyFileName(account)) return keyFileNotFound();
  KeychainOutcome outcome;
  if (!checkFolders(service, false, outcome)) return outcome;
  const std::filesystem::path file = folder_ / service / account;
  if (::unlink(file.c_str()) != 0) {
    return errno == ENOENT ? keyFileNotFound() : systemRefusal("remove", file, errno);
  }
  syncFolder(folder_ / service);
  return {};
}

}  // namespace pollwick
