// The Linux registry read in one go (copyForReading: every entry, or one
// device) answers exactly as the registry does call by call, over each real
// recording under umockdev-run: the device list, each device's own record,
// the topology and every entry's class, name, paths and properties.

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "external_tools.hpp"
#include "linux_umockdev_child.hpp"
#include "pollwick/usb_access/bus_topology.hpp"
#include "pollwick/usb_access/linux_usb_registry.hpp"
#include "pollwick/usb_access/usb_backend.hpp"
#include "test_paths.hpp"
#include "umockdev_recording.hpp"

namespace pollwick {
namespace {

constexpr const char* childVariable = "POLLWICK_UMOCKDEV_COPY";

std::vector<USBDevice> listOf(USBRegistryAccess& registry, Date now) {
  std::vector<USBDevice> out;
  for (RegistryEntryID id : registry.matchingServices(RegistryClass::usbHostDevice)) {
    out.push_back(RegistryReading::device(registry, id, now));
  }
  return out;
}

// Every entry below the root, through both planes.
std::vector<RegistryEntryID> everyEntry(USBRegistryAccess& registry) {
  std::vector<RegistryEntryID> out;
  std::vector<RegistryEntryID> stack{registry.rootEntry()};
  while (!stack.empty()) {
    const RegistryEntryID id = stack.back();
    stack.pop_back();
    if (std::find(out.begin(), out.end(), id) != out.end()) continue;
    out.push_back(id);
    for (RegistryPlane plane : {RegistryPlane::service, RegistryPlane::usb}) {
      for (RegistryEntryID child : registry.children(id, plane)) stack.push_back(child);
    }
  }
  return out;
}

class CopyInsideUmockdev : public ::testing::Test {
 public:
  explicit CopyInsideUmockdev(std::filesystem::path recording) : recording_(std::move(recording)) {}

  void TestBody() override {
    const Date now = Date::fromUnixSeconds(1767225600);
    LinuxUSBRegistry registry;
    const std::vector<USBDevice> direct = listOf(registry, now);
    ASSERT_GE(direct.size(), 2u) << "a hub and a device at least";

    const auto copy = registry.copyForReading();
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(listOf(*copy, now), direct);
    EXPECT_EQ(BusTopology::build(*copy, now), BusTopology::build(registry, now));
    const auto entries = everyEntry(registry);
    EXPECT_EQ(everyEntry(*copy), entries);
    for (RegistryEntryID id : entries) {
      SCOPED_TRACE(registry.entryPath(id, RegistryPlane::service).value_or("?"));
      EXPECT_EQ(copy->hasEntry(id), registry.hasEntry(id));
      EXPECT_EQ(copy->className(id), registry.className(id));
      EXPECT_EQ(copy->entryName(id), registry.entryName(id));
      EXPECT_EQ(copy->conformsTo(id, LinuxUSBRegistry::hidDeviceClass),
                registry.conformsTo(id, LinuxUSBRegistry::hidDeviceClass));
      for (RegistryPlane plane : {RegistryPlane::service, RegistryPlane::usb}) {
        EXPECT_EQ(copy->entryPath(id, plane), registry.entryPath(id, plane));
        EXPECT_EQ(copy->parent(id, plane), registry.parent(id, plane));
      }
      EXPECT_EQ(copy->properties(id), registry.properties(id));
    }

    // One device's copy gives the device's record and nothing else.
    for (const USBDevice& d : direct) {
      SCOPED_TRACE(d.captureLabel());
      const auto one = registry.copyForReading(d.id);
      ASSERT_NE(one, nullptr);
      EXPECT_EQ(RegistryReading::device(*one, d.id, now), d);
      if (d.parentID) {
        EXPECT_FALSE(one->hasEntry(*d.parentID)) << "entries above it answer as gone";
      }
    }
    EXPECT_EQ(registry.copyForReading(registry.rootEntry()), nullptr) << "the root is no device";
    EXPECT_EQ(listOf(registry, now), direct) << "one device's copy leaves the registry's IDs as they were";
  }

 private:
  std::filesystem::path recording_;
};

const bool insideRegistered = testing::registerInsideTest<CopyInsideUmockdev>(
    childVariable, "LinuxRegistryCopyInsideUmockdev", "AnswersAsTheRegistry", __FILE__, __LINE__);

TEST(LinuxRegistryCopyUnderUmockdev, AnswersAsTheRegistryCallByCall) {
  if (insideRegistered) GTEST_SKIP() << "inside umockdev";
  POLLWICK_REQUIRE_FIXTURES();
  std::string missing;
  if (!testing::toolsPresent({"umockdev-run"}, missing)) {
    if (testing::runningInCI()) FAIL() << missing << " is missing (CI needs it)";
    GTEST_SKIP() << missing << " is not installed";
  }
  const auto recordings = testing::umockdevRecordings();
  ASSERT_FALSE(recordings.empty());
  for (const auto& file : recordings) {
    SCOPED_TRACE(file.filename().string());
    testing::expectInsidePasses("umockdev-run --device " + testing::shellQuoted(file.string()) + " --", childVariable,
                                file, "LinuxRegistryCopyInsideUmockdev");
  }
}

}  // namespace
}  // namespace pollwick
