#include "pollwick/discovery_sessions/direct_analysis_session.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>

#include "pollwick/capture/capture_file_error.hpp"
#include "pollwick/core/enum_table.hpp"
#include "pollwick/core/files.hpp"
#include "pollwick/core/hasher.hpp"
#include "pollwick/core/json.hpp"
#include "pollwick/core/json_impl.hpp"
#include "pollwick/core/json_lists.hpp"
#include "pollwick/core/json_writer.hpp"
#include "pollwick/core/platform_texts.hpp"
#include "pollwick/discovery_decoders/discovery_defaults.hpp"
#include "records_json.hpp"
#include "session_enum_tables.hpp"

namespace pollwick {

namespace detail = discovery_sessions_detail;

namespace {

constexpr DateForm directDates = DateForm::secondsSinceReferenceDate;

struct LEDStateRow {
  LEDState value;
  std::string_view raw;
  std::string_view title;
  ObservationKind kind;
};

constexpr auto ledStates = enumTable<LEDStateRow>({
    {LEDState::off, "off", "LED Off Confirmed", ObservationKind::ledOffObserved},
    {LEDState::on, "on", "LED On Confirmed", ObservationKind::ledOnObserved},
    {LEDState::blinking, "blinking", "LED Blinking Confirmed", ObservationKind::ledBlinkObserved},
    {LEDState::noChange, "noChange", "No State Change", ObservationKind::noChangeObserved},
    {LEDState::undetermined, "undetermined", "Can't Tell", ObservationKind::undetermined},
});
constexpr auto ledStateCases = ledStates.cases();

constexpr std::string_view directSourceFormat = "Pollwick Direct Analysis (Pollwick's own requests)";

constexpr auto ledObservationFields = record::fields(
    record::field("id", &LEDObservation::id), record::field("date", &LEDObservation::date),
    record::field("state", &LEDObservation::state, record::rawText(ledStates)),
    record::field("cause", &LEDObservation::cause, record::rawText(detail::observationCauses)),
    record::field("note", &LEDObservation::note));

using Direct = DirectAnalysisSession;
constexpr auto directSessionFields = record::fields(
    record::field("format", &Direct::format), record::field("id", &Direct::id), record::field("name", &Direct::name),
    record::field("createdAt", &Direct::createdAt), record::field("modifiedAt", &Direct::modifiedAt),
    record::field("vendorID", &Direct::vendorID), record::field("productID", &Direct::productID),
    record::field("deviceName", &Direct::deviceName), record::field("isBiometricDevice", &Direct::isBiometricDevice),
    record::field("runs", &Direct::runs), record::field("connection", &Direct::connection),
    record::field("observations", &Direct::observations), record::field("notes", &Direct::notes),
    record::field("discoverySessionID", &Direct::discoverySessionID),
    record::field("discoveryCaptureID", &Direct::discoveryCaptureID));

constexpr record::Style directStyle{directDates};

}  // namespace

std::string_view rawValue(LEDState v) { return ledStates.rawValue(v); }
std::string_view title(LEDState v) { return ledStates.title(v); }
std::span<const LEDState> allLEDStates() { return ledStateCases; }
std::optional<LEDState> ledStateFromRaw(std::string_view raw) { return ledStates.fromRaw(raw); }
void LEDObservation::write(json::Writer& w, DateForm dates) const {
  record::writeObject(w, *this, ledObservationFields, {dates});
}

LEDObservation LEDObservation::fromJSON(const json::In& in, DateForm dates) {
  return record::readObject<LEDObservation>(in, ledObservationFields, {dates});
}

bool isConclusive(LEDState v) { return v == LEDState::off || v == LEDState::on || v == LEDState::blinking; }
ObservationKind observationKind(LEDState v) { return ledStates.row(v).kind; }

DirectAnalysisSession DirectAnalysisSession::make(UUID id, std::string name, std::uint16_t vendorID,
                                                  std::uint16_t productID, std::string deviceName,
                                                  bool isBiometricDevice, Date date) {
  DirectAnalysisSession s;
  s.id = id;
  s.name = std::move(name);
  s.createdAt = date;
  s.modifiedAt = date;
  s.vendorID = vendorID;
  s.productID = productID;
  s.deviceName = std::move(deviceName);
  s.isBiometricDevice = isBiometricDevice;
  s.discoveryCaptureID = DiscoveryDefaults::newDiscoveryCaptureID();
  return s;
}

std::string DirectAnalysisSession::encoded() const {
  std::string out;
  json::TextWriter w(out, {.pretty = true, .escapeSlashes = true});
  record::writeObject(w, *this, directSessionFields, directStyle);
  return out;
}

DirectAnalysisSession DirectAnalysisSession::decode(std::string_view text) {
  const json::Tree document = json::parseTree(text);
  DirectAnalysisSession s =
      record::readObject<DirectAnalysisSession>(json::In(document), directSessionFields, directStyle);
  if (s.format != formatTag) fail(CaptureFileError::notACapture());
  return s;
}

DirectAnalysisSession DirectAnalysisSession::decode(ByteSpan bytes) {
  return decode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

DirectAnalysisSession DirectAnalysisSession::load(const std::filesystem::path& path) {
  const Bytes bytes = readFileLimited(path, maxFileBytes);
  return decode(ByteSpan(bytes));
}

std::string DirectAnalysisSession::vidPidText() const { return fmt::format("{:04X}:{:04X}", vendorID, productID); }

const DirectProbeRun* DirectAnalysisSession::lastRun() const { return runs.empty() ? nullptr : &runs.back(); }

bool DirectAnalysisSession::onlyOwnRequests() const {
  return std::all_of(runs.begin(), runs.end(), [](const DirectProbeRun& r) {
    return std::all_of(r.transfers.begin(), r.transfers.end(),
                       [](const TransferEvent& t) { return t.isFromDirectAnalysis(); });
  });
}

std::vector<LEDObservation> DirectAnalysisSession::conclusiveObservations() const {
  std::vector<LEDObservation> out;
  std::copy_if(observations.begin(), observations.end(), std::back_inserter(out),
               [](const LEDObservation& o) { return isConclusive(o.state); });
  return out;
}

double DirectAnalysisSession::secondsSinceCreation(Date date) const {
  return date.sinceReferenceDate - createdAt.sinceReferenceDate;
}

std::vector<TransferEvent> DirectAnalysisSession::transferTimeline() const {
  std::vector<TransferEvent> out;
  std::uint64_t next = 1;
  for (const DirectProbeRun& run : runs) {
    for (const TransferEvent& t : run.transfers) {
      TransferEvent copy = t;
      copy.id = next++;
      copy.timestamp = secondsSinceCreation(t.wallClock.value_or(run.startedAt));
      out.push_back(std::move(copy));
    }
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const TransferEvent& a, const TransferEvent& b) { return a.timestamp < b.timestamp; });
  return out;
}

std::vector<ObservationEvent> DirectAnalysisSession::observationEvents(const UUID& captureID) const {
  std::vector<ObservationEvent> out;
  out.reserve(observations.size());
  for (const LEDObservation& o : observations) {
    const ObservationKind kind = observationKind(o.state);
    ObservationEvent e;
    e.id = o.id;
    e.captureID = captureID;
    e.kind = kind;
    e.label = std::string(title(kind));
    e.timestamp = secondsSinceCreation(o.date);
    e.correction = 0;
    e.note = o.note;
    e.createdAt = o.date;
    e.cause = o.cause;
    out.push_back(std::move(e));
  }
  return out;
}

SessionCapture DirectAnalysisSession::sessionCapture(std::string label, Date importedAt) const {
  SessionCapture c;
  c.id = discoveryCaptureID;
  c.label = std::move(label);
  c.condition = std::string(PlatformTexts::text(PlatformTexts::Key::directAnalysisCaptureCondition));
  c.role = SessionCaptureRole::experiment;
  c.provenance = SessionCaptureProvenance::recordedFromDevice;
  c.sourceFileName = name;
  c.sourceFormat = std::string(directSourceFormat);
  c.importedAt = importedAt;
  std::size_t count = 0;
  for (const DirectProbeRun& r : runs) count += r.transfers.size();
  c.transferCount = static_cast<std::int64_t>(count);
  return c;
}

void attachDirectAnalysis(const DirectAnalysisSession& direct, DiscoverySession& session, Date importedAt) {
  const UUID& id = direct.discoveryCaptureID;
  const std::optional<SessionCapture> earlier = session.capture(id);
  std::string label = earlier ? earlier->label : session.nextCaptureLabel();
  std::erase_if(session.captures, [&](const SessionCapture& c) { return c.id == id; });
  session.captures.push_back(direct.sessionCapture(std::move(label), importedAt));
  std::erase_if(session.events, [&](const ObservationEvent& e) { return e.captureID == id; });
  std::vector<ObservationEvent> events = direct.observationEvents(id);
  session.events.insert(session.events.end(), std::make_move_iterator(events.begin()),
                        std::make_move_iterator(events.end()));
}

std::size_t hashValue(const LEDObservation& v) { return record::hash(v, ledObservationFields); }

std::size_t hashValue(const DirectAnalysisSession& v) { return record::hash(v, directSessionFields); }

}  // namespace pollwick
