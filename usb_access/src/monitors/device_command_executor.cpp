#include "pollwick/usb_access/device_command_executor.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <stdexcept>
#include <utility>
#include <vector>

#include "pollwick/core/date.hpp"
#include "pollwick/core/uuid.hpp"
#include "pollwick/profiles/command_gate.hpp"
#include "pollwick/usb_access/access_rules.hpp"
#include "pollwick/usb_access/iousb.hpp"
#include "pollwick/usb_access/ioreturn.hpp"
#include "pollwick/usb_access/usb_access_error.hpp"
#include "monitor_support.hpp"

namespace pollwick {

// One send on its way: the command, where it stands in its waits, and the
// answer it may be waiting for. Kept alive by the tasks that carry it on.
struct DeviceCommandExecutor::Send {
  std::shared_ptr<DeviceCommandExecutor> executor;
  CommandDefinition command;
  DeviceProfile profile;
  std::stop_token stop;
  std::promise<CommandResult> promise;
  // Touched only by the step under way (the steps run one after another).
  std::optional<SharedRateLimiter::Reservation> reservation;

  std::mutex mutex;  // guards everything below
  bool finished = false;
  // The interval wait: the task that may end it (a time or a cancellation).
  std::uint64_t generation = 0;
  bool armed = false;
  // The answer.
  std::optional<CapturePipeline::WaitID> waitID;
  bool waitAbandoned = false;
  bool responseResolved = false;
  TransferPointer response;
  std::optional<CommandResult> pending;  // the transfer's result while the answer is awaited

