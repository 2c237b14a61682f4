#include <grp.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "child_process.hpp"

#include "failing_random_source.hpp"
#include "pollwick/core/files.hpp"
#include "pollwick/core/missing_file.hpp"

namespace pollwick {
namespace {

namespace fs = std::filesystem;

// Sets an environment variable (or unsets it with nullopt) for the life of
// the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// Sets the process umask for the life of the object.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(old_); }

 private:
  mode_t old_;
};

mode_t modeOf(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// Every test works in its own folder, made here and removed afterwards, with
// XDG_RUNTIME_DIR and TMPDIR pointing into it.
class Files : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "pollwick-files-test-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    fs::create_directory(root_ / "runtime");
    fs::create_directory(root_ / "tmp");
    runtime_.emplace("XDG_RUNTIME_DIR", (root_ / "runtime").string());
    tmp_.emplace("TMPDIR", (root_ / "tmp").string());
  }
  void TearDown() override {
    runtime_.reset();
    tmp_.reset();
    std::error_code ignored;
    fs::permissions(root_, fs::perms::owner_all, ignored);
    fs::remove_all(root_, ignored);
  }

  static std::string contents(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Entries of a folder whose names start with ".tmp-".
  static int temporaryFiles(const fs::path& folder) {
    int n = 0;
    for (const auto& e : fs::directory_iterator(folder)) {
      if (e.path().filename().string().rfind(".tmp-", 0) == 0) ++n;
    }
    return n;
  }
  static FileSystemError failureOf(const std::function<void()>& operation) {
    try {
      operation();
    } catch (const FileSystemFailure& f) {
      EXPECT_EQ(std::string(f.what()), f.error.message());
      return f.error;
    }
    ADD_FAILURE() << "the operation did not fail";
    return {};
  }

  fs::path root_;
  std::optional<ScopedEnv> runtime_;
  std::optional<ScopedEnv> tmp_;
};

TEST_F(Files, AtomicWriteCreatesAndReplacesLeavingNoTemporaryFile) {
  const fs::path target = root_ / "settings.json";
  writeFileAtomically(target, std::string_view("first"));
  EXPECT_EQ(contents(target), "first");
  writeFileAtomically(target, std::string_view("second, longer"));
  EXPECT_EQ(contents(target), "second, longer");
  const Bytes binary{0x00, 0xFF, 0x0A, 0x00};
  writeFileAtomically(target, ByteSpan(binary));
  EXPECT_EQ(readFileLimited(target, 4), binary);
  writeFileAtomically(target, std::string_view());
  EXPECT_EQ(fs::file_size(target), 0u);
  EXPECT_EQ(temporaryFiles(root_), 0);
}

TEST_F(Files, AtomicWriteWritesLargeDataWhole) {
  std::string big(3 * 1024 * 1024 + 17, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 4096);
  const fs::path target = root_ / "big.bin";
  writeFileAtomically(target, big);
  EXPECT_EQ(contents(target), big);
}

TEST_F(Files, AtomicWriteFailsCleanly) {
  // Into a missing folder.
  const fs::path missing = root_ / "missing" / "file.json";
  const FileSystemError error = failureOf([&] { writeFileAtomically(missing, std::string_view("x")); });
  EXPECT_EQ(error.code, ENOENT);
  EXPECT_EQ(error.path, missing.string());
  EXPECT_EQ(error.message(), "Couldn't write “" + missing.string() + "”: No such file or directory.");

  // Over a folder: the rename fails, the old entry stays, no temporary file is left.
  const fs::path folderTarget = root_ / "folder";
  fs::create_directory(folderTarget);
  fs::path inside = folderTarget / "keep";
  writeFileAtomically(inside, std::string_view("kept"));
  failureOf([&] { writeFileAtomically(folderTarget, std::string_view("x")); });
  EXPECT_TRUE(fs::is_directory(folderTarget));
  EXPECT_EQ(contents(inside), "kept");
  EXPECT_EQ(temporaryFiles(root_), 0);

  // A path naming no file.
  EXPECT_EQ(failureOf([&] { writeFileAtomically(root_ / "", std::string_view("x")); }).code, EISDIR);
}

// Root passes every permission check, so as root the writes run in a child
// that became the user nobody, whose folder it is.
TEST_F(Files, AtomicWriteIntoAReadOnlyFolderLeavesTheOldFile) {
  const fs::path folder = root_ / "locked";
  fs::create_directory(folder);
  const fs::path target = folder / "data";
  std::optional<std::pair<uid_t, gid_t>> user;
  if (::geteuid() == 0) {
    const passwd* nobody = ::getpwnam("nobody");
    if (nobody == nullptr || nobody->pw_uid == 0) {
      GTEST_SKIP() << "running as root and can't become the user nobody, whom folder permissions refuse";
    }
    user.emplace(nobody->pw_uid, nobody->pw_gid);
    ASSERT_EQ(::chown(folder.c_str(), user->first, user->second), 0);
    ASSERT_EQ(::chmod(root_.c_str(), 0711), 0);  // nobody passes through the test's folder
  }
  EXPECT_EQ(testing::failureInChild([&] {
              if (user && (::setgroups(0, nullptr) != 0 || ::setgid(user->second) != 0 || ::setuid(user->first) != 0)) {
                std::cerr << "could not become the user nobody\n";
                return false;
              }
              writeFileAtomically(target, std::string_view("old"));
              fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
              int code = 0;
              try {
                writeFileAtomically(target, std::string_view("new"));
              } catch (const FileSystemFailure& f) {
                code = f.error.code;
              }
              fs::permissions(folder, fs::perms::owner_all);
              const std::string left = contents(target);
              const int temporary = temporaryFiles(folder);
              if (code == EACCES && left == "old" && temporary == 0) return true;
              std::cerr << fmt::format("the write failed with errno {} (wanted EACCES), left \"{}\" and {} temporary files\n",
                                       code, left, temporary);
              return false;
            }),
            "");
}

// Root passes the permission check above, so this one fails after the
// temporary file was made and partly written (the file-size limit stops the
// write), wherever it runs: the old file stays as it was and the temporary
// file is removed.
TEST_F(Files, AtomicWriteFailingHalfWayLeavesTheOldFileAndNoTemporaryFile) {
  const fs::path target = root_ / "identity";
  writeFileAtomically(target, std::string_view("old"), privateFileMode);
  const std::string big(64 * 1024, 'x');

  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  struct rlimit small = saved;
  small.rlim_cur = 1024;
  const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  std::optional<FileSystemError> error;
  try {
    writeFileAtomically(target, big);
  } catch (const FileSystemFailure& f) {
    error = f.error;
  }
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, oldHandler);

