// The journaled save over real folders: its steps in their order, the
// journal it leaves while under way, and what a failing save leaves.

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pollwick/core/bytes/integrity.hpp"
#include "pollwick/projects/fault_injecting_file_system.hpp"
#include "pollwick/projects/research_project.hpp"
#include "project_lifecycle_support.hpp"

namespace pollwick {
namespace {

using namespace project_test;
using OpenMode = ResearchProject::OpenMode;

class SaveTest : public ::testing::Test {
 protected:
  SaveTest() {
    const auto project = ResearchProject::create(path(), "Bench study", {}, "Pollwick 2.1", env.environment());
    saveItems(*project, {itemFile(ResearchItemKind::notes, "notes/a.md", "# A", 1),
                         itemFile(ResearchItemKind::captures, "captures/t.pcapng", "pcap", 2)});  // generation 2
    project->close();
  }

  std::filesystem::path path() const { return parent / "Study.pollwick"; }
  std::shared_ptr<ResearchProject> open(ProjectFileSystem* fileSystem = nullptr) {
    return ResearchProject::open(path(), OpenMode::readWrite, false, "Pollwick", {}, env.environment(fileSystem));
  }
  ResearchProjectManifest onDisk(std::string_view name = "manifest.json") const {
    return ResearchProject::readManifest(path() / name).manifest;
  }
  std::vector<std::string> temporaryFiles() const {
    std::vector<std::string> found;
    for (const std::string& file : filesBelow(path())) {
      if (std::filesystem::path(file).filename().string().starts_with(".tmp-")) found.push_back(file);
    }
    return found;
  }

