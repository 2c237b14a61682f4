#pragma once

// The workspace model: one main-thread object that owns the live capture
// store and the drain that fills it from the capture pipeline, the per-device
// capture sources, the saved captures, the profile library and the notes on
// transfers, and keeps its documents as files in the application's data
// folder (xdg::applicationDataFolder(), one sub-folder per kind).
//
// Reading is forgiving: a folder that cannot be listed gives an empty list,
// a file that cannot be read (or is larger than its limit, or is not a
// regular file) or that its reader refuses is skipped without a message and
// left on disk. Writing what the user made or decided is never silent: every
// such write goes through one path (writeUserFile) that says a failure at
// error level, keeps the item in memory as shown and counts it as unsaved
// until a later write of it, or the quit's Try Again, stores it; a delete
// whose move to the trash fails leaves the item listed and says so.
//
// Main-thread only. The drain is a task armed on the main executor 40 ms
// ahead while a capture source runs or the pipeline holds something, and
// not at all when neither (an idle program sleeps); the pipeline's arrival
// and a source starting arm it again. It holds the Lab weakly.
// Work that waits (cached descriptors, a command's result) reports back
// through a completion run on the main executor, and the Lab looks at its
// state again when it resumes. The command executors and capture sources
// run on threads of their own; of the Lab they read only the executor boxes
// (executor_boxes.hpp).
// A discovery analysis, a capture import and a direct probe each run on a
// thread of their own (one of each at a time), and capture files are
// written and trashed in order on the Lab's serial worker; all of them
// report back through the main executor, holding the Lab weakly.

#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <stop_token>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "pollwick/app_lab/console_entry.hpp"
#include "pollwick/app_lab/direct_tab.hpp"
#include "pollwick/app_lab/discovery_tab.hpp"
#include "pollwick/app_lab/executor_boxes.hpp"
#include "pollwick/app_lab/lab_owner.hpp"
#include "pollwick/app_lab/pending_confirmation.hpp"
#include "pollwick/app_lab/profile_draft.hpp"
#include "pollwick/app_lab/stored_test_run.hpp"
#include "pollwick/app_report_state/report_studio_state.hpp"
#include "pollwick/automation/test_execution_history.hpp"
#include "pollwick/automation/test_runner.hpp"
#include "pollwick/capture/capture_document.hpp"
#include "pollwick/capture/capture_pipeline.hpp"
#include "pollwick/capture/capture_store.hpp"
#include "pollwick/capture_files/capture_import_service.hpp"
#include "pollwick/core/background_task.hpp"
#include "pollwick/core/executor.hpp"
#include "pollwick/core/property.hpp"
#include "pollwick/core/settings.hpp"
#include "pollwick/discovery_sessions/capture_diff.hpp"
#include "pollwick/discovery_sessions/direct_analysis_session.hpp"
#include "pollwick/discovery_sessions/discovery_report.hpp"
#include "pollwick/discovery_sessions/discovery_session.hpp"
#include "pollwick/extensions/extension_registry.hpp"
#include "pollwick/probe/direct_probe.hpp"
#include "pollwick/profiles/command_sending.hpp"
#include "pollwick/profiles/device_profile.hpp"
#include "pollwick/usb_access/capture_diagnosis.hpp"
#include "pollwick/usb_access/device_command_executor.hpp"
#include "pollwick/usb_access/hid_input_monitor.hpp"
#include "pollwick/usb_access/interface_monitor.hpp"
#include "pollwick/usb_access/native_capture_probe.hpp"
#include "pollwick/usb_access/usb_access_error.hpp"
#include "pollwick/usb_access/usb_platform.hpp"

namespace pollwick {

// What the Lab is built on besides the pipeline.
struct LabEnvironment {
  // The main thread's executor: the drain's ticks.
  std::shared_ptr<Executor> main;
  // The user's settings ("storeLargeInboundPayloads").
  std::shared_ptr<Settings> settings;
  // The wall clock (dates of saved captures).
  std::function<Date()> now = &Date::now;
  // The names the native packet-capture probe examines; the system's when
  // not given.
  std::function<NativeCaptureProbe::Facts()> nativeCaptureFacts;
  // What the capture sources and command executors reach devices through:
  // the device registry, the USB user clients and HID access. Without one
  // of them, a source that needs it fails to start and no command is sent.
  std::shared_ptr<USBRegistryAccess> registry;
  std::shared_ptr<USBUserClientAccess> userClients;
  std::shared_ptr<HIDAccess> hid;
  // The serial queue on which the HID listeners deliver input reports.
  std::shared_ptr<Executor> hidQueue;
  // Measures the command executors' waits (the interval between commands,
  // an answer's time-out) on its clock, and the test runs' waits and
  // questions (the main executor when not given).
  std::shared_ptr<Executor> scheduler;

  // The serial worker on which capture files are written and moved to the
  // trash, in order; one of the Lab's own when not given. It runs its tasks
  // on a thread of its own: the Lab waits for it when it goes.
  std::shared_ptr<Executor> worker;
  // The long work the Lab runs in the background, replaceable so that tests
  // can hold it between its steps: the discovery analysis
  // (DiscoveryEngine::analyze when not given) and the reading of a pcap or
  // pcapng file (CaptureImportService::importFileNow), with the limits
  // imports are read under.
  std::function<DiscoveryReport(const DiscoverySession&, const std::unordered_map<UUID, std::vector<TransferPointer>>&,
                                const std::function<void(double)>&, std::stop_token)>
      analyze;
  std::function<CaptureFileImport(const std::filesystem::path&, CaptureImportLimits,
                                  const std::function<void(double)>&, std::stop_token)>
      readCaptureFile;
  CaptureImportLimits importLimits = CaptureImportLimits::standard();
  // Shift was held at launch: the extensions start in safe mode.
  bool extensionsSafeMode = false;
  // The direct probe's run (DirectProbe::run when not given), replaceable so
  // that tests can hold a run between its steps.
  std::function<DirectProbeRun(const DirectProbeContext&, DirectProbeTransport&, const DirectProbeOptions&,
                               std::uint64_t, const DirectProbe::ActivityCallback&,
                               const DirectProbe::CancellationCheck&)>
      probe;
  // The error number a write or trash move of one of the Lab's files fails
  // with before it starts (a full or read-only file system), by target;
  // none lets it go ahead. For tests; called on the main thread and on the
  // worker, so it must not change while writes are queued.
  std::function<std::optional<int>(const std::filesystem::path& target)> fileFault;
};

class Lab : public std::enable_shared_from_this<Lab> {
 public:
  static constexpr std::int64_t liveCapacity = 250000;
  static constexpr std::chrono::milliseconds drainInterval{40};
  // The largest document of the workspace read (profiles, transfer notes);
  // a larger one is skipped as unreadable.
  static constexpr std::uint64_t maxDocumentBytes = 64u << 20;

  using SavedCapture = std::shared_ptr<const CaptureDocument>;
  using HIDMonitors = std::map<std::uint64_t, std::shared_ptr<HIDInputMonitor>>;
  using InterfaceMonitors = std::map<std::uint64_t, std::map<std::uint8_t, std::shared_ptr<InterfaceMonitor>>>;
  // Run on the main thread when an operation that waited has ended.
  using Done = std::function<void()>;
  // A profile command and the profile it belongs to, both held by the Lab.
  using ProfileCommand = std::pair<const DeviceProfile*, const CommandDefinition*>;
  // What a send gives: the executor's result, or the error it threw (a
  // CommandSendFailure when it refused the command).
  using SendOutcome = std::variant<CommandResult, std::exception_ptr>;

