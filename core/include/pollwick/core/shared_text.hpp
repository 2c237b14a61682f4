#pragma once

// An immutable text shared by reference count: records that repeat the same
// text (a device's key and label on each of its transfers) hold one copy of
// it. Copying one costs an atomic increment; it compares, orders and hashes
// by value, so it reads like the text it holds. The empty text holds nothing
// and allocates nothing.
//
// TextInterner hands out one shared object per distinct text: a reader that
// interns what it builds keeps one copy of each text however many records
// carry it. An interner has no lock; its owner serialises its use.

#include <atomic>
#include <compare>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "pollwick/core/hasher.hpp"

namespace pollwick {

class SharedText {
 public:
  SharedText() noexcept = default;
  SharedText(std::string_view text);  // NOLINT(google-explicit-constructor)
  SharedText(const std::string& text) : SharedText(std::string_view(text)) {}  // NOLINT
  SharedText(const char* text) : SharedText(std::string_view(text)) {}         // NOLINT
  SharedText(std::nullptr_t) = delete;

  SharedText(const SharedText& other) noexcept : block_(other.block_) { retain(); }
  SharedText(SharedText&& other) noexcept : block_(other.block_) { other.block_ = nullptr; }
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
  ~SharedText() { release(); }

  void swap(SharedText& other) noexcept { std::swap(block_, other.block_); }

  const char* data() const noexcept { return block_ != nullptr ? block_->text() : ""; }
  std::size_t size() const noexcept { return block_ != nullptr ? block_->size : 0; }
  bool empty() const noexcept { return block_ == nullptr; }
  std::string_view view() const noexcept { return {data(), size()}; }
  std::string str() const { return std::string(view()); }
  operator std::string_view() const noexcept { return view(); }  // NOLINT(google-explicit-constructor)
  explicit operator std::string() const { return str(); }

  const char* begin() const noexcept { return data(); }
  const char* end() const noexcept { return data() + size(); }
  bool starts_with(std::string_view prefix) const noexcept { return view().starts_with(prefix); }
  bool ends_with(std::string_view suffix) const noexcept { return view().ends_with(suffix); }

  // Whether both hold the very same copy (two empty texts do).
  bool sharesStorageWith(const SharedText& other) const noexcept { return block_ == other.block_; }

  friend bool operator==(const SharedText& a, const SharedText& b) noexcept {
    return a.block_ == b.block_ || a.view() == b.view();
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

  void retain() const noexcept {
    if (block_ != nullptr) block_->references.fetch_add(1, std::memory_order_relaxed);
  }
  void release() noexcept;

  Block* block_ = nullptr;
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
