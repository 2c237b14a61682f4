#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <variant>

#include "pollwick/core/failure.hpp"

namespace pollwick {

// The error of capture files: saved capture documents and imported pcap and
// pcapng files. A value: its case with the facts it carries.
struct CaptureFileError {
  // The document's format tag is not "pollwick.capture", or a capture
  // file is no pcap or pcapng file; `reason` says what the reader found (a
  // sentence without its full stop; empty when the tag alone told).
  struct NotACapture {
    std::string reason;
    bool operator==(const NotACapture&) const = default;
  };
  // The document's version is newer than this program reads.
  struct NewerFormat {
    std::int64_t version = 0;
    bool operator==(const NewerFormat&) const = default;
  };
  // A capture file's link type is not USB traffic that can be decoded.
  struct UnsupportedLinkType {
    std::uint32_t linkType = 0;
    std::string name;
    bool operator==(const UnsupportedLinkType&) const = default;
  };
  // The file is damaged; `description` says how (no final full stop).
  struct Malformed {
    std::string description;
    bool operator==(const Malformed&) const = default;
  };
  // The file holds no USB transfers.
  struct Empty {
    bool operator==(const Empty&) const = default;
  };
  // The file is larger than the import limit (both in bytes).
  struct TooLarge {
    std::int64_t size = 0;
    std::int64_t limit = 0;
    bool operator==(const TooLarge&) const = default;
  };
  // The file holds more transfers than the import limit.
  struct TooManyTransfers {
    std::int64_t count = 0;
    std::int64_t limit = 0;
    bool operator==(const TooManyTransfers&) const = default;
  };

  // The cases, in the order of `Case`'s alternatives.
  enum class Kind { notACapture, newerFormat, unsupportedLinkType, malformed, empty, tooLarge, tooManyTransfers };
  using Case = std::variant<NotACapture, NewerFormat, UnsupportedLinkType, Malformed, Empty, TooLarge, TooManyTransfers>;

  Case value;

  static CaptureFileError notACapture(std::string reason = {}) { return {NotACapture{std::move(reason)}}; }
  static CaptureFileError newerFormat(std::int64_t version) { return {NewerFormat{version}}; }
  static CaptureFileError unsupportedLinkType(std::uint32_t linkType, std::string name) {
    return {UnsupportedLinkType{linkType, std::move(name)}};
  }
  static CaptureFileError malformed(std::string description) { return {Malformed{std::move(description)}}; }
  static CaptureFileError empty() { return {Empty{}}; }
  static CaptureFileError tooLarge(std::int64_t size, std::int64_t limit) { return {TooLarge{size, limit}}; }
  static CaptureFileError tooManyTransfers(std::int64_t count, std::int64_t limit) {
    return {TooManyTransfers{count, limit}};
  }

  Kind kind() const { return static_cast<Kind>(value.index()); }
  template <class C>
  const C* as() const {
    return std::get_if<C>(&value);
  }

  // The sentence shown to the user, e.g. "The file isn't a Pollwick capture."
  // (and the reader's reason, when there is one, as a second sentence).
  std::string message() const;

  bool operator==(const CaptureFileError&) const = default;
};

using CaptureFileFailure = Failure<CaptureFileError>;

std::size_t hashValue(const CaptureFileError& e);

}  // namespace pollwick

template <>
struct std::hash<pollwick::CaptureFileError> {
  std::size_t operator()(const pollwick::CaptureFileError& e) const { return pollwick::hashValue(e); }
};
