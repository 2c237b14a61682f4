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
  // transfer size limit." (the size as `byteCountText` writes it), "<count>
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

// A byte count for people, in decimal units (1 KB = 1000 bytes) and the same
// in every locale: below 1000 "<n> bytes" ("1 byte" and "-1 byte" for one);
// then KB with no decimals, MB with one, GB, TB, PB and EB with two, rounded
// half up, trailing zeros of the fraction dropped, a value that rounds up to
// 1000 of a unit written in the next one. The unit follows the magnitude; a
// negative count carries its sign. 536,870,913 → "536.9 MB", 1,073,741,825 →
// "1.07 GB", 1,500 → "2 KB".
std::string byteCountText(std::int64_t bytes);

}  // namespace pollwick

template <>
struct std::hash<pollwick::TransferError> {
  std::size_t operator()(const pollwick::TransferError& v) const { return pollwick::hashValue(v); }
};
