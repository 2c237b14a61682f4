// The Projects workspace's Qt-free rules: the tags field, the tilde path,
// the sidebar's rows and the dialog of a project that did not open.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pollwick/app_projects/project_rows.hpp"
#include "pollwick/app_research/research_projects.hpp"

namespace pollwick::projects_view {
namespace {

using Tags = std::vector<std::string>;

TEST(ProjectRows, TagsAreSplitAtCommasAndTrimmedOfSpacesAndTabsOnly) {
  const struct {
    std::string text;
    Tags tags;
  } cases[] = {
      {"a, b,,c , ", {"a", "b", "c"}},
      {" , ", {}},
      {"", {}},
      {"x, x, X", {"x", "x", "X"}},
      {" , usb ,, hid ", {"usb", "hid"}},
      {"\tbench\t,\xC2\xA0" "lab\xE2\x80\x83", {"bench", "lab"}},  // a no-break and an em space
      {"line\n, two", {"line\n", "two"}},                         // line breaks stay
      {"inner space, a  b", {"inner space", "a  b"}},
  };
  for (const auto& c : cases) EXPECT_EQ(parseTags(c.text), c.tags) << c.text;
  EXPECT_EQ(joinTags({"usb", "hid"}), "usb, hid");
  EXPECT_EQ(joinTags({}), "");
  EXPECT_EQ(parseTags(joinTags({"usb", "hid", "usb"})), (Tags{"usb", "hid", "usb"}));
}

TEST(ProjectRows, TheHomeFolderIsWrittenAsTilde) {
  const struct {
    std::string path, home, shown;
  } cases[] = {
      {"/home/ana/Projects/A.pollwick", "/home/ana", "~/Projects/A.pollwick"},
      {"/home/ana/Projects/A.pollwick", "/home/ana/", "~/Projects/A.pollwick"},
      {"/home/ana", "/home/ana", "~"},
      {"/home/anabel/A.pollwick", "/home/ana", "/home/anabel/A.pollwick"},
      {"/srv/A.pollwick", "/home/ana", "/srv/A.pollwick"},
      {"/srv/A.pollwick", "/", "/srv/A.pollwick"},
      {"/srv/A.pollwick", "", "/srv/A.pollwick"},
  };
  for (const auto& c : cases) EXPECT_EQ(abbreviatingWithTilde(c.path, c.home), c.shown) << c.path << " " << c.home;
}

TEST(ProjectRows, SidebarRowsMarkTheOpenProjectAndWordTheirSubtitles) {
  const RowTexts texts{[](std::int64_t n) { return std::to_string(n) + " items"; },
                       [](Date) { return std::string("17 Dec 2026 10:00"); }};
  ProjectListing dated{"/lib/A.pollwick", "A", {}, Date::fromUnixSeconds(1'797'460'000), 3, std::nullopt};
  ProjectListing undated{"/lib/B.pollwick", "B", {}, std::nullopt, 0, std::nullopt};
  ProjectListing broken{"/lib/C.pollwick", "C", {}, Date::fromUnixSeconds(1), 5,
                        std::string(ResearchProjects::unreadableManifestProblem)};
  const std::vector<RecentProject> recents{{"/home/ana/out/./D.pollwick", "D", {}, {}},
                                           {"/home/ana/out/E.pollwick", "E", {}, {}}};

  // The library compares standardised locations: "/lib/./A.pollwick/" is A.
  auto rows = sidebarRows({dated, undated, broken}, recents, std::filesystem::path("/lib/./A.pollwick/"),
                          "/home/ana", texts);
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[0], (SidebarRow{SidebarRow::Section::library, 0, "A", "3 items \u00B7 17 Dec 2026 10:00", false, true}));
  EXPECT_EQ(rows[1].subtitle, "0 items");
  EXPECT_EQ(rows[2], (SidebarRow{SidebarRow::Section::library, 2, "C", std::string(ResearchProjects::unreadableManifestProblem), true, false}));
  EXPECT_EQ(rows[3], (SidebarRow{SidebarRow::Section::recents, 0, "D", "~/out/./D.pollwick", false, false}));
  EXPECT_FALSE(rows[1].open);

  // A recent row only by its exact path.
  rows = sidebarRows({}, recents, std::filesystem::path("/home/ana/out/D.pollwick"), "/home/ana", texts);
  EXPECT_FALSE(rows[0].open);
  rows = sidebarRows({}, recents, std::filesystem::path("/home/ana/out/./D.pollwick"), "/home/ana", texts);
  EXPECT_TRUE(rows[0].open);
  EXPECT_FALSE(rows[1].open);
  EXPECT_TRUE(sidebarRows({}, {}, std::nullopt, "/home/ana", texts).empty());
}

TEST(ProjectRows, ProblemDialogs) {
  ProjectLockInfo lock;
  lock.generator = "Pollwick 1.2";
  lock.hostName = "bench-pc";
  lock.processID = 4242;
  const auto locked = problemAlert({ProjectOpenProblem::Locked{"/p/A.pollwick", lock}}, "17/12/2026 10:00:05");
  EXPECT_EQ(locked.title, "The Project Is Open Elsewhere");
  EXPECT_EQ(locked.message,
            "Pollwick 1.2 on bench-pc (process 4242) has had it open since 17/12/2026 10:00:05. If that app quit "
            "unexpectedly, the lock was left behind and can be overridden. Override it only when you are sure the "
            "project isn't open anywhere else.");
  EXPECT_EQ(locked.buttons,
            (std::vector<ProblemButton>{ProblemButton::openReadOnly, ProblemButton::overrideLock, ProblemButton::cancel}));

  const auto restorable = problemAlert({ProjectOpenProblem::DamagedManifest{"/p/A.pollwick", "bad JSON", true}}, "");
  EXPECT_EQ(restorable.title, "The Project Manifest Is Damaged");
  EXPECT_TRUE(restorable.message.starts_with("The manifest can't be read (bad JSON). Pollwick can restore"));
  EXPECT_EQ(restorable.buttons, (std::vector<ProblemButton>{ProblemButton::restorePreviousManifest, ProblemButton::cancel}));
  const auto lost = problemAlert({ProjectOpenProblem::DamagedManifest{"/p/A.pollwick", "bad JSON", false}}, "");
  EXPECT_EQ(lost.message, "The manifest can't be read (bad JSON), and there is no previous manifest to restore.");
  EXPECT_EQ(lost.buttons, (std::vector<ProblemButton>{ProblemButton::cancel}));
  const auto missing = problemAlert({ProjectOpenProblem::Missing{"/p/Gone.pollwick"}}, "");
  EXPECT_EQ(missing.message, "/p/Gone.pollwick doesn't exist.");
  EXPECT_EQ(missing.buttons, (std::vector<ProblemButton>{ProblemButton::ok}));
}

}  // namespace
}  // namespace pollwick::projects_view
