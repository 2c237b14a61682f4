#pragma once

// The main of the widget benchmarks: the offscreen platform, private XDG
// folders (the models read and write their files there, removed at the end)
// and a QApplication around Google Benchmark. A benchmark file ends with
// POLLWICK_WIDGET_BENCHMARK_MAIN().

#include <cstdlib>
#include <filesystem>

#include <benchmark/benchmark.h>

#include <QApplication>

namespace pollwick::bench {

inline int runWidgetBenchmarks(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  char folder[] = "/tmp/pollwick-bench-XXXXXX";
  if (!mkdtemp(folder)) return 1;
  for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR"}) setenv(name, folder, 1);
  {
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
  }
  std::filesystem::remove_all(folder);
  return 0;
}

}  // namespace pollwick::bench

#define POLLWICK_WIDGET_BENCHMARK_MAIN() \
  int main(int argc, char** argv) { return pollwick::bench::runWidgetBenchmarks(argc, argv); }
