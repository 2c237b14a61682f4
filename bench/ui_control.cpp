// The Device Control Studio's log, offscreen: adding one entry at the top of
// a log of 10,000 entries (the row inserted, the list laid out and drawn)
// costs at most twice what adding one to a log of 10 costs, measured in the
// same run (the counter "ratio").

#include <chrono>
#include <memory>

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QListView>

#include "app_model_world.hpp"
#include "pollwick/app_control/control_studio.hpp"
#include "pollwick/ui_control/control_log_view.hpp"
#include "widget_bench_main.hpp"

namespace pollwick::bench_ui_control {

ControlLogEntry entry(int n) {
  ControlLogEntry e;
  e.id = UUID::random();
  e.result.commandName = n % 2 == 0 ? "LED On" : "LED Off";
  e.result.status = CompletionStatus::success;
  e.result.message = "Sent.";
  e.result.duration = 0.0042;
  e.result.response = Bytes{0x01, 0x02};
  e.result.responseMatched = true;
  return e;
}

struct ShownLog {
  ControlStudio studio;
  ui::ControlLogView view;
  QImage image{360, 700, QImage::Format_ARGB32_Premultiplied};

  ShownLog(AppModel& model, int entries) : studio(model), view(studio) {
    for (int i = 0; i < entries; ++i) studio.addEntry(entry(i));
    view.resize(image.size());
    view.setAttribute(Qt::WA_DontShowOnScreen);
    view.show();
    QApplication::processEvents();
  }
  // One more entry, laid out and drawn; gives the time it took.
  double add(int n) {
    const auto start = std::chrono::steady_clock::now();
    studio.addEntry(entry(n));
    QApplication::processEvents();
    view.render(&image);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
};

void BM_AddToLog10000Against10(benchmark::State& state) {
  testing::AppModelWorld world;
  ShownLog small(*world.model, 10);
  ShownLog large(*world.model, 10000);
  double smallTime = 0;
  double largeTime = 0;
  int n = 0;
  for (auto _ : state) {
    smallTime += small.add(n);
    largeTime += large.add(n);
    ++n;
  }
  state.counters["small_us"] = smallTime / n * 1e6;
  state.counters["large_us"] = largeTime / n * 1e6;
  state.counters["ratio"] = largeTime / smallTime;
}
BENCHMARK(BM_AddToLog10000Against10)->Iterations(300)->Unit(benchmark::kMicrosecond);

}  // namespace pollwick::bench_ui_control

POLLWICK_WIDGET_BENCHMARK_MAIN()
