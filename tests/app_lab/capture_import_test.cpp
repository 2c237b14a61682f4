// Capture file imports into the workspace: the real USBPcap recording and
// files written by the USBPcap writer, the large device-to-host payload rule
// on the copy written to disk, refused files, one import at a time, saved
// captures imported again, and capture names.

#include <sys/stat.h>

#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "lab_world.hpp"
#include "pollwick/app_lab/app_version.hpp"
#include "pollwick/capture_files/usbpcap_writer.hpp"
#include "test_paths.hpp"
#include "text_files.hpp"

namespace pollwick::capture_import_lab_test {
namespace fs = std::filesystem;
using testing::ConsoleLine;
using testing::labCapture;
using testing::labTransfer;
using Level = ConsoleEntry::Level;
constexpr auto IN = TransferDirection::deviceToHost;
constexpr auto OUT = TransferDirection::hostToDevice;

std::string withheldNote(std::int64_t n) {
  return fmt::format(
      "{} device-to-host payloads over 64 bytes were not stored on disk (they may contain images or biometric data). "
      "Lengths and timing are kept.",
      n);
}
std::string keptLine(std::int64_t n) {
  return fmt::format("{} large device-to-host payloads are kept only until you quit; they aren't saved to disk.", n);
}

std::int64_t largeInbound(const CaptureDocument& d) {
  std::int64_t n = 0;
  for (const TransferPointer& e : d.events) {
    const auto* c = e->payload.capturedPayload();
    n += e->direction == IN && c != nullptr && c->bytes.size() > 64;
  }
  return n;
}

class CaptureImportLab : public testing::LabWorldTest {
 protected:
  fs::path scratch(const std::string& name) const { return xdg_.root() / name; }

  // An IN transfer of 64 bytes, one of 65 and an OUT one of 1000, written
  // with a section comment.
  fs::path edgesFile(const std::string& name = "edges.pcapng") const {
    const std::vector<TransferPointer> events = {labTransfer(1, 0.1, "A", 0x81, IN, Bytes(64, 0x11)),
                                                 labTransfer(2, 0.2, "A", 0x81, IN, Bytes(65, 0x22)),
                                                 labTransfer(3, 0.3, "A", 0x02, OUT, Bytes(1000, 0x33))};
    const Bytes file = USBPcapWriter::write(events, "A synthetic capture made for the tests");
    testing::writeFileText(scratch(name), std::string(file.begin(), file.end()));
    return scratch(name);
  }

  UUID createSession() {
    std::optional<UUID> id;
    lab().createDiscoverySession("S", std::nullopt, "", [&](const DiscoverySession& s) { id = s.id; });
    return id.value();
  }

