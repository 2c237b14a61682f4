#pragma once

// The research project controller: the one open project with the state
// derived from it, the projects remembered outside the library, the busy
// text of the operation that runs, why the last open stopped, and the
// selections and drafts of the project views. Main-thread only; views read
// its Property fields and redraw when one changes.
//
// Store calls (open, create, restore, the annotation sets and the capture
// map, edits, reads, verification, duplication, export, trash moves, close)
// run in order on one serial worker: what is posted there finishes, so a
// close posted before an open, a trash move or quitting has given back its
// lock by then. Results come back on the main executor; a project
// whose open result the main executor refuses or drops (the program is
// quitting), or that arrives after the controller is gone, is closed. The
// main thread calls only the project's snapshots that never wait for a save
// (manifest(), verification(), url(), isReadOnly(), readOnlyReason()…).
//
// Each operation takes an optional `done`, run on the main thread once the
// operation has written its console lines (at once when it does nothing).
// Console lines and the switch to the Projects pane go through the owner,
// when there is one.

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "pollwick/app_research/project_panels.hpp"
#include "pollwick/app_research/research_owner.hpp"
#include "pollwick/app_research/research_types.hpp"
#include "pollwick/core/executor.hpp"
#include "pollwick/core/property.hpp"
#include "pollwick/core/settings.hpp"
#include "pollwick/automation/test_run_result.hpp"
#include "pollwick/discovery_sessions/discovery_session.hpp"
#include "pollwick/projects/annotation_set.hpp"
#include "pollwick/projects/research_project.hpp"

namespace pollwick {

// What the controller is built on. Tests give ManualExecutors, their own
// settings, a file system of their own and a library folder.
struct ResearchEnvironment {
  // The main thread's executor: results of store calls come back there.
  std::shared_ptr<Executor> main;
  // Runs the store calls one after the other. Null: the controller's own
  // serial worker, which its destructor lets finish what was posted.
  std::shared_ptr<Executor> worker;
  // Where the recent projects are kept (none: not kept).
  std::shared_ptr<Settings> settings;
  // The project store's file system, calendar and lock facts.
  ProjectEnvironment projects;
  // The library folder (Lab::storageFolder("Projects") when empty).
  std::function<std::filesystem::path()> libraryFolder;
  // The wall clock: when a recent project was last opened (the system's
  // when empty).
  std::function<Date()> now;
};

// One annotation of the open project, with the set that holds it (the ID of
// its annotations item).
struct ProjectAnnotation {
  UUID setID;
  Annotation annotation;
  bool operator==(const ProjectAnnotation&) const = default;
};

class AnnotationCheckCache;

class ResearchProjects final : public std::enable_shared_from_this<ResearchProjects> {
 public:
  using Done = std::function<void()>;
  // The outcome of an edit whose body gives an item: the item, or none
  // after a refusal or a failure.
  using ItemEditDone = std::function<void(std::optional<ResearchProjectItem>)>;
  // The outcome of an edit without a result: true on success.
  using EditDone = std::function<void(bool)>;
  using DataDone = std::function<void(std::optional<Bytes>)>;

  // Builds the controller: every field at its start value, then the recent
  // projects read from the settings (a value that does not read is ignored
  // and left as it is). Starts no work.
  static std::shared_ptr<ResearchProjects> create(ResearchEnvironment environment);
  // Lets its own worker run what was posted (a last close), then stops it.
  ~ResearchProjects();
  ResearchProjects(const ResearchProjects&) = delete;
  ResearchProjects& operator=(const ResearchProjects&) = delete;

  // The owning application model, held weakly; set once it is built.
  // The owner; the console lines of the start wait for it.
  void setApp(std::weak_ptr<ResearchOwner> app);
  std::shared_ptr<ResearchOwner> app() const { return app_.lock(); }
  // The open panel and the questions; without them nothing is chosen and a
  // question counts as cancelled.
  void setPanels(std::shared_ptr<ProjectPanels> panels) { panels_ = std::move(panels); }

