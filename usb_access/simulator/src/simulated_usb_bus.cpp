#include "pollwick/usb_access_simulator/simulated_usb_bus.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <tuple>
#include <utility>

#include "pollwick/core/bytes/hex.hpp"
#include "pollwick/usb_access/ioreturn.hpp"
#include "pollwick/usb_access/linux_usb_registry.hpp"

namespace pollwick {

namespace simbus {

using Nanos = std::chrono::nanoseconds;

struct Entry {
  RegistryEntryID id = 0;
  std::string className;
  std::vector<std::string> conforms;  // classes it also conforms to
  std::string name;
  std::string path;  // its sysfs path, as the Linux registry gives; empty: its provider's and its name
  PropertyValue::Dictionary properties;
  std::optional<RegistryEntryID> serviceParent;
  std::optional<RegistryEntryID> usbParent;
  std::vector<RegistryEntryID> serviceChildren;
  std::vector<RegistryEntryID> usbChildren;
};

// One asynchronous event source and the completions waiting for its thread.
struct SourceState {
  struct Ready {
    AsyncReadCompletion done = nullptr;
    void* refcon = nullptr;
    std::int32_t result = 0;
    Bytes bytes;
    std::span<std::uint8_t> buffer;
  };
  std::deque<Ready> ready;
  bool woken = false;
  int waiting = 0;     // threads blocked in run()
  int delivering = 0;  // completions being called
  bool alive = true;   // false once its interface is closed or the source released
};

struct InterfaceClientState {
  RegistryEntryID device = 0;
  std::uint8_t number = 0;
  bool open = false;
  std::shared_ptr<SourceState> source;
  struct Pending {
    std::span<std::uint8_t> buffer;
    AsyncReadCompletion done = nullptr;
    void* refcon = nullptr;
  };
  std::map<std::uint8_t, Pending> pending;  // by pipe
};

struct PipeItem {
  Nanos due{0};
  std::int32_t result = 0;
  Bytes data;
};

struct InterfaceState {
  std::uint8_t number = 0;
  std::uint8_t alternate = 0;
  std::uint8_t interfaceClass = 0;
  std::uint8_t subClass = 0;
  std::uint8_t protocol = 0;
  std::uint8_t nameIndex = 0;
  std::vector<SimulatedDescriptors::EndpointFacts> endpoints;  // of the setting in use
  std::optional<std::string> driver;
  RegistryEntryID entry = 0;
  RegistryEntryID hidEntry = 0;
  RegistryEntryID userClientEntry = 0;
  std::shared_ptr<InterfaceClientState> claimedBy;
};

class SimHIDDevice;

struct DeviceState {
  SimulatedDevice description;
  RegistryEntryID entry = 0;
  bool attached = false;
  bool gone = false;  // unplugged after it was attached
  std::optional<HIDListenAccess> hidNodeAccess;  // access to its own HID nodes; else the bus's
  DeviceNodeAccess deviceNodeAccess = DeviceNodeAccess::granted;  // to its own device node
  std::map<std::uint8_t, InterfaceState> interfaces;
  struct ControlScript {
    SetupMatch match;
    ControlReply reply;
    std::optional<int> remaining;
  };
  std::vector<ControlScript> controlScripts;
  std::map<std::uint8_t, std::deque<PipeItem>> inQueues;
  std::map<std::uint8_t, std::vector<Bytes>> written;
  std::map<std::uint8_t, WriteReply> writeReplies;
  std::vector<SimulatedTrigger> triggers;
  std::optional<std::int32_t> openFailure;
  std::map<std::uint8_t, std::int32_t> claimFailures;
  std::map<std::uint8_t, std::int32_t> eventSourceFailures;
  std::map<std::uint8_t, std::int32_t> setReportFailures;
  std::map<std::pair<std::uint8_t, std::uint8_t>, std::int32_t> pipePropertyFailures;
  std::map<std::uint8_t, std::int32_t> readArmFailures;
  std::map<std::uint8_t, Bytes> abortCompletions;
  std::map<std::tuple<std::uint8_t, HIDReportType, std::uint32_t>, HIDReply> hidReplies;
  std::map<std::pair<std::uint8_t, std::uint32_t>, Bytes> featureReports;
};

struct ManagerState {
  HIDMatching matching;
  std::shared_ptr<Executor> queue;
  bool open = false;
  bool activated = false;
  std::vector<std::shared_ptr<SimHIDDevice>> devices;
};

struct Subscription {
  std::string className;
  std::shared_ptr<Executor> queue;
  DeviceNotificationAccess::Handler arrived;
  DeviceNotificationAccess::Handler departed;
  std::atomic<bool> alive{true};
};

PropertyValue number(std::int64_t value) { return PropertyValue{PropertyValue::Number{value}}; }
PropertyValue text(std::string value) { return PropertyValue{std::move(value)}; }

// The simulated bus numbers its devices as the Linux registry does.
using LinuxSysfs::locationID;

// Whether the attached device's HID devices are those `m` names, as the
// hidraw manager matches them (the port path, where given, decides).
bool hidMatches(const DeviceState& d, const HIDMatching& m) {
  if (!d.attached) return false;
  const SimulatedDevice& s = d.description;
  if (m.vendorID && s.deviceWord(8) != m.vendorID) return false;
  if (m.productID && s.deviceWord(10) != m.productID) return false;
  if (m.portPath) return LinuxSysfs::portPathText(s.bus, s.ports) == *m.portPath;
  return !m.locationID || locationID(s.bus, s.ports) == m.locationID;
}

bool hasHIDDevice(const DeviceState& d) {
  return std::any_of(d.interfaces.begin(), d.interfaces.end(), [](const auto& i) { return i.second.hidEntry != 0; });
}

std::optional<std::int64_t> hostConnectionCode(USBSpeed speed) {
  for (std::int64_t code = 0; code < 16; ++code) {
    if (usbSpeedFromHostConnectionSpeed(code) == speed) return code;
  }
  return std::nullopt;
}

bool prefixMatches(const std::optional<BytePattern>& pattern, ByteSpan data) {
  if (!pattern) return true;
  if (pattern->elements.size() > data.size()) return false;
  for (std::size_t i = 0; i < pattern->elements.size(); ++i) {
    if (pattern->elements[i] && *pattern->elements[i] != data[i]) return false;
  }
  return true;
}

// The interfaces in use of a configuration descriptor set: each interface
// number in the setting `alternates` names (else 0), with its endpoints.
std::vector<InterfaceState> interfacesInUse(const Bytes* configuration,
                                            const std::map<std::uint8_t, std::uint8_t>& alternates) {
  std::vector<InterfaceState> out;
  if (configuration == nullptr) return out;
  const Bytes& c = *configuration;
  std::size_t offset = 0;
  InterfaceState* current = nullptr;
  while (c.size() - offset >= 2) {
    const std::size_t length = c[offset];
    if (length < 2 || length > c.size() - offset) break;
    const std::uint8_t type = c[offset + 1];
    if (type == 4 && length >= 9) {
      const std::uint8_t number = c[offset + 2];
      const std::uint8_t alternate = c[offset + 3];
      const auto wanted = alternates.find(number);
      const std::uint8_t inUse = wanted == alternates.end() ? 0 : wanted->second;
      current = nullptr;
      const bool seen = std::any_of(out.begin(), out.end(), [&](const InterfaceState& i) { return i.number == number; });
      if (alternate == inUse && !seen) {
        InterfaceState state;
        state.number = number;
        state.alternate = alternate;
        state.interfaceClass = c[offset + 5];
        state.subClass = c[offset + 6];
        state.protocol = c[offset + 7];
        state.nameIndex = c[offset + 8];
        out.push_back(std::move(state));
        current = &out.back();
      }
    } else if (type == 5 && length >= 7 && current != nullptr) {
      current->endpoints.push_back(
          {c[offset + 2], c[offset + 3], static_cast<std::uint16_t>(c[offset + 4] | (c[offset + 5] << 8)),
           c[offset + 6]});
    }
    offset += length;
  }
  return out;
}

}  // namespace simbus

struct SimulatedUSBBus::State : std::enable_shared_from_this<SimulatedUSBBus::State> {
  using Nanos = simbus::Nanos;
  using Entry = simbus::Entry;
  using SourceState = simbus::SourceState;
  using InterfaceClientState = simbus::InterfaceClientState;
  using PipeItem = simbus::PipeItem;
  using InterfaceState = simbus::InterfaceState;
  using DeviceState = simbus::DeviceState;
  using ManagerState = simbus::ManagerState;
  using Subscription = simbus::Subscription;
  using SimHIDDevice = simbus::SimHIDDevice;

  std::shared_ptr<Executor> world;
  std::shared_ptr<SettableClock> settable;  // null in real time

  mutable std::mutex mutex;
  std::condition_variable changed;  // readers wait here for completions and wake-ups
  std::condition_variable quiet;    // settling waits here for readers to be idle

  RegistryEntryID nextID = 0x100000500;
  RegistryEntryID root = 0;
  std::map<RegistryEntryID, Entry> entries;
  std::map<std::uint8_t, RegistryEntryID> controllers;
  std::map<RegistryEntryID, DeviceState> devices;
  std::map<RegistryEntryID, std::int32_t> userClientFailures;
  std::vector<std::shared_ptr<SourceState>> sources;
  std::vector<std::weak_ptr<ManagerState>> managers;
  std::vector<std::weak_ptr<Subscription>> subscriptions;
  std::int32_t hidOpenFailure = 0;
  HIDListenAccess listenAccess = HIDListenAccess::granted;
  bool grantedOnRequest = false;
  std::vector<SimulatedBusOperation> log;

  Nanos now() const { return world->clock()->now(); }

  // Lets `by` pass: moves a virtual clock, or sleeps with the lock released.
  void elapse(std::unique_lock<std::mutex>& lock, Nanos by) {
    if (by <= Nanos{0}) return;
    if (settable) {
      settable->advance(by);
      return;
    }
    lock.unlock();
    std::this_thread::sleep_for(by);
    lock.lock();
  }

  void record(SimulatedBusOperation operation) {
    operation.time = now();
    log.push_back(std::move(operation));
  }

