#include "pollwick/usb_decoding/device_identification.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include <fmt/format.h>
#include <unicode/stringpiece.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include "pollwick/core/json_impl.hpp"

#include "pollwick/core/enum_table.hpp"
#include "pollwick/core/hasher.hpp"
#include "pollwick/usb_decoding/cdc.hpp"
#include "pollwick/usb_decoding/dfu.hpp"

namespace pollwick {
namespace {

using JSON = nlohmann::json;
using Entry = KnownDeviceEntry;
using Category = KnownDeviceEntry::Category;
using Family = KnownDeviceEntry::Family;
using Match = KnownDeviceEntry::Match;

constexpr auto categories = enumTable<Category>({
    {Category::serialConverter, "serialConverter", "USB-Serial Converter"},
    {Category::debugProbe, "debugProbe", "Debug Probe"},
    {Category::bootloader, "bootloader", "Bootloader"},
});

constexpr auto families = enumTable<Family>({
    {Family::ftdi, "ftdi", {}},
    {Family::cp210x, "cp210x", {}},
    {Family::pl2303, "pl2303", {}},
    {Family::ch34x, "ch34x", {}},
    {Family::other, "other", {}},
});

constexpr auto findingKinds = enumTable<DeviceFinding::Kind>({
    {DeviceFinding::Kind::cdcACM, "cdcACM", {}},
    {DeviceFinding::Kind::cdcOther, "cdcOther", {}},
    {DeviceFinding::Kind::serialConverter, "serialConverter", {}},
    {DeviceFinding::Kind::dfuRuntime, "dfuRuntime", {}},
    {DeviceFinding::Kind::dfuMode, "dfuMode", {}},
    {DeviceFinding::Kind::debugProbe, "debugProbe", {}},
    {DeviceFinding::Kind::bootloader, "bootloader", {}},
});

template <class Table>
std::vector<typename Table::Enum> casesOf(const Table& table) {
  const auto cases = table.cases();
  return {cases.begin(), cases.end()};
}

// MARK: - Letter case

// Unicode full case folding ("ß" and "SS" both fold to "ss").
icu::UnicodeString folded(std::string_view text) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  u.foldCase(U_FOLD_CASE_DEFAULT);
  return u;
}

// Whether `text` occurs in `candidate` when letter case is ignored.
bool containsIgnoringCase(std::string_view candidate, const icu::UnicodeString& foldedText) {
  return folded(candidate).indexOf(foldedText) >= 0;
}

// The identity's texts a name rule looks at: the product string, then every
// interface name in list order.
std::vector<std::string_view> nameCandidates(const DeviceIdentity& identity) {
  std::vector<std::string_view> out;
  if (identity.product) out.push_back(*identity.product);
  for (const auto& i : identity.interfaces) {
    if (i.name) out.push_back(*i.name);
  }
  return out;
}

// The candidates that contain `text`, ignoring case; none for an empty text.
std::vector<std::string_view> candidatesContaining(const DeviceIdentity& identity, std::string_view text) {
  std::vector<std::string_view> out;
  if (text.empty()) return out;
  const icu::UnicodeString foldedText = folded(text);
  for (std::string_view candidate : nameCandidates(identity)) {
    if (containsIgnoringCase(candidate, foldedText)) out.push_back(candidate);
  }
  return out;
}

std::string hex4(std::uint16_t value) { return fmt::format("{:04X}", value); }

// MARK: - Tables

constexpr std::string_view usbIDs = "Linux USB ID Repository (usb.ids, systemd copy 2026.11.25)";

std::string fromUSBIDs(std::string_view rest) { return fmt::format("{}: {}", usbIDs, rest); }

Entry row(std::string name, Category category, Match match, Family family, std::string source, std::string note) {
  return {std::move(name), category, std::move(match), family, std::move(source), std::move(note)};
}

Entry serial(std::string name, std::uint16_t vendor, std::uint16_t product, Family family, std::string source,
             std::string note = {}) {
  return row(std::move(name), Category::serialConverter, Match::product(vendor, product), family, std::move(source),
             std::move(note));
}

std::vector<Entry> serialConverterTable() {
  return {
      serial("FTDI FT232R / FT232BM / FT245R (FT232 Serial UART IC)", 0x0403, 0x6001, Family::ftdi,
             fromUSBIDs("\"FT232 Serial (UART) IC\"; FTDI TN_100 (default PIDs)"), "Full speed, 64-byte packets."),
      serial("FTDI FT2232C / FT2232D / FT2232H (dual UART/FIFO)", 0x0403, 0x6010, Family::ftdi,
             fromUSBIDs("\"FT2232C/D/H Dual UART/FIFO IC\""),
             "C/D are full speed (64-byte packets), H is high speed (512-byte packets); the PID doesn't tell them "
             "apart."),
      serial("FTDI FT4232H (quad high-speed UART/FIFO)", 0x0403, 0x6011, Family::ftdi,
             fromUSBIDs("\"FT4232H Quad HS USB-UART/FIFO IC\""), "High speed, 512-byte packets."),
      serial("FTDI FT232H (single high-speed UART/FIFO)", 0x0403, 0x6014, Family::ftdi,
             fromUSBIDs("\"FT232H Single HS USB-UART/FIFO IC\""), "High speed, 512-byte packets."),
      serial("FTDI FT-X series (FT230X, FT231X, FT234XD, FT240X, FT201X …)", 0x0403, 0x6015, Family::ftdi,
             fromUSBIDs("\"Bridge(I2C/SPI/UART/FIFO)\"; FTDI TN_100 (FT-X default PID)"),
             "Full speed, 64-byte packets."),
      serial("Silicon Labs CP210x (single UART)", 0x10C4, 0xEA60, Family::cp210x,
             fromUSBIDs("\"CP210x UART Bridge\"; Silicon Labs AN571")),
      serial("Silicon Labs CP2105 (dual UART)", 0x10C4, 0xEA70, Family::cp210x,
             fromUSBIDs("\"CP2105 Dual UART Bridge\"; Silicon Labs AN571")),
      serial("Silicon Labs CP2108 (quad UART)", 0x10C4, 0xEA71, Family::cp210x,
             fromUSBIDs("\"CP2108 Quad UART Bridge\"; Silicon Labs AN571")),
      serial("Prolific PL2303", 0x067B, 0x2303, Family::pl2303,
             fromUSBIDs("\"PL2303 Serial Port / Mobile Phone Data Cable\""),
             "Several PL2303 chip versions share this PID."),
      serial("WCH CH340", 0x1A86, 0x7523, Family::ch34x, fromUSBIDs("\"CH340 serial converter\"")),
      serial("WCH CH341 (serial mode)", 0x1A86, 0x5523, Family::ch34x,
             fromUSBIDs("\"CH341 in serial mode, usb to serial port converter\"")),
      serial("WCH CH9102", 0x1A86, 0x55D4, Family::other,
             "WCH CH9102 product documentation (PID 0x55D4). Not listed in usb.ids 2026.11.25.",
             "Check its interface classes: if it reports CDC ACM, the CDC decoding applies."),
  };
}

Entry probe(std::string name, Match match, std::string source, std::string note = {}) {
  return row(std::move(name), Category::debugProbe, std::move(match), Family::other, std::move(source),
             std::move(note));
}

Entry bootloader(std::string name, std::uint16_t vendor, std::uint16_t product, std::string source,
                 std::string note = {}) {
  return row(std::move(name), Category::bootloader, Match::product(vendor, product), Family::other,
             std::move(source), std::move(note));
}

std::vector<Entry> probeAndBootloaderTable() {
  const std::string uf2Note = "Mass storage (UF2) plus the PICOBOOT vendor interface; not DFU.";
  std::vector<Entry> table{
      probe("SEGGER J-Link (any SEGGER device)", Match::vendor(0x1366),
            fromUSBIDs("vendor 1366 \"SEGGER\" (lists J-Link 1015, J-Link PLUS 0101)"),
            "Every product of vendor 0x1366 is SEGGER's; the model isn't inferred from the PID."),
      probe("ST-LINK/V2", Match::product(0x0483, 0x3748), fromUSBIDs("\"ST-LINK/V2\"")),
      probe("ST-LINK/V2-1", Match::product(0x0483, 0x374B), fromUSBIDs("\"ST-LINK/V2.1\"")),
      probe("STLINK-V3 (PID 374E)", Match::product(0x0483, 0x374E), fromUSBIDs("\"STLINK-V3\""),
            "OpenOCD stlink_usb names this PID STLINK_V3E."),
      probe("STLINK-V3 (PID 374F)", Match::product(0x0483, 0x374F), fromUSBIDs("\"STLINK-V3\""),
            "OpenOCD stlink_usb names this PID STLINK_V3S."),
      probe("ST-LINK/V2-1 (PID 3752)", Match::product(0x0483, 0x3752), fromUSBIDs("\"ST-LINK/V2.1\""),
            "OpenOCD stlink_usb names this PID STLINK_V2_1_NO_MSD."),
      probe("STLINK-V3 (PID 3753)", Match::product(0x0483, 0x3753), fromUSBIDs("\"STLINK-V3\""),
            "OpenOCD stlink_usb names this PID STLINK_V3_2VCP."),
      probe("CMSIS-DAP debug probe", Match::nameContains("CMSIS-DAP"),
            "Arm CMSIS-DAP documentation: the product string (v1) or interface string (v2) must contain "
            "\"CMSIS-DAP\"",
            "Matched by name, so it covers DAPLink, NXP MCU-Link / LPC-Link2 firmware and others that follow the "
            "rule."),
      probe("ARM mbed (DAPLink interface)", Match::product(0x0D28, 0x0204),
            fromUSBIDs("vendor 0d28 \"NXP\", \"ARM mbed\"")),
      probe("Microchip (Atmel) EDBG: Xplained Pro debugger", Match::product(0x03EB, 0x2111),
            fromUSBIDs("\"Xplained Pro board debugger and programmer\"")),
      probe("Microchip (Atmel) Atmel-ICE", Match::product(0x03EB, 0x2141), fromUSBIDs("\"ICE debugger\"")),
      probe("Espressif USB Serial/JTAG (ESP32-C3 / S3 / C6 / H2 built-in)", Match::product(0x303A, 0x1001),
            "Espressif ESP-IDF documentation, \"USB Serial/JTAG Controller\" (303A:1001). Not listed in usb.ids "
            "2026.11.25.",
            "One interface is CDC ACM (console), one is vendor-specific (JTAG)."),
      bootloader("STM32 system bootloader (DFU mode)", 0x0483, 0xDF11,
                 fromUSBIDs("\"STM Device in DFU Mode\"; ST AN3156 (DfuSe)"),
                 "Uses ST's DfuSe extension (bcdDFUVersion 1.1a)."),
      bootloader("Raspberry Pi RP2040 USB boot (BOOTSEL)", 0x2E8A, 0x0003,
                 "RP2040 datasheet, bootrom chapter (USB PID 0x0003). Not listed in usb.ids 2026.11.25.", uf2Note),
      bootloader("Raspberry Pi RP2350 USB boot (BOOTSEL)", 0x2E8A, 0x000F,
                 "RP2350 datasheet, bootrom chapter (USB PID 0x000F). Not listed in usb.ids 2026.11.25.", uf2Note),
      bootloader("NXP LPC4330 ROM bootloader (DFU mode)", 0x1FC9, 0x000C,
                 fromUSBIDs("\"LPC4330FET180 [ARM Cortex M4 + M0] (device firmware upgrade mode)\"")),
      bootloader("PJRC Teensy HalfKay bootloader", 0x16C0, 0x0478, fromUSBIDs("\"Teensy Halfkay Bootloader\""),
                 "HID-based loader, not DFU."),
      bootloader("Arduino Leonardo bootloader (Caterina)", 0x2341, 0x0036,
                 fromUSBIDs("\"Leonardo Bootloader\"; ArduinoCore-avr boards.txt (leonardo pid.0)"),
                 "The sketch enumerates as 2341:8036."),
      bootloader("Arduino Micro bootloader (Caterina)", 0x2341, 0x0037,
                 "ArduinoCore-avr boards.txt (micro pid.0; sketch 0x8037)"),
      bootloader("Arduino Robot Control bootloader", 0x2341, 0x0038,
                 "ArduinoCore-avr boards.txt (robotControl pid.0; sketch 0x8038)"),
      bootloader("Arduino Robot Motor bootloader", 0x2341, 0x0039,
                 "ArduinoCore-avr boards.txt (robotMotor pid.0; sketch 0x8039)"),
      bootloader("Arduino Esplora bootloader", 0x2341, 0x003C,
                 "ArduinoCore-avr boards.txt (esplora pid.0; sketch 0x803C)"),
      bootloader("Arduino Yún bootloader", 0x2341, 0x0041, "ArduinoCore-avr boards.txt (yun pid.0; sketch 0x8041)"),
  };
  constexpr std::array<std::pair<std::uint16_t, std::string_view>, 15> atmelChips{{
      {0x2FE4, "ATxmega32A4U"},
      {0x2FEE, "atmega8u2"},
      {0x2FEF, "atmega16u2"},
      {0x2FF0, "atmega32u2"},
      {0x2FF1, "at32uc3a3"},
      {0x2FF3, "atmega16u4"},
      {0x2FF4, "atmega32u4"},
      {0x2FF6, "at32uc3b0/1"},
      {0x2FF7, "at90usb82"},
      {0x2FF8, "at32uc3a0/1"},
      {0x2FF9, "at90usb646/647"},
      {0x2FFA, "at90usb162"},
      {0x2FFB, "at90usb AVR"},
      {0x2FFD, "at89c5130/c5131"},
      {0x2FFF, "at89c5132/c51snd1c"},
  }};
  for (const auto& [productID, chip] : atmelChips) table.push_back(KnownDevices::atmelDFUBootloader(productID, chip));
  return table;
}

// MARK: - Findings

// bInterfaceProtocol of a DFU interface.
constexpr std::uint8_t dfuRuntimeProtocol = 1;
constexpr std::uint8_t dfuModeProtocol = 2;

// The number in decimal, or "?" when absent.
std::string numberText(const std::optional<std::int64_t>& number) {
  return number ? fmt::format("{}", *number) : std::string("?");
}

bool isPrimary(const DeviceIdentity::Interface& i) { return !i.alternateSetting || *i.alternateSetting == 0; }

DeviceFinding tableFinding(DeviceFinding::Kind kind, const Entry& entry, std::string evidence) {
  DeviceFinding f;
  f.kind = kind;
  f.title = entry.name;
  f.evidence = std::move(evidence);
  f.source = entry.source;
  f.note = entry.note;
  f.entry = entry;
  return f;
}

DeviceFinding cdcFinding(const DeviceIdentity::Interface& i, const std::vector<std::int64_t>& dataInterfaces) {
  const std::string n = numberText(i.number);
  DeviceFinding f;
  if (i.number) f.interfaces.push_back(*i.number);
  if (i.interfaceSubClass != CDC::abstractControlModelSubclass) {
    std::string subclass = "communications";
    if (i.interfaceSubClass) subclass = CDC::subclassName(*i.interfaceSubClass).value_or(subclass);
    f.kind = DeviceFinding::Kind::cdcOther;
    f.title = fmt::format("CDC {} interface {}", subclass, n);
    f.evidence = fmt::format("Interface {} class 0x02 subclass 0x{:02X}", n, i.interfaceSubClass.value_or(0));
    f.source = "CDC 1.2 Table 4";
    f.note = "Not a serial (ACM) function.";
    return f;
  }
  std::optional<std::int64_t> partner;
  if (i.number) {
    const auto next = std::find_if(dataInterfaces.begin(), dataInterfaces.end(),
                                   [&](std::int64_t d) { return d > *i.number; });
    if (next != dataInterfaces.end()) partner = *next;
  }
  f.kind = DeviceFinding::Kind::cdcACM;
  f.title = fmt::format("CDC ACM serial port (interface {})", n);
  f.evidence =
      fmt::format("Interface {} class 0x02 subclass 0x02 protocol 0x{:02X}", n, i.interfaceProtocol.value_or(0));
  if (dataInterfaces.empty()) {
    f.evidence += "; no CDC Data interface (0x0A) listed";
  } else {
    f.evidence += fmt::format("; CDC Data interface{} {}", dataInterfaces.size() > 1 ? "s" : "",
                              fmt::join(dataInterfaces, ", "));
  }
  f.source = "CDC 1.2 Table 4 (subclass 0x02 Abstract Control Model)";
  if (partner) {
    f.note = fmt::format("Data interface {} is the next CDC Data interface; the Union functional descriptor "
                         "confirms the pairing.",
                         *partner);
    f.interfaces.push_back(*partner);
  }
  return f;
}

DeviceFinding dfuFinding(const DeviceIdentity::Interface& i) {
  const std::string n = numberText(i.number);
  const std::string alt = i.alternateSetting ? fmt::format(" alt {}", *i.alternateSetting) : std::string();
  DeviceFinding f;
  if (i.interfaceProtocol == dfuRuntimeProtocol) {
    f.kind = DeviceFinding::Kind::dfuRuntime;
    f.title = fmt::format("DFU runtime interface {}", n);
    f.note = "The application offers DFU_DETACH to enter DFU mode.";
  } else if (i.interfaceProtocol == dfuModeProtocol) {
    f.kind = DeviceFinding::Kind::dfuMode;
    f.title = fmt::format("DFU mode interface {}{}", n, alt);
    f.note = "The device is in its firmware loader.";
  } else {
    f.kind = DeviceFinding::Kind::dfuMode;
    const std::string protocol = i.interfaceProtocol ? fmt::format("{}", *i.interfaceProtocol) : std::string("?");
    f.title = fmt::format("DFU interface {}{} (protocol {})", n, alt, protocol);
    f.note = "Protocol isn't 1 (runtime) or 2 (DFU mode) as DFU 1.1 defines.";
  }
  f.evidence =
      fmt::format("Interface {}{} class 0xFE subclass 0x01 protocol 0x{:02X}", n, alt, i.interfaceProtocol.value_or(0));
  if (i.name) f.evidence += fmt::format(" \"{}\"", *i.name);
  f.source = "DFU 1.1 §4.2.1 / §4.2.3";
  if (i.number) f.interfaces.push_back(*i.number);
  return f;
}

// MARK: - JSON

template <class T>
void putOptional(JSON& j, const char* key, const std::optional<T>& value) {
  if (value) j[key] = *value;
}

template <class T>
std::optional<T> readOptionalInteger(const json::In& in, std::string_view key) {
  if (auto v = in.optional(key)) return v->integer<T>();
  return std::nullopt;
}

std::optional<std::string> readOptionalText(const json::In& in, std::string_view key) {
  if (auto v = in.optional(key)) return v->string();
  return std::nullopt;
}

// MARK: - Hashes

template <class T>
void addOptional(Hasher& h, const std::optional<T>& value) {
  h.add(value ? 1 : 0);
  if (!value) return;
  if constexpr (std::is_same_v<T, std::string>) {
    h.addText(*value);
  } else if constexpr (std::is_signed_v<T>) {
    h.addSigned(*value);
  } else {
    h.add(*value);
  }
}

void feedInterface(Hasher& h, const DeviceIdentity::Interface& v) {
  addOptional(h, v.number);
  addOptional(h, v.alternateSetting);
  addOptional(h, v.interfaceClass);
  addOptional(h, v.interfaceSubClass);
  addOptional(h, v.interfaceProtocol);
  addOptional(h, v.name);
}

void feedMatch(Hasher& h, const Match& m) {
  h.add(m.rule.index());
  std::visit(
      [&](const auto& rule) {
        using Rule = std::decay_t<decltype(rule)>;
        if constexpr (std::is_same_v<Rule, Match::Product>) {
          h.add(rule.vendor);
          h.add(rule.product);
        } else if constexpr (std::is_same_v<Rule, Match::Vendor>) {
          h.add(rule.vendor);
        } else if constexpr (std::is_same_v<Rule, Match::ProductRange>) {
          h.add(rule.vendor);
          h.add(rule.lowerBound);
          h.add(rule.upperBound);
        } else {
          h.addText(rule.text);
        }
      },
      m.rule);
}

void feedEntry(Hasher& h, const Entry& e) {
  h.addText(e.name);
  h.addText(rawValue(e.category));
  feedMatch(h, e.match);
  h.addText(rawValue(e.family));
  h.addText(e.source);
  h.addText(e.note);
}

}  // namespace

