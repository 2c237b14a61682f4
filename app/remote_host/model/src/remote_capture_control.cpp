// Capture control from a client: markers, the HID listener, the interface
// reader (an interface claimed only after the computer's user allowed it,
// once per run of the application) and the capture state of a device. The
// sources are the Lab's own; a remote start or stop is the same as one made
// on this computer. Of a client's start and stop the last wins, also when
// the start waited; a lowered permission stops what the client started.

#include "pollwick/app_remote_host/remote_capture_control.hpp"

#include <algorithm>
#include <type_traits>
#include <utility>
#include <variant>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "pollwick/app_lab/lab.hpp"
#include "pollwick/app_remote_host/incoming_files.hpp"
#include "pollwick/app_remote_host/remote_lab_model.hpp"
#include "pollwick/app_remote_host/remote_lab_texts.hpp"
#include "pollwick/app_shell/app_model.hpp"
#include "pollwick/core/utf8.hpp"
#include "pollwick/core/white_space.hpp"
#include "pollwick/remote_server/server_session.hpp"

namespace pollwick {

namespace remote_host {

std::optional<std::string> markerLabel(std::string_view label) {
  const std::string kept = trimmedWhiteSpace(firstGraphemes(label, maxMarkerGraphemes));
  if (kept.empty()) return std::nullopt;
  return clientText(kept);
}

std::string markerNote(std::string_view client) { return fmt::format("Remote Lab: {}", client); }

std::vector<std::int64_t> readerCandidates(const USBDevice& device, const TargetDeviceFacts& facts,
                                           const std::set<std::int64_t>& claimed,
                                           std::optional<std::int64_t> interface) {
  std::set<std::int64_t> inInterfaces;
  for (const TargetDeviceFacts::Endpoint& endpoint : facts.endpoints) {
    if ((endpoint.address & 0x80) != 0) inInterfaces.insert(endpoint.interfaceNumber);
  }
  std::vector<std::int64_t> out;
  for (const USBInterfaceInfo& entry : device.interfaces) {
    const auto number = entry.number.optionalValue();
    if (!number || std::find(out.begin(), out.end(), *number) != out.end()) continue;
    if (interface) {
      if (*number == *interface) out.push_back(*number);
      continue;
    }
    const bool hid = entry.interfaceClass.optionalValue() == std::uint8_t{3};
    if (inInterfaces.contains(*number) && !hid && !claimed.contains(*number)) out.push_back(*number);
  }
  return out;
}

std::string noSuchInterfaceText(std::int64_t number) { return fmt::format("The device has no interface {}.", number); }

std::string claimQuestionTitle(std::string_view client, std::string_view device) {
  return fmt::format("Allow {} to claim interfaces of {}?", client, device);
}

std::vector<std::string> claimQuestionDetails(const USBDevice& device, const std::vector<std::int64_t>& candidates) {
  return {fmt::format("{} ({})", device.displayName(), device.vidPidText()),
          fmt::format("Interfaces: {}", fmt::join(candidates, ", "))};
}

std::string readingInterfacesText(const std::vector<std::int64_t>& claimed, const std::vector<std::int64_t>& failed) {
  std::string text = fmt::format("Reading interface {}", fmt::join(claimed, ", "));
  if (!failed.empty()) text += fmt::format("; couldn't claim {}", fmt::join(failed, ", "));
  return text + ".";
}

std::string releasedInterfacesText(const std::vector<std::int64_t>& released) {
  return fmt::format("Released interface {}.", fmt::join(released, ", "));
}

std::string listenerStartedLine(std::string_view client, std::string_view device) {
  return fmt::format("Remote Lab: {} started the HID listener for {}.", client, device);
}
std::string readerStartedLine(std::string_view client, std::string_view device) {
  return fmt::format("Remote Lab: {} started the interface reader for {}.", client, device);
}
std::string readerStoppedLine(std::string_view client, std::string_view device) {
  return fmt::format("Remote Lab: {} stopped the interface reader for {}.", client, device);
}

std::string permissionStoppedLine(std::string_view client, std::string_view device) {
  return fmt::format("Remote Lab: {} may no longer control capture, so what it started on {} was stopped.", client,
                     device);
}

std::string unpairedStoppedLine(std::string_view client, std::string_view device) {
  return fmt::format("Remote Lab: {} is no longer paired, so what it started on {} was stopped.", client, device);
}

void ClientCaptureSources::readerStopped(Ticket ticket, std::uint64_t deviceID, std::optional<std::int64_t> interface) {
  if (interface) {
    interfaceStops_[{deviceID, *interface}] = ticket;
    return;
  }
  readerStops_[deviceID] = ticket;
  // Later than each of the device's own interface stops.
  std::erase_if(interfaceStops_, [&](const auto& entry) { return entry.first.first == deviceID; });
}

void ClientCaptureSources::listenerStopped(Ticket ticket, std::uint64_t deviceID) { listenerStops_[deviceID] = ticket; }

void ClientCaptureSources::clientStopped(Ticket ticket, const std::string& fingerprint) {
  clientStops_[fingerprint] = ticket;
}

bool ClientCaptureSources::readerStoppedSince(Ticket ticket, std::uint64_t deviceID, std::int64_t interface) const {
  return lastOf(readerStops_, deviceID) > ticket || lastOf(interfaceStops_, std::pair{deviceID, interface}) > ticket;
}

bool ClientCaptureSources::listenerStoppedSince(Ticket ticket, std::uint64_t deviceID) const {
  return lastOf(listenerStops_, deviceID) > ticket;
}

bool ClientCaptureSources::clientStoppedSince(Ticket ticket, const std::string& fingerprint) const {
  return lastOf(clientStops_, fingerprint) > ticket;
}

void ClientCaptureSources::started(const std::string& fingerprint, Started source) {
  auto& list = started_[fingerprint];
  std::erase_if(list, [](const Started& s) { return s.source.expired(); });
  list.push_back(std::move(source));
}

std::vector<ClientCaptureSources::Started> ClientCaptureSources::takeStartedBy(const std::string& fingerprint) {
  const auto found = started_.find(fingerprint);
  if (found == started_.end()) return {};
  std::vector<Started> out = std::move(found->second);
  started_.erase(found);
  return out;
}

RemoteCaptureState remoteCaptureState(const USBDevice& device, const CaptureRuntimeState& status,
                                      bool claimNeedsConfirmation, std::int64_t markers) {
  RemoteCaptureState state;
  state.deviceID = device.id;
  state.hasHIDInterfaces = !device.hidInterfaceNumbers().empty();
  if (status.hid) {
    state.hidRunning = status.hid->running;
    state.hidReports = status.hid->reports;
    state.hidError = status.hid->error;
  }
  if (!state.hidError && status.hidStartError) state.hidError = status.hidStartError->description();
  // One entry per interface number: alternate settings share theirs.
  for (const USBInterfaceInfo& entry : device.interfaces) {
    const auto number = entry.number.optionalValue();
    if (!number) continue;
    const auto same = [&](const RemoteCaptureState::Interface& i) { return i.number == *number; };
    if (std::any_of(state.interfaces.begin(), state.interfaces.end(), same)) continue;
    RemoteCaptureState::Interface out;
    out.number = *number;
    if (const auto known = status.interfaces.find(*number); known != status.interfaces.end()) {
      out.claimed = known->second.claimed;
      out.reads = known->second.reads;
      out.inPipes = known->second.inPipes;
      if (known->second.claimError) {
        out.error = known->second.claimError->description();
      } else if (!known->second.readErrors.empty()) {
        out.error = known->second.readErrors.back();
      }
    }
    state.interfaces.push_back(std::move(out));
  }
  if (const auto reason = device.claimRefusalReason()) state.claimingForbiddenReason = std::string(*reason);
  state.payloadWithheldReason = status.payloadWithheldReason;
  state.claimNeedsMacConfirmation = claimNeedsConfirmation;
  state.markers = markers;
  return state;
}

}  // namespace remote_host

// Named, not anonymous: the library may be built as one unit.
namespace capture_control_parts {

using Level = ConsoleEntry::Level;
using Ticket = remote_host::ClientCaptureSources::Ticket;

RemoteLabOutcome refused(std::string_view text) { return RemoteLabOutcome{false, std::string(text)}; }
RemoteLabOutcome succeeded(std::string text) { return RemoteLabOutcome{true, std::move(text)}; }

std::set<std::int64_t> claimedNumbers(const Lab& lab, std::uint64_t deviceID) {
  std::set<std::int64_t> out;
  if (const auto held = lab.interfaces().find(deviceID); held != lab.interfaces().end()) {
    for (const auto& [number, monitor] : held->second) out.insert(number);
  }
  return out;
}

// The monitor of a claimed interface, or null.
std::shared_ptr<InterfaceMonitor> monitorOf(const Lab& lab, std::uint64_t deviceID, std::int64_t number) {
  const auto held = lab.interfaces().find(deviceID);
  if (held == lab.interfaces().end() || number < 0 || number > 0xFF) return nullptr;
  const auto found = held->second.find(static_cast<std::uint8_t>(number));
  return found == held->second.end() ? nullptr : found->second;
}

// The user allowed every interface the reader takes without a number (those
// of `usual`), and at least one of the device.
bool claimAllowed(const std::set<std::int64_t>* allowed, const std::vector<std::int64_t>& usual) {
  return allowed != nullptr && !allowed->empty() &&
         std::all_of(usual.begin(), usual.end(), [&](std::int64_t n) { return allowed->contains(n); });
}

const std::set<std::int64_t>* allowedInterfaces(const RemoteLabModel& host, std::uint64_t deviceID) {
  const auto found = host.claimConfirmed.find(deviceID);
  return found == host.claimConfirmed.end() ? nullptr : &found->second;
}

// The client's level as this computer lists it now; the requester's own
// level for a client not listed.
PermissionLevel levelNow(const RemoteLabModel& host, const RemoteRequester& requester) {
  return host.listedPermission(requester.fingerprint, requester.permission);
}

// The Remote Lab's own requests of one client; each answers once.
struct CaptureRequest {
  std::weak_ptr<RemoteLabModel> host;
  RemoteRequester requester;
  RemoteLabCompletion<RemoteLabOutcome> answer;

