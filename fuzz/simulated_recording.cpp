// Reads arbitrary text as a sysfs recording and plugs what it describes into
// a simulated bus, and reads arbitrary bytes as a sysfs "descriptors" file.
// Nothing may crash; every configuration found lies inside the input and a
// plugged-in device gives back its configurations unchanged.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "pollwick/core/executor.hpp"
#include "pollwick/usb_access/iousb.hpp"
#include "pollwick/usb_access/libusb_user_clients.hpp"
#include "pollwick/usb_access_simulator/simulated_usb_bus.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pollwick;
  const ByteSpan bytes(data, size);
  for (std::uint8_t index = 0; index < 3; ++index) {
    const auto configuration = LinuxDescriptors::configuration(bytes, index);
    if (configuration && configuration->size() > size) std::abort();
  }

  const SimulatedRecording recording =
      SimulatedRecordings::parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (recording.devices.size() > 64) return 0;
  auto world = std::make_shared<ManualExecutor>();
  SimulatedUSBBus bus(world);
  const auto ids = bus.attachRecording(recording);
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const auto& device = recording.devices[i];
    for (std::size_t c = 0; c < device.configurations.size() && c < 4; ++c) {
      Bytes buffer(65536, 0);
      std::uint64_t total = 0;
      if (ioUSBCopyCachedConfiguration(bus, ids[i], static_cast<std::uint8_t>(c), buffer.data(), buffer.size(),
                                       &total) != 0) {
        continue;
      }
      const Bytes& expected = device.configurations[c];
      const auto compared = static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(total, expected.size()));
      if (!std::equal(expected.begin(), expected.begin() + compared, buffer.begin())) std::abort();
    }
    for (std::uint8_t number = 0; number < 4; ++number) {
      if (const auto interface = bus.interfaceEntry(ids[i], number)) {
        ioUSBInterfaceContext* context = nullptr;
        if (ioUSBOpenInterface(bus, *interface, &context) == 0) {
          if (ioUSBPipeCount(context) > ioUSBMaxPipes) std::abort();
          ioUSBCloseInterface(context);
        }
      }
    }
  }
  world->stop();
  return 0;
}
