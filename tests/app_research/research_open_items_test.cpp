// Opening project items in the protocol inspector and in command discovery:
// native captures and capture files (the shared pcapng recording), the
// check before the read, a link put in the item's place after it, and
// discovery sessions.

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "pollwick/projects/fault_injecting_file_system.hpp"
#include "research_lab_world.hpp"
#include "test_paths.hpp"

namespace pollwick::research_test {
namespace {

using Level = ConsoleEntry::Level;
namespace fs = std::filesystem;

const std::string notSaved = "It isn't saved to this computer's captures.";

fs::path recording() { return testing::fixturesDir() / "captures" / "usbpcap-vendor-bulk.pcapng"; }

class ResearchOpenItemsTest : public ::testing::Test {
 protected:
  explicit ResearchOpenItemsTest(ProjectEnvironment projects = {}) : w(std::move(projects)) {}
  ResearchLabWorld w;
  ResearchProjects& research() { return *w.research; }
  Lab& lab() { return w.lab(); }

  ResearchProjectItem addFile(const fs::path& file, ResearchItemKind kind = ResearchItemKind::captures) {
    research().addChosenFiles(kind, {file});
    w.settle();
    return research().items().back();
  }
  ResearchProjectItem addCapture(const CaptureDocument& document) {
    std::optional<ResearchProjectItem> added;
    research().addCapture(document, [&](std::optional<ResearchProjectItem> item) { added = item; });
    w.settle();
    return *added;
  }
  void openCapture(const ResearchProjectItem& item, std::optional<std::uint64_t> focus = std::nullopt) {
    research().openCaptureInInspector(item, focus);
    EXPECT_EQ(research().busy(), "Opening " + item.displayName + "…");
    w.settle();
    EXPECT_FALSE(research().busy());
  }
};

TEST_F(ResearchOpenItemsTest, ACaptureOfThisComputerShowsItsOwnCopy) {
  w.openNew();
  const auto capture = savedCapture("Bench run", {payloadTransfer(1, 0.1, TransferDirection::hostToDevice, Bytes(4, 1))});
  lab().storeCapture(capture, false);
  const ResearchProjectItem item = addCapture(*capture);
  openCapture(item, 1);
  const auto messages = w.messages();
  EXPECT_EQ(messages[messages.size() - 2],
            "Bench run is already among this computer's captures (same capture ID); Protocol Inspector shows that "
            "copy.");
  EXPECT_EQ(messages.back(), "Opened Bench run from the project in Protocol Inspector (1 transfer). " + notSaved);
  ASSERT_EQ(lab().sessions().size(), 1u);
  EXPECT_EQ(lab().sessions().front(), capture);  // the computer's own object
  EXPECT_EQ(lab().inspectorCaptureID(), capture->id);
  EXPECT_EQ(lab().selectedEventID(), 1u);
  EXPECT_EQ(lab().inspectorFocus(), 1u);
  EXPECT_EQ(w.owner->inspectorShown, 1);
}

TEST_F(ResearchOpenItemsTest, ANativeItemJoinsTheCapturesOnceWithoutAFile) {
  w.openNew();
  const auto capture = savedCapture("Bench run", {payloadTransfer(1, 0.1, TransferDirection::hostToDevice, Bytes(4, 1))});
  const ResearchProjectItem item = addCapture(*capture);
  lab().selectedEventID.set(7);
  openCapture(item);
  ASSERT_EQ(lab().sessions().size(), 1u);
  EXPECT_EQ(lab().sessions().front()->id, capture->id);
  EXPECT_EQ(lab().selectedEventID(), 7u);  // no focus: the selection stays
  EXPECT_EQ(w.lastLine().second, "Opened Bench run from the project in Protocol Inspector (1 transfer). " + notSaved);
  openCapture(item);
  EXPECT_EQ(lab().sessions().size(), 1u);
  EXPECT_TRUE(w.messages()[w.messages().size() - 2].starts_with("Bench run is already among this computer's"));
  lab().waitForWrites();
  EXPECT_FALSE(fs::exists(Lab::storageFolder("Captures") / (capture->id.text() + ".pollwickcapture")));
}

TEST_F(ResearchOpenItemsTest, ACaptureFileBecomesACaptureNamedByItsItem) {
  POLLWICK_REQUIRE_FIXTURES();
  w.openNew("Bench");
  const ResearchProjectItem item = addFile(recording());
  EXPECT_EQ(item.contentFormat, "pcapng");
  openCapture(item, 3);
  ASSERT_EQ(lab().sessions().size(), 1u);
  const auto& opened = *lab().sessions()[0];
  EXPECT_EQ(opened.id, item.id);
  EXPECT_EQ(research().captureItems().at(opened.id), item.id);
  EXPECT_EQ(opened.name, item.displayName);
  EXPECT_EQ(opened.role, CaptureDocument::Role::imported);
  EXPECT_EQ(opened.generator, "Pollwick 9.8.7");
  EXPECT_EQ(opened.sources, std::vector<CaptureSourceKind>{CaptureSourceKind::captureFile});
  const CaptureFileImport direct = CaptureImportService::importFileNow(recording(), CaptureImportLimits::standard());
  EXPECT_EQ(opened.events.size(), direct.events.size());
  EXPECT_EQ(opened.notes.back(), fmt::format("pcapng, {} packets, {} skipped (from research project Bench).",
                                             direct.packetCount, direct.skippedPackets));
  EXPECT_EQ(lab().inspectorCaptureID(), opened.id);
  EXPECT_EQ(lab().inspectorFocus(), 3u);
  EXPECT_EQ(w.lastLine().second, fmt::format("Opened {} from the project in Protocol Inspector ({} transfers). {}",
                                             item.displayName, direct.events.size(), notSaved));
  // Opened again: the copy the Lab holds is shown.
  openCapture(item);
  EXPECT_EQ(lab().sessions().size(), 1u);
  EXPECT_TRUE(w.messages()[w.messages().size() - 2].starts_with(item.displayName + " is already among"));
}

// A transfer annotated in a capture file opened from the project keeps its
// item through saving, a new run and opening the capture again.
TEST_F(ResearchOpenItemsTest, AnAnnotationOnAnOpenedCaptureFileFindsItsItemAfterARestart) {
  POLLWICK_REQUIRE_FIXTURES();
  const fs::path url = w.openNew("Bench");
  const ResearchProjectItem item = addFile(recording());
  openCapture(item);
  const Lab::SavedCapture opened = lab().sessions().front();
  research().annotateTransfer(*opened->events.front(), lab().inspectorCaptureID());
  ASSERT_TRUE(research().annotationRequest());
  const std::uint64_t transferID = opened->events.front()->id;
  const Annotation annotation(UUID::random(), w.now, std::nullopt, research().annotationRequest()->target,
                              {"handshake", std::nullopt}, {});
  bool saved = false;
  research().saveAnnotation(annotation, [&](bool written) { saved = written; });
  w.settle();
  ASSERT_TRUE(saved);

  // Quit and start again: a new controller and Lab over the same folders.
  research().closeProject();
  w.settleAll();
  w.owner->labModel.reset();
  w.research.reset();
  w.make();
  w.owner->labModel = Lab::create(w.pipeline, LabEnvironment{w.main, w.settings, [this] { return w.now; },
                                                             [] { return NativeCaptureProbe::Facts{{}, {"lo"}}; }});
  w.open(url);
  const auto target = std::get<AnnotationTarget::Transfer>(annotation.target.value);
  EXPECT_EQ(research().captureItemName(target.captureID), item.displayName);
  openCapture(research().items().front());
  ASSERT_EQ(research().annotations(transferID, *lab().inspectorCaptureID()), std::vector<Annotation>{annotation});
}

TEST_F(ResearchOpenItemsTest, ASavedCaptureOpensWhateverTheItemSaysItHolds) {
  const auto url = w.openNew();
  const auto capture = savedCapture("Bench run", {payloadTransfer(1, 0.1, TransferDirection::hostToDevice, Bytes(4, 1)),
                                                  payloadTransfer(2, 0.2, TransferDirection::deviceToHost, Bytes(8, 2))});
  const ResearchProjectItem item = addCapture(*capture);
  // A package made elsewhere that records no content format for it.
  research().closeProject();
  w.settle();
  std::ifstream in(url / "manifest.json");
  nlohmann::json manifest = nlohmann::json::parse(in);
  in.close();
  manifest["items"][0].erase("contentFormat");
  std::ofstream(url / "manifest.json", std::ios::trunc) << manifest.dump(2);
  w.open(url, true);
  ASSERT_FALSE(research().items().front().contentFormat);
  openCapture(research().items().front());
  ASSERT_EQ(lab().sessions().size(), 1u);
  const auto& opened = *lab().sessions().front();
  EXPECT_NE(opened.id, capture->id);
  ASSERT_EQ(opened.events.size(), 2u);
  EXPECT_EQ(*opened.events[1], *capture->events[1]);
  EXPECT_EQ(opened.notes.back(), "pollwick, 2 packets, 0 skipped (from research project Bench).");
  (void)item;
}

TEST_F(ResearchOpenItemsTest, ItemsThatFailTheirCheckOrDecodingOpenNothing) {
  POLLWICK_REQUIRE_FIXTURES();
  const auto url = w.openNew();
  const fs::path garbage = w.outside.path() / "garbage.pcap";
  // A pcap header with a link type nothing decodes.
  const Bytes header = {0xd4, 0xc3, 0xb2, 0xa1, 2, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 0, 0, 1, 0, 0, 0};
  std::ofstream(garbage, std::ios::binary).write(reinterpret_cast<const char*>(header.data()), header.size());
  const ResearchProjectItem pcap = addFile(garbage);
  const ResearchProjectItem recorded = addFile(recording());
  // The recording's file is replaced on disk.
  std::ofstream(url / recorded.path, std::ios::trunc) << "changed";

  struct Case {
    ResearchProjectItem item;
    std::string line;
  };
  for (const Case& c : {Case{recorded, "Couldn't open " + recorded.displayName + ": Integrity check failed: " +
                                           recorded.path + ": 7 bytes, the manifest says " +
                                           std::to_string(recorded.byteCount) + "."},
                        Case{pcap, "Couldn't open garbage.pcap: "}}) {
    openCapture(c.item);
    EXPECT_EQ(w.lastLine().first, Level::error);
    EXPECT_TRUE(w.lastLine().second.starts_with(c.line)) << w.lastLine().second;
    EXPECT_TRUE(lab().sessions().empty());
    EXPECT_FALSE(lab().inspectorCaptureID());
  }
  EXPECT_EQ(w.owner->inspectorShown, 0);
}

// The store's file system, which lets a test act between the item's check
// and its read.
class ResearchOpenSwappedItemTest : public ResearchOpenItemsTest {
 protected:
  ResearchOpenSwappedItemTest() : ResearchOpenItemsTest(ProjectEnvironment{&files, nullptr, {}, std::nullopt, std::nullopt}) {}
  static FaultInjectingFileSystem files;
};
FaultInjectingFileSystem ResearchOpenSwappedItemTest::files;

TEST_F(ResearchOpenSwappedItemTest, ALinkSwappedInAfterTheCheckIsNotFollowed) {
  const auto url = w.openNew();
  const auto capture = savedCapture("Bench run", {payloadTransfer(1, 0.1, TransferDirection::hostToDevice, Bytes(4, 1))});
  const ResearchProjectItem item = addCapture(*capture);
  // An identical file elsewhere, which a link would lead to.
  const fs::path elsewhere = w.outside.path() / "elsewhere.pollwickcapture";
  fs::copy_file(url / item.path, elsewhere);
  const std::string opening = "openFileBeneath " + url.filename().string() + "/" + item.path;
  bool swapped = false;
  // The check opens the file first; the read opens it again.
  files.onCall(opening, [&] {
    files.onCall(opening, [&] {
      fs::remove(url / item.path);
      fs::create_symlink(elsewhere, url / item.path);
      swapped = true;
    });
  });
  openCapture(item);
  ASSERT_TRUE(swapped);
  EXPECT_TRUE(w.lastLine().second.starts_with("Couldn't open Bench run: ")) << w.lastLine().second;
  EXPECT_TRUE(lab().sessions().empty());
  files.clearFaults();
}

TEST_F(ResearchOpenItemsTest, DiscoveryItemsBecomeSessionsOfThisComputer) {
  const auto url = w.openNew();
  DiscoverySession session;
  session.id = UUID::random();
  session.name = "Keyboard lights";
  research().addDiscoverySession(session);
  w.settle();
  const ResearchProjectItem item = research().items().back();
  // Works read-only too.
  research().closeProject();
  w.open(url, true);
  for (int opening = 0; opening < 2; ++opening) {
    research().openDiscoverySession(item);
    w.settleAll();
    EXPECT_EQ(w.lastLine().second, "Opened the project's session Keyboard lights in Command Discovery.");
  }
  ASSERT_EQ(lab().discoverySessions().size(), 2u);
  EXPECT_NE(lab().discoverySessions()[0].id, lab().discoverySessions()[1].id);
  EXPECT_EQ(lab().currentDiscoveryID(), lab().discoverySessions()[0].id);
  EXPECT_EQ(w.owner->discoveryShown, 2);

  // A note is not a session; a newer session format reads as none either.
  research().closeProject();
  w.open(url);
  nlohmann::json document = nlohmann::json::parse(session.encoded());
  document["formatVersion"] = 9;
  const std::string newer = document.dump(2);
  for (const auto& [title, text] : {std::pair<std::string, std::string>{"Plain", "# Plain"},
                                    std::pair<std::string, std::string>{"Newer", newer}}) {
    std::optional<ResearchProjectItem> note;
    research().addNote(title, text, [&](std::optional<ResearchProjectItem> added) { note = added; });
    w.settle();
    ASSERT_TRUE(note);
    research().openDiscoverySession(*note);
    w.settleAll();
    EXPECT_EQ(w.lastLine(), std::make_pair(Level::error, std::string("The item isn't a Command Discovery session this "
                                                                     "version can read.")));
  }
  EXPECT_EQ(lab().discoverySessions().size(), 2u);
}

}  // namespace
}  // namespace pollwick::research_test
