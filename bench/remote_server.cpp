// The Remote Lab server's event stream.
//
//   BM_AppendAndDrain  200,000 typical events (about 100 bytes, 64-byte
//                      payloads, shared with the client) appended to an
//                      event history of 200,000 in feeds of 4096, each
//                      drained at once through a stream cursor's `next`
//                      (a live stream that keeps up) into batches of 4096;
//                      `events_per_s` through both. The
//                      history lives for the whole run, as a server's does,
//                      so after the first round appends overwrite in place;
//                      the events are shared, as the host's store hands them
//                      over, and each feed (its pointers) is copied, while
//                      the clock is stopped, just before it is appended. Beside it, in the same
//                      run, `encode_events_per_s`: `EventBatchCodec::frame`
//                      of one of those 4096-event batches, and `of_encode`,
//                      ours over the encoder's (the stream keeps up with its
//                      own encoding when it is at least 1). Both rates are
//                      per second of this thread's processor time.
//
//   BM_AppendAndDrainEncoded  the same, each batch written from the history
//                      straight into its `events` payload as the pump sends
//                      it (`nextEncoded`): selection and encoding together,
//                      beside the encoder alone.
//
//   BM_Intake          feed elements of 1000 events handed to a running
//                      server's intake (`ingestCaptureFeed` on its queue:
//                      statistics counted, events numbered into the
//                      history) with its history of 200,000 full, so each
//                      element overwrites in place; `events_per_s`. Beside
//                      it, in the same run, `submit_events_per_s`: the
//                      capture pipeline's one-thread `submit` of the same
//                      events, and `of_submit`, ours over it (the intake
//                      keeps up with one capturing thread when it is at
//                      least 1). Both rates are per second of this thread's
//                      processor time; the elements (shared events, as the
//                      host's store hands them over) are copied while the
//                      clock is stopped.
//
//   BM_EventStreaming  200,000 of those events, held by a running server on
//                      127.0.0.1, streamed to a raw client over TLS after a
//                      real session handshake: a subscription resuming at
//                      the first event, credit 1024, one more credit per
//                      batch read; the client reads the frames and their
//                      headers only. `events_per_s` in wall time from the
//                      Subscribe to the last batch. Beside it, in the same
//                      run, `encode_events_per_s` (as above) and `of_encode`,
//                      ours over the encoder's (asked: at least 0.5; the
//                      server's queue encodes and encrypts, the client
//                      decrypts).
//
//   BM_SessionHandshake  Remote Lab sessions opened one at a time on
//                      loopback against a running server (its TCP listener
//                      on 127.0.0.1, its serial queue, the session engine):
//                      TCP connect, TLS 1.2 with the client's session key,
//                      Hello, both proofs, until the client holds its
//                      session information, then closed; `handshakes_per_s`.
//                      The client keeps its key agreement with the server,
//                      as the server keeps its pinned clients'.
//                      Beside it, in the same run, alternating with it,
//                      `bare_handshakes_per_s`: the wire library's bare
//                      TLS-PSK handshake between two framed connections over
//                      a fresh loopback TCP pair, and `of_bare`, ours over
//                      it (the goal is at least 0.5). Both are wall-clock
//                      rates.
//
//   BM_PreAuthStream   a paired client's tries for a session, one a second,
//                      20 of them, while an attacker on 127.0.0.2 to .9
//                      opens idle TCP connections that never send a byte
//                      (`idle_connection_stream.hpp`): one every 20 ms held
//                      until the server closes it (/0), two per address
//                      renewed every 1.1 s (/1), one every 100 ms (/2); or
//                      (/3) keeps eight TLS handshakes with no key going,
//                      two from each of 127.0.0.2 to .5, each given a piece
//                      of a record every 250 ms, closed at 1 s and opened
//                      again at once; or (/4) the same eight given a piece
//                      every 150 ms, closed at 600 ms, and opened again
//                      at once; or (/5) sixteen such from 127.0.0.2 to
//                      .17, one each, also opened again as soon as the
//                      server closes one to make room; or (/6 to /11)
//                      newcomers from 39 (127.0.0.2 to .40)
//                      and 249 (to .250) addresses, one each, that send
//                      their ClientHello at once and hold until the
//                      server takes their place (then wait 750 ms) or
//                      700 ms, while the client answers the server's TLS
//                      flight 0, 25 or 50 ms late (a Wi-Fi round trip);
//                      (/12 to /15) toward the limit no rule moves: 249
//                      addresses holding 400, 250 or 150 ms against a
//                      50 ms round trip, and holding 200 ms and opening
//                      again at once when taken against none; or (/16 on)
//                      newcomers at a steady rate, each from the next of
//                      1,100 or 10,000 addresses of 127.1.0.0/16, held
//                      until the server closes them, that send their
//                      ClientHello at once (/16 to /29) or halfway through
//                      the time a place lasts at that rate (/30 to /43),
//                      at 800 and 1,200 a second against a 50 ms round
//                      trip, 420 and 840 against 100 ms, 220 and 440
//                      against 200 ms, and 1,000 against none; or whose
//                      ClientHello comes with a key exchange naming the
//                      placeholder identity and a Finished of random
//                      bytes, at 400 and 1,000 a second against none and
//                      50 ms (/44 to /47); toward the limit, at once from
//                      10,000 addresses at 1,000 and 1,300 a second
//                      against 200 ms (/48, /49) and 3,000, 3,400, 4,000
//                      and 5,000 against 50 ms (/50 to /53); ClientHellos
//                      padded to 3,077 bytes and cut into records of a
//                      byte (18,447 bytes) from 1,100 addresses at 30, 100
//                      and 1,000 a second against 50 ms (/54 to /56), and
//                      ordinary ones at 1,000 (/57); key exchanges naming
//                      the paired client's identity, seen on the network,
//                      at 1,000, 2,000, 3,000, 3,500 and 4,000 a second
//                      against 50 ms (/58 to /62);
//                      `share` of the tries that got a session (asked:
//                      at least 18 of 20 up to /47 and /54 to /61),
//                      `attacker_connections`
//                      opened and `attacker_connections_per_s`,
//                      `longest_noop_wait_ms` and `mean_noop_wait_ms`, the
//                      longest and the mean wait of a no-op posted to the
//                      server's queue every 50 ms, and for
//                      the streams `answered_per_s`, those the server
//                      answered with its flight.
//
//   BM_HostAnswers     what the host answers a second: newcomers offered at
//                      1,500 or 6,000 a second for 5 s, X25519 ClientHellos
//                      alone (/0, /2) or with the keyless key exchange
//                      (/1, /3), or with a key exchange naming the paired
//                      client's identity, seen on the network (/4 at
//                      1,500, /5 at 6,000); `answered_per_s` and
//                      `offered_per_s`.
//
//   BM_ClientHelloCost  the server queue's processor time per connection
//                      for a keyless X25519 ClientHello, the same padded
//                      to 3,077 bytes in one record, and that cut into
//                      records of a byte; `byte_records_of_ordinary`
//                      (asked: at most 2).
//
//   BM_FullTLSPoolHeap  the server's heap for its 256 places in TLS full:
//                      handshakes from 256 addresses whose ClientHello is
//                      in and the server's flight unanswered (/0), or
//                      connections that have sent nothing (/1); 256
//                      connections whose ClientHello header names 131,396
//                      bytes (/2, refused at once); the longest ClientHello
//                      taken, flight unanswered (/3), or all of it but a
//                      byte (/4); `heap_kib`, `heap_mib`,
//                      `kib_per_connection` (asked: /2 to /4 at most 1.5
//                      times /0) and `places_held`.
//
//   BM_ClosedConnectionsHeap  60,000 TCP connections to a running server,
//                      from 127.0.0.2 to .9 in turn, each closed as soon as
//                      it is open, 64 at a time; `heap_mib`, the server
//                      process's heap in use half a second after the last
//                      close over what it was before the first (asked: at
//                      most 16 MiB), and `connections_per_s`.
//
// POLLWICK_BENCH_SMOKE=1 shrinks the stream to 20,000 events, the
// paired client's tries to 5, 200 ms apart, the newcomer streams to the
// first of each kind, what the host answers to half a second, and the
// closed connections to 2,000.

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <malloc.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <thread>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench_support.hpp"
#include "idle_connection_stream.hpp"
#include "loopback_lab.hpp"
#include "loopback_pair.hpp"
#include "stream_events.hpp"

