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
  w.beginObject();
  w.key("condition");
  w.validText(condition);
  w.key("deviceKeys");
  detail::writeTexts(w, deviceKeys);
  w.key("eventTimeOffset");
  w.number(eventTimeOffset);
  w.key("id");
  w.string(id.text());
  w.key("importedAt");
  json::writeDate(w, importedAt, dateForm);
  w.key("label");
  w.validText(label);
  w.key("provenance");
  w.string(rawValue(provenance));
  w.key("role");
  w.string(rawValue(role));
  w.key("sourceFileName");
  w.validText(sourceFileName);
  w.key("sourceFormat");
  w.validText(sourceFormat);
  if (sourceSHA256) {
    w.key("sourceSHA256");
    w.validText(*sourceSHA256);
  }
  w.key("transferCount");
  w.integer(transferCount);
  w.endObject();
}

SessionCapture SessionCapture::fromJSON(const json::In& in, DateForm dateForm) {
  SessionCapture c;
  c.id = json::readUUID(in["id"]);
  c.label = in["label"].string();
  c.condition = in["condition"].string();
  c.role = detail::captureRoles.read(in["role"]);
  c.provenance = detail::captureProvenances.read(in["provenance"]);
  c.sourceFileName = in["sourceFileName"].string();
  if (const auto v = in.optional("sourceSHA256")) c.sourceSHA256 = v->string();
  c.sourceFormat = in["sourceFormat"].string();
  c.importedAt = json::readDate(in["importedAt"], dateForm);
  c.transferCount = in["transferCount"].int64();
  c.deviceKeys = detail::readTexts(in["deviceKeys"]);
  c.eventTimeOffset = in["eventTimeOffset"].number();
  return c;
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
  w.beginObject();
  w.key("captureID");
  w.string(captureID.text());
  if (cause) {
    w.key("cause");
    w.string(rawValue(*cause));
  }
  w.key("correction");
  w.number(correction);
  w.key("createdAt");
  json::writeDate(w, createdAt, dateForm);
  w.key("id");
  w.string(id.text());
  w.key("kind");
  w.string(rawValue(kind));
  w.key("label");
  w.validText(label);
  w.key("note");
  w.validText(note);
  w.key("timestamp");
  w.number(timestamp);
  w.endObject();
}

ObservationEvent ObservationEvent::fromJSON(const json::In& in, DateForm dateForm) {
  ObservationEvent e;
  e.id = json::readUUID(in["id"]);
  e.captureID = json::readUUID(in["captureID"]);
  e.kind = detail::observationKinds.read(in["kind"]);
  e.label = in["label"].string();
  e.timestamp = in["timestamp"].number();
  e.correction = in["correction"].number();
  e.note = in["note"].string();
  e.createdAt = json::readDate(in["createdAt"], dateForm);
  if (const auto v = in.optional("cause")) e.cause = detail::observationCauses.read(*v);
  return e;
}

// MARK: - EvidenceReference

void EvidenceReference::write(json::Writer& w) const {
  w.beginObject();
  w.key("captureID");
  w.string(captureID.text());
  w.key("captureLabel");
  w.validText(captureLabel);
  w.key("id");
  w.string(id.text());
  w.key("note");
  w.validText(note);
  if (payloadRange) {
    w.key("payloadRange");
    w.beginArray();
    w.integer(payloadRange->start);
    w.integer(payloadRange->end);
    w.endArray();
  }
  w.key("sourceFileName");
  w.validText(sourceFileName);
  if (sourceSHA256) {
    w.key("sourceSHA256");
    w.validText(*sourceSHA256);
  }
  w.key("timestamp");
  w.number(timestamp);
  w.key("transferID");
  w.integer(transferID);
  w.endObject();
}

EvidenceReference EvidenceReference::fromJSON(const json::In& in) {
  EvidenceReference r;
  r.id = json::readUUID(in["id"]);
  r.captureID = json::readUUID(in["captureID"]);
  r.captureLabel = in["captureLabel"].string();
  r.sourceFileName = in["sourceFileName"].string();
  if (const auto v = in.optional("sourceSHA256")) r.sourceSHA256 = v->string();
  r.transferID = in["transferID"].uint64();
  r.timestamp = in["timestamp"].number();
  if (const auto v = in.optional("payloadRange")) {
    if (!v->isArray()) v->typeMismatch("an array of two integers");
    if (v->size() < 2) v->fail(json::JSONError::Kind::dataCorrupted, "a range needs a start and an end");
    const PayloadRange range{v->at(0).int64(), v->at(1).int64()};
    if (range.start > range.end) v->fail(json::JSONError::Kind::dataCorrupted, "the range's start exceeds its end");
    r.payloadRange = range;
  }
  r.note = in["note"].string();
  return r;
}

