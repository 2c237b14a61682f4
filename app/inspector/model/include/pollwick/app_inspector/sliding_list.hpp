#pragma once

#include <cstddef>
#include <span>
#include <utility>
#include <vector>

namespace pollwick {

// A list that grows at its end and shrinks at its front, kept in one block so
// that it reads as a span. Dropping from the front releases the elements and
// leaves their slots; once the block is full, the live part moves down over a
// dead front of at least a quarter of it rather than the block growing, so
// each element moves O(1) times on average and the room stays near the
// largest size the list had.
template <class T>
class SlidingList {
 public:
  std::size_t size() const { return items_.size() - front_; }
  bool empty() const { return size() == 0; }
  const T& operator[](std::size_t i) const { return items_[front_ + i]; }
  T& operator[](std::size_t i) { return items_[front_ + i]; }
  const T& front() const { return items_[front_]; }
  const T& back() const { return items_.back(); }
  std::span<const T> view() const { return std::span<const T>(items_).subspan(front_); }

  void push_back(T item) {
    if (items_.size() == items_.capacity() && front_ > 0 && front_ >= items_.size() / 4) {
      items_.erase(items_.begin(), items_.begin() + static_cast<std::ptrdiff_t>(front_));
      front_ = 0;
    }
    items_.push_back(std::move(item));
  }
  // Drops the first n elements (n ≤ size()); each is released at once.
  void dropFront(std::size_t n) {
    for (std::size_t i = front_; i < front_ + n; ++i) items_[i] = T{};
    front_ += n;
    if (front_ == items_.size()) clear();
  }
  // Keeps the first n elements (n ≤ size()).
  void truncate(std::size_t n) {
    items_.resize(front_ + n);
    if (n == 0) clear();
  }
  // Empties the list and keeps its room.
  void clear() {
    items_.clear();
    front_ = 0;
  }
  void reserve(std::size_t n) { items_.reserve(front_ + n); }
  std::size_t capacity() const { return items_.capacity(); }

 private:
  std::vector<T> items_;
  std::size_t front_ = 0;
};

}  // namespace pollwick
