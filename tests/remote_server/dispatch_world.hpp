#pragma once

// A server on a ManualExecutor with the request dispatcher, a recording data
// source, recording transfer hooks and sessions over a recording transport:
// the world of the dispatch tests and the dispatch fuzz target.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pollwick/remote_mdns/service_advertiser.hpp"
#include "pollwick/remote_server/request_dispatch.hpp"
#include "pollwick/remote_server/session_engine.hpp"
#include "recording_data_source.hpp"
#include "server_fakes.hpp"

namespace pollwick::dispatch_world {

using recording_data_source::RecordingDataSource;

// Keeps what the session is sent; the test sets the unsent bytes.
class RecordingTransport final : public SessionTransport {
 public:
  void start(SessionTransportHandlers) override {}
  void send(const ServerMessage& message) override {
    if (!closed) sent.push_back(message);
  }
  void close(const std::string& reason, std::optional<Bye> bye) override {
    if (closed) return;
    closed = true;
    closeReason = reason;
    closingBye = std::move(bye);
  }
  bool isClosed() const override { return closed; }
  std::int64_t outstandingBytes() const override { return outstanding; }
  std::optional<Bytes> channelBinding() const override { return std::nullopt; }
  std::optional<std::string> offeredIdentity() const override { return std::nullopt; }
  void setMaxPayload(std::int64_t) override {}

  // The messages of one case, in order.
  template <class R>
  std::vector<R> of() const {
    std::vector<R> out;
    for (const auto& m : sent) {
      if (const R* r = m.get<R>()) out.push_back(*r);
    }
    return out;
  }

  std::vector<ServerMessage> sent;
  bool closed = false;
  std::string closeReason;
  std::optional<Bye> closingBye;
  std::int64_t outstanding = 0;
};

class RecordingTransfers final : public ServerTransferHooks {
 public:
  void handleTransfer(ServerSession&, TransferRequest request) override { transfers.push_back(std::move(request)); }
  void handleChunk(ServerSession&, TransferChunk chunk) override { chunks.push_back(std::move(chunk)); }
  void pumpTransfers(ServerSession&) override { ++pumps; }
  std::vector<TransferRequest> transfers;
  std::vector<TransferChunk> chunks;
  int pumps = 0;
};

inline constexpr std::uint64_t connectedDevice = 7;

struct World {
  std::shared_ptr<ManualExecutor> queue = std::make_shared<ManualExecutor>();
  std::shared_ptr<ManualExecutor> tasks = std::make_shared<ManualExecutor>(queue->settableClock());
  server_fakes::FakeListenerWorld listeners;
  std::shared_ptr<RecordingDataSource> source = std::make_shared<RecordingDataSource>();
  std::shared_ptr<RecordingTransfers> transfers = std::make_shared<RecordingTransfers>();
  std::shared_ptr<SessionEngine> engine = std::make_shared<SessionEngine>(nullptr);
  std::shared_ptr<RequestDispatcher> dispatcher;
  std::shared_ptr<RemoteLabServer> server;

  explicit World(RemoteLabServerConfiguration config = {}, bool withTransfers = true) {
    config.name = "Lab Mac";
    dispatcher = std::make_shared<RequestDispatcher>(
        engine, RequestDispatcher::Parts{source, tasks, withTransfers ? transfers : nullptr});
    engine->setRequestHandler(dispatcher);
    RemoteLabServer::Parts parts;
    parts.queue = queue;
    Bytes scalar(32, 0);
    scalar[31] = 9;
    parts.store = std::make_shared<InMemoryIdentityStore>(SecretBytes(scalar));
    parts.feeds = std::make_shared<server_fakes::FakeFeeds>();
    parts.engine = engine;
    parts.listeners = std::make_shared<server_fakes::FakeListenerFactory>(listeners);
    parts.advertiser = std::make_unique<FakeServiceAdvertiser>();
    const auto clock = queue->settableClock();
    parts.now = [clock] { return Date{double(clock->now().count()) / 1e9}; };
    server = RemoteLabServer::create(std::move(config), std::move(parts));
    USBDevice device;
    device.id = connectedDevice;
    server->publishDevices({device});
  }
  ~World() {
    server.reset();
    tasks->stop();
    queue->stop();
  }

  struct Client {
    std::shared_ptr<ServerSession> session;
    std::shared_ptr<RecordingTransport> transport;
  };
  Client connect(PermissionLevel permission, std::int64_t minor = 1, std::string name = "iPad") {
    auto transport = std::make_shared<RecordingTransport>();
    auto session = std::make_shared<ServerSession>(UUID::random(), transport, "10.0.0.2", Date{1}, false);
    session->setPhase(SessionPhase::active);
    session->clientName = std::move(name);
    session->permission = permission;
    session->minor = minor;
    server->addSession(session);
    return {session, transport};
  }

  void send(Client& client, ClientMessage message) { dispatcher->dispatch(*client.session, std::move(message)); }
  // Runs the request tasks and the queue until both are idle.
  void settle() {
    while (tasks->runReady() + queue->runReady() > 0) {
    }
  }
  void capture(std::size_t count, const std::string& deviceKey = "0001:0002") {
    std::vector<TransferEvent> events(count);
    for (auto& e : events) {
      e.deviceKey = deviceKey;
      e.payload = PayloadState::captured(Bytes(64, 0xAB), 64);
    }
    server->ingestCaptureFeed(CaptureFeed{std::move(events), 0});
  }
  // The audit entries recorded so far but the server's own.
  std::vector<AuditEntry> audit() const {
    std::vector<AuditEntry> out;
    for (const auto& e : server->auditLog()) {
      if (e.client != AuditEntry::serverClient) out.push_back(e);
    }
    return out;
  }
};

}  // namespace pollwick::dispatch_world
