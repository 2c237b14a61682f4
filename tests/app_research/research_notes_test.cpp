// Research notes: the editor's stored mode, the draft rule, the note
// operations of the controller over real packages and the drafts question
// before quitting.

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pollwick/app_research/research_notes.hpp"
#include "research_world.hpp"

namespace pollwick::research_test {
namespace {

TEST(ResearchNotesTextTest, StoredModeReadsItsThreeNamesElseSplit) {
  testing::TemporaryXDGFolders xdg;
  const auto main = std::make_shared<ManualExecutor>();
  Settings settings(xdg::settingsFile(), main);
  EXPECT_EQ(research_notes::storedMode(settings), NoteEditorMode::split);
  for (const NoteEditorMode mode : {NoteEditorMode::edit, NoteEditorMode::preview, NoteEditorMode::split}) {
    research_notes::storeMode(settings, mode);
    EXPECT_EQ(research_notes::storedMode(settings), mode);
  }
  EXPECT_EQ(settings.text("researchNoteMode"), "split");
  for (const char* other : {"Preview", "", "side"}) {
    settings.setText("researchNoteMode", other);
    EXPECT_EQ(research_notes::storedMode(settings), NoteEditorMode::split) << other;
  }
  settings.setInteger("researchNoteMode", 1);
  EXPECT_EQ(research_notes::storedMode(settings), NoteEditorMode::split);
  EXPECT_EQ(research_notes::newNoteText("T"), "# T\n\n");
  main->stop();
}

class ResearchNotesTest : public ::testing::Test {
 protected:
  ResearchWorld w;
  ResearchProjects& research() { return *w.research; }

  std::filesystem::path openWithNote(const std::string& text, bool readOnly = false) {
    const auto url = w.package("Notes.pollwick", "Notes");
    {
      auto project = ResearchProject::open(url, ResearchProject::OpenMode::readWrite);
      note = project->addNote("Idea", text);
      project->close();
    }
    w.open(url, readOnly);
    return url;
  }
  std::optional<std::string> read(const UUID& id) {
    std::optional<std::string> text;
    bool answered = false;
    research().noteText(id, [&](std::optional<std::string> got) {
      text = std::move(got);
      answered = true;
    });
    w.settle();
    EXPECT_TRUE(answered);
    return text;
  }
  std::optional<bool> save(const std::string& text) {
    std::optional<bool> saved;
    research().saveNote(note.id, text, [&](bool ok) { saved = ok; });
    w.settle();
    return saved;
  }

