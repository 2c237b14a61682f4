#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>

#include "pollwick/remote_server/server_transfers.hpp"
#include "pollwick/remote_wire/transfer_error.hpp"
#include "identity_store_support.hpp"
#include "server_fakes.hpp"
#include "transfer_world.hpp"

namespace pollwick::server_transfers_test {

using transfer_world::pattern;
using transfer_world::World;
using Kind = TransferPhase::Kind;

constexpr std::uint32_t maxChunks = 4'294'967'295u;

TransferAction download(const UUID& id, const std::string& fileID) { return {TransferAction::Download{id, fileID}}; }
TransferAction credit(const UUID& id, std::uint32_t chunks) { return {TransferAction::Credit{id, chunks}}; }
TransferAction done(const UUID& id, bool verified) { return {TransferAction::Done{id, verified}}; }
TransferAction status(const UUID& id) { return {TransferAction::Status{id}}; }
TransferAction cancel(const UUID& id, std::string reason) { return {TransferAction::Cancel{id, std::move(reason)}}; }
TransferAction resume(const UUID& id, std::int64_t file, std::int64_t offset) {
  return {TransferAction::Resume{id, file, offset}};
}
TransferAction upload(TransferManifest manifest) { return {TransferAction::Upload{std::move(manifest)}}; }
TransferAction resumeUpload(const UUID& id) { return {TransferAction::ResumeUpload{id}}; }

TransferPhase failed(std::string_view text) { return {TransferPhase::Failed{std::string(text)}}; }

// Sends every chunk the sender has, one credit at a time; the statuses the
// session got meanwhile are left in its transport.
void sendAll(World& world, const std::shared_ptr<ServerSession>& session, OutgoingTransfer& sender) {
  sender.grant(OutgoingTransfer::maxCredit);
  while (auto chunk = sender.nextChunk()) world.chunk(session, *chunk);
}

// ---- Downloads -------------------------------------------------------------

TEST(ServerTransferDownloads, ThreeFilesWithAnEmptyOneGoOutInOrderAgainstCreditAndDoneDeletesTheFolder) {
  World world;
  const auto folder = world.offer("f1", {{"a.bin", pattern(20, 1)}, {"empty.bin", ""}, {"c/d.bin", pattern(18, 2)}});
  auto session = world.connect("Lab iPad", "FP-A");
  auto& wire = World::wire(session);
  const UUID id = UUID::random();

  world.request(session, download(id, "f1"), 11);
  ASSERT_EQ(wire.statuses().size(), 1u);
  const TransferStatus manifest = wire.statuses()[0];
  EXPECT_EQ(manifest.requestID, 11u);
  ASSERT_EQ(manifest.phase.kind(), Kind::manifest);
  EXPECT_EQ(std::get<TransferPhase::Manifest>(manifest.phase.value).manifest.files.size(), 3u);
  EXPECT_TRUE(wire.chunks().empty()) << "no chunk before credit";
  EXPECT_EQ(session->inFlight, 0);
  ASSERT_EQ(world.port->audits.size(), 1u);
  EXPECT_EQ(world.port->audits[0].request, "Download f1");
  EXPECT_EQ(world.port->audits[0].result, AuditResult::allowed);
  EXPECT_EQ(world.port->audits[0].detail, "Capture \"Run f1\": 3 files, 38 bytes.");
  EXPECT_EQ(world.port->audits[0].required, PermissionLevel::viewOnly);

  world.request(session, credit(id, 8));
  EXPECT_EQ(wire.chunks().size(), 8u);
  world.request(session, credit(id, 8));
  const auto chunks = wire.chunks();
  ASSERT_EQ(chunks.size(), 10u);  // 5 + 0 + 5 chunks of 4 bytes at most
  std::string first;
  std::string second;
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    if (i > 0) {
      const auto& before = chunks[i - 1];
      EXPECT_TRUE(chunks[i].fileIndex > before.fileIndex ||
                  (chunks[i].fileIndex == before.fileIndex && chunks[i].offset == before.offset + before.data.size()));
    }
    EXPECT_NE(chunks[i].fileIndex, 1u) << "an empty file is never sent";
    (chunks[i].fileIndex == 0 ? first : second).append(chunks[i].data.begin(), chunks[i].data.end());
  }
  EXPECT_EQ(first, pattern(20, 1));
  EXPECT_EQ(second, pattern(18, 2));

  wire.clear();
  world.request(session, done(id, true));
  EXPECT_TRUE(wire.sent.empty());
  EXPECT_FALSE(std::filesystem::exists(folder));
  EXPECT_TRUE(world.transfers->transfers().empty());
  EXPECT_EQ(world.port->audits.back().request, "Download " + id.text().substr(0, 8) + " verified");
  EXPECT_EQ(world.port->audits.back().detail, "Capture \"Run f1\" arrived and matched its SHA-256 on the iPad.");
  world.request(session, status(id), 12);
  EXPECT_EQ(wire.statuses().back(), (TransferStatus{12, id, failed(ServerTransfers::forgottenText)}));
}

TEST(ServerTransferDownloads, AFailedDoneStillRemovesTheTransferAndItsFolder) {
  World world;
  const auto folder = world.offer("f1", {{"a.bin", pattern(9)}});
  auto session = world.connect("Lab iPad", "FP-A");
  const UUID id = UUID::random();
  world.request(session, download(id, "f1"));
  world.request(session, done(id, false));
  EXPECT_FALSE(std::filesystem::exists(folder));
  EXPECT_TRUE(world.transfers->transfers().empty());
  EXPECT_EQ(world.port->audits.back().result, AuditResult::failed);
  EXPECT_EQ(world.port->audits.back().detail, "The iPad couldn't verify \"Run f1\".");
}

