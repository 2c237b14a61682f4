// The Remote Lab wire: the frame decoder over a received stream, and a
// device list written and read as a JSON payload.
//
//   BM_DecodeTinyFrames   100,000 frames of 8 to 40 bytes, appended in reads
//                         of 262,144 bytes, every frame taken after each read
//   BM_DecodeLargeFrames  16 frames of 4 MiB, the same way
//   BM_Memcpy*            memcpy of the same streams, read by read, into a
//                         buffer of their size: `of_memcpy` on the decoder's
//                         rows is its rate over memcpy's in the same run (the
//                         decoder copies each byte twice: into its buffer and
//                         into the frame's payload)
//   BM_DeviceListWrite    `jsonPayload` of a DeviceList of 256 devices
//   BM_DeviceListRead     `fromJSONPayload` of that payload
//   BM_DeviceListParseOnly  the JSON codec's parse of that payload alone: the
//                         floor under BM_DeviceListRead
//   BM_DeviceListPlainParse nlohmann-json's own parse of it, without the
//                         codec's checks, for comparison (the codec has a
//                         parser of its own)
//   BM_FileListReply{Write,Read}  a file list of 2000 entries
//   BM_DirectAnalysisReply{Write,Read}  a Direct Analysis reply at the
//                         snapshot's bounds (500 activity entries, 500 steps
//                         of 512 bytes)
//
// Counters on the device list and payload rows: `python_s` is Python's
// json.dumps (compact) or json.loads of the same text in the same run,
// `of_python` this row's time over Python's.
//
//   BM_LZFSEDecode/<name>  the LZFSE decoder over the shared reference
//                         streams mixed-1m and text-300k; `MB_per_s` of
//                         output, beside the decode speed that `zstd -b1`
//                         and `lz4 -b1` report for the same input in the
//                         same run (`zstd_MB_per_s`, `lz4_MB_per_s`,
//                         `of_zstd` = ours over zstd's)
//   BM_BatchEncodeTypical  `EventBatchCodec::frame` of 4096 events of about
//                         100 bytes (64-byte payloads); `events_per_s`
//   BM_BatchDecodeTypical  `EventBatchCodec::decode` of that frame
//   BM_TLSHandshake       full TLS 1.2 PSK handshakes over a socket pair,
//                         both ends pumped from one thread;
//                         `handshakes_per_s`
//   BM_TLSFrameThroughput 16 KiB frames from one FramedConnection to
//                         another over loopback TCP, both ends on one serial
//                         executor; `MB_per_s` (wall time) and
//                         `MB_per_cpu_s` (the process's CPU time) beside
//                         `openssl speed -evp chacha20-poly1305` at 16 KiB
//                         (`openssl_speed_MB_per_s`, 0 in the smoke run;
//                         per CPU second, as openssl measures), their ratio
//                         `of_openssl` and the wall-time one `of_openssl_wall`
//   BM_TLSRecordLayer     beside it, 1 MiB a round in 16 KiB records through
//                         both ends of a TLS connection over an in-memory BIO
//                         pair, one thread: OpenSSL's record layer alone, the
//                         ceiling of the row above (`MB_per_cpu_s`,
//                         `of_openssl`)
//   BM_TLSOpenSSLSockets  the same through OpenSSL's own socket BIOs over a
//                         loopback TCP pair: TLS over the same sockets
//                         without the framed connection
//   BM_BatchEncode4MiB     a batch of 64 events of 64 KiB payloads (4 MiB)
//   BM_BatchDecode4MiB     its decode
//
//   BM_TransferValidate    `TransferManifest::validate` of 4096 files with
//                         paths of 200 bytes (folders with umlauts, so the
//                         lower-casing and the character checks leave ASCII);
//                         `python_s` is Python's `str.lower()` of the same
//                         paths into a set plus `unicodedata.category` of
//                         every character, `of_python` ours over Python's
//   BM_ChunkEncode1MiB     `TransferChunk::encoded` of 1 MiB of data
//   BM_ChunkDecode1MiB     `TransferChunk::decode` of that payload; both with
//                         `of_memcpy` = the rate over memcpy of 1 MiB into a
//                         warm buffer in the same run
//
// POLLWICK_BENCH_SMOKE=1 shrinks the streams and leaves Python, zstd and
// lz4 out.

#include <benchmark/benchmark.h>
#include <openssl/ssl.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <condition_variable>
#include <mutex>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "pollwick/core/json_impl.hpp"

#include "bench_support.hpp"
#include "external_tools.hpp"
#include "loopback_pair.hpp"
#include "stream_events.hpp"

#include "../tests/usb_devices/usb_device_builders.hpp"
#include "pollwick/remote_lzfse/lzfse.hpp"
#include "pollwick/remote_wire/device_messages.hpp"
#include "pollwick/remote_wire/direct_analysis.hpp"
#include "pollwick/remote_wire/file_lists.hpp"
#include "pollwick/remote_wire/event_batch.hpp"
#include "pollwick/remote_wire/frame.hpp"
#include "pollwick/remote_wire/framed_connection.hpp"
#include "pollwick/remote_wire/json_payload.hpp"
#include "pollwick/remote_wire/local_network.hpp"
#include "pollwick/remote_wire/transfer_chunk.hpp"
#include "pollwick/remote_wire/transfer_manifest.hpp"

