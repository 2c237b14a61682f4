#pragma once

// The item inspector and the annotation views without Qt: the facts of one
// item, its integrity lines, how it is handled, the annotations that point
// at it; the parts of one annotation row; the notice and summary line of a
// pen drawing.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pollwick/app_projects/project_detail.hpp"
#include "pollwick/app_research/research_projects.hpp"
#include "pollwick/app_research/research_types.hpp"
#include "pollwick/projects/annotation.hpp"

namespace pollwick::projects_view {

// ---- The item inspector ----
struct FactRow {
  std::string label;
  std::string value;
  bool operator==(const FactRow&) const = default;
};
// "Path", "Size" (decimal units, then " (<n> B)"), "SHA-256", "Format"
// and "Original File" when present, "Added", "Modified" (`date` words
// them with seconds), "Item ID".
std::vector<FactRow> inspectorFacts(const ResearchProjectItem& item, const DateText& date);
// "2 KB (2048 B)".
std::string sizeFact(std::int64_t byteCount);
// The lines of the verification's issues about this item, in its order;
// none (healthy) without a verification.
std::vector<std::string> integrityLines(const UUID& itemID, const std::optional<ProjectVerification>& verification);
inline constexpr std::string_view healthyItemLine = "Matches the manifest (checked when the project was opened).";
// "Editable: …" for discovery, notes and annotations, "Evidence: …" for
// the others.
std::string_view handlingNote(ResearchItemKind kind);
inline constexpr std::string_view noItemTitle = "No Item Selected";
inline constexpr std::string_view noItemMessage = "Select an item of the project to see its hash and details.";

// The capture an annotation lies in: a transfer's or time range's, a byte
// range's source's when it names one; none for descriptor fields and notes.
std::optional<UUID> captureOf(const AnnotationTarget& target);
// The annotations (in the given order) that point at the item: through a
// capture it holds (`captureItems`: capture ID → item ID), or a byte range
// whose source names the item.
std::vector<ProjectAnnotation> matchingAnnotations(const UUID& itemID, const std::vector<ProjectAnnotation>& all,
                                                   const std::map<UUID, UUID>& captureItems);

// ---- One annotation row ----
// The symbol of the target's kind.
std::string_view targetSymbol(const AnnotationTarget& target);
struct AnnotationRowParts {
  std::string symbol;
  std::string label;       // the target's label, verbatim
  bool staleBadge = false;
  std::optional<std::string> captureLine;  // full form only
  std::optional<std::string> text;         // verbatim
  int textLines = 4;                       // at most
  std::optional<std::string> tags;         // "#alpha #beta"
  std::optional<std::string> staleReason;  // compact form only
  std::optional<int> drawingHeight;        // the drawing's largest height
  bool operator==(const AnnotationRowParts&) const = default;
};
// The capture's name: the project item holding it, else this computer's
// capture of that ID, else "Capture not in this project".
using CaptureName = std::function<std::string(const UUID& captureID)>;
CaptureName captureNamer(const ResearchProjects& research,
                         const std::vector<std::shared_ptr<const CaptureDocument>>& sessions);
AnnotationRowParts annotationRowParts(const Annotation& annotation, bool compact, const AnnotationCheck& check,
                                      const CaptureName& captureName);
// "Stale: <reason> It isn't applied."
std::string staleCheckText(std::string_view reason);

// ---- A pen drawing ----
// Nothing here can draw the tablet's drawing data: the notice that stands in
// for the image.
std::string drawingNotice(const AnnotationDrawing& drawing);
// The summary's text, " · canvas <w>×<h>" when both are known, then " · "
// and the colours joined by spaces.
std::string drawingSummaryLine(const DrawingSummary& summary);

}  // namespace pollwick::projects_view
