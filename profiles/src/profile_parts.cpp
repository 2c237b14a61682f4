#include "pollwick/profiles/profile_parts.hpp"

#include <charconv>
#include <system_error>
#include <utility>

#include <fmt/format.h>
#include "pollwick/core/json_impl.hpp"

#include "pollwick/core/enum_table.hpp"
#include "pollwick/core/hasher.hpp"
#include "profile_json.hpp"

namespace pollwick {

namespace {

using FeatureKind = ProfileFeature::Kind;
using Action = ProfileFeature::Action;
using LinkKind = DocumentationLink::Kind;
using Answer = SDKResearch::Answer;

constexpr auto featureKinds = enumTable<FeatureKind>({
    {FeatureKind::led, "led", "LED Control"},
    {FeatureKind::indicator, "indicator", "Indicator Control"},
    {FeatureKind::buzzer, "buzzer", "Buzzer Control"},
    {FeatureKind::buttonMonitor, "buttonMonitor", "Button Monitor"},
    {FeatureKind::sensorMonitor, "sensorMonitor", "Sensor Monitor"},
    {FeatureKind::display, "display", "Display Control"},
    {FeatureKind::gpio, "gpio", "GPIO Control"},
    {FeatureKind::deviceStatus, "deviceStatus", "Device Status"},
    {FeatureKind::diagnostics, "diagnostics", "Hardware Diagnostics"},
});
constexpr auto featureKindCases = featureKinds.cases();

constexpr auto featureActions = enumTable<Action>({
    {Action::on, "on", "On"},
    {Action::off, "off", "Off"},
    {Action::blink, "blink", "Blink (device)"},
    {Action::stopBlink, "stopBlink", "Stop Blink"},
    {Action::setColor, "setColor", "Set Color"},
    {Action::setBrightness, "setBrightness", "Set Brightness"},
    {Action::query, "query", "Query"},
});
constexpr auto featureActionCases = featureActions.cases();

constexpr auto documentationKinds = enumTable<LinkKind>({
    {LinkKind::officialSDK, "officialSDK", "Official SDK"},
    {LinkKind::specification, "specification", "Specification"},
    {LinkKind::datasheet, "datasheet", "Datasheet"},
    {LinkKind::vendorPage, "vendorPage", "Vendor Page"},
    {LinkKind::captureFile, "captureFile", "Capture File"},
    {LinkKind::note, "note", "Note"},
});
constexpr auto documentationKindCases = documentationKinds.cases();

constexpr auto sdkAnswers = enumTable<Answer>({
    {Answer::unknown, "unknown", "Unknown"},
    {Answer::yes, "yes", "Yes"},
    {Answer::no, "no", "No"},
});
constexpr auto sdkAnswerCases = sdkAnswers.cases();

// The decimal integer a member name stands for ("100", "-1"); nothing for
// any other text.
std::optional<std::int64_t> decimalKey(std::string_view key) {
  std::int64_t value = 0;
  const char* end = key.data() + key.size();
  const auto [ptr, ec] = std::from_chars(key.data(), end, value);
  if (key.empty() || ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

// An object whose members name map keys: `key` turns a member name into the
// key (or nothing when it names none), `read` reads its value.
template <class Key, class Value, class ReadKey, class Read>
std::map<Key, Value> readMapping(const json::In& in, ReadKey&& readKey, Read&& read, std::string_view keyKind) {
  profile_json::requireObject(in);
  std::map<Key, Value> out;
  for (const std::string& name : in.keys()) {
    const json::In member = in[name];
    const std::optional<Key> key = readKey(name);
    if (!key) {
      member.fail(profile_json::Kind::dataCorrupted, fmt::format("“{}” is not {}", name, keyKind));
    }
    if (!out.emplace(*key, read(member)).second) {
      member.fail(profile_json::Kind::dataCorrupted, fmt::format("“{}” names {} listed before", name, keyKind));
    }
  }
  return out;
}

json::Value writeUUIDs(const auto& mapping, auto&& keyText) {
  json::Value out = json::Value::object();
  for (const auto& [key, uuid] : mapping) out[keyText(key)] = uuid.text();
  return out;
}

}  // namespace

// MARK: - Enumerations

std::string_view rawValue(ProfileFeature::Kind kind) { return featureKinds.rawValue(kind); }
std::string_view title(ProfileFeature::Kind kind) { return featureKinds.title(kind); }
std::optional<ProfileFeature::Kind> featureKindFromRaw(std::string_view raw) { return featureKinds.fromRaw(raw); }
std::span<const ProfileFeature::Kind> allFeatureKinds() { return featureKindCases; }
std::string_view rawValue(ProfileFeature::Action action) { return featureActions.rawValue(action); }
std::string_view title(ProfileFeature::Action action) { return featureActions.title(action); }
std::optional<ProfileFeature::Action> featureActionFromRaw(std::string_view raw) { return featureActions.fromRaw(raw); }
std::span<const ProfileFeature::Action> allFeatureActions() { return featureActionCases; }

std::string_view rawValue(DocumentationLink::Kind kind) { return documentationKinds.rawValue(kind); }
std::string_view title(DocumentationLink::Kind kind) { return documentationKinds.title(kind); }
std::optional<DocumentationLink::Kind> documentationKindFromRaw(std::string_view raw) {
  return documentationKinds.fromRaw(raw);
}
std::span<const DocumentationLink::Kind> allDocumentationKinds() { return documentationKindCases; }

std::string_view rawValue(SDKResearch::Answer answer) { return sdkAnswers.rawValue(answer); }
std::string_view title(SDKResearch::Answer answer) { return sdkAnswers.title(answer); }
std::optional<SDKResearch::Answer> sdkAnswerFromRaw(std::string_view raw) { return sdkAnswers.fromRaw(raw); }
std::span<const SDKResearch::Answer> allSDKAnswers() { return sdkAnswerCases; }

// MARK: - Interfaces and endpoints

std::string InterfaceDefinition::id() const { return fmt::format("{}.{}", number, alternateSetting); }

nlohmann::json EndpointDefinition::toJSON() const {
  nlohmann::json o = nlohmann::json::object();
  o["address"] = address;
  o["type"] = json::toJSON(type);
  o["maxPacketSize"] = maxPacketSize;
  o["interval"] = interval;
  o["purpose"] = profile_json::text(purpose);
  return o;
}

EndpointDefinition EndpointDefinition::fromJSON(const json::In& in) {
  profile_json::requireObject(in);
  EndpointDefinition e;
  e.address = in["address"].integer<std::uint8_t>();
  e.type = json::readTransferType(in["type"]);
  e.maxPacketSize = in["maxPacketSize"].int64();
  e.interval = in["interval"].int64();
  e.purpose = in["purpose"].string();
  return e;
}

nlohmann::json InterfaceDefinition::toJSON() const {
  nlohmann::json o = nlohmann::json::object();
  o["number"] = number;
  o["alternateSetting"] = alternateSetting;
  o["interfaceClass"] = interfaceClass;
  o["interfaceSubClass"] = interfaceSubClass;
  o["interfaceProtocol"] = interfaceProtocol;
  o["purpose"] = profile_json::text(purpose);
  o["endpoints"] = profile_json::writeList(endpoints, [](const EndpointDefinition& e) { return e.toJSON(); });
  return o;
}

InterfaceDefinition InterfaceDefinition::fromJSON(const json::In& in) {
  profile_json::requireObject(in);
  InterfaceDefinition i;
  i.number = in["number"].int64();
  i.alternateSetting = in["alternateSetting"].int64();
  i.interfaceClass = in["interfaceClass"].integer<std::uint8_t>();
  i.interfaceSubClass = in["interfaceSubClass"].integer<std::uint8_t>();
  i.interfaceProtocol = in["interfaceProtocol"].integer<std::uint8_t>();
  i.purpose = in["purpose"].string();
  i.endpoints = profile_json::readList(in["endpoints"], [](const json::In& v) { return EndpointDefinition::fromJSON(v); });
  return i;
}

// MARK: - Features

nlohmann::json ProfileFeature::toJSON() const {
  nlohmann::json o = nlohmann::json::object();
  o["id"] = id.text();
  o["kind"] = featureKinds.toJSON(kind);
  o["name"] = profile_json::text(name);
  o["actions"] = writeUUIDs(actions, [](Action a) { return std::string(featureActions.rawValue(a)); });
  o["colorCommands"] = writeUUIDs(colorCommands, [](const std::string& colour) { return validUTF8(colour); });
  o["brightnessCommands"] = writeUUIDs(brightnessCommands, [](std::int64_t level) { return fmt::to_string(level); });
  if (decoderID) o["decoderID"] = decoderID->text();
  o["minimumToggleIntervalMs"] = minimumToggleIntervalMs;
  o["note"] = profile_json::text(note);
  return o;
}

ProfileFeature ProfileFeature::fromJSON(const json::In& in) {
  profile_json::requireObject(in);
  const auto readUUID = [](const json::In& v) { return json::readUUID(v); };
  ProfileFeature f;
  f.id = json::readUUID(in["id"]);
  f.kind = featureKinds.read(in["kind"]);
  f.name = in["name"].string();
  f.actions = readMapping<Action, UUID>(
      in["actions"], [](std::string_view name) { return featureActions.fromRaw(name); }, readUUID, "a feature action");
  f.colorCommands = readMapping<std::string, UUID>(
      in["colorCommands"], [](std::string_view name) { return std::optional<std::string>(name); }, readUUID,
      "a colour");
  f.brightnessCommands =
      readMapping<std::int64_t, UUID>(in["brightnessCommands"], decimalKey, readUUID, "a decimal brightness level");
  if (const auto v = in.optional("decoderID")) f.decoderID = json::readUUID(*v);
  f.minimumToggleIntervalMs = in["minimumToggleIntervalMs"].int64();
  f.note = in["note"].string();
  return f;
}

// MARK: - Safety policy, documentation, SDK research

nlohmann::json SafetyPolicy::toJSON() const {
  nlohmann::json o = nlohmann::json::object();
  o["isBiometricDevice"] = isBiometricDevice;
  o["allowPayloadCapture"] = allowPayloadCapture;
  o["allowCommands"] = allowCommands;
  o["minimumCommandIntervalMs"] = minimumCommandIntervalMs;
  o["maximumSafetyClass"] = json::toJSON(maximumSafetyClass);
  return o;
}

SafetyPolicy SafetyPolicy::fromJSON(const json::In& in) {
  profile_json::requireObject(in);
  SafetyPolicy p;
  p.isBiometricDevice = in["isBiometricDevice"].boolean();
  p.allowPayloadCapture = in["allowPayloadCapture"].boolean();
  p.allowCommands = in["allowCommands"].boolean();
  p.minimumCommandIntervalMs = in["minimumCommandIntervalMs"].int64();
  p.maximumSafetyClass = json::readSafetyClass(in["maximumSafetyClass"]);
  return p;
}

nlohmann::json DocumentationLink::toJSON() const {
  nlohmann::json o = nlohmann::json::object();
  o["id"] = id.text();
  o["kind"] = documentationKinds.toJSON(kind);
  o["title"] = profile_json::text(title);
  o["url"] = profile_json::text(url);
  return o;
}

DocumentationLink DocumentationLink::fromJSON(const json::In& in) {
  profile_json::requireObject(in);
  DocumentationLink l;
  l.id = json::readUUID(in["id"]);
  l.kind = documentationKinds.read(in["kind"]);
  l.title = in["title"].string();
  l.url = in["url"].string();
  return l;
}

nlohmann::json SDKResearch::toJSON() const {
  nlohmann::json o = nlohmann::json::object();
  o["officialSDKAvailable"] = sdkAnswers.toJSON(officialSDKAvailable);
  o["sdkName"] = profile_json::text(sdkName);
  o["supportedOperatingSystems"] = profile_json::text(supportedOperatingSystems);
  o["macOSSupported"] = sdkAnswers.toJSON(macOSSupported);
  o["publicProtocolSpecification"] = sdkAnswers.toJSON(publicProtocolSpecification);
  o["licenseNotes"] = profile_json::text(licenseNotes);
  return o;
}

SDKResearch SDKResearch::fromJSON(const json::In& in) {
  profile_json::requireObject(in);
  SDKResearch s;
  s.officialSDKAvailable = sdkAnswers.read(in["officialSDKAvailable"]);
  s.sdkName = in["sdkName"].string();
  s.supportedOperatingSystems = in["supportedOperatingSystems"].string();
  s.macOSSupported = sdkAnswers.read(in["macOSSupported"]);
  s.publicProtocolSpecification = sdkAnswers.read(in["publicProtocolSpecification"]);
  s.licenseNotes = in["licenseNotes"].string();
  return s;
}

// MARK: - Hashing

std::size_t hashValue(const EndpointDefinition& e) {
  Hasher h;
  h.add(e.address);
  h.add(static_cast<std::uint64_t>(e.type));
  h.addSigned(e.maxPacketSize);
  h.addSigned(e.interval);
  h.addText(e.purpose);
  return h.value();
}

std::size_t hashValue(const InterfaceDefinition& i) {
  Hasher h;
  h.addSigned(i.number);
  h.addSigned(i.alternateSetting);
  h.add(i.interfaceClass);
  h.add(i.interfaceSubClass);
  h.add(i.interfaceProtocol);
  h.addText(i.purpose);
  h.add(i.endpoints.size());
  for (const auto& e : i.endpoints) h.add(hashValue(e));
  return h.value();
}

std::size_t hashValue(const ProfileFeature& f) {
  Hasher h;
  const auto addUUID = [&h](const UUID& u) { h.add(std::hash<UUID>{}(u)); };
  addUUID(f.id);
  h.add(static_cast<std::uint64_t>(f.kind));
  h.addText(f.name);
  h.add(f.actions.size());
  for (const auto& [action, command] : f.actions) {
    h.add(static_cast<std::uint64_t>(action));
    addUUID(command);
  }
  h.add(f.colorCommands.size());
  for (const auto& [colour, command] : f.colorCommands) {
    h.addText(colour);
    addUUID(command);
  }
  h.add(f.brightnessCommands.size());
  for (const auto& [level, command] : f.brightnessCommands) {
    h.addSigned(level);
    addUUID(command);
  }
  h.add(f.decoderID ? 1 : 0);
  if (f.decoderID) addUUID(*f.decoderID);
  h.addSigned(f.minimumToggleIntervalMs);
  h.addText(f.note);
  return h.value();
}

std::size_t hashValue(const SafetyPolicy& p) {
  Hasher h;
  h.add(p.isBiometricDevice ? 1 : 0);
  h.add(p.allowPayloadCapture ? 1 : 0);
  h.add(p.allowCommands ? 1 : 0);
  h.addSigned(p.minimumCommandIntervalMs);
  h.add(static_cast<std::uint64_t>(p.maximumSafetyClass));
  return h.value();
}

std::size_t hashValue(const DocumentationLink& l) {
  Hasher h;
  h.add(std::hash<UUID>{}(l.id));
  h.add(static_cast<std::uint64_t>(l.kind));
  h.addText(l.title);
  h.addText(l.url);
  return h.value();
}

std::size_t hashValue(const SDKResearch& s) {
  Hasher h;
  h.add(static_cast<std::uint64_t>(s.officialSDKAvailable));
  h.addText(s.sdkName);
  h.addText(s.supportedOperatingSystems);
  h.add(static_cast<std::uint64_t>(s.macOSSupported));
  h.add(static_cast<std::uint64_t>(s.publicProtocolSpecification));
  h.addText(s.licenseNotes);
  return h.value();
}

}  // namespace pollwick