  void post(Nanos delay, std::function<void(State&)> task) {
    std::weak_ptr<State> weak = weak_from_this();
    (void)world->postAfter(delay, [weak, task = std::move(task)] {
      if (auto state = weak.lock()) task(*state);
    });
  }

  DeviceState* device(RegistryEntryID id) {
    const auto found = devices.find(id);
    return found == devices.end() ? nullptr : &found->second;
  }

  Entry* entry(RegistryEntryID id) {
    const auto found = entries.find(id);
    return found == entries.end() ? nullptr : &found->second;
  }

  RegistryEntryID newID() { return nextID++; }

  RegistryEntryID addEntry(Entry e) {
    const RegistryEntryID id = e.id;
    if (e.serviceParent) {
      if (Entry* p = entry(*e.serviceParent)) p->serviceChildren.push_back(id);
    }
    if (e.usbParent) {
      if (Entry* p = entry(*e.usbParent)) p->usbChildren.push_back(id);
    }
    entries[id] = std::move(e);
    return id;
  }

  void removeEntry(RegistryEntryID id) {
    Entry* e = entry(id);
    if (e == nullptr) return;
    const auto children = e->serviceChildren;
    for (RegistryEntryID child : children) removeEntry(child);
    const auto unlink = [&](std::optional<RegistryEntryID> parent, bool usb) {
      if (!parent) return;
      if (Entry* p = entry(*parent)) {
        auto& list = usb ? p->usbChildren : p->serviceChildren;
        list.erase(std::remove(list.begin(), list.end(), id), list.end());
      }
    };
    unlink(e->serviceParent, false);
    unlink(e->usbParent, true);
    entries.erase(id);
  }

  RegistryEntryID controller(std::uint8_t bus) {
    const auto found = controllers.find(bus);
    if (found != controllers.end()) return found->second;
    SimulatedController defaults;
    defaults.bus = bus;
    return addController(defaults);
  }

  RegistryEntryID addController(const SimulatedController& c) {
    if (const auto found = controllers.find(c.bus); found != controllers.end()) return found->second;
    Entry e;
    e.id = newID();
    e.className = c.className;
    e.name = c.name;
    e.properties = c.properties;
    if (c.hostController) e.conforms.push_back(std::string(RegistryClass::usbHostController));
    if (std::none_of(e.properties.begin(), e.properties.end(),
                     [](const PropertyEntry& p) { return p.key == RegistryKey::locationID; })) {
      e.properties.push_back({std::string(RegistryKey::locationID), simbus::number(std::int64_t{c.bus} << 24)});
    }
    e.path = fmt::format("/sys/bus/usb/devices/usb{}", c.bus);
    e.serviceParent = root;
    e.usbParent = root;
    controllers[c.bus] = e.id;
    return addEntry(std::move(e));
  }

  std::optional<std::string> string(const DeviceState& d, std::optional<std::uint8_t> index) const {
    if (!index || *index == 0) return std::nullopt;
    const auto found = d.description.strings.find(*index);
    if (found == d.description.strings.end()) return std::nullopt;
    return found->second;
  }

  PropertyValue::Dictionary deviceProperties(const DeviceState& d) const {
    const SimulatedDevice& s = d.description;
    PropertyValue::Dictionary p;
    const auto word = [&](std::string_view key, std::size_t offset) {
      if (auto v = s.deviceWord(offset)) p.push_back({std::string(key), simbus::number(*v)});
    };
    const auto byte = [&](std::string_view key, std::size_t offset) {
      if (auto v = s.deviceByte(offset)) p.push_back({std::string(key), simbus::number(*v)});
    };
    word(RegistryKey::idVendor, 8);
    word(RegistryKey::idProduct, 10);
    word(RegistryKey::bcdDevice, 12);
    word(RegistryKey::bcdUSB, 2);
    byte(RegistryKey::deviceClass, 4);
    byte(RegistryKey::deviceSubClass, 5);
    byte(RegistryKey::deviceProtocol, 6);
    byte(RegistryKey::maxPacketSize0, 7);
    byte(RegistryKey::numConfigurations, 17);
    p.push_back({std::string(RegistryKey::currentConfiguration), simbus::number(s.currentConfiguration)});
    if (auto v = string(d, s.deviceByte(14))) p.push_back({std::string(RegistryKey::vendorString), simbus::text(*v)});
    if (auto v = string(d, s.deviceByte(15))) p.push_back({std::string(RegistryKey::productString), simbus::text(*v)});
    if (auto v = string(d, s.deviceByte(16))) p.push_back({std::string(RegistryKey::serialNumberString), simbus::text(*v)});
    if (auto code = simbus::hostConnectionCode(s.speed)) p.push_back({std::string(RegistryKey::hostConnectionSpeed), simbus::number(*code)});
    if (const auto location = simbus::locationID(s.bus, s.ports)) {
      p.push_back({std::string(RegistryKey::locationID), simbus::number(*location)});
    }
    p.push_back({std::string(RegistryKey::portPath), simbus::text(LinuxSysfs::portPathText(s.bus, s.ports))});
    // As the kernel writes bMaxPower: the active configuration's in mA (units
    // of 8 mA from SuperSpeed on, else 2 mA); empty when unconfigured.
    if (const Bytes* active = s.activeConfiguration(); active != nullptr && active->size() > 8) {
      const int unit = isSuperSpeedOrFaster(s.speed) ? 8 : 2;
      p.push_back({std::string(RegistryKey::maxPower), simbus::text(fmt::format("{}mA", (*active)[8] * unit))});
    }
    for (const auto& extra : s.extraProperties) {
      const auto same = std::find_if(p.begin(), p.end(), [&](const PropertyEntry& e) { return e.key == extra.key; });
      if (same != p.end()) {
        same->value = extra.value;
      } else {
        p.push_back(extra);
      }
    }
    return p;
  }

  // Builds the registry entries of a device about to be attached.
  void plugIn(RegistryEntryID id, std::vector<std::function<void()>>& notices) {
    DeviceState* d = device(id);
    if (d == nullptr || d->attached || d->gone) return;
    const SimulatedDevice& s = d->description;

    // The parent: the attached hub with the longest port path leading here.
    std::optional<RegistryEntryID> parentID;
    std::size_t best = 0;
    for (const auto& [otherID, other] : devices) {
      if (!other.attached || other.description.bus != s.bus) continue;
      const auto& ports = other.description.ports;
      if (ports.size() >= s.ports.size() || ports.size() < best) continue;
      if (!std::equal(ports.begin(), ports.end(), s.ports.begin())) continue;
      if (!parentID || ports.size() > best) {
        parentID = otherID;
        best = ports.size();
      }
    }
    const RegistryEntryID parent = parentID ? *parentID : controller(s.bus);

    // Named as Linux names a device and its interfaces ("usb_device",
    // "usb_interface"), at the sysfs paths of their port.
    const std::string devicePath = "/sys/bus/usb/devices/" + LinuxSysfs::portPathText(s.bus, s.ports);
    Entry e;
    e.id = id;
    e.className = std::string(LinuxUSBRegistry::deviceClass);
    e.conforms = {std::string(RegistryClass::usbHostDevice)};
    e.path = devicePath;
    e.name = string(*d, s.deviceByte(15)).value_or("USB Device");
    e.properties = deviceProperties(*d);
    e.serviceParent = parent;
    e.usbParent = parent;
    addEntry(std::move(e));

    const std::optional<std::uint32_t> location = simbus::locationID(s.bus, s.ports);
    d->interfaces.clear();
    for (InterfaceState& i : simbus::interfacesInUse(s.activeConfiguration(), s.alternateSettings)) {
      Entry ie;
      ie.id = newID();
      ie.className = std::string(LinuxUSBRegistry::interfaceClass);
      ie.conforms = {std::string(RegistryClass::usbHostInterface)};
      const Bytes* active = s.activeConfiguration();
      ie.path = fmt::format("{}:{}.{}", devicePath, active != nullptr && active->size() > 5 ? (*active)[5] : 1, i.number);
      const auto name = string(*d, i.nameIndex);
      ie.name = name.value_or(std::string(LinuxUSBRegistry::interfaceClass));
      ie.properties = {{std::string(RegistryKey::interfaceNumber), simbus::number(i.number)},
                       {std::string(RegistryKey::alternateSetting), simbus::number(i.alternate)},
                       {std::string(RegistryKey::interfaceClass), simbus::number(i.interfaceClass)},
                       {std::string(RegistryKey::interfaceSubClass), simbus::number(i.subClass)},
                       {std::string(RegistryKey::interfaceProtocol), simbus::number(i.protocol)}};
      if (name) ie.properties.push_back({std::string(RegistryKey::interfaceString), simbus::text(*name)});
      ie.serviceParent = id;
      i.entry = addEntry(std::move(ie));

      if (const auto driver = s.interfaceDrivers.find(i.number); driver != s.interfaceDrivers.end()) {
        i.driver = driver->second;
        Entry de;
        de.id = newID();
        de.className = driver->second;
        de.name = driver->second;
        de.serviceParent = i.entry;
        const RegistryEntryID driverEntry = addEntry(std::move(de));
        if (DriverNames::isHIDDriver(driver->second)) {
          Entry he;
          he.id = newID();
          he.className = "hid-generic";
          he.conforms = {"IOHIDDevice"};
          he.name = "HID device";
          if (const auto report = s.reportDescriptors.find(i.number); report != s.reportDescriptors.end()) {
            he.properties.push_back({std::string(RegistryKey::reportDescriptor), PropertyValue{report->second}});
          }
          if (const auto size = s.maxInputReportSizes.find(i.number); size != s.maxInputReportSizes.end()) {
            he.properties.push_back({std::string(RegistryKey::maxInputReportSize), simbus::number(size->second)});
          }
          if (auto v = s.deviceWord(8)) he.properties.push_back({std::string(RegistryKey::hidVendorID), simbus::number(*v)});
          if (auto v = s.deviceWord(10)) he.properties.push_back({std::string(RegistryKey::hidProductID), simbus::number(*v)});
          if (location) he.properties.push_back({std::string(RegistryKey::hidLocationID), simbus::number(*location)});
          he.serviceParent = driverEntry;
          i.hidEntry = addEntry(std::move(he));
        }
      }
      const std::uint8_t number_ = i.number;
      d->interfaces[number_] = std::move(i);
    }
    d->attached = true;
    quiet.notify_all();

    for (const auto& weak : subscriptions) {
      auto sub = weak.lock();
      if (!sub || !conforms(id, sub->className)) continue;
      notices.push_back([sub, id] {
        (void)sub->queue->post([sub, id] {
          if (sub->alive.load()) sub->arrived(id);
        });
      });
    }
  }

