#pragma once

// The findings of a project's integrity check and the one error type of the
// research project store, with the texts users read.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "pollwick/core/failure.hpp"
#include "pollwick/core/uuid.hpp"
#include "pollwick/projects/research_project_records.hpp"

namespace pollwick {

// One finding about a package.
struct ProjectIntegrityIssue {
  // The file has another length than the manifest says.
  struct SizeMismatch {
    std::int64_t expected = 0;  // the manifest's byteCount
    std::int64_t actual = 0;    // the file's length
    bool operator==(const SizeMismatch&) const = default;
  };
  // Same length, other content.
  struct HashMismatch {
    std::string expected;  // sha256 as the manifest stores it
    std::string actual;    // the file's SHA-256, lower case
    bool operator==(const HashMismatch&) const = default;
  };
  // The file exists but could not be read.
  struct Unreadable {
    std::string text;  // the file system's description of the failure
    bool operator==(const Unreadable&) const = default;
  };
  // No file at the item's location.
  struct MissingFile {
    bool operator==(const MissingFile&) const = default;
  };
  // The path breaks the path rules (it leaves its folder, or passes through
  // a symbolic link); the entry is ignored.
  struct UnsafePath {
    bool operator==(const UnsafePath&) const = default;
  };
  // The item repeats the path or the id of an earlier item.
  struct DuplicateEntry {
    bool operator==(const DuplicateEntry&) const = default;
  };
  // A file in an item folder that no item names (not part of the project).
  struct UntrackedFile {
    bool operator==(const UntrackedFile&) const = default;
  };

  using Kind = std::variant<SizeMismatch, HashMismatch, Unreadable, MissingFile, UnsafePath, DuplicateEntry,
                            UntrackedFile>;

  Kind kind;
  // The item's path as the manifest gives it; for an untracked file its path
  // relative to the package folder.
  std::string path;
  // The item the finding is about; none for an untracked file or a write
  // path without an item.
  std::optional<UUID> itemID;

  bool isUntrackedFile() const { return std::holds_alternative<UntrackedFile>(kind); }
  template <class K>
  const K* as() const {
    return std::get_if<K>(&kind);
  }

  // The one-line text: the path, then what is wrong, for example
  // "captures/x.bin: the file is missing.".
  std::string description() const;

  bool operator==(const ProjectIntegrityIssue&) const = default;
};

// The findings of one verification of a package against a manifest.
struct ProjectVerification {
  // Items in the manifest verified, repeated ones included.
  std::int64_t checkedItems = 0;
  std::vector<ProjectIntegrityIssue> issues;

  // True when every finding is an untracked file: such files are not part of
  // the project, so they never make it unhealthy.
  bool isHealthy() const;
  // The item ids of the findings that are not untracked files.
  std::set<UUID> problemItemIDs() const;

  bool operator==(const ProjectVerification&) const = default;
};

// The error of the research project store: its case with the facts it
// carries.
struct ResearchProjectError {
  // A folder or file of that name (the last path component) already exists.
  struct AlreadyExists {
    std::string name;
    bool operator==(const AlreadyExists&) const = default;
  };
  // The location (its last path component) is not a project package.
  struct NotAProjectPackage {
    std::string name;
    bool operator==(const NotAProjectPackage&) const = default;
  };
  struct ManifestDamaged {
    std::string reason;
    // "manifest.previous.json" can be read and restored.
    bool previousAvailable = false;
    bool operator==(const ManifestDamaged&) const = default;
  };
  // The manifest's format tag is another one.
  struct NotAProject {
    std::string format;
    bool operator==(const NotAProject&) const = default;
  };
  struct NewerMajorVersion {
    std::int64_t version = 0;
    bool operator==(const NewerMajorVersion&) const = default;
  };
  // No migration from the manifest's stored format version.
  struct NoMigration {
    std::int64_t from = 0;
    bool operator==(const NoMigration&) const = default;
  };
  struct ReadOnly {
    std::string reason;
    bool operator==(const ReadOnly&) const = default;
  };
  // Another session holds the writer lock.
  struct Locked {
    ProjectLockInfo holder;
    bool operator==(const Locked&) const = default;
  };
  struct ItemNotFound {
    UUID id;
    bool operator==(const ItemNotFound&) const = default;
  };
  // The item's kind is evidence and cannot be replaced.
  struct NotEditable {
    ResearchItemKind kind = ResearchItemKind::captures;
    bool operator==(const NotEditable&) const = default;
  };
  // The content check refused a file for the kind.
  struct InvalidContent {
    ResearchItemKind kind = ResearchItemKind::captures;
    std::string reason;
    bool operator==(const InvalidContent&) const = default;
  };
  struct Integrity {
    std::vector<ProjectIntegrityIssue> issues;
    bool operator==(const Integrity&) const = default;
  };
  struct InvalidName {
    std::string name;
    bool operator==(const InvalidName&) const = default;
  };
  struct ExportUnavailable {
    std::string reason;
    bool operator==(const ExportUnavailable&) const = default;
  };
  struct ManifestMissing {
    bool operator==(const ManifestMissing&) const = default;
  };
  // The folder chosen for a new package is one the store keeps for itself:
  // the staging notes folder, or a staging folder (which a sweep removes
  // with everything in it).
  struct ReservedFolder {
    bool operator==(const ReservedFolder&) const = default;
  };

