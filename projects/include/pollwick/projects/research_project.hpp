#pragma once

// A research project on disk: a package folder whose name ends in
// ".pollwick", holding "manifest.json" and one folder per item kind.
//
// The static members work on a package folder and values handed to it: the
// fixed names, reading a manifest with its version rules and migrations, the
// item path rule and safe path resolution, verification of a package
// against a manifest, the content check of new items and the names of their
// files, the atomic write and the journal of a save, the writer lock, and
// the recovery of an interrupted save.
//
// An object stands for one open package (create, open): its manifest in
// memory, the last verification, whether it may change the package, and the
// writer lock it holds. Every change goes through one journaled save
// (commit) that a crash at any point leaves recoverable.
//
// Every file of a package is reached through ProjectFolder, beneath the
// package folder, never through a symbolic link.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pollwick/capture/capture_document.hpp"
#include "pollwick/core/bytes/byte_reader.hpp"
#include "pollwick/core/clock.hpp"
#include "pollwick/core/date.hpp"
#include "pollwick/core/uuid.hpp"
#include "pollwick/projects/annotation_set.hpp"
#include "pollwick/projects/project_file_system.hpp"
#include "pollwick/projects/project_folder.hpp"
#include "pollwick/projects/research_project_error.hpp"
#include "pollwick/projects/research_project_records.hpp"

namespace pollwick {

// What the project store takes from its surroundings: the file system, the
// calendar, new identities and what a writer lock records of the process.
// A default-made environment is the system's; tests hand in their own.
struct ProjectEnvironment {
  // Every file operation; must outlive the projects opened with it.
  // nullptr: systemFileSystem().
  ProjectFileSystem* fileSystem = nullptr;
  // The calendar, as nanoseconds since 1970-01-01T00:00:00Z: creation and
  // save dates, lock dates, the time stamps of recoveries. nullptr: the
  // system's calendar clock (CLOCK_REALTIME).
  std::shared_ptr<const Clock> calendar;
  // New project ids, lock session ids and staging folder names. Empty:
  // UUID::random.
  std::function<UUID()> makeID;
  // Recorded in the writer lock. None: getpid() and the host name the
  // system reports.
  std::optional<std::int32_t> processID;
  std::optional<std::string> hostName;
  // Where staging folders made outside the folder above it are noted
  // before they are made (HeldStaging), so that a sweep of the notes
  // (ResearchProject::removeNotedStaging) finds what a killed maker left
  // wherever it was. Empty: nothing is noted.
  std::filesystem::path stagingNotes;
  // The user's trash, where a sweep moves what an interrupted export
  // replaced. Empty: xdg::homeTrash().
  std::filesystem::path trash;

  ProjectFileSystem& files() const;
  std::filesystem::path homeTrash() const;
  Date now() const;
  UUID newID() const;
  std::int32_t process() const;
  std::string host() const;
};

// A staging folder `name` beside a package being made or copied (in
// `parent`, made with `mode` less the umask), held through its advisory lock
// from its making until release() or the end of this object: a sweep
// (ResearchProject::removeAbandonedStaging) leaves it alone while its maker
// lives, and takes it once a killed maker's lock is gone. The parent's lock
// is held from the making to the taking of the folder's own, as the sweep
// holds it, so the sweep never meets the folder unheld in between. When
// the environment has a folder for staging notes, the staging folder is
// noted there first (unless `parent` is a staging folder this process
// holds, inside which no sweep looks, or, but for an export's staging
// folder, whose note the sweep asks for, the notes folder's own parent), holding
// the notes' lock until the folder is held; the note goes with the folder.
// The notes folder and every other staging folder are refused as `parent`,
// and so is every folder inside one: by the names on its way (as given,
// with links resolved, and within its file system for a bind mount) and by
// the device and inode of each folder on its way, against the notes folder,
// the staging folders beside it and those its notes name.
class HeldStaging {
 public:
  // A folder's identity: its device and inode.
  using Identity = std::pair<std::uint64_t, std::uint64_t>;

  // Makes the folder; throws FileSystemFailure as makeFolder does, or for
  // a note that can't be written (nothing is made then), and
  // ResearchProjectFailure reservedFolder for a `parent` that is refused.
  HeldStaging(const ProjectFolder& parent, std::string name, const ProjectEnvironment& environment,
              std::uint32_t mode = ProjectFolder::newFolderMode);
  HeldStaging(const HeldStaging&) = delete;
  HeldStaging& operator=(const HeldStaging&) = delete;
  ~HeldStaging();

