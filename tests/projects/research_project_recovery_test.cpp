// Recovery of an interrupted save and the restore of the previous manifest,
// over package folders laid out by hand as a stopped save leaves them.

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pollwick/projects/fault_injecting_file_system.hpp"
#include "pollwick/projects/research_project.hpp"
#include "project_lifecycle_support.hpp"

namespace pollwick {
namespace {

using namespace project_test;
using RolledBack = ProjectRecovery::RolledBackInterruptedSave;
using Completed = ProjectRecovery::CompletedInterruptedSave;

constexpr std::string_view stampNow = "2025-01-31T14-05-09Z";
const std::string noUsableManifest = "an interrupted save left no usable manifest";

ProjectRecovery rolledBack(std::int64_t generation, std::vector<std::string> moved = {}) {
  return ProjectRecovery{RolledBack{generation, std::move(moved)}};
}
ProjectRecovery completed(std::int64_t generation) { return ProjectRecovery{Completed{generation}}; }

class RecoveryTest : public ::testing::Test {
 protected:
  // A manifest at `generation` listing captures/a.bin (and `more` items).
  static ResearchProjectManifest manifestAt(std::int64_t generation, std::vector<ResearchProjectItem> more = {}) {
    std::vector<ResearchProjectItem> items{itemOf(ResearchItemKind::captures, "captures/a.bin", "A", 1)};
    items.insert(items.end(), more.begin(), more.end());
    ResearchProjectManifest manifest = manifestOf(std::move(items));
    manifest.saveGeneration = generation;
    return manifest;
  }
  void put(std::string_view name, std::string_view text) const { writeFile(package / name, text); }
  void put(std::string_view name, const ResearchProjectManifest& manifest) const {
    put(name, textOf(manifest.encoded()));
  }
  void putJournal(std::int64_t from, std::vector<std::string> written, std::vector<std::string> removed = {}) const {
    put(".pollwick-journal.json",
        textOf(ResearchProject::Journal{"add", wholeSecond, from, from + 1, std::move(written), std::move(removed)}
                   .encoded()));
  }
  ProjectRecovery recover() const { return ResearchProject::recoverInterruptedSave(package.path(), {}, env.environment()); }
  ResearchProjectManifest current() const { return ResearchProject::readManifest(package / "manifest.json").manifest; }
  bool journalLeft() const { return std::filesystem::exists(package / ".pollwick-journal.json"); }