  Lab::SavedCapture imported() {
    EXPECT_FALSE(lab().sessions().empty());
    return lab().sessions().empty() ? nullptr : lab().sessions()[0];
  }
  static CaptureDocument onDisk(const UUID& id) {
    return CaptureDocument::load(folder("Captures") / (id.text() + ".pollwickcapture"));
  }
  bool saidOnce(const ConsoleLine& line) {
    const auto lines = consoleLines();
    return std::count(lines.begin(), lines.end(), line) == 1;
  }
};

TEST_F(CaptureImportLab, TheRealRecordingIsStoredShownAndAttached) {
  POLLWICK_REQUIRE_FIXTURES();
  const fs::path file = testing::fixturesDir() / "captures/usbpcap-vendor-bulk.pcapng";
  const UUID sessionID = createSession();
  lab().importCaptureFile(file, sessionID, SessionCaptureRole::baseline);
  EXPECT_TRUE(lab().importRunning());
  EXPECT_EQ(lab().importName(), "usbpcap-vendor-bulk.pcapng");
  settle();
  EXPECT_FALSE(lab().importRunning());
  EXPECT_EQ(lab().importName(), std::nullopt);
  EXPECT_EQ(lab().importProgress(), 1.0);

  const Lab::SavedCapture d = imported();
  ASSERT_NE(d, nullptr);
  // As tshark -2 pairs the packets: 2,234 completions with their request, 3
  // without one and 3 requests without a completion.
  EXPECT_EQ(d->events.size(), 2240u);
  EXPECT_EQ(d->name, "usbpcap-vendor-bulk");
  EXPECT_EQ(d->role, CaptureDocument::Role::imported);
  EXPECT_EQ(d->generator, "Pollwick " + std::string(appVersionText()));
  EXPECT_EQ(d->sources, std::vector<CaptureSourceKind>{CaptureSourceKind::captureFile});
  EXPECT_EQ(d->notes.back(), "pcapng, 4474 packets, 0 skipped, link types 249.");
  EXPECT_EQ(lab().inspectorCaptureID(), d->id);
  EXPECT_TRUE(saidOnce({Level::info, "Imported usbpcap-vendor-bulk.pcapng: 2240 transfers."}));

  const SessionCapture entry = lab().currentDiscoverySession()->captures.at(0);
  EXPECT_EQ(entry.id, d->id);
  EXPECT_EQ(entry.label, "Capture A");
  EXPECT_EQ(entry.role, SessionCaptureRole::baseline);
  EXPECT_EQ(entry.provenance, SessionCaptureProvenance::unknown);
  EXPECT_EQ(entry.sourceFileName, "usbpcap-vendor-bulk.pcapng");
  EXPECT_EQ(entry.sourceFormat, "PCAPNG");
  EXPECT_EQ(entry.sourceSHA256, CaptureImportService::fileDigest(file));
  EXPECT_EQ(entry.transferCount, 2240);
  EXPECT_TRUE(entry.deviceKeys.empty());

  // The file on disk lacks the large IN payloads and says how many; the
  // capture in memory keeps them, until a restart reads the file.
  const std::int64_t large = largeInbound(*d);
  ASSERT_GT(large, 0);
  EXPECT_TRUE(saidOnce({Level::info, keptLine(large)}));
  const CaptureDocument disk = onDisk(d->id);
  EXPECT_EQ(largeInbound(disk), 0);
  EXPECT_EQ(disk.notes.back(), withheldNote(large));
  EXPECT_EQ(disk.notes.size(), d->notes.size() + 1);
  std::int64_t withheld = 0;
  ASSERT_EQ(disk.events.size(), d->events.size());
  for (std::size_t i = 0; i < disk.events.size(); ++i) {
    withheld += disk.events[i]->payload.isWithheld();
    if (!disk.events[i]->payload.isWithheld()) {
      EXPECT_EQ(disk.events[i]->payload, d->events[i]->payload);
    }
    EXPECT_EQ(disk.events[i]->actualLength, d->events[i]->actualLength);
    EXPECT_EQ(disk.events[i]->timestamp, d->events[i]->timestamp);
  }
  EXPECT_EQ(withheld, large);
  start();
  ASSERT_EQ(lab().sessions().size(), 1u);
  EXPECT_EQ(*lab().sessions()[0], disk);
}

TEST_F(CaptureImportLab, OnlyDeviceToHostPayloadsOver64BytesAreLeftOffTheDisk) {
  const fs::path file = edgesFile();
  const UUID sessionID = createSession();
  lab().importCaptureFile(file, sessionID, SessionCaptureRole::experiment);
  settle();
  const Lab::SavedCapture d = imported();
  ASSERT_NE(d, nullptr);
  const CaptureDocument disk = onDisk(d->id);
  ASSERT_EQ(disk.events.size(), 3u);
  EXPECT_EQ(disk.events[0]->payload.capturedPayload()->bytes, Bytes(64, 0x11));
  EXPECT_EQ(disk.events[1]->payload, PayloadState::withheld("device-to-host payload over 64 bytes not stored"));
  EXPECT_EQ(disk.events[1]->actualLength, Observed<std::int64_t>(65));
  const CaptureDocument whole = CaptureDocument::decode(d->encoded());  // dates in whole seconds, as written
  EXPECT_EQ(*disk.events[0], *whole.events[0]);
  EXPECT_EQ(*disk.events[2], *whole.events[2]);
  EXPECT_EQ(d->events[1]->payload.capturedPayload()->bytes, Bytes(65, 0x22)) << "kept in memory";
  EXPECT_EQ(disk.notes.back(), withheldNote(1));
  EXPECT_EQ(disk.notes.end()[-2], "File comment: A synthetic capture made for the tests");
  EXPECT_EQ(d->notes.back(), "File comment: A synthetic capture made for the tests");
  EXPECT_TRUE(saidOnce({Level::info, keptLine(1)}));
  EXPECT_TRUE(saidOnce({Level::info, "File comment: A synthetic capture made for the tests"}));
  EXPECT_EQ(lab().currentDiscoverySession()->captures.at(0).provenance, SessionCaptureProvenance::synthetic);

  // Kept at the user's choice: the file holds every payload and no note; a
  // second import is a second capture.
  lab().setStoreLargeInboundPayloads(true);
  lab().importCaptureFile(file, std::nullopt, SessionCaptureRole::experiment);
  settle();
  const Lab::SavedCapture again = imported();
  ASSERT_NE(again, nullptr);
  EXPECT_NE(again->id, d->id);
  EXPECT_EQ(onDisk(again->id), CaptureDocument::decode(again->encoded()));
  EXPECT_TRUE(saidOnce({Level::info, keptLine(1)}));

  // Payloads already withheld or not captured, and OUT ones, pass as they are.
  std::int64_t counted = 0;
  for (const TransferPointer& e : {labTransfer(1, 0, "A", 0x02, OUT, Bytes(1000)), disk.events[1]}) {
    EXPECT_EQ(Lab::withholdLargeInboundPayload(e, counted).get(), e.get());
  }
  auto unavailable = std::make_shared<TransferEvent>(*d->events[1]);
  unavailable->payload = PayloadState::unavailable();
  EXPECT_EQ(Lab::withholdLargeInboundPayload(unavailable, counted).get(), unavailable.get());
  EXPECT_EQ(counted, 0);
}

TEST_F(CaptureImportLab, RefusedFilesAreSaidAndStoreNothing) {
  const fs::path edges = edgesFile();
  // Holes of zeros one byte past 1 GiB.
  for (const char* name : {"big.pcapng", "big.pollwickcapture"}) {
    testing::writeFileText(scratch(name), "");
    fs::resize_file(scratch(name), (std::uintmax_t{1} << 30) + 1);
  }
  const auto saved = labCapture("saved", {labTransfer(1, 0, "A", 0x81, IN)});
  saved->save(scratch("CAPTURE.POLLWICKCAPTURE"));
  std::string newer = saved->encoded();
  newer.replace(newer.find("\"formatVersion\":1"), 17, "\"formatVersion\":2");
  testing::writeFileText(scratch("newer.pollwickcapture"), newer);
  std::string other = saved->encoded();
  other.replace(other.find("pollwick.capture"), 16, "pollwick.profile");
  testing::writeFileText(scratch("other.pollwickcapture"), other);

  struct Case {
    fs::path file;
    CaptureImportLimits limits;
    std::string message;
  };
  const CaptureImportLimits standard = CaptureImportLimits::standard();
  const std::vector<Case> cases = {
      {edges, {100, standard.maxTransfers},
       "The file is 0 MB; the import limit is 0 MB. Split it in Wireshark (File › Export Specified Packets) and import "
       "the part you need."},
      {edges, {standard.maxFileBytes, 2},
       "The file holds 3 transfers; the import limit is 2. Export a shorter time range in Wireshark and import that."},
      {scratch("big.pcapng"), standard,
       "The file is 1024 MB; the import limit is 1024 MB. Split it in Wireshark (File › Export Specified Packets) and "
       "import the part you need."},
      {scratch("big.pollwickcapture"), standard, "The file is damaged: it holds a NUL byte at offset 0."},
      {scratch("newer.pollwickcapture"), standard,
       "The capture uses format version 2, which is newer than this version of Pollwick."},
      {scratch("other.pollwickcapture"), standard, "The file isn't a Pollwick capture."},
      // Only the exact extension is a saved capture: this whole one goes to
      // the pcap reader, which refuses it.
      {scratch("CAPTURE.POLLWICKCAPTURE"), standard,
       "The file isn't a Pollwick capture. It isn't a pcap or pcapng file either: it starts with 7B 22 63 72, no "
       "pcap or pcapng signature."},
      {scratch("missing.pcapng"), standard, "No such file or directory."},
  };
  for (const Case& c : cases) {
    const std::string name = c.file.filename().string();
    SCOPED_TRACE(name);
    start([&](LabEnvironment& e) { e.importLimits = c.limits; });
    lab().importCaptureFile(c.file, std::nullopt, SessionCaptureRole::experiment);
    settle();
    ASSERT_EQ(consoleLines().size(), 1u);
    EXPECT_EQ(consoleLines()[0].first, Level::error);
    EXPECT_EQ(consoleLines()[0].second, "Couldn't import " + name + ": " + c.message);
    EXPECT_TRUE(lab().sessions().empty());
    EXPECT_FALSE(lab().importRunning());
    EXPECT_EQ(lab().importName(), std::nullopt);
    EXPECT_EQ(lab().inspectorCaptureID(), std::nullopt);
  }
  EXPECT_TRUE(fs::is_empty(folder("Captures")));
}

TEST_F(CaptureImportLab, OneImportRunsAtATime) {
  const fs::path file = edgesFile();
  for (int i = 0; i < 3; ++i) lab().importCaptureFile(file, std::nullopt, SessionCaptureRole::experiment);
  const ConsoleLine busy{Level::warning, "Another import is running. Cancel it or wait until it finishes."};
  EXPECT_EQ(consoleLines(), (std::vector<ConsoleLine>{busy, busy}));
  settle();
  EXPECT_EQ(lab().sessions().size(), 1u);
  lab().importCaptureFile(file, std::nullopt, SessionCaptureRole::experiment);
  settle();
  EXPECT_EQ(lab().sessions().size(), 2u);
}

TEST_F(CaptureImportLab, ASavedCaptureImportsUnderANewIDAndACancelStoresNothing) {
  const auto saved = labCapture("saved", {labTransfer(1, 0.5, "A", 0x81, IN, Bytes(8, 1))});
  const fs::path file = scratch("saved.pollwickcapture");
  saved->save(file);
  const UUID sessionID = createSession();
  lab().importCaptureFile(file, sessionID, SessionCaptureRole::experiment);
  settle();
  const Lab::SavedCapture d = imported();
  ASSERT_NE(d, nullptr);
  EXPECT_NE(d->id, saved->id);
  CaptureDocument same = *d;
  same.id = saved->id;
  EXPECT_EQ(same, *saved);
  const SessionCapture entry = lab().currentDiscoverySession()->captures.at(0);
  EXPECT_EQ(entry.sourceFormat, "Pollwick");
  EXPECT_EQ(entry.provenance, SessionCaptureProvenance::unknown);
  EXPECT_EQ(entry.sourceSHA256, CaptureImportService::fileDigest(file));
  EXPECT_EQ(lab().captureName(d->id), "saved");
  EXPECT_EQ(lab().captureName(std::nullopt), "Live Capture");
  EXPECT_EQ(lab().captureName(UUID::random()), "Missing Capture");

  // A saved capture's read is not stopped, but what it read is dropped.
  const std::size_t lines = consoleLines().size();
  lab().importCaptureFile(file, sessionID, SessionCaptureRole::experiment);
  lab().cancelImport();
  settle();
  EXPECT_EQ(lab().sessions().size(), 1u);
  EXPECT_EQ(consoleLines().size(), lines);
  EXPECT_EQ(lab().currentDiscoverySession()->captures.size(), 1u);
  EXPECT_FALSE(lab().importRunning());
  lab().importCaptureFile(file, std::nullopt, SessionCaptureRole::experiment);
  settle();
  EXPECT_EQ(lab().sessions().size(), 2u);
}

}  // namespace pollwick::capture_import_lab_test
