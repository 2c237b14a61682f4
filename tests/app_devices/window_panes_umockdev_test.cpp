// The device panes' reads over the Linux backend, run again under
// umockdev-run for each recorded machine: the bus topology's devices carry
// the recording's port chains ("1-1.5.4.2") and nest as the chains do, each
// device's registry snapshot names its port path and vendor, and the device
// list CSV of the model's filtered devices reads with Python's csv module.

#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "external_tools.hpp"
#include "pollwick/app_devices/latest_fetch.hpp"
#include "pollwick/app_devices/registry_texts.hpp"
#include "pollwick/app_devices/topology_texts.hpp"
#include "pollwick/app_shell/app_model.hpp"
#include "pollwick/core/files.hpp"
#include "pollwick/core/xdg_folders.hpp"
#include "pollwick/reporting/device_text.hpp"
#include "scoped_environment.hpp"
#include "test_paths.hpp"
#include "umockdev_inside_test.hpp"
#include "umockdev_recording.hpp"

namespace pollwick::window_panes_umockdev_test {

constexpr const char* childVariable = "POLLWICK_WINDOW_PANES_UMOCKDEV_CHILD";

// "1-1.5.4.2" of a location ID: the bus byte, then a port per nibble.
std::string portChain(std::uint32_t location) {
  std::string chain = fmt::format("{}-", location >> 24);
  for (int shift = 20; shift >= 0; shift -= 4) {
    const std::uint32_t port = (location >> shift) & 0xF;
    if (port == 0) break;
    chain += fmt::format("{}{}", chain.back() == '-' ? "" : ".", port);
  }
  return chain;
}

// Each device and hub of the forest by its port chain, with its parent's
// chain ("" below a controller).
void collect(const TopologyNode& node, const std::string& parent, std::map<std::string, std::string>& out) {
  std::string own = parent;
  if ((node.kind == TopologyNode::Kind::device || node.kind == TopologyNode::Kind::hub) && node.locationID) {
    own = portChain(*node.locationID);
    out[own] = parent;
  }
  for (const TopologyNode& child : node.children) collect(child, own, out);
}

std::string propertySummary(const RegistryEntrySnapshot& snapshot, std::string_view key) {
  for (const RegistryProperty& p : snapshot.properties) {
    if (p.key == key) return p.value.summary();
  }
  return "(none)";
}

class WindowPanesInsideUmockdev : public ::testing::Test {
 public:
  explicit WindowPanesInsideUmockdev(std::filesystem::path recording) : recording_(std::move(recording)) {}

