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

DirectAnalysisSession readSession(const json::In& in) {
  DirectAnalysisSession s;
  s.format = in["format"].string();
  s.id = json::readUUID(in["id"]);
  s.name = in["name"].string();
  s.createdAt = json::readDate(in["createdAt"], directDates);
  s.modifiedAt = json::readDate(in["modifiedAt"], directDates);
  s.vendorID = in["vendorID"].integer<std::uint16_t>();
  s.productID = in["productID"].integer<std::uint16_t>();
  s.deviceName = in["deviceName"].string();
  s.isBiometricDevice = in["isBiometricDevice"].boolean();
  s.runs = json::readList(in["runs"], [](const json::In& v) { return DirectProbeRun::fromJSON(v, directDates); });
  s.connection = json::readList(in["connection"], [](const json::In& v) { return ActivityEntry::fromJSON(v, directDates); });
  s.observations = json::readList(in["observations"], [](const json::In& v) { return LEDObservation::fromJSON(v, directDates); });
  s.notes = in["notes"].string();
  if (const auto v = in.optional("discoverySessionID")) s.discoverySessionID = json::readUUID(*v);
  s.discoveryCaptureID = json::readUUID(in["discoveryCaptureID"]);
  return s;
}

}  // namespace

std::string_view rawValue(LEDState v) { return ledStates.rawValue(v); }
std::string_view title(LEDState v) { return ledStates.title(v); }
std::span<const LEDState> allLEDStates() { return ledStateCases; }
std::optional<LEDState> ledStateFromRaw(std::string_view raw) { return ledStates.fromRaw(raw); }
void LEDObservation::write(json::Writer& w, DateForm dates) const {
  w.beginObject();
  w.key("cause");
  w.string(rawValue(cause));
  w.key("date");
  json::writeDate(w, date, dates);
  w.key("id");
  w.string(id.text());
  w.key("note");
  w.validText(note);
  w.key("state");
  w.string(rawValue(state));
  w.endObject();
}

LEDObservation LEDObservation::fromJSON(const json::In& in, DateForm dates) {
  LEDObservation o;
  o.id = json::readUUID(in["id"]);
  o.date = json::readDate(in["date"], dates);
  o.state = ledStates.read(in["state"]);
  o.cause = detail::observationCauses.read(in["cause"]);
  o.note = in["note"].string();
  return o;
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
  w.beginObject();
  w.key("connection");
  w.beginArray();
  for (const ActivityEntry& e : connection) w.value(e.toJSON(directDates));
  w.endArray();
  w.key("createdAt");
  json::writeDate(w, createdAt, directDates);
  w.key("deviceName");
  w.validText(deviceName);
  w.key("discoveryCaptureID");
  w.string(discoveryCaptureID.text());
  if (discoverySessionID) {
    w.key("discoverySessionID");
    w.string(discoverySessionID->text());
  }
  w.key("format");
  w.validText(format);
  w.key("id");
  w.string(id.text());
  w.key("isBiometricDevice");
  w.boolean(isBiometricDevice);
  w.key("modifiedAt");
  json::writeDate(w, modifiedAt, directDates);
  w.key("name");
  w.validText(name);
  w.key("notes");
  w.validText(notes);
  w.key("observations");
  w.beginArray();
  for (const LEDObservation& o : observations) o.write(w, directDates);
  w.endArray();
  w.key("productID");
  w.integer(productID);
  w.key("runs");
  w.beginArray();
  for (const DirectProbeRun& r : runs) w.value(r.toJSON(directDates));
  w.endArray();
  w.key("vendorID");
  w.integer(vendorID);
  w.endObject();
  return out;
}

DirectAnalysisSession DirectAnalysisSession::decode(std::string_view text) {
  const json::Tree document = json::parseTree(text);
  DirectAnalysisSession s = readSession(json::In(document));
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

std::size_t hashValue(const LEDObservation& v) {
  Hasher h;
  h.add(hashValue(v.id));
  h.addDouble(v.date.sinceReferenceDate);
  h.add(static_cast<std::uint64_t>(v.state));
  h.add(static_cast<std::uint64_t>(v.cause));
  h.addText(v.note);
  return h.value();
}

std::size_t hashValue(const DirectAnalysisSession& v) {
  Hasher h;
  h.addText(v.format);
  h.add(hashValue(v.id));
  h.addText(v.name);
  h.addDouble(v.createdAt.sinceReferenceDate);
  h.addDouble(v.modifiedAt.sinceReferenceDate);
  h.add(v.vendorID);
  h.add(v.productID);
  h.addText(v.deviceName);
  h.add(v.isBiometricDevice);
  detail::addRecords(h, v.runs);
  detail::addRecords(h, v.connection);
  detail::addRecords(h, v.observations);
  h.addText(v.notes);
  h.add(v.discoverySessionID.has_value());
  if (v.discoverySessionID) h.add(hashValue(*v.discoverySessionID));
  h.add(hashValue(v.discoveryCaptureID));
  return h.value();
}

}  // namespace pollwick