namespace pollwick {
namespace {

constexpr std::size_t readSize = 262'144;

// Freed memory stays with the process, as in a long-lived connection.
const bool heapKept = bench::keepFreedMemory();

Bytes stream(int frames, std::size_t (*size)(int)) {
  Bytes out;
  for (int i = 0; i < frames; ++i) {
    const Bytes encoded =
        Frame(static_cast<std::uint8_t>(1 + i % 28), {}, Bytes(size(i), static_cast<std::uint8_t>(i))).encoded();
    out.insert(out.end(), encoded.begin(), encoded.end());
  }
  return out;
}

const Bytes& tinyStream() {
  static const Bytes s = stream(bench::sized(100'000, 1'000), [](int i) { return std::size_t(8 + (i * 7) % 33); });
  return s;
}

const Bytes& largeStream() {
  static const Bytes s = stream(bench::sized(16, 2), [](int) { return std::size_t(Frame::maxPayload); });
  return s;
}

double seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

// `s` copied read by read into `into`, a buffer of its size.
void copyByReads(const Bytes& s, Bytes& into) {
  for (std::size_t at = 0; at < s.size(); at += readSize) {
    std::memcpy(into.data() + at, s.data() + at, std::min(readSize, s.size() - at));
  }
  benchmark::DoNotOptimize(into.data());
  benchmark::ClobberMemory();
}

// Seconds per copy of `s` by `copyByReads`.
double memcpySeconds(const Bytes& s) {
  Bytes into(s.size());
  copyByReads(s, into);  // the destination's pages are touched before timing
  const int rounds = 5;
  const auto start = std::chrono::steady_clock::now();
  for (int r = 0; r < rounds; ++r) copyByReads(s, into);
  return seconds(std::chrono::steady_clock::now() - start) / rounds;
}

void decode(benchmark::State& state, const Bytes& s) {
  benchmark::DoNotOptimize(heapKept);
  const double memcpy = memcpySeconds(s);
  double total = 0;
  std::size_t frames = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    FrameDecoder decoder;
    frames = 0;
    for (std::size_t at = 0; at < s.size(); at += readSize) {
      decoder.append(ByteSpan(s).subspan(at, std::min(readSize, s.size() - at)));
      while (auto frame = decoder.next()) {
        benchmark::DoNotOptimize(frame->payload.data());
        ++frames;
      }
    }
    total += seconds(std::chrono::steady_clock::now() - start);
  }
  const double mine = total / static_cast<double>(state.iterations());
  state.counters["frames"] = static_cast<double>(frames);
  state.counters["of_memcpy"] = memcpy / mine;
  state.SetBytesProcessed(static_cast<std::int64_t>(s.size()) * state.iterations());
}

void memcpyRow(benchmark::State& state, const Bytes& s) {
  Bytes into(s.size());
  for (auto _ : state) copyByReads(s, into);
  state.SetBytesProcessed(static_cast<std::int64_t>(s.size()) * state.iterations());
}

void BM_DecodeTinyFrames(benchmark::State& state) { decode(state, tinyStream()); }
void BM_MemcpyTinyFrames(benchmark::State& state) { memcpyRow(state, tinyStream()); }
void BM_DecodeLargeFrames(benchmark::State& state) { decode(state, largeStream()); }
void BM_MemcpyLargeFrames(benchmark::State& state) { memcpyRow(state, largeStream()); }

// 256 devices of two to four interfaces, with their texts and numbers varied.
DeviceList deviceList() {
  DeviceList list;
  list.revision = 77;
  for (int i = 0; i < 256; ++i) {
    USBDevice d = testing::vendorDevice();
    d.id = 4'294'971'234u + static_cast<std::uint64_t>(i);
    d.product = "Widget " + std::to_string(i);
    d.serialNumber = "SN-" + std::to_string(i * 7919);
    d.locationID = std::uint32_t(0x01100000u + static_cast<std::uint32_t>(i) * 0x1000u);
    d.firstSeen = Date{800'000'000.0 + i * 0.125};
    for (int k = 1; k < 2 + i % 3; ++k) {
      USBInterfaceInfo extra = d.interfaces.front();
      extra.id += static_cast<std::uint64_t>(k);
      extra.number = static_cast<std::uint8_t>(k);
      extra.hidReportDescriptor.reset();
      d.interfaces.push_back(extra);
    }
    list.devices.push_back(std::move(d));
  }
  return list;
}

constexpr const char* pythonScript = R"(import json, sys, time
text = open(sys.argv[1], encoding='utf-8').read()
rounds = 200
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

struct DeviceListSetup {
  DeviceList list = deviceList();
  Bytes payload = jsonPayload(list);
  std::pair<double, double> python = pythonTimes(payload);
  double pythonLoads = python.first;
  double pythonDumps = python.second;
};

const DeviceListSetup& deviceSetup() {
  static const DeviceListSetup s;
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

void BM_DeviceListWrite(benchmark::State& state) {
  benchmark::DoNotOptimize(heapKept);
  const auto& s = deviceSetup();
  againstPython(state, s.pythonDumps, s.payload, [&] { benchmark::DoNotOptimize(jsonPayload(s.list).size()); });
}

void BM_DeviceListRead(benchmark::State& state) {
  const auto& s = deviceSetup();
  againstPython(state, s.pythonLoads, s.payload,
                [&] { benchmark::DoNotOptimize(fromJSONPayload<DeviceList>(s.payload).devices.size()); });
}

// The codec's parse of the payload alone.
void BM_DeviceListParseOnly(benchmark::State& state) {
  const auto& s = deviceSetup();
  const std::string_view text(reinterpret_cast<const char*>(s.payload.data()), s.payload.size());
  againstPython(state, s.pythonLoads, s.payload, [&] { benchmark::DoNotOptimize(json::parse(text).size()); });
}

// nlohmann-json's own parse of the payload, without the codec's checks.
void BM_DeviceListPlainParse(benchmark::State& state) {
  const auto& s = deviceSetup();
  againstPython(state, s.pythonLoads, s.payload, [&] { benchmark::DoNotOptimize(nlohmann::json::parse(s.payload).size()); });
}

BENCHMARK(BM_DecodeTinyFrames)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemcpyTinyFrames)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeLargeFrames)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemcpyLargeFrames)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeviceListWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeviceListRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeviceListParseOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeviceListPlainParse)->Unit(benchmark::kMillisecond);

