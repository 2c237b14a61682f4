#include "pollwick/app_shell/app_model.hpp"

#include <algorithm>
#include <atomic>
#include <memory>
#include <utility>

#include <fmt/format.h>

#include "pollwick/app_lab/app_version.hpp"
#include "pollwick/core/platform_texts.hpp"
#include "pollwick/usb_access/linux_usb_registry.hpp"

namespace pollwick {

std::size_t hashValue(const WorkspaceSelection& selection) {
  Hasher h;
  h.add(static_cast<std::uint64_t>(selection.kind));
  if (selection.kind == WorkspaceSelection::Kind::device) h.add(selection.registryID);
  return h.value();
}

// Reads the backend's device events on the main executor. The stream's
// producer only pokes a small shared flag, which posts one delivery at a
// time; the delivery holds the model weakly.
struct AppModel::Monitor {
  struct Poster {
    std::shared_ptr<Executor> main;
    std::weak_ptr<Monitor> monitor;
    std::atomic<bool> posted{false};

    // Any thread.
    void poke() {
      if (posted.exchange(true)) return;
      const bool taken = main->post([weak = monitor] {
        if (auto m = weak.lock()) m->deliver();
      });
      if (!taken) posted = false;
    }
  };

  std::weak_ptr<AppModel> model;
  std::unique_ptr<USBDeviceEventStream> stream;
  std::shared_ptr<Poster> poster;

