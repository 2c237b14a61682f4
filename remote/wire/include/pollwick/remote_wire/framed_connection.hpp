#pragma once

// One TLS connection over a non-blocking TCP socket, turned into a frame
// transport. Everything runs on its owner's serial executor; a SocketLoop
// thread only waits for the socket with epoll and posts its readiness there.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "pollwick/core/executor.hpp"
#include "pollwick/remote_wire/client_hello_gatherer.hpp"
#include "pollwick/remote_wire/frame.hpp"
#include "pollwick/remote_wire/local_network.hpp"

struct bio_st;
struct bio_method_st;

namespace pollwick {

// Waits on sockets with epoll (one-shot) and posts each readiness to the
// executor of the one who armed it. Own it through std::shared_ptr; its
// thread ends with stop() or destruction. arm and forget may be called from
// any thread.
class SocketLoop {
 public:
  SocketLoop();  // starts the thread; throws std::system_error
  ~SocketLoop();
  SocketLoop(const SocketLoop&) = delete;
  SocketLoop& operator=(const SocketLoop&) = delete;

  // Waits once for `events` (EPOLLIN, EPOLLOUT) on `fd`, then posts `ready`
  // to `executor`. Arming again replaces the earlier wait.
  void arm(int fd, std::uint32_t events, std::shared_ptr<Executor> executor, std::function<void()> ready);
  // Stops waiting on `fd`; call before closing it.
  void forget(int fd);
  void stop();

 private:
  struct Watch {
    std::shared_ptr<Executor> executor;
    std::function<void()> ready;
  };
  void run();
  int epoll_ = -1;
  int wake_ = -1;
  std::mutex mutex_;
  std::map<int, Watch> watches_;
  std::thread thread_;
};

class FramedConnection : public std::enable_shared_from_this<FramedConnection> {
 public:
  static constexpr std::int64_t handshakeMaxPayload = 65'536;
  static constexpr std::size_t readSize = 262'144;
  // The most one TLS record carries, and so one SSL_read gives: the room
  // made in the decoder for each.
  static constexpr std::size_t recordSize = 16'384;
  // Encrypted records gather in a buffer of this size before a write().
  static constexpr std::size_t writeBufferSize = 1'048'576;
  // Until the handshake is complete the socket is read in reads of this
  // size (a server's first, of the peer's ClientHello, by its
  // ClientHelloGatherer), and records leave through a write buffer of
  // OpenSSL's default size: a connection that never gets past TLS holds
  // tens of KiB, not the MiB above, which it gets once the handshake is
  // done (the write buffer once it is empty).
  static constexpr std::size_t handshakeBufferSize = 2'048;
  // The smallest payload a moved frame hands over whole to the queue; a
  // smaller one is copied, as one record holds several of them.
  static constexpr std::size_t adoptedPayloadBytes = 65'536;
  // Queued bytes that are encrypted at once rather than at the turn's end.
  static constexpr std::size_t earlyFlushBytes = 131'072;
  // How long bytes may wait to leave while none leaves before the peer
  // counts as one that stopped reading: well past a Wi-Fi hand-over or TCP's
  // retransmission back-off, short enough that a stuck peer does not hold
  // what its owner keeps sending for long.
  static constexpr std::chrono::nanoseconds defaultStallTimeout = std::chrono::seconds(30);
  static constexpr std::string_view stalledText = "Network error: the peer stopped reading";
  // The stall is looked for every quarter of the timeout, and at least this
  // often, so a stalled peer is closed at most this long after its timeout.
  static constexpr std::chrono::nanoseconds stallCheckInterval = std::chrono::seconds(1);
  // The most bytes that may wait to leave. A frame that would queue more
  // counts the peer as one that stopped reading, however slowly it still
  // reads: the connection closes with stalledText, resetting the socket, and
  // the frame is dropped. Its owners keep far less waiting for a peer that
  // reads (a server's event pump stops at 32 MiB, its downloads at 8 MiB),
  // so only a peer that goes on asking while leaving its answers unread
  // reaches it.
  static constexpr std::int64_t maxOutstandingBytes = 67'108'864;

