#pragma once

// A research project on disk: a package folder whose name ends in
// ".pollwick", holding "manifest.json" and one folder per item kind. This
// header holds what works on a package folder and values handed to it: the
// fixed names, reading a manifest with its version rules and migrations, the
// item path rule and safe path resolution, verification of a package
// against a manifest, the content check of new items and the names of their
// files, the atomic write and the journal of a save.
//
// Every file of a package is reached through ProjectFolder, beneath the
// package folder, never through a symbolic link.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pollwick/core/bytes/byte_reader.hpp"
#include "pollwick/core/date.hpp"
#include "pollwick/core/uuid.hpp"
#include "pollwick/projects/project_file_system.hpp"
#include "pollwick/projects/project_folder.hpp"
#include "pollwick/projects/research_project_error.hpp"
#include "pollwick/projects/research_project_records.hpp"

namespace pollwick {

class ResearchProject {
 public:
  // MARK: Fixed names

  static constexpr std::string_view packageExtension = "pollwick";
  static constexpr std::string_view manifestFileName = "manifest.json";
  static constexpr std::string_view previousManifestFileName = "manifest.previous.json";
  static constexpr std::string_view journalFileName = ".pollwick-journal.json";
  static constexpr std::string_view lockFileName = ".pollwick-lock.json";
  static constexpr std::string_view recoveredFolderName = ".recovered";
  // Temporary files of atomic writes: this prefix and a UUID.
  static constexpr std::string_view temporaryFilePrefix = ".tmp-";
  // A damaged manifest set aside: this prefix, a time stamp and ".json".
  static constexpr std::string_view damagedManifestPrefix = "manifest.damaged-";
  // Left in folders by a desktop file browser; never part of a project.
  static constexpr std::string_view desktopMetadataFileName = ".DS_Store";
  // Staging folders beside a package: "." + UUID + this suffix.
  static constexpr std::string_view creatingSuffix = ".pollwick-creating";
  static constexpr std::string_view copyingSuffix = ".pollwick-copying";

  // The largest manifest, previous manifest, journal or lock file read: far
  // beyond any real package (a manifest item takes about 400 bytes), small
  // enough that a hostile file cannot exhaust memory.
  static constexpr std::uint64_t maxManifestBytes = std::uint64_t{64} << 20;
  // The largest note a project accepts: 16 MiB.
  static constexpr std::size_t maxNoteBytes = 16777216;
  // Characters kept of a new item's file name.
  static constexpr std::size_t itemFileStemLength = 80;
  // The longest file name Linux file systems hold, in bytes.
  static constexpr std::size_t maxFileNameBytes = 255;

  // "manifest.v" + version + ".json": the manifest as it was before a
  // migration from that format version.
  static std::string migrationBackupFileName(std::int64_t version);

  // MARK: Manifest files

  // The migrations opening a package uses by default: none in this version
  // of the format. Made once, on first use.
  static const std::vector<ResearchProjectMigration>& registeredMigrations();

  // The first, partial read of a manifest file.
  struct Header {
    std::string format;
    std::int64_t formatVersion = 0;
    friend bool operator==(const Header&, const Header&) = default;
  };

  struct ManifestRead {
    ResearchProjectManifest manifest;
    // The stored formatVersion when the manifest was migrated.
    std::optional<std::int64_t> migratedFrom;
    friend bool operator==(const ManifestRead&, const ManifestRead&) = default;
  };

  // Reads the manifest file `fileName` of a package, stopping at the first
  // failure:
  // - manifestMissing when it cannot be read (missing, unreadable);
  // - manifestDamaged when it is a symbolic link ("manifest.json is a
  //   symbolic link"), larger than maxManifestBytes, empty ("empty file"),
  //   or has no readable header ("not valid JSON or truncated");
  // - notAProject for another format tag, newerMajorVersion above 1;
  // - below 1, the migrations in turn (noMigration, with the stored version,
  //   when none applies; a step's own error passes on unchanged);
  // - manifestDamaged ("fields are missing or have the wrong type") when the
  //   whole manifest does not decode.
  // Every manifestDamaged says whether "manifest.previous.json" beside a
  // file named "manifest.json" decodes. A migrated manifest reads with
  // formatVersion 1. Throws ResearchProjectFailure.
  static ManifestRead readManifest(const ProjectFolder& package, std::string_view fileName,
                                   const std::vector<ResearchProjectMigration>& migrations = registeredMigrations());
  // The same for the manifest file at `file` (its folder is the package).
  static ManifestRead readManifest(const std::filesystem::path& file,
                                   const std::vector<ResearchProjectMigration>& migrations = registeredMigrations(),
                                   ProjectFileSystem& fileSystem = systemFileSystem());

  // MARK: Paths

  // The item path rule: not empty, no leading "/", no backslash and no NUL,
  // at least two components when cut at every "/", none of them empty, "."
  // or "..". It looks at the text alone.
  static bool isSafeRelativePath(std::string_view path);

