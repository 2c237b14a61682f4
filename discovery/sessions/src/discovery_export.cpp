#include "pollwick/discovery_sessions/discovery_export.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>
#include <utility>

#include "pollwick/core/bytes/integrity.hpp"
#include "pollwick/core/enum_table.hpp"
#include "pollwick/core/json_writer.hpp"
#include "pollwick/core/uuid.hpp"
#include "records_json.hpp"

namespace pollwick {

namespace detail = discovery_sessions_detail;

namespace {

constexpr auto payloadPolicies = enumTable<PayloadExportPolicy>({
    {PayloadExportPolicy::none, "none", "No Payload Bytes"},
    {PayloadExportPolicy::hostToDeviceOnly, "hostToDeviceOnly", "Host-to-Device Payloads Only"},
    {PayloadExportPolicy::all, "all", "All Payload Bytes"},
});
constexpr auto payloadPolicyCases = payloadPolicies.cases();

// The export keeps a direction's payload bytes and digests under `policy`.
bool keepsPayload(PayloadExportPolicy policy, TransferDirection direction) {
  switch (policy) {
    case PayloadExportPolicy::all:
      return true;
    case PayloadExportPolicy::hostToDeviceOnly:
      return direction == TransferDirection::hostToDevice;
    case PayloadExportPolicy::none:
      break;
  }
  return false;
}

constexpr DateForm exportDates = DateForm::iso8601;

}  // namespace

std::string_view rawValue(PayloadExportPolicy v) { return payloadPolicies.rawValue(v); }
std::string_view title(PayloadExportPolicy v) { return payloadPolicies.title(v); }
std::span<const PayloadExportPolicy> allPayloadExportPolicies() { return payloadPolicyCases; }
std::optional<PayloadExportPolicy> payloadExportPolicyFromRaw(std::string_view raw) {
  return payloadPolicies.fromRaw(raw);
}

PayloadExportPolicy effectivePolicy(PayloadExportPolicy requested, bool biometric) {
  if (biometric && requested == PayloadExportPolicy::all) return PayloadExportPolicy::hostToDeviceOnly;
  return requested;
}

DigestRedactionKey DigestRedactionKey::random() {
  // Two version-4 UUIDs: 244 random bits from the system's source.
  DigestRedactionKey key;
  const UUID first = UUID::random();
  const UUID second = UUID::random();
  std::memcpy(key.bytes.data(), first.bytes.data(), first.bytes.size());
  std::memcpy(key.bytes.data() + first.bytes.size(), second.bytes.data(), second.bytes.size());
  return key;
}

namespace DiscoveryExporter {

std::string redactedDigest(std::string_view digest, TransferDirection direction, PayloadExportPolicy policy,
                           const DigestRedactionKey& key) {
  if (digest == "?" || keepsPayload(policy, direction)) return std::string(digest);
  const std::string mac = Integrity::hmacSha256Hex(
      key.bytes, ByteSpan(reinterpret_cast<const std::uint8_t*>(digest.data()), digest.size()));
  return "redacted-" + mac.substr(0, 12);
}

DiscoveryReport redactedReport(const DiscoveryReport& report, PayloadExportPolicy policy,
                               const DigestRedactionKey& key) {
  DiscoveryReport copy = report;
  const auto redactKey = [&](TransferKey& k) { k.payloadDigest = redactedDigest(k.payloadDigest, k.direction, policy, key); };
  for (CommandCandidate& c : copy.candidates) {
    if (!keepsPayload(policy, c.key.direction)) c.payload.reset();
    redactKey(c.key);
    c.fingerprint = candidateFingerprint(c.relatedEvent, c.key);
    for (RequestResponseFinding& r : c.responses) {
      redactKey(r.request);
      redactKey(r.response);
    }
  }
  for (RepeatedFinding& f : copy.repeated) redactKey(f.key);
  for (UniqueFinding& f : copy.unique) redactKey(f.key);
  for (TimingFinding& f : copy.timing) redactKey(f.key);
  for (SequenceFinding& f : copy.sequences) {
    for (TransferKey& k : f.commonSequence) redactKey(k);
  }
  for (RequestResponseFinding& r : copy.requestResponse) {
    redactKey(r.request);
    redactKey(r.response);
  }
  for (ByteVariationFinding& f : copy.byteVariations) {
    if (keepsPayload(policy, f.direction)) continue;
    f.constantPrefix.clear();
    for (OffsetVariation& o : f.offsets) {
      o.distinctValues.clear();
      for (auto& [label, values] : o.valuesByLabel) values.clear();
    }
  }
  return copy;
}

DiscoveryReport redactedReport(const DiscoveryReport& report, PayloadExportPolicy policy) {
  return redactedReport(report, policy, DigestRedactionKey::random());
}

DifferenceSummary DifferenceSummary::of(const CaptureDiff& diff) {
  DifferenceSummary s;
  s.a = diff.labelA;
  s.b = diff.labelB;
  for (const DiffRow& row : diff.rows) {
    switch (row.change) {
      case DiffChange::disappeared:
        ++s.onlyInA;
        break;
      case DiffChange::appeared:
        ++s.onlyInB;
        break;
      case DiffChange::countChanged:
        ++s.countChanged;
        break;
      case DiffChange::same:
        break;
    }
  }
  s.payloadChanges.reserve(diff.payloadDiffs.size());
  for (const PayloadDiff& p : diff.payloadDiffs) {
    const std::size_t shown = std::min(p.changedOffsets.size(), maxOffsets);
    s.payloadChanges.push_back(fmt::format(
        "{}: offsets {}", p.shape,
        fmt::join(p.changedOffsets.begin(), p.changedOffsets.begin() + static_cast<std::ptrdiff_t>(shown), ",")));
  }
  s.sequenceSimilarity = diff.sequenceSimilarity;
  return s;
}

Document makeDocument(const DiscoverySession& session, const DiscoveryReport& report,
                      std::span<const CaptureDiff> comparisons, PayloadExportPolicy policy, std::string generator,
                      const DiscoveryReportText& text, Date now) {
  Document d;
  d.payloadPolicy = effectivePolicy(policy, session.isBiometricDevice);
  d.generator = std::move(generator);
  d.generatedAt = now;
  d.inferenceNotice = text.inferenceNotice;
  d.session = SessionSummary{
      .name = session.name,
      .deviceName = session.deviceName,
      .manufacturer = session.manufacturer,
      .vidPid = session.vidPidText(),
      .usbVersion = session.usbVersion,
      .speed = session.speed,
      .interfaces = session.interfaces,
      .purpose = session.purpose,
      .biometricDevice = session.isBiometricDevice,
      .captures = session.captures,
      .observations = session.events,
  };
  d.report = redactedReport(report, d.payloadPolicy, DigestRedactionKey::random());
  d.differences.reserve(comparisons.size());
  for (const CaptureDiff& c : comparisons) d.differences.push_back(DifferenceSummary::of(c));
  return d;
}

namespace {

constexpr auto summaryFields = record::fields(
    record::field("name", &SessionSummary::name), record::field("deviceName", &SessionSummary::deviceName),
    record::field("manufacturer", &SessionSummary::manufacturer), record::field("vidPid", &SessionSummary::vidPid),
    record::field("usbVersion", &SessionSummary::usbVersion), record::field("speed", &SessionSummary::speed),
    record::field("interfaces", &SessionSummary::interfaces), record::field("purpose", &SessionSummary::purpose),
    record::field("biometricDevice", &SessionSummary::biometricDevice),
    record::field("captures", &SessionSummary::captures), record::field("observations", &SessionSummary::observations));

constexpr auto differenceFields = record::fields(
    record::field("a", &DifferenceSummary::a), record::field("b", &DifferenceSummary::b),
    record::field("onlyInA", &DifferenceSummary::onlyInA), record::field("onlyInB", &DifferenceSummary::onlyInB),
    record::field("countChanged", &DifferenceSummary::countChanged),
    record::field("payloadChanges", &DifferenceSummary::payloadChanges),
    record::field("sequenceSimilarity", &DifferenceSummary::sequenceSimilarity));

constexpr auto documentFields = record::fields(
    record::field("format", &Document::format), record::field("formatVersion", &Document::formatVersion),
    record::field("generator", &Document::generator), record::field("generatedAt", &Document::generatedAt),
    record::field("payloadPolicy", &Document::payloadPolicy, record::rawText(payloadPolicies)),
    record::field("inferenceNotice", &Document::inferenceNotice),
    record::field("session", &Document::session, record::object(summaryFields)),
    record::field("report", &Document::report),
    record::field("differences", &Document::differences, record::list(record::object(differenceFields))));

}  // namespace

std::string json(const Document& document) {
  std::string out;
  json::TextWriter w(out, {.pretty = true, .escapeSlashes = true});
  record::writeObject(w, document, documentFields, {exportDates});
  return out;
}

}  // namespace DiscoveryExporter

}  // namespace pollwick