  // Takes ownership of `fd`, a connected non-blocking TCP socket. Once bytes
  // wait to leave (frames queued, or records the socket has not taken) and
  // none has left for `stallTimeout` (measured on the executor's clock,
  // looked at every quarter of it and at least every stallCheckInterval),
  // the connection closes with stalledText, resetting the socket. A timeout
  // of zero or less never closes.
  static std::shared_ptr<FramedConnection> create(std::shared_ptr<Executor> executor,
                                                  std::shared_ptr<SocketLoop> loop, int fd,
                                                  std::shared_ptr<const TLSOptions> options,
                                                  std::chrono::nanoseconds stallTimeout = defaultStallTimeout);
  ~FramedConnection();
  FramedConnection(const FramedConnection&) = delete;
  FramedConnection& operator=(const FramedConnection&) = delete;

  // All below on the executor only.
  std::function<void()> onReady;
  std::function<void(Frame)> onFrame;
  std::function<void(std::optional<std::string>)> onClose;
  // This side queued a flight of TLS handshake messages and the handshake
  // now waits for the peer's next message (on the server side: the answer
  // to the ClientHello). Reported when the flight is queued, whether or not
  // the peer reads it; completion is onReady.
  std::function<void()> onHandshakeFlight;
  // The server side's look at the identity the peer offered, once the key
  // exchange found it in the list and before its key is used; false
  // refuses it (the handshake fails). Nothing: every identity in the list.
  PSKIdentityCheck onPSKIdentity;

  // Starts the TLS handshake; set the handlers first.
  void start();
  // Takes in now what the socket already holds, as a turn of the socket
  // loop would (the handlers run as there): for a judgement of the peer
  // that must not lag behind what it has sent. Not from within a handler
  // of this connection.
  void takeWaiting();
  void send(const Frame& frame);
  // The same; a payload of at least `adoptedPayloadBytes` joins the queue as
  // it is, its bytes never copied.
  void send(Frame&& frame);
  void sendThenClose(const Frame& frame, std::optional<std::string> reason);
  void close(std::optional<std::string> reason);

  bool isReady() const { return ready_; }
  bool isClosed() const { return closed_; }
  std::int64_t outstandingBytes() const { return outstanding_; }
  FrameDecoder& decoder() { return decoder_; }
  // The TLS exporter value once ready.
  std::optional<Bytes> channelBinding() const;
  // The pre-shared key identity the peer offered, once the server's key
  // exchange found it in its list (kept after a failed handshake, so the
  // owner can tell which key a failed attempt used); nothing before or
  // on the client side.
  std::optional<std::string> pskIdentity() const;

  // "TLS error <s> (wrong pairing code, or the pairing was removed on the
  // other side)".
  static std::string tlsErrorText(long status);

 private:
  FramedConnection(std::shared_ptr<Executor> executor, std::shared_ptr<SocketLoop> loop, int fd,
                   std::shared_ptr<const TLSOptions> options, std::chrono::nanoseconds stallTimeout);
  struct Segment {
    std::size_t size;
    bool counted;
    bool last;
  };
  void step();
  // The TLS object and its buffers, made once a server has the peer's
  // whole ClientHello (a client's at start).
  void startTLS();
  // A server's reads before TLS: the peer's records up to the end of its
  // ClientHello, into hello_; TLS starts once it is whole, re-framed into
  // one record, or once the bytes are no ClientHello (TLS then refuses
  // them); a hello whose header names more than the gatherer takes closes
  // the connection before TLS is made.
  void awaitClientHello();
  // Hands the frames of one read() of the socket to onFrame; what is left
  // waits for the next turn, so that a peer that keeps the socket full does
  // not hold the executor.
  void readAvailable();
  // Hands queued bytes to TLS and the records to the socket; with
  // `wholeRecordsOnly`, only as many as fill whole records, and the write
  // buffer is left to send itself. False once closed.
  bool flush(bool wholeRecordsOnly = false);
  // Hands `size` bytes from `data` to TLS; the number taken, 0 when TLS
  // waits for the socket, or -1 once closed by a TLS failure.
  int writeToTLS(const std::uint8_t* data, std::size_t size);
  // Counts `written` bytes as handed to TLS; true when they complete the
  // last frame.
  bool account(std::size_t written);
  // Counts a frame of `size` bytes just queued and sees to its sending.
  void queued(std::size_t size);
  // Whether a frame of `payloadSize` would pass maxOutstandingBytes; if so,
  // closes the connection as stalled.
  bool overflows(std::size_t payloadSize);
  // The bytes queued and not yet handed to TLS.
  std::size_t queuedBytes() const { return sealedBytes_ - sealedOffset_ + (out_.size() - outOffset_); }
  void flushSoon();
  void rearm();
  void failTLS(int sslError);
  // With `abandon`, nothing more is written: no queued frame, no
  // close_notify, and the socket is reset rather than drained.
  void closeNow(std::optional<std::string> reason, bool abandon);
  // Bytes wait to leave: frames queued once ready, records in the write
  // buffer, or a record TLS has begun to write.
  bool bytesWaiting() const;
  // Starts looking for a stall when bytes wait and nobody looks yet.
  void watchStall();
  void postStallCheck(std::chrono::nanoseconds delay);
  std::chrono::nanoseconds checkInterval() const;
  void checkStall();
  // The bytes in the socket's send queue not yet acknowledged by the peer,
  // or -1 where the socket does not say.
  int unacknowledgedBytes() const;

