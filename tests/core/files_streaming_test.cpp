#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "pollwick/core/files.hpp"

namespace pollwick {
namespace {

std::string contentsOf(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

ByteSpan spanOf(std::string_view text) {
  return ByteSpan(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

class StreamedAtomicWrite : public ::testing::Test {
 protected:
  void SetUp() override { folder_ = makePrivateTemporaryFolder("pollwick-stream-"); }
  void TearDown() override { std::filesystem::remove_all(folder_); }
  std::filesystem::path folder_;
};

TEST_F(StreamedAtomicWrite, WritesThePiecesInOrder) {
  const auto target = folder_ / "doc.json";
  writeFileAtomically(target, [](const ChunkSink& write) {
    write(spanOf("{\"a\":"));
    write(ByteSpan{});
    write(spanOf("1}"));
  });
  EXPECT_EQ(contentsOf(target), "{\"a\":1}");
  EXPECT_EQ(std::filesystem::status(target).permissions() & std::filesystem::perms::owner_write,
            std::filesystem::perms::owner_write);
}

TEST_F(StreamedAtomicWrite, AFailingProducerLeavesTheTargetAndNoTemporaryFile) {
  const auto target = folder_ / "doc.json";
  writeFileAtomically(target, std::string_view("old"));
  EXPECT_THROW(writeFileAtomically(target,
                                   [](const ChunkSink& write) {
                                     write(spanOf("half"));
                                     throw std::runtime_error("the producer failed");
                                   }),
               std::runtime_error);
  EXPECT_EQ(contentsOf(target), "old");
  int entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder_)) ++entries;
  EXPECT_EQ(entries, 1);
}

}  // namespace
}  // namespace pollwick
