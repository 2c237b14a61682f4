// The DFU session summary over a long firmware download: 50,000 DFU
// transfers of one device (2 KiB download blocks, each followed by a
// DFU_GETSTATUS), plus 200,000 on top to show that memory stops growing
// once the record cap is reached. The heap is counted by this binary's own
// operator new: `peak_heap_MiB` is the most the build held at once above
// what was allocated before it (the transfers themselves not included),
// `session_MiB` what the finished session keeps, `records` how many DFU
// transfers it keeps. items_per_second counts transfers.
//
// Run: build/<dir>/bench/bench_dfu_session (POLLWICK_BENCH_SMOKE=1 shrinks
// the captures to 2,000 and 4,000 transfers).

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <vector>

#include "bench_support.hpp"

#include "pollwick/discovery_decoders/dfu_session.hpp"

namespace {

std::atomic<std::int64_t> heapNow{0};
std::atomic<std::int64_t> heapPeak{0};

void* counted(void* p) {
  if (p == nullptr) throw std::bad_alloc();
  const auto size = static_cast<std::int64_t>(malloc_usable_size(p));
  const std::int64_t now = heapNow.fetch_add(size, std::memory_order_relaxed) + size;
  std::int64_t peak = heapPeak.load(std::memory_order_relaxed);
  while (now > peak && !heapPeak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
  }
  return p;
}

void released(void* p) {
  if (p == nullptr) return;
  heapNow.fetch_sub(static_cast<std::int64_t>(malloc_usable_size(p)), std::memory_order_relaxed);
  std::free(p);
}

void* alignedBlock(std::size_t size, std::align_val_t alignment) {
  const auto a = static_cast<std::size_t>(alignment);
  return std::aligned_alloc(a, (size + a - 1) / a * a);
}

}  // namespace

void* operator new(std::size_t size) { return counted(std::malloc(size == 0 ? 1 : size)); }
void* operator new[](std::size_t size) { return counted(std::malloc(size == 0 ? 1 : size)); }
void* operator new(std::size_t size, std::align_val_t a) { return counted(alignedBlock(size == 0 ? 1 : size, a)); }
void* operator new[](std::size_t size, std::align_val_t a) { return counted(alignedBlock(size == 0 ? 1 : size, a)); }
void operator delete(void* p) noexcept { released(p); }
void operator delete[](void* p) noexcept { released(p); }
void operator delete(void* p, std::size_t) noexcept { released(p); }
void operator delete[](void* p, std::size_t) noexcept { released(p); }
void operator delete(void* p, std::align_val_t) noexcept { released(p); }
void operator delete[](void* p, std::align_val_t) noexcept { released(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { released(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { released(p); }

namespace pollwick {
namespace {

const std::string deviceKey = "1:12";

// Pairs of a 2 KiB DFU_DNLOAD block and its DFU_GETSTATUS, with a final
// zero-length DFU_DNLOAD.
std::vector<TransferEvent> download(std::size_t count) {
  std::vector<TransferEvent> events;
  events.reserve(count);
  const Bytes block(2048, 0x5A);
  for (std::size_t i = 0; i < count; ++i) {
    TransferEvent e;
    e.id = i + 1;
    e.timestamp = 0.001 * static_cast<double>(i);
    e.deviceKey = deviceKey;
    e.deviceLabel = "DFU bootloader";
    e.transferType = TransferType::control;
    e.endpointAddress = std::uint8_t{0};
    e.status = CompletionStatus::success;
    if (i + 1 == count) {
      e.setup = SetupPacket{0x21, 1, static_cast<std::uint16_t>(i / 2), 0, 0};
      e.payload = PayloadState::captured({}, 0);
    } else if (i % 2 == 0) {
      e.setup = SetupPacket{0x21, 1, static_cast<std::uint16_t>(i / 2), 0, 2048};
      e.payload = PayloadState::captured(block, 2048);
    } else {
      e.direction = TransferDirection::deviceToHost;
      e.setup = SetupPacket{0xA1, 3, 0, 0, 6};
      e.payload = PayloadState::captured({0x00, 0x05, 0x00, 0x00, 0x05, 0x00}, 6);
    }
    e.actualLength = static_cast<std::int64_t>(e.payload.capturedPayload()->bytes.size());
    events.push_back(std::move(e));
  }
  return events;
}

CapturedDeviceInfo dfuDevice() {
  CapturedDeviceInfo info;
  info.deviceKey = deviceKey;
  CapturedDeviceInfo::Interface i;
  i.interfaceClass = 0xFE;
  i.interfaceSubClass = 0x01;
  i.interfaceProtocol = 0x02;
  info.interfaces.push_back(i);
  return info;
}

// What a session holds on the heap.
double sessionMiB(const DFUSession& s) {
  const auto text = [](const std::string& t) {
    return t.capacity() > 15 ? static_cast<std::int64_t>(t.capacity() + 1) : std::int64_t{0};
  };
  auto bytes = static_cast<std::int64_t>(s.records.capacity() * sizeof(DFUSession::Record));
  for (const DFUSession::Record& r : s.records) {
    bytes += text(r.title) + text(r.summary);
    bytes += static_cast<std::int64_t>(r.issues.capacity() * sizeof(std::string));
    for (const std::string& issue : r.issues) bytes += text(issue);
  }
  return static_cast<double>(bytes) / (1 << 20);
}

void BM_DFUSession(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  const std::vector<TransferEvent> events = download(count);
  const CapturedDeviceInfo device = dfuDevice();
  double peakMiB = 0;
  double keptMiB = 0;
  std::size_t records = 0;
  for (auto _ : state) {
    const std::int64_t before = heapNow.load();
    heapPeak.store(before);
    DFUSession session = DFUSession::build(events, deviceKey, &device, DecodingAssumptions{});
    peakMiB = static_cast<double>(heapPeak.load() - before) / (1 << 20);
    keptMiB = sessionMiB(session);
    records = session.records.size();
    benchmark::DoNotOptimize(session);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * count));
  state.counters["transfers"] = static_cast<double>(count);
  state.counters["records"] = static_cast<double>(records);
  state.counters["peak_heap_MiB"] = peakMiB;
  state.counters["session_MiB"] = keptMiB;
}

BENCHMARK(BM_DFUSession)
    ->Arg(bench::sized(50'000, 2'000))
    ->Arg(bench::sized(250'000, 4'000))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace pollwick
