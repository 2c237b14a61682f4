#include "pollwick/usb_access/linux_usb_registry.hpp"

#include <fmt/format.h>
#include <libudev.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <tuple>
#include <utility>

#include "pollwick/core/files.hpp"
#include "pollwick/core/utf8.hpp"
#include "pollwick/usb_access/ioreturn.hpp"

namespace pollwick {

namespace LinuxSysfs {

std::optional<std::uint32_t> locationID(std::uint8_t bus, const std::vector<std::uint8_t>& ports) {
  // One nibble per port below the bus byte: six ports of 1 to 15 fit, and
  // only then does the ID name one port path. A longer path, port 0 or a
  // port above 15 would share its ID with another path.
  if (ports.empty() || ports.size() > 6) return std::nullopt;
  std::uint32_t location = static_cast<std::uint32_t>(bus) << 24;
  for (std::size_t i = 0; i < ports.size(); ++i) {
    if (ports[i] < 1 || ports[i] > 15) return std::nullopt;
    location |= static_cast<std::uint32_t>(ports[i]) << (20 - 4 * i);
  }
  return location;
}

std::string portPathText(std::uint8_t bus, const std::vector<std::uint8_t>& ports) {
  std::string text = fmt::format("{}-", bus);
  for (std::size_t i = 0; i < ports.size(); ++i) text += fmt::format("{}{}", i == 0 ? "" : ".", ports[i]);
  return text;
}

namespace {

template <class T>
std::optional<T> parseNumber(std::string_view text, int base) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\n' || text.back() == '\t')) text.remove_suffix(1);
  if (text.empty()) return std::nullopt;
  T value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<std::pair<std::uint8_t, std::vector<std::uint8_t>>> portPath(std::string_view sysname) {
  const auto dash = sysname.find('-');
  if (dash == std::string_view::npos || sysname.find(':') != std::string_view::npos) return std::nullopt;
  const auto bus = parseNumber<unsigned>(sysname.substr(0, dash), 10);
  if (!bus || *bus > 255) return std::nullopt;
  std::vector<std::uint8_t> ports;
  std::string_view rest = sysname.substr(dash + 1);
  while (true) {
    const auto dot = rest.find('.');
    const auto port = parseNumber<unsigned>(rest.substr(0, dot), 10);
    if (!port || *port > 255 || ports.size() >= 7) return std::nullopt;
    ports.push_back(static_cast<std::uint8_t>(*port));
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  return std::make_pair(static_cast<std::uint8_t>(*bus), std::move(ports));
}

std::optional<std::uint16_t> bcdVersion(std::string_view text) {
  const auto dot = text.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  const auto major = parseNumber<unsigned>(text.substr(0, dot), 16);
  const auto minor = parseNumber<unsigned>(text.substr(dot + 1), 16);
  if (!major || !minor || *major > 0xFF || *minor > 0xFF) return std::nullopt;
  return static_cast<std::uint16_t>((*major << 8) | *minor);
}

}  // namespace LinuxSysfs

namespace linux_registry {

using LinuxSysfs::parseNumber;

enum class Kind { root, controller, device, interface, driver, hid };

struct Entry {
  Kind kind = Kind::root;
  std::string key;      // what makes one connection of this entry
  std::string syspath;  // the sysfs folder (a driver entry: its interface's)
  std::string sysname;
  std::string driver;   // driver entries; HID entries: the HID driver
  std::uint8_t bus = 0;
  std::uint8_t devnum = 0;
  std::vector<std::uint8_t> ports;
  std::optional<RegistryEntryID> parent;
  std::vector<RegistryEntryID> usbChildren;
  std::vector<RegistryEntryID> serviceChildren;
  RegistryEntryID device = 0;  // the device (or controller) an entry belongs to
};

// A libudev device, released on scope exit.
class Device {
 public:
  explicit Device(udev_device* d = nullptr) : d_(d) {}
  ~Device() {
    if (d_ != nullptr) udev_device_unref(d_);
  }
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;
  Device(Device&& other) noexcept : d_(std::exchange(other.d_, nullptr)) {}
  Device& operator=(Device&& other) noexcept {
    std::swap(d_, other.d_);
    return *this;
  }
  udev_device* get() const { return d_; }
  explicit operator bool() const { return d_ != nullptr; }

