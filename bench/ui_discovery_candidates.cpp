// The candidate table of the Command Discovery workspace: a change of the
// minimum-confidence filter over a report of 3,000 candidates (target: under
// 2 ms, the shown rows worked out once and the table drawn). Runs offscreen
// with temporary XDG folders.

#include <string>

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QComboBox>
#include <QTableView>

#include "app_model_world.hpp"
#include "pollwick/ui_discovery/candidate_table.hpp"
#include "widget_bench_main.hpp"

namespace pollwick::bench_ui_discovery_candidates {

// The model with a session whose report holds 3,000 candidates, a quarter
// at each confidence level.
struct CandidateWorld {
  testing::AppModelWorld world;
  CandidateWorld() {
    Lab& lab = world.model->lab();
    lab.createDiscoverySession("LED", std::nullopt, "");
    const UUID session = *lab.currentDiscoveryID();
    DiscoveryReport report;
    report.analyzedAt = Date::fromUnixSeconds(1'797'460'000);
    const auto levels = allConfidenceLevels();
    for (int i = 0; i < 3000; ++i) {
      CommandCandidate c;
      c.id = candidateID(i + 1);
      c.key.endpoint = static_cast<std::uint16_t>(i % 2 == 0 ? 0x02 : 0x81);
      c.key.direction = i % 2 == 0 ? TransferDirection::hostToDevice : TransferDirection::deviceToHost;
      c.key.transferType = TransferType::interrupt;
      c.key.length = 8;
      c.key.payloadDigest = "AA";
      c.payload = Bytes{0xAA, static_cast<std::uint8_t>(i), 0, 0, 0, 0, 0, 0};
      c.relatedEvent = "LED on";
      c.confidence = levels[static_cast<std::size_t>(i) % levels.size()];
      c.status = candidateStatus(c.confidence, std::nullopt);
      c.evidence.eventsMatched = 3;
      c.evidence.eventsOfLabel = 5;
      c.firstSeen = i * 0.01;
      c.lastSeen = i * 0.01 + 5;
      report.candidates.push_back(std::move(c));
    }
    lab.discoveryReports.update([&](std::map<UUID, DiscoveryReport>& m) { m[session] = std::move(report); });
  }
};

// Alternates the minimum confidence between two levels on the shown table;
// `draw` also lets it redraw.
void filterChanges(benchmark::State& state, bool draw) {
  CandidateWorld w;
  ui::CandidateTable table(*w.world.model);
  table.resize(1000, 600);
  table.setAttribute(Qt::WA_DontShowOnScreen);
  table.show();
  QApplication::processEvents();
  bool odd = false;
  for (auto _ : state) {
    table.minimumPicker()->setCurrentIndex((odd = !odd) ? 2 : 0);
    if (!draw) continue;
    // The table drawn once (the repaint clears what the reset marked), then
    // what else the change posted: the picker and the summary.
    table.table()->viewport()->repaint();
    QCoreApplication::sendPostedEvents();
  }
}

// A filter change: the shown rows worked out once, the table drawn.
void BM_FilterChangeOver3000Candidates(benchmark::State& state) { filterChanges(state, true); }
BENCHMARK(BM_FilterChangeOver3000Candidates)->Unit(benchmark::kMillisecond);

// The same change without drawing: the rows alone.
void BM_FilterChangeRowsOnly(benchmark::State& state) { filterChanges(state, false); }
BENCHMARK(BM_FilterChangeRowsOnly)->Unit(benchmark::kMillisecond);

}  // namespace pollwick::bench_ui_discovery_candidates

POLLWICK_WIDGET_BENCHMARK_MAIN()