  // Builds the Lab and loads its saved files (profiles, captures, transfer
  // notes). Writes nothing to the console and starts nothing.
  static std::shared_ptr<Lab> create(std::shared_ptr<CapturePipeline> pipeline, LabEnvironment environment);
  ~Lab();
  Lab(const Lab&) = delete;
  Lab& operator=(const Lab&) = delete;

  // The owning application model, held weakly; set once it is built.
  void setApp(std::weak_ptr<LabOwner> app);
  std::shared_ptr<LabOwner> app() const { return app_.lock(); }

  // The report studio's state, made with the Lab and never replaced.
  ReportStudioState reports;

  // Constant parts.
  const std::shared_ptr<CapturePipeline>& pipeline() const { return pipeline_; }
  CaptureStore& live() { return live_; }
  const CaptureStore& live() const { return live_; }
  const NativeCaptureProbe::Result& nativeProbe() const { return nativeProbe_; }

  // Observed fields.
  // `live`'s revision, copied after every change the Lab makes to it.
  Property<std::int64_t> liveRevision;
  // The running HID listener and claimed-interface monitors of each device.
  Property<HIDMonitors> hid;
  Property<InterfaceMonitors> interfaces;
  // The error of each device's last failed listener start, and of each
  // interface's last failed claim; cleared by a successful one.
  Property<std::map<std::uint64_t, USBAccessError>> hidErrors;
  Property<std::map<std::uint64_t, std::map<std::uint8_t, USBAccessError>>> claimErrors;
  // Raised by one whenever a capture source starts or stops, or their
  // errors may have changed.
  Property<std::int64_t> sourceTick;
  // How many times the user stopped a source of each device.
  Property<std::map<std::uint64_t, std::int64_t>> stoppedSources;
  // Identity keys the user marked biometric, and not biometric (settings
  // "biometricDevices" and "notBiometricDevices").
  Property<std::set<std::string>> biometricDevices;
  Property<std::set<std::string>> notBiometricDevices;
  // Capture keys whose payloads the user allowed for this run; never stored.
  Property<std::set<std::string>> payloadOptIn;
  // One command executor per device that was sent a command, and the boxes
  // it reads (kept when a removal drops the executor).
  Property<std::map<std::uint64_t, std::shared_ptr<DeviceCommandExecutor>>> executors;
  Property<std::map<std::uint64_t, ExecutorBoxes>> executorBoxes;
  // Devices whose control the user confirmed (read by the Remote Lab host,
  // not by `send`).
  Property<std::set<std::uint64_t>> controlConfirmed;
  // The saved captures, newest first; ids unique.
  Property<std::vector<SavedCapture>> sessions;
  // The profile library, in folder-listing order after a start and in name
  // order after every save.
  Property<std::vector<DeviceProfile>> profiles;
  // The profile the profile library shows, kept while its pane is rebuilt;
  // set by whoever opens the library on a profile.
  Property<std::optional<UUID>> shownProfileID;
  // The profile editor's tab, kept while its pane is rebuilt; none until
  // the user chooses one.
  Property<std::optional<int>> shownProfileTab;
  // The row chosen in a pane's list or table when the pane was left, by the
  // list's name ("profiles.command", "sequences.step", ...): the row's
  // identity as the list writes it (an ID). Kept while the pane is rebuilt;
  // a row no longer there chooses nothing.
  Property<std::map<std::string, std::string>> shownRows;
  // The row kept for `list`, or none; keeping the same row again notifies
  // nothing, an empty row forgets the list's.
  std::optional<std::string> shownRow(const std::string& list) const;
  void keepShownRow(const std::string& list, std::string row);
  // The transfer selected in the live views.
  Property<std::optional<std::uint64_t>> selectedEventID;
  // The saved capture the live signal monitor shows; none = the live store.
  Property<std::optional<UUID>> monitorSessionID;
  // Stores built from saved captures, by capture id.
  Property<std::map<UUID, std::shared_ptr<CaptureStore>>> viewStores;
  // The user's note per transfer.
  Property<std::map<std::string, std::string>> transferNotes;
  // The question a running test sequence waits on (pending_confirmation.hpp);
  // every assignment notifies.
  Property<std::optional<PendingConfirmation>> pendingConfirmation;

  // Keep device-to-host payloads over 64 bytes when saving imported
  // captures; from the setting "storeLargeInboundPayloads" (false when
  // absent). Every assignment writes the setting, even of the same value.
  const Property<bool>& storeLargeInboundPayloads() const { return storeLargeInboundPayloads_; }
  void setStoreLargeInboundPayloads(bool value);

  // Whether Annotations/transfer-notes.json existed but could not be read
  // (and has not been moved aside yet).
  bool transferNotesFileUnreadable() const { return transferNotesUnreadable_; }
  // Reads the notes file's text: a JSON object whose members are all texts.
  // Throws json::JSONFailure otherwise.
  static std::map<std::string, std::string> decodeTransferNotes(std::string_view text);
  // Writes `transferNotes` whole (compact JSON, atomically) to
  // Annotations/transfer-notes.json. A file that could not be read at start
  // is never replaced: before the first write it is moved aside
  // (transfer-notes.unreadable-<UTC time>.json) and the console says so at
  // warning; while that move fails nothing is written. Other failures are
  // silent (the notes in memory hold).
  void saveTransferNotes();

  // ---- The drain ----
  // Starts the drain loop unless it runs. A step runs 40 ms after the loop
  // is woken, each next one 40 ms after the previous ended, for as long as
  // a capture source runs or the pipeline holds transfers or drop records;
  // then the loop sleeps until something arrives in the pipeline or a
  // source starts.
  void startDraining();
  bool isDraining() const { return draining_; }
  // Whether a step is armed (the loop is not asleep).
  bool drainStepArmed() const { return armed_; }
  // Ends the loop: the step already armed still runs, then no more.
  void cancelDraining();
  // One step: takes what left the pipeline's reorder window (and the drop
  // records) into `live` and refreshes `liveRevision`; nothing when there is
  // nothing.
  void drainPipeline();
  // A marker at the capture clock's now; "Marker <label>." on the console.
  void addMarker(std::string label, std::string note);
  // Empties `live` (transfers still pending in the pipeline arrive with the
  // next step) and clears the selection.
  void clearLiveCapture();

