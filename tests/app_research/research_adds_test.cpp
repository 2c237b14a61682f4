// Adding items to the open project: captures (reduced unless the Lab keeps
// large payloads), notes, chosen files, device snapshots, discovery sessions
// and test results, over real packages.

#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "pollwick/automation/test_result_file.hpp"
#include "research_lab_world.hpp"

namespace pollwick::research_test {
namespace {

using Level = ConsoleEntry::Level;

std::string textOf(const Bytes& bytes) { return {bytes.begin(), bytes.end()}; }

class ResearchAddsTest : public ::testing::Test {
 protected:
  ResearchLabWorld w;
  ResearchProjects& research() { return *w.research; }
  const ResearchProjectItem& lastItem() { return research().items().back(); }
  Bytes stored(const ResearchProjectItem& item) { return research().current()->readItem(item.id); }
};

TEST_F(ResearchAddsTest, CaptureLosesOnlyLargeInboundPayloadsUnlessKept) {
  w.openNew();
  auto withheld = std::make_shared<TransferEvent>(*payloadTransfer(4, 0.4, TransferDirection::deviceToHost, {}));
  withheld->payload = PayloadState::withheld("kept out");
  const auto capture = savedCapture("Run 1", {payloadTransfer(1, 0.1, TransferDirection::deviceToHost, Bytes(64, 1)),
                                              payloadTransfer(2, 0.2, TransferDirection::deviceToHost, Bytes(65, 2)),
                                              payloadTransfer(3, 0.3, TransferDirection::hostToDevice, Bytes(300, 3)),
                                              withheld});
  std::optional<ResearchProjectItem> added;
  research().addCapture(*capture, [&](std::optional<ResearchProjectItem> item) { added = item; });
  w.settle();
  ASSERT_TRUE(added);
  EXPECT_EQ(research().selectedItemID(), added->id);
  EXPECT_EQ(research().captureItems().at(capture->id), added->id);
  EXPECT_TRUE(std::regex_match(added->path, std::regex("captures/[0-9a-f]{8}-Run_1\\.pollwickcapture"))) << added->path;
  const std::vector<std::string> messages = w.messages();
  const std::vector<std::string> tail(messages.end() - 2, messages.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"Added capture Run 1 to the project.",
                                            "1 large device-to-host payloads were left out of the project copy (they "
                                            "may contain images or biometric data)."}));
  const CaptureDocument document = CaptureDocument::decode(stored(*added));
  EXPECT_TRUE(document.events[0]->payload.capturedPayload());
  EXPECT_TRUE(document.events[1]->payload.isWithheld());
  EXPECT_TRUE(document.events[2]->payload.capturedPayload());
  EXPECT_EQ(document.events[3]->payload, withheld->payload);
  EXPECT_EQ(document.notes.back(),
            "1 device-to-host payloads over 64 bytes were not stored in the project (they may contain images or "
            "biometric data). Lengths and timing are kept.");

  // Kept: the stored document is the capture, and one line says so.
  w.lab().setStoreLargeInboundPayloads(true);
  const std::size_t before = w.owner->lines.size();
  research().addCapture(*capture, [&](std::optional<ResearchProjectItem> item) { added = item; });
  w.settle();
  ASSERT_TRUE(added);
  EXPECT_EQ(CaptureDocument::decode(stored(*added)), *capture);
  ASSERT_EQ(w.owner->lines.size(), before + 1);
  EXPECT_EQ(w.lastLine().second, "Added capture Run 1 to the project.");
}

TEST_F(ResearchAddsTest, LongCaptureNameCutsItsExtensionAndStillOpens) {
  w.openNew();
  const std::string name(70, 'a');
  const auto capture = savedCapture(name, {payloadTransfer(1, 0.1, TransferDirection::hostToDevice, Bytes(4, 1))});
  std::optional<ResearchProjectItem> added;
  research().addCapture(*capture, [&](std::optional<ResearchProjectItem> item) { added = item; });
  w.settle();
  ASSERT_TRUE(added);
  EXPECT_TRUE(added->path.ends_with(name + ".pollwickc")) << added->path;
  research().openCaptureInInspector(*added, std::nullopt);
  w.settle();
  EXPECT_EQ(w.lab().inspectorCaptureID(), capture->id);
}

