#include "pollwick/discovery_sessions/candidate_records.hpp"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <type_traits>
#include <utility>

#include "pollwick/core/bytes/hex.hpp"
#include "pollwick/core/bytes/integrity.hpp"
#include "pollwick/core/hasher.hpp"
#include "pollwick/core/json_lists.hpp"
#include "pollwick/core/byte_count_text.hpp"
#include "records_json.hpp"
#include "session_enum_tables.hpp"

namespace pollwick {

namespace detail = discovery_sessions_detail;

namespace discovery_sessions_detail {

constexpr auto confidenceLevelCases = confidenceLevels.cases();

// Payloads up to this many bytes are named by their hex, longer ones by a
// shortened SHA-256.
constexpr std::size_t maxHexDigestBytes = 64;
constexpr std::string_view sha256Prefix = "sha256:";
constexpr std::size_t sha256DigestDigits = 16;
constexpr std::string_view separator = " · ";

// The number of bytes of the UTF-8 character that starts with `lead`; a
// byte that starts no well-formed character counts as one character.
std::size_t characterLength(unsigned char lead) {
  if (lead < 0xC0) return 1;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  if (lead < 0xF8) return 4;
  return 1;
}

// Byte offsets at which each character of `text` starts, and the end.
std::vector<std::size_t> characterStarts(std::string_view text) {
  std::vector<std::size_t> starts;
  std::size_t i = 0;
  while (i < text.size()) {
    starts.push_back(i);
    i += characterLength(static_cast<unsigned char>(text[i]));
    if (i > text.size()) i = text.size();
  }
  starts.push_back(text.size());
  return starts;
}

// Spaced hex preview, and whether it was cut.
struct Preview {
  std::string text;
  bool cut = false;
};

constexpr std::size_t previewCutAt = 73;  // characters from which the preview is cut
constexpr std::size_t previewKept = 71;   // characters kept before " …"

Preview spacedPreview(std::string_view hex) {
  const std::vector<std::size_t> starts = characterStarts(hex);
  const std::size_t count = starts.size() - 1;
  Preview p;
  p.text.reserve(hex.size() + hex.size() / 2);
  for (std::size_t i = 0; i < count; ++i) {
    p.text.append(hex.substr(starts[i], starts[i + 1] - starts[i]));
    if (i % 2 == 1 && i + 1 < count) p.text.push_back(' ');
  }
  const std::size_t characters = count == 0 ? 0 : count + (count - 1) / 2;
  if (characters >= previewCutAt) {
    // The first 71 characters: text characters and the spaces between pairs.
    std::size_t kept = 0;
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < count && kept < previewKept; ++i) {
      bytes += starts[i + 1] - starts[i];
      ++kept;
      if (kept < previewKept && i % 2 == 1 && i + 1 < count) {
        ++bytes;
        ++kept;
      }
    }
    p.text.resize(bytes);
    p.text += " …";
    p.cut = true;
  }
  return p;
}

constexpr auto transferKeyFields = record::fields(
    record::field("endpoint", &TransferKey::endpoint),
    record::field("direction", &TransferKey::direction, record::rawText(&json::readTransferDirection)),
    record::field("transferType", &TransferKey::transferType, record::rawText(&json::readTransferType)),
    record::field("setup", &TransferKey::setup), record::field("length", &TransferKey::length),
    record::field("payloadDigest", &TransferKey::payloadDigest));

using Fact = EvidenceFact;
constexpr auto factCases = record::cases(
    record::alternative<Fact::MatchedEvents>("matchedEvents", record::field("matched", &Fact::MatchedEvents::matched),
                                             record::field("total", &Fact::MatchedEvents::total),
                                             record::field("label", &Fact::MatchedEvents::label)),
    record::alternative<Fact::MedianOffset>("medianOffset", record::field("seconds", &Fact::MedianOffset::seconds),
                                            record::field("spread", &Fact::MedianOffset::spread)),
    record::alternative<Fact::AbsentFromBaseline>("absentFromBaseline",
                                                  record::field("captures", &Fact::AbsentFromBaseline::captures),
                                                  record::field("seconds", &Fact::AbsentFromBaseline::seconds)),
    record::alternative<Fact::PresentInBaseline>("presentInBaseline",
                                                 record::field("count", &Fact::PresentInBaseline::count)),
    record::alternative<Fact::NoBaselineCapture>("noBaselineCapture"),
    record::alternative<Fact::OutsideWindows>("outsideWindows", record::field("count", &Fact::OutsideWindows::count)),
    record::alternative<Fact::NearOtherEvents>("nearOtherEvents", record::field("label", &Fact::NearOtherEvents::label),
                                               record::field("matched", &Fact::NearOtherEvents::matched),
                                               record::field("total", &Fact::NearOtherEvents::total)),
    record::alternative<Fact::AcrossCaptures>("acrossCaptures",
                                              record::field("withMatch", &Fact::AcrossCaptures::withMatch),
                                              record::field("experiments", &Fact::AcrossCaptures::experiments)),
    record::alternative<Fact::PayloadUnavailable>("payloadUnavailable"),
    record::alternative<Fact::PeriodicBackground>("periodicBackground",
                                                  record::field("period", &Fact::PeriodicBackground::period)));

using Evidence = CandidateEvidence;
constexpr auto evidenceFields = record::fields(
    record::field("label", &Evidence::label), record::field("eventsOfLabel", &Evidence::eventsOfLabel),
    record::field("eventsMatched", &Evidence::eventsMatched),
    record::field("occurrencesInWindows", &Evidence::occurrencesInWindows),
    record::field("occurrencesOutsideWindows", &Evidence::occurrencesOutsideWindows),
    record::field("baselineOccurrences", &Evidence::baselineOccurrences),
    record::field("baselineCaptures", &Evidence::baselineCaptures),
    record::field("capturesWithMatch", &Evidence::capturesWithMatch),
    record::field("experimentCaptures", &Evidence::experimentCaptures), record::field("offsets", &Evidence::offsets),
    record::field("medianOffset", &Evidence::medianOffset), record::field("offsetSpread", &Evidence::offsetSpread),
    record::field("otherLabels", &Evidence::otherLabels, record::textMap()), record::field("facts", &Evidence::facts));

constexpr auto requestResponseFields =
    record::fields(record::field("request", &RequestResponseFinding::request),
                   record::field("response", &RequestResponseFinding::response),
                   record::field("count", &RequestResponseFinding::count),
                   record::field("requestCount", &RequestResponseFinding::requestCount),
                   record::field("medianLatency", &RequestResponseFinding::medianLatency));

constexpr auto candidateFields = record::fields(
    record::field("id", &CommandCandidate::id), record::field("fingerprint", &CommandCandidate::fingerprint),
    record::field("key", &CommandCandidate::key), record::field("payload", &CommandCandidate::payload),
    record::field("observedCount", &CommandCandidate::observedCount),
    record::field("firstSeen", &CommandCandidate::firstSeen), record::field("lastSeen", &CommandCandidate::lastSeen),
    record::field("firstSeenCapture", &CommandCandidate::firstSeenCapture),
    record::field("relatedEvent", &CommandCandidate::relatedEvent),
    record::field("confidence", &CommandCandidate::confidence, record::rawText(confidenceLevels)),
    record::field("evidence", &CommandCandidate::evidence), record::field("references", &CommandCandidate::references),
    record::field("status", &CommandCandidate::status, record::rawText(candidateStatuses)),
    record::field("decision", &CommandCandidate::decision),
    record::field("variableOffsets", &CommandCandidate::variableOffsets),
    record::field("responses", &CommandCandidate::responses));

}  // namespace discovery_sessions_detail

