#include "pollwick/probe_records/probe_records.hpp"

#include <fmt/format.h>

#include "pollwick/core/enum_table.hpp"
#include "pollwick/core/hasher.hpp"
#include "pollwick/core/json_impl.hpp"
#include "pollwick/core/platform_texts.hpp"
#include "pollwick/core/utf8.hpp"
#include "probe_json.hpp"

namespace pollwick {
namespace {

constexpr auto kStages = enumTable<DirectStage>({
    {DirectStage::deviceDetected, "deviceDetected", "Device Detected"},
    {DirectStage::interfaceAccessible, "interfaceAccessible", "USB Interface Accessible"},
    {DirectStage::standardRequestsAvailable, "standardRequestsAvailable", "Standard Requests Available"},
    {DirectStage::inDataReceived, "inDataReceived", "IN Data Received"},
    {DirectStage::vendorProtocolUnknown, "vendorProtocolUnknown", "Vendor Protocol Unknown"},
    {DirectStage::ledCommandCandidate, "ledCommandCandidate", "LED Command Candidate"},
    {DirectStage::ledCommandVerified, "ledCommandVerified", "LED Command Verified"},
});

constexpr auto kStates = enumTable<StageState>({
    {StageState::yes, "yes", "Yes"},
    {StageState::no, "no", "No"},
    {StageState::notTested, "notTested", "Not Tested"},
});

constexpr auto kLevels = enumTable<AnalysisLevel>({
    {AnalysisLevel::info, "info", "Info"},
    {AnalysisLevel::warning, "warning", "Warning"},
    {AnalysisLevel::error, "error", "Error"},
});

struct ActivityKindRow {
  ActivityKind value;
  std::string_view raw;
  std::string_view title;
  AnalysisLevel level;
};

constexpr auto kActivityKinds = enumTable<ActivityKindRow>({
    {ActivityKind::connected, "connected", "Connected", AnalysisLevel::info},
    {ActivityKind::enumerated, "enumerated", "Enumerated", AnalysisLevel::info},
    {ActivityKind::interfaceAvailable, "interfaceAvailable", "Interface Available", AnalysisLevel::info},
    {ActivityKind::interfaceOpened, "interfaceOpened", "Interface Opened", AnalysisLevel::info},
    {ActivityKind::interfaceClosed, "interfaceClosed", "Interface Released", AnalysisLevel::info},
    {ActivityKind::readAttempt, "readAttempt", "Read Attempt", AnalysisLevel::info},
    {ActivityKind::responseReceived, "responseReceived", "Response Received", AnalysisLevel::info},
    {ActivityKind::timeout, "timeout", "Timeout", AnalysisLevel::warning},
    {ActivityKind::disconnected, "disconnected", "Disconnected", AnalysisLevel::warning},
    {ActivityKind::accessDenied, "accessDenied", "Access Denied", AnalysisLevel::error},
    {ActivityKind::requestCompleted, "requestCompleted", "Request Completed", AnalysisLevel::info},
    {ActivityKind::requestFailed, "requestFailed", "Request Failed", AnalysisLevel::error},
    {ActivityKind::skipped, "skipped", "Skipped", AnalysisLevel::warning},
    {ActivityKind::note, "note", "Note", AnalysisLevel::info},
});

// The title of osCache names the system's copy; it comes from the platform
// table.
constexpr auto kStepKinds = enumTable<ProbeStepKind>({
    {ProbeStepKind::osCache, "osCache", ""},
    {ProbeStepKind::control, "control", "Control (EP0)"},
    {ProbeStepKind::bulkIn, "bulkIn", "Bulk IN"},
    {ProbeStepKind::interruptIn, "interruptIn", "Interrupt IN"},
});

struct OutcomeRow {
  ProbeStepOutcome value;
  std::string_view raw;
  std::string_view title;
  bool answered;
};

constexpr auto kOutcomes = enumTable<OutcomeRow>({
    {ProbeStepOutcome::data, "data", "Data Received", true},
    {ProbeStepOutcome::zeroLength, "zeroLength", "Zero-Length Response", true},
    {ProbeStepOutcome::timeout, "timeout", "Timeout (no response)", false},
    {ProbeStepOutcome::stall, "stall", "STALL", false},
    {ProbeStepOutcome::denied, "denied", "Access Denied", false},
    {ProbeStepOutcome::error, "error", "Error", false},
    {ProbeStepOutcome::notSupported, "notSupported", "Not Supported", false},
});

constexpr auto kStageCases = kStages.cases();
constexpr auto kActivityCases = kActivityKinds.cases();

}  // namespace

const std::array<DirectStage, 7>& allDirectStages() { return kStageCases; }
const std::array<ActivityKind, 14>& allActivityKinds() { return kActivityCases; }

std::string_view rawValue(DirectStage stage) { return kStages.rawValue(stage); }
std::string_view rawValue(StageState state) { return kStates.rawValue(state); }
std::string_view rawValue(AnalysisLevel level) { return kLevels.rawValue(level); }
std::string_view rawValue(ActivityKind kind) { return kActivityKinds.rawValue(kind); }
std::string_view rawValue(ProbeStepKind kind) { return kStepKinds.rawValue(kind); }
std::string_view rawValue(ProbeStepOutcome outcome) { return kOutcomes.rawValue(outcome); }
std::optional<DirectStage> directStageFromRaw(std::string_view raw) { return kStages.fromRaw(raw); }
std::optional<StageState> stageStateFromRaw(std::string_view raw) { return kStates.fromRaw(raw); }
std::string_view title(StageState state) { return kStates.title(state); }
std::optional<AnalysisLevel> analysisLevelFromRaw(std::string_view raw) { return kLevels.fromRaw(raw); }
std::optional<ActivityKind> activityKindFromRaw(std::string_view raw) { return kActivityKinds.fromRaw(raw); }
std::optional<ProbeStepKind> probeStepKindFromRaw(std::string_view raw) { return kStepKinds.fromRaw(raw); }
std::optional<ProbeStepOutcome> probeStepOutcomeFromRaw(std::string_view raw) { return kOutcomes.fromRaw(raw); }

std::string_view title(DirectStage stage) { return kStages.title(stage); }
std::string_view title(ActivityKind kind) { return kActivityKinds.title(kind); }
AnalysisLevel level(ActivityKind kind) { return kActivityKinds.row(kind).level; }
std::string_view title(ProbeStepKind kind) {
  if (kind == ProbeStepKind::osCache) return PlatformTexts::text(PlatformTexts::Key::probeOSCacheTitle);
  return kStepKinds.title(kind);
}
std::string_view title(ProbeStepOutcome outcome) { return kOutcomes.title(outcome); }
bool answered(ProbeStepOutcome outcome) { return kOutcomes.row(outcome).answered; }

std::string ioReturnText(std::int32_t code) { return fmt::format("0x{:08X}", static_cast<std::uint32_t>(code)); }

// StageResult.

nlohmann::json StageResult::toJSON() const {
  return json::Value{{"stage", kStages.toJSON(stage)}, {"state", kStates.toJSON(state)}, {"detail", validUTF8(detail)}};
}

StageResult StageResult::fromJSON(const json::In& in) {
  StageResult r;
  r.stage = kStages.read(in["stage"]);
  r.state = kStates.read(in["state"]);
  r.detail = probe_json::text(in["detail"]);
  return r;
}

// ActivityEntry.

std::optional<std::string> ActivityEntry::ioReturnText() const {
  if (!ioReturn) return std::nullopt;
  return pollwick::ioReturnText(*ioReturn);
}

nlohmann::json ActivityEntry::toJSON(DateForm dateForm) const {
  json::Value out{{"id", id.text()},
                  {"date", json::writeDate(date, dateForm)},
                  {"timestamp", timestamp},
                  {"kind", kActivityKinds.toJSON(kind)},
                  {"title", validUTF8(title)},
                  {"detail", validUTF8(detail)}};
  if (ioReturn) out["ioReturn"] = *ioReturn;
  if (transferID) out["transferID"] = *transferID;
  return out;
}

ActivityEntry ActivityEntry::fromJSON(const json::In& in, DateForm dateForm) {
  ActivityEntry e;
  e.id = json::readUUID(in["id"]);
  e.date = json::readDate(in["date"], dateForm);
  e.timestamp = probe_json::finite(in["timestamp"]);
  e.kind = kActivityKinds.read(in["kind"]);
  e.title = probe_json::text(in["title"]);
  e.detail = probe_json::text(in["detail"]);
  if (const auto v = in.optional("ioReturn")) e.ioReturn = v->integer<std::int32_t>();
  if (const auto v = in.optional("transferID")) e.transferID = v->uint64();
  return e;
}

// ProbeStep.

std::string ProbeStep::ioReturnText() const { return pollwick::ioReturnText(ioReturn); }

nlohmann::json ProbeStep::toJSON() const {
  json::Value decodedLines = json::Value::array();
  for (const auto& line : decoded) decodedLines.push_back(validUTF8(line));
  json::Value out{{"id", id.text()},
                  {"name", validUTF8(name)},
                  {"kind", kStepKinds.toJSON(kind)},
                  {"outcome", kOutcomes.toJSON(outcome)},
                  {"ioReturn", ioReturn},
                  {"reason", validUTF8(reason)},
                  {"requested", requested},
                  {"received", received},
                  {"decoded", std::move(decodedLines)},
                  {"timestamp", timestamp}};
  if (setup) out["setup"] = setup->toJSON();
  if (endpoint) out["endpoint"] = *endpoint;
  if (bytes) out["bytes"] = probe_json::bytes(*bytes);
  if (withheldReason) out["withheldReason"] = validUTF8(*withheldReason);
  if (transferID) out["transferID"] = *transferID;
  if (duration) out["duration"] = *duration;
  return out;
}

ProbeStep ProbeStep::fromJSON(const json::In& in) {
  ProbeStep s;
  s.id = json::readUUID(in["id"]);
  s.name = probe_json::text(in["name"]);
  s.kind = kStepKinds.read(in["kind"]);
  if (const auto v = in.optional("setup")) s.setup = SetupPacket::fromJSON(*v);
  if (const auto v = in.optional("endpoint")) s.endpoint = v->integer<std::uint8_t>();
  s.outcome = kOutcomes.read(in["outcome"]);
  s.ioReturn = in["ioReturn"].integer<std::int32_t>();
  s.reason = probe_json::text(in["reason"]);
  s.requested = in["requested"].int64();
  s.received = in["received"].int64();
  if (const auto v = in.optional("bytes")) s.bytes = probe_json::readBytes(*v);
  if (const auto v = in.optional("withheldReason")) s.withheldReason = probe_json::text(*v);
  s.decoded = probe_json::texts(in["decoded"]);
  if (const auto v = in.optional("transferID")) s.transferID = v->uint64();
  s.timestamp = probe_json::finite(in["timestamp"]);
  if (const auto v = in.optional("duration")) s.duration = probe_json::finite(*v);
  return s;
}

// ProbePipe.

nlohmann::json ProbePipe::toJSON() const {
  return json::Value{{"address", address},
                     {"type", json::toJSON(type)},
                     {"maxPacketSize", maxPacketSize},
                     {"interval", interval}};
}

ProbePipe ProbePipe::fromJSON(const json::In& in) {
  ProbePipe p;
  p.address = in["address"].integer<std::uint8_t>();
  p.type = json::readTransferType(in["type"]);
  p.maxPacketSize = in["maxPacketSize"].int64();
  p.interval = in["interval"].int64();
  return p;
}

// InterfaceAccess.

nlohmann::json InterfaceAccess::toJSON() const {
  json::Value ownerList = json::Value::array();
  for (const auto& o : owners) ownerList.push_back(validUTF8(o));
  json::Value pipeList = json::Value::array();
  for (const auto& p : pipes) pipeList.push_back(p.toJSON());
  json::Value out{{"number", number},
                  {"owners", std::move(ownerList)},
                  {"opened", opened},
                  {"reason", validUTF8(reason)},
                  {"pipes", std::move(pipeList)}};
  if (interfaceClass) out["interfaceClass"] = *interfaceClass;
  if (interfaceSubClass) out["interfaceSubClass"] = *interfaceSubClass;
  if (interfaceProtocol) out["interfaceProtocol"] = *interfaceProtocol;
  if (ioReturn) out["ioReturn"] = *ioReturn;
  return out;
}

InterfaceAccess InterfaceAccess::fromJSON(const json::In& in) {
  InterfaceAccess a;
  a.number = in["number"].int64();
  if (const auto v = in.optional("interfaceClass")) a.interfaceClass = v->integer<std::uint8_t>();
  if (const auto v = in.optional("interfaceSubClass")) a.interfaceSubClass = v->integer<std::uint8_t>();
  if (const auto v = in.optional("interfaceProtocol")) a.interfaceProtocol = v->integer<std::uint8_t>();
  a.owners = probe_json::texts(in["owners"]);
  a.opened = in["opened"].boolean();
  if (const auto v = in.optional("ioReturn")) a.ioReturn = v->integer<std::int32_t>();
  a.reason = probe_json::text(in["reason"]);
  a.pipes = json::readList(in["pipes"], [](const json::In& p) { return ProbePipe::fromJSON(p); });
  return a;
}

// Helpers.

std::vector<std::string> DirectProbe::pipeLabels(const std::vector<ProbePipe>& pipes) {
  std::vector<std::string> out;
  out.reserve(pipes.size());
  for (const auto& p : pipes) out.push_back(fmt::format("EP 0x{:02X} {}", p.address, pollwick::title(p.type)));
  return out;
}

std::vector<std::string> DirectProbe::fieldLines(const std::vector<ParsedDescriptor>& descriptors) {
  std::vector<std::string> out;
  for (const auto& d : descriptors) {
    for (const auto& f : d.fields) out.push_back(fmt::format("{}: {}", f.name.view(), f.display.view()));
  }
  return out;
}

// Hashes.

namespace {
void addOptionalInt(Hasher& h, const std::optional<std::int64_t>& v) {
  h.add(v.has_value());
  if (v) h.addSigned(*v);
}
void addOptionalUnsigned(Hasher& h, const std::optional<std::uint64_t>& v) {
  h.add(v.has_value());
  if (v) h.add(*v);
}
void addTexts(Hasher& h, const std::vector<std::string>& texts) {
  h.add(texts.size());
  for (const auto& t : texts) h.addText(t);
}
}  // namespace

std::size_t hashValue(const StageResult& r) {
  Hasher h;
  h.addText(rawValue(r.stage));
  h.addText(rawValue(r.state));
  h.addText(r.detail);
  return h.value();
}

std::size_t hashValue(const ActivityEntry& e) {
  Hasher h;
  h.add(hashValue(e.id));
  h.addDouble(e.date.sinceReferenceDate);
  h.addDouble(e.timestamp);
  h.addText(rawValue(e.kind));
  h.addText(e.title);
  h.addText(e.detail);
  addOptionalInt(h, e.ioReturn);
  addOptionalUnsigned(h, e.transferID);
  return h.value();
}

std::size_t hashValue(const ProbeStep& s) {
  Hasher h;
  h.add(hashValue(s.id));
  h.addText(s.name);
  h.addText(rawValue(s.kind));
  h.add(s.setup.has_value());
  if (s.setup) h.add(hashValue(*s.setup));
  addOptionalUnsigned(h, s.endpoint);
  h.addText(rawValue(s.outcome));
  h.addSigned(s.ioReturn);
  h.addText(s.reason);
  h.addSigned(s.requested);
  h.addSigned(s.received);
  h.add(s.bytes.has_value());
  if (s.bytes) h.addText(std::string_view(reinterpret_cast<const char*>(s.bytes->data()), s.bytes->size()));
  h.add(s.withheldReason.has_value());
  if (s.withheldReason) h.addText(*s.withheldReason);
  addTexts(h, s.decoded);
  addOptionalUnsigned(h, s.transferID);
  h.addDouble(s.timestamp);
  h.add(s.duration.has_value());
  if (s.duration) h.addDouble(*s.duration);
  return h.value();
}

std::size_t hashValue(const ProbePipe& p) {
  Hasher h;
  h.add(p.address);
  h.addText(rawValue(p.type));
  h.addSigned(p.maxPacketSize);
  h.addSigned(p.interval);
  return h.value();
}

std::size_t hashValue(const InterfaceAccess& i) {
  Hasher h;
  h.addSigned(i.number);
  addOptionalUnsigned(h, i.interfaceClass);
  addOptionalUnsigned(h, i.interfaceSubClass);
  addOptionalUnsigned(h, i.interfaceProtocol);
  addTexts(h, i.owners);
  h.add(i.opened);
  addOptionalInt(h, i.ioReturn);
  h.addText(i.reason);
  h.add(i.pipes.size());
  for (const auto& p : i.pipes) h.add(hashValue(p));
  return h.value();
}

}  // namespace pollwick
