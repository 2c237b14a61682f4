#include "pollwick/remote_wire/framed_connection.hpp"

#include <linux/sockios.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <system_error>
#include <vector>

#include <fmt/format.h>

namespace pollwick {

// --- SocketLoop ---

SocketLoop::SocketLoop() {
  epoll_ = epoll_create1(EPOLL_CLOEXEC);
  if (epoll_ < 0) throw std::system_error(errno, std::generic_category(), "epoll_create1");
  wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_ < 0) {
    const int e = errno;
    ::close(epoll_);
    throw std::system_error(e, std::generic_category(), "eventfd");
  }
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.fd = wake_;
  epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &event);
  thread_ = std::thread([this] { run(); });
}

SocketLoop::~SocketLoop() {
  stop();
  ::close(wake_);
  ::close(epoll_);
}

void SocketLoop::stop() {
  if (!thread_.joinable()) return;
  const std::uint64_t one = 1;
  (void)!::write(wake_, &one, sizeof one);
  if (thread_.get_id() == std::this_thread::get_id()) {
    thread_.detach();
  } else {
    thread_.join();
  }
}

void SocketLoop::arm(int fd, std::uint32_t events, std::shared_ptr<Executor> executor, std::function<void()> ready) {
  std::lock_guard lock(mutex_);
  const bool known = watches_.count(fd) != 0;
  watches_[fd] = Watch{std::move(executor), std::move(ready)};
  epoll_event event{};
  event.events = events | EPOLLONESHOT | EPOLLRDHUP;
  event.data.fd = fd;
  if (epoll_ctl(epoll_, known ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, fd, &event) != 0 && errno == ENOENT) {
    epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event);
  }
}

void SocketLoop::forget(int fd) {
  std::lock_guard lock(mutex_);
  watches_.erase(fd);
  epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
}

