#include "pollwick/app_monitor/analyzer_texts.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "pollwick/core/bytes/hex.hpp"
#include "pollwick/core/byte_count_text.hpp"

namespace pollwick::analyzer {

namespace {

constexpr std::string_view emDash = "—";

std::string payloadPrefix(const Bytes& bytes, std::size_t limit) {
  return Hex::string(ByteSpan(bytes.data(), std::min(bytes.size(), limit)), " ");
}

std::string byteWithBits(std::optional<std::uint8_t> byte) {
  if (!byte) return std::string(emDash);
  std::string bits(8, '0');
  for (int bit = 0; bit < 8; ++bit) {
    if ((*byte >> bit) & 1) bits[static_cast<std::size_t>(7 - bit)] = '1';
  }
  return fmt::format("{:02X}  {}", *byte, bits);
}

}  // namespace

std::string beforeMarkerText(double seconds) { return fmt::format("Before marker {:.2f} s", seconds); }
std::string afterText(double seconds) { return fmt::format("After {:.2f} s", seconds); }
std::string toleranceText(std::int64_t bytes) { return fmt::format("Cluster tolerance {} B", bytes); }

double stepWindow(double value, int steps) {
  return std::clamp(value + windowStep * steps, 0.0, windowLimit);
}

std::int64_t stepTolerance(std::int64_t value, int steps) {
  return std::clamp<std::int64_t>(value + steps, 0, toleranceLimit);
}

std::vector<std::string> tabTitles(const AnalysisReport& report) {
  return {fmt::format("Candidates ({})", report.correlations.size()),
          fmt::format("Endpoints ({})", report.endpoints.size()),
          fmt::format("Request / Response ({})", report.pairs.size()),
          fmt::format("Repeated Patterns ({})", report.patterns.size()),
          fmt::format("Clusters ({})", report.clusters.size())};
}

std::span<const Column> columns(ResultTab table) {
  static constexpr std::array<Column, 9> candidates{{
      {"Status", 70, 80, 90},
      {"Marker", 70, 100, 0},
      {"Message", 160, 260, 0, true, true},
      {"Payload", 100, 200, 0, true, true},
      {"Hits", 40, 48, 60},
      {"In / Out", 50, 64, 80},
      {"Baseline", 40, 56, 70},
      {"Offset", 56, 70, 80},
      {"Score", 40, 56, 70},
  }};
  static constexpr std::array<Column, 6> endpoints{{
      {"Endpoint", 0, 0, 0, true},
      {"Device", 0, 0, 0, false, true},
      {"Baseline"},
      {"Action"},
      {"Bytes B / A"},
      {"Change"},
  }};
  static constexpr std::array<Column, 4> pairs{{
      {"Request", 0, 0, 0, true},
      {"Response", 0, 0, 0, true},
      {"Count", 60, 60, 60},
      {"Median Latency", 110, 110, 110},
  }};
  static constexpr std::array<Column, 5> patterns{{
      {"Message", 0, 0, 0, true},
      {"Count", 60, 60, 60},
      {"Period", 80, 80, 80},
      {"Jitter", 60, 60, 60},
      {"In Baseline", 80, 80, 80},
  }};
  static constexpr std::array<Column, 6> clusters{{
      {"#", 40, 40, 40},
      {"Message", 0, 0, 0, true},
      {"Payload", 0, 0, 0, true},
      {"Variants", 60, 60, 60},
      {"Baseline", 60, 60, 60},
      {"Action", 60, 60, 60},
  }};
  switch (table) {
    case ResultTab::candidates: return candidates;
    case ResultTab::endpoints: return endpoints;
    case ResultTab::pairs: return pairs;
    case ResultTab::patterns: return patterns;
    case ResultTab::clusters: break;
  }
  return clusters;
}

VerificationStatus shownStatus(const CorrelationResult& candidate, bool rejected) {
  return rejected ? VerificationStatus::rejected : candidate.status;
}

std::string candidateCell(const CorrelationResult& c, bool rejected, int column) {
  switch (column) {
    case 0: return std::string(title(shownStatus(c, rejected)));
    case 1: return c.label;
    case 2: return c.cluster.signature.description();
    case 3: return c.cluster.payloadKnown ? payloadPrefix(c.cluster.representative, 20) : "not recorded";
    case 4: return fmt::format("{}/{}", c.markersHit.size(), c.markersWithLabel);
    case 5: return fmt::format("{} / {}", c.eventsInWindows, c.eventsOutsideWindows);
    case 6: return fmt::format("{}", c.baselineCount);
    case 7: return c.medianOffset ? fmt::format("{:+.3f} s", *c.medianOffset) : std::string(emDash);
    case 8: return fmt::format("{:.2f}", c.score);
    default: return {};
  }
}

double changeRatio(const EndpointComparison& e) {
  if (e.baselineRate > 0) return e.actionRate / e.baselineRate;
  return e.actionRate > 0 ? std::numeric_limits<double>::infinity() : 1.0;
}

namespace {

// A count and its rate; a rate needs a duration, which fewer than two
// transfers don't span, so then the count alone.
std::string countAndRate(std::int64_t count, double rate) {
  if (count < 2) return fmt::format("{}", count);
  return fmt::format("{} ({:.2f}/s)", count, rate);
}

}  // namespace

std::string endpointCell(const EndpointComparison& e, int column) {
  switch (column) {
    case 0: {
      const std::string_view direction = e.direction == TransferDirection::deviceToHost ? "IN" : "OUT";
      if (e.endpoint < 256) return fmt::format("EP 0x{:02X} {}", e.endpoint, direction);
      return fmt::format("EP ? {}", direction);
    }
    case 1: return e.deviceKey;
    case 2: return countAndRate(e.baselineCount, e.baselineRate);
    case 3: return countAndRate(e.actionCount, e.actionRate);
    case 4: return fmt::format("{} / {}", e.baselineBytes, e.actionBytes);
    case 5: {
      const double ratio = changeRatio(e);
      return std::isinf(ratio) ? std::string("new") : fmt::format("×{:.2f}", ratio);
    }
    default: return {};
  }
}

CellTone endpointTone(const EndpointComparison& e, int column) {
  if (column != 5) return CellTone::primary;
  const double ratio = changeRatio(e);
  return std::isinf(ratio) || ratio > 2 ? CellTone::orange : CellTone::secondary;
}

std::string pairCell(const RequestResponsePair& p, int column) {
  switch (column) {
    case 0: return p.request.description();
    case 1: return p.response.description();
    case 2: return fmt::format("{}", p.count);
    case 3: return fmt::format("{:.2f} ms", p.medianLatency * 1000);
    default: return {};
  }
}

std::string patternCell(const RepeatedPattern& p, int column) {
  switch (column) {
    case 0: return p.signature.description();
    case 1: return fmt::format("{}", p.count);
    case 2: return fmt::format("{:.1f} ms", p.period * 1000);
    case 3: return fmt::format("{:.0f} %", p.jitter * 100);
    case 4: return p.inBaseline ? "yes" : "no";
    default: return {};
  }
}

std::string clusterCell(const PayloadCluster& c, int column) {
  switch (column) {
    case 0: return fmt::format("{}", c.id);
    case 1: return c.signature.description();
    case 2: return c.payloadKnown ? payloadPrefix(c.representative, 24) : std::string(emDash);
    case 3: return fmt::format("{}", c.distinctPayloads);
    case 4: return fmt::format("{}", c.baselineEvents.size());
    case 5: return fmt::format("{}", c.actionEvents.size());
    default: return {};
  }
}

// ---- Candidate detail ----

std::vector<Bytes> samplePayloads(const PayloadCluster& cluster, const EventLookup& events) {
  std::vector<Bytes> out;
  const std::size_t count = std::min(sampleLimit, cluster.actionEvents.size());
  for (std::size_t i = 0; i < count; ++i) {
    const TransferPointer event = events ? events(cluster.actionEvents[i]) : nullptr;
    if (!event) continue;
    if (const CapturedPayload* payload = event->payload.capturedPayload()) out.push_back(payload->bytes);
  }
  return out;
}

std::vector<const PayloadCluster*> comparableClusters(const AnalysisReport& report, const CorrelationResult& candidate) {
  std::vector<const PayloadCluster*> out;
  const MessageSignature& mine = candidate.cluster.signature;
  for (const PayloadCluster& cluster : report.clusters) {
    if (cluster.id == candidate.cluster.id || !cluster.payloadKnown) continue;
    if (cluster.signature.direction != mine.direction || cluster.signature.endpoint != mine.endpoint) continue;
    out.push_back(&cluster);
  }
  return out;
}

const PayloadCluster* comparedCluster(const AnalysisReport& report, const CorrelationResult& candidate,
                                      std::optional<std::int64_t> compareTo) {
  if (!compareTo) return nullptr;
  for (const PayloadCluster* cluster : comparableClusters(report, candidate)) {
    if (cluster->id == *compareTo) return cluster;
  }
  return nullptr;
}

std::string comparisonEntry(const PayloadCluster& cluster) {
  return fmt::format("#{} {}", cluster.id, payloadPrefix(cluster.representative, 12));
}

std::string evidenceText(const CorrelationResult& c) {
  if (c.isStrongCandidate()) {
    return fmt::format(
        "Seen at every {} marker ({} of {}) and never in the baseline. This is enough evidence to record it as "
        "Verified by repeated observation.",
        c.label, c.markersHit.size(), c.markersWithLabel);
  }
  return fmt::format(
      "Correlation only. Repeat the action more times (at least {}) with a baseline to build evidence.", countedText(3, "marker", "markers"));
}

DifferenceRow differenceRow(const ByteDifference& d) {
  std::string bits;
  for (int bit : d.changedBits()) {
    if (!bits.empty()) bits += ',';
    bits += fmt::format("{}", bit);
  }
  return {fmt::format("0x{:04X}", d.offset), byteWithBits(d.a), byteWithBits(d.b), fmt::format("{:02X}", d.xorMask()),
          std::move(bits)};
}

std::optional<std::string> addRefusal(const CorrelationResult& candidate, bool rejected) {
  if (rejected || candidate.cluster.signature.direction != TransferDirection::hostToDevice ||
      !candidate.cluster.payloadKnown) {
    return std::string();
  }
  const std::optional<CommandDraftSource> source = candidate.draftSource();
  if (!source) return std::string();
  if (const std::optional<CommandDraftRefusal> refusal = commandDraftRefusal(*source)) return refusal->message();
  return std::nullopt;
}

// ---- Byte grid ----

ByteGridLayout byteGrid(const std::vector<Bytes>& rows, const std::vector<ByteBehavior>& behavior) {
  ByteGridLayout grid;
  for (const Bytes& row : rows) grid.columnCount = std::max(grid.columnCount, static_cast<std::int64_t>(row.size()));
  const auto columns = static_cast<std::size_t>(grid.columnCount);
  grid.header.reserve(columns);
  grid.behavior.reserve(columns);
  for (std::size_t i = 0; i < columns; ++i) {
    grid.header.push_back(fmt::format("{:02X}", i));
    grid.behavior.push_back(i < behavior.size() ? behavior[i].shortText() : std::string());
  }
  grid.rows.reserve(rows.size());
  for (const Bytes& row : rows) {
    std::vector<ByteGridCell> cells;
    cells.reserve(columns);
    for (std::size_t i = 0; i < columns; ++i) {
      const bool orange = i >= behavior.size() || behavior[i].kind != ByteBehavior::Kind::constant;
      cells.push_back({i < row.size() ? fmt::format("{:02X}", row[i]) : std::string("  "), orange});
    }
    grid.rows.push_back(std::move(cells));
  }
  return grid;
}

// ---- Add-candidate sheet ----

std::string recordEvidenceText(const CorrelationResult& candidate) {
  return fmt::format("Record the {} as evidence", countedText(static_cast<std::int64_t>(candidate.markersHit.size()),
                                                              "marker observation", "marker observations"));
}

std::vector<ProfileChoice> profileChoices(const std::vector<DeviceProfile>& profiles) {
  std::vector<ProfileChoice> out;
  out.reserve(profiles.size());
  for (const DeviceProfile& profile : profiles) {
    out.push_back({profile.id, fmt::format("{} ({})", profile.name, profile.vidPidText())});
  }
  return out;
}

std::optional<UUID> preselectedProfile(const std::vector<DeviceProfile>& profiles, std::string_view deviceKey) {
  for (const DeviceProfile& profile : profiles) {
    if (deviceKey.starts_with(profile.vidPidText())) return profile.id;
  }
  return std::nullopt;
}

std::optional<std::int64_t> parseInterfaceNumber(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  if (digits.empty() || !std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  // from_chars takes a minus but no plus.
  const std::string_view number = text.front() == '+' ? digits : text;
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (error != std::errc() || end != number.data() + number.size()) return std::nullopt;
  return value;
}

AddSheetState openAddSheet(const std::vector<DeviceProfile>& profiles, const CorrelationResult& candidate,
                           std::string_view deviceKey) {
  AddSheetState sheet;
  sheet.name = candidate.label;
  if (auto profile = preselectedProfile(profiles, deviceKey)) sheet.profileID = *profile;
  return sheet;
}

bool canAdd(const AddSheetState& sheet) { return sheet.profileID.has_value() && !sheet.name.empty(); }

}  // namespace pollwick::analyzer
