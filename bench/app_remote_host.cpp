// The Remote Lab host's two measured paths:
//
//   BM_PublishIntoAFullStream   one drain batch of 100 transfers published to
//                               a capture stream whose 2000 feeds are full,
//                               while a slow reader takes one feed every
//                               100 µs on its own thread (100,000 publishes).
//                               The whole publish is timed: the data
//                               source's lock is held for part of it only,
//                               so this bounds the time it is held (target:
//                               under 10 µs).
//   BM_EncodeAuditLog           the audit file's text of 2000 entries
//                               (target: under 5 ms).
//
// POLLWICK_BENCH_SMOKE=1 makes both small.

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "bench_support.hpp"
#include "pollwick/app_remote_host/audit_file.hpp"
#include "pollwick/app_remote_host/host_feeds.hpp"

namespace pollwick {
namespace {

const bool heapKept = bench::keepFreedMemory();
const int publishes = bench::sized(100'000, 200);

std::vector<TransferPointer> batch() {
  std::vector<TransferPointer> events;
  for (int i = 0; i < 100; ++i) {
    TransferEvent e;
    e.id = static_cast<std::uint64_t>(i + 1);
    e.deviceKey = "1209:0001@1-2";
    e.payload = PayloadState::captured(Bytes(8, 0xA5), 8);
    events.push_back(std::make_shared<const TransferEvent>(std::move(e)));
  }
  return events;
}

// Takes one feed every 100 µs until stopped.
struct SlowReader {
  std::shared_ptr<CaptureFeedStream> stream;
  std::atomic<bool> waiting{false};
  std::jthread thread;

  explicit SlowReader(std::shared_ptr<CaptureFeedStream> s) : stream(std::move(s)) {
    thread = std::jthread([this](std::stop_token stop) {
      while (!stop.stop_requested()) {
        if (!waiting.exchange(true)) stream->next([this](std::optional<CaptureFeed>) { waiting = false; });
        std::this_thread::sleep_for(std::chrono::microseconds(100));
      }
    });
  }
  ~SlowReader() {
    thread.request_stop();
    thread.join();
    stream->close();
  }
};

void BM_PublishIntoAFullStream(benchmark::State& state) {
  (void)heapKept;
  HostFeeds feeds;
  const auto stream = feeds.captureFeed();
  const std::vector<TransferPointer> events = batch();
  for (std::size_t i = 0; i < HostFeeds::captureFeedBuffer; ++i) feeds.publishCapture(events, 0);
  SlowReader reader(stream);
  for (auto _ : state) feeds.publishCapture(events, 0);
  state.counters["handoffDropped"] = static_cast<double>(feeds.handoffDropped());
}
BENCHMARK(BM_PublishIntoAFullStream)->Iterations(publishes)->Unit(benchmark::kMicrosecond);

void BM_EncodeAuditLog(benchmark::State& state) {
  std::vector<AuditEntry> entries;
  for (int i = 0; i < 2000; ++i) {
    AuditEntry entry;
    entry.id = UUID::random();
    entry.date = Date{800'000'000.0 + i};
    entry.client = "Ada's iPad";
    entry.fingerprint = std::string(32, 'a');
    entry.address = "192.168.1.30";
    entry.request = "Send command LED on to Pollwick Lamp";
    entry.required = PermissionLevel::verifiedCommandExecution;
    entry.granted = PermissionLevel::viewOnly;
    entry.result = AuditResult::refused;
    entry.detail = "Permission View Only is below Verified Command Execution.";
    entries.push_back(std::move(entry));
  }
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::string text = remote_host::encodeAuditLog(entries, 2000);
    bytes = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_EncodeAuditLog)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace pollwick
