// Reads arbitrary bytes as a profile file. Whatever reads must write, read
// back equal, write the same bytes again and hash alike; every command of it
// goes through the command gate without a crash.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "pollwick/profiles/command_gate.hpp"
#include "pollwick/profiles/device_profile.hpp"

namespace {

using namespace pollwick;

// Facts that agree with the profile: what the gate sees for its own device.
TargetDeviceFacts factsFor(const DeviceProfile& profile) {
  TargetDeviceFacts facts;
  facts.deviceKey = "@01000000";
  facts.vendorID = profile.vendorID;
  facts.productID = profile.productID;
  if (!profile.supportedRevisions.empty()) facts.releaseNumber = profile.supportedRevisions.front();
  for (const InterfaceDefinition& i : profile.interfaces) {
    facts.interfaceNumbers.insert(i.number);
    if (i.interfaceClass == 0x03) facts.hidInterfaces.insert(i.number);
    for (const EndpointDefinition& e : i.endpoints) facts.endpoints.push_back({i.number, e.address, e.type, e.maxPacketSize});
  }
  facts.isConnected = true;
  return facts;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  DeviceProfile profile;
  try {
    profile = DeviceProfile::decode(ByteSpan(data, size));
  } catch (const json::JSONFailure&) {
    return 0;
  } catch (const ProfileFailure&) {
    return 0;
  }
  const Bytes written = profile.encoded();
  const DeviceProfile again = DeviceProfile::decode(written);
  if (!(again == profile)) std::abort();  // dates are whole seconds once read
  if (hashValue(again) != hashValue(profile)) std::abort();
  if (again.encoded() != written) std::abort();

  const TargetDeviceFacts facts = factsFor(profile);
  for (const CommandDefinition& command : profile.commands) {
    const CommandGate::Decision decision = CommandGate::evaluate(command, profile, facts);
    if (decision.checks.size() < 9 || decision.checks.size() > 15) std::abort();
    if (decision.allowed() != decision.failures().empty()) std::abort();
  }
  (void)profile.vidPidText();
  profile.recordChange("fuzz", Date{0});
  return 0;
}
