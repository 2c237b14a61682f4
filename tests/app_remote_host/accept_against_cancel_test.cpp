// The user's accept of a waiting upload against its client's cancel and
// against the user's own decline, with the server's own transfers holding
// the client's side: the host's main thread, its file reader, the research
// controller's worker and the server's queue each run when the test says,
// so every order in which two of them can meet is played out. Whatever the
// order, the file is taken and the client told "accepted", or it is not
// taken and the client's cancel or the decline stands; never both.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <optional>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "../app_lab/lab_devices.hpp"
#include "../remote_server/transfer_world.hpp"
#include "pollwick/app_research/research_projects.hpp"
#include "pollwick/discovery_sessions/discovery_session.hpp"
#include "remote_host_world.hpp"

namespace pollwick::accept_against_cancel_test {

using remote_host_world::Level;
using remote_host_world::World;
using transfer_world::RecordingTransport;
using Kind = TransferPhase::Kind;

// The host's servers with the server's transfers on the world's queue, over
// a port whose sessions the test makes.
struct TransferServers final : RemoteLabServerFactory {
  std::shared_ptr<ManualExecutor> queue;  // the world's, set once it exists
  std::filesystem::path staging;
  std::shared_ptr<transfer_fakes::FakePort> port = std::make_shared<transfer_fakes::FakePort>();
  std::shared_ptr<remote_host_world::FakeServerFactory> servers;
  std::shared_ptr<ServerTransfers> transfers;

  RemoteLabServerRig make(RemoteLabServerConfiguration configuration, std::shared_ptr<IdentityStore> store,
                          std::shared_ptr<RemoteLabDataSource> source) override {
    if (!servers) servers = std::make_shared<remote_host_world::FakeServerFactory>(queue);
    RemoteLabServerRig rig = servers->make(std::move(configuration), std::move(store), source);
    transfers = std::make_shared<ServerTransfers>(ServerTransfers::Parts{queue, source, port, UUID::random(), staging});
    rig.transfers = transfers;
    return rig;
  }
};

struct Bench {
  std::shared_ptr<TransferServers> servers = std::make_shared<TransferServers>();
  std::shared_ptr<ManualExecutor> reads = std::make_shared<ManualExecutor>();  // the host's file reader
  std::shared_ptr<ManualExecutor> store = std::make_shared<ManualExecutor>();  // the research controller's worker
  // While set, the Lab's writes fail as on a full disk.
  std::shared_ptr<std::atomic<bool>> diskFull = std::make_shared<std::atomic<bool>>(false);
  World w{World::Options{.servers = servers,
                         .worker = reads,
                         .adjustLab =
                             [full = diskFull](LabEnvironment& environment) {
                               environment.fileFault = [full](const std::filesystem::path&) -> std::optional<int> {
                                 return full->load() ? std::optional<int>(ENOSPC) : std::nullopt;
                               };
                             },
                         .researchWorker = store}};
  std::shared_ptr<ServerSession> tablet;

  Bench() {
    servers->queue = w.app.world;
    servers->staging = w.temporary / "staging";
    w.host->start();
    w.run();
    servers->servers->listeners.made.back()->onReport(ListenerReport::ready());
    w.run();
    tablet = std::make_shared<ServerSession>(UUID::random(), std::make_shared<RecordingTransport>(), "192.168.1.30",
                                             servers->port->current, false);
    tablet->setPhase(SessionPhase::active);
    tablet->clientName = "Tablet";
    tablet->permission = PermissionLevel::testAutomation;
    tablet->minor = 1;
    PinnedPeer peer;
    peer.fingerprint = std::string(32, 'b');
    peer.name = "Tablet";
    tablet->peer = peer;
    servers->port->table.push_back(tablet);
  }
  ~Bench() { w.host->stop(); }