// MARK: - TransferKey

TransferKey TransferKey::from(const TransferEvent& event) {
  TransferKey k;
  k.endpoint = event.streamEndpoint();
  k.direction = event.direction;
  if (const TransferType* type = event.transferType.get()) k.transferType = *type;
  if (event.setup) {
    const auto bytes = event.setup->bytes();
    k.setup = Bytes(bytes.begin(), bytes.end());
  }
  k.length = event.byteCount();
  if (const CapturedPayload* captured = event.payload.capturedPayload()) {
    if (captured->bytes.size() <= detail::maxHexDigestBytes) {
      k.payloadDigest = Hex::string(captured->bytes, "");
    } else {
      k.payloadDigest = std::string(detail::sha256Prefix) +
                        Integrity::sha256Hex(captured->bytes).substr(0, detail::sha256DigestDigits);
    }
  } else {
    k.payloadDigest = "?";
  }
  return k;
}

std::string TransferKey::endpointText() const {
  return endpoint < 256 ? fmt::format("0x{:02X}", endpoint) : std::string("?");
}

std::string TransferKey::shapeText() const {
  std::string out = "EP ";
  out += endpointText();
  out += ' ';
  out += transferType ? title(*transferType) : std::string_view("?");
  out += ' ';
  out += label(direction);
  if (setup && setup->size() >= 8) {
    const std::optional<SetupPacket> packet = SetupPacket::fromBytes(*setup);
    out += ' ';
    out += packet->requestTypeName();
    out += fmt::format(" bRequest=0x{:02X}", packet->bRequest);
  }
  out += detail::separator;
  out += fmt::format("{} B", length);
  return out;
}