  TestEnvironment env;
  TemporaryFolder package;
};

TEST_F(RecoveryTest, RollsForwardWhenTheNewManifestReachedDisk) {
  put("manifest.json", manifestAt(5, {itemOf(ResearchItemKind::captures, "captures/keep.bin", "K", 2)}));
  put("captures/a.bin", "A");
  put("captures/keep.bin", "K");
  put("captures/old.bin", "O");
  putJournal(4, {"captures/keep.bin"}, {"captures/old.bin", "captures/keep.bin", "captures/never.bin", "old.bin"});
  put("old.bin", "top-level files are never touched");
  EXPECT_EQ(recover(), completed(5));
  EXPECT_EQ(filesBelow(package.path()), (std::vector<std::string>{"captures/a.bin", "captures/keep.bin",
                                                                   "manifest.json", "old.bin"}));
}

TEST_F(RecoveryTest, RollsBackSettingAsideOnlyUnlistedWrittenFiles) {
  put("manifest.json", manifestAt(4));
  put("captures/a.bin", "A2");  // written over a listed path: keeps its new bytes
  put("captures/sub/b.bin", "B");
  put("notes/c.md", "C");
  const std::string manifestBytes = readFile(package / "manifest.json");
  putJournal(4, {"captures/a.bin", "captures/sub/b.bin", "captures/never.bin", "notes/c.md"});
  EXPECT_EQ(recover(), rolledBack(4, {"captures/sub/b.bin", "notes/c.md"}));
  EXPECT_EQ(readFile(package / "manifest.json"), manifestBytes);  // kept, not rewritten
  const std::string stamp(stampNow);
  EXPECT_EQ(filesBelow(package.path()),
            (std::vector<std::string>{".recovered/" + stamp + "/captures/sub/b.bin", ".recovered/" + stamp + "/notes/c.md",
                                      "captures/a.bin", "manifest.json"}));
  EXPECT_EQ(readFile(package / ".recovered" / stamp / "captures/sub/b.bin"), "B");
  EXPECT_EQ(readFile(package / "captures/a.bin"), "A2");
}

TEST_F(RecoveryTest, OutcomesByWhatIsOnDisk) {
  const std::string unreadable = "{\"format\": ";
  const struct {
    const char* name;
    std::optional<std::int64_t> journalFrom;  // none: the journal does not decode
    std::optional<std::int64_t> manifest;     // none: "manifest.json" does not read
    std::optional<std::int64_t> previous;     // none: "manifest.previous.json" missing
    std::optional<ProjectRecovery> expected;  // none: no usable manifest
    bool rewritten;                           // "manifest.json" written from the previous one
  } cases[] = {
      {"manifest at the end", 4, 5, std::nullopt, completed(5), false},
      {"manifest at the start", 4, 4, 3, rolledBack(4), false},
      {"manifest damaged, previous at the start", 4, std::nullopt, 4, rolledBack(4), true},
      {"manifest elsewhere, previous at the start", 4, 9, 4, rolledBack(4), true},
      {"manifest damaged, previous elsewhere", 4, std::nullopt, 3, std::nullopt, false},
      {"manifest damaged, no previous", 4, std::nullopt, std::nullopt, std::nullopt, false},
      {"no journal, manifest kept whatever its generation", std::nullopt, 9, 4, rolledBack(9),
       false},
      {"no journal, manifest damaged", std::nullopt, std::nullopt, 4, rolledBack(4), true},
      {"no journal, nothing usable", std::nullopt, std::nullopt, std::nullopt, std::nullopt, false},
  };
  for (const auto& c : cases) {
    TemporaryFolder folder;
    const auto write = [&](std::string_view name, std::string_view text) { writeFile(folder / name, text); };
    write(".pollwick-journal.json",
          c.journalFrom ? textOf(ResearchProject::Journal{"add", wholeSecond, *c.journalFrom, *c.journalFrom + 1,
                                                          {"captures/new.bin"}, {}}
                                     .encoded())
                        : "");
    write("manifest.json", c.manifest ? textOf(manifestAt(*c.manifest).encoded()) : unreadable);
    if (c.previous) write("manifest.previous.json", textOf(manifestAt(*c.previous).encoded()));
    write("captures/new.bin", "N");
    const auto before = snapshotOf(folder.path());

    const auto run = [&] { return ResearchProject::recoverInterruptedSave(folder.path(), {}, env.environment()); };
    if (!c.expected) {
      EXPECT_EQ(projectErrorOf(run), ResearchProjectError::manifestDamaged(noUsableManifest, false)) << c.name;
      EXPECT_EQ(snapshotOf(folder.path()), before) << c.name;
      continue;
    }
    ProjectRecovery expected = *c.expected;
    // A rollback with a journal sets aside the file the save wrote.
    if (auto* back = std::get_if<RolledBack>(&expected.value); back && c.journalFrom) {
      back->movedFiles = {"captures/new.bin"};
    }
    EXPECT_EQ(run(), expected) << c.name;
    EXPECT_FALSE(std::filesystem::exists(folder / ".pollwick-journal.json")) << c.name;
    const std::string manifestNow = readFile(folder / "manifest.json");
    if (c.rewritten) {
      EXPECT_EQ(ResearchProject::readManifest(folder / "manifest.json").manifest, manifestAt(*c.previous)) << c.name;
    } else {
      EXPECT_EQ(manifestNow, before.at("manifest.json")) << c.name;
    }
    // Without a journal nothing is moved: the written file stays untracked.
    EXPECT_EQ(std::filesystem::exists(folder / "captures/new.bin"), !c.journalFrom || c.expected->as<Completed>())
        << c.name;
  }
}

TEST_F(RecoveryTest, NeverMovesTopLevelFilesOrFollowsALink) {
  TemporaryFolder outside;
  writeFile(outside / "victim.bin", "V");
  std::filesystem::create_directory(package / "captures");
  std::filesystem::create_directory_symlink(outside.path(), package / "captures" / "link");
  put("manifest.json", manifestAt(4));
  put(".pollwick-lock.json", "lock");
  putJournal(4, {"manifest.json", ".pollwick-lock.json", "captures/link/victim.bin", "captures/link"});
  EXPECT_EQ(recover(), rolledBack(4));
  EXPECT_EQ(readFile(outside / "victim.bin"), "V");
  EXPECT_TRUE(std::filesystem::is_symlink(package / "captures" / "link"));
  EXPECT_EQ(readFile(package / ".pollwick-lock.json"), "lock");
  EXPECT_FALSE(std::filesystem::exists(package / ".recovered"));
}

TEST_F(RecoveryTest, RecoveriesWithinOneSecondSetAsideInFoldersOfTheirOwn) {
  for (int run = 0; run < 3; ++run) {
    put("manifest.json", manifestAt(4));
    put("captures/b.bin", "B" + std::to_string(run));
    putJournal(4, {"captures/b.bin"});
    EXPECT_EQ(recover(), rolledBack(4, {"captures/b.bin"}));
  }
  const std::string stamp(stampNow);
  EXPECT_EQ(namesIn(package / ".recovered"), (std::vector<std::string>{stamp, stamp + "-2", stamp + "-3"}));
  EXPECT_EQ(readFile(package / ".recovered" / (stamp + "-3") / "captures/b.bin"), "B2");
}

TEST_F(RecoveryTest, AFailedMoveKeepsTheJournalAndTheNextRecoveryFinishes) {
  put("manifest.json", manifestAt(4));
  put("captures/b.bin", "B");
  put("captures/c.bin", "C");
  putJournal(4, {"captures/b.bin", "captures/c.bin"});
  FaultInjectingFileSystem fileSystem;
  fileSystem.skipSyncs();
  fileSystem.failWhere("captures/c.bin (no replace)", EACCES);
  EXPECT_EQ(fileSystemErrorOf([&] {
              (void)ResearchProject::recoverInterruptedSave(package.path(), {}, env.environment(&fileSystem));
            }),
            EACCES);
  EXPECT_TRUE(journalLeft());
  EXPECT_FALSE(std::filesystem::exists(package / "captures/b.bin"));
  EXPECT_EQ(recover(), rolledBack(4, {"captures/c.bin"}));
  EXPECT_FALSE(journalLeft());
  const std::string stamp(stampNow);
  EXPECT_EQ(filesBelow(package / ".recovered"),
            (std::vector<std::string>{stamp + "-2/captures/c.bin", stamp + "/captures/b.bin"}));
}

TEST_F(RecoveryTest, OpeningForEditingRecoversAndReportsIt) {
  put("manifest.json", manifestAt(4));
  put("captures/a.bin", "A");
  put("captures/b.bin", "B");
  putJournal(4, {"captures/b.bin"});
  const auto project = ResearchProject::open(package.path(), ResearchProject::OpenMode::readWrite, false, "Pollwick",
                                             {}, env.environment());
  EXPECT_EQ(project->recovery(), rolledBack(4, {"captures/b.bin"}));
  EXPECT_FALSE(project->isReadOnly());
  EXPECT_TRUE(project->verification().isHealthy());
  EXPECT_FALSE(journalLeft());

  // One that cannot be recovered fails the open, keeps the journal and
  // leaves no lock.
  project->close();
  put("manifest.json", "{");
  putJournal(4, {});
  EXPECT_EQ(projectErrorOf([&] {
              (void)ResearchProject::open(package.path(), ResearchProject::OpenMode::readWrite, false, "Pollwick", {},
                                          env.environment());
            }),
            ResearchProjectError::manifestDamaged(noUsableManifest, false));
  EXPECT_TRUE(journalLeft());
  EXPECT_FALSE(std::filesystem::exists(package / ".pollwick-lock.json"));
}

// A journal whose save started at a generation neither manifest has (a flipped
// bit, a sync tool, a partial copy) cannot be this package's: it is set aside
// under its own name and the readable manifest stands; the package opens for
// editing and for viewing at that manifest, and a restore leaves it alone.
TEST_F(RecoveryTest, AJournalOfNeitherManifestIsSetAsideAndTheManifestStands) {
  const std::string unreadable = "{\"format\": ";
  const std::string aside = ".pollwick-journal.unreadable-20250131-140509.json";
  const struct {
    const char* name;
    std::optional<std::string> previous;  // none: missing
  } layouts[] = {
      {"previous at another generation", textOf(manifestAt(3).encoded())},
      {"previous damaged", unreadable},
      {"no previous", std::nullopt},
  };
  for (const auto& layout : layouts) {
    SCOPED_TRACE(layout.name);
    TemporaryFolder folder;
    const auto write = [&](std::string_view name, std::string_view text) { writeFile(folder / name, text); };
    const std::string journal = textOf(
        ResearchProject::Journal{"add", wholeSecond, 4, 5, {"captures/new.bin"}, {"captures/a.bin"}}.encoded());
    write(".pollwick-journal.json", journal);
    write("manifest.json", textOf(manifestAt(9).encoded()));
    if (layout.previous) write("manifest.previous.json", *layout.previous);
    write("captures/a.bin", "A");
    write("captures/new.bin", "N");
    auto expected = snapshotOf(folder.path());
    expected.erase(".pollwick-journal.json");
    expected[aside] = journal;

    // Viewing shows the manifest that stands, and changes nothing.
    const auto before = snapshotOf(folder.path());
    const auto viewed = ResearchProject::open(folder.path(), ResearchProject::OpenMode::readOnly, false, "Pollwick",
                                              {}, env.environment());
    EXPECT_EQ(viewed->manifest().saveGeneration, 9);
    EXPECT_EQ(snapshotOf(folder.path()), before);

    const auto project = ResearchProject::open(folder.path(), ResearchProject::OpenMode::readWrite, false,
                                               "Pollwick", {}, env.environment());
    EXPECT_EQ(project->recovery(), (ProjectRecovery{RolledBack{9, {}, aside}}));
    EXPECT_FALSE(project->isReadOnly());
    EXPECT_EQ(project->manifest(), manifestAt(9));
    project->close();
    EXPECT_EQ(snapshotOf(folder.path()), expected);

    // Once more within the same second: a name of its own.
    write(".pollwick-journal.json", journal);
    EXPECT_EQ(ResearchProject::recoverInterruptedSave(folder.path(), {}, env.environment()),
              (ProjectRecovery{RolledBack{9, {}, ".pollwick-journal.unreadable-20250131-140509-2.json"}}));
    EXPECT_EQ(readFile(folder / aside), journal);

    // The intact manifest is never moved away by a restore.
    if (layout.previous == textOf(manifestAt(3).encoded())) {
      const auto kept = snapshotOf(folder.path());
      EXPECT_FALSE(ResearchProject::restorePreviousManifest(folder.path(), env.environment()));
      EXPECT_EQ(snapshotOf(folder.path()), kept);
    }
  }
}

TEST_F(RecoveryTest, RestoringThePreviousManifestKeepsTheDamagedOne) {
  EXPECT_EQ(projectErrorOf([&] { ResearchProject::restorePreviousManifest(package.path(), env.environment()); }),
            ResearchProjectError::manifestDamaged("no previous manifest", false));

  // An unusable previous manifest: its read error, nothing changed.
  put("manifest.json", "damaged");
  put("manifest.previous.json", "");
  const auto before = snapshotOf(package.path());
  EXPECT_EQ(projectErrorOf([&] { ResearchProject::restorePreviousManifest(package.path(), env.environment()); }),
            ResearchProjectError::manifestDamaged("empty file", false));
  EXPECT_EQ(snapshotOf(package.path()), before);

  put("manifest.previous.json", manifestAt(3));
  const std::string previous = readFile(package / "manifest.previous.json");
  EXPECT_TRUE(ResearchProject::restorePreviousManifest(package.path(), env.environment()));
  const std::string damagedName = "manifest.damaged-" + std::string(stampNow) + ".json";
  EXPECT_EQ(readFile(package / damagedName), "damaged");
  EXPECT_EQ(readFile(package / "manifest.json"), previous);
  EXPECT_EQ(readFile(package / "manifest.previous.json"), previous);

  // Again within the same second: the first damaged file is kept.
  put("manifest.json", "damaged again");
  ResearchProject::restorePreviousManifest(package.path(), env.environment());
  EXPECT_EQ(readFile(package / damagedName), "damaged");
  EXPECT_EQ(readFile(package / ("manifest.damaged-" + std::string(stampNow) + "-2.json")), "damaged again");

  // Without "manifest.json" there is nothing to keep.
  std::filesystem::remove(package / "manifest.json");
  ResearchProject::restorePreviousManifest(package.path(), env.environment());
  EXPECT_EQ(readFile(package / "manifest.json"), previous);
  EXPECT_EQ(namesIn(package.path()).size(), 4u);
}

}  // namespace
}  // namespace pollwick
