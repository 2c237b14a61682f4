#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <utility>
#include <vector>

namespace pollwick {

// A ring of fixed capacity: position 0 is the oldest element, count() − 1 the
// newest. Once full, each append overwrites the oldest element and returns it.
template <class Element>
class RingBuffer {
 public:
  // A capacity below 1 is taken as 1. Room for min(capacity, 4096) elements is
  // reserved at once; more grows on demand (doubling) up to the capacity,
  // never beyond it.
  explicit RingBuffer(std::int64_t capacity) : capacity_(std::max<std::int64_t>(capacity, 1)) {
    storage_.reserve(static_cast<std::size_t>(std::min<std::int64_t>(capacity_, 4096)));
  }

  std::optional<Element> append(Element element) {
    if (static_cast<std::int64_t>(storage_.size()) < capacity_) {
      if (storage_.size() == storage_.capacity()) {
        storage_.reserve(static_cast<std::size_t>(
            std::min<std::int64_t>(capacity_, std::max<std::int64_t>(count() * 2, 1))));
      }
      storage_.push_back(std::move(element));
      return std::nullopt;
    }
    std::optional<Element> out(std::move(storage_[static_cast<std::size_t>(head_)]));
    storage_[static_cast<std::size_t>(head_)] = std::move(element);
    head_ = head_ + 1 == capacity_ ? 0 : head_ + 1;
    return out;
  }

  // Empties the ring, keeping its reserved room and capacity.
  void removeAll() {
    storage_.clear();
    head_ = 0;
  }

  std::int64_t count() const { return static_cast<std::int64_t>(storage_.size()); }
  std::int64_t capacity() const { return capacity_; }
  std::int64_t head() const { return head_; }
  bool isEmpty() const { return storage_.empty(); }
  bool isFull() const { return count() == capacity_; }

  // The element at a position from 0 (oldest) to count() − 1 (newest).
  const Element& operator[](std::int64_t position) const { return storage_[slot(position)]; }
  Element& operator[](std::int64_t position) { return storage_[slot(position)]; }
  const Element& oldest() const { return (*this)[0]; }
  const Element& newest() const { return (*this)[count() - 1]; }

  class const_iterator {
   public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = Element;
    using difference_type = std::ptrdiff_t;
    using pointer = const Element*;
    using reference = const Element&;
    const_iterator() = default;
    const_iterator(const RingBuffer* ring, std::int64_t position) : ring_(ring), position_(position) {}
    reference operator*() const { return (*ring_)[position_]; }
    pointer operator->() const { return &(*ring_)[position_]; }
    reference operator[](difference_type n) const { return (*ring_)[position_ + n]; }
    const_iterator& operator++() { ++position_; return *this; }
    const_iterator operator++(int) { auto t = *this; ++position_; return t; }
    const_iterator& operator--() { --position_; return *this; }
    const_iterator operator--(int) { auto t = *this; --position_; return t; }
    const_iterator& operator+=(difference_type n) { position_ += n; return *this; }
    const_iterator& operator-=(difference_type n) { position_ -= n; return *this; }
    friend const_iterator operator+(const_iterator i, difference_type n) { return i += n; }
    friend const_iterator operator+(difference_type n, const_iterator i) { return i += n; }
    friend const_iterator operator-(const_iterator i, difference_type n) { return i -= n; }
    friend difference_type operator-(const const_iterator& a, const const_iterator& b) {
      return static_cast<difference_type>(a.position_ - b.position_);
    }
    friend bool operator==(const const_iterator& a, const const_iterator& b) { return a.position_ == b.position_; }
    friend auto operator<=>(const const_iterator& a, const const_iterator& b) { return a.position_ <=> b.position_; }

   private:
    const RingBuffer* ring_ = nullptr;
    std::int64_t position_ = 0;
  };
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, count()}; }

 private:
  std::size_t slot(std::int64_t position) const {
    std::int64_t s = head_ + position;
    if (s >= capacity_) s -= capacity_;
    return static_cast<std::size_t>(s);
  }

  std::vector<Element> storage_;
  std::int64_t head_ = 0;
  std::int64_t capacity_;
};

}  // namespace pollwick