  // ---- Observed fields ----
  Property<std::vector<ProjectListing>> library;
  Property<std::vector<RecentProject>> recents;  // newest first, at most 12
  // The open project; every assignment notifies.
  Property<std::shared_ptr<ResearchProject>> current;
  // The open project's manifest; its items are in `items` (its own list
  // stays empty, so the items are held once).
  Property<std::optional<ResearchProjectManifest>> manifest;
  Property<std::vector<ResearchProjectItem>> items;  // manifest order
  Property<std::optional<ProjectVerification>> verification;
  Property<ProjectRecovery> recovery;
  Property<std::optional<std::int64_t>> migratedFrom;
  Property<bool> isReadOnly{true};
  Property<std::optional<std::string>> readOnlyReason;
  // Linux grants access to a folder by its permissions alone: this stays
  // none.
  Property<std::optional<std::filesystem::path>> scopedURL;
  Property<std::optional<std::string>> busy;
  // Every assignment notifies.
  Property<std::optional<ProjectOpenProblem>> openProblem;
  Property<std::optional<UUID>> selectedItemID;
  Property<bool> showNewProject{false};
  Property<std::map<UUID, AnnotationSet>> annotationSets;
  Property<std::map<UUID, std::string>> annotationProblems;
  // Capture document ID → the ID of the item holding it.
  Property<std::map<UUID, UUID>> captureItems;
  // Every assignment notifies.
  Property<std::optional<AnnotationRequest>> annotationRequest;
  Property<std::optional<UUID>> selectedAnnotationID;
  Property<std::optional<UUID>> notesSelection;
  Property<std::map<UUID, std::string>> noteDrafts;

  // ---- Start-up and quitting ----
  // Packages handed to the program (already filtered to packages, in the
  // order given): shows the Projects pane, warns when more than one came,
  // and opens the first for editing. Nothing for an empty list.
  void handleOpenedURLs(std::vector<std::filesystem::path> urls);
  // Closes the open project; unsaved drafts are dropped unasked.
  void terminationHook() { closeProject(); }
  // Waits until the controller's own worker has run everything posted so
  // far, a last close included (nothing with a worker given by the caller).
  void finishWork();

  // ---- Opening, creating, restoring and closing ----
  // Opens the package: nothing when it is open already in that mode; open
  // in the other mode, it is closed first. The project that was open stays
  // open until the new one has opened. Asks before drafts would go.
  void open(const std::filesystem::path& url, bool readOnly, bool overrideLock, Done done = {});
  // The open panel, then open.
  void chooseAndOpenProject(bool readOnly, Done done = {});
  // Opens a remembered project, or says it can't be found.
  void openRecent(const RecentProject& recent, bool readOnly, Done done = {});
  // Forgets every entry with the recent project's path.
  void removeRecent(const RecentProject& recent);
  // Puts the previous manifest back, then opens the package for editing.
  void restorePreviousManifest(const std::filesystem::path& url, Done done = {});
  // A new project titled `title` (trimmed; blank does nothing) in `folder`,
  // else in the library, which becomes the open project.
  void createProject(std::string_view title, std::vector<std::string> tags,
                     std::optional<std::filesystem::path> folder, Done done = {});
  // Closes the open project at once: the fields are cleared now and the
  // store's close (which gives back the lock) runs on the worker, ahead of
  // whatever is posted later. Writes nothing; never fails.
  void closeProject();
  // "Close Project": asks before drafts would go, then closes.
  void requestClose(Done done = {});
  // Runs `proceed` when the open project's unsaved drafts may go: at once
  // when there are none, after "Discard Changes" otherwise; `cancelled`
  // runs instead after "Cancel" (or when nobody can be asked).
  void whenDraftsMayGo(std::function<void()> proceed, Done cancelled = {});
  // The same before quitting, where the question also offers "Save":
  // `proceed` runs at once without drafts, after "Discard Changes", and once
  // "Save" has saved every draft (saveNoteDrafts); `cancelled` runs after
  // "Cancel", when nobody can be asked, and when a draft couldn't be saved
  // (the program stays; the drafts not saved stay).
  void whenQuittingMayProceed(std::function<void()> proceed, Done cancelled = {});

  // Why the open project can't be changed now; none when it can.
  std::optional<std::string> editBlockedReason() const;

