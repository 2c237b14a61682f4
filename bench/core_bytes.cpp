// Byte tools: payload search as the protocol inspector runs it (250,000
// payloads of 64 bytes, first match only), and checksum and digest throughput.
// POLLWICK_BENCH_SMOKE=1 searches 2,500 payloads.
#include <cstdint>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_support.hpp"
#include "pollwick/core/bytes/byte_pattern.hpp"
#include "pollwick/core/bytes/checksums.hpp"
#include "pollwick/core/bytes/integrity.hpp"

namespace {

using pollwick::Bytes;
using pollwick::BytePattern;

const std::size_t kPayloads = pollwick::bench::sized<std::size_t>(250000, 2500);
constexpr std::size_t kPayloadSize = 64;

const std::vector<Bytes>& payloads() {
  static const std::vector<Bytes> all = [] {
    std::mt19937 random(42);
    std::vector<Bytes> out(kPayloads, Bytes(kPayloadSize));
    for (auto& p : out) {
      for (auto& b : p) b = static_cast<std::uint8_t>(random());
    }
    return out;
  }();
  return all;
}

Bytes buffer(std::size_t size) {
  std::mt19937 random(7);
  Bytes out(size);
  for (auto& b : out) b = static_cast<std::uint8_t>(random());
  return out;
}

// One iteration is a whole filter pass over every payload.
void searchPass(benchmark::State& state, const char* text) {
  const auto& all = payloads();
  const BytePattern pattern = *BytePattern::parse(text);
  std::size_t matching = 0;
  for (auto _ : state) {
    matching = 0;
    for (const Bytes& payload : all) {
      if (!pattern.offsets(payload, 1).empty()) ++matching;
    }
    benchmark::DoNotOptimize(matching);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kPayloads));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPayloads * kPayloadSize));
  state.counters["matching"] = static_cast<double>(matching);
}

void BM_SearchPass_Rare(benchmark::State& state) { searchPass(state, "DE AD ?? EF"); }
void BM_SearchPass_LeadingWildcard(benchmark::State& state) { searchPass(state, "?? AD ?? EF"); }
void BM_SearchPass_SingleByte(benchmark::State& state) { searchPass(state, "7E"); }
BENCHMARK(BM_SearchPass_Rare)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchPass_LeadingWildcard)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchPass_SingleByte)->Unit(benchmark::kMillisecond);

template <class F>
void throughput(benchmark::State& state, F&& f) {
  const Bytes data = buffer(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(f(data));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void BM_Crc32(benchmark::State& state) {
  throughput(state, [](const Bytes& d) { return pollwick::Checksums::crc32(d); });
}
void BM_Crc16(benchmark::State& state) {
  throughput(state, [](const Bytes& d) { return pollwick::Checksums::crc16(d); });
}
void BM_Sum8(benchmark::State& state) {
  throughput(state, [](const Bytes& d) { return pollwick::Checksums::sum8(d); });
}
void BM_Sha256(benchmark::State& state) {
  throughput(state, [](const Bytes& d) { return pollwick::Integrity::sha256Hex(d); });
}
BENCHMARK(BM_Crc32)->Arg(64)->Arg(1 << 20);
BENCHMARK(BM_Crc16)->Arg(64)->Arg(1 << 20);
BENCHMARK(BM_Sum8)->Arg(1 << 20);
BENCHMARK(BM_Sha256)->Arg(64)->Arg(1 << 20);

}  // namespace
