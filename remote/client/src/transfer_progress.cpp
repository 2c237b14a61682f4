#include "pollwick/remote_client/transfer_progress.hpp"

#include "pollwick/core/hasher.hpp"

namespace pollwick {

std::string_view rawValue(TransferProgress::Direction direction) {
  return direction == TransferProgress::Direction::download ? "download" : "upload";
}

std::size_t hashValue(const TransferProgress& progress) {
  Hasher h;
  h.add(hashValue(progress.id));
  h.add(static_cast<std::uint64_t>(progress.direction));
  h.add(progress.kind ? static_cast<std::uint64_t>(*progress.kind) + 1 : 0);
  h.addText(progress.name);
  h.addSigned(progress.bytes);
  h.addSigned(progress.total);
  h.add(progress.suspended ? 1 : 0);
  return h.value();
}

}  // namespace pollwick
