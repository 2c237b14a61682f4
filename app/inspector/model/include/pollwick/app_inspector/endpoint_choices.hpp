#pragma once

// The endpoints the inspector's endpoint picker offers: the distinct
// endpoint keys among the newest 50,000 transfers of the shown store (all of
// them when it holds fewer), read from the store itself and not from the
// filtered list, in ascending order (so the keys of unseen endpoints, 0x17F
// and 0x1FF, come last).
//
// Each key is counted. While the store only grows within one generation the
// counts slide: the transfers appended since the last refresh are added and
// those that left the newest 50,000 are taken away (their keys are kept
// beside the counts, so a transfer the store let go of is not read again).
// Another store, or another generation of the same one, is counted afresh.
//
// Main-thread only, like the store it reads.

#include <array>
#include <cstdint>
#include <vector>

#include "pollwick/app_inspector/sliding_list.hpp"
#include "pollwick/capture/capture_store.hpp"

namespace pollwick {

class EndpointChoices {
 public:
  static constexpr std::int64_t window = 50000;

  // Brings the choices up to date with the store; answers whether the keys
  // offered changed.
  bool refresh(const CaptureStore& store);

  // Ascending, each once.
  const std::vector<std::uint16_t>& keys() const { return keys_; }

 private:
  void recount(const CaptureStore& store);
  void add(std::uint16_t key);
  bool collect();

  std::uint64_t generation_ = 0;
  bool counted_ = false;
  std::uint64_t seenEnd_ = 0;  // the sequence number after the newest transfer counted
  SlidingList<std::uint16_t> windowKeys_;  // of the transfers counted, oldest first
  std::array<std::int32_t, 0x200> counts_{};
  std::vector<std::uint16_t> keys_;
};

}  // namespace pollwick
