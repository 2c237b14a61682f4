// The start of the pollwick program of this build where it cannot go the
// usual way: without a display, or with one that does not answer, it says so
// and ends with status 1 (where Qt's platform plugin would abort), Qt's own
// -platform and -display options are followed as Qt follows them, a launch
// whose hand-over the running copy takes but never answers says so and opens
// its project itself, and one handing over a project that doesn't exist says
// so and ends with status 1.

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
// assignments: "DISPLAY=:1"), given `arguments` (shell words), in folders of
// `folder`: its output and status.
std::pair<std::string, int> runWithoutDisplay(const std::filesystem::path& folder, const std::string& settings,
                                              const std::string& arguments = "") {
  const std::string f = testing::shellQuoted(folder.string());
  return testing::runCommand(fmt::format(
      "ulimit -c 0; cd {0} && env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM {1} XDG_DATA_HOME={0}/data "
      "XDG_CONFIG_HOME={0}/config XDG_RUNTIME_DIR={0}/run DBUS_SESSION_BUS_ADDRESS=disabled: {2} {3} 2>&1",
      f, settings, testing::shellQuoted(POLLWICK_PROGRAM), arguments));
}

// What a start that got past the display check did: whether it opened the
// project it was given, its status once SIGTERM ended it, and its output.
struct OpeningStart {
  bool opened = false;
  std::string status;
  std::string log;
};

// Lays out `folder` for startOpeningKept: the project work/Kept.pollwick,
// the first-run flow done and a private runtime folder.
void layOutKept(const std::filesystem::path& folder) {
  ResearchProject::create(folder / "work" / "Kept.pollwick", "Project", {}, "test")->close();
  testing::markSetupCompleted(folder / "config");
  std::filesystem::create_directory(folder / "run");
  std::filesystem::permissions(folder / "run", std::filesystem::perms::owner_all);
}

// Starts the program in the folders of `folder` (layOutKept) with no display
// named but those `settings` give, with `arguments` (shell words in both;
// "$real" is the display the script runs on, if any) and the project
// Kept.pollwick; waits (at most 90 s) until it has opened the project and
// ends it with SIGTERM.
OpeningStart startOpeningKept(const std::filesystem::path& folder, const std::string& settings,
                              const std::string& arguments, bool onVirtualDisplay) {
  const std::string f = testing::shellQuoted(folder.string());
  const std::string script = fmt::format(
      "real=${{DISPLAY:-}}\n"
      "export XDG_DATA_HOME={0}/data XDG_CONFIG_HOME={0}/config XDG_RUNTIME_DIR={0}/run ASAN_OPTIONS={2}\n"
      "export DBUS_SESSION_BUS_ADDRESS=disabled:\n"
      "(cd {0}/work && exec env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM {3} {1} {4} Kept.pollwick) "
      "> {0}/launch.log 2>&1 &\n"
      "pid=$!\n"
      "i=0; while [ ! -e {0}/work/Kept.pollwick/.pollwick-lock.json ] && [ $i -lt 900 ] && kill -0 $pid; do"
      " sleep 0.1; i=$((i+1)); done\n"
      "[ -e {0}/work/Kept.pollwick/.pollwick-lock.json ] && echo opened > {0}/opened.txt\n"
      "kill -TERM $pid; wait $pid; echo $? > {0}/status.txt\n",
      f, testing::shellQuoted(POLLWICK_PROGRAM),
      testing::shellQuoted(testing::sanitizerOptionsWith("strict_string_checks=0")), settings, arguments);
  const auto scriptFile = folder / "run.sh";
  std::ofstream(scriptFile) << script;
  const std::string command = "sh " + testing::shellQuoted(scriptFile.string());
  const auto [output, status] = testing::runCommand(
      onVirtualDisplay ? "xvfb-run -a -s '-screen 0 1280x800x24' " + command + " 2>&1" : command + " 2>&1");
  EXPECT_EQ(status, 0) << output;
  return {readText(folder / "opened.txt") == "opened\n", readText(folder / "status.txt"),
          readText(folder / "launch.log")};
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

  // A platform named leaves the choice to Qt, which finds no X display:
  // by the variable or by Qt's own option.
  for (const auto& [settings, arguments] : {std::pair{"QT_QPA_PLATFORM=xcb", ""}, std::pair{"", "-platform xcb"},
                                            std::pair{"", "--platform xcb"}}) {
    SCOPED_TRACE(fmt::format("{} {}", settings, arguments));
    const auto [named, namedStatus] = runWithoutDisplay(folder.path(), settings, arguments);
    EXPECT_NE(namedStatus, 0) << named;
    EXPECT_EQ(named.find("Pollwick needs a graphical display"), std::string::npos) << named;
    EXPECT_NE(named.find("no Qt platform plugin could be initialized"), std::string::npos) << named;
  }
}

