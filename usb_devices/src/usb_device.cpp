#include "pollwick/usb_devices/usb_device.hpp"

#include <charconv>

#include <fmt/format.h>
#include "pollwick/core/json_impl.hpp"

#include "pollwick/core/enum_table.hpp"
#include "pollwick/core/hasher.hpp"
#include "pollwick/core/json_lists.hpp"
#include "pollwick/core/observed_json.hpp"
#include "pollwick/core/utf8.hpp"

namespace pollwick {

namespace {

struct SpeedRow {
  USBSpeed value;
  std::string_view raw;
  std::string_view title;
  std::string_view rateText;
  std::int64_t hostConnectionSpeed;  // the "USBSpeed" property's coding
  std::int64_t deviceSpeed;          // the "Device Speed" property's coding; -1 for none
};

constexpr auto speeds = enumTable<SpeedRow>({
    {USBSpeed::low, "low", "Low Speed", "1.5 Mb/s", 2, 0},
    {USBSpeed::full, "full", "Full Speed", "12 Mb/s", 1, 1},
    {USBSpeed::high, "high", "High Speed", "480 Mb/s", 3, 2},
    {USBSpeed::superSpeed, "superSpeed", "SuperSpeed", "5 Gb/s", 4, 3},
    {USBSpeed::superSpeedPlus, "superSpeedPlus", "SuperSpeed+ Gen 2", "10 Gb/s", 5, 4},
    {USBSpeed::superSpeedPlusBy2, "superSpeedPlusBy2", "SuperSpeed+ Gen 2x2", "20 Gb/s", 6, 5},
    {USBSpeed::other, "other", "Other", "—", 7, -1},
});
constexpr auto speedCases = speeds.cases();

constexpr auto nodeKinds = enumTable<TopologyNode::Kind>({
    {TopologyNode::Kind::controller, "controller", "Controller"},
    {TopologyNode::Kind::hub, "hub", "Hub"},
    {TopologyNode::Kind::device, "device", "Device"},
    {TopologyNode::Kind::interface, "interface", "Interface"},
    {TopologyNode::Kind::other, "other", "Other"},
});

std::string hex4(const Observed<std::uint16_t>& value) {
  if (const auto* v = value.get()) return fmt::format("{:04X}", *v);
  return "????";
}

// Texts from devices and the registry, repaired on the way out.
json::Value observedText(const Observed<std::string>& text) {
  return json::writeObserved(text, [](const std::string& t) { return json::Value(validUTF8(t)); });
}

json::Value driversJSON(const std::vector<USBDriverInfo>& drivers) {
  json::Value out = json::Value::array();
  for (const auto& d : drivers) out.push_back(d.toJSON());
  return out;
}

void addText(Hasher& h, const Observed<std::string>& o) { h.add(hashValue(o)); }
template <class T>
void addObserved(Hasher& h, const Observed<T>& o) {
  h.add(hashValue(o));
}
void addDrivers(Hasher& h, const std::vector<USBDriverInfo>& drivers) {
  h.add(drivers.size());
  for (const auto& d : drivers) h.add(hashValue(d));
}
void addBytes(Hasher& h, const Bytes& bytes) {
  h.add(bytes.size());
  for (std::uint8_t b : bytes) h.add(b);
}

}  // namespace

// Speeds.

const std::array<USBSpeed, 7>& allUSBSpeeds() { return speedCases; }
std::string_view rawValue(USBSpeed speed) { return speeds.rawValue(speed); }
std::optional<USBSpeed> usbSpeedFromRaw(std::string_view raw) { return speeds.fromRaw(raw); }
std::string_view title(USBSpeed speed) { return speeds.title(speed); }
std::string_view rateText(USBSpeed speed) { return speeds.row(speed).rateText; }

bool isSuperSpeedOrFaster(USBSpeed speed) {
  switch (speed) {
    case USBSpeed::superSpeed:
    case USBSpeed::superSpeedPlus:
    case USBSpeed::superSpeedPlusBy2: return true;
    case USBSpeed::low:
    case USBSpeed::full:
    case USBSpeed::high:
    case USBSpeed::other: return false;
  }
  return false;
}

std::optional<USBSpeed> usbSpeedFromHostConnectionSpeed(std::int64_t value) {
  for (const auto& row : speeds.rows()) {
    if (row.hostConnectionSpeed == value) return row.value;
  }
  return std::nullopt;
}

std::optional<USBSpeed> usbSpeedFromDeviceSpeed(std::int64_t value) {
  if (value < 0) return std::nullopt;
  for (const auto& row : speeds.rows()) {
    if (row.deviceSpeed == value) return row.value;
  }
  return std::nullopt;
}

namespace json {
Value toJSON(USBSpeed speed) { return speeds.toJSON(speed); }
USBSpeed readUSBSpeed(const In& in) { return speeds.read(in); }
}  // namespace json

std::string_view rawValue(TopologyNode::Kind kind) { return nodeKinds.rawValue(kind); }
std::optional<TopologyNode::Kind> topologyNodeKindFromRaw(std::string_view raw) { return nodeKinds.fromRaw(raw); }

// Derived values.

std::string USBDevice::vidPidText() const { return hex4(vendorID) + ":" + hex4(productID); }

std::string USBDevice::identityKey() const {
  std::string key = vidPidText();
  if (const auto* serial = serialNumber.get()) key += "#" + *serial;
  return key;
}

std::optional<std::string> USBDevice::kernelName() const {
  if (portPath) return validUTF8(*portPath);
  if (const std::uint32_t* location = locationID.get()) return kernelNameOfLocation(*location);
  return std::nullopt;
}

std::optional<unsigned> USBDevice::busNumber() const {
  if (portPath) {
    unsigned bus = 0;
    const char* end = portPath->data() + portPath->size();
    const auto [next, error] = std::from_chars(portPath->data(), end, bus);
    if (error == std::errc{} && next != portPath->data() && next != end && *next == '-') return bus;
    return std::nullopt;
  }
  if (const std::uint32_t* location = locationID.get()) return *location >> 24;
  return std::nullopt;
}

std::optional<std::string> kernelNameOfLocation(std::uint32_t locationID) {
  const unsigned bus = locationID >> 24;
  std::string ports;
  bool ended = false;
  for (int shift = 20; shift >= 0; shift -= 4) {
    const unsigned port = (locationID >> shift) & 0xF;
    if (port == 0) {
      ended = true;
    } else if (ended) {
      return std::nullopt;  // a port after the path ended: not a path the registry writes
    } else {
      ports += fmt::format("{}{}", ports.empty() ? "" : ".", port);
    }
  }
  return ports.empty() ? fmt::format("usb{}", bus) : fmt::format("{}-{}", bus, ports);
}

std::string USBDevice::displayName() const {
  if (const auto* p = product.get()) return *p;
  if (const auto* m = manufacturer.get()) return *m + " device";
  return "USB Device";
}

std::optional<std::uint8_t> USBDevice::primaryClass() const {
  const auto* own = deviceClass.get();
  if (own != nullptr && *own != 0x00 && *own != 0xEF) return *own;
  for (const auto& i : interfaces) {
    if (const auto* c = i.interfaceClass.get()) return *c;
  }
  // 0x00 and 0xEF are classes too, when no interface tells more.
  if (own != nullptr) return *own;
  return std::nullopt;
}

bool USBDevice::isInputOrStorageDevice() const {
  for (const auto& i : interfaces) {
    const std::uint8_t c = i.interfaceClass.optionalValue().value_or(0);
    if (c == 0x03 || c == 0x08 || c == 0x0B) return true;
  }
  const std::uint8_t c = deviceClass.optionalValue().value_or(0);
  return c == 0x03 || c == 0x08;
}

bool USBDevice::isHub() const {
  const auto* c = deviceClass.get();
  return c != nullptr && *c == 0x09;
}

std::vector<SysfsPowerFact> USBDevice::sysfsPowerFacts() const {
  const std::string folder = portPath ? "/sys/bus/usb/devices/" + validUTF8(*portPath) + "/" : std::string();
  const USBSysfsPower& p = sysfsPower;
  std::vector<SysfsPowerFact> out;
  const auto add = [&](std::string_view name, std::string_view file, std::string value) {
    out.push_back({std::string(name), std::move(value), folder + std::string(file)});
  };
  const auto ms = [](std::int64_t n) { return fmt::format("{} ms", n); };
  if (p.maxPower) add("bMaxPower", "bMaxPower", fmt::format("{} mA (declared)", *p.maxPower));
  if (p.control) add("control", "power/control", validUTF8(*p.control));
  if (p.autosuspendDelayMs) add("autosuspend_delay_ms", "power/autosuspend_delay_ms", ms(*p.autosuspendDelayMs));
  if (p.runtimeStatus) add("runtime_status", "power/runtime_status", validUTF8(*p.runtimeStatus));
  if (p.activeDurationMs) add("active_duration", "power/active_duration", ms(*p.activeDurationMs));
  return out;
}

std::string DescriptorBlob::id() const { return fmt::format("{}-{}", title, bytes.size()); }

// JSON.

nlohmann::json USBDriverInfo::toJSON() const {
  json::Value out = json::Value::object();
  out["className"] = validUTF8(className);
  if (bundleIdentifier) out["bundleIdentifier"] = validUTF8(*bundleIdentifier);
  return out;
}

USBDriverInfo USBDriverInfo::fromJSON(const json::In& in) {
  USBDriverInfo d;
  d.className = in["className"].string();
  if (auto b = in.optional("bundleIdentifier")) d.bundleIdentifier = b->string();
  return d;
}

nlohmann::json USBPowerInfo::toJSON() const {
  return json::Value{{"allocatedCurrent", json::writeObserved(allocatedCurrent)},
                     {"failedRequestedPower", json::writeObserved(failedRequestedPower)},
                     {"sinkCapability", json::writeObserved(sinkCapability)}};
}

USBPowerInfo USBPowerInfo::fromJSON(const json::In& in) {
  USBPowerInfo p;
  p.allocatedCurrent = json::readObservedInteger<std::int64_t>(in["allocatedCurrent"]);
  p.sinkCapability = json::readObservedInteger<std::int64_t>(in["sinkCapability"]);
  p.failedRequestedPower = json::readObservedInteger<std::int64_t>(in["failedRequestedPower"]);
  return p;
}

nlohmann::json USBSysfsPower::toJSON() const {
  json::Value out = json::Value::object();
  if (maxPower) out["maxPower"] = *maxPower;
  if (control) out["control"] = validUTF8(*control);
  if (autosuspendDelayMs) out["autosuspendDelayMs"] = *autosuspendDelayMs;
  if (runtimeStatus) out["runtimeStatus"] = validUTF8(*runtimeStatus);
  if (activeDurationMs) out["activeDurationMs"] = *activeDurationMs;
  return out;
}

USBSysfsPower USBSysfsPower::fromJSON(const json::In& in) {
  USBSysfsPower p;
  if (auto v = in.optional("maxPower")) p.maxPower = v->int64();
  if (auto v = in.optional("control")) p.control = v->string();
  if (auto v = in.optional("autosuspendDelayMs")) p.autosuspendDelayMs = v->int64();
  if (auto v = in.optional("runtimeStatus")) p.runtimeStatus = v->string();
  if (auto v = in.optional("activeDurationMs")) p.activeDurationMs = v->int64();
  return p;
}

nlohmann::json USBInterfaceInfo::toJSON() const {
  json::Value out = json::Value::object();
  out["id"] = id;
  out["number"] = json::writeObserved(number);
  out["alternateSetting"] = json::writeObserved(alternateSetting);
  out["interfaceClass"] = json::writeObserved(interfaceClass);
  out["interfaceSubClass"] = json::writeObserved(interfaceSubClass);
  out["interfaceProtocol"] = json::writeObserved(interfaceProtocol);
  out["name"] = observedText(name);
  out["drivers"] = driversJSON(drivers);
  if (hidReportDescriptor) out["hidReportDescriptor"] = *hidReportDescriptor;
  return out;
}

USBInterfaceInfo USBInterfaceInfo::fromJSON(const json::In& in) {
  USBInterfaceInfo i;
  i.id = in["id"].uint64();
  i.number = json::readObservedInteger<std::uint8_t>(in["number"]);
  i.alternateSetting = json::readObservedInteger<std::uint8_t>(in["alternateSetting"]);
  i.interfaceClass = json::readObservedInteger<std::uint8_t>(in["interfaceClass"]);
  i.interfaceSubClass = json::readObservedInteger<std::uint8_t>(in["interfaceSubClass"]);
  i.interfaceProtocol = json::readObservedInteger<std::uint8_t>(in["interfaceProtocol"]);
  i.name = json::readObservedString(in["name"]);
  i.drivers = json::readList(in["drivers"], &USBDriverInfo::fromJSON);
  if (auto d = in.optional("hidReportDescriptor")) i.hidReportDescriptor = json::readBytes(*d);
  return i;
}

nlohmann::json USBDevice::toJSON(DateForm dateForm) const {
  json::Value out = json::Value::object();
  out["id"] = id;
  out["registryClass"] = validUTF8(registryClass);
  out["registryPath"] = validUTF8(registryPath);
  if (parentID) out["parentID"] = *parentID;
  out["vendorID"] = json::writeObserved(vendorID);
  out["productID"] = json::writeObserved(productID);
  out["manufacturer"] = observedText(manufacturer);
  out["product"] = observedText(product);
  out["serialNumber"] = observedText(serialNumber);
  out["releaseNumber"] = json::writeObserved(releaseNumber);
  out["usbVersion"] = json::writeObserved(usbVersion);
  out["deviceClass"] = json::writeObserved(deviceClass);
  out["deviceSubClass"] = json::writeObserved(deviceSubClass);
  out["deviceProtocol"] = json::writeObserved(deviceProtocol);
  out["maxPacketSize0"] = json::writeObserved(maxPacketSize0);
  out["numberOfConfigurations"] = json::writeObserved(numberOfConfigurations);
  out["currentConfiguration"] = json::writeObserved(currentConfiguration);
  out["speed"] = json::writeObserved(speed, [](USBSpeed s) { return json::toJSON(s); });
  out["locationID"] = json::writeObserved(locationID);
  if (portPath) out["portPath"] = validUTF8(*portPath);
  out["tunneled"] = json::writeObserved(tunneled);
  out["builtIn"] = json::writeObserved(builtIn);
  out["power"] = power.toJSON();
  if (!sysfsPower.empty()) out["sysfsPower"] = sysfsPower.toJSON();
  json::Value list = json::Value::array();
  for (const auto& i : interfaces) list.push_back(i.toJSON());
  out["interfaces"] = std::move(list);
  out["drivers"] = driversJSON(drivers);
  out["firstSeen"] = json::writeDate(firstSeen, dateForm);
  return out;
}

USBDevice USBDevice::fromJSON(const json::In& in, DateForm dateForm) {
  USBDevice d;
  d.id = in["id"].uint64();
  d.registryClass = in["registryClass"].string();
  d.registryPath = in["registryPath"].string();
  if (auto p = in.optional("parentID")) d.parentID = p->uint64();
  d.vendorID = json::readObservedInteger<std::uint16_t>(in["vendorID"]);
  d.productID = json::readObservedInteger<std::uint16_t>(in["productID"]);
  d.manufacturer = json::readObservedString(in["manufacturer"]);
  d.product = json::readObservedString(in["product"]);
  d.serialNumber = json::readObservedString(in["serialNumber"]);
  d.releaseNumber = json::readObservedInteger<std::uint16_t>(in["releaseNumber"]);
  d.usbVersion = json::readObservedInteger<std::uint16_t>(in["usbVersion"]);
  d.deviceClass = json::readObservedInteger<std::uint8_t>(in["deviceClass"]);
  d.deviceSubClass = json::readObservedInteger<std::uint8_t>(in["deviceSubClass"]);
  d.deviceProtocol = json::readObservedInteger<std::uint8_t>(in["deviceProtocol"]);
  d.maxPacketSize0 = json::readObservedInteger<std::uint8_t>(in["maxPacketSize0"]);
  d.numberOfConfigurations = json::readObservedInteger<std::uint8_t>(in["numberOfConfigurations"]);
  d.currentConfiguration = json::readObservedInteger<std::uint8_t>(in["currentConfiguration"]);
  d.speed = json::readObserved<USBSpeed>(in["speed"], [](const json::In& v) { return json::readUSBSpeed(v); });
  d.locationID = json::readObservedInteger<std::uint32_t>(in["locationID"]);
  if (auto p = in.optional("portPath")) d.portPath = p->string();
  d.tunneled = json::readObservedInteger<bool>(in["tunneled"]);
  d.builtIn = json::readObservedInteger<bool>(in["builtIn"]);
  d.power = USBPowerInfo::fromJSON(in["power"]);
  if (auto p = in.optional("sysfsPower")) d.sysfsPower = USBSysfsPower::fromJSON(*p);
  d.interfaces = json::readList(in["interfaces"], &USBInterfaceInfo::fromJSON);
  d.drivers = json::readList(in["drivers"], &USBDriverInfo::fromJSON);
  d.firstSeen = json::readDate(in["firstSeen"], dateForm);
  return d;
}

nlohmann::json DescriptorBlob::toJSON(DateForm dateForm) const {
  return json::Value{{"title", validUTF8(title)},
                     {"kind", pollwick::toJSON(kind)},
                     {"source", json::toJSON(source)},
                     {"bytes", bytes},
                     {"capturedAt", json::writeDate(capturedAt, dateForm)},
                     {"note", validUTF8(note)}};
}

DescriptorBlob DescriptorBlob::fromJSON(const json::In& in, DateForm dateForm) {
  DescriptorBlob b;
  b.title = in["title"].string();
  b.kind = readDescriptorBufferKind(in["kind"]);
  b.source = json::readDataSource(in["source"]);
  b.bytes = json::readBytes(in["bytes"]);
  b.capturedAt = json::readDate(in["capturedAt"], dateForm);
  b.note = in["note"].string();
  return b;
}

nlohmann::json TopologyNode::toJSON() const {
  json::Value out = json::Value::object();
  out["id"] = id;
  out["kind"] = nodeKinds.toJSON(kind);
  out["title"] = validUTF8(title);
  out["detail"] = validUTF8(detail);
  if (speed) out["speed"] = json::toJSON(*speed);
  if (locationID) out["locationID"] = *locationID;
  json::Value list = json::Value::array();
  for (const auto& c : children) list.push_back(c.toJSON());
  out["children"] = std::move(list);
  return out;
}

TopologyNode TopologyNode::fromJSON(const json::In& in) {
  TopologyNode n;
  n.id = in["id"].uint64();
  n.kind = nodeKinds.read(in["kind"]);
  n.title = in["title"].string();
  n.detail = in["detail"].string();
  if (auto s = in.optional("speed")) n.speed = json::readUSBSpeed(*s);
  if (auto l = in.optional("locationID")) n.locationID = l->integer<std::uint32_t>();
  n.children = json::readList(in["children"], &TopologyNode::fromJSON);
  return n;
}

// Hashes.

std::size_t hashValue(const USBDriverInfo& d) {
  Hasher h;
  h.addText(d.className);
  h.add(d.bundleIdentifier ? 1 : 0);
  if (d.bundleIdentifier) h.addText(*d.bundleIdentifier);
  return h.value();
}

std::size_t hashValue(const USBPowerInfo& p) {
  Hasher h;
  addObserved(h, p.allocatedCurrent);
  addObserved(h, p.sinkCapability);
  addObserved(h, p.failedRequestedPower);
  return h.value();
}

std::size_t hashValue(const USBInterfaceInfo& i) {
  Hasher h;
  h.add(i.id);
  addObserved(h, i.number);
  addObserved(h, i.alternateSetting);
  addObserved(h, i.interfaceClass);
  addObserved(h, i.interfaceSubClass);
  addObserved(h, i.interfaceProtocol);
  addText(h, i.name);
  addDrivers(h, i.drivers);
  h.add(i.hidReportDescriptor ? 1 : 0);
  if (i.hidReportDescriptor) addBytes(h, *i.hidReportDescriptor);
  return h.value();
}

std::size_t hashValue(const USBDevice& d) {
  Hasher h;
  h.add(d.id);
  h.addText(d.registryClass);
  h.addText(d.registryPath);
  h.add(d.parentID ? 1 : 0);
  if (d.parentID) h.add(*d.parentID);
  addObserved(h, d.vendorID);
  addObserved(h, d.productID);
  addText(h, d.manufacturer);
  addText(h, d.product);
  addText(h, d.serialNumber);
  addObserved(h, d.releaseNumber);
  addObserved(h, d.usbVersion);
  addObserved(h, d.deviceClass);
  addObserved(h, d.deviceSubClass);
  addObserved(h, d.deviceProtocol);
  addObserved(h, d.maxPacketSize0);
  addObserved(h, d.numberOfConfigurations);
  addObserved(h, d.currentConfiguration);
  addObserved(h, d.speed);
  addObserved(h, d.locationID);
  if (d.portPath) h.addText(*d.portPath);  // (records without one hash as before)
  addObserved(h, d.tunneled);
  addObserved(h, d.builtIn);
  h.add(hashValue(d.power));
  if (!d.sysfsPower.empty()) {  // (records without one hash as before)
    const USBSysfsPower& s = d.sysfsPower;
    for (const auto* n : {&s.maxPower, &s.autosuspendDelayMs, &s.activeDurationMs}) {
      h.add(n->has_value() ? 1 : 0);
      if (*n) h.add(static_cast<std::uint64_t>(**n));
    }
    for (const auto* t : {&s.control, &s.runtimeStatus}) {
      h.add(t->has_value() ? 1 : 0);
      if (*t) h.addText(**t);
    }
  }
  h.add(d.interfaces.size());
  for (const auto& i : d.interfaces) h.add(hashValue(i));
  addDrivers(h, d.drivers);
  h.addDouble(d.firstSeen.sinceReferenceDate);
  return h.value();
}

std::size_t hashValue(const DescriptorBlob& b) {
  Hasher h;
  h.addText(b.title);
  h.add(static_cast<std::uint64_t>(b.kind));
  h.add(static_cast<std::uint64_t>(b.source));
  addBytes(h, b.bytes);
  h.addDouble(b.capturedAt.sinceReferenceDate);
  h.addText(b.note);
  return h.value();
}

std::size_t hashValue(const TopologyNode& n) {
  Hasher h;
  h.add(n.id);
  h.add(static_cast<std::uint64_t>(n.kind));
  h.addText(n.title);
  h.addText(n.detail);
  h.add(n.speed ? 1 : 0);
  if (n.speed) h.add(static_cast<std::uint64_t>(*n.speed));
  h.add(n.locationID ? 1 : 0);
  if (n.locationID) h.add(*n.locationID);
  h.add(n.children.size());
  for (const auto& c : n.children) h.add(hashValue(c));
  return h.value();
}

}  // namespace pollwick
