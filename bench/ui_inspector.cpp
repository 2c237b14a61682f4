// The transfer grid over a full live store of 250,000 transfers, offscreen:
// - data() of 50 rows by 12 columns, the text and colour the delegate asks
//   for (target: under 0.5 ms);
// - painting a 1360×700 grid scrolled to the middle of the 250,000 rows
//   (under 16 ms), beside the same grid over 1,000 rows (within 1.5 times).
// The Protocol Inspector pane over a full live store of 250,000:
// - one live refresh after 5,000 new transfers (bookmarks, the cache's
//   delta, the endpoint counts, the grid, the status bar): under 4 ms;
// - the endpoint choices counted afresh: under 2 ms;
// - painting the pane at 1360×860: under 25 ms;
// - what an export of the 250,000 shown transfers costs the main thread
//   (the file panel's answer up to handing the work to the worker): under
//   30 ms.
// The capture views over the same full live store with 20 devices listed:
// - one refresh of the Capture Status pane (every row's diagnosis, each
//   reading the newest 5,000 transfers, and the detail): under 10 ms;
// - the capture sources pane at a live revision, badges untouched: under
//   1 ms.
// The transfer detail pane over the same store, rebuilt for a new selection
// and laid out (every section: a control transfer with its setup packet and
// a decoder of the user's that matches): with a 64-byte payload under 8 ms,
// with a 16 MiB one under 20 ms (the bytes shown in place, never copied).

#include <cstdlib>
#include <filesystem>

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QScrollBar>

#include "app_model_world.hpp"
#include "bench_support.hpp"
#include "inspector_transfers.hpp"
#include "pollwick/app_inspector/endpoint_choices.hpp"
#include "pollwick/app_inspector/inspector_cache.hpp"
#include "pollwick/core/settings.hpp"
#include "pollwick/ui_inspector/capture_sources_pane.hpp"
#include "pollwick/ui_inspector/capture_status_view.hpp"
#include "pollwick/ui_inspector/protocol_inspector_view.hpp"
#include "pollwick/ui_inspector/transfer_detail_pane.hpp"
#include "pollwick/ui_inspector/transfer_grid.hpp"
#include "pollwick/ui_kit/dialogs.hpp"
#include "widget_bench_main.hpp"

namespace pollwick::bench_ui_inspector {

struct Shown {
  std::shared_ptr<ManualExecutor> executor = std::make_shared<ManualExecutor>();
  Settings settings{std::filesystem::path(std::getenv("XDG_CONFIG_HOME")) / "settings.json", executor};
  std::unique_ptr<CaptureStore> store;
  InspectorCache cache;
  ui::TransferGrid grid{settings};

  explicit Shown(std::int64_t count) : store(bench::InspectorTransfers().store(count)) {
    cache.refresh(std::nullopt, *store, {}, {});
    grid.setInput({cache.events(), cache.stamp(), std::nullopt, std::nullopt, std::nullopt});
    grid.resize(1360, 700);
    // Laid out but never exposed: the only paints are the ones measured.
    grid.setAttribute(Qt::WA_DontShowOnScreen);
    grid.show();
    QApplication::processEvents();
    grid.verticalScrollBar()->setValue(grid.verticalScrollBar()->maximum() / 2);
    QApplication::processEvents();
  }
};

void BM_Data50RowsBy12Columns(benchmark::State& state) {
  Shown shown(bench::sized<std::int64_t>(250000, 5000));
  QAbstractItemModel* model = shown.grid.model();
  const int first = model->rowCount() / 2;
  std::int64_t characters = 0;
  for (auto _ : state) {
    for (int row = first; row < first + 50; ++row) {
      for (int column = 0; column < 12; ++column) {
        const QModelIndex index = model->index(row, column);
        characters += model->data(index, Qt::DisplayRole).toString().size();
        benchmark::DoNotOptimize(model->data(index, Qt::ForegroundRole));
      }
    }
  }
  state.counters["chars_per_pass"] = static_cast<double>(characters) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_Data50RowsBy12Columns)->Unit(benchmark::kMicrosecond);

void paint(benchmark::State& state, std::int64_t rows) {
  Shown shown(rows);
  QImage image(shown.grid.size(), QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) {
    shown.grid.render(&image);
    benchmark::DoNotOptimize(image.constBits());
  }
  state.counters["top_row"] = shown.grid.rowAt(0);
}

void BM_PaintMiddleOf250000(benchmark::State& state) { paint(state, bench::sized<std::int64_t>(250000, 5000)); }
BENCHMARK(BM_PaintMiddleOf250000)->Unit(benchmark::kMillisecond);

void BM_PaintOver1000(benchmark::State& state) { paint(state, 1000); }
BENCHMARK(BM_PaintOver1000)->Unit(benchmark::kMillisecond);

// The pane over the live store filled to its capacity, laid out offscreen.
// File panels answer at once with `saveAnswer`; the worker only queues.
struct FakeDialogs final : ui::Dialogs {
  std::optional<std::filesystem::path> saveAnswer;
  void chooseSave(QWidget*, const ui::SaveRequest&, PathAnswer answer) override { answer(saveAnswer); }
  void chooseOpen(QWidget*, ui::FileKind, const QString&, PathAnswer answer) override { answer(std::nullopt); }
  void alert(QWidget*, const QString&, const QString&) override {}
  void chooseFolder(QWidget*, const ui::FolderRequest&, PathAnswer answer) override { answer(std::nullopt); }
  void ask(QWidget*, const ui::Question&, Answer) override {}
  void askToSaveChanges(QWidget*, const ui::SaveChangesQuestion&, SaveChangesAnswerHandler answer) override {
    answer(ui::SaveChangesAnswer::cancel);
  }
  void showCopyableText(QWidget*, const QString&, const QString&, const QString&) override {}
};

struct PaneShown {
  std::shared_ptr<ManualExecutor> worker = std::make_shared<ManualExecutor>();
  testing::AppModelWorld world{[this](LabEnvironment& lab) { lab.worker = worker; }};
  bench::InspectorTransfers transfers;
  FakeDialogs dialogs;
  std::unique_ptr<ui::ProtocolInspectorView> view;

