#include "pollwick/remote_server/server_listener.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace pollwick {

ServerListener::~ServerListener() = default;
ListenerFactory::~ListenerFactory() = default;

namespace {

// The one family the listening socket binds (INADDR_ANY or loopback).
constexpr int listenedFamily = AF_INET;

std::string errnoText(int code) { return std::string(std::strerror(code)) + " (errno " + std::to_string(code) + ")"; }

class TCPListener final : public ServerListener {
 public:
  struct State {
    int fd = -1;
    bool cancelled = false;
    std::shared_ptr<Executor> executor;
    std::shared_ptr<SocketLoop> loop;
    std::shared_ptr<const TLSOptions> tls;
    ConnectionHandler onConnection;
  };

  TCPListener(std::shared_ptr<State> state, std::uint16_t port) : state_(std::move(state)), port_(port) {}
  ~TCPListener() override { cancel(); }

  std::optional<std::uint16_t> port() const override {
    return state_->cancelled ? std::nullopt : std::optional<std::uint16_t>(port_);
  }

  void start(std::function<void(ListenerReport)> onReport, ConnectionHandler onConnection) override {
    state_->onConnection = std::move(onConnection);
    std::weak_ptr<State> weak = state_;
    (void)state_->executor->post([weak, onReport = std::move(onReport)] {
      const auto state = weak.lock();
      if (state && !state->cancelled) onReport(ListenerReport::ready());
    });
    arm(state_);
  }

  void cancel() override {
    if (state_->cancelled) return;
    state_->cancelled = true;
    state_->loop->forget(state_->fd);
    ::close(state_->fd);
    state_->fd = -1;
  }

 private:
  static void arm(const std::shared_ptr<State>& state) {
    std::weak_ptr<State> weak = state;
    state->loop->arm(state->fd, EPOLLIN, state->executor, [weak] {
      const auto self = weak.lock();
      if (!self || self->cancelled) return;
      acceptAll(self);
      if (!self->cancelled) arm(self);
    });
  }

  static void acceptAll(const std::shared_ptr<State>& state) {
    for (;;) {
      const int fd = ::accept4(state->fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) return;  // EAGAIN, or an error of one pending connection
      try {
        LocalNetwork::applyConnectionOptions(fd);
      } catch (const LocalNetworkFailure&) {
        ::close(fd);
        continue;
      }
      if (state->onConnection) {
        state->onConnection(fd, state->tls);
      } else {
        ::close(fd);
      }
      if (state->cancelled) return;
    }
  }

  std::shared_ptr<State> state_;
  std::uint16_t port_;
};

}  // namespace

std::unique_ptr<ServerListener> TCPListenerFactory::make(const ListenerParameters& parameters) {
  const int fd = ::socket(listenedFamily, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    const int code = errno;
    fail(ListenerCreationError{code, errnoText(code)});
  }
  auto failWith = [fd](int code) {
    ::close(fd);
    fail(ListenerCreationError{code, errnoText(code)});
  };
  try {
    LocalNetwork::applyListenerOptions(fd);
  } catch (const LocalNetworkFailure& f) {
    ::close(fd);
    fail(ListenerCreationError{0, f.error.reason});
  }
  sockaddr_in address{};
  address.sin_family = listenedFamily;
  address.sin_port = htons(parameters.port);
  address.sin_addr.s_addr = htonl(parameters.loopbackOnly ? INADDR_LOOPBACK : INADDR_ANY);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) failWith(errno);
  if (::listen(fd, SOMAXCONN) != 0) failWith(errno);
  sockaddr_in bound{};
  socklen_t length = sizeof bound;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) != 0) failWith(errno);
  auto state = std::make_shared<TCPListener::State>();
  state->fd = fd;
  state->executor = executor_;
  state->loop = loop_;
  state->tls = parameters.tls;
  return std::make_unique<TCPListener>(std::move(state), ntohs(bound.sin_port));
}

std::vector<AddressEntry> listenedAddresses(const std::vector<AddressEntry>& addresses) {
  std::vector<AddressEntry> kept;
  for (const AddressEntry& entry : addresses) {
    in6_addr parsed{};  // room for either family
    const bool family = inet_pton(listenedFamily, entry.address.c_str(), &parsed) == 1;
    if (family && LocalNetwork::isLocalHost(entry.address)) kept.push_back(entry);
  }
  return kept;
}