#include "pollwick/capture/capture_pipeline.hpp"
#include "pollwick/remote_server/event_history.hpp"
#include "pollwick/remote_server/remote_lab_server.hpp"
#include "pollwick/remote_server/session_engine.hpp"
#include "pollwick/remote_wire/client_hello_gatherer.hpp"
#include "pollwick/remote_wire/event_batch.hpp"
#include "pollwick/remote_wire/framed_connection.hpp"

namespace pollwick {
namespace {

const bool heapKept = bench::keepFreedMemory();

using bench::streamEvent;

// Events shared, as a host's store holds them.
std::vector<TransferPointer> shared(const std::vector<TransferEvent>& events) {
  std::vector<TransferPointer> out;
  out.reserve(events.size());
  for (const TransferEvent& e : events) out.push_back(std::make_shared<const TransferEvent>(e));
  return out;
}

// The capture feed's elements: 4096 events each (the last one shorter).
const std::vector<std::vector<TransferPointer>>& feeds() {
  static const auto all = [] {
    std::vector<std::vector<TransferPointer>> out;
    for (const auto& feed : bench::streamFeeds(bench::sized(200'000, 20'000))) out.push_back(shared(feed));
    return out;
  }();
  return all;
}

// Appends copies of the feeds to `history` (each made while the clock is
// stopped), draining a new cursor after each; gives the events sent and
// keeps the first batch in `first` when asked.
std::size_t appendAndDrain(benchmark::State* state, EventHistory& history, std::optional<EventBatch>* first,
                           bool encoded = false) {
  StreamCursor cursor(StreamFilter{{}, true}, true, 1'000'000, history.nextID());
  cursor.grant(1024);
  std::size_t sent = 0;
  for (const auto& made : feeds()) {
    // Each feed is copied just before it is appended, as a server gets a
    // capture feed sharing the events the host's store has just taken.
    if (state != nullptr) state->PauseTiming();
    std::vector<TransferPointer> feed = made;
    if (state != nullptr) state->ResumeTiming();
    history.append(std::move(feed));
    // The pump sends while there is something to send.
    if (encoded) {
      while (std::optional<EncodedStreamMessage> message = cursor.nextEncoded(history)) {
        sent += std::get<EncodedBatch>(*message).eventCount;
        benchmark::DoNotOptimize(message);
        if (cursor.credit() == 0) cursor.grant(1024);
      }
      continue;
    }
    while (std::optional<StreamMessage> message = cursor.next(history)) {
      auto& batch = std::get<EventBatch>(*message);
      sent += batch.events.size();
      if (first != nullptr && !*first) *first = std::move(batch);
      benchmark::DoNotOptimize(message);
      if (cursor.credit() == 0) cursor.grant(1024);
    }
  }
  return sent;
}

// This thread's processor time in seconds: the same measure as the
// benchmark's own rates, which a loaded machine disturbs less than the wall.
double threadSeconds() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double encodeEventsPerSecond(const EventBatch& batch) {
  benchmark::DoNotOptimize(EventBatchCodec::frame(batch, false));  // warm
  const int rounds = bench::sized(50, 2);
  const double start = threadSeconds();
  for (int r = 0; r < rounds; ++r) benchmark::DoNotOptimize(EventBatchCodec::frame(batch, false));
  return static_cast<double>(batch.events.size()) * rounds / (threadSeconds() - start);
}

// Appends and drains 200,000 events a round; `encoded` has each batch
// written from the history straight into its payload (`nextEncoded`), as
// the pump sends it, so that the rate covers selection and encoding
// together. `of_encode` is the stream's rate over the encoder's alone.
void appendAndDrainBenchmark(benchmark::State& state, bool encoded) {
  benchmark::DoNotOptimize(heapKept);
  // One history for the run, full after the first round, as a running
  // server's is: later rounds overwrite in place.
  EventHistory history(200'000);
  std::optional<EventBatch> first;
  const std::size_t expected = appendAndDrain(nullptr, history, &first);
  if (!first || first->events.size() != 4096) {
    state.SkipWithError("the first batch does not hold 4096 events");
    return;
  }
  std::size_t events = 0;
  for (auto _ : state) events += appendAndDrain(&state, history, nullptr, encoded);
  if (events != expected * state.iterations()) state.SkipWithError("events went missing");
  state.counters["events_per_s"] = benchmark::Counter(static_cast<double>(events), benchmark::Counter::kIsRate);
  const double encodeRate = encodeEventsPerSecond(*first);
  state.counters["encode_events_per_s"] = encodeRate;
  // The stream's rate over the encoder's, worked out from the iteration time.
  state.counters["of_encode"] =
      benchmark::Counter(static_cast<double>(events) / encodeRate, benchmark::Counter::kIsRate);
}

void BM_AppendAndDrain(benchmark::State& state) { appendAndDrainBenchmark(state, false); }
void BM_AppendAndDrainEncoded(benchmark::State& state) { appendAndDrainBenchmark(state, true); }

BENCHMARK(BM_AppendAndDrain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AppendAndDrainEncoded)->Unit(benchmark::kMillisecond);

// A listener that is never asked for: the intake needs no network.
class NoListeners final : public ListenerFactory {
 public:
  std::unique_ptr<ServerListener> make(const ListenerParameters&) override {
    fail(ListenerCreationError{0, "none in this measurement"});
  }
};

const std::vector<std::vector<TransferEvent>>& intakeFeeds() {
  static const auto all = [] {
    std::vector<std::vector<TransferEvent>> out;
    const int total = bench::sized(200'000, 20'000);
    for (int i = 0; i < total; i += 1000) {
      std::vector<TransferEvent> feed;
      for (int j = i; j < i + 1000; ++j) feed.push_back(streamEvent(static_cast<std::uint64_t>(j)));
      out.push_back(std::move(feed));
    }
    return out;
  }();
  return all;
}

// The same elements shared, as the host's store hands them to the server.
const std::vector<std::vector<TransferPointer>>& sharedIntakeFeeds() {
  static const auto all = [] {
    std::vector<std::vector<TransferPointer>> out;
    for (const auto& feed : intakeFeeds()) out.push_back(shared(feed));
    return out;
  }();
  return all;
}

double submitEventsPerSecond() {
  const auto& feeds = intakeFeeds();
  std::size_t total = 0;
  for (const auto& feed : feeds) total += feed.size();
  CapturePipeline pipeline(CaptureClock::startingNow(), 0.0, static_cast<std::int64_t>(2 * total),
                           std::make_shared<ManualExecutor>());
  std::vector<std::vector<TransferEvent>> copies = feeds;
  const double start = threadSeconds();
  for (auto& feed : copies) {
    for (auto& e : feed) pipeline.submit(std::move(e));
  }
  const double seconds = threadSeconds() - start;
  benchmark::DoNotOptimize(pipeline.drain(true));
  return static_cast<double>(total) / seconds;
}

void BM_Intake(benchmark::State& state) {
  benchmark::DoNotOptimize(heapKept);
  RemoteLabServer::Parts parts;
  parts.queue = std::make_shared<ManualExecutor>();
  parts.store = std::make_shared<InMemoryIdentityStore>(loopback_lab::scalarOf(5));
  parts.listeners = std::make_shared<NoListeners>();
  RemoteLabServerConfiguration config;
  // The feeds hold 200,000 events (20,000 in the smoke run): two rounds fill
  // a history of as many.
  config.historyCapacity = bench::sized<std::int64_t>(200'000, 20'000);
  auto server = RemoteLabServer::create(config, std::move(parts));
  // Fill the history first, as a server that has run a while has it.
  for (int round = 0; round < 2; ++round) {
    for (const auto& feed : feeds()) server->ingestCaptureFeed(CaptureFeed{feed, 0});
  }
  std::size_t events = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<std::vector<TransferPointer>> copies = sharedIntakeFeeds();
    state.ResumeTiming();
    for (auto& feed : copies) {
      events += feed.size();
      server->ingestCaptureFeed(CaptureFeed{std::move(feed), 0});
    }
  }
  if (server->history().count() != static_cast<std::size_t>(config.historyCapacity)) {
    state.SkipWithError("the history is not full");
  }
  state.counters["events_per_s"] = benchmark::Counter(static_cast<double>(events), benchmark::Counter::kIsRate);
  const double submitRate = submitEventsPerSecond();
  state.counters["submit_events_per_s"] = submitRate;
  state.counters["of_submit"] =
      benchmark::Counter(static_cast<double>(events) / submitRate, benchmark::Counter::kIsRate);
}

BENCHMARK(BM_Intake)->Unit(benchmark::kMillisecond);

// The coverage's upper end and the event count of an `events` frame's
// header (never compressed: this side has no LZFSE encoder).
std::pair<std::uint64_t, std::uint32_t> batchHeader(const Frame& frame) {
  std::uint64_t upper = 0;
  std::uint32_t count = 0;
  for (int i = 7; i >= 0; --i) upper = upper << 8 | frame.payload[22 + i];
  for (int i = 3; i >= 0; --i) count = count << 8 | frame.payload[30 + i];
  return {upper, count};
}

void BM_EventStreaming(benchmark::State& state) {
  benchmark::DoNotOptimize(heapKept);
  RemoteLabServerConfiguration config;
  config.sharePayloads = true;
  config.historyCapacity = 200'000;
  config.maxBacklog = 1'000'000;
  loopback_lab::Lab lab({{40, PermissionLevel::viewOnly}}, config);
  loopback_lab::RawClient client(lab, 40);
  const auto info = client.handshake();
  if (!info) {
    state.SkipWithError("the handshake failed");
    return;
  }
  std::uint64_t total = 0;
  for (const auto& feed : feeds()) {
    total += feed.size();
    std::vector<TransferEvent> events;
    for (const TransferPointer& e : feed) events.push_back(*e);
    lab.capture(std::move(events));
  }
  std::size_t events = 0;
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    client.send(Subscribe{1, {}, true, 1, info->streamEpoch});
    client.send(Credit{1024});
    std::uint64_t covered = 0;
    while (covered < total) {
      const auto frame = client.nextFrame();
      if (!frame) {
        state.SkipWithError("the stream ended early");
        return;
      }
      if (frame->rawType != rawValue(FrameType::events)) continue;
      const auto [upper, count] = batchHeader(*frame);
      covered = upper;
      events += count;
      client.send(Credit{1});
    }
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    seconds += elapsed;
    state.SetIterationTime(elapsed);
  }
  if (events != total * state.iterations()) state.SkipWithError("events went missing");
  const double rate = static_cast<double>(events) / seconds;
  state.counters["events_per_s"] = rate;
  EventBatch first;
  first.coverage = {1, 4096};
  std::uint64_t id = 1;
  for (const auto& e : feeds().front()) {
    first.events.push_back(*e);
    first.events.back().id = id++;
  }
  const double encodeRate = encodeEventsPerSecond(first);
  state.counters["encode_events_per_s"] = encodeRate;
  state.counters["of_encode"] = rate / encodeRate;
}

BENCHMARK(BM_EventStreaming)->Unit(benchmark::kMillisecond)->UseManualTime();

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A non-blocking TCP socket connected to 127.0.0.1:port, or -1.
int connectLoopback(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    if (fd >= 0) ::close(fd);
    return -1;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  LocalNetwork::applyConnectionOptions(fd);
  return fd;
}

// Waits on one value set from another thread, at most 20 s.
struct Signal {
  std::mutex mutex;
  std::condition_variable changed;
  int count = 0;
  bool failed = false;
  void add(bool ok = true) {
    std::lock_guard lock(mutex);
    ++count;
    failed = failed || !ok;
    changed.notify_all();
  }
  bool waitFor(int n) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(20), [&] { return count >= n || failed; }) && !failed;
  }
};