// MARK: - DeviceIdentity

std::string DeviceIdentity::vidPidText() const {
  return fmt::format("{}:{}", vendorID ? hex4(*vendorID) : "????", productID ? hex4(*productID) : "????");
}

JSON DeviceIdentity::Interface::toJSON() const {
  JSON j = JSON::object();
  putOptional(j, "number", number);
  putOptional(j, "alternateSetting", alternateSetting);
  putOptional(j, "interfaceClass", interfaceClass);
  putOptional(j, "interfaceSubClass", interfaceSubClass);
  putOptional(j, "interfaceProtocol", interfaceProtocol);
  putOptional(j, "name", name);
  return j;
}

DeviceIdentity::Interface DeviceIdentity::Interface::fromJSON(const json::In& in) {
  if (!in.isObject()) in.fail(json::JSONError::Kind::typeMismatch, "expected an object");
  Interface i;
  i.number = readOptionalInteger<std::int64_t>(in, "number");
  i.alternateSetting = readOptionalInteger<std::int64_t>(in, "alternateSetting");
  i.interfaceClass = readOptionalInteger<std::uint8_t>(in, "interfaceClass");
  i.interfaceSubClass = readOptionalInteger<std::uint8_t>(in, "interfaceSubClass");
  i.interfaceProtocol = readOptionalInteger<std::uint8_t>(in, "interfaceProtocol");
  i.name = readOptionalText(in, "name");
  return i;
}

