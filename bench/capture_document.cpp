// Writing and reading a capture document of 250,000 transfers with 64-byte
// payloads (about 150 MB of JSON), compared in the same run with Python's
// json.dump (to a file) and json.load (from a file) of the same document, and
// the peak memory of each way measured in a process of its own (getrusage's
// maxrss).
//
//   BM_Encode  `encoded()`: the text in memory
//   BM_Save    `save()`: streamed to a file (atomic: temporary file, fsync,
//              rename), as json.dump writes one
//   BM_Decode  `decode()` of the text in memory
//   BM_Load    `load()`: the file read and decoded, as json.load does
//   BM_ParseOnly  nlohmann-json's event parser over the text with a handler
//              that does nothing: the floor under BM_Decode
//
// Like bench_capture_engine, the process keeps the memory it frees (this
// machine maps fresh memory slowly: a first touch of a page costs 10 to 30
// µs, over a second for the pages of one document), so later iterations run
// on a warm heap; `first_s` is the first iteration, on fresh memory.
//
// Counters: `python_s` is Python's time for the same direction,
// `times_faster` how many times faster this run was; `peak_MiB` the probe
// process's peak resident memory, `peak_per_doc` that peak over the
// document's size.
//
// POLLWICK_BENCH_SMOKE=1 makes the document 2,500 transfers and leaves
// Python out.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pollwick/core/json_impl.hpp"

#include "bench_support.hpp"
#include "json_event_floor.hpp"

#include "pollwick/capture/capture_document.hpp"
#include "pollwick/core/files.hpp"

namespace pollwick {
namespace {

const int transferCount = bench::sized(250000, 2500);
constexpr std::size_t payloadSize = 64;

CaptureDocument benchDocument() {
  std::vector<TransferPointer> events;
  events.reserve(transferCount);
  std::uint32_t random = 12345;
  for (int i = 0; i < transferCount; ++i) {
    auto e = std::make_shared<TransferEvent>();
    e->id = static_cast<std::uint64_t>(i) + 1;
    e->timestamp = i * 0.001 + 0.123456789;
    e->wallClock = Date::fromUnixSeconds(1767225600 + i / 1000);
    e->deviceKey = "usb:1-2.3:046d:c52b";
    e->deviceLabel = "USB Receiver";
    e->interfaceNumber = std::int64_t{0};
    e->endpointAddress = std::uint8_t{0x81};
    e->direction = TransferDirection::deviceToHost;
    e->transferType = TransferType::interrupt;
    e->requestedLength = std::int64_t{payloadSize};
    e->actualLength = std::int64_t{payloadSize};
    Bytes payload(payloadSize);
    for (auto& b : payload) {
      random = random * 1103515245u + 12345u;
      b = static_cast<std::uint8_t>(random >> 16);
    }
    e->payload = PayloadState::captured(std::move(payload), payloadSize);
    e->status = CompletionStatus::success;
    e->duration = 0.000125;
    e->source = CaptureSourceKind::hidManager;
    e->origin = "HID listener";
    events.push_back(std::move(e));
  }
  return CaptureDocument::make(*UUID::parse("6F9619FF-8B86-D011-B42D-00C04FC964FF"), "bench",
                               CaptureDocument::Role::live, Date::fromUnixSeconds(1767225600), "Pollwick bench",
                               {CaptureSourceKind::hidManager}, {{"usb:1-2.3:046d:c52b", "USB Receiver"}},
                               std::move(events), {}, 0, {});
}

const bool heapKept = bench::keepFreedMemory();

long maxResidentKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

constexpr const char* pythonScript = R"(import json, sys, time
t = time.perf_counter()
with open(sys.argv[1], encoding='utf-8') as f:
    doc = json.load(f)
load = time.perf_counter() - t
t = time.perf_counter()
with open(sys.argv[2], 'w', encoding='utf-8') as f:
    json.dump(doc, f, sort_keys=True, separators=(',', ':'), ensure_ascii=False)
dump = time.perf_counter() - t
print(f'{load:.6f} {dump:.6f}')
)";

// The document, its text in a file and what Python and the probes measured
// on it, made once for the whole run.
struct Setup {
  CaptureDocument document;
  std::string text;
  std::filesystem::path folder;
  std::filesystem::path file;
  double pythonLoad = 0;
  double pythonDump = 0;
  double peakDecodeMiB = 0;
  double peakLoadMiB = 0;
  double peakEncodeMiB = 0;
  double peakSaveMiB = 0;

