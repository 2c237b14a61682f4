#include "pollwick/remote_exchange/outgoing_transfer.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <limits>

#include "exchange_support.hpp"
#include "external_tools.hpp"
#include "pollwick/core/files.hpp"

namespace pollwick::outgoing_transfer_test {

using exchange_testing::bytesOf;
using exchange_testing::transferErrorOf;
using exchange_testing::writeFileText;

struct Sent {
  std::uint32_t file;
  std::uint64_t offset;
  std::string data;
  friend bool operator==(const Sent&, const Sent&) = default;
};

std::vector<Sent> drain(OutgoingTransfer& sender) {
  std::vector<Sent> sent;
  while (auto chunk = sender.nextChunk()) {
    sent.push_back({chunk->fileIndex, chunk->offset, std::string(chunk->data.begin(), chunk->data.end())});
  }
  return sent;
}

class OutgoingTransferTest : public ::testing::Test {
 protected:
  OutgoingTransfer prepared(const std::vector<std::string>& contents, std::int64_t chunkSize) {
    std::vector<OutgoingTransfer::LocalFile> files;
    for (std::size_t i = 0; i < contents.size(); ++i) {
      const auto url = folder.path() / ("src" + std::to_string(i));
      writeFileText(url, contents[i]);
      files.push_back({"dir/file" + std::to_string(i), url});
    }
    return OutgoingTransfer::prepare(id, RemoteFileKind::capture, "name", "note", files, chunkSize);
  }

