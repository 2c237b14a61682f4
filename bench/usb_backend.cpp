// Listing the attached devices with all their facts, target under 5 ms for
// 20 devices:
//
//   BM_ListTwentyDevices, BM_TopologyOfTwentyDevices: the simulated bus (a
//     hub and 19 devices behind it, each with interfaces and strings).
//   BM_LinuxListTwentyDevices: the Linux backend (sysfs read directly) under
//     umockdev-run, over a mocked sysfs of 20 devices on two buses that this
//     file writes (hubs two deep, HID, storage, serial and vendor devices;
//     see `twentyDeviceBus`). The listing runs in a copy of this binary
//     started under umockdev-run, which also times `lsusb` (without -v) over
//     the same sysfs: counters `list_ms`, `lsusb_ms` and `times_faster`.
//     Target: under 5 ms and faster than lsusb. No udev monitor runs, so
//     every listing reads sysfs afresh.
//   BM_LinuxListTwentyDevicesMonitored: in the same child, the listing while
//     the registry's udev monitor runs, after a first listing: the registry
//     answers from what it keeps (only what changes without an event is
//     read again); counter `list_monitored_ms` beside the same `lsusb_ms`.
//   BM_LinuxAddEventOnTwentyDevices: under umockdev-wrapper, the same 20
//     devices in a test bed; one device is removed and added again, and the
//     counter `add_ms` is the median time from its "add" uevent to the
//     `connected` event of the backend's stream.
//
// Without umockdev-run (or umockdev-wrapper) the Linux benchmarks are skipped
// with a message. POLLWICK_BENCH_SMOKE=1 makes them list, run lsusb and add
// a device only a few times. POLLWICK_BENCH_LISTINGS,
// POLLWICK_BENCH_MONITORED_LISTINGS, POLLWICK_BENCH_LSUSB_RUNS and
// POLLWICK_BENCH_ADDS set the child's counts; for counting system calls it
// runs on its own:
//
//   POLLWICK_BENCH_UMOCKDEV=write:bus.umockdev bench_usb_backend --benchmark_filter=UmockdevChild
//   strace -c -f umockdev-run --device bus.umockdev -- env POLLWICK_BENCH_UMOCKDEV=list
//     POLLWICK_BENCH_LISTINGS=11 POLLWICK_BENCH_MONITORED_LISTINGS=1 POLLWICK_BENCH_LSUSB_RUNS=0
//     bench_usb_backend --benchmark_filter=UmockdevChild
//
// (the second is one command line). The difference from a run with
// POLLWICK_BENCH_LISTINGS=1 is the cost of ten listings; with
// POLLWICK_BENCH_LISTINGS=1 and POLLWICK_BENCH_MONITORED_LISTINGS=11 against
// 1, of ten listings while the monitor runs. Under umockdev every
// file opened costs about six system calls, over half of them the mock
// library's own (signal masks, a check of its "disabled" flag).

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "bench_support.hpp"
#include "pollwick/core/files.hpp"
#include "pollwick/usb_access/linux_usb_registry.hpp"
#include "pollwick/usb_access_simulator/simulated_usb_bus.hpp"
#include "pollwick/usb_access/usb_backend.hpp"
#include "umockdev_child.hpp"

extern char** environ;

