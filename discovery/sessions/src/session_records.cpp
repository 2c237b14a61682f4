#include "pollwick/discovery_sessions/session_records.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <utility>

#include "pollwick/core/hasher.hpp"
#include "records_json.hpp"
#include "session_enum_tables.hpp"

namespace pollwick {

namespace detail = discovery_sessions_detail;

namespace discovery_sessions_detail {
constexpr auto captureRoleCases = captureRoles.cases();
constexpr auto captureProvenanceCases = captureProvenances.cases();
constexpr auto observationKindCases = observationKinds.cases();
constexpr auto observationCauseCases = observationCauses.cases();
constexpr auto candidateStatusCases = candidateStatuses.cases();
constexpr auto verificationBasisCases = verificationBases.cases();

constexpr auto sessionCaptureFields =
    record::fields(record::field("id", &SessionCapture::id), record::field("label", &SessionCapture::label),
                   record::field("condition", &SessionCapture::condition),
                   record::field("role", &SessionCapture::role, record::rawText(captureRoles)),
                   record::field("provenance", &SessionCapture::provenance, record::rawText(captureProvenances)),
                   record::field("sourceFileName", &SessionCapture::sourceFileName),
                   record::field("sourceSHA256", &SessionCapture::sourceSHA256),
                   record::field("sourceFormat", &SessionCapture::sourceFormat),
                   record::field("importedAt", &SessionCapture::importedAt),
                   record::field("transferCount", &SessionCapture::transferCount),
                   record::field("deviceKeys", &SessionCapture::deviceKeys),
                   record::field("eventTimeOffset", &SessionCapture::eventTimeOffset));

constexpr auto observationFields = record::fields(
    record::field("id", &ObservationEvent::id), record::field("captureID", &ObservationEvent::captureID),
    record::field("kind", &ObservationEvent::kind, record::rawText(observationKinds)),
    record::field("label", &ObservationEvent::label), record::field("timestamp", &ObservationEvent::timestamp),
    record::field("correction", &ObservationEvent::correction), record::field("note", &ObservationEvent::note),
    record::field("createdAt", &ObservationEvent::createdAt),
    record::field("cause", &ObservationEvent::cause, record::rawText(observationCauses)));

// A payload range as an array of its start and its end.
constexpr auto payloadRangeForm = record::custom(
    [](json::Writer& w, const PayloadRange& range, const record::Style&) {
      w.beginArray();
      w.integer(range.start);
      w.integer(range.end);
      w.endArray();
    },
    [](const json::In& in, const record::Style&) {
      if (!in.isArray()) in.typeMismatch("an array of two integers");
      if (in.size() < 2) in.fail(json::JSONError::Kind::dataCorrupted, "a range needs a start and an end");
      const PayloadRange range{in.at(0).int64(), in.at(1).int64()};
      if (range.start > range.end) in.fail(json::JSONError::Kind::dataCorrupted, "the range's start exceeds its end");
      return range;
    });

constexpr auto evidenceReferenceFields = record::fields(
    record::field("id", &EvidenceReference::id), record::field("captureID", &EvidenceReference::captureID),
    record::field("captureLabel", &EvidenceReference::captureLabel),
    record::field("sourceFileName", &EvidenceReference::sourceFileName),
    record::field("sourceSHA256", &EvidenceReference::sourceSHA256),
    record::field("transferID", &EvidenceReference::transferID),
    record::field("timestamp", &EvidenceReference::timestamp),
    record::field("payloadRange", &EvidenceReference::payloadRange, payloadRangeForm),
    record::field("note", &EvidenceReference::note));

constexpr auto annotationFields = record::fields(
    record::field("id", &TransferAnnotation::id), record::field("captureID", &TransferAnnotation::captureID),
    record::field("transferID", &TransferAnnotation::transferID), record::field("text", &TransferAnnotation::text),
    record::field("isBookmark", &TransferAnnotation::isBookmark));

constexpr auto decisionFields =
    record::fields(record::field("status", &CandidateDecision::status, record::rawText(candidateStatuses)),
                   record::field("note", &CandidateDecision::note),
                   record::field("basis", &CandidateDecision::basis, record::rawText(verificationBases)),
                   record::field("reference", &CandidateDecision::reference),
                   record::field("decidedAt", &CandidateDecision::decidedAt));

}  // namespace discovery_sessions_detail

// MARK: - Enumerations

std::string_view rawValue(SessionCaptureRole v) { return detail::captureRoles.rawValue(v); }
std::string_view title(SessionCaptureRole v) { return detail::captureRoles.title(v); }
std::span<const SessionCaptureRole> allSessionCaptureRoles() { return detail::captureRoleCases; }
std::optional<SessionCaptureRole> sessionCaptureRoleFromRaw(std::string_view raw) { return detail::captureRoles.fromRaw(raw); }

std::string_view rawValue(SessionCaptureProvenance v) { return detail::captureProvenances.rawValue(v); }
std::string_view title(SessionCaptureProvenance v) { return detail::captureProvenances.title(v); }
std::span<const SessionCaptureProvenance> allSessionCaptureProvenances() { return detail::captureProvenanceCases; }
std::optional<SessionCaptureProvenance> sessionCaptureProvenanceFromRaw(std::string_view raw) {
  return detail::captureProvenances.fromRaw(raw);
}

namespace session_records_detail {

// Lower-cased under the locale, then case-folded, so that "SYNTHETIC" and
// "Synthetic" match as the locale reads them (a Turkish dotted or dotless i
// keeps its own letter).
icu::UnicodeString foldedText(std::string_view text, const icu::Locale& locale) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  u.toLower(locale);
  u.foldCase(U_FOLD_CASE_DEFAULT);
  return u;
}

icu::Locale localeNamed(std::string_view localeID) {
  return localeID.empty() ? icu::Locale::getDefault() : icu::Locale(std::string(localeID).c_str());
}

}  // namespace session_records_detail

