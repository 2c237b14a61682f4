// Capture control from a client: markers, the HID listener, the interface
// reader (claimed only after the computer's user allowed it for the device,
// once per run of the application) and the capture state of a device. The
// sources are the Lab's own; a remote start or stop is the same as one made
// on this computer.

#include "pollwick/app_remote_host/remote_capture_control.hpp"

#include <algorithm>
#include <type_traits>
#include <utility>
#include <variant>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "pollwick/app_lab/lab.hpp"
#include "pollwick/app_remote_host/remote_lab_model.hpp"
#include "pollwick/app_remote_host/remote_lab_texts.hpp"
#include "pollwick/app_shell/app_model.hpp"
#include "pollwick/core/utf8.hpp"
#include "pollwick/core/white_space.hpp"

namespace pollwick {

namespace remote_host {

std::optional<std::string> markerLabel(std::string_view label) {
  std::string kept = trimmedWhiteSpace(firstGraphemes(label, maxMarkerGraphemes));
  if (kept.empty()) return std::nullopt;
  return kept;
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

RemoteLabOutcome refused(std::string_view text) { return RemoteLabOutcome{false, std::string(text)}; }
RemoteLabOutcome succeeded(std::string text) { return RemoteLabOutcome{true, std::move(text)}; }

std::set<std::int64_t> claimedNumbers(const Lab& lab, std::uint64_t deviceID) {
  std::set<std::int64_t> out;
  if (const auto held = lab.interfaces().find(deviceID); held != lab.interfaces().end()) {
    for (const auto& [number, monitor] : held->second) out.insert(number);
  }
  return out;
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
    app.lab().startHIDListener(*device, [request = *this, device = *device] {
      const auto a = request.application();
      if (!a) return request.answer(refused(remote_host::remoteLabOffText));
      const Lab& lab = a->lab();
      if (lab.hid().contains(device.id)) {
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
    if (!app.lab().hid().contains(deviceID)) return answer(refused(remote_host::noListenerText));
    app.lab().stopHIDListener(*device);
    answer(succeeded(std::string(remote_host::listenerStoppedText)));
  }

  void status(AppModel& app, std::uint64_t deviceID) const {
    if (!app.deviceWithRegistryID(deviceID)) return answer(refused(remote_host::deviceNotConnectedText));
    answer(succeeded(std::string(remote_host::captureStatusText)));
  }

  // The cached descriptors first (the endpoint facts come from them), then
  // the user's consent unless given before, then the claims in order.
  void startInterfaceReader(AppModel& app, std::uint64_t deviceID, std::optional<std::int64_t> interface) const {
    const auto device = app.deviceWithRegistryID(deviceID);
    if (!device) return answer(refused(remote_host::deviceNotConnectedText));
    if (const auto reason = device->claimRefusalReason()) return answer(refused(*reason));
    app.loadCachedDescriptors(*device, [request = *this, device = *device, interface] {
      const auto h = request.host.lock();
      const auto a = h ? h->app() : nullptr;
      if (!a) return request.answer(refused(remote_host::deviceNotConnectedText));
      const Lab& lab = a->lab();
      const auto candidates = remote_host::readerCandidates(device, lab.targetFacts(device),
                                                            claimedNumbers(lab, device.id), interface);
      if (candidates.empty()) {
        return request.answer(refused(interface ? remote_host::noSuchInterfaceText(*interface)
                                                : std::string(remote_host::noReadableInterfaceText)));
      }
      if (h->claimConfirmed.contains(device.id)) return request.claim(device.id, candidates);
      h->ask(remote_host::claimQuestionTitle(request.requester.name, device.displayName()),
             std::string(remote_host::claimQuestionText), remote_host::claimQuestionDetails(device, candidates),
             std::string(remote_host::allowUntilQuitTitle), request.requester.fingerprint,
             [request, deviceID = device.id, candidates](bool allowed) {
               const auto host = request.host.lock();
               if (!allowed || !host) return request.answer(refused(remote_host::claimNotAllowedText));
               host->claimConfirmed.insert(deviceID);
               request.claim(deviceID, candidates);
             });
    });
  }

  void claim(std::uint64_t deviceID, const std::vector<std::int64_t>& candidates) const {
    const auto a = application();
    const auto device = a ? a->deviceWithRegistryID(deviceID) : std::nullopt;
    if (!device) return answer(refused(remote_host::deviceNotConnectedText));
    Lab& lab = a->lab();
    for (const std::int64_t number : candidates) {
      const auto found = std::find_if(device->interfaces.begin(), device->interfaces.end(),
                                      [&](const USBInterfaceInfo& i) { return i.number.optionalValue() == number; });
      if (found != device->interfaces.end()) lab.claimInterface(*device, *found);
    }
    const auto held = claimedNumbers(lab, deviceID);
    std::vector<std::int64_t> claimed;
    std::vector<std::int64_t> failed;
    for (const std::int64_t number : candidates) (held.contains(number) ? claimed : failed).push_back(number);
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
  done(remote_host::remoteCaptureState(*device, lab.captureStatus(*device), !claimConfirmed.contains(deviceID),
                                       static_cast<std::int64_t>(lab.live().markers().size())));
}

}  // namespace pollwick
