// The pollwick program of this build, run on a virtual X display over each
// recorded machine: it writes a connection history that lists lsusb's
// devices (root hubs left out), opens the project package it was given (a
// relative argument ending in "/", as shell completion writes a folder) for
// editing, its main thread sleeps while nothing happens, its window can be
// captured, a second launch from another folder hands its package to it and
// ends (the first then edits that one), and SIGTERM ends it with status 0,
// giving back the project's lock. On a first run the welcome flow covers the
// window until Return has taken it through its five pages, and later
// launches go straight to the devices; the first window fits a screen
// smaller than its first size.

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "external_tools.hpp"
#include "pollwick/app_shell/connection_history.hpp"
#include "pollwick/projects/research_project.hpp"
#include "program_display.hpp"
#include "setup_completed.hpp"
#include "test_paths.hpp"
#include "umockdev_child.hpp"
#include "umockdev_recording.hpp"

namespace pollwick::program_xvfb_test {

using program_display::displayEnvironment;
using program_display::keysFor;
using program_display::readText;
using program_display::runOnDisplay;
using program_display::windowManagerStart;

// What runs on the display, inside umockdev: lsusb, the program (in
// work/, given "First.pollwick/"), waiting for its history file and the
// project's lock, a capture of the screen, a second launch (in elsewhere/,
// given "Second.pollwick"), waiting for the locks to move, SIGTERM. Each
// step's result lands in a file of `folder`.
std::string script(const std::filesystem::path& folder, bool measureIdle) {
  const std::string f = testing::shellQuoted(folder.string());
  const std::string program = testing::shellQuoted(POLLWICK_PROGRAM);
  return displayEnvironment(folder) + fmt::format(
      "lsusb > {0}/lsusb.txt\n"
      "(cd {0}/work && exec {1} First.pollwick/) > {0}/first.log 2>&1 &\n"
      "pid=$!\n"
      // Waits up to a minute, while the program runs, for a file to come
      // (given "!") or to go (given "").
      "until_file() {{ i=0; while [ $1 -e \"$2\" ] && [ $i -lt 600 ] && kill -0 $pid; do sleep 0.1; i=$((i+1)); done; }}\n"
      "until_file ! {0}/data/Pollwick/connection-history.json\n"
      "until_file ! {0}/work/First.pollwick/.pollwick-lock.json\n"
      "[ -e {0}/work/First.pollwick/.pollwick-lock.json ] && echo locked > {0}/first-locked.txt\n"
      // The devices present at the start arrive together; let the window
      // settle, and the re-readings of the arrivals (2.5 s after) pass.
      "sleep 3\n"
      // Idle, nothing focused: how often the main thread woke in 10 s (its
      // voluntary context switches). Measured over the first recording only.
      "switches() {{ awk '/^voluntary_ctxt_switches/ {{print $2}}' /proc/$pid/task/$pid/status; }}\n"
      "if [ {2} = 1 ]; then before=$(switches); sleep 10; after=$(switches); echo $((after - before)) > {0}/idle-wakeups.txt; fi\n"
      "import -window root {0}/screen.png > {0}/import.log 2>&1\n"
      // Ctrl+2, Ctrl+3 and Ctrl+7 go to the focused main window: the bus
      // topology, the descriptor analyzer, then the device control studio.
      "window=$(timeout 20 xdotool search --sync --onlyvisible --pid $pid | head -n 1)\n"
      "xdotool windowfocus --sync $window > {0}/keys.log 2>&1\n"
      // The package given opened in the Projects pane, which names the window.
      "xdotool getwindowname $window > {0}/first-title.txt 2>> {0}/keys.log\n"
      "xdotool key ctrl+2 >> {0}/keys.log 2>&1; sleep 1\n"
      "import -window root {0}/screen-topology.png >> {0}/import.log 2>&1\n"
      "xdotool key ctrl+3 >> {0}/keys.log 2>&1; sleep 1\n"
      "import -window root {0}/screen-analyzer.png >> {0}/import.log 2>&1\n"
      // Ctrl+4: the live signal monitor.
      "xdotool key ctrl+4 >> {0}/keys.log 2>&1; sleep 1\n"
      "import -window root {0}/screen-monitor.png >> {0}/import.log 2>&1\n"
      // Ctrl+5: the capture status pane.
      "xdotool key ctrl+5 >> {0}/keys.log 2>&1; sleep 1\n"
      "import -window root {0}/screen-capture-status.png >> {0}/import.log 2>&1\n"
      // Ctrl+6: the signal analyzer.
      "xdotool key ctrl+6 >> {0}/keys.log 2>&1; sleep 1\n"
      "import -window root {0}/screen-signal-analyzer.png >> {0}/import.log 2>&1\n"
      // Ctrl+7: the Device Control Studio.
      "xdotool key ctrl+7 >> {0}/keys.log 2>&1; sleep 1\n"
      "import -window root {0}/screen-control.png >> {0}/import.log 2>&1\n"
      // Ctrl+8: the Device Profiles page.
      "xdotool key ctrl+8 >> {0}/keys.log 2>&1; sleep 1\n"
      "import -window root {0}/screen-profiles.png >> {0}/import.log 2>&1\n"
      // Ctrl+9: the Test Sequences pane.
      "xdotool key ctrl+9 >> {0}/keys.log 2>&1; sleep 1\n"
      "import -window root {0}/screen-sequences.png >> {0}/import.log 2>&1\n"
      "(cd {0}/elsewhere && exec {1} Second.pollwick) > {0}/second.log 2>&1; echo $? > {0}/second.status\n"
      "kill -0 $pid && echo alive > {0}/after-second.txt\n"
      "until_file ! {0}/elsewhere/Second.pollwick/.pollwick-lock.json\n"
      "until_file '' {0}/work/First.pollwick/.pollwick-lock.json\n"
      "ls -a {0}/work/First.pollwick {0}/elsewhere/Second.pollwick > {0}/locks-after-second.txt\n"
      "kill -TERM $pid\n"
      "wait $pid; echo $? > {0}/first.status\n"
      "ls -a {0}/elsewhere/Second.pollwick > {0}/locks-after-term.txt\n",
      f, program, measureIdle ? 1 : 0);
}

TEST(PollwickProgram, RunsOnAVirtualDisplayOverEveryRecording) {
  POLLWICK_REQUIRE_FIXTURES();
  POLLWICK_REQUIRE_TOOLS("xvfb-run", "umockdev-run", "lsusb", "import", "xdotool");
  const auto recordings = testing::umockdevRecordings();
  ASSERT_FALSE(recordings.empty());
  for (const auto& recording : recordings) {
    SCOPED_TRACE(recording.filename().string());
    testing::TemporaryFolder folder("pollwick-program-");
    ASSERT_FALSE(folder.path().empty());
    for (const char* package : {"work/First.pollwick", "elsewhere/Second.pollwick"}) {
      ResearchProject::create(folder.path() / package, "Project", {}, "test")->close();
    }
    testing::markSetupCompleted(folder.path() / "config");
    const auto [output, status] =
        runOnDisplay(folder.path(), script(folder.path(), &recording == &recordings.front()), "1600x1000", recording);
    EXPECT_EQ(status, 0) << output;

    const auto expected = testing::lsusbDevicesWithoutRootHubs(readText(folder.path() / "lsusb.txt"), recording);
    ASSERT_FALSE(expected.empty()) << readText(folder.path() / "lsusb.txt");
    const auto history = ConnectionHistory::load(folder.path() / "data/Pollwick/connection-history.json");
    std::map<std::string, int> listed;
    for (const auto& record : history) {
      ++listed[record.vidPid];
      EXPECT_FALSE(record.disconnectedAt.has_value()) << record.name;
    }
    EXPECT_EQ(listed, expected) << readText(folder.path() / "first.log");

    // An idle program sleeps until something happens: a few wake-ups in
    // 10 s, not a timer's 25 a second.
    if (&recording == &recordings.front()) {
      const std::string wakeups = readText(folder.path() / "idle-wakeups.txt");
      ASSERT_FALSE(wakeups.empty()) << output;
      EXPECT_LE(std::stoi(wakeups), 10) << "main-thread wake-ups in 10 idle seconds";
    }

    const auto screen = folder.path() / "screen.png";
    EXPECT_TRUE(std::filesystem::exists(screen)) << readText(folder.path() / "import.log");
    if (std::filesystem::exists(screen)) {
      EXPECT_GT(std::filesystem::file_size(screen), 1000u);
    }
    // The second launch handed its argument over and ended; the first was
    // still running, and SIGTERM ended it with status 0.
    EXPECT_EQ(readText(folder.path() / "second.status"), "0\n") << readText(folder.path() / "second.log");
    EXPECT_EQ(readText(folder.path() / "after-second.txt"), "alive\n");
    EXPECT_EQ(readText(folder.path() / "first.status"), "0\n") << readText(folder.path() / "first.log");
    // The relative package opened for editing; the forwarded one took over
    // (the first's lock given back), and SIGTERM gave its lock back too.
    EXPECT_EQ(readText(folder.path() / "first-locked.txt"), "locked\n") << readText(folder.path() / "first.log");
    const std::string afterSecond = readText(folder.path() / "locks-after-second.txt");
    const auto secondListed = afterSecond.find("Second.pollwick:\n");
    const auto lock = afterSecond.find(".pollwick-lock.json");
    EXPECT_NE(secondListed, std::string::npos) << afterSecond;
    EXPECT_NE(lock, std::string::npos) << afterSecond;
    EXPECT_GT(lock, secondListed) << afterSecond;
    EXPECT_EQ(lock, afterSecond.rfind(".pollwick-lock.json")) << afterSecond;
    const std::string afterTerm = readText(folder.path() / "locks-after-term.txt");
    EXPECT_NE(afterTerm.find("manifest.json"), std::string::npos) << afterTerm;
    EXPECT_EQ(afterTerm.find(".pollwick-lock.json"), std::string::npos) << afterTerm;
    // The package given switched the window to the Projects pane (the
    // first capture shows it).
    EXPECT_TRUE(readText(folder.path() / "first-title.txt").starts_with("Research Projects"))
        << readText(folder.path() / "first-title.txt") << readText(folder.path() / "keys.log");
    // The shortcuts changed the pane: each capture differs from the one before.
    const auto topology = folder.path() / "screen-topology.png";
    const auto analyzer = folder.path() / "screen-analyzer.png";
    const auto monitor = folder.path() / "screen-monitor.png";
    const auto captureStatus = folder.path() / "screen-capture-status.png";
    const auto signalAnalyzer = folder.path() / "screen-signal-analyzer.png";
    const auto control = folder.path() / "screen-control.png";
    const auto profiles = folder.path() / "screen-profiles.png";
    const auto sequences = folder.path() / "screen-sequences.png";
    const std::vector<std::filesystem::path> shots{screen,  topology, analyzer, monitor, captureStatus, signalAnalyzer,
                                                   control, profiles, sequences};
    for (std::size_t i = 1; i < shots.size(); ++i) {
      EXPECT_TRUE(std::filesystem::exists(shots[i])) << shots[i] << "\n"
                                                     << readText(folder.path() / "keys.log")
                                                     << readText(folder.path() / "import.log");
      if (std::filesystem::exists(shots[i - 1]) && std::filesystem::exists(shots[i])) {
        EXPECT_NE(readText(shots[i - 1]), readText(shots[i])) << shots[i] << "\n" << readText(folder.path() / "keys.log");
      }
    }
    // Kept for reviewers beside the build's screenshots.
    for (const auto& [file, suffix] : {std::pair{screen, ""}, {topology, "-topology"}, {analyzer, "-analyzer"},
                                       {monitor, "-monitor"}, {captureStatus, "-capture-status"},
                                       {signalAnalyzer, "-signal-analyzer"}, {control, "-control"},
                                       {profiles, "-profiles"}, {sequences, "-sequences"}}) {
      if (!std::filesystem::exists(file)) continue;
      const auto kept = std::filesystem::path(POLLWICK_SCREENS_DIR) /
                        ("program-" + recording.stem().string() + suffix + ".png");
      std::error_code error;
      std::filesystem::create_directories(kept.parent_path(), error);
      std::filesystem::copy_file(file, kept, std::filesystem::copy_options::overwrite_existing, error);
    }
  }
}

// A first run on the display, inside umockdev: the window with the welcome
// flow over it, Return five times, the setting read with jq, SIGTERM, then
// a second launch. The mean grey of each capture of the window goes to a
// file: the flow is dark, the device list is not.
std::string firstRunScript(const std::filesystem::path& folder) {
  const std::string f = testing::shellQuoted(folder.string());
  const std::string program = testing::shellQuoted(POLLWICK_PROGRAM);
  return displayEnvironment(folder) + fmt::format(
      "capture() {{ import -window $window {0}/$1.png >> {0}/import.log 2>&1;"
      " convert {0}/$1.png -colorspace Gray -format '%[fx:mean]' info: > {0}/$1-grey.txt 2>> {0}/import.log; }}\n"
      "{1} > {0}/first.log 2>&1 &\n"
      "pid=$!\n"
      "window=$(timeout 20 xdotool search --sync --onlyvisible --pid $pid | head -n 1)\n"
      "sleep 2\n"
      // The files mapped once the first window is up: the libraries loaded at start.
      "awk '{{print $6}}' /proc/$pid/maps | sort -u > {0}/mapped-at-start.txt\n"
      "xdotool getwindowgeometry --shell $window > {0}/geometry.txt 2>&1\n"
      "capture setup\n"
      "xdotool windowfocus --sync $window > {0}/keys.log 2>&1\n"
      // The package given opened in the Projects pane, which names the window.
      "xdotool getwindowname $window > {0}/first-title.txt 2>> {0}/keys.log\n"
      "for page in 1 2 3 4 5; do xdotool key Return >> {0}/keys.log 2>&1; sleep 0.6; done\n"
      "sleep 1\n"
      "jq .macSetupCompleted {0}/config/Pollwick/settings.json > {0}/completed.txt 2>&1\n"
      "kill -TERM $pid\n"
      "wait $pid; echo $? > {0}/first.status\n"
      "{1} > {0}/second.log 2>&1 &\n"
      "pid=$!\n"
      "window=$(timeout 20 xdotool search --sync --onlyvisible --pid $pid | head -n 1)\n"
      "sleep 2\n"
      "capture relaunch\n"
      "kill -TERM $pid\n"
      "wait $pid; echo $? > {0}/second.status\n",
      f, program);
}

TEST(PollwickProgram, AFirstRunShowsTheWelcomeFlowUntilItIsFinished) {
  POLLWICK_REQUIRE_FIXTURES();
  POLLWICK_REQUIRE_TOOLS("xvfb-run", "umockdev-run", "import", "convert", "xdotool", "jq");
  const auto recordings = testing::umockdevRecordings();
  ASSERT_FALSE(recordings.empty());
  testing::TemporaryFolder folder("pollwick-first-run-");
  // Nothing in the settings folder: a fresh installation, on a screen
  // smaller than the window's first size.
  const auto [output, status] =
      runOnDisplay(folder.path(), firstRunScript(folder.path()), "1280x800", recordings.front());
  EXPECT_EQ(status, 0) << output;

  // The first window fits the screen.
  std::map<std::string, int> geometry;
  std::istringstream lines(readText(folder.path() / "geometry.txt"));
  for (std::string line; std::getline(lines, line);) {
    const auto equals = line.find('=');
    if (equals != std::string::npos) geometry[line.substr(0, equals)] = std::stoi(line.substr(equals + 1));
  }
  ASSERT_TRUE(geometry.contains("WIDTH") && geometry.contains("HEIGHT")) << readText(folder.path() / "geometry.txt");
  EXPECT_GE(geometry["X"], 0);
  EXPECT_GE(geometry["Y"], 0);
  EXPECT_LE(geometry["X"] + geometry["WIDTH"], 1280) << readText(folder.path() / "geometry.txt");
  EXPECT_LE(geometry["Y"] + geometry["HEIGHT"], 800) << readText(folder.path() / "geometry.txt");
  // The report preview's module, and Qt Pdf with Qt Network that it
  // loads, come with the first preview, not at start.
  const std::string mapped = readText(folder.path() / "mapped-at-start.txt");
  ASSERT_NE(mapped.find("libQt6Widgets.so"), std::string::npos) << mapped;
  for (const char* library : {"libQt6Pdf.so", "libQt6Network.so", "pollwick-pdf-view.so"}) {
    EXPECT_EQ(mapped.find(library), std::string::npos) << library << "\n" << mapped;
  }
  EXPECT_EQ(readText(folder.path() / "completed.txt"), "true\n") << readText(folder.path() / "keys.log");
  EXPECT_EQ(readText(folder.path() / "first.status"), "0\n") << readText(folder.path() / "first.log");
  EXPECT_EQ(readText(folder.path() / "second.status"), "0\n") << readText(folder.path() / "second.log");
  const auto grey = [&](const char* capture) {
    const std::string text = readText(folder.path() / (std::string(capture) + "-grey.txt"));
    return text.empty() ? -1.0 : std::stod(text);
  };
  // The flow's dark backdrop first; the light device list after it was finished.
  EXPECT_GE(grey("setup"), 0.0) << readText(folder.path() / "import.log");
  EXPECT_LT(grey("setup"), 0.25);
  EXPECT_GT(grey("relaunch"), 0.5) << readText(folder.path() / "import.log");
  // Kept for reviewers beside the build's screenshots.
  for (const char* capture : {"setup", "relaunch"}) {
    const auto file = folder.path() / (std::string(capture) + ".png");
    if (!std::filesystem::exists(file)) continue;
    std::error_code error;
    std::filesystem::create_directories(POLLWICK_SCREENS_DIR, error);
    const auto kept = std::filesystem::path(POLLWICK_SCREENS_DIR) / ("program-first-run-" + std::string(capture) + ".png");
    std::filesystem::copy_file(file, kept, std::filesystem::copy_options::overwrite_existing, error);
  }
}

// One start of the program on a display with a window manager, its window
// made 980x600: every navigator pane by its keys, then the inspector
// switched (Ctrl+Alt+0) and every pane again. After each step the script
// waits until the program's report of primary actions (see the main
// window) names the pane with the inspector as wanted, up to a minute.
std::string walkScript(const std::filesystem::path& folder) {
  const std::string f = testing::shellQuoted(folder.string());
  std::string steps;
  for (const char* round : {"$first", "$second"}) {
    for (const auto& section : shell::navigatorSections()) {
      for (const auto& row : section.rows) {
        // Report Studio's exports show once a report is built (Ctrl+B): on
        // the second visit.
        const bool build = row.kind == WorkspaceSelection::Kind::reports && std::string_view(round) == "$first";
        steps += fmt::format("step {} {} {}\n", testing::shellQuoted(keysFor(row.kind) + (build ? " ctrl+b" : "")),
                             testing::shellQuoted(std::string(row.title)), round);
      }
    }
    if (std::string_view(round) == "$first") steps += "step ctrl+alt+0 \"$(last | cut -d' ' -f2-)\" $second\n";
  }
  return displayEnvironment(folder) + windowManagerStart(folder) + fmt::format(
      "export POLLWICK_PRIMARY_ACTIONS_REPORT={0}/actions.txt\n"
      "{1} > {0}/program.log 2>&1 &\n"
      "pid=$!\n"
      "window=$(timeout 60 xdotool search --sync --onlyvisible --pid $pid | head -n 1)\n"
      // The last whole record: "<inspector switch> <pane title>".
      "last() {{ awk '/^pane /{{p=substr($0,6)}} /^inspector /{{w=$3}} /^end$/{{d=w\" \"p}} END{{print d}}' {0}/actions.txt 2>/dev/null; }}\n"
      "until_reported() {{ i=0; while [ \"$(last)\" != \"$2 $1\" ] && [ $i -lt 600 ] && kill -0 $pid; do sleep 0.1; i=$((i+1)); done;"
      " [ \"$(last)\" = \"$2 $1\" ] || echo \"no report of $1 (inspector $2) after its keys\" >> {0}/walk.log; }}\n"
      "step() {{ xdotool key --delay 150 $1 >> {0}/keys.log 2>&1; until_reported \"$2\" $3; }}\n"
      // The first record, of the pane the program opened on.
      "i=0; while ! grep -qx end {0}/actions.txt 2>/dev/null && [ $i -lt 600 ] && kill -0 $pid; do sleep 0.1; i=$((i+1)); done\n"
      // The window manager may place and size the window as it maps it:
      // until the program reports the size, the size is asked for again.
      "size() {{ awk '/^window /{{s=$2}} /^end$/{{d=s}} END{{print d}}' {0}/actions.txt 2>/dev/null; }}\n"
      "i=0; while [ \"$(size)\" != 980x600 ] && [ $i -lt 60 ] && kill -0 $pid; do"
      " xdotool windowsize $window 980 600 >> {0}/keys.log 2>&1; sleep 1; i=$((i+1)); done\n"
      "[ \"$(size)\" = 980x600 ] || echo \"the window is $(size), not 980x600\" >> {0}/walk.log\n"
      "xdotool windowactivate --sync $window >> {0}/keys.log 2>&1 || xdotool windowfocus --sync $window >> {0}/keys.log 2>&1\n"
      "first=$(last | cut -d' ' -f1); second=$((1 - first))\n"
      "{2}"
      "import -window root {0}/screen-last.png > {0}/import.log 2>&1\n"
      "kill -TERM $pid\n"
      "wait $pid; echo $? > {0}/program.status\n"
      "kill $wm\n",
      f, testing::shellQuoted(POLLWICK_PROGRAM), steps);
}

// One record of the report: the pane, the inspector, the window's size and
// each primary action's state.
struct PaneRecord {
  std::string pane;
  bool inspectorOn = false;
  bool inspectorShown = false;
  std::string window;
  std::vector<std::pair<std::string, std::string>> actions;
};

std::vector<PaneRecord> readRecords(const std::string& text) {
  std::vector<PaneRecord> records;
  PaneRecord record;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("pane ")) {
      record = PaneRecord{line.substr(5)};
    } else if (line.starts_with("inspector ")) {
      record.inspectorOn = line.find("switch 1") != std::string::npos;
      record.inspectorShown = line.find("shown 1") != std::string::npos;
    } else if (line.starts_with("window ")) {
      record.window = line.substr(7);
    } else if (line.starts_with("action ")) {
      const auto space = line.find(' ', 7);
      record.actions.emplace_back(line.substr(7, space - 7), space == std::string::npos ? "" : line.substr(space + 1));
    } else if (line == "end") {
      records.push_back(record);
    }
  }
  return records;
}

