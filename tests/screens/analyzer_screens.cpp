// The signal analyzer: the empty state before any analysis, a report with
// a candidate's byte grid and its comparison with another cluster of the
// same endpoint, and the add-candidate sheet over it.

#include <QTableView>

#include "app_model_world.hpp"
#include "pollwick/app_lab/lab.hpp"
#include "pollwick/ui_kit/stepper.hpp"
#include "pollwick/ui_monitor/signal_analyzer_view.hpp"
#include "screens.hpp"
#include "transfer_builders.hpp"

namespace pollwick::screens {

namespace analyzer_screens {

namespace az = analyzer;

// Five "LED ON" markers, each followed by the lamp's OUT report whose last
// byte counts up; a second OUT report at other times; IN polling throughout.
void feedMarkedTraffic(Lab& lab) {
  std::vector<TransferEvent> events;
  std::uint8_t counter = 0x10;
  for (double t : {10.0, 20.0, 30.0, 40.0, 50.0}) {
    events.push_back(*testing::labTransfer(0, t + 0.12, "1209:0001:3-1", 0x01, testing::OUT, {0x01, 0xFF, 0x00, counter++}));
    events.push_back(*testing::labTransfer(0, t + 5.0, "1209:0001:3-1", 0x01, testing::OUT, {0x01, 0x00, 0x7E, 0x00}));
    lab.live().addMarker({UUID::random(), t, "LED ON", ""});
  }
  for (double t = 0.25; t < 56; t += 0.5) {
    events.push_back(*testing::labTransfer(0, t, "1209:0001:3-1", 0x81, testing::IN, {0x00, 0x00, 0x00, 0x00}));
  }
  std::ranges::sort(events, {}, &TransferEvent::timestamp);
  lab.live().append(std::move(events));
  lab.liveRevision.set(lab.live().revision());
}

testing::AppModelWorld& world() {
  return testing::worldFor<struct Tag>([](testing::AppModelWorld& made) {
    Lab& lab = made.model->lab();
    DeviceProfile profile;
    profile.id = UUID::random();
    profile.name = "Desk Lamp";
    profile.vendorID = 0x1209;
    profile.productID = 0x0001;
    lab.saveProfile(profile, "Created");
    feedMarkedTraffic(lab);
  });
}

QWidget* pane() { return new ui::SignalAnalyzerView(*world().model); }

// Runs the analysis to its end and shows the lamp's OUT candidate compared
// with the other OUT report.
void analyse(QWidget* widget) {
  auto* view = static_cast<ui::SignalAnalyzerView*>(widget);
  view->toleranceStepper()->stepBy(1);
  view->analyze();
  view->runner().waitForThread();
  world().world->runReady();
  az::AnalyzerState& state = view->runner().state();
  if (!state.report) return;
  for (const CorrelationResult& c : state.report->correlations) {
    if (c.cluster.signature.direction != TransferDirection::hostToDevice || c.cluster.distinctPayloads < 2) continue;
    state.selected = c.id();
    const auto others = az::comparableClusters(*state.report, c);
    if (!others.empty()) state.compareTo = others.front()->id;
    break;
  }
  view->refresh();
}

void addSheet(QWidget* widget) {
  analyse(widget);
  auto* view = static_cast<ui::SignalAnalyzerView*>(widget);
  view->openAddSheet();
  if (view->addSheet() != nullptr) showSheetInside(widget, view->addSheet());
}

}  // namespace analyzer_screens

void addAnalyzerScreens(std::vector<Screen>& screens) {
  using namespace analyzer_screens;
  screens.push_back({"analyzer-empty", QSize(1100, 640), pane, {}});
  screens.push_back({"analyzer-report", QSize(1360, 820), pane, analyse});
  screens.push_back({"analyzer-add-sheet", QSize(1200, 820), pane, addSheet});
}

}  // namespace pollwick::screens