  std::optional<std::string> attribute(const char* name) const {
    const char* value = udev_device_get_sysattr_value(d_, name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  }
  template <class T>
  std::optional<T> number(const char* name, int base) const {
    auto text = attribute(name);
    return text ? parseNumber<T>(*text, base) : std::nullopt;
  }
  std::string text(const char* (*get)(udev_device*)) const {
    const char* value = get(d_);
    return value != nullptr ? std::string(value) : std::string();
  }
  // The bound driver's name, from the "driver" link or, where that can't
  // be read, the device's udev properties.
  std::string driver() const {
    std::string name = text(&udev_device_get_driver);
    if (name.empty()) {
      if (const char* value = udev_device_get_property_value(d_, "DRIVER")) name = value;
    }
    return name;
  }

 private:
  udev_device* d_;
};

std::string parentPath(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

PropertyValue number(std::int64_t value) { return PropertyValue{PropertyValue::Number{value}}; }

}  // namespace linux_registry

struct LinuxUSBRegistry::State {
  using Entry = linux_registry::Entry;
  using Kind = linux_registry::Kind;
  using Device = linux_registry::Device;

  std::mutex mutex;
  udev* context = nullptr;
  RegistryEntryID root = 0x100000001;
  RegistryEntryID nextID = 0x100000002;
  std::map<RegistryEntryID, Entry> entries;
  std::map<std::string, RegistryEntryID> byKey;

  State() {
    context = udev_new();
    Entry r;
    r.kind = Kind::root;
    r.key = "root";
    entries[root] = r;
    byKey[r.key] = root;
  }
  ~State() {
    if (context != nullptr) udev_unref(context);
  }

  Device open(const std::string& syspath) const {
    if (context == nullptr || syspath.empty()) return Device();
    return Device(udev_device_new_from_syspath(context, syspath.c_str()));
  }

  Entry* entry(RegistryEntryID id) {
    const auto found = entries.find(id);
    return found == entries.end() ? nullptr : &found->second;
  }

  // Whether the connection an entry belongs to is still there.
  bool alive(const Entry& e) {
    if (e.kind == Kind::root) return true;
    const Entry* owner = entry(e.device);
    if (owner == nullptr) return false;
    const Device d = open(owner->syspath);
    if (!d || d.number<unsigned>("devnum", 10) != owner->devnum) return false;
    if (e.kind == Kind::interface || e.kind == Kind::hid) return static_cast<bool>(open(e.syspath));
    return true;
  }

  // Drops the connection of the device at `syspath` and of everything below
  // it, so that what sysfs shows there next gets new IDs.
  void forget(const std::string& syspath) {
    const auto below = [&](const std::string& path) {
      return path == syspath || (path.size() > syspath.size() && path.compare(0, syspath.size(), syspath) == 0 &&
                                 path[syspath.size()] == '/');
    };
    for (auto it = entries.begin(); it != entries.end();) {
      if (it->second.kind != Kind::root && below(it->second.syspath)) {
        byKey.erase(it->second.key);
        it = entries.erase(it);
      } else {
        ++it;
      }
    }
  }