  // ---- The library ----
  static constexpr std::string_view unreadableManifestProblem =
      "The manifest can't be read. Open the project to see why.";
  // Lists the library folder (after removing the staging folders killed
  // copies and creations left there, sweepStaging): each entry whose
  // extension is exactly "pollwick", in the folder's order, with its manifest's title, tags,
  // date and item count, then sorted newest first (stable). The manifest is
  // read beneath the library folder without following a link (the package
  // or the manifest being one), at most maxManifestBytes, and decoded
  // whatever its versions say; a manifest that can't be read or decoded
  // lists the package by its name without the extension, with the problem.
  // On the main thread; a folder that can't be listed gives an empty list.
  void reloadLibrary();
  // The listing reloadLibrary sets, of `folder` through `environment`'s file
  // system. It reads and keeps nothing, so it may run on another thread;
  // the caller sets `library` on the main thread.
  static std::vector<ProjectListing> listLibrary(const std::filesystem::path& folder,
                                                 const ProjectEnvironment& environment);
  // Whether the open project's package lies directly in the library folder.
  bool isCurrentInLibrary() const;
  // The open project's items of one kind, in manifest order.
  std::vector<ResearchProjectItem> itemsOfKind(ResearchItemKind kind) const;
  // The item `selectedItemID` names, while the project has it.
  std::optional<ResearchProjectItem> selectedItem() const;
  // The display name of the open project's first item with `id`.
  std::optional<std::string> displayName(const UUID& id) const;

  // ---- The change runner ----
  // Every change of the open project goes through it. With no project
  // open, or one open read-only, it writes the edit-blocked reason as an
  // error and answers none at once (`busy` untouched, the body never runs).
  // Otherwise `busy` becomes `label` and the body runs on the worker with
  // the project open when the runner started. Success: the fields are
  // refreshed from the open project, the library is reloaded, `busy` is
  // cleared and the body's result answered. Failure: the fields are
  // refreshed, "<label> failed: <error text>" is written, `busy` is cleared
  // and none answered; the library stays (a failed store change took no
  // effect). The first runner to end clears `busy`.
  void runEdit(std::string label, std::function<ResearchProjectItem(ResearchProject&)> body,
               ItemEditDone done = {});
  template <class Body>
    requires std::is_void_v<std::invoke_result_t<Body&, ResearchProject&>>
  void runEdit(std::string label, Body body, EditDone done = {}) {
    runEditWithoutResult(std::move(label), std::function<void(ResearchProject&)>(std::move(body)), std::move(done));
  }

  // Runs `work` on the serial worker, in order with the controller's own
  // store calls, then `then` on the main thread while the controller
  // exists. When the worker refuses the work (the program is quitting),
  // `work` never runs and `then` hears false at once.
  void runStoreWork(std::function<void()> work, std::function<void(bool ran)> then);

  // The bytes of one item of the open project, checked by the store against
  // the manifest, read on the worker (`busy` untouched). None with no
  // project open (nothing written) or after "Couldn't read the item: …".
  void readItemData(const UUID& id, DataDone done);

  // ---- Project-level edits ----
  // New title and tags (none keeps them) for the open project; a library
  // project's folder is renamed after the title too. Afterwards, whatever
  // came of it, the recent list follows the package.
  void renameProject(std::string title, std::optional<std::vector<std::string>> tags, Done done = {});
  // Copies the open project into the library under `title` (trimmed; blank
  // does nothing), then opens the copy for editing. Asks before drafts
  // would go.
  void duplicateProject(std::string_view title, Done done = {});
  // Moves a package to the user's trash (after closing it when it is the
  // open project, which asks before drafts would go), then reloads the
  // library.
  void moveToTrash(const std::filesystem::path& url, Done done = {});
  // The save panel, then a verified export of the open project there: a
  // project package, or a ZIP with `asZIP`.
  void exportProject(bool asZIP, Done done = {});
  // Verifies every item of the open project again.
  void verifyAgain(Done done = {});

  // ---- Items ----
  void renameItem(const UUID& id, std::string name, Done done = {});
  // Removes the item and its file; its annotation set, problem, capture
  // mappings and draft go with it.
  void removeItem(const UUID& id, Done done = {});
  // Reads the item, asks where its copy goes, writes it there atomically
  // on the worker. Works on a project open read-only.
  void saveCopy(const ResearchProjectItem& item, Done done = {});

