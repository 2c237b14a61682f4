// Small DFU (DfuSe), CDC ACM, FTDI and CP210x captures, written as USBPcap
// files with their enumeration, imported as the application imports them,
// and decoded: the request names and fields must agree with the DFU, CDC
// and FTDI dissectors of Wireshark (tshark), and the CP210x requests with
// its setup fields. Skipped without tshark, except in CI.

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "external_tools.hpp"
#include "test_paths.hpp"
#include "transfer_builders.hpp"

#include "pollwick/capture_files/capture_import_service.hpp"
#include "pollwick/capture_files/usbpcap_writer.hpp"
#include "pollwick/core/files.hpp"
#include "pollwick/discovery_decoders/class_decoders.hpp"
#include "pollwick/discovery_decoders/dfu_decoder.hpp"
#include "pollwick/usb_decoding/cdc.hpp"

namespace pollwick {
namespace class_decoders_tshark_test {

namespace fs = std::filesystem;

using testing::findProgram;
using testing::runCommand;
using testing::shellQuoted;
using testing::splitText;

using Row = std::map<std::string, std::string>;

std::int64_t number(const std::string& text) { return static_cast<std::int64_t>(std::stoull(text, nullptr, 0)); }

// The transfers of one device, each stamped after the one before.
class DeviceTraffic {
 public:
  explicit DeviceTraffic(std::string key) : key_(std::move(key)) {}

  void control(SetupPacket setup, Bytes data = {}) {
    TransferEvent e = testing::transferAt(0, key_, "Device " + key_);
    e.direction = setup.direction();
    e.transferType = TransferType::control;
    e.endpointAddress = std::uint8_t{static_cast<std::uint8_t>(setup.bmRequestType & 0x80)};
    e.setup = setup;
    add(std::move(e), std::move(data));
  }

  void pipe(std::uint8_t endpoint, TransferType type, Bytes data) {
    TransferEvent e = testing::transferAt(0, key_, "Device " + key_);
    e.direction = (endpoint & 0x80) != 0 ? TransferDirection::deviceToHost : TransferDirection::hostToDevice;
    e.transferType = type;
    e.endpointAddress = endpoint;
    add(std::move(e), std::move(data));
  }

  // GET_DESCRIPTOR of the device and the configuration, then
  // SET_CONFIGURATION 1.
  void enumerate(std::uint16_t vendor, std::uint16_t product, const Bytes& configuration) {
    control({0x80, 6, 0x0100, 0, 18},
            {0x12, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0x40, static_cast<std::uint8_t>(vendor & 0xFF),
             static_cast<std::uint8_t>(vendor >> 8), static_cast<std::uint8_t>(product & 0xFF),
             static_cast<std::uint8_t>(product >> 8), 0x00, 0x01, 0x00, 0x00, 0x00, 0x01});
    control({0x80, 6, 0x0200, 0, static_cast<std::uint16_t>(configuration.size())}, configuration);
    control({0x00, 9, 1, 0, 0});
  }

  std::vector<TransferEvent> events;

 private:
  void add(TransferEvent e, Bytes data) {
    e.id = next_;
    e.timestamp = 0.01 * static_cast<double>(next_);
    ++next_;
    const auto length = static_cast<std::int64_t>(data.size());
    e.actualLength = length;
    e.payload = PayloadState::captured(std::move(data), length);
    e.status = CompletionStatus::success;
    events.push_back(std::move(e));
  }

