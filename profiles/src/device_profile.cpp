#include "pollwick/profiles/device_profile.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include <fmt/format.h>
#include "pollwick/core/json_impl.hpp"

#include "pollwick/core/hasher.hpp"
#include "profile_json.hpp"

namespace pollwick {

// MARK: - Errors

std::string ProfileError::message() const {
  switch (kind) {
    case Kind::notAProfile: return "The file isn't a Pollwick device profile.";
    case Kind::newerFormat:
      return fmt::format("The profile uses format version {}, which is newer than this version of Pollwick.", version);
  }
  return {};
}

// MARK: - The record

DeviceProfile DeviceProfile::make(UUID id, std::string name, std::string manufacturer, std::uint16_t vendorID,
                                  std::uint16_t productID, std::vector<std::uint16_t> supportedRevisions,
                                  std::vector<InterfaceDefinition> interfaces, std::string protocolDefinition,
                                  std::vector<ProfileFeature> features, std::vector<CommandDefinition> commands,
                                  std::vector<ResponseDecoder> decoders, SafetyPolicy safety,
                                  std::vector<DocumentationLink> documentation, SDKResearch sdk, std::string author,
                                  Date now) {
  DeviceProfile p;
  p.id = id;
  p.revision = 1;
  p.name = std::move(name);
  p.manufacturer = std::move(manufacturer);
  p.vendorID = vendorID;
  p.productID = productID;
  p.supportedRevisions = std::move(supportedRevisions);
  p.interfaces = std::move(interfaces);
  p.protocolDefinition = std::move(protocolDefinition);
  p.features = std::move(features);
  p.commands = std::move(commands);
  p.decoders = std::move(decoders);
  p.safety = safety;
  p.documentation = std::move(documentation);
  p.sdk = std::move(sdk);
  p.author = std::move(author);
  p.changeLog = {ChangeEntry{1, now, "Created"}};
  p.updatedAt = now;
  return p;
}

std::string DeviceProfile::vidPidText() const { return fmt::format("{:04X}:{:04X}", vendorID, productID); }

std::optional<CommandDefinition> DeviceProfile::command(const std::optional<UUID>& wanted) const {
  if (!wanted) return std::nullopt;
  for (const CommandDefinition& c : commands) {
    if (c.id == *wanted) return c;
  }
  return std::nullopt;
}

std::optional<ResponseDecoder> DeviceProfile::decoder(const std::optional<UUID>& wanted) const {
  if (!wanted) return std::nullopt;
  for (const ResponseDecoder& d : decoders) {
    if (d.id == *wanted) return d;
  }
  return std::nullopt;
}

void DeviceProfile::recordChange(std::string_view note, Date now) {
  if (revision < std::numeric_limits<std::int64_t>::max()) ++revision;
  updatedAt = now;
  changeLog.push_back(ChangeEntry{revision, now, std::string(note)});
}

DeviceProfile DeviceProfile::withoutOwnSafety() const {
  DeviceProfile taken = *this;
  taken.safety = SafetyPolicy{};
  for (CommandDefinition& command : taken.commands) command.safety = std::max(command.safety, SafetyClass::stateChanging);
  return taken;
}

DeviceProfile DeviceProfile::received(std::string_view note, Date now) const {
  DeviceProfile taken = withoutOwnSafety();
  for (CommandDefinition& command : taken.commands) {
    if (allowsSending(command.verification)) command.changeStatus(VerificationStatus::candidate, note, now);
  }
  return taken;
}

// MARK: - The file

nlohmann::json DeviceProfile::toJSON(DateForm dates) const {
  using profile_json::text;
  using profile_json::writeList;
  nlohmann::json o = nlohmann::json::object();
  o["format"] = text(format);
  o["formatVersion"] = formatVersion;
  o["id"] = id.text();
  o["revision"] = revision;
  o["name"] = text(name);
  o["manufacturer"] = text(manufacturer);
  o["vendorID"] = vendorID;
  o["productID"] = productID;
  o["supportedRevisions"] = profile_json::writeIntegers(supportedRevisions);
  o["interfaces"] = writeList(interfaces, [](const InterfaceDefinition& i) { return i.toJSON(); });
  o["protocolDefinition"] = text(protocolDefinition);
  o["features"] = writeList(features, [](const ProfileFeature& f) { return f.toJSON(); });
  o["commands"] = writeList(commands, [dates](const CommandDefinition& c) { return c.toJSON(dates); });
  o["decoders"] = writeList(decoders, [](const ResponseDecoder& d) { return d.toJSON(); });
  o["safety"] = safety.toJSON();
  o["documentation"] = writeList(documentation, [](const DocumentationLink& l) { return l.toJSON(); });
  o["sdk"] = sdk.toJSON();
  o["author"] = text(author);
  o["changeLog"] = writeList(changeLog, [dates](const ChangeEntry& e) {
    nlohmann::json entry = nlohmann::json::object();
    entry["revision"] = e.revision;
    entry["date"] = json::writeDate(e.date, dates);
    entry["note"] = text(e.note);
    return entry;
  });
  o["updatedAt"] = json::writeDate(updatedAt, dates);
  return o;
}

DeviceProfile DeviceProfile::fromJSON(const json::In& in, DateForm dates) {
  using profile_json::readList;
  profile_json::requireObject(in);
  DeviceProfile p;
  p.format = in["format"].string();
  p.formatVersion = in["formatVersion"].int64();
  p.id = json::readUUID(in["id"]);
  p.revision = in["revision"].int64();
  p.name = in["name"].string();
  p.manufacturer = in["manufacturer"].string();
  p.vendorID = in["vendorID"].integer<std::uint16_t>();
  p.productID = in["productID"].integer<std::uint16_t>();
  p.supportedRevisions = profile_json::readIntegers<std::uint16_t>(in["supportedRevisions"]);
  p.interfaces = readList(in["interfaces"], [](const json::In& v) { return InterfaceDefinition::fromJSON(v); });
  p.protocolDefinition = in["protocolDefinition"].string();
  p.features = readList(in["features"], [](const json::In& v) { return ProfileFeature::fromJSON(v); });
  p.commands = readList(in["commands"], [dates](const json::In& v) { return CommandDefinition::fromJSON(v, dates); });
  p.decoders = readList(in["decoders"], [](const json::In& v) { return ResponseDecoder::fromJSON(v); });
  p.safety = SafetyPolicy::fromJSON(in["safety"]);
  p.documentation = readList(in["documentation"], [](const json::In& v) { return DocumentationLink::fromJSON(v); });
  p.sdk = SDKResearch::fromJSON(in["sdk"]);
  p.author = in["author"].string();
  p.changeLog = readList(in["changeLog"], [dates](const json::In& v) {
    profile_json::requireObject(v);
    ChangeEntry e;
    e.revision = v["revision"].int64();
    e.date = json::readDate(v["date"], dates);
    e.note = v["note"].string();
    return e;
  });
  p.updatedAt = json::readDate(in["updatedAt"], dates);
  return p;
}

Bytes DeviceProfile::encoded() const {
  const std::string written = json::write(toJSON(), {.pretty = true, .escapeSlashes = true});
  return Bytes(written.begin(), written.end());
}

DeviceProfile DeviceProfile::decode(ByteSpan bytes) {
  return decode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

DeviceProfile DeviceProfile::decode(std::string_view text) {
  const json::Tree document = json::parseTree(text);
  DeviceProfile profile = fromJSON(json::In(document));
  if (profile.format != formatTag) fail(ProfileError::notAProfile());
  if (profile.formatVersion > currentVersion) fail(ProfileError::newerFormat(profile.formatVersion));
  return profile;
}

// MARK: - Hashing

std::size_t hashValue(const ProfileError& e) {
  Hasher h;
  h.add(static_cast<std::uint64_t>(e.kind));
  h.addSigned(e.version);
  return h.value();
}

std::size_t hashValue(const DeviceProfile::ChangeEntry& e) {
  Hasher h;
  h.addSigned(e.revision);
  h.addDouble(e.date.sinceReferenceDate);
  h.addText(e.note);
  return h.value();
}

std::size_t hashValue(const DeviceProfile& p) {
  Hasher h;
  const auto addAll = [&h](const auto& list) {
    h.add(list.size());
    for (const auto& item : list) h.add(hashValue(item));
  };
  h.addText(p.format);
  h.addSigned(p.formatVersion);
  h.add(hashValue(p.id));
  h.addSigned(p.revision);
  h.addText(p.name);
  h.addText(p.manufacturer);
  h.add(p.vendorID);
  h.add(p.productID);
  h.add(p.supportedRevisions.size());
  for (std::uint16_t r : p.supportedRevisions) h.add(r);
  addAll(p.interfaces);
  h.addText(p.protocolDefinition);
  addAll(p.features);
  addAll(p.commands);
  addAll(p.decoders);
  h.add(hashValue(p.safety));
  addAll(p.documentation);
  h.add(hashValue(p.sdk));
  h.addText(p.author);
  addAll(p.changeLog);
  h.addDouble(p.updatedAt.sinceReferenceDate);
  return h.value();
}

}  // namespace pollwick