  ResearchProjectItem note;
};

TEST_F(ResearchNotesTest, DraftsFollowTheEditsAndRevert) {
  openWithNote("abc");
  const UUID other = UUID::random();
  research().editNote(note.id, "abcd", "abc");
  research().editNote(other, "x", "");
  EXPECT_EQ(research().noteDrafts(), (std::map<UUID, std::string>{{note.id, "abcd"}, {other, "x"}}));
  // Typing the change back removes the draft; the other note keeps its own.
  research().editNote(note.id, "abc", "abc");
  EXPECT_EQ(research().noteDrafts(), (std::map<UUID, std::string>{{other, "x"}}));
  research().revertNote(other);
  EXPECT_TRUE(research().noteDrafts().empty());
}

TEST_F(ResearchNotesTest, SavingReplacesTheFileAndDropsTheDraft) {
  const auto url = openWithNote("# Idea\n\n");
  research().editNote(note.id, "# Idea\n\nmore", "# Idea\n\n");
  ASSERT_EQ(save("# Idea\n\nmore"), true);
  const ResearchProjectItem saved = research().items().front();
  EXPECT_EQ(saved.id, note.id);
  EXPECT_NE(saved.path, note.path);
  EXPECT_NE(saved.sha256, note.sha256);
  EXPECT_EQ(saved.byteCount, 12);
  EXPECT_EQ(saved.contentFormat, "markdown");
  EXPECT_FALSE(std::filesystem::exists(url / note.path));
  EXPECT_TRUE(research().noteDrafts().empty());
  EXPECT_EQ(w.lastLine(), (std::pair{ConsoleEntry::Level::info, std::string("Saved the note Idea.")}));
  EXPECT_EQ(read(note.id), "# Idea\n\nmore");
  EXPECT_FALSE(research().busy());
}

TEST_F(ResearchNotesTest, TypingWhileSavingKeepsTheNewerDraft) {
  openWithNote("a");
  research().editNote(note.id, "ab", "a");
  std::optional<bool> saved;
  research().saveNote(note.id, "ab", [&](bool ok) { saved = ok; });
  EXPECT_EQ(research().busy(), "Saving the note");
  research().editNote(note.id, "abc", "a");
  w.settle();
  EXPECT_EQ(saved, true);
  EXPECT_EQ(research().noteDrafts(), (std::map<UUID, std::string>{{note.id, "abc"}}));
}

TEST_F(ResearchNotesTest, RefusedAndFailedSavesKeepTheDraft) {
  openWithNote("a");
  const std::string huge(ResearchProject::maxNoteBytes + 1, 'x');
  research().editNote(note.id, huge, "a");
  EXPECT_EQ(save(huge), false);
  EXPECT_EQ(w.lastLine(),
            (std::pair{ConsoleEntry::Level::error,
                       std::string("Saving the note failed: The file can't be added to Notes: notes are limited to "
                                   "16 MB")}));
  EXPECT_EQ(research().noteDrafts().at(note.id), huge);
  EXPECT_EQ(research().items().front().sha256, note.sha256);
  EXPECT_EQ(research().items().front().path, note.path);
  EXPECT_FALSE(research().busy());

  research().editNote(note.id, "\xFF", "a");
  EXPECT_EQ(save("\xFF"), false);
  EXPECT_TRUE(w.lastLine().second.starts_with("Saving the note failed: ")) << w.lastLine().second;
  EXPECT_EQ(research().noteDrafts().at(note.id), "\xFF");
}

TEST_F(ResearchNotesTest, ReadOnlyProjectRefusesTheSave) {
  openWithNote("a", true);
  research().editNote(note.id, "b", "a");
  EXPECT_EQ(save("b"), false);
  EXPECT_EQ(w.lastLine().first, ConsoleEntry::Level::error);
  EXPECT_EQ(w.lastLine().second, research().editBlockedReason());
  EXPECT_EQ(research().noteDrafts().at(note.id), "b");
}

// Before quitting the drafts question offers Save: it saves every draft
// and lets the program go; Discard Changes lets it go with the drafts;
// Cancel, and a draft that can't be saved, keep it (and the drafts).
TEST_F(ResearchNotesTest, QuittingSavesTheDraftsOrLetsThemGoOrStays) {
  using Answer = ProjectPanels::DraftsAnswer;
  const auto url = w.package("Notes.pollwick", "Notes");
  ResearchProjectItem second;
  {
    auto project = ResearchProject::open(url, ResearchProject::OpenMode::readWrite);
    note = project->addNote("Idea", "a");
    second = project->addNote("Plan", "b");
    project->close();
  }
  w.open(url, false);
  int proceeded = 0;
  int stayed = 0;
  const auto quit = [&](Answer answer) {
    proceeded = stayed = 0;
    w.panels->quitAnswer = answer;
    research().whenQuittingMayProceed([&] { ++proceeded; }, [&] { ++stayed; });
    w.settle();
  };

  // Without drafts nothing is asked.
  quit(Answer::cancel);
  EXPECT_EQ(proceeded, 1);
  EXPECT_TRUE(w.panels->quitQuestions.empty());

  const std::map<UUID, std::string> drafts{{note.id, "a2"}, {second.id, "b2"}};
  research().noteDrafts.set(drafts);
  quit(Answer::cancel);
  EXPECT_EQ(stayed, 1);
  EXPECT_EQ(proceeded, 0);
  EXPECT_EQ(w.panels->quitQuestions,
            std::vector<std::string>{"2 notes of Notes have unsaved changes. They're lost when the project closes."});
  EXPECT_TRUE(w.panels->questions.empty());
  quit(Answer::discard);
  EXPECT_EQ(proceeded, 1);
  EXPECT_EQ(research().noteDrafts(), drafts);

  // A draft that can't be saved keeps the program and the draft.
  const std::string huge(ResearchProject::maxNoteBytes + 1, 'x');
  research().noteDrafts.set({{note.id, huge}});
  quit(Answer::save);
  EXPECT_EQ(proceeded, 0);
  EXPECT_EQ(stayed, 1);
  EXPECT_EQ(research().noteDrafts().at(note.id), huge);
  EXPECT_TRUE(w.lastLine().second.starts_with("Saving the note failed: ")) << w.lastLine().second;

  research().noteDrafts.set(drafts);
  quit(Answer::save);
  EXPECT_EQ(proceeded, 1);
  EXPECT_EQ(stayed, 0);
  EXPECT_TRUE(research().noteDrafts().empty());
  EXPECT_EQ(read(note.id), "a2");
  EXPECT_EQ(read(second.id), "b2");
}

TEST_F(ResearchNotesTest, ReadingReportsBadFiles) {
  const auto url = openWithNote("ok");
  EXPECT_EQ(read(note.id), "ok");
  std::ofstream(url / note.path, std::ios::binary) << "changed";
  const std::size_t lines = w.owner->lines.size();
  EXPECT_EQ(read(note.id), std::nullopt);
  ASSERT_EQ(w.owner->lines.size(), lines + 1);
  EXPECT_TRUE(w.lastLine().second.starts_with("Couldn't read the item: ")) << w.lastLine().second;
  research().closeProject();
  w.settle();
  EXPECT_EQ(read(note.id), std::nullopt);
  EXPECT_EQ(w.owner->lines.size(), lines + 1);
}

TEST_F(ResearchNotesTest, AnnotatingCoversTheSavedFileOrTheProject) {
  openWithNote("# Idea\n");
  research().annotateNote(note, "# Idea\n");
  ASSERT_TRUE(research().annotationRequest());
  const AnnotationRequest request = *research().annotationRequest();
  EXPECT_EQ(request.subject, "Note Idea");
  EXPECT_EQ(request.preview, AnnotationRequest::Preview(AnnotationRequest::TextPreview{"# Idea\n"}));
  EXPECT_EQ(request.captureID, std::nullopt);
  const AnnotationByteSource source(AnnotationByteSource::Kind::file, note.sha256, std::string("Idea"), note.id,
                                    std::nullopt, std::nullopt, 7);
  EXPECT_EQ(request.target, AnnotationTarget::byteRange(source, 0, 7));
  Annotation annotation;
  annotation.target = request.target;
  EXPECT_TRUE(research_notes::annotatesNote(annotation, note.id));
  EXPECT_FALSE(research_notes::annotatesNote(annotation, UUID::random()));

  ResearchProjectItem empty = note;
  empty.byteCount = 0;
  research().annotateNote(empty, "");
  EXPECT_EQ(research().annotationRequest()->target, AnnotationTarget::freeNote());
  EXPECT_NE(research().annotationRequest()->id, request.id);
}

}  // namespace
}  // namespace pollwick::research_test
