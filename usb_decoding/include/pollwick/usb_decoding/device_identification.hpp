#pragma once

// What a USB device or one of its functions is, from facts already known
// about it (never by talking to the device):
// - `DeviceIdentity`: the vendor and product IDs, manufacturer and product
//   strings, and each interface's number, alternate setting, codes and name;
// - `KnownDevices`: two fixed tables of outside devices (serial converters;
//   debug probes and bootloaders), each row with a match rule;
// - `DeviceIdentification`: the findings about an identity: CDC functions
//   and known serial converters, DFU interfaces and known probes and
//   bootloaders.
// Pure functions; the tables are built once, safely against concurrent first
// use, and never change.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "pollwick/core/json.hpp"

namespace pollwick {

// The facts known about a device. Absent facts stay absent.
struct DeviceIdentity {
  // One interface at one alternate setting.
  struct Interface {
    std::optional<std::int64_t> number;            // bInterfaceNumber
    std::optional<std::int64_t> alternateSetting;  // bAlternateSetting
    std::optional<std::uint8_t> interfaceClass;
    std::optional<std::uint8_t> interfaceSubClass;
    std::optional<std::uint8_t> interfaceProtocol;
    std::optional<std::string> name;  // the interface string

    // An object with the field names as keys; absent values are left out
    // and read back absent.
    nlohmann::json toJSON() const;
    static Interface fromJSON(const json::In& in);

    friend bool operator==(const Interface&, const Interface&) = default;
  };

  std::optional<std::uint16_t> vendorID;
  std::optional<std::uint16_t> productID;
  std::optional<std::string> manufacturer;
  std::optional<std::string> product;
  std::vector<Interface> interfaces;  // every interface and alternate setting, in the source's order

  // "0403:6001"; "????" stands for an absent ID ("????:6001").
  std::string vidPidText() const;

  // An object with the field names as keys; absent values are left out and
  // read back absent; "interfaces" is always written and required.
  nlohmann::json toJSON() const;
  static DeviceIdentity fromJSON(const json::In& in);

  friend bool operator==(const DeviceIdentity&, const DeviceIdentity&) = default;
};

// One row of a known-device table.
struct KnownDeviceEntry {
  enum class Category { serialConverter, debugProbe, bootloader };

  // Which vendor request set a serial decoder applies.
  enum class Family { ftdi, cp210x, pl2303, ch34x, other };

  // The rule that recognises a device.
  struct Match {
    // Both IDs present and equal.
    struct Product {
      std::uint16_t vendor = 0;
      std::uint16_t product = 0;
      friend bool operator==(const Product&, const Product&) = default;
    };
    // The vendor ID present and equal, whatever the product.
    struct Vendor {
      std::uint16_t vendor = 0;
      friend bool operator==(const Vendor&, const Vendor&) = default;
    };
    // The vendor ID equal and the product ID in [lowerBound, upperBound].
    struct ProductRange {
      std::uint16_t vendor = 0;
      std::uint16_t lowerBound = 0;
      std::uint16_t upperBound = 0;
      friend bool operator==(const ProductRange&, const ProductRange&) = default;
    };
    // The text occurs, ignoring letter case, in the product string or in an
    // interface name. An empty text fits nothing.
    struct NameContains {
      std::string text;
      friend bool operator==(const NameContains&, const NameContains&) = default;
    };

    std::variant<Product, Vendor, ProductRange, NameContains> rule;

    static Match product(std::uint16_t vendor, std::uint16_t product) { return {Product{vendor, product}}; }
    static Match vendor(std::uint16_t vendor) { return {Vendor{vendor}}; }
    static Match productRange(std::uint16_t vendor, std::uint16_t lowerBound, std::uint16_t upperBound) {
      return {ProductRange{vendor, lowerBound, upperBound}};
    }
    static Match nameContains(std::string text) { return {NameContains{std::move(text)}}; }

    friend bool operator==(const Match&, const Match&) = default;
  };

  std::string name;
  Category category = Category::serialConverter;
  Match match;
  Family family = Family::other;
  std::string source;  // where the identification comes from
  std::string note;    // may be empty

