// The Device Control Studio's log, offscreen: adding one entry at the top of
// a log of 10,000 entries (the row inserted, the list laid out and drawn)
// costs at most twice what adding one to a log of 10 costs, measured in the
// same run (the counter "ratio").
//
// A monitor's scan of a full live store (250,000 events) without a match
// stays under 0.2 ms; the studio's redraw after a drain, with three monitor
// features (each showing the drain's new input) and two LED features of
// eight colours and four levels, under 2 ms.
//
// The Test Sequences pane redrawn over 1,000 history entries and 500 stored
// runs stays under 10 ms; a line appended to a run log of 100,000 lines (the
// row inserted, followed and drawn) costs at most twice one appended to a
// log of 1,000 lines, measured in the same run (the counter "ratio").
//
// The sequence editor's derived values over a 1,000-step sequence (the
// profile, the problems, the matching and chosen device, the gate's
// refusals, the run button and the step rows) stay under 2 ms; one save of
// it on the worker (encoding and an atomic write to a temporary folder)
// under 10 ms.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QListView>

#include "../usb_access/simulated_bus_support.hpp"
#include "app_model_world.hpp"
#include "no_dialogs.hpp"
#include "pollwick/app_control/control_studio.hpp"
#include "pollwick/app_control/sequence_editor.hpp"
#include "pollwick/app_control/feature_panel.hpp"
#include "pollwick/app_lab/lab.hpp"
#include "pollwick/app_shell/app_model.hpp"
#include "pollwick/core/files.hpp"
#include "pollwick/ui_control/control_log_view.hpp"
#include "pollwick/ui_control/control_studio_view.hpp"
#include "pollwick/ui_control/run_log_view.hpp"
#include "pollwick/ui_control/test_sequences_view.hpp"
#include "pollwick/ui_kit/dialogs.hpp"
#include "widget_bench_main.hpp"

namespace pollwick::bench_ui_control {

ControlLogEntry entry(int n) {
  ControlLogEntry e;
  e.id = UUID::random();
  e.result.commandName = n % 2 == 0 ? "LED On" : "LED Off";
  e.result.status = CompletionStatus::success;
  e.result.message = "Sent.";
  e.result.duration = 0.0042;
  e.result.response = Bytes{0x01, 0x02};
  e.result.responseMatched = true;
  return e;
}

struct ShownLog {
  ControlStudio studio;
  ui::ControlLogView view;
  QImage image{360, 700, QImage::Format_ARGB32_Premultiplied};

