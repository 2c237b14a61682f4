// Access to a device's nodes is judged from that device's own nodes, never
// from the whole system: one device whose hidraw nodes refuse the user is
// told so, and no other device's capture diagnosis changes. Each hidraw node
// is found below its own device's interface.
//
// On the simulated bus (its access check is per device), and on the Linux
// backend under umockdev-run over a small recording made here: two HID
// devices, one whose hidraw node the user may open and one whose node's mode
// refuses the user. Mode bits refuse nothing to root, so as root that case
// drops to the "nobody" user in a forked child.

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "capture_diagnosis_lookup.hpp"
#include "external_tools.hpp"
#include "umockdev_inside_test.hpp"
#include "pollwick/core/files.hpp"
#include "pollwick/usb_access/capture_diagnosis.hpp"
#include "pollwick/usb_access/hid_input_monitor.hpp"
#include "pollwick/usb_access/hidraw_hid_access.hpp"
#include "pollwick/usb_access/linux_usb_registry.hpp"
#include "pollwick/usb_access_simulator/simulated_usb_bus.hpp"
#include "pollwick/usb_access/usb_backend.hpp"
#include "simulated_bus_support.hpp"
#include "test_paths.hpp"

namespace pollwick {
namespace device_access_test {

using Condition = CaptureCondition;
using State = CaptureCheck::State;

using testing::findCheck;
using testing::findSource;

// The diagnosis of a connected, idle device, with its access to its own
// hidraw nodes as `hid` answers and its device node as `nodeAccess`.
DeviceCaptureDiagnosis diagnosed(HIDAccess& hid, const USBDevice& device, DeviceNodeAccess nodeAccess) {
  CaptureRuntimeState state;
  state.connected = true;
  state.listenAccess = HIDInputMonitor::listenAccess(hid, device);
  state.deviceNodeAccess = nodeAccess;
  state.native = NativeCaptureProbe::evaluate({});
  return CaptureDiagnostics::diagnose(device, state);
}

// "ok available" for a HID device: its permission check and its HID
// source's condition.
std::string hidVerdict(const DeviceCaptureDiagnosis& d) {
  const SourceDiagnosis* hid = findSource(d, "hid");
  if (hid == nullptr) return "no HID source";
  return fmt::format("{} {}", rawValue(findCheck(*hid, "permission")->state), rawValue(hid->condition));
}

// A HID device 1209:0001 without a serial number at `ports` on bus 1.
SimulatedDevice hidGadget(std::vector<std::uint8_t> ports) {
  SimulatedDescriptors::InterfaceFacts hid;
  hid.number = 0;
  hid.interfaceClass = 3;
  hid.endpoints = {{testing::kHIDIn, 3, 8, 10}};
  SimulatedDeviceBuilder builder(0x1209, 0x0001);
  builder.at(1, std::move(ports)).strings("Quillory", "Gadget").interface(hid, std::string("usbhid"),
                                                                           testing::smallReportDescriptor());
  return builder.build();
}

TEST(DeviceAccess, OneDevicesRefusedHIDNodesChangeOnlyItsOwnVerdictOnTheSimulatedBus) {
  auto world = std::make_shared<ManualExecutor>();
  auto bus = std::make_shared<SimulatedUSBBus>(world);
  const RegistryEntryID open = bus->attach(hidGadget({1}));
  const RegistryEntryID refused = bus->attach(hidGadget({2}));
  const RegistryEntryID widget = bus->attach(testing::widgetBuilder().at(1, {3}).build());
  SimulatedDescriptors::InterfaceFacts vendor;
  vendor.number = 0;
  vendor.interfaceClass = 0xFF;
  const RegistryEntryID plain = bus->attach(SimulatedDeviceBuilder(0x1209, 0x0003).at(1, {4}).interface(vendor).build());
  PlatformUSBBackend backend(USBBackendPlatform::of(bus), nullptr, world);
  const auto everyDiagnosis = [&] {
    std::map<RegistryEntryID, DeviceCaptureDiagnosis> out;
    for (const USBDevice& d : backend.devices()) out[d.id] = diagnosed(*bus, d, DeviceNodeAccess::granted);
    return out;
  };
  const auto before = everyDiagnosis();
  ASSERT_EQ(before.size(), 4u);
  EXPECT_EQ(hidVerdict(before.at(refused)), "ok available");

  bus->setHIDNodeAccess(refused, HIDListenAccess::denied);
  const auto after = everyDiagnosis();
  EXPECT_EQ(hidVerdict(after.at(open)), "ok available");
  EXPECT_EQ(hidVerdict(after.at(refused)), "failed permissionRequired");
  EXPECT_EQ(after.at(refused).condition, Condition::permissionRequired);
  for (RegistryEntryID other : {open, widget, plain}) EXPECT_EQ(after.at(other), before.at(other)) << other;

  // A device with no HID node of its own has no access to judge.
  const auto devices = backend.devices();
  const auto plainRecord = std::find_if(devices.begin(), devices.end(), [&](const USBDevice& d) { return d.id == plain; });
  ASSERT_NE(plainRecord, devices.end());
  EXPECT_EQ(HIDInputMonitor::listenAccess(*bus, *plainRecord), HIDListenAccess::unknown);
}

// The Linux backend under umockdev-run. The recording: bus 1 with two HID
// devices 1209:0001 without serial numbers at 1-1 and 1-2 (hidraw0 and
// hidraw1) and a vendor device 1209:0003 at 1-3; their nodes are files of
// the test bed, whose modes the test sets.

constexpr const char* accessVariable = "POLLWICK_UMOCKDEV_ACCESS";

std::string usbDeviceBlock(int port, const char* product, const char* productName) {
  return fmt::format(
      "P: /devices/pci0000:00/0000:00:14.0/usb1/1-{0}\nN: bus/usb/001/00{1}=00\nE: BUSNUM=001\nE: DEVNUM=00{1}\n"
      "E: DEVTYPE=usb_device\nE: DRIVER=usb\nE: SUBSYSTEM=usb\nA: busnum=1\nA: devnum={1}\nA: idVendor=1209\n"
      "A: idProduct={2}\nA: bDeviceClass=00\nA: bNumConfigurations=1\nA: product={3}\nA: speed=12\n"
      "A: version= 2.00\n\n",
      port, port + 1, product, productName);
}

std::string interfaceBlock(int port, const char* interfaceClass, const char* driver) {
  return fmt::format(
      "P: /devices/pci0000:00/0000:00:14.0/usb1/1-{0}/1-{0}:1.0\nE: DEVTYPE=usb_interface\nE: DRIVER={2}\n"
      "E: SUBSYSTEM=usb\nA: bInterfaceClass={1}\nA: bInterfaceNumber=00\nA: bAlternateSetting= 0\n"
      "A: bInterfaceSubClass=00\nA: bInterfaceProtocol=00\nL: driver=../../../../../../bus/usb/drivers/{2}\n\n",
      port, interfaceClass, driver);
}

std::string accessRecording() {
  std::string text =
      "P: /devices/pci0000:00/0000:00:14.0/usb1\nN: bus/usb/001/001=00\nE: BUSNUM=001\nE: DEVNUM=001\n"
      "E: DEVTYPE=usb_device\nE: DRIVER=usb\nE: SUBSYSTEM=usb\nA: busnum=1\nA: devnum=1\nA: idVendor=1d6b\n"
      "A: idProduct=0002\nA: bDeviceClass=09\nA: product=Root hub\nA: version= 2.00\n\n";
  for (int port : {1, 2}) {
    const std::string hid = fmt::format("/devices/pci0000:00/0000:00:14.0/usb1/1-{0}/1-{0}:1.0/0003:1209:0001.000{0}", port);
    text += usbDeviceBlock(port, "0001", "Gadget") + interfaceBlock(port, "03", "usbhid");
    text += fmt::format("P: {}\nE: DRIVER=hid-generic\nE: HID_ID=0003:00001209:00000001\nE: SUBSYSTEM=hid\n"
                        "H: report_descriptor=06A0FF0901A101150026FF007508950109018102C0\n\n",
                        hid);
    text += fmt::format("P: {0}/hidraw/hidraw{1}\nN: hidraw{1}=00\nE: DEVNAME=/dev/hidraw{1}\nE: SUBSYSTEM=hidraw\n"
                        "A: dev=243:{1}\nL: device=../../../0003:1209:0001.000{2}\n\n",
                        hid, port - 1, port);
  }
  text += usbDeviceBlock(3, "0003", "Vendor") + interfaceBlock(3, "ff", "none");
  return text;
}

// Every device's port path, HID verdict and whole diagnosis (as a hash),
// one line each, from the Linux backend, the hidraw nodes it finds and the
// user clients' check of each device node.
std::string linuxVerdicts() {
  const USBBackendPlatform platform = linuxUSBBackendPlatform();
  auto registry = std::dynamic_pointer_cast<LinuxUSBRegistry>(platform.registry);
  if (!registry) return "no Linux registry";
  PlatformUSBBackend backend(platform, nullptr);
  HidrawHIDAccess hid([] { return Hidraw::sysfsNodes(); });
  std::string out;
  for (const USBDevice& d : backend.devices()) {
    const DeviceNodeAccess node = platform.userClients->deviceNodeAccess(d.id);
    if (node != registry->deviceNodeAccess(d.id)) return "the user clients and the registry disagree";
    const auto diagnosis = diagnosed(hid, d, node);
    out += fmt::format("{} {} node {} {:x}\n", d.portPath.value_or("?"), hidVerdict(diagnosis), rawValue(node),
                       hashValue(diagnosis));
  }
  return out;
}

// linuxVerdicts as an ordinary user: as root (whom no mode bit refuses), in
// a forked child that became "nobody"; nothing when that can't be done.
std::optional<std::string> verdictsAsAUser(const std::filesystem::path& testBed) {
  if (::geteuid() != 0) return linuxVerdicts();
  const passwd* nobody = ::getpwnam("nobody");
  if (nobody == nullptr || nobody->pw_uid == 0) return std::nullopt;
  if (::chmod(testBed.c_str(), 0755) != 0) return std::nullopt;  // nobody walks into the test bed
  int pipe[2];
  if (::pipe(pipe) != 0) return std::nullopt;
  const uid_t uid = nobody->pw_uid;
  const gid_t gid = nobody->pw_gid;
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe[0]);
    std::string out;
    if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) {
      out = "could not become nobody";
    } else {
      out = linuxVerdicts();
    }
    (void)!::write(pipe[1], out.data(), out.size());
    ::_exit(0);
  }
  ::close(pipe[1]);
  std::string out;
  char buffer[4096];
  for (ssize_t n; (n = ::read(pipe[0], buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<std::size_t>(n));
  ::close(pipe[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  return out;
}

class InsideAccessTestBed : public ::testing::Test {
 public:
  explicit InsideAccessTestBed(std::filesystem::path) {}

  void TestBody() override {
    const char* bed = std::getenv("UMOCKDEV_DIR");
    ASSERT_NE(bed, nullptr);
    const std::filesystem::path dev = std::filesystem::path(bed) / "dev";
    const auto mode = [&](const std::string& node, ::mode_t bits) {
      ASSERT_EQ(::chmod((dev / node).c_str(), bits), 0) << node;
    };
    for (const char* node : {"bus/usb/001/001", "bus/usb/001/002", "bus/usb/001/003", "bus/usb/001/004", "hidraw0"}) {
      mode(node, 0666);
    }

    // Each hidraw node, as the registry lists it, names its HID device
    // entry, below interface 0 of the USB device at its own port.
    {
      auto registry = std::make_shared<LinuxUSBRegistry>();
      const auto nodes = registry->hidrawNodes();
      ASSERT_EQ(nodes.size(), 2u);
      for (const HidrawNode& node : nodes) {
        ASSERT_TRUE(node.service.has_value()) << node.node;
        std::optional<std::int64_t> interface;
        std::optional<std::string> port;
        for (std::optional<RegistryEntryID> at = node.service; at; at = registry->parent(*at, RegistryPlane::service)) {
          const auto properties = registry->properties(*at).value_or(PropertyValue::Dictionary{});
          if (!interface) interface = RegistryReading::number(properties, {RegistryKey::interfaceNumber});
          if (!port) port = RegistryReading::text(properties, {RegistryKey::portPath});
        }
        EXPECT_EQ(interface, std::optional<std::int64_t>(0)) << node.node;
        const std::string expected = node.node.filename() == "hidraw0" ? "1-1" : "1-2";
        EXPECT_EQ(port, std::optional<std::string>(expected)) << node.node;
      }
    }

    // Both hidraw nodes open to the user, then the second one refusing it.
    mode("hidraw1", 0666);
    const auto open = verdictsAsAUser(bed);
    if (!open) GTEST_SKIP() << "running as root and can't become the user nobody, whom mode bits refuse";
    mode("hidraw1", 0600);
    const auto refused = verdictsAsAUser(bed);
    ASSERT_TRUE(refused.has_value());

    const auto lines = [](const std::string& text) { return testing::splitText(text, '\n'); };
    const auto before = lines(*open);
    const auto after = lines(*refused);
    ASSERT_EQ(before.size(), 4u) << *open;  // three devices and the empty rest
    ASSERT_EQ(after.size(), 4u) << *refused;
    // Every device node opens (mode 0666), and each device's own is found.
    EXPECT_EQ(before[0].rfind("1-1 ok available node granted ", 0), 0u) << *open;
    EXPECT_EQ(before[1].rfind("1-2 ok available node granted ", 0), 0u) << *open;
    EXPECT_EQ(before[2].rfind("1-3 no HID source node granted ", 0), 0u) << *open;
    EXPECT_EQ(after[1].rfind("1-2 failed permissionRequired node granted ", 0), 0u) << *refused;
    // No other device's diagnosis changes at all.
    EXPECT_EQ(after[0], before[0]);
    EXPECT_EQ(after[2], before[2]);
  }
};

const bool accessInsideRegistered = testing::registerInsideTest<InsideAccessTestBed>(
    accessVariable, "DeviceAccessInsideUmockdev", "HIDNodesJudgedPerDevice", __FILE__, __LINE__);

TEST(DeviceAccess, OneDevicesRefusedHidrawNodeChangesOnlyItsOwnVerdictUnderUmockdev) {
  if (accessInsideRegistered) GTEST_SKIP() << "inside umockdev";
  POLLWICK_REQUIRE_TOOLS("umockdev-run");
  testing::TemporaryFolder folder("pollwick-access-");
  ASSERT_FALSE(folder.path().empty());
  const auto recording = folder.path() / "access.umockdev";
  std::ofstream(recording) << accessRecording();
  const auto [output, status] = testing::runUnderUmockdev(
      "umockdev-run --device " + testing::shellQuoted(recording.string()) + " --",
      std::string(accessVariable) + "=" + testing::shellQuoted(recording.string()), "DeviceAccessInsideUmockdev.*");
  EXPECT_EQ(status, 0) << output;
  if (output.find("[  SKIPPED ] 1 test") != std::string::npos) GTEST_SKIP() << output;
  EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
}

}  // namespace device_access_test
}  // namespace pollwick
