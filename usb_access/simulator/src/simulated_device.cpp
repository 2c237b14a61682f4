#include "pollwick/usb_access_simulator/simulated_device.hpp"

#include <unicode/ustring.h>

#include <algorithm>
#include <charconv>
#include <set>

#include "pollwick/core/bytes/hex.hpp"
#include "pollwick/core/files.hpp"
#include "pollwick/core/utf8.hpp"
#include "pollwick/usb_access/usb_platform.hpp"

namespace pollwick {

namespace {

void putWord(Bytes& bytes, std::uint16_t value) {
  bytes.push_back(static_cast<std::uint8_t>(value & 0xFF));
  bytes.push_back(static_cast<std::uint8_t>(value >> 8));
}

}  // namespace

namespace SimulatedDescriptors {

Bytes device(const DeviceFacts& f) {
  Bytes b{18, 1};
  putWord(b, f.usbVersion);
  b.insert(b.end(), {f.deviceClass, f.deviceSubClass, f.deviceProtocol, f.maxPacketSize0});
  putWord(b, f.vendorID);
  putWord(b, f.productID);
  putWord(b, f.release);
  b.insert(b.end(), {f.manufacturerIndex, f.productIndex, f.serialNumberIndex, f.numConfigurations});
  return b;
}

Bytes configuration(const ConfigurationFacts& f) {
  Bytes b{9, 2, 0, 0, 0, f.value, f.nameIndex, f.attributes, f.maxPower};
  std::set<std::uint8_t> numbers;
  for (const auto& i : f.interfaces) {
    numbers.insert(i.number);
    const auto endpointCount = static_cast<std::uint8_t>(std::min<std::size_t>(i.endpoints.size(), 255));
    b.insert(b.end(), {9, 4, i.number, i.alternateSetting, endpointCount, i.interfaceClass, i.interfaceSubClass,
                       i.interfaceProtocol, i.nameIndex});
    if (i.hidReportDescriptorLength) {
      b.insert(b.end(), {9, 0x21, 0x11, 0x01, 0, 1, 0x22});
      putWord(b, *i.hidReportDescriptorLength);
    }
    for (std::size_t e = 0; e < endpointCount; ++e) {
      const auto& ep = i.endpoints[e];
      b.insert(b.end(), {7, 5, ep.address, ep.attributes});
      putWord(b, ep.maxPacketSize);
      b.push_back(ep.interval);
    }
  }
  const auto total = static_cast<std::uint16_t>(std::min<std::size_t>(b.size(), 0xFFFF));
  b[2] = static_cast<std::uint8_t>(total & 0xFF);
  b[3] = static_cast<std::uint8_t>(total >> 8);
  b[4] = static_cast<std::uint8_t>(std::min<std::size_t>(numbers.size(), 255));
  return b;
}

Bytes string(std::string_view text) {
  const std::string valid = validUTF8(text);
  std::vector<UChar> units(valid.size() + 1);
  int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strFromUTF8WithSub(units.data(), static_cast<int32_t>(units.size()), &length, valid.data(),
                       static_cast<int32_t>(valid.size()), 0xFFFD, nullptr, &status);
  if (U_FAILURE(status)) length = 0;
  const auto count = static_cast<std::size_t>(std::clamp(length, 0, 126));
  Bytes b{static_cast<std::uint8_t>(2 + 2 * count), 3};
  for (std::size_t i = 0; i < count; ++i) putWord(b, static_cast<std::uint16_t>(units[i]));
  return b;
}

Bytes languages(std::span<const std::uint16_t> languageIDs) {
  const std::size_t count = std::min<std::size_t>(languageIDs.size(), 126);
  Bytes b{static_cast<std::uint8_t>(2 + 2 * count), 3};
  for (std::size_t i = 0; i < count; ++i) putWord(b, languageIDs[i]);
  return b;
}

}  // namespace SimulatedDescriptors

std::optional<std::uint16_t> SimulatedDevice::deviceWord(std::size_t offset) const {
  if (offset + 1 >= deviceDescriptor.size()) return std::nullopt;
  return static_cast<std::uint16_t>(deviceDescriptor[offset] | (deviceDescriptor[offset + 1] << 8));
}

std::optional<std::uint8_t> SimulatedDevice::deviceByte(std::size_t offset) const {
  if (offset >= deviceDescriptor.size()) return std::nullopt;
  return deviceDescriptor[offset];
}

const Bytes* SimulatedDevice::activeConfiguration() const {
  if (currentConfiguration == 0) return nullptr;
  for (const auto& c : configurations) {
    if (c.size() >= 6 && c[5] == currentConfiguration) return &c;
  }
  return nullptr;
}

// SimulatedDeviceBuilder

SimulatedDeviceBuilder::SimulatedDeviceBuilder(std::uint16_t vendorID, std::uint16_t productID) {
  facts_.vendorID = vendorID;
  facts_.productID = productID;
}

SimulatedDeviceBuilder& SimulatedDeviceBuilder::at(std::uint8_t bus, std::vector<std::uint8_t> ports) {
  device_.bus = bus;
  device_.ports = std::move(ports);
  return *this;
}

SimulatedDeviceBuilder& SimulatedDeviceBuilder::speed(USBSpeed speed) {
  device_.speed = speed;
  return *this;
}

SimulatedDeviceBuilder& SimulatedDeviceBuilder::usbVersion(std::uint16_t bcdUSB) {
  facts_.usbVersion = bcdUSB;
  return *this;
}

SimulatedDeviceBuilder& SimulatedDeviceBuilder::release(std::uint16_t bcdDevice) {
  facts_.release = bcdDevice;
  return *this;
}

SimulatedDeviceBuilder& SimulatedDeviceBuilder::deviceClass(std::uint8_t deviceClass, std::uint8_t subClass,
                                                            std::uint8_t protocol) {
  facts_.deviceClass = deviceClass;
  facts_.deviceSubClass = subClass;
  facts_.deviceProtocol = protocol;
  return *this;
}

SimulatedDeviceBuilder& SimulatedDeviceBuilder::strings(std::string manufacturer, std::string product,
                                                        std::string serialNumber) {
  const auto put = [this](std::uint8_t index, std::string text, std::uint8_t& field) {
    if (text.empty()) return;
    device_.strings[index] = std::move(text);
    field = index;
  };
  put(1, std::move(manufacturer), facts_.manufacturerIndex);
  put(2, std::move(product), facts_.productIndex);
  put(3, std::move(serialNumber), facts_.serialNumberIndex);
  return *this;
}

SimulatedDeviceBuilder& SimulatedDeviceBuilder::interface(SimulatedDescriptors::InterfaceFacts facts,
                                                          std::optional<std::string> driver,
                                                          std::optional<Bytes> reportDescriptor, std::string name) {
  if (reportDescriptor) {
    facts.hidReportDescriptorLength = static_cast<std::uint16_t>(std::min<std::size_t>(reportDescriptor->size(), 0xFFFF));
    device_.reportDescriptors[facts.number] = std::move(*reportDescriptor);
  }
  if (!name.empty()) {
    std::uint8_t index = 4;
    while (device_.strings.count(index) != 0 && index < 255) ++index;
    device_.strings[index] = std::move(name);
    facts.nameIndex = index;
  }
  if (driver) device_.interfaceDrivers[facts.number] = std::move(*driver);
  configuration_.interfaces.push_back(std::move(facts));
  return *this;
}

SimulatedDeviceBuilder& SimulatedDeviceBuilder::bos(Bytes bos) {
  device_.bos = std::move(bos);
  return *this;
}

SimulatedDeviceBuilder& SimulatedDeviceBuilder::requestsNeedOpen(bool needed) {
  device_.requestsNeedOpen = needed;
  return *this;
}

SimulatedDevice SimulatedDeviceBuilder::build() const {
  SimulatedDevice device = device_;
  device.deviceDescriptor = SimulatedDescriptors::device(facts_);
  device.configurations = {SimulatedDescriptors::configuration(configuration_)};
  device.currentConfiguration = configuration_.value;
  return device;
}

// Recordings

namespace SimulatedRecordings {

namespace {

struct Block {
  std::string path;
  std::map<std::string, std::string, std::less<>> attributes;  // "A:" lines, escapes kept as written
  std::map<std::string, Bytes, std::less<>> binaries;          // "H:" lines
  std::map<std::string, std::string, std::less<>> properties;  // "E:" lines
};

// An attribute as sysfs holds it: the written "\n" escapes and the padding
// around numbers removed.
std::string cleaned(std::string_view value) {
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '\\' && i + 1 < value.size() && value[i + 1] == 'n') {
      ++i;
      continue;
    }
    out.push_back(value[i]);
  }
  const auto first = out.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  const auto last = out.find_last_not_of(' ');
  return out.substr(first, last - first + 1);
}

std::optional<std::string> attribute(const Block& block, std::string_view name) {
  const auto found = block.attributes.find(name);
  if (found == block.attributes.end()) return std::nullopt;
  return cleaned(found->second);
}

std::optional<std::string> property(const Block& block, std::string_view name) {
  const auto found = block.properties.find(name);
  if (found == block.properties.end()) return std::nullopt;
  return found->second;
}

template <class T>
std::optional<T> number(std::optional<std::string> text, int base) {
  if (!text || text->empty()) return std::nullopt;
  T value{};
  const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value, base);
  if (error != std::errc() || end != text->data() + text->size()) return std::nullopt;
  return value;
}