JSON DeviceIdentity::toJSON() const {
  JSON j = JSON::object();
  putOptional(j, "vendorID", vendorID);
  putOptional(j, "productID", productID);
  putOptional(j, "manufacturer", manufacturer);
  putOptional(j, "product", product);
  j["interfaces"] = JSON::array();
  for (const auto& i : interfaces) j["interfaces"].push_back(i.toJSON());
  return j;
}

DeviceIdentity DeviceIdentity::fromJSON(const json::In& in) {
  if (!in.isObject()) in.fail(json::JSONError::Kind::typeMismatch, "expected an object");
  DeviceIdentity d;
  d.vendorID = readOptionalInteger<std::uint16_t>(in, "vendorID");
  d.productID = readOptionalInteger<std::uint16_t>(in, "productID");
  d.manufacturer = readOptionalText(in, "manufacturer");
  d.product = readOptionalText(in, "product");
  const json::In list = in["interfaces"];
  if (!list.isArray()) list.fail(json::JSONError::Kind::typeMismatch, "expected an array");
  d.interfaces.reserve(list.size());
  for (std::size_t k = 0; k < list.size(); ++k) d.interfaces.push_back(Interface::fromJSON(list.at(k)));
  return d;
}

// MARK: - KnownDeviceEntry

std::string KnownDeviceEntry::matchDescription() const {
  return std::visit(
      [](const auto& rule) -> std::string {
        using Rule = std::decay_t<decltype(rule)>;
        if constexpr (std::is_same_v<Rule, Match::Product>) {
          return hex4(rule.vendor) + ":" + hex4(rule.product);
        } else if constexpr (std::is_same_v<Rule, Match::Vendor>) {
          return hex4(rule.vendor) + ":*";
        } else if constexpr (std::is_same_v<Rule, Match::ProductRange>) {
          return hex4(rule.vendor) + ":" + hex4(rule.lowerBound) + "–" + hex4(rule.upperBound);
        } else {
          return "name contains \"" + rule.text + "\"";
        }
      },
      match.rule);
}

