#include "pollwick/profiles/command_gate.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "pollwick/core/hasher.hpp"
#include "pollwick/core/platform_texts.hpp"

namespace pollwick {

namespace {

class Checks {
 public:
  void add(std::string_view id, bool passed, std::string message) {
    checks_.push_back(CommandGate::Check{std::string(id), passed, std::move(message)});
  }
  std::vector<CommandGate::Check> take() { return std::move(checks_); }

 private:
  std::vector<CommandGate::Check> checks_;
};

bool safetyWithinLimit(SafetyClass command, SafetyClass limit) {
  switch (command) {
    case SafetyClass::readOnly: return true;
    case SafetyClass::indicator:
    case SafetyClass::stateChanging: return limit >= command;
    case SafetyClass::persistentWrite:
    case SafetyClass::firmware:
    case SafetyClass::authentication:
    case SafetyClass::power: return false;
  }
  return false;
}

std::string hex4List(const std::vector<std::uint16_t>& list) {
  std::string out;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i > 0) out += ", ";
    out += fmt::format("{:04X}", list[i]);
  }
  return out;
}

void controlChecks(Checks& checks, const SetupPacket& setup, std::size_t payloadSize) {
  if (setup.requestType() == 0) {
    const bool changesState = CommandGate::refusesStandardRequest(setup.bmRequestType, setup.bRequest);
    checks.add("standardRequest", !changesState,
               fmt::format("Standard request {} changes device state and is never sent.", setup.requestName()));
  }
  checks.add("reserved", setup.requestType() != 3, "Reserved request type.");
  if ((setup.bmRequestType & 0x80) == 0) {
    checks.add("length", setup.wLength == payloadSize,
               fmt::format("wLength ({}) must equal the payload length ({}).", setup.wLength, payloadSize));
  }
}

void pipeChecks(Checks& checks, const CommandDefinition& command, const TargetDeviceFacts& facts, bool interrupt) {
  const TransferType expected = interrupt ? TransferType::interrupt : TransferType::bulk;
  const TargetDeviceFacts::Endpoint* found = nullptr;
  if (command.endpointAddress) {
    const auto it = std::find_if(facts.endpoints.begin(), facts.endpoints.end(),
                                 [&](const TargetDeviceFacts::Endpoint& e) { return e.address == *command.endpointAddress; });
    if (it != facts.endpoints.end()) found = &*it;
  }
  const std::string address = command.endpointAddress ? fmt::format("0x{:02X}", *command.endpointAddress) : "none";
  checks.add("endpoint", found != nullptr && found->type == expected && (found->address & 0x80) == 0,
             fmt::format("Endpoint {} must be an {} OUT endpoint of the device.", address,
                         interrupt ? "Interrupt" : "Bulk"));
  if (found == nullptr) return;
  if (command.interfaceNumber) {
    checks.add("endpointInterface", found->interfaceNumber == *command.interfaceNumber,
               fmt::format("The endpoint belongs to interface {}, not {}.", found->interfaceNumber,
                           *command.interfaceNumber));
  }
  if (interrupt) {
    const std::size_t size = command.payload.size();
    // A negative packet size from the descriptors holds nothing.
    const bool fits = found->maxPacketSize >= 0 && static_cast<std::uint64_t>(found->maxPacketSize) >= size;
    checks.add("packet", fits,
               fmt::format("Payload ({} bytes) is larger than the endpoint's max packet size ({}).", size,
                           found->maxPacketSize));
  }
}

}  // namespace

bool CommandGate::refusesStandardRequest(std::uint8_t bmRequestType, std::uint8_t bRequest) {
  return ((bmRequestType >> 5) & 0x03) == 0 &&
         std::find(stateChangingStandardRequests.begin(), stateChangingStandardRequests.end(), bRequest) !=
             stateChangingStandardRequests.end();
}

bool CommandGate::Decision::allowed() const {
  return std::all_of(checks.begin(), checks.end(), [](const Check& c) { return c.passed; });
}

std::vector<CommandGate::Check> CommandGate::Decision::failures() const {
  std::vector<Check> out;
  std::copy_if(checks.begin(), checks.end(), std::back_inserter(out), [](const Check& c) { return !c.passed; });
  return out;
}