  // Brings the tables up to date with sysfs.
  void scan() {
    if (context == nullptr) return;
    struct Found {
      Entry entry;
      std::string parentKey;
    };
    std::vector<Found> found;
    std::map<std::string, std::string> keyOfPath;  // syspath of a device/controller/interface → key
    std::map<std::string, std::string> driverKeyOfInterface;

    std::vector<std::string> usbPaths;
    std::vector<std::string> hidPaths;
    for (auto [subsystem, list] : {std::pair<const char*, std::vector<std::string>*>{"usb", &usbPaths},
                                   std::pair<const char*, std::vector<std::string>*>{"hid", &hidPaths}}) {
      udev_enumerate* enumerate = udev_enumerate_new(context);
      if (enumerate == nullptr) continue;
      udev_enumerate_add_match_subsystem(enumerate, subsystem);
      udev_enumerate_scan_devices(enumerate);
      udev_list_entry* item = nullptr;
      udev_list_entry_foreach(item, udev_enumerate_get_list_entry(enumerate)) {
        if (const char* name = udev_list_entry_get_name(item)) list->emplace_back(name);
      }
      udev_enumerate_unref(enumerate);
    }

    // (An enumeration may name a device twice.)
    for (std::vector<std::string>* list : {&usbPaths, &hidPaths}) {
      std::sort(list->begin(), list->end());
      list->erase(std::unique(list->begin(), list->end()), list->end());
    }

    // Controllers and devices, parents before children.
    std::vector<Found> devices;
    std::vector<std::pair<std::string, Device>> interfaces;
    for (const std::string& path : usbPaths) {
      Device d = open(path);
      if (!d) continue;
      const std::string devtype = d.text(&udev_device_get_devtype);
      if (devtype == "usb_interface") {
        interfaces.emplace_back(path, std::move(d));
        continue;
      }
      if (devtype != "usb_device") continue;
      Found f;
      f.entry.syspath = path;
      f.entry.sysname = d.text(&udev_device_get_sysname);
      f.entry.devnum = static_cast<std::uint8_t>(d.number<unsigned>("devnum", 10).value_or(0));
      if (auto place = LinuxSysfs::portPath(f.entry.sysname)) {
        f.entry.kind = Kind::device;
        f.entry.bus = place->first;
        f.entry.ports = place->second;
      } else if (f.entry.sysname.rfind("usb", 0) == 0) {
        f.entry.kind = Kind::controller;
        f.entry.bus = static_cast<std::uint8_t>(d.number<unsigned>("busnum", 10).value_or(0));
      } else {
        continue;
      }
      f.entry.key = fmt::format("{}:{}#{}", f.entry.kind == Kind::device ? "D" : "C", path, f.entry.devnum);
      devices.push_back(std::move(f));
    }
    std::sort(devices.begin(), devices.end(), [](const Found& a, const Found& b) {
      return std::tie(a.entry.bus, a.entry.ports) < std::tie(b.entry.bus, b.entry.ports);
    });
    for (Found& f : devices) {
      keyOfPath[f.entry.syspath] = f.entry.key;
      if (f.entry.kind == Kind::device) {
        const auto up = keyOfPath.find(linux_registry::parentPath(f.entry.syspath));
        if (up == keyOfPath.end()) continue;  // no hub or controller above it
        f.parentKey = up->second;
      } else {
        f.parentKey = "root";
      }
      found.push_back(std::move(f));
    }

    std::sort(interfaces.begin(), interfaces.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [path, d] : interfaces) {
      const auto owner = keyOfPath.find(linux_registry::parentPath(path));
      if (owner == keyOfPath.end()) continue;
      Found f;
      f.entry.kind = Kind::interface;
      f.entry.syspath = path;
      f.entry.sysname = d.text(&udev_device_get_sysname);
      f.entry.key = owner->second + "|I:" + f.entry.sysname;
      f.parentKey = owner->second;
      keyOfPath[path] = f.entry.key;
      const std::string driver = d.driver();
      const std::string interfaceKey = f.entry.key;
      found.push_back(std::move(f));
      if (!driver.empty()) {
        Found r;
        r.entry.kind = Kind::driver;
        r.entry.syspath = path;
        r.entry.driver = driver;
        r.entry.key = interfaceKey + "|R:" + driver;
        r.parentKey = interfaceKey;
        driverKeyOfInterface[path] = r.entry.key;
        found.push_back(std::move(r));
      }
    }

    for (const std::string& path : hidPaths) {
      const std::string interfacePath = linux_registry::parentPath(path);
      const auto interfaceKey = keyOfPath.find(interfacePath);
      if (interfaceKey == keyOfPath.end()) continue;
      const auto driverKey = driverKeyOfInterface.find(interfacePath);
      const Device d = open(path);
      Found h;
      h.entry.kind = Kind::hid;
      h.entry.syspath = path;
      h.entry.sysname = d ? d.text(&udev_device_get_sysname) : std::string();
      h.entry.driver = d ? d.driver() : std::string();
      h.parentKey = driverKey != driverKeyOfInterface.end() ? driverKey->second : interfaceKey->second;
      h.entry.key = h.parentKey + "|H:" + h.entry.sysname;
      found.push_back(std::move(h));
    }

    // New IDs for new connections; entries that have gone are forgotten.
    std::map<RegistryEntryID, Entry> next;
    std::map<std::string, RegistryEntryID> nextKeys;
    Entry rootEntry;
    rootEntry.kind = Kind::root;
    rootEntry.key = "root";
    next[root] = rootEntry;
    nextKeys["root"] = root;
    for (Found& f : found) {
      const auto parentID = nextKeys.find(f.parentKey);
      if (parentID == nextKeys.end()) continue;
      const auto known = byKey.find(f.entry.key);
      const RegistryEntryID id = known != byKey.end() ? known->second : nextID++;
      f.entry.parent = parentID->second;
      Entry& parent = next[parentID->second];
      const bool onBus = f.entry.kind == Kind::device || f.entry.kind == Kind::controller;
      if (onBus) parent.usbChildren.push_back(id);
      // A hub's devices hang below it on the bus only; its service children
      // are its interfaces.
      if (!(f.entry.kind == Kind::device && parent.kind == Kind::device)) parent.serviceChildren.push_back(id);
      f.entry.device = onBus ? id : parent.device;
      nextKeys[f.entry.key] = id;
      next[id] = std::move(f.entry);
    }
    entries = std::move(next);
    byKey = std::move(nextKeys);
  }

