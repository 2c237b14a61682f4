// The Linux backend over every real recording, run under umockdev-run (a
// mocked sysfs): the same checks as over the simulated bus, the same records
// as the simulated bus makes of the recording, and the same bus numbers,
// device numbers and VID:PID as lsusb prints over the same mocked sysfs.
//
// The test binary runs itself under umockdev-run with POLLWICK_UMOCKDEV_CHILD
// naming the recording; only then is the inside test registered.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <tuple>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "backend_recording_checks.hpp"
#include "external_tools.hpp"
#include "umockdev_inside_test.hpp"
#include "pollwick/capture/capture_pipeline.hpp"
#include "pollwick/core/files.hpp"
#include "pollwick/usb_access/access_rules.hpp"
#include "pollwick/usb_access/linux_usb_registry.hpp"
#include "pollwick/usb_access_simulator/simulated_usb_bus.hpp"
#include "test_paths.hpp"

namespace pollwick {
namespace {

constexpr const char* childVariable = "POLLWICK_UMOCKDEV_CHILD";

// What a record shows on every platform alike: registry IDs, paths and dates
// are each backend's own; "Built-In" comes from sysfs alone; a hub's
// downstream devices are not drivers. Interfaces are compared apart.
USBDevice platformNeutral(USBDevice d) {
  d.id = 0;
  d.registryPath.clear();
  d.parentID.reset();
  d.firstSeen = Date{};
  d.builtIn = Observed<bool>::unavailable();
  d.interfaces.clear();
  if (d.isHub()) d.drivers.clear();
  return d;
}

using LsusbEntry = std::tuple<unsigned, unsigned, std::string>;  // bus, device number, "vvvv:pppp"

std::set<LsusbEntry> lsusbEntries(const std::string& output) {
  std::set<LsusbEntry> out;
  for (const std::string& line : testing::splitText(output, '\n')) {
    unsigned bus = 0;
    unsigned device = 0;
    unsigned vendor = 0;
    unsigned product = 0;
    if (std::sscanf(line.c_str(), "Bus %u Device %u: ID %x:%x", &bus, &device, &vendor, &product) == 4) {
      out.emplace(bus, device, fmt::format("{:04x}:{:04x}", vendor, product));
    }
  }
  return out;
}

class InsideUmockdev : public ::testing::Test {
 public:
  explicit InsideUmockdev(std::filesystem::path recording) : recording_(std::move(recording)) {}