TEST(ServerTransferDownloads, RefusalsComeInOrderAndAreAudited) {
  World world;
  world.offer("f", {{"a.bin", pattern(9)}});
  auto a = world.connect("A", "FP-A");
  auto b = world.connect("B", "FP-B");
  const UUID taken = UUID::random();
  world.request(a, download(taken, "f"));

  // An ID in use is refused even when another owner holds it.
  world.request(b, download(taken, "f"), 21);
  ASSERT_EQ(World::wire(b).refusals().size(), 1u);
  const Refusal inUse = World::wire(b).refusals()[0];
  EXPECT_EQ(inUse.requestID, 21u);
  EXPECT_EQ(inUse.request, "transfer");
  EXPECT_EQ(inUse.reason, ServerTransfers::idInUseText);
  EXPECT_FALSE(inUse.required.has_value());
  EXPECT_EQ(world.port->audits.back().result, AuditResult::refused);
  EXPECT_EQ(world.port->audits.back().client, "B");

  // Four unfinished transfers of A: the fifth is refused; B is not affected.
  for (int i = 0; i < 3; ++i) world.request(a, download(UUID::random(), "f"));
  world.request(a, download(UUID::random(), "f"), 22);
  EXPECT_EQ(World::wire(a).refusals().back().reason, ServerTransfers::tooManyTransfersText);
  world.request(b, download(UUID::random(), "f"));
  EXPECT_EQ(World::wire(b).refusals().size(), 1u);

  // Eight exports in progress: the ninth request is refused.
  world.source->holdExports = true;
  auto c = world.connect("C", "FP-C");
  for (int i = 0; i < 8; ++i) world.request(c, download(UUID::random(), "f"));
  EXPECT_EQ(c->inFlight, 8);
  world.request(c, download(UUID::random(), "f"));
  EXPECT_EQ(World::wire(c).refusals().back().reason, ServerTransfers::tooManyRequestsText);
}

TEST(ServerTransferDownloads, ExportFailuresAndAVanishedSessionLeaveNothing) {
  World world;
  auto session = world.connect("A", "FP-A");
  const UUID id = UUID::random();
  world.request(session, download(id, "missing"), 5);
  EXPECT_EQ(World::wire(session).statuses().back(), (TransferStatus{5, id, failed("No such file.")}));
  EXPECT_EQ(world.port->audits.back().result, AuditResult::failed);
  EXPECT_EQ(world.port->audits.back().detail, "No such file.");

  // A file that cannot be read: the export's folder goes with the failure.
  auto folder = world.offer("gone", {{"a.bin", "x"}});
  std::filesystem::remove(folder / "a.bin");
  world.request(session, download(UUID::random(), "gone"));
  EXPECT_EQ(World::wire(session).statuses().back().phase.kind(), Kind::failed);
  EXPECT_FALSE(std::filesystem::exists(folder));

  // The session leaves before the export finishes.
  folder = world.offer("late", {{"a.bin", "abc"}});
  world.source->holdExports = true;
  world.request(session, download(UUID::random(), "late"));
  world.disconnect(session);
  World::wire(session).clear();
  world.source->heldExports.at(0)();
  world.queue->runReady();
  EXPECT_FALSE(std::filesystem::exists(folder));
  EXPECT_TRUE(world.transfers->transfers().empty());
  EXPECT_TRUE(World::wire(session).sent.empty());
}

TEST(ServerTransferDownloads, AnIDTakenWhileTheFilesWerePreparedIsNotTakenOver) {
  World world;
  const auto folder = world.offer("f", {{"a.bin", pattern(9)}});
  auto a = world.connect("A", "FP-A");
  auto b = world.connect("B", "FP-B");
  const UUID id = UUID::random();
  world.source->holdExports = true;
  world.request(a, download(id, "f"), 3);
  world.request(b, upload(World::bigManifest(id, RemoteFileKind::researchNote, 10)));
  world.source->heldExports.at(0)();
  world.queue->runReady();
  EXPECT_EQ(World::wire(a).statuses().back(), (TransferStatus{3, id, failed(ServerTransfers::idInUseText)}));
  EXPECT_FALSE(std::filesystem::exists(folder));
  ASSERT_TRUE(world.transfers->transfers().contains(id));
  EXPECT_EQ(world.transfers->transfers().at(id)->owner, "FP-B");
  EXPECT_TRUE(std::filesystem::is_directory(world.transfers->stagingRoot() / id.text()));
  EXPECT_EQ(a->inFlight, 0);
}

TEST(ServerTransferDownloads, CreditSaturatesAndOnlyTheDrivingSessionGrantsIt) {
  World world;
  world.offer("f", {{"a.bin", pattern(64)}});
  auto a = world.connect("A", "FP-A");
  auto second = world.connect("A again", "FP-A");
  const UUID id = UUID::random();
  world.request(a, download(id, "f"));
  const auto& sender = *world.transfers->transfers().at(id)->outgoing;

  World::wire(a).outstanding = ServerTransfers::pumpMark;  // the connection is full: credit stays
  world.request(second, credit(id, 5));
  EXPECT_EQ(sender.credit(), 0u) << "a session that does not drive it";
  world.request(a, credit(id, 5));
  EXPECT_EQ(sender.credit(), 5u);
  world.request(a, credit(id, maxChunks));
  EXPECT_EQ(sender.credit(), 1024u);
  EXPECT_TRUE(World::wire(a).chunks().empty());
}

