#include "pollwick/capture/payload_policy.hpp"

#include "pollwick/core/json_impl.hpp"

#include "pollwick/core/hasher.hpp"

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
  Hasher h;
  h.add(policy.withheld.size());
  for (const auto& [key, reason] : policy.withheld) {
    h.addText(key);
    h.addText(reason);
  }
  return h.value();
}

}  // namespace pollwick