  const std::string& name() const { return name_; }
  // Gives the lock back (the folder has left its staging name, or is
  // removed); the note goes too unless the folder is still there.
  void release() noexcept;

 private:
  void removeNote() noexcept;

  std::string name_;
  std::filesystem::path parentPath_;
  ProjectFileSystem* fileSystem_;
  std::optional<ProjectFolder> folder_;
  std::optional<ProjectFolder::ExclusiveUse> use_;
  // The held folder's, while it is held.
  std::optional<Identity> identity_;
  std::optional<ProjectFolder> notes_;  // set while the note is there
};

class ResearchProject {
  struct Passkey {
    explicit Passkey() = default;
  };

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
  // The private folder an application stages an export in beside its
  // destination: this prefix and a UUID. Held by its maker and swept as the
  // store's own staging folders are.
  static constexpr std::string_view exportStagingPrefix = ".ProjectExport-";
  // In an export's staging folder, written and flushed before the new
  // export swaps names with an earlier one at the destination: that the
  // folder may hold the earlier export under the destination's name (by its
  // device and inode, so that the new export is never taken for it) and the
  // destination's path. A sweep moves such an earlier export to the Trash,
  // recorded at the destination, and never deletes it.
  static constexpr std::string_view earlierExportNoteName = ".pollwick-earlier-export";
  // The note's bytes: "<device> <inode>\n" and the destination's path.
  static Bytes earlierExportNote(const ProjectFolder::Status& earlier, const std::filesystem::path& destination);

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
  // Characters kept of a title when the package folder is renamed after
  // it, and the most bytes they may take: what a file name holds less
  // ".pollwick".
  static constexpr std::size_t packageFolderStemLength = 100;
  static constexpr std::size_t maxPackageStemBytes = maxFileNameBytes - 1 - packageExtension.size();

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

  // MARK: Opening and closing

  enum class OpenMode {
    readOnly,   // for viewing: nothing on disk changes, no lock is taken
    readWrite,  // for editing: takes the writer lock, recovers an interrupted save
  };

  // The generator a writer lock records when the caller names none.
  static constexpr std::string_view defaultGenerator = "Pollwick";
  // Why an object is read-only.
  static constexpr std::string_view openedForViewingReason = "opened for viewing";
  static constexpr std::string_view interruptedSaveReason =
      "an interrupted save was found; open the project for editing to recover it";
  static constexpr std::string_view closedReason = "the project was closed";
  // Why a save is refused when the lock file no longer holds the session's
  // record and holds no other session's either (it was removed or damaged).
  static constexpr std::string_view lostLockReason =
      "this session no longer holds the project's writer lock; open the project again to edit it";
  // "it was saved by a newer version of Pollwick (format 1.<minor>); saving
  // here could drop what that version added".
  static std::string newerMinorVersionReason(std::int64_t minorVersion);

  // Creates the package `url` (its extension must be "pollwick", nothing may
  // be there, the title must not be blank) in a staging folder beside it,
  // "." + UUID + ".pollwick-creating", with the seven item folders and its
  // first manifest (generation 1, no items), moves it into place without
  // replacing anything, and opens it for editing. Missing folders above it
  // are made. Throws ResearchProjectFailure (notAProjectPackage,
  // alreadyExists, invalidName, or an error of open) or FileSystemFailure;
  // a failure after the staging folder was made removes it.
  static std::shared_ptr<ResearchProject> create(const std::filesystem::path& url, std::string_view title,
                                                 std::vector<std::string> tags, std::string generator,
                                                 const ProjectEnvironment& environment = {});

  // Opens the package `url`. For editing: takes the writer lock (`force`
  // takes it over from another session; without it a lock that decodes
  // fails with locked), finishes or undoes an interrupted save, writes a
  // migrated manifest back (its old bytes kept as "manifest.v<N>.json") and
  // makes missing item folders. For viewing nothing on disk changes: with an
  // interrupted save the manifest the journal points at is shown. A manifest
  // of a newer minor version opens read-only either way (a lock taken is
  // given back). Throws ResearchProjectFailure (notAProjectPackage, locked,
  // the errors of readManifest and recoverInterruptedSave), a migration's
  // own error or FileSystemFailure; a failed open leaves no lock of its own.
  // Taking the lock, the recovery and the migration's write happen holding
  // the package folder's advisory lock, which a save holds to its end: a
  // forced open waits for another session's save under way to finish, and
  // that session's later saves are refused (locked). A failed flush of the
  // folder after the lock or the migrated manifest got its name does not
  // fail the open; the first save flushes it again.
  static std::shared_ptr<ResearchProject> open(
      const std::filesystem::path& url, OpenMode mode, bool force = false,
      std::string generator = std::string(defaultGenerator),
      const std::vector<ResearchProjectMigration>& migrations = registeredMigrations(),
      const ProjectEnvironment& environment = {});