// Every navigator pane, reached by keyboard in a 980x600 window with and
// without the inspector: each primary action the pane shows is whole inside
// the window, its scroll viewport and everything else it sits in.
TEST(PollwickProgram, EveryPanesPrimaryActionsAreWholeAt980x600ReachedByKeyboard) {
  POLLWICK_REQUIRE_FIXTURES();
  POLLWICK_REQUIRE_TOOLS("xvfb-run", "umockdev-run", "xdotool", "openbox", "xprop", "import");
  const auto recordings = testing::umockdevRecordings();
  ASSERT_FALSE(recordings.empty());
  testing::TemporaryFolder folder("pollwick-walk-");
  testing::markSetupCompleted(folder.path() / "config");
  const auto [output, status] = runOnDisplay(folder.path(), walkScript(folder.path()), "1280x800", recordings.front());
  EXPECT_EQ(status, 0) << output;
  const std::string log = readText(folder.path() / "walk.log") + readText(folder.path() / "keys.log");
  EXPECT_EQ(readText(folder.path() / "walk.log"), "") << readText(folder.path() / "keys.log");
  EXPECT_EQ(readText(folder.path() / "program.status"), "0\n") << readText(folder.path() / "program.log");

  // The last record of each pane with the inspector wanted and not.
  std::map<std::pair<std::string, bool>, PaneRecord> last;
  for (const auto& record : readRecords(readText(folder.path() / "actions.txt"))) {
    last[{record.pane, record.inspectorOn}] = record;
  }
  int whole = 0;
  for (const bool inspector : {true, false}) {
    for (const auto& section : shell::navigatorSections()) {
      for (const auto& row : section.rows) {
        const std::string title(row.title);
        SCOPED_TRACE(title + (inspector ? " with" : " without") + " the inspector");
        const auto found = last.find({title, inspector});
        ASSERT_NE(found, last.end()) << log;
        const PaneRecord& record = found->second;
        EXPECT_EQ(record.window, "980x600");
        // At 980x600 the inspector steps aside beside the navigator and a pane.
        if (!inspector) {
          EXPECT_FALSE(record.inspectorShown);
        }
        ASSERT_EQ(record.actions.size(), shell::primaryActions(row.kind).size());
        for (const auto& [name, state] : record.actions) {
          // Hidden or absent: the pane shows no such action in this state
          // (a toolbar with no room for a button says "cut by").
          if (state == "absent" || state == "hidden") continue;
          EXPECT_EQ(state, "whole") << name;
          ++whole;
        }
      }
    }
  }
  // Most panes show their actions with nothing open.
  EXPECT_GE(whole, 20);
  const auto screen = folder.path() / "screen-last.png";
  std::error_code error;
  std::filesystem::create_directories(POLLWICK_SCREENS_DIR, error);
  std::filesystem::copy_file(screen, std::filesystem::path(POLLWICK_SCREENS_DIR) / "program-walk-last.png",
                             std::filesystem::copy_options::overwrite_existing, error);
  std::filesystem::copy_file(folder.path() / "actions.txt",
                             std::filesystem::path(POLLWICK_SCREENS_DIR) / "program-walk-actions.txt",
                             std::filesystem::copy_options::overwrite_existing, error);
}

}  // namespace pollwick::program_xvfb_test