void SocketLoop::run() {
  std::array<epoll_event, 64> events{};
  for (;;) {
    const int n = epoll_wait(epoll_, events.data(), static_cast<int>(events.size()), -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    std::vector<Watch> due;
    {
      std::lock_guard lock(mutex_);
      for (int i = 0; i < n; ++i) {
        const int fd = events[static_cast<std::size_t>(i)].data.fd;
        if (fd == wake_) return;
        auto it = watches_.find(fd);
        if (it == watches_.end() || !it->second.ready) continue;
        due.push_back(it->second);
        it->second.ready = nullptr;  // one-shot: armed again by its owner
      }
    }
    // Posting outside the lock: an executor may run the task at once.
    for (Watch& w : due) (void)w.executor->post(std::move(w.ready));
  }
}

// --- FramedConnection ---

namespace {

// SSL_get_error needs an empty error queue before each call; clearing one
// that is empty already costs more than looking (once per record).
void clearErrors() {
  if (ERR_peek_error() != 0) ERR_clear_error();
}

}  // namespace

std::shared_ptr<FramedConnection> FramedConnection::create(std::shared_ptr<Executor> executor,
                                                           std::shared_ptr<SocketLoop> loop, int fd,
                                                           std::shared_ptr<const TLSOptions> options,
                                                           std::chrono::nanoseconds stallTimeout) {
  return std::shared_ptr<FramedConnection>(
      new FramedConnection(std::move(executor), std::move(loop), fd, std::move(options), stallTimeout));
}

FramedConnection::FramedConnection(std::shared_ptr<Executor> executor, std::shared_ptr<SocketLoop> loop, int fd,
                                   std::shared_ptr<const TLSOptions> options, std::chrono::nanoseconds stallTimeout)
    : executor_(std::move(executor)),
      loop_(std::move(loop)),
      fd_(fd),
      options_(std::move(options)),
      stallTimeout_(stallTimeout) {}

FramedConnection::~FramedConnection() {
  if (fd_ >= 0) {
    loop_->forget(fd_);
    ::close(fd_);
  }
  SSL_free(ssl_);
}

std::string FramedConnection::tlsErrorText(long status) {
  return fmt::format("TLS error {} (wrong pairing code, or the pairing was removed on the other side)", status);
}

void FramedConnection::recordAlert(const SSL* ssl, int where, int value) {
  if ((where & SSL_CB_ALERT) == 0) return;
  auto* self = static_cast<FramedConnection*>(SSL_get_app_data(ssl));
  // The alert level is the high byte; a close_notify is no failure.
  const int description = value & 0xFF;
  if (self != nullptr && description != SSL_AD_CLOSE_NOTIFY && self->alert_ < 0) self->alert_ = description;
}

void FramedConnection::start() {
  if (started_ || closed_) return;
  started_ = true;
  // A server holds no TLS state for a peer until its whole ClientHello is
  // in: until then only the bytes it sent (hello_).
  if (options_->side() == TLSSide::server) {
    step();
    return;
  }
  startTLS();
}

void FramedConnection::startTLS() {
  ssl_ = SSL_new(options_->native());
  if (ssl_ == nullptr) {
    ERR_clear_error();
    close(tlsErrorText(0));
    return;
  }
  // The socket is read in reads of readSize (handshakeBufferSize until the
  // handshake is done) into socketIn_, from which TLS
  // takes each record's header and body (no read() per record, and no
  // reading ahead inside TLS, which moves the unread rest of its buffer to
  // the front for every record). Records written go into a buffer in front
  // of the socket and leave together at the end of each flush: one write()
  // carries many records.
  const BIO_METHOD* method = socketMethod();
  BIO* reader = method != nullptr ? BIO_new(method) : nullptr;
  BIO* socketWriter = method != nullptr ? BIO_new(method) : nullptr;
  BIO* writer = BIO_new(BIO_f_buffer());
  if (reader == nullptr || socketWriter == nullptr || writer == nullptr) {
    BIO_free(reader);
    BIO_free(socketWriter);
    BIO_free(writer);
    ERR_clear_error();
    close(tlsErrorText(0));
    return;
  }
  BIO_set_data(reader, this);
  BIO_set_data(socketWriter, this);
  BIO_push(writer, socketWriter);
  SSL_set_bio(ssl_, reader, writer);
  SSL_set_read_ahead(ssl_, 0);
  writer_ = writer;
  // The ClientHello gathered before TLS began is the first TLS reads; the
  // handshake's other messages are small, and a larger record is read in
  // pieces (socketRead goes back to the small buffer once TLS has taken
  // a larger hello).
  Bytes first = hello_.take();
  socketInBegin_ = 0;
  socketInEnd_ = first.size();
  if (first.size() >= handshakeBufferSize) {
    socketIn_ = std::move(first);
  } else {
    socketIn_.resize(handshakeBufferSize);
    std::copy(first.begin(), first.end(), socketIn_.begin());
  }
  // TLS's own record buffers are let go whenever they are empty until the
  // handshake is done: a connection waiting for its peer's answer holds
  // only the handshake's state.
  SSL_set_mode(ssl_, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER | SSL_MODE_RELEASE_BUFFERS);
  SSL_set_app_data(ssl_, this);
  SSL_set_info_callback(ssl_, recordAlert);
  setPSKIdentityCheck(ssl_, &onPSKIdentity);
  if (options_->side() == TLSSide::client) {
    SSL_set_connect_state(ssl_);
  } else {
    SSL_set_accept_state(ssl_);
  }
  step();
}

void FramedConnection::awaitClientHello() {
  // What the socket holds is read, as far as the gatherer has room, and
  // looked at once; the reads end once the hello is whole (or the bytes
  // are none), the socket is empty, or the connection closes. A hello cut
  // into records of a byte costs a pass over its bytes and TLS one record.
  while (!closed_) {
    int available = 0;
    if (::ioctl(fd_, FIONREAD, &available) != 0) available = 0;
    const std::span<std::uint8_t> room = hello_.room(static_cast<std::size_t>(std::max(available, 0)));
    const ssize_t n = ::read(fd_, room.data(), room.size());
    const int error = errno;
    if (n < 0 && (error == EAGAIN || error == EWOULDBLOCK || error == EINTR)) {
      rearm();
      return;
    }
    if (n == 0) {
      close(std::string("Network error: the connection ended during the TLS handshake"));
      return;
    }
    if (n < 0) {
      close(fmt::format("Network error: {}", std::strerror(error)));
      return;
    }
    switch (hello_.took(static_cast<std::size_t>(n))) {
      case ClientHelloGatherer::State::gathering:
        // Less than the room: the socket is empty for now.
        if (static_cast<std::size_t>(n) < room.size()) {
          rearm();
          return;
        }
        break;
      case ClientHelloGatherer::State::tooLong: {
        // Refused before TLS holds anything for it, as TLS itself would
        // refuse it, with a fatal illegal_parameter alert.
        const std::uint8_t alert[7] = {21, 3, 3, 0, 2, 2, SSL_AD_ILLEGAL_PARAMETER};
        (void)!::send(fd_, alert, sizeof alert, MSG_NOSIGNAL | MSG_DONTWAIT);
        close(tlsErrorText(SSL_AD_ILLEGAL_PARAMETER));
        return;
      }
      case ClientHelloGatherer::State::whole:
      case ClientHelloGatherer::State::notAHello:
        // TLS takes it from here (and refuses what is not a ClientHello).
        startTLS();
        return;
    }
  }
}

void FramedConnection::takeWaiting() {
  if (started_ && !closed_) step();
}

const BIO_METHOD* FramedConnection::socketMethod() {
  static BIO_METHOD* const method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "framed connection socket");
    if (m == nullptr) return m;
    BIO_meth_set_read(m, socketRead);
    BIO_meth_set_write(m, socketWrite);
    BIO_meth_set_ctrl(m, socketControl);
    BIO_meth_set_create(m, [](BIO* bio) {
      BIO_set_init(bio, 1);
      return 1;
    });
    return m;
  }();
  return method;
}

