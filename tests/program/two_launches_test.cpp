// Two launches of the pollwick program of this build at the same moment, as
// a file manager starts one per file opened together, on a virtual display,
// ten times: each time one copy ends with status 0 after handing its project
// to the other, which opens it, and only one copy runs.

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "external_tools.hpp"
#include "pollwick/projects/research_project.hpp"
#include "setup_completed.hpp"
#include "test_paths.hpp"
#include "text_files.hpp"
#include "umockdev_child.hpp"

namespace pollwick::two_launches_test {

constexpr int tries = 10;

// Each try in a runtime folder of its own: A<i>.pollwick and B<i>.pollwick
// launched together; once one of the two has ended (up to 30 s), the
// script waits for the package it named to be opened by the other (its lock
// file) and the other's own to be given back, then ends the survivor with
// SIGTERM. One line per try: "<i> <A|B> <status> <opened|not opened>
// <survivor's status>", or "<i> both running" when neither ended.
std::string script(const std::filesystem::path& folder) {
  const std::string f = testing::shellQuoted(folder.string());
  const std::string asan = testing::sanitizerOptionsWith("strict_string_checks=0");
  return fmt::format(
      "export XDG_DATA_HOME={0}/data XDG_CONFIG_HOME={0}/config ASAN_OPTIONS={2}\n"
      "export DBUS_SESSION_BUS_ADDRESS=disabled: QT_QPA_PLATFORM=xcb\n"
      // Running, not a zombie waiting for `wait`.
      "running() {{ [ -e /proc/$1 ] && [ \"$(awk '{{print $3}}' /proc/$1/stat 2>/dev/null)\" != Z ]; }}\n"
      "for i in $(seq 1 {3}); do\n"
      "  export XDG_RUNTIME_DIR={0}/run$i; mkdir -m 700 $XDG_RUNTIME_DIR\n"
      "  (cd {0}/work && exec {1} A$i.pollwick) > {0}/a$i.log 2>&1 &\n"
      "  a=$!\n"
      "  (cd {0}/work && exec {1} B$i.pollwick) > {0}/b$i.log 2>&1 &\n"
      "  b=$!\n"
      "  n=0; while running $a && running $b && [ $n -lt 300 ]; do sleep 0.1; n=$((n+1)); done\n"
      "  if running $a && running $b; then\n"
      "    echo \"$i both running\" >> {0}/tries.txt\n"
      "    kill -TERM $a $b; wait $a; wait $b; continue\n"
      "  fi\n"
      "  if running $a; then ended=B; gone=$b; survivor=$a; own=A; else ended=A; gone=$a; survivor=$b; own=B; fi\n"
      "  wait $gone; status=$?\n"
      "  n=0; while running $survivor && [ $n -lt 600 ] && {{ [ ! -e {0}/work/$ended$i.pollwick/.pollwick-lock.json ] ||"
      " [ -e {0}/work/$own$i.pollwick/.pollwick-lock.json ]; }}; do sleep 0.1; n=$((n+1)); done\n"
      "  opened='not opened'\n"
      "  if [ -e {0}/work/$ended$i.pollwick/.pollwick-lock.json ] && [ ! -e {0}/work/$own$i.pollwick/.pollwick-lock.json ];"
      " then opened=opened; fi\n"
      "  kill -TERM $survivor; wait $survivor; echo \"$i $ended $status $opened $?\" >> {0}/tries.txt\n"
      "done\n",
      f, testing::shellQuoted(POLLWICK_PROGRAM), testing::shellQuoted(asan), tries);
}

TEST(PollwickProgramLaunches, TwoLaunchesAtOnceLeaveOneCopyWithBothProjects) {
  POLLWICK_REQUIRE_TOOLS("xvfb-run");
  testing::TemporaryFolder folder("pollwick-two-launches-");
  ASSERT_FALSE(folder.path().empty());
  for (int i = 1; i <= tries; ++i) {
    for (const char* name : {"A", "B"}) {
      ResearchProject::create(folder.path() / "work" / fmt::format("{}{}.pollwick", name, i), "Project", {}, "test")
          ->close();
    }
  }
  testing::markSetupCompleted(folder.path() / "config");
  const auto scriptFile = folder.path() / "run.sh";
  testing::writeFileText(scriptFile, script(folder.path()));
  const auto [output, status] = testing::runCommand(
      fmt::format("xvfb-run -a -s '-screen 0 1280x800x24' sh {} 2>&1", testing::shellQuoted(scriptFile.string())));
  EXPECT_EQ(status, 0) << output;

  std::istringstream lines(testing::fileText(folder.path() / "tries.txt"));
  int counted = 0;
  for (std::string line; std::getline(lines, line); ++counted) {
    SCOPED_TRACE(line);
    const std::string try_ = line.substr(0, line.find(' '));
    const std::string logs = testing::fileText(folder.path() / ("a" + try_ + ".log")) +
                             testing::fileText(folder.path() / ("b" + try_ + ".log"));
    // The later launch handed its package over and ended with 0; the copy
    // running opened it and ended with 0 on SIGTERM.
    EXPECT_TRUE(line == fmt::format("{} A 0 opened 0", try_) || line == fmt::format("{} B 0 opened 0", try_)) << logs;
  }
  EXPECT_EQ(counted, tries) << output;
}

}  // namespace pollwick::two_launches_test
