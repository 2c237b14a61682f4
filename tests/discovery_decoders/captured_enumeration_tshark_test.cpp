// A real USBPcap recording, imported as the application imports it: the
// device information read out of its enumeration traffic must hold exactly
// the bytes of the GET_DESCRIPTOR replies and the interfaces and endpoints
// that Wireshark's dissector (tshark) finds in them, and the breakdown of
// every control transfer must name the request as tshark does.

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "external_tools.hpp"
#include "test_paths.hpp"

#include "pollwick/capture_files/capture_import_service.hpp"
#include "pollwick/core/bytes/hex.hpp"
#include "pollwick/core/json_impl.hpp"
#include "pollwick/discovery_decoders/captured_device_info.hpp"
#include "pollwick/discovery_decoders/control_transfer_decoding.hpp"
#include "pollwick/usb_decoding/usb_codes.hpp"

namespace pollwick {
namespace captured_enumeration_tshark_test {

namespace fs = std::filesystem;

using testing::findProgram;
using testing::runCommand;
using testing::shellQuoted;
using testing::splitText;

// tshark's fields of one frame, by name.
using Row = std::map<std::string, std::string>;

std::int64_t number(const std::string& text) { return static_cast<std::int64_t>(std::stoull(text, nullptr, 0)); }

std::vector<std::int64_t> numbers(const std::string& list) {
  std::vector<std::int64_t> out;
  if (list.empty()) return out;
  for (const std::string& part : splitText(list, ',')) out.push_back(number(part));
  return out;
}

std::string upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}

class CapturedEnumeration : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!fs::is_directory(testing::fixturesDir()) || !findProgram("tshark")) return;
    home_ = new testing::TemporaryFolder("pollwick-decoders-tshark-");
    const fs::path file = testing::fixturesDir() / "captures/usbpcap-vendor-bulk.pcapng";
    events_ = new std::vector<TransferPointer>(
        CaptureImportService::importFileNow(file, CaptureImportLimits::standard()).events);
    controlRows_ = new std::vector<Row>(tsharkRows(
        file, "usb.transfer_type==2",
        {"frame.number", "usb.bus_id", "usb.device_address", "usb.control_stage", "usb.request_in", "usb.data_len",
         "usb.usbpcap_header_len", "usb.bmRequestType", "usb.setup.bRequest", "usb.setup.wValue", "usb.setup.wIndex",
         "usb.setup.wLength", "usb.bConfigurationValue", "usb.DescriptorIndex", "usb.bDescriptorType", "usb.LanguageId", "_ws.col.Info",
         "usb.idVendor", "usb.idProduct", "usb.iManufacturer", "usb.iProduct", "usb.bInterfaceNumber",
         "usb.bAlternateSetting", "usb.bInterfaceClass", "usb.bInterfaceSubClass", "usb.bInterfaceProtocol",
         "usb.iInterface", "usb.bNumEndpoints", "usb.bEndpointAddress", "usb.bmAttributes.transfer",
         "usb.wMaxPacketSize"}));
    rawFrames_ = new std::map<std::int64_t, Bytes>(tsharkRawFrames(file, "usb.transfer_type==2 && usb.control_stage==3"));
  }

  static void TearDownTestSuite() {
    delete events_;
    delete controlRows_;
    delete rawFrames_;
    delete home_;
    events_ = nullptr;
    controlRows_ = nullptr;
    rawFrames_ = nullptr;
    home_ = nullptr;
  }

  void SetUp() override {
    POLLWICK_REQUIRE_FIXTURES();
    if (!findProgram("tshark")) POLLWICK_SKIP_FOR_WANT("tshark (Wireshark) is not installed; the cross-check needs it.");
    ASSERT_NE(events_, nullptr);
    ASSERT_FALSE(controlRows_->empty());
  }

  static std::string tshark(const fs::path& file, const std::string& filter, const std::string& options) {
    const std::string home = shellQuoted(home_->path().string());
    const auto [output, status] = runCommand("HOME=" + home + " XDG_CONFIG_HOME=" + home + " tshark -n -r " +
                                             shellQuoted(file.string()) + " -Y " + shellQuoted(filter) + " " +
                                             options + " 2>/dev/null");
    EXPECT_EQ(status, 0);
    return output;
  }

  static std::vector<Row> tsharkRows(const fs::path& file, const std::string& filter,
                                     const std::vector<std::string>& fields) {
    std::string options = "-T fields -E separator=/t -E occurrence=a -E aggregator=,";
    for (const std::string& f : fields) options += " -e " + f;
    std::vector<Row> rows;
    for (const std::string& line : splitText(tshark(file, filter, options), '\n')) {
      if (line.empty()) continue;
      const std::vector<std::string> values = splitText(line, '\t');
      EXPECT_EQ(values.size(), fields.size()) << line;
      Row row;
      for (std::size_t k = 0; k < fields.size() && k < values.size(); ++k) row[fields[k]] = values[k];
      rows.push_back(std::move(row));
    }
    return rows;
  }

  // Each frame's bytes after its USBPcap header, by frame number.
  static std::map<std::int64_t, Bytes> tsharkRawFrames(const fs::path& file, const std::string& filter) {
    const json::Value frames = json::parse(tshark(file, filter, "-T json -x --no-duplicate-keys"));
    std::map<std::int64_t, Bytes> out;
    const json::In list(frames);
    for (std::size_t i = 0; i < list.size(); ++i) {
      const json::In layers = list.at(i)["_source"]["layers"];
      const std::int64_t frame = number(layers["frame"]["frame.number"].string());
      const std::int64_t header = number(layers["usb"]["usb.usbpcap_header_len"].string());
      const std::optional<Bytes> bytes = Hex::parse(layers["frame_raw"].at(0).string());
      EXPECT_TRUE(bytes.has_value());
      if (bytes && header <= static_cast<std::int64_t>(bytes->size())) out[frame] = Bytes(bytes->begin() + header, bytes->end());
    }
    return out;
  }

  static std::string deviceKey(const Row& row) {
    return fmt::format("{}:{}", row.at("usb.bus_id"), row.at("usb.device_address"));
  }

  // The setup-stage rows of tshark, per device in frame order.
  static std::map<std::string, std::vector<const Row*>> requestsByDevice() {
    std::map<std::string, std::vector<const Row*>> out;
    for (const Row& row : *controlRows_) {
      if (row.at("usb.control_stage") == "0") out[deviceKey(row)].push_back(&row);
    }
    return out;
  }

  // tshark's completion rows by the frame number of their request.
  static std::map<std::string, const Row*> completionsByRequest() {
    std::map<std::string, const Row*> out;
    for (const Row& row : *controlRows_) {
      if (row.at("usb.control_stage") == "3") out[row.at("usb.request_in")] = &row;
    }
    return out;
  }

  static inline testing::TemporaryFolder* home_ = nullptr;
  static inline std::vector<TransferPointer>* events_ = nullptr;
  static inline std::vector<Row>* controlRows_ = nullptr;
  static inline std::map<std::int64_t, Bytes>* rawFrames_ = nullptr;
};

