#pragma once

// An immutable text shared by reference count: records that repeat the same
// text (a device's key and label on each of its transfers) hold one copy of
// it. A short text (up to 14 bytes) sits inside the object and allocates
// nothing; copying a longer one costs an atomic increment. It compares,
// orders and hashes by value, so it reads like the text it holds.
//
// TextInterner hands out one shared object per distinct text: a reader that
// interns what it builds keeps one copy of each text however many records
// carry it. An interner has no lock; its owner serialises its use.

#include <array>
#include <atomic>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "pollwick/core/hasher.hpp"

namespace pollwick {

class SharedText {
 public:
  // Texts up to this many bytes sit inside the object, as in a string's
  // short buffer; longer ones are held once on the heap and shared.
  static constexpr std::size_t inlineCapacity = 14;

  SharedText() noexcept = default;
  SharedText(std::string_view text);  // NOLINT(google-explicit-constructor)
  SharedText(const std::string& text) : SharedText(std::string_view(text)) {}  // NOLINT
  SharedText(const char* text) : SharedText(std::string_view(text)) {}         // NOLINT
  SharedText(std::nullptr_t) = delete;

  SharedText(const SharedText& other) noexcept : bytes_(other.bytes_) { retain(); }
  SharedText(SharedText&& other) noexcept : bytes_(other.bytes_) { other.bytes_ = {}; }
  SharedText& operator=(const SharedText& other) noexcept {
    SharedText copy(other);
    swap(copy);
    return *this;
  }
  SharedText& operator=(SharedText&& other) noexcept {
    SharedText taken(std::move(other));
    swap(taken);
    return *this;
  }
  // Only a shared copy has anything to let go of; an inline text ends here.
  ~SharedText() {
    if (isShared()) release();
  }

  void swap(SharedText& other) noexcept { std::swap(bytes_, other.bytes_); }

  // The text is followed by a NUL byte.
  const char* data() const noexcept { return isShared() ? block()->text() : bytes_.data(); }
  std::size_t size() const noexcept {
    return isShared() ? block()->size : static_cast<std::size_t>(bytes_[tagByte]);
  }
  bool empty() const noexcept { return size() == 0; }
  std::string_view view() const noexcept { return {data(), size()}; }
  std::string str() const { return std::string(view()); }
  operator std::string_view() const noexcept { return view(); }  // NOLINT(google-explicit-constructor)
  explicit operator std::string() const { return str(); }

  const char* begin() const noexcept { return data(); }
  const char* end() const noexcept { return data() + size(); }
  bool starts_with(std::string_view prefix) const noexcept { return view().starts_with(prefix); }
  bool ends_with(std::string_view suffix) const noexcept { return view().ends_with(suffix); }

  // Whether neither holds a copy of the text of its own: both hold the very
  // same shared copy, or both hold the same short text inside themselves.
  bool sharesStorageWith(const SharedText& other) const noexcept { return sameBytes(other); }
  // Whether the text is held on the heap, shared by its copies.
  bool isShared() const noexcept { return bytes_[tagByte] == sharedTag; }

  friend bool operator==(const SharedText& a, const SharedText& b) noexcept {
    return a.sameBytes(b) || a.view() == b.view();
  }
  friend bool operator==(const SharedText& a, std::string_view b) noexcept { return a.view() == b; }
  friend bool operator==(const SharedText& a, const std::string& b) noexcept { return a.view() == b; }
  friend bool operator==(const SharedText& a, const char* b) noexcept { return a.view() == b; }
  friend std::strong_ordering operator<=>(const SharedText& a, const SharedText& b) noexcept {
    return a.view() <=> b.view();
  }
  friend std::strong_ordering operator<=>(const SharedText& a, std::string_view b) noexcept {
    return a.view() <=> b;
  }

 private:
  struct Block {
    std::atomic<std::size_t> references;
    std::size_t size;
    char* text() noexcept { return reinterpret_cast<char*>(this + 1); }
  };

  // The last byte is the inline text's size, or `sharedTag` when the first
  // bytes hold a pointer to a shared Block. All zeros: the empty text.
  static constexpr std::size_t tagByte = 15;
  static constexpr char sharedTag = static_cast<char>(0x7F);

  Block* block() const noexcept {
    Block* b;
    std::memcpy(&b, bytes_.data(), sizeof b);
    return b;
  }
  void retain() const noexcept {
    if (isShared()) block()->references.fetch_add(1, std::memory_order_relaxed);
  }
  void release() noexcept;
  // The 16 bytes compared as two words (an array comparison calls memcmp).
  bool sameBytes(const SharedText& other) const noexcept {
    std::uint64_t a[2];
    std::uint64_t b[2];
    std::memcpy(a, bytes_.data(), sizeof a);
    std::memcpy(b, other.bytes_.data(), sizeof b);
    return ((a[0] ^ b[0]) | (a[1] ^ b[1])) == 0;
  }

  alignas(8) std::array<char, 16> bytes_{};
};

inline void swap(SharedText& a, SharedText& b) noexcept { a.swap(b); }

// Hashes as TextHash does, so both serve one container with
// std::equal_to<> as its key equality.
struct SharedTextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const noexcept { return TextHash{}(text); }
  std::size_t operator()(const SharedText& text) const noexcept { return TextHash{}(text.view()); }
};

class TextInterner {
 public:
  // The shared copy of `text`, made on first sight.
  SharedText intern(std::string_view text);
  // Replaces `text` with the shared copy of its text (or makes it the copy
  // the next ones get).
  void intern(SharedText& text);
  // Distinct non-empty texts held.
  std::size_t size() const { return texts_.size(); }

 private:
  std::unordered_set<SharedText, SharedTextHash, std::equal_to<>> texts_;
};

}  // namespace pollwick

template <>
struct std::hash<pollwick::SharedText> {
  std::size_t operator()(const pollwick::SharedText& t) const noexcept { return std::hash<std::string_view>{}(t.view()); }
};
