// The report studio's hot paths over a capture of 250,000 transfers from
// eight devices: listing the devices it shows (target under 20 ms), and a
// communication build of it as a saved capture with its file on disk, split
// into the part on the main thread (target under 50 ms) and the whole build
// until the document is back (target within 1.2 times the document
// builder's own time, BM_CommunicationBuilderAlone, measured in the same
// run). The capture is saved through the Lab, whose worker reads the file's
// digest once it is written; BM_CommunicationBuildWholeUnreadFile builds
// from a file this run hasn't read (saved in an earlier run), so the whole
// includes reading and hashing it (BM_SavedCaptureDigest alone).

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "app_model_world.hpp"
#include "bench_support.hpp"
#include "scoped_environment.hpp"
#include "pollwick/app_reports/report_maker.hpp"
#include "pollwick/core/bytes/file_hashing.hpp"
#include "pollwick/reporting/report_builder.hpp"

namespace pollwick::app_reports_bench {

// Eight devices, each opening with a GET_DESCRIPTOR(device) of 18 bytes,
// then bulk and interrupt traffic.
std::shared_ptr<const CaptureDocument> benchCapture(int count) {
  CaptureDocument c;
  c.id = UUID::random();
  c.name = "bench";
  c.role = CaptureDocument::Role::action;
  c.generator = "Pollwick bench";
  c.sources = {CaptureSourceKind::interfaceMonitor};
  std::vector<SharedText> keys, labels;
  for (int d = 0; d < 8; ++d) {
    keys.emplace_back("usb:1-" + std::to_string(d) + ":1209:000" + std::to_string(d));
    labels.emplace_back("Bench device " + std::to_string(d));
  }
  c.events.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    auto e = std::make_shared<TransferEvent>();
    const int d = i % 8;
    e->id = static_cast<std::uint64_t>(i + 1);
    e->timestamp = i * 0.0004;
    e->deviceKey = keys[static_cast<std::size_t>(d)];
    e->deviceLabel = labels[static_cast<std::size_t>(d)];
    if (i < 8) {
      e->setup = SetupPacket{0x80, 6, 0x0100, 0, 18};
      e->transferType = TransferType::control;
      e->direction = TransferDirection::deviceToHost;
      e->payload = PayloadState::captured(
          {18, 1, 0x00, 0x02, 0, 0, 0, 64, 0x09, 0x12, static_cast<std::uint8_t>(d), 0, 0, 1, 1, 2, 3, 1}, 18);
    } else {
      e->direction = i % 2 ? TransferDirection::deviceToHost : TransferDirection::hostToDevice;
      e->transferType = i % 4 < 2 ? TransferType::interrupt : TransferType::bulk;
      e->endpointAddress = static_cast<std::uint8_t>((i % 2 ? 0x80 : 0x00) | (1 + i % 4));
      e->actualLength = std::int64_t{64};
      e->payload = PayloadState::captured(Bytes(16, static_cast<std::uint8_t>(i)), 64);
      e->status = i % 97 ? CompletionStatus::success : CompletionStatus::stall;
      if (i % 5) e->duration = 0.0001 + (i % 13) * 0.00001;
    }
    c.events.push_back(std::move(e));
  }
  return std::make_shared<const CaptureDocument>(std::move(c));
}

const int kEvents = bench::sized(250000, 5000);

void BM_CaptureDeviceIdentities(benchmark::State& state) {
  const auto capture = benchCapture(kEvents);
  for (auto _ : state) {
    auto identities = captureDeviceIdentities(*capture);
    benchmark::DoNotOptimize(identities);
  }
  state.counters["events"] = kEvents;
}
BENCHMARK(BM_CaptureDeviceIdentities)->Unit(benchmark::kMillisecond);

void BM_CommunicationBuilderAlone(benchmark::State& state) {
  const auto capture = benchCapture(kEvents);
  const ReportDeviceInfo device{"8 devices in the capture (not separated)", std::nullopt, std::nullopt,
                                std::nullopt, std::nullopt, {}};
  for (auto _ : state) {
    auto document = ReportBuilder::communicationReport(*capture, std::nullopt, device,
                                                       ReportBuilder::studioTransferLimit,
                                                       {{{"Host", "Linux"}}, "1.0", {}, Date::now()});
    benchmark::DoNotOptimize(document);
  }
}
BENCHMARK(BM_CommunicationBuilderAlone)->Unit(benchmark::kMillisecond);

// The digest of that capture's saved file, which the whole build includes.
void BM_SavedCaptureDigest(benchmark::State& state) {
  testing::TemporaryXDGFolders home;
  const auto capture = benchCapture(kEvents);
  const auto file = Lab::storageFolder("Captures") / (capture->id.text() + ".pollwickcapture");
  capture->save(file);
  for (auto _ : state) {
    auto digest = FileHashing::sha256(file);
    benchmark::DoNotOptimize(digest);
  }
  state.counters["file_MiB"] = static_cast<double>(std::filesystem::file_size(file)) / (1 << 20);
}
BENCHMARK(BM_SavedCaptureDigest)->Unit(benchmark::kMillisecond);

// A capture saved through the Lab; `mainThreadOnly` times the build's call
// (resolution, identities, the frame, starting the task), otherwise the time
// until the document is back on the main thread. `unreadFile`: the file is
// one the program hasn't read since it started.
void communicationBuild(benchmark::State& state, bool mainThreadOnly, bool unreadFile = false) {
  testing::TemporaryXDGFolders home;
  testing::AppModelWorld world;
  Lab& lab = world.model->lab();
  const auto capture = benchCapture(kEvents);
  lab.storeCapture(capture, true);
  lab.waitForWrites();
  world.world->runReady();
  lab.reports.apply(ReportSourceRequest::capture(capture->id));
  const ReportMaking making = ReportMaking::forThisMachine("Pollwick bench");
  bool built = true;
  for (auto _ : state) {
    if (unreadFile) lab.reports.savedCaptureDigests = std::make_shared<FileDigests>();
    bool done = false;
    const auto start = std::chrono::steady_clock::now();
    ReportMaker::build(*world.model, lab.reports, making, [&](ReportMaker::BuildOutcome outcome) {
      done = true;
      built = built && std::holds_alternative<ReportDocument>(outcome);
    });
    const auto called = std::chrono::steady_clock::now();
    lab.reports.assembly.wait();
    world.world->runReady();
    const auto end = std::chrono::steady_clock::now();
    built = built && done;
    state.SetIterationTime(std::chrono::duration<double>((mainThreadOnly ? called : end) - start).count());
  }
  if (!built) state.SkipWithError("a build failed");
}
void BM_CommunicationBuildMainThread(benchmark::State& state) { communicationBuild(state, true); }
void BM_CommunicationBuildWhole(benchmark::State& state) { communicationBuild(state, false); }
BENCHMARK(BM_CommunicationBuildMainThread)->UseManualTime()->Unit(benchmark::kMillisecond);
void BM_CommunicationBuildWholeUnreadFile(benchmark::State& state) { communicationBuild(state, false, true); }
BENCHMARK(BM_CommunicationBuildWhole)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CommunicationBuildWholeUnreadFile)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace pollwick::app_reports_bench