  PaneShown() {
    Lab& lab = world.model->lab();
    const std::int64_t capacity = bench::sized<std::int64_t>(Lab::liveCapacity, 20000);
    for (std::int64_t done = 0; done < capacity; done += 5000) lab.live().append(transfers.batch(5000));
    lab.liveRevision.set(lab.live().revision());
    view = std::make_unique<ui::ProtocolInspectorView>(*world.model, dialogs);
    view->resize(1360, 860);
    view->setAttribute(Qt::WA_DontShowOnScreen);
    view->show();
    QApplication::processEvents();
  }
  ~PaneShown() {
    view.reset();
    worker->stop();
  }
  void grow(std::size_t n) {
    Lab& lab = world.model->lab();
    lab.live().append(transfers.batch(n));
    lab.liveRevision.set(lab.live().revision());
  }
};

void BM_PaneLiveRefreshOf5000New(benchmark::State& state) {
  PaneShown shown;
  for (auto _ : state) {
    state.PauseTiming();
    shown.grow(5000);
    state.ResumeTiming();
    shown.view->refresh();
  }
  state.counters["shown"] = static_cast<double>(shown.view->pane().cache().events().size());
}
BENCHMARK(BM_PaneLiveRefreshOf5000New)->Unit(benchmark::kMillisecond);

void BM_EndpointChoicesCountedAfresh(benchmark::State& state) {
  const auto store = bench::InspectorTransfers().store(bench::sized<std::int64_t>(250000, 20000));
  for (auto _ : state) {
    EndpointChoices choices;
    benchmark::DoNotOptimize(choices.refresh(*store));
    benchmark::DoNotOptimize(choices.keys().data());
  }
}
BENCHMARK(BM_EndpointChoicesCountedAfresh)->Unit(benchmark::kMillisecond);

void BM_PanePaint1360x860(benchmark::State& state) {
  PaneShown shown;
  QImage image(shown.view->size(), QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) {
    shown.view->render(&image);
    benchmark::DoNotOptimize(image.constBits());
  }
}
BENCHMARK(BM_PanePaint1360x860)->Unit(benchmark::kMillisecond);

void BM_ExportOf250000OnTheMainThread(benchmark::State& state) {
  PaneShown shown;
  shown.dialogs.saveAnswer = std::filesystem::path(std::getenv("XDG_CONFIG_HOME")) / "shown.pcapng";
  // The worker takes nothing: only the main thread's part is measured (with
  // the dropping of the refused work, which the worker would do).
  shown.worker->stop();
  for (auto _ : state) shown.view->exportShown(ui::ProtocolInspectorView::ExportFormat::pcapng);
  state.counters["shown"] = static_cast<double>(shown.view->pane().cache().events().size());
}
BENCHMARK(BM_ExportOf250000OnTheMainThread)->Unit(benchmark::kMillisecond);

// The full live store and 20 listed devices.
struct CaptureViewsShown {
  PaneShown pane;
  CaptureViewsShown() {
    for (std::uint64_t id = 1; id <= 20; ++id) {
      pane.world.model->upsertDevice(
          testing::listedDevice(id, "Device " + std::to_string(id), static_cast<std::uint16_t>(id)));
    }
    QApplication::processEvents();
  }
};

void BM_CaptureStatusRefreshOf20Devices(benchmark::State& state) {
  CaptureViewsShown shown;
  ui::CaptureStatusView view(*shown.pane.world.model, shown.pane.dialogs);
  view.resize(1100, 760);
  view.setAttribute(Qt::WA_DontShowOnScreen);
  view.show();
  QApplication::processEvents();
  for (auto _ : state) view.refresh();
  state.counters["devices"] = static_cast<double>(shown.pane.world.model->devices().size());
}
BENCHMARK(BM_CaptureStatusRefreshOf20Devices)->Unit(benchmark::kMillisecond);

void BM_SourcesPaneAtALiveRevision(benchmark::State& state) {
  CaptureViewsShown shown;
  ui::CaptureSourcesPane* sources = shown.pane.view->sourcesPane();
  const int badges = sources->badgeRefreshCount();
  for (auto _ : state) {
    state.PauseTiming();
    shown.pane.grow(10);
    state.ResumeTiming();
    sources->refreshLive();
  }
  state.counters["badge_refreshes"] = sources->badgeRefreshCount() - badges;
}
BENCHMARK(BM_SourcesPaneAtALiveRevision)->Unit(benchmark::kMicrosecond);
// Two control IN transfers of `bytes` each at the end of the full live
// store; each iteration selects the other one and rebuilds the pane.
void detailSelection(benchmark::State& state, std::size_t bytes) {
  PaneShown shown;
  Lab& lab = shown.world.model->lab();
  std::vector<TransferEvent> added;
  for (int i = 0; i < 2; ++i) {
    TransferEvent e = lab.live()[lab.live().count() - 1];
    e.id = 0;  // numbered by the store
    e.timestamp += 0.001 * (i + 1);
    e.endpointAddress = std::uint8_t{0x80};
    e.direction = TransferDirection::deviceToHost;
    e.transferType = TransferType::control;
    e.setup = SetupPacket{0xC0, 0x01, 0x0000, 0x0000, 0xFFFF};
    Bytes payload(bytes, static_cast<std::uint8_t>(0xA0 + i));
    payload[0] = 0x12;
    const auto n = static_cast<std::int64_t>(payload.size());
    e.payload = PayloadState::captured(std::move(payload), n);
    e.actualLength = n;
    e.statusCode = 0;
    e.statusText = SharedText("LIBUSB_SUCCESS");
    added.push_back(std::move(e));
  }
  lab.live().append(std::move(added));
  lab.liveRevision.set(lab.live().revision());
  ResponseDecoder decoder;
  decoder.name = "Report";
  decoder.direction = TransferDirection::deviceToHost;
  decoder.prefix = {0x12};
  for (int f = 0; f < 4; ++f) {
    ResponseDecoder::Field field;
    field.name = "Field " + std::to_string(f);
    field.offset = f;
    decoder.fields.push_back(field);
  }
  DeviceProfile profile;
  profile.decoders = {decoder};
  lab.profiles.set({profile});
  const std::uint64_t ids[2] = {lab.live()[lab.live().count() - 2].id, lab.live()[lab.live().count() - 1].id};
  ui::TransferDetailPane pane(*shown.world.model);
  pane.resize(400, 860);
  pane.setAttribute(Qt::WA_DontShowOnScreen);
  pane.show();
  QApplication::processEvents();
  int turn = 0;
  for (auto _ : state) {
    state.PauseTiming();
    lab.selectedEventID.set(ids[turn++ % 2]);
    state.ResumeTiming();
    pane.refresh();
    // The layout the new texts ask for.
    QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  }
  state.counters["builds"] = pane.builds();
}

void BM_DetailNewSelection64Bytes(benchmark::State& state) { detailSelection(state, 64); }
BENCHMARK(BM_DetailNewSelection64Bytes)->Unit(benchmark::kMillisecond);

void BM_DetailNewSelection16MiB(benchmark::State& state) { detailSelection(state, std::size_t{16} << 20); }
BENCHMARK(BM_DetailNewSelection16MiB)->Unit(benchmark::kMillisecond);

}  // namespace pollwick::bench_ui_inspector

POLLWICK_WIDGET_BENCHMARK_MAIN()
