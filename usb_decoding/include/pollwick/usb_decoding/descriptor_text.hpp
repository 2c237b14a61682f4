#pragma once

// `DescriptorText`: an immutable text of a decoded descriptor (the name,
// display, meaning and data type of a field, the name and meaning of a bit
// run, the name, summary and reference of a descriptor).
//
// Most of these texts are fixed: the same field names, data types,
// references and sentences appear in every descriptor decoded. A text made
// from a string literal refers to the literal instead of copying it; any
// other text is copied, into the object itself up to `inlineCapacity` bytes
// and into one heap block beyond. Decoding a descriptor thus allocates only
// for the long texts it composes.
//
// It reads like a `std::string_view`, converts to one and to `std::string`,
// compares with every kind of string, formats with {fmt} and writes JSON as
// a string.
//
// Literals: an array of const chars is taken to be a string literal (or
// other text of static storage) and is not copied. Text kept in a local
// `const char` array must be passed as a `std::string_view`; text with a
// static lifetime held as a view is passed through `fixed`.

#include <compare>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iosfwd>
#include <string>
#include <string_view>
#include <type_traits>

#include <fmt/format.h>
#include <nlohmann/json_fwd.hpp>

namespace pollwick {

class DescriptorText {
 public:
  using value_type = char;
  using size_type = std::size_t;
  static constexpr std::size_t npos = std::string_view::npos;

  // Longest text kept inside the object.
  static constexpr std::size_t inlineCapacity = 22;

  // The empty text.
  constexpr DescriptorText() noexcept : u_{.far = {Kind::fixed, "", 0}} {}

  // A string literal: referred to, not copied.
  template <std::size_t N>
  [[gnu::always_inline]] constexpr DescriptorText(const char (&literal)[N]) noexcept  // NOLINT
      : u_{.far = {Kind::fixed, literal, std::char_traits<char>::length(literal)}} {}
  // Texts of any other kind are copied.
  template <std::size_t N>
  DescriptorText(char (&text)[N]) : DescriptorText(std::string_view(text)) {}  // NOLINT
  template <class P>
    requires(std::same_as<P, const char*> || std::same_as<P, char*>)
  DescriptorText(P text) : DescriptorText(std::string_view(text)) {}  // NOLINT
  DescriptorText(const std::string& text) : DescriptorText(std::string_view(text)) {}  // NOLINT
  DescriptorText(std::string_view text) {  // NOLINT(google-explicit-constructor)
    if (text.size() <= inlineCapacity) {
      u_.near.kind = Kind::inlined;  // the inline member becomes the active one
      u_.near.size = static_cast<std::uint8_t>(text.size());
      if (!text.empty()) std::memcpy(u_.near.chars, text.data(), text.size());
    } else {
      copyToHeap(text);
    }
  }

  // Text of static storage (a constant, a table built once for the life of
  // the program): referred to, not copied.
  static constexpr DescriptorText fixed(std::string_view staticText) noexcept {
    return DescriptorText(Fixed{}, staticText);
  }

  DescriptorText(const DescriptorText& other) : u_(other.u_) {
    if (kind() == Kind::heap) copyToHeap(other.view());
  }
  // A moved-from text keeps its value unless it owned a heap block.
  DescriptorText(DescriptorText&& other) noexcept : u_(other.u_) {
    if (kind() == Kind::heap) other.release();
  }
  DescriptorText& operator=(const DescriptorText& other) {
    if (this != &other) *this = DescriptorText(other);
    return *this;
  }
  DescriptorText& operator=(DescriptorText&& other) noexcept {
    if (this != &other) {
      if (kind() == Kind::heap) delete[] u_.far.data;
      u_ = other.u_;
      if (kind() == Kind::heap) other.release();
    }
    return *this;
  }
  constexpr ~DescriptorText() {
    if (u_.far.kind == Kind::heap) destroy();
  }

  std::string_view view() const noexcept {
    return kind() == Kind::inlined ? std::string_view(u_.near.chars, u_.near.size)
                                   : std::string_view(u_.far.data, u_.far.size);
  }
  operator std::string_view() const noexcept { return view(); }  // NOLINT(google-explicit-constructor)
  operator std::string() const { return std::string(view()); }   // NOLINT(google-explicit-constructor)
  std::string str() const { return std::string(view()); }

