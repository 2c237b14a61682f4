// The package folder layer over real temporary folders: the atomic write and
// its failures at every step, calls beneath a folder that never follow a
// symbolic link, the fault-injecting file system, and the save journal.

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "project_test_support.hpp"
#include "pollwick/core/json.hpp"
#include "pollwick/core/json_impl.hpp"
#include "pollwick/projects/fault_injecting_file_system.hpp"
#include "pollwick/projects/project_folder.hpp"
#include "pollwick/projects/research_project.hpp"

namespace pollwick {
namespace {

using namespace project_test;
using Resolution = LinuxProjectFileSystem::Resolution;

std::uint32_t modeOf(const std::filesystem::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  return st.st_mode & 0777;
}

class FolderTest : public ::testing::TestWithParam<Resolution> {
 protected:
  FolderTest() : fileSystem(GetParam()) {}
  ProjectFolder open() { return ProjectFolder::open(root.path(), fileSystem); }

  LinuxProjectFileSystem fileSystem;
  TemporaryFolder root;
};

INSTANTIATE_TEST_SUITE_P(Resolutions, FolderTest, ::testing::Values(Resolution::automatic, Resolution::walkAlways));

TEST_P(FolderTest, AtomicWritesCreateAndReplaceLeavingNoTemporaryFile) {
  const ProjectFolder folder = open();
  std::filesystem::create_directories(root / "captures/sub");
  folder.writeAtomically("captures/sub/a.bin", bytesOf("first"));
  EXPECT_EQ(readFile(root / "captures/sub/a.bin"), "first");
  const mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(modeOf(root / "captures/sub/a.bin"), 0666u & ~mask);

  std::filesystem::permissions(root / "captures/sub/a.bin", static_cast<std::filesystem::perms>(0640));
  folder.writeAtomically("captures/sub/a.bin", bytesOf("second"));
  EXPECT_EQ(readFile(root / "captures/sub/a.bin"), "second");
  EXPECT_EQ(modeOf(root / "captures/sub/a.bin"), 0640u);
  EXPECT_EQ(namesIn(root / "captures/sub"), std::vector<std::string>{"a.bin"});

  folder.writeAtomically("manifest.json", bytesOf("{}"));
  EXPECT_EQ(namesIn(root.path()), (std::vector<std::string>{"captures", "manifest.json"}));

  // A folder that does not exist is not made: the write fails and leaves
  // nothing behind.
  EXPECT_EQ(fileSystemErrorOf([&] { folder.writeAtomically("notes/a.md", bytesOf("x")); }), ENOENT);
  EXPECT_FALSE(std::filesystem::exists(root / "notes"));
}

TEST_P(FolderTest, ALinkAtTheTargetIsReplacedNotFollowed) {
  TemporaryFolder outside;
  writeFile(outside / "victim", "keep");
  std::filesystem::create_symlink(outside / "victim", root / ".pollwick-lock.json");
  open().writeAtomically(".pollwick-lock.json", bytesOf("lock"));
  EXPECT_FALSE(std::filesystem::is_symlink(root / ".pollwick-lock.json"));
  EXPECT_EQ(readFile(root / ".pollwick-lock.json"), "lock");
  EXPECT_EQ(readFile(outside / "victim"), "keep");

  // The location the caller names may itself pass through a link: it is the
  // caller's choice of place.
  std::filesystem::create_directory_symlink(outside.path(), root / "chosen");
  ResearchProject::writeAtomically(bytesOf("new"), root / "chosen" / "victim", fileSystem);
  EXPECT_EQ(readFile(outside / "victim"), "new");
  EXPECT_EQ(fileSystemErrorOf([&] { ResearchProject::writeAtomically(bytesOf("x"), root / "none" / "f", fileSystem); }),
            ENOENT);
  EXPECT_FALSE(std::filesystem::exists(root / "none"));
}

TEST_P(FolderTest, PathsBeneathAFolderNeverLeaveItNorFollowALink) {
  TemporaryFolder outside;
  writeFile(outside / "secret", "s");
  writeFile(root / "captures/a.bin", "a");
  std::filesystem::create_directory_symlink(outside.path(), root / "link");
  const ProjectFolder folder = open();

  const struct {
    std::string relative;
    int error;
  } cases[] = {
      {"captures/a.bin", 0},
      {"link/secret", ELOOP},
      {"link", ELOOP},
      {"../secret", EXDEV},
      {"captures/../captures/a.bin", EXDEV},
      {"captures//a.bin", EINVAL},
      {"./captures/a.bin", EINVAL},
      {"", EINVAL},
      {"captures/none", ENOENT},
      {"captures/a.bin/x", ENOTDIR},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fileSystemErrorOf([&] { (void)folder.read(c.relative, 100); }), c.error) << c.relative;
  }
  EXPECT_EQ(folder.status("link")->type, ProjectFolder::EntryType::symbolicLink);
  EXPECT_EQ(fileSystemErrorOf([&] { (void)folder.status("link/secret"); }), ELOOP);
  EXPECT_FALSE(folder.status("captures/none"));