  PropertyValue::Dictionary deviceProperties(const Entry& e, const Device& d) const {
    PropertyValue::Dictionary p;
    const auto put = [&](std::string_view key, std::optional<std::int64_t> value) {
      if (value) p.push_back({std::string(key), linux_registry::number(*value)});
    };
    const auto hex = [&](std::string_view key, const char* attribute) { put(key, d.number<std::int64_t>(attribute, 16)); };
    const auto dec = [&](std::string_view key, const char* attribute) { put(key, d.number<std::int64_t>(attribute, 10)); };
    const auto text = [&](std::string_view key, const char* attribute) {
      if (auto value = d.attribute(attribute); value && !value->empty()) p.push_back({std::string(key), PropertyValue{validUTF8(*value)}});
    };
    hex(RegistryKey::idVendor, "idVendor");
    hex(RegistryKey::idProduct, "idProduct");
    hex(RegistryKey::bcdDevice, "bcdDevice");
    if (auto version = d.attribute("version")) put(RegistryKey::bcdUSB, LinuxSysfs::bcdVersion(*version));
    hex(RegistryKey::deviceClass, "bDeviceClass");
    hex(RegistryKey::deviceSubClass, "bDeviceSubClass");
    hex(RegistryKey::deviceProtocol, "bDeviceProtocol");
    dec(RegistryKey::maxPacketSize0, "bMaxPacketSize0");
    dec(RegistryKey::numConfigurations, "bNumConfigurations");
    dec(RegistryKey::currentConfiguration, "bConfigurationValue");
    text(RegistryKey::vendorString, "manufacturer");
    text(RegistryKey::productString, "product");
    text(RegistryKey::serialNumberString, "serial");
    if (auto speed = d.attribute("speed")) {
      static constexpr std::pair<std::string_view, std::int64_t> speeds[] = {
          {"1.5", 0}, {"12", 1}, {"480", 2}, {"5000", 3}, {"10000", 4}, {"20000", 5}};
      for (const auto& [rate, code] : speeds) {
        if (*speed == rate) put(RegistryKey::deviceSpeed, code);
      }
    }
    put(RegistryKey::locationID, LinuxSysfs::locationID(e.bus, e.ports));
    p.push_back({std::string(RegistryKey::portPath), PropertyValue{LinuxSysfs::portPathText(e.bus, e.ports)}});
    if (auto removable = d.attribute("removable")) {
      if (*removable == "fixed") p.push_back({std::string(RegistryKey::builtIn), linux_registry::number(1)});
      if (*removable == "removable") p.push_back({std::string(RegistryKey::builtIn), linux_registry::number(0)});
    }
    put("USB Address", e.devnum);
    return p;
  }

