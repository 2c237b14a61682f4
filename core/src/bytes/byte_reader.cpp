#include "pollwick/core/bytes/byte_reader.hpp"

namespace pollwick {

std::optional<std::uint8_t> ByteReader::uint8(std::int64_t offset) const {
  if (!contains(offset, 1)) return std::nullopt;
  return bytes_[static_cast<std::size_t>(offset)];
}

std::optional<std::uint16_t> ByteReader::uint16(std::int64_t offset) const {
  auto v = unsignedLE(offset, 2);
  if (!v) return std::nullopt;
  return static_cast<std::uint16_t>(*v);
}

std::optional<std::uint32_t> ByteReader::uint32(std::int64_t offset) const {
  auto v = unsignedLE(offset, 4);
  if (!v) return std::nullopt;
  return static_cast<std::uint32_t>(*v);
}

std::optional<std::uint64_t> ByteReader::unsignedLE(std::int64_t offset, std::int64_t size) const {
  if (size < 1 || size > 8 || !contains(offset, size)) return std::nullopt;
  std::uint64_t value = 0;
  const auto start = static_cast<std::size_t>(offset);
  for (std::size_t k = 0; k < static_cast<std::size_t>(size); ++k) {
    value |= static_cast<std::uint64_t>(bytes_[start + k]) << (8 * k);
  }
  return value;
}

std::optional<Bytes> ByteReader::bytes(std::int64_t offset, std::int64_t n) const {
  if (!contains(offset, n)) return std::nullopt;
  auto first = bytes_.begin() + offset;
  return Bytes(first, first + n);
}

Bytes ByteReader::bytesUpTo(std::int64_t offset, std::int64_t maxCount) const {
  if (offset < 0 || offset >= count() || maxCount <= 0) return {};
  const std::int64_t n = maxCount < count() - offset ? maxCount : count() - offset;
  auto first = bytes_.begin() + offset;
  return Bytes(first, first + n);
}

}  // namespace pollwick
