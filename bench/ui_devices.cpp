// The device list's cost with 20 devices: one device event, the table's
// refresh it causes (the filters run afresh) and painting the table's
// viewport (target: under 4 ms together); and the descriptor analyzer from
// opening a 64 KiB report descriptor file to its first paint (target: under
// 50 ms). Runs offscreen with temporary XDG folders.

#include <cstdlib>
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <QTableView>

#include "app_model_world.hpp"
#include "pollwick/core/files.hpp"
#include "pollwick/ui_devices/descriptor_file_view.hpp"
#include "pollwick/ui_devices/device_views.hpp"
#include "pollwick/ui_kit/dialogs.hpp"
#include "widget_bench_main.hpp"

namespace pollwick::bench_ui_devices {

USBDevice device(std::uint64_t id) {
  USBDevice d;
  d.id = 0x100000500 + id;
  d.vendorID = Observed<std::uint16_t>(0x1209);
  d.productID = Observed<std::uint16_t>(static_cast<std::uint16_t>(id));
  d.product = Observed<std::string>("Device " + std::to_string(id));
  d.manufacturer = Observed<std::string>("Pollwick Test Fixtures");
  d.serialNumber = Observed<std::string>("SN" + std::to_string(id * 7919));
  d.usbVersion = Observed<std::uint16_t>(0x0200);
  d.releaseNumber = Observed<std::uint16_t>(0x0100);
  d.deviceClass = Observed<std::uint8_t>(id % 3 == 0 ? 0x09 : 0x00);
  USBInterfaceInfo hid;
  hid.interfaceClass = Observed<std::uint8_t>(0x03);
  d.interfaces = {hid};
  d.speed = Observed<USBSpeed>(id % 2 ? USBSpeed::high : USBSpeed::full);
  d.locationID = Observed<std::uint32_t>(static_cast<std::uint32_t>(0x01100000 + (id << 12)));
  return d;
}

void BM_DeviceEventRefreshAndPaint(benchmark::State& state) {
  testing::AppModelWorld world;
  for (std::uint64_t id = 1; id <= 20; ++id) world.model->upsertDevice(device(id));
  world.model->searchText.set("device");
  ui::DeviceTableView view(*world.model);
  view.resize(1280, 600);
  // Laid out but never exposed: the only paint is the one measured.
  view.setAttribute(Qt::WA_DontShowOnScreen);
  view.show();
  QApplication::processEvents();
  QWidget* viewport = view.table()->viewport();
  QImage image(viewport->size(), QImage::Format_ARGB32_Premultiplied);
  std::uint64_t turn = 0;
  for (auto _ : state) {
    USBDevice changed = device(7);
    changed.product = Observed<std::string>("Device 7 turn " + std::to_string(++turn));
    world.model->handleDeviceEvent(USBDeviceEvent{USBDeviceEvent::Updated{std::move(changed)}});
    // Runs the view's one queued refresh.
    QCoreApplication::sendPostedEvents();
    viewport->render(&image);
    benchmark::DoNotOptimize(image.constBits());
  }
  state.counters["refreshes"] = static_cast<double>(view.tableModel()->refreshCount());
}
BENCHMARK(BM_DeviceEventRefreshAndPaint)->Unit(benchmark::kMillisecond);

// The parts: the model's handling of the event alone, and the table's
// refresh and paint alone.
void BM_DeviceEventAlone(benchmark::State& state) {
  testing::AppModelWorld world;
  for (std::uint64_t id = 1; id <= 20; ++id) world.model->upsertDevice(device(id));
  std::uint64_t turn = 0;
  for (auto _ : state) {
    USBDevice changed = device(7);
    changed.product = Observed<std::string>("Device 7 turn " + std::to_string(++turn));
    world.model->handleDeviceEvent(USBDeviceEvent{USBDeviceEvent::Updated{std::move(changed)}});
  }
}
BENCHMARK(BM_DeviceEventAlone)->Unit(benchmark::kMillisecond);

void BM_TableRefreshAndPaint(benchmark::State& state) {
  testing::AppModelWorld world;
  for (std::uint64_t id = 1; id <= 20; ++id) world.model->upsertDevice(device(id));
  world.model->searchText.set("device");
  ui::DeviceTableView view(*world.model);
  view.resize(1280, 600);
  // Laid out but never exposed: the only paint is the one measured.
  view.setAttribute(Qt::WA_DontShowOnScreen);
  view.show();
  QApplication::processEvents();
  QWidget* viewport = view.table()->viewport();
  QImage image(viewport->size(), QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) {
    view.tableModel()->refresh();
    viewport->render(&image);
    benchmark::DoNotOptimize(image.constBits());
  }
}
BENCHMARK(BM_TableRefreshAndPaint)->Unit(benchmark::kMillisecond);

// 64 KiB of report descriptor: one application collection of 8191 one-byte
// input fields.
Bytes reportDescriptor() {
  Bytes out{0x05, 0x01, 0x09, 0x06, 0xA1, 0x01};
  for (int i = 0; i < 8191; ++i) {
    for (std::uint8_t b : {0x75, 0x08, 0x95, 0x01, 0x81, 0x02, 0x09, 0x06}) out.push_back(b);
  }
  out.push_back(0x08);  // a usage item without data
  out.push_back(0xC0);
  return out;
}

void BM_AnalyzerOpensA64KiBReportDescriptorToFirstPaint(benchmark::State& state) {
  testing::AppModelWorld world;
  const auto file = std::filesystem::path(std::getenv("XDG_DATA_HOME")) / "report-64k.bin";
  const Bytes bytes = reportDescriptor();
  writeFileAtomically(file, bytes);
  ui::QtDialogs dialogs;
  ui::DescriptorFileView view(*world.model, dialogs);
  view.kindMenu()->setCurrentIndex(view.kindMenu()->findText("HID Report Descriptor"));
  view.resize(1280, 700);
  view.setAttribute(Qt::WA_DontShowOnScreen);
  view.show();
  QApplication::processEvents();
  QImage image(view.size(), QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) {
    state.PauseTiming();
    world.model->fileBlob.set(std::nullopt);
    QCoreApplication::sendPostedEvents();
    state.ResumeTiming();
    view.openFile(file);
    // Runs the view's one queued refresh, which builds the workspace.
    QCoreApplication::sendPostedEvents();
    view.render(&image);
    benchmark::DoNotOptimize(image.constBits());
  }
  state.counters["bytes"] = static_cast<double>(world.model->fileBlob() ? world.model->fileBlob()->bytes.size() : 0);
}
BENCHMARK(BM_AnalyzerOpensA64KiBReportDescriptorToFirstPaint)->Unit(benchmark::kMillisecond);

}  // namespace pollwick::bench_ui_devices

POLLWICK_WIDGET_BENCHMARK_MAIN()