  std::shared_ptr<AppModel> application() const {
    const auto h = host.lock();
    return h ? h->app() : nullptr;
  }

  void addMarker(AppModel& app, std::string_view label) const {
    const auto kept = remote_host::markerLabel(label);
    if (!kept) return answer(refused(remote_host::emptyMarkerText));
    app.lab().addMarker(*kept, remote_host::markerNote(requester.name));
    answer(succeeded(std::string(remote_host::markerAddedText)));
  }

  void startHIDListener(AppModel& app, std::uint64_t deviceID) const {
    const auto device = app.deviceWithRegistryID(deviceID);
    if (!device) return answer(refused(remote_host::deviceNotConnectedText));
    if (device->isSystemInputDevice() || app.lab().isBiometric(*device)) {
      return answer(refused(remote_host::listenerOnComputerText));
    }
    const auto h = host.lock();
    if (!h) return answer(refused(remote_host::remoteLabOffText));
    const Ticket ticket = h->captureSources.take();
    const bool wasRunning = app.lab().hid().contains(deviceID);
    app.lab().startHIDListener(*device, [request = *this, device = *device, ticket, wasRunning] {
      const auto h = request.host.lock();
      const auto a = h ? h->app() : nullptr;
      if (!a) return request.answer(refused(remote_host::remoteLabOffText));
      Lab& lab = a->lab();
      if (const auto running = lab.hid().find(device.id); running != lab.hid().end()) {
        // A stop sent after this start wins: the listener runs again only
        // through this start (or a start on the computer just now). A
        // lowered permission stops only what this start began.
        const bool stopped = h->captureSources.listenerStoppedSince(ticket, device.id);
        const bool lowered = request.loweredSince(*h, ticket);
        if (stopped || lowered) {
          if (stopped || !wasRunning) lab.stopHIDListener(device);
          return request.answer(refused(lowered ? ServerSession::stoppedByPermissionText
                                                : remote_host::stoppedByLaterRequestText));
        }
        if (!wasRunning) {
          h->captureSources.started(request.requester.fingerprint,
                                    {request.requester.name, device.id, std::nullopt, running->second});
        }
        a->appendConsole(Level::info, remote_host::listenerStartedLine(request.requester.name, device.displayName()));
        return request.answer(succeeded(std::string(remote_host::listenerRunningText)));
      }
      if (const auto error = lab.hidErrors().find(device.id); error != lab.hidErrors().end()) {
        return request.answer(refused(error->second.description()));
      }
      request.answer(refused(remote_host::listenerDidNotStartText));
    });
  }

