// The Remote Lab host's two measured paths:
//
//   BM_PublishIntoAFullStream   one drain batch of 100 transfers published to
//                               a capture stream whose 2000 feeds are full,
//                               while a slow reader takes one feed every
//                               100 µs on its own thread (100,000 publishes).
//                               The whole publish is timed: the data
//                               source's lock is held for part of it only,
//                               so this bounds the time it is held (target:
//                               under 10 µs).
//   BM_EncodeAuditLog           the audit file's text of 2000 entries
//                               (target: under 5 ms).
//   BM_IntakeMainThreadPart     a 64 MiB upload on tmpfs, read and checked
//                               on the host's worker (not timed), then
//                               what the main thread does with it: the
//                               rename into the inbox and the append
//                               (target: under 1 ms).
//   BM_ExportCapture            exportFile of a 250,000-event capture with
//                               payload bytes not shared: the main thread's
//                               part (lookup and snapshot; target: under
//                               20 ms) and the worker's part (the withheld
//                               copy, written, and the answer), reported
//                               beside CaptureDocument::save of the same
//                               capture in the same run (target: the
//                               worker's part within 1.2 times the save).
//   BM_ListProjects             the file list of projects with 200 library
//                               projects: the main thread's part (the
//                               request, then taking the listing as the
//                               library) and the worker's (reading the
//                               projects' manifests), each reported.
//   BM_DirectSnapshot           the snapshot a Direct Analysis reply carries
//                               (built every 0.4 s on the main thread while
//                               a run goes on) of a session whose last run
//                               has 10,000 activity entries and 10,000 steps
//                               of 64 bytes, with payloads withheld (0) and
//                               shared (1) (target: under 2 ms).
//
// POLLWICK_BENCH_SMOKE=1 makes them small.

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include <filesystem>
#include <fstream>
#include <stdlib.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app_model_world.hpp"
#include "bench_support.hpp"
#include "pollwick/app_remote_host/audit_file.hpp"
#include "pollwick/app_remote_host/host_feeds.hpp"
#include "pollwick/app_remote_host/remote_direct_analysis.hpp"
#include "pollwick/app_remote_host/remote_lab_model.hpp"
#include "pollwick/app_shell/app_model.hpp"
#include "pollwick/app_lab/lab.hpp"
#include "pollwick/app_research/research_projects.hpp"
#include "pollwick/projects/research_project.hpp"