  ShownLog(AppModel& model, int entries) : studio(model), view(studio) {
    for (int i = 0; i < entries; ++i) studio.addEntry(entry(i));
    view.resize(image.size());
    view.setAttribute(Qt::WA_DontShowOnScreen);
    view.show();
    QApplication::processEvents();
  }
  // One more entry, laid out and drawn; gives the time it took.
  double add(int n) {
    const auto start = std::chrono::steady_clock::now();
    studio.addEntry(entry(n));
    QApplication::processEvents();
    view.render(&image);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
};

void BM_AddToLog10000Against10(benchmark::State& state) {
  testing::AppModelWorld world;
  ShownLog small(*world.model, 10);
  ShownLog large(*world.model, 10000);
  double smallTime = 0;
  double largeTime = 0;
  int n = 0;
  for (auto _ : state) {
    smallTime += small.add(n);
    largeTime += large.add(n);
    ++n;
  }
  state.counters["small_us"] = smallTime / n * 1e6;
  state.counters["large_us"] = largeTime / n * 1e6;
  state.counters["ratio"] = largeTime / smallTime;
}
BENCHMARK(BM_AddToLog10000Against10)->Iterations(300)->Unit(benchmark::kMicrosecond);

// An input event of a device with a two-byte payload.
TransferEvent input(const std::string& key, double at) {
  TransferEvent e;
  e.timestamp = at;
  e.deviceKey = key;
  e.direction = TransferDirection::deviceToHost;
  e.payload = PayloadState::captured(Bytes{0x02, 0x00}, 2);
  return e;
}

// Fills the live store to its capacity with events of another device.
void fill(Lab& lab) {
  const std::int64_t capacity = lab.live().capacity();
  for (std::int64_t done = 0; done < capacity; done += 10000) {
    std::vector<TransferEvent> batch;
    for (int i = 0; i < 10000; ++i) batch.push_back(input("other", static_cast<double>(done + i) * 1e-3));
    lab.live().append(std::move(batch));
  }
}

void BM_MonitorScanOfAFullStoreWithoutAMatch(benchmark::State& state) {
  testing::AppModelWorld world;
  Lab& lab = world.model->lab();
  fill(lab);
  ResponseDecoder decoder;
  decoder.prefix = {0x01};
  for (auto _ : state) benchmark::DoNotOptimize(newestMatch(lab.live(), "1-2", decoder));
  state.counters["events"] = static_cast<double>(lab.live().count());
}
BENCHMARK(BM_MonitorScanOfAFullStoreWithoutAMatch)->Unit(benchmark::kMicrosecond);

void BM_StudioRedrawAfterADrain(benchmark::State& state) {
  testing::AppModelWorld world;
  const USBDevice widget = world.attach(testing::widgetBuilder().build());
  Lab& lab = world.model->lab();
  DeviceProfile profile;
  profile.id = UUID::random();
  profile.name = "Widget";
  profile.vendorID = 0x1209;
  profile.productID = 0x0001;
  profile.safety.isBiometricDevice = false;
  profile.safety.allowCommands = true;
  ResponseDecoder decoder;
  decoder.id = UUID::random();
  decoder.prefix = {0x01};
  decoder.fields = {{.name = "Button", .offset = 1}};
  profile.decoders = {decoder};
  for (int f = 0; f < 2; ++f) {
    ProfileFeature led;
    led.id = UUID::random();
    led.kind = ProfileFeature::Kind::led;
    led.name = "LED " + std::to_string(f);
    for (std::uint8_t i = 0; i < 8; ++i) {
      CommandDefinition c;
      c.id = UUID::random();
      c.name = "Colour " + std::to_string(i);
      c.vendorID = 0x1209;
      c.productID = 0x0001;
      c.transport = CommandTransport::control({0x40, 0x05, i, 0, 0});
      c.verification = VerificationStatus::verified;
      profile.commands.push_back(c);
      led.colorCommands["colour " + std::to_string(i)] = c.id;
      if (i < 4) led.brightnessCommands[25 * (i + 1)] = c.id;
    }
    profile.features.push_back(led);
  }
  for (int f = 0; f < 3; ++f) {
    ProfileFeature monitor;
    monitor.id = UUID::random();
    monitor.kind = ProfileFeature::Kind::buttonMonitor;
    monitor.name = "Monitor " + std::to_string(f);
    monitor.decoderID = decoder.id;
    profile.features.push_back(monitor);
  }
  lab.saveProfile(profile, "");
  fill(lab);
  ui::ControlStudioView view(*world.model);
  view.resize(1000, 900);
  view.setAttribute(Qt::WA_DontShowOnScreen);
  view.show();
  QApplication::processEvents();
  const std::string key = widget.captureKey();
  double at = 1e6;
  for (auto _ : state) {
    state.PauseTiming();
    // Each drain brings a new input of the device: every monitor shows it.
    TransferEvent pressed = input(key, at += 1);
    const auto low = static_cast<std::uint8_t>(static_cast<std::int64_t>(at) & 0xFF);
    pressed.payload = PayloadState::captured(Bytes{0x01, low}, 2);
    std::vector<TransferEvent> drained{pressed};
    lab.live().append(std::move(drained));
    state.ResumeTiming();
    lab.liveRevision.set(lab.liveRevision() + 1);
    QApplication::processEvents();
  }
}
BENCHMARK(BM_StudioRedrawAfterADrain)->Unit(benchmark::kMicrosecond);

TestRunResult sequenceRun(int n) {
  TestRunResult r;
  r.id = UUID::random();
  r.sequenceID = UUID::random();
  r.sequenceName = "LED Blink " + std::to_string(n % 7);
  r.profileName = "Widget";
  r.deviceLabel = "Widget (1209:0001)";
  r.startedAt = Date{820'000'000.0 + n * 60};
  r.finishedAt = Date{820'000'006.0 + n * 60};
  r.outcome = n % 3 == 0 ? TestRunResult::Outcome::failed : TestRunResult::Outcome::passed;
  if (n % 3 == 0) r.stopReason = TestStopReason{TestStopReason::Code::commandFailed, 2, ""};
  return r;
}

void BM_SequencesPaneRefreshWith1000HistoryAnd500Runs(benchmark::State& state) {
  testing::AppModelWorld world;
  Lab& lab = world.model->lab();
  std::vector<StoredTestRun> runs;
  TestExecutionHistory history;
  for (int i = 0; i < 1000; ++i) {
    TestRunResult r = sequenceRun(i);
    history.append(r);
    if (i >= 500) {
      StoredTestRun run;
      run.result = std::move(r);
      runs.insert(runs.begin(), std::move(run));
    }
  }
  lab.runs.set(std::move(runs));
  lab.testHistory.set(std::move(history));
  testing::NoDialogs dialogs;
  ui::TestSequencesView view(*world.model, dialogs);
  QImage image(1000, 620, QImage::Format_ARGB32_Premultiplied);
  view.resize(image.size());
  view.setAttribute(Qt::WA_DontShowOnScreen);
  view.show();
  QApplication::processEvents();
  for (auto _ : state) {
    view.refresh();
    QApplication::processEvents();
    view.render(&image);
  }
}
BENCHMARK(BM_SequencesPaneRefreshWith1000HistoryAnd500Runs)->Unit(benchmark::kMillisecond);

struct ShownRunLog {
  ui::RunLogView view;
  QImage image{600, 400, QImage::Format_ARGB32_Premultiplied};