TEST(ServerTransferDownloads, ThePumpStopsAtEightMebibytesWaiting) {
  World world;
  world.port->config.transferLimits.chunkSize = 1'048'576;
  world.offer("big", {{"big.bin", pattern(20 * 1'048'576)}});
  auto a = world.connect("A", "FP-A");
  const UUID id = UUID::random();
  world.request(a, download(id, "big"));
  world.request(a, credit(id, 1024));
  EXPECT_EQ(World::wire(a).chunks().size(), 8u);
  world.transfers->pumpTransfers(*a);
  EXPECT_EQ(World::wire(a).chunks().size(), 8u);
  World::wire(a).outstanding = 0;
  world.transfers->pumpTransfers(*a);
  EXPECT_EQ(World::wire(a).chunks().size(), 16u);
}

TEST(ServerTransferDownloads, AnotherOwnersRequestsActAsIfTheTransferDidNotExist) {
  World world;
  world.offer("f", {{"a.bin", pattern(9)}});
  auto a = world.connect("A", "FP-A");
  auto stranger = world.connect("B", "FP-B");
  auto anonymous = world.connect("C", std::nullopt);
  const UUID id = UUID::random();
  world.request(a, download(id, "f"));
  const auto audits = world.port->audits.size();

  for (const auto& other : {stranger, anonymous}) {
    world.request(other, status(id), 3);
    EXPECT_EQ(World::wire(other).statuses().back(), (TransferStatus{3, id, failed(ServerTransfers::forgottenText)}));
    world.request(other, cancel(id, ""));
    world.request(other, credit(id, 4));
    world.request(other, done(id, true));
  }
  EXPECT_EQ(world.port->audits.size(), audits);
  EXPECT_TRUE(World::wire(a).chunks().empty());
  world.request(stranger, resume(id, 0, 0), 4);
  EXPECT_EQ(World::wire(stranger).statuses().back(),
            (TransferStatus{4, id, failed(ServerTransfers::noDownloadText)}));
  EXPECT_EQ(world.port->audits.back().detail, "Unknown transfer.");
  ASSERT_TRUE(world.transfers->transfers().contains(id));

  // The owner's own status: a download has no phase to report.
  world.request(a, status(id), 6);
  EXPECT_EQ(World::wire(a).statuses().back(), (TransferStatus{6, id, failed(ServerTransfers::forgottenText)}));
  world.request(a, cancel(id, ""));
  EXPECT_TRUE(world.transfers->transfers().empty());
  EXPECT_EQ(world.port->audits.back().detail, "Cancelled on the iPad.");
}

TEST(ServerTransferDownloads, ResumeAtTheEndIsAcceptedAndPastItRefused) {
  World world;
  world.offer("f", {{"a.bin", pattern(10)}, {"b.bin", pattern(6)}});
  auto a = world.connect("A", "FP-A");
  const UUID id = UUID::random();
  world.request(a, download(id, "f"));
  world.request(a, resume(id, 2, 1), 8);
  EXPECT_EQ(World::wire(a).refusals().back().reason, TransferError::invalid("resume offset").message());
  world.request(a, resume(id, 2, 0), 9);
  EXPECT_EQ(World::wire(a).statuses().back().phase.kind(), Kind::manifest);
  EXPECT_EQ(world.port->audits.back().detail, "Resumed at byte 16 of 16.");
  EXPECT_EQ(world.port->audits.back().request, "Resume download " + id.text().substr(0, 8) + " at file 2, byte 0");
  world.request(a, credit(id, 8));
  EXPECT_TRUE(World::wire(a).chunks().empty());
}

// ---- Uploads ---------------------------------------------------------------

TEST(ServerTransferUploads, KindsTheMacDoesNotTakeAreRefused) {
  World world;
  auto a = world.connect("A", "FP-A");
  world.request(a, upload(World::bigManifest(UUID::random(), RemoteFileKind::capture, 10)), 4);
  EXPECT_EQ(World::wire(a).refusals().back().reason, "The computer doesn't take Capture files from an iPad.");
  const UUID id = UUID::random();
  world.request(a, upload(World::bigManifest(id, RemoteFileKind::researchNote, 10)), 5);
  const auto statuses = World::wire(a).statuses();
  ASSERT_EQ(statuses.size(), 2u);
  EXPECT_EQ(statuses[0], (TransferStatus{5, id, {TransferPhase::SendFrom{0, 0}}}));
  EXPECT_EQ(statuses[1], (TransferStatus{0, id, {TransferPhase::Credit{8}}}));
  EXPECT_EQ(world.port->audits.back().result, AuditResult::allowed);
  EXPECT_EQ(world.port->audits.back().required, PermissionLevel::captureControl);
  EXPECT_EQ(world.port->audits.back().detail,
            "Receiving into a staging folder; nothing is applied until the computer's user accepts it.");
}

