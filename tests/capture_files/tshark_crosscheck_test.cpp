// Capture files read by Pollwick and by Wireshark's reader (tshark) must agree
// packet by packet: time, request identifier, status, transfer type,
// endpoint, device, bus, direction, lengths, setup and payload bytes. The real
// USBPcap recording among the shared fixtures is checked, and so are small
// usbmon, USB-on-Darwin, USBPcap and multi-section files that
// data/make_usb_captures.py writes into a private temporary folder.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "external_tools.hpp"
#include "test_paths.hpp"

#include "pollwick/capture_files/container_parser.hpp"
#include "pollwick/capture_files/link_layer_decoders.hpp"
#include "pollwick/core/bytes/hex.hpp"
#include "pollwick/core/files.hpp"

namespace pollwick {
namespace tshark_capture_test {

namespace fs = std::filesystem;

using testing::findProgram;
using testing::runCommand;
using testing::shellQuoted;
using testing::TemporaryFolder;

bool haveProgram(const std::string& name) { return findProgram(name).has_value(); }

using testing::splitText;

// One line of tshark fields per frame, looked up by field name.
class TsharkRows {
 public:
  TsharkRows(const fs::path& file, std::vector<std::string> fields, const fs::path& home)
      : fields_(std::move(fields)) {
    std::string command = "HOME=" + shellQuoted(home.string()) + " XDG_CONFIG_HOME=" + shellQuoted(home.string()) +
                          " tshark -n -r " + shellQuoted(file.string()) +
                          " -T fields -E separator=/t -E occurrence=a -E aggregator=,";
    for (const auto& f : fields_) command += " -e " + f;
    command += " 2>/dev/null";
    auto [output, status] = runCommand(command);
    status_ = status;
    for (auto& line : splitText(output, '\n')) {
      if (!line.empty()) rows_.push_back(splitText(line, '\t'));
    }
  }

  int status() const { return status_; }
  std::size_t size() const { return rows_.size(); }
  const std::string& get(std::size_t row, const std::string& field) const {
    for (std::size_t k = 0; k < fields_.size(); ++k) {
      if (fields_[k] == field) return rows_.at(row).at(k);
    }
    throw std::runtime_error("no field " + field);
  }
  bool rowComplete(std::size_t row) const { return rows_.at(row).size() == fields_.size(); }

