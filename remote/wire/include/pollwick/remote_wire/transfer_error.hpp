#pragma once

// The one error of the Remote Lab file exchange. Its text is what the user
// and the peer see: the server and the client pass `message()` on as it is
// (in a failed transfer phase, for example).

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "pollwick/core/failure.hpp"

namespace pollwick {

struct TransferError {
  enum class Kind {
    unsafePath,       // text: the path
    tooLarge,         // count: the byte count
    tooManyFiles,     // count: the number of files
    invalid,          // text: the detail
    outOfOrder,       // the four positions
    sizeMismatch,     // text: the path
    hashMismatch,     // text: the path
    unknownTransfer,  // nothing
    io,               // text: the message
  };

  Kind kind = Kind::unknownTransfer;
  std::string text;
  std::int64_t count = 0;
  std::int64_t expectedFile = 0;
  std::int64_t expectedOffset = 0;
  std::int64_t gotFile = 0;
  std::int64_t gotOffset = 0;

  static TransferError unsafePath(std::string path) { return {Kind::unsafePath, std::move(path)}; }
  static TransferError tooLarge(std::int64_t bytes) { return {Kind::tooLarge, {}, bytes}; }
  static TransferError tooManyFiles(std::int64_t files) { return {Kind::tooManyFiles, {}, files}; }
  static TransferError invalid(std::string detail) { return {Kind::invalid, std::move(detail)}; }
  static TransferError outOfOrder(std::int64_t expectedFile, std::int64_t expectedOffset, std::int64_t gotFile,
                                  std::int64_t gotOffset) {
    return {Kind::outOfOrder, {}, 0, expectedFile, expectedOffset, gotFile, gotOffset};
  }
  static TransferError sizeMismatch(std::string path) { return {Kind::sizeMismatch, std::move(path)}; }
  static TransferError hashMismatch(std::string path) { return {Kind::hashMismatch, std::move(path)}; }
  static TransferError unknownTransfer() { return {Kind::unknownTransfer}; }
  static TransferError io(std::string message) { return {Kind::io, std::move(message)}; }

  // "The path <path> isn't allowed in a transfer.", "<size> is over the
  // transfer size limit." (the size as `decimalByteCountText` writes it), "<count>
  // files is over the limit for one transfer.", "Invalid transfer: <detail>",
  // "A chunk arrived out of order (expected file <f> at <o>, got file <f> at
  // <o>).", "<path> has more bytes than its manifest says.", "<path> doesn't
  // match its SHA-256. The file was changed or damaged on the way.", "The
  // transfer isn't known (it ended or expired).", "File error: <message>".
  // Numbers are plain decimal, whatever the process locale.
  std::string message() const;

  friend bool operator==(const TransferError&, const TransferError&) = default;
};

using TransferFailure = Failure<TransferError>;

std::size_t hashValue(const TransferError& error);


}  // namespace pollwick

template <>
struct std::hash<pollwick::TransferError> {
  std::size_t operator()(const pollwick::TransferError& v) const { return pollwick::hashValue(v); }
};
