#include "pollwick/usb_access/access_rules.hpp"

#include "pollwick/core/enum_table.hpp"
#include "pollwick/usb_access/ioreturn.hpp"
#include "pollwick/usb_decoding/descriptor_parser.hpp"

namespace pollwick {

namespace {

struct ListenAccessRow {
  HIDListenAccess value;
  std::string_view raw;
};

constexpr auto listenAccessValues = enumTable<ListenAccessRow>({
    {HIDListenAccess::granted, "granted"},
    {HIDListenAccess::denied, "denied"},
    {HIDListenAccess::unknown, "unknown"},
});

}  // namespace

// Listen access.

std::string_view rawValue(HIDListenAccess access) { return listenAccessValues.rawValue(access); }
std::optional<HIDListenAccess> hidListenAccessFromRaw(std::string_view raw) { return listenAccessValues.fromRaw(raw); }

// Endpoints of a configuration.

namespace EndpointMap {

std::vector<TargetDeviceFacts::Endpoint> endpoints(ByteSpan configuration) {
  const DescriptorAnalysis analysis = DescriptorParser::parse(configuration, DescriptorBufferKind::configuration);
  std::vector<TargetDeviceFacts::Endpoint> out;
  std::int64_t currentInterface = -1;
  for (const ParsedDescriptor* d : analysis.allDescriptors()) {
    if (d->kind == DescriptorKind::interface) {
      currentInterface = static_cast<std::int64_t>(d->fieldValue("bInterfaceNumber").value_or(0));
    } else if (d->kind == DescriptorKind::endpoint) {
      const auto address = d->fieldValue("bEndpointAddress");
      const auto attributes = d->fieldValue("bmAttributes");
      if (!address || !attributes) continue;
      TargetDeviceFacts::Endpoint e;
      e.interfaceNumber = currentInterface;
      e.address = static_cast<std::uint8_t>(*address);
      e.type = static_cast<TransferType>(*attributes & 0x03);
      e.maxPacketSize = static_cast<std::int64_t>(d->fieldValue("wMaxPacketSize").value_or(0) & 0x7FF);
      bool listed = false;
      for (const auto& known : out) listed = listed || (known.address == e.address && known.interfaceNumber == e.interfaceNumber);
      if (!listed) out.push_back(e);
    }
  }
  return out;
}

}  // namespace EndpointMap

TargetDeviceFacts targetDeviceFacts(const USBDevice& device, std::span<const DescriptorBlob> configuration,
                                    bool isConnected) {
  TargetDeviceFacts facts;
  facts.deviceKey = device.captureKey();
  facts.vendorID = device.vendorID.optionalValue();
  facts.productID = device.productID.optionalValue();
  facts.releaseNumber = device.releaseNumber.optionalValue();
  for (const auto& i : device.interfaces) {
    if (i.number.hasValue()) facts.interfaceNumbers.insert(i.number.value());
  }
  for (const auto& blob : configuration) {
    if (blob.kind != DescriptorBufferKind::configuration) continue;
    auto list = EndpointMap::endpoints(blob.bytes);
    facts.endpoints.insert(facts.endpoints.end(), list.begin(), list.end());
  }
  facts.hidInterfaces = device.hidInterfaceNumbers();
  facts.isSystemInputDevice = device.isSystemInputDevice();
  facts.isMassStorage = device.isMassStorage();
  facts.isConnected = isConnected;
  return facts;
}

CompletionStatus completionStatusForIOReturn(std::int32_t code) {
  switch (code) {
    case IOReturn::success: return CompletionStatus::success;
    case IOReturn::timeout:
    case IOReturn::transactionTimeout: return CompletionStatus::timeout;
    case IOReturn::pipeStalled: return CompletionStatus::stall;
    case IOReturn::aborted: return CompletionStatus::cancelled;
    case IOReturn::overrun: return CompletionStatus::overrun;
    default: return CompletionStatus::error;
  }
}

}  // namespace pollwick