  // Main thread: every buffered event, in order, each handled completely
  // before the next; events for a model that is gone are dropped.
  void deliver() {
    poster->posted = false;
    for (const USBDeviceEvent& event : stream->take()) {
      if (auto alive = model.lock()) alive->handleDeviceEvent(event);
    }
  }
};

std::shared_ptr<AppModel> AppModel::create(AppModelEnvironment environment) {
  std::shared_ptr<AppModel> model(new AppModel(std::move(environment)));
  model->build();
  return model;
}

AppModel::AppModel(AppModelEnvironment environment)
    : console(environment.log ? environment.log : systemLogSink(), environment.now),
      environment_(std::move(environment)) {}

AppModel::~AppModel() {
  // Ends the event stream before the model's fields go.
  monitor_.reset();
}

void AppModel::build() {
  buildResearch();
  // The capture clock's time zero is now.
  const CaptureClock clock = CaptureClock::startingNow(environment_.uptime ? environment_.uptime
                                                                           : MonotonicUptimeSource::shared());
  pipeline_ = std::make_shared<CapturePipeline>(
      clock, reorderWindow, pendingLimit,
      environment_.pipelineTimeouts ? environment_.pipelineTimeouts : environment_.main);
  // One platform for the backend and the Lab: the Linux registry makes up
  // the entry IDs both hold devices by. Every request either sends passes
  // its user clients or its HID access, which count them.
  USBBackendPlatform platform = environment_.platform ? *environment_.platform : linuxUSBBackendPlatform();
  requestCounter_ = std::make_shared<RequestCounter>(
      [main = environment_.main, weak = weak_from_this()] {
        if (!main) return;
        (void)main->postAfter(requestsSentDelay, [weak] {
          if (const auto model = weak.lock()) model->requestsSent.set(model->requestCounter_->take());
        });
      });
  platform.userClients = countingUserClients(std::move(platform.userClients), requestCounter_);
  backend_ = environment_.makeBackend ? environment_.makeBackend(pipeline_, platform)
                                      : std::make_shared<PlatformUSBBackend>(platform, pipeline_);
  LabEnvironment lab = labEnvironment(platform);
  // The welcome flow's access row asks the same HID access as the Lab.
  hid_ = lab.hid;
  lab_ = Lab::create(pipeline_, std::move(lab));
  if (environment_.settings) {
    const auto keys = environment_.settings->texts("favorites").value_or(std::vector<std::string>{});
    favorites.set(std::set<std::string>(keys.begin(), keys.end()));
  }
  history.set(ConnectionHistory::load(ConnectionHistory::file(), &historyUnreadable_));
  // Another device or pane: what was inspected belongs to the one before.
  // Observed first, so the new pane publishes after the clearing.
  selectionWatch_ = selection.connectChange([this] {
    inspectedField.set(std::nullopt);
    inspectedDescriptor.set(std::nullopt);
    if (selection() && selection()->kind == WorkspaceSelection::Kind::device) tableDevice.set(selection()->registryID);
  });
  // Last: until now the Lab and the controller see no application model.
  lab_->setApp(std::static_pointer_cast<LabOwner>(shared_from_this()));
  research_->setApp(std::static_pointer_cast<ResearchOwner>(shared_from_this()));
}

LabEnvironment AppModel::labEnvironment(const USBBackendPlatform& platform) const {
  LabEnvironment lab;
  lab.main = environment_.main;
  lab.settings = environment_.settings;
  lab.now = environment_.now;
  lab.nativeCaptureFacts = environment_.nativeCaptureFacts;
  lab.registry = platform.registry;
  lab.userClients = platform.userClients;
  lab.hid = environment_.hid;
  if (!lab.hid) {
    if (auto linuxRegistry = std::dynamic_pointer_cast<LinuxUSBRegistry>(platform.registry)) {
      lab.hid = linuxHIDAccess(linuxRegistry);
    }
  }
  lab.hid = countingHIDAccess(std::move(lab.hid), requestCounter_);
  lab.hidQueue = environment_.hidQueue ? environment_.hidQueue : SerialExecutor::create();
  lab.scheduler = environment_.commandScheduler ? environment_.commandScheduler : SerialExecutor::create();
  lab.extensionsSafeMode = environment_.extensionsSafeMode;
  if (environment_.adjustLab) environment_.adjustLab(lab);
  return lab;
}

void AppModel::buildResearch() {
  ResearchEnvironment research = environment_.research;
  if (!research.main) research.main = environment_.main;
  if (!research.settings) research.settings = environment_.settings;
  if (!research.now) research.now = environment_.now;
  research_ = ResearchProjects::create(std::move(research));
  ProjectOpenRouter& router = environment_.router ? *environment_.router : ProjectOpenRouter::shared();
  std::weak_ptr<ResearchProjects> weak = research_;
  router.setHandler([weak](std::vector<std::filesystem::path> urls) {
    if (const auto research = weak.lock()) research->handleOpenedURLs(std::move(urls));
  });
  router.setWillTerminate([weak] {
    if (const auto research = weak.lock()) research->terminationHook();
  });
}

std::string_view AppModel::applicationVersion() const { return appVersionText(); }

void AppModel::setDescriptors(std::map<std::uint64_t, DeviceDescriptors> value) {
  descriptors_.setAlways(std::move(value));
}

void AppModel::visitDescriptorBuffers(const DescriptorVisit& visit) const {
  for (const auto& [registryID, entry] : descriptors_()) visit(registryID, entry.blobs);
}

// ---- Start-up and the console ----

void AppModel::startMonitoring() {
  if (monitor_) return;
  lab_->startDraining();
  appendConsole(ConsoleEntry::Level::info, fmt::format("Watching USB devices through {}.", backend_->name()));
  monitor_ = std::make_shared<Monitor>();
  monitor_->model = weak_from_this();
  monitor_->poster = std::make_shared<Monitor::Poster>();
  monitor_->poster->main = environment_.main;
  monitor_->poster->monitor = monitor_;
  monitor_->stream = backend_->events();
  monitor_->stream->setAvailableHandler([poster = monitor_->poster] { poster->poke(); });
  // Events buffered before the handler was set.
  monitor_->poster->poke();
}

void AppModel::appendConsole(ConsoleEntry::Level level, std::string_view message) { console.append(level, message); }

// ---- Devices ----

bool AppModel::deviceOrder(const USBDevice& a, const USBDevice& b) {
  const std::uint32_t la = a.locationID.optionalValue().value_or(0);
  const std::uint32_t lb = b.locationID.optionalValue().value_or(0);
  if (la != lb) return la < lb;
  return a.id < b.id;
}

void AppModel::upsertDevice(USBDevice device) {
  devices.update([&](std::vector<USBDevice>& list) {
    const auto found = std::find_if(list.begin(), list.end(), [&](const USBDevice& d) { return d.id == device.id; });
    if (found != list.end()) {
      *found = std::move(device);
    } else {
      list.push_back(std::move(device));
    }
    std::stable_sort(list.begin(), list.end(), &AppModel::deviceOrder);
  });
}

std::optional<USBDevice> AppModel::deviceWithRegistryID(std::uint64_t id) const {
  const auto& list = devices();
  const auto found = std::find_if(list.begin(), list.end(), [&](const USBDevice& d) { return d.id == id; });
  if (found == list.end()) return std::nullopt;
  return *found;
}

void AppModel::handleDeviceEvent(const USBDeviceEvent& event) {
  if (const auto* connected = std::get_if<USBDeviceEvent::Connected>(&event.event)) {
    const USBDevice& device = connected->device;
    upsertDevice(device);
    appendConsole(ConsoleEntry::Level::connect,
                  fmt::format("Connected: {} ({})", device.displayName(), device.vidPidText()));
    recordConnection(device);
    lab_->applyPayloadPolicy();
    lab_->noteDirectDeviceArrived(device);
  } else if (const auto* updated = std::get_if<USBDeviceEvent::Updated>(&event.event)) {
    upsertDevice(updated->device);
    lab_->applyPayloadPolicy();
  } else if (const auto* gone = std::get_if<USBDeviceEvent::Disconnected>(&event.event)) {
    const std::uint64_t id = gone->id;
    // First, while the device is still listed: the direct analysis compares
    // its IDs with the probed and the current session's.
    lab_->noteDirectDeviceRemoved(id, gone->name);
    devices.update([&](std::vector<USBDevice>& list) {
      std::erase_if(list, [&](const USBDevice& d) { return d.id == id; });
    });
    lab_->deviceDisconnected(id);
    if (descriptors_().contains(id)) {
      auto remaining = descriptors_();
      remaining.erase(id);
      setDescriptors(std::move(remaining));
    }
    appendConsole(ConsoleEntry::Level::disconnect, fmt::format("Disconnected: {}", gone->name));
    closeConnection(id);
    if (selection() == WorkspaceSelection::device(id)) {
      selection.set(WorkspaceSelection::of(WorkspaceSelection::Kind::devices));
    }
  }
  publishDevicesToRemoteLab();
}

// ---- The Remote Lab ----

void AppModel::setRemoteLab(std::shared_ptr<RemoteLabHost> host) {
  remoteLab_ = std::move(host);
  if (remoteLab_) remoteLab_->setApp(weak_from_this());
}

void AppModel::finishWritesUnasked(std::chrono::milliseconds limit,
                                   std::function<void(std::vector<std::string>)> done) {
  Lab& lab = *lab_;
  lab.writeHeldSequences();
  auto once = std::make_shared<bool>(false);
  const auto finish = [weak = weak_from_this(), done = std::move(done), once] {
    if (std::exchange(*once, true)) return;
    std::vector<std::string> lines;
    if (const auto model = weak.lock()) {
      for (const auto& [file, write] : model->lab().unsavedWrites()) {
        lines.push_back(fmt::format("Pollwick: couldn't save {}: {}", write.what, write.reason));
      }
      if (model->remoteLab_) {
        for (const std::string& name : model->remoteLab_->unsavedChangeNames()) {
          lines.push_back(fmt::format("Pollwick: couldn't save {}.", name));
        }
      }
    }
    if (done) done(std::move(lines));
  };
  if (!environment_.main->postAfter(limit, finish)) {
    finish();
    return;
  }
  lab.whenWritesSettled(finish);
}

void AppModel::publishDevicesToRemoteLab() {
  if (remoteLab_ && remoteLab_->publishesDevices()) remoteLab_->publishDevices(devices());
}

bool AppModel::remoteCaptureWanted() const { return remoteLab_ && remoteLab_->wantsCapture(); }

void AppModel::publishRemoteCapture(std::vector<TransferPointer> events, std::int64_t dropped) {
  if (remoteLab_) remoteLab_->publishCapture(std::move(events), dropped);
}

// ---- Descriptor jobs ----

const std::vector<DescriptorBlob>* AppModel::descriptors(std::uint64_t registryID) const {
  const auto found = descriptors_().find(registryID);
  return found == descriptors_().end() ? nullptr : &found->second.blobs;
}

std::string AppModel::hidReportTitle(const USBInterfaceInfo& interface) {
  const auto number = interface.number.optionalValue();
  return fmt::format("HID Report (Interface {})", number ? std::to_string(*number) : std::string("?"));
}

void AppModel::runDescriptorJob(std::uint64_t id, std::function<DescriptorReader::Outcome()> work,
                                std::function<void(DescriptorReader::Outcome)> merge, JobDone done) {
  busy.update([&](std::set<std::uint64_t>& ids) { ids.insert(id); });
  auto& task = descriptorJobs_[id];
  if (!task) task = std::make_unique<BackgroundTask<DescriptorReader::Outcome>>();
  std::weak_ptr<AppModel> weak = weak_from_this();
  task->start(
      environment_.main,
      [work = std::move(work)](std::stop_token, const auto&) { return work(); },
      [weak, id, merge = std::move(merge), done = std::move(done)](DescriptorReader::Outcome outcome) {
        const auto model = weak.lock();
        if (!model) return;
        model->busy.update([&](std::set<std::uint64_t>& ids) { ids.erase(id); });
        merge(std::move(outcome));
        if (done) done();
      });
}

void AppModel::loadCachedDescriptors(const USBDevice& device, JobDone done) {
  const std::uint64_t id = device.id;
  const auto existing = descriptors().find(id);
  if ((existing != descriptors().end() && existing->second.cachedLoaded) || busy().contains(id)) {
    if (done) done();
    return;
  }
  auto backend = backend_;
  runDescriptorJob(
      id, [backend, device] { return DescriptorReader(*backend).cachedConfigurations(device); },
      [this, device](DescriptorReader::Outcome outcome) {
        auto all = descriptors();
        const DeviceDescriptors previous = all.contains(device.id) ? all.at(device.id) : DeviceDescriptors{};
        DeviceDescriptors entry;
        entry.blobs = std::move(outcome.blobs);
        for (const DescriptorBlob& blob : previous.blobs) {
          if (blob.source != DataSource::ioRegistry && blob.source != DataSource::osCachedDescriptor) {
            entry.blobs.push_back(blob);
          }
        }
        for (const USBInterfaceInfo& interface : device.interfaces) {
          if (!interface.hidReportDescriptor) continue;
          DescriptorBlob blob;
          blob.title = hidReportTitle(interface);
          blob.kind = DescriptorBufferKind::hidReport;
          blob.source = DataSource::ioRegistry;
          blob.bytes = *interface.hidReportDescriptor;
          blob.capturedAt = environment_.now();
          blob.note = std::string(PlatformTexts::text(PlatformTexts::Key::hidReportDescriptorNote));
          entry.blobs.push_back(std::move(blob));
        }
        entry.errors = outcome.errors;
        entry.cachedLoaded = true;
        entry.readFromDevice = previous.readFromDevice;
        all[device.id] = std::move(entry);
        setDescriptors(std::move(all));
        for (const USBAccessError& error : outcome.errors) {
          appendConsole(ConsoleEntry::Level::warning, error.description());
        }
      },
      std::move(done));
}

void AppModel::readDescriptorsFromDevice(const USBDevice& device, JobDone done) {
  const std::uint64_t id = device.id;
  if (busy().contains(id)) {
    if (done) done();
    return;
  }
  appendConsole(ConsoleEntry::Level::request,
                fmt::format("GET_DESCRIPTOR requests to {} (read-only).", device.displayName()));
  std::vector<DescriptorBlob> configurations;
  if (const auto found = descriptors().find(id); found != descriptors().end()) {
    for (const DescriptorBlob& blob : found->second.blobs) {
      if (blob.kind == DescriptorBufferKind::configuration) configurations.push_back(blob);
    }
  }
  auto backend = backend_;
  runDescriptorJob(
      id,
      [backend, device, configurations = std::move(configurations)] {
        return DescriptorReader(*backend).read(device, configurations);
      },
      [this, id](DescriptorReader::Outcome outcome) {
        auto all = descriptors();
        const DeviceDescriptors previous = all.contains(id) ? all.at(id) : DeviceDescriptors{};
        DeviceDescriptors entry;
        for (const DescriptorBlob& blob : previous.blobs) {
          if (blob.source != DataSource::deviceRequest) entry.blobs.push_back(blob);
        }
        entry.blobs.insert(entry.blobs.end(), outcome.blobs.begin(), outcome.blobs.end());
        entry.errors = previous.errors;
        entry.errors.insert(entry.errors.end(), outcome.errors.begin(), outcome.errors.end());
        entry.cachedLoaded = previous.cachedLoaded;
        entry.readFromDevice = true;
        all[id] = std::move(entry);
        setDescriptors(std::move(all));
        for (const DescriptorBlob& blob : outcome.blobs) {
          std::string line = fmt::format("{}: {} bytes", blob.title, blob.bytes.size());
          if (!blob.note.empty()) line += fmt::format(" \xE2\x80\x94 {}", blob.note);
          appendConsole(ConsoleEntry::Level::request, line);
        }
        for (const USBAccessError& error : outcome.errors) {
          appendConsole(ConsoleEntry::Level::error, error.description());
        }
      },
      std::move(done));
}

// ---- History ----

void AppModel::recordConnection(const USBDevice& device) {
  ConnectionRecord record;
  record.registryID = device.id;
  record.name = device.displayName();
  record.vidPid = device.vidPidText();
  record.serialNumber = device.serialNumber.optionalValue();
  record.connectedAt = device.firstSeen;
  history.update([&](std::vector<ConnectionRecord>& list) {
    list.push_back(std::move(record));
    if (list.size() > ConnectionHistory::maxRecords) {
      list.erase(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(list.size() - ConnectionHistory::maxRecords));
    }
  });
  saveHistory();
}

void AppModel::closeConnection(std::uint64_t registryID) {
  const auto& list = history();
  const auto open = std::find_if(list.rbegin(), list.rend(), [&](const ConnectionRecord& r) {
    return r.registryID == registryID && !r.disconnectedAt;
  });
  if (open == list.rend()) return;
  const auto index = static_cast<std::size_t>(std::distance(open, list.rend()) - 1);
  history.update([&](std::vector<ConnectionRecord>& records) { records[index].disconnectedAt = environment_.now(); });
  saveHistory();
}

void AppModel::saveHistory() {
  if (const auto aside = ConnectionHistory::save(ConnectionHistory::file(), history(), historyUnreadable_,
                                                 environment_.now())) {
    appendConsole(ConsoleEntry::Level::warning,
                  fmt::format("The connection history file couldn't be read, so it was kept as {} and a new one was "
                              "started.",
                              aside->filename().string()));
  }
}

}  // namespace pollwick