int FramedConnection::socketRead(BIO* bio, char* out, int size) {
  auto* self = static_cast<FramedConnection*>(BIO_get_data(bio));
  BIO_clear_retry_flags(bio);
  if (self == nullptr || size <= 0) return 0;
  if (self->socketInBegin_ == self->socketInEnd_) {
    // One read() per turn: the rest is read in a turn of its own, after the
    // tasks posted meanwhile (a close among them).
    if (self->readingTurn_ && self->turnHasRead_) {
      self->turnLeftUnread_ = true;
      BIO_set_retry_read(bio);
      return -1;
    }
    if (self->ready_ && self->socketIn_.size() < readSize) {
      self->socketIn_.resize(readSize);
    } else if (!self->ready_ && self->socketIn_.size() > handshakeBufferSize) {
      Bytes(handshakeBufferSize).swap(self->socketIn_);  // the gathered hello, taken
    }
    const ssize_t n = ::read(self->fd_, self->socketIn_.data(), self->socketIn_.size());
    if (n <= 0) {
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
        BIO_set_retry_read(bio);
      } else if (n == 0) {
        self->socketEnded_ = true;
      }
      return static_cast<int>(n);
    }
    self->socketInBegin_ = 0;
    self->socketInEnd_ = static_cast<std::size_t>(n);
    self->turnHasRead_ = true;
  }
  const std::size_t take = std::min(static_cast<std::size_t>(size), self->socketInEnd_ - self->socketInBegin_);
  std::memcpy(out, self->socketIn_.data() + self->socketInBegin_, take);
  self->socketInBegin_ += take;
  return static_cast<int>(take);
}

int FramedConnection::socketWrite(BIO* bio, const char* in, int size) {
  auto* self = static_cast<FramedConnection*>(BIO_get_data(bio));
  BIO_clear_retry_flags(bio);
  if (self == nullptr || size <= 0) return 0;
  // MSG_NOSIGNAL: a peer that has gone away is an error to report, not a
  // SIGPIPE that ends the process.
  const ssize_t n = ::send(self->fd_, in, static_cast<std::size_t>(size), MSG_NOSIGNAL);
  if (n > 0) {
    self->socketTaken_ += static_cast<std::uint64_t>(n);
  } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
    BIO_set_retry_write(bio);
  }
  return static_cast<int>(n);
}

long FramedConnection::socketControl(BIO* bio, int command, long /*number*/, void* /*pointer*/) {
  auto* self = static_cast<FramedConnection*>(BIO_get_data(bio));
  switch (command) {
    case BIO_CTRL_FLUSH:
      return 1;
    case BIO_CTRL_EOF:
      return self != nullptr && self->socketEnded_ ? 1 : 0;
    case BIO_CTRL_PENDING:
      return self != nullptr ? static_cast<long>(self->socketInEnd_ - self->socketInBegin_) : 0;
    default:
      return 0;
  }
}