  // ---- Saved captures ----
  // Saves `live` as a document (nothing when it has had no transfer, drop or
  // marker since it was made or cleared) into Captures/<ID>.pollwickcapture;
  // the console says "Saved capture <name> (<N> events)." once the file is
  // written, else "Couldn't save capture <name>: <reason>" at error. Gives
  // the document, which is in `sessions` either way.
  SavedCapture saveLiveCapture(std::string name, CaptureDocument::Role role);
  // Puts the document at the front of `sessions` (replacing any with its
  // id) and forgets its cached store; with `persist`, the worker writes its
  // file after the writes queued before, a failure is said and kept as
  // unsaved ("Couldn't save <what>: …", `what` "capture <name>" when
  // empty), and `written` then gets, on the main executor, why the write
  // failed or nothing.
  using Written = std::function<void(std::optional<std::string> failure)>;
  void storeCapture(SavedCapture document, bool persist, Written written = {}, std::string what = {});
  // Removes the capture from the lists; the worker moves its file to the
  // trash after the writes queued before, and when that fails the capture
  // is listed again and the console says so.
  void deleteCapture(const UUID& id);
  // The store the live signal monitor shows: `live`, or the store built
  // from the saved capture `monitorSessionID` names (built on first use).
  CaptureStore& monitorStore();
  bool monitorIsLive() const { return !monitorSessionID().has_value(); }

  // ---- The workspace folder ----
  // <data folder>/<name>, made (with its parents) when missing; a failure
  // to make it is ignored.
  static std::filesystem::path storageFolder(std::string_view name);
  // Every file of folder `name` whose extension is exactly `extension` that
  // `reader` accepts, in listing order. Files the reader refuses (by any
  // exception) are skipped and left on disk; with `unreadable`, they are
  // counted there.
  template <class Document>
  static std::vector<Document> loadSavedFiles(std::string_view name, std::string_view extension,
                                              const std::function<Document(const std::filesystem::path&)>& reader,
                                              std::size_t* unreadable = nullptr) {
    std::vector<Document> out;
    for (const auto& file : savedFilePaths(name, extension)) {
      try {
        out.push_back(reader(file));
      } catch (...) {
        if (unreadable != nullptr) ++*unreadable;
      }
    }
    return out;
  }
  // "2 test sequences couldn't be read and were left out; the files stay in
  // <folder>." (`noun` singular and plural).
  static std::string unreadableFilesWarning(std::size_t count, std::pair<std::string_view, std::string_view> noun,
                                            const std::filesystem::path& folder);
  // The folders of the files the Lab and the application keep (the data
  // folder, its sub-folders named here, and the settings file's folder
  // when there is one): where a start looks for what killed writes left.
  // RemoteLab/keys holds the Remote Lab's own key and the paired clients'
  // (remote/server's key_files): a write killed there leaves key material.
  static constexpr std::string_view storageFolderNames[] = {
      "Profiles", "Sequences", "Results", "Runs",       "Captures",      "Discovery",
      "Direct",   "Annotations", "Extensions", "RemoteLab", "RemoteLab/keys"};
  std::vector<std::filesystem::path> keptFileFolders() const;
  // Removes the temporary files of atomic writes that killed writers left
  // in those folders (removeAbandonedTemporaryFiles: never one a live
  // writer holds) and gives the one info line that says what was freed, or
  // nothing when nothing was.
  static std::optional<std::string> removeAbandonedTemporaryFiles(const std::vector<std::filesystem::path>& folders);
  // The listed paths loadSavedFiles reads.
  static std::vector<std::filesystem::path> savedFilePaths(std::string_view name, std::string_view extension);
  // Moves <folder>/<name> to the user's trash: nothing once moved (or when
  // there was no file: only ENOENT and ENOTDIR say so), else why not (a file
  // that can't be looked at gives the system's reason). `fault` is
  // LabEnvironment::fileFault.
  using FileFault = std::function<std::optional<int>(const std::filesystem::path&)>;
  static std::optional<std::string> trashFile(std::string_view folder, std::string_view name,
                                              const FileFault& fault = {});
  // The same on the main thread, ended through userDeleteEnded (said at
  // error level when it fails, the kept write of the file given back);
  // answers whether the file is gone.
  bool trashUserFile(std::string_view folder, std::string_view name, std::string_view what);

  // ---- What couldn't be saved (lab_unsaved_writes.cpp) ----
  // An item whose last write failed: what it is ("profile Board", "test
  // sequence Blink", "the bookmark"), why, and the write that tries again
  // (run on the main thread; throws when it fails).
  struct UnsavedWrite {
    std::string what;
    std::string reason;
    std::function<void()> write;
  };
  // By the file each one writes. Every change notifies.
  Property<std::map<std::filesystem::path, UnsavedWrite>> unsavedWrites;
  // The one path of the Lab's writes of what the user made: runs `write` of
  // `file` (LabEnvironment::fileFault first). Written: nothing, and a kept
  // failure of that file is forgotten. Failed: the reason (the system's
  // description), said at error level as "Couldn't save <what>: <reason>",
  // and the write is kept in `unsavedWrites` to be tried again.
  std::optional<std::string> writeUserFile(const std::filesystem::path& file, std::string what,
                                           std::function<void()> write);
  // The same for a write the worker ran: its outcome, on the main thread,
  // said and kept (or forgotten) as above, with `retry` kept to try again.
  void userWriteEnded(const std::filesystem::path& file, std::string what, const std::optional<std::string>& failure,
                      std::function<void()> retry);
  // Runs `write` after LabEnvironment::fileFault's check for `file`, on
  // any thread: nothing once written, else why not.
  static std::optional<std::string> runUserWrite(const FileFault& fault, const std::filesystem::path& file,
                                                 const std::function<void()>& write);
  const FileFault& fileFault() const { return environment_.fileFault; }
  // A failure is said again only when its reason differs from the one said
  // last for that file (a write repeated while the disk stays full says it
  // once), unless the quit's Try Again runs it; the kept entry is updated
  // either way.
  //
  // The end of a delete of `files` (moves to the trash), on the main thread:
  // gone, and every kept write of them is forgotten; or failed: said at
  // error level ("Couldn't move <what> to the Trash: <reason>"; nothing for
  // an empty `what`), `restore` puts the item back, and the kept writes
  // `taken` when the delete was asked for come back (unless a newer one
  // took their place), so the quit names them again.
  void userDeleteEnded(const std::vector<std::filesystem::path>& files, std::string_view what,
                       const std::optional<std::string>& failure, std::map<std::filesystem::path, UnsavedWrite> taken,
                       const std::function<void()>& restore);
  // Takes the kept writes of these files out of `unsavedWrites` (a newer
  // write or a delete of them was queued): given back by userDeleteEnded
  // when a delete fails.
  std::map<std::filesystem::path, UnsavedWrite> takeUnsavedWrites(const std::vector<std::filesystem::path>& files);
  // The worker's queued file work (writes, moves to the trash, exports)
  // whose end has not yet reached the main thread.
  Property<std::int64_t> queuedWrites;
  // Runs `done` on the main thread once every file work queued so far has
  // ended and its outcome has been handled here (at once when none is
  // queued); never blocks.
  void whenWritesSettled(Done done);
  // The quit's Try Again: tries every kept write again now (each failure
  // said again); true when none is left unsaved. The quit lets the queued
  // writes settle first (whenWritesSettled).
  bool retryUnsavedWrites();
  // What each kept write is, in file order.
  std::vector<std::string> unsavedWriteNames() const;
  // The files of the kept writes, in the same order.
  std::vector<std::filesystem::path> unsavedWriteFiles() const;
  // The quit's Discard Changes: forgets them (memory keeps what it shows);
  // with `named`, only the kept writes of those files (what the question
  // named), so a failure that came later is still asked about.
  void discardUnsavedWrites();
  void discardUnsavedWrites(const std::vector<std::filesystem::path>& named);
  // The settings the user decided (biometric marks, payload sharing and
  // keeping, extensions and their signers, favourites), by key, with the
  // label a failed write of the settings file names them by; none for a
  // preference (a window frame, a column layout), whose failed write is
  // silent. A failed write keeps the change for the run (Settings holds it
  // and writes it with the next change) and is kept as unsaved.
  static std::optional<std::string_view> settingLabel(std::string_view key);

