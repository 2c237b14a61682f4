// Creating, opening and closing packages over real folders: the writer lock
// and its forced override, read-only opening, newer minor versions,
// migration on open, and the look-ups of an open project.

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "pollwick/core/json.hpp"
#include "pollwick/core/json_impl.hpp"
#include "pollwick/projects/fault_injecting_file_system.hpp"
#include "pollwick/projects/research_project.hpp"
#include "project_lifecycle_support.hpp"

namespace pollwick {
namespace {

using namespace project_test;
using OpenMode = ResearchProject::OpenMode;

std::vector<std::string> kindFolders() {
  std::vector<std::string> names;
  for (const ResearchItemKind kind : allResearchItemKinds()) names.emplace_back(rawValue(kind));
  return names;
}

class LifecycleTest : public ::testing::Test {
 protected:
  std::filesystem::path packagePath() const { return parent / "Bench study.pollwick"; }

  std::shared_ptr<ResearchProject> create(std::string_view title = "Bench study") {
    return ResearchProject::create(packagePath(), title, {"usb"}, "Pollwick 2.1", env.environment());
  }
  std::shared_ptr<ResearchProject> open(OpenMode mode, bool force = false,
                                        const std::vector<ResearchProjectMigration>& migrations = {}) {
    return ResearchProject::open(packagePath(), mode, force, "Pollwick 2.1", migrations, env.environment());
  }
  std::optional<ProjectLockInfo> lockOnDisk() const {
    if (!std::filesystem::exists(packagePath() / ".pollwick-lock.json")) return std::nullopt;
    return ProjectLockInfo::decode(bytesOf(readFile(packagePath() / ".pollwick-lock.json")));
  }
  void writeManifest(const ResearchProjectManifest& manifest, std::string_view name = "manifest.json") {
    writeFile(packagePath() / name, textOf(manifest.encoded()));
  }