// Closes `connections` on their executor, each without telling its own
// handlers, and waits until that is done.
void closeAll(const std::shared_ptr<SerialExecutor>& executor,
              std::initializer_list<std::shared_ptr<FramedConnection>> connections) {
  std::promise<void> closed;
  (void)executor->post([&] {
    for (const auto& c : connections) {
      c->onClose = nullptr;
      c->close(std::nullopt);
      c->onFrame = nullptr;
    }
    closed.set_value();
  });
  closed.get_future().wait();
}

// One client session through the server: seconds from connect to the
// session information, or a negative value when it failed.
double sessionHandshake(std::uint16_t port, const std::shared_ptr<SerialExecutor>& executor,
                        const std::shared_ptr<SocketLoop>& loop, const LocalIdentity& identity,
                        const Bytes& serverKey, const std::shared_ptr<const TLSOptions>& options) {
  const auto start = std::chrono::steady_clock::now();
  const int fd = connectLoopback(port);
  if (fd < 0) return -1;
  auto connection = FramedConnection::create(executor, loop, fd, options);
  Signal done;
  Hello hello;
  hello.protocolMinor = 1;
  hello.name = "Bench";
  hello.platform = "iPadOS";
  hello.capabilities = RemoteLab::capabilities();
  hello.mode = HelloMode::session;
  hello.nonce = HandshakeCrypto::newNonce();
  hello.publicKey = identity.publicKeyData();
  (void)executor->post([&, c = connection.get()] {
    c->onReady = [&, c] { c->send(ClientMessage(hello).frame()); };
    c->onFrame = [&, c](Frame frame) {
      const ServerMessage message = ServerMessage::decode(frame);
      if (const Hello* server = message.get<Hello>()) {
        const Bytes transcript = HandshakeCrypto::transcript(HelloMode::session, hello, *server, *c->channelBinding());
        const SecretBytes key =
            HandshakeCrypto::confirmationKey(HelloMode::session, std::nullopt, identity, serverKey, transcript);
        c->send(ClientMessage(AuthProof{HandshakeCrypto::mac(HandshakeCrypto::Role::client, key, transcript)}).frame());
      } else if (message.get<SessionInfo>()) {
        done.add();
      } else if (message.get<Bye>()) {
        done.add(false);
      }
    };
    c->onClose = [&](const std::optional<std::string>&) { done.add(false); };
    c->start();
  });
  const bool ok = done.waitFor(1);
  const double elapsed = secondsSince(start);
  closeAll(executor, {connection});
  return ok ? elapsed : -1;
}

