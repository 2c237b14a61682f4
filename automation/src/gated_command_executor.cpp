#include "pollwick/automation/gated_command_executor.hpp"

#include <exception>
#include <stdexcept>
#include <utility>

namespace pollwick {

namespace gated_executor_detail {

std::future<CommandResult> refused(CommandSendError error) {
  std::promise<CommandResult> promise;
  promise.set_exception(std::make_exception_ptr(CommandSendFailure(std::move(error))));
  return promise.get_future();
}

}  // namespace gated_executor_detail

GatedCommandExecutor::GatedCommandExecutor(std::shared_ptr<CommandSending> inner, DeviceFacts deviceFacts)
    : inner_(std::move(inner)), deviceFacts_(std::move(deviceFacts)) {
  if (!inner_ || !deviceFacts_) throw std::invalid_argument("GatedCommandExecutor needs a sender and a facts source");
}

std::future<CommandResult> GatedCommandExecutor::send(const CommandDefinition& command, const DeviceProfile& profile,
                                                      std::stop_token stop) {
  std::optional<TargetDeviceFacts> facts;
  try {
    facts = deviceFacts_();
  } catch (...) {
    std::promise<CommandResult> promise;
    promise.set_exception(std::current_exception());
    return promise.get_future();
  }
  if (!facts || !facts->isConnected) return gated_executor_detail::refused(CommandSendError::notReady(std::string(notConnectedText)));
  const CommandGate::Decision decision = CommandGate::evaluate(command, profile, *facts);
  if (!decision.allowed()) return gated_executor_detail::refused(CommandSendError::blocked(decision.failureMessages()));
  if (stop.stop_requested()) return gated_executor_detail::refused(CommandSendError::cancelled());
  try {
    return inner_->send(command, profile, std::move(stop));
  } catch (...) {
    std::promise<CommandResult> promise;
    promise.set_exception(std::current_exception());
    return promise.get_future();
  }
}

std::optional<std::string> GatedCommandExecutor::senderReadiness(const CommandDefinition& command) {
  return inner_->readiness(command);
}

}  // namespace pollwick