TEST_F(CapturedEnumeration, EveryControlTransferIsNamedAsTsharkNamesIt) {
  std::map<std::string, std::vector<const TransferEvent*>> ours;
  for (const TransferPointer& e : *events_) {
    if (e->setup) ours[e->deviceKey.str()].push_back(e.get());
  }
  const auto theirs = requestsByDevice();
  const auto completions = completionsByRequest();
  ASSERT_EQ(ours.size(), theirs.size());

  int standard = 0;
  int vendor = 0;
  for (const auto& [key, requests] : theirs) {
    SCOPED_TRACE("device " + key);
    ASSERT_EQ(ours[key].size(), requests.size());
    for (std::size_t i = 0; i < requests.size(); ++i) {
      const Row& row = *requests[i];
      const TransferEvent& event = *ours[key][i];
      SCOPED_TRACE("frame " + row.at("frame.number") + ": " + row.at("_ws.col.Info"));
      const SetupPacket& setup = *event.setup;
      ASSERT_EQ(setup.bmRequestType, number(row.at("usb.bmRequestType")));
      ASSERT_EQ(setup.bRequest, number(row.at("usb.setup.bRequest")));
      ASSERT_EQ(setup.wLength, number(row.at("usb.setup.wLength")));

      const auto decoding = ControlTransferDecoding::decode(setup, event.actualLength.optionalValue(), std::nullopt);
      const std::string& info = row.at("_ws.col.Info");
      std::string name = decoding.fields[4].meaning;
      std::replace(name.begin(), name.end(), '_', ' ');
      if (setup.requestType() == 0) {
        ++standard;
        // "GET DESCRIPTOR Request CONFIGURATION", "SET CONFIGURATION Request".
        EXPECT_EQ(info.rfind(name + " Request", 0), 0u);
        EXPECT_TRUE(std::holds_alternative<ControlTransferDecoding::Basis::UsbStandard>(decoding.basis.value));
        if (setup.bRequest == 6) {
          const std::string typeName = USBCodes::descriptorTypeName(static_cast<std::uint8_t>(setup.wValue >> 8));
          EXPECT_EQ(decoding.fields[5].meaning, typeName + ", index " + std::to_string(number(row.at("usb.DescriptorIndex"))));
          EXPECT_EQ(info, "GET DESCRIPTOR Request " + upper(typeName));
          EXPECT_EQ(number(row.at("usb.bDescriptorType")), setup.wValue >> 8);
          EXPECT_EQ(number(row.at("usb.LanguageId")), setup.wIndex);
        }
        if (setup.bRequest == 9) {
          EXPECT_EQ(decoding.fields[5].meaning, fmt::format("Configuration value {}", number(row.at("usb.bConfigurationValue"))));
        }
      } else {
        ++vendor;
        ASSERT_EQ(setup.requestType(), 2);
        EXPECT_EQ(decoding.fields[4].meaning, "");
        EXPECT_EQ(decoding.basis, ControlTransferDecoding::Basis::vendorUnconfirmed());
        EXPECT_EQ(info.rfind("URB_CONTROL", 0), 0u);
        EXPECT_EQ(decoding.fields[5].raw, fmt::format("0x{:04X}", number(row.at("usb.setup.wValue"))));
        EXPECT_EQ(decoding.fields[6].raw, fmt::format("0x{:04X}", number(row.at("usb.setup.wIndex"))));
      }

      // The data stage carries what tshark saw of the reply.
      const Row* completion = completions.at(row.at("frame.number"));
      if (setup.wLength == 0) {
        EXPECT_EQ(decoding.dataStage, ControlTransferDecoding::DataStage::none());
        EXPECT_EQ(decoding.statusStageDirection, TransferDirection::deviceToHost);
      } else if ((setup.bmRequestType & 0x80) != 0) {
        EXPECT_EQ(decoding.dataStage,
                  ControlTransferDecoding::DataStage::deviceToHost(setup.wLength, number(completion->at("usb.data_len"))));
      } else {
        EXPECT_EQ(decoding.dataStage, ControlTransferDecoding::DataStage::hostToDevice(setup.wLength));
      }
    }
  }
  // 22 devices enumerate (device, configuration, SET_CONFIGURATION) and one
  // of them is then driven by vendor requests.
  EXPECT_EQ(standard, 66);
  EXPECT_EQ(vendor, 37);
}

