#pragma once

// The inspector benchmarks' capture: transfers on 16 streams (endpoints 1 to
// 8, each way) from two devices, payloads of 8 to 512 bytes of noise, a
// control request with its setup bytes now and then, one millisecond apart.

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "pollwick/capture/capture_store.hpp"

namespace pollwick::bench {

class InspectorTransfers {
 public:
  explicit InspectorTransfers(std::uint32_t seed = 84) : random_(seed), noise_(seed) {}

  std::shared_ptr<TransferEvent> next() {
    auto e = std::make_shared<TransferEvent>();
    const auto pick = random_();
    const auto stream = pick % 16;
    e->timestamp = static_cast<double>(made_++) * 0.001;
    e->deviceKey = stream < 8 ? device0_ : device1_;
    e->deviceLabel = stream < 8 ? label0_ : label1_;
    e->direction = stream % 2 ? TransferDirection::deviceToHost : TransferDirection::hostToDevice;
    e->endpointAddress = static_cast<std::uint8_t>((stream / 2 + 1) | (stream % 2 ? 0x80 : 0));
    e->transferType = pick % 3 == 0 ? TransferType::interrupt : TransferType::bulk;
    if (pick % 97 == 0) e->setup = SetupPacket{0x80, 0x06, 0x0100, 0x0000, 0x0040};
    Bytes payload(8 + (pick >> 8) % 505);
    for (std::size_t i = 0; i < payload.size(); i += 8) {
      // splitmix64: noise eight bytes at a time
      std::uint64_t z = (noise_ += 0x9E3779B97F4A7C15ull);
      z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
      z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
      z ^= z >> 31;
      for (std::size_t k = 0; k < 8 && i + k < payload.size(); ++k) payload[i + k] = static_cast<std::uint8_t>(z >> (8 * k));
    }
    const auto n = static_cast<std::int64_t>(payload.size());
    e->actualLength = n;
    e->requestedLength = n;
    e->payload = PayloadState::captured(std::move(payload), n);
    e->status = pick % 211 == 0 ? CompletionStatus::stall : CompletionStatus::success;
    e->duration = 0.000125;
    e->source = CaptureSourceKind::interfaceMonitor;
    return e;
  }

  std::vector<std::shared_ptr<TransferEvent>> batch(std::size_t n) {
    std::vector<std::shared_ptr<TransferEvent>> out;
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) out.push_back(next());
    return out;
  }

  // A full store of `capacity` (appended in drain-sized batches).
  std::unique_ptr<CaptureStore> store(std::int64_t capacity) {
    auto s = std::make_unique<CaptureStore>(capacity);
    for (std::int64_t done = 0; done < capacity; done += 5000) {
      s->append(batch(static_cast<std::size_t>(std::min<std::int64_t>(5000, capacity - done))));
    }
    return s;
  }

 private:
  std::mt19937 random_;
  std::uint64_t made_ = 0;
  std::uint64_t noise_;
  SharedText device0_{"046D:C31C@1-1.4"};
  SharedText device1_{"1209:0001@1-2"};
  SharedText label0_{"Keyboard K120"};
  SharedText label1_{"Pollwick Pad"};
};

}  // namespace pollwick::bench
