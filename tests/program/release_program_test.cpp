// The program the README's set-up command builds (build/release/app/pollwick:
// g++, Release, the link and the modules a user gets), not this build's own.
// Its dynamic section names every library it calls, and so do its modules'
// (the report preview's, the report PDF writer's, the ZIP writer's). On a
// virtual display with a window manager, over a recorded machine, given a
// project: every navigator pane by its keys, a report built and shown in the
// preview (the modules beside it, Qt Pdf and pango loaded, POLLWICK_MODULE_DIR
// pointing elsewhere notwithstanding), the Remote Lab turned on (its pairing
// QR code read back from the screen), the project exported as ZIP from the
// project menu (the ZIP writer's module and libarchive loaded), then SIGTERM:
// status 0 and nothing that could not be loaded.

#include <algorithm>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "external_tools.hpp"
#include "pollwick/app_projects/project_detail.hpp"
#include "pollwick/projects/research_project.hpp"
#include "program_display.hpp"
#include "setup_completed.hpp"
#include "test_paths.hpp"
#include "umockdev_child.hpp"
#include "umockdev_recording.hpp"

namespace pollwick::release_program_test {

using program_display::readText;

// Where the README's set-up command leaves the program and its modules.
std::filesystem::path releaseProgram() { return testing::sourceDir() / "build/release/app/pollwick"; }
std::filesystem::path releaseModule(const std::string& name = "pollwick-pdf-view.so") {
  return testing::sourceDir() / "build/release/app" / name;
}
// Each module and a library only it names.
const std::vector<std::pair<std::string, std::string>>& releaseModules() {
  static const std::vector<std::pair<std::string, std::string>> modules{
      {"pollwick-pdf-view.so", "libQt6PdfWidgets.so."},
      {"pollwick-report-pdf.so", "libpangocairo-1.0.so."},
      {"pollwick-zip-writer.so", "libarchive.so."}};
  return modules;
}

// Skips the test when the README's build is missing, but fails it in CI,
// which makes that build first.
#define POLLWICK_REQUIRE_RELEASE_PROGRAM()                                                                   \
  do {                                                                                                       \
    if (!std::filesystem::exists(releaseProgram()) || !std::filesystem::exists(releaseModule()) ||           \
        !std::filesystem::exists(releaseModule("pollwick-zip-writer.so"))) {                                 \
      if (testing::runningInCI()) FAIL() << releaseProgram() << " is missing (CI builds it first)";          \
      GTEST_SKIP() << releaseProgram() << " is missing: run the README's set-up command first";              \
    }                                                                                                        \
  } while (false)

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> found;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) found.push_back(line);
  return found;
}

// The DT_NEEDED entries of an ELF file, as readelf names them.
std::vector<std::string> neededLibraries(const std::filesystem::path& file) {
  const auto [output, status] = testing::runCommand("readelf -d -W " + testing::shellQuoted(file.string()));
  EXPECT_EQ(status, 0) << output;
  std::vector<std::string> needed;
  static const std::regex entry(R"(\(NEEDED\)\s+Shared library: \[([^\]]+)\])");
  for (const auto& line : lines(output)) {
    std::smatch match;
    if (std::regex_search(line, match, entry)) needed.push_back(match[1]);
  }
  return needed;
}

// The dynamic symbols `nm -D` lists with `options`, without their versions.
std::set<std::string> dynamicSymbols(const std::filesystem::path& file, const std::string& options) {
  const auto [output, status] = testing::runCommand("nm -D " + options + " " + testing::shellQuoted(file.string()));
  EXPECT_EQ(status, 0) << output;
  std::set<std::string> names;
  for (const auto& line : lines(output)) {
    std::istringstream fields(line);
    std::vector<std::string> parts;
    for (std::string part; fields >> part;) parts.push_back(part);
    if (parts.size() < 2) continue;
    const std::string& type = parts[parts.size() - 2];
    // Weak references ("w", "v") may stay unresolved by design.
    if (type == "w" || type == "v") continue;
    names.insert(parts.back().substr(0, parts.back().find('@')));
  }
  return names;
}

// The file the dynamic linker takes for each library `file` loads (ldd).
std::map<std::string, std::filesystem::path> loadedFiles(const std::filesystem::path& file) {
  const auto [output, status] = testing::runCommand("ldd " + testing::shellQuoted(file.string()));
  EXPECT_EQ(status, 0) << output;
  std::map<std::string, std::filesystem::path> files;
  static const std::regex entry(R"(^\s*(\S+) => (/\S+) \()");
  for (const auto& line : lines(output)) {
    std::smatch match;
    if (std::regex_search(line, match, entry)) files[match[1]] = match[2].str();
  }
  return files;
}

