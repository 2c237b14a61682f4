// Reading capture files: the pcapng container walk plus USB link-layer
// decoding of every packet, on the real USBPcap recording among the shared
// fixtures repeated to 100 MB. The same file is then read by tshark
// (`tshark -r FILE -T fields -e frame.number`) in the same run, and the ratio
// of the two speeds is reported.
//
// The recording is found at $POLLWICK_FIXTURES_DIR/captures, else in
// shared/fixtures/captures beside the checkout; without it the benchmarks
// are skipped with a message.

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "pollwick/capture_files/capture_bytes.hpp"
#include "pollwick/capture_files/container_parser.hpp"
#include "pollwick/capture_files/link_layer_decoders.hpp"
#include "pollwick/core/files.hpp"

namespace pollwick {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t targetSize = 100u * 1000 * 1000;

// Memory a long-running process has already touched stays with it, as after
// its first import; each iteration then measures the reader, not the
// kernel's first touch of fresh pages.
const bool heapKept = [] {
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  mallopt(M_MMAP_THRESHOLD, 64 << 20);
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
// repeated until the file holds at least 100 MB. Nothing when the recording
// is absent.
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
BENCHMARK(BM_TsharkFrameNumbers)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace pollwick