  void TestBody() override {
    testing::TemporaryXDGFolders folders;
    auto main = std::make_shared<ManualExecutor>();
    AppModelEnvironment environment;
    environment.main = main;
    environment.settings = std::make_shared<Settings>(xdg::settingsFile(), main);
    environment.log = [](std::string_view) {};
    auto model = AppModel::create(environment);
    model->startMonitoring();

    // The recorded devices by their sysfs folder name, root hubs left out.
    std::map<std::string, testing::RecordedUSBDevice> recorded;
    for (const auto& d : testing::readUmockdevRecording(recording_)) {
      if (!testing::isRootHub(d)) recorded[std::filesystem::path(d.path).filename().string()] = d;
    }
    ASSERT_FALSE(recorded.empty());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (model->devices().size() < recorded.size() && std::chrono::steady_clock::now() < deadline) {
      main->runReady();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(model->devices().size(), recorded.size());

    // The topology, read the way the pane reads it.
    std::vector<TopologyNode> forest;
    LatestFetch<std::vector<TopologyNode>> fetch(main);
    auto backend = model->backend();
    fetch.request([backend] { return backend->topology(); }, [&](std::vector<TopologyNode> nodes) { forest = nodes; });
    fetch.wait();
    main->runReady();
    ASSERT_FALSE(forest.empty());
    std::map<std::string, std::string> chains;
    for (const TopologyNode& root : forest) {
      EXPECT_EQ(root.kind, TopologyNode::Kind::controller);
      collect(root, "", chains);
    }
    std::set<std::string> expected;
    for (const auto& [name, d] : recorded) expected.insert(name);
    std::set<std::string> found;
    for (const auto& [chain, parent] : chains) {
      found.insert(chain);
      // A device hangs below the hub whose chain its own continues, or
      // below the controller when it has one port.
      const auto dot = chain.rfind('.');
      EXPECT_EQ(parent, dot == std::string::npos ? std::string() : chain.substr(0, dot)) << chain;
    }
    EXPECT_EQ(found, expected);
    EXPECT_NE(topology_texts::topologyText(forest).find("\u2514\u2500 "), std::string::npos);

    // Every device's snapshot names its port path and its vendor.
    for (const USBDevice& d : model->devices()) {
      LatestFetch<std::optional<RegistryEntrySnapshot>> read(main);
      std::optional<RegistryEntrySnapshot> snapshot;
      read.request([backend, id = d.id] { return backend->registrySnapshot(id); },
                   [&](std::optional<RegistryEntrySnapshot> s) { snapshot = std::move(s); });
      read.wait();
      main->runReady();
      ASSERT_TRUE(snapshot) << d.vidPidText();
      EXPECT_EQ(snapshot->id, d.id);
      const std::string chain = portChain(d.locationID.optionalValue().value_or(0));
      ASSERT_TRUE(recorded.contains(chain)) << chain;
      EXPECT_EQ(propertySummary(*snapshot, "USB Port Path"), "\"" + chain + "\"");
      const auto vendor = std::stoul(testing::recordedAttribute(recorded.at(chain), "idVendor").value_or("0"), nullptr, 16);
      EXPECT_EQ(propertySummary(*snapshot, "idVendor"), fmt::format("{} (0x{:X})", vendor, vendor)) << chain;
      EXPECT_FALSE(registry_texts::shownProperties(snapshot, "idvendor").empty());
    }

    // The device list CSV of the filtered devices, read by Python.
    testing::TemporaryFolder folder;
    const auto csv = folder.path() / "usb-devices.csv";
    writeFileAtomically(csv, Exporters::deviceListCSV(model->filteredDevices()));
    const std::string script =
        "import csv,sys\n"
        "rows=list(csv.reader(open(sys.argv[1],newline='',encoding='utf-8'),strict=True))\n"
        "assert all(len(r)==18 for r in rows), [len(r) for r in rows]\n"
        "print(len(rows)-1)\n"
        "print(' '.join(sorted(r[1]+':'+r[2] for r in rows[1:])))\n";
    const auto [output, status] = testing::runCommand("python3 -c " + testing::shellQuoted(script) + " " +
                                                      testing::shellQuoted(csv.string()) + " 2>&1");
    ASSERT_EQ(status, 0) << output;
    std::vector<std::string> ids;
    for (const USBDevice& d : model->filteredDevices()) {
      const auto row = Exporters::deviceCSVRow(d);
      ids.push_back(row[1] + ":" + row[2]);
    }
    std::sort(ids.begin(), ids.end());
    std::string joined;
    for (const auto& id : ids) joined += (joined.empty() ? "" : " ") + id;
    EXPECT_EQ(output, fmt::format("{}\n{}\n", model->devices().size(), joined)) << output;
    model.reset();
    main->stop();
  }

 private:
  std::filesystem::path recording_;
};

const bool insideRegistered = testing::registerInsideTest<WindowPanesInsideUmockdev>(
    childVariable, "WindowPanesInsideUmockdev", "TopologySnapshotsAndCSV", __FILE__, __LINE__);

TEST(WindowPanesUnderUmockdev, TopologyChainsSnapshotsAndCSVOfEveryRecording) {
  if (insideRegistered) GTEST_SKIP() << "inside umockdev";
  POLLWICK_REQUIRE_FIXTURES();
  POLLWICK_REQUIRE_TOOLS("umockdev-run", "python3");
  const auto recordings = testing::umockdevRecordings();
  ASSERT_FALSE(recordings.empty());
  for (const auto& file : recordings) {
    SCOPED_TRACE(file.filename().string());
    testing::expectInsidePasses("umockdev-run --device " + testing::shellQuoted(file.string()) + " --", childVariable,
                                file, "WindowPanesInsideUmockdev");
  }
}

}  // namespace pollwick::window_panes_umockdev_test
