#pragma once

// Which captured transfers the protocol inspector shows: a conjunction of
// eight conditions, each off at its neutral value, plus the two conventions
// the inspector's views share (the endpoint key of a transfer's stream and
// the search text read as a byte pattern), and the transfers a capture's
// markers bookmark.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pollwick/capture/transfer_event.hpp"
#include "pollwick/core/bytes/byte_pattern.hpp"
#include "pollwick/core/shared_text.hpp"

namespace pollwick {

// The 16-bit key of a transfer's stream: its endpoint address when seen,
// else 0x17F (host to device) or 0x1FF (device to host), the capture store's
// stream endpoints. Two transfers share an endpoint when their keys are equal.
inline std::uint16_t endpointKey(const TransferEvent& event) { return event.streamEndpoint(); }

// The ids of the transfers bookmarked in one capture, ascending, each once.
class TransferBookmarks {
 public:
  static constexpr std::string_view labelPrefix = "Bookmark #";

  TransferBookmarks() = default;
  explicit TransferBookmarks(std::vector<std::uint64_t> ids);
  // The ids the markers' labels name (see bookmarkedID); others are skipped.
  static TransferBookmarks fromMarkers(const std::vector<CaptureMarker>& markers);

  bool contains(std::uint64_t id) const;
  std::size_t size() const { return ids_.size(); }
  bool empty() const { return ids_.empty(); }
  const std::vector<std::uint64_t>& ids() const { return ids_; }

  friend bool operator==(const TransferBookmarks&, const TransferBookmarks&) = default;

 private:
  std::vector<std::uint64_t> ids_;
};

// The transfer a marker label bookmarks: "Bookmark #" followed by decimal
// digits and nothing else ("Bookmark #007" is 7), within 64 bits. Any other
// label (no digits, a sign, a space, a letter, a number too large) names none.
std::optional<std::uint64_t> bookmarkedID(std::string_view label);

// The label of the marker that bookmarks a transfer.
std::string bookmarkLabel(std::uint64_t id);

struct TransferFilter {
  enum class Direction : std::uint8_t { all, out, in };
  enum class Kind : std::uint8_t { all, control, bulk, interrupt, isochronous };

  // The transfer's device key, compared as shared texts.
  std::optional<SharedText> device;
  // An endpoint key (see endpointKey).
  std::optional<std::uint16_t> endpoint;
  Direction direction = Direction::all;
  Kind kind = Kind::all;
  bool errorsOnly = false;
  bool bookmarksOnly = false;
  // As typed: trailing spaces make another filter, though not another search.
  std::string search;
  // Seconds on the capture clock, both ends included.
  std::optional<std::pair<double, double>> range;

  // Whether every condition is off.
  bool isEmpty() const { return *this == TransferFilter{}; }

  // The byte pattern of `search`: nothing when the text is blank after
  // trimming spaces and tabs (not line breaks) from both ends; else the text
  // read as hex with "??" wildcards, or, when that reading fails, its UTF-8
  // bytes. Derived once per pass over a store, never per transfer.
  std::optional<BytePattern> searchPattern() const;

  // Whether the transfer passes every condition, cheap tests first; `pattern`
  // is searchPattern(), `bookmarks` those of the capture being filtered.
  bool matches(const TransferEvent& event, const std::optional<BytePattern>& pattern,
               const TransferBookmarks& bookmarks) const;

  friend bool operator==(const TransferFilter&, const TransferFilter&) = default;
};

std::string_view rawValue(TransferFilter::Direction direction);
std::optional<TransferFilter::Direction> filterDirectionFromRaw(std::string_view raw);
std::string_view rawValue(TransferFilter::Kind kind);
std::optional<TransferFilter::Kind> filterKindFromRaw(std::string_view raw);
// The transfer type a kind other than `all` selects.
std::optional<TransferType> transferType(TransferFilter::Kind kind);

std::size_t hashValue(const TransferFilter& filter);

// Whether `pattern` occurs in the bytes of `head` followed by `tail`, as
// BytePattern::offsets with a limit of 1 would find it in the joined bytes,
// without joining them or allocating. A match may span the two.
bool occursIn(const BytePattern& pattern, ByteSpan head, ByteSpan tail);

// Whether the pattern occurs in what a transfer carries: the 8 setup bytes in
// wire order (when it has a setup packet), then the payload when captured.
bool occursInTransfer(const BytePattern& pattern, const TransferEvent& event);

}  // namespace pollwick

template <>
struct std::hash<pollwick::TransferFilter> {
  std::size_t operator()(const pollwick::TransferFilter& f) const { return pollwick::hashValue(f); }
};