// Every function `file` calls from a shared library is defined by one the
// file names itself: none comes only through another library's list, or
// through a library opened by hand.
void expectEveryCalledLibraryNeeded(const std::filesystem::path& file) {
  SCOPED_TRACE(file.string());
  const auto needed = neededLibraries(file);
  const auto files = loadedFiles(file);
  std::set<std::string> defined;
  for (const auto& library : needed) {
    const auto found = files.find(library);
    ASSERT_NE(found, files.end()) << library << " is not found by the dynamic linker";
    const auto symbols = dynamicSymbols(found->second, "--defined-only");
    defined.insert(symbols.begin(), symbols.end());
  }
  std::vector<std::string> unprovided;
  for (const auto& symbol : dynamicSymbols(file, "--undefined-only")) {
    if (!defined.contains(symbol)) unprovided.push_back(symbol);
  }
  EXPECT_EQ(unprovided, std::vector<std::string>{}) << "called, but defined by no library the file names";
}

TEST(ReleaseProgram, NamesEveryLibraryItCalls) {
  POLLWICK_REQUIRE_RELEASE_PROGRAM();
  POLLWICK_REQUIRE_TOOLS("readelf", "nm", "ldd");
  const auto needed = neededLibraries(releaseProgram());
  const auto names = [](const std::vector<std::string>& list, const std::string& library) {
    return std::any_of(list.begin(), list.end(), [&](const std::string& n) { return n.starts_with(library); });
  };
  // The libraries of the features a session reaches later (project
  // integrity, the Remote Lab's TLS and mDNS, the pairing QR code) are the
  // program's own, found and versioned at start.
  for (const char* library : {"libcrypto.so.", "libssl.so.", "libavahi-client.so.", "libavahi-common.so.",
                              "libqrencode.so.", "libQt6Widgets.so."}) {
    EXPECT_TRUE(names(needed, library)) << library << " is not in the program's DT_NEEDED: "
                                        << fmt::format("{}", fmt::join(needed, ", "));
  }
  // Qt Pdf, cairo and pango, and libarchive are the modules', each named by
  // its own module, not the program's.
  for (const char* library : {"libQt6Pdf", "libcairo.so.", "libpango", "libarchive.so."}) {
    EXPECT_FALSE(names(needed, library)) << library << " is in the program's DT_NEEDED";
  }
  for (const auto& [module, library] : releaseModules()) {
    const auto moduleNeeded = neededLibraries(releaseModule(module));
    EXPECT_TRUE(names(moduleNeeded, library)) << module << ": " << fmt::format("{}", fmt::join(moduleNeeded, ", "));
  }
  expectEveryCalledLibraryNeeded(releaseProgram());
  for (const auto& [module, library] : releaseModules()) expectEveryCalledLibraryNeeded(releaseModule(module));
}

// The navigator's title of the pane of `kind`.
std::string paneTitle(WorkspaceSelection::Kind kind) {
  for (const auto& section : shell::navigatorSections()) {
    for (const auto& row : section.rows) {
      if (row.kind == kind) return std::string(row.title);
    }
  }
  return {};
}

// Down presses in the project menu, opened by a click (nothing chosen yet),
// to "Export as ZIP…" while a project is open for editing.
int downsToExportZIP() {
  projects_view::DetailState state;
  state.projectOpen = true;
  state.hasURL = true;
  int downs = 0;
  for (const auto& entry : projects_view::projectMenu(state)) {
    if (entry.action == projects_view::ProjectMenuAction::divider || !entry.enabled) continue;
    ++downs;
    if (entry.action == projects_view::ProjectMenuAction::exportZIP) return downs;
  }
  return -1;
}