  std::optional<PropertyValue::Dictionary> propertiesOf(const Entry& e) {
    PropertyValue::Dictionary p;
    switch (e.kind) {
      case Kind::root:
      case Kind::driver:
        return p;
      case Kind::controller:
        p.push_back({std::string(RegistryKey::locationID), linux_registry::number(std::int64_t{e.bus} << 24)});
        return p;
      case Kind::device: {
        const Device d = open(e.syspath);
        if (!d) return std::nullopt;
        return deviceProperties(e, d);
      }
      case Kind::interface: {
        const Device d = open(e.syspath);
        if (!d) return std::nullopt;
        const auto put = [&](std::string_view key, const char* attribute, int base) {
          if (auto v = d.number<std::int64_t>(attribute, base)) p.push_back({std::string(key), linux_registry::number(*v)});
        };
        put(RegistryKey::interfaceNumber, "bInterfaceNumber", 16);
        put(RegistryKey::alternateSetting, "bAlternateSetting", 10);
        put(RegistryKey::interfaceClass, "bInterfaceClass", 16);
        put(RegistryKey::interfaceSubClass, "bInterfaceSubClass", 16);
        put(RegistryKey::interfaceProtocol, "bInterfaceProtocol", 16);
        if (auto name = d.attribute("interface"); name && !name->empty()) {
          p.push_back({std::string(RegistryKey::interfaceString), PropertyValue{validUTF8(*name)}});
        }
        return p;
      }
      case Kind::hid: {
        try {
          p.push_back({std::string(RegistryKey::reportDescriptor),
                       PropertyValue{readFileLimited(std::filesystem::path(e.syspath) / "report_descriptor", 65536)}});
        } catch (const std::exception&) {
          // A HID device without a readable report descriptor publishes none.
        }
        if (const Entry* owner = entry(e.device)) {
          if (const Device d = open(owner->syspath)) {
            if (auto v = d.number<std::int64_t>("idVendor", 16)) p.push_back({std::string(RegistryKey::hidVendorID), linux_registry::number(*v)});
            if (auto v = d.number<std::int64_t>("idProduct", 16)) p.push_back({std::string(RegistryKey::hidProductID), linux_registry::number(*v)});
          }
          if (const auto location = LinuxSysfs::locationID(owner->bus, owner->ports)) {
            p.push_back({std::string(RegistryKey::hidLocationID), linux_registry::number(*location)});
          }
        }
        return p;
      }
    }
    return p;
  }

  std::optional<std::string> nameOf(const Entry& e) {
    switch (e.kind) {
      case Kind::root:
        return std::string("Root");
      case Kind::controller:
      case Kind::device:
      case Kind::interface: {
        const Device d = open(e.syspath);
        auto name = d ? d.attribute(e.kind == Kind::interface ? "interface" : "product") : std::nullopt;
        if (name && !name->empty()) return validUTF8(*name);
        if (e.kind == Kind::device) return std::string("USB Device");
        if (e.kind == Kind::interface) return std::string(RegistryClass::usbHostInterface);
        return e.sysname;
      }
      case Kind::driver:
        return e.driver;
      case Kind::hid:
        return e.sysname;
    }
    return std::nullopt;
  }

  std::string classOf(const Entry& e) {
    switch (e.kind) {
      case Kind::root:
        return std::string(LinuxUSBRegistry::rootClass);
      case Kind::controller: {
        // The host controller's own driver, on the device above the root hub.
        const Device d = open(linux_registry::parentPath(e.syspath));
        std::string driver = d ? d.driver() : std::string();
        return driver.empty() ? std::string("usb_hcd") : driver;
      }
      case Kind::device:
        return std::string(RegistryClass::usbHostDevice);
      case Kind::interface:
        return std::string(RegistryClass::usbHostInterface);
      case Kind::driver:
        return e.driver;
      case Kind::hid:
        return e.driver.empty() ? std::string("hid") : e.driver;
    }
    return "?";
  }

  bool conforms(const Entry& e, std::string_view className) {
    if (e.kind == Kind::hid && className == LinuxUSBRegistry::hidDeviceClass) return true;
    // A root hub is known from sysfs ("usbN"), whatever its controller's driver.
    if (e.kind == Kind::controller && className == RegistryClass::usbHostController) return true;
    return classOf(e) == className;
  }

