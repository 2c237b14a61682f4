// The Direct Device Analysis workspace: the stage ladder and the probe
// results (step table, interfaces, sentences) of a 1,000-step run built
// (target: under 5 ms), alternating between two runs so that each round
// builds everything again. Runs offscreen with temporary XDG folders.

#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include <QApplication>

#include "app_model_world.hpp"
#include "pollwick/app_direct/direct_workspace.hpp"
#include "pollwick/ui_direct/direct_parts.hpp"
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

}  // namespace pollwick::bench_ui_direct

POLLWICK_WIDGET_BENCHMARK_MAIN()
