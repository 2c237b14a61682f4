// The signal analysis over transfers, markers and settings made from
// arbitrary bytes (times may be NaN or infinite, payloads withheld or cut
// short), and the signature's JSON reader over arbitrary text. Nothing may
// crash, every transfer must land in exactly one cluster, and every
// correlation must draft without failing.
//
// Input: a first byte 'J' reads the rest as a signature's JSON; otherwise
// the first 20 bytes are the settings, then 8-byte markers until a zero
// byte, then transfers.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "pollwick/core/json_impl.hpp"

#include "pollwick/analysis/signal_analyzer.hpp"

namespace {

using namespace pollwick;

class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool done() const { return at_ >= size_; }
  std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
  double seconds() {
    // Mostly small steps; an all-ones byte reads a raw double.
    const std::uint8_t b = byte();
    if (b != 0xFF) return b * 0.05;
    double raw = 0;
    std::uint8_t bytes[sizeof raw] = {};
    for (auto& x : bytes) x = byte();
    std::memcpy(&raw, bytes, sizeof raw);
    return raw;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

void readSignature(std::string_view text) {
  json::Value value;
  try {
    value = json::parse(text);
  } catch (const json::JSONFailure&) {
    return;
  }
  MessageSignature s;
  try {
    s = MessageSignature::fromJSON(json::In(value));
  } catch (const json::JSONFailure&) {
    return;
  }
  (void)s.description();
  const json::Value written = json::parse(json::write(s.toJSON(), {.pretty = false}));
  const MessageSignature again = MessageSignature::fromJSON(json::In(written));
  if (!(again == s) || hashValue(again) != hashValue(s)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 0 && data[0] == 'J') {
    readSignature(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
    return 0;
  }
  Input in(data, size);
  AnalysisParameters parameters;
  parameters.windowBefore = in.seconds();
  parameters.windowAfter = in.seconds();
  parameters.pairingWindow = in.seconds();
  const std::uint8_t tolerance = in.byte();
  parameters.maxByteDifference = tolerance == 0xFF ? AnalysisParameters::anyDifference : tolerance % 6 - 1;
  const double baselineDuration = in.seconds();
  const double actionDuration = in.seconds();

  std::vector<CaptureMarker> markers;
  for (std::uint8_t label = in.byte(); label != 0 && !in.done() && markers.size() < 64; label = in.byte()) {
    CaptureMarker m;
    m.id.bytes[15] = static_cast<std::uint8_t>(markers.size());
    m.timestamp = in.seconds();
    m.label = std::string(1, static_cast<char>('a' + label % 3));
    markers.push_back(m);
  }

  std::vector<TransferPointer> baseline;
  std::vector<TransferPointer> action;
  std::uint64_t id = 1;
  while (!in.done() && baseline.size() + action.size() < 512) {
    const std::uint8_t flags = in.byte();
    auto e = std::make_shared<TransferEvent>();
    e->id = id++;
    e->timestamp = in.seconds();
    e->deviceKey = (flags & 0x01) ? "B" : "A";
    e->direction = (flags & 0x02) ? TransferDirection::deviceToHost : TransferDirection::hostToDevice;
    const std::uint8_t endpoint = in.byte();
    if (endpoint != 0xFF) e->endpointAddress = endpoint;
    const std::uint8_t type = in.byte();
    if (type < 4) e->transferType = static_cast<TransferType>(type);
    if (flags & 0x04) {
      e->setup = SetupPacket{in.byte(), in.byte(), in.byte(), in.byte(), in.byte()};
    }
    if (flags & 0x08) e->reportID = in.byte();
    const std::uint8_t length = in.byte() % 12;
    Bytes payload;
    for (std::uint8_t i = 0; i < length; ++i) payload.push_back(in.byte() % 4);
    switch ((flags >> 4) & 0x03) {
      case 0: e->payload = PayloadState::captured(payload, static_cast<std::int64_t>(payload.size())); break;
      case 1: e->payload = PayloadState::captured(payload, static_cast<std::int64_t>(payload.size()) + 3); break;
      case 2: e->payload = PayloadState::withheld("fuzz"); break;
      default: e->payload = PayloadState::unavailable(); break;
    }
    if (flags & 0x40) e->actualLength = static_cast<std::int64_t>(payload.size()) + (flags >> 7) * 70000;
    ((flags & 0x80) ? action : baseline).push_back(std::move(e));
  }

  const AnalysisReport report =
      SignalAnalyzer::analyze(baseline, baselineDuration, action, actionDuration, markers, parameters);

  std::size_t members = 0;
  for (std::size_t i = 0; i < report.clusters.size(); ++i) {
    const PayloadCluster& c = report.clusters[i];
    if (c.id != static_cast<std::int64_t>(i)) std::abort();
    members += c.baselineEvents.size() + c.actionEvents.size();
    (void)c.signature.description();
  }
  if (members != baseline.size() + action.size()) std::abort();
  for (const CorrelationResult& r : report.correlations) {
    if (r.markersHit.empty() || r.cluster.actionTimes.empty()) std::abort();
    (void)r.id();
    (void)r.isStrongCandidate();
    if (const auto source = r.draftSource()) (void)commandDraftRefusal(*source);
    (void)r.draftCommand("fuzz", CommandCategory::led, 1, 2, std::nullopt, "fuzz");
    (void)r.observationRecord("fuzz");
  }
  for (const RequestResponsePair& p : report.pairs) (void)p.id();
  if (report.clusters.size() >= 2) {
    (void)SignalAnalyzer::byteDifferences(report.clusters[0].representative, report.clusters[1].representative);
  }
  return 0;
}
