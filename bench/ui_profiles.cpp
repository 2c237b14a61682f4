// The profile editor's draft change of a 500-command profile (three
// verification records each): the edit, the encoding of the draft and the
// dirty test, and the header it redraws (target: under 5 ms). The library
// list of 1,000 profiles built again, as every change of the library does
// (target: under 10 ms). The Commands tab's table of 5,000 commands sorted again
// and drawn (target: under 10 ms), and a command list of 5,000 imported into an empty
// draft against the same commands decoded in a profile file, in the same run
// (the counter "ratio", target: at most 1.5). Runs offscreen with temporary
// XDG folders.

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>

#include "app_model_world.hpp"
#include "pollwick/app_profiles/command_library.hpp"
#include "pollwick/app_profiles/profile_texts.hpp"
#include "pollwick/ui_kit/dialogs.hpp"
#include "pollwick/ui_profiles/command_tabs.hpp"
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
    c.category = static_cast<CommandCategory>(i % 11);
    c.verification = static_cast<VerificationStatus>(i % 5);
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

void BM_CommandTableShown(benchmark::State& state) {
  testing::AppModelWorld world;
  ui::ProfileEditor editor(*world.model, largeProfile(static_cast<int>(state.range(0))), true);
  editor.setTab(0);
  editor.resize(900, 600);
  editor.setAttribute(Qt::WA_DontShowOnScreen);
  editor.show();
  QApplication::processEvents();
  ui::CommandLibraryTab tab(editor, nullptr);
  tab.resize(700, 500);
  tab.setAttribute(Qt::WA_DontShowOnScreen);
  tab.show();
  QImage image(tab.size(), QImage::Format_ARGB32_Premultiplied);
  QApplication::processEvents();
  for (auto _ : state) {
    // Sorted again, the rows reset and the visible ones drawn.
    tab.refresh();
    tab.render(&image);
  }
}
BENCHMARK(BM_CommandTableShown)->Arg(5000)->Unit(benchmark::kMillisecond);

void BM_ImportAgainstProfileDecode(benchmark::State& state) {
  const DeviceProfile source = largeProfile(static_cast<int>(state.range(0)));
  const std::string list = command_library::encodeCommandList(source.commands);
  const Bytes file = source.encoded();
  double importTime = 0;
  double decodeTime = 0;
  for (auto _ : state) {
    DeviceProfile draft = profile_texts::emptyProfile(UUID::random(), Date::fromUnixSeconds(1'797'460'000));
    auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(command_library::importCommandList(draft, list));
    importTime += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(DeviceProfile::decode(ByteSpan(file)));
    decodeTime += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  state.counters["import_ms"] = importTime / static_cast<double>(state.iterations()) * 1e3;
  state.counters["decode_ms"] = decodeTime / static_cast<double>(state.iterations()) * 1e3;
  state.counters["ratio"] = importTime / decodeTime;
}
BENCHMARK(BM_ImportAgainstProfileDecode)->Arg(5000)->Unit(benchmark::kMillisecond);

}  // namespace pollwick::bench_ui_profiles

POLLWICK_WIDGET_BENCHMARK_MAIN()
