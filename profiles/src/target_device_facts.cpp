#include "pollwick/profiles/target_device_facts.hpp"

#include "pollwick/core/hasher.hpp"

namespace pollwick {

std::size_t hashValue(const TargetDeviceFacts::Endpoint& e) {
  Hasher h;
  h.addSigned(e.interfaceNumber);
  h.add(e.address);
  h.add(static_cast<std::uint64_t>(e.type));
  h.addSigned(e.maxPacketSize);
  return h.value();
}

std::size_t hashValue(const TargetDeviceFacts& f) {
  Hasher h;
  const auto addOptional = [&h](const std::optional<std::uint16_t>& v) {
    h.add(v ? 1 : 0);
    if (v) h.add(*v);
  };
  const auto addSet = [&h](const std::set<std::int64_t>& s) {
    h.add(s.size());
    for (std::int64_t n : s) h.addSigned(n);
  };
  h.addText(f.deviceKey);
  addOptional(f.vendorID);
  addOptional(f.productID);
  addOptional(f.releaseNumber);
  addSet(f.interfaceNumbers);
  h.add(f.endpoints.size());
  for (const auto& e : f.endpoints) h.add(hashValue(e));
  addSet(f.hidInterfaces);
  h.add(f.isSystemInputDevice ? 1 : 0);
  h.add(f.isMassStorage ? 1 : 0);
  h.add(f.isConnected ? 1 : 0);
  return h.value();
}

}  // namespace pollwick
