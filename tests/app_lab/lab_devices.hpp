#pragma once

// Simulated devices for the workspace model's tests and the helpers that
// connect them to an application model in virtual time. Inline only: the
// test binary is built in unity batches.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

#include "app_model_world.hpp"
#include "pollwick/usb_access/simulated_device.hpp"

namespace pollwick::testing {

inline constexpr std::uint8_t kLabBulkIn = 0x81;
inline constexpr std::uint8_t kLabBulkOut = 0x02;
inline constexpr std::uint8_t kLabInterruptIn = 0x83;
inline constexpr std::uint8_t kLabHIDIn = 0x86;

// A vendor-page HID report descriptor: one 8-byte input report and one
// 8-byte output report, without report IDs.
inline Bytes vendorReportDescriptor() {
  return {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08, 0x95, 0x08,
          0x09, 0x01, 0x81, 0x02, 0x09, 0x02, 0x91, 0x02, 0xC0};
}

// A boot keyboard's report descriptor (Generic Desktop, Keyboard).
inline Bytes keyboardReportDescriptor() {
  return {0x05, 0x01, 0x09, 0x06, 0xA1, 0x01, 0x05, 0x07, 0x19, 0xE0, 0x29, 0xE7, 0x15, 0x00, 0x25, 0x01,
          0x75, 0x01, 0x95, 0x08, 0x81, 0x02, 0x95, 0x06, 0x75, 0x08, 0x26, 0xFF, 0x00, 0x19, 0x00, 0x29,
          0xFF, 0x81, 0x00, 0xC0};
}

// A vendor device 1209:<pid> on bus 1 at `port`: interface 0 (vendor class,
// free to claim) with bulk IN and OUT and an interrupt IN endpoint;
// interface 1 held by the HID driver, with an interrupt IN endpoint.
inline SimulatedDeviceBuilder widgetBuilder(std::uint16_t pid = 0x0001, std::string product = "Widget",
                                            std::uint8_t port = 2, std::string serial = "SN-42") {
  SimulatedDescriptors::InterfaceFacts vendor;
  vendor.number = 0;
  vendor.interfaceClass = 0xFF;
  vendor.endpoints = {{kLabBulkIn, 2, 64, 0}, {kLabBulkOut, 2, 64, 0}, {kLabInterruptIn, 3, 8, 1}};
  SimulatedDescriptors::InterfaceFacts hid;
  hid.number = 1;
  hid.interfaceClass = 3;
  hid.endpoints = {{kLabHIDIn, 3, 8, 10}};
  SimulatedDeviceBuilder builder(0x1209, pid);
  builder.at(1, {port})
      .release(0x0100)
      .strings("Quillory", std::move(product), std::move(serial))
      .interface(vendor)
      .interface(hid, std::string("usbhid"), vendorReportDescriptor());
  return builder;
}

// A boot keyboard 1209:0002: one HID interface (subclass 1, protocol 1).
inline SimulatedDevice keyboardDevice(std::uint8_t port = 3) {
  SimulatedDescriptors::InterfaceFacts keys;
  keys.number = 0;
  keys.interfaceClass = 3;
  keys.interfaceSubClass = 1;
  keys.interfaceProtocol = 1;
  keys.endpoints = {{kLabHIDIn, 3, 8, 10}};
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
  hub.endpoints = {{kLabInterruptIn, 3, 1, 12}};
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
  disk.endpoints = {{kLabBulkIn, 2, 512, 0}, {kLabBulkOut, 2, 512, 0}};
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

// The model's console messages, oldest first.
inline std::vector<std::string> consoleMessages(const AppModel& model) {
  std::vector<std::string> out;
  for (const ConsoleEntry& e : model.console.entries()) out.push_back(e.message);
  return out;
}

}  // namespace pollwick::testing