// ------------------------------------------------------------------ feature payloads

// A file list at its most: 2000 entries of every listed kind, half with
// every optional field.
FileListReply fileListReply() {
  const std::vector<RemoteFileKind> kinds = FileListRequest{}.wantedKinds();
  FileListReply reply;
  reply.requestID = 4242;
  reply.truncated = true;
  for (int i = 0; i < static_cast<int>(FileListReply::maxEntries); ++i) {
    RemoteFileEntry e;
    e.id = "item-" + std::to_string(1'000'000 + i * 37);
    e.kind = kinds[static_cast<std::size_t>(i) % kinds.size()];
    e.name = "Blinker capture " + std::to_string(i);
    e.detail = std::to_string(i * 13 % 5000) + " transfers, " + std::to_string(i % 9) + " markers";
    if (i % 2 == 0) {
      e.byteCount = 1'048'576 + std::int64_t{i} * 4099;
      e.modifiedAt = Date{800'000'000.0 + i * 61.25};
      e.itemCount = i % 700;
    }
    if (i % 10 == 0) e.unavailableReason = "The capture is still recording.";
    reply.entries.push_back(std::move(e));
  }
  return reply;
}

UUID benchUUID(std::uint32_t n) {
  UUID u = UUID::parse("6F1C2A4B-93D7-4E2A-8B1C-000000000000").value();
  for (int i = 0; i < 4; ++i) u.bytes[15 - i] = static_cast<std::uint8_t>(n >> (8 * i));
  return u;
}