  RecordingTransport& wire() { return static_cast<RecordingTransport&>(*tablet->transport); }
  ServerTransfers& transfers() { return *servers->transfers; }
  // Runs the main thread, the server's queue, the reader and the research
  // controller's worker until none has work, the main thread first each
  // time.
  void settle() {
    while (w.app.world->runReady() + reads->runReady() + store->runReady() > 0) {
    }
  }
  void request(TransferAction action, std::uint32_t requestID) {
    transfers().handleTransfer(*tablet, TransferRequest{requestID, std::move(action)});
  }
  // One file of `bytes` sent whole by the tablet as `path`, then waiting
  // here.
  UUID send(RemoteFileKind kind, const std::string& name, const std::string& path, const std::string& bytes) {
    const auto local = w.temporary / ("sent-" + UUID::random().text());
    std::ofstream(local, std::ios::binary) << bytes;
    const UUID id = UUID::random();
    OutgoingTransfer sender = OutgoingTransfer::prepare(id, kind, name, "", {{path, local}},
                                                        servers->port->config.transferLimits.chunkSize);
    request(TransferAction{TransferAction::Upload{sender.manifest()}}, 1);
    sender.grant(OutgoingTransfer::maxCredit);
    while (auto chunk = sender.nextChunk()) transfers().handleChunk(*tablet, *chunk);
    settle();
    return id;
  }
  // A discovery session sent whole by the tablet, then waiting here.
  UUID sendSession(const std::string& name) {
    DiscoverySession session;
    session.id = UUID::random();
    session.name = name;
    return send(RemoteFileKind::discoverySession, name, "session.pollwickdiscovery", session.encoded());
  }
  UUID sendNote(const std::string& name) { return send(RemoteFileKind::researchNote, name, "note.md", "# Seen\n"); }
  // A project of the library, closed again.
  std::filesystem::path closedProject(const std::string& title) {
    ResearchProjects& research = w.model().research();
    research.createProject(title, {}, std::nullopt);
    settle();
    const std::filesystem::path url = research.current()->url();
    research.closeProject();
    settle();
    return url;
  }
  static std::size_t itemsIn(const std::filesystem::path& project) {
    const auto opened = ResearchProject::open(project, ResearchProject::OpenMode::readOnly);
    const std::size_t count = opened->manifest().items.size();
    opened->close();
    return count;
  }
  // The outcomes the tablet was told of the transfer.
  std::vector<Kind> decisions(const UUID& id) {
    std::vector<Kind> out;
    for (const auto& status : wire().statuses()) {
      if (status.transferID == id && status.phase.isTerminal()) out.push_back(status.phase.kind());
    }
    return out;
  }
  std::optional<TransferPhase> phase(const UUID& id) {
    const auto found = transfers().transfers().find(id);
    if (found == transfers().transfers().end() || !found->second->phase) return std::nullopt;
    return found->second->phase;
  }
  std::size_t sessionsNamed(const std::string& name) {
    const auto& sessions = w.model().lab().discoverySessions();
    return static_cast<std::size_t>(
        std::count_if(sessions.begin(), sessions.end(), [&](const DiscoverySession& s) { return s.name == name; }));
  }
  bool refusedAsTooLate() {
    const auto refusals = wire().refusals();
    return std::any_of(refusals.begin(), refusals.end(),
                       [](const Refusal& r) { return r.reason == ServerTransfers::cancelTooLateText; });
  }
};

// An accepted profile or discovery session the Lab can't store: the Lab says
// why, nothing says it was imported and nothing of it is kept, the tablet is
// told it was not added, and the row with its inbox copy stays; accepted
// again with room, it is stored once.
TEST(AcceptAgainstCancel, AnAcceptTheLabCantStoreKeepsTheRowAndTellsTheTabletItWasNotAdded) {
  for (const RemoteFileKind kind : {RemoteFileKind::discoverySession, RemoteFileKind::profile}) {
    SCOPED_TRACE(static_cast<int>(kind));
    Bench lab;
    Lab& workspace = lab.w.model().lab();
    const bool session = kind == RemoteFileKind::discoverySession;
    DeviceProfile profile = testing::sendingProfile(0x0001);
    profile.name = "Lamp";
    const Bytes encoded = profile.encoded();
    const std::string bytes(encoded.begin(), encoded.end());
    const UUID id = session ? lab.sendSession("Sweep") : lab.send(kind, "Lamp", "lamp.pollwickprofile", bytes);
    const auto stored = [&] { return session ? lab.sessionsNamed("Sweep") : workspace.profiles().size(); };
    ASSERT_EQ(lab.w.host->incoming().size(), 1u);
    const IncomingRemoteFile file = lab.w.host->incoming()[0];

    lab.diskFull->store(true);
    lab.w.host->acceptIncoming(file, std::nullopt, [] {});
    lab.settle();
    const std::string what = session ? "Command Discovery session Sweep" : "profile Lamp";
    EXPECT_EQ(lab.w.lines(Level::error).back(), "Couldn't save " + what + ": No space left on device.");
    const auto info = lab.w.lines(Level::info);
    EXPECT_FALSE(std::any_of(info.begin(), info.end(), [](const std::string& l) { return l.starts_with("Imported"); }));
    EXPECT_EQ(stored(), 0u);
    EXPECT_TRUE(workspace.unsavedWrites().empty());
    EXPECT_EQ(lab.decisions(id), std::vector<Kind>{Kind::declined});
    ASSERT_EQ(lab.w.host->incoming().size(), 1u);
    EXPECT_TRUE(std::filesystem::exists(file.directory));

    lab.diskFull->store(false);
    lab.w.host->acceptIncoming(lab.w.host->incoming()[0], std::nullopt, [] {});
    lab.settle();
    EXPECT_EQ(stored(), 1u);
    EXPECT_TRUE(lab.w.host->incoming().empty());
    EXPECT_FALSE(std::filesystem::exists(file.directory));
    EXPECT_EQ(lab.decisions(id), std::vector<Kind>{Kind::declined});  // told once
  }
}

TEST(AcceptAgainstCancel, WhicheverReachesTheServerFirstIsTheOneOutcomeOfBothSides) {
  // When the tablet's cancel comes, counted in the steps of the accept.
  enum class CancelAt { beforeTheClaim, beforeTheRead, beforeTheApply, afterTheDecision };
  const struct {
    CancelAt at;
    bool taken;
  } cases[]{
      {CancelAt::beforeTheClaim, false},
      {CancelAt::beforeTheRead, true},
      {CancelAt::beforeTheApply, true},
      {CancelAt::afterTheDecision, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.at));
    Bench lab;
    const std::string name = "Sweep " + std::to_string(static_cast<int>(c.at));
    const UUID id = lab.sendSession(name);
    ASSERT_EQ(lab.w.host->incoming().size(), 1u);
    ASSERT_EQ(lab.phase(id)->kind(), Kind::awaitingAcceptance);
    const IncomingRemoteFile file = lab.w.host->incoming()[0];

    bool ended = false;
    lab.w.host->acceptIncoming(file, std::nullopt, [&] { ended = true; });
    if (c.at != CancelAt::beforeTheClaim) lab.w.run();  // the server lets the accept go on
    if (c.at == CancelAt::beforeTheApply || c.at == CancelAt::afterTheDecision) lab.reads->runReady();  // read
    if (c.at == CancelAt::afterTheDecision) lab.settle();
    lab.wire().clear();
    lab.request(TransferAction{TransferAction::Cancel{id, "Not needed."}}, 9);
    lab.settle();
    EXPECT_TRUE(ended);

    EXPECT_EQ(lab.sessionsNamed(name), c.taken ? 1u : 0u);
    ASSERT_TRUE(lab.phase(id));
    EXPECT_EQ(lab.phase(id)->kind(), c.taken ? Kind::accepted : Kind::cancelled);
    EXPECT_TRUE(lab.w.host->incoming().empty());
    EXPECT_FALSE(std::filesystem::exists(file.directory));
    const auto info = lab.w.lines(Level::info);
    const bool withdrawn =
        std::find(info.begin(), info.end(), remote_host::withdrawnLine(name, "Tablet")) != info.end();
    const bool imported =
        std::find(info.begin(), info.end(), remote_host::discoveryImportedLine(name, "Tablet")) != info.end();
    EXPECT_EQ(imported, c.taken);
    EXPECT_EQ(withdrawn, !c.taken);
    // The tablet hears one outcome: its cancel refused as too late while
    // the accept runs, then the decision.
    EXPECT_EQ(lab.refusedAsTooLate(), c.taken && c.at != CancelAt::afterTheDecision);
    lab.request(TransferAction{TransferAction::Status{id}}, 10);
    ASSERT_FALSE(lab.wire().statuses().empty());
    EXPECT_EQ(lab.wire().statuses().back().phase.kind(), c.taken ? Kind::accepted : Kind::cancelled);
  }
}