  std::string key_;
  std::uint64_t next_ = 1;
};

Bytes configuration(std::initializer_list<Bytes> parts) {
  Bytes out{0x09, 0x02, 0, 0, 0, 0x01, 0x00, 0x80, 0x32};
  std::uint8_t interfaces = 0;
  for (const Bytes& part : parts) {
    if (part.size() > 1 && part[1] == 0x04 && part[3] == 0) ++interfaces;
    out.insert(out.end(), part.begin(), part.end());
  }
  out[2] = static_cast<std::uint8_t>(out.size() & 0xFF);
  out[3] = static_cast<std::uint8_t>(out.size() >> 8);
  out[4] = interfaces;
  return out;
}

Bytes interfaceDescriptor(std::uint8_t number, std::uint8_t endpoints, std::uint8_t cls, std::uint8_t subclass,
                          std::uint8_t protocol) {
  return {0x09, 0x04, number, 0x00, endpoints, cls, subclass, protocol, 0x00};
}

Bytes endpointDescriptor(std::uint8_t address, std::uint8_t attributes, std::uint16_t size) {
  return {0x07, 0x05, address, attributes, static_cast<std::uint8_t>(size & 0xFF), static_cast<std::uint8_t>(size >> 8),
          attributes == 3 ? std::uint8_t{0x10} : std::uint8_t{0x00}};
}

// A DfuSe bootloader in DFU mode, under an ID tshark's DFU dissector takes
// (1D50:6017).
std::vector<TransferEvent> dfuTraffic() {
  DeviceTraffic d("dfu");
  d.enumerate(0x1D50, 0x6017,
              configuration({interfaceDescriptor(0, 0, 0xFE, 0x01, 0x02),
                             {0x09, 0x21, 0x0B, 0xFF, 0x00, 0x00, 0x08, 0x1A, 0x01}}));
  d.control({0xA1, 3, 0, 0, 6}, {0x00, 0x64, 0x00, 0x00, 0x02, 0x00});
  d.control({0x21, 1, 0, 0, 5}, {0x21, 0x00, 0x00, 0x00, 0x08});
  d.control({0xA1, 3, 0, 0, 6}, {0x00, 0x00, 0x00, 0x00, 0x04, 0x00});
  d.control({0x21, 1, 2, 0, 16}, Bytes(16, 0x5A));
  d.control({0xA1, 3, 0, 0, 6}, {0x07, 0x10, 0x00, 0x00, 0x0A, 0x00});
  d.control({0x21, 4, 0, 0, 0});
  d.control({0xA1, 5, 0, 0, 1}, {0x02});
  d.control({0xA1, 2, 3, 0, 8}, Bytes(8, 0x11));
  d.control({0x21, 6, 0, 0, 0});
  d.control({0x21, 1, 3, 0, 0});
  d.control({0x21, 0, 1000, 0, 0});
  return std::move(d.events);
}

// A CDC ACM function (communications interface 0 with interrupt IN 0x83,
// data interface 1 with bulk 0x02 and 0x81).
std::vector<TransferEvent> acmTraffic() {
  DeviceTraffic d("acm");
  d.enumerate(0x2E8A, 0x000A,
              configuration({interfaceDescriptor(0, 1, 0x02, 0x02, 0x01),
                             {0x05, 0x24, 0x00, 0x20, 0x01},
                             {0x05, 0x24, 0x01, 0x00, 0x01},
                             {0x04, 0x24, 0x02, 0x06},
                             {0x05, 0x24, 0x06, 0x00, 0x01},
                             endpointDescriptor(0x83, 3, 8),
                             interfaceDescriptor(1, 2, 0x0A, 0x00, 0x00),
                             endpointDescriptor(0x02, 2, 64),
                             endpointDescriptor(0x81, 2, 64)}));
  d.control({0x21, 0x20, 0, 0, 7}, {0x00, 0xC2, 0x01, 0x00, 0x00, 0x00, 0x08});
  d.control({0xA1, 0x21, 0, 0, 7}, {0x80, 0x25, 0x00, 0x00, 0x02, 0x02, 0x07});
  d.control({0x21, 0x22, 0x0003, 0, 0});
  d.control({0x21, 0x23, 250, 0, 0});
  d.pipe(0x83, TransferType::interrupt, {0xA1, 0x20, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x03, 0x00});
  d.pipe(0x02, TransferType::bulk, {'A', 'T', '\r'});
  return std::move(d.events);
}

// An FTDI FT232R (0403:6001), one vendor-specific interface.
std::vector<TransferEvent> ftdiTraffic() {
  DeviceTraffic d("ftdi");
  d.enumerate(0x0403, 0x6001,
              configuration({interfaceDescriptor(0, 2, 0xFF, 0xFF, 0xFF), endpointDescriptor(0x81, 2, 64),
                             endpointDescriptor(0x02, 2, 64)}));
  d.control({0x40, 0x00, 0, 1, 0});
  d.control({0x40, 0x00, 1, 1, 0});
  d.control({0x40, 0x01, 0x0301, 1, 0});
  d.control({0x40, 0x02, 0, 0x0101, 0});
  d.control({0x40, 0x03, 0x001A, 1, 0});
  d.control({0x40, 0x04, 0x4008, 1, 0});
  d.control({0x40, 0x04, 0x1207, 1, 0});
  d.control({0x40, 0x09, 16, 1, 0});
  d.control({0xC0, 0x0A, 0, 1, 1}, {0x10});
  d.control({0xC0, 0x05, 0, 1, 2}, {0x31, 0x60});
  return std::move(d.events);
}

// A Silicon Labs CP2102 (10C4:EA60).
std::vector<TransferEvent> cp210xTraffic() {
  DeviceTraffic d("cp210x");
  d.enumerate(0x10C4, 0xEA60,
              configuration({interfaceDescriptor(0, 2, 0xFF, 0x00, 0x00), endpointDescriptor(0x81, 2, 64),
                             endpointDescriptor(0x01, 2, 64)}));
  d.control({0x41, 0x00, 1, 0, 0});
  d.control({0x41, 0x1E, 0, 0, 4}, {0x00, 0xC2, 0x01, 0x00});
  d.control({0x41, 0x03, 0x0800, 0, 0});
  d.control({0x41, 0x07, 0x0303, 0, 0});
  d.control({0xC1, 0x1D, 0, 0, 4}, {0x00, 0xC2, 0x01, 0x00});
  d.control({0x41, 0x17, 0, 0, 0});
  return std::move(d.events);
}

class ClassDecodersTshark : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!findProgram("tshark")) {
      POLLWICK_SKIP_FOR_WANT("tshark (Wireshark) is not installed; the cross-check needs it.");
    }
    ASSERT_FALSE(home_.path().empty());
  }

  // Writes the events as a USBPcap file, imports it and keeps tshark's
  // setup-stage and completion rows.
  void capture(const std::vector<TransferEvent>& events, const std::vector<std::string>& fields) {
    file_ = home_.path() / "classes.pcapng";
    const Bytes bytes = USBPcapWriter::write(events, "class decoders");
    writeFileAtomically(file_, bytes);
    imported_ = CaptureImportService::importFileNow(file_, CaptureImportLimits::standard()).events;
    devices_ = CaptureDeviceContext::devices(imported_);

    std::vector<std::string> all{"frame.number", "usb.device_address", "usb.control_stage", "usb.transfer_type",
                                 "usb.endpoint_address", "usb.request_in", "usb.bmRequestType", "usb.setup.bRequest",
                                 "usb.setup.wValue", "usb.setup.wIndex", "usb.setup.wLength"};
    all.insert(all.end(), fields.begin(), fields.end());
    std::string options = "-T fields -E separator=/t -E occurrence=a -E aggregator=,";
    for (const std::string& f : all) options += " -e " + f;
    const std::string home = shellQuoted(home_.path().string());
    const auto [output, status] = runCommand("HOME=" + home + " XDG_CONFIG_HOME=" + home + " tshark -n -r " +
                                             shellQuoted(file_.string()) + " " + options + " 2>/dev/null");
    ASSERT_EQ(status, 0);
    rows_.clear();
    for (const std::string& line : splitText(output, '\n')) {
      if (line.empty()) continue;
      const std::vector<std::string> values = splitText(line, '\t');
      ASSERT_EQ(values.size(), all.size()) << line;
      Row row;
      for (std::size_t k = 0; k < all.size(); ++k) row[all[k]] = values[k];
      rows_.push_back(std::move(row));
    }
  }

  // tshark's names for the values of `field`, by frame number: the label
  // of the dissection tree ("Command: Get Status (3)") without the field's
  // title and the number.
  std::map<std::string, std::string> valueNames(const std::string& field) const {
    const std::string home = shellQuoted(home_.path().string());
    const auto [output, status] =
        runCommand("HOME=" + home + " XDG_CONFIG_HOME=" + home + " tshark -n -r " + shellQuoted(file_.string()) +
                   " -Y " + field + " -T pdml 2>/dev/null");
    EXPECT_EQ(status, 0);
    auto attribute = [](const std::string& line, const std::string& name) {
      const std::string start = " " + name + "=\"";
      const std::size_t at = line.find(start);
      if (at == std::string::npos) return std::string();
      const std::size_t from = at + start.size();
      return line.substr(from, line.find('"', from) - from);
    };
    std::map<std::string, std::string> out;
    std::string frame;
    for (const std::string& line : splitText(output, '\n')) {
      if (line.find("name=\"frame.number\"") != std::string::npos) frame = attribute(line, "show");
      if (line.find("name=\"" + field + "\"") == std::string::npos) continue;
      const std::string label = attribute(line, "showname");
      const std::size_t from = label.find(": ");
      const std::size_t to = label.rfind(" (");
      EXPECT_TRUE(from != std::string::npos && to != std::string::npos && to > from) << line;
      if (from == std::string::npos || to == std::string::npos || to <= from) continue;
      out[frame] = label.substr(from + 2, to - from - 2);
    }
    return out;
  }

  // Our imported control transfers paired with tshark's setup rows (and the
  // completion rows that answer them), in capture order.
  struct Pair {
    const TransferEvent* event;
    const Row* request;
    const Row* completion;
  };
  std::vector<Pair> controlPairs() const {
    std::map<std::string, const Row*> completions;
    std::vector<const Row*> requests;
    for (const Row& row : rows_) {
      if (row.at("usb.transfer_type") != "0x02") continue;
      if (row.at("usb.control_stage") == "0") requests.push_back(&row);
      if (row.at("usb.control_stage") == "3") completions[row.at("usb.request_in")] = &row;
    }
    std::vector<Pair> pairs;
    std::size_t next = 0;
    for (const TransferPointer& e : imported_) {
      if (!e->setup) continue;
      EXPECT_LT(next, requests.size());
      if (next >= requests.size()) break;
      const Row* request = requests[next++];
      const auto found = completions.find(request->at("frame.number"));
      pairs.push_back({e.get(), request, found == completions.end() ? nullptr : found->second});
    }
    EXPECT_EQ(next, requests.size());
    return pairs;
  }

  // The device information of an imported transfer's device.
  const CapturedDeviceInfo* deviceOf(const TransferEvent& e) const {
    const auto found = devices_.find(e.deviceKey.str());
    return found == devices_.end() ? nullptr : &found->second;
  }

  std::vector<ClassDecoding> decode(const TransferEvent& e) const {
    return ClassDecoders::decode(e, deviceOf(e), nullptr, DecodingAssumptions{});
  }

  testing::TemporaryFolder home_{"pollwick-class-decoders-tshark-"};
  fs::path file_;
  std::vector<TransferPointer> imported_;
  std::map<std::string, CapturedDeviceInfo> devices_;
  std::vector<Row> rows_;
};