 private:
  std::vector<std::string> fields_;
  std::vector<std::vector<std::string>> rows_;
  int status_ = -1;
};

// tshark prints numbers in decimal or with a "0x" prefix.
std::int64_t number(const std::string& text) { return static_cast<std::int64_t>(std::stoull(text, nullptr, 0)); }
std::int64_t signedNumber(const std::string& text) { return std::stoll(text, nullptr, 0); }

// "1700003600.002500001" as nanoseconds.
std::int64_t epochNanoseconds(const std::string& text) {
  const auto dot = text.find('.');
  std::string fraction = dot == std::string::npos ? "" : text.substr(dot + 1);
  fraction.resize(9, '0');
  return std::stoll(text.substr(0, dot)) * 1000000000 + std::stoll(fraction);
}

CaptureContainer parseFile(const fs::path& file) {
  const Bytes bytes = readFileLimited(file, std::uint64_t{1} << 30);
  return ContainerParser::parse(bytes);
}

const std::vector<std::string> commonFields{"frame.time_epoch", "frame.cap_len", "usb.transfer_type",
                                            "usb.bmRequestType", "usb.setup.bRequest", "usb.setup.wLength",
                                            "usb.capdata", "usb.iso.data"};

std::vector<std::string> withCommon(std::vector<std::string> fields) {
  fields.insert(fields.end(), commonFields.begin(), commonFields.end());
  return fields;
}

// Checks shared by every family: time, captured length, setup and payload.
void compareCommon(const RawPacket& packet, const Fragment& f, const TsharkRows& rows, std::size_t i) {
  const std::string& time = rows.get(i, "frame.time_epoch");
  if (!time.empty()) {
    ASSERT_TRUE(packet.timestamp.has_value());
    EXPECT_EQ(*packet.timestamp, epochNanoseconds(time));
  }
  EXPECT_EQ(static_cast<std::int64_t>(packet.data.size()), number(rows.get(i, "frame.cap_len")));
  if (!rows.get(i, "usb.setup.bRequest").empty() && !f.isCompletion) {
    ASSERT_TRUE(f.setup.has_value());
    EXPECT_EQ(f.setup->bmRequestType, number(rows.get(i, "usb.bmRequestType")));
    EXPECT_EQ(f.setup->bRequest, number(rows.get(i, "usb.setup.bRequest")));
    EXPECT_EQ(f.setup->wLength, number(rows.get(i, "usb.setup.wLength")));
  }
  const std::string& capdata = rows.get(i, "usb.capdata");
  if (!capdata.empty()) {
    ASSERT_TRUE(f.data.has_value());
    EXPECT_EQ(Hex::string(*f.data, ""), Hex::string(*Hex::parse(capdata), ""));
  }
  std::string isoData;  // the frames' data, joined with commas
  for (char c : rows.get(i, "usb.iso.data")) {
    if (c != ',') isoData.push_back(c);
  }
  if (!isoData.empty()) {
    ASSERT_TRUE(f.data.has_value());
    EXPECT_EQ(Hex::string(*f.data, ""), Hex::string(*Hex::parse(isoData), ""));
  }
}

std::int64_t hostTypeCode(const Fragment& f) {
  if (!f.transferType) return -1;
  switch (*f.transferType) {
    case TransferType::isochronous:
      return 0;
    case TransferType::interrupt:
      return 1;
    case TransferType::control:
      return 2;
    case TransferType::bulk:
      return 3;
  }
  return -1;
}

std::int64_t payloadSize(const Fragment& f) { return f.data ? static_cast<std::int64_t>(f.data->size()) : 0; }

const std::vector<std::string> usbPcapFields = withCommon({"usb.irp_id", "usb.usbd_status", "usb.endpoint_address",
                                                           "usb.device_address", "usb.bus_id", "usb.data_len",
                                                           "usb.irp_info.direction", "usb.control_stage",
                                                           "usb.data_fragment"});

// Gives the number of fragments compared.
int compareUSBPcap(const CaptureContainer& container, const TsharkRows& rows) {
  int fragments = 0;
  for (std::size_t i = 0; i < container.packets.size(); ++i) {
    SCOPED_TRACE(fmt::format("frame {}", i + 1));
    const RawPacket& packet = container.packets[i];
    const DecodeOutcome outcome = decodeUSBPcap(packet.timestamp, packet.data, packet.originalLength);
    const std::int64_t type = number(rows.get(i, "usb.transfer_type"));
    if (type >= 4) {
      EXPECT_TRUE(outcome.isNotTransfer());
      continue;
    }
    const Fragment* f = outcome.fragmentValue();
    if (f == nullptr) {
      ADD_FAILURE() << "no fragment";
      continue;
    }
    ++fragments;
    EXPECT_EQ(f->key, fmt::format("usbpcap:{}:{}", number(rows.get(i, "usb.bus_id")),
                                  static_cast<std::uint64_t>(number(rows.get(i, "usb.irp_id")))));
    EXPECT_EQ(f->isCompletion, number(rows.get(i, "usb.irp_info.direction")) == 1);
    if (f->isCompletion) {
      EXPECT_EQ(f->statusCode, number(rows.get(i, "usb.usbd_status")));
    } else {
      EXPECT_FALSE(f->statusCode.has_value());
    }
    EXPECT_EQ(hostTypeCode(*f), type);
    EXPECT_EQ(f->endpoint, number(rows.get(i, "usb.endpoint_address")));
    EXPECT_EQ(f->deviceKey, rows.get(i, "usb.bus_id") + ":" + rows.get(i, "usb.device_address"));
    const std::int64_t dataLength = number(rows.get(i, "usb.data_len"));
    // The recording's snap length cut some long bulk packets.
    const auto headerLength = static_cast<std::int64_t>(packet.data[0] | (packet.data[1] << 8));
    const auto present = static_cast<std::int64_t>(packet.data.size()) - headerLength;
    if (rows.get(i, "usb.control_stage") == "0") {
      // The setup stage, then the data of an OUT request.
      EXPECT_TRUE(f->setup.has_value());
      EXPECT_EQ(payloadSize(*f), std::min(dataLength, present) - 8);
      EXPECT_EQ(f->dataOriginal, dataLength - 8);
      EXPECT_EQ(f->data.has_value(), dataLength > 8);
    } else {
      EXPECT_EQ(payloadSize(*f), std::min(dataLength, present));
      EXPECT_EQ(f->dataOriginal, dataLength);
    }
    const std::string& fragment = rows.get(i, "usb.data_fragment");
    if (!fragment.empty()) {
      EXPECT_EQ(Hex::string(f->data.value_or(Bytes{}), ""), Hex::string(*Hex::parse(fragment), ""));
    }
    compareCommon(packet, *f, rows, i);
  }
  return fragments;
}

const std::vector<std::string> usbmonFields =
    withCommon({"usb.urb_id", "usb.urb_type", "usb.endpoint_address", "usb.device_address", "usb.bus_id",
                "usb.urb_status", "usb.urb_len", "usb.data_len", "usb.iso.numdesc"});

int compareUsbmon(const CaptureContainer& container, const TsharkRows& rows) {
  int fragments = 0;
  for (std::size_t i = 0; i < container.packets.size(); ++i) {
    SCOPED_TRACE(fmt::format("frame {}", i + 1));
    const RawPacket& packet = container.packets[i];
    const bool memoryMapped = packet.linkType == USBLinkType::usbLinuxMemoryMapped;
    const DecodeOutcome outcome = decodeUsbmon(packet.bigEndian, packet.timestamp, packet.data, memoryMapped);
    const Fragment* f = outcome.fragmentValue();
    if (f == nullptr) {
      ADD_FAILURE() << "no fragment";
      continue;
    }
    ++fragments;
    const std::string& event = rows.get(i, "usb.urb_type");  // 'S', 'C' or 'E' in quotes
    if (event.size() != 3) {
      ADD_FAILURE() << "URB type " << event;
      continue;
    }
    EXPECT_EQ(f->key, fmt::format("usbmon:{}:{}", number(rows.get(i, "usb.bus_id")),
                                  static_cast<std::uint64_t>(number(rows.get(i, "usb.urb_id")))));
    EXPECT_EQ(f->isCompletion, event[1] != 'S');
    EXPECT_EQ(hostTypeCode(*f), number(rows.get(i, "usb.transfer_type")));
    EXPECT_EQ(f->endpoint, number(rows.get(i, "usb.endpoint_address")));
    EXPECT_EQ(f->deviceKey, rows.get(i, "usb.bus_id") + ":" + rows.get(i, "usb.device_address"));
    const std::int64_t urbLength = number(rows.get(i, "usb.urb_len"));
    if (event[1] == 'S') {
      EXPECT_EQ(f->requested, urbLength);
      EXPECT_FALSE(f->statusCode.has_value());
    } else {
      EXPECT_EQ(f->statusCode, signedNumber(rows.get(i, "usb.urb_status")));
      if (event[1] == 'C') {
        EXPECT_EQ(f->actual, urbLength);
      } else {
        EXPECT_FALSE(f->actual.has_value());
      }
    }
    EXPECT_EQ(payloadSize(*f), number(rows.get(i, "usb.data_len")));
    compareCommon(packet, *f, rows, i);
  }
  return fragments;
}

const std::vector<std::string> darwinFields = withCommon(
    {"usb.darwin.io_id", "usb.darwin.request_type", "usb.darwin.io_len", "usb.darwin.io_status",
     "usb.darwin.location_id", "usb.darwin.device_address", "usb.darwin.endpoint_address", "usb.darwin.endpoint_type"});

int compareDarwin(const CaptureContainer& container, const TsharkRows& rows) {
  int fragments = 0;
  for (std::size_t i = 0; i < container.packets.size(); ++i) {
    SCOPED_TRACE(fmt::format("frame {}", i + 1));
    const RawPacket& packet = container.packets[i];
    const DecodeOutcome outcome = decodeUSBDarwin(packet.timestamp, packet.data, packet.originalLength);
    const Fragment* f = outcome.fragmentValue();
    if (f == nullptr) {
      ADD_FAILURE() << "no fragment";
      continue;
    }
    ++fragments;
    EXPECT_EQ(f->key, fmt::format("darwin:{}", static_cast<std::uint64_t>(number(rows.get(i, "usb.darwin.io_id")))));
    const bool completion = number(rows.get(i, "usb.darwin.request_type")) == 1;
    EXPECT_EQ(f->isCompletion, completion);
    const std::int64_t ioLength = number(rows.get(i, "usb.darwin.io_len"));
    const std::int64_t type = number(rows.get(i, "usb.darwin.endpoint_type"));
    if (completion) {
      EXPECT_EQ(f->actual, ioLength);
      EXPECT_EQ(f->statusCode, number(rows.get(i, "usb.darwin.io_status")));
    } else if (type != 0) {
      EXPECT_EQ(f->requested, ioLength);
    }
    const std::int64_t darwinCodes[] = {2, 0, 3, 1};  // TransferType order as host codes
    EXPECT_EQ(hostTypeCode(*f), type < 4 ? darwinCodes[type] : -1);
    EXPECT_EQ(f->endpoint, number(rows.get(i, "usb.darwin.endpoint_address")));
    EXPECT_EQ(f->deviceKey, fmt::format("0x{:08X}:{}", number(rows.get(i, "usb.darwin.location_id")),
                                        number(rows.get(i, "usb.darwin.device_address"))));
    compareCommon(packet, *f, rows, i);
  }
  return fragments;
}

class TsharkCaptureFiles : public ::testing::Test {
 protected:
  // The generated files are written once for all tests.
  static void SetUpTestSuite() {
    if (!haveProgram("tshark") || !haveProgram("python3")) return;
    folder_ = new TemporaryFolder("pollwick-capture-files-");
    const fs::path script = testing::sourceDir() / "tests/capture_files/data/make_usb_captures.py";
    const auto [output, status] =
        runCommand("python3 " + shellQuoted(script.string()) + " " + shellQuoted(captures().string()) + " 2>&1");
    scriptOutput_ = output;
    scriptStatus_ = status;
  }
  static void TearDownTestSuite() {
    delete folder_;
    folder_ = nullptr;
  }

