// Serial adapter traffic: the routing of one transfer (descriptors before
// assumptions, vendor requests by the known-device table), CDC PSTN class
// requests and notifications, and the FTDI and CP210x vendor requests.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "class_decoder_events.hpp"

#include "pollwick/discovery_decoders/serial_decoder.hpp"

namespace pollwick {
namespace serial_decoder_test {

using testing::controlTransfer;
using testing::interfaceOf;
using testing::Kept;
using testing::pipeTransfer;
using Field = ClassDecoding::Field;
using Location = ClassDecoding::Location;
using Basis = ClassDecoding::Basis;

// Interface 0 CDC ACM with interrupt IN 0x83, interface 1 CDC data with bulk
// 0x02 and 0x81, interface 2 vendor specific with interrupt IN 0x84.
CapturedDeviceInfo acmDevice() {
  return testing::deviceWith({
      interfaceOf(0, 0x02, 0x02, 0x01, {{0x83, TransferType::interrupt, 8}}),
      interfaceOf(1, 0x0A, 0x00, 0x00, {{0x02, TransferType::bulk, 64}, {0x81, TransferType::bulk, 64}}),
      interfaceOf(2, 0xFF, 0x00, 0x00, {{0x84, TransferType::interrupt, 8}}),
  });
}

DeviceIdentity identityOf(std::uint16_t vendor, std::uint16_t product) {
  DeviceIdentity identity;
  identity.vendorID = vendor;
  identity.productID = product;
  return identity;
}

const DeviceIdentity ftdi = identityOf(0x0403, 0x6001);
const DeviceIdentity cp210x = identityOf(0x10C4, 0xEA60);

DecodingAssumptions assumeCDC(bool on) {
  DecodingAssumptions a;
  a.classRequestsAsCDC = on;
  a.classRequestsAsDFU = true;  // never consulted here
  return a;
}

std::optional<ClassDecoding> decode(const TransferEvent& e, const CapturedDeviceInfo* device, bool cdc = false,
                                    const DeviceIdentity* identity = nullptr) {
  return SerialDecoder::decode(e, device, identity, assumeCDC(cdc));
}

const Field& row(const ClassDecoding& d, const std::string& name) {
  for (const Field& f : d.fields) {
    if (f.name == name) return f;
  }
  static const Field none{"(none)", "", "", Location::setup, {}};
  ADD_FAILURE() << "no row " << name;
  return none;
}

TransferEvent setLineCoding(std::uint16_t wLength, Bytes bytes, Kept kept = Kept::captured, std::uint8_t request = 0x20) {
  return controlTransfer(11, SetupPacket{static_cast<std::uint8_t>(request == 0x21 ? 0xA1 : 0x21), request, 0, 0,
                                         wLength},
                         std::move(bytes), kept);
}

TEST(CDCRequests, LineCodingOnACapturedInterface) {
  const CapturedDeviceInfo device = acmDevice();
  const auto d = decode(setLineCoding(7, {0x00, 0xC2, 0x01, 0x00, 0x00, 0x00, 0x08}), &device);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->title, "CDC SET_LINE_CODING");
  EXPECT_EQ(d->summary, "SET_LINE_CODING 115200 8N1");
  EXPECT_EQ(d->proto, ClassDecoding::Kind::cdc);
  EXPECT_EQ(d->reference, "PSTN 1.2 §6.3");
  EXPECT_EQ(d->basis, Basis::descriptors("interface 0 class 0x02 subclass 0x02"));
  ASSERT_EQ(d->fields.size(), 9u);
  EXPECT_EQ(d->fields[2].meaning, "Zero");
  EXPECT_EQ(d->fields[3].meaning, "Interface 0");
  const std::vector<Field> payload(d->fields.begin() + 5, d->fields.end());
  const std::vector<Field> expected{
      {"dwDTERate", "115200", "Data terminal rate: 115200 bits per second", Location::payload, {0, 4}},
      {"bCharFormat", "0", "1 stop bit", Location::payload, {4, 5}},
      {"bParityType", "0", "Parity: None", Location::payload, {5, 6}},
      {"bDataBits", "8", "8 data bits", Location::payload, {6, 7}},
  };
  EXPECT_EQ(payload, expected);
  EXPECT_TRUE(d->issues.empty());
}

TEST(CDCRequests, LineCodingIssues) {
  struct Case {
    TransferEvent event;
    std::string summary;
    std::vector<std::string> issues;
    std::size_t rows;
  };
  const std::vector<Case> cases{
      {setLineCoding(8, {0x00, 0xC2, 0x01, 0x00, 0x00, 0x00, 0x08, 0x00}),
       "SET_LINE_CODING 115200 8N1",
       {"wLength is 8; SET_LINE_CODING uses 7."},
       9},
      {setLineCoding(7, {}, Kept::withheld, 0x21),
       "GET_LINE_CODING",
       {"The capture didn't record the data stage bytes."},
       5},
      {setLineCoding(7, {1, 2, 3, 4, 5, 6}, Kept::captured, 0x21),
       "GET_LINE_CODING",
       {"The data stage has 6 bytes; line coding is 7 bytes (PSTN 1.2 Table 17)."},
       5},
      {setLineCoding(7, {0x80, 0x25, 0x00, 0x00, 0x00, 0x05, 0x09}),
       "SET_LINE_CODING 9600 ??1",
       {"The line coding has a reserved or invalid value (PSTN 1.2 Table 17)."},
       9},
  };
  const CapturedDeviceInfo device = acmDevice();
  for (const Case& c : cases) {
    const auto d = decode(c.event, &device);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->summary, c.summary);
    EXPECT_EQ(d->issues, c.issues) << c.summary;
    EXPECT_EQ(d->fields.size(), c.rows) << c.summary;
  }
  const auto invalid = decode(cases[3].event, &device);
  EXPECT_EQ(row(*invalid, "bDataBits").meaning, "Invalid (9; PSTN 1.2 allows 5, 6, 7, 8 or 16)");
  EXPECT_EQ(row(*invalid, "bParityType").meaning, "Parity: Reserved (5)");
}

