// The automation documents at the size of a full history: 1000 run results
// of 100 log lines and 10 command results each, written and read as result
// files, and the history of those 1000 runs written and read, each compared
// in the same run with Python's json.dumps (indent=2, sort_keys=True) and
// json.loads of the same texts.
//
//   BM_WriteResults  `TestResultFile::encoded()` of the 1000 files
//   BM_ReadResults   `TestResultFile::decode()` of their texts
//   BM_WriteHistory  `TestExecutionHistory::encoded()` of the 1000 entries
//   BM_ReadHistory   `TestExecutionHistory::decode()` of its text
//   BM_HistoryJSONParse  `json::parseTree` of the history's text alone (what
//                    `decode()` reads the text into): the floor under
//                    BM_ReadHistory
//   BM_HistoryParseOnly  nlohmann-json's event parser over the history's
//                    text with a handler that keeps nothing, for comparison
//                    (json::parse has a parser of its own)
//
// Each side's figure is its best round (Python: of 3 rounds for the result
// files, 10 for the history; here: of the iterations), which evens out a
// loaded machine.
// Counters: `python_s` is Python's time for the same work, `of_python` this
// run's time over Python's (the target is at most 1.5), `MiB` the text.
//
// The test runner:
//   BM_RunToStepLimit  a repeat of 1000 inside a repeat of 1000 with a sink
//                    that keeps nothing, run until "Too many steps executed."
//                    (the target is under 1 s a run)
//   BM_StepsThroughHoppingSink  1000 passes of a marker step whose every log
//                    line the sink hands to another thread and waits for, as
//                    the application's sink does with its main thread;
//                    `steps_per_s` counts the steps taken
//
// POLLWICK_BENCH_SMOKE=1 makes it 20 results and leaves Python out.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "bench_support.hpp"
#include "json_event_floor.hpp"

#include "pollwick/automation/test_execution_history.hpp"
#include "pollwick/automation/test_result_file.hpp"
#include "pollwick/automation/test_runner.hpp"
#include "pollwick/core/executor.hpp"
#include "pollwick/core/files.hpp"

namespace pollwick {
namespace {

// As in bench_capture_document, the process keeps the memory it frees: this
// machine maps fresh memory slowly (a first touch of a page costs 10 to 30
// µs), which would otherwise dominate every document above malloc's mapping
// threshold (the history's half a megabyte) while Python's allocator keeps
// its arenas.
const bool heapKept = bench::keepFreedMemory();

const int runCount = bench::sized(1000, 20);
constexpr int logLines = 100;
constexpr int commandsPerRun = 10;

UUID numberedUUID(std::uint32_t run, std::uint32_t item) {
  UUID u;
  for (int i = 0; i < 4; ++i) {
    u.bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(run >> (8 * i));
    u.bytes[static_cast<std::size_t>(8 + i)] = static_cast<std::uint8_t>(item >> (8 * i));
  }
  u.bytes[6] = 0x40;
  return u;
}

TestSequence benchSequence() {
  std::vector<TestStep> steps;
  for (std::uint32_t i = 0; i < 9; ++i) {
    TestStep step;
    step.id = numberedUUID(0, i);
    step.kind = i == 2 ? TestStep::Kind(TestStep::Command{numberedUUID(9, 1)}) : TestStep::Kind(TestStep::Wait{500});
    steps.push_back(step);
  }
  return TestSequence::make(numberedUUID(0, 100), "LED Blink", numberedUUID(0, 101), std::move(steps), true, 40);
}

TestRunResult benchResult(std::uint32_t run) {
  TestRunResult r;
  r.id = numberedUUID(run, 0);
  r.sequenceID = numberedUUID(0, 100);
  r.sequenceName = "LED Blink";
  r.profileName = "Finger Vein Module";
  r.profileRevision = 7;
  r.deviceLabel = "Finger Vein Module (04A4:005B)";
  r.startedAt = Date::fromUnixSeconds(1767225600.0 + run * 60);
  r.finishedAt = Date::fromUnixSeconds(1767225600.0 + run * 60 + 21);
  r.outcome = run % 7 == 0 ? TestRunResult::Outcome::failed : TestRunResult::Outcome::passed;
  for (std::uint32_t i = 0; i < logLines; ++i) {
    r.log.push_back(TestLogEntry{numberedUUID(run, i + 1), i * 0.2137 + 0.000123,
                                 i == 0 ? std::nullopt : std::optional<std::int64_t>(i % 9),
                                 i % 4 == 3 ? TestLogEntry::Level::pass : TestLogEntry::Level::info,
                                 fmt::format("Sent LED on (step {}): Success in 2 ms, 8 bytes.", i % 9 + 1)});
  }
  for (std::uint32_t i = 0; i < commandsPerRun; ++i) {
    CommandResult c;
    c.id = numberedUUID(run, 1000 + i);
    c.commandID = numberedUUID(9, 1 + i % 2);
    c.commandName = i % 2 == 0 ? "LED on" : "LED off";
    c.date = Date::fromUnixSeconds(1767225600.0 + run * 60 + i);
    c.status = CompletionStatus::success;
    c.message = "The device accepted the command.";
    c.sentBytes = {0x40, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00};
    c.duration = 0.0021;
    r.results.push_back(c);
  }
  r.commandsSent = commandsPerRun;
  r.confirmations = {{"4: Is the LED on?", true}};
  r.stopReason = TestStopReason{TestStopReason::Code::completed, std::nullopt, ""};
  return r;
}

constexpr const char* pythonScript = R"(import json, os, sys, time
folder = sys.argv[1]
texts = []
for name in sorted(os.listdir(folder)):
    if name.startswith('result-'):
        with open(os.path.join(folder, name), encoding='utf-8') as f:
            texts.append(f.read())
with open(os.path.join(folder, 'history.json'), encoding='utf-8') as f:
    history = f.read()
def timed(work, rounds):
    best = None
    for _ in range(rounds):
        t = time.perf_counter()
        out = work()
        elapsed = time.perf_counter() - t
        best = elapsed if best is None else min(best, elapsed)
    return best, out
read_results, documents = timed(lambda: [json.loads(t) for t in texts], 3)
write_results, _ = timed(lambda: [json.dumps(d, indent=2, sort_keys=True, ensure_ascii=False) for d in documents], 3)
read_history, h = timed(lambda: json.loads(history), 10)
write_history, _ = timed(lambda: json.dumps(h, indent=2, sort_keys=True, ensure_ascii=False), 10)
print(f'{write_results:.6f} {read_results:.6f} {write_history:.6f} {read_history:.6f}')
)";

struct Setup {
  std::vector<TestResultFile> files;
  std::vector<Bytes> texts;
  TestExecutionHistory history;
  Bytes historyText;
  double resultsMiB = 0;
  double pythonWriteResults = 0;
  double pythonReadResults = 0;
  double pythonWriteHistory = 0;
  double pythonReadHistory = 0;

