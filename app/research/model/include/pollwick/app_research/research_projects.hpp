#pragma once

// The research project controller: the one open project with the state
// derived from it, the projects remembered outside the library, the busy
// text of the operation that runs, why the last open stopped, and the
// selections and drafts of the project views. Main-thread only; views read
// its Property fields and redraw when one changes.
//
// Store calls (open, create, restore, the annotation sets and the capture
// map, close) run in order on one serial worker: what is posted there
// finishes, so a close posted before an open or before quitting has given
// back its lock by then. Results come back on the main executor; a project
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
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pollwick/app_research/project_panels.hpp"
#include "pollwick/app_research/research_owner.hpp"
#include "pollwick/app_research/research_types.hpp"
#include "pollwick/core/executor.hpp"
#include "pollwick/core/property.hpp"
#include "pollwick/core/settings.hpp"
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

class ResearchProjects final : public std::enable_shared_from_this<ResearchProjects> {
 public:
  using Done = std::function<void()>;

  // Builds the controller: every field at its start value, then the recent
  // projects read from the settings (a value that does not read is ignored
  // and left as it is). Starts no work.
  static std::shared_ptr<ResearchProjects> create(ResearchEnvironment environment);
  // Lets its own worker run what was posted (a last close), then stops it.
  ~ResearchProjects();
  ResearchProjects(const ResearchProjects&) = delete;
  ResearchProjects& operator=(const ResearchProjects&) = delete;

  // The owning application model, held weakly; set once it is built.
  void setApp(std::weak_ptr<ResearchOwner> app) { app_ = std::move(app); }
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

  // Why the open project can't be changed now; none when it can.
  std::optional<std::string> editBlockedReason() const;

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
  static void backgroundRestorePreviousManifest(const std::filesystem::path& url,
                                                const ProjectEnvironment& environment);
  // Makes `project` the open one; its annotation sets and capture map are
  // read afterwards.
  void adoptProject(std::shared_ptr<ResearchProject> project);
  // Derives manifest, items and the read-only state from `current` (or the
  // no-project state), from the project's snapshots alone.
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

  // "Pollwick <version>": written into the lock records of opens.
  std::string generator() const;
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
  void finish(const Done& done) const {
    if (done) done();
  }
  void startOpen(const std::filesystem::path& location, bool readOnly, bool overrideLock, Done done);
  void startCreate(std::string title, std::vector<std::string> tags, std::optional<std::filesystem::path> folder,
                   Done done);
  // The items of `kind` in manifest order, from `items`.
  std::vector<ResearchProjectItem> itemsOf(ResearchItemKind kind) const;

  ResearchEnvironment environment_;
  // Set when the controller made its worker.
  std::shared_ptr<SerialExecutor> ownWorker_;
  std::weak_ptr<ResearchOwner> app_;
  std::shared_ptr<ProjectPanels> panels_;
  // The project `manifest` and `items` were last taken from.
  std::weak_ptr<ResearchProject> refreshedFrom_;
};

}  // namespace pollwick