  ASSERT_TRUE(error.has_value()) << "the write did not fail";
  EXPECT_EQ(error->code, EFBIG);
  EXPECT_EQ(error->operation, "write");
  EXPECT_EQ(contents(target), "old");
  EXPECT_EQ(modeOf(target), 0600u);
  EXPECT_EQ(temporaryFiles(root_), 0);
}

TEST_F(Files, AtomicWriteWithoutARandomSourceFailsAsAFileError) {
  const fs::path target = root_ / "settings.json";
  writeFileAtomically(target, std::string_view("old"));
  {
    testing::FailingRandomSource failing(ENOSYS);
    const FileSystemError error = failureOf([&] { writeFileAtomically(target, std::string_view("new")); });
    EXPECT_EQ(error, (FileSystemError{"write", target.string(), ENOSYS, {}, std::nullopt}));
    EXPECT_EQ(error.message(), "Couldn't write “" + target.string() + "”: Function not implemented.");
  }
  EXPECT_EQ(contents(target), "old");
  EXPECT_EQ(temporaryFiles(root_), 0);
}

// A rewritten file keeps its permission bits; a new one gets the mode asked
// for, less the umask.
TEST_F(Files, AtomicWriteKeepsTheModeOfAnExistingFileAndGivesNewFilesTheirs) {
  struct Case {
    const char* name;
    std::optional<mode_t> existing;  // the target's mode before the write; none: no target
    fs::perms newFileMode;
    mode_t umask;
    mode_t expected;
  };
  const Case cases[] = {
      {"new, default mode", std::nullopt, defaultFileMode, 022, 0644},
      {"new, default mode, umask 027", std::nullopt, defaultFileMode, 027, 0640},
      {"new, private", std::nullopt, privateFileMode, 022, 0600},
      {"new, private, umask 0", std::nullopt, privateFileMode, 0, 0600},
      {"private file rewritten", 0600, defaultFileMode, 022, 0600},
      {"group-writable file rewritten (umask would take a bit)", 0664, defaultFileMode, 022, 0664},
      {"the existing mode wins over the new-file mode", 0640, privateFileMode, 022, 0640},
      {"read-only file rewritten", 0400, defaultFileMode, 022, 0400},
      {"set-user-ID is not carried over", 04755, defaultFileMode, 022, 0755},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path target = root_ / "mode-test";
    fs::remove(target);
    if (c.existing) {
      writeFileAtomically(target, std::string_view("old"));
      ASSERT_EQ(::chmod(target.c_str(), *c.existing), 0);
    }
    {
      ScopedUmask mask(c.umask);
      writeFileAtomically(target, std::string_view("new"), c.newFileMode);
    }
    EXPECT_EQ(contents(target), "new");
    EXPECT_EQ(modeOf(target), c.expected);
  }
  EXPECT_EQ(temporaryFiles(root_), 0);

  // Through a symbolic link the mode of the file it names is kept; the link
  // itself is replaced and the file it named is left alone.
  const fs::path real = root_ / "real";
  const fs::path link = root_ / "link";
  writeFileAtomically(real, std::string_view("real"), privateFileMode);
  fs::create_symlink(real, link);
  writeFileAtomically(link, std::string_view("through the link"));
  EXPECT_FALSE(fs::is_symlink(link));
  EXPECT_EQ(modeOf(link), 0600u);
  EXPECT_EQ(contents(real), "real");
}