  void stopHIDListener(AppModel& app, std::uint64_t deviceID) const {
    const auto device = app.deviceWithRegistryID(deviceID);
    if (!device) return answer(refused(remote_host::deviceNotConnectedText));
    // Also a stop that finds nothing running ends the starts still waiting.
    if (const auto h = host.lock()) h->captureSources.listenerStopped(h->captureSources.take(), deviceID);
    if (!app.lab().hid().contains(deviceID)) return answer(refused(remote_host::noListenerText));
    app.lab().stopHIDListener(*device);
    answer(succeeded(std::string(remote_host::listenerStoppedText)));
  }

  void status(AppModel& app, std::uint64_t deviceID) const {
    if (!app.deviceWithRegistryID(deviceID)) return answer(refused(remote_host::deviceNotConnectedText));
    answer(succeeded(std::string(remote_host::captureStatusText)));
  }

  // The client's permission was lowered after the start taken as `ticket`
  // (or the lists already show a level below capture control).
  bool loweredSince(const RemoteLabModel& h, Ticket ticket) const {
    return h.captureSources.clientStoppedSince(ticket, requester.fingerprint) ||
           levelNow(h, requester) < PermissionLevel::captureControl;
  }

  // The cached descriptors first (the endpoint facts come from them), then
  // the user's consent unless given before for every candidate, then the
  // claims in order.
  void startInterfaceReader(AppModel& app, std::uint64_t deviceID, std::optional<std::int64_t> interface) const {
    const auto device = app.deviceWithRegistryID(deviceID);
    if (!device) return answer(refused(remote_host::deviceNotConnectedText));
    if (const auto reason = device->claimRefusalReason()) return answer(refused(*reason));
    const auto owner = host.lock();
    if (!owner) return answer(refused(remote_host::remoteLabOffText));
    const Ticket ticket = owner->captureSources.take();
    app.loadCachedDescriptors(*device, [request = *this, device = *device, interface, ticket] {
      const auto h = request.host.lock();
      const auto a = h ? h->app() : nullptr;
      if (!a) return request.answer(refused(remote_host::remoteLabOffText));
      const Lab& lab = a->lab();
      const auto candidates = remote_host::readerCandidates(device, lab.targetFacts(device),
                                                            claimedNumbers(lab, device.id), interface);
      if (candidates.empty()) {
        return request.answer(refused(interface ? remote_host::noSuchInterfaceText(*interface)
                                                : std::string(remote_host::noReadableInterfaceText)));
      }
      if (claimAllowed(allowedInterfaces(*h, device.id), candidates)) {
        return request.claim(device.id, candidates, ticket);
      }
      h->ask(remote_host::claimQuestionTitle(request.requester.name, device.displayName()),
             std::string(remote_host::claimQuestionText), remote_host::claimQuestionDetails(device, candidates),
             std::string(remote_host::allowUntilQuitTitle), request.requester.fingerprint,
             PermissionLevel::captureControl, [request, deviceID = device.id, candidates, ticket](bool allowed) {
               const auto host = request.host.lock();
               // A question a lowering (or a removed pairing) withdrew records
               // no consent, whatever the user answers.
               if (host && request.loweredSince(*host, ticket)) {
                 return request.answer(refused(ServerSession::stoppedByPermissionText));
               }
               if (!allowed || !host) return request.answer(refused(remote_host::claimNotAllowedText));
               host->claimConfirmed[deviceID].insert(candidates.begin(), candidates.end());
               request.claim(deviceID, candidates, ticket);
             });
    });
  }