  const char* data() const noexcept { return view().data(); }
  std::size_t size() const noexcept { return view().size(); }
  std::size_t length() const noexcept { return size(); }
  bool empty() const noexcept { return size() == 0; }
  const char* begin() const noexcept { return data(); }
  const char* end() const noexcept { return data() + size(); }
  char operator[](std::size_t i) const noexcept { return view()[i]; }
  char front() const noexcept { return view().front(); }
  char back() const noexcept { return view().back(); }
  bool starts_with(std::string_view s) const noexcept { return view().starts_with(s); }  // NOLINT
  bool ends_with(std::string_view s) const noexcept { return view().ends_with(s); }      // NOLINT
  bool contains(std::string_view s) const noexcept { return view().find(s) != std::string_view::npos; }
  std::size_t find(std::string_view s, std::size_t from = 0) const noexcept { return view().find(s, from); }
  std::size_t find(char c, std::size_t from = 0) const noexcept { return view().find(c, from); }
  std::size_t rfind(std::string_view s, std::size_t from = npos) const noexcept { return view().rfind(s, from); }
  std::size_t rfind(char c, std::size_t from = npos) const noexcept { return view().rfind(c, from); }
  std::size_t find_first_of(std::string_view s, std::size_t from = 0) const noexcept {  // NOLINT
    return view().find_first_of(s, from);
  }
  std::size_t find_last_of(std::string_view s, std::size_t from = npos) const noexcept {  // NOLINT
    return view().find_last_of(s, from);
  }
  std::size_t find_first_not_of(std::string_view s, std::size_t from = 0) const noexcept {  // NOLINT
    return view().find_first_not_of(s, from);
  }
  int compare(std::string_view s) const noexcept { return view().compare(s); }
  char at(std::size_t i) const { return view().at(i); }
  std::string substr(std::size_t from, std::size_t count = std::string_view::npos) const {
    return std::string(view().substr(from, count));
  }

  friend bool operator==(const DescriptorText& a, const DescriptorText& b) noexcept { return a.view() == b.view(); }
  template <class T>
    requires(!std::same_as<T, DescriptorText> && std::is_convertible_v<const T&, std::string_view>)
  friend bool operator==(const DescriptorText& a, const T& b) noexcept {
    return a.view() == std::string_view(b);
  }
  friend std::strong_ordering operator<=>(const DescriptorText& a, const DescriptorText& b) noexcept {
    return a.view() <=> b.view();
  }
  template <class T>
    requires(!std::same_as<T, DescriptorText> && std::is_convertible_v<const T&, std::string_view>)
  friend std::strong_ordering operator<=>(const DescriptorText& a, const T& b) noexcept {
    return a.view() <=> std::string_view(b);
  }

  friend std::string operator+(const DescriptorText& a, std::string_view b) {
    std::string out;
    out.reserve(a.size() + b.size());
    return out.append(a.view()).append(b);
  }
  friend std::string operator+(std::string_view a, const DescriptorText& b) {
    std::string out;
    out.reserve(a.size() + b.size());
    return out.append(a).append(b.view());
  }
  friend std::string operator+(const DescriptorText& a, const DescriptorText& b) { return a + b.view(); }
  friend std::string operator+(const DescriptorText& a, const char* b) { return a + std::string_view(b); }
  friend std::string operator+(const char* a, const DescriptorText& b) { return std::string_view(a) + b; }
  friend std::string operator+(const DescriptorText& a, const std::string& b) { return a + std::string_view(b); }
  friend std::string operator+(const std::string& a, const DescriptorText& b) { return std::string_view(a) + b; }

 private:
  enum class Kind : std::uint8_t { fixed, inlined, heap };
  struct Fixed {};

  // Both forms start with their kind, so it can be read through either
  // (they share that initial member).
  struct Far {  // fixed and heap texts
    Kind kind;
    const char* data;
    std::size_t size;
  };
  struct Near {  // inline texts
    Kind kind;
    std::uint8_t size;
    char chars[inlineCapacity];
  };
  union Storage {
    Far far;
    Near near;
  };
  static_assert(sizeof(Near) == sizeof(Far));

  constexpr DescriptorText(Fixed, std::string_view staticText) noexcept
      : u_{.far = {Kind::fixed, staticText.data(), staticText.size()}} {}

  Kind kind() const noexcept { return u_.far.kind; }
  // Makes this object a heap text holding a copy of `text`.
  void copyToHeap(std::string_view text);
  void destroy() noexcept {
    if (kind() == Kind::heap) delete[] u_.far.data;
    release();
  }
  // Leaves this object the empty text without freeing anything.
  void release() noexcept { u_.far = {Kind::fixed, "", 0}; }

  Storage u_;
};

std::ostream& operator<<(std::ostream& out, const DescriptorText& text);
// JSON: a string.
void to_json(nlohmann::json& j, const DescriptorText& text);  // NOLINT(readability-identifier-naming)

}  // namespace pollwick

template <>
struct fmt::formatter<pollwick::DescriptorText> : fmt::formatter<fmt::string_view> {
  template <class Context>
  auto format(const pollwick::DescriptorText& text, Context& ctx) const {
    return fmt::formatter<fmt::string_view>::format(fmt::string_view(text.data(), text.size()), ctx);
  }
};

template <>
struct std::hash<pollwick::DescriptorText> {
  std::size_t operator()(const pollwick::DescriptorText& text) const noexcept {
    return std::hash<std::string_view>{}(text.view());
  }
};