bool containsIgnoringCase(std::string_view text, std::string_view word, std::string_view localeID) {
  const icu::Locale locale = session_records_detail::localeNamed(localeID);
  return session_records_detail::foldedText(text, locale).indexOf(session_records_detail::foldedText(word, locale)) >= 0;
}

SessionCaptureProvenance provenanceFromComments(std::span<const std::string> comments, std::string_view localeID) {
  const icu::Locale locale = session_records_detail::localeNamed(localeID);
  const icu::UnicodeString word = session_records_detail::foldedText("synthetic", locale);
  for (const std::string& comment : comments) {
    if (session_records_detail::foldedText(comment, locale).indexOf(word) >= 0) return SessionCaptureProvenance::synthetic;
  }
  return SessionCaptureProvenance::unknown;
}

std::string_view rawValue(ObservationKind v) { return detail::observationKinds.rawValue(v); }
std::string_view title(ObservationKind v) { return detail::observationKinds.title(v); }
std::span<const ObservationKind> allObservationKinds() { return detail::observationKindCases; }
std::optional<ObservationKind> observationKindFromRaw(std::string_view raw) {
  return detail::observationKinds.fromRaw(raw);
}
bool isLEDObservation(ObservationKind v) {
  return v == ObservationKind::ledOnObserved || v == ObservationKind::ledOffObserved ||
         v == ObservationKind::ledBlinkObserved;
}

std::string_view rawValue(ObservationCause v) { return detail::observationCauses.rawValue(v); }
std::string_view title(ObservationCause v) { return detail::observationCauses.title(v); }
std::span<const ObservationCause> allObservationCauses() { return detail::observationCauseCases; }
std::optional<ObservationCause> observationCauseFromRaw(std::string_view raw) {
  return detail::observationCauses.fromRaw(raw);
}

std::string_view rawValue(CandidateStatus v) { return detail::candidateStatuses.rawValue(v); }
std::string_view title(CandidateStatus v) { return detail::candidateStatuses.title(v); }
std::span<const CandidateStatus> allCandidateStatuses() { return detail::candidateStatusCases; }
std::optional<CandidateStatus> candidateStatusFromRaw(std::string_view raw) {
  return detail::candidateStatuses.fromRaw(raw);
}

