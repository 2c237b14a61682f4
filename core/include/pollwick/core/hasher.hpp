#pragma once

// Hash combining for value records whose hash must agree with their equality.
// Hashes serve in-memory sets and tables only; no file or message carries them.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

namespace pollwick {

class Hasher {
 public:
  void add(std::uint64_t v) {
    // 64-bit mix (splitmix64 finaliser) folded into the running state.
    v += 0x9E3779B97F4A7C15ull;
    v = (v ^ (v >> 30)) * 0xBF58476D1CE4E5B9ull;
    v = (v ^ (v >> 27)) * 0x94D049BB133111EBull;
    v ^= v >> 31;
    state_ = (state_ ^ v) * 0x100000001B3ull + 0x9E3779B97F4A7C15ull;
  }
  void addSigned(std::int64_t v) { add(static_cast<std::uint64_t>(v)); }
  // Floats hash by number: 0.0 and -0.0 alike.
  void addDouble(double v) { add(std::hash<double>{}(v == 0.0 ? 0.0 : v)); }
  void addText(std::string_view text) { add(std::hash<std::string_view>{}(text)); }

  std::size_t value() const { return static_cast<std::size_t>(state_); }

 private:
  std::uint64_t state_ = 0xCBF29CE484222325ull;
};

// The hash of a text for unordered containers keyed by std::string and
// searched with a std::string_view as well (give std::equal_to<> as their
// key equality).
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const noexcept {
    Hasher h;
    h.addText(text);
    return h.value();
  }
};

}  // namespace pollwick
