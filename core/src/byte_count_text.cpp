#include "pollwick/core/byte_count_text.hpp"

#include <array>
#include <string_view>

#include <fmt/format.h>

namespace pollwick {

std::string byteCountText(double bytes) {
  if (bytes >= 1048576) return fmt::format("{:.2f} MB", bytes / 1048576);
  if (bytes >= 1024) return fmt::format("{:.1f} KB", bytes / 1024);
  return fmt::format("{:.0f} B", bytes);
}

std::string countedText(std::int64_t count, std::string_view singular, std::string_view plural) {
  return fmt::format("{} {}", count, count == 1 || count == -1 ? singular : plural);
}

std::string decimalByteCountText(std::int64_t bytes) {
  // The magnitude as unsigned, so that the smallest 64-bit value has one too.
  const bool negative = bytes < 0;
  const std::uint64_t magnitude = negative ? 0 - static_cast<std::uint64_t>(bytes) : static_cast<std::uint64_t>(bytes);
  const std::string_view sign = negative ? "-" : "";
  if (magnitude < 1000) {
    return fmt::format("{}{}", sign, countedText(static_cast<std::int64_t>(magnitude), "byte", "bytes"));
  }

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