  // ---- Payload privacy (payload_privacy.cpp) ----
  // The profiles that apply to the device (its vendor and product ID): the
  // library's in its order, then the enabled extensions', then the built-in
  // ones; none when either ID is unknown. Held by the Lab: valid until the
  // library or the extensions next change.
  std::vector<const DeviceProfile*> profilesFor(const USBDevice& device) const;
  // Marked biometric; else a profile that applies says so; else a name that
  // looks biometric, unless the user marked the device not biometric.
  bool isBiometric(const USBDevice& device) const;
  // Marks the device (by identity key) biometric or not and writes both
  // settings; marking it biometric withdraws its payload opt-in. Then
  // applies the policy.
  void setBiometric(const USBDevice& device, bool biometric);
  // What the payload policy weighs for the device.
  PayloadPolicy::DeviceTraits payloadTraits(const USBDevice& device) const;
  // Why the device's payloads are withheld (PayloadPolicy::reason of its
  // traits), or none.
  std::optional<std::string> payloadWithheldReason(const USBDevice& device) const;
  // Allows or withdraws payload recording (by capture key) for this run,
  // applies the policy and says so on the console at warning.
  void setPayloadRecording(const USBDevice& device, bool allowed);
  // Installs in the pipeline the reasons of the devices the owner lists
  // (later devices with the same capture key win); empty without an owner.
  void applyPayloadPolicy();

  // ---- Capture sources and status (capture_sources.cpp) ----
  // The gate's facts of the device from the configuration descriptors the
  // owner holds for it; connected when the owner lists its registry ID.
  TargetDeviceFacts targetFacts(const USBDevice& device) const;
  // Interface number → the first interrupt IN endpoint of the interface.
  std::map<std::int64_t, std::uint8_t> interruptInEndpoints(const USBDevice& device) const;
  // Starts the device's HID listener unless one runs: loads the cached
  // descriptors first, looks again, applies the payload policy, then starts
  // it on the main thread. A failure is kept in `hidErrors` and written to
  // the console; never thrown. `done` runs when it has ended.
  void startHIDListener(const USBDevice& device, Done done = {});
  // Stops and drops the device's listener; counts a stop even when none ran.
  void stopHIDListener(const USBDevice& device);
  // Claims the interface (number 0 when unknown) and starts reading it,
  // unless it is claimed: a device the rules refuse gets the refusal at
  // warning and nothing else; a failure is kept in `claimErrors`.
  void claimInterface(const USBDevice& device, const USBInterfaceInfo& interface);
  // Releases the claimed interface; counts a stop even when none was held.
  void releaseInterface(const USBDevice& device, std::uint8_t number);
  // Stops every listener and interface monitor; one tick, no console line.
  void stopAllSources();
  // HID listeners that opened a HID node, plus claimed-interface monitors,
  // over all devices.
  std::int64_t activeSourceCount() const;
  // The device's capture status now.
  CaptureRuntimeState captureStatus(const USBDevice& device) const;
  // The owner's report of a removal: the device's sources stop and its
  // executor goes; errors, stops, boxes and confirmations stay.
  void deviceDisconnected(std::uint64_t registryID);
  // The device pickers' choice: the first biometric device, else the first
  // that is no hub, else the first; none without devices.
  std::optional<USBDevice> suggestedDevice() const;
  // The newest events of `live` that `captureStatus` scans.
  static constexpr std::int64_t requestEventScan = 5000;

  // ---- Profile library (profile_library.cpp) ----
  // The built-in profiles, made once for the Lab.
  const std::vector<DeviceProfile>& builtInProfiles() const { return builtInProfiles_; }
  // The first profile with the id in the library, else among the enabled
  // extensions' profiles, else among the built-in ones; null for none. Valid
  // until the library or the extensions next change.
  const DeviceProfile* profile(const std::optional<UUID>& id) const;
  bool isUserProfile(const DeviceProfile& profile) const;
  // A new, unsaved profile for the device, once its cached descriptors are
  // loaded: its names, IDs, release and interfaces; the biometric policy
  // (SafetyPolicy{}) for a biometric device.
  void makeProfile(const USBDevice& device, std::function<void(DeviceProfile)> done);
  // The interface part of makeProfile.
  void interfaceDefinitions(const USBDevice& device, std::function<void(std::vector<InterfaceDefinition>)> done);
  // The same without loading: from the descriptors held now.
  std::vector<InterfaceDefinition> interfaceDefinitionsNow(const USBDevice& device) const;
  static InterfaceDefinition interfaceDefinition(const USBInterfaceInfo& interface, const TargetDeviceFacts& facts);
  // The safety policy of a new profile of a device that is not biometric.
  static SafetyPolicy ordinaryDevicePolicy();
  // Replaces the library profile with the id (recording a change with the
  // note) or appends it; sorts by name (the user's locale, stably); writes
  // Profiles/<ID>.pollwickprofile (failures are quiet); applies the policy.
  // When the kept draft of that profile is what is saved (its editor's
  // Save) and the file can't be written, nothing changes: the library keeps
  // the stored revision and the draft stays unsaved. Otherwise the library
  // holds the profile either way and a failed write is kept as unsaved.
  // Every failure is said ("Couldn't save profile <name>: <reason>");
  // answers whether the file was written.
  bool saveProfile(DeviceProfile profile, std::string_view note);
  // Moves the file to the trash, then removes the id from the library and
  // applies the policy; a failed move leaves the profile listed and says so.
  void deleteProfile(const UUID& id);

