// The capture reports: the bin-width ladder and its titles, the percentile
// rule, transfer rows, totals per endpoint in text order, the transfer limit,
// the limitations a capture implies, and a real imported capture.

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pollwick/capture_files/capture_file_reader.hpp"
#include "pollwick/core/files.hpp"
#include "pollwick/core/report_document.hpp"
#include "pollwick/reporting/report_builder.hpp"
#include "pollwick/reporting/report_renderer.hpp"
#include "test_paths.hpp"
#include "transfer_builders.hpp"

namespace pollwick::report_builder_capture_test {

using testing::IN;
using testing::OUT;

ReportFrame frame() { return {{{"Host", "test"}}, "1.0", {}, Date::fromUnixSeconds(1800000000)}; }

TransferEvent event(double t, TransferType type = TransferType::bulk, TransferDirection dir = IN,
                    std::uint8_t endpoint = 0x81, std::int64_t length = 8) {
  TransferEvent e = testing::transferAt(t);
  e.transferType = type;
  e.direction = dir;
  e.endpointAddress = endpoint;
  e.actualLength = length;
  e.status = CompletionStatus::success;
  return e;
}

CaptureDocument capture(std::vector<TransferEvent> events, std::vector<CaptureSourceKind> sources = {
                                                               CaptureSourceKind::captureFile}) {
  CaptureDocument c;
  c.name = "session";
  c.role = CaptureDocument::Role::imported;
  c.generator = "test";
  c.sources = std::move(sources);
  for (std::size_t i = 0; i < events.size(); ++i) {
    events[i].id = i + 1;
    c.events.push_back(std::make_shared<const TransferEvent>(std::move(events[i])));
  }
  return c;
}

const ReportSection& section(const ReportDocument& d, std::string_view title) {
  for (const auto& s : d.sections) {
    if (s.title == title) return s;
  }
  throw std::runtime_error("no section " + std::string(title));
}
const ReportTable& table(const ReportDocument& d, std::string_view sectionTitle, std::size_t block = 0) {
  return *section(d, sectionTitle).blocks.at(block).tableValue();
}
const ReportChart& chart(const ReportDocument& d, std::string_view sectionTitle) {
  return *section(d, sectionTitle).blocks.at(0).chartValue();
}

TEST(ReportBuilderBins, WidthLadderAndItsTitleText) {
  const struct {
    double span;
    double width;
    std::string title;
  } cases[] = {
      {0.001, 0.001, "0.001"}, {0.1, 0.001, "0.001"}, {1, 0.01, "0.010"}, {10, 0.1, "0.100"},
      {25, 0.25, "0.250"},     {120, 1, "1.00"},      {200, 2, "2.00"},    {36000, 300, "300"},
      {500000, 500000.0 / 120, "4167"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.span);
    EXPECT_DOUBLE_EQ(ReportBuilder::binWidth(c.span, 120), c.width);
    const ReportDocument d =
        ReportBuilder::communicationReport(capture({event(0), event(c.span)}), std::nullopt, {"Dev"}, 500, frame());
    const ReportChart& activity = chart(d, "Activity");
    EXPECT_EQ(activity.title, "Transfers per " + c.title + " s");
    ASSERT_EQ(activity.series.size(), 1u);
    EXPECT_LE(activity.series[0].x.size(), 121u);
    // The event at the very end of the span falls into the last bin.
    EXPECT_EQ(activity.series[0].y.back(), 1);
    EXPECT_EQ(activity.series[0].y.front(), 1);
  }
}

TEST(ReportBuilderBins, OneInstantMakesTwoBinsAndNoRate) {
  const auto c = capture({event(5), event(5, TransferType::bulk, OUT, 0x01, 4), event(5)});
  const auto sorted = ReportBuilder::sortedEvents(c);
  const ReportBuilder::TimeBins bins = ReportBuilder::activityBins(sorted, 120);
  EXPECT_EQ(bins.width, 0.001);
  EXPECT_EQ(bins.starts, (std::vector<double>{0, 0.001}));
  EXPECT_EQ(bins.values, (std::vector<double>{3, 0}));
  EXPECT_EQ(ReportBuilder::throughputBins(sorted, 120).values, (std::vector<double>{20, 0}));

  const ReportDocument perf = ReportBuilder::performanceReport(c, std::nullopt, {"Dev"}, frame());
  EXPECT_EQ(table(perf, "Throughput", 1).rows,
            (std::vector<std::vector<std::string>>{{"0x01 OUT", "1", "4", "not computable (one instant)"},
                                                   {"0x81 IN", "2", "16", "not computable (one instant)"}}));
  EXPECT_EQ(chart(perf, "Throughput").series.at(0).y, (std::vector<double>{20000, 0}));
  EXPECT_EQ(perf.limitations.back(),
            "Throughput is computed from the lengths of observed transfers per time bin of 0.001 s.");
}

TEST(ReportBuilderPercentile, NearestRankHalvesAwayFromZero) {
  const std::vector<double> four = {1, 2, 3, 4};
  EXPECT_EQ(ReportBuilder::percentile(four, 0.5), 3);
  EXPECT_EQ(ReportBuilder::percentile(four, 0.95), 4);
  EXPECT_EQ(ReportBuilder::percentile(four, 0), 1);
  EXPECT_EQ(ReportBuilder::percentile(four, 1), 4);
  const std::vector<double> one = {7.5};
  for (const double f : {0.0, 0.5, 0.95, 1.0}) EXPECT_EQ(ReportBuilder::percentile(one, f), 7.5);
  EXPECT_TRUE(std::isnan(ReportBuilder::percentile({}, 0.5)));
}

TEST(ReportBuilderCapture, EmptyCaptureStillMakesBothReports) {
  const auto c = capture({});
  const ReportDocument comm = ReportBuilder::communicationReport(c, "ab", {"Dev"}, 500, frame());
  EXPECT_EQ(comm.summary, "0 transfers over 0.000 s; 0 markers; 0 dropped.");
  EXPECT_TRUE(table(comm, "Traffic by Endpoint").rows.empty());
  EXPECT_EQ(chart(comm, "Activity").title, "Transfers per 0 s");
  EXPECT_TRUE(chart(comm, "Activity").series.empty());
  EXPECT_TRUE(table(comm, "Transfers").rows.empty());
  EXPECT_EQ(table(comm, "Transfers").note, "");
  EXPECT_EQ(comm.dataSources, (std::vector<ReportDataSource>{
                                  {"Pollwick capture", "session", "ab",
                                   "Imported, 0 transfers, sources: Capture file; generator test"}}));

  const ReportDocument perf = ReportBuilder::performanceReport(c, std::nullopt, {"Dev"}, frame());
  EXPECT_EQ(std::get<ReportBlock::Facts>(section(perf, "Transfer Duration").blocks.at(0).value).facts,
            (std::vector<ReportFact>{{"Transfers with a measured duration", "0 of 0"},
                                     {"Minimum", "not observed"},
                                     {"Median", "not observed"},
                                     {"95th percentile", "not observed"},
                                     {"Maximum", "not observed"}}));
  EXPECT_TRUE(chart(perf, "Throughput").series.empty());

  // No source, drop, withheld payload or note: nothing to state, and the
  // document is refused.
  EXPECT_THROW(ReportBuilder::communicationReport(capture({}, {}), std::nullopt, {"Dev"}, 500, frame()),
               ReportValidationFailure);
}

TEST(ReportBuilderCapture, OneTransferAndHandBuiltOddValuesStillMakeDocuments) {
  for (const ReportDocument& d :
       {ReportBuilder::communicationReport(capture({event(3)}), std::nullopt, {"Dev"}, 500, frame()),
        ReportBuilder::performanceReport(capture({event(3)}), std::nullopt, {"Dev"}, frame())}) {
    d.validate();
    EXPECT_FALSE(ReportRenderer::html(d).empty());
  }
  // Not-a-number timestamps and durations, which no capture file holds, sort
  // last and leave the statistics; the charts then fail validation instead of
  // indexing outside their bins.
  std::vector<TransferEvent> odd = {event(1), event(std::nan("")), event(2)};
  odd[0].duration = std::nan("");
  odd[2].duration = 0.002;
  const auto c = capture(odd);
  const auto sorted = ReportBuilder::sortedEvents(c);
  EXPECT_EQ(sorted[0]->id, 1u);
  EXPECT_EQ(sorted[1]->id, 3u);
  EXPECT_LE(ReportBuilder::activityBins(sorted, 120).values.size(), 121u);
  EXPECT_THROW(ReportBuilder::performanceReport(c, std::nullopt, {"Dev"}, frame()), ReportValidationFailure);
  EXPECT_EQ(ReportBuilder::activityBins(std::span(sorted).first(2), 120).values.size(), 101u);
}

TEST(ReportBuilderCapture, DurationsAreSortedAndSummarised) {
  std::vector<TransferEvent> events;
  for (const double ms : {4.0, 1.0, 3.0, 2.0}) {
    events.push_back(event(static_cast<double>(events.size())));
    events.back().duration = ms / 1000;
  }
  events.push_back(event(10));  // no duration
  const ReportDocument perf = ReportBuilder::performanceReport(capture(events), std::nullopt, {"Dev"}, frame());
  EXPECT_EQ(std::get<ReportBlock::Facts>(section(perf, "Transfer Duration").blocks.at(0).value).facts,
            (std::vector<ReportFact>{{"Transfers with a measured duration", "4 of 5"},
                                     {"Minimum", "1.000 ms"},
                                     {"Median", "3.000 ms"},
                                     {"95th percentile", "4.000 ms"},
                                     {"Maximum", "4.000 ms"}}));
  EXPECT_EQ(table(perf, "Throughput", 1).rows.at(0), (std::vector<std::string>{"0x81 IN", "5", "40", "4.0"}));
}

TEST(ReportBuilderCapture, TrafficKeysInCharacterCodeOrderAndNonSuccessCounts) {
  std::vector<TransferEvent> events = {
      event(0, TransferType::isochronous, IN, 0x83), event(1, TransferType::control, OUT, 0x00),
      event(2, TransferType::interrupt, IN, 0x82),   event(3, TransferType::bulk, OUT, 0x02),
      event(4, TransferType::bulk, IN, 0x81),        event(5, TransferType::bulk, IN, 0x81),
      event(6, TransferType::bulk, IN, 0x81),        event(7),
  };
  events[5].status = CompletionStatus::pending;
  events[6].status = Observed<CompletionStatus>::unavailable();
  events[7].transferType = Observed<TransferType>::notSupported();
  events[7].endpointAddress = Observed<std::uint8_t>::unavailable();
  events[7].actualLength = Observed<std::int64_t>::unavailable();
  events[7].payload = PayloadState::captured(Bytes{1, 2, 3}, 3);
  const ReportDocument comm = ReportBuilder::communicationReport(capture(events), std::nullopt, {"Dev"}, 500, frame());
  EXPECT_EQ(table(comm, "Traffic by Endpoint").rows,
            (std::vector<std::vector<std::string>>{{"Bulk", "IN", "0x81", "3", "24", "1"},
                                                   {"Bulk", "OUT", "0x02", "1", "8", "0"},
                                                   {"Control", "OUT", "0x00", "1", "8", "0"},
                                                   {"Interrupt", "IN", "0x82", "1", "8", "0"},
                                                   {"Isochronous", "IN", "0x83", "1", "8", "0"},
                                                   {"unknown", "IN", "?", "1", "3", "0"}}));
  EXPECT_EQ(table(comm, "Transfers").rows.at(7),
            (std::vector<std::string>{"8", "7.000000", "Device A", "unknown", "IN", "?", "Unavailable", "success",
                                      "01 02 03"}));
}

TEST(ReportBuilderCapture, TransferLimitNoteAndPayloadCells) {
  for (const std::size_t count : {std::size_t{500}, std::size_t{600}}) {
    std::vector<TransferEvent> events;
    for (std::size_t i = 0; i < count; ++i) events.push_back(event(static_cast<double>(count - i)));
    const ReportDocument comm =
        ReportBuilder::communicationReport(capture(events), std::nullopt, {"Dev"}, 500, frame());
    const ReportTable& transfers = table(comm, "Transfers");
    EXPECT_EQ(transfers.rows.size(), 500u);
    EXPECT_EQ(transfers.rows.front()[0], std::to_string(count)) << "sorted by time, earliest first";
    EXPECT_EQ(transfers.note,
              count == 600 ? "First 500 of 600 transfers. Export the capture as CSV for all of them." : "");
  }

  Bytes twenty(20, 0xAB);
  std::vector<TransferEvent> events = {event(0), event(1), event(2), event(3)};
  events[0].payload = PayloadState::captured(twenty, 20);
  events[1].payload = PayloadState::withheld("privacy");
  events[2].payload = PayloadState::withheld("privacy");
  events[3].status = Observed<CompletionStatus>::notSupported();
  auto c = capture(events, {CaptureSourceKind::captureFile, CaptureSourceKind::externalAnalyzer});
  c.droppedCount = 3;
  c.notes = {"Recorded on a hub."};
  CaptureMarker later{UUID::random(), 2.5, "second", ""};
  CaptureMarker earlier{UUID::random(), 0.5, "first", "note"};
  c.markers = {later, earlier};
  const ReportDocument comm = ReportBuilder::communicationReport(c, std::nullopt, {"Dev"}, 500, frame());
  const auto& rows = table(comm, "Transfers").rows;
  EXPECT_EQ(rows[0][8], "AB AB AB AB AB AB AB AB AB AB AB AB AB AB AB AB \u2026 (20 bytes)");
  EXPECT_EQ(rows[1][8], "withheld");
  EXPECT_EQ(rows[3][8], "unavailable");
  EXPECT_EQ(rows[3][7], "Not Supported");
  EXPECT_EQ(table(comm, "Markers").rows, (std::vector<std::vector<std::string>>{{"0.500000", "first", "note"},
                                                                                {"2.500000", "second", ""}}));
  EXPECT_EQ(comm.summary, "4 transfers over 3.000 s; 2 markers; 3 dropped.");
  EXPECT_EQ(comm.limitations,
            (std::vector<std::string>{
                "Capture file: Whatever the recording tool saw. On Windows (USBPcap) and Linux (usbmon) this "
                "includes traffic of all drivers on that bus.",
                "External analyzer: Bus-level traffic seen by analyzer hardware between host and device.",
                "3 events were dropped during capture and are missing from every count and chart.",
                "Some payloads were withheld (privacy rules) and are not part of byte counts beyond their reported "
                "length.",
                "Recorded on a hub."}));
}

TEST(ReportBuilderCapture, RealImportedCaptureMakesValidRenderableReports) {
  POLLWICK_REQUIRE_FIXTURES();
  const Bytes recording =
      readFileLimited(testing::fixturesDir() / "captures/usbpcap-vendor-bulk.pcapng", std::uint64_t{1} << 30);
  const CaptureFileImport import = CaptureFileReader::read(recording, "usbpcap-vendor-bulk.pcapng");
  CaptureDocument c;
  c.name = "usbpcap-vendor-bulk";
  c.role = CaptureDocument::Role::imported;
  c.generator = "import";
  c.sources = {CaptureSourceKind::captureFile};
  c.events = import.events;
  c.droppedCount = import.droppedByCapture;
  c.notes = import.notes;
  const ReportDocument comm = ReportBuilder::communicationReport(c, std::nullopt, {"Dev"}, 500, frame());
  const ReportDocument perf = ReportBuilder::performanceReport(c, std::nullopt, {"Dev"}, frame());
  for (const ReportDocument* d : {&comm, &perf}) {
    d->validate();
    EXPECT_FALSE(ReportRenderer::markdown(*d).empty());
    EXPECT_FALSE(ReportRenderer::html(*d).empty());
  }
  EXPECT_EQ(table(comm, "Transfers").rows.size(), std::min<std::size_t>(500, import.events.size()));
  std::int64_t counted = 0;
  for (const auto& row : table(comm, "Traffic by Endpoint").rows) counted += std::stoll(row[3]);
  EXPECT_EQ(counted, static_cast<std::int64_t>(import.events.size()));
  EXPECT_LE(chart(comm, "Activity").series.at(0).x.size(), 121u);
}

}  // namespace pollwick::report_builder_capture_test