TEST(ServerTransferUploads, AWholeUploadIsReceivedHandedOverAndDecided) {
  World world;
  auto a = world.connect("A", "FP-A");
  auto other = world.connect("A elsewhere", "FP-A");
  auto old = world.connect("A old", "FP-A", PermissionLevel::captureControl, 0);
  const UUID id = UUID::random();
  auto sender = world.sender(id, RemoteFileKind::annotations, {{"n/a.txt", pattern(10)}, {"b.txt", pattern(5)}});
  world.request(a, upload(sender.manifest()));
  const auto folder = world.transfers->stagingRoot() / id.text();
  ASSERT_TRUE(std::filesystem::is_directory(folder));
  EXPECT_EQ(world.transfers->stagedBytesInUse(), 15);
  World::wire(a).clear();

  sendAll(world, a, sender);
  const auto statuses = World::wire(a).statuses();
  ASSERT_GE(statuses.size(), 3u);
  for (std::size_t i = 0; i + 2 < statuses.size(); ++i) {
    EXPECT_EQ(statuses[i], (TransferStatus{0, id, {TransferPhase::Credit{1}}}));
  }
  EXPECT_EQ(statuses[statuses.size() - 2], (TransferStatus{0, id, {TransferPhase::Received{}}}));
  EXPECT_EQ(statuses.back(), (TransferStatus{0, id, {TransferPhase::AwaitingAcceptance{"Imported."}}}));
  ASSERT_EQ(world.source->receivedFiles.size(), 1u);
  EXPECT_EQ(world.source->received[0].manifest, sender.manifest());
  EXPECT_EQ(world.source->receivedFiles[0].size(), 2u);
  EXPECT_FALSE(std::filesystem::exists(folder)) << "deleted once the host answered";
  EXPECT_EQ(world.transfers->stagedBytesInUse(), 15) << "what waits for the user still takes room";
  EXPECT_EQ(world.transfers->stagedUse("FP-A"), (StagedUse{15, 2}));
  EXPECT_EQ(World::wire(other).statuses().back().phase.kind(), Kind::awaitingAcceptance);
  EXPECT_TRUE(World::wire(old).statuses().empty()) << "minor 0 hears nothing";
  EXPECT_EQ(world.port->audits.back().detail, "Verified; waiting for the computer's user to accept or decline.");
  EXPECT_EQ(world.port->audits.back().request, "Upload Annotations \"Notes\"");
  EXPECT_FALSE(world.port->audits.back().address.has_value());

  world.request(other, resumeUpload(id), 30);
  EXPECT_EQ(World::wire(other).statuses().back(),
            (TransferStatus{30, id, {TransferPhase::AwaitingAcceptance{"Imported."}}}));

  world.transfers->resolveUpload(id, true, "Kept.");
  world.queue->runReady();
  EXPECT_EQ(World::wire(other).statuses().back(), (TransferStatus{0, id, {TransferPhase::Accepted{"Kept."}}}));
  EXPECT_EQ(world.port->audits.back().detail, "Accepted by the computer's user. Kept.");
  EXPECT_EQ(world.transfers->stagedUse(), StagedUse{});
  world.request(a, status(id), 31);
  EXPECT_EQ(World::wire(a).statuses().back(), (TransferStatus{31, id, {TransferPhase::Accepted{"Kept."}}}));

  // A second decision, or one for an unknown ID, changes nothing.
  const auto audits = world.port->audits.size();
  world.transfers->resolveUpload(id, false, "No.");
  world.transfers->resolveUpload(UUID::random(), false, "No.");
  world.queue->runReady();
  EXPECT_EQ(world.port->audits.size(), audits);
}

TEST(ServerTransferUploads, StagingRoomCountsEveryUploadThatHoldsFiles) {
  World world;
  const std::int64_t mebibyte = 1'048'576;
  for (const char* owner : {"FP-1", "FP-2"}) {
    auto session = world.connect(owner, owner);
    for (int i = 0; i < 2; ++i) {
      world.request(session, upload(World::bigManifest(UUID::random(), RemoteFileKind::researchNote, 50 * mebibyte)));
      EXPECT_TRUE(World::wire(session).refusals().empty());
    }
  }
  EXPECT_EQ(world.transfers->stagedBytesInUse(), 200 * mebibyte);
  auto third = world.connect("third", "FP-3");
  world.request(third, upload(World::bigManifest(UUID::random(), RemoteFileKind::researchNote, 57 * mebibyte)));
  ASSERT_EQ(World::wire(third).refusals().size(), 1u);
  EXPECT_EQ(World::wire(third).refusals()[0].reason, ServerTransfers::stagingFullText);
  world.request(third, upload(World::bigManifest(UUID::random(), RemoteFileKind::researchNote, 56 * mebibyte)));
  EXPECT_EQ(World::wire(third).refusals().size(), 1u) << "a total equal to the free room passes";
  EXPECT_EQ(world.transfers->stagedBytesInUse(), 256 * mebibyte);
}