void FramedConnection::failTLS(int /*sslError*/) {
  const int savedErrno = errno;
  const unsigned long code = ERR_peek_last_error();
  ERR_clear_error();
  // The alert of the failed exchange (sent or received) names the fault
  // best; else OpenSSL's reason code; a plain socket error has neither.
  if (alert_ >= 0) {
    close(tlsErrorText(alert_));
  } else if (code != 0) {
    close(tlsErrorText(ERR_GET_REASON(code)));
  } else if (savedErrno != 0) {
    close(fmt::format("Network error: {}", std::strerror(savedErrno)));
  } else {
    close(std::string("Network error: the connection ended during the TLS handshake"));
  }
}

void FramedConnection::step() {
  if (closed_) return;
  if (ssl_ == nullptr) {
    awaitClientHello();
    return;
  }
  if (!ready_) {
    ERR_clear_error();
    errno = 0;
    const std::uint64_t queued = BIO_number_written(writer_);
    const int r = SSL_do_handshake(ssl_);
    if (r != 1) {
      const int e = SSL_get_error(ssl_, r);
      if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
        // Records written in a step that leaves the handshake unfinished are
        // a flight of this side's: the peer owes its answer from here. (A
        // part of a peer's message moves nothing, so writes nothing.)
        if (BIO_number_written(writer_) != queued && onHandshakeFlight) {
          onHandshakeFlight();
          if (closed_) return;
        }
        rearm();
        return;
      }
      failTLS(e);
      return;
    }
    ready_ = true;
    SSL_clear_mode(ssl_, SSL_MODE_RELEASE_BUFFERS);
    if (onReady) onReady();
    if (closed_) return;
  }
  if (!flush()) return;
  readAvailable();
  if (closed_) return;
  if (!flush()) return;
  if (turnLeftUnread_) {
    // The next turn straight away, behind what was posted meanwhile, not
    // through the socket loop; bytes waiting to leave are still watched.
    std::weak_ptr<FramedConnection> weak = weak_from_this();
    if (executor_->post([weak] {
          if (auto self = weak.lock()) self->step();
        })) {
      if (bytesWaiting() && !stallCheckPosted_) watchStall();
      return;
    }
  }
  rearm();
}

void FramedConnection::readAvailable() {
  // Without the limit, a peer that writes as fast as this side reads (an
  // upload fed by the credit its own chunks earn) keeps this loop going and
  // every other task of the executor waiting behind it.
  readingTurn_ = true;
  turnHasRead_ = false;
  turnLeftUnread_ = false;
  struct EndOfTurn {
    FramedConnection& self;
    ~EndOfTurn() { self.readingTurn_ = false; }
  } endOfTurn{*this};
  for (;;) {
    if (closed_) return;
    clearErrors();
    errno = 0;
    // Each record's bytes go straight into the decoder.
    const std::span<std::uint8_t> room = decoder_.prepare(recordSize);
    const int n = SSL_read(ssl_, room.data(), static_cast<int>(room.size()));
    if (n <= 0) {
      const int e = SSL_get_error(ssl_, n);
      if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) return;
      if (e == SSL_ERROR_ZERO_RETURN) {
        close(std::nullopt);
        return;
      }
      if (e == SSL_ERROR_SYSCALL && ERR_peek_error() == 0 && errno == 0) {
        close(std::nullopt);  // the peer ended its stream without close_notify
        return;
      }
      failTLS(e);
      return;
    }
    decoder_.commit(static_cast<std::size_t>(n));
    while (!closed_) {
      std::optional<Frame> frame;
      try {
        frame = decoder_.next();
      } catch (const FrameFailure& failure) {
        close("Protocol error: " + failure.error.message());
        return;
      }
      if (!frame) break;
      if (onFrame) onFrame(std::move(*frame));
    }
  }
}

int FramedConnection::writeToTLS(const std::uint8_t* data, std::size_t size) {
  clearErrors();
  errno = 0;
  const int n = SSL_write(ssl_, data, static_cast<int>(std::min<std::size_t>(size, 1U << 20)));
  if (n > 0) return n;
  const int e = SSL_get_error(ssl_, n);
  if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) return 0;
  failTLS(e);
  return -1;
}

