// Reading capture files: the pcapng container walk plus USB link-layer
// decoding of every packet, on the real USBPcap recording among the shared
// fixtures repeated to 100 MB. The same file is then read by tshark
// (`tshark -r FILE -T fields -e frame.number`) in the same run, and the ratio
// of the two speeds is reported.
//
// The whole import (walk, decoding, pairing into transfers, events) is
// measured in MB/s and transfers/s, with the most memory it holds at once
// (the file included) as a multiple of the file's size; then the USBPcap
// export of those transfers.
//
// The recording is found at $POLLWICK_FIXTURES_DIR/captures, else in
// shared/fixtures/captures beside the checkout; without it the benchmarks
// are skipped with a message.
//
// POLLWICK_BENCH_SMOKE=1 uses the recording once (about 2.4 MB) and leaves
// tshark out.

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <new>
#include <system_error>

#include "bench_support.hpp"
#include "pollwick/capture_files/capture_bytes.hpp"
#include "pollwick/capture_files/capture_file_reader.hpp"
#include "pollwick/capture_files/capture_import_service.hpp"
#include "pollwick/capture_files/usbpcap_writer.hpp"
#include "pollwick/capture_files/container_parser.hpp"
#include "pollwick/capture_files/link_layer_decoders.hpp"
#include "pollwick/core/files.hpp"

// Every allocation is counted, so that the most memory an import holds at
// once can be reported.
namespace {
std::atomic<std::int64_t> liveBytes{0};
std::atomic<std::int64_t> peakBytes{0};

void* counted(void* p) {
  if (p == nullptr) throw std::bad_alloc();
  const auto now = liveBytes += static_cast<std::int64_t>(malloc_usable_size(p));
  std::int64_t peak = peakBytes.load();
  while (now > peak && !peakBytes.compare_exchange_weak(peak, now)) {
  }
  return p;
}

void release(void* p) noexcept {
  if (p == nullptr) return;
  liveBytes -= static_cast<std::int64_t>(malloc_usable_size(p));
  std::free(p);
}
}  // namespace

void* operator new(std::size_t n) { return counted(std::malloc(n == 0 ? 1 : n)); }
void* operator new[](std::size_t n) { return counted(std::malloc(n == 0 ? 1 : n)); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }

namespace pollwick {
namespace {

namespace fs = std::filesystem;

const std::size_t targetSize = bench::sized<std::size_t>(100u * 1000 * 1000, 1000 * 1000);

// Memory a long-running process has already touched stays with it, as after
// its first import; each iteration then measures the reader, not the
// kernel's first touch of fresh pages.
const bool heapKept = [] {
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  mallopt(M_MMAP_THRESHOLD, 64 << 20);
  // Large buffers (a whole file, an export) come from the heap too, so they
  // are not handed back to the system after each iteration.
  mallopt(M_MMAP_MAX, 0);
  return true;
}();

fs::path recordingPath() {
  const fs::path name = "captures/usbpcap-vendor-bulk.pcapng";
  if (const char* dir = std::getenv("POLLWICK_FIXTURES_DIR"); dir != nullptr && *dir != '\0') return dir / name;
  // ../shared/fixtures beside the checkout, which holds this file's folder
  // and, usually, the build folder.
  std::error_code error;
  for (fs::path start : {fs::path(__FILE__), fs::read_symlink("/proc/self/exe", error)}) {
    for (fs::path folder = start.parent_path(); folder.has_relative_path(); folder = folder.parent_path()) {
      const fs::path candidate = folder / "shared/fixtures" / name;
      if (fs::is_regular_file(candidate, error)) return candidate;
    }
  }
  return fs::path("../shared/fixtures") / name;
}

// The recording's section and interface blocks, then its other blocks
// repeated until the file holds at least `targetSize` bytes. Nothing when
// the recording is absent.
const std::optional<Bytes>& largeCapture() {
  static const std::optional<Bytes> bytes = []() -> std::optional<Bytes> {
    const fs::path path = recordingPath();
    std::error_code error;
    if (!fs::is_regular_file(path, error)) return std::nullopt;
    const Bytes recording = readFileLimited(path, std::uint64_t{1} << 30);
    // The packets start after the first block that is neither a section
    // header nor an interface description (a little-endian recording).
    std::size_t body = 0;
    while (body + 8 <= recording.size()) {
      const auto type = readUnsigned(recording, static_cast<std::int64_t>(body), 4, false).value_or(0);
      if (type != 0x0A0D0D0A && type != 1) break;
      body += readUnsigned(recording, static_cast<std::int64_t>(body) + 4, 4, false).value_or(recording.size());
    }
    Bytes out(recording.begin(), recording.begin() + static_cast<std::ptrdiff_t>(body));
    out.reserve(targetSize + recording.size());
    while (out.size() < targetSize) out.insert(out.end(), recording.begin() + static_cast<std::ptrdiff_t>(body),
                                                recording.end());
    return out;
  }();
  return bytes;
}

double ourBytesPerSecond = 0;

// One import: the walk, and every packet through its decoder.
std::int64_t walkAndDecode(ByteSpan file) {
  const CaptureContainer container = ContainerParser::parse(file);
  std::int64_t fragments = 0;
  for (const RawPacket& packet : container.packets) {
    const auto outcome = decodeRawPacket(packet);
    fragments += outcome && outcome->fragmentValue() != nullptr ? 1 : 0;
    benchmark::DoNotOptimize(outcome);
  }
  return fragments;
}

void reportFile(benchmark::State& state, const Bytes& file, std::int64_t fragments) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(file.size()));
  state.counters["file_MB"] = static_cast<double>(file.size()) / 1e6;
  state.counters["fragments"] = static_cast<double>(fragments);
}