  // An earlier export that stays in an interrupted export's staging folder
  // because the Trash refused it.
  struct UntrashedExport {
    std::filesystem::path destination;  // where it was, and is recorded at
    std::filesystem::path location;     // where it is now, in the staging folder
    std::string reason;                 // the Trash's failure, in words
    friend bool operator==(const UntrashedExport&, const UntrashedExport&) = default;
  };
  // What removeAbandonedStaging freed.
  struct StagingSweep {
    std::vector<std::string> removed;  // the folders' names, in listing order
    std::uint64_t byteCount = 0;       // of the files that were in them
    // Earlier exports an interrupted export had replaced, moved to the
    // Trash: the destinations they are recorded at.
    std::vector<std::filesystem::path> trashed;
    // Those the Trash refused, kept with their staging folders.
    std::vector<UntrashedExport> untrashed;
    // Staging folders whose note names an earlier export the sweep may not
    // move (not an interrupted export of this user's): left as they are.
    std::vector<std::filesystem::path> leftAlone;
    friend bool operator==(const StagingSweep&, const StagingSweep&) = default;
  };
  // Removes the staging folders in `folder` ("." + UUID + creatingSuffix or
  // copyingSuffix, exportStagingPrefix + UUID; a folder, never a link) that no live process holds: the
  // maker of each holds its advisory lock while it works, so a folder whose
  // lock is free was left by a maker that was killed. A folder held by a
  // live maker, or whose lock the file system can't tell, stays, as does
  // anything else. An export's staging folder that holds the earlier export
  // its note names (earlierExportNoteName) moves that to the Trash first
  // (environment's homeTrash(), recorded at the destination); when the Trash
  // can't take it, the folder stays as it is (`untrashed`). Such a note is
  // followed only for an export of this user's: the staging folder's name is
  // one of the environment's staging notes (a folder of the user's, private
  // where the file system has modes) naming `folder`, the staging folder
  // and the earlier export are the user's, the staging folder is private
  // (where there are modes: not on FAT, exFAT, NTFS or FUSE), and the note's
  // destination lies directly in `folder` (by device and inode); any other
  // stays whole (`leftAlone`). Holds `folder`'s own lock meanwhile, as a maker does
  // while it makes and takes its folder; when another open of it holds it
  // (in any process, this one included), sweeps nothing rather than wait.
  // Failures are ignored: what stays is tried again next time.
  static StagingSweep removeAbandonedStaging(const std::filesystem::path& folder,
                                             const ProjectEnvironment& environment = {}) noexcept;

  // What removeNotedStaging freed in one noted folder.
  struct NotedStagingSweep {
    std::filesystem::path folder;
    StagingSweep sweep;
    friend bool operator==(const NotedStagingSweep&, const NotedStagingSweep&) = default;
  };
  // Sweeps each folder that a note in `notes` (ProjectEnvironment's
  // stagingNotes) names with removeAbandonedStaging, in the order of the
  // notes, and removes each note whose staging folder is gone then (a note
  // of a folder its maker still holds stays for a later sweep). Holds the
  // notes folder's lock meanwhile, as a maker does while it notes and
  // takes its folder; when another holds it, sweeps nothing rather than
  // wait. A note naming the notes folder itself (through any link) sweeps
  // nothing and goes. Gives the folders where something was removed, or
  // an earlier export was kept or a folder left alone.
  // Failures are ignored: what stays is tried again next time.
  // The largest note read: a folder's path.
  static constexpr std::uint64_t maxStagingNoteBytes = 4096;
  static std::vector<NotedStagingSweep> removeNotedStaging(const std::filesystem::path& notes,
                                                           const ProjectEnvironment& environment = {}) noexcept;