std::string KnownDeviceEntry::id() const { return name + "|" + matchDescription(); }

bool KnownDeviceEntry::matches(const DeviceIdentity& identity) const {
  return std::visit(
      [&](const auto& rule) -> bool {
        using Rule = std::decay_t<decltype(rule)>;
        if constexpr (std::is_same_v<Rule, Match::Product>) {
          return identity.vendorID == rule.vendor && identity.productID == rule.product;
        } else if constexpr (std::is_same_v<Rule, Match::Vendor>) {
          return identity.vendorID == rule.vendor;
        } else if constexpr (std::is_same_v<Rule, Match::ProductRange>) {
          return identity.vendorID == rule.vendor && identity.productID && *identity.productID >= rule.lowerBound &&
                 *identity.productID <= rule.upperBound;
        } else {
          return !candidatesContaining(identity, rule.text).empty();
        }
      },
      match.rule);
}

std::string_view rawValue(KnownDeviceEntry::Category category) { return categories.rawValue(category); }
std::string_view title(KnownDeviceEntry::Category category) { return categories.title(category); }
const std::vector<KnownDeviceEntry::Category>& allKnownDeviceCategories() {
  static const std::vector<KnownDeviceEntry::Category> all = casesOf(categories);
  return all;
}
JSON toJSON(KnownDeviceEntry::Category category) { return categories.toJSON(category); }
KnownDeviceEntry::Category readKnownDeviceCategory(const json::In& in) { return categories.read(in); }