// What runs on the display, inside umockdev: openbox, the program (in
// work/, given "Project.pollwick/"), every pane by its keys, then the
// Report Studio's Build Report, the Remote Lab's switch and the project
// menu's ZIP export by clicks where the program reports them, the save
// panel answered with a path; the libraries mapped and screen captures
// along the way; SIGTERM.
std::string script(const std::filesystem::path& folder) {
  const std::string f = testing::shellQuoted(folder.string());
  std::string steps;
  for (const auto& section : shell::navigatorSections()) {
    for (const auto& row : section.rows) {
      steps += fmt::format("step {} {}\n", testing::shellQuoted(program_display::keysFor(row.kind)),
                           testing::shellQuoted(std::string(row.title)));
    }
  }
  using Kind = WorkspaceSelection::Kind;
  return program_display::displayEnvironment(folder) + program_display::windowManagerStart(folder) +
         program_display::reportFunctions(folder, folder / "actions.txt") +
         fmt::format(
             "export POLLWICK_PRIMARY_ACTIONS_REPORT={0}/actions.txt\n"
             // Read only by a build with tests: this program takes its module
             // from beside itself all the same.
             "export POLLWICK_MODULE_DIR={0}/no-modules\n"
             "(cd {0}/work && exec {1} Project.pollwick/) > {0}/program.log 2>&1 &\n"
             "pid=$!\n"
             "window=$(timeout 60 xdotool search --sync --onlyvisible --pid $pid | head -n 1)\n"
             "if [ -z \"$window\" ]; then echo 'no window shown in 60 s' >> {0}/walk.log; kill -TERM $pid; wait $pid;"
             " echo $? > {0}/program.status; kill $wm; exit 1; fi\n"
             "i=0; while ! grep -qx end {0}/actions.txt 2>/dev/null && [ $i -lt 600 ] && kill -0 $pid; do"
             " sleep 0.1; i=$((i+1)); done\n"
             "xdotool windowactivate --sync $window >> {0}/keys.log 2>&1 ||"
             " xdotool windowfocus --sync $window >> {0}/keys.log 2>&1\n"
             "step() {{ xdotool key --delay 150 $1 >> {0}/keys.log 2>&1; until_pane \"$2\"; }}\n"
             // Clicks a primary action of the pane shown where the program reports it.
             "click() {{ at=$(spot $1); [ -n \"$at\" ] || {{ echo \"$1 is not whole in sight\" >> {0}/walk.log; return; }};"
             " xdotool mousemove --window $window $at click 1 >> {0}/keys.log 2>&1; }}\n"
             "{2}"
             "awk '{{print $6}}' /proc/$pid/maps | sort -u > {0}/mapped-after-walk.txt\n"
             // A report of the first device, shown in the preview.
             "step {3} {4}\n"
             "click buildReport\n"
             "sleep 3\n"
             "import -window root {0}/screen-report.png >> {0}/import.log 2>&1\n"
             "awk '{{print $6}}' /proc/$pid/maps | sort -u > {0}/mapped-after-report.txt\n"
             // The Remote Lab on, and from the switch (which has the focus
             // now) past the key fingerprint and Send Payload Bytes to Show
             // Pairing Code: the invitation as a QR code beside the code.
             "step {5} {6}\n"
             "click serverSwitch\n"
             "sleep 2\n"
             "xdotool key --delay 150 Tab Tab Tab space >> {0}/keys.log 2>&1\n"
             // The code has the focus; on to Cancel below it, which scrolls
             // the whole row, QR code included, into sight.
             "sleep 1\n"
             "xdotool key Tab >> {0}/keys.log 2>&1\n"
             "i=0; while [ $i -lt 30 ]; do sleep 1; import -window root {0}/screen-remote-lab.png >> {0}/import.log 2>&1;"
             " zbarimg --quiet --raw {0}/screen-remote-lab.png > {0}/qr.txt 2>> {0}/zbar.log && break; i=$((i+1)); done\n"
             // The project exported as ZIP: the project menu, its item, the
             // save panel given a whole path.
             "step {7} {8}\n"
             "click projectMenuButton\n"
             "sleep 1\n"
             "xdotool key --delay 150 {9} Return >> {0}/keys.log 2>&1\n"
             "sleep 2\n"
             "xdotool key --delay 50 ctrl+a >> {0}/keys.log 2>&1\n"
             "xdotool type --delay 20 {0}/exported/Project.zip >> {0}/keys.log 2>&1\n"
             "xdotool key Return >> {0}/keys.log 2>&1\n"
             "i=0; while [ ! -e {0}/exported/Project.zip ] && [ $i -lt 300 ] && kill -0 $pid; do sleep 0.1; i=$((i+1)); done\n"
             "sleep 1\n"
             "import -window root {0}/screen-last.png >> {0}/import.log 2>&1\n"
             "awk '{{print $6}}' /proc/$pid/maps | sort -u > {0}/mapped-after-zip.txt\n"
             "kill -TERM $pid\n"
             "wait $pid; echo $? > {0}/program.status\n"
             "kill $wm\n",
             f, testing::shellQuoted(releaseProgram().string()), steps,
             testing::shellQuoted(program_display::keysFor(Kind::reports)), testing::shellQuoted(paneTitle(Kind::reports)),
             testing::shellQuoted(program_display::keysFor(Kind::remoteLab)),
             testing::shellQuoted(paneTitle(Kind::remoteLab)),
             testing::shellQuoted(program_display::keysFor(Kind::projects)), testing::shellQuoted(paneTitle(Kind::projects)),
             [] {
               std::string keys;
               for (int i = 0; i < downsToExportZIP(); ++i) keys += (keys.empty() ? "" : " ") + std::string("Down");
               return keys;
             }());
}

