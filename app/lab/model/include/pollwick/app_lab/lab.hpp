#pragma once

// The workspace model: one main-thread object that owns the live capture
// store and the drain that fills it from the capture pipeline, the per-device
// capture sources, the saved captures, the profile library and the notes on
// transfers, and keeps its documents as files in the application's data
// folder (xdg::applicationDataFolder(), one sub-folder per kind).
//
// Reading is forgiving and writing is quiet: a folder that cannot be listed
// gives an empty list, a file that cannot be read (or is larger than its
// limit, or is not a regular file) or that its reader refuses is skipped
// without a message and left on disk; failed writes of documents and failed
// moves to the trash are silent, while the list in memory already shows the
// change. Saving the live capture is the exception: the user asked for it,
// so the console says whether it worked.
//
// Main-thread only. The drain is a task armed on the main executor 40 ms
// ahead while a capture source runs or the pipeline holds something, and
// not at all when neither (an idle program sleeps); the pipeline's arrival
// and a source starting arm it again. It holds the Lab weakly.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pollwick/app_lab/console_entry.hpp"
#include "pollwick/app_lab/lab_owner.hpp"
#include "pollwick/capture/capture_document.hpp"
#include "pollwick/capture/capture_pipeline.hpp"
#include "pollwick/capture/capture_store.hpp"
#include "pollwick/core/executor.hpp"
#include "pollwick/core/property.hpp"
#include "pollwick/core/settings.hpp"
#include "pollwick/profiles/device_profile.hpp"
#include "pollwick/usb_access/hid_input_monitor.hpp"
#include "pollwick/usb_access/interface_monitor.hpp"
#include "pollwick/usb_access/native_capture_probe.hpp"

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
};

class Lab : public std::enable_shared_from_this<Lab> {
 public:
  static constexpr std::int64_t liveCapacity = 250000;
  static constexpr std::chrono::milliseconds drainInterval{40};
  // The largest document of the workspace read (profiles, transfer notes);
  // a larger one is skipped as unreadable.
  static constexpr std::uint64_t maxDocumentBytes = 64u << 20;
  // The largest saved capture read.
  static constexpr std::uint64_t maxCaptureBytes = std::uint64_t{2} << 30;

  using SavedCapture = std::shared_ptr<const CaptureDocument>;
  using HIDMonitors = std::map<std::uint64_t, std::shared_ptr<HIDInputMonitor>>;
  using InterfaceMonitors = std::map<std::uint64_t, std::map<std::uint8_t, std::shared_ptr<InterfaceMonitor>>>;

  // Builds the Lab and loads its saved files (profiles, captures, transfer
  // notes). Writes nothing to the console and starts nothing.
  static std::shared_ptr<Lab> create(std::shared_ptr<CapturePipeline> pipeline, LabEnvironment environment);
  ~Lab();
  Lab(const Lab&) = delete;
  Lab& operator=(const Lab&) = delete;

  // The owning application model, held weakly; set once it is built.
  void setApp(std::weak_ptr<LabOwner> app);
  std::shared_ptr<LabOwner> app() const { return app_.lock(); }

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
  // Raised by one whenever a capture source starts or stops.
  Property<std::int64_t> sourceTick;
  // The saved captures, newest first; ids unique.
  Property<std::vector<SavedCapture>> sessions;
  // The profile library, in folder-listing order after a start.
  Property<std::vector<DeviceProfile>> profiles;
  // The transfer selected in the live views.
  Property<std::optional<std::uint64_t>> selectedEventID;
  // The saved capture the live signal monitor shows; none = the live store.
  Property<std::optional<UUID>> monitorSessionID;
  // Stores built from saved captures, by capture id.
  Property<std::map<UUID, std::shared_ptr<CaptureStore>>> viewStores;
  // The user's note per transfer.
  Property<std::map<std::string, std::string>> transferNotes;

  // Keep device-to-host payloads over 64 bytes when saving imported
  // captures; from the setting "storeLargeInboundPayloads" (false when
  // absent). Every assignment writes the setting, even of the same value.
  const Property<bool>& storeLargeInboundPayloads() const { return storeLargeInboundPayloads_; }
  void setStoreLargeInboundPayloads(bool value);

  // HID listeners plus claimed-interface monitors over all devices.
  std::int64_t activeSourceCount() const;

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
  // id) and forgets its cached store; with `persist`, writes its file. Gives
  // why the write failed, when it did.
  std::optional<std::string> storeCapture(SavedCapture document, bool persist);
  // Removes the capture from the lists and moves its file to the trash.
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
  // exception) are skipped.
  template <class Document>
  static std::vector<Document> loadSavedFiles(std::string_view name, std::string_view extension,
                                              const std::function<Document(const std::filesystem::path&)>& reader) {
    std::vector<Document> out;
    for (const auto& file : savedFilePaths(name, extension)) {
      try {
        out.push_back(reader(file));
      } catch (...) {
        // Skipped silently and left on disk.
      }
    }
    return out;
  }
  // The listed paths loadSavedFiles reads.
  static std::vector<std::filesystem::path> savedFilePaths(std::string_view name, std::string_view extension);
  // Moves <folder>/<name> to the user's trash; failures are ignored.
  static void trashFile(std::string_view folder, std::string_view name);

 private:
  Lab(std::shared_ptr<CapturePipeline> pipeline, LabEnvironment environment);
  void load();
  struct ArrivalPoster;
  void scheduleDrainStep();
  // Arms a step unless one is armed, the loop is off or there is nothing
  // to drain.
  void wakeDrain();
  bool drainHasWork() const;
  void console(ConsoleEntry::Level level, std::string_view message);

  std::shared_ptr<CapturePipeline> pipeline_;
  LabEnvironment environment_;
  CaptureStore live_;
  NativeCaptureProbe::Result nativeProbe_;
  std::weak_ptr<LabOwner> app_;
  Property<bool> storeLargeInboundPayloads_;
  bool transferNotesUnreadable_ = false;
  bool draining_ = false;
  bool drainCancelled_ = false;
  bool armed_ = false;
  std::vector<Connection> sourceWatch_;  // a source starting wakes the drain
  DrainResult drained_;  // reused by every step, so steady draining allocates no lists
};

}  // namespace pollwick