  // The cases, in the order of `Case`'s alternatives.
  enum class Kind {
    alreadyExists,
    notAProjectPackage,
    manifestDamaged,
    notAProject,
    newerMajorVersion,
    noMigration,
    readOnly,
    locked,
    itemNotFound,
    notEditable,
    invalidContent,
    integrity,
    invalidName,
    exportUnavailable,
    manifestMissing,
    reservedFolder,
  };
  using Case = std::variant<AlreadyExists, NotAProjectPackage, ManifestDamaged, NotAProject, NewerMajorVersion,
                            NoMigration, ReadOnly, Locked, ItemNotFound, NotEditable, InvalidContent, Integrity,
                            InvalidName, ExportUnavailable, ManifestMissing, ReservedFolder>;

  Case value;

  static ResearchProjectError alreadyExists(std::string name) { return {AlreadyExists{std::move(name)}}; }
  static ResearchProjectError notAProjectPackage(std::string name) { return {NotAProjectPackage{std::move(name)}}; }
  static ResearchProjectError manifestDamaged(std::string reason, bool previousAvailable) {
    return {ManifestDamaged{std::move(reason), previousAvailable}};
  }
  static ResearchProjectError notAProject(std::string format) { return {NotAProject{std::move(format)}}; }
  static ResearchProjectError newerMajorVersion(std::int64_t version) { return {NewerMajorVersion{version}}; }
  static ResearchProjectError noMigration(std::int64_t from) { return {NoMigration{from}}; }
  static ResearchProjectError readOnly(std::string reason) { return {ReadOnly{std::move(reason)}}; }
  static ResearchProjectError locked(ProjectLockInfo holder) { return {Locked{std::move(holder)}}; }
  static ResearchProjectError itemNotFound(UUID id) { return {ItemNotFound{id}}; }
  static ResearchProjectError notEditable(ResearchItemKind kind) { return {NotEditable{kind}}; }
  static ResearchProjectError invalidContent(ResearchItemKind kind, std::string reason) {
    return {InvalidContent{kind, std::move(reason)}};
  }
  static ResearchProjectError integrity(std::vector<ProjectIntegrityIssue> issues) {
    return {Integrity{std::move(issues)}};
  }
  static ResearchProjectError invalidName(std::string name) { return {InvalidName{std::move(name)}}; }
  static ResearchProjectError exportUnavailable(std::string reason) { return {ExportUnavailable{std::move(reason)}}; }
  static ResearchProjectError manifestMissing() { return {ManifestMissing{}}; }
  static ResearchProjectError reservedFolder() { return {ReservedFolder{}}; }

  Kind kind() const { return static_cast<Kind>(value.index()); }
  template <class C>
  const C* as() const {
    return std::get_if<C>(&value);
  }

  // The sentence shown to the user, e.g. "The project has no manifest.json.".
  std::string message() const;

  bool operator==(const ResearchProjectError&) const = default;
};

using ResearchProjectFailure = Failure<ResearchProjectError>;

std::size_t hashValue(const ProjectIntegrityIssue& issue);
std::size_t hashValue(const ProjectVerification& verification);
std::size_t hashValue(const ResearchProjectError& error);

}  // namespace pollwick

template <>
struct std::hash<pollwick::ProjectIntegrityIssue> {
  std::size_t operator()(const pollwick::ProjectIntegrityIssue& i) const { return pollwick::hashValue(i); }
};
template <>
struct std::hash<pollwick::ProjectVerification> {
  std::size_t operator()(const pollwick::ProjectVerification& v) const { return pollwick::hashValue(v); }
};
template <>
struct std::hash<pollwick::ResearchProjectError> {
  std::size_t operator()(const pollwick::ResearchProjectError& e) const { return pollwick::hashValue(e); }
};