  // Removes a device, everything plugged into it, and their entries.
  void unplug(RegistryEntryID id, std::vector<std::function<void()>>& notices) {
    DeviceState* d = device(id);
    if (d == nullptr || !d->attached) return;
    std::vector<RegistryEntryID> below;
    if (const Entry* e = entry(id)) {
      for (RegistryEntryID child : e->usbChildren) {
        if (devices.count(child) != 0) below.push_back(child);
      }
    }
    for (RegistryEntryID child : below) unplug(child, notices);

    for (auto& [number_, i] : d->interfaces) {
      if (auto client = i.claimedBy) {
        for (auto& [pipe, pending] : client->pending) {
          if (client->source && client->source->alive) {
            client->source->ready.push_back({pending.done, pending.refcon, IOReturn::noDevice, {}, pending.buffer});
          }
        }
        client->pending.clear();
      }
    }
    for (const auto& weak : managers) {
      auto manager = weak.lock();
      if (!manager) continue;
      manager->devices.erase(std::remove_if(manager->devices.begin(), manager->devices.end(),
                                            [&](const std::shared_ptr<SimHIDDevice>& h) { return belongsTo(*h, id); }),
                             manager->devices.end());
    }
    d->attached = false;
    d->gone = true;
    removeEntry(id);
    changed.notify_all();
    quiet.notify_all();

    for (const auto& weak : subscriptions) {
      auto sub = weak.lock();
      if (!sub || sub->className != RegistryClass::usbHostDevice) continue;
      notices.push_back([sub, id] {
        (void)sub->queue->post([sub, id] {
          if (sub->alive.load()) sub->departed(id);
        });
      });
    }
  }

  bool belongsTo(const SimHIDDevice& hid, RegistryEntryID device) const;

  bool conforms(RegistryEntryID id, std::string_view className) {
    const Entry* e = entry(id);
    if (e == nullptr) return false;
    return e->className == className ||
           std::find(e->conforms.begin(), e->conforms.end(), className) != e->conforms.end() ||
           (className == RegistryClass::usbHostDevice && devices.count(id) != 0);
  }

  // The interface of an attached device that owns an endpoint, with the
  // endpoint's pipe number.
  std::pair<InterfaceState*, std::uint8_t> owner(DeviceState& d, std::uint8_t endpoint) {
    for (auto& [number_, i] : d.interfaces) {
      for (std::size_t e = 0; e < i.endpoints.size(); ++e) {
        if (i.endpoints[e].address == endpoint) return {&i, static_cast<std::uint8_t>(e + 1)};
      }
    }
    return {nullptr, 0};
  }

  bool sourceQuiet(const SourceState& s) const {
    return !s.alive || (s.ready.empty() && s.delivering == 0 && s.waiting > 0);
  }

  // Waits until the reader of `source` has taken what is ready.
  void waitForReader(std::unique_lock<std::mutex>& lock, const std::shared_ptr<SourceState>& source,
                     std::chrono::milliseconds limit = std::chrono::milliseconds(10000)) {
    quiet.wait_for(lock, limit, [&] { return sourceQuiet(*source); });
  }

  // Hands the next due packet of an IN endpoint to a pending read. With
  // `handOff`, waits until the reader has delivered it.
  void deliverIn(std::unique_lock<std::mutex>& lock, RegistryEntryID deviceID, std::uint8_t endpoint, bool handOff) {
    DeviceState* d = device(deviceID);
    if (d == nullptr || !d->attached) return;
    auto [interface, pipe] = owner(*d, endpoint);
    if (interface == nullptr || !interface->claimedBy || !interface->claimedBy->open) return;
    auto client = interface->claimedBy;
    const auto pending = client->pending.find(pipe);
    if (pending == client->pending.end() || !client->source || !client->source->alive) return;
    auto& queue = d->inQueues[endpoint];
    if (queue.empty() || queue.front().due > now()) return;
    PipeItem item = std::move(queue.front());
    queue.pop_front();
    const InterfaceClientState::Pending read = pending->second;
    client->pending.erase(pending);
    std::int32_t result = item.result;
    if (item.data.size() > read.buffer.size()) {
      item.data.resize(read.buffer.size());
      if (result == IOReturn::success) result = IOReturn::overrun;
    }
    SimulatedBusOperation op;
    op.kind = SimulatedBusOperation::Kind::readCompleted;
    op.device = deviceID;
    op.interfaceNumber = interface->number;
    op.endpoint = endpoint;
    op.data = item.data;
    op.result = result;
    op.reachedDevice = true;
    record(std::move(op));
    auto source = client->source;
    source->ready.push_back({read.done, read.refcon, result, std::move(item.data), read.buffer});
    changed.notify_all();
    if (handOff) waitForReader(lock, source);
  }

  void schedule(const SimulatedAction& action, RegistryEntryID deviceID) {
    post(action.delay, [action, deviceID](State& s) {
      if (action.kind == SimulatedAction::Kind::inData) {
        std::unique_lock lock(s.mutex);
        DeviceState* d = s.device(deviceID);
        if (d == nullptr) return;
        d->inQueues[action.endpoint].push_back({s.now(), action.result, action.data});
        s.deliverIn(lock, deviceID, action.endpoint, true);
      } else {
        s.injectHID(deviceID, action.interfaceNumber, action.reportID, action.data);
      }
    });
  }

  template <class Matches>
  void fireTriggers(DeviceState& d, SimulatedTrigger::On on, ByteSpan data, Matches matches) {
    for (auto it = d.triggers.begin(); it != d.triggers.end();) {
      if (it->on == on && matches(*it) && simbus::prefixMatches(it->data, data)) {
        for (const auto& action : it->actions) schedule(action, d.entry);
        if (it->once) {
          it = d.triggers.erase(it);
          continue;
        }
      }
      ++it;
    }
  }

  void injectHID(RegistryEntryID deviceID, std::uint8_t interfaceNumber, std::uint32_t reportID, const Bytes& report);
};

namespace simbus {

class SimHIDDevice final : public PlatformHIDDevice {
 public:
  SimHIDDevice(std::shared_ptr<SimulatedUSBBus::State> state, RegistryEntryID device, std::uint8_t interfaceNumber,
               RegistryEntryID entry)
      : state_(std::move(state)), device_(device), interfaceNumber_(interfaceNumber), entry_(entry) {}

  RegistryEntryID device() const { return device_; }
  std::uint8_t interfaceNumber() const { return interfaceNumber_; }

  std::optional<PropertyValue> property(std::string_view key) override {
    std::lock_guard lock(state_->mutex);
    const Entry* e = state_->entry(entry_);
    if (e == nullptr) return std::nullopt;
    for (const auto& p : e->properties) {
      if (p.key == key) return p.value;
    }
    return std::nullopt;
  }

  std::optional<RegistryEntryID> service() override {
    std::lock_guard lock(state_->mutex);
    if (state_->entry(entry_) == nullptr) return std::nullopt;
    return entry_;
  }

  void registerInputReportCallback(std::span<std::uint8_t> buffer, HIDInputReportCallback callback,
                                   void* context) override {
    std::lock_guard lock(state_->mutex);
    buffer_ = buffer;
    callback_ = callback;
    context_ = context;
  }

  std::int32_t setReport(HIDReportType type, std::uint32_t reportID, ByteSpan data) override {
    std::lock_guard lock(state_->mutex);
    SimulatedBusOperation op;
    op.kind = SimulatedBusOperation::Kind::hidSetReport;
    op.device = device_;
    op.interfaceNumber = interfaceNumber_;
    op.reportType = type;
    op.reportID = reportID;
    op.data.assign(data.begin(), data.end());
    DeviceState* d = state_->device(device_);
    if (d == nullptr || !d->attached) {
      op.result = IOReturn::noDevice;
      state_->record(std::move(op));
      return IOReturn::noDevice;
    }
    op.reachedDevice = true;
    if (const auto failure = d->setReportFailures.find(interfaceNumber_); failure != d->setReportFailures.end()) {
      op.result = failure->second;
      state_->record(std::move(op));
      return failure->second;
    }
    if (type == HIDReportType::feature) d->featureReports[{interfaceNumber_, reportID}] = op.data;
    state_->record(std::move(op));
    state_->fireTriggers(*d, SimulatedTrigger::On::hidSetReport, data, [&](const SimulatedTrigger& t) {
      return (!t.interfaceNumber || *t.interfaceNumber == interfaceNumber_) && (!t.reportID || *t.reportID == reportID);
    });
    return IOReturn::success;
  }

  std::int32_t getReport(HIDReportType type, std::uint32_t reportID, std::span<std::uint8_t> buffer,
                         std::size_t& length) override {
    std::lock_guard lock(state_->mutex);
    const std::size_t room = std::min(length, buffer.size());
    length = 0;
    SimulatedBusOperation op;
    op.kind = SimulatedBusOperation::Kind::hidGetReport;
    op.device = device_;
    op.interfaceNumber = interfaceNumber_;
    op.reportType = type;
    op.reportID = reportID;
    DeviceState* d = state_->device(device_);
    if (d == nullptr || !d->attached) {
      op.result = IOReturn::noDevice;
      state_->record(std::move(op));
      return IOReturn::noDevice;
    }
    op.reachedDevice = true;
    HIDReply reply{IOReturn::pipeStalled, {}};
    if (const auto scripted = d->hidReplies.find({interfaceNumber_, type, reportID}); scripted != d->hidReplies.end()) {
      reply = scripted->second;
    } else if (const auto stored = d->featureReports.find({interfaceNumber_, reportID});
               type == HIDReportType::feature && stored != d->featureReports.end()) {
      reply = {IOReturn::success, stored->second};
    }
    length = std::min(room, reply.data.size());
    if (length > 0) std::memcpy(buffer.data(), reply.data.data(), length);
    op.data.assign(reply.data.begin(), reply.data.begin() + static_cast<std::ptrdiff_t>(length));
    op.result = reply.result;
    state_->record(std::move(op));
    return reply.result;
  }

