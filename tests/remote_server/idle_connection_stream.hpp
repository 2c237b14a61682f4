#pragma once

// An attacker's stream of connections to a lab on 127.0.0.1 that hold its
// room for handshakes: idle TCP connections from 127.0.0.2 to .9 in turn
// that never send a byte, or TLS handshakes with no key, from 127.0.0.2 on,
// moved on a piece of a record at a time and never finished, or held from
// many addresses once their ClientHello is sent, or newcomers at a steady
// rate, each from the next address of 127.1.0.0/16, that send their
// ClientHello at once, halfway through their time in a place, or with a
// key exchange naming the placeholder identity or a paired client's seen
// one, or cut into records of a byte; and a paired client's
// tries to get a session meanwhile, its answers a round trip late. Used by the loopback tests and the server benchmark;
// every wait is bounded.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "loopback_lab.hpp"

namespace pollwick::idle_connection_stream {

// A TCP connection to `port` on 127.0.0.1 from `source`, non-blocking; -1
// when it could not be made.
inline int connectFrom(std::uint16_t port, const std::string& source) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  ::inet_pton(AF_INET, source.c_str(), &local.sin_addr);
  sockaddr_in address = loopback_lab::loopbackAddress(port);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  return fd;
}

// Whether the server has closed the connection.
inline bool closedByServer(int fd) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, 0) <= 0) return false;
  char byte = 0;
  return ::recv(fd, &byte, 1, 0) <= 0;
}

// How the attacker opens its connections.
struct Pattern {
  const char* name;
  std::chrono::milliseconds every;  // one round of opening
  // 0: one new connection per round, held until the server closes it;
  // n: each address's n connections closed and opened again every round.
  int renewedPerAddress = 0;
  // Instead: trickled TLS handshakes (TrickledHandshake), `perAddress`
  // from each of `addresses` addresses from 127.0.0.2 on, started `every`
  // apart, given a step every `trickleStep` and each opened again as soon
  // as it closes, or also as soon as the server closes it
  // (`reopenedWhenClosed`).
  bool trickled = false;
  std::chrono::milliseconds trickleStep{250};
  int addresses = 4;
  int perAddress = 2;
  bool reopenedWhenClosed = false;
  // Instead: handshakes that send their ClientHello whole at once and then
  // hold (HeldHandshake), one from each of `addresses` addresses from
  // 127.0.0.2 on, first opened `every` apart; each closed by its client
  // after `holdFor` and opened again at once, or, when the server closes it
  // to make room, opened again `pauseWhenTaken` later.
  bool holding = false;
  std::chrono::milliseconds holdFor{700};
  std::chrono::milliseconds pauseWhenTaken{750};
  // Instead: `perSecond` newcomers a second, each from the next of
  // `addresses` addresses of 127.1.0.0/16 in turn (NewcomerStream), held
  // until the server closes them.
  bool stream = false;
  int perSecond = 0;
  enum class Hello : std::uint8_t {
    atOnce,       // the ClientHello as soon as the connection is open
    halfLife,     // halfway through the time a place lasts at this rate
    keyExchange,  // ClientHello, a key exchange naming the placeholder
                  // identity with a valid X25519 point, and a Finished of
                  // random bytes, all at once
    byteRecords,  // ClientHello padded to 3,077 bytes, its header in one
                  // record and the rest in records of one byte (18,447
                  // bytes), at once
  };
  Hello hello = Hello::atOnce;
  // The identity the key exchange names: empty for the placeholder, or a
  // paired client's session identity, seen on the network (TLS 1.2 sends
  // it in the clear), which makes the server go through the ECDH and its
  // master secret before the Finished fails.
  std::string identity;
};

// The three idle streams: a new connection every 20 ms, two per address
// renewed every 1.1 s, and a new connection every 100 ms; then eight
// handshakes trickled over a second, and the same faster, each opened again
// at 600 ms.
inline const std::vector<Pattern>& patterns() {
  static const std::vector<Pattern> all{
      {"one every 20 ms", std::chrono::milliseconds(20), 0},
      {"two per address renewed every 1.1 s", std::chrono::milliseconds(1100), 2},
      {"one every 100 ms", std::chrono::milliseconds(100), 0},
      {"eight handshakes trickled over a second", std::chrono::milliseconds(125), 0, true},
      {"eight handshakes renewed every 600 ms", std::chrono::milliseconds(75), 0, true,
       std::chrono::milliseconds(150)}};
  return all;
}