bool FramedConnection::account(std::size_t written) {
  bool lastAccepted = false;
  while (written > 0 && !segments_.empty()) {
    Segment& front = segments_.front();
    const std::size_t take = std::min(written, front.size - frontWritten_);
    frontWritten_ += take;
    written -= take;
    if (frontWritten_ == front.size) {
      const Segment done = front;
      segments_.pop_front();
      frontWritten_ = 0;
      if (done.counted) outstanding_ -= static_cast<std::int64_t>(done.size);
      if (done.last) lastAccepted = true;
    }
  }
  return lastAccepted;
}

bool FramedConnection::flush(bool wholeRecordsOnly) {
  bool lastAccepted = false;
  // Handed-over buffers go whole: the short record at the end of each is
  // one per large frame.
  while (!closed_ && !sealed_.empty()) {
    const Bytes& front = sealed_.front();
    const int n = writeToTLS(front.data() + sealedOffset_, front.size() - sealedOffset_);
    if (n < 0) return false;
    if (n == 0) break;
    sealedOffset_ += static_cast<std::size_t>(n);
    if (account(static_cast<std::size_t>(n))) lastAccepted = true;
    if (sealedOffset_ == front.size()) {
      sealedBytes_ -= front.size();
      sealed_.pop_front();
      sealedOffset_ = 0;
    }
  }
  const std::size_t queued = out_.size() - outOffset_;
  const std::size_t end = wholeRecordsOnly ? outOffset_ + queued / recordSize * recordSize : out_.size();
  while (!closed_ && sealed_.empty() && outOffset_ < end) {
    const int n = writeToTLS(out_.data() + outOffset_, end - outOffset_);
    if (n < 0) return false;
    if (n == 0) break;
    outOffset_ += static_cast<std::size_t>(n);
    if (account(static_cast<std::size_t>(n))) lastAccepted = true;
  }
  if (outOffset_ == out_.size()) {
    out_.clear();
    outOffset_ = 0;
  } else if (outOffset_ >= 65'536 && outOffset_ >= out_.size() / 2) {
    // Only once the sent part is at least half the queue: a peer reading
    // slowly behind a long queue would otherwise have the whole queue moved
    // on every flush.
    out_.erase(out_.begin(), out_.begin() + static_cast<std::ptrdiff_t>(outOffset_));
    outOffset_ = 0;
  }
  if (wholeRecordsOnly) return !closed_;  // the write buffer sends itself when full
  // The records gathered in front of the socket go out now; what the socket
  // does not take waits for it to become writable.
  if (BIO_wpending(writer_) > 0) {
    ERR_clear_error();
    errno = 0;
    if (BIO_flush(writer_) <= 0 && !BIO_should_retry(writer_)) {
      failTLS(SSL_ERROR_SYSCALL);
      return false;
    }
  }
  // Resizing drops what the buffer holds: only once it is empty.
  if (ready_ && !writeBufferGrown_ && !closed_ && BIO_wpending(writer_) == 0) {
    if (BIO_set_write_buffer_size(writer_, static_cast<long>(writeBufferSize)) != 1) {
      ERR_clear_error();
      close(tlsErrorText(0));
      return false;
    }
    writeBufferGrown_ = true;
  }
  // The last frame counts as sent once it has left the buffer too.
  if ((lastAccepted || lastPending_) && !closed_) {
    lastPending_ = true;
    if (BIO_wpending(writer_) == 0) {
      close(lastReason_);
      return false;
    }
  }
  return !closed_;
}

bool FramedConnection::bytesWaiting() const {
  // Frames queued before the handshake is done wait for it, not for the
  // peer to read.
  return (ready_ && queuedBytes() > 0) ||
         (ssl_ != nullptr && (SSL_want_write(ssl_) || (writer_ != nullptr && BIO_wpending(writer_) > 0)));
}

void FramedConnection::rearm() {
  if (closed_) return;
  const bool waiting = bytesWaiting();
  std::uint32_t events = EPOLLIN;
  if (waiting || queuedBytes() > 0) events |= EPOLLOUT;
  std::weak_ptr<FramedConnection> weak = weak_from_this();
  loop_->arm(fd_, events, executor_, [weak] {
    if (auto self = weak.lock()) self->step();
  });
  if (waiting && !stallCheckPosted_) watchStall();
}

