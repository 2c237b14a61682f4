#pragma once

// The discovery timeline without its widgets: which capture it shows (the
// binding, else the session's first capture, never written back), the
// picker's entries, the lane transfers (pointers into the capture's store,
// filtered once per change of their inputs), the transfers listed for a
// range, the observation flags, the lane count and height, the revisions
// that make the lanes and the list rebuild, and the pane's actions.

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pollwick/app_lab/lab.hpp"
#include "pollwick/capture/capture_store.hpp"
#include "pollwick/discovery_sessions/capture_diff.hpp"
#include "pollwick/discovery_sessions/discovery_session.hpp"

namespace pollwick::discovery_pane {

namespace timeline_texts {
inline constexpr std::string_view noCaptureTitle = "No Capture";
inline constexpr std::string_view noCaptureSymbol = "waveform.slash";
inline constexpr std::string_view noCaptureMessage =
    "Import a capture into the session, or re-import a capture whose file isn't loaded.";
inline constexpr std::string_view capture = "Capture";
inline constexpr std::string_view legend = "Purple flags are your observations (corrected times).";
inline constexpr std::string_view addEventAtSelection = "Add Event at Selected Transfer";
inline constexpr std::string_view addEventSymbol = "flag";
inline constexpr std::string_view addEventHere = "Add Event Here\u2026";
inline constexpr std::string_view showInInspector = "Show in Protocol Inspector";
}  // namespace timeline_texts

// The binding's capture, else the session's first; none without captures.
std::optional<UUID> shownCaptureID(const DiscoverySession& session, const std::optional<UUID>& captureID);
// The session capture shown, or none for the "No Capture" state: no shown
// id, no loaded document with it, or no session capture with it.
std::optional<SessionCapture> timelineCapture(const DiscoverySession& session, const std::optional<UUID>& captureID,
                                              std::span<const Lab::SavedCapture> loaded);
// "<label> — <condition>", the file name when the condition is empty.
std::string timelinePickerText(const SessionCapture& capture);

// The store's transfers of the capture's devices (all of them without
// device keys), in store order.
std::vector<TransferPointer> laneTransfers(const CaptureStore& store, std::span<const std::string> deviceKeys);
// The lane transfers whose timestamp lies within the range, bounds included;
// all of them without a range.
std::vector<TransferPointer> listedTransfers(std::span<const TransferPointer> lanes,
                                             const std::optional<DiffSide::TimeRange>& range);
// Each observation of the shown capture at its timestamp + correction + the
// offset of its capture (0 when the session lacks it), in session order.
std::vector<double> observationFlags(const DiscoverySession& session, const UUID& shownID);
// The distinct (endpoint, direction) pairs of every transfer of the store;
// an unseen endpoint counts as 0x17F going out, 0x1FF coming in.
std::size_t laneCount(const CaptureStore& store);
// 20 per lane, 1 to 12 lanes, plus 22.
int lanesHeight(std::size_t lanes);

// Keeps the lane transfers and the listed ones, worked out again only when
// their inputs change, and the revisions the lanes and the list are given:
// the lanes' rises when the store's stamp or the device-key set changes,
// the list's when that or the exact range bounds change.
class TimelineTransfers {
 public:
  // Answers whether anything was worked out again.
  bool update(const CaptureStore& store, std::span<const std::string> deviceKeys,
              const std::optional<DiffSide::TimeRange>& range);
  const std::vector<TransferPointer>& lanes() const { return lanes_; }
  // The lane transfers within the range: a stretch of the lanes when they
  // are in time order (found by binary search), else a filtered copy.
  std::span<const TransferPointer> listed() const;
  std::int64_t lanesRevision() const { return lanesRevision_; }
  std::int64_t gridRevision() const { return gridRevision_; }

 private:
  std::optional<StoreStamp> stamp_;
  const CaptureStore* store_ = nullptr;
  std::set<std::string> keys_;
  std::optional<DiffSide::TimeRange> range_;
  std::vector<TransferPointer> lanes_;
  bool lanesInTimeOrder_ = true;
  std::size_t listedBegin_ = 0;
  std::size_t listedEnd_ = 0;
  std::vector<TransferPointer> listed_;  // out of time order only
  std::int64_t lanesRevision_ = 0;
  std::int64_t gridRevision_ = 0;
};

// The time "Add Event at Selected Transfer" passes: the selected transfer's
// timestamp, 0 when none is selected or the store lacks it.
double selectedTransferTime(const CaptureStore& store, const std::optional<std::uint64_t>& selected);
// The reference "Show in Protocol Inspector" opens (a new id, no range, no
// note).
EvidenceReference inspectorReference(const SessionCapture& capture, const TransferEvent& transfer);

}  // namespace pollwick::discovery_pane
