#pragma once

// The capture comparison pane without its widgets: the range text, the
// picker entries, the sides built from the loaded documents (pointers into
// them, never copies), the first choice of the two captures, and every text
// of the summary, the change table, the payload differences and the
// endpoints. Numbers are written without the user's locale.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pollwick/app_lab/lab.hpp"
#include "pollwick/capture/capture_document.hpp"
#include "pollwick/discovery_sessions/capture_diff.hpp"
#include "pollwick/discovery_sessions/discovery_session.hpp"

namespace pollwick::discovery_pane {

namespace comparison_texts {
inline constexpr std::string_view emptyTitle = "Choose Two Captures";
inline constexpr std::string_view emptySymbol = "rectangle.split.2x1";
inline constexpr std::string_view emptyMessage =
    "For example A = device idle after connect, B = LED on. Optionally limit each side to a time range.";
inline constexpr std::string_view compare = "Compare";
inline constexpr std::string_view showUnchanged = "Show unchanged";
inline constexpr std::string_view rangeTitle = "all";
inline constexpr std::string_view rangePrompt = "time range, e.g. 2.5\u20134";
inline constexpr std::string_view similarityHelp =
    "Longest common ordered sequence of messages over the first transfers of each side";
inline constexpr std::string_view payloadSection = "Payload Differences (same endpoint and length)";
inline constexpr std::string_view endpointSection = "Endpoints";
inline constexpr std::string_view none = "None";
inline constexpr std::string_view noPayloadDifferences = "No payload differences";
inline constexpr std::string_view payloadLegend =
    "Most common payload of each side. Bold orange bytes differ; others are equal.";
inline constexpr std::string_view summaryPattern =
    "Compared {} and {}: {} only in A, {} only in B, {} payload differences.";
}  // namespace comparison_texts

// The closed interval of a side's range text, or none for the whole
// capture: en dashes read as "-", the text splits at every "-" (empty pieces
// dropped), each piece trimmed of spaces and tabs must be a plain decimal
// number (digits with at most one full stop, "5." and ".5" included; no
// sign, exponent, "inf", "nan" or hex), other pieces are dropped; exactly two
// numbers, the second not below the first, make the interval.
std::optional<DiffSide::TimeRange> parseRange(std::string_view text);

// "<label>", then " — <condition>" when the condition is not empty.
std::string captureItemText(const SessionCapture& capture);

// What `prepareOnAppear` chooses: A the first baseline capture (else the
// first capture), B the first experiment capture other than A (else none);
// a side already chosen stays.
struct ComparisonChoice {
  std::optional<UUID> a;
  std::optional<UUID> b;
};
ComparisonChoice prepareChoice(const DiscoverySession& session, ComparisonChoice current);

// One side: the transfers of the first loaded document with the capture's
// id (none loaded: no transfers), only the capture's devices when it names
// any, then the range. The pointers share the documents' transfers. Pure:
// the comparison's thread calls it.
DiffSide comparisonSide(const SessionCapture& capture,
                        std::span<const std::shared_ptr<const CaptureDocument>> documents,
                        std::string_view rangeText);

// What "Compare" runs on: the two captures and their range texts, as they
// were when it was pressed.
struct ComparisonRequest {
  std::optional<UUID> a;
  std::optional<UUID> b;
  std::string rangeA;
  std::string rangeB;
};
// Takes the two documents on the main thread and has the Lab build both
// sides and compare them off it;
// on the main thread the log line "Compared …" is appended, then `onResult`
// runs (also when the pane that asked has gone: it guards itself). Nothing
// happens, and false is answered, when a side names no capture of the
// session.
bool startComparison(Lab& lab, const DiscoverySession& session, const ComparisonRequest& request,
                     std::function<void(const CaptureDiff&)> onResult);

// The rows in the result's order, without the unchanged ones unless asked.
std::vector<const DiffRow*> visibleRows(const CaptureDiff& diff, bool showSame);
// "<n> only in <A> · <n> only in <B> · <n> count changes" over every row.
std::string countsLine(const CaptureDiff& diff);
// "Sequence similarity <p> % (<c> common of <m>)".
std::string similarityLine(const CaptureDiff& diff);
// "Only in <B>", "Only in <A>", "Count changed", "Same".
std::string changeText(DiffChange change, std::string_view labelA, std::string_view labelB);
enum class ChangeColour { green, red, secondary };
ChangeColour changeColour(DiffChange change);
// "—" without a payload; else the first 16 bytes spaced, " …" after more.
std::string payloadPreview(const std::optional<Bytes>& payload);
// "%.1f ms / %.1f ms" of the mean intervals, "—" for an absent one.
std::string intervalText(const DiffRow& row);
// The analysis-log message of a finished comparison.
std::string summaryMessage(const CaptureDiff& diff);

// "Changed offsets: " and the first 24 offsets joined by ", ".
std::string changedOffsetsLine(const PayloadDiff& diff);
// "EP 0x81 Interrupt IN: 120 → 240 · 960 → 1920 B · sizes 8 → 8".
std::string endpointLine(const EndpointDiff& endpoint);
// "<label> (<distinct>)".
std::string sideHeader(std::string_view label, std::int64_t distinct);
// The payload difference with the selected shape, else the first; none
// without payload differences.
const PayloadDiff* shownPayloadDiff(const CaptureDiff& diff, const std::optional<std::string>& selectedPayload);

// A fraction as a whole percentage, rounded half away from zero.
long long percentOf(double fraction);

}  // namespace pollwick::discovery_pane
