#include "pollwick/remote_exchange/incoming_transfer.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <limits>

#include "exchange_support.hpp"
#include "external_tools.hpp"
#include "file_size_limit.hpp"
#include "pollwick/remote_exchange/outgoing_transfer.hpp"

namespace pollwick::incoming_transfer_test {

using exchange_testing::bytesOf;
using exchange_testing::manifestOf;
using exchange_testing::fileText;
using exchange_testing::transferErrorOf;
using exchange_testing::writeFileText;
namespace fs = std::filesystem;

constexpr std::int64_t oneGiB = 1'073'741'824;

class IncomingTransferTest : public ::testing::Test {
 protected:
  TransferChunk chunk(std::uint32_t file, std::uint64_t offset, const std::string& data) const {
    return TransferChunk{id, file, offset, bytesOf(data)};
  }
  std::unique_ptr<IncomingTransfer> receiver(const TransferManifest& manifest) const {
    return std::make_unique<IncomingTransfer>(manifest, dir, oneGiB, TransferLimits::standard);
  }

  testing::TemporaryFolder folder;
  fs::path dir = folder.path() / "in" / "transfer";
  UUID id = UUID::random();
};

TEST_F(IncomingTransferTest, ChunksInOrderAreWrittenAndTheLastOneVerified) {
  auto in = receiver(manifestOf(id, {"0123456789"}, {"sub/data.bin"}));
  EXPECT_FALSE(in->accept(chunk(0, 0, "0123")));
  EXPECT_FALSE(in->accept(chunk(0, 4, "4567")));
  EXPECT_EQ(in->receivedBytes(), 8);
  EXPECT_TRUE(in->accept(chunk(0, 8, "89")));
  EXPECT_TRUE(in->isComplete());
  EXPECT_EQ(fileText(dir / "sub/data.bin"), "0123456789");
  EXPECT_EQ(in->url(0), dir / "sub/data.bin");
  EXPECT_EQ(fs::status(dir).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(fs::status(dir / "sub").permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(fs::status(dir / "sub/data.bin").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(transferErrorOf([&] { in->accept(chunk(0, 10, "x")); }), TransferError::invalid("chunk after the end"));
}

// Each hostile chunk arrives after "0123" of a 10-byte file 0 (followed by
// a 3-byte file 1) and is refused before anything is written.
TEST_F(IncomingTransferTest, WrongChunksAreRefusedAndChangeNothing) {
  struct Case {
    const char* name;
    TransferChunk chunk;
    TransferError error;
  };
  const TransferChunk good = chunk(0, 4, "4567");
  TransferChunk otherTransfer = good;
  otherTransfer.transferID = UUID::random();
  const std::vector<Case> cases = {
      {"another transfer", otherTransfer, TransferError::unknownTransfer()},
      {"repeated chunk", chunk(0, 0, "0123"), TransferError::outOfOrder(0, 4, 0, 0)},
      {"gap", chunk(0, 5, "5"), TransferError::outOfOrder(0, 4, 0, 5)},
      {"next file too early", chunk(1, 4, "abc"), TransferError::outOfOrder(0, 4, 1, 4)},
      {"file beyond the manifest", chunk(7, 4, "abc"), TransferError::outOfOrder(0, 4, 7, 4)},
      {"offset 2^63", chunk(0, std::uint64_t{1} << 63, "x"),
       TransferError::outOfOrder(0, 4, 0, std::numeric_limits<std::int64_t>::max())},
      {"empty chunk", chunk(0, 4, ""), TransferError::invalid("empty chunk")},
      {"past the end of the file", chunk(0, 4, "4567890"), TransferError::sizeMismatch("f0")},
  };
  for (const Case& c : cases) {
    fs::remove_all(dir);
    auto in = receiver(manifestOf(id, {"0123456789", "abc"}));
    ASSERT_FALSE(in->accept(chunk(0, 0, "0123")));
    EXPECT_EQ(transferErrorOf([&] { in->accept(c.chunk); }), c.error) << c.name;
    EXPECT_EQ(in->fileIndex(), 0) << c.name;
    EXPECT_EQ(in->offset(), 4) << c.name;
    EXPECT_EQ(in->receivedBytes(), 4) << c.name;
    EXPECT_EQ(fileText(dir / "f0"), "0123") << c.name;
    EXPECT_FALSE(fs::exists(dir / "f1")) << c.name;
    EXPECT_FALSE(in->accept(good)) << c.name << ": the right chunk still goes in";
  }
  // 4 bytes at offset 8 of a 10-byte file.
  fs::remove_all(dir);
  auto in = receiver(manifestOf(id, {"0123456789"}));
  ASSERT_FALSE(in->accept(chunk(0, 0, "01234567")));
  EXPECT_EQ(transferErrorOf([&] { in->accept(chunk(0, 8, "89ab")); }), TransferError::sizeMismatch("f0"));
  EXPECT_EQ(fileText(dir / "f0"), "01234567");
}

TEST_F(IncomingTransferTest, AFileWithTheWrongHashIsRemovedAndExpectedAgain) {
  auto in = receiver(manifestOf(id, {"abc", "0123456789"}));
  ASSERT_FALSE(in->accept(chunk(0, 0, "abc")));
  ASSERT_FALSE(in->accept(chunk(1, 0, "01234")));
  EXPECT_EQ(transferErrorOf([&] { in->accept(chunk(1, 5, "XXXXX")); }), TransferError::hashMismatch("f1"));
  EXPECT_FALSE(fs::exists(dir / "f1"));
  EXPECT_EQ(in->receivedBytes(), 3);
  EXPECT_EQ(in->fileIndex(), 1);
  EXPECT_EQ(in->offset(), 0);
  ASSERT_FALSE(in->accept(chunk(1, 0, "01234")));
  EXPECT_TRUE(in->accept(chunk(1, 5, "56789")));
}

// A write the file system refuses (here the process's file size limit, as
// a full disk would) leaves the position; the next attempt cuts the file
// back to it before writing.
TEST_F(IncomingTransferTest, AFailedWriteKeepsThePosition) {
  auto in = receiver(manifestOf(id, {"0123456789"}));
  ASSERT_FALSE(in->accept(chunk(0, 0, "0123")));
  const TransferError error = [&] {
    const testing::ScopedFileSizeLimit small(6);
    return transferErrorOf([&] { in->accept(chunk(0, 4, "456789")); });
  }();
  EXPECT_EQ(error, TransferError::io("Can't write f0."));
  EXPECT_EQ(in->offset(), 4);
  EXPECT_EQ(in->receivedBytes(), 4);
  EXPECT_TRUE(in->accept(chunk(0, 4, "456789")));
  EXPECT_EQ(fileText(dir / "f0"), "0123456789");
}


// A write-back error at the file's flush (EIO from fsync) fails the chunk
// as a write does; the file may not be on disk, so it is expected again.
TEST_F(IncomingTransferTest, AFailedFlushFailsTheChunkAndTheFileIsSentAgain) {
  auto in = receiver(manifestOf(id, {"abc", "0123"}));
  int flushes = 0;
  in->setSyncFile([&](int) { return ++flushes == 2 ? EIO : 0; });
  ASSERT_FALSE(in->accept(chunk(0, 0, "abc")));
  EXPECT_EQ(transferErrorOf([&] { in->accept(chunk(1, 0, "0123")); }), TransferError::io("Can't write f1."));
  EXPECT_FALSE(fs::exists(dir / "f1"));
  EXPECT_EQ(in->fileIndex(), 1);
  EXPECT_EQ(in->offset(), 0);
  EXPECT_EQ(in->receivedBytes(), 3);
  EXPECT_TRUE(in->accept(chunk(1, 0, "0123")));
  EXPECT_EQ(fileText(dir / "f1"), "0123");
}
TEST_F(IncomingTransferTest, EmptyFilesAreMadeAsSoonAsTheyAreNextInLine) {
  auto in = receiver(manifestOf(id, {"", "hello", ""}, {"a/empty", "b/five", "c/empty"}));
  EXPECT_TRUE(fs::is_regular_file(dir / "a/empty"));
  EXPECT_FALSE(fs::exists(dir / "c/empty"));
  EXPECT_EQ(in->fileIndex(), 1);
  EXPECT_FALSE(in->accept(chunk(1, 0, "hell")));
  EXPECT_TRUE(in->accept(chunk(1, 4, "o")));
  EXPECT_TRUE(fs::is_regular_file(dir / "c/empty"));
  EXPECT_EQ(fs::file_size(dir / "c/empty"), 0u);

  // An empty file whose manifest hash is not that of no bytes.
  TransferManifest wrong = manifestOf(id, {"x", ""});
  wrong.files[1].sha256 = std::string(64, 'a');
  fs::remove_all(dir);
  auto late = receiver(wrong);
  EXPECT_EQ(transferErrorOf([&] { late->accept(chunk(0, 0, "x")); }), TransferError::hashMismatch("f1"));
  EXPECT_EQ(late->fileIndex(), 1);
  std::swap(wrong.files[0], wrong.files[1]);
  fs::remove_all(dir);
  EXPECT_EQ(transferErrorOf([&] { receiver(wrong); }), TransferError::hashMismatch("f1"));
}

TEST_F(IncomingTransferTest, AManifestThatFailsItsCheckCreatesNothing) {
  TransferManifest manifest = manifestOf(id, {"abc"});
  manifest.files[0].path = "../escape";
  EXPECT_EQ(transferErrorOf([&] { receiver(manifest); }).kind, TransferError::Kind::unsafePath);
  manifest = manifestOf(id, {"abc", "abd"}, {"same", "SAME"});
  EXPECT_EQ(transferErrorOf([&] { receiver(manifest); }).kind, TransferError::Kind::invalid);
  manifest = manifestOf(id, {"abcdef"});
  EXPECT_EQ(transferErrorOf([&] { IncomingTransfer(manifest, dir, 5, TransferLimits::standard); }).kind,
            TransferError::Kind::tooLarge);
  EXPECT_FALSE(fs::exists(dir));
  writeFileText(folder.path() / "in", "a file where the folder goes");
  EXPECT_EQ(transferErrorOf([&] { receiver(manifestOf(id, {"abc"})); }),
            TransferError::io("Can't create the folder for the transfer."));
}

TEST_F(IncomingTransferTest, TheFolderIsLookedAtToResume) {
  const std::string second(1000, 'q');
  const TransferManifest manifest = manifestOf(id, {"first", second});
  writeFileText(dir / "f0", "first");
  writeFileText(dir / "f1", second.substr(0, 300));
  auto in = receiver(manifest);
  EXPECT_EQ(in->resumePoint(), (IncomingTransfer::Position{1, 300}));
  EXPECT_EQ(in->receivedBytes(), 305);
  in.reset();

  writeFileText(dir / "f1", std::string(1200, 'q'));
  in = receiver(manifest);
  EXPECT_EQ(in->resumePoint(), (IncomingTransfer::Position{1, 0}));
  EXPECT_FALSE(fs::exists(dir / "f1"));
  EXPECT_EQ(in->receivedBytes(), 5);

  writeFileText(dir / "f0", "FIRST");  // the right size, the wrong bytes
  EXPECT_EQ(in->resumePoint(), (IncomingTransfer::Position{0, 0}));
  EXPECT_FALSE(fs::exists(dir / "f0"));
  EXPECT_EQ(in->receivedBytes(), 0);
}

// Links and FIFOs at manifest paths: nothing outside the folder changes and
// nothing waits.
TEST_F(IncomingTransferTest, LinksAndSpecialFilesAreNeverFollowed) {
  const fs::path outside = folder.path() / "outside";
  writeFileText(outside / "secret", "0123456789");
  const TransferManifest manifest = manifestOf(id, {"0123456789", "abc"}, {"f0", "sub/f1"});
  fs::create_directories(dir);
  fs::create_symlink(outside / "secret", dir / "f0");  // looks complete through the link
  fs::create_symlink(outside, dir / "sub");
  auto in = receiver(manifest);
  EXPECT_EQ(in->resumePoint(), (IncomingTransfer::Position{0, 0}));
  EXPECT_FALSE(fs::is_symlink(dir / "f0")) << "the link is removed";
  EXPECT_TRUE(in->accept(chunk(0, 0, "0123456789")) == false);
  EXPECT_EQ(transferErrorOf([&] { in->accept(chunk(1, 0, "abc")); }),
            TransferError::io("Can't create a folder for f1."));
  EXPECT_FALSE(fs::exists(outside / "f1"));

  // A link planted while the receiver is parked half-way through a file.
  fs::remove(dir / "sub");
  auto resumed = receiver(manifest);
  ASSERT_EQ(resumed->resumePoint(), (IncomingTransfer::Position{1, 0}));
  ASSERT_FALSE(resumed->accept(chunk(1, 0, "a")));
  resumed->suspend();
  fs::remove(dir / "sub/f1");
  fs::create_symlink(outside / "secret", dir / "sub/f1");
  EXPECT_EQ(transferErrorOf([&] { resumed->accept(chunk(1, 1, "bc")); }), TransferError::hashMismatch("sub/f1"));
  EXPECT_EQ(fileText(outside / "secret"), "0123456789");
  EXPECT_FALSE(fs::exists(dir / "sub/f1"));

  // A FIFO at a manifest path: removed by the look, replaced when written.
  ASSERT_EQ(::mkfifo((dir / "sub/f1").c_str(), 0600), 0);
  EXPECT_EQ(resumed->resumePoint(), (IncomingTransfer::Position{1, 0}));
  EXPECT_FALSE(fs::exists(dir / "sub/f1"));
  ASSERT_EQ(::mkfifo((dir / "sub/f1").c_str(), 0600), 0);
  EXPECT_TRUE(resumed->accept(chunk(1, 0, "abc")));
  EXPECT_EQ(fileText(dir / "sub/f1"), "abc");
  EXPECT_EQ(fileText(outside / "secret"), "0123456789");
  EXPECT_EQ(fs::directory_iterator(outside) != fs::directory_iterator(), true);
  EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 1);
}

// A second name of a file outside the folder (a hard link) at a manifest
// path is never written through: the look removes the name, and one
// planted while the receiver is parked is replaced.
TEST_F(IncomingTransferTest, HardLinksAreNotWrittenThrough) {
  const fs::path outside = folder.path() / "outside.txt";
  writeFileText(outside, "0123");
  fs::create_directories(dir);
  fs::create_hard_link(outside, dir / "f0");  // looks like the first 4 bytes received
  const TransferManifest manifest = manifestOf(id, {"0123456789"});
  auto in = receiver(manifest);
  EXPECT_EQ(in->resumePoint(), (IncomingTransfer::Position{0, 0}));
  ASSERT_FALSE(in->accept(chunk(0, 0, "0123")));
  in->suspend();
  fs::remove(dir / "f0");
  fs::create_hard_link(outside, dir / "f0");
  EXPECT_EQ(transferErrorOf([&] { in->accept(chunk(0, 4, "456789")); }), TransferError::hashMismatch("f0"));
  EXPECT_EQ(fileText(outside), "0123");
  EXPECT_EQ(fs::hard_link_count(outside), 1u);
}

// Sender and receiver together: whole transfers, and an interruption at
// every chunk boundary followed by a new receiver over the folder,
// `resumePoint` and `seek`.
class ExchangeRoundTrip : public IncomingTransferTest {
 protected:
  OutgoingTransfer sender(const std::vector<std::string>& contents, std::int64_t chunkSize) {
    std::vector<OutgoingTransfer::LocalFile> files;
    for (std::size_t i = 0; i < contents.size(); ++i) {
      const fs::path url = folder.path() / "source" / ("s" + std::to_string(i));
      writeFileText(url, contents[i]);
      files.push_back({"out/" + std::to_string(i) + ".bin", url});
    }
    return OutgoingTransfer::prepare(id, RemoteFileKind::capture, "round trip", "", files, chunkSize);
  }

  // Moves up to `limit` chunks, granting `credit` at a time.
  static bool pump(OutgoingTransfer& out, IncomingTransfer& in, std::uint32_t credit, std::size_t limit) {
    bool complete = in.isComplete();
    std::size_t moved = 0;
    while (moved < limit && !out.isFinished()) {
      out.grant(credit);
      while (moved < limit) {
        auto next = out.nextChunk();
        if (!next) break;
        complete = in.accept(*next);
        ++moved;
      }
    }
    return complete;
  }

  void expectReceived(const std::vector<std::string>& contents) {
    for (std::size_t i = 0; i < contents.size(); ++i) {
      const fs::path file = dir / "out" / (std::to_string(i) + ".bin");
      EXPECT_EQ(fileText(file), contents[i]) << i;
      EXPECT_EQ(FileHashing::sha256(file), FileHashing::sha256(folder.path() / "source" / ("s" + std::to_string(i))));
    }
  }
};

TEST_F(ExchangeRoundTrip, WholeTransfers) {
  const std::vector<std::string> empties = {"", "12345", ""};
  OutgoingTransfer out = sender(empties, 4);
  auto in = receiver(out.manifest());
  EXPECT_TRUE(pump(out, *in, 8, 100));
  expectReceived(empties);

  for (const std::uint32_t credit : {2u, 3u}) {
    fs::remove_all(dir);
    const std::vector<std::string> ten = {"0123456789"};
    OutgoingTransfer tens = sender(ten, 1);
    auto receiving = receiver(tens.manifest());
    EXPECT_TRUE(pump(tens, *receiving, credit, 100));
    EXPECT_EQ(receiving->receivedBytes(), 10);
    EXPECT_EQ(tens.sentBytes(), 10);
    expectReceived(ten);
  }
}

TEST_F(ExchangeRoundTrip, InterruptedAtEveryChunkBoundary) {
  const std::vector<std::string> contents = {"abcdefghij", "", "0123456", "", "xy"};
  const std::size_t chunks = 4 + 3 + 1;  // chunk size 3
  for (std::size_t cut = 0; cut <= chunks; ++cut) {
    for (const bool recreate : {false, true}) {
      fs::remove_all(dir);
      OutgoingTransfer out = sender(contents, 3);
      auto in = receiver(out.manifest());
      pump(out, *in, 8, cut);
      if (recreate) in = receiver(out.manifest());
      const IncomingTransfer::Position resume = in->resumePoint();
      out.seek(resume.fileIndex, resume.offset);
      EXPECT_EQ(out.sentBytes(), in->receivedBytes()) << cut;
      EXPECT_EQ(in->isComplete() || pump(out, *in, 8, 100), true) << cut;
      EXPECT_TRUE(out.isFinished()) << cut;
      EXPECT_EQ(in->receivedBytes(), out.totalBytes()) << cut;
      expectReceived(contents);
    }
  }
}

}  // namespace pollwick::incoming_transfer_test