// A Direct Analysis reply at the snapshot's bounds: 500 activity entries and
// 500 steps of 512 payload bytes each.
DirectAnalysisReply directAnalysisReply() {
  DirectAnalysisSnapshot s;
  s.sessionID = benchUUID(1);
  s.sessionName = "Blinker analysis";
  s.deviceID = 4'294'971'234u;
  s.deviceName = "Blinker";
  s.vidPid = "04A4:005B";
  s.running = true;
  for (const DirectStage stage : allDirectStages()) s.stages.push_back(StageResult{stage, StageState::yes, "Seen."});
  for (std::uint32_t n = 0; n < DirectAnalysisSnapshot::maxEntries; ++n) {
    ActivityEntry e;
    e.id = benchUUID(10'000 + n);
    e.date = Date{800'000'000.0 + n * 0.25};
    e.timestamp = n * 0.125;
    e.kind = ActivityKind::responseReceived;
    e.title = "Response received";
    e.detail = "EP 0x81 Interrupt: 64 bytes";
    e.ioReturn = 0;
    e.transferID = 9'007'199'254'740'993u + n;
    s.activity.push_back(std::move(e));

    ProbeStep step;
    step.id = benchUUID(20'000 + n);
    step.name = "Interrupt IN read " + std::to_string(n);
    step.kind = ProbeStepKind::interruptIn;
    step.endpoint = 0x81;
    step.outcome = ProbeStepOutcome::data;
    step.requested = 512;
    step.received = 512;
    step.bytes = Bytes(DirectAnalysisSnapshot::maxBytesPerStep);
    for (std::size_t i = 0; i < step.bytes->size(); ++i) (*step.bytes)[i] = static_cast<std::uint8_t>(i * 7 + n);
    step.decoded = {"Report ID: 1"};
    step.transferID = 9'007'199'254'740'993u + n;
    step.timestamp = n * 0.125;
    step.duration = 0.004;
    s.steps.push_back(std::move(step));
  }
  for (std::int64_t i = 0; i < 4; ++i) {
    InterfaceAccess a;
    a.number = i;
    a.interfaceClass = 3;
    a.owners = {"usbhid"};
    a.reason = "Held by the kernel driver usbhid.";
    a.pipes = {ProbePipe{static_cast<std::uint8_t>(0x81 + i), TransferType::interrupt, 64, 10}};
    s.interfaces.push_back(std::move(a));
  }
  for (std::uint32_t n = 0; n < 20; ++n) {
    s.observations.push_back(LEDObservation{benchUUID(30'000 + n), Date{800'000'100.0 + n}, LEDState::blinking,
                                            ObservationCause::afterHostCommand, "after LED on"});
  }
  s.runCount = 12;
  s.lastRunStartedAt = Date{800'000'000.0};
  s.transfersByPollwick = 1000;
  s.readTimeouts = 3;
  s.payloadsIncluded = true;
  s.limitations = {"The system's own traffic is not seen.", "Reads are read-only.", "Composite devices in part."};
  return DirectAnalysisReply{77, true, true, "Done.", std::move(s)};
}

template <class R>
struct PayloadSetup {
  R record;
  Bytes payload = jsonPayload(record);
  std::pair<double, double> python = pythonTimes(payload);
};

const PayloadSetup<FileListReply>& fileListSetup() {
  static const PayloadSetup<FileListReply> s{fileListReply()};
  return s;
}

const PayloadSetup<DirectAnalysisReply>& directAnalysisSetup() {
  static const PayloadSetup<DirectAnalysisReply> s{directAnalysisReply()};
  return s;
}

void BM_FileListReplyWrite(benchmark::State& state) {
  const auto& s = fileListSetup();
  againstPython(state, s.python.second, s.payload, [&] { benchmark::DoNotOptimize(jsonPayload(s.record).size()); });
}

void BM_FileListReplyRead(benchmark::State& state) {
  const auto& s = fileListSetup();
  againstPython(state, s.python.first, s.payload,
                [&] { benchmark::DoNotOptimize(fromJSONPayload<FileListReply>(s.payload).entries.size()); });
}

void BM_DirectAnalysisReplyWrite(benchmark::State& state) {
  const auto& s = directAnalysisSetup();
  againstPython(state, s.python.second, s.payload, [&] { benchmark::DoNotOptimize(jsonPayload(s.record).size()); });
}

void BM_DirectAnalysisReplyRead(benchmark::State& state) {
  const auto& s = directAnalysisSetup();
  againstPython(state, s.python.first, s.payload, [&] {
    benchmark::DoNotOptimize(fromJSONPayload<DirectAnalysisReply>(s.payload).snapshot->steps.size());
  });
}

BENCHMARK(BM_FileListReplyWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FileListReplyRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DirectAnalysisReplyWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DirectAnalysisReplyRead)->Unit(benchmark::kMillisecond);

// ------------------------------------------------------------------ LZFSE

namespace fs = std::filesystem;

fs::path lzfseFixture(const std::string& name) { return bench::sharedFixture(fs::path("lzfse") / name); }

Bytes fileBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The decode speed (MB/s) an outside tool's benchmark mode prints last.
double toolDecodeRate(const std::string& command) {
  const std::string out = bench::runCommand(command + " 2>&1");
  static const std::regex rate(R"(([0-9]+(\.[0-9]+)?) MB/s)");
  double last = 0;
  for (auto it = std::sregex_iterator(out.begin(), out.end(), rate); it != std::sregex_iterator(); ++it) {
    last = std::stod((*it)[1].str());
  }
  return last;
}

void lzfseDecode(benchmark::State& state, const std::string& name) {
  benchmark::DoNotOptimize(heapKept);
  const fs::path binPath = lzfseFixture(name + ".bin");
  const Bytes stream = fileBytes(lzfseFixture(name + ".lzfse"));
  const Bytes expected = fileBytes(binPath);
  if (stream.empty() || expected.empty()) {
    bench::skipForWant(state, "the shared LZFSE fixtures are missing");
    return;
  }
  if (lzfse::decode(stream, expected.size()).bytes != expected) {
    state.SkipWithError("the stream does not decode to its input");
    return;
  }
  double total = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const lzfse::DecodeResult result = lzfse::decode(stream, expected.size());
    benchmark::DoNotOptimize(result.bytes.data());
    total += seconds(std::chrono::steady_clock::now() - start);
  }
  const double ours = static_cast<double>(expected.size()) * static_cast<double>(state.iterations()) / total / 1e6;
  state.counters["MB_per_s"] = ours;
  state.SetBytesProcessed(static_cast<std::int64_t>(expected.size()) * state.iterations());
  if (bench::smokeRun()) return;
  const std::string file = testing::shellQuoted(binPath.string());
  if (testing::findProgram("zstd")) {
    const double zstd = toolDecodeRate("zstd -q -b1 " + file);
    state.counters["zstd_MB_per_s"] = zstd;
    if (zstd > 0) state.counters["of_zstd"] = ours / zstd;
  }
  if (testing::findProgram("lz4")) state.counters["lz4_MB_per_s"] = toolDecodeRate("lz4 -b1 " + file);
}

void BM_LZFSEDecode_mixed1m(benchmark::State& state) { lzfseDecode(state, "mixed-1m"); }
void BM_LZFSEDecode_text300k(benchmark::State& state) { lzfseDecode(state, "text-300k"); }

// ------------------------------------------------------------------ batches

// A typical event: about 100 bytes on the wire with a 64-byte payload, from
// an interrupt endpoint, numbered.
TransferEvent typicalEvent(std::uint64_t id) {
  TransferEvent e = bench::streamEvent(id, {.firstTimestamp = 12.5,
                                            .interfaceNumber = 0,
                                            .endpointAddress = 0x81,
                                            .transferType = TransferType::interrupt,
                                            .payloadStep = 1});
  e.id = id;
  return e;
}

EventBatch batchOf(int events, std::size_t payloadBytes) {
  EventBatch b;
  b.seq = 1;
  b.coverage = {1, static_cast<std::uint64_t>(events)};
  for (int i = 1; i <= events; ++i) {
    TransferEvent e = typicalEvent(static_cast<std::uint64_t>(i));
    if (payloadBytes != 64) e.payload = PayloadState::captured(Bytes(payloadBytes, static_cast<std::uint8_t>(i)), 0);
    b.events.push_back(std::move(e));
  }
  return b;
}

const EventBatch& typicalBatch() {
  static const EventBatch b = batchOf(4096, 64);
  return b;
}
const EventBatch& largeBatch() {
  static const EventBatch b = batchOf(bench::sized(64, 4), 65'536 - 128);
  return b;
}

void encodeBatch(benchmark::State& state, const EventBatch& batch) {
  benchmark::DoNotOptimize(heapKept);
  std::size_t bytes = 0;
  for (auto _ : state) {
    const Frame f = EventBatchCodec::frame(batch, true);
    bytes = f.payload.size();
    benchmark::DoNotOptimize(f.payload.data());
  }
  state.counters["payload_KiB"] = static_cast<double>(bytes) / 1024;
  state.counters["events_per_s"] = benchmark::Counter(static_cast<double>(batch.events.size()) *
                                                          static_cast<double>(state.iterations()),
                                                      benchmark::Counter::kIsRate);
}

void decodeBatch(benchmark::State& state, const EventBatch& batch) {
  benchmark::DoNotOptimize(heapKept);
  const Frame f = EventBatchCodec::frame(batch, false);
  for (auto _ : state) {
    const EventBatch b = EventBatchCodec::decode(f);
    benchmark::DoNotOptimize(b.events.data());
  }
  state.counters["payload_KiB"] = static_cast<double>(f.payload.size()) / 1024;
  state.counters["events_per_s"] = benchmark::Counter(static_cast<double>(batch.events.size()) *
                                                          static_cast<double>(state.iterations()),
                                                      benchmark::Counter::kIsRate);
}

void BM_BatchEncodeTypical(benchmark::State& state) { encodeBatch(state, typicalBatch()); }
void BM_BatchDecodeTypical(benchmark::State& state) { decodeBatch(state, typicalBatch()); }
void BM_BatchEncode4MiB(benchmark::State& state) { encodeBatch(state, largeBatch()); }
void BM_BatchDecode4MiB(benchmark::State& state) { decodeBatch(state, largeBatch()); }

BENCHMARK(BM_LZFSEDecode_mixed1m)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LZFSEDecode_text300k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BatchEncodeTypical)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BatchDecodeTypical)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BatchEncode4MiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BatchDecode4MiB)->Unit(benchmark::kMillisecond);

