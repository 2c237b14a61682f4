// The C and C++ samples: their text, and the programs built with the system's
// compilers against Debian's libusb and hidapi headers, linked to a fake of
// both and run.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "codegen_test_profiles.hpp"
#include "pollwick/codegen/sdk_generator.hpp"
#include "sample_runs.hpp"
#include "test_paths.hpp"

namespace pollwick::c_sample_test {

using namespace codegen_test;
namespace fs = std::filesystem;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

CodegenItem itemOf(CommandDefinition command, std::vector<std::string> words = {"x"}) {
  return {std::move(command), std::move(words)};
}

std::string functionText(const CodegenItem& item) {
  std::string out;
  for (const std::string& line : SDKGenerator::cCommandFunction(item)) out += line + "\n";
  return out;
}

TEST(CSample, FlavoursDifferOnlyInSleepAndFeatureTest) {
  const DeviceProfile profile = mixedProfile();
  const GeneratedCode c = generateFixed(profile, CodegenLanguage::c);
  const GeneratedCode cpp = generateFixed(profile, CodegenLanguage::cpp);
  const std::size_t cTable = c.source.find("static int open_device");
  const std::size_t cppTable = cpp.source.find("static int open_device");
  ASSERT_NE(cTable, std::string::npos);
  EXPECT_EQ(c.source.substr(cTable), cpp.source.substr(cppTable));
  EXPECT_TRUE(contains(c.source, "#define _POSIX_C_SOURCE 200809L"));
  EXPECT_FALSE(contains(cpp.source, "_POSIX_C_SOURCE"));
  EXPECT_TRUE(contains(cpp.source, "std::this_thread::sleep_for(std::chrono::milliseconds(ms));"));
  EXPECT_EQ(c.notes[0],
            "Build: cc device_sample.c $(pkg-config --cflags --libs hidapi-hidraw) $(pkg-config --cflags --libs "
            "libusb-1.0) -o device_sample");
  EXPECT_EQ(cpp.notes[0],
            "Build: c++ -std=c++17 device_sample.cpp $(pkg-config --cflags --libs hidapi-hidraw) $(pkg-config --cflags "
            "--libs libusb-1.0) -o device_sample");
  EXPECT_EQ(c.libraries, (std::vector<std::string>{"libhidapi-dev (apt install libhidapi-dev)",
                                                   "libusb-1.0-0-dev (apt install libusb-1.0-0-dev)"}));
  EXPECT_EQ(c.notes[1],
            "Linux: add a udev rule for non-root access, e.g. SUBSYSTEM==\"usb\", ATTRS{idVendor}==\"04a4\", "
            "ATTRS{idProduct}==\"005b\", MODE=\"0660\", TAG+=\"uaccess\" (hidraw nodes need a matching "
            "KERNEL==\"hidraw*\" rule), then reload with udevadm control --reload.");
  EXPECT_EQ(c.notes.size(), 3u);
  EXPECT_TRUE(contains(c.source, "#define VENDOR_ID 0x04A4\n#define PRODUCT_ID 0x005B\n"));
}

TEST(CSample, LibrariesAndNotesByPlatform) {
  const DeviceProfile hid = hidOnlyProfile();
  const GeneratedCode linuxHID = generateFixed(hid, CodegenLanguage::c);
  EXPECT_EQ(linuxHID.libraries, std::vector<std::string>{"libhidapi-dev (apt install libhidapi-dev)"});
  EXPECT_TRUE(contains(linuxHID.notes[1], "Linux: add a udev rule"));  // unconditional on Linux
  EXPECT_FALSE(contains(linuxHID.source, "libusb"));

  const GeneratedCode mac = generateFixed(hid, CodegenLanguage::c, CodegenPlatform::macOS);
  EXPECT_EQ(mac.notes[0], "Build: cc device_sample.c $(pkg-config --cflags --libs hidapi) -o device_sample");

  const GeneratedCode windows = generateFixed(pipesOnlyProfile(), CodegenLanguage::cpp, CodegenPlatform::windows);
  EXPECT_EQ(windows.libraries, std::vector<std::string>{"libusb 1.0 (vcpkg install libusb)"});
  EXPECT_EQ(windows.notes,
            (std::vector<std::string>{
                "Build with MSVC and vcpkg, or MinGW: c++ -std=c++17 device_sample.cpp with the hidapi / libusb-1.0 "
                "include and library paths.",
                "Windows: vendor interfaces need the WinUSB driver (install it from the device's INF file or with "
                "Zadig) before libusb can open the device."}));
}

TEST(CSample, CommandFunctions) {
  const struct {
    CommandDefinition command;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  } cases[] = {
      {makeCommand("out", CommandTransport::hidOutputReport(0), {0x01, 0x02}),
       {"    uint8_t report[3];", "    memcpy(report + 1, payload, 2);", "    int written = hid_write(g_hid, report, 3);"},
       {}},
      {makeCommand("out empty", CommandTransport::hidFeatureReport(0)),
       {"    uint8_t report[1];", "int written = hid_send_feature_report(g_hid, report, 1);"},
       {"memcpy", "payload[]"}},
      {[] {
         CommandDefinition c = makeCommand("get", CommandTransport::hidGetFeatureReport(2, 7));
         c.expectedResponse = expectation({});
         return c;
       }(),
       {"    uint8_t buf[8];", "    buf[0] = 0x02;   // report ID", "    if (got < 1) return -1;",
        "        static const uint8_t expect_pattern[1] = { 0x00 };   // empty",
        "        static const uint8_t expect_mask[1] = { 0x00 };   // empty",
        "response_matches(buf + 1, (size_t)(got - 1), expect_pattern, expect_mask, 0, -1)"},
       {}},
      {makeCommand("ctl in", CommandTransport::control({0x80, 6, 0x0100, 0, 0})),
       {"    uint8_t buf[1];", "libusb_control_transfer(g_usb, 0x80, 0x06, 0x0100, 0x0000, buf, 0, 1000);"},
       {"response_matches"}},
      {makeCommand("ctl out", CommandTransport::control({0x21, 9, 0x0200, 1, 0})),
       {"libusb_control_transfer(g_usb, 0x21, 0x09, 0x0200, 0x0001, NULL, 0, 1000);"},
       {"short transfer", "payload[]"}},
      {[] {
         CommandDefinition c = makeCommand("bulk", CommandTransport::bulkOut(), {9});
         c.endpointAddress = 0x02;
         c.timeoutMs = 1500;
         c.expectedResponse = expectation({1}, {}, std::nullopt, 0x82, 0);
         return c;
       }(),
       {"libusb_bulk_transfer(g_usb, 0x02, (unsigned char *)payload, 1, &transferred, 1500);",
        "    r = libusb_bulk_transfer(g_usb, 0x82, resp, sizeof resp, &got, 0);", "    uint8_t resp[64];"},
       {}},
      {[] {
         CommandDefinition c = makeCommand("intr", CommandTransport::interruptOut(), {9});
         c.endpointAddress = 0x01;
         c.expectedResponse = expectation({1}, {}, std::nullopt, 0x02);
         return c;
       }(),
       {"libusb_interrupt_transfer(g_usb, 0x01,",
        "    // An expected response is defined without an IN endpoint address: read the response endpoint yourself."},
       {"resp["}},
  };
  for (const auto& c : cases) {
    const std::string text = functionText(itemOf(c.command));
    for (const std::string& part : c.present) EXPECT_TRUE(contains(text, part)) << c.command.name << ": " << part;
    for (const std::string& part : c.absent) EXPECT_FALSE(contains(text, part)) << c.command.name << ": " << part;
  }
}

// Builds each sample of the four profiles with the system's C and C++
// compilers, warnings on, against the fake libraries.
class CSampleBuild : public ::testing::Test {
 protected:
  struct Built {
    fs::path program;
    std::string warnings;
  };