namespace {

using namespace pollwick;
using namespace std::chrono_literals;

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


// ---- The mocked sysfs of the Linux benchmarks -----------------------------

struct Endpoint {
  std::uint8_t address;
  std::uint8_t attributes;  // 2 bulk, 3 interrupt
  std::uint16_t maxPacketSize;
  std::uint8_t interval;
};

struct InterfaceModel {
  std::uint8_t interfaceClass, subClass, protocol;
  const char* driver;  // null: none bound
  const char* hidDriver;  // HID interfaces: the HID device's driver
  std::vector<Endpoint> endpoints;
  std::vector<std::uint8_t> report;  // HID interfaces: the report descriptor
};

struct DeviceModel {
  const char* manufacturer;
  const char* product;
  std::uint16_t vendor, productID, bcdDevice;
  std::uint8_t deviceClass, subClass, protocol, maxPacketSize0;
  const char* removable;
  std::vector<InterfaceModel> interfaces;
};

const std::vector<std::uint8_t> keyboardReport = {
    0x05, 0x01, 0x09, 0x06, 0xa1, 0x01, 0x05, 0x07, 0x19, 0xe0, 0x29, 0xe7, 0x15, 0x00, 0x25, 0x01,
    0x75, 0x01, 0x95, 0x08, 0x81, 0x02, 0x95, 0x01, 0x75, 0x08, 0x81, 0x01, 0x95, 0x05, 0x75, 0x01,
    0x05, 0x08, 0x19, 0x01, 0x29, 0x05, 0x91, 0x02, 0x95, 0x01, 0x75, 0x03, 0x91, 0x01, 0x95, 0x06,
    0x75, 0x08, 0x15, 0x00, 0x25, 0x65, 0x05, 0x07, 0x19, 0x00, 0x29, 0x65, 0x81, 0x00, 0xc0};
const std::vector<std::uint8_t> mouseReport = {
    0x05, 0x01, 0x09, 0x02, 0xa1, 0x01, 0x09, 0x01, 0xa1, 0x00, 0x05, 0x09, 0x19, 0x01, 0x29, 0x03, 0x15, 0x00,
    0x25, 0x01, 0x95, 0x03, 0x75, 0x01, 0x81, 0x02, 0x95, 0x01, 0x75, 0x05, 0x81, 0x01, 0x05, 0x01, 0x09, 0x30,
    0x09, 0x31, 0x09, 0x38, 0x15, 0x81, 0x25, 0x7f, 0x75, 0x08, 0x95, 0x03, 0x81, 0x06, 0xc0, 0xc0};

DeviceModel hubModel() {
  return {"Generic", "USB2.1 Hub", 0x05e3, 0x0610, 0x6060, 9, 0, 1, 64, "unknown",
          {{9, 0, 0, "hub", nullptr, {{0x81, 3, 1, 12}}, {}}}};
}

// The kinds of leaf device, in turn.
std::vector<DeviceModel> leafModels() {
  return {
      {"Quillory", "Compact Keyboard", 0x1209, 0x2301, 0x0110, 0, 0, 0, 8, "removable",
       {{3, 1, 1, "usbhid", "hid-generic", {{0x81, 3, 8, 10}}, keyboardReport}}},
      {"Quillory", "Optical Mouse", 0x1209, 0x2302, 0x0200, 0, 0, 0, 8, "removable",
       {{3, 1, 2, "usbhid", "hid-generic", {{0x81, 3, 4, 10}}, mouseReport}}},
      {"Tarnfield", "Flash Drive", 0x1209, 0x3401, 0x1100, 0, 0, 0, 64, "removable",
       {{8, 6, 0x50, "usb-storage", nullptr, {{0x81, 2, 512, 0}, {0x02, 2, 512, 0}}, {}}}},
      {"Tarnfield", "Serial Adapter", 0x1209, 0x3402, 0x0100, 2, 0, 0, 64, "removable",
       {{2, 2, 1, "cdc_acm", nullptr, {{0x83, 3, 16, 16}}, {}},
        {10, 0, 0, "cdc_acm", nullptr, {{0x01, 2, 512, 0}, {0x82, 2, 512, 0}}, {}}}},
      {"Brackwell Labs", "Data Logger", 0x1209, 0x4501, 0x0003, 0xff, 0, 0, 64, "fixed",
       {{0xff, 0, 0, nullptr, nullptr, {{0x01, 2, 512, 0}, {0x81, 2, 512, 0}}, {}},
        {3, 0, 0, "usbhid", "hid-generic", {{0x82, 3, 64, 1}}, keyboardReport}}},
  };
}

std::string hexText(const std::vector<std::uint8_t>& bytes) {
  std::string out;
  for (std::uint8_t b : bytes) out += fmt::format("{:02X}", b);
  return out;
}

void putLE16(std::vector<std::uint8_t>& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value & 0xff));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}

