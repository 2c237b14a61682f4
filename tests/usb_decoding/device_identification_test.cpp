#include "pollwick/usb_decoding/device_identification.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "pollwick/core/json.hpp"
#include "pollwick/core/json_impl.hpp"

namespace pollwick {
namespace {
namespace device_identification_tests {

using Interface = DeviceIdentity::Interface;
using Match = KnownDeviceEntry::Match;

Interface interface(std::optional<std::int64_t> number, std::optional<std::int64_t> alternate,
                    std::optional<std::uint8_t> interfaceClass, std::optional<std::uint8_t> subclass,
                    std::optional<std::uint8_t> protocol, std::optional<std::string> name = std::nullopt) {
  return {number, alternate, interfaceClass, subclass, protocol, std::move(name)};
}

DeviceIdentity ids(std::optional<std::uint16_t> vendor, std::optional<std::uint16_t> product) {
  DeviceIdentity d;
  d.vendorID = vendor;
  d.productID = product;
  return d;
}

std::vector<std::string> titles(const std::vector<DeviceFinding>& findings) {
  std::vector<std::string> out;
  for (const auto& f : findings) out.push_back(f.title);
  return out;
}

TEST(KnownDevices, Tables) {
  const auto& serial = KnownDevices::all();
  const auto& probes = KnownDevices::probesAndBootloaders();
  ASSERT_EQ(serial.size(), 12u);
  ASSERT_EQ(probes.size(), 38u);
  std::set<std::string> idsSeen;
  for (const auto& e : serial) {
    EXPECT_EQ(e.category, KnownDeviceEntry::Category::serialConverter) << e.name;
    EXPECT_TRUE(std::holds_alternative<Match::Product>(e.match.rule)) << e.name;
    EXPECT_TRUE(idsSeen.insert(e.id()).second) << e.id();
  }
  for (std::size_t i = 0; i < probes.size(); ++i) {
    const auto& e = probes[i];
    EXPECT_EQ(e.category,
              i < 12 ? KnownDeviceEntry::Category::debugProbe : KnownDeviceEntry::Category::bootloader)
        << e.name;
    EXPECT_EQ(e.family, KnownDeviceEntry::Family::other) << e.name;
    EXPECT_TRUE(idsSeen.insert(e.id()).second) << e.id();
  }
  EXPECT_EQ(serial[0].id(), "FTDI FT232R / FT232BM / FT245R (FT232 Serial UART IC)|0403:6001");
  EXPECT_EQ(serial[0].source,
            "Linux USB ID Repository (usb.ids, systemd copy 2026.11.25): \"FT232 Serial (UART) IC\"; FTDI TN_100 "
            "(default PIDs)");
  EXPECT_EQ(serial[4].name, "FTDI FT-X series (FT230X, FT231X, FT234XD, FT240X, FT201X …)");
  EXPECT_EQ(serial[11].note, "Check its interface classes: if it reports CDC ACM, the CDC decoding applies.");
  EXPECT_EQ(probes[0].matchDescription(), "1366:*");
  EXPECT_EQ(probes[7].matchDescription(), "name contains \"CMSIS-DAP\"");
  EXPECT_EQ(probes[22].name, "Arduino Yún bootloader");
  EXPECT_EQ(probes[23].id(), "Microchip (Atmel) DFU bootloader: ATxmega32A4U|03EB:2FE4");
  EXPECT_EQ(probes[37].id(), "Microchip (Atmel) DFU bootloader: at89c5132/c51snd1c|03EB:2FFF");
  EXPECT_EQ(probes[37].source,
            "Linux USB ID Repository (usb.ids, systemd copy 2026.11.25): \"at89c5132/c51snd1c DFU bootloader\"");
  EXPECT_EQ(probes[37].note, "Atmel FLIP-compatible USB DFU bootloader.");

  const KnownDeviceEntry range{"Range", KnownDeviceEntry::Category::debugProbe,
                               Match::productRange(0x1234, 0x0100, 0x01FF), KnownDeviceEntry::Family::other, "", ""};
  EXPECT_EQ(range.matchDescription(), "1234:0100–01FF");
  EXPECT_TRUE(range.matches(ids(0x1234, 0x0100)));
  EXPECT_TRUE(range.matches(ids(0x1234, 0x01FF)));
  EXPECT_FALSE(range.matches(ids(0x1234, 0x0200)));
  EXPECT_FALSE(range.matches(ids(0x1234, std::nullopt)));
  EXPECT_FALSE(range.matches(ids(0x1235, 0x0150)));

  EXPECT_EQ(title(KnownDeviceEntry::Category::serialConverter), "USB-Serial Converter");
  EXPECT_EQ(title(KnownDeviceEntry::Category::debugProbe), "Debug Probe");
  EXPECT_EQ(rawValue(KnownDeviceEntry::Family::ch34x), "ch34x");
  EXPECT_EQ(rawValue(DeviceFinding::Kind::cdcACM), "cdcACM");
  EXPECT_EQ(allDeviceFindingKinds().size(), 7u);
}

TEST(KnownDevices, Matching) {
  EXPECT_EQ(ids(0x0403, 0x6001).vidPidText(), "0403:6001");
  EXPECT_EQ(ids(std::nullopt, 0x6001).vidPidText(), "????:6001");
  EXPECT_EQ(ids(0x0403, std::nullopt).vidPidText(), "0403:????");

  const auto ftdi = DeviceIdentification::serialFindings(ids(0x0403, 0x6001));
  ASSERT_EQ(ftdi.size(), 1u);
  EXPECT_EQ(ftdi[0].kind, DeviceFinding::Kind::serialConverter);
  EXPECT_EQ(ftdi[0].evidence, "VID:PID 0403:6001");
  EXPECT_EQ(ftdi[0].note, "Full speed, 64-byte packets.");
  ASSERT_TRUE(ftdi[0].entry);
  EXPECT_EQ(ftdi[0].entry->family, KnownDeviceEntry::Family::ftdi);
  EXPECT_EQ(ftdi[0].id(), "serialConverter|FTDI FT232R / FT232BM / FT245R (FT232 Serial UART IC)|");
  EXPECT_EQ(DeviceIdentification::serialFindings(ids(0x1A86, 0x55D4)).at(0).entry->family,
            KnownDeviceEntry::Family::other);
  EXPECT_TRUE(DeviceIdentification::serialFindings(ids(std::nullopt, 0x6001)).empty());

  const auto segger = DeviceIdentification::dfuAndProbeFindings(ids(0x1366, 0x0105));
  ASSERT_EQ(segger.size(), 1u);
  EXPECT_EQ(segger[0].kind, DeviceFinding::Kind::debugProbe);
  EXPECT_EQ(segger[0].title, "SEGGER J-Link (any SEGGER device)");
  EXPECT_EQ(segger[0].evidence, "VID:PID 1366:0105");

  const auto atmel = DeviceIdentification::dfuAndProbeFindings(ids(0x03EB, 0x2FF4));
  ASSERT_EQ(atmel.size(), 1u);
  EXPECT_EQ(atmel[0].kind, DeviceFinding::Kind::bootloader);
  EXPECT_EQ(atmel[0].title, "Microchip (Atmel) DFU bootloader: atmega32u4");
  EXPECT_EQ(atmel[0].source,
            "Linux USB ID Repository (usb.ids, systemd copy 2026.11.25): \"atmega32u4 DFU bootloader\"");
}

TEST(KnownDevices, NameRules) {
  // By product string, in any letter case; never by the manufacturer.
  DeviceIdentity byProduct;
  byProduct.product = "DAPLink cmsis-dap";
  EXPECT_EQ(titles(DeviceIdentification::dfuAndProbeFindings(byProduct)),
            std::vector<std::string>{"CMSIS-DAP debug probe"});
  EXPECT_EQ(DeviceIdentification::dfuAndProbeFindings(byProduct)[0].evidence, "String \"DAPLink cmsis-dap\"");
  DeviceIdentity byManufacturer;
  byManufacturer.manufacturer = "CMSIS-DAP";
  EXPECT_TRUE(DeviceIdentification::dfuAndProbeFindings(byManufacturer).empty());
  // Case folding beyond ASCII.
  const KnownDeviceEntry strasse{"S", KnownDeviceEntry::Category::debugProbe, Match::nameContains("STRASSE"),
                                 KnownDeviceEntry::Family::other, "", ""};
  DeviceIdentity german;
  german.product = "Straße 1";
  EXPECT_TRUE(strasse.matches(german));
  const KnownDeviceEntry empty{"E", KnownDeviceEntry::Category::debugProbe, Match::nameContains(""),
                               KnownDeviceEntry::Family::other, "", ""};
  EXPECT_FALSE(empty.matches(german));

  // A board whose interface name says CMSIS-DAP: the name row first, then
  // the ID row; every candidate that holds the text is quoted.
  DeviceIdentity board = ids(0x0D28, 0x0204);
  board.product = "DAPLink CMSIS-DAP";
  board.interfaces = {interface(0, 0, 0x08, 0x06, 0x50, "Mass storage"),
                      interface(3, 0, 0xFF, 0x00, 0x00, "CMSIS-DAP v2")};
  const auto findings = DeviceIdentification::dfuAndProbeFindings(board);
  EXPECT_EQ(titles(findings), (std::vector<std::string>{"CMSIS-DAP debug probe", "ARM mbed (DAPLink interface)"}));
  EXPECT_EQ(findings[0].evidence, "String \"DAPLink CMSIS-DAP\", \"CMSIS-DAP v2\"");
  EXPECT_EQ(findings[1].evidence, "VID:PID 0D28:0204");
  EXPECT_TRUE(findings[0].interfaces.empty());
}

TEST(DeviceIdentification, CDCFunctions) {
  DeviceIdentity d;
  d.interfaces = {interface(0, 0, 0x02, 0x02, 0x01), interface(1, 0, 0x0A, 0x00, 0x00),
                  interface(3, 0, 0x0A, 0x00, 0x00), interface(2, std::nullopt, 0x02, 0x02, 0x01),
                  interface(4, 1, 0x02, 0x02, 0x01), interface(std::nullopt, 0, 0x02, 0x02, std::nullopt),
                  interface(5, 0, 0x02, std::nullopt, 0x00), interface(6, 0, 0x02, 0x06, 0x00),
                  interface(7, 0, 0x02, 0x0E, 0x00)};
  const auto f = DeviceIdentification::serialFindings(d);
  ASSERT_EQ(f.size(), 6u);  // interface 4 is at alternate setting 1

  EXPECT_EQ(f[0].kind, DeviceFinding::Kind::cdcACM);
  EXPECT_EQ(f[0].title, "CDC ACM serial port (interface 0)");
  EXPECT_EQ(f[0].evidence, "Interface 0 class 0x02 subclass 0x02 protocol 0x01; CDC Data interfaces 1, 3");
  EXPECT_EQ(f[0].source, "CDC 1.2 Table 4 (subclass 0x02 Abstract Control Model)");
  EXPECT_EQ(f[0].note,
            "Data interface 1 is the next CDC Data interface; the Union functional descriptor confirms the pairing.");
  EXPECT_EQ(f[0].interfaces, (std::vector<std::int64_t>{0, 1}));
  EXPECT_EQ(f[0].id(), "cdcACM|CDC ACM serial port (interface 0)|0,1");

  EXPECT_EQ(f[1].title, "CDC ACM serial port (interface 2)");
  EXPECT_EQ(f[1].interfaces, (std::vector<std::int64_t>{2, 3}));

  EXPECT_EQ(f[2].title, "CDC ACM serial port (interface ?)");
  EXPECT_EQ(f[2].evidence, "Interface ? class 0x02 subclass 0x02 protocol 0x00; CDC Data interfaces 1, 3");
  EXPECT_EQ(f[2].note, "");
  EXPECT_TRUE(f[2].interfaces.empty());

  EXPECT_EQ(f[3].kind, DeviceFinding::Kind::cdcOther);
  EXPECT_EQ(f[3].title, "CDC communications interface 5");
  EXPECT_EQ(f[3].evidence, "Interface 5 class 0x02 subclass 0x00");
  EXPECT_EQ(f[3].source, "CDC 1.2 Table 4");
  EXPECT_EQ(f[3].note, "Not a serial (ACM) function.");
  EXPECT_EQ(f[3].interfaces, std::vector<std::int64_t>{5});
  EXPECT_EQ(f[4].title, "CDC Ethernet Networking Control Model interface 6");
  EXPECT_EQ(f[5].title, "CDC communications interface 7");  // an unnamed subclass
  EXPECT_EQ(f[5].evidence, "Interface 7 class 0x02 subclass 0x0E");

  // One data interface, below the communications interface: no partner.
  DeviceIdentity single;
  single.interfaces = {interface(1, 0, 0x0A, 0, 0), interface(2, 0, 0x02, 0x02, 0x01)};
  const auto one = DeviceIdentification::serialFindings(single);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].evidence, "Interface 2 class 0x02 subclass 0x02 protocol 0x01; CDC Data interface 1");
  EXPECT_EQ(one[0].note, "");
  EXPECT_EQ(one[0].interfaces, std::vector<std::int64_t>{2});