// One bare TLS-PSK handshake of the wire library between two framed
// connections over a fresh loopback TCP pair: seconds, or negative.
double bareHandshake(const std::shared_ptr<SerialExecutor>& executor, const std::shared_ptr<SocketLoop>& loop,
                     const std::shared_ptr<const TLSOptions>& clientOptions,
                     const std::shared_ptr<const TLSOptions>& serverOptions) {
  const auto start = std::chrono::steady_clock::now();
  const auto [clientFd, serverFd] = bench::loopbackPair();
  if (clientFd < 0) return -1;
  auto client = FramedConnection::create(executor, loop, clientFd, clientOptions);
  auto server = FramedConnection::create(executor, loop, serverFd, serverOptions);
  Signal ready;
  (void)executor->post([&] {
    for (const auto& c : {client, server}) {
      c->onReady = [&] { ready.add(); };
      c->onClose = [&](const std::optional<std::string>&) { ready.add(false); };
      c->start();
    }
  });
  const bool ok = ready.waitFor(2);
  const double elapsed = secondsSince(start);
  closeAll(executor, {client, server});
  return ok ? elapsed : -1;
}

void BM_SessionHandshake(benchmark::State& state) {
  auto queue = SerialExecutor::create();
  auto loop = std::make_shared<SocketLoop>();
  auto store = std::make_shared<InMemoryIdentityStore>(loopback_lab::scalarOf(77));
  const LocalIdentity client = LocalIdentity::software(loopback_lab::scalarOf(5));
  store->pin(PinnedPeer::make(client.publicKeyData(), "Bench", PinnedPeer::Role::client, PermissionLevel::viewOnly,
                              Date{1}));
  RemoteLabServerConfiguration config;
  config.name = "Bench";
  config.loopbackOnly = true;
  config.advertise = false;
  RemoteLabServer::Parts parts;
  parts.queue = queue;
  parts.store = store;
  parts.engine = std::make_shared<SessionEngine>(loop);
  parts.listeners = std::make_shared<TCPListenerFactory>(queue, loop);
  auto server = RemoteLabServer::create(config, std::move(parts));
  server->start();
  std::uint16_t port = 0;
  for (int i = 0; i < 500 && port == 0; ++i) {
    std::promise<std::uint16_t> read;
    server->onQueue([&](RemoteLabServer& s) { read.set_value(s.state().isRunning() ? s.state().port : 0); });
    port = read.get_future().get();
    if (port == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const Bytes serverKey = server->publicKeyData();
  const auto sessionOptions = makeTLSOptions(
      TLSSide::client, {PSKEntry{HandshakeCrypto::sessionPSK(client, serverKey, true),
                                 HandshakeCrypto::sessionPSKIdentity(client.publicKeyData(), serverKey)}});
  const SecretBytes bareKey = HandshakeCrypto::pairingPSK("135790");
  const auto bareClient =
      makeTLSOptions(TLSSide::client, {PSKEntry{bareKey, std::string(HandshakeCrypto::pairingPSKIdentity)}});
  const auto bareServer =
      makeTLSOptions(TLSSide::server, {PSKEntry{HandshakeCrypto::randomKey(),
                                                std::string(HandshakeCrypto::placeholderPSKIdentity)},
                                       PSKEntry{bareKey, std::string(HandshakeCrypto::pairingPSKIdentity)}});
  // The client keeps its agreement with the one server it is paired with,
  // as the server keeps its pinned clients' (the session key above comes
  // from the same secret); any other key is agreed afresh.
  const SecretBytes agreement = client.sharedSecret(serverKey);
  const LocalIdentity keeping(client.publicKeyData(), false, [client, serverKey, agreement](ByteSpan peer) {
    return std::ranges::equal(peer, serverKey) ? agreement : client.sharedSecret(peer);
  });
  auto clientQueue = SerialExecutor::create();
  double sessions = 0;
  double bare = 0;
  bool failed = port == 0;
  for (auto _ : state) {
    if (failed) break;
    const double one = sessionHandshake(port, clientQueue, loop, keeping, serverKey, sessionOptions);
    const double other = bareHandshake(clientQueue, loop, bareClient, bareServer);
    failed = one < 0 || other < 0;
    sessions += one;
    bare += other;
  }
  server->stop();
  std::promise<void> stopped;
  server->onQueue([&](RemoteLabServer&) { stopped.set_value(); });
  stopped.get_future().wait();
  clientQueue->stop();
  queue->stop();
  server.reset();
  loop->stop();
  if (failed) {
    state.SkipWithError("a handshake failed");
    return;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["handshakes_per_s"] = n / sessions;
  state.counters["bare_handshakes_per_s"] = n / bare;
  state.counters["of_bare"] = bare / sessions;
}

BENCHMARK(BM_SessionHandshake)->Unit(benchmark::kMillisecond);

// The attacker of each run past the earlier patterns (/6 on), and the
// paired client's round trip.
struct ManyAddresses {
  int addresses;
  std::chrono::milliseconds roundTrip;
  std::chrono::milliseconds holdFor{700};
  std::chrono::milliseconds pauseWhenTaken{750};
};

const std::vector<ManyAddresses>& manyAddressRuns() {
  using std::chrono::milliseconds;
  static const std::vector<ManyAddresses> runs{
      {39, milliseconds(0)},  {39, milliseconds(25)},  {39, milliseconds(50)},
      {249, milliseconds(0)}, {249, milliseconds(25)}, {249, milliseconds(50)},
      // Toward what no rule stops: faster newcomers (each address holding
      // 400, 250 or 150 ms), against a 50 ms round trip; and each address
      // opening again at once, as fast as the server answers, against none.
      {249, milliseconds(50), milliseconds(400)},
      {249, milliseconds(50), milliseconds(250)},
      {249, milliseconds(50), milliseconds(150)},
      {249, milliseconds(0), milliseconds(200), milliseconds(0)},
  };
  return runs;
}

// The newcomer streams of each run past those (from rotating addresses of
// 127.1.0.0/16, at a steady rate), and the paired client's round trip.
struct StreamRun {
  int addresses;
  int perSecond;
  std::chrono::milliseconds roundTrip;
  idle_connection_stream::Pattern::Hello hello;
  bool seenIdentity = false;  // the key exchange names the paired client's identity
};

const std::vector<StreamRun>& streamRuns() {
  using std::chrono::milliseconds;
  using Hello = idle_connection_stream::Pattern::Hello;
  static const std::vector<StreamRun> runs = [] {
    std::vector<StreamRun> all;
    const struct {
      int perSecond;
      milliseconds roundTrip;
    } rates[] = {{800, milliseconds(50)},  {1200, milliseconds(50)}, {420, milliseconds(100)}, {840, milliseconds(100)},
                 {220, milliseconds(200)}, {440, milliseconds(200)}, {1000, milliseconds(0)}};
    for (const Hello hello : {Hello::atOnce, Hello::halfLife}) {
      for (const int addresses : {1100, 10000}) {
        for (const auto& rate : rates) all.push_back({addresses, rate.perSecond, rate.roundTrip, hello});
      }
    }
    for (const auto roundTrip : {milliseconds(0), milliseconds(50)}) {
      for (const int perSecond : {400, 1000}) all.push_back({1100, perSecond, roundTrip, Hello::keyExchange});
    }
    // Toward the limit: faster streams against a 200 ms and a 50 ms round
    // trip.
    for (const int perSecond : {1000, 1300}) all.push_back({10000, perSecond, milliseconds(200), Hello::atOnce});
    for (const int perSecond : {3000, 3400, 4000, 5000}) {
      all.push_back({10000, perSecond, milliseconds(50), Hello::atOnce});
    }
    // ClientHellos cut into records of a byte against a 50 ms round trip,
    // and ordinary ones at the last rate beside them.
    for (const int perSecond : {30, 100, 1000}) all.push_back({1100, perSecond, milliseconds(50), Hello::byteRecords});
    all.push_back({1100, 1000, milliseconds(50), Hello::atOnce});
    // Key exchanges naming the paired client's identity, seen on the
    // network, with a Finished of random bytes: each costs the server its
    // ECDH and master secret.
    for (const int perSecond : {1000, 2000, 3000, 3500, 4000}) {
      all.push_back({1100, perSecond, milliseconds(50), Hello::keyExchange, true});
    }
    // A smoke run tries one stream of each kind.
    if (bench::smokeRun()) {
      std::vector<StreamRun> one;
      for (const Hello hello : {Hello::atOnce, Hello::halfLife, Hello::keyExchange}) {
        one.push_back(*std::find_if(all.begin(), all.end(), [&](const StreamRun& r) { return r.hello == hello; }));
      }
      all = std::move(one);
    }
    return all;
  }();
  return runs;
}

const char* helloName(idle_connection_stream::Pattern::Hello hello) {
  switch (hello) {
    case idle_connection_stream::Pattern::Hello::atOnce:
      return "ClientHello at once";
    case idle_connection_stream::Pattern::Hello::halfLife:
      return "ClientHello at half-life";
    case idle_connection_stream::Pattern::Hello::keyExchange:
      return "ClientHello with a keyless key exchange";
    case idle_connection_stream::Pattern::Hello::byteRecords:
      return "ClientHello in records of a byte";
  }
  return "";
}

// The session identity of the bench's paired client (seed 90) with `lab`'s
// server, as any listener on the network sees it.
std::string seenIdentity(const loopback_lab::Lab& lab) {
  return HandshakeCrypto::sessionPSKIdentity(LocalIdentity::software(loopback_lab::scalarOf(90)).publicKeyData(),
                                             lab.server->publicKeyData());
}

void BM_PreAuthStream(benchmark::State& state) {
  const auto& all = idle_connection_stream::patterns();
  const auto index = static_cast<std::size_t>(state.range(0));
  const std::size_t streamsFrom = all.size() + 1 + manyAddressRuns().size();
  idle_connection_stream::Pattern pattern = index < all.size() ? all[index] : idle_connection_stream::manyAddresses();
  std::chrono::milliseconds roundTrip{0};
  std::string label = pattern.name;
  bool seen = false;
  if (index >= streamsFrom) {
    const StreamRun& run = streamRuns().at(index - streamsFrom);
    pattern = idle_connection_stream::streamOf(run.addresses, run.perSecond, run.hello);
    roundTrip = run.roundTrip;
    seen = run.seenIdentity;
    label = fmt::format("{}{} from {} addresses, {} a second, round trip {} ms", helloName(run.hello),
                        seen ? " naming the client's identity" : "", run.addresses, run.perSecond,
                        run.roundTrip.count());
  } else if (index > all.size()) {
    const ManyAddresses& run = manyAddressRuns().at(index - all.size() - 1);
    pattern = idle_connection_stream::holdingFrom(run.addresses);
    pattern.holdFor = run.holdFor;
    pattern.pauseWhenTaken = run.pauseWhenTaken;
    roundTrip = run.roundTrip;
    label = fmt::format("{} addresses holding {} ms, {} ms pause, round trip {} ms", run.addresses,
                        run.holdFor.count(), run.pauseWhenTaken.count(), run.roundTrip.count());
  }
  const bool smoke = bench::smokeRun();
  const int tries = smoke ? 5 : 20;
  const auto spacing = smoke ? std::chrono::milliseconds(200) : std::chrono::milliseconds(1000);
  double share = 0;
  std::size_t opened = 0;
  std::size_t answered = 0;
  double seconds = 0;
  double longestWait = 0;
  double waited = 0;
  int probes = 0;
  for (auto _ : state) {
    loopback_lab::Lab lab({{90, PermissionLevel::viewOnly}});
    if (lab.port == 0) {
      state.SkipWithError("the server did not start");
      return;
    }
    if (seen) pattern.identity = seenIdentity(lab);
    // A no-op posted to the server's queue every 50 ms meanwhile: the
    // longest it waited.
    std::atomic<bool> trying{true};
    std::thread probe([&] {
      while (trying) {
        const auto posted = std::chrono::steady_clock::now();
        (void)loopback_lab::answerWithin<bool>(*lab.server, [](RemoteLabServer&) { return true; },
                                               std::chrono::seconds(30));
        const double wait = secondsSince(posted);
        longestWait = std::max(longestWait, wait);
        waited += wait;
        ++probes;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    });
    const auto start = std::chrono::steady_clock::now();
    share = idle_connection_stream::sessionsWon(lab, 90, pattern, tries, spacing, &opened, roundTrip, &answered) /
            static_cast<double>(tries);
    seconds = secondsSince(start);
    trying = false;
    probe.join();
  }
  state.SetLabel(label);
  state.counters["share"] = share;
  state.counters["sessions_of_20"] = share * 20;
  state.counters["attacker_connections"] = static_cast<double>(opened);
  state.counters["attacker_connections_per_s"] = static_cast<double>(opened) / seconds;
  state.counters["longest_noop_wait_ms"] = longestWait * 1000;
  state.counters["mean_noop_wait_ms"] = probes > 0 ? waited / probes * 1000 : 0;
  if (pattern.stream) state.counters["answered_per_s"] = static_cast<double>(answered) / seconds;
}

BENCHMARK(BM_PreAuthStream)
    ->DenseRange(0, static_cast<int>(idle_connection_stream::patterns().size() + manyAddressRuns().size() +
                                     streamRuns().size()))
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

// What the host answers a second: newcomers offered at 1,500 (/0, /1) or
// 6,000 (/2, /3) a second for five seconds from 1,100 rotating addresses,
// each sending an X25519 ClientHello (/0, /2) or one with the keyless key
// exchange (/1, /3), or one naming the paired client's identity (/4 at
// 1,500, /5 at 6,000); `answered_per_s`, the connections whose ClientHello
// the server answered with its flight, and `offered_per_s`.
void BM_HostAnswers(benchmark::State& state) {
  using Hello = idle_connection_stream::Pattern::Hello;
  const bool seen = state.range(0) >= 4;
  const int perSecond = state.range(0) == 0 || state.range(0) == 1 || state.range(0) == 4 ? 1500 : 6000;
  const Hello hello = !seen && state.range(0) % 2 == 0 ? Hello::atOnce : Hello::keyExchange;
  const auto length = std::chrono::milliseconds(bench::smokeRun() ? 500 : 5000);
  double answered = 0;
  double offered = 0;
  for (auto _ : state) {
    loopback_lab::Lab lab({{90, PermissionLevel::viewOnly}});
    if (lab.port == 0) {
      state.SkipWithError("the server did not start");
      return;
    }
    std::atomic<std::size_t> opened{0};
    std::atomic<std::size_t> answers{0};
    std::atomic<bool> running{true};
    idle_connection_stream::Pattern pattern = idle_connection_stream::streamOf(1100, perSecond, hello);
    if (seen) pattern.identity = seenIdentity(lab);
    const auto start = std::chrono::steady_clock::now();
    std::thread stream([&] {
      idle_connection_stream::NewcomerStream newcomers(lab.port, pattern, opened, answers);
      newcomers.run(running);
    });
    std::this_thread::sleep_for(length);
    running = false;
    stream.join();
    const double seconds = secondsSince(start);
    answered = static_cast<double>(answers) / seconds;
    offered = static_cast<double>(opened) / seconds;
  }
  state.SetLabel(fmt::format("{}{} offered a second", helloName(hello), seen ? " naming the client's identity" : ""));
  state.counters["answered_per_s"] = answered;
  state.counters["offered_per_s"] = offered;
}

BENCHMARK(BM_HostAnswers)->DenseRange(0, 5)->Iterations(1)->Unit(benchmark::kSecond);

// Sends `bytes` on a new connection from `source` and waits (at most 2 s)
// for the server's first answer; whether it came.
bool answeredHello(std::uint16_t port, const std::string& source, const Bytes& bytes) {
  const int fd = idle_connection_stream::connectFrom(port, source);
  if (fd < 0) return false;
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  timeval timeout{2, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  bool sent = true;
  for (std::size_t at = 0; sent && at < bytes.size();) {
    const ssize_t n = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
    sent = n > 0;
    at += sent ? static_cast<std::size_t>(n) : 0;
  }
  char answer[4096];
  const bool answered = sent && ::recv(fd, answer, sizeof answer, 0) > 0;
  ::close(fd);
  return answered;
}

// The server queue's processor time per connection for a keyless client's
// X25519 ClientHello as a client sends it (`ordinary_ms`), padded to 3,077
// bytes in one record (`padded_ms`), and the padded one as a record of its
// header and 3,073 records of a byte, 18,447 bytes (`byte_records_ms`);
// each answered with the server's flight, the kinds taking turns, each
// connection waited for before the next. `byte_records_of_ordinary` is the
// ratio of the last to the first (asked: at most 2).
void BM_ClientHelloCost(benchmark::State& state) {
  const int rounds = bench::sized(200, 10);
  const Bytes ordinary = idle_connection_stream::clientHello(idle_connection_stream::trickleOptions());
  const Bytes kinds[] = {ordinary, idle_connection_stream::cutClientHello(ordinary, 16'384, 3'077),
                         idle_connection_stream::cutClientHello(ordinary, 1, 3'077)};
  double seconds[3] = {};
  for (auto _ : state) {
    loopback_lab::Lab lab({});
    if (lab.port == 0) {
      state.SkipWithError("the server did not start");
      return;
    }
    const auto queueSeconds = [&lab] { return lab.read<double>([](RemoteLabServer&) { return threadSeconds(); }); };
    for (int round = 0; round < rounds; ++round) {
      for (std::size_t kind = 0; kind < 3; ++kind) {
        const double before = queueSeconds();
        if (!answeredHello(lab.port, idle_connection_stream::rotatingAddress(round % 1000), kinds[kind])) {
          state.SkipWithError("a ClientHello was not answered");
          return;
        }
        // The server's part of the close, too.
        for (int i = 0; i < 200 && lab.sessionCount() != 0; ++i) {
          std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        seconds[kind] += queueSeconds() - before;
      }
    }
  }
  const double n = static_cast<double>(state.iterations()) * rounds;
  state.counters["ordinary_ms"] = seconds[0] / n * 1000;
  state.counters["padded_ms"] = seconds[1] / n * 1000;
  state.counters["byte_records_ms"] = seconds[2] / n * 1000;
  state.counters["byte_records_of_ordinary"] = seconds[2] / seconds[0];
}

BENCHMARK(BM_ClientHelloCost)->Iterations(1)->Unit(benchmark::kSecond);

// The process's heap in use, in bytes, once freed memory is given back.
double heapInUse() {
  malloc_trim(0);
  const struct mallinfo2 info = mallinfo2();
  return static_cast<double>(info.uordblks + info.hblkhd);
}

// The server's heap for a full set of places in TLS: handshakes from as
// many addresses of 127.1.0.0/16 with their ClientHello in and the
// server's flight unanswered (/0), or idle connections that have sent
// nothing (/1); or as many connections whose ClientHello header names
// 131,396 bytes and that sent 18,442 bytes of it (/2: each refused as it
// comes, so the places do not fill); or whose ClientHello is the longest
// the server takes, padded to 8,196 bytes, its flight unanswered (/3); or
// whose header names that length and that sent all but its last byte (/4).
void BM_FullTLSPoolHeap(benchmark::State& state) {
  const std::size_t places = SessionEngine::maxTLSConnections;
  const auto kind = state.range(0);
  const std::size_t longest = 4 + ClientHelloGatherer::maxHelloLength;
  double heap = 0;
  std::size_t held = 0;
  for (auto _ : state) {
    loopback_lab::Lab lab({});
    if (lab.port == 0) {
      state.SkipWithError("the server did not start");
      return;
    }
    const Bytes hello = idle_connection_stream::clientHello(idle_connection_stream::trickleOptions());
    Bytes sent;
    if (kind == 0) sent = hello;
    if (kind == 2) sent = idle_connection_stream::claimedClientHello(131'396);
    if (kind == 3) sent = idle_connection_stream::cutClientHello(hello, 16'384, longest);
    if (kind == 4) {
      sent = idle_connection_stream::cutClientHello(hello, 16'384, longest);
      sent.pop_back();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const double before = heapInUse();
    std::vector<std::unique_ptr<idle_connection_stream::HeldHandshake>> connections;
    for (std::size_t i = 0; i < places; ++i) {
      connections.push_back(std::make_unique<idle_connection_stream::HeldHandshake>(
          lab.port, idle_connection_stream::rotatingAddress(static_cast<int>(i)), sent));
    }
    for (int i = 0; i < 500 && kind != 2 && lab.sessionCount() < places; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // every flight queued
    held = lab.sessionCount();
    if (kind != 2 && held != places) {
      state.SkipWithError("the places did not fill");
      return;
    }
    heap = heapInUse() - before;
    connections.clear();
  }
  static const char* const labels[] = {"ClientHello in, flight unanswered", "nothing sent",
                                       "header naming 131,396 bytes, 18,442 sent",
                                       "the longest ClientHello taken, flight unanswered",
                                       "header naming the longest, all but a byte sent"};
  state.SetLabel(labels[kind]);
  state.counters["heap_kib"] = heap / 1024.0;
  state.counters["heap_mib"] = heap / 1024.0 / 1024.0;
  state.counters["kib_per_connection"] = heap / 1024.0 / static_cast<double>(places);
  state.counters["places_held"] = static_cast<double>(held);
}

BENCHMARK(BM_FullTLSPoolHeap)->DenseRange(0, 4)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_ClosedConnectionsHeap(benchmark::State& state) {
  const int connections = bench::sized(60'000, 2'000);
  double heap = 0;
  double rate = 0;
  for (auto _ : state) {
    loopback_lab::Lab lab({});
    if (lab.port == 0) {
      state.SkipWithError("the server did not start");
      return;
    }
    const double before = heapInUse();
    const auto start = std::chrono::steady_clock::now();
    std::vector<int> open;
    for (int i = 0; i < connections; ++i) {
      const int fd = idle_connection_stream::connectFrom(lab.port, "127.0.0." + std::to_string(2 + i % 8));
      if (fd >= 0) open.push_back(fd);
      if (open.size() == 64 || i + 1 == connections) {
        for (int f : open) ::close(f);
        open.clear();
      }
    }
    rate = connections / secondsSince(start);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    heap = (heapInUse() - before) / (1024.0 * 1024.0);
  }
  state.counters["heap_mib"] = heap;
  state.counters["connections_per_s"] = rate;
}

BENCHMARK(BM_ClosedConnectionsHeap)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace pollwick