  // What a stop sent after the start took away is not claimed; the
  // interfaces this start claims are noted as the client's.
  void claim(std::uint64_t deviceID, const std::vector<std::int64_t>& asked, Ticket ticket) const {
    const auto h = host.lock();
    const auto a = h ? h->app() : nullptr;
    const auto device = a ? a->deviceWithRegistryID(deviceID) : std::nullopt;
    if (!device) return answer(refused(remote_host::deviceNotConnectedText));
    if (loweredSince(*h, ticket)) return answer(refused(ServerSession::stoppedByPermissionText));
    std::vector<std::int64_t> candidates;
    for (const std::int64_t number : asked) {
      if (!h->captureSources.readerStoppedSince(ticket, deviceID, number)) candidates.push_back(number);
    }
    if (candidates.empty()) return answer(refused(remote_host::stoppedByLaterRequestText));
    Lab& lab = a->lab();
    const auto before = claimedNumbers(lab, deviceID);
    for (const std::int64_t number : candidates) {
      const auto found = std::find_if(device->interfaces.begin(), device->interfaces.end(),
                                      [&](const USBInterfaceInfo& i) { return i.number.optionalValue() == number; });
      if (found != device->interfaces.end()) lab.claimInterface(*device, *found);
    }
    const auto held = claimedNumbers(lab, deviceID);
    std::vector<std::int64_t> claimed;
    std::vector<std::int64_t> failed;
    for (const std::int64_t number : candidates) (held.contains(number) ? claimed : failed).push_back(number);
    for (const std::int64_t number : claimed) {
      if (before.contains(number)) continue;
      h->captureSources.started(requester.fingerprint,
                                {requester.name, deviceID, number, monitorOf(lab, deviceID, number)});
    }
    a->appendConsole(Level::warning, remote_host::readerStartedLine(requester.name, device->displayName()));
    if (!claimed.empty()) return answer(succeeded(remote_host::readingInterfacesText(claimed, failed)));
    if (const auto errors = lab.claimErrors().find(deviceID); errors != lab.claimErrors().end()) {
      for (const std::int64_t number : failed) {
        if (number < 0 || number > 0xFF) continue;
        if (const auto error = errors->second.find(static_cast<std::uint8_t>(number)); error != errors->second.end()) {
          return answer(refused(error->second.description()));
        }
      }
    }
    answer(refused(remote_host::claimFailedText));
  }

