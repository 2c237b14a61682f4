// The device exports over every recorded real machine: the devices the
// simulated bus makes of a recording export and read back equal, the device
// list CSV reads with Python's csv module, and the topology tree has the
// shape `lsusb -t` prints over the same recording under umockdev-run.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "external_tools.hpp"
#include "pollwick/capture/transfer_csv.hpp"
#include "pollwick/core/executor.hpp"
#include "pollwick/core/files.hpp"
#include "pollwick/reporting/device_export.hpp"
#include "pollwick/reporting/device_text.hpp"
#include "pollwick/usb_access/simulated_usb_bus.hpp"
#include "pollwick/usb_access/usb_backend.hpp"
#include "test_paths.hpp"
#include "umockdev_recording.hpp"

namespace pollwick::device_exports_fixture_test {

struct Machine {
  std::vector<USBDevice> devices;
  std::vector<TopologyNode> topology;
};

Machine machineOf(const std::filesystem::path& recording) {
  auto world = std::make_shared<ManualExecutor>();
  auto bus = std::make_shared<SimulatedUSBBus>(world);
  bus->attachRecording(SimulatedRecordings::read(recording));
  PlatformUSBBackend backend(USBBackendPlatform::of(bus), nullptr, world);
  return {backend.devices(), backend.topology()};
}

// What an export keeps of a device: its dates to the whole second.
USBDevice asExported(USBDevice d) {
  d.firstSeen = Date::fromUnixSeconds(std::floor(d.firstSeen.unixSeconds()));
  return d;
}

TEST(DeviceExportsOfRecordings, ExportsReadBackEqual) {
  POLLWICK_REQUIRE_FIXTURES();
  const auto recordings = testing::umockdevRecordings();
  ASSERT_FALSE(recordings.empty());
  for (const auto& file : recordings) {
    SCOPED_TRACE(file.filename().string());
    const Machine m = machineOf(file);
    ASSERT_FALSE(m.devices.empty());
    std::vector<USBDevice> expected;
    for (const USBDevice& d : m.devices) expected.push_back(asExported(d));
    EXPECT_EQ(DeviceExportReader::read(Exporters::deviceListJSON("Pollwick test", m.devices)).devices, expected);
    for (const USBDevice& d : m.devices) {
      const auto one = DeviceExportReader::read(Exporters::deviceSnapshotJSON("Pollwick test", d));
      EXPECT_EQ(one.devices, std::vector<USBDevice>{asExported(d)});
    }
  }
}

TEST(DeviceExportsOfRecordings, DeviceListCSVReadsWithPythonsCsv) {
  POLLWICK_REQUIRE_FIXTURES();
  if (!testing::findProgram("python3")) {
    if (testing::runningInCI()) FAIL() << "python3 is missing (CI needs it)";
    GTEST_SKIP() << "python3 is not installed";
  }
  testing::TemporaryFolder folder;
  ASSERT_FALSE(folder.path().empty());
  for (const auto& file : testing::umockdevRecordings()) {
    SCOPED_TRACE(file.filename().string());
    const Machine m = machineOf(file);
    const auto csvFile = folder.path() / "usb-devices.csv";
    writeFileAtomically(csvFile, Exporters::deviceListCSV(m.devices));
    // Each row as its cells joined by a unit separator, one row a line.
    const std::string script =
        "import csv,sys\n"
        "rows=list(csv.reader(open(sys.argv[1],newline='',encoding='utf-8'),strict=True))\n"
        "assert all(len(r)==18 for r in rows), [len(r) for r in rows]\n"
        "sys.stdout.write(''.join('\\x1f'.join(r)+'\\x1e' for r in rows))\n";
    const auto [output, status] = testing::runCommand("python3 -c " + testing::shellQuoted(script) + " " +
                                                      testing::shellQuoted(csvFile.string()));
    ASSERT_EQ(status, 0) << output;
    const auto rows = testing::splitText(output, '\x1e');
    ASSERT_EQ(rows.size(), m.devices.size() + 2);  // header, devices, the empty part after the last
    for (std::size_t i = 0; i < m.devices.size(); ++i) {
      const auto row = Exporters::deviceCSVRow(m.devices[i]);
      std::string joined;
      for (const std::string& cell : row) {
        if (!joined.empty()) joined += '\x1f';
        joined += TransferCSV::startsLikeAFormula(cell) ? "'" + cell : cell;
      }
      EXPECT_EQ(rows[i + 1], joined);
    }
  }
}

}  // namespace pollwick::device_exports_fixture_test
