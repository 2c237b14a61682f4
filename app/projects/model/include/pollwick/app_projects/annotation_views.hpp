#pragma once

// The annotation browser, its detail pane and the annotation editor without
// Qt: the scopes and the capture filter, the capture choices, the footer;
// the detail's target and info rows; the editor's capture to copy, its
// problems, status line, previews and Save rule, and the save itself.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pollwick/app_projects/item_inspector.hpp"
#include "pollwick/app_projects/project_detail.hpp"
#include "pollwick/app_research/research_projects.hpp"
#include "pollwick/app_research/research_types.hpp"
#include "pollwick/capture/capture_document.hpp"
#include "pollwick/projects/annotation.hpp"

namespace pollwick::projects_view {

// ---- The browser ----
// Which annotations the list shows, in the order of the "Show" menu.
enum class AnnotationScope { all, transfers, timeRanges, byteRanges, descriptorFields, projectNotes, drawings, stale };
inline constexpr std::array<AnnotationScope, 8> allAnnotationScopes{
    AnnotationScope::all,        AnnotationScope::transfers,        AnnotationScope::timeRanges,
    AnnotationScope::byteRanges, AnnotationScope::descriptorFields, AnnotationScope::projectNotes,
    AnnotationScope::drawings,   AnnotationScope::stale};
// "All", "Transfers", …, "With Drawings", "Stale".
std::string_view scopeTitle(AnnotationScope scope);

using CheckAnnotation = std::function<AnnotationCheck(const Annotation&)>;
// The display name of the project item holding a capture, when known.
using CaptureItemName = std::function<std::optional<std::string>(const UUID& captureID)>;

struct AnnotationFilter {
  AnnotationScope scope = AnnotationScope::all;
  std::optional<UUID> captureFilter;
};
// The capture filter first (an annotation without a capture never passes
// one), then the scope; the check runs only for the stale scope and only
// for what passed the capture filter.
bool matches(const AnnotationFilter& filter, const Annotation& annotation, const CheckAnnotation& check);
// The entries that match, in the order given.
std::vector<ProjectAnnotation> shownAnnotations(const std::vector<ProjectAnnotation>& all,
                                                const AnnotationFilter& filter, const CheckAnnotation& check);
// Whether the annotation lies in a capture the inspector can show.
bool canShowInInspector(const Annotation& annotation);
// The entry whose annotation has `id`, among all of them.
std::optional<ProjectAnnotation> entryWithID(const std::vector<ProjectAnnotation>& all, const std::optional<UUID>& id);

struct CaptureChoice {
  std::optional<UUID> captureID;  // none: "All Captures"
  std::string label;              // verbatim, not translated (but "All Captures")
  bool operator==(const CaptureChoice&) const = default;
};
inline constexpr std::string_view allCapturesChoice = "All Captures";
// "All Captures", then one choice per capture the project holds, by the
// item's name compared byte by byte (a capture without a name counts as
// empty and shows its UUID text).
std::vector<CaptureChoice> captureChoices(const std::map<UUID, UUID>& captureItems, const CaptureItemName& name);

// "3 of 12 annotations".
std::string footerCount(std::size_t shown, std::size_t total);
// The footer's hint that drawings come from the tablet edition.
std::string_view footerHint();

inline constexpr std::string_view noProjectTitle = "No Project Open";
inline constexpr std::string_view noProjectMessage =
    "Annotations are kept in a research project next to the captures, notes and bytes they describe. Open or create "
    "a project first.";
inline constexpr std::string_view noAnnotationsTitle = "No Annotations";
inline constexpr std::string_view noAnnotationsMessage =
    "This project has no annotations yet. Annotate transfers, time ranges and payload bytes in Protocol Inspector, "
    "or notes in Research Notes.";
inline constexpr std::string_view noMatchMessage = "No annotation matches the filter.";
inline constexpr std::string_view noSelectionTitle = "No Annotation Selected";
inline constexpr std::string_view noSelectionMessage = "Select an annotation to see what it refers to and its drawing.";
inline constexpr std::string_view deleteTitle = "Delete this annotation?";
inline constexpr std::string_view deleteMessage =
    "The annotation is removed from the project's annotation file. What it described isn't changed.";

// ---- The detail ----
// "File", "Transfer payload", "Descriptor buffer".
std::string_view byteSourceTitle(AnnotationByteSource::Kind kind);
// "1.500000 – 2.000000 s (500.000 ms)".
std::string rangeText(double start, double end);
// "0x10–0x13 (4)".
std::string byteSpanText(std::int64_t offset, std::int64_t length);
// The rows that say what the target is. A transfer's or time range's
// capture the project doesn't hold reads "Not in this project (<UUID>)", a
// byte range's its bare UUID.
std::vector<FactRow> targetRows(const AnnotationTarget& target, const CaptureItemName& name);
// "Created", "Modified", "Author" when known, "File" (the set's item name,
// else the set's UUID).
std::vector<FactRow> infoRows(const Annotation& annotation, const UUID& setID,
                              const std::vector<ResearchProjectItem>& items, const DateText& date);

// ---- The editor ----
// The capture to copy into the project with the annotation: the request's
// capture when the project doesn't hold it and this computer does.
std::shared_ptr<const CaptureDocument> captureToAdd(const AnnotationRequest& request,
                                                    const std::map<UUID, UUID>& captureItems,
                                                    const std::vector<std::shared_ptr<const CaptureDocument>>& sessions);
// "Also add the capture <name> to the project, so the annotation travels with it".
std::string addCaptureLabel(std::string_view captureName);
// Why drawings can't be made here.
std::string_view drawingsUnavailableNote();
inline constexpr std::string_view savedAsFileNote =
    "The annotation is saved as a separate file in the project. What it describes isn't changed.";

// "#7 · 1.250000 s · EP 0x81 IN · 100 B", then, for a captured payload, a
// line of its first 64 bytes (" …" after them when there are more).
std::string transferPreviewText(const TransferEvent& event);
// "0x0020: " and the first 128 bytes (" …" after them when there are more).
std::string bytesPreviewText(const Bytes& bytes, std::int64_t offset);

// The sheet's state: what is annotated and what the user typed.
struct AnnotationEditorState {
  explicit AnnotationEditorState(AnnotationRequest request);

