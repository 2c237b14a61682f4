#include "pollwick/profiles/command_definition.hpp"

#include <cstdint>
#include <limits>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <fmt/format.h>
#include "pollwick/core/json_impl.hpp"

#include "pollwick/core/bytes/hex.hpp"
#include "pollwick/core/enum_table.hpp"
#include "pollwick/core/hasher.hpp"
#include "profile_json.hpp"

namespace pollwick {

namespace {

using Method = VerificationRecord::Method;
using Outcome = VerificationRecord::Outcome;

constexpr auto verificationMethods = enumTable<Method>({
    {Method::repeatedObservation, "repeatedObservation", {}},
    {Method::sentAndObserved, "sentAndObserved", {}},
    {Method::documentation, "documentation", {}},
});
constexpr auto verificationMethodCases = verificationMethods.cases();

constexpr auto verificationOutcomes = enumTable<Outcome>({
    {Outcome::confirmed, "confirmed", "Confirmed"},
    {Outcome::noVisibleEffect, "noVisibleEffect", "No Visible Effect"},
    {Outcome::differentEffect, "differentEffect", "Different Effect"},
    {Outcome::failed, "failed", "Failed"},
});
constexpr auto verificationOutcomeCases = verificationOutcomes.cases();

// True when `text` holds nothing but Unicode white space and line breaks.
// Ill-formed UTF-8 counts as content.
bool isBlank(std::string_view text) {
  // ICU walks texts with 32-bit indices; no reference is that long.
  if (text.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) return false;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t i = 0;
  while (i < length) {
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
    if (c < 0 || !u_isUWhiteSpace(c)) return false;
  }
  return true;
}

std::string historyDate(Date date) { return iso8601(date); }

}  // namespace

// MARK: - Verification records

std::string_view rawValue(VerificationRecord::Method method) { return verificationMethods.rawValue(method); }
std::optional<VerificationRecord::Method> verificationMethodFromRaw(std::string_view raw) {
  return verificationMethods.fromRaw(raw);
}
std::span<const VerificationRecord::Method> allVerificationMethods() { return verificationMethodCases; }
std::string_view rawValue(VerificationRecord::Outcome outcome) { return verificationOutcomes.rawValue(outcome); }
std::string_view title(VerificationRecord::Outcome outcome) { return verificationOutcomes.title(outcome); }
std::optional<VerificationRecord::Outcome> verificationOutcomeFromRaw(std::string_view raw) {
  return verificationOutcomes.fromRaw(raw);
}
std::span<const VerificationRecord::Outcome> allVerificationOutcomes() { return verificationOutcomeCases; }

nlohmann::json VerificationRecord::toJSON(DateForm dates) const {
  nlohmann::json o = nlohmann::json::object();
  o["id"] = id.text();
  o["date"] = json::writeDate(date, dates);
  o["method"] = verificationMethods.toJSON(method);
  o["outcome"] = verificationOutcomes.toJSON(outcome);
  o["observedEffect"] = profile_json::text(observedEffect);
  o["responseHex"] = profile_json::text(responseHex);
  o["evidence"] = profile_json::writeStrings(evidence);
  if (deviceRevision) o["deviceRevision"] = *deviceRevision;
  o["note"] = profile_json::text(note);
  return o;
}

VerificationRecord VerificationRecord::fromJSON(const json::In& in, DateForm dates) {
  profile_json::requireObject(in);
  VerificationRecord r;
  r.id = json::readUUID(in["id"]);
  r.date = json::readDate(in["date"], dates);
  r.method = verificationMethods.read(in["method"]);
  r.outcome = verificationOutcomes.read(in["outcome"]);
  r.observedEffect = in["observedEffect"].string();
  r.responseHex = in["responseHex"].string();
  r.evidence = profile_json::readStrings(in["evidence"]);
  if (const auto v = in.optional("deviceRevision")) r.deviceRevision = v->integer<std::uint16_t>();
  r.note = in["note"].string();
  return r;
}

// MARK: - Status changes

std::string CommandDefinition::StatusChangeError::description() const {
  switch (kind) {
    case Case::evidenceRequired: return text;
    case Case::sourceReferenceRequired:
      return "Documented commands need a source reference (SDK document, specification section).";
  }
  return text;
}

std::int64_t CommandDefinition::observationCount() const {
  std::int64_t count = 0;
  for (const VerificationRecord& r : records) {
    if (r.method != Method::repeatedObservation || r.outcome != Outcome::confirmed) continue;
    std::int64_t markers = 0;
    for (const std::string& e : r.evidence) {
      if (e.starts_with(VerificationRecord::markerPrefix)) ++markers;
    }
    count += markers == 0 ? 1 : markers;
  }
  return count;
}

void CommandDefinition::changeStatus(VerificationStatus target, std::string_view note, Date now) {
  switch (target) {
    case VerificationStatus::documented:
      if (isBlank(sourceReference)) fail(StatusChangeError::sourceReferenceRequired());
      break;
    case VerificationStatus::verified: {
      bool confirmedSend = false;
      for (const VerificationRecord& r : records) {
        if (r.method == Method::sentAndObserved && r.outcome == Outcome::confirmed) confirmedSend = true;
      }
      const std::int64_t observations = observationCount();
      if (!confirmedSend && observations < requiredObservations) {
        fail(StatusChangeError::evidenceRequired(
            fmt::format("Verified needs a confirmed result after sending a documented command, or {} confirmed "
                        "observations tied to markers (now {}).",
                        requiredObservations, observations)));
      }
      break;
    }
    case VerificationStatus::observed:
    case VerificationStatus::candidate:
    case VerificationStatus::rejected: break;
  }

  std::string line = fmt::format("{} {} \u2192 {}", historyDate(now), title(verification), title(target));
  if (!note.empty()) {
    line += ": ";
    line += note;
  }
  history.push_back(std::move(line));
  verification = target;
  if (target == VerificationStatus::verified) lastVerified = now;
}

void CommandDefinition::addRecord(VerificationRecord record) {
  const Date date = record.date;
  const Method method = record.method;
  const Outcome outcome = record.outcome;
  records.push_back(std::move(record));
  if (verification != VerificationStatus::verified) return;
  if (outcome == Outcome::confirmed) {
    lastVerified = date;
  } else if (method == Method::sentAndObserved) {
    history.push_back(fmt::format("{} Check didn't confirm the effect ({}).", historyDate(date), title(outcome)));
  }
}

std::string CommandDefinition::payloadHex() const { return Hex::string(payload, " "); }

// MARK: - JSON

nlohmann::json CommandDefinition::toJSON(DateForm dates) const {
  nlohmann::json o = nlohmann::json::object();
  o["id"] = id.text();
  o["name"] = profile_json::text(name);
  o["description"] = profile_json::text(description);
  o["category"] = json::toJSON(category);
  o["vendorID"] = vendorID;
  o["productID"] = productID;
  o["deviceRevisions"] = profile_json::writeIntegers(deviceRevisions);
  if (interfaceNumber) o["interfaceNumber"] = *interfaceNumber;
  if (endpointAddress) o["endpointAddress"] = *endpointAddress;
  o["transport"] = transport.toJSON();
  o["payload"] = profile_json::writeIntegers(payload);
  if (expectedResponse) o["expectedResponse"] = expectedResponse->toJSON();
  o["timeoutMs"] = timeoutMs;
  o["safety"] = json::toJSON(safety);
  o["verification"] = json::toJSON(verification);
  o["sourceReference"] = profile_json::text(sourceReference);
  if (lastVerified) o["lastVerified"] = json::writeDate(*lastVerified, dates);
  o["records"] = profile_json::writeList(records, [dates](const VerificationRecord& r) { return r.toJSON(dates); });
  o["history"] = profile_json::writeStrings(history);
  return o;
}

CommandDefinition CommandDefinition::fromJSON(const json::In& in, DateForm dates) {
  profile_json::requireObject(in);
  CommandDefinition c;
  c.id = json::readUUID(in["id"]);
  c.name = in["name"].string();
  c.description = in["description"].string();
  c.category = json::readCommandCategory(in["category"]);
  c.vendorID = in["vendorID"].integer<std::uint16_t>();
  c.productID = in["productID"].integer<std::uint16_t>();
  c.deviceRevisions = profile_json::readIntegers<std::uint16_t>(in["deviceRevisions"]);
  if (const auto v = in.optional("interfaceNumber")) c.interfaceNumber = v->int64();
  if (const auto v = in.optional("endpointAddress")) c.endpointAddress = v->integer<std::uint8_t>();
  c.transport = CommandTransport::fromJSON(in["transport"]);
  c.payload = profile_json::readBytes(in["payload"]);
  if (const auto v = in.optional("expectedResponse")) c.expectedResponse = ResponseExpectation::fromJSON(*v);
  c.timeoutMs = in["timeoutMs"].int64();
  c.safety = json::readSafetyClass(in["safety"]);
  c.verification = json::readVerificationStatus(in["verification"]);
  c.sourceReference = in["sourceReference"].string();
  if (const auto v = in.optional("lastVerified")) c.lastVerified = json::readDate(*v, dates);
  c.records =
      profile_json::readList(in["records"], [dates](const json::In& v) { return VerificationRecord::fromJSON(v, dates); });
  c.history = profile_json::readStrings(in["history"]);
  return c;
}

// MARK: - Hashing

std::size_t hashValue(const VerificationRecord& r) {
  Hasher h;
  h.add(std::hash<UUID>{}(r.id));
  h.addDouble(r.date.sinceReferenceDate);
  h.add(static_cast<std::uint64_t>(r.method));
  h.add(static_cast<std::uint64_t>(r.outcome));
  h.addText(r.observedEffect);
  h.addText(r.responseHex);
  h.add(r.evidence.size());
  for (const auto& e : r.evidence) h.addText(e);
  h.add(r.deviceRevision ? 1 : 0);
  if (r.deviceRevision) h.add(*r.deviceRevision);
  h.addText(r.note);
  return h.value();
}

std::size_t hashValue(const CommandDefinition& c) {
  Hasher h;
  h.add(std::hash<UUID>{}(c.id));
  h.addText(c.name);
  h.addText(c.description);
  h.add(static_cast<std::uint64_t>(c.category));
  h.add(c.vendorID);
  h.add(c.productID);
  h.add(c.deviceRevisions.size());
  for (std::uint16_t r : c.deviceRevisions) h.add(r);
  h.add(c.interfaceNumber ? 1 : 0);
  if (c.interfaceNumber) h.addSigned(*c.interfaceNumber);
  h.add(c.endpointAddress ? 1 : 0);
  if (c.endpointAddress) h.add(*c.endpointAddress);
  h.add(hashValue(c.transport));
  h.add(c.payload.size());
  for (std::uint8_t b : c.payload) h.add(b);
  h.add(c.expectedResponse ? 1 : 0);
  if (c.expectedResponse) h.add(hashValue(*c.expectedResponse));
  h.addSigned(c.timeoutMs);
  h.add(static_cast<std::uint64_t>(c.safety));
  h.add(static_cast<std::uint64_t>(c.verification));
  h.addText(c.sourceReference);
  h.add(c.lastVerified ? 1 : 0);
  if (c.lastVerified) h.addDouble(c.lastVerified->sinceReferenceDate);
  h.add(c.records.size());
  for (const auto& r : c.records) h.add(hashValue(r));
  h.add(c.history.size());
  for (const auto& line : c.history) h.addText(line);
  return h.value();
}

std::size_t hashValue(const CommandDefinition::StatusChangeError& e) {
  Hasher h;
  h.add(static_cast<std::uint64_t>(e.kind));
  h.addText(e.text);
  return h.value();
}

}  // namespace pollwick