TEST(CDCRequests, ControlLinesBreakAndOtherCodes) {
  struct Case {
    SetupPacket setup;
    std::string title;
    std::string summary;
    std::string wValue;
    std::string wValueMeaning;
    std::vector<std::string> issues;
  };
  const std::string reserved = "wValue sets reserved bits (PSTN 1.2 Table 18 uses D0 and D1 only).";
  const std::vector<Case> cases{
      {{0x21, 0x22, 0x0003, 0, 0}, "CDC SET_CONTROL_LINE_STATE", "SET_CONTROL_LINE_STATE: DTR on, RTS on", "0x0003",
       "DTR on, RTS on (D0 DTR, D1 RTS / carrier control)", {}},
      {{0x21, 0x22, 0x0005, 0, 0}, "CDC SET_CONTROL_LINE_STATE", "SET_CONTROL_LINE_STATE: DTR on, RTS off", "0x0005",
       "DTR on, RTS off (D0 DTR, D1 RTS / carrier control)", {reserved}},
      {{0x21, 0x23, 0, 0, 0}, "CDC SEND_BREAK", "SEND_BREAK: stop the break", "0", "Break duration: stop the break", {}},
      {{0x21, 0x23, 250, 0, 0}, "CDC SEND_BREAK", "SEND_BREAK: 250 ms", "250", "Break duration: 250 ms", {}},
      {{0x21, 0x23, 0xFFFF, 0, 0}, "CDC SEND_BREAK", "SEND_BREAK: until the next SEND_BREAK with 0", "65535",
       "Break duration: until the next SEND_BREAK with 0", {}},
      {{0x21, 0x02, 1, 0, 2}, "CDC SET_COMM_FEATURE", "SET_COMM_FEATURE", "0x0001", "", {}},
      {{0x21, 0x42, 0, 0, 0}, "CDC class request 0x42", "CDC class request 0x42", "0x0000", "", {}},
  };
  const CapturedDeviceInfo device = acmDevice();
  for (const Case& c : cases) {
    const auto d = decode(controlTransfer(5, c.setup), &device);
    ASSERT_TRUE(d);
    SCOPED_TRACE(c.summary);
    EXPECT_EQ(d->title, c.title);
    EXPECT_EQ(d->summary, c.summary);
    EXPECT_EQ(d->fields[2].value, c.wValue);
    EXPECT_EQ(d->fields[2].meaning, c.wValueMeaning);
    EXPECT_EQ(d->issues, c.issues);
    EXPECT_EQ(d->fields.size(), 5u);
  }
  EXPECT_EQ(decode(controlTransfer(5, cases.back().setup), &device)->fields[1].meaning,
            "Not a CDC 1.2 / PSTN 1.2 request Pollwick decodes");
}