// What killed atomic writes leave: temporary files of our own name, which a
// sweep removes unless a writer is at work in the folder. Links, folders and
// other names stay, however they look.
TEST_F(Files, TheSweepRemovesLeftTemporaryFilesAndNothingElse) {
  const fs::path folder = root_ / "Sequences";
  fs::create_directory(folder);
  const std::string upper = ".tmp-0E6C1D2A-5B3C-4D4E-8F90-A1B2C3D4A41F";
  const std::string other = ".tmp-0E6C1D2A-5B3C-4D4E-8F90-A1B2C3D4A41E";
  const std::vector<std::string> kept{".tmp-0e6c1d2a-5b3c-4d4e-8f90-a1b2c3d4a41d", ".tmp-x", upper + "0",
                                      "tmp-0E6C1D2A-5B3C-4D4E-8F90-A1B2C3D4A41C", "a.json"};
  writeFileAtomically(folder / upper, std::string_view("abc"));
  writeFileAtomically(folder / other, std::string_view("12345"));
  for (const std::string& name : kept) writeFileAtomically(folder / name, std::string_view("k"));
  const std::string link = ".tmp-0E6C1D2A-5B3C-4D4E-8F90-A1B2C3D4A41B";
  const std::string subfolder = ".tmp-0E6C1D2A-5B3C-4D4E-8F90-A1B2C3D4A41A";
  fs::create_symlink(folder / "a.json", folder / link);
  fs::create_directory(folder / subfolder);

  TemporaryFileSweep swept = removeAbandonedTemporaryFiles(folder);
  std::sort(swept.removed.begin(), swept.removed.end());
  EXPECT_EQ(swept.removed, (std::vector<std::string>{other, upper}));
  EXPECT_EQ(swept.byteCount, 8u);
  for (const std::string& name : kept) EXPECT_TRUE(fs::exists(folder / name)) << name;
  EXPECT_TRUE(fs::is_symlink(folder / link));
  EXPECT_TRUE(fs::is_directory(folder / subfolder));
  EXPECT_EQ(removeAbandonedTemporaryFiles(folder), TemporaryFileSweep{});
  EXPECT_EQ(removeAbandonedTemporaryFiles(root_ / "missing"), TemporaryFileSweep{});
}

