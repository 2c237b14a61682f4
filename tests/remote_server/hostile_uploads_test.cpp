// Uploads from a paired client that lies: paths that try to leave the
// staging folder, sizes and offsets that do not add up, IDs used twice, and
// names that clash on disk. Each must end in a clear refusal or failure,
// write nothing outside the upload's own folder and leave no folder behind.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "pollwick/core/bytes/file_hashing.hpp"
#include "pollwick/remote_server/server_transfers.hpp"
#include "transfer_world.hpp"

namespace pollwick::hostile_uploads_test {

using transfer_world::pattern;
using transfer_world::World;
using Kind = TransferPhase::Kind;

TransferAction upload(TransferManifest manifest) { return {TransferAction::Upload{std::move(manifest)}}; }
TransferAction cancel(const UUID& id) { return {TransferAction::Cancel{id, "Stop."}}; }

Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

// A manifest of the given (path, contents) files, hashed as sent.
TransferManifest manifestOf(const UUID& id, const std::vector<std::pair<std::string, std::string>>& files) {
  TransferManifest manifest{id, RemoteFileKind::researchNote, "Notes", "", {}};
  for (const auto& [path, bytes] : files) {
    manifest.files.push_back(
        TransferFile{path, static_cast<std::int64_t>(bytes.size()), FileHashing::sha256(ByteSpan(bytesOf(bytes)))});
  }
  return manifest;
}

// Every regular file and folder beneath `folder`, relative to it.
std::vector<std::string> contentsOf(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    names.push_back(std::filesystem::relative(it->path(), folder).string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// An upload of one three-byte file from `session`, received whole and
// handed to a host that holds its answer.
void handOver(World& world, const std::shared_ptr<ServerSession>& session, const UUID& id) {
  world.source->holdReceives = true;
  world.request(session, upload(manifestOf(id, {{"a.txt", "abc"}})));
  world.chunk(session, TransferChunk{id, 0, 0, bytesOf("abc")});
  ASSERT_EQ(World::wire(session).statuses().back().phase.kind(), Kind::received);
}

TEST(HostileUploads, PathsThatLeaveOrBlurTheFolderAreRefusedBeforeAnythingIsMade) {
  const std::vector<std::string> paths = {
      "../escape.txt", "a/../../escape.txt", "/etc/escape.txt", "", "a//b.txt", "a/", "./a.txt",
      "a/./b.txt", std::string("a\0b.txt", 7), "a\\..\\b.txt", "a\nb.txt", std::string(256, 'x'),
      std::string(1025, 'x'), "\xc0\xaf..", "a/b/c/d/e/f/g/h/i/j/k/l/m/n/o/p/q.txt",
      // Shown to the Mac's user out of order or on two lines.
      "invoice\u202Etxt.exe", "a/\u2067b\u2069.txt", "note\u2028s.txt", "report\u200F.txt",
  };
  World world;
  auto a = world.connect("A", "FP-A");
  for (const auto& path : paths) {
    SCOPED_TRACE(path);
    World::wire(a).clear();
    const UUID id = UUID::random();
    world.request(a, upload(manifestOf(id, {{path, "abc"}})));
    ASSERT_EQ(World::wire(a).refusals().size(), 1u);
    EXPECT_FALSE(World::wire(a).refusals()[0].reason.empty());
    EXPECT_TRUE(World::wire(a).statuses().empty());
    EXPECT_FALSE(world.transfers->transfers().contains(id));
  }
  EXPECT_TRUE(contentsOf(world.transfers->stagingRoot()).empty());
  for (const auto& name : contentsOf(world.runtime.path())) {
    EXPECT_EQ(name, world.transfers->stagingRoot().filename()) << "nothing beside the staging root";
  }
}

TEST(HostileUploads, NamesThatClashOnDiskEndTheUploadOrAreRefused) {
  enum class Outcome { refused, failed, received };
  struct Case {
    std::vector<std::pair<std::string, std::string>> files;
    Outcome outcome;
  };
  const std::vector<Case> cases = {
      {{{"a.txt", "abc"}, {"A.TXT", "def"}}, Outcome::refused},          // same name but for case
      {{{"d/a.txt", "abc"}, {"d/a.txt", "abc"}}, Outcome::refused},      // the same path twice
      {{{"a", "abc"}, {"a/b", "def"}}, Outcome::failed},                 // a file, then a folder of its name
      {{{"a/b", "abc"}, {"a", "def"}}, Outcome::failed},                 // a folder, then a file of its name
      {{{"a", ""}, {"a/b", "def"}}, Outcome::failed},                    // an empty file, then a folder of its name
      {{{"a/b/c", "abc"}, {"a/b", ""}}, Outcome::failed},                // a folder, then an empty file of its name
      {{{"\xc3\xa9.txt", "abc"}, {"e\xcc\x81.txt", "def"}}, Outcome::received},  // two Unicode forms: two names here
  };
  for (const auto& [files, outcome] : cases) {
    SCOPED_TRACE(files[0].first + " then " + files[1].first);
    World world;
    auto a = world.connect("A", "FP-A");
    const UUID id = UUID::random();
    world.request(a, upload(manifestOf(id, files)));
    if (outcome == Outcome::refused) {
      EXPECT_EQ(World::wire(a).refusals().size(), 1u);
      continue;
    }
    ASSERT_TRUE(World::wire(a).refusals().empty());
    std::uint32_t index = 0;
    for (const auto& [path, bytes] : files) {
      if (!bytes.empty() && !World::wire(a).statuses().empty() &&
          World::wire(a).statuses().back().phase.kind() == Kind::credit) {
        world.chunk(a, TransferChunk{id, index, 0, bytesOf(bytes)});
      }
      ++index;
    }
    const TransferStatus last = World::wire(a).statuses().back();
    if (outcome == Outcome::received) {
      EXPECT_EQ(last.phase.kind(), Kind::awaitingAcceptance);
      ASSERT_EQ(world.source->receivedFiles.size(), 1u);
      EXPECT_EQ(world.source->receivedFiles[0].size(), files.size());
    } else {
      EXPECT_EQ(last.phase.kind(), Kind::failed) << "the host is never handed files that are not what was listed";
      EXPECT_TRUE(world.source->received.empty());
    }
    EXPECT_FALSE(std::filesystem::exists(world.transfers->stagingRoot() / id.text()));
    // What waits for the user still takes room; a failed upload none.
    std::int64_t waiting = 0;
    for (const auto& file : files) waiting += static_cast<std::int64_t>(file.second.size());
    EXPECT_EQ(world.transfers->stagedBytesInUse(), outcome == Outcome::received ? waiting : 0);
  }
}

TEST(HostileUploads, SizesAndOffsetsThatDoNotAddUpFailTheUploadAndDeleteItsFolder) {
  const std::int64_t huge = std::numeric_limits<std::int64_t>::max();
  // Declared sizes: refused at the start.
  for (const std::int64_t size : {huge, huge - 1, std::int64_t{-1}, TransferLimits::standard.maxUploadBytes + 1}) {
    World world;
    auto a = world.connect("A", "FP-A");
    auto manifest = World::bigManifest(UUID::random(), RemoteFileKind::researchNote, size, 1);
    world.request(a, upload(manifest));
    EXPECT_EQ(World::wire(a).refusals().size(), 1u) << size;
  }

  struct Chunk {
    std::uint32_t file;
    std::uint64_t offset;
    std::string data;
  };
  const std::vector<std::vector<Chunk>> lies = {
      {{0, 0, "abcdefg"}},                           // past the declared size of 6
      {{0, 0, "abc"}, {0, 0, "abc"}},                // the same offset twice
      {{0, 0, "abc"}, {0, 2, "cde"}},                // overlapping
      {{0, 3, "def"}},                               // a gap
      {{0, 0, "abc"}, {0, std::uint64_t{1} << 63, "def"}},  // an offset past 2^63
      {{0, 0, ""}},                                  // no data
      {{1, 0, "x"}},                                 // the zero-length file given data
      {{7, 0, "abc"}},                               // a file that is not listed
      {{0, 0, "abc"}, {0, 3, "xyz"}},                // the wrong bytes
  };
  for (const auto& chunks : lies) {
    World w;
    auto s = w.connect("A", "FP-A");
    const UUID id = UUID::random();
    w.request(s, upload(manifestOf(id, {{"a.txt", "abcdef"}, {"empty.txt", ""}, {"b.txt", "gh"}})));
    ASSERT_TRUE(World::wire(s).refusals().empty());
    for (const auto& chunk : chunks) w.chunk(s, TransferChunk{id, chunk.file, chunk.offset, bytesOf(chunk.data)});
    EXPECT_EQ(World::wire(s).statuses().back().phase.kind(), Kind::failed) << chunks.back().offset;
    EXPECT_FALSE(std::filesystem::exists(w.transfers->stagingRoot() / id.text()));
    EXPECT_TRUE(w.source->received.empty());
    // A further chunk of the ended upload is not taken.
    w.chunk(s, TransferChunk{id, 0, 0, bytesOf("abc")});
    EXPECT_EQ(World::wire(s).statuses().back().phase,
              (TransferPhase{TransferPhase::Failed{std::string(ServerTransfers::notReceivingText)}}));
    EXPECT_FALSE(std::filesystem::exists(w.transfers->stagingRoot() / id.text()));
  }
}

TEST(HostileUploads, AnotherOwnersOrSessionsChunksAndIDsTouchNothing) {
  World world;
  auto a = world.connect("A", "FP-A");
  auto a2 = world.connect("A2", "FP-A");
  auto b = world.connect("B", "FP-B");
  const UUID id = UUID::random();
  world.request(a, upload(manifestOf(id, {{"a.txt", "abcdef"}})));
  world.request(b, upload(manifestOf(id, {{"b.txt", "xyz"}})));
  EXPECT_EQ(World::wire(b).refusals().at(0).reason, ServerTransfers::idInUseText);
  for (const auto& other : {b, a2}) {
    world.chunk(other, TransferChunk{id, 0, 0, bytesOf("XYZ")});
    EXPECT_EQ(World::wire(other).statuses().back().phase,
              (TransferPhase{TransferPhase::Failed{std::string(ServerTransfers::notReceivingText)}}));
  }
  world.request(b, cancel(id));
  world.chunk(a, TransferChunk{id, 0, 0, bytesOf("abc")});
  world.chunk(a, TransferChunk{id, 0, 3, bytesOf("def")});
  EXPECT_EQ(World::wire(a).statuses().back().phase.kind(), Kind::awaitingAcceptance);
  EXPECT_EQ(world.source->receivedFiles.at(0), std::vector<std::string>{"a.txt"});
}

// An upload cancelled while the host reads its folder keeps its ID until the
// host has answered, however many uploads end after it: the folder is the
// host's until then, and a new upload under that ID would write into it.
TEST(HostileUploads, AnUploadTheHostStillReadsKeepsItsIDAndFolderThroughPruning) {
  World world;
  auto a = world.connect("A", "FP-A");
  const UUID id = UUID::random();
  ASSERT_NO_FATAL_FAILURE(handOver(world, a, id));
  world.request(a, cancel(id));
  const auto folder = world.transfers->stagingRoot() / id.text();
  for (std::size_t i = 0; i < ServerTransfers::keptEndedTransfers + 1; ++i) {
    world.port->current.sinceReferenceDate += 1;
    const UUID other = UUID::random();
    world.request(a, upload(World::bigManifest(other, RemoteFileKind::researchNote, 10)));
    world.request(a, cancel(other));
  }
  World::wire(a).clear();
  world.request(a, upload(manifestOf(id, {{"a.txt", "XYZ"}})));
  ASSERT_EQ(World::wire(a).refusals().size(), 1u);
  EXPECT_EQ(World::wire(a).refusals()[0].reason, ServerTransfers::idInUseText);
  EXPECT_EQ(world.transfers->stagedBytesInUse(), 3) << "the folder the host reads still counts";
  EXPECT_EQ(contentsOf(folder), std::vector<std::string>{"a.txt"});

  world.source->heldReceives.at(0)();
  world.queue->runReady();
  EXPECT_FALSE(std::filesystem::exists(folder));
  EXPECT_EQ(world.transfers->stagedBytesInUse(), 0);
  world.port->current.sinceReferenceDate += 1;
  World::wire(a).clear();
  world.request(a, upload(manifestOf(UUID::random(), {{"a.txt", "XYZ"}})));
  EXPECT_TRUE(World::wire(a).refusals().empty());
  EXPECT_FALSE(world.transfers->transfers().contains(id)) << "once answered, it is pruned as any ended upload";
}

// A chunk sent again after the last one, while the host reads the folder,
// is not taken: the hand-over goes on and the folder stays until the host
// answers.
TEST(HostileUploads, AChunkDuringTheHandOverLeavesTheFolderToTheHost) {
  World world;
  auto a = world.connect("A", "FP-A");
  const UUID id = UUID::random();
  ASSERT_NO_FATAL_FAILURE(handOver(world, a, id));
  const auto folder = world.transfers->stagingRoot() / id.text();

  for (const auto& chunk : {TransferChunk{id, 0, 0, bytesOf("abc")}, TransferChunk{id, 0, 3, bytesOf("d")},
                            TransferChunk{id, 1, 0, bytesOf("x")}}) {
    world.chunk(a, chunk);
    EXPECT_EQ(World::wire(a).statuses().back().phase,
              (TransferPhase{TransferPhase::Failed{std::string(ServerTransfers::notReceivingText)}}));
    EXPECT_EQ(contentsOf(folder), std::vector<std::string>{"a.txt"});
  }
  world.source->heldReceives.at(0)();
  world.queue->runReady();
  EXPECT_EQ(World::wire(a).statuses().back().phase.kind(), Kind::awaitingAcceptance);
  EXPECT_FALSE(std::filesystem::exists(folder));
}

}  // namespace pollwick::hostile_uploads_test
