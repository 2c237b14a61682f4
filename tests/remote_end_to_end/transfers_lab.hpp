#pragma once

// The Remote Lab's file exchange end to end: the assembled server on
// 127.0.0.1 (its queue, a task executor for the host's work, the TCP
// listener) over a data source that
// exports files from a folder and copies every received upload out before
// answering; and the real client, pinned to it and connected through a TCP
// relay that the test can cut. Every wait is bounded.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "pollwick/core/executor.hpp"
#include "pollwick/remote_client/remote_lab_client.hpp"
#include "pollwick/remote_server/remote_lab_assembly.hpp"
#include "pollwick/remote_server/remote_lab_server.hpp"
#include "pollwick/remote_server/server_session.hpp"
#include "pollwick/remote_server/server_transfers.hpp"
#include "pollwick/remote_server/session_engine.hpp"
#include "pollwick/remote_wire/framed_connection.hpp"
#include "../remote_client/status_wait.hpp"
#include "../remote_server/loopback_lab.hpp"

namespace pollwick::transfers_e2e {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

using loopback_lab::loopbackAddress;
using loopback_lab::scalarOf;

// Every file under `root`, relative, sorted.
inline std::set<std::string> listTree(const fs::path& root) {
  std::set<std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    out.insert(fs::relative(it->path(), root).generic_string());
  }
  return out;
}

// The host: exports of named files, uploads copied into `inbox/<n>`, and a
// line for every call.
class HostSource final : public RemoteLabDataSource {
 public:
  std::map<std::string, ExportedFile> exports;  // by file ID; set before the calls
  fs::path inbox;
  // Whether received uploads are copied into `inbox` before the answer.
  bool copyUploads = true;

  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  std::vector<fs::path> received() const {
    std::lock_guard lock(mutex_);
    return received_;
  }

  std::shared_ptr<DeviceUpdateStream> deviceUpdates() override { return nullptr; }
  std::shared_ptr<CaptureFeedStream> captureFeed() override { return nullptr; }
  void descriptors(std::uint64_t deviceID, bool, const RemoteRequester&,
                   RemoteLabCompletion<DescriptorsResult> done) override {
    record(fmt::format("descriptors {}", deviceID));
    done(DescriptorsResult{true, {}, {}});
  }
  void runCommand(const CommandRequest& request, const RemoteRequester&, RemoteLabCompletion<CommandReply> done) override {
    record(fmt::format("command {}", request.deviceID));
    CommandReply reply;
    reply.requestID = request.requestID;
    done(reply);
  }
  void captureControl(const CaptureControlAction& action, const RemoteRequester&,
                      RemoteLabCompletion<RemoteLabOutcome> done) override {
    record("captureControl " + action.summary());
    done(RemoteLabOutcome{true, "Done."});
  }
  void profiles(std::optional<std::uint64_t>, RemoteLabCompletion<std::vector<DeviceProfile>> done) override {
    record("profiles");
    done({});
  }
  void uploadProfiles(std::vector<DeviceProfile> profiles, const RemoteRequester&,
                      RemoteLabCompletion<RemoteLabOutcome> done) override {
    record(fmt::format("uploadProfiles {}", profiles.size()));
    done(RemoteLabOutcome{true, "Imported."});
  }
  void exportFile(const std::string& fileID, const RemoteRequester&,
                  RemoteLabCompletion<RemoteLabAnswer<ExportedFile>> done) override {
    record("exportFile " + fileID);
    const auto found = exports.find(fileID);
    if (found == exports.end()) {
      done(RemoteLabError("No such file."));
      return;
    }
    done(found->second);
  }
  void receiveUpload(const ReceivedUpload& upload, const RemoteRequester&,
                     RemoteLabCompletion<RemoteLabAnswer<std::string>> done) override {
    fs::path copy;
    {
      std::lock_guard lock(mutex_);
      calls_.push_back("receiveUpload " + upload.manifest.name);
      copy = inbox / std::to_string(received_.size());
      received_.push_back(copy);
    }
    if (!copyUploads) {
      done(std::string("Received."));
      return;
    }
    fs::create_directories(copy);
    for (const auto& file : upload.manifest.files) {
      fs::create_directories((copy / file.path).parent_path());
      fs::copy_file(upload.directory / file.path, copy / file.path);
    }
    done(std::string("Received."));
  }

