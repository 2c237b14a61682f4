// Item operations on one open project from several threads: changes run one
// after the other, each a whole save, while reads go on beside them.

#include <atomic>
#include <barrier>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "../project_lifecycle_support.hpp"
#include "pollwick/projects/research_project.hpp"

namespace pollwick {
namespace {

using namespace project_test;

TEST(ResearchProjectItemsRace, ChangesFromManyThreadsAreEachOneWholeSave) {
  TemporaryFolder parent;
  TestEnvironment env;
  const auto project =
      ResearchProject::create(parent / "Busy.pollwick", "Busy", {}, "Pollwick", env.environmentWithDistinctPrefixes());
  const ResearchProjectItem first = project->addNote("First", "# First");

  constexpr int writers = 4;
  constexpr int addsEach = 5;
  std::atomic<bool> done{false};
  std::atomic<int> reads{0};
  std::barrier start(writers + 1);
  std::vector<std::thread> threads;
  for (int w = 0; w < writers; ++w) {
    threads.emplace_back([&, w] {
      start.arrive_and_wait();
      for (int i = 0; i < addsEach; ++i) {
        const std::string title = "w" + std::to_string(w) + "-" + std::to_string(i);
        const ResearchProjectItem note = project->addNote(title, "# " + title);
        if (i % 2 == 1) project->renameItem(note.id, title + " renamed");
      }
    });
  }
  // A reader beside the saves: the item it reads is always whole.
  threads.emplace_back([&] {
    start.arrive_and_wait();
    while (!done.load()) {
      EXPECT_EQ(textOf(project->readItem(first.id)), "# First");
      ++reads;
    }
  });
  for (int w = 0; w < writers; ++w) threads[static_cast<std::size_t>(w)].join();
  done.store(true);
  threads.back().join();

  const ResearchProjectManifest manifest = project->manifest();
  const int renames = writers * (addsEach / 2);
  EXPECT_EQ(manifest.saveGeneration, 2 + writers * addsEach + renames);
  ASSERT_EQ(manifest.items.size(), static_cast<std::size_t>(1 + writers * addsEach));
  std::set<std::string> paths;
  for (const ResearchProjectItem& item : manifest.items) paths.insert(item.path);
  EXPECT_EQ(paths.size(), manifest.items.size());
  EXPECT_EQ(ResearchProject::readManifest(project->url() / "manifest.json").manifest, manifest);
  EXPECT_TRUE(project->refreshVerification().issues.empty());
  EXPECT_GT(reads.load(), 0);
  project->close();
}

}  // namespace
}  // namespace pollwick
