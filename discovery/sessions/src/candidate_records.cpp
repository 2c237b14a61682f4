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

constexpr std::array<std::string_view, 10> factCases{
    "matchedEvents",  "medianOffset",    "absentFromBaseline", "presentInBaseline",  "noBaselineCapture",
    "outsideWindows", "nearOtherEvents", "acrossCaptures",     "payloadUnavailable", "periodicBackground",
};
static_assert(factCases.size() == std::variant_size_v<EvidenceFact::Case>);

void writeRequestResponses(json::Writer& w, const std::vector<RequestResponseFinding>& findings) {
  w.beginArray();
  for (const RequestResponseFinding& f : findings) f.write(w);
  w.endArray();
}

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

void TransferKey::write(json::Writer& w) const {
  w.beginObject();
  w.key("direction");
  w.string(rawValue(direction));
  w.key("endpoint");
  w.integer(endpoint);
  w.key("length");
  w.integer(length);
  w.key("payloadDigest");
  w.validText(payloadDigest);
  if (setup) {
    w.key("setup");
    w.bytes(*setup);
  }
  if (transferType) {
    w.key("transferType");
    w.string(rawValue(*transferType));
  }
  w.endObject();
}

TransferKey TransferKey::fromJSON(const json::In& in) {
  TransferKey k;
  k.endpoint = in["endpoint"].integer<std::uint16_t>();
  k.direction = json::readTransferDirection(in["direction"]);
  if (const auto v = in.optional("transferType")) k.transferType = json::readTransferType(*v);
  if (const auto v = in.optional("setup")) k.setup = json::readBytes(*v);
  k.length = in["length"].int64();
  k.payloadDigest = in["payloadDigest"].string();
  return k;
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

std::string_view EvidenceFact::caseName() const { return detail::factCases[value.index()]; }

std::string EvidenceFact::text() const {
  return std::visit(
      [](const auto& f) -> std::string {
        using F = std::decay_t<decltype(f)>;
        if constexpr (std::is_same_v<F, MatchedEvents>) {
          return fmt::format("Seen within the window of {} of {} \"{}\" events.", f.matched, f.total, f.label);
        } else if constexpr (std::is_same_v<F, MedianOffset>) {
          return fmt::format("Median offset {:+.3f} s from the event (spread {:.3f} s).", f.seconds, f.spread);
        } else if constexpr (std::is_same_v<F, AbsentFromBaseline>) {
          return fmt::format("Not seen in {} baseline capture(s) ({:.1f} s).", f.captures, f.seconds);
        } else if constexpr (std::is_same_v<F, PresentInBaseline>) {
          return fmt::format("Also seen {} time(s) in baseline captures.", f.count);
        } else if constexpr (std::is_same_v<F, NoBaselineCapture>) {
          return "No baseline capture in the session; background traffic can't be ruled out.";
        } else if constexpr (std::is_same_v<F, OutsideWindows>) {
          return fmt::format("Seen {} time(s) outside the event windows.", f.count);
        } else if constexpr (std::is_same_v<F, NearOtherEvents>) {
          return fmt::format("Also near {} of {} \"{}\" events.", f.matched, f.total, f.label);
        } else if constexpr (std::is_same_v<F, AcrossCaptures>) {
          return fmt::format("Seen in {} of {} experiment capture(s).", f.withMatch, f.experiments);
        } else if constexpr (std::is_same_v<F, PayloadUnavailable>) {
          return "Payload bytes aren't in the capture; compared by endpoint, type and length only.";
        } else {
          static_assert(std::is_same_v<F, PeriodicBackground>);
          return fmt::format("Repeats every {:.3f} s; likely polling, not a command.", f.period);
        }
      },
      value);
}

void EvidenceFact::write(json::Writer& w) const {
  w.beginObject();
  w.key(caseName());
  w.beginObject();
  std::visit(
      [&w](const auto& f) {
        using F = std::decay_t<decltype(f)>;
        if constexpr (std::is_same_v<F, MatchedEvents> || std::is_same_v<F, NearOtherEvents>) {
          w.key("label");
          w.validText(f.label);
          w.key("matched");
          w.integer(f.matched);
          w.key("total");
          w.integer(f.total);
        } else if constexpr (std::is_same_v<F, MedianOffset>) {
          w.key("seconds");
          w.number(f.seconds);
          w.key("spread");
          w.number(f.spread);
        } else if constexpr (std::is_same_v<F, AbsentFromBaseline>) {
          w.key("captures");
          w.integer(f.captures);
          w.key("seconds");
          w.number(f.seconds);
        } else if constexpr (std::is_same_v<F, PresentInBaseline> || std::is_same_v<F, OutsideWindows>) {
          w.key("count");
          w.integer(f.count);
        } else if constexpr (std::is_same_v<F, AcrossCaptures>) {
          w.key("experiments");
          w.integer(f.experiments);
          w.key("withMatch");
          w.integer(f.withMatch);
        } else if constexpr (std::is_same_v<F, PeriodicBackground>) {
          w.key("period");
          w.number(f.period);
        }
      },
      value);
  w.endObject();
  w.endObject();
}

EvidenceFact EvidenceFact::fromJSON(const json::In& in) {
  const auto& c = detail::factCases;
  const auto [index, v] = in.singleKey({c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7], c[8], c[9]});
  if (!v.isObject()) v.typeMismatch("an object");
  switch (index) {
    case 0: return {MatchedEvents{v["matched"].int64(), v["total"].int64(), v["label"].string()}};
    case 1: return {MedianOffset{v["seconds"].number(), v["spread"].number()}};
    case 2: return {AbsentFromBaseline{v["captures"].int64(), v["seconds"].number()}};
    case 3: return {PresentInBaseline{v["count"].int64()}};
    case 4: return {NoBaselineCapture{}};
    case 5: return {OutsideWindows{v["count"].int64()}};
    case 6: return {NearOtherEvents{v["label"].string(), v["matched"].int64(), v["total"].int64()}};
    case 7: return {AcrossCaptures{v["withMatch"].int64(), v["experiments"].int64()}};
    case 8: return {PayloadUnavailable{}};
    default: return {PeriodicBackground{v["period"].number()}};
  }
}

