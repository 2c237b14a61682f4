// Direct-analysis sessions in the workspace: the list and its selection,
// making, saving and trashing sessions (Direct/<ID>.pollwickdirect), probe
// runs on a thread of their own with their activity brought back entry by
// entry, the connection notes of arrivals and removals, and LED
// observations.

#include <algorithm>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "lab_internal.hpp"
#include "pollwick/app_lab/device_match.hpp"
#include "pollwick/app_lab/lab.hpp"
#include "pollwick/core/visible_text.hpp"
#include "pollwick/core/files.hpp"
#include "pollwick/core/platform_texts.hpp"
#include "pollwick/usb_access/ioreturn.hpp"
#include "pollwick/core/byte_count_text.hpp"

namespace pollwick {
namespace {

using lab_internal::findDirectSession;

constexpr std::string_view directFolderName = "Direct";

std::string directFileName(const UUID& id) {
  return id.text() + "." + std::string(DirectAnalysisSession::fileExtension);
}

// The transport of a Lab built without the device platform: the device is
// never there, so a run records that it found nothing.
class NoPlatformTransport final : public DirectProbeTransport {
 public:
  explicit NoPlatformTransport(CaptureClock clock) : clock_(std::move(clock)) {}
  const CaptureClock& clock() const override { return clock_; }
  bool isDevicePresent() override { return false; }
  CachedConfigurationResult cachedConfigurationDescriptor() override {
    return USBAccessError{IOReturn::noDevice, "Read cached configuration", std::nullopt};
  }
  RawTransfer controlRequest(const SetupPacket&, std::uint32_t) override {
    return RawTransfer{IOReturn::noDevice, {}, clock_.now(), clock_.now()};
  }
  OpenInterfaceResult openInterface(const USBInterfaceInfo&) override {
    return USBAccessError{IOReturn::noDevice, "Open interface", std::nullopt};
  }