std::string_view rawValue(KnownDeviceEntry::Family family) { return families.rawValue(family); }
JSON toJSON(KnownDeviceEntry::Family family) { return families.toJSON(family); }
KnownDeviceEntry::Family readKnownDeviceFamily(const json::In& in) { return families.read(in); }

// MARK: - DeviceFinding

std::string DeviceFinding::id() const {
  return fmt::format("{}|{}|{}", rawValue(kind), title, fmt::join(interfaces, ","));
}

std::string_view rawValue(DeviceFinding::Kind kind) { return findingKinds.rawValue(kind); }
const std::vector<DeviceFinding::Kind>& allDeviceFindingKinds() {
  static const std::vector<DeviceFinding::Kind> all = casesOf(findingKinds);
  return all;
}
JSON toJSON(DeviceFinding::Kind kind) { return findingKinds.toJSON(kind); }
DeviceFinding::Kind readDeviceFindingKind(const json::In& in) { return findingKinds.read(in); }

// MARK: - KnownDevices

namespace KnownDevices {

const std::vector<KnownDeviceEntry>& all() {
  static const std::vector<KnownDeviceEntry> table = serialConverterTable();
  return table;
}

const std::vector<KnownDeviceEntry>& probesAndBootloaders() {
  static const std::vector<KnownDeviceEntry> table = probeAndBootloaderTable();
  return table;
}

std::vector<KnownDeviceEntry> matching(const DeviceIdentity& identity, const std::vector<KnownDeviceEntry>& entries) {
  std::vector<KnownDeviceEntry> out;
  for (const auto& entry : entries) {
    if (entry.matches(identity)) out.push_back(entry);
  }
  return out;
}

KnownDeviceEntry atmelDFUBootloader(std::uint16_t productID, std::string_view chip) {
  return row(fmt::format("Microchip (Atmel) DFU bootloader: {}", chip), Category::bootloader,
             Match::product(0x03EB, productID), Family::other, fromUSBIDs(fmt::format("\"{} DFU bootloader\"", chip)),
             "Atmel FLIP-compatible USB DFU bootloader.");
}

}  // namespace KnownDevices