// Qt's own options, read as Qt reads them ("-name value" or "--name value"):
// -platform names the platform, so the check leaves the choice to Qt, and
// -display names the X display the check connects to instead of DISPLAY.
// An option without its value, or written "-platform=name", is none of
// Qt's.
TEST(PollwickProgramStart, QtsPlatformAndDisplayOptionsAreFollowedAsQtFollowsThem) {
  testing::TemporaryFolder folder("pollwick-qt-options-");
  ASSERT_FALSE(folder.path().empty());
  std::filesystem::create_directory(folder.path() / "run");
  std::filesystem::permissions(folder.path() / "run", std::filesystem::perms::owner_all);
  const std::string unset = "Pollwick needs a graphical display: DISPLAY and WAYLAND_DISPLAY are both unset.\n";
  const struct {
    const char* settings;
    const char* arguments;
    std::string said;
  } refused[] = {
      {"DISPLAY=:64999", "-display :64998", "Pollwick couldn't connect to the display “:64998”.\n"},
      {"DISPLAY=:64999", "--display :64998", "Pollwick couldn't connect to the display “:64998”.\n"},
      {"", "-display :64998", "Pollwick couldn't connect to the display “:64998”.\n"},
      {"DISPLAY=:64999", "-display", "Pollwick couldn't connect to the display “:64999”.\n"},
      {"", "-platform", unset},
      {"", "-platform=offscreen", unset},
      {"", "---platform offscreen", unset},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(fmt::format("{} {}", c.settings, c.arguments));
    const auto [output, status] = runWithoutDisplay(folder.path(), c.settings, c.arguments);
    EXPECT_EQ(status, 1) << output;
    EXPECT_EQ(output, c.said);
  }

  for (const char* arguments : {"-platform offscreen", "--platform offscreen"}) {
    SCOPED_TRACE(arguments);
    const std::filesystem::path own = folder.path() / (arguments[1] == '-' ? "long" : "short");
    layOutKept(own);
    const OpeningStart start = startOpeningKept(own, "", arguments, false);
    EXPECT_TRUE(start.opened) << start.log;
    EXPECT_EQ(start.status, "0\n") << start.log;
  }
}

// A live display named by the option, beside a DISPLAY that doesn't answer:
// the program starts on it, as Qt would.
TEST(PollwickProgramStart, ALiveDisplayNamedByQtsOptionIsTheOneChecked) {
  POLLWICK_REQUIRE_TOOLS("xvfb-run");
  testing::TemporaryFolder folder("pollwick-display-option-");
  ASSERT_FALSE(folder.path().empty());
  layOutKept(folder.path());
  const OpeningStart start = startOpeningKept(folder.path(), "DISPLAY=:64999", "-display \"$real\"", true);
  EXPECT_TRUE(start.opened) << start.log;
  EXPECT_EQ(start.status, "0\n") << start.log;
}

// The running copy is played here: it holds the channel's lock, listens,
// reads the launch's hand-over to its end and never answers. The launch
// (on a virtual display) gives up after its 10 s, says so, and opens the
// project it was given; SIGTERM then ends it with status 0.
TEST(PollwickProgramStart, ALaunchTheRunningCopyNeverAnswersOpensItsProjectItself) {
  POLLWICK_REQUIRE_TOOLS("xvfb-run");
  testing::TemporaryFolder folder("pollwick-unanswered-");
  ASSERT_FALSE(folder.path().empty());
  layOutKept(folder.path());
  testing::SilentRunningCopy copy(folder.path() / "run" / "pollwick-instance", 60);
  ASSERT_TRUE(copy.ready());

  const OpeningStart start = startOpeningKept(folder.path(), "DISPLAY=\"$real\" QT_QPA_PLATFORM=xcb", "", true);
  const std::string& log = start.log;
  EXPECT_TRUE(start.opened) << log;
  EXPECT_EQ(start.status, "0\n") << log;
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