// The first import of a process: every page it fills is fresh (the kernel's
// first touch of a page is slow on some virtual machines).
void BM_WalkAndDecodeFirstPass(benchmark::State& state) {
  const auto& file = largeCapture();
  if (!file) {
    state.SkipWithError(("the recording is not present at " + recordingPath().string()).c_str());
    return;
  }
  std::int64_t fragments = 0;
  for (auto _ : state) fragments = walkAndDecode(*file);
  reportFile(state, *file, fragments);
}
BENCHMARK(BM_WalkAndDecodeFirstPass)->Iterations(1)->Unit(benchmark::kMillisecond);

// Later imports, the memory of an earlier one already touched.
void BM_WalkAndDecode(benchmark::State& state) {
  const auto& file = largeCapture();
  if (!file) {
    state.SkipWithError(("the recording is not present at " + recordingPath().string()).c_str());
    return;
  }
  std::int64_t fragments = walkAndDecode(*file);  // warm-up, not timed
  for (auto _ : state) fragments = walkAndDecode(*file);
  reportFile(state, *file, fragments);
}
BENCHMARK(BM_WalkAndDecode)->Unit(benchmark::kMillisecond);

// The container walk alone.
void BM_Walk(benchmark::State& state) {
  const auto& file = largeCapture();
  if (!file) {
    state.SkipWithError(("the recording is not present at " + recordingPath().string()).c_str());
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(ContainerParser::parse(*file));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(file->size()));
}
BENCHMARK(BM_Walk)->Unit(benchmark::kMillisecond);

// Our best of five imports, for the comparison with tshark below.
void BM_WalkAndDecodeBestOfFive(benchmark::State& state) {
  const auto& file = largeCapture();
  if (!file) {
    state.SkipWithError("the recording is not present");
    return;
  }
  double best = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(walkAndDecode(*file));
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    state.SetIterationTime(took.count());
    best = std::max(best, static_cast<double>(file->size()) / took.count());
  }
  ourBytesPerSecond = best;
  state.counters["best_MB_per_s"] = best / 1e6;
}
BENCHMARK(BM_WalkAndDecodeBestOfFive)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

// tshark on the same file, and how many times faster we are.
void BM_TsharkFrameNumbers(benchmark::State& state) {
  const auto& file = largeCapture();
  if (!file) {
    state.SkipWithError("the recording is not present");
    return;
  }
  if (std::system("command -v tshark >/dev/null 2>&1") != 0) {
    state.SkipWithError("tshark is not installed");
    return;
  }
  const fs::path folder = makePrivateTemporaryFolder("pollwick-bench-");
  const fs::path path = folder / "large.pcapng";
  writeFileAtomically(path, ByteSpan(*file));
  const std::string command = "HOME='" + folder.string() + "' tshark -n -r '" + path.string() +
                              "' -T fields -e frame.number >/dev/null 2>&1";
  double best = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const int status = std::system(command.c_str());
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    if (status != 0) {
      state.SkipWithError("tshark failed");
      break;
    }
    state.SetIterationTime(took.count());
    best = std::max(best, static_cast<double>(file->size()) / took.count());
  }
  std::error_code ignored;
  fs::remove_all(folder, ignored);
  state.counters["tshark_MB_per_s"] = best / 1e6;
  if (best > 0 && ourBytesPerSecond > 0) state.counters["ours_vs_tshark"] = ourBytesPerSecond / best;
}
// tshark takes seconds over the file: listed only outside the smoke run.
const bool tsharkListed =
    bench::smokeRun() ||
    benchmark::RegisterBenchmark("BM_TsharkFrameNumbers", BM_TsharkFrameNumbers)
            ->UseManualTime()
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond) != nullptr;