TEST(CDCRequests, RoutingByDescriptorsAndAssumption) {
  const CapturedDeviceInfo device = acmDevice();
  const TransferEvent lineState = controlTransfer(5, SetupPacket{0x21, 0x22, 3, 0, 0});
  const TransferEvent unnamed = controlTransfer(5, SetupPacket{0x21, 0x42, 0, 0, 0});
  const TransferEvent onDataInterface = controlTransfer(5, SetupPacket{0x21, 0x22, 3, 1, 0});
  const TransferEvent unknownInterface = controlTransfer(5, SetupPacket{0x21, 0x22, 3, 5, 0});

  EXPECT_FALSE(decode(lineState, nullptr, false));
  const auto assumed = decode(lineState, nullptr, true);
  ASSERT_TRUE(assumed);
  EXPECT_EQ(assumed->basis, Basis::assumed("class requests are CDC (PSTN) requests"));
  EXPECT_FALSE(decode(unnamed, nullptr, true));
  EXPECT_FALSE(decode(onDataInterface, &device, true));
  EXPECT_TRUE(decode(unknownInterface, &device, true));
  EXPECT_FALSE(decode(unknownInterface, &device, false));
  // Standard requests and class requests to the device are not CDC requests.
  EXPECT_FALSE(decode(controlTransfer(5, SetupPacket{0x20, 0x22, 3, 0, 0}), &device, true));
  EXPECT_FALSE(decode(controlTransfer(5, SetupPacket{0x01, 0x0B, 0, 0, 0}), &device, true));
}

TEST(CDCNotifications, SerialStateAndNetworkConnection) {
  const CapturedDeviceInfo device = acmDevice();
  const auto serialState =
      decode(pipeTransfer(2, 0x83, TransferType::interrupt, {0xA1, 0x20, 0, 0, 0, 0, 2, 0, 3, 0}), &device);
  ASSERT_TRUE(serialState);
  EXPECT_EQ(serialState->title, "CDC SERIAL_STATE");
  EXPECT_EQ(serialState->summary, "SERIAL_STATE: bRxCarrier, bTxCarrier");
  EXPECT_EQ(serialState->reference, "PSTN 1.2 §6.5");
  EXPECT_EQ(serialState->basis, Basis::descriptors("endpoint 0x83 of interface 0 (class 0x02)"));
  ASSERT_EQ(serialState->fields.size(), 13u);
  const std::vector<Field> header{
      {"bmRequestType", "0xA1", "Device-to-host, Class, Interface", Location::payload, {0, 1}},
      {"bNotification", "0x20", "SERIAL_STATE", Location::payload, {1, 2}},
      {"wValue", "0x0000", "", Location::payload, {2, 4}},
      {"wIndex", "0", "Interface 0", Location::payload, {4, 6}},
      {"wLength", "2", "2 bytes of notification data", Location::payload, {6, 8}},
      {"bmUartState", "0x0003", "bRxCarrier, bTxCarrier", Location::payload, {8, 10}},
      {"  D0 bRxCarrier", "1", "DCD: carrier detected", Location::payload, {8, 9}},
      {"  D1 bTxCarrier", "1", "DSR: data set ready", Location::payload, {8, 9}},
  };
  EXPECT_EQ(std::vector<Field>(serialState->fields.begin(), serialState->fields.begin() + 8), header);
  for (std::size_t i = 8; i < 13; ++i) EXPECT_EQ(serialState->fields[i].value, "0");
  EXPECT_EQ(serialState->fields[12].name, "  D6 bOverRun");

  const auto cut = decode(pipeTransfer(2, 0x83, TransferType::interrupt, {0xA1, 0x20, 0, 0, 0, 0, 2, 0, 3}), &device);
  EXPECT_EQ(cut->summary, "SERIAL_STATE");
  EXPECT_EQ(cut->issues, std::vector<std::string>{"SERIAL_STATE carries 2 bytes of UART state; 1 are present."});
  EXPECT_EQ(cut->fields.size(), 5u);

  for (const auto& [wValue, text] : {std::pair{1, "NETWORK_CONNECTION: connected"},
                                     std::pair{0, "NETWORK_CONNECTION: disconnected"}}) {
    const auto d = decode(
        pipeTransfer(2, 0x83, TransferType::interrupt, {0xA1, 0x00, static_cast<std::uint8_t>(wValue), 0, 0, 0, 0, 0}),
        &device);
    EXPECT_EQ(d->summary, text);
  }
  const auto unnamed = decode(pipeTransfer(2, 0x83, TransferType::interrupt, {0xA1, 0x55, 0, 0, 0, 0, 0, 0}), &device);
  EXPECT_EQ(unnamed->title, "CDC notification 0x55");
  EXPECT_EQ(unnamed->summary, "Notification 0x55");
  EXPECT_EQ(unnamed->fields[1].meaning, "Not a notification Pollwick decodes");
}