// The renewed handshakes from sixteen addresses, one each, each also opened
// again as soon as the server closes it to make room.
inline const Pattern& manyAddresses() {
  static const Pattern pattern{"sixteen addresses renewing handshakes every 600 ms and when closed",
                               std::chrono::milliseconds(37),
                               0,
                               true,
                               std::chrono::milliseconds(150),
                               16,
                               1,
                               true};
  return pattern;
}

// Newcomers from `addresses` addresses (127.0.0.2 on), one each: each sends
// its ClientHello at once and holds until its place is taken (then waits
// 750 ms) or for 700 ms, then opens again.
inline Pattern holdingFrom(int addresses) {
  Pattern pattern{"handshakes held from many addresses", std::chrono::milliseconds(700) / addresses};
  pattern.holding = true;
  pattern.addresses = addresses;
  pattern.perAddress = 1;
  return pattern;
}

// Newcomers as above at `perSecond` from `addresses` addresses.
inline Pattern streamOf(int addresses, int perSecond, Pattern::Hello hello) {
  Pattern pattern{"newcomers from rotating addresses", std::chrono::milliseconds(0)};
  pattern.stream = true;
  pattern.addresses = addresses;
  pattern.perSecond = perSecond;
  pattern.hello = hello;
  return pattern;
}

// The `index`th address of 127.1.0.0/16 (no .0 or .255 in a place).
inline std::string rotatingAddress(int index) {
  return "127.1." + std::to_string(1 + index / 250) + "." + std::to_string(1 + index % 250);
}

// The records of a ClientHello with `options`, as a client sends it first;
// with `groups`, offering only those key-exchange groups.
inline Bytes clientHello(const std::shared_ptr<const TLSOptions>& options, const char* groups = nullptr) {
  SSL* ssl = SSL_new(options->native());
  if (groups != nullptr) (void)SSL_set1_groups_list(ssl, groups);
  BIO* in = BIO_new(BIO_s_mem());
  BIO* out = BIO_new(BIO_s_mem());
  SSL_set_bio(ssl, in, out);  // owned by ssl from here
  SSL_set_connect_state(ssl);
  (void)SSL_do_handshake(ssl);
  Bytes hello(static_cast<std::size_t>(BIO_ctrl_pending(out)));
  if (!hello.empty() && BIO_read(out, hello.data(), static_cast<int>(hello.size())) != static_cast<int>(hello.size())) {
    hello.clear();
  }
  SSL_free(ssl);
  return hello;
}

// The ClientHello of `hello` (a client's first records) padded with a
// padding extension to a message of `messageLength` bytes (its 4-byte
// header included; no padding when shorter than the message), then cut:
// a record of the message's header, then records of `recordLength` bytes.
inline Bytes cutClientHello(const Bytes& hello, std::size_t recordLength, std::size_t messageLength = 0) {
  if (hello.size() < 9 || recordLength == 0) return {};
  Bytes message(hello.begin() + 5, hello.begin() + 5 + (std::size_t{hello[3]} << 8 | hello[4]));
  // Past the version, random, session ID, cipher suites and compression
  // methods: the extensions' length.
  std::size_t at = 4 + 2 + 32;
  at += 1 + message[at];
  at += 2 + (std::size_t{message[at]} << 8 | message[at + 1]);
  at += 1 + message[at];
  if (messageLength >= message.size() + 4) {
    const std::size_t padding = messageLength - message.size() - 4;
    const std::size_t extensions = (std::size_t{message[at]} << 8 | message[at + 1]) + 4 + padding;
    message[at] = static_cast<std::uint8_t>(extensions >> 8);
    message[at + 1] = static_cast<std::uint8_t>(extensions);
    message.insert(message.end(), {0, 21, static_cast<std::uint8_t>(padding >> 8), static_cast<std::uint8_t>(padding)});
    message.resize(message.size() + padding, 0);
    const std::size_t length = message.size() - 4;
    message[1] = static_cast<std::uint8_t>(length >> 16);
    message[2] = static_cast<std::uint8_t>(length >> 8);
    message[3] = static_cast<std::uint8_t>(length);
  }
  Bytes out;
  for (std::size_t from = 0; from < message.size();) {
    const std::size_t length = from == 0 ? 4 : std::min(recordLength, message.size() - from);
    out.insert(out.end(), {22, hello[1], hello[2], static_cast<std::uint8_t>(length >> 8),
                           static_cast<std::uint8_t>(length)});
    out.insert(out.end(), message.begin() + static_cast<std::ptrdiff_t>(from),
               message.begin() + static_cast<std::ptrdiff_t>(from + length));
    from += length;
  }
  return out;
}