  std::optional<std::stop_callback<std::function<void()>>> stopCallback;
};

namespace {

using SendPointer = std::shared_ptr<DeviceCommandExecutor::Send>;

// A task that knows whether it ran: an executor that discards a task unrun
// destroys it, and `dropped` then runs instead, so no send is left hanging.
struct GuardedTask {
  std::function<void()> run;
  std::function<void()> dropped;
  bool ran = false;
  ~GuardedTask() {
    if (!ran && dropped) dropped();
  }
};

Executor::Task guarded(std::function<void()> run, std::function<void()> dropped) {
  auto task = std::make_shared<GuardedTask>();
  task->run = std::move(run);
  task->dropped = std::move(dropped);
  return [task] {
    task->ran = true;
    task->run();
  };
}

std::chrono::nanoseconds delayFromSeconds(double seconds) {
  if (!(seconds > 0)) return std::chrono::nanoseconds{0};
  // To the nearest nanosecond: the seconds come from sums of doubles, whose
  // error is far below that.
  const double nanos = std::round(seconds * 1e9);
  if (nanos >= static_cast<double>(std::numeric_limits<std::int64_t>::max())) return std::chrono::nanoseconds::max();
  return std::chrono::nanoseconds{static_cast<std::int64_t>(nanos)};
}

void finishWith(const SendPointer& send, std::variant<CommandResult, std::exception_ptr> outcome) {
  {
    std::lock_guard lock(send->mutex);
    if (send->finished) return;
    send->finished = true;
    send->armed = false;
  }
  if (auto* result = std::get_if<CommandResult>(&outcome)) {
    send->promise.set_value(std::move(*result));
  } else {
    send->promise.set_exception(std::get<std::exception_ptr>(outcome));
  }
}

void finishError(const SendPointer& send, CommandSendError error) {
  send->reservation.reset();
  finishWith(send, std::make_exception_ptr(CommandSendFailure(std::move(error))));
}

void cancelSend(const SendPointer& send) { finishError(send, CommandSendError::cancelled()); }

// A time-out in milliseconds as a delay, held at the limits: a value beyond
// what nanoseconds can count never comes due rather than wrapping to a
// short (or negative) wait.
std::chrono::nanoseconds delayFromMilliseconds(std::int64_t ms) {
  if (ms <= 0) return std::chrono::nanoseconds{0};
  constexpr std::int64_t nanosPerMilli = 1'000'000;
  if (ms > std::numeric_limits<std::int64_t>::max() / nanosPerMilli) return std::chrono::nanoseconds::max();
  return std::chrono::nanoseconds{ms * nanosPerMilli};
}

std::uint32_t platformTimeout(std::int64_t timeoutMs) {
  return static_cast<std::uint32_t>(
      std::clamp<std::int64_t>(timeoutMs, 0, std::numeric_limits<std::uint32_t>::max()));
}

}  // namespace

std::string DeviceCommandExecutor::claimInterfaceText(std::int64_t interfaceNumber) {
  return fmt::format("Claim interface {} first (Live Signal Monitor \u2192 Sources).", interfaceNumber);
}

std::shared_ptr<DeviceCommandExecutor> DeviceCommandExecutor::create(USBDevice device,
                                                                     std::shared_ptr<CapturePipeline> pipeline,
                                                                     FactsSource facts, HIDSource hid,
                                                                     InterfaceSource interface, Platform platform,
                                                                     SharedRateLimiter limiter) {
  if (!pipeline) throw std::invalid_argument("DeviceCommandExecutor needs a capture pipeline");
  if (!facts || !hid || !interface) throw std::invalid_argument("DeviceCommandExecutor needs its three functions");
  if (!platform.registry || !platform.userClients || !platform.scheduler || !platform.transfers) {
    throw std::invalid_argument("DeviceCommandExecutor needs the registry, user clients and two executors");
  }
  return std::shared_ptr<DeviceCommandExecutor>(
      new DeviceCommandExecutor(std::move(device), std::move(pipeline), std::move(facts), std::move(hid),
                                std::move(interface), std::move(platform), std::move(limiter)));
}

DeviceCommandExecutor::DeviceCommandExecutor(USBDevice device, std::shared_ptr<CapturePipeline> pipeline,
                                             FactsSource facts, HIDSource hid, InterfaceSource interface,
                                             Platform platform, SharedRateLimiter limiter)
    : device_(std::move(device)),
      captureKey_(device_.captureKey()),
      captureLabel_(device_.captureLabel()),
      pipeline_(std::move(pipeline)),
      facts_(std::move(facts)),
      hid_(std::move(hid)),
      interface_(std::move(interface)),
      platform_(std::move(platform)),
      limiter_(std::move(limiter)) {}

DeviceCommandExecutor::~DeviceCommandExecutor() = default;

// MARK: - Readiness

std::string DeviceCommandExecutor::noHIDNodeText(std::optional<std::int64_t> interfaceNumber, bool noneOpen) {
  if (noneOpen || !interfaceNumber) {
    return fmt::format("No HID node of this device is open, so no report can be sent. {}",
                       HIDInputMonitor::noHIDDeviceText());
  }
  return fmt::format("No HID node of interface {} is open, so no report can be sent.", *interfaceNumber);
}

std::optional<std::string> DeviceCommandExecutor::senderReadiness(const CommandDefinition& command) {
  switch (command.transport.kind()) {
    case CommandTransport::Kind::control:
      return std::nullopt;
    case CommandTransport::Kind::hidOutputReport:
    case CommandTransport::Kind::hidFeatureReport:
    case CommandTransport::Kind::hidGetFeatureReport: {
      const auto listener = hid_();
      if (!listener || !listener->isRunning()) return std::string(startHIDListenerText);
      if (listener->hasHIDDevice(command.interfaceNumber)) return std::nullopt;
      return noHIDNodeText(command.interfaceNumber, !listener->hasHIDDevice(std::nullopt));
    }
    case CommandTransport::Kind::interruptOut:
    case CommandTransport::Kind::bulkOut: {
      if (!command.interfaceNumber) return std::string(noInterfaceText);
      const auto monitor = interface_(*command.interfaceNumber);
      if (monitor && monitor->isClaimed()) return std::nullopt;
      return claimInterfaceText(*command.interfaceNumber);
    }
  }
  return std::nullopt;
}

// MARK: - Sending

std::future<CommandResult> DeviceCommandExecutor::send(const CommandDefinition& command, const DeviceProfile& profile,
                                                       std::stop_token stop) {
  auto send = std::make_shared<Send>();
  send->executor = shared_from_this();
  send->command = command;
  send->profile = profile;
  send->stop = stop;
  std::future<CommandResult> future = send->promise.get_future();
  try {
    admit(command, profile, facts_());
  } catch (...) {
    finishWith(send, std::current_exception());
    return future;
  }
  // A cancellation cuts the interval wait short.
  std::weak_ptr<Send> weak = send;
  send->stopCallback.emplace(stop, std::function<void()>([weak] {
                               if (const auto s = weak.lock()) s->executor->wakeForCancellation(s);
                             }));
  waitTurn(send);
  return future;
}

bool DeviceCommandExecutor::schedule(const SendPointer& send, double seconds, bool thenProceed) {
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(send->mutex);
    generation = ++send->generation;
    send->armed = true;
  }
  // The wait ends here unless a cancellation ended it first.
  auto claim = [send, generation] {
    std::lock_guard lock(send->mutex);
    if (!send->armed || send->generation != generation) return false;
    send->armed = false;
    return true;
  };
  auto self = shared_from_this();
  const bool posted = platform_.scheduler->postAfter(
      delayFromSeconds(seconds), guarded(
                                     [self, send, claim, thenProceed] {
                                       if (!claim()) return;
                                       if (thenProceed) {
                                         self->proceed(send);
                                       } else {
                                         self->waitTurn(send);
                                       }
                                     },
                                     [send, claim] {
                                       if (claim()) cancelSend(send);
                                     }));
  if (!posted) {
    std::lock_guard lock(send->mutex);
    send->armed = false;
  }
  return posted;
}