// --- The stall watch ---
//
// One check at a time is posted, and only while bytes wait: a connection
// whose bytes leave as fast as they are sent posts none. Each check compares
// the bytes the socket has taken and the socket's unacknowledged bytes with
// the last check's; a change is movement, and the connection closes once the
// last movement seen is stallTimeout_ old. The checks come every quarter of
// the timeout, but at least every second, so the close comes at most a
// second (or a quarter timeout, when that is shorter) after the timeout has
// passed since the last byte left.

void FramedConnection::watchStall() {
  if (stallTimeout_ <= std::chrono::nanoseconds::zero() || closed_) return;
  lastMoved_ = executor_->clock()->now();
  takenAtCheck_ = socketTaken_;
  unacknowledgedAtCheck_ = unacknowledgedBytes();
  postStallCheck(checkInterval());
}

std::chrono::nanoseconds FramedConnection::checkInterval() const {
  return std::clamp(stallTimeout_ / 4, std::chrono::nanoseconds(1), stallCheckInterval);
}

void FramedConnection::postStallCheck(std::chrono::nanoseconds delay) {
  std::weak_ptr<FramedConnection> weak = weak_from_this();
  stallCheckPosted_ = executor_->postAfter(delay, [weak] {
    if (auto self = weak.lock()) self->checkStall();
  });
}

void FramedConnection::checkStall() {
  stallCheckPosted_ = false;
  // Nothing waits: the next wait starts a new watch.
  if (closed_ || !bytesWaiting()) return;
  const std::chrono::nanoseconds now = executor_->clock()->now();
  const int unacknowledged = unacknowledgedBytes();
  if (socketTaken_ != takenAtCheck_ || unacknowledged != unacknowledgedAtCheck_) {
    lastMoved_ = now;
    takenAtCheck_ = socketTaken_;
    unacknowledgedAtCheck_ = unacknowledged;
  } else if (now - lastMoved_ >= stallTimeout_) {
    closeNow(std::string(stalledText), true);
    return;
  }
  const std::chrono::nanoseconds due = dueTime(lastMoved_, stallTimeout_);
  postStallCheck(std::clamp(due - now, std::chrono::nanoseconds(1), checkInterval()));
}

int FramedConnection::unacknowledgedBytes() const {
  int queued = 0;
  return ::ioctl(fd_, SIOCOUTQ, &queued) == 0 ? queued : -1;
}

bool FramedConnection::overflows(std::size_t payloadSize) {
  if (outstanding_ + static_cast<std::int64_t>(Frame::headerSize + payloadSize) <= maxOutstandingBytes) return false;
  closeNow(std::string(stalledText), true);
  return true;
}

void FramedConnection::send(const Frame& frame) {
  if (closed_ || stopSending_ || overflows(frame.payload.size())) return;
  // Encoded straight onto the queue: no buffer of the frame's own.
  const std::size_t before = out_.size();
  try {
    frame.appendEncoded(out_);
  } catch (const FrameFailure& failure) {
    close("Couldn't encode a frame: " + failure.error.message());
    return;
  }
  queued(out_.size() - before);
}

void FramedConnection::send(Frame&& frame) {
  if (closed_ || stopSending_ || overflows(frame.payload.size())) return;
  if (frame.payload.size() < adoptedPayloadBytes) {
    send(static_cast<const Frame&>(frame));
    return;
  }
  const std::size_t n = frame.payload.size();
  if (n > static_cast<std::size_t>(Frame::maxPayload)) {
    close("Couldn't encode a frame: " + FrameError::tooLarge(static_cast<std::int64_t>(n)).message());
    return;
  }
  // The header goes at the end of the open buffer, which joins the handed-
  // over ones there; the payload follows as a buffer of its own.
  const std::uint8_t header[Frame::headerSize] = {static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16),
                                                  static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n),
                                                  frame.rawType, frame.flags.rawValue};
  out_.insert(out_.end(), header, header + Frame::headerSize);
  // The open buffer is written only once the handed-over ones are gone, so
  // its sent part can be left at the front only when it comes first.
  if (sealed_.empty()) sealedOffset_ = outOffset_;
  sealedBytes_ += out_.size() + n;
  sealed_.push_back(std::move(out_));
  sealed_.push_back(std::move(frame.payload));
  out_ = Bytes();
  outOffset_ = 0;
  const std::size_t size = Frame::headerSize + n;
  queued(size);
}

