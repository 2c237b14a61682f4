#include "pollwick/discovery_decoders/captured_device_info.hpp"

#include <algorithm>
#include <utility>

#include "pollwick/core/hasher.hpp"
#include "pollwick/usb_decoding/descriptor_parser.hpp"
#include "pollwick/usb_decoding/device_descriptors.hpp"

namespace pollwick {

namespace captured_device_detail {

constexpr std::uint8_t getDescriptor = 6;
constexpr std::uint8_t deviceType = 1;
constexpr std::uint8_t configurationType = 2;
constexpr std::uint8_t stringType = 3;
constexpr std::size_t deviceDescriptorLength = 18;
constexpr std::size_t configurationHeaderLength = 9;

// The captured answer of a standard device-to-host GET_DESCRIPTOR that did
// not fail, or nullptr.
const Bytes* descriptorAnswer(const TransferEvent& e) {
  if (!e.setup || e.setup->bRequest != getDescriptor || (e.setup->bmRequestType & 0xE0) != 0x80) return nullptr;
  if (const CompletionStatus* status = e.status.get(); status != nullptr && isFailure(*status)) return nullptr;
  const CapturedPayload* payload = e.payload.capturedPayload();
  if (payload == nullptr || payload->bytes.size() < 2) return nullptr;
  return &payload->bytes;
}

// Whether the answer holds the kind of descriptor that was asked for.
bool answerFits(const SetupPacket& setup, const Bytes& bytes) {
  const auto type = static_cast<std::uint8_t>(setup.wValue >> 8);
  const auto index = static_cast<std::uint8_t>(setup.wValue & 0xFF);
  switch (type) {
    case deviceType: return bytes.size() >= deviceDescriptorLength && bytes[1] == deviceType;
    case configurationType: return bytes.size() >= configurationHeaderLength && bytes[1] == configurationType;
    case stringType: return index != 0 && bytes[1] == stringType;
    default: return false;
  }
}

std::uint16_t littleEndian16(const Bytes& bytes, std::size_t at) {
  return static_cast<std::uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}

void takeDevice(CapturedDeviceInfo& info, const Bytes& bytes, std::uint64_t eventID) {
  info.deviceDescriptor = Bytes(bytes.begin(), bytes.begin() + deviceDescriptorLength);
  info.vendorID = littleEndian16(bytes, 8);
  info.productID = littleEndian16(bytes, 10);
  info.iManufacturer = bytes[14];
  info.iProduct = bytes[15];
  info.sourceEventIDs.push_back(eventID);
}

void takeConfiguration(CapturedDeviceInfo& info, const Bytes& bytes, std::uint64_t eventID) {
  // The header read that comes before the full read gives way to it; of two
  // answers of one length the first stays.
  if (info.configurationDescriptor && bytes.size() <= info.configurationDescriptor->size()) return;
  info.configurationDescriptor = bytes;
  info.sourceEventIDs.push_back(eventID);
}

void takeString(CapturedDeviceInfo& info, const Bytes& bytes, std::uint8_t index) {
  const std::size_t usable = std::min<std::size_t>(bytes[0], bytes.size());
  if (usable < 2) return;
  info.strings[index] = DescriptorParser::utf16LEText(ByteSpan(bytes).subspan(2, usable - 2));
}

template <class Get>
std::map<std::string, CapturedDeviceInfo> devicesOf(std::size_t count, Get&& get) {
  std::map<std::string, CapturedDeviceInfo> out;
  for (std::size_t i = 0; i < count; ++i) {
    const TransferEvent* e = get(i);
    if (e == nullptr) continue;
    const Bytes* bytes = descriptorAnswer(*e);
    if (bytes == nullptr || !answerFits(*e->setup, *bytes)) continue;

    auto [entry, added] = out.try_emplace(e->deviceKey.str());
    CapturedDeviceInfo& info = entry->second;
    if (added) {
      info.deviceKey = e->deviceKey;
      info.deviceLabel = e->deviceLabel;
    }
    switch (static_cast<std::uint8_t>(e->setup->wValue >> 8)) {
      case deviceType: takeDevice(info, *bytes, e->id); break;
      case configurationType: takeConfiguration(info, *bytes, e->id); break;
      default: takeString(info, *bytes, static_cast<std::uint8_t>(e->setup->wValue & 0xFF)); break;
    }
  }
  // Strings read after the configuration descriptor still name its
  // interfaces.
  for (auto& [key, info] : out) {
    if (info.configurationDescriptor) {
      info.interfaces = CaptureDeviceContext::interfaces(*info.configurationDescriptor, info.strings);
    }
  }
  return out;
}

std::uint8_t byteField(const ParsedDescriptor& d, std::string_view name) {
  return static_cast<std::uint8_t>(d.fieldValue(name).value_or(0));
}

std::optional<TransferType> endpointType(std::uint64_t bmAttributes) {
  switch (bmAttributes & 0x03) {
    case 0: return TransferType::control;
    case 1: return TransferType::isochronous;
    case 2: return TransferType::bulk;
    default: return TransferType::interrupt;
  }
}

template <class T>
void addOptional(Hasher& h, const std::optional<T>& value) {
  h.add(value.has_value());
  if (value) h.add(static_cast<std::uint64_t>(*value));
}

void addText(Hasher& h, const std::optional<std::string>& text) {
  h.add(text.has_value());
  if (text) h.addText(*text);
}

void addBytes(Hasher& h, const std::optional<Bytes>& bytes) {
  h.add(bytes.has_value());
  if (!bytes) return;
  h.add(bytes->size());
  for (const std::uint8_t b : *bytes) h.add(b);
}

}  // namespace captured_device_detail

std::optional<std::string> CapturedDeviceInfo::manufacturer() const {
  if (!iManufacturer) return std::nullopt;
  const auto found = strings.find(*iManufacturer);
  if (found == strings.end()) return std::nullopt;
  return found->second;
}

std::optional<std::string> CapturedDeviceInfo::product() const {
  if (!iProduct) return std::nullopt;
  const auto found = strings.find(*iProduct);
  if (found == strings.end()) return std::nullopt;
  return found->second;
}

DeviceIdentity CapturedDeviceInfo::identity() const {
  DeviceIdentity out;
  out.vendorID = vendorID;
  out.productID = productID;
  out.manufacturer = manufacturer();
  out.product = product();
  out.interfaces.reserve(interfaces.size());
  for (const Interface& i : interfaces) {
    out.interfaces.push_back(
        {i.number, i.alternateSetting, i.interfaceClass, i.interfaceSubClass, i.interfaceProtocol, i.name});
  }
  return out;
}

bool CapturedDeviceInfo::hasDescriptors() const {
  return deviceDescriptor.has_value() || configurationDescriptor.has_value();
}

std::optional<DescriptorAnalysis> CapturedDeviceInfo::configurationAnalysis() const {
  if (!configurationDescriptor) return std::nullopt;
  return DescriptorParser::parse(*configurationDescriptor, DescriptorBufferKind::configuration);
}

const CapturedDeviceInfo::Interface* CapturedDeviceInfo::interface(std::int64_t number) const& {
  const Interface* best = nullptr;
  for (const Interface& i : interfaces) {
    if (i.number == number && (best == nullptr || i.alternateSetting < best->alternateSetting)) best = &i;
  }
  return best;
}

const CapturedDeviceInfo::Interface* CapturedDeviceInfo::interfaceContainingEndpoint(std::uint8_t address) const& {
  const Interface* best = nullptr;
  for (const Interface& i : interfaces) {
    if (best != nullptr && i.alternateSetting >= best->alternateSetting) continue;
    const bool has = std::any_of(i.endpoints.begin(), i.endpoints.end(),
                                 [address](const Endpoint& e) { return e.address == address; });
    if (has) best = &i;
  }
  return best;
}

namespace CaptureDeviceContext {

std::map<std::string, CapturedDeviceInfo> devices(std::span<const TransferEvent> transfers) {
  return captured_device_detail::devicesOf(transfers.size(), [&](std::size_t i) { return &transfers[i]; });
}

std::map<std::string, CapturedDeviceInfo> devices(std::span<const TransferPointer> transfers) {
  return captured_device_detail::devicesOf(transfers.size(), [&](std::size_t i) { return transfers[i].get(); });
}

std::vector<CapturedDeviceInfo::Interface> interfaces(ByteSpan configuration,
                                                      const std::map<std::uint8_t, std::string>& strings) {
  namespace d = captured_device_detail;
  const DescriptorAnalysis analysis = DescriptorParser::parse(configuration, DescriptorBufferKind::configuration);
  std::vector<CapturedDeviceInfo::Interface> out;
  for (const ParsedDescriptor* descriptor : analysis.allDescriptors()) {
    if (descriptor->kind != DescriptorKind::interface) continue;
    const auto number = descriptor->fieldValue("bInterfaceNumber");
    if (!number) continue;
    CapturedDeviceInfo::Interface i;
    i.number = static_cast<std::int64_t>(static_cast<std::uint8_t>(*number));
    i.alternateSetting = d::byteField(*descriptor, "bAlternateSetting");
    i.interfaceClass = d::byteField(*descriptor, "bInterfaceClass");
    i.interfaceSubClass = d::byteField(*descriptor, "bInterfaceSubClass");
    i.interfaceProtocol = d::byteField(*descriptor, "bInterfaceProtocol");
    i.stringIndex = d::byteField(*descriptor, "iInterface");
    if (i.stringIndex != 0) {
      if (const auto name = strings.find(i.stringIndex); name != strings.end()) i.name = name->second;
    }
    for (const ParsedDescriptor& child : descriptor->children) {
      if (child.kind != DescriptorKind::endpoint) continue;
      const auto address = child.fieldValue("bEndpointAddress");
      if (!address) continue;
      CapturedDeviceInfo::Endpoint e;
      e.address = static_cast<std::uint8_t>(*address);
      if (const auto attributes = child.fieldValue("bmAttributes")) e.type = d::endpointType(*attributes);
      if (const auto size = child.fieldValue("wMaxPacketSize")) e.maxPacketSize = static_cast<std::int64_t>(*size & 0x7FF);
      i.endpoints.push_back(e);
    }
    out.push_back(std::move(i));
  }
  return out;
}

DeviceIdentity identity(const USBDevice& device) {
  DeviceIdentity out;
  out.vendorID = device.vendorID.optionalValue();
  out.productID = device.productID.optionalValue();
  out.manufacturer = device.manufacturer.optionalValue();
  out.product = device.product.optionalValue();
  out.interfaces.reserve(device.interfaces.size());
  for (const USBInterfaceInfo& i : device.interfaces) {
    DeviceIdentity::Interface entry;
    if (const auto* n = i.number.get()) entry.number = *n;
    if (const auto* a = i.alternateSetting.get()) entry.alternateSetting = *a;
    entry.interfaceClass = i.interfaceClass.optionalValue();
    entry.interfaceSubClass = i.interfaceSubClass.optionalValue();
    entry.interfaceProtocol = i.interfaceProtocol.optionalValue();
    entry.name = i.name.optionalValue();
    out.interfaces.push_back(std::move(entry));
  }
  return out;
}

}  // namespace CaptureDeviceContext

std::size_t hashValue(const CapturedDeviceInfo::Endpoint& e) {
  Hasher h;
  h.add(e.address);
  captured_device_detail::addOptional(h, e.type);
  captured_device_detail::addOptional(h, e.maxPacketSize);
  return h.value();
}

std::size_t hashValue(const CapturedDeviceInfo::Interface& i) {
  Hasher h;
  h.addSigned(i.number);
  h.addSigned(i.alternateSetting);
  h.add(i.interfaceClass);
  h.add(i.interfaceSubClass);
  h.add(i.interfaceProtocol);
  h.add(i.stringIndex);
  captured_device_detail::addText(h, i.name);
  h.add(i.endpoints.size());
  for (const auto& e : i.endpoints) h.add(hashValue(e));
  return h.value();
}

std::size_t hashValue(const CapturedDeviceInfo& d) {
  namespace detail = captured_device_detail;
  Hasher h;
  h.addText(d.deviceKey);
  h.addText(d.deviceLabel);
  detail::addBytes(h, d.deviceDescriptor);
  detail::addBytes(h, d.configurationDescriptor);
  h.add(d.strings.size());
  for (const auto& [index, text] : d.strings) {
    h.add(index);
    h.addText(text);
  }
  detail::addOptional(h, d.vendorID);
  detail::addOptional(h, d.productID);
  detail::addOptional(h, d.iManufacturer);
  detail::addOptional(h, d.iProduct);
  h.add(d.interfaces.size());
  for (const auto& i : d.interfaces) h.add(hashValue(i));
  h.add(d.sourceEventIDs.size());
  for (const std::uint64_t id : d.sourceEventIDs) h.add(id);
  return h.value();
}

}  // namespace pollwick