// MARK: - DeviceIdentification

namespace DeviceIdentification {

std::vector<DeviceFinding> serialFindings(const DeviceIdentity& identity) {
  std::vector<std::int64_t> dataInterfaces;
  for (const auto& i : identity.interfaces) {
    if (isPrimary(i) && i.interfaceClass == CDC::dataClass && i.number) dataInterfaces.push_back(*i.number);
  }
  std::vector<DeviceFinding> out;
  for (const auto& i : identity.interfaces) {
    if (isPrimary(i) && i.interfaceClass == CDC::communicationsClass) out.push_back(cdcFinding(i, dataInterfaces));
  }
  for (const auto& entry : KnownDevices::matching(identity, KnownDevices::all())) {
    out.push_back(tableFinding(DeviceFinding::Kind::serialConverter, entry, "VID:PID " + identity.vidPidText()));
  }
  return out;
}

std::vector<DeviceFinding> dfuAndProbeFindings(const DeviceIdentity& identity) {
  std::vector<DeviceFinding> out;
  for (const auto& i : identity.interfaces) {
    if (i.interfaceClass == DFU::interfaceClass && i.interfaceSubClass == DFU::interfaceSubclass) {
      out.push_back(dfuFinding(i));
    }
  }
  for (const auto& entry : KnownDevices::matching(identity, KnownDevices::probesAndBootloaders())) {
    const auto kind =
        entry.category == Category::bootloader ? DeviceFinding::Kind::bootloader : DeviceFinding::Kind::debugProbe;
    std::string evidence;
    if (const auto* rule = std::get_if<Match::NameContains>(&entry.match.rule)) {
      std::vector<std::string> quoted;
      for (std::string_view candidate : candidatesContaining(identity, rule->text)) {
        quoted.push_back(fmt::format("\"{}\"", candidate));
      }
      evidence = fmt::format("String {}", fmt::join(quoted, ", "));
    } else {
      evidence = "VID:PID " + identity.vidPidText();
    }
    out.push_back(tableFinding(kind, entry, std::move(evidence)));
  }
  return out;
}

}  // namespace DeviceIdentification
}  // namespace pollwick

