// The Linux side of the I/O layer: libusb's results mapped to IOReturn codes,
// the configurations of sysfs "descriptors" files, the operations the sources
// must never call, and the user clients over a recorded device under
// umockdev-run.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <libusb-1.0/libusb.h>
#include <string.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <tuple>

#include "external_tools.hpp"
#include "umockdev_inside_test.hpp"
#include "pollwick/core/files.hpp"
#include "pollwick/usb_access/iousb.hpp"
#include "pollwick/usb_access/ioreturn.hpp"
#include "pollwick/usb_access/libusb_user_clients.hpp"
#include "test_paths.hpp"
#include "umockdev_recording.hpp"

namespace pollwick {
namespace {

namespace fs = std::filesystem;

// The tables name each value as libusb and the C library do.
TEST(LibusbResultTables, NamesAreLibusbsAndErrnosOwn) {
  std::set<int> listed;
  for (const auto& row : PlatformResults::libusbErrors()) {
    // libusb names 0 "LIBUSB_SUCCESS / LIBUSB_TRANSFER_COMPLETED".
    EXPECT_TRUE(std::string_view(libusb_error_name(row.platformValue)).starts_with(row.platformName))
        << row.platformName;
    EXPECT_EQ(row.text, std::string_view(libusb_strerror(row.platformValue))) << row.platformName;
    EXPECT_EQ(PlatformResults::fromLibusb(row.platformValue), row.ioReturn);
    listed.insert(row.platformValue);
  }
  // Every error libusb names is in the table.
  for (int value = -100; value < 0; ++value) {
    if (std::string_view(libusb_error_name(value)) != "**UNKNOWN**") {
      EXPECT_EQ(listed.count(value), 1u) << value;
    }
  }
  for (const auto& row : PlatformResults::libusbTransferStatuses()) {
    EXPECT_NE(std::string_view(libusb_error_name(row.platformValue)).find(row.platformName), std::string_view::npos)
        << row.platformName;
  }
  for (const auto& row : PlatformResults::errnoValues()) {
    if (row.platformValue == 0) continue;
    EXPECT_EQ(row.platformName, std::string_view(::strerrorname_np(row.platformValue))) << row.platformValue;
  }
}

TEST(LinuxDescriptors, ConfigurationsFollowTheDeviceDescriptorInIndexOrder) {
  const Bytes device{18, 1, 0, 2, 0, 0, 0, 64, 0x09, 0x12, 1, 0, 0, 1, 1, 2, 0, 2};
  const Bytes first{9, 2, 18, 0, 1, 1, 0, 0x80, 50, 9, 4, 0, 0, 0, 0xFF, 0, 0, 0};
  const Bytes second{9, 2, 9, 0, 0, 2, 0, 0x80, 50};
  Bytes file = device;
  file.insert(file.end(), first.begin(), first.end());
  file.insert(file.end(), second.begin(), second.end());
  EXPECT_EQ(LinuxDescriptors::configuration(file, 0), first);
  EXPECT_EQ(LinuxDescriptors::configuration(file, 1), second);
  EXPECT_EQ(LinuxDescriptors::configuration(file, 2), std::nullopt);
  // A set cut short by the end of the file is given as far as it goes.
  const Bytes cut(file.begin(), file.end() - 4);
  EXPECT_EQ(LinuxDescriptors::configuration(cut, 1), Bytes(second.begin(), second.end() - 4));
  // Nothing readable.
  Bytes bad = device;
  bad.insert(bad.end(), {9, 2, 2, 0});  // wTotalLength below 4
  EXPECT_EQ(LinuxDescriptors::configuration(bad, 0), std::nullopt);
  EXPECT_EQ(LinuxDescriptors::configuration({}, 0), std::nullopt);
  EXPECT_EQ(LinuxDescriptors::configuration(Bytes{18, 1, 0}, 0), std::nullopt);
  EXPECT_EQ(LinuxDescriptors::configuration(Bytes{0, 1, 0, 0, 0, 0}, 0), std::nullopt);
  // The device descriptor the file begins with, only when it is whole.
  EXPECT_EQ(LinuxDescriptors::device(file), device);
  EXPECT_EQ(LinuxDescriptors::device(Bytes(device.begin(), device.end() - 1)), std::nullopt);
  EXPECT_EQ(LinuxDescriptors::device(first), std::nullopt);
}

// Library and usbfs operations that detach or rebind a kernel driver, reset a
// device or a pipe, clear a stall, or set a configuration or an alternate
// setting. USBDEVFS_IOCTL is how usbfs disconnects and reconnects drivers.
constexpr std::string_view kForbidden[] = {
    "libusb_detach_kernel_driver",   "libusb_attach_kernel_driver", "libusb_set_auto_detach_kernel_driver",
    "libusb_reset_device",           "libusb_clear_halt",           "libusb_set_configuration",
    "libusb_set_interface_alt_setting",
    "USBDEVFS_RESET",                "USBDEVFS_RESETEP",            "USBDEVFS_CLEAR_HALT",
    "USBDEVFS_SETCONFIGURATION",     "USBDEVFS_SETINTERFACE",       "USBDEVFS_DISCONNECT",
    "USBDEVFS_DISCONNECT_CLAIM",     "USBDEVFS_CONNECT",            "USBDEVFS_IOCTL",
    "unbind",
};

bool identifierCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The forbidden names that occur in `text` as whole words.
std::vector<std::string_view> forbiddenIn(std::string_view text) {
  std::vector<std::string_view> found;
  for (std::string_view name : kForbidden) {
    for (std::size_t at = text.find(name); at != std::string_view::npos; at = text.find(name, at + 1)) {
      const bool before = at > 0 && identifierCharacter(text[at - 1]);
      const std::size_t end = at + name.size();
      const bool after = end < text.size() && identifierCharacter(text[end]);
      if (!before && !after) {
        found.push_back(name);
        break;
      }
    }
  }
  return found;
}

TEST(ForbiddenOperations, TheScanFindsWholeNames) {
  EXPECT_EQ(forbiddenIn("r = libusb_clear_halt(h, 0x81);"), std::vector<std::string_view>{"libusb_clear_halt"});
  EXPECT_EQ(forbiddenIn("ioctl(fd, USBDEVFS_RESETEP, &ep)"), std::vector<std::string_view>{"USBDEVFS_RESETEP"});
  EXPECT_EQ(forbiddenIn("write(\"/sys/bus/usb/drivers/usbhid/unbind\")"), std::vector<std::string_view>{"unbind"});
  EXPECT_TRUE(forbiddenIn("ioctl(fd, USBDEVFS_CONNECTINFO, &ci); libusb_reset_device_list_x;").empty());
}

TEST(ForbiddenOperations, NoSourceOfUSBAccessOrTheProbeCallsThem) {
  std::size_t scanned = 0;
  for (const char* folder : {"usb_access", "probe"}) {
    const fs::path root = testing::sourceDir() / folder;
    if (!fs::is_directory(root)) continue;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      const std::string extension = entry.path().extension().string();
      if (!entry.is_regular_file() || (extension != ".cpp" && extension != ".hpp" && extension != ".h" &&
                                       extension != ".c" && extension != ".cc")) {
        continue;
      }
      std::ifstream in(entry.path(), std::ios::binary);
      std::stringstream text;
      text << in.rdbuf();
      for (std::string_view name : forbiddenIn(text.str())) {
        ADD_FAILURE() << fs::relative(entry.path(), testing::sourceDir()).string() << " uses " << name;
      }
      ++scanned;
    }
  }
  EXPECT_GT(scanned, 10u);
  EXPECT_TRUE(fs::exists(testing::sourceDir() / "usb_access" / "iousb" / "libusb_user_clients.cpp"));
}

// ---- Under umockdev-run with a recorded device ----------------------------

// Set for the copy of this test binary that runs under umockdev-run: the
// recording it runs over.
constexpr const char* kInsideVariable = "POLLWICK_UMOCKDEV_RECORDING";

// The endpoint addresses of interface `number`, setting 0, in a
// configuration descriptor set.
std::vector<std::uint8_t> endpointsOf(const Bytes& configuration, std::uint8_t number) {
  std::vector<std::uint8_t> out;
  bool inside = false;
  for (std::size_t at = 0; at + 2 <= configuration.size() && configuration[at] >= 2; at += configuration[at]) {
    const std::uint8_t type = configuration[at + 1];
    if (type == 4 && at + 4 <= configuration.size()) {
      inside = configuration[at + 2] == number && configuration[at + 3] == 0;
    } else if (type == 5 && inside && at + 3 <= configuration.size()) {
      out.push_back(configuration[at + 2]);
    }
  }
  return out;
}

std::uint8_t decimal(const testing::RecordedUSBDevice& device, const char* name) {
  return static_cast<std::uint8_t>(std::stoi(device.attribute(name).value_or("0")));
}

// Runs inside umockdev-run: the recorded devices are found by libusb, their
// cached configurations come from the mocked sysfs, their nodes open for
// requests, and their first interface can be claimed with its pipes.
void checkInsideUmockdev(const fs::path& recording) {
  std::vector<testing::RecordedUSBDevice> devices;
  for (auto& d : testing::readUmockdevRecording(recording)) {
    if (d.attribute("devpath") != "0") devices.push_back(d);
  }
  ASSERT_FALSE(devices.empty());

  // libusb enumerates them.
  libusb_context* context = nullptr;
  ASSERT_EQ(libusb_init(&context), 0);
  std::set<std::tuple<int, int, int, int>> listed;
  libusb_device** list = nullptr;
  const ssize_t count = libusb_get_device_list(context, &list);
  for (ssize_t i = 0; i < count; ++i) {
    libusb_device_descriptor descriptor{};
    libusb_get_device_descriptor(list[i], &descriptor);
    listed.emplace(libusb_get_bus_number(list[i]), libusb_get_device_address(list[i]), descriptor.idVendor,
                   descriptor.idProduct);
  }
  if (list != nullptr) libusb_free_device_list(list, 1);
  libusb_exit(context);

  // Registry entries: device i is i + 1, its interface 0 is 1001 + i.
  const auto locate = [&](RegistryEntryID id) -> std::optional<LinuxUSBLocation> {
    const std::size_t index = (id > 1000 ? id - 1001 : id - 1);
    if (index >= devices.size()) return std::nullopt;
    const auto& d = devices[index];
    LinuxUSBLocation location;
    location.sysfsDevice = fs::path("/sys/bus/usb/devices") / fs::path(d.path).filename();
    location.busNumber = decimal(d, "busnum");
    location.deviceAddress = decimal(d, "devnum");
    if (id > 1000) location.interfaceNumber = 0;
    return location;
  };
  LibusbUserClients platform(locate);

  for (std::size_t i = 0; i < devices.size(); ++i) {
    const auto& d = devices[i];
    SCOPED_TRACE(d.path);
    const RegistryEntryID entry = i + 1;
    const int vendor = std::stoi(*d.attribute("idVendor"), nullptr, 16);
    const int product = std::stoi(*d.attribute("idProduct"), nullptr, 16);
    EXPECT_EQ(listed.count({decimal(d, "busnum"), decimal(d, "devnum"), vendor, product}), 1u);

    const auto configuration = LinuxDescriptors::configuration(d.descriptors, 0);
    ASSERT_TRUE(configuration);
    Bytes buffer(4096, 0);
    std::uint64_t total = 0;
    std::uint64_t copied = 0;
    ASSERT_EQ(ioUSBCopyCachedConfiguration(platform, entry, 0, buffer.data(), buffer.size(), &total, &copied),
              IOReturn::success);
    buffer.resize(copied);
    EXPECT_EQ(buffer, *configuration);

    // The node had to be opened for the request, which then reached it.
    Bytes answer(18, 0);
    std::uint32_t bytesDone = 0;
    std::int32_t opened = 0;
    std::uint64_t start = 0, end = 0;
    const std::int32_t result = ioUSBDeviceRequestTimed(platform, entry, 0x80, 6, 0x0100, 0, answer.data(), 18, 200,
                                                        &bytesDone, &opened, &start, &end);
    EXPECT_EQ(opened, 1) << fmt::format("0x{:08X}", static_cast<std::uint32_t>(result));
    EXPECT_NE(result, IOReturn::notOpen);
    EXPECT_NE(result, IOReturn::noDevice);
    EXPECT_LE(start, end);

    // Interface 0 is claimed with the endpoints it declares.
    const std::vector<std::uint8_t> endpoints = endpointsOf(*configuration, 0);
    ioUSBInterfaceContext* claimed = nullptr;
    ASSERT_EQ(ioUSBOpenInterface(platform, 1001 + i, &claimed), IOReturn::success);
    ASSERT_EQ(ioUSBPipeCount(claimed), static_cast<int>(endpoints.size()));
    for (std::size_t p = 0; p < endpoints.size(); ++p) {
      std::uint8_t address = 0;
      EXPECT_EQ(ioUSBPipeProperties(claimed, static_cast<std::uint8_t>(p + 1), &address, nullptr, nullptr, nullptr),
                IOReturn::success);
      EXPECT_EQ(address, endpoints[p]);
    }
    // A request to the claimed interface goes through the claim, unopened.
    EXPECT_NE(ioUSBDeviceRequestTimed(platform, entry, 0xC1, 0x01, 0, 0, answer.data(), 4, 200, &bytesDone, &opened,
                                      &start, &end),
              IOReturn::notOpen);
    EXPECT_EQ(opened, 0);
    // The reader runs the claim's own libusb events and stops when closed.
    EXPECT_EQ(ioUSBStartReader(claimed, [](void*, std::uint8_t, std::uint8_t, std::uint8_t, std::int32_t,
                                           const std::uint8_t*, std::uint32_t, std::uint32_t, std::uint64_t,
                                           std::uint64_t) {},
                               nullptr),
              IOReturn::success);
    ioUSBCloseInterface(claimed);
  }
}

TEST(LibusbUnderUmockdev, RecordedDevicesAreFoundOpenedAndClaimed) {
  if (const char* recording = std::getenv(kInsideVariable)) {
    checkInsideUmockdev(recording);
    return;
  }
  POLLWICK_REQUIRE_FIXTURES();
  const auto tool = testing::findProgram("umockdev-run");
  if (!tool) {
    POLLWICK_SKIP_FOR_WANT("umockdev-run is not installed.");
  }
  const fs::path self = fs::read_symlink("/proc/self/exe");
  const char* sanitizerOptions = std::getenv("ASAN_OPTIONS");
  // The mocking library is preloaded ahead of the sanitizer's runtime.
  const std::string asan = std::string(sanitizerOptions != nullptr ? sanitizerOptions : "") +
                           ":verify_asan_link_order=0:detect_leaks=0";
  const auto files = testing::umockdevRecordings();
  ASSERT_FALSE(files.empty());
  for (const auto& file : files) {
    SCOPED_TRACE(file.filename().string());
    const std::string command =
        std::string(kInsideVariable) + "=" + testing::shellQuoted(file.string()) +
        " ASAN_OPTIONS=" + testing::shellQuoted(asan) + " " + testing::shellQuoted(tool->string()) + " --device " +
        testing::shellQuoted(file.string()) + " -- " + testing::shellQuoted(self.string()) +
        " --gtest_filter=LibusbUnderUmockdev.RecordedDevicesAreFoundOpenedAndClaimed 2>&1";
    const auto [output, status] = testing::runCommand(command);
    EXPECT_EQ(status, 0) << output;
    EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
  }
}

// ---- Requests to interfaces others hold, over a mocked sysfs ---------------

constexpr const char* kHeldVariable = "POLLWICK_UMOCKDEV_HELD_INTERFACES";

// One vendor device (1209:0001, bus 1, address 2, at port 1) with three
// interfaces, each with one interrupt IN endpoint (0x81, 0x82, 0x83):
// interface 0 held by another program through usbfs, interface 1 by a kernel
// driver, interface 2 by nobody.
std::string heldInterfacesRecording() {
  const std::string descriptors =
      "120100020000004009120100000100000001"          // device
      "090239000301008032"                            // configuration 1, three interfaces
      "0904000001FF000000" "0705810308000A"           // interface 0, endpoint 0x81
      "090401000103000000" "0705820308000A"           // interface 1, endpoint 0x82
      "0904020001FF000000" "0705830308000A";          // interface 2, endpoint 0x83
  const std::string root = "/devices/platform/hcd.0/usb1";
  const std::string device = root + "/1-1";
  // A USB device as udev and libusb find it: its node, bus and device
  // numbers (sysfs attributes end in a newline, written "\n" here).
  const auto usbDevice = [](const std::string& path, int address, const std::string& hex) {
    return fmt::format(
        "P: {0}\nN: bus/usb/001/{1:03}{2}\nE: DEVNAME=/dev/bus/usb/001/{1:03}\nE: DEVTYPE=usb_device\n"
        "E: SUBSYSTEM=usb\nE: BUSNUM=001\nE: DEVNUM={1:03}\nE: MAJOR=189\nE: MINOR={3}\nA: dev=189:{3}\n"
        "A: busnum=1\\n\nA: devnum={1}\\n\nA: bConfigurationValue=1\\n\nA: speed=480\\n\n{4}\n",
        path, address, hex.empty() ? "" : "=" + hex, address - 1, hex.empty() ? "" : "H: descriptors=" + hex + "\n");
  };
  std::string text = usbDevice(root, 1, "") + usbDevice(device, 2, descriptors);
  const char* drivers[] = {"usbfs", "usbhid", nullptr};
  for (int number = 0; number < 3; ++number) {
    text += fmt::format("P: {}/1-1:1.{}\nE: DEVTYPE=usb_interface\nE: SUBSYSTEM=usb\nA: bInterfaceNumber={:02x}\n"
                        "A: bAlternateSetting= 0\n",
                        device, number, number);
    if (drivers[number] != nullptr) text += fmt::format("L: driver=../../../../../bus/usb/drivers/{}\n", drivers[number]);
    text += "\n";
  }
  return text;
}

// Runs inside umockdev-run: a standard or class request to an interface (or
// an endpoint of one) that usbfs or a kernel driver holds is answered as
// exclusive access without being sent; vendor requests, and requests to an
// interface nobody holds, are sent.
void checkHeldInterfacesInsideUmockdev() {
  LibusbUserClients platform([](RegistryEntryID id) -> std::optional<LinuxUSBLocation> {
    if (id != 1) return std::nullopt;
    LinuxUSBLocation location;
    location.sysfsDevice = "/sys/bus/usb/devices/1-1";
    location.busNumber = 1;
    location.deviceAddress = 2;
    return location;
  });
  std::unique_ptr<USBDeviceUserClient> device;
  ASSERT_EQ(platform.openDeviceUserClient(1, device), IOReturn::success);
  ASSERT_EQ(device->open(), IOReturn::success);

  struct Case {
    const char* what;
    std::uint8_t bmRequestType;
    std::uint8_t bRequest;
    std::uint16_t wIndex;
    bool refused;
  };
  const Case cases[] = {
      {"class request to the interface usbfs holds", 0xA1, 0x01, 0x0000, true},
      {"GET_STATUS of an endpoint of that interface", 0x82, 0x00, 0x0081, true},
      {"class request to the interface a kernel driver holds", 0xA1, 0x01, 0x0001, true},
      {"class request to the interface nobody holds", 0xA1, 0x01, 0x0002, false},
      {"GET_STATUS of an endpoint of that interface", 0x82, 0x00, 0x0083, false},
      {"vendor request to the interface usbfs holds", 0xC1, 0x01, 0x0000, false},
      {"request to the device", 0x80, 0x00, 0x0000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::uint8_t buffer[2] = {};
    DeviceRequest request;
    request.bmRequestType = c.bmRequestType;
    request.bRequest = c.bRequest;
    request.wIndex = c.wIndex;
    request.wLength = 2;
    request.data = buffer;
    request.completionTimeoutMs = 100;
    const std::int32_t result = device->deviceRequest(request);
    EXPECT_EQ(result == IOReturn::exclusiveAccess, c.refused)
        << fmt::format("0x{:08X}", static_cast<std::uint32_t>(result));
  }
}

TEST(LibusbUnderUmockdev, RequestsToInterfacesOthersHoldAreNotSent) {
  if (std::getenv(kHeldVariable) != nullptr) {
    checkHeldInterfacesInsideUmockdev();
    return;
  }
  const auto tool = testing::findProgram("umockdev-run");
  if (!tool) {
    POLLWICK_SKIP_FOR_WANT("umockdev-run is not installed.");
  }
  const fs::path folder = makePrivateTemporaryFolder("pollwick-held-");
  const fs::path file = folder / "held.umockdev";
  writeFileAtomically(file, heldInterfacesRecording());
  const auto [output, status] = testing::runUnderUmockdev(
      testing::shellQuoted(tool->string()) + " --device " + testing::shellQuoted(file.string()) + " --",
      std::string(kHeldVariable) + "=1", "LibusbUnderUmockdev.RequestsToInterfacesOthersHoldAreNotSent");
  fs::remove_all(folder);
  EXPECT_EQ(status, 0) << output;
  EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
}

}  // namespace
}  // namespace pollwick