  // ---- The shown profile's draft (profile_library.cpp) ----
  // The unsaved edits of the library profile the library shows (its working
  // copy and change note) live here, not in its editor, so that leaving the
  // pane and coming back shows them again, and quitting can ask about them.
  // There is one at most. It goes when another profile is shown
  // (`shownProfileID` changes to another id), when its profile is saved
  // (by its editor or from elsewhere: the stored revision rose) and when
  // its profile is deleted.
  //
  // The draft an editor of the stored profile `stored` works on: the kept
  // one when it was made from this very profile as stored, else a new one
  // (clean, no note), which is kept in place of the old one when `stored`
  // is the library's.
  std::shared_ptr<ProfileDraft> profileDraftFor(const DeviceProfile& stored, bool editable);
  // The kept draft, or null.
  const std::shared_ptr<ProfileDraft>& profileDraft() const { return profileDraft_; }
  // Whether the kept draft differs from the profile it was made from.
  bool hasUnsavedProfileDraft() const { return profileDraft_ && profileDraft_->isDirty(); }
  // Saves the kept draft as its editor's Save does (saveProfile with its
  // change note, or "Edited" when there is none), except that the file is
  // written first: when it can't be, nothing changes (the library keeps the
  // stored revision, the draft stays unsaved), the console says "Couldn't
  // save profile <name>: <reason>" at error level, and the answer is false.
  // A draft with a blank name is refused before the write
  // (ProfileDraft::refuseNameless): nothing changes and the answer is false.
  // True once saved, and when there is no unsaved draft.
  bool saveProfileDraft();
  // Why the last save of the kept draft (its editor's Save, or the quit's)
  // couldn't write the file, as the console said it ("Couldn't save profile
  // <name>: <reason>"); none once one has been written.
  const std::optional<std::string>& profileDraftSaveFailure() const { return profileDraftSaveFailure_; }
  // Reads a profile file (at most maxImportBytes) and imports it; a file
  // that doesn't read is one console line "Couldn't import profile:
  // <error>", also given back for the pane that asked.
  std::optional<std::string> importProfileFile(const std::filesystem::path& file);
  // Adds the profile under a new id when its id is taken, without a safety
  // of its own (DeviceProfile::withoutOwnSafety) and with every verified
  // command lowered (to documented with a source reference, else
  // candidate); saves it and says "Imported profile <name>." once its file
  // is written. Answers whether it was.
  bool importProfile(DeviceProfile profile, std::string_view source);
  // Imports a profile another device sent (a Remote Lab client) as this
  // computer takes one from outside (DeviceProfile::received): no safety
  // policy or class of its own, its sendable commands Candidate.
  // One whose file can't be written is not kept (an accept that stored
  // nothing adds nothing; the sender's copy waits): the library drops it
  // again and forgets its failed write, after the failure is said.
  bool importReceivedProfile(DeviceProfile profile, std::string_view source);
  static constexpr std::string_view receivedCommandNote = "Received from another device; verify it on this computer";
  static constexpr std::uint64_t maxImportBytes = 16u << 20;
  // The documented or verified LED and indicator commands of at most
  // indicator safety of the profiles that apply to the listed device, in
  // profile then command order.
  std::vector<ProfileCommand> indicatorCommands(std::uint64_t registryID) const;

  // ---- Command sending (command_sending.cpp) ----
  // The device's executor, made on first use with boxes of its own.
  std::shared_ptr<DeviceCommandExecutor> executor(const USBDevice& device);
  // Puts the device's current facts, listener and claimed interfaces into
  // its boxes, one box after the other; nothing when it has none.
  void refreshExecutorBoxes(const USBDevice& device);
  // Sends the command through the device's executor (under a biometric copy
  // of the profile when the Lab deems the device biometric and the profile
  // does not), writing the command and its outcome to the console. `done`
  // gets the outcome on the main thread, whatever it is.
  void send(const CommandDefinition& command, const DeviceProfile& profile, const USBDevice& device,
            std::function<void(SendOutcome)> done);
  // ---- Command discovery, analyses, capture imports, notes and bookmarks ----
  // (lab_discovery.cpp, lab_analysis.cpp, lab_capture_import.cpp,
  // lab_transfer_notes.cpp)
  // The discovery engine's input: the transfers of each capture, by id.
  using TransfersByCapture = std::unordered_map<UUID, std::vector<TransferPointer>>;
  using CapturesByID = std::unordered_map<UUID, SavedCapture>;
  // The largest discovery session file read at start.
  static constexpr std::uint64_t maxDiscoveryBytes = 256u << 20;
  // Device-to-host payloads of more captured bytes are not written to disk
  // unless the user keeps them.
  static constexpr std::int64_t largeInboundPayloadLimit = 64;

  // Discovery sessions, most recently modified first at start; new ones at
  // the front, saved ones in their place.
  Property<std::vector<DiscoverySession>> discoverySessions;
  Property<std::optional<UUID>> currentDiscoveryID;
  // The latest report of each session's last successful analysis.
  Property<std::map<UUID, DiscoveryReport>> discoveryReports;
  // Every analysis's lines, in order, for the whole run of the program.
  Property<std::vector<AnalysisLogLine>> discoveryLog;
  // Set by the discovery views only.
  Property<CommandDiscoveryTab> discoveryTab{CommandDiscoveryTab::candidates};
  Property<std::optional<std::string>> discoveryCandidate;
  Property<bool> analysisRunning{false};
  Property<double> analysisProgress{0};
  // The capture the protocol inspector shows (none: the live one) and the
  // transfer it is to bring into view.
  Property<std::optional<UUID>> inspectorCaptureID;
  Property<std::optional<std::uint64_t>> inspectorFocus;
  // The file being imported, and how far its reading is.
  Property<std::optional<std::string>> importName;
  Property<double> importProgress{0};
  // Why the last import failed ("Couldn't import <file>: <reason>", as the
  // console says it) and which import it was (the number importCaptureFile
  // gave), for the pane that asked; cleared when another starts. A
  // cancelled import is no failure.
  struct ImportFailure {
    std::uint64_t import = 0;
    std::string text;
    bool operator==(const ImportFailure&) const = default;
  };
  Property<std::optional<ImportFailure>> importFailure;

  // Sessions.
  std::optional<DiscoverySession> currentDiscoverySession() const;
  // Makes, saves and selects a session (for the device: its names, IDs, USB
  // version, speed, interfaces and biometric mark), writes "Created Command
  // Discovery session <name>." and hands it to `done`. Without a device all
  // of it happens before the call returns; with one, once its interfaces are
  // known.
  void createDiscoverySession(std::string name, std::optional<USBDevice> device, std::string purpose,
                              std::function<void(const DiscoverySession&)> done = {});
  // Stamps the session, replaces the one with its id in place (or puts it at
  // the front) and writes Discovery/<ID>.pollwickdiscovery; a failure is
  // said and kept as unsaved (writeUserFile). Answers whether it was written.
  bool saveDiscoverySession(DiscoverySession session);
  // Removes a session whose file was never written (a received one whose
  // accept couldn't store it) and forgets its failed write; nothing is
  // trashed or said.
  void dropUnstoredDiscoverySession(const UUID& id);
  // Applies `change` to a copy of the session with that id and saves the
  // copy; nothing when no session has that id.
  void updateDiscoverySession(const UUID& id, const std::function<void(DiscoverySession&)>& change);
  // Moves its file to the trash, then removes the session and its report,
  // selects the first remaining session when it was selected, and says so;
  // a failed move leaves it listed and says why. Answers whether it went.
  bool trashDiscoverySession(const UUID& id);
  void addCaptureToDiscoverySession(const UUID& captureID, const UUID& sessionID, SessionCaptureRole role);
  // Pins a transfer of a saved capture in the selected session (attaching
  // the capture first as an experiment); warns when there is no selected
  // session, or the capture is the live one or not saved.
  void addTransferToDiscoverySession(const TransferEvent& transfer, const std::optional<UUID>& captureID);
  static void pinTransferEvidence(DiscoverySession& session, const UUID& captureID, const CaptureDocument& document,
                                  const TransferEvent& transfer);
  // Empty for every device of the capture, else the sorted device keys whose
  // transfers use one of the session's endpoints.
  static std::vector<std::string> discoveryDeviceKeys(const CaptureDocument& document, const DiscoverySession& session);
  // `live` for none or an id no saved capture has, else the saved capture's
  // store, built on first use and cached.
  CaptureStore& store(const std::optional<UUID>& captureID);
  // The session's saved captures, by id: shared, so an analysis or an export
  // reads their transfers without a copy being made here. Captures no longer
  // saved are left out.
  CapturesByID discoveryCaptureDocuments(const DiscoverySession& session) const;
  // Trashes every session of the device with the captures it lists; gives
  // the number of sessions whose file went (one that stays keeps its
  // captures).
  std::int64_t deleteDiscoveryData(std::uint16_t vendorID, std::uint16_t productID);

