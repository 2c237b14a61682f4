#pragma once

// The transfers listed beside a shown one, Qt-free: its request or response
// partner estimated from timing on the same device, and the previous and the
// next transfer on its endpoint. The searches walk the store by position
// from the shown transfer's time; each endpoint walk looks at no more than
// `endpointWalkLimit` transfers, so a lone transfer in a full live store
// never scans the whole ring. The previous transfer on the endpoint (same
// device, endpoint key, direction and captured length) is also the payload
// compared with.
//
// Main-thread only, like the stores it reads.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pollwick/capture/capture_store.hpp"

namespace pollwick {

struct Related {
  static constexpr double detailWindow = 0.25;
  static constexpr std::int64_t endpointWalkLimit = 20000;

  static constexpr std::string_view possibleRequest = "possible request (estimated)";
  static constexpr std::string_view possibleResponse = "possible response (estimated)";
  static constexpr std::string_view previousOnThisEndpoint = "previous on this endpoint";
  static constexpr std::string_view nextOnThisEndpoint = "next on this endpoint";

  struct Item {
    TransferPointer event;
    std::string_view relation;  // one of the four relation texts
    friend bool operator==(const Item&, const Item&) = default;
  };

  // The partner (if any), then the previous and the next transfer on the
  // endpoint (each if any).
  static std::vector<Item> items(const TransferEvent& shown, const CaptureStore& store, double window);
  static TransferPointer previousOnEndpoint(const TransferEvent& shown, const CaptureStore& store);
  static TransferPointer nextOnEndpoint(const TransferEvent& shown, const CaptureStore& store);
  static TransferPointer partner(const TransferEvent& shown, const CaptureStore& store, double window);

  // A row's texts: "#<id>"; "↓ EP 0x81 · 8 B"; the offset from the shown
  // transfer, "%+.3f ms".
  static std::string idText(const TransferEvent& item);
  static std::string endpointText(const TransferEvent& item);
  static std::string offsetText(const TransferEvent& item, const TransferEvent& shown);

  static constexpr std::string_view noneNearby = "None nearby";
  static constexpr std::string_view caveat =
      "Pairs are estimated from timing on the same device; without a protocol specification they aren't confirmed.";
};

// The related items of the shown transfer, searched again only when the
// store's stamp or the shown transfer changes.
class RelatedCache {
 public:
  // The items for the transfer `shown` of `store`.
  const std::vector<Related::Item>& items(const TransferEvent& shown, const CaptureStore& store);
  // Searches made so far (for tests).
  int searches() const { return searches_; }

 private:
  struct Key {
    StoreStamp stamp;
    std::uint64_t id = 0;
    friend bool operator==(const Key&, const Key&) = default;
  };
  std::optional<Key> key_;
  std::vector<Related::Item> items_;
  int searches_ = 0;
};

}  // namespace pollwick