  // ---- Adding items (research_adds.cpp) ----
  // Each goes through runEdit and, on success, selects the new item.
  // A capture of this computer, without its large device-to-host payloads
  // unless the Lab keeps them; its capture ID then names the new item.
  void addCapture(CaptureDocument document, ItemEditDone done = {});
  // A note titled `title` (trimmed; blank adds nothing and says nothing)
  // holding `markdown` as it is.
  void addNote(std::string_view title, std::string markdown, ItemEditDone done = {});
  // The files panel, then a copy of each chosen file as an item of `kind`,
  // one after the other; afterwards the annotation sets or the capture
  // map are read again for those kinds.
  void addFiles(ResearchItemKind kind, Done done = {});
  // The files given, as addFiles adds them after the panel.
  void addChosenFiles(ResearchItemKind kind, std::vector<std::filesystem::path> files, Done done = {});
  // A device export document of the device ("<VID>-<PID>-snapshot.json").
  void addDeviceSnapshot(const USBDevice& device, Done done = {});
  // A Command Discovery session ("<name>.pollwickdiscovery").
  void addDiscoverySession(const DiscoverySession& session, Done done = {});
  // A test result file of the run with the sequence now in Test Sequences
  // that has the run's sequence ID.
  void addTestResult(const TestRunResult& result, Done done = {});

  // The names an add gives the store.
  static std::string snapshotFileName(const USBDevice& device);
  static std::string snapshotDisplayName(const USBDevice& device);
  static std::string discoveryFileName(const DiscoverySession& session);
  static std::string testResultFileName(const TestRunResult& result);
  static std::string testResultDisplayName(const TestRunResult& result);
  // "Choose files to copy into <kind title>. The originals aren't changed."
  static std::string addFilesMessage(ResearchItemKind kind);

  // ---- Opening items in other tools (research_open_items.cpp) ----
  // Checks the captures item, reads it through the store and shows it in
  // the protocol inspector (focused on `focus` when given), among this
  // computer's captures for the rest of the run but never saved there. A
  // capture file item becomes a new capture each time. Works read-only.
  void openCaptureInInspector(const ResearchProjectItem& item, std::optional<std::uint64_t> focus, Done done = {});
  // Reads a discovery item and saves it as one of this computer's sessions
  // (under a new ID when one has its ID), then shows it.
  void openDiscoverySession(const ResearchProjectItem& item, Done done = {});
  // On the worker: the capture document an item holds, checked, read
  // beneath the package and decoded (a capture file, under
  // CaptureImportLimits::standard(), as a new document named after the
  // item, with a line naming the project `projectTitle`).
  static CaptureDocument backgroundOpenCapture(const ResearchProjectItem& item, const ResearchProject& project,
                                               const std::string& projectTitle, const std::string& generator,
                                               Date now);

  // ---- Annotations ----
  // Every annotation of the loaded sets, newest createdAt first (stable:
  // a set's own order within it, the map's order between sets).
  std::vector<ProjectAnnotation> allAnnotations() const;
  // The annotations of the loaded sets on one transfer of a capture (its
  // transfer or byte-range targets), set by set, unsorted.
  std::vector<Annotation> annotations(std::uint64_t transferID, const UUID& captureID) const;
  // The display name of the item holding the capture, while known.
  std::optional<std::string> captureItemName(const UUID& captureID) const;
  // Whether the annotation still fits its bytes, from memory alone (the
  // items' manifest digests, the captures in the Lab, the descriptor
  // buffers read). Repeated checks of one transfer hash it once.
  AnnotationCheck check(const Annotation& annotation) const;
  // Validates, then writes the annotation into the set whose item ID sorts
  // first (a new "Annotations" set when there is none). Writes run one at a
  // time, each choosing its set and building it from `annotationSets`
  // when its turn comes. `done` hears whether it was written.
  void saveAnnotation(const Annotation& annotation, std::function<void(bool)> done = {});
  // Removes the annotation from the set `setID` names, in turn with the
  // saves.
  void deleteAnnotation(const Annotation& annotation, const UUID& setID, Done done = {});
  // Shows the annotated transfer in the protocol inspector, opening its
  // capture from the project when this computer doesn't hold it.
  void showAnnotationInInspector(const Annotation& annotation, Done done = {});

