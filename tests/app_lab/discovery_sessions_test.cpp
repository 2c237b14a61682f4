// Command discovery sessions in the workspace: making them for a device or
// none, saving, selection and the trash, loading at start, attached captures
// and pinned transfers, the devices a capture is filtered to, the stores and
// transfers an analysis reads, and deleting a device's discovery data.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lab_devices.hpp"
#include "lab_world.hpp"
#include "pollwick/discovery_sessions/candidate_records.hpp"
#include "text_files.hpp"

namespace pollwick::discovery_sessions_lab_test {
namespace fs = std::filesystem;
using testing::ConsoleLine;
using testing::labCapture;
using testing::labTransfer;
using testing::listedDevice;
using Level = ConsoleEntry::Level;
constexpr auto IN = TransferDirection::deviceToHost;
constexpr auto OUT = TransferDirection::hostToDevice;

class DiscoverySessionsLab : public testing::LabWorldTest {
 protected:
  DiscoverySession create(const std::string& name, std::optional<USBDevice> device = std::nullopt) {
    std::optional<DiscoverySession> made;
    lab().createDiscoverySession(name, std::move(device), "Find the LED command",
                                 [&](const DiscoverySession& s) { made = s; });
    // A device's interfaces wait for its cached descriptors.
    testing::awaitOnMain(world(), [&] { return made.has_value(); });
    return made.value_or(DiscoverySession{});
  }
  static fs::path sessionFile(const UUID& id) { return folder("Discovery") / (id.text() + ".pollwickdiscovery"); }
  // A session whose interfaces have these endpoint addresses.
  static DiscoverySession withEndpoints(std::vector<std::uint8_t> addresses) {
    DiscoverySession s;
    InterfaceDefinition interface;
    for (std::uint8_t a : addresses) interface.endpoints.push_back(EndpointDefinition{a, TransferType::bulk, 64, 0, ""});
    s.interfaces.push_back(interface);
    return s;
  }
};

TEST_F(DiscoverySessionsLab, CreatingRecordsTheDeviceAsItsRecordHoldsIt) {
  // On the bus: its interfaces come with their endpoints from its cached
  // configuration. The others are records alone.
  const USBDevice widget =
      testing::connect(world(), testing::widgetBuilder().usbVersion(0x0201).speed(USBSpeed::high).build());
  USBDevice bare = listedDevice(8, "Fingerprint Reader", 0x0002);
  bare.speed = Observed<USBSpeed>::unavailable();
  USBDevice unsupported = listedDevice(9, "Keys", 0x0003);
  unsupported.speed = Observed<USBSpeed>::notSupported();

  struct Case {
    std::optional<USBDevice> device;
    std::string deviceName, manufacturer, usbVersion, speed;
    std::optional<std::uint16_t> vendorID, productID;
    std::size_t interfaces;
    bool biometric;
  };
  const std::vector<Case> cases = {
      {std::nullopt, "", "", "", "", std::nullopt, std::nullopt, 0, false},
      {widget, "Widget", "Quillory", "2.01", "High Speed", 0x1209, 0x0001, 2, false},
      {bare, "Fingerprint Reader", "", "", "Unavailable", 0x1209, 0x0002, 0, true},
      {unsupported, "Keys", "", "", "Not Supported", 0x1209, 0x0003, 0, false},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const std::string name = "Session " + std::to_string(i);
    const DiscoverySession s = create(name, c.device);
    SCOPED_TRACE(name);
    EXPECT_EQ(s.deviceName, c.deviceName);
    EXPECT_EQ(s.manufacturer, c.manufacturer);
    EXPECT_EQ(s.vendorID, c.vendorID);
    EXPECT_EQ(s.productID, c.productID);
    EXPECT_EQ(s.usbVersion, c.usbVersion);
    EXPECT_EQ(s.speed, c.speed);
    EXPECT_EQ(s.interfaces.size(), c.interfaces);
    EXPECT_EQ(s.isBiometricDevice, c.biometric);
    EXPECT_EQ(s.purpose, "Find the LED command");
    // Selected, first in the list, written, and said once.
    EXPECT_EQ(lab().currentDiscoveryID(), s.id);
    EXPECT_EQ(lab().discoverySessions().front(), s);
    EXPECT_EQ(DiscoverySession::load(sessionFile(s.id)), s);
    EXPECT_EQ(consoleLines().back(), (ConsoleLine{Level::info, "Created Command Discovery session " + name + "."}));
  }
  std::size_t created = 0;
  for (const auto& line : consoleLines()) created += line.second.starts_with("Created Command Discovery session");
  EXPECT_EQ(created, cases.size());
  EXPECT_EQ(lab().discoverySessions().size(), cases.size());
  const DiscoverySession& onTheBus = lab().discoverySessions()[2];
  ASSERT_EQ(onTheBus.interfaces.size(), 2u);
  EXPECT_EQ(onTheBus.interfaces[0].endpoints.size(), 5u);
  EXPECT_EQ(onTheBus.interfaces[0].endpoints[0].address, testing::kBulkIn);
}

TEST_F(DiscoverySessionsLab, SavingKeepsThePlaceAndTrashingMovesTheSelection) {
  const DiscoverySession a = create("A");
  const DiscoverySession b = create("B");
  const DiscoverySession c = create("C");
  auto names = [&] {
    std::vector<std::string> out;
    for (const auto& s : lab().discoverySessions()) out.push_back(s.name);
    return out;
  };
  ASSERT_EQ(names(), (std::vector<std::string>{"C", "B", "A"}));

  // Saved again: same place and file; a session not listed goes first.
  DiscoverySession renamed = b;
  renamed.name = "B2";
  lab().saveDiscoverySession(renamed);
  EXPECT_EQ(names(), (std::vector<std::string>{"C", "B2", "A"}));
  EXPECT_EQ(DiscoverySession::load(sessionFile(b.id)).name, "B2");
  DiscoverySession stranger = a;
  stranger.id = UUID::random();
  stranger.name = "D";
  lab().saveDiscoverySession(stranger);
  EXPECT_EQ(names(), (std::vector<std::string>{"D", "C", "B2", "A"}));

  // The selected one (C) goes: the first of the others is selected.
  lab().discoveryReports.set({{b.id, DiscoveryReport{}}, {c.id, DiscoveryReport{}}});
  lab().trashDiscoverySession(c.id);
  EXPECT_EQ(lab().currentDiscoveryID(), stranger.id);
  EXPECT_EQ(lab().discoveryReports().size(), 1u);
  EXPECT_FALSE(fs::exists(sessionFile(c.id)));
  EXPECT_TRUE(fs::exists(xdg::homeTrash() / "files" / sessionFile(c.id).filename()));
  // One not selected goes: the selection stays; then all of them.
  lab().trashDiscoverySession(b.id);
  EXPECT_EQ(lab().currentDiscoveryID(), stranger.id);
  EXPECT_TRUE(lab().discoveryReports().empty());
  lab().trashDiscoverySession(stranger.id);
  lab().trashDiscoverySession(a.id);
  EXPECT_EQ(lab().currentDiscoveryID(), std::nullopt);
  // An unknown id still says it.
  lab().trashDiscoverySession(UUID::random());
  std::size_t moved = 0;
  for (const auto& line : consoleLines()) moved += line == ConsoleLine{Level::info, "Moved the Command Discovery session to the Trash."};
  EXPECT_EQ(moved, 5u);
  EXPECT_TRUE(lab().discoverySessions().empty());
}

TEST_F(DiscoverySessionsLab, SessionsLoadMostRecentlyModifiedFirstAndDamagedFilesStay) {
  fs::create_directories(folder("Discovery"));
  std::vector<DiscoverySession> saved;
  for (const auto& [name, created, modified] :
       std::vector<std::tuple<std::string, std::int64_t, std::int64_t>>{{"old", 300, 100}, {"newest", 100, 300}, {"middle", 200, 200}}) {
    DiscoverySession s = DiscoverySession::make(UUID::random(), name, "", "", std::nullopt, std::nullopt, "", "", {}, "",
                                                "", false, Date::fromUnixSeconds(created));
    s.modifiedAt = Date::fromUnixSeconds(modified);
    testing::writeFileText(sessionFile(s.id), s.encoded());
    saved.push_back(s);
  }
  testing::writeFileText(folder("Discovery") / "damaged.pollwickdiscovery", "{\"format\":");
  start();
  ASSERT_EQ(lab().discoverySessions().size(), 3u);
  EXPECT_EQ(lab().discoverySessions()[0], saved[1]);
  EXPECT_EQ(lab().discoverySessions()[1], saved[2]);
  EXPECT_EQ(lab().discoverySessions()[2], saved[0]);
  EXPECT_EQ(lab().currentDiscoveryID(), saved[1].id);
  EXPECT_EQ(testing::fileText(folder("Discovery") / "damaged.pollwickdiscovery"), "{\"format\":");
  EXPECT_EQ(consoleLines(), (std::vector<ConsoleLine>{
                                {ConsoleEntry::Level::warning,
                                 "1 Command Discovery session couldn't be read and was left out; the file stays in " +
                                     folder("Discovery").string() + "."}}));
}

TEST_F(DiscoverySessionsLab, AttachedCapturesRecordWhereTheyCameFrom) {
  const DiscoverySession session = create("S");
  const std::vector<TransferPointer> events = {labTransfer(1, 0.5, "A", 0x81, IN, {1})};
  struct Case {
    std::shared_ptr<const CaptureDocument> capture;
    SessionCaptureProvenance provenance;
    std::string format;
  };
  const std::vector<Case> cases = {
      {labCapture("synthetic.pcapng", events, {CaptureSourceKind::captureFile},
                  {"1 packet skipped.", "File comment: A SYNTHETIC test capture"}),
       SessionCaptureProvenance::synthetic, "PCAP/PCAPNG"},
      {labCapture("plain.pcapng", events, {CaptureSourceKind::captureFile}, {"synthetic, but no comment"}),
       SessionCaptureProvenance::unknown, "PCAP/PCAPNG"},
      {labCapture("recorded", events), SessionCaptureProvenance::recordedFromDevice, "Pollwick"},
  };
  for (const Case& c : cases) lab().storeCapture(c.capture, false);
  for (const Case& c : cases) lab().addCaptureToDiscoverySession(c.capture->id, session.id, SessionCaptureRole::baseline);
  // Once only; unknown captures and sessions change nothing.
  lab().addCaptureToDiscoverySession(cases[0].capture->id, session.id, SessionCaptureRole::experiment);
  lab().addCaptureToDiscoverySession(UUID::random(), session.id, SessionCaptureRole::experiment);
  lab().addCaptureToDiscoverySession(cases[0].capture->id, UUID::random(), SessionCaptureRole::experiment);

  const DiscoverySession now = *lab().currentDiscoverySession();
  ASSERT_EQ(now.captures.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const SessionCapture& entry = now.captures[i];
    SCOPED_TRACE(cases[i].capture->name);
    EXPECT_EQ(entry.id, cases[i].capture->id);
    EXPECT_EQ(entry.label, std::string("Capture ") + static_cast<char>('A' + i));
    EXPECT_EQ(entry.role, SessionCaptureRole::baseline);
    EXPECT_EQ(entry.provenance, cases[i].provenance);
    EXPECT_EQ(entry.sourceFormat, cases[i].format);
    EXPECT_EQ(entry.sourceFileName, cases[i].capture->name);
    EXPECT_EQ(entry.sourceSHA256, std::nullopt);
    EXPECT_EQ(entry.transferCount, 1);
    EXPECT_EQ(entry.condition, "");
  }
  EXPECT_EQ(DiscoverySession::load(sessionFile(session.id)), now);
}

TEST_F(DiscoverySessionsLab, ACapturesDevicesAreThoseUsingTheSessionsEndpoints) {
  struct Case {
    const char* what;
    DiscoverySession session;
    std::vector<TransferPointer> events;
    std::vector<std::string> keys;
  };
  const std::vector<Case> cases = {
      {"no endpoints", withEndpoints({}), {labTransfer(1, 0, "A", 0x81, IN)}, {}},
      {"one device of two",
       withEndpoints({0x81}),
       {labTransfer(1, 0, "B", 0x02, OUT), labTransfer(2, 0, "A", 0x81, IN), labTransfer(3, 0, "B", 0x02, OUT)},
       {"A"}},
      {"every device", withEndpoints({0x81, 0x02}), {labTransfer(1, 0, "B", 0x02, OUT), labTransfer(2, 0, "A", 0x81, IN)}, {}},
      // An endpoint the source did not see never matches.
      {"unseen endpoints",
       withEndpoints({0x81, 0xFF}),
       {labTransfer(1, 0, "C", std::nullopt, IN), labTransfer(2, 0, "A", 0x81, IN), labTransfer(3, 0, "D", std::nullopt, OUT)},
       {"A"}},
      {"no match", withEndpoints({0x83}), {labTransfer(1, 0, "A", 0x81, IN)}, {}},
      {"no events", withEndpoints({0x81}), {}, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Lab::discoveryDeviceKeys(*labCapture("c", c.events), c.session), c.keys) << c.what;
  }
}

TEST_F(DiscoverySessionsLab, AddingATransferPinsItInTheSelectedSession) {
  const auto capture = labCapture("recorded", {labTransfer(7, 1.5, "A", 0x02, OUT, {0x10, 0x20})});
  const TransferEvent& transfer = *capture->events[0];
  lab().storeCapture(capture, false);
  lab().addTransferToDiscoverySession(transfer, capture->id);
  const DiscoverySession session = create("S");
  lab().addTransferToDiscoverySession(transfer, std::nullopt);
  lab().addTransferToDiscoverySession(transfer, UUID::random());
  EXPECT_TRUE(lab().currentDiscoverySession()->captures.empty());

  lab().addTransferToDiscoverySession(transfer, capture->id);
  lab().addTransferToDiscoverySession(transfer, capture->id);
  const DiscoverySession now = *lab().currentDiscoverySession();
  ASSERT_EQ(now.captures.size(), 1u);
  EXPECT_EQ(now.captures[0].role, SessionCaptureRole::experiment);
  ASSERT_EQ(now.pinned.size(), 1u);
  const EvidenceReference& pin = now.pinned[0];
  EXPECT_EQ(pin.captureID, capture->id);
  EXPECT_EQ(pin.captureLabel, "Capture A");
  EXPECT_EQ(pin.sourceFileName, "recorded");
  EXPECT_EQ(pin.transferID, 7u);
  EXPECT_EQ(pin.timestamp, 1.5);
  EXPECT_EQ(pin.payloadRange, std::nullopt);
  EXPECT_EQ(pin.note, TransferKey::from(transfer).shapeText());
  EXPECT_EQ(DiscoverySession::load(sessionFile(session.id)), now);

  const std::string saveFirst = "Save the live capture first (Live Signal Monitor › Save), then add its transfers.";
  EXPECT_EQ(consoleLines(), (std::vector<ConsoleLine>{
                                {Level::warning, "Create or select a Command Discovery session first."},
                                {Level::info, "Created Command Discovery session S."},
                                {Level::warning, saveFirst},
                                {Level::warning, saveFirst},
                                {Level::info, "Added transfer #7 to S."},
                                {Level::info, "Added transfer #7 to S."},
                            }));
}

TEST_F(DiscoverySessionsLab, StoresAndTheTransfersAnAnalysisReads) {
  const auto kept = labCapture("kept", {labTransfer(1, 0, "A", 0x81, IN), labTransfer(2, 1, "A", 0x81, IN)});
  const auto gone = labCapture("gone", {labTransfer(1, 0, "A", 0x81, IN)});
  lab().storeCapture(kept, false);
  lab().storeCapture(gone, false);
  EXPECT_EQ(&lab().store(std::nullopt), &lab().live());
  EXPECT_EQ(&lab().store(UUID::random()), &lab().live());
  CaptureStore& built = lab().store(kept->id);
  EXPECT_EQ(built.count(), 2);
  EXPECT_EQ(&lab().store(kept->id), &built);

  DiscoverySession session = create("S");
  lab().addCaptureToDiscoverySession(kept->id, session.id, SessionCaptureRole::baseline);
  lab().addCaptureToDiscoverySession(gone->id, session.id, SessionCaptureRole::experiment);
  lab().deleteCapture(gone->id);
  const Lab::CapturesByID captures = lab().discoveryCaptureDocuments(*lab().currentDiscoverySession());
  ASSERT_EQ(captures.size(), 1u);
  EXPECT_EQ(captures.at(kept->id), kept) << "shared, not copied";
  EXPECT_EQ(&lab().store(gone->id), &lab().live());
}

TEST_F(DiscoverySessionsLab, DeletingADevicesDiscoveryData) {
  EXPECT_EQ(lab().deleteDiscoveryData(0x1209, 0x0001), 0);
  EXPECT_TRUE(consoleLines().empty());

  const USBDevice widget = listedDevice(7, "Widget", 0x0001);
  const DiscoverySession first = create("first", widget);
  const DiscoverySession second = create("second", widget);
  const DiscoverySession other = create("other", listedDevice(8, "Other", 0x0002));
  const DiscoverySession none = create("none");
  std::vector<std::shared_ptr<const CaptureDocument>> captures;
  for (const DiscoverySession* s : {&first, &second, &other}) {
    captures.push_back(labCapture(s->name, {labTransfer(1, 0, "A", 0x81, IN)}));
    lab().storeCapture(captures.back(), true);
    lab().addCaptureToDiscoverySession(captures.back()->id, s->id, SessionCaptureRole::experiment);
  }
  const std::size_t lines = consoleLines().size();
  EXPECT_EQ(lab().deleteDiscoveryData(0x1209, 0x0001), 2);
  settle();
  std::vector<std::string> left;
  for (const auto& s : lab().discoverySessions()) left.push_back(s.name);
  EXPECT_EQ(left, (std::vector<std::string>{"none", "other"}));
  ASSERT_EQ(lab().sessions().size(), 1u);
  EXPECT_EQ(lab().sessions()[0], captures[2]);
  for (int i = 0; i < 2; ++i) {
    const std::string name = captures[i]->id.text() + ".pollwickcapture";
    EXPECT_FALSE(fs::exists(folder("Captures") / name));
    EXPECT_TRUE(fs::exists(xdg::homeTrash() / "files" / name));
  }
  EXPECT_EQ(consoleLines().size(), lines + 2);
  EXPECT_EQ(consoleLines().back(), (ConsoleLine{Level::info, "Moved the Command Discovery session to the Trash."}));
}

}  // namespace pollwick::discovery_sessions_lab_test