  TestEnvironment env;
  TemporaryFolder parent;
};

TEST_F(LifecycleTest, CreateMakesACompletePackageOpenForEditing) {
  const auto project = create("  Bench study \n");
  EXPECT_FALSE(project->isReadOnly());
  EXPECT_EQ(project->readOnlyReason(), std::nullopt);
  EXPECT_EQ(project->recovery(), ProjectRecovery{ProjectRecovery::None{}});
  EXPECT_EQ(project->url(), packagePath());
  EXPECT_TRUE(project->verification().issues.empty());

  std::vector<std::string> expected = kindFolders();
  expected.insert(expected.end(), {".pollwick-lock.json", "manifest.json"});
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(namesIn(packagePath()), expected);
  // No staging folder is left beside it.
  EXPECT_EQ(namesIn(parent.path()), std::vector<std::string>{"Bench study.pollwick"});

  const ResearchProjectManifest manifest = ResearchProject::readManifest(packagePath() / "manifest.json").manifest;
  EXPECT_EQ(manifest, project->manifest());
  EXPECT_EQ(manifest.title, "Bench study");
  EXPECT_EQ(manifest.tags, std::vector<std::string>{"usb"});
  EXPECT_EQ(manifest.generator, "Pollwick 2.1");
  EXPECT_EQ(manifest.saveGeneration, 1);
  EXPECT_TRUE(manifest.items.empty());
  EXPECT_EQ(manifest.createdAt, wholeSecond);
  EXPECT_EQ(manifest.modifiedAt, wholeSecond);

  // The lock: this session, this process, the opening's own generator.
  const auto lock = lockOnDisk();
  ASSERT_TRUE(lock);
  EXPECT_EQ(project->lockSession(), lock->sessionID);
  EXPECT_EQ(lock->processID, 4242);
  EXPECT_EQ(lock->hostName, "bench-host");
  EXPECT_EQ(lock->generator, "Pollwick");
  EXPECT_EQ(lock->createdAt, wholeSecond);
  EXPECT_NE(manifest.id, lock->sessionID);
}

TEST_F(LifecycleTest, CreateMakesMissingFoldersAboveThePackage) {
  const auto path = parent / "a" / "b" / "Study.pollwick";
  const auto project = ResearchProject::create(path, "Study", {}, "g", env.environment());
  EXPECT_TRUE(std::filesystem::is_regular_file(path / "manifest.json"));
  EXPECT_EQ(namesIn(parent / "a" / "b"), std::vector<std::string>{"Study.pollwick"});
  // A trailing "/" names the same package.
  EXPECT_EQ(projectErrorOf([&] { (void)ResearchProject::create(path / "", "Study", {}, "g", env.environment()); }),
            ResearchProjectError::alreadyExists("Study.pollwick"));
}

TEST_F(LifecycleTest, CreateRefusalsInTheirOrderLeaveNothingOnDisk) {
  const auto createAt = [&](const std::filesystem::path& path, std::string_view title) {
    return projectErrorOf([&] { (void)ResearchProject::create(path, title, {}, "g", env.environment()); });
  };
  EXPECT_EQ(createAt(parent / "Study.zip", "   "), ResearchProjectError::notAProjectPackage("Study.zip"));
  EXPECT_EQ(createAt(parent / "Study", "Study"), ResearchProjectError::notAProjectPackage("Study"));
  EXPECT_EQ(createAt(parent / "Study.pollwick", " \t\n "), ResearchProjectError::invalidName(" \t\n "));
  EXPECT_TRUE(namesIn(parent.path()).empty());

  writeFile(parent / "Taken.pollwick", "");
  std::filesystem::create_symlink("nowhere", parent / "Dangling.pollwick");
  EXPECT_EQ(createAt(parent / "Taken.pollwick", "   "), ResearchProjectError::alreadyExists("Taken.pollwick"));
  EXPECT_EQ(createAt(parent / "Dangling.pollwick", "T"), ResearchProjectError::alreadyExists("Dangling.pollwick"));
}

TEST_F(LifecycleTest, AFailedCreateRemovesItsStagingFolder) {
  // Failing the staging folder, the manifest's write, then the move into
  // place (which must not replace a package that appeared meanwhile): the
  // folders made above the package go too, one that holds something else
  // stays.
  writeFile(parent / "kept" / "other.txt", "x");
  for (const std::string where :
       {".pollwick-creating", "/manifest.json", "/Bench study.pollwick (no replace)"}) {
    for (const std::filesystem::path& folder : {parent / "a" / "b", parent / "kept" / "c"}) {
      FaultInjectingFileSystem fileSystem;
      fileSystem.skipSyncs();
      fileSystem.failWhere(where, ENOSPC);
      EXPECT_EQ(fileSystemErrorOf([&] {
                  (void)ResearchProject::create(folder / "Bench study.pollwick", "T", {}, "g",
                                                env.environment(&fileSystem));
                }),
                ENOSPC)
          << where;
      EXPECT_EQ(namesIn(parent.path()), std::vector<std::string>{"kept"}) << where;
      EXPECT_EQ(namesIn(parent / "kept"), std::vector<std::string>{"other.txt"}) << where;
    }
  }
}

TEST_F(LifecycleTest, OpeningForEditingRemovesTemporaryFilesOfKilledWrites) {
  create()->close();
  const std::string leftover = ".tmp-0E6C1D2A-5B3C-4D4E-8F90-A1B2C3D4A41F";
  const std::vector<std::string> removed = {leftover, "captures/" + leftover, "notes/sub/" + leftover};
  // Only files of exactly that name, outside the set-aside files, are ours.
  const std::vector<std::string> kept = {
      ".tmp-notes", "notes/.tmp-0e6c1d2a-5b3c-4d4e-8f90-a1b2c3d4a41f", "notes/" + leftover + "x",
      "notes/.tmp-0E6C1D2A5B3C4D4E8F90A1B2C3D4A41F0000", ".recovered/2026-01-01T00-00-00Z/" + leftover,
      leftover + "-folder/" + "a.txt"};
  for (const std::string& file : removed) writeFile(packagePath() / file, "half");
  for (const std::string& file : kept) writeFile(packagePath() / file, "mine");
  std::filesystem::create_directories(packagePath() / "attachments" / leftover);
  std::filesystem::create_symlink(".", packagePath() / "results/loop");

  // Viewing changes nothing.
  open(OpenMode::readOnly)->close();
  for (const std::string& file : removed) EXPECT_TRUE(std::filesystem::exists(packagePath() / file)) << file;

  const auto project = open(OpenMode::readWrite);
  for (const std::string& file : removed) EXPECT_FALSE(std::filesystem::exists(packagePath() / file)) << file;
  for (const std::string& file : kept) EXPECT_EQ(readFile(packagePath() / file), "mine") << file;
  EXPECT_TRUE(std::filesystem::is_directory(packagePath() / "attachments" / leftover));
  project->close();
}

TEST_F(LifecycleTest, OpeningWhatIsNoPackage) {
  EXPECT_EQ(projectErrorOf([&] { (void)open(OpenMode::readWrite); }),
            ResearchProjectError::notAProjectPackage("Bench study.pollwick"));
  writeFile(packagePath(), "a file");
  EXPECT_EQ(projectErrorOf([&] { (void)open(OpenMode::readOnly); }),
            ResearchProjectError::notAProjectPackage("Bench study.pollwick"));
  std::filesystem::remove(packagePath());

  // A folder without a manifest: nothing is left behind, no lock either.
  std::filesystem::create_directory(packagePath());
  EXPECT_EQ(projectErrorOf([&] { (void)open(OpenMode::readWrite); }), ResearchProjectError::manifestMissing());
  EXPECT_TRUE(namesIn(packagePath()).empty());
}

TEST_F(LifecycleTest, TheWriterLockBlocksUntilForced) {
  const auto first = create();
  const ProjectLockInfo firstLock = *lockOnDisk();

  // Another session, this same process included, is refused.
  env.advanceSeconds(60);
  EXPECT_EQ(projectErrorOf([&] { (void)open(OpenMode::readWrite); }), ResearchProjectError::locked(firstLock));
  EXPECT_EQ(*lockOnDisk(), firstLock);
  // Viewing needs no lock.
  const auto viewer = open(OpenMode::readOnly);
  EXPECT_EQ(viewer->readOnlyReason(), "opened for viewing");
  EXPECT_EQ(viewer->lockSession(), std::nullopt);

  // Forcing takes the lock over; the first session can no longer save.
  const auto second = open(OpenMode::readWrite, true);
  const ProjectLockInfo secondLock = *lockOnDisk();
  EXPECT_EQ(second->lockSession(), secondLock.sessionID);
  EXPECT_NE(secondLock.sessionID, firstLock.sessionID);
  EXPECT_EQ(secondLock.generator, "Pollwick 2.1");
  EXPECT_EQ(projectErrorOf([&] { saveItems(*first, {}); }), ResearchProjectError::locked(secondLock));
  EXPECT_EQ(first->manifest().saveGeneration, 1);

  // Closing the overridden session leaves the other's lock alone; closing
  // the holder removes it, once.
  first->close();
  EXPECT_EQ(*lockOnDisk(), secondLock);
  second->close();
  EXPECT_FALSE(lockOnDisk());
  second->close();
  EXPECT_TRUE(second->isReadOnly());
  EXPECT_EQ(second->readOnlyReason(), "the project was closed");
  EXPECT_EQ(second->lockSession(), std::nullopt);
  EXPECT_EQ(projectErrorOf([&] { saveItems(*second, {}); }),
            ResearchProjectError::readOnly("the project was closed"));
}

TEST_F(LifecycleTest, ALockLeftByAnEndedSessionBlocksUntilForced) {
  // A session that ended without closing (a crash) leaves its lock: there is
  // no age limit and no test whether its process still runs.
  { (void)create(); }
  env.advanceSeconds(86400 * 365);
  ASSERT_TRUE(lockOnDisk());
  EXPECT_EQ(projectErrorOf([&] { (void)open(OpenMode::readWrite); }),
            ResearchProjectError::locked(*lockOnDisk()));
  EXPECT_FALSE(open(OpenMode::readWrite, true)->isReadOnly());
}

TEST_F(LifecycleTest, ALockThatDoesNotDecodeBlocksNobody) {
  create()->close();
  for (const std::string text : {"", "{\"sessionID\": ", "{}", "[1]"}) {
    writeFile(packagePath() / ".pollwick-lock.json", text);
    const auto project = open(OpenMode::readWrite);
    EXPECT_EQ(lockOnDisk()->sessionID, project->lockSession()) << text;
    project->close();
    EXPECT_FALSE(lockOnDisk());
    // Nothing else is left where the lock was taken aside.
    EXPECT_EQ(namesIn(packagePath()).size(), 8u) << text;
  }
  // A lock another session holds is never removed by one it does not name.
  const auto holder = open(OpenMode::readWrite);
  ResearchProject::releaseLock(packagePath(), numberedID(999), env.environment());
  EXPECT_EQ(lockOnDisk()->sessionID, holder->lockSession());
}

TEST_F(LifecycleTest, AnOpenFailingAtAnyCallLeavesNoLockOfItsOwn) {
  {
    const auto project = create();
    saveItems(*project, {itemFile(ResearchItemKind::notes, "notes/a.md", "# A", 1)});
  }
  // The lock the session above left; a forced open replaces it.
  const ProjectLockInfo ended = *lockOnDisk();
  for (const bool force : {false, true}) {
    SCOPED_TRACE(force ? "forced" : "not forced");
    const auto openThrough = [&](FaultInjectingFileSystem& fileSystem) {
      return ResearchProject::open(packagePath(), OpenMode::readWrite, force, "Pollwick 2.1", {},
                                   env.environment(&fileSystem));
    };
    const auto setUp = [&] {
      if (force) {
        writeFile(packagePath() / ".pollwick-lock.json", textOf(ended.encoded()));
      } else {
        std::filesystem::remove(packagePath() / ".pollwick-lock.json");
      }
    };
    setUp();
    FaultInjectingFileSystem counting;
    const auto opened = openThrough(counting);
    const std::vector<std::string> calls = counting.log();
    opened->close();

    for (std::size_t call = 1; call <= calls.size(); ++call) {
      SCOPED_TRACE(fmt::format("call {} fails: {}", call, calls[call - 1]));
      setUp();
      FaultInjectingFileSystem fileSystem;
      fileSystem.skipSyncs();
      fileSystem.failAt(call, EIO);
      std::shared_ptr<ResearchProject> project;
      try {
        project = openThrough(fileSystem);
      } catch (const std::exception&) {
      }
      fileSystem.clearFaults();
      const std::optional<ProjectLockInfo> lock = lockOnDisk();
      if (project) {
        // An open that succeeds holds the lock and saves.
        ASSERT_TRUE(lock);
        EXPECT_EQ(lock->sessionID, project->lockSession());
        saveItems(*project, {});
        EXPECT_TRUE(project->verification().issues.empty());
        project->close();
      } else if (lock) {
        EXPECT_EQ(*lock, ended);
      }
    }
  }
}

TEST_F(LifecycleTest, ASaveRefusesALockThatIsGoneOrDamaged) {
  const auto project = create();
  for (const std::string text : {"", "{}"}) {
    writeFile(packagePath() / ".pollwick-lock.json", text);
    EXPECT_EQ(projectErrorOf([&] { saveItems(*project, {}); }),
              ResearchProjectError::readOnly(std::string(ResearchProject::lostLockReason)));
  }
  std::filesystem::remove(packagePath() / ".pollwick-lock.json");
  EXPECT_EQ(projectErrorOf([&] { saveItems(*project, {}); }),
            ResearchProjectError::readOnly(std::string(ResearchProject::lostLockReason)));
  EXPECT_EQ(ResearchProject::readManifest(packagePath() / "manifest.json").manifest.saveGeneration, 1);
  EXPECT_FALSE(std::filesystem::exists(packagePath() / "manifest.previous.json"));
}

TEST_F(LifecycleTest, ANewerMinorVersionOpensReadOnlyAndGivesTheLockBack) {
  create()->close();
  ResearchProjectManifest manifest = ResearchProject::readManifest(packagePath() / "manifest.json").manifest;
  manifest.formatMinorVersion = 3;
  writeManifest(manifest);
  const std::string reason =
      "it was saved by a newer version of Pollwick (format 1.3); saving here could drop what that version added";
  for (const OpenMode mode : {OpenMode::readWrite, OpenMode::readOnly}) {
    const auto project = open(mode);
    EXPECT_TRUE(project->isReadOnly());
    EXPECT_EQ(project->readOnlyReason(), reason);
    EXPECT_EQ(project->lockSession(), std::nullopt);
    EXPECT_FALSE(lockOnDisk());
    EXPECT_EQ(project->manifest().formatMinorVersion, 3);
  }
}

TEST_F(LifecycleTest, AnOlderManifestIsMigratedWhenOpenedForEditingOnly) {
  create()->close();
  std::filesystem::remove_all(packagePath() / "results");  // made again by the open for editing
  json::Value document = json::parse(readFile(packagePath() / "manifest.json"));
  document["formatVersion"] = 0;
  document["title"] = "Old title";
  const std::string oldText = document.dump();
  writeFile(packagePath() / "manifest.json", oldText);
  const ResearchProjectMigration fromZero{0, [](ByteSpan bytes) {
                                            json::Value migrated = json::parse(textOf(Bytes(bytes.begin(), bytes.end())));
                                            migrated["formatVersion"] = 1;
                                            migrated["title"] = "Migrated";
                                            const std::string text = migrated.dump();
                                            return Bytes(text.begin(), text.end());
                                          }};

  // Viewing migrates in memory only.
  const auto before = snapshotOf(packagePath());
  const auto viewer = open(OpenMode::readOnly, false, {fromZero});
  EXPECT_EQ(viewer->migratedFrom(), 0);
  EXPECT_EQ(viewer->manifest().title, "Migrated");
  EXPECT_EQ(snapshotOf(packagePath()), before);

  // Without the migration the package does not open; with it, editing
  // keeps the old bytes and writes the migrated manifest.
  EXPECT_EQ(projectErrorOf([&] { (void)open(OpenMode::readWrite); }), ResearchProjectError::noMigration(0));
  EXPECT_FALSE(lockOnDisk());
  const auto project = open(OpenMode::readWrite, false, {fromZero});
  EXPECT_EQ(project->migratedFrom(), 0);
  EXPECT_FALSE(project->isReadOnly());
  EXPECT_EQ(readFile(packagePath() / "manifest.v0.json"), oldText);
  const auto reread = ResearchProject::readManifest(packagePath() / "manifest.json");
  EXPECT_FALSE(reread.migratedFrom);
  EXPECT_EQ(reread.manifest.formatVersion, 1);
  EXPECT_EQ(reread.manifest.title, "Migrated");
  EXPECT_EQ(reread.manifest, project->manifest());
  EXPECT_TRUE(std::filesystem::is_directory(packagePath() / "results"));
}

TEST_F(LifecycleTest, ViewingAnInterruptedSaveChangesNothingAndShowsTheJournalsManifest) {
  const auto project = create();
  saveItems(*project, {itemFile(ResearchItemKind::notes, "notes/a.md", "# A", 1)});  // generation 2
  project->close();
  const ResearchProjectManifest atTwo = ResearchProject::readManifest(packagePath() / "manifest.json").manifest;
  ResearchProjectManifest atThree = atTwo;
  atThree.saveGeneration = 3;
  atThree.title = "Three";
  ResearchProjectManifest atSeven = atTwo;
  atSeven.saveGeneration = 7;
  ResearchProjectManifest atOne = atTwo;
  atOne.saveGeneration = 1;
  atOne.title = "One";
  const auto journal = [](std::int64_t from) {
    ResearchProject::Journal j{"add notes/b.md", wholeSecond, from, from + 1, {"notes/b.md"}, {}};
    return textOf(j.encoded());
  };

  const struct {
    std::string journal;
    std::string manifest;
    std::string shown;  // title of the manifest shown
  } cases[] = {
      {journal(2), textOf(atTwo.encoded()), "Bench study"},    // at the journal's start
      {journal(2), textOf(atThree.encoded()), "Three"},        // at its end
      {journal(1), textOf(atSeven.encoded()), "One"},          // neither: the previous one, at the start
      // Neither manifest at the start: the journal is not this package's,
      // and the manifest stands as editing will keep it.
      {journal(3), textOf(atSeven.encoded()), "Bench study"},
      {journal(3), "{", "One"},                                // unreadable: the previous manifest
      {"not a journal", textOf(atSeven.encoded()), "Bench study"},  // no journal: as it is
  };
  for (const auto& c : cases) {
    writeFile(packagePath() / ".pollwick-journal.json", c.journal);
    writeFile(packagePath() / "manifest.json", c.manifest);
    writeManifest(atOne, "manifest.previous.json");
    const auto before = snapshotOf(packagePath());
    const auto viewer = open(OpenMode::readOnly);
    EXPECT_EQ(viewer->manifest().title, c.shown) << c.journal << c.manifest;
    EXPECT_EQ(viewer->recovery(), ProjectRecovery{ProjectRecovery::InterruptedSaveFound{}});
    EXPECT_EQ(viewer->readOnlyReason(),
              "an interrupted save was found; open the project for editing to recover it");
    EXPECT_EQ(snapshotOf(packagePath()), before);
  }
  // Without a usable previous manifest either, viewing fails with its error.
  writeFile(packagePath() / "manifest.json", "{");
  writeFile(packagePath() / "manifest.previous.json", "");
  EXPECT_EQ(projectErrorOf([&] { (void)open(OpenMode::readOnly); }),
            ResearchProjectError::manifestDamaged("empty file", false));
}

TEST_F(LifecycleTest, LookUpsAndSingleItemChecks) {
  const auto project = create();
  saveItems(*project, {itemFile(ResearchItemKind::notes, "notes/a.md", "# A", 1),
                       itemFile(ResearchItemKind::captures, "captures/t.pcapng", "pcap", 2),
                       itemFile(ResearchItemKind::notes, "captures/x.md", "# X", 3),
                       itemFile(ResearchItemKind::notes, "notes/b.md", "# B", 4)});
  EXPECT_EQ(project->items().size(), 4u);
  EXPECT_EQ(project->item(uuid(2))->path, "captures/t.pcapng");
  EXPECT_FALSE(project->item(uuid(9)));
  std::vector<std::string> notes;
  for (const auto& item : project->itemsOfKind(ResearchItemKind::notes)) notes.push_back(item.path);
  EXPECT_EQ(notes, (std::vector<std::string>{"notes/a.md", "captures/x.md", "notes/b.md"}));

  EXPECT_EQ(project->fileURL(uuid(1)), packagePath() / "notes/a.md");
  EXPECT_EQ(projectErrorOf([&] { (void)project->fileURL(uuid(9)); }), ResearchProjectError::itemNotFound(uuid(9)));
  EXPECT_EQ(projectErrorOf([&] { (void)project->fileURL(uuid(3)); }),
            ResearchProjectError::integrity(
                {ProjectIntegrityIssue{ProjectIntegrityIssue::UnsafePath{}, "captures/x.md", uuid(3)}}));

  EXPECT_TRUE(project->verifyItem(uuid(1)).empty());
  std::filesystem::remove(packagePath() / "notes/b.md");
  EXPECT_EQ(project->verifyItem(uuid(4)),
            (std::vector<ProjectIntegrityIssue>{{ProjectIntegrityIssue::MissingFile{}, "notes/b.md", uuid(4)}}));
  EXPECT_EQ(projectErrorOf([&] { (void)project->verifyItem(uuid(9)); }),
            ResearchProjectError::itemNotFound(uuid(9)));

  // The stored verification changes only when refreshed.
  EXPECT_FALSE(project->verification().problemItemIDs().contains(uuid(4)));
  EXPECT_TRUE(project->refreshVerification().problemItemIDs().contains(uuid(4)));
  EXPECT_TRUE(project->verification().problemItemIDs().contains(uuid(4)));
  EXPECT_EQ(ResearchProject::verifyPackage(packagePath(), env.environment()), project->verification());
}

}  // namespace
}  // namespace pollwick