std::vector<Block> blocks(std::string_view text) {
  std::vector<Block> out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.size() < 3 || line[1] != ':' || line[2] != ' ') continue;
    const char tag = line[0];
    const std::string_view rest = line.substr(3);
    if (tag == 'P') {
      out.push_back(Block{std::string(rest), {}, {}, {}});
      continue;
    }
    if (out.empty()) continue;
    const auto eq = rest.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string key(rest.substr(0, eq));
    const std::string_view value = rest.substr(eq + 1);
    if (tag == 'A') {
      out.back().attributes[key] = std::string(value);
    } else if (tag == 'H') {
      if (auto bytes = Hex::parse(value)) out.back().binaries[key] = std::move(*bytes);
    } else if (tag == 'E') {
      out.back().properties[key] = std::string(value);
    }
  }
  return out;
}

std::optional<USBSpeed> speedFromSysfs(std::optional<std::string> text) {
  if (!text) return std::nullopt;
  if (*text == "1.5") return USBSpeed::low;
  if (*text == "12") return USBSpeed::full;
  if (*text == "480") return USBSpeed::high;
  if (*text == "5000") return USBSpeed::superSpeed;
  if (*text == "10000") return USBSpeed::superSpeedPlus;
  if (*text == "20000") return USBSpeed::superSpeedPlusBy2;
  return std::nullopt;
}