  // The verification of the package `url`, opened for viewing.
  static ProjectVerification verifyPackage(const std::filesystem::path& url,
                                           const ProjectEnvironment& environment = {});

  // Takes the writer lock of a package: writes a new lock record
  // (".pollwick-lock.json": a new session id, this process, `generator`,
  // now) and gives its session id. Without `force` the record is made a new
  // file in one step, so of two sessions racing for the lock exactly one
  // gets it; a lock that decodes, whoever wrote it and however old, fails
  // with locked; one that does not decode is replaced. With `force` the
  // record replaces whatever lock is there. The lock is taken once its file
  // has its name: a failed flush of the folder after that is not reported.
  // Throws ResearchProjectFailure or FileSystemFailure (EFBIG, before
  // anything is written, for a record too large to be read back).
  static UUID acquireLock(const ProjectFolder& package, bool force, std::string generator,
                          const ProjectEnvironment& environment = {});
  static UUID acquireLock(const std::filesystem::path& url, bool force, std::string generator,
                          const ProjectEnvironment& environment = {});
  // Removes the lock file when it holds `session`; anything else (no lock,
  // one that does not decode, another session's) is left alone. Never fails.
  static void releaseLock(const ProjectFolder& package, const UUID& session) noexcept;
  static void releaseLock(const std::filesystem::path& url, const UUID& session,
                          const ProjectEnvironment& environment = {}) noexcept;

  // MARK: Recovery

  // Brings a package whose save stopped part-way back to one generation: a
  // save whose new manifest reached disk is finished (the files it removes
  // are deleted), any other is undone (the manifest it started from is put
  // back, taken from "manifest.previous.json" when needed, and the content
  // files it wrote that this manifest does not list are set aside below
  // ".recovered/<time>/", never deleted). Two recoveries within one second
  // set their files aside in different folders. Throws
  // ResearchProjectFailure manifestDamaged ("an interrupted save left no
  // usable manifest"; nothing changed) or FileSystemFailure (the journal
  // stays, so the next open for editing tries again). A journal that can't
  // be of a save of this package (a readable "manifest.json" at neither of
  // its generations, and no previous manifest where it started) is moved
  // aside under core's name for an unreadable file and the recovery goes on
  // as without one: the readable manifest stays as it is.
  static ProjectRecovery recoverInterruptedSave(const ProjectFolder& package,
                                                const std::vector<ResearchProjectMigration>& migrations,
                                                const ProjectEnvironment& environment = {});
  static ProjectRecovery recoverInterruptedSave(const std::filesystem::path& url,
                                                const std::vector<ResearchProjectMigration>& migrations,
                                                const ProjectEnvironment& environment = {});

  // Puts "manifest.previous.json" in place of a damaged "manifest.json",
  // which is kept as "manifest.damaged-<time>.json" (a new name when that is
  // taken), and gives true. A "manifest.json" that reads (with the
  // registered migrations) is intact and never moved away: then nothing
  // changes and the result is false. Throws ResearchProjectFailure
  // manifestDamaged ("no previous manifest"), the error of reading the
  // previous manifest, or FileSystemFailure.
  static bool restorePreviousManifest(const ProjectFolder& package, const ProjectEnvironment& environment = {});
  static bool restorePreviousManifest(const std::filesystem::path& url, const ProjectEnvironment& environment = {});

  // MARK: An open project

  ResearchProject(Passkey, std::shared_ptr<const ProjectFolder> package, ProjectEnvironment environment,
                  ResearchProjectManifest manifest, ProjectVerification verification, ProjectRecovery recovery,
                  std::optional<std::int64_t> migratedFrom, std::optional<std::string> readOnlyReason,
                  std::optional<UUID> lockSession);
  ResearchProject(const ResearchProject&) = delete;
  ResearchProject& operator=(const ResearchProject&) = delete;
  // Dropping an object does not give back its lock: the lock file then
  // blocks editing until an open forces it. Close first.
  ~ResearchProject() = default;

  // Gives back the writer lock this object holds and makes it read-only
  // ("the project was closed"). A second close changes nothing.
  void close() noexcept;

  // Verifies the package again against the manifest in memory, hashing
  // every item file, keeps the result and gives it.
  ProjectVerification refreshVerification();

