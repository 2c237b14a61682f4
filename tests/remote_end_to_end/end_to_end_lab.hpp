#pragma once

// The real Remote Lab server and client on 127.0.0.1. The server is the
// assembled one on its own serial queue, task executor and socket loop, with
// an in-memory identity store, a recording data source, fake feeds, no
// advertising and the listener on 127.0.0.1 (port 0 unless given, so that a
// new server can take an old one's port). The client has its own executor
// and socket loop. Every wait is bounded.

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../remote_client/status_wait.hpp"
#include "../remote_server/loopback_lab.hpp"
#include "../remote_server/recording_data_source.hpp"
#include "../remote_server/server_fakes.hpp"
#include "pollwick/remote_client/remote_lab_client.hpp"
#include "pollwick/remote_server/remote_lab_assembly.hpp"

namespace pollwick::end_to_end_lab {

using namespace std::chrono_literals;

using loopback_lab::scalarOf;

// Sanitizer builds run the long streams with fewer events.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool underSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool underSanitizer = true;
#else
inline constexpr bool underSanitizer = false;
#endif
#else
inline constexpr bool underSanitizer = false;
#endif

// Polls `ready` every 2 ms until it holds or `timeout` passes.
inline bool eventually(const std::function<bool()>& ready, std::chrono::nanoseconds timeout = 15s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!ready()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

struct Server : loopback_lab::ServerHandle {
  std::shared_ptr<SerialExecutor> queue = SerialExecutor::create();
  std::shared_ptr<SerialExecutor> tasks = SerialExecutor::create();
  std::shared_ptr<SocketLoop> loop = std::make_shared<SocketLoop>();
  std::shared_ptr<recording_data_source::RecordingDataSource> source =
      std::make_shared<recording_data_source::RecordingDataSource>();
  AssembledRemoteLabServer lab;

  // A running server over `store` (its identity), listening on `port`.
  explicit Server(std::shared_ptr<IdentityStore> store, RemoteLabServerConfiguration config = {},
                  std::uint16_t wantedPort = 0) {
    loopback_lab::setUpLabServer(config);
    config.port = wantedPort;
    RemoteLabServer::Parts parts;
    parts.queue = queue;
    parts.store = std::move(store);
    parts.feeds = std::make_shared<server_fakes::FakeFeeds>();
    parts.listeners = std::make_shared<TCPListenerFactory>(queue, loop);
    lab = assembleRemoteLabServer(std::move(config), std::move(parts), {loop, source, tasks, std::nullopt});
    server = lab.server;
    startWithDevice();
  }
  ~Server() {
    stopWith(*tasks, *queue);
    lab = {};
    loop->stop();
  }
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  std::string issueCode() {
    return read<std::string>([](RemoteLabServer& s) { return s.issuePairingCode().code; });
  }
  // `count` events of `payloadBytes` bytes each into the history.
  void capture(std::size_t count, std::size_t payloadBytes = 64) {
    run([count, payloadBytes](RemoteLabServer& s) {
      std::vector<TransferEvent> events(count);
      for (auto& e : events) {
        e.deviceKey = "0001:0002";
        e.payload = PayloadState::captured(Bytes(payloadBytes, 0xAB), static_cast<std::int64_t>(payloadBytes));
      }
      s.ingestCaptureFeed(CaptureFeed{std::move(events), 0});
    });
  }
  std::size_t activeSessions() {
    return read<std::size_t>([](RemoteLabServer& s) {
      std::size_t active = 0;
      for (const auto& [id, session] : s.sessions()) active += session->phase() == SessionPhase::active;
      return active;
    });
  }
  // Every server event published so far and not yet read.
  std::vector<RemoteLabServerEvent> events() {
    std::vector<RemoteLabServerEvent> out;
    while (auto event = server->events()->pop()) out.push_back(std::move(*event));
    return out;
  }
};

using Kind = RemoteLabClient::Status::Kind;

struct Client {
  std::shared_ptr<SerialExecutor> executor = SerialExecutor::create();
  std::shared_ptr<SocketLoop> loop = std::make_shared<SocketLoop>();
  std::shared_ptr<InMemoryIdentityStore> store;
  std::shared_ptr<RemoteLabClient> client;
  std::vector<RemoteLabClient::Status> seen;

  explicit Client(std::uint8_t seed = 21, std::uint32_t window = 4, double initialBackoff = 0.05)
      : store(std::make_shared<InMemoryIdentityStore>(scalarOf(seed))) {
    client = RemoteLabClient::create(
        RemoteLabClient::Configuration("Pad", "2.0", "Linux", window, initialBackoff, 0.2, 5.0), store, executor,
        std::make_shared<NetworkConnector>(executor, loop));
  }
  ~Client() {
    client->close();
    (void)waitFor([](const RemoteLabClient::Status& s) { return s.kind == Kind::disconnected; }, 1s);
    auto drained = std::make_shared<std::promise<void>>();
    if (executor->post([drained] { drained->set_value(); })) (void)drained->get_future().wait_for(5s);
    client.reset();
    executor->stop();
    loop->stop();
  }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Reads the status stream (kept in `seen`) until a status satisfies `pred`.
  template <class Pred>
  bool waitFor(Pred pred, std::chrono::nanoseconds timeout = 15s) {
    return status_wait::waitForStatus(*client, seen, pred, timeout);
  }
  bool waitForKind(Kind kind, std::chrono::nanoseconds timeout = 15s) {
    return waitFor([kind](const RemoteLabClient::Status& s) { return s.kind == kind; }, timeout);
  }

  template <class Start>
  ClientOutcome<PinnedPeer> pairWith(Start start) {
    auto result = std::make_shared<std::promise<ClientOutcome<PinnedPeer>>>();
    auto future = result->get_future();
    start([result](ClientOutcome<PinnedPeer> outcome) { result->set_value(std::move(outcome)); });
    if (future.wait_for(20s) != std::future_status::ready) return RemoteLabClientError::timeout();
    return future.get();
  }
  ClientOutcome<PinnedPeer> pair(std::uint16_t port, const std::string& code,
                                 std::optional<std::string> fingerprint = std::nullopt) {
    return pairWith([&](ClientCompletion<PinnedPeer> done) {
      client->pair(HostAndPort{"127.0.0.1", port}, code, std::move(fingerprint), std::move(done));
    });
  }
  ClientOutcome<PinnedPeer> pair(const PairingInvitation& invitation) {
    return pairWith([&](ClientCompletion<PinnedPeer> done) { client->pair(invitation, std::move(done)); });
  }

  // The next batch within `timeout`, or nothing.
  std::optional<ReceivedBatch> take(std::chrono::milliseconds timeout = 1000ms) {
    std::stop_source stop;
    std::jthread timer([&stop, timeout](std::stop_token own) {
      const auto deadline = std::chrono::steady_clock::now() + timeout;
      while (!own.stop_requested() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
      if (!own.stop_requested()) stop.request_stop();
    });
    auto batch = client->batches()->take(stop.get_token());
    timer.request_stop();
    return batch;
  }
};

}  // namespace pollwick::end_to_end_lab
