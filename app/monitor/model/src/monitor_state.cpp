#include "pollwick/app_monitor/monitor_state.hpp"

#include <algorithm>
#include <limits>

#include "pollwick/app_lab/lab.hpp"

namespace pollwick::monitor {

double seconds(TimeWindow window) {
  switch (window) {
    case TimeWindow::s1: return 1;
    case TimeWindow::s10: return 10;
    case TimeWindow::s30: return 30;
    case TimeWindow::m1: return 60;
    case TimeWindow::m5: return 300;
    case TimeWindow::m30: return 1800;
    case TimeWindow::all: return 0;
  }
  return 0;
}

std::string_view title(TimeWindow window) {
  switch (window) {
    case TimeWindow::s1: return "1 s";
    case TimeWindow::s10: return "10 s";
    case TimeWindow::s30: return "30 s";
    case TimeWindow::m1: return "1 min";
    case TimeWindow::m5: return "5 min";
    case TimeWindow::m30: return "30 min";
    case TimeWindow::all: return "All";
  }
  return "";
}

TimeRange visibleRange(const MonitorState& state, const RangeInputs& inputs) {
  if (state.manualRange && !state.follow) return *state.manualRange;
  const auto& first = inputs.firstTimestamp;
  double end = 0;
  if (inputs.live) {
    end = state.pausedAt.value_or(inputs.now);
  } else {
    end = first ? std::max(inputs.lastTimestamp, *first + 1) : std::max(1.0, inputs.lastTimestamp);
  }
  if (state.window == TimeWindow::all) {
    const double lower = std::min(end - 1, first ? *first : std::max(0.0, end - 10));
    return {lower, end};
  }
  const double width = seconds(state.window);
  if (inputs.live) {
    const double lower = std::max(0.0, end - width);
    return {lower, lower + width};
  }
  const double from = first.value_or(0);
  return {from, from + width};
}

double graphHeight(std::size_t metricCount, bool showEndpoints, std::size_t streamCount) {
  double height = timeline_geometry::trackHeight * static_cast<double>(metricCount) +
                  timeline_geometry::headerHeight + 4;
  if (showEndpoints) {
    const auto lanes = std::clamp<std::size_t>(streamCount, 1, timeline_geometry::maxEndpointRows);
    height += timeline_geometry::endpointRowHeight * static_cast<double>(lanes) + 13;
  }
  return height;
}

SignalFilter signalFilter(const MonitorState& state) {
  SignalFilter filter;
  filter.endpoints = state.endpointFilter;
  filter.directions.clear();
  if (state.showTX) filter.directions.insert(TransferDirection::hostToDevice);
  if (state.showRX) filter.directions.insert(TransferDirection::deviceToHost);
  return filter;
}

TimelineConfig timelineConfig(const MonitorState& state, const CaptureStore& store, TimeRange range,
                              std::int64_t revision) {
  TimelineConfig config;
  config.metrics = state.metrics;
  config.showEndpoints = state.showEndpoints;
  config.range = range;
  config.filter = signalFilter(state);
  config.selection = state.selection;
  config.revision = revision;
  config.deviceLabels = store.deviceLabels();
  return config;
}

bool refreshesOften(const MonitorState& state, bool live, bool capturing) {
  return live && capturing && state.follow && !state.paused;
}

std::optional<TimeRange> tableRange(const MonitorState& state) {
  if (state.selection) return state.selection;
  if (state.tableStart) return TimeRange{*state.tableStart, std::numeric_limits<double>::infinity()};
  return std::nullopt;
}

std::optional<std::uint64_t> transferAt(const CaptureStore& store, double t) {
  const std::int64_t i = store.firstIndex(t);
  if (i >= store.count()) return std::nullopt;
  return store[i].id;
}

std::string defaultCaptureName(CaptureDocument::Role role, std::string_view dateTime) {
  std::string name(title(role));
  name += ' ';
  name += dateTime;
  return name;
}

void chooseWindow(MonitorState& state, TimeWindow window) {
  if (state.window == window) return;
  state.window = window;
  state.follow = true;
}

void setPaused(MonitorState& state, bool paused, double now) {
  state.paused = paused;
  if (paused) {
    state.pausedAt = now;
  } else {
    state.pausedAt.reset();
  }
}

void changeRange(MonitorState& state, TimeRange range) {
  state.follow = false;
  state.manualRange = range;
}

double captureNow(const Lab& lab) { return lab.pipeline()->clock().now(); }

RangeInputs rangeInputs(Lab& lab) {
  const CaptureStore& store = lab.monitorStore();
  return {lab.monitorIsLive(), captureNow(lab), store.firstTimestamp(), store.lastTimestamp()};
}

void pickTime(MonitorState& state, Lab& lab, double t) {
  state.tableStart = t;
  state.selection.reset();
  if (const auto id = transferAt(lab.monitorStore(), t)) lab.selectedEventID.set(*id);
}

void clearLive(MonitorState& state, Lab& lab) {
  lab.clearLiveCapture();
  state.selection.reset();
  state.tableStart.reset();
}

void addCustomMarker(MonitorState& state, Lab& lab) {
  if (!state.customMarker.empty()) lab.addMarker(state.customMarker, "");
  state.customMarker.clear();
  state.askingMarker = false;
}

void cancelCustomMarker(MonitorState& state) {
  state.customMarker.clear();
  state.askingMarker = false;
}

void askToSave(MonitorState& state, CaptureDocument::Role role, std::string proposedName) {
  state.saveName = std::move(proposedName);
  state.savingRole = role;
}

void saveLive(MonitorState& state, Lab& lab) {
  if (state.savingRole) (void)lab.saveLiveCapture(state.saveName, *state.savingRole);
  state.savingRole.reset();
}

void cancelSave(MonitorState& state) { state.savingRole.reset(); }

}  // namespace pollwick::monitor
