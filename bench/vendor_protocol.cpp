// Applying a vendor protocol engine to captured transfers: labelling each
// with its first matching message, counting, and pairing requests with
// responses per device. Two definitions: a heavy one of 256 messages where
// the transfers match only the last two, with 128 pairing rules (the last
// pairing those two), and a common one of four messages and two rules.
// Each runs over 250,000 and 2,000,000 transfers; items_per_second is the
// figure of transfers per second. POLLWICK_BENCH_SMOKE=1 runs over 2,500 and
// 20,000 transfers.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench_support.hpp"
#include "pollwick/vendor_protocols/vendor_protocol_engine.hpp"

namespace pollwick {
namespace {

using Definition = VendorProtocolDefinition;

const std::int64_t fewTransfers = bench::sized<std::int64_t>(250000, 2500);
const std::int64_t manyTransfers = bench::sized<std::int64_t>(2000000, 20000);

// This machine maps fresh memory slowly (a first touch of a page costs about
// 11 µs here): the process keeps the memory a run's result frees, as a
// long-lived inspector does, so each run after the first measures the engine
// rather than the kernel.
const bool heapKept = bench::keepFreedMemory();

Definition::Message message(std::string id, TransferDirection direction, std::uint8_t endpoint, std::string prefix) {
  Definition::Message m;
  m.name = "Message " + id;
  m.id = std::move(id);
  m.match.direction = direction;
  m.match.endpoint = DefinitionNumber(endpoint);
  m.match.transferType = TransferType::bulk;
  m.match.prefix = std::move(prefix);
  Definition::Field f;
  f.name = "Value";
  f.offset = 2;
  f.length = 2;
  f.type = Definition::FieldType::uint;
  m.fields.push_back(f);
  return m;
}

Definition definition(std::vector<Definition::Message> messages, std::vector<Definition::Pairing> pairs) {
  return Definition::make(UUID::random(), "Bench", "1", std::nullopt, "generated", std::nullopt, std::move(messages),
                          std::move(pairs));
}

// 254 messages the transfers never match (same directions, endpoints and
// type, other second byte), then the request and its response; 128 pairing
// rules, message 2p with message 2p + 1, so the last rule pairs the matched
// ones.
const VendorProtocolEngine& heavyEngine() {
  static const VendorProtocolEngine engine = [] {
    std::vector<Definition::Message> messages;
    for (int i = 0; i < 254; ++i) {
      const bool in = i % 2 == 1;
      messages.push_back(message(fmt::format("m{}", i), in ? TransferDirection::deviceToHost : TransferDirection::hostToDevice,
                                 in ? 0x81 : 0x01, fmt::format("{:02X} {:02X}", in ? 0x81 : 0x01, 0x80 + i / 2)));
    }
    messages.push_back(message("request", TransferDirection::hostToDevice, 0x01, "01"));
    messages.push_back(message("response", TransferDirection::deviceToHost, 0x81, "81"));
    std::vector<Definition::Pairing> pairs;
    for (std::size_t p = 0; p < 128; ++p) {
      pairs.push_back({messages[2 * p].id, messages[2 * p + 1].id, 50});
    }
    return VendorProtocolEngine(definition(std::move(messages), std::move(pairs)));
  }();
  return engine;
}

// A status report, a request, its response and a notification; two rules.
const VendorProtocolEngine& commonEngine() {
  static const VendorProtocolEngine engine = [] {
    std::vector<Definition::Message> messages{
        message("status", TransferDirection::deviceToHost, 0x82, "A5"),
        message("request", TransferDirection::hostToDevice, 0x01, "01"),
        message("response", TransferDirection::deviceToHost, 0x81, "81"),
        message("notify", TransferDirection::deviceToHost, 0x81, "90"),
    };
    return VendorProtocolEngine(definition(std::move(messages), {{"request", "response", 50}, {"request", "notify", {}}}));
  }();
  return engine;
}

// Requests and responses in turn (one transfer in eight an unmatched status
// report of another kind), from four devices, 16-byte payloads, 1 ms apart.
const std::vector<TransferEvent>& transfers(std::size_t count) {
  static std::map<std::size_t, std::vector<TransferEvent>> made;
  auto& list = made[count];
  if (!list.empty()) return list;
  list.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    TransferEvent e;
    e.id = i + 1;
    e.timestamp = static_cast<double>(i) * 0.001;
    e.deviceKey = fmt::format("@0{}100000", (i / 2) % 4);
    e.transferType = TransferType::bulk;
    const bool in = i % 2 == 1;
    e.direction = in ? TransferDirection::deviceToHost : TransferDirection::hostToDevice;
    e.endpointAddress = static_cast<std::uint8_t>(in ? 0x81 : 0x01);
    Bytes payload(16, static_cast<std::uint8_t>(i));
    payload[0] = in ? 0x81 : 0x01;
    payload[1] = 0x00;
    if (i % 8 == 7) payload[0] = 0x7F;
    e.payload = PayloadState::captured(std::move(payload), 16);
    list.push_back(std::move(e));
  }
  return list;
}

void run(benchmark::State& state, const VendorProtocolEngine& engine) {
  const auto& list = transfers(static_cast<std::size_t>(state.range(0)));
  benchmark::DoNotOptimize(heapKept);
  benchmark::DoNotOptimize(engine.apply(list));  // warms the heap
  for (auto _ : state) {
    VendorProtocolApplication result = engine.apply(list);
    benchmark::DoNotOptimize(result);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void BM_ApplyHeavy(benchmark::State& state) { run(state, heavyEngine()); }
void BM_ApplyCommon(benchmark::State& state) { run(state, commonEngine()); }

BENCHMARK(BM_ApplyHeavy)->Arg(fewTransfers)->Arg(manyTransfers)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ApplyCommon)->Arg(fewTransfers)->Arg(manyTransfers)->Unit(benchmark::kMillisecond)->UseRealTime();

// Decoding one matched transfer into its fields.
void BM_DecodeMessage(benchmark::State& state) {
  const VendorProtocolEngine& engine = commonEngine();
  const TransferEvent& event = transfers(static_cast<std::size_t>(fewTransfers))[1];
  for (auto _ : state) benchmark::DoNotOptimize(engine.decode(event));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_DecodeMessage);

}  // namespace
}  // namespace pollwick