std::size_t std::hash<pollwick::DeviceIdentity::Interface>::operator()(
    const pollwick::DeviceIdentity::Interface& v) const noexcept {
  pollwick::Hasher h;
  pollwick::feedInterface(h, v);
  return h.value();
}

std::size_t std::hash<pollwick::DeviceIdentity>::operator()(const pollwick::DeviceIdentity& v) const noexcept {
  pollwick::Hasher h;
  pollwick::addOptional(h, v.vendorID);
  pollwick::addOptional(h, v.productID);
  pollwick::addOptional(h, v.manufacturer);
  pollwick::addOptional(h, v.product);
  h.add(v.interfaces.size());
  for (const auto& i : v.interfaces) pollwick::feedInterface(h, i);
  return h.value();
}

std::size_t std::hash<pollwick::KnownDeviceEntry::Match>::operator()(
    const pollwick::KnownDeviceEntry::Match& v) const noexcept {
  pollwick::Hasher h;
  pollwick::feedMatch(h, v);
  return h.value();
}

std::size_t std::hash<pollwick::KnownDeviceEntry>::operator()(const pollwick::KnownDeviceEntry& v) const noexcept {
  pollwick::Hasher h;
  pollwick::feedEntry(h, v);
  return h.value();
}

std::size_t std::hash<pollwick::DeviceFinding>::operator()(const pollwick::DeviceFinding& v) const noexcept {
  pollwick::Hasher h;
  h.addText(pollwick::rawValue(v.kind));
  h.addText(v.title);
  h.addText(v.evidence);
  h.addText(v.source);
  h.addText(v.note);
  h.add(v.interfaces.size());
  for (std::int64_t i : v.interfaces) h.addSigned(i);
  h.add(v.entry ? 1 : 0);
  if (v.entry) pollwick::feedEntry(h, *v.entry);
  return h.value();
}
