#pragma once

// A simulated bus in virtual time with a capture pipeline on the same clock,
// for the tests of the HID listener, the interface monitors and the command
// executor. Inline only: the test binary is built in unity batches.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pollwick/capture/capture_pipeline.hpp"
#include "pollwick/core/executor.hpp"
#include "pollwick/profiles/device_profile.hpp"
#include "pollwick/usb_access/hid_input_monitor.hpp"
#include "pollwick/usb_access/interface_monitor.hpp"
#include "pollwick/usb_access_simulator/simulated_usb_bus.hpp"
#include "simulated_bus_support.hpp"

namespace pollwick::testing {

// A profile of the simulated widget (1209:0001) that allows commands, with
// this interval between them.
inline DeviceProfile widgetProfile(std::int64_t intervalMs = 250) {
  DeviceProfile p;
  p.vendorID = 0x1209;
  p.productID = 0x0001;
  p.safety = SafetyPolicy{.isBiometricDevice = false,
                          .allowPayloadCapture = true,
                          .allowCommands = true,
                          .minimumCommandIntervalMs = intervalMs,
                          .maximumSafetyClass = SafetyClass::indicator};
  return p;
}

// A verified command of the widget.
inline CommandDefinition widgetCommand(std::string name, CommandTransport transport, Bytes payload = {}) {
  CommandDefinition c;
  c.name = std::move(name);
  c.category = CommandCategory::status;
  c.vendorID = 0x1209;
  c.productID = 0x0001;
  c.transport = std::move(transport);
  c.payload = std::move(payload);
  c.timeoutMs = 1000;
  c.safety = SafetyClass::readOnly;
  c.verification = VerificationStatus::verified;
  return c;
}

struct MonitorWorld {
  std::shared_ptr<ManualExecutor> world = std::make_shared<ManualExecutor>();
  std::shared_ptr<SimulatedUSBBus> bus = std::make_shared<SimulatedUSBBus>(world);
  std::shared_ptr<CapturePipeline> pipeline = std::make_shared<CapturePipeline>(
      CaptureClock(0, std::make_shared<ClockUptimeSource>(world->clock())), 0.05, 200000, world);

  MonitorWorld() = default;
  MonitorWorld(const MonitorWorld&) = delete;
  MonitorWorld& operator=(const MonitorWorld&) = delete;
  // Tasks still pending hold the parts of the bus they act on: dropped here.
  ~MonitorWorld() { world->stop(); }

  HIDInputMonitor::Platform hidPlatform() const { return {bus, bus, world}; }
  InterfaceMonitor::Platform interfacePlatform() const { return {bus, bus}; }

  // The device record of an attached device, as the backend would read it
  // from the registry (the facts these tests need).
  USBDevice record(RegistryEntryID id) const {
    USBDevice d;
    d.id = id;
    auto number = [&](std::string_view key) -> std::optional<std::int64_t> {
      auto p = bus->property(id, key);
      if (!p) return std::nullopt;
      const auto* n = std::get_if<PropertyValue::Number>(&p->value);
      if (n == nullptr) return std::nullopt;
      if (const auto* i = std::get_if<std::int64_t>(&n->value)) return *i;
      if (const auto* u = std::get_if<std::uint64_t>(&n->value)) return static_cast<std::int64_t>(*u);
      return std::nullopt;
    };
    auto text = [&](std::string_view key) -> Observed<std::string> {
      auto p = bus->property(id, key);
      if (!p) return Observed<std::string>::unavailable();
      if (const auto* s = std::get_if<std::string>(&p->value)) return *s;
      return Observed<std::string>::unavailable();
    };
    if (auto v = number(RegistryKey::idVendor)) d.vendorID = static_cast<std::uint16_t>(*v);
    if (auto v = number(RegistryKey::idProduct)) d.productID = static_cast<std::uint16_t>(*v);
    if (auto v = number(RegistryKey::locationID)) d.locationID = static_cast<std::uint32_t>(*v);
    if (const Observed<std::string> path = text(RegistryKey::portPath); path.hasValue()) d.portPath = path.value();
    d.product = text(RegistryKey::productString);
    d.manufacturer = text(RegistryKey::vendorString);
    d.serialNumber = text(RegistryKey::serialNumberString);
    for (std::uint8_t n = 0; n < 8; ++n) {
      auto entry = bus->interfaceEntry(id, n);
      if (!entry) continue;
      USBInterfaceInfo i;
      i.id = *entry;
      i.number = n;
      auto property = [&](std::string_view key) -> Observed<std::uint8_t> {
        auto p = bus->property(*entry, key);
        if (!p) return Observed<std::uint8_t>::unavailable();
        const auto* v = std::get_if<PropertyValue::Number>(&p->value);
        if (v == nullptr) return Observed<std::uint8_t>::unavailable();
        if (const auto* x = std::get_if<std::int64_t>(&v->value)) return static_cast<std::uint8_t>(*x);
        if (const auto* x = std::get_if<std::uint64_t>(&v->value)) return static_cast<std::uint8_t>(*x);
        return Observed<std::uint8_t>::unavailable();
      };
      i.interfaceClass = property(RegistryKey::interfaceClass);
      i.interfaceProtocol = property(RegistryKey::interfaceProtocol);
      d.interfaces.push_back(i);
    }
    return d;
  }

  // Moves virtual time on, letting the bus's readers deliver.
  void advance(std::chrono::nanoseconds by) { bus->advance(by); }

  // Everything the pipeline holds, in time order.
  std::vector<TransferEvent> drained() const {
    std::vector<TransferEvent> out;
    for (const auto& e : pipeline->drain(true).events) out.push_back(*e);
    return out;
  }
};

}  // namespace pollwick::testing
