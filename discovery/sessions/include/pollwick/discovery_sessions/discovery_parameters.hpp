#pragma once

// The settings of one discovery analysis: the window around each
// observation, how late a response may come, whether device-to-host kinds may
// become candidates, and how many candidates a report keeps. A new value
// holds the discovery defaults.

#include <cstddef>
#include <cstdint>
#include <functional>

#include "pollwick/core/json.hpp"
#include "pollwick/core/json_writer.hpp"
#include "pollwick/discovery_decoders/discovery_defaults.hpp"

namespace pollwick {

struct DiscoveryParameters {
  double windowBefore = DiscoveryDefaults::windowBefore;      // seconds before an observation's corrected time
  double windowAfter = DiscoveryDefaults::windowAfter;        // seconds after it
  double responseWindow = DiscoveryDefaults::responseWindow;  // longest request-to-response delay
  bool includeDeviceToHost = DiscoveryDefaults::includeDeviceToHost;
  std::int64_t maxCandidates = DiscoveryDefaults::maxCandidates;

  // An object with the five keys, all required.
  void write(json::Writer& w) const;
  static DiscoveryParameters fromJSON(const json::In& in);

  friend bool operator==(const DiscoveryParameters&, const DiscoveryParameters&) = default;
};

std::size_t hashValue(const DiscoveryParameters& p);

}  // namespace pollwick

template <>
struct std::hash<pollwick::DiscoveryParameters> {
  std::size_t operator()(const pollwick::DiscoveryParameters& p) const { return pollwick::hashValue(p); }
};
