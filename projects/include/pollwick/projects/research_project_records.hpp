#pragma once

// The records of a research project package: the item kinds, the manifest
// ("pollwick.project" 1.0) with its items, the writer lock's record and a
// migration step of the manifest's format.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "pollwick/core/bytes/byte_reader.hpp"
#include "pollwick/core/date.hpp"
#include "pollwick/core/uuid.hpp"

namespace pollwick {

// What an item of a project is. Its raw value is also the name of the
// item's folder in the package; the order of the cases is the order in which
// the folders are scanned.
enum class ResearchItemKind { captures, snapshots, discovery, notes, annotations, results, attachments };

// "captures", "snapshots", …: the kind's JSON value and folder name.
std::string_view rawValue(ResearchItemKind kind);
// "Captures", "Device Snapshots", "Discovery Sessions", "Notes",
// "Annotations", "Test Results", "Attachments".
std::string_view title(ResearchItemKind kind);
// True for discovery, notes and annotations: their content may be replaced.
// The other kinds are evidence, added or removed but never changed.
bool isEditable(ResearchItemKind kind);
// The extension a new item's file gets when its name has none:
// "pollwickcapture", "json", "pollwickdiscovery", "md", "json", "json", "bin".
std::string_view defaultExtension(ResearchItemKind kind);
// Exactly one of the seven raw values; nothing for any other text.
std::optional<ResearchItemKind> researchItemKindFromRaw(std::string_view raw);
// The seven kinds in declaration order.
std::vector<ResearchItemKind> allResearchItemKinds();

// One item of the manifest.
struct ResearchProjectItem {
  UUID id;
  ResearchItemKind kind = ResearchItemKind::attachments;
  // The item's file relative to the package folder, components joined by
  // "/", beginning with the kind's folder name.
  std::string path;
  std::string displayName;
  // SHA-256 of the file as 64 lower-case hexadecimal digits.
  std::string sha256;
  std::int64_t byteCount = 0;
  Date addedAt;
  Date modifiedAt;
  // The file name the path was made from.
  std::optional<std::string> originalFileName;
  // What the content check found ("pcapng", "markdown", a format tag);
  // none for attachments.
  std::optional<std::string> contentFormat;

  friend bool operator==(const ResearchProjectItem&, const ResearchProjectItem&) = default;
};

// The manifest: the one record of what belongs to a project.
struct ResearchProjectManifest {
  static constexpr std::string_view formatTag = "pollwick.project";
  static constexpr std::int64_t supportedFormatVersion = 1;
  static constexpr std::int64_t supportedMinorVersion = 0;

  std::string format{formatTag};
  std::int64_t formatVersion = supportedFormatVersion;
  std::int64_t formatMinorVersion = supportedMinorVersion;
  UUID id;
  std::string title;
  std::vector<std::string> tags;  // in their given order
  Date createdAt;
  Date modifiedAt;  // the last successful save
  // Name and version of the program that created the project.
  std::string generator;
  // 1 for a new project; one more with every successful save.
  std::int64_t saveGeneration = 1;
  // In the order they were added: the order items are listed and checked in.
  std::vector<ResearchProjectItem> items;

  // A new project's manifest: this format and version, created and modified
  // at `date`, generation 1, no items.
  static ResearchProjectManifest make(UUID id, std::string title, std::vector<std::string> tags, Date date,
                                      std::string generator);

  // The manifest file: one JSON object, pretty-printed, keys sorted at every
  // level, dates as ISO-8601 text in whole seconds (a fraction is lost),
  // UUIDs in upper case, every "/" written as "\/". An item's
  // originalFileName and contentFormat are left out when absent. Throws
  // json::JSONFailure (invalidValue) when a text is not valid UTF-8 or a date
  // is not finite; nothing is produced then.
  Bytes encoded() const;

  // Reads a manifest file's bytes whatever its versions say (the version
  // rules belong to ResearchProject::readManifest). Throws json::JSONFailure
  // when they are not JSON, a key is missing or null, a value has the wrong
  // type, a date has another form (a fraction of a second included), a UUID
  // or a kind is not one; keys it does not know are ignored.
  static ResearchProjectManifest decode(ByteSpan bytes);

  friend bool operator==(const ResearchProjectManifest&, const ResearchProjectManifest&) = default;
};

// The writer lock, held in ".pollwick-lock.json" while a session edits the
// package.
struct ProjectLockInfo {
  UUID sessionID;
  std::int32_t processID = 0;
  std::string hostName;
  std::string generator;
  Date createdAt;

  // Compact JSON, dates as ISO-8601 text, UUIDs in upper case.
  Bytes encoded() const;
  // Every key is required. Throws json::JSONFailure.
  static ProjectLockInfo decode(ByteSpan bytes);

  friend bool operator==(const ProjectLockInfo&, const ProjectLockInfo&) = default;
};

// What opening a package found and did about a save that was interrupted.
struct ProjectRecovery {
  // No journal was found.
  struct None {
    bool operator==(const None&) const = default;
  };
  // A journal was found while opening for viewing; nothing was changed.
  struct InterruptedSaveFound {
    bool operator==(const InterruptedSaveFound&) const = default;
  };
  // The save was finished: the package is at `generation`.
  struct CompletedInterruptedSave {
    std::int64_t generation = 0;
    bool operator==(const CompletedInterruptedSave&) const = default;
  };
  // The save was undone: the package is at `restoredGeneration`, and the
  // content files it had written (paths relative to the package, in journal
  // order) were set aside below ".recovered/<time>/". A journal that could
  // not be of a save of this package's manifests was moved aside instead,
  // under the name `journalSetAside`, and nothing else was changed.
  struct RolledBackInterruptedSave {
    std::int64_t restoredGeneration = 0;
    std::vector<std::string> movedFiles;
    std::optional<std::string> journalSetAside;
    bool operator==(const RolledBackInterruptedSave&) const = default;
  };
  using Case = std::variant<None, InterruptedSaveFound, CompletedInterruptedSave, RolledBackInterruptedSave>;

  Case value;

  template <class C>
  const C* as() const {
    return std::get_if<C>(&value);
  }
  bool operator==(const ProjectRecovery&) const = default;
};

// One step of a manifest's format: the bytes of a manifest file of version
// `fromVersion` to those of version `fromVersion` + 1. A step that cannot
// migrate throws an error of its own, which the reading passes on.
struct ResearchProjectMigration {
  std::int64_t fromVersion = 0;
  std::function<Bytes(ByteSpan)> migrate;
};

std::size_t hashValue(const ResearchProjectItem& item);
std::size_t hashValue(const ResearchProjectManifest& manifest);
std::size_t hashValue(const ProjectLockInfo& lock);

}  // namespace pollwick

template <>
struct std::hash<pollwick::ResearchProjectItem> {
  std::size_t operator()(const pollwick::ResearchProjectItem& i) const { return pollwick::hashValue(i); }
};
template <>
struct std::hash<pollwick::ResearchProjectManifest> {
  std::size_t operator()(const pollwick::ResearchProjectManifest& m) const { return pollwick::hashValue(m); }
};
template <>
struct std::hash<pollwick::ProjectLockInfo> {
  std::size_t operator()(const pollwick::ProjectLockInfo& l) const { return pollwick::hashValue(l); }
};