  static std::optional<Built> build(const fs::path& folder, const DeviceProfile& profile, bool cpp,
                                    const std::string& name) {
    const std::optional<fs::path> cc = testing::findProgram("cc");
    const std::optional<fs::path> cxx = testing::findProgram("c++");
    if (!cc || !cxx) return std::nullopt;
    const GeneratedCode code = generateFixed(profile, cpp ? CodegenLanguage::cpp : CodegenLanguage::c);
    const fs::path source = folder / (name + (cpp ? ".cpp" : ".c"));
    writeText(source, code.source);
    const fs::path fake = folder / "fake.o";
    if (!fs::exists(fake)) {
      const auto [out, status] =
          testing::runCommand(testing::shellQuoted(cc->string()) + " -std=c11 -Wall -Wextra -c " +
                              testing::shellQuoted(testSource("fake_device_libraries.c").string()) + " -o " +
                              testing::shellQuoted(fake.string()) + " 2>&1");
      EXPECT_EQ(status, 0) << out;
    }
    const fs::path program = folder / (name + (cpp ? "_cpp" : "_c"));
    const std::string compiler = cpp ? testing::shellQuoted(cxx->string()) + " -std=c++17"
                                     : testing::shellQuoted(cc->string()) + " -std=c11";
    const auto [out, status] =
        testing::runCommand(compiler + " -Wall -Wextra " + testing::shellQuoted(source.string()) + " " +
                            testing::shellQuoted(fake.string()) + " -o " + testing::shellQuoted(program.string()) +
                            " 2>&1");
    EXPECT_EQ(status, 0) << name << (cpp ? " (C++)" : " (C)") << ":\n" << out;
    return Built{program, out};
  }