  // A live entry, or null.
  Entry* live(RegistryEntryID id) {
    Entry* e = entry(id);
    return e != nullptr && alive(*e) ? e : nullptr;
  }
};

LinuxUSBRegistry::LinuxUSBRegistry() : state_(std::make_shared<State>()) {}

LinuxUSBRegistry::~LinuxUSBRegistry() = default;

LinuxUSBLocator LinuxUSBRegistry::locator() const {
  std::weak_ptr<State> weak = state_;
  return [weak](RegistryEntryID id) -> std::optional<LinuxUSBLocation> {
    auto state = weak.lock();
    if (!state) return std::nullopt;
    std::lock_guard lock(state->mutex);
    const State::Entry* e = state->live(id);
    if (e == nullptr || (e->kind != State::Kind::device && e->kind != State::Kind::interface)) return std::nullopt;
    const State::Entry* owner = state->entry(e->device);
    if (owner == nullptr) return std::nullopt;
    LinuxUSBLocation location;
    location.sysfsDevice = owner->syspath;
    location.busNumber = owner->bus;
    location.deviceAddress = owner->devnum;
    if (e->kind == State::Kind::interface) {
      const State::Device d = state->open(e->syspath);
      if (!d) return std::nullopt;
      location.interfaceNumber = static_cast<std::uint8_t>(d.number<unsigned>("bInterfaceNumber", 16).value_or(0));
      location.alternateSetting = static_cast<std::uint8_t>(d.number<unsigned>("bAlternateSetting", 10).value_or(0));
    }
    return location;
  };
}

std::optional<std::string> LinuxUSBRegistry::sysfsName(RegistryEntryID id) {
  std::lock_guard lock(state_->mutex);
  const State::Entry* e = state_->entry(id);
  if (e == nullptr || e->kind == State::Kind::root || e->kind == State::Kind::driver) return std::nullopt;
  return e->sysname;
}

DeviceNodeAccess LinuxUSBRegistry::deviceNodeAccess(RegistryEntryID device, const std::filesystem::path& folder) {
  std::filesystem::path node;
  {
    std::lock_guard lock(state_->mutex);
    const State::Entry* e = state_->live(device);
    if (e == nullptr || e->kind != State::Kind::device) return DeviceNodeAccess::unknown;
    node = folder / fmt::format("{:03}", e->bus) / fmt::format("{:03}", e->devnum);
  }
  if (::access(node.c_str(), R_OK | W_OK) == 0) return DeviceNodeAccess::granted;
  // A missing node says nothing about access; only a refusal counts.
  return errno == EACCES || errno == EPERM || errno == EROFS ? DeviceNodeAccess::denied : DeviceNodeAccess::unknown;
}

std::vector<RegistryEntryID> LinuxUSBRegistry::matchingServices(std::string_view className) {
  std::lock_guard lock(state_->mutex);
  state_->scan();
  std::vector<RegistryEntryID> out;
  // Registry order: down from the root, an entry's service children (not
  // its devices) before the devices plugged into it.
  std::vector<RegistryEntryID> stack{state_->root};
  while (!stack.empty()) {
    const RegistryEntryID id = stack.back();
    stack.pop_back();
    const State::Entry* e = state_->entry(id);
    if (e == nullptr) continue;
    if (e->kind != State::Kind::root && state_->conforms(*e, className)) out.push_back(id);
    for (auto it = e->usbChildren.rbegin(); it != e->usbChildren.rend(); ++it) stack.push_back(*it);
    for (auto it = e->serviceChildren.rbegin(); it != e->serviceChildren.rend(); ++it) {
      const State::Entry* child = state_->entry(*it);
      if (child != nullptr && child->kind != State::Kind::device && child->kind != State::Kind::controller) {
        stack.push_back(*it);
      }
    }
  }
  return out;
}

bool LinuxUSBRegistry::hasEntry(RegistryEntryID id) {
  std::lock_guard lock(state_->mutex);
  return state_->live(id) != nullptr;
}

RegistryEntryID LinuxUSBRegistry::rootEntry() {
  std::lock_guard lock(state_->mutex);
  state_->scan();
  return state_->root;
}

std::optional<std::string> LinuxUSBRegistry::className(RegistryEntryID id) {
  std::lock_guard lock(state_->mutex);
  const State::Entry* e = state_->live(id);
  if (e == nullptr) return std::nullopt;
  return state_->classOf(*e);
}

bool LinuxUSBRegistry::conformsTo(RegistryEntryID id, std::string_view className) {
  std::lock_guard lock(state_->mutex);
  const State::Entry* e = state_->entry(id);
  return e != nullptr && state_->conforms(*e, className);
}

std::optional<std::string> LinuxUSBRegistry::entryName(RegistryEntryID id) {
  std::lock_guard lock(state_->mutex);
  const State::Entry* e = state_->live(id);
  if (e == nullptr) return std::nullopt;
  return state_->nameOf(*e);
}

std::optional<std::string> LinuxUSBRegistry::entryPath(RegistryEntryID id, RegistryPlane plane) {
  std::lock_guard lock(state_->mutex);
  const State::Entry* e = state_->live(id);
  if (e == nullptr) return std::nullopt;
  std::vector<const State::Entry*> chain;
  for (const State::Entry* at = e; at != nullptr && at->kind != State::Kind::root;) {
    chain.push_back(at);
    at = at->parent ? state_->entry(*at->parent) : nullptr;
  }
  std::string path = plane == RegistryPlane::usb ? "IOUSB:" : "IOService:";
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    const State::Entry& at = **it;
    if (plane == RegistryPlane::usb && at.kind != State::Kind::device && at.kind != State::Kind::controller) {
      return std::nullopt;  // not on the bus
    }
    path += "/" + state_->nameOf(at).value_or("?");
    if (at.kind == State::Kind::device) {
      const auto location = LinuxSysfs::locationID(at.bus, at.ports);
      path += location ? fmt::format("@{:x}", *location) : "@" + LinuxSysfs::portPathText(at.bus, at.ports);
    }
    if (at.kind == State::Kind::controller) path += fmt::format("@{:x}", std::uint32_t{at.bus} << 24);
  }
  return path;
}

std::optional<PropertyValue::Dictionary> LinuxUSBRegistry::properties(RegistryEntryID id) {
  std::lock_guard lock(state_->mutex);
  const State::Entry* e = state_->live(id);
  if (e == nullptr) return std::nullopt;
  return state_->propertiesOf(*e);
}

std::optional<PropertyValue> LinuxUSBRegistry::property(RegistryEntryID id, std::string_view key) {
  auto all = properties(id);
  if (!all) return std::nullopt;
  for (PropertyEntry& p : *all) {
    if (p.key == key) return std::move(p.value);
  }
  return std::nullopt;
}

std::optional<RegistryEntryID> LinuxUSBRegistry::parent(RegistryEntryID id, RegistryPlane plane) {
  std::lock_guard lock(state_->mutex);
  const State::Entry* e = state_->live(id);
  if (e == nullptr) return std::nullopt;
  if (plane == RegistryPlane::usb && e->kind != State::Kind::device && e->kind != State::Kind::controller) {
    return std::nullopt;
  }
  return e->parent;
}

std::vector<RegistryEntryID> LinuxUSBRegistry::children(RegistryEntryID id, RegistryPlane plane) {
  std::lock_guard lock(state_->mutex);
  const State::Entry* e = state_->live(id);
  if (e == nullptr) return {};
  return plane == RegistryPlane::usb ? e->usbChildren : e->serviceChildren;
}

namespace linux_registry {

// One udev monitor of USB devices with the thread that reads it.
class Watch final : public DeviceNotifications {
 public:
  Watch(std::shared_ptr<LinuxUSBRegistry::State> state, std::shared_ptr<Executor> queue,
        DeviceNotificationAccess::Handler arrived, DeviceNotificationAccess::Handler departed)
      : state_(std::move(state)),
        queue_(std::move(queue)),
        arrived_(std::move(arrived)),
        departed_(std::move(departed)),
        alive_(std::make_shared<std::atomic<bool>>(true)) {}

