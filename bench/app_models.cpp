// The application models' hot paths: one drain step of 5,000 transfers into
// a full live store (target under 2 ms), one connected device event with
// 20 devices listed and 2,000 history records, the history file written
// (target under 16 ms), a device's capture status over a full live store
// (target under 0.2 ms), the payload policy for 20 devices and 500 library
// profiles (target under 2 ms), a capture import through the Lab beside the
// import service alone, storing an imported capture of 2,000,000 transfers,
// the saved captures a discovery analysis reads, the stage ladder of a
// direct-analysis session (target under 2 ms) and its capture document
// (target under 50 ms), loading 1,000 stored test runs (target: within 1.5
// times of decoding their files alone) and the end of a test run with a
// 1,000-entry history (target under 20 ms).

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "app_model_world.hpp"
#include "bench_support.hpp"
#include "pollwick/app_shell/app_model.hpp"
#include "pollwick/automation/test_result_file.hpp"
#include "pollwick/capture_files/usbpcap_writer.hpp"
#include "pollwick/core/json_writer.hpp"
#include "pollwick/core/xdg_folders.hpp"
#include "pollwick/discovery_sessions/direct_analysis_session.hpp"

namespace pollwick::app_models_bench {
namespace fs = std::filesystem;

// The user's folders in a private temporary folder for the run.
struct TemporaryHome {
  TemporaryHome() {
    std::string pattern = (fs::temp_directory_path() / "pollwick-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) root = pattern;
    ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
  }
  ~TemporaryHome() {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
  fs::path root;
};

TransferEvent transfer(double t, std::int64_t n) {
  TransferEvent e;
  e.timestamp = t;
  e.deviceKey = "1209:0001@01200000";
  e.deviceLabel = "Widget (1209:0001)";
  e.source = CaptureSourceKind::hidManager;
  e.direction = TransferDirection::deviceToHost;
  e.actualLength = Observed<std::int64_t>(n % 64);
  return e;
}

void BM_DrainStepIntoAFullStore(benchmark::State& state) {
  TemporaryHome home;
  auto main = std::make_shared<ManualExecutor>();
  auto clock = main->settableClock();
  auto pipeline = std::make_shared<CapturePipeline>(CaptureClock(0, std::make_shared<ClockUptimeSource>(clock)), 0.05,
                                                    200000, main);
  auto lab = Lab::create(pipeline, LabEnvironment{main, nullptr, &Date::now, [] { return NativeCaptureProbe::Facts{}; }});
  const std::int64_t batch = state.range(0);
  const std::int64_t fill = bench::sized<std::int64_t>(Lab::liveCapacity, 10000);
  double t = 0;
  auto submitBatch = [&](std::int64_t count) {
    for (std::int64_t i = 0; i < count; ++i) {
      t += 0.000001;
      pipeline->submit(transfer(t, i));
    }
    clock->advance(std::chrono::milliseconds(100));
    t = pipeline->clock().now();
  };
  // Fill the live store to its capacity, so every step evicts.
  for (std::int64_t done = 0; done < fill; done += 5000) {
    submitBatch(5000);
    lab->drainPipeline();
  }
  for (auto _ : state) {
    state.PauseTiming();
    submitBatch(batch);
    state.ResumeTiming();
    lab->drainPipeline();
  }
  state.counters["stored"] = static_cast<double>(lab->live().count());
  state.counters["evicted"] = static_cast<double>(lab->live().evictedCount());
  main->stop();
}
BENCHMARK(BM_DrainStepIntoAFullStore)->Arg(5000)->Unit(benchmark::kMillisecond);

USBDevice device(std::uint64_t id) {
  USBDevice d;
  d.id = id;
  d.vendorID = Observed<std::uint16_t>(0x1209);
  d.productID = Observed<std::uint16_t>(static_cast<std::uint16_t>(id));
  d.product = Observed<std::string>("Widget " + std::to_string(id));
  d.manufacturer = Observed<std::string>("Quillory");
  d.serialNumber = Observed<std::string>("SN-" + std::to_string(id));
  d.locationID = Observed<std::uint32_t>(static_cast<std::uint32_t>(0x01000000 + (id << 16)));
  d.firstSeen = Date::now();
  return d;
}

void BM_ConnectedEvent(benchmark::State& state) {
  TemporaryHome home;
  auto main = std::make_shared<ManualExecutor>();
  AppModelEnvironment environment;
  environment.main = main;
  environment.makeBackend = [](std::shared_ptr<CapturePipeline>, const USBBackendPlatform&) -> std::shared_ptr<USBBackend> { return nullptr; };
  environment.log = [](std::string_view) {};
  environment.nativeCaptureFacts = [] { return NativeCaptureProbe::Facts{}; };
  auto model = AppModel::create(environment);
  for (std::uint64_t id = 1; id <= 20; ++id) model->upsertDevice(device(id));
  std::vector<ConnectionRecord> history;
  for (std::uint64_t i = 0; i < ConnectionHistory::maxRecords; ++i) {
    history.push_back(ConnectionRecord{i % 20 + 1, "Widget", "1209:0001", "SN-1", Date::now(), Date::now()});
  }
  model->history.set(std::move(history));
  std::uint64_t n = 0;
  for (auto _ : state) {
    // A device already listed connects again: the list stays at 20 and the
    // history at 2,000, and the file is written each time.
    model->handleDeviceEvent(USBDeviceEvent{USBDeviceEvent::Connected{device(n++ % 20 + 1)}});
  }
  state.counters["devices"] = static_cast<double>(model->devices().size());
  state.counters["records"] = static_cast<double>(model->history().size());
  state.counters["fileBytes"] = static_cast<double>(fs::file_size(ConnectionHistory::file()));
  model.reset();
  main->stop();
}
BENCHMARK(BM_ConnectedEvent)->Unit(benchmark::kMillisecond);

void BM_CaptureStatusOnAFullStore(benchmark::State& state) {
  TemporaryHome home;
  testing::AppModelWorld world;
  SimulatedDescriptors::InterfaceFacts vendor;
  vendor.interfaceClass = 0xFF;
  vendor.endpoints = {{0x81, 2, 64, 0}};
  SimulatedDescriptors::InterfaceFacts hid;
  hid.number = 1;
  hid.interfaceClass = 3;
  hid.endpoints = {{0x82, 3, 8, 10}};
  const USBDevice widget = world.attach(SimulatedDeviceBuilder(0x1209, 0x0001)
                                           .strings("Quillory", "Widget", "SN-1")
                                           .interface(vendor)
                                           .interface(hid, std::string("usbhid"),
                                                      Bytes{0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0xC0})
                                           .build());
  Lab& lab = world.model->lab();
  lab.startHIDListener(widget);  // the cached read runs on its own thread
  for (int i = 0; i < 5000 && lab.hid().empty(); ++i) {
    world.world->runReady();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  lab.claimInterface(widget, widget.interfaces.at(0));
  // A full live store: the device's own requests among other traffic.
  std::vector<TransferEvent> events;
  const std::string key = widget.captureKey();
  for (std::int64_t i = 0; i < bench::sized<std::int64_t>(Lab::liveCapacity, 10000); ++i) {
    TransferEvent e = transfer(static_cast<double>(i) * 1e-5, i);
    if (i % 3 == 0) {
      e.deviceKey = key;
      e.source = CaptureSourceKind::pollwickRequest;
    }
    events.push_back(std::move(e));
  }
  lab.live().append(std::move(events));
  std::int64_t requests = 0;
  for (auto _ : state) {
    const CaptureRuntimeState status = lab.captureStatus(widget);
    requests = status.requestEvents;
    benchmark::DoNotOptimize(requests);
  }
  state.counters["stored"] = static_cast<double>(lab.live().count());
  state.counters["requestEvents"] = static_cast<double>(requests);
  state.counters["sources"] = static_cast<double>(lab.activeSourceCount());
  lab.stopAllSources();
}
BENCHMARK(BM_CaptureStatusOnAFullStore)->Unit(benchmark::kMicrosecond);

void BM_ApplyPayloadPolicy(benchmark::State& state) {
  TemporaryHome home;
  testing::AppModelWorld world;
  for (std::uint64_t id = 1; id <= 20; ++id) {
    USBDevice d = device(id);
    if (id % 5 == 0) d.product = Observed<std::string>("Fingerprint Reader " + std::to_string(id));
    world.model->upsertDevice(std::move(d));
  }
  // 500 profiles, 25 for each listed model; every fourth forbids payloads.
  std::vector<DeviceProfile> library;
  for (int i = 0; i < 500; ++i) {
    DeviceProfile p;
    p.id = UUID::random();
    p.name = "Profile " + std::to_string(i);
    p.vendorID = 0x1209;
    p.productID = static_cast<std::uint16_t>(i % 20 + 1);
    p.safety.isBiometricDevice = false;
    p.safety.allowPayloadCapture = i % 4 != 0;
    library.push_back(std::move(p));
  }
  Lab& lab = world.model->lab();
  lab.profiles.set(std::move(library));
  for (auto _ : state) lab.applyPayloadPolicy();
  state.counters["withheld"] = static_cast<double>(lab.pipeline()->policy().withheld.size());
  state.counters["profiles"] = static_cast<double>(lab.profiles().size());
}
BENCHMARK(BM_ApplyPayloadPolicy)->Unit(benchmark::kMicrosecond);

// ---- Capture imports, stored captures and discovery inputs ----

// A Lab on a manual main executor, over the run's private folders.
struct BenchLab {
  std::shared_ptr<ManualExecutor> main = std::make_shared<ManualExecutor>();
  std::shared_ptr<CapturePipeline> pipeline = std::make_shared<CapturePipeline>(
      CaptureClock(0, std::make_shared<ClockUptimeSource>(main->clock())), 0.05, 200000, main);
  std::shared_ptr<Lab> lab = Lab::create(pipeline, LabEnvironment{main, nullptr, &Date::now,
                                                                 [] { return NativeCaptureProbe::Facts{}; }});
  ~BenchLab() {
    lab.reset();
    main->stop();
  }
};

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A generated pcapng of about `bytes` (USBPcap): bulk and interrupt
// transfers of one device, OUT and IN, of 8 to 4,096 bytes.
Bytes generatedCapture(std::size_t bytes) {
  constexpr std::size_t sizes[] = {8, 24, 64, 65, 200, 512, 1024, 4096};
  std::vector<TransferEvent> events;
  std::size_t total = 0;
  for (std::uint64_t i = 0; total < bytes; ++i) {
    TransferEvent e;
    e.timestamp = static_cast<double>(i) * 0.0001;
    e.deviceKey = "1:3";
    e.deviceLabel = "Device 3";
    const bool in = i % 3 != 0;
    e.direction = in ? TransferDirection::deviceToHost : TransferDirection::hostToDevice;
    e.endpointAddress = Observed<std::uint8_t>(in ? 0x81 : 0x02);
    e.transferType = i % 5 == 0 ? TransferType::interrupt : TransferType::bulk;
    const std::size_t size = sizes[i % std::size(sizes)];
    Bytes payload(size);
    for (std::size_t k = 0; k < size; ++k) payload[k] = static_cast<std::uint8_t>(i + k);
    e.payload = PayloadState::captured(std::move(payload), static_cast<std::int64_t>(size));
    e.actualLength = Observed<std::int64_t>(static_cast<std::int64_t>(size));
    total += size + 90;
    events.push_back(std::move(e));
  }
  return USBPcapWriter::write(std::span<const TransferEvent>(events), "generated");
}

// One import of a generated 100 MB pcapng through the Lab (read, document,
// fingerprint, and the capture stored on the main executor; its file is
// written afterwards, untimed) beside CaptureImportService::importFileNow
// of the same file alone, alternately. Target: within 1.2 times.
void BM_LabImportBesideImportFileNow(benchmark::State& state) {
  const bool heapKept = bench::keepFreedMemory();
  benchmark::DoNotOptimize(heapKept);
  TemporaryHome home;
  bench::MemoryScratch scratch("pollwick-bench-import-");
  const fs::path file = scratch.root / "generated.pcapng";
  {
    const Bytes bytes = generatedCapture(bench::sized<std::size_t>(100'000'000, 2'000'000));
    writeFileAtomically(file, ByteSpan(bytes));
  }
  BenchLab world;
  double alone = 0;
  double lab = 0;
  std::size_t transfers = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    transfers = CaptureImportService::importFileNow(file, CaptureImportLimits::standard()).events.size();
    alone += secondsSince(start);

    start = std::chrono::steady_clock::now();
    world.lab->importCaptureFile(file, std::nullopt, SessionCaptureRole::experiment);
    world.lab->waitForImport();
    world.main->runReady();
    const double taken = secondsSince(start);
    lab += taken;
    state.SetIterationTime(taken);
    world.lab->waitForWrites();
    world.main->runReady();
    world.lab->deleteCapture(world.lab->sessions().front()->id);
    world.lab->waitForWrites();
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["MB"] = static_cast<double>(fs::file_size(file)) / 1e6;
  state.counters["transfers"] = static_cast<double>(transfers);
  state.counters["lab_ms"] = lab / n * 1e3;
  state.counters["importFileNow_ms"] = alone / n * 1e3;
  state.counters["ratio"] = lab / alone;
}
BENCHMARK(BM_LabImportBesideImportFileNow)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

// A capture of `count` transfers: 60-byte payloads, every sixteenth an IN
// one of 128 bytes (withheld from the file).
std::shared_ptr<const CaptureDocument> manyTransfers(std::int64_t count) {
  std::vector<TransferPointer> events;
  events.reserve(static_cast<std::size_t>(count));
  for (std::int64_t i = 0; i < count; ++i) {
    auto e = std::make_shared<TransferEvent>(transfer(static_cast<double>(i) * 0.00001, i));
    e->id = static_cast<std::uint64_t>(i + 1);
    const std::size_t size = i % 16 == 0 ? 128 : 60;
    e->payload = PayloadState::captured(Bytes(size, static_cast<std::uint8_t>(i)), static_cast<std::int64_t>(size));
    e->endpointAddress = Observed<std::uint8_t>(0x81);
    events.push_back(std::move(e));
  }
  return std::make_shared<const CaptureDocument>(CaptureDocument::make(
      UUID::random(), "many", CaptureDocument::Role::imported, Date::now(), "Pollwick bench",
      {CaptureSourceKind::captureFile}, {{"1209:0001@01200000", "Widget (1209:0001)"}}, std::move(events), {}, 0, {}));
}

// storeImportedCapture of 2,000,000 transfers: its main-thread part (target
// under 5 ms) and the worker's write of the copy without the large IN
// payloads (target within 1.3 times of CaptureDocument::save of the
// document alone, timed first into the same folder).
void BM_StoreImportedCapture(benchmark::State& state) {
  TemporaryHome home;
  const auto document = manyTransfers(bench::sized<std::int64_t>(2'000'000, 20'000));
  BenchLab world;
  const fs::path alonePath = Lab::storageFolder("Captures") / "alone.pollwickcapture";
  double mainPart = 0;
  double write = 0;
  double alone = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    document->save(alonePath);
    alone += secondsSince(start);
    fs::remove(alonePath);

    start = std::chrono::steady_clock::now();
    world.lab->storeImportedCapture(document, false);
    const double returned = secondsSince(start);
    world.lab->waitForWrites();
    const double written = secondsSince(start);
    mainPart += returned;
    write += written;
    state.SetIterationTime(returned);
    world.main->runReady();
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["transfers"] = static_cast<double>(document->events.size());
  state.counters["main_ms"] = mainPart / n * 1e3;
  state.counters["write_ms"] = write / n * 1e3;
  state.counters["save_ms"] = alone / n * 1e3;
  state.counters["write_ratio"] = write / alone;
  state.counters["fileMB"] =
      static_cast<double>(fs::file_size(Lab::storageFolder("Captures") / (document->id.text() + ".pollwickcapture"))) /
      1e6;
}
BENCHMARK(BM_StoreImportedCapture)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// The transfers an analysis reads for a session of three saved captures of
// 250,000 transfers each. Target: under 5 ms.
void BM_DiscoveryCaptureDocuments(benchmark::State& state) {
  TemporaryHome home;
  BenchLab world;
  const auto shared = manyTransfers(bench::sized<std::int64_t>(250'000, 10'000));
  DiscoverySession session;
  for (int i = 0; i < 3; ++i) {
    auto capture = std::make_shared<CaptureDocument>(*shared);
    capture->id = UUID::random();
    world.lab->storeCapture(capture, false);
    SessionCapture entry;
    entry.id = capture->id;
    session.captures.push_back(entry);
  }
  std::size_t transfers = 0;
  for (auto _ : state) {
    const Lab::CapturesByID loaded = world.lab->discoveryCaptureDocuments(session);
    transfers = 0;
    for (const auto& [id, capture] : loaded) transfers += capture->events.size();
    benchmark::DoNotOptimize(transfers);
  }
  state.counters["transfers"] = static_cast<double>(transfers);
}
BENCHMARK(BM_DiscoveryCaptureDocuments)->Unit(benchmark::kMicrosecond);

// ---- Stored test runs ----

TestRunResult storedResult(std::int64_t n, std::int64_t lines) {
  TestRunResult r;
  r.id = UUID::random();
  r.sequenceID = UUID::random();
  r.sequenceName = "Blink " + std::to_string(n);
  r.profileName = "Widget";
  r.deviceLabel = "Widget (1209:0001)";
  r.startedAt = Date::fromUnixSeconds(1'797'460'000.0 + static_cast<double>(n));
  r.finishedAt = r.startedAt;
  for (std::int64_t i = 0; i < lines; ++i) {
    r.log.push_back(TestLogEntry{UUID::random(), static_cast<double>(i) * 0.25, i, TestLogEntry::Level::pass,
                                 "LED on: Success, 4.3 ms response 06 00."});
  }
  return r;
}

// 1,000 stored runs of 100 log lines each (with their device files), loaded
// by the Lab (the time reported) and, in the same iteration, only read and
// decoded (`decodeMs`); the two take turns going first, so that the load of
// the machine and the page cache fall on both alike. Target: the load
// within 1.5 times of the decoding (`ratio`, over all iterations).
void BM_LoadStoredRuns(benchmark::State& state) {
  TemporaryHome home;
  const std::int64_t count = bench::sized<std::int64_t>(1000, 20);
  const fs::path results = Lab::storageFolder("Results");
  std::string device;
  {
    json::TextWriter writer(device);
    ReportDeviceInfo{"Widget", 0x1209, 0x0001, "1.00", "SN-1", {{"Speed", "High Speed"}}}.write(writer);
  }
  std::vector<fs::path> files;
  for (std::int64_t n = 0; n < count; ++n) {
    TestRunResult r = storedResult(n, 100);
    const UUID id = r.id;
    const TestSequence sequence = TestSequence::make(r.sequenceID, r.sequenceName, UUID::random(),
                                                     {TestStep::make(TestStep::Marker{"m"})}, true, 60);
    files.push_back(results / TestResultFile::fileName(id));
    writeFileAtomically(files.back(), TestResultFile::make("Pollwick 1.0", sequence, std::move(r)).encoded());
    writeFileAtomically(results / storedRunDeviceFileName(id), device);
  }
  std::size_t loaded = 0;
  std::size_t decoded = 0;
  double labSeconds = 0;
  double decodeSeconds = 0;
  bool labFirst = true;
  const auto seconds = [](auto&& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  const auto load = [&] { loaded = Lab::loadStoredRuns().first.size(); };
  const auto decode = [&] {
    decoded = 0;
    for (const fs::path& file : files) {
      benchmark::DoNotOptimize(TestResultFile::decode(readFileLimited(file, Lab::maxResultBytes)));
      ++decoded;
    }
  };
  for (auto _ : state) {
    double lab = 0;
    if (labFirst) {
      lab = seconds(load);
      decodeSeconds += seconds(decode);
    } else {
      decodeSeconds += seconds(decode);
      lab = seconds(load);
    }
    labFirst = !labFirst;
    labSeconds += lab;
    state.SetIterationTime(lab);
  }
  if (loaded != decoded) state.SkipWithError("the Lab loaded another number of runs than there are files");
  state.counters["runs"] = static_cast<double>(loaded);
  state.counters["decodeMs"] = benchmark::Counter(decodeSeconds * 1000, benchmark::Counter::kAvgIterations);
  state.counters["ratio"] = decodeSeconds > 0 ? labSeconds / decodeSeconds : 0;
}
BENCHMARK(BM_LoadStoredRuns)->UseManualTime()->Unit(benchmark::kMillisecond);

// The end of a one-step run with a 1,000-entry history: from the runner's
// closing line reaching the main thread to the stored run handed back (the
// waiter's hand-over, the run put first, the three files queued for the
// worker, the console line). Target: under 20 ms. The worker's writing of
// them (the history encoded, each file synced) follows, outside the time
// (`writeMs`).
void BM_RunEndWithAFullHistory(benchmark::State& state) {
  TemporaryHome home;
  TestExecutionHistory history;
  for (std::int64_t n = 0; n < 1000; ++n) history.append(storedResult(n, 0));
  history.writeFile(Lab::storageFolder("Results") / TestExecutionHistory::fileName);
  testing::AppModelWorld world;
  const USBDevice widget = world.attach(SimulatedDeviceBuilder(0x1209, 0x0001).strings("Quillory", "Widget").build());
  Lab& lab = world.model->lab();
  DeviceProfile profile;
  profile.id = UUID::random();
  profile.name = "Widget";
  profile.vendorID = 0x1209;
  profile.productID = 0x0001;
  lab.saveProfile(profile, "");
  const TestSequence sequence =
      TestSequence::make(UUID::random(), "Mark", profile.id, {TestStep::make(TestStep::Marker{"m"})}, true, 60);
  std::size_t entries = 0;
  double written = 0;
  for (auto _ : state) {
    std::chrono::steady_clock::time_point lastLine;
    bool ended = false;
    lab.runSequence(
        sequence, widget, [&](const TestLogEntry&) { lastLine = std::chrono::steady_clock::now(); },
        [&](std::optional<StoredTestRun>) { ended = true; });
    while (!ended) world.world->runReady();
    const auto end = std::chrono::steady_clock::now();
    lab.waitForWrites();
    written += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - end).count();
    state.SetIterationTime(std::chrono::duration<double>(end - lastLine).count());
    entries = lab.testHistory().entries.size();
  }
  state.counters["historyEntries"] = static_cast<double>(entries);
  state.counters["writeMs"] = benchmark::Counter(written, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_RunEndWithAFullHistory)->UseManualTime()->Unit(benchmark::kMillisecond);

// ---- Direct analysis ----

// A session of 10 runs of 5,000 transfers each (and as many steps: a control
// request, then IN reads with data or timeouts), four observations and a
// link to a discovery report of 300 candidates, half of them counted.
DirectAnalysisSession directSession(std::int64_t transfersPerRun, const UUID& reportID) {
  const Date created = Date::fromUnixSeconds(1'797'460'000);
  DirectAnalysisSession s =
      DirectAnalysisSession::make(UUID::random(), "Widget — Direct Analysis 1", 0x1209, 0x0001, "Widget", false, created);
  for (int r = 0; r < 10; ++r) {
    ProbeDeviceIdentity device;
    device.vendorID = 0x1209;
    device.productID = 0x0001;
    DirectProbeRun run(UUID::random(), Date{created.sinceReferenceDate + r * 600.0}, {}, device);
    for (DirectStage stage : allDirectStages()) run.stages.push_back({stage, StageState::yes, "probe"});
    for (std::int64_t i = 0; i < transfersPerRun; ++i) {
      ProbeStep step;
      step.kind = i % 8 == 0 ? ProbeStepKind::control : ProbeStepKind::bulkIn;
      step.outcome = i % 3 == 0 ? ProbeStepOutcome::timeout : ProbeStepOutcome::data;
      run.steps.push_back(step);
      TransferEvent t = transfer(static_cast<double>(i) * 0.001, i);
      t.id = static_cast<std::uint64_t>(i + 1);
      t.wallClock = Date{run.startedAt.sinceReferenceDate + static_cast<double>(i) * 0.001};
      t.origin = "Direct Analysis: Bulk IN 0x81";
      run.transfers.push_back(std::move(t));
    }
    run.interfaces.resize(2);
    run.interfaces[0].opened = true;
    s.runs.push_back(std::move(run));
  }
  for (LEDState state : {LEDState::on, LEDState::off, LEDState::blinking, LEDState::noChange}) {
    s.observations.push_back(LEDObservation{UUID::random(), created, state, ObservationCause::afterHostCommand, ""});
  }
  s.discoverySessionID = reportID;
  return s;
}

void BM_DirectStageResults(benchmark::State& state) {
  TemporaryHome home;
  BenchLab world;
  const UUID reportID = UUID::random();
  DiscoveryReport report;
  for (int i = 0; i < 300; ++i) {
    CommandCandidate c;
    c.relatedEvent = i % 2 == 0 ? "LED On Observed" : "Button Pressed";
    c.key.direction = TransferDirection::hostToDevice;
    c.confidence = ConfidenceLevel::strong;
    report.candidates.push_back(std::move(c));
  }
  world.lab->discoveryReports.set({{reportID, std::move(report)}});
  const DirectAnalysisSession session = directSession(bench::sized<std::int64_t>(5'000, 500), reportID);
  std::size_t stages = 0;
  for (auto _ : state) {
    stages = world.lab->directStageResults(session).size();
    benchmark::DoNotOptimize(stages);
  }
  state.counters["stages"] = static_cast<double>(stages);
}
BENCHMARK(BM_DirectStageResults)->Unit(benchmark::kMicrosecond);

void BM_DirectCaptureDocument(benchmark::State& state) {
  TemporaryHome home;
  BenchLab world;
  const DirectAnalysisSession session = directSession(bench::sized<std::int64_t>(5'000, 500), UUID::random());
  std::size_t transfers = 0;
  for (auto _ : state) {
    transfers = world.lab->directCaptureDocument(session).events.size();
    benchmark::DoNotOptimize(transfers);
  }
  state.counters["transfers"] = static_cast<double>(transfers);
}
BENCHMARK(BM_DirectCaptureDocument)->Unit(benchmark::kMillisecond);

}  // namespace pollwick::app_models_bench
