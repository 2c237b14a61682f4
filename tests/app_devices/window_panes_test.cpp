// The rules of the device exports, the registry tab, the bus topology pane,
// the descriptor analyzer and the feature status table, and the replaceable
// background read they share.

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "app_model_world.hpp"
#include "external_tools.hpp"
#include "pollwick/app_devices/descriptor_file.hpp"
#include "pollwick/app_devices/feature_status.hpp"
#include "pollwick/app_devices/latest_fetch.hpp"
#include "pollwick/app_devices/registry_texts.hpp"
#include "pollwick/app_devices/topology_texts.hpp"
#include "pollwick/app_lab/app_version.hpp"
#include "pollwick/app_shell/device_exports.hpp"
#include "pollwick/core/bytes/integrity.hpp"
#include "pollwick/core/files.hpp"
#include "pollwick/reporting/device_export.hpp"
#include "test_paths.hpp"
#include "umockdev_child.hpp"

namespace pollwick::window_panes_test {

USBDevice device(std::uint64_t id, std::optional<std::uint16_t> vendor, std::optional<std::uint16_t> product) {
  USBDevice d;
  d.id = id;
  d.vendorID = vendor ? Observed<std::uint16_t>(*vendor) : Observed<std::uint16_t>::unavailable();
  d.productID = product ? Observed<std::uint16_t>(*product) : Observed<std::uint16_t>::unavailable();
  d.product = Observed<std::string>("Device " + std::to_string(id));
  d.locationID = Observed<std::uint32_t>(static_cast<std::uint32_t>(id << 20));
  return d;
}

// ---- Device exports ----

TEST(DeviceExports, FileNamesKeepTheQuestionMarksOfAMissingHalf) {
  struct Case {
    std::optional<std::uint16_t> vendor, product;
    std::string snapshot, registry;
  };
  const std::vector<Case> cases{
      {0x05AC, 0x12A8, "05AC-12A8-snapshot.json", "05AC-12A8-registry.json"},
      {std::nullopt, 0x0001, "?\?\?\?-0001-snapshot.json", "?\?\?\?-0001-registry.json"},
      {0x05AC, std::nullopt, "05AC-?\?\?\?-snapshot.json", "05AC-?\?\?\?-registry.json"},
  };
  for (const auto& c : cases) {
    const USBDevice d = device(1, c.vendor, c.product);
    EXPECT_EQ(device_exports::snapshotFileName(d), c.snapshot);
    EXPECT_EQ(device_exports::registryFileName(d), c.registry);
  }
}

TEST(DeviceExports, ThisDeviceOnlyForAListedSelectedDevice) {
  testing::AppModelWorld w;
  AppModel& model = *w.model;
  model.upsertDevice(device(7, 0x1209, 0x0007));
  struct Case {
    std::optional<WorkspaceSelection> selection;
    bool present;
  };
  const std::vector<Case> cases{
      {WorkspaceSelection::device(7), true},
      {WorkspaceSelection::device(8), false},
      {WorkspaceSelection::of(WorkspaceSelection::Kind::devices), false},
      {std::nullopt, false},
  };
  for (const auto& c : cases) {
    model.setSelection(c.selection);
    const auto found = device_exports::thisDevice(model);
    EXPECT_EQ(found.has_value(), c.present);
    if (found) {
      EXPECT_EQ(found->id, 7u);
    }
  }
  // Unplugging the selected device moves the selection away and the
  // section goes with it.
  model.setSelection(WorkspaceSelection::device(7));
  model.handleDeviceEvent(USBDeviceEvent{USBDeviceEvent::Disconnected{7, "Device 7"}});
  EXPECT_FALSE(device_exports::thisDevice(model));
}

TEST(DeviceExports, HelpTextsNameTheLinuxShortcuts) {
  using Kind = WorkspaceSelection::Kind;
  const std::string log = "Show or hide the log at the bottom (Ctrl+Shift+Y)";
  const std::string console = "Show or hide the Event Console (Ctrl+Shift+Y)";
  const std::vector<std::pair<std::optional<WorkspaceSelection>, std::string>> cases{
      {WorkspaceSelection::of(Kind::discovery), log},
      {WorkspaceSelection::of(Kind::directAnalysis), log},
      {WorkspaceSelection::of(Kind::devices), console},
      {WorkspaceSelection::of(Kind::monitor), console},
      {WorkspaceSelection::device(3), console},
      {std::nullopt, console},
  };
  for (const auto& [selection, help] : cases) EXPECT_EQ(device_exports::bottomPanelHelp(selection), help);
  EXPECT_EQ(device_exports::inspectorHelp, "Show or hide the right pane (Ctrl+Alt+0)");
}

// The envelope as jq reads it: its keys sorted, the Linux source and notes,
// our generator and the devices in the order given.
TEST(DeviceExports, EnvelopeAsJqReadsIt) {
  POLLWICK_REQUIRE_TOOLS("jq");
  testing::TemporaryFolder folder;
  const auto file = folder.path() / "usb-devices.json";
  const std::string text = device_exports::devicesJSON({device(2, 0x1209, 2), device(1, std::nullopt, 1)});
  writeFileAtomically(file, text);
  const std::string quoted = testing::shellQuoted(file.string());
  // Already in jq's sorted form: `jq -S .` changes nothing.
  const auto [sorted, status] = testing::runCommand("jq -S . " + quoted);
  ASSERT_EQ(status, 0) << sorted;
  EXPECT_EQ(sorted, text + "\n");
  const std::string filter =
      "{keys: keys, format, formatVersion, generator, source, limitations, "
      "payload: [.payload[] | {id, vendorID}], generatedAt: (.generatedAt | test(\"^[0-9-]{10}T[0-9:]{8}Z$\"))}";
  const auto [summary, status2] = testing::runCommand("jq -S -c " + testing::shellQuoted(filter) + " " + quoted);
  ASSERT_EQ(status2, 0) << summary;
  nlohmann::json expected = {
      {"keys",
       {"format", "formatVersion", "generatedAt", "generator", "hostArchitecture", "limitations", "operatingSystem",
        "payload", "source"}},
      {"format", "pollwick.export"},
      {"formatVersion", 1},
      {"generator", generatorText()},
      {"source", "Linux sysfs and udev (usb_device)"},
      {"limitations", Exporters::deviceExportLimitations()},
      {"payload", nlohmann::json::parse(R"([{"id":2,"vendorID":4617},{"id":1,"vendorID":"unavailable"}])")},
      {"generatedAt", true},
  };
  EXPECT_EQ(nlohmann::json::parse(summary), expected) << summary;
  const auto one = nlohmann::json::parse(device_exports::snapshotJSON(device(5, 0x05AC, 0x12A8)));
  EXPECT_EQ(one["source"], "Linux sysfs and udev");
  EXPECT_EQ(one["payload"]["id"], 5);
  EXPECT_EQ(one["generator"], generatorText());
}

// ---- Registry tab ----

RegistryEntrySnapshot snapshot() {
  RegistryEntrySnapshot s;
  s.id = 42;
  s.className = "usb_device";
  s.properties = {
      {"USB Vendor Name", RegistryValue::text("Acme")},
      {"devices", RegistryValue::dictionary({{"idVendor", RegistryValue::integer(1)},
                                             {"b", RegistryValue::integer(2)},
                                             {"c", RegistryValue::integer(3)}})},
      {"idProduct", RegistryValue::integer(255)},
      {"idVendor", RegistryValue::integer(-1)},
      {"list", RegistryValue::array({RegistryValue::boolean(true)})},
      {"raw", RegistryValue::data(Bytes(100, 0xAB))},
  };
  return s;
}

std::vector<std::string> keysShown(std::string_view filter) {
  const std::optional<RegistryEntrySnapshot> held = snapshot();
  std::vector<std::string> keys;
  for (const RegistryProperty* p : registry_texts::shownProperties(held, filter)) keys.push_back(p->key);
  return keys;
}

TEST(RegistryTexts, TheFilterLooksAtTopLevelKeysOnlyIgnoringCase) {
  using Keys = std::vector<std::string>;
  // A key is kept when it contains the text: "vid" is in no key here.
  EXPECT_EQ(keysShown("vid"), Keys{});
  EXPECT_EQ(keysShown("dven"), Keys{"idVendor"});  // not the dictionary holding one
  EXPECT_EQ(keysShown("VENDOR"), (Keys{"USB Vendor Name", "idVendor"}));
  EXPECT_EQ(keysShown("acme"), Keys{});  // values are not searched
  EXPECT_EQ(keysShown("").size(), 6u);
  EXPECT_TRUE(registry_texts::shownProperties(std::nullopt, "").empty());
  EXPECT_TRUE(registry_texts::keyMatches("STRASSE", "straße"));  // full case folding
}

TEST(RegistryTexts, DeviceFactsShowTheirSysfsNamesAndValues) {
  using Column = registry_texts::RegistryColumn;
  struct Case {
    RegistryProperty stored;
    std::string key, value;
  };
  const std::vector<Case> cases{
      {{"kUSBProductString", RegistryValue::text("Pad")}, "product", "\"Pad\""},
      {{"kUSBVendorString", RegistryValue::text("Acme")}, "manufacturer", "\"Acme\""},
      {{"kUSBSerialNumberString", RegistryValue::text("0001")}, "serial", "\"0001\""},
      {{"kUSBCurrentConfiguration", RegistryValue::integer(1)}, "bConfigurationValue", "1 (0x1)"},
      {{"Device Speed", RegistryValue::integer(1)}, "speed", "\"12\""},
      {{"Device Speed", RegistryValue::integer(3)}, "speed", "\"5000\""},
      {{"USB Port Path", RegistryValue::text("1-2.3")}, "devpath", "\"2.3\""},
      {{"USB Port Path", RegistryValue::text("2-")}, "devpath", "\"0\""},
      {{"Built-In", RegistryValue::integer(0)}, "removable", "\"removable\""},
      {{"bcdUSB", RegistryValue::integer(0x0210)}, "version", "\"2.10\""},
      {{"USB Address", RegistryValue::integer(7)}, "devnum", "7 (0x7)"},
      {{"kUSBString", RegistryValue::text("Keys")}, "interface", "\"Keys\""},
      {{"idVendor", RegistryValue::integer(0x1209)}, "idVendor", "4617 (0x1209)"},
      // The active configuration's bytes of sysfs "descriptors".
      {{"Configuration Descriptor", RegistryValue::data({9, 2, 9, 0, 0, 1, 0, 0x80, 50})}, "descriptors",
       RegistryValue::data({9, 2, 9, 0, 0, 1, 0, 0x80, 50}).summary()},
      // The power attributes are stored under their sysfs names.
      {{"power/control", RegistryValue::text("auto")}, "power/control", "\"auto\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(registry_texts::registryCell(c.stored, Column::key), c.key) << c.stored.key;
    EXPECT_EQ(registry_texts::registryCell(c.stored, Column::value), c.value) << c.stored.key;
  }
  EXPECT_EQ(registry_texts::registryCell({"Configuration Descriptor", RegistryValue::data({9, 2})}, Column::type),
            RegistryValue::data({9, 2}).typeName());
  // The filter finds them by those names; the synthesised location ID is not listed.
  std::optional<RegistryEntrySnapshot> held = RegistryEntrySnapshot{};
  held->properties = {{"USB Port Path", RegistryValue::text("1-2")},
                      {"kUSBProductString", RegistryValue::text("Pad")},
                      {"locationID", RegistryValue::integer(0x01200000)}};
  std::vector<std::string> keys;
  for (const RegistryProperty* p : registry_texts::shownProperties(held, "")) keys.push_back(p->key);
  EXPECT_EQ(keys, (std::vector<std::string>{"USB Port Path", "kUSBProductString"}));
  ASSERT_EQ(registry_texts::shownProperties(held, "PROD").size(), 1u);
  EXPECT_EQ(registry_texts::shownProperties(held, "PROD")[0]->key, "kUSBProductString");
  EXPECT_TRUE(registry_texts::shownProperties(held, "kUSB").empty());
  EXPECT_TRUE(registry_texts::shownProperties(held, "location").empty());
}

TEST(RegistryTexts, TypesSummariesAndChildren) {
  const auto s = snapshot();
  auto row = [&](std::string_view key) {
    for (const auto& p : s.properties) {
      if (p.key == key) return p;
    }
    return RegistryProperty{};
  };
  using Column = registry_texts::RegistryColumn;
  struct Case {
    std::string key, type, value;
  };
  const std::vector<Case> cases{
      {"devices", "Dictionary", "3 keys"}, {"list", "Array", "1 item"},      {"idVendor", "Number", "-1"},
      {"idProduct", "Number", "255 (0xFF)"}, {"USB Vendor Name", "String", "\"Acme\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(registry_texts::registryCell(row(c.key), Column::type), c.type) << c.key;
    EXPECT_EQ(registry_texts::registryCell(row(c.key), Column::value), c.value) << c.key;
  }
  std::string data;
  for (int i = 0; i < 64; ++i) data += "ab";
  EXPECT_EQ(registry_texts::registryCell(row("raw"), Column::value), "<" + data + "\u2026> 100 bytes");
  ASSERT_EQ(row("devices").value.children()->size(), 3u);
  EXPECT_EQ(row("list").value.children()->at(0).key, "[0]");
  EXPECT_FALSE(row("idVendor").value.children());
  EXPECT_EQ(registry_texts::capturedText("14:03:04"), "Captured 14:03:04");
  const auto json = nlohmann::json::parse(registry_texts::snapshotJSON(s));
  EXPECT_EQ(json["properties"][2]["value"], nlohmann::json::parse(R"({"integer":{"_0":255}})"));
}

// ---- Bus topology ----

TopologyNode node(std::uint64_t id, TopologyNode::Kind kind, std::string title, std::string detail = {},
                  std::vector<TopologyNode> children = {}) {
  TopologyNode n;
  n.id = id;
  n.kind = kind;
  n.title = std::move(title);
  n.detail = std::move(detail);
  n.children = std::move(children);
  return n;
}

TEST(TopologyTexts, TextOfTheFourLineExampleAndOfAnEmptyForest) {
  using K = TopologyNode::Kind;
  const std::vector<TopologyNode> forest{node(1, K::controller, "Root", "xhci",
                                              {node(2, K::hub, "Hub", "", {node(3, K::device, "Keys", "HID")}),
                                               node(4, K::device, "Disk")})};
  EXPECT_EQ(topology_texts::topologyText(forest),
            "└─ Root  [xhci]\n"
            "   ├─ Hub\n"
            "   │  └─ Keys  [HID]\n"
            "   └─ Disk\n");
  EXPECT_EQ(topology_texts::topologyText({}), "No USB host controllers found in sysfs.\n");
  EXPECT_EQ(topology_texts::topologyJSON({}), "[]");
}

TEST(TopologyTexts, CellsAndJSONWithoutAbsentKeys) {
  using K = TopologyNode::Kind;
  using C = topology_texts::TopologyColumn;
  TopologyNode known = node(9, K::hub, "Hub", "2 ports");
  known.speed = USBSpeed::high;
  known.locationID = 0x1A;
  const TopologyNode bare = node(10, K::interface, "Interface 0");
  EXPECT_EQ(topology_texts::topologyCell(known, C::speed), "High Speed \u00B7 480 Mb/s");
  EXPECT_EQ(topology_texts::topologyCell(known, C::location), "0x0000001A");  // A Linux location ID reads as the kernel names the place; one that names
  // no port path (above) keeps its number.
  EXPECT_EQ(topology_texts::locationCell(0x01230000), "1-2.3");
  EXPECT_EQ(topology_texts::locationCell(0x02000000), "usb2");
  EXPECT_EQ(topology_texts::topologyColumns()[3].title, "Port Path");
  EXPECT_EQ(topology_texts::topologyCell(known, C::kind), "Hub");
  EXPECT_EQ(topology_texts::topologyCell(bare, C::speed), "");
  EXPECT_EQ(topology_texts::topologyCell(bare, C::location), "");
  EXPECT_EQ(topology_texts::speedCell(USBSpeed::other), "Other \u00B7 \u2014");
  const auto json = nlohmann::json::parse(topology_texts::topologyJSON(std::vector<TopologyNode>{known, bare}));
  EXPECT_EQ(json[0], nlohmann::json::parse(R"({"children":[],"detail":"2 ports","id":9,"kind":"hub",
                                               "locationID":26,"speed":"high","title":"Hub"})"));
  EXPECT_EQ(json[1], nlohmann::json::parse(R"({"children":[],"detail":"","id":10,"kind":"interface",
                                               "title":"Interface 0"})"));
  EXPECT_EQ(topology_texts::caption(), "Logical tree reported by Linux (sysfs). Physical port layout isn't inferred.");
}

TEST(TopologyTexts, OnlyListedDevicesOpen) {
  testing::AppModelWorld w;
  w.model->upsertDevice(device(5, 0x1209, 5));
  w.model->setSelection(WorkspaceSelection::of(WorkspaceSelection::Kind::topology));
  EXPECT_FALSE(topology_texts::openDevice(*w.model, 99));
  EXPECT_EQ(w.model->selection(), WorkspaceSelection::of(WorkspaceSelection::Kind::topology));
  EXPECT_TRUE(topology_texts::openDevice(*w.model, 5));
  EXPECT_EQ(w.model->selection(), WorkspaceSelection::device(5));
}

// ---- Descriptor analyzer ----

Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

TEST(DescriptorFile, HexOrRawRule) {
  struct Case {
    std::string contents;
    Bytes expected;
  };
  const std::vector<Case> cases{
      {"12 01 00 02 00 00 00 40", {0x12, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0x40}},
      {"12 01 0", bytesOf("12 01 0")},  // odd digit count: raw
      {"cafe", {0xCA, 0xFE}},           // hex digits only: hex
      {"0x12,0x01;00-02\n", {0x12, 0x01, 0x00, 0x02}},
      {"12 zz", bytesOf("12 zz")},
      {" ", bytesOf(" ")},  // parses to nothing: raw
      {"", {}},
      {std::string("\x12\x01\x00\x02", 4), {0x12, 0x01, 0x00, 0x02}},  // binary
      {"\xC3\x28" "ab", bytesOf("\xC3\x28" "ab")},                   // not UTF-8
  };
  for (const auto& c : cases) EXPECT_EQ(descriptor_file::bytesOfFile(bytesOf(c.contents)), c.expected) << c.contents;
}

TEST(DescriptorFile, BlobsNotesAndTheConsoleLine) {
  const std::string text = "12 01 00 02 00 00 00 40";
  const Date now = Date::fromUnixSeconds(1'797'460'000);
  const auto blob = descriptor_file::blobOfFile("dev.txt", bytesOf(text), DescriptorBufferKind::device, now);
  EXPECT_EQ(blob.bytes.size(), 8u);
  EXPECT_EQ(blob.title, "dev.txt");
  EXPECT_EQ(blob.source, DataSource::importedFile);
  EXPECT_EQ(blob.kind, DescriptorBufferKind::device);
  // The digest is the text file's, not the eight bytes'.
  EXPECT_EQ(blob.note, "dev.txt \u00B7 SHA-256 " + Integrity::sha256Hex(bytesOf(text)).substr(0, 16) + "\u2026");
  EXPECT_EQ(descriptor_file::openedLine(blob), "Opened dev.txt (8 bytes).");

  const auto pasted = descriptor_file::blobOfPastedHex("0x12,0x01;00-02", DescriptorBufferKind::auto_, now);
  ASSERT_TRUE(pasted);
  EXPECT_EQ(pasted->bytes, (Bytes{0x12, 0x01, 0x00, 0x02}));
  EXPECT_EQ(pasted->title, "Pasted bytes");
  EXPECT_EQ(pasted->note, "Pasted \u00B7 4 bytes");
  for (const char* bad : {" ", "", "12 0", "xyz"}) {
    EXPECT_FALSE(descriptor_file::blobOfPastedHex(bad, DescriptorBufferKind::auto_, now)) << bad;
  }
  const auto shown = descriptor_file::shownBlob(blob, DescriptorBufferKind::hidReport);
  EXPECT_EQ(shown.kind, DescriptorBufferKind::hidReport);
  EXPECT_EQ(shown.bytes, blob.bytes);
  EXPECT_EQ(shown.note, blob.note);
}

TEST(DescriptorFile, FilesOverOneMebibyteAndUnreadableOnesAreRefused) {
  testing::TemporaryFolder folder;
  const Date now = Date::fromUnixSeconds(1);
  auto failure = [&](const std::filesystem::path& path) {
    const auto outcome = descriptor_file::openFile(path, DescriptorBufferKind::auto_, now);
    return std::holds_alternative<std::string>(outcome) ? std::get<std::string>(outcome) : std::string();
  };
  const auto limit = folder.path() / "limit.bin";
  writeFileAtomically(limit, Bytes(descriptor_file::maxFileBytes, 0x12));
  EXPECT_EQ(failure(limit), "");
  const auto larger = folder.path() / "larger.bin";
  writeFileAtomically(larger, Bytes(descriptor_file::maxFileBytes + 1, 0x12));
  // Each refusal says why: the size against the limit, Linux's cause.
  EXPECT_EQ(failure(larger),
            "The file couldn't be read: it is 1048577 bytes; the analyzer reads at most 1 MiB (1048576 bytes).");
  EXPECT_EQ(failure(folder.path() / "missing.bin"), "The file couldn't be read: No such file or directory (ENOENT).");
  EXPECT_EQ(failure(folder.path()), "The file couldn't be read: Is a directory (EISDIR).");
  FileSystemError pipe{"read", "/run/fifo", ENOTSUP, {}, std::nullopt, true};
  EXPECT_EQ(descriptor_file::readFailureText(pipe, std::nullopt), "The file couldn't be read: it isn't a regular file.");
  const auto empty = folder.path() / "empty.bin";
  writeFileAtomically(empty, Bytes{});
  const auto outcome = descriptor_file::openFile(empty, DescriptorBufferKind::auto_, now);
  ASSERT_TRUE(std::holds_alternative<DescriptorBlob>(outcome));
  EXPECT_EQ(descriptor_file::openedLine(std::get<DescriptorBlob>(outcome)), "Opened empty.bin (0 bytes).");
}

// ---- Feature status ----

TEST(FeatureStatus, StatusSortsByRawTextAndPhaseComesFirst) {
  using feature_status::FeatureColumn;
  const auto byPhase = feature_status::sortedFeatures(FeatureCatalog::all(), FeatureColumn::phase, true);
  ASSERT_EQ(byPhase.size(), FeatureCatalog::all().size());
  EXPECT_TRUE(std::is_sorted(byPhase.begin(), byPhase.end(),
                             [](const Feature& a, const Feature& b) { return a.phase < b.phase; }));
  std::vector<Feature> mixed;
  for (FeatureStatus s : allFeatureStatuses) {
    Feature f;
    f.id = std::string(rawValue(s));
    f.status = s;
    mixed.push_back(f);
  }
  std::vector<std::string> order;
  for (const auto& f : feature_status::sortedFeatures(mixed, FeatureColumn::status, true)) order.push_back(f.id);
  EXPECT_EQ(order, (std::vector<std::string>{"experimental", "implemented", "planned", "requiresEntitlement",
                                             "requiresHardware", "unsupported", "verified"}));
  order.clear();
  for (const auto& f : feature_status::sortedFeatures(mixed, FeatureColumn::status, false)) order.push_back(f.id);
  EXPECT_EQ(order.front(), "verified");
  // The note column is not sortable: the order stays.
  EXPECT_EQ(feature_status::sortedFeatures(mixed, FeatureColumn::note, false), mixed);
  using P = feature_status::PillColour;
  EXPECT_EQ(feature_status::pillColour(FeatureStatus::verified), P::green);
  EXPECT_EQ(feature_status::pillColour(FeatureStatus::requiresEntitlement), P::purple);
  EXPECT_EQ(feature_status::pillColour(FeatureStatus::planned), P::secondary);
}

// ---- The replaceable read ----

TEST(LatestFetch, AResultAfterANewerRequestIsDropped) {
  auto main = std::make_shared<ManualExecutor>();
  std::vector<int> heard;
  {
    LatestFetch<int> fetch(main);
    fetch.request([] { return 1; }, [&](int v) { heard.push_back(v); });
    fetch.wait();  // the first read has ended and waits on the executor
    fetch.request([] { return 2; }, [&](int v) { heard.push_back(v); });
    fetch.wait();
    main->runReady();
    EXPECT_EQ(heard, std::vector<int>{2});
    EXPECT_EQ(fetch.generation(), 2u);
    fetch.request([] { return 3; }, [&](int v) { heard.push_back(v); });
    fetch.wait();
  }
  // Gone with its owner: nothing more arrives.
  main->runReady();
  EXPECT_EQ(heard, std::vector<int>{2});
  main->stop();
}

}  // namespace pollwick::window_panes_test
