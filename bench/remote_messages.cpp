// Remote Lab messages: an upload of 32 device profiles close to the 4 MiB
// payload cap, framed and decoded as a client message.
//
//   BM_ProfileUploadWrite  `ClientMessage::frame` of the upload (the profiles
//                          written with dates in seconds)
//   BM_ProfileUploadRead   `ClientMessage::decode` of that frame
//
// Counters: `payload_KiB`; `python_s` is Python's json.dumps (compact) or
// json.loads of the same text in the same run, `of_python` this row's time
// over Python's.
//
// POLLWICK_BENCH_SMOKE=1 shrinks the upload to 2 small profiles and leaves
// Python out.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "bench_support.hpp"
#include "python_json.hpp"
#include "pollwick/remote_wire/messages.hpp"

namespace pollwick {
namespace {

const bool heapKept = bench::keepFreedMemory();

UUID numbered(std::uint32_t profile, std::uint32_t item) {
  UUID u;
  u.bytes[0] = 0xB0;
  for (int i = 0; i < 4; ++i) {
    u.bytes[4 + i] = static_cast<std::uint8_t>(profile >> (8 * i));
    u.bytes[12 + i] = static_cast<std::uint8_t>(item >> (8 * i));
  }
  return u;
}

// A profile of `commands` commands, each with a 48-byte payload, an
// expected response, a verification record and two history lines: what a
// well-studied device's profile holds.
DeviceProfile studiedProfile(std::uint32_t index, std::uint32_t commands) {
  std::vector<CommandDefinition> list;
  for (std::uint32_t c = 0; c < commands; ++c) {
    CommandDefinition d{.id = numbered(index, c),
                        .name = "Set LED zone " + std::to_string(c),
                        .description = "Writes the colour of one LED zone; observed in the vendor tool's capture.",
                        .vendorID = 0x04A4,
                        .productID = 0x005B,
                        .interfaceNumber = 1,
                        .transport = CommandTransport::hidFeatureReport(7),
                        .payload = Bytes(48, static_cast<std::uint8_t>(c)),
                        .expectedResponse = ResponseExpectation{0x81, 8, {0x07, 0x00}, {0xFF, 0xF0}, 500},
                        .timeoutMs = 1000,
                        .safety = SafetyClass::indicator,
                        .verification = VerificationStatus::verified,
                        .sourceReference = "capture 2026-11-27 #14"};
    d.lastVerified = Date{800'000'000.25 + c};
    VerificationRecord r;
    r.id = numbered(index, 100'000 + c);
    r.date = Date{800'000'000.25 + c};
    r.method = VerificationRecord::Method::sentAndObserved;
    r.observedEffect = "Zone lit in the requested colour";
    r.responseHex = "07 00 01 02 03 04 05 06";
    r.evidence = {"marker:" + numbered(index, 200'000 + c).text(), "event:" + std::to_string(1000 + c)};
    r.deviceRevision = 0x0100;
    d.records = {r};
    d.history = {"2026-11-27T09:30:00Z Observed \u2192 Candidate", "2026-11-27T09:41:00Z Candidate \u2192 Verified"};
    list.push_back(std::move(d));
  }
  DeviceProfile p = DeviceProfile::make(numbered(index, 0xFFFF'FFFF), "Keyboard " + std::to_string(index), "Maker",
                                        0x04A4, 0x005B, {0x0100}, {}, "Feature reports on interface 1.", {},
                                        std::move(list), {}, SafetyPolicy{}, {}, SDKResearch{}, "Lab",
                                        Date{800'000'000.5});
  p.recordChange("Verified the zones", Date{800'000'060.75});
  return p;
}

struct UploadSetup {
  ClientMessage message = [] {
    ProfileMessage upload{1, ProfileMessage::Action::upload, std::nullopt, {}, ""};
    const auto count = bench::sized<std::uint32_t>(32, 2);
    for (std::uint32_t i = 0; i < count; ++i) upload.profiles.push_back(studiedProfile(i, bench::sized(112u, 2u)));
    return ClientMessage(std::move(upload));
  }();
  Frame frame = message.frame();
  std::pair<double, double> python = bench::pythonJSONTimes(frame.payload, 20);
};

const UploadSetup& setup() {
  static const UploadSetup s;
  return s;
}

void BM_ProfileUploadWrite(benchmark::State& state) {
  benchmark::DoNotOptimize(heapKept);
  const auto& s = setup();
  bench::againstPython(state, s.python.second, s.frame.payload,
                [&] { benchmark::DoNotOptimize(s.message.frame().payload.size()); });
}

void BM_ProfileUploadRead(benchmark::State& state) {
  const auto& s = setup();
  bench::againstPython(state, s.python.first, s.frame.payload,
                [&] { benchmark::DoNotOptimize(ClientMessage::decode(s.frame).kind()); });
}

BENCHMARK(BM_ProfileUploadWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProfileUploadRead)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace pollwick
