#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>

#include "pollwick/remote_server/remote_lab_assembly.hpp"
#include "identity_store_support.hpp"
#include "server_fakes.hpp"
#include "transfer_world.hpp"

namespace pollwick::remote_lab_assembly_test {

using transfer_world::FakeDataSource;
using transfer_world::RecordingTransport;

// The assembled server on a ManualExecutor, with fake listeners and feeds
// and the file exchange's fake data source; uploads are staged in a
// temporary folder.
struct World {
  testing::TemporaryFolder staging{"pollwick-assembly-staging-"};
  testing::TemporaryFolder files{"pollwick-assembly-files-"};
  std::shared_ptr<ManualExecutor> queue = std::make_shared<ManualExecutor>();
  std::shared_ptr<ManualExecutor> tasks = std::make_shared<ManualExecutor>(queue->settableClock());
  server_fakes::FakeListenerWorld listeners;
  std::shared_ptr<FakeDataSource> source = std::make_shared<FakeDataSource>();
  AssembledRemoteLabServer lab;

  World() {
    RemoteLabServerConfiguration config;
    config.name = "Lab";
    config.advertise = false;
    RemoteLabServer::Parts parts;
    parts.queue = queue;
    parts.store = std::make_shared<InMemoryIdentityStore>(identity_store_support::scalarOf(9));
    parts.feeds = std::make_shared<server_fakes::FakeFeeds>();
    parts.listeners = std::make_shared<server_fakes::FakeListenerFactory>(listeners);
    const auto clock = queue->settableClock();
    parts.now = [clock] { return Date{double(clock->now().count()) / 1e9}; };
    lab = assembleRemoteLabServer(config, std::move(parts), {nullptr, source, tasks, staging.path()});
    lab.server->startNow();
  }
  ~World() {
    lab = {};
    tasks->stop();
    queue->stop();
  }

  std::shared_ptr<ServerSession> connect(const std::string& fingerprint) {
    auto session = std::make_shared<ServerSession>(UUID::random(), std::make_shared<RecordingTransport>(),
                                                   "192.168.1.20", lab.server->now(), false);
    session->setPhase(SessionPhase::active);
    session->clientName = "Pad";
    session->permission = PermissionLevel::captureControl;
    session->minor = 1;
    PinnedPeer peer;
    peer.fingerprint = fingerprint;
    peer.name = "Pad";
    session->peer = peer;
    lab.server->addSession(session);
    return session;
  }
  // The request as a received frame, through the engine's routing.
  void send(ServerSession& session, TransferAction action) {
    lab.engine->handleFrame(session, ClientMessage{TransferRequest{5, std::move(action)}}.frame());
    while (tasks->runReady() + queue->runReady() > 0) {
    }
  }
  std::filesystem::path stagingRoot() const {
    return staging.path() / (std::string(ServerTransfers::rootPrefix) + lab.server->epoch().text());
  }
};

TEST(RemoteLabAssembly, TransferRequestsReachTheTransfersWhichSessionEndsParkAndTicksExpire) {
  World world;
  const auto folder = world.files.path() / "export";
  transfer_world::writeFile(folder / "a.bin", transfer_world::pattern(20));
  world.source->exports["f1"] = ExportedFile{RemoteFileKind::capture, "Run", "", {{"a.bin", folder / "a.bin"}}, folder};
  auto session = world.connect("FP-A");
  const UUID id = UUID::random();

  world.send(*session, TransferAction{TransferAction::Download{id, "f1"}});
  const auto statuses = static_cast<RecordingTransport&>(*session->transport).statuses();
  ASSERT_EQ(statuses.size(), 1u) << "the transfers answer, not the dispatcher's refusal";
  EXPECT_EQ(statuses[0].phase.kind(), TransferPhase::Kind::manifest);
  ASSERT_EQ(world.lab.transfers->transfers().count(id), 1u);

  world.lab.engine->connectionClosed(*session, std::string("cut"));
  const auto& parked = *world.lab.transfers->transfers().at(id);
  EXPECT_FALSE(parked.sessionID.has_value());
  EXPECT_TRUE(parked.parkedAt.has_value());

  world.queue->settableClock()->advance(std::chrono::seconds(901));
  world.lab.server->broadcastStats();
  EXPECT_EQ(world.lab.transfers->transfers().count(id), 0u) << "the statistics tick sweeps";
}

TEST(RemoteLabAssembly, StopDiscardsEveryTransferAndTheStagingRoot) {
  World world;
  auto session = world.connect("FP-A");
  transfer_world::writeFile(world.files.path() / "n.txt", "notes");
  const UUID id = UUID::random();
  const auto sender = OutgoingTransfer::prepare(id, RemoteFileKind::researchNote, "Notes", "",
                                                {{"n.txt", world.files.path() / "n.txt"}}, 4);
  world.send(*session, TransferAction{TransferAction::Upload{sender.manifest()}});
  ASSERT_EQ(world.lab.transfers->transfers().size(), 1u);
  ASSERT_TRUE(std::filesystem::exists(world.stagingRoot()));

  world.lab.server->stopNow("Stopped.");
  EXPECT_TRUE(world.lab.transfers->transfers().empty());
  EXPECT_FALSE(std::filesystem::exists(world.stagingRoot()));
  EXPECT_EQ(static_cast<RecordingTransport&>(*session->transport).closed, true);
}

}  // namespace pollwick::remote_lab_assembly_test
