#pragma once
// The shared form of a discovery session and its analysis report: the
// document "pollwick.discovery.report" 1, the payload policy that decides
// which payload bytes leave the system, the redaction that applies it to a
// copy of the report, and the texts every rendering of the export uses.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pollwick/core/date.hpp"
#include "pollwick/discovery_decoders/discovery_defaults.hpp"
#include "pollwick/discovery_sessions/capture_diff.hpp"
#include "pollwick/discovery_sessions/discovery_report.hpp"
#include "pollwick/discovery_sessions/discovery_session.hpp"

namespace pollwick {

// Which payload bytes an export may carry, in the order offered to the user.
enum class PayloadExportPolicy : std::uint8_t { none, hostToDeviceOnly, all };
std::string_view rawValue(PayloadExportPolicy v);
std::string_view title(PayloadExportPolicy v);
std::span<const PayloadExportPolicy> allPayloadExportPolicies();
std::optional<PayloadExportPolicy> payloadExportPolicyFromRaw(std::string_view raw);

// A biometric device never exports device-to-host payloads: `all` becomes
// `hostToDeviceOnly` for it; every other request stays.
PayloadExportPolicy effectivePolicy(PayloadExportPolicy requested, bool biometric);

// Every text an export writes in words; the caller may replace any of them
// (the view puts translations in the fourteen texts).
struct DiscoveryReportText {
  std::string title{DiscoveryDefaults::ReportText::title};
  std::string inferenceNotice{DiscoveryDefaults::ReportText::inferenceNotice};
  std::string device{DiscoveryDefaults::ReportText::device};
  std::string captures{DiscoveryDefaults::ReportText::captures};
  std::string observations{DiscoveryDefaults::ReportText::observations};
  std::string candidates{DiscoveryDefaults::ReportText::candidates};
  std::string differences{DiscoveryDefaults::ReportText::differences};
  std::string patterns{DiscoveryDefaults::ReportText::patterns};
  std::string pairs{DiscoveryDefaults::ReportText::pairs};
  std::string openQuestions{DiscoveryDefaults::ReportText::openQuestions};
  std::string payloadPolicy{DiscoveryDefaults::ReportText::payloadPolicy};
  std::string generated{DiscoveryDefaults::ReportText::generated};
  std::string redacted{DiscoveryDefaults::ReportText::redacted};
  std::string none{DiscoveryDefaults::ReportText::none};
  std::function<std::string(const EvidenceFact&)> fact = [](const EvidenceFact& f) { return f.text(); };
  std::function<std::string(CandidateStatus)> status = [](CandidateStatus s) { return std::string(pollwick::title(s)); };
  std::function<std::string(ConfidenceLevel)> confidence = [](ConfidenceLevel c) {
    return std::string(pollwick::title(c));
  };
  std::function<std::string(PayloadExportPolicy)> policy = [](PayloadExportPolicy p) {
    return std::string(pollwick::title(p));
  };
};

// The secret under which one export replaces digests: drawn from the
// system's random source once per export and never written anywhere, so a
// replaced digest of a short payload cannot be reversed by hashing guesses.
struct DigestRedactionKey {
  std::array<std::uint8_t, 32> bytes{};

  // Throws RandomSourceFailure when the system's random source fails.
  static DigestRedactionKey random();
};

namespace DiscoveryExporter {

struct SessionSummary {
  std::string name;
  std::string deviceName;
  std::string manufacturer;
  std::string vidPid;  // "%04X:%04X", or "—" when either identifier is absent
  std::string usbVersion;
  std::string speed;
  std::vector<InterfaceDefinition> interfaces;
  std::string purpose;
  bool biometricDevice = false;
  std::vector<SessionCapture> captures;
  std::vector<ObservationEvent> observations;

  friend bool operator==(const SessionSummary&, const SessionSummary&) = default;
};

// One capture comparison in short.
struct DifferenceSummary {
  static constexpr std::size_t maxOffsets = 32;

