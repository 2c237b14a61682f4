// Listing the attached devices with all their facts: 20 devices (a hub and
// 19 devices behind it, each with interfaces and strings) on the simulated
// bus, read through the backend as the device list does. Target: under 5 ms.

#include <benchmark/benchmark.h>

#include <memory>

#include "pollwick/usb_access/simulated_usb_bus.hpp"
#include "pollwick/usb_access/usb_backend.hpp"

namespace {

using namespace pollwick;

std::shared_ptr<SimulatedUSBBus> busWithTwentyDevices(const std::shared_ptr<ManualExecutor>& world) {
  auto bus = std::make_shared<SimulatedUSBBus>(world);
  SimulatedDescriptors::InterfaceFacts hubInterface;
  hubInterface.interfaceClass = 9;
  bus->attach(SimulatedDeviceBuilder(0x0409, 0x0058)
                  .at(1, {1})
                  .speed(USBSpeed::high)
                  .deviceClass(9)
                  .strings("NEC Corporation", "USB2.0 Hub Controller")
                  .interface(hubInterface, std::string("hub"))
                  .build());
  for (std::uint8_t i = 0; i < 19; ++i) {
    SimulatedDescriptors::InterfaceFacts hid;
    hid.number = 0;
    hid.interfaceClass = 3;
    hid.endpoints = {{0x81, 3, 8, 10}};
    SimulatedDescriptors::InterfaceFacts vendor;
    vendor.number = 1;
    vendor.endpoints = {{0x02, 2, 64, 0}, {0x82, 2, 64, 0}};
    bus->attach(SimulatedDeviceBuilder(0x1209, static_cast<std::uint16_t>(0x0100 + i))
                    .at(1, {1, static_cast<std::uint8_t>(1 + i % 7), static_cast<std::uint8_t>(1 + i / 7)})
                    .strings("Quillory", "Widget", "SN-" + std::to_string(i))
                    .interface(hid, std::string("usbhid"), Bytes{0x05, 0x01, 0x09, 0x06, 0xA1, 0x01, 0xC0}, "Keys")
                    .interface(vendor, std::nullopt, std::nullopt, "Data")
                    .build());
  }
  return bus;
}

void BM_ListTwentyDevices(benchmark::State& state) {
  auto world = std::make_shared<ManualExecutor>();
  auto bus = busWithTwentyDevices(world);
  PlatformUSBBackend backend(USBBackendPlatform::of(bus), nullptr, world);
  for (auto _ : state) {
    auto devices = backend.devices();
    if (devices.size() != 20) state.SkipWithError("expected 20 devices");
    benchmark::DoNotOptimize(devices);
  }
}
BENCHMARK(BM_ListTwentyDevices)->Unit(benchmark::kMillisecond);

void BM_TopologyOfTwentyDevices(benchmark::State& state) {
  auto world = std::make_shared<ManualExecutor>();
  auto bus = busWithTwentyDevices(world);
  PlatformUSBBackend backend(USBBackendPlatform::of(bus), nullptr, world);
  for (auto _ : state) benchmark::DoNotOptimize(backend.topology());
}
BENCHMARK(BM_TopologyOfTwentyDevices)->Unit(benchmark::kMillisecond);

}  // namespace
