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

constexpr auto parametersFields = record::fields(
    record::field("windowBefore", &DiscoveryParameters::windowBefore),
    record::field("windowAfter", &DiscoveryParameters::windowAfter),
    record::field("responseWindow", &DiscoveryParameters::responseWindow),
    record::field("includeDeviceToHost", &DiscoveryParameters::includeDeviceToHost),
    record::field("maxCandidates", &DiscoveryParameters::maxCandidates));

// A candidate's number, refused outside its range when written and read.
constexpr auto candidateNumberForm = record::custom(
    [](json::Writer& w, std::int64_t n, const record::Style&) {
      if (!isCandidateNumber(n)) w.fail(candidateNumberRange());
      w.integer(n);
    },
    [](const json::In& in, const record::Style&) {
      const std::int64_t n = in.int64();
      if (!isCandidateNumber(n)) in.fail(json::JSONError::Kind::dataCorrupted, candidateNumberRange());
      return n;
    });

using Session = DiscoverySession;
constexpr auto sessionFields = record::fields(
    record::field("format", &Session::format), record::field("formatVersion", &Session::formatVersion),
    record::field("id", &Session::id), record::field("name", &Session::name),
    record::field("deviceName", &Session::deviceName), record::field("manufacturer", &Session::manufacturer),
    record::field("vendorID", &Session::vendorID), record::field("productID", &Session::productID),
    record::field("usbVersion", &Session::usbVersion), record::field("speed", &Session::speed),
    record::field("interfaces", &Session::interfaces), record::field("purpose", &Session::purpose),
    record::field("notes", &Session::notes), record::field("createdAt", &Session::createdAt),
    record::field("modifiedAt", &Session::modifiedAt), record::field("isBiometricDevice", &Session::isBiometricDevice),
    record::field("captures", &Session::captures), record::field("events", &Session::events),
    record::field("annotations", &Session::annotations), record::field("pinned", &Session::pinned),
    record::field("decisions", &Session::decisions, record::textMap()),
    record::field("candidateNumbers", &Session::candidateNumbers, record::textMap(candidateNumberForm)),
    record::field("parameters", &Session::parameters), record::field("lastAnalyzedAt", &Session::lastAnalyzedAt),
    record::field("candidateNotes", &Session::candidateNotes, record::textMap()));

}  // namespace discovery_sessions_detail

// MARK: - DiscoveryParameters

void DiscoveryParameters::write(json::Writer& w) const { record::writeObject(w, *this, detail::parametersFields); }

DiscoveryParameters DiscoveryParameters::fromJSON(const json::In& in) {
  return record::readObject<DiscoveryParameters>(in, detail::parametersFields);
}

std::size_t hashValue(const DiscoveryParameters& p) { return record::hash(p, detail::parametersFields); }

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
  std::string out;
  json::TextWriter w(out, {.pretty = true, .escapeSlashes = true});
  record::writeObject(w, *this, detail::sessionFields, {detail::sessionDates});
  return out;
}

DiscoverySession DiscoverySession::decode(std::string_view text) {
  const json::Tree document = json::parseTree(text);
  DiscoverySession s =
      record::readObject<DiscoverySession>(json::In(document), detail::sessionFields, {detail::sessionDates});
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

std::size_t hashValue(const DiscoverySession& s) { return record::hash(s, detail::sessionFields); }

}  // namespace pollwick