  // The registered callback and buffer, read under the bus lock.
  HIDInputReportCallback callback_ = nullptr;
  void* context_ = nullptr;
  std::span<std::uint8_t> buffer_;

 private:
  std::shared_ptr<SimulatedUSBBus::State> state_;
  RegistryEntryID device_;
  std::uint8_t interfaceNumber_;
  RegistryEntryID entry_;
};

}  // namespace simbus

bool SimulatedUSBBus::State::belongsTo(const SimHIDDevice& hid, RegistryEntryID deviceID) const {
  return hid.device() == deviceID;
}

void SimulatedUSBBus::State::injectHID(RegistryEntryID deviceID, std::uint8_t interfaceNumber, std::uint32_t reportID,
                                       const Bytes& report) {
  std::lock_guard lock(mutex);
  DeviceState* d = device(deviceID);
  if (d == nullptr || !d->attached) return;
  Bytes data;
  if (reportID != 0) data.push_back(static_cast<std::uint8_t>(reportID & 0xFF));
  data.insert(data.end(), report.begin(), report.end());
  const std::uint64_t timestamp = static_cast<std::uint64_t>(now().count());
  SimulatedBusOperation op;
  op.kind = SimulatedBusOperation::Kind::hidInputReport;
  op.device = deviceID;
  op.interfaceNumber = interfaceNumber;
  op.reportType = HIDReportType::input;
  op.reportID = reportID;
  op.data = data;
  op.reachedDevice = true;
  record(std::move(op));
  std::weak_ptr<State> weak = weak_from_this();
  for (const auto& weakManager : managers) {
    auto manager = weakManager.lock();
    if (!manager || !manager->open || !manager->activated || !manager->queue) continue;
    for (const auto& hid : manager->devices) {
      if (hid->device() != deviceID || hid->interfaceNumber() != interfaceNumber) continue;
      (void)manager->queue->post([weak, manager, hid, data, reportID, timestamp] {
        auto state = weak.lock();
        if (!state) return;
        HIDInputReportCallback callback = nullptr;
        void* context = nullptr;
        std::span<std::uint8_t> buffer;
        {
          std::lock_guard inner(state->mutex);
          if (!manager->open || hid->callback_ == nullptr) return;
          callback = hid->callback_;
          context = hid->context_;
          buffer = hid->buffer_;
        }
        const std::size_t length = std::min(buffer.size(), data.size());
        if (length > 0) std::memcpy(buffer.data(), data.data(), length);
        callback(context, IOReturn::success, hid.get(), HIDReportType::input, reportID, buffer.data(), length,
                 timestamp);
      });
    }
  }
}

namespace simbus {

using State = SimulatedUSBBus::State;

class SimDeviceClient final : public USBDeviceUserClient {
 public:
  SimDeviceClient(std::shared_ptr<State> state, RegistryEntryID device) : state_(std::move(state)), device_(device) {}
  ~SimDeviceClient() override {
    if (opened_) close();
  }

  std::int32_t open() override {
    std::lock_guard lock(state_->mutex);
    SimulatedBusOperation op{.kind = SimulatedBusOperation::Kind::deviceOpen, .device = device_};
    DeviceState* d = state_->device(device_);
    op.result = (d == nullptr || !d->attached) ? IOReturn::noDevice : d->openFailure.value_or(IOReturn::success);
    if (op.result == IOReturn::success) opened_ = true;
    const std::int32_t result = op.result;
    state_->record(std::move(op));
    return result;
  }

  std::int32_t close() override {
    std::lock_guard lock(state_->mutex);
    SimulatedBusOperation op{.kind = SimulatedBusOperation::Kind::deviceClose, .device = device_};
    op.result = opened_ ? IOReturn::success : IOReturn::notOpen;
    opened_ = false;
    const std::int32_t result = op.result;
    state_->record(std::move(op));
    return result;
  }

  std::int32_t cachedConfiguration(std::uint8_t index, Bytes& bytes) override {
    std::lock_guard lock(state_->mutex);
    SimulatedBusOperation op{.kind = SimulatedBusOperation::Kind::cachedConfiguration, .device = device_};
    DeviceState* d = state_->device(device_);
    if (d == nullptr || !d->attached) {
      op.result = IOReturn::noDevice;
    } else if (index >= d->description.configurations.size()) {
      op.result = IOReturn::badArgument;
    } else {
      bytes = d->description.configurations[index];
      op.data = bytes;
    }
    const std::int32_t result = op.result;
    state_->record(std::move(op));
    return result;
  }

  std::int32_t cachedDeviceDescriptor(Bytes& bytes) override {
    std::lock_guard lock(state_->mutex);
    SimulatedBusOperation op{.kind = SimulatedBusOperation::Kind::cachedDeviceDescriptor, .device = device_};
    DeviceState* d = state_->device(device_);
    if (d == nullptr || !d->attached) {
      op.result = IOReturn::noDevice;
    } else if (d->description.deviceDescriptor.size() != 18) {
      op.result = IOReturn::badArgument;
    } else {
      bytes = d->description.deviceDescriptor;
      op.data = bytes;
    }
    const std::int32_t result = op.result;
    state_->record(std::move(op));
    return result;
  }

  std::int32_t deviceRequest(DeviceRequest& request) override;

 private:
  std::shared_ptr<State> state_;
  RegistryEntryID device_;
  bool opened_ = false;
};

// The device's own answer to a standard request it was not scripted for.
ControlReply standardAnswer(const DeviceState& d, const InterfaceState* interface, const SetupPacket& s) {
  const ControlReply stall{IOReturn::pipeStalled, {}, {}};
  if (s.requestType() != 0) return stall;
  const SimulatedDevice& desc = d.description;
  const std::uint8_t type = static_cast<std::uint8_t>(s.wValue >> 8);
  const std::uint8_t index = static_cast<std::uint8_t>(s.wValue & 0xFF);
  if (s.bmRequestType == 0x80 && s.bRequest == 6) {
    switch (type) {
      case 1:
        return {IOReturn::success, desc.deviceDescriptor, {}};
      case 2:
        if (index < desc.configurations.size()) return {IOReturn::success, desc.configurations[index], {}};
        return stall;
      case 3:
        if (index == 0) return {IOReturn::success, SimulatedDescriptors::languages(desc.languages), {}};
        if (const auto found = desc.strings.find(index); found != desc.strings.end()) {
          return {IOReturn::success, SimulatedDescriptors::string(found->second), {}};
        }
        return stall;
      case 15:
        if (desc.bos) return {IOReturn::success, *desc.bos, {}};
        return stall;
      default:
        return stall;
    }
  }
  if (s.bmRequestType == 0x81 && s.bRequest == 6 && type == 0x22 && interface != nullptr) {
    if (const auto found = desc.reportDescriptors.find(interface->number); found != desc.reportDescriptors.end()) {
      return {IOReturn::success, found->second, {}};
    }
    return stall;
  }
  if ((s.bmRequestType == 0x80 || s.bmRequestType == 0x81 || s.bmRequestType == 0x82) && s.bRequest == 0) {
    return {IOReturn::success, {0, 0}, {}};
  }
  if (s.bmRequestType == 0x80 && s.bRequest == 8) return {IOReturn::success, {desc.currentConfiguration}, {}};
  if (s.bmRequestType == 0x81 && s.bRequest == 10 && interface != nullptr) {
    return {IOReturn::success, {interface->alternate}, {}};
  }
  return stall;
}

std::int32_t SimDeviceClient::deviceRequest(DeviceRequest& request) {
  std::unique_lock lock(state_->mutex);
  request.bytesDone = 0;
  const SetupPacket setup{request.bmRequestType, request.bRequest, request.wValue, request.wIndex, request.wLength};
  const bool in = (request.bmRequestType & 0x80) != 0;
  const std::size_t length = std::min<std::size_t>(request.wLength, request.data.size());
  SimulatedBusOperation op{.kind = SimulatedBusOperation::Kind::deviceRequest, .device = device_, .setup = setup};
  if (!in) op.data.assign(request.data.begin(), request.data.begin() + static_cast<std::ptrdiff_t>(length));
  const auto finish = [&](std::int32_t result) {
    op.result = result;
    state_->record(op);
    return result;
  };
  DeviceState* d = state_->device(device_);
  if (d == nullptr || !d->attached) return finish(IOReturn::noDevice);

  // The interface the request is addressed to, by number or by endpoint.
  InterfaceState* target = nullptr;
  const int recipient = setup.recipient();
  if (recipient == 1) {
    const auto found = d->interfaces.find(static_cast<std::uint8_t>(setup.wIndex & 0xFF));
    if (found != d->interfaces.end()) target = &found->second;
  } else if (recipient == 2 && (setup.wIndex & 0x7F) != 0) {
    target = state_->owner(*d, static_cast<std::uint8_t>(setup.wIndex & 0xFF)).first;
  }
  if (target != nullptr) op.interfaceNumber = target->number;
  const bool throughClaim = target != nullptr && target->claimedBy && target->claimedBy->open;
  if (d->description.requestsNeedOpen && !opened_ && !throughClaim) return finish(IOReturn::notOpen);
  // A kernel driver's interface takes no standard or class request from us.
  if (target != nullptr && !throughClaim && target->driver && setup.requestType() != 2) {
    return finish(IOReturn::exclusiveAccess);
  }

  op.reachedDevice = true;
  ControlReply reply;
  bool scripted = false;
  for (auto it = d->controlScripts.rbegin(); it != d->controlScripts.rend(); ++it) {
    if (!it->match.matches(setup) || (it->remaining && *it->remaining <= 0)) continue;
    reply = it->reply;
    if (it->remaining) --*it->remaining;
    scripted = true;
    break;
  }
  if (!scripted) reply = standardAnswer(*d, target, setup);
  state_->elapse(lock, reply.takes);
  d = state_->device(device_);  // the lock may have been released
  if (d == nullptr) return finish(IOReturn::noDevice);
  if (in && reply.result == IOReturn::success) {
    const std::size_t count = std::min(length, reply.data.size());
    if (count > 0) std::memcpy(request.data.data(), reply.data.data(), count);
    request.bytesDone = static_cast<std::uint32_t>(count);
    op.data.assign(reply.data.begin(), reply.data.begin() + static_cast<std::ptrdiff_t>(count));
  } else if (!in && reply.result == IOReturn::success) {
    request.bytesDone = static_cast<std::uint32_t>(length);
  }
  const std::int32_t result = finish(reply.result);
  state_->fireTriggers(*d, SimulatedTrigger::On::controlRequest, in ? ByteSpan{} : ByteSpan(op.data),
                       [&](const SimulatedTrigger& t) { return t.setup.matches(setup); });
  return result;
}

class SimEventSource final : public AsyncEventSource {
 public:
  SimEventSource(std::shared_ptr<State> state, std::shared_ptr<SourceState> source)
      : state_(std::move(state)), source_(std::move(source)) {}
  ~SimEventSource() override {
    std::lock_guard lock(state_->mutex);
    source_->alive = false;
    source_->ready.clear();
    auto& all = state_->sources;
    all.erase(std::remove(all.begin(), all.end(), source_), all.end());
    state_->quiet.notify_all();
  }

