#pragma once

// The sender a test run is given: it wraps another sender and puts every
// command through the command gate with the device's facts as they are at
// the moment of sending, before the wrapped sender sees it. A run can last
// long and the device can change or go away; whatever the wrapped sender
// checks itself, nothing of a run reaches it unless the gate allows it now.

#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "pollwick/profiles/command_gate.hpp"
#include "pollwick/profiles/command_sending.hpp"
#include "pollwick/profiles/target_device_facts.hpp"

namespace pollwick {

class GatedCommandExecutor final : public CommandSending {
 public:
  // The current facts of the run's target device, or nothing when there is
  // no such device. Called once per send, on the thread that calls `send`,
  // so it must be safe to call from any thread.
  using DeviceFacts = std::function<std::optional<TargetDeviceFacts>()>;

  static constexpr std::string_view notConnectedText = "The device is not connected.";

  // Throws std::invalid_argument when `inner` or `deviceFacts` is missing.
  GatedCommandExecutor(std::shared_ptr<CommandSending> inner, DeviceFacts deviceFacts);

  // Asks for the facts once; without facts, or with facts of a device that
  // is not connected, fails notReady "The device is not connected."; then
  // runs CommandGate::evaluate and fails blocked with the failed checks'
  // messages in gate order when it refuses. Only when the gate allowed is
  // `stop` looked at (requested: cancelled); then the command goes to the
  // inner sender, whose result or error comes back unchanged. Every failure
  // is in the returned future; nothing is thrown from the call itself.
  std::future<CommandResult> send(const CommandDefinition& command, const DeviceProfile& profile,
                                  std::stop_token stop) override;

  const std::shared_ptr<CommandSending>& inner() const { return inner_; }

 protected:
  // The inner sender's readiness, unchanged; asks for no facts and runs no
  // gate.
  std::optional<std::string> senderReadiness(const CommandDefinition& command) override;

 private:
  std::shared_ptr<CommandSending> inner_;
  DeviceFacts deviceFacts_;
};

}  // namespace pollwick
