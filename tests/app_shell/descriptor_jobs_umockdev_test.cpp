// The cached descriptor job over the Linux backend, run again under
// umockdev-run with the recorded keyboard: the stored configuration is the
// recording's configuration set, byte for byte, and each HID interface's
// report descriptor is the report_descriptor file of its hidraw parent.
// The recording has no report_descriptor files and lists only the first
// interface, so the test adds the second interface and a HID node below
// each interface, with report descriptors of the lengths the keyboard's HID
// descriptors declare.

#include <fstream>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "external_tools.hpp"
#include "linux_app_model.hpp"
#include "pollwick/app_shell/app_model.hpp"
#include "pollwick/core/bytes/hex.hpp"
#include "test_paths.hpp"
#include "umockdev_inside_test.hpp"
#include "umockdev_recording.hpp"

namespace pollwick::descriptor_jobs_umockdev_test {

constexpr const char* childVariable = "POLLWICK_DESCRIPTOR_JOBS_UMOCKDEV_CHILD";
constexpr const char* keyboardPath = "/devices/pci0000:00/0000:00:1a.0/usb1/1-1/1-1.5/1-1.5.4/1-1.5.4.2";

// The boot keyboard's report descriptor (63 bytes) and a consumer-control
// one of 100 bytes, the lengths the recorded HID descriptors declare.
Bytes keyboardReport() {
  return *Hex::parse(
      "05 01 09 06 A1 01 05 07 19 E0 29 E7 15 00 25 01 75 01 95 08 81 02 95 01 75 08 81 01 95 05 75 01 05 08 19 01 "
      "29 05 91 02 95 01 75 03 91 01 95 06 75 08 15 00 25 65 05 07 19 00 29 65 81 00 C0");
}
Bytes consumerReport() {
  Bytes out = *Hex::parse(
      "05 0C 09 01 A1 01 85 01 15 00 26 FF 03 19 00 2A FF 03 75 10 95 01 81 00 C0 05 01 09 80 A1 01 85 02 15 00 25 "
      "01 09 81 09 82 09 83 75 01 95 03 81 02 95 05 81 01 C0 06 00 FF 09 01 A1 01 85 03 15 00 26 FF 00 75 08 95 10 "
      "09 02 B1 02 C0");
  // Padded with Push/Pop pairs to the declared 100 bytes.
  while (out.size() < 100) {
    out.push_back(out.size() % 2 == 0 ? 0xA4 : 0xB4);
  }
  return out;
}

// The second interface and a HID node below each interface, in umockdev's
// format.
std::string supplement() {
  const std::string second = std::string(keyboardPath) + "/1-1.5.4.2:1.1";
  std::string out = fmt::format(
      "P: {}\nE: DEVTYPE=usb_interface\nE: DRIVER=usbhid\nE: INTERFACE=3/0/0\nE: SUBSYSTEM=usb\n"
      "A: bAlternateSetting= 0\nA: bInterfaceClass=03\nA: bInterfaceNumber=01\nA: bInterfaceProtocol=00\n"
      "A: bInterfaceSubClass=00\nA: bNumEndpoints=01\n\n",
      second);
  const auto hid = [&](const std::string& interface, int n, const Bytes& report) {
    out += fmt::format(
        "P: {}/0003:05F3:0007.000{}\nE: DRIVER=hid-generic\nE: HID_ID=0003:000005F3:00000007\n"
        "E: HID_NAME=Kinesis Keyboard\nE: SUBSYSTEM=hid\nH: report_descriptor={}\n\n",
        interface, n, Hex::string(report, ""));
  };
  hid(std::string(keyboardPath) + "/1-1.5.4.2:1.0", 1, keyboardReport());
  hid(second, 2, consumerReport());
  return out;
}

class CachedJobInsideUmockdev : public ::testing::Test {
 public:
  explicit CachedJobInsideUmockdev(std::filesystem::path recording) : recording_(std::move(recording)) {}

  void TestBody() override {
    // The keyboard's device descriptor and configuration set as recorded:
    // its descriptors file, 18 bytes and the rest.
    Bytes device;
    Bytes configuration;
    for (const auto& d : testing::readUmockdevRecording(recording_)) {
      if (d.path != keyboardPath) continue;
      device.assign(d.descriptors.begin(), d.descriptors.begin() + 18);
      configuration.assign(d.descriptors.begin() + 18, d.descriptors.end());
    }
    ASSERT_FALSE(configuration.empty());

    testing::LinuxAppModel machine;
    auto& model = machine.model;
    const auto runUntil = [&](auto done) { machine.runUntil(done); };
    const auto keyboard = [&]() -> std::optional<USBDevice> {
      for (const USBDevice& d : model->devices()) {
        if (d.vidPidText() == "05F3:0007") return d;
      }
      return std::nullopt;
    };
    runUntil([&] { return keyboard().has_value(); });
    ASSERT_TRUE(keyboard().has_value());
    bool done = false;
    model->loadCachedDescriptors(*keyboard(), [&] { done = true; });
    runUntil([&] { return done; });
    ASSERT_TRUE(done);

    const DeviceDescriptors& stored = model->descriptors().at(keyboard()->id);
    EXPECT_TRUE(stored.errors.empty());
    ASSERT_EQ(stored.blobs.size(), 4u);
    EXPECT_EQ(stored.blobs[0].title, "Configuration 1");
    EXPECT_EQ(stored.blobs[0].bytes, configuration);
    EXPECT_EQ(stored.blobs[1].title, "Device (cached)");
    EXPECT_EQ(stored.blobs[1].bytes, device);
    EXPECT_EQ(stored.blobs[2].title, "HID Report (Interface 0)");
    EXPECT_EQ(stored.blobs[2].bytes, keyboardReport());
    EXPECT_EQ(stored.blobs[3].title, "HID Report (Interface 1)");
    EXPECT_EQ(stored.blobs[3].bytes, consumerReport());
  }

 private:
  std::filesystem::path recording_;
};

const bool insideRegistered = testing::registerInsideTest<CachedJobInsideUmockdev>(
    childVariable, "CachedJobInsideUmockdev", "KeyboardBuffersAreTheRecordedBytes", __FILE__, __LINE__);

TEST(DescriptorJobsUnderUmockdev, TheKeyboardsCachedBuffersAreItsRecordedBytes) {
  if (insideRegistered) GTEST_SKIP() << "inside umockdev";
  POLLWICK_REQUIRE_FIXTURES();
  POLLWICK_REQUIRE_TOOLS("umockdev-run");
  const auto recording = testing::fixturesDir() / "devices" / "usbkbd.umockdev";
  testing::TemporaryFolder folder;
  const auto extra = folder.path() / "keyboard-hid.umockdev";
  std::ofstream(extra) << supplement();
  testing::expectInsidePasses("umockdev-run --device " + testing::shellQuoted(recording.string()) + " --device " +
                                  testing::shellQuoted(extra.string()) + " --",
                              childVariable, recording, "CachedJobInsideUmockdev");
}

}  // namespace pollwick::descriptor_jobs_umockdev_test
