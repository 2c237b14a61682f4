#include "pollwick/usb_access/linux_usb_registry.hpp"

#include <fmt/format.h>
#include <libudev.h>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <map>
#include <unordered_map>
#include <mutex>
#include <set>
#include <thread>
#include <tuple>
#include <utility>

#include "pollwick/core/files.hpp"
#include "pollwick/core/utf8.hpp"
#include "pollwick/usb_access/ioreturn.hpp"
#include "pollwick/usb_access/libusb_user_clients.hpp"

#include "../configuration_interfaces.hpp"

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
  RegistryEntryID id = 0;
};

// A libudev device, released on scope exit (the monitor's events).
class UdevDevice {
 public:
  explicit UdevDevice(udev_device* d = nullptr) : d_(d) {}
  ~UdevDevice() {
    if (d_ != nullptr) udev_device_unref(d_);
  }
  UdevDevice(const UdevDevice&) = delete;
  UdevDevice& operator=(const UdevDevice&) = delete;
  explicit operator bool() const { return d_ != nullptr; }
  std::string text(const char* (*get)(udev_device*)) const {
    const char* value = get(d_);
    return value != nullptr ? std::string(value) : std::string();
  }

 private:
  udev_device* d_;
};

// The whole of a small sysfs file (an attribute, a uevent file); nothing
// when it can't be read.
std::optional<std::string> readSysfsFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buffer[4096];
  while (text.size() < 65536) {
    // (pread: umockdev, under which the tests and benchmarks run, wraps
    // every read for its emulated device nodes, and not pread.)
    const ssize_t n = ::pread(fd, buffer, sizeof buffer, static_cast<off_t>(text.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
    // sysfs hands over a whole attribute in one read; a short one is its end.
    if (static_cast<std::size_t>(n) < sizeof buffer) break;
  }
  ::close(fd);
  return text;
}

// The last part of a symbolic link's target ("usbhid" of
// "../../../bus/usb/drivers/usbhid"); empty when it isn't a link.
std::string linkName(const std::string& path) {
  char target[4096];
  const ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
  if (n <= 0) return {};
  const std::string_view link(target, static_cast<std::size_t>(n));
  const auto slash = link.rfind('/');
  return std::string(slash == std::string_view::npos ? link : link.substr(slash + 1));
}

// `target` (a link's target, maybe relative) as an absolute path from the
// folder `from`, with "." and ".." taken out.
std::string resolvedPath(const std::string& from, std::string_view target) {
  std::vector<std::string_view> parts;
  const std::string joined = target.empty() || target.front() != '/' ? from + "/" + std::string(target) : std::string(target);
  std::string_view rest(joined);
  while (!rest.empty()) {
    const auto slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  std::string out;
  for (std::string_view part : parts) {
    out += '/';
    out += part;
  }
  return out.empty() ? std::string("/") : out;
}

// Attributes that change while the device stays connected without udev
// telling of it: the configuration in use (and its bMaxPower), what sysfs
// shows of an interface's current alternate setting (switched by
// SET_INTERFACE, which sends no event), and the runtime power state. They
// are read in every reading, never kept.
bool passingAttribute(std::string_view name) {
  static constexpr std::string_view names[] = {"bConfigurationValue",  "bAlternateSetting",
                                                "bInterfaceClass",      "bInterfaceSubClass",
                                                "bInterfaceProtocol",   "interface",
                                                "bMaxPower",            "power/control",
                                                "power/autosuspend_delay_ms", "power/runtime_status",
                                                "power/active_duration"};
  return std::find(std::begin(names), std::end(names), name) != std::end(names);
}

// One device folder of sysfs, read directly (one open and read per file,
// each attribute read once and kept): what libudev gives of a device, without
// the path walks it makes for every device it creates. A folder without a
// readable "uevent" file is no device. A device kept between readings (see
// `Kept`) forgets its passing attributes when a new reading starts.
class Device {
 public:
  Device() = default;
  explicit Device(std::string syspath) {
    auto uevent = readSysfsFile(syspath + "/uevent");
    if (!uevent) return;
    syspath_ = std::move(syspath);
    for (std::string_view rest(*uevent); !rest.empty();) {
      const auto end = rest.find('\n');
      const std::string_view line = rest.substr(0, end);
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
      const auto equals = line.find('=');
      if (equals == std::string_view::npos) continue;
      const std::string_view key = line.substr(0, equals);
      if (key == "DEVTYPE") devtype_ = line.substr(equals + 1);
      if (key == "DRIVER") ueventDriver_ = line.substr(equals + 1);
    }
  }
  explicit operator bool() const { return !syspath_.empty(); }

  // Starts reading number `reading` (0: a device of one reading only).
  void beginReading(std::uint64_t reading) {
    if (reading == reading_) return;
    reading_ = reading;
    passing_.clear();
  }

  // An attribute's value up to its first NUL, without trailing line ends (as
  // libudev gives it).
  std::optional<std::string> attribute(const char* name) const {
    if (syspath_.empty()) return std::nullopt;
    auto& attributes = passingAttribute(name) ? passing_ : attributes_;
    auto [at, inserted] = attributes.try_emplace(name);
    if (inserted) {
      if (auto text = readSysfsFile(syspath_ + "/" + name)) {
        text->resize(std::min(text->size(), text->find('\0')));
        while (!text->empty() && (text->back() == '\n' || text->back() == '\r')) text->pop_back();
        at->second = std::move(*text);
      }
    }
    return at->second;
  }
  template <class T>
  std::optional<T> number(const char* name, int base) const {
    auto text = attribute(name);
    return text ? parseNumber<T>(*text, base) : std::nullopt;
  }
  // The folder's name ("1-1.5.4", "1-1.5.4:1.0").
  std::string sysname() const {
    std::string name = syspath_.substr(syspath_.rfind('/') + 1);
    std::replace(name.begin(), name.end(), '!', '/');
    return name;
  }
  const std::string& devtype() const { return devtype_; }
  // The bound driver's name, from the "driver" link or, where that can't
  // be read, the device's uevent.
  std::string driver() const {
    if (syspath_.empty()) return {};
    if (!driver_) {
      std::string name = linkName(syspath_ + "/driver");
      driver_ = name.empty() ? ueventDriver_ : name;
    }
    return *driver_;
  }
  // A device's "descriptors" file (the device descriptor, then every
  // configuration set); none when it can't be read.
  std::optional<Bytes> descriptors() const {
    if (syspath_.empty()) return std::nullopt;
    try {
      return readFileLimited(std::filesystem::path(syspath_) / "descriptors", 1024 * 1024);
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }
  // A HID device's report descriptor; none when it can't be read.
  const std::optional<Bytes>& reportDescriptor() const {
    if (!reportDescriptor_) {
      reportDescriptor_.emplace();
      if (!syspath_.empty()) {
        try {
          *reportDescriptor_ = readFileLimited(std::filesystem::path(syspath_) / "report_descriptor", 65536);
        } catch (const std::exception&) {
          // A HID device without a readable report descriptor publishes none.
        }
      }
    }
    return *reportDescriptor_;
  }

 private:
  using Attributes = std::map<std::string, std::optional<std::string>, std::less<>>;
  std::string syspath_;
  std::string devtype_;
  std::string ueventDriver_;
  mutable std::optional<std::string> driver_;
  mutable std::optional<std::optional<Bytes>> reportDescriptor_;
  mutable Attributes attributes_;
  mutable Attributes passing_;
  std::uint64_t reading_ = 0;
};

std::string parentPath(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

PropertyValue number(std::int64_t value) { return PropertyValue{PropertyValue::Number{value}}; }

// Whether the sysfs path `path` is `top` or lies beneath it.
bool below(const std::string& path, const std::string& top) {
  return path == top || (path.size() > top.size() && path.compare(0, top.size(), top) == 0 && path[top.size()] == '/');
}

// What the registry keeps from one reading to the next while a udev
// monitor runs (the rule is declared at LinuxUSBRegistry::State): the sysfs
// devices read, by path, and the paths of the devices on the "usb" and "hid"
// buses.
struct Kept {
  std::unordered_map<std::string, Device> devices;
  std::optional<std::pair<std::vector<std::string>, std::vector<std::string>>> buses;
  std::uint64_t readings = 0;

  // Drops what is kept of the device at `path`, of those beneath it and of
  // those above it (the hubs and the USB device it belongs to), and the bus
  // lists.
  void dropAt(const std::string& path) {
    buses.reset();
    std::erase_if(devices, [&](const auto& item) { return below(item.first, path) || below(path, item.first); });
  }
  void dropAll() {
    buses.reset();
    devices.clear();
  }
};

// The sysfs devices of one reading, each opened once: a second look-up of a
// path gives the device of the first, with the attribute values already read
// of it. A registry call reads through one of its own; a copy for reading
// (LinuxUSBRegistry::copyForReading) through one for the whole copy. With
// `kept`, the USB and HID devices come from it and stay in it for the next
// reading (the passing attributes read again); without, every device is this
// reading's alone. Without a udev context (libudev did not start) nothing
// opens, as the registry is then empty.
class Opened {
 public:
  Opened(udev* context, Kept* kept)
      : context_(context), kept_(kept), reading_(kept != nullptr ? ++kept->readings : 0) {}
  Opened(const Opened&) = delete;
  Opened& operator=(const Opened&) = delete;

  // The USB or HID device at `syspath`; a null one when it can't be opened.
  const Device& operator()(const std::string& syspath) {
    return open(kept_ != nullptr ? kept_->devices : own_, syspath);
  }
  // A device of this reading alone, whatever is kept: one that the udev
  // events the registry watches don't cover (the host controller's).
  const Device& passing(const std::string& syspath) { return open(own_, syspath); }

  Kept* kept() const { return kept_; }

 private:
  const Device& open(std::unordered_map<std::string, Device>& devices, const std::string& syspath) {
    auto [at, inserted] = devices.try_emplace(syspath);
    if (inserted && context_ != nullptr && !syspath.empty()) at->second = Device(syspath);
    at->second.beginReading(reading_);
    return at->second;
  }

  udev* context_;
  Kept* kept_;
  std::uint64_t reading_;
  std::unordered_map<std::string, Device> own_;
};

// What an entry shows, read from sysfs at one time.
struct Facts {
  bool alive = false;  // its connection was there
  std::string className;
  std::optional<std::string> name;
  std::optional<PropertyValue::Dictionary> properties;  // left out when not alive
};

using Entries = std::map<RegistryEntryID, Entry>;

const Entry* find(const Entries& entries, RegistryEntryID id) {
  const auto found = entries.find(id);
  return found == entries.end() ? nullptr : &found->second;
}

bool conforms(const Entry& e, const std::string& entryClass, std::string_view className) {
  if (e.kind == Kind::hid && className == LinuxUSBRegistry::hidDeviceClass) return true;
  // A root hub is known from sysfs ("usbN"), whatever its controller's driver.
  if (e.kind == Kind::controller && className == RegistryClass::usbHostController) return true;
  // Devices and interfaces are named as Linux names them ("usb_device",
  // "usb_interface") and answer to the vocabulary's classes.
  if (e.kind == Kind::device && className == RegistryClass::usbHostDevice) return true;
  if (e.kind == Kind::interface && className == RegistryClass::usbHostInterface) return true;
  return entryClass == className;
}

// Registry order: down from the root, an entry's service children (not its
// devices) before the devices plugged into it.
template <class Conforms>
std::vector<RegistryEntryID> matching(const Entries& entries, RegistryEntryID root, Conforms&& conformsTo) {
  std::vector<RegistryEntryID> out;
  std::vector<RegistryEntryID> stack{root};
  while (!stack.empty()) {
    const RegistryEntryID id = stack.back();
    stack.pop_back();
    const Entry* e = find(entries, id);
    if (e == nullptr) continue;
    if (e->kind != Kind::root && conformsTo(*e)) out.push_back(id);
    for (auto it = e->usbChildren.rbegin(); it != e->usbChildren.rend(); ++it) stack.push_back(*it);
    for (auto it = e->serviceChildren.rbegin(); it != e->serviceChildren.rend(); ++it) {
      const Entry* child = find(entries, *it);
      if (child != nullptr && child->kind != Kind::device && child->kind != Kind::controller) stack.push_back(*it);
    }
  }
  return out;
}

// An entry's sysfs path: its folder ("/sys/devices/pci0000:00/…/usb1/1-2"),
// for a driver the link to it in its interface's folder (".../1-2:1.0/driver").
// In the USB plane only controllers and devices have one.
std::optional<std::string> pathOf(const Entry& e, RegistryPlane plane) {
  if (plane == RegistryPlane::usb && e.kind != Kind::device && e.kind != Kind::controller) return std::nullopt;
  if (e.kind == Kind::root || e.syspath.empty()) return std::nullopt;
  if (e.kind == Kind::driver) return e.syspath + "/driver";
  return e.syspath;
}

std::optional<RegistryEntryID> parentIn(const Entry& e, RegistryPlane plane) {
  if (plane == RegistryPlane::usb && e.kind != Kind::device && e.kind != Kind::controller) return std::nullopt;
  return e.parent;
}

std::vector<RegistryEntryID> childrenIn(const Entry& e, RegistryPlane plane) {
  return plane == RegistryPlane::usb ? e.usbChildren : e.serviceChildren;
}

// The registry as it was read at one time: its entries with their facts,
// answered from memory without a lock.
class Copy final : public USBRegistryAccess {
 public:
  Copy(RegistryEntryID root, Entries entries, std::map<RegistryEntryID, Facts> facts)
      : root_(root), entries_(std::move(entries)), facts_(std::move(facts)) {}

  std::vector<RegistryEntryID> matchingServices(std::string_view className) override {
    return matching(entries_, root_, [&](const Entry& e) { return conforms(e, facts(e).className, className); });
  }
  bool hasEntry(RegistryEntryID id) override { return live(id) != nullptr; }
  RegistryEntryID rootEntry() override { return root_; }
  std::optional<std::string> className(RegistryEntryID id) override {
    const Entry* e = live(id);
    if (e == nullptr) return std::nullopt;
    return facts(*e).className;
  }
  bool conformsTo(RegistryEntryID id, std::string_view className) override {
    const Entry* e = find(entries_, id);
    return e != nullptr && conforms(*e, facts(*e).className, className);
  }
  std::optional<std::string> entryName(RegistryEntryID id) override {
    const Entry* e = live(id);
    if (e == nullptr) return std::nullopt;
    return facts(*e).name;
  }
  std::optional<std::string> entryPath(RegistryEntryID id, RegistryPlane plane) override {
    const Entry* e = live(id);
    if (e == nullptr) return std::nullopt;
    return pathOf(*e, plane);
  }
  std::optional<PropertyValue::Dictionary> properties(RegistryEntryID id) override {
    const Entry* e = live(id);
    if (e == nullptr) return std::nullopt;
    return facts(*e).properties;
  }
  std::optional<PropertyValue> property(RegistryEntryID id, std::string_view key) override {
    const Entry* e = live(id);
    if (e == nullptr || !facts(*e).properties) return std::nullopt;
    for (const PropertyEntry& p : *facts(*e).properties) {
      if (p.key == key) return p.value;
    }
    return std::nullopt;
  }
  std::optional<RegistryEntryID> parent(RegistryEntryID id, RegistryPlane plane) override {
    const Entry* e = live(id);
    if (e == nullptr) return std::nullopt;
    return parentIn(*e, plane);
  }
  std::vector<RegistryEntryID> children(RegistryEntryID id, RegistryPlane plane) override {
    const Entry* e = live(id);
    if (e == nullptr) return {};
    return childrenIn(*e, plane);
  }

 private:
  const Facts& facts(const Entry& e) const {
    static const Facts none;
    const auto found = facts_.find(e.id);
    return found == facts_.end() ? none : found->second;
  }
  const Entry* live(RegistryEntryID id) const {
    const Entry* e = find(entries_, id);
    return e != nullptr && facts(*e).alive ? e : nullptr;
  }

  RegistryEntryID root_;
  Entries entries_;
  std::map<RegistryEntryID, Facts> facts_;
};

}  // namespace linux_registry

// What is kept between readings, and when.
//
// Without a udev monitor running (no registration of addDeviceNotifications
// alive), every reading reads sysfs afresh, each file once, and nothing read
// is kept. While at least one runs, the registry keeps, behind its mutex,
// what it read of each USB device, interface and HID device (its uevent
// file, driver link, attribute texts and report descriptor) and the lists
// of the devices on the "usb" and "hid" buses, and later readings answer
// from them. Never kept, read in every reading: the configuration in use and
// what sysfs shows of an interface's alternate setting (its number, class,
// subclass, protocol and string), which change without an event, and the
// host controller's own device (its driver names the controller entry).
//
// Each monitor receives every udev event of the "usb", "hid" and "hidraw"
// subsystems. An event of any action (add, remove, change, a driver bound
// or unbound, any other) for a sysfs path drops what is kept of that path,
// of every device beneath it (interfaces, HID devices, hidraw nodes) and of
// the devices above it (so the whole USB device an interface or HID node
// belongs to, and its hubs), and the bus lists; a "move", a lost event (the
// monitor's buffer overran) or the last monitor stopping drops everything.
// A copy made afresh (the hot-plug monitor's re-readings 0.8 s and 2.5 s
// after an arrival) first drops what is kept of its device, or of all, so it
// reads sysfs again and keeps what it read. A change shows once udev has
// told of it: between a change and its event a reading may still answer
// what was there before, as any reading made just before the change would.
struct LinuxUSBRegistry::State {
  using Entry = linux_registry::Entry;
  using Kind = linux_registry::Kind;
  using Device = linux_registry::Device;
  using Opened = linux_registry::Opened;
  using Facts = linux_registry::Facts;

  // One entry found in sysfs, with the key of the entry it hangs below.
  struct Found {
    Entry entry;
    std::string parentKey;
  };

  std::mutex mutex;
  udev* context = nullptr;
  RegistryEntryID root = 0x100000001;
  RegistryEntryID nextID = 0x100000002;
  std::map<RegistryEntryID, Entry> entries;
  std::map<std::string, RegistryEntryID> byKey;
  linux_registry::Kept kept;
  int monitors = 0;  // the udev monitors running

  State() {
    context = udev_new();
    Entry r;
    r.kind = Kind::root;
    r.key = "root";
    r.id = root;
    entries[root] = r;
    byKey[r.key] = root;
  }
  ~State() {
    if (context != nullptr) udev_unref(context);
  }

  // A reading: through what is kept while a monitor runs, else on its own.
  Opened reading() { return Opened(context, monitors > 0 ? &kept : nullptr); }

  Entry* entry(RegistryEntryID id) {
    const auto found = entries.find(id);
    return found == entries.end() ? nullptr : &found->second;
  }

  // Whether the connection an entry belongs to is still there.
  bool alive(const Entry& e, Opened& open) {
    if (e.kind == Kind::root) return true;
    const Entry* owner = entry(e.device);
    if (owner == nullptr) return false;
    const Device& d = open(owner->syspath);
    if (!d || d.number<unsigned>("devnum", 10) != owner->devnum) return false;
    if (e.kind == Kind::interface || e.kind == Kind::hid) return static_cast<bool>(open(e.syspath));
    return true;
  }

  static bool below(const std::string& path, const std::string& top) { return linux_registry::below(path, top); }

  // Drops the connection of the device at `syspath` and of everything below
  // it, so that what sysfs shows there next gets new IDs.
  void forget(const std::string& syspath) {
    for (auto it = entries.begin(); it != entries.end();) {
      if (it->second.kind != Kind::root && below(it->second.syspath, syspath)) {
        byKey.erase(it->second.key);
        it = entries.erase(it);
      } else {
        ++it;
      }
    }
    for (auto& [id, e] : entries) {
      std::erase_if(e.usbChildren, [&](RegistryEntryID child) { return entries.count(child) == 0; });
      std::erase_if(e.serviceChildren, [&](RegistryEntryID child) { return entries.count(child) == 0; });
    }
  }

  // The sysfs paths of the "usb" and "hid" devices (all of them, or the
  // device `top` and those below it), each once and sorted.
  static std::pair<std::vector<std::string>, std::vector<std::string>> enumerate(const std::string* top) {
    std::vector<std::string> usbPaths;
    std::vector<std::string> hidPaths;
    if (top == nullptr) {
      // Every device of the two buses, named by their links to the folders.
      for (auto [subsystem, list] : {std::pair<const char*, std::vector<std::string>*>{"usb", &usbPaths},
                                     std::pair<const char*, std::vector<std::string>*>{"hid", &hidPaths}}) {
        const std::string folder = fmt::format("/sys/bus/{}/devices", subsystem);
        DIR* dir = ::opendir(folder.c_str());
        if (dir == nullptr) continue;
        while (const dirent* item = ::readdir(dir)) {
          const std::string_view name(item->d_name);
          if (name == "." || name == "..") continue;
          const std::string link = folder + "/" + item->d_name;
          char target[4096];
          const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
          list->push_back(n > 0 ? linux_registry::resolvedPath(folder, std::string_view(target, static_cast<std::size_t>(n)))
                                : link);
        }
        ::closedir(dir);
      }
    } else {
      // The folders below the device, by the subsystem each belongs to.
      const auto walk = [&](const auto& self, const std::string& folder, int depth) -> void {
        const std::string subsystem = linux_registry::linkName(folder + "/subsystem");
        if (subsystem == "usb") usbPaths.push_back(folder);
        if (subsystem == "hid") hidPaths.push_back(folder);
        if (depth == 0) return;
        DIR* dir = ::opendir(folder.c_str());
        if (dir == nullptr) return;
        std::vector<std::string> below;
        while (const dirent* item = ::readdir(dir)) {
          const std::string_view name(item->d_name);
          if (name == "." || name == ".." || name == "subsystem" || name == "driver" || name == "power") continue;
          bool folderItem = item->d_type == DT_DIR;
          if (item->d_type == DT_UNKNOWN) {
            struct stat status {};
            folderItem = ::lstat((folder + "/" + item->d_name).c_str(), &status) == 0 && S_ISDIR(status.st_mode);
          }
          if (folderItem) below.push_back(folder + "/" + item->d_name);
        }
        ::closedir(dir);
        for (const std::string& path : below) self(self, path, depth - 1);
      };
      walk(walk, *top, 16);
    }
    for (std::vector<std::string>* list : {&usbPaths, &hidPaths}) {
      std::sort(list->begin(), list->end());
      list->erase(std::unique(list->begin(), list->end()), list->end());
    }
    return {std::move(usbPaths), std::move(hidPaths)};
  }

  // The entries of the devices at `usbPaths` and `hidPaths`: controllers and
  // devices (parents before children), then interfaces with their drivers,
  // then HID devices. `keyOfPath` gives the keys of entries already known
  // (syspath of a device, controller or interface → key), and gains those
  // found here.
  std::vector<Found> collect(Opened& open, const std::vector<std::string>& usbPaths,
                             const std::vector<std::string>& hidPaths, std::map<std::string, std::string>& keyOfPath) {
    std::vector<Found> found;
    std::map<std::string, std::string> driverKeyOfInterface;

    std::vector<Found> devices;
    std::vector<std::pair<std::string, const Device*>> interfaces;
    for (const std::string& path : usbPaths) {
      const Device& d = open(path);
      if (!d) continue;
      const std::string& devtype = d.devtype();
      if (devtype == "usb_interface") {
        interfaces.emplace_back(path, &d);
        continue;
      }
      if (devtype != "usb_device") continue;
      Found f;
      f.entry.syspath = path;
      f.entry.sysname = d.sysname();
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

    for (const auto& [path, d] : interfaces) {
      const auto owner = keyOfPath.find(linux_registry::parentPath(path));
      if (owner == keyOfPath.end()) continue;
      Found f;
      f.entry.kind = Kind::interface;
      f.entry.syspath = path;
      f.entry.sysname = d->sysname();
      f.entry.key = owner->second + "|I:" + f.entry.sysname;
      f.parentKey = owner->second;
      keyOfPath[path] = f.entry.key;
      const std::string driver = d->driver();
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
      const Device& d = open(path);
      Found h;
      h.entry.kind = Kind::hid;
      h.entry.syspath = path;
      h.entry.sysname = d ? d.sysname() : std::string();
      h.entry.driver = d ? d.driver() : std::string();
      h.parentKey = driverKey != driverKeyOfInterface.end() ? driverKey->second : interfaceKey->second;
      h.entry.key = h.parentKey + "|H:" + h.entry.sysname;
      found.push_back(std::move(h));
    }
    return found;
  }

  // Makes the tables of `found` (in collect's order): new IDs for new
  // connections; entries not found are forgotten.
  void assemble(std::vector<Found>& found) {
    std::map<RegistryEntryID, Entry> next;
    std::map<std::string, RegistryEntryID> nextKeys;
    Entry rootEntry;
    rootEntry.kind = Kind::root;
    rootEntry.key = "root";
    rootEntry.id = root;
    next[root] = rootEntry;
    nextKeys["root"] = root;
    for (Found& f : found) {
      const auto parentID = nextKeys.find(f.parentKey);
      if (parentID == nextKeys.end()) continue;
      const auto known = byKey.find(f.entry.key);
      const RegistryEntryID id = known != byKey.end() ? known->second : nextID++;
      f.entry.id = id;
      f.entry.parent = parentID->second;
      f.entry.usbChildren.clear();
      f.entry.serviceChildren.clear();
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

  // Brings the tables up to date with sysfs.
  void scan(Opened& open) {
    if (context == nullptr) return;
    // The bus lists as kept, or read now (and kept while a monitor runs).
    linux_registry::Kept* keeping = open.kept();
    std::pair<std::vector<std::string>, std::vector<std::string>> fresh;
    if (keeping == nullptr || !keeping->buses) fresh = enumerate(nullptr);
    if (keeping != nullptr && !keeping->buses) keeping->buses = std::move(fresh);
    const auto& [usbPaths, hidPaths] = keeping != nullptr ? *keeping->buses : fresh;
    std::map<std::string, std::string> keyOfPath;
    std::vector<Found> found = collect(open, usbPaths, hidPaths, keyOfPath);
    assemble(found);
  }

  // Brings the entries of the device at `syspath` and of everything below it
  // up to date with sysfs, reading nothing else; the whole of sysfs when the
  // hub or controller above it is not known.
  void scanDevice(const std::string& syspath, Opened& open) {
    if (context == nullptr) return;
    const std::string up = linux_registry::parentPath(syspath);
    const bool parentKnown = std::any_of(entries.begin(), entries.end(), [&](const auto& item) {
      return (item.second.kind == Kind::device || item.second.kind == Kind::controller) && item.second.syspath == up;
    });
    const Device& top = open(syspath);
    if (!parentKnown || !top) {
      scan(open);
      return;
    }
    // The entries outside the device stay as they are, in the order a whole
    // scan gives: controllers and devices by bus and ports, then interfaces
    // (each followed by its driver) and then HID devices by path.
    std::vector<Found> found;
    std::map<std::string, std::string> keyOfPath;
    for (const auto& [id, e] : entries) {
      if (e.kind == Kind::root || below(e.syspath, syspath)) continue;
      const Entry* parent = e.parent ? entry(*e.parent) : nullptr;
      if (parent == nullptr) continue;
      found.push_back({e, parent->key});
      if (e.kind != Kind::driver && e.kind != Kind::hid) keyOfPath[e.syspath] = e.key;
    }
    const auto [usbPaths, hidPaths] = enumerate(&syspath);
    std::vector<Found> fresh = collect(open, usbPaths, hidPaths, keyOfPath);
    found.insert(found.end(), std::make_move_iterator(fresh.begin()), std::make_move_iterator(fresh.end()));
    const auto order = [](const Found& f) {
      const Entry& e = f.entry;
      const int group = e.kind == Kind::device || e.kind == Kind::controller ? 0 : e.kind == Kind::hid ? 2 : 1;
      return std::make_tuple(group, group == 0 ? e.bus : 0, group == 0 ? e.ports : std::vector<std::uint8_t>{},
                             group == 0 ? std::string() : e.syspath, e.kind == Kind::driver);
    };
    std::stable_sort(found.begin(), found.end(), [&](const Found& a, const Found& b) { return order(a) < order(b); });
    assemble(found);
  }

  // The facts of an entry. An entry whose connection has gone keeps its
  // class and name (its children's paths and classes need them).
  Facts factsOf(const Entry& e, Opened& open) {
    Facts f;
    f.alive = alive(e, open);
    f.className = classOf(e, open);
    f.name = nameOf(e, open);
    if (f.alive) f.properties = propertiesOf(e, open);
    return f;
  }

  // A copy of the tables, each entry with its facts: every entry (`device`
  // none), or one device with everything below it in the service plane and
  // the entries above it for its path (those answer as gone). Null when
  // `device` is not a device entry.
  std::shared_ptr<USBRegistryAccess> copy(std::optional<RegistryEntryID> device, RegistryReadingMode mode) {
    if (mode == RegistryReadingMode::afresh) {
      if (!device) {
        kept.dropAll();
      } else if (const Entry* e = entry(*device); e != nullptr && e->kind == Kind::device) {
        kept.dropAt(e->syspath);
      }
    }
    Opened open = reading();
    std::map<RegistryEntryID, Entry> held;
    std::map<RegistryEntryID, Facts> facts;
    if (!device) {
      scan(open);
      for (const auto& [id, e] : entries) facts[id] = factsOf(e, open);
      return std::make_shared<linux_registry::Copy>(root, entries, std::move(facts));
    }
    const Entry* e = entry(*device);
    if (e == nullptr || e->kind != Kind::device) return nullptr;
    scanDevice(e->syspath, open);
    held[root] = entries.at(root);
    if (const Entry* now = entry(*device)) {
      std::vector<RegistryEntryID> stack{*device};
      while (!stack.empty()) {
        const Entry& at = entries.at(stack.back());
        stack.pop_back();
        held[at.id] = at;
        facts[at.id] = factsOf(at, open);
        for (RegistryEntryID child : at.serviceChildren) {
          const Entry* c = entry(child);
          if (c != nullptr && c->kind != Kind::device) stack.push_back(child);
        }
      }
      for (const Entry* up = now->parent ? entry(*now->parent) : nullptr; up != nullptr && up->kind != Kind::root;
           up = up->parent ? entry(*up->parent) : nullptr) {
        held[up->id] = *up;
        Facts f;
        f.className = classOf(*up, open);
        f.name = nameOf(*up, open);
        facts[up->id] = std::move(f);
      }
    }
    return std::make_shared<linux_registry::Copy>(root, std::move(held), std::move(facts));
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
    for (const std::string_view key : {RegistryKey::maxPower, RegistryKey::powerControl, RegistryKey::autosuspendDelay,
                                       RegistryKey::runtimeStatus, RegistryKey::activeDuration}) {
      text(key, std::string(key).c_str());
    }
    // No interface in sysfs: the active configuration set stands in.
    const bool anyInterface = std::any_of(e.serviceChildren.begin(), e.serviceChildren.end(), [&](RegistryEntryID c) {
      const auto found = entries.find(c);
      return found != entries.end() && found->second.kind == Kind::interface;
    });
    if (!anyInterface) {
      if (auto set = activeConfiguration(d)) {
        p.push_back({std::string(configuration_interfaces::registryKey), PropertyValue{std::move(*set)}});
      }
    }
    return p;
  }

  // The configuration set in use (bConfigurationValue) from the device's
  // "descriptors" file; none for an unconfigured device.
  static std::optional<Bytes> activeConfiguration(const Device& d) {
    const auto value = d.number<unsigned>("bConfigurationValue", 10);
    if (!value || *value == 0) return std::nullopt;
    const auto file = d.descriptors();
    if (!file) return std::nullopt;
    for (unsigned index = 0; index < 256; ++index) {
      auto set = LinuxDescriptors::configuration(*file, static_cast<std::uint8_t>(index));
      if (!set) break;
      if (set->size() > 5 && (*set)[5] == *value) return set;
    }
    return std::nullopt;
  }

  std::optional<PropertyValue::Dictionary> propertiesOf(const Entry& e, Opened& open) {
    PropertyValue::Dictionary p;
    switch (e.kind) {
      case Kind::root:
      case Kind::driver:
        return p;
      case Kind::controller:
        p.push_back({std::string(RegistryKey::locationID), linux_registry::number(std::int64_t{e.bus} << 24)});
        return p;
      case Kind::device: {
        const Device& d = open(e.syspath);
        if (!d) return std::nullopt;
        return deviceProperties(e, d);
      }
      case Kind::interface: {
        const Device& d = open(e.syspath);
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
        if (const auto& descriptor = open(e.syspath).reportDescriptor()) {
          p.push_back({std::string(RegistryKey::reportDescriptor), PropertyValue{*descriptor}});
        }
        if (const Entry* owner = entry(e.device)) {
          if (const Device& d = open(owner->syspath)) {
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

  std::optional<std::string> nameOf(const Entry& e, Opened& open) {
    switch (e.kind) {
      case Kind::root:
        return std::string("Root");
      case Kind::controller:
      case Kind::device:
      case Kind::interface: {
        const Device& d = open(e.syspath);
        auto name = d ? d.attribute(e.kind == Kind::interface ? "interface" : "product") : std::nullopt;
        if (name && !name->empty()) return validUTF8(*name);
        if (e.kind == Kind::device) return std::string("USB Device");
        if (e.kind == Kind::interface) return std::string(LinuxUSBRegistry::interfaceClass);
        return e.sysname;
      }
      case Kind::driver:
        return e.driver;
      case Kind::hid:
        return e.sysname;
    }
    return std::nullopt;
  }

  std::string classOf(const Entry& e, Opened& open) {
    switch (e.kind) {
      case Kind::root:
        return std::string(LinuxUSBRegistry::rootClass);
      case Kind::controller: {
        // The host controller's own driver, on the device above the root hub.
        const Device& d = open.passing(linux_registry::parentPath(e.syspath));
        std::string driver = d ? d.driver() : std::string();
        return driver.empty() ? std::string("usb_hcd") : driver;
      }
      // udev's device types of sysfs.
      case Kind::device:
        return std::string(LinuxUSBRegistry::deviceClass);
      case Kind::interface:
        return std::string(LinuxUSBRegistry::interfaceClass);
      case Kind::driver:
        return e.driver;
      case Kind::hid:
        return e.driver.empty() ? std::string("hid") : e.driver;
    }
    return "?";
  }

  bool conforms(const Entry& e, std::string_view className, Opened& open) {
    return linux_registry::conforms(e, classOf(e, open), className);
  }

  // A live entry, or null.
  Entry* live(RegistryEntryID id, Opened& open) {
    Entry* e = entry(id);
    return e != nullptr && alive(*e, open) ? e : nullptr;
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
    State::Opened open = state->reading();
    const State::Entry* e = state->live(id, open);
    if (e == nullptr || (e->kind != State::Kind::device && e->kind != State::Kind::interface)) return std::nullopt;
    const State::Entry* owner = state->entry(e->device);
    if (owner == nullptr) return std::nullopt;
    LinuxUSBLocation location;
    location.sysfsDevice = owner->syspath;
    location.busNumber = owner->bus;
    location.deviceAddress = owner->devnum;
    if (e->kind == State::Kind::interface) {
      const State::Device& d = open(e->syspath);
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
    State::Opened open = state_->reading();
    const State::Entry* e = state_->live(device, open);
    if (e == nullptr || e->kind != State::Kind::device) return DeviceNodeAccess::unknown;
    node = LinuxDeviceNodes::path(e->bus, e->devnum, folder);
  }
  return LinuxDeviceNodes::access(node);
}

std::vector<HidrawNode> LinuxUSBRegistry::hidrawNodes(const std::filesystem::path& classFolder,
                                                      const std::filesystem::path& deviceFolder) {
  std::vector<HidrawNode> nodes = Hidraw::sysfsNodes(classFolder, deviceFolder);
  std::lock_guard lock(state_->mutex);
  State::Opened open = state_->reading();
  state_->scan(open);
  for (HidrawNode& node : nodes) {
    if (node.sysfsPath.empty()) continue;
    const std::string path = node.sysfsPath.string();
    for (const auto& [id, e] : state_->entries) {
      if (e.kind == State::Kind::hid && State::below(path, e.syspath)) {
        node.service = id;
        break;
      }
    }
  }
  return nodes;
}

std::vector<RegistryEntryID> LinuxUSBRegistry::matchingServices(std::string_view className) {
  std::lock_guard lock(state_->mutex);
  State::Opened open = state_->reading();
  state_->scan(open);
  return linux_registry::matching(state_->entries, state_->root,
                                  [&](const State::Entry& e) { return state_->conforms(e, className, open); });
}

bool LinuxUSBRegistry::hasEntry(RegistryEntryID id) {
  std::lock_guard lock(state_->mutex);
  State::Opened open = state_->reading();
  return state_->live(id, open) != nullptr;
}

RegistryEntryID LinuxUSBRegistry::rootEntry() {
  std::lock_guard lock(state_->mutex);
  State::Opened open = state_->reading();
  state_->scan(open);
  return state_->root;
}

std::optional<std::string> LinuxUSBRegistry::className(RegistryEntryID id) {
  std::lock_guard lock(state_->mutex);
  State::Opened open = state_->reading();
  const State::Entry* e = state_->live(id, open);
  if (e == nullptr) return std::nullopt;
  return state_->classOf(*e, open);
}

bool LinuxUSBRegistry::conformsTo(RegistryEntryID id, std::string_view className) {
  std::lock_guard lock(state_->mutex);
  State::Opened open = state_->reading();
  const State::Entry* e = state_->entry(id);
  return e != nullptr && state_->conforms(*e, className, open);
}

std::optional<std::string> LinuxUSBRegistry::entryName(RegistryEntryID id) {
  std::lock_guard lock(state_->mutex);
  State::Opened open = state_->reading();
  const State::Entry* e = state_->live(id, open);
  if (e == nullptr) return std::nullopt;
  return state_->nameOf(*e, open);
}

std::optional<std::string> LinuxUSBRegistry::entryPath(RegistryEntryID id, RegistryPlane plane) {
  std::lock_guard lock(state_->mutex);
  State::Opened open = state_->reading();
  const State::Entry* e = state_->live(id, open);
  if (e == nullptr) return std::nullopt;
  return linux_registry::pathOf(*e, plane);
}

std::optional<PropertyValue::Dictionary> LinuxUSBRegistry::properties(RegistryEntryID id) {
  std::lock_guard lock(state_->mutex);
  State::Opened open = state_->reading();
  const State::Entry* e = state_->live(id, open);
  if (e == nullptr) return std::nullopt;
  return state_->propertiesOf(*e, open);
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
  State::Opened open = state_->reading();
  const State::Entry* e = state_->live(id, open);
  if (e == nullptr) return std::nullopt;
  return linux_registry::parentIn(*e, plane);
}

std::vector<RegistryEntryID> LinuxUSBRegistry::children(RegistryEntryID id, RegistryPlane plane) {
  std::lock_guard lock(state_->mutex);
  State::Opened open = state_->reading();
  const State::Entry* e = state_->live(id, open);
  if (e == nullptr) return {};
  return linux_registry::childrenIn(*e, plane);
}

std::shared_ptr<USBRegistryAccess> LinuxUSBRegistry::copyForReading(std::optional<RegistryEntryID> device,
                                                                    RegistryReadingMode mode) {
  std::lock_guard lock(state_->mutex);
  return state_->copy(device, mode);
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
    if (counted_) {
      // Before the thread stops: from here no event of this monitor drops
      // anything, so what is kept must not outlive the last monitor.
      std::lock_guard lock(state_->mutex);
      if (--state_->monitors == 0) state_->kept.dropAll();
    }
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
    // Every USB device and interface, HID device and hidraw node: the events
    // that can change what the registry reads (and keeps) of a USB device.
    for (const char* subsystem : {"usb", "hid", "hidraw"}) {
      if (udev_monitor_filter_add_match_subsystem_devtype(monitor_, subsystem, nullptr) < 0) return false;
    }
    if (udev_monitor_enable_receiving(monitor_) < 0) return false;
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_ < 0) return false;
    // Receiving: from here every event reaches the thread, so readings may
    // keep what they read.
    std::lock_guard lock(state_->mutex);
    ++state_->monitors;
    counted_ = true;
    return true;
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
      UdevDevice d(udev_monitor_receive_device(monitor_));
      if (!d) {
        // Nothing received: an event that didn't pass the filter, or events
        // lost (the socket's buffer overran: ENOBUFS), after which nothing
        // kept can be trusted.
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) dropKept(std::nullopt);
        continue;
      }
      const std::string action = d.text(&udev_device_get_action);
      const std::string path = d.text(&udev_device_get_syspath);
      dropKept(action == "move" || path.empty() ? std::nullopt : std::optional<std::string>(path));
      if (d.text(&udev_device_get_subsystem) != "usb" || d.text(&udev_device_get_devtype) != "usb_device") continue;
      if (action == "add") {
        added(path);
      } else if (action == "remove") {
        removed(path);
      }
    }
  }

  // Drops what the registry keeps of the device at `path` (see the rule at
  // LinuxUSBRegistry::State), or everything.
  void dropKept(const std::optional<std::string>& path) {
    std::lock_guard lock(state_->mutex);
    if (path) {
      state_->kept.dropAt(*path);
    } else {
      state_->kept.dropAll();
    }
  }

  void added(const std::string& path) {
    std::optional<RegistryEntryID> id;
    {
      std::lock_guard lock(state_->mutex);
      LinuxUSBRegistry::State::Opened open = state_->reading();
      state_->scanDevice(path, open);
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
  bool counted_ = false;  // in the registry's count of monitors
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

std::shared_ptr<HIDAccess> linuxHIDAccess(const std::shared_ptr<LinuxUSBRegistry>& registry) {
  std::weak_ptr<LinuxUSBRegistry> weak = registry;
  return std::make_shared<HidrawHIDAccess>([weak] {
    if (const auto alive = weak.lock()) return alive->hidrawNodes();
    return Hidraw::sysfsNodes();
  });
}

USBBackendPlatform linuxUSBBackendPlatform() {
  auto registry = std::make_shared<LinuxUSBRegistry>();
  auto userClients = std::make_shared<LibusbUserClients>(registry->locator());
  return {registry, userClients, registry};
}

}  // namespace pollwick
