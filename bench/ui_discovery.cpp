// The Command Discovery workspace: one more line in an analysis console of
// 10,000 (target: under 0.5 ms, the list inserting one row and bringing it
// into view), and switching between two sessions of 50 captures and 2,000
// observations each (target: under 30 ms, the pane redrawn). Runs offscreen
// with temporary XDG folders.

#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include <QApplication>

#include "app_model_world.hpp"
#include "pollwick/ui_discovery/command_discovery_view.hpp"
#include "pollwick/ui_kit/dialogs.hpp"
#include "widget_bench_main.hpp"

namespace pollwick::bench_ui_discovery {

DiscoverySession bigSession(const std::string& name) {
  DiscoverySession s = DiscoverySession::make(UUID::random(), name, "Keyboard", "Maker", 0x1209, 0x0001, "2.00",
                                              "High Speed", {}, "", "", false, Date::fromUnixSeconds(1'797'460'000));
  for (int i = 0; i < 50; ++i) {
    SessionCapture c;
    c.id = UUID::random();
    c.label = "Capture " + std::to_string(i);
    c.role = i == 0 ? SessionCaptureRole::baseline : SessionCaptureRole::experiment;
    s.captures.push_back(c);
  }
  for (int i = 0; i < 2000; ++i) {
    ObservationEvent e;
    e.id = UUID::random();
    e.captureID = s.captures[static_cast<std::size_t>(1 + i % 49)].id;
    e.timestamp = i * 0.25;
    e.label = "LED " + std::to_string(i % 2 == 0 ? 1 : 0);
    s.events.push_back(std::move(e));
  }
  return s;
}

struct World {
  testing::AppModelWorld world;
  ui::QtDialogs dialogs;
  std::unique_ptr<ui::CommandDiscoveryView> view;

  World() {
    view = std::make_unique<ui::CommandDiscoveryView>(*world.model, dialogs);
    view->resize(1360, 860);
    view->setAttribute(Qt::WA_DontShowOnScreen);
    view->show();
    QApplication::processEvents();
  }
  Lab& lab() { return world.model->lab(); }
};

void BM_ConsoleAppendTo10000(benchmark::State& state) {
  World w;
  w.lab().createDiscoverySession("LED", std::nullopt, "");
  std::vector<AnalysisLogLine> lines;
  for (int i = 0; i < 10'000; ++i) lines.push_back(AnalysisLogLine::make(AnalysisLogLine::Level::info, "Line " + std::to_string(i)));
  w.lab().discoveryLog.set(std::move(lines));
  QApplication::processEvents();
  for (auto _ : state) {
    w.lab().discoveryLog.modify([](std::vector<AnalysisLogLine>& l) {
      l.push_back(AnalysisLogLine::make(AnalysisLogLine::Level::done, "One more."));
    });
    QCoreApplication::sendPostedEvents();
  }
}
BENCHMARK(BM_ConsoleAppendTo10000)->Unit(benchmark::kMicrosecond);

void BM_SwitchBetweenLargeSessions(benchmark::State& state) {
  World w;
  const DiscoverySession a = bigSession("A");
  const DiscoverySession b = bigSession("B");
  w.lab().discoverySessions.set({a, b});
  w.lab().currentDiscoveryID.set(a.id);
  QApplication::processEvents();
  bool odd = false;
  for (auto _ : state) {
    w.lab().currentDiscoveryID.set((odd = !odd) ? b.id : a.id);
    QCoreApplication::sendPostedEvents();
    w.view->repaint();
  }
}
BENCHMARK(BM_SwitchBetweenLargeSessions)->Unit(benchmark::kMillisecond);

}  // namespace pollwick::bench_ui_discovery

POLLWICK_WIDGET_BENCHMARK_MAIN()
