// Benchmarks planted to stop with an error or to skip, on which the smoke
// run's judge (bench/smoke_run.py) is shown to fail and to skip; selected
// with --benchmark_filter.

#include "../bench_support.hpp"

namespace {

void BM_PlantedError(benchmark::State& state) {
  state.SkipWithError("a planted failure");
  for (auto _ : state) {
  }
}
BENCHMARK(BM_PlantedError);

void BM_PlantedSkip(benchmark::State& state) {
  pollwick::bench::skipForWant(state, "a planted missing tool");
  for (auto _ : state) {
  }
}
BENCHMARK(BM_PlantedSkip);

void BM_PlantedPass(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(state.iterations());
}
BENCHMARK(BM_PlantedPass);

}  // namespace
