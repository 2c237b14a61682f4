#pragma once

// Where the client connects (`RemoteEndpoint`: a host and port, or a
// service found on the network and resolved when the attempt starts), the
// connection of one attempt as the client uses it (`ClientConnection`), and
// what opens one (`ClientConnector`): over TCP and TLS with the wire's
// FramedConnection (`NetworkConnector`), or a fake in tests.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "pollwick/core/platform_texts.hpp"
#include "pollwick/core/executor.hpp"
#include "pollwick/remote_mdns/service_browser.hpp"
#include "pollwick/remote_wire/frame.hpp"
#include "pollwick/remote_wire/framed_connection.hpp"
#include "pollwick/remote_wire/local_network.hpp"

namespace pollwick {

using RemoteEndpoint = std::variant<HostAndPort, ServiceEndpoint>;

// "host:port" (an IPv6 address in brackets), or the service's name.
std::string describe(const RemoteEndpoint& endpoint);

// One framed TLS connection. Everything on the client's executor. `onClose`
// is called exactly once, whatever ends the connection; nothing is called
// after it.
class ClientConnection {
 public:
  virtual ~ClientConnection();

  std::function<void()> onReady;
  std::function<void(Frame)> onFrame;
  std::function<void(std::optional<std::string>)> onClose;

  // Connects; set the handlers first.
  virtual void start() = 0;
  virtual void send(const Frame& frame) = 0;
  // Sends `frame`, then closes without a reason.
  virtual void sendThenClose(const Frame& frame) = 0;
  // Closes with `reason` (once; later calls do nothing), calling onClose.
  virtual void close(std::optional<std::string> reason) = 0;
  virtual bool isClosed() const = 0;
  // The TLS exporter value, once ready.
  virtual std::optional<Bytes> channelBinding() const = 0;
  virtual void setMaxPayload(std::int64_t limit) = 0;
  virtual std::size_t outstandingBytes() const = 0;
};

class ClientConnector {
 public:
  virtual ~ClientConnector();
  // A connection to `endpoint` offering the one pre-shared key of `options`,
  // not started. Failures to reach the endpoint end it through onClose once
  // started.
  virtual std::shared_ptr<ClientConnection> open(const RemoteEndpoint& endpoint,
                                                 std::shared_ptr<const TLSOptions> options) = 0;
};

// Connects over the network: the service resolved (when the endpoint is
// one), the host's addresses looked up, a non-blocking TCP connection to the
// first that answers, then TLS through a FramedConnection on `executor`.
class NetworkConnector final : public ClientConnector {
 public:
  // The reasons a connection ends with before TLS starts.
  static inline const std::string_view notFoundText = PlatformTexts::text(PlatformTexts::Key::remoteNotFound);

  NetworkConnector(std::shared_ptr<Executor> executor, std::shared_ptr<SocketLoop> loop,
                   std::shared_ptr<ServiceResolving> resolver = nullptr,
                   std::chrono::nanoseconds stallTimeout = FramedConnection::defaultStallTimeout);

  std::shared_ptr<ClientConnection> open(const RemoteEndpoint& endpoint,
                                         std::shared_ptr<const TLSOptions> options) override;

 private:
  std::shared_ptr<Executor> executor_;
  std::shared_ptr<SocketLoop> loop_;
  std::shared_ptr<ServiceResolving> resolver_;
  std::chrono::nanoseconds stallTimeout_;
};

}  // namespace pollwick
