// The Python sample: its text, the checks of Debian's Python (py_compile,
// pyflakes, importing with python3-usb and python3-hid), and runs against
// stand-in usb and hid modules.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "codegen_test_profiles.hpp"
#include "pollwick/codegen/sdk_generator.hpp"
#include "sample_runs.hpp"
#include "test_paths.hpp"

namespace pollwick::python_sample_test {

using namespace codegen_test;
namespace fs = std::filesystem;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(PythonSample, ProgramTextByPaths) {
  const GeneratedCode none = generateFixed(noCommandsProfile(), CodegenLanguage::python);
  EXPECT_TRUE(contains(none.source, "\n# No sendable commands in this profile yet.\n"));
  EXPECT_TRUE(contains(none.source, "\nCOMMANDS = {\n}\n"));
  EXPECT_TRUE(contains(none.source, "\nINTERFACES = []\n"));
  EXPECT_TRUE(contains(none.source, "import usb.core"));
  EXPECT_FALSE(contains(none.source, "import hid"));

  DeviceProfile hidOnlyInterfaces = noCommandsProfile();
  hidOnlyInterfaces.interfaces = {interface(0, 0x03)};
  const GeneratedCode hidNone = generateFixed(hidOnlyInterfaces, CodegenLanguage::python);
  EXPECT_TRUE(contains(hidNone.source, "import hid"));
  EXPECT_FALSE(contains(hidNone.source, "import usb"));

  const GeneratedCode hid = generateFixed(hidOnlyProfile(), CodegenLanguage::python);
  EXPECT_EQ(hid.libraries, std::vector<std::string>{"hidapi Python package (pip install hidapi)"});
  EXPECT_EQ(hid.notes, (std::vector<std::string>{
                           "Run: python3 device_sample.py [function ...]",
                           "Linux: hidraw nodes need a udev rule too, e.g. KERNEL==\"hidraw*\", "
                           "ATTRS{idVendor}==\"04a4\", MODE=\"0660\", TAG+=\"uaccess\".",
                           "hid.device.write takes the report ID as the first byte (0x00 when the device uses "
                           "unnumbered reports).",
                       }));

  DeviceProfile mixed = mixedProfile();
  mixed.safety.minimumCommandIntervalMs = -5;
  const GeneratedCode linux = generateFixed(mixed, CodegenLanguage::python);
  EXPECT_TRUE(contains(linux.source, "\nMIN_COMMAND_INTERVAL_MS = 0\n"));
  EXPECT_TRUE(contains(linux.notes[1], "Linux: add a udev rule for non-root access"));
  EXPECT_TRUE(contains(linux.notes[2], "Linux: hidraw nodes"));
  const GeneratedCode windows = generateFixed(mixed, CodegenLanguage::python, CodegenPlatform::windows);
  EXPECT_EQ(windows.notes.size(), 3u);
  EXPECT_TRUE(contains(windows.notes[1], "Windows: vendor interfaces need the WinUSB driver"));
  EXPECT_EQ(windows.libraries.back(),
            "libusb 1.0 DLL (pip install libusb-package, or place libusb-1.0.dll next to python)");
  const GeneratedCode mac = generateFixed(mixed, CodegenLanguage::python, CodegenPlatform::macOS);
  EXPECT_TRUE(contains(mac.notes[1], "macOS: a USB device that another driver owns"));
  EXPECT_TRUE(contains(mac.notes[2], "Input Monitoring"));
}

TEST(PythonSample, CommandFunctions) {
  const auto function = [](CommandDefinition command) {
    return SDKGenerator::pythonCommandFunction({std::move(command), {"x"}});
  };
  CommandDefinition controlOut = makeCommand("o", CommandTransport::control({0x40, 1, 0, 0, 0}));
  controlOut.expectedResponse = expectation({1});
  const std::string out = function(controlOut);
  EXPECT_TRUE(contains(out, "    payload = bytes([])\n"));
  EXPECT_FALSE(contains(out, "if written"));
  EXPECT_TRUE(contains(out, "    # An expected response is defined, but a control OUT transfer has no IN data stage"));

  const std::string in = function(makeCommand("i", CommandTransport::control({0xC0, 1, 2, 3, 18})));
  EXPECT_EQ(in, "# i\ndef send_x():\n    data = bytes(_usb.ctrl_transfer(0xC0, 0x01, 0x0002, 0x0003, 18, 1000))\n    return data\n\n");

  CommandDefinition feature = makeCommand("f", CommandTransport::hidGetFeatureReport(5, 8));
  EXPECT_TRUE(contains(function(feature), "    data = bytes(_hid.get_feature_report(0x05, 9))\n    print(data.hex(\" \"))\n"));
  feature.expectedResponse = expectation(Bytes(70, 1), {0x0F}, std::nullopt);
  const std::string checked = function(feature);
  EXPECT_TRUE(contains(checked, "    data = data[1:]   # numbered reports start with the report ID\n"));
  EXPECT_TRUE(contains(checked, "bytes([0x0F, 0xFF, 0xFF"));
  EXPECT_TRUE(contains(checked, "]), None):\n"));

  CommandDefinition bulk = makeCommand("b", CommandTransport::bulkOut(), {1, 2});
  bulk.endpointAddress = 0x02;
  bulk.expectedResponse = expectation(Bytes(70, 1), {}, std::nullopt, 0x81, 250);
  EXPECT_TRUE(contains(function(bulk), "    data = bytes(_usb.read(0x81, 70, 250))\n"));
}

class PythonSampleRun : public ::testing::Test {
 protected:
  std::string write(const DeviceProfile& profile, const std::string& name) {
    // Not "hid.py": the script's folder comes first on Python's path.
    const fs::path file = folder_.path() / (name + "_sample.py");
    writeText(file, generateFixed(profile, CodegenLanguage::python).source);
    return file.string();
  }