// Uploads that wait for the user hold their room until the decision or the
// sender's cancel; one client holds at most half of the bytes and files.
// The host hears of a cancel of what it keeps, during its hand-over too.
TEST(ServerTransferUploads, WaitingUploadsHoldRoomPerClientUntilDecidedOrCancelled) {
  World world;
  world.port->config.maxStagedBytes = 1000;
  world.port->config.maxStagedFiles = 4;
  auto a = world.connect("A", "FP-A");
  auto b = world.connect("B", "FP-B");
  const auto waitFor = [&](const std::shared_ptr<ServerSession>& session, std::int64_t bytes) {
    const UUID id = UUID::random();
    auto sender = world.sender(id, RemoteFileKind::researchNote, {{"n.md", pattern(static_cast<std::size_t>(bytes))}});
    World::wire(session).clear();
    world.request(session, upload(sender.manifest()));
    if (!World::wire(session).refusals().empty()) return std::optional<UUID>();
    sendAll(world, session, sender);
    EXPECT_EQ(World::wire(session).statuses().back().phase.kind(), Kind::awaitingAcceptance);
    return std::optional<UUID>(id);
  };
  const auto first = waitFor(a, 300);
  ASSERT_TRUE(first);
  EXPECT_EQ(world.transfers->stagedUse("FP-A"), (StagedUse{300, 1}));
  EXPECT_FALSE(waitFor(a, 201)) << "past the client's half of the bytes";
  ASSERT_EQ(World::wire(a).refusals().size(), 1u);
  EXPECT_EQ(World::wire(a).refusals()[0].reason, ServerTransfers::stagingFullText);
  const auto second = waitFor(a, 200);
  ASSERT_TRUE(second) << "a client's total equal to its room passes";
  EXPECT_TRUE(waitFor(b, 10));
  EXPECT_TRUE(waitFor(b, 10));
  EXPECT_FALSE(waitFor(b, 10)) << "past the client's half of the files";

  // A decision frees the room; a cancel too, and the host hears of it.
  world.transfers->resolveUpload(*first, false, "No.");
  world.queue->runReady();
  EXPECT_EQ(world.transfers->stagedUse("FP-A"), (StagedUse{200, 1}));
  world.request(a, cancel(*second, ""));
  EXPECT_EQ(world.transfers->stagedUse("FP-A"), StagedUse{});
  EXPECT_EQ(world.source->withdrawn, (std::vector<std::pair<UUID, std::string>>{{*second, "FP-A"}}));

  // Cancelled while the host reads it: once the host has kept it, it is
  // withdrawn as well.
  world.source->holdReceives = true;
  const UUID late = UUID::random();
  auto sender = world.sender(late, RemoteFileKind::researchNote, {{"n.md", pattern(5)}});
  world.request(a, upload(sender.manifest()));
  sendAll(world, a, sender);
  world.request(a, cancel(late, ""));
  EXPECT_EQ(world.source->withdrawn.size(), 1u);
  world.source->heldReceives.at(0)();
  world.queue->runReady();
  EXPECT_EQ(world.source->withdrawn.back(), std::make_pair(late, std::string("FP-A")));
  EXPECT_EQ(world.transfers->stagedUse("FP-A"), StagedUse{});
}

TEST(ServerTransferUploads, AManifestOfEmptyFilesIsHandedOverAtOnce) {
  World world;
  auto a = world.connect("A", "FP-A");
  const UUID id = UUID::random();
  auto sender = world.sender(id, RemoteFileKind::researchNote, {{"a.txt", ""}, {"b/c.txt", ""}});
  world.request(a, upload(sender.manifest()));
  const auto statuses = World::wire(a).statuses();
  ASSERT_EQ(statuses.size(), 2u);
  EXPECT_EQ(statuses[0], (TransferStatus{0, id, {TransferPhase::Received{}}}));
  EXPECT_EQ(statuses[1].phase.kind(), Kind::awaitingAcceptance);
  EXPECT_EQ(world.source->receivedFiles.at(0).size(), 2u);
}

TEST(ServerTransferUploads, ALoweredPermissionStopsTheUploadAtTheNextChunk) {
  World world;
  auto a = world.connect("A", "FP-A");
  auto other = world.connect("A2", "FP-A");
  const UUID id = UUID::random();
  auto sender = world.sender(id, RemoteFileKind::annotations, {{"a.txt", pattern(12)}});
  sender.grant(8);
  world.request(a, upload(sender.manifest()));
  world.chunk(a, *sender.nextChunk());
  EXPECT_EQ(World::wire(a).statuses().back().phase, (TransferPhase{TransferPhase::Credit{1}}));

  a->permission = PermissionLevel::viewOnly;
  World::wire(a).clear();
  world.chunk(a, *sender.nextChunk());
  ASSERT_EQ(World::wire(a).refusals().size(), 1u);
  const Refusal refusal = World::wire(a).refusals()[0];
  EXPECT_EQ(refusal.requestID, 0u);
  EXPECT_EQ(refusal.request, "chunk");
  EXPECT_EQ(refusal.required, PermissionLevel::captureControl);
  EXPECT_EQ(refusal.granted, PermissionLevel::viewOnly);
  EXPECT_EQ(refusal.reason, "This needs Capture Control. The computer granted View Only.");
  const TransferStatus stopped{0, id, {TransferPhase::Cancelled{std::string(ServerTransfers::permissionChangedText)}}};
  EXPECT_EQ(World::wire(a).statuses().back(), stopped);
  EXPECT_EQ(World::wire(other).statuses().back(), stopped);
  const AuditEntry& entry = world.port->audits.back();
  EXPECT_EQ(entry.result, AuditResult::refused);
  EXPECT_EQ(entry.request, "Upload Annotations \"Notes\"");
  EXPECT_EQ(entry.detail, "Permission View Only is below Capture Control; upload stopped.");
  EXPECT_FALSE(std::filesystem::exists(world.transfers->stagingRoot() / id.text()));
  EXPECT_EQ(world.transfers->stagedBytesInUse(), 0);
  world.chunk(a, *sender.nextChunk());
  EXPECT_EQ(World::wire(a).statuses().back().phase, failed(ServerTransfers::notReceivingText));
}