  // Analyses. Starts one for the session on a thread of its own, unless the
  // session is unknown or one runs; its report, log lines and the session's
  // recorded numbers arrive on the main executor.
  void runDiscoveryAnalysis(const UUID& sessionID);
  // Asks the running analysis to stop; it ends with "Analysis cancelled."
  // unless it has passed its last check.
  void cancelDiscoveryAnalysis();
  // Waits until the running analysis has handed its outcome to the main
  // executor.
  void waitForAnalysis() const;

  // Capture comparisons. Builds the two sides with `sides` (which holds
  // what it reads, the documents by shared pointer) and compares them on a
  // thread of its own, then hands the result to `onResult` on the main
  // executor, while the Lab lives. The Lab keeps each run until it has
  // delivered, so whoever asked may go meanwhile.
  using ComparisonSides = std::function<std::pair<DiffSide, DiffSide>()>;
  void compareCaptures(ComparisonSides sides, std::function<void(CaptureDiff)> onResult);
  std::size_t comparisonsRunning() const { return comparisons_.size(); }
  // Waits until every run has handed its result to the main executor.
  void waitForComparisons() const;

  // Capture imports. Starts reading a pcap or pcapng file, or a saved
  // capture (".pollwickcapture"), on a thread of its own, unless one is read;
  // the capture is stored, shown in the inspector and, with a session,
  // attached to it on the main executor. The import runs until the worker
  // has written its copy: "Imported <file>: <N> transfers." then, or the
  // write's failure. Gives the import's number (counting from 1), or none
  // when another import was running.
  std::optional<std::uint64_t> importCaptureFile(const std::filesystem::path& file,
                                                 const std::optional<UUID>& sessionID, SessionCaptureRole role);
  bool importRunning() const { return importing_; }
  // Asks the running import to stop: a cancelled read says so, a finished
  // one stores nothing.
  void cancelImport();
  void waitForImport() const;
  // Stores the document as storeCapture does, and has the worker write it
  // without its large device-to-host payloads (with a note saying how many)
  // unless `keepLargeInboundPayloads`; the write's end is said, kept and
  // handed to `written` as storeCapture's.
  void storeImportedCapture(SavedCapture document, bool keepLargeInboundPayloads, Written written = {},
                            std::string what = {});
  // The event, or a copy of it whose large device-to-host payload is
  // withheld (counted in `withheld`).
  static TransferPointer withholdLargeInboundPayload(const TransferPointer& event, std::int64_t& withheld);
  // "Live Capture", the saved capture's name, or "Missing Capture".
  std::string captureName(const std::optional<UUID>& captureID) const;
  // Waits until the capture files queued so far are written or moved; their
  // completions still run on the main executor.
  void waitForWrites() const;
  // Runs `write` on the worker after the file work queued before (an export
  // to a file the user chose, so that closing the view that asked for it
  // never cuts the write short); `written` then gets, on the main executor,
  // the failure `write` gave (or the message of what it threw), or nothing.
  // A stopped worker (the program quitting) takes nothing.
  void queueFileWrite(std::function<std::optional<std::string>()> write, Written written);

  // Transfer notes ("live:<id>" or "<capture ID>:<id>"), bookmarks and the
  // inspector.
  static std::string transferNoteKey(std::uint64_t transferID, const std::optional<UUID>& captureID);
  std::optional<std::string> transferNote(std::uint64_t transferID, const std::optional<UUID>& captureID) const;
  // Stores the note trimmed of white space at both ends (none left: removes
  // it) and writes the notes file.
  void setTransferNote(std::string_view text, std::uint64_t transferID, const std::optional<UUID>& captureID);
  bool isBookmarked(const TransferEvent& transfer, const std::optional<UUID>& captureID);
  // Adds or removes the marker "Bookmark #<id>" in the saved capture (which
  // is stored again) or, for none or an unknown id, in `live`.
  void toggleBookmark(const TransferEvent& transfer, const std::optional<UUID>& captureID);
  // Shows the referenced transfer in the protocol inspector, or warns that
  // its capture isn't loaded.
  void openTransferInInspector(const EvidenceReference& reference);

  // ---- Extensions (lab_extensions.cpp) ----
  // The registry over Extensions/, read once at start (in safe mode when
  // the environment says so). The extension manager works on it directly
  // and raises `extensionsRevision` after each change.
  ExtensionRegistry& extensions() { return *extensions_; }
  const ExtensionRegistry& extensions() const { return *extensions_; }
  // Raised by one after every change to the extensions; the payload policy
  // is applied again each time (an enabled profile may change it).
  Property<std::int64_t> extensionsRevision;
  // The profiles of the enabled, loaded packages, in entry order, as the
  // registry holds them: valid until it next changes.
  std::vector<const DeviceProfile*> extensionProfiles() const;
  // Every profile a page may offer: the library's, then the enabled
  // extensions', then the built-in ones, each id once (the first wins, so a
  // saved profile hides another with its id).
  std::vector<DeviceProfile> profilesOnOffer() const;
  // Installs the package folder; "Installed extension <name> <version>
  // (<signature>)." or "Couldn't install extension: <error>".
  void installExtension(const std::filesystem::path& folder);
  // Removes the installed package with the id (nothing for an unknown id);
  // a failed move to the trash writes its description alone.
  void uninstallExtension(std::string_view id);

  // ---- Test sequences (lab_sequences.cpp) ----
  // In folder-listing order after a start; saves of new ids go last.
  Property<std::vector<TestSequence>> sequences;
  // The row the Test Sequences pane shows (its kind as the pane numbers
  // them, and its id), kept while its pane is rebuilt.
  Property<std::optional<std::pair<int, UUID>>> shownSequenceRow;
  // Replaces the entry with the id in place or appends it at once; the
  // worker then writes Sequences/<ID>.json (a failure is said and kept as
  // unsaved through userWriteEnded; a kept failed write of the file is
  // dropped at once). A newer
  // copy of a sequence whose write is still queued takes that write's place,
  // so a burst of edits writes the file once, with the last copy. With
  // `afterTyping` (its name typed), the write is queued sequenceTypingPause
  // after the last such save of it, unless a plain save of it or
  // writeHeldSequences queues it first.
  enum class SequenceWrite { now, afterTyping };
  static constexpr std::chrono::milliseconds sequenceTypingPause{500};
  void saveSequence(TestSequence sequence, SequenceWrite when = SequenceWrite::now);
  // Queues at once the writes saveSequence holds back (the name field lost
  // its focus; the quit is about to decide what to ask).
  void writeHeldSequences();
  bool hasHeldSequenceWrites() const { return !heldSequences_.empty(); }
  // Removes every entry with the id, drops its queued write and has the
  // worker move its file to the trash; a failed move puts the sequence back
  // in the list and says so.
  void deleteSequence(const UUID& id);
  // Reads a sequence file (at most maxDocumentBytes), under a new id when
  // its id is taken, and saves it: "Imported test sequence <name> (<N>
  // steps)." and a warning when no profile has its profile id; a file that
  // doesn't read is one line "Couldn't import <file>: <error>", also given
  // back for the pane that asked.
  std::optional<std::string> importSequenceFile(const std::filesystem::path& file);