  static std::vector<TestLogEntry> lines(int count) {
    std::vector<TestLogEntry> out;
    for (int i = 0; i < count; ++i) {
      out.push_back(TestLogEntry{UUID::random(), i * 0.25, i % 40, TestLogEntry::Level::pass, "LED On: Success"});
    }
    return out;
  }
  explicit ShownRunLog(int count) : view(lines(count)) {
    view.resize(image.size());
    view.setAttribute(Qt::WA_DontShowOnScreen);
    view.show();
    QApplication::processEvents();
  }
  double append(int n) {
    const auto start = std::chrono::steady_clock::now();
    view.append(TestLogEntry{UUID::random(), n * 0.25, std::nullopt, TestLogEntry::Level::info, "Waited 1000 ms."});
    QApplication::processEvents();
    view.render(&image);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
};

void BM_RunLogAppend100000Against1000(benchmark::State& state) {
  ShownRunLog small(1000);
  ShownRunLog large(100000);
  double smallTime = 0;
  double largeTime = 0;
  int n = 0;
  for (auto _ : state) {
    smallTime += small.append(n);
    largeTime += large.append(n);
    ++n;
  }
  state.counters["small_us"] = smallTime / n * 1e6;
  state.counters["large_us"] = largeTime / n * 1e6;
  state.counters["ratio"] = largeTime / smallTime;
}
BENCHMARK(BM_RunLogAppend100000Against1000)->Iterations(300)->Unit(benchmark::kMicrosecond);

TestSequence thousandSteps(const DeviceProfile& profile) {
  std::vector<TestStep> steps;
  for (int i = 0; i < 250; ++i) {
    steps.push_back(TestStep::make(TestStep::LoopStart{2}));
    steps.push_back(TestStep::make(TestStep::Command{profile.commands[std::size_t(i % 2)].id}));
    steps.push_back(TestStep::make(TestStep::Wait{100}));
    steps.push_back(TestStep::make(TestStep::LoopEnd{}));
  }
  return TestSequence::make(UUID::random(), "Long", profile.id, std::move(steps), true, 600);
}

DeviceProfile twoCommandProfile() {
  DeviceProfile p;
  p.id = UUID::random();
  p.name = "Widget";
  p.vendorID = 0x1209;
  p.productID = 0x0001;
  p.safety.allowCommands = true;
  p.safety.minimumCommandIntervalMs = 0;
  for (const char* name : {"LED On", "LED Off"}) {
    CommandDefinition c;
    c.id = UUID::random();
    c.name = name;
    c.category = CommandCategory::led;
    c.vendorID = 0x1209;
    c.productID = 0x0001;
    c.transport = CommandTransport::control({0x40, 0x01, 0, 0, 0});
    c.safety = SafetyClass::indicator;
    c.verification = VerificationStatus::verified;
    p.commands.push_back(c);
  }
  return p;
}

void BM_SequenceEditorDerivedValuesOf1000Steps(benchmark::State& state) {
  testing::AppModelWorld world;
  const DeviceProfile profile = twoCommandProfile();
  world.model->lab().saveProfile(profile, "");
  world.attach(testing::widgetBuilder().build());
  sequences::SequenceEditor editor(*world.model, thousandSteps(profile));
  for (auto _ : state) {
    benchmark::DoNotOptimize(editor.profile());
    benchmark::DoNotOptimize(editor.problems());
    benchmark::DoNotOptimize(editor.chosenDevice());
    benchmark::DoNotOptimize(editor.gateRefusals());
    benchmark::DoNotOptimize(editor.canRun());
    benchmark::DoNotOptimize(editor.stepRows());
  }
}
BENCHMARK(BM_SequenceEditorDerivedValuesOf1000Steps)->Unit(benchmark::kMillisecond);

void BM_SequenceSaveOf1000StepsOnTheWorker(benchmark::State& state) {
  // The main's private data folder stands in for a temporary one.
  const TestSequence sequence = thousandSteps(twoCommandProfile());
  const auto file = xdg::applicationDataFolder() / (sequence.id.text() + ".json");
  std::filesystem::create_directories(file.parent_path());
  for (auto _ : state) writeFileAtomically(file, sequence.encoded());
}
BENCHMARK(BM_SequenceSaveOf1000StepsOnTheWorker)->Unit(benchmark::kMillisecond);

}  // namespace pollwick::bench_ui_control

POLLWICK_WIDGET_BENCHMARK_MAIN()