  DeviceIdentity lonely;
  lonely.interfaces = {interface(0, 0, 0x02, 0x02, 0x01)};
  EXPECT_EQ(DeviceIdentification::serialFindings(lonely).at(0).evidence,
            "Interface 0 class 0x02 subclass 0x02 protocol 0x01; no CDC Data interface (0x0A) listed");
  EXPECT_TRUE(DeviceIdentification::dfuAndProbeFindings(lonely).empty());
}

TEST(DeviceIdentification, DFUInterfaces) {
  DeviceIdentity d;
  d.interfaces = {interface(0, 2, 0xFE, 0x01, 0x01), interface(1, 1, 0xFE, 0x01, 0x02, "@Internal Flash"),
                  interface(0, std::nullopt, 0xFE, 0x01, std::nullopt), interface(0, 0, 0xFE, 0x01, std::nullopt),
                  interface(std::nullopt, std::nullopt, 0xFE, 0x01, 0x07), interface(2, 0, 0xFE, 0x02, 0x01),
                  interface(3, 0, 0x02, 0x02, 0x01)};
  const auto f = DeviceIdentification::dfuAndProbeFindings(d);
  ASSERT_EQ(f.size(), 5u);
  EXPECT_EQ(f[0].kind, DeviceFinding::Kind::dfuRuntime);
  EXPECT_EQ(f[0].title, "DFU runtime interface 0");
  EXPECT_EQ(f[0].evidence, "Interface 0 alt 2 class 0xFE subclass 0x01 protocol 0x01");
  EXPECT_EQ(f[0].note, "The application offers DFU_DETACH to enter DFU mode.");
  EXPECT_EQ(f[0].source, "DFU 1.1 §4.2.1 / §4.2.3");
  EXPECT_EQ(f[0].interfaces, std::vector<std::int64_t>{0});

  EXPECT_EQ(f[1].kind, DeviceFinding::Kind::dfuMode);
  EXPECT_EQ(f[1].title, "DFU mode interface 1 alt 1");
  EXPECT_EQ(f[1].evidence, "Interface 1 alt 1 class 0xFE subclass 0x01 protocol 0x02 \"@Internal Flash\"");
  EXPECT_EQ(f[1].note, "The device is in its firmware loader.");

  EXPECT_EQ(f[2].kind, DeviceFinding::Kind::dfuMode);
  EXPECT_EQ(f[2].title, "DFU interface 0 (protocol ?)");
  EXPECT_EQ(f[2].evidence, "Interface 0 class 0xFE subclass 0x01 protocol 0x00");
  EXPECT_EQ(f[2].note, "Protocol isn't 1 (runtime) or 2 (DFU mode) as DFU 1.1 defines.");
  EXPECT_EQ(f[3].title, "DFU interface 0 alt 0 (protocol ?)");
  EXPECT_EQ(f[4].title, "DFU interface ? (protocol 7)");
  EXPECT_EQ(f[4].evidence, "Interface ? class 0xFE subclass 0x01 protocol 0x07");
  EXPECT_TRUE(f[4].interfaces.empty());
  EXPECT_EQ(f[4].id(), "dfuMode|DFU interface ? (protocol 7)|");
}

TEST(DeviceIdentity, JSONAndHashes) {
  DeviceIdentity d = ids(0x0483, 0xDF11);
  d.product = "STM32  BOOTLOADER";
  d.interfaces = {interface(0, 0, 0xFE, 0x01, 0x02, "@Internal Flash"), Interface{}};
  const json::Value encoded = d.toJSON();
  EXPECT_EQ(json::write(encoded, {.pretty = false}),
            R"({"interfaces":[{"alternateSetting":0,"interfaceClass":254,"interfaceProtocol":2,)"
            R"("interfaceSubClass":1,"name":"@Internal Flash","number":0},{}],"product":"STM32  BOOTLOADER",)"
            R"("productID":57105,"vendorID":1155})");
  EXPECT_EQ(DeviceIdentity::fromJSON(json::In(encoded)), d);

  const json::Value noInterfaces = json::parse(R"({"vendorID":1})");
  EXPECT_THROW((void)DeviceIdentity::fromJSON(json::In(noInterfaces)), json::JSONFailure);
  const json::Value tooLarge = json::parse(R"({"vendorID":65536,"interfaces":[]})");
  EXPECT_THROW((void)DeviceIdentity::fromJSON(json::In(tooLarge)), json::JSONFailure);
  const json::Value badClass = json::parse(R"({"interfaces":[{"interfaceClass":256}]})");
  EXPECT_THROW((void)DeviceIdentity::fromJSON(json::In(badClass)), json::JSONFailure);

  const json::Value kind = toJSON(DeviceFinding::Kind::dfuMode);
  EXPECT_EQ(readDeviceFindingKind(json::In(kind)), DeviceFinding::Kind::dfuMode);
  const json::Value category = toJSON(KnownDeviceEntry::Category::bootloader);
  EXPECT_EQ(readKnownDeviceCategory(json::In(category)), KnownDeviceEntry::Category::bootloader);
  const json::Value family = toJSON(KnownDeviceEntry::Family::cp210x);
  EXPECT_EQ(readKnownDeviceFamily(json::In(family)), KnownDeviceEntry::Family::cp210x);

  const auto findings = DeviceIdentification::dfuAndProbeFindings(d);
  ASSERT_EQ(findings.size(), 2u);  // the DFU interface, then the STM32 bootloader row
  std::unordered_set<DeviceFinding> set(findings.begin(), findings.end());
  EXPECT_EQ(set.size(), 2u);
  EXPECT_EQ(std::hash<DeviceIdentity>{}(d), std::hash<DeviceIdentity>{}(DeviceIdentity::fromJSON(json::In(encoded))));
  std::unordered_set<KnownDeviceEntry> entries(KnownDevices::probesAndBootloaders().begin(),
                                               KnownDevices::probesAndBootloaders().end());
  EXPECT_EQ(entries.size(), 38u);
}

}  // namespace device_identification_tests
}  // namespace
}  // namespace pollwick