  std::shared_ptr<Executor> executor_;
  std::shared_ptr<SocketLoop> loop_;
  int fd_;
  std::shared_ptr<const TLSOptions> options_;
  struct ssl_st* ssl_ = nullptr;
  bio_st* writer_ = nullptr;  // the write buffer in front of the socket; owned by ssl_
  // A server's bytes of the peer's ClientHello, before TLS begins.
  ClientHelloGatherer hello_;
  // What one read() of the socket brought and TLS has not taken yet.
  Bytes socketIn_;
  std::size_t socketInBegin_ = 0;
  std::size_t socketInEnd_ = 0;
  bool writeBufferGrown_ = false;
  bool socketEnded_ = false;  // read() found the end of the stream
  // Within readAvailable: whether this turn has read the socket already,
  // and whether it stopped before a second read.
  bool readingTurn_ = false;
  bool turnHasRead_ = false;
  bool turnLeftUnread_ = false;
  FrameDecoder decoder_{handshakeMaxPayload};
  bool started_ = false;
  bool ready_ = false;
  bool closed_ = false;
  bool stopSending_ = false;  // a last frame is queued
  bool lastPending_ = false;  // the last frame is encrypted; closing once it has left the buffer
  bool flushPosted_ = false;
  std::optional<std::string> lastReason_;
  std::int64_t outstanding_ = 0;
  // The queue: whole buffers handed over (each moved frame's payload and
  // the bytes before it) go first, in order, then `out_`, which frames are
  // appended to.
  std::deque<Bytes> sealed_;
  std::size_t sealedOffset_ = 0;  // into sealed_.front()
  std::size_t sealedBytes_ = 0;   // in all of sealed_, sealedOffset_ included
  Bytes out_;
  std::size_t outOffset_ = 0;
  std::deque<Segment> segments_;
  std::size_t frontWritten_ = 0;
  int alert_ = -1;  // the TLS alert sent or received, for the error text
  // The stall watch: bytes that left are the ones the socket took from us
  // and the ones the peer acknowledged from the socket's queue, so a peer
  // reading slowly behind a large socket buffer counts as moving.
  std::chrono::nanoseconds stallTimeout_;
  bool stallCheckPosted_ = false;
  std::chrono::nanoseconds lastMoved_{0};
  std::uint64_t socketTaken_ = 0;
  std::uint64_t takenAtCheck_ = 0;
  int unacknowledgedAtCheck_ = -1;
  static void recordAlert(const struct ssl_st* ssl, int where, int value);
  // The socket as TLS sees it (below the write buffer, and for reading).
  static const bio_method_st* socketMethod();
  static int socketRead(bio_st* bio, char* out, int size);
  static int socketWrite(bio_st* bio, const char* in, int size);
  static long socketControl(bio_st* bio, int command, long number, void* pointer);
};

}  // namespace pollwick
