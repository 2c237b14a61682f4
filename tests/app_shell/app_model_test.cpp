// The application model over a simulated bus, in virtual time, with its
// folders in temporary XDG folders: construction, start-up, the device list
// and its events, the connection history and the setter rule.

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "external_tools.hpp"
#include "pollwick/app_shell/app_model.hpp"
#include "pollwick/core/json_impl.hpp"
#include "pollwick/core/xdg_folders.hpp"
#include "pollwick/usb_access_simulator/simulated_usb_bus.hpp"
#include "scoped_environment.hpp"
#include "text_files.hpp"
#include "test_paths.hpp"
#include "umockdev_child.hpp"

namespace pollwick::app_model_test {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Level = ConsoleEntry::Level;

constexpr auto contents = testing::fileText;
constexpr auto put = testing::writeFileText;

// A device record as the backend gives it.
USBDevice deviceRecord(std::uint64_t id, std::optional<std::uint32_t> location, std::string product,
                       std::optional<std::string> serial = std::nullopt) {
  USBDevice d;
  d.id = id;
  d.vendorID = Observed<std::uint16_t>(0x1209);
  d.productID = Observed<std::uint16_t>(static_cast<std::uint16_t>(id));
  d.product = Observed<std::string>(std::move(product));
  d.serialNumber = serial ? Observed<std::string>(*serial) : Observed<std::string>::unavailable();
  d.locationID = location ? Observed<std::uint32_t>(*location) : Observed<std::uint32_t>::unavailable();
  d.firstSeen = Date::fromUnixSeconds(1'797'458'584.25);
  return d;
}

USBDeviceEvent connected(USBDevice d) { return USBDeviceEvent{USBDeviceEvent::Connected{std::move(d)}}; }
USBDeviceEvent updated(USBDevice d) { return USBDeviceEvent{USBDeviceEvent::Updated{std::move(d)}}; }
USBDeviceEvent disconnected(std::uint64_t id, std::string name) {
  return USBDeviceEvent{USBDeviceEvent::Disconnected{id, std::move(name)}};
}

class AppModelTest : public ::testing::Test {
 protected:
  void TearDown() override {
    model_.reset();
    world_->stop();
  }

  std::shared_ptr<AppModel> makeModel() {
    AppModelEnvironment environment;
    environment.main = world_;
    environment.settings = settings_;
    environment.uptime = std::make_shared<ClockUptimeSource>(world_->clock());
    environment.makeBackend = [this](std::shared_ptr<CapturePipeline> pipeline, const USBBackendPlatform&) {
      madePipeline_ = pipeline;
      return std::make_shared<PlatformUSBBackend>(USBBackendPlatform::of(bus_), pipeline, world_, [this] {
        return Date{static_cast<double>(world_->clock()->now().count()) / 1e9};
      });
    };
    environment.log = [this](std::string_view message) { logged_.emplace_back(message); };
    environment.now = [this] { return wallClock_; };
    environment.nativeCaptureFacts = [] { return NativeCaptureProbe::Facts{}; };
    model_ = AppModel::create(std::move(environment));
    return model_;
  }

  std::vector<std::pair<Level, std::string>> lines() const {
    std::vector<std::pair<Level, std::string>> out;
    for (const auto& e : model_->console.entries()) out.emplace_back(e.level, e.message);
    return out;
  }
  static fs::path historyFile() { return xdg::applicationDataFolder() / "connection-history.json"; }

  testing::TemporaryXDGFolders xdg_;
  std::shared_ptr<ManualExecutor> world_ = std::make_shared<ManualExecutor>();
  std::shared_ptr<SimulatedUSBBus> bus_ = std::make_shared<SimulatedUSBBus>(world_);
  std::shared_ptr<Settings> settings_ = std::make_shared<Settings>(xdg::settingsFile(), world_);
  std::shared_ptr<CapturePipeline> madePipeline_;
  std::vector<std::string> logged_;
  Date wallClock_ = Date::fromUnixSeconds(1'797'460'000);
  std::shared_ptr<AppModel> model_;
};

// ---- Construction and start-up ----

TEST_F(AppModelTest, ConstructionFillsTheFieldsAndStartsNothing) {
  settings_->setTexts("favorites", {"1209:0001#SN-42", "046D:C52B"});
  put(historyFile(), R"([{"registryID": 7, "name": "Widget", "vidPid": "1209:0001",)"
                     R"( "connectedAt": "2026-12-16T22:03:04Z"}])");
  world_->runReady();  // the settings' write
  auto model = makeModel();
  ASSERT_NE(madePipeline_, nullptr);
  EXPECT_EQ(model->lab().pipeline(), madePipeline_);
  EXPECT_DOUBLE_EQ(madePipeline_->reorderWindow(), 0.05);
  EXPECT_EQ(madePipeline_->pendingLimit(), 200000);
  EXPECT_EQ(model->lab().app().get(), model.get());
  EXPECT_EQ(model->selection(), WorkspaceSelection::of(WorkspaceSelection::Kind::devices));
  EXPECT_TRUE(model->showInspector());
  EXPECT_TRUE(model->showConsole());
  EXPECT_FALSE(model->favoritesOnly());
  EXPECT_EQ(model->favorites(), (std::set<std::string>{"046D:C52B", "1209:0001#SN-42"}));
  ASSERT_EQ(model->history().size(), 1u);
  EXPECT_EQ(model->history()[0].name, "Widget");
  EXPECT_TRUE(model->console.empty());
  EXPECT_TRUE(model->devices().empty());
  EXPECT_FALSE(model->isMonitoring());
  EXPECT_FALSE(model->lab().isDraining());
  EXPECT_EQ(world_->pendingCount(), 0u);
}

// A history that can't be read starts empty and stays on disk as it is until
// the first change, which moves it aside with a warning before writing.
TEST_F(AppModelTest, UnreadableHistoriesAreKeptAsideBeforeTheFirstWrite) {
  const std::string valid = R"([{"registryID":7,"name":"Widget","vidPid":"1209:0001",)"
                            R"("connectedAt":"2026-12-16T22:03:04Z"}])";
  const fs::path aside = historyFile().parent_path() / "connection-history.unreadable-20261216-222640.json";
  for (const std::string& text : {valid.substr(0, valid.size() - 1), std::string("not json"),
                                 std::string(R"({"registryID": 5})"), std::string(R"([{"registryID": -1}])"),
                                 std::string(R"([{"registryID":1,"name":"a","vidPid":"b","connectedAt":1.5}])")}) {
    put(historyFile(), text);
    auto model = makeModel();
    EXPECT_TRUE(model->history().empty()) << text;
    EXPECT_TRUE(model->console.empty()) << text;
    EXPECT_EQ(contents(historyFile()), text) << "left as it was until the next change";

    model->handleDeviceEvent(connected(deviceRecord(5, 1, "Widget")));
    EXPECT_EQ(contents(aside), text);
    const auto reread = ConnectionHistory::load(historyFile());
    ASSERT_EQ(reread.size(), 1u) << text;
    EXPECT_EQ(reread[0].name, "Widget");
    const auto warnings = lines();
    ASSERT_FALSE(warnings.empty());
    EXPECT_EQ(warnings.back(), std::make_pair(Level::warning, std::string("The connection history file couldn't be "
                                                                          "read, so it was kept as "
                                                                          "connection-history.unreadable-20261216-"
                                                                          "222640.json and a new one was started.")));
    // Once only: the next change writes over the new file.
    model->handleDeviceEvent(disconnected(5, "Widget"));
    EXPECT_EQ(std::count_if(model->console.entries().begin(), model->console.entries().end(),
                            [](const auto& e) { return e.level == Level::warning; }),
              1);
    model.reset();
    model_.reset();
    fs::remove(aside);
  }

  // A missing file is no damage: nothing is kept aside, nothing said.
  fs::remove(historyFile());
  auto model = makeModel();
  model->handleDeviceEvent(connected(deviceRecord(5, 1, "Widget")));
  EXPECT_EQ(ConnectionHistory::load(historyFile()).size(), 1u);
  EXPECT_FALSE(fs::exists(aside));
  for (const auto& [level, message] : lines()) EXPECT_NE(level, Level::warning) << message;
}

TEST_F(AppModelTest, StartMonitoringActsOnceAndTheDevicesArriveAsConnections) {
  const auto a = bus_->attach(SimulatedDeviceBuilder(0x1209, 0x0002).at(1, {3}).strings("Quillory", "Beta").build());
  const auto b = bus_->attach(SimulatedDeviceBuilder(0x1209, 0x0001).at(1, {2}).strings("Quillory", "Alpha", "SN-1").build());
  auto model = makeModel();
  model->startMonitoring();
  model->startMonitoring();
  EXPECT_TRUE(model->isMonitoring());
  EXPECT_TRUE(model->lab().isDraining());
  bus_->advance(0ns);
  world_->runReady();
  EXPECT_EQ(lines(), (std::vector<std::pair<Level, std::string>>{
                         {Level::info, "Watching USB devices through " + model->backend()->name() + "."},
                         {Level::connect, "Connected: Beta (1209:0002)"},
                         {Level::connect, "Connected: Alpha (1209:0001)"}}));
  EXPECT_EQ(logged_.size(), 3u);
  // Sorted by location: port 2 before port 3.
  ASSERT_EQ(model->devices().size(), 2u);
  EXPECT_EQ(model->devices()[0].id, b);
  EXPECT_EQ(model->devices()[1].id, a);
  ASSERT_EQ(model->history().size(), 2u);
  EXPECT_EQ(model->history()[1].serialNumber, "SN-1");

  // Re-reads update the list quietly; a removal is said and closes its record.
  bus_->advance(3s);
  world_->runReady();
  EXPECT_EQ(model->console.size(), 3u);
  bus_->detach(a);
  bus_->advance(0ns);
  world_->runReady();
  EXPECT_EQ(lines().back(), (std::pair<Level, std::string>{Level::disconnect, "Disconnected: Beta"}));
  EXPECT_EQ(model->devices().size(), 1u);
  EXPECT_EQ(model->history()[0].disconnectedAt, wallClock_);
  EXPECT_EQ(model->history()[1].disconnectedAt, std::nullopt);
}

TEST_F(AppModelTest, TheModelGoingAwayEndsTheEventsAndTheDrain) {
  bus_->attach(SimulatedDeviceBuilder(0x1209, 0x0001).at(1, {2}).build());
  auto model = makeModel();
  model->startMonitoring();
  std::weak_ptr<AppModel> weak = model;
  model.reset();
  model_.reset();
  EXPECT_TRUE(weak.expired());
  bus_->advance(5s);
  world_->runReady();
}

// ---- Device events and the list ----

TEST_F(AppModelTest, DevicesSortByLocationMissingCountingAsZeroThenRegistryID) {
  auto model = makeModel();
  model->handleDeviceEvent(connected(deviceRecord(9, 0x01200000, "Located")));
  model->handleDeviceEvent(connected(deviceRecord(5, std::nullopt, "Five")));
  model->handleDeviceEvent(connected(deviceRecord(3, std::nullopt, "Three")));
  model->handleDeviceEvent(connected(deviceRecord(4, 0x01100000, "Lower")));
  model->handleDeviceEvent(connected(deviceRecord(2, 0xF0000000, "High bit")));
  std::vector<std::uint64_t> ids;
  for (const auto& d : model->devices()) ids.push_back(d.id);
  EXPECT_EQ(ids, (std::vector<std::uint64_t>{3, 5, 4, 9, 2}));
  EXPECT_EQ(model->deviceWithRegistryID(4)->product.value(), "Lower");
  EXPECT_EQ(model->deviceWithRegistryID(77), std::nullopt);
}

TEST_F(AppModelTest, EventStepsInOrder) {
  auto model = makeModel();
  int deviceChanges = 0;
  Connection c = model->devices.connectChange([&] { ++deviceChanges; });

  // A second connection of a listed ID replaces it in place, and is still
  // said and recorded.
  model->handleDeviceEvent(connected(deviceRecord(5, 1, "Old name")));
  model->handleDeviceEvent(connected(deviceRecord(5, 1, "New name")));
  ASSERT_EQ(model->devices().size(), 1u);
  EXPECT_EQ(model->devices()[0].product.value(), "New name");
  EXPECT_EQ(model->history().size(), 2u);
  EXPECT_EQ(model->console.size(), 2u);

  // An update: the list only.
  model->handleDeviceEvent(updated(deviceRecord(6, 2, "Updated only")));
  EXPECT_EQ(model->devices().size(), 2u);
  EXPECT_EQ(model->history().size(), 2u);
  EXPECT_EQ(model->console.size(), 2u);
  EXPECT_EQ(deviceChanges, 3);

  // Removing the shown device goes back to the list; its descriptors go.
  model->setDescriptors({{5, DeviceDescriptors{{}, {}, true, false}}, {6, DeviceDescriptors{}}});
  model->setSelection(WorkspaceSelection::device(5));
  model->handleDeviceEvent(disconnected(6, "Updated only"));
  EXPECT_EQ(model->selection(), WorkspaceSelection::device(5)) << "another device was shown";
  model->handleDeviceEvent(disconnected(5, "New name"));
  EXPECT_EQ(model->selection(), WorkspaceSelection::of(WorkspaceSelection::Kind::devices));
  EXPECT_TRUE(model->descriptors().empty());
  EXPECT_TRUE(model->devices().empty());
  // Only the newer of the two open records of ID 5 is closed.
  EXPECT_EQ(model->history()[0].disconnectedAt, std::nullopt);
  EXPECT_EQ(model->history()[1].disconnectedAt, wallClock_);
  EXPECT_EQ(lines().back(), (std::pair<Level, std::string>{Level::disconnect, "Disconnected: New name"}));

  // A removal of an ID never listed is still said, and changes no record.
  const std::string before = contents(historyFile());
  model->handleDeviceEvent(disconnected(99, "USB Device"));
  EXPECT_EQ(lines().back(), (std::pair<Level, std::string>{Level::disconnect, "Disconnected: USB Device"}));
  EXPECT_EQ(contents(historyFile()), before);
}

// ---- The connection history ----

TEST_F(AppModelTest, HistoryFileAsWrittenAndReadByJq) {
  POLLWICK_REQUIRE_TOOLS("jq");
  auto model = makeModel();
  model->handleDeviceEvent(connected(deviceRecord(5, 1, "Widget")));
  const std::string quoted = testing::shellQuoted(historyFile().string());
  auto jq = [&](const std::string& filter) {
    auto [output, status] = testing::runCommand("jq -c " + testing::shellQuoted(filter) + " " + quoted);
    EXPECT_EQ(status, 0) << output;
    return output;
  };
  EXPECT_EQ(jq(".[0] | keys_unsorted | length"), "4\n");
  EXPECT_EQ(jq(".[0]"), R"({"connectedAt":"2026-12-16T22:03:04Z","name":"Widget","registryID":5,"vidPid":"1209:0005"})"
                        "\n");
  model->handleDeviceEvent(disconnected(5, "Widget"));
  EXPECT_EQ(jq(".[0] | keys | length"), "5\n");
  EXPECT_EQ(jq(".[0].disconnectedAt"), "\"2026-12-16T22:26:40Z\"\n");
  EXPECT_NE(contents(historyFile()).find("\n  "), std::string::npos) << "pretty-printed";

  // The fraction of a second is lost on the way through the file.
  const std::string identity = model->history()[0].identity();
  EXPECT_EQ(identity, "5-1797458584.25");
  model.reset();
  model_.reset();
  auto again = makeModel();
  EXPECT_EQ(again->history()[0].identity(), "5-1797458584");
}

TEST_F(AppModelTest, TheHistoryKeepsTheNewest2000) {
  POLLWICK_REQUIRE_TOOLS("jq");
  auto model = makeModel();
  std::vector<ConnectionRecord> full;
  for (std::uint64_t i = 0; i < 2000; ++i) full.push_back(ConnectionRecord{i, "D", "1209:0001", {}, Date{}, {}});
  model->history.set(full);
  model->recordConnection(deviceRecord(2000, 1, "Newest", "S"));
  ASSERT_EQ(model->history().size(), 2000u);
  EXPECT_EQ(model->history().front().registryID, 1u);
  EXPECT_EQ(model->history().back().serialNumber, "S");
  auto [output, status] = testing::runCommand("jq length " + testing::shellQuoted(historyFile().string()));
  EXPECT_EQ(output, "2000\n");
}

// ---- The setter rule ----

template <class T>
int notificationsOfSettingTwice(Property<T>& property, T value) {
  int heard = 0;
  Connection c = property.connectChange([&] { ++heard; });
  property.set(property());
  property.set(value);
  property.set(value);
  return heard;
}

TEST_F(AppModelTest, EqualValuesNotifyNobodyButDescriptorsAlwaysNotify) {
  auto model = makeModel();
  EXPECT_EQ(notificationsOfSettingTwice(model->devices, {deviceRecord(1, 1, "A")}), 1);
  EXPECT_EQ(notificationsOfSettingTwice(model->history, {ConnectionRecord{1, "A", "1209:0001", {}, Date{}, {}}}), 1);
  EXPECT_EQ(notificationsOfSettingTwice(model->selection, std::optional(WorkspaceSelection::device(4))), 1);
  EXPECT_EQ(notificationsOfSettingTwice(model->searchText, std::string("0x046d")), 1);
  EXPECT_EQ(notificationsOfSettingTwice(model->classFilter, std::optional<std::uint8_t>(3)), 1);
  EXPECT_EQ(notificationsOfSettingTwice(model->speedFilter, std::optional(USBSpeed::high)), 1);
  EXPECT_EQ(notificationsOfSettingTwice(model->favoritesOnly, true), 1);
  EXPECT_EQ(notificationsOfSettingTwice(model->favorites, {std::string("1209:0001")}), 1);
  EXPECT_EQ(notificationsOfSettingTwice(model->showInspector, false), 1);
  EXPECT_EQ(notificationsOfSettingTwice(model->showConsole, false), 1);
  EXPECT_EQ(notificationsOfSettingTwice(model->busy, {std::uint64_t{4}}), 1);
  EXPECT_EQ(notificationsOfSettingTwice(model->fileBlob, std::optional(DescriptorBlob{})), 1);

  int heard = 0;
  Connection c = model->descriptorsProperty().connectChange([&] { ++heard; });
  model->setDescriptors({});
  model->setDescriptors({});
  EXPECT_EQ(heard, 2);
  // A second selection of the same pane is no change.
  model->setSelection(WorkspaceSelection::of(WorkspaceSelection::Kind::topology));
  int selections = 0;
  Connection s = model->selection.connectChange([&] { ++selections; });
  model->setSelection(WorkspaceSelection::of(WorkspaceSelection::Kind::topology));
  EXPECT_EQ(selections, 0);
}

// What was inspected belongs to the pane it was chosen in: another
// selection clears it, the same selection again keeps it.
TEST_F(AppModelTest, AnotherSelectionClearsTheInspectedFieldAndDescriptor) {
  auto model = makeModel();
  model->setSelection(WorkspaceSelection::device(1));
  DescriptorField field;
  field.name = DescriptorText("bMaxPower");
  model->inspectedField.set(field);
  model->inspectedDescriptor.set(ParsedDescriptor{});
  model->setSelection(WorkspaceSelection::device(1));
  EXPECT_TRUE(model->inspectedField().has_value());
  for (const auto& next : {WorkspaceSelection::device(2), WorkspaceSelection::of(WorkspaceSelection::Kind::descriptorFile)}) {
    model->inspectedField.set(field);
    model->inspectedDescriptor.set(ParsedDescriptor{});
    model->setSelection(next);
    EXPECT_EQ(model->inspectedField(), std::nullopt);
    EXPECT_EQ(model->inspectedDescriptor(), std::nullopt);
  }
}

TEST(WorkspaceSelection, CasesTitlesAndHash) {
  EXPECT_EQ(workspaceSelectionKinds.size(), 22u);
  EXPECT_EQ(workspaceSelectionKinds.title(WorkspaceSelection::Kind::directAnalysis), "Direct Device Analysis");
  EXPECT_EQ(static_cast<int>(WorkspaceSelection::Kind::remoteLab), 20);
  EXPECT_EQ(WorkspaceSelection::device(4), WorkspaceSelection::device(4));
  EXPECT_NE(WorkspaceSelection::device(4), WorkspaceSelection::device(5));
  EXPECT_NE(hashValue(WorkspaceSelection::device(4)), hashValue(WorkspaceSelection::device(5)));
  EXPECT_EQ(hashValue(WorkspaceSelection::of(WorkspaceSelection::Kind::devices)),
            hashValue(WorkspaceSelection{WorkspaceSelection::Kind::devices, 0}));
}

}  // namespace pollwick::app_model_test
