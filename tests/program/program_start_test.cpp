// The start of the pollwick program of this build where it cannot go the
// usual way: without a display, or with one that does not answer, it says so
// and ends with status 1 (where Qt's platform plugin would abort), and a launch whose hand-over the
// running copy takes but never answers says so and opens its project
// itself, and one handing over a project that doesn't exist says so and ends
// with status 1.

#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "external_tools.hpp"
#include "pollwick/projects/research_project.hpp"
#include "program_display.hpp"
#include "setup_completed.hpp"
#include "silent_running_copy.hpp"
#include "test_paths.hpp"
#include "umockdev_child.hpp"

namespace pollwick::program_start_test {

using program_display::readText;

// The program with no display named but those `settings` give (shell
// assignments: "DISPLAY=:1"), in folders of `folder`: its output and status.
std::pair<std::string, int> runWithoutDisplay(const std::filesystem::path& folder, const std::string& settings) {
  const std::string f = testing::shellQuoted(folder.string());
  return testing::runCommand(fmt::format(
      "ulimit -c 0; cd {0} && env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM {1} XDG_DATA_HOME={0}/data "
      "XDG_CONFIG_HOME={0}/config XDG_RUNTIME_DIR={0}/run DBUS_SESSION_BUS_ADDRESS=disabled: {2} 2>&1",
      f, settings, testing::shellQuoted(POLLWICK_PROGRAM)));
}

TEST(PollwickProgramStart, WithoutADisplayItSaysSoAndEndsWithStatusOne) {
  testing::TemporaryFolder folder("pollwick-no-display-");
  ASSERT_FALSE(folder.path().empty());
  std::filesystem::create_directory(folder.path() / "run");
  std::filesystem::permissions(folder.path() / "run", std::filesystem::perms::owner_all);
  // An empty variable is named as empty; an X display where no server
  // listens (a number no test's server takes) is named as it was given.
  const struct {
    const char* settings;
    const char* said;
  } cases[] = {
      {"", "Pollwick needs a graphical display: DISPLAY and WAYLAND_DISPLAY are both unset.\n"},
      {"DISPLAY=", "Pollwick needs a graphical display: DISPLAY is empty and WAYLAND_DISPLAY is unset.\n"},
      {"DISPLAY= WAYLAND_DISPLAY=", "Pollwick needs a graphical display: DISPLAY and WAYLAND_DISPLAY are both empty.\n"},
      {"WAYLAND_DISPLAY=", "Pollwick needs a graphical display: DISPLAY is unset and WAYLAND_DISPLAY is empty.\n"},
      {"DISPLAY=:64999", "Pollwick couldn't connect to the display “:64999”.\n"},
      {"DISPLAY=:64999 WAYLAND_DISPLAY=", "Pollwick couldn't connect to the display “:64999”.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.settings);
    const auto [output, status] = runWithoutDisplay(folder.path(), c.settings);
    EXPECT_EQ(status, 1) << output;
    EXPECT_EQ(output, c.said);
    // Nothing was made before the check.
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "run" / "pollwick-instance.lock"));
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "config"));
  }

  // A platform named leaves the choice to Qt, which finds no X display.
  const auto [named, namedStatus] = runWithoutDisplay(folder.path(), "QT_QPA_PLATFORM=xcb");
  EXPECT_NE(namedStatus, 0) << named;
  EXPECT_EQ(named.find("Pollwick needs a graphical display"), std::string::npos) << named;
  EXPECT_NE(named.find("no Qt platform plugin could be initialized"), std::string::npos) << named;
}

