// Edits run on the controller's own worker thread while the main thread
// keeps deriving its fields and listing the library; what the bodies made
// reaches the main thread whole.

#include <gtest/gtest.h>

#include "../research_world.hpp"

namespace pollwick::research_test {

TEST(ResearchEditThreads, BodiesRunOnTheWorkerWhileTheMainThreadReads) {
  ResearchWorld world;
  const auto url = world.package("Threads.pollwick", "Threads", world.library());
  ResearchEnvironment environment;
  environment.main = world.main;
  environment.settings = world.settings;
  auto research = ResearchProjects::create(std::move(environment));
  research->setApp(world.owner);
  research->open(url, false, false);
  research->finishWork();
  world.main->runReady();
  ASSERT_TRUE(research->current());

  std::optional<ResearchProjectItem> made;
  bool retitled = false;
  research->runEdit(
      "Adding note A", [](ResearchProject& project) { return project.addNote("A", "text of A"); },
      [&](std::optional<ResearchProjectItem> item) { made = std::move(item); });
  research->runEdit(
      "Renaming the project", [](ResearchProject& project) { project.renameProject("Retitled", std::nullopt, false); },
      [&](bool done) { retitled = done; });
  for (int i = 0; i < 20; ++i) {
    research->refreshFromCurrent();
    research->reloadLibrary();
  }
  research->finishWork();
  world.main->runReady();

  ASSERT_TRUE(made);
  EXPECT_EQ(made->displayName, "A");
  EXPECT_TRUE(retitled);
  EXPECT_EQ(research->items(), std::vector<ResearchProjectItem>{*made});
  EXPECT_EQ(research->manifest()->title, "Retitled");
  ASSERT_EQ(research->library().size(), 1u);
  EXPECT_EQ(research->library().front().title, "Retitled");
  EXPECT_FALSE(research->busy());
  research->closeProject();
  research->finishWork();
  EXPECT_FALSE(ResearchWorld::locked(url));
}

}  // namespace pollwick::research_test
