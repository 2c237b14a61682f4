#include "pollwick/remote_exchange/file_hashing.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "exchange_support.hpp"
#include "external_tools.hpp"
#include "pollwick/core/files.hpp"

namespace pollwick::file_hashing_test {

using exchange_testing::writeFileText;

TEST(FileHashing, FilesHashAsTheirBytesAcrossBlockBoundaries) {
  testing::TemporaryFolder folder;
  const auto empty = folder.path() / "empty";
  writeFileText(empty, "");
  EXPECT_EQ(FileHashing::sha256(empty), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(FileHashing::size(empty), 0);
  for (const std::size_t size : {FileHashing::blockSize - 1, FileHashing::blockSize, FileHashing::blockSize + 1}) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131) ^ (i >> 9));
    const auto file = folder.path() / ("f" + std::to_string(size));
    writeFileText(file, bytes);
    const std::string digest = FileHashing::sha256(file);
    EXPECT_EQ(digest, FileHashing::sha256(exchange_testing::spanOf(bytes))) << size;
    EXPECT_EQ(digest.size(), 64u);
    EXPECT_EQ(digest.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(FileHashing::size(file), static_cast<std::int64_t>(size));
  }
  // "abc" has digest bytes below 16, written with a leading zero.
  EXPECT_EQ(FileHashing::sha256(exchange_testing::spanOf("abc")),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(FileHashing, UnreadableFilesAreFileErrorsAndHaveNoSize) {
  testing::TemporaryFolder folder;
  const auto missing = folder.path() / "missing";
  EXPECT_EQ(FileHashing::size(missing), std::nullopt);
  try {
    FileHashing::sha256(missing);
    ADD_FAILURE() << "no error";
  } catch (const FileSystemFailure& failure) {
    EXPECT_EQ(failure.error.code, ENOENT);
    EXPECT_EQ(failure.error.path, missing.string());
  }
  // A FIFO is refused at once instead of hanging the hash.
  const auto fifo = folder.path() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  try {
    FileHashing::sha256(fifo);
    ADD_FAILURE() << "no error";
  } catch (const FileSystemFailure& failure) {
    EXPECT_TRUE(failure.error.notRegularFile);
  }
  EXPECT_THROW(FileHashing::sha256(folder.path()), FileSystemFailure);
}

}  // namespace pollwick::file_hashing_test