  // The first item with `id`, if any.
  std::optional<ResearchProjectItem> item(const UUID& id) const;
  // The location of the item's file. Throws ResearchProjectFailure
  // itemNotFound, or integrity (unsafePath) when its path does not resolve
  // safely.
  std::filesystem::path fileURL(const UUID& id) const;
  // The check of one item's file (none or one issue); the file is hashed
  // without holding the project's mutex. Throws ResearchProjectFailure
  // itemNotFound.
  std::vector<ProjectIntegrityIssue> verifyItem(const UUID& id) const;
  std::vector<ResearchProjectItem> items() const;
  std::vector<ResearchProjectItem> itemsOfKind(ResearchItemKind kind) const;

  // Snapshots of the object's state; they never wait for a save.
  std::filesystem::path url() const;
  ResearchProjectManifest manifest() const;
  ProjectVerification verification() const;
  ProjectRecovery recovery() const;
  std::optional<std::int64_t> migratedFrom() const;
  bool isReadOnly() const;
  std::optional<std::string> readOnlyReason() const;
  // The session of the writer lock this object holds.
  std::optional<UUID> lockSession() const;

  // MARK: Changing an open project

  // The project's mutex, held by a change from its first check to the end
  // of its save: changes to one object run one after the other, and the
  // look-ups that take the mutex never see a save half-done. Not recursive.
  using ChangeLock = std::unique_lock<std::mutex>;
  [[nodiscard]] ChangeLock lockForChange() const;

  // Throws ResearchProjectFailure readOnly (the recorded reason, else
  // "opened for viewing") when the object may not change the package.
  void requireWritable(const ChangeLock& held) const;

  // One content file a save writes: its path relative to the package and
  // its bytes.
  struct FileWrite {
    std::string path;
    Bytes bytes;
    friend bool operator==(const FileWrite&, const FileWrite&) = default;
  };

  // The journaled save. `next` is the complete new manifest; the save gives
  // it the next generation and the current time, and writes, in this
  // order: "manifest.previous.json" (the manifest in memory), the journal,
  // each content file (folders made as needed), "manifest.json"; then
  // deletes `removals` and the journal, keeps `next` in memory and verifies
  // the package: the files the save wrote are hashed from disk, and so is
  // every other item file whose size, times or identity (device, inode)
  // changed since this object last hashed it; the others keep their digest
  // (the whole package is hashed by an open and by refreshVerification).
  // A failure before "manifest.json" has its name undoes the
  // save at once (recoverInterruptedSave) and is then reported; from there
  // on the save cannot fail (a failed flush of the package folder is
  // retried at the next save, before it writes anything). A crash leaves
  // what the next open for editing finishes or undoes.
  //
  // The package folder's advisory lock is held from the check of the writer
  // lock to the end of the save, and the writer lock is checked again just
  // before "manifest.json" is written: a forced open by another session
  // takes over the lock and undoes an interrupted save only under that
  // advisory lock, so it waits for a save under way to finish, and a save
  // that starts after it is refused with locked before writing anything.
  //
  // Refused before anything is written: a read-only object (readOnly), one
  // whose lock on disk is no longer its own (locked, with the session that
  // holds it now; readOnly when the lock file is gone or damaged), and a
  // manifest, previous manifest or journal larger than a read of it takes
  // (maxManifestBytes: FileSystemFailure EFBIG with the limit). A write
  // path that breaks the path rule or passes through a symbolic link fails
  // with integrity (unsafePath). Throws ResearchProjectFailure,
  // FileSystemFailure or json::JSONFailure.
  void commit(const ChangeLock& held, ResearchProjectManifest next, std::string operation,
              const std::vector<FileWrite>& writes, const std::vector<std::string>& removals);

  // MARK: Reading and changing items

  // The largest file addFile reads: 1 GiB, the import limit of capture
  // files. Items are hashed and written from one buffer in memory.
  static constexpr std::uint64_t maxSourceFileBytes = std::uint64_t{1} << 30;

  // The bytes of an item's file, read whole and checked against the
  // manifest: their number against byteCount, their SHA-256 against sha256
  // exactly as stored (letter case included). A file larger than byteCount
  // is not read. Throws ResearchProjectFailure itemNotFound, or integrity
  // with one issue (unsafePath when the path leaves its folder or passes
  // through a symbolic link, sizeMismatch, hashMismatch); FileSystemFailure
  // when the file cannot be read. The project's mutex is held only to look
  // the item up.
  Bytes readItem(const UUID& id) const;
  // readItem, decoded. What the decoders throw passes on unchanged.
  CaptureDocument readCapture(const UUID& id) const;
  // An annotation item above AnnotationSet::maxFileBytes is refused before
  // it is read, as AnnotationSet::readFile refuses such a file.
  AnnotationSet readAnnotations(const UUID& id) const;