  // "0403:6001", "1366:*", "1234:0100–01FF" (an en dash), or
  // name contains "CMSIS-DAP".
  std::string matchDescription() const;
  // name + "|" + matchDescription().
  std::string id() const;
  // Whether the rule fits the identity.
  bool matches(const DeviceIdentity& identity) const;

  friend bool operator==(const KnownDeviceEntry&, const KnownDeviceEntry&) = default;
};

// Raw values equal the case names; titles "USB-Serial Converter",
// "Debug Probe", "Bootloader". JSON form: the raw value.
std::string_view rawValue(KnownDeviceEntry::Category category);
std::string_view title(KnownDeviceEntry::Category category);
const std::vector<KnownDeviceEntry::Category>& allKnownDeviceCategories();
nlohmann::json toJSON(KnownDeviceEntry::Category category);
KnownDeviceEntry::Category readKnownDeviceCategory(const json::In& in);

// "ftdi", "cp210x", "pl2303", "ch34x", "other". JSON form: the raw value.
std::string_view rawValue(KnownDeviceEntry::Family family);
nlohmann::json toJSON(KnownDeviceEntry::Family family);
KnownDeviceEntry::Family readKnownDeviceFamily(const json::In& in);

// One statement about a device.
struct DeviceFinding {
  enum class Kind { cdcACM, cdcOther, serialConverter, dfuRuntime, dfuMode, debugProbe, bootloader };

  Kind kind = Kind::cdcOther;
  std::string title;     // one line
  std::string evidence;  // the facts it rests on
  std::string source;    // where the fact comes from: a class specification or a table's source
  std::string note;      // may be empty
  std::vector<std::int64_t> interfaces;   // the interface numbers it concerns
  std::optional<KnownDeviceEntry> entry;  // the table row, for table findings

  // kind raw value + "|" + title + "|" + interfaces in decimal joined by ",".
  std::string id() const;

  friend bool operator==(const DeviceFinding&, const DeviceFinding&) = default;
};

// Raw values equal the case names. JSON form: the raw value.
std::string_view rawValue(DeviceFinding::Kind kind);
const std::vector<DeviceFinding::Kind>& allDeviceFindingKinds();
nlohmann::json toJSON(DeviceFinding::Kind kind);
DeviceFinding::Kind readDeviceFindingKind(const json::In& in);

namespace KnownDevices {

// The serial-converter table (12 rows).
const std::vector<KnownDeviceEntry>& all();
// The debug probes and bootloaders (38 rows): 23 written rows, then the
// Microchip (Atmel) DFU bootloaders.
const std::vector<KnownDeviceEntry>& probesAndBootloaders();
// Every row of `entries` whose rule fits, in list order.
std::vector<KnownDeviceEntry> matching(const DeviceIdentity& identity, const std::vector<KnownDeviceEntry>& entries);
// The row of a Microchip (Atmel) FLIP-compatible DFU bootloader, vendor
// 0x03EB.
KnownDeviceEntry atmelDFUBootloader(std::uint16_t productID, std::string_view chip);

}  // namespace KnownDevices

namespace DeviceIdentification {

// The CDC findings of the interfaces at alternate setting 0 (or without
// one), then one finding per matching serial-converter row.
std::vector<DeviceFinding> serialFindings(const DeviceIdentity& identity);
// The DFU findings of every interface, then one finding per matching debug
// probe or bootloader row.
std::vector<DeviceFinding> dfuAndProbeFindings(const DeviceIdentity& identity);

}  // namespace DeviceIdentification
}  // namespace pollwick

template <>
struct std::hash<pollwick::DeviceIdentity::Interface> {
  std::size_t operator()(const pollwick::DeviceIdentity::Interface& v) const noexcept;
};
template <>
struct std::hash<pollwick::DeviceIdentity> {
  std::size_t operator()(const pollwick::DeviceIdentity& v) const noexcept;
};
template <>
struct std::hash<pollwick::KnownDeviceEntry::Match> {
  std::size_t operator()(const pollwick::KnownDeviceEntry::Match& v) const noexcept;
};
template <>
struct std::hash<pollwick::KnownDeviceEntry> {
  std::size_t operator()(const pollwick::KnownDeviceEntry& v) const noexcept;
};
template <>
struct std::hash<pollwick::DeviceFinding> {
  std::size_t operator()(const pollwick::DeviceFinding& v) const noexcept;
};