// The first bytes of a ClientHello whose header names `length` bytes: a
// record of 16,384 bytes holding the header and the start of a body, and a
// record of 2,048 more, 18,442 bytes of a body that never comes whole.
inline Bytes claimedClientHello(std::size_t length) {
  Bytes out{22, 3, 1, 0x40, 0x00, 1, static_cast<std::uint8_t>(length >> 16), static_cast<std::uint8_t>(length >> 8),
            static_cast<std::uint8_t>(length), 3, 3};
  out.resize(5 + 16'384, 0x5A);
  out.insert(out.end(), {22, 3, 1, 0x08, 0x00});
  out.resize(out.size() + 2'048, 0x5A);
  return out;
}

// A TLS handshake whose ClientHello (the same bytes each time) goes whole at
// once and that then holds, owing the server its answer.
class HeldHandshake {
 public:
  HeldHandshake(std::uint16_t port, const std::string& source, const Bytes& hello)
      : fd_(connectFrom(port, source)), opened_(std::chrono::steady_clock::now()) {
    if (fd_ >= 0) (void)::send(fd_, hello.data(), hello.size(), MSG_NOSIGNAL);
  }
  ~HeldHandshake() {
    if (fd_ >= 0) ::close(fd_);
  }
  HeldHandshake(const HeldHandshake&) = delete;
  HeldHandshake& operator=(const HeldHandshake&) = delete;

  bool opened() const { return fd_ >= 0; }
  std::chrono::steady_clock::time_point openedAt() const { return opened_; }
  // Reads what the server sent (its flight, unanswered); whether it has
  // closed the connection.
  bool closedByServer() {
    if (fd_ < 0) return true;
    char buffer[4096];
    ssize_t n;
    while ((n = ::recv(fd_, buffer, sizeof buffer, 0)) > 0) {
    }
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
  }

 private:
  int fd_;
  std::chrono::steady_clock::time_point opened_;
};

// A TLS handshake with a key the server does not hold, given a step every
// `stepEvery` on a non-blocking socket: a record holding only the
// ClientHello's 4-byte header, then its rest; a record holding only the
// ClientKeyExchange's header, then its rest with the ChangeCipherSpec; the
// Finished never. Closed a step after the last (at 1000 ms for steps of
// 250 ms). `step` moves it on; false once closed.
class TrickledHandshake {
 public:
  static constexpr int steps = 4;

  TrickledHandshake(std::uint16_t port, const std::string& source, const std::shared_ptr<const TLSOptions>& options,
                    std::chrono::milliseconds stepEvery)
      : fd_(connectFrom(port, source)), start_(std::chrono::steady_clock::now()), stepEvery_(stepEvery) {
    ssl_ = SSL_new(options->native());
    in_ = BIO_new(BIO_s_mem());
    out_ = BIO_new(BIO_s_mem());
    SSL_set_bio(ssl_, in_, out_);  // owned by ssl_ from here
    SSL_set_connect_state(ssl_);
    (void)SSL_do_handshake(ssl_);
    hello_ = firstHandshake(drain(), 22);
  }
  ~TrickledHandshake() {
    SSL_free(ssl_);
    if (fd_ >= 0) ::close(fd_);
  }
  TrickledHandshake(const TrickledHandshake&) = delete;
  TrickledHandshake& operator=(const TrickledHandshake&) = delete;

  bool opened() const { return fd_ >= 0; }
  // Whether the server has closed it (seen at a step).
  bool closedByServer() const { return serverClosed_; }

  bool step() {
    if (fd_ < 0) return false;
    readServer();
    const auto due = start_ + sent_ * stepEvery_;
    if (std::chrono::steady_clock::now() < due) return true;
    switch (sent_++) {
      case 0:
        if (hello_.size() <= 4) break;
        send(record(22, ByteSpan(hello_).first(4)));
        return true;
      case 1:
        send(record(22, ByteSpan(hello_).subspan(4)));
        return true;
      case 2: {
        // The server's flight is in by now: the client's answers it.
        (void)SSL_do_handshake(ssl_);
        const Bytes flight = drain();
        exchange_ = firstHandshake(flight, 22);
        if (exchange_.size() <= 4) break;
        send(record(22, ByteSpan(exchange_).first(4)));
        return true;
      }
      case 3: {
        send(record(22, ByteSpan(exchange_).subspan(4)));
        send(record(20, Bytes{1}));
        return true;
      }
      default:
        break;
    }
    ::close(fd_);
    fd_ = -1;
    return false;
  }

 private:
  static Bytes record(std::uint8_t type, ByteSpan body) {
    Bytes out(5 + body.size());
    out[0] = type;
    out[1] = 3;
    out[2] = 3;
    out[3] = static_cast<std::uint8_t>(body.size() >> 8);
    out[4] = static_cast<std::uint8_t>(body.size());
    std::copy(body.begin(), body.end(), out.begin() + 5);
    return out;
  }
  // The body of the first record of `type` in `records`.
  static Bytes firstHandshake(const Bytes& records, std::uint8_t type) {
    for (std::size_t at = 0; at + 5 <= records.size();) {
      const std::size_t length = std::size_t{records[at + 3]} << 8 | records[at + 4];
      if (at + 5 + length > records.size()) break;
      if (records[at] == type) return Bytes(records.begin() + at + 5, records.begin() + at + 5 + length);
      at += 5 + length;
    }
    return {};
  }
  Bytes drain() {
    Bytes out;
    char buffer[4096];
    for (int n; (n = BIO_read(out_, buffer, sizeof buffer)) > 0;) out.insert(out.end(), buffer, buffer + n);
    return out;
  }
  void readServer() {
    char buffer[4096];
    ssize_t n;
    while ((n = ::recv(fd_, buffer, sizeof buffer, 0)) > 0) BIO_write(in_, buffer, static_cast<int>(n));
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) serverClosed_ = true;
  }
  void send(const Bytes& bytes) { (void)::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }

  int fd_;
  std::chrono::steady_clock::time_point start_;
  std::chrono::milliseconds stepEvery_;
  SSL* ssl_ = nullptr;
  BIO* in_ = nullptr;
  BIO* out_ = nullptr;
  Bytes hello_;
  Bytes exchange_;
  int sent_ = 0;
  bool serverClosed_ = false;
};

// The key of the trickled handshakes: an identity the server lists, with a
// key it does not hold.
inline std::shared_ptr<const TLSOptions> trickleOptions() {
  return makeTLSOptions(TLSSide::client,
                        {PSKEntry{HandshakeCrypto::randomKey(), std::string(HandshakeCrypto::placeholderPSKIdentity)}});
}

// What a client without a key sends after its ClientHello to make the
// server work through a key exchange: a ClientKeyExchange naming `identity`
// (the placeholder's unless given) with a valid X25519 public value, the
// ChangeCipherSpec, and an encrypted Finished of random bytes. Made once;
// every copy is the same.
inline Bytes keylessKeyExchange(std::string_view identity = HandshakeCrypto::placeholderPSKIdentity) {
  Bytes point(32, 0x09);
  if (EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519")) {
    std::size_t length = point.size();
    (void)EVP_PKEY_get_raw_public_key(key, point.data(), &length);
    EVP_PKEY_free(key);
  }
  const std::size_t body = 2 + identity.size() + 1 + point.size();  // the ClientKeyExchange's
  const std::size_t finished = 32;  // a Finished (4 + 12 bytes) under ChaCha20-Poly1305: 16 bytes and a tag
  Bytes out(5 + 4 + body + 6 + 5 + finished);
  std::size_t at = 0;
  const auto put = [&](std::size_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out[at++] = static_cast<std::uint8_t>(value >> (8 * i));
  };
  put(22, 1), put(0x0303, 2), put(4 + body, 2);  // the record
  put(16, 1), put(body, 3);                      // the message
  put(identity.size(), 2);
  for (const char c : identity) put(static_cast<std::uint8_t>(c), 1);
  put(point.size(), 1);
  for (const std::uint8_t b : point) put(b, 1);
  put(20, 1), put(0x0303, 2), put(1, 2), put(1, 1);  // the ChangeCipherSpec
  put(22, 1), put(0x0303, 2), put(finished, 2);
  for (std::size_t i = 0; i < finished; ++i) put((i * 37 + 11) & 0xFF, 1);
  return out;
}

// Newcomers at a steady rate from rotating addresses (Pattern::stream):
// each opened without waiting (a non-blocking connect), its bytes sent when
// due, held until the server closes it. Counts what the server answered.
class NewcomerStream {
 public:
  // `opened` and `answered` count as it goes.
  NewcomerStream(std::uint16_t port, const Pattern& pattern, std::atomic<std::size_t>& opened,
                 std::atomic<std::size_t>& answered)
      : port_(port),
        pattern_(pattern),
        hello_(clientHello(trickleOptions())),
        epoll_(::epoll_create1(EPOLL_CLOEXEC)),
        opened_(opened),
        answered_(answered) {
    if (pattern.hello == Pattern::Hello::keyExchange) {
      // X25519 alone, so that the point below is one of the group the
      // server takes.
      hello_ = clientHello(trickleOptions(), "X25519");
      const Bytes exchange = pattern.identity.empty() ? keylessKeyExchange() : keylessKeyExchange(pattern.identity);
      hello_.insert(hello_.end(), exchange.begin(), exchange.end());
    }
    if (pattern.hello == Pattern::Hello::byteRecords) hello_ = cutClientHello(hello_, 1, 3'077);
    if (pattern.hello == Pattern::Hello::halfLife && pattern.perSecond > 0) {
      // A place lasts about places / rate under this stream.
      helloAfter_ = std::chrono::microseconds(
          static_cast<std::int64_t>(SessionEngine::maxTLSConnections) * 1'000'000 / (2 * pattern.perSecond));
    }
  }
  ~NewcomerStream() {
    for (const auto& [fd, open] : open_) ::close(fd);
    if (epoll_ >= 0) ::close(epoll_);
  }
  NewcomerStream(const NewcomerStream&) = delete;
  NewcomerStream& operator=(const NewcomerStream&) = delete;

  // Runs until `running` turns false.
  void run(const std::atomic<bool>& running) {
    using clock = std::chrono::steady_clock;
    const auto period = std::chrono::nanoseconds(1'000'000'000LL / std::max(pattern_.perSecond, 1));
    auto due = clock::now();
    std::array<epoll_event, 256> events{};
    while (running) {
      const auto now = clock::now();
      // At most a second's worth at once, should this thread fall behind.
      for (int n = 0; due <= now && n < std::max(pattern_.perSecond, 1); ++n) {
        due += period;
        open(now);
      }
      while (!pending_.empty() && pending_.front().due <= now) {
        const Due next = pending_.front();
        pending_.pop_front();
        auto it = open_.find(next.fd);
        if (it == open_.end() || it->second.id != next.id) continue;  // closed since
        const ssize_t sent = ::send(next.fd, hello_.data() + next.sent, hello_.size() - next.sent, MSG_NOSIGNAL);
        // Not connected yet, or the rest of what the socket did not take:
        // again a little later.
        if (sent < 0 && (errno == EAGAIN || errno == ENOTCONN || errno == EINPROGRESS)) {
          retry_.push_back({next.fd, next.id, now + std::chrono::milliseconds(1), next.sent});
        } else if (sent > 0 && next.sent + static_cast<std::size_t>(sent) < hello_.size()) {
          retry_.push_back(
              {next.fd, next.id, now + std::chrono::milliseconds(1), next.sent + static_cast<std::size_t>(sent)});
        }
      }
      for (const Due& again : retry_) pending_.push_back(again);
      retry_.clear();
      const int n = ::epoll_wait(epoll_, events.data(), static_cast<int>(events.size()), 1);
      for (int i = 0; i < n; ++i) take(events[static_cast<std::size_t>(i)].data.fd);
    }
  }

 private:
  struct Open {
    std::uint64_t id;
    bool answered = false;
  };
  struct Due {
    int fd;
    std::uint64_t id;  // the connection's, as a closed socket's number is used again
    std::chrono::steady_clock::time_point due;
    std::size_t sent = 0;  // of the bytes
  };
  void open(std::chrono::steady_clock::time_point now) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, rotatingAddress(next_).c_str(), &local.sin_addr);
    next_ = (next_ + 1) % std::max(pattern_.addresses, 1);
    sockaddr_in address = loopback_lab::loopbackAddress(port_);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 && errno != EINPROGRESS)) {
      ::close(fd);
      return;
    }
    epoll_event event{};
    event.events = EPOLLIN | EPOLLRDHUP;
    event.data.fd = fd;
    ::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event);
    open_[fd] = Open{++ids_};
    pending_.push_back({fd, ids_, now + helloAfter_});
    ++opened_;
  }
  // Reads what the server sent; closes a connection the server closed.
  void take(int fd) {
    auto it = open_.find(fd);
    if (it == open_.end()) return;
    char buffer[4096];
    ssize_t n;
    while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) {
      if (!it->second.answered) ++answered_;
      it->second.answered = true;
    }
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
      ::close(fd);  // also leaves the epoll set
      open_.erase(it);
    }
  }

  std::uint16_t port_;
  Pattern pattern_;
  Bytes hello_;
  std::chrono::microseconds helloAfter_{0};
  int epoll_;
  int next_ = 0;
  std::uint64_t ids_ = 0;
  std::unordered_map<int, Open> open_;  // by socket
  std::deque<Due> pending_;             // by due time: the bytes still to send
  std::vector<Due> retry_;
  std::atomic<std::size_t>& opened_;
  std::atomic<std::size_t>& answered_;
};