TEST_F(CapturedEnumeration, DescriptorsAreTheRepliesBytes) {
  const auto devices = CaptureDeviceContext::devices(*events_);
  std::map<std::string, const Row*> requestOf;
  for (const Row& row : *controlRows_) {
    if (row.at("usb.control_stage") == "0") requestOf[row.at("frame.number")] = &row;
  }

  std::map<std::string, int> replies;
  for (const Row& row : *controlRows_) {
    if (row.at("usb.control_stage") != "3") continue;
    const Row& request = *requestOf.at(row.at("usb.request_in"));
    // Vendor requests of the same number are no GET_DESCRIPTOR.
    if (number(request.at("usb.bmRequestType")) != 0x80 || number(request.at("usb.setup.bRequest")) != 6) continue;
    const std::string key = deviceKey(row);
    SCOPED_TRACE("device " + key + ", frame " + row.at("frame.number"));
    ASSERT_EQ(devices.count(key), 1u);
    const CapturedDeviceInfo& info = devices.at(key);
    const Bytes& reply = rawFrames_->at(number(row.at("frame.number")));
    ++replies[key];
    switch (number(request.at("usb.bDescriptorType"))) {
      case 1:
        EXPECT_EQ(info.deviceDescriptor, reply);
        EXPECT_EQ(info.vendorID, number(row.at("usb.idVendor")));
        EXPECT_EQ(info.productID, number(row.at("usb.idProduct")));
        EXPECT_EQ(info.iManufacturer, number(row.at("usb.iManufacturer")));
        EXPECT_EQ(info.iProduct, number(row.at("usb.iProduct")));
        break;
      case 2: EXPECT_EQ(info.configurationDescriptor, reply); break;
      default: ADD_FAILURE() << "an unexpected descriptor type";
    }
  }
  EXPECT_EQ(replies.size(), 22u);
  EXPECT_EQ(devices.size(), replies.size());
  for (const auto& [key, info] : devices) {
    SCOPED_TRACE("device " + key);
    EXPECT_EQ(replies[key], 2);
    EXPECT_EQ(info.sourceEventIDs.size(), 2u);
    EXPECT_TRUE(info.strings.empty());  // the recording asks for no strings
    EXPECT_EQ(info.deviceLabel, "Bus 1 \xC2\xB7 Device " + key.substr(2));
  }
}

