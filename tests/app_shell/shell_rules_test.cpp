// The main window's rules as tables: router, subtitle, side columns, console
// height, navigator, Recently Seen, status texts, windows and menus, and the
// project-open router.

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "pollwick/app_shell/app_commands.hpp"
#include "pollwick/app_shell/project_open_router.hpp"
#include "pollwick/app_shell/shell_rules.hpp"

namespace pollwick::shell_rules_test {

using Kind = WorkspaceSelection::Kind;
using shell::Pane;

USBDevice keyboard() {
  USBDevice d;
  d.id = 0x1234;
  d.vendorID = Observed<std::uint16_t>(0x046D);
  d.productID = Observed<std::uint16_t>(0xC31C);
  d.product = Observed<std::string>("USB Keyboard");
  d.speed = Observed<USBSpeed>(USBSpeed::low);
  return d;
}

TEST(ShellRouter, EverySelectionHasItsPaneAndTitle) {
  struct Case {
    Kind kind;
    Pane pane;
    const char* title;
  };
  const Case cases[] = {
      {Kind::devices, Pane::deviceTable, "Device Explorer"},
      {Kind::topology, Pane::topology, "Bus Topology"},
      {Kind::descriptorFile, Pane::descriptorFile, "Descriptor Analyzer"},
      {Kind::features, Pane::featureStatus, "Feature Status"},
      {Kind::monitor, Pane::liveSignalMonitor, "Live Signal Monitor"},
      {Kind::captureStatus, Pane::captureStatus, "Capture Status"},
      {Kind::analyzer, Pane::signalAnalyzer, "Signal Analyzer"},
      {Kind::inspector, Pane::protocolInspector, "Protocol Inspector"},
      {Kind::discovery, Pane::commandDiscovery, "Command Discovery"},
      {Kind::directAnalysis, Pane::directAnalysis, "Direct Device Analysis"},
      {Kind::control, Pane::deviceControlStudio, "Device Control Studio"},
      {Kind::profiles, Pane::deviceProfiles, "Device Profiles"},
      {Kind::sequences, Pane::testSequences, "Test Sequences"},
      {Kind::sdk, Pane::sdkGenerator, "SDK Generator"},
      {Kind::reports, Pane::reportStudio, "Report Studio"},
      {Kind::extensions, Pane::extensions, "Extensions"},
      {Kind::biometric, Pane::biometricToolkit, "Biometric Device Toolkit"},
      {Kind::projects, Pane::projects, "Research Projects"},
      {Kind::researchNotes, Pane::researchNotes, "Research Notes"},
      {Kind::annotations, Pane::annotations, "Annotations"},
      {Kind::remoteLab, Pane::remoteLab, "Remote Lab"},
  };
  std::set<Pane> panes;
  for (const auto& c : cases) {
    const auto r = shell::route(WorkspaceSelection::of(c.kind), nullptr);
    EXPECT_EQ(r.pane, c.pane) << c.title;
    EXPECT_EQ(r.title, c.title);
    EXPECT_EQ(r.registryID, 0u);
    panes.insert(r.pane);
  }
  EXPECT_EQ(panes.size(), 21u);

  // The 22nd: a listed device shows its detail under its own name.
  const USBDevice d = keyboard();
  EXPECT_EQ(shell::route(WorkspaceSelection::device(d.id), &d),
            (shell::Route{Pane::deviceDetail, "USB Keyboard", 0x1234}));
  // Not listed (or another device passed): the placeholder, titled with the product name.
  EXPECT_EQ(shell::route(WorkspaceSelection::device(d.id), nullptr), (shell::Route{Pane::deviceDisconnected, "Pollwick", 0}));
  EXPECT_EQ(shell::route(WorkspaceSelection::device(99), &d).pane, Pane::deviceDisconnected);
  // No selection: the device list.
  EXPECT_EQ(shell::route(std::nullopt, nullptr), (shell::Route{Pane::deviceTable, "Device Explorer", 0}));
}

TEST(ShellSubtitle, ShownDeviceGivesVidPidAndSpeedElseTheWholeCount) {
  USBDevice d = keyboard();
  const std::pair<Observed<USBSpeed>, const char*> speeds[] = {
      {Observed<USBSpeed>(USBSpeed::low), "Low Speed"},
      {Observed<USBSpeed>(USBSpeed::full), "Full Speed"},
      {Observed<USBSpeed>(USBSpeed::high), "High Speed"},
      {Observed<USBSpeed>(USBSpeed::superSpeed), "SuperSpeed"},
      {Observed<USBSpeed>(USBSpeed::superSpeedPlus), "SuperSpeed+ Gen 2"},
      {Observed<USBSpeed>(USBSpeed::superSpeedPlusBy2), "SuperSpeed+ Gen 2x2"},
      {Observed<USBSpeed>(USBSpeed::other), "Other"},
      {Observed<USBSpeed>::unavailable(), "Unavailable"},
      {Observed<USBSpeed>::notSupported(), "Not Supported"},
  };
  for (const auto& [speed, name] : speeds) {
    d.speed = speed;
    EXPECT_EQ(shell::windowSubtitle(WorkspaceSelection::device(d.id), &d, 5), std::string("046D:C31C \u00B7 ") + name);
  }
  EXPECT_EQ(shell::windowSubtitle(WorkspaceSelection::device(d.id), nullptr, 3), "3 devices connected");
  EXPECT_EQ(shell::windowSubtitle(std::nullopt, nullptr, 1), "1 device connected");
  EXPECT_EQ(shell::windowSubtitle(WorkspaceSelection::of(Kind::topology), &d, 0), "0 devices connected");
}

TEST(ShellColumns, InspectorAndConsoleFollowTheirSwitchAndThePane) {
  const std::set<Kind> withoutInspector{Kind::inspector, Kind::discovery, Kind::directAnalysis,
                                        Kind::projects, Kind::researchNotes, Kind::annotations};
  const std::set<Kind> withoutConsole{Kind::discovery, Kind::directAnalysis};
  for (const auto& row : workspaceSelectionKinds.rows()) {
    const auto selection = row.value == Kind::device ? WorkspaceSelection::device(7) : WorkspaceSelection::of(row.value);
    const bool noInspector = withoutInspector.contains(row.value);
    EXPECT_EQ(shell::inspectorPresented(true, selection), !noInspector) << row.raw;
    EXPECT_FALSE(shell::inspectorPresented(false, selection));
    EXPECT_EQ(shell::inspectorSetting(selection, false), noInspector ? std::nullopt : std::optional(false)) << row.raw;
    EXPECT_EQ(shell::showsConsole(true, selection), !withoutConsole.contains(row.value)) << row.raw;
    EXPECT_FALSE(shell::showsConsole(false, selection));
  }
  EXPECT_TRUE(shell::inspectorPresented(true, std::nullopt));
  EXPECT_TRUE(shell::showsConsole(true, std::nullopt));
  EXPECT_EQ(shell::inspectorSetting(std::nullopt, true), true);
}

TEST(ShellColumns, ConsoleHeightIsStoredOnlyPastAPointAndAboveTheMinimum) {
  EXPECT_EQ(shell::consoleHeightToStore(120, 69.5), std::nullopt);
  EXPECT_EQ(shell::consoleHeightToStore(120, 120.6), std::nullopt);
  EXPECT_EQ(shell::consoleHeightToStore(120, 180.5), 181.0);
  EXPECT_EQ(shell::consoleHeightToStore(120, 70), 70.0);
  EXPECT_EQ(shell::consoleHeightToStore(120, 121), 121.0);
  EXPECT_EQ(shell::consoleHeightToStore(120, 119.2), std::nullopt);
  EXPECT_EQ(shell::consoleHeightToStore(120, std::nan("")), std::nullopt);
  EXPECT_EQ(shell::consoleIdealHeight(std::nullopt), 120.0);
  EXPECT_EQ(shell::consoleIdealHeight(181.0), 181.0);
  EXPECT_EQ(shell::consoleIdealHeight(5000.0), 400.0);
  EXPECT_EQ(shell::consoleIdealHeight(std::numeric_limits<double>::infinity()), 120.0);
}

TEST(ShellNavigator, SectionsListEveryPaneButDeviceOnceInOrder) {
  std::vector<std::string_view> headers;
  std::map<Kind, int> seen;
  for (const auto& section : shell::navigatorSections()) {
    headers.push_back(section.header);
    for (const auto& row : section.rows) ++seen[row.kind];
  }
  EXPECT_EQ(headers, (std::vector<std::string_view>{"Devices", "Capture & Analysis", "Control", "Research",
                                                     "Toolkits", "Pollwick"}));
  EXPECT_EQ(seen.size(), 21u);
  for (const auto& [kind, n] : seen) EXPECT_EQ(n, 1);
  EXPECT_FALSE(seen.contains(Kind::device));
  const auto product = shell::navigatorSections()[5].rows;
  ASSERT_EQ(product.size(), 3u);
  EXPECT_EQ(product[0].title, "Remote Lab");
  EXPECT_EQ(product[0].indicator, shell::Indicator::remoteLab);
  EXPECT_EQ(shell::navigatorSections()[1].rows[0].indicator, shell::Indicator::capture);
  EXPECT_EQ(shell::indicatorLabel(shell::Indicator::capture), "Capturing");
  EXPECT_EQ(shell::favoriteMenuTitle(false), "Add to Favorites");
  EXPECT_EQ(shell::favoriteMenuTitle(true), "Remove from Favorites");
}

// `n` records of `n` devices, each its own product ID.
std::vector<ConnectionRecord> history(int n) {
  std::vector<ConnectionRecord> records;
  for (int i = 0; i < n; ++i) {
    ConnectionRecord r;
    r.registryID = static_cast<std::uint64_t>(i);
    r.name = "Device " + std::to_string(i);
    r.vidPid = fmt::format("1234:{:04X}", i);
    r.connectedAt = Date::fromUnixSeconds(1'797'460'000 + i);
    records.push_back(r);
  }
  return records;
}

TEST(ShellNavigator, RecentlySeenIsTheNewestEightNewestFirst) {
  EXPECT_TRUE(shell::recentlySeen(history(0), {}).empty());
  const auto three = history(3);
  const auto few = shell::recentlySeen(three, {});
  ASSERT_EQ(few.size(), 3u);
  EXPECT_EQ(few[0], &three[2]);
  EXPECT_EQ(few[2], &three[0]);
  const auto twenty = history(20);
  const auto many = shell::recentlySeen(twenty, {});
  ASSERT_EQ(many.size(), 8u);
  for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(many[i]->registryID, 19 - i);
  EXPECT_EQ(shell::historyDetail(three[0], "09:05"), "1234:0000 \u00B7 09:05");
}

// Every start records the devices already there again: Recently Seen shows
// each device once, by its newest record, and none that is connected now.
// Devices are told apart as the device list tells them: by VID:PID and
// serial number, whatever their registry ID or port.
TEST(ShellNavigator, RecentlySeenShowsEachDeviceOnceAndNoneConnectedNow) {
  const auto record = [](std::uint64_t id, std::string vidPid, std::optional<std::string> serial, int minute) {
    ConnectionRecord r;
    r.registryID = id;
    r.name = "Board " + std::to_string(id);
    r.vidPid = std::move(vidPid);
    r.serialNumber = std::move(serial);
    r.connectedAt = Date::fromUnixSeconds(1'797'460'000 + minute * 60);
    if (id != 9) r.disconnectedAt = Date::fromUnixSeconds(1'797'460'000 + minute * 60 + 30);
    return r;
  };
  // Three starts with a hub and a board, a second board of the same model
  // with another serial number, and a record the last start left open.
  std::vector<ConnectionRecord> log;
  for (int start = 0; start < 3; ++start) {
    log.push_back(record(10 + static_cast<std::uint64_t>(start), "1209:0002", std::nullopt, start * 10));
    log.push_back(record(20 + static_cast<std::uint64_t>(start), "1209:0001", "EW-0001", start * 10 + 1));
  }
  log.push_back(record(30, "1209:0001", "EW-0002", 40));
  log.push_back(record(9, "1209:0001", std::nullopt, 50));
  const auto shown = [&](const std::vector<USBDevice>& connected) {
    std::vector<std::uint64_t> ids;
    for (const ConnectionRecord* r : shell::recentlySeen(log, connected)) ids.push_back(r->registryID);
    return ids;
  };
  EXPECT_EQ(shown({}), (std::vector<std::uint64_t>{9, 30, 22, 12}));

  // Connected now (under another registry ID and port than any record):
  // the hub and the first board; a board without its serial number is
  // another device.
  const auto device = [](std::uint64_t id, std::uint16_t pid, std::optional<std::string> serial) {
    USBDevice d;
    d.id = id;
    d.vendorID = Observed<std::uint16_t>(0x1209);
    d.productID = Observed<std::uint16_t>(pid);
    d.locationID = Observed<std::uint32_t>(static_cast<std::uint32_t>(id << 20));
    if (serial) d.serialNumber = Observed<std::string>(*serial);
    return d;
  };
  EXPECT_EQ(shown({device(40, 0x0002, std::nullopt), device(41, 0x0001, "EW-0001")}),
            (std::vector<std::uint64_t>{9, 30}));
  EXPECT_EQ(shown({device(42, 0x0001, std::nullopt)}), (std::vector<std::uint64_t>{30, 22, 12}));

  // Eight devices at most, however many records each has.
  std::vector<ConnectionRecord> busy;
  for (int i = 0; i < 40; ++i) {
    busy.push_back(record(static_cast<std::uint64_t>(100 + i), fmt::format("1209:{:04X}", 0x100 + i % 10),
                          std::nullopt, i));
  }
  const auto eight = shell::recentlySeen(busy, {});
  ASSERT_EQ(eight.size(), 8u);
  EXPECT_EQ(eight.front()->registryID, 139u);
  EXPECT_EQ(eight.back()->registryID, 132u);
}

TEST(ShellStatusBar, Texts) {
  EXPECT_EQ(shell::deviceCountText(0), "0 devices");
  EXPECT_EQ(shell::capturingText(3), "Capturing: 3 sources");
  EXPECT_NE(shell::passiveHelp().find("Pollwick reads what Linux publishes"), std::string_view::npos);
  EXPECT_EQ(shell::passiveHelp().find("macOS"), std::string_view::npos);
}

TEST(ShellWindows, FourWindowsWithTheirSizesAndFrameNames) {
  const auto specs = shell::windowSpecs();
  ASSERT_EQ(specs.size(), 4u);
  EXPECT_EQ(specs[0].id, "main");
  EXPECT_EQ(specs[0].autosaveName, "PollwickMainWindow");
  EXPECT_EQ(specs[0].initialWidth, 1360);
  EXPECT_EQ(specs[0].initialHeight, 860);
  EXPECT_EQ(shell::windowSpec("monitor")->kind, shell::WindowKind::group);
  EXPECT_TRUE(shell::windowSpec("monitor")->autosaveName.empty());
  EXPECT_EQ(shell::windowSpec("extensions")->autosaveName, "PollwickExtensionsWindow");
  EXPECT_EQ(shell::windowSpec("remote-approval")->kind, shell::WindowKind::floating);
  EXPECT_EQ(shell::windowSpec("nothing"), nullptr);
}

TEST(ShellMenus, ShortcutsAreUniqueAndEveryNavigatorPaneHasAMenuItem) {
  std::set<std::string_view> shortcuts;
  std::vector<std::string_view> navigate;
  std::set<WorkspaceSelection::Kind> keyed;
  std::set<WorkspaceSelection::Kind> listed;
  for (const auto& item : shell::menuItems()) {
    if (!item.shortcut.empty()) {
      EXPECT_TRUE(shortcuts.insert(item.shortcut).second) << item.shortcut;
    }
    if (item.menu == shell::Menu::navigate && !item.shortcut.empty()) navigate.push_back(item.shortcut);
    if (item.command == shell::Command::select) {
      listed.insert(item.kind);
      if (!item.shortcut.empty()) keyed.insert(item.kind);
    }
    // Command is Ctrl, Option is Alt; nothing else names a Mac key.
    EXPECT_EQ(item.shortcut.find("Meta"), std::string_view::npos);
  }
  EXPECT_EQ(navigate, (std::vector<std::string_view>{"Ctrl+1", "Ctrl+2", "Ctrl+3", "Ctrl+4", "Ctrl+5", "Ctrl+6",
                                                      "Ctrl+7", "Ctrl+8", "Ctrl+9", "Ctrl+Alt+1", "Ctrl+Alt+2",
                                                      "Ctrl+Alt+3", "Ctrl+Alt+4"}));
  // Every pane of the navigator is a menu item (reached by its menu's
  // letters at least); the workspaces have keys of their own.
  for (const auto& section : shell::navigatorSections()) {
    for (const auto& row : section.rows) EXPECT_TRUE(listed.contains(row.kind)) << row.title;
  }
  for (const auto kind : {Kind::inspector, Kind::discovery, Kind::directAnalysis, Kind::remoteLab, Kind::projects}) {
    EXPECT_TRUE(keyed.contains(kind)) << static_cast<int>(kind);
  }
  EXPECT_EQ(shell::markerPresetLabels().size(), 7u);
  EXPECT_EQ(shell::markerPresetLabels()[2], "LED BLINK");
}

TEST(ProjectOpenRouterTest, PackagesWaitForTheHandlerAndArriveTogetherInOrder) {
  ProjectOpenRouter router;
  router.route({"/a/One.pollwick", "/a/notes.txt", "/a/folder", "/a/Two.POLLWICK", "/a/.pollwick"});
  EXPECT_EQ(router.pending(), (std::vector<std::filesystem::path>{"/a/One.pollwick", "/a/Two.POLLWICK"}));

  std::vector<std::string> calls;
  std::vector<std::vector<std::filesystem::path>> delivered;
  router.setShowMainWindow([&] { calls.push_back("show"); });
  router.setHandler([&](std::vector<std::filesystem::path> paths) {
    calls.push_back("open");
    delivered.push_back(std::move(paths));
  });
  EXPECT_TRUE(router.pending().empty());
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(delivered[0].size(), 2u);
  EXPECT_EQ(calls, (std::vector<std::string>{"show", "open"}));

  // Later packages go straight through; other files change nothing.
  router.route({"/b/plain.txt"});
  EXPECT_EQ(delivered.size(), 1u);
  router.route({"/b/Three.pollwick"});
  ASSERT_EQ(delivered.size(), 2u);
  EXPECT_EQ(delivered[1], (std::vector<std::filesystem::path>{"/b/Three.pollwick"}));

  // Without a handler nothing is opened, and nothing is lost.
  router.setHandler({});
  router.route({"/c/Four.pollwick"});
  EXPECT_EQ(delivered.size(), 2u);
  EXPECT_EQ(router.pending().size(), 1u);

  int terminated = 0;
  router.terminate();
  router.setWillTerminate([&] { ++terminated; });
  router.terminate();
  EXPECT_EQ(terminated, 1);
}

}  // namespace pollwick::shell_rules_test