std::string TransferKey::displayLabel() const {
  std::string out = shapeText();
  if (payloadDigest == "?") return out;
  out += detail::separator;
  if (payloadDigest.starts_with(detail::sha256Prefix)) {
    out += payloadDigest;
  } else {
    out += detail::spacedPreview(payloadDigest).text;
  }
  return out;
}

bool operator<(const TransferKey& a, const TransferKey& b) {
  if (a.endpoint != b.endpoint) return a.endpoint < b.endpoint;
  if (a.direction != b.direction) return rawValue(a.direction) < rawValue(b.direction);
  if (a.length != b.length) return a.length < b.length;
  return a.payloadDigest < b.payloadDigest;
}

void TransferKey::write(json::Writer& w) const { record::writeObject(w, *this, detail::transferKeyFields); }

TransferKey TransferKey::fromJSON(const json::In& in) {
  return record::readObject<TransferKey>(in, detail::transferKeyFields);
}

std::string spacedHexPreview(std::string_view hex) { return detail::spacedPreview(hex).text; }

// MARK: - ConfidenceLevel and status

std::string_view rawValue(ConfidenceLevel v) { return detail::confidenceLevels.rawValue(v); }
std::string_view title(ConfidenceLevel v) { return detail::confidenceLevels.title(v); }
std::span<const ConfidenceLevel> allConfidenceLevels() { return detail::confidenceLevelCases; }
std::optional<ConfidenceLevel> confidenceLevelFromRaw(std::string_view raw) {
  return detail::confidenceLevels.fromRaw(raw);
}

CandidateStatus candidateStatus(ConfidenceLevel confidence, const std::optional<CandidateDecision>& decision) {
  if (decision) return decision->status;
  switch (confidence) {
    case ConfidenceLevel::strong: return CandidateStatus::supportedByEvidence;
    case ConfidenceLevel::moderate: return CandidateStatus::candidate;
    case ConfidenceLevel::low:
    case ConfidenceLevel::insufficient: return CandidateStatus::unclassified;
  }
  return CandidateStatus::unclassified;
}

// MARK: - EvidenceFact

std::string_view EvidenceFact::caseName() const { return detail::factCases.name(value); }

std::string EvidenceFact::text() const {
  return std::visit(
      [](const auto& f) -> std::string {
        using F = std::decay_t<decltype(f)>;
        if constexpr (std::is_same_v<F, MatchedEvents>) {
          return fmt::format("Seen within the window of {} of {} \"{}\" {}.", f.matched, f.total, f.label,
                             f.total == 1 ? "event" : "events");
        } else if constexpr (std::is_same_v<F, MedianOffset>) {
          return fmt::format("Median offset {:+.3f} s from the event (spread {:.3f} s).", f.seconds, f.spread);
        } else if constexpr (std::is_same_v<F, AbsentFromBaseline>) {
          return fmt::format("Not seen in {} ({:.1f} s).", countedText(f.captures, "baseline capture", "baseline captures"),
                             f.seconds);
        } else if constexpr (std::is_same_v<F, PresentInBaseline>) {
          return fmt::format("Also seen {} in baseline captures.", countedText(f.count, "time", "times"));
        } else if constexpr (std::is_same_v<F, NoBaselineCapture>) {
          return "No baseline capture in the session; background traffic can't be ruled out.";
        } else if constexpr (std::is_same_v<F, OutsideWindows>) {
          return fmt::format("Seen {} outside the event windows.", countedText(f.count, "time", "times"));
        } else if constexpr (std::is_same_v<F, NearOtherEvents>) {
          return fmt::format("Also near {} of {} \"{}\" {}.", f.matched, f.total, f.label, f.total == 1 ? "event" : "events");
        } else if constexpr (std::is_same_v<F, AcrossCaptures>) {
          return fmt::format("Seen in {} of {}.", f.withMatch,
                             countedText(f.experiments, "experiment capture", "experiment captures"));
        } else if constexpr (std::is_same_v<F, PayloadUnavailable>) {
          return "Payload bytes aren't in the capture; compared by endpoint, type and length only.";
        } else {
          static_assert(std::is_same_v<F, PeriodicBackground>);
          return fmt::format("Repeats every {:.3f} s; likely polling, not a command.", f.period);
        }
      },
      value);
}