// An accept that leaves the file waiting (a note with no project chosen)
// gives it back: the tablet may cancel it again, and then it goes.
TEST(AcceptAgainstCancel, AnAcceptThatLeavesTheFileWaitingLetsTheCancelThroughAgain) {
  Bench lab;
  const UUID id = lab.sendNote("Bench note");
  ASSERT_EQ(lab.w.host->incoming().size(), 1u);

  lab.w.host->acceptIncoming(lab.w.host->incoming()[0], std::nullopt);
  lab.settle();
  ASSERT_EQ(lab.w.host->incoming().size(), 1u) << "no project: it keeps waiting";
  lab.request(TransferAction{TransferAction::Cancel{id, "Not needed."}}, 9);
  lab.settle();
  EXPECT_FALSE(lab.refusedAsTooLate());
  EXPECT_EQ(lab.phase(id)->kind(), Kind::cancelled);
  EXPECT_TRUE(lab.w.host->incoming().empty());
}

// A file that waited while the Remote Lab was turned off and on is unknown
// to the new server: no client can cancel it there, and it is taken.
TEST(AcceptAgainstCancel, AFileKeptAcrossARestartOfTheServerIsStillTaken) {
  Bench lab;
  const UUID id = lab.sendSession("Sweep kept");
  lab.w.host->stop();
  lab.w.host->start();
  lab.settle();
  ASSERT_EQ(lab.w.host->incoming().size(), 1u);
  EXPECT_EQ(lab.transfers().transfers().count(id), 0u);
  lab.w.host->acceptIncoming(lab.w.host->incoming()[0], std::nullopt);
  lab.settle();
  EXPECT_EQ(lab.sessionsNamed("Sweep kept"), 1u);
  EXPECT_TRUE(lab.w.host->incoming().empty());
}