  Setup() {
    benchmark::DoNotOptimize(heapKept);
    const TestSequence sequence = benchSequence();
    for (int run = 0; run < runCount; ++run) {
      files.push_back(TestResultFile::make("Pollwick 0.1", sequence, benchResult(static_cast<std::uint32_t>(run))));
      texts.push_back(files.back().encoded());
      resultsMiB += static_cast<double>(texts.back().size()) / (1024 * 1024);
      history.append(files.back().result);
    }
    historyText = history.encoded();
    if (bench::smokeRun()) return;
    const std::filesystem::path folder = makePrivateTemporaryFolder("pollwick-bench-");
    for (const TestResultFile& f : files) f.writeFile(folder / TestResultFile::fileName(f.result.id));
    history.writeFile(folder / std::string(TestExecutionHistory::fileName));
    writeFileAtomically(folder / "python_json.py", std::string_view(pythonScript));
    const std::string out = bench::runCommand("python3 '" + (folder / "python_json.py").string() + "' '" + folder.string() + "'");
    std::sscanf(out.c_str(), "%lf %lf %lf %lf", &pythonWriteResults, &pythonReadResults, &pythonWriteHistory,
                &pythonReadHistory);
    std::filesystem::remove_all(folder);
  }
};

Setup& setup() {
  static Setup instance;
  return instance;
}

template <class Work>
void measure(benchmark::State& state, Work&& work, double python, double mib) {
  double best = -1;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    work();
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (best < 0 || elapsed < best) best = elapsed;
    state.SetIterationTime(elapsed);
  }
  state.counters["MiB"] = mib;
  state.counters["best_s"] = best;
  if (!bench::smokeRun()) {
    state.counters["python_s"] = python;
    state.counters["of_python"] = python > 0 ? best / python : 0;
  }
}

void BM_WriteResults(benchmark::State& state) {
  const Setup& s = setup();
  measure(
      state,
      [&] {
        for (const TestResultFile& f : s.files) benchmark::DoNotOptimize(f.encoded().size());
      },
      s.pythonWriteResults, s.resultsMiB);
}

void BM_ReadResults(benchmark::State& state) {
  const Setup& s = setup();
  measure(
      state,
      [&] {
        for (const Bytes& text : s.texts) benchmark::DoNotOptimize(TestResultFile::decode(ByteSpan(text)).result.log.size());
      },
      s.pythonReadResults, s.resultsMiB);
}

void BM_WriteHistory(benchmark::State& state) {
  const Setup& s = setup();
  measure(
      state, [&] { benchmark::DoNotOptimize(s.history.encoded().size()); }, s.pythonWriteHistory,
      static_cast<double>(s.historyText.size()) / (1024 * 1024));
}

