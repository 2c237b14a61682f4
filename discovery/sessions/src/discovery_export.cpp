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

void writeSummary(json::Writer& w, const SessionSummary& s) {
  w.beginObject();
  w.key("biometricDevice");
  w.boolean(s.biometricDevice);
  w.key("captures");
  w.beginArray();
  for (const SessionCapture& c : s.captures) c.write(w, exportDates);
  w.endArray();
  w.key("deviceName");
  w.validText(s.deviceName);
  w.key("interfaces");
  w.beginArray();
  for (const InterfaceDefinition& i : s.interfaces) w.value(i.toJSON());
  w.endArray();
  w.key("manufacturer");
  w.validText(s.manufacturer);
  w.key("name");
  w.validText(s.name);
  w.key("observations");
  w.beginArray();
  for (const ObservationEvent& e : s.observations) e.write(w, exportDates);
  w.endArray();
  w.key("purpose");
  w.validText(s.purpose);
  w.key("speed");
  w.validText(s.speed);
  w.key("usbVersion");
  w.validText(s.usbVersion);
  w.key("vidPid");
  w.validText(s.vidPid);
  w.endObject();
}

void writeDifference(json::Writer& w, const DifferenceSummary& d) {
  w.beginObject();
  w.key("a");
  w.validText(d.a);
  w.key("b");
  w.validText(d.b);
  w.key("countChanged");
  w.integer(d.countChanged);
  w.key("onlyInA");
  w.integer(d.onlyInA);
  w.key("onlyInB");
  w.integer(d.onlyInB);
  w.key("payloadChanges");
  detail::writeTexts(w, d.payloadChanges);
  w.key("sequenceSimilarity");
  w.number(d.sequenceSimilarity);
  w.endObject();
}

}  // namespace

std::string json(const Document& document) {
  std::string out;
  json::TextWriter w(out, {.pretty = true, .escapeSlashes = true});
  w.beginObject();
  w.key("differences");
  w.beginArray();
  for (const DifferenceSummary& d : document.differences) writeDifference(w, d);
  w.endArray();
  w.key("format");
  w.validText(document.format);
  w.key("formatVersion");
  w.integer(document.formatVersion);
  w.key("generatedAt");
  json::writeDate(w, document.generatedAt, exportDates);
  w.key("generator");
  w.validText(document.generator);
  w.key("inferenceNotice");
  w.validText(document.inferenceNotice);
  w.key("payloadPolicy");
  w.string(rawValue(document.payloadPolicy));
  w.key("report");
  document.report.write(w, exportDates);
  w.key("session");
  writeSummary(w, document.session);
  w.endObject();
  return out;
}

}  // namespace DiscoveryExporter

}  // namespace pollwick
