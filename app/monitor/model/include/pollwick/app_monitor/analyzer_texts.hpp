#pragma once

// The signal analyzer's texts and rules, Qt-free: the compare form's
// labels, the result tabs, the cells of the five result tables, the
// candidate detail (sample payloads, comparable clusters, the evidence
// sentence, the difference rows), the byte grid and the add-candidate
// sheet's rules (the profile choices and preselection, the interface
// number, whether a candidate may be added at all).

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pollwick/analysis/analysis_records.hpp"
#include "pollwick/app_monitor/monitor_texts.hpp"
#include "pollwick/capture/drain_result.hpp"
#include "pollwick/core/uuid.hpp"
#include "pollwick/profiles/device_profile.hpp"

namespace pollwick::analyzer {

using monitor::CellTone;

// ---- The compare form ----
inline constexpr std::string_view baselineLabel = "Baseline";
inline constexpr std::string_view actionLabel = "Action";
inline constexpr std::string_view noBaselineEntry = "None";
inline constexpr std::string_view liveActionEntry = "Live Capture";
inline constexpr std::string_view analyzeTitle = "Analyze";
inline constexpr std::string_view toleranceHelp =
    "Payloads that differ in at most this many bytes count as the same message.";
// "Before marker 2.00 s", "After 0.50 s", "Cluster tolerance 0 B".
std::string beforeMarkerText(double seconds);
std::string afterText(double seconds);
std::string toleranceText(std::int64_t bytes);

// The window steppers: 0 to 10 s in steps of 0.25 s; the tolerance: 0 to 8.
inline constexpr double windowLimit = 10;
inline constexpr double windowStep = 0.25;
inline constexpr std::int64_t toleranceLimit = 8;
// The value after `steps` steps from `value`, kept within the range.
double stepWindow(double value, int steps);
std::int64_t stepTolerance(std::int64_t value, int steps);

inline constexpr std::string_view emptyTitle = "Compare Captures";
inline constexpr std::string_view emptyMessage =
    "Record a baseline while the device is idle, then an action capture while the vendor software operates it. "
    "Add a marker (LED ON, Button Pressed…) each time the device does something. Analyze lists transfers that line "
    "up with the markers. A match is a candidate, not a confirmed command.";

// ---- Result tabs ----
enum class ResultTab { candidates, endpoints, pairs, patterns, clusters };
inline constexpr int resultTabCount = 5;
// "Candidates (2)", "Endpoints (4)", "Request / Response (0)",
// "Repeated Patterns (1)", "Clusters (7)".
std::vector<std::string> tabTitles(const AnalysisReport& report);

// ---- Result tables ----
// A column's widths in points; 0 for no limit (or the table's default).
struct Column {
  std::string_view title;
  int minimum = 0;
  int ideal = 0;
  int maximum = 0;
  bool monospaced = false;
  bool oneLine = false;
};
std::span<const Column> columns(ResultTab table);

// The status the candidates table and the detail show: rejected while the
// pane holds the candidate as rejected, else its own.
VerificationStatus shownStatus(const CorrelationResult& candidate, bool rejected);

// The cells of one row; `column` counts from 0 in `columns(table)`' order.
// The candidates table's first cell is the status tag's title.
std::string candidateCell(const CorrelationResult& candidate, bool rejected, int column);
std::string endpointCell(const EndpointComparison& endpoint, int column);
std::string pairCell(const RequestResponsePair& pair, int column);
std::string patternCell(const RepeatedPattern& pattern, int column);
std::string clusterCell(const PayloadCluster& cluster, int column);
// The endpoints table's change column is orange above ×2 or for a new
// endpoint, else secondary; every other cell is primary.
CellTone endpointTone(const EndpointComparison& endpoint, int column);

// The action rate over the baseline rate; infinite for traffic only in the
// action capture, 1 for none in either.
double changeRatio(const EndpointComparison& endpoint);

// ---- Candidate detail ----
using EventLookup = std::function<TransferPointer(std::uint64_t)>;

inline constexpr std::string_view rejectTitle = "Reject";
inline constexpr std::string_view undoRejectTitle = "Undo Reject";
inline constexpr std::string_view addToProfileTitle = "Add to Profile…";
inline constexpr std::string_view addToProfileHelp =
    "Adds a Candidate command. It can't be sent until it is Documented or Verified.";
inline constexpr std::string_view byteComparisonTitle = "Byte-level Comparison";
inline constexpr std::string_view compareWithTitle = "Compare with";
inline constexpr std::string_view noComparisonEntry = "None";
inline constexpr std::string_view identicalPayloads = "Identical payloads.";
inline constexpr std::array<std::string_view, 5> differenceTitles{"Offset", "This", "Other", "XOR", "Bits"};

// The most action transfers the byte grid looks up.
inline constexpr std::size_t sampleLimit = 12;
// The captured payloads of the cluster's first 12 action transfers that the
// lookup finds, in their order; withheld and unavailable payloads are left out.
std::vector<Bytes> samplePayloads(const PayloadCluster& cluster, const EventLookup& events);
// The other clusters of the report on the same endpoint and direction whose
// payload is known, in report order.
std::vector<const PayloadCluster*> comparableClusters(const AnalysisReport& report, const CorrelationResult& candidate);
// The comparable cluster `compareTo` names, or null.
const PayloadCluster* comparedCluster(const AnalysisReport& report, const CorrelationResult& candidate,
                                      std::optional<std::int64_t> compareTo);
// "#3 01 02 03": the id and the first 12 bytes of its payload.
std::string comparisonEntry(const PayloadCluster& cluster);
std::string evidenceText(const CorrelationResult& candidate);

struct DifferenceRow {
  std::string offset;  // "0x0001"
  std::string mine;    // "02  00000010", or "—"
  std::string other;
  std::string xorText;  // "02"
  std::string bits;     // "0,1"
};
DifferenceRow differenceRow(const ByteDifference& difference);

// Why the candidate can't be added to a profile: an IN cluster, a payload
// not captured, a rejected candidate (empty texts: the button alone is
// disabled), or the command refusal's message. Nothing when it can be added.
std::optional<std::string> addRefusal(const CorrelationResult& candidate, bool rejected);

// ---- Byte grid ----
struct ByteGridCell {
  std::string text;
  bool orange = false;
};
struct ByteGridLayout {
  std::int64_t columnCount = 0;     // the longest row's length
  std::vector<std::string> header;  // "00", "01", ...
  std::vector<std::vector<ByteGridCell>> rows;  // padded with blank cells
  std::vector<std::string> behavior;            // one per column; empty past the behaviour list
};
ByteGridLayout byteGrid(const std::vector<Bytes>& rows, const std::vector<ByteBehavior>& behavior);

// ---- Add-candidate sheet ----
inline constexpr std::string_view profileTitle = "Profile";
inline constexpr std::string_view chooseProfileEntry = "Choose…";
inline constexpr std::string_view commandNameTitle = "Command Name";
inline constexpr std::string_view categoryTitle = "Category";
inline constexpr std::string_view interfaceTitle = "Interface Number";
inline constexpr std::string_view addSheetNote =
    "The command is added as Candidate. To send it, mark it Documented (with a source) or Verified (with evidence) "
    "in Device Profiles.";
inline constexpr std::string_view cancelTitle = "Cancel";
inline constexpr std::string_view addTitle = "Add";
// "Record the 5 marker observations as evidence".
std::string recordEvidenceText(const CorrelationResult& candidate);

struct ProfileChoice {
  UUID id;
  std::string title;  // "Keyboard (1209:0001)"
};
std::vector<ProfileChoice> profileChoices(const std::vector<DeviceProfile>& profiles);
// The first profile whose VID:PID text begins the device key.
std::optional<UUID> preselectedProfile(const std::vector<DeviceProfile>& profiles, std::string_view deviceKey);

// A decimal integer: an optional sign and digits only, within 64 bits.
std::optional<std::int64_t> parseInterfaceNumber(std::string_view text);

struct AddSheetState {
  std::optional<UUID> profileID;
  std::string name;
  CommandCategory category = CommandCategory::led;
  std::string interface;
  bool recordEvidence = true;
};
// The sheet as it opens: the candidate's label as the name, the first
// profile of the device preselected.
AddSheetState openAddSheet(const std::vector<DeviceProfile>& profiles, const CorrelationResult& candidate,
                           std::string_view deviceKey);
// A profile chosen and a name typed (spaces count).
bool canAdd(const AddSheetState& sheet);

}  // namespace pollwick::analyzer
