// The toolkit pages, offscreen.
//
// The SDK Generator's outcome (what the page computes whenever its state or
// the profiles change) for a profile of 500 commands, "C — libusb", stays
// under 5 ms.
//
// The Extensions page's Reload of 50 installed packages (the registry's
// reload, the revision raised and the page drawn again) costs at most 1.2
// times the registry's own reload of them, measured in turns in the same
// run (the counter "ratio").

#include <chrono>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QPushButton>

#include "../tests/extensions/package_builder.hpp"
#include "app_model_world.hpp"
#include "pollwick/app_lab/app_version.hpp"
#include "pollwick/app_toolkit/sdk_page.hpp"
#include "pollwick/ui_kit/dialogs.hpp"
#include "pollwick/ui_toolkit/toolkit_views.hpp"
#include "widget_bench_main.hpp"

namespace pollwick::bench_ui_toolkit {

DeviceProfile largeProfile(int commands) {
  DeviceProfile p = DeviceProfile::make(UUID::random(), "Large", "Maker", 0x1209, 0x0001, {}, {}, "", {}, {}, {}, {},
                                        {}, {}, "bench", Date{0});
  for (int i = 0; i < commands; ++i) {
    CommandDefinition c;
    c.id = UUID::random();
    c.name = "Command " + std::to_string(i);
    c.transport = CommandTransport::hidOutputReport(static_cast<std::uint8_t>(1 + i % 200));
    c.payload = {0x01, static_cast<std::uint8_t>(i), 0x00, 0xFF};
    c.safety = SafetyClass::indicator;
    c.verification = i % 3 == 0 ? VerificationStatus::candidate : VerificationStatus::verified;
    c.sourceReference = "bench";
    p.commands.push_back(std::move(c));
  }
  return p;
}

void BM_SDKOutcome500Commands(benchmark::State& state) {
  const DeviceProfile profile = largeProfile(500);
  toolkit::SDKPageState page;
  page.chooseTarget(toolkit::SDKChoice::of(SDKTarget::cLibusb));
  const std::string generator = generatorText();
  for (auto _ : state) {
    const auto outcome = toolkit::generateOutcome(profile, page, generator);
    if (!outcome.success()) state.SkipWithError("not generated");
    benchmark::DoNotOptimize(outcome);
  }
}
BENCHMARK(BM_SDKOutcome500Commands)->Unit(benchmark::kMillisecond);

void BM_ReloadOf50PackagesAgainstTheRegistry(benchmark::State& state) {
  testing::AppModelWorld world;
  Lab& lab = world.model->lab();
  const auto directory = lab.extensions().directory();
  for (int i = 0; i < 50; ++i) {
    const std::string id = "org.example.bench" + std::to_string(i);
    auto manifest = extensions_test::manifestFor(id);
    manifest.contents.profiles = {"profile.json"};
    extensions_test::writePackage(directory / (id + ".pollwickext"), manifest,
                                  {{"profile.json", extensions_test::profileText()}});
  }
  lab.extensions().reload(false);
  ui::QtDialogs dialogs;
  ui::ExtensionsView view(*world.model, dialogs);
  view.resize(1000, 640);
  view.setAttribute(Qt::WA_DontShowOnScreen);
  view.show();
  QApplication::processEvents();
  auto* reload = view.findChild<QPushButton*>(QStringLiteral("reload"));
  double registryTime = 0;
  double pageTime = 0;
  int n = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    lab.extensions().reload(false);
    registryTime += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    start = std::chrono::steady_clock::now();
    reload->click();
    QApplication::processEvents();
    pageTime += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ++n;
  }
  state.counters["registry_ms"] = registryTime / n * 1e3;
  state.counters["page_ms"] = pageTime / n * 1e3;
  state.counters["ratio"] = pageTime / registryTime;
  state.counters["entries"] = static_cast<double>(lab.extensions().entries().size());
}
BENCHMARK(BM_ReloadOf50PackagesAgainstTheRegistry)->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace pollwick::bench_ui_toolkit

POLLWICK_WIDGET_BENCHMARK_MAIN()
