#pragma once

// Devices and helpers shared by the tests of the simulated bus and of the
// I/O layer over user clients. Inline only: the test binary is built in unity
// batches.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "pollwick/core/executor.hpp"
#include "pollwick/usb_access/iousb.hpp"
#include "pollwick/usb_access/ioreturn.hpp"
#include "pollwick/usb_access_simulator/simulated_usb_bus.hpp"

namespace pollwick::testing {

inline constexpr std::uint8_t kBulkIn = 0x81;
inline constexpr std::uint8_t kBulkOut = 0x02;
inline constexpr std::uint8_t kInterruptIn = 0x83;
inline constexpr std::uint8_t kInterruptOut = 0x04;
inline constexpr std::uint8_t kIsochronousIn = 0x85;
inline constexpr std::uint8_t kHIDIn = 0x86;

// A HID report descriptor: a vendor page collection with one 8-byte input
// report and a 4-byte feature report, both with report ID 1.
inline Bytes smallReportDescriptor() {
  return {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x85, 0x01, 0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08,
          0x95, 0x08, 0x09, 0x01, 0x81, 0x02, 0x95, 0x04, 0x09, 0x02, 0xB1, 0x02, 0xC0};
}

// A full-speed vendor device 1209:0001 on bus 1 port 2: interface 0 (vendor
// class, free to claim) with bulk IN/OUT, interrupt IN/OUT and an
// isochronous IN endpoint; interface 1 held by the HID driver, with an
// interrupt IN endpoint. Another of its kind takes another product ID,
// name, port and serial number.
inline SimulatedDeviceBuilder widgetBuilder(std::uint16_t productID = 0x0001, std::string product = "Widget",
                                            std::uint8_t port = 2, std::string serialNumber = "SN-42") {
  SimulatedDescriptors::InterfaceFacts vendor;
  vendor.number = 0;
  vendor.interfaceClass = 0xFF;
  vendor.endpoints = {{kBulkIn, 2, 64, 0},
                      {kBulkOut, 2, 64, 0},
                      {kInterruptIn, 3, 8, 1},
                      {kInterruptOut, 3, 8, 1},
                      {kIsochronousIn, 1, 192, 1}};
  SimulatedDescriptors::InterfaceFacts hid;
  hid.number = 1;
  hid.interfaceClass = 3;
  hid.endpoints = {{kHIDIn, 3, 8, 10}};
  SimulatedDeviceBuilder builder(0x1209, productID);
  builder.at(1, {port})
      .strings("Quillory", std::move(product), std::move(serialNumber))
      .interface(vendor, std::nullopt, std::nullopt, "Vendor control")
      .interface(hid, std::string("usbhid"), smallReportDescriptor());
  return builder;
}

// A bus in virtual time.
struct SimulatedWorld {
  std::shared_ptr<ManualExecutor> world = std::make_shared<ManualExecutor>();
  SimulatedUSBBus bus{world};
};

// Registry property values.
inline PropertyValue propertyNumber(std::int64_t value) { return PropertyValue{PropertyValue::Number{value}}; }
inline PropertyValue propertyText(std::string value) { return PropertyValue{std::move(value)}; }

// A host time in nanoseconds, as the simulated bus gives it.
inline std::uint64_t at(std::chrono::nanoseconds time) { return static_cast<std::uint64_t>(time.count()); }

// The operations of a kind in a log.
inline std::vector<SimulatedBusOperation> ofKind(const std::vector<SimulatedBusOperation>& log,
                                                 SimulatedBusOperation::Kind kind) {
  std::vector<SimulatedBusOperation> out;
  std::copy_if(log.begin(), log.end(), std::back_inserter(out),
               [kind](const SimulatedBusOperation& op) { return op.kind == kind; });
  return out;
}

// Every call of the I/O layer's read callback, copied as it came.
class ReadCallbackLog {
 public:
  struct Call {
    std::uint8_t pipeRef = 0;
    std::uint8_t address = 0;
    std::uint8_t transferType = 0;
    std::int32_t result = 0;
    bool hadBuffer = false;
    Bytes data;  // the first bytesTransferred bytes of the buffer
    std::uint32_t bytesTransferred = 0;
    std::uint32_t bufferSize = 0;
    std::uint64_t startTime = 0;
    std::uint64_t endTime = 0;
  };

  static void callback(void* refcon, std::uint8_t pipeRef, std::uint8_t address, std::uint8_t transferType,
                       std::int32_t result, const std::uint8_t* buffer, std::uint32_t bytesTransferred,
                       std::uint32_t bufferSize, std::uint64_t startTime, std::uint64_t endTime) {
    auto& log = *static_cast<ReadCallbackLog*>(refcon);
    Call call{pipeRef, address, transferType, result, buffer != nullptr, {}, bytesTransferred, bufferSize,
              startTime, endTime};
    if (buffer != nullptr) call.data.assign(buffer, buffer + bytesTransferred);
    std::lock_guard lock(log.mutex_);
    log.calls_.push_back(std::move(call));
  }

  std::vector<Call> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

  std::vector<Call> callsFor(std::uint8_t address) const {
    std::vector<Call> out;
    for (auto& call : calls()) {
      if (call.address == address) out.push_back(call);
    }
    return out;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Call> calls_;
};

// Closes an interface context at the end of a test, whatever happens.
struct ContextCloser {
  ioUSBInterfaceContext* context = nullptr;
  ~ContextCloser() { ioUSBCloseInterface(context); }
};

}  // namespace pollwick::testing