  std::string a;
  std::string b;
  std::int64_t onlyInA = 0;       // rows that disappeared
  std::int64_t onlyInB = 0;       // rows that appeared
  std::int64_t countChanged = 0;  // rows whose count changed
  std::vector<std::string> payloadChanges;  // "<shape>: offsets 0,3,7" (the first 32 offsets)
  double sequenceSimilarity = 0;

  static DifferenceSummary of(const CaptureDiff& diff);
  friend bool operator==(const DifferenceSummary&, const DifferenceSummary&) = default;
};

struct Document {
  std::string format{DiscoveryDefaults::reportFormat};
  std::int64_t formatVersion = DiscoveryDefaults::reportFormatVersion;
  std::string generator;
  Date generatedAt;
  PayloadExportPolicy payloadPolicy = PayloadExportPolicy::none;  // the effective one
  std::string inferenceNotice;
  SessionSummary session;
  DiscoveryReport report;  // redacted under payloadPolicy
  std::vector<DifferenceSummary> differences;

  friend bool operator==(const Document&, const Document&) = default;
};

// The digest rule: "?" stays; a digest the policy lets out stays; any other
// becomes "redacted-" and the first 12 hexadecimal digits of its
// HMAC-SHA-256 under `key` (equal digests stay equal within one export).
std::string redactedDigest(std::string_view digest, TransferDirection direction, PayloadExportPolicy policy,
                           const DigestRedactionKey& key);

// A copy of `report` with `policy` (already effective) applied: payloads
// withheld, digests replaced, fingerprints rebuilt from the replaced keys,
// byte-variation findings of withheld directions stripped of their values.
DiscoveryReport redactedReport(const DiscoveryReport& report, PayloadExportPolicy policy,
                               const DigestRedactionKey& key);
// The same under a key drawn for this call.
DiscoveryReport redactedReport(const DiscoveryReport& report, PayloadExportPolicy policy);

// The export document, built at `now` under a fresh redaction key. Throws
// only RandomSourceFailure.
Document makeDocument(const DiscoverySession& session, const DiscoveryReport& report,
                      std::span<const CaptureDiff> comparisons, PayloadExportPolicy policy, std::string generator,
                      const DiscoveryReportText& text, Date now = Date::now());

// Pretty JSON with sorted keys, "\/", whole-second ISO-8601 dates. Throws the
// JSON writer's failure (a real number that is not finite, invalid UTF-8).
std::string json(const Document& document);

}  // namespace DiscoveryExporter

}  // namespace pollwick

// MARK: - Readable renderings of the export document

namespace pollwick::DiscoveryExporter {

// One piece of the rendered report.
struct Block {
  enum class Kind : std::uint8_t { heading, paragraph, table, list };

  Kind kind = Kind::paragraph;
  std::string text;                             // heading, paragraph
  std::vector<std::string> header;              // table; all empty: no column titles
  std::vector<std::vector<std::string>> rows;   // table
  std::vector<std::string> items;               // list

  friend bool operator==(const Block&, const Block&) = default;
};

// The candidate's payload bytes as spaced upper-case hex; "—" when none was
// recorded; "<redacted: N B>" (with the texts' word) when the policy withheld it.
std::string payloadText(const CommandCandidate& candidate, const DiscoveryReportText& text);

// One line per candidate after the header, every field quoted, LF line ends.
// The related event and the evidence, outside texts, get a leading "'" when
// they begin like a spreadsheet formula.
std::string csv(const Document& document, const DiscoveryReportText& text);

// The report as headings, paragraphs, tables and lists, texts unescaped.
std::vector<Block> blocks(const Document& document, const DiscoveryReportText& text);

// The blocks as Markdown: outside texts (from devices, files, users and
// peers) escaped wherever they stand; the fixed texts as written.
std::string markdown(const Document& document, const DiscoveryReportText& text);

// The blocks as one standalone HTML page, every text escaped.
std::string html(const Document& document, const DiscoveryReportText& text);

}  // namespace pollwick::DiscoveryExporter