ListenerControl::ListenerControl(std::shared_ptr<Executor> executor, std::shared_ptr<ListenerFactory> factory,
                                 Hooks hooks, std::uint16_t configuredPort, bool loopbackOnly,
                                 ServiceAdvertiser* advertiser, ServiceRegistration registration)
    : executor_(std::move(executor)),
      factory_(std::move(factory)),
      hooks_(std::move(hooks)),
      configuredPort_(configuredPort),
      loopbackOnly_(loopbackOnly),
      advertiser_(advertiser),
      registration_(std::move(registration)) {
  if (advertiser_) {
    std::weak_ptr<bool> alive = alive_;
    advertiser_->onFailure = [this, alive](std::string reason) {
      if (alive.expired()) return;
      advertisedPort_.reset();
      if (hooks_.advertisingFailed) hooks_.advertisingFailed(std::move(reason));
    };
  }
}

ListenerControl::~ListenerControl() {
  if (advertiser_) advertiser_->onFailure = nullptr;
  if (listener_) listener_->cancel();
}

std::optional<std::string> ListenerControl::restart() {
  retries_ = 0;
  return startListener();
}

void ListenerControl::stop() {
  ++generation_;
  if (listener_) listener_->cancel();
  listener_.reset();
  if (advertiser_ && advertisedPort_) advertiser_->withdraw();
  advertisedPort_.reset();
}

std::optional<std::string> ListenerControl::startListener() {
  const int g = ++generation_;
  if (listener_) listener_->cancel();
  listener_.reset();
  try {
    ListenerParameters parameters = hooks_.parameters(boundPort_.value_or(configuredPort_));
    parameters.loopbackOnly = loopbackOnly_;
    listener_ = factory_->make(parameters);
  } catch (const LocalNetworkFailure& f) {
    // The TLS context of the keys could not be made.
    hooks_.stateChanged(RemoteLabServerState::failed(ListenerCreationError{0, f.error.message()}.message()));
    return std::string("no listener.");
  } catch (const ListenerCreationFailure& f) {
    if (f.error.code == EADDRINUSE) {
      // A held port: the same path as a listener that fails with it.
      reportChanged(ListenerReport::failed(f.error.code, f.error.reason), g);
      return std::string("the port is in use.");
    }
    hooks_.stateChanged(RemoteLabServerState::failed(f.error.message()));
    return std::string("no listener.");
  }
  std::weak_ptr<bool> alive = alive_;
  listener_->start(
      [this, alive, g](ListenerReport report) {
        if (!alive.expired()) reportChanged(report, g);
      },
      [this, alive](int fd, std::shared_ptr<const TLSOptions> tls) {
        if (alive.expired() || !hooks_.accepted) {
          ::close(fd);
          return;
        }
        hooks_.accepted(fd, std::move(tls));
      });
  const auto port = listener_->port();
  if (!port) return std::nullopt;
  return advertise(*port);
}

std::optional<std::string> ListenerControl::advertise(std::uint16_t port) {
  if (!advertiser_) return std::nullopt;
  if (advertisedPort_ == port) return std::nullopt;
  ServiceRegistration registration = registration_;
  registration.port = port;
  auto refusal = advertiser_->publish(registration);
  if (refusal) {
    advertisedPort_.reset();
  } else {
    advertisedPort_ = port;
  }
  return refusal;
}

void ListenerControl::reportChanged(const ListenerReport& report, int generation) {
  if (generation != generation_) return;
  switch (report.kind) {
    case ListenerReport::Kind::ready: {
      if (!listener_) return;
      const auto port = listener_->port();
      if (!port) return;
      boundPort_ = *port;
      readyGeneration_ = generation;
      hooks_.stateChanged(RemoteLabServerState::running(*port));
      return;
    }
    case ListenerReport::Kind::waiting:
      hooks_.stateChanged(RemoteLabServerState::failed("Waiting for the network: " + report.error));
      return;
    case ListenerReport::Kind::failed: {
      if (listener_) listener_->cancel();
      listener_.reset();
      if (retries_ < maxRetries && report.code == EADDRINUSE) {
        ++retries_;
        std::weak_ptr<bool> alive = alive_;
        (void)executor_->postAfter(retryDelay, [this, alive, generation] {
          if (!alive.expired()) retry(generation);
        });
        return;
      }
      hooks_.stateChanged(RemoteLabServerState::failed(report.error));
      return;
    }
    case ListenerReport::Kind::setup:
    case ListenerReport::Kind::cancelled:
      return;
  }
}

void ListenerControl::retry(int generation) {
  if (generation != generation_) return;
  const bool wasAdvertised = advertisedPort_.has_value();
  if (auto refusal = startListener(); refusal && listener_ && hooks_.advertisingFailed) {
    hooks_.advertisingFailed(std::move(*refusal));
  } else if (!refusal && advertiser_ && !wasAdvertised && advertisedPort_ && hooks_.advertisedLater) {
    hooks_.advertisedLater();
  }
}

}  // namespace pollwick