// MARK: - CandidateEvidence

void CandidateEvidence::write(json::Writer& w) const {
  w.beginObject();
  w.key("baselineCaptures");
  w.integer(baselineCaptures);
  w.key("baselineOccurrences");
  w.integer(baselineOccurrences);
  w.key("capturesWithMatch");
  w.integer(capturesWithMatch);
  w.key("eventsMatched");
  w.integer(eventsMatched);
  w.key("eventsOfLabel");
  w.integer(eventsOfLabel);
  w.key("experimentCaptures");
  w.integer(experimentCaptures);
  w.key("facts");
  w.beginArray();
  for (const EvidenceFact& f : facts) f.write(w);
  w.endArray();
  w.key("label");
  w.validText(label);
  if (medianOffset) {
    w.key("medianOffset");
    w.number(*medianOffset);
  }
  w.key("occurrencesInWindows");
  w.integer(occurrencesInWindows);
  w.key("occurrencesOutsideWindows");
  w.integer(occurrencesOutsideWindows);
  if (offsetSpread) {
    w.key("offsetSpread");
    w.number(*offsetSpread);
  }
  w.key("offsets");
  detail::writeNumbers(w, offsets);
  w.key("otherLabels");
  detail::writeMap(w, otherLabels, [&w](std::int64_t n) { w.integer(n); });
  w.endObject();
}

CandidateEvidence CandidateEvidence::fromJSON(const json::In& in) {
  CandidateEvidence e;
  e.label = in["label"].string();
  e.eventsOfLabel = in["eventsOfLabel"].int64();
  e.eventsMatched = in["eventsMatched"].int64();
  e.occurrencesInWindows = in["occurrencesInWindows"].int64();
  e.occurrencesOutsideWindows = in["occurrencesOutsideWindows"].int64();
  e.baselineOccurrences = in["baselineOccurrences"].int64();
  e.baselineCaptures = in["baselineCaptures"].int64();
  e.capturesWithMatch = in["capturesWithMatch"].int64();
  e.experimentCaptures = in["experimentCaptures"].int64();
  e.offsets = detail::readNumbers(in["offsets"]);
  if (const auto v = in.optional("medianOffset")) e.medianOffset = v->number();
  if (const auto v = in.optional("offsetSpread")) e.offsetSpread = v->number();
  e.otherLabels = detail::readMap(in["otherLabels"], [](const json::In& v) { return v.int64(); });
  e.facts = json::readList(in["facts"], [](const json::In& v) { return EvidenceFact::fromJSON(v); });
  return e;
}

// MARK: - RequestResponseFinding

std::string RequestResponseFinding::id() const { return request.displayLabel() + "→" + response.displayLabel(); }

void RequestResponseFinding::write(json::Writer& w) const {
  w.beginObject();
  w.key("count");
  w.integer(count);
  w.key("medianLatency");
  w.number(medianLatency);
  w.key("request");
  request.write(w);
  w.key("requestCount");
  w.integer(requestCount);
  w.key("response");
  response.write(w);
  w.endObject();
}

RequestResponseFinding RequestResponseFinding::fromJSON(const json::In& in) {
  RequestResponseFinding f;
  f.request = TransferKey::fromJSON(in["request"]);
  f.response = TransferKey::fromJSON(in["response"]);
  f.count = in["count"].int64();
  f.requestCount = in["requestCount"].int64();
  f.medianLatency = in["medianLatency"].number();
  return f;
}

// MARK: - CommandCandidate

