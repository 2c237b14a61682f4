#pragma once

// What the program tests share: the environment of a program on the virtual
// display, running a script there over a recorded machine, the keys that
// reach a navigator pane, the shell functions that read the program's report
// of its panes and primary actions, and reading a file back.
//
// The program tests that give the program a private network need
// unprivileged user namespaces and the veth module (docs/ci.md): a
// container's default seccomp profile, an AppArmor restriction of user
// namespaces, user.max_user_namespaces=0 or a kernel without veth refuse them,
// and POLLWICK_REQUIRE_PRIVATE_NETWORK() then fails the test saying so before
// anything runs.

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "external_tools.hpp"
#include "umockdev_child.hpp"
#include "pollwick/app_shell/app_commands.hpp"
#include "pollwick/app_shell/shell_rules.hpp"

namespace pollwick::program_display {

inline std::string readText(const std::filesystem::path& file) {
  std::ifstream in(file);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The environment of the program on the display: its folders in `folder`.
inline std::string displayEnvironment(const std::filesystem::path& folder) {
  // The mock library is preloaded before the sanitizer's runtime, and the
  // X keyboard library's strndup of a counted (unterminated) name trips the
  // strict string check, which reads on to a terminator.
  const std::string asan = testing::sanitizerOptionsWith("verify_asan_link_order=0:strict_string_checks=0");
  // The virtual display has no session bus; without this, libdbus's search
  // for one (autolaunch) leaves a buffer that LeakSanitizer reports.
  return fmt::format(
      "export XDG_DATA_HOME={0}/data XDG_CONFIG_HOME={0}/config XDG_RUNTIME_DIR={0}/run ASAN_OPTIONS={1}\n"
      "export DBUS_SESSION_BUS_ADDRESS=disabled:\n"
      // On the virtual display, whatever platform the caller's shell names.
      "export QT_QPA_PLATFORM=xcb\n",
      testing::shellQuoted(folder.string()), testing::shellQuoted(asan));
}

// Shell lines that start openbox and wait until it has taken the screen (a
// window mapped while the window manager starts may never show); $wm is its
// process. It runs without umockdev's preloaded library, which it does not
// need: a fork of openbox's at start could hang on that library's lock.
inline std::string windowManagerStart(const std::filesystem::path& folder) {
  return fmt::format(
      "env -u LD_PRELOAD openbox > {0}/openbox.log 2>&1 &\n"
      "wm=$!\n"
      "i=0; while ! xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && [ $i -lt 100 ]; do"
      " sleep 0.1; i=$((i+1)); done\n",
      testing::shellQuoted(folder.string()));
}

// The commands, run as root of a new user and network namespace, that lay
// out the private network: the loopback up and a pair of virtual Ethernet
// links, pollwick0 holding 192.168.77.2/24.
inline std::string privateNetworkSetUp() {
  return "ip link set lo up && ip link add pollwick0 type veth peer name pollwick1 && "
         "ip addr add 192.168.77.2/24 dev pollwick0 && ip link set pollwick1 up && ip link set pollwick0 up";
}

// The command that runs `command` in a private network of its own.
inline std::string inPrivateNetwork(const std::string& command) {
  return "unshare --user --map-root-user --net sh -c " + testing::shellQuoted(privateNetworkSetUp() + " && " + command);
}

// Whether this machine lets the test lay out its private network; else
// what the attempt printed.
inline std::optional<std::string> privateNetworkRefused() {
  const auto [output, status] = testing::runCommand(inPrivateNetwork("true") + " 2>&1");
  if (status == 0) return std::nullopt;
  return fmt::format("{} (exit status {})", output, status);
}

// Runs `script` as <folder>/run.sh on a virtual display of `screen` pixels
// ("1280x800"), over the recorded machine `recording`; the folder's private
// runtime folder is made first. The command's output and exit status.
// With `privateNetwork`, in a network namespace of its own with a pair of
// virtual Ethernet links, one of them holding 192.168.77.2/24: a local
// network whatever the machine's own (the Remote Lab offers only addresses on
// one). Guard such a test with POLLWICK_REQUIRE_PRIVATE_NETWORK().
inline std::pair<std::string, int> runOnDisplay(const std::filesystem::path& folder, const std::string& script,
                                                const std::string& screen, const std::filesystem::path& recording,
                                                bool privateNetwork = false) {
  std::filesystem::create_directories(folder / "run");
  std::filesystem::permissions(folder / "run", std::filesystem::perms::owner_all);
  const auto scriptFile = folder / "run.sh";
  std::ofstream(scriptFile) << script;
  const std::string command = fmt::format("xvfb-run -a -s '-screen 0 {}x24' umockdev-run --device {} -- sh {}", screen,
                                          testing::shellQuoted(recording.string()),
                                          testing::shellQuoted(scriptFile.string()));
  if (!privateNetwork) return testing::runCommand(command + " 2>&1");
  return testing::runCommand(inPrivateNetwork("exec " + command) + " 2>&1");
}

// The keys that reach the navigator pane of `kind` from anywhere in the
// main window: its shortcut (xdotool's spelling), else its menu item by
// the keyboard alone: F10 opens the first menu, Right moves to the next
// menu with its first item active, Up wraps round to the item counted from
// the bottom (the items above it may be disabled, which the keys skip),
// Return chooses it.
inline std::string keysFor(WorkspaceSelection::Kind kind) {
  const auto menus = shell::menuOrder();
  for (const auto& item : shell::menuItems()) {
    if (item.command != shell::Command::select || item.kind != kind) continue;
    if (!item.shortcut.empty()) {
      std::string keys(item.shortcut);
      std::transform(keys.begin(), keys.end(), keys.begin(), [](unsigned char c) { return std::tolower(c); });
      return keys;
    }
    std::string keys = "F10";
    const auto menu = std::find(menus.begin(), menus.end(), item.menu) - menus.begin();
    for (std::ptrdiff_t i = 0; i < menu; ++i) keys += " Right";
    bool after = false;
    keys += " Up";
    for (const auto& other : shell::menuItems()) {
      if (after && other.menu == item.menu && other.command != shell::Command::separator) keys += " Up";
      after = after || &other == &item;
    }
    return keys + " Return";
  }
  return {};
}

// Shell functions over the report the program writes to `report` (the main
// window's POLLWICK_PRIMARY_ACTIONS_REPORT; $pid is the program): `pane`
// prints the last whole record's pane, `spot NAME` a point in the window
// inside that record's primary action NAME when it is whole (half its
// height in from its left end: a check box's box, a button's face), and
// `until_pane TITLE` waits up to a minute for a record of that pane,
// writing to <folder>/walk.log when none comes.
inline std::string reportFunctions(const std::filesystem::path& folder, const std::filesystem::path& report) {
  return fmt::format(
      "pane() {{ awk '/^pane /{{p=substr($0,6)}} /^end$/{{d=p}} END{{print d}}' {1} 2>/dev/null; }}\n"
      "spot() {{ awk -v n=\"$1\" '/^pane /{{c=\"\"}} $1==\"rect\" && $2==n {{h=int($6/2); c=($3+h)\" \"($4+h)}}"
      " /^end$/{{d=c}} END{{print d}}' {1} 2>/dev/null; }}\n"
      "until_pane() {{ i=0; while [ \"$(pane)\" != \"$1\" ] && [ $i -lt 600 ] && kill -0 $pid; do sleep 0.1; i=$((i+1)); done;"
      " [ \"$(pane)\" = \"$1\" ] || echo \"no report of $1 after its keys\" >> {0}/walk.log; }}\n",
      testing::shellQuoted(folder.string()), testing::shellQuoted(report.string()));
}

}  // namespace pollwick::program_display

// In a test that gives the program a private network: fails it at once,
// naming the need, when this machine refuses one (the tools unshare and ip
// must be there first: POLLWICK_REQUIRE_TOOLS).
#define POLLWICK_REQUIRE_PRIVATE_NETWORK()                                                              \
  do {                                                                                                  \
    if (const auto refused = ::pollwick::program_display::privateNetworkRefused()) {                    \
      FAIL() << "needs unprivileged user namespaces and veth (see docs/ci.md)\n" << *refused;           \
    }                                                                                                   \
  } while (false)