  TestEnvironment env;
  TemporaryFolder parent;
};

TEST_F(SaveTest, ASaveWritesInItsOrderAndLeavesOnlyThePackage) {
  FaultInjectingFileSystem fileSystem;
  fileSystem.skipSyncs();
  const auto project = open(&fileSystem);
  const ResearchProjectManifest before = project->manifest();
  env.advanceSeconds(90);
  const std::size_t start = fileSystem.calls();
  saveItems(*project,
            {itemFile(ResearchItemKind::notes, "notes/new/b.md", "# B", 3),
             itemFile(ResearchItemKind::attachments, "attachments/c.bin", "C", 4)},
            {"notes/a.md"}, "replace notes/a.md");

  // The files reach their names in this order, removals after the manifest.
  std::vector<std::string> steps;
  for (std::size_t i = start; i < fileSystem.log().size(); ++i) {
    const std::string& line = fileSystem.log()[i];
    const std::string arrow = "→";
    if (line.starts_with("rename ")) steps.push_back("write " + line.substr(line.find(arrow) + arrow.size()));
    if (line.starts_with("removeFile ")) steps.push_back(line);
  }
  EXPECT_EQ(steps, (std::vector<std::string>{
                       "write Study.pollwick/manifest.previous.json", "write Study.pollwick/.pollwick-journal.json",
                       "write notes/new/b.md", "write attachments/c.bin", "write Study.pollwick/manifest.json",
                       "removeFile notes/a.md", "removeFile Study.pollwick/.pollwick-journal.json"}));

  // Previous manifest at N (the one in memory), manifest at N + 1.
  EXPECT_EQ(onDisk("manifest.previous.json"), before);
  const ResearchProjectManifest after = onDisk();
  EXPECT_EQ(after, project->manifest());
  EXPECT_EQ(after.saveGeneration, 3);
  EXPECT_EQ(after.modifiedAt, env.now());
  EXPECT_EQ(after.createdAt, before.createdAt);
  EXPECT_EQ(after.items.size(), 3u);

  EXPECT_FALSE(std::filesystem::exists(path() / ".pollwick-journal.json"));
  EXPECT_FALSE(std::filesystem::exists(path() / "notes/a.md"));
  EXPECT_EQ(readFile(path() / "notes/new/b.md"), "# B");
  EXPECT_TRUE(temporaryFiles().empty());
  EXPECT_TRUE(project->verification().issues.empty());
  EXPECT_EQ(project->verification().checkedItems, 3);
}

TEST_F(SaveTest, TheJournalNamesTheSaveUnderWay) {
  // The journal's own removal fails (and is ignored): it stays to be read.
  FaultInjectingFileSystem fileSystem;
  fileSystem.skipSyncs();
  fileSystem.failWhere("removeFile Study.pollwick/.pollwick-journal.json");
  const auto project = open(&fileSystem);
  env.advanceSeconds(5);
  saveItems(*project, {itemFile(ResearchItemKind::attachments, "attachments/c.bin", "C", 4)},
            {"captures/t.pcapng", "captures/gone.bin"}, "remove captures/t.pcapng");
  const auto journal = ResearchProject::Journal::decode(bytesOf(readFile(path() / ".pollwick-journal.json")));
  EXPECT_EQ(journal, (ResearchProject::Journal{"remove captures/t.pcapng", env.now(), 2, 3, {"attachments/c.bin"},
                                               {"captures/t.pcapng", "captures/gone.bin"}}));
  // A removal whose file is already gone does not fail the save.
  EXPECT_EQ(project->manifest().saveGeneration, 3);

  // A save with nothing to write or remove still goes through every step.
  fileSystem.clearFaults();
  fileSystem.failWhere("removeFile Study.pollwick/.pollwick-journal.json");
  saveItems(*project, {}, {}, "rename");
  EXPECT_EQ(ResearchProject::Journal::decode(bytesOf(readFile(path() / ".pollwick-journal.json"))),
            (ResearchProject::Journal{"rename", env.now(), 3, 4, {}, {}}));
  EXPECT_EQ(onDisk().saveGeneration, 4);
  EXPECT_EQ(onDisk("manifest.previous.json").saveGeneration, 3);
}

TEST_F(SaveTest, AnUnsafeWritePathFailsTheSaveAndItIsUndone) {
  std::filesystem::create_directory_symlink(parent.path(), path() / "notes" / "link");
  const auto project = open();
  const ResearchProjectManifest before = project->manifest();
  for (const std::string bad : {"notes/../captures/x.bin", "notes//x.md", "notes/link/x.md", "x.md"}) {
    // A good file before the bad one is written, then set aside.
    const auto error = projectErrorOf([&] {
      saveItems(*project, {itemFile(ResearchItemKind::notes, "notes/good.md", "# G", 5),
                           itemFile(ResearchItemKind::notes, bad, "# X", 6)});
    });
    EXPECT_EQ(error, ResearchProjectError::integrity(
                         {ProjectIntegrityIssue{ProjectIntegrityIssue::UnsafePath{}, bad, std::nullopt}}))
        << bad;
    EXPECT_EQ(onDisk(), before) << bad;
    EXPECT_EQ(project->manifest(), before);
    EXPECT_FALSE(std::filesystem::exists(path() / ".pollwick-journal.json"));
    EXPECT_FALSE(std::filesystem::exists(path() / "notes/good.md"));
    EXPECT_FALSE(std::filesystem::exists(parent / "x.md"));
  }
  // Each undone save set its file aside in a folder of its own.
  std::vector<std::string> recovered = filesBelow(path() / ".recovered");
  EXPECT_EQ(recovered, (std::vector<std::string>{"2025-01-31T14-05-09Z-2/notes/good.md",
                                                 "2025-01-31T14-05-09Z-3/notes/good.md",
                                                 "2025-01-31T14-05-09Z-4/notes/good.md",
                                                 "2025-01-31T14-05-09Z/notes/good.md"}));
}

TEST_F(SaveTest, AFailingWriteIsReportedAfterTheSaveIsUndone) {
  for (const std::string where : {"→Study.pollwick/manifest.previous.json", "→Study.pollwick/.pollwick-journal.json",
                                  "createFile notes/.tmp-", "→notes/b.md", "→Study.pollwick/manifest.json"}) {
    FaultInjectingFileSystem fileSystem;
    fileSystem.skipSyncs();
    const auto project = open(&fileSystem);
    const ResearchProjectManifest before = project->manifest();
    fileSystem.failWhere(where, ENOSPC);
    EXPECT_EQ(fileSystemErrorOf(
                  [&] { saveItems(*project, {itemFile(ResearchItemKind::notes, "notes/b.md", "# B", 3)}); }),
              ENOSPC)
        << where;
    fileSystem.clearFaults();
    EXPECT_EQ(project->manifest(), before) << where;
    EXPECT_EQ(onDisk(), before) << where;
    EXPECT_FALSE(std::filesystem::exists(path() / ".pollwick-journal.json")) << where;
    EXPECT_FALSE(std::filesystem::exists(path() / "notes/b.md")) << where;
    EXPECT_TRUE(temporaryFiles().empty()) << where;
    project->close();
  }
}

TEST_F(SaveTest, AFolderFlushFailingAfterTheCommitIsRetriedByTheNextSaveNotReported) {
  FaultInjectingFileSystem fileSystem;
  fileSystem.skipSyncs();
  const auto project = open(&fileSystem);
  const auto indexOf = [&](std::string_view prefix, std::size_t from) {
    for (std::size_t i = from; i < fileSystem.log().size(); ++i) {
      if (fileSystem.log()[i].starts_with(prefix)) return i;
    }
    return fileSystem.log().size();
  };

  // The flush of the package folder right after the rename onto
  // manifest.json fails: the save has taken effect and says so.
  fileSystem.onCall("→Study.pollwick/manifest.json", [&] { fileSystem.failAt(2, EIO); });
  saveItems(*project, {itemFile(ResearchItemKind::notes, "notes/b.md", "# B", 3)}, {"notes/a.md"},
            "replace notes/a.md");
  ASSERT_NE(indexOf("sync Study.pollwick → failed", 0), fileSystem.log().size());
  EXPECT_EQ(project->manifest(), onDisk());
  EXPECT_EQ(onDisk().saveGeneration, 3);
  EXPECT_FALSE(std::filesystem::exists(path() / "notes/a.md"));
  EXPECT_FALSE(std::filesystem::exists(path() / ".pollwick-journal.json"));
  EXPECT_TRUE(project->verification().issues.empty());

  // The next save flushes the folder before it writes anything; when that
  // fails, it is refused with nothing written and the flush stays due.
  const ResearchProjectManifest saved = onDisk();
  const auto snapshot = snapshotOf(path());
  fileSystem.onCall("sync Study.pollwick", [&] { fileSystem.failAt(1, EIO); });
  const ItemFile third = itemFile(ResearchItemKind::notes, "notes/c.md", "# C", 4);
  EXPECT_EQ(fileSystemErrorOf([&] { saveItems(*project, {third}); }), EIO);
  EXPECT_EQ(project->manifest(), saved);
  EXPECT_EQ(snapshotOf(path()), snapshot);

  const std::size_t start = fileSystem.calls();
  saveItems(*project, {third});
  EXPECT_LT(indexOf("sync Study.pollwick", start), indexOf("createFile", start));
  EXPECT_EQ(onDisk().saveGeneration, 4);
  EXPECT_EQ(project->manifest(), onDisk());
  EXPECT_TRUE(project->refreshVerification().issues.empty());
  EXPECT_TRUE(temporaryFiles().empty());
}

struct stat statusOf(const std::filesystem::path& file) {
  struct stat st {};
  EXPECT_EQ(::lstat(file.c_str(), &st), 0) << file;
  return st;
}

bool changedBefore(const struct stat& a, const struct stat& b) {
  return a.st_ctim.tv_sec < b.st_ctim.tv_sec ||
         (a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec < b.st_ctim.tv_nsec);
}

// Returns once the file system's clock, which moves in ticks of a few
// milliseconds, has passed the last change of every entry below `folder`:
// what is written from then on is seen as changed later.
void waitForTheFileClockToPass(const std::filesystem::path& folder) {
  struct stat latest = statusOf(folder);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    const struct stat st = statusOf(entry.path());
    if (changedBefore(latest, st)) latest = st;
  }
  const std::filesystem::path probe = folder.parent_path() / "clock-probe";
  for (int attempt = 0; attempt < 1000000; ++attempt) {
    writeFile(probe, std::to_string(attempt));
    if (changedBefore(latest, statusOf(probe))) break;
  }
  std::filesystem::remove(probe);
}

// The item files (paths below a kind folder) opened for reading by the calls
// logged from `from` on, in order.
std::vector<std::string> itemFilesRead(const FaultInjectingFileSystem& fileSystem, std::size_t from) {
  const std::string prefix = "openFileBeneath Study.pollwick/";
  std::vector<std::string> read;
  for (std::size_t i = from; i < fileSystem.log().size(); ++i) {
    const std::string& line = fileSystem.log()[i];
    if (line.starts_with(prefix) && line.find('/', prefix.size()) != std::string::npos) {
      read.push_back(line.substr(prefix.size()));
    }
  }
  return read;
}

// A save hashes the files it wrote and no item file that is as it was when
// this object last hashed it; an open and a refresh hash them all.
TEST_F(SaveTest, ASaveHashesWhatItWroteNotTheUnchangedItems) {
  FaultInjectingFileSystem fileSystem;
  fileSystem.skipSyncs();
  waitForTheFileClockToPass(path());
  std::size_t start = fileSystem.calls();
  const auto project = open(&fileSystem);
  EXPECT_EQ(itemFilesRead(fileSystem, start), (std::vector<std::string>{"notes/a.md", "captures/t.pcapng"}));

  start = fileSystem.calls();
  saveItems(*project, {itemFile(ResearchItemKind::attachments, "attachments/c.bin", "C", 3)});
  EXPECT_EQ(itemFilesRead(fileSystem, start), (std::vector<std::string>{"attachments/c.bin"}));
  EXPECT_TRUE(project->verification().issues.empty());
  EXPECT_EQ(project->verification().checkedItems, 3);

  // A file written in the same tick of the file system's clock as the
  // manifest after it may be hashed once more; after that, never again
  // while it does not change.
  waitForTheFileClockToPass(path());
  saveItems(*project, {}, {}, "rename");
  waitForTheFileClockToPass(path());
  start = fileSystem.calls();
  saveItems(*project, {}, {}, "rename");
  EXPECT_EQ(itemFilesRead(fileSystem, start), std::vector<std::string>{});
  EXPECT_TRUE(project->verification().issues.empty());
  EXPECT_EQ(project->verification().checkedItems, 3);

  start = fileSystem.calls();
  EXPECT_TRUE(project->refreshVerification().issues.empty());
  EXPECT_EQ(itemFilesRead(fileSystem, start),
            (std::vector<std::string>{"notes/a.md", "captures/t.pcapng", "attachments/c.bin"}));
}

// Other bytes of the same size under an item's name are found by the next
// save whichever part of the file's status shows the change.
TEST_F(SaveTest, AnItemChangedOnDiskIsFoundByTheNextSave) {
  const auto setTimes = [](const std::filesystem::path& file, const struct stat& from) {
    const struct timespec times[2] = {from.st_atim, from.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
  };
  struct Case {
    std::string name;
    std::function<void(const std::filesystem::path&)> change;
  };
  const std::vector<Case> cases = {
      {"rewritten in place", [](const std::filesystem::path& file) { writeFile(file, "ABCDEFGH"); }},
      {"rewritten in place, its times set back",
       [&](const std::filesystem::path& file) {
         const struct stat before = statusOf(file);
         writeFile(file, "ABCDEFGH");
         setTimes(file, before);
         EXPECT_EQ(statusOf(file).st_ino, before.st_ino);
       }},
      {"replaced by another file with its times",
       [&](const std::filesystem::path& file) {
         const std::filesystem::path other = file.parent_path() / "other";
         writeFile(other, "ABCDEFGH");
         setTimes(other, statusOf(file));
         std::filesystem::rename(other, file);
       }},
  };
  FaultInjectingFileSystem fileSystem;
  fileSystem.skipSyncs();
  const auto project = open(&fileSystem);
  std::uint8_t id = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ItemFile changed = itemFile(ResearchItemKind::attachments, "attachments/changed.bin", "12345678", ++id);
    saveItems(*project, {changed});
    waitForTheFileClockToPass(path());
    saveItems(*project, {}, {}, "rename");  // now known, and trusted
    waitForTheFileClockToPass(path());

    c.change(path() / changed.item.path);
    const std::size_t start = fileSystem.calls();
    saveItems(*project, {}, {}, "rename");
    EXPECT_EQ(itemFilesRead(fileSystem, start), std::vector<std::string>{changed.item.path});
    EXPECT_EQ(project->verification().issues,
              (std::vector<ProjectIntegrityIssue>{
                  {ProjectIntegrityIssue::HashMismatch{changed.item.sha256, Integrity::sha256Hex(bytesOf("ABCDEFGH"))},
                   changed.item.path, changed.item.id}}));
    saveItems(*project, {}, {changed.item.path}, "remove");
  }
}

TEST_F(SaveTest, AManifestTooLargeToReadBackIsRefusedBeforeAnythingIsWritten) {
  const std::vector<std::string> tags{std::string(ResearchProject::maxManifestBytes + 1024 * 1024, 't')};
  const auto project = open();
  const ResearchProjectManifest before = project->manifest();
  const auto snapshot = snapshotOf(path());
  EXPECT_EQ(fileSystemErrorOf([&] { project->renameProject("Large", tags, false); }), EFBIG);
  // (Compared as a whole: a difference would print the large manifest.)
  EXPECT_TRUE(snapshotOf(path()) == snapshot);
  EXPECT_TRUE(project->manifest() == before);
  project->renameProject("Bench study, again", std::nullopt, false);
  project->close();
  // Nor a lock that others would take for a damaged one and clear away.
  EXPECT_EQ(fileSystemErrorOf([&] {
              (void)ResearchProject::open(path(), OpenMode::readWrite, false, tags.front(), {}, env.environment());
            }),
            EFBIG);
  EXPECT_FALSE(std::filesystem::exists(path() / ".pollwick-lock.json"));
  EXPECT_EQ(open()->manifest().title, "Bench study, again");

  // Nor is a package made with one.
  EXPECT_EQ(fileSystemErrorOf([&] {
              (void)ResearchProject::create(parent / "Large.pollwick", "Large", tags, "Pollwick", env.environment());
            }),
            EFBIG);
  EXPECT_EQ(namesIn(parent.path()), (std::vector<std::string>{"Study.pollwick"}));
}

TEST_F(SaveTest, TheLastGenerationIsRefusedBeforeAnythingIsWritten) {
  ResearchProjectManifest manifest = onDisk();
  manifest.saveGeneration = std::numeric_limits<std::int64_t>::max();
  writeFile(path() / "manifest.json", textOf(manifest.encoded()));
  const auto project = open();
  const auto error = projectErrorOf([&] { saveItems(*project, {}); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->kind(), ResearchProjectError::Kind::readOnly);
  EXPECT_EQ(onDisk(), manifest);
  EXPECT_EQ(onDisk("manifest.previous.json").saveGeneration, 1);
}

}  // namespace
}  // namespace pollwick