void CommandCandidate::write(json::Writer& w, DateForm dateForm) const {
  w.beginObject();
  w.key("confidence");
  w.string(rawValue(confidence));
  if (decision) {
    w.key("decision");
    decision->write(w, dateForm);
  }
  w.key("evidence");
  evidence.write(w);
  w.key("fingerprint");
  w.validText(fingerprint);
  w.key("firstSeen");
  w.number(firstSeen);
  w.key("firstSeenCapture");
  w.validText(firstSeenCapture);
  w.key("id");
  w.validText(id);
  w.key("key");
  key.write(w);
  w.key("lastSeen");
  w.number(lastSeen);
  w.key("observedCount");
  w.integer(observedCount);
  if (payload) {
    w.key("payload");
    w.bytes(*payload);
  }
  w.key("references");
  w.beginArray();
  for (const EvidenceReference& r : references) r.write(w);
  w.endArray();
  w.key("relatedEvent");
  w.validText(relatedEvent);
  w.key("responses");
  detail::writeRequestResponses(w, responses);
  w.key("status");
  w.string(rawValue(status));
  w.key("variableOffsets");
  detail::writeIntegers(w, variableOffsets);
  w.endObject();
}

CommandCandidate CommandCandidate::fromJSON(const json::In& in, DateForm dateForm) {
  CommandCandidate c;
  c.id = in["id"].string();
  c.fingerprint = in["fingerprint"].string();
  c.key = TransferKey::fromJSON(in["key"]);
  if (const auto v = in.optional("payload")) c.payload = json::readBytes(*v);
  c.observedCount = in["observedCount"].int64();
  c.firstSeen = in["firstSeen"].number();
  c.lastSeen = in["lastSeen"].number();
  c.firstSeenCapture = in["firstSeenCapture"].string();
  c.relatedEvent = in["relatedEvent"].string();
  c.confidence = detail::confidenceLevels.read(in["confidence"]);
  c.evidence = CandidateEvidence::fromJSON(in["evidence"]);
  c.references = json::readList(in["references"], [](const json::In& v) { return EvidenceReference::fromJSON(v); });
  c.status = detail::candidateStatuses.read(in["status"]);
  if (const auto v = in.optional("decision")) c.decision = CandidateDecision::fromJSON(*v, dateForm);
  c.variableOffsets = detail::readIntegers(in["variableOffsets"]);
  c.responses =
      json::readList(in["responses"], [](const json::In& v) { return RequestResponseFinding::fromJSON(v); });
  return c;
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

std::size_t hashValue(const EvidenceFact& v) {
  Hasher h;
  h.add(v.value.index());
  std::visit(
      [&h](const auto& f) {
        using F = std::decay_t<decltype(f)>;
        if constexpr (std::is_same_v<F, EvidenceFact::MatchedEvents>) {
          h.addSigned(f.matched);
          h.addSigned(f.total);
          h.addText(f.label);
        } else if constexpr (std::is_same_v<F, EvidenceFact::MedianOffset>) {
          h.addDouble(f.seconds);
          h.addDouble(f.spread);
        } else if constexpr (std::is_same_v<F, EvidenceFact::AbsentFromBaseline>) {
          h.addSigned(f.captures);
          h.addDouble(f.seconds);
        } else if constexpr (std::is_same_v<F, EvidenceFact::PresentInBaseline> ||
                             std::is_same_v<F, EvidenceFact::OutsideWindows>) {
          h.addSigned(f.count);
        } else if constexpr (std::is_same_v<F, EvidenceFact::NearOtherEvents>) {
          h.addText(f.label);
          h.addSigned(f.matched);
          h.addSigned(f.total);
        } else if constexpr (std::is_same_v<F, EvidenceFact::AcrossCaptures>) {
          h.addSigned(f.withMatch);
          h.addSigned(f.experiments);
        } else if constexpr (std::is_same_v<F, EvidenceFact::PeriodicBackground>) {
          h.addDouble(f.period);
        }
      },
      v.value);
  return h.value();
}

std::size_t hashValue(const CandidateEvidence& v) {
  Hasher h;
  h.addText(v.label);
  h.addSigned(v.eventsOfLabel);
  h.addSigned(v.eventsMatched);
  h.addSigned(v.occurrencesInWindows);
  h.addSigned(v.occurrencesOutsideWindows);
  h.addSigned(v.baselineOccurrences);
  h.addSigned(v.baselineCaptures);
  h.addSigned(v.capturesWithMatch);
  h.addSigned(v.experimentCaptures);
  detail::addNumbers(h, v.offsets);
  detail::addOptionalDouble(h, v.medianOffset);
  detail::addOptionalDouble(h, v.offsetSpread);
  h.add(v.otherLabels.size());
  for (const auto& [label, count] : v.otherLabels) {
    h.addText(label);
    h.addSigned(count);
  }
  detail::addRecords(h, v.facts);
  return h.value();
}

std::size_t hashValue(const RequestResponseFinding& v) {
  Hasher h;
  h.add(hashValue(v.request));
  h.add(hashValue(v.response));
  h.addSigned(v.count);
  h.addSigned(v.requestCount);
  h.addDouble(v.medianLatency);
  return h.value();
}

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
