#pragma once

// The root model of the application: one per process, main-thread only. It
// builds the capture pipeline, the USB backend and the workspace model (the
// Lab) in a fixed order, keeps the list of connected devices current from the
// backend's events, writes the event console and the connection history, and
// holds the main window's selection, filters, panel toggles and the
// descriptors read per device.
//
// Observable fields are Property<T>: `set` notifies only when the value
// changes; `descriptors` notifies on every store. Construction starts no
// work; `startMonitoring` starts the drain and the device events, once.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "pollwick/app_lab/lab.hpp"
#include "pollwick/app_lab/lab_owner.hpp"
#include "pollwick/app_research/research_owner.hpp"
#include "pollwick/app_research/research_projects.hpp"
#include "pollwick/app_shell/connection_history.hpp"
#include "pollwick/app_shell/event_console.hpp"
#include "pollwick/app_shell/project_open_router.hpp"
#include "pollwick/app_shell/remote_lab_host.hpp"
#include "pollwick/app_shell/workspace_selection.hpp"
#include "pollwick/capture/capture_clock.hpp"
#include "pollwick/core/background_task.hpp"
#include "pollwick/core/property.hpp"
#include "pollwick/core/settings.hpp"
#include "pollwick/usb_access/request_counting.hpp"
#include "pollwick/usb_access/usb_access_error.hpp"
#include "pollwick/usb_access/descriptor_reader.hpp"
#include "pollwick/usb_access/usb_backend.hpp"
#include "pollwick/usb_decoding/descriptor_model.hpp"

namespace pollwick {

// The descriptor buffers and read errors known for one device.
struct DeviceDescriptors {
  std::vector<DescriptorBlob> blobs;
  std::vector<USBAccessError> errors;
  bool cachedLoaded = false;    // the cached-descriptor read has ended
  bool readFromDevice = false;  // a read from the device has ended
  bool operator==(const DeviceDescriptors&) const = default;
};

// What the application model is built on. Tests give a ManualExecutor, a
// simulated bus and their own settings; the application the real ones.
struct AppModelEnvironment {
  // The main thread's executor: device events, the drain, settings writes.
  std::shared_ptr<Executor> main;
  // Runs the capture pipeline's wait time-outs (the main executor when null).
  std::shared_ptr<Executor> pipelineTimeouts;
  std::shared_ptr<Settings> settings;
  // The capture clock's uptime (the monotonic clock when null).
  std::shared_ptr<const UptimeSource> uptime;
  // Builds the USB backend on the pipeline and the platform (the Linux
  // backend when not given). The platform's user clients count the requests
  // they send in `requestsSent`.
  std::function<std::shared_ptr<USBBackend>(std::shared_ptr<CapturePipeline>, const USBBackendPlatform&)> makeBackend;
  // Receives a copy of every console message (the system log when not given).
  EventConsole::LogSink log;
  // The wall clock: console dates, history dates, saved captures.
  std::function<Date()> now = &Date::now;
  // The names the native packet-capture probe examines (the system's when
  // not given).
  std::function<NativeCaptureProbe::Facts()> nativeCaptureFacts;
  // The devices' registry, user clients and notifications: what the backend
  // is built on (unless makeBackend makes it) and what the Lab's capture
  // sources and command executors reach devices through. The Linux registry
  // with libusb when not given.
  std::optional<USBBackendPlatform> platform;
  // HID access for the Lab's listeners: the hidraw nodes found through the
  // Linux registry when not given. Its reports set and got are counted in
  // `requestsSent`.
  std::shared_ptr<HIDAccess> hid;
  // Where the HID listeners deliver input reports, and where the command
  // executors wait: a serial executor each when not given.
  std::shared_ptr<Executor> hidQueue;
  std::shared_ptr<Executor> commandScheduler;
  // Shift was held at launch: the Lab's extensions start in safe mode.
  bool extensionsSafeMode = false;
  // Changes what the Lab is built on before it is built (tests hold its
  // background work or give it smaller import limits).
  std::function<void(LabEnvironment&)> adjustLab;