// tshark's rows that carry `field`, outside the completion stage: one per
// request (the setup stage, or the data stage of an OUT request with data).
std::vector<const Row*> requestRows(const std::vector<Row>& rows, const std::string& field) {
  std::vector<const Row*> out;
  for (const Row& row : rows) {
    if (!row.at(field).empty() && row.at("usb.control_stage") != "3") out.push_back(&row);
  }
  return out;
}

// tshark's completion rows by the frame of their setup stage.
std::map<std::string, const Row*> completions(const std::vector<Row>& rows) {
  std::map<std::string, const Row*> out;
  for (const Row& row : rows) {
    if (row.at("usb.control_stage") == "3") out[row.at("usb.request_in")] = &row;
  }
  return out;
}

const ClassDecoding::Field& field(const ClassDecoding& d, const std::string& name) {
  for (const ClassDecoding::Field& f : d.fields) {
    if (f.name == name) return f;
  }
  static const ClassDecoding::Field none;
  ADD_FAILURE() << d.title << " has no row " << name;
  return none;
}

std::string spaced(std::string text) {
  std::replace(text.begin(), text.end(), '_', ' ');
  return text;
}

TEST_F(ClassDecodersTshark, DFURequestsAndReplies) {
  capture(dfuTraffic(), {"usbdfu.command", "usbdfu.interface", "usbdfu.length", "usbdfu.block_number",
                         "usbdfu.timeout", "usbdfu.status", "usbdfu.poll_timeout", "usbdfu.state", "usbdfu.iString"});
  const std::vector<const Row*> commands = requestRows(rows_, "usbdfu.command");
  const std::map<std::string, const Row*> replies = completions(rows_);
  // tshark names the requests in words; these are the names DFU 1.1 gives
  // them.
  const std::map<std::string, std::string> dfuNames{
      {"Detach", "DFU_DETACH"},       {"Download", "DFU_DNLOAD"},        {"Upload", "DFU_UPLOAD"},
      {"Get Status", "DFU_GETSTATUS"}, {"Clear Status", "DFU_CLRSTATUS"}, {"Get State", "DFU_GETSTATE"},
      {"Abort", "DFU_ABORT"},
  };
  const std::map<std::string, std::string> commandNames = valueNames("usbdfu.command");
  std::set<std::string> namesSeen;
  std::vector<std::pair<const TransferEvent*, ClassDecoding>> ours;
  for (const TransferPointer& e : imported_) {
    for (ClassDecoding& d : decode(*e)) ours.emplace_back(e.get(), std::move(d));
  }
  ASSERT_EQ(ours.size(), commands.size());
  ASSERT_EQ(ours.size(), 11u);
  int statusReplies = 0;
  for (std::size_t i = 0; i < ours.size(); ++i) {
    const auto& [event, d] = ours[i];
    const Row& row = *commands[i];
    SCOPED_TRACE(fmt::format("frame {}: {}", row.at("frame.number"), d.summary));
    const SetupPacket& setup = *event->setup;
    EXPECT_EQ(d.proto, ClassDecoding::Kind::dfu);
    EXPECT_EQ(d.basis, ClassDecoding::Basis::descriptors("interface 0 class 0xFE subclass 0x01 protocol 0x02"));
    EXPECT_EQ(number(row.at("usbdfu.command")), setup.bRequest);
    const auto theirs = commandNames.find(row.at("frame.number"));
    ASSERT_NE(theirs, commandNames.end());
    ASSERT_TRUE(dfuNames.contains(theirs->second)) << theirs->second;
    EXPECT_EQ(d.title, dfuNames.at(theirs->second));
    namesSeen.insert(theirs->second);
    EXPECT_EQ(number(row.at("usbdfu.interface")), setup.wIndex);
    EXPECT_EQ(number(row.at("usbdfu.length")), setup.wLength);
    if (setup.bRequest == 0) {
      EXPECT_EQ(field(d, "wValue").value, row.at("usbdfu.timeout") + " ms");
    }
    if (setup.bRequest == 1 || setup.bRequest == 2) {
      EXPECT_EQ(field(d, "wValue").value, row.at("usbdfu.block_number"));
    }
    if (setup.bRequest == 3) {
      // The reply answers the setup stage, which is this row for an IN request.
      const Row& reply = *replies.at(row.at("frame.number"));
      ++statusReplies;
      EXPECT_EQ(number(field(d, "bStatus").value), number(reply.at("usbdfu.status")));
      EXPECT_EQ(field(d, "bwPollTimeout").value, reply.at("usbdfu.poll_timeout") + " ms");
      EXPECT_EQ(field(d, "bState").value, reply.at("usbdfu.state"));
      EXPECT_EQ(field(d, "iString").value, reply.at("usbdfu.iString"));
    }
    if (setup.bRequest == 5) {
      EXPECT_EQ(field(d, "bState").value, replies.at(row.at("frame.number"))->at("usbdfu.state"));
    }
  }
  EXPECT_EQ(statusReplies, 3);
  EXPECT_EQ(namesSeen.size(), dfuNames.size());  // every request was named
  // The imported configuration announces DfuSe, so block 0 is a command.
  EXPECT_EQ(ours[1].second.summary, "DfuSe Set Address Pointer");
  EXPECT_EQ(field(ours[1].second, "Address").value, "0x08000000");
}

