#pragma once

// The live signal monitor's lists and texts, Qt-free: the toolbar's
// entries, the endpoint and graph menus' rules, the statistics line, and
// the transfer table and inspector (rows, caption, cells, detail rows).
// Device labels, capture names and marker labels are plain text; menus
// double their "&" when they show them.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "pollwick/app_inspector/timeline_model.hpp"
#include "pollwick/app_ui_kit/fact.hpp"
#include "pollwick/capture/capture_document.hpp"
#include "pollwick/capture/capture_store.hpp"
#include "pollwick/core/uuid.hpp"

namespace pollwick::monitor {

// ---- Toolbar ----
inline constexpr std::string_view liveEntry = "Live";
inline constexpr std::string_view sessionHelp = "Live capture or a saved / imported session";
inline constexpr std::string_view pauseHelp = "Pause the display. Capturing continues.";
inline constexpr std::string_view followHelp = "Follow the newest data (auto-scroll)";
inline constexpr std::string_view txHelp = "Host to device (OUT)";
inline constexpr std::string_view rxHelp = "Device to host (IN)";
inline constexpr std::string_view markerTitle = "Marker";
inline constexpr std::string_view customMarkerEntry = "Custom\u2026";
inline constexpr std::string_view captureMenuTitle = "Capture";
inline constexpr std::string_view saveSection = "Save Live Capture";
inline constexpr std::string_view saveAsBaseline = "As Baseline\u2026";
inline constexpr std::string_view saveAsAction = "As Action Capture\u2026";
inline constexpr std::string_view saveAsCapture = "As Capture\u2026";
inline constexpr std::string_view clearLiveEntry = "Clear Live Capture";
inline constexpr std::string_view importEntry = "Import Capture File\u2026";
inline constexpr std::string_view importPanelTitle = "Import Capture File";
// Whether the rest of a choice of several files goes on after the import
// of `fileName` ended with `lastLine` as the console's newest line: after
// "Imported <file>: …" or "Couldn't import <file>: …" the next file is
// handed over; after a cancel (or an import that was not this file's) the
// rest is dropped.
bool importGoesOn(std::string_view fileName, std::string_view lastLine);
inline constexpr std::string_view exportMenuTitle = "Export";
// "Add an event marker now (Ctrl+M). Mark what the device did."
std::string_view markerHelp();

// The session picker's entries after "Live": "Baseline: <name>" per saved
// capture, newest first.
struct SessionEntry {
  UUID id;
  std::string title;
};
std::vector<SessionEntry> sessionEntries(const std::vector<std::shared_ptr<const CaptureDocument>>& sessions);

// ---- Prompts ----
inline constexpr std::string_view addMarkerTitle = "Add Marker";
inline constexpr std::string_view addMarkerField = "Label";
inline constexpr std::string_view addMarkerMessage = "Mark what the device did, e.g. LED ON.";
inline constexpr std::string_view addButton = "Add";
inline constexpr std::string_view saveCaptureTitle = "Save Capture";
inline constexpr std::string_view saveCaptureField = "Name";
inline constexpr std::string_view saveCaptureMessage = "Saved captures can be compared in Signal Analyzer.";
inline constexpr std::string_view saveButton = "Save";
inline constexpr std::string_view cancelButton = "Cancel";

// ---- Endpoint menu ----
inline constexpr std::string_view endpointsTitle = "Endpoints";
inline constexpr std::string_view endpointTrackToggle = "Endpoint Activity Track";
inline constexpr std::string_view allEndpoints = "All Endpoints";
// The distinct endpoints of the streams, ascending (the unseen ones last).
std::vector<std::uint16_t> endpointList(const std::set<StreamKey>& streams);
// "EP 0x81", "EP ? (IN)", "EP ? (OUT)".
std::string endpointLabel(std::uint16_t endpoint);
bool endpointShown(const std::optional<std::set<std::uint16_t>>& filter, std::uint16_t endpoint);
// The filter after switching the endpoint on or off: every endpoint of the
// list chosen gives none (all).
std::optional<std::set<std::uint16_t>> toggleEndpoint(const std::optional<std::set<std::uint16_t>>& filter,
                                                      const std::vector<std::uint16_t>& list,
                                                      std::uint16_t endpoint, bool on);

// ---- Graph menu ----
inline constexpr std::string_view graphsTitle = "Graphs";
inline constexpr std::string_view showAllPreset = "Show All";
inline constexpr std::string_view throughputPreset = "Throughput Only";
inline constexpr std::string_view healthPreset = "Health Only";
// On: the metrics kept in case order with the new one; off: removed unless
// it is the last one left.
std::vector<SignalMetric> toggleMetric(const std::vector<SignalMetric>& metrics, SignalMetric metric, bool on);
std::vector<SignalMetric> throughputMetrics();
std::vector<SignalMetric> healthMetrics();

// ---- Statistics line ----
inline constexpr std::string_view statsToolTip =
    "Dropped: transfers a source reported missing or Pollwick couldn't keep up with. Evicted: older raw events "
    "removed from the ring buffer; graphs keep their aggregates.";
// "12 transfers · TX 1.0 KB · RX 0 B · 0 dropped", then " · 3 evicted".
std::string statsLine(std::int64_t transfers, CaptureStore::ByteTotals bytes, std::int64_t dropped,
                      std::int64_t evicted);
std::string statsLine(const CaptureStore& store);

// ---- Transfer table ----
// The table lists the store's positions first … first + count − 1.
struct TableRows {
  std::int64_t first = 0;
  std::int64_t count = 0;
  friend bool operator==(const TableRows&, const TableRows&) = default;
};
// No range: the newest `limit`, oldest first. A range: from the first
// transfer at or after its lower bound while at most its upper bound, at
// most `limit`.
TableRows tableRows(const CaptureStore& store, const std::optional<TimeRange>& range, std::int64_t limit);
// "Latest 3 of 3 stored transfers"; "12 transfers from the selected time",
// then " (first 3000)" when the rows reach the limit.
std::string tableCaption(bool ranged, std::int64_t rowCount, std::int64_t held, std::int64_t limit);

enum class TableColumn : std::uint8_t {
  id, time, device, interface, endpoint, direction, type, request, length, status, duration, data
};
struct TableColumnInfo {
  TableColumn column;
  std::string_view title;
  int minimum;
  int ideal;
  bool monospaced;
};
const std::array<TableColumnInfo, 12>& tableColumns();
// The colour of a cell's text.
enum class CellTone : std::uint8_t { primary, secondary, orange, blue, red };
std::string cellText(const TransferEvent& event, TableColumn column);
CellTone cellTone(const TransferEvent& event, TableColumn column);
// The Request cell: "Standard GET_DESCRIPTOR 0100 0000", "Report 3", the
// program's own request's origin, or nothing.
std::string requestText(const TransferEvent& event);

// ---- Transfer inspector ----
inline constexpr std::string_view noTransferTitle = "No Transfer Selected";
inline constexpr std::string_view noTransferMessage = "Select a transfer, or click the graph to jump to that time.";
inline constexpr std::string_view transferSection = "Transfer";
inline constexpr std::string_view payloadTitle = "Payload";
inline constexpr std::string_view copyAsHex = "Copy as Hex";
inline constexpr std::string_view withheldTitle = "Payload Withheld";
inline constexpr std::string_view notVisibleTitle = "Payload Not Visible";
inline constexpr std::string_view notVisibleMessage = "This capture source can't see payload bytes.";
// The detail rows; `timeOfDay` is the wall clock's time as the user's
// locale writes it (empty: no wall clock).
std::vector<device_texts::Fact> inspectorRows(const TransferEvent& event, std::string_view timeOfDay);
// "Truncated by the capture: 3 of 10 bytes."; empty when complete.
std::string truncationNote(const CapturedPayload& payload);
// "Not recorded: <reason>. Length and timing are kept. …"
std::string withheldMessage(std::string_view reason);

}  // namespace pollwick::monitor