// "1.5.2" → {1, 5, 2}; nothing for a malformed path or one deeper than USB allows.
std::optional<std::vector<std::uint8_t>> portPath(const std::string& devpath) {
  std::vector<std::uint8_t> ports;
  std::size_t start = 0;
  while (start <= devpath.size()) {
    std::size_t end = devpath.find('.', start);
    if (end == std::string::npos) end = devpath.size();
    const auto port = number<unsigned>(devpath.substr(start, end - start), 10);
    if (!port || *port > 255) return std::nullopt;
    ports.push_back(static_cast<std::uint8_t>(*port));
    if (ports.size() > 7) return std::nullopt;
    start = end + 1;
  }
  return ports;
}

// The device descriptor and each configuration of a sysfs "descriptors" file.
void splitDescriptors(ByteSpan bytes, SimulatedDevice& device) {
  if (bytes.size() < 18) {
    device.deviceDescriptor.assign(bytes.begin(), bytes.end());
    return;
  }
  device.deviceDescriptor.assign(bytes.begin(), bytes.begin() + 18);
  std::size_t offset = 18;
  while (bytes.size() - offset >= 4) {
    const std::size_t total = bytes[offset + 2] | (bytes[offset + 3] << 8);
    if (total < 4) break;
    const std::size_t length = std::min(total, bytes.size() - offset);
    device.configurations.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                                       bytes.begin() + static_cast<std::ptrdiff_t>(offset + length));
    offset += length;
  }
}

