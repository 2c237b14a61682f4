#pragma once

// How a command's payload travels to the device, and which reply proves that
// it worked.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include <nlohmann/json_fwd.hpp>

#include "pollwick/capture/transfer_event.hpp"
#include "pollwick/core/bytes/byte_reader.hpp"
#include "pollwick/core/json.hpp"

namespace pollwick {

// One of six ways of putting a payload on the wire, with what that way needs.
struct CommandTransport {
  // A control transfer on endpoint 0; the payload is the data stage.
  struct Control {
    SetupPacket setup;
    friend bool operator==(const Control&, const Control&) = default;
  };
  // The payload written to the command's OUT endpoint.
  struct InterruptOut {
    friend bool operator==(const InterruptOut&, const InterruptOut&) = default;
  };
  struct BulkOut {
    friend bool operator==(const BulkOut&, const BulkOut&) = default;
  };
  // Set an output report.
  struct HIDOutputReport {
    std::uint8_t reportID = 0;
    friend bool operator==(const HIDOutputReport&, const HIDOutputReport&) = default;
  };
  // Set a feature report.
  struct HIDFeatureReport {
    std::uint8_t reportID = 0;
    friend bool operator==(const HIDFeatureReport&, const HIDFeatureReport&) = default;
  };
  // Read a feature report of `length` bytes.
  struct HIDGetFeatureReport {
    std::uint8_t reportID = 0;
    std::int64_t length = 0;
    friend bool operator==(const HIDGetFeatureReport&, const HIDGetFeatureReport&) = default;
  };

  // The cases in declaration order (the variant's alternatives, in order).
  enum class Kind { control, interruptOut, bulkOut, hidOutputReport, hidFeatureReport, hidGetFeatureReport };

  // The longest feature report a profile may ask to read (hidraw's limit).
  static constexpr std::int64_t maximumFeatureReportLength = 16383;

  std::variant<Control, InterruptOut, BulkOut, HIDOutputReport, HIDFeatureReport, HIDGetFeatureReport> value{
      BulkOut{}};

  static CommandTransport control(SetupPacket setup) { return {Control{setup}}; }
  static CommandTransport interruptOut() { return {InterruptOut{}}; }
  static CommandTransport bulkOut() { return {BulkOut{}}; }
  static CommandTransport hidOutputReport(std::uint8_t reportID) { return {HIDOutputReport{reportID}}; }
  static CommandTransport hidFeatureReport(std::uint8_t reportID) { return {HIDFeatureReport{reportID}}; }
  static CommandTransport hidGetFeatureReport(std::uint8_t reportID, std::int64_t length) {
    return {HIDGetFeatureReport{reportID, length}};
  }

  Kind kind() const { return static_cast<Kind>(value.index()); }
  // The setup packet of `control`; nothing for the other cases.
  const SetupPacket* setupPacket() const;
  // The report ID of the three HID cases; nothing for the others.
  std::optional<std::uint8_t> reportID() const;

  // deviceToHost for a control transfer whose bmRequestType has bit 7 set and
  // for a feature-report read; hostToDevice otherwise.
  TransferDirection direction() const;
  TransferType transferType() const;
  // One line such as "Control OUT Vendor bRequest=0x09" or
  // "HID Feature Report (ID 3)".
  std::string summary() const;

  // The single-key form {"control": {"_0": {...}}}, {"bulkOut": {}},
  // {"hidGetFeatureReport": {"reportID": 1, "length": 8}}. Reading counts
  // only members named after a case; unless exactly one is present it fails
  // with "Invalid number of keys found, expected one". A feature-report read
  // must ask for 1 to 16383 bytes.
  nlohmann::json toJSON() const;
  static CommandTransport fromJSON(const json::In& in);

  friend bool operator==(const CommandTransport&, const CommandTransport&) = default;
};

// The reply that proves a command worked.
struct ResponseExpectation {
  std::optional<std::uint8_t> endpointAddress;  // the IN endpoint; absent: any
  std::optional<std::int64_t> length;           // the exact byte count; absent: any
  Bytes pattern;                                // the bytes the reply begins with
  Bytes mask;        // per pattern byte, the bits compared; missing mask bytes compare all bits
  std::int64_t timeoutMs = 0;

  // True when the reply has the length (if set) and begins with the pattern
  // under the mask. A reply shorter than the pattern never matches, whatever
  // the mask.
  bool matches(ByteSpan response) const;

  nlohmann::json toJSON() const;
  static ResponseExpectation fromJSON(const json::In& in);

  friend bool operator==(const ResponseExpectation&, const ResponseExpectation&) = default;
};

std::size_t hashValue(const CommandTransport& t);
std::size_t hashValue(const ResponseExpectation& e);

}  // namespace pollwick

template <>
struct std::hash<pollwick::CommandTransport> {
  std::size_t operator()(const pollwick::CommandTransport& t) const { return pollwick::hashValue(t); }
};
template <>
struct std::hash<pollwick::ResponseExpectation> {
  std::size_t operator()(const pollwick::ResponseExpectation& e) const { return pollwick::hashValue(e); }
};
