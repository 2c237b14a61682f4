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
//                      the feeds are copied while the clock is stopped. Beside it, in the same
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
//                      processor time; the elements are copied while the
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
// POLLWICK_BENCH_SMOKE=1 shrinks the stream to 20,000 events.

#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "bench_support.hpp"
#include "loopback_lab.hpp"

#include "pollwick/capture/capture_pipeline.hpp"
#include "pollwick/remote_server/event_history.hpp"
#include "pollwick/remote_server/remote_lab_server.hpp"
#include "pollwick/remote_wire/event_batch.hpp"

namespace pollwick {
namespace {

const bool heapKept = bench::keepFreedMemory();

TransferEvent streamEvent(std::uint64_t n) {
  TransferEvent e;
  e.timestamp = 3.25 + static_cast<double>(n) * 0.001;
  e.interfaceNumber = 1;
  e.endpointAddress = std::uint8_t{0x82};
  e.direction = TransferDirection::deviceToHost;
  e.transferType = TransferType::bulk;
  e.requestedLength = 64;
  e.actualLength = 64;
  Bytes payload(64);
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(n * 3 + i);
  e.payload = PayloadState::captured(std::move(payload), 64);
  e.status = CompletionStatus::success;
  e.source = CaptureSourceKind::interfaceMonitor;
  e.deviceKey = "0001:0002";
  e.deviceLabel = "Pad";
  return e;
}

// The capture feed's elements: 4096 events each (the last one shorter).
const std::vector<std::vector<TransferEvent>>& feeds() {
  static const auto all = [] {
    std::vector<std::vector<TransferEvent>> out;
    const int total = bench::sized(200'000, 20'000);
    for (int i = 0; i < total; i += 4096) {
      std::vector<TransferEvent> feed;
      for (int j = i; j < std::min(i + 4096, total); ++j) feed.push_back(streamEvent(static_cast<std::uint64_t>(j)));
      out.push_back(std::move(feed));
    }
    return out;
  }();
  return all;
}

// Appends copies of the feeds to `history` (made while the clock is
// stopped), draining a new cursor after each; gives the events sent and
// keeps the first batch in `first` when asked.
std::size_t appendAndDrain(benchmark::State* state, EventHistory& history, std::optional<EventBatch>* first,
                           bool encoded = false) {
  if (state != nullptr) state->PauseTiming();
  std::vector<std::vector<TransferEvent>> copies = feeds();
  if (state != nullptr) state->ResumeTiming();
  StreamCursor cursor(StreamFilter{{}, true}, true, 1'000'000, history.nextID());
  cursor.grant(1024);
  std::size_t sent = 0;
  for (auto& feed : copies) {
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

void BM_AppendAndDrain(benchmark::State& state) {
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
  for (auto _ : state) events += appendAndDrain(&state, history, nullptr);
  if (events != expected * state.iterations()) state.SkipWithError("events went missing");
  state.counters["events_per_s"] = benchmark::Counter(static_cast<double>(events), benchmark::Counter::kIsRate);
  const double encodeRate = encodeEventsPerSecond(*first);
  state.counters["encode_events_per_s"] = encodeRate;
  // The stream's rate over the encoder's, worked out from the iteration time.
  state.counters["of_encode"] =
      benchmark::Counter(static_cast<double>(events) / encodeRate, benchmark::Counter::kIsRate);
}

BENCHMARK(BM_AppendAndDrain)->Unit(benchmark::kMillisecond);

// The same stream as the pump sends it: each batch written from the history
// straight into its payload (`nextEncoded`), so the rate covers selection
// and encoding together; `of_encode` as above.
void BM_AppendAndDrainEncoded(benchmark::State& state) {
  benchmark::DoNotOptimize(heapKept);
  EventHistory history(200'000);
  std::optional<EventBatch> first;
  const std::size_t expected = appendAndDrain(nullptr, history, &first);
  std::size_t events = 0;
  for (auto _ : state) events += appendAndDrain(&state, history, nullptr, true);
  if (!first || events != expected * state.iterations()) state.SkipWithError("events went missing");
  state.counters["events_per_s"] = benchmark::Counter(static_cast<double>(events), benchmark::Counter::kIsRate);
  const double encodeRate = encodeEventsPerSecond(*first);
  state.counters["encode_events_per_s"] = encodeRate;
  state.counters["of_encode"] =
      benchmark::Counter(static_cast<double>(events) / encodeRate, benchmark::Counter::kIsRate);
}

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
  Bytes scalar(32, 0);
  scalar[31] = 5;
  parts.store = std::make_shared<InMemoryIdentityStore>(SecretBytes(scalar));
  parts.listeners = std::make_shared<NoListeners>();
  RemoteLabServerConfiguration config;
  config.historyCapacity = 200'000;
  auto server = RemoteLabServer::create(config, std::move(parts));
  // Fill the history first, as a server that has run a while has it.
  for (int round = 0; round < 2; ++round) {
    for (const auto& feed : feeds()) server->ingestCaptureFeed(CaptureFeed{feed, 0});
  }
  std::size_t events = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<std::vector<TransferEvent>> copies = intakeFeeds();
    state.ResumeTiming();
    for (auto& feed : copies) {
      events += feed.size();
      server->ingestCaptureFeed(CaptureFeed{std::move(feed), 0});
    }
  }
  if (server->history().count() != 200'000u) state.SkipWithError("the history is not full");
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
    lab.capture(feed);
  }
  std::size_t events = 0;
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
      if (frame->rawType != static_cast<std::uint8_t>(FrameType::events)) continue;
      const auto [upper, count] = batchHeader(*frame);
      covered = upper;
      events += count;
      client.send(Credit{1});
    }
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  if (events != total * state.iterations()) state.SkipWithError("events went missing");
  state.counters["events_per_s"] = benchmark::Counter(static_cast<double>(events), benchmark::Counter::kIsRate);
  EventBatch first;
  first.coverage = {1, 4096};
  std::uint64_t id = 1;
  for (const auto& e : feeds().front()) {
    first.events.push_back(e);
    first.events.back().id = id++;
  }
  const double encodeRate = encodeEventsPerSecond(first);
  state.counters["encode_events_per_s"] = encodeRate;
  state.counters["of_encode"] =
      benchmark::Counter(static_cast<double>(events) / encodeRate, benchmark::Counter::kIsRate);
}

BENCHMARK(BM_EventStreaming)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace
}  // namespace pollwick