  Setup()
      : document(benchDocument()),
        text(document.encoded()),
        folder(makePrivateTemporaryFolder("pollwick-bench-")),
        file(folder / "bench.pollwickcapture") {
    writeFileAtomically(file, text);
    if (!bench::smokeRun()) {
      writeFileAtomically(folder / "python_json.py", std::string_view(pythonScript));
      const std::string out = bench::runCommand("python3 '" + (folder / "python_json.py").string() + "' '" + file.string() +
                                         "' '" + (folder / "python-dump.json").string() + "'");
      std::sscanf(out.c_str(), "%lf %lf", &pythonLoad, &pythonDump);
      std::filesystem::remove(folder / "python-dump.json");
    }

    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const auto probe = [&](const char* mode) {
      long peak = 0;
      const std::string result = bench::runCommand("'" + self + "' " + mode + " '" + file.string() + "'");
      std::sscanf(result.c_str(), "%ld", &peak);
      return static_cast<double>(peak) / 1024;
    };
    peakDecodeMiB = probe("--probe-decode");
    peakLoadMiB = probe("--probe-load");
    peakEncodeMiB = probe("--probe-encode");
    peakSaveMiB = probe("--probe-save");
  }
  ~Setup() { std::filesystem::remove_all(folder); }
};

Setup& setup() {
  static Setup instance;
  return instance;
}

double seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

void reportAgainstPython(benchmark::State& state, double total, double python, double peakMiB) {
  const double mine = total / static_cast<double>(state.iterations());
  const double documentMiB = static_cast<double>(setup().text.size()) / (1024 * 1024);
  state.counters["doc_MiB"] = documentMiB;
  if (!bench::smokeRun()) {
    state.counters["python_s"] = python;
    state.counters["times_faster"] = python > 0 ? python / mine : 0;
  }
  state.counters["peak_MiB"] = peakMiB;
  state.counters["peak_per_doc"] = peakMiB / documentMiB;
  state.SetBytesProcessed(static_cast<std::int64_t>(setup().text.size()) * state.iterations());
}

template <class Work>
void measure(benchmark::State& state, Work&& work, double python, double peakMiB) {
  double total = 0;
  double first = -1;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    work();
    const double elapsed = seconds(std::chrono::steady_clock::now() - start);
    total += elapsed;
    if (first < 0) first = elapsed;
    state.SetIterationTime(elapsed);
  }
  reportAgainstPython(state, total, python, peakMiB);
  state.counters["first_s"] = first;
}

void BM_Encode(benchmark::State& state) {
  const Setup& s = setup();
  measure(
      state, [&] { benchmark::DoNotOptimize(s.document.encoded().size()); }, s.pythonDump, s.peakEncodeMiB);
}

void BM_Save(benchmark::State& state) {
  const Setup& s = setup();
  const auto target = s.folder / "saved.pollwickcapture";
  measure(
      state, [&] { s.document.save(target); }, s.pythonDump, s.peakSaveMiB);
}

void BM_Decode(benchmark::State& state) {
  const Setup& s = setup();
  measure(
      state, [&] { benchmark::DoNotOptimize(CaptureDocument::decode(s.text).events.size()); }, s.pythonLoad,
      s.peakDecodeMiB);
}

void BM_Load(benchmark::State& state) {
  const Setup& s = setup();
  measure(
      state, [&] { benchmark::DoNotOptimize(CaptureDocument::load(s.file).events.size()); }, s.pythonLoad,
      s.peakLoadMiB);
}

void BM_ParseOnly(benchmark::State& state) {
  const Setup& s = setup();
  measure(
      state,
      [&] { benchmark::DoNotOptimize(bench::parseAndIgnore(s.text.data(), s.text.data() + s.text.size())); },
      s.pythonLoad, 0);
}

BENCHMARK(BM_Encode)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Save)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Decode)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Load)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ParseOnly)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// A probe process: prints its peak resident memory (KiB) after one way of
// reading or writing the document: the text and the document it becomes, or
// the document and its text (in memory, or streamed to a file).
int probe(const std::string& mode, const std::filesystem::path& file) {
  if (mode == "--probe-decode") {
    const Bytes text = readFileLimited(file, std::numeric_limits<std::uint64_t>::max());
    benchmark::DoNotOptimize(CaptureDocument::decode(ByteSpan(text)).events.size());
  } else if (mode == "--probe-load") {
    benchmark::DoNotOptimize(CaptureDocument::load(file).events.size());
  } else if (mode == "--probe-encode") {
    benchmark::DoNotOptimize(benchDocument().encoded().size());
  } else if (mode == "--probe-save") {
    benchDocument().save(file.parent_path() / "probe.pollwickcapture");
  } else {
    return 2;
  }
  std::printf("%ld\n", maxResidentKiB());
  return 0;
}

}  // namespace
}  // namespace pollwick

int main(int argc, char** argv) {
  if (argc == 3 && std::strncmp(argv[1], "--probe-", 8) == 0) return pollwick::probe(argv[1], argv[2]);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
