// The monitor's exports (names, frame, texts, transfers, capture document)
// and the marker editor's actions on the live capture.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app_model_world.hpp"
#include "external_tools.hpp"
#include "pollwick/app_lab/app_version.hpp"
#include "pollwick/app_monitor/monitor_exports.hpp"
#include "pollwick/capture/transfer_csv.hpp"
#include "scoped_environment.hpp"
#include "transfer_builders.hpp"

namespace pollwick::monitor {
namespace {

TEST(MonitorExports, NamesEntriesAndBucketLimits) {
  EXPECT_EQ(exportBaseName(1797460000.9), "pollwick-signal-1797460000");
  // Two exports within one second propose the same name.
  EXPECT_EQ(exportBaseName(1797460000.1), exportBaseName(1797460000.9));
  const std::string base = "pollwick-signal-7";
  const std::pair<MonitorExport, const char*> names[] = {
      {MonitorExport::seriesCSV, "pollwick-signal-7.csv"}, {MonitorExport::eventsCSV, "pollwick-signal-7-transfers.csv"},
      {MonitorExport::svg, "pollwick-signal-7.svg"},       {MonitorExport::png, "pollwick-signal-7.png"},
      {MonitorExport::pdf, "pollwick-signal-7.pdf"},       {MonitorExport::capture, "pollwick-signal-7.pollwickcapture"},
  };
  for (const auto& [kind, name] : names) EXPECT_EQ(exportFileName(kind, base), name);
  EXPECT_EQ(exportEntry(MonitorExport::seriesCSV), "Graph Data (CSV)\u2026");
  EXPECT_EQ(exportEntry(MonitorExport::capture), "Capture (Pollwick)\u2026");

  const std::pair<std::optional<double>, std::int64_t> limits[] = {
      {200.0, 50}, {268.0, 50}, {270.0, 51}, {1168.0, 500}, {std::nullopt, 500}, {0.0, 50}};
  for (const auto& [width, limit] : limits) EXPECT_EQ(exportBucketLimit(width), limit) << width.value_or(-1);
}

class MonitorExportsLab : public ::testing::Test {
 protected:
  Lab& lab() { return w_.model->lab(); }
  void feed(std::vector<TransferPointer> events) {
    std::vector<TransferEvent> copies;
    for (const auto& e : events) copies.push_back(*e);
    lab().live().append(std::move(copies));
    lab().liveRevision.set(lab().live().revision());
  }