// Interfaces and endpoints as tshark's dissector reads the configuration
// replies: audio, video and Bluetooth functions with alternate settings,
// SuperSpeed companions and class-specific descriptors among them.
TEST_F(CapturedEnumeration, InterfacesAgreeWithTsharksReading) {
  const auto devices = CaptureDeviceContext::devices(*events_);
  int configurations = 0;
  int interfaceCount = 0;
  for (const Row& row : *controlRows_) {
    if (row.at("usb.control_stage") != "3" || row.at("usb.bDescriptorType").find("0x02") != 0) continue;
    const std::string key = deviceKey(row);
    SCOPED_TRACE("device " + key + ", frame " + row.at("frame.number"));
    const CapturedDeviceInfo& info = devices.at(key);
    ++configurations;

    const auto numbersOf = [&](const char* field) { return numbers(row.at(field)); };
    const std::vector<std::int64_t> interfaceNumbers = numbersOf("usb.bInterfaceNumber");
    ASSERT_EQ(info.interfaces.size(), interfaceNumbers.size());
    std::vector<std::int64_t> ourNumbers, alternates, classes, subclasses, protocols, strings, endpointCounts;
    std::vector<std::int64_t> addresses, types, sizes;
    for (const CapturedDeviceInfo::Interface& i : info.interfaces) {
      ourNumbers.push_back(i.number);
      alternates.push_back(i.alternateSetting);
      classes.push_back(i.interfaceClass);
      subclasses.push_back(i.interfaceSubClass);
      protocols.push_back(i.interfaceProtocol);
      strings.push_back(i.stringIndex);
      endpointCounts.push_back(static_cast<std::int64_t>(i.endpoints.size()));
      for (const CapturedDeviceInfo::Endpoint& e : i.endpoints) {
        addresses.push_back(e.address);
        ASSERT_TRUE(e.type.has_value());
        ASSERT_TRUE(e.maxPacketSize.has_value());
        types.push_back(static_cast<std::int64_t>(*e.type));
        sizes.push_back(*e.maxPacketSize);
      }
    }
    interfaceCount += static_cast<int>(info.interfaces.size());
    EXPECT_EQ(ourNumbers, interfaceNumbers);
    EXPECT_EQ(alternates, numbersOf("usb.bAlternateSetting"));
    EXPECT_EQ(classes, numbersOf("usb.bInterfaceClass"));
    EXPECT_EQ(subclasses, numbersOf("usb.bInterfaceSubClass"));
    EXPECT_EQ(protocols, numbersOf("usb.bInterfaceProtocol"));
    EXPECT_EQ(strings, numbersOf("usb.iInterface"));
    // Every endpoint sits under the interface that declares it.
    EXPECT_EQ(endpointCounts, numbersOf("usb.bNumEndpoints"));
    EXPECT_EQ(types, numbersOf("usb.bmAttributes.transfer"));
    std::vector<std::int64_t> theirSizes = numbersOf("usb.wMaxPacketSize");
    for (std::int64_t& s : theirSizes) s &= 0x7FF;
    EXPECT_EQ(sizes, theirSizes);
    // tshark lists bEndpointAddress of class-specific descriptors (a video
    // streaming header) as well: ours come in the same order among them.
    const std::vector<std::int64_t> theirAddresses = numbersOf("usb.bEndpointAddress");
    auto at = theirAddresses.begin();
    for (const std::int64_t a : addresses) {
      at = std::find(at, theirAddresses.end(), a);
      ASSERT_NE(at, theirAddresses.end()) << fmt::format("endpoint 0x{:02X}", a);
      ++at;
    }
  }
  EXPECT_EQ(configurations, 22);
  EXPECT_GT(interfaceCount, 60);
}

}  // namespace captured_enumeration_tshark_test
}  // namespace pollwick