TEST_F(ResearchAddsTest, NotesAreTrimmedAndBlankTitlesAddNothing) {
  w.openNew();
  const std::size_t lines = w.owner->lines.size();
  std::optional<ResearchProjectItem> added;
  research().addNote("  Ideas  ", "# Ideas\n\n", [&](std::optional<ResearchProjectItem> item) { added = item; });
  w.settle();
  ASSERT_TRUE(added);
  EXPECT_EQ(added->displayName, "Ideas");
  EXPECT_EQ(added->originalFileName, "Ideas.md");
  EXPECT_EQ(textOf(stored(*added)), "# Ideas\n\n");
  EXPECT_EQ(research().selectedItemID(), added->id);
  EXPECT_EQ(w.owner->lines.size(), lines);

  bool answered = false;
  research().addNote(" \t\n ", "x", [&](std::optional<ResearchProjectItem> item) { answered = !item; });
  w.settle();
  EXPECT_TRUE(answered);
  EXPECT_EQ(research().items().size(), 1u);
  EXPECT_EQ(w.owner->lines.size(), lines);
  EXPECT_FALSE(research().busy());
}

TEST_F(ResearchAddsTest, FilesAreAddedOneByOneAndRefusalsRepeatPerFile) {
  const auto url = w.openNew();
  const auto folder = w.outside.path();
  std::ofstream(folder / "README") << "plain text";
  std::ofstream(folder / "report.txt") << "a report";
  w.panels->files = {folder / "README"};
  research().addFiles(ResearchItemKind::attachments);
  w.settle();
  ASSERT_EQ(research().items().size(), 1u);
  EXPECT_TRUE(std::regex_match(lastItem().path, std::regex("attachments/[0-9a-f]{8}-README\\.bin")));
  EXPECT_EQ(lastItem().displayName, "README");
  EXPECT_EQ(w.lastLine().second, "Added README to the project (Attachments).");
  EXPECT_EQ(w.panels->fileMessages.back(), "Choose files to copy into Attachments. The originals aren't changed.");

  // A file the kind refuses: the store's reason; the next file still goes in.
  w.panels->files = {folder / "report.txt", folder / "README"};
  research().addFiles(ResearchItemKind::snapshots);
  w.settle();
  const auto messages = w.messages();
  EXPECT_TRUE(messages[messages.size() - 2].starts_with(
      "Adding report.txt failed: The file can't be added to Device Snapshots: "))
      << messages[messages.size() - 2];

  // Read-only: the line once per file, nothing added.
  research().closeProject();
  w.open(url, true);
  const std::size_t before = w.owner->lines.size();
  const std::size_t items = research().items().size();
  w.panels->files = {folder / "README", folder / "README", folder / "README"};
  research().addFiles(ResearchItemKind::attachments);
  w.settle();
  ASSERT_EQ(w.owner->lines.size(), before + 3);
  for (std::size_t i = before; i < before + 3; ++i) {
    EXPECT_EQ(w.owner->lines[i], std::make_pair(Level::error, std::string("The project is open read-only: opened for viewing.")));
  }
  EXPECT_EQ(research().items().size(), items);
}