TEST_F(ClassDecodersTshark, CDCRequestsAndNotifications) {
  capture(acmTraffic(), {"_ws.col.Info", "usbcom.control.request_code", "usbcom.control.value",
                         "usbcom.control.index", "usbcom.control.length", "usbcom.control.payload",
                         "usbcom.interrupt.notification_code", "usbcom.interrupt.payload"});
  const std::vector<const Row*> requests = requestRows(rows_, "usbcom.control.request_code");
  const std::map<std::string, const Row*> replies = completions(rows_);
  std::vector<std::pair<const TransferEvent*, ClassDecoding>> ours;
  const TransferEvent* notification = nullptr;
  for (const TransferPointer& e : imported_) {
    std::vector<ClassDecoding> decodings = decode(*e);
    if (!e->setup && !decodings.empty()) notification = e.get();
    if (e->setup) {
      for (ClassDecoding& d : decodings) ours.emplace_back(e.get(), std::move(d));
    }
  }
  ASSERT_EQ(ours.size(), requests.size());
  ASSERT_EQ(ours.size(), 4u);
  for (std::size_t i = 0; i < ours.size(); ++i) {
    const auto& [event, d] = ours[i];
    const Row& row = *requests[i];
    SCOPED_TRACE(fmt::format("frame {}: {}", row.at("frame.number"), row.at("_ws.col.Info")));
    const SetupPacket& setup = *event->setup;
    EXPECT_EQ(d.basis, ClassDecoding::Basis::descriptors("interface 0 class 0x02 subclass 0x02"));
    EXPECT_EQ(number(row.at("usbcom.control.request_code")), setup.bRequest);
    // "SET LINE CODING Request" for our "CDC SET_LINE_CODING".
    EXPECT_EQ(row.at("_ws.col.Info"), spaced(d.title.substr(4)) + " Request");
    EXPECT_EQ(number(row.at("usbcom.control.value")), setup.wValue);
    EXPECT_EQ(number(row.at("usbcom.control.index")), setup.wIndex);
    EXPECT_EQ(number(row.at("usbcom.control.length")), setup.wLength);
    if (setup.bRequest == 0x20 || setup.bRequest == 0x21) {
      // The line coding rows were read from the bytes tshark shows.
      const std::string payload =
          setup.bRequest == 0x20 ? row.at("usbcom.control.payload")
                                 : replies.at(row.at("frame.number"))->at("usbcom.control.payload");
      const auto rate = static_cast<std::uint32_t>(number(field(d, "dwDTERate").value));
      EXPECT_EQ(payload, fmt::format("{:02x}{:02x}{:02x}{:02x}{:02x}{:02x}{:02x}", rate & 0xFF, (rate >> 8) & 0xFF,
                                     (rate >> 16) & 0xFF, rate >> 24, number(field(d, "bCharFormat").value),
                                     number(field(d, "bParityType").value), number(field(d, "bDataBits").value)));
    }
  }
  EXPECT_EQ(ours[0].second.summary, "SET_LINE_CODING 115200 8N1");
  EXPECT_EQ(ours[1].second.summary, "GET_LINE_CODING 9600 7E2");

  const std::vector<const Row*> notifications = requestRows(rows_, "usbcom.interrupt.notification_code");
  ASSERT_EQ(notifications.size(), 1u);
  ASSERT_NE(notification, nullptr);
  const ClassDecoding d = decode(*notification).at(0);
  EXPECT_EQ(d.basis, ClassDecoding::Basis::descriptors("endpoint 0x83 of interface 0 (class 0x02)"));
  EXPECT_EQ(notifications[0]->at("_ws.col.Info"), spaced(d.title.substr(4)));
  EXPECT_EQ(number(notifications[0]->at("usbcom.interrupt.notification_code")),
            number(field(d, "bNotification").value));
  EXPECT_EQ(d.summary, "SERIAL_STATE: bRxCarrier, bTxCarrier");
}