  // ---- Annotation requests ----
  // Each replaces `annotationRequest`; a capture ID of none (the live
  // capture) gives the one warning instead.
  void annotateTransfer(const TransferEvent& transfer, const std::optional<UUID>& captureID);
  void annotateTimeRange(const std::optional<UUID>& captureID, double start, double end);
  // Bytes [lower, upper) of the transfer's captured payload; nothing for an
  // empty range, a payload that isn't captured or is shorter than `upper`.
  void annotateBytes(const TransferEvent& transfer, const std::optional<UUID>& captureID, std::int64_t lower,
                     std::int64_t upper);
  void annotateProject();
  static constexpr std::size_t maxBytePreview = 1024;
  // The order new annotations pick their set by: the identifier's upper-case
  // text, ascending.
  static bool uuidStringAscending(const UUID& a, const UUID& b);

  // ---- Research notes (research_notes.cpp) ----
  // A note's text: its bytes read as readItemData reads them, ill-formed
  // UTF-8 shown as U+FFFD; none when the read gave nothing.
  void noteText(const UUID& id, std::function<void(std::optional<std::string>)> done);
  // Replaces the note's content with `text` through runEdit ("Saving the
  // note") on the worker. On success "Saved the note <name>." is written
  // (also when the editor that asked is gone), the draft goes unless it
  // changed while the save ran, and `done` hears true; otherwise the draft
  // stays and `done` hears false.
  void saveNote(const UUID& id, std::string text, EditDone done = {});
  // Asks for an annotation on the saved note: its whole file when it holds
  // a byte, else a note on the project.
  void annotateNote(const ResearchProjectItem& item, const std::string& text);
  // An edit of the note: `text` becomes its draft, or the draft goes when
  // `text` equals `saved` exactly.
  void editNote(const UUID& id, std::string text, const std::string& saved);
  // "Revert": the note's draft goes.
  void revertNote(const UUID& id);
  // Saves every note draft, one after the other (saveNote), and stops at
  // the first that can't be saved; `done` hears whether all were.
  void saveNoteDrafts(EditDone done);

  // ---- Recent projects ----
  // Writes `recents` to the settings (the key goes when it can't be
  // written).
  void saveRecents();
  // Records a project outside the library at the front of `recents`.
  void rememberRecent(const std::filesystem::path& url, const std::string& title);

  // ---- The pieces of opening ----
  // The store calls, run on the worker; they rethrow the store's errors.
  static std::shared_ptr<ResearchProject> backgroundOpen(const std::filesystem::path& url, bool readOnly,
                                                         bool overrideLock, std::string generator,
                                                         const ProjectEnvironment& environment);
  static std::shared_ptr<ResearchProject> backgroundCreate(const std::filesystem::path& url, std::string_view title,
                                                           std::vector<std::string> tags, std::string generator,
                                                           const ProjectEnvironment& environment);
  // False when "manifest.json" was intact and stayed (nothing restored).
  static bool backgroundRestorePreviousManifest(const std::filesystem::path& url,
                                                const ProjectEnvironment& environment);
  // Makes `project` the open one; its annotation sets and capture map are
  // read afterwards.
  void adoptProject(std::shared_ptr<ResearchProject> project);
  // Derives manifest, items, verification and the read-only state from
  // `current` (or the no-project state), from the project's snapshots
  // alone.
  void refreshFromCurrent();
  void clearBusy() { busy.set(std::nullopt); }
  // Reads every annotations item on the worker; the sets and problems are
  // stored, and the capture map rebuilt, only while the same project is
  // open.
  void reloadAnnotationSets(Done done = {});
  void refreshCaptureItems(Done done = {});
  // On the worker: capture document ID → item ID for each "pollwick.capture"
  // item that reads (a later item wins), item ID → itself for any other
  // capture item.
  static std::map<UUID, UUID> captureItemMap(const std::vector<ResearchProjectItem>& captures,
                                             const ResearchProject& project);