// A writer in another process, stopped half-way through its temporary file:
// the sweep leaves it while the writer lives, and takes it once the writer
// is killed.
TEST_F(Files, TheSweepLeavesALiveWritersTemporaryFileAndTakesAKilledOnes) {
  const fs::path folder = root_ / "Profiles";
  fs::create_directory(folder);
  testing::StoppedChild writer([&](const std::function<void()>& stop) {
    writeFileAtomically(folder / "p.pollwickprofile", [&](const ChunkSink& sink) {
      const std::string part = "partial";
      sink(ByteSpan(reinterpret_cast<const std::uint8_t*>(part.data()), part.size()));
      stop();
    });
  });
  ASSERT_TRUE(writer.stopped());
  EXPECT_EQ(temporaryFiles(folder), 1);

  EXPECT_EQ(removeAbandonedTemporaryFiles(folder), TemporaryFileSweep{});
  EXPECT_EQ(temporaryFiles(folder), 1);
  // Another writer meanwhile goes on beside it.
  writeFileAtomically(folder / "q.pollwickprofile", std::string_view("q"));

  ASSERT_TRUE(writer.kill());
  const TemporaryFileSweep swept = removeAbandonedTemporaryFiles(folder);
  EXPECT_EQ(swept.removed.size(), 1u);
  EXPECT_EQ(swept.byteCount, 7u);
  EXPECT_EQ(temporaryFiles(folder), 0);
  EXPECT_EQ(contents(folder / "q.pollwickprofile"), "q");
}

TEST_F(Files, MoveNoReplace) {
  const fs::path a = root_ / "a";
  const fs::path b = root_ / "b";
  const fs::path c = root_ / "c";
  writeFileAtomically(a, std::string_view("A"));
  writeFileAtomically(b, std::string_view("B"));

  const FileSystemError refused = failureOf([&] { moveNoReplace(a, b); });
  EXPECT_EQ(refused.code, EEXIST);
  EXPECT_EQ(refused.message(), "Couldn't move “" + a.string() + "” to “" + b.string() + "”: File exists.");
  EXPECT_EQ(contents(a), "A");
  EXPECT_EQ(contents(b), "B");

  moveNoReplace(a, c);
  EXPECT_FALSE(fs::exists(a));
  EXPECT_EQ(contents(c), "A");
  EXPECT_EQ(failureOf([&] { moveNoReplace(a, root_ / "d"); }).code, ENOENT);
}

TEST_F(Files, ReadFileLimited) {
  const fs::path file = root_ / "data";
  writeFileAtomically(file, std::string_view("0123456789"));
  EXPECT_EQ(readFileLimited(file, 10).size(), 10u);
  EXPECT_EQ(readFileLimited(file, std::numeric_limits<std::uint64_t>::max()).size(), 10u);

  const FileSystemError tooLarge = failureOf([&] { readFileLimited(file, 9); });
  EXPECT_EQ(tooLarge.code, EFBIG);
  EXPECT_EQ(tooLarge.sizeLimit, 9u);
  EXPECT_EQ(tooLarge.message(), "Couldn't read “" + file.string() + "”: the file is larger than the limit of 9 bytes.");

  writeFileAtomically(root_ / "empty", std::string_view());
  EXPECT_TRUE(readFileLimited(root_ / "empty", 0).empty());
  EXPECT_EQ(failureOf([&] { readFileLimited(root_ / "absent", 10); }).code, ENOENT);
  EXPECT_EQ(failureOf([&] { readFileLimited(root_, 10); }).code, EISDIR);
}

