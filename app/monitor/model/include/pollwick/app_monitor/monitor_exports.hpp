#pragma once

// The live signal monitor's exports and its marker editor, Qt-free: the
// export forms and their menu entries, the proposed file names, the frame
// the chart-like exports are drawn from (every device, endpoint and
// direction, whatever the monitor hides), their texts, the transfers and the
// capture document an export writes, and what the marker editor does to the
// live capture.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pollwick/app_inspector/timeline_model.hpp"
#include "pollwick/capture/capture_document.hpp"
#include "pollwick/capture/capture_store.hpp"

namespace pollwick {
class Lab;
}

namespace pollwick::monitor {

enum class MonitorExport { seriesCSV, eventsCSV, svg, png, pdf, capture };
inline constexpr std::array<MonitorExport, 6> monitorExports{MonitorExport::seriesCSV, MonitorExport::eventsCSV,
                                                             MonitorExport::svg,       MonitorExport::png,
                                                             MonitorExport::pdf,       MonitorExport::capture};

// The Export menu's entries: "Graph Data (CSV)…", "Transfers (CSV)…",
// "Graph (SVG)…", "Graph (PNG)…", "Graph (PDF)…", "Capture (Pollwick)…".
std::string_view exportEntry(MonitorExport kind);
inline constexpr std::string_view exportSymbol = "square.and.arrow.up";

// "pollwick-signal-" and the whole seconds since 1970, cut toward zero.
std::string exportBaseName(double secondsSince1970);
// The base name with the form's ending: ".csv", "-transfers.csv", ".svg",
// ".png", ".pdf", ".pollwickcapture".
std::string exportFileName(MonitorExport kind, std::string_view baseName);

// The plot's width: the canvas's width less 168, at least 1; 1000 without
// a canvas.
double exportPlotWidth(std::optional<double> canvasWidth);
// The plot's width cut to whole points: 50 below 100, else half of it.
std::int64_t exportBucketLimit(std::optional<double> canvasWidth);
// Every device, endpoint and direction.
SignalFilter exportFilter();
SignalFrame exportFrame(const CaptureStore& store, TimeRange range, std::optional<double> canvasWidth);

// The metric series of the frame as CSV, and as a 1200-point SVG chart with
// all the store's markers.
std::string seriesCSV(const CaptureStore& store, TimeRange range, std::optional<double> canvasWidth,
                      const std::vector<SignalMetric>& metrics);
inline constexpr double svgWidth = 1200;
std::string graphSVG(const CaptureStore& store, TimeRange range, std::optional<double> canvasWidth,
                     const std::vector<SignalMetric>& metrics);

// The transfers of the selection (time stamps within it, inclusive), else
// every one the store holds, oldest first; shared, for the writer's thread.
std::vector<TransferPointer> exportedTransfers(const CaptureStore& store, const std::optional<TimeRange>& selection);
// The shown store as a document of role `live` named `baseName`, by
// "Pollwick <version>", without notes of the caller's (its transfers shared).
CaptureDocument exportedCapture(const CaptureStore& store, std::string baseName);

// ---- Marker editor ----
inline constexpr std::string_view markerEditorTitle = "Edit Marker";
inline constexpr std::string_view markerLabelField = "Label";
inline constexpr std::string_view markerNoteField = "Note";
inline constexpr std::string_view markerTimeField = "Time";
inline constexpr std::string_view deleteButton = "Delete";
inline constexpr double markerEditorWidth = 360;
// "12.346 s".
std::string markerTimeText(double seconds);
// "Save": the live store's marker with the copy's id takes the copy (none
// with that id: nothing changes), and the Lab's live revision follows the
// store's so every monitor redraws.
void saveMarker(Lab& lab, const CaptureMarker& copy);
// "Delete": every live marker with the id goes; the live revision follows.
void deleteMarker(Lab& lab, const UUID& id);

}  // namespace pollwick::monitor
