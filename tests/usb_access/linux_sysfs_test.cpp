// Reading sysfs names and attributes into the registry's numbers.

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pollwick/usb_access/linux_usb_registry.hpp"
#include "pollwick/usb_access_simulator/simulated_usb_bus.hpp"
#include "pollwick/usb_access/usb_backend.hpp"

namespace pollwick {
namespace {

TEST(LinuxSysfs, PortPathsOfDeviceNames) {
  using Place = std::optional<std::pair<std::uint8_t, std::vector<std::uint8_t>>>;
  const std::pair<const char*, Place> cases[] = {
      {"1-1.5.4.2", Place{{1, {1, 5, 4, 2}}}},
      {"3-10", Place{{3, {10}}}},
      {"usb1", std::nullopt},          // a root hub
      {"1-1.5:1.0", std::nullopt},     // an interface
      {"1-", std::nullopt},
      {"1-1..2", std::nullopt},
      {"256-1", std::nullopt},
      {"1-1.256", std::nullopt},
      {"1-1.2.3.4.5.6.7.8", std::nullopt},  // deeper than USB allows
  };
  for (const auto& [name, place] : cases) EXPECT_EQ(LinuxSysfs::portPath(name), place) << name;
}

TEST(LinuxSysfs, VersionAttributeAndLocationIDs) {
  EXPECT_EQ(LinuxSysfs::bcdVersion(" 2.00"), 0x0200);
  EXPECT_EQ(LinuxSysfs::bcdVersion(" 2.01\n"), 0x0201);
  EXPECT_EQ(LinuxSysfs::bcdVersion("3.10"), 0x0310);
  EXPECT_EQ(LinuxSysfs::bcdVersion("2"), std::nullopt);
  EXPECT_EQ(LinuxSysfs::bcdVersion("x.00"), std::nullopt);
}

// A location ID only where the port path fits it exactly: up to six ports,
// each 1 to 15. Every other path keys the device by the path itself, so two
// identical devices without serial numbers never share a key.
TEST(LinuxSysfs, LocationIDsAndCaptureKeysOfPortPaths) {
  struct Case {
    const char* name;
    std::optional<std::uint32_t> location;
    const char* key;
  };
  const Case cases[] = {
      {"1-2.3", 0x01230000u, "1209:0001@01230000"},
      {"1-2.19", std::nullopt, "1209:0001@1-2.19"},  // not 1-2.3's 01230000
      {"1-17", std::nullopt, "1209:0001@1-17"},      // not port 1's 01100000
      {"1-16", std::nullopt, "1209:0001@1-16"},      // not the controller's 01000000
      {"1-15", 0x01F00000u, "1209:0001@01F00000"},
      {"1-1", 0x01100000u, "1209:0001@01100000"},
      {"2-1.2.3.4.5.6", 0x02123456u, "1209:0001@02123456"},
      {"2-1.2.3.4.5.6.7", std::nullopt, "1209:0001@2-1.2.3.4.5.6.7"},  // seven deep
      {"3-0", std::nullopt, "1209:0001@3-0"},
  };
  std::set<std::string> keys;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto place = LinuxSysfs::portPath(c.name);
    ASSERT_TRUE(place.has_value());
    EXPECT_EQ(LinuxSysfs::portPathText(place->first, place->second), c.name);
    const auto location = LinuxSysfs::locationID(place->first, place->second);
    EXPECT_EQ(location, c.location);

    // The record as the backend reads it from the simulated bus, which
    // numbers its devices by the same rule.
    auto world = std::make_shared<ManualExecutor>();
    auto bus = std::make_shared<SimulatedUSBBus>(world);
    SimulatedDeviceBuilder builder(0x1209, 0x0001);
    bus->attach(builder.at(place->first, place->second).build());
    PlatformUSBBackend backend(USBBackendPlatform::of(bus), nullptr, world);
    const auto devices = backend.devices();
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].locationID.get() != nullptr, c.location.has_value());
    EXPECT_EQ(devices[0].portPath, std::optional<std::string>(c.name));
    EXPECT_EQ(devices[0].captureKey(), c.key);
    EXPECT_TRUE(keys.insert(devices[0].captureKey()).second);
  }
  // Only where neither is known does the registry entry ID stand in.
  USBDevice unplaced;
  unplaced.id = 77;
  unplaced.vendorID = std::uint16_t{0x1209};
  unplaced.productID = std::uint16_t{0x0001};
  EXPECT_EQ(unplaced.captureKey(), "1209:0001@77");
}

}  // namespace
}  // namespace pollwick
