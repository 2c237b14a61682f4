#include "pollwick/core/bytes/file_hashing.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "external_tools.hpp"
#include "pollwick/core/files.hpp"
#include "text_files.hpp"

namespace pollwick::file_hashing_test {

using testing::writeFileText;

ByteSpan spanOf(const std::string& text) {
  return ByteSpan(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

TEST(FileHashing, FilesHashAsTheirBytesAcrossBlockBoundaries) {
  testing::TemporaryFolder folder;
  // Known digests: an empty file, "abc" (digest bytes below 16, written with
  // a leading zero) and one byte more than a block.
  const struct {
    std::string name;
    std::string bytes;
    std::string digest;
  } known[] = {
      {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"block", std::string(FileHashing::blockSize + 1, 'a'),
       "4a3f0c0c213adea174f9a3d4c13177315b588bdb2e9c1012d3d0bf0453ca0f6a"},
  };
  for (const auto& k : known) {
    const auto file = folder.path() / k.name;
    writeFileText(file, k.bytes);
    EXPECT_EQ(FileHashing::sha256(file), k.digest) << k.name;
    EXPECT_EQ(FileHashing::sha256(spanOf(k.bytes)), k.digest) << k.name;
    EXPECT_EQ(FileHashing::size(file), static_cast<std::int64_t>(k.bytes.size())) << k.name;
    EXPECT_EQ(FileHashing::sizeAndSha256(file),
              (FileHashing::SizedDigest{static_cast<std::int64_t>(k.bytes.size()), k.digest}))
        << k.name;
  }
  for (const std::size_t size : {FileHashing::blockSize - 1, FileHashing::blockSize, FileHashing::blockSize + 1}) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131) ^ (i >> 9));
    const auto file = folder.path() / ("f" + std::to_string(size));
    writeFileText(file, bytes);
    const std::string digest = FileHashing::sha256(file);
    EXPECT_EQ(digest, FileHashing::sha256(spanOf(bytes))) << size;
    EXPECT_EQ(digest.size(), 64u);
    EXPECT_EQ(digest.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(FileHashing::size(file), static_cast<std::int64_t>(size));
  }
}

// An open file is hashed from where it stands to its end, whatever it is: a
// regular file read part-way, or a pipe, whose size the file system does not
// know, carrying more than a block.
TEST(FileHashing, OpenFilesHashFromTheirPositionToTheirEnd) {
  testing::TemporaryFolder folder;
  std::string bytes(FileHashing::blockSize + 3, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + (i >> 11));
  const auto file = folder.path() / "file";
  writeFileText(file, bytes.substr(0, 5000));
  for (const off_t skip : {0, 1, 4999, 5000}) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::lseek(fd, skip, SEEK_SET), skip);
    EXPECT_EQ(FileHashing::sha256(fd, file), FileHashing::sha256(spanOf(bytes.substr(skip, 5000 - skip)))) << skip;
    ::close(fd);
  }
  int pipeEnds[2];
  ASSERT_EQ(::pipe(pipeEnds), 0);
  std::thread writer([&] {
    for (std::size_t at = 0; at < bytes.size();) {
      const ssize_t n = ::write(pipeEnds[1], bytes.data() + at, bytes.size() - at);
      if (n <= 0) break;
      at += static_cast<std::size_t>(n);
    }
    ::close(pipeEnds[1]);
  });
  EXPECT_EQ(FileHashing::sha256(pipeEnds[0], "pipe"), FileHashing::sha256(spanOf(bytes)));
  writer.join();
  ::close(pipeEnds[0]);
}

TEST(FileHashing, UnreadableFilesAreFileErrorsWithTheirReasonAndHaveNoSize) {
  testing::TemporaryFolder folder;
  const auto missing = folder.path() / "missing";
  EXPECT_EQ(FileHashing::size(missing), std::nullopt);
  EXPECT_EQ(FileHashing::sizeAndSha256(missing), std::nullopt) << "nothing there is nothing, as for the size";
  // A FIFO is refused at once instead of hanging the hash.
  const auto fifo = folder.path() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const struct {
    std::filesystem::path path;
    int code;
    bool notRegularFile;
    std::string reason;
  } cases[] = {
      {missing, ENOENT, false, "No such file or directory."},
      {folder.path(), EISDIR, false, "Is a directory."},
      {fifo, ENOTSUP, true, "it isn't a regular file."},
  };
  const auto expectFailure = [](const auto& c, const std::function<void()>& hash) {
    try {
      hash();
      ADD_FAILURE() << "no error for " << c.path;
    } catch (const FileSystemFailure& failure) {
      EXPECT_EQ(failure.error.code, c.code) << c.path;
      EXPECT_EQ(failure.error.notRegularFile, c.notRegularFile) << c.path;
      EXPECT_EQ(failure.error.path, c.path.string());
      EXPECT_EQ(failure.error.message(), "Couldn't read “" + c.path.string() + "”: " + c.reason);
    }
  };
  for (const auto& c : cases) {
    expectFailure(c, [&] { FileHashing::sha256(c.path); });
    if (c.code != ENOENT) expectFailure(c, [&] { FileHashing::sizeAndSha256(c.path); });
  }
}

}  // namespace pollwick::file_hashing_test