  void TestBody() override {
    PlatformUSBBackend linuxBackend(linuxUSBBackendPlatform(), nullptr);
    EXPECT_EQ(linuxBackend.name(), "udev (sysfs)");
    testing::expectDevicesMatchRecording(linuxBackend, recording_);
    testing::expectTopologyMatchesRecording(linuxBackend, recording_);

    // The records the simulated bus makes of the same recording.
    auto world = std::make_shared<ManualExecutor>();
    auto bus = std::make_shared<SimulatedUSBBus>(world);
    bus->attachRecording(SimulatedRecordings::read(recording_));
    PlatformUSBBackend simulated(USBBackendPlatform::of(bus), nullptr, world);
    const auto linuxDevices = linuxBackend.devices();
    const auto simulatedDevices = simulated.devices();
    ASSERT_EQ(linuxDevices.size(), simulatedDevices.size());
    const auto recorded = testing::recordedDevicesByName(recording_);
    for (std::size_t i = 0; i < linuxDevices.size(); ++i) {
      const USBDevice& l = linuxDevices[i];
      const USBDevice& s = simulatedDevices[i];
      SCOPED_TRACE(l.captureLabel());
      EXPECT_EQ(platformNeutral(l), platformNeutral(s));
      // Linux shows the interfaces sysfs has (a recording may leave some
      // out), each as the simulated bus derives it from the descriptors.
      for (USBInterfaceInfo li : l.interfaces) {
        const auto same = std::find_if(s.interfaces.begin(), s.interfaces.end(),
                                       [&](const USBInterfaceInfo& si) { return si.number == li.number; });
        ASSERT_NE(same, s.interfaces.end());
        USBInterfaceInfo si = *same;
        li.id = 0;
        si.id = 0;
        EXPECT_EQ(li, si);
      }
      const auto& r = recorded.at(testing::portChain(*l.locationID.get()));
      const auto removable = testing::recordedAttribute(r, "removable");
      EXPECT_EQ(l.builtIn, removable == "fixed"       ? Observed<bool>(true)
                           : removable == "removable" ? Observed<bool>(false)
                                                      : Observed<bool>::unavailable());
      EXPECT_EQ(l.registryPath, "/sys" + r.path);
    }

    // A GET_DESCRIPTOR goes to the device node, which the mocked sysfs
    // doesn't answer: a failure, recorded all the same.
    {
      auto clockWorld = std::make_shared<ManualExecutor>();
      auto pipeline = std::make_shared<CapturePipeline>(
          CaptureClock(0, std::make_shared<ClockUptimeSource>(clockWorld->clock())), 0.0, 100, clockWorld);
      PlatformUSBBackend recording(linuxUSBBackendPlatform(), pipeline);
      const USBDevice device = recording.devices().back();  // IDs are each registry's own
      const auto result = recording.requestDescriptor(device, 1, 0, 0, 18);
      const auto events = pipeline->drain(true).events;
      ASSERT_EQ(events.size(), 1u);
      EXPECT_EQ(events[0]->origin, "GET_DESCRIPTOR Device index 0");
      EXPECT_EQ(events[0]->deviceKey, device.captureKey());
      if (const auto* error = std::get_if<USBAccessError>(&result)) {
        EXPECT_EQ(events[0]->statusCode, std::int64_t{error->code});
        // The user reads what Linux said, never the code.
        ASSERT_TRUE(error->cause.has_value()) << error->description();
        EXPECT_NE(error->description().find("(" + error->cause->name + ")"), std::string::npos);
        EXPECT_EQ(error->description().find("0xE0"), std::string::npos) << error->description();
        EXPECT_EQ(events[0]->statusText, USBAccessError::statusText(error->code, error->cause));
      } else {
        EXPECT_EQ(events[0]->statusCode, 0);
      }
    }

    // lsusb over the same mocked sysfs: bus and device numbers and VID:PID.
    std::set<std::string> rootHubNumbers;
    std::set<LsusbEntry> expected;
    for (const USBDevice& d : linuxDevices) {
      const auto snapshot = linuxBackend.registrySnapshot(d.id);
      ASSERT_TRUE(snapshot.has_value());
      const auto address = std::find_if(snapshot->properties.begin(), snapshot->properties.end(),
                                        [](const RegistryProperty& p) { return p.key == "USB Address"; });
      ASSERT_NE(address, snapshot->properties.end());
      const auto* number = std::get_if<RegistryValue::Integer>(&address->value.value);
      ASSERT_NE(number, nullptr);
      std::string vidPid = d.vidPidText();
      std::transform(vidPid.begin(), vidPid.end(), vidPid.begin(), [](char c) { return static_cast<char>(std::tolower(c)); });
      expected.emplace(*d.locationID.get() >> 24, static_cast<unsigned>(number->value), vidPid);
    }
    const auto [output, status] = testing::runCommand("lsusb");
    ASSERT_EQ(status, 0) << output;
    std::set<LsusbEntry> listed = lsusbEntries(output);
    for (const auto& device : testing::readUmockdevRecording(recording_)) {
      if (!testing::isRootHub(device)) continue;
      std::erase_if(listed, [&](const LsusbEntry& e) {
        return fmt::format("{}", std::get<1>(e)) == testing::recordedAttribute(device, "devnum").value_or("") &&
               fmt::format("{}", std::get<0>(e)) == testing::recordedAttribute(device, "busnum").value_or("");
      });
    }
    EXPECT_EQ(listed, expected) << output;
  }

