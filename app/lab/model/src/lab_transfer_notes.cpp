// Notes on transfers (kept by the workspace in Annotations/
// transfer-notes.json, keyed by capture and transfer), bookmarks (markers
// "Bookmark #<id>" of the capture itself) and opening a pinned transfer in
// the protocol inspector.

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "lab_internal.hpp"
#include "pollwick/app_lab/lab.hpp"
#include "pollwick/core/white_space.hpp"

namespace pollwick {
namespace {

std::string bookmarkLabel(const TransferEvent& transfer) { return fmt::format("Bookmark #{}", transfer.id); }

}  // namespace

std::string Lab::transferNoteKey(std::uint64_t transferID, const std::optional<UUID>& captureID) {
  return fmt::format("{}:{}", captureID ? captureID->text() : std::string("live"), transferID);
}

std::optional<std::string> Lab::transferNote(std::uint64_t transferID, const std::optional<UUID>& captureID) const {
  const auto found = transferNotes().find(transferNoteKey(transferID, captureID));
  if (found == transferNotes().end()) return std::nullopt;
  return found->second;
}

void Lab::setTransferNote(std::string_view text, std::uint64_t transferID, const std::optional<UUID>& captureID) {
  const std::string key = transferNoteKey(transferID, captureID);
  std::string note = trimmedWhiteSpace(text);
  auto notes = transferNotes();
  if (note.empty()) {
    notes.erase(key);
  } else {
    notes[key] = std::move(note);
  }
  // Observers hear of every call, changed or not; the file is written each
  // time (an unreadable one is kept aside first).
  transferNotes.setAlways(std::move(notes));
  saveTransferNotes();
}

bool Lab::isBookmarked(const TransferEvent& transfer, const std::optional<UUID>& captureID) {
  const std::string label = bookmarkLabel(transfer);
  const auto& markers = store(captureID).markers();
  return std::any_of(markers.begin(), markers.end(), [&](const CaptureMarker& m) { return m.label == label; });
}

void Lab::toggleBookmark(const TransferEvent& transfer, const std::optional<UUID>& captureID) {
  const std::string label = bookmarkLabel(transfer);
  const SavedCapture* saved = captureID ? lab_internal::findCapture(sessions(), *captureID) : nullptr;
  if (saved != nullptr) {
    auto changed = std::make_shared<CaptureDocument>(**saved);
    auto& markers = changed->markers;
    const auto found = std::find_if(markers.begin(), markers.end(), [&](const CaptureMarker& m) { return m.label == label; });
    if (found != markers.end()) {
      markers.erase(found);
    } else {
      markers.push_back(CaptureMarker{UUID::random(), transfer.timestamp, label, ""});
      std::stable_sort(markers.begin(), markers.end(),
                       [](const CaptureMarker& a, const CaptureMarker& b) { return a.timestamp < b.timestamp; });
    }
    // A file that holds the whole capture is rewritten whole: a bookmark
    // never strips the payloads of a saved live capture. Captures stored
    // without their large payloads, or never written, keep that rule.
    if (wholeOnDisk_.contains(changed->id)) {
      storeCapture(std::move(changed), true, {}, "the bookmark");
    } else {
      storeImportedCapture(std::move(changed), storeLargeInboundPayloads_(), {}, "the bookmark");
    }
    return;
  }
  const auto& markers = live_.markers();
  const auto found = std::find_if(markers.begin(), markers.end(), [&](const CaptureMarker& m) { return m.label == label; });
  if (found != markers.end()) {
    const UUID id = found->id;  // the list changes under the call
    live_.removeMarker(id);
  } else {
    live_.addMarker(CaptureMarker{UUID::random(), transfer.timestamp, label, ""});
  }
  liveRevision.set(live_.revision());
}

void Lab::openTransferInInspector(const EvidenceReference& reference) {
  if (lab_internal::findCapture(sessions(), reference.captureID) == nullptr) {
    console(ConsoleEntry::Level::warning,
            fmt::format("The capture {} ({}) isn't loaded. Import it again to see transfer #{}.",
                        reference.captureLabel, reference.sourceFileName, reference.transferID));
    return;
  }
  inspectorCaptureID.set(reference.captureID);
  inspectorFocus.set(reference.transferID);
  selectedEventID.set(reference.transferID);
  if (const auto owner = app()) owner->openInspectorPane();
}

}  // namespace pollwick