TEST(ReleaseProgram, RunsEveryPaneThePreviewTheRemoteLabAndAZIPExport) {
  POLLWICK_REQUIRE_RELEASE_PROGRAM();
  POLLWICK_REQUIRE_FIXTURES();
  POLLWICK_REQUIRE_TOOLS("xvfb-run", "umockdev-run", "xdotool", "openbox", "xprop", "import", "zbarimg", "unzip",
                         "unshare", "ip");
  POLLWICK_REQUIRE_PRIVATE_NETWORK();
  const auto recordings = testing::umockdevRecordings();
  ASSERT_FALSE(recordings.empty());
  ASSERT_GT(downsToExportZIP(), 0);
  testing::TemporaryFolder folder("pollwick-release-");
  ResearchProject::create(folder.path() / "work/Project.pollwick", "Project", {}, "test")->close();
  std::filesystem::create_directories(folder.path() / "exported");
  testing::markSetupCompleted(folder.path() / "config");
  const auto [output, status] =
      program_display::runOnDisplay(folder.path(), script(folder.path()), "1600x1000", recordings.front(), true);
  EXPECT_EQ(status, 0) << output;
  const std::string programLog = readText(folder.path() / "program.log");
  const std::string keys = readText(folder.path() / "keys.log");
  EXPECT_EQ(readText(folder.path() / "walk.log"), "") << keys;
  // No crash: SIGTERM ended it with status 0.
  EXPECT_EQ(readText(folder.path() / "program.status"), "0\n") << programLog;
  EXPECT_EQ(programLog.find("could not be loaded"), std::string::npos) << programLog;

  // The preview's module and Qt Pdf, the report PDF writer's module and
  // pango, the ZIP writer's module and libarchive were loaded from beside
  // the program, whatever POLLWICK_MODULE_DIR said.
  for (const char* name : {"mapped-after-walk.txt", "mapped-after-report.txt"}) {
    const std::string mapped = readText(folder.path() / name);
    EXPECT_NE(mapped.find(releaseModule().string()), std::string::npos) << name << "\n" << mapped;
    EXPECT_NE(mapped.find("libQt6Pdf.so"), std::string::npos) << name << "\n" << mapped;
  }
  const std::string afterReport = readText(folder.path() / "mapped-after-report.txt");
  EXPECT_NE(afterReport.find(releaseModule("pollwick-report-pdf.so").string()), std::string::npos) << afterReport;
  EXPECT_NE(afterReport.find("libpangocairo-1.0.so"), std::string::npos) << afterReport;
  const std::string afterZIP = readText(folder.path() / "mapped-after-zip.txt");
  EXPECT_NE(afterZIP.find(releaseModule("pollwick-zip-writer.so").string()), std::string::npos) << afterZIP;
  EXPECT_NE(afterZIP.find("libarchive.so"), std::string::npos) << afterZIP;
  // The pairing code drawn as a QR code: the invitation.
  EXPECT_TRUE(readText(folder.path() / "qr.txt").starts_with("pollwick-lab://pair?"))
      << readText(folder.path() / "qr.txt") << readText(folder.path() / "zbar.log") << keys << programLog;
  // The ZIP holds the project's manifest.
  const auto zip = folder.path() / "exported/Project.zip";
  ASSERT_TRUE(std::filesystem::exists(zip)) << keys << programLog;
  const auto [listing, listed] = testing::runCommand("unzip -l " + testing::shellQuoted(zip.string()));
  EXPECT_EQ(listed, 0) << listing;
  EXPECT_NE(listing.find("manifest.json"), std::string::npos) << listing;

  // Kept for reviewers beside the build's screenshots.
  std::error_code error;
  std::filesystem::create_directories(POLLWICK_SCREENS_DIR, error);
  for (const char* name : {"report", "remote-lab", "last"}) {
    std::filesystem::copy_file(folder.path() / fmt::format("screen-{}.png", name),
                               std::filesystem::path(POLLWICK_SCREENS_DIR) / fmt::format("program-release-{}.png", name),
                               std::filesystem::copy_options::overwrite_existing, error);
  }
}

}  // namespace pollwick::release_program_test