 private:
  CaptureClock clock_;
};

}  // namespace

bool matchesDeviceIDs(const USBDevice& device, std::uint16_t vendorID, std::uint16_t productID) {
  const auto vendor = device.vendorID.optionalValue();
  const auto product = device.productID.optionalValue();
  return vendor && product && *vendor == vendorID && *product == productID;
}

bool matchesDirectSession(const USBDevice& device, const DirectAnalysisSession& session) {
  return matchesDeviceIDs(device, session.vendorID, session.productID);
}

// Direct/*.pollwickdirect (at most 256 MiB each), most recently modified
// first (equal dates in listing order); the first is current.
void Lab::loadDirectSessions() {
  auto loaded = loadAtStart<DirectAnalysisSession>(
      directFolderName, DirectAnalysisSession::fileExtension,
      [](const std::filesystem::path& file) { return DirectAnalysisSession::load(file); },
      {"Direct Analysis session", "Direct Analysis sessions"});
  lab_internal::showLoadedSessions(std::move(loaded), directSessions, currentDirectID);
}

std::optional<DirectAnalysisSession> Lab::currentDirectSession() const {
  if (!currentDirectID()) return std::nullopt;
  const DirectAnalysisSession* current = findDirectSession(directSessions(), *currentDirectID());
  return current != nullptr ? std::optional<DirectAnalysisSession>(*current) : std::nullopt;
}

DirectAnalysisSession Lab::createDirectSession(const USBDevice& device) {
  const auto sameDevice =
      std::count_if(directSessions().begin(), directSessions().end(),
                    [&](const DirectAnalysisSession& s) { return matchesDirectSession(device, s); });
  const std::string name = fmt::format("{} — Direct Analysis {}", device.displayName(), sameDevice + 1);
  const DirectAnalysisSession made = DirectAnalysisSession::make(
      UUID::random(), name, device.vendorID.optionalValue().value_or(0), device.productID.optionalValue().value_or(0),
      device.displayName(), isBiometric(device), environment_.now());
  bool written = false;
  saveDirectSession(made, [&written](const std::optional<std::string>& failure) { written = !failure; });
  currentDirectID.set(made.id);
  // Said once its file is written; a failure is said by the write.
  if (written) {
    console(ConsoleEntry::Level::info,
            fmt::format("Created Direct Analysis session for {} ({}).", device.displayName(), device.vidPidText()));
  }
  const DirectAnalysisSession* saved = findDirectSession(directSessions(), made.id);
  return saved != nullptr ? *saved : made;
}

void Lab::saveDirectSession(DirectAnalysisSession session, const SaveDone& done) {
  session.modifiedAt = environment_.now();
  lab_internal::putSession(directSessions, session);
  const std::filesystem::path file = storageFolder(directFolderName) / directFileName(session.id);
  // The Lab owns the list the write reads and every kept write.
  const std::optional<std::string> failure =
      writeUserFile(file, "Direct Analysis session " + visibleText(session.name),
                    lab_internal::sessionWrite(directSessions, session.id, file));
  if (done) done(failure);
}

void Lab::trashDirectSession(const UUID& requested) {
  const UUID id = requested;  // a copy: the list it may come from changes below
  const DirectAnalysisSession* held = findDirectSession(directSessions(), id);
  const std::string what = held != nullptr ? "Direct Analysis session " + visibleText(held->name)
                                           : std::string("the Direct Analysis session");
  // The file first: one that stays on disk keeps the session listed.
  if (!trashUserFile(directFolderName, directFileName(id), what)) return;
  directSessions.update([&](std::vector<DirectAnalysisSession>& list) {
    std::erase_if(list, [&](const DirectAnalysisSession& s) { return s.id == id; });
  });
  if (currentDirectID() == id) {
    const auto& rest = directSessions();
    currentDirectID.set(rest.empty() ? std::nullopt : std::optional<UUID>(rest.front().id));
  }
  console(ConsoleEntry::Level::info, "Moved the Direct Analysis session to the Trash.");
}

std::optional<USBDevice> Lab::directTargetDevice(const DirectAnalysisSession& session) const {
  const auto owner = app();
  if (!owner) return std::nullopt;
  for (const USBDevice& device : owner->connectedDevices()) {
    if (matchesDirectSession(device, session)) return device;
  }
  return std::nullopt;
}

// ---- Probe runs ----

bool Lab::startDirectAnalysis(const std::optional<UUID>& sessionID) {
  const DirectAnalysisSession* named = sessionID ? findDirectSession(directSessions(), *sessionID) : nullptr;
  const std::optional<DirectAnalysisSession> session =
      named != nullptr ? std::optional<DirectAnalysisSession>(*named) : currentDirectSession();
  if (!session || probeRunning()) return false;
  const std::optional<USBDevice> device = directTargetDevice(*session);
  if (!device) {
    console(ConsoleEntry::Level::warning,
            fmt::format("{} isn't connected. Connect it, then start the analysis.", session->vidPidText()));
    return false;
  }

  // The run's inputs, taken now: later edits of the options do not reach it.
  DirectProbeContext context{*device, isBiometric(*device), {}};
  if (const auto held = interfaces().find(device->id); held != interfaces().end()) {
    for (const auto& [number, monitor] : held->second) context.interfacesHeldByPollwick.insert(number);
  }
  // On the capture pipeline's clock, so that the run's transfers lie on the
  // time axis of live captures.
  std::shared_ptr<DirectProbeTransport> transport;
  if (environment_.registry && environment_.userClients) {
    transport = std::make_shared<PlatformDirectTransport>(environment_.registry, environment_.userClients, *device,
                                                          pipeline_->clock());
  } else {
    transport = std::make_shared<NoPlatformTransport>(pipeline_->clock());
  }
  const DirectProbeOptions options = directOptions();
  const UUID id = session->id;

  probeSessionID.set(id);
  probeTarget_.emplace(session->vendorID, session->productID);
  probeRunning.set(true);
  probeLiveActivity.set({});
  console(ConsoleEntry::Level::request,
          fmt::format("Direct Analysis started on {}: standard requests and IN reads only; nothing is written to the "
                      "device.",
                      device->displayName()));

  const std::weak_ptr<Lab> weak = weak_from_this();
  const auto run = environment_.probe ? environment_.probe : decltype(environment_.probe)(&DirectProbe::run);
  try {
    probe_.start(
        environment_.main,
        [context = std::move(context), transport, options, run, main = environment_.main, weak](
            std::stop_token stop, const BackgroundTask<ProbeOutcome>::ReportProgress&) {
          // Each entry is a task of its own: none may be dropped or merged.
          const DirectProbe::ActivityCallback activity = [&main, &weak](const ActivityEntry& entry) {
            (void)main->post([weak, entry] {
              if (const auto lab = weak.lock()) {
                lab->probeLiveActivity.update([&](std::vector<ActivityEntry>& list) { list.push_back(entry); });
              }
            });
          };
          ProbeOutcome outcome;
          try {
            outcome.run = run(context, *transport, options, 1, activity, [&stop] { return stop.stop_requested(); });
          } catch (const std::exception& e) {
            outcome.failure = e.what();
          } catch (...) {
            outcome.failure = "The probe failed.";
          }
          return outcome;
        },
        [weak, id](ProbeOutcome outcome) {
          const auto lab = weak.lock();
          if (!lab) return;
          if (outcome.run) {
            lab->finishDirectAnalysis(std::move(*outcome.run), id);
          } else {
            lab->probeFailed(outcome.failure);
          }
        });
  } catch (const std::system_error& e) {
    // No thread: nothing runs.
    probeFailed(e.what());
    return false;
  }
  return true;
}

void Lab::cancelDirectAnalysis() {
  // Its run is still delivered: the probe ends through its cancellation.
  if (probeRunning()) probe_.requestStop();
}

void Lab::waitForProbe() const { probe_.wait(); }

void Lab::finishDirectAnalysis(DirectProbeRun run, const UUID& sessionID) {
  // The session as it is now; one trashed meanwhile drops the run.
  if (const DirectAnalysisSession* found = findDirectSession(directSessions(), sessionID)) {
    DirectAnalysisSession session = *found;
    session.runs.push_back(run);
    saveDirectSession(std::move(session));
  }
  probeRunning.set(false);
  probeSessionID.set(std::nullopt);
  probeTarget_.reset();
  const auto timeouts = std::count_if(run.steps.begin(), run.steps.end(), [](const ProbeStep& s) {
    return (s.kind == ProbeStepKind::bulkIn || s.kind == ProbeStepKind::interruptIn) &&
           s.outcome == ProbeStepOutcome::timeout;
  });
  console(run.cancelled ? ConsoleEntry::Level::warning : ConsoleEntry::Level::info,
          fmt::format("Direct Analysis finished: {}, {} by Pollwick, {}.",
                      countedText(static_cast<std::int64_t>(run.steps.size()), "step", "steps"),
                      countedText(static_cast<std::int64_t>(run.transfers.size()), "transfer", "transfers"),
                      countedText(timeouts, "read timeout", "read timeouts")));
}

void Lab::probeFailed(std::string_view reason) {
  probeRunning.set(false);
  probeSessionID.set(std::nullopt);
  probeTarget_.reset();
  console(ConsoleEntry::Level::error, fmt::format("Direct Analysis failed: {}", reason));
}

// ---- Connection notes ----

void Lab::noteDirectDeviceArrived(const USBDevice& device) {
  const std::optional<DirectAnalysisSession> current = currentDirectSession();
  if (!current || !matchesDirectSession(device, *current)) return;
  ActivityEntry entry;
  entry.id = UUID::random();
  entry.date = environment_.now();
  entry.timestamp = pipeline_->clock().now();
  entry.kind = ActivityKind::connected;
  entry.title = device.displayName();
  entry.detail = PlatformTexts::fill(PlatformTexts::Key::directDeviceArrivedNote, std::to_string(device.id));
  DirectAnalysisSession session = *current;
  session.connection.push_back(std::move(entry));
  saveDirectSession(std::move(session));
}

void Lab::noteDirectDeviceRemoved(std::uint64_t registryID, std::string_view name) {
  const auto owner = app();
  if (!owner) return;
  const auto& listed = owner->connectedDevices();
  const auto device = std::find_if(listed.begin(), listed.end(), [&](const USBDevice& d) { return d.id == registryID; });
  if (device == listed.end()) return;
  // The probe follows the session it probes, whichever session is current.
  if (probeRunning() && probeTarget_ && matchesDeviceIDs(*device, probeTarget_->first, probeTarget_->second)) {
    probe_.requestStop();
  }
  const std::optional<DirectAnalysisSession> current = currentDirectSession();
  if (!current || !matchesDirectSession(*device, *current)) return;
  ActivityEntry entry;
  entry.id = UUID::random();
  entry.date = environment_.now();
  entry.timestamp = pipeline_->clock().now();
  entry.kind = ActivityKind::disconnected;
  entry.title = std::string(name);
  entry.detail = std::string(PlatformTexts::text(PlatformTexts::Key::directDeviceRemovedNote));
  DirectAnalysisSession session = *current;
  session.connection.push_back(std::move(entry));
  saveDirectSession(std::move(session));
}

// ---- LED observations ----

void Lab::addLEDObservation(LEDState state, ObservationCause cause, std::string note) {
  std::optional<DirectAnalysisSession> session = currentDirectSession();
  if (!session) return;
  session->observations.push_back(LEDObservation{UUID::random(), environment_.now(), state, cause, std::move(note)});
  saveDirectSession(std::move(*session));
}

void Lab::deleteLEDObservation(const UUID& id) {
  std::optional<DirectAnalysisSession> session = currentDirectSession();
  if (!session) return;
  std::erase_if(session->observations, [&](const LEDObservation& o) { return o.id == id; });
  saveDirectSession(std::move(*session));
}

}  // namespace pollwick
