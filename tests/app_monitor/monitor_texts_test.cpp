// The monitor's lists and texts: the endpoint and graph menus' rules, the
// statistics line, the transfer table's rows, caption and cells, and the
// inspector's rows.

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "pollwick/app_monitor/monitor_texts.hpp"
#include "transfer_builders.hpp"

namespace pollwick::monitor_texts_test {

using namespace monitor;
using testing::IN;
using testing::OUT;
using testing::transferAt;

StreamKey stream(std::uint16_t endpoint, TransferDirection direction = IN) { return {0, endpoint, direction}; }

TEST(EndpointMenu, ListsEndpointsAscendingWithTheUnseenOnesLast) {
  const auto list = endpointList({stream(0x81), stream(0x02, OUT), stream(0x1FF), stream(0x81, IN)});
  std::vector<std::string> labels;
  for (auto e : list) labels.push_back(endpointLabel(e));
  EXPECT_EQ(labels, (std::vector<std::string>{"EP 0x02", "EP 0x81", "EP ? (IN)"}));
  EXPECT_EQ(endpointLabel(0x17F), "EP ? (OUT)");
  EXPECT_TRUE(endpointList({}).empty());
}

TEST(EndpointMenu, SwitchingEndpointsOffAndOnAgain) {
  const std::vector<std::uint16_t> list{0x01, 0x81};
  const std::optional<std::set<std::uint16_t>> all;
  EXPECT_TRUE(endpointShown(all, 0x81));
  const auto without81 = toggleEndpoint(all, list, 0x81, false);
  EXPECT_EQ(without81, (std::set<std::uint16_t>{0x01}));
  EXPECT_FALSE(endpointShown(without81, 0x81));
  EXPECT_EQ(toggleEndpoint(without81, list, 0x81, true), std::nullopt);
  // Every endpoint off: the empty set, not "all".
  const auto none = toggleEndpoint(without81, list, 0x01, false);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST(GraphMenu, MetricTogglesKeepCaseOrderAndTheLastOne) {
  using enum SignalMetric;
  EXPECT_EQ(toggleMetric({latency, txThroughput}, errors, true),
            (std::vector<SignalMetric>{txThroughput, latency, errors}));
  EXPECT_EQ(toggleMetric({latency, txThroughput}, latency, false), (std::vector<SignalMetric>{txThroughput}));
  EXPECT_EQ(toggleMetric({latency}, latency, false), (std::vector<SignalMetric>{latency}));
  EXPECT_EQ(throughputMetrics().size(), 3u);
  const auto health = healthMetrics();
  EXPECT_EQ(health.size(), 5u);
  EXPECT_EQ(std::ranges::count(health, transfersPerSecond) + std::ranges::count(health, transferSize), 0);
  EXPECT_EQ(allSignalMetrics.size(), 10u);
}

TEST(StatsLine, CountsAndByteTexts) {
  EXPECT_EQ(statsLine(CaptureStore(10)), "0 transfers \u00b7 TX 0 B \u00b7 RX 0 B \u00b7 0 dropped");
  struct Case {
    std::int64_t bytes;
    const char* text;
  };
  for (const Case& c : {Case{1023, "1023 B"}, {1024, "1.0 KB"}, {1536, "1.5 KB"}, {1048576, "1.00 MB"}}) {
    EXPECT_EQ(statsLine(3, {c.bytes, 0}, 2, 0),
              std::string("3 transfers \u00b7 TX ") + c.text + " \u00b7 RX 0 B \u00b7 2 dropped");
  }
  EXPECT_EQ(statsLine(3, {}, 0, 1), "3 transfers \u00b7 TX 0 B \u00b7 RX 0 B \u00b7 0 dropped \u00b7 1 evicted");
}

TEST(StatsLine, KeepsCountingAndBytesAfterEviction) {
  CaptureStore store(2);
  std::vector<TransferEvent> events;
  for (int i = 0; i < 4; ++i) {
    TransferEvent e = transferAt(i);
    e.direction = i % 2 == 0 ? OUT : IN;
    e.actualLength = Observed<std::int64_t>(512);
    events.push_back(std::move(e));
  }
  store.append(std::move(events));
  EXPECT_EQ(statsLine(store), "4 transfers \u00b7 TX 1.0 KB \u00b7 RX 1.0 KB \u00b7 0 dropped \u00b7 2 evicted");
}

CaptureStore storeAt(const std::vector<double>& times, std::int64_t capacity = 10000) {
  CaptureStore store(capacity);
  std::vector<TransferEvent> events;
  for (double t : times) events.push_back(transferAt(t));
  store.append(std::move(events));
  return store;
}

TEST(TransferTable, RowsAndCaptions) {
  const CaptureStore empty(10);
  EXPECT_EQ(tableRows(empty, std::nullopt, 3000), (TableRows{0, 0}));
  EXPECT_EQ(tableCaption(false, 0, 0, 3000), "Latest 0 of 0 stored transfers");

  std::vector<double> times;
  for (int i = 0; i < 3500; ++i) times.push_back(i * 0.01);
  const CaptureStore store = storeAt(times);
  // The newest 3,000, oldest first.
  const TableRows newest = tableRows(store, std::nullopt, 3000);
  EXPECT_EQ(newest, (TableRows{500, 3000}));
  EXPECT_EQ(store[newest.first].id, 501u);
  EXPECT_EQ(tableCaption(false, newest.count, store.count(), 3000), "Latest 3000 of 3500 stored transfers");

  // A range over the limit, one exactly at it, one below, one without an
  // upper bound.
  EXPECT_EQ(tableRows(store, TimeRange{1.0, 40.0}, 3000), (TableRows{100, 3000}));
  EXPECT_EQ(tableRows(store, TimeRange{0.0, 29.995}, 3000), (TableRows{0, 3000}));
  EXPECT_EQ(tableRows(store, TimeRange{1.0, 1.045}, 3000), (TableRows{100, 5}));
  EXPECT_EQ(tableRows(store, TimeRange{30.0, std::numeric_limits<double>::infinity()}, 3000), (TableRows{3000, 500}));
  EXPECT_EQ(tableRows(store, TimeRange{99.0, 100.0}, 3000), (TableRows{3500, 0}));
  EXPECT_EQ(tableCaption(true, 3000, 3500, 3000), "3000 transfers from the selected time (first 3000)");
  EXPECT_EQ(tableCaption(true, 5, 3500, 3000), "5 transfers from the selected time");
}

TEST(TransferTable, RequestCellsAndOtherCells) {
  TransferEvent control = transferAt(1.5);
  control.setup = SetupPacket{0x80, 6, 0x0100, 0x0000, 18};
  EXPECT_EQ(requestText(control), "Standard GET_DESCRIPTOR 0100 0000");
  TransferEvent report = transferAt(1.5);
  report.reportID = 3;
  report.source = CaptureSourceKind::hidManager;
  EXPECT_EQ(requestText(report), "Report 3");
  TransferEvent own = transferAt(1.5);
  own.origin = "Direct Analysis";
  EXPECT_EQ(requestText(own), "Direct Analysis");
  own.source = CaptureSourceKind::interfaceMonitor;
  EXPECT_EQ(requestText(own), "");

  TransferEvent e = transferAt(2.25);
  e.id = 7;
  e.direction = OUT;
  e.actualLength = Observed<std::int64_t>(3);
  e.requestedLength = Observed<std::int64_t>::notSupported();
  e.status = Observed<CompletionStatus>(CompletionStatus::stall);
  e.duration = Observed<double>(0.0015);
  e.payload = PayloadState::captured({1, 2, 3}, 10);
  EXPECT_EQ(cellText(e, TableColumn::id), "7");
  EXPECT_EQ(cellText(e, TableColumn::time), "2.250000");
  EXPECT_EQ(cellText(e, TableColumn::interface), "Unavailable");
  EXPECT_EQ(cellText(e, TableColumn::length), "3/Not Supported");
  EXPECT_EQ(cellText(e, TableColumn::direction), "OUT");
  EXPECT_EQ(cellText(e, TableColumn::duration), "1.500 ms");
  EXPECT_EQ(cellText(e, TableColumn::data), "01 02 03 \u2026");
  EXPECT_EQ(cellTone(e, TableColumn::status), CellTone::red);
  EXPECT_EQ(cellTone(e, TableColumn::direction), CellTone::orange);
  EXPECT_EQ(tableColumns().size(), 12u);
  EXPECT_EQ(tableColumns()[0].title, "#");
}

TEST(TransferInspector, RowsInOrderWithTheOptionalOnes) {
  TransferEvent e = transferAt(1.0, "K", "Keys");
  e.id = 9;
  e.direction = IN;
  e.statusCode = 0x1'0000'0005;
  e.status = Observed<CompletionStatus>(CompletionStatus::error);
  e.source = CaptureSourceKind::captureFile;
  e.reportID = 2;
  auto labels = [](const std::vector<device_texts::Fact>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r.label);
    return out;
  };
  const auto rows = inspectorRows(e, "9:41:00 PM");
  EXPECT_EQ(labels(rows), (std::vector<std::string>{"Event ID", "Timestamp", "Device", "Interface", "Endpoint",
                                                    "Direction", "Transfer Type", "Report ID", "Requested Length",
                                                    "Actual Length", "Completion Status", "Duration",
                                                    "Capture Source"}));
  EXPECT_EQ(rows[1].value, "1.000000 s");  // no wall clock: no time of day
  EXPECT_EQ(rows[5].value, "IN (RX)");
  EXPECT_EQ(rows[10].value, "Error (0x00000005)");
  EXPECT_EQ(rows[12].value, std::string(title(CaptureSourceKind::captureFile)));

  e.wallClock = Date::fromUnixSeconds(1'797'460'000);
  e.setup = SetupPacket{0x80, 6, 0x0100, 0x0000, 18};
  e.statusText = "stalled";
  e.origin = "Probe";
  const auto more = inspectorRows(e, "9:41:00 PM");
  EXPECT_EQ(more[1].value, "1.000000 s \u00b7 9:41:00 PM");
  EXPECT_EQ(labels(more).size(), 17u);
  EXPECT_EQ(more[8].value, "80 06 00 01 00 00 12 00");

  EXPECT_EQ(truncationNote(CapturedPayload{{1, 2, 3}, 10}), "Truncated by the capture: 3 of 10 bytes.");
  EXPECT_EQ(truncationNote(CapturedPayload{{1, 2, 3}, 3}), "");
}

TEST(MonitorToolbar, SessionEntriesAndTheMarkerHelpReadAsOnLinux) {
  EXPECT_EQ(markerHelp(), "Add an event marker now (Ctrl+M). Mark what the device did.");
  std::vector<std::shared_ptr<const CaptureDocument>> sessions;
  const UUID id = UUID::random();
  sessions.push_back(std::make_shared<const CaptureDocument>(CaptureDocument::make(
      id, "Press & hold", CaptureDocument::Role::baseline, Date::fromUnixSeconds(0), "t", {}, {}, {}, {}, 0, {})));
  const auto entries = sessionEntries(sessions);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].id, id);
  EXPECT_EQ(entries[0].title, "Baseline: Press & hold");
}

TEST(MonitorToolbar, TheRestOfSeveralFilesGoesOnAfterAnImportOrAFailureOnly) {
  const std::tuple<const char*, const char*, bool> cases[] = {
      {"a.pcapng", "Imported a.pcapng: 12 transfers.", true},
      {"a.pcapng", "Couldn't import a.pcapng: not a capture file", true},
      {"a.pcapng", "Import of a.pcapng was cancelled.", false},
      {"a.pcapng", "Imported b.pcapng: 3 transfers.", false},  // another import's
      {"a.pcapng", "Imported a.pcapng.old: 3 transfers.", false},
      {"a.pcapng", "Another import is running. Cancel it or wait until it finishes.", false},
      {"a.pcapng", "", false},
  };
  for (const auto& [file, line, goesOn] : cases) EXPECT_EQ(importGoesOn(file, line), goesOn) << line;
}

}  // namespace pollwick::monitor_texts_test
