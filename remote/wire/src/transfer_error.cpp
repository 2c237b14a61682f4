#include "pollwick/remote_wire/transfer_error.hpp"

#include <fmt/format.h>

#include "pollwick/core/byte_count_text.hpp"
#include "pollwick/core/hasher.hpp"

namespace pollwick {

std::string TransferError::message() const {
  switch (kind) {
    case Kind::unsafePath: return fmt::format("The path {} isn't allowed in a transfer.", text);
    case Kind::tooLarge: return decimalByteCountText(count) + " is over the transfer size limit.";
    case Kind::tooManyFiles: return fmt::format("{} is over the limit for one transfer.", countedText(count, "file", "files"));
    case Kind::invalid: return "Invalid transfer: " + text;
    case Kind::outOfOrder:
      return fmt::format("A chunk arrived out of order (expected file {} at {}, got file {} at {}).", expectedFile,
                         expectedOffset, gotFile, gotOffset);
    case Kind::sizeMismatch: return text + " has more bytes than its manifest says.";
    case Kind::hashMismatch:
      return text + " doesn't match its SHA-256. The file was changed or damaged on the way.";
    case Kind::unknownTransfer: return "The transfer isn't known (it ended or expired).";
    case Kind::io: return "File error: " + text;
  }
  return {};
}

std::size_t hashValue(const TransferError& error) {
  Hasher h;
  h.add(static_cast<std::uint64_t>(error.kind));
  h.addText(error.text);
  h.addSigned(error.count);
  h.addSigned(error.expectedFile);
  h.addSigned(error.expectedOffset);
  h.addSigned(error.gotFile);
  h.addSigned(error.gotOffset);
  return h.value();
}


}  // namespace pollwick