// The user's decline of a note while its accept into a closed project
// runs, at each step of the accept: a decline that reaches the server
// before the accept's claim drops the file and the accept takes nothing;
// after it, the decline changes nothing and says so, and the note is
// added; after an accept that failed, the decline drops the file.
TEST(AcceptAgainstDecline, TheFirstOfTheTwoToClaimTheFileIsTheOneOutcome) {
  enum class DeclineAt { beforeTheAccept, withTheAccept, beforeTheRead, duringTheProjectWrite, afterAFailedAccept };
  const struct {
    DeclineAt at;
    bool taken;
  } cases[]{
      {DeclineAt::beforeTheAccept, false},      {DeclineAt::withTheAccept, true},
      {DeclineAt::beforeTheRead, true},         {DeclineAt::duringTheProjectWrite, true},
      {DeclineAt::afterAFailedAccept, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.at));
    Bench lab;
    const std::filesystem::path project = lab.closedProject("Bench");
    if (c.at == DeclineAt::afterAFailedAccept) (void)ResearchProject::acquireLock(project, false, "Another session");
    const std::string name = "note-" + std::to_string(static_cast<int>(c.at));
    const UUID id = lab.sendNote(name);
    ASSERT_EQ(lab.w.host->incoming().size(), 1u);
    ASSERT_EQ(lab.phase(id)->kind(), Kind::awaitingAcceptance);
    const IncomingRemoteFile file = lab.w.host->incoming()[0];
    lab.wire().clear();

    bool ended = false;
    const auto accept = [&] { lab.w.host->acceptIncoming(file, project, [&] { ended = true; }); };
    const auto decline = [&] { lab.w.host->declineIncoming(file); };
    switch (c.at) {
      case DeclineAt::beforeTheAccept:
        decline();
        accept();
        break;
      case DeclineAt::withTheAccept:
        accept();
        decline();
        break;
      case DeclineAt::beforeTheRead:
        accept();
        lab.w.run();  // the server lets the accept go on
        decline();
        break;
      case DeclineAt::duringTheProjectWrite:
        accept();
        lab.w.run();
        lab.reads->runReady();
        lab.w.run();  // the note is handed to the research controller's worker
        ASSERT_GT(lab.store->pendingCount(), 0u);
        decline();
        break;
      case DeclineAt::afterAFailedAccept:
        accept();
        lab.settle();
        ASSERT_EQ(lab.w.host->incoming().size(), 1u) << "the locked project leaves it waiting";
        decline();
        break;
    }
    lab.settle();
    EXPECT_TRUE(ended);

    EXPECT_EQ(Bench::itemsIn(project), c.taken ? 1u : 0u);
    EXPECT_EQ(lab.decisions(id), std::vector<Kind>{c.taken ? Kind::accepted : Kind::declined});
    ASSERT_TRUE(lab.phase(id));
    EXPECT_EQ(lab.phase(id)->kind(), c.taken ? Kind::accepted : Kind::declined);
    EXPECT_TRUE(lab.w.host->incoming().empty());
    EXPECT_FALSE(std::filesystem::exists(file.directory));
    const auto info = lab.w.lines(Level::info);
    const auto warnings = lab.w.lines(Level::warning);
    const auto has = [](const std::vector<std::string>& lines, const std::string& line) {
      return std::find(lines.begin(), lines.end(), line) != lines.end();
    };
    EXPECT_EQ(has(info, remote_host::fileAddedLine(name, "Tablet", "Bench")), c.taken);
    EXPECT_EQ(has(info, remote_host::declinedLine(name, "Tablet")), !c.taken);
    EXPECT_EQ(has(warnings, "Already being added: \u201c" + name + "\u201d was not declined."), c.taken);
  }
}

}  // namespace pollwick::accept_against_cancel_test
