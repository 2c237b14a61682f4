// Reading sysfs names and attributes into the registry's numbers.

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pollwick/usb_access/linux_usb_registry.hpp"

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

  EXPECT_EQ(LinuxSysfs::locationID(1, {2, 3}), 0x01230000u);
  EXPECT_EQ(LinuxSysfs::locationID(2, {}), 0x02000000u);
  EXPECT_EQ(LinuxSysfs::locationID(1, {1, 2, 3, 4, 5, 6, 7}), 0x01123456u) << "six ports fit";
}

}  // namespace
}  // namespace pollwick
