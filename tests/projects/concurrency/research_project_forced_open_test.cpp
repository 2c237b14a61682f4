// A forced open by another session while a save is under way: the save
// either finishes first and stands, or is refused with locked having
// written nothing; the package never lists a file it lacks and keeps no
// journal. Once at chosen points of the save, and as a race of threads,
// each session with its own open of the package folder as separate
// processes would have.

#include <barrier>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "../project_lifecycle_support.hpp"
#include "pollwick/projects/fault_injecting_file_system.hpp"
#include "pollwick/projects/research_project.hpp"

namespace pollwick {
namespace research_project_forced_open_test {

using namespace project_test;
using OpenMode = ResearchProject::OpenMode;

class ForcedOpenTest : public ::testing::Test {
 protected:
  ForcedOpenTest() {
    const auto project = ResearchProject::create(path(), "Forced", {}, "Pollwick", env.environment());
    saveItems(*project, {itemFile(ResearchItemKind::notes, "notes/a.md", "# A", 1)});  // generation 2
    project->close();
  }

  std::filesystem::path path() const { return parent / "Forced.pollwick"; }
  ResearchProjectManifest onDisk() const { return ResearchProject::readManifest(path() / "manifest.json").manifest; }

  // The package holds one whole generation, the one `holder` (the session
  // that forced its way in) shows, and nothing of an undone save.
  void expectWhole(const ResearchProject& holder) const {
    EXPECT_EQ(holder.manifest(), onDisk());
    const ProjectVerification verification = ResearchProject::verify(path(), onDisk());
    EXPECT_TRUE(verification.issues.empty()) << verification.issues.front().description();
    EXPECT_FALSE(std::filesystem::exists(path() / ".pollwick-journal.json"));
    EXPECT_FALSE(std::filesystem::exists(path() / ".recovered"));
    EXPECT_EQ(ProjectLockInfo::decode(bytesOf(readFile(path() / ".pollwick-lock.json"))).sessionID,
              holder.lockSession());
  }

  TestEnvironment env;
  TemporaryFolder parent;
};

// Where the saving session is when the other one forces the project open.
struct Point {
  const char* name;
  std::string call;    // the saving session's call before which the forced open starts
  bool saveFinishes;   // whether the save then stands (else it is refused)
};

TEST_F(ForcedOpenTest, AtEachPointOfASaveItFinishesFirstOrIsRefused) {
  const std::vector<Point> points = {
      {"before the save looks at its lock", "lockFolder", false},
      {"after the journal", "→Forced.pollwick/.pollwick-journal.json", true},
      {"during a content write", "createFile notes/.tmp-", true},
      {"before the manifest is renamed", "→Forced.pollwick/manifest.json", true},
      {"before the journal is removed", "removeFile Forced.pollwick/.pollwick-journal.json", true},
  };
  for (std::size_t index = 0; index < points.size(); ++index) {
    const Point& point = points[index];
    SCOPED_TRACE(point.name);
    FaultInjectingFileSystem saverFiles;
    saverFiles.skipSyncs();
    const auto saver =
        ResearchProject::open(path(), OpenMode::readWrite, false, "Saver", {}, env.environment(&saverFiles));
    const ResearchProjectManifest before = saver->manifest();

    // The forced open runs on a thread of its own. Where the save holds the
    // package, the forced open waits for it; the save goes on once the
    // forced open is done or, having asked for the package, is still
    // waiting after a while.
    FaultInjectingFileSystem forcerFiles;
    forcerFiles.skipSyncs();
    std::mutex mutex;
    std::condition_variable changed;
    bool asked = false;
    bool done = false;
    forcerFiles.onCall("lockFolder", [&] {
      const std::lock_guard lock(mutex);
      asked = true;
      changed.notify_all();
    });
    std::shared_ptr<ResearchProject> forced;
    std::thread forcer;
    saverFiles.onCall(point.call, [&] {
      forcer = std::thread([&] {
        forced = ResearchProject::open(path(), OpenMode::readWrite, true, "Forcer", {}, env.environment(&forcerFiles));
        const std::lock_guard lock(mutex);
        done = true;
        changed.notify_all();
      });
      std::unique_lock lock(mutex);
      if (point.saveFinishes) {
        changed.wait(lock, [&] { return asked; });
        changed.wait_for(lock, std::chrono::milliseconds(200), [&] { return done; });
      } else {
        changed.wait(lock, [&] { return done; });
      }
    });

    const auto error = projectErrorOf([&] {
      saveItems(*saver, {itemFile(ResearchItemKind::notes, fmt::format("notes/p{}.md", index), "# P",
                                  static_cast<std::uint8_t>(index + 10))});
    });
    ASSERT_TRUE(forcer.joinable());
    forcer.join();
    ASSERT_TRUE(forced);

    if (point.saveFinishes) {
      EXPECT_EQ(error, std::nullopt);
      EXPECT_EQ(onDisk().saveGeneration, before.saveGeneration + 1);
      EXPECT_EQ(forced->recovery(), ProjectRecovery{});
    } else {
      ASSERT_TRUE(error);
      EXPECT_EQ(error->kind(), ResearchProjectError::Kind::locked);
      EXPECT_EQ(onDisk(), before);
      EXPECT_EQ(saver->manifest(), before);
    }
    expectWhole(*forced);
    // The session that was taken over writes nothing more.
    EXPECT_EQ(projectErrorOf([&] { saveItems(*saver, {}); })->kind(), ResearchProjectError::Kind::locked);
    saver->close();
    forced->close();
  }
}

TEST_F(ForcedOpenTest, ARaceOfASaveAndAForcedOpenNeverMixesGenerations) {
  constexpr int rounds = 100;
  int saved = 0;
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE(fmt::format("round {}", round));
    const auto saver = ResearchProject::open(path(), OpenMode::readWrite, false, "Saver", {}, env.environment());
    const ResearchProjectManifest before = saver->manifest();
    const std::string name = fmt::format("notes/r{}.md", round);
    std::optional<ResearchProjectError> error;
    std::shared_ptr<ResearchProject> forced;
    std::barrier start(2);
    std::thread saving([&] {
      start.arrive_and_wait();
      error = projectErrorOf([&] {
        saveItems(*saver,
                  {itemFile(ResearchItemKind::notes, name, "# R", static_cast<std::uint8_t>(round + 10)),
                   itemFile(ResearchItemKind::attachments, fmt::format("attachments/r{}.bin", round),
                            std::string(64 * 1024, 'r'), static_cast<std::uint8_t>(round + 120))});
      });
    });
    std::thread forcing([&] {
      start.arrive_and_wait();
      // A head start for the save that grows over the rounds, so that the
      // forced open comes at every stage of it.
      for (int i = 0; i < (round % 25) * 60; ++i) std::this_thread::yield();
      forced = ResearchProject::open(path(), OpenMode::readWrite, true, "Forcer", {}, env.environment());
    });
    saving.join();
    forcing.join();

    ASSERT_TRUE(forced);
    if (error) {
      EXPECT_EQ(error->kind(), ResearchProjectError::Kind::locked);
      EXPECT_EQ(onDisk(), before);
    } else {
      ++saved;
      EXPECT_EQ(onDisk().saveGeneration, before.saveGeneration + 1);
    }
    expectWhole(*forced);
    saver->close();
    forced->close();
    if (::testing::Test::HasFailure()) break;
  }
  // Which session wins is up to the scheduler; the count is kept with the
  // test's results.
  RecordProperty("savesThatFinishedFirst", saved);
}

}  // namespace research_project_forced_open_test
}  // namespace pollwick
