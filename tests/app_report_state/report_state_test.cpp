#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../support/external_tools.hpp"
#include "../support/transfer_builders.hpp"
#include "pollwick/app_report_state/report_studio_state.hpp"
#include "pollwick/core/bytes/integrity.hpp"
#include "pollwick/reporting/device_export.hpp"
#include "pollwick/reporting/report_builder.hpp"

namespace pollwick {
namespace {

using testing::transferAt;

TEST(ReportChoice, RawValuesAreTheCaseNamesExactly) {
  EXPECT_EQ(reportChoiceFromRaw("deviceAnalysis"), ReportChoice::deviceAnalysis);
  for (const char* raw : {"DeviceAnalysis", "device analysis", "Device Analysis", ""}) {
    EXPECT_FALSE(reportChoiceFromRaw(raw)) << raw;
  }
  const auto all = allReportChoices();
  EXPECT_EQ(all.front(), ReportChoice::deviceAnalysis);
  EXPECT_EQ(all.back(), ReportChoice::testExecution);
  EXPECT_LT(std::find(all.begin(), all.end(), ReportChoice::experiment) - all.begin(),
            std::find(all.begin(), all.end(), ReportChoice::commandVerification) - all.begin());
  // The document kinds list these two the other way round: mapped by name.
  for (const ReportChoice choice : all) {
    EXPECT_EQ(rawValue(reportKind(choice)), rawValue(choice));
    EXPECT_FALSE(sourceDescription(choice).empty());
  }
  EXPECT_EQ(title(ReportChoice::commandVerification), "Command Verification");
  EXPECT_EQ(sourceDescription(ReportChoice::communication), sourceDescription(ReportChoice::performance));
  // The registry and the machine as this system names them.
  EXPECT_EQ(sourceDescription(ReportChoice::deviceAnalysis),
            "From a connected device (sysfs device registry) or a device snapshot file.");
  EXPECT_EQ(sourceDescription(ReportChoice::testExecution), "From a test run on this computer (its result file).");
}

TEST(CaptureDeviceIdentity, VidPidTextNeedsBothIDs) {
  struct Case {
    std::optional<std::uint16_t> vendor, product;
    const char* text;
  };
  for (const Case& c : {Case{0x1, 0xA, "0001:000A"}, Case{0x2BC, 0x12, "02BC:0012"},
                        Case{0x2BC, std::nullopt, "VID:PID not in capture"},
                        Case{std::nullopt, 0x12, "VID:PID not in capture"}}) {
    CaptureDeviceIdentity identity;
    identity.vendorID = c.vendor;
    identity.productID = c.product;
    identity.bcdUSB = 0x0200;  // plays no part
    EXPECT_EQ(identity.vidPidText(), c.text);
  }
  EXPECT_EQ(CaptureSource::live(), CaptureSource::live());
  const UUID a = UUID::random();
  EXPECT_EQ(CaptureSource::session(a), CaptureSource::session(a));
  EXPECT_NE(CaptureSource::session(a), CaptureSource::session(UUID::random()));
  EXPECT_NE(CaptureSource::session(a), CaptureSource::live());
}

TEST(ReportStudioState, StartsFromItsInitialValues) {
  ReportStudioState state;
  EXPECT_EQ(state.choice(), ReportChoice::deviceAnalysis);
  EXPECT_EQ(state.descriptorSource(), DescriptorSource::analyzer());
  EXPECT_EQ(state.captureSource(), CaptureSource::live());
  EXPECT_EQ(state.pageSize(), ReportPageSize::a4);
  EXPECT_TRUE(state.snapshots().empty());
  EXPECT_FALSE(state.deviceSource() || state.captureDevice() || state.diagnosticDevice() || state.discoveryID() ||
               state.profileID() || state.runID() || state.report() || state.pdf() || state.buildError() ||
               state.pending());
  EXPECT_TRUE(state.hypothesis().empty() && state.conclusion().empty() && state.extraConditions().empty() &&
              state.extraLimitations().empty());
  EXPECT_FALSE(state.building());
}

ReportDocument someReport() {
  return ReportBuilder::diagnosticReport({}, {.name = "Device"}, {{"Bytes", "x", std::nullopt, "1 bytes"}},
                                        {{{"Made", "now"}}, "Pollwick", {"A note."}, Date::fromUnixSeconds(0)});
}

TEST(ReportStudioState, ApplySetsTheKindAndItsSourceAndDiscardsTheReportOnly) {
  const UUID id = UUID::random();
  const MacDeviceSnapshot snapshot{.id = UUID::random()};
  struct Case {
    ReportSourceRequest request;
    ReportChoice choice;
  };
  for (const Case& c : {Case{ReportSourceRequest::testRun(id), ReportChoice::testExecution},
                        Case{ReportSourceRequest::capture(id), ReportChoice::communication},
                        Case{ReportSourceRequest::discovery(id), ReportChoice::experiment},
                        Case{ReportSourceRequest::profile(id), ReportChoice::commandVerification},
                        Case{ReportSourceRequest::device(42), ReportChoice::deviceAnalysis}}) {
    ReportStudioState state;
    state.choice.set(ReportChoice::performance);
    state.captureDevice.set("key A");
    state.snapshots.set({snapshot});
    state.deviceSource.set(DeviceAnalysisSource::snapshot(snapshot.id));
    state.hypothesis.set("h");
    state.conclusion.set("c");
    state.extraConditions.set("a: b");
    state.extraLimitations.set("l");
    state.pageSize.set(ReportPageSize::usLetter);
    state.report.set(someReport());
    state.pdf.set(Bytes{1, 2});
    state.buildError.set("failed");
    state.pending.set(ReportSourceRequest::device(7));

    state.apply(c.request);
    EXPECT_EQ(state.choice(), c.choice);
    EXPECT_FALSE(state.report() || state.pdf() || state.buildError());
    EXPECT_EQ(state.snapshots().size(), 1u);
    EXPECT_EQ(state.hypothesis(), "h");
    EXPECT_EQ(state.conclusion(), "c");
    EXPECT_EQ(state.extraConditions(), "a: b");
    EXPECT_EQ(state.extraLimitations(), "l");
    EXPECT_EQ(state.pageSize(), ReportPageSize::usLetter);
    EXPECT_EQ(state.pending(), ReportSourceRequest::device(7));
    switch (c.choice) {
      case ReportChoice::testExecution:
        EXPECT_EQ(state.runID(), id);
        break;
      case ReportChoice::communication:
        EXPECT_EQ(state.captureSource(), CaptureSource::session(id));
        EXPECT_FALSE(state.captureDevice());
        break;
      case ReportChoice::experiment:
        EXPECT_EQ(state.discoveryID(), id);
        break;
      case ReportChoice::commandVerification:
        EXPECT_EQ(state.profileID(), id);
        break;
      default:
        EXPECT_EQ(state.deviceSource(), DeviceAnalysisSource::connected(42));
    }
    if (c.choice != ReportChoice::communication) {
      EXPECT_EQ(state.captureDevice(), "key A");
    }
    if (c.choice != ReportChoice::deviceAnalysis) {
      EXPECT_EQ(state.deviceSource(), DeviceAnalysisSource::snapshot(snapshot.id));
    }
  }
}

USBDevice exportedDevice(std::uint64_t id, std::string product) {
  USBDevice d;
  d.id = id;
  d.vendorID = Observed<std::uint16_t>(0x1209);
  d.productID = Observed<std::uint16_t>(static_cast<std::uint16_t>(id));
  d.product = Observed<std::string>(std::move(product));
  return d;
}

std::filesystem::path writeText(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

TEST(ReportStudioState, OpeningDeviceExportsAppendsSnapshotsOfEveryDevice) {
  testing::TemporaryFolder folder;
  const std::string threeText = Exporters::deviceListJSON(
      "Pollwick 1.0", {exportedDevice(1, "One"), exportedDevice(2, "Two \"quoted\"\n"), exportedDevice(3, "Three")});
  const auto three = writeText(folder.path() / "three.json", threeText);
  const auto one = writeText(folder.path() / "one.json", Exporters::deviceSnapshotJSON("Pollwick 1.0", exportedDevice(9, "Nine")));
  const auto none = writeText(folder.path() / "none.json", Exporters::deviceListJSON("Pollwick 1.0", {}));

  ReportStudioState state;
  EXPECT_EQ(state.openDeviceSnapshots(three), std::make_pair(true, std::string("Opened three.json: 3 devices.")));
  ASSERT_EQ(state.snapshots().size(), 3u);
  const auto digest = Integrity::sha256Hex(ByteSpan(reinterpret_cast<const std::uint8_t*>(threeText.data()), threeText.size()));
  for (const auto& s : state.snapshots()) {
    EXPECT_EQ(s.sha256, digest);
    EXPECT_EQ(s.fileName, "three.json");
    EXPECT_EQ(s.generator, "Pollwick 1.0");
  }
  EXPECT_EQ(state.snapshots()[1].device.product, Observed<std::string>("Two \"quoted\"\n"));  // data, as written
  EXPECT_EQ(state.deviceSource(), DeviceAnalysisSource::snapshot(state.snapshots()[0].id));

  // Again: three more with new ids, the first new one the source.
  EXPECT_TRUE(state.openDeviceSnapshots(three).first);
  ASSERT_EQ(state.snapshots().size(), 6u);
  EXPECT_NE(state.snapshots()[3].id, state.snapshots()[0].id);
  EXPECT_EQ(state.snapshots()[3].sha256, digest);
  EXPECT_EQ(state.deviceSource(), DeviceAnalysisSource::snapshot(state.snapshots()[3].id));

  EXPECT_EQ(state.openDeviceSnapshots(one).second, "Opened one.json: 1 device.");
  EXPECT_EQ(state.snapshots().size(), 7u);
  const auto before = state.deviceSource();
  EXPECT_EQ(state.openDeviceSnapshots(none), std::make_pair(true, std::string("Opened none.json: 0 devices.")));
  EXPECT_EQ(state.snapshots().size(), 7u);
  EXPECT_EQ(state.deviceSource(), before);
}

TEST(ReportStudioState, AFileThatIsNoDeviceExportGivesItsMessageAndChangesNothing) {
  testing::TemporaryFolder folder;
  std::string version2 = Exporters::deviceSnapshotJSON("Pollwick 1.0", exportedDevice(1, "One"));
  version2[version2.find('1', version2.find("\"formatVersion\""))] = '2';
  struct Case {
    std::filesystem::path file;
    std::string message;
  };
  const std::vector<Case> cases = {
      {writeText(folder.path() / "capture.pollwickcapture", R"({"format":"pollwick.capture","formatVersion":1})"),
       "capture.pollwickcapture: The file isn't a Pollwick device export (JSON). Its format is “pollwick.capture”, "
       "not “pollwick.export”."},
      {writeText(folder.path() / "garbage.json", "\x01\x02 not json"),
       "garbage.json: The file isn't a Pollwick device export (JSON). The data isn't valid JSON: "},
      {writeText(folder.path() / "v2.json", version2),
       "v2.json: Export format version 2 is newer than this version of Pollwick."},
  };
  ReportStudioState state;
  state.deviceSource.set(DeviceAnalysisSource::connected(5));
  int notified = 0;
  auto watch = state.snapshots.observe([&](const auto&) { ++notified; });
  for (const Case& c : cases) {
    // The sentence and the reader's reason.
    const auto opened = state.openDeviceSnapshots(c.file);
    EXPECT_FALSE(opened.first);
    EXPECT_TRUE(opened.second.starts_with(c.message)) << opened.second;
  }
  const auto missing = state.openDeviceSnapshots(folder.path() / "gone.json");
  EXPECT_FALSE(missing.first);
  EXPECT_TRUE(missing.second.starts_with("Couldn't read gone.json: ")) << missing.second;
  // A file over the reader's limit is refused before it is read.
  const auto big = writeText(folder.path() / "big.json", Exporters::deviceListJSON("Pollwick 1.0", {}));
  std::filesystem::resize_file(big, DeviceExportReader::maxFileBytes + 1);
  const auto tooBig = state.openDeviceSnapshots(big);
  EXPECT_FALSE(tooBig.first);
  EXPECT_TRUE(tooBig.second.starts_with("Couldn't read big.json: ")) << tooBig.second;
  const auto directory = state.openDeviceSnapshots(folder.path());
  EXPECT_FALSE(directory.first);
  EXPECT_TRUE(directory.second.starts_with("Couldn't read ")) << directory.second;
  EXPECT_TRUE(state.snapshots().empty());
  EXPECT_EQ(notified, 0);
  EXPECT_EQ(state.deviceSource(), DeviceAnalysisSource::connected(5));
}

TEST(ReportErrorMessage, WordsEveryCase) {
  struct Case {
    ReportValidationError error;
    const char* message;
  };
  for (const Case& c : {
           Case{ReportValidationError::missing("hypothesis"),
                "The report needs a hypothesis. Write what you expected to see."},
           Case{ReportValidationError::missing("procedure"),
                "The report needs a procedure: the session has no captures."},
           Case{ReportValidationError::missing("data sources"), "Choose a source for the report first."},
           Case{ReportValidationError::missing("title"), "The report is missing a required field: title."},
           Case{ReportValidationError::missing("Hypothesis"), "The report is missing a required field: Hypothesis."},
           Case{ReportValidationError::invalid("a limitation is empty"),
                "The report is invalid: a limitation is empty."},
           Case{ReportValidationError::unsupportedFormat("x.report", 3),
                "Not a Pollwick report this version can read (format x.report, version 3)."},
       }) {
    EXPECT_EQ(reportErrorMessage(c.error), c.message);
  }
}

// A device descriptor of 18 bytes.
Bytes deviceDescriptor(std::uint16_t vendor, std::uint16_t product, std::uint16_t bcdDevice = 0x0100) {
  return {18,   1,    0x00, 0x02, 0, 0, 0, 64, static_cast<std::uint8_t>(vendor), static_cast<std::uint8_t>(vendor >> 8),
          static_cast<std::uint8_t>(product), static_cast<std::uint8_t>(product >> 8),
          static_cast<std::uint8_t>(bcdDevice), static_cast<std::uint8_t>(bcdDevice >> 8), 1, 2, 3, 1};
}

// A GET_DESCRIPTOR transfer of `device` for descriptor type `type` answered
// with `payload` (or withheld).
TransferPointer getDescriptor(std::string device, Bytes payload, std::uint8_t type = 1, bool withheld = false,
                              std::uint8_t requestType = 0x80) {
  TransferEvent e = transferAt(0, std::move(device), "label on the event");
  e.setup = SetupPacket{requestType, 6, static_cast<std::uint16_t>(type << 8), 0, 18};
  const auto size = static_cast<std::int64_t>(payload.size());
  e.payload = withheld ? PayloadState::withheld("biometric device") : PayloadState::captured(std::move(payload), size);
  return std::make_shared<const TransferEvent>(std::move(e));
}

TransferPointer plain(std::string device) {
  return std::make_shared<const TransferEvent>(transferAt(0, std::move(device), "label on the event"));
}

TEST(CaptureDeviceIdentities, TheFirstFullDeviceDescriptorOfEachDeviceDecides) {
  CaptureDocument document;
  document.devices = {{"short-then-full", "From the table"}};
  auto add = [&](TransferPointer p) { document.events.push_back(std::move(p)); };
  const Bytes full = deviceDescriptor(0x1111, 0x2222);
  const Bytes eight(full.begin(), full.begin() + 8);
  add(getDescriptor("short-then-full", eight));
  add(getDescriptor("short-then-full", deviceDescriptor(0x046D, 0xC52B, 0x1201)));
  add(getDescriptor("short-then-full", deviceDescriptor(0x9999, 0x9999)));
  // An 18-byte answer that is no device descriptor decides: nothing later.
  Bytes broken = deviceDescriptor(0x1, 0x2);
  broken[1] = 2;  // a configuration descriptor's type
  broken[0] = 9;
  add(getDescriptor("unparseable-first", broken));
  add(getDescriptor("unparseable-first", deviceDescriptor(0x3333, 0x4444)));
  // Configuration requests and withheld payloads never count; recipient bits do not matter.
  add(getDescriptor("configuration-and-withheld", deviceDescriptor(0x5555, 0x6666), 2));
  add(getDescriptor("configuration-and-withheld", deviceDescriptor(0x5555, 0x6666), 1, true));
  add(getDescriptor("class-request", deviceDescriptor(0x5555, 0x6666), 1, false, 0xA0));
  add(getDescriptor("interface-recipient", deviceDescriptor(0x0A0B, 0x0C0D), 1, false, 0x81));
  add(plain("no-descriptor"));

  const auto identities = captureDeviceIdentities(document);
  auto find = [&](std::string_view key) {
    const auto it = std::find_if(identities.begin(), identities.end(), [&](const auto& i) { return i.deviceKey == key; });
    EXPECT_NE(it, identities.end()) << key;
    return it == identities.end() ? CaptureDeviceIdentity{} : *it;
  };
  const auto second = find("short-then-full");
  EXPECT_EQ(second.label, "From the table");
  EXPECT_EQ(second.transferCount, 3);
  EXPECT_EQ(second.vidPidText(), "046D:C52B");
  EXPECT_EQ(second.bcdUSB, 0x0200);
  EXPECT_EQ(second.bcdDevice, 0x1201);
  for (const char* key : {"unparseable-first", "configuration-and-withheld", "class-request", "no-descriptor"}) {
    const auto identity = find(key);
    EXPECT_FALSE(identity.vendorID || identity.productID || identity.bcdUSB || identity.bcdDevice) << key;
    EXPECT_EQ(identity.vidPidText(), "VID:PID not in capture");
    EXPECT_EQ(identity.label, "label on the event");
  }
  EXPECT_EQ(find("interface-recipient").vidPidText(), "0A0B:0C0D");
}

TEST(CaptureDeviceIdentities, MostTransfersFirstAndTiesByKey) {
  CaptureDocument document;
  for (const auto& [key, count] : std::vector<std::pair<std::string, int>>{{"ten", 10}, {"five-hundred", 500},
                                                                             {"forty-two", 42}, {"b-tie", 3}, {"a-tie", 3}}) {
    for (int i = 0; i < count; ++i) document.events.push_back(plain(key));
  }
  std::vector<std::pair<std::string, std::int64_t>> order;
  for (const auto& identity : captureDeviceIdentities(document)) order.emplace_back(identity.deviceKey, identity.transferCount);
  EXPECT_EQ(order, (std::vector<std::pair<std::string, std::int64_t>>{
                       {"five-hundred", 500}, {"forty-two", 42}, {"ten", 10}, {"a-tie", 3}, {"b-tie", 3}}));
  EXPECT_TRUE(captureDeviceIdentities(CaptureDocument{}).empty());
}

}  // namespace
}  // namespace pollwick
