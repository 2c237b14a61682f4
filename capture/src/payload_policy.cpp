#include "pollwick/capture/payload_policy.hpp"

#include <nlohmann/json.hpp>

namespace pollwick {

void PayloadPolicy::apply(TransferEvent& event) const {
  const std::string* reason = reasonFor(event.deviceKey);
  if (reason == nullptr) return;
  if (event.payload.capturedPayload() == nullptr) return;
  event.payload = PayloadState::withheld(*reason);
}

nlohmann::json PayloadPolicy::toJSON() const {
  nlohmann::json map = nlohmann::json::object();
  for (const auto& [key, reason] : withheld) map[key] = reason;
  nlohmann::json object = nlohmann::json::object();
  object["withheld"] = std::move(map);
  return object;
}

PayloadPolicy PayloadPolicy::fromJSON(const json::In& in) {
  const json::In map = in["withheld"];
  PayloadPolicy policy;
  for (const std::string& key : map.keys()) policy.withheld.emplace(key, map[key].string());
  return policy;
}

std::size_t hashValue(const PayloadPolicy& policy) {
  std::size_t h = policy.withheld.size();
  const std::hash<std::string> hs;
  for (const auto& [key, reason] : policy.withheld) {
    h = (h * 1000003u) ^ hs(key);
    h = (h * 1000003u) ^ hs(reason);
  }
  return h;
}

}  // namespace pollwick