TEST(ServerTransferUploads, ALoweredPermissionStopsAnUploadThatWaitsForChunksAtOnce) {
  World world;
  auto a = world.connect("A", "FP-A");
  const UUID id = UUID::random();
  auto sender = world.sender(id, RemoteFileKind::annotations, {{"a.txt", pattern(12)}});
  world.request(a, upload(sender.manifest()));
  ASSERT_TRUE(std::filesystem::exists(world.transfers->stagingRoot() / id.text()));

  // Raised, or lowered to a level that still allows it: nothing stops.
  world.transfers->permissionChanged(*a);
  EXPECT_EQ(World::wire(a).statuses().back().phase, (TransferPhase{TransferPhase::Credit{8}}));
  a->permission = PermissionLevel::viewOnly;
  world.transfers->permissionChanged(*a);
  const TransferStatus stopped{0, id, {TransferPhase::Cancelled{std::string(ServerTransfers::permissionChangedText)}}};
  EXPECT_EQ(World::wire(a).statuses().back(), stopped);
  EXPECT_EQ(world.port->audits.back().detail, "Permission View Only is below Capture Control; upload stopped.");
  EXPECT_FALSE(std::filesystem::exists(world.transfers->stagingRoot() / id.text()));
  EXPECT_EQ(world.transfers->stagedBytesInUse(), 0);
}

TEST(ServerTransferUploads, AParkedUploadTakesNoChunkUntilItIsResumed) {
  World world;
  auto a = world.connect("A", "FP-A");
  const UUID id = UUID::random();
  auto sender = world.sender(id, RemoteFileKind::researchNote, {{"a.txt", pattern(10)}});
  sender.grant(8);
  world.request(a, upload(sender.manifest()));
  world.chunk(a, *sender.nextChunk());
  auto pending = *sender.nextChunk();  // bytes 4..8, never delivered before the drop
  world.disconnect(a);

  auto back = world.connect("A", "FP-A");
  world.chunk(back, pending);
  EXPECT_EQ(World::wire(back).statuses().back(), (TransferStatus{0, id, failed(ServerTransfers::notReceivingText)}));
  world.request(back, resumeUpload(id), 40);
  const auto statuses = World::wire(back).statuses();
  EXPECT_EQ(statuses[statuses.size() - 2], (TransferStatus{40, id, {TransferPhase::SendFrom{0, 4}}}));
  EXPECT_EQ(statuses.back(), (TransferStatus{0, id, {TransferPhase::Credit{8}}}));
  EXPECT_EQ(world.port->audits.back().detail, "Continuing at file 0, byte 4.");
  world.chunk(back, pending);
  EXPECT_EQ(World::wire(back).statuses().back().phase, (TransferPhase{TransferPhase::Credit{1}}));

  // A chunk out of order ends the upload as failed, its folder deleted.
  world.chunk(back, pending);
  EXPECT_EQ(World::wire(back).statuses().back().phase.kind(), Kind::failed);
  EXPECT_EQ(world.port->audits.back().request, "Transfer Research Note \"Notes\"");
  EXPECT_EQ(world.port->audits.back().result, AuditResult::failed);
  EXPECT_FALSE(world.port->audits.back().required.has_value());
  EXPECT_FALSE(std::filesystem::exists(world.transfers->stagingRoot() / id.text()));
  world.request(back, resumeUpload(UUID::random()), 41);
  EXPECT_EQ(World::wire(back).statuses().back().phase, failed(ServerTransfers::noUploadText));
  EXPECT_EQ(world.port->audits.back().detail, "Unknown transfer.");
}

TEST(ServerTransferUploads, ACancelDuringTheHandOverStaysCancelled) {
  World world;
  world.source->holdReceives = true;
  auto a = world.connect("A", "FP-A");
  const UUID id = UUID::random();
  auto sender = world.sender(id, RemoteFileKind::researchNote, {{"a.txt", pattern(6)}});
  world.request(a, upload(sender.manifest()));
  sendAll(world, a, sender);
  ASSERT_EQ(World::wire(a).statuses().back().phase.kind(), Kind::received);
  const auto folder = world.transfers->stagingRoot() / id.text();

  World::wire(a).clear();
  world.request(a, cancel(id, "Changed my mind."));
  EXPECT_TRUE(World::wire(a).sent.empty());
  EXPECT_EQ(world.port->audits.back().detail, "Changed my mind.");
  EXPECT_TRUE(std::filesystem::exists(folder)) << "the host is still reading it";

  world.source->heldReceives.at(0)();
  world.queue->runReady();
  EXPECT_FALSE(std::filesystem::exists(folder));
  EXPECT_EQ(world.transfers->stagedBytesInUse(), 0);
  EXPECT_TRUE(World::wire(a).sent.empty());
  world.transfers->resolveUpload(id, true, "Kept.");
  world.queue->runReady();
  world.request(a, status(id), 9);
  EXPECT_EQ(World::wire(a).statuses().back(), (TransferStatus{9, id, {TransferPhase::Cancelled{"Changed my mind."}}}));
}

