#pragma once

// The breakdown of one captured control transfer for the protocol
// inspector: the eight setup-stage rows with their raw values and meanings,
// on what those meanings rest, what the data stage carries and which way the
// status stage goes. Standard requests (USB 2.0 chapter 9) are decoded in
// full; class, vendor and reserved requests keep their raw values and say
// why no meaning is given. Pure functions of the setup packet: payload bytes
// are never read, and any packet gives a complete record.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "pollwick/capture/transfer_event.hpp"

namespace pollwick {

struct ControlTransferDecoding {
  // One row of the breakdown.
  struct Field {
    std::string name;      // "bmRequestType"; the bit-field sub-rows begin with two spaces
    std::int64_t offset = 0;  // in the 8-byte setup stage
    std::int64_t size = 0;    // 1 or 2
    std::string raw;       // "0x80", "1", "0x0100"
    std::string meaning;   // empty where nothing is decoded

    friend bool operator==(const Field&, const Field&) = default;
  };

  // On what the meanings rest.
  struct Basis {
    // A standard request; `section` of USB 2.0 chapter 9 ("9.4.3").
    struct UsbStandard {
      std::string section;
      friend bool operator==(const UsbStandard&, const UsbStandard&) = default;
    };
    // A class request, whose meaning the class specification defines;
    // `className` of the addressed interface's class, or "Unknown class".
    struct ClassSpecific {
      std::string className;
      friend bool operator==(const ClassSpecific&, const ClassSpecific&) = default;
    };
    // A vendor request: nothing confirms its meaning.
    struct VendorUnconfirmed {
      friend bool operator==(const VendorUnconfirmed&, const VendorUnconfirmed&) = default;
    };
    // Request type 3, or a standard bRequest USB 2.0 does not define.
    struct Reserved {
      friend bool operator==(const Reserved&, const Reserved&) = default;
    };

    std::variant<UsbStandard, ClassSpecific, VendorUnconfirmed, Reserved> value{Reserved{}};

    static Basis usbStandard(std::string section) { return {UsbStandard{std::move(section)}}; }
    static Basis classSpecific(std::string className) { return {ClassSpecific{std::move(className)}}; }
    static Basis vendorUnconfirmed() { return {VendorUnconfirmed{}}; }
    static Basis reserved() { return {Reserved{}}; }

    friend bool operator==(const Basis&, const Basis&) = default;
  };

  // What the data stage carries.
  struct DataStage {
    // wLength 0.
    struct None {
      friend bool operator==(const None&, const None&) = default;
    };
    // An IN data stage: `requested` is wLength, `actual` the length the
    // capture observed (absent when it was not observed; never compared
    // with wLength).
    struct DeviceToHost {
      std::int64_t requested = 0;
      std::optional<std::int64_t> actual;
      friend bool operator==(const DeviceToHost&, const DeviceToHost&) = default;
    };
    // An OUT data stage of wLength bytes.
    struct HostToDevice {
      std::int64_t length = 0;
      friend bool operator==(const HostToDevice&, const HostToDevice&) = default;
    };

    std::variant<None, DeviceToHost, HostToDevice> value{None{}};

    static DataStage none() { return {None{}}; }
    static DataStage deviceToHost(std::int64_t requested, std::optional<std::int64_t> actual) {
      return {DeviceToHost{requested, actual}};
    }
    static DataStage hostToDevice(std::int64_t length) { return {HostToDevice{length}}; }

    friend bool operator==(const DataStage&, const DataStage&) = default;
  };

  // The meanings of a standard request's wValue and wIndex, and the section
  // of USB 2.0 chapter 9 that defines it (absent for an undefined bRequest).
  struct StandardMeanings {
    std::string wValueMeaning;
    std::string wIndexMeaning;
    std::optional<std::string> section;

    friend bool operator==(const StandardMeanings&, const StandardMeanings&) = default;
  };

  SetupPacket setup;
  std::vector<Field> fields;  // always eight rows
  Basis basis;
  DataStage dataStage;
  TransferDirection statusStageDirection = TransferDirection::deviceToHost;

  // The breakdown of `setup`. `actualLength` is the length the capture
  // observed (absent when it was not), `interfaceClass` the class code of
  // the addressed interface when the caller knows it (it names the class of
  // a class request). Never fails.
  static ControlTransferDecoding decode(const SetupPacket& setup, std::optional<std::int64_t> actualLength,
                                        std::optional<std::uint8_t> interfaceClass);

  // The wValue and wIndex meanings of a standard request (request type 0).
  // The texts depend on the request alone: "Zero" is written for a field
  // the request defines as zero, whatever the field holds.
  static StandardMeanings standardRequestMeanings(std::uint8_t bmRequestType, std::uint8_t bRequest,
                                                  std::uint16_t wValue, std::uint16_t wIndex);

  friend bool operator==(const ControlTransferDecoding&, const ControlTransferDecoding&) = default;
};

std::size_t hashValue(const ControlTransferDecoding::Field& f);
std::size_t hashValue(const ControlTransferDecoding::Basis& b);
std::size_t hashValue(const ControlTransferDecoding::DataStage& d);
std::size_t hashValue(const ControlTransferDecoding& d);

}  // namespace pollwick

template <>
struct std::hash<pollwick::ControlTransferDecoding> {
  std::size_t operator()(const pollwick::ControlTransferDecoding& d) const { return pollwick::hashValue(d); }
};
template <>
struct std::hash<pollwick::ControlTransferDecoding::Field> {
  std::size_t operator()(const pollwick::ControlTransferDecoding::Field& f) const { return pollwick::hashValue(f); }
};