// The device descriptor and configuration descriptor set, as sysfs's
// "descriptors" file holds them.
std::vector<std::uint8_t> descriptors(const DeviceModel& d, std::uint16_t bcdUSB) {
  std::vector<std::uint8_t> out = {18, 1};
  putLE16(out, bcdUSB);
  out.insert(out.end(), {d.deviceClass, d.subClass, d.protocol, d.maxPacketSize0});
  putLE16(out, d.vendor);
  putLE16(out, d.productID);
  putLE16(out, d.bcdDevice);
  out.insert(out.end(), {1, 2, 3, 1});
  std::vector<std::uint8_t> body;
  std::uint8_t number = 0;
  for (const InterfaceModel& i : d.interfaces) {
    body.insert(body.end(), {9, 4, number++, 0, static_cast<std::uint8_t>(i.endpoints.size()), i.interfaceClass,
                             i.subClass, i.protocol, 0});
    if (i.interfaceClass == 3) {
      body.insert(body.end(), {9, 0x21, 0x11, 0x01, 0, 1, 0x22});
      putLE16(body, static_cast<std::uint16_t>(i.report.size()));
    }
    for (const Endpoint& e : i.endpoints) {
      body.insert(body.end(), {7, 5, e.address, e.attributes});
      putLE16(body, e.maxPacketSize);
      body.push_back(e.interval);
    }
  }
  out.insert(out.end(), {9, 2});
  putLE16(out, static_cast<std::uint16_t>(9 + body.size()));
  out.insert(out.end(), {static_cast<std::uint8_t>(d.interfaces.size()), 1, 0, 0xa0, 50});
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// "../" up to /sys from a device folder below /sys.
std::string upToSys(const std::string& path) {
  std::string out;
  for (char c : path) {
    if (c == '/') out += "../";
  }
  return out;
}

struct MockedDevice {
  std::string syspath;  // "/sys/devices/..."
  std::string text;     // its blocks, itself last (umockdev-record's order)
};

struct MockedBus {
  std::string text;
  std::vector<MockedDevice> devices;  // not the root hubs
};

class BusWriter {
 public:
  // A root hub on a PCI host controller.
  void controller(int bus, const std::string& pci, const char* pciDriver, const char* hcd, int ports) {
    const std::string path = "/devices/pci0000:00/" + pci;
    DeviceModel root{"Linux 6.8.0 " , "", 0x1d6b, 0x0002, 0x0608, 9, 0, 1, 64, "unknown",
                     {{9, 0, 0, "hub", nullptr, {{0x81, 3, 4, 12}}, {}}}};
    const std::string manufacturer = std::string("Linux 6.8.0 ") + hcd;
    root.manufacturer = manufacturer.c_str();
    const std::string product = bus == 1 ? "EHCI Host Controller" : "xHCI Host Controller";
    root.product = product.c_str();
    std::string text = usbDevice(path + fmt::format("/usb{}", bus), bus, 1, "0", root, pci, ports, "480");
    text += fmt::format("P: {}\nE: DRIVER={}\nE: PCI_CLASS=C0320\nE: SUBSYSTEM=pci\nA: class=0x0c0320\n"
                        "L: driver={}bus/pci/drivers/{}\nA: vendor=0x8086\nA: device=0x1e26\n\n",
                        path, pciDriver, upToSys(path), pciDriver);
    tail_ += text;
  }

  // A device at `bus`-`ports` (a hub when `ports` > 0).
  void device(int bus, const std::string& portPath, const DeviceModel& model, int ports, const char* speed) {
    const std::string parent = portPath.find('.') == std::string::npos
                                   ? fmt::format("usb{}", bus)
                                   : fmt::format("{}-{}", bus, portPath.substr(0, portPath.rfind('.')));
    const std::string path = pathOf(bus, parent) + fmt::format("/{}-{}", bus, portPath);
    paths_[fmt::format("{}-{}", bus, portPath)] = path;
    const int devnum = ++devnums_[bus];
    std::string text = usbDevice(path, bus, devnum, portPath, model, fmt::format("SN{:04X}{:02d}", model.productID, devnum),
                                 ports, speed);
    body_ += text;
    if (ports == 0) bus_.devices.push_back({"/sys" + path, text});
  }

  MockedBus finish() {
    bus_.text = body_ + tail_;
    return std::move(bus_);
  }

 private:
  std::string pathOf(int bus, const std::string& name) {
    if (name.rfind("usb", 0) == 0) return bus == 1 ? "/devices/pci0000:00/0000:00:1a.0/usb1" : "/devices/pci0000:00/0000:00:14.0/usb2";
    return paths_.at(name);
  }

  std::string usbDevice(const std::string& path, int bus, int devnum, const std::string& devpath,
                        const DeviceModel& d, const std::string& serial, int ports, const char* speed) {
    const std::string sysname = path.substr(path.rfind('/') + 1);
    const std::vector<std::uint8_t> bytes = descriptors(d, 0x0200);
    std::string text;
    for (std::size_t n = 0; n < d.interfaces.size(); ++n) {
      const InterfaceModel& i = d.interfaces[n];
      const std::string interfacePrefix = sysname.rfind("usb", 0) == 0 ? fmt::format("{}-0", bus) : sysname;
      const std::string ipath = fmt::format("{}/{}:1.{}", path, interfacePrefix, n);
      if (!i.report.empty()) {
        ++hidNumber_;
        const std::string hid = fmt::format("{}/0003:{:04X}:{:04X}.{:04X}", ipath, d.vendor, d.productID, hidNumber_);
        const int minor = hidraws_++;
        text += fmt::format("P: {}/hidraw/hidraw{}\nN: hidraw{}\nE: DEVNAME=/dev/hidraw{}\nE: MAJOR=241\nE: MINOR={}\n"
                            "E: SUBSYSTEM=hidraw\nA: dev=241:{}\n\n",
                            hid, minor, minor, minor, minor, minor);
        text += fmt::format("P: {}\nE: DRIVER={}\nE: HID_ID=0003:{:08X}:{:08X}\nE: HID_NAME={} {}\n"
                            "E: HID_PHYS=usb-{}-{}/input{}\nE: HID_UNIQ={}\nE: MODALIAS=hid:b0003g0001v{:08X}p{:08X}\n"
                            "E: SUBSYSTEM=hid\nL: driver={}bus/hid/drivers/{}\nA: country=00\nH: report_descriptor={}\n\n",
                            hid, i.hidDriver, d.vendor, d.productID, d.manufacturer, d.product,
                            bus == 1 ? "0000:00:1a.0" : "0000:00:14.0", devpath, n, serial, d.vendor, d.productID,
                            upToSys(hid), i.hidDriver, hexText(i.report));
      }
      text += fmt::format("P: {}\nE: DEVTYPE=usb_interface\n", ipath);
      if (i.driver != nullptr) text += fmt::format("E: DRIVER={}\n", i.driver);
      const std::string modalias =
          fmt::format("usb:v{:04X}p{:04X}d{:04X}dc{:02X}dsc{:02X}dp{:02X}ic{:02X}isc{:02X}ip{:02X}in{:02X}", d.vendor,
                      d.productID, d.bcdDevice, d.deviceClass, d.subClass, d.protocol, i.interfaceClass, i.subClass,
                      i.protocol, n);
      text += fmt::format("E: INTERFACE={}/{}/{}\nE: MODALIAS={}\nE: PRODUCT={:x}/{:x}/{:x}\nE: SUBSYSTEM=usb\n"
                          "E: TYPE={}/{}/{}\nA: bAlternateSetting= 0\nA: bInterfaceClass={:02x}\n"
                          "A: bInterfaceNumber={:02x}\nA: bInterfaceProtocol={:02x}\nA: bInterfaceSubClass={:02x}\n"
                          "A: bNumEndpoints={:02x}\n",
                          i.interfaceClass, i.subClass, i.protocol, modalias, d.vendor, d.productID, d.bcdDevice,
                          d.deviceClass, d.subClass, d.protocol, i.interfaceClass, n, i.protocol, i.subClass,
                          i.endpoints.size());
      if (i.driver != nullptr) text += fmt::format("L: driver={}bus/usb/drivers/{}\n", upToSys(ipath), i.driver);
      text += fmt::format("A: modalias={}\nA: supports_autosuspend=1\n\n", modalias);
    }
    const int minor = (bus - 1) * 128 + devnum - 1;
    text += fmt::format("P: {}\nN: bus/usb/{:03d}/{:03d}={}\nE: BUSNUM={:03d}\nE: DEVNAME=/dev/bus/usb/{:03d}/{:03d}\n"
                        "E: DEVNUM={:03d}\nE: DEVTYPE=usb_device\nE: DRIVER=usb\nE: MAJOR=189\nE: MINOR={}\n"
                        "E: PRODUCT={:x}/{:x}/{:x}\nE: SUBSYSTEM=usb\nE: TYPE={}/{}/{}\n",
                        path, bus, devnum, hexText(bytes), bus, bus, devnum, devnum, minor, d.vendor, d.productID,
                        d.bcdDevice, d.deviceClass, d.subClass, d.protocol);
    text += fmt::format(
        "A: authorized=1\nA: avoid_reset_quirk=0\nA: bConfigurationValue=1\nA: bDeviceClass={:02x}\n"
        "A: bDeviceProtocol={:02x}\nA: bDeviceSubClass={:02x}\nA: bMaxPacketSize0={}\nA: bMaxPower=100mA\n"
        "A: bNumConfigurations=1\nA: bNumInterfaces={:2d}\nA: bcdDevice={:04x}\nA: bmAttributes=a0\n"
        "A: busnum={}\\n\nA: configuration=\nH: descriptors={}\nA: dev=189:{}\nA: devnum={}\\n\nA: devpath={}\n"
        "L: driver={}bus/usb/drivers/usb\nA: idProduct={:04x}\nA: idVendor={:04x}\nA: ltm_capable=no\n"
        "A: manufacturer={}\\n\nA: maxchild={}\nA: product={}\\n\nA: quirks=0x0\nA: removable={}\\n\n"
        "A: rx_lanes=1\\n\nA: serial={}\\n\nA: speed={}\\n\nA: tx_lanes=1\\n\nA: urbnum=42\nA: version= 2.00\\n\n\n",
        d.deviceClass, d.protocol, d.subClass, d.maxPacketSize0, d.interfaces.size(), d.bcdDevice, bus,
        hexText(bytes), minor, devnum, devpath, upToSys(path), d.productID, d.vendor, d.manufacturer, ports,
        d.product, d.removable, serial, speed);
    return text;
  }

  MockedBus bus_;
  std::string body_;
  std::string tail_;
  std::map<std::string, std::string> paths_;
  std::map<int, int> devnums_{{1, 1}, {2, 1}};
  int hidNumber_ = 0;
  int hidraws_ = 0;
};

// 20 devices on two buses: on bus 1 a hub with three devices and a second
// hub of four; on bus 2 six devices and a hub of four. Leaf devices take the
// kinds of `leafModels` in turn.
MockedBus twentyDeviceBus() {
  const auto leaves = leafModels();
  std::size_t next = 0;
  const auto leaf = [&]() -> const DeviceModel& { return leaves[next++ % leaves.size()]; };
  BusWriter w;
  w.device(1, "1", hubModel(), 4, "480");
  for (const char* port : {"1.1", "1.2", "1.3"}) w.device(1, port, leaf(), 0, "12");
  w.device(1, "1.4", hubModel(), 4, "480");
  for (const char* port : {"1.4.1", "1.4.2", "1.4.3", "1.4.4"}) w.device(1, port, leaf(), 0, "12");
  for (const char* port : {"1", "2", "3", "4", "5", "6"}) w.device(2, port, leaf(), 0, "480");
  w.device(2, "7", hubModel(), 4, "480");
  for (const char* port : {"7.1", "7.2", "7.3", "7.4"}) w.device(2, port, leaf(), 0, "12");
  w.controller(1, "0000:00:1a.0", "ehci-pci", "ehci_hcd", 2);
  w.controller(2, "0000:00:14.0", "xhci_hcd", "xhci-hcd", 8);
  return w.finish();
}

// ---- Inside umockdev: the child's measurements ----------------------------

constexpr const char* childVariable = "POLLWICK_BENCH_UMOCKDEV";
constexpr std::size_t expectedDevices = 20;

double milliseconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

int countFrom(const char* variable, int otherwise) {
  const char* value = std::getenv(variable);
  return value != nullptr && *value != '\0' ? std::atoi(value) : otherwise;
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Runs lsusb once, its output thrown away; its wall time in ms, or -1.
double timeLsusb() {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  char name[] = "lsusb";
  char* argv[] = {name, nullptr};
  pid_t pid = 0;
  const auto start = std::chrono::steady_clock::now();
  const int failed = posix_spawnp(&pid, "lsusb", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  const double elapsed = milliseconds(std::chrono::steady_clock::now() - start);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? elapsed : -1;
}

// The mean time of `count` listings.
double timeListings(PlatformUSBBackend& backend, int count) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < count; ++i) benchmark::DoNotOptimize(backend.devices());
  return count > 0 ? milliseconds(std::chrono::steady_clock::now() - start) / count : 0;
}

// Under umockdev-run: the mean time of a listing (after a first one), of a
// listing while a udev monitor runs (after a first one, which fills what the
// registry keeps) and of an lsusb run.
void listChild() {
  const int listings = countFrom("POLLWICK_BENCH_LISTINGS", pollwick::bench::sized(200, 3));
  const int monitoredListings = countFrom("POLLWICK_BENCH_MONITORED_LISTINGS", pollwick::bench::sized(200, 3));
  const int lsusbRuns = countFrom("POLLWICK_BENCH_LSUSB_RUNS", pollwick::bench::sized(20, 1));
  const USBBackendPlatform platform = linuxUSBBackendPlatform();
  PlatformUSBBackend backend(platform, nullptr);
  const std::size_t devices = backend.devices().size();
  const double listMs = timeListings(backend, listings - 1);

  // The registry's own notifications (no hot-plug monitor, whose re-readings
  // would run beside the listings); their handlers never run.
  std::vector<RegistryEntryID> present;
  std::unique_ptr<DeviceNotifications> registration;
  const std::int32_t code = platform.notifications->addDeviceNotifications(
      RegistryClass::usbHostDevice, std::make_shared<ManualExecutor>(), [](RegistryEntryID) {},
      [](RegistryEntryID) {}, present, registration);
  // (No monitor: no monitored devices, and that benchmark is skipped.)
  const bool monitored = code == 0 && registration;
  const std::size_t monitoredDevices = !monitored ? 0 : monitoredListings > 0 ? backend.devices().size() : devices;
  const double monitoredMs = monitored ? timeListings(backend, monitoredListings - 1) : 0;
  registration.reset();
  double lsusbMs = 0;
  for (int i = 0; i < lsusbRuns; ++i) {
    const double once = timeLsusb();
    if (once < 0) {
      lsusbMs = -1;
      break;
    }
    lsusbMs += once / lsusbRuns;
  }
  std::printf("probe devices=%zu monitored_devices=%zu list_ms=%.4f list_monitored_ms=%.4f lsusb_ms=%.4f\n", devices,
              monitoredDevices, listMs, monitoredMs, lsusbMs);
}

// Under umockdev-wrapper: the 20 devices in a test bed, then the last one
// removed and added again; the median time from its "add" uevent to its
// `connected` event.
void addChild() {
  const int cycles = countFrom("POLLWICK_BENCH_ADDS", pollwick::bench::sized(15, 1));
  const MockedBus bus = twentyDeviceBus();
  testing::UmockdevTestbed testbed;
  if (!testbed.ready() || !testbed.add(bus.text)) {
    std::printf("probe error=test-bed\n");
    return;
  }
  PlatformUSBBackend backend(linuxUSBBackendPlatform(), nullptr);
  auto stream = backend.events();
  std::size_t connected = 0;
  while (connected < expectedDevices) {
    auto event = testing::nextChange(*stream);
    if (!event || !std::holds_alternative<USBDeviceEvent::Connected>(event->event)) break;
    ++connected;
  }
  const MockedDevice& device = bus.devices.back();
  // Added again without its device nodes, which the test bed keeps.
  std::string again;
  for (const std::string& line : testing::splitText(device.text, '\n')) {
    if (line.rfind("N: ", 0) != 0) again += line + "\n";
  }
  std::vector<double> times;
  for (int i = 0; i < cycles && connected == expectedDevices; ++i) {
    testbed.uevent(device.syspath, "remove");
    // Everything below the device first: the test bed removes one folder and
    // its links at a time.
    for (const std::string& line : testing::splitText(device.text, '\n')) {
      if (line.rfind("P: ", 0) == 0) testbed.remove("/sys" + line.substr(3));
    }
    auto gone = testing::nextChange(*stream);
    if (!gone || !std::holds_alternative<USBDeviceEvent::Disconnected>(gone->event)) break;
    testbed.add(again);
    const auto start = std::chrono::steady_clock::now();
    testbed.uevent(device.syspath, "add");
    auto back = testing::nextChange(*stream);
    if (!back || !std::holds_alternative<USBDeviceEvent::Connected>(back->event)) break;
    times.push_back(milliseconds(std::chrono::steady_clock::now() - start));
  }
  std::printf("probe devices=%zu adds=%zu add_ms=%.4f\n", connected, times.size(), median(times));
}

void umockdevChild(benchmark::State& state, const std::string& mode) {
  for (auto _ : state) {
  }
  if (mode == "list") listChild();
  if (mode == "add") addChild();
  if (mode.rfind("write:", 0) == 0) writeFileAtomically(mode.substr(6), std::string_view(twentyDeviceBus().text));
  std::fflush(stdout);
}

// In the copy of this binary started under umockdev, the child benchmark.
const bool childRegistered = [] {
  const char* mode = std::getenv(childVariable);
  if (mode == nullptr || *mode == '\0') return false;
  benchmark::RegisterBenchmark("UmockdevChild", [m = std::string(mode)](benchmark::State& state) {
    umockdevChild(state, m);
  })->Iterations(1);
  return true;
}();

// ---- Outside: running the child --------------------------------------------

struct ChildFigures {
  std::string wanting;  // the tool this machine lacks, when it does
  std::string failure;  // why the child gave no figures
  std::map<std::string, double> values;
};

// Runs the child in `mode` under `wrapper` (a command prefix) and reads its
// "probe" line.
ChildFigures runChild(const char* tool, const std::string& wrapper, const std::string& mode) {
  ChildFigures figures;
  std::string missing;
  if (!testing::toolsPresent({tool}, missing)) {
    figures.wanting = missing + " is not installed";
    return figures;
  }
  const auto [output, status] = testing::runSelfUnder(
      wrapper, std::string(childVariable) + "=" + mode, "--benchmark_filter=^UmockdevChild/");
  const auto at = output.find("probe ");
  if (status != 0 || at == std::string::npos) {
    figures.failure = "the child under " + std::string(tool) + " failed: " + output.substr(0, 400);
    return figures;
  }
  const std::string line = output.substr(at + 6, output.find('\n', at) - at - 6);
  for (const std::string& field : testing::splitText(line, ' ')) {
    const auto equals = field.find('=');
    if (equals == std::string::npos) continue;
    const std::string value = field.substr(equals + 1);
    if (field.compare(0, equals, "error") == 0) figures.failure = "the child failed: " + value;
    figures.values[field.substr(0, equals)] = std::atof(value.c_str());
  }
  return figures;
}

const ChildFigures& listFigures() {
  static const ChildFigures figures = [] {
    testing::TemporaryFolder folder("pollwick-bench-");
    const auto file = folder.path() / "twenty-devices.umockdev";
    writeFileAtomically(file, std::string_view(twentyDeviceBus().text));
    return runChild("umockdev-run", "umockdev-run --device " + testing::shellQuoted(file.string()) + " --", "list");
  }();
  return figures;
}

const ChildFigures& addFigures() {
  static const ChildFigures figures = runChild("umockdev-wrapper", "umockdev-wrapper", "add");
  return figures;
}

// The list child's listing time `key` (its devices counted in `devicesKey`),
// beside lsusb's.
void reportListing(benchmark::State& state, const char* devicesKey, const char* key) {
  const ChildFigures& f = listFigures();
  if (!f.wanting.empty()) {
    bench::skipForWant(state, f.wanting);
    return;
  }
  if (!f.failure.empty()) {
    state.SkipWithError(f.failure.c_str());
    return;
  }
  if (f.values.at(devicesKey) != expectedDevices) {
    state.SkipWithError("the mocked sysfs did not list 20 devices");
    return;
  }
  const double list = f.values.at(key);
  const double lsusb = f.values.at("lsusb_ms");
  for (auto _ : state) state.SetIterationTime(list / 1000);
  state.counters[key] = list;
  state.counters["lsusb_ms"] = lsusb;
  if (lsusb > 0 && list > 0) state.counters["times_faster"] = lsusb / list;
}

void BM_LinuxListTwentyDevices(benchmark::State& state) { reportListing(state, "devices", "list_ms"); }
BENCHMARK(BM_LinuxListTwentyDevices)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_LinuxListTwentyDevicesMonitored(benchmark::State& state) {
  reportListing(state, "monitored_devices", "list_monitored_ms");
}
BENCHMARK(BM_LinuxListTwentyDevicesMonitored)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_LinuxAddEventOnTwentyDevices(benchmark::State& state) {
  const ChildFigures& f = addFigures();
  if (!f.wanting.empty()) {
    bench::skipForWant(state, f.wanting);
    return;
  }
  if (!f.failure.empty()) {
    state.SkipWithError(f.failure.c_str());
    return;
  }
  if (f.values.at("devices") != expectedDevices || f.values.at("adds") < 1) {
    state.SkipWithError("the test bed did not show 20 devices or an arrival");
    return;
  }
  const double add = f.values.at("add_ms");
  for (auto _ : state) state.SetIterationTime(add / 1000);
  state.counters["add_ms"] = add;
}
BENCHMARK(BM_LinuxAddEventOnTwentyDevices)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