  // ---- The research controller ----
  // Where project packages handed to the program arrive (the shared router
  // when null); the controller takes them and closes its project when the
  // router says the program ends.
  ProjectOpenRouter* router = nullptr;
  // Its worker, store and library folder; the main executor, settings and
  // wall clock are the model's own when not given.
  ResearchEnvironment research;
};

class AppModel final : public LabOwner,
                       public ResearchOwner,
                       public std::enable_shared_from_this<AppModel> {
 public:
  static constexpr double reorderWindow = 0.05;
  static constexpr std::int64_t pendingLimit = 200000;

  // Builds the model in its order: console, fields, the research controller
  // (with its handler and termination hook on the router, which hands it
  // what was waiting), capture clock, pipeline, backend, Lab, favourites
  // (setting "favorites"), history; then gives the Lab and the controller
  // their back-references. Nothing reaches the console.
  static std::shared_ptr<AppModel> create(AppModelEnvironment environment);
  ~AppModel();
  AppModel(const AppModel&) = delete;
  AppModel& operator=(const AppModel&) = delete;

  // Constant parts.
  const std::shared_ptr<USBBackend>& backend() const { return backend_; }
  Lab& lab() const override { return *lab_; }
  const std::shared_ptr<Lab>& labPointer() const { return lab_; }
  const std::shared_ptr<Settings>& settings() const { return environment_.settings; }
  // The HID access of the Lab's listeners (null where the platform has none).
  const std::shared_ptr<HIDAccess>& hidAccess() const { return hid_; }
  // The main thread's executor, which background work reports back on.
  const std::shared_ptr<Executor>& mainExecutor() const { return environment_.main; }

  // Observed fields.
  Property<std::vector<USBDevice>> devices;  // sorted by deviceOrder
  Property<std::vector<ConnectionRecord>> history;
  Property<std::optional<WorkspaceSelection>> selection{WorkspaceSelection::of(WorkspaceSelection::Kind::devices)};
  Property<std::string> searchText;
  Property<std::optional<std::uint8_t>> classFilter;
  Property<std::optional<USBSpeed>> speedFilter;
  Property<bool> favoritesOnly{false};
  Property<std::set<std::string>> favorites;  // device identity keys
  Property<bool> showInspector{true};
  Property<bool> showConsole{true};
  Property<std::set<std::uint64_t>> busy;     // devices whose descriptor job runs
  // The requests sent to devices since the model was built, by whatever
  // sent them (descriptor reads, commands, test runs, the direct probe,
  // claimed interfaces), counted where they reach the platform. Brought up
  // to date on the main executor at most `requestsSentDelay` after a
  // request; no wake-up while none is sent.
  Property<std::int64_t> requestsSent{0};
  static constexpr std::chrono::milliseconds requestsSentDelay{250};
  // The device chosen last (a registry ID): a row of the device table, a
  // device of the navigator or the device a pane's picker was set to. The
  // inspector column shows it while the table is the pane; a pane that
  // shows one device opens on it and follows it.
  Property<std::optional<std::uint64_t>> tableDevice;
  // The field and descriptor the user last chose in a descriptor view;
  // both are cleared whenever the selection changes, since the pane they
  // were chosen in is gone.
  Property<std::optional<DescriptorField>> inspectedField;
  Property<std::optional<ParsedDescriptor>> inspectedDescriptor;
  Property<std::optional<DescriptorBlob>> fileBlob;
  EventConsole console;

  // ---- The research controller ----
  ResearchProjects& research() const { return *research_; }
  const std::shared_ptr<ResearchProjects>& researchPointer() const { return research_; }
  void showProjects() override { setSelection(WorkspaceSelection::of(WorkspaceSelection::Kind::projects)); }
  void openDiscoveryPane() override { setSelection(WorkspaceSelection::of(WorkspaceSelection::Kind::discovery)); }
  std::string_view applicationVersion() const override;

  // Descriptors read per device (registry ID); every store notifies.
  const std::map<std::uint64_t, DeviceDescriptors>& descriptors() const { return descriptors_(); }
  // The buffers held for one device; null when none are.
  const std::vector<DescriptorBlob>* descriptors(std::uint64_t registryID) const override;
  const Property<std::map<std::uint64_t, DeviceDescriptors>>& descriptorsProperty() const { return descriptors_; }
  void setDescriptors(std::map<std::uint64_t, DeviceDescriptors> value);
  // For the research controller: each device entry's buffers, and the
  // connected device with a registry ID.
  void visitDescriptorBuffers(const DescriptorVisit& visit) const override;
  std::optional<USBDevice> connectedDevice(std::uint64_t registryID) const override {
    return deviceWithRegistryID(registryID);
  }

  void setSelection(std::optional<WorkspaceSelection> value) { selection.set(std::move(value)); }
  // The Lab's and the research controller's request to show a transfer:
  // the protocol inspector is selected.
  void openInspectorPane() override { setSelection(WorkspaceSelection::of(WorkspaceSelection::Kind::inspector)); }

  // ---- Descriptor jobs ----
  // Called on the main thread when a job has stored its result and written
  // its console lines, or at once when it was refused.
  using JobDone = std::function<void()>;
  // Reads the configuration descriptors the system cached for the device (no
  // bus traffic) off the main thread, then stores them in front of the
  // buffers read from the device, followed by one buffer per interface with
  // a HID report descriptor; this job's errors replace the stored ones and
  // are written as warnings. Refused while a job for the device runs and
  // once a cached read has ended for the entry.
  void loadCachedDescriptors(const USBDevice& device, JobDone done = {}) override;
  // Sends the read-only GET_DESCRIPTOR series off the main thread, naming
  // the strings of the stored configuration buffers, then replaces the
  // buffers read from the device before and appends this job's errors to
  // the stored ones. Refused only while a job for the device runs.
  void readDescriptorsFromDevice(const USBDevice& device, JobDone done = {});
  // The title of the buffer holding an interface's HID report descriptor:
  // "HID Report (Interface <n>)", "?" for an unknown number.
  static std::string hidReportTitle(const USBInterfaceInfo& interface);

  // ---- Start-up and the console ----
  // Starts the Lab's drain, writes "Watching USB devices through <backend>."
  // and starts reading the backend's device events on the main executor.
  // Acts once.
  void startMonitoring();
  bool isMonitoring() const { return monitor_ != nullptr; }
  void appendConsole(ConsoleEntry::Level level, std::string_view message) override;
  void clearConsole() { console.clear(); }

  // ---- Devices ----
  const std::vector<USBDevice>& connectedDevices() const override { return devices(); }
  // Applies one device event (connected, updated or disconnected), then
  // tells the Lab: the payload policy again after a connection or an update
  // (once the list holds the new record), the removal after the device has
  // left the list; last, the Remote Lab gets the new list.
  void handleDeviceEvent(const USBDeviceEvent& event);
  // Replaces the entry with the device's id, or adds it, keeping the order.
  void upsertDevice(USBDevice device);
  // Location ID (unsigned; unknown counts as 0), then registry ID.
  static bool deviceOrder(const USBDevice& a, const USBDevice& b);
  std::optional<USBDevice> deviceWithRegistryID(std::uint64_t id) const;

  // ---- Filters and favourites ----
  // Whether the device passes, in this order, the favourites switch, the
  // class filter (primary class or any interface class), the speed filter
  // (a known speed equal to it) and the search: every space-separated word
  // of the trimmed, lower-cased search text, with each "0x" removed, occurs
  // in the device's name, VID:PID, manufacturer, serial number and its IDs
  // as four lower-case hex digits. A word that was only "0x" matches any
  // device.
  bool matchesFilters(const USBDevice& device) const;
  // The devices that pass, in list order.
  std::vector<USBDevice> filteredDevices() const;
  // Every known device class (0x00 and 0xEF included) and interface class
  // of the listed devices, ascending, each once.
  std::vector<std::uint8_t> availableClasses() const;
  bool isFavorite(const USBDevice& device) const { return favorites().contains(device.identityKey()); }
  // Makes the device a favourite or an ordinary device again, and saves the
  // favourites, sorted, to the setting "favorites".
  void toggleFavorite(const USBDevice& device);

  // ---- The Remote Lab ----
  // The host, once the program hands it over (none in tests that need none).
  const std::shared_ptr<RemoteLabHost>& remoteLab() const { return remoteLab_; }
  // Takes the host and gives it this model, held weakly.
  void setRemoteLab(std::shared_ptr<RemoteLabHost> host);
  // The whole device list to the host, while its Remote Lab is on; every
  // device event ends with it.
  void publishDevicesToRemoteLab();
  bool remoteCaptureWanted() const override;
  void publishRemoteCapture(std::vector<TransferPointer> events, std::int64_t dropped) override;

  // ---- A quit that asks nothing (SIGINT, SIGTERM) ----
  // Queues the sequence writes held back, lets the Lab's queued writes end
  // and their outcome arrive, for at most `limit` (never blocking), then
  // gives `done` one line for the terminal per write that couldn't be saved
  // ("Pollwick: couldn't save <what>: <reason>") and per security change the
  // key store refused.
  static constexpr std::chrono::seconds signalQuitWait{5};
  void finishWritesUnasked(std::chrono::milliseconds limit, std::function<void(std::vector<std::string>)> done);

  // ---- History ----
  // Appends an open record for a device that has just connected, keeps the
  // newest 2000 and saves.
  void recordConnection(const USBDevice& device);
  // Closes the newest open record of the registry ID and saves; nothing when
  // none is open.
  void closeConnection(std::uint64_t registryID);

 private:
  struct Monitor;
  // Writes `history` to its file; a file found unreadable at start is moved
  // aside first, and the console says where it went.
  void saveHistory();

  explicit AppModel(AppModelEnvironment environment);
  void build();
  // What the Lab is built on: the model's executor and settings, and the
  // devices' services of `platform`, with the environment's or made ones.
  LabEnvironment labEnvironment(const USBBackendPlatform& platform) const;
  void buildResearch();

  AppModelEnvironment environment_;
  std::shared_ptr<CapturePipeline> pipeline_;
  std::shared_ptr<USBBackend> backend_;
  std::shared_ptr<HIDAccess> hid_;
  std::shared_ptr<Lab> lab_;
  std::shared_ptr<ResearchProjects> research_;
  std::shared_ptr<RemoteLabHost> remoteLab_;
  Property<std::map<std::uint64_t, DeviceDescriptors>> descriptors_;
  std::shared_ptr<Monitor> monitor_;
  std::shared_ptr<RequestCounter> requestCounter_;
  Connection selectionWatch_;
  // The history file was there at start but couldn't be read or decoded.
  bool historyUnreadable_ = false;
  // One task per device that a descriptor job ran for; `busy` says whether
  // it runs.
  std::map<std::uint64_t, std::unique_ptr<BackgroundTask<DescriptorReader::Outcome>>> descriptorJobs_;

  void runDescriptorJob(std::uint64_t id, std::function<DescriptorReader::Outcome()> work,
                        std::function<void(DescriptorReader::Outcome)> merge, JobDone done);
};

}  // namespace pollwick