  // The steps of the edits, run on the worker; they rethrow the store's
  // errors.
  static Bytes backgroundReadItem(const UUID& id, const ResearchProject& project);
  static std::vector<ProjectIntegrityIssue> backgroundVerifyItem(const UUID& id, const ResearchProject& project);
  static CaptureDocument backgroundReadCapture(const UUID& id, const ResearchProject& project);
  static ProjectVerification backgroundVerifyAgain(ResearchProject& project);
  static void backgroundDuplicate(ResearchProject& project, const std::filesystem::path& destination,
                                  std::string title);
  // In the library: the notes of staging folders made outside it (the
  // store's ProjectEnvironment::stagingNotes), swept at start.
  static constexpr std::string_view stagingNotesFolderName = ".pollwick-staging-notes";
  // The hidden staging folder of an export: this prefix and a UUID.
  static constexpr std::string_view exportStagingPrefix = ResearchProject::exportStagingPrefix;
  // Why an export over an earlier one failed, beyond its cause: a Trash
  // that refused the earlier export, or an earlier export that stays in
  // the staging folder for the next start's sweep.
  struct ExportError {
    std::string cause;  // the failure's own sentence
    std::filesystem::path destination;
    bool trashRefused = false;
    // Where the earlier export is kept, when it couldn't be put back.
    std::optional<std::filesystem::path> keptEarlier;
    bool newInPlace = false;  // whether the new export is at the destination
    // "<cause> The earlier export is still at <destination>: choose another
    // folder, or remove the earlier export yourself.", or for one kept,
    // where the new and the earlier export are and that the next start
    // tries to move the earlier one to the Trash.
    std::string message() const;
    friend bool operator==(const ExportError&, const ExportError&) = default;
  };
  // Exports the project into a private staging folder (mode 0700) made
  // beside `destination` and held while the export runs (a sweep takes it
  // only once this process is gone; it is noted in the project
  // environment's staging notes, HeldStaging), in which the store stages
  // its own copy too; then moves the export to `destination` in one
  // rename that replaces nothing, or over an earlier export
  // (replaceEarlierExport), which a Trash must be able to take: one that
  // can't be made (trashFolderFor with `trash`) fails the export before
  // anything is written. The staging folder is removed whatever happens,
  // unless it holds the earlier export (a swap back that failed): then it
  // stays, with its note and its entry in the staging notes, for the next
  // start's sweep. A failure of the Trash, or one that keeps the earlier
  // export, throws Failure<ExportError>. Gives the destination.
  static std::filesystem::path backgroundExport(ResearchProject& project, const std::filesystem::path& destination,
                                                bool asZIP, const std::filesystem::path& trash, Date now,
                                                const UUID& stagingID);
  // Puts the finished export `staged` (beneath `parent`, the folder of
  // `destination`) in the place of the earlier export at `destination`:
  // the staging folder's note says first that it may hold the earlier
  // export (ResearchProject::earlierExportNoteName, for a sweep after a
  // kill), then the two swap names in one step (renameat2 RENAME_EXCHANGE), so that
  // after a kill at any point the destination holds one of them whole,
  // the folder is synced, and the earlier one then goes from the staging
  // folder to `trash`, recorded at `destination` (should the sync or the
  // move fail, they swap back and the failure passes on; should the swap
  // back fail too, Failure<ExportError> says where the earlier export is
  // kept). Where the file system cannot swap, the earlier
  // export goes to `trash` first and the new one is moved in after it. A
  // Trash that refuses the earlier export throws Failure<ExportError>.
  static void replaceEarlierExport(const ProjectFolder& parent, const std::string& staged,
                                   const std::filesystem::path& destination, const std::filesystem::path& trash,
                                   Date now);
  // Removes a file or a folder with all in it (links are not followed);
  // failures are ignored.
  static void removeItemQuietly(const std::filesystem::path& location) noexcept;

  // A capture as it goes into a project: unless `keep`, every device-to-host
  // transfer holding more than 64 stored bytes loses them (withheld with
  // its reason), counted, and a note says how many; the other transfers are
  // shared unchanged.
  static constexpr std::size_t largeInboundPayloadBytes = 64;
  struct ReducedCapture {
    CaptureDocument document;
    std::int64_t cut = 0;
  };
  static ReducedCapture withoutLargeInboundPayloads(CaptureDocument document, bool keep);
  // One transfer of that reduction; `cut` counts the payloads withheld.
  static TransferPointer reducedInboundTransfer(const TransferPointer& transfer, std::int64_t& cut);

  // SHA-256 (lower-case hex) of every descriptor buffer the owner has read →
  // the device it came from: "<name> (<VID:PID>)" while it is connected,
  // else "a disconnected device". Empty without an owner.
  std::map<std::string, std::string> descriptorBufferOwners() const;
  static std::map<std::string, std::string> descriptorBufferOwners(const ResearchOwner& owner);

