// Notes on transfers, bookmarks in saved and live captures, and opening a
// pinned transfer in the protocol inspector.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lab_world.hpp"
#include "pollwick/core/json_impl.hpp"
#include "text_files.hpp"

namespace pollwick::transfer_notes_lab_test {
namespace fs = std::filesystem;
using testing::ConsoleLine;
using testing::labCapture;
using testing::labTransfer;
using Level = ConsoleEntry::Level;
constexpr auto IN = TransferDirection::deviceToHost;

class TransferNotesLab : public testing::LabWorldTest {
 protected:
  static fs::path notesFile() { return folder("Annotations") / "transfer-notes.json"; }
  static std::map<std::string, std::string> notesOnDisk() {
    return Lab::decodeTransferNotes(testing::fileText(notesFile()));
  }
  static std::vector<std::string> labels(const std::vector<CaptureMarker>& markers) {
    std::vector<std::string> out;
    for (const CaptureMarker& m : markers) out.push_back(m.label);
    return out;
  }
  Lab::SavedCapture saved(const UUID& id) {
    for (const auto& d : lab().sessions()) {
      if (d->id == id) return d;
    }
    return nullptr;
  }
};

TEST_F(TransferNotesLab, NotesAreTrimmedKeyedByCaptureAndWrittenEachTime) {
  const UUID capture = *UUID::parse("0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0");
  int told = 0;
  Connection c = lab().transferNotes.observe([&](const auto&) { ++told; });
  struct Step {
    std::string text;
    std::uint64_t transfer;
    std::optional<UUID> capture;
    std::map<std::string, std::string> notes;
  };
  const std::string key = "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0:42";
  const std::vector<Step> steps = {
      {"  pressed the button \n", 42, std::nullopt, {{"live:42", "pressed the button"}}},
      // The same transfer id in a saved capture is another note.
      {"\tfirst line\nsecond line  ", 42, capture, {{"live:42", "pressed the button"}, {key, "first line\nsecond line"}}},
      // Nothing but white space removes the note; the file is still written.
      {" \n\t ", 42, std::nullopt, {{key, "first line\nsecond line"}}},
      {"", 7, std::nullopt, {{key, "first line\nsecond line"}}},
  };
  for (const Step& step : steps) {
    lab().setTransferNote(step.text, step.transfer, step.capture);
    EXPECT_EQ(lab().transferNotes(), step.notes) << step.text;
    EXPECT_EQ(notesOnDisk(), step.notes) << step.text;
  }
  EXPECT_EQ(told, 4) << "every call, changed or not";
  EXPECT_EQ(lab().transferNote(42, capture), "first line\nsecond line");
  EXPECT_EQ(lab().transferNote(42, std::nullopt), std::nullopt);
  EXPECT_EQ(Lab::transferNoteKey(42, std::nullopt), "live:42");
  start();
  EXPECT_EQ(lab().transferNotes(), steps.back().notes);
}

TEST_F(TransferNotesLab, BookmarksInASavedCapture) {
  auto live = labTransfer(5, 0.5, "A", 0x81, IN);
  const auto capture = [&] {
    auto d = std::make_shared<CaptureDocument>(*labCapture("saved", {labTransfer(5, 0.5, "A", 0x81, IN)}));
    // Markers later than the transfer; one label twice.
    d->markers = {CaptureMarker{UUID::random(), 1.0, "Bookmark #9", ""}, CaptureMarker{UUID::random(), 2.0, "Start", ""},
                  CaptureMarker{UUID::random(), 3.0, "Bookmark #9", ""}};
    return std::shared_ptr<const CaptureDocument>(d);
  }();
  lab().storeCapture(capture, true);
  const fs::path file = folder("Captures") / (capture->id.text() + ".pollwickcapture");
  const TransferEvent& transfer = *capture->events[0];
  TransferEvent ninth = transfer;
  ninth.id = 9;

  // Added first (its time is the earliest), removed again: the file is
  // written each time.
  lab().toggleBookmark(transfer, capture->id);
  EXPECT_TRUE(lab().isBookmarked(transfer, capture->id));
  EXPECT_EQ(labels(saved(capture->id)->markers),
            (std::vector<std::string>{"Bookmark #5", "Bookmark #9", "Start", "Bookmark #9"}));
  EXPECT_EQ(saved(capture->id)->markers[0].timestamp, 0.5);
  settle();
  EXPECT_EQ(labels(CaptureDocument::load(file).markers),
            (std::vector<std::string>{"Bookmark #5", "Bookmark #9", "Start", "Bookmark #9"}));
  lab().toggleBookmark(transfer, capture->id);
  EXPECT_FALSE(lab().isBookmarked(transfer, capture->id));
  settle();
  EXPECT_EQ(labels(CaptureDocument::load(file).markers), (std::vector<std::string>{"Bookmark #9", "Start", "Bookmark #9"}));

  // A label given twice loses its first marker and stays bookmarked.
  lab().toggleBookmark(ninth, capture->id);
  EXPECT_EQ(labels(saved(capture->id)->markers), (std::vector<std::string>{"Start", "Bookmark #9"}));
  EXPECT_TRUE(lab().isBookmarked(ninth, capture->id));
  EXPECT_EQ(lab().sessions()[0]->id, capture->id);

  // A capture no longer saved: the live capture's bookmark.
  const UUID gone = UUID::random();
  EXPECT_FALSE(lab().isBookmarked(*live, gone));
  lab().toggleBookmark(*live, gone);
  EXPECT_TRUE(lab().isBookmarked(*live, std::nullopt));
  EXPECT_EQ(labels(lab().live().markers()), std::vector<std::string>{"Bookmark #5"});
  EXPECT_EQ(lab().liveRevision(), lab().live().revision());
  lab().toggleBookmark(*live, std::nullopt);
  EXPECT_TRUE(lab().live().markers().empty());
  EXPECT_EQ(lab().liveRevision(), lab().live().revision());
  EXPECT_TRUE(consoleLines().empty());
}

// A saved live capture's file holds every payload: a bookmark rewrites it as
// it is. A capture stored without its large payloads keeps that rule.
TEST_F(TransferNotesLab, ABookmarkKeepsWhatTheFileHeld) {
  const Bytes large(65, 0x5A);
  lab().live().append(std::vector<TransferEvent>{*labTransfer(0, 0.25, "A", 0x81, IN, large)});
  const Lab::SavedCapture live = lab().saveLiveCapture("Live run", CaptureDocument::Role::live);
  const auto imported = labCapture("imported", {labTransfer(1, 0.25, "A", 0x81, IN, large)});
  lab().storeImportedCapture(imported, false);
  settle();
  lab().toggleBookmark(*live->events[0], live->id);
  lab().toggleBookmark(*imported->events[0], imported->id);
  settle();

  start();
  for (const auto& [id, kept] : std::vector<std::pair<UUID, bool>>{{live->id, true}, {imported->id, false}}) {
    const Lab::SavedCapture d = saved(id);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(labels(d->markers).back(), "Bookmark #1");
    const CapturedPayload* payload = d->events[0]->payload.capturedPayload();
    EXPECT_EQ(payload != nullptr && payload->bytes == large, kept) << d->name;
  }
}

TEST_F(TransferNotesLab, OpeningAPinnedTransferInTheInspector) {
  const auto capture = labCapture("saved", {labTransfer(12, 0.5, "A", 0x81, IN)});
  lab().storeCapture(capture, false);
  EvidenceReference reference;
  reference.captureID = capture->id;
  reference.captureLabel = "Capture B";
  reference.sourceFileName = "press.pcapng";
  reference.transferID = 12;
  lab().openTransferInInspector(reference);
  EXPECT_EQ(lab().inspectorCaptureID(), capture->id);
  EXPECT_EQ(lab().inspectorFocus(), 12u);
  EXPECT_EQ(lab().selectedEventID(), 12u);
  EXPECT_EQ(world().model->selection(), WorkspaceSelection::of(WorkspaceSelection::Kind::inspector));

  // Its capture deleted: a warning, and the inspector stays as it was.
  lab().deleteCapture(capture->id);
  world().model->setSelection(WorkspaceSelection::of(WorkspaceSelection::Kind::discovery));
  reference.transferID = 13;
  lab().openTransferInInspector(reference);
  EXPECT_EQ(consoleLines(), (std::vector<ConsoleLine>{
                                {Level::warning,
                                 "The capture Capture B (press.pcapng) isn't loaded. Import it again to see transfer #13."}}));
  EXPECT_EQ(lab().inspectorFocus(), 12u);
  EXPECT_EQ(lab().selectedEventID(), 12u);
  EXPECT_EQ(world().model->selection(), WorkspaceSelection::of(WorkspaceSelection::Kind::discovery));
}

}  // namespace pollwick::transfer_notes_lab_test