  // ---- Test runs (lab_test_runs.cpp) ----
  using RunLog = std::function<void(const TestLogEntry&)>;
  using RunDone = std::function<void(std::optional<StoredTestRun>)>;
  // The one runner, over the history loaded at start.
  TestRunner& runner() { return *runner_; }
  Property<std::optional<UUID>> runningSequence;
  Property<std::optional<std::uint64_t>> runDeviceID;
  // The Remote Lab client that started the run (set by the host before it
  // calls runSequence; cleared when the run ends).
  Property<std::optional<std::string>> remoteRunOwner;
  // The lines of the current (or last) run.
  Property<std::vector<TestLogEntry>> runLog;
  // The operator question on screen while a run waits is `pendingConfirmation`
  // above: its `answer` may be called from any thread, any number of times;
  // the first call counts.
  // Runs the sequence on the device. Refused (done gets none at once,
  // nothing changes) when no profile has the sequence's profile id or a run
  // is under way. Otherwise the run goes on the runner's thread, whose
  // collaborators hop to the main executor; at its end the stored run is
  // put first in `runs`, its files and the history are queued for the
  // worker to write (waitForWrites waits for them), the closing line is
  // written and `done` gets the stored run, on the main thread.
  // `log` hears every line as it is written.
  void runSequence(TestSequence sequence, USBDevice device, RunLog log, RunDone done);
  // Stops the run at once (the runner ends it as an emergency stop),
  // answers a pending question with none and clears it, and says so.
  void emergencyStop();
  // The closing console line of a finished run of the named sequence.
  static std::pair<ConsoleEntry::Level, std::string> runClosingLine(const std::string& sequenceName,
                                                                  const TestRunResult& result);

  // ---- Stored runs (lab_stored_runs.cpp) ----
  // Newest first (by start) after a start; a finished run goes first.
  Property<std::vector<StoredTestRun>> runs;
  Property<TestExecutionHistory> testHistory;
  // The largest result file read (a long run's log must still load).
  static constexpr std::uint64_t maxResultBytes = std::uint64_t{256} << 20;
  // What loadStoredRuns couldn't read: files left out (and left on disk),
  // and whether history.json was there but unusable.
  struct StoredRunsDamage {
    std::size_t results = 0;
    std::size_t runs = 0;
    bool history = false;
  };
  // Reads Results/ (result-*.json with their device files), Runs/ (bare
  // results of the older layout whose ids Results/ lacks) and the history
  // (rebuilt from the runs when history.json is unusable). Touches no Lab;
  // with `damage`, says there what it couldn't read.
  static std::pair<std::vector<StoredTestRun>, TestExecutionHistory> loadStoredRuns(
      StoredRunsDamage* damage = nullptr);
  // Removes every entry with the id and has the worker move the files of
  // each to the trash; the history keeps the run.
  void deleteRun(const UUID& id);
  // ---- Direct analysis: sessions, probe runs, the stage ladder and the
  // hand-off (lab_direct_analysis.cpp, lab_direct_stages.cpp,
  // lab_direct_handoff.cpp; the report is direct_analysis_report.hpp) ----
  // Sessions, most recently modified first at start; new ones at the front,
  // saved ones in their place. The current one is the views' choice.
  Property<std::vector<DirectAnalysisSession>> directSessions;
  Property<std::optional<UUID>> currentDirectID;
  // The one probe that may run, the session it probes and the activity of
  // the running (or last) run, oldest first.
  Property<bool> probeRunning{false};
  Property<std::optional<UUID>> probeSessionID;
  Property<std::vector<ActivityEntry>> probeLiveActivity;
  // What the next run may do; in memory only. A run takes a copy.
  Property<DirectProbeOptions> directOptions;
  // Set by the direct-analysis views only.
  Property<std::optional<UUID>> directSelectedStep;
  // The workspace's tab, kept while the application runs.
  Property<DirectAnalysisTab> directTab{DirectAnalysisTab::activity};

  std::optional<DirectAnalysisSession> currentDirectSession() const;
  // Makes, saves and selects a session for the device ("<name> — Direct
  // Analysis <n>", n counting the sessions the device matches).
  DirectAnalysisSession createDirectSession(const USBDevice& device);
  // Stamps the session, replaces the one with its id in place (or puts it at
  // the front) and writes Direct/<ID>.pollwickdirect; a failure is said and
  // kept as unsaved (writeUserFile). `done` hears why the file could not be
  // written, or nothing once it was; the list keeps the session either way.
  using SaveDone = std::function<void(const std::optional<std::string>& failure)>;
  void saveDirectSession(DirectAnalysisSession session, const SaveDone& done = {});
  // Moves its file to the trash, then removes it and says so; a failed move
  // leaves it listed and says why.
  void trashDirectSession(const UUID& id);
  // The first listed device with the session's vendor and product ID.
  std::optional<USBDevice> directTargetDevice(const DirectAnalysisSession& session) const;
  // Starts a probe of the session's device (the current session for none or
  // an unknown id) on a thread of its own; false, and nothing started, when
  // there is no session, one runs, or its device isn't listed (said at
  // warning). Each activity entry arrives on the main executor by itself;
  // the run is stored in the session when it ends, cancelled or not.
  bool startDirectAnalysis(const std::optional<UUID>& sessionID = std::nullopt);
  // Asks the running probe to stop: it skips what is left and still ends
  // through finishDirectAnalysis.
  void cancelDirectAnalysis();
  // Waits until the running probe has handed its run to the main executor.
  void waitForProbe() const;
  // Stores the run in the session (dropped when the session is gone), ends
  // the running state and says how it went.
  void finishDirectAnalysis(DirectProbeRun run, const UUID& sessionID);
  // The owner's report of an arrival: a note in the current session when the
  // device matches it.
  void noteDirectDeviceArrived(const USBDevice& device);
  // The owner's report of a removal, while the device is still listed: the
  // running probe stops when the device matches the probed session, and the
  // current session gets a note when it matches the current one.
  void noteDirectDeviceRemoved(std::uint64_t registryID, std::string_view name);
  // LED observations of the current session.
  void addLEDObservation(LEDState state, ObservationCause cause, std::string note);
  void deleteLEDObservation(const UUID& id);
  // The seven stages shown for the session, recomputed on every call from
  // its last run, the listed devices, the library and built-in profiles
  // (extension profiles left out) and the linked discovery report.
  std::vector<StageResult> directStageResults(const DirectAnalysisSession& session) const;
  // The session's transfers as a capture, under its discoveryCaptureID.
  CaptureDocument directCaptureDocument(const DirectAnalysisSession& session) const;
  // Stores that capture unwritten and opens it in the protocol inspector.
  void showDirectTransfersInInspector(const DirectAnalysisSession& session);
  // Stores the capture (written as imported captures are), attaches it and
  // the LED observations to the linked discovery session (made when there is
  // none, waiting for a device's interfaces), links and selects it, says so
  // and starts its analysis. `done` runs on the main thread at the end.
  void sendDirectAnalysisToDiscovery(const UUID& sessionID, Done done = {});

