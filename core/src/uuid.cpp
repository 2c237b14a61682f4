#include "pollwick/core/uuid.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include <fmt/format.h>

#include "pollwick/core/bytes/hex.hpp"
#include "pollwick/core/hasher.hpp"

namespace pollwick {
namespace {

bool isHyphenPosition(std::size_t i) { return i == 8 || i == 13 || i == 18 || i == 23; }

}  // namespace

std::string RandomSourceError::message() const {
  return fmt::format("Couldn't read the system's random source: {}.", std::system_category().message(code));
}

UUID UUID::random() {
  UUID uuid;
  std::size_t filled = 0;
  while (filled < uuid.bytes.size()) {
    const ssize_t n = getrandom(uuid.bytes.data() + filled, uuid.bytes.size() - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail(RandomSourceError{errno});
    }
    filled += static_cast<std::size_t>(n);
  }
  uuid.bytes[6] = static_cast<std::uint8_t>((uuid.bytes[6] & 0x0F) | 0x40);  // version 4
  uuid.bytes[8] = static_cast<std::uint8_t>((uuid.bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  return uuid;
}

std::optional<UUID> UUID::parse(std::string_view text) {
  if (text.size() != 36) return std::nullopt;
  UUID uuid;
  std::size_t byte = 0;
  for (std::size_t i = 0; i < text.size();) {
    if (isHyphenPosition(i)) {
      if (text[i] != '-') return std::nullopt;
      ++i;
      continue;
    }
    const int high = Hex::digitValue(text[i]);
    const int low = Hex::digitValue(text[i + 1]);  // groups have even lengths: a pair never straddles a hyphen
    if (high < 0 || low < 0) return std::nullopt;
    uuid.bytes[byte++] = static_cast<std::uint8_t>(high << 4 | low);
    i += 2;
  }
  return uuid;
}

std::size_t hashValue(const UUID& uuid) {
  Hasher h;
  for (std::size_t i = 0; i < uuid.bytes.size(); i += sizeof(std::uint64_t)) {
    std::uint64_t word = 0;
    std::memcpy(&word, uuid.bytes.data() + i, sizeof word);
    h.add(word);
  }
  return h.value();
}

std::string UUID::text() const {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(digits[bytes[i] >> 4]);
    out.push_back(digits[bytes[i] & 0x0F]);
  }
  return out;
}

}  // namespace pollwick
