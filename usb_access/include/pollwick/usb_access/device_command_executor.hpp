#pragma once

// The one component that turns a profile command into a real transfer to one
// USB device. Every send passes, in this order: the command gate with fresh
// facts, the executor's readiness, the device's minimum interval between
// commands (shared through a SharedRateLimiter, measured from the end of one
// transfer to the start of the next), and once more the gate with facts read
// after the wait (so a device unplugged or replaced meanwhile is refused).
// The transfer then runs on the owner's transfer executor, one at a time per
// executor; it is recorded in the capture pipeline with source
// pollwickRequest, and when the command expects an answer the executor waits
// for the device's matching transfer. Nothing reaches the device when a check
// says no.
//
// The answer's waiter is registered before the transfer starts (with the
// transfer's start time as its lower bound), so an answer that arrives while
// the transfer call is still returning is not missed; its time-out counts
// from the end of the transfer.
//
// Threads. `send` may be called from any thread; it reads the facts and asks
// the gate and readiness on the caller's thread, waits on the scheduler's
// clock and transfers on the transfer executor. The owner's three functions
// must be safe to call from any thread. Owned by std::shared_ptr (`create`);
// a send in flight keeps the executor and the monitors it uses alive.

#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include "pollwick/capture/capture_pipeline.hpp"
#include "pollwick/core/executor.hpp"
#include "pollwick/profiles/command_sending.hpp"
#include "pollwick/usb_access/hid_input_monitor.hpp"
#include "pollwick/usb_access/interface_monitor.hpp"
#include "pollwick/usb_access/ioreturn.hpp"
#include "pollwick/usb_access/usb_platform.hpp"
#include "pollwick/usb_devices/usb_device.hpp"

namespace pollwick {

class DeviceCommandExecutor final : public CommandSending, public std::enable_shared_from_this<DeviceCommandExecutor> {
 public:
  // What the owner knows now: the device's facts for the gate (connection
  // included), its HID listener and the monitor of a claimed interface.
  using FactsSource = std::function<TargetDeviceFacts()>;
  using HIDSource = std::function<std::shared_ptr<HIDInputMonitor>()>;
  using InterfaceSource = std::function<std::shared_ptr<InterfaceMonitor>(std::int64_t interfaceNumber)>;

  struct Platform {
    std::shared_ptr<USBRegistryAccess> registry;
    std::shared_ptr<USBUserClientAccess> userClients;
    // Measures the interval wait and the answer's time-out on its clock.
    std::shared_ptr<Executor> scheduler;
    // Runs the blocking transfers.
    std::shared_ptr<Executor> transfers;
  };

  // The readiness sentences.
  static constexpr std::string_view startHIDListenerText =
      "Start the HID listener for this device first (Live Signal Monitor \u2192 Sources).";
  static constexpr std::string_view noInterfaceText = "The command doesn't name an interface.";
  // The listener runs but has no HID node open that the report could go
  // to: "No HID node of this device is open, so no report can be sent."
  // and why (the listener found none), or "No HID node of interface 2 is
  // open, so no report can be sent."
  static std::string noHIDNodeText(std::optional<std::int64_t> interfaceNumber, bool noneOpen);
  // "Claim interface 2 first (Live Signal Monitor → Sources)."
  static std::string claimInterfaceText(std::int64_t interfaceNumber);

  // Throws std::invalid_argument when the pipeline, a function or a platform
  // part is missing. `limiter` is shared with any other sender to the device.
  static std::shared_ptr<DeviceCommandExecutor> create(USBDevice device, std::shared_ptr<CapturePipeline> pipeline,
                                                       FactsSource facts, HIDSource hid, InterfaceSource interface,
                                                       Platform platform, SharedRateLimiter limiter = {});
  ~DeviceCommandExecutor() override;
  DeviceCommandExecutor(const DeviceCommandExecutor&) = delete;
  DeviceCommandExecutor& operator=(const DeviceCommandExecutor&) = delete;

  const USBDevice& device() const { return device_; }
  const SharedRateLimiter& limiter() const { return limiter_; }

  std::future<CommandResult> send(const CommandDefinition& command, const DeviceProfile& profile,
                                  std::stop_token stop) override;

  struct Send;

 protected:
  std::optional<std::string> senderReadiness(const CommandDefinition& command) override;

 private:
  DeviceCommandExecutor(USBDevice device, std::shared_ptr<CapturePipeline> pipeline, FactsSource facts,
                        HIDSource hid, InterfaceSource interface, Platform platform, SharedRateLimiter limiter);

  void waitTurn(const std::shared_ptr<Send>& send);
  void wakeForCancellation(const std::shared_ptr<Send>& send);
  void proceed(const std::shared_ptr<Send>& send);
  void afterTransfer(const std::shared_ptr<Send>& send, CommandResult result);
  bool schedule(const std::shared_ptr<Send>& send, double seconds, bool thenProceed);

  // The blocking transfer of one command, run by `send` under the send lock
  // once the gate and readiness said yes: records the transfer and gives its
  // result. Private: nothing reaches the device without those checks.
  CommandResult performSend(const CommandDefinition& command);

  CommandResult performControl(const CommandDefinition& command, const SetupPacket& setup);
  CommandResult performHIDSet(const CommandDefinition& command, std::uint8_t reportID, HIDReportType type);
  CommandResult performHIDGet(const CommandDefinition& command, std::uint8_t reportID, std::int64_t length);
  CommandResult performPipeWrite(const CommandDefinition& command, bool interrupt);
  CommandResult failureResult(const CommandDefinition& command, std::int32_t code) const;
  // `cause`: what Linux said of a failed transfer (PlatformResults::takeCause).
  CommandResult transferResult(const CommandDefinition& command, std::int32_t code,
                               const std::optional<PlatformCause>& cause = std::nullopt) const;
  TransferEvent baseEvent(const CommandDefinition& command, std::int32_t code, std::uint64_t endTime,
                          const std::optional<PlatformCause>& cause = std::nullopt) const;
  // Seconds between two host times; nothing when the end is not after the start.
  std::optional<double> hostDuration(std::uint64_t start, std::uint64_t end) const;

  const USBDevice device_;
  const std::string captureKey_;
  const std::string captureLabel_;
  const std::shared_ptr<CapturePipeline> pipeline_;
  const FactsSource facts_;
  const HIDSource hid_;
  const InterfaceSource interface_;
  const Platform platform_;
  SharedRateLimiter limiter_;
  std::mutex sendLock_;
};

}  // namespace pollwick