TEST_F(ClassDecodersTshark, FTDIRequests) {
  capture(ftdiTraffic(),
          {"_ws.col.Info", "ftdi-ft.bRequest", "ftdi-ft.lValue", "ftdi-ft.lValue.b0", "ftdi-ft.lValue.b1",
           "ftdi-ft.hValue.b0", "ftdi-ft.hValue.b1", "ftdi-ft.hValue.parity", "ftdi-ft.hValue.b4",
           "ftdi-ft.hValue.b6", "ftdi-ft.hIndex.b0", "ftdi-ft.hIndex.b1", "ftdi-ft.hIndex.b2", "ftdi-ft.lIndex",
           "ftdi-ft.latency_time", "ftdi-ft.modem_status.b4", "ftdi-ft.modem_status.b5", "ftdi-ft.modem_status.b6",
           "ftdi-ft.modem_status.b7"});
  // tshark's request names and ours.
  const std::map<std::string, std::string> names{
      {"Reset", "RESET"},           {"ModemCtrl", "SET_MODEM_CTRL"},       {"SetFlowCtrl", "SET_FLOW_CTRL"},
      {"SetBaudRate", "SET_BAUDRATE"}, {"SetData", "SET_DATA"},            {"SetLatTimer", "SET_LATENCY_TIMER"},
      {"GetLatTimer", "GET_LATENCY_TIMER"}, {"GetModemStat", "GET_MODEM_STATUS"}};
  const std::map<std::string, const Row*> replies = completions(rows_);
  std::vector<const Row*> requests;
  for (const Row& row : rows_) {
    if (!row.at("ftdi-ft.bRequest").empty() && row.at("usb.control_stage") == "0") requests.push_back(&row);
  }
  const auto joined = [](const std::vector<std::string>& parts) { return fmt::format("{}", fmt::join(parts, ", ")); };
  std::size_t next = 0;
  for (const TransferPointer& e : imported_) {
    if (!e->setup || e->setup->requestType() != 2) continue;
    ASSERT_LT(next, requests.size());
    const Row& row = *requests[next++];
    const std::vector<ClassDecoding> decodings = decode(*e);
    ASSERT_EQ(decodings.size(), 1u);
    const ClassDecoding& d = decodings[0];
    SCOPED_TRACE(fmt::format("frame {}: {}", row.at("frame.number"), row.at("_ws.col.Info")));
    const SetupPacket& setup = *e->setup;
    EXPECT_EQ(number(row.at("ftdi-ft.bRequest")), setup.bRequest);
    const std::string theirName = row.at("_ws.col.Info").substr(std::string("FTDI FT Request: ").size());
    EXPECT_EQ("FTDI " + names.at(theirName), d.title);
    // tshark reads the low byte of wIndex as the port except where it
    // carries flow control or baud rate bits.
    if (setup.bRequest != 2 && setup.bRequest != 3) {
      EXPECT_EQ(field(d, "wIndex").meaning,
                fmt::format("Port index {} (0 or 1 = first port)", number(row.at("ftdi-ft.lIndex"))));
    }
    // Flags print as "1" or "0x01".
    const auto on = [&](const char* name) { return !row.at(name).empty() && number(row.at(name)) != 0; };
    switch (setup.bRequest) {
      case 0x01: {
        std::vector<std::string> parts;
        if (on("ftdi-ft.hValue.b0")) parts.push_back(on("ftdi-ft.lValue.b0") ? "DTR on" : "DTR off");
        if (on("ftdi-ft.hValue.b1")) parts.push_back(on("ftdi-ft.lValue.b1") ? "RTS on" : "RTS off");
        EXPECT_EQ(d.summary, "SET_MODEM_CTRL: " + joined(parts));
        break;
      }
      case 0x02: {
        std::vector<std::string> modes;
        if (on("ftdi-ft.hIndex.b0")) modes.push_back("RTS/CTS");
        if (on("ftdi-ft.hIndex.b1")) modes.push_back("DTR/DSR");
        if (on("ftdi-ft.hIndex.b2")) modes.push_back("XON/XOFF");
        EXPECT_EQ(d.summary, "SET_FLOW_CTRL: " + joined(modes));
        break;
      }
      case 0x04: {
        const std::vector<std::string> parities{"None", "Odd", "Even", "Mark", "Space"};
        const std::vector<std::string> stops{"1", "2"};  // tshark reads bit 12 alone
        EXPECT_EQ(d.summary, fmt::format("SET_DATA: {} bits, {}, {} stop{}", number(row.at("ftdi-ft.lValue")),
                                         parities.at(number(row.at("ftdi-ft.hValue.parity"))),
                                         stops.at(number(row.at("ftdi-ft.hValue.b4"))),
                                         on("ftdi-ft.hValue.b6") ? ", break" : ""));
        break;
      }
      case 0x09: EXPECT_EQ(d.summary, "SET_LATENCY_TIMER: " + row.at("ftdi-ft.lValue") + " ms"); break;
      case 0x0A:
        EXPECT_EQ(field(d, "Latency").meaning, replies.at(row.at("frame.number"))->at("ftdi-ft.latency_time") + " ms");
        break;
      case 0x05: {
        const Row& reply = *replies.at(row.at("frame.number"));
        std::vector<std::string> lines;
        for (const auto& [bit, name] : {std::pair{"b4", "CTS"}, {"b5", "DSR"}, {"b6", "RI"}, {"b7", "DCD"}}) {
          const std::string& flag = reply.at(std::string("ftdi-ft.modem_status.") + bit);
          if (!flag.empty() && number(flag) != 0) lines.emplace_back(name);
        }
        EXPECT_EQ(field(d, "Modem status").meaning, joined(lines));
        break;
      }
      default: break;
    }
  }
  EXPECT_EQ(next, requests.size());
  EXPECT_EQ(next, 10u);
}

