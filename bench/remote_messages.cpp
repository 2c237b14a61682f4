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

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <utility>

#include "bench_support.hpp"
#include "external_tools.hpp"
#include "pollwick/remote_wire/messages.hpp"

namespace pollwick {
namespace {

const bool heapKept = bench::keepFreedMemory();

double seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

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

constexpr const char* pythonScript = R"(import json, sys, time
text = open(sys.argv[1], encoding='utf-8').read()
rounds = 20
t = time.perf_counter()
for _ in range(rounds):
    doc = json.loads(text)
loads = (time.perf_counter() - t) / rounds
t = time.perf_counter()
for _ in range(rounds):
    out = json.dumps(doc, separators=(',', ':'), ensure_ascii=False)
dumps = (time.perf_counter() - t) / rounds
print(f'{loads:.9f} {dumps:.9f}')
)";

// Python's json.loads and json.dumps (compact) of `payload`, seconds each;
// zeros in the smoke run or without python3.
std::pair<double, double> pythonTimes(const Bytes& payload) {
  double loads = 0;
  double dumps = 0;
  if (bench::smokeRun() || !testing::findProgram("python3")) return {0, 0};
  testing::TemporaryFolder folder("pollwick-bench-");
  if (folder.path().empty()) return {0, 0};
  std::ofstream(folder.path() / "payload.json", std::ios::binary)
      .write(reinterpret_cast<const char*>(payload.data()), static_cast<std::streamsize>(payload.size()));
  std::ofstream(folder.path() / "python_json.py") << pythonScript;
  const auto [out, status] = testing::runCommand("python3 " + testing::shellQuoted(folder.path() / "python_json.py") +
                                                 " " + testing::shellQuoted(folder.path() / "payload.json"));
  if (status == 0) std::sscanf(out.c_str(), "%lf %lf", &loads, &dumps);
  return {loads, dumps};
}

struct UploadSetup {
  ClientMessage message = [] {
    ProfileMessage upload{1, ProfileMessage::Action::upload, std::nullopt, {}, ""};
    const auto count = bench::sized<std::uint32_t>(32, 2);
    for (std::uint32_t i = 0; i < count; ++i) upload.profiles.push_back(studiedProfile(i, bench::sized(112u, 2u)));
    return ClientMessage(std::move(upload));
  }();
  Frame frame = message.frame();
  std::pair<double, double> python = pythonTimes(frame.payload);
};

const UploadSetup& setup() {
  static const UploadSetup s;
  return s;
}

template <class Work>
void againstPython(benchmark::State& state, double python, const Bytes& payload, Work&& work) {
  double total = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    work();
    total += seconds(std::chrono::steady_clock::now() - start);
  }
  const double mine = total / static_cast<double>(state.iterations());
  state.counters["payload_KiB"] = static_cast<double>(payload.size()) / 1024;
  if (python > 0) {
    state.counters["python_s"] = python;
    state.counters["of_python"] = mine / python;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(payload.size()) * state.iterations());
}

void BM_ProfileUploadWrite(benchmark::State& state) {
  benchmark::DoNotOptimize(heapKept);
  const auto& s = setup();
  againstPython(state, s.python.second, s.frame.payload,
                [&] { benchmark::DoNotOptimize(s.message.frame().payload.size()); });
}

void BM_ProfileUploadRead(benchmark::State& state) {
  const auto& s = setup();
  againstPython(state, s.python.first, s.frame.payload,
                [&] { benchmark::DoNotOptimize(ClientMessage::decode(s.frame).kind()); });
}

BENCHMARK(BM_ProfileUploadWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProfileUploadRead)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace pollwick
