#pragma once

// The "Source" section of the Report Studio page, as plain values: for the
// chosen kind, its pickers (labelled rows, some of them group headings that
// can't be chosen, the row the current choice resolves to), its one-line
// notes on what the report will lack or say, and the kind's other items
// (the "Open Snapshot…" button and its caption, the "Capture condition"
// row, the experiment's two text fields). Choosing a row writes the state
// through `choose`, which always discards the built report.
//
// Main-thread only; made afresh each time the page redraws the section.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <filesystem>
#include <variant>
#include <vector>

#include "pollwick/app_reports/report_maker.hpp"

namespace pollwick::ReportSources {

// The state field a picker writes.
enum class Field { deviceSource, descriptorSource, captureSource, captureDevice, diagnosticDevice, discoveryID,
                   profileID, runID };

// What a row stands for: the value written into the picker's field (for
// "Device" of a capture, a device key or none: all devices).
using Value = std::variant<DeviceAnalysisSource, DescriptorSource, CaptureSource, std::optional<std::string>,
                           std::uint64_t, UUID>;

struct Row {
  std::string label;
  // A group heading ("Connected", a device's name): shown, never chosen.
  bool heading = false;
  Value value;
};

struct Picker {
  std::string label;  // "Device", "Bytes", "Capture", "Session", "Profile", "Run"
  Field field = Field::deviceSource;
  std::vector<Row> rows;
  std::optional<std::size_t> selected;  // none: no row stands for the choice
};

// A one-line note in the secondary tint.
struct Note {
  std::string text;
  std::string symbol;
};

// "Open Snapshot…" and its caption under it.
struct OpenSnapshots {};
// A labelled value ("Capture condition").
struct Fact {
  std::string label;
  std::string value;
};
// The experiment's "Hypothesis (the session's purpose if empty)" and
// "Conclusion (optional)" fields.
struct ExperimentFields {};

using Item = std::variant<Picker, Note, OpenSnapshots, Fact, ExperimentFields>;

// How an option label words a date (abbreviated date, short time): the
// page's locale-aware formatter.
using DateText = std::function<std::string(const Date&)>;

// The chosen kind's items in the page's order.
std::vector<Item> section(const AppModel& model, const ReportStudioState& state, std::string_view generator,
                          const DateText& dateText);

// Writes `value` into the picker's field (a capture also resets the device
// filter, a session empties the hypothesis), then discards the built
// report, its PDF and the error: on every call, also for the stored value.
void choose(ReportStudioState& state, Field field, const Value& value);

// Opens each file as device snapshots, in order, with one console line per
// file (`info` when read, `error` when not), then discards the built report
// once. Nothing for an empty list (a cancelled panel).
void openSnapshots(AppModel& model, ReportStudioState& state, const std::vector<std::filesystem::path>& files);

// "Open Snapshot…"'s caption.
inline constexpr std::string_view snapshotCaption =
    "A snapshot is a device export from Device Explorer (Export \u203A Snapshot or All Devices), made on this or "
    "another computer.";

}  // namespace pollwick::ReportSources
