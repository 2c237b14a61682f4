#include "pollwick/app_projects/annotation_views.hpp"

#include <algorithm>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "pollwick/app_projects/project_rows.hpp"
#include "pollwick/core/bytes/hex.hpp"
#include "pollwick/core/platform_texts.hpp"
#include "pollwick/core/white_space.hpp"
#include "pollwick/core/byte_count_text.hpp"

namespace pollwick::projects_view {

std::string_view scopeTitle(AnnotationScope scope) {
  switch (scope) {
    case AnnotationScope::all: return "All";
    case AnnotationScope::transfers: return "Transfers";
    case AnnotationScope::timeRanges: return "Time Ranges";
    case AnnotationScope::byteRanges: return "Byte Ranges";
    case AnnotationScope::descriptorFields: return "Descriptor Fields";
    case AnnotationScope::projectNotes: return "Project Notes";
    case AnnotationScope::drawings: return "With Drawings";
    case AnnotationScope::stale: return "Stale";
  }
  return "All";
}

bool matches(const AnnotationFilter& filter, const Annotation& annotation, const CheckAnnotation& check) {
  if (filter.captureFilter && captureOf(annotation.target) != filter.captureFilter) return false;
  const auto& value = annotation.target.value;
  switch (filter.scope) {
    case AnnotationScope::all: return true;
    case AnnotationScope::transfers: return std::holds_alternative<AnnotationTarget::Transfer>(value);
    case AnnotationScope::timeRanges: return std::holds_alternative<AnnotationTarget::TimeRange>(value);
    case AnnotationScope::byteRanges: return std::holds_alternative<AnnotationTarget::ByteRange>(value);
    case AnnotationScope::descriptorFields: return std::holds_alternative<AnnotationDescriptorField>(value);
    case AnnotationScope::projectNotes: return std::holds_alternative<AnnotationTarget::FreeNote>(value);
    case AnnotationScope::drawings: return annotation.content.drawing.has_value();
    case AnnotationScope::stale: return check(annotation).kind == AnnotationCheck::Kind::stale;
  }
  return false;
}

std::vector<ProjectAnnotation> shownAnnotations(const std::vector<ProjectAnnotation>& all,
                                                const AnnotationFilter& filter, const CheckAnnotation& check) {
  std::vector<ProjectAnnotation> shown;
  for (const ProjectAnnotation& entry : all) {
    if (matches(filter, entry.annotation, check)) shown.push_back(entry);
  }
  return shown;
}

bool canShowInInspector(const Annotation& annotation) { return captureOf(annotation.target).has_value(); }

std::optional<ProjectAnnotation> entryWithID(const std::vector<ProjectAnnotation>& all, const std::optional<UUID>& id) {
  if (!id) return std::nullopt;
  const auto found =
      std::find_if(all.begin(), all.end(), [&id](const ProjectAnnotation& entry) { return entry.annotation.id == *id; });
  if (found == all.end()) return std::nullopt;
  return *found;
}

std::vector<CaptureChoice> captureChoices(const std::map<UUID, UUID>& captureItems, const CaptureItemName& name) {
  struct Named {
    std::string sortKey;
    CaptureChoice choice;
  };
  std::vector<Named> named;
  for (const auto& [captureID, item] : captureItems) {
    std::optional<std::string> itemName = name(captureID);
    std::string label = itemName ? *itemName : captureID.text();
    named.push_back({itemName.value_or(std::string()), {captureID, std::move(label)}});
  }
  // Byte by byte: upper-case letters before lower-case ones, no locale.
  std::stable_sort(named.begin(), named.end(), [](const Named& a, const Named& b) { return a.sortKey < b.sortKey; });
  std::vector<CaptureChoice> choices{{std::nullopt, std::string(allCapturesChoice)}};
  for (Named& entry : named) choices.push_back(std::move(entry.choice));
  return choices;
}

std::string footerCount(std::size_t shown, std::size_t total) {
  return fmt::format("{} of {}", shown, countedText(total, "annotation", "annotations"));
}

std::string_view footerHint() { return PlatformTexts::text(PlatformTexts::Key::annotationsDrawingsHint); }

std::string_view byteSourceTitle(AnnotationByteSource::Kind kind) {
  switch (kind) {
    case AnnotationByteSource::Kind::file: return "File";
    case AnnotationByteSource::Kind::transferPayload: return "Transfer payload";
    case AnnotationByteSource::Kind::descriptorBytes: return "Descriptor buffer";
  }
  return "File";
}

std::string rangeText(double start, double end) {
  return fmt::format("{:.6f} \u2013 {:.6f} s ({:.3f} ms)", start, end, (end - start) * 1000);
}

std::string byteSpanText(std::int64_t offset, std::int64_t length) {
  return fmt::format("0x{:X}\u20130x{:X} ({})", offset, offset + length - 1, length);
}

namespace {
std::string notInProject(const UUID& captureID, const CaptureItemName& name) {
  if (std::optional<std::string> itemName = name(captureID)) return *itemName;
  return fmt::format("Not in this project ({})", captureID.text());
}

struct TargetRows {
  const CaptureItemName& name;
  std::vector<FactRow> operator()(const AnnotationTarget::Transfer& t) const {
    return {{"Capture", notInProject(t.captureID, name)}, {"Transfer", fmt::format("#{}", t.transferID)}};
  }
  std::vector<FactRow> operator()(const AnnotationTarget::TimeRange& t) const {
    return {{"Capture", notInProject(t.captureID, name)}, {"Range", rangeText(t.start, t.end)}};
  }
  std::vector<FactRow> operator()(const AnnotationTarget::ByteRange& t) const {
    const AnnotationByteSource& source = t.source;
    std::vector<FactRow> rows{{"Source", std::string(byteSourceTitle(source.kind))}};
    if (source.fileName) rows.push_back({"Name", *source.fileName});
    if (source.captureID) rows.push_back({"Capture", name(*source.captureID).value_or(source.captureID->text())});
    if (source.transferID) rows.push_back({"Transfer", fmt::format("#{}", *source.transferID)});
    rows.push_back({"Bytes", byteSpanText(t.offset, t.length)});
    rows.push_back({"SHA-256", source.sha256});
    return rows;
  }
  std::vector<FactRow> operator()(const AnnotationDescriptorField& f) const {
    std::vector<FactRow> rows{{"Descriptor", fmt::format("{} @{}", f.descriptorKind, f.descriptorOffset)},
                              {"Field", fmt::format("{} @{}, {} B", f.fieldName, f.fieldOffset, f.fieldSize)}};
    if (f.device) rows.push_back({"Device", *f.device});
    rows.push_back({"Buffer SHA-256", f.bufferSHA256});
    return rows;
  }
  std::vector<FactRow> operator()(const AnnotationTarget::FreeNote&) const { return {{"Refers to", "The project"}}; }
};
}  // namespace

std::vector<FactRow> targetRows(const AnnotationTarget& target, const CaptureItemName& name) {
  return std::visit(TargetRows{name}, target.value);
}

std::vector<FactRow> infoRows(const Annotation& annotation, const UUID& setID,
                              const std::vector<ResearchProjectItem>& items, const DateText& date) {
  std::vector<FactRow> rows{{"Created", date(annotation.createdAt)}, {"Modified", date(annotation.modifiedAt)}};
  if (annotation.author) rows.push_back({"Author", *annotation.author});
  const auto item = std::find_if(items.begin(), items.end(), [&setID](const auto& i) { return i.id == setID; });
  rows.push_back({"File", item != items.end() ? item->displayName : setID.text()});
  return rows;
}

std::shared_ptr<const CaptureDocument> captureToAdd(const AnnotationRequest& request,
                                                    const std::map<UUID, UUID>& captureItems,
                                                    const std::vector<std::shared_ptr<const CaptureDocument>>& sessions) {
  if (!request.captureID || captureItems.contains(*request.captureID)) return nullptr;
  for (const auto& session : sessions) {
    if (session && session->id == *request.captureID) return session;
  }
  return nullptr;
}

std::string addCaptureLabel(std::string_view captureName) {
  return fmt::format("Also add the capture {} to the project, so the annotation travels with it", captureName);
}

std::string_view drawingsUnavailableNote() {
  return PlatformTexts::text(PlatformTexts::Key::annotationsDrawingsUnavailable);
}

std::string transferPreviewText(const TransferEvent& event) {
  std::string text =
      fmt::format("#{} \u00B7 {:.6f} s \u00B7 EP {} {} \u00B7 {} B", event.id, event.timestamp, event.endpointText(),
                  event.direction == TransferDirection::hostToDevice ? "OUT" : "IN", event.byteCount());
  if (const CapturedPayload* payload = event.payload.capturedPayload()) {
    constexpr std::size_t shown = 64;
    const std::size_t count = std::min(shown, payload->bytes.size());
    text += '\n';
    text += Hex::string(ByteSpan(payload->bytes.data(), count), " ");
    if (payload->bytes.size() > shown) text += " \u2026";
  }
  return text;
}

std::string bytesPreviewText(const Bytes& bytes, std::int64_t offset) {
  constexpr std::size_t shown = 128;
  const std::size_t count = std::min(shown, bytes.size());
  std::string text = fmt::format("0x{:04X}: ", offset) + Hex::string(ByteSpan(bytes.data(), count), " ");
  if (bytes.size() > shown) text += " \u2026";
  return text;
}

AnnotationEditorState::AnnotationEditorState(AnnotationRequest request_) : request(std::move(request_)) {
  if (const auto* range = std::get_if<AnnotationTarget::TimeRange>(&request.target.value)) {
    start = range->start;
    end = range->end;
  }
}

AnnotationTarget AnnotationEditorState::target() const {
  if (const auto* range = std::get_if<AnnotationTarget::TimeRange>(&request.target.value)) {
    return AnnotationTarget::timeRange(range->captureID, start, end);
  }
  return request.target;
}

std::string AnnotationEditorState::trimmedText() const { return trimmedWhiteSpace(text); }

Annotation AnnotationEditorState::annotation(UUID id, Date now) const {
  return Annotation(id, now, std::nullopt, target(), {trimmedText(), std::nullopt}, parseTags(tags));
}

std::vector<std::string> AnnotationEditorState::problems() const {
  // The tags take no part: the check is of the target and the text.
  return Annotation(UUID::random(), Date::now(), std::nullopt, target(), {trimmedText(), std::nullopt}, {})
      .validate();
}

EditorStatus editorStatus(const AnnotationEditorState& state, const std::optional<std::string>& blockedReason) {
  if (blockedReason) return {EditorStatus::Kind::blocked, *blockedReason};
  if (state.trimmedText().empty()) return {};
  const std::vector<std::string> problems = state.problems();
  if (problems.empty()) return {};
  std::string text;
  for (const std::string& problem : problems) {
    if (!text.empty()) text += ' ';
    text += problem;
  }
  return {EditorStatus::Kind::problems, std::move(text)};
}

bool canSave(const AnnotationEditorState& state, const std::optional<std::string>& blockedReason) {
  return !state.saving && !blockedReason && state.problems().empty();
}

bool startSave(const std::shared_ptr<AnnotationEditorState>& state, std::shared_ptr<const CaptureDocument> capture,
               const AnnotationSaveSteps& steps, std::function<void(bool saved)> ended) {
  if (state->saving) return false;
  state->saving = true;
  auto write = [state, steps, ended] {
    const Annotation annotation = state->annotation(UUID::random(), steps.now ? steps.now() : Date::now());
    steps.saveAnnotation(annotation, [state, ended](bool saved) {
      state->saving = false;
      if (ended) ended(saved);
    });
  };
  if (state->addCapture && capture) {
    steps.addCapture(*capture, [state, ended, write](bool added) {
      if (!added) {
        state->saving = false;
        if (ended) ended(false);
        return;
      }
      write();
    });
  } else {
    write();
  }
  return true;
}

}  // namespace pollwick::projects_view
