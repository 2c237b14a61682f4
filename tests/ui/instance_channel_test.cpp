// The single-instance channel where the copy holding it does not answer,
// and where the runtime folder is not the user's alone.

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <QTest>

#include <gtest/gtest.h>

#include "external_tools.hpp"
#include "pollwick/core/file_descriptor.hpp"
#include "pollwick/ui_shell/instance_channel.hpp"
#include "scoped_environment.hpp"
#include "silent_running_copy.hpp"
#include "ui_test_support.hpp"

namespace pollwick::instance_channel_test {

using Launch = ui::InstanceChannel::Launch;

sockaddr_un addressOf(const std::filesystem::path& path) {
  sockaddr_un where{};
  where.sun_family = AF_UNIX;
  std::strncpy(where.sun_path, path.c_str(), sizeof where.sun_path - 1);
  return where;
}

// Everything a connection brings until its peer shuts its end, waiting at
// most `seconds` for each part.
std::string readToEnd(int fd, int seconds) {
  std::string data;
  for (;;) {
    pollfd entry{fd, POLLIN, 0};
    if (::poll(&entry, 1, seconds * 1000) <= 0) return data;
    char chunk[256];
    const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
    if (got <= 0) return data;
    data.append(chunk, static_cast<std::size_t>(got));
  }
}

// A running copy that takes the hand-over and never answers (hung, or
// started by an older program): the launch waits its time, closes its end,
// says so on standard error and runs on its own with its paths, which main
// then opens itself.
TEST(InstanceChannelTest, ALaunchThatGetsNoAnswerRunsOnItsOwn) {
  testing::TemporaryFolder runtime("pollwick-runtime-");
  ASSERT_FALSE(runtime.path().empty());
  testing::ScopedEnvironmentVariable xdg("XDG_RUNTIME_DIR", runtime.path().string());
  const auto socket = ui::InstanceChannel::socketPath();
  ASSERT_TRUE(socket.has_value());
  testing::SilentRunningCopy copy(*socket, 10);
  ASSERT_TRUE(copy.ready());

  ::testing::internal::CaptureStderr();
  ui::InstanceChannel launch({"/p/Kept.pollwick"}, 300);
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(launch.launch(), Launch::alone);
  EXPECT_FALSE(launch.listening());
  EXPECT_EQ(said,
            "Pollwick: the copy already running didn't take this launch's projects in time; this copy runs on its "
            "own.\n");
  // The copy saw the whole hand-over, then the launch's end closed.
  EXPECT_EQ(copy.heard(), std::string("/p/Kept.pollwick\0\0", 18));
}

// A running copy held up between reading a whole hand-over and answering:
// a launch whose time ran out meanwhile runs on its own and never confirms
// the late answer, so the copy opens nothing; one answered in time confirms.
TEST(InstanceChannelTest, ALaunchConfirmsOnlyAnAnswerInItsTime) {
  testing::TemporaryFolder runtime("pollwick-runtime-");
  ASSERT_FALSE(runtime.path().empty());
  testing::ScopedEnvironmentVariable xdg("XDG_RUNTIME_DIR", runtime.path().string());
  const auto socket = ui::InstanceChannel::socketPath();
  ASSERT_TRUE(socket.has_value());
  const std::string message("/p/Kept.pollwick\0\0", 18);
  for (const int answerAfterMs : {800, 20}) {
    SCOPED_TRACE(answerAfterMs);
    const bool late = answerAfterMs > 300;
    std::filesystem::remove(*socket);
    testing::SilentRunningCopy copy(*socket, 10, answerAfterMs);
    ASSERT_TRUE(copy.ready());
    ::testing::internal::CaptureStderr();
    ui::InstanceChannel launch({"/p/Kept.pollwick"}, 300);
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(launch.launch(), late ? Launch::alone : Launch::handedOver);
    EXPECT_EQ(said.empty(), !late) << said;
    EXPECT_EQ(copy.heard(), late ? message : message + "\x06");
  }
}

// The copy opens a hand-over only once its launch confirms the answer: one
// whose launch shut its end before the answer (it gave up and opens the
// paths itself) is dropped unanswered, one whose launch closes after the
// answer unconfirmed (it gave up meanwhile) is dropped answered, and a
// confirmed one is taken.
TEST(InstanceChannelTest, TheCopyOpensOnlyAHandOverItsLaunchConfirms) {
  testing::TemporaryFolder runtime("pollwick-runtime-");
  ASSERT_FALSE(runtime.path().empty());
  testing::ScopedEnvironmentVariable xdg("XDG_RUNTIME_DIR", runtime.path().string());
  ui::InstanceChannel first({});
  ASSERT_EQ(first.launch(), Launch::first);
  std::vector<std::vector<std::filesystem::path>> received;
  first.receive([&](std::vector<std::filesystem::path> paths) { received.push_back(std::move(paths)); });
  const sockaddr_un where = addressOf(*ui::InstanceChannel::socketPath());
  enum class End { shutBeforeTheAnswer, closedUnconfirmed, confirmed };
  for (const End end : {End::shutBeforeTheAnswer, End::closedUnconfirmed, End::confirmed}) {
    SCOPED_TRACE(static_cast<int>(end));
    FileDescriptor launch(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_EQ(::connect(launch.get(), reinterpret_cast<const sockaddr*>(&where), sizeof where), 0);
    const std::string message("/p/Late.pollwick\0\0", 18);
    ASSERT_EQ(::send(launch.get(), message.data(), message.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(message.size()));
    if (end == End::shutBeforeTheAnswer) ::shutdown(launch.get(), SHUT_WR);
    std::string answer;
    std::atomic<bool> ended = false;
    std::thread reader([&, fd = launch.get()] {
      if (end == End::shutBeforeTheAnswer) {
        answer = readToEnd(fd, 5);
      } else {
        pollfd entry{fd, POLLIN, 0};
        char byte = 0;
        if (::poll(&entry, 1, 5000) == 1 && ::recv(fd, &byte, 1, 0) == 1) answer.push_back(byte);
      }
      ended = true;
    });
    for (int i = 0; i < 500 && !ended; ++i) {
      ui_test::settle();
      QTest::qWait(10);
    }
    reader.join();
    EXPECT_EQ(answer, end == End::shutBeforeTheAnswer ? "" : "\x06");
    if (end == End::confirmed) {
      ASSERT_EQ(::send(launch.get(), "\x06", 1, MSG_NOSIGNAL), 1);
    } else {
      (void)launch.close();
    }
    // Confirmed, it comes soon; unconfirmed, a few turns of the event loop
    // show that nothing comes.
    for (int i = 0; i < (end == End::confirmed ? 500 : 20) && received.empty(); ++i) {
      ui_test::settle();
      QTest::qWait(10);
    }
    if (end == End::confirmed) {
      EXPECT_EQ(received, (std::vector<std::vector<std::filesystem::path>>{{"/p/Late.pollwick"}}));
    } else {
      EXPECT_TRUE(received.empty());
    }
  }
}

// The lock and the socket go only in a runtime folder that is the user's
// with mode 0700: in any other every launch runs on its own, says why, and
// leaves nothing there.
TEST(InstanceChannelTest, ARuntimeFolderNotTheUsersAloneHoldsNoChannel) {
  testing::TemporaryFolder root("pollwick-runtime-");
  ASSERT_FALSE(root.path().empty());
  const auto open = root.path() / "open";
  std::filesystem::create_directory(open);
  ASSERT_EQ(::chmod(open.c_str(), 0755), 0);
  // Another user's folder: one made here and given away where this is root,
  // else the root folder (root's, whatever its mode).
  std::filesystem::path foreign = "/";
  if (::geteuid() == 0) {
    foreign = root.path() / "foreign";
    std::filesystem::create_directory(foreign);
    ASSERT_EQ(::chmod(foreign.c_str(), 0700), 0);
    ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
  }
  const auto file = root.path() / "file";
  ASSERT_EQ(::close(::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600)), 0);
  const struct {
    std::filesystem::path folder;
    std::string fault;
  } cases[] = {
      {open, "has mode 0755, not 0700"},
      {foreign, "belongs to another user"},
      {file, "isn't a folder"},
      {root.path() / "missing", "can't be read (No such file or directory)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder.string());
    testing::ScopedEnvironmentVariable xdg("XDG_RUNTIME_DIR", c.folder.string());
    for (int launch = 0; launch < 2; ++launch) {
      ::testing::internal::CaptureStderr();
      ui::InstanceChannel channel({"/p/One.pollwick"}, 300);
      const std::string said = ::testing::internal::GetCapturedStderr();
      EXPECT_EQ(channel.launch(), Launch::alone);
      EXPECT_FALSE(channel.listening());
      EXPECT_EQ(said, "Pollwick: the runtime folder “" + c.folder.string() + "” (XDG_RUNTIME_DIR) " + c.fault +
                          "; each launch runs on its own.\n");
    }
    EXPECT_FALSE(std::filesystem::exists(c.folder / "pollwick-instance.lock"));
    EXPECT_FALSE(std::filesystem::exists(c.folder / "pollwick-instance"));
  }
  // The same folder made private holds the channel.
  ASSERT_EQ(::chmod(open.c_str(), 0700), 0);
  testing::ScopedEnvironmentVariable xdg("XDG_RUNTIME_DIR", open.string());
  ui::InstanceChannel channel({});
  EXPECT_EQ(channel.launch(), Launch::first);
  EXPECT_TRUE(channel.listening());
}

}  // namespace pollwick::instance_channel_test