  // "Pollwick <version>": written into the lock records of opens.
  std::string generator() const;
  // The store's file system, calendar and lock facts the controller uses.
  const ProjectEnvironment& projectEnvironment() const { return environment_.projects; }
  std::filesystem::path libraryFolder() const;
  // Whether the project's parent folder is the library folder.
  bool isInLibrary(const std::filesystem::path& url) const;
  // The library's order: a later modifiedAt first; a listing without one
  // counts as the distant past.
  static bool listingNewerFirst(const ProjectListing& a, const ProjectListing& b);

 private:
  explicit ResearchProjects(ResearchEnvironment environment);
  void loadRecents();
  void console(ConsoleEntry::Level level, std::string_view message) const;
  // Removes the staging folders no live process holds in `folders`
  // (ResearchProject::removeAbandonedStaging) and, with `noted`, in the
  // folders the staging notes name (ResearchProject::removeNotedStaging),
  // and says what was freed in one info line, after a line for each earlier
  // export an interrupted export had replaced that went to the Trash; a
  // warning for each that the Trash refused (where it is) and for each
  // staging folder left alone (not an export of the user's) is said once
  // per start. The lines are kept until the owner is set.
  void sweepStaging(const std::vector<std::filesystem::path>& folders, bool noted);
  // reloadLibrary, with or without its sweep (the start sweeps the library
  // with the recent projects' folders first).
  void listLibraryFolder(bool sweep);
  void finish(const Done& done) const {
    if (done) done();
  }
  // whenDraftsMayGo, or with `offerSave` whenQuittingMayProceed.
  void askAboutDrafts(bool offerSave, std::function<void()> proceed, Done cancelled);
  void saveNoteDraftsFrom(std::vector<std::pair<UUID, std::string>> drafts, std::size_t next, EditDone done);
  void startOpen(const std::filesystem::path& location, bool readOnly, bool overrideLock, Done done);
  void startCreate(std::string title, std::vector<std::string> tags, std::optional<std::filesystem::path> folder,
                   Done done);
  void runEditWithoutResult(std::string label, std::function<void(ResearchProject&)> body, EditDone done);
  // Runs `body` as runEdit says; `finished` hears whether it succeeded
  // (false after a refusal) once the fields are refreshed.
  void startEdit(std::string label, std::function<void(ResearchProject&)> body, std::function<void(bool)> finished);
  void startDuplicate(std::string title, Done done);
  void startTrashMove(const std::filesystem::path& location, Done done);
  void writeCopy(const ResearchProjectItem& item, Bytes bytes, const std::filesystem::path& target, Done done);
  Date now() const;

  // One annotation write (a save or a delete), started when its turn comes.
  using AnnotationWrite = std::function<void(Done finished)>;
  void queueAnnotationWrite(AnnotationWrite write);
  void startNextAnnotationWrite();
  void writeAnnotation(const Annotation& annotation, std::function<void(bool)> done, Done finished);
  void addOneFile(ResearchItemKind kind, std::vector<std::filesystem::path> files, std::size_t index, Done done);
  void addEncoded(ResearchItemKind kind, Bytes bytes, std::string fileName, std::string displayName, Done done);
  void showCapture(const UUID& captureID, std::optional<std::uint64_t> focus);
  bool requireSavedCapture(const std::optional<UUID>& captureID) const;
  std::string captureNameOf(const UUID& captureID) const;

  ResearchEnvironment environment_;
  // Annotation writes waiting for their turn, whether one runs, and how
  // many have landed (a reload that overlapped one reads the sets again).
  std::deque<AnnotationWrite> annotationWrites_;
  bool annotationWriting_ = false;
  bool annotationPumping_ = false;
  std::uint64_t annotationWritesLanded_ = 0;
  // The index and digest memo of check().
  std::unique_ptr<AnnotationCheckCache> checkCache_;
  // Set when the controller made its worker.
  std::shared_ptr<SerialExecutor> ownWorker_;
  std::weak_ptr<ResearchOwner> app_;
  // Lines written before the owner was set.
  std::vector<std::pair<ConsoleEntry::Level, std::string>> pendingLines_;
  // The sweeps' warnings said so far: each is said once per start.
  std::vector<std::string> sweepWarnings_;
  std::shared_ptr<ProjectPanels> panels_;
  // The project `manifest` and `items` were last taken from.
  std::weak_ptr<ResearchProject> refreshedFrom_;
};

}  // namespace pollwick