 private:
  std::filesystem::path recording_;
};

const bool insideRegistered = testing::registerInsideTest<InsideUmockdev>(
    childVariable, "LinuxBackendInsideUmockdev", "MatchesRecording", __FILE__, __LINE__);

TEST(LinuxBackendUnderUmockdev, MatchesEveryRecordingSimulatorAndLsusb) {
  if (insideRegistered) GTEST_SKIP() << "inside umockdev";
  POLLWICK_REQUIRE_FIXTURES();
  std::string missing;
  if (!testing::toolsPresent({"umockdev-run", "lsusb"}, missing)) {
    POLLWICK_SKIP_FOR_WANT(missing << " is not installed");
  }
  const auto recordings = testing::umockdevRecordings();
  ASSERT_FALSE(recordings.empty());
  for (const auto& file : recordings) {
    SCOPED_TRACE(file.filename().string());
    testing::expectInsidePasses("umockdev-run --device " + testing::shellQuoted(file.string()) + " --", childVariable,
                                file, "LinuxBackendInsideUmockdev");
  }
}

// ---- Root hubs whose controller drivers have no telling name -------------

constexpr const char* rootHubsVariable = "POLLWICK_UMOCKDEV_ROOT_HUBS";

// Three root hubs: below a "dwc2" platform device, below a "vhci_hcd" one,
// and below a folder without a driver (the registry names that one
// "usb_hcd").
std::string rootHubsRecording() {
  std::string text;
  const auto rootHub = [&](const std::string& path, int bus, const char* product) {
    text += fmt::format(
        "P: {0}\nN: bus/usb/{1:03}/001\nE: DEVNAME=/dev/bus/usb/{1:03}/001\nE: DEVTYPE=usb_device\nE: SUBSYSTEM=usb\n"
        "E: BUSNUM={1:03}\nE: DEVNUM=001\nA: busnum={1}\\n\nA: devnum=1\\n\nA: devpath=0\\n\nA: product={2}\\n\n"
        "A: bDeviceClass=09\\n\nA: idVendor=1d6b\\n\nA: idProduct=0002\\n\n\n",
        path, bus, product);
  };
  const auto platformDevice = [&](const std::string& path, const char* driver) {
    text += fmt::format("P: {0}\nE: DRIVER={1}\nE: SUBSYSTEM=platform\nL: driver=../../../bus/platform/drivers/{1}\n\n",
                        path, driver);
  };
  platformDevice("/devices/platform/dwc2.0", "dwc2");
  rootHub("/devices/platform/dwc2.0/usb1", 1, "DWC OTG Controller");
  platformDevice("/devices/platform/vhci_hcd.0", "vhci_hcd");
  rootHub("/devices/platform/vhci_hcd.0/usb2", 2, "USB/IP Virtual Host Controller");
  rootHub("/devices/platform/hcd.0/usb3", 3, "Host Controller");
  return text;
}

class RootHubsInsideUmockdev : public ::testing::Test {
 public:
  explicit RootHubsInsideUmockdev(std::filesystem::path) {}

  void TestBody() override {
    PlatformUSBBackend backend(linuxUSBBackendPlatform(), nullptr);
    const std::vector<TopologyNode> forest = backend.topology();
    ASSERT_EQ(forest.size(), 3u);
    const char* titles[] = {"dwc2", "vhci_hcd", "usb_hcd"};
    for (std::size_t i = 0; i < forest.size(); ++i) {
      SCOPED_TRACE(titles[i]);
      EXPECT_EQ(forest[i].title, titles[i]);
      EXPECT_EQ(forest[i].kind, TopologyNode::Kind::controller) << "a root hub is its controller";
      EXPECT_EQ(forest[i].locationID, std::uint32_t(i + 1) << 24);
    }
  }
};

const bool rootHubsInsideRegistered = testing::registerInsideTest<RootHubsInsideUmockdev>(
    rootHubsVariable, "RootHubsInsideUmockdev", "AreControllers", __FILE__, __LINE__);

TEST(LinuxTopologyUnderUmockdev, EveryRootHubIsAControllerWhateverItsDriver) {
  if (rootHubsInsideRegistered) GTEST_SKIP() << "inside umockdev";
  POLLWICK_REQUIRE_TOOLS("umockdev-run");
  const std::filesystem::path folder = makePrivateTemporaryFolder("pollwick-root-hubs-");
  const std::filesystem::path file = folder / "root-hubs.umockdev";
  writeFileAtomically(file, rootHubsRecording());
  testing::expectInsidePasses("umockdev-run --device " + testing::shellQuoted(file.string()) + " --",
                              rootHubsVariable, file, "RootHubsInsideUmockdev");
  std::filesystem::remove_all(folder);
}

// ---- A configured device whose interfaces sysfs doesn't show -------------

constexpr const char* noInterfaceNodesVariable = "POLLWICK_UMOCKDEV_NO_INTERFACE_NODES";

// A root hub and a full-speed device in configuration 1 of two interfaces
// (interface 0 with a second alternate setting), with no interface folder
// in sysfs; the device publishes its bMaxPower (100 mA, as its
// configuration declares) and some of its power/ attributes.
std::string noInterfaceNodesRecording() {
  const std::string descriptors =
      "120100020000004009120100000100000001"
      "09022B0002010080320904000001FF000000070581024000000904000100FF01000009040100000A000000";
  return fmt::format(
      "P: /devices/platform/hcd.0/usb1\nN: bus/usb/001/001\nE: DEVNAME=/dev/bus/usb/001/001\nE: DEVTYPE=usb_device\n"
      "E: SUBSYSTEM=usb\nE: BUSNUM=001\nE: DEVNUM=001\nA: busnum=1\\n\nA: devnum=1\\n\nA: devpath=0\\n\n"
      "A: bDeviceClass=09\\n\nA: idVendor=1d6b\\n\nA: idProduct=0002\\n\n\n"
      "P: /devices/platform/hcd.0/usb1/1-1\nN: bus/usb/001/002\nE: DEVNAME=/dev/bus/usb/001/002\nE: DEVTYPE=usb_device\n"
      "E: SUBSYSTEM=usb\nE: BUSNUM=001\nE: DEVNUM=002\nA: busnum=1\\n\nA: devnum=2\\n\nA: devpath=1\\n\n"
      "A: bDeviceClass=00\\n\nA: idVendor=1209\\n\nA: idProduct=0001\\n\nA: bcdDevice=0100\\n\n"
      "A: bConfigurationValue=1\\n\nA: bNumInterfaces= 2\\n\nA: bNumConfigurations=1\\n\nA: speed=12\\n\n"
      "A: bMaxPower=100mA\\n\nA: power/control=auto\\n\nA: power/autosuspend_delay_ms=2000\\n\n"
      "A: power/runtime_status=active\\n\n"
      "H: descriptors={}\n\n",
      descriptors);
}

class NoInterfaceNodesInsideUmockdev : public ::testing::Test {
 public:
  explicit NoInterfaceNodesInsideUmockdev(std::filesystem::path recording) : recording_(std::move(recording)) {}