// The user's accept and decline each claim a waiting upload: the second to
// come is told it is taken, until the first gives it back. After an
// accept's claim the client's cancel is too late; after a decline's it goes
// through, since neither keeps the file.
TEST(ServerTransferUploads, TheUsersAcceptAndDeclineClaimAWaitingUploadOneAtATime) {
  using Claim = ServerTransfers::UploadClaim;
  using Claimant = ServerTransfers::Claimant;
  World world;
  auto a = world.connect("A", "FP-A");
  const auto waiting = [&](const std::string& name) {
    const UUID id = UUID::random();
    auto sender = world.sender(id, RemoteFileKind::researchNote, {{name, pattern(6)}});
    world.request(a, upload(sender.manifest()));
    sendAll(world, a, sender);
    world.queue->runReady();
    EXPECT_EQ(World::wire(a).statuses().back().phase.kind(), Kind::awaitingAcceptance);
    return id;
  };
  const auto claim = [&](const UUID& id, Claimant claimant) {
    std::optional<Claim> answer;
    world.transfers->claimUpload(id, claimant, [&](Claim c) { answer = c; });
    world.queue->runReady();
    EXPECT_TRUE(answer);
    return answer.value_or(Claim::unknown);
  };
  const auto tooLate = [&] {
    const auto refusals = World::wire(a).refusals();
    return !refusals.empty() && refusals.back().reason == ServerTransfers::cancelTooLateText;
  };

  const UUID accepted = waiting("a.txt");
  EXPECT_EQ(claim(accepted, Claimant::accept), Claim::claimed);
  EXPECT_EQ(claim(accepted, Claimant::decline), Claim::taken);
  EXPECT_EQ(claim(accepted, Claimant::accept), Claim::taken);
  world.request(a, cancel(accepted, "Not needed."));
  EXPECT_TRUE(tooLate());
  world.transfers->releaseUpload(accepted);
  world.queue->runReady();
  EXPECT_EQ(claim(accepted, Claimant::decline), Claim::claimed) << "given back, it can be declined";

  const UUID declined = waiting("b.txt");
  EXPECT_EQ(claim(declined, Claimant::decline), Claim::claimed);
  EXPECT_EQ(claim(declined, Claimant::accept), Claim::taken);
  World::wire(a).clear();
  world.request(a, cancel(declined, "Not needed."));
  EXPECT_FALSE(tooLate());
  world.request(a, status(declined), 9);
  EXPECT_EQ(World::wire(a).statuses().back().phase.kind(), Kind::cancelled);
  EXPECT_EQ(claim(declined, Claimant::accept), Claim::ended);
  EXPECT_EQ(claim(UUID::random(), Claimant::decline), Claim::unknown);
}

TEST(ServerTransferUploads, StartingAnUploadKeepsTheOwnersNewest32EndedOnes) {
  World world;
  auto a = world.connect("A", "FP-A");
  std::vector<UUID> ids;
  for (int i = 0; i < 33; ++i) {
    ids.push_back(UUID::random());
    world.request(a, upload(World::bigManifest(ids.back(), RemoteFileKind::researchNote, 10)));
    world.request(a, cancel(ids.back(), ""));
    world.port->current.sinceReferenceDate += 1;
  }
  auto b = world.connect("B", "FP-B");
  world.request(b, upload(World::bigManifest(UUID::random(), RemoteFileKind::researchNote, 10)));
  EXPECT_EQ(world.transfers->transfers().size(), 34u) << "another owner's start prunes nothing of A's";
  world.request(a, upload(World::bigManifest(UUID::random(), RemoteFileKind::researchNote, 10)));
  EXPECT_EQ(world.transfers->transfers().size(), 34u);
  EXPECT_FALSE(world.transfers->transfers().contains(ids[0]));
  EXPECT_TRUE(world.transfers->transfers().contains(ids[1]));
  world.request(a, status(ids[1]), 3);
  EXPECT_EQ(World::wire(a).statuses().back().phase, (TransferPhase{TransferPhase::Cancelled{""}}));
}

// ---- Parking, expiry, stop -------------------------------------------------

TEST(ServerTransferParking, ADownloadParkedFor899SecondsResumesAndOneOf901HasExpired) {
  World world;
  const auto folder = world.offer("f", {{"a.bin", pattern(10)}});
  auto a = world.connect("Lab iPad", "FP-A");
  const UUID id = UUID::random();
  world.request(a, download(id, "f"));
  const Date start = world.port->current;
  world.disconnect(a);
  ASSERT_EQ(world.source->endedSessions.size(), 1u);
  EXPECT_EQ(world.source->endedSessions[0], (RemoteRequester{"Lab iPad", "FP-A", PermissionLevel::captureControl, false}));

  world.transfers->sweepTransfers(Date{start.sinceReferenceDate + 899});
  world.transfers->sweepTransfers(Date{start.sinceReferenceDate + 900});
  auto back = world.connect("Lab iPad", "FP-A");
  world.request(back, resume(id, 0, 4), 2);
  EXPECT_EQ(World::wire(back).statuses().back().phase.kind(), Kind::manifest);
  EXPECT_FALSE(world.transfers->transfers().at(id)->parkedAt.has_value());

  world.port->current.sinceReferenceDate += 50;
  const Date parked = world.port->current;
  world.disconnect(back);
  world.transfers->sweepTransfers(Date{parked.sinceReferenceDate + 901});
  EXPECT_TRUE(world.transfers->transfers().empty());
  EXPECT_FALSE(std::filesystem::exists(folder));
  const AuditEntry& expiry = world.port->audits.back();
  EXPECT_EQ(expiry.request, "Transfer Capture \"Run f\"");
  EXPECT_EQ(expiry.client, "Lab iPad");
  EXPECT_EQ(expiry.fingerprint, "FP-A");
  EXPECT_EQ(expiry.result, AuditResult::info);
  EXPECT_EQ(expiry.detail, "Expired: the iPad didn't come back within 15 minutes.");
  auto last = world.connect("Lab iPad", "FP-A");
  world.request(last, resume(id, 0, 4), 3);
  EXPECT_EQ(World::wire(last).statuses().back(), (TransferStatus{3, id, failed(ServerTransfers::noDownloadText)}));
}

