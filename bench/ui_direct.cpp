// The Direct Device Analysis workspace: the stage ladder and the probe
// results (step table, interfaces, sentences) of a 1,000-step run built
// (target: under 5 ms), alternating between two runs so that each round
// builds everything again; the detailed log's entries of 50 runs of 500
// entries collected, counted and sorted (target: under 20 ms); and a
// refresh of the detail column over a 4 KiB configuration blob already
// decoded (target: under 1 ms). Runs offscreen with temporary XDG folders.

#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include <QApplication>

#include "app_model_world.hpp"
#include "descriptor_buffers.hpp"
#include "pollwick/app_direct/direct_views.hpp"
#include "pollwick/app_direct/direct_workspace.hpp"
#include "pollwick/ui_direct/direct_parts.hpp"
#include "pollwick/ui_direct/direct_tabs.hpp"
#include "widget_bench_main.hpp"

namespace pollwick::bench_ui_direct {

DirectAnalysisSession sessionWithRun(int steps) {
  DirectAnalysisSession s = DirectAnalysisSession::make(UUID::random(), "Keys — Direct Analysis 1", 0x05F3, 0x0007,
                                                        "Keys", false, Date::fromUnixSeconds(1'797'460'000));
  DirectProbeRun run(UUID::random(), Date::fromUnixSeconds(1'797'460'000), DirectProbeOptions{}, {});
  for (int i = 0; i < steps; ++i) {
    ProbeStep step;
    step.id = UUID::random();
    step.name = "IN read " + std::to_string(i) + " of 0x81";
    step.kind = i % 2 == 0 ? ProbeStepKind::interruptIn : ProbeStepKind::control;
    step.outcome = i % 3 == 0 ? ProbeStepOutcome::timeout : ProbeStepOutcome::data;
    step.requested = 8;
    step.received = i % 3 == 0 ? 0 : 8;
    run.steps.push_back(std::move(step));
  }
  for (int i = 0; i < 4; ++i) {
    InterfaceAccess access;
    access.number = i;
    access.interfaceClass = 3;
    access.owners = {"usbhid"};
    access.reason = "Held by usbhid";
    access.pipes = {ProbePipe{0x81, TransferType::interrupt, 8, 10}};
    run.interfaces.push_back(std::move(access));
  }
  for (DirectStage stage : allDirectStages()) run.stages.push_back({stage, StageState::yes, "Seen."});
  s.runs.push_back(std::move(run));
  return s;
}

void BM_LadderAndResultsOf1000Steps(benchmark::State& state) {
  testing::AppModelWorld world;
  direct_pane::DirectWorkspace workspace(*world.model);
  ui::ResultsView results(workspace);
  ui::StageLadder ladder;
  results.resize(900, 700);
  ladder.resize(900, 120);
  const DirectAnalysisSession sessions[2] = {sessionWithRun(1000), sessionWithRun(1000)};
  int round = 0;
  for (auto _ : state) {
    const DirectAnalysisSession& s = sessions[round++ % 2];
    ladder.setCells({});
    ladder.setCells(direct_pane::ladderCells(s.lastRun()->stages));
    results.setSession(&s);
    benchmark::DoNotOptimize(results.shownRun());
  }
}
BENCHMARK(BM_LadderAndResultsOf1000Steps)->Unit(benchmark::kMillisecond);


// 50 runs of 500 entries, each run's entries a second apart and the runs
// interleaved in time, so that the sort has work to do.
DirectAnalysisSession sessionWithActivity(int runs, int entries) {
  DirectAnalysisSession s = DirectAnalysisSession::make(UUID::random(), "Keys — Direct Analysis 1", 0x05F3, 0x0007,
                                                        "Keys", false, Date::fromUnixSeconds(1'797'460'000));
  for (int r = 0; r < runs; ++r) {
    DirectProbeRun run(UUID::random(), Date::fromUnixSeconds(1'797'460'000), DirectProbeOptions{}, {});
    for (int i = 0; i < entries; ++i) {
      ActivityEntry e;
      e.id = UUID::random();
      e.date = Date::fromUnixSeconds(1'797'460'000 + i * runs + (runs - r));
      e.kind = allActivityKinds()[static_cast<std::size_t>(i) % allActivityKinds().size()];
      e.title = "GET_DESCRIPTOR Configuration";
      e.detail = "59 / 59 B";
      run.activity.push_back(std::move(e));
    }
    s.runs.push_back(std::move(run));
  }
  return s;
}

void BM_DetailedLogOf50RunsOf500Entries(benchmark::State& state) {
  const DirectAnalysisSession session = sessionWithActivity(50, 500);
  for (auto _ : state) {
    direct_pane::DetailedLog log = direct_pane::detailedLog(&session, {}, false);
    benchmark::DoNotOptimize(log.entries.data());
  }
}
BENCHMARK(BM_DetailedLogOf50RunsOf500Entries)->Unit(benchmark::kMillisecond);

void BM_DetailRefreshWith4KiBConfigurationDecoded(benchmark::State& state) {
  testing::AppModelWorld world;
  direct_pane::DirectWorkspace workspace(*world.model);
  ui::DirectDetailPane pane(workspace);
  pane.resize(360, 700);
  DirectAnalysisSession session = sessionWithRun(20);
  DescriptorBlob blob;
  blob.title = "Configuration";
  blob.kind = DescriptorBufferKind::configuration;
  blob.source = DataSource::deviceRequest;
  blob.bytes = bench_buffers::configurationSet();
  session.runs.back().descriptors = {blob};
  world.model->lab().directSelectedStep.set(session.runs.back().steps[1].id);
  pane.setSession(&session);  // decodes once
  for (auto _ : state) {
    pane.setSession(&session);
    benchmark::DoNotOptimize(pane.decodeCount());
  }
  if (pane.decodeCount() != 1) state.SkipWithError("the blob was decoded again");
}
BENCHMARK(BM_DetailRefreshWith4KiBConfigurationDecoded)->Unit(benchmark::kMicrosecond);

}  // namespace pollwick::bench_ui_direct

POLLWICK_WIDGET_BENCHMARK_MAIN()