std::string_view rawValue(VerificationBasis v) { return detail::verificationBases.rawValue(v); }
std::string_view title(VerificationBasis v) { return detail::verificationBases.title(v); }
std::span<const VerificationBasis> allVerificationBases() { return detail::verificationBasisCases; }
std::optional<VerificationBasis> verificationBasisFromRaw(std::string_view raw) {
  return detail::verificationBases.fromRaw(raw);
}

// MARK: - SessionCapture

void SessionCapture::write(json::Writer& w, DateForm dateForm) const {
  record::writeObject(w, *this, detail::sessionCaptureFields, {dateForm});
}

SessionCapture SessionCapture::fromJSON(const json::In& in, DateForm dateForm) {
  return record::readObject<SessionCapture>(in, detail::sessionCaptureFields, {dateForm});
}

// MARK: - ObservationEvent

ObservationEvent ObservationEvent::make(UUID id, UUID captureID, ObservationKind kind, std::optional<std::string> label,
                                        double timestamp, double correction, std::string note, Date createdAt,
                                        std::optional<ObservationCause> cause) {
  ObservationEvent e;
  e.id = id;
  e.captureID = captureID;
  e.kind = kind;
  e.label = label ? std::move(*label) : std::string(title(kind));
  e.timestamp = timestamp;
  e.correction = correction;
  e.note = std::move(note);
  e.createdAt = createdAt;
  e.cause = cause;
  return e;
}

void ObservationEvent::write(json::Writer& w, DateForm dateForm) const {
  record::writeObject(w, *this, detail::observationFields, {dateForm});
}

ObservationEvent ObservationEvent::fromJSON(const json::In& in, DateForm dateForm) {
  return record::readObject<ObservationEvent>(in, detail::observationFields, {dateForm});
}

// MARK: - EvidenceReference

void EvidenceReference::write(json::Writer& w) const { record::writeObject(w, *this, detail::evidenceReferenceFields); }

EvidenceReference EvidenceReference::fromJSON(const json::In& in) {
  return record::readObject<EvidenceReference>(in, detail::evidenceReferenceFields);
}

// MARK: - TransferAnnotation

void TransferAnnotation::write(json::Writer& w) const { record::writeObject(w, *this, detail::annotationFields); }

TransferAnnotation TransferAnnotation::fromJSON(const json::In& in) {
  return record::readObject<TransferAnnotation>(in, detail::annotationFields);
}

// MARK: - CandidateDecision

void CandidateDecision::write(json::Writer& w, DateForm dateForm) const {
  record::writeObject(w, *this, detail::decisionFields, {dateForm});
}

CandidateDecision CandidateDecision::fromJSON(const json::In& in, DateForm dateForm) {
  return record::readObject<CandidateDecision>(in, detail::decisionFields, {dateForm});
}

// MARK: - Hashing

std::size_t hashValue(const SessionCapture& v) { return record::hash(v, detail::sessionCaptureFields); }

std::size_t hashValue(const ObservationEvent& v) { return record::hash(v, detail::observationFields); }

std::size_t hashValue(const EvidenceReference& v) {
  Hasher h;
  h.add(hashValue(v.id));
  h.add(hashValue(v.captureID));
  h.addText(v.captureLabel);
  h.addText(v.sourceFileName);
  detail::addOptionalText(h, v.sourceSHA256);
  h.add(v.transferID);
  h.addDouble(v.timestamp);
  h.add(v.payloadRange.has_value());
  if (v.payloadRange) {
    h.addSigned(v.payloadRange->start);
    h.addSigned(v.payloadRange->end);
  }
  h.addText(v.note);
  return h.value();
}

std::size_t hashValue(const TransferAnnotation& v) { return record::hash(v, detail::annotationFields); }

std::size_t hashValue(const CandidateDecision& v) { return record::hash(v, detail::decisionFields); }

}  // namespace pollwick
