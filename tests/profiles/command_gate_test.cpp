#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pollwick/profiles/built_in_profiles.hpp"
#include "pollwick/profiles/command_gate.hpp"
#include "pollwick/profiles/command_sending.hpp"
#include "gate_fixtures.hpp"

namespace pollwick {

// Failed expectations print the checks one per line.
void PrintTo(const CommandGate::Check& c, std::ostream* os) {
  *os << "\n  {" << c.id << ", " << (c.passed ? "passed" : "FAILED") << ", \"" << c.message << "\"}";
}

namespace {

using Check = CommandGate::Check;

using gate_fixtures::attached;
using gate_fixtures::openProfile;
using gate_fixtures::vendorRead;

Check ok(const char* id, std::string message) { return {id, true, std::move(message)}; }
Check no(const char* id, std::string message) { return {id, false, std::move(message)}; }

const std::string connectedText = "The device must be connected.";
const std::string verifiedText = "Only Documented or Verified commands are sent. This one is Verified.";
const std::string policyText =
    "The profile's safety policy doesn't allow commands. Enable them in Device Profiles \u2192 Safety.";
const std::string biometricText = "Biometric device: only read-only and indicator commands are allowed.";
const std::string illuminationText =
    "Biometric device: sensor illumination (e.g. near-infrared light) isn't an indicator and is never controlled.";
const std::string inputText = "Commands aren't sent to system input devices (keyboards, pointing devices).";
const std::string storageText = "Commands aren't sent to storage devices.";
const std::string vidpidText = "VID:PID must match the command and the profile (04A4:005B).";
const std::string payloadText = "Payload is limited to 4096 bytes.";

std::string safetyText(const char* command, const char* limit) {
  return std::string(command) + " commands are kept out of operation tests (limit for this profile: " + limit + ").";
}

// The checks every baseline command passes, up to vidpid.
const Check connected = ok("connected", connectedText);
const Check verification = ok("verification", verifiedText);
const Check policy = ok("profileCommands", policyText);
const Check readOnlySafety = ok("safety", safetyText("Read Only", "Indicator"));
const Check notInput = ok("systemInput", inputText);
const Check notStorage = ok("storage", storageText);
const Check vidpid = ok("vidpid", vidpidText);
const Check reserved = ok("reserved", "Reserved request type.");
const Check payloadSize = ok("payloadSize", payloadText);
const Check hidBound = ok("hid", "HID reports need an interface the kernel bound a HID driver to.");

struct GateCase {
  const char* name;
  std::function<void(CommandDefinition&, DeviceProfile&, TargetDeviceFacts&)> change;
  std::vector<Check> expected;
};

void PrintTo(const GateCase& c, std::ostream* os) { *os << c.name; }

using Command = CommandDefinition;
using Profile = DeviceProfile;
using Facts = TargetDeviceFacts;

void control(Command& c, SetupPacket setup, std::size_t payload = 0) {
  c.transport = CommandTransport::control(setup);
  c.payload.assign(payload, 0xAB);
}

void pipe(Command& c, bool interrupt, std::optional<std::uint8_t> endpoint, std::size_t payload = 0) {
  c.transport = interrupt ? CommandTransport::interruptOut() : CommandTransport::bulkOut();
  c.endpointAddress = endpoint;
  c.payload.assign(payload, 0xAB);
}

const GateCase gateCases[] = {
    {"vendor_read_passes_nine_checks", [](Command&, Profile&, Facts&) {},
     {connected, verification, policy, readOnlySafety, notInput, notStorage, vidpid, reserved, payloadSize}},
    {"every_failure_is_listed_not_only_the_first",
     [](Command& c, Profile& p, Facts& f) {
       f.isConnected = false;
       c.verification = VerificationStatus::candidate;
       p.safety.allowCommands = false;
       f.isMassStorage = true;
       f.isSystemInputDevice = true;
     },
     {no("connected", connectedText),
      no("verification", "Only Documented or Verified commands are sent. This one is Candidate."),
      no("profileCommands", policyText), readOnlySafety, no("systemInput", inputText), no("storage", storageText),
      vidpid, reserved, payloadSize}},
    {"observed_is_refused", [](Command& c, Profile&, Facts&) { c.verification = VerificationStatus::observed; },
     {connected, no("verification", "Only Documented or Verified commands are sent. This one is Observed."), policy,
      readOnlySafety, notInput, notStorage, vidpid, reserved, payloadSize}},
    {"rejected_is_refused_though_it_orders_after_verified",
     [](Command& c, Profile&, Facts&) { c.verification = VerificationStatus::rejected; },
     {connected, no("verification", "Only Documented or Verified commands are sent. This one is Rejected."), policy,
      readOnlySafety, notInput, notStorage, vidpid, reserved, payloadSize}},
    {"documented_passes", [](Command& c, Profile&, Facts&) { c.verification = VerificationStatus::documented; },
     {connected, ok("verification", "Only Documented or Verified commands are sent. This one is Documented."), policy,
      readOnlySafety, notInput, notStorage, vidpid, reserved, payloadSize}},
    {"state_changing_above_an_indicator_limit",
     [](Command& c, Profile&, Facts&) { c.safety = SafetyClass::stateChanging; },
     {connected, verification, policy, no("safety", safetyText("State Changing", "Indicator")), notInput, notStorage,
      vidpid, reserved, payloadSize}},
    {"state_changing_within_its_own_limit",
     [](Command& c, Profile& p, Facts&) {
       c.safety = SafetyClass::stateChanging;
       p.safety.maximumSafetyClass = SafetyClass::stateChanging;
     },
     {connected, verification, policy, ok("safety", safetyText("State Changing", "State Changing")), notInput,
      notStorage, vidpid, reserved, payloadSize}},
    {"indicator_above_a_read_only_limit",
     [](Command& c, Profile& p, Facts&) {
       c.safety = SafetyClass::indicator;
       p.safety.maximumSafetyClass = SafetyClass::readOnly;
     },
     {connected, verification, policy, no("safety", safetyText("Indicator", "Read Only")), notInput, notStorage,
      vidpid, reserved, payloadSize}},
    {"read_only_passes_any_limit",
     [](Command&, Profile& p, Facts&) { p.safety.maximumSafetyClass = SafetyClass::readOnly; },
     {connected, verification, policy, ok("safety", safetyText("Read Only", "Read Only")), notInput, notStorage,
      vidpid, reserved, payloadSize}},
    {"firmware_fails_even_under_a_power_limit",
     [](Command& c, Profile& p, Facts&) {
       c.safety = SafetyClass::firmware;
       p.safety.maximumSafetyClass = SafetyClass::power;
     },
     {connected, verification, policy, no("safety", safetyText("Firmware", "Power")), notInput, notStorage, vidpid,
      reserved, payloadSize}},
    {"persistent_write_fails_under_a_power_limit",
     [](Command& c, Profile& p, Facts&) {
       c.safety = SafetyClass::persistentWrite;
       p.safety.maximumSafetyClass = SafetyClass::power;
     },
     {connected, verification, policy, no("safety", safetyText("Persistent Write", "Power")), notInput, notStorage,
      vidpid, reserved, payloadSize}},
    {"biometric_illumination_indicator",
     [](Command& c, Profile& p, Facts&) {
       p.safety.isBiometricDevice = true;
       c.safety = SafetyClass::indicator;
       c.category = CommandCategory::illumination;
     },
     {connected, verification, policy, ok("safety", safetyText("Indicator", "Indicator")), ok("biometric", biometricText),
      no("illumination", illuminationText), notInput, notStorage, vidpid, reserved, payloadSize}},
    {"biometric_state_changing_within_the_limit",
     [](Command& c, Profile& p, Facts&) {
       p.safety.isBiometricDevice = true;
       p.safety.maximumSafetyClass = SafetyClass::stateChanging;
       c.safety = SafetyClass::stateChanging;
       c.category = CommandCategory::led;
     },
     {connected, verification, policy, ok("safety", safetyText("State Changing", "State Changing")),
      no("biometric", biometricText), ok("illumination", illuminationText), notInput, notStorage, vidpid, reserved,
      payloadSize}},
    {"facts_without_a_vendor_id", [](Command&, Profile&, Facts& f) { f.vendorID.reset(); },
     {connected, verification, policy, readOnlySafety, notInput, notStorage, no("vidpid", vidpidText), reserved,
      payloadSize}},
    {"command_product_differs_from_the_profile",
     [](Command& c, Profile&, Facts& f) {
       c.productID = 0x005C;
       f.productID = 0x005C;
     },
     {connected, verification, policy, readOnlySafety, notInput, notStorage,
      no("vidpid", "VID:PID must match the command and the profile (04A4:005C)."), reserved, payloadSize}},
    {"device_vendor_differs", [](Command&, Profile&, Facts& f) { f.vendorID = 0x1234; },
     {connected, verification, policy, readOnlySafety, notInput, notStorage, no("vidpid", vidpidText), reserved,
      payloadSize}},
    {"profile_revisions_apply_when_the_command_lists_none",
     [](Command&, Profile& p, Facts&) { p.supportedRevisions = {0x0200, 0x0210}; },
     {connected, verification, policy, readOnlySafety, notInput, notStorage, vidpid,
      no("revision", "Device revision (bcdDevice) 0100 isn't one the command was checked on (0200, 0210)."), reserved,
      payloadSize}},
    {"command_revisions_take_precedence",
     [](Command& c, Profile& p, Facts&) {
       p.supportedRevisions = {0x0200};
       c.deviceRevisions = {0x0100};
     },
     {connected, verification, policy, readOnlySafety, notInput, notStorage, vidpid,
      ok("revision", "Device revision (bcdDevice) 0100 isn't one the command was checked on (0100)."), reserved,
      payloadSize}},
    {"unknown_release_fails_a_revision_list",
     [](Command& c, Profile&, Facts& f) {
       c.deviceRevisions = {0x0100};
       f.releaseNumber.reset();
     },
     {connected, verification, policy, readOnlySafety, notInput, notStorage, vidpid,
      no("revision", "Device revision (bcdDevice) unknown isn't one the command was checked on (0100)."), reserved,
      payloadSize}},
    {"interface_present", [](Command& c, Profile&, Facts&) { c.interfaceNumber = 1; },
     {connected, verification, policy, readOnlySafety, notInput, notStorage, vidpid,
      ok("interface", "Interface 1 doesn't exist on the connected device."), reserved, payloadSize}},
    {"interface_missing", [](Command& c, Profile&, Facts&) { c.interfaceNumber = 7; },
     {connected, verification, policy, readOnlySafety, notInput, notStorage, vidpid,
      no("interface", "Interface 7 doesn't exist on the connected device."), reserved, payloadSize}},
    {"set_configuration_is_never_sent", [](Command& c, Profile&, Facts&) { control(c, {0x00, 9, 1, 0, 0}); },
     {connected, verification, policy, readOnlySafety, notInput, notStorage, vidpid,
      no("standardRequest", "Standard request SET_CONFIGURATION changes device state and is never sent."), reserved,
      ok("length", "wLength (0) must equal the payload length (0)."), payloadSize}},
    {"get_descriptor_passes_with_the_same_sentence",
     [](Command& c, Profile&, Facts&) { control(c, {0x80, 6, 0x0100, 0, 18}); },
     {connected, verification, policy, readOnlySafety, notInput, notStorage, vidpid,
      ok("standardRequest", "Standard request GET_DESCRIPTOR changes device state and is never sent."), reserved,
      payloadSize}},
    {"clear_feature_to_an_endpoint_is_never_sent",
     [](Command& c, Profile&, Facts&) { control(c, {0x02, 1, 0, 0x81, 0}); },
     {connected, verification, policy, readOnlySafety, notInput, notStorage, vidpid,
      no("standardRequest", "Standard request CLEAR_FEATURE changes device state and is never sent."), reserved,
      ok("length", "wLength (0) must equal the payload length (0)."), payloadSize}},
    // USB 3 requests that change the device's state, named in hex.
    {"set_sel_is_never_sent", [](Command& c, Profile&, Facts&) { control(c, {0x00, 48, 0, 0, 6}, 6); },
     {connected, verification, policy, readOnlySafety, notInput, notStorage, vidpid,
      no("standardRequest", "Standard request 0x30 changes device state and is never sent."), reserved,
      ok("length", "wLength (6) must equal the payload length (6)."), payloadSize}},
    {"set_isoch_delay_is_never_sent", [](Command& c, Profile&, Facts&) { control(c, {0x00, 49, 40, 0, 0}); },
     {connected, verification, policy, readOnlySafety, notInput, notStorage, vidpid,
      no("standardRequest", "Standard request 0x31 changes device state and is never sent."), reserved,
      ok("length", "wLength (0) must equal the payload length (0)."), payloadSize}},
    {"set_isoch_delay_with_the_in_bit_is_never_sent", [](Command& c, Profile&, Facts&) { control(c, {0x80, 49, 40, 0, 0}); },
     {connected, verification, policy, readOnlySafety, notInput, notStorage, vidpid,
      no("standardRequest", "Standard request 0x31 changes device state and is never sent."), reserved, payloadSize}},
    {"unnamed_standard_request_is_named_in_hex",
     [](Command& c, Profile&, Facts&) { control(c, {0x80, 0x20, 0, 0, 2}); },
     {connected, verification, policy, readOnlySafety, notInput, notStorage, vidpid,
      ok("standardRequest", "Standard request 0x20 changes device state and is never sent."), reserved, payloadSize}},
    {"reserved_type_out", [](Command& c, Profile&, Facts&) { control(c, {0x60, 1, 0, 0, 0}); },
     {connected, verification, policy, readOnlySafety, notInput, notStorage, vidpid,
      no("reserved", "Reserved request type."), ok("length", "wLength (0) must equal the payload length (0)."),
      payloadSize}},
    {"reserved_type_in", [](Command& c, Profile&, Facts&) { control(c, {0xE0, 1, 0, 0, 8}); },
     {connected, verification, policy, readOnlySafety, notInput, notStorage, vidpid,
      no("reserved", "Reserved request type."), payloadSize}},
    {"out_length_differs_from_the_payload", [](Command& c, Profile&, Facts&) { control(c, {0x41, 9, 0, 0, 4}, 3); },
     {connected, verification, policy, readOnlySafety, notInput, notStorage, vidpid, reserved,
      no("length", "wLength (4) must equal the payload length (3)."), payloadSize}},
    {"interrupt_without_an_endpoint", [](Command& c, Profile&, Facts&) { pipe(c, true, std::nullopt, 4); },
     {connected, verification, policy, readOnlySafety, notInput, notStorage, vidpid,
      no("endpoint", "Endpoint none must be an Interrupt OUT endpoint of the device."), payloadSize}},
    {"interrupt_to_an_in_endpoint_still_checks_the_packet",
     [](Command& c, Profile&, Facts&) { pipe(c, true, 0x81, 4); },
     {connected, verification, policy, readOnlySafety, notInput, notStorage, vidpid,
      no("endpoint", "Endpoint 0x81 must be an Interrupt OUT endpoint of the device."),
      ok("packet", "Payload (4 bytes) is larger than the endpoint's max packet size (8).")
      , payloadSize}},
    {"interrupt_endpoint_of_another_interface_and_too_large",
     [](Command& c, Profile&, Facts&) {
       pipe(c, true, 0x02, 9);
       c.interfaceNumber = 0;
     },
     {connected, verification, policy, readOnlySafety, notInput, notStorage, vidpid,
      ok("interface", "Interface 0 doesn't exist on the connected device."),
      ok("endpoint", "Endpoint 0x02 must be an Interrupt OUT endpoint of the device."),
      no("endpointInterface", "The endpoint belongs to interface 1, not 0."),
      no("packet", "Payload (9 bytes) is larger than the endpoint's max packet size (8)."), payloadSize}},
    {"interrupt_to_an_unknown_endpoint", [](Command& c, Profile&, Facts&) { pipe(c, true, 0x05, 1); },
     {connected, verification, policy, readOnlySafety, notInput, notStorage, vidpid,
      no("endpoint", "Endpoint 0x05 must be an Interrupt OUT endpoint of the device."), payloadSize}},
    {"bulk_of_4096_bytes_has_no_packet_check",
     [](Command& c, Profile&, Facts&) {
       pipe(c, false, 0x01, 4096);
       c.interfaceNumber = 0;
     },
     {connected, verification, policy, readOnlySafety, notInput, notStorage, vidpid,
      ok("interface", "Interface 0 doesn't exist on the connected device."),
      ok("endpoint", "Endpoint 0x01 must be an Bulk OUT endpoint of the device."),
      ok("endpointInterface", "The endpoint belongs to interface 0, not 0."), payloadSize}},
    {"bulk_of_4097_bytes", [](Command& c, Profile&, Facts&) { pipe(c, false, 0x01, 4097); },
     {connected, verification, policy, readOnlySafety, notInput, notStorage, vidpid,
      ok("endpoint", "Endpoint 0x01 must be an Bulk OUT endpoint of the device."), no("payloadSize", payloadText)}},
    {"bulk_to_an_interrupt_endpoint", [](Command& c, Profile&, Facts&) { pipe(c, false, 0x02, 1); },
     {connected, verification, policy, readOnlySafety, notInput, notStorage, vidpid,
      no("endpoint", "Endpoint 0x02 must be an Bulk OUT endpoint of the device."), payloadSize}},
    {"hid_report_without_an_interface_and_any_hid_binding",
     [](Command& c, Profile&, Facts&) { c.transport = CommandTransport::hidOutputReport(2); },
     {connected, verification, policy, readOnlySafety, notInput, notStorage, vidpid, hidBound, payloadSize}},
    {"hid_report_without_any_hid_binding",
     [](Command& c, Profile&, Facts& f) {
       c.transport = CommandTransport::hidFeatureReport(0);
       f.hidInterfaces.clear();
     },
     {connected, verification, policy, readOnlySafety, notInput, notStorage, vidpid,
      no("hid", "HID reports need an interface the kernel bound a HID driver to."), payloadSize}},
    {"hid_report_to_an_interface_without_a_hid_driver",
     [](Command& c, Profile&, Facts&) {
       c.transport = CommandTransport::hidGetFeatureReport(1, 8);
       c.interfaceNumber = 0;
     },
     {connected, verification, policy, readOnlySafety, notInput, notStorage, vidpid,
      ok("interface", "Interface 0 doesn't exist on the connected device."),
      no("hid", "HID reports need an interface the kernel bound a HID driver to."), payloadSize}},
    {"control_payload_of_4097_bytes", [](Command& c, Profile&, Facts&) { control(c, {0x41, 2, 0, 0, 4097}, 4097); },
     {connected, verification, policy, readOnlySafety, notInput, notStorage, vidpid, reserved,
      ok("length", "wLength (4097) must equal the payload length (4097)."), no("payloadSize", payloadText)}},
    {"a_command_of_the_built_in_reference_profile",
     [](Command& c, Profile& p, Facts& f) {
       p = BuiltInProfiles::referenceProfile();
       c.safety = SafetyClass::indicator;
       c.category = CommandCategory::led;
       pipe(c, false, 0x01, 8);
       f.releaseNumber = 0x0000;
     },
     {connected, verification, no("profileCommands", policyText), ok("safety", safetyText("Indicator", "Indicator")),
      ok("biometric", biometricText), ok("illumination", illuminationText), notInput, notStorage, vidpid,
      ok("revision", "Device revision (bcdDevice) 0000 isn't one the command was checked on (0000)."),
      ok("endpoint", "Endpoint 0x01 must be an Bulk OUT endpoint of the device."), payloadSize}},
};

class CommandGateTable : public ::testing::TestWithParam<GateCase> {};

TEST_P(CommandGateTable, ListsEveryCheckInOrder) {
  const GateCase& c = GetParam();
  CommandDefinition command = vendorRead();
  DeviceProfile profile = openProfile();
  TargetDeviceFacts facts = attached();
  c.change(command, profile, facts);

  const CommandGate::Decision decision = CommandGate::evaluate(command, profile, facts);
  EXPECT_EQ(decision.checks, c.expected);

  bool allPassed = true;
  std::vector<std::string> failedMessages;
  for (const Check& check : c.expected) {
    allPassed = allPassed && check.passed;
    if (!check.passed) failedMessages.push_back(check.message);
  }
  EXPECT_EQ(decision.allowed(), allPassed);
  EXPECT_EQ(decision.failureMessages(), failedMessages);
  EXPECT_EQ(decision.failures().size(), failedMessages.size());
}

INSTANTIATE_TEST_SUITE_P(Cases, CommandGateTable, ::testing::ValuesIn(gateCases),
                         [](const ::testing::TestParamInfo<GateCase>& info) { return std::string(info.param.name); });

TEST(CommandGateTest, ARefusalBecomesTheSendersBlockedError) {
  TargetDeviceFacts facts = attached();
  facts.isConnected = false;
  facts.isMassStorage = true;
  const CommandGate::Decision decision = CommandGate::evaluate(vendorRead(), openProfile(), facts);
  const CommandSendError error = CommandSendError::blocked(decision.failureMessages());
  EXPECT_EQ(error.message(), "Not sent: The device must be connected. Commands aren't sent to storage devices.");

  EXPECT_TRUE(CommandGate::Decision{}.allowed());
  EXPECT_EQ(decision, CommandGate::evaluate(vendorRead(), openProfile(), facts));
  EXPECT_EQ(hashValue(decision), hashValue(CommandGate::evaluate(vendorRead(), openProfile(), facts)));
  EXPECT_NE(decision, CommandGate::evaluate(vendorRead(), openProfile(), attached()));
}

}  // namespace
}  // namespace pollwick