  testing::TemporaryFolder folder_{"pollwick-codegen-py-"};
};

TEST_F(PythonSampleRun, CompilesPassesPyflakesAndImports) {
  POLLWICK_REQUIRE_TOOL(python, systemPython(), "Python 3");
  const std::string py = testing::shellQuoted(python->string());
  const bool haveModules =
      testing::runCommand(py + " -c 'import pyflakes, usb.core, usb.util, hid' 2>/dev/null").second == 0;
  if (!haveModules) {
    POLLWICK_SKIP_FOR_WANT("python3-pyflakes, python3-usb or python3-hid is not installed.");
  }
  // The pipes board also with a control OUT and a bulk OUT that carry no
  // payload (nothing to count, so no count is kept).
  DeviceProfile empty = pipesOnlyProfile();
  empty.commands.push_back(makeCommand("Reset Counter", CommandTransport::control({0x40, 0x0A, 0x0001, 0x0000, 0})));
  CommandDefinition flush = makeCommand("Flush", CommandTransport::bulkOut());
  flush.endpointAddress = 0x02;
  flush.interfaceNumber = 1;
  empty.commands.push_back(flush);
  const std::map<std::string, DeviceProfile> profiles{{"hid", hidOnlyProfile()},
                                                      {"pipes", pipesOnlyProfile()},
                                                      {"empty_payloads", empty},
                                                      {"mixed", mixedProfile()},
                                                      {"none", noCommandsProfile()}};
  for (const auto& [name, profile] : profiles) {
    const std::string file = testing::shellQuoted(write(profile, name));
    const auto compiled = testing::runCommand(py + " -m py_compile " + file + " 2>&1");
    EXPECT_EQ(compiled.second, 0) << name << ": " << compiled.first;
    const auto flakes = testing::runCommand(py + " -m pyflakes " + file + " 2>&1");
    EXPECT_EQ(flakes.second, 0) << name << ": " << flakes.first;
    EXPECT_EQ(flakes.first, "") << name;
    const auto imported = testing::runCommand(
        py + " -c 'import importlib.util, sys; s = importlib.util.spec_from_file_location(\"sample\", sys.argv[1]); "
             "m = importlib.util.module_from_spec(s); s.loader.exec_module(m); print(len(m.COMMANDS))' " +
        file + " 2>&1");
    EXPECT_EQ(imported.second, 0) << name << ": " << imported.first;
  }
}

TEST_F(PythonSampleRun, RunsAgainstStandInModules) {
  POLLWICK_REQUIRE_TOOL(python, systemPython(), "Python 3");
  ASSERT_FALSE(folder_.path().empty());
  const std::string command = "PYTHONPATH=" + testing::shellQuoted(testSource("python_stubs").string()) + " " +
                              testing::shellQuoted(python->string()) + " -B ";
  const std::string mixed = command + testing::shellQuoted(write(mixedProfile(), "mixed"));
  const std::string pipes = command + testing::shellQuoted(write(pipesOnlyProfile(), "pipes"));
  const std::string hid = command + testing::shellQuoted(write(hidOnlyProfile(), "hid"));

  // An unknown name: exit 2 before anything is opened.
  const SampleRun unknown = runSample(folder_.path(), mixed, {}, "send_ping send_nothing");
  EXPECT_EQ(unknown.status, 2);
  EXPECT_TRUE(unknown.calls.empty());

  // No device: the open error ends the program before the listing.
  FakeDevice absent;
  absent.present = false;
  const SampleRun missing = runSample(folder_.path(), pipes, absent, "");
  EXPECT_NE(missing.status, 0);
  EXPECT_FALSE(contains(missing.output, "Available functions"));

  const SampleRun listing = runSample(folder_.path(), pipes, {}, "");
  EXPECT_EQ(listing.status, 0);
  EXPECT_EQ(listing.output,
            "Available functions (pass a name to send it):\n  send_set_led\n  send_set_led_2\n  send_vendor_out\n  "
            "send_vendor_in\n");

  // The exact bytes and the mask test.
  FakeDevice good;
  good.response = "a0 55 66 77";
  const SampleRun query = runSample(folder_.path(), mixed, good, "send_query");
  EXPECT_EQ(query.status, 0);
  EXPECT_EQ(query.calls, (std::vector<std::string>{"hid_open 04a4:005b", "usb_open 04a4:005b", "set_configuration",
                                                   "claim 1", "out 01 1000 51 00", "in 81 4 500", "release 1"}));
  good.response = "a1 55 66 77";
  EXPECT_NE(runSample(folder_.path(), mixed, good, "send_query").status, 0);
  good.response = "a0 55 66";
  EXPECT_NE(runSample(folder_.path(), mixed, good, "send_query").status, 0);

  FakeDevice pong;
  pong.response = "01 07";
  const SampleRun ping = runSample(folder_.path(), mixed, pong, "send_ping");
  EXPECT_EQ(ping.status, 0);
  EXPECT_EQ(ping.calls.at(4), "hid_write 01 07");

  // A short transfer ends the run; nothing after it is sent.
  FakeDevice shortOut;
  shortOut.shortTransfers = true;
  const SampleRun cut = runSample(folder_.path(), pipes, shortOut, "send_set_led_2 send_vendor_out");
  EXPECT_NE(cut.status, 0);
  for (const std::string& call : cut.calls) EXPECT_EQ(call.find("control"), std::string::npos) << call;

  // The interval between two commands.
  const SampleRun two = runSample(folder_.path(), pipes, {}, "send_set_led_2 send_vendor_out");
  EXPECT_EQ(two.status, 0);
  const SampleRun sends = onlyCalls(two, {"out ", "control"});
  EXPECT_EQ(sends.calls, (std::vector<std::string>{"out 01 1000 05", "control 40 09 0100 0002 1 1000 01"}));
  ASSERT_EQ(sends.times.size(), 2u);
  EXPECT_GE(sends.times[1] - sends.times[0], 119);

  FakeDevice status;
  status.response = "02 5a 3f";
  EXPECT_EQ(runSample(folder_.path(), hid, status, "send_read_status").status, 0);
  status.response = "02 5a 4f";
  EXPECT_NE(runSample(folder_.path(), hid, status, "send_read_status").status, 0);
}

}  // namespace pollwick::python_sample_test