  void SetUp() override {
    if (!haveProgram("tshark")) POLLWICK_SKIP_FOR_WANT("tshark (Wireshark) is not installed; the cross-check needs it.");
    if (!haveProgram("python3")) POLLWICK_SKIP_FOR_WANT("python3 is not installed; the generated captures need it.");
    ASSERT_EQ(scriptStatus_, 0) << scriptOutput_;
  }

  static fs::path captures() { return folder_->path() / "captures"; }
  static fs::path home() { return folder_->path(); }

  // Both readers on one file: as many frames, and every frame agrees.
  template <class Compare>
  void check(const fs::path& file, const std::vector<std::string>& fields, Compare compare, int expectedFragments) {
    SCOPED_TRACE(file.filename().string());
    const TsharkRows rows(file, fields, home());
    ASSERT_EQ(rows.status(), 0);
    const CaptureContainer container = parseFile(file);
    ASSERT_EQ(container.packets.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) ASSERT_TRUE(rows.rowComplete(i)) << "frame " << i + 1;
    EXPECT_EQ(compare(container, rows), expectedFragments);
  }

  static inline TemporaryFolder* folder_ = nullptr;
  static inline std::string scriptOutput_;
  static inline int scriptStatus_ = -1;
};

TEST_F(TsharkCaptureFiles, UsbmonBothHeadersAndByteOrdersAgree) {
  check(captures() / "usbmon-189.pcap", usbmonFields, compareUsbmon, 17);
  check(captures() / "usbmon-220-ns.pcap", usbmonFields, compareUsbmon, 19);
  check(captures() / "usbmon-220-be.pcapng", usbmonFields, compareUsbmon, 19);
}

TEST_F(TsharkCaptureFiles, USBDarwinAgrees) { check(captures() / "darwin-266.pcapng", darwinFields, compareDarwin, 12); }

TEST_F(TsharkCaptureFiles, GeneratedUSBPcapAgrees) {
  check(captures() / "usbpcap-249.pcapng", usbPcapFields, compareUSBPcap, 16);
}

// Sections of both byte orders, binary and millisecond resolutions, a simple
// packet and a block of an unknown type: the same frames at the same times.
TEST_F(TsharkCaptureFiles, SectionsAndResolutionsAgree) {
  const fs::path file = captures() / "sections.pcapng";
  const TsharkRows rows(file, {"frame.time_epoch", "frame.cap_len", "frame.len", "frame.encap_type"}, home());
  ASSERT_EQ(rows.status(), 0);
  const CaptureContainer container = parseFile(file);
  // tshark also lists the custom block as a frame of its own.
  ASSERT_EQ(rows.size(), container.packets.size() + 1);
  const std::size_t frames[] = {0, 1, 2, 4, 5};
  for (std::size_t k = 0; k < container.packets.size(); ++k) {
    SCOPED_TRACE(fmt::format("packet {}", k + 1));
    const RawPacket& packet = container.packets[k];
    const std::size_t i = frames[k];
    const std::string& time = rows.get(i, "frame.time_epoch");
    if (time.empty()) {
      EXPECT_EQ(packet.timestamp, container.packets[k - 1].timestamp);  // a simple packet borrows
    } else {
      EXPECT_EQ(packet.timestamp, epochNanoseconds(time));
    }
    EXPECT_EQ(static_cast<std::int64_t>(packet.data.size()), number(rows.get(i, "frame.cap_len")));
    EXPECT_EQ(packet.originalLength, number(rows.get(i, "frame.len")));
  }
  EXPECT_EQ(container.comments, (std::vector<std::string>{"first section"}));
  EXPECT_EQ(container.dropped, 7);
}

TEST_F(TsharkCaptureFiles, RealUSBPcapRecordingAgrees) {
  POLLWICK_REQUIRE_FIXTURES();
  const fs::path file = testing::fixturesDir() / "captures/usbpcap-vendor-bulk.pcapng";
  check(file, usbPcapFields, compareUSBPcap, 4474);
}

}  // namespace tshark_capture_test
}  // namespace pollwick
