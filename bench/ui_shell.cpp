// The navigator's refresh with 200 and with 2,000 connection records: it
// reads back only until it has 8 devices for Recently Seen (the records
// are of 20 devices, none connected), so the two should cost about
// the same (target: within 1.5 times of each other). Each refresh is caused
// by a change of the favourites, so it makes the Connected Devices rows (20
// devices) and the Recently Seen rows again; a selection change alone makes
// no rows. The welcome flow: repainting a page at 1360×860 (target: under
// 8 ms; the blurred backdrop is kept per size) and a resize that blurs the
// artwork again (under 50 ms). Runs offscreen with temporary XDG folders.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QListWidget>

#include "app_model_world.hpp"
#include "pollwick/app_shell/setup_flow.hpp"
#include "pollwick/ui_shell/navigator.hpp"
#include "pollwick/ui_shell/setup_chrome.hpp"
#include "pollwick/ui_shell/setup_view.hpp"
#include "widget_bench_main.hpp"

namespace pollwick::bench_ui_shell {

std::vector<ConnectionRecord> history(std::int64_t count) {
  std::vector<ConnectionRecord> records;
  records.reserve(static_cast<std::size_t>(count));
  for (std::int64_t i = 0; i < count; ++i) {
    ConnectionRecord r;
    r.registryID = static_cast<std::uint64_t>(0x100000500 + i % 20);
    r.name = "Device " + std::to_string(i % 20);
    r.vidPid = "1209:" + std::to_string(1000 + i % 20);
    r.connectedAt = Date::fromUnixSeconds(1'797'460'000.0 + static_cast<double>(i) * 60);
    if (i + 20 < count) r.disconnectedAt = Date::fromUnixSeconds(1'797'460'030.0 + static_cast<double>(i) * 60);
    records.push_back(std::move(r));
  }
  return records;
}

struct World {
  testing::AppModelWorld world;
  std::unique_ptr<ui::Navigator> navigator;

  explicit World(std::int64_t records) {
    for (std::uint64_t id = 1; id <= 20; ++id) world.model->upsertDevice(testing::listedDevice(0x100000500 + id, "Device " + std::to_string(id), static_cast<std::uint16_t>(id)));
    world.model->history.set(history(records));
    navigator = std::make_unique<ui::Navigator>(*world.model);
    navigator->resize(260, 860);
    navigator->setAttribute(Qt::WA_DontShowOnScreen);
    navigator->show();
    QApplication::processEvents();
  }

  // One change of the favourites and the one refresh it causes.
  void refresh(bool odd) {
    world.model->favorites.set(odd ? std::set<std::string>{"FFFF:FFFF"} : std::set<std::string>{});
    QCoreApplication::sendPostedEvents();
  }
  void select(bool odd) {
    world.model->setSelection(WorkspaceSelection::of(odd ? WorkspaceSelection::Kind::topology : WorkspaceSelection::Kind::devices));
    QCoreApplication::sendPostedEvents();
  }
};

void BM_NavigatorRefresh(benchmark::State& state) {
  World world(state.range(0));
  bool odd = false;
  for (auto _ : state) world.refresh(odd = !odd);
  state.counters["rebuilds"] = world.navigator->rebuildCount();
}
BENCHMARK(BM_NavigatorRefresh)->Arg(200)->Arg(2000)->Unit(benchmark::kMillisecond);

void BM_NavigatorSelectionChange(benchmark::State& state) {
  World world(2000);
  bool odd = false;
  for (auto _ : state) world.select(odd = !odd);
  state.counters["rebuilds"] = world.navigator->rebuildCount();
}
BENCHMARK(BM_NavigatorSelectionChange)->Unit(benchmark::kMillisecond);

// Both histories in turns in one run: the ratio of their mean refresh times.
void BM_NavigatorRefreshRatio(benchmark::State& state) {
  World small(200);
  World large(2000);
  using Clock = std::chrono::steady_clock;
  Clock::duration smallTime{}, largeTime{};
  bool odd = false;
  for (auto _ : state) {
    odd = !odd;
    auto start = Clock::now();
    small.refresh(odd);
    smallTime += Clock::now() - start;
    start = Clock::now();
    large.refresh(odd);
    largeTime += Clock::now() - start;
  }
  const double iterations = static_cast<double>(state.iterations());
  state.counters["ms_200"] = std::chrono::duration<double, std::milli>(smallTime).count() / iterations;
  state.counters["ms_2000"] = std::chrono::duration<double, std::milli>(largeTime).count() / iterations;
  state.counters["ratio"] = std::chrono::duration<double>(largeTime).count() / std::chrono::duration<double>(smallTime).count();
}
BENCHMARK(BM_NavigatorRefreshRatio)->Unit(benchmark::kMillisecond);

// The flow on the features page (the tallest panel), shown at 1360×860.
struct SetupWorld {
  testing::AppModelWorld world;
  setup::SetupPresenter presenter;
  std::unique_ptr<ui::SetupView> view;
  QImage image{1360, 860, QImage::Format_ARGB32_Premultiplied};

  SetupWorld() {
    presenter.step.set(setup::Step::features);
    view = std::make_unique<ui::SetupView>(presenter, [] {},
                                           ui::SetupView::Services{world.settings, world.bus, world.world, {}});
    view->resize(1360, 860);
    view->setAttribute(Qt::WA_DontShowOnScreen);
    view->show();
    QApplication::processEvents();
  }
  // Everything the window shows, painted once.
  void paint() { view->render(&image); }
};

void BM_SetupPageRepaint(benchmark::State& state) {
  SetupWorld world;
  world.paint();
  for (auto _ : state) world.paint();
  state.counters["backdrops"] = world.view->scaffold()->backdrop().renders();
}
BENCHMARK(BM_SetupPageRepaint)->Unit(benchmark::kMillisecond);

// Each resize gives the backdrop a new size: the artwork is blurred again.
void BM_SetupResizeWithNewBlur(benchmark::State& state) {
  SetupWorld world;
  bool odd = false;
  for (auto _ : state) {
    odd = !odd;
    world.view->resize(odd ? QSize(1360, 860) : QSize(1280, 800));
    QCoreApplication::sendPostedEvents();
    world.paint();
  }
  state.counters["backdrops"] = world.view->scaffold()->backdrop().renders();
}
BENCHMARK(BM_SetupResizeWithNewBlur)->Unit(benchmark::kMillisecond);

}  // namespace pollwick::bench_ui_shell

POLLWICK_WIDGET_BENCHMARK_MAIN()
