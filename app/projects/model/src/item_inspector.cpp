#include "pollwick/app_projects/item_inspector.hpp"

#include <set>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "pollwick/app_research/research_texts.hpp"
#include "pollwick/capture/capture_document.hpp"
#include "pollwick/core/byte_count_text.hpp"
#include "pollwick/core/platform_texts.hpp"

namespace pollwick::projects_view {

std::string sizeFact(std::int64_t byteCount) {
  return fmt::format("{} ({} B)", decimalByteCountText(byteCount), byteCount);
}

std::vector<FactRow> inspectorFacts(const ResearchProjectItem& item, const DateText& date) {
  std::vector<FactRow> rows{{"Path", item.path}, {"Size", sizeFact(item.byteCount)}, {"SHA-256", item.sha256}};
  if (item.contentFormat) rows.push_back({"Format", *item.contentFormat});
  if (item.originalFileName) rows.push_back({"Original File", *item.originalFileName});
  rows.push_back({"Added", date(item.addedAt)});
  rows.push_back({"Modified", date(item.modifiedAt)});
  rows.push_back({"Item ID", item.id.text()});
  return rows;
}

std::vector<std::string> integrityLines(const UUID& itemID, const std::optional<ProjectVerification>& verification) {
  std::vector<std::string> lines;
  if (!verification) return lines;
  for (const ProjectIntegrityIssue& issue : verification->issues) {
    if (issue.itemID == itemID) lines.push_back(integrityIssueMessage(issue));
  }
  return lines;
}

std::string_view handlingNote(ResearchItemKind kind) {
  return isEditable(kind) ? "Editable: each save writes a new file, and the old one is removed after the manifest is "
                            "saved."
                          : "Evidence: it can be added or removed, never changed in place.";
}

std::optional<UUID> captureOf(const AnnotationTarget& target) {
  if (const auto* transfer = std::get_if<AnnotationTarget::Transfer>(&target.value)) return transfer->captureID;
  if (const auto* range = std::get_if<AnnotationTarget::TimeRange>(&target.value)) return range->captureID;
  if (const auto* bytes = std::get_if<AnnotationTarget::ByteRange>(&target.value)) return bytes->source.captureID;
  return std::nullopt;
}

std::vector<ProjectAnnotation> matchingAnnotations(const UUID& itemID, const std::vector<ProjectAnnotation>& all,
                                                   const std::map<UUID, UUID>& captureItems) {
  std::set<UUID> captures;
  for (const auto& [capture, item] : captureItems) {
    if (item == itemID) captures.insert(capture);
  }
  std::vector<ProjectAnnotation> out;
  for (const ProjectAnnotation& entry : all) {
    const AnnotationTarget& target = entry.annotation.target;
    bool matches = false;
    if (const auto* bytes = std::get_if<AnnotationTarget::ByteRange>(&target.value)) {
      matches = bytes->source.projectItemID == itemID ||
                (bytes->source.captureID && captures.contains(*bytes->source.captureID));
    } else if (const std::optional<UUID> capture = captureOf(target)) {
      matches = captures.contains(*capture);
    }
    if (matches) out.push_back(entry);
  }
  return out;
}

std::string_view targetSymbol(const AnnotationTarget& target) {
  struct Symbol {
    std::string_view operator()(const AnnotationTarget::Transfer&) const { return "arrow.left.arrow.right"; }
    std::string_view operator()(const AnnotationTarget::TimeRange&) const { return "arrow.left.and.right"; }
    std::string_view operator()(const AnnotationTarget::ByteRange&) const { return "number"; }
    std::string_view operator()(const AnnotationDescriptorField&) const { return "doc.text.magnifyingglass"; }
    std::string_view operator()(const AnnotationTarget::FreeNote&) const { return "text.bubble"; }
  };
  return std::visit(Symbol{}, target.value);
}

CaptureName captureNamer(const ResearchProjects& research,
                         const std::vector<std::shared_ptr<const CaptureDocument>>& sessions) {
  return [&research, &sessions](const UUID& captureID) -> std::string {
    if (std::optional<std::string> name = research.captureItemName(captureID)) return *name;
    for (const auto& session : sessions) {
      if (session && session->id == captureID) return session->name;
    }
    return "Capture not in this project";
  };
}

AnnotationRowParts annotationRowParts(const Annotation& annotation, bool compact, const AnnotationCheck& check,
                                      const CaptureName& captureName) {
  AnnotationRowParts parts;
  parts.symbol = std::string(targetSymbol(annotation.target));
  parts.label = annotation.target.label();
  const bool stale = check.kind == AnnotationCheck::Kind::stale;
  parts.staleBadge = stale;
  if (!compact) {
    if (const std::optional<UUID> capture = captureOf(annotation.target)) parts.captureLine = captureName(*capture);
  }
  if (!annotation.content.text.empty()) parts.text = annotation.content.text;
  parts.textLines = compact ? 3 : 4;
  if (!annotation.tags.empty()) {
    std::string tags;
    for (const std::string& tag : annotation.tags) {
      if (!tags.empty()) tags += ' ';
      tags += '#' + tag;
    }
    parts.tags = std::move(tags);
  }
  if (compact && stale) parts.staleReason = check.reason;
  if (annotation.content.drawing) parts.drawingHeight = compact ? 90 : 140;
  return parts;
}

std::string staleCheckText(std::string_view reason) { return fmt::format("Stale: {} It isn't applied.", reason); }

std::string drawingNotice(const AnnotationDrawing& drawing) {
  if (drawing.dataFormat == AnnotationDrawing::pencilKitFormat) {
    return "The drawing data can't be decoded here; its summary is shown.";
  }
  return PlatformTexts::fill(PlatformTexts::Key::projectsDrawingForeignFormat, drawing.dataFormat);
}

std::string drawingSummaryLine(const DrawingSummary& summary) {
  std::string line = summary.summaryText();
  if (summary.canvasWidth && summary.canvasHeight) {
    line += fmt::format(" \u00B7 canvas {:.0f}\u00D7{:.0f}", *summary.canvasWidth, *summary.canvasHeight);
  }
  if (!summary.colors.empty()) {
    line += " \u00B7 ";
    for (std::size_t i = 0; i < summary.colors.size(); ++i) {
      if (i > 0) line += ' ';
      line += summary.colors[i];
    }
  }
  return line;
}

}  // namespace pollwick::projects_view
