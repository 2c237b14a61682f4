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

using pollwick::bench_buffers::append;
using pollwick::bench_buffers::hex;
using pollwick::bench_buffers::reportDescriptor;

// A configuration set of about 4 KiB: each function is an association, a
// HID interface with its HID descriptor and two endpoints, a CDC control
// interface with its functional descriptors and endpoint, a data interface
// with two endpoints, and a vendor interface with a class-specific
// descriptor.
const Bytes& configurationSet() {
  static const Bytes bytes = [] {
    Bytes body;
    std::uint8_t interface = 0;
    std::uint8_t endpoint = 1;
    while (body.size() < 4096 - 9 - 151) {
      const auto i = interface;
      const auto e = endpoint;
      append(body, {0x08, 0x0B, static_cast<std::uint8_t>(i + 1), 0x02, 0x02, 0x02, 0x01, 0x00});
      append(body, {0x09, 0x04, i, 0x00, 0x02, 0x03, 0x01, 0x01, 0x00});
      append(body, hex("09 21 11 01 00 01 22 3F 00"));
      append(body, {0x07, 0x05, static_cast<std::uint8_t>(0x80 | e), 0x03, 0x08, 0x00, 0x0A});
      append(body, {0x07, 0x05, e, 0x03, 0x08, 0x00, 0x0A});
      append(body, {0x09, 0x04, static_cast<std::uint8_t>(i + 1), 0x00, 0x01, 0x02, 0x02, 0x01, 0x00});
      append(body, hex("05 24 00 10 01 05 24 01 00 02 04 24 02 02"));
      append(body, {0x05, 0x24, 0x06, static_cast<std::uint8_t>(i + 1), static_cast<std::uint8_t>(i + 2)});
      append(body, {0x07, 0x05, static_cast<std::uint8_t>(0x81 + e), 0x03, 0x10, 0x00, 0x10});
      append(body, {0x09, 0x04, static_cast<std::uint8_t>(i + 2), 0x00, 0x02, 0x0A, 0x00, 0x00, 0x00});
      append(body, {0x07, 0x05, static_cast<std::uint8_t>(0x82 + e), 0x02, 0x40, 0x00, 0x00});
      append(body, {0x07, 0x05, static_cast<std::uint8_t>(2 + e), 0x02, 0x40, 0x00, 0x00});
      append(body, {0x09, 0x04, static_cast<std::uint8_t>(i + 3), 0x00, 0x00, 0xFF, 0x00, 0x00, 0x00});
      append(body, hex("06 24 01 02 03 04"));
      interface = static_cast<std::uint8_t>(interface + 4);
      endpoint = static_cast<std::uint8_t>(endpoint + 3);
    }
    const auto total = static_cast<std::uint16_t>(body.size() + 9);
    Bytes out{0x09, 0x02, static_cast<std::uint8_t>(total & 0xFF), static_cast<std::uint8_t>(total >> 8), interface,
              0x01, 0x00, 0x80, 0x32};
    append(out, body);
    return out;
  }();
  return bytes;
}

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
