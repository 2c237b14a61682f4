#include <stdio.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "pollwick/core/files.hpp"
#include "pollwick/core/missing_file.hpp"

namespace pollwick {
namespace {

// A file that another process keeps moving in and out of place reads, each
// time, either whole or as missing: whether it is there is what its open
// finds, with no look before that the file could change after.
TEST(ReadFileLimitedIfPresent, AFileThatComesAndGoesIsReadWholeOrMissing) {
  const std::filesystem::path folder = makePrivateTemporaryFolder("pollwick-missing-");
  const std::filesystem::path file = folder / "settings.json";
  const std::filesystem::path away = folder / "away";
  const Bytes contents{'{', '}'};
  writeFileAtomically(away, ByteSpan(contents.data(), contents.size()));

  std::atomic<bool> done{false};
  std::thread mover([&] {
    while (!done.load()) {
      ::rename(away.c_str(), file.c_str());
      ::rename(file.c_str(), away.c_str());
    }
  });
  constexpr int reads = 20000;
  int found = 0;
  int missing = 0;
  int failed = 0;
  for (int i = 0; i < reads; ++i) {
    try {
      const std::optional<Bytes> bytes = readFileLimitedIfPresent(file, 64);
      if (bytes) {
        EXPECT_EQ(*bytes, contents);
        ++found;
      } else {
        ++missing;
      }
    } catch (const FileSystemFailure& failure) {
      ++failed;
      if (failed == 1) ADD_FAILURE() << failure.what();
    }
  }
  done = true;
  mover.join();
  std::filesystem::remove_all(folder);
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(found + missing + failed, reads);
}

}  // namespace
}  // namespace pollwick