void EvidenceFact::write(json::Writer& w) const { record::writeWith(w, value, detail::factCases, {}); }

EvidenceFact EvidenceFact::fromJSON(const json::In& in) {
  return {record::readWith<Case>(in, detail::factCases, {})};
}

// MARK: - CandidateEvidence

void CandidateEvidence::write(json::Writer& w) const { record::writeObject(w, *this, detail::evidenceFields); }

CandidateEvidence CandidateEvidence::fromJSON(const json::In& in) {
  return record::readObject<CandidateEvidence>(in, detail::evidenceFields);
}

// MARK: - RequestResponseFinding

std::string RequestResponseFinding::id() const { return request.displayLabel() + "→" + response.displayLabel(); }

void RequestResponseFinding::write(json::Writer& w) const {
  record::writeObject(w, *this, detail::requestResponseFields);
}

RequestResponseFinding RequestResponseFinding::fromJSON(const json::In& in) {
  return record::readObject<RequestResponseFinding>(in, detail::requestResponseFields);
}

// MARK: - CommandCandidate

void CommandCandidate::write(json::Writer& w, DateForm dateForm) const {
  record::writeObject(w, *this, detail::candidateFields, {dateForm});
}

CommandCandidate CommandCandidate::fromJSON(const json::In& in, DateForm dateForm) {
  return record::readObject<CommandCandidate>(in, detail::candidateFields, {dateForm});
}

// MARK: - Candidate ids and fingerprints

std::string candidateID(std::int64_t number) { return fmt::format("C-{:03}", number); }

std::optional<std::int64_t> candidateNumber(std::string_view id) {
  const std::vector<std::size_t> starts = detail::characterStarts(id);
  if (starts.size() < 3) return std::nullopt;  // fewer than two characters
  std::string_view digits = id.substr(starts[2]);
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty() || digits.front() < '0' || digits.front() > '9') return std::nullopt;
  std::int64_t number = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  if (number < minCandidateNumber || number > maxCandidateNumber) return std::nullopt;
  return number;
}

std::string candidateFingerprint(std::string_view label, const TransferKey& key) {
  std::string out(label);
  out += '|';
  out += key.displayLabel();
  if (key.setup) {
    out += detail::separator;
    out += "SETUP ";
    out += Hex::string(*key.setup, "");
  }
  if (key.payloadDigest != "?" && !key.payloadDigest.starts_with(detail::sha256Prefix) &&
      detail::spacedPreview(key.payloadDigest).cut) {
    out += detail::separator;
    out += key.payloadDigest;
  }
  return out;
}

// MARK: - Hashing

std::size_t hashValue(const TransferKey& v) {
  Hasher h;
  h.add(v.endpoint);
  h.add(static_cast<std::uint64_t>(v.direction));
  h.add(v.transferType.has_value());
  if (v.transferType) h.add(static_cast<std::uint64_t>(*v.transferType));
  h.add(v.setup.has_value());
  if (v.setup) detail::addBytes(h, *v.setup);
  h.addSigned(v.length);
  h.addText(v.payloadDigest);
  return h.value();
}

std::size_t hashValue(const EvidenceFact& v) { return record::hashWith(v.value, detail::factCases); }

std::size_t hashValue(const CandidateEvidence& v) { return record::hash(v, detail::evidenceFields); }

std::size_t hashValue(const RequestResponseFinding& v) { return record::hash(v, detail::requestResponseFields); }

std::size_t hashValue(const CommandCandidate& v) {
  Hasher h;
  h.addText(v.id);
  h.addText(v.fingerprint);
  h.add(hashValue(v.key));
  h.add(v.payload.has_value());
  if (v.payload) detail::addBytes(h, *v.payload);
  h.addSigned(v.observedCount);
  h.addDouble(v.firstSeen);
  h.addDouble(v.lastSeen);
  h.addText(v.firstSeenCapture);
  h.addText(v.relatedEvent);
  h.add(static_cast<std::uint64_t>(v.confidence));
  h.add(hashValue(v.evidence));
  detail::addRecords(h, v.references);
  h.add(static_cast<std::uint64_t>(v.status));
  h.add(v.decision.has_value());
  if (v.decision) h.add(hashValue(*v.decision));
  h.add(v.variableOffsets.size());
  for (std::int64_t o : v.variableOffsets) h.addSigned(o);
  detail::addRecords(h, v.responses);
  return h.value();
}

}  // namespace pollwick
