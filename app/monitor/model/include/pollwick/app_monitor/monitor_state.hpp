#pragma once

// The live signal monitor's own state and rules, Qt-free: the time windows,
// the view state each monitor (the pane, every "monitor" window) keeps in
// memory, the visible range, the graph's height and configuration, the
// transfer at a clicked time, the default name of a saved capture, and the
// monitor's actions on the Lab (pause, markers, save, clear, a click on the
// graph). Nothing here is stored: a monitor starts afresh each time.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "pollwick/app_inspector/timeline_model.hpp"
#include "pollwick/capture/capture_document.hpp"
#include "pollwick/capture/capture_store.hpp"
#include "pollwick/capture/stream_metrics.hpp"

namespace pollwick {
class Lab;
}

namespace pollwick::monitor {

// The width of the visible time span; `all` shows the whole capture.
enum class TimeWindow { s1, s10, s30, m1, m5, m30, all };
inline constexpr std::array<TimeWindow, 7> timeWindows{TimeWindow::s1,  TimeWindow::s10, TimeWindow::s30,
                                                       TimeWindow::m1,  TimeWindow::m5,  TimeWindow::m30,
                                                       TimeWindow::all};
// 1, 10, 30, 60, 300, 1800; 0 for `all` (never used as a width).
double seconds(TimeWindow window);
// "1 s", "10 s", "30 s", "1 min", "5 min", "30 min", "All".
std::string_view title(TimeWindow window);

// The most transfers the table lists.
inline constexpr std::int64_t tableLimit = 3000;

struct MonitorState {
  TimeWindow window = TimeWindow::s10;
  bool follow = true;
  bool paused = false;
  std::optional<double> pausedAt;
  std::optional<TimeRange> manualRange;  // set by panning or zooming the graph
  std::optional<TimeRange> selection;    // dragged on the graph
  std::optional<double> tableStart;      // clicked on the graph
  std::vector<SignalMetric> metrics{allSignalMetrics.begin(), allSignalMetrics.end()};
  bool showEndpoints = true;
  std::optional<std::set<std::uint16_t>> endpointFilter;  // none: every endpoint
  bool showTX = true;
  bool showRX = true;
  // The Add Marker prompt and the Save Capture prompt.
  std::string customMarker;
  bool askingMarker = false;
  std::optional<CaptureDocument::Role> savingRole;
  std::string saveName;
};

// What the visible range is worked out from: whether the shown store is
// the live one, the capture clock's now, and the shown store's first and
// last time stamps.
struct RangeInputs {
  bool live = true;
  double now = 0;
  std::optional<double> firstTimestamp;
  double lastTimestamp = 0;
};
// With follow off and a manual range: that range. Otherwise the span of the
// window up to the end (live: the pause time or now; a saved capture: from
// its first event on); `all` from the first event (at least one second).
// A live window never reaches back before the capture clock's zero, where
// nothing can have been captured: until the clock has run a window's
// width, the window runs from zero.
TimeRange visibleRange(const MonitorState& state, const RangeInputs& inputs);

// 44 per metric + 22 + 4, plus 13 per stream (1 to 16) + 13 with the
// endpoint track.
double graphHeight(std::size_t metricCount, bool showEndpoints, std::size_t streamCount);

// All devices, the chosen endpoints, the directions switched on (none when
// both are off).
SignalFilter signalFilter(const MonitorState& state);
// The graph's configuration: no cursor; `revision` the Lab's live revision
// when live, else the store's.
TimelineConfig timelineConfig(const MonitorState& state, const CaptureStore& store, TimeRange range,
                              std::int64_t revision);
// Whether the graph refreshes ten times a second: live, following, not
// paused, and a capture source running. With none, nothing new can come and
// the graph waits for the next change instead of following the clock.
bool refreshesOften(const MonitorState& state, bool live, bool capturing);

// The range the transfer table lists: the selection, else from the clicked
// time on (no upper bound), else none (the newest transfers).
std::optional<TimeRange> tableRange(const MonitorState& state);

// The id of the first held transfer at or after t; none when there is none.
std::optional<std::uint64_t> transferAt(const CaptureStore& store, double t);

// "Baseline " and the date and time as the user's locale writes them.
std::string defaultCaptureName(CaptureDocument::Role role, std::string_view dateTime);

// ---- What the toolbar and the graph change ----
// A chosen window turns following on (a new window only).
void chooseWindow(MonitorState& state, TimeWindow window);
// Pause on: the moment is kept; off: forgotten.
void setPaused(MonitorState& state, bool paused, double now);
// A pan or zoom: following off, the range kept.
void changeRange(MonitorState& state, TimeRange range);

// ---- The monitor's actions on the Lab ----
// The capture clock's now.
double captureNow(const Lab& lab);
RangeInputs rangeInputs(Lab& lab);
// A click on the graph at t: the table starts there, the selection goes,
// and the transfer at t (if any, and only when another) becomes the Lab's
// selection.
void pickTime(MonitorState& state, Lab& lab, double t);
// Empties the live capture; the selection and the table's start go.
void clearLive(MonitorState& state, Lab& lab);
// "Add" of the Add Marker prompt: a marker when the label is not empty (as
// typed, spaces and all); the label is emptied either way.
void addCustomMarker(MonitorState& state, Lab& lab);
void cancelCustomMarker(MonitorState& state);
// The Save Capture prompt opened for `role` with the proposed name.
void askToSave(MonitorState& state, CaptureDocument::Role role, std::string proposedName);
// "Save": the live capture saved under the name and role (nothing when it
// is empty); the prompt closes.
void saveLive(MonitorState& state, Lab& lab);
void cancelSave(MonitorState& state);

}  // namespace pollwick::monitor