// tshark has no CP210x dissector: the setup fields and data stages it
// shows are those our decodings name.
TEST_F(ClassDecodersTshark, CP210xRequests) {
  capture(cp210xTraffic(), {"usb.data_fragment", "usb.control.Response"});
  // The data stage of an OUT request is the frame after its setup stage.
  const auto dataStageAfter = [&](const Row& setupRow) -> std::string {
    const std::string next = std::to_string(number(setupRow.at("frame.number")) + 1);
    for (const Row& row : rows_) {
      if (row.at("frame.number") == next && row.at("usb.control_stage") == "1") return row.at("usb.data_fragment");
    }
    ADD_FAILURE() << "no data stage after frame " << setupRow.at("frame.number");
    return {};
  };
  std::vector<std::string> titles;
  for (const Pair& pair : controlPairs()) {
    const SetupPacket& setup = *pair.event->setup;
    const Row& row = *pair.request;
    SCOPED_TRACE("frame " + row.at("frame.number"));
    EXPECT_EQ(number(row.at("usb.bmRequestType")), setup.bmRequestType);
    if (setup.requestType() != 2) continue;
    EXPECT_EQ(number(row.at("usb.setup.bRequest")), setup.bRequest);
    EXPECT_EQ(number(row.at("usb.setup.wValue")), setup.wValue);
    EXPECT_EQ(number(row.at("usb.setup.wIndex")), setup.wIndex);
    const std::vector<ClassDecoding> decodings = decode(*pair.event);
    ASSERT_EQ(decodings.size(), 1u);
    titles.push_back(decodings[0].title);
    if (setup.bRequest == 0x1D || setup.bRequest == 0x1E) {
      const std::string data =
          setup.bRequest == 0x1E ? dataStageAfter(row) : pair.completion->at("usb.control.Response");
      const auto rate = static_cast<std::uint32_t>(number(field(decodings[0], "Baud rate").value));
      EXPECT_EQ(data, fmt::format("{:02x}{:02x}{:02x}{:02x}", rate & 0xFF, (rate >> 8) & 0xFF, (rate >> 16) & 0xFF,
                                  rate >> 24));
    }
  }
  const std::vector<std::string> expected{"CP210x IFC_ENABLE",  "CP210x SET_BAUDRATE",       "CP210x SET_LINE_CTL",
                                          "CP210x SET_MHS",     "CP210x GET_BAUDRATE",       "CP210x vendor request 0x17"};
  EXPECT_EQ(titles, expected);
}

}  // namespace class_decoders_tshark_test
}  // namespace pollwick
