#include "pollwick/capture/capture_file_error.hpp"

#include <fmt/format.h>

#include "pollwick/core/hasher.hpp"
#include "pollwick/core/byte_count_text.hpp"

namespace pollwick {

namespace {

constexpr std::int64_t mebibyte = 1048576;

// Whole mebibytes, the remainder dropped (towards zero, as the integer
// division of the byte count).
std::int64_t wholeMebibytes(std::int64_t bytes) { return bytes / mebibyte; }

struct MessageOf {
  std::string operator()(const CaptureFileError::NotACapture& c) const {
    if (c.reason.empty()) return "The file isn't a Pollwick capture.";
    return fmt::format("The file isn't a Pollwick capture. {}.", c.reason);
  }
  std::string operator()(const CaptureFileError::NewerFormat& c) const {
    return fmt::format("The capture uses format version {}, which is newer than this version of Pollwick.", c.version);
  }
  std::string operator()(const CaptureFileError::UnsupportedLinkType& c) const {
    return fmt::format("Link type {} ({}) isn't USB traffic Pollwick can decode.", c.linkType, c.name);
  }
  std::string operator()(const CaptureFileError::Malformed& c) const {
    return fmt::format("The file is damaged: {}.", c.description);
  }
  std::string operator()(const CaptureFileError::Empty&) const { return "The file contains no USB transfers."; }
  std::string operator()(const CaptureFileError::TooLarge& c) const {
    return fmt::format(
        "The file is {} MB; the import limit is {} MB. Split it in Wireshark (File › Export Specified Packets) and "
        "import the part you need.",
        wholeMebibytes(c.size), wholeMebibytes(c.limit));
  }
  std::string operator()(const CaptureFileError::TooManyTransfers& c) const {
    return fmt::format(
        "The file holds {}; the import limit is {}. Export a shorter time range in Wireshark and import "
        "that.",
        countedText(c.count, "transfer", "transfers"), c.limit);
  }
};

struct HashOf {
  Hasher& h;
  void operator()(const CaptureFileError::NotACapture& c) const { h.addText(c.reason); }
  void operator()(const CaptureFileError::NewerFormat& c) const { h.addSigned(c.version); }
  void operator()(const CaptureFileError::UnsupportedLinkType& c) const {
    h.add(c.linkType);
    h.addText(c.name);
  }
  void operator()(const CaptureFileError::Malformed& c) const { h.addText(c.description); }
  void operator()(const CaptureFileError::Empty&) const {}
  void operator()(const CaptureFileError::TooLarge& c) const {
    h.addSigned(c.size);
    h.addSigned(c.limit);
  }
  void operator()(const CaptureFileError::TooManyTransfers& c) const {
    h.addSigned(c.count);
    h.addSigned(c.limit);
  }
};

}  // namespace

std::string CaptureFileError::message() const { return std::visit(MessageOf{}, value); }

std::size_t hashValue(const CaptureFileError& e) {
  Hasher h;
  h.add(e.value.index());
  std::visit(HashOf{h}, e.value);
  return h.value();
}

}  // namespace pollwick
