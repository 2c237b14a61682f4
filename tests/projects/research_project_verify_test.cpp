// Verification of real package folders against their manifests: matching,
// changed, missing, unreadable and untracked files, repeated entries, and
// paths that leave their folder or pass through symbolic links.

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "project_test_support.hpp"
#include "pollwick/projects/fault_injecting_file_system.hpp"
#include "pollwick/projects/research_project.hpp"

namespace pollwick {
namespace {

using namespace project_test;
using Issue = ProjectIntegrityIssue;
using ItemKind = ResearchItemKind;

Issue itemIssue(const ResearchProjectItem& item, Issue::Kind kind) { return Issue{std::move(kind), item.path, item.id}; }
Issue untracked(std::string path) { return Issue{Issue::UntrackedFile{}, std::move(path), std::nullopt}; }

// Runs each test over openat2 and over the O_NOFOLLOW walk.
class VerifyTest : public ::testing::TestWithParam<LinuxProjectFileSystem::Resolution> {
 protected:
  VerifyTest() : fileSystem(GetParam()) {}

  // Writes `content` at `path` in the package and gives its matching item.
  ResearchProjectItem add(ItemKind kind, const std::string& path, std::string_view content, std::uint8_t id) {
    writeFile(package / path, content);
    return itemOf(kind, path, content, id);
  }
  ProjectVerification verify(const std::vector<ResearchProjectItem>& items) {
    return ResearchProject::verify(package.path(), manifestOf(items), fileSystem);
  }
  std::vector<Issue> check(const ResearchProjectItem& item) {
    return ResearchProject::checkItem(package.path(), item, fileSystem);
  }

