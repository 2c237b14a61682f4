#include "pollwick/remote_wire/transfer_error.hpp"

#include <array>
#include <string_view>

#include <fmt/format.h>

#include "pollwick/core/hasher.hpp"

namespace pollwick {

std::string TransferError::message() const {
  switch (kind) {
    case Kind::unsafePath: return fmt::format("The path {} isn't allowed in a transfer.", text);
    case Kind::tooLarge: return byteCountText(count) + " is over the transfer size limit.";
    case Kind::tooManyFiles: return fmt::format("{} files is over the limit for one transfer.", count);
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

std::string byteCountText(std::int64_t bytes) {
  // The magnitude as unsigned, so that the smallest 64-bit value has one too.
  const bool negative = bytes < 0;
  const std::uint64_t magnitude = negative ? 0 - static_cast<std::uint64_t>(bytes) : static_cast<std::uint64_t>(bytes);
  const std::string_view sign = negative ? "-" : "";
  if (magnitude < 1000) return fmt::format("{}{} {}", sign, magnitude, magnitude == 1 ? "byte" : "bytes");

  struct Unit {
    std::string_view name;
    std::uint64_t size;
    int decimals;
  };
  constexpr std::array<Unit, 6> units{{
      {"KB", 1'000ULL, 0},
      {"MB", 1'000'000ULL, 1},
      {"GB", 1'000'000'000ULL, 2},
      {"TB", 1'000'000'000'000ULL, 2},
      {"PB", 1'000'000'000'000'000ULL, 2},
      {"EB", 1'000'000'000'000'000'000ULL, 2},
  }};
  std::size_t u = 0;
  while (u + 1 < units.size() && magnitude >= units[u + 1].size) ++u;
  for (;; ++u) {
    const Unit& unit = units[u];
    std::uint64_t scale = 1;
    for (int i = 0; i < unit.decimals; ++i) scale *= 10;
    // Hundredths or tenths (or wholes) of the unit, rounded half up; the sum
    // cannot overflow in 128 bits.
    const std::uint64_t step = unit.size / scale;
    const auto steps = static_cast<std::uint64_t>((static_cast<unsigned __int128>(magnitude) + step / 2) / step);
    if (steps >= 1000 * scale && u + 1 < units.size()) continue;  // 1000 of this unit: the next one
    std::uint64_t whole = steps / scale;
    std::uint64_t fraction = steps % scale;
    int digits = unit.decimals;
    while (digits > 0 && fraction % 10 == 0) {
      fraction /= 10;
      --digits;
    }
    if (digits == 0) return fmt::format("{}{} {}", sign, whole, unit.name);
    return fmt::format("{}{}.{:0{}} {}", sign, whole, fraction, digits, unit.name);
  }
}

}  // namespace pollwick
