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
// Beside it, a mix of small transfers that the benchmark writes itself
// (pcapng of Linux usbmon records: several devices with interrupt IN of 8 to
// 64 bytes, control requests, some bulk; about 100 MB) is imported from
// memory, from its file, and as a whole process of its own beside tshark, with
// the peak memory (largest resident set) of both processes.
//
// POLLWICK_BENCH_SMOKE=1 uses the recording once (about 2.4 MB), a mix of
// about 1 MB, and leaves tshark out.
//
// The binary is also its own helper for the process measurements:
//   bench_capture_files --peak-of [--quiet] PROGRAM ARGS...
// runs the program in a child and prints "peak_kb N" (its largest resident
// set, from wait4), and
//   bench_capture_files --import FILE
// imports the file through the import service and prints the transfers and
// the bytes the import still holds once it is done (the events). Measuring
// from a helper of its own keeps the benchmark's own memory, which a forked
// child would share and have counted, out of the figure.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>
#include <random>
#include <string>
#include <system_error>
#include <vector>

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
// The standard library's temporary buffers (a stable sort's) take the
// nothrow forms: counted alike, so the deletes above free what malloc gave.
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  void* p = std::malloc(n == 0 ? 1 : n);
  if (p != nullptr) (void)counted(p);
  return p;
}
void* operator new[](std::size_t n, const std::nothrow_t& tag) noexcept { return operator new(n, tag); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }

