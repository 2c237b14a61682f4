#pragma once

// Shared by the fuzz targets that read their input as a stream of choices:
// each call takes the next bytes, and past the end every byte reads as 0, so
// any input drives a whole run.

#include <cstddef>
#include <cstdint>
#include <string>

#include "pollwick/core/bytes/byte_reader.hpp"

namespace pollwick::fuzzing {

class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool empty() const { return at_ >= size_; }
  std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
  // One byte below `below` (0 for 0).
  std::uint32_t small(std::uint32_t below) { return below == 0 ? 0 : byte() % below; }
  // Two bytes, low first, below `below` (0 for 0).
  std::uint32_t number(std::uint32_t below) { return below == 0 ? 0 : (byte() | (byte() << 8)) % below; }
  // A length byte (up to `most`), then that many bytes as characters.
  std::string text(std::size_t most) {
    const std::size_t count = small(static_cast<std::uint32_t>(most + 1));
    std::string out;
    for (std::size_t i = 0; i < count && !empty(); ++i) out.push_back(static_cast<char>(byte()));
    return out;
  }
  // The next `n` bytes, fewer at the end.
  Bytes bytes(std::size_t n) {
    Bytes out;
    while (n-- > 0 && !empty()) out.push_back(byte());
    return out;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

}  // namespace pollwick::fuzzing