  testing::TemporaryXDGFolders xdg_;
  testing::AppModelWorld w_;
};

TEST_F(MonitorExportsLab, TransfersOfTheSelectionElseEveryOne) {
  std::vector<TransferPointer> events;
  std::uint64_t id = 1;
  for (double t : {1.9, 2.0, 2.5, 3.0, 3.1}) {
    events.push_back(testing::labTransfer(id++, t, "A", 0x81, TransferDirection::deviceToHost));
  }
  feed(events);
  const CaptureStore& store = lab().live();
  const auto times = [](const std::vector<TransferPointer>& list) {
    std::vector<double> out;
    for (const auto& e : list) out.push_back(e->timestamp);
    return out;
  };
  EXPECT_EQ(times(exportedTransfers(store, TimeRange{2.0, 3.0})), (std::vector<double>{2.0, 2.5, 3.0}));
  EXPECT_EQ(times(exportedTransfers(store, std::nullopt)), (std::vector<double>{1.9, 2.0, 2.5, 3.0, 3.1}));
  // A selection without a transfer: the header row only.
  const auto none = exportedTransfers(store, TimeRange{2.1, 2.4});
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(TransferCSV::make(std::span<const TransferPointer>(none)), std::string(TransferCSV::header));
}

// The chart-like exports pass every direction, whatever the monitor hides.
TEST_F(MonitorExportsLab, SeriesAndChartHoldBothDirections) {
  feed({testing::labTransfer(1, 0.2, "A", 0x01, TransferDirection::hostToDevice, Bytes(64, 1)),
        testing::labTransfer(2, 0.4, "A", 0x81, TransferDirection::deviceToHost, Bytes(32, 2))});
  const CaptureStore& store = lab().live();
  const std::string csv = seriesCSV(store, {0, 1}, 218.0, {SignalMetric::txThroughput, SignalMetric::rxThroughput});
  // 50 buckets of 0.02 s: one line each after the header.
  EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 51);
  EXPECT_NE(csv.find("\n0.200000,3200,0\n"), std::string::npos) << csv;
  EXPECT_NE(csv.find("\n0.400000,0,1600\n"), std::string::npos) << csv;
  const std::string svg = graphSVG(store, {0, 1}, std::nullopt, {SignalMetric::rxThroughput});
  EXPECT_NE(svg.find("width=\"1200\" height=\"90\""), std::string::npos);
  EXPECT_NE(svg.find("<path d=\"M"), std::string::npos);
}

TEST_F(MonitorExportsLab, CaptureDocumentReadsBackAsALiveCapture) {
  testing::TemporaryFolder folder;
  ASSERT_FALSE(folder.path().empty());
  // An empty live store still gives a document, without transfers.
  const CaptureDocument empty = exportedCapture(lab().live(), "pollwick-signal-1");
  EXPECT_TRUE(empty.events.empty());
  feed({testing::labTransfer(1, 0.5, "A", 0x81, TransferDirection::deviceToHost, Bytes{1, 2, 3})});
  lab().addMarker("LED <on> & \"off\"", "");
  const auto file = folder.path() / "capture.pollwickcapture";
  exportedCapture(lab().live(), "pollwick-signal-2").save(file);
  const CaptureDocument back = CaptureDocument::load(file);
  EXPECT_EQ(back.role, CaptureDocument::Role::live);
  EXPECT_EQ(back.generator, "Pollwick " + std::string(appVersionText()));
  EXPECT_EQ(back.name, "pollwick-signal-2");
  ASSERT_EQ(back.events.size(), 1u);
  ASSERT_EQ(back.markers.size(), 1u);
  EXPECT_EQ(back.markers[0].label, "LED <on> & \"off\"");
}

TEST(MarkerEditor, TimeText) {
  EXPECT_EQ(markerTimeText(12.3456), "12.346 s");
  EXPECT_EQ(markerTimeText(0), "0.000 s");
}

TEST_F(MonitorExportsLab, SaveAndDeleteActOnTheLiveMarkerByIdAndRaiseTheRevision) {
  lab().addMarker("LED ON", "");
  CaptureMarker copy = lab().live().markers().at(0);
  const std::int64_t before = lab().liveRevision();
  copy.label = "";  // nothing is validated
  copy.note = "blinked twice";
  saveMarker(lab(), copy);
  EXPECT_EQ(lab().live().markers().at(0).label, "");
  EXPECT_EQ(lab().live().markers().at(0).note, "blinked twice");
  EXPECT_GT(lab().liveRevision(), before);
  EXPECT_EQ(lab().liveRevision(), lab().live().revision());

  // A marker the live store does not hold (a saved capture's, or one that
  // went with a clear): nothing changes.
  CaptureMarker stranger = copy;
  stranger.id = UUID::random();
  stranger.label = "other";
  const std::int64_t kept = lab().liveRevision();
  saveMarker(lab(), stranger);
  EXPECT_EQ(lab().liveRevision(), kept);
  EXPECT_EQ(lab().live().markers().at(0).label, "");
  deleteMarker(lab(), stranger.id);
  EXPECT_EQ(lab().live().markers().size(), 1u);

  deleteMarker(lab(), copy.id);
  EXPECT_TRUE(lab().live().markers().empty());
  EXPECT_EQ(lab().liveRevision(), lab().live().revision());
}

}  // namespace
}  // namespace pollwick::monitor