void BM_ReadHistory(benchmark::State& state) {
  const Setup& s = setup();
  measure(
      state, [&] { benchmark::DoNotOptimize(TestExecutionHistory::decode(ByteSpan(s.historyText)).entries.size()); },
      s.pythonReadHistory, static_cast<double>(s.historyText.size()) / (1024 * 1024));
}

void BM_HistoryJSONParse(benchmark::State& state) {
  const Setup& s = setup();
  const std::string_view text(reinterpret_cast<const char*>(s.historyText.data()), s.historyText.size());
  measure(
      state,
      [&] {
        const json::Tree tree = json::parseTree(text);
        benchmark::DoNotOptimize(json::In(tree).size());
      },
      s.pythonReadHistory,
      static_cast<double>(s.historyText.size()) / (1024 * 1024));
}

void BM_HistoryParseOnly(benchmark::State& state) {
  const Setup& s = setup();
  measure(
      state,
      [&] {
        const auto* text = reinterpret_cast<const char*>(s.historyText.data());
        benchmark::DoNotOptimize(bench::parseAndIgnore(text, text + s.historyText.size()));
      },
      s.pythonReadHistory, static_cast<double>(s.historyText.size()) / (1024 * 1024));
}

// A sender and an operator the runner's sequences below never call.
class UnusedSender final : public CommandSending {
 public:
  std::future<CommandResult> send(const CommandDefinition&, const DeviceProfile&, std::stop_token) override {
    std::promise<CommandResult> p;
    p.set_value({});
    return p.get_future();
  }

 protected:
  std::optional<std::string> senderReadiness(const CommandDefinition&) override { return std::nullopt; }
};

class UnusedOperator final : public TestOperator {
 public:
  std::future<std::optional<bool>> confirm(const std::string&, double, std::stop_token) override {
    std::promise<std::optional<bool>> p;
    p.set_value(std::nullopt);
    return p.get_future();
  }
};

TestRunner::Inputs runnerInputs(std::vector<TestStep> steps, TestRunner::LogSink sink) {
  TestRunner::Inputs in;
  DeviceProfile profile;
  profile.name = "Bench";
  in.sequence = TestSequence::make(UUID::random(), "Bench", profile.id, std::move(steps), true, 3600);
  in.profile = profile;
  in.deviceLabel = "Bench device";
  in.executor = std::make_shared<UnusedSender>();
  in.testOperator = std::make_shared<UnusedOperator>();
  in.isConnected = [] { return true; };
  in.addMarker = [](const std::string&) {};
  in.logSink = std::move(sink);
  return in;
}

TestStep benchStep(TestStep::Kind kind) {
  TestStep s;
  s.id = UUID::random();
  s.kind = std::move(kind);
  return s;
}

void BM_RunToStepLimit(benchmark::State& state) {
  TestRunner runner(TestExecutionHistory{}, std::make_shared<ManualExecutor>());
  const std::vector<TestStep> steps = {benchStep(TestStep::LoopStart{1000}), benchStep(TestStep::LoopStart{1000}),
                                       benchStep(TestStep::LoopEnd{}), benchStep(TestStep::LoopEnd{})};
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const TestRunResult r = runner.run(runnerInputs(steps, [](const TestLogEntry&) {})).get();
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    if (!r.stopReason || r.stopReason->code != TestStopReason::Code::stepLimitExceeded) {
      state.SkipWithError("the run did not reach the step limit");
    }
    runner.clearHistory();
  }
}

void BM_StepsThroughHoppingSink(benchmark::State& state) {
  const auto other = SerialExecutor::create();
  TestRunner runner(TestExecutionHistory{}, std::make_shared<ManualExecutor>());
  const std::vector<TestStep> steps = {benchStep(TestStep::LoopStart{1000}), benchStep(TestStep::Marker{"m"}),
                                       benchStep(TestStep::LoopEnd{})};
  const TestRunner::LogSink hop = [other](const TestLogEntry& entry) {
    std::promise<void> taken;
    std::future<void> done = taken.get_future();
    if (!other->post([&taken, &entry] {
          benchmark::DoNotOptimize(entry.message.size());
          taken.set_value();
        })) {
      return;
    }
    done.wait();
  };
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const TestRunResult r = runner.run(runnerInputs(steps, hop)).get();
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(s);
    seconds += s;
    if (r.outcome != TestRunResult::Outcome::passed) state.SkipWithError("the run did not pass");
    runner.clearHistory();
  }
  state.counters["steps_per_s"] = 3000.0 * static_cast<double>(state.iterations()) / seconds;
  other->stop();
}

BENCHMARK(BM_WriteResults)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ReadResults)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_WriteHistory)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_ReadHistory)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_HistoryJSONParse)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_HistoryParseOnly)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_RunToStepLimit)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_StepsThroughHoppingSink)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
}  // namespace pollwick
