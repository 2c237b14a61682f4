// The Remote Lab pane, offscreen, each pass as the event loop runs it after
// the host's change (the posted refreshes and the repaint of what changed;
// the counter `paints` tells how many paint events a pass saw):
// - one audit entry appended to a full log of 2000 entries (the oldest
//   trimmed), the table following it, the header refreshed, the table
//   painted: under 2 ms;
// - the pane with 8 connected and 50 paired iPads, the connected rows built
//   again for a change of that list and painted: under 16 ms.

#include <cstdlib>
#include <filesystem>

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QEvent>
#include <QScrollArea>
#include <QScrollBar>

#include "app_model_world.hpp"
#include "bench_support.hpp"
#include "pollwick/app_remote_host/remote_lab_model.hpp"
#include "pollwick/ui_kit/dialogs.hpp"
#include "pollwick/ui_remote_host/remote_lab_view.hpp"
#include "widget_bench_main.hpp"

namespace pollwick::bench_ui_remote_host {

AuditEntry entry(double seconds) {
  AuditEntry e;
  e.id = UUID::random();
  e.date = Date{seconds};
  e.client = "Ada's iPad";
  e.request = "Send command";
  e.granted = PermissionLevel::deviceDiagnostics;
  e.result = AuditResult::refused;
  e.detail = "This needs Verified Command Execution. The computer granted Device Diagnostics.";
  return e;
}

// Counts the paint events of a widget and its children.
struct PaintCounter final : QObject {
  int paints = 0;
  explicit PaintCounter(QWidget* root) {
    root->installEventFilter(this);
    for (QWidget* child : root->findChildren<QWidget*>()) child->installEventFilter(this);
  }
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints;
    return false;
  }
};

struct Pane {
  testing::AppModelWorld app;
  std::shared_ptr<RemoteLabModel> host;
  ui::QtDialogs dialogs;
  std::unique_ptr<ui::RemoteLabView> view;

  Pane() {
    RemoteLabEnvironment environment;
    environment.main = app.world;
    environment.timers = app.world;
    environment.settings = app.settings;
    environment.computerName = [] { return std::string("Bench"); };
    environment.addresses = [] { return std::vector<AddressEntry>{{"enp3s0", "192.168.1.20"}}; };
    environment.temporaryBase = std::filesystem::path(std::getenv("XDG_RUNTIME_DIR"));
    host = RemoteLabModel::create(std::move(environment));
    app.model->setRemoteLab(host);
    view = std::make_unique<ui::RemoteLabView>(*host, dialogs);
    view->resize(900, 1000);
    // Laid out but never exposed: the only paints are the ones measured.
    view->setAttribute(Qt::WA_DontShowOnScreen);
    view->show();
    QApplication::processEvents();
  }
};

void BM_AppendToAFullAuditTable(benchmark::State& state) {
  Pane pane;
  std::vector<AuditEntry> full;
  for (std::size_t i = 0; i < RemoteLabModel::maxAuditEntries; ++i) full.push_back(entry(static_cast<double>(i)));
  pane.host->audit.set(std::move(full));
  QApplication::processEvents();
  PaintCounter counter(pane.view->findChild<QWidget*>(QStringLiteral("auditArea")));
  double next = 1e6;
  for (auto _ : state) {
    // As the host appends: the newest in, the oldest out.
    pane.host->audit.modify([&](std::vector<AuditEntry>& list) {
      list.push_back(entry(next++));
      list.erase(list.begin());
    });
    QApplication::processEvents();
  }
  state.counters["paints"] = benchmark::Counter(counter.paints, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_AppendToAFullAuditTable)->Unit(benchmark::kMicrosecond);

void BM_RefreshThePaneWith8ClientsAnd50Paired(benchmark::State& state) {
  Pane pane;
  std::vector<ConnectedClient> clients;
  for (int i = 0; i < 8; ++i) {
    ConnectedClient c;
    c.id = UUID::random();
    c.name = "iPad " + std::to_string(i);
    c.fingerprint = std::string(32, static_cast<char>('a' + i));
    c.address = "192.168.1." + std::to_string(30 + i);
    clients.push_back(c);
  }
  std::vector<PinnedPeer> paired;
  for (int i = 0; i < 50; ++i) {
    PinnedPeer p;
    p.fingerprint = std::string(31, 'b') + std::to_string(i % 10);
    p.name = "Paired iPad " + std::to_string(i);
    p.pairedAt = Date{8e8 + i};
    paired.push_back(p);
  }
  pane.host->paired.set(std::move(paired));
  pane.host->clients.set(clients);
  QApplication::processEvents();
  // The form scrolled to the connected iPads, as a user watching them has it.
  auto* form = pane.view->findChild<QScrollArea*>(QStringLiteral("remoteLabForm"));
  QWidget* rows = pane.view->findChild<QWidget*>(QStringLiteral("connectedRow"));
  form->verticalScrollBar()->setValue(rows->mapTo(form->widget(), QPoint(0, 0)).y() - 40);
  QApplication::processEvents();
  PaintCounter counter(pane.view.get());
  std::uint64_t dropped = 0;
  for (auto _ : state) {
    // A client that fell behind: the connected list changes.
    clients[7].droppedEvents = ++dropped;
    pane.host->clients.set(clients);
    QApplication::processEvents();
  }
  state.counters["paints"] = benchmark::Counter(counter.paints, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_RefreshThePaneWith8ClientsAnd50Paired)->Unit(benchmark::kMillisecond);

}  // namespace pollwick::bench_ui_remote_host

POLLWICK_WIDGET_BENCHMARK_MAIN()