TEST_F(ResearchAddsTest, AnnotationFileAddReloadsTheSetsEvenWhenItFails) {
  w.openNew();
  const auto folder = w.outside.path();
  const AnnotationSet set(UUID::random(), "Shared", {Annotation(UUID::random(), Date::fromUnixSeconds(1'797'000'000),
                                                                std::nullopt, AnnotationTarget::freeNote(),
                                                                {"From a colleague", std::nullopt}, {})});
  const Bytes encoded = set.encoded();
  std::ofstream(folder / "shared.json", std::ios::binary).write(reinterpret_cast<const char*>(encoded.data()),
                                                                 static_cast<std::streamsize>(encoded.size()));
  std::ofstream(folder / "broken.json") << "{";
  w.panels->files = {folder / "broken.json", folder / "shared.json"};
  research().addFiles(ResearchItemKind::annotations);
  w.settle();
  ASSERT_EQ(research().annotationSets().size(), 1u);
  EXPECT_EQ(research().annotationSets().begin()->second, set);
}

TEST_F(ResearchAddsTest, DeviceSnapshotIsALinuxExportNamedAfterTheDevice) {
  w.openNew();
  USBDevice device;
  device.vendorID = Observed<std::uint16_t>(0x05AC);
  device.productID = Observed<std::uint16_t>(0x12A8);
  device.product = Observed<std::string>(std::string("Keyboard"));
  research().addDeviceSnapshot(device);
  w.settle();
  ASSERT_EQ(research().items().size(), 1u);
  EXPECT_EQ(lastItem().originalFileName, "05AC-12A8-snapshot.json");
  EXPECT_EQ(lastItem().displayName, "Keyboard (05AC:12A8)");
  EXPECT_EQ(w.lastLine().second, "Added Keyboard (05AC:12A8) to the project (Device Snapshots).");
  const auto json = nlohmann::json::parse(textOf(stored(lastItem())));
  EXPECT_EQ(json.at("source"), "Linux sysfs and udev");
  EXPECT_EQ(json.at("generator"), "Pollwick 9.8.7");
  EXPECT_EQ(json.at("limitations").size(), 4u);

  // Unknown IDs: "????" halves, which the safe file name drops.
  USBDevice unknown;
  unknown.vendorID = Observed<std::uint16_t>::unavailable();
  unknown.productID = Observed<std::uint16_t>::unavailable();
  research().addDeviceSnapshot(unknown);
  w.settle();
  EXPECT_EQ(lastItem().originalFileName, std::string(4, '?') + "-" + std::string(4, '?') + "-snapshot.json");
  EXPECT_TRUE(std::regex_match(lastItem().path, std::regex("snapshots/[0-9a-f]{8}---snapshot\\.json"))) << lastItem().path;
}

TEST_F(ResearchAddsTest, DiscoverySessionsAreNamedBySanitizedNames) {
  w.openNew();
  struct Case {
    std::string name;
    std::string fileName;
  };
  for (const Case& c : {Case{"a/b:c", "a_b_c.pollwickdiscovery"}, Case{"", "Untitled.pollwickdiscovery"}}) {
    DiscoverySession session;
    session.id = UUID::random();
    session.name = c.name;
    research().addDiscoverySession(session);
    w.settle();
    EXPECT_EQ(lastItem().originalFileName, c.fileName);
    EXPECT_EQ(DiscoverySession::decode(stored(lastItem())).id, session.id);
  }
}

TEST_F(ResearchAddsTest, TestResultsCarryTheSequenceAsItIsNow) {
  w.openNew();
  TestSequence sequence;
  sequence.id = UUID::random();
  sequence.name = "Blink test";
  w.lab().saveSequence(sequence);
  TestRunResult result;
  result.id = UUID::random();
  result.sequenceID = sequence.id;
  result.sequenceName = "Blink test";
  result.startedAt = *parseISO8601("2025-03-04T09:15:02Z");
  result.finishedAt = result.startedAt;
  result.outcome = TestRunResult::Outcome::emergencyStopped;

  // Edited after the run: the edited sequence is written.
  sequence.name = "Blink test (edited)";
  w.lab().saveSequence(sequence);
  research().addTestResult(result);
  w.settleAll();
  ASSERT_EQ(research().items().size(), 1u);
  EXPECT_EQ(lastItem().originalFileName, "Blink test-2025-03-04T09-15-02Z.json");
  EXPECT_EQ(lastItem().displayName, "Blink test · Emergency Stop");
  const TestResultFile file = TestResultFile::decode(stored(lastItem()));
  EXPECT_EQ(file.sequence.name, "Blink test (edited)");
  EXPECT_EQ(file.generator, "Pollwick 9.8.7");
  EXPECT_EQ(file.result, result);

  // Deleted from Test Sequences: refused, nothing added.
  w.lab().deleteSequence(sequence.id);
  research().addTestResult(result);
  w.settleAll();
  EXPECT_EQ(research().items().size(), 1u);
  EXPECT_EQ(w.lastLine(), std::make_pair(Level::error, std::string("The sequence Blink test is no longer in Test "
                                                                   "Sequences. A result file needs the sequence it "
                                                                   "ran, so this run can't be added.")));
}

}  // namespace
}  // namespace pollwick::research_test