  testing::TemporaryFolder folder_{"pollwick-codegen-c-"};
};

TEST_F(CSampleBuild, FourProfilesCompileWithoutWarnings) {
  POLLWICK_REQUIRE_TOOL(cc, testing::findProgram("cc"), "A C compiler");
  ASSERT_FALSE(folder_.path().empty());
  if (!fs::exists("/usr/include/hidapi/hidapi.h") || !fs::exists("/usr/include/libusb-1.0/libusb.h")) {
    POLLWICK_SKIP_FOR_WANT("libhidapi-dev or libusb-1.0-0-dev is not installed.");
  }
  const std::map<std::string, DeviceProfile> profiles{{"hid", hidOnlyProfile()},
                                                      {"pipes", pipesOnlyProfile()},
                                                      {"mixed", mixedProfile()},
                                                      {"none", noCommandsProfile()}};
  for (const auto& [name, profile] : profiles) {
    for (const bool cpp : {false, true}) {
      const std::optional<Built> built = build(folder_.path(), profile, cpp, name);
      ASSERT_TRUE(built.has_value());
      EXPECT_FALSE(contains(built->warnings, "warning")) << name << ":\n" << built->warnings;
      // Every program opens the device first and lists its functions.
      const SampleRun listing = runSample(folder_.path(), built->program.string(), {}, "");
      EXPECT_EQ(listing.status, 0) << name;
      EXPECT_TRUE(contains(listing.output, "Available functions (pass a name to send it):\n")) << name;
    }
  }
}

TEST_F(CSampleBuild, RunsAgainstTheFakeDevice) {
  POLLWICK_REQUIRE_TOOL(cc, testing::findProgram("cc"), "A C compiler");
  ASSERT_FALSE(folder_.path().empty());
  if (!fs::exists("/usr/include/hidapi/hidapi.h") || !fs::exists("/usr/include/libusb-1.0/libusb.h")) {
    POLLWICK_SKIP_FOR_WANT("libhidapi-dev or libusb-1.0-0-dev is not installed.");
  }
  for (const bool cpp : {false, true}) {
    SCOPED_TRACE(cpp ? "C++" : "C");
    const std::optional<Built> mixed = build(folder_.path(), mixedProfile(), cpp, "mixed");
    const std::optional<Built> pipes = build(folder_.path(), pipesOnlyProfile(), cpp, "pipes");
    const std::optional<Built> hid = build(folder_.path(), hidOnlyProfile(), cpp, "hid");
    ASSERT_TRUE(mixed && pipes && hid);
    const std::string m = mixed->program.string();
    const std::string p = pipes->program.string();

    // No device: exit 1, nothing sent.
    FakeDevice absent;
    absent.present = false;
    EXPECT_EQ(runSample(folder_.path(), m, absent, "send_ping").status, 1);

    // An unknown name stops everything before the first send.
    const SampleRun unknown = runSample(folder_.path(), m, {}, "send_ping send_nothing");
    EXPECT_EQ(unknown.status, 2);
    for (const std::string& call : unknown.calls) EXPECT_EQ(call.find("hid_write"), std::string::npos) << call;

    // The exact bytes, and the mask test: the query expects A0 ?? and 4 bytes.
    FakeDevice good;
    good.response = "a0 55 66 77";
    const SampleRun query = runSample(folder_.path(), m, good, "send_query");
    EXPECT_EQ(query.status, 0);
    EXPECT_EQ(query.calls, (std::vector<std::string>{"hid_open 04a4:005b", "usb_open 04a4:005b", "claim 1",
                                                     "bulk 01 1000 51 00", "bulk 81 500", "release 1"}));
    FakeDevice wrongByte = good;
    wrongByte.response = "a1 55 66 77";
    EXPECT_EQ(runSample(folder_.path(), m, wrongByte, "send_query").status, 3);
    FakeDevice wrongLength = good;
    wrongLength.response = "a0 55 66";
    EXPECT_EQ(runSample(folder_.path(), m, wrongLength, "send_query").status, 3);

    FakeDevice pong;
    pong.response = "01 07";
    const SampleRun ping = runSample(folder_.path(), m, pong, "send_ping");
    EXPECT_EQ(ping.status, 0);
    EXPECT_EQ(ping.calls.at(3), "hid_write 01 07");
    EXPECT_EQ(ping.calls.at(4), "hid_read 64 500");

    // A short transfer fails with 3 and sends nothing after it.
    FakeDevice shortOut;
    shortOut.shortTransfers = true;
    const SampleRun cut = runSample(folder_.path(), p, shortOut, "send_set_led_2 send_vendor_out");
    EXPECT_EQ(cut.status, 3);
    for (const std::string& call : cut.calls) EXPECT_EQ(call.find("control"), std::string::npos) << call;

    // Two commands are the profile's interval (120 ms) apart.
    const SampleRun two = runSample(folder_.path(), p, {}, "send_set_led_2 send_vendor_out");
    EXPECT_EQ(two.status, 0);
    const SampleRun sends = onlyCalls(two, {"interrupt", "control"});
    EXPECT_EQ(sends.calls, (std::vector<std::string>{"interrupt 01 1000 05", "control 40 09 0100 0002 1 1000 01"}));
    ASSERT_EQ(sends.times.size(), 2u);
    EXPECT_GE(sends.times[1] - sends.times[0], 119);

    // A numbered feature read keeps the data after the report ID.
    FakeDevice status;
    status.response = "02 5a 3f";
    EXPECT_EQ(runSample(folder_.path(), hid->program.string(), status, "send_read_status").status, 0);
    status.response = "02 5a 4f";
    EXPECT_EQ(runSample(folder_.path(), hid->program.string(), status, "send_read_status").status, 3);
  }
}

}  // namespace pollwick::c_sample_test
