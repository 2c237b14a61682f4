#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/mount.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "pollwick/core/executor.hpp"
#include "pollwick/core/files.hpp"
#include "pollwick/core/json_impl.hpp"
#include "pollwick/core/settings.hpp"
#include "pollwick/core/trash.hpp"
#include "pollwick/core/xdg_folders.hpp"
#include "private_mounts.hpp"
#include "scoped_environment.hpp"
#include "test_paths.hpp"
#include "text_files.hpp"

namespace pollwick::settings_trash_test {
namespace fs = std::filesystem;
using testing::ScopedEnvironmentVariable;
using testing::TemporaryXDGFolders;

constexpr auto contents = testing::fileText;
constexpr auto put = testing::writeFileText;

std::vector<std::string> names(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// ---- XDG folders ----

TEST(XDGFolders, VariablesThatAreAbsoluteWinOthersFallBackToHome) {
  ScopedEnvironmentVariable home("HOME", "/home/someone");
  struct Case {
    std::optional<std::string> data, config, runtime;
    std::string expectedData, expectedConfig;
    std::optional<std::string> expectedRuntime;
  };
  const std::vector<Case> cases = {
      {"/d", "/c", "/r", "/d", "/c", "/r"},
      {std::nullopt, std::nullopt, std::nullopt, "/home/someone/.local/share", "/home/someone/.config", std::nullopt},
      {"", "", "", "/home/someone/.local/share", "/home/someone/.config", std::nullopt},
      {"relative/d", "relative/c", "relative/r", "/home/someone/.local/share", "/home/someone/.config", std::nullopt},
  };
  for (const auto& c : cases) {
    ScopedEnvironmentVariable data("XDG_DATA_HOME", c.data);
    ScopedEnvironmentVariable config("XDG_CONFIG_HOME", c.config);
    ScopedEnvironmentVariable runtime("XDG_RUNTIME_DIR", c.runtime);
    EXPECT_EQ(xdg::dataHome(), fs::path(c.expectedData));
    EXPECT_EQ(xdg::configHome(), fs::path(c.expectedConfig));
    EXPECT_EQ(xdg::runtimeDir(), c.expectedRuntime ? std::optional<fs::path>(*c.expectedRuntime) : std::nullopt);
    EXPECT_EQ(xdg::applicationDataFolder(), fs::path(c.expectedData) / "Pollwick");
    EXPECT_EQ(xdg::settingsFile(), fs::path(c.expectedConfig) / "Pollwick" / "settings.json");
    EXPECT_EQ(xdg::homeTrash(), fs::path(c.expectedData) / "Trash");
  }
}

// ---- Trash ----

TEST(Trash, MovesAFileAndRecordsWhereItCameFrom) {
  TemporaryXDGFolders folders;
  const fs::path item = folders.data() / "Pollwick" / "Captures" / "a b%ü.pollwickcapture";
  put(item, "capture");
  const Date deleted = Date::fromUnixSeconds(1'800'000'000.7);
  const TrashedItem trashed = moveToTrash(item, xdg::homeTrash(), deleted);

  EXPECT_FALSE(fs::exists(item));
  EXPECT_EQ(trashed.file, xdg::homeTrash() / "files" / "a b%ü.pollwickcapture");
  EXPECT_EQ(trashed.info, xdg::homeTrash() / "info" / "a b%ü.pollwickcapture.trashinfo");
  EXPECT_EQ(contents(trashed.file), "capture");

  char local[32];
  const std::time_t seconds = 1'800'000'000;
  std::tm tm{};
  ::localtime_r(&seconds, &tm);
  std::strftime(local, sizeof local, "%Y-%m-%dT%H:%M:%S", &tm);
  const std::string expectedPath =
      trashInfoEscapedPath((folders.data() / "Pollwick" / "Captures").string()) + "/a%20b%25%C3%BC.pollwickcapture";
  EXPECT_EQ(contents(trashed.info),
            "[Trash Info]\nPath=" + expectedPath + "\nDeletionDate=" + std::string(local) + "\n");

  struct stat st {};
  ASSERT_EQ(::stat((xdg::homeTrash() / "files").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(trashed.info.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(Trash, EscapesEverythingButUnreservedCharactersAndSlashes) {
  EXPECT_EQ(trashInfoEscapedPath("/a-z_A.Z~0!*'()/9"), "/a-z_A.Z~0!*'()/9");
  EXPECT_EQ(trashInfoEscapedPath("/x y/%/#?;:@&=+$,[]\n"), "/x%20y/%25/%23%3F%3B%3A%40%26%3D%2B%24%2C%5B%5D%0A");
  EXPECT_EQ(trashInfoEscapedPath("/\xff"), "/%FF");
}

TEST(Trash, TakenNamesGetANumberAndFoldersAndLinksMoveWhole) {
  TemporaryXDGFolders folders;
  const fs::path trash = xdg::homeTrash();
  const fs::path first = folders.root() / "one" / "x.pollwickext";
  const fs::path second = folders.root() / "two" / "x.pollwickext";
  const fs::path third = folders.root() / "three" / "x.pollwickext";
  put(first / "extension.json", "1");
  put(second / "extension.json", "2");
  fs::create_directories(third.parent_path());
  fs::create_symlink(first, third);  // moved as a link, never followed
  // A stray file in files/ without a record still blocks its name.
  put(trash / "files" / "x.3.pollwickext", "stray");

  EXPECT_EQ(moveToTrash(first, trash).file, trash / "files" / "x.pollwickext");
  EXPECT_EQ(moveToTrash(second, trash).file, trash / "files" / "x.2.pollwickext");
  const TrashedItem link = moveToTrash(third, trash);
  EXPECT_EQ(link.file, trash / "files" / "x.4.pollwickext");
  EXPECT_TRUE(fs::is_symlink(link.file));
  EXPECT_EQ(contents(trash / "files" / "x.2.pollwickext" / "extension.json"), "2");
  EXPECT_EQ(names(trash / "info"),
            (std::vector<std::string>{"x.2.pollwickext.trashinfo", "x.4.pollwickext.trashinfo", "x.pollwickext.trashinfo"}));
  EXPECT_EQ(contents(trash / "files" / "x.3.pollwickext"), "stray");
}

TEST(Trash, AFailedMoveLeavesTheItemAndNoRecord) {
  TemporaryXDGFolders folders;
  const fs::path trash = xdg::homeTrash();
  // Missing item.
  try {
    moveToTrash(folders.root() / "missing.json", trash);
    FAIL() << "no failure";
  } catch (const FileSystemFailure& failure) {
    EXPECT_EQ(failure.error.code, ENOENT);
    EXPECT_EQ(failure.error.operation, "move to the Trash");
  }
  // A folder cannot move into the trash inside it: rename refuses, and the
  // record claimed for it is taken back.
  put(folders.data() / "keep.txt", "kept");
  EXPECT_THROW(moveToTrash(folders.data(), trash), FileSystemFailure);
  EXPECT_EQ(contents(folders.data() / "keep.txt"), "kept");
  EXPECT_TRUE(names(trash / "info").empty());
  EXPECT_TRUE(names(trash / "files").empty());
}

// On another mount than the home trash, an item goes to the trash at the
// top of its own mount, recorded by its path from there: .Trash/<uid> when
// .Trash is a sticky folder (not a link) of root's, else .Trash-<uid>, made
// 0700, when no one else can rename in the top folder. A bind mount of a
// folder of the home trash's file system is another mount too. Where no
// trash can be made (read-only) or none may be used (.Trash-<uid> a link or
// not private, a top others can rename in) the move fails and the item
// stays.
TEST(Trash, AnItemOnAnotherMountGoesToTheTrashAtTheTopOfItsMount) {
  if (const std::string why = testing::privateMountsUnavailable(); !why.empty()) POLLWICK_SKIP_FOR_WANT(why);
  TemporaryXDGFolders folders;
  const std::string uid = std::to_string(::geteuid());
  struct Case {
    const char* name;
    std::function<void(const fs::path& top)> prepare;
    std::string trash;  // beneath the top; empty: the move fails
    int code = 0;
    std::string unsafe;  // why no trash folder may be used ("{0}": the top)
  };
  const auto openToAll = [](const fs::path& top) { fs::permissions(top, fs::perms::all); };
  const std::vector<Case> cases{
      {"no .Trash", [](const fs::path&) {}, ".Trash-" + uid},
      {"a sticky .Trash",
       [](const fs::path& top) {
         fs::create_directory(top / ".Trash");
         fs::permissions(top / ".Trash", fs::perms::all | fs::perms::sticky_bit);
       },
       ".Trash/" + uid},
      {"a .Trash without the sticky bit", [](const fs::path& top) { fs::create_directory(top / ".Trash"); },
       ".Trash-" + uid},
      {"a .Trash that links to a sticky folder",
       [](const fs::path& top) {
         fs::create_directory(top / "shared");
         fs::permissions(top / "shared", fs::perms::all | fs::perms::sticky_bit);
         fs::create_directory_symlink(top / "shared", top / ".Trash");
       },
       ".Trash-" + uid},
      {"a .Trash-<uid> that is a link",
       [uid](const fs::path& top) {
         fs::create_directory(top / "elsewhere");
         fs::create_directory_symlink(top / "elsewhere", top / (".Trash-" + uid));
       },
       "", ENOTDIR, "“{0}/.Trash-" + uid + "” is a link"},
      {"a .Trash-<uid> others may enter",
       [uid](const fs::path& top) {
         fs::create_directory(top / (".Trash-" + uid));
         fs::permissions(top / (".Trash-" + uid), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
       },
       "", EACCES, "“{0}/.Trash-" + uid + "” can be opened by others"},
      {"a read-only file system", [](const fs::path& top) { ASSERT_TRUE(testing::remountReadOnly(top)); }, "", EROFS},
      // Without the sticky bit, anyone may rename .Trash-<uid> in the top.
      {"a top open to all", openToAll, "", EACCES, "“{0}” lets others rename what is in it"},
      {"a top open to all, with a .Trash without the sticky bit",
       [&](const fs::path& top) {
         openToAll(top);
         fs::create_directory(top / ".Trash");
       },
       "", EACCES, "“{0}/.Trash” lacks the sticky bit; “{0}” lets others rename what is in it"},
      {"a top open to all, with a .Trash that is a link",
       [&](const fs::path& top) {
         openToAll(top);
         fs::create_directory_symlink("/tmp", top / ".Trash");
       },
       "", EACCES, "“{0}/.Trash” is a link; “{0}” lets others rename what is in it"},
      {"a top open to all, with a sticky .Trash of root's",
       [&](const fs::path& top) {
         openToAll(top);
         fs::create_directory(top / ".Trash");
         fs::permissions(top / ".Trash", fs::perms::all | fs::perms::sticky_bit);
       },
       ".Trash/" + uid},
  };
  EXPECT_EQ(testing::failureInPrivateMounts([&] {
              const Date deleted = Date::fromUnixSeconds(1'800'000'000);
              for (const Case& c : cases) {
                SCOPED_TRACE(c.name);
                const fs::path top = folders.root() / "usb";
                fs::create_directories(top);
                if (!testing::mountTmpfs(top)) ADD_FAILURE() << "mount: " << std::strerror(errno);
                const fs::path item = top / "sub dir" / "a b.pollwick";
                put(item / "manifest.json", "{}");
                c.prepare(top);
                if (c.trash.empty()) {
                  try {
                    (void)moveToTrash(item, xdg::homeTrash(), deleted);
                    ADD_FAILURE() << "moved";
                  } catch (const FileSystemFailure& failure) {
                    EXPECT_EQ(failure.error.code, c.code);
                    const std::string unsafe = fmt::format(fmt::runtime(c.unsafe), top.string());
                    EXPECT_EQ(failure.error.unsafeTrashFolder, unsafe);
                    if (!unsafe.empty()) {
                      EXPECT_EQ(failure.error.message(),
                                fmt::format("Couldn't move “{}” to the Trash: this disk's trash folder isn't safe to "
                                            "use ({}).",
                                            item.string(), unsafe));
                    }
                  }
                  EXPECT_EQ(contents(item / "manifest.json"), "{}");
                  EXPECT_FALSE(fs::exists(top / (".Trash-" + uid) / "files" / "a b.pollwick"));
                } else {
                  const TrashedItem trashed = moveToTrash(item, xdg::homeTrash(), deleted);
                  EXPECT_EQ(trashed.file, top / c.trash / "files" / "a b.pollwick");
                  EXPECT_EQ(contents(trashed.file / "manifest.json"), "{}");
                  EXPECT_NE(contents(top / c.trash / "info" / "a b.pollwick.trashinfo")
                                .find("\nPath=sub%20dir/a%20b.pollwick\n"),
                            std::string::npos);
                  struct stat st {};
                  EXPECT_EQ(::stat((top / c.trash).c_str(), &st), 0);
                  EXPECT_EQ(st.st_mode & 0777, 0700u);
                }
                EXPECT_FALSE(fs::exists(xdg::homeTrash() / "files"));
                EXPECT_EQ(::umount2(top.c_str(), MNT_DETACH), 0);
              }
              // A bind mount on the home trash's own file system.
              const fs::path bound = folders.root() / "bound";
              put(folders.root() / "real" / "x.txt", "x");
              fs::create_directories(bound);
              EXPECT_TRUE(testing::bindMount(folders.root() / "real", bound));
              EXPECT_EQ(moveToTrash(bound / "x.txt", xdg::homeTrash(), deleted).file,
                        bound / (".Trash-" + uid) / "files" / "x.txt");
              EXPECT_EQ(contents(folders.root() / "real" / (".Trash-" + uid) / "files" / "x.txt"), "x");
              // The home trash's own mount: the home trash, by the absolute path.
              put(folders.root() / "home.txt", "h");
              EXPECT_EQ(moveToTrash(folders.root() / "home.txt", xdg::homeTrash(), deleted).file,
                        xdg::homeTrash() / "files" / "home.txt");
              return !::testing::Test::HasFailure();
            }),
            "");
}

// Who may rename in a mount's trash folders, from the owner and mode fstat
// gives: only root's sticky .Trash holds .Trash/<uid> (its owner could
// rename the user's folder in it), and .Trash-<uid> only goes in a top
// folder no one else can rename in.
TEST(Trash, AMountsTrashFolderIsUsedOnlyWhereNoOtherUserCanRenameInIt) {
  constexpr uid_t me = 1000;
  constexpr uid_t other = 1001;
  struct Case {
    TrashFolderRole role;
    uid_t owner;
    mode_t mode;
    std::optional<std::string> fault;
  };
  using R = TrashFolderRole;
  const std::optional<std::string> ok;
  const std::vector<Case> cases{
      {R::sharedTrash, 0, S_IFDIR | 01777, ok},
      {R::sharedTrash, 0, S_IFDIR | 01700, ok},
      {R::sharedTrash, me, S_IFDIR | 01777, "isn't owned by root"},
      {R::sharedTrash, other, S_IFDIR | 01777, "isn't owned by root"},
      {R::sharedTrash, 0, S_IFDIR | 0777, "lacks the sticky bit"},
      {R::sharedTrash, 0, S_IFLNK | 01777, "isn't a folder"},
      {R::topFolder, 0, S_IFDIR | 01777, ok},
      {R::topFolder, 0, S_IFDIR | 0755, ok},
      {R::topFolder, me, S_IFDIR | 0700, ok},
      {R::topFolder, me, S_IFDIR | 01777, ok},
      {R::topFolder, me, S_IFDIR | 0777, "lets others rename what is in it"},
      {R::topFolder, 0, S_IFDIR | 0775, "lets others rename what is in it"},
      {R::topFolder, 0, S_IFDIR | 0757, "lets others rename what is in it"},
      {R::topFolder, other, S_IFDIR | 01777, "belongs to another user"},
      {R::topFolder, other, S_IFDIR | 0700, "belongs to another user"},
      {R::ownTrash, me, S_IFDIR | 0700, ok},
      {R::ownTrash, me, S_IFDIR | 0755, ok},
      {R::ownTrash, me, S_IFDIR | 0770, "lets others write in it"},
      {R::ownTrash, 0, S_IFDIR | 0700, "isn't yours"},
      {R::ownTrash, me, S_IFREG | 0700, "isn't a folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("role {} owner {} mode {:o}", static_cast<int>(c.role), c.owner, c.mode));
    EXPECT_EQ(trashFolderFault(c.role, c.owner, c.mode, me), c.fault);
  }
  // Root's own trash on a disk: root owns the shared .Trash and the top.
  EXPECT_EQ(trashFolderFault(R::topFolder, 0, S_IFDIR | 0755, 0), ok);
  EXPECT_EQ(trashFolderFault(R::ownTrash, 0, S_IFDIR | 0700, 0), ok);
}

// Swaps two names of one file system (RENAME_EXCHANGE) in a child process,
// again and again until it is stopped (at most `seconds`); the constructor
// returns once the first swap is done.
class NameSwapper {
 public:
  NameSwapper(const fs::path& first, const fs::path& second, unsigned seconds = 60) {
    int started[2];
    if (::pipe(started) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      ::alarm(seconds);
      ::close(started[0]);
      bool told = false;
      for (;;) {
        if (::renameat2(AT_FDCWD, first.c_str(), AT_FDCWD, second.c_str(), RENAME_EXCHANGE) == 0 && !told) {
          told = ::write(started[1], "s", 1) == 1;
        }
      }
    }
    ::close(started[1]);
    char byte = 0;
    running_ = pid_ > 0 && ::read(started[0], &byte, 1) == 1;
    ::close(started[0]);
  }
  NameSwapper(const NameSwapper&) = delete;
  NameSwapper& operator=(const NameSwapper&) = delete;
  ~NameSwapper() { stop(); }
  bool running() const { return running_; }
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  bool running_ = false;
};

// A mount's trash folder swapped for a link to another folder while items
// move (a second process swapping the two names as fast as it can): each
// item lands in a trash folder that was checked, or its move fails and it
// stays; never in the folder the link leads to. The test runs as root (in
// CI, and in the private mount namespace, as root of its own user namespace
// where needed), who may rename anything: the swapper stands in for another
// user who could rename in the folder, and what is asserted is where items
// land; who may rename is the checks' matter, tested above.
TEST(Trash, AMountsTrashSwappedForALinkMidMoveNeverTakesTheItemElsewhere) {
  if (const std::string why = testing::privateMountsUnavailable(); !why.empty()) POLLWICK_SKIP_FOR_WANT(why);
  TemporaryXDGFolders folders;
  const std::string uid = std::to_string(::geteuid());
  constexpr int tries = 300;
  struct Case {
    const char* name;
    std::string swapped;  // beneath the top
    bool sharedTrash;     // a sticky .Trash of root's
  };
  const std::vector<Case> cases{{".Trash/<uid>", ".Trash/" + uid, true}, {".Trash-<uid>", ".Trash-" + uid, false}};
  EXPECT_EQ(testing::failureInPrivateMounts([&] {
              for (const Case& c : cases) {
                SCOPED_TRACE(c.name);
                const fs::path top = folders.root() / "usb";
                fs::create_directories(top);
                if (!testing::mountTmpfs(top)) ADD_FAILURE() << "mount: " << std::strerror(errno);
                if (c.sharedTrash) {
                  fs::create_directory(top / ".Trash");
                  fs::permissions(top / ".Trash", fs::perms::all | fs::perms::sticky_bit);
                }
                const fs::path items = top / "items";
                fs::create_directories(items);
                EXPECT_EQ(trashFolderFor(items / "x", xdg::homeTrash()).folder, top / c.swapped);
                const fs::path decoy = top / "decoy";
                fs::create_directories(decoy / "files");
                fs::create_directories(decoy / "info");
                fs::create_directory_symlink(decoy, top / "link");

                std::vector<TrashedItem> moved;
                std::vector<int> stayed;
                {
                  NameSwapper swapper(top / c.swapped, top / "link");
                  EXPECT_TRUE(swapper.running());
                  for (int i = 0; i < tries; ++i) {
                    const fs::path item = items / fmt::format("{}.txt", i);
                    put(item, std::to_string(i));
                    try {
                      moved.push_back(moveToTrash(item, xdg::homeTrash()));
                    } catch (const FileSystemFailure&) {
                      stayed.push_back(i);
                    }
                  }
                }
                if (fs::is_symlink(top / c.swapped)) {
                  EXPECT_EQ(::renameat2(AT_FDCWD, (top / c.swapped).c_str(), AT_FDCWD, (top / "link").c_str(),
                                        RENAME_EXCHANGE),
                            0);
                }
                EXPECT_TRUE(names(decoy / "files").empty());
                EXPECT_TRUE(names(decoy / "info").empty());
                for (const TrashedItem& trashed : moved) {
                  const std::string number = trashed.file.stem().string();
                  EXPECT_EQ(contents(trashed.file), number);
                  EXPECT_TRUE(fs::exists(trashed.info));
                  // Only the trash checked, or the private one it gives way to.
                  const fs::path folder = trashed.file.parent_path().parent_path();
                  EXPECT_TRUE(folder == top / c.swapped || folder == top / (".Trash-" + uid)) << folder;
                }
                for (const int i : stayed) EXPECT_EQ(contents(items / fmt::format("{}.txt", i)), std::to_string(i));
                std::size_t inTrash = names(top / c.swapped / "files").size();
                if (c.sharedTrash && fs::exists(top / (".Trash-" + uid))) {
                  inTrash += names(top / (".Trash-" + uid) / "files").size();
                }
                EXPECT_EQ(inTrash, moved.size());
                EXPECT_EQ(moved.size() + stayed.size(), static_cast<std::size_t>(tries));
                EXPECT_EQ(::umount2(top.c_str(), MNT_DETACH), 0);
              }
              return !::testing::Test::HasFailure();
            }),
            "");
}

// ---- Moving an unreadable file aside ----

TEST(MoveAsideUnreadable, NamesTheCopyByUTCTimeAndNeverReplaces) {
  testing::TemporaryFolder folder;
  const fs::path file = folder.path() / "transfer-notes.json";
  const Date when = Date::fromUnixSeconds(1'797'458'584.9);  // 2026-12-16T22:03:04Z
  put(file, "one");
  EXPECT_EQ(moveAsideUnreadable(file, when), folder.path() / "transfer-notes.unreadable-20261216-220304.json");
  put(file, "two");
  EXPECT_EQ(moveAsideUnreadable(file, when), folder.path() / "transfer-notes.unreadable-20261216-220304-2.json");
  EXPECT_EQ(contents(folder.path() / "transfer-notes.unreadable-20261216-220304.json"), "one");
  EXPECT_EQ(contents(folder.path() / "transfer-notes.unreadable-20261216-220304-2.json"), "two");
  EXPECT_THROW(moveAsideUnreadable(file, when), FileSystemFailure);
}

// ---- Settings ----

class SettingsTest : public ::testing::Test {
 protected:
  TemporaryXDGFolders folders_;
  std::shared_ptr<ManualExecutor> executor_ = std::make_shared<ManualExecutor>();
  fs::path file_ = xdg::settingsFile();
};

TEST_F(SettingsTest, ChangesOfOneTurnAreWrittenOnceAndReadBack) {
  {
    Settings settings(file_, executor_);
    std::vector<std::string> heard;
    Connection c = settings.changed().connect([&](const std::string& key) { heard.push_back(key); });
    settings.setBoolean("storeLargeInboundPayloads", false);
    settings.setTexts("favorites", {"046D:C52B", "1209:0001#A/1"});
    settings.setInteger("consoleHeight", 120);
    settings.setText("hexByteOrder", "little");
    settings.setNumber("zoom", 1.5);
    EXPECT_EQ(executor_->pendingCount(), 1u);
    EXPECT_FALSE(fs::exists(file_));
    EXPECT_EQ(executor_->runReady(), 1u);
    ASSERT_TRUE(fs::exists(file_));
    EXPECT_FALSE(settings.hasPendingWrite());
    EXPECT_EQ(heard, (std::vector<std::string>{"storeLargeInboundPayloads", "favorites", "consoleHeight",
                                               "hexByteOrder", "zoom"}));
    // Equal values change nothing and schedule nothing.
    settings.setBoolean("storeLargeInboundPayloads", false);
    settings.setTexts("favorites", {"046D:C52B", "1209:0001#A/1"});
    EXPECT_EQ(executor_->pendingCount(), 0u);
    EXPECT_EQ(heard.size(), 5u);
    // A removal is a change.
    settings.remove("zoom");
    settings.remove("zoom");
    EXPECT_EQ(heard.size(), 6u);
    EXPECT_EQ(executor_->runReady(), 1u);
  }
  const json::Value written = json::parse(contents(file_));
  EXPECT_EQ(written, json::parse(R"({"consoleHeight":120,"favorites":["046D:C52B","1209:0001#A/1"],)"
                                 R"("hexByteOrder":"little","storeLargeInboundPayloads":false})"));
  Settings again(file_, executor_);
  EXPECT_EQ(again.boolean("storeLargeInboundPayloads"), false);
  EXPECT_EQ(again.texts("favorites"), (std::vector<std::string>{"046D:C52B", "1209:0001#A/1"}));
  EXPECT_EQ(again.integer("consoleHeight"), 120);
  EXPECT_EQ(again.text("hexByteOrder"), "little");
  EXPECT_FALSE(again.contains("zoom"));
}

TEST_F(SettingsTest, ValuesOfAnotherTypeReadAsAbsent) {
  put(file_, R"({"b": 1, "i": 1.5, "big": 18446744073709551615, "t": ["x"], "l": ["x", 2], "n": "1", "ok": [] })");
  Settings settings(file_, executor_);
  EXPECT_EQ(settings.boolean("b"), std::nullopt);
  EXPECT_EQ(settings.integer("i"), std::nullopt);
  EXPECT_EQ(settings.integer("big"), std::nullopt);
  EXPECT_EQ(settings.number("i"), 1.5);
  EXPECT_EQ(settings.text("t"), std::nullopt);
  EXPECT_EQ(settings.texts("l"), std::nullopt);
  EXPECT_EQ(settings.number("n"), std::nullopt);
  EXPECT_EQ(settings.texts("ok"), std::vector<std::string>{});
  EXPECT_EQ(settings.boolean("absent"), std::nullopt);
  EXPECT_TRUE(settings.contains("b"));
}

TEST_F(SettingsTest, AnUnreadableFileIsMovedAsideBeforeTheFirstWrite) {
  const std::vector<std::string> bad = {"{\"favorites\": [", "[1, 2]", "\"text\"", std::string("{\"a\":\0}", 8)};
  for (const std::string& text : bad) {
    fs::remove_all(file_.parent_path());
    put(file_, text);
    Settings settings(file_, executor_);
    EXPECT_FALSE(settings.contains("favorites"));
    std::vector<fs::path> moved;
    Connection c = settings.unreadableMoved().connect([&](const fs::path& p) { moved.push_back(p); });
    executor_->runReady();
    EXPECT_EQ(contents(file_), text) << "untouched until something is written";
    settings.setBoolean("showConsole", true);
    executor_->runReady();
    ASSERT_EQ(moved.size(), 1u);
    EXPECT_EQ(contents(moved[0]), text);
    EXPECT_TRUE(std::regex_match(moved[0].filename().string(), std::regex(R"(settings\.unreadable-\d{8}-\d{6}\.json)")));
    EXPECT_EQ(json::parse(contents(file_)), json::parse(R"({"showConsole":true})"));
    // Only once: later writes replace our own file.
    settings.setBoolean("showConsole", false);
    executor_->runReady();
    EXPECT_EQ(moved.size(), 1u);
    EXPECT_EQ(names(file_.parent_path()).size(), 2u);
  }
}

TEST_F(SettingsTest, AFailedWriteIsReportedAndStaysPending) {
  put(folders_.config() / "Pollwick", "a file where the folder should be");
  Settings settings(file_, executor_);
  std::vector<FileSystemError> failures;
  Connection c = settings.writeFailed().connect([&](const FileSystemError& e) { failures.push_back(e); });
  settings.setText("remoteLabPort", "");
  executor_->runReady();
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].operation, "write");
  EXPECT_TRUE(settings.hasPendingWrite());
  fs::remove(folders_.config() / "Pollwick");
  EXPECT_TRUE(settings.flush());
  EXPECT_EQ(json::parse(contents(file_)), json::parse(R"({"remoteLabPort":""})"));
}

TEST_F(SettingsTest, WritesAtOnceWhenTheExecutorIsStoppedAndWhenDestroyed) {
  {
    Settings settings(file_, executor_);
    settings.setInteger("consoleHeight", 200);
    EXPECT_FALSE(fs::exists(file_));
  }
  EXPECT_EQ(json::parse(contents(file_)), json::parse(R"({"consoleHeight":200})"));
  executor_->stop();
  Settings settings(file_, executor_);
  settings.setInteger("consoleHeight", 300);
  EXPECT_EQ(json::parse(contents(file_)), json::parse(R"({"consoleHeight":300})"));
}

TEST_F(SettingsTest, AValueThatCannotBeWrittenIsRefusedAndNothingStored) {
  Settings settings(file_, executor_);
  EXPECT_THROW(settings.setNumber("x", std::numeric_limits<double>::quiet_NaN()), json::JSONFailure);
  EXPECT_THROW(settings.setText("y", "\xff"), json::JSONFailure);
  EXPECT_FALSE(settings.contains("x"));
  EXPECT_FALSE(settings.contains("y"));
  EXPECT_FALSE(settings.hasPendingWrite());
}

}  // namespace pollwick::settings_trash_test
