#pragma once

// Simulated devices for the workspace model's tests (the usb_access tests'
// widget among them), profiles and commands the gate lets through, and the
// helpers that connect devices to an application model in virtual time and
// read what it wrote. Inline only: the test binary is built in unity
// batches.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

#include "../usb_access/simulated_bus_support.hpp"
#include "app_model_world.hpp"
#include "pollwick/profiles/device_profile.hpp"
#include "pollwick/usb_access_simulator/simulated_device.hpp"

namespace pollwick::testing {

// A boot keyboard's report descriptor (Generic Desktop, Keyboard).
inline Bytes keyboardReportDescriptor() {
  return {0x05, 0x01, 0x09, 0x06, 0xA1, 0x01, 0x05, 0x07, 0x19, 0xE0, 0x29, 0xE7, 0x15, 0x00, 0x25, 0x01,
          0x75, 0x01, 0x95, 0x08, 0x81, 0x02, 0x95, 0x06, 0x75, 0x08, 0x26, 0xFF, 0x00, 0x19, 0x00, 0x29,
          0xFF, 0x81, 0x00, 0xC0};
}

// A boot keyboard 1209:0002: one HID interface (subclass 1, protocol 1).
inline SimulatedDevice keyboardDevice(std::uint8_t port = 3) {
  SimulatedDescriptors::InterfaceFacts keys;
  keys.number = 0;
  keys.interfaceClass = 3;
  keys.interfaceSubClass = 1;
  keys.interfaceProtocol = 1;
  keys.endpoints = {{kHIDIn, 3, 8, 10}};
  return SimulatedDeviceBuilder(0x1209, 0x0002)
      .at(1, {port})
      .strings("Quillory", "Keys")
      .interface(keys, std::string("usbhid"), keyboardReportDescriptor())
      .build();
}

// A hub 1209:0009 (device class 9).
inline SimulatedDevice hubDevice(std::uint8_t port = 4) {
  SimulatedDescriptors::InterfaceFacts hub;
  hub.interfaceClass = 9;
  hub.endpoints = {{kInterruptIn, 3, 1, 12}};
  return SimulatedDeviceBuilder(0x1209, 0x0009)
      .at(1, {port})
      .deviceClass(9)
      .strings("Quillory", "Hub")
      .interface(hub, std::string("hub"))
      .build();
}

// A storage device 1209:0008 (interface class 8).
inline SimulatedDevice storageDevice(std::uint8_t port = 5) {
  SimulatedDescriptors::InterfaceFacts disk;
  disk.interfaceClass = 8;
  disk.interfaceSubClass = 6;
  disk.interfaceProtocol = 0x50;
  disk.endpoints = {{kBulkIn, 2, 512, 0}, {kBulkOut, 2, 512, 0}};
  return SimulatedDeviceBuilder(0x1209, 0x0008)
      .at(1, {port})
      .strings("Quillory", "Disk")
      .interface(disk, std::string("usb-storage"))
      .build();
}

// Connects a simulated device as the backend reports it, through the model's
// device-event handler; gives its record.
inline USBDevice connect(AppModelWorld& w, SimulatedDevice simulated) {
  const auto id = w.bus->attach(std::move(simulated));
  for (USBDevice& d : w.model->backend()->devices()) {
    if (d.id == id) {
      w.model->handleDeviceEvent(USBDeviceEvent{USBDeviceEvent::Connected{d}});
      return d;
    }
  }
  ADD_FAILURE() << "the attached device is not listed";
  return {};
}

// Has the device answer its vendor OUT request 0x01 (the widget's LED
// request) with `reply`, success without data unless told.
inline void answerVendorOut(SimulatedUSBBus& bus, std::uint64_t device, ControlReply reply = {}) {
  bus.onControl(device, SetupMatch{0x40, 0x01, std::nullopt, std::nullopt}, std::move(reply));
}

// Turns the main executor (moving virtual time on by `step` each turn) until
// `done` holds; work on other threads goes on meanwhile.
inline void awaitOnMain(AppModelWorld& w, const std::function<bool()>& done,
                        std::chrono::nanoseconds step = std::chrono::nanoseconds{0}) {
  for (int i = 0; i < 10000 && !done(); ++i) {
    if (step.count() > 0) {
      w.bus->advance(step);
    } else {
      w.world->runReady();
    }
    if (!done()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(done());
}

// The model's console messages, oldest first, and its newest line.
inline std::vector<std::string> consoleMessages(const AppModel& model) {
  std::vector<std::string> out;
  for (const ConsoleEntry& e : model.console.entries()) out.push_back(e.message);
  return out;
}
inline std::pair<ConsoleEntry::Level, std::string> lastConsoleLine(const AppModel& model) {
  const ConsoleEntry& e = model.console.entries().back();
  return {e.level, e.message};
}

// How many operations of a kind the bus logged.
inline std::size_t operationCount(const SimulatedUSBBus& bus, SimulatedBusOperation::Kind kind) {
  std::size_t n = 0;
  for (const auto& op : bus.operations()) n += op.kind == kind ? 1 : 0;
  return n;
}

// A profile of 1209:<pid> that allows commands up to `maximum`, with no
// interval between them.
inline DeviceProfile sendingProfile(std::uint16_t pid, SafetyClass maximum = SafetyClass::indicator) {
  DeviceProfile p;
  p.id = UUID::random();
  p.name = "Sender " + std::to_string(pid);
  p.vendorID = 0x1209;
  p.productID = pid;
  p.safety = SafetyPolicy{.isBiometricDevice = false,
                          .allowPayloadCapture = true,
                          .allowCommands = true,
                          .minimumCommandIntervalMs = 0,
                          .maximumSafetyClass = maximum};
  return p;
}

// A verified LED command of 1209:<pid>.
inline CommandDefinition verifiedCommand(std::string name, std::uint16_t pid, CommandTransport transport,
                                         Bytes payload = {}, SafetyClass safety = SafetyClass::indicator) {
  CommandDefinition c;
  c.id = UUID::random();
  c.name = std::move(name);
  c.category = CommandCategory::led;
  c.vendorID = 0x1209;
  c.productID = pid;
  c.transport = std::move(transport);
  c.payload = std::move(payload);
  c.timeoutMs = 1000;
  c.safety = safety;
  c.verification = VerificationStatus::verified;
  return c;
}

// "Widget": the sending profile of 1209:0001 with one verified command,
// "LED on", the vendor request 0x40 0x01 with value 1.
inline DeviceProfile widgetLEDProfile() {
  DeviceProfile p = sendingProfile(0x0001);
  p.name = "Widget";
  p.commands = {verifiedCommand("LED on", 0x0001, CommandTransport::control({0x40, 0x01, 1, 0, 0}))};
  return p;
}

}  // namespace pollwick::testing
