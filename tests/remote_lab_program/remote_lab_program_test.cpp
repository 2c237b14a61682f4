// The pollwick program of this build turning its Remote Lab on by keyboard
// alone and pairing a client over the loopback. It runs in a network
// namespace of its own with only the loopback up (so the computer has no
// local address and the pane shows no QR code) and no system bus (nothing is
// advertised): the CTest entry pollwick_remote_lab_program.private_network
// sets that up. On a virtual display over the recorded keyboard: the
// navigator's "Remote Lab" row, the switch, "Show Pairing Code", the code
// copied from its label. A client pairs on 127.0.0.1:47800 with that code,
// sees lsusb's devices (root hubs left out) and the keyboard's cached
// descriptors as recorded, and is refused a command. SIGTERM ends the
// program with status 0.

#include <algorithm>
#include <cctype>
#include <chrono>
#include <fstream>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "../remote_end_to_end/end_to_end_lab.hpp"
#include "external_tools.hpp"
#include "pollwick/app_remote_host/audit_file.hpp"
#include "pollwick/app_shell/shell_rules.hpp"
#include "test_paths.hpp"
#include "umockdev_child.hpp"
#include "umockdev_recording.hpp"

namespace pollwick::remote_lab_program_test {

using namespace std::chrono_literals;

std::string readText(const std::filesystem::path& file) {
  std::ifstream in(file);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool sameIgnoringCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Down presses from the navigator's first row to "Remote Lab".
int rowsBeforeRemoteLab() {
  int rows = 0;
  for (const auto& section : shell::navigatorSections()) {
    for (const auto& row : section.rows) {
      if (row.kind == WorkspaceSelection::Kind::remoteLab) return rows;
      ++rows;
    }
  }
  return -1;
}

// The screen captures "screen-<name>.png", kept for reviewers beside the
// build's screenshots as "program-remote-lab-<name>.png".
void keepCaptures(const std::filesystem::path& folder, std::initializer_list<const char*> names) {
  std::error_code error;
  std::filesystem::create_directories(POLLWICK_SCREENS_DIR, error);
  for (const char* name : names) {
    std::filesystem::copy_file(folder / fmt::format("screen-{}.png", name),
                               std::filesystem::path(POLLWICK_SCREENS_DIR) / fmt::format("program-remote-lab-{}.png", name),
                               std::filesystem::copy_options::overwrite_existing, error);
  }
}

// Waits up to `limit` for `done`.
template <class Done>
bool within(std::chrono::milliseconds limit, Done done) {
  for (auto waited = 0ms; waited < limit; waited += 100ms) {
    if (done()) return true;
    std::this_thread::sleep_for(100ms);
  }
  return done();
}

// What runs on the display, inside umockdev: lsusb, the program, the keys,
// the code from the clipboard into code.txt, screen captures; then, once the
// test has written finished.txt, SIGTERM and the program's status.
std::string script(const std::filesystem::path& folder, int downs) {
  const std::string f = testing::shellQuoted(folder.string());
  const std::string asan = testing::sanitizerOptionsWith("verify_asan_link_order=0:strict_string_checks=0");
  return fmt::format(
      "export XDG_DATA_HOME={0}/data XDG_CONFIG_HOME={0}/config XDG_RUNTIME_DIR={0}/run ASAN_OPTIONS={1}\n"
      "export DBUS_SESSION_BUS_ADDRESS=disabled: DBUS_SYSTEM_BUS_ADDRESS=unix:path={0}/no-system-bus\n"
      "export QT_QPA_PLATFORM=xcb\n"
      "lsusb > {0}/lsusb.txt\n"
      "{2} > {0}/app.log 2>&1 &\n"
      "pid=$!\n"
      "window=$(timeout 90 xdotool search --sync --onlyvisible --pid $pid | head -n 1)\n"
      "sleep 3\n"
      "key() {{ xdotool key --delay 150 \"$@\" >> {0}/keys.log 2>&1; sleep 0.5; }}\n"
      "xdotool windowfocus --sync $window >> {0}/keys.log 2>&1\n"
      // The navigator has the focus: its first row, then down to Remote Lab.
      "key Home\n"
      "downs=''; i=0; while [ $i -lt {3} ]; do downs=\"$downs Down\"; i=$((i+1)); done\n"
      "key $downs\n"
      // The pane is built when first shown: give a loaded machine time.
      "sleep 3\n"
      "import -window root {0}/screen-pane.png > {0}/import.log 2>&1\n"
      // Into the pane: past the console, the toolbar's search field and
      // buttons and the form's scroll area, to the switch.
      "key Tab Tab Tab Tab Tab Tab Tab Tab Tab\n"
      "key space\n"
      "sleep 2\n"
      // The name and port fields are off now: past the key fingerprint and
      // Send Payload Bytes to Show Pairing Code; the code takes the focus.
      "key Tab Tab Tab\n"
      "key space\n"
      "sleep 2\n"
      "key ctrl+a ctrl+c\n"
      "timeout 10 xclip -o -selection clipboard > {0}/code.txt 2>> {0}/keys.log\n"
      "import -window root {0}/screen-code.png >> {0}/import.log 2>&1\n"
      "i=0; while [ ! -e {0}/finished.txt ] && [ $i -lt 600 ] && kill -0 $pid; do sleep 0.1; i=$((i+1)); done\n"
      "import -window root {0}/screen-end.png >> {0}/import.log 2>&1\n"

      "kill -TERM $pid\n"
      "wait $pid; echo $? > {0}/status.txt\n",
      f, testing::shellQuoted(asan), testing::shellQuoted(POLLWICK_PROGRAM), downs);
}

TEST(RemoteLabProgram, PairsByTheCodeTypedFromThePaneOnTheLoopback) {
  if (std::getenv("POLLWICK_PRIVATE_NETWORK") == nullptr) {
    GTEST_SKIP() << "runs only in its own network namespace: ctest -R pollwick_remote_lab_program.private_network";
  }
  POLLWICK_REQUIRE_FIXTURES();
  POLLWICK_REQUIRE_TOOLS("xvfb-run", "umockdev-run", "lsusb", "xdotool", "xclip", "import");
  const auto recording = testing::fixturesDir() / "devices" / "usbkbd.umockdev";
  testing::TemporaryFolder folder("pollwick-remote-lab-program-");
  std::filesystem::create_directories(folder.path() / "run");
  std::filesystem::permissions(folder.path() / "run", std::filesystem::perms::owner_all);
  std::filesystem::create_directories(folder.path() / "config/Pollwick");
  std::ofstream(folder.path() / "config/Pollwick/settings.json")
      << "{\"macSetupCompleted\": true, \"remoteLabPort\": \"47800\"}\n";
  const auto scriptFile = folder.path() / "run.sh";
  std::ofstream(scriptFile) << script(folder.path(), rowsBeforeRemoteLab());
  auto display = std::async(std::launch::async, [&] {
    return testing::runCommand(
        fmt::format("xvfb-run -a -s '-screen 0 1400x1000x24' umockdev-run --device {} -- sh {} 2>&1",
                    testing::shellQuoted(recording.string()), testing::shellQuoted(scriptFile.string())));
  });
  // Whatever happens below, the script is let go of and its result read.
  struct Finish {
    std::filesystem::path file;
    ~Finish() { std::ofstream(file) << "done\n"; }
  };
  std::optional<Finish> finish(Finish{folder.path() / "finished.txt"});

  // An instrumented program on a loaded machine takes its time to start,
  // and the keys take theirs: the script alone needs about 20 s.
  std::string code;
  const bool copied = within(120s, [&] {
    code = readText(folder.path() / "code.txt");
    code.erase(std::remove(code.begin(), code.end(), ' '), code.end());
    code.erase(std::remove(code.begin(), code.end(), '\n'), code.end());
    return code.size() == 6;
  });
  keepCaptures(folder.path(), {"pane", "code"});
  if (!copied) {
    finish.reset();
    const auto [output, status] = display.get();
    FAIL() << "no code copied (" << status << "): " << output << readText(folder.path() / "keys.log")
           << readText(folder.path() / "app.log");
  }

  end_to_end_lab::Client client(21);
  const auto peer = client.pair(47800, code);
  ASSERT_TRUE(std::holds_alternative<PinnedPeer>(peer)) << std::get<RemoteLabClientError>(peer).message();
  ASSERT_TRUE(client.waitForKind(end_to_end_lab::Kind::connected, 30s));

  // The device list: lsusb's, root hubs left out.
  std::optional<std::vector<USBDevice>> list;
  ASSERT_TRUE(within(30s, [&] {
    while (auto next = client.client->deviceLists()->pop()) list = std::move(next);
    return list && !list->empty();
  }));
  std::map<std::string, int> listed;
  for (const USBDevice& device : *list) ++listed[device.vidPidText()];
  EXPECT_EQ(listed, testing::lsusbDevicesWithoutRootHubs(readText(folder.path() / "lsusb.txt"), recording));

  // The keyboard's cached descriptors are the recording's bytes.
  const auto keyboard = std::find_if(list->begin(), list->end(), [](const USBDevice& d) { return !d.isHub(); });
  ASSERT_NE(keyboard, list->end());
  Bytes recorded;
  for (const auto& device : testing::readUmockdevRecording(recording)) {
    const std::string vidPid = device.attribute("idVendor").value_or("") + ":" + device.attribute("idProduct").value_or("");
    if (sameIgnoringCase(vidPid, keyboard->vidPidText())) recorded = device.descriptors;
  }
  ASSERT_FALSE(recorded.empty()) << keyboard->vidPidText();
  std::promise<ClientOutcome<DescriptorsReply>> read;
  client.client->requests().descriptors(keyboard->id, false,
                                        [&](ClientOutcome<DescriptorsReply> o) { read.set_value(std::move(o)); });
  auto readFuture = read.get_future();
  ASSERT_EQ(readFuture.wait_for(30s), std::future_status::ready);
  const auto reply = readFuture.get();
  ASSERT_TRUE(std::holds_alternative<DescriptorsReply>(reply)) << std::get<RemoteLabClientError>(reply).message();
  Bytes cached;
  for (const DescriptorBlob& blob : std::get<DescriptorsReply>(reply).blobs) {
    cached.insert(cached.end(), blob.bytes.begin(), blob.bytes.end());
  }
  // The cache holds the configuration set, then the device descriptor that
  // sysfs's descriptors begin with (its first 18 bytes).
  ASSERT_GT(recorded.size(), 18u);
  Bytes expected(recorded.begin() + 18, recorded.end());
  expected.insert(expected.end(), recorded.begin(), recorded.begin() + 18);
  EXPECT_EQ(cached, expected);

  // A command needs more than View Only.
  std::promise<ClientOutcome<CommandReply>> sent;
  client.client->requests().runCommand(keyboard->id, UUID::random(), UUID::random(),
                                       [&](ClientOutcome<CommandReply> o) { sent.set_value(std::move(o)); });
  auto sentFuture = sent.get_future();
  ASSERT_EQ(sentFuture.wait_for(30s), std::future_status::ready);
  const auto outcome = sentFuture.get();
  const auto* refused = std::get_if<RemoteLabClientError>(&outcome);
  ASSERT_NE(refused, nullptr);
  const std::string refusal = "This needs Verified Command Execution. The computer granted View Only.";
  EXPECT_EQ(refused->message(), refusal);
  finish.reset();
  ASSERT_EQ(display.wait_for(60s), std::future_status::ready);
  keepCaptures(folder.path(), {"end"});
  const auto [output, status] = display.get();
  EXPECT_EQ(status, 0) << output;
  EXPECT_EQ(readText(folder.path() / "status.txt"), "0\n") << readText(folder.path() / "app.log");

  // The audit log on disk holds the refusal: what waits for the host's
  // delayed save is written when the program quits.
  const std::string auditText = readText(folder.path() / "data/Pollwick/RemoteLab/audit.json");
  std::vector<AuditEntry> audit;
  EXPECT_NO_THROW(audit = remote_host::decodeAuditLog(auditText)) << auditText;
  EXPECT_TRUE(std::any_of(audit.begin(), audit.end(),
                          [](const AuditEntry& e) { return e.result == AuditResult::refused; }))
      << auditText;
}

}  // namespace pollwick::remote_lab_program_test