// -------------------------------------------------------------------- TLS

// Both ends of one TLS connection over a non-blocking socket pair, pumped
// from this thread: the cost of both sides together on one core.
struct TLSPair {
  int fds[2] = {-1, -1};
  SSL* client = nullptr;
  SSL* server = nullptr;
  TLSPair(const std::shared_ptr<const TLSOptions>& c, const std::shared_ptr<const TLSOptions>& s) {
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds) != 0) return;
    client = SSL_new(c->native());
    server = SSL_new(s->native());
    SSL_set_fd(client, fds[0]);
    SSL_set_fd(server, fds[1]);
    // The connection's own modes.
    for (SSL* ssl : {client, server}) SSL_set_mode(ssl, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    SSL_set_connect_state(client);
    SSL_set_accept_state(server);
  }
  ~TLSPair() {
    SSL_free(client);
    SSL_free(server);
    ::close(fds[0]);
    ::close(fds[1]);
  }
  bool handshake() {
    bool c = false, s = false;
    for (int i = 0; i < 100 && !(c && s); ++i) {
      if (!c) c = SSL_do_handshake(client) == 1;
      if (!s) s = SSL_do_handshake(server) == 1;
    }
    return c && s;
  }
};

std::shared_ptr<const TLSOptions> benchServer() {
  std::vector<PSKEntry> list;
  list.push_back({HandshakeCrypto::randomKey(), std::string(HandshakeCrypto::placeholderPSKIdentity)});
  list.push_back({HandshakeCrypto::pairingPSK("123456"), std::string(HandshakeCrypto::pairingPSKIdentity)});
  return makeTLSOptions(TLSSide::server, std::move(list));
}

