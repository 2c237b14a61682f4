#include "pollwick/usb_access/interface_monitor.hpp"

#include <fmt/format.h>

#include <limits>
#include <stdexcept>
#include <utility>

#include "pollwick/core/date.hpp"
#include "pollwick/core/failure.hpp"
#include "pollwick/usb_access/access_rules.hpp"
#include "pollwick/usb_access/interface_pipes.hpp"
#include "pollwick/usb_access/ioreturn.hpp"
#include "pollwick/usb_access/usb_access_error.hpp"
#include "monitor_support.hpp"

namespace pollwick {

namespace {

TransferType pipeTransferType(std::uint8_t type) { return static_cast<TransferType>(type & 0x03); }

std::string claimOperation(std::int64_t number) { return fmt::format("Claim interface {}", number); }

}  // namespace

std::shared_ptr<InterfaceMonitor> InterfaceMonitor::create(USBDevice device, const USBInterfaceInfo& interface,
                                                           std::shared_ptr<CapturePipeline> pipeline,
                                                           Platform platform) {
  if (!pipeline) throw std::invalid_argument("InterfaceMonitor needs a capture pipeline");
  if (!platform.registry || !platform.userClients) {
    throw std::invalid_argument("InterfaceMonitor needs the registry and the user clients");
  }
  const std::int64_t number = interface.number.hasValue() ? interface.number.value() : 0;
  std::shared_ptr<InterfaceMonitor> monitor(
      new InterfaceMonitor(std::move(device), number, std::move(pipeline), std::move(platform)));

  const RegistryEntryID service = interface.id;
  if (!monitor->platform_.registry->hasEntry(service)) fail(USBAccessError{IOReturn::noDevice, claimOperation(number)});
  ioUSBInterfaceContext* context = nullptr;
  PlatformResults::forgetCause();
  const std::int32_t opened = ioUSBOpenInterface(*monitor->platform_.userClients, service, &context);
  if (opened != IOReturn::success || context == nullptr) {
    auto cause = PlatformResults::takeCause(opened);
    if (context != nullptr) ioUSBCloseInterface(context);
    fail(USBAccessError{opened != IOReturn::success ? opened : IOReturn::error, claimOperation(number), std::move(cause)});
  }
  monitor->handle_ = context;
  monitor->pipes_ = recordedPipes(context);
  return monitor;
}

InterfaceMonitor::InterfaceMonitor(USBDevice device, std::int64_t interfaceNumber,
                                   std::shared_ptr<CapturePipeline> pipeline, Platform platform)
    : device_(std::move(device)),
      captureKey_(device_.captureKey()),
      captureLabel_(device_.captureLabel()),
      interfaceNumber_(interfaceNumber),
      origin_(fmt::format("Interface {}", interfaceNumber)),
      pipeline_(std::move(pipeline)),
      platform_(std::move(platform)) {}

InterfaceMonitor::~InterfaceMonitor() { stop(); }

std::vector<InterfaceMonitor::Pipe> InterfaceMonitor::inPipes() const {
  std::vector<Pipe> in;
  for (const auto& pipe : pipes_) {
    if ((pipe.address & 0x80) != 0 && (pipe.type == TransferType::bulk || pipe.type == TransferType::interrupt)) {
      in.push_back(pipe);
    }
  }
  return in;
}

void InterfaceMonitor::startReading() {
  std::int32_t started = IOReturn::success;
  {
    std::lock_guard lock(mutex_);
    if (handle_ == nullptr || box_) return;
    box_ = shared_from_this();
    PlatformResults::forgetCause();
    started = ioUSBStartReader(handle_, &InterfaceMonitor::readCompletedCallback, this);
  }
  if (started != IOReturn::success) {
    fail(USBAccessError{started, fmt::format("Start reading interface {}", interfaceNumber_),
                        PlatformResults::takeCause(started)});
  }
}

void InterfaceMonitor::stop() {
  ioUSBInterfaceContext* handle = nullptr;
  std::shared_ptr<InterfaceMonitor> box;
  {
    std::lock_guard lock(mutex_);
    handle = std::exchange(handle_, nullptr);
    box = std::move(box_);
    box_.reset();
  }
  if (handle != nullptr) ioUSBCloseInterface(handle);
  // `box` may hold the last reference: nothing of this monitor is touched
  // after it goes.
}

bool InterfaceMonitor::isClaimed() const {
  std::lock_guard lock(mutex_);
  return handle_ != nullptr;
}

InterfaceMonitor::WriteResult InterfaceMonitor::writePipe(std::uint8_t endpointAddress, ByteSpan data,
                                                          std::uint32_t timeoutMs) {
  std::lock_guard lock(mutex_);
  if (handle_ == nullptr) return {IOReturn::notOpen, 0, 0};
  if (data.size() > std::numeric_limits<std::uint32_t>::max()) return {IOReturn::badArgument, 0, 0};
  WriteResult result;
  result.code = ioUSBWritePipe(handle_, endpointAddress, data.data(), static_cast<std::uint32_t>(data.size()),
                               timeoutMs, &result.startTime, &result.endTime);
  return result;
}

std::vector<std::string> InterfaceMonitor::errors() const {
  std::lock_guard lock(statsMutex_);
  return {errors_.begin(), errors_.end()};
}

std::int64_t InterfaceMonitor::readCount() const {
  std::lock_guard lock(statsMutex_);
  return readCount_;
}

void InterfaceMonitor::readCompletedCallback(void* refcon, std::uint8_t /*pipeRef*/, std::uint8_t address,
                                             std::uint8_t transferType, std::int32_t result,
                                             const std::uint8_t* buffer, std::uint32_t bytesTransferred,
                                             std::uint32_t bufferSize, std::uint64_t /*startTime*/,
                                             std::uint64_t endTime) {
  auto* monitor = static_cast<InterfaceMonitor*>(refcon);
  if (monitor == nullptr) return;
  monitor->readCompleted(address, transferType, result, buffer, bytesTransferred, bufferSize, endTime);
}

void InterfaceMonitor::readCompleted(std::uint8_t address, std::uint8_t transferType, std::int32_t result,
                                     const std::uint8_t* buffer, std::uint32_t bytesTransferred,
                                     std::uint32_t bufferSize, std::uint64_t endTime) {
  const CompletionStatus status = completionStatusForIOReturn(result);
  // Noted on this (the reader's) thread as the read's result was converted.
  const std::optional<PlatformCause> cause = PlatformResults::takeCause(result);
  {
    std::lock_guard lock(statsMutex_);
    ++readCount_;
    if (status != CompletionStatus::success) {
      errors_.push_back(USBAccessError{result, fmt::format("Read endpoint 0x{:02X}", address), cause}.description());
      while (errors_.size() > maximumErrors) errors_.pop_front();
    }
  }
  Bytes bytes;
  if (buffer != nullptr && bytesTransferred > 0) bytes.assign(buffer, buffer + bytesTransferred);

  TransferEvent event;
  event.timestamp = monitors::captureSeconds(pipeline_->clock(), endTime);
  event.wallClock = Date::now();
  event.deviceKey = captureKey_;
  event.deviceLabel = captureLabel_;
  event.interfaceNumber = interfaceNumber_;
  event.endpointAddress = address;
  event.direction = TransferDirection::deviceToHost;
  event.transferType = pipeTransferType(transferType);
  event.requestedLength = static_cast<std::int64_t>(bufferSize);
  event.actualLength = static_cast<std::int64_t>(bytesTransferred);
  event.payload = PayloadState::captured(std::move(bytes), static_cast<std::int64_t>(bytesTransferred));
  event.status = status;
  event.statusCode = static_cast<std::int64_t>(result);
  if (status != CompletionStatus::success) event.statusText = USBAccessError::statusText(result, cause);
  event.duration = Observed<double>::notSupported();
  event.source = CaptureSourceKind::interfaceMonitor;
  event.origin = origin_;
  pipeline_->submit(std::move(event));
}

}  // namespace pollwick