std::vector<std::string> CommandGate::Decision::failureMessages() const {
  std::vector<std::string> out;
  for (const Check& c : checks) {
    if (!c.passed) out.push_back(c.message);
  }
  return out;
}

CommandGate::Decision CommandGate::evaluate(const CommandDefinition& command, const DeviceProfile& profile,
                                            const TargetDeviceFacts& facts) {
  const SafetyPolicy& policy = profile.safety;
  Checks checks;

  checks.add("connected", facts.isConnected, "The device must be connected.");
  checks.add("verification", allowsSending(command.verification),
             fmt::format("Only Documented or Verified commands are sent. This one is {}.", title(command.verification)));
  checks.add("profileCommands", policy.allowCommands,
             "The profile's safety policy doesn't allow commands. Enable them in Device Profiles \u2192 Safety.");
  checks.add("safety", safetyWithinLimit(command.safety, policy.maximumSafetyClass),
             fmt::format("{} commands are kept out of operation tests (limit for this profile: {}).",
                         title(command.safety), title(policy.maximumSafetyClass)));
  if (policy.isBiometricDevice) {
    checks.add("biometric", command.safety == SafetyClass::readOnly || command.safety == SafetyClass::indicator,
               "Biometric device: only read-only and indicator commands are allowed.");
    checks.add("illumination", command.category != CommandCategory::illumination,
               "Biometric device: sensor illumination (e.g. near-infrared light) isn't an indicator and is never "
               "controlled.");
  }
  checks.add("systemInput", !facts.isSystemInputDevice,
             "Commands aren't sent to system input devices (keyboards, pointing devices).");
  checks.add("storage", !facts.isMassStorage, "Commands aren't sent to storage devices.");
  const bool identityMatches = facts.vendorID && facts.productID && command.vendorID == *facts.vendorID &&
                               *facts.vendorID == profile.vendorID && command.productID == *facts.productID &&
                               *facts.productID == profile.productID;
  checks.add("vidpid", identityMatches,
             fmt::format("VID:PID must match the command and the profile ({:04X}:{:04X}).", command.vendorID,
                         command.productID));

  const std::vector<std::uint16_t>& revisions =
      command.deviceRevisions.empty() ? profile.supportedRevisions : command.deviceRevisions;
  if (!revisions.empty()) {
    const bool known = facts.releaseNumber &&
                       std::find(revisions.begin(), revisions.end(), *facts.releaseNumber) != revisions.end();
    const std::string release = facts.releaseNumber ? fmt::format("{:04X}", *facts.releaseNumber) : "unknown";
    checks.add("revision", known,
               fmt::format("Device revision (bcdDevice) {} isn't one the command was checked on ({}).", release,
                           hex4List(revisions)));
  }
  if (command.interfaceNumber) {
    checks.add("interface", facts.interfaceNumbers.contains(*command.interfaceNumber),
               fmt::format("Interface {} doesn't exist on the connected device.", *command.interfaceNumber));
  }

  switch (command.transport.kind()) {
    case CommandTransport::Kind::control:
      controlChecks(checks, *command.transport.setupPacket(), command.payload.size());
      break;
    case CommandTransport::Kind::interruptOut: pipeChecks(checks, command, facts, true); break;
    case CommandTransport::Kind::bulkOut: pipeChecks(checks, command, facts, false); break;
    case CommandTransport::Kind::hidOutputReport:
    case CommandTransport::Kind::hidFeatureReport:
    case CommandTransport::Kind::hidGetFeatureReport: {
      const bool bound = command.interfaceNumber ? facts.hidInterfaces.contains(*command.interfaceNumber)
                                                 : !facts.hidInterfaces.empty();
      checks.add("hid", bound, std::string(PlatformTexts::text(PlatformTexts::Key::gateHIDInterface)));
      break;
    }
  }

  checks.add("payloadSize", command.payload.size() <= maximumPayload, "Payload is limited to 4096 bytes.");
  return Decision{checks.take()};
}

std::size_t hashValue(const CommandGate::Check& c) {
  Hasher h;
  h.addText(c.id);
  h.add(c.passed ? 1 : 0);
  h.addText(c.message);
  return h.value();
}

std::size_t hashValue(const CommandGate::Decision& d) {
  Hasher h;
  h.add(d.checks.size());
  for (const CommandGate::Check& c : d.checks) h.add(hashValue(c));
  return h.value();
}

}  // namespace pollwick