TEST(CDCNotifications, RoutingByDescriptorsAndAssumption) {
  const CapturedDeviceInfo device = acmDevice();
  const Bytes serialState{0xA1, 0x20, 0, 0, 0, 0, 2, 0, 3, 0};
  const Bytes unnamed{0xA1, 0x55, 0, 0, 0, 0, 0, 0};
  // Without descriptors only named codes on observed interrupt transfers.
  const auto assumed = decode(pipeTransfer(2, 0x85, TransferType::interrupt, serialState), nullptr, true);
  ASSERT_TRUE(assumed);
  EXPECT_EQ(assumed->basis, Basis::assumed("interrupt IN data starting with 0xA1 is a CDC notification"));
  EXPECT_FALSE(decode(pipeTransfer(2, 0x85, TransferType::interrupt, serialState), nullptr, false));
  EXPECT_FALSE(decode(pipeTransfer(2, 0x85, TransferType::interrupt, unnamed), nullptr, true));
  EXPECT_FALSE(decode(pipeTransfer(2, 0x85, TransferType::bulk, serialState), nullptr, true));
  TransferEvent unobservedType = pipeTransfer(2, 0x85, TransferType::interrupt, serialState);
  unobservedType.transferType = Observed<TransferType>::unavailable();
  EXPECT_FALSE(decode(unobservedType, nullptr, true));
  // Under descriptors the transfer type is not examined, only the class.
  EXPECT_TRUE(decode(pipeTransfer(2, 0x83, TransferType::bulk, unnamed), &device, false));
  EXPECT_FALSE(decode(pipeTransfer(2, 0x81, TransferType::bulk, serialState), &device, true));
  EXPECT_FALSE(decode(pipeTransfer(2, 0x84, TransferType::interrupt, serialState), &device, true));
  // An endpoint the descriptors don't know falls back to the assumption.
  EXPECT_TRUE(decode(pipeTransfer(2, 0x85, TransferType::interrupt, serialState), &device, true));
  // Seven bytes, an OUT transfer or another first byte are no notification.
  EXPECT_FALSE(decode(pipeTransfer(2, 0x83, TransferType::interrupt, {0xA1, 0x20, 0, 0, 0, 0, 2}), &device, true));
  EXPECT_FALSE(decode(pipeTransfer(2, 0x03, TransferType::interrupt, serialState), &device, true));
  EXPECT_FALSE(decode(pipeTransfer(2, 0x83, TransferType::interrupt, {0xA0, 0x20, 0, 0, 0, 0, 2, 0, 3, 0}), &device,
                      true));
}