  ~Watch() override {
    alive_->store(false);
    if (wake_ >= 0) {
      const std::uint64_t one = 1;
      (void)!::write(wake_, &one, sizeof one);
    }
    if (thread_.joinable()) thread_.join();
    if (monitor_ != nullptr) udev_monitor_unref(monitor_);
    if (context_ != nullptr) udev_unref(context_);
    if (wake_ >= 0) ::close(wake_);
  }

  // Starts listening; the caller then lists the devices present.
  bool listen() {
    context_ = udev_new();
    if (context_ == nullptr) return false;
    monitor_ = udev_monitor_new_from_netlink(context_, "udev");
    if (monitor_ == nullptr) return false;
    if (udev_monitor_filter_add_match_subsystem_devtype(monitor_, "usb", "usb_device") < 0) return false;
    if (udev_monitor_enable_receiving(monitor_) < 0) return false;
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    return wake_ >= 0;
  }

  void announce(RegistryEntryID id) { announced_.insert(id); }

  void run() {
    thread_ = std::thread([this] { loop(); });
  }

 private:
  void loop() {
    const int fd = udev_monitor_get_fd(monitor_);
    while (alive_->load()) {
      pollfd fds[2] = {{fd, POLLIN, 0}, {wake_, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) continue;
      if ((fds[1].revents & POLLIN) != 0) break;
      if ((fds[0].revents & POLLIN) == 0) continue;
      Device d(udev_monitor_receive_device(monitor_));
      if (!d) continue;
      const std::string action = d.text(&udev_device_get_action);
      const std::string path = d.text(&udev_device_get_syspath);
      if (action == "add") {
        added(path);
      } else if (action == "remove") {
        removed(path);
      }
    }
  }

  void added(const std::string& path) {
    std::optional<RegistryEntryID> id;
    {
      std::lock_guard lock(state_->mutex);
      state_->scan();
      for (const auto& [entryID, e] : state_->entries) {
        if (e.kind == Kind::device && e.syspath == path) id = entryID;
      }
    }
    if (!id || !announced_.insert(*id).second) return;
    post(arrived_, *id);
  }

  void removed(const std::string& path) {
    std::vector<RegistryEntryID> gone;
    {
      std::lock_guard lock(state_->mutex);
      for (const auto& [entryID, e] : state_->entries) {
        if (e.kind == Kind::device && e.syspath == path) gone.push_back(entryID);
      }
      // The connection is over even when sysfs still shows the device: the
      // next one gets new IDs.
      state_->forget(path);
      state_->scan();
    }
    for (RegistryEntryID id : gone) {
      if (announced_.erase(id) != 0) post(departed_, id);
    }
  }

  void post(const DeviceNotificationAccess::Handler& handler, RegistryEntryID id) {
    (void)queue_->post([alive = alive_, handler, id] {
      if (alive->load()) handler(id);
    });
  }

  std::shared_ptr<LinuxUSBRegistry::State> state_;
  std::shared_ptr<Executor> queue_;
  DeviceNotificationAccess::Handler arrived_;
  DeviceNotificationAccess::Handler departed_;
  std::shared_ptr<std::atomic<bool>> alive_;
  udev* context_ = nullptr;
  udev_monitor* monitor_ = nullptr;
  int wake_ = -1;
  std::set<RegistryEntryID> announced_;  // touched by the watch thread only once it runs
  std::thread thread_;
};

}  // namespace linux_registry

std::int32_t LinuxUSBRegistry::addDeviceNotifications(std::string_view className, std::shared_ptr<Executor> queue,
                                                      Handler arrived, Handler departed,
                                                      std::vector<RegistryEntryID>& present,
                                                      std::unique_ptr<DeviceNotifications>& registration) {
  present.clear();
  registration.reset();
  if (className != RegistryClass::usbHostDevice || !queue) return IOReturn::unsupported;
  auto watch = std::make_unique<linux_registry::Watch>(state_, std::move(queue), std::move(arrived),
                                                       std::move(departed));
  if (!watch->listen()) return IOReturn::error;
  present = matchingServices(className);
  for (RegistryEntryID id : present) watch->announce(id);
  watch->run();
  registration = std::move(watch);
  return IOReturn::success;
}

USBBackendPlatform linuxUSBBackendPlatform() {
  auto registry = std::make_shared<LinuxUSBRegistry>();
  auto userClients = std::make_shared<LibusbUserClients>(registry->locator());
  return {registry, userClients, registry};
}

}  // namespace pollwick