void DeviceCommandExecutor::wakeForCancellation(const SendPointer& send) {
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(send->mutex);
    if (!send->armed) return;
    generation = send->generation;
  }
  // Refused: the scheduler is stopping, and the timed task's guard ends the
  // send instead.
  (void)platform_.scheduler->post([send, generation] {
    {
      std::lock_guard lock(send->mutex);
      if (!send->armed || send->generation != generation) return;
      send->armed = false;
    }
    cancelSend(send);
  });
}

void DeviceCommandExecutor::waitTurn(const SendPointer& send) {
  if (send->stop.stop_requested()) return cancelSend(send);
  SharedRateLimiter::Reservation reservation = limiter_.reserve(
      captureKey_, send->profile.safety.minimumCommandIntervalMs, pipeline_->clock().now());
  const bool granted = reservation.granted();
  const double wait = reservation.wait();
  if (granted) send->reservation.emplace(std::move(reservation));
  if (granted && !(wait > 0)) return proceed(send);
  if (!schedule(send, wait, granted)) cancelSend(send);
}

void DeviceCommandExecutor::proceed(const SendPointer& send) {
  if (send->stop.stop_requested()) return cancelSend(send);
  // The device may have gone or changed during the wait: the gate again,
  // with the facts of now.
  try {
    const CommandGate::Decision decision = CommandGate::evaluate(send->command, send->profile, facts_());
    if (!decision.allowed()) return finishError(send, CommandSendError::blocked(decision.failureMessages()));
  } catch (...) {
    send->reservation.reset();
    return finishWith(send, std::current_exception());
  }

  const double start = pipeline_->clock().now();
  const auto& expectation = send->command.expectedResponse;
  if (waitsForAnswer(send->command)) {
    // Registered before the transfer, so an answer that comes while the
    // transfer call returns is not missed; its time-out starts after it.
    const std::string key = captureKey_;
    const std::optional<std::uint8_t> endpoint = expectation->endpointAddress;
    CapturePipeline::Predicate where = [key, endpoint](const TransferEvent& event) {
      if (event.deviceKey != key || event.direction != TransferDirection::deviceToHost) return false;
      if (event.source == CaptureSourceKind::pollwickRequest) return false;
      if (endpoint) {
        const std::uint8_t* address = event.endpointAddress.get();
        if (address == nullptr || *address != *endpoint) return false;
      }
      return true;
    };
    auto self = shared_from_this();
    CapturePipeline::Completion done = [self, send](TransferPointer event, std::exception_ptr) {
      CommandResult result;
      {
        std::lock_guard lock(send->mutex);
        if (send->waitAbandoned || send->responseResolved) return;
        send->responseResolved = true;
        send->response = event;
        if (!send->pending) return;
        result = std::move(*send->pending);
        send->pending.reset();
      }
      self->afterTransfer(send, std::move(result));
    };
    const CapturePipeline::WaitID id =
        pipeline_->waitForEvent(start, std::numeric_limits<double>::infinity(), std::move(where), std::move(done));
    std::lock_guard lock(send->mutex);
    send->waitID = id;
  }

  auto self = shared_from_this();
  auto abandonWait = [self, send] {
    std::optional<CapturePipeline::WaitID> id;
    {
      std::lock_guard lock(send->mutex);
      send->waitAbandoned = true;
      id = send->waitID;
    }
    if (id) self->pipeline_->cancelWait(*id);
  };
  const bool posted = platform_.transfers->post(guarded(
      [self, send, abandonWait] {
        std::optional<CommandResult> result;
        std::exception_ptr failure;
        {
          std::lock_guard lock(self->sendLock_);
          try {
            result = self->performSend(send->command);
          } catch (...) {
            failure = std::current_exception();
          }
          if (send->reservation) send->reservation->record(self->pipeline_->clock().now());
        }
        send->reservation.reset();
        if (failure) {
          abandonWait();
          return finishWith(send, failure);
        }
        self->afterTransfer(send, std::move(*result));
      },
      [send, abandonWait] {
        abandonWait();
        cancelSend(send);
      }));
  (void)posted;  // a refused task was destroyed unrun: its `dropped` has ended the send
}