// Runs `pattern` against `port` from its own thread until destroyed.
class Attacker {
 public:
  Attacker(std::uint16_t port, Pattern pattern) : thread_([this, port, pattern] { run(port, pattern); }) {}
  ~Attacker() {
    running_ = false;
    thread_.join();
  }
  Attacker(const Attacker&) = delete;
  Attacker& operator=(const Attacker&) = delete;
  std::size_t opened() const { return opened_; }
  // The stream's connections the server answered with its flight.
  std::size_t answered() const { return answered_; }

 private:
  void run(std::uint16_t port, Pattern pattern) {
    if (pattern.stream) {
      NewcomerStream stream(port, pattern, opened_, answered_);
      stream.run(running_);
      return;
    }
    if (pattern.trickled) {
      trickle(port, pattern);
      return;
    }
    if (pattern.holding) {
      hold(port, pattern);
      return;
    }
    std::vector<std::vector<int>> held(8);  // by address, 127.0.0.2 first
    std::size_t next = 0;
    auto due = std::chrono::steady_clock::now();
    while (running_) {
      for (auto& fds : held) {
        std::erase_if(fds, [](int fd) {
          if (!closedByServer(fd)) return false;
          ::close(fd);
          return true;
        });
      }
      if (std::chrono::steady_clock::now() >= due) {
        due += pattern.every;
        if (pattern.renewedPerAddress == 0) {
          open(held[next], port, next);
          next = (next + 1) % held.size();
        } else {
          for (std::size_t a = 0; a < held.size(); ++a) {
            for (int fd : held[a]) ::close(fd);
            held[a].clear();
            for (int i = 0; i < pattern.renewedPerAddress; ++i) open(held[a], port, a);
          }
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    for (auto& fds : held) {
      for (int fd : fds) ::close(fd);
    }
  }
  void trickle(std::uint16_t port, Pattern pattern) {
    const auto options = trickleOptions();
    const auto perAddress = static_cast<std::size_t>(pattern.perAddress);
    std::vector<std::unique_ptr<TrickledHandshake>> held(static_cast<std::size_t>(pattern.addresses) * perAddress);
    const auto begin = std::chrono::steady_clock::now();
    while (running_) {
      for (std::size_t i = 0; i < held.size(); ++i) {
        if (held[i] && held[i]->step() && !(pattern.reopenedWhenClosed && held[i]->closedByServer())) continue;
        if (!held[i] && std::chrono::steady_clock::now() < begin + pattern.every * static_cast<int>(i)) continue;
        held[i] = std::make_unique<TrickledHandshake>(port, "127.0.0." + std::to_string(2 + i / perAddress), options,
                                                     pattern.trickleStep);
        if (held[i]->opened()) ++opened_;
        (void)held[i]->step();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  void hold(std::uint16_t port, Pattern pattern) {
    const Bytes hello = clientHello(trickleOptions());
    struct Place {
      std::unique_ptr<HeldHandshake> held;
      std::chrono::steady_clock::time_point due;
    };
    std::vector<Place> places(static_cast<std::size_t>(pattern.addresses));
    const auto begin = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < places.size(); ++i) places[i].due = begin + pattern.every * static_cast<int>(i);
    while (running_) {
      for (std::size_t i = 0; i < places.size() && running_; ++i) {
        Place& place = places[i];
        const auto now = std::chrono::steady_clock::now();
        if (place.held) {
          const bool taken = place.held->closedByServer();
          if (!taken && now - place.held->openedAt() < pattern.holdFor) continue;
          place.held.reset();
          place.due = taken ? now + pattern.pauseWhenTaken : now;
        }
        if (now < place.due) continue;
        place.held = std::make_unique<HeldHandshake>(port, "127.0.0." + std::to_string(2 + i), hello);
        if (place.held->opened()) {
          ++opened_;
        } else {
          place.held.reset();
          place.due = now + std::chrono::milliseconds(10);
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  void open(std::vector<int>& fds, std::uint16_t port, std::size_t address) {
    const int fd = connectFrom(port, "127.0.0." + std::to_string(2 + address));
    if (fd < 0) return;
    fds.push_back(fd);
    ++opened_;
  }

  std::atomic<bool> running_{true};
  std::atomic<std::size_t> opened_{0};
  std::atomic<std::size_t> answered_{0};
  std::thread thread_;
};

// How many of `tries` sessions the client with key `seed`, pinned in `lab`,
// gets while `pattern` runs, trying every `spacing`, its answer to the
// server's TLS flight sent `roundTrip` after the flight came; `opened`,
// when given, gets the number of the attacker's connections, `answered`
// those of a newcomer stream the server answered with its flight.
inline int sessionsWon(loopback_lab::Lab& lab, std::uint8_t seed, const Pattern& pattern, int tries,
                       std::chrono::milliseconds spacing, std::size_t* opened = nullptr,
                       std::chrono::milliseconds roundTrip = {}, std::size_t* answered = nullptr) {
  // A client whose connection made room in turn writes to a closed socket.
  ::signal(SIGPIPE, SIG_IGN);
  Attacker attacker(lab.port, pattern);
  // The attacker's connections are all going before the first try (the
  // trickle: every handshake begun and the first ones opened again).
  std::this_thread::sleep_for(pattern.trickled || pattern.holding || pattern.stream
                                  ? std::chrono::milliseconds(1500)
                                  : std::max(pattern.every * 2, std::chrono::milliseconds(400)));
  const Bytes serverKey = lab.server->publicKeyData();
  int won = 0;
  for (int i = 0; i < tries; ++i) {
    const auto start = std::chrono::steady_clock::now();
    {
      loopback_lab::RawClient client(lab.port, serverKey, seed, std::chrono::seconds(2), std::nullopt, {}, roundTrip);
      if (client.handshake()) ++won;
    }
    std::this_thread::sleep_until(start + spacing);
  }
  if (opened != nullptr) *opened = attacker.opened();
  if (answered != nullptr) *answered = attacker.answered();
  return won;
}

}  // namespace pollwick::idle_connection_stream
