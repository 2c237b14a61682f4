#include <algorithm>
#include <unordered_map>
#include <utility>

#include "annotation_text.hpp"
#include "pollwick/capture/transfer_event.hpp"
#include "pollwick/projects/annotation_set.hpp"

namespace pollwick {
namespace {

std::vector<Annotation>::const_iterator findID(const std::vector<Annotation>& annotations, const UUID& id) {
  return std::find_if(annotations.begin(), annotations.end(), [&](const Annotation& a) { return a.id == id; });
}

void refuseInvalid(const Annotation& annotation) {
  if (auto problems = annotation.validate(); !problems.empty()) {
    fail(AnnotationFileError::invalid(std::move(problems)));
  }
}

template <class Predicate>
std::vector<Annotation> matching(const std::vector<Annotation>& annotations, Predicate predicate) {
  std::vector<Annotation> out;
  for (const Annotation& a : annotations) {
    if (predicate(a)) out.push_back(a);
  }
  return out;
}

// Transfer id to timestamp; the first of a repeated id counts.
template <class Transfers, class Get>
std::unordered_map<std::uint64_t, double> timestampsByID(const Transfers& transfers, Get get) {
  std::unordered_map<std::uint64_t, double> times;
  times.reserve(transfers.size());
  for (const auto& element : transfers) {
    const TransferEvent* event = get(element);
    if (event != nullptr) times.try_emplace(event->id, event->timestamp);
  }
  return times;
}

std::vector<Annotation> inCapture(const std::vector<Annotation>& annotations, const UUID& captureID,
                                  const std::optional<AnnotationSet::TimeWindow>& window,
                                  const std::unordered_map<std::uint64_t, double>& times) {
  return matching(annotations, [&](const Annotation& a) {
    if (const auto* t = std::get_if<AnnotationTarget::Transfer>(&a.target.value)) {
      if (t->captureID != captureID) return false;
      if (!window) return true;
      const auto found = times.find(t->transferID);
      return found != times.end() && window->start <= found->second && found->second <= window->end;
    }
    if (const auto* r = std::get_if<AnnotationTarget::TimeRange>(&a.target.value)) {
      if (r->captureID != captureID) return false;
      return !window || (r->start <= window->end && r->end >= window->start);
    }
    if (const auto* b = std::get_if<AnnotationTarget::ByteRange>(&a.target.value)) {
      // Byte ranges have no time: only a whole capture holds them.
      return !window && b->source.captureID == captureID;
    }
    return false;
  });
}

}  // namespace

void AnnotationSet::add(const Annotation& annotation) {
  refuseInvalid(annotation);
  if (findID(annotations, annotation.id) != annotations.end()) {
    fail(AnnotationFileError::invalid({"An annotation with this ID exists."}));
  }
  annotations.push_back(annotation);
}

void AnnotationSet::replace(const Annotation& annotation, Date now) {
  refuseInvalid(annotation);
  const auto stored = findID(annotations, annotation.id);
  if (stored == annotations.end()) fail(AnnotationFileError::invalid({"No annotation with this ID."}));
  Annotation replacement = annotation;
  replacement.createdAt = stored->createdAt;
  replacement.modifiedAt = stored->modifiedAt >= now ? stored->modifiedAt : now;
  annotations[static_cast<std::size_t>(stored - annotations.begin())] = std::move(replacement);
}

void AnnotationSet::remove(const UUID& id) {
  std::erase_if(annotations, [&](const Annotation& a) { return a.id == id; });
}

std::vector<Annotation> AnnotationSet::annotationsOnTransfer(const UUID& captureID, std::uint64_t transferID) const {
  return matching(annotations, [&](const Annotation& a) {
    if (const auto* t = std::get_if<AnnotationTarget::Transfer>(&a.target.value)) {
      return t->captureID == captureID && t->transferID == transferID;
    }
    if (const auto* b = std::get_if<AnnotationTarget::ByteRange>(&a.target.value)) {
      return b->source.captureID == captureID && b->source.transferID == transferID;
    }
    return false;
  });
}

std::vector<Annotation> AnnotationSet::annotationsInCapture(const UUID& captureID, std::optional<TimeWindow> window,
                                                            std::span<const TransferEvent> transfers) const {
  return inCapture(annotations, captureID, window,
                   timestampsByID(transfers, [](const TransferEvent& e) { return &e; }));
}

std::vector<Annotation> AnnotationSet::annotationsInCapture(
    const UUID& captureID, std::optional<TimeWindow> window,
    std::span<const std::shared_ptr<const TransferEvent>> transfers) const {
  return inCapture(annotations, captureID, window,
                   timestampsByID(transfers, [](const std::shared_ptr<const TransferEvent>& e) { return e.get(); }));
}

std::vector<Annotation> AnnotationSet::staleAnnotationsOfFile(std::string_view sha256, const UUID& itemID) const {
  const std::string current = annotation_text::lowercased(sha256);
  return matching(annotations, [&](const Annotation& a) {
    const auto* b = std::get_if<AnnotationTarget::ByteRange>(&a.target.value);
    return b != nullptr && b->source.projectItemID == itemID && b->source.sha256 != current;
  });
}

}  // namespace pollwick