void reportTransfers(benchmark::State& state, std::size_t bytes, std::size_t transfers) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes));
  state.counters["transfers"] = static_cast<double>(transfers);
  state.counters["transfers_per_s"] = benchmark::Counter(static_cast<double>(transfers) * state.iterations(),
                                                         benchmark::Counter::kIsRate);
}

// The whole import of the file in memory: walk, decoding, pairing, events.
// peak_x_file: the most memory held at once during the import, the file
// itself included, over the file's size.
void BM_Import(benchmark::State& state) {
  const auto& file = largeCapture();
  if (!file) {
    state.SkipWithError("the recording is not present");
    return;
  }
  std::size_t transfers = 0;
  double peak = 0;
  for (auto _ : state) {
    const std::int64_t before = liveBytes.load();
    peakBytes = before;
    const CaptureFileImport import = CaptureFileReader::read(*file, "large.pcapng");
    transfers = import.events.size();
    peak = std::max(peak, static_cast<double>(peakBytes.load() - before + static_cast<std::int64_t>(file->size())));
  }
  reportTransfers(state, file->size(), transfers);
  state.counters["peak_x_file"] = peak / static_cast<double>(file->size());
}
BENCHMARK(BM_Import)->Unit(benchmark::kMillisecond);
// The first import of a process (run it alone: --benchmark_filter=ImportFirstPass),
// every page of its memory fresh.
void BM_ImportFirstPass(benchmark::State& state) { BM_Import(state); }
BENCHMARK(BM_ImportFirstPass)->Iterations(1)->Unit(benchmark::kMillisecond);

// The same through the import service from a file on disk (read(2) of the
// whole file, then the import).
void BM_ImportFile(benchmark::State& state) {
  const auto& file = largeCapture();
  if (!file) {
    state.SkipWithError("the recording is not present");
    return;
  }
  const fs::path folder = makePrivateTemporaryFolder("pollwick-bench-");
  const fs::path path = folder / "large.pcapng";
  writeFileAtomically(path, ByteSpan(*file));
  std::size_t transfers = 0;
  double peak = 0;
  for (auto _ : state) {
    const std::int64_t before = liveBytes.load();
    peakBytes = before;
    transfers = CaptureImportService::importFileNow(path, CaptureImportLimits::standard()).events.size();
    peak = std::max(peak, static_cast<double>(peakBytes.load() - before));
  }
  std::error_code ignored;
  fs::remove_all(folder, ignored);
  reportTransfers(state, file->size(), transfers);
  state.counters["peak_x_file"] = peak / static_cast<double>(file->size());
}
BENCHMARK(BM_ImportFile)->Unit(benchmark::kMillisecond);

// The USBPcap export of the imported transfers; MB/s of the file written.
void BM_WriteUSBPcap(benchmark::State& state) {
  const auto& file = largeCapture();
  if (!file) {
    state.SkipWithError("the recording is not present");
    return;
  }
  const CaptureFileImport import = CaptureFileReader::read(*file, "large.pcapng");
  std::size_t written = 0;
  double peak = 0;
  for (auto _ : state) {
    const std::int64_t before = liveBytes.load();
    peakBytes = before;
    const Bytes out = USBPcapWriter::write(import.events, "benchmark");
    written = out.size();
    peak = std::max(peak, static_cast<double>(peakBytes.load() - before));
  }
  reportTransfers(state, written, import.events.size());
  state.counters["file_MB"] = static_cast<double>(written) / 1e6;
  state.counters["peak_x_output"] = peak / static_cast<double>(written);
}
BENCHMARK(BM_WriteUSBPcap)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace pollwick