// A file that may be missing: nothing for one that isn't there (also below
// a file, ENOTDIR), the bytes or readFileLimited's failure otherwise.
TEST_F(Files, ReadFileLimitedIfPresent) {
  const fs::path file = root_ / "data";
  writeFileAtomically(file, std::string_view("0123"));
  EXPECT_EQ(readFileLimitedIfPresent(file, 10), (Bytes{'0', '1', '2', '3'}));
  EXPECT_EQ(readFileLimitedIfPresent(root_ / "absent", 10), std::nullopt);
  EXPECT_EQ(readFileLimitedIfPresent(file / "below", 10), std::nullopt);
  fs::create_symlink(root_ / "gone", root_ / "dangling");
  EXPECT_EQ(readFileLimitedIfPresent(root_ / "dangling", 10), std::nullopt);
  EXPECT_EQ(failureOf([&] { (void)readFileLimitedIfPresent(file, 3); }).code, EFBIG);
  EXPECT_EQ(failureOf([&] { (void)readFileLimitedIfPresent(root_, 10); }).code, EISDIR);
  // Another failure of the open is not a missing file.
  fs::create_symlink("loop", root_ / "loop");
  EXPECT_EQ(failureOf([&] { (void)readFileLimitedIfPresent(root_ / "loop", 10); }).code, ELOOP);
  // Gone, then there again.
  fs::remove(file);
  EXPECT_EQ(readFileLimitedIfPresent(file, 10), std::nullopt);
  writeFileAtomically(file, std::string_view("45"));
  EXPECT_EQ(readFileLimitedIfPresent(file, 10), (Bytes{'4', '5'}));
}

TEST_F(Files, ReadFileLimitedReadsOnlyRegularFiles) {
  // A FIFO without a writer would block the open, and one whose writer never
  // writes every read; a device may never end. Each is refused before it is
  // read. The reads run in a child process that an alarm ends should one
  // block.
  const fs::path fifo = root_ / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << errno;
  const std::string fifoText = "Couldn't read “" + fifo.string() + "”: it isn't a regular file.";
  for (const fs::path& special : {fifo, fs::path("/dev/zero"), fs::path("/dev/null")}) {
    if (!fs::exists(special)) continue;
    SCOPED_TRACE(special.string());
    EXPECT_EQ(testing::failureInChild([&] {
                try {
                  (void)readFileLimited(special, 100000);
                } catch (const FileSystemFailure& failure) {
                  return failure.error.code == ENOTSUP && failure.error.notRegularFile &&
                         (special != fifo || failure.error.message() == fifoText);
                }
                return false;
              }),
              "");
  }
}

TEST_F(Files, PrivateTemporaryFolderPrefersTheRuntimeFolder) {
  const fs::path made = makePrivateTemporaryFolder("pollwick-inbox-");
  EXPECT_EQ(made.parent_path(), root_ / "runtime");
  EXPECT_EQ(made.filename().string().rfind("pollwick-inbox-", 0), 0u);
  EXPECT_EQ(made.filename().string().size(), std::string("pollwick-inbox-").size() + 6);
  struct stat st {};
  ASSERT_EQ(::stat(made.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_NE(makePrivateTemporaryFolder("pollwick-inbox-"), made);
}

TEST_F(Files, PrivateTemporaryFolderFallsBack) {
  {
    ScopedEnv runtime("XDG_RUNTIME_DIR", std::nullopt);
    EXPECT_EQ(makePrivateTemporaryFolder("p-").parent_path(), root_ / "tmp");
  }
  {
    ScopedEnv runtime("XDG_RUNTIME_DIR", (root_ / "no-such-folder").string());
    EXPECT_EQ(makePrivateTemporaryFolder("p-").parent_path(), root_ / "tmp");
  }
  {
    ScopedEnv runtime("XDG_RUNTIME_DIR", "relative/folder");
    EXPECT_EQ(makePrivateTemporaryFolder("p-").parent_path(), root_ / "tmp");
  }
  {
    // With neither set the shared /tmp is used, with a random name.
    ScopedEnv runtime("XDG_RUNTIME_DIR", std::nullopt);
    ScopedEnv tmp("TMPDIR", std::nullopt);
    const fs::path made = makePrivateTemporaryFolder("pollwick-files-test-");
    EXPECT_EQ(made.parent_path(), fs::path("/tmp"));
    fs::remove(made);
  }
  EXPECT_EQ(failureOf([] { makePrivateTemporaryFolder("a/b"); }).code, EINVAL);
}

}  // namespace
}  // namespace pollwick