  LinuxProjectFileSystem fileSystem;
  TemporaryFolder package;
};

INSTANTIATE_TEST_SUITE_P(Resolutions, VerifyTest,
                         ::testing::Values(LinuxProjectFileSystem::Resolution::automatic,
                                           LinuxProjectFileSystem::Resolution::walkAlways));

TEST_P(VerifyTest, AMatchingPackageIsHealthyAndItsOwnFilesAreNeverReported) {
  const std::vector<ResearchProjectItem> items{
      add(ItemKind::captures, "captures/3f2a9c1e-trace.pcapng", "pcapng bytes", 1),
      add(ItemKind::notes, "notes/0a0b0c0d-a.md", "# Note", 2),
      add(ItemKind::attachments, "attachments/sub/deep/x.bin", "", 3),
  };
  // The package's own files, temporary files and desktop metadata.
  for (const char* path : {"manifest.json", "manifest.previous.json", ".pollwick-journal.json", ".pollwick-lock.json",
                           "stray.txt", ".recovered/2025-01-31T14-05-09Z/captures/a.bin", "captures/.DS_Store",
                           "captures/.tmp-0E6C", "notes/old/.tmp-x", "attachments/sub/.DS_Store", "results/.DS_Store"}) {
    writeFile(package / path, "x");
  }
  const ProjectVerification verification = verify(items);
  EXPECT_EQ(verification.checkedItems, 3);
  EXPECT_EQ(verification.issues, std::vector<Issue>{});
  EXPECT_TRUE(verification.isHealthy());
  // The same folder against the same manifest gives the same result.
  EXPECT_EQ(verify(items), verification);
}

TEST_P(VerifyTest, FilesNoItemNamesAreUntrackedButHarmless) {
  const ResearchProjectItem note = add(ItemKind::notes, "notes/a.md", "a", 1);
  writeFile(package / "captures/x.bin", "x");
  writeFile(package / "notes/old/a.md", "old");
  writeFile(package / "attachments/.hidden/y", "y");
  writeFile(package / "results/x.tmp-1", "not a temporary file");
  // Only regular files count: a link or an empty folder is passed over.
  std::filesystem::create_directories(package / "snapshots/empty");
  std::filesystem::create_directories(package / "discovery");
  std::filesystem::create_symlink("../notes/a.md", package / "discovery/link.md");

  const ProjectVerification verification = verify({note});
  EXPECT_EQ(verification.issues, (std::vector<Issue>{untracked("captures/x.bin"), untracked("notes/old/a.md"),
                                                      untracked("results/x.tmp-1"), untracked("attachments/.hidden/y")}));
  EXPECT_TRUE(verification.isHealthy());
  EXPECT_TRUE(verification.problemItemIDs().empty());
}

TEST_P(VerifyTest, RepeatedEntriesAreReportedAndNotChecked) {
  const ResearchProjectItem first = add(ItemKind::captures, "captures/a.bin", "a", 1);
  ResearchProjectItem samePath = first;
  samePath.id = uuid(2);
  samePath.byteCount = 99;  // would be a size mismatch if it were checked
  ResearchProjectItem sameID = add(ItemKind::captures, "captures/b.bin", "b", 1);
  sameID.sha256 = std::string(64, '0');

  const ProjectVerification verification = verify({first, samePath, sameID});
  EXPECT_EQ(verification.checkedItems, 3);
  // captures/b.bin is named by the repeated item: not untracked.
  EXPECT_EQ(verification.issues, (std::vector<Issue>{itemIssue(samePath, Issue::DuplicateEntry{}),
                                                      itemIssue(sameID, Issue::DuplicateEntry{})}));
  EXPECT_EQ(verification.problemItemIDs(), (std::set<UUID>{uuid(1), uuid(2)}));
}

TEST_P(VerifyTest, PathsOutsideTheirKindFolderAreUnsafe) {
  writeFile(package / "captures/a.bin", "a");
  ResearchProjectItem wrongFolder = itemOf(ItemKind::notes, "captures/a.bin", "a", 1);
  ResearchProjectItem climbing = itemOf(ItemKind::notes, "notes/../captures/a.bin", "a", 2);
  ResearchProjectItem topLevel = itemOf(ItemKind::notes, "notes", "a", 3);
  const ProjectVerification verification = verify({wrongFolder, climbing, topLevel});
  // captures/a.bin is named by an item, however unsafe: not untracked.
  EXPECT_EQ(verification.issues, (std::vector<Issue>{itemIssue(wrongFolder, Issue::UnsafePath{}),
                                                      itemIssue(climbing, Issue::UnsafePath{}),
                                                      itemIssue(topLevel, Issue::UnsafePath{})}));
  EXPECT_FALSE(verification.isHealthy());
  EXPECT_FALSE(ResearchProject::resolveItemFile(package.path(), wrongFolder, fileSystem));
}

TEST_P(VerifyTest, ASymbolicLinkAnywhereOnTheWayIsUnsafeAndNeverFollowed) {
  TemporaryFolder outside;
  writeFile(outside / "a.bin", "a");
  writeFile(outside / "captures/b.bin", "b");

  // A folder link inside captures, the item file itself a link.
  std::filesystem::create_directories(package / "captures");
  std::filesystem::create_directory_symlink(outside.path(), package / "captures/link");
  std::filesystem::create_symlink(outside / "a.bin", package / "captures/file.bin");
  const ResearchProjectItem throughFolder = itemOf(ItemKind::captures, "captures/link/a.bin", "a", 1);
  const ResearchProjectItem fileLink = itemOf(ItemKind::captures, "captures/file.bin", "a", 2);
  EXPECT_EQ(verify({throughFolder, fileLink}).issues,
            (std::vector<Issue>{itemIssue(throughFolder, Issue::UnsafePath{}), itemIssue(fileLink, Issue::UnsafePath{})}));
  EXPECT_FALSE(ResearchProject::resolveItemFile(package.path(), throughFolder, fileSystem));
  EXPECT_FALSE(ResearchProject::resolveProjectPath(package.path(), "captures/file.bin", fileSystem));
  // A link whose target does not exist is a link all the same.
  std::filesystem::create_symlink(outside / "none", package / "captures/dangling");
  EXPECT_FALSE(ResearchProject::resolveProjectPath(package.path(), "captures/dangling/x", fileSystem));

  // The kind folder itself a link: its items are unsafe and it is not scanned.
  std::filesystem::remove_all(package / "captures");
  std::filesystem::create_directory_symlink(outside / "captures", package / "captures");
  const ResearchProjectItem inLinkedFolder = itemOf(ItemKind::captures, "captures/b.bin", "b", 3);
  EXPECT_EQ(verify({}).issues, std::vector<Issue>{});
  EXPECT_EQ(check(inLinkedFolder), std::vector<Issue>{itemIssue(inLinkedFolder, Issue::UnsafePath{})});
}

TEST_P(VerifyTest, ALinkSwappedInAfterALookIsStillRefused) {
  const ResearchProjectItem item = add(ItemKind::captures, "captures/sub/a.bin", "a", 1);
  const auto resolved = ResearchProject::resolveItemFile(package.path(), item, fileSystem);
  ASSERT_TRUE(resolved);
  EXPECT_EQ(*resolved, package / "captures/sub/a.bin");

  // The folder is replaced by a link to one with the same file.
  TemporaryFolder outside;
  writeFile(outside / "a.bin", "a");
  std::filesystem::remove_all(package / "captures/sub");
  std::filesystem::create_directory_symlink(outside.path(), package / "captures/sub");
  EXPECT_EQ(check(item), std::vector<Issue>{itemIssue(item, Issue::UnsafePath{})});
  const ProjectFolder folder = ProjectFolder::open(package.path(), fileSystem);
  EXPECT_EQ(fileSystemErrorOf([&] { (void)folder.read(item.path, 100); }), ELOOP);
  EXPECT_EQ(fileSystemErrorOf([&] { folder.writeAtomically(item.path, bytesOf("b")); }), ELOOP);
  EXPECT_EQ(readFile(outside / "a.bin"), "a");
}

TEST_P(VerifyTest, SizeIsComparedBeforeTheHashAndTheHashWithoutLetterCase) {
  const ResearchProjectItem longer = add(ItemKind::notes, "notes/a.md", "abc", 1);
  writeFile(package / "notes/a.md", "abcd");
  ResearchProjectItem changed = add(ItemKind::notes, "notes/b.md", "abc", 2);
  writeFile(package / "notes/b.md", "abd");
  ResearchProjectItem upper = add(ItemKind::notes, "notes/c.md", "abc", 3);
  for (char& c : upper.sha256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

  EXPECT_EQ(verify({longer, changed, upper}).issues,
            (std::vector<Issue>{itemIssue(longer, Issue::SizeMismatch{3, 4}),
                                itemIssue(changed, Issue::HashMismatch{changed.sha256, Integrity::sha256Hex(bytesOf("abd"))})}));

  // A changed file shows the stored (upper-case) text as expected.
  writeFile(package / "notes/c.md", "abd");
  EXPECT_EQ(check(upper), std::vector<Issue>{itemIssue(upper, Issue::HashMismatch{upper.sha256,
                                                                                   Integrity::sha256Hex(bytesOf("abd"))})});
}

TEST_P(VerifyTest, MissingFiles) {
  const ResearchProjectItem missing = itemOf(ItemKind::captures, "captures/none.bin", "x", 1);
  writeFile(package / "notes/a.md", "a file where a folder of the path should be");
  const ResearchProjectItem underFile = itemOf(ItemKind::notes, "notes/a.md/b.md", "x", 2);
  EXPECT_EQ(verify({missing, underFile}).issues, (std::vector<Issue>{itemIssue(missing, Issue::MissingFile{}),
                                                                     itemIssue(underFile, Issue::MissingFile{}),
                                                                     untracked("notes/a.md")}));
  // A path to a file that does not exist yet resolves.
  EXPECT_EQ(ResearchProject::resolveProjectPath(package.path(), "captures/new/x.bin", fileSystem),
            package / "captures/new/x.bin");

  // Without the package folder, every item is missing.
  const ProjectVerification gone =
      ResearchProject::verify(package / "gone.pollwick", manifestOf({missing}), fileSystem);
  EXPECT_EQ(gone.issues, std::vector<Issue>{itemIssue(missing, Issue::MissingFile{})});
  EXPECT_EQ(ResearchProject::checkItem(package / "gone.pollwick", missing, fileSystem),
            std::vector<Issue>{itemIssue(missing, Issue::MissingFile{})});
}

TEST_P(VerifyTest, FilesThatExistButCannotBeReadAreUnreadable) {
  // A folder where the file should be can be opened but never read: this
  // holds for root too.
  std::filesystem::create_directories(package / "captures/folder.bin");
  const ResearchProjectItem folder = itemOf(ItemKind::captures, "captures/folder.bin", "x", 1);
  // A FIFO is refused at once rather than waited on.
  std::filesystem::create_directories(package / "notes");
  ASSERT_EQ(::mkfifo((package / "notes/fifo.md").c_str(), 0600), 0);
  const ResearchProjectItem fifo = itemOf(ItemKind::notes, "notes/fifo.md", "x", 2);
  EXPECT_EQ(verify({folder, fifo}).issues,
            (std::vector<Issue>{itemIssue(folder, Issue::Unreadable{"Is a directory"}),
                                itemIssue(fifo, Issue::Unreadable{"Operation not supported"})}));

  // Permission to read taken away: root reads anyway, so the test runs only
  // for other users; the same path is taken below with an injected refusal.
  const ResearchProjectItem locked = add(ItemKind::notes, "notes/locked.md", "x", 3);
  if (!runningAsRoot()) {
    std::filesystem::permissions(package / "notes/locked.md", std::filesystem::perms::none);
    EXPECT_EQ(check(locked), std::vector<Issue>{itemIssue(locked, Issue::Unreadable{"Permission denied"})});
    std::filesystem::permissions(package / "notes/locked.md", std::filesystem::perms::owner_all);
  }
  FaultInjectingFileSystem faulty(fileSystem);
  faulty.failWhere("openFileBeneath", EACCES);
  EXPECT_EQ(ResearchProject::checkItem(package.path(), locked, faulty),
            std::vector<Issue>{itemIssue(locked, Issue::Unreadable{"Permission denied"})});
  // A read that fails part-way.
  faulty.clearFaults();
  faulty.failWhere("read notes/locked.md", EIO);
  EXPECT_EQ(ResearchProject::checkItem(package.path(), locked, faulty),
            std::vector<Issue>{itemIssue(locked, Issue::Unreadable{"Input/output error"})});
}

TEST_P(VerifyTest, FoldersThatCannotBeListedContributeNothing) {
  writeFile(package / "captures/x.bin", "x");
  writeFile(package / "notes/sub/y.md", "y");
  FaultInjectingFileSystem faulty(fileSystem);
  faulty.failWhere("list captures", EACCES);
  faulty.failWhere("openFolderBeneath captures/sub", EACCES);
  faulty.failWhere("openFolderBeneath notes/sub", EACCES);
  EXPECT_EQ(ResearchProject::verify(package.path(), manifestOf({}), faulty).issues, std::vector<Issue>{});
}

TEST_P(VerifyTest, DigestsReadFilesInPieces) {
  std::string large(3 * ProjectFolder::pieceBytes + 5, 'p');
  large[ProjectFolder::pieceBytes] = 'q';
  writeFile(package / "attachments/large.bin", large);
  const FileDigest digest = ResearchProject::digestFile(package / "attachments/large.bin", fileSystem);
  EXPECT_EQ(digest, (FileDigest{Integrity::sha256Hex(bytesOf(large)), large.size()}));
  writeFile(package / "attachments/empty.bin", "");
  EXPECT_EQ(ResearchProject::digestFile(package / "attachments/empty.bin", fileSystem),
            (FileDigest{"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855", 0}));

  EXPECT_EQ(fileSystemErrorOf([&] { (void)ResearchProject::digestFile(package / "attachments/none", fileSystem); }),
            ENOENT);
  std::filesystem::create_symlink("large.bin", package / "attachments/link.bin");
  EXPECT_EQ(fileSystemErrorOf([&] { (void)ResearchProject::digestFile(package / "attachments/link.bin", fileSystem); }),
            ELOOP);
  // Four pieces and the end, one read each.
  FaultInjectingFileSystem counting(fileSystem);
  (void)ResearchProject::digestFile(package / "attachments/large.bin", counting);
  EXPECT_EQ(std::count_if(counting.log().begin(), counting.log().end(),
                          [](const std::string& line) { return line.starts_with("read "); }),
            5);
}

}  // namespace
}  // namespace pollwick
