#include "pollwick/app_inspector/transfer_filter.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <limits>

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "pollwick/core/enum_table.hpp"
#include "pollwick/core/hasher.hpp"

namespace pollwick {

namespace transfer_filter_detail {

constexpr auto directions = enumTable<TransferFilter::Direction>({
    {TransferFilter::Direction::all, "all", "All"},
    {TransferFilter::Direction::out, "out", "OUT"},
    {TransferFilter::Direction::in, "in", "IN"},
});

struct KindRow {
  TransferFilter::Kind value;
  std::string_view raw;
  std::string_view title;
  std::optional<TransferType> type;
};

constexpr auto kinds = enumTable<KindRow>({
    {TransferFilter::Kind::all, "all", "All", std::nullopt},
    {TransferFilter::Kind::control, "control", "Control", TransferType::control},
    {TransferFilter::Kind::bulk, "bulk", "Bulk", TransferType::bulk},
    {TransferFilter::Kind::interrupt, "interrupt", "Interrupt", TransferType::interrupt},
    {TransferFilter::Kind::isochronous, "isochronous", "Isochronous", TransferType::isochronous},
});

// A space separator or a tab: the blanks trimmed from a search text. Line
// breaks are not among them.
bool isBlank(UChar32 c) { return c == '\t' || u_charType(c) == U_SPACE_SEPARATOR; }

// `text` without blanks at either end; ill-formed UTF-8 counts as text.
std::string_view trimmedBlanks(std::string_view text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(std::min<std::size_t>(text.size(), std::numeric_limits<std::int32_t>::max()));
  std::int32_t start = 0;
  while (start < length) {
    std::int32_t next = start;
    UChar32 c = 0;
    U8_NEXT(bytes, next, length, c);
    if (c < 0 || !isBlank(c)) break;
    start = next;
  }
  std::int32_t end = length;
  while (end > start) {
    std::int32_t previous = end;
    UChar32 c = 0;
    U8_PREV(bytes, start, previous, c);
    if (c < 0 || !isBlank(c)) break;
    end = previous;
  }
  return text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
}

}  // namespace transfer_filter_detail

// ---- Bookmarks ---------------------------------------------------------------

TransferBookmarks::TransferBookmarks(std::vector<std::uint64_t> ids) : ids_(std::move(ids)) {
  std::sort(ids_.begin(), ids_.end());
  ids_.erase(std::unique(ids_.begin(), ids_.end()), ids_.end());
}

TransferBookmarks TransferBookmarks::fromMarkers(const std::vector<CaptureMarker>& markers) {
  std::vector<std::uint64_t> ids;
  for (const auto& marker : markers) {
    if (const auto id = bookmarkedID(marker.label)) ids.push_back(*id);
  }
  return TransferBookmarks(std::move(ids));
}

bool TransferBookmarks::contains(std::uint64_t id) const { return std::binary_search(ids_.begin(), ids_.end(), id); }

std::optional<std::uint64_t> bookmarkedID(std::string_view label) {
  if (!label.starts_with(TransferBookmarks::labelPrefix)) return std::nullopt;
  const std::string_view digits = label.substr(TransferBookmarks::labelPrefix.size());
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::uint64_t id = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return id;
}

std::string bookmarkLabel(std::uint64_t id) { return fmt::format("{}{}", TransferBookmarks::labelPrefix, id); }

// ---- Enumerations ------------------------------------------------------------

std::string_view rawValue(TransferFilter::Direction direction) {
  return transfer_filter_detail::directions.rawValue(direction);
}
std::optional<TransferFilter::Direction> filterDirectionFromRaw(std::string_view raw) {
  return transfer_filter_detail::directions.fromRaw(raw);
}
std::string_view rawValue(TransferFilter::Kind kind) { return transfer_filter_detail::kinds.rawValue(kind); }
std::optional<TransferFilter::Kind> filterKindFromRaw(std::string_view raw) {
  return transfer_filter_detail::kinds.fromRaw(raw);
}
std::optional<TransferType> transferType(TransferFilter::Kind kind) {
  return transfer_filter_detail::kinds.row(kind).type;
}

// ---- Search ------------------------------------------------------------------

bool occursIn(const BytePattern& pattern, ByteSpan head, ByteSpan tail) {
  const auto& elements = pattern.elements;
  const std::size_t length = elements.size();
  const std::size_t total = head.size() + tail.size();
  if (length == 0 || length > total) return false;
  const auto byteAt = [&](std::size_t i) { return i < head.size() ? head[i] : tail[i - head.size()]; };
  const auto matchesAt = [&](std::size_t start, std::size_t from) {
    for (std::size_t i = from; i < length; ++i) {
      if (elements[i] && *elements[i] != byteAt(start + i)) return false;
    }
    return true;
  };
  // Starts inside the head (a match there may run on into the tail).
  const std::size_t lastStart = total - length;
  for (std::size_t s = 0; s < head.size() && s <= lastStart; ++s) {
    if (matchesAt(s, 0)) return true;
  }
  if (length > tail.size()) return false;

  // Starts inside the tail: scan for the first fixed byte only.
  std::size_t anchor = 0;
  while (anchor < length && !elements[anchor]) ++anchor;
  if (anchor == length) return true;  // only wildcards, and they fit
  const std::uint8_t anchorByte = *elements[anchor];
  const std::uint8_t* const data = tail.data();
  const std::uint8_t* p = data + anchor;
  const std::uint8_t* const end = data + anchor + (tail.size() - length) + 1;
  while (p < end) {
    const auto* hit = static_cast<const std::uint8_t*>(std::memchr(p, anchorByte, static_cast<std::size_t>(end - p)));
    if (hit == nullptr) return false;
    const std::uint8_t* const start = hit - anchor;
    bool match = true;
    for (std::size_t i = anchor + 1; i < length; ++i) {
      if (elements[i] && *elements[i] != start[i]) {
        match = false;
        break;
      }
    }
    if (match) return true;
    p = hit + 1;
  }
  return false;
}

bool occursInTransfer(const BytePattern& pattern, const TransferEvent& event) {
  std::array<std::uint8_t, 8> setup{};
  ByteSpan head;
  if (event.setup) {
    setup = event.setup->bytes();
    head = ByteSpan(setup);
  }
  ByteSpan tail;
  if (const auto* captured = event.payload.capturedPayload()) tail = ByteSpan(captured->bytes);
  return occursIn(pattern, head, tail);
}

// ---- Filter ------------------------------------------------------------------

std::optional<BytePattern> TransferFilter::searchPattern() const {
  const std::string_view trimmed = transfer_filter_detail::trimmedBlanks(search);
  if (trimmed.empty()) return std::nullopt;
  if (auto parsed = BytePattern::parse(trimmed)) return parsed;
  return BytePattern::fromText(trimmed);
}

bool TransferFilter::matches(const TransferEvent& event, const std::optional<BytePattern>& pattern,
                             const TransferBookmarks& bookmarks) const {
  if (device && !(event.deviceKey == *device)) return false;
  if (endpoint && endpointKey(event) != *endpoint) return false;
  switch (direction) {
    case Direction::all: break;
    case Direction::out:
      if (event.direction != TransferDirection::hostToDevice) return false;
      break;
    case Direction::in:
      if (event.direction != TransferDirection::deviceToHost) return false;
      break;
  }
  if (kind != Kind::all) {
    const auto* type = event.transferType.get();
    if (type == nullptr || *type != transferType(kind)) return false;
  }
  if (errorsOnly) {
    const auto* status = event.status.get();
    if (status == nullptr || !isFailure(*status)) return false;
  }
  if (bookmarksOnly && !bookmarks.contains(event.id)) return false;
  if (range && !(range->first <= event.timestamp && event.timestamp <= range->second)) return false;
  return !pattern || occursInTransfer(*pattern, event);
}

std::size_t hashValue(const TransferFilter& f) {
  Hasher h;
  h.add(f.device.has_value());
  if (f.device) h.addText(f.device->view());
  h.add(f.endpoint.has_value());
  if (f.endpoint) h.add(*f.endpoint);
  h.addText(rawValue(f.direction));
  h.addText(rawValue(f.kind));
  h.add(f.errorsOnly);
  h.add(f.bookmarksOnly);
  h.addText(f.search);
  h.add(f.range.has_value());
  if (f.range) {
    h.addDouble(f.range->first);
    h.addDouble(f.range->second);
  }
  return h.value();
}

}  // namespace pollwick