 private:
  Lab(std::shared_ptr<CapturePipeline> pipeline, LabEnvironment environment);
  void load();
  struct ArrivalPoster;
  void scheduleDrainStep();
  // Arms a step unless one is armed, the loop is off or there is nothing
  // to drain.
  void wakeDrain();
  bool drainHasWork() const;
  void publishToRemoteLab(std::int64_t batch, std::int64_t dropped);
  void console(ConsoleEntry::Level level, std::string_view message);
  // loadSavedFiles at start: the files of the kind that couldn't be read
  // make one warning (`noun` singular and plural), said once the owner is
  // set.
  template <class Document>
  std::vector<Document> loadAtStart(std::string_view name, std::string_view extension,
                                    const std::function<Document(const std::filesystem::path&)>& reader,
                                    std::pair<std::string_view, std::string_view> noun) {
    std::size_t unreadable = 0;
    std::vector<Document> out = loadSavedFiles<Document>(name, extension, reader, &unreadable);
    if (unreadable > 0) startWarnings_.push_back(unreadableFilesWarning(unreadable, noun, storageFolder(name)));
    return out;
  }
  void startHIDListenerNow(const USBDevice& device);
  void sortProfiles();
  std::vector<std::string> payloadNotes() const;

  std::shared_ptr<CapturePipeline> pipeline_;
  LabEnvironment environment_;
  CaptureStore live_;
  NativeCaptureProbe::Result nativeProbe_;
  std::weak_ptr<LabOwner> app_;
  Property<bool> storeLargeInboundPayloads_;
  bool transferNotesUnreadable_ = false;
  // history.json was there at start but couldn't be used: it is moved aside
  // before the first write over it (on the file worker, which alone reads
  // and clears this).
  std::shared_ptr<bool> testHistoryUnreadable_ = std::make_shared<bool>(false);
  // Said at info level, then these at warning level, when the owner is set.
  std::vector<std::string> startNotes_;
  std::vector<std::string> startWarnings_;
  bool draining_ = false;
  bool drainCancelled_ = false;
  bool armed_ = false;
  std::vector<Connection> sourceWatch_;  // a source starting wakes the drain
  DrainResult drained_;  // reused by every step, so steady draining allocates no lists
  std::vector<DeviceProfile> builtInProfiles_;
  // The shown profile's draft, and the watch that drops it when another
  // profile is shown.
  std::shared_ptr<ProfileDraft> profileDraft_;
  std::optional<std::string> profileDraftSaveFailure_;
  Connection shownProfileWatch_;
  // A saved library profile as saveProfile records it: its change with the
  // note when the library holds its id; then the list, sorted, without a
  // draft made from the profile as it was stored before.
  DeviceProfile recordedSave(DeviceProfile profile, std::string_view note) const;
  void putSavedProfile(const DeviceProfile& profile);
  // The serial executor that waits for each device's command results
  // (command_sending.cpp).
  std::map<std::uint64_t, std::shared_ptr<Executor>> waiters_;

  // Extensions, sequences and test runs: the construction steps, in their
  // places in load(), and the end of the runs when the Lab goes.
  void makeExtensionRegistry();
  void loadSequencesAndRuns();
  void reloadExtensionsAtStart();
  void stopTestRuns();
  class RunBridge;
  class LabRunSender;
  class ConfirmOperator;
  struct RunEnding;
  void finishRun(const RunEnding& ending, std::optional<TestRunResult> result,
                 std::optional<TestExecutionHistory> history);
  // The newest copy of each sequence whose write is queued on the worker
  // or held back (lab_sequences.cpp), and the held ones, each with the
  // number of its last hold (a later save holds it again).
  struct SequenceWrites;
  std::shared_ptr<SequenceWrites> sequenceWrites_;
  std::map<UUID, std::uint64_t> heldSequences_;
  std::uint64_t sequenceHolds_ = 0;
  void queueSequenceWrite(const UUID& id);
  // What couldn't be saved: the reason said last for each file (a repeat
  // with the same reason is not said again), the Try Again under way, the
  // waits for the queued file work, and the end of one file work.
  std::map<std::filesystem::path, std::string> saidFailures_;
  bool retryingWrites_ = false;
  std::vector<Done> settledWaits_;
  void fileWorkEnded();
  // The settings watch: decided settings changed since the settings file
  // was last written, and whether the quit's retry is writing it.
  void watchSettings();
  void settingsWriteFailed(const FileSystemError& error);
  std::vector<Connection> settingsWatch_;
  std::set<std::string> unsavedSettings_;
  bool retryingSettings_ = false;
  std::unique_ptr<ExtensionSettings> extensionSettings_;
  std::unique_ptr<ExtensionRegistry> extensions_;
  Connection extensionsWatch_;
  std::shared_ptr<TestRunner> runner_;
  // What the run's collaborators reach the main thread through; closed
  // when the Lab goes, so that nothing of a run waits for it.
  std::shared_ptr<RunBridge> runBridge_;
  // Waits off the main thread for each run's end (made at the first run).
  std::shared_ptr<SerialExecutor> runWaiter_;

  // Discovery, imports and capture files.
  struct AnalysisOutcome {
    std::optional<DiscoveryReport> report;
    std::exception_ptr failure;
  };
  struct ImportOutcome {
    SavedCapture document;
    std::string sourceFormat;
    std::vector<std::string> readerNotes;
    std::vector<std::string> comments;
    std::optional<std::string> digest;
    std::exception_ptr failure;
  };
  void loadDiscoverySessions();
  void finishAnalysis(const UUID& sessionID, AnalysisOutcome outcome);
  void finishImport(const std::string& fileName, const std::optional<UUID>& sessionID, SessionCaptureRole role,
                    bool keepLargeInboundPayloads, ImportOutcome outcome);
  void endImport();
  // Runs `work` on the worker, after the work queued before, counted in
  // `queuedWrites` until its end reaches the main thread; false when the
  // worker has stopped (nothing runs).
  bool queueFileWork(std::function<void()> work);
  // On the main thread, the end of a capture file's write on the worker:
  // said and kept through userWriteEnded (the retry writes `written`
  // again), then handed to `done`.
  void captureWriteEnded(const std::filesystem::path& file, std::string what, SavedCapture written,
                         const std::optional<std::string>& failure, const Written& done);
  // Saved captures whose file holds the document as the list holds it
  // (loaded at start, or written whole).
  std::set<UUID> wholeOnDisk_;
  bool importing_ = false;
  bool importStopped_ = false;
  std::uint64_t imports_ = 0;  // imports started
  // Direct analysis.
  struct ProbeOutcome {
    std::optional<DirectProbeRun> run;
    std::string failure;
  };
  void loadDirectSessions();
  // Ends a run that could not give a record, saying why.
  void probeFailed(std::string_view reason);
  // The vendor and product ID of the session being probed.
  std::optional<std::pair<std::uint16_t, std::uint16_t>> probeTarget_;
  // Last: they stop and join their threads first when the Lab goes.
  BackgroundTask<AnalysisOutcome> analysis_;
  BackgroundTask<ImportOutcome> import_;
  BackgroundTask<ProbeOutcome> probe_;
  std::map<std::uint64_t, std::unique_ptr<BackgroundTask<CaptureDiff>>> comparisons_;
  std::uint64_t nextComparison_ = 0;
};

}  // namespace pollwick
