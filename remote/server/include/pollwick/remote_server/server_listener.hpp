#pragma once

// The server's listening side: what a listener reports, the listener and
// its maker as interfaces (a TCP listener and test fakes behind them), and
// `ListenerControl`, which keeps one listener at a time: generations that
// tie reports to the listener that sent them, the port of the last ready
// listener taken again by every rebuild, and up to ten address-in-use
// retries 0.2 s apart, all on the owner's executor.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pollwick/core/executor.hpp"
#include "pollwick/remote_mdns/service_advertiser.hpp"
#include "pollwick/remote_server/server_records.hpp"
#include "pollwick/remote_wire/framed_connection.hpp"
#include "pollwick/remote_wire/local_network.hpp"

namespace pollwick {

struct ListenerReport {
  enum class Kind : std::uint8_t { setup, waiting, ready, failed, cancelled };
  Kind kind = Kind::setup;
  int code = 0;       // waiting, failed: errno
  std::string error;  // waiting, failed: the error's description

  static ListenerReport ready() { return {Kind::ready, 0, {}}; }
  static ListenerReport failed(int code, std::string error) { return {Kind::failed, code, std::move(error)}; }
  static ListenerReport waiting(int code, std::string error) { return {Kind::waiting, code, std::move(error)}; }
};

struct ListenerParameters {
  std::uint16_t port = 0;     // 0: any free port
  bool loopbackOnly = false;  // bind 127.0.0.1 alone
  std::shared_ptr<const TLSOptions> tls;  // the pre-shared keys of this listener
};

// One listening socket. Reports and accepted sockets are posted to the
// executor it was made with; none arrive after cancel.
class ServerListener {
 public:
  virtual ~ServerListener();
  // The bound port once ready; nothing before.
  virtual std::optional<std::uint16_t> port() const = 0;
  // An accepted socket comes with the TLS options of this listener.
  using ConnectionHandler = std::function<void(int fd, std::shared_ptr<const TLSOptions> tls)>;
  virtual void start(std::function<void(ListenerReport)> onReport, ConnectionHandler onConnection) = 0;
  virtual void cancel() = 0;
};

// Makes listeners; throws ListenerCreationFailure when it cannot. A port
// held by another socket is `code` EADDRINUSE, which the control retries.
struct ListenerCreationError {
  int code = 0;  // errno, 0 when none applies
  std::string reason;
  // "Couldn't create the listener: " and the reason.
  std::string message() const { return "Couldn't create the listener: " + reason; }
  friend bool operator==(const ListenerCreationError&, const ListenerCreationError&) = default;
};
using ListenerCreationFailure = Failure<ListenerCreationError>;

class ListenerFactory {
 public:
  virtual ~ListenerFactory();
  virtual std::unique_ptr<ServerListener> make(const ListenerParameters& parameters) = 0;
};

// TCP over IPv4 with SO_REUSEADDR alone (never SO_REUSEPORT), bound and
// listening when made, so its port is known at once (a bind that fails
// throws with errno); start posts `ready`. Accepted sockets are
// non-blocking, have the connection options set, and are handed over to be
// owned.
class TCPListenerFactory final : public ListenerFactory {
 public:
  TCPListenerFactory(std::shared_ptr<Executor> executor, std::shared_ptr<SocketLoop> loop)
      : executor_(std::move(executor)), loop_(std::move(loop)) {}
  std::unique_ptr<ServerListener> make(const ListenerParameters& parameters) override;

 private:
  std::shared_ptr<Executor> executor_;
  std::shared_ptr<SocketLoop> loop_;
};

// Of this computer's addresses (LocalNetwork::interfaceAddresses), those a
// client can reach a TCP listener at, in their order: of the family it
// binds (IPv4) and on a network whose peers the sessions accept
// (LocalNetwork::isLocalHost).
std::vector<AddressEntry> listenedAddresses(const std::vector<AddressEntry>& addresses);

// The listener bookkeeping of the server, on one executor.
class ListenerControl {
 public:
  static constexpr int maxRetries = 10;
  static constexpr std::chrono::milliseconds retryDelay{200};

  struct Hooks {
    std::function<ListenerParameters(std::uint16_t port)> parameters;  // the current keys
    std::function<void(RemoteLabServerState)> stateChanged;            // failed or running
    ServerListener::ConnectionHandler accepted;
    std::function<void(std::string reason)> advertisingFailed;  // a later failure of the publication
    // A retried listener's publication was taken after restart had answered
    // that the service was not advertised.
    std::function<void()> advertisedLater;
  };

  // Without an advertiser nothing is advertised; the registration's port is
  // replaced by the listener's.
  ListenerControl(std::shared_ptr<Executor> executor, std::shared_ptr<ListenerFactory> factory, Hooks hooks,
                  std::uint16_t configuredPort, bool loopbackOnly, ServiceAdvertiser* advertiser,
                  ServiceRegistration registration);
  ~ListenerControl();
  ListenerControl(const ListenerControl&) = delete;
  ListenerControl& operator=(const ListenerControl&) = delete;

  // Resets the retries and replaces the listener. When advertising, gives
  // why the service is not advertised (nothing when the advertiser took
  // it); a rebuild on the advertised port keeps the publication.
  std::optional<std::string> restart();
  // Cancels the listener; later reports of any earlier listener are ignored.
  void stop();

  int generation() const { return generation_; }
  int readyGeneration() const { return readyGeneration_; }
  std::optional<std::uint16_t> boundPort() const { return boundPort_; }
  int retries() const { return retries_; }
  bool hasListener() const { return listener_ != nullptr; }
  // The advertised port, once a publication was taken.
  std::optional<std::uint16_t> advertisedPort() const { return advertisedPort_; }

  // Exposed for the server's own use and for tests.
  void reportChanged(const ListenerReport& report, int generation);
  void retry(int generation);

 private:
  std::optional<std::string> startListener();
  std::optional<std::string> advertise(std::uint16_t port);

  std::shared_ptr<Executor> executor_;
  std::shared_ptr<ListenerFactory> factory_;
  Hooks hooks_;
  std::uint16_t configuredPort_;
  bool loopbackOnly_;
  ServiceAdvertiser* advertiser_;
  ServiceRegistration registration_;
  std::unique_ptr<ServerListener> listener_;
  int generation_ = 0;
  int readyGeneration_ = -1;
  std::optional<std::uint16_t> boundPort_;
  std::optional<std::uint16_t> advertisedPort_;
  int retries_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace pollwick
