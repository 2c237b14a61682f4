#pragma once

// A whole server on 127.0.0.1: its serial queue, a task executor for the
// host's requests, the TCP listener, the session engine and the request
// dispatcher over a recording data source; and a raw client over plain
// OpenSSL on a blocking socket that pins its key before the server starts,
// runs the session handshake itself and then reads only when asked. Every
// wait is bounded. Used by the loopback tests and the streaming benchmark;
// the end-to-end labs drive their assembled servers through `ServerHandle`.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <openssl/ssl.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "pollwick/remote_server/request_dispatch.hpp"
#include "pollwick/remote_server/session_engine.hpp"
#include "pollwick/remote_wire/handshake_crypto.hpp"
#include "pollwick/remote_wire/local_network.hpp"
#include "recording_data_source.hpp"
#include "server_fakes.hpp"

namespace pollwick::loopback_lab {

using recording_data_source::RecordingDataSource;

inline SecretBytes scalarOf(std::uint8_t low) {
  Bytes scalar(32, 0);
  scalar[31] = low;
  return SecretBytes(scalar);
}

// The address of `port` on 127.0.0.1.
inline sockaddr_in loopbackAddress(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// The settings every lab's server shares: its names, 127.0.0.1 only and no
// advertising.
inline void setUpLabServer(RemoteLabServerConfiguration& config) {
  config.name = "Lab";
  config.appVersion = "1.0";
  config.loopbackOnly = true;
  config.advertise = false;
}

// Runs `work` on `server`'s queue and waits for it at most `limit`; nothing
// if the queue did not answer in time.
template <class T>
std::optional<T> answerWithin(RemoteLabServer& server, std::function<T(RemoteLabServer&)> work,
                              std::chrono::milliseconds limit) {
  auto result = std::make_shared<std::promise<T>>();
  auto future = result->get_future();
  server.onQueue([result, work = std::move(work)](RemoteLabServer& s) { result->set_value(work(s)); });
  if (future.wait_for(limit) != std::future_status::ready) return std::nullopt;
  return future.get();
}

// Waits until a started `server` runs (asking its queue every 10 ms, 1000
// times at most); its port, or 0.
inline std::uint16_t runningPort(RemoteLabServer& server) {
  for (int i = 0; i < 1000; ++i) {
    const auto state = answerWithin<RemoteLabServerState>(server, [](RemoteLabServer& s) { return s.state(); },
                                                          std::chrono::seconds(30));
    if (state && state->isRunning()) return state->port;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return 0;
}

// A server driven from the test's thread: every call runs on its queue and
// waits for it (at most 30 s).
struct ServerHandle {
  std::shared_ptr<RemoteLabServer> server;
  std::uint16_t port = 0;

  template <class T>
  T read(std::function<T(RemoteLabServer&)> work) {
    return answerWithin<T>(*server, std::move(work), std::chrono::seconds(30)).value_or(T{});
  }
  void run(std::function<void(RemoteLabServer&)> work) {
    (void)read<bool>([work](RemoteLabServer& s) {
      work(s);
      return true;
    });
  }
  // Every audit entry of a client, in order.
  std::vector<AuditEntry> audit() {
    return read<std::vector<AuditEntry>>([](RemoteLabServer& s) {
      std::vector<AuditEntry> out;
      for (const auto& e : s.auditLog()) {
        if (e.client != AuditEntry::serverClient) out.push_back(e);
      }
      return out;
    });
  }
  // Starts the server, takes its port once it runs and publishes device 7.
  void startWithDevice() {
    server->start();
    port = runningPort(*server);
    USBDevice device;
    device.id = 7;
    run([device](RemoteLabServer& s) { s.publishDevices({device}); });
  }
  // Stops the server and lets its queue run dry, then stops `tasks` and
  // `queue` and lets the server go.
  void stopWith(SerialExecutor& tasks, SerialExecutor& queue) {
    server->stop();
    run([](RemoteLabServer&) {});
    tasks.stop();
    queue.stop();
    server.reset();
  }
};

struct Lab : ServerHandle {
  std::shared_ptr<SerialExecutor> queue = SerialExecutor::create();
  std::shared_ptr<SerialExecutor> tasks = SerialExecutor::create();
  std::shared_ptr<SocketLoop> loop = std::make_shared<SocketLoop>();
  std::shared_ptr<InMemoryIdentityStore> store = std::make_shared<InMemoryIdentityStore>(scalarOf(9));
  std::shared_ptr<RecordingDataSource> source = std::make_shared<RecordingDataSource>();
  std::shared_ptr<SessionEngine> engine = std::make_shared<SessionEngine>(loop);
  std::shared_ptr<RequestDispatcher> dispatcher;

  // Clients whose keys (`scalarOf(seed)`) are pinned with their levels.
  struct Pinned {
    std::uint8_t seed;
    PermissionLevel permission;
  };
  Lab(std::vector<Pinned> clients, RemoteLabServerConfiguration config = {}) {
    for (const auto& c : clients) {
      store->pin(PinnedPeer::make(LocalIdentity::software(scalarOf(c.seed)).publicKeyData(), "Pad",
                                  PinnedPeer::Role::client, c.permission, Date{5}));
    }
    dispatcher = std::make_shared<RequestDispatcher>(engine, RequestDispatcher::Parts{source, tasks, nullptr});
    engine->setRequestHandler(dispatcher);
    setUpLabServer(config);
    RemoteLabServer::Parts parts;
    parts.queue = queue;
    parts.store = store;
    parts.feeds = std::make_shared<server_fakes::FakeFeeds>();
    parts.engine = engine;
    parts.listeners = std::make_shared<TCPListenerFactory>(queue, loop);
    server = RemoteLabServer::create(std::move(config), std::move(parts));
    startWithDevice();
  }
  ~Lab() {
    stopWith(*tasks, *queue);
    loop->stop();
  }

  void capture(std::vector<TransferEvent> events) {
    run([events = std::move(events)](RemoteLabServer& s) mutable {
      s.ingestCaptureFeed(CaptureFeed{std::move(events), 0});
    });
  }
  // Applies `look` to the only session, on the queue.
  template <class T>
  T session(std::function<T(ServerSession&)> look) {
    return read<T>([look](RemoteLabServer& s) {
      for (const auto& [id, held] : s.sessions()) {
        if (auto* session = dynamic_cast<ServerSession*>(held.get())) return look(*session);
      }
      return T{};
    });
  }
  std::size_t sessionCount() {
    return read<std::size_t>([](RemoteLabServer& s) { return s.sessions().size(); });
  }
};

// A client on a blocking socket that reads only when asked.
class RawClient {
 public:
  // `receiveBuffer`, when given, is the socket's receive buffer in bytes
  // (set before connecting, so the window never grows past it).
  RawClient(const Lab& lab, std::uint8_t seed, std::chrono::seconds readTimeout = std::chrono::seconds(10),
            std::optional<int> receiveBuffer = std::nullopt)
      : RawClient(lab.port, lab.server->publicKeyData(), seed, readTimeout, receiveBuffer) {}
  // To the server of `serverKey` on `port` of 127.0.0.1, from `source`
  // (127.0.0.x; the system's choice when empty), answering the server's TLS
  // flight `roundTrip` after it came, as a client on Wi-Fi does.
  RawClient(std::uint16_t port, const Bytes& serverKey, std::uint8_t seed,
            std::chrono::seconds readTimeout = std::chrono::seconds(10), std::optional<int> receiveBuffer = std::nullopt,
            const std::string& source = {}, std::chrono::milliseconds roundTrip = {})
      : identity_(LocalIdentity::software(scalarOf(seed))), roundTrip_(roundTrip) {
    std::vector<PSKEntry> keys;
    keys.push_back({HandshakeCrypto::sessionPSK(identity_, serverKey, true),
                    HandshakeCrypto::sessionPSKIdentity(identity_.publicKeyData(), serverKey)});
    options_ = makeTLSOptions(TLSSide::client, std::move(keys));
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // As the app's clients do: without TCP_NODELAY, a message written while
    // the last one waits for its acknowledgement is held back until the
    // server's delayed acknowledgement (tens of milliseconds). Without a
    // socket (the process out of files under a stream), no connection.
    if (fd_ >= 0) LocalNetwork::applyConnectionOptions(fd_);
    if (receiveBuffer) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &*receiveBuffer, sizeof *receiveBuffer);
    timeval timeout{static_cast<time_t>(readTimeout.count()), 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    bool bound = true;
    if (!source.empty()) {
      sockaddr_in local{};
      local.sin_family = AF_INET;
      bound = ::inet_pton(AF_INET, source.c_str(), &local.sin_addr) == 1 &&
              ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0;
    }
    sockaddr_in address = loopbackAddress(port);
    connected_ = bound && ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ssl_ = SSL_new(options_->native());
    SSL_set_fd(ssl_, fd_);
    if (roundTrip_.count() > 0) {
      SSL_set_msg_callback_arg(ssl_, &roundTrip_);
      SSL_set_msg_callback(ssl_, [](int written, int /*version*/, int type, const void* message, std::size_t length,
                                    SSL* /*ssl*/, void* roundTrip) {
        // The flight ends with the ServerHelloDone.
        if (written == 0 && type == SSL3_RT_HANDSHAKE && length > 0 &&
            *static_cast<const std::uint8_t*>(message) == SSL3_MT_SERVER_DONE) {
          std::this_thread::sleep_for(*static_cast<const std::chrono::milliseconds*>(roundTrip));
        }
      });
    }
    connected_ = connected_ && SSL_connect(ssl_) == 1;
  }
  ~RawClient() {
    SSL_free(ssl_);
    close();
  }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  // The session handshake; gives the session's information, or nothing.
  std::optional<SessionInfo> handshake(std::int64_t minor = 1) {
    if (!connected_) return std::nullopt;
    Hello hello;
    hello.protocolMinor = minor;
    hello.appVersion = "2.0";
    hello.name = "Pad";
    hello.platform = "iPadOS";
    hello.capabilities = RemoteLab::capabilities();
    hello.mode = HelloMode::session;
    hello.nonce = HandshakeCrypto::newNonce();
    hello.publicKey = identity_.publicKeyData();
    if (!send(hello)) return std::nullopt;
    const auto server = next();
    if (!server || !server->get<Hello>()) return std::nullopt;
    // The server proves itself first.
    const auto serverProof = next();
    if (!serverProof || !serverProof->get<AuthProof>()) return std::nullopt;
    const auto binding = LocalNetwork::channelBinding(ssl_);
    if (!binding) return std::nullopt;
    const Bytes transcript = HandshakeCrypto::transcript(HelloMode::session, hello, *server->get<Hello>(), *binding);
    const SecretBytes key = HandshakeCrypto::confirmationKey(HelloMode::session, std::nullopt, identity_,
                                                             server->get<Hello>()->publicKey, transcript);
    if (!send(AuthProof{HandshakeCrypto::mac(HandshakeCrypto::Role::client, key, transcript)})) return std::nullopt;
    const auto info = next();
    if (!info || !info->get<SessionInfo>()) return std::nullopt;
    const auto devices = next();
    if (!devices || !devices->get<DeviceList>()) return std::nullopt;
    return *info->get<SessionInfo>();
  }

  bool send(const ClientMessage& message) {
    const Bytes bytes = message.frame().encoded();
    return SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size())) == static_cast<int>(bytes.size());
  }
  // The next frame, or nothing once the stream ended, failed or timed out.
  std::optional<Frame> nextFrame() {
    while (true) {
      if (auto frame = decoder_.next()) return frame;
      const std::span<std::uint8_t> room = decoder_.prepare(16'384);
      const int n = SSL_read(ssl_, room.data(), static_cast<int>(room.size()));
      if (n <= 0) return std::nullopt;
      decoder_.commit(static_cast<std::size_t>(n));
    }
  }
  // The next message, or nothing as above (or for a frame that is none).
  std::optional<ServerMessage> next() {
    auto frame = nextFrame();
    if (!frame) return std::nullopt;
    try {
      return ServerMessage::decode(*frame);
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  // The socket, -1 once closed.
  int fd() const { return fd_; }

 private:
  LocalIdentity identity_;
  std::chrono::milliseconds roundTrip_;
  std::shared_ptr<const TLSOptions> options_;
  int fd_ = -1;
  SSL* ssl_ = nullptr;
  bool connected_ = false;
  FrameDecoder decoder_{Frame::maxPayload};
};

}  // namespace pollwick::loopback_lab
