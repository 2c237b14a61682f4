#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "../support/external_tools.hpp"
#include "pollwick/app_report_state/file_digests.hpp"
#include "pollwick/core/bytes/integrity.hpp"
#include "pollwick/core/files.hpp"

namespace pollwick {
namespace {

void writeFileText(const std::filesystem::path& file, const std::string& text) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << text;
}

std::string textDigest(const std::string& text) {
  return Integrity::sha256Hex(ByteSpan(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

TEST(FileDigests, AnUnchangedFileIsReadOnceAndEveryKindOfRewriteIsReadAgain) {
  testing::TemporaryFolder folder;
  const auto file = folder.path() / "capture.pollwickcapture";
  struct Rewrite {
    const char* what;
    std::function<std::string()> change;  // gives the file's new text
  };
  const Rewrite rewrites[] = {
      {"same size, modification time set back",
       [&] {
         struct stat before {};
         ::stat(file.c_str(), &before);
         writeFileText(file, "xyz");
         const timespec times[2] = {before.st_atim, before.st_mtim};
         ::utimensat(AT_FDCWD, file.c_str(), times, 0);
         return std::string("xyz");
       }},
      {"appended",
       [&] {
         std::ofstream(file, std::ios::binary | std::ios::app) << "!";
         return std::string("xyz!");
       }},
      {"replaced by another file with the same bytes",
       [&] {
         writeFileText(folder.path() / "new", "xyz!");
         std::filesystem::rename(folder.path() / "new", file);
         return std::string("xyz!");
       }},
  };
  FileDigests digests;
  writeFileText(file, "abc");
  EXPECT_EQ(digests.digestAfterWrite(file), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(digests.digest(file), textDigest("abc"));
  EXPECT_EQ(digests.filesRead(), 1u);
  for (const Rewrite& rewrite : rewrites) {
    const std::size_t readsBefore = digests.filesRead();
    const std::string text = rewrite.change();
    EXPECT_EQ(digests.digestAfterWrite(file), textDigest(text)) << rewrite.what;
    EXPECT_EQ(digests.filesRead(), readsBefore + 1) << rewrite.what;
    EXPECT_EQ(digests.digest(file), textDigest(text)) << rewrite.what;
    EXPECT_EQ(digests.filesRead(), readsBefore + 1) << rewrite.what;
  }
}

TEST(FileDigests, WhatCantBeReadThrowsAndAGoneFileIsNotAnsweredFromMemory) {
  testing::TemporaryFolder folder;
  FileDigests digests;
  EXPECT_THROW(digests.digest(folder.path() / "missing"), FileSystemFailure);
  EXPECT_THROW(digests.digest(folder.path()), FileSystemFailure);
  const auto file = folder.path() / "gone";
  writeFileText(file, "abc");
  EXPECT_EQ(digests.digestAfterWrite(file), textDigest("abc"));
  std::filesystem::remove(file);
  EXPECT_THROW(digests.digest(file), FileSystemFailure);
}

}  // namespace
}  // namespace pollwick