void DeviceCommandExecutor::afterTransfer(const SendPointer& send, CommandResult result) {
  const auto& expectation = send->command.expectedResponse;
  if (!expectation) return finishWith(send, std::move(result));
  if (!waitsForAnswer(send->command)) {
    if (result.response) result.responseMatched = expectation->matches(*result.response);
    return finishWith(send, std::move(result));
  }

  std::optional<CapturePipeline::WaitID> id;
  bool resolved = false;
  TransferPointer response;
  const bool succeeded = result.status == CompletionStatus::success;
  {
    std::lock_guard lock(send->mutex);
    id = send->waitID;
    if (!succeeded) {
      send->waitAbandoned = true;
    } else if (send->responseResolved) {
      resolved = true;
      response = send->response;
    } else {
      send->pending = std::move(result);
    }
  }
  if (!succeeded) {
    if (id) pipeline_->cancelWait(*id);
    return finishWith(send, std::move(result));
  }
  if (resolved) {
    if (!response) {
      result.responseMatched = false;
      result.message += fmt::format(" No response within {} ms.", expectation->timeoutMs);
    } else if (const CapturedPayload* captured = response->payload.capturedPayload()) {
      result.response = captured->bytes;
      result.responseMatched = expectation->matches(captured->bytes);
    } else {
      result.message += " A response arrived but its payload isn't recorded (payload capture is off for this device).";
    }
    return finishWith(send, std::move(result));
  }
  // Waiting: the time-out cancels the waiter, whose completion then ends the
  // send with no answer.
  auto pipeline = pipeline_;
  auto timeout = [pipeline, id] {
    if (id) pipeline->cancelWait(*id);
  };
  (void)platform_.scheduler->postAfter(delayFromMilliseconds(expectation->timeoutMs), guarded(timeout, timeout));
}

// MARK: - Transfers

CommandResult DeviceCommandExecutor::performSend(const CommandDefinition& command) {
  const CommandTransport& transport = command.transport;
  switch (transport.kind()) {
    case CommandTransport::Kind::control:
      return performControl(command, *transport.setupPacket());
    case CommandTransport::Kind::hidOutputReport:
      return performHIDSet(command, std::get<CommandTransport::HIDOutputReport>(transport.value).reportID,
                           HIDReportType::output);
    case CommandTransport::Kind::hidFeatureReport:
      return performHIDSet(command, std::get<CommandTransport::HIDFeatureReport>(transport.value).reportID,
                           HIDReportType::feature);
    case CommandTransport::Kind::hidGetFeatureReport: {
      const auto& get = std::get<CommandTransport::HIDGetFeatureReport>(transport.value);
      return performHIDGet(command, get.reportID, get.length);
    }
    case CommandTransport::Kind::interruptOut:
      return performPipeWrite(command, true);
    case CommandTransport::Kind::bulkOut:
      return performPipeWrite(command, false);
  }
  return failureResult(command, IOReturn::unsupported);
}

std::optional<double> DeviceCommandExecutor::hostDuration(std::uint64_t start, std::uint64_t end) const {
  if (end <= start) return std::nullopt;
  const auto& clock = pipeline_->clock();
  const auto s = clock.secondsFromMachTime(start);
  const auto e = clock.secondsFromMachTime(end);
  if (!s || !e || !(*e > *s)) return std::nullopt;
  return *e - *s;
}