  // root + `relative` when `relative` passes the item path rule and no
  // component that exists on the way is a symbolic link; nothing otherwise
  // (also when the root cannot be opened). A location for callers that hand
  // it on: the store itself opens files through ProjectFolder, which refuses
  // a link swapped in after this look.
  static std::optional<std::filesystem::path> resolveProjectPath(
      const std::filesystem::path& root, std::string_view relative, ProjectFileSystem& fileSystem = systemFileSystem());
  static std::optional<std::filesystem::path> resolveProjectPath(const ProjectFolder& root, std::string_view relative);
  // The location of an item's file: its path must pass the item path rule,
  // begin with its kind's folder name and resolve safely; nothing otherwise.
  static std::optional<std::filesystem::path> resolveItemFile(const std::filesystem::path& package,
                                                              const ResearchProjectItem& item,
                                                              ProjectFileSystem& fileSystem = systemFileSystem());
  static std::optional<std::filesystem::path> resolveItemFile(const ProjectFolder& package,
                                                              const ResearchProjectItem& item);
  // True when an item's path text passes the item path rule and begins with
  // its kind's folder name (the textual half of resolveItemFile).
  static bool isItemPathInsideItsFolder(const ResearchProjectItem& item);

  // MARK: Verification

  // Verifies a package against a manifest: each item in manifest order
  // (duplicateEntry for a repeated path or id, else the item's check), then
  // the seven kind folders, in kind order, for files no item names. Never
  // fails: every problem becomes an issue.
  static ProjectVerification verify(const std::filesystem::path& package, const ResearchProjectManifest& manifest,
                                    ProjectFileSystem& fileSystem = systemFileSystem());
  static ProjectVerification verify(const ProjectFolder& package, const ResearchProjectManifest& manifest);
  // The check of one item: at most one issue (unsafePath, missingFile,
  // unreadable, sizeMismatch, hashMismatch, in that order of rules).
  static std::vector<ProjectIntegrityIssue> checkItem(const std::filesystem::path& package,
                                                      const ResearchProjectItem& item,
                                                      ProjectFileSystem& fileSystem = systemFileSystem());
  static std::vector<ProjectIntegrityIssue> checkItem(const ProjectFolder& package, const ResearchProjectItem& item);

  // The SHA-256 and length of the file at `file` (its last component is not
  // followed when it is a link). Throws FileSystemFailure.
  static FileDigest digestFile(const std::filesystem::path& file, ProjectFileSystem& fileSystem = systemFileSystem());

  // MARK: What may enter a package

  // The `format` member of a JSON document's top-level object.
  struct FormatHeader {
    std::string format;
    friend bool operator==(const FormatHeader&, const FormatHeader&) = default;
  };
  // Nothing when the bytes are not a JSON document whose top-level object
  // has a text member "format". The document is walked without building it.
  static std::optional<FormatHeader> readFormatHeader(ByteSpan bytes);

  // The content check of a file about to become an item of `kind`: gives the
  // content format to store ("pcap", "pcapng", "pollwick.capture",
  // "pollwick.export", "pollwick.discovery", "markdown",
  // "pollwick.annotations", a result's format tag), nothing for attachments.
  // Throws ResearchProjectFailure invalidContent(kind, reason).
  static std::optional<std::string> checkContent(ResearchItemKind kind, ByteSpan bytes);

  // The path of a new item's file: the kind's folder, "/", the first 8
  // characters of the id's text in lower case, "-", and the file name made
  // safe (at most 80 characters, the kind's default extension added when it
  // has no "."), shortened by whole characters when needed so that the file
  // name fits in maxFileNameBytes.
  static std::string newItemPath(ResearchItemKind kind, const UUID& id, std::string_view fileName);

  // `text` as a file name: letters and numbers of any script, "-", "_" and
  // "." kept, a space made "_", every other character dropped; leading dots
  // removed; at most `maxCharacters` user-perceived characters and, when
  // given, `maxBytes` bytes; "item" when nothing is left. The result is in
  // Unicode normalisation form C.
  static std::string safeFileStem(std::string_view text, std::size_t maxCharacters,
                                  std::optional<std::size_t> maxBytes = std::nullopt);

  // `text` without its control and format characters (Unicode categories Cc
  // and Cf); ill-formed UTF-8 becomes U+FFFD first.
  static std::string removingControlCharacters(std::string_view text);

  // MARK: Writing

  // Puts `bytes` in the file `target` atomically (see
  // ProjectFolder::writeAtomically); the target's folder is opened by its
  // location and must exist. Throws FileSystemFailure.
  static void writeAtomically(ByteSpan bytes, const std::filesystem::path& target,
                              ProjectFileSystem& fileSystem = systemFileSystem());

  // The record of a save under way, kept as ".pollwick-journal.json".
  struct Journal {
    // "add <path>", "replace <path>", "remove <path>", "rename item",
    // "rename".
    std::string operation;
    Date startedAt;
    std::int64_t fromGeneration = 0;
    std::int64_t toGeneration = 0;
    std::vector<std::string> writtenFiles;  // in the order given
    std::vector<std::string> removedFiles;  // in the order given

    // One line of JSON, dates as ISO-8601 text in whole seconds, every "/"
    // written as "\/". Throws json::JSONFailure when a text is not valid
    // UTF-8 or the date is not finite.
    Bytes encoded() const;
    // All six keys are required. Throws json::JSONFailure.
    static Journal decode(ByteSpan bytes);
    // The journal of `package`; nothing when it is absent, cannot be read
    // (a symbolic link included) or does not decode.
    static std::optional<Journal> read(const ProjectFolder& package);

    friend bool operator==(const Journal&, const Journal&) = default;
  };
};

}  // namespace pollwick