  AnnotationRequest request;
  std::string text;
  std::string tags;
  double start = 0;  // a time range's bounds, from the request
  double end = 0;
  bool addCapture = true;
  bool saving = false;

  // The request's target, a time range taking `start` and `end`.
  AnnotationTarget target() const;
  // The text trimmed of white space and line breaks at both ends.
  std::string trimmedText() const;
  // The store's problems of the annotation as it would be saved.
  std::vector<std::string> problems() const;
  // The annotation Save writes.
  Annotation annotation(UUID id, Date now) const;
};

struct EditorStatus {
  enum class Kind { none, blocked, problems };
  Kind kind = Kind::none;
  std::string text;
  bool operator==(const EditorStatus&) const = default;
};
// The orange reason while the project can't be changed, else the red
// problems once the trimmed text isn't empty, else nothing.
EditorStatus editorStatus(const AnnotationEditorState& state, const std::optional<std::string>& blockedReason);
// Not saving, the project changeable and no problem.
bool canSave(const AnnotationEditorState& state, const std::optional<std::string>& blockedReason);

// What a save calls; each answers once (on the caller's thread, later or at
// once).
struct AnnotationSaveSteps {
  std::function<void(const CaptureDocument&, std::function<void(bool added)>)> addCapture;
  std::function<void(const Annotation&, std::function<void(bool saved)>)> saveAnnotation;
  std::function<Date()> now;
};
// Starts the save of `state` (false when one runs already): copies the
// capture first when asked (stopping when that fails), then writes the
// annotation; `saving` holds until it ends, and `ended` then hears whether
// it was written. The state is kept alive until then.
bool startSave(const std::shared_ptr<AnnotationEditorState>& state, std::shared_ptr<const CaptureDocument> capture,
               const AnnotationSaveSteps& steps, std::function<void(bool saved)> ended);

}  // namespace pollwick::projects_view