  void run(std::chrono::nanoseconds slice) override {
    std::unique_lock lock(state_->mutex);
    const auto deadline = std::chrono::steady_clock::now() + slice;
    for (;;) {
      if (source_->woken) {
        source_->woken = false;
        break;
      }
      if (!source_->ready.empty()) {
        SourceState::Ready ready = std::move(source_->ready.front());
        source_->ready.pop_front();
        ++source_->delivering;
        lock.unlock();
        const std::size_t count = std::min(ready.bytes.size(), ready.buffer.size());
        if (count > 0) std::memcpy(ready.buffer.data(), ready.bytes.data(), count);
        ready.done(ready.refcon, ready.result, static_cast<std::uint32_t>(count));
        lock.lock();
        --source_->delivering;
        state_->quiet.notify_all();
        continue;
      }
      ++source_->waiting;
      state_->quiet.notify_all();
      const auto status = state_->changed.wait_until(lock, deadline);
      --source_->waiting;
      if (status == std::cv_status::timeout && source_->ready.empty() && !source_->woken) break;
    }
  }

  void wakeUp() override {
    std::lock_guard lock(state_->mutex);
    source_->woken = true;
    state_->changed.notify_all();
  }

 private:
  std::shared_ptr<State> state_;
  std::shared_ptr<SourceState> source_;
};

class SimInterfaceClient final : public USBInterfaceUserClient {
 public:
  SimInterfaceClient(std::shared_ptr<State> state, RegistryEntryID device, std::uint8_t number)
      : state_(std::move(state)), client_(std::make_shared<InterfaceClientState>()) {
    client_->device = device;
    client_->number = number;
  }
  ~SimInterfaceClient() override {
    close();
    std::lock_guard lock(state_->mutex);
    if (client_->source) {
      client_->source->alive = false;
      client_->source->ready.clear();
    }
    state_->quiet.notify_all();
  }

  std::int32_t open() override {
    std::lock_guard lock(state_->mutex);
    SimulatedBusOperation op = operation(SimulatedBusOperation::Kind::interfaceOpen);
    InterfaceState* i = interface();
    DeviceState* d = state_->device(client_->device);
    if (i == nullptr) {
      op.result = IOReturn::noDevice;
    } else if (const auto failure = d->claimFailures.find(client_->number); failure != d->claimFailures.end()) {
      op.result = failure->second;
    } else if (client_->open) {
      op.result = IOReturn::success;
    } else if (i->driver || (i->claimedBy && i->claimedBy->open)) {
      op.result = IOReturn::exclusiveAccess;  // a kernel driver or another client holds it
    } else {
      client_->open = true;
      i->claimedBy = client_;
      Entry e;
      e.id = state_->newID();
      e.className = "usbfs";
      e.name = "usbfs";
      e.serviceParent = i->entry;
      i->userClientEntry = state_->addEntry(std::move(e));
    }
    const std::int32_t result = op.result;
    state_->record(std::move(op));
    return result;
  }

  std::int32_t close() override {
    std::lock_guard lock(state_->mutex);
    if (!client_->open) return IOReturn::notOpen;
    client_->open = false;
    client_->pending.clear();
    if (client_->source) {
      client_->source->alive = false;
      client_->source->ready.clear();
    }
    if (InterfaceState* i = interface(); i != nullptr && i->claimedBy == client_) {
      i->claimedBy.reset();
      state_->removeEntry(i->userClientEntry);
      i->userClientEntry = 0;
    }
    state_->record(operation(SimulatedBusOperation::Kind::interfaceClose));
    state_->quiet.notify_all();
    return IOReturn::success;
  }

  std::int32_t numEndpoints(std::uint8_t& count) override {
    std::lock_guard lock(state_->mutex);
    const InterfaceState* i = openInterface();
    if (i == nullptr) return status();
    count = static_cast<std::uint8_t>(std::min<std::size_t>(i->endpoints.size(), 255));
    return IOReturn::success;
  }

  std::int32_t pipeProperties(std::uint8_t pipeRef, PipeProperties& properties) override {
    std::lock_guard lock(state_->mutex);
    const InterfaceState* i = openInterface();
    if (i == nullptr) return status();
    DeviceState* d = state_->device(client_->device);
    if (const auto failure = d->pipePropertyFailures.find({client_->number, pipeRef});
        failure != d->pipePropertyFailures.end()) {
      return failure->second;
    }
    if (pipeRef == 0 || pipeRef > i->endpoints.size()) return IOReturn::badArgument;
    const auto& e = i->endpoints[pipeRef - 1u];
    const unsigned base = e.maxPacketSize & 0x7FFu;
    const unsigned transactions = 1u + ((e.maxPacketSize >> 11) & 0x3u);
    properties.direction = (e.address & 0x80) != 0 ? 1 : 0;
    properties.number = e.address & 0x0F;
    properties.transferType = e.attributes & 0x03;
    properties.maxPacketSize = static_cast<std::uint16_t>(base * transactions);
    properties.interval = e.interval;
    return IOReturn::success;
  }

  std::int32_t createAsyncEventSource(std::unique_ptr<AsyncEventSource>& source) override {
    std::lock_guard lock(state_->mutex);
    SimulatedBusOperation op = operation(SimulatedBusOperation::Kind::asyncEventSource);
    DeviceState* d = state_->device(client_->device);
    if (openInterface() == nullptr) {
      op.result = status();
    } else if (const auto failure = d->eventSourceFailures.find(client_->number);
               failure != d->eventSourceFailures.end()) {
      op.result = failure->second;
    } else {
      if (client_->source) client_->source->alive = false;
      client_->source = std::make_shared<SourceState>();
      state_->sources.push_back(client_->source);
      source = std::make_unique<SimEventSource>(state_, client_->source);
    }
    const std::int32_t result = op.result;
    state_->record(std::move(op));
    return result;
  }

  std::int32_t readPipeAsync(std::uint8_t pipeRef, std::span<std::uint8_t> buffer, AsyncReadCompletion done,
                             void* refcon) override {
    std::unique_lock lock(state_->mutex);
    SimulatedBusOperation op = operation(SimulatedBusOperation::Kind::readPipeAsync);
    const SimulatedDescriptors::EndpointFacts* e = nullptr;
    op.result = checkPipe(pipeRef, true, e);
    DeviceState* d = state_->device(client_->device);
    if (op.result == IOReturn::success) {
      op.endpoint = e->address;
      if (const auto failure = d->readArmFailures.find(e->address); failure != d->readArmFailures.end()) {
        op.result = failure->second;
      } else if (!client_->source || !client_->source->alive) {
        op.result = IOReturn::notOpen;
      } else if (client_->pending.count(pipeRef) != 0) {
        op.result = IOReturn::busy;
      }
    }
    const std::int32_t result = op.result;
    state_->record(std::move(op));
    if (result != IOReturn::success) return result;
    client_->pending[pipeRef] = {buffer, done, refcon};
    state_->deliverIn(lock, client_->device, e->address, false);
    return IOReturn::success;
  }

  std::int32_t readPipe(std::uint8_t pipeRef, std::span<std::uint8_t> buffer, std::uint32_t& size,
                        std::uint32_t noDataTimeoutMs, std::uint32_t completionTimeoutMs) override {
    std::unique_lock lock(state_->mutex);
    const std::size_t room = std::min<std::size_t>(size, buffer.size());
    size = 0;
    SimulatedBusOperation op = operation(SimulatedBusOperation::Kind::readPipe);
    const SimulatedDescriptors::EndpointFacts* e = nullptr;
    op.result = checkPipe(pipeRef, true, e);
    if (op.result != IOReturn::success) {
      const std::int32_t result = op.result;
      state_->record(std::move(op));
      return result;
    }
    const std::uint8_t endpoint = e->address;
    op.endpoint = endpoint;
    op.reachedDevice = true;
    const std::uint32_t timeoutMs = completionTimeoutMs != 0 ? completionTimeoutMs : noDataTimeoutMs;
    const Nanos timeout = std::chrono::milliseconds(timeoutMs);
    auto& queue = state_->device(client_->device)->inQueues[endpoint];
    const Nanos start = state_->now();
    if (queue.empty() || queue.front().due > start + timeout) {
      state_->elapse(lock, timeout);
      op.result = IOReturn::timeout;
    } else {
      state_->elapse(lock, queue.front().due - start);
      DeviceState* d = state_->device(client_->device);
      if (d == nullptr || d->inQueues[endpoint].empty()) {
        op.result = d == nullptr ? IOReturn::noDevice : IOReturn::timeout;
      } else {
        PipeItem item = std::move(d->inQueues[endpoint].front());
        d->inQueues[endpoint].pop_front();
        op.result = item.result;
        if (item.data.size() > room) {
          item.data.resize(room);
          if (op.result == IOReturn::success) op.result = IOReturn::overrun;
        }
        if (!item.data.empty()) std::memcpy(buffer.data(), item.data.data(), item.data.size());
        size = static_cast<std::uint32_t>(item.data.size());
        op.data = std::move(item.data);
      }
    }
    const std::int32_t result = op.result;
    state_->record(std::move(op));
    return result;
  }

