#include "pollwick/analysis/analysis_records.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>

#include <fmt/format.h>

#include "analysis_internal.hpp"
#include "pollwick/core/hasher.hpp"
#include "pollwick/core/json_impl.hpp"
#include "pollwick/core/utf8.hpp"
#include "pollwick/core/byte_count_text.hpp"

namespace pollwick {

namespace {

namespace signature_keys {
constexpr std::string_view deviceKey = "deviceKey";
constexpr std::string_view endpoint = "endpoint";
constexpr std::string_view direction = "direction";
constexpr std::string_view transferType = "transferType";
constexpr std::string_view setup = "setup";
constexpr std::string_view reportID = "reportID";
constexpr std::string_view length = "length";
}  // namespace signature_keys

void addBytes(Hasher& h, const Bytes& bytes) {
  h.add(bytes.size());
  for (const std::uint8_t b : bytes) h.add(b);
}

}  // namespace

MessageSignature MessageSignature::of(const TransferEvent& event) {
  return analysis_detail::SignatureView::of(event).signature();
}

std::string MessageSignature::description() const {
  std::string out;
  out.reserve(64);
  out += label(direction);
  out += ' ';
  out += transferType ? title(*transferType) : std::string_view("?");
  if (endpoint <= 0xFF) {
    fmt::format_to(std::back_inserter(out), " EP 0x{:02X}", endpoint);
  } else {
    out += " EP ?";
  }
  if (setup && setup->size() >= 6) {
    Bytes bytes(setup->begin(), setup->end());
    bytes.push_back(0);
    bytes.push_back(0);
    if (const auto packet = SetupPacket::fromBytes(bytes)) {
      fmt::format_to(std::back_inserter(out), " {} bRequest=0x{:02X} wValue=0x{:04X}", packet->requestTypeName(),
                     packet->bRequest, packet->wValue);
    }
  }
  if (reportID) fmt::format_to(std::back_inserter(out), " report {}", *reportID);
  fmt::format_to(std::back_inserter(out), " \u00B7 {} B", length);
  return out;
}

nlohmann::json MessageSignature::toJSON() const {
  namespace keys = signature_keys;
  nlohmann::json o = nlohmann::json::object();
  o[keys::deviceKey] = validUTF8(deviceKey);
  o[keys::endpoint] = endpoint;
  o[keys::direction] = json::toJSON(direction);
  if (transferType) o[keys::transferType] = json::toJSON(*transferType);
  if (setup) {
    nlohmann::json bytes = nlohmann::json::array();
    for (const std::uint8_t b : *setup) bytes.push_back(b);
    o[keys::setup] = std::move(bytes);
  }
  if (reportID) o[keys::reportID] = *reportID;
  o[keys::length] = length;
  return o;
}

MessageSignature MessageSignature::fromJSON(const json::In& in) {
  namespace keys = signature_keys;
  if (!in.isObject()) in.fail(json::JSONError::Kind::typeMismatch, "Expected an object");
  MessageSignature s;
  s.deviceKey = validUTF8(in[keys::deviceKey].string());
  s.endpoint = in[keys::endpoint].integer<std::uint16_t>();
  s.direction = json::readTransferDirection(in[keys::direction]);
  if (const auto v = in.optional(keys::transferType)) s.transferType = json::readTransferType(*v);
  if (const auto v = in.optional(keys::setup)) {
    if (!v->isArray()) v->fail(json::JSONError::Kind::typeMismatch, "Expected an array");
    Bytes bytes;
    bytes.reserve(v->size());
    for (std::size_t i = 0; i < v->size(); ++i) bytes.push_back(v->at(i).integer<std::uint8_t>());
    s.setup = std::move(bytes);
  }
  if (const auto v = in.optional(keys::reportID)) s.reportID = v->integer<std::uint8_t>();
  s.length = in[keys::length].int64();
  return s;
}

bool textPrecedes(const MessageSignature& a, const MessageSignature& b) { return a.description() < b.description(); }

std::string ByteBehavior::shortText() const {
  switch (kind) {
    case Kind::constant: return fmt::format("{:02X}", value);
    case Kind::varying: return "\u00B7\u00B7";
    case Kind::counter: return "++";
  }
  return {};
}

std::string CorrelationResult::id() const { return fmt::format("{}-{}", cluster.id, label); }

double CorrelationResult::hitFraction() const {
  if (markersWithLabel == 0) return 0;
  return static_cast<double>(markersHit.size()) / static_cast<double>(markersWithLabel);
}

bool CorrelationResult::isStrongCandidate() const {
  const auto hits = static_cast<std::int64_t>(markersHit.size());
  return cluster.signature.direction == TransferDirection::hostToDevice && cluster.payloadKnown && hits > 2 &&
         hits == markersWithLabel && cluster.distinctPayloads == 1 && baselineCount == 0;
}

std::string EndpointComparison::id() const {
  return fmt::format("{}-{}-{}", deviceKey, endpoint, direction == TransferDirection::deviceToHost ? "in" : "out");
}

std::string RequestResponsePair::id() const {
  return request.description() + "\u2192" + response.description();
}

std::uint8_t ByteDifference::xorMask() const {
  return static_cast<std::uint8_t>(a.value_or(0) ^ b.value_or(0));
}

std::vector<int> ByteDifference::changedBits() const {
  std::vector<int> bits;
  const std::uint8_t mask = xorMask();
  for (int bit = 0; bit < 8; ++bit) {
    if ((mask >> bit) & 1u) bits.push_back(bit);
  }
  return bits;
}

std::string AnalysisParametersError::message() const {
  std::string_view name;
  switch (field) {
    case Field::windowBefore: name = "The window before a marker"; break;
    case Field::windowAfter: name = "The window after a marker"; break;
    case Field::pairingWindow: name = "The pairing window"; break;
  }
  switch (problem) {
    case Problem::negative: return fmt::format("{} can't be negative.", name);
    case Problem::notFinite: return fmt::format("{} must be a finite number of seconds.", name);
  }
  return {};
}

std::optional<AnalysisParametersError> AnalysisParameters::problem() const {
  using Field = AnalysisParametersError::Field;
  using Problem = AnalysisParametersError::Problem;
  const std::pair<Field, double> widths[] = {
      {Field::windowBefore, windowBefore}, {Field::windowAfter, windowAfter}, {Field::pairingWindow, pairingWindow}};
  for (const auto& [field, seconds] : widths) {
    if (!std::isfinite(seconds)) return AnalysisParametersError{field, Problem::notFinite};
    if (seconds < 0) return AnalysisParametersError{field, Problem::negative};
  }
  return std::nullopt;
}

void AnalysisParameters::check() const {
  if (const auto error = problem()) fail(*error);
}

std::vector<CorrelationResult> AnalysisReport::openCorrelations() const {
  std::vector<CorrelationResult> out;
  for (const CorrelationResult& r : correlations) {
    if (r.status == VerificationStatus::observed || r.status == VerificationStatus::candidate) out.push_back(r);
  }
  return out;
}

std::string AnalysisReport::summary() const {
  const auto candidates = std::count_if(correlations.begin(), correlations.end(), [](const CorrelationResult& r) {
    return r.status == VerificationStatus::candidate;
  });
  return fmt::format("Signal analysis: {}, {}.", countedText(clusters.size(), "message cluster", "message clusters"),
                     countedText(candidates, "candidate", "candidates"));
}

std::size_t hashValue(const MessageSignature& s) {
  Hasher h;
  h.addText(s.deviceKey);
  h.add(s.endpoint);
  h.add(static_cast<std::uint64_t>(s.direction));
  h.add(s.transferType ? 1 + static_cast<std::uint64_t>(*s.transferType) : 0);
  h.add(s.setup ? 1 : 0);
  if (s.setup) addBytes(h, *s.setup);
  h.add(s.reportID ? 1 + static_cast<std::uint64_t>(*s.reportID) : 0);
  h.addSigned(s.length);
  return h.value();
}

std::size_t hashValue(const ByteBehavior& b) {
  Hasher h;
  h.add(static_cast<std::uint64_t>(b.kind));
  h.add(b.value);
  h.addSigned(b.distinct);
  return h.value();
}

std::size_t hashValue(const PayloadCluster& c) {
  Hasher h;
  h.addSigned(c.id);
  h.add(hashValue(c.signature));
  addBytes(h, c.representative);
  h.add(c.payloadKnown ? 1 : 0);
  h.add(c.payloadTruncated ? 1 : 0);
  h.add(c.baselineEvents.size());
  for (const std::uint64_t id : c.baselineEvents) h.add(id);
  h.add(c.actionEvents.size());
  for (const std::uint64_t id : c.actionEvents) h.add(id);
  h.add(c.actionTimes.size());
  for (const double t : c.actionTimes) h.addDouble(t);
  h.add(c.bytes.size());
  for (const ByteBehavior& b : c.bytes) h.add(hashValue(b));
  h.addSigned(c.distinctPayloads);
  return h.value();
}

std::size_t hashValue(const CorrelationResult& r) {
  Hasher h;
  h.add(hashValue(r.cluster));
  h.addText(r.label);
  h.addSigned(r.markersWithLabel);
  h.add(r.markersHit.size());
  for (const UUID& id : r.markersHit) h.add(hashValue(id));
  h.addSigned(r.eventsInWindows);
  h.addSigned(r.eventsOutsideWindows);
  h.addSigned(r.baselineCount);
  h.add(r.medianOffset ? 1 : 0);
  if (r.medianOffset) h.addDouble(*r.medianOffset);
  h.addDouble(r.score);
  h.add(static_cast<std::uint64_t>(r.status));
  return h.value();
}

std::size_t hashValue(const EndpointComparison& e) {
  Hasher h;
  h.addText(e.deviceKey);
  h.add(e.endpoint);
  h.add(static_cast<std::uint64_t>(e.direction));
  h.addSigned(e.baselineCount);
  h.addSigned(e.actionCount);
  h.addDouble(e.baselineRate);
  h.addDouble(e.actionRate);
  h.addSigned(e.baselineBytes);
  h.addSigned(e.actionBytes);
  return h.value();
}

std::size_t hashValue(const RequestResponsePair& p) {
  Hasher h;
  h.add(hashValue(p.request));
  h.add(hashValue(p.response));
  h.addSigned(p.count);
  h.addDouble(p.medianLatency);
  return h.value();
}

std::size_t hashValue(const RepeatedPattern& p) {
  Hasher h;
  h.add(hashValue(p.signature));
  h.addSigned(p.count);
  h.addDouble(p.period);
  h.addDouble(p.jitter);
  h.add(p.inBaseline ? 1 : 0);
  return h.value();
}

std::size_t hashValue(const ByteDifference& d) {
  Hasher h;
  h.addSigned(d.offset);
  h.add(d.a ? 1 : 0);
  if (d.a) h.add(*d.a);
  h.add(d.b ? 1 : 0);
  if (d.b) h.add(*d.b);
  return h.value();
}

std::size_t hashValue(const CommandDraftRefusal& r) {
  Hasher h;
  h.add(static_cast<std::uint64_t>(r.kind));
  h.addSigned(r.length);
  h.addText(r.requestName);
  return h.value();
}

}  // namespace pollwick
