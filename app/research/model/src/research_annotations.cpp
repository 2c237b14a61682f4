// The open project's annotations: the lists, the check against the bytes
// they were made on, saving and deleting (one write at a time), showing an
// annotated transfer, and the requests the other tools make.

#include <algorithm>
#include <exception>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "pollwick/app_lab/lab.hpp"
#include "pollwick/app_research/annotation_checks.hpp"
#include "pollwick/app_research/research_projects.hpp"
#include "pollwick/app_research/research_texts.hpp"
#include "pollwick/core/bytes/integrity.hpp"
#include "pollwick/core/platform_texts.hpp"

namespace pollwick {
namespace {

using Level = ConsoleEntry::Level;

std::string lowerCase(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// The capture with `id` among the Lab's captures; null when there is none.
Lab::SavedCapture findSaved(const Lab& lab, const UUID& id) {
  for (const Lab::SavedCapture& capture : lab.sessions()) {
    if (capture && capture->id == id) return capture;
  }
  return nullptr;
}

// The first transfer, in capture order, at `start` or later.
std::optional<std::uint64_t> firstTransferFrom(const CaptureDocument& document, double start) {
  for (const TransferPointer& event : document.events) {
    if (event->timestamp >= start) return event->id;
  }
  return std::nullopt;
}

AnnotationCheck unchecked(std::string reason) { return {AnnotationCheck::Kind::unchecked, std::move(reason)}; }
AnnotationCheck stale(std::string reason) { return {AnnotationCheck::Kind::stale, std::move(reason)}; }

const std::string_view liveCaptureWarning =
    "Annotations refer to a saved capture. Save the live capture first (Live Signal Monitor › Save), then annotate "
    "it here.";

}  // namespace

// ---- The check's memory ----

TransferPointer AnnotationCheckCache::transfer(const std::shared_ptr<const CaptureDocument>& document,
                                               std::uint64_t id) {
  if (!document) return nullptr;
  auto at = indexes_.find(document.get());
  if (at == indexes_.end() || at->second.document.lock() != document) {
    // A document gone frees its index before another takes its address.
    std::erase_if(indexes_, [](const auto& entry) { return entry.second.document.expired(); });
    Index index;
    index.document = document;
    index.positions.reserve(document->events.size());
    for (std::size_t i = 0; i < document->events.size(); ++i) index.positions.try_emplace(document->events[i]->id, i);
    at = indexes_.insert_or_assign(document.get(), std::move(index)).first;
  }
  const auto position = at->second.positions.find(id);
  return position == at->second.positions.end() ? nullptr : document->events[position->second];
}

const std::string* AnnotationCheckCache::payloadDigest(const TransferPointer& transfer) {
  if (!transfer) return nullptr;
  const CapturedPayload* payload = transfer->payload.capturedPayload();
  if (payload == nullptr) return nullptr;
  auto at = digests_.find(transfer.get());
  if (at != digests_.end() && at->second.transfer.lock() == transfer) return &at->second.hex;
  if (digests_.size() >= 2 * digestsAfterLastSweep_ + 1024) dropExpiredDigests();
  Digest digest{transfer, lowerCase(Integrity::sha256Hex(payload->bytes))};
  return &digests_.insert_or_assign(transfer.get(), std::move(digest)).first->second.hex;
}

void AnnotationCheckCache::dropExpiredDigests() {
  std::erase_if(digests_, [](const auto& entry) { return entry.second.transfer.expired(); });
  digestsAfterLastSweep_ = digests_.size();
}

// ---- Lists ----

std::vector<Annotation> ResearchProjects::annotations(std::uint64_t transferID, const UUID& captureID) const {
  std::vector<Annotation> out;
  for (const auto& [setID, set] : annotationSets()) {
    std::vector<Annotation> found = set.annotationsOnTransfer(captureID, transferID);
    out.insert(out.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
  }
  return out;
}

std::optional<std::string> ResearchProjects::captureItemName(const UUID& captureID) const {
  const auto& map = captureItems();
  const auto at = map.find(captureID);
  if (at == map.end()) return std::nullopt;
  return displayName(at->second);
}

// ---- The check ----

AnnotationCheck ResearchProjects::check(const Annotation& annotation) const {
  const AnnotationTarget& target = annotation.target;
  if (const auto* field = std::get_if<AnnotationDescriptorField>(&target.value)) {
    (void)field;
    for (const auto& [digest, owner] : descriptorBufferOwners()) {
      if (annotation.matchesBytes(digest)) return {};
    }
    return unchecked(std::string(PlatformTexts::text(PlatformTexts::Key::researchDescriptorUnchecked)));
  }
  const auto* range = std::get_if<AnnotationTarget::ByteRange>(&target.value);
  if (range == nullptr) return {};  // a transfer, a time range, the project: nothing to compare
  const AnnotationByteSource& source = range->source;

  if (source.projectItemID) {
    for (const ResearchProjectItem& item : items()) {
      if (item.id != *source.projectItemID) continue;
      if (annotation.matchesBytes(lowerCase(item.sha256))) return {};
      return stale(item.displayName + " changed after this annotation was made (different SHA-256).");
    }
    return unchecked("The item these bytes belong to isn't in the project any more.");
  }

  if (source.kind == AnnotationByteSource::Kind::transferPayload && source.captureID && source.transferID) {
    const std::shared_ptr<ResearchOwner> owner = app();
    const Lab::SavedCapture capture = owner ? findSaved(owner->lab(), *source.captureID) : nullptr;
    if (!capture) return unchecked("Open the capture in Protocol Inspector to check these bytes.");
    const TransferPointer transfer = checkCache_->transfer(capture, *source.transferID);
    const std::string* digest = checkCache_->payloadDigest(transfer);
    if (digest == nullptr) {
      return unchecked(fmt::format("The payload of transfer #{} isn't in the capture at hand.", *source.transferID));
    }
    if (annotation.matchesBytes(*digest)) return {};
    return stale(
        fmt::format("The payload of transfer #{} differs from the bytes this annotation was made on.", *source.transferID));
  }

  const std::string name = source.fileName ? *source.fileName : source.sha256.substr(0, 12);
  return unchecked("The bytes are in a file outside the project (" + name + "), so they can't be checked here.");
}

// ---- Writes, one at a time ----

void ResearchProjects::queueAnnotationWrite(AnnotationWrite write) {
  annotationWrites_.push_back(std::move(write));
  startNextAnnotationWrite();
}

void ResearchProjects::startNextAnnotationWrite() {
  // A write that ends at once (a refusal) comes back here while the loop
  // runs: the loop takes the next, without recursion.
  if (annotationPumping_) return;
  annotationPumping_ = true;
  while (!annotationWriting_ && !annotationWrites_.empty()) {
    AnnotationWrite write = std::move(annotationWrites_.front());
    annotationWrites_.pop_front();
    annotationWriting_ = true;
    write([this] {
      annotationWriting_ = false;
      startNextAnnotationWrite();
    });
  }
  annotationPumping_ = false;
}

void ResearchProjects::saveAnnotation(const Annotation& annotation, std::function<void(bool)> done) {
  const std::vector<std::string> problems = annotation.validate();
  if (!problems.empty()) {
    console(Level::error, fmt::format("The annotation wasn't saved: {}", fmt::join(problems, " ")));
    if (done) done(false);
    return;
  }
  queueAnnotationWrite([this, annotation, done = std::move(done)](Done finished) mutable {
    writeAnnotation(annotation, std::move(done), std::move(finished));
  });
}

void ResearchProjects::writeAnnotation(const Annotation& annotation, std::function<void(bool)> done, Done finished) {
  auto answer = [done, finished](bool written) {
    if (done) done(written);
    finished();
  };
  const std::string savedLine = "Saved an annotation on " + annotation.target.label() + ".";
  const auto sets = annotationSets();
  if (sets.empty()) {
    AnnotationSet set(UUID::random(), "Annotations", {annotation});
    runEdit(
        "Saving the annotation", [set](ResearchProject& project) { return project.addAnnotations(set); },
        [this, set, savedLine, answer](std::optional<ResearchProjectItem> item) {
          if (item) {
            auto next = annotationSets();
            next.insert_or_assign(item->id, set);
            annotationSets.set(std::move(next));
            ++annotationWritesLanded_;
            console(Level::info, savedLine);
          }
          answer(item.has_value());
        });
    return;
  }
  // The set whose item ID sorts first as text takes every new annotation.
  const auto first = std::min_element(sets.begin(), sets.end(), [](const auto& a, const auto& b) {
    return uuidStringAscending(a.first, b.first);
  });
  const UUID key = first->first;
  AnnotationSet next = first->second;
  Bytes data;
  try {
    next.add(annotation);
    data = next.encoded();
  } catch (...) {
    console(Level::error, researchProjectErrorText(std::current_exception()));
    answer(false);
    return;
  }
  runEdit(
      "Saving the annotation",
      [key, data = std::move(data)](ResearchProject& project) { return project.replaceItem(key, data); },
      [this, key, next = std::move(next), savedLine, answer](std::optional<ResearchProjectItem> item) {
        if (item) {
          auto all = annotationSets();
          all.insert_or_assign(key, next);
          annotationSets.set(std::move(all));
          ++annotationWritesLanded_;
          console(Level::info, savedLine);
        }
        answer(item.has_value());
      });
}

void ResearchProjects::deleteAnnotation(const Annotation& annotation, const UUID& setID, Done done) {
  queueAnnotationWrite([this, id = annotation.id, setID, done = std::move(done)](Done finished) {
    auto end = [this, done, finished] {
      finish(done);
      finished();
    };
    const auto sets = annotationSets();
    const auto at = sets.find(setID);
    if (at == sets.end()) {
      end();
      return;
    }
    AnnotationSet next = at->second;
    next.remove(id);
    Bytes data;
    try {
      data = next.encoded();
    } catch (...) {
      // Nothing is written and the annotation stays; the console says why.
      console(Level::error, researchProjectErrorText(std::current_exception()));
      end();
      return;
    }
    runEdit(
        "Deleting the annotation",
        [setID, data = std::move(data)](ResearchProject& project) { return project.replaceItem(setID, data); },
        [this, id, setID, next = std::move(next), end](std::optional<ResearchProjectItem> item) {
          if (item) {
            auto all = annotationSets();
            all.insert_or_assign(setID, next);
            annotationSets.set(std::move(all));
            ++annotationWritesLanded_;
            if (selectedAnnotationID() == id) selectedAnnotationID.set(std::nullopt);
          }
          end();
        });
  });
}

// ---- Showing an annotated transfer ----

void ResearchProjects::showCapture(const UUID& captureID, std::optional<std::uint64_t> focus) {
  const std::shared_ptr<ResearchOwner> owner = app();
  if (!owner) return;
  Lab& lab = owner->lab();
  lab.inspectorCaptureID.set(captureID);
  if (focus) {
    lab.selectedEventID.set(*focus);
    lab.inspectorFocus.set(*focus);
  }
  owner->openInspectorPane();
}

void ResearchProjects::showAnnotationInInspector(const Annotation& annotation, Done done) {
  const std::shared_ptr<ResearchOwner> owner = app();
  std::optional<UUID> captureID;
  std::optional<std::uint64_t> focus;
  std::optional<double> timeRangeStart;
  const AnnotationTarget& target = annotation.target;
  if (const auto* transfer = std::get_if<AnnotationTarget::Transfer>(&target.value)) {
    captureID = transfer->captureID;
    focus = transfer->transferID;
  } else if (const auto* range = std::get_if<AnnotationTarget::TimeRange>(&target.value)) {
    captureID = range->captureID;
    timeRangeStart = range->start;
    if (owner) {
      if (const Lab::SavedCapture capture = findSaved(owner->lab(), range->captureID)) {
        focus = firstTransferFrom(*capture, range->start);
      }
    }
  } else if (const auto* bytes = std::get_if<AnnotationTarget::ByteRange>(&target.value)) {
    captureID = bytes->source.captureID;
    focus = bytes->source.transferID;
  }
  if (!captureID || !owner) {
    finish(done);
    return;
  }
  if (findSaved(owner->lab(), *captureID)) {
    showCapture(*captureID, focus);
    finish(done);
    return;
  }
  const auto mapped = captureItems().find(*captureID);
  if (mapped != captureItems().end()) {
    for (const ResearchProjectItem& item : items()) {
      if (item.id != mapped->second) continue;
      openCaptureInInspector(item, focus, [this, captureID = *captureID, timeRangeStart, done] {
        const std::shared_ptr<ResearchOwner> now = app();
        if (timeRangeStart && now) {
          if (const Lab::SavedCapture capture = findSaved(now->lab(), captureID)) {
            if (const auto first = firstTransferFrom(*capture, *timeRangeStart)) {
              now->lab().selectedEventID.set(*first);
              now->lab().inspectorFocus.set(*first);
            }
          }
        }
        finish(done);
      });
      return;
    }
  }
  console(Level::warning, PlatformTexts::text(PlatformTexts::Key::researchAnnotatedCaptureMissing));
  finish(done);
}

// ---- Requests ----

bool ResearchProjects::requireSavedCapture(const std::optional<UUID>& captureID) const {
  if (captureID) return true;
  console(Level::warning, liveCaptureWarning);
  return false;
}

std::string ResearchProjects::captureNameOf(const UUID& captureID) const {
  const std::shared_ptr<ResearchOwner> owner = app();
  return owner ? owner->lab().captureName(captureID) : std::string();
}

void ResearchProjects::annotateTransfer(const TransferEvent& transfer, const std::optional<UUID>& captureID) {
  if (!requireSavedCapture(captureID)) return;
  annotationRequest.setAlways(AnnotationRequest{
      UUID::random(), AnnotationTarget::transfer(*captureID, transfer.id),
      fmt::format("Transfer #{} · {}", transfer.id, captureNameOf(*captureID)),
      AnnotationRequest::TransferPreview{transfer}, captureID});
}

void ResearchProjects::annotateTimeRange(const std::optional<UUID>& captureID, double start, double end) {
  if (!requireSavedCapture(captureID)) return;
  annotationRequest.setAlways(AnnotationRequest{UUID::random(), AnnotationTarget::timeRange(*captureID, start, end),
                                                "Timeline of " + captureNameOf(*captureID), std::monostate{},
                                                captureID});
}

void ResearchProjects::annotateBytes(const TransferEvent& transfer, const std::optional<UUID>& captureID,
                                     std::int64_t lower, std::int64_t upper) {
  if (!requireSavedCapture(captureID)) return;
  const CapturedPayload* payload = transfer.payload.capturedPayload();
  if (payload == nullptr || lower < 0 || upper <= lower) return;
  const auto size = static_cast<std::int64_t>(payload->bytes.size());
  if (size < upper) return;
  AnnotationByteSource source(AnnotationByteSource::Kind::transferPayload, Integrity::sha256Hex(payload->bytes),
                              fmt::format("Transfer #{}", transfer.id), std::nullopt, *captureID, transfer.id, size);
  const std::int64_t previewEnd = std::min(upper, lower + static_cast<std::int64_t>(maxBytePreview));
  Bytes preview(payload->bytes.begin() + lower, payload->bytes.begin() + previewEnd);
  annotationRequest.setAlways(AnnotationRequest{
      UUID::random(), AnnotationTarget::byteRange(std::move(source), lower, upper - lower),
      fmt::format("Bytes {}–{} of transfer #{}", lower, upper - 1, transfer.id),
      AnnotationRequest::BytesPreview{std::move(preview), lower}, captureID});
}

void ResearchProjects::annotateProject() {
  annotationRequest.setAlways(AnnotationRequest{UUID::random(), AnnotationTarget::freeNote(), "A note on the project",
                                                std::monostate{}, std::nullopt});
}

}  // namespace pollwick