  std::int32_t writePipe(std::uint8_t pipeRef, ByteSpan data, std::uint32_t, std::uint32_t) override {
    return write(pipeRef, data, true);
  }

  std::int32_t writePipeUntimed(std::uint8_t pipeRef, ByteSpan data) override { return write(pipeRef, data, false); }

  std::int32_t abortPipe(std::uint8_t pipeRef) override {
    std::lock_guard lock(state_->mutex);
    SimulatedBusOperation op = operation(SimulatedBusOperation::Kind::abortPipe);
    const InterfaceState* i = openInterface();
    if (i == nullptr) {
      op.result = status();
      const std::int32_t result = op.result;
      state_->record(std::move(op));
      return result;
    }
    if (pipeRef >= 1 && pipeRef <= i->endpoints.size()) op.endpoint = i->endpoints[pipeRef - 1u].address;
    const auto pending = client_->pending.find(pipeRef);
    if (pending != client_->pending.end() && client_->source && client_->source->alive) {
      DeviceState* d = state_->device(client_->device);
      SourceState::Ready ready{pending->second.done, pending->second.refcon, IOReturn::aborted, {},
                               pending->second.buffer};
      if (op.endpoint) {
        if (const auto late = d->abortCompletions.find(*op.endpoint); late != d->abortCompletions.end()) {
          ready.result = IOReturn::success;
          ready.bytes = late->second;
          d->abortCompletions.erase(late);
        }
      }
      client_->pending.erase(pending);
      client_->source->ready.push_back(std::move(ready));
      state_->changed.notify_all();
    }
    state_->record(std::move(op));
    return IOReturn::success;
  }

 private:
  SimulatedBusOperation operation(SimulatedBusOperation::Kind kind) const {
    SimulatedBusOperation op;
    op.kind = kind;
    op.device = client_->device;
    op.interfaceNumber = client_->number;
    return op;
  }

  InterfaceState* interface() {
    DeviceState* d = state_->device(client_->device);
    if (d == nullptr || !d->attached) return nullptr;
    const auto found = d->interfaces.find(client_->number);
    return found == d->interfaces.end() ? nullptr : &found->second;
  }

  // The claimed interface, or null (see status()).
  InterfaceState* openInterface() {
    InterfaceState* i = interface();
    return i != nullptr && client_->open ? i : nullptr;
  }

  // Why openInterface() gave null.
  std::int32_t status() { return interface() == nullptr ? IOReturn::noDevice : IOReturn::notOpen; }

  std::int32_t checkPipe(std::uint8_t pipeRef, bool in, const SimulatedDescriptors::EndpointFacts*& endpoint) {
    const InterfaceState* i = openInterface();
    if (i == nullptr) return status();
    if (pipeRef == 0 || pipeRef > i->endpoints.size()) return IOReturn::badArgument;
    endpoint = &i->endpoints[pipeRef - 1u];
    if (((endpoint->address & 0x80) != 0) != in) return IOReturn::badArgument;
    const int type = endpoint->attributes & 0x03;
    if (type != 2 && type != 3) return IOReturn::unsupported;
    return IOReturn::success;
  }

  std::int32_t write(std::uint8_t pipeRef, ByteSpan data, bool timed) {
    std::lock_guard lock(state_->mutex);
    SimulatedBusOperation op =
        operation(timed ? SimulatedBusOperation::Kind::writePipe : SimulatedBusOperation::Kind::writePipeUntimed);
    op.data.assign(data.begin(), data.end());
    const SimulatedDescriptors::EndpointFacts* e = nullptr;
    op.result = checkPipe(pipeRef, false, e);
    DeviceState* d = state_->device(client_->device);
    if (op.result == IOReturn::success) {
      op.endpoint = e->address;
      op.reachedDevice = true;
      const auto reply = d->writeReplies.find(e->address);
      if (reply != d->writeReplies.end()) op.result = timed ? reply->second.timed : reply->second.untimed;
      if (op.result == IOReturn::success) d->written[e->address].push_back(op.data);
    }
    const std::int32_t result = op.result;
    const std::optional<std::uint8_t> endpoint = op.endpoint;
    state_->record(std::move(op));
    if (result == IOReturn::success) {
      state_->fireTriggers(*d, SimulatedTrigger::On::pipeWrite, data,
                           [&](const SimulatedTrigger& t) { return !t.endpoint || t.endpoint == endpoint; });
    }
    return result;
  }

  std::shared_ptr<State> state_;
  std::shared_ptr<InterfaceClientState> client_;
};

class SimHIDManager final : public HIDManager {
 public:
  explicit SimHIDManager(std::shared_ptr<State> state)
      : state_(std::move(state)), manager_(std::make_shared<ManagerState>()) {}
  ~SimHIDManager() override { close(); }

  void setDeviceMatching(const HIDMatching& matching) override {
    std::lock_guard lock(state_->mutex);
    manager_->matching = matching;
  }

  void setDispatchQueue(std::shared_ptr<Executor> queue) override {
    std::lock_guard lock(state_->mutex);
    manager_->queue = std::move(queue);
  }

  std::int32_t open() override {
    std::lock_guard lock(state_->mutex);
    SimulatedBusOperation op;
    op.kind = SimulatedBusOperation::Kind::hidManagerOpen;
    op.result = state_->hidOpenFailure;
    if (op.result == IOReturn::success) {
      manager_->open = true;
      manager_->devices.clear();
      for (auto& [id, d] : state_->devices) {
        if (!simbus::hidMatches(d, manager_->matching)) continue;
        for (const auto& [number_, i] : d.interfaces) {
          if (i.hidEntry == 0) continue;
          manager_->devices.push_back(std::make_shared<SimHIDDevice>(state_, id, number_, i.hidEntry));
        }
        if (op.device == 0) op.device = id;
      }
      state_->managers.push_back(manager_);
    }
    const std::int32_t result = op.result;
    state_->record(std::move(op));
    return result;
  }

  std::vector<std::shared_ptr<PlatformHIDDevice>> copyDevices() override {
    std::lock_guard lock(state_->mutex);
    return {manager_->devices.begin(), manager_->devices.end()};
  }

  void activate() override {
    std::lock_guard lock(state_->mutex);
    manager_->activated = true;
  }

  std::int32_t close() override {
    std::lock_guard lock(state_->mutex);
    if (!manager_->open) return IOReturn::notOpen;
    manager_->open = false;
    manager_->activated = false;
    for (const auto& hid : manager_->devices) hid->callback_ = nullptr;
    manager_->devices.clear();
    SimulatedBusOperation op;
    op.kind = SimulatedBusOperation::Kind::hidManagerClose;
    state_->record(std::move(op));
    return IOReturn::success;
  }

 private:
  std::shared_ptr<State> state_;
  std::shared_ptr<ManagerState> manager_;
};

class SimNotifications final : public DeviceNotifications {
 public:
  explicit SimNotifications(std::shared_ptr<Subscription> subscription) : subscription_(std::move(subscription)) {}
  ~SimNotifications() override { subscription_->alive.store(false); }