  testing::TemporaryFolder folder;
  UUID id = UUID::random();
};

TEST_F(OutgoingTransferTest, PrepareDescribesEachFileAndEmptyFilesSendNothing) {
  OutgoingTransfer sender = prepared({"", "hello", ""}, 4);
  ASSERT_EQ(sender.manifest().files.size(), 3u);
  EXPECT_EQ(sender.manifest().files[1], (TransferFile{"dir/file1", 5, FileHashing::sha256(bytesOf("hello"))}));
  EXPECT_EQ(sender.manifest().files[0].sha256, FileHashing::sha256(ByteSpan{}));
  EXPECT_EQ(sender.manifest().transferID, id);
  EXPECT_EQ(sender.fileIndex(), 1u);  // the empty first file is never current
  EXPECT_EQ(sender.nextChunk(), std::nullopt) << "nothing without credit";
  sender.grant(8);
  EXPECT_EQ(drain(sender), (std::vector<Sent>{{1, 0, "hell"}, {1, 4, "o"}}));
  EXPECT_TRUE(sender.isFinished());
  EXPECT_EQ(sender.sentBytes(), 5);
  EXPECT_EQ(sender.position(), 5);
  EXPECT_EQ(sender.credit(), 6u);
}

TEST_F(OutgoingTransferTest, CreditBoundsTheChunksBetweenGrants) {
  OutgoingTransfer sender = prepared({"0123456789"}, 1);
  sender.grant(2);
  EXPECT_EQ(drain(sender).size(), 2u);
  sender.grant(3);
  EXPECT_EQ(drain(sender), (std::vector<Sent>{{0, 2, "2"}, {0, 3, "3"}, {0, 4, "4"}}));
  sender.grant(0);
  EXPECT_EQ(sender.credit(), 0u);
  sender.grant(1000);
  sender.grant(100);
  EXPECT_EQ(sender.credit(), 1024u);
  sender.grant(std::numeric_limits<std::uint32_t>::max());
  EXPECT_EQ(sender.credit(), 1024u);
}

TEST_F(OutgoingTransferTest, ChunkSizeIsClamped) {
  EXPECT_EQ(prepared({"x"}, 0).chunkSize(), 1);
  EXPECT_EQ(prepared({"x"}, -5).chunkSize(), 1);
  EXPECT_EQ(prepared({"x"}, 2'000'000).chunkSize(), 1'048'576);
}

TEST_F(OutgoingTransferTest, SeekMovesToTheReceiversPositionWithoutCredit) {
  OutgoingTransfer sender = prepared({"abcde", "", "xyz"}, 2);
  sender.grant(10);
  ASSERT_TRUE(sender.nextChunk());
  sender.seek(0, 3);
  EXPECT_EQ(sender.credit(), 0u);
  EXPECT_EQ(sender.sentBytes(), 3);
  sender.grant(10);
  EXPECT_EQ(drain(sender), (std::vector<Sent>{{0, 3, "de"}, {2, 0, "xy"}, {2, 2, "z"}}));
  // From the finished state, at the very end of file 0: the empty file 1 is
  // skipped as well.
  sender.seek(0, 5);
  EXPECT_EQ(sender.fileIndex(), 2u);
  EXPECT_EQ(sender.offset(), 0);
  EXPECT_EQ(sender.sentBytes(), 5);
  sender.seek(3, 0);
  EXPECT_TRUE(sender.isFinished());
  EXPECT_EQ(sender.sentBytes(), 8);

  struct Case {
    std::int64_t file, offset;
    std::string detail;
  };
  for (const Case& c : {Case{-1, 0, "resume file index"}, Case{4, 0, "resume file index"},
                        Case{0, 6, "resume offset"}, Case{0, -1, "resume offset"}, Case{3, 1, "resume offset"}}) {
    sender.grant(5);
    EXPECT_EQ(transferErrorOf([&] { sender.seek(c.file, c.offset); }), TransferError::invalid(c.detail))
        << c.file << " " << c.offset;
    EXPECT_EQ(sender.credit(), 5u) << "a refused seek changes nothing";
    sender.seek(3, 0);
  }
}

TEST_F(OutgoingTransferTest, RefusedInputs) {
  const auto url = folder.path() / "a";
  writeFileText(url, "abc");
  EXPECT_EQ(transferErrorOf([&] {
              OutgoingTransfer::prepare(id, RemoteFileKind::capture, "n", "", {{"../a", url}}, 4);
            }),
            TransferError::unsafePath("../a"));
  EXPECT_EQ(transferErrorOf([&] {
              OutgoingTransfer::prepare(id, RemoteFileKind::capture, "n", "", {{"gone", folder.path() / "gone"}}, 4);
            }),
            TransferError::io("Can't read gone."));
  const auto fifo = folder.path() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_THROW(OutgoingTransfer::prepare(id, RemoteFileKind::capture, "n", "", {{"fifo", fifo}}, 4),
               FileSystemFailure);
  TransferManifest manifest = exchange_testing::manifestOf(id, {"abc"});
  EXPECT_EQ(transferErrorOf([&] { OutgoingTransfer(manifest, {}, 4); }),
            TransferError::invalid("manifest and files differ"));
}

TEST_F(OutgoingTransferTest, AFailedChunkChangesNothing) {
  OutgoingTransfer sender = prepared({"0123456789"}, 4);
  const auto source = folder.path() / "src0";
  sender.grant(5);
  ASSERT_TRUE(sender.nextChunk());
  std::filesystem::resize_file(source, 6);
  EXPECT_EQ(transferErrorOf([&] { sender.nextChunk(); }),
            TransferError::io("dir/file0 is shorter than when the transfer started."));
  EXPECT_EQ(sender.offset(), 4);
  EXPECT_EQ(sender.credit(), 4u);
  EXPECT_EQ(sender.sentBytes(), 4);

  // A file that has grown since: exactly the manifest's bytes are sent.
  writeFileText(source, "0123456789 and more");
  EXPECT_EQ(drain(sender), (std::vector<Sent>{{0, 4, "4567"}, {0, 8, "89"}}));
  EXPECT_TRUE(sender.isFinished());

  // A file that is gone (or is no longer a regular file) cannot be opened.
  sender.seek(0, 0);
  std::filesystem::remove(source);
  ASSERT_EQ(::mkfifo(source.c_str(), 0600), 0);
  sender.grant(1);
  EXPECT_EQ(transferErrorOf([&] { sender.nextChunk(); }), TransferError::io("Can't open dir/file0."));
  EXPECT_EQ(sender.credit(), 1u);
  EXPECT_EQ(sender.offset(), 0);
}

}  // namespace pollwick::outgoing_transfer_test
