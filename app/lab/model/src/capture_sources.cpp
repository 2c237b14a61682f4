// The per-device capture sources (HID listeners and claimed-interface
// monitors), the facts the command gate reads, a device's capture status,
// removals and the device pickers' choice.

#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <utility>

#include "pollwick/app_lab/lab.hpp"
#include "pollwick/core/byte_count_text.hpp"
#include "pollwick/usb_access/access_rules.hpp"
#include "pollwick/usb_access/ioreturn.hpp"

namespace pollwick {
namespace {

// A source that cannot start because the Lab was built without what it
// needs fails like a platform that refuses it.
USBAccessError unsupportedError(std::string_view operation) {
  return USBAccessError{IOReturn::unsupported, std::string(operation)};
}

}  // namespace

TargetDeviceFacts Lab::targetFacts(const USBDevice& device) const {
  std::vector<DescriptorBlob> configurations;
  bool connected = false;
  if (const auto owner = app()) {
    if (const std::vector<DescriptorBlob>* blobs = owner->descriptors(device.id)) {
      for (const DescriptorBlob& blob : *blobs) {
        if (blob.kind == DescriptorBufferKind::configuration) configurations.push_back(blob);
      }
    }
    const auto& listed = owner->connectedDevices();
    connected = std::any_of(listed.begin(), listed.end(), [&](const USBDevice& d) { return d.id == device.id; });
  }
  return targetDeviceFacts(device, configurations, connected);
}

std::map<std::int64_t, std::uint8_t> Lab::interruptInEndpoints(const USBDevice& device) const {
  std::map<std::int64_t, std::uint8_t> out;
  for (const TargetDeviceFacts::Endpoint& e : targetFacts(device).endpoints) {
    if ((e.address & 0x80) != 0 && e.type == TransferType::interrupt) out.try_emplace(e.interfaceNumber, e.address);
  }
  return out;
}

// ---- HID listeners ----

void Lab::startHIDListener(const USBDevice& device, Done done) {
  if (hid().contains(device.id)) {
    if (done) done();
    return;
  }
  const auto owner = app();
  if (!owner) {
    startHIDListenerNow(device);
    if (done) done();
    return;
  }
  // The configuration descriptors the system cached give the interrupt IN
  // endpoints the reports are recorded with.
  owner->loadCachedDescriptors(device, [weak = weak_from_this(), device, done = std::move(done)] {
    if (const auto lab = weak.lock()) {
      // Looked at again: another start may have stored a listener meanwhile,
      // or the device may have gone.
      const auto current = lab->app();
      const bool listed =
          current && std::any_of(current->connectedDevices().begin(), current->connectedDevices().end(),
                                 [&](const USBDevice& d) { return d.id == device.id; });
      if (listed && !lab->hid().contains(device.id)) lab->startHIDListenerNow(device);
    }
    if (done) done();
  });
}

void Lab::startHIDListenerNow(const USBDevice& device) {
  applyPayloadPolicy();
  try {
    if (!environment_.hid || !environment_.registry || !environment_.hidQueue) {
      fail(unsupportedError(HIDInputMonitor::openOperation));
    }
    // The Lab's own traits: the monitor's default would withhold a keyboard
    // the user allowed.
    auto listener = HIDInputMonitor::create(device, pipeline_, interruptInEndpoints(device),
                                            {environment_.hid, environment_.registry, environment_.hidQueue},
                                            payloadTraits(device));
    listener->start();
    const std::int64_t matched = listener->matchedDeviceCount();
    hid.update([&](HIDMonitors& all) { all[device.id] = std::move(listener); });
    hidErrors.update([&](auto& all) { all.erase(device.id); });
    if (matched > 0) {
      console(ConsoleEntry::Level::info,
              fmt::format("HID listener started for {} ({}, non-exclusive).", device.displayName(),
                          countedText(matched, "HID interface", "HID interfaces")));
    } else {
      console(ConsoleEntry::Level::warning,
              fmt::format("The HID listener for {} listens to no HID interface. {}", device.displayName(),
                          HIDInputMonitor::noHIDDeviceText()));
    }
  } catch (const Failure<USBAccessError>& failure) {
    hidErrors.update([&](auto& all) { all.insert_or_assign(device.id, failure.error); });
    console(ConsoleEntry::Level::error, failure.error.description());
  }
  sourceTick.set(sourceTick() + 1);
}

void Lab::stopHIDListener(const USBDevice& device) {
  std::shared_ptr<HIDInputMonitor> listener;
  if (const auto found = hid().find(device.id); found != hid().end()) listener = found->second;
  if (listener) listener->stop();
  hid.update([&](HIDMonitors& all) { all.erase(device.id); });
  stoppedSources.update([&](auto& counts) { ++counts[device.id]; });
  console(ConsoleEntry::Level::info, fmt::format("HID listener stopped for {}.", device.displayName()));
  sourceTick.set(sourceTick() + 1);
}

// ---- Claimed interfaces ----

void Lab::claimInterface(const USBDevice& device, const USBInterfaceInfo& interface) {
  const std::uint8_t number = interface.number.optionalValue().value_or(0);
  if (const auto held = interfaces().find(device.id); held != interfaces().end() && held->second.contains(number)) {
    return;
  }
  if (const auto refusal = device.claimRefusalReason()) {
    console(ConsoleEntry::Level::warning, *refusal);
    return;
  }
  applyPayloadPolicy();
  try {
    if (!environment_.registry || !environment_.userClients) {
      fail(unsupportedError(fmt::format("Claim interface {}", number)));
    }
    // Claims at once, on this thread.
    auto monitor = InterfaceMonitor::create(device, interface, pipeline_, {environment_.registry, environment_.userClients});
    try {
      monitor->startReading();
    } catch (...) {
      monitor->stop();
      throw;
    }
    const std::size_t inPipes = monitor->inPipes().size();
    interfaces.update([&](InterfaceMonitors& all) { all[device.id][number] = std::move(monitor); });
    claimErrors.update([&](auto& all) {
      if (const auto errors = all.find(device.id); errors != all.end()) errors->second.erase(number);
    });
    console(ConsoleEntry::Level::warning, fmt::format("Claimed interface {} of {} (exclusive). Reading {} IN pipes.",
                                                      number, device.displayName(), inPipes));
  } catch (const Failure<USBAccessError>& failure) {
    claimErrors.update([&](auto& all) { all[device.id].insert_or_assign(number, failure.error); });
    console(ConsoleEntry::Level::error, failure.error.description());
  }
  sourceTick.set(sourceTick() + 1);
}

void Lab::releaseInterface(const USBDevice& device, std::uint8_t number) {
  std::shared_ptr<InterfaceMonitor> monitor;
  if (const auto held = interfaces().find(device.id); held != interfaces().end()) {
    if (const auto found = held->second.find(number); found != held->second.end()) monitor = found->second;
  }
  if (monitor) monitor->stop();
  interfaces.update([&](InterfaceMonitors& all) {
    if (const auto held = all.find(device.id); held != all.end()) held->second.erase(number);
  });
  stoppedSources.update([&](auto& counts) { ++counts[device.id]; });
  console(ConsoleEntry::Level::info, fmt::format("Released interface {} of {}.", number, device.displayName()));
  sourceTick.set(sourceTick() + 1);
}

// ---- All sources ----

void Lab::stopAllSources() {
  for (const auto& [id, listener] : hid()) listener->stop();
  for (const auto& [id, monitors] : interfaces()) {
    for (const auto& [number, monitor] : monitors) monitor->stop();
  }
  hid.set({});
  interfaces.set({});
  sourceTick.set(sourceTick() + 1);
}

std::int64_t Lab::activeSourceCount() const {
  // A HID listener that opened no HID node captures nothing: no source (an
  // entry without a monitor counts as one).
  const auto listening = std::count_if(hid().begin(), hid().end(), [](const auto& entry) {
    return entry.second == nullptr || entry.second->matchedDeviceCount() > 0;
  });
  std::int64_t count = static_cast<std::int64_t>(listening);
  for (const auto& [device, monitors] : interfaces()) count += static_cast<std::int64_t>(monitors.size());
  return count;
}

void Lab::deviceDisconnected(std::uint64_t registryID) {
  // The run ends at its next command or check, which finds the device gone.
  if (runningSequence() && runDeviceID() == registryID) {
    console(ConsoleEntry::Level::error,
            "The device under test was disconnected. The test run stops at its next command or check; nothing is sent "
            "to a missing device.");
  }
  if (const auto found = hid().find(registryID); found != hid().end()) found->second->stop();
  hid.update([&](HIDMonitors& all) { all.erase(registryID); });
  if (const auto held = interfaces().find(registryID); held != interfaces().end()) {
    for (const auto& [number, monitor] : held->second) monitor->stop();
  }
  interfaces.update([&](InterfaceMonitors& all) { all.erase(registryID); });
  executors.update([&](auto& all) { all.erase(registryID); });
  waiters_.erase(registryID);
  sourceTick.set(sourceTick() + 1);
}

// ---- Status ----

CaptureRuntimeState Lab::captureStatus(const USBDevice& device) const {
  CaptureRuntimeState state;
  if (const auto owner = app()) {
    const auto& listed = owner->connectedDevices();
    state.connected = std::any_of(listed.begin(), listed.end(), [&](const USBDevice& d) { return d.id == device.id; });
  }
  if (const auto found = hid().find(device.id); found != hid().end()) {
    const HIDInputMonitor& listener = *found->second;
    state.hid = CaptureRuntimeState::HIDState{listener.isRunning(), listener.reportCount(),
                                              listener.matchedDeviceCount(), listener.lastError()};
  }
  if (const auto error = hidErrors().find(device.id); error != hidErrors().end()) state.hidStartError = error->second;

  const auto* monitors = [&]() -> const std::map<std::uint8_t, std::shared_ptr<InterfaceMonitor>>* {
    const auto held = interfaces().find(device.id);
    return held == interfaces().end() ? nullptr : &held->second;
  }();
  const auto* errors = [&]() -> const std::map<std::uint8_t, USBAccessError>* {
    const auto held = claimErrors().find(device.id);
    return held == claimErrors().end() ? nullptr : &held->second;
  }();
  for (const USBInterfaceInfo& interface : device.interfaces) {
    const auto number = interface.number.optionalValue();
    if (!number) continue;
    CaptureRuntimeState::InterfaceState entry;
    if (errors != nullptr) {
      if (const auto error = errors->find(*number); error != errors->end()) entry.claimError = error->second;
    }
    if (monitors != nullptr) {
      if (const auto found = monitors->find(*number); found != monitors->end()) {
        const InterfaceMonitor& monitor = *found->second;
        entry.claimed = monitor.isClaimed();
        entry.reads = monitor.readCount();
        entry.inPipes = static_cast<std::int64_t>(monitor.inPipes().size());
        entry.readErrors = monitor.errors();
      }
    }
    state.interfaces.insert_or_assign(*number, std::move(entry));
  }

  if (environment_.hid) state.listenAccess = HIDInputMonitor::listenAccess(*environment_.hid, device);

  // Pollwick's own requests among the newest events of the live store.
  const std::string key = device.captureKey();
  const std::int64_t count = live_.count();
  for (std::int64_t position = count - std::min(count, requestEventScan); position < count; ++position) {
    const TransferEvent& event = live_[position];
    if (event.source == CaptureSourceKind::pollwickRequest && event.deviceKey == key) ++state.requestEvents;
  }
  state.lastEventTime = pipeline_->lastEventTime(key);
  state.payloadWithheldReason = payloadWithheldReason(device);
  state.now = pipeline_->clock().now();
  if (const auto stops = stoppedSources().find(device.id); stops != stoppedSources().end()) {
    state.stoppedSources = stops->second;
  }
  state.native = nativeProbe_;
  if (environment_.userClients) state.deviceNodeAccess = environment_.userClients->deviceNodeAccess(device.id);
  return state;
}

std::optional<USBDevice> Lab::suggestedDevice() const {
  const auto owner = app();
  if (!owner) return std::nullopt;
  const auto& listed = owner->connectedDevices();
  if (listed.empty()) return std::nullopt;
  for (const USBDevice& d : listed) {
    if (isBiometric(d)) return d;
  }
  for (const USBDevice& d : listed) {
    if (d.deviceClass.optionalValue() != std::optional<std::uint8_t>(9)) return d;
  }
  return listed.front();
}

}  // namespace pollwick
