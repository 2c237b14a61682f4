#include "pollwick/discovery_sessions/discovery_report.hpp"

#include <utility>

#include "pollwick/core/hasher.hpp"
#include "pollwick/core/json_lists.hpp"
#include "records_json.hpp"
#include "session_enum_tables.hpp"

namespace pollwick {

namespace detail = discovery_sessions_detail;

namespace discovery_sessions_detail {

constexpr auto repeatedFields = record::fields(
    record::field("key", &RepeatedFinding::key), record::field("count", &RepeatedFinding::count),
    record::field("period", &RepeatedFinding::period), record::field("jitter", &RepeatedFinding::jitter),
    record::field("captures", &RepeatedFinding::captures), record::field("inBaseline", &RepeatedFinding::inBaseline));

constexpr auto uniqueFields = record::fields(
    record::field("key", &UniqueFinding::key), record::field("label", &UniqueFinding::label),
    record::field("count", &UniqueFinding::count), record::field("eventsMatched", &UniqueFinding::eventsMatched),
    record::field("eventsOfLabel", &UniqueFinding::eventsOfLabel));

constexpr auto offsetVariationFields = record::fields(
    record::field("offset", &OffsetVariation::offset),
    record::field("behavior", &OffsetVariation::behavior, record::rawText(offsetBehaviors)),
    record::field("distinctValues", &OffsetVariation::distinctValues),
    record::field("valuesByLabel", &OffsetVariation::valuesByLabel, record::textMap()),
    record::field("separatesLabels", &OffsetVariation::separatesLabels));

constexpr auto byteVariationFields = record::fields(
    record::field("group", &ByteVariationFinding::group), record::field("endpoint", &ByteVariationFinding::endpoint),
    record::field("direction", &ByteVariationFinding::direction, record::rawText(&json::readTransferDirection)),
    record::field("transferType", &ByteVariationFinding::transferType, record::rawText(&json::readTransferType)),
    record::field("length", &ByteVariationFinding::length), record::field("samples", &ByteVariationFinding::samples),
    record::field("distinctPayloads", &ByteVariationFinding::distinctPayloads),
    record::field("offsets", &ByteVariationFinding::offsets),
    record::field("constantPrefix", &ByteVariationFinding::constantPrefix));

constexpr auto sequenceFindingFields = record::fields(
    record::field("label", &SequenceFinding::label), record::field("occurrences", &SequenceFinding::occurrences),
    record::field("commonSequence", &SequenceFinding::commonSequence),
    record::field("similarity", &SequenceFinding::similarity));

constexpr auto timingFields = record::fields(
    record::field("key", &TimingFinding::key), record::field("label", &TimingFinding::label),
    record::field("offsets", &TimingFinding::offsets), record::field("median", &TimingFinding::median),
    record::field("minimum", &TimingFinding::minimum), record::field("maximum", &TimingFinding::maximum));

constexpr auto analysisLogFields =
    record::fields(record::field("id", &AnalysisLogLine::id),
                   record::field("level", &AnalysisLogLine::level, record::rawText(logLevels)),
                   record::field("message", &AnalysisLogLine::message));

constexpr auto reportFields = record::fields(
    record::field("analyzedAt", &DiscoveryReport::analyzedAt),
    record::field("parameters", &DiscoveryReport::parameters),
    record::field("candidates", &DiscoveryReport::candidates), record::field("repeated", &DiscoveryReport::repeated),
    record::field("unique", &DiscoveryReport::unique),
    record::field("byteVariations", &DiscoveryReport::byteVariations),
    record::field("sequences", &DiscoveryReport::sequences), record::field("timing", &DiscoveryReport::timing),
    record::field("requestResponse", &DiscoveryReport::requestResponse), record::field("log", &DiscoveryReport::log),
    record::field("openQuestions", &DiscoveryReport::openQuestions),
    record::field("ledDataInsufficient", &DiscoveryReport::ledDataInsufficient));

}  // namespace discovery_sessions_detail

std::string_view rawValue(OffsetBehavior v) { return detail::offsetBehaviors.rawValue(v); }
std::optional<OffsetBehavior> offsetBehaviorFromRaw(std::string_view raw) { return detail::offsetBehaviors.fromRaw(raw); }
std::string_view rawValue(AnalysisLogLine::Level v) { return detail::logLevels.rawValue(v); }
std::optional<AnalysisLogLine::Level> logLevelFromRaw(std::string_view raw) { return detail::logLevels.fromRaw(raw); }

// MARK: - RepeatedFinding

std::string RepeatedFinding::id() const { return key.displayLabel(); }

void RepeatedFinding::write(json::Writer& w) const { record::writeObject(w, *this, detail::repeatedFields); }

RepeatedFinding RepeatedFinding::fromJSON(const json::In& in) {
  return record::readObject<RepeatedFinding>(in, detail::repeatedFields);
}

// MARK: - UniqueFinding

std::string UniqueFinding::id() const { return label + "|" + key.displayLabel(); }

void UniqueFinding::write(json::Writer& w) const { record::writeObject(w, *this, detail::uniqueFields); }

UniqueFinding UniqueFinding::fromJSON(const json::In& in) {
  return record::readObject<UniqueFinding>(in, detail::uniqueFields);
}

// MARK: - OffsetVariation

void OffsetVariation::write(json::Writer& w) const { record::writeObject(w, *this, detail::offsetVariationFields); }

OffsetVariation OffsetVariation::fromJSON(const json::In& in) {
  return record::readObject<OffsetVariation>(in, detail::offsetVariationFields);
}

// MARK: - ByteVariationFinding

std::vector<std::int64_t> ByteVariationFinding::variableOffsets() const {
  std::vector<std::int64_t> out;
  for (const OffsetVariation& o : offsets) {
    if (o.behavior != OffsetBehavior::constant) out.push_back(o.offset);
  }
  return out;
}

void ByteVariationFinding::write(json::Writer& w) const { record::writeObject(w, *this, detail::byteVariationFields); }

ByteVariationFinding ByteVariationFinding::fromJSON(const json::In& in) {
  return record::readObject<ByteVariationFinding>(in, detail::byteVariationFields);
}

// MARK: - SequenceFinding

void SequenceFinding::write(json::Writer& w) const { record::writeObject(w, *this, detail::sequenceFindingFields); }

SequenceFinding SequenceFinding::fromJSON(const json::In& in) {
  return record::readObject<SequenceFinding>(in, detail::sequenceFindingFields);
}

// MARK: - TimingFinding

std::string TimingFinding::id() const { return label + "|" + key.displayLabel(); }

void TimingFinding::write(json::Writer& w) const { record::writeObject(w, *this, detail::timingFields); }

TimingFinding TimingFinding::fromJSON(const json::In& in) {
  return record::readObject<TimingFinding>(in, detail::timingFields);
}

// MARK: - AnalysisLogLine

AnalysisLogLine AnalysisLogLine::make(Level level, std::string message) {
  return AnalysisLogLine{UUID::random(), level, std::move(message)};
}

void AnalysisLogLine::write(json::Writer& w) const { record::writeObject(w, *this, detail::analysisLogFields); }

AnalysisLogLine AnalysisLogLine::fromJSON(const json::In& in) {
  return record::readObject<AnalysisLogLine>(in, detail::analysisLogFields);
}

// MARK: - DiscoveryReport

void DiscoveryReport::write(json::Writer& w, DateForm dateForm) const {
  record::writeObject(w, *this, detail::reportFields, {dateForm});
}

DiscoveryReport DiscoveryReport::fromJSON(const json::In& in, DateForm dateForm) {
  return record::readObject<DiscoveryReport>(in, detail::reportFields, {dateForm});
}

// MARK: - Hashing

std::size_t hashValue(const RepeatedFinding& v) { return record::hash(v, detail::repeatedFields); }

std::size_t hashValue(const UniqueFinding& v) { return record::hash(v, detail::uniqueFields); }

std::size_t hashValue(const OffsetVariation& v) {
  Hasher h;
  h.addSigned(v.offset);
  h.add(static_cast<std::uint64_t>(v.behavior));
  detail::addBytes(h, v.distinctValues);
  h.add(v.valuesByLabel.size());
  for (const auto& [label, values] : v.valuesByLabel) {
    h.addText(label);
    detail::addBytes(h, values);
  }
  h.add(v.separatesLabels);
  return h.value();
}

std::size_t hashValue(const ByteVariationFinding& v) {
  Hasher h;
  h.addText(v.group);
  h.add(v.endpoint);
  h.add(static_cast<std::uint64_t>(v.direction));
  h.add(v.transferType.has_value());
  if (v.transferType) h.add(static_cast<std::uint64_t>(*v.transferType));
  h.addSigned(v.length);
  h.addSigned(v.samples);
  h.addSigned(v.distinctPayloads);
  detail::addRecords(h, v.offsets);
  detail::addBytes(h, v.constantPrefix);
  return h.value();
}

std::size_t hashValue(const SequenceFinding& v) { return record::hash(v, detail::sequenceFindingFields); }

std::size_t hashValue(const TimingFinding& v) { return record::hash(v, detail::timingFields); }

std::size_t hashValue(const AnalysisLogLine& v) { return record::hash(v, detail::analysisLogFields); }

std::size_t hashValue(const DiscoveryReport& v) { return record::hash(v, detail::reportFields); }

}  // namespace pollwick
