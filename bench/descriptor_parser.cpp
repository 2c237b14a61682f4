// Descriptor parsing: a 64 KiB HID report descriptor (keyboard, mouse,
// consumer and vendor collections repeated) and a 4 KiB configuration set
// (HID, CDC and vendor interfaces with their class descriptors and
// endpoints), each parsed whole per iteration. Reports bytes per second and
// items (decoded descriptors) per second, for the parse alone and for the
// parse with freeing the result. Target: at least 5 MB/s of descriptor
// bytes, a 64 KiB report descriptor in under 15 ms.
#include <cstdint>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "descriptor_buffers.hpp"
#include "pollwick/core/bytes/hex.hpp"
#include "pollwick/usb_decoding/descriptor_parser.hpp"

namespace {

using pollwick::Bytes;
using pollwick::DescriptorAnalysis;
using pollwick::DescriptorBufferKind;

using pollwick::bench_buffers::configurationSet;
using pollwick::bench_buffers::reportDescriptor;

// One iteration parses the whole buffer. With `timeFreeing` the analysis is
// also freed inside the timed region; otherwise it is freed with the timer
// paused, so the figure is the parse alone.
void parseBuffer(benchmark::State& state, const Bytes& bytes, DescriptorBufferKind kind, bool timeFreeing) {
  const std::size_t items = pollwick::DescriptorParser::parse(bytes, kind).allDescriptors().size();
  for (auto _ : state) {
    auto analysis = std::make_unique<DescriptorAnalysis>(pollwick::DescriptorParser::parse(bytes, kind));
    benchmark::DoNotOptimize(analysis->descriptors.data());
    if (timeFreeing) {
      analysis.reset();
    } else {
      state.PauseTiming();
      analysis.reset();
      state.ResumeTiming();
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * items));
  state.counters["bytes"] = static_cast<double>(bytes.size());
  state.counters["items"] = static_cast<double>(items);
}

void BM_ParseReportDescriptor64KiB(benchmark::State& state) {
  parseBuffer(state, reportDescriptor(), DescriptorBufferKind::hidReport, false);
}
void BM_ParseAndFreeReportDescriptor64KiB(benchmark::State& state) {
  parseBuffer(state, reportDescriptor(), DescriptorBufferKind::hidReport, true);
}
void BM_ParseConfigurationSet4KiB(benchmark::State& state) {
  parseBuffer(state, configurationSet(), DescriptorBufferKind::configuration, false);
}
void BM_ParseAndFreeConfigurationSet4KiB(benchmark::State& state) {
  parseBuffer(state, configurationSet(), DescriptorBufferKind::configuration, true);
}
BENCHMARK(BM_ParseReportDescriptor64KiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseAndFreeReportDescriptor64KiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseConfigurationSet4KiB)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ParseAndFreeConfigurationSet4KiB)->Unit(benchmark::kMicrosecond);

}  // namespace
