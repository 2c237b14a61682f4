#include "pollwick/discovery_sessions/discovery_report.hpp"

#include <utility>

#include "pollwick/core/hasher.hpp"
#include "pollwick/core/json_lists.hpp"
#include "records_json.hpp"
#include "session_enum_tables.hpp"

namespace pollwick {

namespace detail = discovery_sessions_detail;

namespace discovery_sessions_detail {

template <class T>
void writeRecords(json::Writer& w, const std::vector<T>& records) {
  w.beginArray();
  for (const T& r : records) r.write(w);
  w.endArray();
}

template <class T>
std::vector<T> readRecords(const json::In& in) {
  return json::readList(in, [](const json::In& v) { return T::fromJSON(v); });
}

}  // namespace discovery_sessions_detail

std::string_view rawValue(OffsetBehavior v) { return detail::offsetBehaviors.rawValue(v); }
std::optional<OffsetBehavior> offsetBehaviorFromRaw(std::string_view raw) { return detail::offsetBehaviors.fromRaw(raw); }
std::string_view rawValue(AnalysisLogLine::Level v) { return detail::logLevels.rawValue(v); }
std::optional<AnalysisLogLine::Level> logLevelFromRaw(std::string_view raw) { return detail::logLevels.fromRaw(raw); }

// MARK: - RepeatedFinding

std::string RepeatedFinding::id() const { return key.displayLabel(); }

void RepeatedFinding::write(json::Writer& w) const {
  w.beginObject();
  w.key("captures");
  detail::writeTexts(w, captures);
  w.key("count");
  w.integer(count);
  w.key("inBaseline");
  w.boolean(inBaseline);
  w.key("jitter");
  w.number(jitter);
  w.key("key");
  key.write(w);
  w.key("period");
  w.number(period);
  w.endObject();
}

RepeatedFinding RepeatedFinding::fromJSON(const json::In& in) {
  RepeatedFinding f;
  f.key = TransferKey::fromJSON(in["key"]);
  f.count = in["count"].int64();
  f.period = in["period"].number();
  f.jitter = in["jitter"].number();
  f.captures = detail::readTexts(in["captures"]);
  f.inBaseline = in["inBaseline"].boolean();
  return f;
}

// MARK: - UniqueFinding

std::string UniqueFinding::id() const { return label + "|" + key.displayLabel(); }

void UniqueFinding::write(json::Writer& w) const {
  w.beginObject();
  w.key("count");
  w.integer(count);
  w.key("eventsMatched");
  w.integer(eventsMatched);
  w.key("eventsOfLabel");
  w.integer(eventsOfLabel);
  w.key("key");
  key.write(w);
  w.key("label");
  w.validText(label);
  w.endObject();
}

UniqueFinding UniqueFinding::fromJSON(const json::In& in) {
  UniqueFinding f;
  f.key = TransferKey::fromJSON(in["key"]);
  f.label = in["label"].string();
  f.count = in["count"].int64();
  f.eventsMatched = in["eventsMatched"].int64();
  f.eventsOfLabel = in["eventsOfLabel"].int64();
  return f;
}

// MARK: - OffsetVariation

void OffsetVariation::write(json::Writer& w) const {
  w.beginObject();
  w.key("behavior");
  w.string(rawValue(behavior));
  w.key("distinctValues");
  w.bytes(distinctValues);
  w.key("offset");
  w.integer(offset);
  w.key("separatesLabels");
  w.boolean(separatesLabels);
  w.key("valuesByLabel");
  detail::writeMap(w, valuesByLabel, [&w](const Bytes& values) { w.bytes(values); });
  w.endObject();
}

OffsetVariation OffsetVariation::fromJSON(const json::In& in) {
  OffsetVariation o;
  o.offset = in["offset"].int64();
  o.behavior = detail::offsetBehaviors.read(in["behavior"]);
  o.distinctValues = json::readBytes(in["distinctValues"]);
  o.valuesByLabel = detail::readMap(in["valuesByLabel"], [](const json::In& v) { return json::readBytes(v); });
  o.separatesLabels = in["separatesLabels"].boolean();
  return o;
}

// MARK: - ByteVariationFinding

std::vector<std::int64_t> ByteVariationFinding::variableOffsets() const {
  std::vector<std::int64_t> out;
  for (const OffsetVariation& o : offsets) {
    if (o.behavior != OffsetBehavior::constant) out.push_back(o.offset);
  }
  return out;
}

void ByteVariationFinding::write(json::Writer& w) const {
  w.beginObject();
  w.key("constantPrefix");
  w.bytes(constantPrefix);
  w.key("direction");
  w.string(rawValue(direction));
  w.key("distinctPayloads");
  w.integer(distinctPayloads);
  w.key("endpoint");
  w.integer(endpoint);
  w.key("group");
  w.validText(group);
  w.key("length");
  w.integer(length);
  w.key("offsets");
  detail::writeRecords(w, offsets);
  w.key("samples");
  w.integer(samples);
  if (transferType) {
    w.key("transferType");
    w.string(rawValue(*transferType));
  }
  w.endObject();
}

ByteVariationFinding ByteVariationFinding::fromJSON(const json::In& in) {
  ByteVariationFinding f;
  f.group = in["group"].string();
  f.endpoint = in["endpoint"].integer<std::uint16_t>();
  f.direction = json::readTransferDirection(in["direction"]);
  if (const auto v = in.optional("transferType")) f.transferType = json::readTransferType(*v);
  f.length = in["length"].int64();
  f.samples = in["samples"].int64();
  f.distinctPayloads = in["distinctPayloads"].int64();
  f.offsets = detail::readRecords<OffsetVariation>(in["offsets"]);
  f.constantPrefix = json::readBytes(in["constantPrefix"]);
  return f;
}

// MARK: - SequenceFinding

void SequenceFinding::write(json::Writer& w) const {
  w.beginObject();
  w.key("commonSequence");
  detail::writeRecords(w, commonSequence);
  w.key("label");
  w.validText(label);
  w.key("occurrences");
  w.integer(occurrences);
  w.key("similarity");
  detail::writeNumbers(w, similarity);
  w.endObject();
}

SequenceFinding SequenceFinding::fromJSON(const json::In& in) {
  SequenceFinding f;
  f.label = in["label"].string();
  f.occurrences = in["occurrences"].int64();
  f.commonSequence = detail::readRecords<TransferKey>(in["commonSequence"]);
  f.similarity = detail::readNumbers(in["similarity"]);
  return f;
}

// MARK: - TimingFinding

std::string TimingFinding::id() const { return label + "|" + key.displayLabel(); }

void TimingFinding::write(json::Writer& w) const {
  w.beginObject();
  w.key("key");
  key.write(w);
  w.key("label");
  w.validText(label);
  w.key("maximum");
  w.number(maximum);
  w.key("median");
  w.number(median);
  w.key("minimum");
  w.number(minimum);
  w.key("offsets");
  detail::writeNumbers(w, offsets);
  w.endObject();
}

TimingFinding TimingFinding::fromJSON(const json::In& in) {
  TimingFinding f;
  f.key = TransferKey::fromJSON(in["key"]);
  f.label = in["label"].string();
  f.offsets = detail::readNumbers(in["offsets"]);
  f.median = in["median"].number();
  f.minimum = in["minimum"].number();
  f.maximum = in["maximum"].number();
  return f;
}

// MARK: - AnalysisLogLine

AnalysisLogLine AnalysisLogLine::make(Level level, std::string message) {
  return AnalysisLogLine{UUID::random(), level, std::move(message)};
}

void AnalysisLogLine::write(json::Writer& w) const {
  w.beginObject();
  w.key("id");
  w.string(id.text());
  w.key("level");
  w.string(rawValue(level));
  w.key("message");
  w.validText(message);
  w.endObject();
}

AnalysisLogLine AnalysisLogLine::fromJSON(const json::In& in) {
  AnalysisLogLine l;
  l.id = json::readUUID(in["id"]);
  l.level = detail::logLevels.read(in["level"]);
  l.message = in["message"].string();
  return l;
}

// MARK: - DiscoveryReport

void DiscoveryReport::write(json::Writer& w, DateForm dateForm) const {
  w.beginObject();
  w.key("analyzedAt");
  json::writeDate(w, analyzedAt, dateForm);
  w.key("byteVariations");
  detail::writeRecords(w, byteVariations);
  w.key("candidates");
  w.beginArray();
  for (const CommandCandidate& c : candidates) c.write(w, dateForm);
  w.endArray();
  if (ledDataInsufficient) {
    w.key("ledDataInsufficient");
    w.boolean(*ledDataInsufficient);
  }
  w.key("log");
  detail::writeRecords(w, log);
  w.key("openQuestions");
  detail::writeTexts(w, openQuestions);
  w.key("parameters");
  parameters.write(w);
  w.key("repeated");
  detail::writeRecords(w, repeated);
  w.key("requestResponse");
  detail::writeRecords(w, requestResponse);
  w.key("sequences");
  detail::writeRecords(w, sequences);
  w.key("timing");
  detail::writeRecords(w, timing);
  w.key("unique");
  detail::writeRecords(w, unique);
  w.endObject();
}

DiscoveryReport DiscoveryReport::fromJSON(const json::In& in, DateForm dateForm) {
  DiscoveryReport r;
  r.analyzedAt = json::readDate(in["analyzedAt"], dateForm);
  r.parameters = DiscoveryParameters::fromJSON(in["parameters"]);
  r.candidates = json::readList(in["candidates"],
                                [dateForm](const json::In& v) { return CommandCandidate::fromJSON(v, dateForm); });
  r.repeated = detail::readRecords<RepeatedFinding>(in["repeated"]);
  r.unique = detail::readRecords<UniqueFinding>(in["unique"]);
  r.byteVariations = detail::readRecords<ByteVariationFinding>(in["byteVariations"]);
  r.sequences = detail::readRecords<SequenceFinding>(in["sequences"]);
  r.timing = detail::readRecords<TimingFinding>(in["timing"]);
  r.requestResponse = detail::readRecords<RequestResponseFinding>(in["requestResponse"]);
  r.log = detail::readRecords<AnalysisLogLine>(in["log"]);
  r.openQuestions = detail::readTexts(in["openQuestions"]);
  if (const auto v = in.optional("ledDataInsufficient")) r.ledDataInsufficient = v->boolean();
  return r;
}

// MARK: - Hashing

std::size_t hashValue(const RepeatedFinding& v) {
  Hasher h;
  h.add(hashValue(v.key));
  h.addSigned(v.count);
  h.addDouble(v.period);
  h.addDouble(v.jitter);
  h.add(v.captures.size());
  for (const std::string& c : v.captures) h.addText(c);
  h.add(v.inBaseline);
  return h.value();
}

std::size_t hashValue(const UniqueFinding& v) {
  Hasher h;
  h.add(hashValue(v.key));
  h.addText(v.label);
  h.addSigned(v.count);
  h.addSigned(v.eventsMatched);
  h.addSigned(v.eventsOfLabel);
  return h.value();
}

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

std::size_t hashValue(const SequenceFinding& v) {
  Hasher h;
  h.addText(v.label);
  h.addSigned(v.occurrences);
  detail::addRecords(h, v.commonSequence);
  detail::addNumbers(h, v.similarity);
  return h.value();
}

std::size_t hashValue(const TimingFinding& v) {
  Hasher h;
  h.add(hashValue(v.key));
  h.addText(v.label);
  detail::addNumbers(h, v.offsets);
  h.addDouble(v.median);
  h.addDouble(v.minimum);
  h.addDouble(v.maximum);
  return h.value();
}

std::size_t hashValue(const AnalysisLogLine& v) {
  Hasher h;
  h.add(hashValue(v.id));
  h.add(static_cast<std::uint64_t>(v.level));
  h.addText(v.message);
  return h.value();
}

std::size_t hashValue(const DiscoveryReport& v) {
  Hasher h;
  h.addDouble(v.analyzedAt.sinceReferenceDate);
  h.add(hashValue(v.parameters));
  detail::addRecords(h, v.candidates);
  detail::addRecords(h, v.repeated);
  detail::addRecords(h, v.unique);
  detail::addRecords(h, v.byteVariations);
  detail::addRecords(h, v.sequences);
  detail::addRecords(h, v.timing);
  detail::addRecords(h, v.requestResponse);
  detail::addRecords(h, v.log);
  h.add(v.openQuestions.size());
  for (const std::string& q : v.openQuestions) h.addText(q);
  h.add(v.ledDataInsufficient.has_value());
  if (v.ledDataInsufficient) h.add(*v.ledDataInsufficient);
  return h.value();
}

}  // namespace pollwick
