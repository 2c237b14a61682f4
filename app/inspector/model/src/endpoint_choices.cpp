#include "pollwick/app_inspector/endpoint_choices.hpp"

#include <algorithm>

#include "pollwick/app_inspector/transfer_filter.hpp"

namespace pollwick {

bool EndpointChoices::refresh(const CaptureStore& store) {
  const auto total = static_cast<std::uint64_t>(store.totalCount());
  const auto shown = static_cast<std::size_t>(std::min(store.count(), window));
  if (!counted_ || store.generation() != generation_ || total < seenEnd_ || total - seenEnd_ >= shown) {
    recount(store);
    return collect();
  }
  if (total == seenEnd_) return false;
  // The transfers appended since the last refresh, all still retained
  // (fewer of them than the window).
  const std::uint64_t oldest = total - static_cast<std::uint64_t>(store.count());
  for (std::uint64_t sequence = seenEnd_; sequence < total; ++sequence) {
    add(endpointKey(store[static_cast<std::int64_t>(sequence - oldest)]));
  }
  seenEnd_ = total;
  std::size_t leaving = windowKeys_.size() > shown ? windowKeys_.size() - shown : 0;
  for (std::size_t i = 0; i < leaving; ++i) --counts_[windowKeys_[i]];
  windowKeys_.dropFront(leaving);
  return collect();
}

void EndpointChoices::recount(const CaptureStore& store) {
  counted_ = true;
  generation_ = store.generation();
  seenEnd_ = static_cast<std::uint64_t>(store.totalCount());
  counts_.fill(0);
  windowKeys_.clear();
  const std::int64_t count = store.count();
  const std::int64_t first = count - std::min(count, window);
  windowKeys_.reserve(static_cast<std::size_t>(count - first));
  for (std::int64_t position = first; position < count; ++position) add(endpointKey(store[position]));
}

void EndpointChoices::add(std::uint16_t key) {
  // Keys are at most 0x1FF (an address, or one of the two unseen endpoints).
  key &= 0x1FF;
  ++counts_[key];
  windowKeys_.push_back(key);
}

bool EndpointChoices::collect() {
  std::vector<std::uint16_t> keys;
  keys.reserve(keys_.size() + 4);
  for (std::size_t key = 0; key < counts_.size(); ++key) {
    if (counts_[key] > 0) keys.push_back(static_cast<std::uint16_t>(key));
  }
  if (keys == keys_) return false;
  keys_ = std::move(keys);
  return true;
}

}  // namespace pollwick