TEST(VendorRequests, RoutedByTheFirstKnownDeviceEntry) {
  const TransferEvent vendor = controlTransfer(8, SetupPacket{0xC0, 0xA1, 0, 0, 2}, {0, 0});
  EXPECT_FALSE(decode(vendor, nullptr));
  const DeviceIdentity unknown = identityOf(0x1234, 0x5678);
  EXPECT_FALSE(decode(vendor, nullptr, false, &unknown));

  const DeviceIdentity ch34x = identityOf(0x1A86, 0x7523);
  const auto wch = decode(vendor, nullptr, false, &ch34x);
  ASSERT_TRUE(wch);
  EXPECT_EQ(wch->title, "CH34x vendor request 0xA1");
  EXPECT_EQ(wch->summary, "Vendor request (undocumented here)");
  EXPECT_EQ(wch->basis, Basis::undocumented());
  EXPECT_EQ(wch->reference, "—");
  EXPECT_EQ(wch->fields[1].meaning, "Vendor-defined");
  EXPECT_EQ(wch->proto, ClassDecoding::Kind::serialConverter);

  // Without a given identity the captured one decides.
  CapturedDeviceInfo captured = acmDevice();
  captured.vendorID = 0x0403;
  captured.productID = 0x6001;
  const auto fromCapture = decode(vendor, &captured);
  ASSERT_TRUE(fromCapture);
  EXPECT_EQ(fromCapture->title, "FTDI vendor request 0xA1");
  // A given identity wins over the captured one.
  EXPECT_EQ(decode(vendor, &captured, false, &ch34x)->title, "CH34x vendor request 0xA1");

  EXPECT_EQ(SerialDecoder::converterFamily(&ftdi), KnownDeviceEntry::Family::ftdi);
  EXPECT_EQ(SerialDecoder::converterFamily(&unknown), std::nullopt);
  EXPECT_EQ(SerialDecoder::converterFamily(nullptr), std::nullopt);
}

struct ConverterCase {
  SetupPacket setup;
  Bytes bytes;
  Kept kept;
  std::string title;
  std::string summary;
  std::string wValueMeaning;  // "*" leaves it unchecked
  std::vector<Field> payload;
  std::vector<std::string> issues;
};

void checkConverterCases(const DeviceIdentity& identity, const std::vector<ConverterCase>& cases) {
  for (const ConverterCase& c : cases) {
    const auto d = decode(controlTransfer(6, c.setup, c.bytes, c.kept), nullptr, false, &identity);
    ASSERT_TRUE(d) << c.title;
    SCOPED_TRACE(c.title + " / " + c.summary);
    EXPECT_EQ(d->title, c.title);
    EXPECT_EQ(d->summary, c.summary);
    if (c.wValueMeaning != "*") {
      EXPECT_EQ(d->fields[2].meaning, c.wValueMeaning);
    }
    EXPECT_EQ(std::vector<Field>(d->fields.begin() + 5, d->fields.end()), c.payload);
    EXPECT_EQ(d->issues, c.issues);
  }
}

