#include "pollwick/remote_client/client_connection.hpp"

#include <netdb.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace pollwick {

ClientConnection::~ClientConnection() = default;
ClientConnector::~ClientConnector() = default;

std::string describe(const RemoteEndpoint& endpoint) {
  if (const auto* hp = std::get_if<HostAndPort>(&endpoint)) {
    const bool v6 = hp->host.find(':') != std::string::npos;
    return (v6 ? "[" + hp->host + "]" : hp->host) + ":" + std::to_string(hp->port);
  }
  return std::get<ServiceEndpoint>(endpoint).name;
}

namespace {

std::string networkErrorText(int error) { return std::string("Network error: ") + std::strerror(error); }

// The connection over the network: resolving, TCP connecting, then the
// wire's FramedConnection.
class NetworkConnection final : public ClientConnection, public std::enable_shared_from_this<NetworkConnection> {
 public:
  NetworkConnection(RemoteEndpoint endpoint, std::shared_ptr<const TLSOptions> options,
                    std::shared_ptr<Executor> executor, std::shared_ptr<SocketLoop> loop,
                    std::shared_ptr<ServiceResolving> resolver, std::chrono::nanoseconds stallTimeout)
      : endpoint_(std::move(endpoint)),
        options_(std::move(options)),
        executor_(std::move(executor)),
        loop_(std::move(loop)),
        resolver_(std::move(resolver)),
        stallTimeout_(stallTimeout) {}

  ~NetworkConnection() override {
    if (fd_ >= 0) {
      loop_->forget(fd_);
      ::close(fd_);
    }
  }

  void start() override {
    if (started_ || closed_) return;
    started_ = true;
    if (const auto* hp = std::get_if<HostAndPort>(&endpoint_)) {
      connectTo(*hp);
      return;
    }
    if (!resolver_) {
      close(std::string(NetworkConnector::notFoundText));
      return;
    }
    std::weak_ptr<NetworkConnection> weak = weak_from_this();
    resolver_->resolve(std::get<ServiceEndpoint>(endpoint_), [weak](std::optional<HostAndPort> address) {
      const auto self = weak.lock();
      if (!self || self->closed_) return;
      if (!address) {
        self->close(std::string(NetworkConnector::notFoundText));
        return;
      }
      self->connectTo(*address);
    });
  }

  void send(const Frame& frame) override {
    if (framed_ && !closed_) framed_->send(frame);
  }

  void sendThenClose(const Frame& frame) override {
    if (closed_) return;
    if (framed_ && framed_->isReady()) {
      framed_->sendThenClose(frame, std::nullopt);
      return;
    }
    close(std::nullopt);
  }

  void close(std::optional<std::string> reason) override {
    if (closed_) return;
    if (framed_) {
      framed_->close(std::move(reason));  // its onClose ends this one
      return;
    }
    if (fd_ >= 0) {
      loop_->forget(fd_);
      ::close(fd_);
      fd_ = -1;
    }
    ended(std::move(reason));
  }

  bool isClosed() const override { return closed_; }
  std::optional<Bytes> channelBinding() const override {
    return framed_ ? framed_->channelBinding() : std::nullopt;
  }
  void setMaxPayload(std::int64_t limit) override {
    maxPayload_ = limit;
    if (framed_) framed_->decoder().setMaxPayload(limit);
  }
  std::size_t outstandingBytes() const override {
    return framed_ ? static_cast<std::size_t>(std::max<std::int64_t>(framed_->outstandingBytes(), 0)) : 0;
  }

 private:
  void ended(std::optional<std::string> reason) {
    if (closed_) return;
    closed_ = true;
    auto handler = std::move(onClose);
    onClose = nullptr;
    onFrame = nullptr;
    onReady = nullptr;
    if (handler) handler(std::move(reason));
  }

  void connectTo(const HostAndPort& address) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string port = std::to_string(address.port);
    const int status = getaddrinfo(address.host.c_str(), port.c_str(), &hints, &found);
    if (status != 0 || found == nullptr) {
      if (found != nullptr) freeaddrinfo(found);
      close(std::string("Network error: ") + gai_strerror(status));
      return;
    }
    const int fd = ::socket(found->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      const int error = errno;
      freeaddrinfo(found);
      close(networkErrorText(error));
      return;
    }
    LocalNetwork::applyConnectionOptions(fd);
    const int result = ::connect(fd, found->ai_addr, found->ai_addrlen);
    const int error = errno;
    freeaddrinfo(found);
    if (result != 0 && error != EINPROGRESS) {
      ::close(fd);
      close(networkErrorText(error));
      return;
    }
    fd_ = fd;
    std::weak_ptr<NetworkConnection> weak = weak_from_this();
    loop_->arm(fd_, EPOLLOUT, executor_, [weak] {
      if (const auto self = weak.lock()) self->connected();
    });
  }

  void connected() {
    if (closed_ || fd_ < 0) return;
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
    if (error != 0) {
      close(networkErrorText(error));
      return;
    }
    loop_->forget(fd_);
    const int fd = fd_;
    fd_ = -1;
    framed_ = FramedConnection::create(executor_, loop_, fd, options_, stallTimeout_);
    if (maxPayload_) framed_->decoder().setMaxPayload(*maxPayload_);
    std::weak_ptr<NetworkConnection> weak = weak_from_this();
    framed_->onReady = [weak] {
      const auto self = weak.lock();
      if (self && self->onReady) self->onReady();
    };
    framed_->onFrame = [weak](Frame frame) {
      const auto self = weak.lock();
      if (self && self->onFrame) self->onFrame(std::move(frame));
    };
    framed_->onClose = [weak](std::optional<std::string> reason) {
      if (const auto self = weak.lock()) self->ended(std::move(reason));
    };
    framed_->start();
  }

  RemoteEndpoint endpoint_;
  std::shared_ptr<const TLSOptions> options_;
  std::shared_ptr<Executor> executor_;
  std::shared_ptr<SocketLoop> loop_;
  std::shared_ptr<ServiceResolving> resolver_;
  std::chrono::nanoseconds stallTimeout_;
  std::optional<std::int64_t> maxPayload_;
  int fd_ = -1;  // while TCP connects
  std::shared_ptr<FramedConnection> framed_;
  bool started_ = false;
  bool closed_ = false;
};

}  // namespace

NetworkConnector::NetworkConnector(std::shared_ptr<Executor> executor, std::shared_ptr<SocketLoop> loop,
                                   std::shared_ptr<ServiceResolving> resolver, std::chrono::nanoseconds stallTimeout)
    : executor_(std::move(executor)),
      loop_(std::move(loop)),
      resolver_(std::move(resolver)),
      stallTimeout_(stallTimeout) {}

std::shared_ptr<ClientConnection> NetworkConnector::open(const RemoteEndpoint& endpoint,
                                                         std::shared_ptr<const TLSOptions> options) {
  return std::make_shared<NetworkConnection>(endpoint, std::move(options), executor_, loop_, resolver_,
                                             stallTimeout_);
}

}  // namespace pollwick