std::shared_ptr<const TLSOptions> benchClient() {
  std::vector<PSKEntry> one;
  one.push_back({HandshakeCrypto::pairingPSK("123456"), std::string(HandshakeCrypto::pairingPSKIdentity)});
  return makeTLSOptions(TLSSide::client, std::move(one));
}

void BM_TLSHandshake(benchmark::State& state) {
  const auto server = benchServer();
  const auto client = benchClient();
  for (auto _ : state) {
    TLSPair pair(client, server);
    if (!pair.handshake()) {
      state.SkipWithError("the handshake failed");
      return;
    }
    benchmark::DoNotOptimize(LocalNetwork::channelBinding(pair.client));
  }
  state.counters["handshakes_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// CPU time of every thread of this process so far, user and system.
double processCPUSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The 16 KiB encryption rate `openssl speed` prints for chacha20-poly1305
// (divided by the CPU user time it took, its default).
double opensslChaChaRate() {
  if (bench::smokeRun() || !testing::findProgram("openssl")) return 0;
  const std::string out = bench::runCommand("openssl speed -evp chacha20-poly1305 -bytes 16384 -seconds 1 2>/dev/null");
  static const std::regex row(R"(chacha20-poly1305\s+([0-9.]+)k)", std::regex::icase);
  std::smatch m;
  return std::regex_search(out, m, row) ? std::stod(m[1].str()) * 1000 / 1e6 : 0;
}

// Moves `data` from `writer` to `reader` in records of up to 16 KiB, both
// ends pumped from this thread; false when either end fails.
bool pumpThrough(SSL* writer, SSL* reader, const Bytes& data, Bytes& into) {
  std::size_t sent = 0;
  std::size_t received = 0;
  while (received < data.size()) {
    bool moved = false;
    while (sent < data.size()) {
      const int n = SSL_write(writer, data.data() + sent, static_cast<int>(std::min<std::size_t>(16'384, data.size() - sent)));
      if (n <= 0) {
        if (SSL_get_error(writer, n) != SSL_ERROR_WANT_WRITE) return false;
        break;
      }
      sent += static_cast<std::size_t>(n);
      moved = true;
    }
    for (;;) {
      const int n = SSL_read(reader, into.data(), static_cast<int>(into.size()));
      if (n <= 0) {
        if (SSL_get_error(reader, n) != SSL_ERROR_WANT_READ) return false;
        break;
      }
      received += static_cast<std::size_t>(n);
      moved = true;
    }
    if (!moved) return false;
  }
  return true;
}

// Both ends of one TLS connection pumped from this thread, 1 MiB a round,
// with the frame throughput's ratio to `openssl speed` (`of_openssl`, per CPU
// second). `connect` gives the two ends their BIOs; false skips the row.
template <typename Connect>
void tlsBaseline(benchmark::State& state, Connect connect) {
  static const double outside = opensslChaChaRate();
  const auto clientOptions = benchClient();
  const auto serverOptions = benchServer();
  SSL* client = SSL_new(clientOptions->native());
  SSL* server = SSL_new(serverOptions->native());
  const bool connected = connect(client, server);
  SSL_set_connect_state(client);
  SSL_set_accept_state(server);
  bool ready = false;
  for (int i = 0; connected && i < 1000 && !ready; ++i) {
    ready = SSL_do_handshake(client) == 1;
    ready = SSL_do_handshake(server) == 1 && ready;
  }
  const Bytes data(1'048'576, 0x5A);
  Bytes into(16'384);
  double cpu = 0;
  for (auto _ : state) {
    if (!ready) break;
    const double cpuStart = processCPUSeconds();
    ready = pumpThrough(client, server, data, into);
    cpu += processCPUSeconds() - cpuStart;
  }
  SSL_free(client);
  SSL_free(server);
  if (!ready) {
    state.SkipWithError("the TLS connection failed");
    return;
  }
  const double megabytes = static_cast<double>(state.iterations()) * static_cast<double>(data.size()) / 1e6;
  state.counters["MB_per_cpu_s"] = megabytes / cpu;
  if (outside > 0) state.counters["of_openssl"] = megabytes / cpu / outside;
}

// The ceiling of the frame throughput below: OpenSSL's record layer alone,
// both ends over an in-memory BIO pair (no socket, no framing, no executor).
void BM_TLSRecordLayer(benchmark::State& state) {
  tlsBaseline(state, [](SSL* client, SSL* server) {
    BIO* clientBIO = nullptr;
    BIO* serverBIO = nullptr;
    if (BIO_new_bio_pair(&clientBIO, 2'097'152, &serverBIO, 2'097'152) != 1) return false;
    SSL_set_bio(client, clientBIO, clientBIO);
    SSL_set_bio(server, serverBIO, serverBIO);
    return true;
  });
}

// OpenSSL's own socket BIOs over a loopback TCP pair like the one below (the
// reading end reading ahead): TLS over the same sockets without the framed
// connection, to set its figure beside.
void BM_TLSOpenSSLSockets(benchmark::State& state) {
  int fds[2] = {-1, -1};
  tlsBaseline(state, [&fds](SSL* client, SSL* server) {
    std::tie(fds[0], fds[1]) = bench::loopbackPair();
    if (fds[0] < 0) return false;
    SSL_set_fd(client, fds[0]);
    SSL_set_fd(server, fds[1]);
    SSL_set_mode(client, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    SSL_set_read_ahead(server, 1);
    return true;
  });
  for (const int fd : fds) {
    if (fd >= 0) ::close(fd);
  }
}

// Two framed connections over loopback TCP on one serial executor, the
// socket loop's thread waiting on both sockets: both ends of the stream on
// one core, as in `TLSPair`, through the connection's own sending, reading
// and frame cutting. Each round queues 64 frames of 16 KiB in one task, as
// an owner sending a burst does, and ends when the last one is delivered;
// the next round is already queued by then.
void BM_TLSFrameThroughput(benchmark::State& state) {
  benchmark::DoNotOptimize(heapKept);
  static const double outside = opensslChaChaRate();
  const auto [clientFd, serverFd] = bench::loopbackPair();
  if (clientFd < 0) {
    state.SkipWithError("no loopback connection");
    return;
  }
  auto loop = std::make_shared<SocketLoop>();
  auto executor = SerialExecutor::create();
  auto client = FramedConnection::create(executor, loop, clientFd, benchClient());
  auto server = FramedConnection::create(executor, loop, serverFd, benchServer());
  std::mutex mutex;
  std::condition_variable changed;
  int ready = 0;
  std::int64_t received = 0;
  bool closed = false;
  auto note = [&](auto change) {
    std::lock_guard lock(mutex);
    change();
    changed.notify_all();
  };
  std::int64_t target = 0;  // written and read under `mutex`
  (void)executor->post([&] {
    for (const auto& c : {client, server}) {
      c->onReady = [&] { note([&] { ++ready; }); };
      c->onClose = [&](const std::optional<std::string>&) { note([&] { closed = true; }); };
      c->start();
    }
    server->onFrame = [&](Frame f) {
      benchmark::DoNotOptimize(f.payload.data());
      std::lock_guard lock(mutex);
      if (++received == target) changed.notify_all();  // once per round
    };
  });
  auto waitUntil = [&](auto done) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(20), [&] { return done() || closed; }) && !closed;
  };
  const Frame frame(FrameType::devices, FrameFlags(), Bytes(16'384, 0x5A));
  const int perRound = 64;
  auto sendRound = [&] {
    (void)executor->post([&] {
      for (int i = 0; i < perRound; ++i) client->send(frame);
    });
  };
  bool failed = !waitUntil([&] { return ready == 2; });
  // One round stays queued ahead of the one awaited, so the connection never
  // waits for this thread.
  sendRound();
  double elapsed = 0;
  double cpu = 0;
  for (auto _ : state) {
    if (failed) break;
    const auto start = std::chrono::steady_clock::now();
    const double cpuStart = processCPUSeconds();
    sendRound();
    {
      std::lock_guard lock(mutex);
      target += perRound;
    }
    failed = !waitUntil([&] { return received >= target; });
    elapsed += seconds(std::chrono::steady_clock::now() - start);
    cpu += processCPUSeconds() - cpuStart;
  }
  (void)executor->post([&] {
    client->close(std::nullopt);
    server->close(std::nullopt);
  });
  executor->stop();
  loop->stop();
  if (failed) {
    state.SkipWithError("the connection closed or stalled");
    return;
  }
  const double megabytes = static_cast<double>(state.iterations()) * perRound * 16'390 / 1e6;
  state.counters["MB_per_s"] = megabytes / elapsed;
  state.counters["MB_per_cpu_s"] = megabytes / cpu;
  state.counters["openssl_speed_MB_per_s"] = outside;
  if (outside > 0) {
    state.counters["of_openssl"] = megabytes / cpu / outside;
    state.counters["of_openssl_wall"] = megabytes / elapsed / outside;
  }
  // Both ends run on the one executor thread: each byte is sealed and
  // opened, two passes of the cipher for one of `openssl speed`'s.
  // `openssl speed` divides by the CPU time it used, so `of_openssl` does
  // too: MB_per_cpu_s counts the CPU time of every thread of this process
  // (both ends, the socket loop, the kernel's work for them) while the
  // frames flowed. That is user and system time, where openssl counts its
  // user time only (it makes next to no system calls): the kernel's share
  // of the loopback, about a quarter of the time, is counted against us. On a busy machine the wall-time rate (MB_per_s,
  // of_openssl_wall) also counts the time this process waited for a core.
}

BENCHMARK(BM_TLSHandshake)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TLSFrameThroughput)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TLSRecordLayer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TLSOpenSSLSockets)->Unit(benchmark::kMillisecond);

// File exchange: the manifest check and the chunk codec.

constexpr const char* pythonPathsScript = R"(import sys, time, unicodedata
paths = open(sys.argv[1], encoding='utf-8').read().split('\n')
rounds = 20
t = time.perf_counter()
for _ in range(rounds):
    seen = set()
    for p in paths:
        seen.add(p.lower())
        for ch in p:
            unicodedata.category(ch)
print(f'{(time.perf_counter() - t) / rounds:.9f}')
)";

struct ValidateSetup {
  TransferManifest manifest;
  double python = 0;

  ValidateSetup() {
    manifest.transferID = UUID{};
    manifest.kind = RemoteFileKind::capture;
    manifest.name = "Bench";
    std::string lines;
    for (int i = 0; i < 4096; ++i) {
      std::string path = fmt::format("Messungen/Räume-{:02}/Übersicht {:04}/Aufnahme-", i % 50, i);
      while (path.size() < 195) path += static_cast<char>('a' + (path.size() * 7 + static_cast<std::size_t>(i)) % 26);
      path += ".bin";
      while (path.size() < 200) path.insert(path.size() - 4, "x");
      manifest.files.push_back(
          TransferFile{path, 1000, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"});
      if (i > 0) lines += '\n';
      lines += path;
    }
    if (bench::smokeRun() || !testing::findProgram("python3")) return;
    testing::TemporaryFolder folder("pollwick-bench-");
    if (folder.path().empty()) return;
    std::ofstream(folder.path() / "paths.txt", std::ios::binary) << lines;
    std::ofstream(folder.path() / "python_paths.py") << pythonPathsScript;
    const auto [out, status] = testing::runCommand("python3 " + testing::shellQuoted(folder.path() / "python_paths.py") +
                                                   " " + testing::shellQuoted(folder.path() / "paths.txt"));
    if (status == 0) std::sscanf(out.c_str(), "%lf", &python);
  }
};

void BM_TransferValidate(benchmark::State& state) {
  benchmark::DoNotOptimize(heapKept);
  static const ValidateSetup s;
  double total = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    s.manifest.validate(TransferLimits::standard.maxDownloadBytes, TransferLimits::standard);
    total += seconds(std::chrono::steady_clock::now() - start);
  }
  const double mine = total / static_cast<double>(state.iterations());
  state.counters["files"] = static_cast<double>(s.manifest.files.size());
  if (s.python > 0) {
    state.counters["python_s"] = s.python;
    state.counters["of_python"] = mine / s.python;
  }
}

// Seconds per memcpy of `size` bytes into a warm buffer.
double memcpyOnce(std::size_t size) {
  const Bytes from(size, 0x5A);
  Bytes into(size);
  const int rounds = 200;
  std::memcpy(into.data(), from.data(), size);
  const auto start = std::chrono::steady_clock::now();
  for (int r = 0; r < rounds; ++r) {
    std::memcpy(into.data(), from.data(), size);
    benchmark::DoNotOptimize(into.data());
    benchmark::ClobberMemory();
  }
  return seconds(std::chrono::steady_clock::now() - start) / rounds;
}

template <class Work>
void againstMemcpy(benchmark::State& state, Work&& work) {
  benchmark::DoNotOptimize(heapKept);
  const double memcpy = memcpyOnce(TransferChunk::maxData);
  double total = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    work();
    total += seconds(std::chrono::steady_clock::now() - start);
  }
  state.counters["of_memcpy"] = memcpy / (total / static_cast<double>(state.iterations()));
  state.SetBytesProcessed(static_cast<std::int64_t>(TransferChunk::maxData) * state.iterations());
}

const TransferChunk& benchChunk() {
  static const TransferChunk chunk{UUID{}, 3, 262'144, Bytes(TransferChunk::maxData, 0xA7)};
  return chunk;
}

void BM_ChunkEncode1MiB(benchmark::State& state) {
  againstMemcpy(state, [] { benchmark::DoNotOptimize(benchChunk().encoded().data()); });
}

void BM_ChunkDecode1MiB(benchmark::State& state) {
  static const Bytes payload = benchChunk().encoded();
  againstMemcpy(state, [] { benchmark::DoNotOptimize(TransferChunk::decode(payload).data.data()); });
}

BENCHMARK(BM_TransferValidate)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChunkEncode1MiB)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ChunkDecode1MiB)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace pollwick
