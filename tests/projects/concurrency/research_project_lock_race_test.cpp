// Sessions racing for one package's writer lock, each through its own open
// of the package folder as separate processes would: exactly one gets it.
// And one open project used from several threads while it saves.

#include <atomic>
#include <barrier>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "../project_lifecycle_support.hpp"
#include "pollwick/projects/research_project.hpp"

namespace pollwick {
namespace {

using namespace project_test;
using OpenMode = ResearchProject::OpenMode;

constexpr int racers = 8;
constexpr int rounds = 12;

TEST(ResearchProjectLockRace, ExactlyOneSessionGetsTheLock) {
  TemporaryFolder parent;
  const auto path = parent / "Race.pollwick";
  ProjectEnvironment environment;
  environment.fileSystem = &systemFileSystem();
  ResearchProject::create(path, "Race", {}, "Pollwick", environment)->close();

  // No lock, then a lock file that does not decode (it blocks nobody, and
  // clearing it away must not let two sessions in).
  for (const std::optional<std::string>& start : {std::optional<std::string>(), std::optional<std::string>("{}")}) {
    for (int round = 0; round < rounds; ++round) {
      if (start) writeFile(path / ".pollwick-lock.json", *start);
      std::vector<std::shared_ptr<ResearchProject>> opened(racers);
      std::vector<std::optional<ResearchProjectError>> errors(racers);
      std::barrier ready(racers);
      std::vector<std::thread> threads;
      for (int i = 0; i < racers; ++i) {
        threads.emplace_back([&, i] {
          ready.arrive_and_wait();
          try {
            opened[i] = ResearchProject::open(path, OpenMode::readWrite, false, "Racer " + std::to_string(i), {},
                                              environment);
          } catch (const ResearchProjectFailure& failure) {
            errors[i] = failure.error;
          }
        });
      }
      for (std::thread& thread : threads) thread.join();

      std::shared_ptr<ResearchProject> winner;
      for (int i = 0; i < racers; ++i) {
        if (!opened[i]) continue;
        ASSERT_FALSE(winner) << "two sessions hold the lock";
        winner = opened[i];
      }
      ASSERT_TRUE(winner);
      const ProjectLockInfo onDisk = ProjectLockInfo::decode(bytesOf(readFile(path / ".pollwick-lock.json")));
      EXPECT_EQ(onDisk.sessionID, winner->lockSession());
      for (int i = 0; i < racers; ++i) {
        if (!opened[i]) {
          EXPECT_EQ(errors[i], ResearchProjectError::locked(onDisk));
        }
      }
      // The winner saves; nothing but the package is left in its folder.
      saveItems(*winner, {});
      winner->close();
      EXPECT_FALSE(std::filesystem::exists(path / ".pollwick-lock.json"));
      EXPECT_EQ(namesIn(path).size(), 9u);
    }
  }
}

TEST(ResearchProjectLockRace, ReadersSeeWholeSavesWhileOneThreadSaves) {
  TemporaryFolder parent;
  TestEnvironment env;
  const auto project = ResearchProject::create(parent / "Busy.pollwick", "Busy", {}, "Pollwick", env.environment());
  constexpr int saves = 20;
  std::atomic<bool> done{false};
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&] {
      std::size_t seen = 0;
      while (!done.load()) {
        // Under the mutex the items and the generation always agree.
        const std::vector<ResearchProjectItem> items = project->items();
        EXPECT_GE(items.size(), seen);
        seen = items.size();
        const ResearchProjectManifest manifest = project->manifest();
        EXPECT_EQ(static_cast<std::int64_t>(manifest.items.size()) + 1, manifest.saveGeneration);
        if (!items.empty()) {
          EXPECT_TRUE(project->item(items.front().id));
        }
        (void)project->verification();
        (void)project->isReadOnly();
      }
    });
  }
  for (int i = 0; i < saves; ++i) {
    const std::string name = "notes/n" + std::to_string(i) + ".md";
    saveItems(*project, {itemFile(ResearchItemKind::notes, name, "# " + name, static_cast<std::uint8_t>(i + 1))});
  }
  done.store(true);
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(project->manifest().saveGeneration, saves + 1);
  EXPECT_TRUE(project->refreshVerification().issues.empty());
  project->close();
}

}  // namespace
}  // namespace pollwick
