// The Remote Lab's folder of files on their way: the fixed name per user
// while it is ours, emptied; a private new folder beside it whenever what
// sits under that name is a link, someone else's or open to others.

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "external_tools.hpp"
#include "pollwick/app_remote_host/transfer_folder.hpp"

namespace pollwick::transfer_folder_test {

namespace fs = std::filesystem;

unsigned mode(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

void write(const fs::path& path) { std::ofstream(path) << "left over"; }

TEST(RemoteLabTransferFolder, TheFixedNameWhileOursEmptiedElseANewPrivateFolder) {
  testing::TemporaryFolder base;
  ASSERT_FALSE(base.path().empty());
  const fs::path fixed = base.path() / ("Pollwick-RemoteLab-" + std::to_string(::getuid()));

  // Made fresh: private whatever the umask.
  const mode_t umask = ::umask(0);
  const fs::path fresh = remote_host::takeTransferFolder(base.path());
  ::umask(umask);
  EXPECT_EQ(fresh, fixed);
  EXPECT_EQ(mode(fixed), 0700u);

  // Taken again: what an earlier run left is gone, and a link in it goes
  // without what it names.
  const fs::path outside = base.path() / "outside";
  fs::create_directory(outside);
  write(outside / "kept");
  fs::create_directory(fixed / "upload");
  write(fixed / "upload" / "part");
  fs::create_directory_symlink(outside, fixed / "link");
  EXPECT_EQ(remote_host::takeTransferFolder(base.path()), fixed);
  EXPECT_TRUE(fs::is_empty(fixed));
  EXPECT_TRUE(fs::exists(outside / "kept"));

  struct Case {
    const char* what;
    void (*place)(const fs::path& fixed, const fs::path& outside);
  };
  const Case cases[] = {
      {"a link to a folder of ours", [](const fs::path& f, const fs::path& o) { fs::create_directory_symlink(o, f); }},
      {"a folder others may open",
       [](const fs::path& f, const fs::path&) {
         fs::create_directory(f);
         ::chmod(f.c_str(), 0755);
         write(f / "theirs");
       }},
      {"a file", [](const fs::path& f, const fs::path&) { write(f); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(fixed);
    c.place(fixed, outside);
    const fs::path taken = remote_host::takeTransferFolder(base.path());
    EXPECT_NE(taken, fixed);
    EXPECT_EQ(taken.parent_path(), base.path());
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(taken)));
    EXPECT_EQ(mode(taken), 0700u);
    EXPECT_TRUE(fs::is_empty(taken));
    // Nothing under the fixed name, nor what it leads to, was touched.
    EXPECT_TRUE(fs::exists(outside / "kept"));
    if (fs::is_directory(fs::symlink_status(fixed))) {
      EXPECT_TRUE(fs::exists(fixed / "theirs"));
    }
  }
}

}  // namespace pollwick::transfer_folder_test
