#include "pollwick/usb_access/usb_backend.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <utility>

#include "pollwick/capture/capture_pipeline.hpp"
#include "pollwick/capture/transfer_event.hpp"
#include "pollwick/core/platform_texts.hpp"
#include "pollwick/core/utf8.hpp"
#include "pollwick/usb_access/access_rules.hpp"
#include "pollwick/usb_access/bus_topology.hpp"
#include "pollwick/usb_access/hot_plug_monitor.hpp"
#include "pollwick/usb_access/ioreturn.hpp"
#include "pollwick/usb_access/iousb.hpp"
#include "pollwick/usb_decoding/descriptor_parser.hpp"
#include "pollwick/usb_decoding/usb_codes.hpp"

#include "configuration_interfaces.hpp"

namespace pollwick {

USBBackend::~USBBackend() = default;

std::string_view usbBackendName() { return PlatformTexts::text(PlatformTexts::Key::usbBackendName); }

namespace RegistryReading {

namespace {

const PropertyValue* find(const PropertyValue::Dictionary& properties, std::string_view key) {
  for (const PropertyEntry& entry : properties) {
    if (entry.key == key) return &entry.value;
  }
  return nullptr;
}

std::optional<std::int64_t> asNumber(const PropertyValue& value) {
  const auto* n = std::get_if<PropertyValue::Number>(&value.value);
  if (n == nullptr) return std::nullopt;
  if (const auto* i = std::get_if<std::int64_t>(&n->value)) return *i;
  if (const auto* u = std::get_if<std::uint64_t>(&n->value)) return static_cast<std::int64_t>(*u);  // bit pattern
  const double d = std::get<double>(n->value);
  if (!std::isfinite(d)) return std::nullopt;
  if (d >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
  if (d <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(d);
}

// The low bits of a number, as the field's width keeps them.
template <class T>
Observed<T> cut(std::optional<std::int64_t> value) {
  if (!value) return Observed<T>::unavailable();
  return static_cast<T>(static_cast<std::uint64_t>(*value));
}

Observed<std::string> observedText(std::optional<std::string> value) {
  if (!value) return Observed<std::string>::unavailable();
  return std::move(*value);
}

// The interfaces of a configuration set as the device uses them after
// configuring: alternate setting 0 of each interface number. Each has no
// registry entry (id 0) and no name (its string isn't read).
std::vector<USBInterfaceInfo> interfacesOfConfiguration(ByteSpan set) {
  const DescriptorAnalysis analysis = DescriptorParser::parse(set, DescriptorBufferKind::configuration);
  std::vector<USBInterfaceInfo> out;
  for (const ParsedDescriptor* d : analysis.allDescriptors()) {
    if (d->kind != DescriptorKind::interface || d->fieldValue("bAlternateSetting") != std::uint64_t{0}) continue;
    const auto field = [&](std::string_view name) {
      const std::optional<std::uint64_t> v = d->fieldValue(name);
      return v ? Observed<std::uint8_t>(static_cast<std::uint8_t>(*v)) : Observed<std::uint8_t>::unavailable();
    };
    USBInterfaceInfo info;
    info.number = field("bInterfaceNumber");
    if (!info.number.hasValue() || std::any_of(out.begin(), out.end(), [&](const USBInterfaceInfo& i) {
          return i.number == info.number;
        })) {
      continue;
    }
    info.alternateSetting = std::uint8_t{0};
    info.interfaceClass = field("bInterfaceClass");
    info.interfaceSubClass = field("bInterfaceSubClass");
    info.interfaceProtocol = field("bInterfaceProtocol");
    out.push_back(std::move(info));
  }
  return out;
}

// A sysfs integer as the kernel writes it ("2000", "-1"), or one followed by
// a unit ("100mA"; older kernels pad it, "  2mA"); nothing for anything else.
std::optional<std::int64_t> sysfsInteger(const std::optional<std::string>& text, std::string_view unit = {}) {
  if (!text) return std::nullopt;
  std::string_view digits(*text);
  while (!digits.empty() && digits.front() == ' ') digits.remove_prefix(1);
  if (!unit.empty()) {
    if (!digits.ends_with(unit)) return std::nullopt;
    digits.remove_suffix(unit.size());
  }
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc{} || end != digits.data() + digits.size() || digits.empty()) return std::nullopt;
  return value;
}

USBSysfsPower sysfsPower(const PropertyValue::Dictionary& p) {
  USBSysfsPower power;
  power.maxPower = sysfsInteger(text(p, {RegistryKey::maxPower}), "mA");
  power.control = text(p, {RegistryKey::powerControl});
  power.autosuspendDelayMs = sysfsInteger(text(p, {RegistryKey::autosuspendDelay}));
  power.runtimeStatus = text(p, {RegistryKey::runtimeStatus});
  power.activeDurationMs = sysfsInteger(text(p, {RegistryKey::activeDuration}));
  return power;
}

USBInterfaceInfo interfaceInfo(USBRegistryAccess& registry, RegistryEntryID entry) {
  const PropertyValue::Dictionary p = registry.properties(entry).value_or(PropertyValue::Dictionary{});
  USBInterfaceInfo info;
  info.id = entry;
  info.number = cut<std::uint8_t>(number(p, {RegistryKey::interfaceNumber}));
  info.alternateSetting = cut<std::uint8_t>(number(p, {RegistryKey::alternateSetting}));
  info.interfaceClass = cut<std::uint8_t>(number(p, {RegistryKey::interfaceClass}));
  info.interfaceSubClass = cut<std::uint8_t>(number(p, {RegistryKey::interfaceSubClass}));
  info.interfaceProtocol = cut<std::uint8_t>(number(p, {RegistryKey::interfaceProtocol}));
  info.name = observedText(text(p, {RegistryKey::interfaceString, RegistryKey::interfaceName}));
  info.drivers = drivers(registry, entry, false);
  info.hidReportDescriptor = findHIDReportDescriptor(registry, entry);
  return info;
}

}  // namespace

std::optional<std::int64_t> number(const PropertyValue::Dictionary& properties,
                                   std::initializer_list<std::string_view> keys) {
  for (std::string_view key : keys) {
    if (const PropertyValue* v = find(properties, key)) {
      if (auto n = asNumber(*v)) return n;
    }
  }
  return std::nullopt;
}

std::optional<std::string> text(const PropertyValue::Dictionary& properties,
                                std::initializer_list<std::string_view> keys) {
  for (std::string_view key : keys) {
    if (const PropertyValue* v = find(properties, key)) {
      const auto* s = std::get_if<std::string>(&v->value);
      if (s != nullptr && !s->empty()) return validUTF8(*s);
    }
  }
  return std::nullopt;
}

std::optional<bool> flag(const PropertyValue::Dictionary& properties, std::string_view key) {
  const PropertyValue* v = find(properties, key);
  if (v == nullptr) return std::nullopt;
  if (const auto* b = std::get_if<bool>(&v->value)) return *b;
  if (auto n = asNumber(*v)) return *n != 0;
  return std::nullopt;
}

std::optional<USBSpeed> speed(const PropertyValue::Dictionary& properties) {
  if (auto code = number(properties, {RegistryKey::hostConnectionSpeed})) {
    if (auto s = usbSpeedFromHostConnectionSpeed(*code)) return s;
  }
  if (auto code = number(properties, {RegistryKey::deviceSpeed})) return usbSpeedFromDeviceSpeed(*code);
  return std::nullopt;
}

std::vector<USBDriverInfo> drivers(USBRegistryAccess& registry, RegistryEntryID entry, bool skipInterfaces) {
  std::vector<USBDriverInfo> out;
  for (RegistryEntryID child : registry.children(entry, RegistryPlane::service)) {
    if (skipInterfaces && registry.conformsTo(child, RegistryClass::usbHostInterface)) continue;
    USBDriverInfo driver;
    driver.className = validUTF8(registry.className(child).value_or("?"));
    if (auto bundle = registry.property(child, RegistryKey::bundleIdentifier)) {
      if (const auto* s = std::get_if<std::string>(&bundle->value)) driver.bundleIdentifier = validUTF8(*s);
    }
    out.push_back(std::move(driver));
  }
  return out;
}

std::optional<Bytes> findHIDReportDescriptor(USBRegistryAccess& registry, RegistryEntryID entry, int depth) {
  if (depth > 3) return std::nullopt;
  for (RegistryEntryID child : registry.children(entry, RegistryPlane::service)) {
    if (auto report = registry.property(child, RegistryKey::reportDescriptor)) {
      if (const auto* bytes = std::get_if<Bytes>(&report->value)) return *bytes;
    }
    if (auto found = findHIDReportDescriptor(registry, child, depth + 1)) return found;
  }
  return std::nullopt;
}

USBDevice device(USBRegistryAccess& registry, RegistryEntryID service, Date firstSeen) {
  const PropertyValue::Dictionary p = registry.properties(service).value_or(PropertyValue::Dictionary{});
  USBDevice d;
  d.id = service;
  d.registryClass = validUTF8(registry.className(service).value_or("?"));
  d.registryPath = validUTF8(registry.entryPath(service, RegistryPlane::service).value_or(""));
  d.parentID = registry.parent(service, RegistryPlane::usb);
  d.vendorID = cut<std::uint16_t>(number(p, {RegistryKey::idVendor}));
  d.productID = cut<std::uint16_t>(number(p, {RegistryKey::idProduct}));
  d.manufacturer = observedText(text(p, {RegistryKey::vendorString, RegistryKey::vendorName}));
  d.product = observedText(text(p, {RegistryKey::productString, RegistryKey::productName}));
  d.serialNumber = observedText(text(p, {RegistryKey::serialNumberString, RegistryKey::serialNumberName}));
  d.releaseNumber = cut<std::uint16_t>(number(p, {RegistryKey::bcdDevice}));
  d.usbVersion = cut<std::uint16_t>(number(p, {RegistryKey::bcdUSB}));
  d.deviceClass = cut<std::uint8_t>(number(p, {RegistryKey::deviceClass}));
  d.deviceSubClass = cut<std::uint8_t>(number(p, {RegistryKey::deviceSubClass}));
  d.deviceProtocol = cut<std::uint8_t>(number(p, {RegistryKey::deviceProtocol}));
  d.maxPacketSize0 = cut<std::uint8_t>(number(p, {RegistryKey::maxPacketSize0}));
  d.numberOfConfigurations = cut<std::uint8_t>(number(p, {RegistryKey::numConfigurations}));
  d.currentConfiguration = cut<std::uint8_t>(number(p, {RegistryKey::currentConfiguration}));
  d.speed = Observed<USBSpeed>::from(speed(p));
  d.locationID = cut<std::uint32_t>(number(p, {RegistryKey::locationID}));
  d.portPath = text(p, {RegistryKey::portPath});
  d.tunneled = Observed<bool>::from(flag(p, RegistryKey::tunneled));
  d.builtIn = Observed<bool>::from(flag(p, RegistryKey::builtIn));
  d.power.allocatedCurrent = cut<std::int64_t>(number(p, {RegistryKey::powerSinkAllocation}));
  d.power.sinkCapability = cut<std::int64_t>(number(p, {RegistryKey::powerSinkCapability}));
  d.power.failedRequestedPower = cut<std::int64_t>(number(p, {RegistryKey::failedRequestedPower}));
  d.sysfsPower = sysfsPower(p);
  for (RegistryEntryID child : registry.children(service, RegistryPlane::service)) {
    if (registry.conformsTo(child, RegistryClass::usbHostInterface)) d.interfaces.push_back(interfaceInfo(registry, child));
  }
  if (d.interfaces.empty()) {
    if (const PropertyValue* set = find(p, configuration_interfaces::registryKey)) {
      if (const auto* bytes = std::get_if<Bytes>(&set->value)) d.interfaces = interfacesOfConfiguration(*bytes);
    }
  }
  const auto key = [](const USBInterfaceInfo& i) {
    const std::uint8_t* n = i.number.get();
    const std::uint8_t* a = i.alternateSetting.get();
    return std::pair<int, int>(n != nullptr ? *n : 0, a != nullptr ? *a : 0);
  };
  std::stable_sort(d.interfaces.begin(), d.interfaces.end(),
                   [&](const USBInterfaceInfo& a, const USBInterfaceInfo& b) { return key(a) < key(b); });
  d.drivers = drivers(registry, service, true);
  d.firstSeen = firstSeen;
  return d;
}

}  // namespace RegistryReading

namespace {

constexpr std::uint32_t descriptorRequestTimeoutMs = 2000;
constexpr std::size_t cachedConfigurationBufferSize = 65535;

std::string_view openedNote() { return PlatformTexts::text(PlatformTexts::Key::descriptorRequestOpenedNote); }

}  // namespace

PlatformUSBBackend::PlatformUSBBackend(USBBackendPlatform platform, std::shared_ptr<CapturePipeline> pipeline,
                                       std::shared_ptr<Executor> queue, std::function<Date()> now)
    : platform_(std::move(platform)),
      pipeline_(std::move(pipeline)),
      queue_(queue ? std::move(queue) : std::static_pointer_cast<Executor>(SerialExecutor::create())),
      now_(now ? std::move(now) : std::function<Date()>(&Date::now)) {}

PlatformUSBBackend::~PlatformUSBBackend() = default;

std::string PlatformUSBBackend::name() const { return std::string(usbBackendName()); }

std::vector<USBDevice> PlatformUSBBackend::devices() {
  // One reading of the registry for the whole list, where the platform has
  // one (which may answer from what the registry keeps under its own rule).
  const auto copy = platform_.registry->copyForReading();
  USBRegistryAccess& registry = copy ? *copy : *platform_.registry;
  const Date now = now_();
  std::vector<USBDevice> out;
  for (RegistryEntryID id : registry.matchingServices(RegistryClass::usbHostDevice)) {
    out.push_back(RegistryReading::device(registry, id, now));
  }
  std::stable_sort(out.begin(), out.end(), [](const USBDevice& a, const USBDevice& b) {
    const std::uint32_t* la = a.locationID.get();
    const std::uint32_t* lb = b.locationID.get();
    return (la != nullptr ? *la : 0) < (lb != nullptr ? *lb : 0);
  });
  return out;
}

std::unique_ptr<USBDeviceEventStream> PlatformUSBBackend::events() {
  return HotPlugMonitor::stream(queue_, platform_.registry, platform_.notifications, now_);
}

std::optional<RegistryEntrySnapshot> PlatformUSBBackend::registrySnapshot(std::uint64_t id) {
  USBRegistryAccess& registry = *platform_.registry;
  if (!registry.hasEntry(id)) return std::nullopt;
  RegistryEntrySnapshot snapshot;
  snapshot.id = id;
  snapshot.className = validUTF8(registry.className(id).value_or("?"));
  snapshot.name = validUTF8(registry.entryName(id).value_or(""));
  snapshot.path = validUTF8(registry.entryPath(id, RegistryPlane::service).value_or(""));
  snapshot.properties = registryProperties(registry.properties(id).value_or(PropertyValue::Dictionary{}));
  snapshot.capturedAt = now_();
  return snapshot;
}

std::vector<TopologyNode> PlatformUSBBackend::topology() {
  const auto copy = platform_.registry->copyForReading();
  return BusTopology::build(copy ? *copy : *platform_.registry, now_());
}

DescriptorBlobsResult PlatformUSBBackend::cachedConfigurationDescriptors(const USBDevice& device) {
  const std::string operation = "Read cached configuration";
  if (!platform_.registry->hasEntry(device.id)) return USBAccessError{IOReturn::noDevice, operation};
  const std::uint8_t* configurations = device.numberOfConfigurations.get();
  const int count = configurations != nullptr && *configurations >= 2 ? *configurations : 1;
  std::vector<DescriptorBlob> blobs;
  Bytes buffer(cachedConfigurationBufferSize);
  for (int i = 0; i < count; ++i) {
    std::fill(buffer.begin(), buffer.end(), std::uint8_t{0});
    std::uint64_t totalLength = 0;
    std::uint64_t copied = 0;
    PlatformResults::forgetCause();
    const std::int32_t code =
        ioUSBCopyCachedConfiguration(*platform_.userClients, device.id, static_cast<std::uint8_t>(i), buffer.data(),
                                     buffer.size(), &totalLength, &copied);
    if (code != IOReturn::success) {
      if (!blobs.empty()) break;
      return USBAccessError{code, fmt::format("{} {}", operation, i), PlatformResults::takeCause(code)};
    }
    DescriptorBlob blob;
    blob.kind = DescriptorBufferKind::configuration;
    blob.source = DataSource::osCachedDescriptor;
    // The bytes the system holds, as far as they go: a set cut short of its
    // wTotalLength is not padded.
    const std::size_t length = static_cast<std::size_t>(std::min<std::uint64_t>(copied, buffer.size()));
    blob.bytes.assign(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(length));
    // Named by its bConfigurationValue, as the decoded tree names it; by its
    // index only where the bytes don't hold a configuration header.
    blob.title = blob.bytes.size() >= 6 && blob.bytes[1] == 0x02
                     ? fmt::format("Configuration {}", blob.bytes[5])
                     : fmt::format("Configuration index {}", i);
    blob.capturedAt = now_();
    blob.note = fmt::format("Configuration index {}", i);
    blobs.push_back(std::move(blob));
  }
  // Then the device descriptor, where the system keeps one with the
  // configurations (sysfs "descriptors" begins with it); where it keeps
  // none, the set is the configurations alone. It follows them so that the
  // configuration stays the first buffer shown.
  std::array<std::uint8_t, 18> device18{};
  std::uint64_t copied = 0;
  PlatformResults::forgetCause();
  const std::int32_t code =
      ioUSBCopyCachedDeviceDescriptor(*platform_.userClients, device.id, device18.data(), device18.size(), &copied);
  (void)PlatformResults::takeCause(code);
  if (code == IOReturn::success && copied == device18.size()) {
    DescriptorBlob blob;
    blob.title = "Device (cached)";
    blob.kind = DescriptorBufferKind::device;
    blob.source = DataSource::osCachedDescriptor;
    blob.bytes.assign(device18.begin(), device18.end());
    blob.capturedAt = now_();
    blob.note = "The device descriptor the system keeps";
    blobs.push_back(std::move(blob));
  }
  return blobs;
}

DescriptorBlobResult PlatformUSBBackend::requestDescriptor(const USBDevice& device, std::uint8_t descriptorType,
                                                           std::uint8_t index, std::uint16_t languageID,
                                                           std::uint16_t length) {
  const std::string operation =
      fmt::format("GET_DESCRIPTOR {} index {}", USBCodes::descriptorTypeName(descriptorType), index);
  if (!platform_.registry->hasEntry(device.id)) return USBAccessError{IOReturn::noDevice, operation};

  const std::uint16_t wValue = static_cast<std::uint16_t>(descriptorType * 256 + index);
  Bytes buffer(length);
  std::uint32_t bytesDone = 0;
  std::int32_t opened = 0;
  std::uint64_t startTime = 0;
  std::uint64_t endTime = 0;
  PlatformResults::forgetCause();
  const std::int32_t code =
      ioUSBDeviceRequestTimed(*platform_.userClients, device.id, 0x80, 6, wValue, languageID, buffer.data(), length,
                              descriptorRequestTimeoutMs, &bytesDone, &opened, &startTime, &endTime);
  const std::optional<PlatformCause> cause = PlatformResults::takeCause(code);
  buffer.resize(std::min<std::size_t>(length, bytesDone));

  if (pipeline_) {
    const CaptureClock& clock = pipeline_->clock();
    TransferEvent event;
    event.timestamp = clock.secondsFromMachTime(endTime).value_or(std::numeric_limits<double>::quiet_NaN());
    event.wallClock = now_();
    event.deviceKey = device.captureKey();
    event.deviceLabel = device.captureLabel();
    event.interfaceNumber = Observed<std::int64_t>::notSupported();
    event.endpointAddress = std::uint8_t{0x80};
    event.direction = TransferDirection::deviceToHost;
    event.transferType = TransferType::control;
    event.setup = SetupPacket{0x80, 6, wValue, languageID, length};
    event.requestedLength = std::int64_t{length};
    event.actualLength = static_cast<std::int64_t>(buffer.size());
    event.payload = PayloadState::captured(buffer, static_cast<std::int64_t>(buffer.size()));
    event.status = completionStatusForIOReturn(code);
    event.statusCode = static_cast<std::int64_t>(code);
    if (code != IOReturn::success) event.statusText = USBAccessError::statusText(code, cause);
    const auto start = clock.secondsFromMachTime(startTime);
    const auto end = clock.secondsFromMachTime(endTime);
    if (start && end && startTime < endTime) event.duration = *end - *start;
    event.source = CaptureSourceKind::pollwickRequest;
    event.origin = operation;
    pipeline_->submit(std::move(event));
  }
  if (code != IOReturn::success) return USBAccessError{code, operation, cause};

  DescriptorBlob blob;
  switch (descriptorType) {
    case 1:
      blob.title = "Device";
      blob.kind = DescriptorBufferKind::device;
      break;
    case 2:
      blob.title = "Configuration";
      blob.kind = DescriptorBufferKind::configuration;
      break;
    case 3:
      blob.title = fmt::format("String {}", index);
      blob.kind = DescriptorBufferKind::string;
      break;
    case 15:
      blob.title = USBCodes::descriptorTypeName(descriptorType);
      blob.kind = DescriptorBufferKind::bos;
      break;
    default:
      blob.title = USBCodes::descriptorTypeName(descriptorType);
      blob.kind = DescriptorBufferKind::auto_;
      break;
  }
  blob.source = DataSource::deviceRequest;
  blob.bytes = std::move(buffer);
  blob.capturedAt = now_();
  if (opened != 0) blob.note = std::string(openedNote());
  return blob;
}

}  // namespace pollwick
