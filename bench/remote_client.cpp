// The Remote Lab's events through the real server and client on loopback.
//
//   BM_ClientStreaming/clients:N/compressed:C
//                      N clients (1 or 8), each paired by code in turn
//                      with a running server on 127.0.0.1 (the assembled
//                      server on its serial queue; history of 250,000,
//                      payloads shared), connected and subscribed with
//                      payloads, a credit window of 16, each with a thread
//                      that takes its batches as they come. Each round
//                      hands 200,000 events with 64-byte payloads (copied
//                      while the clock is stopped) to the server's intake
//                      in elements of 4096 and waits until every client has
//                      taken all of them: `events_per_s`, the events all
//                      clients took per second of wall time. Beside it, in
//                      the same run, `codec_events_per_s`:
//                      `EventBatchCodec::frame` then `decode` of one
//                      4096-event batch of those events, and `of_codec`,
//                      ours over the codec's (asked: at least 1/3 for one
//                      client; the eight clients together at least half of
//                      one client's `events_per_s`). C says whether the
//                      server compresses its batches (its default) and the
//                      codec frames them compressed too.
//
// POLLWICK_BENCH_SMOKE=1 shrinks a round to 20,000 events.

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "bench_support.hpp"
#include "end_to_end_lab.hpp"
#include "stream_events.hpp"

namespace pollwick {
namespace {

const bool heapKept = bench::keepFreedMemory();

// Events per second of frame-then-decode of one 4096-event batch.
double codecEventsPerSecond(bool compress) {
  EventBatch batch;
  batch.coverage = {1, 4096};
  for (std::uint64_t n = 0; n < 4096; ++n) {
    batch.events.push_back(bench::streamEvent(n));
    batch.events.back().id = n + 1;
  }
  benchmark::DoNotOptimize(EventBatchCodec::decode(EventBatchCodec::frame(batch, compress)));  // warm
  const int rounds = bench::sized(40, 4);
  const auto start = std::chrono::steady_clock::now();
  for (int r = 0; r < rounds; ++r) {
    benchmark::DoNotOptimize(EventBatchCodec::decode(EventBatchCodec::frame(batch, compress)));
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return static_cast<double>(rounds) * 4096.0 / seconds;
}

// A client that takes every batch on a thread of its own and counts events.
struct CountingClient {
  std::unique_ptr<end_to_end_lab::Client> lab;
  std::atomic<std::uint64_t> taken{0};
  std::jthread reader;

  explicit CountingClient(std::uint8_t seed) : lab(std::make_unique<end_to_end_lab::Client>(seed, 16)) {}
  void startReading() {
    reader = std::jthread([this](std::stop_token stop) {
      while (!stop.stop_requested()) {
        if (auto batch = lab->client->batches()->take(stop)) {
          taken.fetch_add(batch->batch.events.size(), std::memory_order_relaxed);
        }
      }
    });
  }
  ~CountingClient() {
    reader.request_stop();
    if (reader.joinable()) reader.join();
  }
};

void BM_ClientStreaming(benchmark::State& state) {
  benchmark::DoNotOptimize(heapKept);
  const auto clientCount = static_cast<std::size_t>(state.range(0));
  const bool compress = state.range(1) != 0;
  RemoteLabServerConfiguration config;
  config.compressBatches = compress;
  config.sharePayloads = true;
  config.historyCapacity = 250'000;
  config.maxBacklog = 1'000'000;
  end_to_end_lab::Server server(std::make_shared<InMemoryIdentityStore>(end_to_end_lab::scalarOf(9)), config);
  std::vector<std::unique_ptr<CountingClient>> clients;
  for (std::size_t i = 0; i < clientCount; ++i) {
    auto client = std::make_unique<CountingClient>(static_cast<std::uint8_t>(50 + i));
    const auto outcome = client->lab->pair(server.port, server.issueCode());
    if (!std::holds_alternative<PinnedPeer>(outcome) ||
        !client->lab->waitForKind(end_to_end_lab::Kind::connected)) {
      state.SkipWithError("a client did not connect");
      return;
    }
    client->lab->client->subscribe({}, true);
    client->startReading();
    clients.push_back(std::move(client));
  }
  const bool streaming = end_to_end_lab::eventually([&] {
    return server.read<std::size_t>([](RemoteLabServer& s) {
      std::size_t cursors = 0;
      for (const auto& [id, session] : s.sessions()) cursors += session->cursor() != nullptr;
      return cursors;
    }) == clientCount;
  });
  if (!streaming) {
    state.SkipWithError("a subscription never reached the server");
    return;
  }

  std::uint64_t expected = 0;
  std::uint64_t events = 0;
  double seconds = 0;
  for (auto _ : state) {
    auto feeds = bench::streamFeeds(bench::sized(200'000, 20'000));
    std::uint64_t round = 0;
    for (const auto& feed : feeds) round += feed.size();
    expected += round;
    const auto start = std::chrono::steady_clock::now();
    for (auto& feed : feeds) {
      server.run([feed = std::move(feed)](RemoteLabServer& s) mutable {
        s.ingestCaptureFeed(CaptureFeed{std::move(feed), 0});
      });
    }
    const bool all = end_to_end_lab::eventually(
        [&] {
          for (const auto& client : clients) {
            if (client->taken.load(std::memory_order_relaxed) < expected) return false;
          }
          return true;
        },
        std::chrono::seconds(120));
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!all) {
      state.SkipWithError("events went missing");
      return;
    }
    seconds += elapsed;
    events += round * clientCount;
    state.SetIterationTime(elapsed);
  }
  const double rate = static_cast<double>(events) / seconds;
  const double codecRate = codecEventsPerSecond(compress);
  state.counters["events_per_s"] = rate;
  state.counters["codec_events_per_s"] = codecRate;
  state.counters["of_codec"] = rate / codecRate;
}

BENCHMARK(BM_ClientStreaming)
    ->ArgsProduct({{1, 8}, {1, 0}})
    ->ArgNames({"clients", "compressed"})
    ->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

}  // namespace
}  // namespace pollwick
