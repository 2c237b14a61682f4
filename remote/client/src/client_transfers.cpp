#include "pollwick/remote_client/client_transfers.hpp"

#include "pollwick/remote_wire/transfer_path.hpp"

namespace pollwick {

std::filesystem::path DownloadedFile::url(const std::string& path) const {
  return TransferPath::resolve(path, directory);
}

}  // namespace pollwick