void FramedConnection::queued(std::size_t size) {
  outstanding_ += static_cast<std::int64_t>(size);
  segments_.push_back({size, true, false});
  if (!ready_) return;
  flushSoon();
  // A long burst is encrypted as it grows, in whole records, while its
  // bytes are still in the cache; the short rest waits for the turn's end.
  if (queuedBytes() >= earlyFlushBytes) (void)flush(true);
}

void FramedConnection::flushSoon() {
  // Frames sent in one turn of the executor go out together: whole records
  // of 16 KiB and one write() instead of a record, a short tail record and a
  // write() each per frame.
  if (flushPosted_) return;
  flushPosted_ = true;
  std::weak_ptr<FramedConnection> weak = weak_from_this();
  const bool posted = executor_->post([weak] {
    auto self = weak.lock();
    if (!self) return;
    self->flushPosted_ = false;
    if (!self->closed_ && self->flush()) self->rearm();
  });
  if (!posted) {
    flushPosted_ = false;
    if (flush()) rearm();
  }
}

void FramedConnection::sendThenClose(const Frame& frame, std::optional<std::string> reason) {
  if (closed_ || stopSending_ || overflows(frame.payload.size())) return;
  const std::size_t before = out_.size();
  try {
    frame.appendEncoded(out_);
  } catch (const FrameFailure&) {
    close(std::move(reason));
    return;
  }
  stopSending_ = true;
  lastReason_ = std::move(reason);
  segments_.push_back({out_.size() - before, false, true});
  if (ready_ && flush()) rearm();
}

void FramedConnection::close(std::optional<std::string> reason) { closeNow(std::move(reason), false); }

void FramedConnection::closeNow(std::optional<std::string> reason, bool abandon) {
  if (closed_) return;
  closed_ = true;
  loop_->forget(fd_);
  if (abandon) {
    // A reset: the socket's queue is dropped instead of being offered to the
    // peer for as long as the system keeps an orphaned socket.
    const linger reset{1, 0};
    (void)::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  } else if (ssl_ != nullptr && ready_) {
    // Frames queued in this turn and not yet handed to TLS go out with the
    // close_notify, as far as the socket takes them at once: the alert is
    // flushed with the records gathered before it.
    bool taking = true;
    while (taking && !sealed_.empty()) {
      const Bytes& front = sealed_.front();
      while (sealedOffset_ < front.size()) {
        const std::size_t chunk = std::min<std::size_t>(front.size() - sealedOffset_, 1U << 20);
        const int n = SSL_write(ssl_, front.data() + sealedOffset_, static_cast<int>(chunk));
        if (n <= 0) {
          taking = false;
          break;
        }
        sealedOffset_ += static_cast<std::size_t>(n);
      }
      if (taking) {
        sealed_.pop_front();
        sealedOffset_ = 0;
      }
    }
    while (taking && outOffset_ < out_.size()) {
      const std::size_t chunk = std::min<std::size_t>(out_.size() - outOffset_, 1U << 20);
      const int n = SSL_write(ssl_, out_.data() + outOffset_, static_cast<int>(chunk));
      if (n <= 0) break;
      outOffset_ += static_cast<std::size_t>(n);
    }
    (void)SSL_shutdown(ssl_);  // one try at close_notify; the socket is non-blocking
    ERR_clear_error();
  }
  ::close(fd_);
  fd_ = -1;
  // Nothing is sent after a close: the queue's memory goes now, not with the
  // object.
  Bytes().swap(out_);
  outOffset_ = 0;
  sealed_.clear();
  sealedOffset_ = 0;
  sealedBytes_ = 0;
  segments_.clear();
  frontWritten_ = 0;
  auto handler = std::move(onClose);
  onClose = nullptr;
  onFrame = nullptr;
  onReady = nullptr;
  onHandshakeFlight = nullptr;
  if (handler) handler(std::move(reason));
}

std::optional<std::string> FramedConnection::pskIdentity() const {
  if (ssl_ == nullptr || SSL_is_server(ssl_) != 1) return std::nullopt;
  const char* identity = SSL_get_psk_identity(ssl_);
  if (identity == nullptr) return std::nullopt;
  return std::string(identity);
}

std::optional<Bytes> FramedConnection::channelBinding() const {
  if (!ready_ || closed_) return std::nullopt;
  return LocalNetwork::channelBinding(ssl_);
}

}  // namespace pollwick
