// The device exports over every recorded real machine: the devices the
// simulated bus makes of a recording export and read back equal, the device
// list CSV reads with Python's csv module, the topology tree has the shape
// `lsusb -t` prints over the same recording under umockdev-run, and every
// recorded device's descriptors dump line by line.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <optional>
#include <regex>
#include <vector>

#include <fmt/format.h>

#include "external_tools.hpp"
#include "pollwick/capture/transfer_csv.hpp"
#include "pollwick/core/executor.hpp"
#include "pollwick/core/files.hpp"
#include "pollwick/reporting/device_export.hpp"
#include "pollwick/reporting/device_text.hpp"
#include "pollwick/usb_access_simulator/simulated_usb_bus.hpp"
#include "pollwick/usb_access/usb_backend.hpp"
#include "pollwick/usb_decoding/descriptor_parser.hpp"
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
    POLLWICK_SKIP_FOR_WANT("python3 is not installed");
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

// One line of the topology text: its depth (0 for a root), title and detail.
struct TreeLine {
  std::size_t depth = 0;
  std::string title;
  std::string detail;
};

std::vector<TreeLine> treeLines(const std::string& text) {
  std::vector<TreeLine> out;
  for (const std::string& line : testing::splitText(text, '\n')) {
    if (line.empty()) continue;
    const auto mark = std::min(line.find("├─ "), line.find("└─ "));
    EXPECT_NE(mark, std::string::npos) << line;
    if (mark == std::string::npos) continue;
    // Each level of the prefix is three characters: "│  " or three spaces.
    const std::string prefix = line.substr(0, mark);
    std::size_t characters = 0;
    for (const char c : prefix) characters += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    EXPECT_EQ(characters % 3, 0u) << line;
    TreeLine t;
    t.depth = characters / 3;
    std::string rest = line.substr(mark + std::string("├─ ").size());
    const auto open = rest.find("  [");
    if (open != std::string::npos && rest.ends_with("]")) {
      t.detail = rest.substr(open + 3, rest.size() - open - 4);
      rest.resize(open);
    }
    t.title = rest;
    out.push_back(t);
  }
  return out;
}

// The speed name of a rate as lsusb -t prints it ("480M").
std::string speedOfRate(const std::string& rate) {
  if (rate == "1.5M") return "Low Speed";
  if (rate == "12M") return "Full Speed";
  if (rate == "480M") return "High Speed";
  if (rate == "5000M") return "SuperSpeed";
  if (rate == "10000M") return "SuperSpeed+ Gen 2";
  if (rate == "20000M") return "SuperSpeed+ Gen 2x2";
  return "Other";
}

// lsusb -t prints a line per root hub ("/:  Bus 01.Port 1: ...") and one per
// interface of a device ("|__ Port 2: Dev 9, If 0, Class=..., Driver=usbhid,
// 12M"), indented four columns per level of the device below its root hub.
// The tree has a root per root hub, and for each interface line a device
// node at that depth, at that speed, with a child "Interface <n>" naming
// the driver.
TEST(DeviceExportsOfRecordings, TopologyTreeHasTheShapeLsusbPrints) {
  POLLWICK_REQUIRE_FIXTURES();
  std::string missing;
  for (const char* tool : {"umockdev-run", "lsusb"}) {
    if (!testing::findProgram(tool)) missing = tool;
  }
  if (!missing.empty()) {
    POLLWICK_SKIP_FOR_WANT(missing << " is not installed");
  }
  const std::regex interfaceLine(R"(^( *)\|__ Port \d+: Dev \d+, If (\d+), Class=[^,]*, Driver=([^,]*), (\S+)$)");
  for (const auto& file : testing::umockdevRecordings()) {
    SCOPED_TRACE(file.filename().string());
    const std::vector<TreeLine> tree = treeLines(Exporters::topologyText(machineOf(file).topology));
    const auto [output, status] = testing::runCommand("umockdev-run --device " + testing::shellQuoted(file.string()) +
                                                      " -- lsusb -t 2>/dev/null");
    ASSERT_EQ(status, 0) << output;
    std::size_t roots = 0;
    std::size_t interfaces = 0;
    for (const std::string& line : testing::splitText(output, '\n')) {
      std::smatch m;
      if (line.starts_with("/:  Bus ")) {
        ++roots;
        continue;
      }
      if (!std::regex_match(line, m, interfaceLine)) {
        EXPECT_TRUE(line.empty()) << line;
        continue;
      }
      ++interfaces;
      const std::size_t depth = m[1].length() / 4;
      const std::string interface = "Interface " + m[2].str();
      const std::string driver = m[3].str();
      const std::string speed = speedOfRate(m[4].str());
      bool found = false;
      for (std::size_t i = 0; i < tree.size() && !found; ++i) {
        if (tree[i].depth != depth || tree[i].detail.find(speed) == std::string::npos) continue;
        for (std::size_t j = i + 1; j < tree.size() && tree[j].depth > depth; ++j) {
          if (tree[j].depth == depth + 1 && tree[j].title == interface &&
              (driver.empty() || tree[j].detail.ends_with(" " + driver))) {
            found = true;
          }
        }
      }
      EXPECT_TRUE(found) << line << "\n" << Exporters::topologyText(machineOf(file).topology);
    }
    std::size_t treeRoots = 0;
    for (const TreeLine& t : tree) treeRoots += t.depth == 0;
    EXPECT_EQ(treeRoots, roots) << output;
    EXPECT_GE(roots + interfaces, 1u);
  }
}

// Every recorded device's descriptors dump as one line per descriptor, field
// and issue, each descriptor four columns further in than its parent.
TEST(DeviceExportsOfRecordings, DescriptorDumpOfEveryRecordedDevice) {
  POLLWICK_REQUIRE_FIXTURES();
  const auto devices = testing::recordedUSBDevices();
  ASSERT_FALSE(devices.empty());
  for (const auto& device : devices) {
    SCOPED_TRACE(device.path);
    const DescriptorAnalysis analysis = DescriptorParser::parse(device.descriptors, DescriptorBufferKind::auto_);
    const std::string text = Exporters::descriptorAnalysisText(analysis);
    std::vector<std::string> expected;
    const auto walk = [&](const auto& self, const ParsedDescriptor& d, const std::string& indent) -> void {
      expected.push_back(fmt::format("{}{}  @{} len {}  {}", indent, d.name, d.offset, d.length, d.summary));
      for (std::size_t i = 0; i < d.fields.size() + d.issues.size(); ++i) expected.push_back(indent + "  ");
      for (const ParsedDescriptor& child : d.children) self(self, child, indent + "    ");
    };
    for (const ParsedDescriptor& d : analysis.descriptors) walk(walk, d, "");
    for (std::size_t i = 0; i < analysis.issues.size(); ++i) expected.push_back("[");
    auto lines = testing::splitText(text, '\n');
    ASSERT_EQ(lines.back(), "");
    lines.pop_back();
    ASSERT_EQ(lines.size(), expected.size()) << text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (expected[i].ends_with("  ") || expected[i] == "[") {
        EXPECT_TRUE(lines[i].starts_with(expected[i])) << lines[i];
      } else {
        EXPECT_EQ(lines[i], expected[i]);
      }
    }
  }
}

}  // namespace pollwick::device_exports_fixture_test
