#pragma once

#include <cstdint>
#include <optional>
#include <ranges>
#include <span>
#include <vector>

namespace pollwick {

using Bytes = std::vector<std::uint8_t>;
using ByteSpan = std::span<const std::uint8_t>;

// Little-endian reads out of a byte buffer that never read outside it: a read
// that does not fit gives nothing. The reader views the bytes; it does not
// own them: keep the owner alive while the reader is used.
class ByteReader {
 public:
  ByteReader() = default;
  explicit ByteReader(ByteSpan bytes) : bytes_(bytes) {}
  // A temporary container (`ByteReader r(readDescriptor());`) would be freed
  // before the first read: only containers that outlive the statement, and
  // views such as ByteSpan, are taken.
  template <class Container>
    requires std::ranges::range<Container> && (!std::ranges::borrowed_range<Container>)
  explicit ByteReader(Container&&) = delete;

  ByteSpan bytes() const { return bytes_; }
  std::int64_t count() const { return static_cast<std::int64_t>(bytes_.size()); }

  std::optional<std::uint8_t> uint8(std::int64_t offset) const;
  std::optional<std::uint16_t> uint16(std::int64_t offset) const;
  std::optional<std::uint32_t> uint32(std::int64_t offset) const;
  // `size` bytes (1 to 8) from `offset`, the first least significant.
  std::optional<std::uint64_t> unsignedLE(std::int64_t offset, std::int64_t size) const;
  // Exactly `n` bytes from `offset`; n = 0 gives an empty list.
  std::optional<Bytes> bytes(std::int64_t offset, std::int64_t n) const;
  // Up to `maxCount` bytes from `offset`, cut at the end of the data.
  Bytes bytesUpTo(std::int64_t offset, std::int64_t maxCount) const;

  // True when [offset, offset + n) lies inside the data (no overflow).
  bool contains(std::int64_t offset, std::int64_t n) const {
    return offset >= 0 && n >= 0 && offset <= count() && n <= count() - offset;
  }

 private:
  ByteSpan bytes_;
};

}  // namespace pollwick