  void TestBody() override {
    PlatformUSBBackend backend(linuxUSBBackendPlatform(), nullptr);
    const std::vector<USBDevice> devices = backend.devices();
    ASSERT_EQ(devices.size(), 1u);
    const USBDevice& device = devices[0];
    // Alternate setting 0 of each interface of the configuration in use.
    ASSERT_EQ(device.interfaces.size(), 2u);
    const std::pair<std::uint8_t, std::uint8_t> numbersAndClasses[] = {{0, 0xFF}, {1, 0x0A}};
    for (std::size_t i = 0; i < 2; ++i) {
      EXPECT_EQ(device.interfaces[i].number, Observed<std::uint8_t>(numbersAndClasses[i].first));
      EXPECT_EQ(device.interfaces[i].alternateSetting, Observed<std::uint8_t>(0));
      EXPECT_EQ(device.interfaces[i].interfaceClass, Observed<std::uint8_t>(numbersAndClasses[i].second));
    }
    EXPECT_EQ(device.primaryClass(), std::uint8_t{0xFF});
    // The command gate's facts know interface 0.
    EXPECT_EQ(targetDeviceFacts(device, {}, true).interfaceNumbers, (std::set<std::int64_t>{0, 1}));

    // What sysfs publishes of its power, and nothing it doesn't
    // (active_duration); the simulated bus reads the same of the recording.
    USBSysfsPower power;
    power.maxPower = 100;
    power.control = "auto";
    power.autosuspendDelayMs = 2000;
    power.runtimeStatus = "active";
    EXPECT_EQ(device.sysfsPower, power);
    auto world = std::make_shared<ManualExecutor>();
    auto bus = std::make_shared<SimulatedUSBBus>(world);
    bus->attachRecording(SimulatedRecordings::read(recording_));
    PlatformUSBBackend simulated(USBBackendPlatform::of(bus), nullptr, world);
    ASSERT_EQ(simulated.devices().size(), 1u);
    EXPECT_EQ(simulated.devices()[0].sysfsPower, power);
  }

 private:
  std::filesystem::path recording_;
};

const bool noInterfaceNodesInsideRegistered = testing::registerInsideTest<NoInterfaceNodesInsideUmockdev>(
    noInterfaceNodesVariable, "NoInterfaceNodesInsideUmockdev", "InterfacesFromTheConfiguration", __FILE__, __LINE__);

TEST(LinuxBackendUnderUmockdev, InterfacesComeFromTheConfigurationWhereSysfsShowsNone) {
  if (noInterfaceNodesInsideRegistered) GTEST_SKIP() << "inside umockdev";
  POLLWICK_REQUIRE_TOOLS("umockdev-run");
  const std::filesystem::path folder = makePrivateTemporaryFolder("pollwick-no-interface-nodes-");
  const std::filesystem::path file = folder / "no-interface-nodes.umockdev";
  writeFileAtomically(file, noInterfaceNodesRecording());
  testing::expectInsidePasses("umockdev-run --device " + testing::shellQuoted(file.string()) + " --",
                              noInterfaceNodesVariable, file, "NoInterfaceNodesInsideUmockdev");
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace pollwick