CommandResult DeviceCommandExecutor::failureResult(const CommandDefinition& command, std::int32_t code) const {
  CommandResult result = transferResult(command, code);
  result.status = CompletionStatus::error;
  return result;
}

CommandResult DeviceCommandExecutor::transferResult(const CommandDefinition& command, std::int32_t code,
                                                    const std::optional<PlatformCause>& cause) const {
  CommandResult result;
  result.id = UUID::random();
  result.commandID = command.id;
  result.commandName = command.name;
  result.date = Date::now();
  result.status = completionStatusForIOReturn(code);
  result.statusCode = static_cast<std::int64_t>(code);
  result.message = code == IOReturn::success ? std::string("Sent.")
                                              : USBAccessError{code, command.transport.summary(), cause}.description();
  result.sentBytes = command.payload;
  return result;
}

TransferEvent DeviceCommandExecutor::baseEvent(const CommandDefinition& command, std::int32_t code,
                                               std::uint64_t endTime, const std::optional<PlatformCause>& cause) const {
  TransferEvent event;
  event.timestamp = monitors::captureSeconds(pipeline_->clock(), endTime);
  event.wallClock = Date::now();
  event.deviceKey = captureKey_;
  event.deviceLabel = captureLabel_;
  event.status = completionStatusForIOReturn(code);
  event.statusCode = static_cast<std::int64_t>(code);
  if (code != IOReturn::success) event.statusText = USBAccessError::statusText(code, cause);
  event.source = CaptureSourceKind::pollwickRequest;
  event.origin = "Command: " + command.name;
  return event;
}

CommandResult DeviceCommandExecutor::performControl(const CommandDefinition& command, const SetupPacket& setup) {
  if (!platform_.registry->hasEntry(device_.id)) return failureResult(command, IOReturn::noDevice);
  USBUserClientAccess& clients = *platform_.userClients;
  const std::uint64_t start = clients.hostTime();
  const bool in = (setup.bmRequestType & 0x80) != 0;
  Bytes buffer;
  if (in) {
    buffer.assign(setup.wLength, 0);
  } else {
    buffer = command.payload;
    if (buffer.size() < setup.wLength) buffer.resize(setup.wLength, 0);
  }
  std::uint32_t bytesDone = 0;
  std::int32_t opened = 0;
  std::uint64_t requestStart = 0;
  std::uint64_t requestEnd = 0;
  PlatformResults::forgetCause();
  const std::int32_t kr = ioUSBDeviceRequestTimed(
      clients, device_.id, setup.bmRequestType, setup.bRequest, setup.wValue, setup.wIndex,
      buffer.empty() ? nullptr : buffer.data(), setup.wLength, platformTimeout(command.timeoutMs), &bytesDone, &opened,
      &requestStart, &requestEnd);
  const auto cause = PlatformResults::takeCause(kr);
  Bytes transferred(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(
                                                         std::min<std::size_t>(buffer.size(), bytesDone)));

  TransferEvent event = baseEvent(command, kr, requestEnd, cause);
  if (setup.recipient() == 1) {
    event.interfaceNumber = static_cast<std::int64_t>(setup.wIndex & 0xFF);
  } else {
    event.interfaceNumber = Observed<std::int64_t>::notSupported();
  }
  event.endpointAddress = static_cast<std::uint8_t>(in ? 0x80 : 0x00);
  event.direction = setup.direction();
  event.transferType = TransferType::control;
  event.setup = setup;
  event.requestedLength = static_cast<std::int64_t>(setup.wLength);
  event.actualLength = static_cast<std::int64_t>(transferred.size());
  event.payload = PayloadState::captured(transferred, static_cast<std::int64_t>(transferred.size()));
  event.duration = Observed<double>::from(hostDuration(requestStart, requestEnd));
  pipeline_->submit(std::move(event));

  CommandResult result = transferResult(command, kr, cause);
  if (in) result.response = std::move(transferred);
  result.duration = hostDuration(start, clients.hostTime());
  return result;
}