  void stopInterfaceReader(AppModel& app, std::uint64_t deviceID, std::optional<std::int64_t> interface) const {
    const auto device = app.deviceWithRegistryID(deviceID);
    if (!device) return answer(refused(remote_host::deviceNotConnectedText));
    // Also a stop that finds nothing claimed ends the starts still waiting.
    if (const auto h = host.lock()) h->captureSources.readerStopped(h->captureSources.take(), deviceID, interface);
    // Ascending: the set is ordered.
    std::vector<std::int64_t> released;
    for (const std::int64_t number : claimedNumbers(app.lab(), deviceID)) {
      if (!interface || number == *interface) released.push_back(number);
    }
    if (released.empty()) return answer(refused(remote_host::nothingClaimedText));
    for (const std::int64_t number : released) app.lab().releaseInterface(*device, static_cast<std::uint8_t>(number));
    app.appendConsole(Level::info, remote_host::readerStoppedLine(requester.name, device->displayName()));
    answer(succeeded(remote_host::releasedInterfacesText(released)));
  }
};

}  // namespace capture_control_parts

void RemoteLabModel::captureControl(const CaptureControlAction& action, const RemoteRequester& requester,
                                    RemoteLabCompletion<RemoteLabOutcome> done) {
  using namespace capture_control_parts;
  const auto application = app_.lock();
  if (!application) return done(refused(remote_host::remoteLabOffText));
  const CaptureRequest request{weak_from_this(), requester, std::move(done)};
  AppModel& app = *application;
  std::visit(
      [&](const auto& a) {
        using A = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<A, CaptureControlAction::AddMarker>) {
          request.addMarker(app, a.label);
        } else if constexpr (std::is_same_v<A, CaptureControlAction::StartHIDListener>) {
          request.startHIDListener(app, a.deviceID);
        } else if constexpr (std::is_same_v<A, CaptureControlAction::StopHIDListener>) {
          request.stopHIDListener(app, a.deviceID);
        } else if constexpr (std::is_same_v<A, CaptureControlAction::StartInterfaceReader>) {
          request.startInterfaceReader(app, a.deviceID, a.interface);
        } else if constexpr (std::is_same_v<A, CaptureControlAction::StopInterfaceReader>) {
          request.stopInterfaceReader(app, a.deviceID, a.interface);
        } else {
          request.status(app, a.deviceID);
        }
      },
      action.value);
}

