// The profile editor's draft change of a 500-command profile (three
// verification records each): the edit, the encoding of the draft and the
// dirty test, and the header it redraws (target: under 5 ms). The library
// list of 1,000 profiles built again, as every change of the library does
// (target: under 10 ms). Runs offscreen with temporary XDG folders.

#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include <QApplication>

#include "app_model_world.hpp"
#include "pollwick/app_profiles/profile_texts.hpp"
#include "pollwick/ui_kit/dialogs.hpp"
#include "pollwick/ui_profiles/profile_editor.hpp"
#include "pollwick/ui_profiles/profiles_view.hpp"
#include "widget_bench_main.hpp"

namespace pollwick::bench_ui_profiles {

DeviceProfile largeProfile(int commands) {
  DeviceProfile p = profile_texts::emptyProfile(UUID::random(), Date::fromUnixSeconds(1'797'460'000));
  p.name = "Large";
  for (int i = 0; i < commands; ++i) {
    CommandDefinition c;
    c.id = UUID::random();
    c.name = "Command " + std::to_string(i);
    c.description = "Sets LED " + std::to_string(i % 8) + " to the colour in the payload.";
    c.transport = CommandTransport::hidOutputReport(static_cast<std::uint8_t>(i % 255));
    c.payload = Bytes(16, static_cast<std::uint8_t>(i));
    c.sourceReference = "datasheet p. " + std::to_string(i);
    for (int r = 0; r < 3; ++r) {
      VerificationRecord record;
      record.id = UUID::random();
      record.date = Date::fromUnixSeconds(1'797'460'000.0 + i * 10 + r);
      record.observedEffect = "LED lit";
      record.responseHex = "01 02 03 04";
      record.evidence = {"marker:" + UUID::random().text(), "event:" + std::to_string(i * 3 + r)};
      record.note = "Seen on the bench.";
      c.records.push_back(std::move(record));
    }
    p.commands.push_back(std::move(c));
  }
  return p;
}

void BM_DraftChangeWithDirtyTest(benchmark::State& state) {
  testing::AppModelWorld world;
  ui::ProfileEditor editor(*world.model, largeProfile(static_cast<int>(state.range(0))), true);
  editor.resize(900, 600);
  bool odd = false;
  for (auto _ : state) {
    odd = !odd;
    editor.changeDraft([odd](DeviceProfile& p) { p.name = odd ? "Large 2" : "Large"; });
    benchmark::DoNotOptimize(editor.isDirty());
  }
}
BENCHMARK(BM_DraftChangeWithDirtyTest)->Arg(500)->Unit(benchmark::kMillisecond);

void BM_LibraryListBuilt(benchmark::State& state) {
  testing::AppModelWorld world;
  std::vector<DeviceProfile> library;
  for (int i = 0; i < state.range(0); ++i) {
    DeviceProfile p = profile_texts::emptyProfile(UUID::random(), Date::fromUnixSeconds(1'797'460'000));
    p.name = "Profile " + std::to_string(i);
    p.vendorID = static_cast<std::uint16_t>(i);
    p.safety.isBiometricDevice = i % 7 == 0;
    library.push_back(std::move(p));
  }
  world.model->lab().profiles.set(std::move(library));
  ui::QtDialogs dialogs;
  ui::ProfilesView view(*world.model, dialogs);
  view.resize(900, 600);
  view.setAttribute(Qt::WA_DontShowOnScreen);
  view.show();
  QApplication::processEvents();
  for (auto _ : state) {
    view.refresh();
  }
}
BENCHMARK(BM_LibraryListBuilt)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace pollwick::bench_ui_profiles

POLLWICK_WIDGET_BENCHMARK_MAIN()