// The running copy is played here: it holds the channel's lock, listens,
// reads the launch's hand-over to its end and never answers. The launch
// (on a virtual display) gives up after its 10 s, says so, and opens the
// project it was given; SIGTERM then ends it with status 0.
TEST(PollwickProgramStart, ALaunchTheRunningCopyNeverAnswersOpensItsProjectItself) {
  POLLWICK_REQUIRE_TOOLS("xvfb-run");
  testing::TemporaryFolder folder("pollwick-unanswered-");
  ASSERT_FALSE(folder.path().empty());
  ResearchProject::create(folder.path() / "work" / "Kept.pollwick", "Project", {}, "test")->close();
  testing::markSetupCompleted(folder.path() / "config");
  const auto run = folder.path() / "run";
  std::filesystem::create_directory(run);
  std::filesystem::permissions(run, std::filesystem::perms::owner_all);

  testing::SilentRunningCopy copy(run / "pollwick-instance", 60);
  ASSERT_TRUE(copy.ready());

  const std::string f = testing::shellQuoted(folder.path().string());
  const std::string script = fmt::format(
      "export XDG_DATA_HOME={0}/data XDG_CONFIG_HOME={0}/config XDG_RUNTIME_DIR={0}/run ASAN_OPTIONS={2}\n"
      "export DBUS_SESSION_BUS_ADDRESS=disabled: QT_QPA_PLATFORM=xcb\n"
      "(cd {0}/work && exec {1} Kept.pollwick) > {0}/launch.log 2>&1 &\n"
      "pid=$!\n"
      "i=0; while [ ! -e {0}/work/Kept.pollwick/.pollwick-lock.json ] && [ $i -lt 900 ] && kill -0 $pid; do"
      " sleep 0.1; i=$((i+1)); done\n"
      "[ -e {0}/work/Kept.pollwick/.pollwick-lock.json ] && echo opened > {0}/opened.txt\n"
      "kill -TERM $pid; wait $pid; echo $? > {0}/status.txt\n",
      f, testing::shellQuoted(POLLWICK_PROGRAM),
      testing::shellQuoted(testing::sanitizerOptionsWith("strict_string_checks=0")));
  const auto scriptFile = folder.path() / "run.sh";
  std::ofstream(scriptFile) << script;
  const auto [output, status] = testing::runCommand(
      fmt::format("xvfb-run -a -s '-screen 0 1280x800x24' sh {} 2>&1", testing::shellQuoted(scriptFile.string())));
  EXPECT_EQ(status, 0) << output;
  const std::string log = readText(folder.path() / "launch.log");
  EXPECT_EQ(readText(folder.path() / "opened.txt"), "opened\n") << log;
  EXPECT_EQ(readText(folder.path() / "status.txt"), "0\n") << log;
  EXPECT_NE(log.find("Pollwick: the copy already running didn't take this launch's projects in time; this copy runs "
                     "on its own.\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(copy.heard(), (folder.path() / "work" / "Kept.pollwick").string() + std::string("\0\0", 2));
}

// A launch that hands its projects to a running copy (played here, taking
// the hand-over at once) says on the terminal which of them doesn't exist
// and ends with status 1; the copy is handed only those that do.
TEST(PollwickProgramStart, ALaunchHandingOverAMissingProjectSaysSoWithStatusOne) {
  testing::TemporaryFolder folder("pollwick-missing-");
  ASSERT_FALSE(folder.path().empty());
  ResearchProject::create(folder.path() / "work" / "Kept.pollwick", "Project", {}, "test")->close();
  const auto run = folder.path() / "run";
  std::filesystem::create_directory(run);
  std::filesystem::permissions(run, std::filesystem::perms::owner_all);
  testing::SilentRunningCopy copy(run / "pollwick-instance", 30, 0);
  ASSERT_TRUE(copy.ready());

  const std::string f = testing::shellQuoted(folder.path().string());
  const auto [output, status] = testing::runCommand(fmt::format(
      "ulimit -c 0; cd {0}/work && env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=offscreen "
      "XDG_DATA_HOME={0}/data XDG_CONFIG_HOME={0}/config XDG_RUNTIME_DIR={0}/run DBUS_SESSION_BUS_ADDRESS=disabled: "
      "ASAN_OPTIONS={2} {1} Missing.pollwick Kept.pollwick 2>&1",
      f, testing::shellQuoted(POLLWICK_PROGRAM),
      testing::shellQuoted(testing::sanitizerOptionsWith("strict_string_checks=0"))));
  EXPECT_EQ(status, 1) << output;
  EXPECT_NE(output.find((folder.path() / "work" / "Missing.pollwick").string() + " doesn't exist.\n"),
            std::string::npos)
      << output;
  EXPECT_EQ(copy.heard().find("Missing.pollwick"), std::string::npos) << copy.heard();
  EXPECT_NE(copy.heard().find((folder.path() / "work" / "Kept.pollwick").string()), std::string::npos);
}

}  // namespace pollwick::program_start_test