void RemoteLabModel::captureState(std::uint64_t deviceID, const RemoteRequester&,
                                  RemoteLabCompletion<std::optional<RemoteCaptureState>> done) {
  const auto application = app_.lock();
  const auto device = application ? application->deviceWithRegistryID(deviceID) : std::nullopt;
  if (!device) return done(std::nullopt);
  const Lab& lab = application->lab();
  // Asked or not as a start without an interface number would be.
  const bool ask = !capture_control_parts::claimAllowed(
      capture_control_parts::allowedInterfaces(*this, deviceID),
      remote_host::readerCandidates(*device, lab.targetFacts(*device), {}, std::nullopt));
  done(remote_host::remoteCaptureState(*device, lab.captureStatus(*device), ask,
                                       static_cast<std::int64_t>(lab.live().markers().size())));
}

void RemoteLabModel::stopCaptureSourcesOf(const std::string& peerFingerprint,
                                          std::string (*line)(std::string_view client, std::string_view device)) {
  captureSources.clientStopped(captureSources.take(), peerFingerprint);
  const auto application = app_.lock();
  if (!application) return;
  Lab& lab = application->lab();
  // Each device's line once, after its sources stopped.
  std::vector<std::pair<USBDevice, std::string>> stoppedOn;
  for (const auto& started : captureSources.takeStartedBy(peerFingerprint)) {
    const auto device = application->deviceWithRegistryID(started.deviceID);
    const auto source = started.source.lock();
    if (!device || !source) continue;
    // Only the very source the client started: not one started again since.
    if (started.interface) {
      const auto monitor = capture_control_parts::monitorOf(lab, device->id, *started.interface);
      if (!monitor || static_cast<const void*>(monitor.get()) != source.get()) continue;
      lab.releaseInterface(*device, static_cast<std::uint8_t>(*started.interface));
    } else {
      const auto listener = lab.hid().find(device->id);
      if (listener == lab.hid().end() || static_cast<const void*>(listener->second.get()) != source.get()) continue;
      lab.stopHIDListener(*device);
    }
    const auto same = [&](const auto& entry) { return entry.first.id == device->id; };
    if (std::none_of(stoppedOn.begin(), stoppedOn.end(), same)) stoppedOn.emplace_back(*device, started.client);
  }
  for (const auto& [device, client] : stoppedOn) {
    console(ConsoleEntry::Level::info, line(client, device.displayName()));
  }
}

}  // namespace pollwick