  // Adds a new item of `kind` holding `bytes`. `fileName` names its file
  // (newItemPath) and is kept as originalFileName; the display name is
  // `displayName`, else the file name, without control characters and
  // white space at its ends (it may come out empty). The content must pass
  // checkContent, whose result becomes contentFormat. One save: "add <path>".
  // Throws ResearchProjectFailure (readOnly, invalidContent, the save's
  // errors), FileSystemFailure or json::JSONFailure.
  ResearchProjectItem addItem(ByteSpan bytes, ResearchItemKind kind, std::string_view fileName,
                              std::optional<std::string> displayName = std::nullopt);
  // addItem with the bytes of the file `source` (at most maxSourceFileBytes,
  // a regular file; a link the caller chose is followed), named after its
  // last component. The file is read before anything else is checked, so
  // its failure comes first.
  ResearchProjectItem addFile(const std::filesystem::path& source, ResearchItemKind kind,
                              std::optional<std::string> displayName = std::nullopt);
  // A captures item holding the document's encoded form, named after the
  // document ("<name>.pollwickcapture").
  ResearchProjectItem addCapture(const CaptureDocument& document);
  // An annotations item holding the set's encoded form, named after its
  // title ("<title>.json"); a set that does not read back is refused with
  // invalidContent.
  ResearchProjectItem addAnnotations(const AnnotationSet& set);
  // A notes item holding the text, named after the title ("<title>.md").
  ResearchProjectItem addNote(std::string_view title, std::string_view markdown);

  // New content for an editable item (discovery, notes, annotations): the
  // bytes must pass checkContent; they are written under a new path, and
  // the old file goes in the same save ("replace <old path>"). The item
  // keeps its id, kind, addedAt, display name and original file name.
  // Throws ResearchProjectFailure readOnly, itemNotFound, notEditable,
  // invalidContent, or the save's errors.
  ResearchProjectItem replaceItem(const UUID& id, ByteSpan bytes);
  // Drops the item from the manifest and deletes its file in the same save
  // ("remove <path>"); a file whose path leaves the item's folder, passes
  // through a symbolic link or is still listed by another item stays.
  // Throws ResearchProjectFailure readOnly, itemNotFound, or the save's
  // errors.
  void removeItem(const UUID& id);
  // A new display name (control characters removed, white space trimmed);
  // the item's modifiedAt stays. Throws ResearchProjectFailure readOnly,
  // invalidName (with the name as given) when nothing is left, itemNotFound,
  // or the save's errors.
  void renameItem(const UUID& id, std::string_view displayName);
  // A new title (white space trimmed) and, when given, new tags ("rename").
  // With `renameFolder`, once that is saved, the package folder is renamed
  // after the title (safeFileStem, 100 characters) + ".pollwick" beside
  // where it is, never over anything: url() then gives the new location.
  // Throws ResearchProjectFailure readOnly, invalidName (the title as
  // given), alreadyExists (a folder has that name: nothing is saved), the
  // save's errors, or FileSystemFailure of the move (the new title stays
  // saved: the folder was taken, or could not move, after it was saved).
  void renameProject(std::string_view title, std::optional<std::vector<std::string>> tags, bool renameFolder);

  // MARK: Copies

  enum class ExportFormat {
    packageDirectory,  // the destination becomes a project folder
    zip,               // the destination becomes a ZIP archive of one
  };


  // A second, independent project at `destination` (its extension must be
  // "pollwick", nothing may be there): the package verified, then its
  // manifest with a new id, the title given (verbatim) or the current one +
  // " copy", created and modified now, generation 1, and the files of its
  // items, built in a hidden folder beside the destination
  // ("." + UUID + ".pollwick-copying") and moved into place in one step.
  // The copy is opened for viewing and verified; a copy that fails is
  // removed. The open project does not change. Throws ResearchProjectFailure
  // notAProjectPackage, alreadyExists, integrity (the project's issues other
  // than untracked files, or the copy's), an error of opening the copy, or
  // FileSystemFailure; no staging folder is left behind.
  std::filesystem::path duplicate(const std::filesystem::path& destination,
                                  std::optional<std::string> title = std::nullopt);