TEST(ServerTransferParking, AnUploadWaitingForTheUserNeverExpiresAndAnEndedOneIsForgottenAfterAnHour) {
  World world;
  auto a = world.connect("A", "FP-A");
  auto idle = world.connect("A idle", "FP-A");
  const UUID id = UUID::random();
  auto sender = world.sender(id, RemoteFileKind::researchNote, {{"a.txt", pattern(6)}});
  world.request(a, upload(sender.manifest()));
  sendAll(world, a, sender);
  world.disconnect(idle);  // drives nothing: the upload stays with `a`
  EXPECT_EQ(world.transfers->transfers().at(id)->sessionID, a->id());
  world.disconnect(a);
  EXPECT_EQ(world.source->endedSessions.size(), 2u);
  const double parked = world.port->current.sinceReferenceDate;
  world.transfers->sweepTransfers(Date{parked + 100'000});
  ASSERT_TRUE(world.transfers->transfers().contains(id));

  world.port->current.sinceReferenceDate = parked + 100'000;
  world.transfers->resolveUpload(id, false, "Not now.");
  world.queue->runReady();
  world.transfers->sweepTransfers(Date{parked + 100'000 + 3600});
  EXPECT_TRUE(world.transfers->transfers().contains(id));
  world.transfers->sweepTransfers(Date{parked + 100'000 + 3601});
  EXPECT_FALSE(world.transfers->transfers().contains(id));
}

TEST(ServerTransferParking, StopDeletesThePrivateStagingRootAndOnlyIt) {
  World world;
  auto a = world.connect("A", "FP-A");
  world.request(a, upload(World::bigManifest(UUID::random(), RemoteFileKind::researchNote, 10)));
  const auto root = world.transfers->stagingRoot();
  EXPECT_EQ(root, world.runtime.path() / ("Pollwick-RemoteLab-" + world.epoch.text()));
  struct stat info {};
  ASSERT_EQ(::stat(root.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  world.transfers->discardAllTransfers();
  EXPECT_FALSE(std::filesystem::exists(root));
  EXPECT_TRUE(world.transfers->transfers().empty());

  // A configured folder keeps everything but the server's own root.
  const auto configured = world.files.path() / "lab";
  transfer_world::writeFile(configured / "mine.txt", "kept");
  world.port->config.transferDirectory = configured;
  world.request(a, upload(World::bigManifest(UUID::random(), RemoteFileKind::researchNote, 10)));
  EXPECT_EQ(world.transfers->stagingRoot().parent_path(), configured);
  world.transfers->discardAllTransfers();
  EXPECT_TRUE(std::filesystem::exists(configured / "mine.txt"));
  EXPECT_FALSE(std::filesystem::exists(world.transfers->stagingRoot()));
}

TEST(ServerTransferParking, ARootTheServerDidNotMakeIsRefusedAndLeftAlone) {
  World world;
  const auto root = world.transfers->stagingRoot();
  transfer_world::writeFile(root / "planted.txt", "x");
  auto a = world.connect("A", "FP-A");
  world.request(a, upload(World::bigManifest(UUID::random(), RemoteFileKind::researchNote, 10)));
  EXPECT_EQ(World::wire(a).refusals().back().reason, "File error: Can't create the folder for the transfer.");
  world.transfers->discardAllTransfers();
  EXPECT_TRUE(std::filesystem::exists(root / "planted.txt"));
}

// ---- The port over the server ----------------------------------------------

TEST(ServerTransferPort, ReachesTheServersSessionsAuditAndConfigurationWhileItExists) {
  auto queue = std::make_shared<ManualExecutor>();
  std::vector<std::string> log;
  server_fakes::FakeListenerWorld listeners;
  RemoteLabServerConfiguration config;
  config.transferDirectory = "/srv/lab";
  RemoteLabServer::Parts parts;
  parts.queue = queue;
  parts.store = std::make_shared<InMemoryIdentityStore>(identity_store_support::scalarOf(7));
  parts.feeds = std::make_shared<server_fakes::FakeFeeds>();
  parts.listeners = std::make_shared<server_fakes::FakeListenerFactory>(listeners);
  parts.now = [] { return Date{1234}; };
  auto server = RemoteLabServer::create(config, std::move(parts));
  RemoteLabServerTransferPort port(server);

  auto session = std::make_shared<ServerSession>(UUID::random(), std::make_shared<transfer_world::RecordingTransport>(),
                                                 "10.0.0.2", Date{0}, false);
  ConnectedClient other;
  other.id = UUID::random();
  server->addSession(session);
  server->addSession(std::make_shared<server_fakes::FakeSession>(log, other, SessionPhase::active));
  ASSERT_EQ(port.sessions().size(), 1u) << "only the server's own sessions";
  EXPECT_EQ(port.sessions()[0], session.get());
  EXPECT_EQ(port.session(session->id()), session.get());
  EXPECT_EQ(port.session(other.id), nullptr);
  EXPECT_EQ(port.configuration().transferDirectory, config.transferDirectory);
  EXPECT_EQ(port.now().sinceReferenceDate, 1234);
  port.recordAudit(AuditEntry::server("Transfer Capture \"Run\"", "Expired.", Date{1234}));
  EXPECT_EQ(server->auditLog().back().detail, "Expired.");

  server.reset();
  queue->stop();
  EXPECT_TRUE(port.sessions().empty());
  EXPECT_EQ(port.session(session->id()), nullptr);
  EXPECT_FALSE(port.configuration().transferDirectory.has_value());
}

}  // namespace pollwick::server_transfers_test