  // Making folders through a link is refused and makes nothing outside.
  EXPECT_EQ(fileSystemErrorOf([&] { folder.makeFolders("link/sub"); }), ELOOP);
  EXPECT_EQ(namesIn(outside.path()), std::vector<std::string>{"secret"});
  folder.makeFolders("notes/a/b");
  folder.makeFolders("notes/a/b");
  EXPECT_TRUE(std::filesystem::is_directory(root / "notes/a/b"));
  EXPECT_EQ(fileSystemErrorOf([&] { folder.makeFolders("captures/a.bin/x"); }), ENOTDIR);

  // Removing a tree removes links inside it, never what they point to.
  std::filesystem::create_directory_symlink(outside.path(), root / "notes/a/b/out");
  std::filesystem::create_symlink(outside / "secret", root / "notes/a/secret");
  folder.removeTree("notes");
  EXPECT_FALSE(std::filesystem::exists(root / "notes"));
  EXPECT_EQ(readFile(outside / "secret"), "s");
}

TEST_P(FolderTest, MovesAndCopies) {
  const ProjectFolder folder = open();
  writeFile(root / "a", "a");
  writeFile(root / "b", "b");
  EXPECT_EQ(fileSystemErrorOf([&] { folder.move("a", "b", false); }), EEXIST);
  folder.makeFolders(".recovered/stamp/captures");
  folder.move("a", ".recovered/stamp/captures/a", false);
  EXPECT_EQ(readFile(root / ".recovered/stamp/captures/a"), "a");
  folder.move("b", ".recovered/stamp/captures/a", true);
  EXPECT_EQ(readFile(root / ".recovered/stamp/captures/a"), "b");

  TemporaryFolder other;
  const ProjectFolder destination = ProjectFolder::open(other.path(), fileSystem);
  std::string large(ProjectFolder::pieceBytes + 3, 'l');
  writeFile(root / "captures/large.bin", large);
  folder.copyFile("captures/large.bin", destination, "copy.bin");
  EXPECT_EQ(readFile(other / "copy.bin"), large);
  EXPECT_EQ(fileSystemErrorOf([&] { folder.copyFile("captures/large.bin", destination, "copy.bin"); }), EEXIST);

  // A copy that fails part-way takes away what it made.
  FaultInjectingFileSystem faulty(fileSystem);
  const ProjectFolder faultyFolder = ProjectFolder::open(root.path(), faulty);
  const ProjectFolder faultyDestination = ProjectFolder::open(other.path(), faulty);
  faulty.failWhere("write part.bin", ENOSPC);
  EXPECT_EQ(fileSystemErrorOf([&] { faultyFolder.copyFile("captures/large.bin", faultyDestination, "part.bin"); }),
            ENOSPC);
  EXPECT_FALSE(std::filesystem::exists(other / "part.bin"));

  folder.moveTo("captures", destination, "moved", false);
  EXPECT_EQ(readFile(other / "moved/large.bin"), large);
}

// The atomic write, failing at each of its steps: the temporary file goes
// and the target keeps its old bytes.
TEST(AtomicWriteFailures, EveryFailedStepLeavesTheTargetAsItWas) {
  for (const std::string step : {"createFile", "write .tmp-", "sync .tmp-", "close .tmp-", "rename"}) {
    TemporaryFolder root;
    writeFile(root / "manifest.json", "old");
    FaultInjectingFileSystem faulty;
    faulty.failWhere(step, ENOSPC);
    const ProjectFolder folder = ProjectFolder::open(root.path(), faulty);
    EXPECT_EQ(fileSystemErrorOf([&] { folder.writeAtomically("manifest.json", bytesOf("new bytes")); }), ENOSPC)
        << step;
    EXPECT_EQ(namesIn(root.path()), std::vector<std::string>{"manifest.json"}) << step;
    EXPECT_EQ(readFile(root / "manifest.json"), "old") << step;
  }
  // After the rename the new bytes are in place; a folder that cannot be
  // flushed is reported, one that says it cannot (EINVAL) is not.
  TemporaryFolder root;
  FaultInjectingFileSystem faulty;
  const ProjectFolder folder = ProjectFolder::open(root.path(), faulty);
  faulty.failWhere("sync pollwick-projects-test-", EINVAL);
  folder.writeAtomically("a", bytesOf("1"));
  faulty.clearFaults();
  faulty.failWhere("sync pollwick-projects-test-", EIO);
  EXPECT_EQ(fileSystemErrorOf([&] { folder.writeAtomically("a", bytesOf("2")); }), EIO);
  EXPECT_EQ(readFile(root / "a"), "2");
}

// A crash at any call of the atomic write: the target is whole, old or new.
TEST(AtomicWriteFailures, ACrashAtAnyCallLeavesTheOldOrTheNewFile) {
  std::size_t calls = 0;
  {
    TemporaryFolder root;
    writeFile(root / "manifest.json", "old");
    FaultInjectingFileSystem counting;
    const ProjectFolder folder = ProjectFolder::open(root.path(), counting);
    const std::size_t before = counting.calls();
    folder.writeAtomically("manifest.json", bytesOf("new bytes"));
    calls = counting.calls() - before;
  }
  ASSERT_GE(calls, 6u);
  for (std::size_t call = 1; call <= calls; ++call) {
    TemporaryFolder root;
    writeFile(root / "manifest.json", "old");
    FaultInjectingFileSystem faulty;
    const ProjectFolder folder = ProjectFolder::open(root.path(), faulty);
    faulty.crashAt(call, true);
    EXPECT_NE(fileSystemErrorOf([&] { folder.writeAtomically("manifest.json", bytesOf("new bytes")); }), 0);
    EXPECT_TRUE(faulty.crashed());
    const std::string target = readFile(root / "manifest.json");
    EXPECT_TRUE(target == "old" || target == "new bytes") << call << ": " << target;
    // Stopped before its clean-up could run, a temporary file may remain; it
    // is never a part of the target.
    for (const std::string& name : namesIn(root.path())) {
      EXPECT_TRUE(name == "manifest.json" || name.starts_with(".tmp-")) << name;
    }
  }
}

TEST(FaultInjectingFileSystem, CountsLogsFailsAndCrashes) {
  TemporaryFolder root;
  writeFile(root / "a", "a");
  FaultInjectingFileSystem faulty;
  const ProjectFolder folder = ProjectFolder::open(root.path(), faulty);
  EXPECT_EQ(faulty.calls(), 1u);
  EXPECT_TRUE(faulty.log()[0].starts_with("openFolder ")) << faulty.log()[0];

  // Counting from now: the read's open, then its look at the file.
  faulty.failAt(2, EACCES);
  EXPECT_EQ(fileSystemErrorOf([&] { (void)folder.read("a", 10); }), EACCES);
  EXPECT_EQ(faulty.log()[1], "openFileBeneath " + root.path().filename().string() + "/a");
  EXPECT_EQ(faulty.log()[2], "statusOf a → failed (13)");
  EXPECT_EQ(faulty.log()[3], "close a");
  EXPECT_EQ(textOf(folder.read("a", 10)), "a");

  // A crash stops every call from there on, and changes nothing.
  faulty.crashAt(1);
  EXPECT_EQ(fileSystemErrorOf([&] { folder.writeAtomically("b", bytesOf("b")); }), EIO);
  EXPECT_TRUE(faulty.crashed());
  EXPECT_EQ(fileSystemErrorOf([&] { (void)folder.read("a", 10); }), EIO);
  EXPECT_EQ(namesIn(root.path()), std::vector<std::string>{"a"});
  faulty.clearFaults();
  EXPECT_FALSE(faulty.crashed());
  folder.writeAtomically("b", bytesOf("b"));
  EXPECT_EQ(readFile(root / "b"), "b");
}

TEST(ResearchProjectJournal, OneLineWithEscapedSlashesThatReadsBack) {
  const ResearchProject::Journal journal{"add captures/a.bin", Date::fromUnixSeconds(1738332309.6), 4, 5,
                                         {"captures/a.bin"}, {}};
  const std::string text = textOf(journal.encoded());
  EXPECT_EQ(text.find('\n'), std::string::npos);
  EXPECT_NE(text.find(R"("writtenFiles":["captures\/a.bin"])"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("removedFiles":[])"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("fromGeneration":4)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("toGeneration":5)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("startedAt":"2025-01-31T14:05:09Z")"), std::string::npos) << text;

  ResearchProject::Journal expected = journal;
  expected.startedAt = Date::fromUnixSeconds(1738332309);
  EXPECT_EQ(ResearchProject::Journal::decode(journal.encoded()), expected);
  // Either slash form, keys in any order, unknown keys ignored.
  EXPECT_EQ(ResearchProject::Journal::decode(bytesOf(
                R"({"removedFiles":[],"writtenFiles":["captures/a.bin"],"x":1,"toGeneration":5,"fromGeneration":4,
                    "startedAt":"2025-01-31T14:05:09Z","operation":"add captures\/a.bin"})")),
            expected);
}

TEST(ResearchProjectJournal, AJournalThatDoesNotReadIsNoJournal) {
  TemporaryFolder root;
  const ProjectFolder folder = ProjectFolder::open(root.path());
  EXPECT_FALSE(ResearchProject::Journal::read(folder));
  const ResearchProject::Journal journal{"rename", wholeSecond, 1, 2, {}, {}};
  folder.writeAtomically(".pollwick-journal.json", journal.encoded());
  EXPECT_EQ(ResearchProject::Journal::read(folder), journal);

  const std::string whole = textOf(journal.encoded());
  std::vector<std::string> broken{"", "not json", "[]", whole.substr(0, whole.size() - 1),
                                  R"({"operation":"rename","startedAt":"2025-01-31T14:05:09.5Z","fromGeneration":1,
                                      "toGeneration":2,"writtenFiles":[],"removedFiles":[]})"};
  for (const char* key : {"operation", "startedAt", "fromGeneration", "toGeneration", "writtenFiles", "removedFiles"}) {
    json::Value document = json::parse(whole);
    document.erase(key);
    broken.push_back(json::write(document));
  }
  for (const std::string& text : broken) {
    writeFile(root / ".pollwick-journal.json", text);
    EXPECT_FALSE(ResearchProject::Journal::read(folder)) << text;
    EXPECT_THROW((void)ResearchProject::Journal::decode(bytesOf(text)), json::JSONFailure) << text;
  }
  // A link in its place is not followed.
  std::filesystem::remove(root / ".pollwick-journal.json");
  writeFile(root / "elsewhere", whole);
  std::filesystem::create_symlink("elsewhere", root / ".pollwick-journal.json");
  EXPECT_FALSE(ResearchProject::Journal::read(folder));
}

}  // namespace
}  // namespace pollwick
