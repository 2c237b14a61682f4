// Reads arbitrary bytes as a HID report descriptor and a configuration
// descriptor set (the access rules' scans), and as JSON text holding each
// USB access record. Whatever reads must write, read back equal and hash
// alike; nothing may crash.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "json_round_trip.hpp"

#include "pollwick/core/json.hpp"
#include "pollwick/usb_access/access_rules.hpp"
#include "pollwick/usb_access/registry_snapshot.hpp"
#include "pollwick/usb_access/usb_access_error.hpp"
#include "pollwick/usb_devices/usb_device.hpp"

namespace {

using namespace pollwick;

using fuzzing::roundTrip;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const ByteSpan bytes(data, size);

  // Each usage found takes a Usage item and a Collection item.
  const auto usages = HIDTopLevelUsage::usages(bytes);
  if (usages.size() > size / 2) std::abort();
  for (const auto& e : EndpointMap::endpoints(bytes)) {
    if (e.maxPacketSize < 0 || e.maxPacketSize > 0x7FF) std::abort();
  }

  const std::string_view text(reinterpret_cast<const char*>(data), size);
  json::Value value;
  try {
    value = json::parse(text);
  } catch (const json::JSONFailure&) {
    return 0;
  }

  for (const DateForm form : {DateForm::iso8601, DateForm::secondsSinceReferenceDate}) {
    roundTrip<USBDevice>(
        value, [form](const json::In& in) { return USBDevice::fromJSON(in, form); },
        [form](const USBDevice& d) { return d.toJSON(form); });
    roundTrip<DescriptorBlob>(
        value, [form](const json::In& in) { return DescriptorBlob::fromJSON(in, form); },
        [form](const DescriptorBlob& b) { return b.toJSON(form); });
    roundTrip<RegistryEntrySnapshot>(
        value, [form](const json::In& in) { return RegistryEntrySnapshot::fromJSON(in, form); },
        [form](const RegistryEntrySnapshot& s) { return s.toJSON(form); });
  }
  roundTrip<TopologyNode>(
      value, [](const json::In& in) { return TopologyNode::fromJSON(in); },
      [](const TopologyNode& n) { return n.toJSON(); });
  roundTrip<RegistryValue>(
      value, [](const json::In& in) { return RegistryValue::fromJSON(in); },
      [](const RegistryValue& v) { return v.toJSON(); });
  roundTrip<USBAccessError>(
      value, [](const json::In& in) { return USBAccessError::fromJSON(in); },
      [](const USBAccessError& e) { return e.toJSON(); });

  // A device that reads answers every rule without failing.
  try {
    const USBDevice device = USBDevice::fromJSON(json::In(value));
    (void)device.captureKey();
    (void)device.captureLabel();
    (void)device.claimRefusalReason();
    (void)device.looksBiometric();
    (void)targetDeviceFacts(device, {}, true);
  } catch (const json::JSONFailure&) {
  }
  return 0;
}
