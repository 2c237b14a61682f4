#include "pollwick/discovery_sessions/discovery_session.hpp"

#include <fmt/format.h>

#include <set>
#include <utility>

#include "pollwick/capture/capture_file_error.hpp"
#include "pollwick/core/files.hpp"
#include "pollwick/core/hasher.hpp"
#include "pollwick/core/json_impl.hpp"
#include "pollwick/core/json_lists.hpp"
#include "pollwick/core/white_space.hpp"
#include "records_json.hpp"

namespace pollwick {

namespace detail = discovery_sessions_detail;

namespace discovery_sessions_detail {

constexpr DateForm sessionDates = DateForm::iso8601;

bool isCandidateNumber(std::int64_t n) { return n >= minCandidateNumber && n <= maxCandidateNumber; }

std::string candidateNumberRange() {
  return fmt::format("a candidate number must be {} to {}", minCandidateNumber, maxCandidateNumber);
}

}  // namespace discovery_sessions_detail

// MARK: - DiscoveryParameters

void DiscoveryParameters::write(json::Writer& w) const {
  w.beginObject();
  w.key("includeDeviceToHost");
  w.boolean(includeDeviceToHost);
  w.key("maxCandidates");
  w.integer(maxCandidates);
  w.key("responseWindow");
  w.number(responseWindow);
  w.key("windowAfter");
  w.number(windowAfter);
  w.key("windowBefore");
  w.number(windowBefore);
  w.endObject();
}

DiscoveryParameters DiscoveryParameters::fromJSON(const json::In& in) {
  DiscoveryParameters p;
  p.windowBefore = in["windowBefore"].number();
  p.windowAfter = in["windowAfter"].number();
  p.responseWindow = in["responseWindow"].number();
  p.includeDeviceToHost = in["includeDeviceToHost"].boolean();
  p.maxCandidates = in["maxCandidates"].int64();
  return p;
}

std::size_t hashValue(const DiscoveryParameters& p) {
  Hasher h;
  h.addDouble(p.windowBefore);
  h.addDouble(p.windowAfter);
  h.addDouble(p.responseWindow);
  h.add(p.includeDeviceToHost);
  h.addSigned(p.maxCandidates);
  return h.value();
}

// MARK: - DecisionError

std::string DecisionError::message() const {
  switch (kind) {
    case Kind::noteRequired: return "Write what was checked and what happened.";
    case Kind::basisRequired: return "Choose how the command was verified.";
    case Kind::analysisCannotVerify: return "Only a person can mark a candidate as Manually Verified.";
  }
  return {};
}

std::size_t hashValue(const DecisionError& e) {
  Hasher h;
  h.add(static_cast<std::uint64_t>(e.kind));
  return h.value();
}

// MARK: - Making a session

DiscoverySession DiscoverySession::make(UUID id, std::string name, std::string deviceName, std::string manufacturer,
                                        std::optional<std::uint16_t> vendorID, std::optional<std::uint16_t> productID,
                                        std::string usbVersion, std::string speed,
                                        std::vector<InterfaceDefinition> interfaces, std::string purpose,
                                        std::string notes, bool isBiometricDevice, Date createdAt) {
  DiscoverySession s;
  s.id = id;
  s.name = std::move(name);
  s.deviceName = std::move(deviceName);
  s.manufacturer = std::move(manufacturer);
  s.vendorID = vendorID;
  s.productID = productID;
  s.usbVersion = std::move(usbVersion);
  s.speed = std::move(speed);
  s.interfaces = std::move(interfaces);
  s.purpose = std::move(purpose);
  s.notes = std::move(notes);
  s.isBiometricDevice = isBiometricDevice;
  s.createdAt = createdAt;
  s.modifiedAt = createdAt;
  return s;
}

// MARK: - The document

std::string DiscoverySession::encoded() const {
  constexpr DateForm dates = detail::sessionDates;
  std::string out;
  json::TextWriter w(out, {.pretty = true, .escapeSlashes = true});
  w.beginObject();
  w.key("annotations");
  w.beginArray();
  for (const TransferAnnotation& a : annotations) a.write(w);
  w.endArray();
  if (candidateNotes) {
    w.key("candidateNotes");
    detail::writeMap(w, *candidateNotes, [&w](const std::string& note) { w.validText(note); });
  }
  w.key("candidateNumbers");
  detail::writeMap(w, candidateNumbers, [&w](std::int64_t n) {
    if (!detail::isCandidateNumber(n)) w.fail(detail::candidateNumberRange());
    w.integer(n);
  });
  w.key("captures");
  w.beginArray();
  for (const SessionCapture& c : captures) c.write(w, dates);
  w.endArray();
  w.key("createdAt");
  json::writeDate(w, createdAt, dates);
  w.key("decisions");
  detail::writeMap(w, decisions, [&w](const CandidateDecision& d) { d.write(w, dates); });
  w.key("deviceName");
  w.validText(deviceName);
  w.key("events");
  w.beginArray();
  for (const ObservationEvent& e : events) e.write(w, dates);
  w.endArray();
  w.key("format");
  w.validText(format);
  w.key("formatVersion");
  w.integer(formatVersion);
  w.key("id");
  w.string(id.text());
  w.key("interfaces");
  w.beginArray();
  for (const InterfaceDefinition& i : interfaces) w.value(i.toJSON());
  w.endArray();
  w.key("isBiometricDevice");
  w.boolean(isBiometricDevice);
  if (lastAnalyzedAt) {
    w.key("lastAnalyzedAt");
    json::writeDate(w, *lastAnalyzedAt, dates);
  }
  w.key("manufacturer");
  w.validText(manufacturer);
  w.key("modifiedAt");
  json::writeDate(w, modifiedAt, dates);
  w.key("name");
  w.validText(name);
  w.key("notes");
  w.validText(notes);
  w.key("parameters");
  parameters.write(w);
  w.key("pinned");
  w.beginArray();
  for (const EvidenceReference& r : pinned) r.write(w);
  w.endArray();
  if (productID) {
    w.key("productID");
    w.integer(*productID);
  }
  w.key("purpose");
  w.validText(purpose);
  w.key("speed");
  w.validText(speed);
  w.key("usbVersion");
  w.validText(usbVersion);
  if (vendorID) {
    w.key("vendorID");
    w.integer(*vendorID);
  }
  w.endObject();
  return out;
}

namespace discovery_sessions_detail {

DiscoverySession readSession(const json::In& in) {
  constexpr DateForm dates = sessionDates;
  DiscoverySession s;
  s.format = in["format"].string();
  s.formatVersion = in["formatVersion"].int64();
  s.id = json::readUUID(in["id"]);
  s.name = in["name"].string();
  s.deviceName = in["deviceName"].string();
  s.manufacturer = in["manufacturer"].string();
  if (const auto v = in.optional("vendorID")) s.vendorID = v->integer<std::uint16_t>();
  if (const auto v = in.optional("productID")) s.productID = v->integer<std::uint16_t>();
  s.usbVersion = in["usbVersion"].string();
  s.speed = in["speed"].string();
  s.interfaces = json::readList(in["interfaces"], [](const json::In& v) { return InterfaceDefinition::fromJSON(v); });
  s.purpose = in["purpose"].string();
  s.notes = in["notes"].string();
  s.createdAt = json::readDate(in["createdAt"], dates);
  s.modifiedAt = json::readDate(in["modifiedAt"], dates);
  s.isBiometricDevice = in["isBiometricDevice"].boolean();
  s.captures = json::readList(in["captures"], [](const json::In& v) { return SessionCapture::fromJSON(v, dates); });
  s.events = json::readList(in["events"], [](const json::In& v) { return ObservationEvent::fromJSON(v, dates); });
  s.annotations = json::readList(in["annotations"], [](const json::In& v) { return TransferAnnotation::fromJSON(v); });
  s.pinned = json::readList(in["pinned"], [](const json::In& v) { return EvidenceReference::fromJSON(v); });
  s.decisions = readMap(in["decisions"], [](const json::In& v) { return CandidateDecision::fromJSON(v, dates); });
  s.candidateNumbers = readMap(in["candidateNumbers"], [](const json::In& v) {
    const std::int64_t n = v.int64();
    if (!isCandidateNumber(n)) v.fail(json::JSONError::Kind::dataCorrupted, candidateNumberRange());
    return n;
  });
  s.parameters = DiscoveryParameters::fromJSON(in["parameters"]);
  if (const auto v = in.optional("lastAnalyzedAt")) s.lastAnalyzedAt = json::readDate(*v, dates);
  if (const auto v = in.optional("candidateNotes")) {
    s.candidateNotes = readMap(*v, [](const json::In& note) { return note.string(); });
  }
  return s;
}

}  // namespace discovery_sessions_detail

DiscoverySession DiscoverySession::decode(std::string_view text) {
  const json::Tree document = json::parseTree(text);
  DiscoverySession s = detail::readSession(json::In(document));
  if (s.format != formatTag) fail(CaptureFileError::notACapture());
  if (s.formatVersion > currentVersion) fail(CaptureFileError::newerFormat(s.formatVersion));
  return s;
}

DiscoverySession DiscoverySession::decode(ByteSpan bytes) {
  return decode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

DiscoverySession DiscoverySession::load(const std::filesystem::path& path) {
  const Bytes bytes = readFileLimited(path, maxFileBytes);
  return decode(ByteSpan(bytes));
}

// MARK: - Lookups

std::string DiscoverySession::nextCaptureLabel() const {
  std::set<std::string, std::less<>> taken;
  for (const SessionCapture& c : captures) taken.insert(c.label);
  std::string label = "Capture A";
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    label.back() = letter;
    if (!taken.contains(label)) return label;
  }
  return fmt::format("Capture {}", captures.size() + 1);
}

std::optional<SessionCapture> DiscoverySession::capture(const UUID& captureID) const {
  for (const SessionCapture& c : captures) {
    if (c.id == captureID) return c;
  }
  return std::nullopt;
}

double DiscoverySession::observationTime(const ObservationEvent& event) const {
  double time = event.timestamp + event.correction;
  for (const SessionCapture& c : captures) {
    if (c.id == event.captureID) {
      time += c.eventTimeOffset;
      break;
    }
  }
  return time;
}

std::string DiscoverySession::vidPidText() const {
  if (vendorID && productID) return fmt::format("{:04X}:{:04X}", *vendorID, *productID);
  return "—";
}

// MARK: - Changes

void DiscoverySession::setDecision(std::string_view fingerprint, CandidateStatus status, std::string_view note,
                                   std::optional<VerificationBasis> basis, std::string_view reference, Date now) {
  std::string trimmedNote = trimmedWhiteSpace(note);
  switch (status) {
    case CandidateStatus::unclassified:
    case CandidateStatus::candidate:
    case CandidateStatus::supportedByEvidence:
      if (const auto it = decisions.find(std::string(fingerprint)); it != decisions.end()) decisions.erase(it);
      break;
    case CandidateStatus::manuallyVerified:
    case CandidateStatus::rejected:
      if (status == CandidateStatus::manuallyVerified && !basis) fail(DecisionError{DecisionError::Kind::basisRequired});
      if (trimmedNote.empty()) fail(DecisionError{DecisionError::Kind::noteRequired});
      decisions.insert_or_assign(std::string(fingerprint),
                                 CandidateDecision{status, std::move(trimmedNote), basis, std::string(reference), now});
      break;
  }
  modifiedAt = now;
}

void DiscoverySession::recordAnalysis(const DiscoveryReport& report) {
  for (const CommandCandidate& c : report.candidates) {
    if (const auto number = candidateNumber(c.id)) candidateNumbers.insert_or_assign(c.fingerprint, *number);
  }
  lastAnalyzedAt = report.analyzedAt;
}

void DiscoverySession::setCandidateNote(const std::string& fingerprint, std::string note) {
  if (note.empty()) {
    if (candidateNotes) candidateNotes->erase(fingerprint);
    return;
  }
  if (!candidateNotes) candidateNotes.emplace();
  candidateNotes->insert_or_assign(fingerprint, std::move(note));
}

bool DiscoverySession::pin(EvidenceReference reference) {
  for (const EvidenceReference& r : pinned) {
    if (r.captureID == reference.captureID && r.transferID == reference.transferID) return false;
  }
  pinned.push_back(std::move(reference));
  return true;
}

// MARK: - Hashing

std::size_t hashValue(const DiscoverySession& s) {
  Hasher h;
  h.addText(s.format);
  h.addSigned(s.formatVersion);
  h.add(hashValue(s.id));
  h.addText(s.name);
  h.addText(s.deviceName);
  h.addText(s.manufacturer);
  h.add(s.vendorID.has_value());
  if (s.vendorID) h.add(*s.vendorID);
  h.add(s.productID.has_value());
  if (s.productID) h.add(*s.productID);
  h.addText(s.usbVersion);
  h.addText(s.speed);
  detail::addRecords(h, s.interfaces);
  h.addText(s.purpose);
  h.addText(s.notes);
  h.addDouble(s.createdAt.sinceReferenceDate);
  h.addDouble(s.modifiedAt.sinceReferenceDate);
  h.add(s.isBiometricDevice);
  detail::addRecords(h, s.captures);
  detail::addRecords(h, s.events);
  detail::addRecords(h, s.annotations);
  detail::addRecords(h, s.pinned);
  h.add(s.decisions.size());
  for (const auto& [fingerprint, decision] : s.decisions) {
    h.addText(fingerprint);
    h.add(hashValue(decision));
  }
  h.add(s.candidateNumbers.size());
  for (const auto& [fingerprint, number] : s.candidateNumbers) {
    h.addText(fingerprint);
    h.addSigned(number);
  }
  h.add(hashValue(s.parameters));
  h.add(s.lastAnalyzedAt.has_value());
  if (s.lastAnalyzedAt) h.addDouble(s.lastAnalyzedAt->sinceReferenceDate);
  h.add(s.candidateNotes.has_value());
  if (s.candidateNotes) {
    h.add(s.candidateNotes->size());
    for (const auto& [fingerprint, note] : *s.candidateNotes) {
      h.addText(fingerprint);
      h.addText(note);
    }
  }
  return h.value();
}

}  // namespace pollwick