CommandResult DeviceCommandExecutor::performHIDSet(const CommandDefinition& command, std::uint8_t reportID,
                                                   HIDReportType type) {
  const auto listener = hid_();
  if (!listener) return failureResult(command, IOReturn::notOpen);
  USBUserClientAccess& clients = *platform_.userClients;
  const std::uint64_t start = clients.hostTime();
  PlatformResults::forgetCause();
  const std::int32_t kr = listener->setReport(command.interfaceNumber, reportID, command.payload, type);
  const auto cause = PlatformResults::takeCause(kr);
  const std::uint64_t end = clients.hostTime();

  const auto size = static_cast<std::int64_t>(command.payload.size());
  TransferEvent event = baseEvent(command, kr, end, cause);
  event.interfaceNumber = Observed<std::int64_t>::from(command.interfaceNumber);
  event.endpointAddress = Observed<std::uint8_t>::unavailable();
  event.direction = TransferDirection::hostToDevice;
  event.transferType = type == HIDReportType::output ? TransferType::interrupt : TransferType::control;
  event.reportID = reportID;
  event.requestedLength = size;
  event.actualLength = kr == IOReturn::success ? size : 0;
  event.payload = PayloadState::captured(command.payload, size);
  const auto duration = hostDuration(start, end);
  event.duration = Observed<double>::from(duration);
  pipeline_->submit(std::move(event));

  CommandResult result = transferResult(command, kr, cause);
  result.duration = duration;
  return result;
}

CommandResult DeviceCommandExecutor::performHIDGet(const CommandDefinition& command, std::uint8_t reportID,
                                                   std::int64_t length) {
  const auto listener = hid_();
  if (!listener) return failureResult(command, IOReturn::notOpen);
  USBUserClientAccess& clients = *platform_.userClients;
  const std::uint64_t start = clients.hostTime();
  PlatformResults::forgetCause();
  auto [kr, bytes] = listener->getReport(command.interfaceNumber, HIDReportType::feature, reportID, length);
  const auto cause = PlatformResults::takeCause(kr);
  const std::uint64_t end = clients.hostTime();

  const auto size = static_cast<std::int64_t>(bytes.size());
  TransferEvent event = baseEvent(command, kr, end, cause);
  event.interfaceNumber = Observed<std::int64_t>::from(command.interfaceNumber);
  event.endpointAddress = Observed<std::uint8_t>::unavailable();
  event.direction = TransferDirection::deviceToHost;
  event.transferType = TransferType::control;
  event.reportID = reportID;
  event.requestedLength = size;
  event.actualLength = kr == IOReturn::success ? size : 0;
  event.payload = PayloadState::captured(bytes, size);
  const auto duration = hostDuration(start, end);
  event.duration = Observed<double>::from(duration);
  pipeline_->submit(std::move(event));

  CommandResult result = transferResult(command, kr, cause);
  result.response = std::move(bytes);
  result.duration = duration;
  return result;
}

CommandResult DeviceCommandExecutor::performPipeWrite(const CommandDefinition& command, bool interrupt) {
  if (!command.interfaceNumber || !command.endpointAddress) return failureResult(command, IOReturn::notOpen);
  const auto monitor = interface_(*command.interfaceNumber);
  if (!monitor) return failureResult(command, IOReturn::notOpen);
  PlatformResults::forgetCause();
  const InterfaceMonitor::WriteResult write =
      monitor->writePipe(*command.endpointAddress, command.payload, platformTimeout(command.timeoutMs));
  const auto cause = PlatformResults::takeCause(write.code);

  const auto size = static_cast<std::int64_t>(command.payload.size());
  TransferEvent event = baseEvent(command, write.code, write.endTime, cause);
  event.interfaceNumber = *command.interfaceNumber;
  event.endpointAddress = *command.endpointAddress;
  event.direction = TransferDirection::hostToDevice;
  event.transferType = interrupt ? TransferType::interrupt : TransferType::bulk;
  event.requestedLength = size;
  event.actualLength = write.code == IOReturn::success ? size : 0;
  event.payload = PayloadState::captured(command.payload, size);
  const auto duration = hostDuration(write.startTime, write.endTime);
  event.duration = Observed<double>::from(duration);
  pipeline_->submit(std::move(event));

  CommandResult result = transferResult(command, write.code, cause);
  result.duration = duration;
  return result;
}

}  // namespace pollwick