// MARK: - TransferAnnotation

void TransferAnnotation::write(json::Writer& w) const {
  w.beginObject();
  w.key("captureID");
  w.string(captureID.text());
  w.key("id");
  w.string(id.text());
  w.key("isBookmark");
  w.boolean(isBookmark);
  w.key("text");
  w.validText(text);
  w.key("transferID");
  w.integer(transferID);
  w.endObject();
}

TransferAnnotation TransferAnnotation::fromJSON(const json::In& in) {
  TransferAnnotation a;
  a.id = json::readUUID(in["id"]);
  a.captureID = json::readUUID(in["captureID"]);
  a.transferID = in["transferID"].uint64();
  a.text = in["text"].string();
  a.isBookmark = in["isBookmark"].boolean();
  return a;
}

// MARK: - CandidateDecision

void CandidateDecision::write(json::Writer& w, DateForm dateForm) const {
  w.beginObject();
  if (basis) {
    w.key("basis");
    w.string(rawValue(*basis));
  }
  w.key("decidedAt");
  json::writeDate(w, decidedAt, dateForm);
  w.key("note");
  w.validText(note);
  w.key("reference");
  w.validText(reference);
  w.key("status");
  w.string(rawValue(status));
  w.endObject();
}

CandidateDecision CandidateDecision::fromJSON(const json::In& in, DateForm dateForm) {
  CandidateDecision d;
  d.status = detail::candidateStatuses.read(in["status"]);
  d.note = in["note"].string();
  if (const auto v = in.optional("basis")) d.basis = detail::verificationBases.read(*v);
  d.reference = in["reference"].string();
  d.decidedAt = json::readDate(in["decidedAt"], dateForm);
  return d;
}

// MARK: - Hashing

std::size_t hashValue(const SessionCapture& v) {
  Hasher h;
  h.add(hashValue(v.id));
  h.addText(v.label);
  h.addText(v.condition);
  h.add(static_cast<std::uint64_t>(v.role));
  h.add(static_cast<std::uint64_t>(v.provenance));
  h.addText(v.sourceFileName);
  detail::addOptionalText(h, v.sourceSHA256);
  h.addText(v.sourceFormat);
  h.addDouble(v.importedAt.sinceReferenceDate);
  h.addSigned(v.transferCount);
  h.add(v.deviceKeys.size());
  for (const std::string& k : v.deviceKeys) h.addText(k);
  h.addDouble(v.eventTimeOffset);
  return h.value();
}

std::size_t hashValue(const ObservationEvent& v) {
  Hasher h;
  h.add(hashValue(v.id));
  h.add(hashValue(v.captureID));
  h.add(static_cast<std::uint64_t>(v.kind));
  h.addText(v.label);
  h.addDouble(v.timestamp);
  h.addDouble(v.correction);
  h.addText(v.note);
  h.addDouble(v.createdAt.sinceReferenceDate);
  h.add(v.cause.has_value());
  if (v.cause) h.add(static_cast<std::uint64_t>(*v.cause));
  return h.value();
}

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

std::size_t hashValue(const TransferAnnotation& v) {
  Hasher h;
  h.add(hashValue(v.id));
  h.add(hashValue(v.captureID));
  h.add(v.transferID);
  h.addText(v.text);
  h.add(v.isBookmark);
  return h.value();
}

std::size_t hashValue(const CandidateDecision& v) {
  Hasher h;
  h.add(static_cast<std::uint64_t>(v.status));
  h.addText(v.note);
  h.add(v.basis.has_value());
  if (v.basis) h.add(static_cast<std::uint64_t>(*v.basis));
  h.addText(v.reference);
  h.addDouble(v.decidedAt.sinceReferenceDate);
  return h.value();
}

}  // namespace pollwick
