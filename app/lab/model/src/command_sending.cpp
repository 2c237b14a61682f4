// Command sending: one executor per device, made on first use with two
// serial executors of its own (its transfers, and a waiter that blocks on
// each send's future and posts the outcome to the main thread, so a slow
// device holds up no other), and the three boxes it reads the workspace
// through.

#include <fmt/format.h>

#include <future>
#include <stdexcept>
#include <utility>

#include "pollwick/app_lab/lab.hpp"
#include "pollwick/core/failure_text.hpp"

namespace pollwick {
namespace {

std::map<std::uint8_t, std::shared_ptr<InterfaceMonitor>> claimedOf(const Lab::InterfaceMonitors& all,
                                                                    std::uint64_t id) {
  const auto found = all.find(id);
  return found == all.end() ? std::map<std::uint8_t, std::shared_ptr<InterfaceMonitor>>{} : found->second;
}

std::shared_ptr<HIDInputMonitor> listenerOf(const Lab::HIDMonitors& all, std::uint64_t id) {
  const auto found = all.find(id);
  return found == all.end() ? nullptr : found->second;
}

}  // namespace

std::shared_ptr<DeviceCommandExecutor> Lab::executor(const USBDevice& device) {
  if (const auto found = executors().find(device.id); found != executors().end()) return found->second;

  ExecutorBoxes boxes{std::make_shared<FactsBox>(targetFacts(device)),
                      std::make_shared<MonitorBox>(listenerOf(hid(), device.id)),
                      std::make_shared<InterfaceBox>(claimedOf(interfaces(), device.id))};
  // The executor's functions capture the boxes only.
  DeviceCommandExecutor::FactsSource facts = [box = boxes.facts] { return box->get(); };
  DeviceCommandExecutor::HIDSource listener = [box = boxes.monitor] { return box->get(); };
  DeviceCommandExecutor::InterfaceSource claimed = [box = boxes.interfaces](std::int64_t number) {
    const auto all = box->get();
    if (number < 0 || number > 0xFF) return std::shared_ptr<InterfaceMonitor>();
    const auto found = all.find(static_cast<std::uint8_t>(number));
    return found == all.end() ? std::shared_ptr<InterfaceMonitor>() : found->second;
  };
  DeviceCommandExecutor::Platform platform{environment_.registry, environment_.userClients, environment_.scheduler,
                                           SerialExecutor::create()};
  auto made = DeviceCommandExecutor::create(device, pipeline_, std::move(facts), std::move(listener),
                                            std::move(claimed), std::move(platform));
  waiters_[device.id] = SerialExecutor::create();
  executors.update([&](auto& all) { all[device.id] = made; });
  executorBoxes.update([&](auto& all) { all.insert_or_assign(device.id, boxes); });
  return made;
}

void Lab::refreshExecutorBoxes(const USBDevice& device) {
  const auto found = executorBoxes().find(device.id);
  if (found == executorBoxes().end()) return;
  const ExecutorBoxes boxes = found->second;
  // Computed before the first lock; each box is then set under its own.
  TargetDeviceFacts facts = targetFacts(device);
  boxes.facts->set(std::move(facts));
  boxes.monitor->set(listenerOf(hid(), device.id));
  boxes.interfaces->set(claimedOf(interfaces(), device.id));
}

void Lab::send(const CommandDefinition& command, const DeviceProfile& profile, const USBDevice& device,
               std::function<void(SendOutcome)> done) {
  const auto finish = [weak = weak_from_this(), name = command.name, done](SendOutcome outcome) {
    if (const auto lab = weak.lock()) {
      if (const auto* result = std::get_if<CommandResult>(&outcome)) {
        lab->console(result->passed() ? ConsoleEntry::Level::request : ConsoleEntry::Level::error,
                     fmt::format("{}: {}. {}", name, title(result->status), result->message));
      } else {
        lab->console(ConsoleEntry::Level::error,
                     fmt::format("{}: {}", name, failureText(std::get<std::exception_ptr>(outcome))));
      }
    }
    if (done) done(std::move(outcome));
  };

  std::shared_ptr<DeviceCommandExecutor> sender;
  try {
    sender = executor(device);
  } catch (const std::exception&) {
    // No executor could be made (a missing service, no thread): the send
    // fails like any other.
    finish(std::current_exception());
    return;
  }
  refreshExecutorBoxes(device);
  console(ConsoleEntry::Level::request, fmt::format("Command {} \u2192 {}: {} {}", command.name, device.displayName(),
                                                    command.transport.summary(), command.payloadHex()));

  // The gate judges a device the Lab deems biometric by the biometric rules,
  // under a copy; the caller's profile stays as it is.
  std::optional<DeviceProfile> biometricCopy;
  if (!profile.safety.isBiometricDevice && isBiometric(device)) {
    biometricCopy = profile;
    biometricCopy->safety.isBiometricDevice = true;
  }
  auto future = std::make_shared<std::future<CommandResult>>(
      sender->send(command, biometricCopy ? *biometricCopy : profile, std::stop_token{}));

  // The waiter blocks on the future off the main thread and posts the
  // outcome back. It holds itself until the task has run, so dropping the
  // device's executor meanwhile neither waits for the send nor loses it.
  const std::shared_ptr<Executor> waiter = waiters_.at(device.id);
  const std::shared_ptr<Executor> main = environment_.main;
  const bool waiting = waiter->post([future, waiter, main, finish] {
    SendOutcome outcome;
    try {
      outcome = future->get();
    } catch (...) {
      outcome = std::current_exception();
    }
    (void)main->post([finish, outcome = std::move(outcome)]() mutable { finish(std::move(outcome)); });
  });
  if (!waiting) finish(std::make_exception_ptr(std::runtime_error("The command's result could not be awaited.")));
}

}  // namespace pollwick