namespace pollwick {
namespace {

namespace fs = std::filesystem;

const std::size_t targetSize = bench::sized<std::size_t>(100u * 1000 * 1000, 1000 * 1000);

// Memory a long-running process has already touched stays with it, as after
// its first import; each iteration then measures the reader, not the
// kernel's first touch of fresh pages.
// Helper processes (see above) keep the allocator's defaults.
const bool heapKept = [] {
  if (std::getenv("POLLWICK_BENCH_HELPER") != nullptr) return false;
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  mallopt(M_MMAP_THRESHOLD, 64 << 20);
  // Large buffers (a whole file, an export) come from the heap too, so they
  // are not handed back to the system after each iteration.
  mallopt(M_MMAP_MAX, 0);
  return true;
}();

fs::path recordingPath() { return bench::sharedFixture("captures/usbpcap-vendor-bulk.pcapng"); }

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
    bench::skipForWant(state, "the recording is not present at " + recordingPath().string());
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
    bench::skipForWant(state, "the recording is not present at " + recordingPath().string());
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
    bench::skipForWant(state, "the recording is not present at " + recordingPath().string());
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
    bench::skipForWant(state, "the recording is not present");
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
    bench::skipForWant(state, "the recording is not present");
    return;
  }
  if (std::system("command -v tshark >/dev/null 2>&1") != 0) {
    bench::skipForWant(state, "tshark is not installed");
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
    bench::skipForWant(state, "the recording is not present");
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
    bench::skipForWant(state, "the recording is not present");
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
    bench::skipForWant(state, "the recording is not present");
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

// ---- The small-transfer mix ----

void putLE(Bytes& out, std::uint64_t value, int width) {
  for (int i = 0; i < width; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// Writes pcapng blocks of Linux usbmon records (link type 220, 64-byte
// headers, microsecond times).
class MixWriter {
 public:
  explicit MixWriter(std::size_t reserve) {
    out_.reserve(reserve + 4096);
    // Section header: byte-order magic, version 1.0, section length unknown.
    block(0x0A0D0D0A, [&] {
      putLE(out_, 0x1A2B3C4D, 4);
      putLE(out_, 1, 2);
      putLE(out_, 0, 2);
      putLE(out_, ~std::uint64_t{0}, 8);
    });
    // Interface description: usbmon with its memory-mapped header, no snap
    // length.
    block(1, [&] {
      putLE(out_, 220, 2);
      putLE(out_, 0, 2);
      putLE(out_, 0, 4);
    });
  }

  struct Record {
    std::uint64_t urb = 0;
    char event = 'S';
    std::uint8_t type = 1;  // 0 isochronous, 1 interrupt, 2 control, 3 bulk
    std::uint8_t endpoint = 0x81;
    std::uint8_t device = 1;
    std::uint16_t bus = 1;
    std::optional<std::array<std::uint8_t, 8>> setup;
    std::uint32_t length = 0;  // requested (submit) or actual (completion)
    std::uint32_t data = 0;    // payload bytes in the record
  };

  void packet(const Record& r) {
    time_ += 40 + random_() % 400;  // microseconds
    const std::uint32_t captured = 64 + r.data;
    block(6, [&] {
      putLE(out_, 0, 4);
      putLE(out_, time_ >> 32, 4);
      putLE(out_, time_ & 0xFFFFFFFF, 4);
      putLE(out_, captured, 4);
      putLE(out_, captured, 4);
      putLE(out_, r.urb, 8);
      out_.push_back(static_cast<std::uint8_t>(r.event));
      out_.push_back(r.type);
      out_.push_back(r.endpoint);
      out_.push_back(r.device);
      putLE(out_, r.bus, 2);
      out_.push_back(r.setup ? 0 : '-');
      out_.push_back(r.data > 0 ? 0 : '<');
      putLE(out_, time_ / 1000000, 8);
      putLE(out_, time_ % 1000000, 4);
      putLE(out_, r.event == 'S' ? static_cast<std::uint32_t>(-115) : 0, 4);  // -EINPROGRESS, then success
      putLE(out_, r.length, 4);
      putLE(out_, r.data, 4);
      if (r.setup) {
        out_.insert(out_.end(), r.setup->begin(), r.setup->end());
      } else {
        putLE(out_, 0, 8);
      }
      putLE(out_, r.type == 1 ? 8 : 0, 4);  // interval
      putLE(out_, 0, 4);
      putLE(out_, 0, 4);
      putLE(out_, 0, 4);
      for (std::uint32_t i = 0; i < r.data; ++i) out_.push_back(static_cast<std::uint8_t>(random_()));
      while (out_.size() % 4 != 0) out_.push_back(0);
    });
  }

  std::uint32_t next(std::uint32_t below) { return static_cast<std::uint32_t>(random_() % below); }
  std::size_t size() const { return out_.size(); }
  Bytes take() { return std::move(out_); }

 private:
  template <class Body>
  void block(std::uint32_t type, const Body& body) {
    const std::size_t start = out_.size();
    putLE(out_, type, 4);
    putLE(out_, 0, 4);  // filled below
    body();
    const auto length = static_cast<std::uint32_t>(out_.size() - start + 4);
    putLE(out_, length, 4);
    for (int i = 0; i < 4; ++i) out_[start + 4 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(length >> (8 * i));
  }

  Bytes out_;
  std::uint64_t time_ = 1767225600ull * 1000000;  // 2026-01-01
  std::mt19937_64 random_{20261216};
};

// Five devices on two buses: each keeps one interrupt IN request pending
// (resubmitted with the same URB as soon as it completes with 8 to 64
// bytes), with control requests in between (GET_DESCRIPTOR, GET_REPORT,
// SET_REPORT, SET_IDLE) and bulk transfers of up to 512 bytes on one of
// them.
const Bytes& smallTransferMix() {
  static const Bytes bytes = [] {
    const std::size_t target = bench::sized<std::size_t>(100u * 1000 * 1000, 1000 * 1000);
    MixWriter w(target);
    struct Device {
      std::uint16_t bus;
      std::uint8_t address;
      std::uint8_t interruptSize;
      std::uint64_t interruptURB;
    };
    std::vector<Device> devices;
    for (std::uint8_t i = 0; i < 5; ++i) {
      devices.push_back({static_cast<std::uint16_t>(1 + i / 3), static_cast<std::uint8_t>(2 + i),
                         static_cast<std::uint8_t>(8u << (i % 4)), 0xFFFF888012340000ull + 0x1000u * i});
      w.packet({devices.back().interruptURB, 'S', 1, 0x81, devices.back().address, devices.back().bus, {},
                devices.back().interruptSize, 0});
    }
    std::uint64_t controlURB = 0xFFFF888056780000ull;
    while (w.size() < target) {
      const Device& d = devices[w.next(static_cast<std::uint32_t>(devices.size()))];
      const std::uint32_t kind = w.next(100);
      if (kind < 70) {
        // The pending interrupt IN completes and is sent again.
        const std::uint32_t n = 8 + w.next(d.interruptSize - 7u);
        w.packet({d.interruptURB, 'C', 1, 0x81, d.address, d.bus, {}, n, n});
        w.packet({d.interruptURB, 'S', 1, 0x81, d.address, d.bus, {}, d.interruptSize, 0});
      } else if (kind < 92) {
        controlURB += 0x100;
        const std::uint64_t urb = 0xFFFF888056780000ull + (controlURB & 0xFFFF);
        const std::uint32_t request = w.next(4);
        if (request < 2) {
          // GET_DESCRIPTOR (string) or GET_REPORT: IN data.
          const std::uint32_t n = 8 + w.next(57);
          const std::array<std::uint8_t, 8> setup =
              request == 0 ? std::array<std::uint8_t, 8>{0x80, 0x06, 0x02, 0x03, 0x09, 0x04, 0xFF, 0x00}
                           : std::array<std::uint8_t, 8>{0xA1, 0x01, 0x00, 0x01, 0x00, 0x00, 0x40, 0x00};
          w.packet({urb, 'S', 2, 0x80, d.address, d.bus, setup, setup[6], 0});
          w.packet({urb, 'C', 2, 0x80, d.address, d.bus, {}, n, n});
        } else if (request == 2) {
          // SET_REPORT: OUT data.
          const std::uint32_t n = 8 + w.next(25);
          const std::array<std::uint8_t, 8> setup{0x21, 0x09, 0x00, 0x02, 0x00, 0x00, static_cast<std::uint8_t>(n), 0x00};
          w.packet({urb, 'S', 2, 0x00, d.address, d.bus, setup, n, n});
          w.packet({urb, 'C', 2, 0x00, d.address, d.bus, {}, n, 0});
        } else {
          // SET_IDLE: no data stage.
          const std::array<std::uint8_t, 8> setup{0x21, 0x0A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
          w.packet({urb, 'S', 2, 0x00, d.address, d.bus, setup, 0, 0});
          w.packet({urb, 'C', 2, 0x00, d.address, d.bus, {}, 0, 0});
        }
      } else {
        // Bulk on the last device: 64 to 512 bytes out, then in.
        const Device& bulk = devices.back();
        const std::uint64_t urb = 0xFFFF8880AA000000ull + (w.next(16) << 8);
        const std::uint32_t n = 64 + w.next(449);
        if (kind % 2 == 0) {
          w.packet({urb, 'S', 3, 0x02, bulk.address, bulk.bus, {}, n, n});
          w.packet({urb, 'C', 3, 0x02, bulk.address, bulk.bus, {}, n, 0});
        } else {
          w.packet({urb, 'S', 3, 0x82, bulk.address, bulk.bus, {}, 512, 0});
          w.packet({urb, 'C', 3, 0x82, bulk.address, bulk.bus, {}, n, n});
        }
      }
    }
    return w.take();
  }();
  return bytes;
}

// One file on disk for the benchmarks that read from a file, removed at
// exit.
class BenchFile {
 public:
  BenchFile(const Bytes& bytes, const char* name)
      : folder_(makePrivateTemporaryFolder("pollwick-bench-")), path_(folder_ / name) {
    writeFileAtomically(path_, ByteSpan(bytes));
  }
  ~BenchFile() {
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }
  BenchFile(const BenchFile&) = delete;
  BenchFile& operator=(const BenchFile&) = delete;
  const fs::path& path() const { return path_; }
  const fs::path& folder() const { return folder_; }

 private:
  fs::path folder_;
  fs::path path_;
};

const BenchFile& mixFile() {
  static const BenchFile file(smallTransferMix(), "mix.pcapng");
  return file;
}

const BenchFile& largeFile() {
  static const BenchFile file(*largeCapture(), "large.pcapng");
  return file;
}

// The whole import of the mix in memory. One import before the timed ones,
// here and from the file below, so that both find the memory of the events
// already touched once.
void BM_ImportMix(benchmark::State& state) {
  const Bytes& file = smallTransferMix();
  std::size_t transfers = CaptureFileReader::read(file, "mix.pcapng").events.size();
  for (auto _ : state) transfers = CaptureFileReader::read(file, "mix.pcapng").events.size();
  reportTransfers(state, file.size(), transfers);
  state.counters["file_MB"] = static_cast<double>(file.size()) / 1e6;
}
BENCHMARK(BM_ImportMix)->MinTime(bench::sized(2.0, 0.05))->Unit(benchmark::kMillisecond);

// The same through the import service from its file.
void BM_ImportMixFile(benchmark::State& state) {
  const Bytes& file = smallTransferMix();
  const fs::path& path = mixFile().path();
  std::size_t transfers = CaptureImportService::importFileNow(path, CaptureImportLimits::standard()).events.size();
  for (auto _ : state) {
    transfers = CaptureImportService::importFileNow(path, CaptureImportLimits::standard()).events.size();
  }
  reportTransfers(state, file.size(), transfers);
}
BENCHMARK(BM_ImportMixFile)->MinTime(bench::sized(2.0, 0.05))->Unit(benchmark::kMillisecond);

// ---- Whole processes ----

struct ProcessRun {
  double seconds = 0;
  long peakKilobytes = 0;
  std::string output;  // the helper's and, unless quiet, the program's
  bool ok = false;
};

// Runs `program` through this binary's --peak-of helper.
ProcessRun runMeasured(const std::vector<std::string>& program, bool quiet,
                       const std::vector<std::string>& environment = {}) {
  std::vector<std::string> arguments{"bench_capture_files", "--peak-of"};
  if (quiet) arguments.emplace_back("--quiet");
  arguments.insert(arguments.end(), program.begin(), program.end());
  std::vector<char*> argv;
  for (std::string& a : arguments) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env{"POLLWICK_BENCH_HELPER=1"};
  for (const std::string& e : environment) env.push_back(e);
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, "HOME=", 5) != 0 || environment.empty()) env.emplace_back(*e);
  }
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  ProcessRun run;
  int pipeFDs[2];
  if (::pipe2(pipeFDs, O_CLOEXEC) != 0) return run;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFDs[1], 1);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeFDs[1]);
  if (spawned == 0) {
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::read(pipeFDs[0], buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      run.output.append(buffer, static_cast<std::size_t>(n));
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    run.seconds = took.count();
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  ::close(pipeFDs[0]);
  if (const auto at = run.output.find("peak_kb "); at != std::string::npos) {
    run.peakKilobytes = std::strtol(run.output.c_str() + at + 8, nullptr, 10);
  }
  return run;
}

long numberAfter(const std::string& text, const std::string& label) {
  const auto at = text.find(label + " ");
  return at == std::string::npos ? 0 : std::strtol(text.c_str() + at + label.size() + 1, nullptr, 10);
}

struct ProcessFigures {
  double ourSeconds = 0;
  long ourPeakKilobytes = 0;
};
ProcessFigures mixFigures;
ProcessFigures largeFigures;

// Our import of a file as a process of its own: best wall time of three,
// its peak resident set, and the part of it the events hold.
void importProcess(benchmark::State& state, const fs::path& path, std::size_t size, ProcessFigures& figures) {
  double best = 0;
  long peak = 0;
  long held = 0;
  long transfers = 0;
  for (auto _ : state) {
    const ProcessRun run = runMeasured({"/proc/self/exe", "--import", path.string()}, false);
    if (!run.ok) {
      state.SkipWithError(("the import helper failed: " + run.output).c_str());
      return;
    }
    state.SetIterationTime(run.seconds);
    if (best == 0 || run.seconds < best) best = run.seconds;
    peak = std::max(peak, run.peakKilobytes);
    held = numberAfter(run.output, "held_bytes");
    transfers = numberAfter(run.output, "transfers");
  }
  figures = {best, peak};
  state.counters["file_MB"] = static_cast<double>(size) / 1e6;
  state.counters["MB_per_s"] = static_cast<double>(size) / best / 1e6;
  state.counters["peak_MB"] = static_cast<double>(peak) * 1024 / 1e6;
  state.counters["peak_x_file"] = static_cast<double>(peak) * 1024 / static_cast<double>(size);
  state.counters["events_MB"] = static_cast<double>(held) / 1e6;
  state.counters["transfers"] = static_cast<double>(transfers);
  if (transfers > 0) state.counters["bytes_per_event"] = static_cast<double>(held) / static_cast<double>(transfers);
}

// tshark over the same file as a process: best wall time of the runs, its
// peak resident set, and how ours compares.
void tsharkProcess(benchmark::State& state, const BenchFile& file, std::size_t size, const ProcessFigures& ours) {
  if (std::system("command -v tshark >/dev/null 2>&1") != 0) {
    bench::skipForWant(state, "tshark is not installed");
    return;
  }
  double best = 0;
  long peak = 0;
  for (auto _ : state) {
    const ProcessRun run = runMeasured(
        {"tshark", "-n", "-r", file.path().string(), "-T", "fields", "-e", "frame.number"}, true,
        {"HOME=" + file.folder().string()});
    if (!run.ok) {
      state.SkipWithError("tshark failed");
      return;
    }
    state.SetIterationTime(run.seconds);
    if (best == 0 || run.seconds < best) best = run.seconds;
    peak = std::max(peak, run.peakKilobytes);
  }
  state.counters["file_MB"] = static_cast<double>(size) / 1e6;
  state.counters["tshark_s"] = best;
  state.counters["tshark_peak_MB"] = static_cast<double>(peak) * 1024 / 1e6;
  if (ours.ourSeconds > 0) {
    state.counters["ours_s"] = ours.ourSeconds;
    state.counters["ours_vs_tshark"] = best / ours.ourSeconds;
    state.counters["ours_peak_MB"] = static_cast<double>(ours.ourPeakKilobytes) * 1024 / 1e6;
    state.counters["peak_ours_vs_tshark"] =
        static_cast<double>(ours.ourPeakKilobytes) / static_cast<double>(std::max(peak, 1L));
  }
}

void BM_ImportMixProcess(benchmark::State& state) {
  importProcess(state, mixFile().path(), smallTransferMix().size(), mixFigures);
}
BENCHMARK(BM_ImportMixProcess)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_ImportLargeProcess(benchmark::State& state) {
  if (!largeCapture()) {
    bench::skipForWant(state, "the recording is not present");
    return;
  }
  importProcess(state, largeFile().path(), largeCapture()->size(), largeFigures);
}
BENCHMARK(BM_ImportLargeProcess)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_TsharkMixProcess(benchmark::State& state) {
  tsharkProcess(state, mixFile(), smallTransferMix().size(), mixFigures);
}
void BM_TsharkLargeProcess(benchmark::State& state) {
  if (!largeCapture()) {
    bench::skipForWant(state, "the recording is not present");
    return;
  }
  tsharkProcess(state, largeFile(), largeCapture()->size(), largeFigures);
}
// tshark takes seconds over each file: listed only outside the smoke run.
const bool tsharkProcessesListed =
    bench::smokeRun() ||
    (benchmark::RegisterBenchmark("BM_TsharkMixProcess", BM_TsharkMixProcess)
             ->UseManualTime()
             ->Iterations(2)
             ->Unit(benchmark::kMillisecond) != nullptr &&
     benchmark::RegisterBenchmark("BM_TsharkLargeProcess", BM_TsharkLargeProcess)
             ->UseManualTime()
             ->Iterations(2)
             ->Unit(benchmark::kMillisecond) != nullptr);

// --peak-of [--quiet] PROGRAM ARGS...: the program in a child of this
// small process, so that the child's largest resident set is its own.
int peakOf(int argc, char** argv) {
  int first = 2;
  const bool quiet = argc > first && std::strcmp(argv[first], "--quiet") == 0;
  if (quiet) ++first;
  if (first >= argc) return 2;
  const pid_t pid = ::fork();
  if (pid < 0) return 2;
  if (pid == 0) {
    if (quiet) {
      const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
      ::dup2(null, 1);
      ::dup2(null, 2);
    }
    ::execvp(argv[first], argv + first);
    std::_Exit(127);
  }
  int status = 0;
  struct rusage usage {};
  while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  std::printf("peak_kb %ld\n", usage.ru_maxrss);
  std::fflush(stdout);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 3;
}

// --import FILE: one import, and what it holds afterwards.
int importOnce(const char* path) {
  const std::int64_t before = liveBytes.load();
  const CaptureFileImport import = CaptureImportService::importFileNow(path, CaptureImportLimits::standard());
  std::printf("transfers %zu\nheld_bytes %lld\n", import.events.size(),
              static_cast<long long>(liveBytes.load() - before));
  std::fflush(stdout);
  return 0;
}

}  // namespace
}  // namespace pollwick

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "--peak-of") == 0) return pollwick::peakOf(argc, argv);
  if (argc == 3 && std::strcmp(argv[1], "--import") == 0) return pollwick::importOnce(argv[2]);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