 private:
  std::shared_ptr<Subscription> subscription_;
};

}  // namespace simbus

// SimulatedBusOperation

std::string_view rawValue(SimulatedBusOperation::Kind kind) {
  using K = SimulatedBusOperation::Kind;
  switch (kind) {
    case K::deviceUserClient: return "deviceUserClient";
    case K::deviceOpen: return "deviceOpen";
    case K::deviceClose: return "deviceClose";
    case K::cachedConfiguration: return "cachedConfiguration";
    case K::cachedDeviceDescriptor: return "cachedDeviceDescriptor";
    case K::deviceRequest: return "deviceRequest";
    case K::interfaceUserClient: return "interfaceUserClient";
    case K::interfaceOpen: return "interfaceOpen";
    case K::interfaceClose: return "interfaceClose";
    case K::asyncEventSource: return "asyncEventSource";
    case K::readPipeAsync: return "readPipeAsync";
    case K::readCompleted: return "readCompleted";
    case K::readPipe: return "readPipe";
    case K::writePipe: return "writePipe";
    case K::writePipeUntimed: return "writePipeUntimed";
    case K::abortPipe: return "abortPipe";
    case K::hidManagerOpen: return "hidManagerOpen";
    case K::hidManagerClose: return "hidManagerClose";
    case K::hidSetReport: return "hidSetReport";
    case K::hidGetReport: return "hidGetReport";
    case K::hidInputReport: return "hidInputReport";
  }
  return "?";
}

std::string SimulatedBusOperation::description() const {
  std::string out = fmt::format("{} {}", time.count(), rawValue(kind));
  if (device != 0) out += fmt::format(" device {}", device);
  if (interfaceNumber) out += fmt::format(" interface {}", *interfaceNumber);
  if (setup) {
    out += fmt::format(" {:02X} {:02X} {:04X} {:04X} {:04X}", setup->bmRequestType, setup->bRequest, setup->wValue,
                       setup->wIndex, setup->wLength);
  }
  if (endpoint) out += fmt::format(" endpoint 0x{:02X}", *endpoint);
  if (reportID) out += fmt::format(" report {}", *reportID);
  out += fmt::format(" -> 0x{:08X}", static_cast<std::uint32_t>(result));
  if (!data.empty()) out += " [" + Hex::string(data, " ") + "]";
  if (reachedDevice) out += " (bus)";
  return out;
}

bool SetupMatch::matches(const SetupPacket& setup) const {
  return (!bmRequestType || *bmRequestType == setup.bmRequestType) && (!bRequest || *bRequest == setup.bRequest) &&
         (!wValue || *wValue == setup.wValue) && (!wIndex || *wIndex == setup.wIndex);
}

SimulatedAction SimulatedAction::in(std::uint8_t endpoint, Bytes data, std::chrono::nanoseconds delay,
                                    std::int32_t result) {
  SimulatedAction a;
  a.kind = Kind::inData;
  a.endpoint = endpoint;
  a.data = std::move(data);
  a.delay = delay;
  a.result = result;
  return a;
}

SimulatedAction SimulatedAction::hid(std::uint8_t interfaceNumber, std::uint32_t reportID, Bytes report,
                                     std::chrono::nanoseconds delay) {
  SimulatedAction a;
  a.kind = Kind::hidReport;
  a.interfaceNumber = interfaceNumber;
  a.reportID = reportID;
  a.data = std::move(report);
  a.delay = delay;
  return a;
}

// SimulatedUSBBus

SimulatedUSBBus::SimulatedUSBBus(std::shared_ptr<ManualExecutor> world)
    : SimulatedUSBBus(std::static_pointer_cast<Executor>(world)) {
  manualWorld_ = std::move(world);
  state_->settable = manualWorld_->settableClock();
}

SimulatedUSBBus::SimulatedUSBBus(std::shared_ptr<Executor> world) : state_(std::make_shared<State>()) {
  state_->world = std::move(world);
  simbus::Entry root;
  root.id = state_->newID();
  root.className = "IORegistryEntry";
  root.name = "Root";
  state_->root = state_->addEntry(std::move(root));
}

SimulatedUSBBus::~SimulatedUSBBus() = default;

RegistryEntryID SimulatedUSBBus::addController(const SimulatedController& controller) {
  std::lock_guard lock(state_->mutex);
  return state_->addController(controller);
}

RegistryEntryID SimulatedUSBBus::attach(SimulatedDevice device, std::chrono::nanoseconds delay) {
  RegistryEntryID id = 0;
  std::vector<std::function<void()>> notices;
  {
    std::lock_guard lock(state_->mutex);
    id = state_->newID();
    simbus::DeviceState d;
    d.description = std::move(device);
    d.entry = id;
    state_->devices.emplace(id, std::move(d));
    if (delay <= std::chrono::nanoseconds{0}) state_->plugIn(id, notices);
  }
  for (auto& notice : notices) notice();
  if (delay > std::chrono::nanoseconds{0}) {
    state_->post(delay, [id](State& s) {
      std::vector<std::function<void()>> later;
      {
        std::lock_guard lock(s.mutex);
        s.plugIn(id, later);
      }
      for (auto& notice : later) notice();
    });
  }
  return id;
}

void SimulatedUSBBus::detach(RegistryEntryID device, std::chrono::nanoseconds delay) {
  const auto unplug = [device](State& s) {
    std::vector<std::function<void()>> notices;
    {
      std::lock_guard lock(s.mutex);
      s.unplug(device, notices);
    }
    for (auto& notice : notices) notice();
  };
  if (delay > std::chrono::nanoseconds{0}) {
    state_->post(delay, unplug);
  } else {
    unplug(*state_);
  }
}

std::vector<RegistryEntryID> SimulatedUSBBus::attachRecording(const SimulatedRecording& recording,
                                                              std::chrono::nanoseconds delay) {
  for (const auto& controller : recording.controllers) addController(controller);
  std::vector<RegistryEntryID> ids;
  for (const auto& device : recording.devices) ids.push_back(attach(device, delay));
  return ids;
}

bool SimulatedUSBBus::isAttached(RegistryEntryID device) const {
  std::lock_guard lock(state_->mutex);
  const simbus::DeviceState* d = state_->device(device);
  return d != nullptr && d->attached;
}

std::optional<RegistryEntryID> SimulatedUSBBus::interfaceEntry(RegistryEntryID device,
                                                               std::uint8_t interfaceNumber) const {
  std::lock_guard lock(state_->mutex);
  const simbus::DeviceState* d = state_->device(device);
  if (d == nullptr || !d->attached) return std::nullopt;
  const auto found = d->interfaces.find(interfaceNumber);
  if (found == d->interfaces.end()) return std::nullopt;
  return found->second.entry;
}

std::optional<RegistryEntryID> SimulatedUSBBus::findDevice(std::uint16_t vendorID, std::uint16_t productID) const {
  std::lock_guard lock(state_->mutex);
  for (const auto& [id, d] : state_->devices) {
    if (d.attached && d.description.deviceWord(8) == vendorID && d.description.deviceWord(10) == productID) return id;
  }
  return std::nullopt;
}

namespace {

// Records a fault; success clears it.
template <class Map>
void setFailure(Map& failures, const typename Map::key_type& key, std::int32_t code) {
  if (code == IOReturn::success) {
    failures.erase(key);
  } else {
    failures[key] = code;
  }
}

template <class F>
void withDevice(SimulatedUSBBus::State& state, RegistryEntryID device, F&& f) {
  std::lock_guard lock(state.mutex);
  if (simbus::DeviceState* d = state.device(device)) f(*d);
}

}  // namespace

void SimulatedUSBBus::onControl(RegistryEntryID device, SetupMatch match, ControlReply reply,
                                std::optional<int> times) {
  withDevice(*state_, device, [&](simbus::DeviceState& d) { d.controlScripts.push_back({match, std::move(reply), times}); });
}

void SimulatedUSBBus::failUserClient(RegistryEntryID entry, std::int32_t code) {
  std::lock_guard lock(state_->mutex);
  setFailure(state_->userClientFailures, entry, code);
}

void SimulatedUSBBus::failDeviceOpen(RegistryEntryID device, std::int32_t code) {
  withDevice(*state_, device, [&](simbus::DeviceState& d) { d.openFailure = code == IOReturn::success ? std::nullopt : std::optional(code); });
}

void SimulatedUSBBus::failClaim(RegistryEntryID device, std::uint8_t interfaceNumber, std::int32_t code) {
  withDevice(*state_, device, [&](simbus::DeviceState& d) { setFailure(d.claimFailures, interfaceNumber, code); });
}

void SimulatedUSBBus::failPipeProperties(RegistryEntryID device, std::uint8_t interfaceNumber, std::uint8_t pipeRef,
                                         std::int32_t code) {
  withDevice(*state_, device, [&](simbus::DeviceState& d) { setFailure(d.pipePropertyFailures, {interfaceNumber, pipeRef}, code); });
}

void SimulatedUSBBus::failEventSource(RegistryEntryID device, std::uint8_t interfaceNumber, std::int32_t code) {
  withDevice(*state_, device, [&](simbus::DeviceState& d) { setFailure(d.eventSourceFailures, interfaceNumber, code); });
}

void SimulatedUSBBus::failReadArm(RegistryEntryID device, std::uint8_t endpoint, std::int32_t code) {
  withDevice(*state_, device, [&](simbus::DeviceState& d) { setFailure(d.readArmFailures, endpoint, code); });
}

void SimulatedUSBBus::completeOnAbort(RegistryEntryID device, std::uint8_t endpoint, Bytes data) {
  withDevice(*state_, device, [&](simbus::DeviceState& d) { d.abortCompletions[endpoint] = std::move(data); });
}

void SimulatedUSBBus::queueIn(RegistryEntryID device, std::uint8_t endpoint, Bytes data,
                              std::chrono::nanoseconds delay, std::int32_t result) {
  {
    std::unique_lock lock(state_->mutex);
    simbus::DeviceState* d = state_->device(device);
    if (d == nullptr) return;
    d->inQueues[endpoint].push_back({dueTime(state_->now(), delay), result, std::move(data)});
    if (delay <= std::chrono::nanoseconds{0}) {
      state_->deliverIn(lock, device, endpoint, true);
      return;
    }
  }
  state_->post(delay, [device, endpoint](State& s) {
    std::unique_lock lock(s.mutex);
    s.deliverIn(lock, device, endpoint, true);
  });
}

void SimulatedUSBBus::onWrite(RegistryEntryID device, std::uint8_t endpoint, WriteReply reply) {
  withDevice(*state_, device, [&](simbus::DeviceState& d) { d.writeReplies[endpoint] = reply; });
}

std::vector<Bytes> SimulatedUSBBus::written(RegistryEntryID device, std::uint8_t endpoint) const {
  std::lock_guard lock(state_->mutex);
  const simbus::DeviceState* d = state_->device(device);
  if (d == nullptr) return {};
  const auto found = d->written.find(endpoint);
  return found == d->written.end() ? std::vector<Bytes>{} : found->second;
}

void SimulatedUSBBus::addTrigger(RegistryEntryID device, SimulatedTrigger trigger) {
  withDevice(*state_, device, [&](simbus::DeviceState& d) { d.triggers.push_back(std::move(trigger)); });
}

void SimulatedUSBBus::injectHIDReport(RegistryEntryID device, std::uint8_t interfaceNumber, std::uint32_t reportID,
                                      Bytes report, std::chrono::nanoseconds delay) {
  if (delay > std::chrono::nanoseconds{0}) {
    state_->post(delay, [=, report = std::move(report)](State& s) { s.injectHID(device, interfaceNumber, reportID, report); });
  } else {
    state_->injectHID(device, interfaceNumber, reportID, report);
  }
}

void SimulatedUSBBus::onHIDGetReport(RegistryEntryID device, std::uint8_t interfaceNumber, HIDReportType type,
                                     std::uint32_t reportID, HIDReply reply) {
  withDevice(*state_, device,
             [&](simbus::DeviceState& d) { d.hidReplies[{interfaceNumber, type, reportID}] = std::move(reply); });
}

void SimulatedUSBBus::failHIDSetReport(RegistryEntryID device, std::uint8_t interfaceNumber, std::int32_t code) {
  withDevice(*state_, device, [&](simbus::DeviceState& d) { setFailure(d.setReportFailures, interfaceNumber, code); });
}

void SimulatedUSBBus::failHIDManagerOpen(std::int32_t code) {
  std::lock_guard lock(state_->mutex);
  state_->hidOpenFailure = code;
}

void SimulatedUSBBus::setListenAccess(HIDListenAccess access, bool grantedOnRequest) {
  std::lock_guard lock(state_->mutex);
  state_->listenAccess = access;
  state_->grantedOnRequest = grantedOnRequest;
}

void SimulatedUSBBus::setHIDNodeAccess(RegistryEntryID device, HIDListenAccess access) {
  std::lock_guard lock(state_->mutex);
  if (simbus::DeviceState* d = state_->device(device)) d->hidNodeAccess = access;
}

void SimulatedUSBBus::setDeviceNodeAccess(RegistryEntryID device, DeviceNodeAccess access) {
  std::lock_guard lock(state_->mutex);
  if (simbus::DeviceState* d = state_->device(device)) d->deviceNodeAccess = access;
}

DeviceNodeAccess SimulatedUSBBus::deviceNodeAccess(RegistryEntryID device) {
  std::lock_guard lock(state_->mutex);
  const simbus::DeviceState* d = state_->device(device);
  return d != nullptr && d->attached ? d->deviceNodeAccess : DeviceNodeAccess::unknown;
}

std::chrono::nanoseconds SimulatedUSBBus::now() const { return state_->now(); }

bool SimulatedUSBBus::advance(std::chrono::nanoseconds by) {
  if (!manualWorld_) return false;
  manualWorld_->advance(by);
  return settle();
}

bool SimulatedUSBBus::settle(std::chrono::milliseconds limit) {
  std::unique_lock lock(state_->mutex);
  return state_->quiet.wait_for(lock, limit, [this] {
    return std::all_of(state_->sources.begin(), state_->sources.end(),
                       [this](const std::shared_ptr<simbus::SourceState>& s) { return state_->sourceQuiet(*s); });
  });
}

std::vector<SimulatedBusOperation> SimulatedUSBBus::operations() const {
  std::lock_guard lock(state_->mutex);
  return state_->log;
}

std::vector<SimulatedBusOperation> SimulatedUSBBus::trafficTo(std::optional<RegistryEntryID> device) const {
  std::lock_guard lock(state_->mutex);
  std::vector<SimulatedBusOperation> out;
  for (const auto& op : state_->log) {
    if (op.reachedDevice && (!device || op.device == *device)) out.push_back(op);
  }
  return out;
}

void SimulatedUSBBus::clearOperations() {
  std::lock_guard lock(state_->mutex);
  state_->log.clear();
}

// USBPlatform

std::string SimulatedUSBBus::name() const { return "Simulated USB bus"; }

std::vector<RegistryEntryID> SimulatedUSBBus::matchingServices(std::string_view className) {
  std::lock_guard lock(state_->mutex);
  std::vector<RegistryEntryID> out;
  for (const auto& [id, e] : state_->entries) {
    if (state_->conforms(id, className)) out.push_back(id);
  }
  return out;
}

bool SimulatedUSBBus::hasEntry(RegistryEntryID id) {
  std::lock_guard lock(state_->mutex);
  return state_->entry(id) != nullptr;
}

RegistryEntryID SimulatedUSBBus::rootEntry() { return state_->root; }

std::optional<std::string> SimulatedUSBBus::className(RegistryEntryID id) {
  std::lock_guard lock(state_->mutex);
  const simbus::Entry* e = state_->entry(id);
  if (e == nullptr) return std::nullopt;
  return e->className;
}

bool SimulatedUSBBus::conformsTo(RegistryEntryID id, std::string_view className) {
  std::lock_guard lock(state_->mutex);
  return state_->conforms(id, className);
}

std::optional<std::string> SimulatedUSBBus::entryName(RegistryEntryID id) {
  std::lock_guard lock(state_->mutex);
  const simbus::Entry* e = state_->entry(id);
  if (e == nullptr) return std::nullopt;
  return e->name;
}

std::optional<std::string> SimulatedUSBBus::entryPath(RegistryEntryID id, RegistryPlane plane) {
  std::lock_guard lock(state_->mutex);
  const simbus::Entry* e = state_->entry(id);
  if (e == nullptr || e->id == state_->root) return std::nullopt;
  // As on Linux: the entry's sysfs path, in the USB plane only on the bus.
  if (plane == RegistryPlane::usb && !e->usbParent) return std::nullopt;
  if (!e->path.empty()) return e->path;
  // An entry below an interface (a driver, a HID device, a claim): under its
  // provider's path by its name ("…/1-2:1.0/usbhid").
  std::string suffix = "/" + e->name;
  for (const simbus::Entry* up = e->serviceParent ? state_->entry(*e->serviceParent) : nullptr; up != nullptr;
       up = up->serviceParent ? state_->entry(*up->serviceParent) : nullptr) {
    if (!up->path.empty()) return up->path + suffix;
    suffix = "/" + up->name + suffix;
  }
  return std::nullopt;
}

std::optional<PropertyValue::Dictionary> SimulatedUSBBus::properties(RegistryEntryID id) {
  std::lock_guard lock(state_->mutex);
  const simbus::Entry* e = state_->entry(id);
  if (e == nullptr) return std::nullopt;
  return e->properties;
}

std::optional<PropertyValue> SimulatedUSBBus::property(RegistryEntryID id, std::string_view key) {
  std::lock_guard lock(state_->mutex);
  const simbus::Entry* e = state_->entry(id);
  if (e == nullptr) return std::nullopt;
  for (const auto& p : e->properties) {
    if (p.key == key) return p.value;
  }
  return std::nullopt;
}

std::optional<RegistryEntryID> SimulatedUSBBus::parent(RegistryEntryID id, RegistryPlane plane) {
  std::lock_guard lock(state_->mutex);
  const simbus::Entry* e = state_->entry(id);
  if (e == nullptr) return std::nullopt;
  return plane == RegistryPlane::usb ? e->usbParent : e->serviceParent;
}

std::vector<RegistryEntryID> SimulatedUSBBus::children(RegistryEntryID id, RegistryPlane plane) {
  std::lock_guard lock(state_->mutex);
  const simbus::Entry* e = state_->entry(id);
  if (e == nullptr) return {};
  return plane == RegistryPlane::usb ? e->usbChildren : e->serviceChildren;
}

std::int32_t SimulatedUSBBus::openDeviceUserClient(RegistryEntryID device,
                                                   std::unique_ptr<USBDeviceUserClient>& client) {
  std::lock_guard lock(state_->mutex);
  SimulatedBusOperation op;
  op.kind = SimulatedBusOperation::Kind::deviceUserClient;
  op.device = device;
  const simbus::DeviceState* d = state_->device(device);
  if (d == nullptr || !d->attached) {
    op.result = IOReturn::noDevice;
  } else if (const auto failure = state_->userClientFailures.find(device); failure != state_->userClientFailures.end()) {
    op.result = failure->second;
  } else {
    client = std::make_unique<simbus::SimDeviceClient>(state_, device);
  }
  const std::int32_t result = op.result;
  state_->record(std::move(op));
  return result;
}

std::int32_t SimulatedUSBBus::openInterfaceUserClient(RegistryEntryID interface,
                                                      std::unique_ptr<USBInterfaceUserClient>& client) {
  std::lock_guard lock(state_->mutex);
  SimulatedBusOperation op;
  op.kind = SimulatedBusOperation::Kind::interfaceUserClient;
  op.result = IOReturn::noDevice;
  for (const auto& [id, d] : state_->devices) {
    if (!d.attached) continue;
    for (const auto& [number_, i] : d.interfaces) {
      if (i.entry != interface) continue;
      op.device = id;
      op.interfaceNumber = number_;
      if (const auto failure = state_->userClientFailures.find(interface);
          failure != state_->userClientFailures.end()) {
        op.result = failure->second;
      } else {
        op.result = IOReturn::success;
        client = std::make_unique<simbus::SimInterfaceClient>(state_, id, number_);
      }
    }
  }
  const std::int32_t result = op.result;
  state_->record(std::move(op));
  return result;
}

std::uint64_t SimulatedUSBBus::hostTime() const { return static_cast<std::uint64_t>(state_->now().count()); }

std::unique_ptr<HIDManager> SimulatedUSBBus::createHIDManager() { return std::make_unique<simbus::SimHIDManager>(state_); }

HIDListenAccess SimulatedUSBBus::checkListenAccess(const HIDMatching& device) {
  std::lock_guard lock(state_->mutex);
  bool any = false;
  for (const auto& [id, d] : state_->devices) {
    if (!simbus::hidMatches(d, device) || !simbus::hasHIDDevice(d)) continue;
    const HIDListenAccess access = d.hidNodeAccess.value_or(state_->listenAccess);
    if (access == HIDListenAccess::denied) return HIDListenAccess::denied;
    if (access == HIDListenAccess::granted) any = true;
  }
  return any ? HIDListenAccess::granted : HIDListenAccess::unknown;
}

bool SimulatedUSBBus::requestListenAccess(const HIDMatching& device) {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->grantedOnRequest) {
      state_->listenAccess = HIDListenAccess::granted;
      for (auto& [id, d] : state_->devices) {
        if (simbus::hidMatches(d, device)) d.hidNodeAccess.reset();
      }
    }
  }
  return checkListenAccess(device) == HIDListenAccess::granted;
}

std::int32_t SimulatedUSBBus::addDeviceNotifications(std::string_view className, std::shared_ptr<Executor> queue,
                                                     Handler arrived, Handler departed,
                                                     std::vector<RegistryEntryID>& present,
                                                     std::unique_ptr<DeviceNotifications>& registration) {
  if (!queue) return IOReturn::badArgument;
  std::lock_guard lock(state_->mutex);
  present.clear();
  for (const auto& [id, e] : state_->entries) {
    if (state_->conforms(id, className)) present.push_back(id);
  }
  auto subscription = std::make_shared<simbus::Subscription>();
  subscription->className = std::string(className);
  subscription->queue = std::move(queue);
  subscription->arrived = std::move(arrived);
  subscription->departed = std::move(departed);
  state_->subscriptions.push_back(subscription);
  registration = std::make_unique<simbus::SimNotifications>(std::move(subscription));
  return IOReturn::success;
}

}  // namespace pollwick