namespace pollwick {
namespace {

const bool heapKept = bench::keepFreedMemory();
const int publishes = bench::sized(100'000, 200);

std::vector<TransferPointer> batch() {
  std::vector<TransferPointer> events;
  for (int i = 0; i < 100; ++i) {
    TransferEvent e;
    e.id = static_cast<std::uint64_t>(i + 1);
    e.deviceKey = "1209:0001@1-2";
    e.payload = PayloadState::captured(Bytes(8, 0xA5), 8);
    events.push_back(std::make_shared<const TransferEvent>(std::move(e)));
  }
  return events;
}

// Takes one feed every 100 µs until stopped.
struct SlowReader {
  std::shared_ptr<CaptureFeedStream> stream;
  std::atomic<bool> waiting{false};
  std::jthread thread;

  explicit SlowReader(std::shared_ptr<CaptureFeedStream> s) : stream(std::move(s)) {
    thread = std::jthread([this](std::stop_token stop) {
      while (!stop.stop_requested()) {
        if (!waiting.exchange(true)) stream->next([this](std::optional<CaptureFeed>) { waiting = false; });
        std::this_thread::sleep_for(std::chrono::microseconds(100));
      }
    });
  }
  ~SlowReader() {
    thread.request_stop();
    thread.join();
    stream->close();
  }
};

void BM_PublishIntoAFullStream(benchmark::State& state) {
  (void)heapKept;
  HostFeeds feeds;
  const auto stream = feeds.captureFeed();
  const std::vector<TransferPointer> events = batch();
  for (std::size_t i = 0; i < HostFeeds::captureFeedBuffer; ++i) feeds.publishCapture(events, 0);
  SlowReader reader(stream);
  for (auto _ : state) feeds.publishCapture(events, 0);
  state.counters["handoffDropped"] = static_cast<double>(feeds.handoffDropped());
}
BENCHMARK(BM_PublishIntoAFullStream)->Iterations(publishes)->Unit(benchmark::kMicrosecond);

void BM_EncodeAuditLog(benchmark::State& state) {
  std::vector<AuditEntry> entries;
  for (int i = 0; i < 2000; ++i) {
    AuditEntry entry;
    entry.id = UUID::random();
    entry.date = Date{800'000'000.0 + i};
    entry.client = "Ada's iPad";
    entry.fingerprint = std::string(32, 'a');
    entry.address = "192.168.1.30";
    entry.request = "Send command LED on to Pollwick Lamp";
    entry.required = PermissionLevel::verifiedCommandExecution;
    entry.granted = PermissionLevel::viewOnly;
    entry.result = AuditResult::refused;
    entry.detail = "Permission View Only is below Verified Command Execution.";
    entries.push_back(std::move(entry));
  }
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::string text = remote_host::encodeAuditLog(entries, 2000);
    bytes = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_EncodeAuditLog)->Unit(benchmark::kMillisecond);

// A device profile of about `bytes` bytes: a padding member nobody reads.
std::string largeProfile(std::size_t bytes) {
  DeviceProfile profile;
  profile.id = UUID::random();
  profile.name = "Large";
  profile.vendorID = 0x1209;
  profile.productID = 0x0001;
  const Bytes encoded = profile.encoded();
  auto json = nlohmann::json::parse(encoded.begin(), encoded.end());
  json["padding"] = std::string(bytes, 'p');
  return json.dump();
}

void BM_IntakeMainThreadPart(benchmark::State& state) {
  const std::filesystem::path shm = "/dev/shm";
  std::string pattern =
      ((std::filesystem::is_directory(shm) ? shm : std::filesystem::temp_directory_path()) / "pollwick-intake-XXXXXX")
          .string();
  const std::filesystem::path root = ::mkdtemp(pattern.data());
  // The application's settings and data go to the private folder too.
  ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
  const std::string bytes = largeProfile(bench::sized<std::size_t>(64u << 20, 1u << 20) - 4096);
  {
    testing::AppModelWorld world;
    const auto worker = std::make_shared<ManualExecutor>();
    RemoteLabEnvironment environment;
    environment.main = world.world;
    environment.timers = world.world;
    environment.worker = worker;
    environment.computerName = [] { return std::string("Bench"); };
    environment.addresses = [] { return std::vector<AddressEntry>{}; };
    environment.temporaryBase = root;
    const auto host = RemoteLabModel::create(environment);
    world.model->setRemoteLab(host);
    const RemoteRequester pad{"Pad", std::string(32, 'a'), PermissionLevel::testAutomation, false};
    std::int64_t taken = 0;
    for (auto _ : state) {
      state.PauseTiming();
      ReceivedUpload upload;
      upload.manifest.transferID = UUID::random();
      upload.manifest.kind = RemoteFileKind::profile;
      upload.manifest.name = "Large";
      upload.manifest.files = {TransferFile{"large.pollwickprofile", static_cast<std::int64_t>(bytes.size()), ""}};
      upload.directory = root / ("staging-" + upload.manifest.transferID.text());
      std::filesystem::create_directories(upload.directory);
      std::ofstream(upload.directory / "large.pollwickprofile", std::ios::binary) << bytes;
      host->receiveUpload(upload, pad, [&](RemoteLabAnswer<std::string> answer) {
        taken += std::holds_alternative<std::string>(answer) ? 1 : 0;
      });
      worker->runReady();
      state.ResumeTiming();
      world.world->runReady();
      state.PauseTiming();
      for (const IncomingRemoteFile& file : std::vector<IncomingRemoteFile>(host->incoming())) host->finishIncoming(file, false, "");
      state.ResumeTiming();
    }
    state.counters["taken"] = static_cast<double>(taken);
    state.counters["fileBytes"] = static_cast<double>(bytes.size());
  }
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
}
BENCHMARK(BM_IntakeMainThreadPart)->Iterations(bench::sized(20, 2))->Unit(benchmark::kMicrosecond);

// A private folder on tmpfs (when there is one) holding the application's
// settings and data as well.
std::filesystem::path privateRoot(const char* name) {
  const std::filesystem::path shm = "/dev/shm";
  std::string pattern =
      ((std::filesystem::is_directory(shm) ? shm : std::filesystem::temp_directory_path()) / name).string();
  const std::filesystem::path root = ::mkdtemp(pattern.data());
  ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
  return root;
}

std::shared_ptr<RemoteLabModel> benchHost(testing::AppModelWorld& world, std::shared_ptr<Executor> worker,
                                          const std::filesystem::path& root) {
  RemoteLabEnvironment environment;
  environment.main = world.world;
  environment.timers = world.world;
  environment.worker = std::move(worker);
  environment.computerName = [] { return std::string("Bench"); };
  environment.addresses = [] { return std::vector<AddressEntry>{}; };
  environment.temporaryBase = root;
  const auto host = RemoteLabModel::create(environment);
  world.model->setRemoteLab(host);
  return host;
}

double millisecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

void BM_ExportCapture(benchmark::State& state) {
  const std::filesystem::path root = privateRoot("pollwick-export-XXXXXX");
  const int count = bench::sized(250'000, 2'000);
  {
    testing::AppModelWorld world;
    const auto worker = std::make_shared<ManualExecutor>();
    const auto host = benchHost(world, worker, root);
    std::vector<TransferEvent> events;
    for (int i = 0; i < count; ++i) {
      TransferEvent e;
      e.timestamp = i * 0.001;
      e.deviceKey = "1209:0001@00100000";
      e.actualLength = Observed<std::int64_t>(8);
      e.payload = PayloadState::captured(Bytes(8, 0xA5), 8);
      events.push_back(std::move(e));
    }
    const UUID id = testing::storeSavedCapture(world.model->lab(), "Bench", std::move(events));
    const auto capture = world.model->lab().sessions().front();
    const RemoteRequester pad{"Pad", std::string(32, 'a'), PermissionLevel::viewOnly, false};
    double mainMs = 0;
    double workerMs = 0;
    double saveMs = 0;
    std::int64_t exported = 0;
    for (auto _ : state) {
      auto start = std::chrono::steady_clock::now();
      host->exportFile("capture:" + id.text(), pad, [&](RemoteLabAnswer<ExportedFile> answer) {
        if (const auto* file = std::get_if<ExportedFile>(&answer)) {
          ++exported;
          std::error_code ignored;
          std::filesystem::remove_all(*file->temporaryDirectory, ignored);
        }
      });
      mainMs += millisecondsSince(start);
      start = std::chrono::steady_clock::now();
      worker->runReady();
      workerMs += millisecondsSince(start);
      start = std::chrono::steady_clock::now();
      capture->save(root / "saved.pollwickcapture");
      saveMs += millisecondsSince(start);
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["mainMs"] = mainMs / n;
    state.counters["workerMs"] = workerMs / n;
    state.counters["saveMs"] = saveMs / n;
    state.counters["workerPerSave"] = saveMs > 0 ? workerMs / saveMs : 0;
    state.counters["exported"] = static_cast<double>(exported);
  }
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
}
BENCHMARK(BM_ExportCapture)->Iterations(bench::sized(5, 1))->Unit(benchmark::kMillisecond);

void BM_ListProjects(benchmark::State& state) {
  const std::filesystem::path root = privateRoot("pollwick-projects-XXXXXX");
  {
    testing::AppModelWorld world;
    const auto worker = std::make_shared<ManualExecutor>();
    const auto host = benchHost(world, worker, root);
    const std::filesystem::path library = world.model->research().libraryFolder();
    std::filesystem::create_directories(library);
    const int count = bench::sized(200, 5);
    for (int i = 0; i < count; ++i) {
      ResearchProject::create(library / ("Project " + std::to_string(i) + ".pollwick"), "Project", {}, "Pollwick")
          ->close();
    }
    const RemoteRequester pad{"Pad", std::string(32, 'a'), PermissionLevel::viewOnly, true};
    std::size_t listed = 0;
    double mainMs = 0;
    double workerMs = 0;
    for (auto _ : state) {
      listed = 0;
      auto start = std::chrono::steady_clock::now();
      host->remoteFiles({RemoteFileKind::project}, pad, [&](std::vector<RemoteFileEntry> entries) { listed = entries.size(); });
      mainMs += millisecondsSince(start);
      start = std::chrono::steady_clock::now();
      worker->runReady();
      workerMs += millisecondsSince(start);
      start = std::chrono::steady_clock::now();
      world.world->runReady();
      mainMs += millisecondsSince(start);
      if (listed != static_cast<std::size_t>(count)) {
        state.SkipWithError(fmt::format("listed {} of the {} projects", listed, count).c_str());
        break;
      }
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["mainMs"] = n > 0 ? mainMs / n : 0;
    state.counters["workerMs"] = n > 0 ? workerMs / n : 0;
    state.counters["listed"] = static_cast<double>(listed);
  }
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
}
BENCHMARK(BM_ListProjects)->Unit(benchmark::kMillisecond);

void BM_DirectSnapshot(benchmark::State& state) {
  const std::filesystem::path root = privateRoot("pollwick-direct-XXXXXX");
  {
    testing::AppModelWorld world;
    const auto host = benchHost(world, world.world, root);
    const USBDevice device = world.attach(SimulatedDeviceBuilder(0x1209, 0x0001).strings("Quillory", "Widget").build());
    Lab& lab = world.model->lab();
    DirectAnalysisSession session = lab.createDirectSession(device);
    DirectProbeRun run;
    run.id = UUID::random();
    const int count = bench::sized(10'000, 1'000);
    for (int i = 0; i < count; ++i) {
      ActivityEntry entry;
      entry.id = UUID::random();
      entry.kind = ActivityKind::responseReceived;
      entry.title = "Response received";
      entry.detail = "64 bytes on endpoint 0x81";
      run.activity.push_back(std::move(entry));
      ProbeStep step;
      step.id = UUID::random();
      step.name = "Bulk IN 0x81";
      step.kind = ProbeStepKind::bulkIn;
      step.endpoint = 0x81;
      step.outcome = ProbeStepOutcome::data;
      step.requested = 64;
      step.received = 64;
      step.bytes = Bytes(64, 0xA5);
      step.decoded = {"64 bytes"};
      run.steps.push_back(std::move(step));
    }
    session.runs.push_back(std::move(run));
    lab.saveDirectSession(std::move(session));
    const bool shared = state.range(0) != 0;
    std::size_t steps = 0;
    for (auto _ : state) {
      const DirectAnalysisSnapshot snapshot = remote_host::directSnapshot(lab, device, shared);
      steps = snapshot.steps.size();
      benchmark::DoNotOptimize(snapshot);
    }
    state.counters["steps"] = static_cast<double>(steps);
  }
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
}
BENCHMARK(BM_DirectSnapshot)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace pollwick
