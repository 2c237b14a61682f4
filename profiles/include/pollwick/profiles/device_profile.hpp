#pragma once

// Everything known about one USB device model, and its file: one JSON
// document ("pollwick.profile", version 1) in files with the extension
// "pollwickprofile".

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "pollwick/core/bytes/byte_reader.hpp"
#include "pollwick/core/date.hpp"
#include "pollwick/core/failure.hpp"
#include "pollwick/core/json.hpp"
#include "pollwick/core/uuid.hpp"
#include "pollwick/profiles/command_definition.hpp"
#include "pollwick/profiles/profile_parts.hpp"
#include "pollwick/profiles/response_decoder.hpp"

namespace pollwick {

// The profile reader's own refusals, for documents that have the full shape
// of a profile.
struct ProfileError {
  enum class Kind { notAProfile, newerFormat };

  Kind kind = Kind::notAProfile;
  std::int64_t version = 0;  // newerFormat: the version found

  static ProfileError notAProfile() { return {Kind::notAProfile, 0}; }
  static ProfileError newerFormat(std::int64_t version) { return {Kind::newerFormat, version}; }

  // "The file isn't a Pollwick device profile." / "The profile uses format
  // version 2, which is newer than this version of Pollwick."
  std::string message() const;
  std::string description() const { return message(); }

  friend bool operator==(const ProfileError&, const ProfileError&) = default;
};

using ProfileFailure = Failure<ProfileError>;

struct DeviceProfile {
  // One line of the change log.
  struct ChangeEntry {
    std::int64_t revision = 0;  // the revision the change produced
    Date date;
    std::string note;

    friend bool operator==(const ChangeEntry&, const ChangeEntry&) = default;
  };

  static constexpr std::string_view formatTag = "pollwick.profile";
  static constexpr std::int64_t currentVersion = 1;
  static constexpr std::string_view fileExtension = "pollwickprofile";

  std::string format{formatTag};
  std::int64_t formatVersion = currentVersion;
  UUID id;
  std::int64_t revision = 1;
  std::string name;
  std::string manufacturer;
  std::uint16_t vendorID = 0;
  std::uint16_t productID = 0;
  // bcdDevice values the commands are known to fit; a command's own list
  // takes precedence, and with both empty the release is not checked.
  std::vector<std::uint16_t> supportedRevisions;
  std::vector<InterfaceDefinition> interfaces;
  std::string protocolDefinition;  // free multi-line text
  std::vector<ProfileFeature> features;
  std::vector<CommandDefinition> commands;
  std::vector<ResponseDecoder> decoders;
  SafetyPolicy safety;
  std::vector<DocumentationLink> documentation;
  SDKResearch sdk;
  std::string author;
  std::vector<ChangeEntry> changeLog;  // oldest first
  Date updatedAt;

  // A new profile: revision 1, this format and version, and one change entry
  // (1, now, "Created"); `updatedAt` is `now`.
  static DeviceProfile make(UUID id, std::string name, std::string manufacturer, std::uint16_t vendorID,
                            std::uint16_t productID, std::vector<std::uint16_t> supportedRevisions,
                            std::vector<InterfaceDefinition> interfaces, std::string protocolDefinition,
                            std::vector<ProfileFeature> features, std::vector<CommandDefinition> commands,
                            std::vector<ResponseDecoder> decoders, SafetyPolicy safety,
                            std::vector<DocumentationLink> documentation, SDKResearch sdk, std::string author,
                            Date now = Date::now());

  // "04A4:005B".
  std::string vidPidText() const;
  // The first command (decoder) with that id; nothing for no id or no match.
  std::optional<CommandDefinition> command(const std::optional<UUID>& id) const;
  std::optional<ResponseDecoder> decoder(const std::optional<UUID>& id) const;

  // Raises the revision by one, sets `updatedAt` to `now` and appends an
  // entry (new revision, `now`, the note as given). A revision already at
  // the largest value stays there.
  void recordChange(std::string_view note, Date now = Date::now());

  // The profile as this computer takes it from another device (a Remote Lab
  // client): it brings no safety policy of its own (the strictest,
  // `SafetyPolicy{}`, until the user sets one here), no command is judged
  // less dangerous than State Changing (a declared class can only raise
  // that), and every command that could be sent is lowered to Candidate
  // with `note` in its history, so nothing of it passes the command gate
  // until the user verifies it on this computer.
  DeviceProfile received(std::string_view note, Date now = Date::now()) const;
  // The profile without a safety of its own, as anything from outside
  // (a file, another device) comes in: the strictest policy and no command
  // judged less dangerous than State Changing, until the user sets them
  // here.
  DeviceProfile withoutOwnSafety() const;

  // The profile file: pretty-printed, keys sorted by byte order at every
  // level, "/" written as "\/", dates as ISO-8601 in whole seconds, absent
  // optional members left out. Written as held (format and version
  // included); writing what was read gives the same bytes again.
  Bytes encoded() const;
  // Reads a profile file, in this order: the whole document by the strict
  // rules (anything missing, null, mistyped or out of range throws
  // json::JSONFailure naming the key path; unknown members are ignored),
  // then the format tag (ProfileFailure notAProfile), then the version
  // (2 or more: ProfileFailure newerFormat; 1, 0 and below are accepted).
  // The profile comes back as written, without any cross-checks.
  static DeviceProfile decode(ByteSpan bytes);
  static DeviceProfile decode(std::string_view text);

  // The document tree, without and before the header checks. Dates (the
  // change log's, `updatedAt`, the commands') in `dates`: ISO 8601 as in the
  // file, or seconds since 2001 for a profile carried inside a Remote Lab
  // message.
  nlohmann::json toJSON(DateForm dates = DateForm::iso8601) const;
  static DeviceProfile fromJSON(const json::In& in, DateForm dates = DateForm::iso8601);

  friend bool operator==(const DeviceProfile&, const DeviceProfile&) = default;
};

std::size_t hashValue(const ProfileError& e);
std::size_t hashValue(const DeviceProfile::ChangeEntry& e);
std::size_t hashValue(const DeviceProfile& p);

}  // namespace pollwick

template <>
struct std::hash<pollwick::ProfileError> {
  std::size_t operator()(const pollwick::ProfileError& e) const { return pollwick::hashValue(e); }
};
template <>
struct std::hash<pollwick::DeviceProfile> {
  std::size_t operator()(const pollwick::DeviceProfile& p) const { return pollwick::hashValue(p); }
};
