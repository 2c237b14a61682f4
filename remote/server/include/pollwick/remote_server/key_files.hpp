#pragma once

// The Linux stand-in for the system's protected item store: one file per
// item, <folder>/<service>/<account>, under
// $XDG_DATA_HOME/Pollwick/RemoteLab/keys. Folders are made with mode 0700,
// files written atomically with mode 0600. Every read checks that the key
// folders and the file belong to the user and are closed to everyone else,
// and that the file is a regular file (no link is followed); anything else
// is refused with a sentence that names the file and its fault, and is
// never replaced or changed. Failures carry the errno as their code; a
// missing item is the item store's itemNotFound.

#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "pollwick/remote_server/keychain_identity_store.hpp"

namespace pollwick {

// <data home>/Pollwick/RemoteLab/keys.
std::filesystem::path keyFilesFolder();

class KeyFileItems final : public KeychainItemBackend {
 public:
  // The largest key file read.
  static constexpr std::uint64_t maxFileBytes = 1'048'576;

  // Items under `folder`, which must belong to `owner` (the process's
  // effective user unless a test names another).
  explicit KeyFileItems(std::filesystem::path folder = keyFilesFolder(), uid_t owner = ::geteuid());

  const std::filesystem::path& folder() const { return folder_; }

  KeychainOutcome read(const std::string& service, const std::string& account, bool dataProtection) override;
  KeychainOutcome update(const std::string& service, const std::string& account, ByteSpan data,
                         bool dataProtection) override;
  KeychainOutcome add(const std::string& service, const std::string& account, ByteSpan data,
                      bool dataProtection) override;
  KeychainOutcome list(const std::string& service, bool dataProtection) override;
  KeychainOutcome remove(const std::string& service, const std::string& account, bool dataProtection) override;

 private:
  // Checks (and with `create`, makes) the key folder and the service's
  // folder; fills `outcome` with the first fault and gives false. A missing
  // folder without `create` is itemNotFound.
  bool checkFolders(const std::string& service, bool create, KeychainOutcome& outcome) const;
  KeychainOutcome write(const std::string& service, const std::string& account, ByteSpan data, bool replace);
  KeychainOutcome readFile(const std::filesystem::path& file) const;

  std::filesystem::path folder_;
  uid_t owner_;
};

}  // namespace pollwick