 private:
  void record(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
  std::vector<fs::path> received_;
};

class NoFeeds final : public ServerFeedSource {
 public:
  struct Nothing final : FeedSubscription {
    void cancel() override {}
  };
  std::unique_ptr<FeedSubscription> watchDevices(std::function<void(std::vector<USBDevice>)>) override {
    return std::make_unique<Nothing>();
  }
  std::unique_ptr<FeedSubscription> watchCaptureFeed(std::function<void(CaptureFeed)>) override {
    return std::make_unique<Nothing>();
  }
};

// A TCP relay on 127.0.0.1 to the server's port: each accepted connection
// copied both ways on its own thread until either side ends or `cut`.
class Relay {
 public:
  explicit Relay(std::uint16_t target) : target_(target) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = loopbackAddress(0);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 8);
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { acceptLoop(); });
  }
  ~Relay() {
    stopping_ = true;
    cut();
    if (acceptor_.joinable()) acceptor_.join();
    ::close(listener_);
    std::lock_guard lock(mutex_);
    for (auto& t : pumps_) t.join();
  }
  Relay(const Relay&) = delete;
  Relay& operator=(const Relay&) = delete;

  // Ends every relayed connection now (the next ones are relayed again,
  // without a hold).
  void cut() {
    release();
    ++generation_;
  }
  // Stops relaying towards the client (or the server) once that many more
  // bytes went that way; `release` lifts the holds.
  void holdDownAfter(std::uint64_t bytes) { downLimit_ = down_ + bytes; }
  void holdUpAfter(std::uint64_t bytes) { upLimit_ = up_ + bytes; }
  void release() {
    downLimit_ = noLimit;
    upLimit_ = noLimit;
  }
  bool holding() const { return down_ >= downLimit_ || up_ >= upLimit_; }
  // Waits (at most `timeout`) until a hold has been reached.
  bool waitHolding(std::chrono::nanoseconds timeout = 30s) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!holding()) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(2ms);
    }
    return true;
  }
  // Bytes relayed from the server to the client, over all connections.
  std::uint64_t downBytes() const { return down_; }
  std::uint64_t upBytes() const { return up_; }
  int connections() const { return connections_; }

  std::uint16_t port = 0;

 private:
  void acceptLoop() {
    while (!stopping_) {
      pollfd p{listener_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in address = loopbackAddress(target_);
      if (::connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(client);
        ::close(server);
        continue;
      }
      ++connections_;
      std::lock_guard lock(mutex_);
      pumps_.emplace_back([this, client, server, generation = generation_.load()] { pump(client, server, generation); });
    }
  }
  void pump(int client, int server, int generation) {
    char buffer[65536];
    while (!stopping_ && generation_ == generation) {
      const bool upHeld = up_ >= upLimit_;
      const bool downHeld = down_ >= downLimit_;
      pollfd p[2] = {{upHeld ? -1 : client, POLLIN, 0}, {downHeld ? -1 : server, POLLIN, 0}};
      if (::poll(p, 2, 10) <= 0) continue;
      bool ended = false;
      for (int i = 0; i < 2 && !ended; ++i) {
        if ((p[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
        const ssize_t n = ::read(p[i].fd, buffer, sizeof buffer);
        if (n <= 0) {
          ended = true;
          break;
        }
        const int to = i == 0 ? server : client;
        for (ssize_t sent = 0; sent < n;) {
          const ssize_t w = ::send(to, buffer + sent, static_cast<std::size_t>(n - sent), MSG_NOSIGNAL);
          if (w <= 0) {
            ended = true;
            break;
          }
          sent += w;
        }
        (i == 0 ? up_ : down_) += static_cast<std::uint64_t>(n);
      }
      if (ended) break;
    }
    // What the server sent before it closed (a Bye) still reaches the
    // client, unless the relay itself was cut.
    while (!stopping_ && generation_ == generation) {
      pollfd p{server, POLLIN, 0};
      if (::poll(&p, 1, 200) <= 0) break;
      const ssize_t n = ::read(server, buffer, sizeof buffer);
      if (n <= 0 || ::send(client, buffer, static_cast<std::size_t>(n), MSG_NOSIGNAL) != n) break;
      down_ += static_cast<std::uint64_t>(n);
    }
    ::shutdown(client, SHUT_RDWR);
    ::shutdown(server, SHUT_RDWR);
    ::close(client);
    ::close(server);
  }

  std::uint16_t target_;
  int listener_ = -1;
  std::atomic<bool> stopping_{false};
  std::atomic<int> generation_{0};
  std::atomic<std::uint64_t> down_{0};
  std::atomic<std::uint64_t> up_{0};
  static constexpr std::uint64_t noLimit = ~std::uint64_t{0};
  std::atomic<std::uint64_t> downLimit_{noLimit};
  std::atomic<std::uint64_t> upLimit_{noLimit};
  std::atomic<int> connections_{0};
  std::thread acceptor_;
  std::mutex mutex_;
  std::vector<std::thread> pumps_;
};

// A server on 127.0.0.1 with one client key pinned at `level`.
struct ServerSide : loopback_lab::ServerHandle {
  std::shared_ptr<SerialExecutor> queue = SerialExecutor::create();
  std::shared_ptr<SerialExecutor> tasks = SerialExecutor::create();
  std::shared_ptr<SocketLoop> loop;
  std::shared_ptr<InMemoryIdentityStore> store = std::make_shared<InMemoryIdentityStore>(scalarOf(9));
  std::shared_ptr<HostSource> source = std::make_shared<HostSource>();
  std::shared_ptr<ServerTransfers> transfers;

  ServerSide(std::shared_ptr<SocketLoop> socketLoop, const fs::path& root, std::uint8_t clientSeed,
             PermissionLevel level)
      : loop(std::move(socketLoop)) {
    store->pin(PinnedPeer::make(LocalIdentity::software(scalarOf(clientSeed)).publicKeyData(), "Pad",
                                PinnedPeer::Role::client, level, Date{5}));
    source->inbox = root / "host-inbox";
    RemoteLabServerConfiguration config;
    loopback_lab::setUpLabServer(config);
    config.transferDirectory = root / "staging";
    fs::create_directories(*config.transferDirectory);
    RemoteLabServer::Parts parts;
    parts.queue = queue;
    parts.store = store;
    parts.feeds = std::make_shared<NoFeeds>();
    parts.listeners = std::make_shared<TCPListenerFactory>(queue, loop);
    auto assembled = assembleRemoteLabServer(std::move(config), std::move(parts), {loop, source, tasks, std::nullopt});
    server = assembled.server;
    transfers = assembled.transfers;
    startWithDevice();
  }
  ~ServerSide() { stopWith(*tasks, *queue); }

  std::size_t transferCount() {
    return read<std::size_t>([this](RemoteLabServer&) { return transfers ? transfers->transfers().size() : 0; });
  }
};

// The real client with the key `scalarOf(seed)`, pinned to the server.
struct ClientSide {
  std::shared_ptr<SerialExecutor> executor = SerialExecutor::create();
  std::shared_ptr<InMemoryIdentityStore> store;
  std::shared_ptr<RemoteLabClient> client;
  std::vector<RemoteLabClient::Status> seen;

  ClientSide(const std::shared_ptr<SocketLoop>& loop, std::uint8_t seed)
      : store(std::make_shared<InMemoryIdentityStore>(scalarOf(seed))) {
    client = RemoteLabClient::create(RemoteLabClient::Configuration("Pad", "3.1", "iPadOS", 4, 0.05, 0.2, 10.0), store,
                                     executor, std::make_shared<NetworkConnector>(executor, loop));
  }
  ~ClientSide() {
    client->close();
    waitForStatus([](const RemoteLabClient::Status& s) { return s.kind == RemoteLabClient::Status::Kind::disconnected; },
                  1s);
    std::promise<void> drained;
    if (executor->post([&] { drained.set_value(); })) drained.get_future().wait_for(5s);
    client.reset();
    executor->stop();
  }

  // Connects to `port` (the server's or a relay's) as a pinned client.
  bool connect(const ServerSide& lab, std::uint16_t port) {
    const PinnedPeer server = PinnedPeer::make(lab.server->publicKeyData(), "Lab", PinnedPeer::Role::server,
                                               PermissionLevel::viewOnly, Date{5}, "127.0.0.1", port);
    store->pin(server);
    client->connect(HostAndPort{"127.0.0.1", port}, server);
    return waitConnected();
  }
  bool waitConnected(std::chrono::nanoseconds timeout = 15s) {
    return waitForStatus([](const RemoteLabClient::Status& s) { return s.kind == RemoteLabClient::Status::Kind::connected; },
                         timeout);
  }

  template <class Pred>
  bool waitForStatus(Pred pred, std::chrono::nanoseconds timeout = 10s) {
    return status_wait::waitForStatus(*client, seen, pred, timeout);
  }
};

// A completion that records how often it ran and what it got; `wait`
// bounds the wait.
template <class T>
struct Outcome {
  std::shared_ptr<std::mutex> mutex = std::make_shared<std::mutex>();
  std::shared_ptr<std::vector<ClientOutcome<T>>> got = std::make_shared<std::vector<ClientOutcome<T>>>();

  ClientCompletion<T> completion() const {
    return [mutex = mutex, got = got](ClientOutcome<T> outcome) {
      std::lock_guard lock(*mutex);
      got->push_back(std::move(outcome));
    };
  }
  std::optional<ClientOutcome<T>> wait(std::chrono::nanoseconds timeout = 30s) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      {
        std::lock_guard lock(*mutex);
        if (!got->empty()) return got->front();
      }
      std::this_thread::sleep_for(2ms);
    }
    return std::nullopt;
  }
  std::size_t count() const {
    std::lock_guard lock(*mutex);
    return got->size();
  }
};

}  // namespace pollwick::transfers_e2e