TEST(FTDIRequests, NamesAndFields) {
  const auto out = [](std::uint8_t request, std::uint16_t wValue, std::uint16_t wIndex = 0) {
    return SetupPacket{0x40, request, wValue, wIndex, 0};
  };
  const auto in = [](std::uint8_t request, std::uint16_t length) { return SetupPacket{0xC0, request, 0, 0, length}; };
  const std::string lines = " (bit 8/9 enable DTR/RTS, bit 0/1 value)";
  const std::vector<ConverterCase> cases{
      {out(0x00, 1), {}, Kept::captured, "FTDI RESET", "RESET: purge receive buffer", "purge receive buffer", {}, {}},
      {out(0x00, 7), {}, Kept::captured, "FTDI RESET", "RESET: value 7", "value 7", {}, {}},
      {out(0x01, 0x0301), {}, Kept::captured, "FTDI SET_MODEM_CTRL", "SET_MODEM_CTRL: DTR on, RTS off",
       "DTR on, RTS off" + lines, {}, {}},
      {out(0x01, 0x0003), {}, Kept::captured, "FTDI SET_MODEM_CTRL", "SET_MODEM_CTRL: no change",
       "No line changed" + lines, {}, {}},
      {out(0x02, 0, 0x0101), {}, Kept::captured, "FTDI SET_FLOW_CTRL", "SET_FLOW_CTRL: RTS/CTS", "", {}, {}},
      {out(0x02, 0, 0x0701), {}, Kept::captured, "FTDI SET_FLOW_CTRL", "SET_FLOW_CTRL: RTS/CTS, DTR/DSR, XON/XOFF", "",
       {}, {}},
      {out(0x02, 0, 0x0001), {}, Kept::captured, "FTDI SET_FLOW_CTRL", "SET_FLOW_CTRL: none", "", {}, {}},
      {out(0x03, 0x4138), {}, Kept::captured, "FTDI SET_BAUDRATE", "SET_BAUDRATE",
       "Baud rate divisor (encoding depends on the chip; Pollwick doesn't convert it to a rate)", {}, {}},
      {out(0x04, 0x4008), {}, Kept::captured, "FTDI SET_DATA", "SET_DATA: 8 bits, None, 1 stop, break",
       "8 data bits, parity None, 1 stop bit, break on", {}, {}},
      {out(0x04, 0x1D07), {}, Kept::captured, "FTDI SET_DATA", "SET_DATA: 7 bits, Reserved, Reserved stop",
       "7 data bits, parity Reserved, Reserved stop bits", {}, {}},
      {in(0x05, 2), {0x31, 0x60}, Kept::captured, "FTDI GET_MODEM_STATUS", "GET_MODEM_STATUS", "",
       {{"Modem status", "0x31", "CTS, DSR", Location::payload, {0, 1}}}, {}},
      {in(0x05, 2), {0x01, 0x60}, Kept::captured, "FTDI GET_MODEM_STATUS", "GET_MODEM_STATUS", "",
       {{"Modem status", "0x01", "No modem lines set", Location::payload, {0, 1}}}, {}},
      {in(0x05, 2), {}, Kept::withheld, "FTDI GET_MODEM_STATUS", "GET_MODEM_STATUS", "", {}, {}},
      {out(0x09, 0x0110), {}, Kept::captured, "FTDI SET_LATENCY_TIMER", "SET_LATENCY_TIMER: 16 ms",
       "Latency timer 16 ms", {}, {}},
      {in(0x0A, 1), {0x10}, Kept::captured, "FTDI GET_LATENCY_TIMER", "GET_LATENCY_TIMER", "",
       {{"Latency", "0x10", "16 ms", Location::payload, {0, 1}}}, {}},
      {out(0x92, 0), {}, Kept::captured, "FTDI ERASE_EEPROM", "ERASE_EEPROM", "", {}, {}},
      {out(0x08, 0), {}, Kept::captured, "FTDI vendor request 0x08", "Vendor request (undocumented here)", "", {}, {}},
  };
  checkConverterCases(ftdi, cases);

  const auto flow = decode(controlTransfer(6, out(0x02, 0, 0x0101)), nullptr, false, &ftdi);
  EXPECT_EQ(flow->fields[3].meaning, "Flow control: RTS/CTS; low byte is the port");
  const auto port = decode(controlTransfer(6, out(0x00, 0, 0x0002)), nullptr, false, &ftdi);
  EXPECT_EQ(port->fields[3].meaning, "Port index 2 (0 or 1 = first port)");
  EXPECT_EQ(port->reference, "libftdi / ftdi_sio.h");
  EXPECT_EQ(port->basis,
            Basis::vendorDocument("FTDI request names and fields from libftdi and Linux ftdi_sio.h (public open-source "
                                  "drivers; FTDI hasn't published a request specification)"));
  const auto unnamed = decode(controlTransfer(6, out(0x08, 0)), nullptr, false, &ftdi);
  EXPECT_EQ(unnamed->fields[1].meaning, "Vendor-defined");
  EXPECT_EQ(unnamed->basis, Basis::undocumented());
  EXPECT_EQ(unnamed->reference, "—");
}

