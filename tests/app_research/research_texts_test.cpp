// The research controller's words for the store's states and failures.

#include <system_error>

#include <gtest/gtest.h>

#include "pollwick/app_research/project_panels.hpp"
#include "pollwick/app_research/research_notes.hpp"
#include "pollwick/app_research/research_texts.hpp"
#include "pollwick/core/files.hpp"
#include "pollwick/projects/annotation_set.hpp"
#include "pollwick/projects/research_project.hpp"

namespace pollwick::research_texts_test {

using Issue = ProjectIntegrityIssue;
using E = ResearchProjectError;

TEST(ResearchTexts, ReadOnlyReasons) {
  const struct {
    std::string stored, shown;
  } cases[] = {
      {"opened for viewing", "opened for viewing"},
      {"the project was closed", "the project was closed"},
      {"an interrupted save was found; open the project for editing to recover it",
       "an interrupted save was found; open the project for editing to recover it"},
      {ResearchProject::newerMinorVersionReason(7),
       "it was saved by a newer version of Pollwick; saving here could drop what that version added"},
      {"Some Reason we don't know\u2026 ", "Some Reason we don't know\u2026 "},
  };
  for (const auto& c : cases) EXPECT_EQ(readOnlyReasonText(c.stored), c.shown) << c.stored;
}

TEST(ResearchTexts, IntegrityLinesNameNoDigest) {
  const struct {
    Issue issue;
    std::string line;
  } cases[] = {
      {{Issue::SizeMismatch{10, 12}, "captures/a.json", {}}, "captures/a.json: 12 bytes, the manifest says 10."},
      {{Issue::HashMismatch{std::string(64, 'a'), std::string(64, 'b')}, "notes/n.md", {}},
       "notes/n.md: the SHA-256 doesn't match the manifest. The file was changed or damaged."},
      {{Issue::Unreadable{"Permission denied"}, "x/y", {}}, "x/y: can't be read (Permission denied)."},
      {{Issue::MissingFile{}, "x/y", {}}, "x/y: the file is missing."},
      {{Issue::UnsafePath{}, "../y", {}}, "../y: the path isn't inside its folder of the project; the entry is ignored."},
      {{Issue::DuplicateEntry{}, "x/y", {}}, "x/y: listed more than once in the manifest."},
      {{Issue::UntrackedFile{}, "x/z", {}}, "x/z: not listed in the manifest (not part of the project)."},
  };
  for (const auto& c : cases) EXPECT_EQ(integrityIssueMessage(c.issue), c.line);
}

TEST(ResearchTexts, EveryErrorCase) {
  ProjectLockInfo lock;
  lock.generator = "Pollwick 0.1.0";
  lock.hostName = "bench";
  lock.processID = 42;
  const Issue changed{Issue::HashMismatch{std::string(64, 'a'), std::string(64, 'b')}, "a/b", {}};
  const Issue missing{Issue::MissingFile{}, "c/d", {}};
  const struct {
    E error;
    std::string text;
  } cases[] = {
      {E::alreadyExists("P.pollwick"), "P.pollwick already exists."},
      {E::notAProjectPackage("plain"), "plain isn't a Pollwick research project (.pollwick folder)."},
      {E::manifestDamaged("empty file", false), "The project manifest is damaged (empty file)."},
      {E::manifestDamaged("empty file", true),
       "The project manifest is damaged (empty file). The previous manifest is available and can be restored."},
      {E::notAProject("pollwick.capture"), "The manifest is for \"pollwick.capture\", not a Pollwick research project."},
      {E::newerMajorVersion(3),
       "The project uses format version 3, which is newer than this version of Pollwick (1). Update Pollwick to open "
       "it."},
      {E::noMigration(0), "The project uses format version 0, and this version of Pollwick has no migration from it."},
      {E::readOnly(ResearchProject::newerMinorVersionReason(4)),
       "The project is open read-only: it was saved by a newer version of Pollwick; saving here could drop what that "
       "version added."},
      {E::locked(lock), "The project is open in another session (Pollwick 0.1.0 on bench)."},
      {E::itemNotFound(UUID::random()), "The item isn't in the project."},
      {E::notEditable(ResearchItemKind::captures),
       "Captures are evidence and can't be changed. Add a new item instead."},
      {E::invalidContent(ResearchItemKind::notes, "notes must be UTF-8 Markdown text"),
       "The file can't be added to Notes: notes must be UTF-8 Markdown text"},
      {E::integrity({}), "Integrity check failed: "},
      {E::integrity({changed, missing}),
       "Integrity check failed: a/b: the SHA-256 doesn't match the manifest. The file was changed or damaged. c/d: "
       "the file is missing."},
      {E::invalidName(" "), "\" \" can't be used as a name."},
      {E::exportUnavailable("no room"), "Export failed: no room"},
      {E::manifestMissing(), "The project has no manifest.json."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(researchProjectErrorText(c.error), c.text);
    EXPECT_EQ(researchProjectErrorText(std::make_exception_ptr(ResearchProjectFailure(c.error))), c.text);
  }
  // Annotation files speak for themselves; anything else by its own words.
  EXPECT_EQ(researchProjectErrorText(std::make_exception_ptr(AnnotationFileFailure(AnnotationFileError::newerFormat(2)))),
            "The annotations use format version 2, which is newer than this version of Pollwick.");
  const FileSystemFailure disk(FileSystemError{"read", "/p/x", ENOSPC});
  EXPECT_EQ(researchProjectErrorText(std::make_exception_ptr(disk)), disk.what());
}

TEST(ResearchTexts, RecoveryAndMigrationNotices) {
  EXPECT_EQ(recoveryMessage(ProjectRecovery{ProjectRecovery::CompletedInterruptedSave{5}}),
            "A save was interrupted after its manifest was written (generation 5). Pollwick finished it; nothing was "
            "lost.");
  EXPECT_EQ(recoveryMessage(ProjectRecovery{ProjectRecovery::RolledBackInterruptedSave{4, {}}}),
            "A save was interrupted before it finished. The project was rolled back to generation 4; 0 files that save "
            "had written were moved to .recovered/ in the package (kept, not deleted).");
  EXPECT_EQ(recoveryMessage(ProjectRecovery{ProjectRecovery::InterruptedSaveFound{}}),
            "An interrupted save was found. Nothing was changed because the project is open read-only; open it for "
            "editing to recover it.");
  EXPECT_EQ(recoveryMessage(ProjectRecovery{}), std::nullopt);
  EXPECT_EQ(migrationText(0, true),
            "The project uses the older format version 0. It was read as the current format; open it for editing to "
            "migrate it.");
  EXPECT_EQ(migrationText(0, false),
            "The project was migrated from format version 0. The old manifest was kept as manifest.v0.json in the "
            "package.");
  EXPECT_EQ(symbolName(ResearchItemKind::annotations), "pencil.tip.crop.circle");
}

TEST(ResearchTexts, TheNotesQuestionsAndHints) {
  // A sentence ends in one mark: an ellipsis of a command closes it.
  EXPECT_EQ(research_notes::noAnnotations, "None yet. Save the note, then choose Annotate…");
  EXPECT_EQ(ProjectPanels::quitTitle("Bench notes"), "Save changes to the notes of “Bench notes” before quitting?");
  EXPECT_EQ(ProjectPanels::discardTitle, "Discard unsaved notes?");
}

}  // namespace pollwick::research_texts_test