bool isBelow(const std::string& path, const std::string& ancestor) {
  return path.size() > ancestor.size() && path.compare(0, ancestor.size(), ancestor) == 0 &&
         path[ancestor.size()] == '/';
}

std::string parentPath(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

}  // namespace

SimulatedRecording parse(std::string_view text) {
  const std::vector<Block> all = blocks(text);
  SimulatedRecording recording;
  for (const Block& block : all) {
    const auto descriptors = block.binaries.find(std::string_view("descriptors"));
    const auto devpath = attribute(block, "devpath");
    const auto bus = number<unsigned>(attribute(block, "busnum"), 10);
    if (descriptors == block.binaries.end() || !devpath || !bus || *bus > 255) continue;

    if (*devpath == "0") {  // a root hub stands for its host controller
      SimulatedController controller;
      controller.bus = static_cast<std::uint8_t>(*bus);
      if (auto product = attribute(block, "product"); product && !product->empty()) controller.name = validUTF8(*product);
      for (const Block& other : all) {
        if (other.path == parentPath(block.path)) {
          if (auto driver = property(other, "DRIVER"); driver && !driver->empty()) controller.className = *driver;
        }
      }
      recording.controllers.push_back(std::move(controller));
      continue;
    }
    const auto ports = portPath(*devpath);
    if (!ports) continue;

    SimulatedDevice device;
    device.bus = static_cast<std::uint8_t>(*bus);
    device.ports = *ports;
    device.speed = speedFromSysfs(attribute(block, "speed")).value_or(USBSpeed::full);
    splitDescriptors(descriptors->second, device);
    device.currentConfiguration =
        number<unsigned>(attribute(block, "bConfigurationValue"), 10).value_or(device.configurations.empty() ? 0 : 1) &
        0xFF;
    const std::pair<const char*, std::size_t> stringAttributes[] = {
        {"manufacturer", 14}, {"product", 15}, {"serial", 16}};
    for (const auto& [name, offset] : stringAttributes) {
      const auto index = device.deviceByte(offset);
      auto value = attribute(block, name);
      if (index && *index != 0 && value) device.strings[*index] = validUTF8(*value);
    }

    // The runtime power attributes, as sysfs writes them.
    for (const std::string_view name : {RegistryKey::powerControl, RegistryKey::autosuspendDelay,
                                        RegistryKey::runtimeStatus, RegistryKey::activeDuration}) {
      if (auto value = attribute(block, name); value && !value->empty()) {
        device.extraProperties.push_back({std::string(name), PropertyValue{validUTF8(*value)}});
      }
    }

    for (const Block& child : all) {
      if (parentPath(child.path) != block.path || property(child, "DEVTYPE") != "usb_interface") continue;
      const auto number_ = number<unsigned>(attribute(child, "bInterfaceNumber"), 16);
      if (!number_ || *number_ > 255) continue;
      const auto interfaceNumber = static_cast<std::uint8_t>(*number_);
      if (const auto alternate = number<unsigned>(attribute(child, "bAlternateSetting"), 10); alternate && *alternate > 0) {
        device.alternateSettings[interfaceNumber] = static_cast<std::uint8_t>(*alternate & 0xFF);
      }
      if (auto driver = property(child, "DRIVER"); driver && !driver->empty()) {
        device.interfaceDrivers[interfaceNumber] = *driver;
      }
      for (const Block& below : all) {
        if (!isBelow(below.path, child.path)) continue;
        const auto report = below.binaries.find(std::string_view("report_descriptor"));
        if (report != below.binaries.end() && device.reportDescriptors.count(interfaceNumber) == 0) {
          device.reportDescriptors[interfaceNumber] = report->second;
        }
      }
    }
    recording.devices.push_back(std::move(device));
  }
  std::stable_sort(recording.devices.begin(), recording.devices.end(),
                   [](const SimulatedDevice& a, const SimulatedDevice& b) { return a.ports.size() < b.ports.size(); });
  return recording;
}

SimulatedRecording read(const std::filesystem::path& file) {
  const Bytes bytes = readFileLimited(file, maxRecordingBytes);
  return parse(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace SimulatedRecordings

}  // namespace pollwick