  // Hands the project out at `destination` (nothing may be there; any name)
  // as a project folder holding only "manifest.json" (the manifest as it
  // is), the seven item folders and the items' files, or as a ZIP archive
  // whose one top entry is such a folder named as the package. Each file
  // copied is checked against the manifest. Either is built in a hidden
  // folder beside the destination ("." + UUID + ".pollwick-copying"), on its
  // file system (the ZIP from a copy made there, which then goes), and
  // reaches its name in one step, never over anything. Throws
  // ResearchProjectFailure alreadyExists, integrity, exportUnavailable (the
  // archive could not be made or put in place), or FileSystemFailure.
  std::filesystem::path exportProject(const std::filesystem::path& destination, ExportFormat format);

  // The file system, calendar, ids and staging notes the project works with.
  const ProjectEnvironment& environment() const { return environment_; }

 private:
  // The package folder and the environment, for operations that run
  // outside the mutex.
  std::shared_ptr<const ProjectFolder> package() const;
  // Throws unless the lock file holds this object's session.
  void requireOwnLock(const ProjectFolder& package, const UUID& session) const;
  // readItem, refusing before it reads an item whose manifest size is above
  // `maxBytes` (FileSystemFailure EFBIG, with the limit).
  Bytes readItem(const UUID& id, std::uint64_t maxBytes) const;
  // acquireLock for a caller that holds the package folder's advisory lock
  // (ProjectFolder::ExclusiveUse). The lock is taken once its file has its
  // name; `folderFlushError` is the errno of a failed flush of the folder
  // after that (0 when flushed), for the holder to flush it again.
  struct TakenLock {
    UUID session;
    int folderFlushError = 0;
  };
  static TakenLock takeLock(const ProjectFolder& package, bool force, std::string generator,
                            const ProjectEnvironment& environment);
  // Steps 2 on of every add: the checks, the new item and its save.
  ResearchProjectItem addChecked(Bytes bytes, ResearchItemKind kind, std::string_view fileName,
                                 std::string_view displayName);
  // The index of the first item with `id` in the manifest in memory;
  // throws itemNotFound. The caller holds the project's mutex.
  std::size_t indexOfItem(const ChangeLock& held, const UUID& id) const;

  // An item file as it was hashed: the digest and the file's status when
  // it was opened for it.
  struct HashedFile {
    ProjectFileSystem::Status status;
    FileDigest digest;
  };
  // By item path.
  using HashedFiles = std::map<std::string, HashedFile, std::less<>>;
  // `verify`, hashing only what `hashed` does not already know: an item
  // file whose status (size, times, identity) is exactly as it was when
  // the file was hashed keeps that digest. `hashed` then holds the files of
  // this verification whose status can be trusted to show any later
  // change: those last changed before the package's file `latestWrite`
  // (the last one written before the verification) got its name. A file
  // changed within the same tick of the file system's clock could change
  // again without its status showing it, so it is hashed again next time.
  static ProjectVerification verifyKnowing(const ProjectFolder& package, const ResearchProjectManifest& manifest,
                                           std::string_view latestWrite, HashedFiles& hashed);

  // Serialises the operations on the object (the project's mutex).
  mutable std::mutex mutex_;
  // Guards the fields below for the moment it takes to copy or set them;
  // a change sets them holding both.
  mutable std::mutex stateMutex_;
  const ProjectEnvironment environment_;
  std::shared_ptr<const ProjectFolder> package_;
  ResearchProjectManifest manifest_;
  ProjectVerification verification_;
  ProjectRecovery recovery_;
  std::optional<std::int64_t> migratedFrom_;
  std::optional<std::string> readOnlyReason_;  // set exactly when the object is read-only
  std::optional<UUID> lockSession_;
  // The item files this object hashed and can trust to be unchanged while
  // their status is: kept in memory for the object's life, so a save hashes
  // the files it wrote and those changed since, not the whole package.
  // Filled by the verification at an open for editing, replaced by each
  // save's and each refresh's. Guarded by the project's mutex.
  HashedFiles hashedFiles_;
  // The package folder's entries were renamed but flushing the folder
  // failed (after a save's new manifest, a migrated manifest or the lock
  // had their names): the next save flushes it before writing anything.
  // Guarded by the project's mutex.
  bool folderFlushPending_ = false;
};

}  // namespace pollwick
