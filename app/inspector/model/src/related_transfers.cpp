#include "pollwick/app_inspector/related_transfers.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace pollwick {

namespace related_transfers_detail {

// Both captured with as many bytes, or neither captured (withheld and
// unavailable payloads agree with each other).
bool payloadsAgree(const PayloadState& a, const PayloadState& b) {
  const auto* x = a.capturedPayload();
  const auto* y = b.capturedPayload();
  if (x == nullptr || y == nullptr) return x == nullptr && y == nullptr;
  return x->bytes.size() == y->bytes.size();
}

bool sameStream(const TransferEvent& a, const TransferEvent& b) {
  return a.direction == b.direction && a.streamEndpoint() == b.streamEndpoint() && a.deviceKey == b.deviceKey;
}

}  // namespace related_transfers_detail

TransferPointer Related::partner(const TransferEvent& shown, const CaptureStore& store, double window) {
  const double t = shown.timestamp;
  const std::int64_t n = store.count();
  const std::int64_t s = store.firstIndex(t);
  if (shown.direction == TransferDirection::deviceToHost) {
    // An IN transfer looks back for the newest OUT of its device.
    for (std::int64_t i = std::min(n - 1, s); i >= 0; --i) {
      const TransferEvent& c = store[i];
      if (t - c.timestamp > window) return nullptr;
      if (c.id == shown.id || c.direction == TransferDirection::deviceToHost || c.timestamp > t) continue;
      if (c.deviceKey != shown.deviceKey) continue;
      return store.pointer(i);
    }
    return nullptr;
  }
  // An OUT transfer looks ahead for the first IN of its device, unless
  // another OUT went to the device first.
  for (std::int64_t i = s; i < n; ++i) {
    const TransferEvent& c = store[i];
    if (c.timestamp - t > window) return nullptr;
    if (c.id == shown.id || c.deviceKey != shown.deviceKey) continue;
    if (c.direction == TransferDirection::deviceToHost) return store.pointer(i);
    if (c.timestamp > t) return nullptr;
  }
  return nullptr;
}

TransferPointer Related::previousOnEndpoint(const TransferEvent& shown, const CaptureStore& store) {
  namespace d = related_transfers_detail;
  const std::int64_t s = std::min(store.firstIndex(shown.timestamp), store.count());
  const std::int64_t last = std::max<std::int64_t>(0, s - endpointWalkLimit);
  for (std::int64_t i = s - 1; i >= last; --i) {
    const TransferEvent& c = store[i];
    if (c.id == shown.id || !d::sameStream(c, shown) || !d::payloadsAgree(c.payload, shown.payload)) continue;
    return store.pointer(i);
  }
  return nullptr;
}

TransferPointer Related::nextOnEndpoint(const TransferEvent& shown, const CaptureStore& store) {
  namespace d = related_transfers_detail;
  const std::int64_t s = store.firstIndex(shown.timestamp);
  const std::int64_t end = std::min(store.count(), s + endpointWalkLimit);
  for (std::int64_t i = s; i < end; ++i) {
    const TransferEvent& c = store[i];
    if (c.id <= shown.id || c.timestamp < shown.timestamp || !d::sameStream(c, shown)) continue;
    return store.pointer(i);
  }
  return nullptr;
}

std::vector<Related::Item> Related::items(const TransferEvent& shown, const CaptureStore& store, double window) {
  std::vector<Item> out;
  if (auto p = partner(shown, store, window)) {
    const auto relation = shown.direction == TransferDirection::deviceToHost ? possibleRequest : possibleResponse;
    out.push_back({std::move(p), relation});
  }
  if (auto p = previousOnEndpoint(shown, store)) out.push_back({std::move(p), previousOnThisEndpoint});
  if (auto p = nextOnEndpoint(shown, store)) out.push_back({std::move(p), nextOnThisEndpoint});
  return out;
}

std::string Related::idText(const TransferEvent& item) { return fmt::format("#{}", item.id); }

std::string Related::endpointText(const TransferEvent& item) {
  const std::string_view arrow = item.direction == TransferDirection::deviceToHost ? "↓" : "↑";
  return fmt::format("{} EP {} · {} B", arrow, item.endpointText(), item.byteCount());
}

std::string Related::offsetText(const TransferEvent& item, const TransferEvent& shown) {
  return fmt::format("{:+.3f} ms", (item.timestamp - shown.timestamp) * 1000);
}

const std::vector<Related::Item>& RelatedCache::items(const TransferEvent& shown, const CaptureStore& store) {
  const Key key{store.stamp(), shown.id};
  if (key_ != key) {
    items_ = Related::items(shown, store, Related::detailWindow);
    key_ = key;
    ++searches_;
  }
  return items_;
}

}  // namespace pollwick
