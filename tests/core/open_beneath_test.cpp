// Opening paths beneath a folder under both link policies, with openat2
// and with the walk that stands in for it.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "external_tools.hpp"
#include "pollwick/core/open_beneath.hpp"

namespace pollwick {
namespace {

namespace fs = std::filesystem;

void put(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

// A descriptor closed at the end of the test step.
struct Opened {
  int fd = -1;
  ~Opened() {
    if (fd >= 0) ::close(fd);
  }
};

std::string contentsOf(int fd) {
  std::string text;
  char buffer[64];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
  return text;
}

class OpenBeneath : public ::testing::TestWithParam<BeneathResolution> {
 protected:
  void SetUp() override {
    ASSERT_FALSE(root_.path().empty());
    put(base() / "data" / "real.txt", "real");
    put(root_.path() / "secret.txt", "secret");
    fs::create_symlink("data/real.txt", base() / "inward");
    fs::create_symlink("inward", base() / "chain");
    fs::create_directory_symlink("data", base() / "datalink");
    fs::create_symlink("../secret.txt", base() / "outward");
    fs::create_symlink((root_.path() / "secret.txt").string(), base() / "absolute");
    fs::create_symlink("data/../../secret.txt", base() / "outAndBack");
    fs::create_symlink("loop", base() / "loop");
    ASSERT_EQ(::mkfifo((base() / "fifo").c_str(), 0600), 0);
    folder_.fd = ::open(base().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder_.fd, 0);
  }

  fs::path base() const { return root_.path() / "base"; }

  testing::TemporaryFolder root_{"pollwick-beneath-"};
  Opened folder_;
};

INSTANTIATE_TEST_SUITE_P(Resolutions, OpenBeneath,
                         ::testing::Values(BeneathResolution::automatic, BeneathResolution::walkAlways));

TEST_P(OpenBeneath, EachPolicyOpensWhatStaysBeneathAndRefusesTheRest) {
  struct Case {
    std::string path;
    BeneathOpen as;
    int linksRefused;         // the errno with links refused (0: opened)
    int linksFollowedInside;  // the errno with links followed inside
  };
  const auto file = BeneathOpen::readFile;
  const auto folder = BeneathOpen::folder;
  const auto place = BeneathOpen::folderPath;
  const std::vector<Case> cases = {
      {"data/real.txt", file, 0, 0},
      {"data", folder, 0, 0},
      {"data", place, 0, 0},
      // Links that stay inside.
      {"inward", file, ELOOP, 0},
      {"chain", file, ELOOP, 0},
      {"datalink/real.txt", file, ELOOP, 0},
      {"datalink", folder, ELOOP, 0},
      {"datalink", place, ELOOP, 0},
      // Links that lead out, or nowhere.
      {"outward", file, ELOOP, EXDEV},
      {"absolute", file, ELOOP, EXDEV},
      {"outAndBack", file, ELOOP, EXDEV},
      {"loop", file, ELOOP, ELOOP},
      // Paths that lead out, or are not plain components.
      {"../secret.txt", file, EXDEV, EXDEV},
      {"data/../../secret.txt", file, EXDEV, EXDEV},
      {"data/../data/real.txt", file, EXDEV, 0},
      {(root_.path() / "secret.txt").string(), file, EINVAL, EXDEV},
      {"./data/real.txt", file, EINVAL, 0},
      {"data//real.txt", file, EINVAL, 0},
      {"", file, EINVAL, EINVAL},
      {std::string("data/real.txt\0x", 15), file, EINVAL, EINVAL},
      // What is not there, or not what was asked for.
      {"data/none", file, ENOENT, ENOENT},
      {"data/real.txt/x", file, ENOTDIR, ENOTDIR},
      {"data/real.txt", folder, ENOTDIR, ENOTDIR},
  };
  for (const BeneathLinks links : {BeneathLinks::refused, BeneathLinks::followedInside}) {
    for (const Case& c : cases) {
      const bool refused = links == BeneathLinks::refused;
      SCOPED_TRACE(c.path + " as " + std::to_string(static_cast<int>(c.as)) +
                   (refused ? ", links refused" : ", links followed inside"));
      const int expected = refused ? c.linksRefused : c.linksFollowedInside;
      Opened opened;
      ASSERT_EQ(openBeneath(folder_.fd, c.path, c.as, links, opened.fd, GetParam()), expected);
      if (expected != 0) continue;
      ASSERT_GE(opened.fd, 0);
      EXPECT_EQ(::fcntl(opened.fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
      struct stat st {};
      ASSERT_EQ(::fstat(opened.fd, &st), 0);
      if (c.as == file) {
        EXPECT_EQ(contentsOf(opened.fd), "real");
      } else {
        EXPECT_TRUE(S_ISDIR(st.st_mode));
      }
    }
  }
}

// A FIFO opens at once, for the caller to refuse; a path that ends at a
// folder opens it, with links followed inside, for the caller to refuse too.
TEST_P(OpenBeneath, WhatIsNotARegularFileOpensWithoutWaiting) {
  for (const BeneathLinks links : {BeneathLinks::refused, BeneathLinks::followedInside}) {
    Opened fifo;
    ASSERT_EQ(openBeneath(folder_.fd, "fifo", BeneathOpen::readFile, links, fifo.fd, GetParam()), 0);
    struct stat st {};
    ASSERT_EQ(::fstat(fifo.fd, &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
  }
  for (const std::string path : {"data/..", "datalink/.", "data"}) {
    Opened folder;
    ASSERT_EQ(openBeneath(folder_.fd, path, BeneathOpen::readFile, BeneathLinks::followedInside, folder.fd, GetParam()),
              0)
        << path;
    struct stat st {};
    ASSERT_EQ(::fstat(folder.fd, &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode)) << path;
  }
}

}  // namespace
}  // namespace pollwick