TEST(CP210xRequests, NamesAndFields) {
  const auto out = [](std::uint8_t request, std::uint16_t wValue, std::uint16_t length = 0) {
    return SetupPacket{0x41, request, wValue, 0, length};
  };
  const std::vector<ConverterCase> cases{
      {out(0x00, 1), {}, Kept::captured, "CP210x IFC_ENABLE", "IFC_ENABLE: enable", "Enable the UART", {}, {}},
      {out(0x00, 0), {}, Kept::captured, "CP210x IFC_ENABLE", "IFC_ENABLE: disable", "Disable the UART", {}, {}},
      {out(0x03, 0x0812), {}, Kept::captured, "CP210x SET_LINE_CTL", "SET_LINE_CTL: 8 data bits, parity Odd, 2 stop bits",
       "8 data bits, parity Odd, 2 stop bits", {}, {}},
      {out(0x03, 0x0855), {}, Kept::captured, "CP210x SET_LINE_CTL",
       "SET_LINE_CTL: 8 data bits, parity Reserved, reserved stop bits", "*", {}, {}},
      {SetupPacket{0xC1, 0x04, 0, 0, 2}, {0x00, 0x08}, Kept::captured, "CP210x GET_LINE_CTL", "GET_LINE_CTL", "*",
       {{"Line control", "0x0800", "8 data bits, parity None, 1 stop bit", Location::payload, {0, 2}}}, {}},
      {SetupPacket{0xC1, 0x04, 0, 0, 2}, {0x00}, Kept::captured, "CP210x GET_LINE_CTL", "GET_LINE_CTL", "*", {}, {}},
      {out(0x05, 1), {}, Kept::captured, "CP210x SET_BREAK", "SET_BREAK: on", "Break on", {}, {}},
      {out(0x05, 0), {}, Kept::captured, "CP210x SET_BREAK", "SET_BREAK: off", "Break off", {}, {}},
      {out(0x07, 0x0202), {}, Kept::captured, "CP210x SET_MHS", "SET_MHS: RTS on",
       "RTS on (bit 8/9 mask DTR/RTS, bit 0/1 value)", {}, {}},
      {out(0x07, 0x0000), {}, Kept::captured, "CP210x SET_MHS", "SET_MHS: no change",
       "No line changed (bit 8/9 mask DTR/RTS, bit 0/1 value)", {}, {}},
      {out(0x1E, 0, 4), {0x00, 0xC2, 0x01, 0x00}, Kept::captured, "CP210x SET_BAUDRATE", "SET_BAUDRATE: 115200", "",
       {{"Baud rate", "115200", "115200 bits per second", Location::payload, {0, 4}}}, {}},
      {out(0x1E, 0, 4), {0x00, 0xC2, 0x01}, Kept::captured, "CP210x SET_BAUDRATE", "SET_BAUDRATE", "", {},
       {"The baud rate is 4 bytes; 3 are present."}},
      {out(0x1E, 0, 4), {}, Kept::withheld, "CP210x SET_BAUDRATE", "SET_BAUDRATE", "", {},
       {"The capture didn't record the data stage bytes."}},
      {SetupPacket{0xC1, 0x1D, 0, 0, 4}, {0x80, 0x25, 0, 0}, Kept::captured, "CP210x GET_BAUDRATE", "GET_BAUDRATE: 9600",
       "", {{"Baud rate", "9600", "9600 bits per second", Location::payload, {0, 4}}}, {}},
      {out(0x19, 0), {}, Kept::captured, "CP210x SET_CHARS", "SET_CHARS", "", {}, {}},
      {out(0xFF, 0), {}, Kept::captured, "CP210x VENDOR_SPECIFIC", "VENDOR_SPECIFIC", "", {}, {}},
      {out(0x17, 0), {}, Kept::captured, "CP210x vendor request 0x17", "Vendor request (undocumented here)", "", {}, {}},
      {out(0x20, 0), {}, Kept::captured, "CP210x vendor request 0x20", "Vendor request (undocumented here)", "", {}, {}},
  };
  checkConverterCases(cp210x, cases);

  const auto named = decode(controlTransfer(6, SetupPacket{0x41, 0x00, 1, 0x0003, 0}), nullptr, false, &cp210x);
  EXPECT_EQ(named->fields[3].meaning, "Interface 3");
  EXPECT_EQ(named->reference, "AN571");
  EXPECT_EQ(named->basis, Basis::vendorDocument("Silicon Labs AN571, CP210x Virtual COM Interface Specification"));
  const auto unnamed = decode(controlTransfer(6, out(0x17, 0)), nullptr, false, &cp210x);
  EXPECT_EQ(unnamed->fields[1].meaning, "Not in AN571");
  EXPECT_EQ(SerialDecoder::cp210xLineControlText(0x0800), "8 data bits, parity None, 1 stop bit");
}

}  // namespace serial_decoder_test
}  // namespace pollwick
